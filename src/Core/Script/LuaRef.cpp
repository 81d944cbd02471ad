/*
 * Keeps Lua values alive from C++ and runs Lua code under protection. A LuaRef owns one registry
 * slot and addresses it through the state's main thread; copying takes a second slot, moving hands
 * the slot over. Protected calls give a CallResult that marks a slice of the Lua stack and removes
 * it when released, so results must be read or referenced before then. OwnedState puts the default
 * message handler in the registry, where DefaultHandler finds it for later calls.
 */
#include "Core/Script/LuaRef.h"

#include "Core/Script/LuaLimits.h"

#include <utility>

namespace yq::lua {

namespace {

// Only the address serves, as the registry key of the default message handler; the value is not
// read.
const char kDefaultHandlerKey = 0;

// References hold the main thread because a coroutine they were made on may be collected first,
// while the main thread lives until the state closes. The registry is common to both.
lua_State* MainThread(lua_State* L) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* main = lua_tothread(L, -1);
    lua_pop(L, 1);
    return main;
}

} // namespace

LuaRef::LuaRef(lua_State* L, int idx) {
    // One slot for the copy and one for MainThread; without room the reference stays empty.
    if (L == nullptr || !lua_checkstack(L, 2))
        return;
    lua_pushvalue(L, idx);
    L_ = MainThread(L);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

LuaRef LuaRef::Pop(lua_State* L) {
    LuaRef r;
    r.L_ = MainThread(L);
    r.ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
    return r;
}

LuaRef::LuaRef(const LuaRef& o) : L_(o.L_) {
    if (L_ == nullptr || o.ref_ == LUA_NOREF) {
        ref_ = o.ref_;
        return;
    }
    // Both references own a slot of their own, so either can be released first. A nil reference
    // reads nil here and luaL_ref answers LUA_REFNIL again.
    lua_rawgeti(L_, LUA_REGISTRYINDEX, o.ref_);
    ref_ = luaL_ref(L_, LUA_REGISTRYINDEX);
}

LuaRef::LuaRef(LuaRef&& o) noexcept : L_(o.L_), ref_(o.ref_) {
    o.L_ = nullptr;
    o.ref_ = LUA_NOREF;
}

LuaRef& LuaRef::operator=(const LuaRef& o) {
    if (this != &o) {
        // The new slot is taken before the move releases the old one.
        LuaRef copy(o);
        *this = std::move(copy);
    }
    return *this;
}

LuaRef& LuaRef::operator=(LuaRef&& o) noexcept {
    if (this != &o) {
        Reset();
        L_ = o.L_;
        ref_ = o.ref_;
        o.L_ = nullptr;
        o.ref_ = LUA_NOREF;
    }
    return *this;
}

LuaRef::~LuaRef() { Reset(); }

void LuaRef::Reset() {
    if (L_ != nullptr && ref_ != LUA_NOREF && ref_ != LUA_REFNIL)
        luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
    L_ = nullptr;
    ref_ = LUA_NOREF;
}

void LuaRef::Push(lua_State* L) const {
    if (L == nullptr)
        return;
    if (L_ == nullptr || ref_ == LUA_NOREF || ref_ == LUA_REFNIL)
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
}

int LuaRef::Type() const {
    if (L_ == nullptr || ref_ == LUA_NOREF || ref_ == LUA_REFNIL)
        return LUA_TNIL;
    int t = lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
    lua_pop(L_, 1);
    return t;
}

CallResult::CallResult(lua_State* L, int first, int count, bool ok, std::string error)
    : L_(L), first_(first), count_(count), ok_(ok), error_(std::move(error)) {}

CallResult::CallResult(CallResult&& o) noexcept
    : L_(o.L_), first_(o.first_), count_(o.count_), ok_(o.ok_), error_(std::move(o.error_)) {
    // With a zero count the moved-from record's destructor leaves the stack alone; the slice now
    // belongs to this one.
    o.count_ = 0;
}

CallResult& CallResult::operator=(CallResult&& o) noexcept {
    if (this != &o) {
        Release();
        L_ = o.L_;
        first_ = o.first_;
        count_ = o.count_;
        ok_ = o.ok_;
        error_ = std::move(o.error_);
        o.count_ = 0;
    }
    return *this;
}

void CallResult::DropValues() {
    int top = lua_gettop(L_);
    // With first_ 5 and count_ 2, a top of 6 means the slice is uppermost and the stack is cut to
    // 4. With a top of 8, slot 5 is removed twice and the two values above slide down to 5 and 6.
    if (top == first_ + count_ - 1) {
        lua_settop(L_, first_ - 1);
    } else {
        // Something was pushed above the results: take only our slice out.
        for (int i = 0; i < count_; ++i)
            lua_remove(L_, first_);
    }
}

LuaRef CallResult::Ref(int i) const {
    if (i < 0 || i >= count_)
        return LuaRef();
    return LuaRef(L_, first_ + i);
}

void CallResult::Reset(lua_State* L, int first, int count, bool ok, std::string error) {
    // The old slice has to go while L_, first_ and count_ still describe it.
    Release();
    L_ = L;
    first_ = first;
    count_ = count;
    ok_ = ok;
    error_ = std::move(error);
}

// PCallInto is in LuaLimits.cpp, beside the script budget its call enters.
CallResult PCall(lua_State* L, int nargs, const LuaRef& handler) {
    CallResult result;
    PCallInto(L, nargs, handler, result);
    return result;
}

bool ProtectedRun(lua_State* L, lua_CFunction f, void* ud, std::string* error) {
    int top = lua_gettop(L);
    if (!lua_checkstack(L, 3))
        return false;
    lua_pushcfunction(L, f);
    lua_pushlightuserdata(L, ud);
    int status = lua::EnginePCall(L, 1, 0, 0);
    if (status != LUA_OK && error != nullptr)
        *error = ErrorValueText(L, -1);
    lua_settop(L, top);
    return status == LUA_OK;
}

bool LoadText(lua_State* L, std::string_view text, const std::string& chunkName, std::string& error) {
    if (!lua_checkstack(L, 2)) {
        error = "stack overflow";
        return false;
    }
    // Parsed in charged pieces (a chunk past the limits' size is refused); a stop met
    // inside an entry is raised at the entry's next look.
    int status = LoadChunk(L, text.data(), text.size(), 0, 0, chunkName.c_str(), "t", false);
    if (status != LUA_OK) {
        error = ErrorValueText(L, -1);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

namespace {

// Protected body of ErrorValueText: arg 1 the out text, arg 2 the value.
int ToTextBody(lua_State* L) {
    auto* out = static_cast<std::string*>(lua_touserdata(L, 1));
    size_t n = 0;
    const char* s = luaL_tolstring(L, 2, &n); // raises when __tostring fails or gives no string
    out->assign(s, n);
    return 0;
}

} // namespace

std::string ErrorValueText(lua_State* L, int idx) {
    // The pushes below would shift a relative index.
    idx = lua_absindex(L, idx);
    const int t = lua_type(L, idx);
    // Numbers take the slower way too: lua_tolstring would turn the caller's own slot into a
    // string.
    if (t == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, idx, &n);
        return std::string(s, n);
    }
    // A script's __tostring may raise or misbehave: convert inside a protected call,
    // with a fixed text when that fails.
    std::string out;
    const int top = lua_gettop(L);
    bool ok = false;
    if (lua_checkstack(L, 4)) {
        lua_pushcfunction(L, ToTextBody);
        lua_pushlightuserdata(L, &out);
        lua_pushvalue(L, idx);
        ok = lua::EnginePCall(L, 2, 0, 0) == LUA_OK;
    }
    lua_settop(L, top);
    if (!ok)
        return std::string("(error object is a ") + lua_typename(L, t) + " value)";
    return out;
}

int DefaultMessageHandler(lua_State* L) {
    // Built as text .. "\n" .. traceback so that zero bytes in the text survive.
    if (lua_type(L, 1) == LUA_TSTRING)
        lua_pushvalue(L, 1);
    else
        lua_pushliteral(L, "An unknown error has triggered the default error handler");
    lua_pushliteral(L, "\n");
    // Level 0 is this handler itself, so the traceback begins at 1, where the error arose.
    PushTraceback(L, L, nullptr, 1);
    lua_concat(L, 3);
    return 1;
}

LuaRef DefaultHandler(lua_State* L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kDefaultHandlerKey);
    return LuaRef::Pop(L);
}

OwnedState::OwnedState(lua_CFunction panic) : L_(luaL_newstate()) {
    if (L_ == nullptr)
        return;
    if (panic != nullptr)
        lua_atpanic(L_, panic);
    lua_pushcfunction(L_, DefaultMessageHandler);
    lua_rawsetp(L_, LUA_REGISTRYINDEX, &kDefaultHandlerKey);
}

OwnedState::~OwnedState() { CloseState(L_); }

} // namespace yq::lua
