#include "Core/Thread/OwnerThread.h"

#include "Core/System/SDLPlatform.h"
#include "Core/Thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using yq::system::OwnerHookPair;
using yq::system::RunOnOwner;
using yq::system::SetOwnerHook;

// Behaves like the application's hook: runs in place on the recorded owner
// thread, refuses everywhere else.
struct OwnerFixture : ::testing::Test {
    std::thread::id owner = std::this_thread::get_id();
    int hookCalls = 0;

    static bool Hook(void* user, void (*callback)(void*), void* argument) {
        auto* self = static_cast<OwnerFixture*>(user);
        ++self->hookCalls;
        if (!callback || !argument || std::this_thread::get_id() != self->owner)
            return false;
        callback(argument);
        return true;
    }
    void Install() { SetOwnerHook({this, &Hook}); }
    void TearDown() override { SetOwnerHook({}); }
};

TEST_F(OwnerFixture, EmptyTaskIsRefusedWithoutCallingTheHook) {
    Install();
    EXPECT_FALSE(RunOnOwner({}));
    EXPECT_EQ(hookCalls, 0);
}

// With no hook installed and SDL not yet initialised by anyone, the process's initial
// thread stands for SDL's main thread: its calls run in place, a worker's are refused.
// Once that thread initialises SDL nothing changes for either. Run in a fresh process so
// that no earlier test has initialised SDL.
TEST(OwnerThread, WithoutHookTheInitialThreadRunsInPlaceBeforeSdlIsInitialisedAndWorkersNeverDo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            yq::system::SetOwnerHook({});
            auto callFromWorker = [] {
                bool result = true;
                std::atomic<bool> ran{false};
                std::thread worker([&] { result = RunOnOwner([&] { ran = true; }); });
                worker.join();
                return result || ran;
            };
            bool hereRan = false;
            const bool hereBefore = RunOnOwner([&] { hereRan = true; });
            const bool workerBefore = callFromWorker();

            yq::sdl::Init(yq::sdl::INIT_EVENTS);
            bool afterRan = false;
            const bool afterResult = RunOnOwner([&] { afterRan = true; });
            const bool workerAfter = callFromWorker();
            yq::sdl::Quit();
            std::fprintf(stderr, "before init: here result=%d ran=%d, worker=%d; after init: here result=%d ran=%d, worker=%d\n",
                         int(hereBefore), int(hereRan), int(workerBefore), int(afterResult), int(afterRan),
                         int(workerAfter));
            std::fflush(stderr);
            std::_Exit(hereBefore && hereRan && !workerBefore && afterResult && afterRan && !workerAfter ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "before init: here result=1 ran=1, worker=0; after init: here result=1 ran=1, worker=0");
}

TEST_F(OwnerFixture, HookRunsOwnerCallsInPlaceAndRefusesOtherThreads) {
    Install();
    bool ran = false;
    EXPECT_TRUE(RunOnOwner([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(hookCalls, 1);

    std::atomic<bool> ranFromWorker{false};
    bool result = true;
    std::thread worker([&] { result = RunOnOwner([&] { ranFromWorker = true; }); });
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ranFromWorker);
    EXPECT_EQ(hookCalls, 2);
}

TEST_F(OwnerFixture, RefusedTaskIsDestroyedBeforeTheCallReturns) {
    Install();
    auto token = std::make_shared<int>(7);
    std::thread worker([&, copy = token]() mutable {
        RunOnOwner([held = std::move(copy)] {});
    });
    worker.join();
    EXPECT_EQ(token.use_count(), 1);
}

// A hook that hands the callback to a separate owner thread and waits, as the
// update worker's route does: the caller sees the task's effects on return.
TEST(OwnerThread, HandOffHookReturnsAfterTheOwnerRanTheTask) {
    struct HandOff {
        static bool Hook(void*, void (*callback)(void*), void* argument) {
            std::thread ownerThread([&] { callback(argument); });
            ownerThread.join();
            return true;
        }
    };
    SetOwnerHook({nullptr, &HandOff::Hook});
    std::thread::id ranOn;
    int value = 0;
    EXPECT_TRUE(RunOnOwner([&] {
        ranOn = std::this_thread::get_id();
        value = 42;
    }));
    SetOwnerHook({});
    EXPECT_EQ(value, 42);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

// With no hook installed, the thread that may run owner work in place is the one SDL
// calls its main thread: the program initialises SDL on the frame-dispatcher thread,
// not on the process's initial thread. Run in a fresh process so that no earlier test
// has already made some thread SDL's main thread.
TEST(OwnerThread, WithoutHookTheThreadThatInitialisedSdlRunsInPlace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            yq::system::SetOwnerHook({});
            bool sdlThreadResult = false;
            bool sdlThreadRan = false;
            yq::Thread frameThread("frame dispatcher", [&] {
                yq::sdl::Init(yq::sdl::INIT_EVENTS); // as the window start-up does
                sdlThreadResult = RunOnOwner([&] { sdlThreadRan = true; });
                yq::sdl::Quit();
            });
            frameThread.Join();
            bool initialRan = false;
            const bool initialResult = RunOnOwner([&] { initialRan = true; });
            std::fprintf(stderr, "sdl thread: result=%d ran=%d; initial thread: result=%d ran=%d\n",
                         int(sdlThreadResult), int(sdlThreadRan), int(initialResult), int(initialRan));
            std::fflush(stderr);
            std::_Exit(sdlThreadResult && sdlThreadRan && !initialResult && !initialRan ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "sdl thread: result=1 ran=1; initial thread: result=0 ran=0");
}

} // namespace
