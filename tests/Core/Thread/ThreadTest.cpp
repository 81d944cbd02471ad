/*
 * Tests the building blocks for running work on other threads: a named thread, a barrier that can
 * be used again and a queue between producers and consumers. Threads in these tests pass values
 * and set their order through promises, or are joined before their results are read, so no test
 * relies on a sleep being long enough. The queue accepts items only between Start and Stop, and a
 * stop either leaves its items to be popped or drops them. Thread names and ids are compared with
 * what the Linux system itself reports.
 */
#include "Core/Thread/SynchronizedQueue.h"
#include "Core/Thread/Thread.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using yq::Barrier;
using yq::Thread;
using yqtest::LogCapture;

// Both fragments have to be in the same line, so a level from one message and a text from another
// do not count as a match.
bool Contains(const std::vector<std::string>& lines, const std::string& a, const std::string& b) {
    for (auto& l : lines)
        if (l.find(a) != std::string::npos && l.find(b) != std::string::npos)
            return true;
    return false;
}

TEST(Thread, NamesItselfAndKeepsTheFullName) {
    struct Case {
        const char* given;
        std::string full;
        std::string osVisible;
    };
    // Linux keeps 15 bytes of a thread's name: the 20 letters of "watch_dog_dispatcher" end after
    // "dispa", and the default name ends in a space.
    const Case cases[] = {
        {nullptr, "default thread name", "default thread "},
        {"short", "short", "short"},
        {"watch_dog_dispatcher", "watch_dog_dispatcher", "watch_dog_dispa"},
        // A cut never splits a UTF-8 character ("é" is two bytes at 14..15).
        {"abcdefghijklmné", "abcdefghijklmné", "abcdefghijklmn"},
    };
    for (const auto& c : cases) {
        std::string full, os;
        Thread t(c.given, [&] {
            full = Thread::GetCurrentThreadName();
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof(buf));
            os = buf;
        });
        EXPECT_EQ(t.GetName(), c.full);
        // The thread writes `full` and `os`, so they may be read only after the join.
        t.Join();
        EXPECT_EQ(full, c.full);
        EXPECT_EQ(os, c.osVisible);
    }
}

TEST(Thread, JoinRulesFollowTheStandardThread) {
    Thread empty;
    EXPECT_FALSE(empty.IsJoinable());
    try {
        empty.Join();
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
    }

    std::promise<void> go;
    // The thread waits on the future and is therefore still running while its handle is moved.
    Thread t("mover", [f = go.get_future().share()] { f.wait(); });
    Thread moved = std::move(t);
    // The moved-from handle is empty, so only `moved` has to be joined.
    EXPECT_FALSE(t.IsJoinable());
    EXPECT_TRUE(moved.IsJoinable());
    EXPECT_EQ(moved.GetName(), "mover");
    go.set_value();
    moved.Join();
    EXPECT_FALSE(moved.IsJoinable());
}

TEST(Thread, JoinFromTheThreadItselfIsRefused) {
    // The thread receives its own handle this way because `t` may still be under construction when
    // the task begins.
    std::promise<Thread*> where;
    std::promise<std::error_code> result;
    Thread t("self joiner", [&] {
        Thread* me = where.get_future().get();
        try {
            me->Join();
            // An empty error code means that the join returned normally, which the check below
            // rejects.
            result.set_value({});
        } catch (const std::system_error& e) {
            result.set_value(e.code());
        }
    });
    where.set_value(&t);
    EXPECT_EQ(result.get_future().get(), std::errc::resource_deadlock_would_occur);
    // The refused join left the thread joinable, so it still has to be joined from here.
    t.Join();
}

TEST(Thread, EscapingExceptionsAreContainedAndLogged) {
    LogCapture log;
    // Calls the thread function directly on a host thread so that its return code can be read: 0
    // after a normal end, 1 after an escaped exception.
    auto run = [](const char* name, std::function<void()> task) {
        // A value the function is not expected to return, so a code that was never set shows up.
        std::uint32_t code = 99;
        std::thread host([&] {
            auto record = std::make_unique<yq::ThreadStartRecord>();
            record->name = name;
            record->task = std::move(task);
            code = Thread::ThreadFn(std::move(record));
        });
        host.join();
        return code;
    };
    EXPECT_EQ(run("fine", [] {}), 0u);
    EXPECT_EQ(run("thrower", [] { throw std::runtime_error("x broke"); }), 1u);
    // An int is no std::exception and has no text, so the log line differs from the one above.
    EXPECT_EQ(run("intthrower", [] { throw 5; }), 1u);
    const auto lines = log.Lines();
    EXPECT_TRUE(Contains(lines, "[critical]", "Unhandled std::exception 'x broke' in thread thrower("));
    EXPECT_TRUE(Contains(lines, "[critical]", "Unhandled default exception in thread intthrower("));

    // Through a Thread with a null name: the record carries the default name.
    Thread t(nullptr, [] { throw std::logic_error("nameless"); });
    // An exception leaving a plain std::thread would end the process; here the join simply
    // returns.
    t.Join();
    EXPECT_TRUE(Contains(log.Lines(), "Unhandled std::exception 'nameless'",
                         "in thread default thread name("));
}

TEST(Thread, SleepsReturnAtOnceForNonPositiveTimesAndNeverEarly) {
    using clock = std::chrono::steady_clock;
    Thread::Sleep(-1.0);
    Thread::Sleep(0.0);
    Thread::SleepPrecise(0.0);
    Thread::SleepPrecise(-3.0);
    auto t0 = clock::now();
    Thread::Sleep(0.002);
    // Only the lower bound is checked, as the system may wake a thread later than asked.
    EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(2));
    t0 = clock::now();
    Thread::SleepPrecise(0.0005);
    EXPECT_GE(clock::now() - t0, std::chrono::microseconds(500));
}

TEST(Thread, MainThreadIsWhateverSetMainThreadRecorded) {
    std::promise<bool> before, after;
    std::promise<void> recorded;
    Thread other("other", [&] {
        before.set_value(Thread::IsMainThread());
        recorded.get_future().wait();
        after.set_value(Thread::IsMainThread());
    });
    // Taking this result first makes sure that the other thread asked before the main thread was
    // recorded; `recorded` puts its second question after it.
    EXPECT_FALSE(before.get_future().get());
    Thread::SetMainThread();
    EXPECT_TRUE(Thread::IsMainThread());
    recorded.set_value();
    EXPECT_FALSE(after.get_future().get());
    other.Join();
}

// The id is the system's own for the calling thread (read again with the raw system
// call), each thread its own, asked any number of times; a forked child, whose one thread
// has a new id, gets that one even though the parent asked before the fork.
TEST(Thread, CurrentThreadIdIsTheSystemsInEveryThreadAndAfterAFork) {
    // Asks the kernel directly, so an id remembered by the tested function cannot agree with
    // itself.
    const auto systemId = [] { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); };
    const std::uint32_t here = Thread::GetCurrentThreadId();
    EXPECT_EQ(here, systemId());
    EXPECT_EQ(Thread::GetCurrentThreadId(), here);
    std::promise<std::pair<std::uint32_t, std::uint32_t>> seen;
    Thread other("other", [&] {
        const std::uint32_t first = Thread::GetCurrentThreadId();
        EXPECT_EQ(Thread::GetCurrentThreadId(), first);
        seen.set_value({first, systemId()});
    });
    const auto [otherId, otherSystemId] = seen.get_future().get();
    other.Join();
    EXPECT_EQ(otherId, otherSystemId);
    EXPECT_NE(otherId, here);

    // Only the calling thread lives on in the child, with a copy of the parent's memory. An id
    // remembered there would be the parent's and has to be replaced.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status and leaves with _exit, so it runs neither the
    // remaining tests nor the parent's exit handlers.
    if (child == 0) {
        const std::uint32_t id = Thread::GetCurrentThreadId();
        ::_exit(id == systemId() && id != here && Thread::GetCurrentThreadId() == id ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child kept its parent's thread id";
    // The fork must not disturb the id in the parent.
    EXPECT_EQ(Thread::GetCurrentThreadId(), systemId());
}

TEST(Barrier, OnePartyAlwaysPasses) {
    Barrier b(1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(b.Wait());
}

TEST(Barrier, ExactlyOneOfThreePartiesIsLastInEachCycle) {
    // Both ways of waiting have to give the same result.
    for (bool blocking : {true, false}) {
        Barrier b(3, blocking);
        constexpr int kCycles = 50;
        std::atomic<int> lasts{0};
        std::vector<std::thread> parties;
        for (int p = 0; p < 3; ++p)
            parties.emplace_back([&] {
                // The barrier is used again without a reset, so a fast thread may reach the next
                // cycle while others are still leaving the last one.
                for (int c = 0; c < kCycles; ++c)
                    lasts += b.Wait() ? 1 : 0;
            });
        for (auto& t : parties)
            t.join();
        // Of the 150 calls, 50 return true: one in each cycle.
        EXPECT_EQ(lasts.load(), kCycles) << "blocking " << blocking;
    }
}

// ---- SynchronizedQueue ------------------------------------------------------

using IntQueue = yq::SynchronizedQueue<int>;

TEST(SynchronizedQueue, StartsStoppedAndWarnsOnDoubleStartAndStoppedPush) {
    LogCapture log;
    IntQueue q;
    EXPECT_TRUE(q.IsStopped());
    q.Push(1);
    // A new queue is stopped, so the item was dropped and not stored for later.
    EXPECT_EQ(q.GetCount(), 0u);
    EXPECT_EQ(log.Count("Queue is stopped, item ignored"), 1);
    q.Start();
    q.Start();
    EXPECT_EQ(log.Count("Queue already started"), 1);
    q.Push(2);
    EXPECT_EQ(q.GetCount(), 1u);
}

TEST(SynchronizedQueue, StoppedQueueDrainsWhatItHolds) {
    IntQueue q;
    q.Start();
    for (int i = 1; i <= 3; ++i)
        q.Push(i);
    q.Stop(false);
    int v = 0;
    std::vector<int> got;
    // Pop goes on delivering after the stop and returns false once the queue is empty, which ends
    // the loop. On a running queue it would wait instead.
    while (q.Pop(v))
        got.push_back(v);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));

    q.Start();
    q.Push(4);
    // Discards the 4, so the following Pop finds nothing.
    q.Stop(true);
    EXPECT_FALSE(q.Pop(v));
}

TEST(SynchronizedQueue, CountsPushesAndTheLargestSize) {
    IntQueue q;
    q.Start();
    q.Push(1);
    q.Push(2);
    q.Push(3);
    int v;
    q.Pop(v);
    q.Push(4);
    auto s = q.GetState();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.queued, 3u);
    EXPECT_EQ(s.pushes, 4u);
    // The size went 1, 2, 3, down to 2 with the pop and back to 3. Pops lower neither the largest
    // size nor the number of pushes.
    EXPECT_EQ(s.largest, 3u);
    // Hands out everything in one call, oldest first, and leaves the queue empty.
    EXPECT_EQ(q.TakeAll(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(q.GetCount(), 0u);
}

TEST(SynchronizedQueue, IdleItemFillsAnEmptyRunningQueue) {
    IntQueue q;
    q.Start();
    q.SetIdle(-1);
    int v = 0;
    // The queue is empty, but the idle item spares this Pop from waiting.
    ASSERT_TRUE(q.Pop(v));
    EXPECT_EQ(v, -1);
    q.Push(5);
    ASSERT_TRUE(q.Pop(v));
    EXPECT_EQ(v, 5);
    // One refill with -1 and the push of 5 make 2; the second Pop found the 5 and needed no
    // refill.
    EXPECT_EQ(q.GetState().pushes, 2u) << "an idle refill counts as a push";
    q.Stop(false);
    EXPECT_FALSE(q.Pop(v)) << "no idle item once stopped";
}

TEST(SynchronizedQueue, ConsumersWakeForPushesAndForStop) {
    for (bool blocking : {true, false}) {
        IntQueue q(blocking);
        q.Start();
        std::promise<int> first;
        std::promise<bool> afterStop;
        std::thread consumer([&] {
            int v = 0;
            // The consumer may arrive before or after the push; it gets the 42 in both cases.
            q.Pop(v);
            first.set_value(v);
            afterStop.set_value(q.Pop(v));
        });
        q.Push(42);
        EXPECT_EQ(first.get_future().get(), 42);
        // Has to wake a consumer already waiting in its second Pop, or the join below would never
        // return.
        q.Stop(false);
        EXPECT_FALSE(afterStop.get_future().get());
        consumer.join();
    }
}

TEST(SynchronizedQueue, ItemDestructorMayPushToTheSameQueue) {
    using FnQueue = yq::SynchronizedQueue<std::function<void()>>;
    FnQueue q;
    q.Start();
    struct PushOnDestroy {
        FnQueue* q = nullptr;
        ~PushOnDestroy() {
            if (q)
                q->Push([] {});
        }
    };
    auto holder = std::make_shared<PushOnDestroy>();
    holder->q = &q;
    q.Push([holder] {});
    // The queued function now holds the last reference, so the destructor runs at the moment the
    // queue drops the item. If the queue held a non-recursive lock at that point, the destructor's
    // Push would block on it.
    holder.reset();
    q.Stop(true); // drops the item, whose destructor pushes (and is refused)
    EXPECT_EQ(q.GetCount(), 0u);
}

} // namespace
