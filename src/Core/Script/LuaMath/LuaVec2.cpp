// Lua classes Vec2 and Vec2i: constructors, members, metamethods and doc records.
//
// Overload sets are tried in the order written; a Vec2 never stands in for a Vec2i
// parameter or the reverse, mixing happens only in the overloads naming both. Float
// paths raise "Division by 0", integer paths "Division by zero" (thrown natively).

#include "Core/Script/LuaMath/Support.h"
#include "Core/Script/LuaMathReg.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaClass.h"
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
using luamath::CeilF;
using luamath::CheckDivisor;
using luamath::FloorF;
using luamath::kMaxFloat;
using luamath::RoundF;
using luamath::ThrowFloatDivZero;

// 180 divided by pi; GetAngle uses it to turn the radians of atan2 into degrees.
constexpr float kRadToDeg2 = 57.29578f;
// Pi divided by 180, the inverse factor, applied by Rotated before calling sin and cos.
constexpr float kDegToRad2 = 0.017453292f;

// Widens an integer vector for the float paths. A float holds every integer exactly only up to
// 16777216 in magnitude, so 16777217 becomes 16777216. A nonzero integer never becomes 0.0, which
// the divisor checks on converted vectors rely on.
V2 ToF(V2i v) { return {static_cast<float>(v.x), static_cast<float>(v.y)}; }
// Narrows a float vector for the Vec2i paths, dropping the fraction: (2.9, -2.9) becomes (2, -2).
// It goes through FloatToIntTrunc because a plain C++ cast is undefined for NaN and for values
// outside the int32 range.
V2i ToI(V2 v) { return {math::FloatToIntTrunc(v.x), math::FloatToIntTrunc(v.y)}; }

// Vector counterpart of the scalar CheckDivisor brought in from luamath; overload resolution picks
// between them by the divisor's type. One zero component is enough to raise the error, even if the
// other could be divided. Negative zero compares equal to 0.0f and is refused too, while NaN
// compares unequal and passes.
void CheckDivisor(V2 b) {
    if (b.x == 0.0f || b.y == 0.0f)
        ThrowFloatDivZero();
}

// Applies the standard rotation matrix to a copy of the vector, with the angle in degrees.
// Positive angles turn the x axis towards the y axis: (1, 0) rotated by 90 has s = 1 and c near 0
// and gives about (0, 1). Both results use the old x and y, so Rotate can assign the outcome back
// to its own argument.
V2 Rotated(V2 v, float angle) {
    const float a = angle * kDegToRad2;
    const float s = std::sin(a), c = std::cos(a);
    return {c * v.x - s * v.y, s * v.x + c * v.y};
}

// Clamps in place, each axis against its own pair of bounds. The bounds come by value, so they
// stay fixed even if a script passes the vector itself as one of them.
void ClampV(V2& v, V2 lo, V2 hi) {
    luamath::ClampLowFirst(v.x, lo.x, hi.x);
    luamath::ClampLowFirst(v.y, lo.y, hi.y);
}
// Same steps for integer vectors; no float is involved, so large components keep their exact
// value.
void ClampV(V2i& v, V2i lo, V2i hi) {
    luamath::ClampLowFirst(v.x, lo.x, hi.x);
    luamath::ClampLowFirst(v.y, lo.y, hi.y);
}

// Applies f to x and y separately and returns a new vector. The in-place members (Ceil, Floor,
// Round) assign the result back to the receiver, while their Get variants return it and leave the
// receiver alone.
template <class F>
V2 PerComp(V2 v, F f) {
    return {f(v.x), f(v.y)};
}

// Script-visible text with no space after the comma, for example Vec2(0.5,0.25). Scripts that
// compare or parse the text depend on this exact shape.
std::string Text(const V2& v) { return fmt::format("Vec2({},{})", v.x, v.y); }
// The integer form has its own prefix, so the two kinds stay distinguishable in output:
// Vec2i(3,-4).
std::string Text(const V2i& v) { return fmt::format("Vec2i({},{})", v.x, v.y); }

// Binds the float vector. Doc records and callables are separate lists: a record describes a call
// for readers, while the C++ parameter types of the callables decide what matches. Both lists must
// be kept in step by hand when an overload changes.
void BindVec2(lua_State* L) {
    // Parameter lists shared by the operator records below. The letters give the operand order: v
    // for Vec2, n for number, i for Vec2i.
    const std::vector<std::string> vv{"a : Vec2", "b : Vec2"}, nv{"a : number", "b : Vec2"},
        vn{"a : Vec2", "b : number"}, vi{"a : Vec2", "b : Vec2i"};
    LuaClass<V2> cls(L, "Vec2", LuaSides::Both);
    // Five records cover eleven callables, since an optional argument or a union type in a record
    // needs several callables. The record with "xy : number?" stands for both the empty call and
    // the single number, which fills both components. Vectors with more components lose everything
    // after y.
    cls.Ctor(
        {{{"xy : number?"}, {"Vec2"}, ""},
         {{"x : number", "y : number"}, {"Vec2"}, ""},
         {{"v : Vec2 | Vec2i"}, {"Vec2"}, ""},
         {{"v : Vec3 | Vec3i"}, {"Vec2"}, ""},
         {{"v : Vec4 | Vec4i"}, {"Vec2"}, ""}},
        [] { return V2(); }, [](float xy) { return V2(xy); }, [](float x, float y) { return V2(x, y); },
        [](const V2& v) { return v; }, [](const V2i& v) { return ToF(v); },
        [](const V2d& v) { return V2(static_cast<float>(v.x), static_cast<float>(v.y)); },
        [](const V3& v) { return V2(v.x, v.y); },
        [](const V3i& v) {
            // The braces build a V2i, the only type ToF takes, so z is dropped and x and y pass
            // through the usual integer widening.
            return ToF({v.x, v.y});
        },
        [](const V3d& v) { return V2(static_cast<float>(v.x), static_cast<float>(v.y)); },
        [](const V4i& v) {
            // As for Vec3i, with z and w both dropped.
            return ToF({v.x, v.y});
        },
        [](const V4d& v) { return V2(static_cast<float>(v.x), static_cast<float>(v.y)); });
    cls.Prop("x : number", "X component of the vector.", &V2::x, &V2::x);
    cls.Prop("y : number", "Y component of the vector.", &V2::y, &V2::y);
    // The getter makes a new vector whenever it runs, so there is no shared zero object in it that
    // a script could alter for others.
    cls.StaticReadonly("zero : Vec2 : readonly", "Read-only. A vector with all components set to zero.",
                       [] { return V2(); });
    // Len and Length are two script names for one member function, so they cannot drift apart.
    cls.Fn("Len", {{}, {"number"}, "Returns the length (magnitude) of the vector."}, &V2::Length);
    cls.Fn("Length", {{}, {"number"}, "Returns the length (magnitude) of the vector."}, &V2::Length);
    cls.Fn("Copy", {{}, {"Vec2"}, "Returns a copy of the vector."}, &V2::Copy);
    cls.Fn("SqrLength", {{}, {"number"}, "Returns the squared length of the vector."}, &V2::SqrLength);
    cls.Fn("IsZero", {{}, {"bool"}, "Checks if the vector is a zero vector."}, &V2::IsZero);
    cls.Fn("GetAbs", {{}, {"Vec2"}, "Returns a vector with the absolute values of the components."}, &V2::GetAbs);
    // Changes the receiver and returns nothing. The number form spreads each bound over both
    // components: (5, -3) clamped between 0 and 1 becomes (1, 0). Both bounds must be of the same
    // kind; one number with one Vec2 has no callable here.
    cls.Fn(
        "Clamp",
        {{"minValue : number | Vec2", "maxValue : number | Vec2"},
         {},
         "Clamps each component of the vector between minValue and maxValue."},
        [](V2& v, float lo, float hi) { ClampV(v, V2(lo), V2(hi)); },
        [](V2& v, const V2& lo, const V2& hi) { ClampV(v, lo, hi); });
    cls.Fn(
        "Dot", {{"v : Vec2 | Vec2i"}, {"number"}, "Calculates the dot product with another Vec2."},
        [](const V2& a, const V2& b) { return a.x * b.x + a.y * b.y; },
        [](const V2& a, const V2i& b) {
            // Widening first keeps the whole sum in float. For (1.5, 2) and the Vec2i (2, 3) the
            // result is 3 + 6 = 9.
            const V2 f = ToF(b);
            return a.x * f.x + a.y * f.y;
        });
    cls.Fn("IsAnyNaN", {{}, {"bool"}, "Checks if any component of the vector is NaN."}, &V2::IsAnyNaN);
    // Weights both ends and returns a new vector. With a.x = 10, b.x = 20 and t = 0.25 the x
    // result is 5 + 7.5 = 12.5. For finite components this form yields exactly a at t = 0 and
    // exactly b at t = 1.
    cls.Fn("Lerp",
           {{"b : Vec2", "t : number"},
            {"Vec2"},
            "Linearly interpolates between this vector and vector b by t (clamped between 0 and 1)."},
           [](const V2& a, const V2& b, float t) {
               // Limiting t before the weights are formed keeps 1 - t from going negative, so t =
               // 1.5 gives b and does not run past it.
               t = luamath::ClampT(t);
               return V2(t * b.x + (1.0f - t) * a.x, t * b.y + (1.0f - t) * a.y);
           });
    // Takes the raw Lua state so that, after changing the userdata in place, it can hand the
    // receiver back through ReturnSelf. The in-place Ceil, Floor, Round and Rotate return nothing.
    cls.Fn("Normalize", {{}, {}, "Normalizes the vector in place. If the vector is zero, it remains unchanged."},
           [](lua_State* S) {
               luamath::SelfAt<V2>(S).Normalize();
               return luamath::ReturnSelf(S);
           });
    cls.Fn("GetNormalized",
           {{}, {"Vec2"}, "Returns a normalized copy of the vector. If the vector is zero, returns a zero vector."},
           &V2::GetNormalized);
    cls.Fn("Ceil", {{}, {}, "Applies the ceiling function to each component of the vector in place."},
           [](V2& v) { v = PerComp(v, CeilF); });
    cls.Fn("GetCeiled", {{}, {"Vec2"}, "Returns a new vector with each component rounded up to the nearest integer."},
           [](const V2& v) { return PerComp(v, CeilF); });
    cls.Fn("Floor", {{}, {}, "Applies the floor function to each component of the vector in place."},
           [](V2& v) { v = PerComp(v, FloorF); });
    cls.Fn("GetFloored",
           {{}, {"Vec2"}, "Returns a new vector with each component rounded down to the nearest integer."},
           [](const V2& v) { return PerComp(v, FloorF); });
    cls.Fn("Round", {{}, {}, "Rounds each component of the vector to the nearest integer in place."},
           [](V2& v) { v = PerComp(v, RoundF); });
    cls.Fn("GetRounded", {{}, {"Vec2"}, "Returns a new vector with each component rounded to the nearest integer."},
           [](const V2& v) { return PerComp(v, RoundF); });
    cls.Fn("DistanceTo", {{"v : Vec2"}, {"number"}, "Calculates the distance to another Vec2."}, &V2::DistanceTo);
    // atan2 takes y first and uses both signs, so the result covers the full circle from -180 to
    // 180, measured from the positive x axis: (0, 1) gives 90 and (-1, 0) gives 180. The vector
    // (0, 0) gives 0 and raises no error.
    cls.Fn("GetAngle", {{}, {"number"}, "Returns the angle of the vector in degrees."},
           [](const V2& v) { return std::atan2(v.y, v.x) * kRadToDeg2; });
    // Same angle direction as GetAngle, so rotating (1, 0) by 30 gives a vector whose GetAngle is
    // about 30.
    cls.Fn("Rotate", {{"angle : number"}, {}, "Rotates the vector in place by the given angle in degrees."},
           [](V2& v, float angle) { v = Rotated(v, angle); });
    cls.Fn("GetRotated", {{"angle : number"}, {"Vec2"}, "Returns a new vector rotated by the given angle in degrees."},
           [](const V2& v, float angle) { return Rotated(v, angle); });
    // Both the receiver and outVelocity are taken by mutable reference. The velocity is the state
    // carried from one step to the next, so a script has to keep one Vec2 and pass it on every
    // call; a new one each time would discard the built-up speed. Without maxSpeed the limit is
    // kMaxFloat.
    cls.Fn(
        "SmoothDamp",
        {{"target : Vec2", "outVelocity : Vec2", "smoothTime : number", "deltaTime : number", "maxSpeed : number?"},
         {},
         "Critically damped smoothing toward target. Mutates self and outVelocity in place."},
        [](V2& v, const V2& target, V2& vel, float st, float dt) { v.SmoothDamp(V2(target), vel, st, dt, kMaxFloat); },
        [](V2& v, const V2& target, V2& vel, float st, float dt, float maxSpeed) {
            // V2(target) passes a temporary copy, so the script's target is not written to, and
            // the target stays steady even if it is the same object as the receiver.
            v.SmoothDamp(V2(target), vel, st, dt, maxSpeed);
        });
    // The left operand decides the result type, because Lua looks for the metamethod on the left
    // operand first. Vec2(1.5, 0) + Vec2i(1, 1) comes here and gives Vec2(2.5, 1); with the
    // operands swapped, the overload in BindVec2i truncates the float vector and gives Vec2i(2,
    // 1).
    cls.Op(
        "__add",
        {{vv, {"Vec2"}, "Adds two vectors"},
         {nv, {"Vec2"}, "Adds a number to each component of the vector"},
         {vn, {"Vec2"}, "Adds a number to each component of the vector"},
         {vi, {"Vec2"}, "Adds a Vec2i to the Vec2"}},
        [](const V2& a, const V2& b) { return a + b; }, [](float a, const V2& b) { return a + b; },
        [](const V2& a, float b) { return a + b; }, [](const V2& a, const V2i& b) { return a + ToF(b); });
    // Order matters in the number overloads: the number on the left is the minuend for each
    // component, so 10 - Vec2(1, 2) gives (9, 8), while Vec2(1, 2) - 10 gives (-9, -8).
    cls.Op(
        "__sub",
        {{vv, {"Vec2"}, "Subtracts two vectors"},
         {nv, {"Vec2"}, "Subtracts a vector from a number"},
         {vn, {"Vec2"}, "Subtracts a number from each component of the vector"},
         {vi, {"Vec2"}, "Subtracts a Vec2i from the Vec2"}},
        [](const V2& a, const V2& b) { return a - b; }, [](float a, const V2& b) { return a - b; },
        [](const V2& a, float b) { return a - b; }, [](const V2& a, const V2i& b) { return a - ToF(b); });
    // Vector times vector works per component and is not a dot product: (2, 3) * (4, 5) gives (8,
    // 15). Use Dot for the sum of the products.
    cls.Op(
        "__mul",
        {{vv, {"Vec2"}, "Multiplies two vectors component-wise"},
         {nv, {"Vec2"}, "Multiplies each component of the vector by a number"},
         {vn, {"Vec2"}, "Multiplies each component of the vector by a number"},
         {vi, {"Vec2"}, "Multiplies the components of the vector with corresponding components of a Vec2i"}},
        [](const V2& a, const V2& b) { return a * b; }, [](float a, const V2& b) { return a * b; },
        [](const V2& a, float b) { return a * b; }, [](const V2& a, const V2i& b) { return a * ToF(b); });
    cls.Op(
        "__div",
        {{vv, {"Vec2"}, "Divides two vectors component-wise. Throws if any component of b is zero."},
         {nv, {"Vec2"}, "Divides a number by each component of the vector. Throws if any component is zero."},
         {vn, {"Vec2"}, "Divides each component of the vector by a number. Throws if the number is zero."},
         {vi, {"Vec2"}, "Divides the components of the vector by corresponding components of a Vec2i."}},
        [](const V2& a, const V2& b) {
            // Float division by zero would not stop by itself; it would yield infinity or NaN and
            // spread through later arithmetic. The check has to come before the operator for the
            // script to get an error instead.
            CheckDivisor(b);
            return a / b;
        },
        [](float a, const V2& b) {
            // The vector is the divisor here, so both of its components are checked, not the
            // number.
            CheckDivisor(b);
            return a / b;
        },
        [](const V2& a, float b) {
            // With a float argument this call resolves to the scalar check from luamath.
            CheckDivisor(b);
            return a / b;
        },
        [](const V2& a, const V2i& b) {
            // Checking the widened vector is as strict as checking the integers, since only an
            // integer 0 widens to 0.0.
            CheckDivisor(ToF(b));
            return a / ToF(b);
        });
    cls.Op("__unm", {{{"a : Vec2"}, {"Vec2"}, "Negates the vector"}}, [](const V2& a) { return -a; });
    // There are no number overloads, because Lua calls __eq only when both operands are userdata
    // or both are tables; comparing a Vec2 with a number is simply false. A Vec2i operand is
    // widened before the comparison, so the rounding of large integers in ToF applies.
    cls.Op(
        "__eq",
        {{vv, {"bool"}, "Checks if two vectors are equal"}, {vi, {"bool"}, "Checks if a Vec2 is equal to a Vec2i"}},
        [](const V2& a, const V2& b) { return a == b; }, [](const V2& a, const V2i& b) { return a == ToF(b); });
    // Follows the overload order and the guards of __div: the right operand is checked in full
    // before any remainder is taken.
    cls.Op(
        "__mod",
        {{vv, {"Vec2"}, "Calculates the modulus of two vectors component-wise. Throws if any component of b is zero."},
         {nv,
          {"Vec2"},
          "Calculates the modulus of a number by each component of the vector. Throws if any component is zero."},
         {vn,
          {"Vec2"},
          "Calculates the modulus of each component of the vector by a number. Throws if the number is zero."},
         {vi,
          {"Vec2"},
          "Calculates the modulus of the components of the vector by corresponding components of a Vec2i."}},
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
            // The integer vector is widened for the check and again for the operation, so both see
            // the same values.
            CheckDivisor(ToF(b));
            return a % ToF(b);
        });
    // A number on either side is spread into a vector first. The left operand is the base: 2 ^
    // Vec2(3, 4) gives (8, 16), whereas Vec2(3, 4) ^ 2 gives (9, 16).
    cls.Op(
        "__pow",
        {{vv,
          {"Vec2"},
          "Raises each component of the vector to the power of corresponding components of another vector"},
         {nv, {"Vec2"}, "Raises each component of the vector to the power of a number"},
         {vn, {"Vec2"}, "Raises each component of the vector to the power of a number"},
         {vi, {"Vec2"}, "Raises each component of the vector to the power of corresponding components of a Vec2i"}},
        [](const V2& a, const V2& b) { return Pow(a, b); }, [](float a, const V2& b) { return Pow(V2(a), b); },
        [](const V2& a, float b) { return Pow(a, V2(b)); }, [](const V2& a, const V2i& b) { return Pow(a, ToF(b)); });
    cls.Op("__tostring", {{{"a : Vec2"}, {"string"}, "Returns a string representation of the vector"}},
           [](const V2& v) { return Text(v); });
    cls.Register();
}

// Binds the integer vector. In its arithmetic operators a Vec2 on the right is truncated before
// the operation, so the work is done in integers and the result is again a Vec2i.
void BindVec2i(lua_State* L) {
    // In addition to the lists for arithmetic there are vint and intv, used by the bitwise
    // operators, whose records name the scalar as an int.
    const std::vector<std::string> vv{"a : Vec2i", "b : Vec2i"}, nv{"a : number", "b : Vec2i"},
        vn{"a : Vec2i", "b : number"}, vf{"a : Vec2i", "b : Vec2"}, vint{"a : Vec2i", "b : int"},
        intv{"a : int", "b : Vec2i"};
    const std::vector<std::string> r{"Vec2i"};
    LuaClass<V2i> cls(L, "Vec2i", LuaSides::Both);
    // Mirrors the constructor set of Vec2 in the other direction: integer sources are copied as
    // they are, float and double sources go through FloatToIntTrunc. Components after y are
    // dropped.
    cls.Ctor(
        {{{"xy : number?"}, {}, ""},
         {{"x : number", "y : number"}, {}, ""},
         {{"v : Vec2 | Vec2i"}, {}, ""},
         {{"v : Vec3 | Vec3i"}, {}, ""},
         {{"v : Vec4 | Vec4i"}, {}, ""}},
        [] { return V2i(); }, [](int32_t xy) { return V2i(xy); }, [](int32_t x, int32_t y) { return V2i(x, y); },
        [](const V2i& v) { return v; }, [](const V2& v) { return ToI(v); },
        [](const V2d& v) { return V2i(math::FloatToIntTrunc(v.x), math::FloatToIntTrunc(v.y)); },
        [](const V3i& v) { return V2i(v.x, v.y); },
        [](const V3& v) {
            // The braces build the V2 that ToI expects, which drops z before the truncation.
            return ToI({v.x, v.y});
        },
        [](const V3d& v) { return V2i(math::FloatToIntTrunc(v.x), math::FloatToIntTrunc(v.y)); },
        [](const V4i& v) { return V2i(v.x, v.y); },
        [](const V4d& v) { return V2i(math::FloatToIntTrunc(v.x), math::FloatToIntTrunc(v.y)); });
    cls.Prop("x : number", "X component of the vector.", &V2i::x, &V2i::x);
    cls.Prop("y : number", "Y component of the vector.", &V2i::y, &V2i::y);
    // A float vector, as scripts have always received it here.
    cls.StaticReadonly("zero : Vec2i : readonly", "Read-only. A vector with all components set to zero.",
                       [] { return V2(); });
    cls.Fn("Len", {{}, {"number"}, "Returns the length (magnitude) of the vector."}, &V2i::Length);
    cls.Fn("Length", {{}, {"number"}, "Returns the length (magnitude) of the vector."}, &V2i::Length);
    cls.Fn("SqrLength", {{}, {"number"}, "Returns the squared length of the vector."}, &V2i::SqrLength);
    cls.Fn("Copy", {{}, {"Vec2i"}, "Returns a copy of the vector."}, &V2i::Copy);
    cls.Fn("IsZero", {{}, {"bool"}, "Checks if the vector is a zero vector."}, &V2i::IsZero);
    cls.Fn("GetAbs", {{}, {"Vec2i"}, "Returns a vector with the absolute values of the components."}, &V2i::GetAbs);
    // The bounds arrive as int32_t and are spread over both components, or come as two Vec2i. As
    // in Vec2, the receiver is changed in place and nothing is returned.
    cls.Fn(
        "Clamp",
        {{"minValue : number | Vec2i", "maxValue : number | Vec2i"},
         {},
         "Clamps each component of the vector between minValue and maxValue."},
        [](V2i& v, int32_t lo, int32_t hi) { ClampV(v, V2i(lo), V2i(hi)); },
        [](V2i& v, const V2i& lo, const V2i& hi) { ClampV(v, lo, hi); });
    cls.Fn(
        "Dot", {{"v : Vec2i | Vec2"}, {"number"}, "Calculates the dot product with another Vec2i or Vec2."},
        [](const V2i& a, const V2i& b) { return a.Dot(b); },
        [](const V2i& a, const V2& b) {
            // Here the receiver is widened and the argument is not truncated, unlike in the
            // operators. Vec2i(2, 3) with Vec2(0.5, 0.5) gives 1 + 1.5 = 2.5; truncating the
            // argument would give 0.
            const V2 f = ToF(a);
            return f.x * b.x + f.y * b.y;
        });
    // The Vec2 overload truncates the operand, not the sum, and the two can differ: -1 + 0.5 is
    // computed as -1 + 0 = -1, while truncating the sum -0.5 would give 0.
    cls.Op(
        "__add",
        {{vv, r, "Adds two vectors"},
         {nv, r, "Adds a number to each component of the vector"},
         {vn, r, "Adds a number to each component of the vector"},
         {vf, r, "Adds a Vec2 to the Vec2i (truncating)"}},
        [](const V2i& a, const V2i& b) { return a + b; }, [](int32_t a, const V2i& b) { return a + b; },
        [](const V2i& a, int32_t b) { return a + b; }, [](const V2i& a, const V2& b) { return a + ToI(b); });
    cls.Op(
        "__sub",
        {{vv, r, "Subtracts two vectors"},
         {nv, r, "Subtracts a vector from a number"},
         {vn, r, "Subtracts a number from each component of the vector"},
         {vf, r, "Subtracts a Vec2 from the Vec2i (truncating)"}},
        [](const V2i& a, const V2i& b) { return a - b; }, [](int32_t a, const V2i& b) { return a - b; },
        [](const V2i& a, int32_t b) { return a - b; }, [](const V2i& a, const V2& b) { return a - ToI(b); });
    // Truncating before multiplying makes fractional factors lose their effect: Vec2i(10, 10) *
    // Vec2(0.5, 1.5) is computed with (0, 1) and gives (0, 10). To scale by a fraction, convert to
    // Vec2 first.
    cls.Op(
        "__mul",
        {{vv, r, "Multiplies two vectors component-wise"},
         {nv, r, "Multiplies each component of the vector by a number"},
         {vn, r, "Multiplies each component of the vector by a number"},
         {vf, r, "Multiplies the components of the vector with corresponding components of a Vec2 (truncating)"}},
        [](const V2i& a, const V2i& b) { return a * b; }, [](int32_t a, const V2i& b) { return a * b; },
        [](const V2i& a, int32_t b) { return a * b; }, [](const V2i& a, const V2& b) { return a * ToI(b); });
    // No CheckDivisor call is needed, as the integer operators raise their own error for zero.
    // With a Vec2 divisor the test applies to the truncated value, so a component such as 0.5
    // counts as zero.
    cls.Op(
        "__div",
        {{vv, r, "Divides two vectors component-wise. Throws if any component of b is zero."},
         {nv, r, "Divides a number by each component of the vector. Throws if any component is zero."},
         {vn, r, "Divides each component of the vector by a number. Throws if the number is zero."},
         {vf, r, "Divides the components of the vector by corresponding components of a Vec2 (truncating)."}},
        [](const V2i& a, const V2i& b) { return a / b; }, [](int32_t a, const V2i& b) { return a / b; },
        [](const V2i& a, int32_t b) { return a / b; }, [](const V2i& a, const V2& b) { return a / ToI(b); });
    cls.Op("__unm", {{{"a : Vec2i"}, r, "Negates the vector"}}, [](const V2i& a) { return -a; });
    cls.Op("__eq", {{vv, {"bool"}, "Checks if two vectors are equal"}},
           [](const V2i& a, const V2i& b) { return a == b; });
    // The scalar is spread over both components in either position: Vec2i(12, 10) & 6 gives (4,
    // 2). The bitwise sets have no overload for Vec2, and they list the vector-first scalar form
    // before the scalar-first one, the reverse of the arithmetic sets.
    cls.Op(
        "__band",
        {{vv, r, "Bitwise AND operation"},
         {vint, r, "Bitwise AND with an integer"},
         {intv, r, "Bitwise AND with an integer"}},
        [](const V2i& a, const V2i& b) { return a & b; }, [](const V2i& a, int32_t b) { return a & V2i(b); },
        [](int32_t a, const V2i& b) { return V2i(a) & b; });
    // Same pattern as __band: Vec2i(1, 2) | 4 gives (5, 6).
    cls.Op(
        "__bor",
        {{vv, r, "Bitwise OR operation"},
         {vint, r, "Bitwise OR with an integer"},
         {intv, r, "Bitwise OR with an integer"}},
        [](const V2i& a, const V2i& b) { return a | b; }, [](const V2i& a, int32_t b) { return a | V2i(b); },
        [](int32_t a, const V2i& b) { return V2i(a) | b; });
    // Lua spells this operator as a binary ~, not ^, which is power. Vec2i(5, 6) ~ 3 gives (6, 5).
    cls.Op(
        "__bxor",
        {{vv, r, "Bitwise XOR operation"},
         {vint, r, "Bitwise XOR with an integer"},
         {intv, r, "Bitwise XOR with an integer"}},
        [](const V2i& a, const V2i& b) { return a ^ b; }, [](const V2i& a, int32_t b) { return a ^ V2i(b); },
        [](int32_t a, const V2i& b) { return V2i(a) ^ b; });
    // The unary ~ in Lua. Inverting all bits of a two's complement integer n gives -n - 1, so (0,
    // 5) becomes (-1, -6).
    cls.Op("__bnot", {{{"a : Vec2i"}, r, "Bitwise NOT operation"}}, [](const V2i& a) { return ~a; });
    // Operand order matters for shifts, so the scalar-first form spreads the value and takes one
    // count per component: 1 << Vec2i(2, 3) gives (4, 8).
    cls.Op(
        "__shl",
        {{vv, r, "Left shift by another vector"},
         {vint, r, "Left shift by an integer"},
         {intv, r, "Left shift an integer by the vector"}},
        [](const V2i& a, const V2i& b) { return a << b; }, [](const V2i& a, int32_t b) { return a << V2i(b); },
        [](int32_t a, const V2i& b) { return V2i(a) << b; });
    // Vector-first with a scalar applies the same count to both components: Vec2i(8, 16) >> 2
    // gives (2, 4).
    cls.Op(
        "__shr",
        {{vv, r, "Right shift by another vector"},
         {vint, r, "Right shift by an integer"},
         {intv, r, "Right shift an integer by the vector"}},
        [](const V2i& a, const V2i& b) { return a >> b; }, [](const V2i& a, int32_t b) { return a >> V2i(b); },
        [](int32_t a, const V2i& b) { return V2i(a) >> b; });
    cls.Op("__tostring", {{{"a : Vec2i"}, {"string"}, "Returns a string representation of the vector"}},
           [](const V2i& v) { return Text(v); });
    // Registration is the closing step, after all members and operators have been added to cls;
    // put new entries above it.
    cls.Register();
}

} // namespace

// Entry point for both vector classes. They are bound into the same state together because each
// has constructors and operators that accept the other type.
void LuaReg_Vec2(lua_State* L) {
    BindVec2(L);
    BindVec2i(L);
}

} // namespace yq
