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

#include "Core/YQAny.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace yq {

// Fills the Lua slots of the registered core type records: pushToLua of every core
// type that has one, fromLua / inlineFromLua of the value classes and shared objects,
// and registers the three Lua marker types (133-135) with all their slots. Called last
// by RegisterCoreTypes; a type whose record is not registered (its class does not exist
// in this build) is left alone.
void RegisterCoreTypesLua();

// ---- slot functions for registered types ---------------------------------------------------
// Push and from-Lua operations of a value class or a shared object, for any registration
// that fills a type record (the core types here; asset links, AnyVar and others use the
// same forms).
namespace luaops {

inline constexpr const char* kRoomValues = "not enough space left on Lua stack to push valuees";
inline constexpr const char* kRoomUserdata = "not enough space left on Lua stack to create a sol2 userdata";
inline constexpr const char* kMismatch = "Type Mismatch - YQTypeFromLuaObjImpl";
inline constexpr const char* kMismatchShared = "Type Mismatch - YQTypeFromLuaObjSharedImpl";

// Thrown rather than raised: the push may run outside any protected call, and a Lua
// error must not jump over C++ frames. A bound call turns it into the same Lua error.
void CheckStack(lua_State* L, const char* what);

template <class T>
inline constexpr bool kFitsWord = std::is_trivially_copyable_v<T> && sizeof(T) <= 8;

// A new userdata holding a copy of the value (the class's metatable, a bare one when the
// class has no usertype in this state).
template <class T>
void PushValue(lua::LuaRef& out, const void* loc, lua_State* L) {
    CheckStack(L, kRoomUserdata);
    lua::UsertypeTraits<T>::Push(L, *static_cast<const T*>(loc));
    out = lua::LuaRef::Pop(L);
}

// A userdata sharing ownership of the object; nil for an empty pointer.
template <class T>
void PushShared(lua::LuaRef& out, const void* loc, lua_State* L) {
    const auto& holder = *static_cast<const std::shared_ptr<void>*>(loc);
    if (!holder) {
        CheckStack(L, kRoomValues);
        lua_pushnil(L);
    } else {
        CheckStack(L, kRoomUserdata);
        lua::PushShared(L, lua::TypeOf<T>(), holder.get(), holder);
    }
    out = lua::LuaRef::Pop(L);
}

// Reads a T from the referenced value by the class's own argument rules (a userdata of
// the class held by value, pointer or shared pointer, or of a derived class; Vec3f and
// Color also take the Vec3-like and Color-like values). Nil and empty references fail.
template <class T>
bool ReadValue(const lua::LuaRef& object, T& out) {
    lua_State* L = object.State();
    if (L == nullptr || !lua_checkstack(L, 1))
        return false;
    object.Push(L);
    const bool ok = lua::Traits<T>::Check(L, -1, nullptr);
    if (ok)
        out = lua::Traits<T>::Get(L, -1);
    lua_pop(L, 1);
    return ok;
}

template <class T>
void StoreInline(YQAny& target, const T& v) {
    static_assert(kFitsWord<T>);
    std::memset(target.InlineBytes(), 0, 8);
    std::memcpy(target.InlineBytes(), &v, sizeof(T));
}

// Into the value word when the target's type is inline, else into a new heap value (an
// old heap value is released first, so a direct call never leaks).
template <class T>
void StoreValue(YQAny& target, const T& v) {
    if constexpr (kFitsWord<T>) {
        if (target.IsInline()) {
            StoreInline(target, v);
            return;
        }
    }
    target.Reset();
    target.SetHeapPtr(new T(v));
}

// fromLua of a value class: a copy of the object; on a mismatch the error line
// "Type Mismatch - YQTypeFromLuaObjImpl", false and the target unchanged. The Lua object
// is released before returning, on every path.
template <class T>
bool ValueFromLua(YQAny& target, lua::LuaRef object) {
    T v{};
    const bool ok = ReadValue(object, v);
    object.Reset();
    if (!ok)
        return yqlogerr(kMismatch);
    StoreValue(target, v);
    return true;
}

// inlineFromLua: the same rule into the value word, without a log.
template <class T>
bool ValueInlineFromLua(YQAny& target, lua::LuaRef object) {
    T v{};
    const bool ok = ReadValue(object, v);
    object.Reset();
    if (!ok)
        return false;
    StoreInline(target, v);
    return true;
}

// fromLua of a shared object: another owner of the object held by a shared userdata of
// the class; anything else logs "Type Mismatch - YQTypeFromLuaObjSharedImpl".
template <class T>
bool SharedFromLua(YQAny& target, lua::LuaRef object) {
    std::shared_ptr<T> sp;
    if (lua_State* L = object.State(); L != nullptr && lua_checkstack(L, 1)) {
        object.Push(L);
        if (lua::Traits<std::shared_ptr<T>>::Check(L, -1, nullptr))
            sp = lua::Traits<std::shared_ptr<T>>::Get(L, -1);
        lua_pop(L, 1);
    }
    object.Reset();
    if (!sp)
        return yqlogerr(kMismatchShared);
    target.Reset();
    target.SetHeapPtr(new std::shared_ptr<void>(std::move(sp)));
    return true;
}

} // namespace luaops

namespace Lua {

// Conversions of a referenced Lua value: each pushes the value, checks and converts it
// and pops it again. A value that fails the check throws lua::LuaErrorText with the
// binding layer's type error for stack index -1 (raised as a Lua error inside a bound
// call); an empty reference reads as nil.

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
