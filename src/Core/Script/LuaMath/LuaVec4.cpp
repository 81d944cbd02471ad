// Lua classes Vec4 and Vec4i: constructors, constants, members, metamethods and doc
// records. Color is bound as derived from Vec4, so every `const V4&` parameter here
// also takes a Color (read as x, y, z, w = r, g, b, a).

#include "Core/Script/LuaMath/Support.h"
#include "Core/Script/LuaMathReg.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Script/Script.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yq {

namespace {

using V2 = TVector2<float>;
using V3 = TVector3<float>;
using V4 = TVector4<float>;
using V4i = TVector4<int32_t>;

template <class V>
void BindCommon(lua::Usertype<V>& ut) {
    using T = decltype(V::x);
    ut.Property("x", &V::x, &V::x)
        .Property("y", &V::y, &V::y)
        .Property("z", &V::z, &V::z)
        .Property("w", &V::w, &V::w)
        .StaticReadonly("zero", [] { return V(0, 0, 0, 0); })
        .StaticReadonly("up", [] { return V(0, 1, 0, 0); })
        .StaticReadonly("right", [] { return V(1, 0, 0, 0); })
        .StaticReadonly("forward", [] { return V(0, 0, 1, 0); })
        .StaticReadonly("down", [] { return V(0, -1, 0, 0); })
        .StaticReadonly("left", [] { return V(-1, 0, 0, 0); })
        .StaticReadonly("back", [] { return V(0, 0, -1, 0); })
        .Method("Copy", &V::Copy)
        .Meta("__tostring", [](const V& v) { return ToString(v); })
        // Keys that are no member: components by 1-based integer index only.
        .IndexFallback([](const V& v, std::int64_t i) { return Vec4GetIndex(v, i); })
        .NewIndexFallback([](V& v, std::int64_t i, T value) { Vec4SetIndex(v, i, value); })
        .Meta(
            "__add", [](const V& a, T s) { return a + s; }, [](T s, const V& a) { return s + a; },
            [](const V& a, const V& b) { return a + b; })
        .Meta(
            "__sub", [](const V& a, T s) { return a - s; }, [](T s, const V& a) { return s - a; },
            [](const V& a, const V& b) { return a - b; })
        .Meta(
            "__mul", [](const V& a, T s) { return a * s; }, [](T s, const V& a) { return s * a; },
            [](const V& a, const V& b) { return a * b; })
        .Meta(
            "__div", [](const V& a, T s) { return a / s; }, [](T s, const V& a) { return s / a; },
            [](const V& a, const V& b) { return a / b; })
        .Meta(
            "__mod", [](const V& a, T s) { return a % s; }, [](T s, const V& a) { return s % a; },
            [](const V& a, const V& b) { return a % b; })
        .Meta(
            "__pow", [](const V& a, T s) { return Pow(a, V(s)); }, [](T s, const V& a) { return Pow(V(s), a); },
            [](const V& a, const V& b) { return Pow(a, b); })
        .Meta("__unm", [](const V& a) { return -a; })
        .Meta("__eq", [](const V& a, const V& b) { return a == b; });
}

template <class V>
void BindMethods(lua::Usertype<V>& ut) {
    using T = decltype(V::x);
    ut.Method("Length", &V::Length)
        .Method("SqrLength", &V::SqrLength)
        .Method("IsZero", &V::IsZero)
        .Method("GetAbs", &V::GetAbs)
        .Method(
            "Clamp", [](V& v, const V& lo, const V& hi) { v.Clamp(lo, hi); }, [](V& v, T lo, T hi) { v.Clamp(lo, hi); })
        .Method("Dot", &V::Dot);
}

std::vector<LuaDocClass::PropertyDef> Props(const std::string& cls, const std::string& scalar) {
    return {
        {"x : " + scalar, "X component of the vector."},
        {"y : " + scalar, "Y component of the vector."},
        {"z : " + scalar, "Z component of the vector."},
        {"w : " + scalar, "W component of the vector."},
        {"zero : " + cls + " : readonly", "Returns vector (0,0,0,0)."},
        {"up : " + cls + " : readonly", "Returns vector (0,1,0,0)."},
        {"right : " + cls + " : readonly", "Returns vector (1,0,0,0)."},
        {"forward : " + cls + " : readonly", "Returns vector (0,0,1,0)."},
        {"down : " + cls + " : readonly", "Returns vector (0,-1,0,0)."},
        {"left : " + cls + " : readonly", "Returns vector (-1,0,0,0)."},
        {"back : " + cls + " : readonly", "Returns vector (0,0,-1,0)."},
    };
}

std::vector<LuaDocFunction> Functions(const std::string& cls, const std::string& scalar, bool withSet) {
    std::vector<LuaDocFunction> f;
    if (withSet)
        f.push_back({"Set", {"x : number", "y : number", "z : number", "w : number"}, {},
                     "Sets the components of the vector in-place. Use to mutate a pre-allocated Vec4 without "
                     "allocating a new one.",
                     false});
    const std::string len = withSet ? "number" : "int";
    f.push_back({"Length", {}, {len}, "Returns the length of the vector.", false});
    f.push_back({"SqrLength", {}, {len}, "Returns the squared length of the vector.", false});
    f.push_back({"IsZero", {}, {"bool"}, "Returns true if the vector is zero.", false});
    f.push_back({"GetAbs", {}, {cls}, "Returns vector with absolute component values.", false});
    f.push_back({"Copy", {}, {cls}, "Returns a copy of the vector.", false});
    f.push_back({"Clamp", {"minValue : number | " + cls, "maxValue : number | " + cls}, {},
                 "Clamps each component of the vector between minValue and maxValue.", false});
    f.push_back({"Dot", {"other : " + cls}, {withSet ? "number" : "int"},
                 "Returns the dot product of this vector and another vector.", false});
    if (withSet)
        f.push_back({"MakePlane", {"pos : Vec3", "dir : Vec3"}, {"Vec4"},
                     "Returns a plane defined by a point and a normal direction.", false});
    (void)scalar;
    return f;
}

std::vector<LuaDocFunction> Operators(const std::string& cls, const std::string& s, const std::string& num,
                                      const std::vector<std::string>& texts) {
    const std::vector<std::string> vv{"a : " + cls, "b : " + cls}, sv{"a : " + s, "b : " + cls},
        vs{"a : " + cls, "b : " + s};
    const std::vector<std::string> r{cls};
    std::vector<LuaDocFunction> ops;
    const char* names[] = {"__add", "__sub", "__mul", "__div", "__mod", "__pow"};
    for (int i = 0; i < 6; ++i) {
        ops.push_back({names[i], vv, r, texts[i * 3], false});
        ops.push_back({names[i], sv, r, texts[i * 3 + 1], false});
        ops.push_back({names[i], vs, r, texts[i * 3 + 2], false});
    }
    ops.push_back({"__unm", {"a : " + cls}, r, "Negates the vector.", false});
    ops.push_back({"__eq", vv, {"bool"}, "Checks if two vectors are equal.", false});
    ops.push_back({"__tostring", {"a : " + cls}, {"string"}, "Returns a string representation of the vector.", false});
    ops.push_back({"__index", {"v : " + cls, "i : int"}, {num},
                   "Indexing operator to access vector components by 1-based index.", false});
    ops.push_back({"__newindex", {"v : " + cls, "i : int", "value : " + num}, {},
                   "New indexing operator to set vector components by 1-based index.", false});
    return ops;
}

void RegVec4(lua_State* L) {
    auto ut = CreateYQUsertype<V4>(L, "Vec4");
    ut.Ctor([] { return V4(); }, [](const V4& v) { return v; }, [](float n) { return V4(n); },
            [](const V3& v, float w) { return V4(v.x, v.y, v.z, w); },
            [](float x, const V3& v) { return V4(x, v.x, v.y, v.z); },
            [](const V2& a, const V2& b) { return V4(a.x, a.y, b.x, b.y); },
            [](const V2& v, float z, float w) { return V4(v.x, v.y, z, w); },
            [](float x, const V2& v, float w) { return V4(x, v.x, v.y, w); },
            [](float x, float y, const V2& v) { return V4(x, y, v.x, v.y); },
            [](float x, float y, float z, float w) { return V4(x, y, z, w); });
    BindCommon(ut);
    ut.Method("Set", &V4::Set);
    BindMethods(ut);
    ut.Method("MakePlane", &V4::MakePlane);

    LuaDocClass doc("Vec4", true, true, false);
    const std::vector<std::string> r{"Vec4"};
    doc.Constructors({
        {"Vec4", {"value : float?"}, r, "", false},
        {"Vec4", {"v : Vec4"}, r, "", false},
        {"Vec4", {"x : float", "y : float", "z : float", "w : float"}, r, "", false},
        {"Vec4", {"xyz : Vec3", "w : float"}, r, "", false},
        {"Vec4", {"x : float", "yzw : Vec3"}, r, "", false},
        {"Vec4", {"xy : Vec2", "z : float", "w : float"}, r, "", false},
        {"Vec4", {"x : float", "yz : Vec2", "w : float"}, r, "", false},
        {"Vec4", {"x : float", "y : float", "zw : Vec2"}, r, "", false},
        {"Vec4", {"xy : Vec2", "zw : Vec2"}, r, "", false},
    });
    doc.Properties(Props("Vec4", "float"));
    doc.Functions(Functions("Vec4", "float", true));
    doc.Operators(Operators("Vec4", "float", "number",
                            {"Adds two vectors", "Adds a float to a vector", "Adds a vector to a float",
                             "Subtracts two vectors", "Subtracts a vector from a float", "Subtracts a float from a vector",
                             "Multiplies two vectors", "Multiplies a vector by a float", "Multiplies a vector by a float",
                             "Divides two vectors", "Divides a vector by a float", "Divides a vector by a float",
                             "Modulus of two vectors", "Modulus of a vector by a float", "Modulus of a vector by a float",
                             "Raises each component of the vector to the power of another vector's components.",
                             "Raises each component of the vector to the power of the float.",
                             "Raises each component of the vector to the power of the float."}));
    doc.Register(L);
}

void RegVec4i(lua_State* L) {
    auto ut = CreateYQUsertype<V4i>(L, "Vec4i");
    ut.Ctor([] { return V4i(); }, [](const V4i& v) { return v; }, [](int32_t n) { return V4i(n); },
            [](int32_t x, int32_t y, int32_t z, int32_t w) { return V4i(x, y, z, w); });
    BindCommon(ut);
    BindMethods(ut);

    LuaDocClass doc("Vec4i", true, true, false);
    doc.Constructors({
        {"Vec4i", {"value : int?"}, {}, "", false},
        {"Vec4i", {"v : Vec4i"}, {}, "", false},
        {"Vec4i", {"x : int", "y : int", "z : int", "w : int"}, {}, "", false},
    });
    doc.Properties(Props("Vec4i", "int"));
    doc.Functions(Functions("Vec4i", "int", false));
    doc.Operators(Operators("Vec4i", "int", "int",
                            {"Adds two vectors", "Adds an int to a vector", "Adds a vector to an int",
                             "Subtracts two vectors", "Subtracts a vector from an int", "Subtracts an int from a vector",
                             "Multiplies two vectors", "Multiplies a vector by an int", "Multiplies a vector by an int",
                             "Divides two vectors", "Divides a vector by an int", "Divides a vector by an int",
                             "Modulus of two vectors", "Modulus of a vector by an int", "Modulus of a vector by an int",
                             "Raises each component of the vector to the power of another vector's components.",
                             "Raises each component of the vector to the power of an int.",
                             "Raises each component of the vector to the power of an int."}));
    doc.Register(L);
}

} // namespace

void LuaReg_Vec4(lua_State* L) {
    RegVec4(L);
    RegVec4i(L);
}

} // namespace yq
