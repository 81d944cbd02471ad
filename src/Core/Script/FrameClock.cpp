#include "Core/Script/FrameClock.h"

namespace yq {

FrameClock& GetFrameClock() {
    static FrameClock clock;
    return clock;
}

} // namespace yq
