#pragma once
// Test helper: captures what the process-wide logger writes while it lives, one
// "level|message" line per log call, so tests can check texts and levels.

#include "Core/Thread/Logging.h"

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace yq::test {

class LogCapture {
public:
    LogCapture() {
        if (!Logging::GetLogger())
            Logging::Init("test", 5, false, 1);
        Logging::SetLevel(5);
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        sink_->set_pattern("%l|%v");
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

    std::string Text() const { return out_.str(); }
    bool Contains(const std::string& s) const { return Text().find(s) != std::string::npos; }
    bool Empty() const { return Text().empty(); }
    void Clear() { out_.str({}); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

} // namespace yq::test
