#pragma once
// The Lua marker values of the type registry: engine values that stand for a Lua nil
// (LuaNil, 135), a Lua table (LuaTable, 133) or a reference to one (LuaTableRef, 134).
// An engine value of these types keeps nothing but its type; pushed to Lua it becomes
// a userdata of the marker class with no content (neither nil nor a table).

#include "Core/Script/LuaRef.h"
#include "Core/YQAny.h"

namespace yq {

struct LuaNil {};
struct LuaTable {};

// A reference to a Lua table, as scripts hand tables to engine code that keeps them.
// A LuaTableRef engine value keeps nothing of it; only its class is tested.
struct LuaTableRef {
    lua::LuaRef table;
};

YQ_NATIVE_TYPE(LuaTable, 133);
YQ_NATIVE_TYPE(LuaTableRef, 134);
YQ_NATIVE_TYPE(LuaNil, 135);

} // namespace yq
