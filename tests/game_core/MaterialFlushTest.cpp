// Flushing material property grids (roughness, metallicity) and material mask grids into
// their layers, the material values they are compared with, the flush's result set and
// its named process timers.

#include "game_core/InstaEditFlush.h"

#include "Core/Thread/YQLog.h"
#include "Database/LayerManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

using namespace yq::database;
using V = yq::TVector3<std::int32_t>;
using YQ_VOLUME_MAT::gBaseMatTable;

// Masks to the low four bits, the width of one voxel in the property layers, so the result can be
// compared directly with a stored nibble.
std::uint8_t Roughness(std::size_t material) { return std::uint8_t(gBaseMatTable.mats[material].roughness4 & 0xF); }
std::uint8_t DefaultRoughness() { return Roughness(std::size_t(gBaseMatTable.defaultIndex)); }

// Fixture that puts cells into the cache by hand, flushes them and reads the layers back. The
// cached region is 64 voxels wide and starts at the origin, so cell 0 begins at voxel (0, 0, 0)
// and cell 1 at x 8.
class MaterialFlush : public ::testing::Test {
protected:
    void SetUp() override {
        layers = LayerManager::CreateInMemory(13);
        // Code 2 packs two voxels into a byte, which Nibble() relies on. colorOverride gets code 5
        // instead, and the width test needs that difference.
        lod.roughness4 = NewLayer(2);
        lod.metallicity4 = NewLayer(2);
        lod.vmask = NewLayer(0);
        lod.colorOverride = NewLayer(5);
        lod.colorPalette = NewLayer(2);
        cache = std::make_unique<EffectCache<64>>();
        cache->regionBox.min = {0, 0, 0};
        cache->regionBox.max = {64, 64, 64};
        cache->lodLevel = 0;
        cache->lodLayers = &lod;
    }
    LayerLod* NewLayer(std::uint32_t code) {
        Layer* l = layers->GetLayer(std::int32_t(layers->AddLayer()));
        l->bitsCode = code;
        l->AddLod(3, 0);
        return l->GetLod(0);
    }
    // A pending property cell holding `fill` (a 4-bit value) in every voxel.
    std::uint8_t* PropertyCell(Property4Grid& grid, int cell, std::uint8_t fill) {
        const auto b = cache->blockPool.Allocate(128);
        // The cell has one byte per voxel with the value in the upper four bits, unlike the layer,
        // which packs two voxels per byte. 128 bytes cover 8 x 4 x 4 voxels, x running fastest,
        // then y in steps of 8 and z in steps of 32.
        std::memset(b.address, fill << 4, 128);
        grid.handles[std::size_t(cell)] = b.handle;
        // The flags are written whole: Partial says that the values are in the block, and the
        // pending bit marks the cell as changed.
        grid.flags[std::size_t(cell)] = std::uint8_t(CellState::Partial) | kPendingLayer0;
        return b.address;
    }
    // Reads one voxel back from a 4-bit layer. A missing BT gives 0xFF, which no 4-bit value can
    // equal, so it can't be mistaken for a stored 0. Even indices are in the low half of the byte,
    // odd ones in the high half: index 5 is the high half of byte 2.
    static std::uint8_t Nibble(LayerLod* l, const V& p) {
        ReadBtRef r = l->GetReadBt(l->BtPositionOf(p, 2));
        if (!r.Exists()) return 0xFF;
        const std::uint32_t i = l->IndexInBt(p, 2);
        const std::uint8_t b = r.GetReadData()[i >> 1];
        return (i & 1) ? b >> 4 : b & 0xF;
    }
    // The BT position depends on the width code, so pass the code the layer was created with.
    static bool Exists(LayerLod* l, const V& p, std::uint32_t code) { return l->GetReadBt(l->BtPositionOf(p, code)).Exists(); }

    // Members are destroyed in reverse order, so the cache goes first, then lod, whose raw
    // pointers it uses, and last the manager from which the layers came.
    std::unique_ptr<LayerManager> layers;
    VolumeLodLayers lod;
    std::unique_ptr<EffectCache<64>> cache;
};

// Values equal to the material's store 0, others their own value, 0 stored as 1.
TEST_F(MaterialFlush, PropertyValuesAgainstTheMaterial) {
    const std::uint8_t d = DefaultRoughness();
    // Must differ from d and from 0, as 0 has a storage rule of its own. Adding 5 modulo 16 can't
    // give d again; it gives 0 only for d = 11, and then 3 is used.
    const std::uint8_t other = std::uint8_t((d + 5) % 16 == 0 ? 3 : (d + 5) % 16);
    std::uint8_t* block = PropertyCell(cache->roughnessGrid, 0, d);
    block[1] = 0;                              // voxel (1, 0, 0): 0 differs from the material
    block[2] = std::uint8_t(other << 4);       // voxel (2, 0, 0)
    // 3 + 16 + 32 = byte 51; this one checks that y and z are carried over to the layer's own
    // voxel order.
    block[3 + 8 * 2 + 32 * 1] = std::uint8_t(other << 4); // voxel (3, 2, 1)
    Box3 box;
    box.min = {0, 0, 0};
    box.max = {8, 4, 4};
    FlushMaterialChanges(*cache, box, cache->roughnessGrid, lod.roughness4, kPropertyRoughness);
    EXPECT_EQ(Nibble(lod.roughness4, {0, 0, 0}), 0);
    // In the layer 0 means "as the material", so a real 0 has to be stored as 1 unless the
    // material's own value is 0.
    EXPECT_EQ(Nibble(lod.roughness4, {1, 0, 0}), d == 0 ? 0 : 1);
    EXPECT_EQ(Nibble(lod.roughness4, {2, 0, 0}), other);
    EXPECT_EQ(Nibble(lod.roughness4, {3, 2, 1}), other);
    EXPECT_EQ(Nibble(lod.roughness4, {7, 3, 3}), 0);

    // Every voxel back at the material's value: the BT goes.
    std::memset(block, d << 4, 128);
    // The cell isn't marked again in between, yet this second flush must still take effect.
    FlushMaterialChanges(*cache, box, cache->roughnessGrid, lod.roughness4, kPropertyRoughness);
    EXPECT_FALSE(Exists(lod.roughness4, {0, 0, 0}, 2));
}

TEST_F(MaterialFlush, EmptyCellsBoxesAndWidths) {
    PropertyCell(cache->metallicityGrid, 1, 9); // x 8-15
    // The block still holds 9s, but the state now says Empty, so those bytes must not reach the
    // layer.
    cache->metallicityGrid.SetState(1, CellState::Empty);
    {
        // Creates the BT that the empty cell should remove. Without it the later check for a
        // missing BT would pass even if the flush did nothing.
        BtRef b = lod.metallicity4->GetBt(lod.metallicity4->BtPositionOf({8, 0, 0}, 2));
        b.GetWriteData()[0] = 0x11;
    }
    Box3 inverted;
    inverted.min = {20, 0, 0};
    inverted.max = {10, 4, 4};
    FlushMaterialChanges(*cache, inverted, cache->metallicityGrid, lod.metallicity4, kPropertyMetallicity);
    EXPECT_TRUE(Exists(lod.metallicity4, {8, 0, 0}, 2)); // only x is tested, and it is inverted
    // A box thin in x, off a cell boundary, still covers its cell.
    Box3 thin;
    // Both x bounds are 9, a width of zero, but 9 / 8 = 1 puts them inside cell 1, so its BT has
    // to go.
    thin.min = {9, 0, 0};
    thin.max = {9, 4, 4};
    FlushMaterialChanges(*cache, thin, cache->metallicityGrid, lod.metallicity4, kPropertyMetallicity);
    EXPECT_FALSE(Exists(lod.metallicity4, {8, 0, 0}, 2));

    // A huge box walks only the cached region; a layer of another width is refused.
    Box3 huge;
    // The extent of this box doesn't fit into 32 bits, and rounding its bounds outward would
    // overflow as well, so it has to be cut to the region first.
    huge.min = {INT32_MIN, INT32_MIN, INT32_MIN};
    huge.max = {INT32_MAX, INT32_MAX, INT32_MAX};
    PropertyCell(cache->metallicityGrid, 0, 7);
    // Same box and grid as the accepted call below, so only the layer's width code can be the
    // cause of the refusal.
    FlushMaterialChanges(*cache, huge, cache->metallicityGrid, lod.colorOverride, kPropertyMetallicity);
    EXPECT_EQ(lod.colorOverride->GetBtCount(), 0u);
    FlushMaterialChanges(*cache, huge, cache->metallicityGrid, lod.metallicity4, kPropertyMetallicity);
    EXPECT_TRUE(Exists(lod.metallicity4, {0, 0, 0}, 2));
}

// Material masks decide which material a property voxel is compared with.
TEST_F(MaterialFlush, ComposedCodesFollowTheMaterialMasks) {
    // Materials 1 and 2 are looked up in the table further down.
    ASSERT_GE(gBaseMatTable.mats.size(), 3u);
    std::uint8_t codes[128];
    ComposeMaterialCodes(*cache, {0, 0, 0}, codes, kPropertyRoughness);
    for (std::uint8_t c : codes) EXPECT_EQ(c, DefaultRoughness());

    cache->SetMaterialSlotCount(3);
    MaskGrid* one = cache->GetMaterialMaskGrid(1);
    // A Full cell covers all its voxels by its state alone, so it gets no block here.
    one->SetState(0, CellState::Full);
    MaskGrid* two = cache->GetMaterialMaskGrid(2);
    // A mask cell has one bit per voxel: 8 x 8 x 8 = 512 bits, or 64 bytes. It is thus twice as
    // high and deep as a property BT.
    const auto b = cache->blockPool.Allocate(64);
    std::memset(b.address, 0, 64);
    const std::uint32_t bit = Morton8(2, 1, 3);
    b.address[bit >> 3] = std::uint8_t(1u << (bit & 7));
    two->handles[0] = b.handle;
    two->SetState(0, CellState::Partial);
    // Grids without their presence bit are ignored.
    ComposeMaterialCodes(*cache, {0, 0, 0}, codes, kPropertyRoughness);
    EXPECT_EQ(codes[0], DefaultRoughness());
    // Bit m stands for material m, so this switches on the grids of 1 and 2.
    cache->materialPresence = 0b110;
    ComposeMaterialCodes(*cache, {0, 0, 0}, codes, kPropertyRoughness);
    // Codes come out in Morton order, not in the linear order of a property cell. The table has 64
    // entries per axis, and the three parts add up to the index of voxel (2, 1, 3).
    const std::uint32_t at = kMortonTable[2] + kMortonTable[64 + 1] + kMortonTable[128 + 3];
    // Both masks cover the voxel at this index, and there material 2 wins over material 1.
    for (std::uint32_t i = 0; i < 128; ++i) EXPECT_EQ(codes[i], i == at ? Roughness(2) : Roughness(1)) << i;
    // The second property BT of the cell (y 4-7) has no voxel of material 2.
    ComposeMaterialCodes(*cache, {0, 4, 0}, codes, kPropertyRoughness);
    for (std::uint8_t c : codes) EXPECT_EQ(c, Roughness(1));
}

TEST_F(MaterialFlush, FlushChangesToDbReportsChangedMaskLayersAndRunsNamedTimers) {
    // The timers are shared by the whole process. Setting them to -1, which no measured time can
    // be, shows afterwards which ones ran.
    auto& timers = yq::YQLog::Get();
    for (const char* name : {"FlushChangesToDB", "FlushColorChangesToDB", "FlushVMaskChangesToDB",
                             "FlushAlbedoChangesToDB", "FlushNormalChangesToDB"})
        timers.SetTimerValue(name, -1.0);
    std::vector<YQ_VOLUME_MAT::MatLayerBinding> table(4);
    Layer* maskLayer = layers->GetLayer(std::int32_t(layers->AddLayer()));
    maskLayer->AddLod(3, 0);
    table[1].layer = maskLayer;
    table[2].layer = nullptr; // a material without a mask layer is skipped
    cache->SetMaterialSlotCount(4);
    for (std::uint16_t m : {1, 2}) {
        MaskGrid* g = cache->GetMaterialMaskGrid(m);
        // Materials 1 and 2 are pending alike, so the missing layer is the only reason for 2 to be
        // left out.
        g->flags[0] = std::uint8_t(CellState::Full) | kPendingLayer0;
    }
    EffectResult result;
    result.boxes[0].min = {0, 0, 0};
    result.boxes[0].max = {8, 8, 8};
    // With the last switch off the pending masks stay unwritten and no material is reported.
    EXPECT_EQ(FlushChangesToDB(*cache, result, false, false, false, false, &table), 0u);
    EXPECT_EQ(maskLayer->GetBtCount(0), 0u);
    // Bit m of the result reports material m: 0b10 is material 1 alone.
    EXPECT_EQ(FlushChangesToDB(*cache, result, false, false, false, true, &table), 0b10u);
    ReadBtRef r = maskLayer->GetReadBt(0, {0, 0, 0});
    ASSERT_TRUE(r.Exists());
    // Last of the 64 mask bytes; a Full cell must set every bit up to the end.
    EXPECT_EQ(r.GetReadData()[63], 0xFF);

    for (const char* name : {"FlushChangesToDB", "FlushColorChangesToDB", "FlushVMaskChangesToDB"})
        EXPECT_GE(timers.GetTimer(name).duration, 0.0) << name;
    // These two still hold the -1 from above, so their steps were not entered.
    for (const char* name : {"FlushAlbedoChangesToDB", "FlushNormalChangesToDB"})
        EXPECT_EQ(timers.GetTimer(name).duration, -1.0) << name;
}

TEST(TimerScope, StopsItsTimerOnlyWhenLeftByAnException) {
    auto& timers = yq::YQLog::Get();
    // 100 is far longer than the test takes, so a smaller duration later on can only come from a
    // timer that was stopped.
    timers.SetTimerValue("TimerScopeTest", 100.0);
    {
        TimerScope scope("TimerScopeTest");
        timers.StartTimer("TimerScopeTest");
    }
    // Starting leaves the old duration in place, and a scope left normally doesn't stop the timer;
    // that remains the job of the code inside it.
    EXPECT_EQ(timers.GetTimer("TimerScopeTest").duration, 100.0);
    try {
        // The scope has to exist before the throw: its destructor runs during unwinding, before
        // the handler, and stores the elapsed time.
        TimerScope scope("TimerScopeTest");
        timers.StartTimer("TimerScopeTest");
        throw std::runtime_error("edit failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_LT(timers.GetTimer("TimerScopeTest").duration, 100.0);
    EXPECT_GE(timers.GetTimer("TimerScopeTest").duration, 0.0);
}

} // namespace
