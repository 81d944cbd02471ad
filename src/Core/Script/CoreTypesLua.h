#pragma once
// Lua transfer of the core types' values: the push operations of their type records
// (what a script receives for each registered value) and the from-Lua operations of the
// classes, Lua markers and shared objects (scalars and text read through the core
// type registration), with the conversions of referenced Lua values that other code
// calls directly.
//
// What a script receives, by family:
//   integers (int8 .. int64, uint8 .. uint32)   a Lua integer of the same value
//   uint64                                      a Lua integer up to 2^63-1, else the push
//                                               fails with "integer value will be
//                                               misrepresented in lua"
//   float, double                               a Lua float (a float widened exactly)
//   bool                                        a Lua boolean (any non-zero byte is true)
//   string                                      a Lua string with every byte, NULs included
//   value objects (vectors, colours, matrices,  a new userdata holding a copy; classes
//   quaternion, Guid)                           without a usertype get a bare metatable
//   Lua markers                                 a userdata of the marker class, no content
//   shared objects                              a userdata sharing ownership; nil when empty
//
// Every push first makes sure the stack has room; when it cannot grow, the push throws
// lua::LuaErrorText "stack overflow (<what>)", which a bound call raises as a Lua error.
// After a push the stack has its old height.

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/LuaVectorArgs.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace yq {

// Fills the Lua slots of the registered core type records: pushToLua of every core
// type that has one, fromLua / inlineFromLua of the value classes and shared objects,
// and registers the three Lua marker types (133-135) with all their slots. Called last
// by RegisterCoreTypes; a type whose record is not registered (its class does not exist
// in this build) is left alone.
void RegisterCoreTypesLua();

namespace Lua {

// Conversions of a referenced Lua value: each pushes the value, checks and converts it
// and pops it again. A value that fails the check throws lua::LuaErrorText with the
// binding layer's type error for stack index -1 (raised as a Lua error inside a bound
// call); an empty reference reads as nil.

// A Lua integer only (2.0 and numeric strings are refused), returned as 64 bits.
std::int64_t ReadInteger(const lua::LuaRef& value);
// The integer cut to the width of T (300 as uint8 gives 44, -1 as uint32 4294967295).
template <class T>
T ReadIntegerAs(const lua::LuaRef& value) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    return static_cast<T>(ReadInteger(value));
}
// Any Lua number, narrowed from double to float.
float ReadFloat(const lua::LuaRef& value);
// A Lua boolean only.
bool ReadBool(const lua::LuaRef& value);

// Throws the type error for an object read (the value is on top of the stack and is
// popped first).
[[noreturn]] void ThrowObjectTypeError(lua_State* L);

// A copy of the object held by a userdata of class T (or of a class registered as
// derived from it), through the class's own argument rules.
template <class T>
T ReadObject(const lua::LuaRef& value) {
    lua_State* L = value.State();
    if (L == nullptr)
        ThrowObjectTypeError(nullptr);
    value.Push(L);
    if (!lua::Traits<T>::Check(L, -1, nullptr))
        ThrowObjectTypeError(L);
    T out = lua::Traits<T>::Get(L, -1);
    lua_pop(L, 1);
    return out;
}

} // namespace Lua

} // namespace yq
