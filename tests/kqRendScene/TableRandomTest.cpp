/*
 * Pins down a fixed table of 4096 pseudo-random floats and the unit vectors built from it, so that
 * sequences stay reproducible. Cursors and the vector counter live for the whole process, which
 * makes the order of calls within a test part of what is checked.
 */
#include "kq_t/TableRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

TEST(TableRandom, TableStartsWithTheKnownValuesAndStaysInRange) {
    const float start[] = {0.71687f, 0.90726f, 0.62857f, 0.6347f, 0.59256f, 0.26519f,
                           0.53039f, 0.15604f, 0.37529f, 0.6621f, 0.04694f, 0.71991f};
    for (std::size_t i = 0; i < std::size(start); ++i) EXPECT_EQ(TableRandomValues[i], start[i]) << i;
    EXPECT_EQ(*std::min_element(TableRandomValues.begin(), TableRandomValues.end()), 0.00011f);
    EXPECT_EQ(*std::max_element(TableRandomValues.begin(), TableRandomValues.end()), 0.99917f);
    for (float v : TableRandomValues) {
        // Five decimals: v x 100000 is (within float precision) a whole number.
        const double scaled = double(v) * 100000.0;
        // Near 1 a float is off by up to about 3e-8, or 0.003 after scaling, which the tolerance
        // covers.
        EXPECT_NEAR(scaled, std::round(scaled), 0.01);
    }
}

TEST(TableRandom, CursorsAreIndependent) {
    // The second argument positions the cursor: entry 100 is returned and the next call reads 101.
    EXPECT_EQ(TableRandom(5, 100), TableRandomValues[100]);
    EXPECT_EQ(TableRandom(5), TableRandomValues[101]);
    EXPECT_EQ(TableRandom(6, 4095), TableRandomValues[4095]);
    EXPECT_EQ(TableRandom(6), TableRandomValues[0]); // wraps at 4096
    EXPECT_EQ(TableRandom(5), TableRandomValues[102]);
    EXPECT_EQ(TableRandom(21), TableRandomValues[103]); // 21 and 5 share a cursor
    EXPECT_EQ(TableRandom(7, 4096 + 9), TableRandomValues[9]);
}

TEST(TableRandom, UnitVectors) {
    for (std::uint32_t i = 0; i < 4096; ++i) {
        const auto v = RandomUnitVector(i);
        ASSERT_NEAR(v.x * v.x + v.y * v.y + v.z * v.z, 1.0f, 1e-5f) << i;
    }
    // Vector 0 comes from the first accepted triple of the table.
    float x = 2 * TableRandomValues[0] - 1, y = 2 * TableRandomValues[1] - 1, z = 2 * TableRandomValues[2] - 1;
    const float d = x * x + y * y + z * z;
    // Triples too near the origin or outside the unit ball are rejected; here d is about 0.918.
    ASSERT_TRUE(d >= 0.001f && d <= 1.0f);
    const auto v0 = RandomUnitVector(0);
    EXPECT_FLOAT_EQ(v0.x, x / std::sqrt(d));
    EXPECT_FLOAT_EQ(v0.z, z / std::sqrt(d));
    const auto w = RandomUnitVector(4096 + 17);
    EXPECT_EQ(w.x, RandomUnitVector(17).x);
    // The process-wide cursor starts at vector 0 and repeats after 4096 requests.
    const auto first = NextUnitVector();
    // Holds only if nothing in the process has called NextUnitVector before.
    EXPECT_EQ(first.x, v0.x);
    // These 4095 calls plus the first make 4096, so the next one returns vector 0 again.
    for (int i = 1; i < 4096; ++i) NextUnitVector();
    EXPECT_EQ(NextUnitVector().y, first.y);
}

} // namespace
