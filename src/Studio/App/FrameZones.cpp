#include "Studio/App/FrameZones.h"

#include "Core/Thread/YQLog.h"

namespace yq::studio {

FrameZone::FrameZone(const char* name, Kind kind) : name_(name), kind_(kind) { YQLog::Get().StartTimer(name_); }

FrameZone::~FrameZone() {
    if (kind_ == kAccumulate)
        YQLog::Get().StopTimerAccumulate(name_);
    else
        YQLog::Get().StopTimer(name_);
}

} // namespace yq::studio
