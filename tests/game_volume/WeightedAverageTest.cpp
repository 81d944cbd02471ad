// Weighted normal and colour LOD averages: frame results, brightest-child ties, the
// buried-reference fallback, the occupancy gradient, debug lines and the drivers.
#include <gtest/gtest.h>

#include <cmath>

#include "../Core/File/LogCapture.h"
#include "Database/LayerManager.h"
#include "Scene/SceneDebugDraw.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeWeightedAverage.h"
#include "kq_t/tSampleAttr/HUSet.h"

namespace yq::volume {
namespace {

using namespace yq::database;

uint16_t N16(float x, float y, float z) {
  const float l = std::sqrt(x * x + y * y + z * z);
  return YQ_SAMPLE_ATTR::EncodePackedNormal16(YQ_SAMPLE_ATTR::Vec3f(x / l, y / l, z / l));
}

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kRed = 0x7FFu;

class WeightedAverage : public ::testing::Test {
 protected:
  void SetUp() override {
    layers = LayerManager::CreateInMemory(13);
    head = std::make_unique<_KqVPlotterHead>(0);
    head->SetLodParams(0, 0, 0, -1);
    ASSERT_EQ(head->Init(0, nullptr, layers.get(), ""), 0);
    ASSERT_EQ(head->PrepareStandardLayers(0), 0);
    normals = layers->GetLayer(head->GetSlot(11));
    colours = layers->GetLayer(head->GetSlot(6));
    volume = layers->GetLayer(head->GetSlot(0));
    box.Add(Box3::Make(0, 0, 0, 2, 2, 2));
  }
  void PutN16(int lod, int x, int y, int z, uint16_t v) { normals->GetLod(static_cast<uint32_t>(lod))->WriteVoxel16({x, z, y}, v); }
  uint16_t GetN16(int lod, int x, int y, int z) {
    return normals->GetLod(static_cast<uint32_t>(lod))->ReadVoxel16({x, z, y}, 0);
  }
  void PutC32(int lod, int x, int y, int z, uint32_t v) { colours->GetLod(static_cast<uint32_t>(lod))->WriteVoxel32({x, y, z}, v); }
  uint32_t GetC32(int lod, int x, int y, int z) { return colours->GetLod(static_cast<uint32_t>(lod))->ReadVoxel32({x, y, z}, 0); }
  YQ_SAMPLE_ATTR::Vec3f Decoded(uint16_t v) { return YQ_SAMPLE_ATTR::DecodePackedNormal16(v); }
  void FillOccupancy(int x0, int x1) {
    for (int z = x0; z < x1; ++z)
      for (int y = x0; y < x1; ++y)
        for (int x = x0; x < x1; ++x) volume->GetLod(0)->SetVoxel({x, y, z});
  }

  std::unique_ptr<LayerManager> layers;
  std::unique_ptr<_KqVPlotterHead> head;
  Layer *normals = nullptr, *colours = nullptr, *volume = nullptr;
  SpatialList box;
};

TEST_F(WeightedAverage, RegionAndLayerChecks) {
  yq::test::LogCapture log;
  PutN16(0, 0, 0, 0, N16(1, 0, 0));
  EXPECT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(11), 1, 2, SpatialList(SpatialList::Type::ALL_SPACE)), -1);
  EXPECT_EQ(head->CalcLodGradientWeightedAverage(head->GetSlot(11), 1, 2, SpatialList(SpatialList::Type::ALL_SPACE)), -1);
  EXPECT_TRUE(log.Contains("_KqVPlotterHead::CalcLodBrightnessWeightedAverage: a weighted rebuild needs a box list"));
  EXPECT_EQ(GetN16(1, 0, 0, 0), 0);
  EXPECT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(11), 1, 2, SpatialList()), 0);
  EXPECT_EQ(head->CalcLodBrightnessWeightedAverage(9999, 1, 2, box), -1);
  EXPECT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(11), 0, 2, box), -1);
  EXPECT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(11), 40, 2, box), -1);
  // Other kinds are not averaged here.
  EXPECT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(0), 1, 2, box), -1);
  // The source-LOD count does not change the result.
  EXPECT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(11), 1, -5, box), 0);
  const uint16_t a = GetN16(1, 0, 0, 0);
  EXPECT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(11), 1, 99, box), 0);
  EXPECT_EQ(GetN16(1, 0, 0, 0), a);
  EXPECT_NE(a, 0);
}

TEST_F(WeightedAverage, BrightnessNormalWithoutColoursIsThePlainMean) {
  PutN16(0, 0, 0, 0, N16(1, 0, 0));
  PutN16(0, 1, 1, 0, N16(0, 1, 0));
  ASSERT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(11), 1, 2, box), 0);
  const auto n = Decoded(GetN16(1, 0, 0, 0));
  EXPECT_NEAR(n.x, 0.7071f, 0.03f);
  EXPECT_NEAR(n.y, 0.7071f, 0.03f);
  EXPECT_NEAR(n.z, 0.0f, 0.03f);
  // With a bright child the others lean towards its normal.
  PutC32(0, 1, 1, 0, kWhite);
  PutC32(0, 0, 0, 0, kRed);
  ASSERT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(11), 1, 2, box), 0);
  const auto m = Decoded(GetN16(1, 0, 0, 0));
  EXPECT_GT(m.y, 0.95f);
}

TEST_F(WeightedAverage, BrightnessColourTakesTheFirstOfEqualBrightest) {
  // Child 0 red (normal -x), children 1 and 2 white: child 1 (normal -x) comes first, so
  // the reference is -x and the other white child (+x) counts for 0.01.
  PutC32(0, 0, 0, 0, kRed);
  PutC32(0, 1, 0, 0, kWhite);
  PutC32(0, 0, 1, 0, kWhite);
  PutN16(0, 0, 0, 0, N16(-1, 0, 0));
  PutN16(0, 1, 0, 0, N16(-1, 0, 0));
  PutN16(0, 0, 1, 0, N16(1, 0, 0));
  ASSERT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(6), 1, 2, box), 0);
  const Rgb c = Vec3FromPacked111110(GetC32(1, 0, 0, 0));
  EXPECT_NEAR(c.r, 1.0f, 0.01f);
  EXPECT_NEAR(c.g, 0.5f, 0.02f);  // red and white weighted alike, the second white barely
  // Red against white: the red child whose normal opposes the white one gets 0.01.
  PutC32(0, 0, 1, 0, 0);
  PutN16(0, 0, 0, 0, N16(1, 0, 0));
  ASSERT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(6), 1, 2, box), 0);
  const Rgb d = Vec3FromPacked111110(GetC32(1, 0, 0, 0));
  EXPECT_NEAR(d.g, 1.0f / 1.01f, 0.01f);
}

TEST_F(WeightedAverage, BuriedBrightestChildGivesThePlainMean) {
  FillOccupancy(-2, 4);
  PutC32(0, 0, 0, 0, kRed);
  PutC32(0, 1, 0, 0, kWhite);
  ASSERT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(6), 1, 2, box), 0);
  const Rgb c = Vec3FromPacked111110(GetC32(1, 0, 0, 0));
  EXPECT_NEAR(c.g, 0.5f, 0.01f);
  // Empty children only: the voxel keeps its value.
  PutC32(1, 2, 0, 0, 0x12345u);
  SpatialList other;
  other.Add(Box3::Make(2, 0, 0, 4, 2, 2));
  ASSERT_EQ(head->CalcLodBrightnessWeightedAverage(head->GetSlot(6), 1, 2, other), 0);
  EXPECT_EQ(GetC32(1, 2, 0, 0), 0x12345u);
}

TEST(OccupancyNormal, FacesAndBuriedVoxels) {
  auto layers = LayerManager::CreateInMemory(13);
  const auto id = static_cast<int32_t>(layers->AddLayer());
  Layer* l = layers->GetLayer(id);
  l->SetKind(1, true);
  l->AddLod(3, 0);
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) l->GetLod(0)->SetVoxel({x, y, z});
  LodView view;
  view.slots[0].lod = l->GetLod(0);
  EXPECT_EQ(EstimateOccupancyNormal(view, {0, 0, 0}, true, nullptr), (std::array<float, 3>{0, 0, 0}));
  // Clear -x and -y faces (and keep everything else set).
  LodView v2 = view;
  auto layers2 = LayerManager::CreateInMemory(13);
  Layer* m = layers2->GetLayer(static_cast<int32_t>(layers2->AddLayer()));
  m->SetKind(1, true);
  m->AddLod(3, 0);
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x)
        if (!((x == -1 && y == 0 && z == 0) || (x == 0 && y == -1 && z == 0))) m->GetLod(0)->SetVoxel({x, y, z});
  v2.slots[0].lod = m->GetLod(0);
  const auto n = EstimateOccupancyNormal(v2, {0, 0, 0}, false, nullptr);
  EXPECT_NEAR(n[0], -0.7071f, 1e-4f);
  EXPECT_NEAR(n[1], -0.7071f, 1e-4f);
  EXPECT_EQ(n[2], 0.0f);
  // A box that leaves the empty neighbours out counts none of them.
  const Box3 only = Box3::Make(0, 0, -1, 2, 2, 2);
  EXPECT_EQ(EstimateOccupancyNormal(v2, {0, 0, 0}, true, &only), (std::array<float, 3>{0, 0, 0}));
  // No occupancy at all: zero.
  EXPECT_EQ(EstimateOccupancyNormal(LodView{}, {0, 0, 0}, true, nullptr), (std::array<float, 3>{0, 0, 0}));
}

class LineCounter : public SceneDebugDraw {
 public:
  void AddLine(const TVector3<float>&, const TVector3<float>&, const TVector4<float>& c, const TVector4<float>&,
               int32_t lifetime, float) override {
    ++lines;
    EXPECT_EQ(c.x, 1.0f);
    EXPECT_EQ(lifetime, 1000);
  }
  int lines = 0;
};

TEST_F(WeightedAverage, GradientFollowsTheDensityAndDrawsOneLinePerVoxel) {
  // Occupancy dense at x < 0, empty at x >= 0 (BT granularity: BTs of 8 voxels).
  for (int z = -8; z < 16; ++z)
    for (int y = -8; y < 16; ++y)
      for (int x = -8; x < 0; ++x) volume->GetLod(0)->SetVoxel({x, y, z});
  PutC32(0, 0, 0, 0, kRed);
  PutC32(0, 1, 0, 0, kWhite);
  PutN16(0, 0, 0, 0, N16(1, 0, 0));   // faces the empty side
  PutN16(0, 1, 0, 0, N16(-1, 0, 0));  // faces the dense side
  PutN16(0, 0, 1, 0, N16(1, 0, 0));
  PutN16(0, 1, 1, 0, N16(-1, 0, 0));
  LineCounter lines;
  SceneDebugDraw::Set(&lines);
  SpatialList two;
  two.Add(Box3::Make(0, 0, 0, 4, 2, 2));
  ASSERT_EQ(head->CalcLodGradientWeightedAverage(head->GetSlot(6), 1, 2, two), 0);
  SceneDebugDraw::Set(nullptr);
  EXPECT_EQ(lines.lines, 1);  // only the voxel with children
  const Rgb c = Vec3FromPacked111110(GetC32(1, 0, 0, 0));
  EXPECT_LT(c.g, 0.05f);  // the red child faces the gradient
  ASSERT_EQ(head->CalcLodGradientWeightedAverage(head->GetSlot(11), 1, 2, box), 0);
  EXPECT_GT(Decoded(GetN16(1, 0, 0, 0)).x, 0.95f);
  // Without a debug-draw object nothing is drawn and the result is the same.
  ASSERT_EQ(head->CalcLodGradientWeightedAverage(head->GetSlot(6), 1, 2, two), 0);
  EXPECT_EQ(lines.lines, 1);
}

TEST_F(WeightedAverage, UniformDensityGivesThePlainMean) {
  FillOccupancy(-16, 24);
  PutN16(0, 0, 0, 0, N16(1, 0, 0));
  PutN16(0, 1, 1, 1, N16(0, 0, 1));
  ASSERT_EQ(head->CalcLodGradientWeightedAverage(head->GetSlot(11), 1, 2, box), 0);
  const auto n = Decoded(GetN16(1, 0, 0, 0));
  EXPECT_NEAR(n.x, 0.7071f, 0.03f);
  EXPECT_NEAR(n.z, 0.7071f, 0.03f);
}

TEST_F(WeightedAverage, DriversRunTheWeightedKernels) {
  PutN16(0, 0, 0, 0, N16(0, 1, 0));
  PutC32(0, 0, 0, 0, kWhite);
  EXPECT_EQ(head->DownsampleLodsBrightness(0, 2, true, Box3::Make(0, 0, 0, 4, 4, 4)), 0);
  EXPECT_GT(Decoded(GetN16(1, 0, 0, 0)).y, 0.95f);
  EXPECT_EQ(GetC32(1, 0, 0, 0), PackC32({1.0f, 1.0f, 1.0f}));
  EXPECT_NE(GetC32(2, 0, 0, 0), 0u);
  EXPECT_EQ(head->DownsampleLodsBrightness(-1, 2, false, std::nullopt), -2);

  // The gradient method of the rebuild driver for the normal layer.
  PutN16(0, 2, 0, 0, N16(0, 0, 1));
  EXPECT_EQ(head->DownsampleLods(head->GetSlot(11), 0, 1, true, Box3::Make(0, 0, 0, 4, 4, 4), true, false), 0);
  EXPECT_NE(GetN16(1, 2, 0, 0), 0);

  // Without the colour and normal layers the brightness driver refuses.
  _KqVPlotterHead bare(1);
  auto empty = LayerManager::CreateInMemory(13);
  bare.Init(1, nullptr, empty.get(), "b");
  EXPECT_EQ(bare.DownsampleLodsBrightness(0, 1, false, std::nullopt), -3);
}

}  // namespace
}  // namespace yq::volume
