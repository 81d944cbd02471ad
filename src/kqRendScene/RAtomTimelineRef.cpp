/*
 * Binds a stream index to its coder on construction and later turns positions into timeline
 * indices through that coder. The constructor cuts the timestamp to 32 bits and warns at a limited
 * rate through one process-wide countdown; without a coder, GetTimeline answers -1.
 */
#include "kqRendScene/RAtomTimelineRef.h"

#include "kqRendScene/VolumeVideoStreams.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <atomic>

namespace {
// Counts oversized timestamps down to the next warning (0 at start: the first warns).
std::atomic<std::int32_t> gTimestampWarnCountdown{0};
} // namespace

RAtomTimelineRef::RAtomTimelineRef(std::int32_t streamIndex, const void* d, std::int64_t t)
    : manager(CoderMan::Get().GetCoder(streamIndex)), data(d), timestamp(std::int32_t(std::uint32_t(t))) {
    // A timestamp of 2^32 + 5 is kept as 5, which differs from the input, so it goes on to the
    // limiter.
    if (std::int64_t(timestamp) == t) return;
    if (gTimestampWarnCountdown.fetch_sub(1, std::memory_order_relaxed) - 1 > 0) return;
    // The next 99 oversized timestamps count down from 99 to 1 in silence; the 100th reaches 0 and
    // warns.
    gTimestampWarnCountdown.store(100, std::memory_order_relaxed);
    auto line = LegacyLog().LockLine();
    LegacyLog()
        .PutColor(TLogColor::LightYellow)
        .PutText("Warning: Timestamp seems to be too large to be used with current YQVV stream version (")
        .PutText(TFmt::Int64(t, 0, '0', ','))
        .PutText(" converts to ")
        .PutText(TFmt::Int64(timestamp, 0, '0', ','))
        .PutText(").\n")
        .PutColor(TLogColor::Grey);
}

std::int32_t RAtomTimelineRef::GetTimeline(const std::int32_t pos[3], std::uint32_t level, bool create) const {
    if (!manager) return -1;
    const _PrecompiledRAtomManag::_RAtomPos p(pos[0], pos[1], pos[2], int(level));
    if (create) return manager->timelineMan.GetOrAlloc(p, int(level), 1);
    return manager->FindTimeline(p);
}

void RAtomTimelineRef::ResetWarningLimiter() { gTimestampWarnCountdown.store(0, std::memory_order_relaxed); }
