#include "Core/Script/LuaLimits.h"

#include "Core/Script/LuaLibraryBounds.h"
#include "Core/Script/LuaRef.h"
#include "Core/System/ExitSignals.h"

#include <lua.hpp>

#include <ctime>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace yq::lua {
namespace {

// Instructions a message handler may run to report a stopped entry before the next stop.
constexpr int kHandlerGrace = 1'000'000;

// What an outermost entry and the time between entries start at zero: both ends of an
// entry clear the whole record at once (a few wide stores on one line rather than a
// field at a time across the state).
struct EntryMarks {
    std::uint64_t spent = 0;
    // The running entry's clock at the last look; while looks read the steady clock, the
    // thread's processor time at its last reading and the steady clock's time of it.
    std::int64_t lookNs = 0;
    std::int64_t cpuNs = 0;
    std::int64_t cpuReadAtNs = 0;
    bool budgetHit = false;
    bool capHit = false;
    // An exit signal stopped the entry.
    bool signalHit = false;
    // Whether the frame's budget is the one that binds `allowed`.
    bool frameBound = false;
    // Whether the running entry is charged to the frame.
    bool chargedToFrame = false;
};

struct State {
    Limits limits;
    std::size_t used = 0;
    int depth = 0;
    // Whether a script ever set a hook of its own (debug.sethook).
    bool scriptHooks = false;
    // Frames: whether the program runs them, what the current one's entries spent and
    // the OwnBudget scopes alive.
    bool framed = false;
    std::uint64_t frameSpent = 0;
    int ownBudget = 0;
    // Library work charged since the entry was stopped (its message handler's).
    std::uint64_t graceSpent = 0;
    // The state's main thread, which lives as long as the state.
    lua_State* mainThread = nullptr;
    // Whether the main thread carries the plain count hook (the budget's interval, no
    // script events) as the engine last set it: every other setting of a hook clears
    // it, so an entry on the main thread need not ask Lua for the hook again.
    bool mainPlain = false;
    // What the running outermost entry may spend (set at both ends), its marks, then what
    // only its start sets afresh (read after its end: the cap's text, the clock's kind
    // for the finalizers' looks).
    std::uint64_t allowed = std::numeric_limits<std::uint64_t>::max();
    EntryMarks entry;
    // The entry began after an exit signal came; the allocator already brought the
    // next look forward (see LimitedAlloc); a string past kMaxStringBytes was refused;
    // the looks read the steady clock.
    bool beganAfterSignal = false;
    bool lookBroughtForward = false;
    bool stringCapHit = false;
    bool lookedWithWallClock = false;
    // Bytes in use when the last emergency collection in the hook ran.
    std::size_t collectedAt = 0;
    // The count at the last look and at the last processor-time reading.
    std::uint64_t spentAtLook = 0;
    std::uint64_t spentAtCpu = 0;
    std::size_t refusedString = 0;
    // The live strings of kTrackedStringBytes or more (their blocks, by the power of two
    // below their size) and how many there are of each power.
    std::unordered_map<void*, std::uint8_t> longStrings;
    std::array<std::uint32_t, 64> longStringsOfPower{};
};

// The budget's interval between looks for the state now: short enough that the compares
// of its longest live string between two looks (half an interval of them, at the slowest
// measured pace) take about kLookStallNanoseconds at most.
int LookInterval(const State* s) {
    if (s == nullptr || s->longStrings.empty())
        return kBudgetCheckInterval;
    int power = 63;
    while (power > 0 && s->longStringsOfPower[std::size_t(power)] == 0)
        --power;
    const double longest = std::ldexp(1.0, power + 1);
    const double interval = 2.0 * double(kLookStallNanoseconds) / (double(kCompareNanosecondsPerByte) * longest);
    return static_cast<int>(std::clamp(interval, 1.0, double(kBudgetCheckInterval)));
}

// Whether looks that come this often read the steady clock (the thread's processor time is
// a system call, about 0.6 us on this machine: fine every 10,000 instructions).
bool WallClockLooks(const State* s) { return LookInterval(s) < kBudgetCheckInterval / 10; }

// The thread's processor time (a system call, about 0.6 us here: fine every 10,000
// instructions), or with `wall` the steady clock (about 25 ns, for the looks after every
// instruction while long strings live, when a preemption may be charged as well).
std::int64_t ClockNs(bool wall) {
    timespec t{};
    clock_gettime(wall ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How old the processor-time reading may grow while looks read the steady clock.
constexpr std::int64_t kCpuReadingNs = 1'000'000;

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Registry keys: the scripts' hooks by thread, the finalizer stand-ins by table and
// the stand-ins' metatable.
char kHookKey;
char kFinalizerKey;
char kFinalizerMtKey;
char kRunnerKey;

void EngineHook(lua_State* L, lua_Debug* ar);

void* LimitedAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* s = static_cast<State*>(ud);
    const std::size_t old = ptr != nullptr ? osize : 0;
    if (nsize == 0) {
        if (old >= kTrackedStringBytes)
            if (auto it = s->longStrings.find(ptr); it != s->longStrings.end()) {
                --s->longStringsOfPower[it->second];
                s->longStrings.erase(it);
            }
        std::free(ptr);
        s->used -= old;
        return nullptr;
    }
    // A new block's osize names its kind: a string's block holds its bytes and a header.
    const bool newString = ptr == nullptr && osize == LUA_TSTRING;
    if (newString && s->depth > 0 && s->limits.memoryBytes != 0 && nsize > kMaxStringBytes + 64) {
        s->entry.capHit = true;
        s->stringCapHit = true;
        s->refusedString = nsize;
        return nullptr;
    }
    if (nsize > old && s->depth > 0 && s->limits.memoryBytes != 0 &&
        (nsize - old > s->limits.memoryBytes || s->used + (nsize - old) > s->limits.memoryBytes)) {
        s->entry.capHit = true;
        return nullptr; // Lua collects and tries once more before it raises
    }
    void* p = std::realloc(ptr, nsize);
    if (p == nullptr)
        return nullptr;
    s->used = s->used - old + nsize;
    if (newString && nsize >= kTrackedStringBytes && s->limits.memoryBytes != 0) {
        try {
            const int before = LookInterval(s);
            const auto power = static_cast<std::uint8_t>(std::clamp(int(std::log2(double(nsize))), 0, 63));
            s->longStrings.emplace(p, power);
            ++s->longStringsOfPower[power];
            // A shorter interval from now on (a coroutine's from its next look on).
            if (const int interval = LookInterval(s); interval < before && s->mainThread != nullptr) {
                s->mainPlain = false;
                lua_sethook(s->mainThread, &EngineHook, LUA_MASKCOUNT, interval);
            }
        } catch (const std::bad_alloc&) {
            // Untracked: its compares are seen at the usual looks only.
        }
    }
    // Memory taken is work done (copied, filled): the next look at the budget sees it.
    if (s->depth > 0 && nsize > old) {
        s->entry.spent = SaturatingAdd(s->entry.spent, kInstructionsPerAllocation + (nsize - old) / kBytesPerInstruction);
        // One instruction can take a lot of memory (a loop of long concatenations):
        // waiting for the next regular look could copy gigabytes first. An allocation
        // worth more than a whole interval between looks that finds the budget spent
        // has the main thread look again at its next instruction (its hook may be set
        // from anywhere; a coroutine keeps its own interval).
        constexpr std::size_t kBytesOfAnInterval = kBytesPerInstruction * kBudgetCheckInterval;
        if (s->entry.spent > s->allowed && nsize - old >= kBytesOfAnInterval && !s->lookBroughtForward &&
            s->mainThread != nullptr) {
            s->lookBroughtForward = true;
            s->mainPlain = false;
            lua_sethook(s->mainThread, &EngineHook, LUA_MASKCOUNT, 1);
        }
    }
    return p;
}

State* StateOf(lua_State* L) {
    void* ud = nullptr;
    if (L == nullptr || lua_getallocf(L, &ud) != &LimitedAlloc)
        return nullptr;
    return static_cast<State*>(ud);
}

std::string CapText(const State& s) {
    if (s.stringCapHit)
        return "string of " + std::to_string(s.refusedString) + " bytes refused: a string holds at most " +
               std::to_string(kMaxStringBytes / (1024 * 1024)) + " MB";
    return "memory cap of " + std::to_string(s.limits.memoryBytes / (1024 * 1024)) + " MB reached";
}

// Raises `text` as an error naming the place of the function at stack `level` (0: the
// running function, as in a hook; 1: the caller of a running C function).
[[noreturn]] void RaiseAt(lua_State* L, int level, const std::string& text) {
    luaL_where(L, level);
    lua_pushlstring(L, text.data(), text.size());
    lua_concat(L, 2);
    lua_error(L);
    std::abort(); // not reached: lua_error does not return
}

// From now on the error is raised again at every look and passes every pcall, xpcall
// and coroutine.resume of the scripts (after their handlers ran), so the entry ends. A
// message handler gets a grace of instructions to report it.
void StopEntry(lua_State* L, State* s) {
    s->graceSpent = 0;
    s->mainPlain = false;
    lua_sethook(L, &EngineHook, LUA_MASKCOUNT, kHandlerGrace);
}

// The look at the stop signal and the budget.
void CheckBudget(lua_State* L, State* s, int level) {
    if (!s->beganAfterSignal && system::ExitSignalReceived()) {
        s->entry.signalHit = true;
        StopEntry(L, s);
        RaiseAt(L, level, "script stopped: the program is ending");
    }
    if (s->entry.spent > s->allowed) {
        s->entry.budgetHit = true;
        StopEntry(L, s);
        RaiseAt(L, level,
                "instruction budget of " +
                    std::to_string(s->entry.frameBound ? s->limits.frameInstructions : s->limits.instructions) +
                    (s->entry.frameBound ? " instructions per frame exceeded" : " instructions per call exceeded"));
    }
}

// The budget's and the cap's look, at a count event of a thread that runs `every`
// instructions between two events.
void CountStep(lua_State* L, State* s, int every) {
    s->entry.spent = SaturatingAdd(s->entry.spent, static_cast<std::uint64_t>(every > 0 ? every : 1));
    // Work the count did not see (inside single instructions) costs its processor time.
    const bool wall = WallClockLooks(s);
    const std::int64_t now = ClockNs(wall);
    if (wall != s->lookedWithWallClock)
        s->entry.lookNs = 0;  // another clock: this look only starts its count
    s->lookedWithWallClock = wall;
    if (s->entry.lookNs != 0 && now > s->entry.lookNs) {
        const std::uint64_t byTime = static_cast<std::uint64_t>(now - s->entry.lookNs) / kNanosecondsPerInstruction;
        const std::uint64_t counted = s->entry.spent > s->spentAtLook ? s->entry.spent - s->spentAtLook : 0;
        if (!wall) {
            if (byTime > counted)
                s->entry.spent = SaturatingAdd(s->entry.spent, byTime - counted);
        } else if (byTime > counted || now - s->entry.cpuReadAtNs >= kCpuReadingNs) {
            // The steady clock also runs while the thread waits for a core (a busy machine
            // preempts it). What it shows is charged only as far as the thread's own
            // processor time since its last reading bears it out; that reading is kept at
            // most a millisecond old, so the cheap instructions in between leave little
            // credit for a dear one.
            const std::int64_t cpu = ClockNs(false);
            if (byTime > counted && s->entry.cpuNs != 0 && cpu > s->entry.cpuNs) {
                const std::uint64_t byCpu = static_cast<std::uint64_t>(cpu - s->entry.cpuNs) / kNanosecondsPerInstruction;
                const std::uint64_t sinceCpu = s->entry.spent > s->spentAtCpu ? s->entry.spent - s->spentAtCpu : 0;
                if (byCpu > sinceCpu)
                    s->entry.spent = SaturatingAdd(s->entry.spent, byCpu - sinceCpu);
            }
            s->entry.cpuNs = cpu;
            s->spentAtCpu = s->entry.spent;
            s->entry.cpuReadAtNs = now;
        }
    }
    s->entry.lookNs = now;
    s->spentAtLook = s->entry.spent;
    CheckBudget(L, s, 0);
    // Memory filling up step by step is stopped here, where the error can name the cap,
    // after a full collection has shown the memory is really held.
    const std::size_t cap = s->limits.memoryBytes;
    if (cap != 0 && s->used > cap - cap / 8 && s->used > s->collectedAt + cap / 32) {
        lua_gc(L, LUA_GCCOLLECT);
        s->collectedAt = s->used;
        if (s->used > cap - cap / 8) {
            s->entry.capHit = true;
            StopEntry(L, s);
            const std::string text = CapText(*s);
            lua_pushlstring(L, text.data(), text.size());
            lua_error(L);
        }
    }
}

// Whether the entry has met a limit: then it ends, whatever the scripts catch.
bool Stopped(const State* s) {
    return s != nullptr && s->depth > 0 && (s->entry.budgetHit || s->entry.capHit || s->entry.signalHit);
}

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

// ---- scripts' hooks -------------------------------------------------------------------
//
// Every thread of a limited state carries the engine's hook, which counts. A script's
// hook (debug.sethook) is kept beside it in the registry by thread (a record {function,
// mask, count, instructions left to its next count event}) and called from the
// engine's hook, so no script can take the count off a thread. Lua stops all hooks on a
// thread while a hook runs and while a finalizer runs: a script's hook function and
// finalizer therefore run in a coroutine of their own, where the count goes on.

constexpr int kRecordFunction = 1;
constexpr int kRecordMask = 2;
constexpr int kRecordCount = 3;
constexpr int kRecordLeft = 4;

// Pushes the registry table under `key`, made (with weak keys) when missing.
void PushWeakKeyTable(lua_State* L, const void* key) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

// Pushes thread T's hook record (true) or nothing (false); L is the running thread.
bool PushHookRecord(lua_State* L, lua_State* T) {
    if (!lua_checkstack(L, 3) || (T != L && !lua_checkstack(T, 1)))
        return false;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kHookKey) != LUA_TTABLE) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushthread(T);
    if (T != L)
        lua_xmove(T, L, 1);
    if (lua_rawget(L, -2) != LUA_TTABLE) {
        lua_pop(L, 2);
        return false;
    }
    lua_remove(L, -2);
    return true;
}

lua_Integer RecordField(lua_State* L, int record, int field) {
    lua_rawgeti(L, record, field);
    const lua_Integer v = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return v;
}

// The hook thread T needs: the count always, the script's other events, and the count
// interval that serves both the budget and the script's count (0: none).
void FitHook(lua_State* T, int scriptMask, lua_Integer scriptCount) {
    int count = LookInterval(StateOf(T));
    if (scriptCount > 0 && scriptCount < count)
        count = static_cast<int>(scriptCount);
    lua_sethook(T, &EngineHook, LUA_MASKCOUNT | (scriptMask & ~LUA_MASKCOUNT), count);
}

// Runs the function in the coroutine `co`, which raises no error: L holds `co`, the
// function and its `nargs` arguments, in this order, on top; all of them are popped.
// LUA_OK, or the error status with the error value pushed on L; LUA_YIELD (with false
// pushed) when the function yielded, which nothing could resume.
int ResumeRunner(lua_State* L, lua_State* co, int nargs) {
    lua_xmove(L, co, nargs + 1);
    lua_sethook(co, &EngineHook, LUA_MASKCOUNT, LookInterval(StateOf(L)));
    int results = 0;
    const int status = lua_resume(co, L, nargs, &results);
    if (status == LUA_OK) {
        lua_pop(L, 1);
        return LUA_OK;
    }
    if (status == LUA_YIELD)
        lua_pushboolean(L, 0);
    else
        lua_xmove(co, L, 1);
    lua_remove(L, -2);
    return status;
}

// Calls the function under its `nargs` arguments on top of L in a new coroutine (which
// carries the plain count) and pops them, as ResumeRunner; a yield is an error. For a
// hook (`forHook`), the debug functions called in the coroutine without a thread act
// on L, the hooked thread, as they would inside Lua's own hooks.
int RunInOwnThread(lua_State* L, int nargs, bool forHook) {
    lua_State* co = lua_newthread(L);
    if (forHook) {
        PushWeakKeyTable(L, &kRunnerKey);
        lua_pushvalue(L, -2);
        lua_pushthread(L);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    }
    lua_insert(L, -(nargs + 2));
    const int status = ResumeRunner(L, co, nargs);
    if (status != LUA_YIELD)
        return status;
    lua_pop(L, 1);
    lua_pushliteral(L, "attempt to yield from a hook");
    return LUA_ERRRUN;
}

// Calls the script's hook of thread L (the record on top) for this event, as Lua's own
// hook would: with the event's name and the line (or nil). Its error goes on into the
// hooked code, as with Lua's hooks.
void CallScriptHook(lua_State* L, lua_Debug* ar) {
    static const char* const kNames[] = {"call", "return", "line", "count", "tail call"};
    const int record = lua_gettop(L);
    if (!lua_checkstack(L, 4))
        return;
    lua_rawgeti(L, record, kRecordFunction);
    lua_pushstring(L, kNames[ar->event >= 0 && ar->event <= 4 ? ar->event : 3]);
    if (ar->currentline >= 0)
        lua_pushinteger(L, ar->currentline);
    else
        lua_pushnil(L);
    if (RunInOwnThread(L, 2, true) != LUA_OK)
        lua_error(L);
}

// Gives thread L the hook its record (or none) asks for, unless an entry is stopping.
// A thread keeps the grace count of an entry that met a limit until its next look or
// the next entry; a new coroutine takes its creator's hook.
void RefitThread(lua_State* L, State* s, int mask, lua_Integer count) {
    if (Stopped(s))
        return;
    const int interval = LookInterval(s);
    const int wanted = count > 0 && count < interval ? static_cast<int>(count) : interval;
    const int wantedMask = LUA_MASKCOUNT | (mask & ~LUA_MASKCOUNT);
    if (lua_gethookcount(L) != wanted || lua_gethookmask(L) != wantedMask || lua_gethook(L) != &EngineHook)
        FitHook(L, mask, count);
    if (L == s->mainThread)
        // Only at the usual interval: a shorter one (long strings live) is fitted again at
        // every entry, so it lengthens once they have gone.
        s->mainPlain = wanted == kBudgetCheckInterval && wantedMask == LUA_MASKCOUNT;
}

void EngineHook(lua_State* L, lua_Debug* ar) {
    State* s = StateOf(L);
    if (s == nullptr || s->depth == 0)
        return;
    const int every = lua_gethookcount(L);
    if (!s->scriptHooks || !PushHookRecord(L, L)) {
        RefitThread(L, s, 0, 0);
        if (ar->event == LUA_HOOKCOUNT)
            CountStep(L, s, every);
        return;
    }
    const int record = lua_gettop(L);
    const int mask = static_cast<int>(RecordField(L, record, kRecordMask));
    const lua_Integer count = RecordField(L, record, kRecordCount);
    RefitThread(L, s, mask, count);
    if (ar->event == LUA_HOOKCOUNT) {
        CountStep(L, s, every);
        if (Stopped(s) || (mask & LUA_MASKCOUNT) == 0 || count <= 0) {
            lua_pop(L, 1);
            return;
        }
        lua_Integer left = RecordField(L, record, kRecordLeft) - (every > 0 ? every : 1);
        const bool due = left <= 0;
        if (due)
            left = count;
        lua_pushinteger(L, left);
        lua_rawseti(L, record, kRecordLeft);
        if (!due) {
            lua_pop(L, 1);
            return;
        }
    } else {
        const int bit = ar->event == LUA_HOOKLINE ? LUA_MASKLINE
                        : ar->event == LUA_HOOKRET ? LUA_MASKRET
                                                   : LUA_MASKCALL;
        if (Stopped(s) || (mask & bit) == 0) {
            lua_pop(L, 1);
            return;
        }
    }
    CallScriptHook(L, ar);
    lua_settop(L, record - 1);
}

// RefitThread for the running thread, its record looked up, at the start of an outermost
// entry: its marks were just cleared, so nothing has stopped it (reading the marks back
// here would wait on the stores that cleared them).
[[gnu::always_inline]] inline void RefitRunningThread(lua_State* L, State* s) {
    if (L == s->mainThread && s->mainPlain && !s->scriptHooks)
        return;
    int mask = 0;
    lua_Integer count = 0;
    if (s->scriptHooks && PushHookRecord(L, L)) {
        mask = static_cast<int>(RecordField(L, lua_gettop(L), kRecordMask));
        count = RecordField(L, lua_gettop(L), kRecordCount);
        lua_pop(L, 1);
    }
    RefitThread(L, s, mask, count);
}

// The thread a debug function names in its first argument, else the running one (for a
// script's hook function, the thread it hooks).
lua_State* ThreadArg(lua_State* L, int& arg) {
    if (lua_isthread(L, 1)) {
        arg = 1;
        return lua_tothread(L, 1);
    }
    arg = 0;
    lua_State* T = L;
    luaL_checkstack(L, 2, nullptr);
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kRunnerKey) == LUA_TTABLE) {
        lua_pushthread(L);
        if (lua_rawget(L, -2) == LUA_TTHREAD)
            T = lua_tothread(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return T;
}

// debug.sethook([thread,] hook, mask [, count]) and debug.sethook([thread]): the
// script's hook of the thread, called behind the engine's count.
int ScriptSetHook(lua_State* L) {
    int arg = 0;
    lua_State* T = ThreadArg(L, arg);
    State* s = StateOf(L);
    const bool clear = lua_isnoneornil(L, arg + 1);
    int mask = 0;
    lua_Integer count = 0;
    if (!clear) {
        const char* smask = luaL_checkstring(L, arg + 2);
        luaL_checktype(L, arg + 1, LUA_TFUNCTION);
        count = luaL_optinteger(L, arg + 3, 0);
        if (std::string_view(smask).find('c') != std::string_view::npos)
            mask |= LUA_MASKCALL;
        if (std::string_view(smask).find('r') != std::string_view::npos)
            mask |= LUA_MASKRET;
        if (std::string_view(smask).find('l') != std::string_view::npos)
            mask |= LUA_MASKLINE;
        if (count > 0)
            mask |= LUA_MASKCOUNT;
        else
            count = 0;
    }
    lua_settop(L, arg + 1);
    PushWeakKeyTable(L, &kHookKey);
    if (T != L) {
        if (!lua_checkstack(T, 1))
            return luaL_error(L, "stack overflow");
        lua_pushthread(T);
        lua_xmove(T, L, 1);
    } else {
        lua_pushthread(L);
    }
    if (clear) {
        lua_pushnil(L);
    } else {
        lua_createtable(L, 4, 0);
        lua_pushvalue(L, arg + 1);
        lua_rawseti(L, -2, kRecordFunction);
        lua_pushinteger(L, mask);
        lua_rawseti(L, -2, kRecordMask);
        lua_pushinteger(L, count);
        lua_rawseti(L, -2, kRecordCount);
        lua_pushinteger(L, count);
        lua_rawseti(L, -2, kRecordLeft);
        if (s != nullptr)
            s->scriptHooks = true;
    }
    lua_rawset(L, -3);
    // A stopped entry keeps its grace until it has ended; the next entry fits the hook.
    if (s != nullptr)
        s->mainPlain = false;
    if (!Stopped(s))
        FitHook(T, mask, count);
    return 0;
}

// debug.gethook([thread]): the script's hook, mask and count; nil without one. The
// engine's count is not a script's hook.
int ScriptGetHook(lua_State* L) {
    int arg = 0;
    lua_State* T = ThreadArg(L, arg);
    if (!PushHookRecord(L, T)) {
        luaL_pushfail(L);
        return 1;
    }
    const int record = lua_gettop(L);
    const int mask = static_cast<int>(RecordField(L, record, kRecordMask));
    std::string smask;
    if (mask & LUA_MASKCALL)
        smask += 'c';
    if (mask & LUA_MASKRET)
        smask += 'r';
    if (mask & LUA_MASKLINE)
        smask += 'l';
    lua_rawgeti(L, record, kRecordFunction);
    lua_pushlstring(L, smask.data(), smask.size());
    lua_pushinteger(L, RecordField(L, record, kRecordCount));
    return 3;
}

// ---- scripts' finalizers --------------------------------------------------------------
//
// A table given a metatable with "__gc" is not marked for Lua's own finalization: Lua
// would run the finalizer with hooks stopped (past the budget, even while the state
// closes). Instead a stand-in (a userdata holding the table, kept by a weak-keyed
// registry table for as long as the table lives) is marked; when the table has become
// garbage the stand-in's finalizer calls the table's "__gc" of that moment in a
// coroutine of its own, counted. Outside any entry the finalizers share one budget
// until the next entry begins; once it is spent, finalizers are skipped.

int RunScriptFinalizer(lua_State* L) {
    State* s = StateOf(L);
    // Only a stand-in holds its table (a state with the whole debug library reaches the
    // function itself).
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_getiuservalue(L, 1, 1) != LUA_TTABLE || !lua_getmetatable(L, 2))
        return 0;
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, 3) == LUA_TNIL)
        return 0;
    if (s != nullptr &&
        (Stopped(s) || (s->limits.instructions != 0 && s->entry.spent > s->limits.instructions)))
        return 0;
    // What may raise (a refused allocation) comes before the count is opened.
    lua_State* co = lua_newthread(L);
    lua_insert(L, -2);
    lua_pushvalue(L, 2);
    if (s != nullptr)
        ++s->depth;
    // Lua reports a finalizer's error as a warning at most: it goes nowhere here.
    (void)ResumeRunner(L, co, 1);
    if (s != nullptr && --s->depth == 0) {
        s->entry.budgetHit = false;
        s->entry.capHit = false;
        s->entry.signalHit = false;
    }
    return 0;
}

// Gives the table at `index` its finalizer stand-in, once.
void EnsureFinalizerStandIn(lua_State* L, int index) {
    index = lua_absindex(L, index);
    luaL_checkstack(L, 4, nullptr);
    PushWeakKeyTable(L, &kFinalizerKey);
    lua_pushvalue(L, index);
    if (lua_rawget(L, -2) != LUA_TNIL) {
        lua_pop(L, 2);
        return;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, index);
    lua_newuserdatauv(L, 0, 1);
    lua_pushvalue(L, index);
    lua_setiuservalue(L, -2, 1);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kFinalizerMtKey);
    lua_setmetatable(L, -2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// Sets the metatable at 2 on the table at 1 without Lua marking the table for its own
// finalization, and gives the table its stand-in. The metatable has "__gc".
void SetMetatableWithFinalizer(lua_State* L) {
    EnsureFinalizerStandIn(L, 1);
    lua_pushliteral(L, "__gc");
    lua_rawget(L, 2);
    const int gc = lua_gettop(L);
    lua_pushliteral(L, "__gc");
    lua_pushnil(L);
    lua_rawset(L, 2);
    lua_pushvalue(L, 2);
    lua_setmetatable(L, 1);
    // The key's slot is still in the table: putting the value back allocates nothing.
    lua_pushliteral(L, "__gc");
    lua_pushvalue(L, gc);
    lua_rawset(L, 2);
    lua_settop(L, 1);
}

bool HasFinalizerField(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE)
        return false;
    lua_pushliteral(L, "__gc");
    const bool has = lua_rawget(L, index) != LUA_TNIL;
    lua_pop(L, 1);
    return has;
}

// Calls the wrapped function (upvalue 1) with every argument.
int CallWrapped(lua_State* L) {
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, n, LUA_MULTRET);
    return lua_gettop(L);
}

// setmetatable(table, metatable): Lua's checks, then a finalizer through the stand-in.
int ScriptSetMetatable(lua_State* L) {
    if (!HasFinalizerField(L, 2))
        return CallWrapped(L);
    luaL_checktype(L, 1, LUA_TTABLE);
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL)
        return luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    SetMetatableWithFinalizer(L);
    return 1;
}

// debug.setmetatable(value, metatable): the same for tables; a finalizer on a userdata
// (the engine's objects) is refused.
int ScriptDebugSetMetatable(lua_State* L) {
    if (!HasFinalizerField(L, 2) || (lua_type(L, 1) != LUA_TTABLE && lua_type(L, 1) != LUA_TUSERDATA))
        return CallWrapped(L);
    if (lua_type(L, 1) == LUA_TUSERDATA)
        return luaL_error(L, "a script cannot give a userdata a finalizer");
    lua_settop(L, 2);
    SetMetatableWithFinalizer(L);
    return 1;
}

// Replaces table[name] (a function, the table on top) by `f` with the old one as its upvalue.
void WrapWith(lua_State* L, const char* name, lua_CFunction f) {
    if (lua_getfield(L, -1, name) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    lua_pushcclosure(L, f, 1);
    lua_setfield(L, -2, name);
}

} // namespace

void InstallLimits(lua_State* L, Limits limits) {
    if (L == nullptr || StateOf(L) != nullptr)
        return;
    auto* s = new State;
    s->limits = limits;
    if (limits.instructions != 0)
        s->allowed = limits.instructions;
    s->used = static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 + static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB));
    // The blocks made so far came from the standard allocator, which also uses
    // realloc and free: they are freed here alike.
    lua_setallocf(L, &LimitedAlloc, s);
    lua_sethook(L, &EngineHook, LUA_MASKCOUNT, kBudgetCheckInterval);
    if (lua_checkstack(L, 1)) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
        s->mainThread = lua_tothread(L, -1);
        lua_pop(L, 1);
    }
    if (!lua_checkstack(L, 4))
        return;
    // The finalizer stand-ins' metatable.
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &RunScriptFinalizer);
    lua_setfield(L, -2, "__gc");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kFinalizerMtKey);
    lua_pushglobaltable(L);
    WrapWith(L, "pcall", &CatchingCall);
    WrapWith(L, "xpcall", &CatchingCall);
    WrapWith(L, "setmetatable", &ScriptSetMetatable);
    lua_pop(L, 1);
    if (lua_getglobal(L, "coroutine") == LUA_TTABLE)
        WrapWith(L, "resume", &CatchingCall);
    lua_pop(L, 1);
    // The debug library, where a state has it whole: the engine's count stays on every
    // thread, and finalizers go through their stand-ins.
    if (lua_getglobal(L, "debug") == LUA_TTABLE) {
        if (lua_getfield(L, -1, "sethook") == LUA_TFUNCTION) {
            lua_pushcfunction(L, &ScriptSetHook);
            lua_setfield(L, -3, "sethook");
            lua_pushcfunction(L, &ScriptGetHook);
            lua_setfield(L, -3, "gethook");
        }
        lua_pop(L, 1);
        WrapWith(L, "setmetatable", &ScriptDebugSetMetatable);
    }
    lua_pop(L, 1);
    // Library functions whose work their arguments do not bound charge it to the budget.
    BoundLibraryWork(L);
}

void CloseState(lua_State* L) {
    if (L == nullptr)
        return;
    // The limits' record is the allocator's: it goes after the last block is freed.
    State* s = StateOf(L);
    if (s != nullptr) {
        // The finalizers that run while the state closes share a budget of their own.
        s->depth = 0;
        s->entry.spent = 0;
        s->entry.budgetHit = false;
        s->entry.capHit = false;
        s->entry.signalHit = false;
    }
    lua_close(L);
    delete s;
}

void SetLimits(lua_State* L, Limits limits) {
    if (State* s = StateOf(L)) {
        s->limits = limits;
        if (s->depth == 0)
            s->allowed = limits.instructions != 0 ? limits.instructions : std::numeric_limits<std::uint64_t>::max();
    }
}

Limits GetLimits(lua_State* L) {
    State* s = StateOf(L);
    return s != nullptr ? s->limits : Limits{};
}

std::size_t LimitedMemoryInUse(lua_State* L) {
    State* s = StateOf(L);
    return s != nullptr ? s->used : 0;
}

void ChargeWork(lua_State* L, std::uint64_t units) {
    State* s = StateOf(L);
    if (s == nullptr || s->depth == 0)
        return;
    s->entry.spent = SaturatingAdd(s->entry.spent, units);
    // A stopped entry's message handler has the grace for library work as well.
    if (Stopped(s)) {
        s->graceSpent = SaturatingAdd(s->graceSpent, units);
        if (s->graceSpent <= static_cast<std::uint64_t>(kHandlerGrace))
            return;
        // Past the grace the handler meets the budget's error, whatever stopped the entry.
        s->allowed = 0;
    }
    CheckBudget(L, s, 1);
}

void BeginFrame(lua_State* L) {
    if (State* s = StateOf(L)) {
        s->framed = true;
        s->frameSpent = 0;
    }
}

std::uint64_t FrameWorkSpent(lua_State* L) {
    State* s = StateOf(L);
    return s != nullptr ? s->frameSpent : 0;
}

OwnBudget::OwnBudget(lua_State* L) : limits_(StateOf(L)) {
    if (auto* s = static_cast<State*>(limits_))
        ++s->ownBudget;
}

OwnBudget::~OwnBudget() {
    if (auto* s = static_cast<State*>(limits_))
        --s->ownBudget;
}

namespace {

// The outermost entry's fresh budget and, at its end, the state between entries; an inner
// entry shares the budget. `Entry` and `EnginePCall` both come here, the latter without an
// object of its own.
[[gnu::always_inline]] inline void EnterBudget(lua_State* L, State* s) {
    if (s->depth++ == 0) {
        constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
        EntryMarks& fresh = s->entry;
        fresh = EntryMarks{};
        s->allowed = s->limits.instructions != 0 ? s->limits.instructions : kNone;
        s->lookBroughtForward = false;
        s->stringCapHit = false;
        s->collectedAt = 0;
        // The steady clock is cheap and read at once; the processor time is a system call,
        // too dear for every entry of a short callback: its count starts at the first look.
        s->lookedWithWallClock = WallClockLooks(s);
        fresh.lookNs = s->lookedWithWallClock ? ClockNs(true) : 0;
        s->spentAtLook = 0;
        s->spentAtCpu = 0;
        // Once an exit signal came, what still runs (the shutdown's callbacks) gets one
        // frame's budget at most, so the program ends soon whatever a script does.
        s->beganAfterSignal = system::ExitSignalReceived();
        fresh.chargedToFrame = s->framed && s->ownBudget == 0;
        const std::uint64_t frame = s->limits.frameInstructions;
        if (frame != 0 && (fresh.chargedToFrame || s->beganAfterSignal)) {
            const std::uint64_t left = !fresh.chargedToFrame ? frame : s->frameSpent < frame ? frame - s->frameSpent : 0;
            if (left < s->allowed) {
                s->allowed = left;
                fresh.frameBound = true;
            }
        }
        // The first look comes after the usual count, not after a grace left from before.
        RefitRunningThread(L, s);
    }
}

[[gnu::always_inline]] inline void LeaveBudget(State* s) {
    if (--s->depth == 0) {
        if (s->entry.chargedToFrame)
            s->frameSpent = SaturatingAdd(s->frameSpent, s->entry.spent);
        // Nothing stopped, nothing charged, no clock: what runs between entries
        // (finalizers) shares a budget and is timed from its own first look.
        s->entry = EntryMarks{};
        s->allowed = s->limits.instructions != 0 ? s->limits.instructions : std::numeric_limits<std::uint64_t>::max();
    }
}

} // namespace

Entry::Entry(lua_State* L) : limits_(StateOf(L)) {
    if (auto* s = static_cast<State*>(limits_))
        EnterBudget(L, s);
}

Entry::~Entry() {
    if (auto* s = static_cast<State*>(limits_))
        LeaveBudget(s);
}

bool Entry::MetMemoryCap() const {
    const auto* s = static_cast<const State*>(limits_);
    return s != nullptr && s->entry.capHit;
}

namespace {

// Lua's own text for a refused allocation on top, also when a script's pcall passed it
// on, replaced by the text naming the cap that refused it.
void NameTheCap(lua_State* L, const State& s) {
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    if (text != nullptr && std::string_view(text).starts_with("not enough memory")) {
        lua_pop(L, 1);
        const std::string capText = CapText(s);
        lua_pushlstring(L, capText.data(), capText.size());
    }
}

// lua_pcall inside an entry of the state's budget, the entry folded in (no object):
// lua_pcall catches every error of the call, so nothing passes between the entry and
// its end.
[[gnu::always_inline]] inline int PCallInEntry(lua_State* L, State* s, int nargs, int nresults, int msgh) {
    EnterBudget(L, s);
    const int status = lua_pcall(L, nargs, nresults, msgh);
    const bool capped = s->entry.capHit;
    LeaveBudget(s);
    if (status != LUA_OK && capped)
        NameTheCap(L, *s);
    return status;
}

} // namespace

int EnginePCall(lua_State* L, int nargs, int nresults, int msgh) {
    // Every call from the engine into a script comes here or to PCallInto.
    State* s = StateOf(L);
    if (s == nullptr)
        return lua_pcall(L, nargs, nresults, msgh);
    return PCallInEntry(L, s, nargs, nresults, msgh);
}

// Here rather than beside CallResult: the budget's entry is folded into the call, which
// every handler call of the engine takes.
void PCallInto(lua_State* L, int nargs, const LuaRef& handler, CallResult& into, bool roomMade) {
    if (!roomMade && !lua_checkstack(L, 2)) {
        lua_pop(L, nargs + 1);
        into.Reset(L, lua_gettop(L) + 1, 0, false, "stack overflow");
        return;
    }
    int fnIdx = lua_gettop(L) - nargs;
    int handlerIdx = 0;
    if (handler.State() != nullptr) {
        // Pushed once and looked at there (no second fetch from the registry).
        handler.Push(L);
        if (lua_type(L, -1) == LUA_TFUNCTION) {
            lua_insert(L, fnIdx);
            handlerIdx = fnIdx;
            ++fnIdx;
        } else {
            lua_pop(L, 1);
        }
    }
    int base = fnIdx; // results start where the function was
    State* s = StateOf(L);
    const int status = s != nullptr ? PCallInEntry(L, s, nargs, LUA_MULTRET, handlerIdx)
                                    : lua_pcall(L, nargs, LUA_MULTRET, handlerIdx);
    if (handlerIdx != 0)
        lua_remove(L, handlerIdx), --base;
    if (status != LUA_OK) {
        std::string err = ErrorValueText(L, -1);
        lua_pop(L, 1);
        into.Reset(L, base, 0, false, std::move(err));
        return;
    }
    into.ResetOk(L, base, lua_gettop(L) - base + 1);
}

} // namespace yq::lua
