#pragma once
// Lua sequences to native arrays and back: a script's list of header texts, a polygon's
// points, a polyhedron's sides.
//
// TableToVector reads table[1], table[2], ... with the indexed read that honours
// __index, up to the first nil (neither the length operator nor __len is consulted), in
// protected mode: a raising metamethod comes back as a Lua error (lua::LuaErrorText)
// carrying its text. Each element is checked against the element type; a bad one is
// logged ("Unexpected type in table: <type>. Table elements supposed to be only of
// type: <element type>") and raises std::runtime_error "value of invalid type in table
// at key : <k> (lua_type : <code>)". `out` is emptied first and keeps the elements read
// before a failure, so callers that must stay unchanged read into a temporary. A value
// that is neither a table nor indexable gives an empty array. More than
// kMaxTableElements elements raise an error instead of reading without end.
//
// TableToVectorAny is the same read for lists of engine values that scripts hold as
// userdata (a filter's objects); its log line names only the value's type
// ("Unexpected type in table: <type>"), and the element's rules need no registry id.

#include "Core/Script/LuaRef.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yq::Lua {

inline constexpr std::int64_t kMaxTableElements = 1048576;

// The rules of one element type: the check, the conversion and the registry id named in
// the log line. Specialised for std::string (12, any Lua string), TVector3<float> (109,
// Vec3, Vec4 or Color) and TVector4<float> (113, a Vec4 or a class derived from it).
template <class T>
struct TableElement;

namespace detail {
// Appends the value at the index to `out` when it fits the element type; false when not.
using AppendElementFn = bool (*)(lua_State* L, int index, void* out);
void ReadSequence(const lua::LuaRef& table, std::uint16_t elementType, AppendElementFn append, void* out);
void ReadSequenceAny(const lua::LuaRef& table, AppendElementFn append, void* out);

template <class T>
bool AppendElement(lua_State* L, int index, void* out) {
    if (!TableElement<T>::Check(L, index))
        return false;
    static_cast<std::vector<T>*>(out)->push_back(TableElement<T>::Get(L, index));
    return true;
}
} // namespace detail

template <class T>
void TableToVector(const lua::LuaRef& table, std::vector<T>& out) {
    out.clear();
    detail::ReadSequence(table, TableElement<T>::kTypeId, &detail::AppendElement<T>, &out);
}
std::vector<std::string> TableToVector(const lua::LuaRef& table);

template <class T>
void TableToVectorAny(const lua::LuaRef& table, std::vector<T>& out) {
    out.clear();
    detail::ReadSequenceAny(table, &detail::AppendElement<T>, &out);
}

// A new table with the keys 1 to n, each a new Vec4 userdata holding a copy of the
// element. Throws the binding layer's stack error when the stack cannot grow.
lua::LuaRef VectorToTable(const std::vector<TVector4<float>>& values, lua_State* L);
// The same, leaving the table on the stack (Vec4 or Vec3 elements).
void PushVectorTable(lua_State* L, const std::vector<TVector4<float>>& values);
void PushVectorTable(lua_State* L, const std::vector<TVector3<float>>& values);

template <>
struct TableElement<std::string> {
    static constexpr std::uint16_t kTypeId = 12;
    static bool Check(lua_State* L, int index) { return lua_type(L, index) == LUA_TSTRING; }
    static std::string Get(lua_State* L, int index) {
        size_t n = 0;
        const char* s = lua_tolstring(L, index, &n);
        return std::string(s, n);
    }
};

template <>
struct TableElement<TVector3<float>> {
    static constexpr std::uint16_t kTypeId = 109;
    static bool Check(lua_State* L, int index);
    static TVector3<float> Get(lua_State* L, int index);
};

template <>
struct TableElement<TVector4<float>> {
    static constexpr std::uint16_t kTypeId = 113;
    static bool Check(lua_State* L, int index);
    static TVector4<float> Get(lua_State* L, int index);
};

} // namespace yq::Lua
