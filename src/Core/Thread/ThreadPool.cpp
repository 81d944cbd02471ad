#include "Core/Thread/ThreadPool.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>

namespace yq {

// ---- ThreadPool -------------------------------------------------------------

ThreadPool::ThreadPool(std::uint64_t threadCount, std::string name, bool blocking)
    : m_threadCount(threadCount), m_name(std::move(name)), m_queue(blocking) {
    YQ_LOG_DEBUG("ThreadPool");
    YQLog::Get().AddValue("Threads/Thread Pools", 1.0f);
    Start();
}

ThreadPool::~ThreadPool() {
    YQ_LOG_DEBUG("~ThreadPool");
    YQLog::Get().AddValue("Threads/Thread Pools", -1.0f);
    m_queue.Stop(false);
    for (auto& w : m_workers)
        if (w.IsJoinable())
            w.Join();
    m_workers.clear();
}

void ThreadPool::Start() {
    if (!m_workers.empty()) {
        YQ_LOG_WARN("Thread pool already started");
        return;
    }
    m_workers.reserve(m_threadCount);
    m_queue.Start(); // warns "Queue already started" when it runs already
    for (std::uint64_t i = 0; i < m_threadCount; ++i) {
        const std::string workerName = fmt::format("{}_{}", m_name, i);
        m_workers.emplace_back(workerName.c_str(), [this] { WorkerLoop(); });
    }
}

void ThreadPool::Stop(bool discardQueued) {
    m_queue.Stop(discardQueued);
    for (auto& w : m_workers)
        if (w.IsJoinable())
            w.Join();
    m_workers.clear();
}

namespace {
// The pool whose worker the calling thread is, if any.
thread_local const ThreadPool* t_workerOf = nullptr;
} // namespace

void ThreadPool::WorkerLoop() {
    t_workerOf = this;
    std::function<void()> task;
    while (m_queue.Pop(task)) {
        task();
        task = nullptr;
    }
}

std::vector<std::string> ThreadPool::GetWorkerNames() const {
    std::vector<std::string> names;
    for (auto& w : m_workers)
        names.push_back(w.GetName());
    return names;
}

std::vector<std::pair<int, int>> ThreadPool::SplitRange(int first, int last,
                                                        std::uint64_t chunks) {
    std::vector<std::pair<int, int>> ranges;
    if (last < first)
        return ranges;
    chunks = std::max<std::uint64_t>(chunks, 1); // a chunk count of 0 would divide by 0
    const std::uint64_t count = std::uint64_t(std::int64_t(last) - first + 1);
    const std::uint64_t base = count / chunks;
    const std::uint64_t remainder = count % chunks;
    std::int64_t begin = first;
    for (std::uint64_t c = 0; c < chunks; ++c) {
        const std::uint64_t size = base + (c < remainder ? 1 : 0);
        if (size == 0)
            break; // chunks past the first `count` are empty and never posted
        ranges.emplace_back(int(begin), int(begin + std::int64_t(size)));
        begin += std::int64_t(size);
    }
    return ranges;
}

void ThreadPool::ParallelFor(int first, int last, std::uint64_t chunks, bool wait,
                             std::function<void(int)> fn) {
    const auto ranges = SplitRange(first, last, chunks);
    if (ranges.empty())
        return;
    // A worker of this pool that waited for its own chunks could wait for ever: every
    // worker may be such a waiter, and none would be left to run them. It runs them in place.
    if (wait && t_workerOf == this) {
        for (const auto& range : ranges)
            for (int i = range.first; i < range.second; ++i)
                fn(i);
        return;
    }
    // Shared so that chunks still queued after a non-waiting call keep it alive.
    auto shared = std::make_shared<std::function<void(int)>>(std::move(fn));
    if (!wait) {
        // Plain copies of the bounds: not every compiler captures structured bindings.
        for (const auto& range : ranges)
            m_queue.Push([shared, b = range.first, e = range.second] {
                for (int i = b; i < e; ++i)
                    (*shared)(i);
            });
        return;
    }
    // Reused by later waiting calls on the same thread.
    thread_local std::vector<std::future<void>> futures;
    futures.clear();
    for (const auto& range : ranges) {
        auto promise = std::make_shared<std::promise<void>>();
        futures.push_back(promise->get_future());
        m_queue.Push([shared, b = range.first, e = range.second, promise] {
            try {
                for (int i = b; i < e; ++i)
                    (*shared)(i);
                promise->set_value();
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    }
    // Wait for every chunk before reporting a failure: the chunks use the
    // caller's data until they are done.
    std::exception_ptr firstError;
    for (auto& f : futures) {
        try {
            f.get();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    futures.clear();
    if (firstError)
        std::rethrow_exception(firstError);
}

// ---- ThreadPools ------------------------------------------------------------

namespace {
std::atomic<ThreadPools*> g_pools{nullptr};
} // namespace

ThreadPools::Sizes ThreadPools::PoolSizes(unsigned hardwareThreads, bool fullLongPool) {
    const std::uint64_t h = hardwareThreads;
    return {std::max<std::uint64_t>(h, 3),
            fullLongPool ? std::max<std::uint64_t>(h, 2) : std::max<std::uint64_t>(h / 2, 2)};
}

ThreadPools::ThreadPools(bool fullLongPool) {
    CreatePools(fullLongPool);
    g_pools.store(this);
}

ThreadPools::~ThreadPools() {
    ThreadPools* self = this;
    g_pools.compare_exchange_strong(self, nullptr);
    m_framePool.reset();
    m_longPool.reset();
}

void ThreadPools::CreatePools(bool fullLongPool) {
    const Sizes sizes = PoolSizes(Thread::GetHardwareConcurrency(), fullLongPool);
    m_framePool.reset(); // earlier pools finish their queues and go first
    m_longPool.reset();
    m_framePool = std::make_unique<ThreadPool>(sizes.frame, "FramePool", true);
    m_longPool = std::make_unique<ThreadPool>(sizes.longPool, "LongPool", true);
    YQLog::Get().SetValue("Threads/SingleFrame", float(sizes.frame));
}

ThreadPool* ThreadPools::GetPool(bool longPool) {
    return longPool ? m_longPool.get() : m_framePool.get();
}

void ThreadPools::StopAll(bool clearQueues) {
    if (m_framePool)
        m_framePool->Stop(clearQueues);
    if (m_longPool)
        m_longPool->Stop(clearQueues);
}

ThreadPool* ThreadPools::GetLongPool() {
    ThreadPools* pools = g_pools.load();
    return pools ? pools->GetPool(true) : nullptr;
}

ThreadPool* ThreadPools::GetFramePool() {
    ThreadPools* pools = g_pools.load();
    return pools ? pools->GetPool(false) : nullptr;
}

} // namespace yq
