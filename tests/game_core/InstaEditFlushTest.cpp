// Flushing colour grids into database layers: values of loaded cells, masking of BTs
// whose cells were never loaded, removal where the surface or the cell emptied, the
// palette layer's removals, the region limit and the log-once refusal of bad boxes.

#include "game_core/InstaEditFlush.h"

#include "../Core/File/LogCapture.h"
#include "Database/LayerManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

using namespace yq::database;
using V = yq::TVector3<std::int32_t>;

class FlushTest : public ::testing::Test {
protected:
    void SetUp() override {
        layers = LayerManager::CreateInMemory(13);
        colour = NewLayer(5);  // 32-bit override
        palette = NewLayer(2); // 4-bit palette
        cache = std::make_unique<EffectCache<64>>();
        cache->regionBox.min = {0, 0, 0};
        cache->regionBox.max = {64, 64, 64};
        cache->lodLevel = 0;
    }
    LayerLod* NewLayer(std::uint32_t code) {
        Layer* l = layers->GetLayer(std::int32_t(layers->AddLayer()));
        l->bitsCode = code;
        l->AddLod(3, 0);
        return l->GetLod(0);
    }
    void FillBt(LayerLod* lod, const V& world, std::uint32_t value) {
        BtRef b = lod->GetBt(lod->BtPositionOf(world, lod->bitsCode));
        auto* d = b.GetWriteData();
        for (int k = 0; k < 16; ++k) std::memcpy(d + 4 * k, &value, 4);
    }
    bool Exists(LayerLod* lod, const V& world) {
        ReadBtRef r = lod->GetReadBt(lod->BtPositionOf(world, lod->bitsCode));
        return r.Exists();
    }
    std::uint8_t* SurfaceCell(int cell, CellState state, std::uint8_t fill) {
        const auto b = cache->blockPool.Allocate(64);
        std::memset(b.address, fill, 64);
        cache->surfaceMaskGrid.handles[std::size_t(cell)] = b.handle;
        cache->surfaceMaskGrid.SetState(std::size_t(cell), state);
        return b.address;
    }
    void ColourCell(int cell, std::uint32_t base) {
        const auto b = cache->blockPool.Allocate(64);
        for (std::uint32_t k = 0; k < 16; ++k) std::memcpy(b.address + 4 * k, &(base += 1), 4);
        cache->colorGrid.handles[std::size_t(cell)] = b.handle;
        cache->colorGrid.flags[std::size_t(cell)] = std::uint8_t(CellState::Partial) | kPendingLayer0 | kPendingLayer1;
    }

    std::unique_ptr<LayerManager> layers;
    LayerLod* colour = nullptr;
    LayerLod* palette = nullptr;
    std::unique_ptr<EffectCache<64>> cache;
};

TEST_F(FlushTest, ColourGridIntoOverrideAndPalette) {
    // Surface cell 0 (x, y, z 0-7): all surface but voxel (5, 0, 0); cell 1 (x 8-15) empty;
    // cell 8 (y 8-15) partial with no surface voxel left.
    std::uint8_t* mask0 = SurfaceCell(0, CellState::Partial, 0xFF);
    const std::uint32_t bit = Morton8(5, 0, 0);
    mask0[bit >> 3] = std::uint8_t(mask0[bit >> 3] & ~(1u << (bit & 7)));
    SurfaceCell(1, CellState::Empty, 0);
    SurfaceCell(8, CellState::Partial, 0);

    ColourCell(0, 0);   // voxels x 0-3, y 0-1, z 0-1: values 1..16
    ColourCell(64, 50); // voxels x 0-3, y 8-9, z 0-1: no surface left
    FillBt(colour, {0, 0, 0}, 77); // the walk writes BTs that exist; it creates none
    FillBt(colour, {0, 0, 2}, 78); // no changes there and its surface cell is partial: kept
    FillBt(colour, {4, 0, 0}, 9);  // cell never loaded: masked in place
    FillBt(colour, {8, 0, 0}, 7);  // surface cell empty: removed
    FillBt(colour, {0, 8, 0}, 3);  // its cell empties
    FillBt(colour, {64, 0, 0}, 5); // outside the region: untouched
    FillBt(palette, {0, 8, 0}, 0x11111111);
    FillBt(palette, {0, 0, 0}, 0x22222222);

    Box3 box;
    box.min = {0, 0, 0};
    box.max = {72, 16, 8};
    FlushLayerChanges(*cache, cache->colorGrid, box, *colour, 1);

    EXPECT_EQ(colour->ReadVoxel32({0, 0, 0}, 0), 1u);
    EXPECT_EQ(colour->ReadVoxel32({1, 0, 0}, 0), 2u);
    EXPECT_EQ(colour->ReadVoxel32({0, 1, 0}, 0), 5u);
    EXPECT_EQ(colour->ReadVoxel32({3, 1, 1}, 0), 16u);
    EXPECT_EQ(colour->ReadVoxel32({0, 0, 2}, 0), 78u);
    EXPECT_EQ(colour->ReadVoxel32({4, 0, 0}, 0), 9u);
    EXPECT_EQ(colour->ReadVoxel32({5, 0, 0}, 0), 0u); // left the surface
    EXPECT_FALSE(Exists(colour, {8, 0, 0}));
    EXPECT_FALSE(Exists(colour, {0, 8, 0}));
    EXPECT_EQ(colour->ReadVoxel32({64, 0, 0}, 0), 5u);
    // Cell 0 written (layer 0 pending cleared); cell 64 empty, still pending for layer 1.
    EXPECT_EQ(cache->colorGrid.flags[0], std::uint8_t(CellState::Partial) | kPendingLayer1);
    EXPECT_EQ(cache->colorGrid.flags[64], std::uint8_t(CellState::Empty) | kPendingLayer1);

    // A pending cell without a BT in the layer stays pending (the creation pass writes it).
    ColourCell(1024, 90); // z 4-5
    FlushLayerChanges(*cache, cache->colorGrid, box, *colour, 1);
    EXPECT_EQ(cache->colorGrid.flags[1024], std::uint8_t(CellState::Partial) | kPendingLayer0 | kPendingLayer1);

    FlushLayerChanges(*cache, cache->colorGrid, box, *palette, 2);
    EXPECT_FALSE(Exists(palette, {0, 8, 0}));
    EXPECT_TRUE(Exists(palette, {0, 0, 0}));
    EXPECT_EQ(palette->ReadVoxel4({0, 0, 0}, -1), 2); // the second layer receives no values
    EXPECT_EQ(cache->colorGrid.flags[64], std::uint8_t(CellState::Empty));
}

TEST_F(FlushTest, InvalidBoxesWriteNothingAndLogOnce) {
    yq::test::LogCapture log;
    SurfaceCell(1, CellState::Empty, 0);
    FillBt(colour, {8, 0, 0}, 7);
    Box3 inverted;
    inverted.min = {16, 0, 0};
    inverted.max = {0, 8, 8};
    FlushLayerChanges(*cache, cache->colorGrid, inverted, *colour, 1);
    FlushLayerChanges(*cache, cache->colorGrid, Box3{}, *colour, 1);
    EXPECT_TRUE(Exists(colour, {8, 0, 0}));
    const std::string text = log.Text();
    const std::string message = "EffectCache<64>::FlushLayerChanges called with modifAABWc that is not a valid volume";
    EXPECT_NE(text.find(message), std::string::npos);
    EXPECT_EQ(text.find(message), text.rfind(message));
    // A box whose alignment leaves the 32-bit range is refused too.
    Box3 edge;
    edge.min = {INT32_MAX - 2, 0, 0};
    edge.max = {INT32_MAX, 8, 8};
    FlushLayerChanges(*cache, cache->colorGrid, edge, *colour, 1);
    EXPECT_TRUE(log.Contains("calculated modifAABBWcAligned that is not a valid volume"));
}

// The attribute flush: a pending cell whose BT is missing is copied whole (65 counted per
// copy), at the kind's place; kinds 10 to 15 are placed like kind 9; an empty box writes
// nothing.
TEST_F(FlushTest, AttributeFlushCopiesCellsAndCountsThem) {
    struct Case {
        std::uint32_t code;
    } cases[] = {{5}, {9}, {12}, {15}};
    for (const Case& c : cases) {
        SetUp();
        LayerLod* target = NewLayer(c.code);
        SurfaceCell(0, CellState::Partial, 0xFF);
        ColourCell(0, 0);
        LayerLod* targets[2] = {target, nullptr};
        Box3 empty;
        FlushAttributeChanges(*cache, cache->colorGrid, empty, targets, 1);
        EXPECT_EQ(cache->writeCount, 0u) << c.code;
        EXPECT_FALSE(Exists(target, {0, 0, 0})) << c.code;
        Box3 one;  // one voxel still flushes its whole group
        one.min = {1, 1, 1};
        one.max = {2, 2, 2};
        FlushAttributeChanges(*cache, cache->colorGrid, one, targets, 1);
        EXPECT_EQ(cache->writeCount, 65u) << c.code;
        EXPECT_TRUE(Exists(target, {0, 0, 0})) << c.code;
    }
}

TEST_F(FlushTest, AttributeFlushAddsItsTimeToTheFlushTotalOnce) {
    // The flush time total takes the attribute flush's elapsed time once: the layers'
    // own flushes run inside it, so what the edit's whole flush adds is at most the wall
    // time of the call.
    // Every cell of the region is edited for both layers and every BT of the first layer
    // exists, so the layers' own flushes do the work and the creation pass finds nothing
    // left to create.
    for (int cell = 0; cell < int(MaskGrid::kCells); ++cell)
        SurfaceCell(cell, CellState::Partial, 0xFF);
    for (int cell = 0; cell < int(Color32Grid::kCells); ++cell)
        ColourCell(cell, std::uint32_t(cell) * 16u);
    for (int z = 0; z < 64; z += 2)
        for (int y = 0; y < 64; y += 2)
            for (int x = 0; x < 64; x += 4) FillBt(colour, {x, y, z}, 0x01020304u);
    VolumeLodLayers lod;
    lod.colorOverride = colour;
    lod.colorPalette = palette;
    cache->lodLayers = &lod;
    EffectResult result;
    result.boxes[2].min = {0, 0, 0};
    result.boxes[2].max = {64, 64, 64};
    result.boxes[3] = result.boxes[2];
    const std::uint64_t before = cache->timingTotals.t[TimingTotals::FlushModif];
    const auto start = std::chrono::steady_clock::now();
    FlushChangesToDB(*cache, result, false, false);
    const auto wallUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t added = cache->timingTotals.t[TimingTotals::FlushModif] - before;
    // One microsecond for each of the two clock readings' rounding.
    EXPECT_LE(added, std::uint64_t(wallUs) + 2u) << "wall " << wallUs << " us";
    EXPECT_GT(cache->writeCount, 0u) << "the colour flush did its work";
    cache->lodLayers = nullptr;
}

} // namespace
