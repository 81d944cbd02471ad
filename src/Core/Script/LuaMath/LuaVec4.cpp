// Lua classes Vec4 and Vec4i: constructors, constants, members, metamethods and doc
// records. Color is bound as derived from Vec4, so every `const V4&` parameter here
// also takes a Color (read as x, y, z, w = r, g, b, a).

#include "Core/Script/LuaMath/Support.h"
#include "Core/Script/LuaMathReg.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Script/Script.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace yq {

namespace {

using V2 = TVector2<float>;
using V3 = TVector3<float>;
using V4 = TVector4<float>;
using V4i = TVector4<int32_t>;

// The rows Vec4 and Vec4i share, in documentation order: `name` is the class's Lua name,
// `scalar` its components' documented type, `num` what indexing answers, `texts` the
// descriptions of the arithmetic operators (three operand forms each).
template <class V>
void VectorRows(LuaClass<V>& cls, const std::string& name, const std::string& scalar, const std::string& num,
                const std::vector<std::string>& texts) {
    using T = decltype(V::x);
    // Derived from the component type of V. It selects the documented result type and decides
    // which rows exist, so Vec4 and Vec4i can share this function.
    constexpr bool kFloat = std::is_floating_point_v<T>;
    // Passing the member pointer for both reading and writing makes the component assignable. The
    // doc text is assembled from the scalar name, giving "x : float" for Vec4 and "x : int" for
    // Vec4i.
    cls.Prop("x : " + scalar, "X component of the vector.", &V::x, &V::x);
    cls.Prop("y : " + scalar, "Y component of the vector.", &V::y, &V::y);
    cls.Prop("z : " + scalar, "Z component of the vector.", &V::z, &V::z);
    cls.Prop("w : " + scalar, "W component of the vector.", &V::w, &V::w);
    // The integer literals convert to either component type, which lets one lambda serve both
    // classes. Each call builds a new vector, so there is no shared constant here for a script to
    // modify.
    cls.StaticReadonly("zero : " + name + " : readonly", "Returns vector (0,0,0,0).", [] { return V(0, 0, 0, 0); });
    cls.StaticReadonly("up : " + name + " : readonly", "Returns vector (0,1,0,0).", [] { return V(0, 1, 0, 0); });
    cls.StaticReadonly("right : " + name + " : readonly", "Returns vector (1,0,0,0).", [] { return V(1, 0, 0, 0); });
    // Positive z is forward here and back is negative z, the reverse of the Vec3 constants; do not
    // copy values between the two classes.
    cls.StaticReadonly("forward : " + name + " : readonly", "Returns vector (0,0,1,0).", [] { return V(0, 0, 1, 0); });
    cls.StaticReadonly("down : " + name + " : readonly", "Returns vector (0,-1,0,0).", [] { return V(0, -1, 0, 0); });
    cls.StaticReadonly("left : " + name + " : readonly", "Returns vector (-1,0,0,0).", [] { return V(-1, 0, 0, 0); });
    cls.StaticReadonly("back : " + name + " : readonly", "Returns vector (0,0,-1,0).", [] { return V(0, 0, -1, 0); });

    // With if constexpr the branch is discarded for Vec4i and never instantiated, so V4i does not
    // have to offer a matching Set. MakePlane below is limited to Vec4 in the same way, and its
    // docs can name Vec4 literally for that reason.
    if constexpr (kFloat)
        cls.Fn("Set",
               {{"x : number", "y : number", "z : number", "w : number"},
                {},
                "Sets the components of the vector in-place. Use to mutate a pre-allocated Vec4 without allocating a "
                "new one."},
               &V::Set);
    // Documented result type of Length, SqrLength and Dot. It affects the doc records only; the
    // value returned is whatever the bound member function yields.
    const std::string len = kFloat ? "number" : "int";
    cls.Fn("Length", {{}, {len}, "Returns the length of the vector."}, &V::Length);
    cls.Fn("SqrLength", {{}, {len}, "Returns the squared length of the vector."}, &V::SqrLength);
    cls.Fn("IsZero", {{}, {"bool"}, "Returns true if the vector is zero."}, &V::IsZero);
    cls.Fn("GetAbs", {{}, {name}, "Returns vector with absolute component values."}, &V::GetAbs);
    cls.Fn("Copy", {{}, {name}, "Returns a copy of the vector."}, &V::Copy);
    // Two overloads, with both bounds as vectors or both as plain components; one of each is not
    // accepted. The receiver is taken by non-const reference and changed in place, and nothing is
    // returned.
    cls.Fn(
        "Clamp",
        {{"minValue : number | " + name, "maxValue : number | " + name},
         {},
         "Clamps each component of the vector between minValue and maxValue."},
        [](V& v, const V& lo, const V& hi) { v.Clamp(lo, hi); }, [](V& v, T lo, T hi) { v.Clamp(lo, hi); });
    cls.Fn("Dot", {{"other : " + name}, {len}, "Returns the dot product of this vector and another vector."}, &V::Dot);
    if constexpr (kFloat)
        cls.Fn("MakePlane",
               {{"pos : Vec3", "dir : Vec3"}, {"Vec4"}, "Returns a plane defined by a point and a normal direction."},
               &V::MakePlane);

    // Operand lists reused by the operator docs: vector with vector, scalar first, scalar last.
    // The entries of texts follow the same order.
    const std::vector<std::string> vv{"a : " + name, "b : " + name}, sv{"a : " + scalar, "b : " + name},
        vs{"a : " + name, "b : " + scalar};
    const std::vector<std::string> r{name};
    // The documented forms of arithmetic operator i: vector with vector, scalar first, scalar last.
    const auto forms = [&](int i) -> std::vector<LuaDocForm> {
        // Operator i owns entries 3i to 3i + 2, so subtraction (i = 1) uses 3, 4 and 5. Six
        // operators make 18 entries the minimum, and since operator[] does no bounds check, a
        // shorter list would be read past its end. Adding or moving an operator means changing
        // both callers' lists along with the forms() numbers.
        return {{vv, r, texts[i * 3]}, {sv, r, texts[i * 3 + 1]}, {vs, r, texts[i * 3 + 2]}};
    };
    // The callables are listed scalar last, scalar first, vector pair, while forms() documents the
    // vector pair first. The docs are therefore not matched to the callables by position;
    // parameter types identify each form. The scalar-first one is needed because Lua also tries
    // the right operand's metamethod, as in 2 + v.
    cls.Op(
        "__add", forms(0), [](const V& a, T s) { return a + s; }, [](T s, const V& a) { return s + a; },
        [](const V& a, const V& b) { return a + b; });
    // The scalar keeps its side: 10 - Vec4(1,2,3,4) is (9,8,7,6), while Vec4(1,2,3,4) - 10 is
    // (-9,-8,-7,-6).
    cls.Op(
        "__sub", forms(1), [](const V& a, T s) { return a - s; }, [](T s, const V& a) { return s - a; },
        [](const V& a, const V& b) { return a - b; });
    cls.Op(
        "__mul", forms(2), [](const V& a, T s) { return a * s; }, [](T s, const V& a) { return s * a; },
        [](const V& a, const V& b) { return a * b; });
    cls.Op(
        "__div", forms(3), [](const V& a, T s) { return a / s; }, [](T s, const V& a) { return s / a; },
        [](const V& a, const V& b) { return a / b; });
    cls.Op(
        "__mod", forms(4), [](const V& a, T s) { return a % s; }, [](T s, const V& a) { return s % a; },
        [](const V& a, const V& b) { return a % b; });
    // Pow is called with two vectors, so a scalar is expanded on the side where it was written:
    // Vec4(1,2,3,4) ^ 2 is (1,4,9,16) and 2 ^ Vec4(1,2,3,4) is (2,4,8,16).
    cls.Op(
        "__pow", forms(5), [](const V& a, T s) { return Pow(a, V(s)); }, [](T s, const V& a) { return Pow(V(s), a); },
        [](const V& a, const V& b) { return Pow(a, b); });
    // Lua supplies the operand again as a dummy second argument for unary operators; the lambda
    // takes just the first.
    cls.Op("__unm", {{{"a : " + name}, r, "Negates the vector."}}, [](const V& a) { return -a; });
    // Lua calls this only for two distinct objects of the same basic type, so comparing a vector
    // with a number gives false without reaching it.
    cls.Op("__eq", {{vv, {"bool"}, "Checks if two vectors are equal."}}, [](const V& a, const V& b) { return a == b; });
    cls.Op("__tostring", {{{"a : " + name}, {"string"}, "Returns a string representation of the vector."}},
           [](const V& v) { return ToString(v); });
    // Keys that are no member: components by 1-based integer index only.
    cls.IndexFallback(
        {{{"v : " + name, "i : int"}, {num}, "Indexing operator to access vector components by 1-based index."}},
        [](const V& v, std::int64_t i) { return Vec4GetIndex(v, i); });
    // The key is passed on as a 64-bit integer and not narrowed here, so a huge index cannot wrap
    // round to a valid component. The value has the component type T, and the receiver is a
    // non-const reference because the write must land in the script's own vector.
    cls.NewIndexFallback({{{"v : " + name, "i : int", "value : " + num},
                           {},
                           "New indexing operator to set vector components by 1-based index."}},
                         [](V& v, std::int64_t i, T value) { Vec4SetIndex(v, i, value); });
}

// Adds the Vec4 constructors, then the rows shared with Vec4i, then registers. Only what differs
// between the two classes stays in these functions: constructors, type names and operator texts.
void RegVec4(lua_State* L) {
    LuaClass<V4> cls(L, "Vec4", LuaSides::Both);
    const std::vector<std::string> r{"Vec4"};
    // Vectors and floats combine in any split that fills four components, always in x, y, z, w
    // order: Vec4(1, Vec2(2,3), 4) gives (1,2,3,4). Calls with the same argument count differ by
    // where the vector stands. The optional "value" form covers both the empty and the
    // single-float callable, and the const V4& one returns a copy as a plain V4, so a Color passed
    // to it comes back as a Vec4.
    cls.Ctor(
        {{{"value : float?"}, r, ""},
         {{"v : Vec4"}, r, ""},
         {{"x : float", "y : float", "z : float", "w : float"}, r, ""},
         {{"xyz : Vec3", "w : float"}, r, ""},
         {{"x : float", "yzw : Vec3"}, r, ""},
         {{"xy : Vec2", "z : float", "w : float"}, r, ""},
         {{"x : float", "yz : Vec2", "w : float"}, r, ""},
         {{"x : float", "y : float", "zw : Vec2"}, r, ""},
         {{"xy : Vec2", "zw : Vec2"}, r, ""}},
        [] { return V4(); }, [](const V4& v) { return v; }, [](float n) { return V4(n); },
        [](const V3& v, float w) { return V4(v.x, v.y, v.z, w); },
        [](float x, const V3& v) { return V4(x, v.x, v.y, v.z); },
        [](const V2& a, const V2& b) { return V4(a.x, a.y, b.x, b.y); },
        [](const V2& v, float z, float w) { return V4(v.x, v.y, z, w); },
        [](float x, const V2& v, float w) { return V4(x, v.x, v.y, w); },
        [](float x, float y, const V2& v) { return V4(x, y, v.x, v.y); },
        [](float x, float y, float z, float w) { return V4(x, y, z, w); });
    // Components are documented as float but indexing as number, hence two type names. The texts
    // come in threes, in the order add, sub, mul, div, mod, pow, which must match the forms()
    // numbers in VectorRows.
    VectorRows(cls, "Vec4", "float", "number",
               {"Adds two vectors", "Adds a float to a vector", "Adds a vector to a float", "Subtracts two vectors",
                "Subtracts a vector from a float", "Subtracts a float from a vector", "Multiplies two vectors",
                "Multiplies a vector by a float", "Multiplies a vector by a float", "Divides two vectors",
                "Divides a vector by a float", "Divides a vector by a float", "Modulus of two vectors",
                "Modulus of a vector by a float", "Modulus of a vector by a float",
                "Raises each component of the vector to the power of another vector's components.",
                "Raises each component of the vector to the power of the float.",
                "Raises each component of the vector to the power of the float."});
    // Comes last, once the constructors and the shared rows are in place.
    cls.Register();
}

// Integer version of RegVec4. VectorRows leaves out Set and MakePlane for it because its
// components are not floating point.
void RegVec4i(lua_State* L) {
    LuaClass<V4i> cls(L, "Vec4i", LuaSides::Both);
    // Offers no forms that combine smaller vectors: a script passes nothing, one integer, another
    // Vec4i or all four components.
    cls.Ctor(
        {{{"value : int?"}, {}, ""}, {{"v : Vec4i"}, {}, ""}, {{"x : int", "y : int", "z : int", "w : int"}, {}, ""}},
        [] { return V4i(); }, [](const V4i& v) { return v; }, [](int32_t n) { return V4i(n); },
        [](int32_t x, int32_t y, int32_t z, int32_t w) { return V4i(x, y, z, w); });
    // Both type names are "int", since components and indexing are documented alike. The list
    // needs the same 18 entries in the same order as the one for Vec4.
    VectorRows(cls, "Vec4i", "int", "int",
               {"Adds two vectors", "Adds an int to a vector", "Adds a vector to an int", "Subtracts two vectors",
                "Subtracts a vector from an int", "Subtracts an int from a vector", "Multiplies two vectors",
                "Multiplies a vector by an int", "Multiplies a vector by an int", "Divides two vectors",
                "Divides a vector by an int", "Divides a vector by an int", "Modulus of two vectors",
                "Modulus of a vector by an int", "Modulus of a vector by an int",
                "Raises each component of the vector to the power of another vector's components.",
                "Raises each component of the vector to the power of an int.",
                "Raises each component of the vector to the power of an int."});
    cls.Register();
}

} // namespace

// Registers the float class and then the integer class on the same Lua state.
void LuaReg_Vec4(lua_State* L) {
    RegVec4(L);
    RegVec4i(L);
}

} // namespace yq
