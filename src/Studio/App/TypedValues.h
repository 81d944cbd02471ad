#pragma once
// Typed front ends over the type registry, as the application shell names enum values
// in log lines: YQTypeEnumToName and YQTypeIdOf.
//
// The typed reads and raw setters of values are YQAny::GetAsInt, GetAsDouble, GetAsBool
// and SetInt32/SetInt64/SetBool (Core/YQAny.h); typed settings reads and writes are
// ConfigMapBasic::Get and Set; enum names to values are YQTypeStringToEnum
// (Core/YQType.h); option paths are CommandLine::GetOptionString with a FilePath default.

#include "Core/YQType.h"

#include <cstdint>
#include <string>

namespace yq::studio {

// The registered name of an enum value (lives for the process); a shared empty
// text when the enum is not registered or the value has no name. Never logs.
template <class E>
const std::string& YQTypeEnumToName(E value) {
    return YQTypeEnumToString(value);
}
// The registered id of an enum type; 0 when it is not registered.
template <class E>
std::uint16_t YQTypeIdOf() {
    return YQTypeOf<E>();
}

} // namespace yq::studio
