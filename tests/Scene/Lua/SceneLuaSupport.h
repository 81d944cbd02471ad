#pragma once
// Shared by the scene's Lua tests: the program's type registration runs once per
// process, whichever test comes first.

#include "Studio/App/RegisterTypes.h"

#include <mutex>

namespace scenetest {

inline void RegisterTypesOnce() {
    static std::once_flag once;
    std::call_once(once, [] { yq::studio::RegisterTypes(); });
}

} // namespace scenetest
