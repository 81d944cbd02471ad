// The kernels over database layers: occupancy logical sum, job splitting and the
// C32-to-C4 compression, serial and on a pool.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <tuple>

#include "../support/LegacyLogCapture.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/Layer.h"
#include "Database/Private/LoadLimiter.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeLodKernels.h"
#include "game_volume/kqVolumePlotterHead.h"

namespace yq::volume {
namespace {

using namespace yq::database;
using Key = std::tuple<int, int, int>;

// Block 0 is all zero and block 1 all ones: the constant contents the fixture's BlockStore starts
// with.
std::vector<BlockBytes> Constants() {
  BlockBytes z{}, o;
  o.fill(0xFF);
  return {z, o};
}

// Base for the kernel tests. A layer takes pointers to the store and the limiter, so both are
// fixture members: layers held as locals of a test body are destroyed before them.
class LodKernelsDb : public ::testing::Test {
 protected:
  // `lods` includes LOD 0, which AddLod creates, so the loop starts at 1. A value of 3 appends two
  // LODs.
  std::unique_ptr<Layer> MakeLayer(uint32_t kind, int lods) {
    auto layer = std::make_unique<Layer>(&shared, &limiter, 13);
    layer->SetKind(kind, true);
    layer->AddLod(3, 0);
    for (int i = 1; i < lods; ++i) layer->AddNextLod();
    return layer;
  }
  static void WriteBt(Layer& layer, uint32_t lod, Vec3i p, const std::array<uint8_t, 64>& bytes) {
    BtRef bt = layer.GetBt(lod, p);
    std::memcpy(bt.GetWriteData(), bytes.data(), 64);
  }
  // Keyed by BT position, so two layers compare equal whatever order their BTs were created or
  // iterated in. The serial and pool results are compared this way.
  static std::map<Key, std::array<uint8_t, 64>> Dump(Layer& layer, uint32_t lod) {
    std::map<Key, std::array<uint8_t, 64>> out;
    for (auto it = layer.ReadBtIterator(lod, false); it.IsValid(); it.Next()) {
      std::array<uint8_t, 64> b;
      std::memcpy(b.data(), it.GetReadData(), 64);
      const Vec3i p = it.GetBtPos();
      out[{p.x, p.y, p.z}] = b;
    }
    return out;
  }
  // Reads 64-bit word `w` (0 to 7) of a BT. A missing BT reads as all ones, the same value as a
  // full word, so tell the two apart by what the test wrote.
  static uint64_t Word(Layer& layer, uint32_t lod, Vec3i p, int w) {
    ReadBtRef bt = layer.GetReadBt(lod, p);
    if (!bt.Exists()) return ~0ull;
    uint64_t v;
    std::memcpy(&v, bt.GetReadData() + 8 * w, 8);
    return v;
  }

  BlockStore shared{Constants()};
  LoadLimiter limiter{uint64_t(1) << 40};
};

TEST_F(LodKernelsDb, LogicalSumBuildsParentWords) {
  auto layer = MakeLayer(1, 1);
  // LOD 0 has no finer LOD to sum from, so it is refused as a target. Target 1 below is appended
  // by the call itself.
  EXPECT_EQ(_CalcLodLogicalSum(*layer, 0, nullptr, 0, nullptr), -1);
  std::array<uint8_t, 64> child{};
  // Each child byte becomes one bit of the parent word, set when the byte has a set bit. Bytes 0,
  // 9 and 63 hold different bits, yet they simply give bits 0, 9 and 63 of word 1.
  child[0] = 1, child[9] = 4, child[63] = 0x80;
  WriteBt(*layer, 0, {1, 0, 0}, child);  // child 1 of parent (0, 0, 0)
  {
    // Verbose: the count of child BTs read, the child LOD's BT count and its index.
    legacy_test::LegacyLogCapture legacy;
    ASSERT_EQ(_CalcLodLogicalSum(*layer, 1, nullptr, 1, nullptr), 0);
    EXPECT_EQ(legacy.Text(), "1/1BTs@LOD#0  ");
  }
  ASSERT_EQ(layer->GetLodCount(), 2u);
  EXPECT_EQ(Word(*layer, 1, {0, 0, 0}, 1), 1ull | 1ull << 9 | 1ull << 63);
  for (int t : {0, 2, 3, 7}) EXPECT_EQ(Word(*layer, 1, {0, 0, 0}, t), 0u);
  // The coarse voxel over a set child voxel is set.
  layer->GetLod(0)->SetVoxel({9, 1, 1});
  // Positions are in LOD 0 voxels at both levels: (9, 1, 1) falls in the coarse voxel starting at
  // (8, 0, 0), while (10, 0, 0) is already the next one.
  ASSERT_EQ(_CalcLodLogicalSum(*layer, 1, nullptr, 0, nullptr), 0);
  EXPECT_TRUE(layer->GetLod(1)->IsVoxelSet({8, 0, 0}));
  EXPECT_FALSE(layer->GetLod(1)->IsVoxelSet({10, 0, 0}));
}

TEST_F(LodKernelsDb, LogicalSumWithABoxRecomputesOnlyTouchedChildren) {
  auto layer = MakeLayer(1, 2);
  std::array<uint8_t, 64> full;
  full.fill(0xFF);
  // A pattern the sum could not produce from these children, so a word still holding it was left
  // alone.
  std::array<uint8_t, 64> stale;
  stale.fill(0xAA);
  WriteBt(*layer, 0, {1, 1, 0}, full);  // child 3 of parent (0, 0, 0)
  WriteBt(*layer, 1, {0, 0, 0}, stale);
  // A BT spans 8 voxels per axis at LOD 0, so this box is exactly child BT (1, 1, 0), whose word
  // index is 1 + 2 = 3.
  const Box3 box = Box3::Make(8, 8, 0, 16, 16, 8);
  ASSERT_EQ(_CalcLodLogicalSum(*layer, 1, &box, 0, nullptr), 0);
  EXPECT_EQ(Word(*layer, 1, {0, 0, 0}, 3), ~0ull);
  for (int t : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(Word(*layer, 1, {0, 0, 0}, t), 0xAAAAAAAAAAAAAAAAull) << t;

  // A parent that did not exist gets all eight words.
  WriteBt(*layer, 0, {2, 0, 0}, full);  // child 0 of parent (1, 0, 0)
  WriteBt(*layer, 0, {3, 1, 1}, full);  // child 7 of the same parent, outside the box
  const Box3 box2 = Box3::Make(16, 0, 0, 24, 8, 8);
  ASSERT_EQ(_CalcLodLogicalSum(*layer, 1, &box2, 0, nullptr), 0);
  EXPECT_EQ(Word(*layer, 1, {1, 0, 0}, 0), ~0ull);
  // Word 7 comes from a child outside the box. Skipping it would leave a new parent without
  // content that its children do have.
  EXPECT_EQ(Word(*layer, 1, {1, 0, 0}, 7), ~0ull);
  const Box3 none = Box3::Unbounded();
  EXPECT_EQ(_CalcLodLogicalSum(*layer, 1, &none, 0, nullptr), 0);
}

TEST_F(LodKernelsDb, LogicalSumSerialAndPoolAgree) {
  std::mt19937 rng(3);
  auto serial = MakeLayer(1, 4), parallel = MakeLayer(1, 4);
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        std::array<uint8_t, 64> b;
        for (auto& v : b) v = (rng() % 3 == 0) ? static_cast<uint8_t>(rng()) : 0;
        WriteBt(*serial, 0, {x, y, z}, b);
        WriteBt(*parallel, 0, {x, y, z}, b);
      }
  int splitLod = 1;
  // `splitLod` is read and written: it enters as the target LOD and returns the LOD whose BTs
  // became the job cells.
  EXPECT_GE(SplitRegionByBts(*parallel, splitLod, 2, Box3::Unbounded()).size(), 2u);
  EXPECT_GT(splitLod, 1);
  ThreadPool pool(2, "FramePool");  // 512 child BTs > 100 per thread: jobs
  ASSERT_EQ(_CalcLodLogicalSum(*serial, 1, nullptr, 0, nullptr), 0);
  ASSERT_EQ(_CalcLodLogicalSum(*parallel, 1, nullptr, 0, &pool), 0);
  // 8 x 8 x 8 children make 4 x 4 x 4 parents. Checking the size first keeps two empty dumps from
  // passing as equal.
  EXPECT_EQ(Dump(*serial, 1).size(), 64u);
  EXPECT_EQ(Dump(*serial, 1), Dump(*parallel, 1));
}

TEST_F(LodKernelsDb, SplitFallsBackToTheRegion) {
  auto layer = MakeLayer(1, 2);
  std::array<uint8_t, 64> full;
  full.fill(1);
  WriteBt(*layer, 1, {0, 0, 0}, full);
  int lod = 0;
  const Box3 region = Box3::Make(0, 0, 0, 64, 64, 64);
  // A single BT cannot yield four parts, so the caller's region comes back whole and `lod` keeps
  // its value.
  const auto one = SplitRegionByBts(*layer, lod, 4, region);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], region);
  EXPECT_EQ(lod, 0);
  WriteBt(*layer, 1, {1, 0, 0}, full);
  const auto two = SplitRegionByBts(*layer, lod, 2, Box3::Unbounded());
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(lod, 1);
  // At LOD 1 a BT spans 16 finest voxels, so BT (1, 0, 0) covers x from 16 to 32.
  EXPECT_EQ(two[1], Box3::Make(16, 0, 0, 32, 16, 16));
}

class CompressC4 : public LodKernelsDb {
 protected:
  // Takes 16 colours in plain order, x fastest, then y, then z, and stores each where C32Index
  // puts it. The BT is 4 x 2 x 2 voxels of 4 bytes, which fills the 64 bytes.
  static std::array<uint8_t, 64> C32Bt(const std::array<uint32_t, 16>& slots) {
    std::array<uint8_t, 64> b{};
    for (unsigned z = 0; z < 2; ++z)
      for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 4; ++x) std::memcpy(b.data() + 4 * C32Index(x, y, z), &slots[8 * z + 4 * y + x], 4);
    return b;
  }
};

TEST_F(CompressC4, LayoutMatchesTheVoxelReads) {
  auto src = MakeLayer(15, 1);
  std::array<uint32_t, 16> slots{};
  slots[13] = 0x12345;  // x 1, y 1, z 1
  WriteBt(*src, 0, {2, 3, 4}, C32Bt(slots));
  // BT (2, 3, 4) starts at voxel (8, 6, 8). Reading through the layer checks that C32Index agrees
  // with the layer's own addressing.
  EXPECT_EQ(src->GetLod(0)->ReadVoxel32({8 + 1, 6 + 1, 8 + 1}, 0), 0x12345u);
}

TEST_F(CompressC4, SingleVoxelEmptyBtsAndClearing) {
  auto src = MakeLayer(15, 2), dst = MakeLayer(12, 2);
  EXPECT_EQ(CompressC32ToC4(src.get(), dst.get(), 0, 1, true, nullptr, nullptr), -1);  // empty source
  EXPECT_EQ(CompressC32ToC4(nullptr, dst.get(), 0, 1, true, nullptr, nullptr), -1);
  std::array<uint32_t, 16> slots{};
  slots[5] = PackC32({0.3f, 0.6f, 0.9f});
  WriteBt(*src, 0, {3, 0, 1}, C32Bt(slots));
  WriteBt(*src, 0, {0, 0, 0}, C32Bt({}));  // all zero: no block
  ThreadPool pool(4, "FramePool");
  // One coarse BT for four threads: compressed on one job all the same.
  ASSERT_EQ(CompressC32ToC4(src.get(), dst.get(), 0, 1, true, nullptr, &pool), 0);
  // Two source BTs per axis share a target BT, so (3, 0, 1) lands in (1, 0, 0), and C4BlockOfC32Bt
  // picks its 8-byte block there.
  const uint64_t block = Word(*dst, 0, {1, 0, 0}, C4BlockOfC32Bt(3, 0, 1));
  EXPECT_EQ(block >> 32, 0u);
  // The low half of a block holds the two end points, the high half the indices; they are checked
  // separately.
  EXPECT_EQ(block & 0xFFFFFFFFu, EncodeC32GroupToC4(slots) & 0xFFFFFFFFu);
  EXPECT_EQ(Word(*dst, 0, {1, 0, 0}, 0), 0u);
  EXPECT_EQ(Word(*dst, 0, {0, 0, 0}, 0), ~0ull);  // not created
  // The `true` argument empties the source LOD once it is compressed. The pool tests pass `false`
  // and keep their sources.
  EXPECT_EQ(src->GetBtCount(0), 0u);
}

// Many threads writing blocks of shared C4 BTs: every block arrives, as on one thread.
TEST_F(CompressC4, PoolJobsGiveTheSerialResult) {
  std::mt19937 rng(11);
  auto a = MakeLayer(15, 4), b = MakeLayer(15, 4);
  auto da = MakeLayer(12, 4), db = MakeLayer(12, 4);
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x) {
        std::array<uint32_t, 16> slots{};
        // The low bit is forced on so that a chosen voxel is never zero, which would count as
        // empty.
        for (auto& v : slots) v = rng() % 4 == 0 ? static_cast<uint32_t>(rng()) | 1u : 0u;
        WriteBt(*a, 0, {x, y, z}, C32Bt(slots));
        WriteBt(*b, 0, {x, y, z}, C32Bt(slots));
      }
  int splitLod = 0;
  EXPECT_GE(SplitRegionByBts(*b, splitLod, 8, Box3::Unbounded()).size(), 8u);
  EXPECT_GT(splitLod, 0);  // the pool path is the one taken
  ThreadPool pool(8, "FramePool");
  ASSERT_EQ(CompressC32ToC4(a.get(), da.get(), 0, 0, false, nullptr, nullptr), 0);
  ASSERT_EQ(CompressC32ToC4(b.get(), db.get(), 0, 0, false, nullptr, &pool), 0);
  const auto serial = Dump(*da, 0);
  // Halving 8 x 16 x 16 source BTs on each axis gives 4 x 8 x 8 targets.
  EXPECT_EQ(serial.size(), 4u * 8 * 8);
  EXPECT_EQ(serial, Dump(*db, 0));
}

}  // namespace
}  // namespace yq::volume

namespace yq::volume {
namespace {

// Compressing the split LOD itself: its job cells are single source BTs, eight of
// which share one C4 BT. Every block must arrive as on one thread.
TEST_F(CompressC4, SplitLodItselfKeepsEveryBlock) {
  auto a = MakeLayer(15, 2), b = MakeLayer(15, 2);
  auto da = MakeLayer(12, 2), db = MakeLayer(12, 2);
  uint32_t seed = 9;
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        std::array<uint32_t, 16> slots{};
        for (auto& v : slots) v = (seed = seed * 1664525u + 1013904223u) | 1u;
        // Only LOD 1 gets data. The range 0 to 1 used below still succeeds with LOD 0 empty.
        for (Layer* l : {a.get(), b.get()}) WriteBt(*l, 1, {x, y, z}, C32Bt(slots));
      }
  int splitLod = 0;
  SplitRegionByBts(*b, splitLod, 8, Box3::Unbounded());
  ASSERT_EQ(splitLod, 1);
  ThreadPool pool(8, "FramePool");
  // Thread timing differs between runs, so one matching round proves little about blocks written
  // into a shared BT.
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(CompressC32ToC4(a.get(), da.get(), 0, 1, false, nullptr, nullptr), 0);
    ASSERT_EQ(CompressC32ToC4(b.get(), db.get(), 0, 1, false, nullptr, &pool), 0);
    const auto serial = Dump(*da, 1);
    ASSERT_EQ(serial.size(), 64u);
    ASSERT_EQ(serial, Dump(*db, 1));
    // Without clearing, a block lost in a later round would be hidden by the same block left from
    // an earlier one.
    da->GetLod(1)->Clear();
    db->GetLod(1)->Clear();
  }
}

}  // namespace
}  // namespace yq::volume
