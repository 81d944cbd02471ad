// Normals, hidden voxels and content boxes of a prepared collection, against plain dense
// references over small random volumes that straddle BT borders and the origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "game_volume/kqVolumeHead.h"

namespace yq::volume {
namespace {

using namespace yq::database;

// A dense cube of values per voxel index, indices lo..lo+n-1 on each axis; outside reads 0.
struct Dense {
  int lo = 0, n = 0;
  std::vector<uint32_t> v;
  // The product is formed in int before the cast, which is ample for the edges used here: the
  // largest, 32, gives 32768 entries.
  Dense(int lo_, int n_) : lo(lo_), n(n_), v(static_cast<std::size_t>(n_ * n_ * n_), 0) {}
  bool In(int x, int y, int z) const { return x >= lo && y >= lo && z >= lo && x < lo + n && y < lo + n && z < lo + n; }
  uint32_t At(int x, int y, int z) const {
    // Reading outside gives 0, so a voxel on the rim of the cube sees its outer neighbours as
    // empty and counts as exposed. The surface and normal references below depend on this.
    return In(x, y, z) ? v[static_cast<std::size_t>(((z - lo) * n + (y - lo)) * n + (x - lo))] : 0u;
  }
  // Unlike At, this does no range check; the caller must keep the indices within lo..lo+n-1.
  void Set(int x, int y, int z, uint32_t value) { v[static_cast<std::size_t>(((z - lo) * n + (y - lo)) * n + (x - lo))] = value; }
};

// Rounds towards negative infinity for b > 0, where plain int division would round towards zero
// and merge the cells on both sides of the origin. FloorDiv(-10, 8) is -(17 / 8) = -2, so index
// -10 lies in the cell starting at -16. The negated form -FloorDiv(-v, b) rounds up instead.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Bits per voxel -> the world extent of one BT in voxels.
std::array<int, 3> WorldExtent(unsigned bits) {
  // Each listed width fills the same 512 bits: 8 x 8 x 8 voxels at 1 bit, 4 x 2 x 4 at 16 bits, 4
  // x 2 x 2 at 32 bits. Callers divide by these extents, so a width without its own case cannot be
  // used with them.
  switch (bits) {
    case 1: return {8, 8, 8};
    case 4: return {8, 4, 4};
    case 8: return {4, 4, 4};
    case 16: return {4, 2, 4};
    case 32: return {4, 2, 2};
    default: return {0, 0, 0};
  }
}

// Writes a value at a world position (in units) of a LOD, whatever the width.
void WriteValue(Layer& layer, uint32_t lodIndex, const Vec3i& world, uint32_t value) {
  LayerLod& lod = *layer.GetLod(lodIndex);
  // bitsCode is the base-2 logarithm of the width: code 2 means 4 bits, code 5 means 32.
  const unsigned code = lod.bitsCode, bits = 1u << code;
  if (bits == 1) {
    // At one bit this can only set a voxel, never clear it. Both callers pass values from 1
    // upwards.
    if (value) lod.SetVoxel(world);
    return;
  }
  const Vec3i sp = lod.StorageOrder(world);
  BtRef bt = layer.GetBt(lodIndex, lod.BtPositionOf(sp, code));
  uint8_t* d = bt.GetWriteData();
  const uint32_t i = lod.IndexInBt(sp, code);
  if (bits == 4) {
    // Two voxels share a byte, the odd index in the high nibble, and the other nibble must be
    // kept. Index 5 with value 9 turns d[2] = 0x34 into 0x94. The value must fit in 4 bits, or it
    // would spill into the neighbour.
    d[i >> 1] = static_cast<uint8_t>((i & 1) ? (d[i >> 1] & 0x0F) | (value << 4) : (d[i >> 1] & 0xF0) | value);
  } else {
    // Copies the lowest 1, 2 or 4 bytes of the value, which relies on little-endian byte order.
    std::memcpy(d + i * (bits / 8), &value, bits / 8);
  }
}

uint32_t ReadValue(Layer& layer, uint32_t lodIndex, const Vec3i& world) {
  LayerLod& lod = *layer.GetLod(lodIndex);
  const unsigned code = lod.bitsCode, bits = 1u << code;
  if (bits == 1) return lod.IsVoxelSet(world) ? 1u : 0u;
  const Vec3i sp = lod.StorageOrder(world);
  ReadBtRef bt = lod.GetReadBt(lod.BtPositionOf(sp, code));
  // An absent BT reads as 0, just like a stored zero, so this function alone cannot show that a BT
  // was deleted.
  if (!bt.Exists()) return 0;
  const uint8_t* d = bt.GetReadData();
  const uint32_t i = lod.IndexInBt(sp, code);
  if (bits == 4) return (i & 1) ? d[i >> 1] >> 4 : d[i >> 1] & 0xF;
  // Narrow widths fill only the low bytes, so the rest must start at zero.
  uint32_t v = 0;
  std::memcpy(&v, d + i * (bits / 8), bits / 8);
  return v;
}

// The packed normal of a unit vector, worked from the encoding's rule in single precision.
uint16_t ReferenceN16(float x, float y, float z) {
  const float pi = 3.14159265358979f;
  // Maps |y| from 0..1 to an angle from pi down to 0, so t runs from 0 at y = 0 to 1 at y = 1,
  // with the sign of y put back. For y = 1, trunc(127.5) + 128 gives Y = 255; for y = -1 it gives
  // 1.
  const float a = std::acos(2.0f * std::fabs(y) - 1.0f);
  const float t = (y < 0 ? -1.0f : 1.0f) * (pi - a) / pi;
  int Y = static_cast<int>(std::trunc(t * 127.0f + (y >= 0 ? 0.5f : -0.5f))) + 128;
  Y = std::clamp(Y, 1, 255);
  // At the poles the square root reaches 0, so the floor of 0.001 prevents a division by zero. The
  // clamp keeps rounding errors out of acos, which would return NaN beyond 1.
  const float xs = std::clamp(x / std::max(std::sqrt(1.0f - y * y), 0.001f), -1.0f, 1.0f);
  const float b = std::acos(2.0f * std::fabs(xs) - 1.0f);
  const float u = (xs < 0 ? -1.0f : 1.0f) * (pi - b) / pi;
  int X = static_cast<int>(std::trunc(u * 63.0f + (u < 0 ? -0.5f : 0.5f))) + 64;
  X = std::clamp(X, 1, 127);
  // X takes the low 7 bits, Y the next 8, and the top bit marks a negative z. As X and Y are both
  // at least 1, the smallest code is 129, which leaves 0 free to mean "no normal" in the
  // comparisons. For (0, 1, 0) the sum is 255 * 128 + 64 = 0x7FC0.
  return static_cast<uint16_t>(Y * 128 + X + (z < 0 ? 0x8000 : 0));
}

// Checks the reference encoder by itself on axis directions, covering both ends and the middle of
// X and Y and the z sign bit, since the normal test takes its expected codes from it.
TEST(PlotterReference, EncoderOfTheReferenceGivesTheListedCodes) {
  EXPECT_EQ(ReferenceN16(0, 1, 0), 0x7FC0);
  EXPECT_EQ(ReferenceN16(1, 0, 0), 0x407F);
  EXPECT_EQ(ReferenceN16(-1, 0, 0), 0x4001);
  EXPECT_EQ(ReferenceN16(0, 0, 1), 0x4040);
  EXPECT_EQ(ReferenceN16(0, 0, -1), 0xC040);
  EXPECT_EQ(ReferenceN16(0, -1, 0), 0x00C0);
}

class Collection : public ::testing::Test {
 protected:
  void SetUp() override {
    layers = LayerManager::CreateInMemory(13);
    head = std::make_unique<_KqVPlotterHead>(0);
    head->SetLodParams(0, 1, 0, -1);
    // The head gets a raw pointer to the layer manager, and the slots can be looked up only after
    // the standard layers are prepared, so the order of these steps matters.
    ASSERT_EQ(head->Init(0, nullptr, layers.get(), "c"), 0);
    ASSERT_EQ(head->PrepareStandardLayers(0), 0);
    volume = layers->GetLayer(head->GetSlot(0));
  }
  Layer* Slot(int s) { return layers->GetLayer(head->GetSlot(s)); }
  // Declared before the head so that it is destroyed after it; members go in reverse order, and
  // the head was given a pointer to this object.
  std::unique_ptr<LayerManager> layers;
  std::unique_ptr<_KqVPlotterHead> head;
  Layer* volume = nullptr;
};

// ---------------------------------------------------------------------------------------
// Normal generation.

struct NormalCase {
  // With 0 the occupancy itself serves as the source; the other slots get random values of their
  // own.
  int sourceSlot;  // 6, 5, 4 or 0
  bool withBox;
  unsigned seed;
};

class GenNormalsReference : public Collection, public ::testing::WithParamInterface<NormalCase> {};

TEST_P(GenNormalsReference, NormalsAndChangedBoxMatchTheDenseReference) {
  const NormalCase c = GetParam();
  std::mt19937 rng(c.seed);
  const int lo = -10, n = 24;  // voxels -10..13: BTs on both sides of 0
  Dense occ(lo, n), src(lo, n);
  for (int z = lo; z < lo + n; ++z)
    for (int y = lo; y < lo + n; ++y)
      for (int x = lo; x < lo + n; ++x) {
        // Occupancy and source are drawn independently, so there are source values in empty space
        // and occupied voxels without a source. Both combinations matter to the expected result.
        if (rng() % 100 < 55) {
          occ.Set(x, y, z, 1);
          volume->GetLod(0)->SetVoxel({x, y, z});
        }
        if (c.sourceSlot != 0 && rng() % 100 < 40) {
          const unsigned bits = 1u << Slot(c.sourceSlot)->GetLod(0)->bitsCode;
          // The value is never 0, which would read as absent: at 8 bits it lies in 1..255. The
          // 32-bit case is split off because shifting 1u by 32 is undefined.
          const uint32_t value = 1 + rng() % (bits >= 32 ? 0xFFFFFFu : (1u << bits) - 1u);
          src.Set(x, y, z, value);
          WriteValue(*Slot(c.sourceSlot), 0, {x, y, z}, value);
        }
      }
  if (c.sourceSlot == 0) src = occ;
  const Box3 box = Box3::Make(-3, -7, 2, 6, 11, 9);
  const unsigned bits = 1u << Slot(c.sourceSlot)->GetLod(0)->bitsCode;
  const std::array<int, 3> e = WorldExtent(bits);
  // The box selects whole source BTs, not single voxels. With an extent of 4 in x, voxel -4 lies
  // outside the box minimum of -3, but its cell -4..-1 reaches into the box, so it is still
  // processed. Maximums are exclusive.
  auto cellMeetsBox = [&](int x, int y, int z) {
    const int p[3] = {x, y, z}, bmin[3] = {box.minX, box.minY, box.minZ}, bmax[3] = {box.maxX, box.maxY, box.maxZ};
    for (int a = 0; a < 3; ++a) {
      const int c0 = FloorDiv(p[a], e[static_cast<std::size_t>(a)]) * e[static_cast<std::size_t>(a)];
      if (!(c0 < bmax[a] && c0 + e[static_cast<std::size_t>(a)] > bmin[a])) return false;
    }
    return true;
  };

  // Reference: the normal of each source voxel from its empty face neighbours, then only
  // surface voxels keep one; the changed box covers every voxel that got one.
  Dense expected(lo, n);
  // Growing by min and max works only because a default box is empty; a box starting at zero would
  // always include the origin.
  Box3 changed;
  for (int z = lo; z < lo + n; ++z)
    for (int y = lo; y < lo + n; ++y)
      for (int x = lo; x < lo + n; ++x) {
        if (!src.At(x, y, z) || (c.withBox && !cellMeetsBox(x, y, z))) continue;
        float v[3] = {0, 0, 0};
        if (!occ.At(x - 1, y, z)) v[0] -= 1;
        if (!occ.At(x + 1, y, z)) v[0] += 1;
        if (!occ.At(x, y - 1, z)) v[1] -= 1;
        if (!occ.At(x, y + 1, z)) v[1] += 1;
        if (!occ.At(x, y, z - 1)) v[2] -= 1;
        if (!occ.At(x, y, z + 1)) v[2] += 1;
        // Interior voxels end up here, but so do voxels whose empty neighbours lie on opposite
        // sides and cancel out. They get no normal, do not widen the changed box, and would
        // otherwise divide by a zero length.
        if (v[0] == 0 && v[1] == 0 && v[2] == 0) continue;
        // The second pass divides an almost unit vector again, which can still move the last bits
        // of a float. The packed codes are compared exactly, so the number of passes is part of
        // the expected result.
        for (int pass = 0; pass < 2; ++pass) {
          const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
          for (float& k : v) k /= len;
        }
        // The box grows before the occupancy check below, so a source voxel in empty space widens
        // it even though no normal is expected there. The + 1 makes the maximums exclusive.
        changed.minX = std::min(changed.minX, x), changed.minY = std::min(changed.minY, y);
        changed.minZ = std::min(changed.minZ, z), changed.maxX = std::max(changed.maxX, x + 1);
        changed.maxY = std::max(changed.maxY, y + 1), changed.maxZ = std::max(changed.maxZ, z + 1);
        if (occ.At(x, y, z)) expected.Set(x, y, z, ReferenceN16(v[0], v[1], v[2]));
      }
  // The reported box is rounded outwards to multiples of 8: a minimum of -3 becomes -8 and a
  // maximum of 6 becomes 8.
  auto down = [](int v) { return FloorDiv(v, 8) * 8; };
  auto up = [](int v) { return -FloorDiv(-v, 8) * 8; };
  changed = Box3::Make(down(changed.minX), down(changed.minY), down(changed.minZ), up(changed.maxX), up(changed.maxY),
                       up(changed.maxZ));

  ASSERT_TRUE(changed.IsValid());  // the random volume gives normals somewhere
  Box3 got;
  ASSERT_TRUE(head->GenNormals(c.withBox ? &box : nullptr, false, &got));
  EXPECT_EQ(got, changed);
  Layer& normals = *Slot(11);
  int mismatches = 0;
  // The scan goes one voxel beyond the filled cube on each side, where the reference reads 0, so
  // normals written just outside are caught too.
  for (int z = lo - 1; z <= lo + n; ++z)
    for (int y = lo - 1; y <= lo + n; ++y)
      for (int x = lo - 1; x <= lo + n; ++x) {
        const uint32_t have = ReadValue(normals, 0, {x, y, z});
        // The counter is raised inside the condition, after the comparison: each mismatch counts,
        // but only the first five are printed.
        if (have != expected.At(x, y, z) && ++mismatches <= 5)
          ADD_FAILURE() << "N16 at (" << x << ", " << y << ", " << z << "): " << std::hex << have << " expected "
                        << expected.At(x, y, z);
      }
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, GenNormalsReference,
                         ::testing::Values(NormalCase{6, false, 1}, NormalCase{6, true, 2}, NormalCase{5, false, 3},
                                           NormalCase{5, true, 4}, NormalCase{4, false, 5}, NormalCase{4, true, 6},
                                           NormalCase{0, false, 7}, NormalCase{0, true, 8}));

// ---------------------------------------------------------------------------------------
// Hidden-voxel removal.

struct HiddenCase {
  int slot;          // 6 (32 bits), 11 (16 bits), 34 (4 bits), -1: the "sand mask" (1 bit)
  // Selects the LOD of both the occupancy and the target layer, which are passed to the call as
  // equal values.
  uint32_t lod;      // 0 or 1
  bool withBox;
  bool removeEmpty;
  unsigned seed;
  bool onFramePool = false;  // the head follows the process's frame pool
};

class HiddenReference : public Collection, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenReference, ValuesAndCountersMatchTheDenseReference) {
  const HiddenCase c = GetParam();
  std::optional<ThreadPools> pools;
  if (c.onFramePool) {
    // The pools are created before the head is switched to them, and the assertion keeps the case
    // from running on without a pool.
    pools.emplace(false);
    head->UseFramePool();
    ASSERT_NE(head->GetPool(), nullptr);
  }
  const int layerIndex =
      c.slot >= 0 ? head->GetSlot(c.slot) : static_cast<int>(layers->FindLayerIndex("sand mask", LayerManager::Equal));
  Layer& target = *layers->GetLayer(layerIndex);
  const unsigned bits = 1u << target.GetLod(c.lod)->bitsCode;
  const int w = 1 << c.lod;  // voxel size in units
  std::mt19937 rng(c.seed);
  const int lo = -12, n = 28;  // voxel indices -12..15
  Dense occ(lo, n), val(lo, n);
  for (int z = lo; z < lo + n; ++z)
    for (int y = lo; y < lo + n; ++y)
      for (int x = lo; x < lo + n; ++x) {
        // Solid below z = 2 with noise, so interior, surface and empty BTs all occur.
        const bool solid = z < 2 ? rng() % 100 < 96 : rng() % 100 < 25;
        if (solid) {
          occ.Set(x, y, z, 1);
          volume->GetLod(c.lod)->SetVoxel({x * w, y * w, z * w});
        }
        // Values are placed regardless of occupancy, so they also occur on empty voxels. Those are
        // not surface voxels either and must be cleared like the buried ones.
        if (rng() % 100 < 50) {
          const uint32_t value = bits == 1 ? 1u : 1 + rng() % (bits >= 32 ? 0xFFFFFFu : (1u << bits) - 1u);
          val.Set(x, y, z, value);
          WriteValue(target, c.lod, {x * w, y * w, z * w}, value);
        }
      }
  // The box is in units and scales with the voxel size, while the bounds below are in voxel
  // indices and do not.
  const Box3 box = Box3::Make(-5 * w, -12 * w, 1 * w, 3 * w, 7 * w, 9 * w);
  // The work covers whole occupancy BTs (8 voxels) around the box.
  const int bmin[3] = {FloorDiv(-5, 8) * 8, FloorDiv(-12, 8) * 8, FloorDiv(1, 8) * 8};
  // Rounding the maximums 3, 7 and 9 up gives 8, 8 and 16, so the work covers x -8..7, y -16..7
  // and z 0..15.
  const int bmax[3] = {-FloorDiv(-3, 8) * 8, -FloorDiv(-7, 8) * 8, -FloorDiv(-9, 8) * 8};
  auto surface = [&](int x, int y, int z) {
    return occ.At(x, y, z) && (!occ.At(x - 1, y, z) || !occ.At(x + 1, y, z) || !occ.At(x, y - 1, z) ||
                               !occ.At(x, y + 1, z) || !occ.At(x, y, z - 1) || !occ.At(x, y, z + 1));
  };
  const std::array<int, 3> e = WorldExtent(bits);
  Dense expected = val;
  // In the totals built here, z counts the stored BTs visited, x the removals and y the BTs
  // deleted because nothing was left in them.
  HiddenVoxelCounts counts;
  std::vector<std::array<int, 3>> removedBts;
  // Starting from the floored index includes a BT that begins before the cube: with an extent of
  // 8, lo = -12 gives the BT at -16.
  for (int bz = FloorDiv(lo, e[2]); bz * e[2] < lo + n; ++bz)
    for (int by = FloorDiv(lo, e[1]); by * e[1] < lo + n; ++by)
      for (int bx = FloorDiv(lo, e[0]); bx * e[0] < lo + n; ++bx) {
        const int o[3] = {bx * e[0], by * e[1], bz * e[2]};
        bool stored = false;
        for (int z = o[2]; z < o[2] + e[2]; ++z)
          for (int y = o[1]; y < o[1] + e[1]; ++y)
            for (int x = o[0]; x < o[0] + e[0]; ++x) stored = stored || val.At(x, y, z) != 0;
        if (!stored) continue;
        // Testing the origin is enough: each extent divides 8, so a target BT never straddles the
        // edge of the rounded box.
        if (c.withBox && !(o[0] >= bmin[0] && o[0] < bmax[0] && o[1] >= bmin[1] && o[1] < bmax[1] && o[2] >= bmin[2] &&
                           o[2] < bmax[2]))
          continue;
        ++counts.z;
        // Any surface voxel in the 8 x 8 x 8 occupancy BT holding this BT?
        const int ob[3] = {FloorDiv(o[0], 8) * 8, FloorDiv(o[1], 8) * 8, FloorDiv(o[2], 8) * 8};
        bool anySurface = false;
        for (int z = ob[2]; z < ob[2] + 8; ++z)
          for (int y = ob[1]; y < ob[1] + 8; ++y)
            for (int x = ob[0]; x < ob[0] + 8; ++x) anySurface = anySurface || surface(x, y, z);
        int removed = 0;
        bool allZero = true;
        for (int z = o[2]; z < o[2] + e[2]; ++z)
          for (int y = o[1]; y < o[1] + e[1]; ++y)
            for (int x = o[0]; x < o[0] + e[0]; ++x) {
              if (!expected.At(x, y, z)) continue;
              if (!anySurface || !surface(x, y, z)) {
                expected.Set(x, y, z, 0);
                ++removed;
              } else {
                allZero = false;
              }
            }
        // Removal is counted in two ways. A BT in an occupancy block without any surface is
        // cleared as a whole and adds 1, however many values it held; so does a one-bit BT that
        // lost any voxel. Otherwise each cleared voxel counts: nine hidden values in a 32-bit BT
        // add 9.
        if (!anySurface || (bits == 1 && removed > 0)) removed = 1;
        if (removed == 0) continue;
        counts.x += removed;
        if (c.removeEmpty && allZero) ++counts.y, removedBts.push_back({o[0], o[1], o[2]});
      }

  // Ensures that the random volume exercises both outcomes, with something removed and at least
  // one visited BT left in place.
  ASSERT_GT(counts.x, 0);
  ASSERT_GT(counts.z, counts.y);
  const HiddenVoxelCounts got = head->RemoveHiddenVoxels(static_cast<int>(c.lod), static_cast<int>(c.lod), layerIndex,
                                                         false, c.withBox ? &box : nullptr, c.removeEmpty, 0);
  EXPECT_EQ(got, counts);
  int mismatches = 0;
  for (int z = lo; z < lo + n; ++z)
    for (int y = lo; y < lo + n; ++y)
      for (int x = lo; x < lo + n; ++x) {
        const uint32_t have = ReadValue(target, c.lod, {x * w, y * w, z * w});
        if (have != expected.At(x, y, z) && ++mismatches <= 5)
          ADD_FAILURE() << "value at voxel (" << x << ", " << y << ", " << z << "): " << have << " expected "
                        << expected.At(x, y, z);
      }
  EXPECT_EQ(mismatches, 0);
  // Deleted BTs are gone from the storage, not stored as zeros.
  LayerLod& level = *target.GetLod(c.lod);
  for (const auto& o : removedBts) {
    const Vec3i sp = level.StorageOrder({o[0] * w, o[1] * w, o[2] * w});
    // Asks the storage itself, because ReadValue returns 0 for a missing BT as well as for a
    // zeroed one.
    EXPECT_FALSE(level.GetReadBt(level.BtPositionOf(sp, level.bitsCode)).Exists());
  }
}

// Each width runs with and without a box at LOD 0. The last three entries repeat the 32, 16 and
// 4-bit widths on the frame pool.
INSTANTIATE_TEST_SUITE_P(
    Widths, HiddenReference,
    ::testing::Values(HiddenCase{6, 0, false, true, 11}, HiddenCase{6, 0, true, false, 12},
                      HiddenCase{11, 0, false, true, 13}, HiddenCase{11, 0, true, true, 14},
                      HiddenCase{34, 0, false, false, 15}, HiddenCase{34, 0, true, true, 16},
                      HiddenCase{-1, 0, false, true, 17}, HiddenCase{-1, 0, true, false, 18},
                      HiddenCase{6, 1, false, true, 19}, HiddenCase{11, 1, true, true, 20},
                      HiddenCase{6, 0, true, false, 30, true}, HiddenCase{11, 0, false, true, 31, true},
                      HiddenCase{34, 0, true, true, 32, true}));

// ---------------------------------------------------------------------------------------
// Content bounds.

struct BoundsCase {
  // The LOD range includes both ends.
  int first, last;
  bool perVoxel, wholeBt, withLimit;
  unsigned seed;
};

class BoundsReference : public Collection, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(BoundsReference, BothQueriesMatchTheDenseReference) {
  const BoundsCase c = GetParam();
  std::mt19937 rng(c.seed);
  const int lo = -16, n = 32;  // voxel indices per LOD
  std::vector<Dense> occ;
  for (uint32_t lod = 0; lod < 3; ++lod) {
    occ.emplace_back(lo, n);
    const int w = 1 << lod;
    for (int z = lo; z < lo + n; ++z)
      for (int y = lo; y < lo + n; ++y)
        for (int x = lo; x < lo + n; ++x)
          if (rng() % 1000 < 4) {
            occ[lod].Set(x, y, z, 1);
            volume->GetLod(lod)->SetVoxel({x * w, y * w, z * w});
          }
  }
  const Box3 limit = Box3::Make(-21, -13, -30, 19, 27, 9);
  // The comparisons are strict, so boxes that merely touch do not overlap. With a limit of maxZ =
  // 9, the LOD 0 BT at z 8..16 counts, but its voxel at z = 9 does not.
  auto overlapsLimit = [&](const Box3& b) {
    return !c.withLimit || (b.minX < limit.maxX && b.maxX > limit.minX && b.minY < limit.maxY && b.maxY > limit.minY &&
                            b.minZ < limit.maxZ && b.maxZ > limit.minZ);
  };
  auto btStored = [&](int lod, int bx, int by, int bz) {
    for (int z = bz * 8; z < bz * 8 + 8; ++z)
      for (int y = by * 8; y < by * 8 + 8; ++y)
        for (int x = bx * 8; x < bx * 8 + 8; ++x)
          if (occ[static_cast<std::size_t>(lod)].At(x, y, z)) return true;
    return false;
  };
  auto anyBt = [&](int lod) {
    for (int v : occ[static_cast<std::size_t>(lod)].v)
      if (v) return true;
    return false;
  };
  auto grow = [](Box3& r, const Box3& b) {
    r.minX = std::min(r.minX, b.minX), r.minY = std::min(r.minY, b.minY), r.minZ = std::min(r.minZ, b.minZ);
    r.maxX = std::max(r.maxX, b.maxX), r.maxY = std::max(r.maxY, b.maxY), r.maxZ = std::max(r.maxZ, b.maxZ);
  };
  // The content of one LOD; with finerLod >= 0, only where that finer LOD holds no BT.
  auto scan = [&](int lod, int finerLod) {
    Box3 r;
    const int w = 1 << lod;
    const bool finer = finerLod >= 0 && anyBt(finerLod);
    // Indices -2..1 cover the whole cube, as 4 BTs of 8 voxels span -16..15.
    for (int bz = -2; bz < 2; ++bz)
      for (int by = -2; by < 2; ++by)
        for (int bx = -2; bx < 2; ++bx) {
          if (!btStored(lod, bx, by, bz)) continue;
          const Box3 bt = Box3::Make(bx * 8 * w, by * 8 * w, bz * 8 * w, (bx + 1) * 8 * w, (by + 1) * 8 * w, (bz + 1) * 8 * w);
          if (!overlapsLimit(bt)) continue;
          // Whole-BT mode ignores the finer LOD and takes precedence over perVoxel.
          if (c.wholeBt) {
            grow(r, bt);
          } else if (c.perVoxel) {
            for (int z = bz * 8; z < bz * 8 + 8; ++z)
              for (int y = by * 8; y < by * 8 + 8; ++y)
                for (int x = bx * 8; x < bx * 8 + 8; ++x) {
                  if (!occ[static_cast<std::size_t>(lod)].At(x, y, z)) continue;
                  // The finer BT under this voxel: 4 voxels here make 8 there.
                  if (finer && btStored(finerLod, FloorDiv(x, 4), FloorDiv(y, 4), FloorDiv(z, 4))) continue;
                  const Box3 vb = Box3::Make(x * w, y * w, z * w, (x + 1) * w, (y + 1) * w, (z + 1) * w);
                  // The limit is applied again per voxel, because a BT that overlaps it can still
                  // hold voxels outside.
                  if (overlapsLimit(vb)) grow(r, vb);
                }
          } else {
            bool under = false;
            // The three bits of g select one of the eight finer BTs under this one; bx = -1 covers
            // finer indices -2 and -1. A single stored one drops the whole coarse BT.
            for (int g = 0; g < 8 && finer; ++g)
              under = under || btStored(finerLod, 2 * bx + (g & 1), 2 * by + ((g >> 1) & 1), 2 * bz + ((g >> 2) & 1));
            if (!under) grow(r, bt);
          }
        }
    return r;
  };
  auto valid = [](const Box3& b) { return b.maxX >= b.minX; };
  Box3 united;
  // Each LOD is masked only by the one directly below it, and the first by none, so LOD 0 content
  // alone does not hide anything in LOD 2.
  for (int i = c.first; i <= c.last; ++i) {
    const Box3 s = scan(i, i > c.first ? i - 1 : -1);
    if (valid(s)) grow(united, s);
  }
  // The fast query is modelled without masking: each LOD's box is compared with that of the last
  // non-empty LOD before it, not with the accumulated result.
  Box3 fast, previous;
  for (int i = c.first; i <= c.last; ++i) {
    const Box3 s = scan(i, -1);
    if (!valid(s)) continue;
    if (!valid(previous)) {
      fast = s;
    } else {
      const int a = (1 << i) * (c.perVoxel ? 1 : 8);
      // The previous box is first rounded outwards to the grid of the current LOD, so a difference
      // due only to coarser cells moves nothing. Per voxel at LOD 2 the step is 4: a previous minX
      // of -5 becomes -8, so -8 changes nothing and -12 does.
      const int pmin[3] = {FloorDiv(previous.minX, a) * a, FloorDiv(previous.minY, a) * a, FloorDiv(previous.minZ, a) * a};
      const int pmax[3] = {-FloorDiv(-previous.maxX, a) * a, -FloorDiv(-previous.maxY, a) * a,
                           -FloorDiv(-previous.maxZ, a) * a};
      // The side is assigned, not merged, so it can move inwards. With minX of -16, -6 and -12 at
      // LODs 0 to 2 per voxel, LOD 1 leaves -16, then LOD 2 compares -12 with -8 and sets -12.
      if (s.minX < pmin[0]) fast.minX = s.minX;
      if (s.minY < pmin[1]) fast.minY = s.minY;
      if (s.minZ < pmin[2]) fast.minZ = s.minZ;
      if (s.maxX > pmax[0]) fast.maxX = s.maxX;
      if (s.maxY > pmax[1]) fast.maxY = s.maxY;
      if (s.maxZ > pmax[2]) fast.maxZ = s.maxZ;
    }
    // Reached only for LODs with content, so an empty LOD in between does not reset the
    // comparison.
    previous = s;
  }
  ASSERT_TRUE(valid(united));
  const Box3* lim = c.withLimit ? &limit : nullptr;
  EXPECT_EQ(head->GetContentAABB(c.first, c.last, c.perVoxel, lim, c.wholeBt), united);
  EXPECT_EQ(head->GetContentAABBDcFast(c.first, c.last, c.perVoxel, lim, c.wholeBt), fast);
}

// Seeds 28 and 29 repeat the flags of 21 and 22 on other volumes; the remaining cases vary the LOD
// range, the limit and whole-BT mode.
INSTANTIATE_TEST_SUITE_P(
    Flags, BoundsReference,
    ::testing::Values(BoundsCase{0, 2, true, false, false, 21}, BoundsCase{0, 2, false, false, false, 22},
                      BoundsCase{0, 2, false, true, false, 23}, BoundsCase{1, 2, true, false, false, 24},
                      BoundsCase{0, 0, true, false, true, 25}, BoundsCase{0, 2, true, false, true, 26},
                      BoundsCase{0, 1, false, false, true, 27}, BoundsCase{0, 2, true, false, false, 28},
                      BoundsCase{0, 2, false, false, false, 29}));

}  // namespace
}  // namespace yq::volume
