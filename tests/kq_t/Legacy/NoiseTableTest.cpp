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
    std::memset(fresh->tail, 0x77, sizeof fresh->tail);
    FillImprovedNoiseTable(*fresh);
    EXPECT_EQ(std::memcmp(t.values, fresh->values, sizeof t.values), 0);
    for (auto b : fresh->tail) EXPECT_EQ(b, 0);

    int nonZero = 0;
    for (float v : t.values) {
        ASSERT_TRUE(std::isfinite(v));
        EXPECT_LE(std::fabs(v), 1.15f * 1.05f);
        if (v != 0.0f) ++nonZero;
    }
    EXPECT_GT(nonZero, T::kValues / 2);
}

TEST(NoiseTable, EvenCellsHaveZeroAtCornerZero) {
    const T& t = GetImprovedNoiseTable();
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
            for (int x = 0; x < 31; ++x) {
                ASSERT_EQ(t.values[T::Index(x, y, z, 1)], t.values[T::Index(x + 1, y, z, 0)]);
                ASSERT_EQ(t.values[T::Index(x, y, z, 7)],
                          t.values[T::Index(x + 1, (y + 1) & 31, (z + 1) & 31, 0)]);
            }
        }
}

TEST(NoiseTable, ValuesAreScaledNoiseAtHalfSteps) {
    const T& t = GetImprovedNoiseTable();
    EXPECT_EQ(t.values[T::Index(3, 5, 9, 0)], float(ImprovedNoise(1.5, 2.5, 4.5) * 1.15));
    EXPECT_EQ(t.values[T::Index(3, 5, 9, 6)], float(ImprovedNoise(1.5, 3.0, 5.0) * 1.15));
}

} // namespace
