/*
 * Queues named calls per group and feeds them to an executor. Schedule appends to a group's
 * waiting queue, and StartCalls moves entries to the running set and hands out their bodies. Each
 * body carries a RunningCallEnd, whose destructor removes the entry, wakes WaitForRunningCalls and
 * runs StartCalls again, so each ending call pulls in the next. Both sides work on one Shared
 * state under its mutex, which calls in flight reach only through a weak pointer.
 */
#include "Core/Thread/AsyncCallScheduler.h"

#include "Core/Thread/Logging.h"

#include <exception>
#include <utility>

namespace yq {

struct AsyncCallScheduler::Shared {
    std::recursive_mutex mutex;
    bool stopping = false;
    // The _any variant is needed because std::condition_variable can only wait on a std::mutex,
    // not a recursive one.
    std::condition_variable_any cv;
    // A group's number is its position here. Groups are only appended until the destructor takes
    // them all, so numbers stay valid.
    std::vector<std::unique_ptr<AsyncCallGroup>> groups;
    // Counts across all groups, so an id is never shared by two running calls.
    std::uint64_t nextId = 1;
    Executor executor;

    // Moves waiting calls of `group` to running as its limit allows and hands
    // them to the executor (outside the lock).
    static void StartCalls(const std::shared_ptr<Shared>& self, std::uint32_t group);
};

namespace {

// Ends a running call when the last copy of its body goes away: after it ran,
// or when the executor dropped it unrun.
struct RunningCallEnd {
    // Weak, so a body still held by an executor doesn't keep the scheduler's state alive.
    std::weak_ptr<AsyncCallScheduler::Shared> shared;
    std::uint32_t group;
    std::uint64_t id;

    RunningCallEnd(std::weak_ptr<AsyncCallScheduler::Shared> s, std::uint32_t g, std::uint64_t i)
        : shared(std::move(s)), group(g), id(i) {}
    // A copy would end the call twice.
    RunningCallEnd(const RunningCallEnd&) = delete;
    RunningCallEnd& operator=(const RunningCallEnd&) = delete;

    ~RunningCallEnd() {
        auto self = shared.lock();
        if (!self)
            return;
        std::unique_ptr<AsyncCall> ended; // destroyed after the lock is released
        {
            std::lock_guard lock(self->mutex);
            if (group < self->groups.size()) {
                auto& running = self->groups[group]->running;
                auto it = running.find(id);
                if (it != running.end()) {
                    ended = std::move(it->second);
                    running.erase(it);
                }
            }
        }
        // The entry was erased under the mutex, so a waiter either sees that in its check or is
        // already waiting and gets this wake-up.
        self->cv.notify_all();
        AsyncCallScheduler::Shared::StartCalls(self, group);
    }
};

} // namespace

void AsyncCallScheduler::Shared::StartCalls(const std::shared_ptr<Shared>& self,
                                            std::uint32_t group) {
    std::vector<std::function<void()>> toStart;
    Executor executor;
    {
        std::lock_guard lock(self->mutex);
        if (self->stopping || !self->executor || group >= self->groups.size())
            return;
        // Copied so that it can be called after the lock is released.
        executor = self->executor;
        AsyncCallGroup& g = *self->groups[group];
        // With limit 2, nothing running and three calls waiting, two pass here. The third stays
        // queued until one ends and its RunningCallEnd comes back to StartCalls.
        while (!g.waiting.empty() &&
               (g.limit <= 0 || g.running.size() < static_cast<std::size_t>(g.limit))) {
            std::unique_ptr<AsyncCall> call = std::move(g.waiting.front());
            g.waiting.pop_front();
            const std::uint64_t id = self->nextId++;
            auto end = std::make_shared<RunningCallEnd>(self, group, id);
            // std::function needs a copyable body, so the non-copyable RunningCallEnd is held by
            // shared pointer. A call that throws is logged and still ends when its body is
            // destroyed.
            toStart.push_back([fn = std::move(call->function), name = call->name, end] {
                try {
                    fn();
                } catch (const std::exception& e) {
                    YQ_LOG_ERROR("Async call '{}' failed: {}", name, e.what());
                } catch (...) {
                    YQ_LOG_ERROR("Async call '{}' failed", name);
                }
            });
            g.running.emplace(id, std::move(call));
        }
    }
    // Runs only after every entry is in the running set. An executor that runs a body in place
    // would otherwise end the call before its entry existed, and the entry would then hold its
    // slot for good.
    for (auto& body : toStart)
        executor(std::move(body));
}

AsyncCallScheduler::AsyncCallScheduler(Executor executor) : m_shared(std::make_shared<Shared>()) {
    m_shared->executor = std::move(executor);
    // The first group created, hence index 0.
    m_defaultGroup = CreateGroup(2);
}

AsyncCallScheduler::~AsyncCallScheduler() {
    std::vector<std::unique_ptr<AsyncCallGroup>> groups;
    {
        std::lock_guard lock(m_shared->mutex);
        YQ_LOG_INFO("Destroying AsyncCallScheduler");
        std::size_t running = 0, waiting = 0;
        for (auto& g : m_shared->groups) {
            running += g->running.size();
            waiting += g->waiting.size();
        }
        if (running > 0)
            YQ_LOG_ERROR("{} async calls are still running", running);
        if (waiting > 0)
            YQ_LOG_ERROR("{} async calls are still in the queue of waiting calls", waiting);
        // Makes StartCalls return at once for calls that end later.
        m_shared->stopping = true;
        groups = std::move(m_shared->groups);
        m_shared->groups.clear();
    }
    // Calls are destroyed unrun, outside the lock; calls still in flight find
    // their group gone when they end.
}

std::uint32_t AsyncCallScheduler::CreateGroup(std::int32_t limit) {
    std::lock_guard lock(m_shared->mutex);
    auto group = std::make_unique<AsyncCallGroup>();
    group->limit = limit;
    group->running.max_load_factor(1.0f);
    group->running.reserve(8);
    m_shared->groups.push_back(std::move(group));
    return static_cast<std::uint32_t>(m_shared->groups.size() - 1);
}

// True means the call was queued, not that it ran: a later Stop can still drop it. An empty
// function is refused too.
bool AsyncCallScheduler::Schedule(std::uint32_t group, std::string name,
                                  std::function<void()> fn) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->stopping || group >= m_shared->groups.size() || !fn)
            return false;
        auto call = std::make_unique<AsyncCall>();
        call->function = std::move(fn);
        call->name = std::move(name);
        m_shared->groups[group]->waiting.push_back(std::move(call));
    }
    Shared::StartCalls(m_shared, group);
    return true;
}

void AsyncCallScheduler::Stop(bool dropWaiting) {
    // Declared before the lock, so the dropped calls are destroyed after it is released.
    std::vector<std::unique_ptr<AsyncCall>> dropped;
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopping = true;
    if (dropWaiting)
        for (auto& g : m_shared->groups) {
            for (auto& call : g->waiting)
                dropped.push_back(std::move(call));
            g->waiting.clear();
        }
}

// Waiting calls don't count, so call Stop first if none may start afterwards. A running call must
// not call this, since its own entry would keep the wait from ending.
void AsyncCallScheduler::WaitForRunningCalls() {
    std::unique_lock lock(m_shared->mutex);
    auto idle = [&] {
        for (auto& g : m_shared->groups)
            if (!g->running.empty())
                return false;
        return true;
    };
    m_shared->cv.wait(lock, idle);
}

std::size_t AsyncCallScheduler::GetGroupCount() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->groups.size();
}

// An unknown group answers 0, the same as a group without a cap.
std::int32_t AsyncCallScheduler::GetGroupLimit(std::uint32_t group) const {
    std::lock_guard lock(m_shared->mutex);
    return group < m_shared->groups.size() ? m_shared->groups[group]->limit : 0;
}

std::size_t AsyncCallScheduler::GetWaitingCount(std::uint32_t group) const {
    std::lock_guard lock(m_shared->mutex);
    return group < m_shared->groups.size() ? m_shared->groups[group]->waiting.size() : 0;
}

std::size_t AsyncCallScheduler::GetRunningCount(std::uint32_t group) const {
    std::lock_guard lock(m_shared->mutex);
    return group < m_shared->groups.size() ? m_shared->groups[group]->running.size() : 0;
}

} // namespace yq
