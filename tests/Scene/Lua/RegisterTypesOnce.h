#pragma once
// The program's type registration, once per test binary (a second registration
// refuses every type).

#include "Studio/App/RegisterTypes.h"

#include <mutex>

namespace yq::test {

inline void RegisterTypesOnce() {
    static std::once_flag once;
    std::call_once(once, [] { studio::RegisterTypes(); });
}

} // namespace yq::test
