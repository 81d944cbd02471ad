#pragma once
// Typed front ends over the type registry, YQAny values and the settings map, as the
// application shell reads options, settings and script values:
//
//   AnyGetAsDouble / AnyGetAsBool          exact typed reads that throw on anything else
//   AnySetInt32 / AnySetInt64 / AnySetBool store 4, 8 or 1 raw bytes under a type id
//   YQTypeEnumToName / YQTypeIdOf          enum names for log lines, enum type ids
//   ConfigGet<T> / ConfigSet<T>            typed settings reads with a default, writes
//
// Integer reads are YQAny::GetAsInt; enum names to values are YQTypeStringToEnum
// (Core/YQType.h); option paths are CommandLine::GetOptionPath.

#include "Core/YQAny.h"
#include "Core/YQType.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace yq {
class ConfigMapBasic;
}

namespace yq::studio {

// Type 1 widened from float, type 2 as it is. Throws std::runtime_error "Type
// mismatch - no value" for an empty value and "Type mismatch" for any other type.
double AnyGetAsDouble(const YQAny& value);
// The stored byte of a type-11 value, writable. Throws "Type mismatch" for any other
// type, an empty value included.
bool& AnyGetAsBool(YQAny& value);

// Store the 4, 8 or 1 bytes at `data` under the type id, releasing the old value. The
// type must keep its values inline (scalars, two-float vectors, ...); for an id
// outside the registry, or a type whose values live on the heap and whose size this
// setter cannot know, the value is left empty. Return the value.
YQAny& AnySetInt32(YQAny& value, const void* data, std::uint16_t typeId);
YQAny& AnySetInt64(YQAny& value, const void* data, std::uint16_t typeId);
YQAny& AnySetBool(YQAny& value, const void* data, std::uint16_t typeId);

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

// Typed settings reads: the stored value when the key holds a value of an accepted
// type, else the default.
//   int:   integer types 3-10, converted to 32 bits
//   bool:  type 11 only
//   Vec2f: type 105 only;  Vec3f: type 109 only
template <class T>
T ConfigGet(const ConfigMapBasic& map, std::string_view key, const T& def);
template <>
int ConfigGet<int>(const ConfigMapBasic& map, std::string_view key, const int& def);
template <>
bool ConfigGet<bool>(const ConfigMapBasic& map, std::string_view key, const bool& def);
// double: a stored float (type 13) or double (type 14).
template <>
double ConfigGet<double>(const ConfigMapBasic& map, std::string_view key, const double& def);
template <>
TVector2<float> ConfigGet<TVector2<float>>(const ConfigMapBasic& map, std::string_view key,
                                           const TVector2<float>& def);
template <>
TVector3<float> ConfigGet<TVector3<float>>(const ConfigMapBasic& map, std::string_view key,
                                           const TVector3<float>& def);

// Typed settings writes: replace whatever the key held; no change notification.
void ConfigSet(ConfigMapBasic& map, std::string_view key, const TVector2<float>& value);
void ConfigSet(ConfigMapBasic& map, std::string_view key, bool value);

} // namespace yq::studio
