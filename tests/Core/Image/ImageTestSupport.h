/*
 * Lets the image tests read what the code under test logs and build binary headers field by field.
 * LogLines attaches a ring buffer to the shared logger when made and detaches it when destroyed,
 * so it must exist before the call whose messages are checked. Tag and Put32 both work low byte
 * first, so a tag written with them appears in the buffer in reading order.
 */
#pragma once
// Shared helpers of the image tests: log capture and small generated files.

#include "Core/Thread/Logging.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::imagetest {

// Collects the payloads of log lines written while it lives.
class LogLines {
public:
    LogLines() {
        if (Logging::GetLogger() == nullptr)
            Logging::Init("test", 5, false, 1);
        Logging::SetLevel(5);
        // Keeps the last 256 lines; older ones are overwritten and no longer found.
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        Logging::GetLogger()->sinks().push_back(sink_);
    }
    ~LogLines() {
        auto& s = Logging::GetLogger()->sinks();
        s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    bool Has(const std::string& text) const {
        for (const auto& m : sink_->last_raw())
            if (std::string(m.payload.data(), m.payload.size()) == text)
                return true;
        return false;
    }
    bool Contains(const std::string& part) const {
        for (const auto& m : sink_->last_raw())
            if (std::string(m.payload.data(), m.payload.size()).find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Writing past the end grows the buffer, and any gap is filled with zeros.
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

inline uint32_t Tag(const char* s) {
    uint32_t v = 0;
    // Stops at the terminator, so a shorter text leaves the upper bytes 0 and an empty one gives
    // 0.
    for (int i = 0; i < 4 && s[i]; ++i)
        v |= uint32_t(uint8_t(s[i])) << (8 * i);
    return v;
}

} // namespace yq::imagetest
