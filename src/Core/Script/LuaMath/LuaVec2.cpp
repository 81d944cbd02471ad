// Lua classes Vec2 and Vec2i: constructors, members, metamethods and doc records.
//
// Overload sets are tried in the order written; a Vec2 never stands in for a Vec2i
// parameter or the reverse, mixing happens only in the overloads naming both. Float
// paths raise "Division by 0", integer paths "Division by zero" (thrown natively).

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
#include <string>

namespace yq {

namespace {

using V2 = TVector2<float>;
using V2i = TVector2<int32_t>;
using V2d = TVector2<double>;
using V3 = TVector3<float>;
using V3i = TVector3<int32_t>;
using V3d = TVector3<double>;
using V4i = TVector4<int32_t>;
using V4d = TVector4<double>;
using luamath::ThrowFloatDivZero;

constexpr float kMaxFloat = std::numeric_limits<float>::max();
constexpr float kRadToDeg2 = 57.29578f;
constexpr float kDegToRad2 = 0.017453292f;

V2 ToF(V2i v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }
V2i ToI(V2 v) { return {math::FloatToIntTrunc(v.x), math::FloatToIntTrunc(v.y)}; }

void CheckDivisor(V2 b) {
    if (b.x == 0.0f || b.y == 0.0f)
        ThrowFloatDivZero();
}
void CheckDivisor(float b) {
    if (b == 0.0f)
        ThrowFloatDivZero();
}

V2 Rotated(V2 v, float angle) {
    const float a = angle * kDegToRad2;
    const float s = std::sin(a), c = std::cos(a);
    return {c * v.x - s * v.y, s * v.x + c * v.y};
}

void ClampV(V2& v, V2 lo, V2 hi) {
    luamath::ClampLowFirst(v.x, lo.x, hi.x);
    luamath::ClampLowFirst(v.y, lo.y, hi.y);
}
void ClampV(V2i& v, V2i lo, V2i hi) {
    luamath::ClampLowFirst(v.x, lo.x, hi.x);
    luamath::ClampLowFirst(v.y, lo.y, hi.y);
}

template <class F>
V2 PerComp(V2 v, F f) {
    return {f(v.x), f(v.y)};
}
float RoundF(float c) { return std::round(c); }
float CeilF(float c) { return std::ceil(c); }
float FloorF(float c) { return std::floor(c); }

std::string Text(const V2& v) { return fmt::format("Vec2({},{})", v.x, v.y); }
std::string Text(const V2i& v) { return fmt::format("Vec2i({},{})", v.x, v.y); }

void BindVec2(lua_State* L) {
    CreateYQUsertype<V2>(L, "Vec2")
        .Ctor([] { return V2(); }, [](float xy) { return V2(xy); }, [](float x, float y) { return V2(x, y); },
              [](const V2& v) { return v; }, [](const V2i& v) { return ToF(v); },
              [](const V2d& v) { return V2(static_cast<float>(v.x), static_cast<float>(v.y)); },
              [](const V3& v) { return V2(v.x, v.y); }, [](const V3i& v) { return ToF({v.x, v.y}); },
              [](const V3d& v) { return V2(static_cast<float>(v.x), static_cast<float>(v.y)); },
              [](const V4i& v) { return ToF({v.x, v.y}); },
              [](const V4d& v) { return V2(static_cast<float>(v.x), static_cast<float>(v.y)); })
        .Property("x", &V2::x, &V2::x)
        .Property("y", &V2::y, &V2::y)
        .StaticReadonly("zero", [] { return V2(); })
        .Method("Copy", &V2::Copy)
        .Method("Len", &V2::Length)
        .Method("Length", &V2::Length)
        .Method("SqrLength", &V2::SqrLength)
        .Method("IsZero", &V2::IsZero)
        .Method("GetAbs", &V2::GetAbs)
        .Method(
            "Clamp", [](V2& v, float lo, float hi) { ClampV(v, V2(lo), V2(hi)); },
            [](V2& v, const V2& lo, const V2& hi) { ClampV(v, lo, hi); })
        .Method(
            "Dot", [](const V2& a, const V2& b) { return a.x * b.x + a.y * b.y; },
            [](const V2& a, const V2i& b) {
                const V2 f = ToF(b);
                return a.x * f.x + a.y * f.y;
            })
        .Method("IsAnyNaN", &V2::IsAnyNaN)
        .Method("Lerp",
                [](const V2& a, const V2& b, float t) {
                    t = luamath::ClampT(t);
                    return V2(t * b.x + (1.0f - t) * a.x, t * b.y + (1.0f - t) * a.y);
                })
        .Method("Normalize",
                [](lua_State* S) {
                    luamath::SelfAt<V2>(S).Normalize();
                    return luamath::ReturnSelf(S);
                })
        .Method("GetNormalized", &V2::GetNormalized)
        .Method("Ceil", [](V2& v) { v = PerComp(v, CeilF); })
        .Method("GetCeiled", [](const V2& v) { return PerComp(v, CeilF); })
        .Method("Floor", [](V2& v) { v = PerComp(v, FloorF); })
        .Method("GetFloored", [](const V2& v) { return PerComp(v, FloorF); })
        .Method("Round", [](V2& v) { v = PerComp(v, RoundF); })
        .Method("GetRounded", [](const V2& v) { return PerComp(v, RoundF); })
        .Method("DistanceTo", &V2::DistanceTo)
        .Method("GetAngle", [](const V2& v) { return std::atan2(v.y, v.x) * kRadToDeg2; })
        .Method("Rotate", [](V2& v, float angle) { v = Rotated(v, angle); })
        .Method("GetRotated", [](const V2& v, float angle) { return Rotated(v, angle); })
        .Method(
            "SmoothDamp",
            [](V2& v, const V2& target, V2& vel, float st, float dt) { v.SmoothDamp(V2(target), vel, st, dt, kMaxFloat); },
            [](V2& v, const V2& target, V2& vel, float st, float dt, float maxSpeed) {
                v.SmoothDamp(V2(target), vel, st, dt, maxSpeed);
            })
        .Meta("__tostring", [](const V2& v) { return Text(v); })
        .Meta(
            "__add", [](const V2& a, const V2& b) { return a + b; }, [](float a, const V2& b) { return a + b; },
            [](const V2& a, float b) { return a + b; }, [](const V2& a, const V2i& b) { return a + ToF(b); })
        .Meta(
            "__sub", [](const V2& a, const V2& b) { return a - b; }, [](float a, const V2& b) { return a - b; },
            [](const V2& a, float b) { return a - b; }, [](const V2& a, const V2i& b) { return a - ToF(b); })
        .Meta(
            "__mul", [](const V2& a, const V2& b) { return a * b; }, [](float a, const V2& b) { return a * b; },
            [](const V2& a, float b) { return a * b; }, [](const V2& a, const V2i& b) { return a * ToF(b); })
        .Meta(
            "__div",
            [](const V2& a, const V2& b) {
                CheckDivisor(b);
                return a / b;
            },
            [](float a, const V2& b) {
                CheckDivisor(b);
                return a / b;
            },
            [](const V2& a, float b) {
                CheckDivisor(b);
                return a / b;
            },
            [](const V2& a, const V2i& b) {
                CheckDivisor(ToF(b));
                return a / ToF(b);
            })
        .Meta("__unm", [](const V2& a) { return -a; })
        .Meta(
            "__eq", [](const V2& a, const V2& b) { return a == b; }, [](const V2& a, const V2i& b) { return a == ToF(b); })
        .Meta(
            "__mod",
            [](const V2& a, const V2& b) {
                CheckDivisor(b);
                return a % b;
            },
            [](float a, const V2& b) {
                CheckDivisor(b);
                return a % b;
            },
            [](const V2& a, float b) {
                CheckDivisor(b);
                return a % b;
            },
            [](const V2& a, const V2i& b) {
                CheckDivisor(ToF(b));
                return a % ToF(b);
            })
        .Meta(
            "__pow", [](const V2& a, const V2& b) { return Pow(a, b); }, [](float a, const V2& b) { return Pow(V2(a), b); },
            [](const V2& a, float b) { return Pow(a, V2(b)); }, [](const V2& a, const V2i& b) { return Pow(a, ToF(b)); });
}

void DocVec2(lua_State* L) {
    LuaDocClass doc("Vec2", true, true, false);
    doc.Constructors({
        {"Vec2", {"xy : number?"}, {"Vec2"}, "", false},
        {"Vec2", {"x : number", "y : number"}, {"Vec2"}, "", false},
        {"Vec2", {"v : Vec2 | Vec2i"}, {"Vec2"}, "", false},
        {"Vec2", {"v : Vec3 | Vec3i"}, {"Vec2"}, "", false},
        {"Vec2", {"v : Vec4 | Vec4i"}, {"Vec2"}, "", false},
    });
    doc.Properties({
        {"x : number", "X component of the vector."},
        {"y : number", "Y component of the vector."},
        {"zero : Vec2 : readonly", "Read-only. A vector with all components set to zero."},
    });
    doc.Functions({
        {"Len", {}, {"number"}, "Returns the length (magnitude) of the vector.", false},
        {"Length", {}, {"number"}, "Returns the length (magnitude) of the vector.", false},
        {"Copy", {}, {"Vec2"}, "Returns a copy of the vector.", false},
        {"SqrLength", {}, {"number"}, "Returns the squared length of the vector.", false},
        {"IsZero", {}, {"bool"}, "Checks if the vector is a zero vector.", false},
        {"GetAbs", {}, {"Vec2"}, "Returns a vector with the absolute values of the components.", false},
        {"Clamp", {"minValue : number | Vec2", "maxValue : number | Vec2"}, {},
         "Clamps each component of the vector between minValue and maxValue.", false},
        {"Dot", {"v : Vec2 | Vec2i"}, {"number"}, "Calculates the dot product with another Vec2.", false},
        {"IsAnyNaN", {}, {"bool"}, "Checks if any component of the vector is NaN.", false},
        {"Lerp", {"b : Vec2", "t : number"}, {"Vec2"},
         "Linearly interpolates between this vector and vector b by t (clamped between 0 and 1).", false},
        {"Normalize", {}, {}, "Normalizes the vector in place. If the vector is zero, it remains unchanged.", false},
        {"GetNormalized", {}, {"Vec2"},
         "Returns a normalized copy of the vector. If the vector is zero, returns a zero vector.", false},
        {"Ceil", {}, {}, "Applies the ceiling function to each component of the vector in place.", false},
        {"GetCeiled", {}, {"Vec2"}, "Returns a new vector with each component rounded up to the nearest integer.",
         false},
        {"Floor", {}, {}, "Applies the floor function to each component of the vector in place.", false},
        {"GetFloored", {}, {"Vec2"}, "Returns a new vector with each component rounded down to the nearest integer.",
         false},
        {"Round", {}, {}, "Rounds each component of the vector to the nearest integer in place.", false},
        {"GetRounded", {}, {"Vec2"}, "Returns a new vector with each component rounded to the nearest integer.",
         false},
        {"DistanceTo", {"v : Vec2"}, {"number"}, "Calculates the distance to another Vec2.", false},
        {"GetAngle", {}, {"number"}, "Returns the angle of the vector in degrees.", false},
        {"Rotate", {"angle : number"}, {}, "Rotates the vector in place by the given angle in degrees.", false},
        {"GetRotated", {"angle : number"}, {"Vec2"}, "Returns a new vector rotated by the given angle in degrees.",
         false},
        {"SmoothDamp",
         {"target : Vec2", "outVelocity : Vec2", "smoothTime : number", "deltaTime : number", "maxSpeed : number?"},
         {},
         "Critically damped smoothing toward target. Mutates self and outVelocity in place.",
         false},
    });
    const std::vector<std::string> vv{"a : Vec2", "b : Vec2"}, nv{"a : number", "b : Vec2"},
        vn{"a : Vec2", "b : number"}, vi{"a : Vec2", "b : Vec2i"};
    doc.Operators({
        {"__add", vv, {"Vec2"}, "Adds two vectors", false},
        {"__add", nv, {"Vec2"}, "Adds a number to each component of the vector", false},
        {"__add", vn, {"Vec2"}, "Adds a number to each component of the vector", false},
        {"__add", vi, {"Vec2"}, "Adds a Vec2i to the Vec2", false},
        {"__sub", vv, {"Vec2"}, "Subtracts two vectors", false},
        {"__sub", nv, {"Vec2"}, "Subtracts a vector from a number", false},
        {"__sub", vn, {"Vec2"}, "Subtracts a number from each component of the vector", false},
        {"__sub", vi, {"Vec2"}, "Subtracts a Vec2i from the Vec2", false},
        {"__mul", vv, {"Vec2"}, "Multiplies two vectors component-wise", false},
        {"__mul", nv, {"Vec2"}, "Multiplies each component of the vector by a number", false},
        {"__mul", vn, {"Vec2"}, "Multiplies each component of the vector by a number", false},
        {"__mul", vi, {"Vec2"}, "Multiplies the components of the vector with corresponding components of a Vec2i",
         false},
        {"__div", vv, {"Vec2"}, "Divides two vectors component-wise. Throws if any component of b is zero.", false},
        {"__div", nv, {"Vec2"}, "Divides a number by each component of the vector. Throws if any component is zero.",
         false},
        {"__div", vn, {"Vec2"}, "Divides each component of the vector by a number. Throws if the number is zero.",
         false},
        {"__div", vi, {"Vec2"}, "Divides the components of the vector by corresponding components of a Vec2i.",
         false},
        {"__unm", {"a : Vec2"}, {"Vec2"}, "Negates the vector", false},
        {"__eq", vv, {"bool"}, "Checks if two vectors are equal", false},
        {"__eq", vi, {"bool"}, "Checks if a Vec2 is equal to a Vec2i", false},
        {"__mod", vv, {"Vec2"},
         "Calculates the modulus of two vectors component-wise. Throws if any component of b is zero.", false},
        {"__mod", nv, {"Vec2"},
         "Calculates the modulus of a number by each component of the vector. Throws if any component is zero.",
         false},
        {"__mod", vn, {"Vec2"},
         "Calculates the modulus of each component of the vector by a number. Throws if the number is zero.", false},
        {"__mod", vi, {"Vec2"},
         "Calculates the modulus of the components of the vector by corresponding components of a Vec2i.", false},
        {"__pow", vv, {"Vec2"},
         "Raises each component of the vector to the power of corresponding components of another vector", false},
        {"__pow", nv, {"Vec2"}, "Raises each component of the vector to the power of a number", false},
        {"__pow", vn, {"Vec2"}, "Raises each component of the vector to the power of a number", false},
        {"__pow", vi, {"Vec2"}, "Raises each component of the vector to the power of corresponding components of a Vec2i",
         false},
        {"__tostring", {"a : Vec2"}, {"string"}, "Returns a string representation of the vector", false},
    });
    doc.Register(L);
}

void BindVec2i(lua_State* L) {
    CreateYQUsertype<V2i>(L, "Vec2i")
        .Ctor([] { return V2i(); }, [](int32_t xy) { return V2i(xy); }, [](int32_t x, int32_t y) { return V2i(x, y); },
              [](const V2i& v) { return v; }, [](const V2& v) { return ToI(v); },
              [](const V2d& v) { return V2i(math::FloatToIntTrunc(v.x), math::FloatToIntTrunc(v.y)); },
              [](const V3i& v) { return V2i(v.x, v.y); }, [](const V3& v) { return ToI({v.x, v.y}); },
              [](const V3d& v) { return V2i(math::FloatToIntTrunc(v.x), math::FloatToIntTrunc(v.y)); },
              [](const V4i& v) { return V2i(v.x, v.y); },
              [](const V4d& v) { return V2i(math::FloatToIntTrunc(v.x), math::FloatToIntTrunc(v.y)); })
        .Property("x", &V2i::x, &V2i::x)
        .Property("y", &V2i::y, &V2i::y)
        // A float vector, as scripts have always received it here.
        .StaticReadonly("zero", [] { return V2(); })
        .Meta(
            "__add", [](const V2i& a, const V2i& b) { return a + b; }, [](int32_t a, const V2i& b) { return a + b; },
            [](const V2i& a, int32_t b) { return a + b; }, [](const V2i& a, const V2& b) { return a + ToI(b); })
        .Meta(
            "__sub", [](const V2i& a, const V2i& b) { return a - b; }, [](int32_t a, const V2i& b) { return a - b; },
            [](const V2i& a, int32_t b) { return a - b; }, [](const V2i& a, const V2& b) { return a - ToI(b); })
        .Meta(
            "__mul", [](const V2i& a, const V2i& b) { return a * b; }, [](int32_t a, const V2i& b) { return a * b; },
            [](const V2i& a, int32_t b) { return a * b; }, [](const V2i& a, const V2& b) { return a * ToI(b); })
        .Meta(
            "__div", [](const V2i& a, const V2i& b) { return a / b; }, [](int32_t a, const V2i& b) { return a / b; },
            [](const V2i& a, int32_t b) { return a / b; }, [](const V2i& a, const V2& b) { return a / ToI(b); })
        .Meta("__tostring", [](const V2i& v) { return Text(v); })
        .Meta(
            "__band", [](const V2i& a, const V2i& b) { return a & b; }, [](const V2i& a, int32_t b) { return a & V2i(b); },
            [](int32_t a, const V2i& b) { return V2i(a) & b; })
        .Meta(
            "__bor", [](const V2i& a, const V2i& b) { return a | b; }, [](const V2i& a, int32_t b) { return a | V2i(b); },
            [](int32_t a, const V2i& b) { return V2i(a) | b; })
        .Meta(
            "__bxor", [](const V2i& a, const V2i& b) { return a ^ b; }, [](const V2i& a, int32_t b) { return a ^ V2i(b); },
            [](int32_t a, const V2i& b) { return V2i(a) ^ b; })
        .Meta("__bnot", [](const V2i& a) { return ~a; })
        .Meta(
            "__shl", [](const V2i& a, const V2i& b) { return a << b; }, [](const V2i& a, int32_t b) { return a << V2i(b); },
            [](int32_t a, const V2i& b) { return V2i(a) << b; })
        .Meta(
            "__shr", [](const V2i& a, const V2i& b) { return a >> b; }, [](const V2i& a, int32_t b) { return a >> V2i(b); },
            [](int32_t a, const V2i& b) { return V2i(a) >> b; })
        .Meta("__unm", [](const V2i& a) { return -a; })
        .Meta("__eq", [](const V2i& a, const V2i& b) { return a == b; })
        .Method("Copy", &V2i::Copy)
        .Method("Len", &V2i::Length)
        .Method("Length", &V2i::Length)
        .Method("SqrLength", &V2i::SqrLength)
        .Method("IsZero", &V2i::IsZero)
        .Method("GetAbs", &V2i::GetAbs)
        .Method(
            "Clamp", [](V2i& v, int32_t lo, int32_t hi) { ClampV(v, V2i(lo), V2i(hi)); },
            [](V2i& v, const V2i& lo, const V2i& hi) { ClampV(v, lo, hi); })
        .Method(
            "Dot", [](const V2i& a, const V2i& b) { return a.Dot(b); },
            [](const V2i& a, const V2& b) {
                const V2 f = ToF(a);
                return f.x * b.x + f.y * b.y;
            });
}

void DocVec2i(lua_State* L) {
    LuaDocClass doc("Vec2i", true, true, false);
    doc.Constructors({
        {"Vec2i", {"xy : number?"}, {}, "", false},
        {"Vec2i", {"x : number", "y : number"}, {}, "", false},
        {"Vec2i", {"v : Vec2 | Vec2i"}, {}, "", false},
        {"Vec2i", {"v : Vec3 | Vec3i"}, {}, "", false},
        {"Vec2i", {"v : Vec4 | Vec4i"}, {}, "", false},
    });
    doc.Properties({
        {"x : number", "X component of the vector."},
        {"y : number", "Y component of the vector."},
        {"zero : Vec2i : readonly", "Read-only. A vector with all components set to zero."},
    });
    doc.Functions({
        {"Len", {}, {"number"}, "Returns the length (magnitude) of the vector.", false},
        {"Length", {}, {"number"}, "Returns the length (magnitude) of the vector.", false},
        {"SqrLength", {}, {"number"}, "Returns the squared length of the vector.", false},
        {"Copy", {}, {"Vec2i"}, "Returns a copy of the vector.", false},
        {"IsZero", {}, {"bool"}, "Checks if the vector is a zero vector.", false},
        {"GetAbs", {}, {"Vec2i"}, "Returns a vector with the absolute values of the components.", false},
        {"Clamp", {"minValue : number | Vec2i", "maxValue : number | Vec2i"}, {},
         "Clamps each component of the vector between minValue and maxValue.", false},
        {"Dot", {"v : Vec2i | Vec2"}, {"number"}, "Calculates the dot product with another Vec2i or Vec2.", false},
    });
    const std::vector<std::string> vv{"a : Vec2i", "b : Vec2i"}, nv{"a : number", "b : Vec2i"},
        vn{"a : Vec2i", "b : number"}, vf{"a : Vec2i", "b : Vec2"}, vint{"a : Vec2i", "b : int"},
        intv{"a : int", "b : Vec2i"};
    const std::vector<std::string> r{"Vec2i"};
    doc.Operators({
        {"__add", vv, r, "Adds two vectors", false},
        {"__add", nv, r, "Adds a number to each component of the vector", false},
        {"__add", vn, r, "Adds a number to each component of the vector", false},
        {"__add", vf, r, "Adds a Vec2 to the Vec2i (truncating)", false},
        {"__sub", vv, r, "Subtracts two vectors", false},
        {"__sub", nv, r, "Subtracts a vector from a number", false},
        {"__sub", vn, r, "Subtracts a number from each component of the vector", false},
        {"__sub", vf, r, "Subtracts a Vec2 from the Vec2i (truncating)", false},
        {"__mul", vv, r, "Multiplies two vectors component-wise", false},
        {"__mul", nv, r, "Multiplies each component of the vector by a number", false},
        {"__mul", vn, r, "Multiplies each component of the vector by a number", false},
        {"__mul", vf, r, "Multiplies the components of the vector with corresponding components of a Vec2 (truncating)",
         false},
        {"__div", vv, r, "Divides two vectors component-wise. Throws if any component of b is zero.", false},
        {"__div", nv, r, "Divides a number by each component of the vector. Throws if any component is zero.", false},
        {"__div", vn, r, "Divides each component of the vector by a number. Throws if the number is zero.", false},
        {"__div", vf, r, "Divides the components of the vector by corresponding components of a Vec2 (truncating).",
         false},
        {"__unm", {"a : Vec2i"}, r, "Negates the vector", false},
        {"__eq", vv, {"bool"}, "Checks if two vectors are equal", false},
        {"__band", vv, r, "Bitwise AND operation", false},
        {"__band", vint, r, "Bitwise AND with an integer", false},
        {"__band", intv, r, "Bitwise AND with an integer", false},
        {"__bor", vv, r, "Bitwise OR operation", false},
        {"__bor", vint, r, "Bitwise OR with an integer", false},
        {"__bor", intv, r, "Bitwise OR with an integer", false},
        {"__bxor", vv, r, "Bitwise XOR operation", false},
        {"__bxor", vint, r, "Bitwise XOR with an integer", false},
        {"__bxor", intv, r, "Bitwise XOR with an integer", false},
        {"__bnot", {"a : Vec2i"}, r, "Bitwise NOT operation", false},
        {"__shl", vv, r, "Left shift by another vector", false},
        {"__shl", vint, r, "Left shift by an integer", false},
        {"__shl", intv, r, "Left shift an integer by the vector", false},
        {"__shr", vv, r, "Right shift by another vector", false},
        {"__shr", vint, r, "Right shift by an integer", false},
        {"__shr", intv, r, "Right shift an integer by the vector", false},
        {"__tostring", {"a : Vec2i"}, {"string"}, "Returns a string representation of the vector", false},
    });
    doc.Register(L);
}

} // namespace

void LuaReg_Vec2(lua_State* L) {
    BindVec2(L);
    DocVec2(L);
    BindVec2i(L);
    DocVec2i(L);
}

} // namespace yq
