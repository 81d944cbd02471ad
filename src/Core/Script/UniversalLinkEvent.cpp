#include "Core/Script/UniversalLinkEvent.h"

#include "Core/System/SDLPlatform.h"

namespace yq {

std::uint32_t GetUniversalLinkEventType() {
    static const std::uint32_t type = sdl::RegisterEvents(1);
    return type;
}

} // namespace yq
