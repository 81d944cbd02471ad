/*
 * Gathers one frame's render statistics in a live record and hands immutable copies to readers.
 * The owner first applies the pending flags, which may clear the record or attach it to the sink,
 * then replays the frame and publishes. Publishing copies the record into a new snapshot and swaps
 * a shared pointer under a short lock, so readers never touch the live record. The texture list
 * travels the same way, but is gathered only after somebody asked for it.
 */
#include "Render/RenderStats.h"

#include <chrono>
#include <utility>

namespace yq::render {

// The start point is set by the first call, which therefore answers a value close to 0; the steady
// clock keeps later answers from going backwards.
double RenderStatsSeconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RenderStats::Clear() { *this = RenderStats{}; }

// The maps are moved out before the whole record is replaced by defaults, then moved back, so
// their keys survive while everything else, the pass lists included, starts anew.
void RenderStats::ClearCounters() {
    auto keptBuffers = std::move(buffers);
    auto keptTextures = std::move(textures);
    *this = RenderStats{};
    // The type is read from the old entry before the assignment: an entry with type 2 and 5 writes
    // becomes type 2 with 0 writes.
    for (auto& [name, s] : keptBuffers)
        s = UploadStats{.type = s.type};
    for (auto& [name, s] : keptTextures)
        s = UploadStats{};
    buffers = std::move(keptBuffers);
    textures = std::move(keptTextures);
}

void RenderStats::AddPass(PassStats pass) {
    if (passes.size() < kMaxPassStats) {
        passes.push_back(std::move(pass));
        return;
    }
    // With 128 passes listed, a further one with 10 packets and 4 ranges adds just those numbers;
    // its name, target and size are dropped.
    omittedPassPackets += pass.packets;
    omittedPassRanges += pass.ranges;
}

RenderStatsHub::RenderStatsHub()
    : snapshot_(std::make_shared<const RenderStatsSnapshot>()),
      textureList_(std::make_shared<const std::vector<GpuTextureInfo>>()) {}

RenderStats* RenderStatsHub::ApplyAtFrameBoundary(IBackendStatistics& sink) {
    // Consume the reset request with the same exchange that reads the flags, so
    // a request set during the frame is never lost.
    std::uint8_t f = flags_.load(std::memory_order_acquire);
    // A failed exchange reloads f, so the loop retries with current flags. On success f still
    // holds the old bits: 3 stores 1, yet f stays 3 and the reset test below sees the request.
    while (!flags_.compare_exchange_weak(f, std::uint8_t(f & ~ResetPending), std::memory_order_acq_rel)) {
    }
    sink.strictValidation = (f & StrictValidation) ? 1 : 0;
    sink.gpuFinishTiming = (f & GpuFinishTiming) ? 1 : 0;
    sink.SetDiagnosticErrorChecks((f & ErrorChecksOff) == 0);
    const std::uint8_t enabled = (f & StatsEnabled) ? 1 : 0;
    // The sink is told only when the switch changes. Turning on clears the record before the sink
    // gets its address; turning off leaves the last figures in it.
    if (enabled != enabledLatched_) {
        if (enabled)
            live_.Clear();
        sink.SetRenderStatistics(enabled ? &live_ : nullptr);
        enabledLatched_ = enabled;
    }
    if (f & ResetPending)
        live_.ClearCounters();
    return enabledLatched_ ? &live_ : nullptr;
}

void RenderStatsHub::Publish(IBackendStatistics& sink) {
    RenderStatsSnapshot s;
    s.publication = ++publicationCount_;
    s.time = RenderStatsSeconds();
    s.backend = sink.GetBackendType();
    s.enabled = enabledLatched_;
    // With statistics off the snapshot carries a default record, but the resource and readback
    // figures are filled in either way.
    if (enabledLatched_)
        s.stats = live_;
    s.resources = sink.GetResourceStats();
    s.readback = sink.GetReadbackStats();
    PublishSnapshot(std::move(s));
    // The exchange takes the request and clears it in one step, so several requests between two
    // publications cost one listing.
    if (textureListRequested_.exchange(0, std::memory_order_acq_rel)) {
        std::vector<GpuTextureInfo> list;
        sink.ListLiveTextures(list);
        PublishGpuTextures(std::move(list));
    }
}

void RenderStatsHub::PublishSnapshot(RenderStatsSnapshot snapshot) {
    // Allocation happens before the lock, which then covers only the pointer swap.
    std::shared_ptr<const RenderStatsSnapshot> next = std::make_shared<const RenderStatsSnapshot>(std::move(snapshot));
    {
        std::lock_guard lock(snapshotMutex_);
        snapshot_.swap(next);
    }
    // The old snapshot dies here, outside the lock (or with its last reader).
}

void RenderStatsHub::PublishGpuTextures(std::vector<GpuTextureInfo> list) {
    std::shared_ptr<const std::vector<GpuTextureInfo>> next =
        std::make_shared<const std::vector<GpuTextureInfo>>(std::move(list));
    {
        std::lock_guard lock(textureListMutex_);
        textureList_.swap(next);
    }
}

// Flags end at ErrorChecksOff alone, as in a new hub: 31 becomes 8. It also writes the live record
// and the latch, which have no lock, so it belongs on the owner thread.
void RenderStatsHub::Reset() {
    std::uint8_t f = flags_.load(std::memory_order_acquire);
    while (!flags_.compare_exchange_weak(
        f, std::uint8_t((f & ~(StatsEnabled | StrictValidation | GpuFinishTiming | ResetPending)) | ErrorChecksOff),
        std::memory_order_acq_rel)) {
    }
    live_.Clear();
    enabledLatched_ = 0;
    publicationCount_ = 0;
    textureListRequested_.store(0, std::memory_order_release);
    PublishSnapshot(RenderStatsSnapshot{});
    PublishGpuTextures({});
}

std::shared_ptr<const RenderStatsSnapshot> RenderStatsHub::GetSnapshot() const {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

// The answer is the list already published, empty before the first one; the requested list arrives
// with a later call.
std::shared_ptr<const std::vector<GpuTextureInfo>> RenderStatsHub::GetGpuTextures() {
    textureListRequested_.store(1, std::memory_order_release);
    std::lock_guard lock(textureListMutex_);
    return textureList_;
}

// Atomic bit operations let threads flip different flags at once without losing a change.
void RenderStatsHub::SetFlag(RenderStatsFlags flag, bool on) {
    if (on)
        flags_.fetch_or(flag, std::memory_order_acq_rel);
    else
        flags_.fetch_and(std::uint8_t(~flag), std::memory_order_acq_rel);
}

bool RenderStatsHub::GetFlag(RenderStatsFlags flag) const { return (flags_.load(std::memory_order_acquire) & flag) != 0; }

} // namespace yq::render
