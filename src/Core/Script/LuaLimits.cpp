#include "Core/Script/LuaLimits.h"

#include "Core/Script/LuaLibraryBounds.h"
#include "Core/Script/LuaRef.h"
#include "Core/System/ExitSignals.h"
#include "Core/Thread/Logging.h"

#include <lua.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace yq::lua {
namespace {

// Instructions a message handler may run to report a stopped entry before the next stop.
constexpr int kHandlerGrace = 1'000'000;

// What an outermost entry and the time between entries start at zero: both ends of an
// entry clear the whole record at once (a few wide stores on one line rather than a
// field at a time across the state).
struct EntryMarks {
    std::uint64_t spent = 0;
    // The running entry's processor time at the last look (0: no look yet) and at its
    // start (see StretchStart), and the monotonic clock at its start (0: not taken),
    // which only the hang guard reads.
    std::int64_t lookNs = 0;
    std::int64_t startNs = 0;
    std::int64_t startWallNs = 0;
    bool budgetHit = false;
    // A thread of the entry passed kMaxCallDepth.
    bool depthHit = false;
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
    // Of those, the requests (a tool's run), which take the per-entry budget whole.
    int requests = 0;
    // Work since the entry was stopped (its message handler's) and the thread whose
    // handler has the grace: the one the stop was raised on or passed on to.
    std::uint64_t graceSpent = 0;
    lua_State* graceThread = nullptr;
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
    // next look forward (see LimitedAlloc).
    bool beganAfterSignal = false;
    bool lookBroughtForward = false;
    // A string past kMaxStringBytes was refused and Lua's memory error for it is not yet
    // named: the refusal's text, with the place that asked for the string, replaces it.
    // Unlike the cap's, the refusal ends nothing: the script may catch it (see
    // RefuseTooLongString).
    bool stringCapHit = false;
    std::string stringCapText;
    // A long string the budget could not pay for was refused (see LimitedAlloc), with the
    // stop's text (its place and the budget's) that replaces Lua's own for it; and the
    // bytes of the next long string a library call paid for already (PrepayString).
    bool stringBudgetHit = false;
    std::string refusalText;
    std::size_t prepaidString = 0;
    // Bytes in use when the last emergency collection in the hook ran.
    std::size_t collectedAt = 0;
    // The count at the last look.
    std::uint64_t spentAtLook = 0;
    // The last reading of the thread's processor time (by any entry's look or start), the
    // monotonic clock when it was read and its OS thread: an entry starting soon after on
    // the same thread starts its charge from it (see StretchStart).
    std::int64_t clockNs = 0;
    std::int64_t clockWallNs = 0;
    unsigned long clockThread = 0;
    // What the current frame's loads spent (OwnBudget entries and the engine's compiles).
    std::uint64_t frameLoadSpent = 0;
    // Whether the running outermost entry is a load charged to the frame's loads.
    bool chargedToLoads = false;
    // The texts of the finalizer stops already logged (each is logged once).
    std::vector<std::string> reportedStops;
    // For the watchdog's pokes (see Poke): the state's slot in its table, the OS thread
    // of the running outermost entry, the Lua thread running now and the entry's own, a
    // count that is odd while an outermost entry (or a finalizer between entries) runs,
    // what the watchdog saw of it at its last round, and whether a poke may set a hook.
    int slot = -1;
    std::atomic<unsigned long> osThread{0};
    std::atomic<lua_State*> running{nullptr};
    std::atomic<lua_State*> entryThread{nullptr};
    std::atomic<std::uint32_t> runs{0};
    std::uint32_t seenRuns = 0;
    // The looks so far and what the watchdog saw of them: an entry that looked since the
    // last round needs no poke (a poke costs a walk over the thread's calls).
    std::atomic<std::uint32_t> looks{0};
    std::uint32_t seenLooks = 0;
    std::atomic<bool> pokeable{false};
    // Whether a poke reached the running outermost entry (it has run a watchdog round at
    // least): its last stretch is charged at its end even when no look followed.
    std::atomic<bool> poked{false};
    // The look timer (see ArmLookTimer): a timer on the processor time of the OS thread
    // that made it, that thread, the process it was made in (the fork generation) and
    // when on that clock it is set to expire (0: not set).
    timer_t lookTimer{};
    bool hasLookTimer = false;
    unsigned long lookTimerThread = 0;
    std::uint32_t lookTimerGeneration = 0;
    std::int64_t lookTimerDueNs = 0;
};

// The thread's processor time (a system call, about 0.6-1.6 us on this machine: fine
// every 10,000 instructions and at every poke).
std::int64_t ThreadClockNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The monotonic clock (no system call: cheap enough for every entry's start).
std::int64_t WallClockNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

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
bool Stopped(const State* s);
void RefuseLongString(State* s);
void RefuseTooLongString(State* s, std::size_t bytes);

// ---- the watchdog's pokes -------------------------------------------------------------
//
// Work inside one instruction (a compare of two long strings) runs no count, so a loop of
// such instructions would not look at the budget for thousands of them. A watchdog thread
// of the process goes over the limited states every poke period; a state whose same
// outermost entry it found running at its last round as well, without a look since,
// gets a signal on that
// entry's OS thread, whose handler sets the count hook of the state's running Lua thread
// (and of the entry's own) to look at the next instruction. Setting a hook from a signal
// handler is what Lua's own interpreter does on SIGINT; the handler touches nothing else.
// The look then charges the time, so every entry looks at least once a poke period.
//
// Once an entry has looked, the next poke does not wait for the watchdog: the look sets a
// timer on its thread's processor time (ArmLookTimer) that sends the same signal to the
// thread itself when it has run a poke period without another look. The watchdog is
// another thread, which a loaded machine may leave waiting far longer than a poke period
// while the entry's thread runs, so its rounds alone would let a loop of long compares
// run on for as long; the kernel's timer on the thread's own clock fires however loaded
// the machine is. Looks set it again only when it is due within half a period, so
// ordinary code (a look every 10,000 instructions) pays a system call every few
// milliseconds of its work, and never meets the signal.

constexpr int kPokeSlots = 4096;
std::atomic<State*> gPokeSlots[kPokeSlots];
// Whether the poke's handler is in place (never undone; a forked child keeps it), and the
// forks so far: a child has none of its parent's timers.
std::atomic<bool> gPokeHandler{false};
std::atomic<std::uint32_t> gForkGeneration{0};
// For tests: while held, the watchdog makes no rounds.
std::atomic<bool> gWatchdogHeld{false};

int PokeSignal() { return SIGRTMIN + 7; }

void OnPoke(int, siginfo_t* info, void*) {
    const int saved = errno;
    const int i = info != nullptr ? info->si_value.sival_int : -1;
    if (i >= 0 && i < kPokeSlots) {
        // The state lives: it leaves its slot before it goes, on this very thread.
        if (State* s = gPokeSlots[i].load(std::memory_order_acquire);
            s != nullptr && s->pokeable.load(std::memory_order_relaxed)) {
            s->poked.store(true, std::memory_order_relaxed);
            lua_State* running = s->running.load(std::memory_order_relaxed);
            lua_State* own = s->entryThread.load(std::memory_order_relaxed);
            // A setting walks over all the thread's calls (a deep recursion holds a
            // million): a thread already set to look at its next instruction is left.
            if (running != nullptr && lua_gethookcount(running) != 1)
                lua_sethook(running, &EngineHook, LUA_MASKCOUNT, 1);
            if (own != nullptr && own != running && lua_gethookcount(own) != 1)
                lua_sethook(own, &EngineHook, LUA_MASKCOUNT, 1);
        }
    }
    errno = saved;
}

struct Watchdog {
    std::mutex m;
    bool started = false;
    int slotsUsed = 0;
};

Watchdog& Dog() {
    // Never destroyed: states may close after the statics have gone.
    static Watchdog* dog = [] {
        auto* d = new Watchdog;
        pthread_atfork([] { Dog().m.lock(); }, [] { Dog().m.unlock(); },
                       [] {
                           // The child has no watchdog thread: the next state it limits starts one.
                           new (&Dog().m) std::mutex;
                           Dog().started = false;
                           gForkGeneration.fetch_add(1, std::memory_order_relaxed);
                       });
        return d;
    }();
    return *dog;
}

void WatchRounds() {
    Watchdog& dog = Dog();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(kLookPokeNanoseconds));
        if (gWatchdogHeld.load(std::memory_order_relaxed))
            continue;
        std::lock_guard lock(dog.m);
        for (int i = 0; i < dog.slotsUsed; ++i) {
            State* s = gPokeSlots[i].load(std::memory_order_relaxed);
            if (s == nullptr)
                continue;
            const std::uint32_t runs = s->runs.load(std::memory_order_relaxed);
            const std::uint32_t looks = s->looks.load(std::memory_order_relaxed);
            if ((runs & 1) != 0 && runs == s->seenRuns && looks == s->seenLooks) {
                sigval v{};
                v.sival_int = i;
                (void)pthread_sigqueue(static_cast<pthread_t>(s->osThread.load(std::memory_order_relaxed)),
                                       PokeSignal(), v);
            }
            s->seenRuns = runs;
            s->seenLooks = looks;
        }
    }
}

// Called with the watchdog's lock held.
void StartWatchdog(Watchdog& dog) {
    if (dog.started)
        return;
    struct sigaction sa {};
    sa.sa_sigaction = &OnPoke;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(PokeSignal(), &sa, nullptr) != 0)
        return;
    gPokeHandler.store(true, std::memory_order_relaxed);
    // The watchdog takes no signals itself, so signals meant for the process go elsewhere.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        std::thread(&WatchRounds).detach();
        dog.started = true;
    } catch (...) {
        // No watchdog: looks come at the count alone.
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void RegisterForPokes(State* s) {
    Watchdog& dog = Dog();
    std::lock_guard lock(dog.m);
    StartWatchdog(dog);
    for (int i = 0; i < kPokeSlots; ++i)
        if (gPokeSlots[i].load(std::memory_order_relaxed) == nullptr) {
            s->slot = i;
            gPokeSlots[i].store(s, std::memory_order_release);
            dog.slotsUsed = std::max(dog.slotsUsed, i + 1);
            return;
        }
}

// The look timer's clock is the processor time of the thread that made it: a state whose
// entries run on another thread (or in a forked child, where the timer is not) makes one
// anew. Set to expire a poke period of the thread's time after `now` (a reading of it),
// unless it already expires at least half a period after it.
[[gnu::noinline]] void ArmLookTimer(State* s, std::int64_t now) {
    if (s->slot < 0 || !gPokeHandler.load(std::memory_order_relaxed))
        return;
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    const std::uint32_t generation = gForkGeneration.load(std::memory_order_relaxed);
    if (!s->hasLookTimer || s->lookTimerThread != self || s->lookTimerGeneration != generation) {
        if (s->hasLookTimer && s->lookTimerGeneration == generation)
            ::timer_delete(s->lookTimer);
        s->hasLookTimer = false;
        s->lookTimerDueNs = 0;
        sigevent ev{};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = PokeSignal();
        ev.sigev_value.sival_int = s->slot;
        ev._sigev_un._tid = ::gettid(); // glibc names no field for it
        if (::timer_create(CLOCK_THREAD_CPUTIME_ID, &ev, &s->lookTimer) != 0)
            return; // looks come by the count and the watchdog's rounds alone
        s->hasLookTimer = true;
        s->lookTimerThread = self;
        s->lookTimerGeneration = generation;
    } else if (constexpr auto kHalf = static_cast<std::int64_t>(kLookPokeNanoseconds / 2);
               s->lookTimerDueNs != 0 && s->lookTimerDueNs - now >= kHalf) {
        return;
    }
    const std::int64_t due = now + static_cast<std::int64_t>(kLookPokeNanoseconds);
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(due / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(due % 1'000'000'000);
    if (::timer_settime(s->lookTimer, TIMER_ABSTIME, &when, nullptr) == 0)
        s->lookTimerDueNs = due;
}

// At an outermost entry's end: the timer set by its looks expires no more.
[[gnu::noinline]] void DisarmLookTimer(State* s) {
    if (s->hasLookTimer && s->lookTimerThread == static_cast<unsigned long>(pthread_self()) &&
        s->lookTimerGeneration == gForkGeneration.load(std::memory_order_relaxed)) {
        const itimerspec none{};
        (void)::timer_settime(s->lookTimer, 0, &none, nullptr);
    }
    s->lookTimerDueNs = 0;
}

void DeleteLookTimer(State* s) {
    if (s->hasLookTimer && s->lookTimerGeneration == gForkGeneration.load(std::memory_order_relaxed))
        ::timer_delete(s->lookTimer);
    s->hasLookTimer = false;
    s->lookTimerDueNs = 0;
}

void UnregisterFromPokes(State* s) {
    DeleteLookTimer(s);
    if (s->slot < 0)
        return;
    s->pokeable.store(false, std::memory_order_relaxed);
    Watchdog& dog = Dog();
    std::lock_guard lock(dog.m);
    gPokeSlots[s->slot].store(nullptr, std::memory_order_release);
    s->slot = -1;
}

// An outermost entry (or a finalizer between entries) starts and ends running on
// thread L: plain stores, as only the state's own thread writes them.
[[gnu::always_inline]] inline void BeginRun(State* s, lua_State* L) {
    s->osThread.store(static_cast<unsigned long>(pthread_self()), std::memory_order_relaxed);
    s->running.store(L, std::memory_order_relaxed);
    s->entryThread.store(L, std::memory_order_relaxed);
    s->runs.store(s->runs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    s->poked.store(false, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    s->pokeable.store(true, std::memory_order_relaxed);
}

[[gnu::always_inline]] inline void EndRun(State* s) {
    s->pokeable.store(false, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (s->lookTimerDueNs != 0)
        DisarmLookTimer(s);
    s->runs.store(s->runs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    s->running.store(nullptr, std::memory_order_relaxed);
}

void* LimitedAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* s = static_cast<State*>(ud);
    const std::size_t old = ptr != nullptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        s->used -= old;
        return nullptr;
    }
    // A new block's osize names its kind: a string's block holds its bytes and a header.
    const bool newString = ptr == nullptr && osize == LUA_TSTRING;
    if (newString && s->depth > 0 && s->limits.memoryBytes != 0 && nsize > kMaxStringBytes + 64) {
        RefuseTooLongString(s, nsize);
        return nullptr;
    }
    // A long string is made by copying its bytes into it (a concatenation, string.sub, a
    // library call's result): charged before, by those bytes, unless a library call paid
    // for them already. One the budget cannot pay for is not made (nor is one of a stopped
    // entry), as the cap refuses: Lua raises its memory error, which the limits name.
    // Before the cap: a string the budget refuses takes no memory, so it reaches no cap.
    std::uint64_t written = 0;
    if (newString && s->depth > 0 && nsize >= kLongStringBytes) {
        // What a library call paid for is taken off; the rest is charged here.
        const std::size_t paid = std::min(s->prepaidString, nsize);
        s->prepaidString = 0;
        if (nsize > paid + 64) {
            written = (nsize - paid) / kStringBytesPerStep;
            if (Stopped(s) || SaturatingAdd(s->entry.spent, written) > s->allowed) {
                RefuseLongString(s);
                return nullptr;
            }
        }
    }
    if (nsize > old && s->depth > 0 && s->limits.memoryBytes != 0 &&
        (nsize - old > s->limits.memoryBytes || s->used + (nsize - old) > s->limits.memoryBytes)) {
        s->entry.capHit = true;
        s->stringCapHit = false; // Lua's memory error is now the cap's
        return nullptr; // Lua collects and tries once more before it raises
    }
    void* p = std::realloc(ptr, nsize);
    if (p == nullptr)
        return nullptr;
    s->used = s->used - old + nsize;
    // Memory taken is work done (copied, filled): the next look at the budget sees it.
    if (s->depth > 0 && nsize > old) {
        s->entry.spent = SaturatingAdd(s->entry.spent, kInstructionsPerAllocation + (nsize - old) / kBytesPerInstruction);
        s->entry.spent = SaturatingAdd(s->entry.spent, written);
        // One instruction can take a lot of memory (a loop of long concatenations):
        // waiting for the next regular look could copy gigabytes first. An allocation
        // worth more than a whole interval between looks that finds the budget spent
        // has the running thread look again at its next instruction (its hook may be set
        // from anywhere).
        constexpr std::size_t kBytesOfAnInterval = kBytesPerInstruction * kBudgetCheckInterval;
        // Only new blocks (strings, a copy's result): a grown block is the stack of a deep
        // recursion or a growing table, met at the usual looks, and setting a hook on a
        // thread walks all its calls.
        if (s->entry.spent > s->allowed && ptr == nullptr && nsize - old >= kBytesOfAnInterval &&
            !s->lookBroughtForward) {
            lua_State* T = s->running.load(std::memory_order_relaxed);
            if (T == nullptr)
                T = s->mainThread;
            if (T != nullptr) {
                s->lookBroughtForward = true;
                s->mainPlain = false;
                lua_sethook(T, &EngineHook, LUA_MASKCOUNT, 1);
            }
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
    return "memory cap of " + std::to_string(s.limits.memoryBytes / (1024 * 1024)) + " MB reached";
}

std::string StringCapText(std::size_t bytes) {
    return "string of " + std::to_string(bytes) + " bytes refused: a string holds at most " +
           std::to_string(kMaxStringBytes / (1024 * 1024)) + " MB";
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
    s->graceThread = L;
    s->mainPlain = false;
    // The grace is counted at the looks (CountStep); a setting walks all the thread's calls.
    if (lua_gethookcount(L) != kBudgetCheckInterval || lua_gethookmask(L) != LUA_MASKCOUNT)
        lua_sethook(L, &EngineHook, LUA_MASKCOUNT, kBudgetCheckInterval);
}

// The budget's error: the frame's (its callbacks' or its loads'), else the call's.
std::string BudgetText(const State& s) {
    if (s.entry.frameBound && s.chargedToLoads && s.depth > 0)
        return "instruction budget of " + std::to_string(kFrameLoadInstructionBudget) +
               " instructions per frame's loads exceeded";
    if (s.entry.frameBound)
        return "instruction budget of " + std::to_string(s.limits.frameInstructions) + " instructions per frame exceeded";
    return "instruction budget of " + std::to_string(s.limits.instructions) + " instructions per call exceeded";
}

// "file:line: " of the running Lua function nearest the top of the running thread ("" for
// none), for a refusal's text. Called from the allocator while a string is made: the
// walk over the running thread's calls allocates nothing.
std::string PlaceOfRunning(const State* s) {
    if (lua_State* T = s->running.load(std::memory_order_relaxed); T != nullptr) {
        lua_Debug ar;
        for (int level = 0; level < 8 && lua_getstack(T, level, &ar); ++level) {
            if (lua_getinfo(T, "Sl", &ar) != 0 && ar.currentline > 0)
                return std::string(ar.short_src) + ":" + std::to_string(ar.currentline) + ": ";
        }
    }
    return {};
}

// The stop of a long string the budget could not pay for: the entry is stopped as at a
// look (the budget counts as just spent), and the place of the running Lua function is
// kept for the stop's text (Lua raises its memory error, which carries none).
void RefuseLongString(State* s) {
    const bool first = !Stopped(s);
    s->entry.budgetHit = true;
    if (!first)
        return;
    s->entry.spent = std::max(s->entry.spent, SaturatingAdd(s->allowed, 1));
    s->stringBudgetHit = true;
    s->refusalText = PlaceOfRunning(s) + BudgetText(*s);
}

// A string past kMaxStringBytes: refused without stopping the entry (it is refused before
// any memory or copy). Lua raises its memory error, for which it calls no message handler
// and which carries no place; the error is named (NameTheRefusal) where it is caught:
// the scripts' pcall, xpcall and coroutines, and the engine's calls.
void RefuseTooLongString(State* s, std::size_t bytes) {
    s->stringCapHit = true;
    s->stringCapText = PlaceOfRunning(s) + StringCapText(bytes);
}

bool IsMemoryError(lua_State* L) {
    return lua_type(L, -1) == LUA_TSTRING && std::string_view(lua_tostring(L, -1)).starts_with("not enough memory");
}

// Lua's memory error on top of L replaced by the refusal's text when it came from a long
// string the budget refused (also after a script's pcall passed it on) or from a string
// past kMaxStringBytes (named once: the next memory error may be another).
bool NameTheRefusal(lua_State* L, State* s) {
    if (s == nullptr || !(s->stringBudgetHit || s->stringCapHit) || !IsMemoryError(L))
        return false;
    lua_pop(L, 1);
    if (s->stringBudgetHit) {
        lua_pushlstring(L, s->refusalText.data(), s->refusalText.size());
    } else {
        lua_pushlstring(L, s->stringCapText.data(), s->stringCapText.size());
        s->stringCapHit = false;
    }
    return true;
}

std::string DepthText() { return "call depth of " + std::to_string(kMaxCallDepth) + " levels exceeded"; }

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
        RaiseAt(L, level, BudgetText(*s));
    }
    if (s->entry.depthHit) {
        StopEntry(L, s);
        RaiseAt(L, level, DepthText());
    }
}

// Notes a reading of the thread's processor time (with the monotonic clock beside it).
void NoteClock(State* s, std::int64_t cpuNs, std::int64_t wallNs, unsigned long thread) {
    s->clockNs = cpuNs;
    s->clockWallNs = wallNs;
    s->clockThread = thread;
}

// Marks the start of an entry's (or a finalizer's) first stretch: the monotonic clock for
// the hang guard, and the thread's processor time its first look charges from. The
// processor time is a system call, as dear as a short callback: a reading of this OS
// thread less than kClockReuseNanoseconds of wall time old serves instead. The thread
// ran at most that long since, so the stretch is charged at most that much more than
// its own processor time, on a busy machine as on an idle one; time the thread spent
// descheduled is never charged.
void StretchStart(State* s) {
    const std::int64_t wall = WallClockNs();
    const unsigned long self = static_cast<unsigned long>(pthread_self());
    s->entry.startWallNs = wall;
    if (s->clockNs != 0 && s->clockThread == self && wall - s->clockWallNs < kClockReuseNanoseconds) {
        s->entry.startNs = s->clockNs;
        return;
    }
    const std::int64_t now = ThreadClockNs();
    s->entry.startNs = now;
    NoteClock(s, now, wall, self);
}

// The wall time past which a running entry is taken for hung whatever its processor
// time: far above what its budget takes on any machine however loaded.
std::int64_t HangGuardNs(const State* s) {
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t perInstruction = kNanosecondsPerInstruction * kHangGuardBudgetTimes;
    const std::uint64_t byBudget = s->allowed > kMax / perInstruction ? kMax : s->allowed * perInstruction;
    return static_cast<std::int64_t>(std::max<std::uint64_t>(byBudget, kHangGuardNanoseconds));
}

// Charges the thread's processor time since the last look (at the first look: since the
// entry's start) where it is more than the instructions counted since. With `guard`, an
// entry whose wall time passed the hang guard has spent its budget (at an entry's end
// the guard has nothing left to stop).
// With `byTime` false the stretch is charged what was counted in it alone (a library
// call that charged its whole work ahead, see LookAfterPaidLibraryCall).
void ChargeTime(State* s, bool guard = true, bool byTime = true) {
    const std::int64_t now = ThreadClockNs();
    const std::int64_t wall = WallClockNs();
    const std::int64_t from = s->entry.lookNs != 0 ? s->entry.lookNs : s->entry.startNs;
    const std::int64_t elapsed = from != 0 ? now - from : 0;
    if (elapsed > 0 && byTime) {
        const std::uint64_t byTime = static_cast<std::uint64_t>(elapsed) / kNanosecondsPerInstruction;
        const std::uint64_t counted = s->entry.spent > s->spentAtLook ? s->entry.spent - s->spentAtLook : 0;
        if (byTime > counted)
            s->entry.spent = SaturatingAdd(s->entry.spent, byTime - counted);
    }
    if (guard && s->entry.startWallNs != 0 && wall - s->entry.startWallNs > HangGuardNs(s) &&
        s->entry.spent <= s->allowed)
        s->entry.spent = SaturatingAdd(s->allowed, 1);
    s->entry.lookNs = now;
    s->spentAtLook = s->entry.spent;
    NoteClock(s, now, wall, static_cast<unsigned long>(pthread_self()));
}

// The time's charge at a look while the entry runs on: the next look comes within a poke
// period of the thread's time, whatever the watchdog's thread gets of the machine.
void ChargeTimeAtLook(State* s, bool byTime = true) {
    ChargeTime(s, true, byTime);
    ArmLookTimer(s, s->entry.lookNs);
}

// The budget's and the cap's look, at a count event of a thread that runs `every`
// instructions between two events.
void CountStep(lua_State* L, State* s, int every) {
    if (Stopped(s) && lua_gettop(L) >= 2 && lua_type(L, 1) == LUA_TBOOLEAN && !lua_toboolean(L, 1)) {
        // The stop passes on to this thread: its message handler has the grace now.
        s->graceThread = L;
        s->graceSpent = 0;
    }
    if (Stopped(s) && L == s->graceThread) {
        // A stopped entry's message handler (on the thread the stop was raised on or
        // passed on to) has its grace, pokes or not; past it the budget's error comes
        // again. Any other thread meets the stop at its next look.
        const std::uint64_t n = static_cast<std::uint64_t>(every > 0 ? every : 1);
        s->graceSpent = SaturatingAdd(s->graceSpent, n);
        if (s->graceSpent > static_cast<std::uint64_t>(kHandlerGrace)) {
            s->allowed = 0;
            s->entry.spent = SaturatingAdd(s->entry.spent, n);
            CheckBudget(L, s, 0);
        }
        if (lua_gethookcount(L) != kBudgetCheckInterval)
            lua_sethook(L, &EngineHook, LUA_MASKCOUNT, kBudgetCheckInterval);
        return;
    }
    s->entry.spent = SaturatingAdd(s->entry.spent, static_cast<std::uint64_t>(every > 0 ? every : 1));
    // Work the count did not see (inside single instructions, long library calls, the
    // hook's own pokes in between) costs its processor time.
    ChargeTimeAtLook(s);
    CheckBudget(L, s, 0);
    // A recursion is ended well before Lua's own stack limit: building, unwinding and
    // reporting some 200,000 calls holds a frame far past its budget. The walk goes
    // over at most kMaxCallDepth calls, a few for ordinary code.
    if (lua_Debug ar; lua_getstack(L, kMaxCallDepth, &ar)) {
        s->entry.depthHit = true;
        StopEntry(L, s);
        RaiseAt(L, 0, DepthText());
    }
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
    return s != nullptr && s->depth > 0 &&
           (s->entry.budgetHit || s->entry.capHit || s->entry.signalHit || s->entry.depthHit);
}

// After a script's pcall, xpcall or coroutine.resume (upvalue 1) returned: an error met
// because of a limit is raised again instead of being handed to the script.
int AfterCatch(lua_State* L, int, lua_KContext) {
    State* s = StateOf(L);
    // Whatever ran inside (a coroutine's resume that raised), this thread runs again.
    if (s != nullptr && s->depth > 0)
        s->running.store(L, std::memory_order_relaxed);
    if (Stopped(s) && lua_gettop(L) >= 2 && lua_type(L, 1) == LUA_TBOOLEAN && !lua_toboolean(L, 1)) {
        // The stop passes on to this thread: its message handler has the grace now.
        s->graceThread = L;
        s->graceSpent = 0;
    }
    if (Stopped(s) && lua_gettop(L) >= 2 && lua_type(L, 1) == LUA_TBOOLEAN && !lua_toboolean(L, 1)) {
        lua_settop(L, 2);
        NameTheRefusal(L, s);
        return lua_error(L);
    }
    // A string refused past its cap is the script's to catch, with its text and place.
    if (s != nullptr && s->depth > 0 && lua_gettop(L) == 2 && lua_type(L, 1) == LUA_TBOOLEAN && !lua_toboolean(L, 1))
        NameTheRefusal(L, s);
    return lua_gettop(L);
}

// After a script's xpcall (the handler's copy below the results): a string refused (by
// the budget, or past its cap) ends the call with Lua's memory error, for which Lua calls
// no handler; the handler gets the refusal's text as it gets any error raised at a look.
int AfterXCatch(lua_State* L, int status, lua_KContext ctx) {
    State* s = StateOf(L);
    if (s != nullptr && s->depth > 0 && lua_gettop(L) >= 3 && lua_type(L, 2) == LUA_TBOOLEAN &&
        !lua_toboolean(L, 2)) {
        lua_settop(L, 3);
        // The handler of a stopped entry reports within its grace.
        if (Stopped(s)) {
            s->graceThread = L;
            s->graceSpent = 0;
        }
        if (NameTheRefusal(L, s)) {
            lua_pushvalue(L, 1);
            lua_insert(L, -2);
            if (lua_pcall(L, 1, 1, 0) != LUA_OK)
                NameTheRefusal(L, s);
        }
    }
    lua_remove(L, 1);
    return AfterCatch(L, status, ctx);
}

int CatchingXCall(lua_State* L) {
    const int n = lua_gettop(L);
    lua_pushvalue(L, 2);
    lua_insert(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 2);
    lua_callk(L, n, LUA_MULTRET, 0, &AfterXCatch);
    return AfterXCatch(L, LUA_OK, 0);
}

int CatchingCall(lua_State* L) {
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    // With a continuation, so scripts keep yielding inside pcall in a coroutine.
    lua_callk(L, n, LUA_MULTRET, 0, &AfterCatch);
    return AfterCatch(L, LUA_OK, 0);
}

// coroutine.resume and coroutine.close (upvalue 1) with the coroutine they run kept as
// the state's running thread, so that a poke reaches it; then as CatchingCall.
int RunningCall(lua_State* L) {
    State* s = StateOf(L);
    lua_State* co = lua_tothread(L, 1);
    if (s == nullptr || co == nullptr || s->depth == 0)
        return CatchingCall(L);
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    s->running.store(co, std::memory_order_relaxed);
    lua_call(L, n, LUA_MULTRET);
    return AfterCatch(L, LUA_OK, 0);
}

// The function coroutine.wrap returns (upvalue 1: its coroutine): Lua's own, with the
// coroutine kept as the running thread while it runs.
int WrappedCall(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    State* s = StateOf(L);
    const int narg = lua_gettop(L);
    bool failed = true;
    if (!lua_checkstack(co, narg)) {
        lua_pushliteral(L, "too many arguments to resume");
    } else {
        lua_xmove(L, co, narg);
        if (s != nullptr && s->depth > 0)
            s->running.store(co, std::memory_order_relaxed);
        int nres = 0;
        const int status = lua_resume(co, L, narg, &nres);
        if (s != nullptr && s->depth > 0)
            s->running.store(L, std::memory_order_relaxed);
        if (status == LUA_OK || status == LUA_YIELD) {
            if (!lua_checkstack(L, nres + 1)) {
                lua_pop(co, nres);
                lua_pushliteral(L, "too many results to resume");
            } else {
                lua_xmove(co, L, nres);
                failed = false;
                return nres;
            }
        } else {
            lua_xmove(co, L, 1);
        }
    }
    if (failed) {
        int stat = lua_status(co);
        if (stat != LUA_OK && stat != LUA_YIELD) {
            if (s != nullptr && s->depth > 0)
                s->running.store(co, std::memory_order_relaxed);
            stat = lua_resetthread(co); // closes its to-be-closed variables
            if (s != nullptr && s->depth > 0)
                s->running.store(L, std::memory_order_relaxed);
            lua_xmove(co, L, 1);
        }
        if (stat != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
    }
    if (Stopped(s)) {
        s->graceThread = L;
        s->graceSpent = 0;
    }
    if (s != nullptr && s->depth > 0)
        NameTheRefusal(L, s);
    return lua_error(L);
}

// coroutine.wrap(f): a coroutine as coroutine.create makes it, called through WrappedCall.
int ScriptWrap(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_pushcclosure(L, &WrappedCall, 1);
    return 1;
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
    int count = kBudgetCheckInterval;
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
    lua_sethook(co, &EngineHook, LUA_MASKCOUNT, kBudgetCheckInterval);
    int results = 0;
    State* s = StateOf(L);
    if (s != nullptr)
        s->running.store(co, std::memory_order_relaxed);
    const int status = lua_resume(co, L, nargs, &results);
    if (s != nullptr)
        s->running.store(L, std::memory_order_relaxed);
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
    const int interval = kBudgetCheckInterval;
    const int wanted = count > 0 && count < interval ? static_cast<int>(count) : interval;
    const int wantedMask = LUA_MASKCOUNT | (mask & ~LUA_MASKCOUNT);
    if (lua_gethookcount(L) != wanted || lua_gethookmask(L) != wantedMask || lua_gethook(L) != &EngineHook)
        FitHook(L, mask, count);
    if (L == s->mainThread)
        // Only at the usual interval: a script's shorter count is fitted again at every
        // entry.
        s->mainPlain = wanted == kBudgetCheckInterval && wantedMask == LUA_MASKCOUNT;
}

void EngineHook(lua_State* L, lua_Debug* ar) {
    State* s = StateOf(L);
    if (s == nullptr || s->depth == 0)
        return;
    // Only the running thread's hook runs: the pokes go to it from now on, and only when
    // no look came for a round of the watchdog.
    s->running.store(L, std::memory_order_relaxed);
    s->looks.store(s->looks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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

// Logs a finalizer's stop (the error value on top of L) once per text.
void ReportFinalizerStop(lua_State* L, State* s) {
    size_t n = 0;
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : nullptr;
    std::string line = text != nullptr ? std::string(text, n) : std::string("(an error that is not a text)");
    if (std::find(s->reportedStops.begin(), s->reportedStops.end(), line) != s->reportedStops.end())
        return;
    constexpr std::size_t kReportedStops = 64;
    if (s->reportedStops.size() >= kReportedStops)
        return;
    s->reportedStops.push_back(line);
    YQ_LOG_ERROR("Lua finalizer stopped: {}", line);
}

// What a finalizer may spend between entries: the per-entry budget, shared until the next
// entry, and in a state that runs frames what the frame has left (after an exit signal
// one frame's budget at most).
void BudgetBetweenEntries(State* s) {
    const std::uint64_t perEntry =
        s->limits.instructions != 0 ? s->limits.instructions : std::numeric_limits<std::uint64_t>::max();
    s->allowed = perEntry;
    s->entry.frameBound = false;
    s->chargedToLoads = false;
    s->beganAfterSignal = system::ExitSignalReceived();
    const std::uint64_t frame = s->limits.frameInstructions;
    if (frame == 0 || !(s->framed || s->beganAfterSignal))
        return;
    std::uint64_t left = frame;
    if (s->framed)
        left = s->frameSpent < frame ? frame - s->frameSpent : 0;
    const std::uint64_t bound = SaturatingAdd(s->entry.spent, left);
    if (bound < s->allowed) {
        s->allowed = bound;
        s->entry.frameBound = true;
    }
}

int RunScriptFinalizer(lua_State* L) {
    State* s = StateOf(L);
    // Only a stand-in holds its table (a state with the whole debug library reaches the
    // function itself).
    if (lua_type(L, 1) != LUA_TUSERDATA || lua_getiuservalue(L, 1, 1) != LUA_TTABLE || !lua_getmetatable(L, 2))
        return 0;
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, 3) == LUA_TNIL)
        return 0;
    const bool between = s != nullptr && s->depth == 0;
    const std::uint64_t before = s != nullptr ? s->entry.spent : 0;
    if (between) {
        BudgetBetweenEntries(s);
        // Timed from its own start, its first stretch included: the time since the last
        // finalizer is not its.
        s->entry.lookNs = 0;
        StretchStart(s);
        s->spentAtLook = s->entry.spent;
    }
    if (s != nullptr && (Stopped(s) || s->entry.spent >= s->allowed))
        return 0;
    // What may raise (a refused allocation) comes before the count is opened.
    lua_State* co = lua_newthread(L);
    lua_insert(L, -2);
    lua_pushvalue(L, 2);
    if (s != nullptr && s->depth++ == 0)
        BeginRun(s, L);
    // Lua would report a finalizer's error as a warning at most; a stop by a limit is
    // logged here, once per place.
    const int status = ResumeRunner(L, co, 1);
    if (s == nullptr)
        return 0;
    if (status != LUA_OK && status != LUA_YIELD &&
        (s->entry.budgetHit || s->entry.capHit || s->entry.signalHit || s->entry.depthHit)) {
        NameTheRefusal(L, s);
        ReportFinalizerStop(L, s);
    }
    if (between)
        ChargeTime(s); // its last stretch, which no count event saw
    if (--s->depth == 0) {
        EndRun(s);
        // Charged to the frame it ran in.
        if (s->framed && s->entry.spent > before)
            s->frameSpent = SaturatingAdd(s->frameSpent, s->entry.spent - before);
        s->entry.budgetHit = false;
        s->entry.capHit = false;
        s->entry.signalHit = false;
        s->entry.depthHit = false;
        s->entry.frameBound = false;
        s->allowed = s->limits.instructions != 0 ? s->limits.instructions : std::numeric_limits<std::uint64_t>::max();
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

// debug.traceback([thread,] [message [, level]]) as Lua's, bounded as PushTraceback.
int ScriptTraceback(lua_State* L) {
    lua_State* L1 = L;
    int arg = 0;
    if (lua_isthread(L, 1)) {
        L1 = lua_tothread(L, 1);
        arg = 1;
    }
    const char* msg = lua_tostring(L, arg + 1);
    if (msg == nullptr && !lua_isnoneornil(L, arg + 1)) {
        lua_pushvalue(L, arg + 1); // a message that is not a text comes back untouched
        return 1;
    }
    const int level = static_cast<int>(luaL_optinteger(L, arg + 2, L == L1 ? 1 : 0));
    PushTraceback(L, L1, msg, level);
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
    WrapWith(L, "xpcall", &CatchingXCall);
    WrapWith(L, "setmetatable", &ScriptSetMetatable);
    lua_pop(L, 1);
    if (lua_getglobal(L, "coroutine") == LUA_TTABLE) {
        WrapWith(L, "resume", &RunningCall);
        WrapWith(L, "close", &RunningCall);
        if (lua_getfield(L, -1, "wrap") == LUA_TFUNCTION) {
            lua_pushcfunction(L, &ScriptWrap);
            lua_setfield(L, -3, "wrap");
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    RegisterForPokes(s);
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
        if (lua_getfield(L, -1, "traceback") == LUA_TFUNCTION) {
            lua_pushcfunction(L, &ScriptTraceback);
            lua_setfield(L, -3, "traceback");
        }
        lua_pop(L, 1);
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
        // The finalizers that run while the state closes share the exit's one frame
        // (a state without a frame budget: the per-entry budget).
        s->depth = 0;
        s->entry = EntryMarks{};
        s->framed = s->limits.frameInstructions != 0;
        s->frameSpent = 0;
        s->allowed = s->limits.instructions != 0 ? s->limits.instructions : std::numeric_limits<std::uint64_t>::max();
    }
    lua_close(L);
    if (s != nullptr)
        UnregisterFromPokes(s);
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

void ChargeWorkAhead(lua_State* L, std::uint64_t units, std::uint64_t coming) {
    State* s = StateOf(L);
    if (s == nullptr || s->depth == 0)
        return;
    if (!Stopped(s) && SaturatingAdd(SaturatingAdd(s->entry.spent, units), coming) > s->allowed) {
        const std::uint64_t past = SaturatingAdd(s->allowed, 1);
        units = past > s->entry.spent ? past - s->entry.spent : 0;
    }
    ChargeWork(L, units);
}

void PrepayString(lua_State* L, std::size_t bytes) {
    if (State* s = StateOf(L); s != nullptr && s->depth > 0)
        s->prepaidString = bytes;
}

void BeginFrame(lua_State* L) {
    if (State* s = StateOf(L)) {
        s->framed = true;
        s->frameSpent = 0;
        s->frameLoadSpent = 0;
    }
}

std::uint64_t FrameWorkSpent(lua_State* L) {
    State* s = StateOf(L);
    return s != nullptr ? s->frameSpent : 0;
}

std::uint64_t FrameLoadSpent(lua_State* L) {
    State* s = StateOf(L);
    return s != nullptr ? s->frameLoadSpent : 0;
}

void HoldWatchdogRounds(bool held) { gWatchdogHeld.store(held, std::memory_order_relaxed); }

void LookAfterLibraryCall(lua_State* L) {
    State* s = StateOf(L);
    if (s == nullptr || s->depth == 0)
        return;
    ChargeTimeAtLook(s);
    ChargeWork(L, 0);
}

void LookBeforePaidLibraryCall(lua_State* L) {
    State* s = StateOf(L);
    if (s == nullptr || s->depth == 0)
        return;
    ChargeTimeAtLook(s);
}

void LookAfterPaidLibraryCall(lua_State* L) {
    State* s = StateOf(L);
    if (s == nullptr || s->depth == 0)
        return;
    ChargeTimeAtLook(s, false);
    ChargeWork(L, 0);
}

namespace {

std::string ChunkTooLongText(std::size_t bytes) {
    return "chunk of " + std::to_string(bytes) + " bytes refused: a chunk holds at most " +
           std::to_string(kMaxChunkBytes / (1024 * 1024)) + " MB";
}

// The parser's reader: hands the chunk over in pieces of kParsePieceBytes and charges the
// parse at each piece, so a parse that is not linear in its bytes (a block of thousands
// of labels, each compared with every other) is ended at the budget from inside.
struct PieceReader {
    State* s = nullptr;
    // What is still to be handed over of the text, or of the reader function's last piece.
    const char* data = nullptr;
    std::size_t left = 0;
    // The script's reader function and the stack slot that keeps its last piece alive
    // (0: a text).
    int readerIndex = 0;
    int slot = 0;
    bool readerDone = false;
    // Whether the load runs inside an entry (else it is the engine's, between entries).
    bool inEntry = false;
    std::size_t given = 0;
    std::int64_t startNs = 0;
    std::uint64_t charged = 0;
    // The stop that ended the parse (the parser took it as the chunk's end).
    std::string stop;
};

// The bytes of a load between entries parsed whatever the frame's loads spent: an
// interval's worth of instructions at kParseInstructionsPerByte (2,500).
constexpr std::size_t kFreeLoadBytes = static_cast<std::size_t>(kBudgetCheckInterval) / kParseInstructionsPerByte;

// Charges the parse so far: the bytes handed over at kParseInstructionsPerByte, or the
// parser's processor time where that is more. False, with the stop's text kept, once
// the budget is spent (or an exit signal came): the parse is ended then.
bool ChargeParse(PieceReader& r) {
    const std::int64_t now = ThreadClockNs();
    const std::uint64_t byTime =
        now > r.startNs ? static_cast<std::uint64_t>(now - r.startNs) / kNanosecondsPerInstruction : 0;
    const std::uint64_t byBytes = static_cast<std::uint64_t>(r.given) * kParseInstructionsPerByte;
    const std::uint64_t target = std::max(byTime, byBytes);
    const std::uint64_t add = target > r.charged ? target - r.charged : 0;
    r.charged = std::max(target, r.charged);
    State* s = r.s;
    if (r.inEntry) {
        s->entry.spent = SaturatingAdd(s->entry.spent, add);
        // A stopped entry's message handler loads within its grace (met at its looks).
        if (Stopped(s))
            return true;
        if (!s->beganAfterSignal && system::ExitSignalReceived()) {
            s->entry.signalHit = true;
            r.stop = "script stopped: the program is ending";
        } else if (s->entry.spent > s->allowed) {
            s->entry.budgetHit = true;
            r.stop = BudgetText(*s);
        } else {
            return true;
        }
        return false;
    }
    // The engine's own load between entries: the frame's loads pay for it. As an entry
    // runs to its first look, a load gets its first interval's worth whatever the frame's
    // loads spent before it, so a hostile script's spent budget does not refuse the next
    // scripts' short chunks. That worth is counted in bytes (kFreeLoadBytes), as the
    // entry's is in instructions, never in time: the parse's processor time is charged all
    // the same, but a collection step inside a short parse, or a loaded machine that makes
    // every step dearer, must not refuse a chunk an idle machine parses. The bytes bound
    // the parse's work as well: its dearest part (labels and gotos, each matched with the
    // others of its block) is quadratic in them, some 100,000 steps for so short a chunk.
    if (!s->framed)
        return true;
    s->frameLoadSpent = SaturatingAdd(s->frameLoadSpent, add);
    if (s->frameLoadSpent <= kFrameLoadInstructionBudget || r.given <= kFreeLoadBytes)
        return true;
    r.stop = "instruction budget of " + std::to_string(kFrameLoadInstructionBudget) +
             " instructions per frame's loads exceeded";
    return false;
}

const char* ReadPiece(lua_State* L, void* ud, std::size_t* size) {
    auto& r = *static_cast<PieceReader*>(ud);
    *size = 0;
    if (r.left == 0 && r.readerIndex != 0 && !r.readerDone) {
        // As Lua's own `load` reads a function: nil or an empty text ends the chunk.
        luaL_checkstack(L, 2, "too many nested functions");
        lua_pushvalue(L, r.readerIndex);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            r.readerDone = true;
        } else if (!lua_isstring(L, -1)) {
            luaL_error(L, "reader function must return a string");
        } else {
            lua_replace(L, r.slot);
            r.data = lua_tolstring(L, r.slot, &r.left);
            r.readerDone = r.left == 0;
            if (r.given + r.left > kMaxChunkBytes) {
                const std::string text = ChunkTooLongText(r.given + r.left);
                lua_pushlstring(L, text.data(), text.size());
                lua_error(L);
            }
        }
    }
    if (r.left == 0)
        return nullptr;
    if (!r.stop.empty())
        return nullptr;
    const std::size_t n = std::min(r.left, kParsePieceBytes);
    r.given += n;
    // Before the parser takes the piece: a piece the budget cannot pay for is not parsed.
    // The stop is not raised here: an error raised inside the parser goes to the entry's
    // message handler, and `load` raises it again.
    if (r.s != nullptr && !ChargeParse(r))
        return nullptr;
    const char* piece = r.data;
    r.data += n;
    r.left -= n;
    *size = n;
    return piece;
}

} // namespace

int LoadChunk(lua_State* L, const char* text, std::size_t size, int readerIndex, int slot, const char* chunkName,
              const char* mode, bool raise) {
    State* s = StateOf(L);
    PieceReader r;
    r.s = s;
    r.data = text;
    r.left = text != nullptr ? size : 0;
    r.readerIndex = readerIndex != 0 ? lua_absindex(L, readerIndex) : 0;
    r.slot = slot != 0 ? lua_absindex(L, slot) : 0;
    r.readerDone = readerIndex == 0;
    if (s != nullptr && text != nullptr && size > kMaxChunkBytes) {
        const std::string tooLong = ChunkTooLongText(size);
        lua_pushlstring(L, tooLong.data(), tooLong.size());
        return LUA_ERRSYNTAX;
    }
    if (s != nullptr) {
        r.inEntry = s->depth > 0;
        r.startNs = ThreadClockNs();
    }
    int status = lua_load(L, &ReadPiece, &r, chunkName, mode);
    if (s == nullptr)
        return status;
    // What the parser did after its last piece.
    if (r.stop.empty())
        ChargeParse(r);
    if (r.stop.empty())
        return status;
    // The parse was ended (the parser saw the chunk end there): the stop replaces its
    // result. Inside an entry it ends the entry as a look would.
    lua_pop(L, 1);
    if (r.inEntry) {
        StopEntry(L, s);
        if (raise)
            RaiseAt(L, 1, r.stop);
        luaL_where(L, 1);
        lua_pushlstring(L, r.stop.data(), r.stop.size());
        lua_concat(L, 2);
    } else {
        lua_pushlstring(L, r.stop.data(), r.stop.size());
    }
    return LUA_ERRRUN;
}

OwnBudget::OwnBudget(lua_State* L, bool request) : limits_(StateOf(L)), request_(request) {
    if (auto* s = static_cast<State*>(limits_)) {
        ++s->ownBudget;
        if (request_)
            ++s->requests;
    }
}

OwnBudget::~OwnBudget() {
    if (auto* s = static_cast<State*>(limits_)) {
        --s->ownBudget;
        if (request_)
            --s->requests;
    }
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
        s->stringBudgetHit = false;
        s->prepaidString = 0;
        s->collectedAt = 0;
        // The first look (after 10,000 instructions, a poke period or a long library
        // call) charges the thread's processor time since this mark (see ChargeTime).
        StretchStart(s);
        s->spentAtLook = 0;
        // Once an exit signal came, what still runs (the shutdown's callbacks) gets one
        // frame's budget at most, so the program ends soon whatever a script does.
        s->beganAfterSignal = system::ExitSignalReceived();
        fresh.chargedToFrame = s->framed && s->ownBudget == 0;
        s->chargedToLoads = s->framed && s->ownBudget > s->requests;
        const std::uint64_t frame = s->limits.frameInstructions;
        if (frame != 0 && (fresh.chargedToFrame || s->chargedToLoads || s->beganAfterSignal)) {
            std::uint64_t left = frame;
            if (fresh.chargedToFrame)
                left = s->frameSpent < frame ? frame - s->frameSpent : 0;
            else if (s->chargedToLoads)
                left = s->frameLoadSpent < kFrameLoadInstructionBudget ? kFrameLoadInstructionBudget - s->frameLoadSpent : 0;
            if (s->beganAfterSignal)
                left = std::min(left, frame);
            if (left < s->allowed) {
                s->allowed = left;
                fresh.frameBound = true;
            }
        }
        // The first look comes after the usual count, not after a grace left from before.
        RefitRunningThread(L, s);
        BeginRun(s, L);
    }
}

[[gnu::always_inline]] inline void LeaveBudget(State* s) {
    if (--s->depth == 0) {
        // The stretch after the last look is the entry's work as well: the end of a long
        // callback and, for a stopped one, its handler's report and the unwinding of its
        // calls (a recursion stopped 20,000 calls deep takes milliseconds to unwind, more
        // on a loaded machine). An entry that never looked, was never poked and was not
        // stopped is short (under one interval of instructions and two watchdog rounds):
        // it is left as it is, so a short callback reads no clock here.
        const EntryMarks& e = s->entry;
        const bool poked = s->poked.load(std::memory_order_relaxed);
        if (e.lookNs != 0 || e.budgetHit || e.capHit || e.signalHit || e.depthHit || poked)
            ChargeTime(s, false);
        // A poke no look followed left the thread looking at its next instruction: the
        // next entry fits the hook again.
        if (poked)
            s->mainPlain = false;
        EndRun(s);
        if (s->entry.chargedToFrame)
            s->frameSpent = SaturatingAdd(s->frameSpent, s->entry.spent);
        else if (s->chargedToLoads)
            s->frameLoadSpent = SaturatingAdd(s->frameLoadSpent, s->entry.spent);
        s->chargedToLoads = false;
        // Nothing stopped, nothing charged, no clock: what runs between entries
        // (finalizers) shares a budget and is timed from its own start.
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

namespace {

// Lua's own text for a refused allocation on top, also when a script's pcall passed it
// on, replaced by the text naming the cap that refused it.
void NameTheCap(lua_State* L, State& s, bool overCap) {
    if (NameTheRefusal(L, &s))
        return;
    if (overCap && IsMemoryError(L)) {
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
    const bool capped = s->entry.capHit || s->stringBudgetHit || s->stringCapHit;
    const bool overCap = s->entry.capHit;
    LeaveBudget(s);
    if (status != LUA_OK && capped)
        NameTheCap(L, *s, overCap);
    return status;
}

} // namespace

void PushTraceback(lua_State* L, lua_State* L1, const char* msg, int level) {
    lua_Debug ar;
    if (level < 0 || !lua_getstack(L1, level + kTracebackWalkLevels, &ar)) {
        luaL_traceback(L, L1, msg, level);
        return;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (msg != nullptr) {
        luaL_addstring(&b, msg);
        luaL_addchar(&b, '\n');
    }
    luaL_addstring(&b, "stack traceback:");
    constexpr int kShown = 10;
    for (int i = level; i < level + kShown && lua_getstack(L1, i, &ar); ++i) {
        lua_getinfo(L1, "Sln", &ar);
        std::string line = std::string("\n\t") + ar.short_src + ":";
        if (ar.currentline > 0)
            line += std::to_string(ar.currentline) + ":";
        if (ar.name != nullptr)
            line += std::string(" in ") + (*ar.namewhat != '\0' ? ar.namewhat : "function") + " '" + ar.name + "'";
        else if (*ar.what == 'm')
            line += " in main chunk";
        else
            line += " in function <" + std::string(ar.short_src) + ":" + std::to_string(ar.linedefined) + ">";
        luaL_addlstring(&b, line.data(), line.size());
    }
    const std::string rest = "\n\t...\t(more than " + std::to_string(kTracebackWalkLevels) + " levels left out)";
    luaL_addlstring(&b, rest.data(), rest.size());
    luaL_pushresult(&b);
}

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
