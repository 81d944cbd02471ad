#pragma once
// Shared by the scene model's tests: a log capture reading back what reached YQLog, the
// registry's name maps, and a small scene fixture.

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQType.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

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

inline void EnsureNameMaps() {
    static std::once_flag once;
    std::call_once(once, [] { yq::YQTypeBuildNameMaps(); });
}

} // namespace scenetest
