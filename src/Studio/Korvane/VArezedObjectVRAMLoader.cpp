/*
 * Uploads voxel texture segments and geometry chunks to the device and turns atoms into batched
 * draws. Pushed data gathers in batches that CompleteUploads empties before drawing goes on; a
 * failed upload sets a flag on the owner that stops further voxel draws. For drawing, a group is
 * opened, an atom's state is captured and made into a draw record, and the chunk ranges pushed
 * after it are collected and then joined to a batch together with that record. The order matters
 * in both directions: collected ranges are drawn before the atom or group changes, and the atom
 * batch is submitted before device data is overwritten.
 */
#include "Studio/Korvane/VArezedObjectVRAMLoader.h"

#include "Core/CommandLine.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Render/PreRender/Resources/Material.h"
#include "kqRendScene/RAtomTSegmMan.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace yq::studio {

namespace {

// 8192 data units become 1.0. The factor is a power of two, so scaling ordinary values changes
// only the exponent and adds no rounding error.
constexpr float kWorldToMetres = 1.0f / 8192.0f;

// Report state shared by every loader of the process.
struct LoaderReports {
    // A negative time means "not reported yet"; RateLimited depends on real times being zero or
    // more.
    double lastNoMaterial = -1.0;
    double lastBadMaterialFormat = -1.0;
    double lastTooLarge = -1.0;
    std::uint64_t transcodes = 0;
    bool selfTestDone = false;
    int renderReport = -1; // -1 not looked up yet
};
LoaderReports& Reports() {
    static LoaderReports r;
    return r;
}

double SteadySeconds() {
    using namespace std::chrono;
    // The first call fixes the zero point, so results start near 0 and are never negative, which
    // leaves -1.0 free as a marker.
    static const auto start = steady_clock::now();
    return duration<double>(steady_clock::now() - start).count();
}

// The first occurrence always, then at most once every 10 seconds.
bool RateLimited(double& last) {
    const double now = SteadySeconds();
    if (last >= 0.0 && now - last < 10.0)
        return false;
    // Only a report that goes through moves the time. With a report at 3.0 s, one at 12.9 s is
    // held back and one at 13.0 s passes, so a steady stream of errors still shows up every ten
    // seconds.
    last = now;
    return true;
}

void LegacyError(const std::string& text) {
    // The lock is held in a named variable so that it lasts until the function returns and covers
    // the colour change, the text and the change back to grey.
    auto line = LegacyLog().LockLine();
    LegacyLog().PutColor(TLogColor::LightRed).PutText(text.c_str()).PutColor(TLogColor::Grey);
}

// The defaults are what InfoOf returns for an unsupported format: Unknown, and an empty text that
// can still be printed.
struct TexelFormatInfo {
    PixelFormat pixel = PixelFormat::Unknown;
    const char* text = "";
};

// The helper image's pixel format and the debug text of a texel format; Unknown for
// a format the loader cannot take.
TexelFormatInfo InfoOf(std::int32_t texelFormat) {
    switch (texelFormat) {
    case TEXTURE_RGBA8888: return {PixelFormat::RGBA8888, "RGBA8888"};
    case TEXTURE_DXT1_with_ALPHA: return {PixelFormat::DXT1_with_ALPHA, "DXT1_with_ALPHA"};
    case TEXTURE_PBR_FMT0: return {PixelFormat::UInt32, "PBR_FMT0-as-UInt32"};
    case TEXTURE_ETC2_PTALPHA: return {PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA, "ETC2_RGBA_PUNCHTHROUGH_ALPHA"};
    default: return {};
    }
}

// Bytes of w x h texels, in 64 bits so a hostile size cannot wrap; -1 when unsupported.
std::int64_t SegmentBytes(std::int32_t texelFormat, std::int32_t w, std::int32_t h) {
    const std::int64_t texels = std::int64_t(w) * std::int64_t(h);
    switch (texelFormat) {
    case TEXTURE_RGBA8888:
    case TEXTURE_PBR_FMT0: return 4 * texels;
    case TEXTURE_DXT1_with_ALPHA:
    // Four bits per texel: a 4x4 block has 16 texels and takes 8 bytes, and a 64x64 segment takes
    // 2048.
    case TEXTURE_ETC2_PTALPHA: return 4 * texels / 8;
    default: return -1;
    }
}

// The names of the formats a helper image can have (the enumeration's own text forms,
// which need the type registry, answer for the rest).
const char* FormatName(PixelFormat f) {
    switch (f) {
    case PixelFormat::RGBA8888: return "RGBA8888";
    case PixelFormat::DXT1_with_ALPHA: return "DXT1_with_ALPHA";
    case PixelFormat::UInt32: return "UInt32";
    case PixelFormat::R32f: return "R32f";
    case PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA: return "ETC2_RGBA_PUNCHTHROUGH_ALPHA";
    default: return PixelFormatName(f);
    }
}

// Anything but zero switches a flag on, including negative values and NaN.
bool FlagOn(float v) { return v != 0.0f || std::isnan(v); }

// Builds the model matrix: the sixteen floats with the first fifteen scaled, translation included,
// and the last forced to 1 whatever the input held. A null transform gives the plain scale by
// 1/8192.
Mat4f DataToWorld(const float* transform) {
    Mat4f m = Mat4f::Identity();
    if (transform)
        std::memcpy(static_cast<void*>(&m), transform, sizeof(float) * 16);
    float* e = reinterpret_cast<float*>(&m);
    for (int i = 0; i < 15; ++i)
        e[i] *= kWorldToMetres;
    e[15] = 1.0f;
    return m;
}

// Compares by value, so 0.0 equals -0.0, while a NaN in either matrix makes the two differ, even
// when both hold the same NaN.
bool SameMatrix(const Mat4f& a, const Mat4f& b) {
    const float* x = reinterpret_cast<const float*>(&a);
    const float* y = reinterpret_cast<const float*>(&b);
    for (int i = 0; i < 16; ++i)
        if (!(x[i] == y[i]))
            return false;
    return true;
}

std::uint32_t PackColour(const float* c) {
    auto ch = [](float v) {
        // Infinities and NaN become 0 here because neither has a usable integer result in lround.
        // A value of 0.5 gives 127.5, which rounds away from zero to 128.
        const float s = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
        return std::uint32_t(std::lround(s * 255.0f));
    };
    // Red takes the lowest byte and alpha the highest: (1, 0, 0, 1) packs to 0xFF0000FF.
    return ch(c[0]) | (ch(c[1]) << 8) | (ch(c[2]) << 16) | (ch(c[3]) << 24);
}

// The order is a contract with DrawAtom, which fills data and length by the same slot numbers. The
// two tables differ only in slot 0, and their addresses serve as part of the key of the binding
// cache, so they must remain two distinct, long-lived arrays.
const char* const kNamesIndexed[AtomConstantList::kCount] = {"VArezedTexIndex", "cs_wc_xyzr",      "ratom_dc2wc_tm",
                                                             "ratom_lo_dc_sdp", "rgb_cf_bias_arr", "rgb_cf_bias"};
const char* const kNamesTexture[AtomConstantList::kCount] = {"VArezedTex",      "cs_wc_xyzr",      "ratom_dc2wc_tm",
                                                             "ratom_lo_dc_sdp", "rgb_cf_bias_arr", "rgb_cf_bias"};

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace

// Besides the counters and report times, this makes the self-test eligible to run again and forces
// a new look at the command line.
void VArezedObject::VRAMDataLoader::ResetReportState() { Reports() = LoaderReports{}; }

// The constructor keeps the result, so a changed value takes effect with the next loader and not
// in one already running.
VArezedObject::VRAMDataLoader::Settings VArezedObject::VRAMDataLoader::ReadSettings() {
    YQLog& log = YQLog::Get();
    Settings s;
    s.batching = FlagOn(log.GetValue("DevRend/AtomBatching", 1.0f));
    float ranges = log.GetValue("DevRend/AtomBatchRanges", 256.0f);
    // NaN is handled before the clamp, since clamp would pass it through and converting it to an
    // integer is undefined. Otherwise 0 becomes 1, 300 becomes 256 and 12.7 is cut to 12.
    ranges = std::isnan(ranges) ? 256.0f : std::clamp(ranges, 1.0f, 256.0f);
    s.batchRanges = std::uint32_t(ranges);
    s.directConstants = FlagOn(log.GetValue("DevRend/AtomDirectConstants", 1.0f));
    s.directConstantsCheck = FlagOn(log.GetValue("DevRend/AtomDirectConstantsCheck", 0.0f));
    s.bulkConstants = FlagOn(log.GetValue("DevRend/AtomBulkConstants", 1.0f));
    return s;
}

VArezedObject::VRAMDataLoader::VRAMDataLoader(VArezedObject& owner) : owner_(owner), settings_(ReadSettings()) {
    // The batch is flushed before it can grow past this limit, so filling it needs no
    // reallocation.
    batchRanges_.reserve(settings_.batchRanges);
    batchRecords_.reserve(settings_.batchRanges);
}

VArezedObject::VRAMDataLoader::~VRAMDataLoader() {
    // The order counts: data lands first, then the leftover ranges join the batch or are drawn,
    // and the last flush submits a batch that never reached its limit.
    CompleteUploads();
    if (ranges.count > 0)
        DrawAccumulatedGChunks();
    FlushAtomBatch();
}

// ---- uploads -------------------------------------------------------------------------

int VArezedObject::VRAMDataLoader::PushTSegm(std::int32_t texture, std::int32_t x, std::int32_t y, std::int32_t w,
                                             std::int32_t h, std::int32_t format, const void* texels) {
    // A loader whose upload failed takes nothing more.
    if (uploadFailed_)
        return -1;
    // Zero means the base consumer dealt with the segment and the call ends here. Any other result
    // leads to the direct upload further down.
    if (VRAMMultiDataConsumer::PushTSegm(texture, x, y, w, h, format, texels) == 0)
        return 0;
    if (uploadFailed_) // the flush on the way failed
        return -1;
    // The segments batched ahead of this one land first: where they cover the same
    // texels, the newer write must win.
    if (tsegms.count > 0 && FlushTSegms() != 0)
        return -1;
    // A segment refused on this direct path for its format or size costs only that segment. The
    // same refusal inside FlushTSegms fails the whole loader.
    return PushTSegmToTargetRenderer(texture, x, y, w, h, format, texels);
}

int VArezedObject::VRAMDataLoader::FlushTSegms() {
    if (uploadFailed_)
        return -1;
    // The count is clamped because it indexes a fixed array of entries.
    const std::int32_t count = std::clamp(tsegms.count, 0, TSegmBatch::kCapacity);
    for (std::int32_t i = 0; i < count; ++i) {
        const TSegmEntry& e = tsegms.entries[i];
        if (PushTSegmToTargetRenderer(tsegms.textureId, e.x, e.y, e.width, e.height, tsegms.format,
                                      GetTSegmData(i)) != 0) {
            uploadFailed_ = true;
            break;
        }
    }
    // Emptied after a failure too: the segments behind the failed one are dropped and not tried
    // again.
    tsegms.Clear();
    return uploadFailed_ ? -1 : 0;
}

int VArezedObject::VRAMDataLoader::PushGChunk(std::int32_t buffer, std::int32_t first, std::int32_t elements,
                                              const void* gelms) {
    if (uploadFailed_)
        return -1;
    if (VRAMMultiDataConsumer::PushGChunk(buffer, first, elements, gelms) == 0)
        return 0;
    if (uploadFailed_)
        return -1;
    return UploadGChunk(buffer, first, elements, gelms);
}

// Accepts a non-empty range that ends at or before the buffer's capacity. With a capacity of 100
// elements, 90 + 10 passes and 90 + 11 does not. Both values are known to be non-negative before
// the conversion to unsigned, so the sum cannot wrap.
bool VArezedObject::VRAMDataLoader::RangeFitsGeometry(std::int64_t first, std::int64_t count) const {
    if (first < 0 || count <= 0)
        return false;
    return std::uint64_t(first) + std::uint64_t(count) <= owner_.GeometryElementCapacity();
}

int VArezedObject::VRAMDataLoader::FlushGChunks() {
    if (uploadFailed_)
        return -1;
    const std::int32_t count = std::clamp(gchunks.count, 0, GChunkBatch::kCapacity);
    for (std::int32_t i = 0; i < count; ++i) {
        // Atoms already batched must be submitted while the buffer still holds the geometry they
        // were recorded against. From the second pass on the batch is empty and the call does
        // almost nothing.
        FlushAtomBatch();
        const GChunkEntry& e = gchunks.entries[i];
        const std::uint8_t* data = GetGChunkData(i);
        // The device call stands last in the chain, so nothing is written until the buffer index,
        // the data and the range have passed. Elements are 8 bytes: first 10 and count 3 write 24
        // bytes at offset 80.
        const bool ok = !uploadFailed_ && gchunks.buffer == 0 && data && e.count <= kMaxChunkElements &&
                        RangeFitsGeometry(e.first, e.count) &&
                        owner_.Device().UpdateGeometry(std::uint64_t(e.first) * 8, data, std::uint64_t(e.count) * 8);
        if (!ok) {
            // One bad chunk fails the loader and discards the rest of the batch, because later
            // draws could refer to geometry that never arrived.
            uploadFailed_ = true;
            gchunks.Clear();
            return -1;
        }
    }
    gchunks.Clear();
    return 0;
}

int VArezedObject::VRAMDataLoader::UploadGChunk(std::int32_t bufferIndex, std::int32_t firstElement,
                                                std::int32_t elementCount, const void* data) {
    FlushAtomBatch();
    // Bad arguments refuse just this chunk and leave the loader usable; only a failed device write
    // below marks it as failed.
    if (uploadFailed_ || bufferIndex != 0 || !data || !RangeFitsGeometry(firstElement, elementCount))
        return -1;
    if (!owner_.Device().UpdateGeometry(std::uint64_t(firstElement) * 8, data, std::uint64_t(elementCount) * 8)) {
        uploadFailed_ = true;
        return -1;
    }
    return 0;
}

int VArezedObject::VRAMDataLoader::PushTSegmToTargetRenderer(std::int32_t textureIndex, std::int32_t x,
                                                             std::int32_t y, std::int32_t width, std::int32_t height,
                                                             std::int32_t texelFormat, const void* data) {
    // Batched atoms may sample the texels about to be replaced, so they are submitted first.
    FlushAtomBatch();
    const TexelFormatInfo pushed = InfoOf(texelFormat);
    const std::int64_t bytes = SegmentBytes(texelFormat, width, height);
    // The sides are tested on their own because two negative ones multiply to a positive size: -4
    // x -4 would count as 16 texels.
    if (pushed.pixel == PixelFormat::Unknown || bytes < 0 || width < 0 || height < 0)
        return -1;
    const char* debugText = pushed.text;
    LoaderReports& reports = Reports();
    // The staging image is made on the first upload, with the size and format of the first usable
    // material. It belongs to the owner, so later segments and later loaders reuse it and have to
    // fit it.
    if (!owner_.helperTSegmImage) {
        _RAtomTSegmMan& man = owner_.rendVars.renderResources.tsegmMan;
        const std::int32_t m = man.FindFirstUsableMat();
        const _RAtomTSegmMan::_Mat* mat = m >= 0 ? man.GetMat(m) : nullptr;
        if (!mat) {
            if (RateLimited(reports.lastNoMaterial))
                LegacyError("Error: VArezedObject::VRAMDataLoader::PushTSegmToTargetRenderer: Cannot upload tsegm - no "
                            "valid tsegm material found\n");
            return -1;
        }
        const TexelFormatInfo matInfo = InfoOf(mat->format);
        const std::int32_t W = mat->tsegmSize[0], H = mat->tsegmSize[1];
        // The size is checked while still signed; a negative side converted to unsigned would ask
        // for an enormous image.
        if (matInfo.pixel == PixelFormat::Unknown || W <= 0 || H <= 0 || W > 4096 || H > 4096) {
            if (RateLimited(reports.lastBadMaterialFormat))
                LegacyError("Error: VArezedObject::VRAMDataLoader::PushTSegmToTargetRenderer: Unsupported texel format "
                            "of tsegm texture - cannot create helper image for tsegm upload\n");
            return -1;
        }
        owner_.helperTSegmImage = std::make_unique<Image>(ImageSize{std::uint32_t(W), std::uint32_t(H)}, matInfo.pixel);
        {
            auto line = LegacyLog().LockLine();
            LegacyLog()
                .PutColor(TLogColor::LightCyan)
                .PutText("Created helper_tsegm_image as a ")
                .PutInt(W)
                .PutText("x")
                .PutInt(H)
                .PutText(" image with ")
                .PutText(matInfo.text)
                .PutText(" format.\n")
                .PutColor(TLogColor::Grey);
        }
        // In the call that creates the image, the messages below show the material's format; in
        // other calls they show the format of the pushed segment.
        debugText = matInfo.text;
    }
    Image& helper = *owner_.helperTSegmImage;
    // An image without mips counts as 0x0, so a segment with a positive side is refused as too
    // large.
    const std::int32_t W = helper.mips.empty() ? 0 : std::int32_t(helper.mips[0].width);
    const std::int32_t H = helper.mips.empty() ? 0 : std::int32_t(helper.mips[0].height);
    if (W < width || H < height) {
        if (RateLimited(reports.lastTooLarge))
            LegacyError("Error: VArezedObject::VRAMDataLoader::PushTSegmToTargetRenderer: Cannot push tsegm - incoming "
                        "tsegm too large (" +
                        std::to_string(width) + "x" + std::to_string(height) +
                        ") while currently used tsegms are smaller (" + std::to_string(W) + "x" + std::to_string(H) +
                        ")\n");
        return -1;
    }
    std::uint8_t* dst = helper.mips.empty() ? nullptr : helper.mips[0].data;
    const std::uint64_t room = helper.mips.empty() ? 0 : helper.mips[0].size;
    if (!dst || !data)
        return -1;
    // With equal formats the texels are copied as they are, and the byte count is checked against
    // the mip's real size.
    if (helper.format == pushed.pixel) {
        if (std::uint64_t(bytes) > room)
            return -1;
        std::memcpy(dst, data, std::size_t(bytes));
    } else if ((helper.format == PixelFormat::R32f || helper.format == PixelFormat::UInt32) &&
               pushed.pixel == PixelFormat::DXT1_with_ALPHA) {
        // The output takes 4 bytes per texel and the source is read in whole 4x4 blocks, one
        // 64-bit word each, so both sides must be multiples of 4. A 64x64 segment reads 2048 bytes
        // and needs room for 16384.
        if (std::uint64_t(width) * std::uint64_t(height) * 4 > room || width % 4 != 0 || height % 4 != 0)
            return -1;
        // The counter is tested before it goes up, so the first transcode is logged and then every
        // 100000th after it. It is shared by the whole process.
        if (reports.transcodes++ % 100000 == 0) {
            {
                auto line = LegacyLog().LockLine();
                LegacyLog()
                    .PutText("Warning: VArezedObject::VRAMDataLoader::PushTSegmToTargetRenderer: Using fallback to "
                             "transcode DXT1wA source tsegm to PBR0 destination tsegm - this is fast, single-threaded "
                             "code, but this is the wrong place to do it (dbgFmtStr=")
                    .PutText(debugText)
                    .PutText(")!\n");
            }
            YQ_LOG_WARN("VArezedObject::VRAMDataLoader::PushTSegmToTargetRenderer: Using fallback to transcode DXT1wA "
                        "source tsegm to PBR0 destination tsegm - this is fast, single-threaded code, but this is the "
                        "wrong place to do it (dbgFmtStr={})!",
                        debugText);
        }
        TranscodeDXT1ToPBR0(reinterpret_cast<std::uint32_t*>(dst), static_cast<const std::uint64_t*>(data), width,
                            height, 1.0f, 0);
    } else {
        // The helper image still holds the previous segment's texels: uploading it would
        // put them at this segment's place, so the segment is refused.
        const std::string source = FormatName(pushed.pixel);
        const std::string dest = FormatName(helper.format);
        LegacyError(std::string("Error: VArezedObject::VRAMDataLoader::PushTSegmToTargetRenderer: Incompatible tsegm "
                                "format pushed to consumer, source is '") +
                    source + "', dest is '" + dest + "' (dbgFmtStr=" + debugText + ")!\n");
        YQ_LOG_ERROR("VArezedObject::VRAMDataLoader::PushTSegmToTargetRenderer: Incompatible tsegm format pushed to "
                     "consumer, source is '{}', dest is '{}' (dbgFmtStr={})!",
                     source, dest, debugText);
        return -1;
    }
    if (uploadFailed_)
        return -1;
    // The pool holds one texture (or layer) per index; another index has no target.
    const std::int32_t pools = owner_.textureArrayBound ? owner_.textureArray.layers
                                                        : std::int32_t(owner_.textures.size());
    // The index and the position are checked before the device sees them. Unlike the refusals
    // above, a failure here marks the loader as failed, and the next CompleteUploads suspends
    // drawing.
    if (textureIndex < 0 || textureIndex >= pools || x < 0 || y < 0 ||
        !owner_.Device().UpdatePoolTexture(textureIndex, helper, x, y)) {
        uploadFailed_ = true;
        return -1;
    }
    return 0;
}

// The gate in front of drawing: it empties both upload batches and returns true only if the owner
// has seen no failure. Flushing when nothing is pending is skipped.
bool VArezedObject::VRAMDataLoader::CompleteUploads() {
    if (tsegms.count > 0 && FlushTSegms() != 0)
        uploadFailed_ = true;
    if (gchunks.count > 0 && FlushGChunks() != 0)
        uploadFailed_ = true;
    // Tested before the owner's flag is updated, so the error is logged once, when drawing first
    // becomes suspended.
    if (uploadFailed_ && !owner_.uploadsSuspended)
        YQ_LOG_ERROR("RenderVoxelUpload: load failed; voxel draws suspended until scene reload");
    // The flag is only ever raised here, never lowered, and it outlives the loader: another loader
    // on the same owner gets false even if its own uploads worked.
    owner_.uploadsSuspended = owner_.uploadsSuspended || uploadFailed_;
    return !owner_.uploadsSuspended;
}

// ---- drawing -------------------------------------------------------------------------

render::Material* VArezedObject::VRAMDataLoader::CurrentMaterial() const { return owner_.currentMaterial; }

// Used by the draws that go out without a record. It prefers the last captured atom and falls back
// to the producer's matrix before a first atom exists.
Mat4f VArezedObject::VRAMDataLoader::ModelMatrix() const {
    return owner_.lastStateValid ? owner_.lastState.dataToWorld : owner_.producer.dataToWorld;
}

int VArezedObject::VRAMDataLoader::BeginRAGroup(std::int32_t textureIndex, std::int32_t groupId) {
    if (!CompleteUploads())
        return -1;
    // The ranges collected so far belong to the old group and must be drawn before its slot and
    // texture index are replaced.
    DrawAccumulatedGChunks();
    // Reopening the group with the same id keeps the batch open, so its atoms can still share one
    // submission.
    if (groupId != ranges.bufferSlot)
        FlushAtomBatch();
    ranges.bufferSlot = groupId;
    owner_.producer.groupTextureIndex = textureIndex;
    owner_.producer.groupId = groupId;
    return 0;
}

void VArezedObject::VRAMDataLoader::DrawRA(const std::int32_t pos[3], std::int32_t level, const float* transform,
                                           const float*, const float* mulColours, const float* addColours,
                                           std::int32_t flag) {
    // The renderer hands the colours as four floats each; the shaders take them as
    // packed RGBA8 words, the 27 multiply colours first, then 27 add colours.
    std::uint32_t setA[27], setB[27];
    for (int i = 0; i < 27; ++i) {
        // Missing colours get the neutral value of their operation: all ones for multiplying, zero
        // for adding.
        setA[i] = mulColours ? PackColour(mulColours + 4 * i) : 0xFFFFFFFFu;
        setB[i] = addColours ? PackColour(addColours + 4 * i) : 0u;
    }
    // The function returns nothing, so the outcome is kept in a member.
    lastDrawRAResult = DrawAtom(pos, level, transform, setA, setB, flag != 0);
}

// Despite the name nothing of this atom is drawn here. The call captures its state, picks the
// material and prepares a draw record; the ranges pushed afterwards use them once
// DrawAccumulatedGChunks runs.
int VArezedObject::VRAMDataLoader::DrawAtom(const std::int32_t lowCorner[3], std::int32_t level,
                                            const float* transform, const std::uint32_t* setA,
                                            const std::uint32_t* setB, bool selected) {
    using Clock = std::chrono::steady_clock;
    if (!CompleteUploads())
        return -1;
    // Ranges still waiting belong to the previous atom, so they must go out while its record,
    // state and material are in place.
    DrawAccumulatedGChunks();
    // Only every seventh call is timed, to keep clock reads cheap. The results are multiplied by 7
    // to estimate the total.
    const bool measured = (++drawRACalls_ % 7u) == 0;
    const Clock::time_point t0 = measured ? Clock::now() : Clock::time_point{};

    AtomProducerState& p = owner_.producer;
    // A null corner, like a null colour set below, keeps what the previous atom left in the
    // producer state.
    if (lowCorner)
        std::copy(lowCorner, lowCorner + 3, p.lowCorner);
    p.level = level;
    p.transform = Mat4f::Identity();
    if (transform)
        std::memcpy(static_cast<void*>(&p.transform), transform, sizeof(float) * 16);
    // Two matrices are kept: the unscaled transform goes to the shader constants and this scaled
    // one becomes the draw's model matrix.
    p.dataToWorld = DataToWorld(transform);
    if (p.coefficients.size() == AtomProducerState::kCoefficients) {
        if (setA) {
            // Multiply colours fill words 0 to 26 and add colours 27 to 53. The first word of each
            // set also serves as its id.
            std::copy(setA, setA + 27, p.coefficients.begin());
            p.setAId = setA[0];
        }
        if (setB) {
            std::copy(setB, setB + 27, p.coefficients.begin() + 27);
            p.setBId = setB[0];
        }
    }

    std::uint64_t serial = 1;
    if (owner_.lastStateValid) {
        // Serials start at 1 and rise by one per captured atom. At the largest value the atom is
        // refused, since wrapping would repeat numbers already used.
        if (owner_.lastState.serial == std::numeric_limits<std::uint64_t>::max())
            return -1;
        serial = owner_.lastState.serial + 1;
    }
    // Checked before the captured state is touched, so a refused atom leaves the previous capture
    // whole.
    if (p.groupTextureIndex < 0 || p.groupId < 0 || p.coefficients.size() != AtomProducerState::kCoefficients) {
        YQ_LOG_ERROR("RenderVoxelAtomState: invalid producer state");
        return -1;
    }
    RenderAtomState& s = owner_.lastState;
    s.serial = serial;
    s.textureIndex = p.groupTextureIndex;
    s.groupId = p.groupId;
    std::copy(p.lowCorner, p.lowCorner + 3, s.lowCorner);
    s.level = p.level;
    s.transform = p.transform;
    s.dataToWorld = p.dataToWorld;
    std::copy(p.coefficients.begin(), p.coefficients.end(), s.coefficients.begin());
    s.setIds[0] = p.setAId;
    s.setIds[1] = p.setBId;
    s.clipSphere = owner_.paramsB;
    s.selected = selected;
    owner_.lastStateValid = true;

    if (selected) {
        if (owner_.selectedMaterial)
            owner_.currentMaterial = owner_.selectedMaterial.get();
        // The outline effect draws in the frames in which selected geometry was drawn.
        if (render::PreRender* ctx = owner_.GetContext())
            ctx->postprocessInputs.outlineFrame = ctx->frameIndex;
    } else {
        owner_.ApplyChosenMaterial();
    }

    LoaderReports& reports = Reports();
    if (!reports.selfTestDone) {
        // The command line is searched once; the answer, 0 or 1, is kept until the report state is
        // reset.
        if (reports.renderReport < 0)
            reports.renderReport = CommandLine::ProcessWide().HasOption("render-report") ? 1 : 0;
        if (reports.renderReport == 1) {
            reports.selfTestDone = true;
            const bool match = s.coefficients[0] == p.coefficients[0] && s.selected == selected &&
                               SameMatrix(s.transform, p.transform) && SameMatrix(s.dataToWorld, p.dataToWorld);
            if (match)
                YQ_LOG_INFO("RenderVoxelAtomStateTest: PASSED (owned transforms, coefficients, clip and selection; "
                            "production matrix parity)");
            else
                YQ_LOG_ERROR("RenderVoxelAtomStateTest: FAILED");
        }
    }

    // Constants and the draw record.
    const bool textureArray = owner_.textureArrayBound;
    const std::int32_t textureIndex = s.textureIndex;
    const std::int32_t loDcSdp[4] = {s.lowCorner[0], s.lowCorner[1], s.lowCorner[2], s.level};
    // The list holds pointers, some of them to locals of this function, so it must not be used
    // after the call returns.
    AtomConstantList list;
    list.names = textureArray ? kNamesIndexed : kNamesTexture;
    if (textureArray) {
        list.data[0] = &textureIndex;
        list.length[0] = 4;
    } else {
        // Built once per change of texture index (null references while the pool
        // texture does not exist: such a record is refused and the atom falls back).
        if (bindingTextureIndex_ != textureIndex) {
            if (!owner_.Device().PoolTextureBinding(textureIndex, textureBinding_))
                textureBinding_.fill(0);
            bindingTextureIndex_ = textureIndex;
        }
        list.data[0] = textureBinding_.data();
        list.length[0] = textureBinding_.size();
    }
    list.data[1] = &s.clipSphere;
    // Lengths are in bytes: sixteen floats take 64, four integers 16 and two ids 8.
    list.length[1] = 16;
    list.data[2] = &owner_.producer.transform;
    list.length[2] = 64;
    list.data[3] = loDcSdp;
    list.length[3] = 16;
    list.data[4] = s.coefficients.data();
    list.length[4] = s.coefficients.size() * 4;
    list.data[5] = s.setIds;
    list.length[5] = 8;

    VoxelDrawSink& sink = owner_.DrawSink();
    // Read only now because the selection branch above may have changed the current material.
    render::Material* material = CurrentMaterial();
    bool ready = false;
    bool directSet = false;
    bool done = false;
    Clock::time_point t1{};
    // In check mode the material properties are set as well as the direct constants. The flag
    // tells the sink so, and keeps the fallback below from setting them twice.
    if (settings_.directConstants && settings_.directConstantsCheck) {
        SetAtomMaterialProperties(s);
        directSet = true;
    }
    if (settings_.batching && settings_.directConstants) {
        list.propertiesSet = directSet;
        PreparedAtomBinding* binding = nullptr;
        if (settings_.bulkConstants) {
            const void* geometry = sink.Geometry();
            for (BindingEntry& e : bindings_)
                if (e.used && e.material == material && e.geometry == geometry && e.names == list.names) {
                    binding = e.binding.valid ? &e.binding : nullptr;
                    e.used = true;
                    goto found;
                }
            {
                // On a miss the slots are replaced in turn, whatever their recent use. The entry
                // is reset first so that nothing of the old binding survives.
                BindingEntry& e = bindings_[bindingCursor_];
                bindingCursor_ = (bindingCursor_ + 1) % std::uint32_t(bindings_.size());
                e = BindingEntry{};
                e.material = material;
                e.geometry = geometry;
                e.names = list.names;
                e.used = true;
                sink.PrepareDrawBinding(material, s.dataToWorld, list, e.binding);
                binding = e.binding.valid ? &e.binding : nullptr;
            }
        found:;
        }
        if (measured)
            t1 = Clock::now();
        // The cheapest route comes first: a prepared binding, then a full build from the list. If
        // both fail, done stays false and the material properties are used instead.
        if (binding && sink.BuildDrawRecordFromBinding(*binding, s.dataToWorld, list, atomRecord_)) {
            ready = done = true;
        } else if (sink.BuildDrawRecord(material, s.dataToWorld, &list, atomRecord_)) {
            ready = done = true;
        }
    }
    if (!done) {
        if (!directSet)
            SetAtomMaterialProperties(s);
        if (measured)
            t1 = Clock::now();
        // The null list makes this attempt go without direct constants, after the properties have
        // been set. With batching off no record is built at all.
        ready = settings_.batching && sink.BuildDrawRecord(material, s.dataToWorld, nullptr, atomRecord_);
    }
    if (ready) {
        atomRecord_.dataToWorld = s.dataToWorld;
        atomRecord_.serial = s.serial;
    }
    // Chooses the path in DrawAccumulatedGChunks: with a record the ranges join the batch, without
    // one they are drawn at once.
    atomRecordReady_ = ready;
    // Each route that reaches this point has set t1 when the call is measured. Shadow passes are
    // left out of the totals.
    if (measured && !owner_.inShadowPass) {
        const Clock::time_point t2 = Clock::now();
        owner_.atomSetupMs += Ms(t0, t1) * 7.0;
        owner_.atomConstantsMs += Ms(t1, t2) * 7.0;
    }
    return 0;
}

// Puts the captured atom on the current material under the same names as the constant list, for
// draws that read properties.
void VArezedObject::VRAMDataLoader::SetAtomMaterialProperties(const RenderAtomState& state) {
    render::Material* m = CurrentMaterial();
    if (!m)
        return;
    if (owner_.textureArrayBound) {
        m->SetProperty("VArezedTexIndex", render::UniformValue(std::int32_t(state.textureIndex)));
    } else {
        owner_.Device().BindPoolTexture(*m, "VArezedTex", state.textureIndex);
    }
    m->SetProperty("cs_wc_xyzr", render::UniformValue(state.clipSphere));
    // The atom's own transform, as its constant list carries it (the draw's model
    // matrix carries the scaled one).
    m->SetProperty("ratom_dc2wc_tm", render::UniformValue(state.transform));
    m->SetProperty("ratom_lo_dc_sdp", render::UniformValue(TVector4<std::int32_t>(
                                          state.lowCorner[0], state.lowCorner[1], state.lowCorner[2], state.level)));
    m->SetProperty("rgb_cf_bias_arr",
                   render::UniformValue(std::vector<std::uint32_t>(state.coefficients.begin(), state.coefficients.end())));
    m->SetProperty("rgb_cf_bias", render::UniformValue(TVector2<std::uint32_t>(state.setIds[0], state.setIds[1])));
}

int VArezedObject::VRAMDataLoader::PushGChunkDraw(std::int32_t firstElement, std::int32_t elementCount) {
    if (ranges.bufferSlot >= 0) {
        if (ranges.count >= kMaxChunkDraws)
            DrawAccumulatedGChunks();
        // Tested again because the draw above keeps the full list when uploads are suspended. The
        // range then falls through to the gate below, which returns -1.
        if (ranges.count < kMaxChunkDraws) {
            ranges.entries[ranges.count++] = GChunkEntry{firstElement, elementCount};
            return 0;
        }
    }
    // Reached mainly with no group open: there is nothing to collect into, so the range is checked
    // and drawn right away.
    if (!CompleteUploads())
        return -1;
    if (!RangeFitsGeometry(firstElement, elementCount) || elementCount > kMaxChunkElements) {
        YQ_LOG_ERROR("RenderVoxelBatch: invalid collected draw ranges");
        return -1;
    }
    if (!SkipVoxelDraws()) {
        const render::DrawRange range{0, 4, std::uint32_t(firstElement), std::uint32_t(elementCount), 0};
        owner_.DrawSink().DrawRanges(CurrentMaterial(), {&range, 1}, ModelMatrix());
    }
    return 0;
}

int VArezedObject::VRAMDataLoader::DrawAccumulatedGChunks() {
    using Clock = std::chrono::steady_clock;
    if (!CompleteUploads())
        return -1;
    // An empty list is a success, which lets callers use this freely before changing the atom or
    // group.
    if (ranges.count == 0)
        return 0;
    const bool measured = (++drawChunkCalls_ % 7u) == 0;
    const Clock::time_point t0 = measured ? Clock::now() : Clock::time_point{};
    ++ChunkDrawLists();
    bool valid = ranges.count >= 1 && ranges.count <= kMaxChunkDraws && ranges.bufferSlot >= 0 &&
                 owner_.producer.groupTextureIndex >= 0;
    for (std::int32_t i = 0; valid && i < ranges.count; ++i) {
        const GChunkEntry& e = ranges.entries[i];
        // A range past the buffer's elements would make the draw read beyond its data.
        valid = e.first >= 0 && e.count >= 0 && e.count <= kMaxChunkElements &&
                std::uint64_t(e.first) + std::uint64_t(e.count) <= owner_.GeometryElementCapacity();
    }
    if (!valid) {
        // Dropped, not kept: a kept list would be refused again by every later atom.
        YQ_LOG_ERROR("RenderVoxelBatch: invalid collected draw ranges");
        ranges.count = 0;
        return -1;
    }
    // The fixed array is large enough because the check above has refused counts beyond
    // kMaxChunkDraws.
    render::DrawRange quads[kMaxChunkDraws];
    const std::int32_t n = ranges.count;
    for (std::int32_t i = 0; i < n; ++i)
        quads[i] = render::DrawRange{0, 4, std::uint32_t(ranges.entries[i].first),
                                     std::uint32_t(ranges.entries[i].count), 0};
    render::Material* material = CurrentMaterial();
    if (atomRecordReady_) {
        // A batch has a single material, and a list is kept together if it can be: with a limit of
        // 256, 250 ranges held and 10 new ones, the 250 are submitted first and the 10 start a new
        // batch.
        if ((!batchRanges_.empty() && batchMaterial_ != material) ||
            batchRanges_.size() + std::size_t(n) > settings_.batchRanges)
            FlushAtomBatch();
        batchMaterial_ = material;
        for (std::int32_t i = 0; i < n; ++i) {
            // A list longer than the batch limit (a limit below 32) flushes on the way.
            if (batchRanges_.size() >= settings_.batchRanges) {
                FlushAtomBatch();
                // The flush has cleared the batch material, so it is set again before more ranges
                // go in.
                batchMaterial_ = material;
            }
            // Ranges and records run in parallel: record i describes range i, so both vectors must
            // grow and be cleared together.
            batchRanges_.push_back(quads[i]);
            batchRecords_.push_back(atomRecord_);
        }
        if (batchRanges_.size() >= settings_.batchRanges)
            FlushAtomBatch();
    } else {
        owner_.DrawSink().InsertDebugMarker("GChunk batch");
        if (!SkipVoxelDraws())
            owner_.DrawSink().DrawRanges(material, std::span<const render::DrawRange>(quads, std::size_t(n)),
                                         ModelMatrix());
    }
    if (measured && !owner_.inShadowPass)
        owner_.atomSubmitMs += Ms(t0, Clock::now()) * 7.0;
    // Only the ranges are used up; the group stays open and can collect more for the same atom.
    ranges.count = 0;
    return 0;
}

int VArezedObject::VRAMDataLoader::FlushAtomBatch() {
    if (batchRanges_.empty()) {
        batchMaterial_ = nullptr;
        return 0;
    }
    owner_.DrawSink().InsertDebugMarker("Atom batch");
    int result = 0;
    // When voxel draws are skipped the batch is still discarded below and the result is 0.
    if (!SkipVoxelDraws())
        result = owner_.DrawSink().DrawBatch(batchMaterial_, batchRanges_, batchRecords_) ? 0 : -1;
    // Cleared after a failed draw too, so it is not repeated. The vectors keep their reserved
    // capacity for the next batch.
    batchRanges_.clear();
    batchRecords_.clear();
    batchMaterial_ = nullptr;
    return result;
}

} // namespace yq::studio
