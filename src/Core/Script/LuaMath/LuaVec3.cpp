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
#include "Core/Script/LuaClass.h"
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

// The key is cast to unsigned before formatting, so a negative index appears as its 64-bit
// wraparound: -1 reads "Invalid index: 18446744073709551615", while 4 reads "Invalid index: 4".
// Scripts that compare the message text depend on this form.
std::string InvalidIndexText(std::int64_t key) {
    return fmt::format("Invalid index: {}", static_cast<std::uint64_t>(key));
}
// Overload for string keys; the key is appended as it is, so "foo" gives "Invalid index: foo".
std::string InvalidIndexText(const std::string& key) { return "Invalid index: " + key; }

} // namespace luamath

namespace {

using V2 = TVector2<float>;
using V2i = TVector2<int32_t>;
using V3 = TVector3<float>;
using V3i = TVector3<int32_t>;
using V4i = TVector4<int32_t>;
using luamath::CeilF;
using luamath::CheckDivisor;
using luamath::FloorF;
using luamath::kMaxFloat;
using luamath::RoundF;
using luamath::ThrowFloatDivZero;

// Widens an integer vector for the overloads that mix Vec3 and Vec3i. A float holds integers
// exactly only up to 2^24, so larger components may round: 16777217 becomes 16777216.
V3 ToF(const V3i& v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }

// Vector counterpart of the scalar CheckDivisor. The using-declaration above puts both in the same
// scope, so they overload instead of one hiding the other. One zero component is enough to throw:
// (1, 0, 1) is refused as a whole, and -0.0 compares equal to zero and is refused too. A NaN
// component passes the test.
void CheckDivisor(const V3& b) {
    if (b.x == 0.0f || b.y == 0.0f || b.z == 0.0f)
        ThrowFloatDivZero();
}

// Applies f to x, y and z separately and builds a new vector. The argument is taken by value, so
// the in-place methods can write v = PerComp(v, f) without reading a half-updated vector.
template <class F>
V3 PerComp(V3 v, F f) {
    return {f(v.x), f(v.y), f(v.z)};
}

// The sum is grouped explicitly as x and y first, then z. Float addition is not associative, so
// another grouping could change the last bits of results that scripts see.
float DotF(const V3& a, const V3& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// The component a key names: 1..3 or "x", "y", "z"; an error naming the key otherwise.
template <class T>
T* ComponentByIndex(TVector3<T>& v, std::int64_t key) {
    // The key stays 64-bit up to this switch. Narrowed to 32 bits first, 4294967297 (2^32 + 1)
    // would turn into 1 and silently select x; here it reaches the default and throws. Zero and
    // negative keys end there too, since counting starts at 1. The returned pointer refers into v,
    // which lets reads and writes share this lookup, and it is valid only as long as v is.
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
// Matches the whole key and is case-sensitive, so "X" and "xy" both throw. The result points into
// v, as with ComponentByIndex.
float* ComponentByName(V3& v, std::string_view key) {
    if (key == "x")
        return &v.x;
    if (key == "y")
        return &v.y;
    if (key == "z")
        return &v.z;
    // The explicit std::string is needed because a string_view does not convert implicitly to the
    // const std::string& that InvalidIndexText takes.
    throw std::runtime_error(luamath::InvalidIndexText(std::string(key)));
}

// Keys that are no member: an integer or a string key; anything else matches nothing.
float* ComponentByKey(lua_State* L, V3& v, int keyIdx) {
    // lua_isinteger looks at the stored representation, so v[1] is accepted here but v[1.0], a
    // float key, is not. The float key is no string either and falls through to the no-match
    // error.
    if (lua_isinteger(L, keyIdx))
        return ComponentByIndex(v, lua_tointeger(L, keyIdx));
    // The strict type test keeps numbers away from lua_tolstring, which would convert a number on
    // the stack into a string in place. A numeric string is treated as a name: v["1"] does not
    // select x but throws "Invalid index: 1".
    if (lua_type(L, keyIdx) == LUA_TSTRING) {
        size_t n = 0;
        // The pointer belongs to Lua and stays valid while the string is on the stack, which
        // covers the lookup. Passing the length keeps embedded zero bytes as part of the key, so
        // "x\0" does not match "x".
        const char* s = lua_tolstring(L, keyIdx, &n);
        return ComponentByName(v, std::string_view(s, n));
    }
    // Reached by keys such as floats, booleans and tables. This is a different error from the
    // invalid index text, which is kept for keys of an accepted type with an unknown value.
    throw lua::LuaErrorText{lua::kErrNoMatch, true};
}

// Text behind __tostring. No spaces follow the commas: (0.5, 1.5, 2.5) gives "Vec3(0.5,1.5,2.5)".
std::string Text(const V3& v) { return fmt::format("Vec3({},{},{})", v.x, v.y, v.z); }
std::string Text(const V3i& v) { return fmt::format("Vec3i({},{},{})", v.x, v.y, v.z); }

// Clamps each axis against its own pair of bounds, so a bound on one axis has no influence on the
// others. The vector is changed in place and nothing is returned.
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

// Builds the Vec3 class row by row on one LuaClass object and finishes with Register. A row joins
// a doc record to one or more callables; where there are several, their parameter types separate
// the operand forms. A receiver taken as V3& is modified, one taken as const V3& is only read, so
// the signature tells whether a method mutates.
void BindVec3(lua_State* L) {
    // Operand lists shared by the operator docs: vector with vector, float first, and float last.
    // The operators below give their callables in this same order.
    const std::vector<std::string> vv{"a : Vec3", "b : Vec3"}, fv{"a : float", "b : Vec3"}, vf{"a : Vec3", "b : float"};
    const std::vector<std::string> r{"Vec3"};
    LuaClass<V3> cls(L, "Vec3", LuaSides::Both);
    // Doc forms and callables do not pair up by position. The optional "xyz" form covers two
    // callables, the empty one and the single float, while the Vec3 and Vec4 forms share the const
    // V3& one, which reads a Vec4 as its first three components. That callable returns by value,
    // because a lambda's deduced return type drops the reference, so the script gets a copy and
    // not an alias of its argument.
    cls.Ctor(
        {{{"xyz : float?"}, {"Vec3"}, ""},
         {{"x : float", "y : float", "z : float"}, {"Vec3"}, ""},
         {{"xy : Vec2", "z : float"}, {"Vec3"}, ""},
         {{"x : float", "yz : Vec2"}, {"Vec3"}, ""},
         {{"vec3 : Vec3"}, {"Vec3"}, ""},
         {{"vec4 : Vec4"}, {"Vec3"}, ""}},
        [] { return V3(); }, [](float s) { return V3(s); }, [](const V3& v) { return v; },
        [](const V2& v, float z) { return V3(v.x, v.y, z); }, [](float x, const V2& v) { return V3(x, v.x, v.y); },
        [](float x, float y, float z) { return V3(x, y, z); });
    // The member pointer is given twice, once for reading and once for writing, which makes the
    // component assignable from scripts.
    cls.Prop("x : float", "X component of the vector.", &V3::x, &V3::x);
    cls.Prop("y : float", "Y component of the vector.", &V3::y, &V3::y);
    cls.Prop("z : float", "Z component of the vector.", &V3::z, &V3::z);
    // The constants are functions that build a new vector at each call, so no shared instance is
    // held here that a script could alter.
    cls.StaticReadonly("zero : Vec3 : readonly", "Returns a vector with all components set to zero.",
                       [] { return V3(0, 0, 0); });
    cls.StaticReadonly("up : Vec3 : readonly", "Returns a vector pointing up (0, 1, 0).", [] { return V3(0, 1, 0); });
    cls.StaticReadonly("right : Vec3 : readonly", "Returns a vector pointing right (1, 0, 0).",
                       [] { return V3(1, 0, 0); });
    // Forward is negative z, which makes the axes right-handed: right x up = (1,0,0) x (0,1,0) =
    // (0,0,1), which is back. Vec4 uses positive z for its forward, so the two sets of constants
    // are not interchangeable.
    cls.StaticReadonly("forward : Vec3 : readonly", "Returns a vector pointing forward (0, 0, -1).",
                       [] { return V3(0, 0, -1); });
    cls.StaticReadonly("down : Vec3 : readonly", "Returns a vector pointing down (0, -1, 0).",
                       [] { return V3(0, -1, 0); });
    cls.StaticReadonly("left : Vec3 : readonly", "Returns a vector pointing left (-1, 0, 0).",
                       [] { return V3(-1, 0, 0); });
    cls.StaticReadonly("back : Vec3 : readonly", "Returns a vector pointing back (0, 0, 1).",
                       [] { return V3(0, 0, 1); });
    // Len and Length are bound to the same member function, so both names give identical results.
    // DistanceTo and Dist below are paired in the same way.
    cls.Fn("Len", {{}, {"number"}, "Returns the length (magnitude) of the vector. Deprecated, use Length()."},
           &V3::Length);
    cls.Fn("LenSqr", {{}, {"number"}, "Returns the squared length of the vector."}, &V3::SqrLength);
    cls.Fn("Length", {{}, {"number"}, "Returns the length (magnitude) of the vector."}, &V3::Length);
    cls.Fn("SqrLength", {{}, {"number"}, "Returns the squared length of the vector."}, &V3::SqrLength);
    cls.Fn("Copy", {{}, {"Vec3"}, "Returns a copy of the vector."}, &V3::Copy);
    cls.Fn("IsZero", {{}, {"bool"}, "Returns true if the vector is zero."}, &V3::IsZero);
    cls.Fn("IsAnyNaN", {{}, {"bool"}, "Returns true if any component of the vector is NaN."}, &V3::IsAnyNaN);
    cls.Fn("GetAbs", {{}, {"Vec3"}, "Returns a vector with absolute values of each component."}, &V3::GetAbs);
    // Both bounds are vectors or both are numbers; no overload takes one of each. The numeric form
    // expands each bound to a vector, so both forms go through the same ClampV.
    cls.Fn(
        "Clamp",
        {{"min : number | Vec3", "max : number | Vec3"},
         {},
         "Clamps each component of the vector between min and max values."},
        [](V3& v, const V3& lo, const V3& hi) { ClampV(v, lo, hi); },
        [](V3& v, float lo, float hi) { ClampV(v, V3(lo), V3(hi)); });
    // A Vec3i argument needs its own overload because the Vec3-like hook does not accept it. It is
    // widened with ToF, and from there both forms run the same DotF.
    cls.Fn(
        "Dot", {{"vec : Vec3 | Vec3i"}, {"number"}, "Returns the dot product of this vector and another vector."},
        [](const V3& a, const V3& b) { return DotF(a, b); }, [](const V3& a, const V3i& b) { return DotF(a, ToF(b)); });
    cls.Fn("Set",
           {{"x : number", "y : number", "z : number"},
            {},
            "Sets the components of the vector in-place. Use to mutate a pre-allocated Vec3 without allocating a new "
            "one."},
           [](V3& v, float x, float y, float z) {
               v.x = x;
               v.y = y;
               v.z = z;
           });
    cls.Fn("SetFrom",
           {{"other : Vec3"},
            {},
            "Copies components from another Vec3 in-place. Use to mutate a pre-allocated Vec3 without allocating a new "
            "one."},
           [](V3& v, const V3& o) { v = o; });
    // Returns a new vector and leaves both inputs unchanged. SetFrom and Set above are the calls
    // that avoid the allocation.
    cls.Fn("Lerp",
           {{"vec : Vec3", "t : number"},
            {"Vec3"},
            "Returns the linear interpolation between this vector and another vector by t (clamped between 0 and 1)."},
           [](const V3& a, const V3& b, float t) {
               // Must come before the blend below, which would extrapolate beyond the two vectors
               // for a t outside 0..1.
               t = luamath::ClampT(t);
               // The two-weight form returns the end points exactly for finite input: at t = 1 the
               // a term is multiplied by 0, leaving b. With a.x = 2, b.x = 10 and t = 0.25 the
               // result is 0.25 * 10 + 2 * 0.75 = 4.
               return V3(t * b.x + a.x * (1.0f - t), t * b.y + a.y * (1.0f - t), t * b.z + a.z * (1.0f - t));
           });
    cls.Fn("Normalize", {{}, {}, "Normalizes the vector in place. Safe to call on zero-length vectors."},
           [](lua_State* S) {
               // Written against the raw Lua state because it has to hand back the receiver
               // itself. SelfAt yields a reference to the script's vector, which is normalized in
               // place, and ReturnSelf then supplies the method's result. A lambda returning V3 by
               // value would hand out a copy instead.
               luamath::SelfAt<V3>(S).Normalize();
               return luamath::ReturnSelf(S);
           });
    cls.Fn("GetNormalized",
           {{}, {"Vec3"}, "Returns a normalized copy of the vector. Safe to call on zero-length vectors."},
           &V3::GetNormalized);
    // Ceil, Floor and Round overwrite the receiver and return nothing, while GetCeiled, GetFloored
    // and GetRounded use the same PerComp call but return a new vector. A script that writes b =
    // a:Ceil() therefore gets no vector.
    cls.Fn("Ceil", {{}, {}, "Applies ceiling to each component of the vector in place."},
           [](V3& v) { v = PerComp(v, CeilF); });
    cls.Fn("GetCeiled", {{}, {"Vec3"}, "Returns a new vector with ceiling applied to each component."},
           [](const V3& v) { return PerComp(v, CeilF); });
    cls.Fn("Floor", {{}, {}, "Applies floor to each component of the vector in place."},
           [](V3& v) { v = PerComp(v, FloorF); });
    cls.Fn("GetFloored", {{}, {"Vec3"}, "Returns a new vector with floor applied to each component."},
           [](const V3& v) { return PerComp(v, FloorF); });
    cls.Fn("Round", {{}, {}, "Rounds each component of the vector in place."}, [](V3& v) { v = PerComp(v, RoundF); });
    cls.Fn("GetRounded", {{}, {"Vec3"}, "Returns a new vector with each component rounded."},
           [](const V3& v) { return PerComp(v, RoundF); });
    cls.Fn("Min", {{}, {"number"}, "Returns the minimum component value of the vector."}, &V3::Min);
    cls.Fn("Max", {{}, {"number"}, "Returns the maximum component value of the vector."}, &V3::Max);
    cls.Fn("DistanceTo", {{"point : Vec3"}, {"number"}, "Returns the distance to another vector."}, &V3::DistanceTo);
    cls.Fn("Dist", {{"point : Vec3"}, {"number"}, "Returns the distance to another vector."}, &V3::DistanceTo);
    cls.Fn("DistSqr", {{"point : Vec3"}, {"number"}, "Returns the squared distance to another vector."}, &V3::DistSqr);
    cls.Fn("ToDeg", {{}, {}, "Converts each component from radians to degrees in place."}, &V3::ToDeg);
    cls.Fn("ToRad", {{}, {}, "Converts each component from degrees to radians in place."}, &V3::ToRad);
    // The Vec3i overload converts its argument first, so both forms use the float cross product.
    // Operand order matters: swapping the two vectors flips the sign of the result.
    cls.Fn(
        "Cross", {{"vec : Vec3 | Vec3i"}, {"Vec3"}, "Returns the cross product of this vector and another vector."},
        [](const V3& a, const V3& b) { return a.Cross(b); }, [](const V3& a, const V3i& b) { return a.Cross(ToF(b)); });
    // outVelocity is taken as V3&, so it must be a real Vec3 that the script keeps between calls:
    // each step reads the velocity the previous one left there. Passing a new vector every frame
    // would discard that state. Without maxSpeed the largest float is used, which in effect
    // removes the speed limit.
    cls.Fn(
        "SmoothDamp",
        {{"target : Vec3", "outVelocity : Vec3", "smoothTime : number", "deltaTime : number", "maxSpeed : number?"},
         {},
         "Critically damped smoothing toward target. Mutates self and outVelocity in place."},
        [](V3& v, const V3& target, V3& vel, float st, float dt) { v.SmoothDamp(target, vel, st, dt, kMaxFloat); },
        [](V3& v, const V3& target, V3& vel, float st, float dt, float maxSpeed) {
            v.SmoothDamp(target, vel, st, dt, maxSpeed);
        });
    // Lua looks for the metamethod on the left operand and then on the right one, so 2 + v also
    // arrives here, with the number first. That is why the operators carry a scalar-first overload
    // as well as a scalar-last one.
    cls.Op(
        "__add",
        {{vv, r, "Adds two vectors"}, {fv, r, "Adds a float to a vector"}, {vf, r, "Adds a vector to a float"}},
        [](const V3& a, const V3& b) { return a + b; }, [](float s, const V3& v) { return s + v; },
        [](const V3& v, float s) { return v + s; });
    // Operand order is preserved in the scalar forms: 10 - Vec3(1,2,3) is (9,8,7), while
    // Vec3(1,2,3) - 10 is (-9,-8,-7).
    cls.Op(
        "__sub",
        {{vv, r, "Subtracts two vectors"},
         {fv, r, "Subtracts a vector from a float"},
         {vf, r, "Subtracts a float from a vector"}},
        [](const V3& a, const V3& b) { return a - b; }, [](float s, const V3& v) { return s - v; },
        [](const V3& v, float s) { return v - s; });
    cls.Op(
        "__mul",
        {{vv, r, "Multiplies two vectors"},
         {fv, r, "Multiplies a vector by a float"},
         {vf, r, "Multiplies a vector by a float"}},
        [](const V3& a, const V3& b) { return a * b; }, [](float s, const V3& v) { return s * v; },
        [](const V3& v, float s) { return v * s; });
    // Each form checks its divisor before dividing, so a zero raises a script error instead of
    // producing infinity or NaN. The vector forms test all three components and the scalar form
    // uses the float overload of CheckDivisor. Only the divisor is tested; a zero on the left is
    // fine.
    cls.Op(
        "__div",
        {{vv, r, "Divides two vectors"},
         {fv, r, "Divides a float by a vector"},
         {vf, r, "Divides a vector by a float"}},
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
        });
    // Pow takes two vectors, so a scalar operand is expanded first and its side decides its role:
    // 2 ^ Vec3(1,2,3) is (2,4,8), while Vec3(1,2,3) ^ 2 is (1,4,9).
    cls.Op(
        "__pow",
        {{vv, r, "Raises each component of the vector to the power of another vector's components."},
         {fv, r, "Raises each component of the vector to the power of the float."},
         {vf, r, "Raises each component of the vector to the power of the float."}},
        [](const V3& a, const V3& b) { return Pow(a, b); }, [](float s, const V3& v) { return Pow(V3(s), v); },
        [](const V3& v, float s) { return Pow(v, V3(s)); });
    // Guarded like division, because a floating-point remainder by zero is NaN. The check sees the
    // right-hand operand in each form, which is the vector when the scalar comes first.
    cls.Op(
        "__mod",
        {{vv, r, "Applies modulo operation between two vectors."},
         {fv, r, "Applies modulo operation between a float and a vector."},
         {vf, r, "Applies modulo operation between a vector and a float."}},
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
        });
    // Lua passes the operand of a unary operator a second time as a dummy argument; the lambda
    // reads just the first.
    cls.Op("__unm", {{{"a : Vec3"}, r, "Negates the vector."}}, [](const V3& v) { return -v; });
    // Lua consults __eq only when both operands have the same basic type and are not the same
    // object. Comparing a vector with a number is therefore false without this function being
    // called.
    cls.Op("__eq", {{vv, {"bool"}, "Checks if two vectors are equal."}},
           [](const V3& a, const V3& b) { return a == b; });
    // Keys that are no member: components by 1-based index or by name.
    cls.IndexFallback({{{"v : Vec3", "i : int"}, {"float"}, "Accesses vector components by index (1-based)."},
                       {{"v : Vec3", "i : string"}, {"float"}, "Accesses vector components by name ('x', 'y', 'z')."}},
                      [](lua_State* S, V3& v) { return *ComponentByKey(S, v, 2); });
    // Uses the raw state because the key may be an integer or a string. Lua calls __newindex with
    // the object at 1, the key at 2 and the value at 3, which are the stack positions used below.
    cls.NewIndexFallback(
        {{{"v : Vec3", "i : int", "value : float"}, {}, "Sets vector component by index (1-based)."},
         {{"v : Vec3", "i : string", "value : float"}, {}, "Sets vector component by name ('x', 'y', 'z')."}},
        [](lua_State* S, V3& v) {
            // Key type and value type are both checked before the component is looked up, so v[9]
            // = "a" fails as a non-matching call and not as an invalid index.
            if (!lua_isinteger(S, 2) && lua_type(S, 2) != LUA_TSTRING)
                throw lua::LuaErrorText{lua::kErrNoMatch, true};
            // Tests the actual type instead of lua_isnumber, which would also accept numeric
            // strings such as "3". Integer and float values both pass.
            if (lua_type(S, 3) != LUA_TNUMBER)
                throw lua::LuaErrorText{lua::kErrNoMatch, true};
            // Lua numbers are doubles or 64-bit integers, so storing one as float can round it.
            // The lookup that follows throws before the assignment when the key is unknown,
            // leaving the vector unchanged.
            const float value = static_cast<float>(lua_tonumber(S, 3));
            *ComponentByKey(S, v, 2) = value;
        });
    cls.Op("__tostring", {{{"a : Vec3"}, {"string"}, "Returns a string representation of the vector"}},
           [](const V3& v) { return Text(v); });
    // Closes the binding after all rows have been added; new rows belong above this call.
    cls.Register();
}

// Integer counterpart of BindVec3, built in the same way. It leaves out the operations that need
// fractions, such as normalizing, interpolation and rounding, and adds the bitwise and shift
// operators.
void BindVec3i(lua_State* L) {
    const std::vector<std::string> vv{"a : Vec3i", "b : Vec3i"}, iv{"a : int", "b : Vec3i"}, vi{"a : Vec3i", "b : int"};
    const std::vector<std::string> r{"Vec3i"};
    LuaClass<V3i> cls(L, "Vec3i", LuaSides::Both);
    // Vec4i has its own callable here, unlike Vec4 in the Vec3 constructor, because the Vec3-like
    // hook serves float vectors only. It drops w: Vec4i(1,2,3,4) becomes Vec3i(1,2,3). The empty
    // call and the single integer again share one doc form.
    cls.Ctor(
        {{{"xyz : int?"}, {}, ""},
         {{"x : int", "y : int", "z : int"}, {}, ""},
         {{"xy : Vec2i", "z : int"}, {}, ""},
         {{"x : int", "yz : Vec2i"}, {}, ""},
         {{"vec3 : Vec3i"}, {}, ""},
         {{"vec4 : Vec4i"}, {}, ""}},
        [] { return V3i(); }, [](int32_t s) { return V3i(s); }, [](const V3i& v) { return v; },
        [](const V4i& v) { return V3i(v.x, v.y, v.z); }, [](const V2i& v, int32_t z) { return V3i(v.x, v.y, z); },
        [](int32_t x, const V2i& v) { return V3i(x, v.x, v.y); },
        [](int32_t x, int32_t y, int32_t z) { return V3i(x, y, z); });
    cls.Prop("x : int", "X component of the vector.", &V3i::x, &V3i::x);
    cls.Prop("y : int", "Y component of the vector.", &V3i::y, &V3i::y);
    cls.Prop("z : int", "Z component of the vector.", &V3i::z, &V3i::z);
    cls.Fn("Len", {{}, {"int"}, "Returns the length (magnitude) of the vector."}, &V3i::Length);
    cls.Fn("Length", {{}, {"int"}, "Returns the length (magnitude) of the vector."}, &V3i::Length);
    cls.Fn("SqrLength", {{}, {"int"}, "Returns the squared length of the vector."}, &V3i::SqrLength);
    cls.Fn("IsZero", {{}, {"bool"}, "Returns true if the vector is zero."}, &V3i::IsZero);
    cls.Fn("Copy", {{}, {"Vec3i"}, "Returns a copy of the vector."}, &V3i::Copy);
    cls.Fn("GetAbs", {{}, {"Vec3i"}, "Returns a vector with absolute values of each component."}, &V3i::GetAbs);
    cls.Fn("Min", {{}, {"int"}, "Returns the minimum component value of the vector."}, &V3i::Min);
    cls.Fn("Max", {{}, {"int"}, "Returns the maximum component value of the vector."}, &V3i::Max);
    // As with Vec3, the bounds are two vectors or two integers, and the integers are expanded so
    // that one ClampV does the work.
    cls.Fn(
        "Clamp",
        {{"min : number | Vec3i", "max : number | Vec3i"},
         {},
         "Clamps each component of the vector between min and max values."},
        [](V3i& v, const V3i& lo, const V3i& hi) { ClampV(v, lo, hi); },
        [](V3i& v, int32_t lo, int32_t hi) { ClampV(v, V3i(lo), V3i(hi)); });
    // Computed in float and truncated, as scripts have always received it.
    cls.Fn(
        "Dot", {{"vec : Vec3i | Vec3"}, {"int"}, "Returns the dot product of this vector and another vector."},
        [](const V3i& a, const V3i& b) { return luamath::FloatToInt64Trunc(DotF(ToF(a), ToF(b))); },
        [](const V3i& a, const V3& b) { return luamath::FloatToInt64Trunc(DotF(ToF(a), b)); });
    // Results stay Vec3i. Operands are Vec3i or int32_t, with no overload for a float Vec3.
    cls.Op(
        "__add",
        {{vv, r, "Adds two vectors"}, {iv, r, "Adds an integer to a vector"}, {vi, r, "Adds a vector to an integer"}},
        [](const V3i& a, const V3i& b) { return a + b; }, [](int32_t s, const V3i& v) { return s + v; },
        [](const V3i& v, int32_t s) { return v + s; });
    cls.Op(
        "__sub",
        {{vv, r, "Subtracts two vectors"},
         {iv, r, "Subtracts a vector from an integer"},
         {vi, r, "Subtracts an integer from a vector"}},
        [](const V3i& a, const V3i& b) { return a - b; }, [](int32_t s, const V3i& v) { return s - v; },
        [](const V3i& v, int32_t s) { return v - s; });
    cls.Op(
        "__mul",
        {{vv, r, "Multiplies two vectors"},
         {iv, r, "Multiplies a vector by an integer"},
         {vi, r, "Multiplies a vector by an integer"}},
        [](const V3i& a, const V3i& b) { return a * b; }, [](int32_t s, const V3i& v) { return s * v; },
        [](const V3i& v, int32_t s) { return v * s; });
    cls.Op(
        "__div",
        {{vv, r, "Divides two vectors"},
         {iv, r, "Divides an integer by a vector"},
         {vi, r, "Divides a vector by an integer"}},
        [](const V3i& a, const V3i& b) { return a / b; }, [](int32_t s, const V3i& v) { return s / v; },
        [](const V3i& v, int32_t s) { return v / s; });
    // An integer operand is expanded to a vector on the side where it was written, so it serves as
    // the base when first and as the exponent when last.
    cls.Op(
        "__pow",
        {{vv, r, "Raises each component of the vector to the power of another vector's components."},
         {iv, r, "Raises each component of the vector to the power of the integer."},
         {vi, r, "Raises each component of the vector to the power of the integer."}},
        [](const V3i& a, const V3i& b) { return Pow(a, b); }, [](int32_t s, const V3i& v) { return Pow(V3i(s), v); },
        [](const V3i& v, int32_t s) { return Pow(v, V3i(s)); });
    cls.Op(
        "__mod",
        {{vv, r, "Applies modulo operation between two vectors."},
         {iv, r, "Applies modulo operation between an integer and a vector."},
         {vi, r, "Applies modulo operation between a vector and an integer."}},
        [](const V3i& a, const V3i& b) { return a % b; }, [](int32_t s, const V3i& v) { return s % v; },
        [](const V3i& v, int32_t s) { return v % s; });
    // From here to the shifts the scalar-last form comes before the scalar-first one, in docs and
    // callables alike, unlike the arithmetic operators above. The integer is expanded to all
    // components: Vec3i(6,5,3) & 4 is (4,4,0).
    cls.Op(
        "__band",
        {{vv, r, "Bitwise AND between two vectors."},
         {vi, r, "Bitwise AND between a vector and an integer."},
         {iv, r, "Bitwise AND between an integer and a vector."}},
        [](const V3i& a, const V3i& b) { return a & b; }, [](const V3i& v, int32_t s) { return v & V3i(s); },
        [](int32_t s, const V3i& v) { return V3i(s) & v; });
    cls.Op(
        "__bor",
        {{vv, r, "Bitwise OR between two vectors."},
         {vi, r, "Bitwise OR between a vector and an integer."},
         {iv, r, "Bitwise OR between an integer and a vector."}},
        [](const V3i& a, const V3i& b) { return a | b; }, [](const V3i& v, int32_t s) { return v | V3i(s); },
        [](int32_t s, const V3i& v) { return V3i(s) | v; });
    cls.Op(
        "__bxor",
        {{vv, r, "Bitwise XOR between two vectors."},
         {vi, r, "Bitwise XOR between a vector and an integer."},
         {iv, r, "Bitwise XOR between an integer and a vector."}},
        [](const V3i& a, const V3i& b) { return a ^ b; }, [](const V3i& v, int32_t s) { return v ^ V3i(s); },
        [](int32_t s, const V3i& v) { return V3i(s) ^ v; });
    // Flips every bit of each component, so (0,1,-1) becomes (-1,-2,0).
    cls.Op("__bnot", {{{"a : Vec3i"}, r, "Bitwise NOT of the vector."}}, [](const V3i& v) { return ~v; });
    // Shifts are not symmetric, so the expanded integer must stay on its own side: Vec3i(1,2,3) <<
    // 2 is (4,8,12), while 1 << Vec3i(1,2,3) is (2,4,8).
    cls.Op(
        "__shl",
        {{vv, r, "Left shift of the vector by another vector's components."},
         {vi, r, "Left shift of the vector by an integer."},
         {iv, r, "Left shift of an integer by the vector's components."}},
        [](const V3i& a, const V3i& b) { return a << b; }, [](const V3i& v, int32_t s) { return v << V3i(s); },
        [](int32_t s, const V3i& v) { return V3i(s) << v; });
    cls.Op(
        "__shr",
        {{vv, r, "Right shift of the vector by another vector's components."},
         {vi, r, "Right shift of the vector by an integer."},
         {iv, r, "Right shift of an integer by the vector's components."}},
        [](const V3i& a, const V3i& b) { return a >> b; }, [](const V3i& v, int32_t s) { return v >> V3i(s); },
        [](int32_t s, const V3i& v) { return V3i(s) >> v; });
    cls.Op("__unm", {{{"a : Vec3i"}, r, "Negates the vector."}}, [](const V3i& v) { return -v; });
    cls.Op("__eq", {{vv, {"bool"}, "Checks if two vectors are equal."}},
           [](const V3i& a, const V3i& b) { return a == b; });
    // Unlike Vec3, this handler takes a typed integer key and has no lookup by name; x, y and z
    // are reachable as properties. Keys other than 1 to 3 throw from ComponentByIndex.
    cls.IndexFallback({{{"v : Vec3i", "i : int"}, {"int"}, "Accesses vector components by index (1-based)."}},
                      [](V3i& v, std::int64_t key) { return *ComponentByIndex(v, key); });
    // The lookup runs before the store, so an invalid index throws and leaves the vector as it
    // was.
    cls.NewIndexFallback({{{"v : Vec3i", "i : int", "value : int"}, {}, "Sets vector component by index (1-based)."}},
                         [](V3i& v, std::int64_t key, int32_t value) { *ComponentByIndex(v, key) = value; });
    cls.Op("__tostring", {{{"a : Vec3i"}, {"string"}, "Returns a string representation of the vector"}},
           [](const V3i& v) { return Text(v); });
    cls.Register();
}

} // namespace

// Registers both classes on the same Lua state. They belong together: the Dot method of each has
// an overload that accepts the other's vectors.
void LuaReg_Vec3(lua_State* L) {
    BindVec3(L);
    BindVec3i(L);
}

} // namespace yq
