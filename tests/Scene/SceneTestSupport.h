#pragma once
// Shared by the scene model's tests: a log capture reading back what reached YQLog, the
// registry's name maps, and a small scene fixture.

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQType.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scenetest {

class LogCapture {
public:
    LogCapture() {
        yq::Logging::Init("test", 5, false, 1);
        since_ = yq::YQLog::Get().GetLastEntryId();
    }
    ~LogCapture() { yq::Logging::Shutdown(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (auto& e : yq::YQLog::Get().GetEntriesSince(since_))
            out.push_back(e.text);
        return out;
    }
    // Lines that end with `text`.
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& line : Lines())
            n += line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
        return n;
    }
    std::size_t Size() const { return Lines().size(); }

private:
    std::uint64_t since_ = 0;
};

// The function name a logger line carries, found by the line's start (the last such line
// written while the capture lives).
class PlacedLines {
public:
    PlacedLines() {
        if (yq::Logging::GetLogger() == nullptr)
            yq::Logging::Init("test", 5, false, 1);
        yq::Logging::SetLevel(5);
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        yq::Logging::GetLogger()->sinks().push_back(sink_);
    }
    ~PlacedLines() {
        auto& s = yq::Logging::GetLogger()->sinks();
        s.erase(std::remove(s.begin(), s.end(), sink_), s.end());
    }
    PlacedLines(const PlacedLines&) = delete;
    PlacedLines& operator=(const PlacedLines&) = delete;
    std::string FunctionOf(const std::string& start) const {
        std::string found = "<no such line>";
        for (const auto& m : sink_->last_raw()) {
            const std::string text(m.payload.data(), m.payload.size());
            if (text.rfind(start, 0) == 0)
                found = m.source.funcname != nullptr ? m.source.funcname : "";
        }
        return found;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

inline void EnsureNameMaps() {
    static std::once_flag once;
    std::call_once(once, [] { yq::YQTypeBuildNameMaps(); });
}

} // namespace scenetest
