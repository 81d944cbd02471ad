// The small front-end operations that change resource contents, ask the back end
// about existing resources and publish the render-atom timings.

#include "Render/PreRender/PreRender.h"

#include "Core/Thread/YQLog.h"
#include "Render/Backend/Common/BackendBase.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

namespace yq::render {

namespace {

// A write outside an open frame goes to the back end at once when the resource
// already exists there. A resource whose creation was recorded while no frame was
// open exists only once the next frame replays; its writes are recorded after the
// creation (what was recorded outside a frame leads the next one), so a resource
// made and filled in one update, before any frame, keeps its contents.
bool WriteNow(Backend* backend) { return backend != nullptr; }

} // namespace

// Records the write into an open frame; otherwise writes straight to the back end's storage, or
// records it when that storage does not exist yet but creations are recorded.
bool PreRender::UpdateBuffer(const ResourceHandle& buffer, std::uint64_t offset, const void* data,
                             std::uint64_t size, std::uint32_t flags) {
    // Suppressed recording drops the write and reports success, before the handle is looked up.
    if (IsRecordingSuppressed())
        return true;
    BufferDesc desc;
    if (!drawResourceProvider || !drawResourceProvider->GetBufferDesc(buffer, desc))
        return false;
    if (frameRecorder.IsOpen())
        return frameRecorder.GetActive().WriteBuffer(buffer, desc, offset, data, size, flags);
    // The cast gives null both for no attached back end and for one that is not a BackendBase;
    // either way the write fails.
    auto* base = dynamic_cast<BackendBase*>(attachedBackend_);
    if (!WriteNow(base))
        return false;
    BufferBase* storage = base->GetBufferStorage(buffer);
    if (!storage && RecordsIntoFrames())
        return frameRecorder.GetActive().WriteBuffer(buffer, desc, offset, data, size, flags);
    // Storage that is still null here belongs to a resource whose creation is not waiting in a
    // frame either, so the result is false.
    return storage && base->WriteBufferChecked(storage, offset, data, size, flags);
}

bool PreRender::UpdateTexture(const ResourceHandle& texture, const TextureUploadRegion& region,
                              PixelFormat dataFormat, const void* data, std::uint32_t flags,
                              std::uint32_t levelCount) {
    if (IsRecordingSuppressed())
        return true;
    TextureDescRecord info;
    info.desc.flags = 1;
    if (!drawResourceProvider || !drawResourceProvider->GetTextureDesc(texture, info))
        return false;
    // A copy, so that limiting the levels shapes this write only. For a texture with 5 levels, a
    // count of 2 writes 2, a count of 9 writes 5 and 0 keeps all 5.
    TextureDesc desc = info.desc;
    if (levelCount != 0)
        desc.mipLevels = std::min(levelCount, std::max(desc.mipLevels, 1u));
    if (frameRecorder.IsOpen())
        return frameRecorder.GetActive().WriteTexture(texture, desc, region, dataFormat, data, flags);
    auto* base = dynamic_cast<BackendBase*>(attachedBackend_);
    // These checks cover the paths without an open frame; inside one, the recorder's WriteTexture
    // has already received the arguments as they are.
    if (!WriteNow(base) || !data || dataFormat == PixelFormat::Unknown)
        return false;
    TextureBase* storage = base->GetTextureStorage(texture);
    if (!storage && RecordsIntoFrames())
        return frameRecorder.GetActive().WriteTexture(texture, desc, region, dataFormat, data, flags);
    if (!storage)
        return false;
    // The levels one after another, each the region scaled down, as a recorded
    // write lays them out; a level's bytes are what the chain up to it adds.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Size of all levels before the current one. If the sums up to each level are 64, 80 and 84
    // bytes, the levels take 64, 16 and 4.
    std::uint64_t before = 0;
    // A description with 0 levels still writes level 0.
    for (std::uint32_t level = 0; level < std::max(desc.mipLevels, 1u); ++level) {
        std::uint64_t upTo = 0;
        // A sum smaller than the one before would make the unsigned subtraction below wrap to a
        // huge size.
        if (!TextureDescription::RegionUploadSize(desc, region, 0, level + 1, dataFormat, &upTo) || upTo < before)
            return false;
        const auto lo = [level](std::uint32_t a) { return std::int32_t(a >> level); };
        // The end stays at least one texel past the start. For x from 4 to 8, level 2 gives 1 to 2
        // and level 4 gives 0 to 1, where a plain shift would give an empty 0 to 0.
        const auto hi = [level](std::uint32_t a, std::uint32_t b) {
            return std::int32_t(std::max<std::uint32_t>(b >> level, (a >> level) + 1));
        };
        // Only a 3D texture loses depth from level to level; for other types z passes through
        // unscaled.
        const bool deep = desc.type == TextureType::Texture3D;
        const TextureRegion r{lo(region.x0), hi(region.x0, region.x1), lo(region.y0), hi(region.y0, region.y1),
                              deep ? lo(region.z0) : std::int32_t(region.z0),
                              deep ? hi(region.z0, region.z1) : std::int32_t(region.z1)};
        // A failure here leaves the levels already written in place, so false does not mean that
        // the texture is unchanged.
        if (!base->WriteTextureChecked(storage, level, r, dataFormat, bytes, upTo - before, flags))
            return false;
        bytes += upTo - before;
        before = upTo;
    }
    return true;
}

bool PreRender::GenerateMipmaps(const ResourceHandle& texture) {
    if (IsRecordingSuppressed())
        return true;
    TextureDescRecord info;
    if (!drawResourceProvider || !drawResourceProvider->GetTextureDesc(texture, info))
        return false;
    if (frameRecorder.IsOpen())
        return frameRecorder.GetActive().GenerateMipmaps(texture);
    auto* base = dynamic_cast<BackendBase*>(attachedBackend_);
    // Outside an open frame this works only on storage the back end already has; without it the
    // result is false.
    TextureBase* storage = base ? base->GetTextureStorage(texture) : nullptr;
    return storage && base->GenerateMipmapsChecked(storage);
}

bool PreRender::IsPixelFormatSupported(PixelFormat format) const {
    return drawResourceProvider && drawResourceProvider->IsPixelFormatSupported(format);
}
// Without a provider, this query and the ones below answer false and leave `out` untouched.
bool PreRender::GetTextureDesc(const ResourceHandle& texture, TextureDescRecord& out) const {
    return drawResourceProvider && drawResourceProvider->GetTextureDesc(texture, out);
}
bool PreRender::GetShaderDesc(const ResourceHandle& shader, ShaderInfo& out) const {
    return drawResourceProvider && drawResourceProvider->GetShaderDesc(shader, out);
}
bool PreRender::GetSamplerDesc(const ResourceHandle& sampler, SamplerParams& out) const {
    return drawResourceProvider && drawResourceProvider->GetSamplerDesc(sampler, out);
}
bool PreRender::ValidatePipelineDesc(const PipelineRecord& pipeline) const {
    return drawResourceProvider && drawResourceProvider->ValidatePipelineResources(pipeline);
}
// Tells the updates above whether a resource without storage may still be waiting for its recorded
// creation, in which case the write can be recorded behind it.
bool PreRender::RecordsIntoFrames() const { return resourceFactory && resourceFactory->RecordsCreations(); }

// ---- render-atom timings ----------------------------------------------------------------------

namespace {

// Guards g_capture only. g_atomTimings and g_atomFrameKey are used without it, so
// PublishAtomTimings and the use of its result belong on one thread.
std::mutex g_captureMutex;
DrawCaptureTimings g_capture;
AtomTimings g_atomTimings;
// The start value differs from ordinary keys, 0 included, so the first call counts as a new frame.
std::uint64_t g_atomFrameKey = std::numeric_limits<std::uint64_t>::max();

} // namespace

void AddDrawCaptureTimings(const DrawCaptureTimings& add) {
    std::lock_guard lock(g_captureMutex);
    g_capture.retainAndPlan += add.retainAndPlan;
    g_capture.textures += add.textures;
    g_capture.blocks += add.blocks;
}

// Reading and zeroing under one lock means that an amount added meanwhile lands either in this
// result or in the next, never in both or neither.
DrawCaptureTimings TakeDrawCaptureTimings() {
    std::lock_guard lock(g_captureMutex);
    return std::exchange(g_capture, DrawCaptureTimings{});
}

// Returns the timings to add to for this frame. With keys 7, 7 and 8, the first two calls share
// one set of sums; the third logs them and returns them zeroed for frame 8.
AtomTimings& PublishAtomTimings(std::uint64_t frameKey) {
    if (frameKey == g_atomFrameKey)
        return g_atomTimings;
    const DrawCaptureTimings capture = TakeDrawCaptureTimings();
    YQLog& log = YQLog::Get();
    log.SetTimerValue("NEW/VPO Atoms - Constants: Prepare", g_atomTimings.prepare);
    log.SetTimerValue("NEW/VPO Atoms - Constants: Record", g_atomTimings.record);
    log.SetTimerValue("NEW/VPO Atoms - Constants: Retain and Plan", capture.retainAndPlan);
    log.SetTimerValue("NEW/VPO Atoms - Constants: Textures", capture.textures);
    log.SetTimerValue("NEW/VPO Atoms - Constants: Blocks", capture.blocks);
    log.SetTimerValue("NEW/VPO Atoms - Constants: Batch Begin", g_atomTimings.batchBegin);
    log.SetTimerValue("NEW/VPO Atoms - Constants: Batched", g_atomTimings.batched);
    // Reset in place: a reference from an earlier call names the same object and now reads the new
    // frame's sums.
    g_atomTimings = AtomTimings{};
    g_atomFrameKey = frameKey;
    return g_atomTimings;
}

} // namespace yq::render
