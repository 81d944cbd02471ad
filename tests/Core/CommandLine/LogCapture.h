#pragma once
// Collects the lines the process logger writes while a test runs.

#include "Core/Thread/Logging.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace yqtest {

class LogCapture {
public:
    // `pattern` is the library's line pattern; "%!|%v" puts the function each record
    // names as its origin before the message.
    explicit LogCapture(const char* pattern = "%l|%v") {
        if (!yq::Logging::GetLogger()) yq::Logging::Init("test", 5, false, 1);
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024);
        sink_->set_pattern(pattern);
        sink_->set_level(spdlog::level::trace);
        yq::Logging::GetLogger()->sinks().push_back(sink_);
    }
    ~LogCapture() {
        if (auto* logger = yq::Logging::GetLogger()) {
            auto& sinks = logger->sinks();
            sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        }
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines in the pattern (by default "level|message"), oldest first, without line ends.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (std::string s : sink_->last_formatted()) {
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            out.push_back(std::move(s));
        }
        return out;
    }
    // True when some line holds the text.
    bool Contains(const std::string& part) const {
        const auto lines = Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // All lines, one a line, for failure messages.
    std::string Text() const {
        std::string out;
        for (const std::string& l : Lines()) out += l + "\n";
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

} // namespace yqtest
