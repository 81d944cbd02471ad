#include "Core/Thread/OwnerThread.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST_F(OwnerFixture, WithoutHookOnlyThePlatformMainThreadRunsInPlace) {
    ASSERT_TRUE(yq::system::IsPlatformMainThread());
    bool ranHere = false;
    EXPECT_TRUE(RunOnOwner([&] { ranHere = true; }));
    EXPECT_TRUE(ranHere);

    std::atomic<bool> ranThere{false};
    bool result = true;
    std::thread worker([&] {
        EXPECT_FALSE(yq::system::IsPlatformMainThread());
        result = RunOnOwner([&] { ranThere = true; });
    });
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ranThere);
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

} // namespace
