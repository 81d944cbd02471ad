// Single-voxel write helpers: packed colours, plotted voxels, cleared attributes,
// colour read-back and change tracking.

#include "game_core/VolumeLodLayers.h"

#include "Database/LayerManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace yq::database;
using P = VolumeLodLayers::Pos;

// Gives the tests a VolumeLodLayers whose five layer pointers refer to LODs made through the
// in-memory manager, so lod is usable only while layers is alive.
class VoxelWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        layers = LayerManager::CreateInMemory(13);
        lod.vmask = NewLayer(0);
        lod.colorOverride = NewLayer(5);
        lod.normal = NewLayer(4);
        lod.auxAttr16 = NewLayer(4);
        lod.changeMask = NewLayer(0);
    }
    // The bits code is set before AddLod and goes with the voxel width: the tests read code 5
    // layers as 32-bit values and code 4 layers as 16-bit ones.
    LayerLod* NewLayer(std::uint32_t code) {
        Layer* l = layers->GetLayer(std::int32_t(layers->AddLayer()));
        l->bitsCode = code;
        l->AddLod(3, 0);
        return l->GetLod(0);
    }
    std::unique_ptr<LayerManager> layers;
    VolumeLodLayers lod;
};

TEST(PackedColours, RoundingClampingAndMinimum) {
    struct Case {
        yq::TVector3<float> rgb;
        std::uint32_t minPacked, expected;
    };
    const float nan = std::nanf("");
    // Red takes 11 bits from bit 0 and blue 10 bits from bit 22, after clamping to 0..1. So {2,
    // -1, 7} packs as full red, no green and full blue, and NaN packs as 0.
    const Case cases[] = {
        {{0, 0, 0}, 1, 1},
        {{0, 0, 0}, 0, 0},
        {{0, 0, 0}, 0x1FF, 0xFF}, // only the low byte counts
        {{1, 1, 1}, 0, 0xFFFFFFFFu},
        {{2, -1, 7}, 0, 2047u + 1023u * 4194304u},
        {{0.5f, 0, 0}, 0, 1024}, // 1023.5 + 0.5 truncated
        {{0, 0, 0.5f}, 0, 512u * 4194304u},
        {{nan, nan, nan}, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VolumeLodLayers::PackRgb(c.rgb, c.minPacked), c.expected) << c.rgb.x << " " << c.minPacked;
}

TEST_F(VoxelWriteTest, WritesReadsAndTracking) {
    const P p{5, 3, 9};
    lod.WriteColor(p, 0xFFFFFFFFu);
    EXPECT_EQ(lod.GetVoxelColorRgb8(p, false), 0x00FFFFFFu);
    EXPECT_EQ(lod.changeMask->GetBtCount(), 0u); // tracking off
    // The packed value 1 sets just the lowest bit of red, below the bits that reach the 8-bit
    // result, so the colour reads as 0. Passing true returns 1 instead, which tells this stored
    // black from the 0 of an absent BT.
    lod.WriteColor(p, 1);
    EXPECT_EQ(lod.GetVoxelColorRgb8(p, false), 0u);
    EXPECT_EQ(lod.GetVoxelColorRgb8(p, true), 1u);
    EXPECT_EQ(lod.GetVoxelColorRgb8({500, 0, 0}, true), 0u); // absent BT
    // Channels: red bits 3-10, green 14-21, blue 24-31.
    lod.WriteColor(p, (0xABu << 3) | (0xCDu << 14) | (0xEFu << 24));
    EXPECT_EQ(lod.GetVoxelColorRgb8(p, false), 0x00EFCDABu);

    lod.trackChanges = 1;
    const P q{12, 1, 2};
    lod.PlotVoxelRgb(q, {0, 0, 0}, 1);
    EXPECT_TRUE(lod.vmask->IsVoxelSet({12, 1, 2}));
    // Black packs to 0 and is raised to the minimum 1; the fallback 99 would show that nothing was
    // stored.
    EXPECT_EQ(lod.colorOverride->ReadVoxel32({12, 1, 2}, 99), 1u);
    EXPECT_TRUE(lod.changeMask->IsVoxelSet({12, 1, 2}));
    // This voxel was written before tracking was turned on, so it stays unmarked.
    EXPECT_FALSE(lod.changeMask->IsVoxelSet({5, 3, 9}));

    lod.WriteNormal({4, 4, 4}, 0x1234);
    EXPECT_EQ(lod.normal->ReadVoxel16({4, 4, 4}, 0), 0x1234);
    // Getting 0 and not the fallback 7 shows that one write makes the whole BT present.
    EXPECT_EQ(lod.normal->ReadVoxel16({5, 4, 4}, 7), 0); // same BT, other voxel
    EXPECT_TRUE(lod.changeMask->IsVoxelSet({4, 4, 4}));
}

TEST_F(VoxelWriteTest, ClearVoxelAttributes) {
    const P p{2, 2, 2}, r{3, 2, 2};
    lod.WriteAuxAttr16(p, 5);
    lod.WriteColor(p, 0);
    lod.WriteColor(r, 77);
    lod.trackChanges = 1;
    lod.ClearVoxelAttributes(p, true);
    EXPECT_EQ(lod.auxAttr16->ReadVoxel16({2, 2, 2}, 9), 0); // a non-zero aux value is still cleared
    EXPECT_TRUE(lod.changeMask->IsVoxelSet({2, 2, 2}));
    lod.ClearVoxelAttributes(r, true);
    // Starting at 1 proves that the 0 comes from the read. Clearing zeroes the colour but keeps
    // the BT, so the cached read succeeds, whereas x = 300 was never written.
    std::uint32_t v = 1;
    ASSERT_TRUE(lod.colorOverride->ReadVoxel32Cached({3, 2, 2}, v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(lod.colorOverride->ReadVoxel32Cached({300, 2, 2}, v));
    // With neither layer present nothing happens.
    VolumeLodLayers bare;
    EXPECT_EQ(bare.ClearVoxelAttributes(p, false), 0);
    EXPECT_EQ(bare.GetVoxelColorRgb8(p, true), 0u);
}

} // namespace
