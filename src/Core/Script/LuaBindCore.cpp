#include "Core/Script/LuaBindCore.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaTextForm.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace yq::lua {

namespace {

// Addresses used as private keys (light userdata) in the registry. Nothing a script can
// reach holds them: class metatables answer getmetatable with their public marks table.
const char kBoxMetaKey = 0;   // registry -> metatable of boxes
const char kClassInfoKey = 0; // registry -> TypeDesc* -> class info table

// Slots of a class info table (private: reachable only through the registry and the
// upvalues of the class's own closures).
enum InfoSlot : int {
    kInfoMeta = 1,      // instance metatable
    kInfoMembers = 2,   // name -> function or value (scripts may add through the class)
    kInfoProps = 3,     // name -> property box (written by the layer only)
    kInfoMarks = 4,     // public table: "__name", "yqtype", "yqtypestr"
    kInfoOwnMeta = 5,   // metamethod names the class set itself
    kInfoDerived = 6,   // classes that named this one as a base (TypeDesc*)
    kInfoBases = 7,     // bases in link order (TypeDesc*), resolved at lookup
    kInfoIndexFb = 8,   // function for unknown reads
    kInfoNewIndexFb = 9,
    kInfoInherited = 10, // name -> InheritedProp: where a base's property was found
};

// A property of a base class that instances of a derived class use, remembered the
// first time it is looked up, so later accesses find it in one step (as an own
// property) instead of walking the bases again. `owner` is the class whose table holds
// it: the instance is cast to it before the getter takes the object. The record's user
// value keeps the property's box alive.
struct InheritedProp {
    PropEntry* prop;
    const TypeDesc* owner;
};

// How far base links are followed; engine class trees are far shallower.
constexpr int kMaxBaseDepth = 16;

constexpr std::size_t kBoxHeader = kBoxHeaderSize;

struct BoxHead {
    void (*destroy)(void*);
};

bool IsBox(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx))
        return false;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kBoxMetaKey);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
}

int GcUserdata(lua_State* L) {
    // Only userdata this layer made: a finalizer taken out of its metatable by trusted
    // code and called with anything else does nothing.
    UdHeader* h = ToHeader(L, 1);
    if (h == nullptr)
        return 0;
    Storage s = h->storage;
    h->storage = Storage::Pointer;
    if (s == Storage::Value && h->type->destroy != nullptr && h->obj != nullptr)
        h->type->destroy(h->obj);
    else if (s == Storage::Shared)
        reinterpret_cast<std::shared_ptr<void>*>(reinterpret_cast<unsigned char*>(h) + kSharedOffset)->~shared_ptr<void>();
    h->obj = nullptr;
    return 0;
}

int GcBox(lua_State* L) {
    if (!IsBox(L, 1))
        return 0;
    auto* raw = static_cast<unsigned char*>(lua_touserdata(L, 1));
    auto* head = reinterpret_cast<BoxHead*>(raw);
    if (head->destroy != nullptr) {
        auto fn = head->destroy;
        head->destroy = nullptr;
        fn(raw + kBoxHeader);
    }
    return 0;
}

// Pushes the info table of class d in this state; false (nothing pushed) when none.
bool PushInfo(lua_State* L, const TypeDesc* d) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kClassInfoKey) != LUA_TTABLE) {
        lua_pop(L, 1);
        return false;
    }
    if (lua_rawgetp(L, -1, d) != LUA_TTABLE) {
        lua_pop(L, 2);
        return false;
    }
    lua_remove(L, -2);
    return true;
}

enum class Found { None, Value, Prop };

// Looks `key` up in the class of info table infoIdx: its properties, its members, then
// its bases in link order (each the same way). Leaves the value (or the property box)
// on top when found; `owner`, when given, receives the base whose table held it (left
// as it was when the class itself holds it).
Found Lookup(lua_State* L, int infoIdx, int keyIdx, int depth, const TypeDesc** owner = nullptr) {
    infoIdx = lua_absindex(L, infoIdx);
    keyIdx = lua_absindex(L, keyIdx);
    lua_rawgeti(L, infoIdx, kInfoProps);
    lua_pushvalue(L, keyIdx);
    if (lua_rawget(L, -2) != LUA_TNIL) {
        lua_remove(L, -2);
        return Found::Prop;
    }
    lua_pop(L, 2);
    lua_rawgeti(L, infoIdx, kInfoMembers);
    lua_pushvalue(L, keyIdx);
    if (lua_rawget(L, -2) != LUA_TNIL) {
        lua_remove(L, -2);
        return Found::Value;
    }
    lua_pop(L, 2);
    if (depth >= kMaxBaseDepth || !lua_checkstack(L, 8))
        return Found::None;
    lua_rawgeti(L, infoIdx, kInfoBases);
    const int bases = lua_gettop(L);
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, bases));
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, bases, i);
        const auto* b = static_cast<const TypeDesc*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        if (b == nullptr || !PushInfo(L, b))
            continue;
        const TypeDesc* found = b;
        Found f = Lookup(L, -1, keyIdx, depth + 1, owner != nullptr ? &found : nullptr);
        if (f != Found::None) {
            if (owner != nullptr)
                *owner = found;
            lua_replace(L, bases); // the value takes the bases' slot
            lua_settop(L, bases);
            return f;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return Found::None;
}

int CallProp(lua_State* L, PropEntry* p, bool write) {
    int n;
    if (write) {
        if (p->set == nullptr) {
            lua_pushstring(L, kErrReadonly);
            RaiseTop(L);
        }
        n = p->set(L, p);
    } else {
        if (p->get == nullptr) {
            lua_pushstring(L, kErrWriteonly);
            RaiseTop(L);
        }
        n = p->get(L, p);
    }
    if (n == -2)
        RaiseWithPosition(L);
    if (n < 0)
        RaiseTop(L);
    return n;
}

// The property in the box on top (popped); boxes in a props table come from the layer.
inline PropEntry* PopProp(lua_State* L) {
    auto* p = static_cast<PropEntry*>(BoxObject(L, -1));
    lua_pop(L, 1);
    return p;
}

// Looks `key` up in the bases of the class (info at infoIdx) only; `owner` as Lookup's.
Found LookupInBases(lua_State* L, int infoIdx, int keyIdx, const TypeDesc** owner = nullptr) {
    infoIdx = lua_absindex(L, infoIdx);
    keyIdx = lua_absindex(L, keyIdx);
    if (!lua_checkstack(L, 8))
        return Found::None;
    lua_rawgeti(L, infoIdx, kInfoBases);
    const int bases = lua_gettop(L);
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, bases));
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, bases, i);
        const auto* b = static_cast<const TypeDesc*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        if (b == nullptr || !PushInfo(L, b))
            continue;
        const TypeDesc* found = b;
        Found f = Lookup(L, -1, keyIdx, 1, owner != nullptr ? &found : nullptr);
        if (f != Found::None) {
            if (owner != nullptr)
                *owner = found;
            lua_replace(L, bases);
            lua_settop(L, bases);
            return f;
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return Found::None;
}

// The inherited property of `key` remembered in cache table cacheIdx, or null.
InheritedProp* FindInherited(lua_State* L, int cacheIdx, int keyIdx) {
    lua_pushvalue(L, keyIdx);
    InheritedProp* r = lua_rawget(L, cacheIdx) == LUA_TUSERDATA ? static_cast<InheritedProp*>(lua_touserdata(L, -1))
                                                                : nullptr;
    lua_pop(L, 1);
    return r;
}

// Finds `key` in the bases of the class (info infoIdx, cache cacheIdx). A property is
// remembered in the cache and returned; anything else found (a member) or nothing
// gives null and leaves `found` saying which.
InheritedProp* LookupInheritedProp(lua_State* L, int infoIdx, int cacheIdx, int keyIdx, Found& found) {
    infoIdx = lua_absindex(L, infoIdx);
    cacheIdx = lua_absindex(L, cacheIdx);
    keyIdx = lua_absindex(L, keyIdx);
    const TypeDesc* owner = nullptr;
    found = LookupInBases(L, infoIdx, keyIdx, &owner);
    if (found != Found::Prop)
        return nullptr; // a member stays on top for the caller
    auto* prop = static_cast<PropEntry*>(BoxObject(L, -1));
    if (!lua_checkstack(L, 4)) {
        // Not remembered this time; the base's table keeps the box alive.
        lua_pop(L, 1);
        thread_local InheritedProp uncached;
        uncached = InheritedProp{prop, owner};
        return &uncached;
    }
    auto* r = static_cast<InheritedProp*>(lua_newuserdatauv(L, sizeof(InheritedProp), 1));
    *r = InheritedProp{prop, owner};
    lua_insert(L, -2);
    lua_setiuservalue(L, -2, 1); // the box lives as long as the record
    lua_pushvalue(L, keyIdx);
    lua_insert(L, -2);
    lua_rawset(L, cacheIdx);
    return r;
}

void RefreshIndexOf(lua_State* L, int infoIdx);
bool TableEmpty(lua_State* L, int idx);

// Forgets the remembered inherited properties of the class (info infoIdx) and of every
// class derived from it: a member or property added, or a base linked, may change what
// a name finds.
void ForgetInherited(lua_State* L, int infoIdx, int depth) {
    infoIdx = lua_absindex(L, infoIdx);
    if (!lua_checkstack(L, 6))
        return;
    lua_rawgeti(L, infoIdx, kInfoInherited);
    const bool empty = lua_type(L, -1) == LUA_TTABLE && TableEmpty(L, -1);
    lua_pop(L, 1);
    if (!empty) {
        lua_newtable(L);
        lua_rawseti(L, infoIdx, kInfoInherited);
        // The instance __index holds the cache as an upvalue: it is made afresh too.
        RefreshIndexOf(L, infoIdx);
    }
    if (depth >= kMaxBaseDepth)
        return;
    lua_rawgeti(L, infoIdx, kInfoDerived);
    const int derived = lua_gettop(L);
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, derived));
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, derived, i);
        const auto* d = static_cast<const TypeDesc*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        if (d != nullptr && PushInfo(L, d)) {
            ForgetInherited(L, -1, depth + 1);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

// Instance __index when the class needs code. Upvalues: 1 class info, 2 props, 3 members
// (the two hot tables directly), 4 the instance metatable, 5 the inherited properties
// found so far. Stack: self, key.
int InstanceIndex(lua_State* L) {
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(2)) != LUA_TNIL) {
        PropEntry* p = PopProp(L);
        // An own property read on an instance carrying this class's metatable: the
        // object is of exactly this class, no further identity check is needed.
        if (p->getOn != nullptr && lua_getmetatable(L, 1)) {
            const bool same = lua_rawequal(L, -1, lua_upvalueindex(4)) != 0;
            lua_pop(L, 1);
            void* obj = same ? static_cast<UdHeader*>(lua_touserdata(L, 1))->obj : nullptr;
            if (obj != nullptr) {
                const int n = p->getOn(L, p, obj);
                if (n == -2)
                    RaiseWithPosition(L);
                if (n < 0)
                    RaiseTop(L);
                return n;
            }
        }
        return CallProp(L, p, false);
    }
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(3)) != LUA_TNIL)
        return 1;
    lua_pop(L, 1);
    InheritedProp* inherited = FindInherited(L, lua_upvalueindex(5), 2);
    Found found = Found::Prop;
    if (inherited == nullptr)
        inherited = LookupInheritedProp(L, lua_upvalueindex(1), lua_upvalueindex(5), 2, found);
    if (inherited != nullptr) {
        PropEntry* p = inherited->prop;
        // As for an own property: an instance of exactly this class, cast to the class
        // that holds the property, needs no further check.
        if (p->getOn != nullptr && lua_getmetatable(L, 1)) {
            const bool same = lua_rawequal(L, -1, lua_upvalueindex(4)) != 0;
            lua_pop(L, 1);
            const auto* h = same ? static_cast<UdHeader*>(lua_touserdata(L, 1)) : nullptr;
            void* obj = h != nullptr && h->obj != nullptr ? CastTo(h->obj, h->type, inherited->owner) : nullptr;
            if (obj != nullptr) {
                const int n = p->getOn(L, p, obj);
                if (n == -2)
                    RaiseWithPosition(L);
                if (n < 0)
                    RaiseTop(L);
                return n;
            }
        }
        return CallProp(L, p, false);
    }
    if (found == Found::Value)
        return 1;
    // The marks are the class's own keys: they answer before the fallback, which would
    // otherwise take "yqtype" for a key it refuses (a component name, a row index).
    lua_rawgeti(L, lua_upvalueindex(1), kInfoMarks);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) != LUA_TNIL)
        return 1;
    lua_settop(L, 2);
    if (lua_rawgeti(L, lua_upvalueindex(1), kInfoIndexFb) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_call(L, 2, 1);
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

// Instance __newindex. Upvalue 1: class info. Stack: self, key, value.
int InstanceNewIndex(lua_State* L) {
    lua_settop(L, 3);
    const int info = lua_upvalueindex(1);
    lua_rawgeti(L, info, kInfoProps);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, -2) != LUA_TNIL) {
        PropEntry* p = PopProp(L); // the props table keeps the box alive
        lua_settop(L, 3);
        return CallProp(L, p, true);
    }
    lua_settop(L, 3);
    lua_rawgeti(L, info, kInfoMembers);
    lua_pushvalue(L, 2);
    const bool member = lua_rawget(L, -2) != LUA_TNIL;
    lua_settop(L, 3);
    if (!member) {
        lua_rawgeti(L, info, kInfoInherited);
        const int cache = lua_gettop(L);
        InheritedProp* inherited = FindInherited(L, cache, 2);
        Found found = Found::Prop;
        if (inherited == nullptr)
            inherited = LookupInheritedProp(L, info, cache, 2, found);
        if (inherited != nullptr) {
            lua_settop(L, 3);
            return CallProp(L, inherited->prop, true);
        }
    }
    lua_settop(L, 3);
    if (lua_rawgeti(L, lua_upvalueindex(1), kInfoNewIndexFb) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_call(L, 3, 0);
        return 0;
    }
    lua_pushstring(L, kErrNoNewIndex);
    RaiseTop(L);
}

// Class table __index. Upvalue 1: class info. Stack: class table, key.
int ClassIndex(lua_State* L) {
    lua_settop(L, 2);
    switch (Lookup(L, lua_upvalueindex(1), 2, 0)) {
    case Found::Prop:
        return CallProp(L, PopProp(L), false); // an instance property fails its self check here
    case Found::Value:
        return 1;
    case Found::None:
        break;
    }
    lua_rawgeti(L, lua_upvalueindex(1), kInfoMarks);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
}

// Metatable keys scripts may not set through a class: they carry the layer's own
// workings (finalizer, protection, identity marks the engine reads).
bool IsReservedKey(const char* s) {
    for (const char* k : {"__gc", "__metatable", "__name", "__mode", "__close", "yqtype", "yqtypestr"})
        if (std::strcmp(s, k) == 0)
            return true;
    return false;
}

bool IsMetamethodName(const char* s) { return s[0] == '_' && s[1] == '_'; }

void RefreshIndexOf(lua_State* L, int infoIdx);
void SetMetamethod(lua_State* L, int infoIdx, const char* name, int valueIdx, bool own, int depth);

// Class table __newindex. Upvalue 1: class info. Stack: class, key, value.
// Metamethods go to the instance metatable, other keys become members.
int ClassNewIndex(lua_State* L) {
    lua_settop(L, 3);
    if (Lookup(L, lua_upvalueindex(1), 2, 0) == Found::Prop)
        return CallProp(L, PopProp(L), true);
    lua_settop(L, 3);
    if (lua_type(L, 2) == LUA_TSTRING) {
        const char* k = lua_tostring(L, 2);
        if (std::strcmp(k, "__index") == 0 || std::strcmp(k, "__newindex") == 0) {
            lua_pushvalue(L, 3);
            lua_rawseti(L, lua_upvalueindex(1), k[2] == 'i' ? kInfoIndexFb : kInfoNewIndexFb);
            RefreshIndexOf(L, lua_upvalueindex(1));
            return 0;
        }
        if (IsReservedKey(k)) {
            lua_pushstring(L, kErrNoNewIndex);
            RaiseTop(L);
        }
        if (IsMetamethodName(k)) {
            SetMetamethod(L, lua_upvalueindex(1), k, 3, true, 0);
            return 0;
        }
    }
    lua_rawgeti(L, lua_upvalueindex(1), kInfoMembers);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    ForgetInherited(L, lua_upvalueindex(1), 0);
    return 0;
}

bool TableEmpty(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    lua_pushnil(L);
    if (lua_next(L, idx) != 0) {
        lua_pop(L, 2);
        return false;
    }
    return true;
}

// Picks the fastest __index for the class: the member table itself (its own metatable
// answers the marks) when no property, fallback or base needs code, else InstanceIndex.
void RefreshIndexOf(lua_State* L, int infoIdx) {
    infoIdx = lua_absindex(L, infoIdx);
    lua_rawgeti(L, infoIdx, kInfoMeta);
    const int meta = lua_gettop(L);
    lua_rawgeti(L, infoIdx, kInfoProps);
    bool simple = TableEmpty(L, -1);
    lua_pop(L, 1);
    lua_rawgeti(L, infoIdx, kInfoBases);
    simple = simple && lua_rawlen(L, -1) == 0;
    lua_pop(L, 1);
    const bool noFallback = lua_rawgeti(L, infoIdx, kInfoIndexFb) == LUA_TNIL;
    lua_pop(L, 1);
    simple = simple && noFallback;
    lua_pushliteral(L, "__index");
    if (simple) {
        lua_rawgeti(L, infoIdx, kInfoMembers);
    } else {
        lua_pushvalue(L, infoIdx);
        lua_rawgeti(L, infoIdx, kInfoProps);
        lua_rawgeti(L, infoIdx, kInfoMembers);
        lua_pushvalue(L, meta);
        lua_rawgeti(L, infoIdx, kInfoInherited);
        lua_pushcclosure(L, InstanceIndex, 5);
    }
    lua_rawset(L, meta);
    lua_pop(L, 1);
}

// Sets metamethod `name` on the class and on every derived class that did not set its
// own, so instances of a derived class answer the operators of their base.
void SetMetamethod(lua_State* L, int infoIdx, const char* name, int valueIdx, bool own, int depth) {
    infoIdx = lua_absindex(L, infoIdx);
    valueIdx = lua_absindex(L, valueIdx);
    if (!lua_checkstack(L, 6))
        throw LuaErrorText{"stack overflow"};
    if (!own) {
        lua_rawgeti(L, infoIdx, kInfoOwnMeta);
        const bool hasOwn = lua_getfield(L, -1, name) != LUA_TNIL; // a plain private table
        lua_pop(L, 2);
        if (hasOwn)
            return;
    } else {
        lua_rawgeti(L, infoIdx, kInfoOwnMeta);
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, name);
        lua_pop(L, 1);
    }
    lua_rawgeti(L, infoIdx, kInfoMeta);
    lua_pushvalue(L, valueIdx);
    lua_setfield(L, -2, name); // the metatable has no metatable of its own: a raw set
    lua_pop(L, 1);
    if (depth >= kMaxBaseDepth)
        return;
    lua_rawgeti(L, infoIdx, kInfoDerived);
    const int derived = lua_gettop(L);
    const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, derived));
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, derived, i);
        const auto* d = static_cast<const TypeDesc*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        if (d != nullptr && PushInfo(L, d)) {
            SetMetamethod(L, -1, name, valueIdx, false, depth + 1);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

// Metamethods a derived class takes over from its base (not the layer's own workings).
bool IsInheritedMetamethod(const char* s) {
    return IsMetamethodName(s) && !IsReservedKey(s) && std::strcmp(s, "__index") != 0 &&
           std::strcmp(s, "__newindex") != 0;
}

void AppendTo(lua_State* L, int tableIdx, const TypeDesc* d) {
    tableIdx = lua_absindex(L, tableIdx);
    lua_pushlightuserdata(L, const_cast<TypeDesc*>(d));
    lua_rawseti(L, tableIdx, static_cast<lua_Integer>(lua_rawlen(L, tableIdx)) + 1);
}

// Copies the inherited metamethods of base info `baseIdx` into derived info `infoIdx`.
void TakeBaseMetamethods(lua_State* L, int infoIdx, int baseIdx) {
    infoIdx = lua_absindex(L, infoIdx);
    baseIdx = lua_absindex(L, baseIdx);
    lua_rawgeti(L, baseIdx, kInfoMeta);
    const int bmeta = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, bmeta) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING && IsInheritedMetamethod(lua_tostring(L, -2)))
            SetMetamethod(L, infoIdx, lua_tostring(L, -2), -1, false, 0);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

} // namespace

namespace {
const char kPendingKey = 0; // registry -> TypeDesc* (base not bound yet) -> derived list

// The public marks table of metatable metaIdx (its "__metatable"), created when missing.
void PushMarksOf(lua_State* L, int metaIdx, const TypeDesc* d) {
    metaIdx = lua_absindex(L, metaIdx);
    lua_pushliteral(L, "__metatable");
    if (lua_rawget(L, metaIdx) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 3);
    lua_pushstring(L, d->Name().c_str());
    lua_setfield(L, -2, "__name");
    lua_pushliteral(L, "__metatable");
    lua_pushvalue(L, -2);
    lua_rawset(L, metaIdx);
}
} // namespace

std::string Demangle(const std::type_info& ti) {
    int status = 0;
    char* out = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
    std::string s = (status == 0 && out != nullptr) ? out : ti.name();
    std::free(out);
    return s;
}

namespace {

// The class metatables of the states a thread used lately, by address, so that the check
// of a userdata's metatable is one compare instead of a registry look-up.
//
// A state's metatable of a class is made once and the registry holds it until the state
// closes, so its address is that class's metatable there for the whole life of the
// state. An address kept while that state is open can be no other table of any state:
// a userdata of another class, one given another metatable, one of another state or a
// foreign one whose bytes name the class never matches it. Once the state closes its
// tables' addresses may come again, so every close (the finalizer of a mark every state
// with a class metatable holds, which runs before any memory is freed) advances
// `gStateCloses`, and an entry counts only under the count it was kept under. An entry
// is kept only after the registry confirmed it and only while the state's mark has not
// been finalized (other finalizers of a closing state run after it). A thread's entries
// are its own, keyed by the Lua thread; a coroutine or a thread freed and made again at
// the same address is a state still open (its tables' addresses are still theirs) or a
// closed one (its entries no longer count).
struct MetaSeen {
    const lua_State* L = nullptr;
    const TypeDesc* type = nullptr;
    const void* meta = nullptr;
    std::uint64_t closes = 0;
};
// Sets of two, the last confirmed first, so that two classes a loop checks in turn do not
// push each other out when they fall into one set.
constexpr std::size_t kMetaSeenSets = 32;
thread_local std::array<std::array<MetaSeen, 2>, kMetaSeenSets> tMetaSeen{};
std::atomic<std::uint64_t> gStateCloses{1};

const char kStateMarkKey = 0; // registry -> the state's mark (a userdata holding `open`)

struct StateMark {
    bool open;
};

int CloseStateMark(lua_State* L) {
    // Only the registry holds the mark, so this runs when the state closes (or when
    // trusted code calls the finalizer, which only costs the threads their entries).
    if (lua_type(L, 1) == LUA_TUSERDATA && lua_rawlen(L, 1) == sizeof(StateMark)) {
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kStateMarkKey);
        if (lua_rawequal(L, 1, -1))
            static_cast<StateMark*>(lua_touserdata(L, 1))->open = false;
        lua_pop(L, 1);
    }
    gStateCloses.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

// Gives the state its mark once, before its first class metatable (so the mark's
// finalizer runs after those of every userdata with one). Room for three values.
void EnsureStateMark(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kStateMarkKey) == LUA_TUSERDATA) {
        lua_pop(L, 1);
        return;
    }
    lua_pop(L, 1);
    static_cast<StateMark*>(lua_newuserdatauv(L, sizeof(StateMark), 0))->open = true;
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, CloseStateMark);
    lua_setfield(L, -2, "__gc");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kStateMarkKey);
}

bool StateOpen(lua_State* L) {
    const bool open = lua_rawgetp(L, LUA_REGISTRYINDEX, &kStateMarkKey) == LUA_TUSERDATA &&
                      lua_rawlen(L, -1) == sizeof(StateMark) && static_cast<StateMark*>(lua_touserdata(L, -1))->open;
    lua_pop(L, 1);
    return open;
}

std::array<MetaSeen, 2>& MetaSeenFor(const lua_State* L, const TypeDesc* type) {
    const auto key = (reinterpret_cast<std::uintptr_t>(type) >> 4) ^ (reinterpret_cast<std::uintptr_t>(L) >> 7);
    return tMetaSeen[key % kMetaSeenSets];
}

bool Seen(const MetaSeen& e, const lua_State* L, const TypeDesc* type, const void* meta, std::uint64_t closes) {
    return e.meta == meta && e.L == L && e.type == type && e.closes == closes;
}

} // namespace

UdHeader* ToHeader(lua_State* L, int idx) noexcept {
    // Only a userdata has an address here, and a light one has no length: what passes is
    // a full userdata of a header's size or more.
    auto* h = static_cast<UdHeader*>(lua_touserdata(L, idx));
    if (h == nullptr || lua_rawlen(L, idx) < sizeof(UdHeader))
        return nullptr;
    // The header's type of a foreign userdata is arbitrary bytes: it serves only as a key,
    // and the userdata counts as ours only when it carries the metatable made for it.
    if (h->type == nullptr || static_cast<const void*>(h->type) == &kBoxMetaKey ||
        static_cast<const void*>(h->type) == &kClassInfoKey || static_cast<const void*>(h->type) == &kPendingKey ||
        static_cast<const void*>(h->type) == &kStateMarkKey)
        return nullptr;
    if (!lua_getmetatable(L, idx))
        return nullptr;
    const void* meta = lua_topointer(L, -1);
    std::array<MetaSeen, 2>& seen = MetaSeenFor(L, h->type);
    const std::uint64_t closes = gStateCloses.load(std::memory_order_acquire);
    if (Seen(seen[0], L, h->type, meta, closes) || Seen(seen[1], L, h->type, meta, closes)) {
        lua_pop(L, 1);
        return h;
    }
    bool ours = lua_rawgetp(L, LUA_REGISTRYINDEX, h->type) == LUA_TTABLE && lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    if (!ours)
        return nullptr;
    if (StateOpen(L)) {
        seen[1] = seen[0];
        seen[0] = {L, h->type, meta, closes};
    }
    return h;
}

void* ToObject(lua_State* L, int idx, const TypeDesc* want) noexcept {
    UdHeader* h = ToHeader(L, idx);
    if (h == nullptr || h->obj == nullptr)
        return nullptr;
    return HeaderObject(h, want);
}

void* CastTo(void* obj, const TypeDesc* from, const TypeDesc* want) noexcept {
    if (from == want)
        return obj;
    for (const BaseLink& b : from->bases) {
        if (void* r = CastTo(b.cast(obj), b.base, want))
            return r;
    }
    return nullptr;
}

std::shared_ptr<void>* SharedSlot(UdHeader* h) noexcept {
    if (h->storage != Storage::Shared)
        return nullptr;
    return reinterpret_cast<std::shared_ptr<void>*>(reinterpret_cast<unsigned char*>(h) + kSharedOffset);
}

bool ClassMemberNames(lua_State* L, int classIdx, std::vector<std::string>& members,
                      std::vector<std::string>& properties, bool* fallback) {
    members.clear();
    properties.clear();
    classIdx = lua_absindex(L, classIdx);
    EnsureStack(L, 6);
    const int top = lua_gettop(L);
    if (const UdHeader* h = ToHeader(L, classIdx)) {
        // An instance of a bound class (a side's object under its class's name): the
        // class info registered for its type.
        if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kClassInfoKey) != LUA_TTABLE ||
            lua_rawgetp(L, -1, h->type) != LUA_TTABLE) {
            lua_settop(L, top);
            return false;
        }
    } else {
        // The real metatable (the C API does not see "__metatable"), its __index closure
        // and that closure's class info.
        if (lua_type(L, classIdx) != LUA_TTABLE || !lua_getmetatable(L, classIdx))
            return false;
        lua_pushliteral(L, "__index");
        if (lua_rawget(L, -2) != LUA_TFUNCTION || lua_tocfunction(L, -1) != &ClassIndex ||
            lua_getupvalue(L, -1, 1) == nullptr || lua_type(L, -1) != LUA_TTABLE) {
            lua_settop(L, top);
            return false;
        }
    }
    const int info = lua_gettop(L);
    auto collect = [&](int slot, std::vector<std::string>& out) {
        lua_rawgeti(L, info, slot);
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING)
                out.emplace_back(lua_tostring(L, -2));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        std::sort(out.begin(), out.end());
    };
    collect(kInfoMembers, members);
    collect(kInfoProps, properties);
    if (fallback != nullptr)
        *fallback = lua_rawgeti(L, info, kInfoIndexFb) != LUA_TNIL;
    lua_settop(L, top);
    return true;
}

std::vector<BoundClass> BoundClasses(lua_State* L) {
    std::vector<BoundClass> out;
    EnsureStack(L, 8);
    const int top = lua_gettop(L);
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kClassInfoKey) != LUA_TTABLE) {
        lua_settop(L, top);
        return out;
    }
    const int infos = lua_gettop(L);
    auto nameOf = [&](int info) {
        std::string n;
        lua_rawgeti(L, info, kInfoMarks);
        if (lua_type(L, -1) == LUA_TTABLE) {
            lua_pushliteral(L, "__name");
            if (lua_rawget(L, -2) == LUA_TSTRING)
                n = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        return n;
    };
    auto keysOf = [&](int info, int slot, auto&& each) {
        if (lua_rawgeti(L, info, slot) == LUA_TTABLE) {
            lua_pushnil(L);
            while (lua_next(L, -2) != 0) {
                if (lua_type(L, -2) == LUA_TSTRING)
                    each(std::string(lua_tostring(L, -2)), lua_gettop(L));
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    };
    lua_pushnil(L);
    while (lua_next(L, infos) != 0) {
        const int info = lua_gettop(L);
        if (lua_type(L, info) == LUA_TTABLE) {
            BoundClass c;
            c.name = nameOf(info);
            keysOf(info, kInfoMembers, [&](std::string k, int v) {
                if (lua_type(L, v) == LUA_TFUNCTION)
                    c.functions.emplace_back(std::move(k), IsStaticFunction(L, v));
                else
                    c.values.push_back(std::move(k));
            });
            keysOf(info, kInfoProps, [&](std::string k, int) { c.properties.push_back(std::move(k)); });
            if (lua_rawgeti(L, info, kInfoBases) == LUA_TTABLE) {
                const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, -1));
                for (lua_Integer i = 1; i <= n; ++i) {
                    lua_rawgeti(L, -1, i);
                    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA && lua_rawget(L, infos) == LUA_TTABLE)
                        c.bases.push_back(nameOf(lua_gettop(L)));
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
            c.fallback = lua_rawgeti(L, info, kInfoIndexFb) != LUA_TNIL;
            lua_pop(L, 1);
            std::sort(c.functions.begin(), c.functions.end());
            std::sort(c.values.begin(), c.values.end());
            std::sort(c.properties.begin(), c.properties.end());
            if (!c.name.empty())
                out.push_back(std::move(c));
        }
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    std::sort(out.begin(), out.end(), [](const BoundClass& a, const BoundClass& b) { return a.name < b.name; });
    return out;
}

bool IsStaticFunction(lua_State* L, int idx) {
    idx = lua_absindex(L, idx);
    if (!lua_iscfunction(L, idx))
        return false;
    EnsureStack(L, 4);
    // Static sets carry their class table as second upvalue (it lets a ':' call skip it).
    if (lua_getupvalue(L, idx, 2) == nullptr)
        return false;
    std::vector<std::string> members, props;
    const bool isClass = ClassMemberNames(L, -1, members, props, nullptr);
    lua_pop(L, 1);
    return isClass;
}

void ReportException(const char* text) noexcept {
    std::fputs("[sol2] An exception occurred: ", stderr);
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}

bool IsLuaUnwind() noexcept {
    // Lua built as C++ throws a pointer to its private jump record; its type is known
    // here only by its mangled name.
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t != nullptr && std::strcmp(t->name(), "P11lua_longjmp") == 0;
}

void EnsureStack(lua_State* L, int n) {
    if (!lua_checkstack(L, n))
        throw LuaErrorText{"stack overflow"};
}

namespace {

// PushMetatable once the caller has made room for four more values.
// ---- text forms ------------------------------------------------------------------------

std::mutex& TextFormMutex() {
    static std::mutex m;
    return m;
}

std::unordered_map<const TypeDesc*, TextFormFn>& TextForms() {
    static std::unordered_map<const TypeDesc*, TextFormFn> forms;
    return forms;
}

TextFormFn FindTextForm(const TypeDesc* d) {
    std::lock_guard lock(TextFormMutex());
    const auto it = TextForms().find(d);
    return it == TextForms().end() ? nullptr : it->second;
}

// "__tostring" of a class with a text form. The text is made in a stack buffer, so no
// C++ object is alive when the push may raise a memory error. A value whose text
// cannot be made prints as Lua prints any userdata.
int TextFormToString(lua_State* L) {
    char text[kTextFormCap];
    std::size_t n = 0;
    const UdHeader* h = ToHeader(L, 1);
    if (h != nullptr && h->obj != nullptr)
        if (const TextFormFn fn = FindTextForm(h->type))
            n = std::min(fn(h->obj, text, sizeof text), sizeof text);
    if (n == 0) // what Lua itself would print for the value
        lua_pushfstring(L, "%s: %p", h != nullptr ? h->type->Name().c_str() : luaL_typename(L, 1),
                        lua_topointer(L, 1));
    else
        lua_pushlstring(L, text, n);
    return 1;
}

void PushMetatableInRoom(lua_State* L, const TypeDesc* d) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, d) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    EnsureStateMark(L);
    lua_createtable(L, 0, 8);
    if (d->destroy != nullptr) {
        lua_pushcfunction(L, GcUserdata);
        lua_setfield(L, -2, "__gc");
    }
    if (FindTextForm(d) != nullptr) {
        lua_pushcfunction(L, TextFormToString);
        lua_setfield(L, -2, "__tostring");
    }
    lua_pushstring(L, d->Name().c_str());
    lua_setfield(L, -2, "__name");
    PushMarksOf(L, -1, d);
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, d);
}

} // namespace

void SetTextForm(const TypeDesc* type, TextFormFn fn) {
    std::lock_guard lock(TextFormMutex());
    if (fn != nullptr)
        TextForms()[type] = fn;
    else
        TextForms().erase(type);
}

void SetClassName(const TypeDesc* d, std::string name) { const_cast<TypeDesc*>(d)->luaName = std::move(name); }

void PushMetatable(lua_State* L, const TypeDesc* d) {
    EnsureStack(L, 4);
    PushMetatableInRoom(L, d);
}

namespace {

// NewUserdata once the caller has made room for six more values.
UdHeader* NewUserdataInRoom(lua_State* L, const TypeDesc* d, std::size_t valueSize, Storage storage,
                            int userValues) {
    std::size_t size = sizeof(UdHeader);
    if (storage == Storage::Value)
        size = d->valueOffset + valueSize;
    else if (storage == Storage::Shared)
        size = kSharedOffset + sizeof(std::shared_ptr<void>);
    auto* h = static_cast<UdHeader*>(lua_newuserdatauv(L, size, userValues));
    h->type = d;
    h->storage = Storage::Pointer;
    h->obj = nullptr;
    PushMetatableInRoom(L, d); // the room made above covers it
    if (storage == Storage::Shared && d->destroy == nullptr) {
        // A shared owner must be released: such userdata need the finalizer, which the
        // class got only if its values need destruction. Lua registers finalizers when
        // the metatable is set, so it is added before that.
        lua_pushliteral(L, "__gc");
        bool has = lua_rawget(L, -2) == LUA_TFUNCTION;
        lua_pop(L, 1);
        if (!has) {
            lua_pushcfunction(L, GcUserdata);
            lua_setfield(L, -2, "__gc");
        }
    }
    lua_setmetatable(L, -2);
    return h;
}

} // namespace

UdHeader* NewUserdata(lua_State* L, const TypeDesc* d, std::size_t valueSize, Storage storage,
                      int userValues) {
    EnsureStack(L, 6);
    return NewUserdataInRoom(L, d, valueSize, storage, userValues);
}

void PushPointer(lua_State* L, const TypeDesc* d, void* obj, int ownerIdx) {
    EnsureStack(L, 2);
    if (obj == nullptr) {
        lua_pushnil(L);
        return;
    }
    if (ownerIdx != 0)
        ownerIdx = lua_absindex(L, ownerIdx);
    UdHeader* h = NewUserdata(L, d, 0, Storage::Pointer, ownerIdx != 0 ? 1 : 0);
    h->obj = obj;
    if (ownerIdx != 0) {
        lua_pushvalue(L, ownerIdx);
        lua_setiuservalue(L, -2, 1);
    }
}

void PushShared(lua_State* L, const TypeDesc* d, void* obj, std::shared_ptr<void> owner) {
    EnsureStack(L, 6);
    PushSharedInRoom(L, d, obj, std::move(owner));
}

void PushSharedInRoom(lua_State* L, const TypeDesc* d, void* obj, std::shared_ptr<void> owner) {
    if (obj == nullptr) {
        lua_pushnil(L);
        return;
    }
    UdHeader* h = NewUserdataInRoom(L, d, 0, Storage::Shared, 0);
    new (reinterpret_cast<unsigned char*>(h) + kSharedOffset) std::shared_ptr<void>(std::move(owner));
    h->obj = obj;
    h->storage = Storage::Shared;
}

bool PushMark(lua_State* L, int idx, const char* key) {
    if (!lua_getmetatable(L, idx))
        return false;
    lua_pushliteral(L, "__metatable");
    const int t = lua_rawget(L, -2);
    lua_remove(L, -2);
    if (t != LUA_TTABLE) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushstring(L, key);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    return true;
}

std::string TypeNameAt(lua_State* L, int idx) {
    int t = lua_type(L, idx);
    if (t == LUA_TUSERDATA && lua_checkstack(L, 2) && luaL_getmetafield(L, idx, "__name") != LUA_TNIL) {
        std::string s = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : lua_typename(L, t);
        lua_pop(L, 1);
        return s;
    }
    return lua_typename(L, t);
}

std::string TypePanicText(lua_State* L, int index, int expected, const std::string& message,
                          const std::string& aux) {
    std::string s = "stack index " + std::to_string(index) + ", expected " +
                    (expected == LUA_TNONE ? std::string("anything") : lua_typename(L, expected)) +
                    ", received " + TypeNameAt(L, index);
    if (!message.empty())
        s += ": " + message + " " + aux;
    else if (!aux.empty())
        s += ": " + aux;
    return s;
}

std::string ArgErrorText(lua_State* L, const ArgError& e, const char* signature) {
    // The addendum ends the text: no trailing blank after it.
    std::string addendum = std::string("(bad argument into '") + signature + "')";
    std::string msg = e.message != nullptr && *e.message != 0 ? std::string(e.message) + " " + addendum
                                                               : addendum;
    std::string s = "stack index " + std::to_string(e.index) + ", expected " +
                    (e.expected == LUA_TNONE ? std::string("anything") : lua_typename(L, e.expected)) +
                    ", received " + TypeNameAt(L, e.index);
    return s + ": " + msg;
}

void* NewBox(lua_State* L, std::size_t size) {
    EnsureStack(L, 4);
    auto* raw = static_cast<unsigned char*>(lua_newuserdatauv(L, kBoxHeader + size, 0));
    reinterpret_cast<BoxHead*>(raw)->destroy = nullptr;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kBoxMetaKey) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 3);
        lua_pushcfunction(L, GcBox);
        lua_setfield(L, -2, "__gc");
        lua_pushliteral(L, "yq.box");
        lua_setfield(L, -2, "__name");
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "__metatable");
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kBoxMetaKey);
    }
    lua_setmetatable(L, -2);
    return raw + kBoxHeader;
}

void ArmBox(void* obj, void (*destroy)(void*)) {
    reinterpret_cast<BoxHead*>(static_cast<unsigned char*>(obj) - kBoxHeader)->destroy = destroy;
}

ClassCore::ClassCore(lua_State* L, const TypeDesc* d, const std::string& name) : L_(L), desc_(d) {
    EnsureStack(L, 12);
    const_cast<TypeDesc*>(d)->luaName = name;
    lua_createtable(L, 10, 0); // info
    const int info = lua_gettop(L);
    PushMetatable(L, d); // reuses a default metatable made by an earlier push
    const int meta = info + 1;
    lua_pushstring(L, name.c_str());
    lua_setfield(L, meta, "__name");
    PushMarksOf(L, meta, d);
    lua_pushstring(L, name.c_str());
    lua_setfield(L, -2, "__name");
    lua_rawseti(L, info, kInfoMarks);
    lua_pushvalue(L, meta);
    lua_rawseti(L, info, kInfoMeta);

    lua_createtable(L, 0, 16); // members; unknown keys answer from the marks
    lua_createtable(L, 0, 2);
    lua_rawgeti(L, info, kInfoMarks);
    lua_setfield(L, -2, "__index");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
    lua_rawseti(L, info, kInfoMembers);
    for (int slot : {kInfoProps, kInfoOwnMeta, kInfoDerived, kInfoBases, kInfoInherited}) {
        lua_newtable(L);
        lua_rawseti(L, info, slot);
    }

    lua_pushliteral(L, "__newindex");
    lua_pushvalue(L, info);
    lua_pushcclosure(L, InstanceNewIndex, 1);
    lua_rawset(L, meta);
    RefreshIndexOf(L, info);

    lua_newtable(L); // class table
    const int cls = lua_gettop(L);
    lua_createtable(L, 0, 4);
    lua_pushvalue(L, info);
    lua_pushcclosure(L, ClassIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, info);
    lua_pushcclosure(L, ClassNewIndex, 1);
    lua_setfield(L, -2, "__newindex");
    lua_rawgeti(L, info, kInfoMarks);
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, cls);

    // Register the info, then take the classes that named this one as a base before it
    // was bound here.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kClassInfoKey) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kClassInfoKey);
    }
    lua_pushvalue(L, info);
    lua_rawsetp(L, -2, d);
    lua_pop(L, 1);
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kPendingKey) == LUA_TTABLE) {
        if (lua_rawgetp(L, -1, d) == LUA_TTABLE) {
            lua_rawgeti(L, info, kInfoDerived);
            const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, -2));
            for (lua_Integer i = 1; i <= n; ++i) {
                lua_rawgeti(L, -2, i);
                lua_rawseti(L, -2, i);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        lua_pushnil(L);
        lua_rawsetp(L, -2, d);
    }
    lua_pop(L, 1);

    lua_pushvalue(L, cls);
    lua_setglobal(L, name.c_str());

    classRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
    metaRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
    infoRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

ClassCore::ClassCore(ClassCore&& o) noexcept
    : L_(o.L_), desc_(o.desc_), infoRef_(o.infoRef_), metaRef_(o.metaRef_), classRef_(o.classRef_) {
    o.infoRef_ = o.metaRef_ = o.classRef_ = LUA_NOREF;
}

ClassCore::~ClassCore() {
    luaL_unref(L_, LUA_REGISTRYINDEX, classRef_);
    luaL_unref(L_, LUA_REGISTRYINDEX, metaRef_);
    luaL_unref(L_, LUA_REGISTRYINDEX, infoRef_);
}

void ClassCore::PushInfoTable() const {
    EnsureStack(L_, 3);
    lua_rawgeti(L_, LUA_REGISTRYINDEX, infoRef_);
}
void ClassCore::PushMembers() const {
    PushInfoTable();
    lua_rawgeti(L_, -1, kInfoMembers);
    lua_remove(L_, -2);
}
void ClassCore::PushMeta() const {
    EnsureStack(L_, 3);
    lua_rawgeti(L_, LUA_REGISTRYINDEX, metaRef_);
}
void ClassCore::PushClass() const {
    EnsureStack(L_, 3);
    lua_rawgeti(L_, LUA_REGISTRYINDEX, classRef_);
}

void ClassCore::SetMemberFromTop(const char* name) {
    PushMembers();
    lua_insert(L_, -2);
    lua_setfield(L_, -2, name); // members answer unknown keys from the marks: no __newindex
    lua_pop(L_, 1);
    PushInfoTable();
    ForgetInherited(L_, -1, 0);
    lua_pop(L_, 1);
}

void ClassCore::SetMetaFromTop(const char* name) {
    PushInfoTable();
    SetMetamethod(L_, -1, name, -2, true, 0);
    lua_pop(L_, 2);
}

void ClassCore::SetCallFromTop() {
    PushClass();
    lua_getmetatable(L_, -1);
    lua_pushvalue(L_, -3);
    lua_setfield(L_, -2, "__call");
    lua_pop(L_, 3);
}

void ClassCore::SetIndexFallbackFromTop() {
    PushInfoTable();
    lua_insert(L_, -2);
    lua_rawseti(L_, -2, kInfoIndexFb);
    RefreshIndexOf(L_, -1);
    lua_pop(L_, 1);
}

void ClassCore::SetNewIndexFallbackFromTop() {
    PushInfoTable();
    lua_insert(L_, -2);
    lua_rawseti(L_, -2, kInfoNewIndexFb);
    lua_pop(L_, 1);
}

void ClassCore::SetPropertyFromTop(const char* name, PropEntry* p) {
    if (static_cast<void*>(p) != BoxObject(L_, -1))
        throw std::logic_error("property entry must start its box");
    PushInfoTable();
    lua_rawgeti(L_, -1, kInfoProps);
    lua_pushvalue(L_, -3);
    lua_setfield(L_, -2, name); // the props table keeps the box alive as long as the class
    lua_pop(L_, 1);
    RefreshIndexOf(L_, -1);
    ForgetInherited(L_, -1, 0);
    lua_pop(L_, 2);
}

void ClassCore::AssignThroughClass(const char* name, int valueIdx) {
    valueIdx = lua_absindex(L_, valueIdx);
    if (IsReservedKey(name)) {
        // Identity marks: the engine reads them raw from the metatable, scripts from the
        // public marks table (getmetatable and unknown keys of instances).
        PushMeta();
        lua_pushvalue(L_, valueIdx);
        lua_setfield(L_, -2, name);
        lua_pop(L_, 1);
        PushInfoTable();
        lua_rawgeti(L_, -1, kInfoMarks);
        lua_pushvalue(L_, valueIdx);
        lua_setfield(L_, -2, name);
        lua_pop(L_, 2);
        return;
    }
    PushClass();
    lua_pushvalue(L_, valueIdx);
    lua_setfield(L_, -2, name);
    lua_pop(L_, 1);
}

void ClassCore::LinkBase(const TypeDesc* b) {
    const int top = lua_gettop(L_);
    PushInfoTable();
    const int info = top + 1;
    lua_rawgeti(L_, info, kInfoBases);
    AppendTo(L_, -1, b);
    lua_pop(L_, 1);
    if (PushInfo(L_, b)) {
        lua_rawgeti(L_, -1, kInfoDerived);
        AppendTo(L_, -1, desc_);
        lua_pop(L_, 1);
        TakeBaseMetamethods(L_, info, -1);
    } else {
        // Bound later: the base takes this class as derived when its class is made.
        if (lua_rawgetp(L_, LUA_REGISTRYINDEX, &kPendingKey) != LUA_TTABLE) {
            lua_pop(L_, 1);
            lua_newtable(L_);
            lua_pushvalue(L_, -1);
            lua_rawsetp(L_, LUA_REGISTRYINDEX, &kPendingKey);
        }
        if (lua_rawgetp(L_, -1, b) != LUA_TTABLE) {
            lua_pop(L_, 1);
            lua_newtable(L_);
            lua_pushvalue(L_, -1);
            lua_rawsetp(L_, -3, b);
        }
        AppendTo(L_, -1, desc_);
    }
    RefreshIndexOf(L_, info);
    ForgetInherited(L_, info, 0);
    lua_settop(L_, top);
}

int NonConstructible(lua_State* L) {
    lua_pushstring(L, kErrNonConstructible);
    RaiseTop(L);
}

std::string SignatureText(const std::string& ret, std::initializer_list<std::string> args) {
    std::string s = ret + "(";
    bool first = true;
    for (const std::string& a : args) {
        if (!first)
            s += ", ";
        s += a;
        first = false;
    }
    return s + ")";
}

void RaiseTop(lua_State* L) {
    lua_error(L);
    std::abort(); // lua_error does not return
}

void RaiseWithPosition(lua_State* L) {
    // Like luaL_error: the calling Lua code's "chunk:line:" (empty when not Lua code).
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
    lua_error(L);
    std::abort();
}

} // namespace yq::lua
