#pragma once
// The shapes' Lua side: the usertypes "Shape", "Box", "Sphere", "Capsule", "Cylinder",
// "Polygon" and "Polyhedron" with their documentation records, and the two conversions
// between a Lua value and a ShapePtr that other bindings use (a mesh's shape argument,
// an overlap's shape). A shape value in Lua holds the shared pointer: assigning it or
// passing it on shares the shape, it never copies it.

#include "Core/Script/LuaRef.h"
#include "Scene/Shape.h"

namespace yq::scene {

// Registers the seven usertypes (in the order above) and their records in one state.
void LuaReg_Shapes(lua_State* L);

// nil gives an empty pointer; a value of one of the six kinds its shared shape; anything
// else throws std::runtime_error "Shape: cannot convert sol::object to Shape".
ShapePtr ShapeFromLuaObject(const lua::LuaRef& value);
// An empty pointer gives nil; otherwise a value of the kind GetType names, sharing the
// shape. Another type id throws "Shape: cannot convert Shape to sol object"; no stack
// room throws the binding layer's stack error.
lua::LuaRef ShapeToLuaObject(const ShapePtr& shape, lua_State* L);

} // namespace yq::scene
