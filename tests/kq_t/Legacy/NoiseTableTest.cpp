/*
 * Checks the noise function and the table built from it, from the bottom up: permutation, noise,
 * filled table. A table value is addressed by a cell, with x, y and z in 0..31, and a corner in
 * 0..7, which Index turns into one offset. The tests compare the startup table with a fresh fill,
 * with itself across neighbouring cells, with the noise formula and with a fixed list of values.
 * They only read the startup table, so they can run in any order.
 */
#include "kq_t/NoiseTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace {

using T = ImprovedNoiseTable;

TEST(NoiseTable, PermutationIsTheReferenceOneHeldTwice) {
    const std::uint8_t* p = ImprovedNoisePerm();
    const std::uint8_t head[8] = {151, 160, 137, 91, 90, 15, 131, 13};
    EXPECT_EQ(std::memcmp(p, head, 8), 0);
    std::set<int> seen(p, p + 256);
    EXPECT_EQ(seen.size(), 256u); // a permutation of 0..255
    // The pointer must reach 512 entries. The repeat lets a lookup such as p[a] + 1 run past 255
    // without a mask.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(p[i], p[i + 256]);
    EXPECT_EQ(p[255], 180);
}

TEST(NoiseTable, NoiseVanishesAtLatticePointsOnly) {
    EXPECT_EQ(ImprovedNoise(0, 0, 0), 0.0);
    EXPECT_EQ(ImprovedNoise(3, 7, 12), 0.0);
    // Between lattice points the gradients do not all cancel.
    int nonZero = 0;
    for (int i = 0; i < 16; ++i)
        if (ImprovedNoise(i + 0.5, 0.5, 0.5) != 0.0) ++nonZero;
    EXPECT_GT(nonZero, 0);
}

TEST(NoiseTable, StartupTableIsFilled) {
    const T& t = GetImprovedNoiseTable();
    auto fresh = std::make_unique<T>();
    // make_unique value-initialises the table, so the tail could be zero already. The 0x77 pattern
    // makes sure that the zeros checked below were written by the fill.
    std::memset(fresh->tail, 0x77, sizeof fresh->tail);
    FillImprovedNoiseTable(*fresh);
    // A bytewise comparison is stricter than ==: even 0.0 against -0.0 would fail, so two fills
    // must give identical bits.
    EXPECT_EQ(std::memcmp(t.values, fresh->values, sizeof t.values), 0);
    for (auto b : fresh->tail) EXPECT_EQ(b, 0);

    int nonZero = 0;
    for (float v : t.values) {
        ASSERT_TRUE(std::isfinite(v));
        // 1.15 is the table's scale and 1.05 leaves five percent of slack, so the limit is about
        // 1.2075.
        EXPECT_LE(std::fabs(v), 1.15f * 1.05f);
        if (v != 0.0f) ++nonZero;
    }
    EXPECT_GT(nonZero, T::kValues / 2);
}

TEST(NoiseTable, EvenCellsHaveZeroAtCornerZero) {
    const T& t = GetImprovedNoiseTable();
    // Cells lie half a unit apart, so even coordinates land on whole numbers: cell (2, 4, 6)
    // samples the noise at (1, 2, 3), where it is zero.
    for (int z = 0; z < 32; z += 2)
        for (int y = 0; y < 32; y += 2)
            for (int x = 0; x < 32; x += 2) ASSERT_EQ(t.values[T::Index(x, y, z, 0)], 0.0f);
}

TEST(NoiseTable, CornersOfNeighbouringCellsAgreeAndWrap) {
    const T& t = GetImprovedNoiseTable();
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y) {
            // Corner 1 of the last cell is corner 0 of the first (periodic table).
            EXPECT_EQ(t.values[T::Index(31, y, z, 1)], t.values[T::Index(0, y, z, 0)]);
            // x stops at 30 because x + 1 is not wrapped here. y and z are wrapped with & 31, so
            // 31 + 1 becomes 0.
            for (int x = 0; x < 31; ++x) {
                ASSERT_EQ(t.values[T::Index(x, y, z, 1)], t.values[T::Index(x + 1, y, z, 0)]);
                ASSERT_EQ(t.values[T::Index(x, y, z, 7)],
                          t.values[T::Index(x + 1, (y + 1) & 31, (z + 1) & 31, 0)]);
            }
        }
}

TEST(NoiseTable, ValuesAreScaledNoiseAtHalfSteps) {
    const T& t = GetImprovedNoiseTable();
    // Corner 0 of cell (3, 5, 9) lies at (3/2, 5/2, 9/2). Corner 6 moves one cell up in y and z,
    // to 6/2 = 3.0 and 10/2 = 5.0. The product is formed in double and narrowed once, and exact
    // equality needs the same rounding in the fill.
    EXPECT_EQ(t.values[T::Index(3, 5, 9, 0)], float(ImprovedNoise(1.5, 2.5, 4.5) * 1.15));
    EXPECT_EQ(t.values[T::Index(3, 5, 9, 6)], float(ImprovedNoise(1.5, 3.0, 5.0) * 1.15));
}

// Table values at sampled cells and corners, worked out apart from the noise rule
// (improved noise at half-unit steps, upper corners wrapped over 32 cells, x 1.15).
TEST(NoiseTable, SampledValuesMatchAnIndependentReference) {
    struct Case {
        int x, y, z, corner;
        double value;
    };
    // The listed values are multiples of 1.15 / 8 = 0.14375. Cell (1, 1, 1) corner 0, for example,
    // is noise -0.25 times 1.15 = -0.2875, and cell (31, 31, 31) corner 7 wraps to the origin and
    // gives 0.
    const Case cases[] = {
        {16,22,1,7,-0.431250000},
        {15,3,10,1,0.287500000},
        {23,30,15,6,-0.287500000},
        {6,15,0,3,0.000000000},
        {26,17,11,6,0.000000000},
        {10,4,8,7,-0.143750000},
        {8,8,0,0,0.000000000},
        {13,13,10,2,0.575000000},
        {18,20,12,3,-0.287500000},
        {11,12,24,4,0.862500000},
        {1,23,26,2,0.000000000},
        {9,16,4,5,0.287500000},
        {19,0,21,1,-0.287500000},
        {19,22,19,7,-0.287500000},
        {20,11,30,7,0.000000000},
        {11,3,16,0,-0.431250000},
        {22,25,1,6,0.000000000},
        {23,24,0,7,0.431250000},
        {2,11,12,1,0.000000000},
        {15,29,22,5,-0.431250000},
        {16,29,6,5,-0.287500000},
        {18,2,27,1,0.575000000},
        {13,21,23,2,0.000000000},
        {21,17,5,4,-0.575000000},
        {20,19,11,1,0.000000000},
        {9,19,30,2,0.000000000},
        {3,5,25,0,0.143750000},
        {15,22,16,7,0.000000000},
        {26,9,3,0,-0.143750000},
        {31,21,13,2,-0.143750000},
        {8,26,6,2,0.000000000},
        {27,23,9,0,-0.143750000},
        {26,18,9,7,-0.287500000},
        {10,29,31,5,-0.143750000},
        {30,17,18,7,-0.143750000},
        {25,9,7,6,0.575000000},
        {11,31,21,2,0.000000000},
        {5,31,17,5,0.000000000},
        {4,22,2,4,0.287500000},
        {23,17,31,4,-0.143750000},
        {31,4,7,1,0.000000000},
        {5,31,31,7,0.000000000},
        {31,31,31,7,0.000000000},
        {1,1,1,0,-0.287500000},
    };
    const T& t = GetImprovedNoiseTable();
    for (const Case& c : cases)
        EXPECT_NEAR(t.values[T::Index(c.x, c.y, c.z, c.corner)], c.value, 1e-6)
            << c.x << " " << c.y << " " << c.z << " corner " << c.corner;
}

} // namespace
