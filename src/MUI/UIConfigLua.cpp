// The Lua class "UIConfig": scripts set, read and list the values of a Config (the
// style's, through the UI, and the process-wide one behind the client's `Cfg`). It has
// no constructor: scripts reach Configs the engine made.

#include "MUI/UIStyle.h"

#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaUsertype.h"

#include <lua.hpp>

#include <algorithm>
#include <string>

namespace yq::ui {

namespace {

std::string KeyArg(const lua::VarArgs& a) {
    if (a.count < 1 || lua_type(a.L, a.first) != LUA_TSTRING)
        throw lua::LuaErrorText{"UIConfig: the key must be a string"};
    std::size_t n = 0;
    const char* s = lua_tolstring(a.L, a.first, &n);
    return std::string(s, n);
}

} // namespace

void Config::LuaReg(lua_State* L) {
    auto ut = CreateYQUsertype<Config>(L, "UIConfig", 316);
    ut.Method("Set", [](Config& c, const std::string& key, const lua::LuaRef& value) {
        YQAny v;
        if (!YQAny::FromSolObject(v, value))
            throw lua::LuaErrorText{"Invalid value type"};
        c.Store(key, std::move(v));
    });
    // Get(key) and Get(key, default): the default (or nil) for an absent key.
    ut.Method("Get", [](Config& c, lua::VarArgs a) {
        const std::string key = KeyArg(a);
        lua::EnsureStack(a.L, 2);
        if (const YQAny* v = c.Find(key))
            v->PushToLua(a.L).Push(a.L);
        else if (a.count >= 2)
            lua_pushvalue(a.L, a.first + 1);
        else
            lua_pushnil(a.L);
        return lua::StackReturn{1};
    });
    ut.Method("GetAll", [](Config& c, lua::VarArgs a) {
        lua::EnsureStack(a.L, 4);
        lua_createtable(a.L, 0, static_cast<int>(std::min<std::size_t>(c.Values().size(), 4096)));
        for (const auto& [key, value] : c.Values()) {
            YQAny box;
            box.Set(AnyVar{value});
            lua_pushlstring(a.L, key.data(), key.size());
            box.PushToLua(a.L).Push(a.L);
            lua_rawset(a.L, -3);
        }
        return lua::StackReturn{1};
    });
}

} // namespace yq::ui
