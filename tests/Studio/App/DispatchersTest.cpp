// The application's two dispatchers: creation, replacement and release.

#include "TestSupport.h"

#include "Core/Thread/Dispatcher.h"
#include "Studio/App/AppDispatchers.h"
#include "Studio/App/Context.h"

#include <gtest/gtest.h>

namespace yq::test {
namespace {

using studio::Context;

// One InitDispatcher call has to fill both pointers. They are asserted before use, since the
// checks that follow dereference them.
TEST(AppDispatchers, InitCreatesTheFrameAndUpdateDispatchers) {
    LogCapture capture;
    Context context;
    studio::InitDispatcher(context);
    ASSERT_TRUE(context.frameDispatcher);
    ASSERT_TRUE(context.updateDispatcher);
    EXPECT_EQ(context.frameDispatcher->GetName(), "frame dispatcher");
    EXPECT_EQ(context.frameDispatcher->GetMode(), Dispatcher::kFrame);
    EXPECT_EQ(context.updateDispatcher->GetName(), "update loading results");
    EXPECT_EQ(context.updateDispatcher->GetMode(), Dispatcher::kUpdatePhase);
    // The update dispatcher's queue is started: posted work waits for the update phase.
    bool ran = false;
    context.updateDispatcher->RunAsync("probe", [&ran] { ran = true; });
    // A count of one shows that the work was queued and not run inside RunAsync.
    EXPECT_EQ(context.updateDispatcher->GetQueuedCount(), 1u);
    {
        // The scope covers only the running of the queue and ends before the dispatchers are
        // closed.
        DispatcherPhaseScope phase(*context.updateDispatcher);
        context.updateDispatcher->RunQueueOnThisThread();
    }
    EXPECT_TRUE(ran);
    studio::CloseDispatcher(context);
    const auto log = capture.Records();
    EXPECT_GE(FindRecord(log, "main dispatcher initialized"), 0);
    EXPECT_GE(FindRecord(log, "closing main dispatcher"), 0);
    // A negative index means no such record: nothing outside the context held the frame dispatcher
    // here.
    EXPECT_LT(FindRecord(log, "main dispatcher still referenced"), 0);
}

TEST(AppDispatchers, CloseEmptiesBothAndReportsAHeldFrameDispatcherOnce) {
    LogCapture capture;
    Context context;
    studio::InitDispatcher(context);
    // A second owner, so closing cannot destroy the frame dispatcher and has to report it.
    std::shared_ptr<Dispatcher> holder = context.frameDispatcher;
    studio::CloseDispatcher(context);
    EXPECT_FALSE(context.frameDispatcher);
    EXPECT_FALSE(context.updateDispatcher);
    EXPECT_EQ(CountRecords(capture.Records(), "main dispatcher still referenced"), 1);
    // A count of one shows that the context's reference is gone and that closing left no copy
    // elsewhere.
    EXPECT_EQ(holder.use_count(), 1); // the holder keeps it alive
}

TEST(AppDispatchers, InitAgainReplacesAndReleasesTheOldOnes) {
    Context context;
    studio::InitDispatcher(context);
    // Weak pointers watch the old dispatchers without owning them; shared ones would themselves
    // keep them from expiring.
    std::weak_ptr<Dispatcher> oldFrame = context.frameDispatcher;
    std::weak_ptr<Dispatcher> oldUpdate = context.updateDispatcher;
    // Called with no close in between, so the replacement alone must release the old pair.
    studio::InitDispatcher(context);
    EXPECT_TRUE(oldFrame.expired());
    EXPECT_TRUE(oldUpdate.expired());
    EXPECT_TRUE(context.frameDispatcher);
    studio::CloseDispatcher(context);
}

} // namespace
} // namespace yq::test
