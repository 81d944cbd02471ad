#pragma once
// RegisterYQType: the creator's older spelling, with the type id before the name. It is
// CreateYQUsertype itself (Core/Script/LuaUsertype.h): same checks, marks and "new".

#include "Core/Script/LuaUsertype.h"

#include <cstdint>
#include <string>
#include <utility>

namespace yq {

template <class T, class... F>
lua::Usertype<T> RegisterYQType(lua_State* L, std::uint16_t typeId, const std::string& name, F&&... factories) {
    return CreateYQUsertype<T>(L, name, typeId, std::forward<F>(factories)...);
}

} // namespace yq
