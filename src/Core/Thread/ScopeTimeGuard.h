#pragma once
// ScopeTimeGuard: measures how long a scope ran and reports an execution-time
// anomaly when it took longer than its maximum time.
//
//   void Studio::ThrottleFps() {
//       YQ_SCOPE_TIME_GUARD(guard, 0.1, nullptr, 5.0, frameNumber);
//       ...
//   }
//
// A call site may share one rate-limit record between all its guards (the
// macro makes it a static of the site): the first anomaly of a site is always
// reported, later ones at most once per interval, the interval multiplied by
// the growth factor after every report. The fast path (scope in time) is one
// clock read and one comparison.

#include "Core/Thread/Logging.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace yq {

// Shared by all runs of one call site; lives for the whole process.
struct ScopeTimeGuardRateLimit {
    double lastReport = -1000000.0; // application time of the last report
    double interval = -1.0;         // negative until the first anomaly
};

class ScopeTimeGuard {
public:
    // Receives each anomaly report (one line, without line end).
    using ReportWriter = void (*)(std::string_view text);

    ScopeTimeGuard(double maxTime, const char* info = nullptr, bool report = true,
                   double initialInterval = 5.0, std::int64_t frame = -1,
                   double intervalFactor = 1.0);
    ~ScopeTimeGuard();
    // A guard started at a reading the caller already took (`start`, application
    // time): a walk that guards each of its steps reads the clock once a step, each
    // step's end reading being the next one's start (see EndAt).
    struct StartedAt {
        double time;
    };
    ScopeTimeGuard(StartedAt start, double maxTime, const char* info = nullptr, bool report = true,
                   double initialInterval = 5.0, std::int64_t frame = -1, double intervalFactor = 1.0);
    ScopeTimeGuard(const ScopeTimeGuard&) = delete;
    ScopeTimeGuard& operator=(const ScopeTimeGuard&) = delete;

    void SetSource(const char* file, std::int32_t line, const char* function) {
        m_file = file;
        m_line = line;
        m_function = function;
    }
    void SetRateLimit(ScopeTimeGuardRateLimit* rateLimit) { m_rateLimit = rateLimit; }
    void SetDetail(std::string detail) { m_detail = std::move(detail); }
    double GetStart() const { return m_start; }

    // The end check at application time `now`: returns whether an anomaly
    // passed the rate limit (it is written only when the report flag is set).
    // The detail text is emptied in every case. The destructor runs it with the
    // current time.
    bool CheckAt(double now);
    // The end check at `now`, a reading the caller took; the destructor then reads no
    // clock and checks nothing more.
    bool EndAt(double now) {
        m_ended = true;
        return CheckAt(now);
    }

    // Where reports go; by default to standard error. The application routes
    // them to the legacy log stream (highlight colour, then back).
    static void SetReportWriter(ReportWriter writer);

private:
    double m_start;
    double m_maxTime;
    double m_initialInterval;
    double m_intervalFactor;
    ScopeTimeGuardRateLimit* m_rateLimit = nullptr;
    const char* m_info;
    std::string m_detail;
    bool m_report;
    bool m_ended = false;
    std::int64_t m_frame;
    std::int32_t m_line = -1;
    const char* m_file = nullptr;
    const char* m_function = nullptr;
};

} // namespace yq

// A reporting guard named `var` with a rate limit shared by the call site.
#define YQ_SCOPE_TIME_GUARD(var, maxTime, info, intervalSeconds, frame)                      \
    static ::yq::ScopeTimeGuardRateLimit var##_rateLimit_;                                   \
    ::yq::ScopeTimeGuard var((maxTime), (info), true, (intervalSeconds), (frame), 1.0);      \
    static constexpr ::yq::Logging::detail::FunctionName<sizeof(__PRETTY_FUNCTION__)>        \
        var##_function_{__PRETTY_FUNCTION__};                                                \
    var.SetSource(__FILE__, __LINE__, var##_function_.text);                                 \
    var.SetRateLimit(&var##_rateLimit_)
