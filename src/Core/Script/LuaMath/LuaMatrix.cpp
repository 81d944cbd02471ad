// Lua classes Mat3 and Mat4: constructors, row properties, methods, static builders
// (Mat4), metamethods, indexed row access and doc records.
//
// Rows read through properties or indices are new vectors, never references into the
// matrix. Transpose and Invert change the matrix and hand back the script's own value.

#include "Core/Script/LuaMath/Support.h"
#include "Core/Script/LuaMathReg.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Script.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq {

namespace {

using V3 = TVector3<float>;
using V3i = TVector3<int32_t>;
using V4 = TVector4<float>;
using M3 = TMatrix3<float>;
using M4 = TMatrix4<float>;
using Q = TQuaternion<float>;

// Pi / 180 in single precision: 90 degrees becomes about 1.5708 radians.
constexpr float kDegToRadLua = 0.017453292f;
constexpr const char* kIndexNotInteger = "Invalid index. Must be an integer";

// Lets integer rows feed the float matrix constructor. Values beyond 2^24 in size may be rounded,
// since a float has 24 significant bits: 16777217 becomes 16777216.
V3 FloatsOf(const V3i& v) { return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)}; }

// The 0-based row a key names, or the index errors (the key must be a Lua integer).
int RowIndex(lua_State* L, int keyIdx, int rows, const char* rangeText) {
    // lua_isinteger looks at the number's subtype and converts nothing: 2 passes, while 2.0 and
    // the string "2" are refused.
    if (!lua_isinteger(L, keyIdx))
        throw std::runtime_error(kIndexNotInteger);
    const lua_Integer k = lua_tointeger(L, keyIdx);
    // The range is tested on the full lua_Integer before the cast to int, so a huge key cannot be
    // cut down to a valid row. With rows = 3, keys 1 to 3 give 0 to 2, and 0 or 4 raises
    // rangeText.
    if (k < 1 || k > rows)
        throw std::runtime_error(rangeText);
    return static_cast<int>(k - 1);
}

// Builds the rotation for row vectors (v * M), the same layout as the builders below. The formula
// assumes a unit quaternion, as nothing is normalized here. Example: x = y = 0 and z = w = 0.7071,
// a quarter turn about Z, gives a first row of (0, 1, 0, 0) and a second of (-1, 0, 0, 0), so the
// X axis lands on Y. An all-zero quaternion gives the identity.
M4 FromQuat(const Q& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return M4(1 - 2 * (z * z + y * y), 2 * (w * z + x * y), 2 * (z * x - w * y), 0, //
              2 * (x * y - w * z), 1 - 2 * (z * z + x * x), 2 * (w * x + y * z), 0, //
              2 * (w * y + x * z), 2 * (y * z - w * x), 1 - 2 * (y * y + x * x), 0, //
              0, 0, 0, 1);
}

// The 3x3 part goes to the upper left and the rest is filled from the identity, so the result
// carries no translation.
M4 FromMat3(const M3& m) {
    return M4(V4(m.x.x, m.x.y, m.x.z, 0), V4(m.y.x, m.y.y, m.y.z, 0), V4(m.z.x, m.z.y, m.z.z, 0), V4(0, 0, 0, 1));
}

// Walks the 16 floats as one flat array, where indices 0, 5, 10 and 15 are the diagonal.
bool IsIdentity4(const M4& m) {
    const float* d = m.Data();
    for (int i = 0; i < 16; ++i) {
        const float v = (i % 5 == 0) ? 1.0f : 0.0f;
        // In single precision 1 plus or minus 1e-20 is still 1, so the diagonal has to be exactly
        // 1. Elsewhere the margin counts: 1e-21 passes and 1e-10 does not.
        const float lo = v - 1e-20f, hi = v + 1e-20f;
        // Written as a negated range test so that NaN fails: both comparisons are false for it,
        // and the matrix is reported as not the identity.
        if (!(lo <= d[i] && d[i] <= hi))
            return false;
    }
    return true;
}

// Projection for row vectors and a camera that looks along -Z, with depth mapped to [-1, 1]. The
// field of view comes in degrees. aspect and the tangent must not be zero, and zn and zf must
// differ, since all of them end up in divisors.
M4 Perspective(float fovY, float aspect, float zn, float zf) {
    // Tangent of half the vertical angle: fovY = 90 gives t = 1, so y keeps its scale, and x is
    // divided by aspect as well.
    const float t = std::tan(fovY * kDegToRadLua * 0.5f);
    M4 m = M4::Zero();
    m(0, 0) = 1.0f / (t * aspect);
    m(1, 1) = 1.0f / t;
    // Together with (3, 2) this places the depth range. With zn = 1 and zf = 3 the two terms are
    // -2 and -3: z = -1 gives 2 - 3 = -1 over w = 1, so -1, and z = -3 gives 6 - 3 = 3 over w = 3,
    // so 1.
    m(2, 2) = -(zn + zf) / (zf - zn);
    // Copies -z into w, which makes the later division by w shrink distant points. (3, 3) stays 0
    // from Zero().
    m(2, 3) = -1.0f;
    m(3, 2) = -(2.0f * zf * zn) / (zf - zn);
    return m;
}

// Maps the box to [-1, 1] on each axis: a scale on the diagonal and a shift in the last row. With
// l = 0 and r = 800 the scale is 0.0025 and the shift -1, so x = 0 goes to -1 and x = 800 to 1.
// Each pair of opposite planes must differ, or its divisor is zero.
M4 Ortho(float l, float r, float b, float t, float zn, float zf) {
    M4 m = M4::Zero();
    m(0, 0) = 2.0f / (r - l);
    m(1, 1) = 2.0f / (t - b);
    // Negative because the view looks along -Z: with zn = 1 and zf = 3 the scale is -1 and the
    // shift -2, so z = -1 gives -1 and z = -3 gives 1.
    m(2, 2) = -2.0f / (zf - zn);
    m(3, 0) = -(l + r) / (r - l);
    m(3, 1) = -(b + t) / (t - b);
    m(3, 2) = -(zn + zf) / (zf - zn);
    // Keeps w at 1, so no perspective division takes effect.
    m(3, 3) = 1.0f;
    return m;
}

// Works on the Lua stack instead of returning a matrix, because a returned M would reach the
// script as a separate value. With ReturnSelf a script can chain calls, as in
// m:Transpose():Invert(), all acting on the same m. GetTransposed is the form that leaves m alone.
template <class M>
lua::StackReturn TransposeSelf(lua_State* L) {
    luamath::SelfAt<M>(L).Transpose();
    return luamath::ReturnSelf(L);
}
// Same pattern as TransposeSelf: the receiver itself is overwritten, so a script that still needs
// the old matrix must take a Copy first or call GetInverted.
template <class M>
lua::StackReturn InvertSelf(lua_State* L) {
    luamath::SelfAt<M>(L).Invert();
    return luamath::ReturnSelf(L);
}

void RegMat3(lua_State* L) {
    constexpr const char* kRange = "Invalid index. Valid index is 1, 2 or 3";
    const std::vector<std::string> r{"Mat3"};
    // Parameter lists shared by the operator records below: matrix with matrix, float first,
    // matrix first, and vector first.
    const std::vector<std::string> mm{"a : Mat3", "b : Mat3"}, fm{"a : float", "b : Mat3"}, mf{"a : Mat3", "b : float"},
        vm{"a : Vec3", "b : Mat3"};
    LuaClass<M3> cls(L, "Mat3", LuaSides::Both);
    // The lambdas decide what is accepted; the forms describe it and stand in another order.
    // Integer rows go through FloatsOf, and a Mat3 argument gives a copy.
    cls.Ctor(
        {{{"scalar:float?"}, r, ""},
         {{"x1:float", "x2:float", "x3:float", "y1:float", "y2:float", "y3:float", "z1:float", "z2:float", "z3:float"},
          r,
          ""},
         {{"row1:Vec3", "row2:Vec3", "row3:Vec3"}, r, ""},
         {{"row1:Vec3i", "row2:Vec3i", "row3:Vec3i"}, r, ""},
         {{"mat:Mat3"}, r, ""},
         {{"mat4:Mat4"}, r, ""},
         {{"quat:Quat"}, r, ""}},
        [] { return M3(); }, [](float s) { return M3(s); }, [](const M3& m) { return m; },
        [](const M4& m) { return M3(m); }, [](const Q& q) { return M3(q); },
        [](float a, float b, float c, float d, float e, float f, float g, float h, float i) {
            return M3(a, b, c, d, e, f, g, h, i);
        },
        [](const V3& a, const V3& b, const V3& c) { return M3(a, b, c); },
        [](const V3i& a, const V3i& b, const V3i& c) { return M3(FloatsOf(a), FloatsOf(b), FloatsOf(c)); });
    // The getter returns the row by value, so m.xaxis.x = 5 changes a temporary and leaves m as it
    // was. To change a row, a script assigns a whole vector.
    cls.Prop(
        "xaxis:Vec3", "Row 1 of the matrix", [](const M3& m) { return m.x; }, [](M3& m, const V3& v) { m.x = v; });
    cls.Prop(
        "yaxis:Vec3", "Row 2 of the matrix", [](const M3& m) { return m.y; }, [](M3& m, const V3& v) { m.y = v; });
    cls.Prop(
        "zaxis:Vec3", "Row 3 of the matrix", [](const M3& m) { return m.z; }, [](M3& m, const V3& v) { m.z = v; });
    // row1 to row3 are second names for xaxis to zaxis and use the same fields. A change to one
    // set of accessors has to be made in the other too.
    cls.Prop(
        "row1:Vec3", "Row 1 of the matrix", [](const M3& m) { return m.x; }, [](M3& m, const V3& v) { m.x = v; });
    cls.Prop(
        "row2:Vec3", "Row 2 of the matrix", [](const M3& m) { return m.y; }, [](M3& m, const V3& v) { m.y = v; });
    cls.Prop(
        "row3:Vec3", "Row 3 of the matrix", [](const M3& m) { return m.z; }, [](M3& m, const V3& v) { m.z = v; });
    cls.Fn("GetDeterminant", {{}, {"float"}, ""}, &M3::GetDeterminant);
    cls.Fn("Transpose", {{}, {}, ""}, &TransposeSelf<M3>);
    cls.Fn("GetTransposed", {{}, {"Mat3"}, ""}, &M3::GetTransposed);
    cls.Fn("Invert", {{}, {}, ""}, &InvertSelf<M3>);
    cls.Fn("GetInverted", {{}, {"Mat3"}, ""}, [](const M3& m) { return m.Inverse(); });
    cls.Fn("IsIdentity", {{}, {"boolean"}, ""}, &M3::IsIdentity);
    cls.Fn("IsZero", {{}, {"boolean"}, ""}, &M3::IsZero);
    cls.Fn("Copy", {{}, {"Mat3"}, "Returns a copy of the matrix."}, &M3::Copy);
    cls.Fn("IsSingular", {{}, {"boolean"}, ""}, &M3::IsSingular);
    cls.Fn("IsAnyNaN", {{}, {"boolean"}, ""}, &M3::IsAnyNaN);
    // Lua calls the metamethod when either operand has one, so 2 + m arrives with the number
    // first. That is why float-matrix and matrix-float need a lambda each.
    cls.Op(
        "__add",
        {{mm, r, "Adds two matrices."}, {fm, r, "Adds a float to a matrix."}, {mf, r, "Adds a matrix to a float."}},
        [](const M3& a, const M3& b) { return a + b; }, [](float s, const M3& m) { return s + m; },
        [](const M3& m, float s) { return m + s; });
    // Each lambda keeps the script's operand order, which matters here: 2 - m and m - 2 are
    // different results.
    cls.Op(
        "__sub",
        {{mm, r, "Subtracts two matrices."},
         {fm, r, "Subtracts a float from a matrix."},
         {mf, r, "Subtracts a matrix from a float."}},
        [](const M3& a, const M3& b) { return a - b; }, [](float s, const M3& m) { return s - m; },
        [](const M3& m, float s) { return m - s; });
    // A vector is accepted only on the left, as a row vector, which fits the row layout of the
    // matrices. There is no matrix * vector form.
    cls.Op(
        "__mul",
        {{mm, r, "Multiplies two matrices."},
         {vm, {"Vec3"}, "Multiplies a vector by a matrix. Returns Vec3."},
         {fm, r, "Multiplies a matrix by a float."},
         {mf, r, "Multiplies a float by a matrix."}},
        [](const M3& a, const M3& b) { return a * b; }, [](const V3& v, const M3& m) { return v * m; },
        [](float s, const M3& m) { return s * m; }, [](const M3& m, float s) { return m * s; });
    cls.Op(
        "__div",
        {{mm, r, "Divides two matrices."},
         {vm, {"Vec3"}, "Divides a vector by a matrix. Returns Vec3."},
         {fm, r, "Divides a matrix by a float."},
         {mf, r, "Divides a float by a matrix."}},
        [](const M3& a, const M3& b) { return a / b; }, [](const V3& v, const M3& m) { return v / m; },
        [](float s, const M3& m) { return s / m; }, [](const M3& m, float s) { return m / s; });
    cls.Op("__unm", {{{}, r, "Negates a matrix."}}, [](const M3& m) { return -m; });
    cls.Op("__eq", {{mm, {"boolean"}, "Checks if two matrices are equal."}},
           [](const M3& a, const M3& b) { return a == b; });
    // Stack index 2 is the key, after the matrix at 1. A key that arrives here without being an
    // integer from 1 to 3 raises an error instead of reading as nil.
    cls.IndexFallback({{{"key : int"}, {"Vec3"}, "Get a row of the matrix by index. Valid indices are 1, 2, or 3."}},
                      [kRange](lua_State* S, const M3& m) { return m[RowIndex(S, 2, 3, kRange)]; });
    cls.NewIndexFallback(
        {{{"key : int", "value : Vec3"}, {}, "Set a row of the matrix by index. Valid indices are 1, 2, or 3."}},
        [kRange](lua_State* S, M3& m) {
            // RowIndex makes this test too, but only after the value has been looked at. Testing
            // here first means that a bad key is reported as a bad key even when the value is
            // wrong as well.
            if (!lua_isinteger(S, 2))
                throw std::runtime_error(kIndexNotInteger);
            if (!LuaCheckVec3Vec4OrColor(S, 3, nullptr))
                throw std::runtime_error("Invalid value. Must be a Vec3f");
            // RowIndex throws before anything is assigned, so an index out of range leaves the
            // matrix unchanged. A wrong value is reported ahead of the range: m[9] = "x" complains
            // about the value.
            m[RowIndex(S, 2, 3, kRange)] = LuaGetVec3Vec4OrColor(S, 3);
        });
    cls.Op("__tostring", {{{}, {"string"}, "Returns a string representation of the matrix."}},
           [](const M3& m) { return ToString(m); });
    cls.Register();
}

void RegMat4(lua_State* L) {
    constexpr const char* kRange = "Invalid index. Valid index is 1, 2, 3 or 4";
    // A local copy of the factor, which the rotation builders below capture by value.
    constexpr float kD = kDegToRadLua;
    const std::vector<std::string> r{"Mat4"};
    const std::vector<std::string> mm{"a : Mat4", "b : Mat4"}, fm{"a : float", "b : Mat4"}, mf{"a : Mat4", "b : float"};
    LuaClass<M4> cls(L, "Mat4", LuaSides::Both);
    // A single number goes on the whole diagonal, w included: Mat4(2) has 2 in all four places, so
    // it is not the same as Scaling(2, 2, 2). The 3x3 and quaternion forms go through the helpers
    // above and end in the row (0, 0, 0, 1).
    cls.Ctor(
        {{{"scalar:float?"}, r, ""},
         {{"x1:float", "x2:float", "x3:float", "x4:float", "y1:float", "y2:float", "y3:float", "y4:float", "z1:float",
           "z2:float", "z3:float", "z4:float", "w1:float", "w2:float", "w3:float", "w4:float"},
          r,
          ""},
         {{"row1:Vec4", "row2:Vec4", "row3:Vec4", "row4:Vec4"}, r, ""},
         {{"mat:Mat3"}, r, ""},
         {{"mat4:Mat4"}, r, ""},
         {{"quat:Quat"}, r, ""}},
        [] { return M4(); }, [](float s) { return M4(V4(s, 0, 0, 0), V4(0, s, 0, 0), V4(0, 0, s, 0), V4(0, 0, 0, s)); },
        [](const M3& m) { return FromMat3(m); }, [](const M4& m) { return m; }, [](const Q& q) { return FromQuat(q); },
        [](const V4& a, const V4& b, const V4& c, const V4& d) { return M4(a, b, c, d); },
        [](float a, float b, float c, float d, float e, float f, float g, float h, float i, float j, float k, float l,
           float m, float n, float o, float p) { return M4(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p); });
    // The setter takes a V3, so no w can be handed over through this or the other row properties.
    // m[1] = Vec4(...) is the way to write all four numbers of a row.
    cls.Prop(
        "xaxis:Vec4", "Row 1 of the matrix", [](const M4& m) { return m.GetXAxis(); },
        [](M4& m, const V3& v) { m.SetXAxis(v); });
    cls.Prop(
        "yaxis:Vec4", "Row 2 of the matrix", [](const M4& m) { return m.GetYAxis(); },
        [](M4& m, const V3& v) { m.SetYAxis(v); });
    cls.Prop(
        "zaxis:Vec4", "Row 3 of the matrix", [](const M4& m) { return m.GetZAxis(); },
        [](M4& m, const V3& v) { m.SetZAxis(v); });
    // Row 4 holds the translation because vectors are rows; Ortho writes its shift there too. row4
    // below is the same accessor pair under another name.
    cls.Prop(
        "translation:Vec4", "Row 4 of the matrix", [](const M4& m) { return m.GetTranslation(); },
        [](M4& m, const V3& v) { m.SetTranslation(v); });
    cls.Prop(
        "row1:Vec4", "Row 1 of the matrix", [](const M4& m) { return m.GetXAxis(); },
        [](M4& m, const V3& v) { m.SetXAxis(v); });
    cls.Prop(
        "row2:Vec4", "Row 2 of the matrix", [](const M4& m) { return m.GetYAxis(); },
        [](M4& m, const V3& v) { m.SetYAxis(v); });
    cls.Prop(
        "row3:Vec4", "Row 3 of the matrix", [](const M4& m) { return m.GetZAxis(); },
        [](M4& m, const V3& v) { m.SetZAxis(v); });
    cls.Prop(
        "row4:Vec4", "Row 4 of the matrix", [](const M4& m) { return m.GetTranslation(); },
        [](M4& m, const V3& v) { m.SetTranslation(v); });
    cls.Fn("GetDeterminant", {{}, {"float"}, ""}, [](const M4& m) { return m.GetDeterminant(); });
    cls.Fn("Transpose", {{}, {}, ""}, &TransposeSelf<M4>);
    cls.Fn("GetTransposed", {{}, {"Mat4"}, ""}, &M4::GetTransposed);
    cls.Fn("Invert", {{}, {}, ""}, &InvertSelf<M4>);
    cls.Fn("GetInverted", {{}, {"Mat4"}, ""}, [](const M4& m) { return m.GetInverted(); });
    cls.Fn("Copy", {{}, {"Mat4"}, "Returns a copy of the matrix."}, &M4::Copy);
    // Uses the local test with its near-exact margin, where Mat3 binds the matrix's own method.
    cls.Fn("IsIdentity", {{}, {"boolean"}, ""}, [](const M4& m) { return IsIdentity4(m); });
    cls.Fn("IsZero", {{}, {"boolean"}, ""}, &M4::IsZero);
    cls.Fn("IsSingular", {{}, {"boolean"}, ""}, [](const M4& m) { return m.IsSingular(); });
    cls.Fn("IsAnyNaN", {{}, {"boolean"}, ""}, &M4::IsAnyNaN);
    cls.StaticFnForms(
        "Translation", {{{"x:float", "y:float", "z:float"}, r, ""}, {{"vec:Vec3"}, r, ""}},
        [](float x, float y, float z) { return M4::Translation(V3(x, y, z)); },
        [](const V3& v) { return M4::Translation(v); });
    // Angles are in degrees for scripts and in radians for the matrix code, so both forms must
    // multiply by kD.
    cls.StaticFnForms(
        "RotationXYZ", {{{"x:float", "y:float", "z:float"}, r, ""}, {{"angles:Vec3"}, r, ""}},
        [kD](float x, float y, float z) { return M4::RotationXYZ(x * kD, y * kD, z * kD); },
        [kD](const V3& a) { return M4::RotationXYZ(a.x * kD, a.y * kD, a.z * kD); });
    // In the vector form x is yaw, y is pitch and z is roll, matching the order of the three
    // numbers: Vec3(90, 0, 0) is a yaw of 90 degrees. Quat.Euler reads its vector in another
    // order, with pitch in x.
    cls.StaticFnForms(
        "RotationYawPitchRoll",
        {{{"angleYaw:float", "anglePitch:float", "angleRoll:float"}, r, ""}, {{"angles:Vec3"}, r, ""}},
        [kD](float yaw, float pitch, float roll) { return M4::RotationYawPitchRoll(yaw * kD, pitch * kD, roll * kD); },
        [kD](const V3& a) { return M4::RotationYawPitchRoll(a.x * kD, a.y * kD, a.z * kD); });
    cls.StaticFnForms(
        "Scaling", {{{"x:float", "y:float", "z:float"}, r, ""}, {{"scale:Vec3"}, r, ""}},
        [](float x, float y, float z) { return M4::Scaling(V3(x, y, z)); }, [](const V3& v) { return M4::Scaling(v); });
    cls.StaticFn("LookAt", {{"eyePos:Vec3", "targetPos:Vec3", "up:Vec3"}, r, ""},
                 [](const V3& eye, const V3& target, const V3& up) { return M4::LookAt(eye, target, up); });
    cls.StaticFn("Perspective", {{"fovY:float", "aspect:float", "znear:float", "zfar:float"}, r, ""}, &Perspective);
    cls.StaticFn("Ortho",
                 {{"left:float", "right:float", "bottom:float", "top:float", "zNear:float", "zFar:float"}, r, ""},
                 &Ortho);
    cls.Op(
        "__add",
        {{mm, r, "Adds two matrices or a matrix and a scalar"},
         {fm, r, "Adds a scalar to a matrix"},
         {mf, r, "Adds a matrix and a scalar"}},
        [](const M4& a, const M4& b) { return a + b; }, [](float s, const M4& m) { return s + m; },
        [](const M4& m, float s) { return m + s; });
    cls.Op(
        "__sub",
        {{mm, r, "Subtracts two matrices or a matrix and a scalar"},
         {fm, r, "Subtracts a matrix from a scalar"},
         {mf, r, "Subtracts a scalar from a matrix"}},
        [](const M4& a, const M4& b) { return a - b; }, [](float s, const M4& m) { return s - m; },
        [](const M4& m, float s) { return m - s; });
    // Unlike Mat3, no vector operand is registered here; the forms are matrix with matrix and
    // matrix with number.
    cls.Op(
        "__mul",
        {{mm, r, "Multiplies two matrices or a matrix and a scalar"},
         {fm, r, "Multiplies a matrix by a scalar"},
         {mf, r, "Multiplies a matrix by a scalar"}},
        [](const M4& a, const M4& b) { return a * b; }, [](float s, const M4& m) { return s * m; },
        [](const M4& m, float s) { return m * s; });
    // a / b means a times the inverse of b, with the inverse on the right, so (a * b) / b leads
    // back to a up to rounding. b has to be invertible for the result to mean anything.
    cls.Op(
        "__div",
        {{mm, r, "Divides two matrices or a matrix by a scalar"},
         {fm, r, "Divides a scalar by a matrix"},
         {mf, r, "Divides a matrix by a scalar"}},
        [](const M4& a, const M4& b) { return a * b.GetInverted(); }, [](float s, const M4& m) { return s / m; },
        [](const M4& m, float s) { return m / s; });
    cls.IndexFallback({{{"index : int"}, {"Vec4"}, "Accesses a row of the matrix by index (1-4)"}},
                      [kRange](lua_State* S, const M4& m) { return m[RowIndex(S, 2, 4, kRange)]; });
    cls.NewIndexFallback({{{"index : int", "value : Vec4"}, {}, "Sets a row of the matrix by index (1-4)"}},
                         [kRange](lua_State* S, M4& m) {
                             // The order of the tests decides which error a script sees: key type,
                             // then value type, then range.
                             if (!lua_isinteger(S, 2))
                                 throw std::runtime_error(kIndexNotInteger);
                             // A Vec4 itself: a Color (derived) or a Vec3 is refused here.
                             const lua::UdHeader* h = lua::ToHeader(S, 3);
                             // ToHeader gives null for a value without a header, so that is tested
                             // before type is read. The type is compared for equality, not for
                             // derivation, which is what keeps a Color out.
                             if (h == nullptr || h->type != lua::TypeOf<V4>())
                                 throw std::runtime_error("Invalid value. Must be a Vec4f");
                             // The row is settled before the value is fetched and stored, so a key
                             // such as 5 throws with the matrix untouched. The fetch itself can
                             // rely on the type test above.
                             const int row = RowIndex(S, 2, 4, kRange);
                             m[row] = lua::UsertypeTraits<V4>::Get(S, 3);
                         });
    cls.Op("__unm", {{{}, r, "Negates the matrix"}}, [](const M4& m) { return -m; });
    cls.Op("__eq", {{mm, {"boolean"}, "Checks if two matrices are equal"}},
           [](const M4& a, const M4& b) { return a == b; });
    cls.Op("__tostring", {{{}, {"string"}, "Returns a string representation of the matrix."}},
           [](const M4& m) { return ToString(m); });
    cls.Register();
}

} // namespace

// The registration code sits in an unnamed namespace, so these two functions are what other
// translation units can link to.
void LuaReg_Mat3f(lua_State* L) { RegMat3(L); }
void LuaReg_Mat4f(lua_State* L) { RegMat4(L); }

} // namespace yq
