// The refresh after an edit over a generated collection: which layers are rebuilt over
// which boxes, with or without clearing first, and what is invalidated.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "InteractWorld.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeEditRefresh.h"
#include "kqRendScene/kqRendYQVV/RendVars.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/VRendGraph.h"

namespace yq::volume {
namespace {

::Box3 B(int x0, int y0, int z0, int x1, int y1, int z1) {
  ::Box3 b;
  b.min = {x0, y0, z0};
  b.max = {x1, y1, z1};
  return b;
}

TEST(EditBoxes, GrownAlignedAndUnited) {
  EXPECT_EQ(Grown(B(0, 1, 2, 3, 4, 5), 2), B(-2, -1, 0, 5, 6, 7));
  EXPECT_EQ(Grown(B(INT32_MIN, 0, 0, INT32_MAX, 1, 1), 4), B(INT32_MIN, -4, -4, INT32_MAX, 5, 5));
  ::Box3 a = B(-3, 0, 9, 5, 8, 17);
  AlignToGrain(a, 8);
  EXPECT_EQ(a, B(-8, 0, 8, 8, 8, 24));
  ::Box3 top = B(0, 0, 0, INT32_MAX - 2, 1, 1);
  AlignToGrain(top, 8);  // no wrap at the top of the range
  EXPECT_EQ(top.max.x, INT32_MAX & ~7);
  ::Box3 u = B(0, 0, 0, 1, 1, 1);
  ::Box3 odd = B(5, 0, 0, 4, 9, 9);  // empty on x, y and z look valid
  Union(u, odd, true);
  EXPECT_EQ(u, B(0, 0, 0, 1, 1, 1));
  Union(u, odd, false);
  EXPECT_EQ(u, B(0, 0, 0, 4, 9, 9));
  EXPECT_TRUE(ValidOnX(B(3, 5, 5, 3, 0, 0)));
  EXPECT_FALSE(B(3, 0, 0, 3, 1, 1).IsValid());
}

// A cube of matter [0, 16) at LOD 0 with its coarser LODs. (The occupancy kernel rewrites
// every coarse BT of its box, so clearing first shows only in the other layers.)
class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Fill(0, 0, 0, 16, 16, 16);
    world.Rebuild();
    regions.volumeId = 0;
    regions.flags[0] = 1;
  }
  yq::database::LayerLod& Lod(int v) { return world.Geometry(v); }
  void ClearBt0() { std::memset(Lod(0).GetBt({0, 0, 0}).GetWriteData(), 0, 64); }
  interact_test::World world;
  EditRegionRecord regions;
};

TEST_F(Refresh, RemovedBoxIsRebuiltWithClearFirst) {
  ClearBt0();
  regions.boxes[EditRegionRecord::kRemoved] = B(0, 0, 0, 8, 8, 8);
  RebuildEditLods(regions, *world.head, -1);
  EXPECT_FALSE(Lod(1).IsVoxelSet({2, 2, 2}));
  EXPECT_TRUE(Lod(1).IsVoxelSet({10, 10, 10}));
  EXPECT_TRUE(Lod(2).IsVoxelSet({12, 12, 12}));
}

TEST_F(Refresh, AddedBoxIsRebuiltWithoutClear) {
  world.Fill(20, 20, 20, 22, 22, 22);
  regions.boxes[EditRegionRecord::kAdded] = B(20, 20, 20, 48, 48, 48);
  RebuildEditLods(regions, *world.head, -1);
  EXPECT_TRUE(Lod(1).IsVoxelSet({20, 20, 20}));
  EXPECT_TRUE(Lod(3).IsVoxelSet({20, 20, 20}));
  EXPECT_FALSE(Lod(1).IsVoxelSet({40, 40, 40}));
}

TEST_F(Refresh, OverlappingRemovedAndAddedAreRebuiltOnceOverTheUnionWithClear) {
  world.Fill(20, 20, 20, 22, 22, 22);
  Lod(1).SetVoxel({40, 40, 40});
  regions.boxes[EditRegionRecord::kAdded] = B(20, 20, 20, 48, 48, 48);
  regions.boxes[EditRegionRecord::kRemoved] = B(18, 18, 18, 21, 21, 21);
  RebuildEditLods(regions, *world.head, -1);
  EXPECT_TRUE(Lod(1).IsVoxelSet({20, 20, 20}));
  EXPECT_FALSE(Lod(1).IsVoxelSet({40, 40, 40}));
}

TEST_F(Refresh, DisjointBoxesAreRebuiltApart) {
  ClearBt0();
  world.Fill(20, 20, 20, 22, 22, 22);
  regions.boxes[EditRegionRecord::kRemoved] = B(0, 0, 0, 8, 8, 8);
  regions.boxes[EditRegionRecord::kAdded] = B(20, 20, 20, 48, 48, 48);
  RebuildEditLods(regions, *world.head, -1);
  EXPECT_FALSE(Lod(1).IsVoxelSet({2, 2, 2}));
  EXPECT_TRUE(Lod(1).IsVoxelSet({10, 10, 10}));
  EXPECT_TRUE(Lod(1).IsVoxelSet({20, 20, 20}));
}

// A flat box (lo = hi on an axis) takes no part in the rebuilds but in the invalidation.
TEST_F(Refresh, FlatBoxesAreNotRebuiltButInvalidated) {
  ClearBt0();
  regions.boxes[EditRegionRecord::kRemoved] = B(0, 4, 0, 8, 4, 8);
  std::vector<::Box3> seen;
  const int32_t id = RegisterCachedVolumeData(1, [&](const ::Box3& b, int32_t kind) {
    EXPECT_EQ(kind, 3);
    seen.push_back(b);
  });
  ASSERT_GE(id, 0);
  RefreshAfterEdit(0, regions, *world.head, -1, nullptr);
  UnregisterCachedVolumeData(id);
  EXPECT_TRUE(Lod(1).IsVoxelSet({2, 2, 2}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], B(0, 4, 0, 8, 4, 8));
}

TEST_F(Refresh, MaskLayerFollowsItsBoxOrTheGeometryBox) {
  const int32_t sand = int32_t(world.layers->FindLayerIndex("sand mask", yq::database::LayerManager::Equal));
  yq::database::Layer* mask = world.layers->GetLayer(uint32_t(sand));
  ClearBt0();
  mask->GetLod(1)->SetVoxel({2, 2, 2});  // stray mask voxel in the geometry box
  mask->GetLod(1)->SetVoxel({40, 40, 40});
  regions.boxes[EditRegionRecord::kRemoved] = B(0, 0, 0, 8, 8, 8);
  RebuildEditLods(regions, *world.head, sand);
  EXPECT_FALSE(mask->GetLod(1)->IsVoxelSet({2, 2, 2}));
  EXPECT_TRUE(mask->GetLod(1)->IsVoxelSet({40, 40, 40}));
  // Its own box, when valid; alone it is rebuilt with clear too.
  EditRegionRecord only;
  only.volumeId = 0;
  mask->GetLod(0)->SetVoxel({41, 41, 41});
  only.boxes[EditRegionRecord::kMask] = B(40, 40, 40, 42, 42, 42);
  RebuildEditLods(only, *world.head, sand);
  EXPECT_TRUE(mask->GetLod(1)->IsVoxelSet({40, 40, 40}));
  mask->GetLod(1)->SetVoxel({50, 50, 50});
  only.boxes[EditRegionRecord::kMask] = B(48, 48, 48, 52, 52, 52);
  RebuildEditLods(only, *world.head, sand);
  EXPECT_FALSE(mask->GetLod(1)->IsVoxelSet({50, 50, 50}));
}

TEST_F(Refresh, AttributesAndPaintBox) {
  auto& c32 = *world.head->GetView(0).slots[6].lod;
  auto& n16 = *world.head->GetView(0).slots[11].lod;
  c32.WriteVoxel32({4, 4, 4}, 0x3FFu);
  n16.WriteVoxel16({12, 12, 12}, 0x1234u);
  regions.boxes[EditRegionRecord::kAttributes] = B(4, 4, 4, 5, 5, 5);
  regions.boxes[EditRegionRecord::kPaint] = B(12, 12, 12, 13, 13, 13);
  RebuildEditLods(regions, *world.head, -1);
  EXPECT_NE(world.head->GetView(1).slots[6].lod->ReadVoxel32({4, 4, 4}, 0), 0u);
  EXPECT_NE(world.head->GetView(1).slots[11].lod->ReadVoxel16({12, 12, 12}, 0), 0u);
  // Without an attribute box the paint box alone rebuilds the normals.
  EditRegionRecord paint;
  paint.volumeId = 0;
  n16.WriteVoxel16({40, 40, 40}, 0x1234u);
  paint.boxes[EditRegionRecord::kPaint] = B(40, 40, 40, 41, 41, 41);
  RebuildEditLods(paint, *world.head, -1);
  EXPECT_NE(world.head->GetView(1).slots[11].lod->ReadVoxel16({40, 40, 40}, 0), 0u);
}

// The hidden-voxel pass after an edit judges an occupancy BT that LOD 0 lacks by the next
// coarser LOD, and keeps a colour BT it emptied as zeros. Matter fills [0, 32)^3, but
// LOD 0 lost its BT (2, 0, 0) (x 16..23) while LOD 1 still holds it: so the colour voxels
// at x = 15 have matter on all six sides and are hidden, like those at x = 12..14.
TEST_F(Refresh, HiddenVoxelsAreJudgedByTheCoarserLodAndEmptiedBtsKept) {
  world.Fill(0, 0, 0, 32, 32, 32);
  world.Rebuild();
  Lod(0).GetBt({2, 0, 0}).Remove();
  ASSERT_FALSE(Lod(0).IsVoxelSet({16, 3, 3}));
  ASSERT_TRUE(Lod(1).IsVoxelSet({16, 3, 3}));
  auto& c32 = *world.head->GetView(0).slots[6].lod;
  // One 32-bit BT: x 12..15, y 2..3, z 2..3.
  for (int z = 2; z < 4; ++z)
    for (int y = 2; y < 4; ++y)
      for (int x = 12; x < 16; ++x) c32.WriteVoxel32({x, y, z}, 0x3FFu);
  ASSERT_EQ(c32.GetBtCount(), 1u);
  // The edit added matter in [8, 16) x [0, 8) x [0, 8); LOD 1's BT at x 16..31 lies
  // outside what the geometry rebuild rewrites.
  regions.boxes[EditRegionRecord::kAdded] = B(8, 0, 0, 16, 8, 8);
  RebuildEditLods(regions, *world.head, -1);
  ASSERT_TRUE(Lod(1).IsVoxelSet({16, 3, 3}));
  for (int z = 2; z < 4; ++z)
    for (int y = 2; y < 4; ++y)
      for (int x = 12; x < 16; ++x) EXPECT_EQ(c32.ReadVoxel32({x, y, z}, 7), 0u) << x << ", " << y << ", " << z;
  EXPECT_EQ(c32.GetBtCount(), 1u) << "the emptied BT stays, as zeros";
}

// The union of removed, added, attribute and mask boxes goes to the cached data of the
// edited collection and to a real voxel renderer's nodes of that collection.
TEST_F(Refresh, InvalidationUnion) {
  struct Seen {
    ::Box3 box;
    int32_t kind;
  };
  std::vector<Seen> ours, others, invalid;
  const int32_t a = RegisterCachedVolumeData(1, [&](const ::Box3& b, int32_t k) { ours.push_back({b, k}); });
  const int32_t b = RegisterCachedVolumeData(2, [&](const ::Box3& x, int32_t k) { others.push_back({x, k}); });
  const int32_t c = RegisterCachedVolumeData(1, [&](const ::Box3& x, int32_t k) { invalid.push_back({x, k}); });
  SetCachedVolumeDataValid(c, false);

  RendVars rv;
  YQRendVolume::_YQVVRenderer r;
  r.Init(&rv, nullptr);
  r.streaming.server = 1;
  const int32_t source = r.CreateSource();
  r.GetSource(source)->collectionIndex = 0;
  // The source's collection is only tested for being set.
  r.GetSource(source)->collection = reinterpret_cast<YQRendVolume::VoxelCollection*>(world.layers.get());
  const int32_t entity = r.CreateEntity(source, 12);
  auto invalidated = [&] {
    int n = 0;
    for (const auto& cell : r.GetEntity(entity)->rootCells->cells) {
      n += cell.node->status() == YQRendVolume::NODE_STATUS_INVALIDATED;
      cell.node->setStatus(YQRendVolume::NODE_STATUS_DATA);
    }
    return n;
  };
  invalidated();

  EditRegionRecord empty;
  empty.volumeId = 0;
  InvalidateEditedData(empty, *world.head, &r);
  EXPECT_TRUE(ours.empty());
  EXPECT_EQ(invalidated(), 0);

  regions.boxes[EditRegionRecord::kRemoved] = B(1, 1, 1, 3, 3, 3);
  regions.boxes[EditRegionRecord::kAdded] = B(10, 0, 0, 12, 2, 2);
  regions.boxes[EditRegionRecord::kAttributes] = B(-5, 0, 0, -3, 1, 1);
  regions.boxes[EditRegionRecord::kMask] = B(0, 7, 0, 1, 7, 1);
  regions.boxes[EditRegionRecord::kPaint] = B(100, 100, 100, 200, 200, 200);  // no part
  InvalidateEditedData(regions, *world.head, &r);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours[0].box, B(-5, 0, 0, 12, 7, 3));
  EXPECT_EQ(ours[0].kind, 3);
  EXPECT_TRUE(others.empty());
  EXPECT_TRUE(invalid.empty());
  EXPECT_GT(invalidated(), 0);
  // A renderer source of another collection is left alone.
  r.GetSource(source)->collectionIndex = 1;
  InvalidateEditedData(regions, *world.head, &r);
  EXPECT_EQ(invalidated(), 0);
  for (int32_t id : {a, b, c}) UnregisterCachedVolumeData(id);
}

// An edit's invalidation reaches the older render graph with the edited collection's
// bit: a view showing that collection has its pyramid levels reset, another keeps its.
TEST(EditInvalidation, ReachesTheLegacyRenderGraph) {
  LegacyRenderGraph& g = GetLegacyRenderGraph();
  const int32_t dims[1][3] = {{2, 1, 1}};
  ASSERT_EQ(g.views[0].pyramid.Setup(2, 2, dims, nullptr), 0);
  ASSERT_EQ(g.views[1].pyramid.Setup(2, 2, dims, nullptr), 0);
  g.views[0].sourceIndex = 3;
  g.views[1].sourceIndex = 4;
  InvalidateCachedVolumeData(B(0, 0, 0, 4, 4, 4), uint64_t(1) << 3, 3);
  const HDRPyramid::Level& shown = g.views[0].pyramid.levels[2];
  EXPECT_EQ(shown.origin[0], INT32_MAX);
  EXPECT_EQ(shown.origin[2], INT32_MAX);
  EXPECT_EQ(shown.cells[0].state, 255);
  EXPECT_EQ(shown.cells[1].state, 255);
  EXPECT_EQ(shown.changeCounter, 2u);
  const HDRPyramid::Level& other = g.views[1].pyramid.levels[2];
  EXPECT_EQ(other.origin[0], 0);
  EXPECT_EQ(other.cells[0].state, 0);
  EXPECT_EQ(g.nodesVisited, 0u);  // no entity
  for (auto& v : g.views) {
    v.pyramid.FreeCells();
    v.sourceIndex = 0;
  }
}

// The project core installs the refresh behind the submission of edit regions.
TEST(EditProcessor, ProjectCoreRefreshesSubmittedRegions) {
  _KqProjCore& core = GetProjCore();
  ASSERT_NE(core.collections.Get(0), nullptr);
  std::vector<::Box3> seen;
  const int32_t id = RegisterCachedVolumeData(1, [&](const ::Box3& b, int32_t) { seen.push_back(b); });
  EditRegionRecord r;
  r.volumeId = 0;
  r.boxes[EditRegionRecord::kAdded] = B(0, 0, 0, 4, 4, 4);
  SubmitEditRegionToProject(r, nullptr, -1);
  r.volumeId = 99;  // no such collection: nothing
  SubmitEditRegionToProject(r, nullptr, -1);
  UnregisterCachedVolumeData(id);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].min.x, 0);
}

// The context of one volume update carries the frame and the renderer it was made with,
// a null renderer as well (a scene without one), and starts with both texts empty.
TEST(EditUpdateContext, CarriesFrameAndRendererWithEmptyTexts) {
  YQRendVolume::_YQVVRenderer renderer;
  struct Case {
    std::uint64_t frame;
    YQRendVolume::_YQVVRenderer* renderer;
  } cases[] = {{0, nullptr}, {41, &renderer}, {UINT64_MAX, &renderer}};
  for (const Case& c : cases) {
    const UpdateContext context(c.frame, c.renderer);
    EXPECT_EQ(context.frameNumber, c.frame);
    EXPECT_EQ(context.renderer, c.renderer);
    EXPECT_TRUE(context.texts[0].empty());
    EXPECT_TRUE(context.texts[1].empty());
  }
}

}  // namespace
}  // namespace yq::volume
