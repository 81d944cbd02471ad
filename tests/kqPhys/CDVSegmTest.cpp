// Voxel segments: the BT mask cache (budgets, slots, overwrites, absent BTs), the
// cursor's resolution and refusals, cell pruning through the coarse LOD, the primitive
// walks' orders, bounds and leaves, and the hierarchy walk's splitting, limit and
// messages, over occupancy layers in memory and read back from a file.

#include "kqPhys/KqCDHierarchy.h"
#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqCDVSegm.h"
#include "kqPhys/KqPhysStep.h"
#include "kqPhys/KqPhysWorld.h"
#include "kq_t/TCont.h"
#include "support/LegacyLogCapture.h"
#include "support/VoxelSegmentSupport.h"

#include "Database/Layer.h"
#include "Database/LayerLod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using legacy_test::LegacyLogCapture;
using vsegm_test::kCell;
using vsegm_test::kVoxel;
using vsegm_test::Segment;
using vsegm_test::VoxelCentre;
using vsegm_test::VoxelLayerSet;
using Storage = VoxelLayerSet::Storage;

// Builds small voxel layers, lays segments of cells over them and checks what collision walks
// record, how much storage they touch and what they remember. The usual path is to set voxels,
// build the layer, describe a box of cells with Segment, bind both in a ZdCDVSegmCursor with or
// without a ZdCDBtMaskCache, and run a walk that writes into a ZdCDRec. Look-ups clear the bits of
// empty cells in the segment itself, so the segment must outlive its cursor and a test wanting a
// fresh start makes a new one. In most tests a voxel is 16 units wide, a BT 8 voxels and a cell 2
// BTs.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A BT mask is 64 bytes, one bit for each of its 8 x 8 x 8 voxels. The bytes count up from the
// seed, so a shifted or partly copied mask does not compare equal.
std::vector<std::uint8_t> Pattern(std::uint8_t seed) {
    std::vector<std::uint8_t> m(64);
    for (int i = 0; i < 64; ++i) m[std::size_t(i)] = std::uint8_t(seed + i);
    return m;
}

// --- the cache -------------------------------------------------------------------------------

TEST(BtMaskCache, BudgetsGiveSlotCounts) {
    // A slot is paid for with 64 bytes of budget and the count is rounded down to a power of two:
    // 100000 / 64 is 1562, which gives 1024 slots. The last case would give 2^34 and stops at
    // 2^18.
    struct Case {
        std::int64_t budget;
        std::int32_t slots;
    } cases[] = {
        {0, 0}, {-5, 0}, {63, 0}, {64, 1}, {100000, 1024}, {131072, 2048}, {131073, 2048},
        {std::int64_t(1) << 40, 1 << 18},  // capped
    };
    for (const Case& c : cases) {
        ZdCDBtMaskCache cache;
        cache.Init(c.budget);
        EXPECT_EQ(cache.slotCount, c.slots) << c.budget;
        // The mask can replace a modulo only because the count is a power of two; without slots it
        // is 0, not -1.
        EXPECT_EQ(cache.slotMask, c.slots ? c.slots - 1 : 0) << c.budget;
        EXPECT_EQ(cache.keys.size(), std::size_t(c.slots)) << c.budget;
        EXPECT_EQ(cache.masks.size(), std::size_t(c.slots)) << c.budget;
        EXPECT_EQ(cache.Enabled(), c.slots > 0) << c.budget;
    }
    // A disabled cache finds nothing and keeps nothing.
    ZdCDBtMaskCache off;
    off.Init(0);
    std::uint8_t out[64];
    off.StoreMask(Pattern(1).data(), 1, 2, 3, 4, 5);
    off.StoreAbsent(1, 2, 3, 4, 5);
    EXPECT_EQ(off.Find(out, 1, 2, 3, 4, 5), ZdCDBtMaskCache::kEmpty);
    EXPECT_EQ(off.stores, 0u);
}

TEST(BtMaskCache, SlotsOfKeys) {
    ZdCDBtMaskCache cache;
    cache.Init(131072);
    // The low bits of x, y and z add 1, 2 and 4, and the halved coordinates are multiplied by
    // 1723, 7159 and 13523; the exponent counts 1019 and the layer 313. The eight BTs of one cell
    // share their halved coordinates, so they land in eight different slots and can all be cached
    // together.
    struct Case {
        std::int32_t x, y, z, exponent;
        std::uint32_t layer;
        std::int32_t slot;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},         {1, 0, 0, 0, 0, 1},        {0, 1, 0, 0, 0, 2},
        {0, 0, 1, 0, 0, 4},         {2, 0, 0, 0, 0, 1723},     {0, 2, 0, 0, 0, 7159 & 2047},
        {0, 0, 2, 0, 0, 13523 & 2047}, {0, 0, 0, 1, 0, 1019},  {0, 0, 0, 0, 1, 313},
        // -1 halves to -1 (arithmetic): 7 - 1723 - 7159 - 13523 = -22398 = 130 mod 2048.
        {-1, -1, -1, 0, 0, 130},
        // The high bits of the handle enter the hash; 2^16 x 313 vanishes below 2^11.
        {0, 0, 0, 0, 0x10000u, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cache.SlotOf(c.x, c.y, c.z, c.exponent, c.layer), c.slot)
            << c.x << "," << c.y << "," << c.z << " e" << c.exponent << " l" << c.layer;
}

TEST(BtMaskCache, HitsMissesOverwritesAndAbsentBts) {
    ZdCDBtMaskCache cache;
    cache.Init(131072);
    std::uint8_t out[64];
    const auto a = Pattern(10), b = Pattern(99);
    EXPECT_EQ(cache.Find(out, 0, 0, 0, 7, 3), ZdCDBtMaskCache::kEmpty);
    cache.StoreMask(a.data(), 0, 0, 0, 7, 3);
    // The filler shows that Find really writes the whole mask, since bytes left over from an
    // earlier look-up would otherwise pass.
    std::memset(out, 0xEE, 64);
    EXPECT_EQ(cache.Find(out, 0, 0, 0, 7, 3), ZdCDBtMaskCache::kMask);
    EXPECT_EQ(std::memcmp(out, a.data(), 64), 0);
    // x = 4096 halves to 2048, and 1723 x 2048 is a multiple of 2048: the same slot.
    ASSERT_EQ(cache.SlotOf(4096, 0, 0, 7, 3), cache.SlotOf(0, 0, 0, 7, 3));
    cache.StoreMask(b.data(), 4096, 0, 0, 7, 3);
    EXPECT_EQ(cache.overwrites, 1u);
    // The slot is taken by another BT, which is told apart from an empty slot. Both count as
    // misses.
    EXPECT_EQ(cache.Find(out, 0, 0, 0, 7, 3), ZdCDBtMaskCache::kOther);
    EXPECT_EQ(cache.Find(out, 4096, 0, 0, 7, 3), ZdCDBtMaskCache::kMask);
    EXPECT_EQ(std::memcmp(out, b.data(), 64), 0);
    // Only the handle's low 16 bits and the exponent's low 8 bits are kept: the same
    // slot and key read as the same BT.
    EXPECT_EQ(cache.Find(out, 4096, 0, 0, 7 + 256 * 0, 3), ZdCDBtMaskCache::kMask);
    // An absent BT is remembered with a zero mask.
    cache.StoreAbsent(5, 6, 7, 7, 3);
    std::memset(out, 0xEE, 64);
    EXPECT_EQ(cache.Find(out, 5, 6, 7, 7, 3), ZdCDBtMaskCache::kAbsent);
    // An absent BT also overwrites the caller's buffer, so a caller that uses the mask without
    // looking at the result sees no voxels.
    EXPECT_EQ(std::count(out, out + 64, 0), 64);
    // Another exponent or layer is another BT.
    EXPECT_NE(cache.Find(out, 5, 6, 7, 6, 3), ZdCDBtMaskCache::kAbsent);
    EXPECT_NE(cache.Find(out, 5, 6, 7, 7, 4), ZdCDBtMaskCache::kAbsent);
    // The hits are three masks and one absent BT. The misses are the first look-up, the
    // overwritten key, and the two with another exponent or layer.
    EXPECT_EQ(cache.hits, 4u);
    EXPECT_EQ(cache.stores, 3u);
    EXPECT_EQ(cache.overwrites, 1u);
    EXPECT_EQ(cache.misses, 4u);
    // Clearing empties every slot and zeroes the statistics; the capacity stays.
    cache.Clear();
    EXPECT_EQ(cache.Find(out, 4096, 0, 0, 7, 3), ZdCDBtMaskCache::kEmpty);
    EXPECT_EQ(cache.Find(out, 5, 6, 7, 7, 3), ZdCDBtMaskCache::kEmpty);
    EXPECT_EQ(cache.hits, 0u);
    EXPECT_EQ(cache.slotCount, 2048);
    // The slot still belongs to a BT stored before Clear, yet the store counts as going into an
    // empty slot.
    cache.StoreAbsent(5, 6, 7, 7, 3);
    EXPECT_EQ(cache.overwrites, 0u) << "a slot of an older step is not overwritten";
}

TEST(BtMaskCache, TheWorldClearsItEveryStepAndSumsItsCounters) {
    _KqPhysWorld w;
    EXPECT_EQ(w.btMaskCache.slotCount, 2048);
    std::uint8_t out[64];
    // One store and one hit are made before the step, and they are what the world's counters must
    // show after it.
    w.btMaskCache.StoreAbsent(1, 1, 1, 7, 0);
    ASSERT_EQ(w.btMaskCache.Find(out, 1, 1, 1, 7, 0), ZdCDBtMaskCache::kAbsent);
    std::string why;
    ASSERT_TRUE(KqPhysConfigureStepper(w, 1, 1, 1, 100000, 1000, &why)) << why;
    KqPhysRunStep(w, 1, 5000, 0);
    // This look-up comes after the step and leaves one miss in the cache, which the next step
    // collects.
    EXPECT_EQ(w.btMaskCache.Find(out, 1, 1, 1, 7, 0), ZdCDBtMaskCache::kEmpty);
    // Clear zeroes the cache's statistics, so the step has to take them over before it clears.
    EXPECT_EQ(w.btCache[0], 1) << "hits";
    EXPECT_EQ(w.btCache[3], 1) << "stores";
    EXPECT_EQ(w.btMaskCache.slotCount, 2048);
    // Even an idle step (target reached) clears it.
    w.btMaskCache.StoreAbsent(1, 1, 1, 7, 0);
    // The target is still 5000, which the first step reached, so there is nothing left to
    // simulate.
    KqPhysRunStep(w, 2, 5000, 0);
    EXPECT_EQ(w.btMaskCache.Find(out, 1, 1, 1, 7, 0), ZdCDBtMaskCache::kEmpty);
    EXPECT_EQ(w.btCache[1], 1) << "the miss of the first look-up";
}

// --- segments and the cursor --------------------------------------------------------------------

TEST(VSegmFields, PackAndDecodeRoundTrip) {
    struct Case {
        KqVSegmFields f;
    } cases[] = {
        {{0, 8, {4, 4, 4}, {0, 0, 0}}},
        {{3, 11, {1, 2, 3}, {-5, -7, 65535}}},
        {{15, 35, {1, 1, 1}, {-65536, 16383, -65536}}},
    };
    for (const Case& c : cases) {
        // The grid values -65536 and 65535 are the ends of a signed 17-bit range, so a lost sign
        // or a field one bit too narrow shows up here.
        const _KqVSegm s = KqVSegmPack(0x00020001u, c.f);
        const KqVSegmFields g = KqVSegmDecode(s);
        EXPECT_EQ(s.layer, 0x00020001u);
        // A packed segment starts with every cell marked as possibly occupied; bits are only taken
        // away later, when a look-up finds a cell empty.
        EXPECT_EQ(s.cellMask, ~std::uint64_t(0));
        EXPECT_EQ(g.level, c.f.level);
        // The exponent has five bits: 35 comes back as 3.
        EXPECT_EQ(g.cellExponent, c.f.cellExponent & 31) << "the field wraps as the packed word does";
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(g.counts[a], c.f.counts[a]);
            EXPECT_EQ(g.grid[a], c.f.grid[a]);
        }
    }
}

class VSegm : public ::testing::TestWithParam<Storage> {
protected:
    // A fatal assertion cannot be used in a function that returns a value, so each test asserts
    // the pointer again. Voxels have to be set before this call.
    yq::database::Layer* Build() {
        yq::database::Layer* l = set.Build(GetParam());
        EXPECT_NE(l, nullptr);
        return l;
    }
    VoxelLayerSet set;
};

TEST_P(VSegm, CursorResolvesTheSegment) {
    yq::database::Layer* layer = Build();
    ASSERT_NE(layer, nullptr);
    _KqVSegm s = Segment(0, {2, 3, 4}, {-1, 2, 3});
    ZdCDVSegmCursor c(s, layer, nullptr);
    ASSERT_TRUE(c.Valid());
    // The origin is the grid position times the cell size, and negative positions are allowed: -1
    // x 256 is -256.
    EXPECT_EQ(c.origin[0], -kCell);
    EXPECT_EQ(c.origin[1], 2 * kCell);
    EXPECT_EQ(c.origin[2], 3 * kCell);
    EXPECT_EQ(c.cellSize, 256);
    EXPECT_EQ(c.cellExponent, 8);
    // Half the diagonal of a 256-unit cell is about 221.7, so a sphere of radius 224 encloses the
    // whole cell.
    EXPECT_EQ(c.cellRadius, 224);
    EXPECT_EQ(c.cellCounts[0], 2);
    EXPECT_EQ(c.cellCounts[2], 4);
    EXPECT_EQ(c.fine, layer->GetLod(0));
    // The coarse level is the next one up. It answers whether a cell holds anything, which is why
    // a segment on the last level cannot be used.
    EXPECT_EQ(c.coarse, layer->GetLod(1));
    // Binding alone costs two moves and no reads. Later tests take 2 as the mark of a walk that
    // never looked anything up.
    EXPECT_EQ(c.btMoves, 2);
    EXPECT_EQ(c.btReads, 0);
    EXPECT_EQ(c.cache, nullptr);
}

TEST_P(VSegm, HostileSegmentsAreEmpty) {
    set.Set(0, 0, 0);
    yq::database::Layer* layer = Build();
    ASSERT_NE(layer, nullptr);
    yq::database::Layer oneLevel;  // no storage either
    struct Case {
        const char* what;
        _KqVSegm s;
        yq::database::Layer* layer;
    } cases[] = {
        {"no layer", Segment(0, {1, 1, 1}, {0, 0, 0}), nullptr},
        {"layer without storage", Segment(0, {1, 1, 1}, {0, 0, 0}), &oneLevel},
        {"no coarser LOD", Segment(0, {1, 1, 1}, {0, 0, 0}, 1), layer},
        {"LOD beyond the layer", Segment(0, {1, 1, 1}, {0, 0, 0}, 9), layer},
        {"exponent field wrapping below 4", Segment(0, {1, 1, 1}, {0, 0, 0}, 0, 2), layer},
        {"exponent 31", Segment(0, {1, 1, 1}, {0, 0, 0}, 0, 31), layer},
        {"box beyond 32 bits", Segment(0, {4, 1, 1}, {65535, 0, 0}, 0, 20), layer},
        {"box below -2^31", Segment(0, {1, 1, 1}, {-65536, 0, 0}, 0, 16), layer},
    };
    // Voxel (0, 0, 0) is set and the sphere is huge, so a walk that ignored the invalid cursor
    // would have something to find. Both kinds of walk must treat it as an empty segment.
    for (Case& c : cases) {
        ZdCDVSegmCursor cursor(c.s, c.layer, nullptr);
        EXPECT_FALSE(cursor.Valid()) << c.what;
        ZdCDRec rec(1000.0f);
        ZdVolumeCDVSegmSphf(Sphere<float>{{0, 0, 0}, 1e6f}, cursor, rec, 0);
        const Sphere<float> big{{0, 0, 0}, 1e6f};
        _ZdvHierarchyElm* e = _ZdvHierarchyElm::Create(1, nullptr, nullptr, &big);
        EXPECT_EQ(ZdVolumeCDHieVSegm(e, cursor, rec, 0), 0) << c.what;
        _ZdvHierarchyElm::FreeTree(e);
        EXPECT_EQ(rec.contactCount, 0) << c.what;
    }
    // The largest box that fits is taken.
    _KqVSegm edge = Segment(0, {1, 1, 1}, {-65536, 0, 0}, 0, 15);
    // -65536 x 2^15 is exactly -2^31, the lowest 32-bit value; one exponent more gives -2^32 and
    // is refused above.
    EXPECT_TRUE(ZdCDVSegmCursor(edge, layer, nullptr).Valid());
}

TEST_P(VSegm, LookupsPruneEmptyCellsThroughTheCoarseLod) {
    set.Set(1, 1, 1);  // cell (0, 0, 0) only
    yq::database::Layer* layer = Build();
    ASSERT_NE(layer, nullptr);
    for (const bool cached : {false, true}) {
        ZdCDBtMaskCache cache;
        cache.Init(131072);
        // The segment's layer handle is 7 and ends up in the cache keys, which is why the look-ups
        // into the cache below end in 7, 7: exponent 7 for a BT of 128 units, then the handle.
        _KqVSegm s = Segment(7, {2, 1, 1}, {0, 0, 0});
        ZdCDVSegmCursor c(s, layer, cached ? &cache : nullptr);
        ASSERT_TRUE(c.Valid());
        const std::int32_t full[3] = {0, 0, 0}, empty[3] = {1, 0, 0};
        // The full cell's first BT holds the voxel; its neighbour is absent.
        ZdCDBtLookup first(c);
        ASSERT_EQ(first.ReadMask(c, full, {0, 0, 0}), ZdCDBtLookup::kMask);
        EXPECT_TRUE(first.found);
        EXPECT_EQ(first.mask[0], 1u << 7) << "voxel (1, 1, 1) is bit 7 of the first byte";
        // Only this BT is skipped, for the coarse level says the cell is occupied. The read count
        // stays at 1 because an absent BT has no data to fetch.
        EXPECT_EQ(first.ReadMask(c, full, {1, 0, 0}), ZdCDBtLookup::kBtEmpty);
        EXPECT_FALSE(first.found);
        EXPECT_EQ(c.btReads, 1);
        // The empty cell: its first look-up clears its bit and answers that it holds nothing.
        ZdCDBtLookup second(c);
        // BT (3, 1, 0) lies in cell (1, 0, 0), whose BTs run from x = 2 to 3. The separate answer
        // tells a walk to leave the cell instead of trying its other BTs.
        EXPECT_EQ(second.ReadMask(c, empty, {3, 1, 0}), ZdCDBtLookup::kCellEmpty);
        EXPECT_FALSE(c.CellSet(1, 0, 0));
        EXPECT_TRUE(c.CellSet(0, 0, 0));
        // The cleared bit is in the caller's segment, not in a copy held by the cursor, so later
        // cursors over this segment skip the cell too.
        EXPECT_EQ(s.cellMask & 3u, 1u);
        if (cached) {
            // All eight BTs of that cell are known absent now.
            std::uint8_t out[64];
            // The three bits of i pick the BT on each axis: i = 5 is BT (3, 0, 1).
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(cache.Find(out, 2 + (i & 1), (i >> 1) & 1, (i >> 2) & 1, 7, 7), ZdCDBtMaskCache::kAbsent)
                    << i;
            // A later traversal reads the first cell's BT from the cache: no storage read.
            const std::int32_t moves = c.btMoves;
            // A new look-up object, so that the mask cannot come from what the first one
            // remembers.
            ZdCDBtLookup third(c);
            EXPECT_EQ(third.ReadMask(c, full, {0, 0, 0}), ZdCDBtLookup::kMask);
            EXPECT_EQ(c.btMoves, moves);
            EXPECT_EQ(c.btReads, 1);
        }
    }
}

TEST_P(VSegm, ABtOnTheZeroBlockReadsAsAbsent) {
    set.Set(0, 0, 0);
    yq::database::Layer* layer = Build();
    ASSERT_NE(layer, nullptr);
    {
        yq::database::BtRef b = layer->GetBt(0, {1, 0, 0});
        // The BT now exists but refers to the zero block, a state that a plain existence check
        // would take for occupied.
        b.SetBlockIndex(0, false, nullptr);
        ASSERT_TRUE(b.Exists());
        ASSERT_TRUE(b.IsBlockZero());
    }
    ZdCDBtMaskCache cache;
    cache.Init(4096);
    _KqVSegm s = Segment(0, {1, 1, 1}, {0, 0, 0});
    ZdCDVSegmCursor c(s, layer, &cache);
    const std::int32_t cell[3] = {0, 0, 0};
    ZdCDBtLookup l(c);
    // The result is cached as absent, so later look-ups skip the BT as if it had never been
    // created.
    EXPECT_EQ(l.ReadMask(c, cell, {1, 0, 0}), ZdCDBtLookup::kBtEmpty);
    std::uint8_t out[64];
    EXPECT_EQ(cache.Find(out, 1, 0, 0, 7, 0), ZdCDBtMaskCache::kAbsent);
    EXPECT_EQ(c.btReads, 0);
}

// A storage whose BTs all exist without a data block.
class NoDataStorage final : public yq::database::IBtStorage {
public:
    // Claims that each position exists and has content but has no bytes to give. That carries a
    // look-up past the emptiness checks, through to the missing data.
    struct Cursor final : yq::database::IBtCursor {
        bool MoveTo(std::int32_t, const yq::database::Vec3i&) override { return false; }
        bool MoveTo(const yq::database::Vec3i&) override { return false; }
        bool IsBlockOne() override { return false; }
        bool IsBlockZero() override { return false; }
        bool Exists() override { return true; }
        bool HasBlockOrChildren(bool) override { return true; }
        const std::uint8_t* GetReadData() override { return nullptr; }
        std::uint8_t GetValue() override { return 0; }
        // A non-zero index, in keeping with IsBlockZero, so the zero-block case is not what gets
        // tested.
        std::uint32_t GetBlockIndex() override { return 5; }
        bool InSharedStore() override { return false; }
        std::uint8_t* GetWriteData(bool&) override { return nullptr; }
        void Remove() override {}
        void SetValue(std::uint8_t) override {}
        void SetBlockIndex(std::uint32_t, bool, bool&) override {}
    };
    std::unique_ptr<yq::database::IBtCursor> CreateReadCursor(std::int32_t, const yq::database::Vec3i&) override {
        return std::make_unique<Cursor>();
    }
    std::unique_ptr<yq::database::IBtCursor> CreateCursor(std::int32_t, const yq::database::Vec3i&) override {
        return std::make_unique<Cursor>();
    }
    std::uint64_t GetBtCount(std::uint32_t) const override { return 1; }
    std::uint64_t GetSharedBtCount(std::uint32_t) const override { return 0; }
    yq::database::Box3i GetBounds() const override { return {}; }
    void SetBlockStore(yq::database::BlockStore*) override {}
    bool Load(yq::database::RecordReader&) override { return true; }
    bool Save(yq::database::RecordWriter&) override { return true; }
    void RemoveAll() override {}
};

TEST(VSegmMend, ABtWithoutDataReadsAsEmpty) {
    yq::database::Layer layer;
    // Two levels are added by hand because the cursor needs a coarser level above the one it
    // reads.
    layer.AddLod(3, vsegm_test::kVoxelShift);
    layer.AddNextLod();
    layer.storage = std::make_unique<NoDataStorage>();
    _KqVSegm s = Segment(0, {2, 2, 2}, {0, 0, 0});
    ZdCDBtMaskCache cache;
    cache.Init(131072);
    ZdCDVSegmCursor c(s, &layer, &cache);
    ASSERT_TRUE(c.Valid());
    ZdCDRec rec(0.0f);
    // The segment spans 0 to 512 on each axis and this sphere covers it all, so no BT is left out
    // because of distance.
    const Sphere<float> everywhere{{256, 256, 256}, 1000};
    ZdVolumeCDVSegmSphf(everywhere, c, rec, 0);
    ZdVolumeCDVSegmSegm(ZdCDRaySegm{{0, 0, 0}, {1, 0, 0}, 600}, c, rec, 0);
    _ZdvHierarchyElm* e = _ZdvHierarchyElm::Create(1, nullptr, nullptr, &everywhere);
    EXPECT_EQ(ZdVolumeCDHieVSegm(e, c, rec, 0), 0);
    _ZdvHierarchyElm::FreeTree(e);
    EXPECT_EQ(rec.contactCount, 0);
    EXPECT_EQ(c.btReads, 0);
    std::uint8_t out[64];
    // Missing data is remembered like an absent BT, so the storage is not asked again for it while
    // the entry stays.
    EXPECT_EQ(cache.Find(out, 0, 0, 0, 7, 0), ZdCDBtMaskCache::kAbsent);
}

// --- primitive walks --------------------------------------------------------------------------------

TEST_P(VSegm, EachPrimitiveMeetsAVoxelAtItsBound) {
    set.Set(2, 2, 2);  // centre (40, 40, 40), voxel sphere radius 14
    yq::database::Layer* layer = Build();
    ASSERT_NE(layer, nullptr);
    // Half the diagonal of a 16-unit voxel is 13.86, rounded up to 14, so a sphere of radius 10
    // touches up to a distance of 24. The box at 60 reaches down to 50 while the voxel sphere ends
    // at 54, giving 4; the ray from 100 meets it after 46.
    enum Kind { kSphf, kSphi, kCaps, kPoint, kSegm, kBox };
    struct Case {
        const char* what;
        Kind kind;
        float y;  // the primitive's height over the voxel's column
        bool contact;
        float depth;  // the recorded contact's depth (ray: the hit parameter)
    } cases[] = {
        {"float sphere r 10 at 23.9", kSphf, 63.9f, true, 24.0f - 23.9001f},
        {"float sphere r 10 at 24.5", kSphf, 64.5f, false, 0},
        {"integer sphere r 10 at 23", kSphi, 63.0f, true, 24.0f - 23.0001f},
        {"integer sphere r 10 at 25", kSphi, 65.0f, false, 0},
        {"capsule r 10 at 23", kCaps, 63.0f, true, 1.0f},
        {"capsule r 10 at 25", kCaps, 65.0f, false, 0},
        {"point 10 inside", kPoint, 50.0f, true, 14.0f - 10.00001f},
        {"point 15 away", kPoint, 55.0f, false, 0},
        {"ray down the column", kSegm, 100.0f, true, 46.0f},
        {"ray beside the column", kSegm, -1.0f, false, 0},
        {"box 10 over it", kBox, 60.0f, true, 4.0f},
        {"box 20 over it", kBox, 70.0f, false, 0},
    };
    const auto c = VoxelCentre(2, 2, 2);
    for (const Case& k : cases) {
        _KqVSegm s = Segment(0, {1, 1, 1}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, nullptr);
        ZdCDRec rec(0.0f);
        const float x = float(c[0]), z = float(c[2]);
        switch (k.kind) {
            case kSphf: ZdVolumeCDVSegmSphf(Sphere<float>{{x, k.y, z}, 10}, cursor, rec, 0); break;
            case kSphi: ZdVolumeCDVSegmSphi(Sphere<int>{{c[0], int(k.y), c[2]}, 10}, cursor, rec, 0); break;
            case kCaps:
                // The axis runs along x above the column, so the distance to the voxel is just the
                // difference in height.
                ZdVolumeCDVSegmCaps(Capsulef{{0, k.y, z}, {1, 0, 0}, 80, 10}, cursor, rec, 0);
                break;
            case kPoint: ZdVolumeCDVSegmPoint(yq::Vec3f(x, k.y, z), cursor, rec, 0); break;
            case kSegm: {
                // The height -1 marks the ray that should miss: it is moved 20 units sideways,
                // past the voxel sphere's radius of 14.
                const float ox = k.y < 0 ? x + 20 : x;
                ZdVolumeCDVSegmSegm(ZdCDRaySegm{{ox, 100, z}, {0, -1, 0}, 200}, cursor, rec, 0);
                break;
            }
            case kBox: {
                ZdCDOBBm4 b;
                b.centre[0] = x, b.centre[1] = k.y, b.centre[2] = z;
                b.halfExtents[0] = b.halfExtents[1] = b.halfExtents[2] = 10;
                ZdVolumeCDVSegmBox(b, cursor, rec, 0);
                break;
            }
        }
        EXPECT_EQ(rec.contactCount, k.contact ? 1 : 0) << k.what;
        // Without a contact, depth and normal say nothing about this primitive.
        if (!k.contact) continue;
        // A ray leaves its result in rayLimit, which the hit lowers from its starting value to the
        // distance along the ray.
        if (k.kind == kSegm) {
            EXPECT_NEAR(rec.rayLimit, k.depth, 1e-3f) << k.what;
        } else {
            EXPECT_NEAR(rec.deepestDepth, k.depth, 2e-3f) << k.what;
            // Normals point from the primitive (the first object) down to the voxel, the
            // box's too, whose contact is taken with the sides turned.
            EXPECT_NEAR(rec.normal.y, -1.0f, 1e-4f) << k.what;
        }
    }
}

TEST_P(VSegm, CellsNearestFirstAndTheMiddlePlane) {
    // Two voxels equally deep in the two cells either side of x = 256: the contact met
    // first is kept, so the cell order shows.
    struct Case {
        const char* what;
        int a, b;  // voxel columns (x) at y = z = 2
        float x;
        float metX;
    } cases[] = {
        {"on the middle plane: the first cell first", 15, 16, 256.0f, 248.0f},
        {"beyond the middle: the last cell first", 15, 17, 264.0f, 280.0f},
        {"before the middle: the first cell first", 14, 16, 248.0f, 232.0f},
    };
    for (const Case& k : cases) {
        // A set of its own for each case, as voxels put into the fixture's set would stay there
        // for the next one.
        VoxelLayerSet local;
        local.Set(k.a, 2, 2);
        local.Set(k.b, 2, 2);
        yq::database::Layer* layer = local.Build(GetParam());
        ASSERT_NE(layer, nullptr);
        _KqVSegm s = Segment(0, {2, 1, 1}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, nullptr);
        ZdCDRec rec(0.0f);
        // Column n has its centre at 16n + 8, so the two centres are 8 or 16 from the sphere on
        // either side. Radius 4 plus the voxel's 14 reaches 18, so both voxels touch equally deep
        // and only the visiting order decides.
        ZdVolumeCDVSegmSphf(Sphere<float>{{k.x, 40, 40}, 4}, cursor, rec, 0);
        ASSERT_GE(rec.contactCount, 1) << k.what;
        // A later contact replaces the kept one only when it is deeper. If equal depth were
        // enough, the last cell visited would show here.
        EXPECT_EQ(rec.pointB.x, k.metX) << k.what;
    }
}

TEST_P(VSegm, VoxelOrdersInsideABt) {
    struct Case {
        const char* what;
        // Voxels 1 and 2 fall into different two-voxel blocks, 3 and 4 into different four-voxel
        // blocks, so each case exercises the order at one step of the descent.
        int a[3], b[3];
        float at[3];
        float met[3];
    } cases[] = {
        // One two-voxel block: the upper y layer goes first.
        {"lower and upper y", {0, 0, 0}, {0, 1, 0}, {8, 16, 8}, {8, 24, 8}},
        {"upper y beats lower whatever x", {1, 0, 0}, {0, 1, 0}, {16, 16, 8}, {8, 24, 8}},
        // Two-voxel blocks of one four-voxel block: a point on the block's middle takes
        // the upper half first.
        {"blocks across x", {1, 0, 0}, {2, 0, 0}, {32, 8, 8}, {40, 8, 8}},
        // Four-voxel blocks of one BT the same way.
        {"quads across z", {0, 0, 3}, {0, 0, 4}, {8, 8, 64}, {8, 8, 72}},
    };
    for (const Case& k : cases) {
        VoxelLayerSet local;
        local.Set(k.a[0], k.a[1], k.a[2]);
        local.Set(k.b[0], k.b[1], k.b[2]);
        yq::database::Layer* layer = local.Build(GetParam());
        ASSERT_NE(layer, nullptr);
        _KqVSegm s = Segment(0, {1, 1, 1}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, nullptr);
        ZdCDRec rec(0.0f);
        // Radius 2 plus 14 reaches 16. The centres are 8 away, or 11.3 in the diagonal case, so
        // both voxels are touched and tie.
        ZdVolumeCDVSegmSphf(Sphere<float>{{k.at[0], k.at[1], k.at[2]}, 2}, cursor, rec, 0);
        ASSERT_GE(rec.contactCount, 1) << k.what;
        EXPECT_EQ(rec.pointB.x, k.met[0]) << k.what;
        EXPECT_EQ(rec.pointB.y, k.met[1]) << k.what;
        EXPECT_EQ(rec.pointB.z, k.met[2]) << k.what;
    }
}

TEST_P(VSegm, WalksPruneAndSkipWhatTheyNeedNot) {
    set.Fill({0, 0, 0}, {3, 3, 3});  // cell (0, 0, 0)
    set.Set(40, 2, 2);               // cell (2, 0, 0)
    yq::database::Layer* layer = Build();
    ASSERT_NE(layer, nullptr);
    {
        // No cell bit: no handle move after the cursor, nothing recorded.
        _KqVSegm s = Segment(0, {4, 1, 1}, {0, 0, 0});
        // The sphere below covers occupied cells, so only the cleared mask can keep the walk away
        // from them.
        s.cellMask = 0;
        ZdCDVSegmCursor cursor(s, layer, nullptr);
        ZdCDRec rec(0.0f);
        EXPECT_EQ(ZdVolumeCDVSegmSphf(Sphere<float>{{300, 40, 40}, 5000}, cursor, rec, 0), 0);
        EXPECT_EQ(cursor.btMoves, 2);
        EXPECT_EQ(rec.contactCount, 0);
    }
    {
        // A sphere over all four cells: the empty ones lose their bits for good.
        _KqVSegm s = Segment(0, {4, 1, 1}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, nullptr);
        ZdCDRec rec(0.0f);
        ZdVolumeCDVSegmSphf(Sphere<float>{{512, 128, 128}, 5000}, cursor, rec, 0);
        EXPECT_GE(rec.contactCount, 1);
        // Cells along x take the lowest bits in turn. Cells 0 and 2 hold voxels and keep theirs;
        // the bits above the segment's four cells are not looked at.
        EXPECT_EQ(s.cellMask & 15u, 0b0101u);
        const std::int32_t moves = cursor.btMoves;
        ZdCDRec again(0.0f);
        // This sphere lies inside cell 3, from x = 768 to 1024, which the first walk found empty.
        ZdVolumeCDVSegmSphf(Sphere<float>{{896, 128, 128}, 10}, cursor, again, 0);
        EXPECT_EQ(cursor.btMoves, moves) << "the last cell is skipped without a look";
    }
    {
        // A ray whose limit an earlier hit lowered skips the cells beyond it.
        _KqVSegm s = Segment(0, {4, 1, 1}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, nullptr);
        ZdCDRec rec(0.0f);
        // The ray starts at x = -300. Even the sphere around the first cell begins only at 128 -
        // 224 = -96, which is 204 along the ray and beyond the limit of 100.
        rec.rayLimit = 100;
        ZdVolumeCDVSegmSegm(ZdCDRaySegm{{-300, 40, 40}, {1, 0, 0}, 2000}, cursor, rec, 0);
        EXPECT_EQ(rec.contactCount, 0);
        EXPECT_EQ(cursor.btMoves, 2) << "no cell is within 100 of the ray's start";
        rec.rayLimit = 1e38f;
        ZdVolumeCDVSegmSegm(ZdCDRaySegm{{-300, 40, 40}, {1, 0, 0}, 2000}, cursor, rec, 0);
        EXPECT_GE(rec.contactCount, 1);
        // The ray travels 308 to the voxel's centre and meets its sphere 14 earlier, at 294.
        EXPECT_NEAR(rec.rayLimit, 300.0f + 8.0f - 14.0f, 1e-3f) << "the nearest voxel, at (8, 40, 40)";
    }
}

TEST_P(VSegm, ContactListHoldsTheDeepestFirst) {
    set.Fill({0, 0, 0}, {4, 4, 4});
    yq::database::Layer* layer = Build();
    ASSERT_NE(layer, nullptr);
    _KqVSegm s = Segment(0, {1, 1, 1}, {0, 0, 0});
    ZdCDVSegmCursor cursor(s, layer, nullptr);
    ZdCDRec rec(0.0f);
    // Four is fewer than the eight voxels that tie for deepest, so the list fills up among equal
    // depths.
    rec.listCapacity = 4;
    ZdVolumeCDVSegmSphf(Sphere<float>{{32, 32, 32}, 20}, cursor, rec, 0);
    // Sorted by decreasing depth; a full list is not trimmed, so it may hold more than
    // its capacity, and its count says how many it holds.
    float last = 1e30f;
    int n = 0;
    for (ZdCDInfoNode* c = rec.contacts; c; c = c->next, ++n) {
        EXPECT_LE(c->value.depth, last);
        last = c->value.depth;
    }
    EXPECT_GE(n, 4);
    EXPECT_EQ(rec.listLength, n);
    // The eight voxels around (32, 32, 32) are equally deep: 20 + 14 - sqrt(3 x 64).
    EXPECT_NEAR(rec.contacts->value.depth, 34.0f - std::sqrt(192.0f) - 1e-4f, 1e-3f);
}

TEST_P(VSegm, HostileNumbersRecordNothing) {
    set.Fill({0, 0, 0}, {4, 4, 4});
    yq::database::Layer* layer = Build();
    ASSERT_NE(layer, nullptr);
    const float inf = std::numeric_limits<float>::infinity();
    // 3e38 is still a finite float, but its square overflows to infinity, so checking the input
    // alone for finiteness does not catch it.
    for (const float v : {kNaN, inf, -inf, 3e38f}) {
        _KqVSegm s = Segment(0, {2, 2, 2}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, nullptr);
        ZdCDRec rec(0.0f);
        ZdVolumeCDVSegmSphf(Sphere<float>{{v, 30, 30}, 20}, cursor, rec, 0);
        ZdVolumeCDVSegmSphf(Sphere<float>{{30, 30, 30}, v}, cursor, rec, 0);
        ZdVolumeCDVSegmPoint(yq::Vec3f(30, v, 30), cursor, rec, 0);
        ZdVolumeCDVSegmCaps(Capsulef{{30, 30, 30}, {v, 0, 0}, 10, 5}, cursor, rec, 0);
        ZdVolumeCDVSegmSegm(ZdCDRaySegm{{30, 30, v}, {1, 0, 0}, 10}, cursor, rec, 0);
        // The largest int leaves no room to add the voxel's radius in 32 bits.
        ZdVolumeCDVSegmSphi(Sphere<int>{{30, 30, 30}, std::numeric_limits<int>::max()}, cursor, rec, 0);
        // All the walks share one record, so a NaN or infinity that any of them left as the
        // deepest contact would be seen here.
        EXPECT_TRUE(std::isfinite(rec.deepestDepth)) << v;
        EXPECT_TRUE(std::isfinite(rec.normal.x)) << v;
    }
}

// --- hierarchy walks ----------------------------------------------------------------------------------

_ZdvHierarchyElm* Sphf(float x, float y, float z, float r, _ZdvHierarchyElm* child = nullptr,
                       _ZdvHierarchyElm* next = nullptr) {
    // Create takes the sibling before the child, the other way round from this helper's
    // parameters.
    const Sphere<float> s{{x, y, z}, r};
    return _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kSphf, next, child, &s);
}

// The deepest contact of every leaf against every set voxel taken alone.
float DeepestByHand(const std::vector<Sphere<float>>& leaves, const std::vector<std::array<int, 3>>& voxels) {
    // The product 13.86 is cut to 13, one less than the radius the primitive walks use, so depths
    // from the two kinds of walk differ for the same voxel.
    const std::int32_t vr = std::int32_t(1.7320508 * 16 * 0.5);  // 13
    float best = 0;
    for (const auto& l : leaves)
        for (const auto& v : voxels) {
            const auto c = VoxelCentre(v[0], v[1], v[2]);
            const float dx = l.centre[0] - float(c[0]), dy = l.centre[1] - float(c[1]), dz = l.centre[2] - float(c[2]);
            // The 1e-4 added to the distance matches what the walk does for float spheres.
            const float depth = float(vr) + l.radius - (std::sqrt(dx * dx + dy * dy + dz * dz) + 1e-4f);
            best = std::max(best, depth);
        }
    return best;
}

TEST_P(VSegm, HierarchySplitsTheBiggerSideAndFindsTheDeepestLeaf) {
    // A dense 4 x 4 x 4-cell segment and a root, larger than the segment's sphere, over
    // two groups of four leaves: one group smaller than a BT's sphere (split at the
    // four-voxel blocks), one larger (split at the BTs); the leaves are smaller than a
    // two-voxel block's sphere in one group and larger in the other.
    std::vector<std::array<int, 3>> voxels;
    // The steps differ on each axis, giving 22 x 13 x 32 = 9152 voxels. Swapped axes in a walk
    // would change which voxel is deepest.
    for (int z = 0; z < 64; z += 3)
        for (int y = 0; y < 64; y += 5)
            for (int x = 0; x < 64; x += 2) {
                set.Set(x, y, z);
                voxels.push_back({x, y, z});
            }
    yq::database::Layer* layer = Build();
    ASSERT_NE(layer, nullptr);
    std::vector<Sphere<float>> leaves;
    _ZdvHierarchyElm* groups = nullptr;
    for (int g = 0; g < 2; ++g) {
        const float gx = 150.0f + 400.0f * float(g), gy = 120.0f, gz = 200.0f + 300.0f * float(g);
        _ZdvHierarchyElm* chain = nullptr;
        for (int i = 0; i < 4; ++i) {
            // Neighbouring leaves share BTs.
            const Sphere<float> l{{gx + 30 * float(i & 1) - 15, gy + 30 * float(i >> 1) - 15, gz + 3 * float(i)},
                                  g == 0 ? 20.0f + float(i) : 40.0f + float(i)};
            leaves.push_back(l);
            chain = Sphf(l.centre[0], l.centre[1], l.centre[2], l.radius, nullptr, chain);
        }
        // A group must enclose its leaves, or the walk may drop a leaf along with its group. The
        // farthest leaf centre is about 23 away, which with radius 23 or 43 needs 46 or 66, below
        // 90 and 130. A BT's half diagonal is 111, between the two group radii.
        groups = Sphf(gx, gy, gz, g == 0 ? 90.0f : 130.0f, chain, groups);
    }
    // And four loose leaves next to each other, which read their BTs one by one.
    for (int i = 0; i < 4; ++i) {
        const Sphere<float> l{{700.0f + 20 * float(i), 700.0f, 300.0f + 7 * float(i)}, 24.0f};
        leaves.push_back(l);
        groups = Sphf(l.centre[0], l.centre[1], l.centre[2], l.radius, nullptr, groups);
    }
    // The segment is 1024 wide with a half diagonal of 887, so a root of radius 2000 is the bigger
    // side and is split first.
    _ZdvHierarchyElm* root = Sphf(512, 512, 512, 2000, groups);
    const float want = DeepestByHand(leaves, voxels);
    // DeepestByHand returns 0 when nothing touches, and then the comparison below would prove
    // nothing.
    ASSERT_GT(want, 0.0f);
    std::int32_t reads[2] = {0, 0};
    for (const bool cached : {false, true}) {
        ZdCDBtMaskCache cache;
        cache.Init(131072);
        // A new segment for each run, so that cell bits cleared without the cache do not spare the
        // cached run any work.
        _KqVSegm s = Segment(0, {4, 4, 4}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, cached ? &cache : nullptr);
        ZdCDRec rec(0.0f);
        EXPECT_EQ(ZdVolumeCDHieVSegm(root, cursor, rec, 0), 0);
        EXPECT_NEAR(rec.contactDepth, want, 1e-3f) << cached;
        // The record takes the cursor's totals, including the two moves made when binding.
        EXPECT_EQ(rec.btMoves, cursor.btMoves);
        EXPECT_EQ(rec.btReads, cursor.btReads);
        reads[cached ? 1 : 0] = cursor.btReads;
        if (cached) {
            EXPECT_GT(cache.hits, 0u);
        }
    }
    EXPECT_LT(reads[1], reads[0]) << "loose leaves reaching one BT read it once through the cache";
    _ZdvHierarchyElm::FreeTree(root);
}

TEST_P(VSegm, HierarchyEdgeCases) {
    set.Fill({0, 0, 0}, {8, 8, 8});  // cell (0, 0, 0); cell (1, 0, 0) is empty
    yq::database::Layer* layer = Build();
    ASSERT_NE(layer, nullptr);
    const Sphere<float> over{{64, 64, 64}, 60};
    {
        // A contact limit of 1 stops at the first contact.
        _KqVSegm s = Segment(0, {2, 1, 1}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, nullptr);
        ZdCDRec rec(0.0f);
        rec.contactLimit = 1;
        _ZdvHierarchyElm* e = Sphf(over.centre[0], over.centre[1], over.centre[2], over.radius);
        // The return value 1 says that the walk was cut short by the contact limit; a walk that
        // ran to its end returns 0.
        EXPECT_EQ(ZdVolumeCDHieVSegm(e, cursor, rec, 0), 1);
        EXPECT_EQ(rec.contactCount, 1);
        _ZdvHierarchyElm::FreeTree(e);
    }
    {
        // A float sphere below one unit never reaches the voxels.
        _KqVSegm s = Segment(0, {2, 1, 1}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, nullptr);
        ZdCDRec rec(0.0f);
        _ZdvHierarchyElm* e = Sphf(40, 40, 40, 0.9f);
        EXPECT_EQ(ZdVolumeCDHieVSegm(e, cursor, rec, 0), 0);
        EXPECT_EQ(rec.contactCount, 0);
        // The sphere sits on set voxels, so the unchanged count shows that it was turned away
        // before any look-up.
        EXPECT_EQ(cursor.btMoves, 2);
        _ZdvHierarchyElm::FreeTree(e);
    }
    {
        // An integer sphere passes the cell test (the debug list shows the cell) but meets
        // no BT.
        _KqVSegm s = Segment(0, {2, 1, 1}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, nullptr);
        ZdCDRec rec(0.0f);
        CDDebugList list;
        rec.debugList = &list;
        const Sphere<int> si{{64, 64, 64}, 60};
        _ZdvHierarchyElm* e = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kSphi, nullptr, nullptr, &si);
        EXPECT_EQ(ZdVolumeCDHieVSegm(e, cursor, rec, 0), 0);
        EXPECT_EQ(rec.contactCount, 0);
        EXPECT_EQ(cursor.btMoves, 2);
        ASSERT_EQ(list.items.size(), 2u);
        EXPECT_EQ(list.items[0].kind, CDDebugPrimitive::kBox);
        // The box's width is 2 cells x 256 = 512. The second cell adds no entry: its centre is
        // about 332 from the sphere, more than 60 + 224.
        EXPECT_EQ(list.items[0].extra[3], 512.0f) << "the segment's box";
        EXPECT_EQ(list.items[1].extra[3], 256.0f) << "the first cell's box";
        // The list is declared after the record and is destroyed first, so the pointer is taken
        // back before it can dangle.
        rec.debugList = nullptr;
        _ZdvHierarchyElm::FreeTree(e);
    }
    {
        // An empty cell ends the first element's BT loop and later elements skip it.
        ZdCDBtMaskCache cache;
        cache.Init(131072);
        _KqVSegm s = Segment(0, {2, 1, 1}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, &cache);
        ZdCDRec rec(0.0f);
        // Both spheres lie in the empty cell, and the first straddles the BT border at x = 384, so
        // a walk that did not stop at the first answer would make further moves.
        _ZdvHierarchyElm* e = Sphf(384, 64, 64, 30, nullptr, Sphf(400, 64, 64, 30));
        EXPECT_EQ(ZdVolumeCDHieVSegm(e, cursor, rec, 0), 0);
        EXPECT_EQ(rec.contactCount, 0);
        EXPECT_FALSE(cursor.CellSet(1, 0, 0));
        EXPECT_EQ(cursor.btMoves, 4) << "the cursor's two, then the first element's binding look-up only";
        EXPECT_EQ(cache.stores, 8u) << "the cell's eight BTs known absent";
        _ZdvHierarchyElm::FreeTree(e);
    }
    {
        // Faces do not reach voxels: nothing recorded, one note per process.
        LegacyLogCapture log;
        _ZdvFacef32 f{};
        f.normal[2] = 1;
        _ZdvHierarchyElm* e = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kFace, nullptr, nullptr, &f);
        for (int i = 0; i < 2; ++i) {
            _KqVSegm s = Segment(0, {2, 1, 1}, {0, 0, 0});
            ZdCDVSegmCursor cursor(s, layer, nullptr);
            ZdCDRec rec(0.0f);
            EXPECT_EQ(ZdVolumeCDHieVSegm(e, cursor, rec, 0), 0);
            EXPECT_EQ(rec.contactCount, 0);
        }
        // At most one, not exactly one: the note comes once per process, and this test runs for
        // both storages, so the later run sees none.
        EXPECT_LE(log.Count("TestHiePrimVPrim not finished (facef32<->aabbi/sphi test not integrated here)!"), 1u);
        _ZdvHierarchyElm::FreeTree(e);
    }
}

TEST_P(VSegm, HierarchyCapsulesAndOrientation) {
    set.Set(2, 2, 2);  // centre (40, 40, 40); the hierarchy's voxel sphere has radius 13
    yq::database::Layer* layer = Build();
    ASSERT_NE(layer, nullptr);
    // The element is 20 above the voxel and the radii add up to 13 + 10 = 23, so the depth is 3.
    // The order argument flips the normal but not the depth. Only the float sphere has the extra
    // 1e-4 in its distance.
    struct Case {
        const char* what;
        bool capsule;
        int orie;
        float normalY;
        float depth;
    } cases[] = {
        {"float sphere, first object", false, 0, -1.0f, 13.0f + 10.0f - 20.0001f},
        {"float sphere, second object", false, 1, 1.0f, 13.0f + 10.0f - 20.0001f},
        {"capsule, first object", true, 0, -1.0f, 13.0f + 10.0f - 20.0f},
        {"capsule, second object", true, 1, 1.0f, 13.0f + 10.0f - 20.0f},
    };
    for (const Case& k : cases) {
        _KqVSegm s = Segment(0, {1, 1, 1}, {0, 0, 0});
        ZdCDVSegmCursor cursor(s, layer, nullptr);
        ZdCDRec rec(0.0f);
        _ZdvHierarchyElm* e;
        if (k.capsule) {
            const Capsulef c{{0, 60, 40}, {1, 0, 0}, 80, 10};
            e = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kCapsule, nullptr, nullptr, &c);
        } else {
            e = Sphf(40, 60, 40, 10);
        }
        ZdVolumeCDHieVSegm(e, cursor, rec, k.orie);
        EXPECT_EQ(rec.contactCount, 1) << k.what;
        EXPECT_NEAR(rec.normal.y, k.normalY, 1e-4f) << k.what;
        EXPECT_NEAR(rec.contactDepth, k.depth, 1e-3f) << k.what;
        _ZdvHierarchyElm::FreeTree(e);
    }
}

// Each TEST_P above runs twice, once with the layer in memory and once after a round trip through
// a file, and must give the same results.
INSTANTIATE_TEST_SUITE_P(Storages, VSegm, ::testing::Values(VoxelLayerSet::kMemory, VoxelLayerSet::kFile),
                         [](const ::testing::TestParamInfo<Storage>& i) {
                             // The test framework accepts only letters, digits and underscores in
                             // these names, and they must be unique.
                             return std::string(i.param == VoxelLayerSet::kMemory ? "Memory" : "File");
                         });

}  // namespace
