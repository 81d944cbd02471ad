/*
 * Reads and writes typed values, both in a single YQAny and in a configuration map. The checked
 * reads compare the stored type id first: the AnyGet functions throw on a mismatch, while the
 * exact and double settings reads fall back to the caller's default. The raw setters all go
 * through SetRaw, which builds a fresh value and moves it over the old one.
 */
#include "Studio/App/TypedValues.h"

#include "Core/CoreTypes.h"
#include "Core/Script/ConfigMapBasic.h"

#include <cstring>
#include <stdexcept>

namespace yq::studio {

// Ids 1 and 2 are the two accepted types; a float is widened, so a stored 0.5f comes back as 0.5.
// Every other id throws instead of being converted.
double AnyGetAsDouble(const YQAny& value) {
    if (!value.HasValue())
        throw std::runtime_error("Type mismatch - no value");
    switch (value.GetTypeId()) {
    case 1: return double(value.As<float>());
    case 2: return value.As<double>();
    default: throw std::runtime_error("Type mismatch");
    }
}

// The result refers to the storage inside the value, so assigning through it changes the held
// bool. Don't keep it after the value is reassigned or destroyed.
bool& AnyGetAsBool(YQAny& value) {
    if (value.GetTypeId() != 11 || !value.HasValue())
        throw std::runtime_error("Type mismatch");
    return *static_cast<bool*>(value.ValueLocation());
}

namespace {
// The caller must pass a size that belongs to typeId, since only the id is checked here.
YQAny& SetRaw(YQAny& value, const void* data, std::size_t size, std::uint16_t typeId) {
    YQAny fresh;
    // The range test comes first, so an id at or past kYQTypeCount never reaches the lookup and is
    // handled like an unregistered one.
    const YQTypeInfo* type = typeId < kYQTypeCount ? YQTypeGetInfo(typeId) : nullptr;
    if (type) {
        fresh.SetTypeRecord(type);
        if (fresh.IsInline()) {
            std::memcpy(fresh.InlineBytes(), data, size); // the rest of the slot stays zero
        } else {
            // A heap value's block must be the type's own object, released by its
            // destroy slot; raw bytes of a guessed size cannot be one.
            fresh.SetTypeRecord(nullptr);
        }
    }
    // This runs on every path, so an unknown or non-inline type replaces the old content with an
    // empty value instead of leaving it in place.
    value = std::move(fresh);
    return value;
}
} // namespace

YQAny& AnySetInt32(YQAny& value, const void* data, std::uint16_t typeId) { return SetRaw(value, data, 4, typeId); }
YQAny& AnySetInt64(YQAny& value, const void* data, std::uint16_t typeId) { return SetRaw(value, data, 8, typeId); }
YQAny& AnySetBool(YQAny& value, const void* data, std::uint16_t typeId) { return SetRaw(value, data, 1, typeId); }

template <>
int ConfigGet<int>(const ConfigMapBasic& map, std::string_view key, const int& def) {
    return map.GetInt(key, def);
}

template <>
bool ConfigGet<bool>(const ConfigMapBasic& map, std::string_view key, const bool& def) {
    return map.GetBool(key, def);
}

namespace {
// No conversion is tried: a value stored under another type id yields def, just as a missing key
// or an empty value does.
template <class T>
T GetExact(const ConfigMapBasic& map, std::string_view key, const T& def) {
    // The map offers typed reads for scalars only; a copy of the entries keeps the
    // read under the map's lock. Settings of this kind are read rarely.
    const ConfigMapBasic::Entries entries = map.CopyEntries();
    const auto it = entries.find(key);
    if (it == entries.end() || !it->second.HasValue() || it->second.GetTypeId() != YQNativeType<T>::id)
        return def;
    return it->second.As<T>();
}
} // namespace

template <>
TVector2<float> ConfigGet<TVector2<float>>(const ConfigMapBasic& map, std::string_view key,
                                           const TVector2<float>& def) {
    return GetExact(map, key, def);
}

// Accepts either floating type, so a setting stored as 1.5f reads as 1.5. Unlike AnyGetAsDouble,
// it returns def for other types and for empty values.
template <>
double ConfigGet<double>(const ConfigMapBasic& map, std::string_view key, const double& def) {
    const ConfigMapBasic::Entries entries = map.CopyEntries();
    const auto it = entries.find(key);
    if (it == entries.end() || !it->second.HasValue())
        return def;
    if (it->second.GetTypeId() == YQNativeType<float>::id)
        return double(it->second.As<float>());
    if (it->second.GetTypeId() == YQNativeType<double>::id)
        return it->second.As<double>();
    return def;
}

template <>
TVector3<float> ConfigGet<TVector3<float>>(const ConfigMapBasic& map, std::string_view key,
                                           const TVector3<float>& def) {
    return GetExact(map, key, def);
}

void ConfigSet(ConfigMapBasic& map, std::string_view key, const TVector2<float>& value) {
    YQAny any;
    // Two 4-byte floats fill exactly the 8 bytes this setter copies; the type id, not the setter's
    // name, decides what the value holds.
    AnySetInt64(any, &value, YQNativeType<TVector2<float>>::id);
    map.SetValue(key, std::move(any));
}

void ConfigSet(ConfigMapBasic& map, std::string_view key, bool value) { map.SetBool(key, value); }

} // namespace yq::studio
