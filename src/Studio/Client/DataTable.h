#pragma once
// Reading a Lua table constructor's body as data (a URL's parameters come from outside).

#include <string>
#include <string_view>

struct lua_State;

namespace yq::studio {

// Reads `text` as the body of a Lua table constructor holding data only (strings,
// numbers, booleans, nil, nested tables up to 32 deep; at most 64 KiB of text) and
// pushes the table; on anything else pushes nothing and answers false with the
// reason. Nothing in the text runs.
bool PushDataTable(lua_State* L, std::string_view text, std::string& error);

} // namespace yq::studio
