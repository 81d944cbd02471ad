#pragma once
// Limits of a Lua state that runs scripts from elsewhere (a client runs its server's
// scripts): a cap on the memory the state holds and a budget of instructions for each
// entry from the engine. Reaching either ends the entry with a Lua error that names
// the limit; the state stays usable for the next entry.
//
// Both are counted only while the engine is inside an entry (`Entry`, `EnginePCall`):
// the engine's own work on the state never meets a refused allocation outside
// protected mode.
//
// The budget counts work, not only instructions: a library function whose work is not
// bounded by the size of its arguments (a repetition count, a moved range, pattern
// backtracking) charges its steps to the same budget (`ChargeWork`), and memory the
// state takes during an entry is charged by its size. Once a program runs frames
// (`BeginFrame`), the entries of one frame share a frame budget as well, so a script
// spending its budget every frame costs each frame a bounded time. An exit signal
// (SIGINT, SIGTERM) stops the running entry at its next look.

#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;

namespace yq::lua {

struct Limits {
    // Bytes the state may hold (its live data and garbage not yet collected).
    std::size_t memoryBytes = 0;
    // Lua instructions one entry may run, the calls it makes included.
    std::uint64_t instructions = 0;
    // Instructions all entries of one frame may run together (0: no frame budget).
    std::uint64_t frameInstructions = 0;
};

// The program states' limits; generous for real scripts (see docs/decisions.md).
constexpr std::size_t kStateMemoryCap = std::size_t(1024) * 1024 * 1024;
constexpr std::uint64_t kEntryInstructionBudget = 2'000'000'000;
// The budget the entries of one frame share: about 15-40 ms of script work at this
// machine's pace (see docs/decisions.md).
constexpr std::uint64_t kFrameInstructionBudget = 4'000'000;
// Bytes of memory taken during an entry that cost one instruction of its budget, and
// the cost of each allocation besides.
constexpr std::size_t kBytesPerInstruction = 64;
constexpr std::uint64_t kInstructionsPerAllocation = 1;

// The instructions between two looks at the budget.
constexpr int kBudgetCheckInterval = 10'000;

// Work inside one instruction that no count sees (comparing two long strings: `<` is
// strcoll, `==` memcmp, one instruction however long they are) is bounded by time:
// - no string of the state holds more than kMaxStringBytes (a longer one is refused as
//   the memory cap refuses, with its own text), so one compare takes at most about 9 ms
//   (memcmp or strcoll of 64 MB on this machine), 0.6 s for strcoll over 64 MB of zero
//   bytes (a call per zero byte);
// - a watchdog thread of the process has a state's running thread look at its next
//   instruction whenever one entry has run for a poke period (kLookPokeNanoseconds), so
//   looks come at least that often in wall time, however few instructions run; after an
//   entry's first look a timer on its thread's processor time does the same when the
//   thread has run a poke period without a look, so a loaded machine that leaves the
//   watchdog waiting lets no entry run longer between looks;
// - each look charges the thread's processor time since the last look at
//   kNanosecondsPerInstruction where that is more than the instructions counted, so a
//   frame of any work ends within about kFrameInstructionBudget x 10 ns = 40 ms of the
//   thread's time, plus one poke period and one compare.
// Looks come every kBudgetCheckInterval instructions whatever strings live, so a long
// string costs ordinary code nothing.
constexpr std::size_t kMaxStringBytes = std::size_t(64) * 1024 * 1024;
constexpr std::uint64_t kNanosecondsPerInstruction = 10;
constexpr std::uint64_t kLookPokeNanoseconds = 5'000'000;

// Every stretch is charged by the thread's processor time, the first one (from the
// entry's start to its first look) and the last (from its last look to its end: a
// stopped entry's handler and unwinding) included, never by the wall clock: time the
// thread spends descheduled (a busy machine) or blocked is not the script's, so a
// loaded machine stops no work an idle one allows. An entry's start reads the processor
// time unless a reading of the same OS thread is less than kClockReuseNanoseconds of
// wall time old (a system call for every short callback is dear); the first stretch is
// then charged at most that much more than it took. An entry that never looked, was
// never poked and was not stopped reads no clock at its end.
constexpr std::int64_t kClockReuseNanoseconds = 100'000;
// The wall clock only guards against a hang (an entry blocked call after call, whose
// processor time hardly grows): an entry running longer than kHangGuardBudgetTimes its
// budget's time at kNanosecondsPerInstruction, and at least kHangGuardNanoseconds, has
// spent its budget at its next look.
constexpr std::uint64_t kHangGuardBudgetTimes = 50;
constexpr std::uint64_t kHangGuardNanoseconds = 2'000'000'000;

// A new string of at least kLongStringBytes (a concatenation, string.sub, a library
// call's result) costs a step per kStringBytesPerStep of its bytes, charged before it is
// made (the copy into fresh memory: 32 MB take some 24 ms here); one the budget cannot
// pay for is not made, and the entry ends at the budget with the place that made it.
// Shorter strings cost their memory (kBytesPerInstruction) and their time at the looks.
constexpr std::size_t kLongStringBytes = std::size_t(1) << 20;
constexpr std::uint64_t kStringBytesPerStep = 8;

// Compiling: a chunk holds at most kMaxChunkBytes (a longer one is refused before it is
// parsed); the parser gets it in pieces of kParsePieceBytes, each charged before it is
// parsed at kParseInstructionsPerByte (about 40 ns a byte measured for Lua's parser, at
// kNanosecondsPerInstruction) or by the parse's processor time so far where that is more
// (see LoadChunk).
constexpr std::size_t kMaxChunkBytes = std::size_t(4) * 1024 * 1024;
constexpr std::uint64_t kParseInstructionsPerByte = 4;
constexpr std::size_t kParsePieceBytes = 4096;

// The calls one thread of an entry may have under way: a deeper recursion ends the
// entry at the next look, well before Lua's own stack limit (some 200,000 calls, whose
// building, unwinding and traceback hold a frame for a tenth of a second).
constexpr int kMaxCallDepth = 20'000;

// What the loads of one frame (a script's body, a chunk the engine runs as a load) may
// spend together, beside the frame's callbacks: once spent, further loads of the frame
// end at the budget.
constexpr std::uint64_t kFrameLoadInstructionBudget = 8'000'000;

// Puts the state under limits (its allocator and a count hook); once per state, before
// it runs scripts. A state without them has no limits.
void InstallLimits(lua_State* L, Limits limits);
void SetLimits(lua_State* L, Limits limits);
// Closes a state (lua_close), with its limits when it has them.
void CloseState(lua_State* L);
// The state's limits (zero for a state without them).
Limits GetLimits(lua_State* L);
// Bytes the state holds by the limits' count (0 without limits).
std::size_t LimitedMemoryInUse(lua_State* L);

// Charges `units` steps of work (one step costs about one Lua instruction's time) to the
// running entry's budget; past the budget it raises the budget's error (the entry ends,
// as at the count hook's look). Nothing outside an entry.
void ChargeWork(lua_State* L, std::uint64_t units);

// ChargeWork for work about to be done (a library call's bytes before it writes them):
// work the budget cannot pay for is not done, so past the budget only the budget counts
// as spent before the budget's error. `coming`: what the work will be charged besides as
// it is done (the memory it takes), which the budget must have room for as well.
void ChargeWorkAhead(lua_State* L, std::uint64_t units, std::uint64_t coming = 0);

// A library call that charged the bytes of its result ahead (ChargeWorkAhead) tells the
// limits that the next long string of at most `bytes` is paid for: a long string (at
// least kLongStringBytes) is otherwise charged at kStringBytesPerStep before it is made.
void PrepayString(lua_State* L, std::size_t bytes);

// For tests: while held, the watchdog thread makes no rounds (as when a loaded machine
// leaves it waiting), so only the count and the look timer bring looks.
void HoldWatchdogRounds(bool held);

// Starts a frame: the entries until the next call share the frame budget. A state
// never given a frame has only its per-entry budget.
void BeginFrame(lua_State* L);
// What the entries of the current frame spent so far (its callbacks and its
// finalizers), and what its loads spent.
std::uint64_t FrameWorkSpent(lua_State* L);
std::uint64_t FrameLoadSpent(lua_State* L);

// The look a long library call makes when it returns: its processor time since the last
// look (at an entry's first look: since the entry's start) is charged where that is more
// than what was counted, then the budget is looked at (past it, the budget's error).
// Nothing outside an entry.
void LookAfterLibraryCall(lua_State* L);

// A long library call that charges its whole work ahead at a rate measured for it (a
// byte for byte copy): before it, the stretch so far is charged as at any look; after
// it, the call's own stretch is charged what it counted, not its processor time. Such a
// call's time is its memory's: a machine whose memory other work shares makes it two to
// three times slower, and a budget that charged that would stop there a script an idle
// machine runs through. The wall-time hang guard still holds. Nothing outside an entry.
void LookBeforePaidLibraryCall(lua_State* L);
void LookAfterPaidLibraryCall(lua_State* L);

// Compiles a chunk (lua_load with `chunkName` and `mode`) from `text` of `size` bytes or,
// when `text` is null, from the pieces the reader function at `readerIndex` returns (as
// Lua's `load` reads one; stack slot `slot` keeps its last piece alive). The parser gets
// the chunk in pieces of kParsePieceBytes and each piece is charged before it is parsed:
// its bytes at kParseInstructionsPerByte or the parse's processor time so far, whichever
// is more; past the budget the parse ends with the budget's error. Inside an entry it is
// charged to the entry, between entries to the frame's loads (their budget ends the load
// too, but not within its first kBudgetCheckInterval / kParseInstructionsPerByte bytes,
// however long they take). A chunk past kMaxChunkBytes is refused. lua_load's status, with the function or
// the error on top; with `raise` (from a Lua C function) a stop met while parsing is
// raised instead and the budget is looked at after the parse.
int LoadChunk(lua_State* L, const char* text, std::size_t size, int readerIndex, int slot, const char* chunkName,
              const char* mode, bool raise);

// While one lives, outermost entries (loading a script, running its body) are loads:
// in a state that runs frames they share the frame's load budget
// (kFrameLoadInstructionBudget) instead of the frame's own; a `request` (a tool's run)
// takes the per-entry budget whole. Neither is charged to the frame's callbacks.
class OwnBudget {
public:
    explicit OwnBudget(lua_State* L, bool request = false);
    ~OwnBudget();
    OwnBudget(const OwnBudget&) = delete;
    OwnBudget& operator=(const OwnBudget&) = delete;

private:
    void* limits_;
    bool request_;
};

// One entry from the engine into the state. The outermost entry starts a fresh budget;
// entries inside it (a script calling back into the engine that calls a script) share it.
class Entry {
public:
    explicit Entry(lua_State* L);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

private:
    void* limits_;
};

// luaL_traceback of thread L1 from `level` with `msg` (or none) on L, bounded: a stack
// deeper than kTracebackWalkLevels (a deep recursion holds a million calls, and Lua's
// own traceback walks it about twenty times over) shows its first ten levels and says
// how many it left out without counting them.
constexpr int kTracebackWalkLevels = 10'000;
void PushTraceback(lua_State* L, lua_State* L1, const char* msg, int level);

// lua_pcall inside an entry. An allocation refused by the cap ends the call with the
// error text naming the cap instead of Lua's "not enough memory".
int EnginePCall(lua_State* L, int nargs, int nresults, int msgh);

} // namespace yq::lua
