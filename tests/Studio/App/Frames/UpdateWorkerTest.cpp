// The update worker's hand-off protocol and the owner-request channel.

#include "Studio/App/UpdateWorker.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace yq::studio {
namespace {

using namespace std::chrono_literals;
using yq::test::WaitUntil;

// Drives an update worker and an owner-request channel across threads and compares what each
// reports. The worker tests pass Work as the opaque argument of both callbacks: the test thread
// sets its switches, the worker's thread raises its counters, and WaitSettled comes between a
// hand-off and the comparison. The channel tests post an OwnerRequest on one thread while another
// calls ServeOne, whose Owner::Run answer becomes the poster's. The last test joins the two: the
// work itself posts requests, so the thread that handed off the frame has to serve them before the
// frame can finish.
struct Work {
    std::atomic<int> runs{0};
    std::atomic<int> hooks{0};
    std::atomic<bool> fail{false};
    std::atomic<bool> block{false};
    const UpdateWorker* worker = nullptr;
    std::atomic<int> onWorkerThread{0};
    static void Run(void* p) {
        auto* w = static_cast<Work*>(p);
        while (w->block)
            std::this_thread::sleep_for(1ms);
        if (w->worker != nullptr && w->worker->IsWorkerThread())
            ++w->onWorkerThread;
        // Counted before the throw, so a failing run still shows in runs; only the worker's
        // completed count tells the two apart.
        ++w->runs;
        if (w->fail)
            throw 1;
    }
    static void Hook(void* p) { ++static_cast<Work*>(p)->hooks; }
};

// Waits until the worker leaves the running states.
std::uint8_t WaitSettled(const UpdateWorker& worker) {
    // Idle counts as settled, so this must follow a successful Handoff. If the wait gives up, the
    // state returned is still a running one and the caller's comparison fails.
    WaitUntil([&] {
        const std::uint8_t s = worker.GetState();
        return s == UpdateWorker::Done || s == UpdateWorker::Failed || s == UpdateWorker::Idle;
    });
    return worker.GetState();
}

TEST(UpdateWorkerTest, HandoffRunsOnceAndRearms) {
    Work work;
    UpdateWorker worker;
    // Set before Start, because the worker's thread reads this plain pointer without
    // synchronisation.
    work.worker = &worker;
    EXPECT_FALSE(worker.Handoff()) << "no hand-off before the worker is started";
    ASSERT_TRUE(worker.Start(&Work::Run, &work, &Work::Hook, &work));
    EXPECT_FALSE(worker.Start(&Work::Run, &work, nullptr, nullptr)) << "a started worker is not started again";
    for (int frame = 1; frame <= 3; ++frame) {
        ASSERT_TRUE(worker.Handoff());
        // Holds whether the work is still running or already Done: only Rearm opens the next
        // hand-off.
        EXPECT_FALSE(worker.Handoff()) << "one hand-off per frame";
        ASSERT_EQ(WaitSettled(worker), UpdateWorker::Done);
        EXPECT_TRUE(worker.Rearm());
        EXPECT_FALSE(worker.Rearm());
    }
    EXPECT_EQ(work.runs, 3);
    EXPECT_EQ(work.hooks, 3);
    EXPECT_EQ(worker.GetHandoffCount(), 3u);
    EXPECT_EQ(worker.GetCompletedCount(), 3u);
    EXPECT_EQ(work.onWorkerThread, 3) << "the work runs on the worker's thread";
    EXPECT_FALSE(worker.IsWorkerThread());
    worker.Stop();
    EXPECT_EQ(worker.GetState(), UpdateWorker::Idle);
}

TEST(UpdateWorkerTest, ThrowingWorkFailsUncountedAndStillWakes) {
    Work work;
    work.fail = true;
    UpdateWorker worker;
    ASSERT_TRUE(worker.Start(&Work::Run, &work, &Work::Hook, &work));
    ASSERT_TRUE(worker.Handoff());
    EXPECT_EQ(WaitSettled(worker), UpdateWorker::Failed);
    EXPECT_FALSE(worker.Rearm()) << "a failed worker is never re-armed";
    EXPECT_EQ(worker.GetCompletedCount(), 0u);
    EXPECT_EQ(worker.GetHandoffCount(), 1u);
    // Waits for the hook separately, so the check does not depend on it having run by the time
    // Failed is visible.
    EXPECT_TRUE(WaitUntil([&] { return work.hooks != 0; }));
    EXPECT_EQ(work.hooks, 1);
}

TEST(UpdateWorkerTest, StopWhileRunningDropsTheResult) {
    Work work;
    work.block = true;
    UpdateWorker worker;
    ASSERT_TRUE(worker.Start(&Work::Run, &work, &Work::Hook, &work));
    ASSERT_TRUE(worker.Handoff());
    // Makes Stop meet work that has already begun, not a hand-off the worker has yet to pick up.
    ASSERT_TRUE(WaitUntil([&] { return worker.GetState() == UpdateWorker::Running; }));
    // Stop blocks this thread until the work returns, and the work returns only once block is
    // cleared, so another thread has to clear it. The 20 ms delay gives Stop time to begin first.
    std::thread release([&] {
        std::this_thread::sleep_for(20ms);
        work.block = false;
    });
    worker.Stop(); // joins after the running work returns
    release.join();
    EXPECT_EQ(work.runs, 1);
    EXPECT_EQ(work.hooks, 0) << "a stopped worker wakes nobody";
    EXPECT_EQ(worker.GetCompletedCount(), 0u);
    EXPECT_EQ(worker.GetState(), UpdateWorker::Idle);
    EXPECT_FALSE(worker.Start(nullptr, nullptr, nullptr, nullptr)) << "no work function";
}

// ---- owner-request channel ------------------------------------------------------------

struct Owner {
    // Plain ints suffice: Run executes on the thread that calls ServeOne, which is the test's own.
    int callbacks = 0;
    int platformRequests = 0;
    bool active = true;
    static bool Run(void* p, const OwnerRequest& r) {
        auto* o = static_cast<Owner*>(p);
        // Checked before the callback, so a refused request has no side effect.
        if (r.requiresActive && !o->active)
            return false;
        if (r.callback) {
            r.callback(r.callbackArgument);
            return true;
        }
        ++o->platformRequests;
        // Granting just one kind lets a test see a false that comes from the owner, not from the
        // channel.
        return r.platformRequest.kind == PlatformRequestKind::SetVSyncMode;
    }
};

void Count(void* p) { ++*static_cast<int*>(p); }
void Throw(void*) { throw 1; }

// Posts from a second thread while this one serves; the poster's answer.
bool PostAndServe(OwnerRequestChannel& channel, const OwnerRequest& request, Owner& owner) {
    std::atomic<bool> done{false};
    bool answer = false;
    std::thread poster([&] {
        answer = channel.Post(request);
        done = true;
    });
    // Ends when Post returns, not when something was served, so a request the channel refuses also
    // ends the loop. The join then orders the write of answer before its read.
    while (!done) {
        channel.ServeOne(&Owner::Run, &owner);
        std::this_thread::sleep_for(100us);
    }
    poster.join();
    return answer;
}

TEST(OwnerRequestChannelTest, RequestShapesAreChecked) {
    OwnerRequestChannel channel;
    int counter = 0;
    struct Case {
        const char* what;
        bool platform;
        void (*callback)(void*);
        void* argument;
    };
    const Case refused[] = {
        {"neither request nor callback", false, nullptr, nullptr},
        {"both request and callback", true, &Count, &counter},
        {"callback without argument", false, &Count, nullptr},
    };
    for (const Case& c : refused) {
        OwnerRequest r;
        r.hasPlatformRequest = c.platform;
        r.callback = c.callback;
        r.callbackArgument = c.argument;
        EXPECT_FALSE(channel.Post(r)) << c.what; // refused at once: nobody serves here
    }
    EXPECT_EQ(channel.GetServedCount(), 0u);
    EXPECT_FALSE(channel.IsPending());
}

TEST(OwnerRequestChannelTest, ServedRequestsAnswerTheirResult) {
    OwnerRequestChannel channel;
    Owner owner;
    int counter = 0;
    OwnerRequest callback;
    callback.callback = &Count;
    callback.callbackArgument = &counter;
    EXPECT_TRUE(PostAndServe(channel, callback, owner));
    EXPECT_EQ(counter, 1);

    OwnerRequest vsync;
    vsync.hasPlatformRequest = true;
    vsync.platformRequest = PlatformRequest::SetVSyncMode(1);
    EXPECT_TRUE(PostAndServe(channel, vsync, owner));
    // The copy keeps hasPlatformRequest set; only the request itself changes.
    OwnerRequest resize = vsync;
    resize.platformRequest = PlatformRequest::ResizeWindow(10, 10);
    EXPECT_FALSE(PostAndServe(channel, resize, owner)) << "the request's own answer";

    owner.active = false;
    EXPECT_FALSE(PostAndServe(channel, callback, owner)) << "needs the renderer up";
    EXPECT_EQ(counter, 1) << "nothing ran";
    callback.requiresActive = false;
    EXPECT_TRUE(PostAndServe(channel, callback, owner));
    // Five posts reached the owner: callback, vsync, resize, the inactive callback and the last
    // callback. The two answered false count as well, so served does not mean granted.
    EXPECT_EQ(channel.GetServedCount(), 5u);
    EXPECT_FALSE(channel.HasFailed());
}

TEST(OwnerRequestChannelTest, ThrowingRequestClosesTheChannelForGood) {
    OwnerRequestChannel channel;
    Owner owner;
    OwnerRequest bad;
    bad.callback = &Throw;
    // Throw ignores its argument, but a callback without one would be refused before it ran.
    bad.callbackArgument = &owner;
    // The exception is raised inside ServeOne on this thread and must not escape it: unwinding
    // past the still joinable poster would terminate the program.
    EXPECT_FALSE(PostAndServe(channel, bad, owner));
    EXPECT_TRUE(channel.HasFailed());
    EXPECT_TRUE(channel.IsClosed());
    int counter = 0;
    OwnerRequest good;
    good.callback = &Count;
    good.callbackArgument = &counter;
    EXPECT_FALSE(channel.Post(good)) << "closed: false at once";
    EXPECT_EQ(counter, 0);
}

TEST(OwnerRequestChannelTest, AbortAnswersAPendingPosterFalse) {
    OwnerRequestChannel channel;
    int counter = 0;
    OwnerRequest r;
    r.callback = &Count;
    r.callbackArgument = &counter;
    // Starts true so that the false checked below can only come from Post.
    bool answer = true;
    std::thread poster([&] { answer = channel.Post(r); });
    // Abort has to find the request already pending, or the test would exercise a post to an
    // aborted channel instead.
    while (!channel.IsPending())
        std::this_thread::sleep_for(100us);
    channel.Abort();
    poster.join();
    EXPECT_FALSE(answer);
    EXPECT_EQ(counter, 0);
    // The null owner is never dereferenced, since Run is not called when nothing is pending.
    EXPECT_FALSE(channel.ServeOne(&Owner::Run, nullptr)) << "nothing left to serve";
}

// The frame thread's wait: woken by a request and by the worker's completion hook.
TEST(OwnerRequestChannelTest, FrameThreadServesWhileWaitingForTheWorker) {
    struct Frame {
        UpdateWorker worker;
        OwnerRequestChannel channel;
        int ownerCalls = 0;
        static void Update(void* p) {
            auto* f = static_cast<Frame*>(p);
            OwnerRequest r;
            r.callback = &Count;
            r.callbackArgument = &f->ownerCalls;
            // Each Post blocks until the frame thread serves it. A false answer throws, which
            // leaves the worker Failed and makes the Rearm below fail the test.
            for (int i = 0; i < 3; ++i)
                if (!f->channel.Post(r))
                    throw 2;
        }
        static void Wake(void* p) { static_cast<Frame*>(p)->channel.WakeAll(); }
    } frame;
    Owner owner;
    ASSERT_TRUE(frame.worker.Start(&Frame::Update, &frame, &Frame::Wake, &frame));
    for (int turn = 0; turn < 20; ++turn) {
        ASSERT_TRUE(frame.worker.Handoff());
        for (;;) {
            const std::uint8_t s = frame.worker.GetState();
            if (s == UpdateWorker::Done || s == UpdateWorker::Failed)
                break;
            // The predicate is true while the work is in progress and false once it settles.
            // Completion brings no request, so the Wake hook is what gets this thread to look at
            // the state again.
            frame.channel.WaitForRequestOr([&] {
                const std::uint8_t st = frame.worker.GetState();
                return st != UpdateWorker::Done && st != UpdateWorker::Failed && st != UpdateWorker::Idle;
            });
            // After a wake by completion there may be nothing to serve; the loop then simply reads
            // the state again and leaves.
            frame.channel.ServeOne(&Owner::Run, &owner);
        }
        ASSERT_TRUE(frame.worker.Rearm());
    }
    // 20 turns of 3 posts each give 60 callbacks, while the worker completes once per turn.
    EXPECT_EQ(frame.ownerCalls, 60);
    EXPECT_EQ(frame.channel.GetServedCount(), 60u);
    EXPECT_EQ(frame.worker.GetCompletedCount(), 20u);
}

} // namespace
} // namespace yq::studio
