// Flow control of the voxel stream: each estimator's states and factors, the status
// word both ways, raising and lowering the data limit with its log line, and peer
// values (NaN, infinities, extreme stamps) that must keep everything finite.

#include "game_core/kqStreamingFlowControl.h"

#include "../support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace kqstreaming;
using FlowControl::Config;
using FlowControl::PeerControl;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The limits record's defaults, field by field in its order.
TEST(FlowControl, LimitsRecordDefaults) {
    const Config c;
    EXPECT_EQ(c.minLimit, 500000);
    EXPECT_EQ(c.maxLimit, 13000000);
    EXPECT_FLOAT_EQ(c.stallingRatio, 0.5f);
    EXPECT_EQ(c.adjustPeriod, 100000);
    EXPECT_EQ(c.stallingAdjustPeriod, 100000);
    EXPECT_FLOAT_EQ(c.raiseFactor, 1.1f);
    EXPECT_FLOAT_EQ(c.lowerFactor, 0.75f);
    const std::int64_t durations[] = {c.maxStep, c.camInfoPeriodFast, c.camInfoPeriodSlow, c.frqJam, c.frqStall};
    const std::int64_t want[] = {1000000, 10000, 40000, 50000, 200000};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(durations[i], want[i]) << i;
    EXPECT_FLOAT_EQ(c.frqExponent, 1.0f);
    EXPECT_EQ(c.lagJam, 80000);
    EXPECT_EQ(c.lagStall, 200000);
    EXPECT_FLOAT_EQ(c.lagDecay, 0.95f);
    EXPECT_FLOAT_EQ(c.lagExponent, 1.0f);
}

TEST(FlowControl, StatusWordPacksAndUnpacks) {
    struct Case {
        std::int32_t frqState;
        float frqFactor;
        std::int64_t deviation;
        std::int32_t lagState;
        float lagFactor;
        FlowStatusWord word;
    } cases[] = {
        {NOT_SET, 1.0f, 0, NOT_SET, 1.0f, 0xC8000190u},
        {STALLING, 0.0f, 16383000, STALLING, 0.0f, 3u | (16383u << 9) | (3u << 23)},
        {JAMMING, 0.5f, 125999, FLOWING, 0.25f, 2u | (50u << 2) | (125u << 9) | (1u << 23) | (25u << 25)},
        // Out-of-range values are held to the fields.
        {7, 3.0f, kMax, 6, -2.0f, 3u | (100u << 2) | (16383u << 9) | (2u << 23)},
        {FLOWING, kNaN, -5000, JAMMING, kInf, 1u | (16383u << 9 & 0) | (2u << 23) | (100u << 25)},
    };
    for (const Case& c : cases) {
        FlowStatusWord w = 0;
        PackFlowStatusWord(w, c.frqState, c.frqFactor, c.deviation, c.lagState, c.lagFactor);
        EXPECT_EQ(w, c.word) << std::hex << c.word;
    }
    FlowControl::PeerStatus s;
    s.Set(2u | (50u << 2) | (125u << 9) | (1u << 23) | (25u << 25));
    EXPECT_EQ(s.frqState, JAMMING);
    EXPECT_FLOAT_EQ(s.frqFactor, 0.5f);
    EXPECT_EQ(s.deviation, 125000);
    EXPECT_EQ(s.lagState, FLOWING);
    EXPECT_FLOAT_EQ(s.lagFactor, 0.25f);
    // Both 7-bit percentages at their full width read 1.27.
    s.Set(0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(s.frqFactor, 1.27f);
    EXPECT_FLOAT_EQ(s.lagFactor, 1.27f);
    EXPECT_EQ(s.deviation, 16383000);
    EXPECT_STREQ(FlowStateName(JAMMING, false), "JAMMING");
    EXPECT_STREQ(FlowStateName(STALLING, true), "STL");
    EXPECT_STREQ(FlowStateName(9, false), "invalid");
    EXPECT_STREQ(FlowStateName(-1, true), "inv");
}

TEST(FlowControl, FrequencyStates) {
    Config c;
    struct Case {
        std::int64_t now, lastReceive;
        std::int32_t state;
        float factor;
    } cases[] = {
        {1000000, -1, FLOWING, 1.0f},         {1000000, 950000, FLOWING, 1.0f},  {1000000, 875000, JAMMING, 0.5f},
        {1000000, 800000, STALLING, 0.0f},    {1000000, 0, STALLING, 0.0f},      {kMax, 0, STALLING, 0.0f},
        {kMin, kMax, FLOWING, 1.0f},
    };
    for (const Case& k : cases) {
        FlowControl::FrequencyControl f;
        f.Update(k.now, k.lastReceive, c);
        EXPECT_EQ(f.state, k.state) << k.now - k.lastReceive;
        EXPECT_FLOAT_EQ(f.factor, k.factor) << k.now - k.lastReceive;
    }
    FlowControl::SetThrottlingTolerance(c, 1.0f, SENDING_LAG);
    EXPECT_EQ(c.frqJam, 100000);
    EXPECT_EQ(c.frqStall, 400000);
    EXPECT_EQ(c.deviationSource, SENDING_LAG);
    for (float bad : {kNaN, kInf, -kInf}) {
        Config d;
        FlowControl::SetThrottlingTolerance(d, bad, RECEIVING_LAG);
        EXPECT_GE(d.frqJam, 0);
        EXPECT_LE(d.frqStall, 200000ll << 16);
        EXPECT_GT(d.frqStall, d.frqJam);
    }
}

TEST(FlowControl, BudgetStallsWhenOverspentAndCapsIdleCredit) {
    Config c;
    c.maxLimit = 1000000; // 1 MB/s
    FlowControl::DataVolumeControl v;
    v.Update(0, 0, c);
    EXPECT_EQ(v.limit, 1000000);
    EXPECT_EQ(v.state, FLOWING);
    // 0.1 s allows 100000 bytes; 150000 sent.
    v.Update(100000, 150000, c);
    EXPECT_EQ(v.credit, -50000);
    EXPECT_EQ(v.state, STALLING);
    EXPECT_FLOAT_EQ(v.factor, 0.0f);
    v.Update(150000, 150000, c);
    EXPECT_EQ(v.credit, 0);
    EXPECT_EQ(v.state, FLOWING);
    // A long idle time never gives more than one step's allowance of at most 0.2 s.
    v.Update(10150000, 150000, c);
    EXPECT_EQ(v.credit, 200000);
    // A step that does not move forward changes nothing.
    v.Update(10150000, 999999, c);
    EXPECT_EQ(v.credit, 200000);
    v.Update(kMin, 999999, c);
    EXPECT_EQ(v.lastTime, 10150000);
}

TEST(FlowControl, LagDeviationAndDecay) {
    Config c;
    FlowControl::LagSource src;
    // Best delay 10 ms; the newest message 130 ms late.
    src.Record(1, 0, 0, 10000, 10000);
    src.Record(2, 100000, 0, 230000, 230000);
    src.Record(2, 0, 0, 999999999, 0); // not newer: ignored
    FlowControl::PeerStatus peer;
    FlowControl::LagControl lag;
    lag.Update(1000000, src, peer, c);
    EXPECT_EQ(lag.deviation, 120000);
    EXPECT_EQ(lag.waitDeviation, 120000);
    EXPECT_EQ(lag.state, JAMMING);
    EXPECT_NEAR(lag.factor, 1.0f - 40000.0f / 120000.0f, 1e-5);
    EXPECT_EQ(lag.rawState, JAMMING);
    // The delay recovers: the peak decays by 95 % per second instead of dropping; the
    // peak was first taken without a time, so the whole second (the clamp) has passed.
    src.Record(3, 200000, 0, 210000, 210000);
    lag.Update(1500000, src, peer, c);
    EXPECT_EQ(lag.waitDeviation, 0);
    EXPECT_EQ(lag.rawState, FLOWING);
    EXPECT_NEAR(double(lag.peak), 120000.0 * 0.05, 2.0);
    EXPECT_EQ(lag.peakTime, 1500000);
    EXPECT_EQ(lag.state, FLOWING);
    // The sender's backlog delay counts as expected lag on the receiving side.
    src.Record(4, 300000, 150, 450000, 450000);
    lag.Update(1600000, src, peer, c);
    EXPECT_EQ(lag.deviation, 140000);
    EXPECT_EQ(lag.waitDeviation, -10000);
    EXPECT_EQ(lag.rawState, FLOWING);
    // Extreme stamps saturate instead of wrapping.
    src.Record(5, kMin, 65535, kMax, kMax);
    lag.Update(kMax, src, peer, c);
    EXPECT_GE(lag.deviation, 0);
    EXPECT_TRUE(std::isfinite(lag.factor));
    EXPECT_EQ(lag.state, STALLING);
}

TEST(FlowControl, SummaryTakesTheWorstState) {
    PeerControl pc;
    pc.frequency.state = JAMMING;
    pc.frequency.factor = 0.4f;
    pc.lag.state = FLOWING;
    pc.lag.factor = 1.0f;
    pc.volume.state = FLOWING;
    pc.volume.factor = 1.0f;
    pc.peerStatus.Set(1u | (60u << 2) | (1u << 23) | (90u << 25));
    pc.summary.Update(pc);
    EXPECT_EQ(pc.summary.ownState, JAMMING);
    EXPECT_FLOAT_EQ(pc.summary.ownFactor, 0.4f);
    EXPECT_EQ(pc.summary.state, FLOWING);
    EXPECT_FLOAT_EQ(pc.summary.factor, 0.6f);
    pc.lag.peerDeviation = 250000;
    pc.summary.Update(pc);
    EXPECT_EQ(pc.summary.state, STALLING);
    EXPECT_FLOAT_EQ(pc.summary.factor, 0.0f);

    ClientsFlowSummary all;
    all.AddClient(3, pc);
    PeerControl calm;
    calm.summary = {FLOWING, 1.0f, FLOWING, 1.0f};
    all.AddClient(4, calm);
    EXPECT_EQ(all.stalling, 1);
    EXPECT_EQ(all.jamming, 0);
    EXPECT_EQ(all.minOwnFactorClient, 3u);
}

TEST(FlowControl, LimitRisesAndFallsWithinBounds) {
    legacy_test::LegacyLogCapture capture;
    PeerControl pc;
    pc.volume.Update(0, 0, pc.config);
    ASSERT_EQ(pc.volume.limit, 13000000);
    // 100 kB in each 0.1 s slot: 1 MB/s measured.
    for (int i = 0; i < 10; ++i) pc.RecordSent(i, i * 100000, 100000, 26);
    pc.history.frameTime = 1000000;
    FlowControl::PeerStatus alarm;
    alarm.Set(1u | (100u << 2) | (2u << 23) | (50u << 25)); // lag jamming
    pc.volume.AdjustLimits(1000000, pc.history, alarm, pc.config, true, 5, 77);
    EXPECT_EQ(pc.volume.limit, 9750000);
    EXPECT_NE(capture.Text().find("#5/GID=77: DATA LIMIT LOWERED: 13,000kB/s -> 9,750kB/s (measured 200kB per 199ms)"
                                  "  !!!-> LagJ x0.50 (dev=0ms)  FrqF x1.00\n"),
              std::string::npos)
        << capture.Text();
    // Within the period nothing moves.
    pc.volume.AdjustLimits(1050000, pc.history, alarm, pc.config, true, 5, 77);
    EXPECT_EQ(pc.volume.limit, 9750000);
    // Lowering stops at the minimum.
    for (int i = 0; i < 40; ++i) pc.volume.AdjustLimits(1100000 + i * 100000, pc.history, alarm, pc.config, false, 5, 77);
    EXPECT_EQ(pc.volume.limit, 500000);
    // Without alarms the limit rises to 1.1 x the measured rate and no further.
    FlowControl::PeerStatus calm;
    calm.Set(kInitialFlowStatusWord);
    capture.Clear();
    pc.volume.AdjustLimits(6000000, pc.history, calm, pc.config, true, 5, 77);
    const std::int64_t measured = std::int64_t(200000.0f / (199999.0f * 1e-6f));
    EXPECT_EQ(pc.volume.limit, std::int64_t(float(measured) * 1.1f));
    EXPECT_NE(capture.Text().find(": DATA LIMIT RAISED: 500kB/s -> "), std::string::npos) << capture.Text();
    // An empty window leaves the limit.
    pc.history.frameTime = 90000000;
    const std::int64_t before = pc.volume.limit;
    pc.volume.AdjustLimits(90000000, pc.history, alarm, pc.config, true, 5, 77);
    EXPECT_EQ(pc.volume.limit, before);
}

TEST(FlowControl, ResetKeepsConfigStatusAndSummary) {
    PeerControl pc;
    pc.config.maxLimit = 42;
    pc.peerStatus.Set(3u);
    pc.summary.state = JAMMING;
    pc.volume.Update(0, 0, pc.config);
    pc.RecordReceived(9, 100, 26, 10, 3u, 500, 200, 300);
    pc.Reset();
    EXPECT_EQ(pc.config.maxLimit, 42);
    EXPECT_EQ(pc.peerStatus.frqState, STALLING);
    EXPECT_EQ(pc.summary.state, JAMMING);
    EXPECT_EQ(pc.volume.limit, -1);
    EXPECT_EQ(pc.lagSource.highestIndex, -1);
    EXPECT_EQ(pc.history.receivedCount, 0u);
    EXPECT_EQ(pc.PackStatusWord() & ~0x3u, FlowStatusWord(100u << 2 | 100u << 25));
}

} // namespace

namespace {

// The other side's word as a received message carries it: every field is read at its
// full width (B and E are 7-bit percentages, so a word with every bit set reads 1.27),
// and a message whose index is not newer leaves the timing block alone while the
// settings and the statistics still take it in.
TEST(FlowControl, ReceivedWordsDecodeAtFullWidthAndRepeatsOnlyRefreshTheSettings) {
    PeerControl peer;
    peer.RecordReceived(0, 5000, 1, 2, 0xC8000190u, 100, 7000, 9000);
    EXPECT_EQ(peer.lagSource.highestIndex, 0);  // 0 is newer than the initial -1
    EXPECT_EQ(peer.lagSource.sendStamp, 5000);
    EXPECT_EQ(peer.lagSource.latestDiff, 5000 - 7000);
    EXPECT_EQ(peer.lagSource.wait, 2000);
    EXPECT_EQ(peer.lagSource.latestDiffWait, 5000 - 7000 + 2000);
    EXPECT_EQ(peer.lagSource.latestProc, 9000 - 5000);
    EXPECT_EQ(peer.peerStatus.frqState, 0);
    EXPECT_FLOAT_EQ(peer.peerStatus.frqFactor, 1.0f);
    EXPECT_FLOAT_EQ(peer.peerStatus.lagFactor, 1.0f);
    const FlowControl::LagSource before = peer.lagSource;
    const std::uint64_t received = peer.history.receivedCount;

    peer.RecordReceived(0, 1, 1, 60000, 0xFFFFFFFFu, 100, 2, 3);
    EXPECT_EQ(peer.lagSource.highestIndex, before.highestIndex);
    EXPECT_EQ(peer.lagSource.sendStamp, before.sendStamp);
    EXPECT_EQ(peer.lagSource.latestDiff, before.latestDiff);
    EXPECT_EQ(peer.lagSource.maxDiff, before.maxDiff);
    EXPECT_EQ(peer.lagSource.minProc, before.minProc);
    EXPECT_EQ(peer.history.receivedCount, received + 1);
    EXPECT_EQ(peer.peerStatus.raw, 0xFFFFFFFFu);
    EXPECT_EQ(peer.peerStatus.frqState, 3);
    EXPECT_FLOAT_EQ(peer.peerStatus.frqFactor, 1.27f);
    EXPECT_EQ(peer.peerStatus.deviation, 16383 * 1000);
    EXPECT_EQ(peer.peerStatus.lagState, 3);
    EXPECT_FLOAT_EQ(peer.peerStatus.lagFactor, 1.27f);
}

}  // namespace
