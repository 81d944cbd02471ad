/*
 * Decides which Lua values pass as a float vector or a colour and copies their components out. The
 * checks and the converting readers look at a value through Probe, while the LuaGetChecked readers
 * try the raw header first and fall back to the converting ones. The field readers push one field,
 * apply the same test and conversion to it, and pop it again. Results are returned by value, so
 * they do not depend on the Lua object staying alive.
 */
#include "Core/Script/LuaVectorArgs.h"

namespace yq {

namespace {

using Vec3f = TVector3<float>;
using Vec4f = TVector4<float>;

// One validation of the userdata (its metatable against the registry), then plain
// type comparisons: a hot path of every vector operator.
struct Probe {
    lua::UdHeader* h;
    Probe(lua_State* L, int i) : h(lua::ToHeader(L, i)) {
        // A header without an object counts as no value at all, so As answers null for every type.
        if (h != nullptr && h->obj == nullptr)
            h = nullptr;
    }
    template <class T>
    const T* As() const {
        return h ? static_cast<const T*>(lua::HeaderObject(h, lua::TypeOf<T>())) : nullptr;
    }
};

// Returns false in every case, so a check can report and fail in one return statement.
bool Reject(int index, lua::ArgError* error, const char* message) {
    if (error)
        *error = {index, LUA_TUSERDATA, message};
    return false;
}

// The binding layer's type error for a value that is none of the accepted kinds.
[[noreturn]] void ThrowTypeError(lua_State* L, int index) {
    // Tells a userdata of some other class apart from a value that is no userdata.
    const char* why = lua_type(L, index) == LUA_TUSERDATA ? lua::kMsgWrongUserdata : lua::kMsgNotUserdata;
    throw lua::LuaErrorText{lua::TypePanicText(L, index, LUA_TUSERDATA, why, "")};
}

} // namespace

bool LuaCheckVec3Vec4OrColor(lua_State* L, int index, lua::ArgError* error) {
    const Probe p(L, index);
    if (p.As<Vec3f>() || p.As<Vec4f>() || p.As<Colorf>())
        return true;
    return Reject(index, error, kExpectedVec3Like);
}

TVector3<float> LuaGetVec3Vec4OrColor(lua_State* L, int index) {
    const Probe p(L, index);
    if (const Vec3f* v = p.As<Vec3f>())
        return *v;
    // The fourth component is dropped: a Color of (0.2, 0.4, 0.6, 1) gives the vector (0.2, 0.4,
    // 0.6).
    if (const Colorf* c = p.As<Colorf>())
        return Vec3f(c->x, c->y, c->z);
    if (const Vec4f* v = p.As<Vec4f>())
        return Vec3f(v->x, v->y, v->z);
    ThrowTypeError(L, index);
}

bool LuaCheckColorVec4OrVec3(lua_State* L, int index, lua::ArgError* error) {
    const Probe p(L, index);
    if (p.As<Colorf>() || p.As<Vec4f>() || p.As<Vec3f>())
        return true;
    return Reject(index, error, kExpectedColorLike);
}

Colorf LuaGetColorVec4OrVec3(lua_State* L, int index) {
    const Probe p(L, index);
    if (const Colorf* c = p.As<Colorf>())
        return *c;
    // Here w becomes the alpha, whereas a Vec3 has none to give and comes out opaque: (0.5, 0.25,
    // 1) becomes (0.5, 0.25, 1, 1).
    if (const Vec4f* v = p.As<Vec4f>())
        return Colorf(v->x, v->y, v->z, v->w);
    if (const Vec3f* v = p.As<Vec3f>())
        return Colorf(v->x, v->y, v->z, 1.0f);
    ThrowTypeError(L, index);
}

namespace {

// The header of a userdata of this layer's size, or null; only its type pointer is
// compared, never followed.
const lua::UdHeader* RawHeader(lua_State* L, int index) {
    // The length test must precede the cast, since reading the header fields of a shorter block
    // would run past its end. Light userdata has a Lua type of its own and is turned away here
    // too.
    if (lua_type(L, index) != LUA_TUSERDATA || lua_rawlen(L, index) < sizeof(lua::UdHeader))
        return nullptr;
    const auto* h = static_cast<const lua::UdHeader*>(lua_touserdata(L, index));
    return h->obj != nullptr ? h : nullptr;
}

} // namespace

TVector3<float> LuaGetCheckedVec3Like(lua_State* L, int index) {
    if (const lua::UdHeader* h = RawHeader(L, index)) {
        // Equality holds only for the exact class, which is why obj can be cast directly. A
        // derived class fails both comparisons and needs the lookup through HeaderObject in the
        // fallback, as does a Color.
        if (h->type == lua::TypeOf<Vec3f>())
            return *static_cast<const Vec3f*>(h->obj);
        if (h->type == lua::TypeOf<Vec4f>()) {
            const auto* v = static_cast<const Vec4f*>(h->obj);
            return Vec3f(v->x, v->y, v->z);
        }
    }
    return LuaGetVec3Vec4OrColor(L, index);
}

Colorf LuaGetCheckedColorLike(lua_State* L, int index) {
    if (const lua::UdHeader* h = RawHeader(L, index)) {
        if (h->type == lua::TypeOf<Colorf>())
            return *static_cast<const Colorf*>(h->obj);
        if (h->type == lua::TypeOf<Vec3f>()) {
            const auto* v = static_cast<const Vec3f*>(h->obj);
            return Colorf(v->x, v->y, v->z, 1.0f);
        }
    }
    // A Vec4 also arrives here, and its w is kept as alpha.
    return LuaGetColorVec4OrVec3(L, index);
}

bool LuaIsVec3Like(lua_State* L, int index) { return LuaCheckVec3Vec4OrColor(L, index, nullptr); }

bool LuaIsColorLike(lua_State* L, int index) { return LuaCheckColorVec4OrVec3(L, index, nullptr); }

// The test comes first because the reader throws on a value it cannot convert, while this form
// must answer empty.
std::optional<TVector3<float>> LuaGetOptionalVec3Like(lua_State* L, int index) {
    if (!LuaIsVec3Like(L, index))
        return std::nullopt;
    return LuaGetVec3Vec4OrColor(L, index);
}

std::optional<Colorf> LuaGetOptionalColorLike(lua_State* L, int index, lua::ArgError* error, int& cursor) {
    if (LuaIsColorLike(L, index)) {
        ++cursor;
        return LuaGetColorVec4OrVec3(L, index);
    }
    // With index 3 and three values on the stack, a number there is refused but still advances the
    // cursor, and so does an explicit nil. With only two values on the stack, 3 lies beyond the
    // top and the cursor stays.
    Reject(index, error, kExpectedColorLike);
    // An argument that is absent takes no position.
    if (lua_absindex(L, index) <= lua_gettop(L))
        ++cursor;
    return std::nullopt;
}

std::optional<Colorf> LuaGetOptionalColorLike(lua_State* L, int index) {
    // The caller has no argument cursor, so the count goes into a local and is discarded.
    int cursor = 0;
    return LuaGetOptionalColorLike(L, index, nullptr, cursor);
}

namespace {

// Pushes the field of the owner at `tableIndex`; false (nothing pushed) when the owner
// is neither a table nor a userdata.
bool PushField(lua_State* L, int tableIndex, const char* field) {
    const int owner = lua_absindex(L, tableIndex);
    const int type = lua_type(L, owner);
    // lua_getfield would raise a Lua error on an owner such as nil; testing the type first lets
    // the optional readers answer empty instead.
    if (type != LUA_TTABLE && type != LUA_TUSERDATA)
        return false;
    lua::EnsureStack(L, 1);
    lua_getfield(L, owner, field);
    return true;
}

} // namespace

// Unlike the optional forms, this one does not test the owner's type, so an owner that cannot be
// indexed raises Lua's own indexing error from lua_getfield.
TVector3<float> LuaGetTableVec3Like(lua_State* L, int tableIndex, const char* field) {
    const int owner = lua_absindex(L, tableIndex);
    lua::EnsureStack(L, 1);
    lua_getfield(L, owner, field);
    if (!LuaIsVec3Like(L, -1)) {
        // The message describes the value on the stack, so it is built before the pop.
        const std::string text = lua::TypePanicText(L, lua_gettop(L), LUA_TUSERDATA, kExpectedVec3Like, "");
        lua_pop(L, 1);
        throw lua::LuaErrorText{text};
    }
    const TVector3<float> v = LuaGetVec3Vec4OrColor(L, -1);
    lua_pop(L, 1);
    return v;
}

std::optional<TVector3<float>> LuaGetTableOptionalVec3Like(lua_State* L, int tableIndex, const char* field) {
    // Nothing was pushed in this case, so returning without a pop keeps the stack balanced.
    if (!PushField(L, tableIndex, field))
        return std::nullopt;
    std::optional<TVector3<float>> v = LuaGetOptionalVec3Like(L, -1);
    lua_pop(L, 1);
    return v;
}

std::optional<Colorf> LuaGetTableOptionalColorLike(lua_State* L, int tableIndex, const char* field) {
    if (!PushField(L, tableIndex, field))
        return std::nullopt;
    // A missing field reads as nil, fails the colour test and comes back empty, just like a field
    // of the wrong type.
    std::optional<Colorf> c = LuaGetOptionalColorLike(L, -1);
    lua_pop(L, 1);
    return c;
}

} // namespace yq
