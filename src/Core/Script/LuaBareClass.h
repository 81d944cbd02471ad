#pragma once
// The least registration of an engine class whose members are not bound yet: the
// type and name guards, the class made through CreateYQUsertype (marks, no
// constructor) and its documentation record, registered last. The owner's
// registration function grows from this in place as its members start to work.

#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"

#include <cstdint>

namespace yq {

template <class T>
void LuaRegBareClass(lua_State* L, const char* name, std::uint16_t typeId, bool onServer, bool onClient) {
    CreateYQUsertype<T>(L, name, typeId);
    LuaDocClass doc(name, onServer, onClient, false);
    doc.Register(L);
}

} // namespace yq
