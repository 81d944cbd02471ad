#include "Core/Script/LuaVectorArgs.h"

namespace yq {

namespace {

using Vec3f = TVector3<float>;
using Vec4f = TVector4<float>;

// The plain usertype probes (exact class, pointer or shared holder, registered bases).
const Vec3f* AsVec3(lua_State* L, int i) { return lua::UsertypeTraits<Vec3f>::TryGet(L, i); }
const Vec4f* AsVec4(lua_State* L, int i) { return lua::UsertypeTraits<Vec4f>::TryGet(L, i); }
const Colorf* AsColor(lua_State* L, int i) { return lua::UsertypeTraits<Colorf>::TryGet(L, i); }

bool Reject(int index, lua::ArgError* error, const char* message) {
    if (error)
        *error = {index, LUA_TUSERDATA, message};
    return false;
}

// The binding layer's type error for a value that is none of the accepted kinds.
[[noreturn]] void ThrowTypeError(lua_State* L, int index) {
    const char* why = lua_type(L, index) == LUA_TUSERDATA ? lua::kMsgWrongUserdata : lua::kMsgNotUserdata;
    throw lua::LuaErrorText{lua::TypePanicText(L, index, LUA_TUSERDATA, why, "")};
}

} // namespace

bool LuaCheckVec3Vec4OrColor(lua_State* L, int index, lua::ArgError* error) {
    if (AsVec3(L, index) || AsVec4(L, index) || AsColor(L, index))
        return true;
    return Reject(index, error, kExpectedVec3Like);
}

TVector3<float> LuaGetVec3Vec4OrColor(lua_State* L, int index) {
    if (const Vec3f* v = AsVec3(L, index))
        return *v;
    if (const Colorf* c = AsColor(L, index))
        return Vec3f(c->x, c->y, c->z);
    if (const Vec4f* v = AsVec4(L, index))
        return Vec3f(v->x, v->y, v->z);
    ThrowTypeError(L, index);
}

bool LuaCheckColorVec4OrVec3(lua_State* L, int index, lua::ArgError* error) {
    if (AsColor(L, index) || AsVec4(L, index) || AsVec3(L, index))
        return true;
    return Reject(index, error, kExpectedColorLike);
}

Colorf LuaGetColorVec4OrVec3(lua_State* L, int index) {
    if (const Colorf* c = AsColor(L, index))
        return *c;
    if (const Vec4f* v = AsVec4(L, index))
        return Colorf(v->x, v->y, v->z, v->w);
    if (const Vec3f* v = AsVec3(L, index))
        return Colorf(v->x, v->y, v->z, 1.0f);
    ThrowTypeError(L, index);
}

} // namespace yq
