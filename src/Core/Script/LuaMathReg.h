#pragma once
// Lua classes of the math value types. Each registration creates its classes in one
// Lua state with their members and doc records; a second call on the same state fails
// in the class-name guard. The state's registration order calls them as:
//   LuaReg_Vec2, LuaReg_Vec3, LuaReg_Vec4, LuaReg_Mat3f, LuaReg_Mat4f, LuaReg_Quatf,
//   LuaReg_Random, LuaReg_Rect, LuaReg_Range, Colorf::LuaReg (needs Vec4 first).

struct lua_State;

namespace yq {

// "Vec2" (type 105) and "Vec2i" (103).
void LuaReg_Vec2(lua_State* L);
// "Vec3" (109) and "Vec3i" (107).
void LuaReg_Vec3(lua_State* L);
// "Vec4" (113) and "Vec4i" (111).
void LuaReg_Vec4(lua_State* L);
// "Mat3" (122).
void LuaReg_Mat3f(lua_State* L);
// "Mat4" (123).
void LuaReg_Mat4f(lua_State* L);
// "Quat" (124).
void LuaReg_Quatf(lua_State* L);
// The global table "Random" (draws from the scripts' shared, locked engine).
void LuaReg_Random(lua_State* L);
// "Rect" (116) and "Recti" (115).
void LuaReg_Rect(lua_State* L);
// "Rangei" (117) and "Range" (118).
void LuaReg_Range(lua_State* L);
// All of the above and Color, in the core step's order (defined with LuaReg_Core).
void LuaReg_MathValues(lua_State* L);
// "Color" (101) is Colorf::LuaReg (Core/Script/Math/Color.h).

} // namespace yq
