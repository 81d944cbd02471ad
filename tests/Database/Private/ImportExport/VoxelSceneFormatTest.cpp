// Packed BT positions and voxel boxes as BT positions per width.

#include "Database/Private/ImportExport/VoxelSceneFormat.h"

#include <gtest/gtest.h>

namespace {

using namespace yq::database;

TEST(VoxelSceneFormat, PackedPositionsAndTags) {
    const std::uint64_t p = PackBtPosition({4, 0, -2});
    EXPECT_EQ(p & 0x1FFFFF, 4u);
    EXPECT_EQ((p >> 21) & 0x1FFFFF, 0u);
    // Negative coordinates are kept as 21-bit two's complement, so -2 becomes 0x1FFFFE.
    EXPECT_EQ((p >> 42) & 0x1FFFFF, 0x1FFFFEu);
    // Three 21-bit fields fill bits 0 to 62, which leaves the top bit clear even for negative
    // input.
    EXPECT_EQ(p >> 63, 0u);
    EXPECT_EQ(PackBtPosition({-1, -1, -1}), 0x7FFFFFFFFFFFFFFFull);
    EXPECT_TRUE(SameVec(UnpackBtPosition(p), {4, 0, -2}));
    // Stored low byte first, this value spells "FIL<".
    EXPECT_EQ(kq::kEndScene, 0x3C4C4946u);
}

TEST(VoxelSceneFormat, VoxelBoxesPerWidth) {
    Box3i b;
    b.min = {0, 0, 0};
    b.max = {16, 16, 16};
    Box3i r = VoxelBoxToBtBox(b, 0, 3);
    EXPECT_TRUE(SameVec(r.min, {0, 0, 0}));
    EXPECT_TRUE(SameVec(r.max, {2, 2, 2}));
    // Width code 3 doubles each axis before the shift: 16 * 2 / 8 = 4.
    r = VoxelBoxToBtBox(b, 3, 3);
    EXPECT_TRUE(SameVec(r.max, {4, 4, 4}));
    // 2 bits: y and z exchanged, then z doubled.
    b.max = {8, 16, 32};
    // (8, 16, 32) becomes (8, 32, 16), then (8, 32, 32); dividing by 8 gives (1, 4, 4).
    r = VoxelBoxToBtBox(b, 1, 3);
    EXPECT_TRUE(SameVec(r.max, {1, 4, 4}));
    // The three factors multiply to the voxel count passed in: 8 * 8 * 8 = 512, 4 * 8 * 8 = 256, 4
    // * 4 * 8 = 128.
    EXPECT_TRUE(SameVec(ScaleVoxelPosForWidth({1, 1, 1}, 512), {8, 8, 8}));
    EXPECT_TRUE(SameVec(ScaleVoxelPosForWidth({1, 1, 1}, 256), {4, 8, 8}));
    EXPECT_TRUE(SameVec(ScaleVoxelPosForWidth({-1, 1, 1}, 128), {-4, 4, 8}));
}

} // namespace
