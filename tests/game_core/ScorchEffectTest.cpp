// Scorch effect: colour packing, palette decoding, and a scorch on a small volume.

#include "game_core/ScorchEffect.h"
#include "game_core/InstaEditFlush.h"

#include "Database/LayerManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using namespace yq::database;

TEST(ScorchColours, PackingAndPalettes) {
    EXPECT_EQ(PackColor111110(0, 0, 0), 0u);
    EXPECT_EQ(PackColor111110(0.0001f, 0, 0), 1u); // not black: never 0
    EXPECT_EQ(PackColor111110(0.001f, 0, 0), 2u);  // what a black tint writes
    EXPECT_EQ(PackColor111110(1, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(PackColor111110(5, -1, 0.5f), 2047u | (512u << 22));
    // White then black: black is not brighter, so the weights are 10/27 and 17/27.
    const auto p = DecodeColorPalette(0x0000FFFFu);
    EXPECT_EQ(p[0], 0xFFFFFFFFu);
    EXPECT_EQ(p[3], 0u);
    EXPECT_EQ(p[1] & 2047u, std::uint32_t(17.0f / 27.0f * 2047.0f + 0.5f));
    EXPECT_EQ(p[2] & 2047u, std::uint32_t(10.0f / 27.0f * 2047.0f + 0.5f));
    // Black then white: ordered, weights 8/27 and 19/27.
    const auto q = DecodeColorPalette(0xFFFF0000u);
    EXPECT_EQ(q[1] & 2047u, std::uint32_t(8.0f / 27.0f * 2047.0f + 0.5f));
}

// The four palette colours of a 5:6:5 pair as packed 11:11:10 colours: E0, the two mixes
// (10/27 and 17/27 of E1 when E1 is not lighter, else 8/27 and 19/27) and E1, each
// channel rounded to nearest (references worked out in double precision).
TEST(ScorchColours, PalettesOfEndpointPairs) {
    const struct {
        std::uint32_t word;
        std::array<std::uint32_t, 4> packed;
    } cases[] = {
        {0x0000FFFFu, {0xFFFFFFFFu, 0xA1284D09u, 0x5ED7B2F6u, 0x0u}},
        {0xFFFF0000u, {0x0u, 0x4BD2FA5Fu, 0xB42D05A0u, 0xFFFFFFFFu}},
        {0xF800001Fu, {0x7FFu, 0x5EC00509u, 0xA10002F6u, 0xFFC00000u}},  // red then blue
        {0x7BEF39E7u, {0x39CF39CEu, 0x4D540A6Bu, 0x685AAB42u, 0x7BDF7BDEu}},
        {0x12345678u, {0x52B3CE31u, 0x3A2705CFu, 0x291E158Au, 0x10914529u}},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeColorPalette(c.word), c.packed) << std::hex << c.word;
}

TEST(ScorchEffect, PaintsSurfaceInsideTheSphere) {
    auto layers = LayerManager::CreateInMemory(13);
    const auto add = [&](std::uint32_t code, std::uint32_t lods) {
        Layer* l = layers->GetLayer(std::int32_t(layers->AddLayer()));
        l->bitsCode = code;
        for (std::uint32_t i = 0; i < lods; ++i) l->AddLod(3, i);
        return l;
    };
    Layer* geometry = add(0, 1);
    Layer* colour = add(5, 1);
    {
        BtRef b = geometry->GetBt(0, {0, 0, 0});
        std::memset(b.GetWriteData(), 0xFF, 64);
    }
    colour->GetLod(0)->WriteVoxel32({4, 4, 7}, 0xFFFFFFFFu);
    VoxelVolumeObject volume;
    volume.layerManager = layers.get();
    volume.layerSlots[0] = 0;
    volume.lodCount = 1;
    volume.lods[0].colorOverride = colour->GetLod(0);
    EffectCacheSpec spec;
    spec.cacheBox.min = {0, 0, 0};
    spec.cacheBox.max = {64, 64, 64};
    spec.innerBox = spec.cacheBox;
    auto cache = std::make_unique<EffectCache<64>>();
    ASSERT_EQ(cache->Init(&volume, 0, spec), 0);
    cache->LoadMask(true, true, LoadMaskOptions{});

    static const NoiseCubeMap noise(64, 8.0f, -2);
    const EffectSphere outer{4, 4, 8, 3}, inner{4, 4, 8, 1.5f};
    EffectParams params;
    params.tint = {1.0f, 0.0f, 0.0f};
    params.noiseMap = &noise;
    EffectResult result;
    ComputeScorchEffect(*cache, result, outer, inner, params);

    const int cell = Color32CellOf({4, 4, 7});
    EXPECT_EQ(cache->colorGrid.State(std::size_t(cell)), CellState::Partial);
    EXPECT_EQ(cache->colorGrid.flags[std::size_t(cell)] & (kPendingLayer0 | kPendingLayer1),
              kPendingLayer0 | kPendingLayer1);
    std::uint32_t painted;
    std::memcpy(&painted, cache->colorGrid.Block(std::size_t(cell)) + 4 * 8, 4);
    EXPECT_EQ(painted, 2047u); // brightness 1 times the red tint
    // Far from the sphere nothing is loaded.
    EXPECT_EQ(cache->colorGrid.State(std::size_t(Color32CellOf({0, 0, 0}))), CellState::NotLoaded);
    const Box3& box = result.boxes[2];
    ASSERT_TRUE(box.IsValid());
    EXPECT_LE(box.min.z, 7);
    EXPECT_GE(box.min.x, 1);
    EXPECT_LE(box.max.x, 8);
    EXPECT_FALSE(result.boxes[0].IsValid());

    // The flush writes the scorched colour into the override layer.
    FlushLayerChanges(*cache, cache->colorGrid, box, *colour->GetLod(0), 1);
    EXPECT_EQ(colour->GetLod(0)->ReadVoxel32({4, 4, 7}, 0), 2047u);
}

TEST(ScorchEffect, FlushCreatesBtsAndWritesGeometry) {
    auto layers = LayerManager::CreateInMemory(13);
    const auto add = [&](std::uint32_t code) {
        Layer* l = layers->GetLayer(std::int32_t(layers->AddLayer()));
        l->bitsCode = code;
        l->AddLod(3, 0);
        return l->GetLod(0);
    };
    LayerLod* geometry = add(0);
    LayerLod* colour = add(5);
    {
        BtRef b = geometry->GetBt({0, 0, 0});
        std::memset(b.GetWriteData(), 0xFF, 64);
        BtRef c = geometry->GetBt({1, 0, 0});
        std::memset(c.GetWriteData(), 0xFF, 64);
    }
    VoxelVolumeObject volume;
    volume.layerManager = layers.get();
    volume.layerSlots[0] = 0;
    volume.lodCount = 1;
    volume.lods[0].vmask = geometry;
    volume.lods[0].colorOverride = colour;
    EffectCacheSpec spec;
    spec.cacheBox.min = {0, 0, 0};
    spec.cacheBox.max = {64, 64, 64};
    spec.innerBox = spec.cacheBox;
    auto cache = std::make_unique<EffectCache<64>>();
    ASSERT_EQ(cache->Init(&volume, 0, spec), 0);
    cache->LoadMask(true, true, LoadMaskOptions{});
    static const NoiseCubeMap noise(64, 8.0f, -2);
    const EffectSphere outer{4, 4, 8, 3}, inner{4, 4, 8, 1.5f};
    EffectParams params;
    params.noiseMap = &noise; // black tint
    EffectResult result;
    ComputeScorchEffect(*cache, result, outer, inner, params);
    // The geometry edit: BT (1, 0, 0) removed.
    cache->vmaskGrid.flags[1] = std::uint8_t(CellState::Empty) | kPendingLayer0;
    result.boxes[0].min = {8, 0, 0};
    result.boxes[0].max = {16, 8, 8};
    FlushChangesToDB(*cache, result, false, false);
    EXPECT_EQ(colour->ReadVoxel32({4, 4, 7}, 0), 2u); // created by the flush: never 0
    EXPECT_EQ(colour->ReadVoxel32({4, 4, 0}, 99), 99u); // untouched group: no BT
    EXPECT_TRUE(geometry->IsVoxelSet({0, 0, 0}));
    EXPECT_FALSE(geometry->IsVoxelSet({8, 0, 0}));
}

// A geometry flush over a cache whose cell 1 (BT (1, 0, 0)) is pending and empty.
struct PendingGeometry {
    std::unique_ptr<LayerManager> layers = LayerManager::CreateInMemory(13);
    LayerLod* geometry = nullptr;
    LayerLod* colour = nullptr;
    VoxelVolumeObject volume;
    std::unique_ptr<EffectCache<64>> cache = std::make_unique<EffectCache<64>>();

    PendingGeometry() {
        const auto add = [&](std::uint32_t code) {
            Layer* l = layers->GetLayer(std::int32_t(layers->AddLayer()));
            l->bitsCode = code;
            l->AddLod(3, 0);
            return l->GetLod(0);
        };
        geometry = add(0);
        colour = add(5);
        {
            BtRef b = geometry->GetBt({1, 0, 0});
            std::memset(b.GetWriteData(), 0xFF, 64);
        }
        volume.layerManager = layers.get();
        volume.layerSlots[0] = 0;
        volume.lodCount = 1;
        volume.lods[0].vmask = geometry;
        volume.lods[0].colorOverride = colour;
        EffectCacheSpec spec;
        spec.cacheBox.min = {0, 0, 0};
        spec.cacheBox.max = {64, 64, 64};
        spec.innerBox = spec.cacheBox;
        if (cache->Init(&volume, 0, spec) != 0) return;
        cache->LoadMask(true, true, LoadMaskOptions{});
        cache->vmaskGrid.flags[1] = std::uint8_t(CellState::Empty) | kPendingLayer0;
    }
};

TEST(EditFlush, GeometryBoxWithEqualXBoundsOffACellStillWalksThatCell) {
    // x from 11 to 11 aligns outward to the cell [8, 16): the pending empty cell is
    // written, as for any other box; only an inverted box walks nothing.
    PendingGeometry g;
    ASSERT_TRUE(g.geometry->IsVoxelSet({8, 0, 0}));
    EffectResult result;
    result.boxes[0].min = {11, 0, 0};
    result.boxes[0].max = {11, 8, 8};
    FlushChangesToDB(*g.cache, result, false, false);
    EXPECT_FALSE(g.geometry->IsVoxelSet({8, 0, 0}));
}

TEST(EditFlush, GeometryBoxesAreUnitedWithoutSkippingAnInvertedOne) {
    // Box 0 is inverted on x (8 > 7) but still takes part in the union: smallest
    // minimum, largest maximum, so the union reaches from x 8 to 24 and covers cell 1.
    PendingGeometry g;
    ASSERT_TRUE(g.geometry->IsVoxelSet({8, 0, 0}));
    EffectResult result;
    result.boxes[0].min = {8, 0, 0};
    result.boxes[0].max = {7, 8, 8};
    result.boxes[1].min = {16, 0, 0};
    result.boxes[1].max = {24, 8, 8};
    FlushChangesToDB(*g.cache, result, false, false);
    EXPECT_FALSE(g.geometry->IsVoxelSet({8, 0, 0}));
}

} // namespace
