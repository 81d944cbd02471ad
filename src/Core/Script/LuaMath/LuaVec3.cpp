// Lua classes Vec3 and Vec3i: constructors, constants, members, metamethods and doc
// records.
//
// Every float 3D vector value parameter (const V3& / V3) goes through the Vec3-like
// hook, so a Vec4 or a Color is read as its first three components; receivers changed
// in place (V3&) must be the script's own Vec3. Vec3 and Vec3i never mix except in the
// overloads that name both.

#include "Core/Script/LuaMath/Support.h"
#include "Core/Script/LuaMathReg.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Script/Script.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace yq {

namespace luamath {

std::string InvalidIndexText(std::int64_t key) {
    return fmt::format("Invalid index: {}", static_cast<std::uint64_t>(key));
}
std::string InvalidIndexText(const std::string& key) { return "Invalid index: " + key; }

} // namespace luamath

namespace {

using V2 = TVector2<float>;
using V2i = TVector2<int32_t>;
using V3 = TVector3<float>;
using V3i = TVector3<int32_t>;
using V4i = TVector4<int32_t>;
using luamath::ThrowFloatDivZero;

constexpr float kMaxFloat = std::numeric_limits<float>::max();

V3 ToF(const V3i& v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }

void CheckDivisor(const V3& b) {
    if (b.x == 0.0f || b.y == 0.0f || b.z == 0.0f)
        ThrowFloatDivZero();
}
void CheckDivisor(float b) {
    if (b == 0.0f)
        ThrowFloatDivZero();
}

template <class F>
V3 PerComp(V3 v, F f) {
    return {f(v.x), f(v.y), f(v.z)};
}
float RoundF(float c) { return std::round(c); }
float CeilF(float c) { return std::ceil(c); }
float FloorF(float c) { return std::floor(c); }

float DotF(const V3& a, const V3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// The component a key names: 1..3 or "x", "y", "z"; an error naming the key otherwise.
template <class T>
T* ComponentByIndex(TVector3<T>& v, std::int64_t key) {
    switch (key) {
    case 1:
        return &v.x;
    case 2:
        return &v.y;
    case 3:
        return &v.z;
    default:
        throw std::runtime_error(luamath::InvalidIndexText(key));
    }
}
float* ComponentByName(V3& v, std::string_view key) {
    if (key == "x")
        return &v.x;
    if (key == "y")
        return &v.y;
    if (key == "z")
        return &v.z;
    throw std::runtime_error(luamath::InvalidIndexText(std::string(key)));
}

// Keys that are no member: an integer or a string key; anything else matches nothing.
float* ComponentByKey(lua_State* L, V3& v, int keyIdx) {
    if (lua_isinteger(L, keyIdx))
        return ComponentByIndex(v, lua_tointeger(L, keyIdx));
    if (lua_type(L, keyIdx) == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, keyIdx, &n);
        return ComponentByName(v, std::string_view(s, n));
    }
    throw lua::LuaErrorText{lua::kErrNoMatch, true};
}

std::string Text(const V3& v) { return fmt::format("Vec3({},{},{})", v.x, v.y, v.z); }
std::string Text(const V3i& v) { return fmt::format("Vec3i({},{},{})", v.x, v.y, v.z); }

void ClampV(V3& v, const V3& lo, const V3& hi) {
    luamath::ClampLowFirst(v.x, lo.x, hi.x);
    luamath::ClampLowFirst(v.y, lo.y, hi.y);
    luamath::ClampLowFirst(v.z, lo.z, hi.z);
}
// The integer vector tests the lower bound as c < lo (same outcome for integers).
void ClampV(V3i& v, const V3i& lo, const V3i& hi) {
    luamath::ClampLowFirst(v.x, lo.x, hi.x);
    luamath::ClampLowFirst(v.y, lo.y, hi.y);
    luamath::ClampLowFirst(v.z, lo.z, hi.z);
}

void BindVec3(lua_State* L) {
    CreateYQUsertype<V3>(L, "Vec3")
        .Ctor([] { return V3(); }, [](float s) { return V3(s); }, [](const V3& v) { return v; },
              [](const V2& v, float z) { return V3(v.x, v.y, z); }, [](float x, const V2& v) { return V3(x, v.x, v.y); },
              [](float x, float y, float z) { return V3(x, y, z); })
        .Property("x", &V3::x, &V3::x)
        .Property("y", &V3::y, &V3::y)
        .Property("z", &V3::z, &V3::z)
        .StaticReadonly("zero", [] { return V3(0, 0, 0); })
        .StaticReadonly("up", [] { return V3(0, 1, 0); })
        .StaticReadonly("right", [] { return V3(1, 0, 0); })
        .StaticReadonly("forward", [] { return V3(0, 0, -1); })
        .StaticReadonly("down", [] { return V3(0, -1, 0); })
        .StaticReadonly("left", [] { return V3(-1, 0, 0); })
        .StaticReadonly("back", [] { return V3(0, 0, 1); })
        .Method("Copy", &V3::Copy)
        .Method("Len", &V3::Length)
        .Method("LenSqr", &V3::SqrLength)
        .Method("Length", &V3::Length)
        .Method("SqrLength", &V3::SqrLength)
        .Method("IsZero", &V3::IsZero)
        .Method("IsAnyNaN", &V3::IsAnyNaN)
        .Method("GetAbs", &V3::GetAbs)
        .Method(
            "Clamp", [](V3& v, const V3& lo, const V3& hi) { ClampV(v, lo, hi); },
            [](V3& v, float lo, float hi) { ClampV(v, V3(lo), V3(hi)); })
        .Method(
            "Dot", [](const V3& a, const V3& b) { return DotF(a, b); },
            [](const V3& a, const V3i& b) { return DotF(a, ToF(b)); })
        .Method("Set",
                [](V3& v, float x, float y, float z) {
                    v.x = x;
                    v.y = y;
                    v.z = z;
                })
        .Method("SetFrom", [](V3& v, const V3& o) { v = o; })
        .Method("Lerp",
                [](const V3& a, const V3& b, float t) {
                    t = luamath::ClampT(t);
                    return V3(t * b.x + a.x * (1.0f - t), t * b.y + a.y * (1.0f - t), t * b.z + a.z * (1.0f - t));
                })
        .Method("Normalize",
                [](lua_State* S) {
                    luamath::SelfAt<V3>(S).Normalize();
                    return luamath::ReturnSelf(S);
                })
        .Method("GetNormalized", &V3::GetNormalized)
        .Method("Ceil", [](V3& v) { v = PerComp(v, CeilF); })
        .Method("GetCeiled", [](const V3& v) { return PerComp(v, CeilF); })
        .Method("Floor", [](V3& v) { v = PerComp(v, FloorF); })
        .Method("GetFloored", [](const V3& v) { return PerComp(v, FloorF); })
        .Method("Round", [](V3& v) { v = PerComp(v, RoundF); })
        .Method("GetRounded", [](const V3& v) { return PerComp(v, RoundF); })
        .Method("Min", &V3::Min)
        .Method("Max", &V3::Max)
        .Method("DistanceTo", &V3::DistanceTo)
        .Method("Dist", &V3::DistanceTo)
        .Method("DistSqr", &V3::DistSqr)
        .Method("ToDeg", &V3::ToDeg)
        .Method("ToRad", &V3::ToRad)
        .Method(
            "Cross", [](const V3& a, const V3& b) { return a.Cross(b); },
            [](const V3& a, const V3i& b) { return a.Cross(ToF(b)); })
        .Method(
            "SmoothDamp",
            [](V3& v, const V3& target, V3& vel, float st, float dt) { v.SmoothDamp(target, vel, st, dt, kMaxFloat); },
            [](V3& v, const V3& target, V3& vel, float st, float dt, float maxSpeed) {
                v.SmoothDamp(target, vel, st, dt, maxSpeed);
            })
        .Meta("__tostring", [](const V3& v) { return Text(v); })
        .Meta(
            "__add", [](const V3& a, const V3& b) { return a + b; }, [](float s, const V3& v) { return s + v; },
            [](const V3& v, float s) { return v + s; })
        .Meta(
            "__sub", [](const V3& a, const V3& b) { return a - b; }, [](float s, const V3& v) { return s - v; },
            [](const V3& v, float s) { return v - s; })
        .Meta(
            "__mul", [](const V3& a, const V3& b) { return a * b; }, [](float s, const V3& v) { return s * v; },
            [](const V3& v, float s) { return v * s; })
        .Meta(
            "__div",
            [](const V3& a, const V3& b) {
                CheckDivisor(b);
                return a / b;
            },
            [](float s, const V3& v) {
                CheckDivisor(v);
                return s / v;
            },
            [](const V3& v, float s) {
                CheckDivisor(s);
                return v / s;
            })
        .Meta(
            "__pow", [](const V3& a, const V3& b) { return Pow(a, b); }, [](float s, const V3& v) { return Pow(V3(s), v); },
            [](const V3& v, float s) { return Pow(v, V3(s)); })
        .Meta(
            "__mod",
            [](const V3& a, const V3& b) {
                CheckDivisor(b);
                return a % b;
            },
            [](float s, const V3& v) {
                CheckDivisor(v);
                return s % v;
            },
            [](const V3& v, float s) {
                CheckDivisor(s);
                return v % s;
            })
        .Meta("__unm", [](const V3& v) { return -v; })
        .Meta("__eq", [](const V3& a, const V3& b) { return a == b; })
        // Keys that are no member: components by 1-based index or by name.
        .IndexFallback([](lua_State* S, V3& v) { return *ComponentByKey(S, v, 2); })
        .NewIndexFallback([](lua_State* S, V3& v) {
            if (!lua_isinteger(S, 2) && lua_type(S, 2) != LUA_TSTRING)
                throw lua::LuaErrorText{lua::kErrNoMatch, true};
            if (lua_type(S, 3) != LUA_TNUMBER)
                throw lua::LuaErrorText{lua::kErrNoMatch, true};
            const float value = static_cast<float>(lua_tonumber(S, 3));
            *ComponentByKey(S, v, 2) = value;
        });
}

void DocVec3(lua_State* L) {
    LuaDocClass doc("Vec3", true, true, false);
    doc.Constructors({
        {"Vec3", {"xyz : float?"}, {"Vec3"}, "", false},
        {"Vec3", {"x : float", "y : float", "z : float"}, {"Vec3"}, "", false},
        {"Vec3", {"xy : Vec2", "z : float"}, {"Vec3"}, "", false},
        {"Vec3", {"x : float", "yz : Vec2"}, {"Vec3"}, "", false},
        {"Vec3", {"vec3 : Vec3"}, {"Vec3"}, "", false},
        {"Vec3", {"vec4 : Vec4"}, {"Vec3"}, "", false},
    });
    doc.Properties({
        {"x : float", "X component of the vector."},
        {"y : float", "Y component of the vector."},
        {"z : float", "Z component of the vector."},
        {"zero : Vec3 : readonly", "Returns a vector with all components set to zero."},
        {"up : Vec3 : readonly", "Returns a vector pointing up (0, 1, 0)."},
        {"right : Vec3 : readonly", "Returns a vector pointing right (1, 0, 0)."},
        {"forward : Vec3 : readonly", "Returns a vector pointing forward (0, 0, -1)."},
        {"down : Vec3 : readonly", "Returns a vector pointing down (0, -1, 0)."},
        {"left : Vec3 : readonly", "Returns a vector pointing left (-1, 0, 0)."},
        {"back : Vec3 : readonly", "Returns a vector pointing back (0, 0, 1)."},
    });
    doc.Functions({
        {"Len", {}, {"number"}, "Returns the length (magnitude) of the vector. Deprecated, use Length().", false},
        {"LenSqr", {}, {"number"}, "Returns the squared length of the vector.", false},
        {"Length", {}, {"number"}, "Returns the length (magnitude) of the vector.", false},
        {"SqrLength", {}, {"number"}, "Returns the squared length of the vector.", false},
        {"Copy", {}, {"Vec3"}, "Returns a copy of the vector.", false},
        {"IsZero", {}, {"bool"}, "Returns true if the vector is zero.", false},
        {"IsAnyNaN", {}, {"bool"}, "Returns true if any component of the vector is NaN.", false},
        {"GetAbs", {}, {"Vec3"}, "Returns a vector with absolute values of each component.", false},
        {"Clamp", {"min : number | Vec3", "max : number | Vec3"}, {},
         "Clamps each component of the vector between min and max values.", false},
        {"Dot", {"vec : Vec3 | Vec3i"}, {"number"}, "Returns the dot product of this vector and another vector.",
         false},
        {"Set", {"x : number", "y : number", "z : number"}, {},
         "Sets the components of the vector in-place. Use to mutate a pre-allocated Vec3 without allocating a new one.",
         false},
        {"SetFrom", {"other : Vec3"}, {},
         "Copies components from another Vec3 in-place. Use to mutate a pre-allocated Vec3 without allocating a new "
         "one.",
         false},
        {"Lerp", {"vec : Vec3", "t : number"}, {"Vec3"},
         "Returns the linear interpolation between this vector and another vector by t (clamped between 0 and 1).",
         false},
        {"Normalize", {}, {}, "Normalizes the vector in place. Safe to call on zero-length vectors.", false},
        {"GetNormalized", {}, {"Vec3"}, "Returns a normalized copy of the vector. Safe to call on zero-length vectors.",
         false},
        {"Ceil", {}, {}, "Applies ceiling to each component of the vector in place.", false},
        {"GetCeiled", {}, {"Vec3"}, "Returns a new vector with ceiling applied to each component.", false},
        {"Floor", {}, {}, "Applies floor to each component of the vector in place.", false},
        {"GetFloored", {}, {"Vec3"}, "Returns a new vector with floor applied to each component.", false},
        {"Round", {}, {}, "Rounds each component of the vector in place.", false},
        {"GetRounded", {}, {"Vec3"}, "Returns a new vector with each component rounded.", false},
        {"Min", {}, {"number"}, "Returns the minimum component value of the vector.", false},
        {"Max", {}, {"number"}, "Returns the maximum component value of the vector.", false},
        {"DistanceTo", {"point : Vec3"}, {"number"}, "Returns the distance to another vector.", false},
        {"Dist", {"point : Vec3"}, {"number"}, "Returns the distance to another vector.", false},
        {"DistSqr", {"point : Vec3"}, {"number"}, "Returns the squared distance to another vector.", false},
        {"ToDeg", {}, {}, "Converts each component from radians to degrees in place.", false},
        {"ToRad", {}, {}, "Converts each component from degrees to radians in place.", false},
        {"Cross", {"vec : Vec3 | Vec3i"}, {"Vec3"}, "Returns the cross product of this vector and another vector.",
         false},
        {"SmoothDamp",
         {"target : Vec3", "outVelocity : Vec3", "smoothTime : number", "deltaTime : number", "maxSpeed : number?"},
         {},
         "Critically damped smoothing toward target. Mutates self and outVelocity in place.",
         false},
    });
    const std::vector<std::string> vv{"a : Vec3", "b : Vec3"}, fv{"a : float", "b : Vec3"}, vf{"a : Vec3", "b : float"};
    const std::vector<std::string> r{"Vec3"};
    doc.Operators({
        {"__add", vv, r, "Adds two vectors", false},
        {"__add", fv, r, "Adds a float to a vector", false},
        {"__add", vf, r, "Adds a vector to a float", false},
        {"__sub", vv, r, "Subtracts two vectors", false},
        {"__sub", fv, r, "Subtracts a vector from a float", false},
        {"__sub", vf, r, "Subtracts a float from a vector", false},
        {"__mul", vv, r, "Multiplies two vectors", false},
        {"__mul", fv, r, "Multiplies a vector by a float", false},
        {"__mul", vf, r, "Multiplies a vector by a float", false},
        {"__div", vv, r, "Divides two vectors", false},
        {"__div", fv, r, "Divides a float by a vector", false},
        {"__div", vf, r, "Divides a vector by a float", false},
        {"__pow", vv, r, "Raises each component of the vector to the power of another vector's components.", false},
        {"__pow", fv, r, "Raises each component of the vector to the power of the float.", false},
        {"__pow", vf, r, "Raises each component of the vector to the power of the float.", false},
        {"__mod", vv, r, "Applies modulo operation between two vectors.", false},
        {"__mod", fv, r, "Applies modulo operation between a float and a vector.", false},
        {"__mod", vf, r, "Applies modulo operation between a vector and a float.", false},
        {"__unm", {"a : Vec3"}, r, "Negates the vector.", false},
        {"__eq", vv, {"bool"}, "Checks if two vectors are equal.", false},
        {"__index", {"v : Vec3", "i : int"}, {"float"}, "Accesses vector components by index (1-based).", false},
        {"__index", {"v : Vec3", "i : string"}, {"float"}, "Accesses vector components by name ('x', 'y', 'z').",
         false},
        {"__newindex", {"v : Vec3", "i : int", "value : float"}, {}, "Sets vector component by index (1-based).",
         false},
        {"__newindex", {"v : Vec3", "i : string", "value : float"}, {},
         "Sets vector component by name ('x', 'y', 'z').", false},
        {"__tostring", {"a : Vec3"}, {"string"}, "Returns a string representation of the vector", false},
    });
    doc.Register(L);
}

void BindVec3i(lua_State* L) {
    CreateYQUsertype<V3i>(L, "Vec3i")
        .Ctor([] { return V3i(); }, [](int32_t s) { return V3i(s); }, [](const V3i& v) { return v; },
              [](const V4i& v) { return V3i(v.x, v.y, v.z); }, [](const V2i& v, int32_t z) { return V3i(v.x, v.y, z); },
              [](int32_t x, const V2i& v) { return V3i(x, v.x, v.y); },
              [](int32_t x, int32_t y, int32_t z) { return V3i(x, y, z); })
        .Property("x", &V3i::x, &V3i::x)
        .Property("y", &V3i::y, &V3i::y)
        .Property("z", &V3i::z, &V3i::z)
        .Method("Copy", &V3i::Copy)
        .Meta("__tostring", [](const V3i& v) { return Text(v); })
        .Meta(
            "__add", [](const V3i& a, const V3i& b) { return a + b; }, [](int32_t s, const V3i& v) { return s + v; },
            [](const V3i& v, int32_t s) { return v + s; })
        .Meta(
            "__sub", [](const V3i& a, const V3i& b) { return a - b; }, [](int32_t s, const V3i& v) { return s - v; },
            [](const V3i& v, int32_t s) { return v - s; })
        .Meta(
            "__mul", [](const V3i& a, const V3i& b) { return a * b; }, [](int32_t s, const V3i& v) { return s * v; },
            [](const V3i& v, int32_t s) { return v * s; })
        .Meta(
            "__div", [](const V3i& a, const V3i& b) { return a / b; }, [](int32_t s, const V3i& v) { return s / v; },
            [](const V3i& v, int32_t s) { return v / s; })
        .Meta(
            "__band", [](const V3i& a, const V3i& b) { return a & b; }, [](const V3i& v, int32_t s) { return v & V3i(s); },
            [](int32_t s, const V3i& v) { return V3i(s) & v; })
        .Meta(
            "__bor", [](const V3i& a, const V3i& b) { return a | b; }, [](const V3i& v, int32_t s) { return v | V3i(s); },
            [](int32_t s, const V3i& v) { return V3i(s) | v; })
        .Meta(
            "__bxor", [](const V3i& a, const V3i& b) { return a ^ b; }, [](const V3i& v, int32_t s) { return v ^ V3i(s); },
            [](int32_t s, const V3i& v) { return V3i(s) ^ v; })
        .Meta("__bnot", [](const V3i& v) { return ~v; })
        .Meta(
            "__shl", [](const V3i& a, const V3i& b) { return a << b; }, [](const V3i& v, int32_t s) { return v << V3i(s); },
            [](int32_t s, const V3i& v) { return V3i(s) << v; })
        .Meta(
            "__shr", [](const V3i& a, const V3i& b) { return a >> b; }, [](const V3i& v, int32_t s) { return v >> V3i(s); },
            [](int32_t s, const V3i& v) { return V3i(s) >> v; })
        .Meta(
            "__mod", [](const V3i& a, const V3i& b) { return a % b; }, [](int32_t s, const V3i& v) { return s % v; },
            [](const V3i& v, int32_t s) { return v % s; })
        .IndexFallback([](V3i& v, std::int64_t key) { return *ComponentByIndex(v, key); })
        .NewIndexFallback([](V3i& v, std::int64_t key, int32_t value) { *ComponentByIndex(v, key) = value; })
        .Meta(
            "__pow", [](const V3i& a, const V3i& b) { return Pow(a, b); },
            [](int32_t s, const V3i& v) { return Pow(V3i(s), v); }, [](const V3i& v, int32_t s) { return Pow(v, V3i(s)); })
        .Meta("__unm", [](const V3i& v) { return -v; })
        .Meta("__eq", [](const V3i& a, const V3i& b) { return a == b; })
        .Method("Len", &V3i::Length)
        .Method("Length", &V3i::Length)
        .Method("SqrLength", &V3i::SqrLength)
        .Method("IsZero", &V3i::IsZero)
        .Method("GetAbs", &V3i::GetAbs)
        .Method("Min", &V3i::Min)
        .Method("Max", &V3i::Max)
        .Method(
            "Clamp", [](V3i& v, const V3i& lo, const V3i& hi) { ClampV(v, lo, hi); },
            [](V3i& v, int32_t lo, int32_t hi) { ClampV(v, V3i(lo), V3i(hi)); })
        // Computed in float and truncated, as scripts have always received it.
        .Method(
            "Dot", [](const V3i& a, const V3i& b) { return luamath::FloatToInt64Trunc(DotF(ToF(a), ToF(b))); },
            [](const V3i& a, const V3& b) { return luamath::FloatToInt64Trunc(DotF(ToF(a), b)); });
}

void DocVec3i(lua_State* L) {
    LuaDocClass doc("Vec3i", true, true, false);
    doc.Constructors({
        {"Vec3i", {"xyz : int?"}, {}, "", false},
        {"Vec3i", {"x : int", "y : int", "z : int"}, {}, "", false},
        {"Vec3i", {"xy : Vec2i", "z : int"}, {}, "", false},
        {"Vec3i", {"x : int", "yz : Vec2i"}, {}, "", false},
        {"Vec3i", {"vec3 : Vec3i"}, {}, "", false},
        {"Vec3i", {"vec4 : Vec4i"}, {}, "", false},
    });
    doc.Properties({
        {"x : int", "X component of the vector."},
        {"y : int", "Y component of the vector."},
        {"z : int", "Z component of the vector."},
    });
    doc.Functions({
        {"Len", {}, {"int"}, "Returns the length (magnitude) of the vector.", false},
        {"Length", {}, {"int"}, "Returns the length (magnitude) of the vector.", false},
        {"SqrLength", {}, {"int"}, "Returns the squared length of the vector.", false},
        {"IsZero", {}, {"bool"}, "Returns true if the vector is zero.", false},
        {"Copy", {}, {"Vec3i"}, "Returns a copy of the vector.", false},
        {"GetAbs", {}, {"Vec3i"}, "Returns a vector with absolute values of each component.", false},
        {"Min", {}, {"int"}, "Returns the minimum component value of the vector.", false},
        {"Max", {}, {"int"}, "Returns the maximum component value of the vector.", false},
        {"Clamp", {"min : number | Vec3i", "max : number | Vec3i"}, {},
         "Clamps each component of the vector between min and max values.", false},
        {"Dot", {"vec : Vec3i | Vec3"}, {"int"}, "Returns the dot product of this vector and another vector.", false},
    });
    const std::vector<std::string> vv{"a : Vec3i", "b : Vec3i"}, iv{"a : int", "b : Vec3i"}, vi{"a : Vec3i", "b : int"};
    const std::vector<std::string> r{"Vec3i"};
    doc.Operators({
        {"__add", vv, r, "Adds two vectors", false},
        {"__add", iv, r, "Adds an integer to a vector", false},
        {"__add", vi, r, "Adds a vector to an integer", false},
        {"__sub", vv, r, "Subtracts two vectors", false},
        {"__sub", iv, r, "Subtracts a vector from an integer", false},
        {"__sub", vi, r, "Subtracts an integer from a vector", false},
        {"__mul", vv, r, "Multiplies two vectors", false},
        {"__mul", iv, r, "Multiplies a vector by an integer", false},
        {"__mul", vi, r, "Multiplies a vector by an integer", false},
        {"__div", vv, r, "Divides two vectors", false},
        {"__div", iv, r, "Divides an integer by a vector", false},
        {"__div", vi, r, "Divides a vector by an integer", false},
        {"__pow", vv, r, "Raises each component of the vector to the power of another vector's components.", false},
        {"__pow", iv, r, "Raises each component of the vector to the power of the integer.", false},
        {"__pow", vi, r, "Raises each component of the vector to the power of the integer.", false},
        {"__mod", vv, r, "Applies modulo operation between two vectors.", false},
        {"__mod", iv, r, "Applies modulo operation between an integer and a vector.", false},
        {"__mod", vi, r, "Applies modulo operation between a vector and an integer.", false},
        {"__band", vv, r, "Bitwise AND between two vectors.", false},
        {"__band", vi, r, "Bitwise AND between a vector and an integer.", false},
        {"__band", iv, r, "Bitwise AND between an integer and a vector.", false},
        {"__bor", vv, r, "Bitwise OR between two vectors.", false},
        {"__bor", vi, r, "Bitwise OR between a vector and an integer.", false},
        {"__bor", iv, r, "Bitwise OR between an integer and a vector.", false},
        {"__bxor", vv, r, "Bitwise XOR between two vectors.", false},
        {"__bxor", vi, r, "Bitwise XOR between a vector and an integer.", false},
        {"__bxor", iv, r, "Bitwise XOR between an integer and a vector.", false},
        {"__bnot", {"a : Vec3i"}, r, "Bitwise NOT of the vector.", false},
        {"__shl", vv, r, "Left shift of the vector by another vector's components.", false},
        {"__shl", vi, r, "Left shift of the vector by an integer.", false},
        {"__shl", iv, r, "Left shift of an integer by the vector's components.", false},
        {"__shr", vv, r, "Right shift of the vector by another vector's components.", false},
        {"__shr", vi, r, "Right shift of the vector by an integer.", false},
        {"__shr", iv, r, "Right shift of an integer by the vector's components.", false},
        {"__unm", {"a : Vec3i"}, r, "Negates the vector.", false},
        {"__eq", vv, {"bool"}, "Checks if two vectors are equal.", false},
        {"__index", {"v : Vec3i", "i : int"}, {"int"}, "Accesses vector components by index (1-based).", false},
        {"__newindex", {"v : Vec3i", "i : int", "value : int"}, {}, "Sets vector component by index (1-based).", false},
        {"__tostring", {"a : Vec3i"}, {"string"}, "Returns a string representation of the vector", false},
    });
    doc.Register(L);
}

} // namespace

void LuaReg_Vec3(lua_State* L) {
    BindVec3(L);
    DocVec3(L);
    BindVec3i(L);
    DocVec3i(L);
}

} // namespace yq
