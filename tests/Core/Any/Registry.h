#pragma once
// Registers the core types once per test process.

#include "Core/CoreTypes.h"
#include "Core/YQType.h"

#include <mutex>

namespace yqtest {

inline void EnsureCoreTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        yq::YQTypeBuildNameMaps();
        yq::RegisterCoreTypes();
    });
}

} // namespace yqtest
