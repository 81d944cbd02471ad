// The Lua slots of the core type records. Index: stack checks - push families -
// from-Lua families - Lua markers - installation - conversions of referenced values.

#include "Core/Script/CoreTypesLua.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetList.h"
#include "Core/CommandLine.h"
#include "Core/CoreTypeOps.h"
#include "Core/CoreTypes.h"
#include "Core/Guid.h"
#include "Core/Image/Image.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaMarkers.h"
#include "Core/Script/LuaTextForm.h"
#include "Core/Script/LuaVectorArgs.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/Range.h"
#include "Core/Script/Math/Rect.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/UI/Gamepad.h"
#include "Core/UI/Input.h"
#include "Core/ValueText.h"
#include "Core/YQAny.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace yq {

namespace {

using lua::LuaRef;

// ---- stack checks ------------------------------------------------------------------------

using luaops::kRoomUserdata;
using luaops::kRoomValues;

constexpr const char* kRoomInteger = "not enough space left on Lua stack for an integral number";
constexpr const char* kRoomFloat = "not enough space left on Lua stack for a floating point number";
constexpr const char* kRoomString = "not enough space left on Lua stack for a string";
constexpr const char* kMisrepresented = "integer value will be misrepresented in lua";

using luaops::kMismatch;
constexpr const char* kMismatchTable = "Type Mismatch - YQTypeFromLuaObjImpl for LuaTable";
constexpr const char* kMismatchNil = "Type Mismatch - YQTypeFromLuaObjImpl for LuaNil";

using luaops::CheckStack;

// The cast is unchecked: each record must pair a push function with the type its values really
// hold, or the bytes are read as the wrong type.
template <class T>
const T& At(const void* loc) {
    return *static_cast<const T*>(loc);
}

// ---- push families -------------------------------------------------------------------------

template <class T>
void PushInteger(LuaRef& out, const void* loc, lua_State* L) {
    CheckStack(L, kRoomInteger);
    const T v = At<T>(loc);
    // Of the integer types installed below, only uint64_t can exceed lua_Integer; the largest
    // uint32_t, 4294967295, fits, so the other types compile without this test.
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) {
        // 9223372036854775807 still passes and 9223372036854775808 throws; without the test the
        // cast below would hand the script a negative number.
        if (v > static_cast<T>(std::numeric_limits<lua_Integer>::max()))
            throw lua::LuaErrorText{kMisrepresented};
    }
    lua_pushinteger(L, static_cast<lua_Integer>(v));
    // Pop moves the value from the stack into the reference, which brings the stack back to its
    // old height.
    out = LuaRef::Pop(L);
}

// Widening keeps the stored value, not its short decimal form: a float 0.1f compares unequal to
// the literal 0.1 in a script.
template <class T>
void PushFloat(LuaRef& out, const void* loc, lua_State* L) {
    CheckStack(L, kRoomFloat);
    lua_pushnumber(L, static_cast<lua_Number>(At<T>(loc)));
    out = LuaRef::Pop(L);
}

// Reads the byte through unsigned char and not through At<bool>, because loading a bool whose byte
// is neither 0 nor 1 is undefined. A stored 2 is pushed as true.
void PushBool(LuaRef& out, const void* loc, lua_State* L) {
    CheckStack(L, kRoomValues);
    // The byte as stored: any non-zero byte is true, whatever wrote it.
    lua_pushboolean(L, *static_cast<const unsigned char*>(loc) != 0 ? 1 : 0);
    out = LuaRef::Pop(L);
}

void PushString(LuaRef& out, const void* loc, lua_State* L) {
    CheckStack(L, kRoomString);
    const std::string& s = At<std::string>(loc);
    // The length is passed along, so a text of 'a', NUL, 'b' arrives as three bytes;
    // lua_pushstring would stop at the NUL.
    lua_pushlstring(L, s.data(), s.size());
    out = LuaRef::Pop(L);
}

// Ignores the stored word: a marker carries only its class, so a fresh M{} stands for any value of
// the type.
template <class M>
void PushMarker(LuaRef& out, const void*, lua_State* L) {
    CheckStack(L, kRoomUserdata);
    lua::UsertypeTraits<M>::Push(L, M{});
    out = LuaRef::Pop(L);
}

// ---- from-Lua families ---------------------------------------------------------------------

// ---- Lua markers ---------------------------------------------------------------------------

// Lua type of the referenced value; LUA_TNONE for an empty reference.
int LuaTypeOf(const LuaRef& object) {
    return object.State() == nullptr ? LUA_TNONE : object.Type();
}

// Any userdata passes here, whatever its class, not only real tables. An empty reference gives
// LUA_TNONE and is refused.
bool AcceptsTable(const LuaRef& object) {
    const int t = LuaTypeOf(object);
    return t == LUA_TTABLE || t == LUA_TUSERDATA;
}
// An empty reference counts as nil, so both forms of "no value" are accepted.
bool AcceptsNil(const LuaRef& object) {
    const int t = LuaTypeOf(object);
    return t == LUA_TNONE || t == LUA_TNIL;
}
// TryGet inspects a stack slot, so the value is pushed for the test and popped again on the way
// out. An empty reference, or a stack that cannot grow, is answered with false and not thrown,
// unlike in the push functions.
bool AcceptsTableRef(const LuaRef& object) {
    lua_State* L = object.State();
    if (L == nullptr || !lua_checkstack(L, 1))
        return false;
    object.Push(L);
    const bool ok = lua::UsertypeTraits<LuaTableRef>::TryGet(L, -1) != nullptr;
    lua_pop(L, 1);
    return ok;
}

// The text is passed as the address of a named pointer, because a pointer to a string literal is
// not allowed as a template argument.
template <bool (*Accepts)(const LuaRef&), const char* const* kText>
struct MarkerOps {
    static bool FromLua(YQAny& target, LuaRef object) {
        // The answer is taken before Reset, since the check needs the reference still in place;
        // the Lua value is then released on both paths.
        const bool ok = Accepts(object);
        object.Reset();
        if (!ok)
            return yqlogerr(*kText);
        std::memset(target.InlineBytes(), 0, 8); // nothing stored but the type
        return true;
    }
    // Same rule as FromLua, but a refusal is only returned and not logged, and the target's word
    // stays as it was.
    static bool InlineFromLua(YQAny& target, LuaRef object) {
        const bool ok = Accepts(object);
        object.Reset();
        if (ok)
            std::memset(target.InlineBytes(), 0, 8);
        return ok;
    }
};

// Gives the LuaTableRef marker the general mismatch text under a name of its own, in the form
// MarkerOps takes.
constexpr const char* kMismatchRef = kMismatch;

// The markers never own heap memory: every slot but the Lua ones is a no-op, so the
// values have no binary or XNode content and copies are just the words.
void MarkerConstruct(YQAny& target, const YQTypeInfo&) { std::memset(target.InlineBytes(), 0, 8); }
void MarkerDestroy(void*) {}
void MarkerCopy(YQAny&, const void*) {}
void MarkerWrite(const void*, XFile&) {}
// Consumes nothing from the file, matching MarkerWrite, which puts nothing there. Giving one of
// them content without the other would shift every read that follows.
void MarkerRead(YQAny& target, XFile&) { std::memset(target.InlineBytes(), 0, 8); }
void MarkerSer(XNode&, void*) {}

// Unlike the Install functions below, which add to a record that already exists, this claims the
// record and must fill its slots itself. The plain and inline construct and read slots share one
// function each, because a marker lives in the value word either way.
template <class M, bool (*Accepts)(const LuaRef&), const char* const* kText>
void RegisterMarker(uint16_t id) {
    YQTypeInfo& t = coretypes::Claim(id, YQTypeTagOf<M>(), YQTypeStorageValue);
    t.construct = &MarkerConstruct;
    t.destroy = &MarkerDestroy;
    t.copy = &MarkerCopy;
    t.xfileWrite = &MarkerWrite;
    t.xfileRead = &MarkerRead;
    t.xnodeSer = &MarkerSer;
    t.pushToLua = &PushMarker<M>;
    t.fromLua = &MarkerOps<Accepts, kText>::FromLua;
    t.inlineConstruct = &MarkerConstruct;
    t.inlineXFileRead = &MarkerRead;
    t.inlineFromLua = &MarkerOps<Accepts, kText>::InlineFromLua;
}

// ---- installation ---------------------------------------------------------------------------

// The record of a core type whose class exists in this build, or null.
YQTypeInfo* Registered(uint16_t id) {
    YQTypeInfo* t = YQTypeGetInfoOf(&id);
    return t != nullptr && t->IsRegistered() ? t : nullptr;
}

// Sets the push slot only; the record's from-Lua slots are left untouched.
template <class T>
void InstallInteger() {
    if (YQTypeInfo* t = Registered(YQNativeType<T>::id))
        t->pushToLua = &PushInteger<T>;
}

template <class T>
void InstallFloat() {
    if (YQTypeInfo* t = Registered(YQNativeType<T>::id))
        t->pushToLua = &PushFloat<T>;
}

template <class T>
void InstallObject() {
    YQTypeInfo* t = Registered(YQNativeType<T>::id);
    if (t == nullptr)
        return;
    t->pushToLua = &luaops::PushValue<T>;
    t->fromLua = &luaops::ValueFromLua<T>;
    // The size rule must be tested at compile time, since StoreInline refuses larger types with a
    // static_assert. Two 4-byte floats fit the 8-byte word, three (12 bytes) do not.
    if constexpr (luaops::kFitsWord<T>) {
        // Fitting the word is not enough: the type id must also be one that YQAny may keep inline,
        // which is known only at run time.
        if (YQTypeIdIsInlineCandidate(t->id))
            t->inlineFromLua = &luaops::ValueInlineFromLua<T>;
    }
}

// Scripts print a value class without a "__tostring" of its own by its stream text.
template <class T>
std::size_t WriteStreamText(const void* value, char* out, std::size_t cap) {
    // Running out of memory while building the text yields an empty text instead of an exception
    // leaving this callback.
    try {
        const std::string text = StreamText(*static_cast<const T*>(value));
        // Text beyond the buffer is cut: 40 characters with a cap of 32 copy 32. No terminator is
        // written, so the caller must go by the returned count.
        const std::size_t n = std::min(text.size(), cap);
        std::memcpy(out, text.data(), n);
        return n;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

template <class... T>
void InstallTextForms() {
    (lua::SetTextForm(lua::TypeOf<T>(), &WriteStreamText<T>), ...);
}

// Fills no inline slot: SharedFromLua stores a heap-allocated shared_ptr<void>, never a value in
// the word.
template <class T>
void InstallShared() {
    YQTypeInfo* t = Registered(YQNativeType<T>::id);
    if (t == nullptr)
        return;
    t->pushToLua = &luaops::PushShared<T>;
    t->fromLua = &luaops::SharedFromLua<T>;
}

// Loaded file contents (BinData 141, FontFile 142, AudioFile 502, ShaderFile 1016) reach
// scripts as opaque values of a class named after their type: a script can keep one and
// hand it back, never read or change the bytes. FontFile, AudioFile and ShaderFile hold
// the same byte string, so each id is a class of its own and one never reads as another.
template <uint16_t Id>
struct FileContentClass {};

// Works as luaops::PushShared does, but keys the userdata by FileContentClass<Id>, because the
// holder's void pointer says nothing about which content it holds.
template <uint16_t Id>
void PushFileContent(lua::LuaRef& out, const void* loc, lua_State* L) {
    const auto& holder = *static_cast<const std::shared_ptr<void>*>(loc);
    if (!holder) {
        luaops::CheckStack(L, luaops::kRoomValues);
        lua_pushnil(L);
    } else {
        luaops::CheckStack(L, luaops::kRoomUserdata);
        // Passing the holder makes the userdata another owner, so the bytes stay alive after the
        // YQAny they came from is gone.
        lua::PushShared(L, lua::TypeOf<FileContentClass<Id>>(), holder.get(), holder);
    }
    out = lua::LuaRef::Pop(L);
}

template <uint16_t Id>
bool FileContentFromLua(YQAny& target, lua::LuaRef object) {
    std::shared_ptr<void> held;
    if (lua_State* L = object.State(); L != nullptr && lua_checkstack(L, 1)) {
        object.Push(L);
        // The class key must match exactly. It is the only thing separating the ids, since the
        // slot behind each is a plain shared_ptr<void>; a FontFile offered as an AudioFile stops
        // here.
        if (lua::UdHeader* h = lua::ToHeader(L, -1); h != nullptr && h->type == lua::TypeOf<FileContentClass<Id>>())
            if (const std::shared_ptr<void>* slot = lua::SharedSlot(h))
                held = *slot;
        lua_pop(L, 1);
    }
    object.Reset();
    // One test covers nil, a foreign class, a userdata without a shared slot and an empty pointer.
    if (!held)
        return yqlogerr(luaops::kMismatchShared);
    // The old value is released only once the new one is in hand, so a mismatch leaves the target
    // unchanged. The target then owns the new shared_ptr, in the same shape PushFileContent reads.
    target.Reset();
    target.SetHeapPtr(new std::shared_ptr<void>(std::move(held)));
    return true;
}

template <uint16_t Id>
void InstallFileContent() {
    YQTypeInfo* t = Registered(Id);
    if (t == nullptr)
        return;
    // The script-side class takes its name from the type registry, so this runs only after the
    // record has been found.
    lua::SetClassName(lua::TypeOf<FileContentClass<Id>>(), YQTypeGetName(Id));
    t->pushToLua = &PushFileContent<Id>;
    t->fromLua = &FileContentFromLua<Id>;
}

} // namespace

void RegisterCoreTypesLua() {
    InstallInteger<int8_t>();
    InstallInteger<int16_t>();
    InstallInteger<int32_t>();
    InstallInteger<int64_t>();
    InstallInteger<uint8_t>();
    InstallInteger<uint16_t>();
    InstallInteger<uint32_t>();
    InstallInteger<uint64_t>();
    InstallFloat<float>();
    InstallFloat<double>();
    // Bool and string have push functions of their own, as neither fits the integer or float
    // templates.
    if (YQTypeInfo* t = Registered(YQNativeType<bool>::id))
        t->pushToLua = &PushBool;
    if (YQTypeInfo* t = Registered(YQNativeType<std::string>::id))
        t->pushToLua = &PushString;

    InstallObject<TVector2<int32_t>>();
    InstallObject<TVector2<uint32_t>>();
    InstallObject<TVector2<float>>();
    InstallObject<TVector2<double>>();
    InstallObject<TVector2<bool>>();
    InstallObject<TVector3<int32_t>>();
    InstallObject<TVector3<uint32_t>>();
    InstallObject<TVector3<float>>();
    InstallObject<TVector3<double>>();
    InstallObject<TVector3<bool>>();
    InstallObject<TVector4<int32_t>>();
    InstallObject<TVector4<uint32_t>>();
    InstallObject<TVector4<float>>();
    InstallObject<TVector4<double>>();
    InstallObject<TVector4<bool>>();
    InstallObject<Colori>();
    InstallObject<Colorf>();
    InstallObject<ColorHSL>();
    // Until their usertypes are bound in a state, these arrive there as opaque
    // userdata of their class; the usertypes use the same class keys.
    InstallObject<Recti>();
    InstallObject<Rectf>();
    InstallObject<Rangei>();
    InstallObject<Rangef>();
    InstallObject<Guid>();
    InstallObject<TMatrix3<float>>();
    InstallObject<TMatrix4<float>>();
    InstallObject<TQuaternion<float>>();
    InstallObject<TMatrix3x4<float>>();
    InstallObject<TMatrix3<double>>();
    InstallObject<TMatrix4<double>>();
    InstallObject<TMatrix3x4<double>>();

    // Shorter than the list above on purpose of the rule at WriteStreamText: Colorf, Guid, the
    // float vectors, the rects, ranges and the quaternion, among others, get no stream text here.
    // A class added needs a StreamText form.
    InstallTextForms<TMatrix3<float>, TMatrix3<double>, TMatrix3x4<float>, TMatrix3x4<double>, TMatrix4<float>,
                     TMatrix4<double>, TVector2<uint32_t>, TVector2<double>, TVector2<bool>, TVector3<int32_t>,
                     TVector3<uint32_t>, TVector3<double>, TVector3<bool>, TVector4<int32_t>, TVector4<uint32_t>,
                     TVector4<double>, TVector4<bool>, ColorHSL, Colori>();

    // These calls create records, so they do not depend on an earlier registration as the calls
    // around them do.
    RegisterMarker<LuaTable, &AcceptsTable, &kMismatchTable>(YQNativeType<LuaTable>::id);
    RegisterMarker<LuaTableRef, &AcceptsTableRef, &kMismatchRef>(YQNativeType<LuaTableRef>::id);
    RegisterMarker<LuaNil, &AcceptsNil, &kMismatchNil>(YQNativeType<LuaNil>::id);

    InstallShared<Asset>();
    InstallShared<CommandLine>();
    InstallShared<Input>();
    InstallShared<Gamepad>();
    InstallShared<ConfigMapBasic>();
    InstallShared<Image>();
    InstallShared<AssetList>();
    InstallFileContent<141>();
    InstallFileContent<142>();
    InstallFileContent<502>();
    InstallFileContent<1016>();
}

// ---- conversions of referenced values -------------------------------------------------------

namespace luaops {

void CheckStack(lua_State* L, const char* what) {
    // lua_checkstack reports failure by its result and raises no Lua error, which leaves the throw
    // free to unwind C++ frames. One slot is requested, enough for the single value each push
    // makes.
    if (!lua_checkstack(L, 1))
        throw lua::LuaErrorText{std::string("stack overflow (") + what + ")"};
}

} // namespace luaops

namespace Lua {

namespace {

// The type error for the value on top (popped first); without a state the value is nil.
[[noreturn]] void ThrowTypeError(lua_State* L, int expected, const char* reason) {
    std::string text;
    if (L != nullptr) {
        // The text is built before the pop because it describes the value at index -1.
        text = lua::TypePanicText(L, -1, expected, reason, "");
        lua_pop(L, 1);
    } else {
        // Expected types other than number and boolean are worded as "userdata". The reason may be
        // empty but not null, as its first character is read below.
        text = std::string("stack index -1, expected ") + (expected == LUA_TNUMBER ? "number" : expected == LUA_TBOOLEAN ? "boolean" : "userdata") +
               ", received nil";
        if (*reason != 0)
            text += std::string(": ") + reason + " ";
    }
    throw lua::LuaErrorText{std::move(text)};
}

} // namespace

void ThrowObjectTypeError(lua_State* L) {
    // The null test comes first, so lua_type is never called without a state; a missing state is
    // reported with the "not userdata" reason.
    const bool isUserdata = L != nullptr && lua_type(L, -1) == LUA_TUSERDATA;
    ThrowTypeError(L, LUA_TUSERDATA, isUserdata ? lua::kMsgWrongUserdata : lua::kMsgNotUserdata);
}

} // namespace Lua

} // namespace yq
