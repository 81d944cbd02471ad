#pragma once
// Limits of a Lua state that runs scripts from elsewhere (a client runs its server's
// scripts): a cap on the memory the state holds and a budget of instructions for each
// entry from the engine. Reaching either ends the entry with a Lua error that names
// the limit; the state stays usable for the next entry.
//
// Both are counted only while the engine is inside an entry (`Entry`, `EnginePCall`):
// the engine's own work on the state never meets a refused allocation outside
// protected mode.

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace yq::lua {

struct Limits {
    // Bytes the state may hold (its live data and garbage not yet collected).
    std::size_t memoryBytes = 0;
    // Lua instructions one entry may run, the calls it makes included.
    std::uint64_t instructions = 0;
};

// The program states' limits; generous for real scripts (see docs/decisions.md).
constexpr std::size_t kStateMemoryCap = std::size_t(1024) * 1024 * 1024;
constexpr std::uint64_t kEntryInstructionBudget = 2'000'000'000;

// The instructions between two looks at the budget.
constexpr int kBudgetCheckInterval = 10'000;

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
