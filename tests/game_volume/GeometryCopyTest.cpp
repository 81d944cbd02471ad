// The geometry copy agent: transform and constraint set-up, the level loop, the
// whole-BT and per-voxel kernels for every width, the dispatch errors, refused and
// clamped requests, source removal and parallel copies.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../support/LegacyLogCapture.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "game_volume/kqVolumeAgentGeometryCopy.h"

namespace YQPlotterAgent {
namespace {

using namespace yq::database;

constexpr bool Exch(uint32_t k) { return k == 1 || k == 4 || k == 7; }

// A voxel value of a width at a world position (y and z exchanged for 2, 16, 128 bits).
void PutVoxel(LayerLod& lod, const Vec3i& p, uint32_t k, uint64_t value) {
  const Vec3i e = Exch(k) ? Vec3i{p.x, p.z, p.y} : p;
  BtRef h = lod.GetBt(lod.BtPositionOf(e, k));
  uint8_t* d = h.GetWriteData();
  const uint32_t i = lod.IndexInBt(e, k), bits = 1u << k;
  if (bits < 8) {
    const uint32_t bit = i * bits, mask = ((1u << bits) - 1u) << (bit & 7);
    d[bit >> 3] = static_cast<uint8_t>((d[bit >> 3] & ~mask) | ((value << (bit & 7)) & mask));
  } else {
    std::memset(d + i * (bits / 8), 0, bits / 8);
    std::memcpy(d + i * (bits / 8), &value, std::min<uint32_t>(bits / 8, 8));
  }
}

uint64_t GetVoxel(LayerLod& lod, const Vec3i& p, uint32_t k) {
  const Vec3i e = Exch(k) ? Vec3i{p.x, p.z, p.y} : p;
  ReadBtRef h = lod.GetReadBt(lod.BtPositionOf(e, k));
  if (!h.Exists()) return 0;
  const uint8_t* d = h.GetReadData();
  const uint32_t i = lod.IndexInBt(e, k), bits = 1u << k;
  if (bits < 8) return (d[(i * bits) >> 3] >> ((i * bits) & 7)) & ((1u << bits) - 1u);
  uint64_t v = 0;
  std::memcpy(&v, d + i * (bits / 8), std::min<uint32_t>(bits / 8, 8));
  return v;
}

uint64_t ValueFor(uint32_t k, int i) {
  const uint32_t bits = 1u << k;
  return bits >= 64 ? 0x0102030405060708ull * static_cast<uint64_t>(i + 1) : 1 + (static_cast<uint64_t>(i) % ((1ull << bits) - 1));
}

struct Collection {
  std::unique_ptr<LayerManager> layers = LayerManager::CreateInMemory(13);
  _KqVPlotterHead head{0};
  Collection() { head.Init(0, nullptr, layers.get(), "c"); }
  // A layer of width code k whose LODs have SDPs first..first + count - 1.
  Layer* Add(const char* name, uint32_t k, int first, int count) {
    const auto id = static_cast<int32_t>(layers->AddLayer());
    Layer* l = layers->GetLayer(id);
    l->name = name;
    l->bitsCode = k;
    l->AddLod(3, static_cast<uint32_t>(first));
    for (int i = 1; i < count; ++i) l->AddNextLod();
    return l;
  }
};

class GeometryCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    context.ResetSlots();
    context.slots[0] = {&src.head, 3};
  }
  _CopyStats Copy(const char* name, const Vec3i& offset, const _CopyConstraint& options = {}, uint32_t verbosity = 0,
                  int32_t createMode = 0) {
    _CopyStats r;
    _CopyTransf t;
    t.dPosWc = offset;
    return _GeometryCopyAgent::CopyLayerByName(context, r, &dst.head, name, 0, LayerManager::EndsWith, createMode,
                                               options, t, verbosity, nullptr);
  }
  _AgentContext context;
  Collection src, dst;
};

TEST_F(GeometryCopy, TransformKindsFromOffsets) {
  Layer* one = src.Add("one", 0, 1, 2);   // SDP 1: voxel 2, BT 16
  Layer* two = src.Add("two", 1, 1, 2);   // 2-bit: world extents 16 x 8 x 16 after the exchange
  struct Case {
    Layer* layer;
    Vec3i offset;
    int kind;
    Vec3i dPosWc, scaledLog;
  } cases[] = {
      {one, {0, 0, 0}, NONE, {0, 0, 0}, {0, 0, 0}},
      {one, {-1, 0, 0}, NONE, {0, 0, 0}, {0, 0, 0}},   // -v/2 rounds to 0
      {one, {1, 0, 0}, WCPOS, {2, 0, 0}, {0, 0, 0}},   // halves go up
      {one, {-2, 3, 0}, WCPOS, {-2, 4, 0}, {-1, 0, 0}},
      {one, {16, -32, 48}, LOGPOS, {16, -32, 48}, {1, -2, 3}},
      {two, {0, 8, 0}, LOGPOS, {0, 8, 0}, {0, 0, 1}},  // y world -> z storage, doubled
      {two, {0, 0, 8}, WCPOS, {0, 0, 8}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    _LodCopySpec spec;
    spec.layer.src_layer = c.layer;
    spec.src_lod = c.layer->GetLod(0);
    spec.SetTransf(c.offset);
    EXPECT_EQ(spec.transf.kind, c.kind) << c.offset.x << "," << c.offset.y << "," << c.offset.z;
    EXPECT_EQ(spec.transf.dPosWc, c.dPosWc);
    EXPECT_EQ(spec.transf.scaledDPosLog, c.scaledLog);
  }
  // At SDP 0 nothing is rounded.
  Layer* fine = src.Add("fine", 0, 0, 1);
  _LodCopySpec spec;
  spec.layer.src_layer = fine;
  spec.src_lod = fine->GetLod(0);
  spec.SetTransf({1, 0, 0});
  EXPECT_EQ(spec.transf.kind, WCPOS);
  EXPECT_EQ(spec.transf.dPosWc, (Vec3i{1, 0, 0}));
}

TEST_F(GeometryCopy, BtAlignedOffsetsPerWidth) {
  struct Case {
    int sdp;
    uint32_t bits;
    Vec3i offset;
    bool aligned;
  } cases[] = {
      {1, 2, {0, 8, 0}, true},   {1, 2, {0, 0, 8}, false}, {1, 1, {16, 16, 16}, true}, {1, 1, {8, 0, 0}, false},
      {0, 32, {4, 2, 2}, true},  {0, 32, {4, 2, 1}, false}, {0, 512, {1, -1, 2}, true}, {2, 16, {-16, 8, 16}, true},
      {2, 16, {16, 16, 8}, false}, {0, 3, {8, 4, 4}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_GeometryCopyAgent::_IsBtAlignedOffset(c.sdp, c.bits, true, c.offset), c.aligned)
        << c.sdp << " " << c.bits << " " << c.offset.x << "," << c.offset.y << "," << c.offset.z;
  // Without the exchange flag the 2-bit extents stay (16, 16, 8).
  EXPECT_TRUE(_GeometryCopyAgent::_IsBtAlignedOffset(1, 2, false, {0, 0, 8}));
}

TEST_F(GeometryCopy, ConstraintTestFromTheBox) {
  Layer* l = src.Add("l", 5, 1, 1);  // 32-bit: factors (2, 4, 4), BT 16
  _LodCopySpec spec;
  spec.layer.src_layer = l;
  spec.src_lod = l->GetLod(0);
  _CopyConstraint o;
  o.aabb = Box3::Make(0, 0, 0, 8, 4, 4);
  spec.SetConstraint(o);
  EXPECT_EQ(spec.constraint.test, CT_NONE);  // no test asked: the box does not matter
  o.test = 1;
  spec.SetConstraint(o);
  EXPECT_EQ(spec.constraint.test, CT_IN_AABB_BT);
  EXPECT_EQ(spec.constraint.aabb_scaled, Box3::Make(0, 0, 0, 16, 16, 16));
  EXPECT_EQ(spec.constraint.aabb_bt, Box3::Make(0, 0, 0, 1, 1, 1));
  o.aabb = Box3::Make(2, 0, 0, 8, 4, 4);
  spec.SetConstraint(o);
  EXPECT_EQ(spec.constraint.test, CT_IN_AABB);
  EXPECT_EQ(spec.constraint.max_sdp, 0);
}

// Every width at two levels, by whole BTs (LOGPOS) and voxel by voxel (WCPOS), with
// the destination read back in world positions.
TEST_F(GeometryCopy, AlignedAndUnalignedCopiesPerWidth) {
  for (uint32_t k = 0; k <= 8; ++k) {
    for (int level = 0; level < 2; ++level) {
      for (bool aligned : {true, false}) {
        SCOPED_TRACE(testing::Message() << "k=" << k << " level=" << level << " aligned=" << aligned);
        Collection s, d;
        context.slots[0] = {&s.head, 3};
        Layer* a = s.Add("x", k, 1 + level, 1);
        Layer* b = d.Add("x", k, 1 + level, 1);
        const int v = 2 << level;
        std::vector<Vec3i> at = {{0, 0, 0}, {v, 2 * v, 3 * v}, {-v, 5 * v, -7 * v}, {9 * v, -3 * v, 4 * v}};
        for (int i = 0; i < static_cast<int>(at.size()); ++i) PutVoxel(*a->GetLod(0), at[static_cast<std::size_t>(i)], k, ValueFor(k, i));
        const int bt = 64 << level;  // 8 BT extents at least on every axis for any width
        const Vec3i off = aligned ? Vec3i{bt, -bt, 2 * bt} : Vec3i{v, 3 * v, -2 * v};
        _CopyStats r;
        _CopyTransf t;
        t.dPosWc = off;
        _GeometryCopyAgent::CopyLayerByName(context, r, &d.head, "x", 0, LayerManager::Equal, 0, {}, t, 0, nullptr);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.dst_lod_mask, 1u);
        const int64_t btCount = static_cast<int64_t>(a->GetLod(0)->GetBtCount());
        EXPECT_EQ(r.scan_vx_c, btCount * (512 >> k));
        if (aligned) {
          EXPECT_EQ(r.store_bt_c, btCount);
          EXPECT_EQ(r.store_bt_vx_c, btCount * (512 >> k));
          EXPECT_EQ(r.store_sep_vx_c, 0);
        } else {
          EXPECT_EQ(r.store_bt_c, 0);
          EXPECT_EQ(r.store_sep_vx_c, static_cast<int64_t>(at.size()));
        }
        for (int i = 0; i < static_cast<int>(at.size()); ++i) {
          const Vec3i p = at[static_cast<std::size_t>(i)];
          EXPECT_EQ(GetVoxel(*b->GetLod(0), {p.x + off.x, p.y + off.y, p.z + off.z}, k), ValueFor(k, i)) << i;
        }
      }
    }
  }
}

// Whole-BT copies of every level against BT-by-BT writes of the same BTs: random
// partial nodes with private bytes, attached constants of the source's layer set and
// bytes equal to a constant of the destination's, over a destination that already
// holds BTs; the copy twice, as a tool repeats it.
TEST_F(GeometryCopy, WholeLayerCopyEqualsWritingEachBt) {
  BlockBytes zero{}, ones, seven, three;
  ones.fill(0xFF);
  seven.fill(0x77);
  three.fill(0x33);
  for (const Vec3i off : {Vec3i{32, -64, 96}, Vec3i{-32, 0, 0}, Vec3i{0, 0, 0}, Vec3i{128, 32, -160}}) {
    SCOPED_TRACE(testing::Message() << off.x << "," << off.y << "," << off.z);
    Collection s, d, ref;
    s.layers->SetConstantBlocks({zero, ones, seven});
    d.layers->SetConstantBlocks({zero, ones, three});
    ref.layers->SetConstantBlocks({zero, ones, three});
    context.slots[0] = {&s.head, 3};
    Layer* a = s.Add("x", 0, 1, 2);  // BTs of 16 and 32 units
    Layer* b = d.Add("x", 0, 1, 2);
    Layer* c = ref.Add("x", 0, 1, 2);
    uint32_t r = 7;
    auto next = [&] { return r = r * 1664525u + 1013904223u, r >> 8; };
    auto fill = [&](Layer* l, uint32_t lod, int count, uint32_t seed) {
      r = seed;
      for (int i = 0; i < count; ++i) {
        BtRef h = l->GetBt(lod, {static_cast<int>(next() % 19) - 9, static_cast<int>(next() % 13) - 6,
                                 static_cast<int>(next() % 11) - 5});
        const uint32_t kind = next() % 6;
        if (kind == 0) {
          h.SetBlockIndex(next() % 3, true, nullptr);
        } else {
          uint8_t* w = h.GetWriteData();
          if (kind == 1) std::memset(w, 0x33, 64);
          else
            for (int j = 0; j < 64; ++j) w[j] = static_cast<uint8_t>(next());
        }
      }
    };
    for (uint32_t lod = 0; lod < 2; ++lod) {
      fill(a, lod, 500, 11 + lod);
      fill(b, lod, 200, 23 + lod);
      fill(c, lod, 200, 23 + lod);
    }
    for (int round = 0; round < 2; ++round) {
      _CopyStats st;
      _CopyTransf t;
      t.dPosWc = off;
      _GeometryCopyAgent::CopyLayerByName(context, st, &d.head, "x", 0, LayerManager::Equal, 0, {}, t, 0, nullptr);
      EXPECT_EQ(st.code, 0);
      int64_t bts = 0;
      for (uint32_t lod = 0; lod < 2; ++lod) {
        const int shift = 4 + static_cast<int>(lod);
        const Vec3i o{off.x >> shift, off.y >> shift, off.z >> shift};
        bts += static_cast<int64_t>(a->GetBtCount(lod));
        for (ReadBtIterator it = a->ReadBtIterator(lod, false); it.IsValid(); it.Next()) {
          uint8_t bytes[64];
          std::memcpy(bytes, it.GetReadData(), 64);
          const Vec3i p = it.GetBtPos();
          BtRef w = c->GetBt(lod, {p.x + o.x, p.y + o.y, p.z + o.z});
          std::memcpy(w.GetWriteData(), bytes, 64);
        }
      }
      EXPECT_EQ(st.store_bt_c, bts);
      EXPECT_EQ(st.store_bt_vx_c, bts * 512);
      EXPECT_EQ(st.scan_vx_c, bts * 512);
      EXPECT_EQ(st.dst_lod_mask, 3u);
      for (uint32_t lod = 0; lod < 2; ++lod) {
        EXPECT_EQ(b->GetBtCount(lod), c->GetBtCount(lod));
        EXPECT_EQ(b->GetSharedBtCount(lod), c->GetSharedBtCount(lod));
        ReadBtIterator x = b->ReadBtIterator(lod, false), y = c->ReadBtIterator(lod, false);
        for (; x.IsValid() && y.IsValid(); x.Next(), y.Next()) {
          ASSERT_EQ(x.GetBtPos(), y.GetBtPos());
          EXPECT_EQ(std::memcmp(x.GetReadData(), y.GetReadData(), 64), 0);
          ASSERT_EQ(x.InSharedStore(), y.InSharedStore());
          if (x.InSharedStore()) {
            EXPECT_EQ(x.GetBlockIndex(), y.GetBlockIndex());
          }
        }
        EXPECT_FALSE(x.IsValid() || y.IsValid());
      }
    }
  }
}

TEST_F(GeometryCopy, InPlaceBoxTestsChooseVoxelsByWorldPosition) {
  // 16-bit voxels: the box is tested on world positions although storage swaps y and z.
  Layer* a = src.Add("n16", 4, 1, 1);
  Layer* b = dst.Add("n16", 4, 1, 1);
  PutVoxel(*a->GetLod(0), {2, 4, 0}, 4, 0x1111);   // inside
  PutVoxel(*a->GetLod(0), {2, 0, 4}, 4, 0x2222);   // outside (z beyond the box)
  PutVoxel(*a->GetLod(0), {2, 6, 0}, 4, 0x3333);   // on the maximum: outside
  PutVoxel(*b->GetLod(0), {2, 0, 4}, 4, 0x7777);   // kept: a zero source never clears
  _CopyConstraint in;
  in.test = 1;
  in.aabb = Box3::Make(0, 0, 0, 4, 6, 2);
  auto r = Copy("n16", {0, 0, 0}, in);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.store_sep_vx_c, 1);
  EXPECT_EQ(GetVoxel(*b->GetLod(0), {2, 4, 0}, 4), 0x1111u);
  EXPECT_EQ(GetVoxel(*b->GetLod(0), {2, 0, 4}, 4), 0x7777u);
  EXPECT_EQ(GetVoxel(*b->GetLod(0), {2, 6, 0}, 4), 0u);
}

TEST_F(GeometryCopy, OutsideBoxSkipsWholeBtsInsideIt) {
  Layer* a = src.Add("v", 0, 1, 1);
  Layer* b = dst.Add("v", 0, 1, 1);
  PutVoxel(*a->GetLod(0), {0, 0, 0}, 0, 1);    // BT (0,0,0): inside the box
  PutVoxel(*a->GetLod(0), {32, 0, 0}, 0, 1);   // BT (2,0,0): outside
  _LodCopySpec spec;
  spec.layer.src_layer = a;
  spec.layer.dst_layer = b;
  spec.src_lod = a->GetLod(0);
  spec.dst_lod = b->GetLod(0);
  spec.src_lod_index = spec.dst_lod_index = 0;
  spec.constraint.test = CT_OUT_AABB_BT;
  spec.constraint.aabb = Box3::Make(0, 0, 0, 16, 16, 16);
  spec.constraint.aabb_bt = Box3::Make(0, 0, 0, 1, 1, 1);
  _CopyStats r;
  _DemoAtlasAgent::_CopyLOD(context, r, spec, 0);
  EXPECT_EQ(r.store_bt_c, 1);
  EXPECT_EQ(r.scan_vx_c, 512);
  EXPECT_EQ(GetVoxel(*b->GetLod(0), {32, 0, 0}, 0), 1u);
  EXPECT_EQ(GetVoxel(*b->GetLod(0), {0, 0, 0}, 0), 0u);
}

TEST_F(GeometryCopy, LevelLoopStopsWhereTheOffsetStopsBeingBtAligned) {
  Layer* a = src.Add("vol", 0, 1, 6);
  dst.Add("vol", 0, 1, 6);
  for (uint32_t i = 0; i < 6; ++i) PutVoxel(*a->GetLod(i), {0, 0, 0}, 0, 1);
  // 1024 is a whole BT at every SDP up to 7: only SDPs 1 to 3 are copied.
  auto r = Copy("vol", {1024, 0, 0});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.dst_lod_mask, 0x7u);
  EXPECT_EQ(r.store_bt_c, 3);
  // 16 is a whole BT at SDP 1 only: one level.
  r = Copy("vol", {16, 0, 0});
  EXPECT_EQ(r.dst_lod_mask, 0x1u);
  // min_sdp above every level: empty range, nothing done.
  _CopyConstraint o;
  o.min_sdp = 40;
  r = Copy("vol", {0, 0, 0}, o);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.dst_lod_mask, 0u);
  EXPECT_EQ(r.scan_vx_c, 0);
}

TEST_F(GeometryCopy, MissingLayersFollowTheCreationMode) {
  src.Add("only_src", 0, 1, 1);
  dst.Add("only_dst", 0, 1, 1);
  legacy_test::LegacyLogCapture log;
  const uint64_t before = dst.layers->GetLayerCount();
  struct Case {
    const char* name;
    int mode;
    const char* text;
  } cases[] = {
      {"only_dst", 0, "Source layer doesn't exist, nothing to copy.\n"},
      {"only_src", 0, "Warning: Destination layer doesn't exist and is not allowed to be created.\n"},
      {"neither", 1, "Warning: Both source and destination layers don't exist.\n"},
      {"only_src", 1, "ERROR: Layer-creating code not yet implemented!\n"},
      {"neither", 2, "ERROR: Layer-creating code not yet implemented!\n"},
  };
  for (const Case& c : cases) {
    log.Clear();
    auto r = Copy(c.name, {0, 0, 0}, {}, kCopyInfo, c.mode);
    EXPECT_EQ(r.code, -1) << c.name;
    EXPECT_EQ(r.scan_vx_c, 0);
    EXPECT_NE(log.Text().find(c.text), std::string::npos) << c.name << ": " << log.Text();
  }
  EXPECT_EQ(dst.layers->GetLayerCount(), before);
  // Quiet by default.
  log.Clear();
  Copy("only_src", {0, 0, 0});
  EXPECT_EQ(log.Text(), "");
}

TEST_F(GeometryCopy, RefusedRequestsCopyNothing) {
  Layer* a = src.Add("x", 3, 1, 1);
  Layer* b = dst.Add("x", 3, 1, 1);
  PutVoxel(*a->GetLod(0), {0, 0, 0}, 3, 9);
  legacy_test::LegacyLogCapture log;
  _CopyStats r;
  // A caller's kind and test outside the level lists are no refusal: the kind is not
  // read (the offset decides it) and any non-zero test limits the copy to the box.
  _CopyTransf odd;
  odd.kind = 7;
  odd.dPosWc = {8, 0, 0};
  _GeometryCopyAgent::CopyLayerByName(context, r, &dst.head, "x", 0, 0, 0, {}, odd, 0, nullptr);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(GetVoxel(*b->GetLod(0), {8, 0, 0}, 3), 9u);
  for (Layer* l : {a, b}) l->GetLod(0)->Clear();
  PutVoxel(*a->GetLod(0), {0, 0, 0}, 3, 9);
  _CopyConstraint boxed;
  boxed.test = 6;  // the default box is empty: nothing lies inside it
  r = Copy("x", {0, 0, 0}, boxed);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(b->GetLod(0)->GetBtCount(), 0u);

  // The level dispatch itself: a kind outside 0..3, a test outside 0..5.
  _LodCopySpec spec;
  spec.layer.src_layer = a;
  spec.src_lod = a->GetLod(0);
  spec.dst_lod = b->GetLod(0);
  spec.dst_lod_index = 0;
  spec.transf.kind = -1;
  log.Clear();
  _DemoAtlasAgent::_CopyLOD(context, r, spec, 0);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.dst_lod_mask, 0u);
  spec.transf.kind = NONE;
  spec.constraint.test = 9;
  _DemoAtlasAgent::_CopyLOD(context, r, spec, 0);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.scan_vx_c, 0);
  EXPECT_EQ(log.Text(),
            "Error: _DemoAtlasAgent::_CopyLOD: Invalid transform!\n"
            "Error: _DemoAtlasAgent::_CopyLODTransfTempl: Invalid constraint test!\n");
  EXPECT_EQ(b->GetLod(0)->GetBtCount(), 0u);

  // Layers of different widths, or a layer onto itself, are refused.
  dst.Add("w", 4, 1, 1);
  src.Add("w", 3, 1, 1);
  EXPECT_EQ(Copy("w", {0, 0, 0}).code, -1);
  context.slots[0] = {&dst.head, 1};
  EXPECT_EQ(Copy("x", {2, 0, 0}).code, -1);
}

// The caller's options say only whether the copy is limited to their box (any non-zero
// test), and of the caller's transform only the offset is read: neither a test value
// beyond the level tests nor a kind outside the level kinds refuses the copy.
TEST_F(GeometryCopy, CallerOptionsAndTransformAreReadOnlyForTheBoxAndTheOffset) {
  struct Case {
    uint8_t test;
    int32_t kind;
    bool outsideCopied;
  };
  for (const Case& c : {Case{6, WCPOS, false}, Case{255, WCPOS, false}, Case{0, 7, true}, Case{0, -1, true}}) {
    SCOPED_TRACE(testing::Message() << "test " << int{c.test} << " kind " << c.kind);
    const std::string name = "case" + std::to_string(int{c.test}) + "_" + std::to_string(c.kind);
    Layer* a = src.Add(name.c_str(), 3, 1, 1);
    Layer* b = dst.Add(name.c_str(), 3, 1, 1);
    PutVoxel(*a->GetLod(0), {0, 0, 0}, 3, 9);   // inside the box
    PutVoxel(*a->GetLod(0), {32, 0, 0}, 3, 5);  // outside, in another BT
    _CopyConstraint options;
    options.test = c.test;
    options.aabb = Box3::Make(0, 0, 0, 8, 8, 8);
    _CopyTransf transf;
    transf.kind = c.kind;
    transf.dPosWc = {0, 0, 0};
    _CopyStats r;
    _GeometryCopyAgent::CopyLayerByName(context, r, &dst.head, name, 0, LayerManager::Equal, 0, options, transf, 0,
                                        nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(GetVoxel(*b->GetLod(0), {0, 0, 0}, 3), 9u);
    EXPECT_EQ(GetVoxel(*b->GetLod(0), {32, 0, 0}, 3), c.outsideCopied ? 5u : 0u);
  }
}

TEST_F(GeometryCopy, HugeBoxesAndOffsetsCostOnlyTheStoredBts) {
  Layer* a = src.Add("x", 5, 1, 1);
  Layer* b = dst.Add("x", 5, 1, 1);
  PutVoxel(*a->GetLod(0), {4, 4, 4}, 5, 0xABCD);
  _CopyConstraint all;
  all.test = 1;
  all.aabb = Box3::Make(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX);
  auto r = Copy("x", {6, 0, 0}, all);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.store_sep_vx_c, 1);
  EXPECT_EQ(GetVoxel(*b->GetLod(0), {10, 4, 4}, 5), 0xABCDu);
  // An offset that carries the voxel out of the 32-bit space stores nothing.
  r = Copy("x", {INT32_MAX - 2, 0, 0});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.store_sep_vx_c, 0);
  // A box whose scaled corners leave the 32-bit range is clamped, not wrapped.
  all.aabb = Box3::Make(INT32_MAX - 8, 0, 0, INT32_MAX, 8, 8);
  r = Copy("x", {0, 0, 0}, all);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.scan_vx_c, 0);
}

TEST_F(GeometryCopy, SourceRemovalTakesOnlyBtsCopiedWhole) {
  Layer* a = src.Add("v", 0, 1, 1);
  Layer* b = dst.Add("v", 0, 1, 1);
  for (int x : {0, 16, 32}) PutVoxel(*a->GetLod(0), {x, 2, 2}, 0, 1);
  _CopyConstraint o;
  o.src_BT_op = 1;
  auto r = Copy("v", {64, 0, 0}, o);
  EXPECT_EQ(r.store_bt_c, 3);
  EXPECT_EQ(r.src_bt_removed_c, r.store_bt_c);
  EXPECT_EQ(a->GetLod(0)->GetBtCount(), 0u);
  EXPECT_EQ(GetVoxel(*b->GetLod(0), {80, 2, 2}, 0), 1u);

  // With a box that cuts through the BTs only fully copied ones go.
  PutVoxel(*a->GetLod(0), {0, 2, 2}, 0, 1);
  PutVoxel(*a->GetLod(0), {16, 2, 2}, 0, 1);
  PutVoxel(*a->GetLod(0), {30, 2, 2}, 0, 1);  // same BT as x = 16, outside the box
  o.test = 1;
  o.aabb = Box3::Make(0, 0, 0, 20, 16, 16);
  r = Copy("v", {2, 0, 0}, o);
  EXPECT_EQ(r.store_sep_vx_c, 2);
  EXPECT_EQ(r.src_bt_removed_c, 1);
  EXPECT_EQ(a->GetLod(0)->GetBtCount(), 1u);
  EXPECT_EQ(GetVoxel(*a->GetLod(0), {30, 2, 2}, 0), 1u);
}

TEST_F(GeometryCopy, WholeBtPathsStoreZeroBtsAndOddWidths) {
  Layer* a = src.Add("z", 3, 1, 1);
  Layer* b = dst.Add("z", 3, 1, 1);
  { BtRef h = a->GetLod(0)->GetBt({0, 0, 0}); h.GetWriteData(); }  // an all-zero BT
  PutVoxel(*b->GetLod(0), {0, 0, 0}, 3, 5);
  auto r = Copy("z", {0, 0, 0});
  EXPECT_EQ(r.store_bt_c, 1);
  EXPECT_EQ(r.store_bt_vx_c, 64);
  EXPECT_EQ(GetVoxel(*b->GetLod(0), {0, 0, 0}, 3), 0u);  // replaced whole, zeros included

  // A width code of 10: whole BTs go with 0 voxels; voxel by voxel each BT is refused.
  Layer* c = src.Add("ten", 10, 1, 1);
  Layer* d = dst.Add("ten", 10, 1, 1);
  for (int x : {0, 64}) {
    BtRef h = c->GetLod(0)->GetBt({x / 8, 0, 0});
    h.GetWriteData()[0] = 1;
  }
  r = Copy("ten", {0, 0, 0});
  EXPECT_EQ(r.store_bt_c, 2);
  EXPECT_EQ(r.store_bt_vx_c, 0);
  EXPECT_EQ(d->GetLod(0)->GetBtCount(), 2u);
  legacy_test::LegacyLogCapture log;
  _CopyConstraint cut;  // not aligned to whole voxels: the per-voxel path
  cut.test = 1;
  cut.aabb = Box3::Make(0, 0, 0, 65, 1, 1);
  r = Copy("ten", {0, 0, 0}, cut);
  EXPECT_EQ(r.code, -1);
  const std::string line = "Error: _GeometryCopyAgent::_CopyBTVoxels: Invalid voxel size spec (10)!\n";
  EXPECT_EQ(log.Text(), line + line);
}

TEST_F(GeometryCopy, WideVoxelOffUnalignedBoxIsAnError) {
  Layer* a = src.Add("big", 9, 1, 1);
  dst.Add("big", 9, 1, 1);
  {
    BtRef h = a->GetLod(0)->GetBt({0, 0, 0});
    h.GetWriteData()[3] = 7;
  }
  _CopyConstraint o;
  o.test = 1;
  o.aabb = Box3::Make(0, 0, 0, 1, 1, 1);
  legacy_test::LegacyLogCapture log;
  auto r = Copy("big", {0, 0, 0}, o);
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.store_sep_vx_c, 0);
  r = Copy("big", {0, 0, 0}, o);  // messages only once per instance
  EXPECT_EQ(r.code, -1);
  const std::string text = log.Text();
  EXPECT_EQ(text.find("shouldn't get here"), text.rfind("shouldn't get here"));
  EXPECT_NE(text.find("ErrCode(-1): Failed to copy voxel with vx_bits=512, SDP=1 at src/dest lod_i:0:0!\n"),
            std::string::npos);
}

TEST_F(GeometryCopy, FinerLevelSpecSkipsLaterLevelsOnce) {
  Layer* a = src.Add("vol", 0, 1, 2);
  dst.Add("vol", 0, 1, 2);
  PutVoxel(*a->GetLod(0), {0, 0, 0}, 0, 1);
  PutVoxel(*a->GetLod(1), {0, 0, 0}, 0, 1);
  _CopyConstraint o;
  o.finer_level_spec = 1;
  legacy_test::LegacyLogCapture log;
  auto r = Copy("vol", {0, 0, 0}, o);
  EXPECT_EQ(r.store_bt_c, 1);  // level 2 is stubbed
  EXPECT_EQ(r.dst_lod_mask, 1u);
  Copy("vol", {0, 0, 0}, o);
  const std::string text = log.TextInColour(TLogColor::LightRed);
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(GeometryCopy, VerboseCopyWritesItsLines) {
  Layer* a = src.Add("c/volume", 0, 1, 1);
  dst.Add("c/volume", 0, 1, 1);
  PutVoxel(*a->GetLod(0), {0, 0, 0}, 0, 1);
  legacy_test::LegacyLogCapture log;
  Copy("volume", {16, 0, 0}, {}, kCopyInfo);
  EXPECT_EQ(log.Text(),
            "Copying layer 'volume', src=#0 dst=#0\n"
            "Source and destination layers seem to be O.K.\n"
            " vlod#0: LOGPOS: dPosWc=(16,0,0) scaledDPosWc=(16,0,0) scaledDPosLog=(1,0,0)\n"
            " .. c/volume\n");
}

TEST_F(GeometryCopy, ParallelCopiesIntoSeparateLayers) {
  constexpr int kLayers = 8;
  std::vector<Layer*> from, to;
  for (int i = 0; i < kLayers; ++i) {
    const std::string name = "p" + std::to_string(i);
    from.push_back(src.Add(name.c_str(), 4, 1, 1));
    to.push_back(dst.Add(name.c_str(), 4, 1, 1));
    for (int x = 0; x < 64; x += 2) PutVoxel(*from.back()->GetLod(0), {x, i * 2, x}, 4, static_cast<uint64_t>(x + 1));
  }
  yq::ThreadPool pool(4, "FramePool");
  std::vector<_CopyStats> results(kLayers);
  pool.ParallelFor(0, kLayers - 1, kLayers, true, [&](int i) {
    const std::string name = "p" + std::to_string(i);
    _CopyStats r;
    _CopyTransf t;
    t.dPosWc = {2, 0, 0};
    results[static_cast<std::size_t>(i)] = _GeometryCopyAgent::CopyLayerByName(
        context, r, &dst.head, name, 0, LayerManager::Equal, 0, {}, t, kCopyDebug, nullptr);
  });
  for (int i = 0; i < kLayers; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)].store_sep_vx_c, 32);
    for (int x = 0; x < 64; x += 2)
      ASSERT_EQ(GetVoxel(*to[static_cast<std::size_t>(i)]->GetLod(0), {x + 2, i * 2, x}, 4), static_cast<uint64_t>(x + 1));
  }
}

}  // namespace
}  // namespace YQPlotterAgent
