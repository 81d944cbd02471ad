// The voxel colour cache over a generated collection's colour layers: reads by flags,
// cached and filtered samples, window scrolling and packing; and the matter-tool
// context's slots and its once-only mask reports.
#include <gtest/gtest.h>

#include <optional>

#include "InteractWorld.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVoxelColourCache.h"
#include "support/LegacyLogCapture.h"

namespace yq::volume {
namespace {

using Cache = VoxelColourCache;
constexpr float kDefault[4] = {0.25f, 0.5f, 0.75f, 1.0f};
constexpr uint32_t kAll = 0xFFFFFFFFu;

class Colours : public ::testing::Test {
 protected:
  void SetUp() override {
    cache.SetCollection(world.head);
    ASSERT_EQ(cache.InitLods(uint64_t(0) | uint64_t(14) << 32, nullptr), 0);
  }
  void Paint(int lod, int32_t x, int32_t y, int32_t z, Rgb c) {
    world.head->GetView(lod).slots[6].lod->WriteVoxel32({x, y, z}, PackC32(c));
  }
  interact_test::World world;
  Cache cache;
};

TEST(ColourCacheEntry, Packing) {
  Cache::Entry e;
  const float c[4] = {1.0f, 0.5f, 0.0f, -3.0f};
  e.SetColour(c);
  const ColourSample s = e.Unpacked();
  EXPECT_EQ(s.colour[0], 1.0f);
  EXPECT_EQ(s.colour[1], 128.0f / 255.0f);
  EXPECT_EQ(s.colour[2], 0.0f);
  EXPECT_EQ(s.colour[3], 0.0f);
}

TEST_F(Colours, ReadByFlags) {
  const int32_t at[3] = {8, 8, 8};
  // Nothing asked: the default, nothing counted.
  ColourSample s = _DemoInteract::ReadVoxelColour(cache, 0, 0, at, kDefault);
  EXPECT_EQ(s.level, 255);
  EXPECT_EQ(s.tag, 0);
  EXPECT_EQ(s.colour[1], 0.5f);
  EXPECT_EQ(cache.counters[0].found + cache.counters[0].notFound, 0u);
  // No colour anywhere: every asked lookup misses.
  s = _DemoInteract::ReadVoxelColour(cache, 0, kAll, at, kDefault);
  EXPECT_EQ(s.tag, 0);
  EXPECT_EQ(cache.counters[0].notFound, 3u);
  // A 16-bit colour under an empty 32-bit one: the 32-bit read misses and falls through.
  world.head->GetView(0).slots[5].lod->WriteVoxel16({8, 8, 8}, uint16_t(31 | 63 << 5));
  s = _DemoInteract::ReadVoxelColour(cache, 0, kAll, at, kDefault);
  EXPECT_EQ(s.tag, 16);
  EXPECT_EQ(s.level, 0);
  EXPECT_FLOAT_EQ(s.colour[0], 1.0f);
  EXPECT_FLOAT_EQ(s.colour[1], 1.0f);
  EXPECT_FLOAT_EQ(s.colour[2], 0.0f);
  EXPECT_EQ(cache.counters[0].notFound, 4u);
  EXPECT_EQ(cache.counters[0].found, 1u);
  Paint(0, 8, 8, 8, {0.0f, 0.0f, 1.0f});
  s = _DemoInteract::ReadVoxelColour(cache, 0, Cache::kColour32, at, kDefault);
  EXPECT_EQ(s.tag, 32);
  EXPECT_FLOAT_EQ(s.colour[2], 1.0f);
  // A row the collection does not have reads nothing.
  s = _DemoInteract::ReadVoxelColour(cache, 99, kAll, at, kDefault);
  EXPECT_EQ(s.tag, 0);
}

// The 16-bit colour layer keeps world y and z exchanged, as the files hold it: a colour
// stored for a world voxel is read at that voxel, at its own LOD and, after the plotter
// rebuilds the coarser LODs, at the voxel above it. The voxels have y != z.
TEST_F(Colours, SixteenBitColoursAreReadAtTheirWorldVoxel) {
  struct Case {
    int32_t at[3];
    uint16_t colour;  // 5-6-5
  } const cases[] = {{{8, 3, 12}, 31}, {{5, 14, 2}, 63 << 5}, {{1, 0, 9}, 31u << 11}};
  for (const Case& c : cases)
    world.head->GetView(0).slots[5].lod->WriteVoxel16({c.at[0], c.at[2], c.at[1]}, c.colour);
  world.head->DownsampleLods(world.head->GetSlot(5), 0, 1, false, std::nullopt, false, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at[0] << "," << c.at[1] << "," << c.at[2]);
    const float want[3] = {float(c.colour & 0x1f) / 31.0f, float((c.colour >> 5) & 0x3f) / 63.0f,
                           float(c.colour >> 11) / 31.0f};
    ColourSample s = _DemoInteract::ReadVoxelColour(cache, 0, Cache::kColour16, c.at, kDefault);
    EXPECT_EQ(s.tag, 16);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(s.colour[k], want[k]);
    const int32_t above[3] = {c.at[0] & ~1, c.at[1] & ~1, c.at[2] & ~1};
    s = _DemoInteract::ReadVoxelColour(cache, 1, Cache::kColour16, above, kDefault);
    EXPECT_EQ(s.tag, 16) << "the rebuilt LOD holds the colour above the voxel";
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.colour[k], want[k], 0.1f);
  }
}

// Block colours: the 32-bit colours of a block of 4 x 2 x 2 voxels, compressed into the
// collection's block colour layer, are read back at every voxel of their block, from the
// block at (x >> 2, y >> 1, z >> 1); the neighbouring block of the same brick holds none.
TEST_F(Colours, BlockColoursAreReadFromTheVoxelsBlock) {
  struct Case {
    int32_t at[3];
    Rgb colour;  // exact in 5:6:5
  } const cases[] = {{{9, 5, 6}, {1, 0, 0}}, {{20, 3, 13}, {0, 1, 0}}, {{-7, 5, -3}, {0, 0, 1}}, {{1, 0, 0}, {1, 1, 1}}};
  auto forBlock = [](const int32_t at[3], auto&& f) {
    for (int32_t z = 0; z < 2; ++z)
      for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) {
          const int32_t v[3] = {(at[0] & ~3) + x, (at[1] & ~1) + y, (at[2] & ~1) + z};
          f(v);
        }
  };
  for (const Case& c : cases) forBlock(c.at, [&](const int32_t v[3]) { Paint(0, v[0], v[1], v[2], c.colour); });
  ASSERT_EQ(world.head->CompressC32ToC4(world.head->GetSlot(6), world.head->GetSlot(3), 0, 0, false, nullptr), 0);
  for (const Case& c : cases) {
    forBlock(c.at, [&](const int32_t v[3]) {
      SCOPED_TRACE(testing::Message() << v[0] << "," << v[1] << "," << v[2]);
      const ColourSample s = _DemoInteract::ReadVoxelColour(cache, 0, Cache::kBlockColour, v, kDefault);
      EXPECT_EQ(s.tag, 4);
      EXPECT_EQ(s.level, 0);
      EXPECT_FLOAT_EQ(s.colour[0], c.colour.r);
      EXPECT_FLOAT_EQ(s.colour[1], c.colour.g);
      EXPECT_FLOAT_EQ(s.colour[2], c.colour.b);
      EXPECT_EQ(s.colour[3], 1.0f);
    });
    const int32_t next[3] = {c.at[0] ^ 4, c.at[1], c.at[2]};
    EXPECT_EQ(_DemoInteract::ReadVoxelColour(cache, 0, Cache::kBlockColour, next, kDefault).tag, 0);
  }
}

TEST_F(Colours, InitLods) {
  Cache c;
  EXPECT_EQ(c.InitLods(uint64_t(5) | uint64_t(3) << 32, nullptr), 0);
  EXPECT_EQ(c.firstLod, 5);
  EXPECT_EQ(c.lastLod, 3);
  for (const auto& t : c.tables) EXPECT_EQ(t.entries, nullptr);
  std::vector<Cache::Entry> storage(Cache::kMaxLods * Cache::kEntries);
  EXPECT_EQ(c.InitLods(uint64_t(2) | uint64_t(40) << 32, storage.data()), 0);  // last clamped to 14
  EXPECT_EQ(c.lastLod, 14);
  EXPECT_EQ(c.tables[2].entries, storage.data());
  EXPECT_EQ(c.tables[3].entries, storage.data() + Cache::kEntries);
  EXPECT_EQ(c.tables[2].owned, nullptr);
  EXPECT_EQ(c.tables[2].origin[0], INT32_MAX);
}

TEST(ColourCacheWindow, Scrolling) {
  std::array<Cache::Entry, Cache::kEntries> entries{};
  Cache::LodTable t;
  t.entries = entries.data();
  t.origin[0] = t.origin[1] = t.origin[2] = 0;
  auto fill = [&] {
    for (auto& e : entries) e.level = 3, e.tag = 32;
  };
  auto cleared = [&] {
    int n = 0;
    for (const auto& e : entries) n += e.level == -1 && e.tag == 0;
    return n;
  };
  struct Case {
    int32_t d[3];
    int cleared;
  } cases[] = {{{8, 0, 0}, 128}, {{1, 0, 0}, 16}, {{-1, 0, 0}, 16}, {{0, 1, 0}, 32}, {{0, 0, -2}, 64},
               {{1, 1, 0}, 16 + 32 - 4}, {{0, -4, 0}, 128}, {{0, 0, 0}, 0}};
  for (const Case& c : cases) {
    fill();
    const uint64_t before = t.invalidated;
    t.Scroll(c.d[0], c.d[1], c.d[2]);
    EXPECT_EQ(cleared(), c.cleared) << c.d[0] << c.d[1] << c.d[2];
    EXPECT_EQ(t.invalidated - before, uint64_t(c.cleared));
  }
}

// The first lookup always misses and clears the window, negative cells too; the origin
// differences wrap instead of overflowing.
TEST_F(Colours, FirstLookupMissesAndClears) {
  for (int32_t x : {5, -5, INT32_MIN, INT32_MAX}) {
    Cache c;
    c.SetCollection(world.head);
    ASSERT_EQ(c.InitLods(uint64_t(0) | uint64_t(14) << 32, nullptr), 0);
    ColourRange r;
    const int32_t at[3] = {x, 0, 0};
    c.SampleColour(r, kAll, at, 14, 14, 0, kDefault);
    EXPECT_EQ(c.tables[14].windowMisses, 1u) << x;
    EXPECT_EQ(c.tables[14].fullResets, 1u) << x;
    c.SampleColour(r, kAll, at, 14, 14, 0, kDefault);
    EXPECT_EQ(c.tables[14].windowHits, 1u) << x;
    EXPECT_EQ(c.counters[14].cacheHits, 1u) << x;
  }
}

// The first lookup's window starts at the looked-up cell itself, whatever its sign: the
// window then reaches seven cells up in x and three in y and z, so a later lookup there
// hits it without clearing anything.
TEST_F(Colours, FirstLookupPutsTheWindowOriginOnTheCell) {
  constexpr int32_t kCell = 1 << 14;  // one cell of LOD 14
  struct Case {
    int32_t at[3];       // first lookup
    int32_t origin[3];   // its cell
    int32_t later[3];    // a lookup inside the window that cell starts
  } cases[] = {
      {{5, 5, 5}, {0, 0, 0}, {7 * kCell + 5, 3 * kCell + 5, 3 * kCell + 5}},
      {{-5, 5, 5}, {-1, 0, 0}, {6 * kCell + 5, 3 * kCell + 5, 3 * kCell + 5}},
      {{-5, -5, -5}, {-1, -1, -1}, {6 * kCell + 5, 2 * kCell + 5, 2 * kCell + 5}},
      {{-3 * kCell, 5, -7 * kCell - 1}, {-3, 0, -8}, {4 * kCell + 5, 3 * kCell + 5, -5 * kCell - 1}},
  };
  for (const Case& k : cases) {
    Cache c;
    c.SetCollection(world.head);
    ASSERT_EQ(c.InitLods(uint64_t(0) | uint64_t(14) << 32, nullptr), 0);
    ColourRange r;
    c.SampleColour(r, kAll, k.at, 14, 14, 0, kDefault);
    const Cache::LodTable& t = c.tables[14];
    for (int a = 0; a < 3; ++a) EXPECT_EQ(t.origin[a], k.origin[a]) << k.at[0] << "," << k.at[1] << "," << k.at[2];
    c.SampleColour(r, kAll, k.later, 14, 14, 0, kDefault);
    EXPECT_EQ(t.windowMisses, 1u) << k.at[0] << "," << k.at[1] << "," << k.at[2];
    EXPECT_EQ(t.windowHits, 1u) << k.at[0] << "," << k.at[1] << "," << k.at[2];
    EXPECT_EQ(t.invalidated, 128u) << k.at[0] << "," << k.at[1] << "," << k.at[2];
    EXPECT_EQ(t.fullResets, 1u) << k.at[0] << "," << k.at[1] << "," << k.at[2];
  }
}

TEST_F(Colours, ColourAtTheRequestedLodIsReadDirectly) {
  Paint(2, 40, 40, 40, {1.0f, 0.0f, 0.0f});
  ColourRange r;
  const int32_t at[3] = {40, 40, 40};
  const ColourSample s = cache.SampleColour(r, kAll, at, 2, 14, 3, kDefault);
  EXPECT_EQ(s.tag, 32);
  EXPECT_EQ(r.lowest, 2);
  EXPECT_EQ(r.highest, 2);
  for (const auto& t : cache.tables) EXPECT_EQ(t.lookups, 0u);
}

TEST_F(Colours, TopLodWithoutColourGivesTheDefaultThenItsCachedLevel) {
  ColourRange r;
  const int32_t at[3] = {100, 100, 100};
  ColourSample s = cache.SampleColour(r, kAll, at, 4, 4, 4, kDefault);
  EXPECT_EQ(s.tag, 0);
  EXPECT_EQ(r.lowest, -1);
  EXPECT_EQ(s.colour[2], 0.75f);
  s = cache.SampleColour(r, kAll, at, 4, 4, 4, kDefault);
  EXPECT_EQ(s.level, 5);
  EXPECT_EQ(r.lowest, 5);
  EXPECT_EQ(r.highest, 5);
  EXPECT_NEAR(s.colour[2], 0.75f, 1.0f / 255.0f);
}

TEST_F(Colours, BelowTheTopWithoutColourIsTransparentRed) {
  ColourRange r;
  const int32_t at[3] = {100, 100, 100};
  const ColourSample s = cache.SampleColour(r, kAll, at, 1, 4, 2, kDefault);
  EXPECT_EQ(s.tag, 0);
  EXPECT_EQ(s.level, 255);
  EXPECT_EQ(r.lowest, -1);
  EXPECT_EQ(s.colour[0], 1.0f);
  EXPECT_EQ(s.colour[3], 0.0f);
}

// No colour at LOD 1; LOD 2 holds green around the position: the blend of LOD 2.
TEST_F(Colours, FilteredFromTheCoarserLod) {
  for (int z = 0; z < 64; z += 4)
    for (int y = 0; y < 64; y += 4)
      for (int x = 0; x < 64; x += 4) Paint(2, x, y, z, {0.0f, 1.0f, 0.0f});
  ColourRange r;
  const int32_t at[3] = {30, 30, 30};
  const ColourSample s = cache.SampleColour(r, kAll, at, 1, 6, 2, kDefault);
  EXPECT_EQ(s.tag, 32);
  EXPECT_EQ(s.level, 2);
  EXPECT_EQ(r.lowest, 2);
  EXPECT_EQ(r.highest, 2);
  EXPECT_NEAR(s.colour[1], 1.0f, 1e-5f);
  EXPECT_NEAR(s.colour[0], 0.0f, 1e-5f);
  // A second sample nearby reuses the window's cells.
  const uint64_t recomputes = cache.counters[2].recomputes;
  const int32_t near[3] = {31, 30, 30};
  cache.SampleColour(r, kAll, near, 1, 6, 2, kDefault);
  EXPECT_EQ(cache.counters[2].recomputes, recomputes);
  EXPECT_GT(cache.counters[2].cacheHits, 0u);
}

// Half the corners found at LOD 2, the others only at LOD 3: the level is 2 and the tags
// are those of the finest corners.
TEST_F(Colours, MixedCornerLevels) {
  for (int z = 0; z < 64; z += 4)
    for (int y = 0; y < 64; y += 4)
      for (int x = 0; x < 64; x += 4) {
        if (x < 28) world.head->GetView(2).slots[5].lod->WriteVoxel16({x, y, z}, uint16_t(31));
        Paint(3, x & ~7, y & ~7, z & ~7, {0.0f, 0.0f, 1.0f});
      }
  ColourRange r;
  const int32_t at[3] = {28, 30, 30};  // corners at x 26 and 30
  const ColourSample s = cache.SampleColourFiltered(r, Cache::kColour16 | Cache::kColour32, at, 2, 6, 2, kDefault);
  EXPECT_EQ(s.level, 2);
  EXPECT_EQ(s.tag, 16);
  EXPECT_EQ(r.lowest, 2);
  EXPECT_EQ(r.highest, 3);
}

TEST(TrilerpColour, Corners) {
  std::array<std::array<float, 4>, 8> c{};
  for (int j = 0; j < 8; ++j) c[size_t(j)] = {float(j & 1), float(j >> 1 & 1), float(j >> 2 & 1), 1.0f};
  const auto mid = TrilerpColour(c, 0.25f, 0.5f, 1.0f);
  EXPECT_FLOAT_EQ(mid[0], 0.25f);
  EXPECT_FLOAT_EQ(mid[1], 0.5f);
  EXPECT_FLOAT_EQ(mid[2], 1.0f);
  EXPECT_FLOAT_EQ(mid[3], 1.0f);
}

// --- the matter-tool context ---

TEST(DemoInteract, SlotsAndColours) {
  interact_test::World world;
  _DemoInteract ctx;
  ctx.InitContext();
  EXPECT_EQ(ctx.paintedLayer, -1);
  EXPECT_TRUE(ctx.btBox.IsEmpty());
  ctx.collection = world.head;
  ctx.projCore = &GetProjCore();
  ctx.SetMaterialParams();
  EXPECT_FLOAT_EQ(ctx.slots[2].colour[0], 1.243125f);
  EXPECT_FLOAT_EQ(ctx.slots[9].colour[1], 0.1848f);
  EXPECT_EQ(ctx.slots[0].colour[0], 0.0f);
  _DemoInteract::masksReported = true;
  ctx.LoadMaterialMasks(0);
  EXPECT_EQ(ctx.slots[0].layerId, world.head->GetSlot(0));
  EXPECT_EQ(ctx.slots[1].layerId, world.head->GetSlot(25));
  for (int i = 0; i < _DemoInteract::kSlotCount; ++i) {
    EXPECT_NE(ctx.slots[size_t(i)].lodHandle, nullptr) << i;
    EXPECT_EQ(ctx.slots[size_t(i)].lod, 0);
    if (i >= 2) {
      EXPECT_EQ(world.layers->GetLayer(uint32_t(ctx.slots[size_t(i)].layerId))->name, _DemoInteract::kSlotNames[size_t(i)]);
    }
  }
  EXPECT_STREQ(_DemoInteract::kSlotNames[2], "bedrock mask");
  EXPECT_STREQ(_DemoInteract::kSlotNames[13], "bronze mask");
  ctx.LoadMaterialMasks(40);  // no such LOD: handles null, nothing reported
  EXPECT_EQ(ctx.slots[3].lodHandle, nullptr);
  EXPECT_NE(ctx.slots[3].layer, nullptr);
}

TEST(DemoInteract, MissingMasksAreReportedOncePerProcess) {
  auto layers = yq::database::LayerManager::CreateInMemory(13);
  _KqVPlotterHead bare(0);
  bare.SetLodParams(0, 0, 0, -1);
  bare.Init(0, nullptr, layers.get(), "bare");
  const auto id = layers->AddLayer();
  layers->GetLayer(id)->name = "gold mask";  // a layer without LODs
  legacy_test::LegacyLogCapture log;
  _DemoInteract::masksReported = false;
  for (int run = 0; run < 2; ++run) {
    _DemoInteract ctx;
    ctx.InitContext();
    ctx.collection = &bare;
    ctx.LoadMaterialMasks(0);
    EXPECT_EQ(ctx.slots[10].layer, layers->GetLayer(id));
    EXPECT_EQ(ctx.slots[10].lodHandle, nullptr);
  }
  EXPECT_EQ(log.Count("WARN: _DemoInteract: material mask 'sand mask' not loaded!\n"), 1u);
  EXPECT_EQ(log.Count("WARN: _DemoInteract: material mask '/volume' not loaded!\n"), 1u);
  EXPECT_EQ(log.Count("NOTE: _DemoInteract: material mask 'gold mask' highest LOD not present.\n"), 1u);
  EXPECT_EQ(log.Count("WARN: "), 13u);
}

}  // namespace
}  // namespace yq::volume
