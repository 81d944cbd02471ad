#pragma once
// The logger's own sinks: the duplicate filter that stands in front of all the
// others, the debugger-output sink and the sink that files lines in YQLog.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dup_filter_sink.h>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace yq {

class YQLog;

// spdlog's duplicate filter with a recursive mutex (a line logged while the
// filter is dispatching on the same thread passes without deadlock) and an
// insertion point for sinks that join later.
class DuplicateFilterSink : public spdlog::sinks::dup_filter_sink<std::recursive_mutex> {
public:
    explicit DuplicateFilterSink(std::chrono::milliseconds maxSkip)
        : spdlog::sinks::dup_filter_sink<std::recursive_mutex>(maxSkip) {}

    // Inserts `sink` just before `before`, or at the end when `before` is null or
    // not in the list.
    void InsertBefore(spdlog::sink_ptr sink, const spdlog::sink_ptr& before);
    std::vector<spdlog::sink_ptr> GetSinks();
    // Takes the lock every line is written under, for good, and flushes every sink.
    void WriteOutAndHold();
};

// Writes each formatted line where a debugger reads it. Linux has no debugger
// output channel: while a tracer is attached to the process (TracerPid in
// /proc/self/status), lines go to standard error; otherwise nothing is written.
// The tracer check is cached for a second.
class DebugOutputSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    DebugOutputSink();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    bool TracerAttached();

    std::int64_t m_nextCheckNs = 0;
    bool m_attached = false;
};

// Appends each formatted line, line end included, to YQLog's log text, then files
// it, trailing CR/LF removed, in YQLog: error and critical lines as error entries,
// all others as entries.
class LogStatisticsSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The process-wide YQLog unless another store is given (tests).
    explicit LogStatisticsSink(YQLog* target = nullptr);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    YQLog* m_target;
};

// The name under which other parts of the program know the statistics sink.
using YQLogSink = LogStatisticsSink;

} // namespace yq
