// Hidden-voxel removal against the occupancy surface, per width, with boxes and jobs.
#include <gtest/gtest.h>

#include <cstring>

#include "Core/Thread/ThreadPool.h"
#include "Database/Layer.h"
#include "Database/Private/LoadLimiter.h"
#include "game_volume/kqVolumeHiddenVoxels.h"

namespace yq::volume {
namespace {

using namespace yq::database;

std::vector<BlockBytes> Constants() {
  BlockBytes z{}, o;
  o.fill(0xFF);
  return {z, o};
}

class HiddenVoxels : public ::testing::Test {
 protected:
  std::unique_ptr<Layer> MakeLayer(uint32_t kind) {
    auto layer = std::make_unique<Layer>(&shared, &limiter, 13);
    layer->SetKind(kind, true);
    layer->AddLod(3, 0);
    return layer;
  }
  // A solid cube of 3 x 3 x 3 occupancy BTs (24 voxels a side).
  void SolidCube(Layer& volume) {
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          BtRef bt = volume.GetBt(0, {x, y, z});
          std::memset(bt.GetWriteData(), 0xFF, 64);
        }
  }
  BlockStore shared{Constants()};
  LoadLimiter limiter{uint64_t(1) << 40};
};

TEST_F(HiddenVoxels, MissingLayer) {
  auto volume = MakeLayer(1);
  EXPECT_EQ(RemoveHiddenVoxels(nullptr, *volume, 0, 0, nullptr, true, nullptr), (HiddenVoxelCounts{-1, 0, 0, 0}));
}

TEST_F(HiddenVoxels, OneBitLayerKeepsTheSurfaceMask) {
  auto volume = MakeLayer(1);
  SolidCube(*volume);
  auto target = MakeLayer(1);
  {
    BtRef bt = target->GetBt(0, {0, 0, 0});
    std::memset(bt.GetWriteData(), 0xFF, 64);
  }
  const auto counts = RemoveHiddenVoxels(target.get(), *volume, 0, 0, nullptr, true, nullptr);
  EXPECT_EQ(counts, (HiddenVoxelCounts{1, 0, 1, 0}));
  // The corner BT of the cube has solid neighbours on +x, +y and +z: its surface is
  // the voxels on its three outer faces, x, y or z equal to 0.
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(target->GetLod(0)->IsVoxelSet({x, y, z}), x == 0 || y == 0 || z == 0) << x << " " << y << " " << z;
}

// An occupancy BT absent at the LOD is derived from the next coarser LOD only when asked:
// a full coarse word stands for a solid BT whose shell is the surface.
TEST_F(HiddenVoxels, CoarserOccupancyOnRequest) {
  auto volume = MakeLayer(1);
  volume->AddNextLod();
  {
    BtRef coarse = volume->GetBt(1, {0, 0, 0});
    const uint64_t full = ~0ull;
    std::memcpy(coarse.GetWriteData(), &full, 8);  // child BT (0, 0, 0) solid
  }
  for (bool coarser : {false, true}) {
    auto target = MakeLayer(1);
    {
      BtRef bt = target->GetBt(0, {0, 0, 0});
      std::memset(bt.GetWriteData(), 0xFF, 64);
    }
    RemoveHiddenVoxels(target.get(), *volume, 0, 0, nullptr, true, nullptr, coarser);
    EXPECT_EQ(target->GetBtCount(0), coarser ? 1u : 0u) << coarser;
    if (!coarser) continue;
    EXPECT_TRUE(target->GetLod(0)->IsVoxelSet({0, 3, 3}));
    EXPECT_TRUE(target->GetLod(0)->IsVoxelSet({7, 7, 7}));
    EXPECT_FALSE(target->GetLod(0)->IsVoxelSet({3, 3, 3}));
  }
}

TEST_F(HiddenVoxels, InteriorAndEmptyBtsAreClearedWhole) {
  auto volume = MakeLayer(1);
  SolidCube(*volume);
  auto colour = MakeLayer(15);  // C32: 4 x 2 x 2 voxels a BT
  std::array<uint8_t, 64> full;
  full.fill(0x11);
  for (Vec3i p : {Vec3i{2, 4, 4}, Vec3i{20, 0, 0}}) {  // inside BT (1, 1, 1); empty space
    BtRef bt = colour->GetBt(0, p);
    std::memcpy(bt.GetWriteData(), full.data(), 64);
  }
  EXPECT_EQ(RemoveHiddenVoxels(colour.get(), *volume, 0, 0, nullptr, false, nullptr), (HiddenVoxelCounts{2, 0, 2, 0}));
  EXPECT_EQ(colour->GetBtCount(0), 2u);
  EXPECT_EQ(RemoveHiddenVoxels(colour.get(), *volume, 0, 0, nullptr, true, nullptr), (HiddenVoxelCounts{2, 2, 2, 0}));
  EXPECT_EQ(colour->GetBtCount(0), 0u);
}

TEST_F(HiddenVoxels, SixteenBitLayersAreJudgedAtTheirWorldPosition) {
  auto volume = MakeLayer(1);
  volume->GetLod(0)->SetVoxel({1, 2, 3});
  auto normals = MakeLayer(22);
  LayerLod& n = *normals->GetLod(0);
  auto put = [&](Vec3i storage, uint16_t v) {
    BtRef bt = normals->GetBt(0, n.BtPositionOf(storage, 4));
    std::memcpy(bt.GetWriteData() + 2 * n.IndexInBt(storage, 4), &v, 2);
  };
  put({1, 3, 2}, 0x1234);  // world (1, 2, 3): occupied
  put({1, 2, 3}, 0x4321);  // world (1, 3, 2): empty
  const auto counts = RemoveHiddenVoxels(normals.get(), *volume, 0, 0, nullptr, true, nullptr);
  EXPECT_EQ(counts.x, 1);
  EXPECT_EQ(n.ReadVoxel16({1, 3, 2}, 0), 0x1234);
  EXPECT_EQ(n.ReadVoxel16({1, 2, 3}, 0), 0);
}

TEST_F(HiddenVoxels, BoxJobsAndWholeLayerAgree) {
  auto volume = MakeLayer(1);
  SolidCube(*volume);
  auto a = MakeLayer(15), b = MakeLayer(15);
  for (int z = 0; z < 12; ++z)
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 6; ++x)
        for (Layer* l : {a.get(), b.get()}) {
          BtRef bt = l->GetBt(0, {x, y, z});
          std::memset(bt.GetWriteData(), 0x22, 64);
        }
  ThreadPool pool(4, "FramePool");
  const Box3 all = Box3::Make(0, 0, 0, 24, 24, 24);
  const auto whole = RemoveHiddenVoxels(a.get(), *volume, 0, 0, nullptr, true, nullptr);
  const auto boxed = RemoveHiddenVoxels(b.get(), *volume, 0, 0, &all, true, &pool);
  EXPECT_EQ(whole, boxed);
  EXPECT_EQ(a->GetBtCount(0), b->GetBtCount(0));
  EXPECT_GT(whole.y, 0);
}

TEST(SplitAlignedBoxes, Pieces) {
  std::array<Box3, 64> out;
  EXPECT_EQ(SplitAligned(Box3::Make(0, 0, 0, 24, 8, 8), {3, 3, 3}, 1, out), 2);
  EXPECT_EQ(out[0], Box3::Make(0, 0, 0, 16, 8, 8));
  EXPECT_EQ(out[1], Box3::Make(16, 0, 0, 24, 8, 8));
  EXPECT_EQ(SplitAligned(Box3::Make(1, 1, 1, 100, 100, 100), {3, 3, 3}, 2, out), 64);
  EXPECT_EQ(out[63].maxX, 104);
  EXPECT_EQ(SplitAligned(Box3{}, {3, 3, 3}, 1, out), 0);
}

}  // namespace
}  // namespace yq::volume
