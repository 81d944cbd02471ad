#pragma once
// The logger's own sinks: the duplicate filter that stands in front of all the
// others, the debugger-output sink and the sink that files lines in YQLog.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace yq {

class YQLog;

// The filter in front of every other sink: a message whose text equals the last one
// passed on, within `maxSkip` of it, is held back and counted; the next one passed on
// is preceded by the notice "Skipped N duplicate messages.." at info level with no
// source location. A recursive mutex lets a line logged on the same thread while the
// filter is dispatching pass without deadlock. Sinks may join later at a given place.
class DuplicateFilterSink : public spdlog::sinks::dist_sink<std::recursive_mutex> {
public:
    explicit DuplicateFilterSink(std::chrono::milliseconds maxSkip) : maxSkip_(maxSkip) {}

    // Inserts `sink` just before `before`, or at the end when `before` is null or
    // not in the list.
    void InsertBefore(spdlog::sink_ptr sink, const spdlog::sink_ptr& before);
    std::vector<spdlog::sink_ptr> GetSinks();
    // Takes the lock every line is written under, for good, and flushes every sink.
    void WriteOutAndHold();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;

private:
    const std::chrono::milliseconds maxSkip_;
    spdlog::log_clock::time_point lastTime_{};
    std::string lastText_;
    bool havePassed_ = false;
    std::uint64_t skipped_ = 0;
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
