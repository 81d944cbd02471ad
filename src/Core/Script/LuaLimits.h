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
// strcoll, `==` memcmp, one instruction however long they are) is bounded three ways:
// - no string of the state holds more than kMaxStringBytes (a longer one is refused as
//   the memory cap refuses, with its own text), so one compare takes at most about 9 ms
//   (memcmp or strcoll of 64 MB on this machine), 0.6 s for strcoll over 64 MB of zero
//   bytes (a call per zero byte, about 7 ns a byte, kCompareNanosecondsPerByte);
// - while strings of kTrackedStringBytes or more live, the budget looks more often: the
//   interval is such that half an interval of compares of the longest live string at that
//   pace takes about kLookStallNanoseconds (a look every 610 instructions for 4 KB, 38
//   for 64 KB, after every one from 1 MB on);
// - each look charges the time since the last look (the thread's processor time; the
//   steady clock when looks come more often than every 1,000 instructions, borne out by
//   the processor time, read at most a millisecond apart, so that a thread preempted on
//   a busy machine is not charged for its wait) at kNanosecondsPerInstruction (10 M
//   instructions a second, under half the slowest ordinary pace measured, 23 M for
//   tostring in a loop, so ordinary scripts never pay it) where that is more than the
//   instructions counted, so a frame of such work ends within about
//   kFrameInstructionBudget x 100 ns = 0.4 s, plus one compare.
constexpr std::size_t kMaxStringBytes = std::size_t(64) * 1024 * 1024;
constexpr std::size_t kTrackedStringBytes = 256;
constexpr std::uint64_t kCompareNanosecondsPerByte = 8;
constexpr std::uint64_t kLookStallNanoseconds = 10'000'000;
constexpr std::uint64_t kNanosecondsPerInstruction = 100;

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

// Starts a frame: the entries until the next call share the frame budget. A state
// never given a frame has only its per-entry budget.
void BeginFrame(lua_State* L);
// What the entries of the current frame spent so far.
std::uint64_t FrameWorkSpent(lua_State* L);

// While one lives, outermost entries (loading a script, running its body) take the
// per-entry budget whole and are not charged to the frame.
class OwnBudget {
public:
    explicit OwnBudget(lua_State* L);
    ~OwnBudget();
    OwnBudget(const OwnBudget&) = delete;
    OwnBudget& operator=(const OwnBudget&) = delete;

private:
    void* limits_;
};

// One entry from the engine into the state. The outermost entry starts a fresh budget;
// entries inside it (a script calling back into the engine that calls a script) share it.
class Entry {
public:
    explicit Entry(lua_State* L);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // Whether this entry met the memory cap.
    bool MetMemoryCap() const;

private:
    void* limits_;
};

// lua_pcall inside an entry. An allocation refused by the cap ends the call with the
// error text naming the cap instead of Lua's "not enough memory".
int EnginePCall(lua_State* L, int nargs, int nresults, int msgh);

} // namespace yq::lua
