#pragma once
// LuaBindComponent: how every component class becomes a Lua class. The class is made
// through the one usertype creator (type id from the registry, marks, "new" refused)
// and names "Component" as its base, so the base members serve every component value.
// Components reach scripts only as shared references (Storage::Shared userdata).

#include "Core/Script/LuaUsertype.h"
#include "Scene/Component.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace yq::scene {

template <class T>
lua::Usertype<T> LuaBindComponent(lua_State* L, const std::string& name) {
    lua::Usertype<T> ut = CreateYQUsertype<T>(L, name);
    ut.template Base<Component>();
    return ut;
}

// The check every component member but isDestroyed makes first.
inline void CheckComponentAlive(const Component& c) {
    if (c.IsDestroyed())
        throw std::runtime_error("Component is destroyed");
}

// Pushes a component's shared self reference as its concrete class (nil when empty).
template <class T>
void PushComponentShared(lua_State* L, const std::shared_ptr<Component>& self) {
    lua::Push(L, std::static_pointer_cast<T>(self));
}

// The component a Lua value wraps: its "yqtype" mark must name one of the component
// classes (701, 703, 704, 706, 710); null for anything else.
Component* ComponentFromLuaValue(lua_State* L, int idx);

} // namespace yq::scene
