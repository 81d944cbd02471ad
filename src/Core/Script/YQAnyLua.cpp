// YQAny's hand-over form of the Lua conversion (FromSolObject); the script-variable and
// plain forms are in YQAnyScriptVars.cpp.

#include "Core/YQAny.h"

#include "Core/Script/LuaRef.h"

namespace yq {

bool YQAny::FromSolObject(YQAny& destination, lua::LuaRef object) {
    const bool ok = FromLuaObj(destination, object);
    object.Reset();
    return ok;
}

} // namespace yq
