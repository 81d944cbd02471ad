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

// Accumulating timers of the process-wide store run one after another: each step stops
// the last one and starts the next at one reading of the clock, the scope's end stops
// the last. Slots come from YQLog::GetTimerSlot of the process-wide store.
class YQLogTimerChain {
public:
    YQLogTimerChain(YQLog::Timer* first, std::string_view name) : current_(first) {
        YQLog::Get().StartTimerSlot(current_, name);
    }
    ~YQLogTimerChain() { YQLog::Get().StopTimerSlotAccumulate(current_); }
    void Next(YQLog::Timer* next, std::string_view name) {
        YQLog::Get().SwitchTimerSlots(current_, next, name);
        current_ = next;
    }
    YQLogTimerChain(const YQLogTimerChain&) = delete;
    YQLogTimerChain& operator=(const YQLogTimerChain&) = delete;

private:
    YQLog::Timer* current_;
};

} // namespace yq
