/*
 * Times start-up as a chain of laps: a mark stores the seconds since the mark before it, so the
 * durations add up to the running total. One timer restarts at each mark, a second keeps the
 * starting point for the final total. The client's rendered and presented notices, in that order,
 * lead to the report, which closes the profiler.
 */
#include "Studio/App/StartupProfiler.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"

#include <fmt/format.h>

namespace yq {

Timer::Timer(std::int64_t startNs, Clock clock) : startNs_(startNs), clock_(std::move(clock)) {}

Timer::Timer() : startNs_(SteadyNowNs()) {}

std::int64_t Timer::Now() const { return clock_ ? clock_() : SteadyNowNs(); }

double Timer::GetSeconds() const { return double(Now() - startNs_) * 1e-9; }

// The clock is read once, so one lap ends exactly where the next begins.
double Timer::Lap() {
    const std::int64_t now = Now();
    const double seconds = double(now - startNs_) * 1e-9;
    startNs_ = now;
    return seconds;
}

// lastMarkTime_ is declared first and so built first: it copies the clock before startTime_ moves
// it away.
AppStartupProfiler::AppStartupProfiler(std::int64_t startNs, Timer::Clock clock)
    : lastMarkTime_(startNs, clock), startTime_(startNs, std::move(clock)) {}

AppStartupProfiler& AppStartupProfiler::Get() {
    static AppStartupProfiler profiler(ProcessStartTime());
    return profiler;
}

void AppStartupProfiler::AddMark(std::string name) {
    std::lock_guard lock(mutex_);
    AddMarkLocked(std::move(name));
}

void AppStartupProfiler::AddMarkLocked(std::string name) {
    if (finished_)
        return;
    marks_.emplace_back(std::move(name), lastMarkTime_.Lap());
}

void AppStartupProfiler::InitialClientUIRendered() {
    std::lock_guard lock(mutex_);
    if (finished_ || initialUIRendered_)
        return;
    initialUIRendered_ = true;
    AddMarkLocked("Initial client UI rendered");
}

// Ignored until the UI-rendered notice has come. FinishReport locks mutex_ again on this thread,
// which works because it is recursive.
void AppStartupProfiler::InitialClientScreenPresented() {
    std::lock_guard lock(mutex_);
    if (finished_ || !initialUIRendered_)
        return;
    AddMarkLocked("Initial client screen presented");
    FinishReport();
}

std::vector<std::string> AppStartupProfiler::FormatLinesLocked() const {
    std::vector<std::string> lines;
    std::size_t slowest = 0;
    // Entry 0 is Start, not a step, so slowest == 0 means none chosen yet. Of steps 0.2, 0.5 and
    // 0.5 s, the second is flagged.
    for (std::size_t i = 1; i < marks_.size(); ++i)
        if (slowest == 0 || marks_[i].second > marks_[slowest].second)
            slowest = i; // strictly larger: the earliest of equal steps wins
    double t = timeOffset_;
    for (std::size_t i = 1; i < marks_.size(); ++i) {
        t += marks_[i].second;
        lines.push_back(fmt::format("AppStartupProfiler: {:8.3f}s  t={:8.3f}s  {} -> {}{}", marks_[i].second, t,
                                    marks_[i - 1].first, marks_[i].first,
                                    i == slowest ? "   <== slowest" : ""));
    }
    return lines;
}

void AppStartupProfiler::FinishReport() {
    std::lock_guard lock(mutex_);
    if (finished_)
        return;
    AddMarkLocked("Finish");
    for (const std::string& line : FormatLinesLocked())
        YQ_LOG_INFO("{}", line);
    YQ_LOG_INFO("AppStartupProfiler total: {}s", startTime_.GetSeconds());
    // Set last, since AddMarkLocked would drop the Finish mark once this is true.
    finished_ = true;
}

} // namespace yq
