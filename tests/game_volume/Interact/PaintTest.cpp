// The paint tool over a generated floor: surface voxels in the brush take colour, mask
// bits and normal noise; boxes report what changed.
#include <gtest/gtest.h>

#include "InteractWorld.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumePaint.h"
#include "kq_t/tSampleAttr/HUSet.h"
#include "support/LegacyLogCapture.h"

namespace yq::volume {
namespace {

Capsulef Ball(float x, float y, float z, float r) {
  Capsulef c;
  c.start[0] = x, c.start[1] = y, c.start[2] = z;
  c.length = 0, c.radius = r;
  return c;
}

// A floor y in [0, 8) over x, z in [0, 64), with a colour far away so that the colour
// layer holds data.
class Paint : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Fill(0, 0, 0, 64, 8, 64);
    world.Rebuild();
    Colour(0).WriteVoxel32({63, 0, 63}, 5);
    Colour(1).WriteVoxel32({62, 0, 62}, 5);
    sand = int32_t(world.layers->FindLayerIndex("sand mask", yq::database::LayerManager::Equal));
    _DemoInteract::masksReported = true;
  }
  yq::database::LayerLod& Colour(int lod) { return *world.head->GetView(lod).slots[6].lod; }
  yq::database::LayerLod& Normals(int lod) { return *world.head->GetView(lod).slots[11].lod; }
  yq::database::LayerLod& Sand(int lod) { return *world.layers->GetLayer(uint32_t(sand))->GetLod(uint32_t(lod)); }
  DemoPaintResult Run(const Capsulef& brush, const PaintParams& p, int lod = 0) {
    colourBox = maskBox = normalBox = ::Box3{};
    YQSceneIsect::_VolumeIsectInfo hit;
    hit.Clear();
    hit.collectionId = 0;
    DemoPaintResult r;
    RunPaintTool(r, world.table, hit, lod, brush, p, &colourBox, &maskBox, &normalBox);
    return r;
  }
  interact_test::World world;
  int32_t sand = -1;
  ::Box3 colourBox, maskBox, normalBox;
};

PaintParams Params(float r, float g, float b, int slot, float mode = 0, float noise = 0) {
  PaintParams p;
  p.colour[0] = r, p.colour[1] = g, p.colour[2] = b;
  p.materialSlot = slot, p.mode = mode, p.normalNoise = noise;
  return p;
}

TEST_F(Paint, SurfaceVoxelsInTheBrushTakeColourAndMask) {
  const DemoPaintResult r = Run(Ball(10, 8, 10, 2.5f), Params(1, 0, 0, 3));
  EXPECT_EQ(Colour(0).ReadVoxel32({10, 7, 10}, 0), PackC32({1, 0, 0}));
  EXPECT_EQ(Colour(0).ReadVoxel32({11, 7, 11}, 0), PackC32({1, 0, 0}));
  EXPECT_EQ(Colour(0).ReadVoxel32({10, 6, 10}, 0), 0u);  // interior: never painted
  EXPECT_EQ(Colour(0).ReadVoxel32({13, 7, 10}, 0), 0u);  // outside the brush
  EXPECT_TRUE(Sand(0).IsVoxelSet({10, 7, 10}));
  EXPECT_FALSE(Sand(0).IsVoxelSet({10, 6, 10}));
  EXPECT_EQ(r.paintedLayer, sand);
  // Boxes of voxel corners, grown by one voxel to cover them.
  ::Box3 expect;
  expect.min = {8, 7, 8};
  expect.max = {13, 8, 13};
  EXPECT_EQ(colourBox, expect);
  EXPECT_EQ(maskBox, expect);
  EXPECT_FALSE(ValidOnX(normalBox));
}

TEST_F(Paint, ModeAtOrAbovePoint99PaintsOnlyMasks) {
  for (float mode : {0.99f, 1.0f}) {
    const DemoPaintResult r = Run(Ball(20, 8, 20, 1.5f), Params(1, 0, 0, 4, mode));
    EXPECT_EQ(Colour(0).ReadVoxel32({20, 7, 20}, 0), 0u);
    EXPECT_FALSE(ValidOnX(colourBox));
    EXPECT_TRUE(ValidOnX(maskBox));
    EXPECT_GE(r.paintedLayer, 0);
  }
}

TEST_F(Paint, NormalNoiseOnlyTheFirstTimeAMaskTakesAVoxel) {
  const uint16_t up = YQ_SAMPLE_ATTR::EncodePackedNormal16(yq::Vec3f(0, 1, 0));
  for (int z = 25; z < 36; ++z)
    for (int x = 25; x < 36; ++x) Normals(0).WriteVoxel16({x, z, 7}, up);  // stored (x, z, y)
  Run(Ball(30, 8, 30, 2.5f), Params(0, 1, 0, 5, 0, 0.5f));
  const uint16_t once = Normals(0).ReadVoxel16({30, 30, 7}, 0);
  EXPECT_NE(once, up);
  EXPECT_TRUE(ValidOnX(normalBox));
  Run(Ball(30, 8, 30, 2.5f), Params(0, 1, 0, 5, 0, 0.5f));
  EXPECT_EQ(Normals(0).ReadVoxel16({30, 30, 7}, 0), once);
  EXPECT_FALSE(ValidOnX(normalBox));
  EXPECT_TRUE(ValidOnX(maskBox));  // the mask box still names the voxels
  // Small amounts add no noise.
  Run(Ball(30, 8, 30, 2.5f), Params(0, 1, 0, 6, 0, 0.05f));
  EXPECT_EQ(Normals(0).ReadVoxel16({30, 30, 7}, 0), once);
}

TEST_F(Paint, SlotsOutsideTheMaterialsPaintNoMask) {
  for (int slot : {14, 1, -1, 99}) {
    const DemoPaintResult r = Run(Ball(40, 8, 40, 1.5f), Params(0, 0, 1, slot));
    EXPECT_EQ(r.paintedLayer, -1) << slot;
    EXPECT_FALSE(ValidOnX(maskBox)) << slot;
    EXPECT_TRUE(ValidOnX(colourBox)) << slot;
  }
}

TEST_F(Paint, EmptySpaceChangesNothing) {
  const DemoPaintResult r = Run(Ball(30, 100, 30, 5), Params(1, 1, 1, 3));
  EXPECT_EQ(r.paintedLayer, -1);
  EXPECT_FALSE(ValidOnX(colourBox));
  EXPECT_FALSE(ValidOnX(maskBox));
  EXPECT_FALSE(ValidOnX(normalBox));
}

TEST_F(Paint, BlackIsStoredAsOne) {
  Run(Ball(50, 8, 50, 1.0f), Params(0, 0, 0, -1));
  EXPECT_EQ(Colour(0).ReadVoxel32({50, 7, 50}, 0), 1u);
}

// A brush larger than 64 voxels a side walks only the BTs under coarse matter and paints
// what the direct walk would.
TEST_F(Paint, LargeBrushesFollowCoarseMatter) {
  std::vector<yq::database::Vec3i> direct, guided;
  const AABBi small = AABBi::Make(0, 0, 0, 40, 40, 40);
  const AABBi large = AABBi::Make(-60, -60, -60, 100, 100, 100);
  ForEachBrushBt(*world.head, 0, small, [&](const yq::database::Vec3i& p) { direct.push_back(p); });
  ForEachBrushBt(*world.head, 0, large, [&](const yq::database::Vec3i& p) { guided.push_back(p); });
  EXPECT_EQ(direct.size(), 6u * 6u);  // the floor BTs the inclusive box touches (one BT thick)
  EXPECT_EQ(guided.size(), 8u * 8u);  // every floor BT, none of the empty space
  Run(Ball(32, 8, 32, 45), Params(0, 0, 1, 3));
  EXPECT_EQ(Colour(0).ReadVoxel32({32, 7, 32}, 0), PackC32({0, 0, 1}));
  EXPECT_EQ(Colour(0).ReadVoxel32({0, 7, 32}, 0), PackC32({0, 0, 1}));
}

TEST_F(Paint, CoarserLod) {
  Run(Ball(10, 8, 10, 2.5f), Params(1, 1, 0, 3), 1);
  EXPECT_EQ(Colour(1).ReadVoxel32({10, 6, 10}, 0), PackC32({1, 1, 0}));
  EXPECT_EQ(colourBox.max.y, 8);  // grown by a voxel of LOD 1
  EXPECT_TRUE(Sand(1).IsVoxelSet({10, 6, 10}));
}

TEST(PaintWithoutColour, WarnsOncePerProcess) {
  interact_test::World world;
  world.Fill(0, 0, 0, 16, 8, 16);
  world.Rebuild();
  legacy_test::LegacyLogCapture log;
  for (int i = 0; i < 2; ++i) {
    YQSceneIsect::_VolumeIsectInfo hit;
    hit.Clear();
    ::Box3 a, b, c;
    DemoPaintResult r;
    RunPaintTool(r, world.table, hit, 0, Ball(8, 8, 8, 2), Params(1, 0, 0, 3), &a, &b, &c);
    EXPECT_TRUE(ValidOnX(b));  // masks are still painted
  }
  EXPECT_EQ(log.Count("_DemoInteract::PaintMatterBT: no color data provided!\n"), 1u);
}

}  // namespace
}  // namespace yq::volume
