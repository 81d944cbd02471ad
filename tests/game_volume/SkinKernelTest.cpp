// Skin weights: insertion order, packing and the LOD merge, through the head too.
#include <gtest/gtest.h>

#include "Database/LayerManager.h"
#include "game_volume/kqVolumeHead.h"
#include "game_volume/kqVolumeSkinKernels.h"

namespace yq::volume {
namespace {

using namespace yq::database;

// Pairs go in one at a time in the order written, so that order is part of the test input. With
// fewer than four pairs the remaining entries stay at id 0, weight 0.
SkinWeights Make(std::initializer_list<std::pair<uint16_t, uint8_t>> pairs) {
  SkinWeights s;
  for (auto [id, w] : pairs) s.Insert(id, w);
  return s;
}

TEST(SkinWeights, InsertKeepsTheFourHeaviest) {
  struct Case {
    SkinWeights got;
    std::array<uint16_t, 4> ids;
    std::array<uint8_t, 4> weights;
  };
  // In the first row id 5 arrives at a full set and is lighter than 20, so it is dropped. In the
  // second it arrives first and the final insert of 50 pushes it out.
  const Case cases[] = {
      {Make({{1, 50}, {2, 40}, {3, 30}, {4, 20}, {5, 10}}), {1, 2, 3, 4}, {50, 40, 30, 20}},
      {Make({{5, 10}, {4, 20}, {3, 30}, {2, 40}, {1, 50}}), {1, 2, 3, 4}, {50, 40, 30, 20}},
      {Make({{8, 9}, {9, 9}}), {8, 9, 0, 0}, {9, 9, 0, 0}},       // equal weights: insertion order
      {Make({{8, 9}, {8, 200}, {7, 0}}), {8, 0, 0, 0}, {9, 0, 0, 0}},  // id present, zero weight
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.id, c.ids);
    EXPECT_EQ(c.got.weight, c.weights);
  }
}

TEST(SkinWeights, PackRoundTrip) {
  // Each id fits in 12 bits, so four of them fill bytes 0 to 5 and the weights follow at bytes 6
  // to 9.
  const SkinWeights s = Make({{0xFFF, 4}, {0xABC, 3}, {0x123, 2}, {0x801, 1}});
  uint8_t bytes[16];
  PackSkin(s, bytes);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[6], 4);
  EXPECT_EQ(bytes[9], 1);
  EXPECT_EQ(UnpackSkin(bytes), s);
}

class SkinMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    layers = LayerManager::CreateInMemory(13);
    head = std::make_unique<_KqVPlotterHead>(0);
    head->SetLodParams(0, 1, 0, -1);
    ASSERT_EQ(head->Init(0, nullptr, layers.get(), "c"), 0);
    ASSERT_EQ(head->PrepareStandardLayers(0), 0);
  }
  static void Write(Layer& l, uint32_t lod, Vec3i p, const SkinWeights& s) {
    LayerLod* level = l.GetLod(lod);
    BtRef* h = level->GetThreadCachedBt(level->BtPositionOf(p, 7));
    PackSkin(s, h->GetWriteData() + 16 * level->IndexInBt(p, 7));
  }
  // A block that was never written reads as empty weights, so callers can't tell it from a stored
  // zero voxel.
  static SkinWeights Read(Layer& l, uint32_t lod, Vec3i p) {
    LayerLod* level = l.GetLod(lod);
    ReadBtRef* h = level->GetThreadCachedReadBt(level->BtPositionOf(p, 7));
    if (!h->Exists()) return {};
    return UnpackSkin(h->GetReadData() + 16 * level->IndexInBt(p, 7));
  }
  // Declared before head, which holds a raw pointer to it after Init, so that head is destroyed
  // first.
  std::unique_ptr<LayerManager> layers;
  std::unique_ptr<_KqVPlotterHead> head;
};

TEST_F(SkinMerge, MergesGroupsOfTheLayerBeingRebuilt) {
  for (int slot : {39, 40}) {
    const int index = head->GetSlot(slot);
    Layer& l = *layers->GetLayer(index);
    // Positions stay in LOD 0 units at LOD 1, so the group x 2-3, y 4-5, z 6-7 is read back at its
    // low corner (2,4,6). Id 7 occurs with 100 and 200 and ends as 200, not as the sum.
    Write(l, 0, {2, 4, 6}, Make({{7, 100}, {3, 5}}));
    Write(l, 0, {3, 5, 7}, Make({{7, 200}}));
    ASSERT_EQ(head->DownsampleLods(index, 0, 1, true, std::nullopt, false, false), 0);
    EXPECT_EQ(Read(l, 1, {2, 4, 6}), Make({{7, 200}, {3, 5}})) << slot;
    // An empty group writes nothing.
    EXPECT_EQ(Read(l, 1, {4, 4, 6}), SkinWeights{});
  }
  // The extension's rebuild left "skin128" as its own rebuild made it.
  EXPECT_EQ(Read(*layers->GetLayer(head->GetSlot(39)), 1, {2, 4, 6}), Make({{7, 200}, {3, 5}}));
  Layer& ext = *layers->GetLayer(head->GetSlot(40));
  // The two layers held equal data until now. Id 3 lived only in this voxel, so it vanishes from
  // the extension's merge but must survive in slot 39.
  Write(ext, 0, {2, 4, 6}, Make({{9, 9}}));
  ASSERT_EQ(head->DownsampleLods(head->GetSlot(40), 0, 1, true, Box3::Make(0, 0, 0, 8, 8, 8), false, false), 0);
  EXPECT_EQ(Read(ext, 1, {2, 4, 6}), Make({{7, 200}, {9, 9}}));  // the voxel was overwritten
  EXPECT_EQ(Read(*layers->GetLayer(head->GetSlot(39)), 1, {2, 4, 6}), Make({{7, 200}, {3, 5}}));
  EXPECT_EQ(_CalcLodSkinMerge(ext, 0, nullptr), -1);
}

}  // namespace
}  // namespace yq::volume
