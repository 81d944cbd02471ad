// The ambient-occlusion agent: its kernels and tables, the geometry window, open and
// cornered surfaces, the ground rows, the blur threshold, LOD downsampling and output.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../support/LegacyLogCapture.h"
#include "Database/LayerManager.h"
#include "game_volume/kqVolumeAgentAO.h"

namespace YQPlotterAgent {
namespace {

using namespace yq::database;

uint8_t Read8(LayerLod& lod, int x, int y, int z) {
  const uint32_t s = lod.btShift - 1, vs = lod.voxelShift;
  ReadBtRef h = lod.GetReadBt({x >> s, y >> s, z >> s});
  if (!h.Exists()) return 0;
  return h.GetReadData()[((x >> vs) & 3) + 4 * ((y >> vs) & 3) + 16 * ((z >> vs) & 3)];
}

class AmbientOcclusion : public ::testing::Test {
 protected:
  void SetUp() override {
    layers = LayerManager::CreateInMemory(13);
    head = std::make_unique<_KqVPlotterHead>(0);
    head->SetLodParams(0, 0, 0, -1);
    ASSERT_EQ(head->Init(0, nullptr, layers.get(), "s"), 0);
    ASSERT_EQ(head->PrepareStandardLayers(0), 0);
    volume = layers->GetLayer(head->GetSlot(0))->GetLod(0);
    surf = layers->GetLayer(head->GetSlot(25))->GetLod(0);
    ao8 = layers->GetLayer(head->GetSlot(15));
  }
  void Solid(int x0, int y0, int z0, int x1, int y1, int z1) {
    for (int z = z0; z < z1; ++z)
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) volume->SetVoxel({x, y, z});
  }
  // Surface voxels: set, with an empty face neighbour (below y = 0 counts as solid).
  void MarkSurface(int x0, int y0, int z0, int x1, int y1, int z1) {
    auto set = [&](int x, int y, int z) { return y < 0 || volume->IsVoxelSet({x, y, z}); };
    for (int z = z0; z < z1; ++z)
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          if (set(x, y, z) && (!set(x - 1, y, z) || !set(x + 1, y, z) || !set(x, y - 1, z) || !set(x, y + 1, z) ||
                               !set(x, y, z - 1) || !set(x, y, z + 1)))
            surf->SetVoxel({x, y, z});
  }
  int CountWritten(LayerLod& lod, int n) {
    int c = 0;
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) c += Read8(lod, x, y, z) != 0;
    return c;
  }

  std::unique_ptr<LayerManager> layers;
  std::unique_ptr<_KqVPlotterHead> head;
  LayerLod *volume = nullptr, *surf = nullptr;
  Layer* ao8 = nullptr;
};

TEST(AOGenAgent, InitBuildsShellsTablesAndKernel) {
  auto a = std::make_unique<_AOGenAgent>();
  a->Init(true, 3, 0);
  EXPECT_EQ(std::count_if(a->shell3.begin(), a->shell3.end(), [](float v) { return v != 0; }), 90);
  EXPECT_EQ(std::count_if(a->shell2.begin(), a->shell2.end(), [](float v) { return v != 0; }), 54);
  EXPECT_EQ(a->shellRadius, 3);
  EXPECT_FLOAT_EQ(a->shell3[static_cast<std::size_t>(3 + 7 * 3 + 49 * 0)], 1.0f / 3.0f);  // (0, 0, -3)
  EXPECT_EQ(a->openTable[0xFF], 0.0f);
  EXPECT_EQ(a->openTable[0], 1.0f);
  EXPECT_EQ(a->openTable[0x0F], 4.0f / 8.0f);
  EXPECT_EQ(a->openTable[0x01], 5.0f / 8.0f);
  EXPECT_FLOAT_EQ(blurKernel[13], 1.0f);
  EXPECT_FLOAT_EQ(blurKernel[0], 1.0f / (1.0f + std::sqrt(3.0f)));
  a->Init(true, 9, 0);
  EXPECT_EQ(a->shellSize, 4);
  a->Init(true, -4, 0);
  EXPECT_EQ(a->shellRadius, 1);
  a->windowOrigin = {5, 5, 5};
  a->Init(false, 3, 0);
  EXPECT_EQ(a->windowOrigin, (std::array<int32_t, 3>{0, 0, 0}));
}

TEST_F(AmbientOcclusion, WindowKeepsOverlappingSlotsAndGroundRows) {
  auto a = std::make_unique<_AOGenAgent>();
  a->Init(true, 3, 0);
  a->head = head.get();
  a->view = a->geomView = &head->GetView(0);
  Solid(0, 0, 0, 8, 8, 8);
  a->MoveWindow({0, 0, 0});
  auto [vol, s] = a->FetchGeomBts(0, 0, 0);
  EXPECT_EQ(vol[0], 0xFF);
  EXPECT_EQ(a->btsLoaded, 2);
  // Row y = -1 is ground: solid, no surface.
  auto [g, gs] = a->FetchGeomBts(0, -1, 0);
  EXPECT_EQ(g[5], 0xFF);
  EXPECT_EQ(gs[5], 0);
  EXPECT_EQ(a->groundSlots, 1);
  // A move by one keeps the slots that stay in -1..1 of both origins.
  a->MoveWindow({1, 0, 0});
  EXPECT_EQ(a->btsMoved, 4);
  a->FetchGeomBts(-1, 0, 0);  // the old (0, 0, 0), copied
  EXPECT_EQ(a->btsReused, 2);
  EXPECT_EQ(a->FetchGeomBts(-1, 0, 0).first[0], 0xFF);
  // A jump drops everything.
  const int moved = a->btsMoved;
  a->MoveWindow({9, 0, 0});
  EXPECT_EQ(a->btsMoved, moved);
  a->MoveWindow({9, 0, 0});  // same origin: nothing changes
  EXPECT_EQ(a->generation, 3);
}

TEST_F(AmbientOcclusion, BuriedSampleGetsNoNormalAndTheLowestValue) {
  Solid(-8, 0, -8, 16, 16, 16);
  auto a = std::make_unique<_AOGenAgent>();
  a->Init(true, 3, 0);
  a->floor = 0.0f, a->bias = 0.03333f;
  a->head = head.get();
  a->view = a->geomView = &head->GetView(0);
  a->MoveWindow({0, 0, 0});
  const auto n = a->EstimateNormal(4, 4, 4);
  EXPECT_EQ(n, (_AOGenAgent::Vec3{0, 0, 0}));
  EXPECT_LT(a->SampleAO(4, 4, 4, n), 0.0f);
  // Open space: straight up, fully open (a new agent: the window caches geometry).
  volume->Clear();
  Solid(-8, 0, -8, 16, 1, 16);
  a->Init(true, 3, 0);
  a->floor = 0.0f, a->bias = 0.03333f;
  a->head = head.get();
  a->view = a->geomView = &head->GetView(0);
  a->MoveWindow({0, 0, 0});
  const auto up = a->EstimateNormal(4, 0, 4);
  EXPECT_NEAR(up[1], 1.0f, 1e-6f);
  EXPECT_NEAR(a->SampleAO(4, 0, 4, up), 1.0f, 1e-4f);
}

TEST_F(AmbientOcclusion, OpenFloorStaysUnwrittenAndCornersAreOccluded) {
  Solid(0, 0, 0, 16, 1, 16);
  MarkSurface(0, 0, 0, 16, 1, 16);
  CalcAO(head.get(), nullptr, 1, 0);
  EXPECT_EQ(CountWritten(*ao8->GetLod(0), 16), 0);
  // A wall along x = 0: the floor in its corner is shut in.
  Solid(0, 0, 0, 2, 10, 16);
  MarkSurface(0, 0, 0, 16, 10, 16);
  CalcAO(head.get(), nullptr, 1, 0);
  const uint8_t corner = Read8(*ao8->GetLod(0), 2, 0, 8);
  EXPECT_GE(corner, 2);
  EXPECT_LE(corner, 254);
  EXPECT_EQ(Read8(*ao8->GetLod(0), 12, 0, 8), 0);  // far from the wall: open
  // The coarser LOD holds the mean of each cube's written values.
  const uint8_t coarse = Read8(*ao8->GetLod(1), 2, 0, 8);
  EXPECT_NE(coarse, 0);
  // The helper holds nothing after the run; disabled runs change nothing.
  Layer* helper = layers->GetLayer(static_cast<int32_t>(layers->FindLayerIndex("aogen0", LayerManager::Equal)));
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->GetLod(0)->GetBtCount(), 0u);
  ao8->GetLod(0)->Clear();
  CalcAO(head.get(), nullptr, 0, 0);
  EXPECT_EQ(CountWritten(*ao8->GetLod(0), 16), 0);
}

TEST_F(AmbientOcclusion, GroundOccludesSurfacesAtRowZero) {
  // One voxel standing on nothing stored: the ground below reads as solid, so the
  // voxel's lower half is shut in, while the same voxel high up sees open space.
  Solid(4, 0, 4, 5, 1, 5);
  MarkSurface(0, 0, 0, 8, 2, 8);
  auto a = std::make_unique<_AOGenAgent>();
  a->Init(true, 3, 0);
  a->head = head.get();
  a->view = a->geomView = &head->GetView(0);
  a->MoveWindow({0, 0, 0});
  EXPECT_EQ(a->Openness(4, -1, 4), 0.0f);
  EXPECT_EQ(a->Openness(4, 0, 4), 0.5f);
  EXPECT_EQ(a->Openness(4, 1, 4), 1.0f);
  a->MoveWindow({0, 4, 0});
  EXPECT_EQ(a->Openness(4, -1, 4), 1.0f);  // row 3 is above the ground
}

TEST_F(AmbientOcclusion, BoxLimitsTheRawPassAndVerbosityWritesStatistics) {
  Solid(0, 0, 0, 2, 10, 64);
  Solid(0, 0, 0, 64, 1, 64);
  MarkSurface(0, 0, 0, 64, 10, 64);
  legacy_test::LegacyLogCapture log;
  const Box3 box = Box3::Make(0, 0, 0, 8, 8, 8);
  CalcAO(head.get(), &box, 1, 0);
  EXPECT_EQ(log.Text(), "");
  EXPECT_NE(Read8(*ao8->GetLod(0), 2, 0, 4), 0);
  EXPECT_EQ(Read8(*ao8->GetLod(0), 2, 0, 40), 0);  // outside the box
  ao8->GetLod(0)->Clear();
  CalcAO(head.get(), nullptr, 1, 2);
  EXPECT_NE(Read8(*ao8->GetLod(0), 2, 0, 40), 0);
  const std::string text = log.Text();
  EXPECT_EQ(text.rfind("Calc AO .. ", 0), 0u) << text;
  EXPECT_NE(text.find("done in "), std::string::npos);
  EXPECT_NE(text.find("BTs Stats: Loaded="), std::string::npos);
  EXPECT_NE(text.find(" Moved="), std::string::npos);
  EXPECT_NE(text.find("Samples/Voxels: target="), std::string::npos);
  EXPECT_NE(text.find("%)\n"), std::string::npos);
  EXPECT_EQ(text.find("ERROR"), std::string::npos);
}

TEST_F(AmbientOcclusion, BlurLoadsEachHelperGroupOnceAndCountsHits) {
  auto a = std::make_unique<_AOGenAgent>();
  a->Init(true, 3, 0);
  a->head = head.get();
  a->view = a->geomView = &head->GetView(0);
  ASSERT_EQ(a->PrepareHelperLayers(), 0);
  ASSERT_NE(a->helperLod, nullptr);
  // Helper BTs 0 and 1 share the group of origin (0, 0, 0); BT 2 starts the next one.
  for (int x : {0, 4, 8}) WriteVoxel8(*a->helperLod, {x, 0, 0}, 200);
  ASSERT_EQ(a->helperLod->GetBtCount(), 3u);
  a->BlurToAOLayer();
  // Two groups of eight BTs each (absent ones included); the second BT of the first
  // group is a hit.
  EXPECT_EQ(a->btsLoaded, 16);
  EXPECT_EQ(a->btsReused, 1);
  EXPECT_EQ(a->voxelsBlurred, 3);
  EXPECT_EQ(a->helperLod->GetBtCount(), 0u);
}

TEST_F(AmbientOcclusion, BlurWithoutHelperAndDownsampleRemovesEmptyTargets) {
  legacy_test::LegacyLogCapture log;
  auto a = std::make_unique<_AOGenAgent>();
  a->Init(true, 3, 0);
  a->head = head.get();
  a->BlurToAOLayer();
  EXPECT_EQ(log.Text(), "ERROR: ao_hlp_layer[0] missing!\n");
  // Downsampling: the mean of each group's non-zero values; a target with nothing is removed.
  LayerLod* fine = ao8->GetLod(0);
  LayerLod* coarse = ao8->GetLod(1);
  WriteVoxel8(*fine, {0, 0, 0}, 10);
  WriteVoxel8(*fine, {1, 0, 0}, 21);
  WriteVoxel8(*fine, {3, 1, 1}, 200);
  { BtRef h = coarse->GetBt({20, 0, 0}); h.GetWriteData()[0] = 9; }  // nothing below it
  a->DownsampleAOLod(0, nullptr);
  EXPECT_EQ(Read8(*coarse, 0, 0, 0), 15);
  EXPECT_EQ(Read8(*coarse, 2, 0, 0), 200);
  EXPECT_EQ(coarse->GetBtCount(), 1u);
}

}  // namespace
}  // namespace YQPlotterAgent
