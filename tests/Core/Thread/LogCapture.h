#pragma once
// Test helper: starts the logger for one test and reads back the lines that
// reached YQLog (through the statistics sink) since the helper was built.

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"

#include <string>
#include <vector>

namespace yqtest {

class LogCapture {
public:
    LogCapture() {
        yq::Logging::Init("test", 5, false, 1);
        m_since = yq::YQLog::Get().GetLastEntryId();
    }
    ~LogCapture() { yq::Logging::Shutdown(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (auto& e : yq::YQLog::Get().GetEntriesSince(m_since))
            out.push_back(e.text);
        return out;
    }
    // How many lines end with `text`.
    int Count(const std::string& text) const {
        int n = 0;
        for (auto& line : Lines())
            if (line.size() >= text.size() &&
                line.compare(line.size() - text.size(), text.size(), text) == 0)
                ++n;
        return n;
    }

private:
    std::uint64_t m_since = 0;
};

} // namespace yqtest
