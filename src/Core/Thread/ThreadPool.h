#pragma once
// Worker pools: ThreadPool (named workers on one FIFO task queue) and
// ThreadPools, the holder of the program's two pools "FramePool" (work a frame
// waits for) and "LongPool" (longer background work).
//
//   pool.Post([] { ... });                             // one task
//   pool.ParallelFor(0, n - 1, 8, true, [&](int i) {}); // a range in 8 chunks
//
// Workers are named "<pool>_<index>" (FramePool_0, ...). A stopped queue still
// hands out what it holds, so stopping without discarding drains it.

#include "Core/Thread/SynchronizedQueue.h"
#include "Core/Thread/Thread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace yq {

class ThreadPool {
public:
    using TaskQueue = SynchronizedQueue<std::function<void()>>;

    // Builds the queue and starts `threadCount` workers at once.
    ThreadPool(std::uint64_t threadCount, std::string name, bool blocking = true);
    // Stops the queue without discarding: workers finish what is queued first.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Starts the workers; warns "Thread pool already started" when running.
    void Start();
    // Stops the queue (discarding queued tasks when asked), joins and drops the
    // workers. The pool may be started again.
    void Stop(bool discardQueued);

    // Runs fn(i) for every i in [first, last] in `chunks` consecutive ranges, one
    // task per non-empty range. With `wait` the call returns when every chunk has
    // run and rethrows the first failure (a chunk that threw, or a chunk dropped
    // by a stopped queue as std::future_error broken_promise). A waiting call made on
    // one of this pool's own workers runs the ranges in place, in order.
    void ParallelFor(int first, int last, std::uint64_t chunks, bool wait,
                     std::function<void(int)> fn);

    // Posts one task (dropped with a warning when the queue is stopped).
    void Post(std::function<void()> task) { m_queue.Push(std::move(task)); }
    std::uint64_t GetQueuedTaskCount() const { return m_queue.GetCount(); }
    std::uint64_t GetThreadCount() const { return m_threadCount; }
    std::size_t GetWorkerCount() const { return m_workers.size(); }
    const std::string& GetName() const { return m_name; }
    // Worker names in index order.
    std::vector<std::string> GetWorkerNames() const;

    // The half-open index ranges ParallelFor posts for [first, last].
    static std::vector<std::pair<int, int>> SplitRange(int first, int last, std::uint64_t chunks);

private:
    void WorkerLoop();

    const std::uint64_t m_threadCount;
    const std::string m_name;
    std::vector<Thread> m_workers;
    TaskQueue m_queue;
};

// The holder of the program's two pools. One instance exists while the program
// runs; GetLongPool reaches it from anywhere.
class ThreadPools {
public:
    struct Sizes {
        std::uint64_t frame;
        std::uint64_t longPool;
    };
    // Frame pool max(h, 3); long pool max(h, 2) when full, else max(h / 2, 2).
    static Sizes PoolSizes(unsigned hardwareThreads, bool fullLongPool);

    explicit ThreadPools(bool fullLongPool);
    virtual ~ThreadPools(); // destroys the frame pool, then the long pool
    ThreadPools(const ThreadPools&) = delete;
    ThreadPools& operator=(const ThreadPools&) = delete;

    // (Re)creates both pools from the hardware thread count and sets the YQLog
    // value "Threads/SingleFrame" to the frame pool's size.
    void CreatePools(bool fullLongPool);
    virtual ThreadPool* GetPool(bool longPool);
    // Stops the frame pool, then the long pool.
    virtual void StopAll(bool clearQueues);

    // The long pool of the process-wide holder; null while none exists.
    static ThreadPool* GetLongPool();
    // The frame pool of the process-wide holder; null while none exists.
    static ThreadPool* GetFramePool();

private:
    std::unique_ptr<ThreadPool> m_framePool;
    std::unique_ptr<ThreadPool> m_longPool;
};

} // namespace yq
