// The Lua class Quat and the global table Random.
//
// Angles cross the Lua boundary in degrees. Random draws from the scripts' shared
// engine, each call holding the engine's lock for all its draws, so a call's draws are
// consecutive and seeding through math.randomseed makes them repeatable.

#include "Core/Script/LuaMath/Support.h"
#include "Core/Script/LuaMathReg.h"

#include "Core/CoreTypes.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/RandomEngine.h"
#include "Core/Script/Script.h"

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace yq {

namespace {

using V3 = TVector3<float>;
using V4 = TVector4<float>;
using M3 = TMatrix3<float>;
using M4 = TMatrix4<float>;
using Q = TQuaternion<float>;

// The two factors sit at the Lua boundary: inputs are multiplied by kToRad and results by kToDeg,
// while the quaternion code in between works in radians.
constexpr float kToRad = math::kDegToRad;     // 0.0174532924
constexpr float kToDeg = math::kRadToDegLua;  // 57.2957802

void RegQuat(lua_State* L) {
    const std::vector<std::string> r{"Quat"};
    const std::vector<std::string> f{"float"};
    LuaClass<Q> cls(L, "Quat", LuaSides::Both);
    // The four-number form takes w first, so Quat(1, 0, 0, 0) has w = 1. With two arguments the
    // number is an angle in degrees and the vector its axis. A Quat argument is accepted as well
    // and gives a copy.
    cls.Ctor(
        {{{}, r, ""},
         {{"mat3:Mat3"}, r, ""},
         {{"mat4:Mat4"}, r, ""},
         {{"angle:float", "axis:Vec3"}, r, ""},
         {{"w:float", "x:float", "y:float", "z:float"}, r, ""}},
        [] { return Q(); }, [](const Q& q) { return q; }, [](const M3& m) { return Q::FromMatrix3(m); },
        [](const M4& m) { return Q::FromMatrix4(m); },
        [](float angle, const V3& axis) { return Q::AngleAxis(angle * kToRad, axis); },
        [](float w, float x, float y, float z) { return Q::FromWXYZ(w, x, y, z); });
    cls.Prop("x : float", "X component of the quaternion", &Q::x, &Q::x);
    cls.Prop("y : float", "Y component of the quaternion", &Q::y, &Q::y);
    cls.Prop("z : float", "Z component of the quaternion", &Q::z, &Q::z);
    cls.Prop("w : float", "W component of the quaternion", &Q::w, &Q::w);
    // Given as a function that builds a new Q, not as one stored value like the named colours of
    // Color.
    cls.StaticReadonly("identity : Quat : readonly", "Returns identity quaternion (0,0,0,1)", [] { return Q(); });
    cls.Fn("Len", {{}, f, ""}, &Q::Length);
    cls.Fn("Length", {{}, f, ""}, &Q::Length);
    cls.Fn("SqrLength", {{}, f, ""}, &Q::SqrLength);
    cls.Fn("IsZero", {{}, {"bool"}, ""}, &Q::IsZero);
    // Replaces all four components at once, with w first as in the constructor.
    cls.Fn("Set", {{"w:float", "x:float", "y:float", "z:float"}, {}, ""},
           [](Q& q, float w, float x, float y, float z) { q = Q::FromWXYZ(w, x, y, z); });
    cls.Fn("Copy", {{}, r, ""}, &Q::Copy);
    cls.Fn("Dot", {{"other:Quat"}, f, ""}, &Q::Dot);
    cls.StaticFn("Lerp", {{"a:Quat", "b:Quat", "t:float"}, r, ""},
                 [](const Q& a, const Q& b, float t) { return Q::Lerp(a, b, t); });
    cls.StaticFn("Slerp", {{"a:Quat", "b:Quat", "t:float"}, r, ""},
                 [](const Q& a, const Q& b, float t) { return Q::Slerp(a, b, t); });
    // The optional twist axis is handled by two lambdas, so without it the choice of axis is left
    // to the three-argument Q::Sterp.
    cls.StaticFn(
        "Sterp", {{"a:Quat", "b:Quat", "t:float", "twistAxis:Vec3?"}, r, ""},
        [](const Q& a, const Q& b, float t) { return Q::Sterp(a, b, t); },
        [](const Q& a, const Q& b, float t, const V3& axis) { return Q::Sterp(a, b, t, axis); });
    // Changes the receiver and returns nothing, as Invert does below. These calls cannot be
    // chained, unlike Invert on the matrix classes; GetNormalized and GetInversed give a value
    // instead.
    cls.Fn("Normalize", {{}, {}, ""}, [](Q& q) { q.Normalize(); });
    cls.Fn("GetNormalized", {{}, r, ""}, &Q::GetNormalized);
    cls.Fn("Invert", {{}, {}, ""}, [](Q& q) { q.Invert(); });
    cls.Fn("GetInversed", {{}, r, ""}, &Q::GetInversed);
    // This method, Rotate and GetRotated are bound directly, so the numbers reach Q just as the
    // script gave them. Any change of unit for them belongs in Q, not here.
    cls.Fn("RotateByEuler", {{"ex:float", "ey:float", "ez:float"}, {}, ""}, &Q::RotateByEuler);
    cls.Fn("Rotate", {{"angle:float", "v:Vec3"}, r, ""}, &Q::Rotate);
    cls.Fn("GetRotated", {{"angle:float", "v:Vec3"}, r, ""}, &Q::GetRotated);
    cls.Fn("GetConjugate", {{}, r, ""}, &Q::GetConjugate);
    cls.Fn("GetPitch", {{}, f, ""}, [](const Q& q) { return q.Pitch() * kToDeg; });
    cls.Fn("GetYaw", {{}, f, ""}, [](const Q& q) { return q.Yaw() * kToDeg; });
    cls.Fn("GetRoll", {{}, f, ""}, [](const Q& q) { return q.Roll() * kToDeg; });
    // The result holds pitch, yaw and roll in x, y and z, the same order that Quat.Euler reads, so
    // the vector can be passed straight back to it.
    cls.Fn("GetEuler", {{}, {"Vec3"}, ""},
           [](const Q& q) { return V3(q.Pitch() * kToDeg, q.Yaw() * kToDeg, q.Roll() * kToDeg); });
    cls.Fn("GetAngle", {{}, f, ""}, [](const Q& q) { return q.GetAngle() * kToDeg; });
    cls.Fn("GetAxis", {{}, {"Vec3"}, ""}, [](const Q& q) { return q.GetAxis(); });
    cls.StaticFnForms(
        "Euler", {{{"pitch:float", "yaw:float", "roll:float"}, r, ""}, {{"eulerAngles:Vec3"}, r, ""}},
        [](float p, float y, float r) { return Q::FromEuler(p * kToRad, y * kToRad, r * kToRad); },
        [](const V3& e) { return Q::FromEuler(e.x * kToRad, e.y * kToRad, e.z * kToRad); });
    cls.StaticFn("Axes", {{"u:Vec3", "v:Vec3"}, r, "Builds a quaternion that rotates u onto v."},
                 [](const V3& u, const V3& v) { return Q::Axes(u, v); });
    cls.StaticFn("AngleAxis", {{"angle:float", "axis:Vec3"}, r, ""},
                 [](float angle, const V3& axis) { return Q::AngleAxis(angle * kToRad, axis); });
    cls.StaticFn(
        "LookAt", {{"dir:Vec3", "up:Vec3?"}, r, ""}, [](const V3& dir) { return Q::LookAt(dir); },
        [](const V3& dir, const V3& up) { return Q::LookAt(dir, up); });
    cls.Op("__add", {{{"a : Quat", "b : Quat"}, r, "Adds two quaternions"}},
           [](const Q& a, const Q& b) { return a + b; });
    cls.Op("__sub", {{{"a : Quat", "b : Quat"}, r, "Subtracts two quaternions"}},
           [](const Q& a, const Q& b) { return a - b; });
    // A vector is rotated only when it stands on the right: q * v has a form and v * q has none.
    // The Vec4 and Vec3 lambdas are separate so that each returns the type it was given.
    cls.Op(
        "__mul",
        {{{"a : Quat", "b : Quat"}, r, "Multiplies two quaternions"},
         {{"q : Quat", "s : float"}, r, "Multiplies quaternion by scalar"},
         {{"s : float", "q : Quat"}, r, "Multiplies quaternion by scalar"},
         {{"q : Quat", "v : Vec3"}, {"Vec3"}, "Rotates vector by quaternion"},
         {{"q : Quat", "v : Vec4"}, {"Vec4"}, "Rotates vector by quaternion"}},
        [](const Q& a, const Q& b) { return a * b; }, [](const Q& q, float s) { return q * s; },
        [](float s, const Q& q) { return s * q; }, [](const Q& q, const V4& v) { return Quat::RotateVector(q, v); },
        [](const Q& q, const V3& v) { return Quat::RotateVector(q, v); });
    cls.Op("__div", {{{"a : Quat", "b : float"}, r, "Divides quaternion by scalar"}},
           [](const Q& q, float s) { return q / s; });
    cls.Op("__pow", {{{"a : Quat", "b : float"}, r, "Raises quaternion to power"}},
           [](const Q& q, float e) { return Q::Pow(q, e); });
    cls.Op("__unm", {{{"a : Quat"}, r, "Negates quaternion"}}, [](const Q& q) { return -q; });
    cls.Op("__eq", {{{"a:Quat", "b:Quat"}, {"bool"}, ""}}, [](const Q& a, const Q& b) { return a == b; });
    cls.Op("__tostring", {{{}, {"string"}, ""}}, [](const Q& q) { return ToString(q); });
    cls.Register();
}

// ---- Random -------------------------------------------------------------------------

constexpr float kTwoPi = 6.2831855f;

// u in [0, 1]: the draw rounded to float, divided by 2^64 in single precision.
float Unit(LockedRandomEngine& e) { return static_cast<float>(e()) / 18446744073709551616.0f; }

// One draw picks the angle, and y stays 0. With d = 2 a draw of 0.25 gives a quarter turn, which
// is about (0, 0, 1). In this and the functions below, the number and order of the draws are part
// of the result: changing them changes what a seeded script gets.
V3 OnCircle(float d) {
    LockedRandomEngine e;
    const float r = d * 0.5f;
    const float t = Unit(e) * kTwoPi;
    return {r * std::cos(t), 0.0f, r * std::sin(t)};
}
V3 InCircle(float d) {
    LockedRandomEngine e;
    const float r = d * 0.5f;
    const float t = Unit(e) * kTwoPi;
    // The square root spreads the points evenly by area. A draw of 0.25 gives half the radius, and
    // the circle of half the radius holds a quarter of the area. Without the root, points would
    // crowd at the centre.
    const float rho = std::sqrt(Unit(e)) * r;
    return {rho * std::cos(t), 0.0f, rho * std::sin(t)};
}
V3 OnSphere(float d) {
    LockedRandomEngine e;
    const float r = d * 0.5f;
    const float t = Unit(e) * kTwoPi;
    // Equal slices of height cut equal areas from a sphere, so an even height in [-1, 1] gives an
    // even spread over the surface. The height runs along Z here.
    const float h = 2.0f * Unit(e) - 1.0f;
    // Radius of the ring at that height: h = 0.6 gives c = 0.8, and 0.36 + 0.64 = 1 keeps the
    // point on the surface. Unit never exceeds 1, so h stays within [-1, 1] and the root's
    // argument is not negative.
    const float c = std::sqrt(1.0f - h * h);
    return {std::cos(t) * (c * r), std::sin(t) * (c * r), h * r};
}
V3 InSphere(float d) {
    LockedRandomEngine e;
    const float r = d * 0.5f;
    const float t = Unit(e) * kTwoPi;
    const float h = 2.0f * Unit(e) - 1.0f;
    // The cube root does for volume what the square root does in InCircle: a draw of 0.125 gives
    // half the radius, which encloses an eighth of the volume.
    const float rho = std::pow(Unit(e), 0.33333334f) * r;
    const float c = std::sqrt(1.0f - h * h);
    return {std::cos(t) * (c * rho), std::sin(t) * (c * rho), h * rho};
}
V3 InCube(const V3& dims) {
    LockedRandomEngine e;
    // The draws are named first to fix their order. The first goes to z and the last to x, so
    // moving the calls into the return line would change seeded results. Each axis covers plus or
    // minus half its dimension.
    const float u1 = Unit(e), u2 = Unit(e), u3 = Unit(e);
    return {(u3 - 0.5f) * dims.x, (u2 - 0.5f) * dims.y, (u1 - 0.5f) * dims.z};
}
// Picks a face with a chance in proportion to its area, then a point on that face. Three draws are
// made whichever face is hit, so the draws that follow do not depend on it.
V3 OnCube(const V3& dims) {
    LockedRandomEngine e;
    const float dx = dims.x, dy = dims.y, dz = dims.z;
    const float hx = dx / 2, hy = dy / 2, hz = dz / 2;
    // Area of one face across each axis; s counts both faces of every pair. For dims (1, 2, 3)
    // these are 6, 3 and 2, and s is 22.
    const float ax = dy * dz, ay = dz * dx, az = dx * dy;
    const float s = 2.0f * (ax + ay + az);
    const float t = Unit(e) * s;
    const float u2 = Unit(e), u3 = Unit(e);
    V3 p;
    // t runs through the faces in the order +x, -x, +y, -y, +z, -z. With dims (1, 2, 3), t = 5 is
    // +x, t = 8 is -x, t = 13 is 1 past the x pair and so +y, and t = 20 is 2 past the y pair and
    // so -z.
    if (t < 2.0f * ax) {
        p.x = t < ax ? hx : -hx;
        p.z = u2 * dz - hz;
        p.y = u3 * dy - hy;
    } else if (t < 2.0f * (ax + ay)) {
        p.y = (t - 2.0f * ax) < ay ? hy : -hy;
        p.z = u2 * dz - hz;
        p.x = u3 * dx - hx;
    } else {
        // This branch also takes t equal to s, which can happen because a draw can be exactly 1;
        // the point then lies on -z. Dimensions of zero end up here as well and give the centre.
        p.z = (t - 2.0f * (ax + ay)) < az ? hz : -hz;
        p.y = u2 * dy - hy;
        p.x = u3 * dx - hx;
    }
    return p;
}
// Draws four components in [0, 1] and scales them to unit length. None of them can be negative, so
// the result is not the same as RandomQuat(360).
Q RandomQuat() {
    LockedRandomEngine e;
    const float u1 = Unit(e), u2 = Unit(e), u3 = Unit(e), u4 = Unit(e);
    Q q(u3, u2, u1, u4);
    const float len = std::sqrt(((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w);
    // If all four draws are 0, the factor 1 leaves the zero quaternion as it is instead of
    // dividing by zero.
    const float k = len == 0.0f ? 1.0f : 1.0f / len;
    return q * k;
}
// Each Euler angle within [-m/2, m/2] degrees (m is in degrees).
Q RandomQuat(float m) {
    LockedRandomEngine e;
    // Centres each draw on zero: with m = 90 a draw of 0 gives -45 and a draw of 1 gives 45. The
    // first draw becomes the last Euler argument and the third the first, an order that seeded
    // scripts depend on.
    const float a1 = Unit(e) * m - m / 2, a2 = Unit(e) * m - m / 2, a3 = Unit(e) * m - m / 2;
    constexpr float k = 0.017453292f;
    return Q::FromEuler(a3 * k, a2 * k, a1 * k);
}

// A box argument: a Vec3 of centred dimensions, or a record with pos, rot and size.
struct BoxArg {
    // pos and rot count only for a record. For a plain Vec3 just size is filled in, and Place
    // passes the point through without reading the other two.
    V3 pos;
    Q rot;
    V3 size;
    bool plain = true;
};

// Carries the arguments and the outcome through the single pointer that ProtectedRun passes on.
// The pointers refer to locals of ReadBox, so they hold only during that call. A bad rot is noted
// in rotOk and raised by ReadBox afterwards.
struct BoxRead {
    lua::LuaRef* value;
    BoxArg* out;
    bool rotOk = true;
};

// Runs protected: the record may be a table or a userdata whose __index raises.
int ReadBoxFields(lua_State* L) {
    auto* read = static_cast<BoxRead*>(lua_touserdata(L, 1));
    read->value->Push(L);
    // Kept as an absolute index, because each field read below leaves a value on the stack and
    // would shift a relative one.
    const int box = lua_gettop(L);
    lua_getfield(L, box, "pos");
    // A pos that is absent or of another type is passed over and BoxArg keeps its default; size is
    // treated the same way. Only rot is required.
    if (const V3* p = lua::UsertypeTraits<V3>::TryGet(L, -1))
        read->out->pos = *p;
    lua_getfield(L, box, "rot");
    if (const Q* q = lua::UsertypeTraits<Q>::TryGet(L, -1))
        read->out->rot = *q;
    else
        read->rotOk = false;
    lua_getfield(L, box, "size");
    if (const V3* s = lua::UsertypeTraits<V3>::TryGet(L, -1))
        read->out->size = *s;
    // Nothing has been popped, and nothing needs to be: Lua discards what a C function leaves on
    // its stack beyond its results.
    return 0;
}

// Tries the cheap case first: a Vec3 is read directly, without a protected call. Anything else is
// treated as a record whose fields may run script code.
BoxArg ReadBox(lua_State* L, const lua::LuaRef& b) {
    BoxArg box;
    b.Push(L);
    const V3* dims = lua::UsertypeTraits<V3>::TryGet(L, -1);
    // Copied while the vector is still on the stack. After the pop nothing here keeps the userdata
    // alive, so dims is from then on only compared with null.
    if (dims != nullptr)
        box.size = *dims;
    lua_pop(L, 1);
    if (dims != nullptr)
        return box;
    box.plain = false;
    // BoxRead needs a pointer to a non-const reference, and b is const, so a local copy is used.
    lua::LuaRef value = b;
    BoxRead read{&value, &box};
    std::string error;
    // An error raised while the fields are read, for example by an __index, comes back as text and
    // is thrown on as LuaErrorText.
    if (!lua::ProtectedRun(L, &ReadBoxFields, &read, &error))
        throw lua::LuaErrorText{error};
    if (!read.rotOk)
        throw lua::LuaErrorText{"Random box: 'rot' must be a Quat"};
    return box;
}

V3 Place(const BoxArg& box, const V3& local) {
    if (box.plain)
        return local;
    // Rotates about the box's centre first and moves second; the other order would swing pos
    // around the origin. Example: pos (10, 0, 0), half a turn about Y and local (1, 0, 0) give
    // (-1, 0, 0) and then (9, 0, 0).
    return box.pos + Quat::RotateVector(box.rot, local);
}

// The overloads of the functions with an optional number: none, a number, one ignored
// value (the table itself under ':'), or any value then a number.
template <class F>
void SizedFn(LuaTableClass& t, const char* name, LuaDocForm form, F f) {
    // Without a number the diameter is 1. Each lambda holds its own copy of f, so nothing refers
    // to this call's arguments once it has returned.
    t.Fn(
        name, std::move(form), [f] { return f(1.0f); }, [f](float d) { return f(d); },
        [f](const lua::LuaRef&) { return f(1.0f); }, [f](const lua::LuaRef&, float d) { return f(d); });
}

// The box is required, so there are two forms: the box alone, or an ignored value and then the box
// for calls with ':'. ReadBox is evaluated as the argument of f, so any script code it triggers
// has finished before f takes the engine's lock.
template <class F>
void BoxedFn(LuaTableClass& t, const char* name, LuaDocForm form, F f) {
    t.Fn(
        name, std::move(form), [f](lua_State* S, const lua::LuaRef& b) { return f(ReadBox(S, b)); },
        [f](lua_State* S, const lua::LuaRef&, const lua::LuaRef& b) { return f(ReadBox(S, b)); });
}

void RegRandom(lua_State* L) {
    LuaTableClass t(L, "Random", LuaSides::Both);
    const std::vector<std::string> v3{"Vec3"};
    // Written out instead of using SizedFn, because leaving out the number selects another
    // function here, not a default angle.
    t.Fn(
        "Quat",
        {{"maxAngle : float?"},
         {"Quat"},
         "Random rotation. With maxAngle (degrees) limits each Euler angle to +-maxAngle/2; omit for a random "
         "rotation with non-negative components."},
        [] { return RandomQuat(); }, [](float m) { return RandomQuat(m); },
        [](const lua::LuaRef&) { return RandomQuat(); }, [](const lua::LuaRef&, float m) { return RandomQuat(m); });
    SizedFn(t, "OnSphere",
            {{"diameter : float?"}, v3, "Random point on the surface of a sphere. diameter defaults to 1."}, &OnSphere);
    SizedFn(t, "InSphere",
            {{"diameter : float?"}, v3, "Random point inside a sphere (uniform by volume). diameter defaults to 1."},
            &InSphere);
    SizedFn(t, "OnCircle",
            {{"diameter : float?"}, v3, "Random point on a circle in the XZ plane. diameter defaults to 1."},
            &OnCircle);
    SizedFn(t, "InCircle",
            {{"diameter : float?"},
             v3,
             "Random point inside a circle in the XZ plane (uniform by area). diameter defaults to 1."},
            &InCircle);
    // Takes no size. The second lambda is there only to swallow the table when a script calls
    // Random:Vec3().
    t.Fn(
        "Vec3", {{}, v3, "Random point in the unit cube [-0.5, 0.5] on each axis."}, [] { return InCube(V3(1)); },
        [](const lua::LuaRef&) { return InCube(V3(1)); });
    // The point is drawn in the box's own axes from its size alone, and Place then turns and moves
    // it. InBox works the same way with InCube.
    BoxedFn(t, "OnBox",
            {{"dimsOrBox : Vec3|Box"},
             v3,
             "Random point on the surface of a box. Pass a Vec3 of centered dimensions, or a Box (uses its "
             "pos/rot/size)."},
            [](const BoxArg& b) { return Place(b, OnCube(b.size)); });
    BoxedFn(t, "InBox",
            {{"dimsOrBox : Vec3|Box"},
             v3,
             "Random point inside a box. Pass a Vec3 of centered dimensions, or a Box (uses its pos/rot/size)."},
            [](const BoxArg& b) { return Place(b, InCube(b.size)); });
    t.Register();
}

} // namespace

// Like the matrix pair, these give the unnamed-namespace functions external linkage. Each one
// registers a single Lua name.
void LuaReg_Quatf(lua_State* L) { RegQuat(L); }
void LuaReg_Random(lua_State* L) { RegRandom(L); }

} // namespace yq
