/*
 * Runs yq::Dispatcher in its three modes: a frame loop on its own thread that takes no tasks, a
 * worker thread that drains a queue, and an update-phase queue that a bound thread drains inside
 * an entered phase. A threaded test starts the loop with RunThread, posts work, ends it with Stop
 * or lets it end by itself, and then calls Join. Join is also what lets the tests read plain local
 * variables that the other thread wrote. Update-phase tests have no loop, so nothing runs until
 * the test thread enters the phase and calls RunQueueOnThisThread. LogCapture supplies the log
 * lines where a refusal or an exception shows up only there.
 */
#include "Core/Thread/Dispatcher.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace {

using yq::Dispatcher;
using yqtest::LogCapture;

// Waits (without a time limit of its own; the test runner has one) until `pred`.
template <class Pred>
void WaitUntil(Pred pred) {
    // The predicate is read over and over while another thread works, so it must use an atomic or
    // a call such as GetQueuedCount, never a plain variable.
    while (!pred())
        std::this_thread::yield();
}

TEST(FrameDispatcher, StopFromTheFrameFunctionEndsTheLoopThenDeinitRuns) {
    Dispatcher d("frame dispatcher", Dispatcher::kFrame);
    int frames = 0;
    // The start value -1 tells a deinit that never ran apart from one that ran before the first
    // frame, which would leave 0.
    int framesAtDeinit = -1;
    bool deinitArg = false;
    const bool ok = d.RunThread([] { return true; },
                                [&](bool r) {
                                    deinitArg = r;
                                    framesAtDeinit = frames;
                                },
                                [&](Dispatcher& self) {
                                    // Calls 1 and 2 pass by and call 3 asks for the stop. Since
                                    // frames is still 3 after Join, the loop makes no further call
                                    // once Stop was called from inside it.
                                    if (++frames == 3)
                                        self.Stop(false);
                                });
    EXPECT_TRUE(ok);
    // frames, framesAtDeinit and deinitArg are plain variables written by the dispatcher thread,
    // so they may be read only after Join.
    d.Join();
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(framesAtDeinit, 3);
    EXPECT_TRUE(deinitArg);
}

TEST(FrameDispatcher, RefusesEveryTask) {
    LogCapture log;
    Dispatcher d("frame dispatcher", Dispatcher::kFrame);
    std::atomic<bool> stop{false};
    // An empty init function counts as a success, so RunThread returns true. The frame function
    // polls the flag and stops the dispatcher from inside the loop.
    ASSERT_TRUE(d.RunThread({}, {}, [&](Dispatcher& self) {
        if (stop)
            self.Stop(false);
        std::this_thread::yield();
    }));
    bool ran = false;
    d.RunAsync("async one", [&] { ran = true; });
    // A refused synchronous call has to return false at once. Nothing would ever run the task, so
    // a caller that waited for it would never wake up.
    EXPECT_FALSE(d.RunSync("sync one", [&] { ran = true; }));
    d.RunQueueOnThisThread();
    stop = true;
    d.Join();
    // No task is accepted, so no other thread writes ran and a plain bool is enough.
    EXPECT_FALSE(ran);
    EXPECT_EQ(log.Count("Frame dispatcher rejected task 'async one'"), 1);
    EXPECT_EQ(log.Count("Frame dispatcher rejected synchronous task 'sync one'"), 1);
    EXPECT_EQ(log.Count("Frame dispatcher cannot execute queued tasks"), 1);
}

TEST(FrameDispatcher, WithoutFrameFunctionLogsAndRunsDeinit) {
    LogCapture log;
    Dispatcher d("frame dispatcher", Dispatcher::kFrame);
    std::promise<bool> deinit;
    // The missing frame function does not make RunThread fail: its result speaks for init alone.
    // The error is only logged, and deinit still receives true.
    EXPECT_TRUE(d.RunThread({}, [&](bool r) { deinit.set_value(r); }, {}));
    // get() blocks until deinit has run. No Stop is needed here, because without a frame function
    // there is no loop to end.
    EXPECT_TRUE(deinit.get_future().get());
    d.Join();
    EXPECT_EQ(log.Count("Frame dispatcher requires a frame function"), 1);
}

TEST(Dispatcher, FailedInitSkipsTheLoopAndDeinitGetsFalse) {
    Dispatcher d("worker", Dispatcher::kThread);
    int idleCalls = 0;
    std::promise<bool> deinit;
    // RunThread hands back the result of init. On false the loop is left out, so the idle function
    // is never called, yet deinit still runs and is told false.
    EXPECT_FALSE(d.RunThread([] { return false; }, [&](bool r) { deinit.set_value(r); },
                             [&](Dispatcher&) { ++idleCalls; }));
    EXPECT_FALSE(deinit.get_future().get());
    d.Join();
    EXPECT_EQ(idleCalls, 0);
    EXPECT_FALSE(d.EndedByException()); // a failure said by the result, not thrown
}

TEST(Dispatcher, ThrowingInitDoesNotHangTheStarter) {
    LogCapture log;
    Dispatcher d("worker", Dispatcher::kThread);
    bool deinitRan = false;
    // The starter waits for the result of init, and a throwing init never gives one. RunThread
    // must turn that into false. Unlike an init that returns false, a throwing one also skips
    // deinit.
    EXPECT_FALSE(d.RunThread([]() -> bool { throw std::runtime_error("init broke"); },
                             [&](bool) { deinitRan = true; }, {}));
    d.Join();
    EXPECT_FALSE(deinitRan);
    EXPECT_TRUE(d.EndedByException());
    // The lines are searched by hand because more text follows "worker(", while LogCapture::Count
    // matches only the end of a line. Each comparison adds 0 or 1.
    int found = 0;
    for (auto& line : log.Lines())
        found += line.find("[critical]") != std::string::npos &&
                 line.find("Unhandled std::exception 'init broke' in thread worker(") !=
                     std::string::npos;
    EXPECT_EQ(found, 1);
}

TEST(Dispatcher, UpdatePhaseDispatcherHasNoThreadOfItsOwn) {
    LogCapture log;
    Dispatcher d("update loading results", Dispatcher::kUpdatePhase);
    // This mode runs only on a thread that enters its phase, so RunThread refuses before the init
    // function could matter.
    EXPECT_FALSE(d.RunThread([] { return true; }, {}, {}));
    EXPECT_EQ(log.Count("Update-phase dispatcher cannot run a background loop"), 1);
}

TEST(Dispatcher, TasksFromSeveralThreadsRunOneAtATimeInPushOrder) {
    Dispatcher d("worker", Dispatcher::kThread);
    ASSERT_TRUE(d.RunThread({}, {}, {}));
    constexpr int kThreads = 4, kPerThread = 200;
    std::vector<std::pair<int, int>> order; // touched only by the dispatcher thread
    std::atomic<int> active{0};
    std::atomic<int> overlap{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the posters that have already
        // started are still running.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                d.RunAsync("post", [&, t, i] {
                    // fetch_add returns the value from before. Anything but 0 means that another
                    // task is between its fetch_add and its fetch_sub, so two tasks overlap.
                    if (active.fetch_add(1) != 0)
                        ++overlap;
                    order.emplace_back(t, i);
                    active.fetch_sub(1);
                });
        });
    }
    // The posters must be finished before Stop, or late posts would reach a stopped queue and be
    // missing from the 800 expected entries.
    for (auto& p : posters)
        p.join();
    d.Stop(false);
    d.Join();
    EXPECT_EQ(overlap.load(), 0);
    ASSERT_EQ(order.size(), size_t(kThreads * kPerThread));
    // next[t] is the number expected next from poster t. Only the order within one poster is
    // fixed: (0,0), (2,0), (0,1) passes, while (0,1) before (0,0) fails.
    std::vector<int> next(kThreads, 0);
    for (auto [t, i] : order)
        EXPECT_EQ(i, next[t]++) << "thread " << t;
}

// Keeps the worker inside its first task, so that a test can fill the queue and call Stop while
// nothing queued can start. Each test must set release before Join, because the worker cannot
// leave the gate task earlier.
struct BlockedDispatcher : ::testing::Test {
    Dispatcher d{"worker", Dispatcher::kThread};
    std::promise<void> release;
    std::latch blocking{1};

    void SetUp() override {
        ASSERT_TRUE(d.RunThread({}, {}, {}));
        // A shared_future can be copied, which keeps the lambda that captures it copyable. A plain
        // future would make it move-only.
        auto gate = release.get_future().share();
        d.RunAsync("gate", [this, gate] {
            blocking.count_down();
            gate.wait();
        });
        blocking.wait(); // the dispatcher now sits inside "gate"
    }
};

TEST_F(BlockedDispatcher, StopWithoutClearRunsTheQueuedTasksFirst) {
    int ran = 0;
    for (int i = 0; i < 5; ++i)
        d.RunAsync("queued", [&] { ++ran; });
    // The worker is still held at the gate, so all five tasks are certain to be in the queue when
    // Stop is called.
    d.Stop(false);
    release.set_value();
    d.Join();
    EXPECT_EQ(ran, 5);
}

TEST_F(BlockedDispatcher, StopWithClearDropsTheQueuedTasks) {
    int ran = 0;
    for (int i = 0; i < 5; ++i)
        d.RunAsync("queued", [&] { ++ran; });
    // Clearing happens before the gate opens. In the other order the worker could run some of the
    // tasks first and ran would depend on timing.
    d.Stop(true);
    release.set_value();
    d.Join();
    EXPECT_EQ(ran, 0);
}

TEST_F(BlockedDispatcher, SyncCallerIsReleasedWhenItsTaskIsDropped) {
    bool ran = false;
    // The lambda catches nothing, so an exception leaving RunSync here would terminate the test
    // program. A dropped task must therefore release its caller without throwing.
    std::thread caller([&] { d.RunSync("dropped", [&] { ran = true; }); });
    // The gate task is already running and not counted, so a count of 1 means that the synchronous
    // task is in the queue.
    WaitUntil([&] { return d.GetQueuedCount() == 1; });
    d.Stop(true);
    caller.join(); // would hang for ever if the dropped wrapper kept its caller waiting
    // The gate opens only after the caller has returned, which proves that Stop released the
    // caller and not the worker moving on.
    release.set_value();
    d.Join();
    EXPECT_FALSE(ran);
}

TEST(Dispatcher, IdleFunctionRunsRepeatedlyAndTasksGetIn) {
    Dispatcher d("watch_dog_dispatcher", Dispatcher::kThread);
    std::atomic<int> idle{0};
    ASSERT_TRUE(d.RunThread({}, {}, [&](Dispatcher&) { ++idle; }));
    // Three calls with an empty queue show that the idle function is repeated and not run just
    // once.
    WaitUntil([&] { return idle.load() >= 3; });
    std::atomic<bool> taskRan{false};
    d.RunAsync("between idles", [&] { taskRan = true; });
    WaitUntil([&] { return taskRan.load(); });
    // The count is taken after the task ran, so a higher value later proves that the loop went
    // back to idling.
    const int idleAfterTask = idle.load();
    WaitUntil([&] { return idle.load() > idleAfterTask; });
    auto stats = d.GetStats();
    EXPECT_TRUE(stats.hasIdle);
    EXPECT_TRUE(stats.running);
    d.Stop(false);
    d.Join();
}

TEST(Dispatcher, SyncCallOnOwnThreadRunsInline) {
    Dispatcher d("worker", Dispatcher::kThread);
    ASSERT_TRUE(d.RunThread({}, {}, {}));
    std::vector<int> steps;
    d.RunSync("outer", [&] {
        steps.push_back(1);
        // The outer task occupies the only thread that could run the inner one. Queuing the inner
        // task and waiting for it would block for ever, so it has to run in place, between steps 1
        // and 3.
        d.RunSync("inner", [&] { steps.push_back(2); });
        steps.push_back(3);
    });
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
    d.Stop(false);
    d.Join();
}

TEST(Dispatcher, SyncCallFromAnotherThreadReturnsAfterTheTaskRan) {
    Dispatcher d("worker", Dispatcher::kThread);
    ASSERT_TRUE(d.RunThread({}, {}, {}));
    std::thread::id ranOn;
    int value = 0;
    d.RunSync("compute", [&] {
        ranOn = std::this_thread::get_id();
        value = 7;
    });
    // value and ranOn need no lock, because RunSync returns only after the task has written them.
    EXPECT_EQ(value, 7);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    d.Stop(false);
    d.Join();
}

TEST(Dispatcher, ExceptionInATaskEndsTheThreadWithoutDeinit) {
    LogCapture log;
    Dispatcher d("worker", Dispatcher::kThread);
    bool deinitRan = false;
    ASSERT_TRUE(d.RunThread({}, [&](bool) { deinitRan = true; }, {}));
    d.RunAsync("bad", [] { throw std::runtime_error("task broke"); });
    d.Join(); // the thread ends by itself
    // An exception that ends the loop skips deinit, while a loop ended by Stop runs it.
    EXPECT_FALSE(deinitRan);
    EXPECT_TRUE(d.EndedByException());
    int found = 0;
    for (auto& line : log.Lines())
        found += line.find("Unhandled std::exception 'task broke' in thread worker(") !=
                 std::string::npos;
    EXPECT_EQ(found, 1);
}

// Binds the queue to the test thread, which then plays the part of the update thread. Other
// threads may push, but tasks run only when the test drains the queue itself.
struct UpdatePhase : ::testing::Test {
    Dispatcher d{"update loading results", Dispatcher::kUpdatePhase};
    void SetUp() override { d.BindToCallingThread(); }
};

TEST_F(UpdatePhase, SyncCallFromWorkerReturnsAfterThePhaseRanIt) {
    std::atomic<bool> returned{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        d.RunSync("load result", [&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    // The push must have happened before the queue is run. A run that found it empty would leave
    // the worker waiting, and the join below would never return.
    WaitUntil([&] { return d.GetQueuedCount() == 1; });
    EXPECT_FALSE(returned.load());
    {
        yq::DispatcherPhaseScope phase(d);
        d.RunQueueOnThisThread();
    }
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(UpdatePhase, OutsideItsPhaseTheQueueDoesNotRun) {
    LogCapture log;
    bool ran = false;
    d.RunAsync("waiting", [&] { ran = true; });
    // No phase is entered yet, so this call only logs. The task stays queued and the second call
    // below runs it.
    d.RunQueueOnThisThread();
    EXPECT_FALSE(ran);
    EXPECT_EQ(log.Count("Update tasks require an explicit execution phase"), 1);
    yq::DispatcherPhaseScope phase(d);
    EXPECT_TRUE(d.IsOwnThread());
    d.RunQueueOnThisThread();
    EXPECT_TRUE(ran);
}

TEST_F(UpdatePhase, PhasesNest) {
    Dispatcher other("other", Dispatcher::kUpdatePhase);
    // EnterPhase returns the dispatcher whose phase was current before, and LeavePhase makes that
    // one current again. Here it goes none, d, other, then back to d and none, so phases must be
    // left in reverse order.
    Dispatcher* outer = d.EnterPhase();
    EXPECT_EQ(outer, nullptr);
    Dispatcher* inner = other.EnterPhase();
    EXPECT_EQ(inner, &d);
    EXPECT_TRUE(other.IsOwnThread());
    EXPECT_FALSE(d.IsOwnThread());
    Dispatcher::LeavePhase(inner);
    EXPECT_TRUE(d.IsOwnThread());
    Dispatcher::LeavePhase(outer);
    EXPECT_FALSE(d.IsOwnThread());
}

TEST_F(UpdatePhase, TasksQueuedByRunningTasksWaitForTheNextRun) {
    std::vector<int> ran;
    d.RunAsync("first", [&] {
        ran.push_back(1);
        // The run takes only the tasks that were queued when it began. A task that keeps posting
        // new ones therefore cannot hold the phase thread for ever.
        d.RunAsync("second", [&] { ran.push_back(2); });
    });
    yq::DispatcherPhaseScope phase(d);
    d.RunQueueOnThisThread();
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_EQ(d.GetQueuedCount(), 1u);
    d.RunQueueOnThisThread();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(UpdatePhase, SyncCallerReceivesTheTaskException) {
    // Keeps the exception alive beyond the worker's catch block, so that the test thread can look
    // at it after the join.
    std::exception_ptr caught;
    std::thread worker([&] {
        try {
            d.RunSync("bad", [] { throw std::runtime_error("load failed"); });
        } catch (...) {
            caught = std::current_exception();
        }
    });
    WaitUntil([&] { return d.GetQueuedCount() == 1; });
    {
        yq::DispatcherPhaseScope phase(d);
        d.RunQueueOnThisThread(); // the phase thread itself is not disturbed
    }
    worker.join();
    ASSERT_TRUE(caught);
    EXPECT_THROW(std::rethrow_exception(caught), std::runtime_error);
}

TEST_F(UpdatePhase, SyncCallOnStoppedQueueEndsWithBrokenPromise) {
    LogCapture log;
    // With the queue already stopped, the push is ignored and the promise inside the task is
    // destroyed without a value. The waiting caller sees that as broken_promise instead of
    // blocking.
    d.Stop(false);
    std::exception_ptr caught;
    std::thread worker([&] {
        try {
            d.RunSync("late", [] {});
        } catch (...) {
            caught = std::current_exception();
        }
    });
    worker.join();
    ASSERT_TRUE(caught);
    try {
        // Only a future_error is caught. An exception of another type would leave the test body
        // and fail the test.
        std::rethrow_exception(caught);
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
    EXPECT_EQ(log.Count("Queue is stopped, item ignored"), 1);
}

TEST_F(UpdatePhase, RecordsKeepThe256NewestAndSnapshotsEmptyThem) {
    std::vector<std::string> names;
    for (int i = 0; i < 257; ++i)
        names.push_back("task " + std::to_string(i));
    // All the names are built before the first c_str() is taken. If the vector grew in between,
    // strings could move and a pointer kept by the dispatcher would dangle.
    for (auto& n : names)
        d.RunAsync(n.c_str(), [] {});
    yq::DispatcherPhaseScope phase(d);
    d.RunQueueOnThisThread();
    auto stats = d.GetStats();
    EXPECT_EQ(stats.tasksRun, 257u);
    EXPECT_EQ(stats.pushes, 257u);
    EXPECT_EQ(stats.largestQueued, 257u);
    // 257 tasks ran and 256 records are kept, so "task 0" has dropped out. The list starts with
    // the newest, "task 256", and ends with "task 1".
    ASSERT_EQ(stats.recent.size(), 256u);
    EXPECT_STREQ(stats.recent.front().name, "task 256");
    EXPECT_STREQ(stats.recent.back().name, "task 1");
    // Taking a snapshot empties the list of recent records, but the totals go on counting.
    auto next = d.GetStats();
    EXPECT_TRUE(next.recent.empty());
    EXPECT_EQ(next.tasksRun, 257u);
}

TEST(Dispatcher, TaskReceivesTheExecutingDispatcher) {
    Dispatcher d("update", Dispatcher::kUpdatePhase);
    d.BindToCallingThread();
    Dispatcher* seen = nullptr;
    // MakeTask wraps a function that wants the dispatcher running it, which RunAsync with a plain
    // function does not pass.
    d.RunAsync(Dispatcher::MakeTask("with dispatcher", [&](Dispatcher& self) { seen = &self; }));
    yq::DispatcherPhaseScope phase(d);
    d.RunQueueOnThisThread();
    EXPECT_EQ(seen, &d);
}

TEST(Dispatcher, CountsLiveDispatchers) {
    auto& log = yq::YQLog::Get();
    // Other dispatchers may be alive in the process, so the test compares with the value found at
    // the start. Small whole numbers are exact in a float, which makes the equality checks
    // reliable.
    const float before = log.GetValue("Threads/Dispatchers", 0.0f);
    {
        Dispatcher a("a", Dispatcher::kThread);
        Dispatcher b("b", Dispatcher::kUpdatePhase);
        EXPECT_EQ(log.GetValue("Threads/Dispatchers", 0.0f), before + 2.0f);
    }
    EXPECT_EQ(log.GetValue("Threads/Dispatchers", 0.0f), before);
}

} // namespace
