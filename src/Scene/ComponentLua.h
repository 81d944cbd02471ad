#pragma once
// ComponentClassRows: the first rows of every component class. The class names
// "Component" as its base, so the base members serve every component value, and its
// record lists them.
// Components reach scripts only as shared references (Storage::Shared userdata).

#include "Core/Script/LuaClass.h"
#include "Scene/Component.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace yq::scene {

template <class T>
void ComponentClassRows(LuaClass<T>& cls) {
    cls.template Base<Component>();
    cls.Inherit(&Component::LuaRows);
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
