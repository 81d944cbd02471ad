// Setting a cache up on a small volume: refused tiles, geometry and surface masks per
// cell, and the coarse occupancy test that skips BTs without coarse voxels.

#include "game_core/InstaEditCache.h"

#include "Core/Thread/YQLog.h"
#include "Database/LayerManager.h"
#include "Database/OccupancyUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using namespace yq::database;

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        layers = LayerManager::CreateInMemory(13);
        Layer* l = layers->GetLayer(std::int32_t(layers->AddLayer()));
        for (std::uint32_t i = 0; i < 4; ++i) l->AddLod(3, i);
        geometry = l;
        volume.layerManager = layers.get();
        volume.layerSlots[0] = 0;
        volume.lodCount = 4;
        for (std::uint32_t i = 0; i < 4; ++i) volume.lods[i].lodLevel = i;
        {
            // The 64 bytes are 512 bits, one for each voxel of an 8x8x8 BT. The first BT is solid
            // and its neighbour in x has a single voxel set.
            BtRef b = l->GetBt(0, {0, 0, 0});
            std::memset(b.GetWriteData(), 0xFF, 64);
            BtRef c = l->GetBt(0, {1, 0, 0});
            std::memset(c.GetWriteData(), 0, 64);
            c.GetWriteData()[0] = 1;
        }
        // 64 voxels a side make 8x8x8 cells, so cell indices run from 0 to 511.
        spec.cacheBox.min = {0, 0, 0};
        spec.cacheBox.max = {64, 64, 64};
        spec.innerBox = spec.cacheBox;
        cache = std::make_unique<EffectCache<64>>();
    }
    // Members are destroyed in reverse order, so the cache goes before the volume and the layers
    // it was set up on.
    std::unique_ptr<LayerManager> layers;
    Layer* geometry = nullptr;
    VoxelVolumeObject volume;
    EffectCacheSpec spec;
    std::unique_ptr<EffectCache<64>> cache;
};

TEST_F(LoadTest, InitRefusesWhatTheCacheCannotHold) {
    EXPECT_EQ(cache->Init(nullptr, 0, spec), -1);
    // The volume has four LODs, so 3 is the last valid level.
    EXPECT_EQ(cache->Init(&volume, 4, spec), -1);
    EffectCacheSpec wide = spec;
    wide.cacheBox.max.x = 65;
    EXPECT_EQ(cache->Init(&volume, 0, wide), -1);
    EXPECT_EQ(cache->Init(&volume, 0, EffectCacheSpec{}), -1);
    // A refused Init takes no blocks from the pool.
    EXPECT_EQ(cache->blockPool.Used(), 0u);
    EXPECT_EQ(cache->Init(&volume, 0, spec), 0);
    EXPECT_NE(cache->coarseLodLayers, nullptr);
    // LOD 1 of the volume holds 128-unit wide caches.
    wide.cacheBox.max = {128, 128, 128};
    EXPECT_EQ(cache->Init(&volume, 1, wide), 0);
    EXPECT_EQ(cache->coarseLodLayers, nullptr);
}

TEST_F(LoadTest, GeometryAndSurfaceMasks) {
    ASSERT_EQ(cache->Init(&volume, 0, spec), 0);
    // A negative duration is planted first, so a value of zero or more can only come from the
    // load.
    yq::YQLog::Get().SetTimerValue("LoadMask", -1.0);
    cache->LoadMask(true, true, LoadMaskOptions{});
    // The load runs under its named timer, stopped when it returns.
    EXPECT_GE(yq::YQLog::Get().GetTimer("LoadMask").duration, 0.0);
    EXPECT_EQ(cache->vmaskGrid.State(0), CellState::Full);
    EXPECT_EQ(cache->vmaskGrid.State(1), CellState::Partial);
    EXPECT_EQ(cache->vmaskGrid.State(2), CellState::Empty);
    EXPECT_EQ(cache->vmaskGrid.State(511), CellState::Empty);
    EXPECT_EQ(cache->vmaskGrid.Block(1)[0], 1);
    EXPECT_EQ(cache->surfaceMaskGrid.State(0), CellState::Partial);
    // In a solid cell the surface is the outer shell: 8x8x8 = 512 voxels less the 6x6x6 = 216
    // inside leaves 296.
    EXPECT_EQ(CountSetBits(cache->surfaceMaskGrid.Block(0), 64), 296u);
    EXPECT_EQ(CountSetBits(cache->surfaceMaskGrid.Block(1), 64), 1u);
    ASSERT_NE(cache->surfaceMaskGrid.Block(2), nullptr); // empty cells share a zero block
    EXPECT_EQ(CountSetBits(cache->surfaceMaskGrid.Block(2), 64), 0u);

    // A cull sphere far away leaves every cell unloaded.
    ASSERT_EQ(cache->Init(&volume, 0, spec), 0);
    const EffectSphere far{1000, 1000, 1000, 5};
    LoadMaskOptions culled;
    culled.cullSphere = &far;
    cache->LoadMask(true, true, culled);
    EXPECT_EQ(cache->vmaskGrid.State(0), CellState::NotLoaded);
}

TEST_F(LoadTest, CoarseOccupancySkipsEmptyRegions) {
    LoadMaskOptions coarse;
    coarse.useCoarseOccupancy = 1;
    ASSERT_EQ(cache->Init(&volume, 0, spec), 0);
    cache->LoadMask(true, true, coarse);
    // The fine BT of this cell is solid, yet it reads Empty: the coarse level is asked first and
    // holds nothing.
    EXPECT_EQ(cache->vmaskGrid.State(0), CellState::Empty); // no coarse voxel at all

    {
        BtRef b = geometry->GetBt(3, {0, 0, 0});
        std::memset(b.GetWriteData(), 0, 64);
        // One voxel of LOD 3 spans 8 units, exactly one cell.
        b.GetWriteData()[0] = 1; // coarse voxel (0, 0, 0): world 0-7
    }
    ASSERT_EQ(cache->Init(&volume, 0, spec), 0);
    cache->LoadMask(true, false, coarse);
    EXPECT_EQ(cache->vmaskGrid.State(0), CellState::Full);
    // Cell 1 starts at world x 8, outside the coarse voxel, so its one fine voxel is skipped.
    EXPECT_EQ(cache->vmaskGrid.State(1), CellState::Empty);
    // The second argument was false, so the surface masks weren't loaded.
    EXPECT_EQ(cache->surfaceMaskGrid.State(0), CellState::NotLoaded);
}

} // namespace
