#pragma once
// The shell's side of frame replay: the record a recorded frame hands to its
// execution, the dropped-frame counters with their report lines, the decision to
// defer a frame's replay behind the next update (overlap), and the overlap
// statistics. Frame thread only, except the update times the worker writes.

#include <atomic>
#include <cstdint>

namespace yq::studio {

// What recording hands to execution.
struct PreparedFrame {
    bool replayed = false; // published to the GL back end's frame replay
    std::int32_t viewCount = 0;
    std::uint64_t epoch = 0;
    bool noPicture = false;
};

// Frames that could not be replayed. The first drop of the run warns once; 300 in a
// row are an error (once per run of drops); a replay after that reports recovery.
struct FrameDropCounters {
    static constexpr std::uint64_t kReportedRun = 300;
    std::uint64_t total = 0;
    std::uint64_t consecutive = 0;

    void OnDropped();
    void OnReplayed();
};

// Whether a published frame waits for the next turn's replay instead of being
// replayed and presented now.
struct DeferInputs {
    bool published = false;
    bool noPicture = false;
    bool workerRunning = false;
    std::uint32_t workerMode = 0;
    bool client = false;
    bool clientVR = false;
    bool server = false;
    bool thumbnailRunning = false;
    bool clientCapturePending = false;
    bool pixelCheckRunning = false;
};
bool ShouldDeferFrame(const DeferInputs& in);

// The deferred frame and the overlap figures.
struct OverlapState {
    static constexpr std::uint64_t kReportAt = 120;
    bool pending = false;            // an overlapped frame waits
    bool presentedByDelayedPresent = false;
    std::uint64_t deferredEpoch = 0;
    std::uint64_t deferredGeneration = 0;
    double deferralTime = 0;
    std::uint64_t replayedOverlapped = 0;
    std::uint64_t overlapped = 0;
    // Written by the update worker at the start and end of each update.
    std::atomic<double> updateStart{0.0};
    std::atomic<double> updateEnd{0.0};
};

// The replay [t0, now] overlapped an update: one was in flight (started after the
// last one ended) or one ended after the replay began.
bool ReplayOverlappedUpdate(double now, double t0, double updateStart, double updateEnd);

// Counts one replayed overlapped frame; at the 120th, with `report`, logs the
// PASSED (some replay overlapped an update) or FAILED line.
void CountOverlappedReplay(OverlapState& state, bool overlapped, bool report);

} // namespace yq::studio
