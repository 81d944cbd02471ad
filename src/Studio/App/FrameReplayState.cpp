/*
 * Keeps the figures and decisions around replaying recorded frames. Drops and replays feed one
 * pair of counters, while overlap results gather in OverlapState until a single report.
 */
#include "Studio/App/FrameReplayState.h"

#include "Core/Thread/Logging.h"

namespace yq::studio {

void FrameDropCounters::OnDropped() {
    ++consecutive;
    ++total;
    if (total == 1)
        YQ_LOG_WARN("RenderWholeFrame: frame dropped; rendering continues with the next frame (the renderer warning "
                    "above names the cause)");
    // Equality, not a threshold, limits this to one line per run of drops; OnReplayed ends the run
    // by zeroing consecutive.
    if (consecutive == kReportedRun)
        YQ_LOG_ERROR("RenderWholeFrame: {} consecutive frames dropped; rendering keeps retrying", consecutive);
}

void FrameDropCounters::OnReplayed() {
    if (consecutive >= kReportedRun)
        YQ_LOG_INFO("RenderWholeFrame: rendering recovered after {} dropped frames", consecutive);
    consecutive = 0;
}

bool ShouldDeferFrame(const DeferInputs& in) {
    return in.published && !in.noPicture && in.workerRunning && in.workerMode == 2 && in.client && !in.clientVR &&
           !in.server && !in.thumbnailRunning && !in.clientCapturePending && !in.pixelCheckRunning;
}

// For a replay from 10.0 to 10.5, start 10.2 with end 9.9 is an update still in flight, and start
// 9.8 with end 10.1 ended during the replay; both count. Start 9.7 with end 9.9 does not.
bool ReplayOverlappedUpdate(double now, double t0, double updateStart, double updateEnd) {
    return now > updateStart && (updateStart > updateEnd || updateEnd > t0);
}

void CountOverlappedReplay(OverlapState& state, bool overlapped, bool report) {
    ++state.replayedOverlapped;
    if (overlapped)
        ++state.overlapped;
    // Only the 120th call can log, so passing report as false on that call loses the line for
    // good.
    if (state.replayedOverlapped != OverlapState::kReportAt || !report)
        return;
    if (state.overlapped > 0)
        YQ_LOG_INFO("{}: PASSED (120 retained frames, bounded single pending frame, {} replay/present intervals "
                    "overlapped update)",
                    "RenderNativeOverlapFrames", state.overlapped);
    else
        YQ_LOG_ERROR("{}: FAILED (no update in flight during replay)", "RenderNativeOverlapFrames");
}

} // namespace yq::studio
