#pragma once
// The program's type registration for benchmarks: one call per process, whichever
// benchmark of a binary runs first. RegisterTypes throws on a second call ("YQType
// already registered: ..."), so a per-file once guard ends a whole-binary run at the
// second file that registers; every benchmark calls this instead.

#include "Studio/App/RegisterTypes.h"

namespace yq::bench {

inline void RegisterStudioTypesOnce() {
    // An inline function's local static is one object across the binary's units.
    static const bool registered = (yq::studio::RegisterTypes(), true);
    (void)registered;
}

} // namespace yq::bench
