#pragma once
// CreateYQUsertype: the one creator of a Lua class for a registered engine type. It checks
// the type id, claims the class name, creates the class with "new" bound to the
// non-constructible marker and marks every value's metatable with "__name", "yqtype"
// and "yqtypestr". The caller adds the call constructor and members to the returned class.

#include "Core/Script/LuaBind.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"

#include <string>

namespace yq {

template <class T>
lua::Usertype<T> CreateYQUsertype(lua_State* L, const std::string& name, std::uint16_t typeId) {
    YQTypeCheckRegistered(typeId);
    LuaBindClass(L, name);
    lua::Usertype<T> ut(L, name);
    ut.NoNew();
    lua_pushlstring(L, name.data(), name.size());
    ut.Core().AssignThroughClass("__name", -1);
    lua_pushinteger(L, typeId);
    ut.Core().AssignThroughClass("yqtype", -1);
    ut.Core().AssignThroughClass("yqtypestr", -2);
    lua_pop(L, 2);
    return ut;
}

// The type id comes from the native type's registration.
template <class T>
lua::Usertype<T> CreateYQUsertype(lua_State* L, const std::string& name) {
    return CreateYQUsertype<T>(L, name, YQTypeOf<T>());
}

} // namespace yq
