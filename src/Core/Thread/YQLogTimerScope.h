#pragma once
// A named timer of the process-wide value store around one scope.

#include "Core/Thread/YQLog.h"

namespace yq {

// Started here; at the scope's end stopped, or accumulated (its time added to the
// stored total).
class YQLogTimerScope {
public:
    explicit YQLogTimerScope(const char* name, bool accumulate = false) : name_(name), accumulate_(accumulate) {
        YQLog::Get().StartTimer(name_);
    }
    ~YQLogTimerScope() {
        if (accumulate_)
            YQLog::Get().StopTimerAccumulate(name_);
        else
            YQLog::Get().StopTimer(name_);
    }
    YQLogTimerScope(const YQLogTimerScope&) = delete;
    YQLogTimerScope& operator=(const YQLogTimerScope&) = delete;

private:
    const char* name_;
    bool accumulate_;
};

} // namespace yq
