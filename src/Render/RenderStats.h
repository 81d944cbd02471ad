#pragma once
// Render statistics: the per-frame record the back end's replay writes on its
// owner thread, and the hub that publishes immutable snapshots of it for readers
// on other threads. Readers only ever copy the latest shared snapshot under a
// mutex held for the copy; the switches scripts flip are one atomic flag byte
// that the owner applies at the next frame boundary.

#include "Render/Backend/Common/BackendStatistics.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yq {
struct MemoryReport;
}

namespace yq::render {

// Recorded operation kinds counted per frame.
inline constexpr std::size_t kFrameOperationKindCount = 15;
// Draw labels run from 0 ("Unlabelled draw") to 23 ("God rays composite").
inline constexpr std::size_t kDrawLabelCount = 24;
// The timing arrays are published with one entry per label 0 to 21 (the render
// profile shows "drawTiming" by those 22 pass kinds); GPU times and runs have one
// further entry, 22, for resource work. The god-rays labels came after that layout
// and are timed as unlabelled work (entry 0) rather than widening it.
inline constexpr std::size_t kTimedLabelCount = 22;
inline constexpr std::size_t kResourceTimingSlot = kTimedLabelCount;
inline constexpr std::size_t kTimingSlotCount = kTimedLabelCount + 1;
// Passes kept in a frame's list; further passes are folded into the omitted sums.
inline constexpr std::size_t kMaxPassStats = 128;

enum RenderStatsFlags : std::uint8_t {
    StatsEnabled = 1,
    ResetPending = 2,
    StrictValidation = 4,
    ErrorChecksOff = 8,
    GpuFinishTiming = 16,
};

struct PassStats {
    std::string name;
    std::uint32_t label = 0;
    std::uint64_t target = 0;
    std::uint64_t packets = 0;
    std::uint64_t ranges = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ExplicitPassStats {
    std::uint32_t label = 0;
    std::uint64_t target = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t ordinal = 0;
    std::uint64_t draws = 0;
    std::uint32_t depth = 0;
    std::uint8_t complete = 0;
};

struct UploadStats {
    std::uint32_t writes = 0;
    std::uint64_t bytes = 0;
    std::uint32_t type = 0;
    double cpuMs = 0;
    double nativeCpuMs = 0;
    std::uint32_t orphans = 0;
};

struct RenderStats {
    std::array<std::uint64_t, kFrameOperationKindCount> operationCounts{};
    std::vector<PassStats> passes;
    std::uint64_t frame = 0;
    std::uint64_t replayAttempts = 0;
    std::uint64_t replayFailures = 0;
    std::uint64_t skippedDraws = 0;
    std::uint64_t skippedItems = 0;
    std::uint64_t skippedOperations = 0;
    std::uint64_t droppedFrames = 0;
    std::uint64_t operationsPlanned = 0;
    std::uint64_t operationsExecuted = 0;
    std::uint64_t drawTargetRuns = 0;
    std::uint64_t omittedPassPackets = 0;
    std::uint64_t omittedPassRanges = 0;
    std::uint64_t ownedReplayPayloadBytes = 0;
    std::uint64_t ownedReplayDrawPayloadBytes = 0;
    double replayMs = 0;
    double completionFenceSyncMs = 0;
    double completionFlushMs = 0;
    double completionClientWaitMs = 0;
    double completionDeleteSyncMs = 0;
    double completionRetirementMs = 0;
    double completionRecyclingMs = 0;
    std::uint64_t completionFenceInsertions = 0;
    std::uint64_t completionFlushCalls = 0;
    std::uint64_t completionNonblockingPolls = 0;
    std::uint64_t completionFenceDeletions = 0;
    std::uint64_t completionPendingPolls = 0;
    double ownerExecuteMs = 0;
    double replayReservationMs = 0;
    double publishValidationMs = 0;
    double replayLoopMs = 0;
    double drawBindingMs = 0;
    double drawBackendMs = 0;
    double backendVertexInputMs = 0;
    double backendNativeDrawMs = 0;
    std::array<double, kFrameOperationKindCount> operationMs{};
    std::array<double, kTimedLabelCount> drawTiming{};
    std::array<double, kTimingSlotCount> gpuTiming{};
    double gpuFrameTotalMs = 0;
    std::uint64_t gpuTimedFrame = 0;
    std::uint32_t gpuTimedFrames = 0;
    std::uint8_t gpuTimingAvailable = 0;
    std::uint8_t gpuTimingByFinish = 0;
    std::array<std::uint32_t, kTimingSlotCount> gpuTimingRuns{};
    std::uint64_t glDiagnosticCalls = 0;
    std::uint64_t glErrors = 0;
    std::uint64_t drawErrorChecksDeferred = 0;
    std::uint64_t glErrorChecksSkipped = 0;
    std::uint64_t nativeFramebufferChecks = 0;
    std::uint64_t framebufferValidationCacheHits = 0;
    std::uint64_t strictValidationAttempts = 0;
    double constantUploadMs = 0;
    double constantPackingMs = 0;
    std::uint64_t constantSnapshotBytes = 0;
    std::uint64_t constantAlignmentPadding = 0;
    std::uint64_t constantStagingGrowths = 0;
    std::vector<ExplicitPassStats> explicitPasses;
    std::uint32_t openPasses = 0;
    std::uint64_t explicitPassCount = 0;
    std::uint64_t unscopedDraws = 0;
    std::uint64_t passEventErrors = 0;
    std::uint32_t drawCalls = 0;
    std::uint64_t verticesSubmitted = 0;
    std::uint64_t instances = 0;
    std::uint32_t targetClears = 0;
    std::uint32_t targetBlits = 0;
    std::uint32_t pipelineSwitches = 0;
    std::uint32_t textureBindings = 0;
    std::uint32_t samplerBindings = 0;
    std::uint32_t uniformBufferBindings = 0;
    std::uint32_t bufferWrites = 0;
    std::uint64_t bufferUploadBytes = 0;
    std::array<UploadStats, 8> buffersByType{};
    std::map<std::string, UploadStats> buffers;
    std::uint32_t constantQueries = 0;
    std::uint64_t resolvedConstantQueries = 0;
    std::uint64_t namedConstantQueries = 0;
    std::uint64_t constantBindingPlans = 0;
    std::uint32_t textureWrites = 0;
    std::uint64_t textureUploadBytes = 0;
    std::map<std::string, UploadStats> textures;
    std::uint32_t stagedUploadFrames = 0;
    std::uint64_t stagedUploadBytes = 0;
    std::uint32_t stagedBufferCopies = 0;
    std::uint32_t stagedTextureWrites = 0;

    // Everything back to the default record.
    void Clear();
    // Counters to zero; buffers and textures that received uploads stay listed
    // with zero counters (buffers keep their type).
    void ClearCounters();
    // The timing slot of a draw label: labels without an entry of their own (the
    // god-rays labels and anything beyond) go to slot 0, unlabelled work.
    static std::size_t TimingSlot(std::uint32_t label) { return label < kTimedLabelCount ? label : 0; }
    // Adds a pass, folding it into the omitted sums once the list is full.
    void AddPass(PassStats pass);
};

// The clock of a snapshot's `time`: seconds since the statistics were first used.
double RenderStatsSeconds();

struct RenderStatsSnapshot {
    RenderStats stats;
    GpuResourceStats resources;
    GpuReadbackStats readback;
    std::uint64_t publication = 0;
    double time = 0;
    BackendType backend = BackendType::Unknown;
    std::uint8_t enabled = 0;
};

class RenderStatsHub {
public:
    RenderStatsHub();

    // Owner thread, before the replay: applies the flags to the sink and answers
    // the live record when statistics are on, else null.
    RenderStats* ApplyAtFrameBoundary(IBackendStatistics& sink);
    // Owner thread, after the replay: publishes this frame's snapshot.
    void Publish(IBackendStatistics& sink);
    void PublishSnapshot(RenderStatsSnapshot snapshot);
    void PublishGpuTextures(std::vector<GpuTextureInfo> list);
    void Reset();

    // Readers on any thread.
    std::shared_ptr<const RenderStatsSnapshot> GetSnapshot() const;
    // Asks for a fresh list at the next publication and answers the latest one.
    std::shared_ptr<const std::vector<GpuTextureInfo>> GetGpuTextures();
    // Adds the latest snapshot's GPU textures and buffers by type and the readback
    // figures to a memory report (GpuMemoryReport.cpp).
    void AddGpuMemoryUsage(MemoryReport& report) const;

    // Flag switches (any thread).
    void SetFlag(RenderStatsFlags flag, bool on);
    bool GetFlag(RenderStatsFlags flag) const;
    void SetRenderStatsEnabled(bool on) { SetFlag(StatsEnabled, on); }
    bool GetRenderStatsEnabled() const { return GetFlag(StatsEnabled); }
    void SetRenderErrorChecksEnabled(bool on) { SetFlag(ErrorChecksOff, !on); }
    bool GetRenderErrorChecksEnabled() const { return !GetFlag(ErrorChecksOff); }
    void SetStrictRenderValidation(bool on) { SetFlag(StrictValidation, on); }
    bool GetStrictRenderValidation() const { return GetFlag(StrictValidation); }
    void SetGpuFinishTiming(bool on) { SetFlag(GpuFinishTiming, on); }
    bool GetGpuFinishTiming() const { return GetFlag(GpuFinishTiming); }
    void RequestCounterReset() { SetFlag(ResetPending, true); }

    // The live record (owner thread only).
    RenderStats& Live() { return live_; }

private:
    RenderStats live_;
    std::atomic<std::uint8_t> flags_{ErrorChecksOff};
    std::uint8_t enabledLatched_ = 0;
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const RenderStatsSnapshot> snapshot_;
    std::uint64_t publicationCount_ = 0;
    std::atomic<std::uint8_t> textureListRequested_{0};
    mutable std::mutex textureListMutex_;
    std::shared_ptr<const std::vector<GpuTextureInfo>> textureList_;
};

} // namespace yq::render
