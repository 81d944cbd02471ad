#pragma once
// Test helper: captures what the process-wide logger writes while it lives, one
// "level|message" line per log call (or another pattern), so tests can check texts and levels.
//
// Other threads (a worker, the render thread) may log while a test reads: the text
// is only touched under the sink's own lock, the one every write already takes, so a
// read sees whole lines and never a string being appended to.

#include "Core/Thread/Logging.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace yq::test {
// The shell's test support has a LogCapture of its own (reading a log file) in this
// namespace, and some test binaries link both: the inline namespace gives this one's
// members their own symbols, so the linker cannot hand one class the other's
// constructor. No source includes both headers, so the short name stays unambiguous.
inline namespace sink_capture {

class LogCaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // A copy taken under the lock.
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
    }

protected:
    // Called by base_sink with mutex_ held.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        text_.append(formatted.data(), formatted.size());
    }
    void flush_() override {}

private:
    std::string text_;
};

class LogCapture {
public:
    // `pattern` is the library's line pattern; "%l|%!|%v" adds the function the
    // record names as its origin.
    explicit LogCapture(const char* pattern = "%l|%v") {
        if (!Logging::GetLogger())
            Logging::Init("test", 5, false, 1);
        Logging::SetLevel(5);
        sink_ = std::make_shared<LogCaptureSink>();
        sink_->set_pattern(pattern);
        Logging::GetLogger()->sinks().push_back(sink_);
    }
    ~LogCapture() {
        if (auto* l = Logging::GetLogger()) {
            auto& s = l->sinks();
            s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return sink_->Text(); }
    bool Contains(const std::string& s) const { return Text().find(s) != std::string::npos; }
    bool Empty() const { return Text().empty(); }
    // Whether a line of that level ("error", "warning", ...) was written: each line
    // starts with its level and "|".
    bool HasLevel(const std::string& level) const {
        const std::string text = Text();
        const std::string head = level + "|";
        for (std::size_t start = 0; start < text.size();) {
            if (text.compare(start, head.size(), head) == 0)
                return true;
            const std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return false;
    }
    void Clear() { sink_->Clear(); }

private:
    std::shared_ptr<LogCaptureSink> sink_;
};

} // namespace sink_capture
} // namespace yq::test
