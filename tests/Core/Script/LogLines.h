#pragma once
// Test helper: collects the level and payload of every log line the process logger
// writes while it lives (the newest `capacity` lines).

#include "Core/Thread/Logging.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

namespace scripttest {

class LogLines {
public:
    explicit LogLines(std::size_t capacity = 256) {
        if (yq::Logging::GetLogger() == nullptr)
            yq::Logging::Init("test", 5, false, 1);
        yq::Logging::SetLevel(5);
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity);
        yq::Logging::GetLogger()->sinks().push_back(sink_);
    }
    ~LogLines() {
        auto& s = yq::Logging::GetLogger()->sinks();
        s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // True when a line of that level carries exactly this text.
    bool Has(spdlog::level::level_enum lvl, const std::string& text) const {
        for (const auto& m : sink_->last_raw())
            if (m.level == lvl && std::string(m.payload.data(), m.payload.size()) == text)
                return true;
        return false;
    }
    // How many lines carry exactly this text.
    int Count(const std::string& text) const {
        int n = 0;
        for (const auto& m : sink_->last_raw())
            n += std::string(m.payload.data(), m.payload.size()) == text;
        return n;
    }
    // How many lines hold `part`.
    int CountContaining(const std::string& part) const {
        int n = 0;
        for (const auto& m : sink_->last_raw())
            n += std::string(m.payload.data(), m.payload.size()).find(part) != std::string::npos;
        return n;
    }
    // True when some line's text holds `part`.
    bool Contains(const std::string& part) const {
        for (const auto& m : sink_->last_raw())
            if (std::string(m.payload.data(), m.payload.size()).find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

} // namespace scripttest
