// The voxel renderer's video-memory pools and its set-up with image-based lighting.
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/FirstSceneInternal.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/CommandLine.h"
#include "Core/File/FilePath.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Render/RenderResourceTypes.h"
#include "Studio/App/VoxelInvalidation.h"
#include "game_volume/kqProjCore.h"
#include "kqRendScene/HUNormalsLUT.h"
#include "kqRendScene/LProbeTexture.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/RAtomRenderResources.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace yq::studio {

namespace {

// Both sizes are for one 8192 by 8192 texture. At four bytes a texel that is 67108864 * 4 =
// 268435456 bytes, and at four bits a texel an eighth of it, 33554432. AllocTextures creates its
// textures with the same fixed edge, so these constants have to change together with the 8192
// there.
constexpr std::uint64_t kBigTexture = 268435456;  // 256 MiB
constexpr std::uint64_t kSmallTexture = 33554432; // 32 MiB

// The LOD debug colours, red to violet; the sixteen levels take the eight twice.
constexpr float kLodDebugColours[8][4] = {{1.0f, 0.1f, 0.1f, 0.0f}, {1.0f, 0.5f, 0.1f, 0.0f}, {1.0f, 1.0f, 0.1f, 0.0f},
                                          {0.1f, 1.0f, 0.1f, 0.0f}, {0.1f, 1.0f, 1.0f, 0.0f}, {0.1f, 0.1f, 1.0f, 0.0f},
                                          {1.0f, 0.1f, 1.0f, 0.0f}, {1.0f, 0.5f, 0.5f, 0.0f}};

std::string Grouped(std::uint64_t v) { return TFmt::UInt64(v, 0, '0', ','); }

// The legacy log takes the text and its newline as two separate puts. The guard in line lives to
// the end of the function, so another writer that also takes LockLine cannot land between them.
void InfoAndLegacy(const std::string& text) {
    YQ_LOG_INFO("{}", text);
    auto line = LegacyLog().LockLine();
    LegacyLog().PutText(text.c_str()).PutText("\n");
}

// Kinds without a case of their own fall back to the uncompressed four-byte format. A new
// compressed kind therefore needs an entry here as well as in PoolTextureBytes, or the size that
// is accounted and the format that is created will disagree.
PixelFormat FormatOf(VoxelTexelKind kind) {
    switch (kind) {
    case VoxelTexelKind::DXT1: return PixelFormat::DXT1_with_ALPHA;
    case VoxelTexelKind::PbrUInt32: return PixelFormat::UInt32;
    case VoxelTexelKind::ETC2: return PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA;
    default: return PixelFormat::RGBA8888;
    }
}

// These strings are log text only. The format a texture really gets comes from FormatOf.
const char* KindLine(VoxelTexelKind kind) {
    switch (kind) {
    case VoxelTexelKind::RGBA8888: return "Adding tsegm-method-material for RGBA8888 texture #";
    case VoxelTexelKind::PbrUInt32: return "Adding tsegm-method-material for Float32 (YQ_PBR_FMT0) texture #";
    default: return "Adding tsegm-method-material for DXT1 texture #";
    }
}

} // namespace

// The block-compressed kinds, DXT1 and ETC2, take the small size and everything else the big one.
// PoolTextureCount and the byte total that AllocTextures returns both rest on this figure.
std::uint64_t PoolTextureBytes(VoxelTexelKind kind) {
    return kind == VoxelTexelKind::DXT1 || kind == VoxelTexelKind::ETC2 ? kSmallTexture : kBigTexture;
}

// Gives the number of whole textures that cover the budget, rounding up, so the pool can end up
// larger than asked for. 2560 MiB of four-byte texels is exactly 10 textures, while 3000 MiB needs
// 11.7 and gets 12, which is 3072 MiB. A budget of zero gives zero textures.
std::int32_t PoolTextureCount(VoxelTexelKind kind, std::uint64_t budgetMiB) {
    const std::uint64_t bytes = PoolTextureBytes(kind);
    // Budgets past any real adapter are capped before the product can wrap.
    const std::uint64_t mib = std::min<std::uint64_t>(budgetMiB, std::uint64_t{1} << 30);
    // With the cap at 2^30 MiB the product is at most 2^50 bytes. Divided by the small texture's
    // 2^25 bytes that leaves 2^25 textures, so the narrowing to 32 bits keeps the value.
    return static_cast<std::int32_t>((mib * 1048576 + bytes - 1) / bytes);
}

// Works out both pool sizes from plain arguments and touches no device or scene state. The texel
// kind comes first because every later figure depends on its bits per texel. PBR wins over DXT1
// support, and RGBA8888 is what remains when neither applies.
VoxelPoolSizing ComputeVoxelPoolSizing(bool preset, bool pbr, bool dxt1, bool nullAdapter, std::int32_t optionMiB) {
    VoxelPoolSizing s;
    s.kind = pbr ? VoxelTexelKind::PbrUInt32 : (dxt1 ? VoxelTexelKind::DXT1 : VoxelTexelKind::RGBA8888);
    s.bitsPerTexel = s.kind == VoxelTexelKind::DXT1 ? 4 : 32;
    // A preset ignores the caller's option altogether. Otherwise a positive option is taken as it
    // stands, in MiB and without halving for compressed texels. Zero or a negative option selects
    // the defaults.
    if (preset) {
        s.textureBudgetMiB = nullAdapter ? 6144 : 3072;
        if (s.bitsPerTexel < 8)
            s.textureBudgetMiB /= 2;
    } else if (optionMiB > 0) {
        s.textureBudgetMiB = static_cast<std::uint64_t>(optionMiB);
    } else {
        s.textureBudgetMiB = s.bitsPerTexel >= 8 ? 2560 : 1280;
    }
    // One MiB is 8388608 bits, so this is the number of texels the texture budget can hold. At 32
    // bits, 2560 MiB gives 2560 * 262144 = 671088640 texels.
    const std::uint64_t texels = s.textureBudgetMiB * 8388608 / static_cast<std::uint64_t>(s.bitsPerTexel);
    // Geometry is sized in proportion to the texels. The 671088640 texels of the 32-bit default
    // give 33554432 elements, or 268435456 bytes at 8 bytes each. The 1280 MiB DXT1 default holds
    // 2684354560 texels and, at one element per 40, comes to 536870912 bytes.
    const std::uint64_t elements = s.bitsPerTexel < 9 ? texels / 40 : texels / 20;
    // The division and multiplication round down to a multiple of 4194304 bytes. The 3072 MiB
    // preset yields 322122544 bytes, which is 76.8 such blocks, and keeps 76 of them, or
    // 318767104. At 32 bits a texture budget under 40 MiB leaves less than one block and rounds to
    // zero, which AllocGElmBuffers refuses.
    s.geometryBudgetBytes = elements * 8 / 4194304 * 4194304;
    return s;
}

// Sizes both pools, then allocates textures first and geometry second. A failure in either step
// sets allocationFailed, records exitRequest, calls requestExit if one is installed and returns at
// once. Callers get no result, so they have to look at those fields to learn the outcome.
void FirstScene::AllocVRAMResources(bool preset, std::int32_t pbrArg) {
    FS_GUARD(guard, 2.0, "AllocVRAMResources", false, 5.0, -1);
    if (!renderObject_)
        return;
    VArezedObject& ro = *renderObject_;
    // A negative pbrArg means the current pbrMode decides, and only mode 1 counts as PBR. Zero or
    // a positive value overrides it, which is how the idle preallocation asks for PBR before any
    // server has announced a format.
    const bool pbr = pbrArg < 0 ? ro.rendVars.pbrMode == 1 : pbrArg != 0;
    const bool nullAdapter = ro.Device().IsNullAdapter();
    const bool dxt1 = ro.Device().IsPixelFormatSupported(PixelFormat::DXT1_with_ALPHA);
    const VoxelPoolSizing sizing = ComputeVoxelPoolSizing(preset, pbr, dxt1, nullAdapter,
                                                          CommandLine::ProcessWide().GetOptionInt("client-vram-mb", 0));
    const char* label = nullAdapter ? " of dummy (null graphics adapter!)" : " of VRAM";
    const char* shortLabel = nullAdapter ? "dummy (null graphics adapter!)" : "VRAM";
    InfoAndLegacy("AllocVRAMResources: allocating " + Grouped(sizing.textureBudgetMiB) + label + " MBytes for TSegms");
    YQ_LOG_INFO("AllocTextures");
    auto start = std::chrono::steady_clock::now();
    const std::int64_t textureBytes = AllocTextures(sizing.kind, sizing.textureBudgetMiB);
    // Zero covers a missing render object, a failed creation and a count of zero textures.
    // Geometry is not attempted after that.
    if (textureBytes <= 0) {
        ro.allocationFailed = true;
        exitRequest = "voxel texture allocation failed";
        if (requestExit)
            requestExit(exitRequest);
        return;
    }
    YQ_LOG_DEBUG("AllocTextures time: {}s",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The shift by 20 turns bytes into MiB. The allocated figure may exceed the requested one
    // here, because the texture count is rounded up.
    InfoAndLegacy(fmt::format("AllocVRAMResources: allocated {} MBytes of {} for TSegms in {} textures (requested {} "
                              "MBytes)",
                              textureBytes >> 20, shortLabel, ro.textures.size(), sizing.textureBudgetMiB));
    YQ_LOG_INFO("AllocGElmBuffers");
    InfoAndLegacy("AllocVRAMResources: allocating " + Grouped(sizing.geometryBudgetBytes) + label +
                  " Bytes for GChunks");
    start = std::chrono::steady_clock::now();
    const std::int64_t geometryBytes = AllocGElmBuffers(false, sizing.geometryBudgetBytes);
    if (geometryBytes <= 0) {
        ro.allocationFailed = true;
        exitRequest = "voxel geometry allocation failed";
        if (requestExit)
            requestExit(exitRequest);
        return;
    }
    YQ_LOG_DEBUG("AllocGElmBuffers time: {}s",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    InfoAndLegacy(fmt::format("AllocVRAMResources: allocated {} MBytes of {} for GChunks ({} Bytes, requested {} "
                              "Bytes)",
                              geometryBytes >> 20, shortLabel, geometryBytes, sizing.geometryBudgetBytes));
    // Recorded only once both pools exist. OnInitialServerInfoReceived compares this flag with the
    // server's format to decide whether the storage can be kept, so it has to describe what was
    // really allocated, including a format forced through pbrArg.
    storageIsPbr_ = pbr;
}

// Creates the whole new set on the device before the old one is given up, and returns the bytes
// allocated or 0 on failure. Old and new textures exist side by side for a while, so replacing a
// live pool needs room for both. ReleaseVRAMResources called beforehand avoids that peak.
std::int64_t FirstScene::AllocTextures(VoxelTexelKind kind, std::uint64_t budgetMiB) {
    if (!renderObject_)
        return 0;
    VArezedObject& ro = *renderObject_;
    const std::uint64_t size = PoolTextureBytes(kind);
    const std::int32_t n = PoolTextureCount(kind, budgetMiB);
    const PixelFormat format = FormatOf(kind);
    ro.textureArray = {format, 8192, 8192, n};
    render::VArezedTextureArray::mPreferedPixelFormat = format;
    render::VArezedTextureArray::mPreferedDimensions = {8192u, 8192u, std::uint32_t(std::max(n, 0))};
    ro.textureArrayBound = false;
    // New entries are collected here and not in ro.textures, whose size must stay the count of old
    // textures until creation has succeeded. Both the rollback and the removal of the old set take
    // their indices from it.
    std::vector<VArezedObject::PoolTexture> created;
    for (std::int32_t i = 0; i < n; ++i) {
        if (!ro.Device().CreatePoolTexture("yq_puzzle", format, 8192, 8192)) {
            YQ_LOG_ERROR("RenderVoxelAllocation: texture allocation failed");
            // The new textures sit behind the old ones on the device, so their indices start at
            // ro.textures.size(). With 10 old textures and 3 created before the failure, the loop
            // destroys 12, 11 and 10, and the old pool stays listed.
            for (std::int32_t j = static_cast<std::int32_t>(created.size()) - 1; j >= 0; --j)
                ro.Device().DestroyPoolTexture(static_cast<std::int32_t>(ro.textures.size()) + j);
            return 0;
        }
        created.push_back({"yq_puzzle", format, 8192, 8192});
    }
    // Going from the highest index down means that removing an entry cannot change the indices
    // still to be destroyed.
    for (std::int32_t j = static_cast<std::int32_t>(ro.textures.size()) - 1; j >= 0; --j)
        ro.Device().DestroyPoolTexture(j);
    ro.textures.clear();
    _RAtomTSegmMan& tsegms = ro.rendVars.renderResources.tsegmMan;
    // AddMat takes a number for the kind. PbrUInt32 is mapped to 2 by hand and the others pass
    // their enumerator value, so reordering VoxelTexelKind changes what is sent here.
    const std::int32_t code = kind == VoxelTexelKind::PbrUInt32 ? 2 : static_cast<std::int32_t>(kind);
    const float frameworkSize[3] = {8192.0f, 8192.0f, 1.0f};
    // Segments of 64 by 64 texels divide the 8192 edge evenly into 128, so one texture has room
    // for 128 * 128 = 16384 of them.
    const std::int32_t segmentSize[3] = {64, 64, 1};
    std::int64_t total = 0;
    // Material j belongs to texture j, so both lists are filled in the same loop and share one
    // index. A negative result from AddMat is only logged, and the texture still joins the pool
    // and the total.
    for (std::int32_t j = 0; j < n; ++j) {
        {
            auto line = LegacyLog().LockLine();
            LegacyLog().PutText("Allocating texture #").PutInt(j).PutText(" of ").PutInt(n).PutText("\n");
            LegacyLog().PutText(KindLine(kind)).PutInt(j).PutText("\n");
        }
        if (tsegms.AddMat(j, code, frameworkSize, segmentSize) < 0)
            LegacyLog().PutText("Error: Failed to allocate tsegm-manag material!\n");
        ro.textures.push_back(created[static_cast<std::size_t>(j)]);
        total += static_cast<std::int64_t>(size);
    }
    // These renderer settings are written again on every successful allocation, so values that
    // other code put into the same fields before this call do not survive it.
    RendVars& rv = ro.rendVars;
    rv.flags |= 2u;
    rv.allPlatesParam = 0;
    LegacyLog().PutText("Note: All-plates-param is extreme now - recommended only with fast camera movement.\n");
    rv.texturePoolParams[0] = 16;
    rv.texturePoolFactor = 2.0f;
    rv.texturePoolParams[1] = 2;
    rv.lodColAmount = 0.25f;
    // The settings key shows (and drives) the amount: it follows, or the next settings
    // pass would take its old value back.
    YQLog::Get().SetValue("Dev/RendVol/LOD debug col amount", rv.lodColAmount);
    for (int i = 0; i < 16; ++i)
        std::copy(std::begin(kLodDebugColours[i % 8]), std::end(kLodDebugColours[i % 8]), rv.lodColors[i]);
    return total;
}

// Creates the device buffer first and changes the render object only when that succeeds, so a
// failure leaves gelmBuffer and quadBuffers as they were. A zero budget fails without asking the
// device. On success the result is the requested size.
std::int64_t FirstScene::AllocGElmBuffers(bool keepPoolSetup, std::uint64_t budgetBytes) {
    if (!renderObject_)
        return 0;
    VArezedObject& ro = *renderObject_;
    if (budgetBytes == 0 || !ro.Device().CreateGeometryBuffer("yq_varezed", budgetBytes)) {
        YQ_LOG_ERROR("RenderVoxelAllocation: geometry allocation failed");
        return 0;
    }
    auto buffer = std::make_unique<VArezedObject::GeometryElementBuffer>();
    buffer->name = "yq_varezed";
    buffer->bytes = budgetBytes;
    buffer->triangleStrip = true;
    ro.gelmBuffer = std::move(buffer);
    _CompiledQuadBufferArr& quads = ro.rendVars.quadBuffers;
    // With keepPoolSetup the parameters already held by quadBuffers are used for the new buffer.
    // They must have been set by then, since AllocBuffer follows directly.
    if (!keepPoolSetup)
        quads.SetDefaultParams(static_cast<std::int64_t>(budgetBytes));
    quads.AllocBuffer(static_cast<std::int64_t>(budgetBytes), true);
    ro.uiSettings.geomBufferHint = true;
    YQLog::Get().SetValue("Dev/RendVol/Geom Buffer Hint", 1.0f);
    RendVars& rv = ro.rendVars;
    rv.geometryNoVertexArrays = quads.flagByte == 0;
    rv.geometryFreshSetup = !keepPoolSetup;
    // Clears the two lowest bits and leaves the other geometry flags alone.
    rv.geometryFlags &= ~3u;
    rv.geometryMode = 13;
    return static_cast<std::int64_t>(budgetBytes);
}

// Entry point once the server's format is known. Storage in the matching format is kept, storage
// in the other format is released and built anew, and with no storage at all the pools are simply
// allocated. Passing -1 makes the allocation read the same pbrMode that was compared here.
void FirstScene::OnInitialServerInfoReceived() {
    if (!renderObject_)
        return;
    const bool pbr = renderObject_->rendVars.pbrMode == 1;
    // Either a usable material or a listed texture counts as existing storage, so a half-built
    // pool also goes through the release path when the formats differ.
    if (renderObject_->rendVars.renderResources.tsegmMan.FindFirstUsableMat() >= 0 || !renderObject_->textures.empty()) {
        if (pbr == storageIsPbr_) {
            YQ_LOG_INFO("AllocVRAMResources: server info received, reusing existing storage (PBR {})", pbr);
            return;
        }
        YQ_LOG_INFO("AllocVRAMResources: stream format changed, releasing and reallocating storage");
        ReleaseVRAMResources();
    }
    AllocVRAMResources(false, -1);
}

// Meant to be called repeatedly: until frame 30, or while a server is attached, it returns without
// using up its single attempt.
void FirstScene::PreallocClientVRAMIfIdle() {
    if (preallocTried_ || !renderObject_ || renderObject_->server || frameInfo.appFrame < 30)
        return;
    // Set before the option is read, so the first call that gets this far settles the matter.
    // Turning the option on later has no effect.
    preallocTried_ = true;
    if (CommandLine::ProcessWide().GetOptionInt("client-prealloc-vram", 0) == 0 || !renderObject_->textures.empty())
        return;
    YQ_LOG_INFO("AllocVRAMResources: preallocating while idle, assuming the PBR texel format every current server "
                "streams");
    // If the server turns out to stream PBR, OnInitialServerInfoReceived finds storageIsPbr_ true
    // and reuses this pool. For any other format it releases the pool and allocates again.
    AllocVRAMResources(false, 1);
}

void FirstScene::ReleaseVRAMResources() {
    FS_GUARD(guard, 0.1, "ReleaseVRAMResources", false, 5.0, -1);
    if (!renderObject_)
        return;
    VArezedObject& ro = *renderObject_;
    // Loaded render atoms give their tsegms and chunks back while the pools that own
    // them still exist: the next buffer takes the same slot again, and a chain kept
    // past this point would be released into that buffer's free chain.
    ReleaseAllRAtomExtInfos(ro.rendVars.renderResources, ro.rendVars.quadBuffers, nullptr);
    // The set-up goes to zero with the buffers: an allocation that keeps the pool's
    // set-up has nothing to allocate with until the defaults are set again.
    ro.rendVars.quadBuffers.Reset(0, 0, 0, false);
    ro.rendVars.quadBuffers.Clear();
    ro.rendVars.renderResources.tsegmMan.Clear();
    // Highest index first, as in AllocTextures, and the list is cleared only afterwards because
    // its size drives the loop.
    for (std::int32_t j = static_cast<std::int32_t>(ro.textures.size()) - 1; j >= 0; --j)
        ro.Device().DestroyPoolTexture(j);
    ro.textures.clear();
    ro.gelmBuffer.reset();
}

// --- renderer and lighting -----------------------------------------------------------------

void FirstScene::InitVolumeRenderer(bool preset, bool allocate) {
    FS_GUARD(guard, 3.0, "InitVolumeRenderer", false, 5.0, -1);
    if (!renderObject_)
        return;
    VArezedObject& ro = *renderObject_;
    ro.renderer.Init(&ro.rendVars, GetLegacySceneWorld());
    ApplyVoxelRenderModes(ro.rendVars, ro.renderer);
    InstallDebugDrawBridge();
    YQ_LOG_INFO("InitHUNormalsLUT");
    // LoadHUNormals reads this member, so the path has to be set before the call.
    huNormalsPath = FilePath::FromUtf8(GetWorldSceneAppDataFolder()).AppendUTF8("Materials/Data/hu_set64k.dat").ToUTF8();
    LoadHUNormals();
    if (allocate)
        AllocVRAMResources(preset, -1);
}

// Can be called again after huNormalsPath changes. The outcome is left in huNormalsLoaded, which
// is true only when the loader returned 0.
void FirstScene::LoadHUNormals() {
    huNormalsShared.uboSize = kHUNormalsUboBytes;
    std::error_code ec;
    // Server and clients quantise normals against one shipped set: a set generated here
    // because the file is missing would not match theirs (and would be written into the
    // data folder), so a missing file leaves the lookup unset instead.
    if (!std::filesystem::is_regular_file(std::filesystem::path(huNormalsPath), ec)) {
        YQ_LOG_ERROR("InitHUNormalsLUT: HU normals file '{}' not found; voxel normals stay unset", huNormalsPath);
        huNormalsLoaded = false;
        return;
    }
    // The set takes no settings from callers (the shipped set is the only one).
    huNormalsLoaded =
        _TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT(huNormalsShared, huNormalsPath.c_str(), true, nullptr) ==
        0;
}

// Applies the command-line settings of the client role to the renderer. It works on rendVars and
// the renderer directly and allocates no pools. The result is 0 on both paths, so it does not tell
// whether a render object was there.
std::int32_t FirstScene::InitGPUClientYQVVRenderer() {
    FS_GUARD(guard, 1.0, "InitGPUClientYQVVRenderer", false, 5.0, -1);
    if (!renderObject_)
        return 0;
    VArezedObject& ro = *renderObject_;
    YQRendVolume::_YQVVRenderer& r = ro.renderer;
    GetProjCore().interactionTools.Bind(GetLegacySceneWorld(), &ro.rendVars);
    const CommandLine& cl = CommandLine::ProcessWide();
    const std::int32_t detail = cl.GetOptionInt("yqvvrend-detail", 400);
    ro.rendVars.detailLevel[0] = detail;
    ro.rendVars.detailLevel[1] = detail;
    const float amount = cl.GetOptionFloat("yqvvrend-lodcol-amount", 0.0f);
    // Only a positive amount changes anything. AllocTextures also writes lodColAmount, to 0.25, so
    // whichever of the two runs last decides the value.
    if (amount > 0.0f) {
        ro.rendVars.lodColAmount = amount;
        ro.rendVars.lodColMode = 3;
    }
    r.streaming.server = 0;
    r.streaming.client = 1;
    const std::int32_t viewport[2] = {frameInfo.windowSize[0], frameInfo.windowSize[1]};
    r.SetCommonParams(0x20000, 1.7453293f, viewport, 17, 23, ro.rendVars.pbrMode, ro.rendVars.raGroupingMode);
    // An absent option counts as on too, so only an explicit 0 switches the scan off.
    const std::string* scan = cl.GetOption("fast-entity-root-scan");
    // A present option without a whole number counts as on.
    r.common.fastEntityRootScan = scan && cl.GetOptionInt("fast-entity-root-scan", 1) == 0 ? 0 : 1;
    // Off: collection files into the materials' post-render lists and drawing walks
    // those instead of the passes' buckets.
    r.render.passes.enabled = cl.GetOptionInt("yqvvrend-separate-pass-ra-lists", 1) != 0 ? 1 : 0;
    r.rotComPredictCf = cl.GetOptionFloat("yqvvrend-rot-com-predict-cf", 0.0f);
    r.rotNoComPredictCf = cl.GetOptionFloat("yqvvrend-rot-nocom-predict-cf", 1.0f);
    // Slot 0 is given to the client's own camera by its reserved id.
    r.streaming.slots[0].clientId = YQRendVolume::kOwnCameraClientId;
    return 0;
}

namespace {

// The agent's new default probes become the voxel shaders' default pair.
void UseDefaultLProbes(const LightprobeAgent& agent, VArezedObject& ro) {
    // An agent with its own slot manager supplies the probes from there, and otherwise the shared
    // manager does. Reading the wrong one would pick up locators the agent did not just generate.
    const _LProbeTexture& t = (agent.slotManager ? *agent.slotManager : GetLProbeSlotManager()).texture;
    _RAtomTSegmMan& man = ro.rendVars.renderResources.tsegmMan;
    const ProbeLocator& spec = t.specularLocator;
    const ProbeLocator& diff = t.diffuseLocator;
    // Despite their names, the two fields hold one probe each: defaultLProbePos the specular one
    // and defaultLProbeRes the diffuse one. Each packs position and resolution together. They have
    // to be filled before SetDefaultLProbeParams is called.
    man.defaultLProbePos = _RAtomTSegmMan::PackLProbe(spec.x, spec.y, spec.z, spec.resolution);
    man.defaultLProbeRes = _RAtomTSegmMan::PackLProbe(diff.x, diff.y, diff.z, diff.resolution);
    ro.SetDefaultLProbeParams();
    if (render::PreRender* ctx = ro.GetContext())
        ro.WriteInverseAtlasDims(ctx->frameInputs.sceneParameters);
}

} // namespace

// Generates the first lighting data from the command line. Failure leaves the default probes
// untouched, and the time is logged either way. lightprobeAgent_ must exist, while the render
// object may be missing.
void FirstScene::InitPBRLighting() {
    FS_GUARD(guard, 0.5, "InitPBRLighting", false, 5.0, -1);
    const auto start = std::chrono::steady_clock::now();
    const CommandLine& cl = CommandLine::ProcessWide();
    const std::string path = cl.GetOptionString("env-image-pathname", DefaultEnvironmentImagePath());
    std::int32_t type = 2;
    // The type can be a name or a number, so "Cube" and "3" both select 3. Names must match
    // exactly, including case; other text is read as a number with 2 as the default.
    if (const std::string* name = cl.GetOption("env-image-type")) {
        static constexpr const char* kNames[] = {"None", "Dome", "Sphere", "Cube"};
        bool named = false;
        for (std::int32_t i = 0; i < 4; ++i)
            if (*name == kNames[i]) {
                type = i;
                named = true;
            }
        // The light probe agent's own form: the type as a number.
        if (!named)
            type = cl.GetOptionInt("env-image-type", 2);
    }
    const float premultiply = cl.GetOptionFloat("env-image-premultiply", 1.0f);
    const float gamma = cl.GetOptionFloat("env-image-gamma", 2.2f);
    const float limit = cl.GetOptionFloat("env-image-to-lp-max", 100.0f);
    // The agent receives plain addresses inside renderObject_ before it generates anything. They
    // have to be set again if the render object is ever replaced.
    if (renderObject_) {
        lightprobeAgent_->renderView = &renderObject_->renderer;
        lightprobeAgent_->viewParams = &renderObject_->renderer.viewParams;
    }
    if (lightprobeAgent_->GenerateLFDataFromImage(path, type, premultiply, gamma, 0.2f, 0.2f, limit, 0.0f) &&
        renderObject_)
        UseDefaultLProbes(*lightprobeAgent_, *renderObject_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LegacyLog().PutText(fmt::format("PBR lighting data initialized in {:.3f}s.\n", seconds).c_str());
}

// Each argument left empty keeps the agent's present value, so a call with only a yaw regenerates
// from the same image and settings at the new angle. factorA and factorB cannot be changed here
// and are passed through.
void FirstScene::ChangeServerPBRLightingParams(const std::optional<std::string>& path, std::optional<std::int32_t> type,
                                               std::optional<float> premultiply, std::optional<float> gamma,
                                               std::optional<float> amplitudeLimit, std::optional<float> yaw) {
    FS_GUARD(guard, 0.5, "ChangeServerPBRLightingParams", true, 10.0, -1);
    const auto start = std::chrono::steady_clock::now();
    // A copy, so the fallback values stay fixed even if the agent updates its params during
    // generation.
    const LightprobeAgent::Params current = lightprobeAgent_->params;
    if (lightprobeAgent_->GenerateLFDataFromImage(
            path.value_or(current.imagePath), type.value_or(current.imageType),
            premultiply.value_or(current.premultiply), gamma.value_or(current.gamma), current.factorA, current.factorB,
            amplitudeLimit.value_or(current.amplitudeLimit), yaw.value_or(current.yaw)) &&
        renderObject_)
        UseDefaultLProbes(*lightprobeAgent_, *renderObject_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A stream of small changes, such as a dragged slider, would flood the log, so lines are
    // written at most every five seconds and only for updates over half a millisecond. The statics
    // are shared by all scenes. The written flag lets the first line through whatever the clock's
    // starting point.
    static std::chrono::steady_clock::time_point lastLine{};
    static bool written = false;
    const auto now = std::chrono::steady_clock::now();
    if (seconds > 0.0005 && (!written || now - lastLine >= std::chrono::seconds(5))) {
        written = true;
        lastLine = now;
        LegacyLog().PutText(fmt::format("PBR lighting data updated in {:.3f}s.\n", seconds).c_str());
    }
}

// Passes a batch of invalidation requests to the renderer in list order. One GraphChangeScope
// spans the whole batch instead of one per request.
void FirstScene::ApplyVoxelInvalidations(const std::vector<VoxelInvalidation>& requests) {
    if (!renderObject_)
        return;
    YQRendVolume::YQVVRendererWithCD* r = &renderObject_->renderer;
    YQRendVolume::YQVVRendererWithCD::GraphChangeScope changing(*r);
    // Request bounds are 64-bit and the box is 32-bit. Clamping turns 3000000000 into 2147483647,
    // where a plain cast would wrap it to -1294967296 and place the box on the opposite side of
    // the world.
    const auto clamp32 = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    for (const VoxelInvalidation& q : requests) {
        const AABBi box = AABBi::Make(clamp32(q.minimum[0]), clamp32(q.minimum[1]), clamp32(q.minimum[2]),
                                      clamp32(q.maximum[0]), clamp32(q.maximum[1]), clamp32(q.maximum[2]));
        // The order matters: source mask first, entity mask second.
        const std::uint64_t masks[2] = {q.sourceMask, q.entityMask};
        r->InvalidateData(box, q.margin, masks, q.flags, q.local != 0);
    }
}

} // namespace yq::studio
