// Surface statistics of random 1-bit layers against a dense voxel grid counted
// directly: a voxel is surface when it is set and one of its six face neighbours is
// clear (voxels of absent BTs are clear).

#include "Database/SurfaceStats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <tuple>

namespace {

using namespace yq::database;

// Bit n of a BT: lane n >> 6, byte (n >> 3) & 7, bit n & 7; each level of the three
// contributes one bit to x, y and z (x lowest).
void VoxelOfBit(int n, int& x, int& y, int& z) {
    const int k = n & 7, j = (n >> 3) & 7, i = n >> 6;
    x = (k & 1) | (j & 1) << 1 | (i & 1) << 2;
    y = (k >> 1 & 1) | (j >> 1 & 1) << 1 | (i >> 1 & 1) << 2;
    z = (k >> 2 & 1) | (j >> 2 & 1) << 1 | (i >> 2 & 1) << 2;
}

TEST(SurfaceStatisticsReference, RandomLayersMatchADenseCount) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 6; ++round) {
        auto m = LayerManager::CreateInMemory(13);
        ASSERT_NE(m, nullptr);
        Layer* l = m->GetLayer(std::int32_t(m->AddLayer()));
        l->AddLod(3, 0);
        l->AddLod(3, 1);
        // BTs over a region wider than the window, partly negative, with full, empty,
        // sparse and dense contents.
        std::set<std::tuple<int, int, int>> voxels;
        std::int64_t bts = 0;
        for (int bz = -2; bz < 2; ++bz)
            for (int by = -1; by < 2; ++by)
                for (int bx = -5; bx < 6; ++bx) {
                    const int kind = int(rng() % 6);
                    if (kind == 0) continue; // absent
                    std::uint8_t bytes[64];
                    for (int b = 0; b < 64; ++b) {
                        switch (kind) {
                        case 1: bytes[b] = 0xFF; break;
                        case 2: bytes[b] = 0; break;
                        case 3: bytes[b] = std::uint8_t(rng() % 16 == 0 ? 1u << (rng() % 8) : 0); break;
                        default: bytes[b] = std::uint8_t(rng() | rng()); break;
                        }
                    }
                    BtRef h = l->GetBt(0, {bx, by, bz});
                    std::memcpy(h.GetWriteData(), bytes, 64);
                    ++bts;
                    for (int n = 0; n < 512; ++n)
                        if (bytes[n >> 3] >> (n & 7) & 1) {
                            int x, y, z;
                            VoxelOfBit(n, x, y, z);
                            voxels.insert({8 * bx + x, 8 * by + y, 8 * bz + z});
                        }
                }
        std::int64_t surface = 0;
        std::map<std::tuple<int, int, int>, int> surfacePerBt;
        for (const auto& [x, y, z] : voxels) {
            const bool inner = voxels.count({x - 1, y, z}) && voxels.count({x + 1, y, z}) &&
                               voxels.count({x, y - 1, z}) && voxels.count({x, y + 1, z}) &&
                               voxels.count({x, y, z - 1}) && voxels.count({x, y, z + 1});
            if (inner) continue;
            ++surface;
            auto fl = [](int v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); };
            ++surfacePerBt[{fl(x), fl(y), fl(z)}];
        }
        const SurfaceStats s = _ZdVolumeSurfaceUtil::_SurfStats(*m, 0, nullptr, 0, 0, false, false);
        EXPECT_EQ(s.bts, bts) << round;
        EXPECT_EQ(s.voxels, std::int64_t(voxels.size())) << round;
        EXPECT_EQ(s.surfaceVoxels, surface) << round;
        EXPECT_EQ(s.surfaceBts, std::int64_t(surfacePerBt.size())) << round;
    }
}

} // namespace
