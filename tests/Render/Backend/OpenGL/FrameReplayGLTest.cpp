// The frame replay object's own state: the report-once filter, recycled shells,
// captured render targets, leases through the replay, and a fence failure that
// keeps resources until shutdown. GL sync calls are answered by a fake.

#include "Core/File/LogCapture.h"
#include "Render/Backend/OpenGL/FrameReplayGL.h"

#include <gtest/gtest.h>

#include <string>

namespace yq::render {
namespace {

// The three arguments together form the key, so the same two texts with another number count as a
// new key and are reported again.
TEST(FrameReplayGLTest, ReportsEachKeyOnceAndAtMost256Keys) {
    RenderFrameReplayGL replay;
    EXPECT_TRUE(replay.ShouldReport("dropped picture", "stale", 0));
    EXPECT_FALSE(replay.ShouldReport("dropped picture", "stale", 0));
    EXPECT_TRUE(replay.ShouldReport("dropped picture", "refused", 0));
    EXPECT_TRUE(replay.ShouldReport("dropped picture", "stale", 1));
    // The three keys accepted above leave 253 places. The first 253 of these 300 distinct texts
    // fill them, so the probe after the loop is refused although its own key was never seen.
    for (int i = 0; i < 300; ++i)
        replay.ShouldReport("replay", std::to_string(i), 0);
    EXPECT_FALSE(replay.ShouldReport("constant arena", "", 0)) << "the filter holds 256 keys at most";
}

TEST(FrameReplayGLTest, ShellsAreReusedLastInFirstOutAndCapped) {
    auto replay = std::make_unique<RenderFrameReplayGL>();
    EXPECT_EQ(replay->TakeRecycledShell(), nullptr);
    // These addresses serve only for comparison, because ownership moves into the replay. The
    // fourth pointer dangles as soon as its shell is destroyed and must not be dereferenced.
    std::vector<RecordedFrame*> raw;
    for (int i = 0; i < 4; ++i) {
        auto shell = std::make_unique<RecordedFrame>();
        raw.push_back(shell.get());
        replay->RecycleShell(std::move(shell)); // the fourth is destroyed
    }
    // Three shells are kept, so the newest survivor is raw[2], then raw[1], while raw[0] stays
    // inside the replay.
    auto last = replay->TakeRecycledShell();
    EXPECT_EQ(last.get(), raw[2]);
    EXPECT_EQ(replay->TakeRecycledShell().get(), raw[1]);

    // Destroying the replay closes the mailbox and destroys what it still holds.
    auto frame = std::make_unique<RecordedFrame>();
    // The shared pointer keeps the mailbox alive after the replay is gone, which is what lets the
    // test push to it and read its statistics after the reset.
    std::shared_ptr<RenderFrameReplayGL::Mailbox> box = replay->GetMailbox();
    ASSERT_EQ(box->Push(frame, 64), RenderFrameReplayGL::Mailbox::Pushed);
    replay.reset();
    auto another = std::make_unique<RecordedFrame>();
    EXPECT_EQ(box->Push(another, 64), RenderFrameReplayGL::Mailbox::Closed);
    // Neither the frame destroyed with the replay nor the refused one may stay in the byte count.
    EXPECT_EQ(box->GetStatistics().bytesInFlight, 0u);
}

// A sweep ends a period: it drops each target not captured since the sweep before. Target 2 is
// captured again and so outlives target 1 by one sweep, then goes as well.
TEST(FrameReplayGLTest, CapturedTargetsLiveWhileUsedBetweenSweeps) {
    RenderFrameReplayGL replay;
    replay.CaptureTarget(1);
    replay.CaptureTarget(2);
    replay.SweepCapturedTargets(); // both were used in this period
    EXPECT_EQ(replay.GetCapturedTargetCount(), 2u);
    replay.CaptureTarget(2);
    replay.SweepCapturedTargets();
    EXPECT_EQ(replay.GetCapturedTargetCount(), 1u) << "target 1 was not used for a whole period";
    replay.SweepCapturedTargets();
    EXPECT_EQ(replay.GetCapturedTargetCount(), 0u);
}

TEST(FrameReplayGLTest, FenceFailureStopsReservationsAndIsLoggedOnce) {
    // Static because a lambda without captures, the only kind that converts to a plain function
    // pointer, can still read it.
    static bool fail = false;
    const auto savedFence = gl::glFenceSync;
    const auto savedWait = gl::glClientWaitSync;
    const auto savedDelete = gl::glDeleteSync;
    const auto savedFlush = gl::glFlush;
    // A null sync is how glFenceSync reports failure. The 8 is just a non-null value; the fakes
    // never look behind it.
    gl::glFenceSync = [](GLenum, GLbitfield) -> GLsync { return fail ? nullptr : reinterpret_cast<GLsync>(8); };
    // A timeout means the fence has not signalled, so no work ever looks finished to the replay.
    gl::glClientWaitSync = [](GLsync, GLbitfield, GLuint64) -> GLenum { return GL_TIMEOUT_EXPIRED; };
    gl::glDeleteSync = [](GLsync) {};
    gl::glFlush = [] {};
    {
        yq::test::LogCapture log;
        // The inner scope makes the replay's destructor run while the fakes are still installed.
        RenderFrameReplayGL replay;
        ExecutionReservation lease;
        ASSERT_EQ(replay.ReserveExecution(nullptr, {{1, 2, 3, 1}, 0}, lease), ReservationResult::Granted);
        ASSERT_NE(replay.GetLeaseTable().BeginExecution(lease.leaseId), 0u);
        // Switched on only after the execution has begun, so the lease is granted normally and the
        // failure strikes at its release.
        fail = true;
        EXPECT_FALSE(replay.GetLeaseTable().Release(lease.leaseId));
        replay.Poll();
        // The second poll would write the message again if the failure were not remembered.
        replay.Poll();
        EXPECT_TRUE(replay.IsReplayFailed());
        const std::string text = log.Text();
        const std::string line = "RenderFrameReplay: GPU fence failed; resources retained until adapter shutdown";
        EXPECT_NE(text.find(line), std::string::npos);
        EXPECT_EQ(text.find(line), text.rfind(line)) << "logged once";
        ExecutionReservation next;
        EXPECT_EQ(replay.ReserveExecution(nullptr, {{1, 2, 3, 2}, 0}, next), ReservationResult::Unavailable);
    }
    // The flag is static and keeps its value between runs of this test, so it has to go back to
    // false.
    fail = false;
    gl::glFenceSync = savedFence;
    gl::glClientWaitSync = savedWait;
    gl::glDeleteSync = savedDelete;
    gl::glFlush = savedFlush;
}

TEST(FrameReplayGLTest, ValidationLogsItsReasonOncePerKey) {
    yq::test::LogCapture log;
    RenderFrameReplayGL replay;
    // The second turn builds an equal frame with the same number, so its report has the key of the
    // first and must stay silent.
    for (int turn = 0; turn < 2; ++turn) {
        RecordedFrame frame;
        frame.header.frameNumber = 4;
        for (const FrameOperationKind kind : {FrameOperationKind::ColourClear, // no target
                                              FrameOperationKind::TargetBlit,  // default to default
                                              FrameOperationKind::DebugRegionEnd}) {
            FrameOperation op;
            op.kind = std::uint32_t(kind);
            frame.operations.push_back(op);
        }
        // Publication validates with the replay as host, so reports go through its keys.
        std::vector<std::uint8_t> marks(frame.operations.size(), 0);
        EXPECT_FALSE(ValidateFrame(replay, frame, marks));
        // A mark of 1 belongs to an operation that failed. The clear without a target is marked,
        // the other two stay 0, and one failure is enough to make the result false.
        EXPECT_EQ(marks, (std::vector<std::uint8_t>{1, 0, 0}));
    }
    RecordedFrame empty;
    std::vector<std::uint8_t> marks;
    EXPECT_TRUE(ValidateFrame(replay, empty, marks));
    EXPECT_TRUE(marks.empty());
    const std::string text = log.Text();
    const std::string line =
        "RenderFrameReplay: frame 4 colour clear operation 0 skipped, it does not validate (draw 0, offset 0, size 0)";
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_EQ(text.find(line), text.rfind(line)) << "logged once";
}

} // namespace
} // namespace yq::render
