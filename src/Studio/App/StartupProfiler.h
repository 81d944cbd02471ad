#pragma once
// AppStartupProfiler: how long each step of start-up takes, from process start until
// the first client screen is presented (or, without a client, until the world scene
// exists). Steps record named marks; Finish logs one line per step with its own
// duration and the running total, flags the slowest step and logs the total; after
// that marks are ignored.
//
//   AppStartupProfiler::Mark("Logger initialized");
//   ...
//   AppStartupProfiler::Finish();
//
// One lock guards every operation: the UI-rendered notice can come from the update
// worker while the frame thread presents a frame and writes the report.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace yq {

// One steady-clock time point.
class Timer {
public:
    using Clock = std::function<std::int64_t()>; // nanoseconds

    explicit Timer(std::int64_t startNs, Clock clock = {});
    Timer(); // now
    // Seconds since the time point.
    double GetSeconds() const;
    // The same, then the time point becomes now.
    double Lap();

private:
    std::int64_t Now() const;

    std::int64_t startNs_ = 0;
    Clock clock_;
};

class AppStartupProfiler {
public:
    // Both timers start at `startNs` (the process start for the global instance).
    explicit AppStartupProfiler(std::int64_t startNs, Timer::Clock clock = {});

    // The process-wide instance, measured from process start.
    static AppStartupProfiler& Get();
    static void Mark(std::string name) { Get().AddMark(std::move(name)); }
    static void Finish() { Get().FinishReport(); }
    static void OnInitialClientUIRendered() { Get().InitialClientUIRendered(); }
    static void OnInitialClientScreenPresented() { Get().InitialClientScreenPresented(); }

    void AddMark(std::string name);
    void FinishReport();
    void InitialClientUIRendered();
    void InitialClientScreenPresented();


private:
    void AddMarkLocked(std::string name);
    std::vector<std::string> FormatLinesLocked() const;

    mutable std::recursive_mutex mutex_;
    std::vector<std::pair<std::string, double>> marks_{{"Start", 0.0}};
    Timer lastMarkTime_;
    Timer startTime_;
    double timeOffset_ = 0.0;
    bool initialUIRendered_ = false;
    bool finished_ = false;
};

} // namespace yq
