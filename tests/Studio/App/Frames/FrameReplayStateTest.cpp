// Dropped frames and their report lines, the overlap deferral and its statistics.

#include "Studio/App/FrameReplayState.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace yq::test {
namespace {

using studio::DeferInputs;
using studio::FrameDropCounters;

const char* kFirstDrop = "RenderWholeFrame: frame dropped; rendering continues with the next frame (the renderer "
                         "warning above names the cause)";

// The runs sit on either side of the threshold: 299 drops and a replay, 301 drops and a replay,
// then a single drop.
TEST(FrameDropTest, WarningOnceErrorAtThreeHundredRecoveryAfter) {
    LogCapture log;
    FrameDropCounters drops;
    for (int i = 0; i < 299; ++i)
        drops.OnDropped();
    // The replay has to end the run. If the count carried over, the next run would reach 300 on
    // its first drop.
    drops.OnReplayed(); // after 299: nothing to report
    for (int i = 0; i < 300; ++i)
        drops.OnDropped();
    drops.OnDropped(); // 301: the error is not repeated
    drops.OnReplayed();
    drops.OnDropped(); // a later run of drops: no second warning
    const std::vector<LogRecord> r = log.Records();
    EXPECT_EQ(CountRecords(r, kFirstDrop), 1);
    EXPECT_EQ(CountRecords(r, "RenderWholeFrame: 300 consecutive frames dropped; rendering keeps retrying"), 1);
    EXPECT_EQ(CountRecords(r, "RenderWholeFrame: 299 consecutive frames dropped; rendering keeps retrying"), 0);
    EXPECT_EQ(CountRecords(r, "RenderWholeFrame: rendering recovered after 301 dropped frames"), 1);
    // Recovery is reported just for a run long enough to have raised the error, so the 299-drop
    // run ends silently.
    EXPECT_FALSE(AnyRecordContains(r, "recovered after 299"));
    // The total runs on across replays, 299 + 300 + 1 + 1 = 601, while the consecutive count
    // restarts and holds just the last drop.
    EXPECT_EQ(drops.total, 601u);
    EXPECT_EQ(drops.consecutive, 1u);
}

TEST(FrameDeferTest, OnlyAClientOnlyOverlapFrameWaits) {
    // The base frame may wait, and each case below changes one field of it, so a refusal can be
    // put down to that field alone.
    DeferInputs base;
    base.published = true;
    base.workerRunning = true;
    base.workerMode = 2;
    base.client = true;
    EXPECT_TRUE(studio::ShouldDeferFrame(base));
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to a plain function pointer.
        void (*change)(DeferInputs&);
    };
    const Case refused[] = {
        {"not published", [](DeferInputs& d) { d.published = false; }},
        {"no picture", [](DeferInputs& d) { d.noPicture = true; }},
        {"no worker", [](DeferInputs& d) { d.workerRunning = false; }},
        {"worker at a frame boundary", [](DeferInputs& d) { d.workerMode = 1; }},
        {"no client", [](DeferInputs& d) { d.client = false; }},
        {"VR client", [](DeferInputs& d) { d.clientVR = true; }},
        {"server in the process", [](DeferInputs& d) { d.server = true; }},
        {"thumbnail running", [](DeferInputs& d) { d.thumbnailRunning = true; }},
        {"client capture pending", [](DeferInputs& d) { d.clientCapturePending = true; }},
        {"pixel check running", [](DeferInputs& d) { d.pixelCheckRunning = true; }},
    };
    for (const Case& c : refused) {
        // A fresh copy per case keeps the changes from adding up.
        DeferInputs d = base;
        c.change(d);
        EXPECT_FALSE(studio::ShouldDeferFrame(d)) << c.what;
    }
}

TEST(FrameDeferTest, OverlapOfReplayAndUpdate) {
    struct Case {
        // The replay runs from t0 to now; start and end are the latest update's times. An end
        // before the start means that update is still running, as with 9.5 and 9.0. In the last
        // case the end is also the earlier, but the start, 10.5, lies after now, so nothing
        // overlaps.
        double now, t0, start, end;
        bool overlapped;
        const char* what;
    };
    const Case cases[] = {
        {10.0, 9.0, 9.5, 9.0, true, "an update in flight during the replay"},
        {10.0, 9.0, 8.0, 9.5, true, "an update that ended after the replay began"},
        {10.0, 9.0, 8.0, 8.5, false, "the last update ended before the replay"},
        {10.0, 9.0, 10.5, 8.0, false, "the update starts after now"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(studio::ReplayOverlappedUpdate(c.now, c.t0, c.start, c.end), c.overlapped) << c.what;
}

TEST(FrameDeferTest, OverlapReportAtTheHundredTwentiethFrameOnly) {
    for (const bool anyOverlap : {true, false}) {
        LogCapture log;
        studio::OverlapState state;
        // Going on to 200 shows that the verdict is not repeated after frame 120. Only i == 5
        // overlaps, which gives the "1 replay/present intervals" in the passing line.
        for (int i = 0; i < 200; ++i)
            studio::CountOverlappedReplay(state, anyOverlap && i == 5, true);
        const std::vector<LogRecord> r = log.Records();
        const int passed = CountRecords(r, "RenderNativeOverlapFrames: PASSED (120 retained frames, bounded single "
                                           "pending frame, 1 replay/present intervals overlapped update)");
        const int failed = CountRecords(r, "RenderNativeOverlapFrames: FAILED (no update in flight during replay)");
        EXPECT_EQ(passed, anyOverlap ? 1 : 0);
        EXPECT_EQ(failed, anyOverlap ? 0 : 1);
        // This counter takes in frames with and without an overlap and goes on after the report,
        // so both rounds end at 200.
        EXPECT_EQ(state.replayedOverlapped, 200u);
    }
}

} // namespace
} // namespace yq::test
