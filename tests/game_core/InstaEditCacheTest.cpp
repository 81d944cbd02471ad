// Instant-edit cache: block-pool pages, cell numbers, BT images of cells, result
// merges, timing sums, sphere tests, the tiling of edit boxes with its limits, and the
// initial state of a voxel volume.

#include "game_core/InstaEditCache.h"

#include "Database/LayerManager.h"
#include "kq_t/TLogStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace {

using V = yq::TVector3<std::int32_t>;

// The corners are stored unsorted and unchecked, so inverted boxes can be built too. max lies one
// past the last voxel.
Box3 B(V lo, V hi) {
    Box3 b;
    b.min = lo;
    b.max = hi;
    return b;
}

TEST(BlockPool, PagesAndHandles) {
    BlockPool pool;
    EXPECT_EQ(pool.PageCount(), 1u);
    const auto a = pool.Allocate(64);
    EXPECT_EQ(a.handle, 0u);
    ASSERT_NE(a.address, nullptr);
    EXPECT_EQ(pool.Resolve(a.handle), a.address);
    EXPECT_EQ(pool.Resolve(kNoBlock), nullptr);
    EXPECT_EQ(pool.Resolve(64), nullptr); // not handed out yet

    // Ends exactly at the page end: stays in page 0.
    const auto exact = pool.Allocate(BlockPool::kPageSize - 64);
    EXPECT_EQ(exact.handle, 64u);
    EXPECT_EQ(pool.PageCount(), 1u);
    // The next block cannot fit in page 0 and starts page 1.
    const auto next = pool.Allocate(16);
    // A handle holds the page number from bit 20 up and the byte offset within the page below it,
    // so the first block of page 1 is 1 << 20 and that of page 2 is 2 << 20.
    EXPECT_EQ(next.handle, 1u << 20);
    EXPECT_EQ(pool.PageCount(), 2u);
    // A block that would cross the end of page 1 starts page 2.
    pool.Allocate(BlockPool::kPageSize - 40);
    const auto crossing = pool.Allocate(64);
    EXPECT_EQ(crossing.handle, 2u << 20);
    EXPECT_EQ(pool.PageCount(), 3u);

    // Reset starts again at page 0 and gives out the same handles anew, so no handle may be kept
    // across it.
    pool.Reset();
    EXPECT_EQ(pool.Resolve(0), nullptr);
    EXPECT_EQ(pool.Allocate(8).handle, 0u);
    EXPECT_EQ(pool.PageCount(), 3u); // pages kept for reuse

    EXPECT_EQ(pool.Allocate(0).address, nullptr);
    EXPECT_EQ(pool.Allocate(BlockPool::kPageSize + 1).handle, kNoBlock);
}

TEST(CellGrids, NumbersStayInsideTheRegion) {
    // Cell numbers run x first, then y, then z. Mask cells are 8 voxels wide, so the region has 8
    // x 8 x 8 = 512 of them, and (9, 17, 33) lies in cell (1, 2, 4), number 1 + 2 * 8 + 4 * 64 =
    // 273.
    EXPECT_EQ(MaskCellOf({63, 63, 63}), 511);
    EXPECT_EQ(MaskCellOf({9, 17, 33}), 1 + 16 + 256);
    // A 32-bit cell covers 4 x 2 x 2 voxels, which gives 16 x 32 x 32 = 16384 cells; (5, 3, 2) is
    // cell (1, 1, 1), with steps of 1, 16 and 512.
    EXPECT_EQ(Color32CellOf({63, 63, 63}), 16383);
    EXPECT_EQ(Color32CellOf({5, 3, 2}), 1 + 16 + 512);
    EXPECT_EQ(Normal16CellOf({63, 63, 63}), 8191);
    EXPECT_EQ(Normal16CellOf({5, 3, 4}), 1 + 16 + 512);
    EXPECT_EQ(Property4CellOf({63, 63, 63}), 2047);
    // One past the end, one below zero and a huge value. The last one tests for wrapping: 1 << 30
    // scaled up in 32 bits would come out as 0 and pass for a real cell.
    for (V c : {V{64, 0, 0}, V{0, -1, 0}, V{0, 0, 1 << 30}}) {
        EXPECT_EQ(MaskCellOf(c), -1);
        EXPECT_EQ(Color32CellOf(c), -1);
        EXPECT_EQ(Normal16CellOf(c), -1);
        EXPECT_EQ(Property4CellOf(c), -1);
    }
    BlockPool pool;
    Color32Grid g(pool);
    EXPECT_EQ(g.handles[100], kNoBlock);
    g.SetState(3, CellState::Partial);
    // One flag byte holds both the cell state and the pending marks. State masks the marks out,
    // and SetState replaces the state bits alone, so a change still waiting for a layer survives
    // when the cell becomes Empty.
    g.flags[3] |= kPendingLayer1;
    EXPECT_EQ(g.State(3), CellState::Partial);
    g.SetState(3, CellState::Empty);
    EXPECT_EQ(g.flags[3], 1 | kPendingLayer1);
}

TEST(CellImages, ReorderAndMask) {
    std::uint8_t all[64];
    std::memset(all, 0xFF, 64);
    const std::uint8_t none[64] = {};

    std::uint32_t cell32[16], out32[16];
    for (int k = 0; k < 16; ++k) cell32[k] = std::uint32_t(k + 1);
    // The cell is stored x first (index x + 4y + 8z), the BT in the bit order x low, y, z, x high.
    // BT value 2 is therefore y 1, taken from cell index 4, and holds 5. The result is true when
    // the BT came out all zero.
    EXPECT_FALSE(ReorderCell32(cell32, all, {4, 2, 2}, out32));
    EXPECT_EQ(out32[0], 1u);
    EXPECT_EQ(out32[1], 2u);  // x 1
    EXPECT_EQ(out32[2], 5u);  // y 1
    EXPECT_EQ(out32[4], 9u);  // z 1
    EXPECT_EQ(out32[8], 3u);  // x 2
    EXPECT_EQ(out32[15], 16u);
    // The voxels of a 32-bit BT are consecutive in Morton order.
    for (int i = 0; i < 16; ++i) {
        const int x = (i & 1) + 2 * ((i >> 3) & 1), y = (i >> 1) & 1, z = (i >> 2) & 1;
        // This holds because the corner is a multiple of 4 in x and of 2 in y and z, which leaves
        // the four lowest Morton bits free for i. The mask bits of such a BT are thus two whole
        // bytes.
        EXPECT_EQ(Morton8(4 + std::uint32_t(x), 2 + std::uint32_t(y), 2 + std::uint32_t(z)), Morton8(4, 2, 2) + std::uint32_t(i));
    }
    EXPECT_TRUE(ReorderCell32(cell32, none, {0, 0, 0}, out32));

    // 16-bit: only voxel offset + (1, 1, 2) kept, BT value 1 + 4 + 16.
    std::uint16_t cell16[32], out16[32];
    for (int k = 0; k < 32; ++k) cell16[k] = std::uint16_t(100 + k);
    std::uint8_t one[64] = {};
    const std::uint32_t bit = Morton8(4 + 1, 6 + 1, 0 + 2);
    one[bit >> 3] = std::uint8_t(1u << (bit & 7));
    EXPECT_FALSE(ReorderCell16(cell16, one, {4, 6, 0}, out16));
    // Unlike the 32-bit case, a 16-bit BT keeps the x-first order of the cell: voxel (1, 1, 2) is
    // index 1 + 4 + 8 * 2 = 21 in both arrays.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out16[i], i == 21 ? 100 + 1 + 4 + 16 : 0) << i;

    // In place: values outside the mask cleared; all-zero reported.
    std::uint16_t bt16[32];
    for (auto& v : bt16) v = 7;
    // The result tells what is left after masking: one surviving 7 gives false, and the later call
    // with an empty mask clears that too.
    EXPECT_FALSE(MaskBtInPlace16(bt16, one, {4, 6, 0}));
    EXPECT_EQ(bt16[21], 7);
    EXPECT_EQ(bt16[20], 0);
    EXPECT_TRUE(MaskBtInPlace16(bt16, none, {4, 6, 0}));
    std::uint32_t bt32[16];
    for (auto& v : bt32) v = 9;
    EXPECT_FALSE(MaskBtInPlace32(bt32, all, {0, 0, 0}));
    EXPECT_TRUE(MaskBtInPlace32(bt32, none, {0, 0, 0}));
}

TEST(EffectResults, MergeAndTimings) {
    EffectResult into, from;
    EffectResult::Reset(into);
    from.boxes[0] = B({0, 5, 0}, {4, 2, 4}); // empty on y only: still united
    from.boxes[1] = B({4, 0, 0}, {2, 8, 8}); // empty on x: skipped
    from.removedVoxels = 3;
    EffectResult::Merge(into, from);
    EffectResult::Merge(into, from);
    EXPECT_EQ(into.boxes[0], B({0, 5, 0}, {4, 2, 4}));
    EXPECT_EQ(into.boxes[1], Box3{});
    EXPECT_EQ(into.removedVoxels, 6u);

    TimingTotals a{{1, 2, 3, 4, 5}}, b{{10, 10, 10, 10, 10}};
    EXPECT_EQ(TimingTotals::Sum(a), 15u);
    TimingTotals::Add(a, b);
    TimingTotals::Divide(a, 4);
    EXPECT_EQ(a.t[0], 2u);
    EXPECT_EQ(a.t[4], 3u);
    TimingTotals::Divide(a, 0); // no change, no fault
    EXPECT_EQ(a.t[4], 3u);
}

std::string gLog;
void Capture(const char* text) { gLog += text; }

TEST(EffectResults, TimingReport) {
    LegacyLog().SetCallback(&Capture);
    LegacyLog().SetCallbackOutput(true);
    gLog.clear();
    // Times go in as microseconds and come out as milliseconds with their share of the sum: 120 of
    // 3520 us is 0.12 ms and 3.4 percent.
    PrintEffectTimings(TimingTotals{{120, 2000, 900, 400, 100}});
    EXPECT_EQ(gLog, "init=0.12ms=3.4% load=2.00ms=56.8% effect=0.90ms=25.6% flushModif=0.40ms=11.4% "
                    "flushDb=0.10ms=2.8% sum=3.52ms\n");
    gLog.clear();
    PrintEffectTimings(TimingTotals{});
    EXPECT_EQ(gLog, "init=0.00ms=0.0% load=0.00ms=0.0% effect=0.00ms=0.0% flushModif=0.00ms=0.0% "
                    "flushDb=0.00ms=0.0% sum=0.00ms\n");
    // The log object outlives this test, so output is turned off and the null callback put back;
    // otherwise later tests would go on writing into gLog.
    LegacyLog().SetCallbackOutput(false);
    LegacyLog().SetCallback(&TLogStream::NullCallback);
}

TEST(EffectSpheres, IntersectionAndBoxes) {
    const EffectSphere s{0.9f, 0.0f, 0.0f, 1.0f};
    EXPECT_FALSE(SphereIntersectsBox(B({2, 0, 0}, {4, 1, 1}), s)); // centre truncated to 0
    EXPECT_TRUE(SphereIntersectsBox(B({1, 0, 0}, {4, 1, 1}), s));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(SphereIntersectsBox(B({0, 0, 0}, {4, 4, 4}), EffectSphere{nan, 0, 0, 1}));
    EXPECT_FALSE(SphereIntersectsBox(B({0, 0, 0}, {4, 4, 4}), EffectSphere{0, 0, 0, inf}));

    EXPECT_TRUE(EditBoxOfSphere({10, 10, 10, 64}).IsValid());
    for (const EffectSphere& bad : {EffectSphere{0, 0, 0, nan}, EffectSphere{0, 0, 0, inf}, EffectSphere{0, 0, 0, -1},
                                    EffectSphere{0, 0, 0, 0}, EffectSphere{inf, 0, 0, 1}, EffectSphere{0, 0, 0, 3e9f}})
        EXPECT_FALSE(EditBoxOfSphere(bad).IsValid());
}

TEST(EffectLayout, CacheSizesAndTileLimits) {
    struct Case {
        Box3 box;
        int dimension;
        int nx;
    };
    const Case cases[] = {
        {B({0, 0, 0}, {96, 8, 8}), 64, 2},     // extent 96: 64-voxel caches
        {B({0, 0, 0}, {95, 8, 8}), 32, 3},     // 95: 32-voxel caches, 12 BTs in tiles of 4
        {B({4, 0, 0}, {99, 8, 8}), 32, 4},     // 13 BTs: a fourth tile of one BT
        {B({0, 0, 0}, {1024, 8, 8}), 64, 16},  // 128 BTs fill 16 tiles exactly
        {B({0, 0, 0}, {1032, 8, 8}), 64, -1},  // 129 BTs do not fit
    };
    for (const Case& c : cases) {
        // The cache size follows from the extent of the box as given, the tile count from the box
        // widened to multiples of 8. For x 4 to 99 the extent 95 selects 32-voxel caches, yet the
        // widened range 0 to 104 has 13 BTs and needs 4 tiles. An axis that needs more than 16
        // tiles gets -1.
        const EffectCacheLayout l = ComputeEffectCacheLayout(0, c.box, V{0, 0, 0}, false);
        EXPECT_EQ(l.cacheVoxels.x, c.dimension) << c.box.max.x;
        EXPECT_EQ(l.n[0], c.nx) << c.box.max.x;
    }
    const EffectCacheLayout thirteen = ComputeEffectCacheLayout(0, B({4, 0, 0}, {99, 8, 8}), V{0, 0, 0}, false);
    EXPECT_EQ(thirteen.axes[0].tiles[3].count, 1);
    EXPECT_EQ(thirteen.axes[0].tiles[3].start, 12);

    // More than 512 tiles: laid out, but not usable by the caches there are.
    const EffectCacheLayout many = ComputeEffectCacheLayout(0, B({0, 0, 0}, {576, 576, 576}), V{0, 0, 0}, false);
    // 576 voxels are 9 tiles of 64 on each axis. That is within the 16 allowed per axis, but 9 * 9
    // * 9 = 729 exceeds the total of 512, so IsUsable has to be asked as well.
    EXPECT_EQ(many.TileCount(), 729);
    EXPECT_FALSE(many.IsUsable());
    const EffectCacheLayout fine = ComputeEffectCacheLayout(0, B({0, 0, 0}, {512, 512, 512}), V{0, 0, 0}, false);
    EXPECT_EQ(fine.TileCount(), 512);
    EXPECT_TRUE(fine.IsUsable());
}

TEST(EffectLayout, RefusedBoxes) {
    const Box3 refused[] = {
        B({INT32_MIN + 1, 0, 0}, {INT32_MAX - 1, 8, 8}), // huge: would wrap in 32 bits
        B({10, 0, 0}, {5, 8, 8}),                         // inverted
        Box3{},                                           // empty
        B({INT32_MAX - 3, 0, 0}, {INT32_MAX, 8, 8}),      // aligned box leaves the range
    };
    // The huge box spans 2^32 - 3 voxels, which would read as -3 in 32 bits. In the last box
    // INT32_MAX rounds up to 2^31, the next multiple of 8, which no longer fits.
    for (const Box3& b : refused) {
        const EffectCacheLayout l = ComputeEffectCacheLayout(0, b, V{0, 0, 0}, false);
        EXPECT_FALSE(l.IsUsable()) << b.min.x << ".." << b.max.x;
        EXPECT_EQ(l.TileCount(), 0);
    }
    EXPECT_FALSE(ComputeEffectCacheLayout(40, B({0, 0, 0}, {8, 8, 8}), V{0, 0, 0}, false).IsUsable());
    EXPECT_FALSE(ComputeEffectCacheLayout(0, B({0, 0, 0}, {8, 8, 8}), V{-1, 0, 0}, false).IsUsable());
    const EffectMargin five[5] = {};
    EXPECT_EQ(ComputeEffectCacheLayout(0, B({0, 0, 0}, {8, 8, 8}), five, 5).n[0], -1);
}

bool SameTile(const V& a, const V& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST(EffectLayout, TilesAndSpecs) {
    // The box is widened to x 96 to 304, which is 208 / 8 = 26 BTs, or three full tiles of 8 and
    // one of 2. Tile 1 starts 8 BTs in, at 96 + 64 = 160, and y and z are widened from 50 to 56.
    const EffectCacheLayout l = ComputeEffectCacheLayout(0, B({100, 0, 0}, {300, 50, 50}), V{0, 0, 0}, false);
    EXPECT_EQ(l.cacheVoxels.x, 64);
    EXPECT_EQ(l.n[0], 4);
    EXPECT_EQ(l.n[1], 1);
    EXPECT_EQ(l.n[2], 1);
    EXPECT_EQ(l.axes[0].total, 26);
    const int counts[4] = {8, 8, 8, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l.axes[0].tiles[i].count, counts[i]);
    const EffectCacheSpec s = l.GetCacheSpec({1, 0, 0});
    EXPECT_EQ(s.cacheBox, B({160, 0, 0}, {224, 56, 56}));
    EXPECT_EQ(s.innerBox, s.cacheBox); // no margin
    EXPECT_FALSE(l.GetCacheSpec({4, 0, 0}).cacheBox.IsValid());
    EXPECT_FALSE(l.GetCacheSpec({0, -1, 0}).innerBox.IsValid());

    // A 3 x 2 x 2 layout of 32-voxel caches.
    const EffectCacheLayout c = ComputeEffectCacheLayout(0, B({0, 0, 0}, {95, 64, 64}), V{0, 0, 0}, false);
    ASSERT_EQ(c.n[0], 3);
    ASSERT_EQ(c.n[1], 2);
    ASSERT_EQ(c.n[2], 2);
    EXPECT_TRUE(SameTile(c.CacheCoords(0), {0, 0, 0}));
    EXPECT_TRUE(SameTile(c.CacheCoords(7), {1, 0, 1}));

    // A margin of one BT: tiles overlap by two margins, inner ranges follow each other.
    const EffectCacheLayout m = ComputeEffectCacheLayout(0, B({0, 0, 0}, {128, 8, 8}), V{8, 0, 0}, false);
    // The 16 BTs of the box and one margin BT at either end make 18. A tile of 8 keeps 6 after its
    // two margins, so tiles start 6 apart, and the inner counts 6 + 6 + 4 cover the 16 BTs once.
    ASSERT_EQ(m.n[0], 3);
    EXPECT_EQ(m.axes[0].total, 18);
    const int starts[3] = {0, 6, 12}, innerStarts[3] = {1, 7, 13}, innerCounts[3] = {6, 6, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.axes[0].tiles[i].start, starts[i]) << i;
        EXPECT_EQ(m.axes[0].tiles[i].innerStart, innerStarts[i]) << i;
        EXPECT_EQ(m.axes[0].tiles[i].innerCount, innerCounts[i]) << i;
    }
    EXPECT_EQ(m.GetCacheSpec({0, 0, 0}).innerBox.min.x, 0);
    EXPECT_EQ(m.GetCacheSpec({2, 0, 0}).innerBox.max.x, 128);
}

TEST(EffectCacheGrids, MaterialSlotsAndReset) {
    auto cache = std::make_unique<EffectCache<64>>();
    EXPECT_EQ(cache->GetMaterialMaskGrid(0), nullptr);
    cache->SetMaterialSlotCount(3);
    MaskGrid* g = cache->GetMaterialMaskGrid(2);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(cache->GetMaterialMaskGrid(2), g);
    EXPECT_EQ(cache->GetMaterialMaskGrid(3), nullptr);
    const auto b = cache->blockPool.Allocate(64);
    g->handles[5] = b.handle;
    g->SetState(5, CellState::Partial);
    cache->colorGrid.SetState(9, CellState::Full);
    cache->materialPresence = 4;
    // Grids and pool are reset together. The pool gives out the same handles again, so a handle
    // left in a grid would point at another cell's data. The grid objects stay, which is why g can
    // still be read.
    cache->ResetGrids();
    EXPECT_EQ(g->handles[5], kNoBlock);
    EXPECT_EQ(cache->colorGrid.State(9), CellState::NotLoaded);
    EXPECT_EQ(cache->materialPresence, 0u);
    EXPECT_EQ(cache->blockPool.Used(), 0u);
}

// A new volume: id as given, no pointers, every layer slot -1 ("no layer"), an empty box,
// the three atlas records reset, 20 zeroed LODs with a count of 0, 93 empty texts and the
// defaults 1, 0, 1.5, 1. A volume without a geometry layer is refused by the cache.
TEST(VoxelVolume, ConstructedDefaults) {
    for (const std::int32_t id : {0, 7, -3, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(id);
        const auto volume = std::make_unique<VoxelVolumeObject>(id);
        EXPECT_EQ(volume->id, id);
        EXPECT_EQ(volume->coreLink, nullptr);
        EXPECT_EQ(volume->layerManager, nullptr);
        ASSERT_EQ(volume->layerSlots.size(), 46u);
        for (const std::int64_t slot : volume->layerSlots) EXPECT_EQ(slot, -1);
        // With min at the largest value and max at the smallest, the empty box is neutral: the
        // first box united with it by min and max comes out unchanged.
        EXPECT_EQ(volume->bounds, B({INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MIN}));
        EXPECT_FALSE(volume->bounds.IsValid());

        const auto& g = volume->atlasGraph;
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(g.boxMin[a], INT32_MAX);
            EXPECT_EQ(g.boxMax[a], INT32_MIN);
        }
        EXPECT_EQ(g.layerInfo, -1);
        EXPECT_EQ(g.rootIndex, -1);
        EXPECT_EQ(g.parentIndex, -1);
        EXPECT_EQ(g.elementCount, 0);
        EXPECT_EQ(g.generation, 1);
        EXPECT_EQ(g.maskHigh, 0xff00u);
        EXPECT_EQ(g.maskLow, 0xffu);
        EXPECT_EQ(volume->atlasIndices.first, -1);
        EXPECT_EQ(volume->atlasIndices.second, -1);
        EXPECT_EQ(volume->atlasIndices.count, 1);
        EXPECT_EQ(volume->atlasMasks.count, 0);
        EXPECT_EQ(volume->atlasMasks.maskHigh, 0xff00u);
        EXPECT_EQ(volume->atlasMasks.maskLow, 0xffu);
        EXPECT_EQ(volume->atlasMasks.secondCount, 1);

        ASSERT_EQ(volume->lods.size(), 20u);
        for (const VolumeLodLayers& l : volume->lods) {
            EXPECT_EQ(l.lodLevel, 0u);
            for (auto* layer : {l.vmask, l.colorPalette, l.colorOverride, l.albedoPalette, l.albedoOverride, l.normal,
                                l.roughness4, l.metallicity4, l.auxAttr16, l.changeMask})
                EXPECT_EQ(layer, nullptr);
            EXPECT_EQ(l.trackChanges, 0);
            EXPECT_EQ(l.useAltLightColour, 0);
            EXPECT_EQ(l.statusWord, 0u);
        }
        EXPECT_EQ(volume->lodCount, 0);
        // The 20 LOD entries exist from the start, so it is lodCount that decides whether a LOD is
        // there, not the size of the array.
        EXPECT_FALSE(volume->HasLod(0));

        ASSERT_EQ(volume->texts.size(), 92u);
        for (const std::string& text : volume->texts) EXPECT_TRUE(text.empty());
        EXPECT_TRUE(volume->extraText.empty());

        EXPECT_EQ(volume->setting0, 1);
        EXPECT_EQ(volume->setting1, 0);
        EXPECT_EQ(volume->setting2, 1.5f);
        EXPECT_EQ(volume->setting3, 1);
    }
    // The default-built volume is the id-0 one.
    const VoxelVolumeObject plain;
    EXPECT_EQ(plain.id, 0);
    EXPECT_EQ(plain.layerSlots[0], -1);
    EXPECT_EQ(plain.layerSlots[45], -1);

    // The cache finds the geometry layer through slot 0 alone: "no layer" and an index
    // beyond the layer set's 32-bit ids (not cut down to layer 0) are refused.
    auto layers = yq::database::LayerManager::CreateInMemory(13);
    layers->GetLayer(std::int32_t(layers->AddLayer()))->AddLod(3, 0);
    auto volume = std::make_unique<VoxelVolumeObject>(5);
    volume->layerManager = layers.get();
    volume->lodCount = 1;
    EffectCacheSpec spec;
    spec.cacheBox = B({0, 0, 0}, {64, 64, 64});
    spec.innerBox = spec.cacheBox;
    // The manager has one layer, number 0, so 1 names a layer that is not there. 1 << 32 cut to 32
    // bits would be 0 and pick that layer, so the range has to be checked before narrowing.
    for (const auto& [slot0, expected] : std::initializer_list<std::pair<std::int64_t, int>>{
             {-1, -1}, {std::int64_t(1) << 32, -1}, {1, -1}, {0, 0}}) {
        SCOPED_TRACE(slot0);
        volume->layerSlots[0] = slot0;
        auto cache = std::make_unique<EffectCache<64>>();
        EXPECT_EQ(cache->Init(volume.get(), 0, spec), expected);
        EXPECT_EQ(cache->volume, expected == 0 ? volume.get() : nullptr);
    }
}

} // namespace
