// The Blob tool over a generated floor: voxels in the sphere are set (never below
// y = 0), whole BTs in one write and uncoloured, near-surface voxels coloured, masks.
#include <gtest/gtest.h>

#include "InteractWorld.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumePaint.h"
#include "kq_t/tSampleAttr/HUSet.h"
#include "support/LegacyLogCapture.h"

#include <fmt/format.h>

namespace yq::volume {
namespace {

uint32_t Packed(uint32_t r, uint32_t g, uint32_t b) {
  return ((r << 3) | (r >> 5)) | (((g << 3) | (g >> 5)) << 11) | (((b << 2) | (b >> 6)) << 22);
}

class Plot : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Fill(0, 0, 0, 64, 8, 64);
    world.Rebuild();
    Colour().WriteVoxel32({63, 0, 63}, 5);
    _DemoInteract::masksReported = true;
  }
  yq::database::LayerLod& Colour() { return *world.head->GetView(0).slots[6].lod; }
  yq::database::LayerLod& Geometry() { return world.Geometry(0); }
  DemoPaintResult Run(float x, float y, float z, float r, const PlotParams& p) {
    added = coloured = ::Box3{};
    YQSceneIsect::_VolumeIsectInfo hit;
    hit.Clear();
    hit.collectionId = 0;
    const float sphere[4] = {x, y, z, r};
    DemoPaintResult out;
    RunPlotTool(out, world.table, hit, 0, sphere, p, &added, &coloured);
    return out;
  }
  static PlotParams Params(float tint, float mode, int slot = 10) {
    PlotParams p;
    p.colour[0] = 1, p.colour[1] = 0.5f, p.colour[2] = 0;
    p.tintWeight = tint, p.mode = mode, p.materialSlot = slot;
    return p;
  }
  interact_test::World world;
  ::Box3 added, coloured;
};

TEST_F(Plot, VoxelsInTheSphereAreSetAndTheSurfaceColoured) {
  const DemoPaintResult r = Run(20, 8, 20, 5, Params(0, 1.0f));
  EXPECT_TRUE(Geometry().IsVoxelSet({20, 12, 20}));
  EXPECT_TRUE(Geometry().IsVoxelSet({23, 10, 20}));
  EXPECT_FALSE(Geometry().IsVoxelSet({20, 14, 20}));
  EXPECT_FALSE(Geometry().IsVoxelSet({26, 9, 20}));
  // Mode 1 with no tint: near-surface voxels are grey 0.3.
  EXPECT_EQ(Colour().ReadVoxel32({20, 12, 20}, 0), Packed(76, 76, 76));
  // Its normal points away from the sphere's centre, stored at (x, z, y).
  const yq::Vec3f n =
      YQ_SAMPLE_ATTR::DecodePackedNormal16(world.head->GetView(0).slots[11].lod->ReadVoxel16({20, 20, 12}, 0));
  EXPECT_GT(n.y, 0.9f);
  EXPECT_EQ(r.paintedLayer, int32_t(world.layers->FindLayerIndex("gold mask", yq::database::LayerManager::Equal)));
  EXPECT_TRUE(world.layers->GetLayer(uint32_t(r.paintedLayer))->GetLod(0)->IsVoxelSet({20, 12, 20}));
  EXPECT_TRUE(ValidOnX(added));
  EXPECT_LE(added.min.x, 15);
  EXPECT_GE(added.max.y, 13);
  EXPECT_TRUE(ValidOnX(coloured));
}

TEST_F(Plot, TintAndSampledColours) {
  // A tint weight scales the colour by the sampled grey: 1.9 x 0.3 of (1, 0.5, 0).
  Run(40, 8, 40, 4, Params(1, 1.0f));
  EXPECT_EQ(Colour().ReadVoxel32({40, 11, 40}, 0), Packed(145, 72, 0));
}

TEST_F(Plot, NothingBelowYZero) {
  Run(20, 2, 70, 6, Params(0, 1.0f));
  EXPECT_TRUE(Geometry().IsVoxelSet({20, 2, 70}));
  EXPECT_FALSE(Geometry().IsVoxelSet({20, -3, 70}));
  EXPECT_FALSE(Geometry().IsVoxelSet({20, -1, 70}));
  EXPECT_GE(added.min.y, -1);
}

TEST_F(Plot, WholeBtsAreFilledUncoloured) {
  Run(100, 40, 100, 30, Params(0, 1.0f));
  EXPECT_TRUE(Geometry().IsVoxelSet({100, 40, 100}));
  EXPECT_TRUE(Geometry().IsVoxelSet({97, 43, 101}));
  EXPECT_EQ(Colour().ReadVoxel32({100, 40, 100}, 0), 0u) << "inside a whole BT: no colour";
  EXPECT_NE(Colour().ReadVoxel32({100, 69, 100}, 0), 0u) << "at the surface";
}

TEST_F(Plot, SlotsOutsideTheMaterialsSetNoMask) {
  for (int slot : {14, 1, -1}) {
    const DemoPaintResult r = Run(30, 8, 50, 3, Params(0, 1.0f, slot));
    EXPECT_EQ(r.paintedLayer, -1) << slot;
    EXPECT_TRUE(Geometry().IsVoxelSet({30, 10, 50}));
  }
}

}  // namespace
}  // namespace yq::volume

namespace yq::volume {
namespace {

Capsulef Sphere(float x, float y, float z, float r) {
  Capsulef c;
  c.start[0] = x, c.start[1] = y, c.start[2] = z;
  c.dir[0] = 0, c.dir[1] = 1, c.dir[2] = 0;
  c.length = 0, c.radius = r;
  return c;
}

// A block y in [0, 32) over x, z in [0, 32) with one coloured voxel.
class Removal : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Fill(0, 0, 0, 32, 32, 32);
    world.Rebuild();
    Colour().WriteVoxel32({31, 0, 31}, 5);
    _DemoInteract::masksReported = true;
  }
  yq::database::LayerLod& Colour() { return *world.head->GetView(0).slots[6].lod; }
  yq::database::LayerLod& Geometry() { return world.Geometry(0); }
  void Run(const Capsulef& brush) {
    removed = coloured = ::Box3{};
    YQSceneIsect::_VolumeIsectInfo hit;
    hit.Clear();
    hit.collectionId = 0;
    RunCapsuleRemovalTool(world.table, hit, 0, brush, &removed, &coloured);
  }
  interact_test::World world;
  ::Box3 removed, coloured;
};

TEST_F(Removal, WholeBtsGoVoxelsClearAndTheShellIsColoured) {
  Run(Sphere(16, 16, 16, 15));
  // The BT at (8..16)^3 lies inside: removed; a BT cleared voxel by voxel stays.
  EXPECT_FALSE(Geometry().GetReadBt({1, 1, 1}).Exists());
  EXPECT_FALSE(Geometry().GetReadBt({2, 2, 2}).Exists());
  EXPECT_TRUE(Geometry().GetReadBt({1, 1, 0}).Exists());
  EXPECT_FALSE(Geometry().IsVoxelSet({16, 16, 5}));
  EXPECT_FALSE(Geometry().IsVoxelSet({16, 16, 1}));  // centre at distance 15: on the boundary
  EXPECT_TRUE(Geometry().IsVoxelSet({16, 16, 0}));
  // The shell voxel without colour or mask becomes red, its normal towards the axis.
  EXPECT_EQ(Colour().ReadVoxel32({16, 16, 0}, 0), PackC32({1, 0, 0}));
  const uint16_t n = world.head->GetView(0).slots[11].lod->ReadVoxel16({16, 0, 16}, 0);  // stored (x, z, y)
  const yq::Vec3f d = YQ_SAMPLE_ATTR::DecodePackedNormal16(n);
  EXPECT_GT(d.z, 0.9f);
  EXPECT_TRUE(ValidOnX(removed));
  EXPECT_LE(removed.min.z, 1);
  EXPECT_GE(removed.max.z, 31);
  EXPECT_TRUE(ValidOnX(coloured));
  EXPECT_LE(coloured.min.z, 0);
}

// A removed surface voxel loses its 16-bit colour at its own world voxel; the voxel
// whose y and z are its z and y keeps its colour.
TEST_F(Removal, SixteenBitColourIsClearedAtTheWorldVoxel) {
  const LodView& view = world.head->GetView(0);
  ASSERT_NE(view.slots[25].lod, nullptr);
  ASSERT_NE(view.slots[5].lod, nullptr);
  view.slots[25].lod->SetVoxel({20, 28, 10});
  view.slots[5].lod->WriteVoxel16({20, 10, 28}, 0x1234);  // world (20, 28, 10), stored (x, z, y)
  view.slots[5].lod->WriteVoxel16({20, 28, 10}, 0x4321);  // world (20, 10, 28)
  Run(Sphere(20, 28, 10, 1.5f));
  EXPECT_FALSE(Geometry().IsVoxelSet({20, 28, 10}));
  EXPECT_EQ(view.slots[5].lod->ReadVoxel16({20, 10, 28}, 7), 0);
  EXPECT_EQ(view.slots[5].lod->ReadVoxel16({20, 28, 10}, 7), 0x4321);
}

TEST_F(Removal, MaterialColoursInTableOrder) {
  auto mask = [&](const char* name) {
    const auto id = world.layers->FindLayerIndex(name, yq::database::LayerManager::Equal);
    return world.layers->GetLayer(uint32_t(id))->GetLod(0);
  };
  mask("sand mask")->SetVoxel({16, 16, 6});
  mask("concrete mask")->SetVoxel({16, 16, 6});
  mask("sand mask")->SetVoxel({16, 6, 16});
  Run(Sphere(16, 16, 16, 9));
  EXPECT_EQ(Colour().ReadVoxel32({16, 16, 6}, 0), PackC32({1, 0.5f, 0.5f}));
  EXPECT_EQ(Colour().ReadVoxel32({16, 6, 16}, 0), PackC32({0.5f, 1, 0}));
}

}  // namespace
}  // namespace yq::volume

namespace yq::volume {
namespace {

// Shell voxels take their own primary colour (marked surface voxels), the secondary
// colour, or what the coarser LODs hold; each miss of the own colour is counted.
TEST_F(Removal, ShellColoursFromOwnSecondaryAndCoarserLods) {
  const LodView& v0 = world.head->GetView(0);
  ASSERT_NE(v0.slots[25].lod, nullptr);
  ASSERT_NE(v0.slots[8].lod, nullptr);
  ASSERT_NE(world.head->GetView(1).slots[6].lod, nullptr);
  // Shell voxels of a sphere of radius 9 around (16, 16, 16).
  const yq::database::Vec3i own{16, 16, 6}, second{16, 6, 16}, coarse{6, 16, 16}, bare{16, 16, 26};
  const uint32_t ownColour = PackC32({0.2f, 0.4f, 0.6f}), secondColour = PackC32({0.9f, 0.1f, 0.3f});
  v0.slots[25].lod->SetVoxel(own);
  v0.slots[25].lod->SetVoxel(coarse);
  Colour().WriteVoxel32(own, ownColour);
  v0.slots[8].lod->WriteVoxel32(second, secondColour);
  world.head->GetView(1).slots[6].lod->WriteVoxel32({6, 16, 16}, PackC32({0, 0, 1}));
  removed = coloured = ::Box3{};
  YQSceneIsect::_VolumeIsectInfo hit;
  hit.Clear();
  hit.collectionId = 0;
  std::array<VoxelColourCache::RowCounters, 16> counters{};
  RunCapsuleRemovalTool(world.table, hit, 0, Sphere(16, 16, 16, 9), &removed, &coloured, &counters);
  EXPECT_EQ(Colour().ReadVoxel32(own, 0), ownColour);
  EXPECT_EQ(Colour().ReadVoxel32(second, 0), secondColour);
  const Rgb sampled = Vec3FromPacked111110(Colour().ReadVoxel32(coarse, 0));
  EXPECT_NEAR(sampled.r, 0.0f, 0.01f);
  EXPECT_NEAR(sampled.g, 0.0f, 0.01f);
  EXPECT_NEAR(sampled.b, 1.0f, 0.01f);
  EXPECT_EQ(Colour().ReadVoxel32(bare, 0), PackC32({1, 0, 0}));
  // Of the marked voxels only the one without its own colour missed; every unmarked
  // shell voxel but the secondary-coloured one did.
  EXPECT_EQ(counters[0].shellMisses, 1u);
  EXPECT_GT(counters[0].unmarkedShellMisses, 1u);
}

TEST(RemovableMaterials, ByMode) {
  auto bits = [](std::initializer_list<int> slots) {
    uint32_t m = 0;
    for (int s : slots) m |= 1u << s;
    return m;
  };
  // Slots: rock 2, sand 3, concrete 4, stone 5, plaster 6, mortar 8, brick 9.
  struct Case {
    int mode;
    uint32_t mask;
  } cases[] = {{0, bits({3})},          {1, bits({3, 6})},          {2, bits({3, 6, 9})},
               {3, bits({3, 6, 8})},    {4, bits({3, 6, 8, 9})},    {5, bits({3, 5, 6, 8, 9})},
               {6, bits({3, 4, 5, 6, 8, 9})}, {8, bits({2, 3, 4, 5, 6, 8, 9})}, {15, bits({2, 3, 4, 5, 6, 8, 9})}};
  for (const Case& c : cases) EXPECT_EQ(RemovableMaterials(c.mode), c.mask) << c.mode;
}

// A brick block: every voxel of y in [0, 32) over x, z in [0, 32) in the brick mask.
class MaterialRemoval : public Removal {
 protected:
  void SetUp() override {
    Removal::SetUp();
    auto& brick = Mask("brick mask");
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) brick.SetVoxel({x, y, z});
  }
  yq::database::LayerLod& Mask(const char* name) {
    const auto id = world.layers->FindLayerIndex(name, yq::database::LayerManager::Equal);
    return *world.layers->GetLayer(uint32_t(id))->GetLod(0);
  }
  void RunSphere(float x, float y, float z, float r, int mode, int lod = 0) {
    removed = coloured = ::Box3{};
    YQSceneIsect::_VolumeIsectInfo hit;
    hit.Clear();
    hit.collectionId = 0;
    const float sphere[4] = {x, y, z, r};
    RunMaterialRemovalTool(world.table, hit, lod, sphere, &removed, &coloured, mode);
  }
};

TEST_F(MaterialRemoval, OnlyRemovableMaterialsGo) {
  RunSphere(16, 31, 16, 4, 0);
  EXPECT_TRUE(Geometry().IsVoxelSet({16, 30, 16})) << "brick is not removable in mode 0";
  EXPECT_FALSE(ValidOnX(removed));
  // The geometry beyond the (empty) surface mask was new to it: coloured, then synced.
  EXPECT_TRUE(ValidOnX(coloured));
  RunSphere(16, 31, 16, 4, 2);
  EXPECT_FALSE(Geometry().IsVoxelSet({16, 30, 16}));
  EXPECT_TRUE(Geometry().IsVoxelSet({16, 25, 16}));
  EXPECT_TRUE(ValidOnX(removed));
  EXPECT_FALSE(ValidOnX(coloured)) << "nothing new after the sync";
}

TEST_F(MaterialRemoval, NewSurfaceTakesTheLastMaterialOfThePriorityList) {
  Mask("bedrock mask").SetVoxel({16, 26, 16});
  Mask("sand mask").SetVoxel({16, 26, 16});
  Mask("sand mask").SetVoxel({17, 26, 16});
  RunSphere(16, 31, 16, 4, 2);
  // The written colour is 0.8 of the material colour lit by the voxel's new normal and
  // 0.2 of the plain material colour.
  const auto expectBlend = [&](const yq::database::Vec3i& v, const Rgb& material) {
    const uint16_t code = world.head->GetView(0).slots[11].lod->ReadVoxel16({v.x, v.z, v.y}, 0);
    ASSERT_NE(code, 0u);
    const yq::Vec3f n = YQ_SAMPLE_ATTR::DecodePackedNormal16(code);
    const float light = 0.75f + 0.25f * n.y;
    const Rgb got = Vec3FromPacked111110(Colour().ReadVoxel32(v, 0));
    const float want[3] = {material.r * (0.8f * light + 0.2f), material.g * (0.8f * light + 0.2f),
                           material.b * (0.8f * light + 0.2f)};
    EXPECT_NEAR(got.r, std::min(want[0], 1.0f), 0.01f);
    EXPECT_NEAR(got.g, std::min(want[1], 1.0f), 0.01f);
    EXPECT_NEAR(got.b, std::min(want[2], 1.0f), 0.01f);
  };
  expectBlend({16, 26, 16}, {1.243125f, 0.819f, 0.511875f});
  // Sand and brick (the whole block is brick): brick comes later in the list.
  expectBlend({17, 26, 16}, {0.462f, 0.1848f, 0.0f});
}

// The attribute writer keeps the normal and lights the colour from above.
TEST(SurfaceAttributes, NormalIsWrittenAndTheColourLitFromAbove) {
  interact_test::World world;
  const LodView& view = world.head->GetView(0);
  struct Case {
    float n[3];
    float light;
  } cases[] = {{{0, 1, 0}, 1.0f}, {{1, 0, 0}, 0.75f}, {{0, -1, 0}, 0.5f}, {{0, 0.6f, 0.8f}, 0.9f}};
  for (const Case& c : cases) {
    const Rgb got = WriteSurfaceAttributes(view, {3, 4, 5}, Rgb{0.4f, 0.8f, 1.0f}, c.n);
    EXPECT_NEAR(got.r, 0.4f * c.light, 1e-5f);
    EXPECT_NEAR(got.g, 0.8f * c.light, 1e-5f);
    EXPECT_NEAR(got.b, 1.0f * c.light, 1e-5f);
    const yq::Vec3f back = YQ_SAMPLE_ATTR::DecodePackedNormal16(view.slots[11].lod->ReadVoxel16({3, 5, 4}, 0));
    EXPECT_NEAR(back.x, c.n[0], 0.02f);
    EXPECT_NEAR(back.y, c.n[1], 0.02f);
    EXPECT_NEAR(back.z, c.n[2], 0.02f);
  }
}

TEST_F(MaterialRemoval, WithoutTheLowLodPenNothingIsRemoved) {
  const int lod = world.head->GetViewCount() - 4;
  legacy_test::LegacyLogCapture log;
  RunSphere(16, 31, 16, 4, 2, lod);
  EXPECT_EQ(log.Count(fmt::format("WARN: Material RM Tool: cannot load matter mask low-LOD pen #{}!\n", lod + 4)), 1u);
  EXPECT_TRUE(Geometry().IsVoxelSet({16, 30, 16}));
}

}  // namespace
}  // namespace yq::volume
