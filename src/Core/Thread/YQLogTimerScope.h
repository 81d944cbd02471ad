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

// Timers of the process-wide store run one after another: each step stops the last one
// and starts the next at one reading of the clock, the scope's end stops the last. Each
// link stops as its kind says (YQLog::TimerLink); the two-argument forms are
// accumulating links. A chain may run inside an enclosing timer, which then starts with
// the first link and stops with the last, at their readings: the enclosing timer's
// figures are those of a zone opened right before the chain and closed right after it.
// Slots come from YQLog::GetTimerSlot of the process-wide store.
class YQLogTimerChain {
public:
    YQLogTimerChain(YQLog::Timer* first, std::string_view name)
        : YQLogTimerChain(YQLog::TimerLink{first, name, true}) {}
    explicit YQLogTimerChain(const YQLog::TimerLink& first) : current_(first) {
        reading_ = YQLog::Get().StepTimerSlots({}, {&current_, 1});
    }
    YQLogTimerChain(const YQLog::TimerLink& enclosing, const YQLog::TimerLink& first)
        : current_(first), enclosing_(enclosing) {
        const YQLog::TimerLink starts[] = {enclosing_, current_};
        reading_ = YQLog::Get().StepTimerSlots({}, starts);
    }
    ~YQLogTimerChain() {
        const YQLog::TimerLink stops[] = {current_, enclosing_};
        YQLog::Get().StepTimerSlots({stops, enclosing_.timer ? 2u : 1u}, {});
    }
    void Next(YQLog::Timer* next, std::string_view name) { Next(YQLog::TimerLink{next, name, true}); }
    void Next(const YQLog::TimerLink& next) {
        reading_ = YQLog::Get().StepTimerSlots({&current_, 1}, {&next, 1});
        current_ = next;
    }
    // The clock reading (application time) of the chain's start or of its last step.
    double Reading() const { return reading_; }
    YQLogTimerChain(const YQLogTimerChain&) = delete;
    YQLogTimerChain& operator=(const YQLogTimerChain&) = delete;

private:
    YQLog::TimerLink current_;
    YQLog::TimerLink enclosing_; // no timer: none
    double reading_ = 0.0;
};

} // namespace yq
