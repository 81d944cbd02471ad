#include "Core/Script/LuaBindCore.h"
#include "Core/Script/LuaBind.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace yq::lua {

namespace {

// Addresses used as private keys (light userdata) in metatables and the registry.
const char kMarkerKey = 0;        // metatable -> TypeDesc* of its class
const char kIndexFallbackKey = 0; // metatable -> function used for unknown reads
const char kNewIndexFallbackKey = 0;
const char kKeepKey = 0;          // metatable -> table keeping property boxes alive
const char kBoxMetaKey = 0;       // registry -> metatable of boxes
const char kMembersKey = 0;       // metatable -> member table of its class

constexpr std::size_t kBoxHeader = kBoxHeaderSize;

struct BoxHead {
    void (*destroy)(void*);
};

int GcUserdata(lua_State* L) {
    auto* h = static_cast<UdHeader*>(lua_touserdata(L, 1));
    if (h == nullptr)
        return 0;
    Storage s = h->storage;
    h->storage = Storage::Pointer;
    if (s == Storage::Value && h->type != nullptr && h->type->destroy != nullptr && h->obj != nullptr)
        h->type->destroy(h->obj);
    else if (s == Storage::Shared)
        reinterpret_cast<std::shared_ptr<void>*>(reinterpret_cast<unsigned char*>(h) + kSharedOffset)->~shared_ptr<void>();
    h->obj = nullptr;
    return 0;
}

int GcBox(lua_State* L) {
    auto* raw = static_cast<unsigned char*>(lua_touserdata(L, 1));
    if (raw == nullptr)
        return 0;
    auto* head = reinterpret_cast<BoxHead*>(raw);
    if (head->destroy != nullptr) {
        auto fn = head->destroy;
        head->destroy = nullptr;
        fn(raw + kBoxHeader);
    }
    return 0;
}

bool IsMarked(lua_State* L, int idx, const TypeDesc** out) {
    if (!lua_getmetatable(L, idx))
        return false;
    lua_rawgetp(L, -1, &kMarkerKey);
    *out = static_cast<const TypeDesc*>(lua_touserdata(L, -1));
    lua_pop(L, 2);
    return *out != nullptr;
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
    if (n < 0)
        RaiseTop(L);
    return n;
}

// Instance __index when the class has properties or a fallback.
// Upvalues: 1 members, 2 metatable. Stack: 1 self, 2 key.
int InstanceIndex(lua_State* L) {
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    int t = lua_rawget(L, lua_upvalueindex(1));
    if (t == LUA_TLIGHTUSERDATA) {
        auto* p = static_cast<PropEntry*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return CallProp(L, p, false);
    }
    if (t != LUA_TNIL)
        return 1;
    lua_pop(L, 1);
    if (lua_rawgetp(L, lua_upvalueindex(2), &kIndexFallbackKey) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_call(L, 2, 1);
        return 1;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    return 1;
}

// Instance __newindex. Upvalues: 1 members, 2 metatable. Stack: 1 self, 2 key, 3 value.
int InstanceNewIndex(lua_State* L) {
    lua_settop(L, 3);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TLIGHTUSERDATA) {
        auto* p = static_cast<PropEntry*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return CallProp(L, p, true);
    }
    lua_pop(L, 1);
    if (lua_rawgetp(L, lua_upvalueindex(2), &kNewIndexFallbackKey) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_call(L, 3, 0);
        return 0;
    }
    lua_pushstring(L, kErrNoNewIndex);
    RaiseTop(L);
}

// Class table __index. Upvalues: 1 members, 2 metatable. Stack: 1 class table, 2 key.
int ClassIndex(lua_State* L) {
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    int t = lua_rawget(L, lua_upvalueindex(1));
    if (t == LUA_TLIGHTUSERDATA) {
        auto* p = static_cast<PropEntry*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return CallProp(L, p, false); // an instance property fails its self check here
    }
    if (t != LUA_TNIL)
        return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    return 1;
}

bool IsMetaKey(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TSTRING)
        return false;
    const char* s = lua_tostring(L, idx);
    return (s[0] == '_' && s[1] == '_') || std::strcmp(s, "yqtype") == 0 ||
           std::strcmp(s, "yqtypestr") == 0;
}

void Refresh(lua_State* L, int membersIdx, int metaIdx);

// Class table __newindex. Upvalues: 1 members, 2 metatable. Stack: 1 class, 2 key, 3 value.
// Marks and metamethods go to the instance metatable, other keys become members.
int ClassNewIndex(lua_State* L) {
    lua_settop(L, 3);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TLIGHTUSERDATA) {
        auto* p = static_cast<PropEntry*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return CallProp(L, p, true);
    }
    lua_pop(L, 1);
    if (lua_type(L, 2) == LUA_TSTRING && std::strcmp(lua_tostring(L, 2), "__index") == 0) {
        lua_pushvalue(L, 3);
        lua_rawsetp(L, lua_upvalueindex(2), &kIndexFallbackKey);
        Refresh(L, lua_upvalueindex(1), lua_upvalueindex(2));
        return 0;
    }
    if (lua_type(L, 2) == LUA_TSTRING && std::strcmp(lua_tostring(L, 2), "__newindex") == 0) {
        lua_pushvalue(L, 3);
        lua_rawsetp(L, lua_upvalueindex(2), &kNewIndexFallbackKey);
        return 0;
    }
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, IsMetaKey(L, 2) ? lua_upvalueindex(2) : lua_upvalueindex(1));
    return 0;
}

bool HasProps(lua_State* L, int metaIdx) {
    metaIdx = lua_absindex(L, metaIdx);
    bool any = false;
    if (lua_rawgetp(L, metaIdx, &kKeepKey) == LUA_TTABLE) {
        lua_pushnil(L);
        if (lua_next(L, -2)) {
            any = true;
            lua_pop(L, 2);
        }
    }
    lua_pop(L, 1);
    if (!any) {
        any = lua_rawgetp(L, metaIdx, &kIndexFallbackKey) != LUA_TNIL;
        lua_pop(L, 1);
    }
    return any;
}

// Picks the fastest __index for the class: the member table itself (with the metatable
// behind it for marks) when no property or fallback needs code, else InstanceIndex.
void Refresh(lua_State* L, int membersIdx, int metaIdx) {
    membersIdx = lua_absindex(L, membersIdx);
    metaIdx = lua_absindex(L, metaIdx);
    if (HasProps(L, metaIdx)) {
        lua_pushvalue(L, membersIdx);
        lua_pushvalue(L, metaIdx);
        lua_pushcclosure(L, InstanceIndex, 2);
    } else {
        lua_pushvalue(L, membersIdx);
    }
    lua_setfield(L, metaIdx, "__index");
}

} // namespace

std::string Demangle(const std::type_info& ti) {
    int status = 0;
    char* out = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
    std::string s = (status == 0 && out != nullptr) ? out : ti.name();
    std::free(out);
    return s;
}

UdHeader* ToHeader(lua_State* L, int idx) noexcept {
    if (lua_type(L, idx) != LUA_TUSERDATA)
        return nullptr;
    const TypeDesc* d = nullptr;
    if (!IsMarked(L, idx, &d))
        return nullptr;
    return static_cast<UdHeader*>(lua_touserdata(L, idx));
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

void PushMetatable(lua_State* L, const TypeDesc* d) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, d) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 8);
    lua_pushlightuserdata(L, const_cast<TypeDesc*>(d));
    lua_rawsetp(L, -2, &kMarkerKey);
    if (d->destroy != nullptr) {
        lua_pushcfunction(L, GcUserdata);
        lua_setfield(L, -2, "__gc");
    }
    lua_pushstring(L, d->Name().c_str());
    lua_setfield(L, -2, "__name");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, d);
}

UdHeader* NewUserdata(lua_State* L, const TypeDesc* d, std::size_t valueSize, Storage storage,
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
    PushMetatable(L, d);
    if (storage == Storage::Shared && d->destroy == nullptr) {
        // A shared owner must be released: such userdata need the finalizer, which the
        // class got only if its values need destruction. Lua registers finalizers when
        // the metatable is set, so it is added before that.
        lua_getfield(L, -1, "__gc");
        bool has = lua_type(L, -1) == LUA_TFUNCTION;
        lua_pop(L, 1);
        if (!has) {
            lua_pushcfunction(L, GcUserdata);
            lua_setfield(L, -2, "__gc");
        }
    }
    lua_setmetatable(L, -2);
    return h;
}

void PushPointer(lua_State* L, const TypeDesc* d, void* obj, int ownerIdx) {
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
    if (obj == nullptr) {
        lua_pushnil(L);
        return;
    }
    UdHeader* h = NewUserdata(L, d, 0, Storage::Shared);
    new (reinterpret_cast<unsigned char*>(h) + kSharedOffset) std::shared_ptr<void>(std::move(owner));
    h->obj = obj;
    h->storage = Storage::Shared;
}

std::string TypeNameAt(lua_State* L, int idx) {
    int t = lua_type(L, idx);
    if (t == LUA_TUSERDATA && luaL_getmetafield(L, idx, "__name") != LUA_TNIL) {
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
    std::string addendum = std::string("(bad argument into '") + signature + "')";
    std::string msg = e.message != nullptr && *e.message != 0 ? std::string(e.message) + " " + addendum
                                                               : addendum;
    return TypePanicText(L, e.index, e.expected, msg, "");
}

void* NewBox(lua_State* L, std::size_t size) {
    auto* raw = static_cast<unsigned char*>(lua_newuserdatauv(L, kBoxHeader + size, 0));
    reinterpret_cast<BoxHead*>(raw)->destroy = nullptr;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kBoxMetaKey) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 2);
        lua_pushcfunction(L, GcBox);
        lua_setfield(L, -2, "__gc");
        lua_pushliteral(L, "yq.box");
        lua_setfield(L, -2, "__name");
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
    const_cast<TypeDesc*>(d)->luaName = name;
    lua_createtable(L, 0, 16); // members
    int members = lua_gettop(L);
    PushMetatable(L, d);       // reuses a default metatable made by an earlier push
    int meta = members + 1;
    lua_pushstring(L, name.c_str());
    lua_setfield(L, meta, "__name");
    lua_newtable(L);
    lua_rawsetp(L, meta, &kKeepKey);
    lua_pushvalue(L, members);
    lua_rawsetp(L, meta, &kMembersKey);
    // Member table -> metatable, so marks such as "yqtype" answer on instances.
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, meta);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, members);
    lua_pushvalue(L, members);
    lua_pushvalue(L, meta);
    lua_pushcclosure(L, InstanceNewIndex, 2);
    lua_setfield(L, meta, "__newindex");
    Refresh(L, members, meta);

    lua_newtable(L); // class table
    int cls = lua_gettop(L);
    lua_createtable(L, 0, 4);
    lua_pushvalue(L, members);
    lua_pushvalue(L, meta);
    lua_pushcclosure(L, ClassIndex, 2);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, members);
    lua_pushvalue(L, meta);
    lua_pushcclosure(L, ClassNewIndex, 2);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, cls);
    lua_pushvalue(L, cls);
    lua_setglobal(L, name.c_str());

    classRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
    metaRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
    membersRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

ClassCore::ClassCore(ClassCore&& o) noexcept
    : L_(o.L_), desc_(o.desc_), membersRef_(o.membersRef_), metaRef_(o.metaRef_), classRef_(o.classRef_) {
    o.membersRef_ = o.metaRef_ = o.classRef_ = LUA_NOREF;
}

ClassCore::~ClassCore() {
    luaL_unref(L_, LUA_REGISTRYINDEX, classRef_);
    luaL_unref(L_, LUA_REGISTRYINDEX, metaRef_);
    luaL_unref(L_, LUA_REGISTRYINDEX, membersRef_);
}

void ClassCore::PushMembers() const { lua_rawgeti(L_, LUA_REGISTRYINDEX, membersRef_); }
void ClassCore::PushMeta() const { lua_rawgeti(L_, LUA_REGISTRYINDEX, metaRef_); }
void ClassCore::PushClass() const { lua_rawgeti(L_, LUA_REGISTRYINDEX, classRef_); }

void ClassCore::SetMemberFromTop(const char* name) {
    PushMembers();
    lua_insert(L_, -2);
    lua_setfield(L_, -2, name);
    lua_pop(L_, 1);
}

void ClassCore::SetMetaFromTop(const char* name) {
    PushMeta();
    lua_insert(L_, -2);
    lua_setfield(L_, -2, name);
    lua_pop(L_, 1);
}

void ClassCore::SetCallFromTop() {
    PushClass();
    lua_getmetatable(L_, -1);
    lua_pushvalue(L_, -3);
    lua_setfield(L_, -2, "__call");
    lua_pop(L_, 3);
}

void ClassCore::SetIndexFallbackFromTop() {
    PushMeta();
    lua_insert(L_, -2);
    lua_rawsetp(L_, -2, &kIndexFallbackKey);
    lua_pop(L_, 1);
    RefreshIndex();
}

void ClassCore::SetNewIndexFallbackFromTop() {
    PushMeta();
    lua_insert(L_, -2);
    lua_rawsetp(L_, -2, &kNewIndexFallbackKey);
    lua_pop(L_, 1);
}

void ClassCore::SetPropertyFromTop(const char* name, PropEntry* p) {
    PushMeta();
    lua_rawgetp(L_, -1, &kKeepKey);
    lua_pushvalue(L_, -3);
    lua_setfield(L_, -2, name); // keep the box alive as long as the class
    lua_pop(L_, 3);
    PushMembers();
    lua_pushlightuserdata(L_, p);
    lua_setfield(L_, -2, name);
    lua_pop(L_, 1);
    RefreshIndex();
}

void ClassCore::AssignThroughClass(const char* name, int valueIdx) {
    valueIdx = lua_absindex(L_, valueIdx);
    PushClass();
    lua_pushvalue(L_, valueIdx);
    lua_setfield(L_, -2, name);
    lua_pop(L_, 1);
}

void ClassCore::InheritFrom(const TypeDesc* b) {
    const int top = lua_gettop(L_);
    if (lua_rawgetp(L_, LUA_REGISTRYINDEX, b) != LUA_TTABLE) {
        lua_settop(L_, top);
        return;
    }
    const int bmeta = top + 1;
    if (lua_rawgetp(L_, bmeta, &kMembersKey) != LUA_TTABLE) {
        lua_settop(L_, top);
        return;
    }
    const int bmem = top + 2;
    lua_rawgetp(L_, bmeta, &kKeepKey);
    const int bkeep = top + 3;
    PushMembers();
    const int mem = top + 4;
    PushMeta();
    lua_rawgetp(L_, top + 5, &kKeepKey);
    const int keep = top + 6;
    lua_pushnil(L_);
    while (lua_next(L_, bmem) != 0) { // key -2, value -1
        lua_pushvalue(L_, -2);
        if (lua_rawget(L_, mem) == LUA_TNIL) {
            lua_pop(L_, 1);
            lua_pushvalue(L_, -2);
            lua_pushvalue(L_, -2);
            lua_rawset(L_, mem);
            if (lua_type(L_, -1) == LUA_TLIGHTUSERDATA && lua_type(L_, bkeep) == LUA_TTABLE) {
                // the property box stays reachable from this class too
                lua_pushvalue(L_, -2);
                lua_pushvalue(L_, -1);
                lua_rawget(L_, bkeep);
                lua_rawset(L_, keep);
            }
        } else {
            lua_pop(L_, 1);
        }
        lua_pop(L_, 1);
    }
    lua_settop(L_, top);
    RefreshIndex();
}

void ClassCore::RefreshIndex() {
    PushMembers();
    PushMeta();
    Refresh(L_, -2, -1);
    lua_pop(L_, 2);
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

} // namespace yq::lua
