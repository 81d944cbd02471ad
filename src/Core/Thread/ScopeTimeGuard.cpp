#include "Core/Thread/ScopeTimeGuard.h"

#include "Core/Thread/AppTime.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace yq {
namespace {

void WriteToStderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

std::atomic<ScopeTimeGuard::ReportWriter> g_writer{&WriteToStderr};
// Rate-limit records of sites that run on several threads are updated as one
// step; only anomalies (the slow path) take it.
std::mutex g_rateMutex;

const char* OrNull(const char* s) { return s ? s : "(null)"; }

} // namespace

ScopeTimeGuard::ScopeTimeGuard(double maxTime, const char* info, bool report,
                               double initialInterval, std::int64_t frame,
                               double intervalFactor)
    : ScopeTimeGuard(StartedAt{GetAppTime()}, maxTime, info, report, initialInterval, frame,
                     intervalFactor) {}

ScopeTimeGuard::ScopeTimeGuard(StartedAt start, double maxTime, const char* info, bool report,
                               double initialInterval, std::int64_t frame, double intervalFactor)
    : m_start(start.time),
      m_maxTime(maxTime),
      m_initialInterval(initialInterval),
      m_intervalFactor(intervalFactor),
      m_info(info),
      m_report(report),
      m_frame(frame) {}

ScopeTimeGuard::~ScopeTimeGuard() {
    if (m_ended) return;
    try {
        CheckAt(GetAppTime());
    } catch (...) {
        // Formatting or writing a report never escapes a destructor.
    }
}

bool ScopeTimeGuard::CheckAt(double now) {
    const double elapsed = now - m_start;
    bool passed = false;
    if (elapsed > m_maxTime) {
        passed = true;
        if (m_rateLimit) {
            std::lock_guard lock(g_rateMutex);
            if (m_rateLimit->interval < 0.0)
                m_rateLimit->interval = m_initialInterval;
            if (now - m_rateLimit->lastReport <= m_rateLimit->interval) {
                passed = false;
            } else {
                m_rateLimit->lastReport = now;
                m_rateLimit->interval *= m_intervalFactor;
            }
        }
    }
    if (passed && m_report) {
        const bool hasInfo = m_info != nullptr || !m_detail.empty();
        const std::string text = fmt::format(
            "Execution time anomaly{}{} of scope starting on line {} in func `{}`: "
            "time={:.{}f}s > maxTime={:.{}f}s {}{}{} file:'{}' ",
            m_frame != -1 ? " in frame " : "", m_frame != -1 ? std::to_string(m_frame) : "",
            m_line, OrNull(m_function), elapsed, 5, m_maxTime, 5, hasInfo ? "info: " : "",
            m_info ? m_info : "", m_detail, OrNull(m_file));
        g_writer.load()(text);
    }
    m_detail.clear();
    m_detail.shrink_to_fit();
    return passed;
}

void ScopeTimeGuard::SetReportWriter(ReportWriter writer) {
    g_writer.store(writer ? writer : &WriteToStderr);
}


} // namespace yq
