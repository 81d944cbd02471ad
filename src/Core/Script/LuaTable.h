#pragma once
// Reading a Lua array of texts (header lines a script passes, for example).

#include "Core/Script/LuaRef.h"

#include <string>
#include <vector>

namespace yq::Lua {

// Reads table[1], table[2], ... (metamethods honoured) up to the first nil into
// out, cleared first. A non-string element (numbers included) is logged and raises
// std::runtime_error "value of invalid type in table at key : {i} (lua_type : {t})";
// out keeps the elements read before it.
void TableToVector(const lua::LuaRef& table, std::vector<std::string>& out);
std::vector<std::string> TableToVector(const lua::LuaRef& table);

} // namespace yq::Lua
