/*
 * Exercises a pool whose named workers take posted tasks from a queue, from construction through
 * stop and restart to destruction. Post hands over a single task, while ParallelFor cuts an index
 * range into chunks and, if asked, waits for them and passes on a failure. As tasks run on other
 * threads, results come back through latches, promises and atomics, and a test waits on these
 * before it reads what a task wrote. The last tests cover the holder that sizes, owns and stops
 * the frame pool and the long pool.
 */
#include "Core/Thread/ThreadPool.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using yq::ThreadPool;
using yq::ThreadPools;
using yqtest::LogCapture;

TEST(ThreadPool, WorkersAreNamedAfterThePoolFromIndexZero) {
    ThreadPool pool(3, "FramePool");
    EXPECT_EQ(pool.GetWorkerNames(),
              (std::vector<std::string>{"FramePool_0", "FramePool_1", "FramePool_2"}));
    // The workers know their full names too, beyond the 15 bytes Linux shows.
    ThreadPool longNamed(1, "AVeryLongPoolNameIndeed");
    std::promise<std::string> seen;
    longNamed.Post([&] { seen.set_value(yq::Thread::GetCurrentThreadName()); });
    // get() waits for the task and carries its string over to this thread.
    EXPECT_EQ(seen.get_future().get(), "AVeryLongPoolNameIndeed_0");
}

TEST(ThreadPool, TasksRunOnTheWorkers) {
    ThreadPool pool(2, "P");
    std::mutex m;
    std::set<std::string> names;
    std::latch done(20);
    for (int i = 0; i < 20; ++i)
        pool.Post([&] {
            {
                std::lock_guard lock(m);
                names.insert(yq::Thread::GetCurrentThreadName());
            }
            done.count_down();
        });
    // After the count reaches 0 no task touches `names` again, so the loop below reads it without
    // the lock.
    done.wait();
    // Either worker may have taken all 20 tasks, so the test does not ask for both names.
    for (auto& n : names)
        EXPECT_TRUE(n == "P_0" || n == "P_1") << n;
}

TEST(ThreadPool, ZeroThreadsStartNoWorkerAndTasksStayQueued) {
    ThreadPool pool(0, "Empty");
    EXPECT_EQ(pool.GetWorkerCount(), 0u);
    bool ran = false;
    pool.Post([&] { ran = true; });
    pool.Post([&] { ran = true; });
    // Posts are accepted although nobody can take them: the pool counts as running even with 0
    // workers.
    EXPECT_EQ(pool.GetQueuedTaskCount(), 2u);
    EXPECT_FALSE(ran);
}

// Holds the pool's single worker inside a first task until `release` is set, so that whatever a
// test posts next stays queued while the test acts on the pool.
struct GatedPool : ::testing::Test {
    std::unique_ptr<ThreadPool> pool = std::make_unique<ThreadPool>(1, "Gated");
    std::promise<void> release;
    std::latch entered{1};
    void SetUp() override {
        // A shared future can be copied into the task, which then waits on its own copy.
        auto gate = release.get_future().share();
        pool->Post([this, gate] {
            entered.count_down();
            gate.wait();
        });
        // Without this wait the gate task might still be in the queue and be counted or discarded
        // with a test's own tasks.
        entered.wait();
    }
};

TEST_F(GatedPool, DestroyingRunsEveryQueuedTaskFirst) {
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        pool->Post([&] { ++ran; });
    // Destroying the pool waits for the gated worker, so the gate is opened from a second thread.
    std::thread opener([&] { release.set_value(); });
    pool.reset();
    opener.join();
    EXPECT_EQ(ran.load(), 5);
}

TEST_F(GatedPool, StopWithDiscardDropsQueuedTasksAndAllowsARestart) {
    LogCapture log;
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        pool->Post([&] { ++ran; });
    // The gate opens once the stop has discarded the queue: opened earlier, the worker
    // could take the queued tasks before the stop reached them.
    std::thread opener([&] {
        // The worker is held at the gate, so the queue can only become empty through the discard.
        while (pool->GetQueuedTaskCount() != 0)
            std::this_thread::yield();
        release.set_value();
    });
    // Empties the queue first and then waits for the worker, which finishes the task it is in.
    pool->Stop(true);
    opener.join();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(pool->GetWorkerCount(), 0u);
    // A post to a stopped pool is dropped with a warning; it is not kept for the restart.
    pool->Post([&] { ++ran; });
    EXPECT_EQ(log.Count("Queue is stopped, item ignored"), 1);

    pool->Start();
    EXPECT_EQ(pool->GetWorkerCount(), 1u);
    std::promise<void> done;
    pool->Post([&] { done.set_value(); });
    // Returns only if the restarted worker really takes tasks.
    done.get_future().wait();
}

TEST(ThreadPool, StartingARunningPoolOnlyWarns) {
    LogCapture log;
    ThreadPool pool(2, "Twice");
    pool.Start();
    // Still 2 and not 4: the second start adds no workers.
    EXPECT_EQ(pool.GetWorkerCount(), 2u);
    EXPECT_EQ(log.Count("Thread pool already started"), 1);
}

TEST(ThreadPool, CountsPoolsAndTheirQueues) {
    auto& log = yq::YQLog::Get();
    // The counters are shared by the whole process, so the test compares against the values found
    // here and not against 0.
    const float pools = log.GetValue("Threads/Thread Pools", 0.0f);
    const float queues = log.GetValue("Threads/Sync. Queues", 0.0f);
    {
        ThreadPool pool(1, "Counted");
        EXPECT_EQ(log.GetValue("Threads/Thread Pools", 0.0f), pools + 1.0f);
        // A pool brings one queue of its own, so both counters rise by 1 and fall again with it.
        EXPECT_EQ(log.GetValue("Threads/Sync. Queues", 0.0f), queues + 1.0f);
    }
    EXPECT_EQ(log.GetValue("Threads/Thread Pools", 0.0f), pools);
    EXPECT_EQ(log.GetValue("Threads/Sync. Queues", 0.0f), queues);
}

TEST(ThreadPool, SplitRangeGivesConsecutiveChunksLargestFirst) {
    using R = std::vector<std::pair<int, int>>;
    // The last index given is included, while a chunk's end is not. Ten indices over 4 chunks give
    // 2 each with 2 left over, so the first two chunks get 3.
    EXPECT_EQ(ThreadPool::SplitRange(0, 9, 4), (R{{0, 3}, {3, 6}, {6, 8}, {8, 10}}));
    // Two indices fill just two chunks; empty chunks are not handed out.
    EXPECT_EQ(ThreadPool::SplitRange(0, 1, 4), (R{{0, 1}, {1, 2}}));
    EXPECT_EQ(ThreadPool::SplitRange(5, 4, 4), R{});
    EXPECT_EQ(ThreadPool::SplitRange(-3, 3, 1), (R{{-3, 4}}));
    EXPECT_EQ(ThreadPool::SplitRange(0, 2, 0), (R{{0, 3}})) << "0 chunks count as 1";
}

TEST(ThreadPool, ParallelForVisitsEveryIndexOnceAndWaits) {
    ThreadPool pool(3, "PF");
    std::vector<std::atomic<int>> hits(100);
    // The 7 chunks run on different workers, hence one atomic per index.
    pool.ParallelFor(0, 99, 7, true, [&](int i) { ++hits[i]; });
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(hits[i].load(), 1) << i;
    bool called = false;
    // A last index below the first is an empty range: the call returns without running or queueing
    // anything.
    pool.ParallelFor(3, 2, 4, true, [&](int) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(pool.GetQueuedTaskCount(), 0u);
}

TEST(ThreadPool, ParallelForWithoutWaitKeepsTheFunctionAlive) {
    ThreadPool pool(2, "PF");
    std::atomic<int> sum{0};
    std::latch done(10);
    {
        auto payload = std::make_shared<int>(1);
        // After this block the caller's `payload` is gone, so chunks still running depend on the
        // pool's copy of the function.
        pool.ParallelFor(0, 9, 3, false, [payload, &sum, &done](int) {
            sum += *payload;
            // Counting down after the addition means that the wait below sees the whole sum.
            done.count_down();
        });
    }
    done.wait();
    EXPECT_EQ(sum.load(), 10);
}

TEST(ThreadPool, ParallelForReportsAFailingChunkAfterAllChunksRan) {
    ThreadPool pool(2, "PF");
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.ParallelFor(0, 9, 5, true,
                                  [&](int i) {
                                      ++ran;
                                      if (i == 0)
                                          throw std::runtime_error("chunk failed");
                                  }),
                 std::runtime_error);
    // Five chunks of two indices: the first throws at 0, already counted, and skips 1, which
    // leaves 9 of 10.
    EXPECT_EQ(ran.load(), 9) << "the failing chunk stops at its index, the others run";
    // The workers survive a failing chunk.
    std::atomic<int> after{0};
    pool.ParallelFor(0, 3, 2, true, [&](int) { ++after; });
    EXPECT_EQ(after.load(), 4);
}

TEST(ThreadPool, ParallelForOnAStoppedPoolReportsBrokenPromise) {
    LogCapture log;
    ThreadPool pool(1, "Stopped");
    pool.Stop(false);
    try {
        pool.ParallelFor(0, 3, 2, true, [](int) {});
        FAIL() << "expected a broken promise";
    } catch (const std::future_error& e) {
        // A refused chunk never fulfils its promise, so the waiting call gets this error instead
        // of blocking forever.
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
    // Both chunks were refused; the second identical warning is held back by the
    // logger's duplicate filter.
    EXPECT_EQ(log.Count("Queue is stopped, item ignored"), 1);
}

// Kernels that split their work over the frame pool are also run from tasks of that
// pool: with every worker waiting for chunks queued behind it, none would run them.
TEST(ThreadPool, AWaitingParallelForOnItsOwnWorkerRunsInPlace) {
    ThreadPool pool(2, "Nested");
    std::latch bothStarted(2);
    std::vector<std::future<std::vector<int>>> results;
    for (int t = 0; t < 2; ++t) {
        auto promise = std::make_shared<std::promise<std::vector<int>>>();
        results.push_back(promise->get_future());
        pool.Post([&pool, &bothStarted, promise] {
            // Both workers are inside a task before either posts its chunks.
            bothStarted.arrive_and_wait();
            // A plain vector is enough, because the loop is expected to stay on this thread.
            std::vector<int> seen;
            const std::thread::id self = std::this_thread::get_id();
            bool allHere = true;
            pool.ParallelFor(0, 9, 4, true, [&](int i) {
                seen.push_back(i);
                allHere = allHere && std::this_thread::get_id() == self;
            });
            // An empty list cannot equal the expected one, so a chunk run elsewhere fails the
            // test.
            if (!allHere)
                seen.clear();
            promise->set_value(seen);
        });
    }
    const std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (auto& r : results)
        EXPECT_EQ(r.get(), expected);
}

TEST(ThreadPools, SizesFollowTheHardwareThreadCount) {
    struct Case {
        unsigned h;
        bool full;
        std::uint64_t frame, longPool;
    };
    // The frame pool gets the hardware count but at least 3. The long pool gets half of it, or all
    // of it when `full` is set, but at least 2: 5 gives 5 / 2 = 2, and 6 gives 3.
    const Case cases[] = {
        {16, false, 16, 8}, {2, false, 3, 2}, {0, false, 3, 2}, {1, false, 3, 2},
        {16, true, 16, 16}, {1, true, 3, 2},  {5, false, 5, 2}, {6, false, 6, 3},
    };
    for (auto c : cases) {
        auto s = ThreadPools::PoolSizes(c.h, c.full);
        EXPECT_EQ(s.frame, c.frame) << c.h << " " << c.full;
        EXPECT_EQ(s.longPool, c.longPool) << c.h << " " << c.full;
    }
}

TEST(ThreadPools, HolderCreatesTwoNamedPoolsAndPublishesTheLongPool) {
    // Holds only while no other holder is alive in the process.
    EXPECT_EQ(ThreadPools::GetLongPool(), nullptr);
    {
        ThreadPools pools(false);
        ThreadPool* frame = pools.GetPool(false);
        ThreadPool* longPool = pools.GetPool(true);
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(longPool, nullptr);
        EXPECT_NE(frame, longPool);
        EXPECT_EQ(frame->GetName(), "FramePool");
        EXPECT_EQ(longPool->GetName(), "LongPool");
        auto expected = ThreadPools::PoolSizes(yq::Thread::GetHardwareConcurrency(), false);
        EXPECT_EQ(frame->GetWorkerCount(), expected.frame);
        EXPECT_EQ(longPool->GetWorkerCount(), expected.longPool);
        EXPECT_EQ(yq::YQLog::Get().GetValue("Threads/SingleFrame", -1.0f),
                  float(frame->GetWorkerCount()));
        EXPECT_EQ(ThreadPools::GetLongPool(), longPool);

        pools.StopAll(false);
        // The holder still owns both pools after stopping them, so the pointers stay valid and
        // show 0 workers.
        EXPECT_EQ(frame->GetWorkerCount(), 0u);
        EXPECT_EQ(longPool->GetWorkerCount(), 0u);
    }
    // The holder withdraws the pointer when it ends, so nobody is handed a destroyed pool.
    EXPECT_EQ(ThreadPools::GetLongPool(), nullptr);
}

} // namespace
