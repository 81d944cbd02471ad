#include "Core/Script/LuaLimits.h"

#include <lua.hpp>

#include <cstdlib>
#include <string>
#include <string_view>

namespace yq::lua {
namespace {

// Instructions a message handler may run to report a stopped entry before the next stop.
constexpr int kHandlerGrace = 1'000'000;

struct State {
    Limits limits;
    std::size_t used = 0;
    std::uint64_t spent = 0;
    int depth = 0;
    bool budgetHit = false;
    bool capHit = false;
    // Bytes in use when the last emergency collection in the hook ran.
    std::size_t collectedAt = 0;
};

void* LimitedAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* s = static_cast<State*>(ud);
    const std::size_t old = ptr != nullptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        s->used -= old;
        return nullptr;
    }
    if (nsize > old && s->depth > 0 && s->limits.memoryBytes != 0 &&
        (nsize - old > s->limits.memoryBytes || s->used + (nsize - old) > s->limits.memoryBytes)) {
        s->capHit = true;
        return nullptr; // Lua collects and tries once more before it raises
    }
    void* p = std::realloc(ptr, nsize);
    if (p == nullptr)
        return nullptr;
    s->used = s->used - old + nsize;
    return p;
}

State* StateOf(lua_State* L) {
    void* ud = nullptr;
    if (L == nullptr || lua_getallocf(L, &ud) != &LimitedAlloc)
        return nullptr;
    return static_cast<State*>(ud);
}

std::string CapText(const State& s) {
    return "memory cap of " + std::to_string(s.limits.memoryBytes / (1024 * 1024)) + " MB reached";
}

void CountHook(lua_State* L, lua_Debug*) {
    State* s = StateOf(L);
    if (s == nullptr || s->depth == 0)
        return;
    const int every = lua_gethookcount(L);
    if (!s->budgetHit && !s->capHit && every != kBudgetCheckInterval)
        lua_sethook(L, &CountHook, LUA_MASKCOUNT, kBudgetCheckInterval); // left from an ended entry
    s->spent += static_cast<std::uint64_t>(every > 0 ? every : 1);
    if (s->limits.instructions != 0 && s->spent > s->limits.instructions) {
        // From now on the error is raised again at every look and passes every pcall,
        // xpcall and coroutine.resume of the scripts (after their handlers ran), so the
        // entry ends. A message handler gets a grace of instructions to report it.
        s->budgetHit = true;
        lua_sethook(L, &CountHook, LUA_MASKCOUNT, kHandlerGrace);
        luaL_error(L, "instruction budget of %I instructions per call exceeded",
                   static_cast<lua_Integer>(s->limits.instructions));
        return;
    }
    // Memory filling up step by step is stopped here, where the error can name the cap,
    // after a full collection has shown the memory is really held.
    const std::size_t cap = s->limits.memoryBytes;
    if (cap != 0 && s->used > cap - cap / 8 && s->used > s->collectedAt + cap / 32) {
        lua_gc(L, LUA_GCCOLLECT);
        s->collectedAt = s->used;
        if (s->used > cap - cap / 8) {
            s->capHit = true;
            lua_sethook(L, &CountHook, LUA_MASKCOUNT, kHandlerGrace);
            const std::string text = CapText(*s);
            lua_pushlstring(L, text.data(), text.size());
            lua_error(L);
        }
    }
}

// Whether the entry has met a limit: then it ends, whatever the scripts catch.
bool Stopped(const State* s) { return s != nullptr && s->depth > 0 && (s->budgetHit || s->capHit); }

// After a script's pcall, xpcall or coroutine.resume (upvalue 1) returned: an error met
// because of a limit is raised again instead of being handed to the script.
int AfterCatch(lua_State* L, int, lua_KContext) {
    if (Stopped(StateOf(L)) && lua_gettop(L) >= 2 && lua_type(L, 1) == LUA_TBOOLEAN && !lua_toboolean(L, 1)) {
        lua_settop(L, 2);
        return lua_error(L);
    }
    return lua_gettop(L);
}

int CatchingCall(lua_State* L) {
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    // With a continuation, so scripts keep yielding inside pcall in a coroutine.
    lua_callk(L, n, LUA_MULTRET, 0, &AfterCatch);
    return AfterCatch(L, LUA_OK, 0);
}

// Replaces table[name] (a function) by the wrapper around it; the table is on top.
void WrapField(lua_State* L, const char* name) {
    if (lua_getfield(L, -1, name) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    lua_pushcclosure(L, &CatchingCall, 1);
    lua_setfield(L, -2, name);
}

} // namespace

void InstallLimits(lua_State* L, Limits limits) {
    if (L == nullptr || StateOf(L) != nullptr)
        return;
    auto* s = new State;
    s->limits = limits;
    s->used = static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 + static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB));
    // The blocks made so far came from the standard allocator, which also uses
    // realloc and free: they are freed here alike.
    lua_setallocf(L, &LimitedAlloc, s);
    lua_sethook(L, &CountHook, LUA_MASKCOUNT, kBudgetCheckInterval);
    if (!lua_checkstack(L, 4))
        return;
    lua_pushglobaltable(L);
    WrapField(L, "pcall");
    WrapField(L, "xpcall");
    lua_pop(L, 1);
    if (lua_getglobal(L, "coroutine") == LUA_TTABLE)
        WrapField(L, "resume");
    lua_pop(L, 1);
}

void CloseState(lua_State* L) {
    if (L == nullptr)
        return;
    // The limits' record is the allocator's: it goes after the last block is freed.
    State* s = StateOf(L);
    if (s != nullptr)
        s->depth = 0;
    lua_close(L);
    delete s;
}

void SetLimits(lua_State* L, Limits limits) {
    if (State* s = StateOf(L))
        s->limits = limits;
}

Limits GetLimits(lua_State* L) {
    State* s = StateOf(L);
    return s != nullptr ? s->limits : Limits{};
}

std::size_t LimitedMemoryInUse(lua_State* L) {
    State* s = StateOf(L);
    return s != nullptr ? s->used : 0;
}

Entry::Entry(lua_State* L) : limits_(StateOf(L)) {
    auto* s = static_cast<State*>(limits_);
    if (s == nullptr)
        return;
    if (s->depth++ == 0) {
        s->spent = 0;
        s->budgetHit = false;
        s->capHit = false;
        s->collectedAt = 0;
    }
}

Entry::~Entry() {
    auto* s = static_cast<State*>(limits_);
    if (s == nullptr)
        return;
    if (--s->depth == 0) {
        s->budgetHit = false;
        s->capHit = false;
    }
}

bool Entry::MetMemoryCap() const {
    const auto* s = static_cast<const State*>(limits_);
    return s != nullptr && s->capHit;
}

int EnginePCall(lua_State* L, int nargs, int nresults, int msgh) {
    bool capped = false;
    int status = LUA_OK;
    State* s = StateOf(L);
    {
        Entry entry(L);
        status = lua_pcall(L, nargs, nresults, msgh);
        capped = entry.MetMemoryCap();
    }
    // Lua's own text for a refused allocation, also when a script's pcall passed it on.
    const char* text = status != LUA_OK && capped && lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    if (s != nullptr && text != nullptr && std::string_view(text).starts_with("not enough memory")) {
        lua_pop(L, 1);
        const std::string capText = CapText(*s);
        lua_pushlstring(L, capText.data(), capText.size());
    }
    return status;
}

} // namespace yq::lua
