#pragma once
// Float 3D vector and colour arguments from Lua.
//
// Wherever a binding takes a TVector3<float> or a Colorf as a value (by value or by
// constant reference), a script may pass any of the usertypes Vec3, Vec4 and Color:
//
//   parameter  accepted (checked in this order)   becomes
//   Vec3       Vec3, Vec4, Color                  (x, y, z) / (x, y, z) / (r, g, b)
//   Color      Color, Vec4, Vec3                  itself / (x, y, z, w) / (x, y, z, 1)
//
// The rules are the binding layer's hooks for the two classes (Traits below), so every
// bound function, table-field read and type test with such a parameter uses them. A
// pointer or non-constant reference parameter (the receiver of an in-place method)
// keeps the plain usertype check: the change must land in the script's own object.
//
// Every unit that binds such parameters includes this header (it comes with the math
// types' Lua registration), so the whole program sees one definition of the hooks.

#include "Core/Script/LuaBind.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <optional>

namespace yq {

inline constexpr const char* kExpectedVec3Like = "expected Vec3, Vec4 or Color";
inline constexpr const char* kExpectedColorLike = "expected Color, Vec4 or Vec3";

// True when the value at `index` is a Vec3, a Vec4 or a Color (a class registered as
// derived from one of them included). On false, `error` (when given) receives the
// index, the expected Lua type userdata and kExpectedVec3Like; a null `error` reports
// nothing (overload resolution, type tests).
bool LuaCheckVec3Vec4OrColor(lua_State* L, int index, lua::ArgError* error);
// A fresh vector from the value at `index`: a Vec3's (x, y, z), else a Color's
// (r, g, b), else a Vec4's (x, y, z); components copied bit for bit. Throws the binding
// layer's type error (lua::LuaErrorText) for any other value instead of reading it.
TVector3<float> LuaGetVec3Vec4OrColor(lua_State* L, int index);

// The colour counterparts: Color, then Vec4, then Vec3 (alpha 1); kExpectedColorLike.
bool LuaCheckColorVec4OrVec3(lua_State* L, int index, lua::ArgError* error);
Colorf LuaGetColorVec4OrVec3(lua_State* L, int index);

// Tests that report nothing.
bool LuaIsVec3Like(lua_State* L, int index);
bool LuaIsColorLike(lua_State* L, int index);

// Optional readers: the value when it passes the test, else empty (nothing reported).
std::optional<TVector3<float>> LuaGetOptionalVec3Like(lua_State* L, int index);
// The colour form follows the argument cursor: a pass advances `cursor` by one; a
// failure reports kExpectedColorLike to `error` (when given) and advances `cursor`
// unless `index` lies beyond the last value on the stack.
std::optional<Colorf> LuaGetOptionalColorLike(lua_State* L, int index, lua::ArgError* error, int& cursor);
std::optional<Colorf> LuaGetOptionalColorLike(lua_State* L, int index);

// Fields of the table (or userdata) at `tableIndex`, read with ordinary indexing
// (metamethods apply). The required form throws the binding layer's type error with
// kExpectedVec3Like for a field that does not pass; the optional forms answer empty
// for an owner that is neither a table nor a userdata, a missing field or a value
// that does not pass. All leave the stack as they found it.
TVector3<float> LuaGetTableVec3Like(lua_State* L, int tableIndex, const char* field);
std::optional<TVector3<float>> LuaGetTableOptionalVec3Like(lua_State* L, int tableIndex, const char* field);
std::optional<Colorf> LuaGetTableOptionalColorLike(lua_State* L, int tableIndex, const char* field);

// The readers the binding layer calls right after a successful check of the same index
// (no Lua code runs in between): the exact classes are recognised by their header
// alone, without validating the metatable a second time; anything else takes the
// checked readers above.
TVector3<float> LuaGetCheckedVec3Like(lua_State* L, int index);
Colorf LuaGetCheckedColorLike(lua_State* L, int index);

} // namespace yq

namespace yq::lua {

template <>
struct Traits<TVector3<float>> : UsertypeTraits<TVector3<float>> {
    static bool Check(lua_State* L, int i, ArgError* e) { return LuaCheckVec3Vec4OrColor(L, i, e); }
    static TVector3<float> Get(lua_State* L, int i) { return LuaGetCheckedVec3Like(L, i); }
};

template <>
struct Traits<Colorf> : UsertypeTraits<Colorf> {
    static bool Check(lua_State* L, int i, ArgError* e) { return LuaCheckColorVec4OrVec3(L, i, e); }
    static Colorf Get(lua_State* L, int i) { return LuaGetCheckedColorLike(L, i); }
};

} // namespace yq::lua
