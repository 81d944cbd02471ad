/*
 * Screens log lines for repeats, then passes them to the sinks behind, two of which are here: one
 * writes to standard error under a tracer, the other files lines in YQLog. The filter's state and
 * sink list share its recursive mutex.
 */
#include "Core/Thread/LogSinks.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/YQLog.h"

#include <spdlog/sinks/base_sink-inl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

// The compiled spdlog library instantiates its sink base only for the plain and
// the null mutex; the duplicate filter (and the crash-report sink) need the
// recursive one.
template class spdlog::sinks::base_sink<std::recursive_mutex>;

namespace yq {

void DuplicateFilterSink::sink_it_(const spdlog::details::log_msg& msg) {
    // Called with mutex_ held.
    const std::string_view text(msg.payload.data(), msg.payload.size());
    // The time compared is that of the last line passed on, which held-back repeats do not move.
    // With a 5 s window and one line repeated every second from 0, those at 1 to 5 are held; the
    // one at 6 passes, preceded by a notice of 5 skipped.
    if (havePassed_ && text == lastText_ && msg.time - lastTime_ <= maxSkip_) {
        ++skipped_;
        return;
    }
    if (skipped_ > 0) {
        const std::string notice = "Skipped " + std::to_string(skipped_) + " duplicate messages..";
        const spdlog::details::log_msg skippedMsg(msg.time, spdlog::source_loc{}, msg.logger_name,
                                                  spdlog::level::info, notice);
        // The base is named explicitly because a plain call would enter this override again.
        dist_sink<std::recursive_mutex>::sink_it_(skippedMsg);
    }
    dist_sink<std::recursive_mutex>::sink_it_(msg);
    lastTime_ = msg.time;
    lastText_.assign(text);
    havePassed_ = true;
    skipped_ = 0;
}

void DuplicateFilterSink::InsertBefore(spdlog::sink_ptr sink, const spdlog::sink_ptr& before) {
    std::lock_guard lock(mutex_);
    auto it = before ? std::find(sinks_.begin(), sinks_.end(), before) : sinks_.end();
    sinks_.insert(it, std::move(sink));
}

std::vector<spdlog::sink_ptr> DuplicateFilterSink::GetSinks() {
    std::lock_guard lock(mutex_);
    return sinks_;
}

void DuplicateFilterSink::WriteOutAndHold() {
    // Never unlocked: other threads block at their next line, while this one can still log because
    // the mutex is recursive.
    mutex_.lock();
    flush_();
}

DebugOutputSink::DebugOutputSink() = default;

bool DebugOutputSink::TracerAttached() {
    const std::int64_t now = SteadyNowNs();
    if (now < m_nextCheckNs)
        return m_attached;
    m_nextCheckNs = now + 1'000'000'000;
    // Stays false when the status file cannot be read or has no such line.
    m_attached = false;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            // The label is 10 characters long, and stol skips the tab after it; a pid of 0 means
            // no tracer.
            m_attached = std::stol(line.substr(10)) != 0;
            break;
        }
    }
    return m_attached;
}

void DebugOutputSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!TracerAttached())
        return;
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::fwrite(formatted.data(), 1, formatted.size(), stderr);
}

LogStatisticsSink::LogStatisticsSink(YQLog* target) : m_target(target ? target : &YQLog::Get()) {}

void LogStatisticsSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // The whole line, line end included, joins the log text scripts read.
    m_target->AppendLogText(std::string_view(formatted.data(), formatted.size()));
    std::string text(formatted.data(), formatted.size());
    // Strips repeatedly, so an ending of "\r\n" goes completely.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (msg.level == spdlog::level::err || msg.level == spdlog::level::critical)
        m_target->AddErrorEntry(std::move(text));
    else
        m_target->AddEntry(std::move(text));
}

} // namespace yq
