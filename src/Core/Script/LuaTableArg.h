#pragma once
// LuaTableArg: a bound parameter that must be a table. It accepts a Lua table or a full
// userdata (which can behave like one through its metatable); anything else is refused
// with "value is not a table or a userdata that can behave like one".

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaRef.h"

namespace yq {

struct LuaTableArg {
    lua::LuaRef ref;
};

} // namespace yq

namespace yq::lua {

template <>
struct Traits<LuaTableArg> {
    static constexpr int kSlots = 1;
    static bool Check(lua_State* L, int i, ArgError* e) {
        const int t = lua_type(L, i);
        if (t == LUA_TTABLE || t == LUA_TUSERDATA)
            return true;
        if (e)
            *e = {i, LUA_TTABLE, kMsgNotTable};
        return false;
    }
    static LuaTableArg Get(lua_State* L, int i) { return LuaTableArg{LuaRef(L, i)}; }
    static int Push(lua_State* L, const LuaTableArg& v) {
        v.ref.Push(L);
        return 1;
    }
};

} // namespace yq::lua
