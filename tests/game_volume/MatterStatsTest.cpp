// Voxel matter statistics: per-level counts that take each voxel once, the 16-level
// limit, the per-head report with rock derived from the masks, and the census of
// elements a coarser level could stand in for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../support/LegacyLogCapture.h"
#include "Database/LayerManager.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeMatterStats.h"

namespace yq::volume {
namespace {

using namespace yq::database;

// Fills one BT of a level with a 512-bit pattern given as eight words.
void WriteBt(Layer& layer, uint32_t lod, const Vec3i& p, const std::array<uint64_t, 8>& words) {
  BtRef bt = layer.GetBt(lod, p);
  uint8_t* data = bt.GetWriteData();
  ASSERT_NE(data, nullptr);
  std::memcpy(data, words.data(), sizeof(words));
}

constexpr uint64_t kAll = ~uint64_t{0};
constexpr std::array<uint64_t, 8> kFull = {kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll};

class MatterStats : public ::testing::Test {
 protected:
  void SetUp() override { layers = LayerManager::CreateInMemory(13); }
  // A 1-bit layer whose finest level has voxels of one metre.
  Layer& AddLayer(const char* name, int lods, uint32_t voxelShift = 13) {
    Layer* l = layers->GetLayer(static_cast<int32_t>(layers->AddLayer()));
    l->name = name;
    l->SetKind(1, true);
    l->AddLod(3, voxelShift);
    for (int i = 1; i < lods; ++i) l->AddNextLod();
    return *l;
  }
  std::unique_ptr<LayerManager> layers;
};

TEST_F(MatterStats, EachVoxelCountsOnceAtItsFinestLevel) {
  Layer& l = AddLayer("volume", 3);
  // Level 0: 5 voxels in BT (0,0,0). Level 1: its parent's word 0 (covered by that
  // child, not counted) and word 1 with 3 voxels whose child BT (1,0,0) is absent.
  WriteBt(l, 0, {0, 0, 0}, {0x1F, 0, 0, 0, 0, 0, 0, 0});
  WriteBt(l, 1, {0, 0, 0}, {kAll, 0x7, 0, 0, 0, 0, 0, 0});
  // Level 2: a BT whose first word has no child at level 1: 2 voxels.
  WriteBt(l, 2, {4, 0, 0}, {0x3, 0, 0, 0, 0, 0, 0, 0});

  const VoxelMatterStats s = CountLayerVoxels(&l);
  EXPECT_EQ(s.count[0], 5);
  EXPECT_EQ(s.count[1], 3);
  EXPECT_EQ(s.count[2], 2);
  EXPECT_FLOAT_EQ(s.volume[0], 1.0f);
  EXPECT_FLOAT_EQ(s.volume[1], 8.0f);
  EXPECT_FLOAT_EQ(s.volume[2], 64.0f);
  EXPECT_DOUBLE_EQ(s.Volume(), 5.0 + 3 * 8.0 + 2 * 64.0);

  VoxelMatterStats coarse;
  coarse.count[0] = 1;
  coarse.volume[0] = 0.5f;
  coarse.volume[3] = 7.0f;
  const VoxelMatterStats sum = s.Add(coarse);
  EXPECT_EQ(sum.count[0], 6);
  EXPECT_FLOAT_EQ(sum.volume[0], 1.0f);
  EXPECT_FLOAT_EQ(sum.volume[3], 7.0f);
  EXPECT_EQ(sum.TotalCount(), 11);

  EXPECT_EQ(CountLayerVoxels(nullptr).TotalCount(), 0);
}

TEST_F(MatterStats, SeventeenLevelsStopAfterSixteen) {
  Layer& l = AddLayer("deep", 17, 0);
  ASSERT_EQ(l.GetLodCount(), 17u);
  WriteBt(l, 15, {0, 0, 0}, {0x1, 0, 0, 0, 0, 0, 0, 0});
  WriteBt(l, 16, {8, 0, 0}, {0xFF, 0, 0, 0, 0, 0, 0, 0});
  const VoxelMatterStats s = CountLayerVoxels(&l);
  EXPECT_EQ(s.count[15], 1);
  EXPECT_EQ(s.TotalCount(), 1);
}

class HeadMatterStats : public MatterStats {
 protected:
  void SetUp() override {
    MatterStats::SetUp();
    auto head = std::make_unique<_KqVPlotterHead>(0);
    head->SetLodParams(13, 0, 0, -1);
    ASSERT_EQ(head->Init(0, nullptr, layers.get(), "surface0"), 0);
    ASSERT_EQ(head->PrepareStandardLayers(0), 0);
    table.heads[0] = std::move(head);
    table.count = 1;
  }
  void TearDown() override { table.Destroy(); }
  _KqVPlotterHead& Head() { return *table.heads[0]; }
  Layer& Named(const char* name) {
    Layer* l = FindHeadLayer(Head(), name);
    EXPECT_NE(l, nullptr) << name;
    return *l;
  }

  CollectionTable table;
};

TEST_F(HeadMatterStats, RockIsWhatTheMasksLeaveWithoutARockMask) {
  Layer& volume = Named("surface0/volume");
  // 12 voxels of one metre; sand holds 3, stone 2, brick 1 (no rock or plaster mask
  // exists in a standard head).
  WriteBt(volume, 0, {0, 0, 0}, {0xFFF, 0, 0, 0, 0, 0, 0, 0});
  WriteBt(Named("sand mask"), 0, {0, 0, 0}, {0x7, 0, 0, 0, 0, 0, 0, 0});
  WriteBt(Named("stone mask"), 0, {0, 0, 0}, {0x18, 0, 0, 0, 0, 0, 0, 0});
  WriteBt(Named("brick mask"), 0, {0, 0, 0}, {0x20, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(FindHeadLayer(Head(), "rock mask"), nullptr);

  legacy_test::LegacyLogCapture log;
  PrintPlotterHeadMatterStats(table, 0);
  const std::string text = log.Text();
  const std::string want =
      "Generating stats for ph[0]='surface0' ..\n"
      "all: 0.00M voxels; 12.00m^3\n"
      "SAND: 0.00M voxels; 3.00m^3\n"
      "STONE: 0.00M voxels; 2.00m^3\n"
      "MORTAR: 0.00M voxels; 0.00m^3\n"
      "BRICK: 0.00M voxels; 1.00m^3\n"
      "CONCRETE: 0.00M voxels; 0.00m^3\n"
      "ROCK: 0.00M voxels; 6.00m^3\n";
  EXPECT_EQ(text.substr(0, want.size()), want);
  EXPECT_NE(text.find("Full templ BT elms: 0 out of 0 full elms.\n"), std::string::npos) << text;
}

TEST_F(HeadMatterStats, ARockMaskIsPrintedTwiceAsItIs) {
  Layer* rock = layers->GetLayer(static_cast<int32_t>(layers->AddLayer()));
  rock->name = "rock mask";
  rock->SetKind(1, true);
  rock->AddLod(3, 13);
  WriteBt(*rock, 0, {0, 0, 0}, {0xF, 0, 0, 0, 0, 0, 0, 0});
  // Bind it to a free aux slot of the head under its name.
  ASSERT_GE(Head().FindOrPrepareAuxLayer("rock mask", false, 0, -1, 1, 4, 1), 0);
  WriteBt(Named("surface0/volume"), 0, {0, 0, 0}, {0xFF, 0, 0, 0, 0, 0, 0, 0});

  legacy_test::LegacyLogCapture log;
  PrintPlotterHeadMatterStats(table, 0);
  const std::string text = log.Text();
  const std::string line = "ROCK: 0.00M voxels; 4.00m^3\n";
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(line, first + 1), std::string::npos) << text;
}

TEST_F(HeadMatterStats, CensusOfFullAndDownsamplableElements) {
  Layer& volume = Named("surface0/volume");
  // Parent (0,0,0) at level 1 all set with all eight children all set: full and
  // downsamplable. Parent (4,0,0): word 0 holds the low bit only, its child (8,0,0)
  // has exactly the widened byte, and the other seven children are missing.
  WriteBt(volume, 1, {0, 0, 0}, kFull);
  for (int t = 0; t < 8; ++t) WriteBt(volume, 0, {t & 1, (t >> 1) & 1, (t >> 2) & 1}, kFull);
  WriteBt(volume, 1, {4, 0, 0}, {0x1, 0, 0, 0, 0, 0, 0, 0});
  WriteBt(volume, 0, {8, 0, 0}, {0xFF, 0, 0, 0, 0, 0, 0, 0});
  // A child whose bits do not widen the parent's: not downsamplable.
  WriteBt(volume, 1, {0, 4, 0}, {0x1, 0, 0, 0, 0, 0, 0, 0});
  WriteBt(volume, 0, {0, 8, 0}, {0x1, 0, 0, 0, 0, 0, 0, 0});

  const DownsamplableCensus c = CountDownsamplableElms(&volume, 0);
  EXPECT_EQ(c.full, 1);
  EXPECT_EQ(c.downsamplableElms, 1);
  // The store keeps an all-set block as its shared constant: those children are
  // templates, so only the widened byte counts as a downsamplable block of its own.
  EXPECT_EQ(c.templ, 1);
  EXPECT_EQ(c.downsamplableBts, 1);

  legacy_test::LegacyLogCapture log;
  PrintPlotterHeadMatterStats(table, 0);
  const std::string text = log.Text();
  EXPECT_NE(text.find("Full templ BT elms: 1 out of 1 full elms.\n"
                      "downsamplable elms: 1\n"
                      "downsamplable BTs: 1 (64B)\n"),
            std::string::npos)
      << text;
}

TEST_F(HeadMatterStats, NothingForAMissingOrUnusableHead) {
  legacy_test::LegacyLogCapture log;
  PrintPlotterHeadMatterStats(table, 1);
  PrintPlotterHeadMatterStats(table, -1);
  _KqVPlotterHead bare(1);
  EXPECT_EQ(CountMaskVoxels(bare, "sand mask", "SAND").TotalCount(), 0);
  table.heads[1] = std::make_unique<_KqVPlotterHead>(1);  // no layer manager, no levels
  table.count = 2;
  PrintPlotterHeadMatterStats(table, 1);
  EXPECT_EQ(log.Text(), "");
  // A mask the head lacks prints nothing.
  EXPECT_EQ(CountMaskVoxels(Head(), "rock mask", "ROCK").TotalCount(), 0);
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
}  // namespace yq::volume
