#pragma once
// Type registration for benchmarks: once per process, whichever benchmark of a binary
// runs first. The registry throws on a second registration of a type ("YQType already
// registered: ..."), so a once guard of each file's own ends a whole-binary run at the
// second file that registers; every benchmark calls one of these instead.
//
// A binary linked with the application takes the program's whole registration
// (RegisterStudioTypesOnce, which includes the core types); one that is not takes the
// core types alone (RegisterCoreTypesOnce). The core types alone first and the program's
// registration after cannot both run in one process: that order is refused by name.

#include "Core/CoreTypes.h"
#include "Core/YQType.h"

#include <mutex>
#include <stdexcept>

#if defined(YQ_BENCH_STUDIO_TYPES) // set for the binaries linked with the application
#include "Studio/App/RegisterTypes.h"
#endif

namespace yq::bench {

enum class RegisteredTypes { none, core, program };

struct TypeRegistration {
    std::mutex mutex;
    RegisteredTypes done = RegisteredTypes::none;
};

// An inline function's local static is one object across the binary's units.
inline TypeRegistration& ProcessTypes() {
    static TypeRegistration r;
    return r;
}

// The core types (values, vectors, colours, asset links, containers) and the name maps;
// nothing when the program's registration already ran.
inline void RegisterCoreTypesOnce() {
    TypeRegistration& r = ProcessTypes();
    std::lock_guard lock(r.mutex);
    if (r.done != RegisteredTypes::none)
        return;
    YQTypeBuildNameMaps();
    RegisterCoreTypes();
    r.done = RegisteredTypes::core;
}

#if defined(YQ_BENCH_STUDIO_TYPES)
// Every engine and application type and enum, as start-up registers them.
inline void RegisterStudioTypesOnce() {
    TypeRegistration& r = ProcessTypes();
    std::lock_guard lock(r.mutex);
    if (r.done == RegisteredTypes::program)
        return;
    if (r.done == RegisteredTypes::core)
        throw std::runtime_error("RegisterStudioTypesOnce: the core types were registered alone first; "
                                 "a benchmark of this binary calls RegisterCoreTypesOnce");
    studio::RegisterTypes();
    r.done = RegisteredTypes::program;
}
#endif

// True once the program's whole registration ran (the application's own types are there).
inline bool ProgramTypesRegistered() {
    TypeRegistration& r = ProcessTypes();
    std::lock_guard lock(r.mutex);
    return r.done == RegisteredTypes::program;
}

} // namespace yq::bench
