#include "Core/Script/LuaTable.h"

#include "Core/Script/Script.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"

#include <fmt/format.h>

#include <stdexcept>

namespace yq::Lua {

void TableToVector(const lua::LuaRef& table, std::vector<std::string>& out) {
    out.clear();
    lua_State* L = table.State();
    if (!L)
        return;
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, 3))
        throw std::runtime_error("TableToVector: Lua stack exhausted");
    table.Push(L);
    // Indexing a non-table without metamethods would raise outside a protected call.
    const int kind = lua_type(L, -1);
    if (kind != LUA_TTABLE && !luaL_getmetafield(L, -1, "__index")) {
        lua_settop(L, top);
        return;
    }
    lua_settop(L, top + 1);
    for (lua_Integer i = 1;; ++i) {
        const int t = lua_geti(L, -1, i);
        if (t == LUA_TNIL)
            break;
        if (t != LUA_TSTRING) {
            lua::LuaRef value = lua::LuaRef::Pop(L);
            lua_settop(L, top);
            YQ_LOG_ERROR("Unexpected type in table: {}. Table elements supposed to be only of type: {}",
                         GetTypeNameOfObj(value), YQTypeGetName(12));
            throw std::runtime_error(
                fmt::format("value of invalid type in table at key : {} (lua_type : {})", i, t));
        }
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        out.emplace_back(s, len);
        lua_pop(L, 1);
    }
    lua_settop(L, top);
}

std::vector<std::string> TableToVector(const lua::LuaRef& table) {
    std::vector<std::string> out;
    TableToVector(table, out);
    return out;
}

} // namespace yq::Lua
