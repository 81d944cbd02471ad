#pragma once
// AsyncCallScheduler: the process-wide registry of asynchronous calls.
//
// Calls are sorted into groups, each with a FIFO of waiting calls and a set of
// running calls. Shutdown stops the scheduler (no new calls start), drops what
// is still waiting, waits for what is running and reports leftovers:
//
//   scheduler.Stop(false);            // early in shutdown
//   scheduler.Stop(true);             // later: drop waiting calls
//   scheduler.WaitForRunningCalls();
//
// Calls run through an executor (for example a thread pool's Post). A group's
// limit caps how many of its calls run at once; 0 or less means no cap. A call
// that ends, also by an exception or because the executor dropped it unrun,
// leaves its group's running set and wakes the waiters.
//
// Every operation takes one recursive lock; executors are called without it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq {

struct AsyncCall {
    std::function<void()> function;
    std::string name;
};

struct AsyncCallGroup {
    std::int32_t limit = 0;
    std::deque<std::unique_ptr<AsyncCall>> waiting;
    std::unordered_map<std::uint64_t, std::unique_ptr<AsyncCall>> running;
};

class AsyncCallScheduler {
public:
    // Hands a call's body to whatever runs it; may run it in place.
    using Executor = std::function<void(std::function<void()>)>;

    // One default group (index 0, limit 2). Without an executor calls wait.
    explicit AsyncCallScheduler(Executor executor = {});
    // Logs "Destroying AsyncCallScheduler" and the leftovers, then destroys
    // every call unrun.
    ~AsyncCallScheduler();
    AsyncCallScheduler(const AsyncCallScheduler&) = delete;
    AsyncCallScheduler& operator=(const AsyncCallScheduler&) = delete;

    std::uint32_t CreateGroup(std::int32_t limit);
    std::uint32_t GetDefaultGroup() const { return m_defaultGroup; }

    // Queues a call in a group and starts what the group's limit allows. False
    // (the call dropped) while stopping or for an unknown group.
    bool Schedule(std::uint32_t group, std::string name, std::function<void()> fn);

    // Sets the stopping flag (no call starts any more); with dropWaiting empties
    // every waiting queue, destroying those calls unrun.
    void Stop(bool dropWaiting);
    // Returns once no group has a running call.
    void WaitForRunningCalls();

    std::size_t GetGroupCount() const;
    std::int32_t GetGroupLimit(std::uint32_t group) const;
    std::size_t GetWaitingCount(std::uint32_t group) const;
    std::size_t GetRunningCount(std::uint32_t group) const;

    // The state shared with calls in flight (defined with the scheduler).
    struct Shared;

private:

    // Shared with the calls in flight, which may end after this object is gone.
    std::shared_ptr<Shared> m_shared;
    std::uint32_t m_defaultGroup = 0;
};

} // namespace yq
