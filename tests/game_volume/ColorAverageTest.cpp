// Colour LOD averages: C32 means per half cube and C4 block averages, plain and over
// the surface voxels of an occupancy mask.
#include <gtest/gtest.h>

#include <cstring>

#include "Core/Thread/ThreadPool.h"
#include "Database/Layer.h"
#include "Database/Private/LoadLimiter.h"
#include "game_volume/kqVolumeColorAverage.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeLodKernels.h"

namespace yq::volume {
namespace {

using namespace yq::database;

std::vector<BlockBytes> Constants() {
  BlockBytes z{}, o;
  o.fill(0xFF);
  return {z, o};
}

class ColorAverage : public ::testing::Test {
 protected:
  std::unique_ptr<Layer> MakeLayer(uint32_t kind, int lods) {
    auto layer = std::make_unique<Layer>(&shared, &limiter, 13);
    layer->SetKind(kind, true);
    layer->AddLod(3, 0);
    for (int i = 1; i < lods; ++i) layer->AddNextLod();
    return layer;
  }
  static void Put32(Layer& l, uint32_t lod, Vec3i bt, unsigned entry, uint32_t v) {
    BtRef r = l.GetBt(lod, bt);
    std::memcpy(r.GetWriteData() + 4 * entry, &v, 4);
  }
  static uint32_t Get32(Layer& l, uint32_t lod, Vec3i bt, unsigned entry) {
    ReadBtRef r = l.GetReadBt(lod, bt);
    if (!r.Exists()) return ~0u;
    uint32_t v;
    std::memcpy(&v, r.GetReadData() + 4 * entry, 4);
    return v;
  }
  static void Put64(Layer& l, uint32_t lod, Vec3i bt, unsigned word, uint64_t v) {
    BtRef r = l.GetBt(lod, bt);
    std::memcpy(r.GetWriteData() + 8 * word, &v, 8);
  }
  static uint64_t Get64(Layer& l, uint32_t lod, Vec3i bt, unsigned word) {
    ReadBtRef r = l.GetReadBt(lod, bt);
    if (!r.Exists()) return ~0ull;
    uint64_t v;
    std::memcpy(&v, r.GetReadData() + 8 * word, 8);
    return v;
  }

  BlockStore shared{Constants()};
  LoadLimiter limiter{uint64_t(1) << 40};
  SpatialList all{SpatialList::Type::ALL_SPACE};
};

TEST_F(ColorAverage, LodZeroIsRefused) {
  auto c32 = MakeLayer(15, 2);
  auto c4 = MakeLayer(12, 2);
  EXPECT_EQ(_CalcAverage32bitRGBFast(*c32, 0, all, nullptr), -1);
  EXPECT_EQ(CalcAverage4bitRGB(*c4, nullptr, 0, all, nullptr), -1);
  EXPECT_EQ(_CalcAverage32bitRGBFast(*c32, 1, SpatialList{}, nullptr), 0);
}

TEST_F(ColorAverage, C32HalvesGoToTheirParentEntries) {
  auto l = MakeLayer(15, 2);
  // Child 5 of parent (0, 0, 0): (1, 0, 1). Entries 0-7 pure red, 8-15 empty.
  for (unsigned e = 0; e < 8; ++e) Put32(*l, 0, {1, 0, 1}, e, 2047);
  // Child 0: one red, one green, one blue: means round to 0 and store 1.
  Put32(*l, 0, {0, 0, 0}, 0, 1);
  Put32(*l, 0, {0, 0, 0}, 1, 1u << 11);
  Put32(*l, 0, {0, 0, 0}, 2, 1u << 22);
  // A stale parent without children is removed.
  Put32(*l, 1, {5, 5, 5}, 0, 77);
  ASSERT_EQ(_CalcAverage32bitRGBFast(*l, 1, all, nullptr), 0);
  EXPECT_EQ(Get32(*l, 1, {0, 0, 0}, C32Index(2, 0, 1)), 2047u);
  EXPECT_EQ(Get32(*l, 1, {0, 0, 0}, C32Index(3, 0, 1)), 0u);
  EXPECT_EQ(Get32(*l, 1, {0, 0, 0}, C32Index(0, 0, 0)), 1u);
  EXPECT_EQ(Get32(*l, 1, {5, 5, 5}, 0), ~0u);
}

TEST_F(ColorAverage, C32PoolAndSerialAgree) {
  auto a = MakeLayer(15, 4), b = MakeLayer(15, 4);
  uint32_t seed = 1;
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        for (unsigned e = 0; e < 16; e += 3) {
          seed = seed * 1664525u + 1013904223u;
          Put32(*a, 0, {x, y, z}, e, seed | 1u);
          Put32(*b, 0, {x, y, z}, e, seed | 1u);
        }
  ThreadPool pool(4, "FramePool");
  ASSERT_EQ(_CalcAverage32bitRGBFast(*a, 1, all, nullptr), 0);
  ASSERT_EQ(_CalcAverage32bitRGBFast(*b, 1, all, &pool), 0);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        for (unsigned e = 0; e < 16; ++e) ASSERT_EQ(Get32(*a, 1, {x, y, z}, e), Get32(*b, 1, {x, y, z}, e));
}

// A rebuild over a region writes the parents of that region, each as the rebuild of the
// whole level gives it, and no parent outside it, serially and on pools of every size
// (a pool with few threads splits the region by the BTs of a coarser level, which reach
// past it).
TEST_F(ColorAverage, C32RegionRebuildWritesOnlyItsRegionWhateverThePool) {
  auto fill = [](Layer& l) {
    uint32_t seed = 7;
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
          for (unsigned e = 0; e < 16; e += 5) {
            seed = seed * 1664525u + 1013904223u;
            Put32(l, 0, {x, y, z}, e, seed | 1u);
          }
  };
  auto reference = MakeLayer(15, 5);
  fill(*reference);
  ASSERT_EQ(_CalcAverage32bitRGBFast(*reference, 1, all, nullptr), 0);
  // LOD 1's BTs are 16 units of the layer's frame a side, which is the collection's
  // scaled by 2, 4 and 4: the region holds parents 2..13 on each axis (of 0..15), large
  // enough to be split for up to two threads.
  const Box3 region = Box3::Make(16, 8, 8, 112, 56, 56);
  auto inside = [](int v) { return v >= 2 && v < 14; };
  for (int threads : {0, 1, 2, 4, 15}) {
    SCOPED_TRACE(threads);
    auto l = MakeLayer(15, 5);
    fill(*l);
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) Put32(*l, 1, {x, y, z}, 0, 77);  // stale parents
    SpatialList boxes(SpatialList::Type::BOXES);
    boxes.Add(region);
    std::unique_ptr<ThreadPool> pool = threads > 0 ? std::make_unique<ThreadPool>(threads, "FramePool") : nullptr;
    ASSERT_EQ(_CalcAverage32bitRGBFast(*l, 1, boxes, pool.get()), 0);
    int wrong = 0;
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          if (inside(x) && inside(y) && inside(z)) {
            for (unsigned e = 0; e < 16; ++e) wrong += Get32(*l, 1, {x, y, z}, e) != Get32(*reference, 1, {x, y, z}, e);
          } else {
            wrong += Get32(*l, 1, {x, y, z}, 0) != 77u;
          }
        }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(ColorAverage, C4HalfCubeAverageSkipsBlack) {
  auto l = MakeLayer(12, 2);
  // Child word 0: end points black and red; half 0 holds four black and four red
  // voxels (index 0 black, 3 red), half 1 black only.
  const uint64_t red565 = 31;
  uint64_t indices = 0;
  for (unsigned v : {0u, 4u, 8u, 12u}) indices |= 3ull << (2 * v);
  Put64(*l, 0, {0, 0, 0}, 0, red565 << 16 | indices << 32);
  // An all-black child leaves its parent word as it was.
  Put64(*l, 0, {1, 0, 0}, 0, 0);
  Put64(*l, 1, {0, 0, 0}, 1, 0x1234);
  ASSERT_EQ(CalcAverage4bitRGB(*l, nullptr, 1, all, nullptr), 0);
  const uint64_t word = Get64(*l, 1, {0, 0, 0}, 0);
  const Rgb c0 = DecodeC4Slot(word, 0);
  EXPECT_NEAR(c0.r, 1.0f, 1e-6);
  EXPECT_EQ(c0.g, 0.0f);
  EXPECT_EQ((word >> 34) & 3u, 0u);  // parent voxel 1: no colour, index 0
  EXPECT_EQ(Get64(*l, 1, {0, 0, 0}, 1), 0x1234u);
}

TEST_F(ColorAverage, C4MaskedCountsOnlySurfaceVoxels) {
  auto colour = MakeLayer(12, 2);
  auto mask = MakeLayer(1, 2);
  // A solid 8 x 8 x 8 block of occupancy: only its outer shell is surface.
  {
    BtRef r = mask->GetBt(0, {0, 0, 0});
    std::memset(r.GetWriteData(), 0xFF, 64);
  }
  // Child 0: word 0 all grey, words 1-6 all black, word 7 (x 4-7, y 2-3, z 2-3)
  // grey; word 7's half 0 (x 4-5) lies wholly inside the block.
  auto plain = MakeLayer(12, 2);
  const uint64_t allGrey = 0x8410ull << 16 | 0xFFFFFFFFull << 32;  // (16, 32, 16) everywhere
  for (Layer* l : {colour.get(), plain.get()}) {
    Put64(*l, 0, {0, 0, 0}, 0, allGrey);
    for (unsigned w = 1; w < 7; ++w) Put64(*l, 0, {0, 0, 0}, w, 0);
    Put64(*l, 0, {0, 0, 0}, 7, allGrey);
  }
  ASSERT_EQ(CalcAverage4bitRGB(*colour, mask.get(), 1, all, nullptr), 0);
  ASSERT_EQ(CalcAverage4bitRGB(*plain, nullptr, 1, all, nullptr), 0);
  const uint64_t masked = Get64(*colour, 1, {0, 0, 0}, 0);
  const uint64_t unmasked = Get64(*plain, 1, {0, 0, 0}, 0);
  // Black surface voxels count with the mask: a black end point appears.
  EXPECT_EQ(masked & 0xFFFFu, 0u);
  EXPECT_EQ(unmasked & 0xFFFFFFFFu, 0x84108410u);
  // The interior half of word 7 (parent voxel 14) gets no colour with the mask, its
  // grey counts without.
  EXPECT_EQ((masked >> (32 + 2 * 14)) & 3u, 0u);
  EXPECT_NEAR(DecodeC4Slot(unmasked, 14).g, 32.0f / 63, 1e-6);
  EXPECT_NEAR(DecodeC4Slot(masked, 15).g, 32.0f / 63, 1e-6);  // x 6-7 touches the shell

  // A mask BT absent at the source LOD is derived from the coarser LOD: a set coarse
  // word stands for a full BT, giving the same shell as the solid block above.
  auto derivedColour = MakeLayer(12, 2);
  auto coarseMask = MakeLayer(1, 2);
  Put64(*coarseMask, 1, {0, 0, 0}, 0, ~0ull);
  Put64(*derivedColour, 0, {0, 0, 0}, 0, allGrey);
  for (unsigned w = 1; w < 7; ++w) Put64(*derivedColour, 0, {0, 0, 0}, w, 0);
  Put64(*derivedColour, 0, {0, 0, 0}, 7, allGrey);
  ASSERT_EQ(CalcAverage4bitRGB(*derivedColour, coarseMask.get(), 1, all, nullptr), 0);
  EXPECT_EQ(Get64(*derivedColour, 1, {0, 0, 0}, 0), masked);
}

}  // namespace
}  // namespace yq::volume

namespace yq::volume {
namespace {

class MaterialAverage : public ColorAverage {
 protected:
  static void PutNibble(Layer& l, uint32_t lod, Vec3i p, unsigned v) {
    LayerLod* level = l.GetLod(lod);
    BtRef bt = l.GetBt(lod, level->BtPositionOf(p, 2));
    uint8_t* d = bt.GetWriteData();
    const unsigned i = level->IndexInBt(p, 2);
    d[i >> 1] = static_cast<uint8_t>((i & 1) ? (d[i >> 1] & 0x0F) | v << 4 : (d[i >> 1] & 0xF0) | v);
  }
};

TEST_F(MaterialAverage, MeanOverSurfaceChildrenOfSurfaceTargets) {
  auto volume = MakeLayer(1, 2);
  auto mat = MakeLayer(110, 2);
  EXPECT_EQ(_CalcLodAverage4bitMasked(*mat, *volume, 0, nullptr), -1);
  // A 2 x 2 x 2 cube of occupancy at the source LOD under target voxel (0, 0, 0).
  unsigned n = 1;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        volume->GetLod(0)->SetVoxel({x, y, z});
        PutNibble(*mat, 0, {x, y, z}, n++);
      }
  volume->GetLod(1)->SetVoxel({0, 0, 0});
  // Values under target voxel (2, 0, 0), whose volume voxel is empty: not written.
  PutNibble(*mat, 0, {2, 0, 0}, 9);
  volume->GetLod(0)->SetVoxel({2, 0, 0});
  EXPECT_EQ(_CalcLodAverage4bitMasked(*mat, *volume, 1, nullptr), 1);
  EXPECT_EQ(mat->GetLod(1)->ReadVoxel4({0, 0, 0}, -1), 4);  // 36 / 8
  EXPECT_EQ(mat->GetLod(1)->ReadVoxel4({2, 0, 0}, -1), 0);
  const Box3 none = Box3::Unbounded();
  EXPECT_EQ(_CalcLodAverage4bitMasked(*mat, *volume, 1, &none), 0);
}

TEST_F(MaterialAverage, AllZeroTargetsAreNotWritten) {
  auto volume = MakeLayer(1, 2);
  auto mat = MakeLayer(110, 2);
  volume->GetLod(0)->SetVoxel({0, 0, 0});
  volume->GetLod(1)->SetVoxel({0, 0, 0});
  PutNibble(*mat, 0, {1, 1, 1}, 7);  // under the target, but not a surface voxel of the source
  EXPECT_EQ(_CalcLodAverage4bitMasked(*mat, *volume, 1, nullptr), 0);
  EXPECT_EQ(mat->GetBtCount(1), 0u);
}

}  // namespace
}  // namespace yq::volume
