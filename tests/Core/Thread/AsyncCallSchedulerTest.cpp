/*
 * Checks how async calls are capped per group, queued, stopped and waited for. Most tests use an
 * executor that only stores the bodies it is given, so the test decides when a call runs and can
 * look at the running and waiting counts in between. A call counts as running from the moment it
 * is handed to the executor, and its end makes room for the next waiting one. One test uses a real
 * thread pool to check waiting across threads.
 */
#include "Core/Thread/AsyncCallScheduler.h"
#include "Core/Thread/ThreadPool.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <vector>

namespace {

using yq::AsyncCallScheduler;
using yqtest::LogCapture;

// An executor that keeps the bodies until the test runs them, in order.
struct ManualExecutor {
    std::vector<std::function<void()>> bodies;
    // The function keeps a pointer to this object, so the tests declare the executor before the
    // scheduler that uses it.
    AsyncCallScheduler::Executor Get() {
        return [this](std::function<void()> body) { bodies.push_back(std::move(body)); };
    }
    void RunFront() {
        // The body is moved out and erased before it runs, because its end can start a waiting
        // call, which pushes to this same vector. The vector must not be empty.
        auto body = std::move(bodies.front());
        bodies.erase(bodies.begin());
        body();
    }
};

TEST(AsyncCallScheduler, StartsWithTheDefaultGroupOfLimitTwo) {
    AsyncCallScheduler s;
    EXPECT_EQ(s.GetGroupCount(), 1u);
    EXPECT_EQ(s.GetDefaultGroup(), 0u);
    EXPECT_EQ(s.GetGroupLimit(0), 2);
    // The argument is the group's limit and the result its index, counted on from the default
    // group 0.
    EXPECT_EQ(s.CreateGroup(0), 1u);
    EXPECT_EQ(s.CreateGroup(0), 2u);
    EXPECT_EQ(s.GetGroupLimit(1), 0);
}

TEST(AsyncCallScheduler, WaitWithoutRunningCallsReturnsAtOnce) {
    AsyncCallScheduler s;
    // Nothing to check afterwards: a fault would show as a test that hangs.
    s.WaitForRunningCalls();
    SUCCEED();
}

TEST(AsyncCallScheduler, GroupLimitCapsRunningCallsAndOrderIsFifo) {
    ManualExecutor ex;
    AsyncCallScheduler s(ex.Get());
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(s.Schedule(0, "call", [&order, i] { order.push_back(i); }));
    // Five calls under a limit of 2: two go to the executor and three wait.
    EXPECT_EQ(s.GetRunningCount(0), 2u);
    EXPECT_EQ(s.GetWaitingCount(0), 3u);
    EXPECT_EQ(ex.bodies.size(), 2u);
    while (!ex.bodies.empty())
        ex.RunFront(); // each end starts the next waiting call
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(s.GetRunningCount(0), 0u);

    // A limit of 0 means no limit, so all four calls below are handed over at once.
    const auto unlimited = s.CreateGroup(0);
    for (int i = 0; i < 4; ++i)
        s.Schedule(unlimited, "free", [] {});
    EXPECT_EQ(s.GetRunningCount(unlimited), 4u);
    while (!ex.bodies.empty())
        ex.RunFront();
}

TEST(AsyncCallScheduler, StopDropsWaitingCallsAndKeepsRunningOnes) {
    ManualExecutor ex;
    AsyncCallScheduler s(ex.Get());
    int ran = 0;
    for (int i = 0; i < 5; ++i)
        s.Schedule(0, "call", [&] { ++ran; });
    // Without the flag, stopping refuses new calls but leaves the three waiting ones in the queue;
    // with true it drops them as well.
    s.Stop(false);
    EXPECT_FALSE(s.Schedule(0, "late", [&] { ++ran; }));
    EXPECT_EQ(s.GetWaitingCount(0), 3u);
    s.Stop(true);
    EXPECT_EQ(s.GetWaitingCount(0), 0u);
    EXPECT_EQ(s.GetRunningCount(0), 2u);
    while (!ex.bodies.empty())
        ex.RunFront();
    // The two calls already handed over still run; the dropped and the refused ones do not.
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(s.GetRunningCount(0), 0u);
}

TEST(AsyncCallScheduler, ACallDroppedByTheExecutorStillEnds) {
    ManualExecutor ex;
    AsyncCallScheduler s(ex.Get());
    bool ran = false;
    s.Schedule(0, "dropped", [&] { ran = true; });
    EXPECT_EQ(s.GetRunningCount(0), 1u);
    // Destroying a body that never ran must end its call too, or its place in the group would stay
    // taken and the wait below would not return.
    ex.bodies.clear(); // the executor lost it
    EXPECT_EQ(s.GetRunningCount(0), 0u);
    s.WaitForRunningCalls();
    EXPECT_FALSE(ran);
}

TEST(AsyncCallScheduler, WaitReturnsWhenPoolCallsEnd) {
    LogCapture log;
    yq::ThreadPool pool(2, "Async");
    AsyncCallScheduler s([&](std::function<void()> body) { pool.Post(std::move(body)); });
    // The gate holds the first two calls until the scheduler has stopped. If they could end
    // earlier, they would start waiting calls and the counts below would depend on timing.
    std::promise<void> gate;
    auto shared = gate.get_future().share();
    std::atomic<int> done{0};
    for (int i = 0; i < 4; ++i)
        s.Schedule(0, "pooled", [&, shared] {
            shared.wait();
            ++done;
        });
    s.Schedule(0, "throws", [] { throw std::runtime_error("bad call"); });
    s.Stop(false);
    gate.set_value();
    s.WaitForRunningCalls();
    // Stopping lets running calls end but starts no waiting one.
    EXPECT_EQ(done.load(), 2);
    // Five calls were scheduled and two started, so 5 - 2 = 3 are left.
    EXPECT_EQ(s.GetWaitingCount(0), 3u);
}

TEST(AsyncCallScheduler, DestructionReportsLeftovers) {
    {
        // The log capture sits outside the scheduler's block, so it is still there when the
        // destructor writes its lines.
        LogCapture log;
        { AsyncCallScheduler s; }
        EXPECT_EQ(log.Count("Destroying AsyncCallScheduler"), 1);
        EXPECT_EQ(log.Lines().size(), 1u);
    }
    {
        LogCapture log;
        bool ran = false;
        {
            AsyncCallScheduler s; // no executor: calls wait
            const auto g = s.CreateGroup(0);
            for (int i = 0; i < 3; ++i)
                s.Schedule(g, "waiting", [&] { ran = true; });
        }
        EXPECT_FALSE(ran);
        EXPECT_EQ(log.Count("3 async calls are still in the queue of waiting calls"), 1);
        EXPECT_EQ(log.Count("async calls are still running"), 0);
    }
    {
        LogCapture log;
        // The executor outlives the scheduler and so keeps a body whose scheduler no longer exists
        // when it runs.
        ManualExecutor ex;
        {
            AsyncCallScheduler s(ex.Get());
            s.Schedule(0, "running", [] {});
        }
        EXPECT_EQ(log.Count("1 async calls are still running"), 1);
        ex.RunFront(); // ends after its scheduler is gone, harmlessly
    }
}

} // namespace
