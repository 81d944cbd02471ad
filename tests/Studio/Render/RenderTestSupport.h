#pragma once
// The program's type registration, once per process whichever test comes first.

#include "Studio/App/RegisterTypes.h"

#include <mutex>

namespace rendertest {

inline void RegisterTypesOnce() {
    static std::once_flag once;
    std::call_once(once, [] { yq::studio::RegisterTypes(); });
}

} // namespace rendertest
