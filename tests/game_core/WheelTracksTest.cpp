// Wheel tracks: segments, lifts, jumps, turn frames and the state table.

#include "game_core/WheelTracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Keeps a copy of each event in order of arrival, so a test can look at events from earlier
// frames. In these tests type 0 is a painted segment and type 1 a reset.
struct Recorder : WheelTrackSink {
    void OnWheelTrackEvent(const WheelTrackEvent& e) override { events.push_back(e); }
    std::vector<WheelTrackEvent> events;
    int Count(int type) const {
        int n = 0;
        for (const auto& e : events) n += e.type == type;
        return n;
    }
};

// One vehicle with one wheel in contact, inside a region wide enough for the tests' points. The
// agent and the vehicle hold pointers to set and wheels, so these members must stay in place while
// frames are run.
class WheelTracks : public ::testing::Test {
protected:
    void SetUp() override {
        WheelTrackAtlasSet::Region r;
        for (int k = 0; k < 3; ++k) r.min[k] = -1000000, r.max[k] = 1000000;
        // A non-zero start value makes it visible that painting into the region sets idle back to
        // 0.
        r.idle = 9;
        set.regions.push_back(r);
        agent.atlas = &set;
        vehicle.vehicleIndex = 0;
        vehicle.entityAlive = true;
        vehicle.wheelCount = 1;
        vehicle.wheels = wheels;
        wheels[0].contact = true;
        wheels[0].size = 0.5f;
    }
    // Leaves centre[1] alone, so the height of the wheel does not change between frames.
    void At(int i, float x, float z) {
        wheels[i].centre[0] = x;
        wheels[i].centre[2] = z;
    }
    // Emits for object 3 and then advances the counter, because the caller and not the agent moves
    // it on. The choice of a vehicle's turn depends on that counter.
    void Frame() {
        agent.EmitWheelTrackEvents(3, vehicle, &sink, params);
        ++agent.frameCounter;
    }

    WheelTrackAgent agent;
    WheelTrackAtlasSet set;
    WheelTrackVehicle vehicle;
    WheelTrackWheel wheels[20];
    WheelTrackParams params;
    Recorder sink;
};

TEST_F(WheelTracks, SegmentsFollowTheContactPoint) {
    At(0, 1.0f, 0.0f);
    // The contact point is (1, -0.25, 0), about 1.03 from the origin, so it is just past the
    // one-metre limit and gives a reset without a width.
    Frame();  // from the origin: more than a metre, a jump
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].type, 1);
    EXPECT_EQ(sink.events[0].object, 3);
    EXPECT_EQ(sink.events[0].width, 0.0f);
    At(0, 1.5f, 0.0f);
    Frame();
    ASSERT_EQ(sink.events.size(), 2u);
    const WheelTrackEvent& e = sink.events[1];
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.startsTrack, 1);  // first segment after the jump
    EXPECT_NEAR(e.point[0], 1.5f, 1e-4f);
    EXPECT_NEAR(e.point[1], -0.25f, 1e-4f);  // half the wheel below its centre
    EXPECT_NEAR(e.length, 0.5f, 1e-4f);
    EXPECT_NEAR(e.direction[0], 1.0f, 1e-6f);
    EXPECT_NEAR(e.width, 0.5f, 1e-4f);
    EXPECT_EQ(e.up[1], 1.0f);
    EXPECT_EQ(set.regions[0].idle, 0);
    const WheelTrackState* s = agent.FindWheelTrackState(3, 0);
    // The jump painted nothing, so the count and the painted length cover the half-metre segment
    // alone.
    EXPECT_EQ(s->paintCount, 1);
    EXPECT_NEAR(s->paintedLength, 0.5f, 1e-4f);
    At(0, 1.75f, 0.0f);
    Frame();
    EXPECT_EQ(sink.events[2].startsTrack, 0);
}

TEST_F(WheelTracks, ALiftStartsANewTrackFromTheLastPoint) {
    At(0, 0.0f, 0.0f);
    Frame();
    At(0, 0.2f, 0.0f);
    Frame();
    wheels[0].contact = false;
    Frame();
    EXPECT_EQ(sink.events.back().type, 1);
    // The lift drops the track but not the last point, which is why the next segment can be
    // measured from x = 0.2 to x = 0.5.
    EXPECT_EQ(agent.FindWheelTrackState(3, 0)->hasTrack, 0);
    wheels[0].contact = true;
    At(0, 0.5f, 0.0f);
    Frame();
    const WheelTrackEvent& e = sink.events.back();
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.startsTrack, 1);
    EXPECT_NEAR(e.length, 0.3f, 1e-4f);  // measured from the point before the lift
}

// With index 1 and stride 4, (1 ^ frame) % 4 is 0 for frames 1, 5 and 9. Segments are sent in the
// frames between as well, but resets and segments marked with turn have to wait for such a frame.
TEST_F(WheelTracks, AStrideSendsResetsOnlyOnTheVehiclesTurn) {
    agent.stride = 4;
    vehicle.vehicleIndex = 1;
    std::vector<int> resetFrames, turnFrames;
    for (int f = 0; f < 12; ++f) {
        const std::size_t before = sink.events.size();
        wheels[0].contact = (f % 3) != 0;  // lifts every third frame
        At(0, 0.01f * float(f), 0.0f);
        // Read before Frame(), which increments the counter; reading it afterwards would shift the
        // recorded frames by one.
        const std::uint32_t frame = agent.frameCounter;
        Frame();
        for (std::size_t k = before; k < sink.events.size(); ++k) {
            if (sink.events[k].type == 1) resetFrames.push_back(int(frame));
            if (sink.events[k].type == 0 && sink.events[k].turn) turnFrames.push_back(int(frame));
        }
    }
    for (int f : resetFrames) EXPECT_EQ((1u ^ std::uint32_t(f)) % 4u, 0u) << f;
    for (int f : turnFrames) EXPECT_EQ((1u ^ std::uint32_t(f)) % 4u, 0u) << f;
    EXPECT_FALSE(resetFrames.empty());
    // The wheel is lifted in steps 0, 3, 6 and 9, which leaves 8 of the 12 steps with contact.
    EXPECT_EQ(sink.Count(0), 8);  // every frame with contact gives a segment
    EXPECT_FALSE(turnFrames.empty());
}

TEST_F(WheelTracks, OnlySixteenWheelsAndOneHundredTwentyEightStates) {
    vehicle.wheelCount = 20;
    for (auto& w : wheels) {
        w.contact = true;
        w.size = 0.5f;
    }
    Frame();
    for (const auto& e : sink.events) EXPECT_LT(e.wheel, 16);
    // Looking up the same object and wheel again gives the same state, so a lookup adds an entry
    // just the first time.
    EXPECT_EQ(agent.FindWheelTrackState(3, 16 + 100), agent.FindWheelTrackState(3, 116));
    // The table fills up: later pairs get no state and no events.
    for (int o = 100; o < 300; ++o) agent.FindWheelTrackState(o, 0);
    // The loop asks for 200 new pairs, more than the 128 states can hold. The lookup then returns
    // null, so callers have to check the result.
    EXPECT_EQ(agent.FindWheelTrackState(999, 0), nullptr);
    sink.events.clear();
    agent.EmitWheelTrackEvents(999, vehicle, &sink, params);
    EXPECT_TRUE(sink.events.empty());
    // A sink is optional.
    agent.EmitWheelTrackEvents(3, vehicle, nullptr, params);
}

// The results stay within 0.02 and 1. Load 1 gives 0.1, a tenth of that load ends on the lower
// limit 0.02 and a hundredfold scale on the upper limit 1, while ten times the load gives just
// 0.16. Zero motion and NaN inputs end on the lower limit too.
TEST(WheelTrackGrip, StillWheelsGetTheSmallestGrip) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float load, motion, scale, want;
    } cases[] = {{10.0f, 0.0f, 1.0f, 0.02f}, {0.0f, 0.0f, 1.0f, 0.02f}, {10.0f, nan, 1.0f, 0.02f},
                 {10.0f, 1.0f, 1.0f, 0.16f}, {1.0f, 1.0f, 1.0f, 0.1f},   {0.1f, 1.0f, 1.0f, 0.02f},
                 {nan, 1.0f, 1.0f, 0.02f},   {1.0f, 1.0f, 100.0f, 1.0f}};
    for (const Case& c : cases) EXPECT_NEAR(WheelTrackGrip(c.load, c.motion, c.scale), c.want, 1e-6f);
}

TEST_F(WheelTracks, AStillVehicleWritesNoNaN) {
    wheels[0].trackLoad = 5.0f;  // the reference motion stays zero
    At(0, 0.1f, 0.0f);
    Frame();
    At(0, 0.2f, 0.0f);
    Frame();
    for (const auto& e : sink.events) {
        EXPECT_TRUE(std::isfinite(e.grip));
        EXPECT_TRUE(std::isfinite(e.strength));
    }
    // Both frames give the smallest grip 0.02. The expected 0.015 fits a value that starts at 0
    // and goes half-way to the new grip each frame: 0.01, then 0.015.
    EXPECT_NEAR(agent.FindWheelTrackState(3, 0)->smoothedGrip, 0.02f * 0.75f, 1e-6f);
}

TEST_F(WheelTracks, PointsOutsideEveryRegionPaintNothing) {
    // Points are compared with the region in integer units, 8192 to the metre, so x = 0 lies
    // inside this limit and x = 0.5 far outside.
    set.regions[0].max[0] = 100;
    At(0, 0.0f, 0.0f);
    Frame();
    At(0, 0.5f, 0.0f);  // x = 4096, beyond the region
    Frame();
    EXPECT_EQ(sink.Count(0), 1);
    // Since the refused point is not stored, the segment painted after the default region is set
    // still starts at x = 0.
    EXPECT_EQ(agent.FindWheelTrackState(3, 0)->lastPoint[0], 0);  // the old point is kept
    // The value is an index into regions. Region 0 now accepts the point although it lies beyond
    // that region's own limits.
    set.defaultRegion = 0;  // a default region takes them
    Frame();
    EXPECT_EQ(sink.Count(0), 2);
}

}  // namespace
