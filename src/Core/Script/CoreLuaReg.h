#pragma once
// The core registration step of a Lua state: the core value types, the command line,
// the input table, the doc record of the global `Time` table and the core enums.

struct lua_State;

namespace yq {

// Registers, in this order, the core value usertypes whose Lua registrations exist in
// this build, the "CommandLine" usertype, the Input table (its functions and the
// Gamepad class only with `withInput`; the Input and Gamepad doc records always),
// the doc record of `Time`, then the core enums. Called once per Lua state; a second call
// fails in the class-name guard.
void LuaReg_Core(lua_State* L, bool withInput);

// Exports the core enum types as global tables, in this order: 200 PixelFormat,
// 201 Space, 202 System, 208 DisplayMode, 203 CpuArch, 204 Device,
// 205 VRControllerButton, 209 GamepadButton, 210 GamepadAxis, 206 Side. 207
// CoreMessageLevel stays internal.
void LuaReg_CoreEnums(lua_State* L);

// The doc record "Time" of the per-frame time table; defines no values.
void LuaReg_TimeDoc(lua_State* L);

// The usertype "CommandLine" (type 121) without a constructor: HasOption, GetOptionFloat,
// GetOptionInt, GetOption, GetOptionVec2, GetOptionVec3, GetOptionVec4 and GetAll, with
// its doc record. Scripts only receive the process-wide command line.
void LuaReg_CommandLine(lua_State* L);

} // namespace yq
