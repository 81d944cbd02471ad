#include "Core/Script/LuaLimits.h"

#include <lua.hpp>

#include <cstdlib>
#include <string>

namespace yq::lua {
namespace {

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
    if (!s->budgetHit && every != kBudgetCheckInterval)
        lua_sethook(L, &CountHook, LUA_MASKCOUNT, kBudgetCheckInterval); // a thread left from an earlier stop
    s->spent += static_cast<std::uint64_t>(every > 0 ? every : 1);
    if (s->limits.instructions != 0 && s->spent > s->limits.instructions) {
        // Every instruction from now on raises, so a script that catches the error
        // cannot go on: the entry ends.
        s->budgetHit = true;
        lua_sethook(L, &CountHook, LUA_MASKCOUNT, 1);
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
            const std::string text = CapText(*s);
            lua_pushlstring(L, text.data(), text.size());
            lua_error(L);
        }
    }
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

Entry::Entry(lua_State* L) : L_(L), limits_(StateOf(L)) {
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
    if (--s->depth == 0 && s->budgetHit) {
        s->budgetHit = false;
        lua_sethook(L_, &CountHook, LUA_MASKCOUNT, kBudgetCheckInterval);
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
    if (status == LUA_ERRMEM && capped && s != nullptr) {
        lua_pop(L, 1);
        const std::string text = CapText(*s);
        lua_pushlstring(L, text.data(), text.size());
    }
    return status;
}

} // namespace yq::lua
