// The node-mark hash table: its sizing steps, its bucket hash and chains, removal and
// clearing. Expected bucket counts, thresholds and hashes are worked out from the
// table's rules (factor 1.6 truncated, the seven multipliers with 32-bit wrap-around).
#include "kqRendScene/kqRendYQVV/RASTHashTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using YQRendVolume::RASTHashTable;

RASTKey Key(std::int32_t x, std::int32_t y = 0, std::int32_t z = 0, std::uint16_t entity = 0, std::int8_t level = 0,
            std::int32_t start = 0, std::int32_t end = 1) {
    RASTKey k;
    k.pos[0] = x;
    k.pos[1] = y;
    k.pos[2] = z;
    k.pos.entityId = entity;
    k.pos.level = level;
    k.start = start;
    k.end = end;
    return k;
}

// A mark table doubles when an insertion brings its count to trunc(buckets x 1.6), from
// 0 buckets to the minimum of 16, and never shrinks by removal.
TEST(RASTHashTable, MarkTablesGrowByTheFactorAndNeverShrinkByRemoval) {
    RASTHashTable t;
    EXPECT_EQ(t.BucketCount(), 0u);
    EXPECT_EQ(t.GrowThreshold(), 1);
    EXPECT_EQ(t.ShrinkThreshold(), 0);
    const struct {
        std::int32_t count;  // after this many insertions
        std::uint32_t buckets;
        std::int64_t growThreshold;
    } steps[] = {
        {1, 16, 25}, {24, 16, 25}, {25, 32, 51}, {50, 32, 51}, {51, 64, 102}, {101, 64, 102}, {102, 128, 204},
    };
    std::int32_t added = 0;
    for (const auto& s : steps) {
        while (added < s.count) ASSERT_NE(t.Add(Key(added++ * 7, 3, -2)), nullptr);
        EXPECT_EQ(t.Count(), s.count);
        EXPECT_EQ(t.BucketCount(), s.buckets) << s.count;
        EXPECT_EQ(t.GrowThreshold(), s.growThreshold) << s.count;
        EXPECT_EQ(t.ShrinkThreshold(), 0) << s.count;
    }
    // Every key is still found after the rehashes; a repeat gives back its element.
    for (std::int32_t i = 0; i < added; ++i) EXPECT_TRUE(t.Contains(Key(i * 7, 3, -2))) << i;
    const RASTHashTable::HTElm* first = t.Find(Key(0, 3, -2));
    EXPECT_EQ(t.Add(Key(0, 3, -2)), first);
    EXPECT_EQ(t.Count(), added);
    EXPECT_FALSE(t.Contains(Key(0, 3, -2, 0, 0, 0, 2)));  // another time range is another key

    for (std::int32_t i = 0; i < added; ++i) EXPECT_EQ(t.Remove(Key(i * 7, 3, -2)), 0);
    EXPECT_EQ(t.Remove(Key(0, 3, -2)), -1);
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.BucketCount(), 128u);  // not freed when it becomes empty

    t.Clear();
    EXPECT_EQ(t.BucketCount(), 0u);
    EXPECT_EQ(t.GrowThreshold(), 1);
    EXPECT_EQ(t.ShrinkThreshold(), 0);
    EXPECT_FALSE(t.Contains(Key(7, 3, -2)));
}

// A shrink factor above 0 halves the buckets when a removal takes the count below
// trunc(buckets x factor); a threshold not above the minimum becomes 1 when the table is
// freed when empty (and the last removal frees it), else 0.
TEST(RASTHashTable, ShrinkThresholdsAndFreeingWhenEmpty) {
    RASTHashTable t;
    t.SetUp(16, true, 1.6, 0.3, false);
    for (std::int32_t i = 0; i < 102; ++i) ASSERT_NE(t.Add(Key(i)), nullptr);
    ASSERT_EQ(t.BucketCount(), 128u);
    EXPECT_EQ(t.ShrinkThreshold(), 38);  // trunc(128 x 0.3)
    std::int32_t left = 102;
    while (left > 38) EXPECT_EQ(t.Remove(Key(--left)), 0);
    EXPECT_EQ(t.BucketCount(), 128u);
    EXPECT_EQ(t.Remove(Key(--left)), 0);  // 37 left
    EXPECT_EQ(t.BucketCount(), 64u);
    EXPECT_EQ(t.ShrinkThreshold(), 19);  // trunc(64 x 0.3)
    EXPECT_EQ(t.Remove(Key(--left)), 0);  // 36 left: not below 19
    EXPECT_EQ(t.BucketCount(), 64u);
    while (left > 19) EXPECT_EQ(t.Remove(Key(--left)), 0);
    EXPECT_EQ(t.BucketCount(), 64u);
    EXPECT_EQ(t.Remove(Key(--left)), 0);  // 18 left
    EXPECT_EQ(t.BucketCount(), 32u);
    EXPECT_EQ(t.ShrinkThreshold(), 0);  // trunc(32 x 0.3) = 9 is not above 16: never again
    while (left > 0) EXPECT_EQ(t.Remove(Key(--left)), 0);
    EXPECT_EQ(t.BucketCount(), 32u);

    t.SetUp(16, true, 1.6, 0.0, true);
    ASSERT_NE(t.Add(Key(1)), nullptr);
    ASSERT_NE(t.Add(Key(2)), nullptr);
    EXPECT_EQ(t.ShrinkThreshold(), 1);
    EXPECT_EQ(t.Remove(Key(1)), 0);
    EXPECT_EQ(t.BucketCount(), 16u);
    EXPECT_EQ(t.Remove(Key(2)), 0);
    EXPECT_EQ(t.BucketCount(), 0u);
    EXPECT_EQ(t.GrowThreshold(), 1);
}

// Bucket = the seven-term hash masked with buckets - 1; entity 65535 counts as -1 and the
// level byte is sign-extended. A new element goes to the head of its bucket, and a
// rehash moves every element to the bucket of the new mask.
TEST(RASTHashTable, KeysGoToTheHeadOfTheirHashedBucket) {
    const struct {
        RASTKey key;
        std::uint32_t hash, bucket16, bucket32;
    } cases[] = {
        {Key(1, 2, 3, 4, -2, 0, 1), 658282569u, 9, 9},
        {Key(-5, 7, 0, 65535, 0, 0, 1), 3389251588u, 4, 4},
        {Key(100000, -3, 9, 12, -13, 40, 80), 342253723u, 11, 27},
    };
    RASTHashTable t;
    for (const auto& c : cases) {
        EXPECT_EQ(RASTHashTable::Hash(c.key), c.hash);
        ASSERT_NE(t.Add(c.key), nullptr);
    }
    ASSERT_EQ(t.BucketCount(), 16u);
    for (const auto& c : cases) {
        ASSERT_NE(t.BucketHead(c.bucket16), nullptr);
        EXPECT_EQ(t.BucketHead(c.bucket16)->key, c.key);
    }
    ASSERT_TRUE(t.Rehash(32));
    EXPECT_EQ(t.GrowThreshold(), 51);
    for (const auto& c : cases) {
        ASSERT_NE(t.BucketHead(c.bucket32), nullptr);
        EXPECT_EQ(t.BucketHead(c.bucket32)->key, c.key);
        EXPECT_TRUE(t.Contains(c.key));
    }
    // x and x + 16 share a bucket of 16 (odd multiplier): the later key is the head, and
    // removing it leaves the earlier one there.
    RASTHashTable u;
    ASSERT_NE(u.Add(Key(1)), nullptr);
    ASSERT_NE(u.Add(Key(17)), nullptr);
    const std::uint32_t b = RASTHashTable::Hash(Key(1)) & 15u;
    ASSERT_EQ(RASTHashTable::Hash(Key(17)) & 15u, b);
    ASSERT_NE(u.BucketHead(b), nullptr);
    EXPECT_EQ(u.BucketHead(b)->key, Key(17));
    ASSERT_NE(u.BucketHead(b)->next, nullptr);
    EXPECT_EQ(u.BucketHead(b)->next->key, Key(1));
    EXPECT_EQ(u.Remove(Key(17)), 0);
    EXPECT_EQ(u.BucketHead(b)->key, Key(1));
    ASSERT_TRUE(u.Rehash(0));
    EXPECT_EQ(u.Count(), 0);
    EXPECT_EQ(u.BucketCount(), 0u);
}

}  // namespace
