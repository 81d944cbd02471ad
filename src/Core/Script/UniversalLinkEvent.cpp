#include "Core/Script/UniversalLinkEvent.h"

#include "Core/System/SDLPlatform.h"

namespace yq {

std::uint32_t GetUniversalLinkEventType() {
    static const std::uint32_t type = sdl::RegisterEvents(1);
    return type;
}

bool PostUniversalLink(const char* link) {
    const std::uint32_t type = GetUniversalLinkEventType();
    if (type == 0 || link == nullptr)
        return false;
    sdl::Event e = sdl::MakeEvent(type);
    e.user.data1 = sdl::StrDup(link);
    if (e.user.data1 != nullptr && sdl::PushEvent(e))
        return true;
    sdl::Free(e.user.data1);
    return false;
}

} // namespace yq
