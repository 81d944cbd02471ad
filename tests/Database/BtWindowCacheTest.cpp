// BT window cache: slot indices and re-anchoring, BTs derived from coarser words, the
// floor, shifts keeping slots, write-backs counted once; occupancy boxes, octant
// reordering, surface masks and surface statistics.

#include "Database/BtWindowCache.h"
#include "Database/OccupancyUtil.h"
#include "Database/SurfaceStats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <string>

namespace {

using namespace yq::database;

std::vector<BlockBytes> Constants() {
    BlockBytes z{}, o;
    o.fill(0xFF);
    return {z, o};
}

std::string gLegacyText;
void CaptureLegacy(const char* text) { gLegacyText += text; }

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        layer.AddLod(3, 0);
        layer.AddLod(3, 1);
    }
    // A BT of level `lod` whose first byte tags its position.
    void PutTagged(std::uint32_t lod, const Vec3i& p, std::uint8_t tag) {
        BtRef b = layer.GetBt(lod, p);
        std::uint8_t* d = b.GetWriteData();
        std::memset(d, 0, 64);
        d[0] = tag;
    }
    void PutBytes(std::uint32_t lod, const Vec3i& p, std::uint8_t fill) {
        BtRef b = layer.GetBt(lod, p);
        std::memset(b.GetWriteData(), fill, 64);
    }
    BlockStore shared{Constants()};
    LoadLimiter limiter{std::uint64_t(1) << 40};
    Layer layer{&shared, &limiter, 13};
};

template <int N>
int ValidSlots(const _KqVBTCache<N>& c) {
    int n = 0;
    for (int i = 0; i < _KqVBTCache<N>::kSlotCount; ++i) n += c.IsValid(i) ? 1 : 0;
    return n;
}

TEST_F(WindowTest, SlotIndicesAndReanchoring) {
    auto c = std::make_unique<_KqVBTCache<6>>();
    ASSERT_EQ(c->Attach(&layer, 0, false), 0);
    c->Get({10, 10, 10}); // outside the first window: re-anchors
    EXPECT_TRUE(SameVec(c->Origin(), {10, 10, 10}));
    c->Get({9, 12, 10});
    EXPECT_TRUE(c->IsValid(54));
    EXPECT_EQ(ValidSlots(*c), 2);
    c->Get({15, 10, 10});
    EXPECT_TRUE(SameVec(c->Origin(), {15, 10, 10}));
    EXPECT_TRUE(c->IsValid(43));
    EXPECT_EQ(ValidSlots(*c), 1);
    EXPECT_EQ(_KqVBTCache<4>::SlotIndex({-1, 2, 0}), 28);
    // A second read of a valid slot is served without the storage.
    const auto hits = c->Counters().hits;
    c->Get({15, 10, 10});
    EXPECT_EQ(c->Counters().hits, hits + 1);
    // A position outside the window has no slot: FetchSlot answers an empty scratch.
    const std::uint8_t* outside = c->FetchSlot({7, 0, 0}, 0);
    EXPECT_EQ(outside[0], 0);
    EXPECT_FALSE(c->IsValid(0));
}

TEST_F(WindowTest, AttachRefusesMissingLevels) {
    _KqVBTCache<4> c;
    EXPECT_EQ(c.Attach(nullptr, 0, false), -1);
    EXPECT_EQ(c.Attach(&layer, 2, false), -1);
    EXPECT_EQ(c.Level(), nullptr);
    // Detached, every BT reads empty.
    EXPECT_EQ(c.Get({3, 3, 3})[10], 0);
    // Level 2 does not exist, so nothing is bound as the coarser level: a BT missing
    // from level 1 reads empty instead of being derived.
    EXPECT_EQ(c.Attach(&layer, 1, true), 0);
    EXPECT_EQ(c.Get({5, 5, 5})[10], 0);
    EXPECT_EQ(c.Counters().derived, 0u);
}

TEST_F(WindowTest, FineBtsDerivedFromCoarseWords) {
    // Coarse BT (0, 0, 0): octant 1 holds 0xFF in its lowest byte, octant 2 is full,
    // octant 3 empty, octant 0 a mix.
    {
        BtRef b = layer.GetBt(1, {0, 0, 0});
        std::uint8_t* d = b.GetWriteData();
        std::memset(d, 0, 64);
        d[8] = 0xFF;
        std::memset(d + 16, 0xFF, 8);
        d[0] = 0x81;
    }
    auto c = std::make_unique<_KqVBTCache<4>>();
    ASSERT_EQ(c->Attach(&layer, 0, true), 0);
    const std::uint8_t* fine = c->Get({1, 0, 0}); // octant 1
    for (int k = 0; k < 64; ++k) EXPECT_EQ(fine[k], k < 8 ? 0xFF : 0) << k;
    int i = _KqVBTCache<4>::SlotIndex({1, 0, 0});
    EXPECT_EQ(c->Slot(i).exists, 0);
    EXPECT_NE(c->Slot(i).flags & btwindow::kDerivedBit, 0u);

    const std::uint8_t* full = c->Get({0, 1, 0}); // octant 2
    i = _KqVBTCache<4>::SlotIndex({0, 1, 0});
    EXPECT_EQ(full[63], 0xFF);
    EXPECT_EQ(c->Slot(i).allOnes, 1);
    EXPECT_EQ(c->Slot(i).exists, 1);

    c->Get({1, 1, 0}); // octant 3: zero word, exists through the coarse BT
    i = _KqVBTCache<4>::SlotIndex({1, 1, 0});
    EXPECT_EQ(c->Slot(i).allZero, 1);
    EXPECT_EQ(c->Slot(i).exists, 1);

    const std::uint8_t* mixed = c->Get({0, 0, 0});
    EXPECT_EQ(mixed[0], 0xFF);
    EXPECT_EQ(mixed[7], 0xFF);
    EXPECT_EQ(mixed[1], 0);
    EXPECT_EQ(c->Counters().derived, 3u);

    // A fine BT that exists wins over the coarse one.
    PutTagged(0, {0, 0, 1}, 0x5A);
    EXPECT_EQ(c->Get({0, 0, 1})[0], 0x5A);
    EXPECT_EQ(c->Counters().filled, 1u);
}

TEST_F(WindowTest, FloorReadsSolid) {
    auto c = std::make_unique<_KqVBTCache<4>>(0);
    ASSERT_EQ(c->Attach(&layer, 0, false), 0);
    const std::uint8_t* below = c->Get({0, -1, 0});
    EXPECT_EQ(below[0], 0xFF);
    EXPECT_EQ(below[63], 0xFF);
    const int i = _KqVBTCache<4>::SlotIndex({0, -1, 0});
    EXPECT_EQ(c->Slot(i).exists, 1);
    EXPECT_EQ(c->Slot(i).allOnes, 1);
    EXPECT_EQ(c->Get({0, 0, 0})[0], 0);
    EXPECT_EQ(c->Counters().floor, 1u);
}

template <int N>
void CheckShiftKeepsSlots(WindowTest& t, Layer& layer, int insideAfterShift) {
    (void)t;
    auto c = std::make_unique<_KqVBTCache<N>>();
    ASSERT_EQ(c->Attach(&layer, 0, false), 0);
    c->Get({0, 0, 0});
    for (int z = -1; z <= N - 2; ++z)
        for (int y = -1; y <= N - 2; ++y)
            for (int x = -1; x <= N - 2; ++x) c->Get({x, y, z});
    ASSERT_EQ(ValidSlots(*c), N * N * N);
    c->MoveTo({1, 0, 0}, true);
    EXPECT_EQ(ValidSlots(*c), insideAfterShift);
    EXPECT_EQ(c->Counters().kept, std::uint64_t(insideAfterShift));
    // The kept slots still hold their own BTs: position (x, y, z) is tagged x + 8y + 64z + 100.
    for (int z = -1; z <= N - 2; ++z)
        for (int y = -1; y <= N - 2; ++y)
            for (int x = 0; x <= N - 2; ++x) {
                const int i = _KqVBTCache<N>::SlotIndex({x - 1, y, z});
                ASSERT_TRUE(c->IsValid(i));
                EXPECT_EQ(c->Slot(i).data[0], std::uint8_t(x + 8 * y + 64 * z + 100));
            }
    c->MoveTo({1 + N, 0, 0}, true);
    EXPECT_EQ(ValidSlots(*c), 0);
    EXPECT_EQ(c->Generation(), 1u);
}

TEST_F(WindowTest, ShiftsKeepTheSlotsThatStayInside) {
    for (int z = -1; z <= 4; ++z)
        for (int y = -1; y <= 4; ++y)
            for (int x = -1; x <= 5; ++x) PutTagged(0, {x, y, z}, std::uint8_t(x + 8 * y + 64 * z + 100));
    CheckShiftKeepsSlots<4>(*this, layer, 48);
    CheckShiftKeepsSlots<6>(*this, layer, 180);
}

TEST_F(WindowTest, ModifiedSlotIsWrittenBackOnce) {
    gLegacyText.clear();
    LegacyLog().SetCallback(&CaptureLegacy);
    LegacyLog().SetCallbackOutput(true);
    {
        auto c = std::make_unique<_KqVBTCache<4>>();
        ASSERT_EQ(c->Attach(&layer, 0, false), 0);
        c->Get({0, 0, 0});
        std::uint8_t bytes[64];
        std::memset(bytes, 0x33, sizeof bytes);
        c->SetSlot(_KqVBTCache<4>::SlotIndex({-1, 0, 0}), false, false, true, bytes, false, true);
        c->MoveTo({1, 0, 0}, true); // (-1, 0, 0) leaves the window
        EXPECT_EQ(c->Counters().writtenBack, 1u);
        {
            ReadBtRef r = layer.GetReadBt(0, {-1, 0, 0});
            ASSERT_TRUE(r.Exists());
            EXPECT_EQ(r.GetReadData()[17], 0x33);
        }
        // Modified again in place and flushed: one more write-back, never two.
        c->SetSlot(_KqVBTCache<4>::SlotIndex({0, 0, 0}), false, false, true, bytes, false, true);
        c->WriteBack();
        EXPECT_EQ(c->Counters().modified, 2u);
        EXPECT_EQ(c->Counters().writtenBack, 2u);
    }
    EXPECT_EQ(gLegacyText.find("ERROR: _KqVBTCache"), std::string::npos);

    // Changes made to a detached window cannot be written: reported once per process.
    btwindow::gMismatchReported = false;
    for (int k = 0; k < 2; ++k) {
        _KqVBTCache<4> detached;
        std::uint8_t bytes[64] = {1};
        detached.SetSlot(0, false, false, true, bytes, false, true);
    }
    EXPECT_NE(gLegacyText.find("ERROR: _KqVBTCache: something went wrong - only 0 modified BTs out of 1 "
                               "have been written back!\n"),
              std::string::npos);
    EXPECT_EQ(gLegacyText.find("ERROR"), gLegacyText.rfind("ERROR"));
    LegacyLog().SetCallbackOutput(false);
    LegacyLog().SetCallback(&TLogStream::NullCallback);
}

TEST_F(WindowTest, WindowsOfSeveralThreadsWriteDisjointBts) {
    // Each thread owns its window and writes back its own row of BTs.
    auto work = [this](int row) {
        auto c = std::make_unique<_KqVBTCache<6>>();
        if (c->Attach(&layer, 0, false) != 0) return false;
        std::uint8_t bytes[64];
        for (int x = 0; x < 40; ++x) {
            const Vec3i p{x, row, 0};
            c->MoveTo(p, true);
            std::memset(bytes, row * 16 + (x & 15), 64);
            c->SetSlot(_KqVBTCache<6>::SlotIndex({0, 0, 0}), false, false, true, bytes, false, true);
        }
        c->WriteBack();
        return c->Counters().modified == 40 && c->Counters().writtenBack == 40;
    };
    std::vector<std::future<bool>> jobs;
    for (int row = 0; row < 4; ++row) jobs.push_back(std::async(std::launch::async, work, row * 3));
    for (auto& j : jobs) {
        ASSERT_EQ(j.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(j.get());
    }
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 40; ++x) {
            ReadBtRef r = layer.GetReadBt(0, {x, row * 3, 0});
            ASSERT_TRUE(r.Exists());
            EXPECT_EQ(r.GetReadData()[63], std::uint8_t(row * 3 * 16 + (x & 15)));
        }
}

TEST(Occupancy, BoxesOfSetVoxels) {
    std::uint8_t bt[64] = {};
    Box3i empty = BtOccupancyBox(bt, {0, 0, 0}, 3);
    EXPECT_EQ(empty, Box3i{});
    bt[0] = 1;
    EXPECT_EQ(BtOccupancyBox(bt, {16, 0, -8}, 3), (Box3i{{16, 0, -8}, {17, 1, -7}}));
    std::memset(bt, 0xFF, 64);
    EXPECT_EQ(BtOccupancyBox(bt, {16, 0, -8}, 3), (Box3i{{16, 0, -8}, {24, 8, 0}}));
    EXPECT_EQ(BtOccupancyBox(bt, {0, 0, 0}, 5), (Box3i{{0, 0, 0}, {32, 32, 32}}));
    // Lane 7 (octant +x +y +z) byte 0 full, plus the voxel of bit 7 of lane 0 byte 1.
    std::memset(bt, 0, 64);
    bt[56] = 0xFF;
    bt[1] = 0x80;
    // Voxel: sub-octant 1 -> (2, 0, 0), bit 7 -> (1, 1, 1): (3, 1, 1) at shift 3.
    EXPECT_EQ(BtOccupancyBox(bt, {0, 0, 0}, 3), (Box3i{{3, 1, 1}, {6, 6, 6}}));
}

TEST(Occupancy, MortonOctantToRasterMatchesCoordinates) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 32; ++round) {
        const std::uint64_t lane = round == 0 ? 1 : rng();
        const RasterOctant r = MortonOctantToRaster(lane);
        for (int n = 0; n < 64; ++n) {
            const int x = (n & 1) | ((n >> 3) & 1) << 1, y = ((n >> 1) & 1) | ((n >> 4) & 1) << 1,
                      z = ((n >> 2) & 1) | ((n >> 5) & 1) << 1;
            const std::uint64_t raster = std::uint64_t(r.words[0]) | std::uint64_t(r.words[1]) << 32;
            EXPECT_EQ((lane >> n) & 1, (raster >> (x + 4 * y + 16 * z)) & 1) << n;
        }
    }
    std::uint8_t full[64];
    std::memset(full, 0xFF, 64);
    EXPECT_EQ(CountSetBits(full, 64), 512u);
    const std::uint8_t some[3] = {0x01, 0x0F, 0x80};
    EXPECT_EQ(CountSetBits(some, 3), 6u);
}

TEST_F(WindowTest, SurfaceMasks) {
    for (int z = 0; z <= 2; ++z)
        for (int y = 0; y <= 2; ++y)
            for (int x = 0; x <= 2; ++x) PutBytes(0, {x, y, z}, 0xFF);
    auto c = std::make_unique<_KqVBTCache<6>>();
    ASSERT_EQ(c->Attach(&layer, 0, false), 0);
    c->MoveTo({1, 1, 1}, false);
    std::uint8_t mask[64];
    EXPECT_FALSE(c->GetSurfaceMask({0, 0, 0}, mask));
    EXPECT_EQ(CountSetBits(mask, 64), 0u);

    layer.GetBt(0, {2, 1, 1}).Remove();
    c->Flush();
    ASSERT_TRUE(c->GetSurfaceMask({0, 0, 0}, mask));
    EXPECT_EQ(CountSetBits(mask, 64), 64u);
    const OccupancySlices s = OccupancySlices::FromMorton(mask);
    for (int z = 0; z < 8; ++z) EXPECT_EQ(s.z[z], 0x8080808080808080ull) << z;

    // A neighbour at the window's far edge is read without moving the window.
    c->MoveTo({-3, 1, 1}, false);
    EXPECT_TRUE(c->GetSurfaceMask({4, 0, 0}, mask)); // BT (1, 1, 1): +x side open
    EXPECT_EQ(CountSetBits(mask, 64), 64u);
    EXPECT_TRUE(SameVec(c->Origin(), {-3, 1, 1}));

    // A lone voxel is all surface.
    std::uint8_t one[64] = {};
    one[5] = 0x10;
    const OccupancySlices lone = OccupancySlices::FromMorton(one);
    OccupancySlices none[6];
    std::uint8_t back[64];
    lone.Surface(none).ToMorton(back);
    EXPECT_EQ(std::memcmp(back, one, 64), 0);
}

TEST(SurfaceStatistics, CountsAndLimits) {
    auto m = LayerManager::CreateInMemory(13);
    ASSERT_NE(m, nullptr);
    const auto stats0 = _ZdVolumeSurfaceUtil::_SurfStats(*m, 5, nullptr, 0, 10, false, false);
    EXPECT_EQ(stats0.bts + stats0.surfaceBts + stats0.surfaceVoxels + stats0.voxels, 0);

    Layer* l = m->GetLayer(std::int32_t(m->AddLayer()));
    l->AddLod(3, 0);
    l->AddLod(3, 1);
    {
        BtRef b = l->GetBt(0, {4, 4, 4});
        std::memset(b.GetWriteData(), 0xFF, 64);
        BtRef a = l->GetBt(0, {5, 4, 4});
        std::memset(a.GetWriteData(), 0, 64);
        a.GetWriteData()[0] = 1;
        BtRef far = l->GetBt(0, {40, 4, 4});
        std::memset(far.GetWriteData(), 0xFF, 64);
    }
    gLegacyText.clear();
    LegacyLog().SetCallback(&CaptureLegacy);
    LegacyLog().SetCallbackOutput(true);
    const auto s = _ZdVolumeSurfaceUtil::_SurfStats(*m, 0, nullptr, 0, 99, false, true);
    LegacyLog().SetCallbackOutput(false);
    LegacyLog().SetCallback(&TLogStream::NullCallback);
    EXPECT_EQ(s.bts, 3);
    EXPECT_EQ(s.voxels, 512 + 1 + 512);
    EXPECT_EQ(s.surfaceBts, 3);
    // Two lone cubes: 512 - 216 each; the single voxel touches the cube's +x face and
    // still has five open faces.
    EXPECT_EQ(s.surfaceVoxels, 2 * 296 + 1);
    EXPECT_NE(gLegacyText.find("found 3 volume BTs (w/ 1,025 vx total) out of which 3 BTs were on the surface; "
                               "these contain 593 surface vx.\n"),
              std::string::npos);

    // A box around the first BT only.
    const Box3i box{{32, 32, 32}, {40, 40, 40}};
    const auto boxed = _ZdVolumeSurfaceUtil::_SurfStats(*m, 0, &box, 0, 0, false, false);
    EXPECT_EQ(boxed.bts, 1);
    EXPECT_EQ(boxed.voxels, 512);
}

} // namespace
