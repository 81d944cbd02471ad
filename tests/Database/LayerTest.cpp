// Layers and their levels: voxel addressing per width, per-thread handles, box
// iterators with unaligned boxes, kinds, and a paged layer saved and loaded.

#include "Database/Layer.h"
#include "Database/Private/PagedRecordFile.h"
#include "../Core/File/LogCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

using namespace yq::database;

std::vector<BlockBytes> Constants() {
    BlockBytes z{}, o;
    o.fill(0xFF);
    return {z, o};
}

class LayerTest : public ::testing::Test {
protected:
    BlockStore shared{Constants()};
    LoadLimiter limiter{std::uint64_t(1) << 40};
};

TEST_F(LayerTest, VoxelAddressingPerWidth) {
    EXPECT_EQ(kMortonTable[1], 1u);
    EXPECT_EQ(kMortonTable[3], 9u);
    EXPECT_EQ(kMortonTable[64 + 2], 16u);
    EXPECT_EQ(kMortonTable[128 + 5], 260u);
    Layer layer(&shared, &limiter, 13);
    layer.AddLod(3, 0);
    LayerLod& l = *layer.GetLod(0);
    EXPECT_TRUE(SameVec(l.BtPositionOf({9, 2, 17}, 0), {1, 0, 2}));
    EXPECT_EQ(l.IndexInBt({9, 2, 17}, 0), 21u);
    EXPECT_TRUE(SameVec(l.BtPositionOf({5, 3, 3}, 4), {1, 0, 1}));
    EXPECT_EQ(l.IndexInBt({5, 3, 3}, 4), 23u);
    // Codes 8 and 9: two voxels and one voxel per BT.
    EXPECT_TRUE(SameVec(l.BtPositionOf({3, 3, 3}, 8), {1, 3, 3}));
    EXPECT_EQ(l.IndexInBt({3, 3, 3}, 8), 1u);
    EXPECT_TRUE(SameVec(l.BtPositionOf({3, -1, 3}, 9), {3, -1, 3}));
    EXPECT_EQ(l.IndexInBt({3, 3, 3}, 9), 0u);

    EXPECT_FALSE(l.IsVoxelSet({9, 2, 17}));
    EXPECT_EQ(l.ReadVoxel16({5, 3, 3}, 77), 77);
    EXPECT_EQ(l.ReadVoxel4({5, 3, 3}, -1), -1);
    l.SetVoxel({9, 2, 17});
    EXPECT_TRUE(l.IsVoxelSet({9, 2, 17}));
    EXPECT_FALSE(l.IsVoxelSet({8, 2, 17}));
    {
        ReadBtRef r = l.GetReadBt({1, 0, 2});
        EXPECT_EQ(r.GetReadData()[2], 1 << 5); // bit 5 of byte 2
    }
    // 16-, 32- and 64-bit reads take array elements of their width.
    BtRef b = l.GetBt({1, 0, 1});
    std::uint8_t* d = b.GetWriteData();
    const std::uint16_t v16 = 0xBEEF;
    std::memcpy(d + 23 * 2, &v16, 2);
    EXPECT_EQ(l.ReadVoxel16({5, 3, 3}, 0), 0xBEEF);
    // 4 bits: extents 8, 4, 4, so (5, 3, 3) lies in BT (0, 0, 0) at index 65 + 18 + 36.
    EXPECT_TRUE(SameVec(l.BtPositionOf({5, 3, 3}, 2), {0, 0, 0}));
    EXPECT_EQ(l.IndexInBt({5, 3, 3}, 2), 119u);
    l.GetBt({0, 0, 0}).GetWriteData()[119 >> 1] = 0xA5; // odd index: the high nibble
    EXPECT_EQ(l.ReadVoxel4({5, 3, 3}, 0), 0xA);
    // 32 bits: voxel (1, 1, 1) is element 7 of BT (0, 0, 0); 64 bits: (1, 0, 1) element 5.
    const std::uint32_t v32 = 0x12345678;
    std::memcpy(l.GetBt({0, 0, 0}).GetWriteData() + 7 * 4, &v32, 4);
    EXPECT_EQ(l.ReadVoxel32({1, 1, 1}, 5), v32);
    EXPECT_EQ(l.ReadVoxel32({1, 1, 9}, 5), 5u); // BT (0, 0, 4) is absent
    const std::uint64_t v64 = 0x0102030405060708ull;
    std::memcpy(l.GetBt({0, 0, 0}).GetWriteData() + 5 * 8, &v64, 8);
    EXPECT_EQ(l.ReadVoxel64({1, 0, 1}, 0), v64);
}

// The factors of each width, applied to a point whose components tell them apart; the
// widths between and beyond the listed ones, and coordinates whose product needs 64 bits.
TEST(ScaleByVoxelBits, FactorsPerWidth) {
    struct Case {
        std::uint32_t bits;
        std::int64_t fx, fy, fz;
    };
    const Case cases[] = {
        {0, 1, 1, 1},   {1, 1, 1, 1},   {2, 1, 1, 2},   {4, 1, 2, 2},   {8, 2, 2, 2},   {16, 2, 2, 4},
        {32, 2, 4, 4},  {64, 4, 4, 4},  {128, 4, 4, 8}, {256, 4, 8, 8}, {512, 8, 8, 8}, {1024, 8, 8, 8},
        {0xFFFFFFFFu, 8, 8, 8},
    };
    const yq::TVector3<std::int64_t> p{3, -5, 7};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const auto s = ScaleByVoxelBits(p, c.bits);
        EXPECT_EQ(s.x, 3 * c.fx);
        EXPECT_EQ(s.y, -5 * c.fy);
        EXPECT_EQ(s.z, 7 * c.fz);
    }
    // No exchange of y and z here: that is the caller's.
    const auto s16 = ScaleByVoxelBits({1, 10, 100}, 16);
    EXPECT_EQ(s16.y, 20);
    EXPECT_EQ(s16.z, 400);
    const auto big = ScaleByVoxelBits({INT32_MAX, INT32_MIN, INT32_MAX}, 512);
    EXPECT_EQ(big.x, std::int64_t{INT32_MAX} * 8);
    EXPECT_EQ(big.y, std::int64_t{INT32_MIN} * 8);
}

TEST_F(LayerTest, VoxelRefsOfA16BitLevel) {
    // A 16-bit level: BTs of 4 x 4 x 2 voxels in the level's storage order, BT shift 4
    // (voxel shift 1: each voxel two units).
    Layer layer(&shared, &limiter, 13);
    layer.AddLod(3, 1);
    LayerLod& l = *layer.GetLod(0);
    struct Case {
        Vec3i p;
        Vec3i bt;
        std::uint32_t index;
    } cases[] = {
        {{10, 12, 6}, {1, 1, 1}, 21},  // local (1, 2, 1): 1 + 16 + 4
        {{0, 0, 0}, {0, 0, 0}, 0},
        {{7, 7, 3}, {0, 0, 0}, 31},    // the BT's last element
        {{8, 0, 4}, {1, 0, 1}, 0},
        {{-2, -2, -2}, {-1, -1, -1}, 31},
    };
    for (const Case& c : cases) {
        const VoxelRef absent = l.GetVoxelRef(c.p);
        EXPECT_EQ(absent.element, nullptr) << "no BT yet";
        EXPECT_EQ(absent.Value(77), 77);
    }
    for (const Case& c : cases) {
        EXPECT_TRUE(SameVec(l.BtPositionOf(c.p, 4), c.bt)) << c.p.x << "," << c.p.y << "," << c.p.z;
        EXPECT_EQ(l.IndexInBt(c.p, 4), c.index);
        ASSERT_EQ(l.WriteVoxel16(c.p, std::uint16_t(1000 + c.index)), 0);
        const VoxelRef r = l.GetVoxelRef(c.p);
        ASSERT_NE(r.element, nullptr);
        EXPECT_EQ(r.spare, 0);
        EXPECT_EQ(r.element - r.bt->GetReadData(), std::ptrdiff_t(c.index * 2));
        EXPECT_EQ(r.Value(0), std::uint16_t(1000 + c.index));
        EXPECT_EQ(r.Value(0), l.ReadVoxel16(c.p, 0)) << "one addressing with the level's own reads";
    }
    // The level keeps world y and z exchanged: a world voxel (x, y, z) is looked up at
    // (x, z, y), and its neighbour along world y lands in the next element along z.
    const Vec3i world{4, 0, 6};
    l.WriteVoxel16({world.x, world.z, world.y}, 0x1234);
    EXPECT_EQ(l.GetVoxelRef({world.x, world.z, world.y}).Value(0), 0x1234);
    EXPECT_EQ(l.IndexInBt({world.x, world.z, world.y + 2}, 4), l.IndexInBt({world.x, world.z, world.y}, 4) + 4);
}

TEST_F(LayerTest, SetVoxelOnASetBitLeavesTheBtUnwritten) {
    Layer layer(&shared, &limiter, 13);
    layer.AddLod(3, 0);
    LayerLod& l = *layer.GetLod(0);
    l.SetVoxel({0, 0, 0});
    layer.GetStorage()->CreateCursor(0, {1000, 0, 0}).reset(); // commits nothing else
    // A set bit: no write data taken, so the private block stays as it was.
    const std::uint32_t before = layer.GetReadBt(0, {0, 0, 0}).GetBlockIndex();
    l.SetVoxel({0, 0, 0});
    EXPECT_EQ(layer.GetReadBt(0, {0, 0, 0}).GetBlockIndex(), before);
}

TEST_F(LayerTest, ThreadCachedHandles) {
    Layer layer(&shared, &limiter, 13);
    layer.AddLod(3, 0);
    LayerLod& l = *layer.GetLod(0);
    BtRef* a = l.GetThreadCachedBt({0, 0, 0});
    EXPECT_EQ(l.GetThreadCachedBt({5, 5, 5}), a); // same handle, moved
    BtRef* other = nullptr;
    std::thread([&] { other = l.GetThreadCachedBt({0, 0, 0}); }).join();
    EXPECT_NE(other, a);
    // A new level never reuses a destroyed level's handles, wherever it lives.
    layer.levels.clear();
    layer.lodCount = 0;
    layer.AddLod(3, 0);
    BtRef* fresh = layer.GetLod(0)->GetThreadCachedBt({0, 0, 0});
    EXPECT_FALSE(fresh->Exists());
}

TEST_F(LayerTest, KindsLevelsAndBoxes) {
    yq::test::LogCapture log;
    Layer layer(&shared, &limiter, 13);
    layer.SetKind(16, true);
    EXPECT_EQ(layer.bitsCode, 6u);
    layer.SetKind(17, false);
    EXPECT_EQ(layer.bitsCode, 6u);
    layer.SetKind(99, true);
    EXPECT_EQ(layer.bitsCode, 6u);
    // The next level follows the last one: a layer without a level refuses, unchanged.
    EXPECT_NE(layer.AddNextLod(), 0);
    EXPECT_EQ(layer.GetLodCount(), 0u);
    EXPECT_TRUE(layer.levels.empty());
    EXPECT_TRUE(log.Contains("it has no level"));
    layer.AddLod(3, 0);
    layer.AddNextLod();
    layer.AddNextLod();
    EXPECT_EQ(layer.GetLod(2)->voxelShift, 2u);
    EXPECT_EQ(layer.GetLod(2)->btShift, 5u);
    EXPECT_EQ(layer.GetLod(3), nullptr);
    EXPECT_FALSE(layer.IsValidLod(3));
    for (int x = -2; x < 4; ++x)
        for (int y = 0; y < 3; ++y) layer.GetBt(0, {x, y, 0}).GetWriteData()[0] = 1;
    EXPECT_FALSE(layer.IsEmpty());
    Box3i box;
    box.min = {0, 0, 0};
    box.max = {16, 16, 16};
    int n = 0;
    for (auto it = layer.ReadBtIteratorAabb(0, box, false); it.IsValid(); it.Next()) ++n;
    EXPECT_EQ(n, 4);
    EXPECT_FALSE(log.Contains("not aligned"));
    box.min = {1, 0, 0};
    n = 0;
    for (auto it = layer.ReadBtIteratorAabb(0, box, false); it.IsValid(); it.Next()) ++n;
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(log.Contains("not aligned to BT boundary (8)"));
    Box3i inverted;
    inverted.min = {5, 0, 0};
    inverted.max = {0, 8, 8};
    EXPECT_EQ(layer.GetLod(0)->RemoveBtsInAabb(inverted), 0u);
    box.min = {-16, 0, 0};
    box.max = {0, 8, 8};
    EXPECT_EQ(layer.GetLod(0)->RemoveBtsInAabb(box), 2u);
    layer.ClearAll(false);
    EXPECT_EQ(layer.GetBtCount(0), 16u);
    EXPECT_EQ(layer.GetLod(0)->Clear(), 16u);
    EXPECT_EQ(layer.GetLod(0)->GetBtCount(), 0u);
    EXPECT_EQ(layer.GetLod(0)->Clear(), 0u);
    EXPECT_TRUE(layer.IsEmpty());
}

TEST_F(LayerTest, PagedLayerSavesAndLoads) {
    auto file = std::move(*PagedRecordFile::Create(DbFileSystem::Get().TempFileName({}), true, DbFileSystem::Get()));
    std::uint64_t id;
    {
        Layer layer(&shared, file.get(), &limiter, kNoRecord);
        id = layer.GetRecordId();
        layer.SetKind(14, true);
        layer.paramA = 7;
        layer.paramB = 9;
        layer.AddLod(3, 1);
        layer.AddNextLod();
        layer.GetBt(1, {2, 3, 4}).GetWriteData()[10] = 42;
        ASSERT_TRUE(layer.Save());
    }
    Layer back(&shared, file.get(), &limiter, id);
    EXPECT_EQ(back.GetKind(), 14u);
    EXPECT_EQ(back.bitsCode, 4u);
    EXPECT_EQ(back.paramA, 7u);
    EXPECT_EQ(back.paramB, 9u);
    ASSERT_EQ(back.GetLodCount(), 2u);
    EXPECT_EQ(back.GetLod(1)->voxelShift, 2u);
    EXPECT_EQ(back.GetLod(0)->btShift, 4u);
    EXPECT_EQ(back.GetReadBt(1, {2, 3, 4}).GetReadData()[10], 42);
    back.Remove();
    EXPECT_TRUE(file->ListRecords().empty() || file->ListRecords().size() < 3);
}

TEST_F(LayerTest, CraftedLayerRecordsAreRefused) {
    yq::test::LogCapture log;
    auto file = std::move(*PagedRecordFile::Create(DbFileSystem::Get().TempFileName({}), true, DbFileSystem::Get()));
    // kind, A, B, bits code, LOD count, BT level of level 0, voxel shift of level 0
    struct Case {
        const char* name;
        std::uint32_t f[7];
        bool loads;
    };
    const Case cases[] = {
        {"bits code", {1, 0, 0, 12, 1, 3, 0}, false},
        {"level count", {1, 0, 0, 0, 1000000, 3, 0}, false},
        {"voxel shift", {1, 0, 0, 0, 1, 3, 40}, false},
        // 32-bit sums that wrap to small numbers.
        {"BT level wraps", {1, 0, 0, 0, 1, 0xFFFFFFFBu, 5}, false},
        {"voxel shift wraps", {1, 0, 0, 0, 1, 3, 0xFFFFFFFFu}, false},
        {"count wraps", {1, 0, 0, 0, 0xFFFFFFFFu, 3, 1}, false},
        {"a later level too wide", {1, 0, 0, 0, 2, 3, 27}, false},
        {"BT level alone too wide", {1, 0, 0, 0, 1, 31, 0}, false},
        {"widest single level", {1, 0, 0, 0, 1, 3, 27}, true},
        {"widest two levels", {1, 0, 0, 0, 2, 3, 26}, true},
        {"no levels", {1, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, true},
    };
    for (const Case& c : cases) {
        auto id = *file->CreateRecord();
        {
            auto w = file->OpenWriter(id);
            ASSERT_TRUE(w->Write(c.f, sizeof c.f));
            std::uint64_t none = 0; // an empty storage index
            ASSERT_TRUE(w->Write(&none, sizeof none));
        }
        Layer layer(&shared, file.get(), &limiter, id);
        EXPECT_EQ(layer.GetLodCount(), c.loads ? c.f[4] : 0u) << c.name;
        EXPECT_EQ(layer.GetKind(), c.loads ? 1u : 0u) << c.name; // a refused record sets nothing
        for (std::uint32_t l = 0; l < layer.GetLodCount(); ++l)
            EXPECT_LE(layer.GetLod(l)->btShift, 30u) << c.name;
    }
    EXPECT_TRUE(log.Contains("impossible geometry"));
}

} // namespace
