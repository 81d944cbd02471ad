#pragma once
// The type registry: one record (YQTypeInfo) per 16-bit type id below 1300, through
// which generic code (YQAny, the config map, scene and asset files, scripts) handles
// values without knowing their types.
//
// Index:
//   YQTypeInfo            the record: id, storage kind, name, enum tables, 14 op slots
//   YQTypeGetInfo...      lookups by id, name, file extension
//   YQTypeRegType         claims a record for registration (throws on misuse)
//   YQTypeRegEnum<E>      registers an enum type with its (name, value) pairs
//   YQTypeOf<T>, YQTypeEnumToString<E>, YQTypeStringToEnum<E>   typed queries
//   yqlogerr / yqlogwarn  the program's generic error and warning helpers
//
// Life cycle: the records and the id-to-name map exist before main; registration
// (YQTypeBuildNameMaps, then the core types and enums, then the application's) runs
// once on the start-up thread; afterwards everything here is read-only and read
// without locks from any thread.

#include "Core/Thread/FunctionName.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

struct lua_State;

namespace yq {

class YQAny;
class XFile;
class XNode;
class AssetLinkSet; // ordered set of asset links (by Guid); owned by the asset module
namespace lua {
class LuaRef;
}

constexpr uint16_t kYQTypeCount = 1300;

// Storage kinds of a type record.
enum YQTypeStorage : uint16_t { YQTypeStorageValue = 0, YQTypeStorageShared = 1 };

// 64-bit FNV-1a, the key hash of every name map of the registry.
struct Fnv1aHash {
    using is_transparent = void;
    static constexpr uint64_t kOffset = 0xcbf29ce484222325ull;
    static constexpr uint64_t kPrime = 0x100000001b3ull;
    static uint64_t Bytes(const void* data, size_t n) {
        uint64_t h = kOffset;
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            h ^= p[i];
            h *= kPrime;
        }
        return h;
    }
    size_t operator()(std::string_view s) const { return Bytes(s.data(), s.size()); }
    size_t operator()(const std::string& s) const { return Bytes(s.data(), s.size()); }
    size_t operator()(const char* s) const { return (*this)(std::string_view(s)); }
    // Integers are hashed as their bytes, low byte first.
    size_t operator()(uint16_t v) const {
        const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        return Bytes(b, 2);
    }
    size_t operator()(int64_t v) const {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
        return Bytes(b, 8);
    }
    size_t operator()(const void* p) const {
        const auto v = reinterpret_cast<uintptr_t>(p);
        unsigned char b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
        return Bytes(b, 8);
    }
};

using YQNameToValueMap = std::unordered_map<std::string, int64_t, Fnv1aHash, std::equal_to<>>;
using YQValueToNameMap = std::unordered_map<int64_t, std::string, Fnv1aHash>;

// The fourteen operation slots. The value location is the YQAny's own value word
// for an inline value, else the heap address held in it.
using YQTypeConstructFn = void (*)(YQAny& target, const struct YQTypeInfo& type);
using YQTypeDestroyFn = void (*)(void* heapValue);
using YQTypeCopyFn = void (*)(YQAny& target, const void* sourceHeapValue);
using YQTypeXFileWriteFn = void (*)(const void* valueLocation, XFile& out);
using YQTypeXFileReadFn = void (*)(YQAny& target, XFile& in);
using YQTypeXNodeSerFn = void (*)(XNode& node, void* valueLocation);
using YQTypePushToLuaFn = void (*)(lua::LuaRef& out, const void* valueLocation, lua_State* L);
using YQTypeFromLuaFn = bool (*)(YQAny& target, lua::LuaRef object);
using YQTypeInlineConstructFn = void (*)(YQAny& target, const struct YQTypeInfo& type);
using YQTypeInlineXFileReadFn = void (*)(YQAny& target, XFile& in);
using YQTypeInlineFromLuaFn = bool (*)(YQAny& target, lua::LuaRef object);
using YQTypeCollectAssetLinksFn = void (*)(const void* valueLocation, AssetLinkSet& links);
using YQTypeSetSourceNameFn = void (*)(void* valueLocation, const std::string& name);
using YQTypeGetMemoryUsageFn = int64_t (*)(const void* valueLocation);

namespace yqtype_detail {
// Widens an enum value from its underlying type: zero extension for unsigned,
// sign extension for signed.
template <class E>
int64_t Widen(E v) {
    if constexpr (std::is_enum_v<E>) {
        using U = std::underlying_type_t<E>;
        return static_cast<int64_t>(static_cast<U>(v));
    } else {
        return static_cast<int64_t>(v);
    }
}
} // namespace yqtype_detail

struct YQTypeInfo {
    uint16_t id = 0;      // 0 while unregistered, else the slot index
    uint16_t storage = 0; // YQTypeStorage
    std::string name;     // empty while unregistered
    YQNameToValueMap enumByName;
    YQValueToNameMap enumByValue;
    std::vector<int64_t> enumValues; // registration order, repeats kept

    YQTypeConstructFn construct = nullptr;
    YQTypeDestroyFn destroy = nullptr;
    YQTypeCopyFn copy = nullptr;
    YQTypeXFileWriteFn xfileWrite = nullptr;
    YQTypeXFileReadFn xfileRead = nullptr;
    YQTypeXNodeSerFn xnodeSer = nullptr;
    YQTypePushToLuaFn pushToLua = nullptr;
    YQTypeFromLuaFn fromLua = nullptr;
    YQTypeInlineConstructFn inlineConstruct = nullptr;
    YQTypeInlineXFileReadFn inlineXFileRead = nullptr;
    YQTypeInlineFromLuaFn inlineFromLua = nullptr;
    YQTypeCollectAssetLinksFn collectAssetLinks = nullptr;
    YQTypeSetSourceNameFn setSourceName = nullptr;
    YQTypeGetMemoryUsageFn getMemoryUsage = nullptr;

    // Appends (name, value) pairs in argument order: every value goes to
    // enumValues; the maps keep the last pairing for a repeated name or value.
    template <class E, class... Rest>
    void AddEnumValues(const char* valueName, E value, Rest... rest) {
        AddEnumValue(valueName, yqtype_detail::Widen(value));
        if constexpr (sizeof...(Rest) > 0)
            AddEnumValues(rest...);
    }
    void AddEnumValue(const char* valueName, int64_t value);

    bool IsRegistered() const { return id != 0; }
};

// ---- lookups -----------------------------------------------------------------------

// The record of an id below 1300 (registered or not); null, with the error log
// "YQTypeGetInfo - Invalid Type", for other ids. The id is taken as 16 bits.
YQTypeInfo* YQTypeGetInfo(uint32_t id);
// The same without a log, for a compiled-in id constant.
YQTypeInfo* YQTypeGetInfoOf(const uint16_t* id);
// Name from the fixed type-name table (also for never-registered ids), "Invalid"
// for an id without an entry. Lives as long as the process.
const char* YQTypeGetName(uint32_t id);
// Exact, case-sensitive name to id; 0 when unknown. Needs YQTypeBuildNameMaps.
uint16_t YQTypeFindByName(std::string_view name);
// Id for a file extension (".png", "yqScene") or a type name; 0 when unknown.
uint16_t YQTypeFromExtension(std::string_view text);
// Lower-case file extension (no dot) to type id, the fixed table that
// YQTypeFromExtension falls back on (38 entries).
const std::unordered_map<std::string, uint16_t, Fnv1aHash, std::equal_to<>>& YQTypeExtensionMap();
// True for the scene component types 617, 701, 703-708 and 710.
bool YQTypeIsComponent(uint32_t id);
// Builds the exact and lower-case name-to-id maps (with the aliases MeshData and
// VoxelObject). Called once, first thing of type registration.
void YQTypeBuildNameMaps();

// ---- registration ------------------------------------------------------------------

// Claims the record of an id; throws std::runtime_error "YQTypeRegType: YQType out of
// range" or "...already registered: <name>" / "...already registered with name: <name>".
YQTypeInfo& YQTypeRegType(uint32_t id);
// Throws std::runtime_error unless the id is registered, checking in this order: "YQType
// out of range" (no record), "YQType is Invalid. Forgot to register this type?" (id word
// 0), "YQType not registered! Forgot to register this type?" (no name).
void YQTypeCheckRegistered(uint32_t id);
// Per-compiled-type tags: the address of an object that exists once per type.
template <class T>
struct YQTypeTag {
    static inline const char tag = 0;
};
template <class T>
const void* YQTypeTagOf() {
    return &YQTypeTag<T>::tag;
}
void YQTypeSetTagId(const void* tag, uint16_t id);
// The id entered for a tag; 0 when none.
uint16_t YQTypeIdOfTag(const void* tag);

// The registry's id of a compiled type, 0 when it was not registered. No log.
template <class T>
uint16_t YQTypeOf() {
    return YQTypeIdOfTag(YQTypeTagOf<T>());
}

// Registers an enum type: YQTypeRegEnum<E>(1000, "Static", E::Static, "Dynamic", E::Dynamic).
// Throws (from YQTypeRegType) before anything is stored when the id cannot be taken.
template <class E, class... Rest>
void YQTypeRegEnum(uint16_t id, const char* valueName, E value, Rest... rest) {
    YQTypeInfo& t = YQTypeRegType(id);
    YQTypeSetTagId(YQTypeTagOf<E>(), id);
    t.id = id;
    t.storage = YQTypeStorageShared;
    t.name = YQTypeGetName(id);
    t.AddEnumValues(valueName, value, rest...);
}

// Name of a value of a compiled enum type; a static empty text when the type is not
// registered or the value has no name. No log.
const std::string& YQTypeEnumToStringById(uint16_t id, int64_t value);
template <class E>
const std::string& YQTypeEnumToString(E value) {
    return YQTypeEnumToStringById(YQTypeOf<E>(), yqtype_detail::Widen(value));
}

// Looks a name up for a compiled enum type; logs and leaves the target unchanged
// on every failure ("YQTypeStringToEnum: ..."). Returns whether it stored a value.
bool YQTypeStringToEnumById(uint16_t id, const char* text, int64_t& out);
template <class E>
bool YQTypeStringToEnum(E& target, const char* text) {
    int64_t v = 0;
    if (!YQTypeStringToEnumById(YQTypeOf<E>(), text, v))
        return false;
    target = static_cast<E>(v);
    return true;
}

// ---- log helpers -------------------------------------------------------------------

// Where a log helper was called: file, line and the qualified name of the calling
// function.
struct CallerPlace {
    const char* file = "";
    int line = 0;
    const char* function = "";
};

// Log the text at error / warning level and return false, so a caller can return
// the result as its own failure. Nothing happens before logging starts (unless a
// Logging::HoldEarlyLines keeps the line for later) or after it ends.
// Call them through the macros of the same name below, which add the caller's place.
bool yqlogerr(const char* text, const char* file, int line, const char* function);
bool yqlogerr(const std::string& text, const char* file, int line, const char* function);
bool yqlogwarn(const char* text, const char* file, int line, const char* function);
bool yqlogwarn(const std::string& text, const char* file, int line, const char* function);

} // namespace yq

// Each helper logs at the caller's own file, line and qualified function name (the one
// YQ_LOG_* sites record); a default argument could give only the unqualified name.
// The expansion names the function without "::yq::" so that both "yqlogerr(...)"
// inside the namespace and "yq::yqlogerr(...)" outside it keep working. A site that
// names its place itself calls the function as "(yqlogerr)(text, file, line, name)".
#define yqlogerr(...) yqlogerr(__VA_ARGS__, __FILE__, __LINE__, YQ_LOG_FUNCTION)
#define yqlogwarn(...) yqlogwarn(__VA_ARGS__, __FILE__, __LINE__, YQ_LOG_FUNCTION)
