// Traffic statistics of a voxel link: bucket series, windows, aggregation, reset and
// the keys a peer could make up.

#include "game_core/TrafficStats.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The fixture has 16 recent messages, 32 groups, 16 windows in each time series, 50 kinds and
// narrow windows of 100000 µs. The wrap-around numbers below depend on these sizes.
TrafficStats FlowControlStats() { return TrafficStats(16, 32, 16, 16, 50, 100000); }

TEST(TrafficStats, GroupsShareAndReplaceBuckets) {
    TrafficStats s = FlowControlStats();
    s.RecordSent(0, 5, 1000, 100, 26);
    s.RecordSent(1, 5, 2000, 50, 26);
    // A bucket reads as first key, last key, bytes, messages, so the two sends add up to 100 + 50
    // = 150 bytes in 2 messages.
    EXPECT_EQ(s.sentPerGroup.GetByGroup(5), (TrafficStatBucket{5, 5, 150, 2}));
    // Group 37 maps onto the same of the 32 buckets and replaces group 5.
    s.RecordSent(2, 37, 3000, 7, 26);
    EXPECT_EQ(s.sentPerGroup.GetByGroup(37), (TrafficStatBucket{37, 37, 7, 1}));
    // Bucket 5 is occupied now, but by group 37 (37 mod 32 = 5). A lookup must match the key the
    // bucket holds, not just its position. The totals still include the replaced bytes: 100 + 50 +
    // 7 = 157.
    EXPECT_TRUE(s.sentPerGroup.GetByGroup(5).IsEmpty());
    EXPECT_EQ(s.sentPerGroup.lastIndex, 5);
    EXPECT_EQ(s.sentPerGroup.lastKey, 37);
    EXPECT_EQ(s.sentBytes, 157u);
    EXPECT_EQ(s.sentCount, 3u);
    EXPECT_EQ(s.lastSentIndex, 2);
    EXPECT_EQ(s.lastSentGroup, 37);
    EXPECT_EQ(s.lastSentTime, 3000);
    // The received side is untouched.
    EXPECT_EQ(s.receivedCount, 0u);
    EXPECT_TRUE(s.receivedPerGroup.GetByGroup(5).IsEmpty());
}

TEST(TrafficStats, WideWindowsStartAndReplace) {
    TrafficStats s = FlowControlStats();
    // Wide windows last one second: 20500000 falls in window 20, and 20 mod 16 gives bucket 4.
    s.RecordReceived(0, 0, 20500000, 10, 4);
    EXPECT_EQ(s.receivedWide.lastIndex, 4);
    EXPECT_EQ(s.receivedWide.buckets[4], (TrafficStatBucket{20000000, 20999999, 10, 1}));
    EXPECT_EQ(s.receivedWide.GetByTime(20999999), (TrafficStatBucket{20000000, 20999999, 10, 1}));
    // Narrow windows of 0.1 s.
    EXPECT_EQ(s.receivedNarrow.GetByTime(20500000), (TrafficStatBucket{20500000, 20599999, 10, 1}));
    // Window 36 also lands in bucket 4 (36 mod 16) and evicts window 20. The per-kind series has
    // no windows to expire, so kind 4 keeps both messages, 10 + 3 = 13 bytes.
    s.RecordReceived(1, 0, 36200000, 3, 4);
    EXPECT_EQ(s.receivedWide.buckets[4], (TrafficStatBucket{36000000, 36999999, 3, 1}));
    EXPECT_TRUE(s.receivedWide.GetByTime(20500000).IsEmpty());
    EXPECT_EQ(s.receivedPerKind.GetByKind(4), (TrafficStatBucket{4, 4, 13, 2}));
}

// The three sends fill the windows starting at 0, 1000000 and 2000000 with 1, 2 and 4 bytes. With
// the flag set only windows entirely inside the query count, otherwise a partial overlap is
// enough. The result spans the windows used, not the query: 500000..2000000 overlaps all three and
// answers 0..2999999 with 7 bytes, but contains only the middle one.
TEST(TrafficStats, AggregateOverlapsOrContains) {
    TrafficStats s = FlowControlStats();
    s.RecordSent(0, 0, 100, 1, 1);
    s.RecordSent(1, 0, 1500000, 2, 1);
    s.RecordSent(2, 0, 2500000, 4, 1);
    struct Case {
        std::int64_t from, to;
        bool contained;
        TrafficStatBucket want;
    } cases[] = {
        {0, 1999999, true, {0, 1999999, 3, 2}},
        {0, 1999999, false, {0, 1999999, 3, 2}},
        {500000, 2000000, false, {0, 2999999, 7, 3}},
        {500000, 2000000, true, {1000000, 1999999, 2, 1}},
        {5000000, 6000000, false, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.sentWide.Aggregate(c.from, c.to, c.contained), c.want) << c.from << ".." << c.to;
}

TEST(TrafficStats, RecentMessagesAreOverwrittenByIndex) {
    TrafficStats s = FlowControlStats();
    s.RecordSent(3, 0, 0, 30, 1);
    // 19 mod 16 = 3, so this message takes the bucket of message 3.
    s.RecordSent(19, 0, 0, 190, 1);
    EXPECT_TRUE(s.sentRecent.GetByIndex(3).IsEmpty());
    EXPECT_EQ(s.sentRecent.GetByIndex(19), (TrafficStatBucket{19, 19, 190, 1}));
}

TEST(TrafficStats, ResetEmptiesSeriesButKeepsIndices) {
    TrafficStats s = FlowControlStats();
    s.frameIndex = 9;
    s.frameTime = 99;
    s.RecordSent(7, 3, 1000, 10, 2);
    s.RecordReceived(8, 3, 1000, 20, 2);
    // The arguments become the new origins for groups and for time. The last indices move to the
    // kept fields before the live ones return to -1, and the frame fields survive.
    s.Reset(100, 5000000);
    EXPECT_EQ(s.lastSentIndexKept, 7);
    EXPECT_EQ(s.lastReceivedIndexKept, 8);
    EXPECT_EQ(s.frameIndex, 9);
    EXPECT_EQ(s.frameTime, 99);
    EXPECT_EQ(s.sentBytes + s.sentCount + s.receivedBytes + s.receivedCount, 0u);
    EXPECT_EQ(s.lastSentIndex, -1);
    EXPECT_EQ(s.lastReceivedTime, -1);
    EXPECT_TRUE(s.sentPerGroup.GetByGroup(3).IsEmpty());
    EXPECT_TRUE(s.sentRecent.GetByIndex(7).IsEmpty());
    EXPECT_TRUE(s.sentPerKind.GetByKind(2).IsEmpty());
    EXPECT_TRUE(s.receivedWide.GetByTime(1000).IsEmpty());
    EXPECT_EQ(s.sentPerGroup.origin, 100);
    EXPECT_EQ(s.sentNarrow.origin, 5000000);
    EXPECT_EQ(s.sentNarrow.width, 100000);
    EXPECT_EQ(s.sentPerKind.buckets.size(), 50u);
    // Groups are now counted from the new origin: 132 shares the bucket of 100.
    s.RecordSent(9, 132, 5000000, 1, 0);
    // (132 - 100) mod 32 = 0, the first bucket.
    EXPECT_EQ(s.sentPerGroup.lastIndex, 0);
}

TEST(TrafficStats, KeysOutsideTheSeriesOnlyCountInTotals) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    TrafficStats s = FlowControlStats();
    s.Reset(10, 1000000);
    struct Case {
        // The first row misses each range by one: below index 0, group origin 10 and time origin
        // 1000000, and past the last kind, 49.
        std::int64_t index, group, time, kind;
    } cases[] = {
        {-1, 9, 999999, 50}, {kMin, kMin, kMin, -1}, {kMin, kMax, kMax, kMax}, {-5, -5, -5, kMin},
    };
    for (const Case& c : cases) s.RecordReceived(c.index, c.group, c.time, 11, c.kind);
    EXPECT_EQ(s.receivedCount, 4u);
    EXPECT_EQ(s.receivedBytes, 44u);
    // Kinds do not wrap as groups do: kind 50 must not fold onto bucket 0.
    for (const TrafficStatSeries* series : {&s.receivedRecent, &s.receivedPerKind})
        for (const TrafficStatBucket& b : series->buckets) EXPECT_TRUE(b.IsEmpty());
    // The far group and time past the origin are still valid keys and kept.
    EXPECT_EQ(s.receivedPerGroup.GetByGroup(kMax).count, 1u);
    for (const TrafficStatSeries* series : {&s.receivedWide, &s.receivedNarrow}) {
        const TrafficStatBucket w = series->GetByTime(kMax);
        EXPECT_EQ(w.count, 1u);
        EXPECT_LE(w.from, kMax);
        // The last window's regular end would exceed the 64-bit maximum, so it is cut off at kMax
        // instead of overflowing to a negative end.
        EXPECT_EQ(w.to, kMax);
    }
    // Lookups must tolerate the same keys: 9 is just below the group origin, and kMin minus that
    // origin would overflow.
    for (std::int64_t q : {kMin, std::int64_t(-1), std::int64_t(9)}) {
        EXPECT_TRUE(s.receivedPerGroup.GetByGroup(q).IsEmpty());
        EXPECT_TRUE(s.receivedRecent.GetByIndex(q).IsEmpty());
        EXPECT_TRUE(s.receivedPerKind.GetByKind(q).IsEmpty());
        EXPECT_TRUE(s.receivedWide.GetByTime(q).IsEmpty());
    }
}

} // namespace
