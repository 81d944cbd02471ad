// The plotter head: slots, views, aux slots and masks, and the LOD rebuild driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "../Core/File/LogCapture.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "support/LegacyLogCapture.h"
#include "game_volume/kqVolumeHead.h"

namespace yq::volume {
namespace {

using namespace yq::database;

class PlotterHead : public ::testing::Test {
 protected:
  void SetUp() override {
    layers = LayerManager::CreateInMemory(13);
    ASSERT_NE(layers, nullptr);
    head = std::make_unique<_KqVPlotterHead>(0);
    head->SetLodParams(13, 0, 0, -1);
    ASSERT_EQ(head->Init(0, nullptr, layers.get(), "surface0"), 0);
  }
  int AddOccupancyLayer(int lods) {
    const auto id = static_cast<int>(layers->AddLayer());
    Layer* l = layers->GetLayer(id);
    l->SetKind(1, true);
    l->AddLod(3, 0);
    for (int i = 1; i < lods; ++i) l->AddNextLod();
    return id;
  }

  std::unique_ptr<LayerManager> layers;
  std::unique_ptr<_KqVPlotterHead> head;
};

TEST(PlotterHeadDefaults, ParameterGroupAAfterConstruction) {
  // (true, 0, 1.5, 1) until the world scene sets its own.
  const _KqVPlotterHead head(3);
  const _KqVPlotterHead::DownsampleMode& a = head.GetParamsA();
  EXPECT_TRUE(a.flag);
  EXPECT_EQ(a.mode, 0);
  EXPECT_EQ(a.factor, 1.5f);
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(head.GetCollectionIndex(), 3);
}

// A head told to follow the frame pool uses whichever pool holder is current when it
// runs, and none while there is no holder; a pool given outright wins.
TEST_F(PlotterHead, FollowsTheCurrentFramePool) {
  EXPECT_EQ(head->GetPool(), nullptr);
  head->UseFramePool();
  {
    ThreadPools first(false);
    EXPECT_EQ(head->GetPool(), ThreadPools::GetFramePool());
    ASSERT_NE(head->GetPool(), nullptr);
    EXPECT_EQ(head->GetPool()->GetName(), "FramePool");
  }
  EXPECT_EQ(head->GetPool(), nullptr);
  ThreadPools second(false);
  EXPECT_EQ(head->GetPool(), ThreadPools::GetFramePool());
  ThreadPool own(2, "Own");
  head->SetPool(&own);
  EXPECT_EQ(head->GetPool(), &own);
  head->SetPool(nullptr);
  EXPECT_EQ(head->GetPool(), nullptr);
}

TEST_F(PlotterHead, InitNamesSlotsAndViews) {
  EXPECT_EQ(head->GetSourceLodCount(), 2);
  EXPECT_EQ(head->GetSlotName(0), "surface0/volume");
  EXPECT_EQ(head->GetSlotName(41), "surface0/rend/n32");
  EXPECT_EQ(head->GetSlotName(42), "");
  EXPECT_EQ(head->GetViewCount(), 20);
  for (int s = 0; s < kPlotterSlotCount; ++s) EXPECT_EQ(head->GetSlot(s), -1);
  EXPECT_EQ(head->GetView(7).viewIndex, 7);
}

TEST_F(PlotterHead, CompressC32ToC4ByLayerIndexHandsTheViewsItsPairs) {
  ASSERT_EQ(head->PrepareStandardLayers(0), 0);
  head->SetCompressParams1(2.0f, 1.0f);
  head->SetCompressParams2(0.0f, 1.0f);
  head->SetCompressParams3(1.0f, 1.0f);
  Layer* c32 = layers->GetLayer(head->GetSlot(6));
  Layer* c4 = layers->GetLayer(head->GetSlot(3));
  ASSERT_EQ(c32->GetKind(), 15u);
  ASSERT_EQ(c4->GetKind(), 12u);
  EXPECT_EQ(head->CompressC32ToC4(-1, head->GetSlot(3), 0, 2, false, nullptr), -1);
  // Pure white in slot 0 of its group: black and white end points, index 3.
  c32->GetLod(0)->WriteVoxel32({0, 0, 0}, 2047u | 2047u << 11 | 1023u << 22);
  ASSERT_EQ(head->CompressC32ToC4(head->GetSlot(6), head->GetSlot(3), 0, 2, false, nullptr), 0);
  ReadBtRef bt = c4->GetReadBt(0, {0, 0, 0});
  ASSERT_TRUE(bt.Exists());
  uint64_t block;
  std::memcpy(&block, bt.GetReadData(), 8);
  EXPECT_EQ(block, uint64_t{0xFFFF} << 16 | uint64_t{3} << 32);
  const std::array<float, 6> pairs{2, 1, 0, 1, 1, 1};
  for (int v = 0; v <= 2; ++v) EXPECT_EQ(head->GetView(v).compressParams, pairs) << v;
  EXPECT_EQ(head->GetView(3).compressParams, (std::array<float, 6>{})) << "outside the LOD range";
}

TEST_F(PlotterHead, PreparesStandardLayersMasksAndViews) {
  ASSERT_EQ(head->PrepareStandardLayers(0), 0);
  for (int s = 0; s <= 71; ++s) EXPECT_GE(head->GetSlot(s), 0) << s;
  for (int s = 72; s < kPlotterSlotCount; ++s) EXPECT_EQ(head->GetSlot(s), -1) << s;
  EXPECT_EQ(head->GetViewCount(), 15);
  Layer* volume = layers->GetLayer(head->GetSlot(0));
  EXPECT_EQ(volume->name, "surface0/volume");
  EXPECT_EQ(volume->GetLodCount(), 15u);
  EXPECT_EQ(volume->GetLod(0)->voxelShift, 13u);
  EXPECT_EQ(layers->GetLayer(head->GetSlot(6))->GetKind(), 15u);
  EXPECT_EQ(layers->GetLayer(head->GetSlot(43))->name, "bedrock mask");
  EXPECT_EQ(layers->GetLayer(head->GetSlot(71))->name, "chromium mask");

  // "rend/color_BT8/16": three levels coarser than the volume.
  Layer* bt816 = layers->GetLayer(head->GetSlot(42));
  EXPECT_EQ(bt816->GetKind(), 17u);
  EXPECT_EQ(bt816->GetLod(0)->voxelShift, 16u);
  for (int v = 0; v < 3; ++v) EXPECT_EQ(head->GetView(v).slots[42].lod, nullptr);
  EXPECT_EQ(head->GetView(5).slots[42].lodIndex, 2);
  EXPECT_EQ(head->GetView(5).slots[42].voxelShift, 18);

  // Masks are found by name, whatever their order in the slots.
  EXPECT_EQ(head->FindOrPrepareAuxLayer("sand mask", false, 0, -1, 1, 4, 1), 3);
  EXPECT_EQ(head->FindOrPrepareAuxLayer("bedrock mask", false, 0, -1, 1, 4, 1), 2);

  EXPECT_EQ(head->PrepareLayer(42, "x", -3, 15, 17, 4, 1, -1), -2);
  EXPECT_EQ(head->PrepareLayer(92, "x", -3, 15, 17, 4, 1, -1), -6);
  EXPECT_EQ(head->PrepareLayer(80, "x", 5, 15, 17, 4, 1, -1), -5);

  // A second preparation after cleanup binds the same layers.
  const uint64_t count = layers->GetLayerCount();
  const int32_t volumeIndex = head->GetSlot(0);
  head->CleanupData();
  EXPECT_EQ(head->GetSlot(0), -1);
  ASSERT_EQ(head->PrepareStandardLayers(0), 0);
  EXPECT_EQ(layers->GetLayerCount(), count);
  EXPECT_EQ(head->GetSlot(0), volumeIndex);
}

TEST_F(PlotterHead, AuxSlotsRunOut) {
  ASSERT_EQ(head->PrepareStandardLayers(1), 0);
  // Slots 41 to 71 are taken (k 0 to 30); k runs to 50, so 20 remain.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(head->PrepareGetAuxLayer("extra" + std::to_string(i), false, 0, 2, 1, 4), 31 + i);
  EXPECT_EQ(head->PrepareGetAuxLayer("one too many", false, 0, 2, 1, 4), -1);
  EXPECT_EQ(head->PrepareGetAuxLayer("upper", true, 0, 2, 1, 4), -1);
}

// The notices about reused layers come once in every eight uses, whatever the uses
// before: any run of eight consecutive uses writes exactly one.
TEST_F(PlotterHead, ReusedLayerNoticesReachBothStreamsOnceInEight) {
  ASSERT_EQ(head->PrepareStandardLayers(0), 0);
  const int32_t reused = head->GetSlot(6);  // "surface0/rend/color32"
  const std::string prepareNotice =
      "_KqVPlotterHead::PrepareLayer: (printed 1x in 8) Using pre-existing LMan layer (idx=" + std::to_string(reused) +
      " name=\"surface0/rend/color32\") - some functionality may be broken if layer or its LODs weren't set up "
      "properly";
  {
    yq::test::LogCapture log;
    legacy_test::LegacyLogCapture legacy;
    // Slots 72 to 87: sixteen free aux slots, so two notices.
    for (int slot = 72; slot < 88; ++slot) ASSERT_EQ(head->PrepareLayer(slot, "", 13, 2, 1, 4, 1, reused), 0) << slot;
    EXPECT_EQ(legacy.Count(prepareNotice + "\n"), 2u) << legacy.Text();
    EXPECT_EQ(legacy.TextInColour(TLogColor::LightYellow), prepareNotice + "\n" + prepareNotice + "\n");
    EXPECT_EQ(legacy.TextInColour(TLogColor::LightYellow).size() + legacy.TextInColour(TLogColor::Grey).size(),
              legacy.Text().size());
    EXPECT_EQ(LegacyLog().GetColor(), TLogColor::Grey);
    const std::string text = log.Text();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find("debug|" + prepareNotice + "\n", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 2u) << text;
  }

  // An aux layer asked for under a name the layer manager already has.
  const std::string auxNotice =
      "Layer \"surface0/rend/color32\" (and some others) already exists in LMan - will try to assign it to a new aux "
      "slot in the Ph (note that this is potentially dangerous - what if the layer wasn't initialized correctly?)";
  head->CleanupData();
  ASSERT_EQ(head->PrepareStandardLayers(0), 0);
  yq::test::LogCapture log;
  legacy_test::LegacyLogCapture legacy;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(head->PrepareGetAuxLayer("surface0/rend/color32", false, 0, 2, 1, 4), 31 + i);
  EXPECT_EQ(legacy.Count(auxNotice + "\n"), 1u) << legacy.Text();
  EXPECT_NE(legacy.TextInColour(TLogColor::LightYellow).find(auxNotice + "\n"), std::string::npos);
  EXPECT_EQ(legacy.Count(prepareNotice + "\n"), 1u);
  EXPECT_NE(log.Text().find("debug|" + auxNotice + "\n"), std::string::npos);
  EXPECT_EQ(LegacyLog().GetColor(), TLogColor::Grey);
  // Every aux slot taken: the warning, and no slot.
  for (int i = 8; i < 20; ++i) ASSERT_EQ(head->PrepareGetAuxLayer("more" + std::to_string(i), false, 0, 2, 1, 4), 31 + i);
  log.Clear();
  EXPECT_EQ(head->PrepareGetAuxLayer("none left", false, 0, 2, 1, 4), -1);
  EXPECT_EQ(log.Text(),
            "warning|_KqVPlotterHead::PrepareGetAuxLayer: cannot provide aux layer, all were used up already\n");
}

// Once per process: the child runs this test alone in a fresh process.
TEST(PlotterHeadCleanup, WritesItsNoticeOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int code = 0;
        {
          // The capture ends before the exit: what the process writes while it exits
          // (the allocators' teardown reports) must not reach a test's sink.
          legacy_test::LegacyLogCapture legacy;
          _KqVPlotterHead bare(0);  // no layer manager: only the notice
          bare.CleanupData();
          bare.CleanupData();
          _KqVPlotterHead other(1);
          other.CleanupData();
          const std::string notice = "_KqVPlotterHead::CleanupData() not implemented properly! This needs to be fixed!\n";
          const bool once = legacy.Text() == notice;
          const bool red = legacy.TextInColour(TLogColor::LightRed) == notice;
          code = !once ? 10 : !red ? 11 : LegacyLog().GetColor() != TLogColor::Grey ? 12 : 0;
        }
        std::exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PlotterHead, DownsampleAppendsAndFillsLods) {
  EXPECT_EQ(head->DownsampleLods(99, 0, 2, false, std::nullopt, false, false), -3);
  const int id = AddOccupancyLayer(1);
  EXPECT_EQ(head->DownsampleLods(id, 1, 2, false, std::nullopt, false, false), -2);
  Layer* l = layers->GetLayer(id);
  l->GetLod(0)->SetVoxel({37, 5, 70});
  ASSERT_EQ(head->DownsampleLods(id, 0, 2, false, std::nullopt, false, false), 0);
  ASSERT_EQ(l->GetLodCount(), 3u);
  EXPECT_EQ(l->GetLod(2)->voxelShift, 2u);
  EXPECT_TRUE(l->GetLod(1)->IsVoxelSet({36, 4, 70}));
  EXPECT_TRUE(l->GetLod(2)->IsVoxelSet({36, 4, 68}));
  EXPECT_FALSE(l->GetLod(2)->IsVoxelSet({40, 4, 68}));
  // A LOD range past what the storage can hold stops with -4 at the limit.
  EXPECT_EQ(head->DownsampleLods(id, 0, 1 << 30, false, std::nullopt, false, false), -4);
  EXPECT_LE(l->GetLodCount(), 30u);
}

// The rebuild reaches the 16-bit averages: normals (kind 22) are averaged into the
// appended LOD; a kind-17 layer stored 128 bits wide keeps its coarser LOD untouched.
TEST_F(PlotterHead, SixteenBitKindsAreAveraged) {
  const auto id = static_cast<int>(layers->AddLayer());
  Layer* n = layers->GetLayer(id);
  n->SetKind(22, true);
  n->AddLod(3, 0);
  const uint16_t plusX = 128 << 7 | 127;
  for (int i = 0; i < 8; ++i) n->GetLod(0)->WriteVoxel16({i & 1, (i >> 1) & 1, (i >> 2) & 1}, plusX);
  ASSERT_EQ(head->DownsampleLods(id, 0, 1, true, std::nullopt, false, false), 0);
  ASSERT_EQ(n->GetLodCount(), 2u);
  EXPECT_EQ(n->GetLod(1)->ReadVoxel16({0, 0, 0}, 0), plusX);
  // Again over the existing LOD: it is cleared and rebuilt from the finer one.
  n->GetLod(1)->WriteVoxel16({2, 0, 0}, 0x1234);
  ASSERT_EQ(head->DownsampleLods(id, 0, 1, true, std::nullopt, false, false), 0);
  EXPECT_EQ(n->GetLod(1)->ReadVoxel16({0, 0, 0}, 0), plusX);
  EXPECT_EQ(n->GetLod(1)->ReadVoxel16({2, 0, 0}, 0), 0);

  const auto wide = static_cast<int>(layers->AddLayer());
  Layer* w = layers->GetLayer(wide);
  w->SetKind(17, true);
  w->AddLod(3, 0);
  w->AddNextLod();
  w->GetBt(0, {0, 0, 0}).GetWriteData()[0] = 1;
  w->GetBt(1, {0, 0, 0}).GetWriteData()[0] = 0x5A;
  ASSERT_EQ(head->DownsampleLods(wide, 0, 1, true, std::nullopt, false, false), 0);
  ReadBtRef kept = w->GetReadBt(1, {0, 0, 0});
  ASSERT_TRUE(kept.Exists());
  EXPECT_EQ(kept.GetReadData()[0], 0x5A);
}

TEST_F(PlotterHead, BoxRebuildClearsOnlyItsAlignedRegion) {
  const int id = AddOccupancyLayer(2);
  Layer* l = layers->GetLayer(id);
  l->GetLod(0)->SetVoxel({1, 1, 1});
  l->GetLod(0)->SetVoxel({40, 1, 1});
  ASSERT_EQ(head->DownsampleLods(id, 0, 1, false, std::nullopt, false, false), 0);
  EXPECT_EQ(l->GetBtCount(1), 2u);
  // Remove the far voxel's source and rebuild a box around it with clearing: its
  // parent goes, the other stays.
  l->GetLod(0)->Clear();
  l->GetLod(0)->SetVoxel({1, 1, 1});
  ASSERT_EQ(head->DownsampleLods(id, 0, 1, true, Box3::Make(33, 0, 0, 35, 2, 2), false, false), 0);
  EXPECT_TRUE(l->GetLod(1)->IsVoxelSet({0, 0, 0}));
  EXPECT_FALSE(l->GetLod(1)->IsVoxelSet({40, 0, 0}));
}

TEST_F(PlotterHead, ClearLodRegionByKind) {
  const int id = AddOccupancyLayer(1);
  Layer* l = layers->GetLayer(id);
  l->GetLod(0)->SetVoxel({1, 1, 1});
  l->GetLod(0)->SetVoxel({100, 1, 1});
  EXPECT_EQ(head->ClearLodRegion(*l, 3, Box3::Make(0, 0, 0, 8, 8, 8)), -1);
  EXPECT_EQ(head->ClearLodRegion(*l, 0, Box3::Make(0, 0, 0, 2, 2, 2)), 1);
  EXPECT_EQ(l->GetBtCount(0), 1u);
  l->SetKind(2, false);
  EXPECT_EQ(head->ClearLodRegion(*l, 0, Box3::Make(0, 0, 0, 200, 8, 8)), -1);
  EXPECT_EQ(l->GetBtCount(0), 1u);
}

}  // namespace
}  // namespace yq::volume

namespace yq::volume {
namespace {

class ContentBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    layers = LayerManager::CreateInMemory(13);
    head = std::make_unique<_KqVPlotterHead>(0);
    head->SetLodParams(0, 1, 0, -1);
    ASSERT_EQ(head->Init(0, nullptr, layers.get(), "c"), 0);
    ASSERT_EQ(head->PrepareStandardLayers(0), 0);
    volume = layers->GetLayer(head->GetSlot(0));
  }
  std::unique_ptr<LayerManager> layers;
  std::unique_ptr<_KqVPlotterHead> head;
  Layer* volume = nullptr;
};

bool IsEmpty(const Box3& b) { return b.maxX < b.minX; }

TEST_F(ContentBounds, PerViewGrains) {
  EXPECT_TRUE(IsEmpty(head->GetContentAABB(0, 0, true, nullptr, false)));
  EXPECT_TRUE(IsEmpty(head->GetContentAABB(-3, -1, true, nullptr, false)));
  volume->GetLod(0)->SetVoxel({5, 9, 20});
  EXPECT_EQ(head->GetContentAABB(0, 0, true, nullptr, false), Box3::Make(5, 9, 20, 6, 10, 21));
  EXPECT_EQ(head->GetContentAABB(0, 0, false, nullptr, false), Box3::Make(0, 8, 16, 8, 16, 24));
  EXPECT_EQ(head->GetContentAABB(0, 0, true, nullptr, true), Box3::Make(0, 8, 16, 8, 16, 24));

  // A limit through the BT: the voxel outside it does not widen the box.
  volume->GetLod(0)->SetVoxel({1, 9, 17});
  volume->GetLod(0)->SetVoxel({7, 9, 17});
  const Box3 limit = Box3::Make(0, 8, 16, 4, 16, 24);
  EXPECT_EQ(head->GetContentAABB(0, 0, true, &limit, false), Box3::Make(1, 9, 17, 2, 10, 18));
  EXPECT_EQ(head->GetContentAABB(0, 0, true, nullptr, false), Box3::Make(1, 9, 17, 8, 10, 21));
}

TEST_F(ContentBounds, CoarserViewsOnlyWhereTheFinerHasNoData) {
  volume->GetLod(0)->SetVoxel({5, 9, 20});
  volume->GetLod(1)->SetVoxel({4, 8, 20});    // under the finer data: not scanned
  volume->GetLod(1)->SetVoxel({100, 8, 20});  // only coarse
  EXPECT_EQ(head->GetContentAABB(0, 1, true, nullptr, false), Box3::Make(5, 8, 20, 102, 10, 22));

  // The fast form: the coarse view's content near the previous box leaves it; the far
  // voxel moves only the max x side.
  const Box3 fast = head->GetContentAABBDcFast(0, 1, true, nullptr, false);
  EXPECT_EQ(fast, Box3::Make(5, 9, 20, 102, 10, 21));
}

}  // namespace
}  // namespace yq::volume

namespace yq::volume {
namespace {

TEST_F(ContentBounds, HiddenVoxelRemovalOverTheDefaultLayers) {
  // One occupied voxel; colour on it and beside it.
  volume->GetLod(0)->SetVoxel({1, 1, 1});
  Layer* colour = layers->GetLayer(head->GetSlot(6));
  for (Vec3i p : {Vec3i{0, 0, 0}, Vec3i{2, 2, 2}}) {
    BtRef bt = colour->GetBt(0, p);
    std::memset(bt.GetWriteData(), 0x33, 64);
  }
  const auto one = head->RemoveHiddenVoxels(0, 0, head->GetSlot(6), true, nullptr, true, 0);
  EXPECT_EQ(one.x, 15 + 1);  // 15 voxels beside the occupied one, one BT in empty space
  EXPECT_EQ(one.y, 1);
  EXPECT_EQ(head->RemoveHiddenVoxels(0, 0, 999, false, nullptr, true, 0), (HiddenVoxelCounts{-1, 0, 0, 0}));
  const auto all = head->RemoveHiddenVoxelsInLayers(0, 0, nullptr, 0, false, false, nullptr, true, 0);
  EXPECT_EQ(all, (HiddenVoxelCounts{0, 0, 1, 0}));
  const int bad[] = {999, head->GetSlot(6)};
  EXPECT_EQ(head->RemoveHiddenVoxelsInLayers(0, 0, bad, 2, false, false, nullptr, true, 0),
            (HiddenVoxelCounts{-1, 0, 1, 0}));

  // The material masks on request: a 1-bit mask keeps only its surface bits, and its
  // changed BT counts once.
  Layer* sand = layers->FindLayer("sand mask", LayerManager::Equal);
  ASSERT_NE(sand, nullptr);
  sand->GetLod(0)->SetVoxel({1, 1, 1});
  sand->GetLod(0)->SetVoxel({3, 3, 3});
  EXPECT_EQ(head->RemoveHiddenVoxelsInLayers(0, 0, nullptr, 0, false, false, nullptr, true, 0),
            (HiddenVoxelCounts{0, 0, 1, 0}));
  EXPECT_TRUE(sand->GetLod(0)->IsVoxelSet({3, 3, 3}));
  EXPECT_EQ(head->RemoveHiddenVoxelsInLayers(0, 0, nullptr, 0, true, false, nullptr, true, 0),
            (HiddenVoxelCounts{1, 0, 2, 0}));
  EXPECT_TRUE(sand->GetLod(0)->IsVoxelSet({1, 1, 1}));
  EXPECT_FALSE(sand->GetLod(0)->IsVoxelSet({3, 3, 3}));
}

}  // namespace
}  // namespace yq::volume

namespace yq::volume {
namespace {

TEST(GenNormalsNoLayer, Refused) {
  auto layers = LayerManager::CreateInMemory(13);
  _KqVPlotterHead head(0);
  head.Init(0, nullptr, layers.get(), "c");
  EXPECT_FALSE(head.GenNormals(nullptr, false, nullptr));
}

TEST_F(ContentBounds, GenNormalsFromColourOverOccupancy) {
  Box3 changed = Box3::Make(1, 1, 1, 2, 2, 2);
  EXPECT_FALSE(head->GenNormals(nullptr, false, &changed));  // no source holds data
  // A solid occupancy BT; colour on a top voxel and an interior one.
  {
    BtRef bt = volume->GetBt(0, {0, 0, 0});
    std::memset(bt.GetWriteData(), 0xFF, 64);
  }
  Layer* colour = layers->GetLayer(head->GetSlot(6));
  LayerLod& c = *colour->GetLod(0);
  for (Vec3i p : {Vec3i{3, 3, 7}, Vec3i{3, 3, 3}}) {
    BtRef bt = colour->GetBt(0, c.BtPositionOf(p, 5));
    const uint32_t v = 0x12345;
    std::memcpy(bt.GetWriteData() + 4 * c.IndexInBt(p, 5), &v, 4);
  }
  // The all-space box means no limit.
  const Box3 allSpace = Box3::Make(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX);
  ASSERT_TRUE(head->GenNormals(&allSpace, true, &changed));
  EXPECT_EQ(changed, Box3::Make(0, 0, 0, 8, 8, 8));
  LayerLod& n = *layers->GetLayer(head->GetSlot(11))->GetLod(0);
  EXPECT_EQ(n.ReadVoxel16({3, 7, 3}, 0), 0x4040);  // (0, 0, 1), stored at (x, z, y)
  EXPECT_EQ(n.ReadVoxel16({3, 3, 3}, 0), 0);
}

TEST_F(ContentBounds, CancellingNeighboursGiveNoNormal) {
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y) volume->GetLod(0)->SetVoxel({0, y, z});
  Box3 changed;
  ASSERT_TRUE(head->GenNormals(nullptr, false, &changed));  // "volume" is the source
  LayerLod& n = *layers->GetLayer(head->GetSlot(11))->GetLod(0);
  // Inside the plane only -x and +x are empty: they cancel. Its rim gets normals.
  EXPECT_EQ(n.ReadVoxel16({0, 3, 3}, 0), 0);
  EXPECT_NE(n.ReadVoxel16({0, 0, 3}, 0), 0);  // world (0, 3, 0): -z is empty
  EXPECT_EQ(changed, Box3::Make(0, 0, 0, 8, 8, 8));
}

}  // namespace
}  // namespace yq::volume

namespace yq::volume {
namespace {

TEST_F(PlotterHead, ScaleCollectionAndViewBounds) {
  const int id = AddOccupancyLayer(3);
  Layer* l = layers->GetLayer(id);
  EXPECT_EQ(head->ScaleCollection(-1), -1);  // LOD 0 has voxel shift 0: nothing changes
  EXPECT_EQ(l->GetLod(0)->voxelShift, 0u);
  ASSERT_EQ(head->ScaleCollection(2), 0);
  EXPECT_EQ(l->GetLod(1)->voxelShift, 3u);
  EXPECT_EQ(l->GetLod(1)->btShift, 6u);
  EXPECT_EQ(l->GetLod(1)->btSize, 64u);
  ASSERT_EQ(head->ScaleCollection(-1), 0);
  EXPECT_EQ(l->GetLod(1)->btSize, 32u);

  head->SetViewBounds({1, 0, -1}, {2, 2, 2}, 1);
  EXPECT_EQ(head->GetView(0).bounds, Box3::Make(8192 - 16384, -16384, -8192 - 16384, 8192 + 16384, 16384, -8192 + 16384));
  EXPECT_EQ(head->GetView(1).bounds.maxY, 32768);
  EXPECT_EQ(head->GetView(19).bounds.maxY, INT32_MAX);  // saturated
}

}  // namespace
}  // namespace yq::volume

namespace yq::volume {
namespace {

TEST_F(PlotterHead, InitResetsTheAtlasGraphRecord) {
  // A head bound to an atlas layer and initialised again starts with no atlas layer.
  head->atlasGraph.layerInfo = 5;
  head->atlasGraph.elementCount = 9;
  ASSERT_EQ(head->Init(0, nullptr, layers.get(), "surface0"), 0);
  EXPECT_EQ(head->atlasGraph.layerInfo, -1);
  EXPECT_EQ(head->atlasGraph.elementCount, 0);
  EXPECT_EQ(head->atlasGraph.maskHigh, 0xff00u);
  EXPECT_EQ(head->atlasGraph.maskLow, 0xffu);
}

// Clearing an existing target LOD does not depend on whether the kind has a kernel:
// only kind 15 without the gradient method keeps its LOD (its kernel overwrites it).
TEST_F(PlotterHead, ClearingAnExistingLodAlsoForKindsWithoutAKernel) {
  struct Case {
    uint32_t kind;
    bool box;
  };
  for (const Case c : {Case{13, false}, Case{13, true}, Case{21, true}, Case{0, false}, Case{42, false}}) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << (c.box ? " box" : " all space"));
    const auto id = static_cast<int>(layers->AddLayer());
    Layer* l = layers->GetLayer(id);
    l->SetKind(c.kind, true);
    l->AddLod(3, 0);
    l->AddNextLod();
    std::memset(l->GetBt(1, {0, 0, 0}).GetWriteData(), 0x5A, 64);
    ASSERT_EQ(l->GetBtCount(1), 1u);
    const std::optional<Box3> box = c.box ? std::optional<Box3>(Box3::Make(0, 0, 0, 2, 2, 2)) : std::nullopt;
    ASSERT_EQ(head->DownsampleLods(id, 0, 1, true, box, false, false), 0);
    EXPECT_EQ(l->GetBtCount(1), 0u);
  }
}

TEST_F(PlotterHead, AnEmptyLodRangeDoesNothingEvenBelowZero) {
  const int id = AddOccupancyLayer(1);
  EXPECT_EQ(head->DownsampleLods(id, -1, -1, true, std::nullopt, false, false), 0);
  EXPECT_EQ(head->DownsampleLods(id, -2, -5, true, std::nullopt, false, false), 0);
  EXPECT_EQ(head->DownsampleLods(id, 0, 0, true, std::nullopt, false, false), 0);
  EXPECT_EQ(layers->GetLayer(id)->GetLodCount(), 1u);
}

}  // namespace
}  // namespace yq::volume
