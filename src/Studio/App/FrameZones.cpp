/*
 * Opens a named profiling timer when a zone is built and closes it when the zone is destroyed,
 * through the timer's slot when it was built from one and by name otherwise.
 */
#include "Studio/App/FrameZones.h"

#include "Core/Thread/YQLog.h"

namespace yq::studio {

FrameZone::FrameZone(const char* name, Kind kind) : name_(name), kind_(kind) { YQLog::Get().StartTimer(name_); }

FrameZone::FrameZone(const FrameZoneSlot& slot, Kind kind) : name_(slot.name), slot_(slot.timer), kind_(kind) {
    YQLog::Get().StartTimerSlot(slot_, name_);
}

FrameZone::~FrameZone() {
    if (slot_) {
        if (kind_ == kAccumulate)
            YQLog::Get().StopTimerSlotAccumulate(slot_);
        else
            YQLog::Get().StopTimerSlot(slot_, name_);
    } else if (kind_ == kAccumulate)
        YQLog::Get().StopTimerAccumulate(name_);
    else
        YQLog::Get().StopTimer(name_);
}

} // namespace yq::studio
