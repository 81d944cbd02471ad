/*
 * Checks half-open voxel boxes as they are collected in a list, merged into disjoint ones, rounded
 * to a grid and scaled per layer kind. The merge is compared voxel by voxel with a brute-force
 * count, while the other tests use values worked out by hand. The last two tests pin a reduction
 * of 64 bytes to 64 bits and the bit order of two index functions. No state is shared, so the
 * tests can run in any order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "game_volume/kqVolumeLodKernels.h"
#include "game_volume/kqVolumeSpatialList.h"

namespace yq::volume {
namespace {

constexpr int kGrid = 12;

// Counts how many boxes cover each voxel. Coordinates must lie in 0 to kGrid, as the index is not
// range-checked; an empty box adds nothing.
std::vector<int> Coverage(const std::vector<Box3>& boxes) {
  std::vector<int> n(kGrid * kGrid * kGrid, 0);
  for (const Box3& b : boxes)
    for (int z = b.minZ; z < b.maxZ; ++z)
      for (int y = b.minY; y < b.maxY; ++y)
        for (int x = b.minX; x < b.maxX; ++x) ++n[static_cast<std::size_t>(x + kGrid * (y + kGrid * z))];
  return n;
}

TEST(SpatialList, AddIgnoresEmptyBoxes) {
  SpatialList list;
  list.Add(Box3{});
  list.Add(Box3::Make(0, 0, 0, 0, 1, 1));
  EXPECT_TRUE(list.IsNothing());
  list.Add(Box3::Make(0, 0, 0, 1, 1, 1));
  EXPECT_EQ(list.Boxes().size(), 1u);
}

TEST(SpatialList, MergeGivesDisjointBoxesOverTheSameVoxels) {
  std::mt19937 rng(7);
  // Both ends are inclusive, so boxes can reach the upper grid edge, and two equal draws give an
  // empty box. The fixed seed makes a failing round repeatable.
  std::uniform_int_distribution<int> coord(0, kGrid);
  for (int round = 0; round < 200; ++round) {
    SpatialList list;
    std::vector<Box3> added;
    const int count = 1 + round % 6;
    for (int i = 0; i < count; ++i) {
      int a[6];
      for (int& v : a) v = coord(rng);
      const Box3 b = Box3::Make(std::min(a[0], a[1]), std::min(a[2], a[3]), std::min(a[4], a[5]), std::max(a[0], a[1]),
                                std::max(a[2], a[3]), std::max(a[4], a[5]));
      list.Add(b);
      if (b.IsValid()) added.push_back(b);
    }
    const std::vector<int> before = Coverage(added);
    list.Merge();
    const std::vector<int> after = Coverage(list.Boxes());
    for (std::size_t i = 0; i < before.size(); ++i) {
      // Overlapping input may count up to 6, yet the merged count must be exactly 1. A 2 would
      // mean boxes still overlap, a 0 a lost voxel.
      ASSERT_EQ(after[i], before[i] > 0 ? 1 : 0) << "round " << round << " voxel " << i;
    }
    for (const Box3& b : list.Boxes()) EXPECT_TRUE(b.IsValid());
  }
}

TEST(SpatialList, MergeKeepsDisjointListAndIgnoresAllSpace) {
  SpatialList list;
  list.Add(Box3::Make(0, 0, 0, 4, 4, 4));
  // The boxes meet at x = 4 but share no voxel, so Merge neither joins nor reorders them.
  list.Add(Box3::Make(4, 0, 0, 8, 4, 4));
  list.Merge();
  ASSERT_EQ(list.Boxes().size(), 2u);
  EXPECT_EQ(list.Boxes()[1], Box3::Make(4, 0, 0, 8, 4, 4));

  SpatialList all(SpatialList::Type::ALL_SPACE);
  all.Merge();
  all.AlignTo(8);
  EXPECT_FALSE(all.IsNothing());
}

TEST(SpatialList, AlignRoundsOutwardAndSaturates) {
  // Minimums round down and maximums up: x -3..1 becomes -8..8 and y 5..9 becomes 0..16, while z
  // 8..16 is already aligned.
  EXPECT_EQ(AlignBox(Box3::Make(-3, 5, 8, 1, 9, 16), 8), Box3::Make(-8, 0, 8, 8, 16, 16));
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // Rounding up to a multiple of 2^20 would give 2^31, one more than int32_t holds; wrapped, the
  // box would turn inside out.
  const Box3 big = AlignBox(Box3::Make(0, 0, 0, kMax - 2, 1, 1), 1 << 20);
  EXPECT_EQ(big.maxX, kMax);
  EXPECT_GT(big.maxX, big.minX);
}

TEST(LayerFrame, ScalesBoxesPerKind) {
  const Box3 w = Box3::Make(1, 2, 3, 5, 6, 7);
  struct Case {
    int kind;
    Box3 expected;
  };
  // Some kinds also swap y and z. For kind 14, x doubles to 2..10, y is the old z 3..7 doubled to
  // 6..14, and z is the old y 2..6 times 4, giving 8..24.
  const Case cases[] = {
      {1, w},
      {12, Box3::Make(1, 4, 6, 5, 12, 14)},
      {110, Box3::Make(1, 4, 6, 5, 12, 14)},
      {13, Box3::Make(2, 4, 6, 10, 12, 14)},
      {21, Box3::Make(2, 4, 6, 10, 12, 14)},
      {14, Box3::Make(2, 6, 8, 10, 14, 24)},
      {22, Box3::Make(2, 6, 8, 10, 14, 24)},
      {15, Box3::Make(2, 8, 12, 10, 24, 28)},
      {23, Box3::Make(2, 8, 12, 10, 24, 28)},
      {16, Box3::Make(4, 8, 12, 20, 24, 28)},
      {17, Box3::Make(4, 12, 16, 20, 28, 48)},
      {120, Box3::Make(4, 8, 24, 20, 24, 56)},
  };
  for (const Case& c : cases) {
    const auto got = ScaleBoxToLayerFrame(c.kind, w);
    ASSERT_TRUE(got.has_value()) << c.kind;
    EXPECT_EQ(*got, c.expected) << c.kind;
  }
  for (int kind : {0, 2, 10, 26, 30, 40}) EXPECT_FALSE(ScaleBoxToLayerFrame(kind, w).has_value()) << kind;
  // A caller's huge box saturates instead of wrapping.
  const auto huge = ScaleBoxToLayerFrame(120, Box3::Make(-(1 << 30), 0, 0, 1 << 30, 1, 1 << 29));
  // Kind 120 scales by 4, 4 and 8, so the x ends would be -2^32 and 2^32 and maxZ 2^32, all beyond
  // 32 bits.
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(huge->minX, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(huge->maxX, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(huge->maxZ, std::numeric_limits<int32_t>::max());
}

TEST(LodKernels, LogicalSumWordSetsABitPerNonZeroByte) {
  std::array<uint8_t, 64> child{};
  EXPECT_EQ(LogicalSumWord(child), 0u);
  child[0] = 1, child[9] = 0x80, child[63] = 0xFF;
  EXPECT_EQ(LogicalSumWord(child), 1ull | 1ull << 9 | 1ull << 63);
}

// Coordinate bits are interleaved with x lowest: x = 2 lands on bit 3, giving 8. For (3,1,1), x
// gives 1 + 8 and y and z add 2 + 4, making 15.
TEST(LodKernels, BtIndexOrders) {
  EXPECT_EQ(OccupancyIndex(1, 0, 0), 1u);
  EXPECT_EQ(OccupancyIndex(0, 1, 0), 2u);
  EXPECT_EQ(OccupancyIndex(0, 0, 1), 4u);
  EXPECT_EQ(OccupancyIndex(2, 0, 0), 8u);
  EXPECT_EQ(OccupancyIndex(7, 7, 7), 511u);
  EXPECT_EQ(C32Index(2, 0, 0), 8u);
  EXPECT_EQ(C32Index(3, 1, 1), 15u);
}

}  // namespace
}  // namespace yq::volume
