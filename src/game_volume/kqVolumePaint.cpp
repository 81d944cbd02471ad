#include "game_volume/kqVolumePaint.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>
#include <array>

#include <fmt/format.h>
#include <algorithm>

#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeHead.h"
#include "kqPhys/KqCDPrim.h"
#include "kq_t/TLogStream.h"
#include "kq_t/TableRandom.h"
#include "kq_t/tSampleAttr/HUSet.h"

namespace yq::volume {

using yq::database::LayerLod;
using yq::database::Vec3i;

namespace {

std::atomic<bool> gNoColourReported{false};
std::atomic<int32_t> gSlowCountdown{0};
std::atomic<uint32_t> gNoiseIndex{0};

bool Bit(const uint8_t* bytes, uint32_t index) { return bytes[index >> 3] >> (index & 7) & 1u; }

uint32_t MortonIndex(int x, int y, int z) {
  return yq::database::kMortonTable[x] + yq::database::kMortonTable[64 + y] + yq::database::kMortonTable[128 + z];
}

void Widen(::Box3* box, const int32_t v[3]) {
  if (!box) return;
  box->min = {std::min(box->min.x, v[0]), std::min(box->min.y, v[1]), std::min(box->min.z, v[2])};
  box->max = {std::max(box->max.x, v[0]), std::max(box->max.y, v[1]), std::max(box->max.z, v[2])};
}

// A box widened voxel by voxel names voxel corners; it covers its voxels once its highs
// grow by one voxel.
void CoverVoxels(::Box3* box, int32_t c) {
  if (!box || !ValidOnX(*box)) return;
  auto add = [c](int32_t v) { return static_cast<int32_t>(std::min<int64_t>(int64_t{v} + c, INT32_MAX)); };
  box->max = {add(box->max.x), add(box->max.y), add(box->max.z)};
}

void ReportSlowNormals() {
  int32_t c = gSlowCountdown.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t next = c - 1 > 0 ? c - 1 : 10000;
    if (gSlowCountdown.compare_exchange_weak(c, next, std::memory_order_relaxed)) break;
  }
  if (c - 1 > 0) return;
  auto line = LegacyLog().LockLine();
  LegacyLog()
      .PutColor(TLogColor::LightYellow)
      .PutText("_DemoInteract::PaintMatterBT: Extremely slow code for accessing voxels - it's WIP and likely not to be "
               "used anymore anywhere\n")
      .PutColor(TLogColor::Grey);
}

bool LodHasBts(const LodView& v, int slot) {
  const LayerLod* l = v.slots[static_cast<std::size_t>(slot)].lod;
  return l && l->GetBtCount() != 0;
}

}  // namespace

namespace {

// The iterator's box of a LOD with BTs 2^s wide: BT-aligned, its high end exclusive,
// inside the 32-bit range.
yq::database::Box3i BtAlignedBox(const AABBi& b, int32_t s) {
  yq::database::Box3i r;
  const int64_t top = (int64_t{INT32_MAX} + 1) - (int64_t{1} << s);
  r.min = {static_cast<int32_t>((int64_t{b.min[0]} >> s) << s), static_cast<int32_t>((int64_t{b.min[1]} >> s) << s),
           static_cast<int32_t>((int64_t{b.min[2]} >> s) << s)};
  r.max = {static_cast<int32_t>(std::min(((int64_t{b.max[0]} >> s) + 1) << s, top)),
           static_cast<int32_t>(std::min(((int64_t{b.max[1]} >> s) + 1) << s, top)),
           static_cast<int32_t>(std::min(((int64_t{b.max[2]} >> s) + 1) << s, top))};
  return r;
}

// The BTs a matter tool walks under a box (inclusive corners), in an order that depends
// only on the box and on the guide LOD (which the walk never writes), so that a walk run
// in pieces takes the BTs the whole walk takes, in its order. Directly: every BT
// position of the box in z, y, x order, one step each. Under a guide (the LOD four
// places coarser): the guide's BT positions of the box in z, y, x order, 512 steps each
// (one per guide voxel, in z, y, x order), a step holding the (up to 8) BTs under a set
// guide voxel that overlaps the box.
struct BtWalk {
  LayerLod* lod = nullptr;
  LayerLod* guide = nullptr;
  AABBi box;
  bool needBt = true;  // only BTs the LOD holds (under a guide: not all zero)
  int32_t shift = 0, guideShift = 0;
  yq::database::Box3i grid;  // BT-aligned box of the stepped BTs (of the guide's, under one)
  int64_t count[3] = {0, 0, 0};
  // The guide BT whose voxels are stepped now.
  int64_t guideAt = -1;
  bool guideHeld = false;
  uint8_t guideBits[64] = {};

  BtWalk(LayerLod* l, LayerLod* g, const AABBi& b, bool need) : lod(l), guide(g), box(b), needBt(need) {
    shift = static_cast<int32_t>(lod->btShift);
    guideShift = guide ? static_cast<int32_t>(guide->btShift) : shift;
    grid = BtAlignedBox(box, guideShift);
    const int32_t lo[3] = {grid.min.x, grid.min.y, grid.min.z}, hi[3] = {grid.max.x, grid.max.y, grid.max.z};
    for (int a = 0; a < 3; ++a)
      count[a] = hi[a] > lo[a] ? ((int64_t{hi[a]} - lo[a]) >> guideShift) : 0;
  }
  int64_t Positions() const { return count[0] * count[1] * count[2]; }
  int64_t Steps() const { return Positions() * (guide ? 512 : 1); }
  Vec3i Position(int64_t i) const {
    return Vec3i{static_cast<int32_t>((int64_t{grid.min.x} >> guideShift) + i % count[0]),
                 static_cast<int32_t>((int64_t{grid.min.y} >> guideShift) + i / count[0] % count[1]),
                 static_cast<int32_t>((int64_t{grid.min.z} >> guideShift) + i / (count[0] * count[1]))};
  }
  // One handle moved from BT to BT (the storage's cursors stay valid while the walk's
  // visits write the LOD: each reads its node afresh).
  yq::database::ReadBtRef fine;
  bool HasFine(const Vec3i& p) {
    if (fine.IsNull())
      fine = lod->GetReadBt(p);
    else
      fine.MoveTo(p);
    return fine.Exists() && !(guide && fine.IsBlockZero());
  }
  // Whether the last step without BTs was a guide BT looked up in the store, or the 16th
  // BT position looked up and found empty (a unit of work each: a look-up costs about a
  // sixteenth of a Blob's inside BT), rather than a guide voxel's bit.
  bool lookedUp = false;
  uint32_t emptyPositions = 0;
  // The BTs of step `i` into `out` (their number); `skip` is set to the steps to move on
  // by (512 past a guide BT that holds nothing, else 1).
  int Candidates(int64_t i, Vec3i out[8], int64_t& skip) {
    skip = 1;
    lookedUp = false;
    if (!guide) {
      const Vec3i p = Position(i);
      if (needBt && !HasFine(p)) {
        lookedUp = (++emptyPositions & 15u) == 0;
        return 0;
      }
      out[0] = p;
      return 1;
    }
    const int64_t g = i / 512;
    const int cell = static_cast<int>(i % 512);
    const Vec3i gp = Position(g);
    if (g != guideAt) {
      guideAt = g;
      guideHeld = false;
      yq::database::ReadBtRef r = guide->GetReadBt(gp);
      if (r.Exists())
        if (const uint8_t* d = r.GetReadData()) {
          std::memcpy(guideBits, d, 64);
          guideHeld = true;
        }
    }
    if (!guideHeld) {
      skip = 512 - cell;
      lookedUp = true;
      return 0;
    }
    const int x = cell & 7, y = cell >> 3 & 7, z = cell >> 6;
    if (!Bit(guideBits, MortonIndex(x, y, z))) return 0;
    const int64_t gv = int64_t{1} << guide->voxelShift;
    const int64_t o[3] = {(int64_t{gp.x} << guideShift) + x * gv, (int64_t{gp.y} << guideShift) + y * gv,
                          (int64_t{gp.z} << guideShift) + z * gv};
    for (int a = 0; a < 3; ++a)
      if (!(o[a] <= box.max[a] && o[a] + gv > box.min[a])) return 0;
    const int64_t per = std::max<int64_t>(gv >> shift, 1);
    int n = 0;
    for (int64_t k = 0; k < per * per * per && n < 8; ++k) {
      const Vec3i p{static_cast<int32_t>((o[0] >> shift) + k % per), static_cast<int32_t>((o[1] >> shift) + k / per % per),
                    static_cast<int32_t>((o[2] >> shift) + k / (per * per))};
      if (needBt && !HasFine(p)) continue;
      out[n++] = p;
    }
    return n;
  }
};

// Runs the walk from the piece's cursor (all of it without one): `cost(bts, n)` gives a
// step's work before it runs, `run(bts, n)` works it. A piece stops before the step
// that would take it past its units (it runs at least one); a guide BT that holds
// nothing costs a unit, as do 16 BT positions that hold nothing.
template <class Cost, class Run>
void RunBtWalk(BtWalk& walk, PlotCursor* piece, Cost&& cost, Run&& run) {
  const int64_t total = walk.Steps();
  int64_t index = piece ? std::clamp<int64_t>(piece->next, 0, total) : 0;
  Vec3i bts[8];
  while (index < total) {
    int64_t skip = 1;
    const int n = walk.Candidates(index, bts, skip);
    if (piece) {
      const int64_t c = n > 0 ? cost(bts, n) : (walk.lookedUp ? kPlotInsideBtUnits : 0);
      if (piece->units > 0 && piece->spent > 0 && piece->spent + c > piece->units) break;
      piece->spent += c;
    }
    if (n > 0) run(bts, n);
    index += skip;
  }
  if (piece) {
    piece->next = index;
    piece->done = index >= total;
  }
}

// Whether a guide LOD can lead a walk over `lod`: each guide voxel covers whole BTs of
// it, at most 2 x 2 x 2 (a step holds at most 8 BTs). The standard layout (LODs each
// twice the one before, BTs of 8 voxels) has a guide four LODs coarser of 2 x 2 x 2;
// under a coarser guide a step would leave BTs out, under a finer one visit BTs twice.
bool GuideLeads(const LayerLod& lod, const LayerLod& guide) {
  return guide.btShift <= 30 && guide.voxelShift >= lod.btShift && guide.voxelShift <= lod.btShift + 1;
}

// The walk of a brush box at LOD m: under the LOD four coarser when the collection has it,
// it can lead the walk and the box is larger than (64 voxels)^3; else directly.
BtWalk BrushWalk(const _KqVPlotterHead& head, int32_t m, const AABBi& box) {
  LayerLod* lod = head.GetView(m).slots[0].lod;
  const int64_t c = (int64_t{1} << lod->btShift) / 8;
  double volume = 1;
  for (int a = 0; a < 3; ++a) volume *= static_cast<double>(int64_t{box.max[a]} - box.min[a] + 1);
  const double coarse = 64.0 * static_cast<double>(c);
  LayerLod* guide = m + 4 < head.GetViewCount() ? head.GetView(m + 4).slots[0].lod : nullptr;
  if (guide && (!GuideLeads(*lod, *guide) || coarse * coarse * coarse > volume)) guide = nullptr;
  return BtWalk(lod, guide, box, true);
}

bool BrushWalkUsable(const _KqVPlotterHead& head, int32_t m, const AABBi& box) {
  if (box.IsEmpty() || m < 0 || m >= head.GetViewCount()) return false;
  const LayerLod* lod = head.GetView(m).slots[0].lod;
  return lod && lod->btShift <= 30;
}

// The most work a walk can take: every BT position of its box at `btUnits`, and a unit
// for each guide BT.
int64_t WalkWorkUnits(const BtWalk& walk, int64_t btUnits) {
  const double guides = static_cast<double>(walk.Positions());
  const double perGuide = walk.guide ? std::pow(2.0, 3.0 * (walk.guideShift - walk.shift)) : 1.0;
  const double units = guides * (walk.guide ? 1.0 : 0.0) + guides * perGuide * static_cast<double>(btUnits);
  return units >= 9e18 ? INT64_MAX : static_cast<int64_t>(units);
}

// A piece's noise: its own index (taken from the process-wide one at the first piece), or
// null without a piece; Settle moves the process-wide index past what the piece took.
struct PieceNoise {
  std::atomic<uint32_t>& global;
  PlotCursor* piece;
  uint32_t atStart = 0;
  PieceNoise(std::atomic<uint32_t>& g, PlotCursor* p) : global(g), piece(p) {
    if (piece && !piece->noiseTaken) {
      piece->noise = global.load(std::memory_order_relaxed);
      piece->noiseTaken = true;
    }
    atStart = piece ? piece->noise : 0;
  }
  uint32_t Next() {
    if (!piece) return global.fetch_add(3, std::memory_order_relaxed);
    const uint32_t i = piece->noise;
    piece->noise += 3;
    return i;
  }
  ~PieceNoise() {
    if (piece) global.fetch_add(piece->noise - atStart, std::memory_order_relaxed);
  }
};

}  // namespace

void ForEachBrushBt(const _KqVPlotterHead& head, int32_t m, const AABBi& box,
                    const std::function<void(const Vec3i&)>& visit) {
  if (!BrushWalkUsable(head, m, box)) return;
  BtWalk walk = BrushWalk(head, m, box);
  RunBtWalk(
      walk, nullptr, [](const Vec3i*, int) { return int64_t{0}; },
      [&](const Vec3i* bts, int n) {
        for (int k = 0; k < n; ++k) visit(bts[k]);
      });
}

int64_t BrushWorkUnits(const _KqVPlotterHead& head, int32_t m, const AABBi& box) {
  if (!BrushWalkUsable(head, m, box)) return 0;
  return WalkWorkUnits(BrushWalk(head, m, box), kPaintBtUnits);
}

void PaintMatterBT(_DemoInteract& ctx, const LodView& view, const Capsulef& brush, const PaintParams& params,
                   PlotCursor* piece) {
  if (piece) {
    piece->spent = 0;
    piece->done = true;
  }
  if (!LodHasBts(view, 6) && !LodHasBts(view, 3) && !gNoColourReported.exchange(true))
    LegacyLog().PutText("_DemoInteract::PaintMatterBT: no color data provided!\n");
  LayerLod* lod = view.slots[0].lod;
  if (!lod || !ctx.collection || lod->btShift != lod->voxelShift + 3) return;
  const AABBi box = CapsuleBox(brush);
  if (!BrushWalkUsable(*ctx.collection, view.viewIndex, box)) return;
  const int32_t shift = static_cast<int32_t>(lod->btShift);
  const int32_t c = 1 << lod->voxelShift;
  yq::database::_KqVBTCache<4> window;
  if (window.Attach(view.slots[0].layer, static_cast<uint32_t>(view.viewIndex), false) != 0) return;
  // A piece's boxes cover its own voxels, then join the caller's.
  ::Box3* out[3] = {ctx.attributeBox, ctx.maskBox, ctx.paintBox};
  ::Box3 local[3];
  if (piece) ctx.attributeBox = &local[0], ctx.maskBox = &local[1], ctx.paintBox = &local[2];
  PieceNoise noise(gNoiseIndex, piece);
  auto cube = [&](const Vec3i& p) {
    const int32_t side = 8 * c;
    ZdCDOBBm3 obb;
    for (int a = 0; a < 3; ++a) {
      const int32_t corner = (a == 0 ? p.x : a == 1 ? p.y : p.z) << shift;
      obb.centre[a] = static_cast<float>(corner) + 0.5f * static_cast<float>(side);
      obb.halfExtents[a] = 0.5f * static_cast<float>(side);
    }
    return obb;
  };
  BtWalk walk = BrushWalk(*ctx.collection, view.viewIndex, box);
  RunBtWalk(
      walk, piece,
      [&](const Vec3i* bts, int n) {
        int64_t cost = 0;
        for (int k = 0; k < n; ++k)
          cost += ZdVolumeCDTestCapsBox(brush, cube(bts[k]), 0.0f) ? kPaintBtUnits : kPlotInsideBtUnits;
        return cost;
      },
      [&](const Vec3i* bts, int n) {
        for (int k = 0; k < n; ++k) {
          const Vec3i& p = bts[k];
          const int32_t corner[3] = {p.x << shift, p.y << shift, p.z << shift};
          const int32_t side = 8 * c;
          ctx.btBox = AABBi::Make(corner[0], corner[1], corner[2], corner[0] + side, corner[1] + side, corner[2] + side);
          if (!ZdVolumeCDTestCapsBox(brush, cube(p), 0.0f)) continue;
          if (!window.GetSlot(p).exists) continue;
          const Vec3i& o = window.Origin();
          uint8_t surface[64];
          window.GetSurfaceMask({p.x - o.x, p.y - o.y, p.z - o.z}, surface);
          ctx.currentBt[0] = p.x, ctx.currentBt[1] = p.y, ctx.currentBt[2] = p.z;
          PaintBtVoxels(ctx, view, surface, corner, brush, params, piece ? &piece->noise : nullptr);
        }
      });
  CoverVoxels(ctx.attributeBox, c);
  CoverVoxels(ctx.maskBox, c);
  CoverVoxels(ctx.paintBox, c);
  if (piece) {
    for (int k = 0; k < 3; ++k)
      if (out[k] && ValidOnX(local[k])) Union(*out[k], local[k], false);
    ctx.attributeBox = out[0], ctx.maskBox = out[1], ctx.paintBox = out[2];
  }
  window.WriteBack();
}

void PaintBtVoxels(_DemoInteract& ctx, const LodView& view, const uint8_t surface[64], const int32_t corner[3],
                   const Capsulef& brush, const PaintParams& params, uint32_t* noise) {
  LayerLod* lod = view.slots[0].lod;
  const int32_t c = 1 << lod->voxelShift;
  const Vec3i bt{ctx.currentBt[0], ctx.currentBt[1], ctx.currentBt[2]};
  const uint32_t packed = PackC32(Rgb{params.colour[0], params.colour[1], params.colour[2]});
  LayerLod* colour = view.slots[6].lod;
  LayerLod* colour2 = view.slots[8].lod;
  LayerLod* normals = view.slots[11].lod;
  const int s = params.materialSlot;
  LayerLod* material = s >= _DemoInteract::kFirstMaterial && s <= _DemoInteract::kLastMaterial
                           ? ctx.slots[static_cast<std::size_t>(s)].lodHandle
                           : nullptr;
  uint8_t before[64] = {}, after[64] = {};
  if (material) {
    yq::database::ReadBtRef r = material->GetReadBt(bt);
    if (r.Exists())
      if (const uint8_t* d = r.GetReadData()) std::memcpy(before, d, 64);
    std::memcpy(after, before, 64);
  }
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const uint32_t index = MortonIndex(x, y, z);
        if (!Bit(surface, index)) continue;
        const int32_t v[3] = {corner[0] + c * x, corner[1] + c * y, corner[2] + c * z};
        const float centre[3] = {static_cast<float>(v[0] + c / 2), static_cast<float>(v[1] + c / 2),
                                 static_cast<float>(v[2] + c / 2)};
        if (!CapsuleContainsPoint(brush, centre)) continue;
        const Vec3i pv{v[0], v[1], v[2]};
        if (params.mode < 0.99f) {
          if (colour) colour->WriteVoxel32(pv, packed);
          if (colour2 && ctx.plainBrushColour) colour2->WriteVoxel32(pv, packed);
          Widen(ctx.attributeBox, v);
        }
        if (!material) continue;
        Widen(ctx.maskBox, v);
        const uint8_t bit = static_cast<uint8_t>(1u << (index & 7));
        if (after[index >> 3] & bit) continue;
        after[index >> 3] |= bit;
        if (!(params.normalNoise > 0.05f) || !normals) continue;
        ReportSlowNormals();
        // The normal layer keeps y and z exchanged: the voxel's element is at (x, z, y).
        const Vec3i stored = normals->StorageOrder(pv);
        const uint16_t code = normals->GetVoxelRef(stored).Value(0);
        if (!code) continue;
        yq::Vec3f n = YQ_SAMPLE_ATTR::DecodePackedNormal16(code);
        uint32_t i;
        if (noise) {
          i = *noise;
          *noise += 3;
        } else {
          i = gNoiseIndex.fetch_add(3, std::memory_order_relaxed);
        }
        n.x += (TableRandomValues[i % 4096] - 0.5f) * params.normalNoise;
        n.y += (TableRandomValues[(i + 1) % 4096] - 0.5f) * params.normalNoise;
        n.z += (TableRandomValues[(i + 2) % 4096] - 0.5f) * params.normalNoise;
        const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) + 1e-18f;
        normals->WriteVoxel16(stored, YQ_SAMPLE_ATTR::EncodePackedNormal16(yq::Vec3f(n.x / len, n.y / len, n.z / len)));
        Widen(ctx.paintBox, v);
      }
  if (!material || std::memcmp(before, after, 64) == 0) return;
  bool empty = true;
  for (uint8_t b : after) empty &= b == 0;
  yq::database::BtRef w = material->GetBt(bt);
  if (empty)
    w.Remove();
  else
    std::memcpy(w.GetWriteData(), after, 64);
}

// Every tool runs in a fresh context on the collection; a runner sets its own boxes and
// flags between these two steps, before the material slots and masks are bound.
static void BeginToolContext(_DemoInteract& ctx, _KqVPlotterHead* head) {
  ctx.InitContext();
  ctx.projCore = &GetProjCore();
  ctx.collection = head;
}

static void FinishToolContext(_DemoInteract& ctx, int32_t viewIndex) {
  ctx.SetMaterialParams();
  ctx.LoadMaterialMasks(viewIndex);
}

void RunPaintTool(DemoPaintResult& result, const CollectionTable& collections,
                  const YQSceneIsect::_VolumeIsectInfo& hit, int32_t lodIndex, const Capsulef& brush,
                  const PaintParams& params, ::Box3* colourBox, ::Box3* maskBox, ::Box3* normalBox,
                  PlotCursor* piece) {
  _KqVPlotterHead* head = collections.Get(hit.collectionId < 0 ? 0 : hit.collectionId);
  if (!head || lodIndex < 0 || lodIndex >= head->GetViewCount()) return;
  _DemoInteract ctx;
  BeginToolContext(ctx, head);
  ctx.attributeBox = colourBox;
  ctx.maskBox = maskBox;
  ctx.paintBox = normalBox;
  const LodView& view = head->GetView(lodIndex);
  FinishToolContext(ctx, view.viewIndex);
  PaintMatterBT(ctx, view, brush, params, piece);
  const int s = params.materialSlot;
  if (maskBox && ValidOnX(*maskBox) && s >= _DemoInteract::kFirstMaterial && s <= _DemoInteract::kLastMaterial)
    ctx.paintResult.paintedLayer = ctx.slots[static_cast<std::size_t>(s)].layerId;
  result = ctx.paintResult;
  ctx.ReleaseContext();
}

}  // namespace yq::volume

namespace yq::volume {

namespace {

std::atomic<bool> gPlotNoColourReported{false};
std::atomic<uint32_t> gPlotNoiseIndex{0};

// The packed colour of three bytes (11, 11 and 10 bits widened by repeating the high
// bits); never 0, which reads as "no colour".
uint32_t PackBytes(uint32_t r, uint32_t g, uint32_t b) {
  const uint32_t packed = ((r << 3) | (r >> 5)) | (((g << 3) | (g >> 5)) << 11) | (((b << 2) | (b >> 6)) << 22);
  return packed == 0 ? 1u : packed;
}

uint32_t ToByte(float v) {
  const float q = v * 255.0f;
  if (!(q > 0.0f)) return 0;
  return q >= 255.0f ? 255u : static_cast<uint32_t>(q);
}

// The far corner of a cube from the centre (per axis the face farther away, pushed out
// by the margin) lies in the sphere: the whole cube does.
bool CubeInside(const int32_t corner[3], int64_t side, int64_t margin, const float sphere[4]) {
  double d2 = 0;
  for (int a = 0; a < 3; ++a) {
    const int64_t centre = static_cast<int64_t>(sphere[a]);
    const int64_t far = centre < corner[a] + side / 2 ? corner[a] + side + margin : int64_t{corner[a]} - margin;
    const double d = static_cast<double>(far) - static_cast<double>(sphere[a]);
    d2 += d * d;
  }
  return d2 <= static_cast<double>(sphere[3]) * sphere[3];
}

struct PlotScratch {
  uint8_t geometry[64], geometryRead[64], material[64], materialRead[64];
  ::Box3 plotted, coloured;
};

void Grow(::Box3& box, const int32_t lo[3], int64_t side) {
  const int32_t hi[3] = {static_cast<int32_t>(std::min<int64_t>(lo[0] + side, INT32_MAX)),
                         static_cast<int32_t>(std::min<int64_t>(lo[1] + side, INT32_MAX)),
                         static_cast<int32_t>(std::min<int64_t>(lo[2] + side, INT32_MAX))};
  Widen(&box, lo);
  Widen(&box, hi);
}

// `noise`: the event's own index into the noise table (a Blob run in pieces), or null
// for the process-wide one.
void PlotVoxel(_DemoInteract& ctx, const LodView& view, const float sphere[4], const int32_t p[3], uint32_t index,
               const PlotParams& params, PlotScratch& scratch, bool material, VoxelColourCache& cache,
               uint32_t colourFlags, uint32_t* noise) {
  const int32_t c = view.slots[0].voxelSize;
  float n[3] = {static_cast<float>(p[0]) - sphere[0], static_cast<float>(p[1]) - sphere[1],
                static_cast<float>(p[2]) - sphere[2]};
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + 1e-18f;
  for (float& v : n) v /= len;
  float surface2 = 0;
  for (int a = 0; a < 3; ++a) {
    const float d = sphere[a] + n[a] * sphere[3] - static_cast<float>(p[a]);
    surface2 += d * d;
  }
  const float threshold = static_cast<float>(c) * 1.5f * 1.74f;
  scratch.geometry[index >> 3] |= static_cast<uint8_t>(1u << (index & 7));
  Widen(&scratch.plotted, p);
  if (material) scratch.material[index >> 3] |= static_cast<uint8_t>(1u << (index & 7));
  if (!(surface2 < threshold * threshold)) return;
  float s[3] = {0.3f, 0.3f, 0.3f};
  if (params.mode <= 0.99f) {
    static constexpr float kDefault[4] = {0, 1, 0, 0};
    ColourRange range;
    const int32_t top = ctx.collection->GetViewCount() - 1;
    const ColourSample found =
        cache.SampleColour(range, colourFlags, p, view.viewIndex, top, view.viewIndex + 1, kDefault);
    for (int a = 0; a < 3; ++a) s[a] = found.colour[a];
  }
  if (params.normalNoise > 0) {
    uint32_t i;
    if (noise) {
      i = *noise;
      *noise += 3;
    } else {
      i = gPlotNoiseIndex.fetch_add(3, std::memory_order_relaxed);
    }
    for (int a = 0; a < 3; ++a) n[a] += (TableRandomValues[(i + static_cast<uint32_t>(a)) % 4096] - 0.5f) * params.normalNoise;
    const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (l > 0)
      for (float& v : n) v /= l;
  }
  uint32_t rgb[3];
  const float grey = 0.299f * s[0] + 0.587f * s[1] + 0.114f * s[2];
  for (int a = 0; a < 3; ++a)
    rgb[a] = ctx.plainBrushColour      ? ToByte(params.colour[a])
             : params.tintWeight > 0 ? ToByte(1.9f * grey * params.colour[a])
                                      : ToByte(s[a]);
  const uint32_t packed = PackBytes(rgb[0], rgb[1], rgb[2]);
  const Vec3i pv{p[0], p[1], p[2]};
  if (ctx.plainBrushColour)
    if (LayerLod* second = view.slots[8].lod) second->WriteVoxel32(pv, packed);
  if (LayerLod* colour = view.slots[6].lod) colour->WriteVoxel32(pv, packed);
  if (LayerLod* normals = view.slots[11].lod)
    normals->WriteVoxel16(normals->StorageOrder(pv), YQ_SAMPLE_ATTR::EncodePackedNormal16(yq::Vec3f(n[0], n[1], n[2])));
  Widen(&scratch.coloured, p);
}

}  // namespace

namespace {

// The walk of a Blob: the sphere's voxel box (its high corner exclusive) and the BT-aligned
// box the walk covers, a voxel more than the sphere and never below y = 0.
struct PlotWalk {
  ::Box3 sphereBox, walk;
  int64_t side = 0;
  int64_t count[3] = {0, 0, 0};  // BTs of the walk per axis
  int64_t Total() const { return count[0] * count[1] * count[2]; }
};

PlotWalk MakePlotWalk(const float sphere[4], int32_t voxelShift) {
  PlotWalk w;
  const int32_t c = 1 << voxelShift;
  w.side = int64_t{8} * c;
  w.sphereBox.min = {static_cast<int32_t>(sphere[0] - sphere[3]), static_cast<int32_t>(sphere[1] - sphere[3]),
                     static_cast<int32_t>(sphere[2] - sphere[3])};
  w.sphereBox.max = {static_cast<int32_t>(sphere[0] + sphere[3]), static_cast<int32_t>(sphere[1] + sphere[3]),
                     static_cast<int32_t>(sphere[2] + sphere[3])};
  AlignToGrain(w.sphereBox, c);
  w.walk = Grown(w.sphereBox, c);
  AlignToGrain(w.walk, static_cast<int32_t>(w.side));
  w.walk.min.y = std::max(w.walk.min.y, 0);
  const int32_t lo[3] = {w.walk.min.x, w.walk.min.y, w.walk.min.z};
  const int32_t hi[3] = {w.walk.max.x, w.walk.max.y, w.walk.max.z};
  for (int a = 0; a < 3; ++a)
    w.count[a] = hi[a] > lo[a] ? (int64_t{hi[a]} - lo[a] + w.side - 1) / w.side : 0;
  return w;
}

bool PlotSphereUsable(const LayerLod* lod, const float sphere[4]) {
  for (int a = 0; a < 4; ++a)
    if (!std::isfinite(sphere[a])) return false;
  return lod && lod->btShift == lod->voxelShift + 3 && lod->btShift <= 24;
}

}  // namespace

int64_t PlotWorkUnits(const LodView& view, const float sphere[4]) {
  const LayerLod* lod = view.slots[0].lod;
  if (!PlotSphereUsable(lod, sphere)) return 0;
  return MakePlotWalk(sphere, static_cast<int32_t>(lod->voxelShift)).Total() * kPlotEdgeBtUnits;
}

void PlotMatter(_DemoInteract& ctx, const LodView& view, const float sphere[4], const PlotParams& params,
                PlotCursor* piece) {
  if (piece) {
    piece->spent = 0;
    piece->done = true;
  }
  LayerLod* lod = view.slots[0].lod;
  if (!PlotSphereUsable(lod, sphere) || !ctx.collection) return;
  const int s = params.materialSlot;
  LayerLod* material = s >= _DemoInteract::kFirstMaterial && s <= _DemoInteract::kLastMaterial
                           ? ctx.slots[static_cast<std::size_t>(s)].lodHandle
                           : nullptr;
  ctx.paintResult.paintedLayer = material ? ctx.slots[static_cast<std::size_t>(s)].layerId : -1;
  const uint32_t flags = (LodHasBts(view, 6) ? 0x20u : 0u) | (LodHasBts(view, 3) ? 0x04u : 0u);
  if (flags == 0 && !gPlotNoColourReported.exchange(true))
    LegacyLog().PutText("_DemoInteractPlotMatter: no color data provided!\n");
  const int32_t shift = static_cast<int32_t>(lod->btShift);
  const int32_t c = 1 << lod->voxelShift;
  const PlotWalk plan = MakePlotWalk(sphere, static_cast<int32_t>(lod->voxelShift));
  const int64_t side = plan.side;
  const ::Box3& sphereBox = plan.sphereBox;
  const ::Box3& walk = plan.walk;
  VoxelColourCache cache;
  cache.SetCollection(ctx.collection);
  if (cache.InitLods(uint64_t{0} | uint64_t{20} << 32, nullptr) != 0) return;
  PlotScratch scratch;
  const int64_t btMargin = static_cast<int64_t>(static_cast<float>(c) * 1.73f * 1.5f);
  const int64_t octMargin = static_cast<int64_t>(static_cast<float>(c) * 1.73f);
  const int32_t lo[3] = {sphereBox.min.x, sphereBox.min.y, sphereBox.min.z};
  const int32_t hi[3] = {sphereBox.max.x, sphereBox.max.y, sphereBox.max.z};
  const float r2 = sphere[3] * sphere[3];
  // The BTs in the order z, y, x; a piece starts at its cursor's BT and stops before the
  // first BT that would take it past its units (each piece runs at least one BT).
  const int64_t total = plan.Total();
  int64_t index = piece ? std::clamp<int64_t>(piece->next, 0, total) : 0;
  uint32_t* noise = piece ? &piece->noise : nullptr;
  if (piece && !piece->noiseTaken) {
    piece->noise = gPlotNoiseIndex.load(std::memory_order_relaxed);
    piece->noiseTaken = true;
  }
  const uint32_t noiseAtStart = piece ? piece->noise : 0;
  for (; index < total; ++index) {
    const int64_t x = walk.min.x + (index % plan.count[0]) * side;
    const int64_t y = walk.min.y + (index / plan.count[0] % plan.count[1]) * side;
    const int64_t z = walk.min.z + index / (plan.count[0] * plan.count[1]) * side;
    {
        const int32_t corner[3] = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z)};
        const Vec3i bt{corner[0] >> shift, corner[1] >> shift, corner[2] >> shift};
        const bool inside = CubeInside(corner, side, btMargin, sphere);
        if (piece) {
          const int64_t cost = inside ? kPlotInsideBtUnits : kPlotEdgeBtUnits;
          if (piece->units > 0 && piece->spent > 0 && piece->spent + cost > piece->units) break;
          piece->spent += cost;
        }
        if (inside) {
          Grow(scratch.plotted, corner, side);
          std::memset(lod->GetBt(bt).GetWriteData(), 0xFF, 64);
          if (material) std::memset(material->GetBt(bt).GetWriteData(), 0xFF, 64);
          continue;
        }
        auto read = [&bt](LayerLod* l, uint8_t* out) {
          std::memset(out, 0, 64);
          if (!l) return;
          yq::database::ReadBtRef r = l->GetReadBt(bt);
          if (r.Exists())
            if (const uint8_t* d = r.GetReadData()) std::memcpy(out, d, 64);
        };
        read(lod, scratch.geometryRead);
        read(material, scratch.materialRead);
        std::memcpy(scratch.geometry, scratch.geometryRead, 64);
        std::memcpy(scratch.material, scratch.materialRead, 64);
        for (int i = 0; i < 8; ++i) {
          const int ox = (i & 1) * 4, oy = (i >> 1 & 1) * 4, oz = (i >> 2 & 1) * 4;
          const int32_t oc[3] = {corner[0] + ox * c, corner[1] + oy * c, corner[2] + oz * c};
          if (CubeInside(oc, int64_t{4} * c, octMargin, sphere)) {
            Grow(scratch.plotted, oc, int64_t{4} * c);
            for (int k = 0; k < 64; ++k) {
              const uint32_t index = MortonIndex(ox + (k & 3), oy + (k >> 2 & 3), oz + (k >> 4));
              scratch.geometry[index >> 3] |= static_cast<uint8_t>(1u << (index & 7));
              if (material) scratch.material[index >> 3] |= static_cast<uint8_t>(1u << (index & 7));
            }
            continue;
          }
          for (int k = 0; k < 64; ++k) {
            const int vx = ox + (k & 3), vy = oy + (k >> 2 & 3), vz = oz + (k >> 4);
            const int32_t v[3] = {corner[0] + vx * c, corner[1] + vy * c, corner[2] + vz * c};
            bool in = true;
            for (int a = 0; a < 3; ++a) in &= lo[a] <= v[a] && v[a] < hi[a];
            if (!in) continue;
            const int32_t p[3] = {v[0] + c / 2, v[1] + c / 2, v[2] + c / 2};
            float d2 = 0;
            for (int a = 0; a < 3; ++a) d2 += (static_cast<float>(p[a]) - sphere[a]) * (static_cast<float>(p[a]) - sphere[a]);
            if (d2 > r2) continue;
            PlotVoxel(ctx, view, sphere, p, MortonIndex(vx, vy, vz), params, scratch, material != nullptr, cache, flags,
                      noise);
          }
        }
        if (std::memcmp(scratch.geometry, scratch.geometryRead, 64) != 0)
          std::memcpy(lod->GetBt(bt).GetWriteData(), scratch.geometry, 64);
        if (material && std::memcmp(scratch.material, scratch.materialRead, 64) != 0)
          std::memcpy(material->GetBt(bt).GetWriteData(), scratch.material, 64);
    }
  }
  if (piece) {
    piece->next = index;
    piece->done = index >= total;
    // The process-wide index moves on past what this piece took, for the events after it.
    gPlotNoiseIndex.fetch_add(piece->noise - noiseAtStart, std::memory_order_relaxed);
  }
  if (ValidOnX(scratch.coloured) && ctx.attributeBox) Union(*ctx.attributeBox, Grown(scratch.coloured, c), false);
  if (ValidOnX(scratch.plotted) && ctx.removedBox) Union(*ctx.removedBox, Grown(scratch.plotted, c), false);
}

void RunPlotTool(DemoPaintResult& result, const CollectionTable& collections,
                 const YQSceneIsect::_VolumeIsectInfo& hit, int32_t lodIndex, const float sphere[4],
                 const PlotParams& params, ::Box3* geometryBox, ::Box3* colourBox, PlotCursor* piece) {
  _KqVPlotterHead* head = collections.Get(hit.collectionId < 0 ? 0 : hit.collectionId);
  if (!head || lodIndex < 0 || lodIndex >= head->GetViewCount()) return;
  _DemoInteract ctx;
  BeginToolContext(ctx, head);
  // The context's geometry box pointer carries the plotted voxels.
  ctx.removedBox = geometryBox;
  ctx.attributeBox = colourBox;
  const LodView& view = head->GetView(lodIndex);
  FinishToolContext(ctx, view.viewIndex);
  PlotMatter(ctx, view, sphere, params, piece);
  result = ctx.paintResult;
  ctx.ReleaseContext();
}

uint32_t PlotNoiseIndex() noexcept { return gPlotNoiseIndex.load(std::memory_order_relaxed); }
void SetPlotNoiseIndex(uint32_t index) noexcept {
  gPlotNoiseIndex.store(index, std::memory_order_relaxed);
  gNoiseIndex.store(index, std::memory_order_relaxed);
  SetRemovalNoiseIndices(index);
}

}  // namespace yq::volume

namespace yq::volume {

namespace {

std::atomic<uint32_t> gRemovalNoiseIndex{0};
std::atomic<bool> gRemovalNoColourReported{false};

// The colour of a shell voxel that has none, by the first material mask that holds it.
struct MaterialColourRow {
  int slot;
  float colour[3];  // negative red: the slot's own material colour
  float noise;
};
constexpr MaterialColourRow kRemovalColours[] = {
    {4, {1.0f, 0.5f, 0.5f}, 0.25f}, {10, {-1, 0, 0}, 0.0f},     {12, {-1, 0, 0}, 0.0f}, {11, {-1, 0, 0}, 0.0f},
    {13, {-1, 0, 0}, 0.15f},        {7, {-1, 0, 0}, 0.0f},      {5, {0, 0, 1}, 0.0f},   {6, {0, 0.5f, 0.5f}, 0.0f},
    {8, {1, 1, 0}, 0.0f},           {9, {0, 1, 0}, 0.0f},       {3, {0.5f, 1, 0}, 0.05f},
};

}  // namespace

void RunCapsuleRemovalTool(const CollectionTable& collections, const YQSceneIsect::_VolumeIsectInfo& hit,
                           int32_t lodIndex, const Capsulef& brush, ::Box3* removedBox, ::Box3* colourBox,
                           std::array<VoxelColourCache::RowCounters, 16>* counters, PlotCursor* piece) {
  if (piece) {
    piece->spent = 0;
    piece->done = true;
  }
  _KqVPlotterHead* head = collections.Get(hit.collectionId < 0 ? 0 : hit.collectionId);
  if (!head || lodIndex < 0 || lodIndex >= head->GetViewCount()) return;
  const LodView& view = head->GetView(lodIndex);
  LayerLod* lod = view.slots[0].lod;
  if (!lod || lod->btShift != lod->voxelShift + 3 || lod->btShift > 24) return;
  _DemoInteract ctx;
  BeginToolContext(ctx, head);
  FinishToolContext(ctx, view.viewIndex);
  const int32_t shift = static_cast<int32_t>(lod->btShift);
  const int32_t c = 1 << lod->voxelShift;
  const int32_t side = 8 * c;
  Capsulef grown = brush;
  grown.radius = brush.radius + 1.9f * static_cast<float>(c);
  AABBi search = CapsuleBox(brush);
  if (search.IsEmpty()) return;
  const int32_t h = static_cast<int32_t>(static_cast<float>(c) * 1.9f);
  for (int a = 0; a < 3; ++a) {
    search.min[a] = static_cast<int32_t>(std::max<int64_t>(int64_t{search.min[a]} - h, INT32_MIN));
    search.max[a] = static_cast<int32_t>(std::min<int64_t>(int64_t{search.max[a]} + h, INT32_MAX));
  }
  LayerLod* surfaceMask = view.slots[25].lod;
  // Colours of the shell: the primary set, and the secondary set in its places.
  static constexpr float kNoColour[4] = {0, 0, 0, 0};
  static constexpr float kRed[4] = {1, 0, 0, 0};
  const uint32_t primaryFlags = (LodHasBts(view, 6) ? 0x20u : 0u) | (LodHasBts(view, 3) ? 0x04u : 0u);
  const uint32_t secondaryFlags = (LodHasBts(view, 8) ? 0x20u : 0u) | (LodHasBts(view, 7) ? 0x04u : 0u);
  if (primaryFlags == 0 && !gRemovalNoColourReported.exchange(true))
    LegacyLog().PutText("_DemoInteract::RemoveMatterBT: no color data provided!\n");
  VoxelColourCache primary, secondary;
  primary.SetCollection(head);
  secondary.SetCollection(head);
  secondary.colourSlots = {8, 5, 7};
  // Without the LOD tables the caches still answer, uncached.
  (void)primary.InitLods(uint64_t{0} | uint64_t{20} << 32, nullptr);
  (void)secondary.InitLods(uint64_t{0} | uint64_t{20} << 32, nullptr);
  const int32_t row = view.viewIndex;
  const std::size_t counterRow = static_cast<std::size_t>(std::clamp(row, 0, 15));
  const int32_t top = head->GetViewCount() - 1;
  if (!BrushWalkUsable(*head, view.viewIndex, search)) return;
  // A piece's boxes cover its own voxels, then join the caller's.
  ::Box3* const outRemoved = removedBox;
  ::Box3* const outColour = colourBox;
  ::Box3 localRemoved, localColour;
  if (piece) removedBox = &localRemoved, colourBox = &localColour;
  PieceNoise noiseIndex(gRemovalNoiseIndex, piece);
  auto shellOf = [&](const Vec3i& p, AABBi& cube) {
    const int32_t corner[3] = {p.x << shift, p.y << shift, p.z << shift};
    cube = AABBi::Make(corner[0], corner[1], corner[2], corner[0] + side, corner[1] + side, corner[2] + side);
    ZdCDOBBm3 box;
    for (int a = 0; a < 3; ++a) {
      box.centre[a] = static_cast<float>(corner[a]) + 0.5f * static_cast<float>(side);
      box.halfExtents[a] = 0.5f * static_cast<float>(side);
    }
    return box;
  };
  // Work on one BT: a BT outside the grown brush or wholly inside it is cheap.
  auto work = [&](const Vec3i& p) {
    const int32_t corner[3] = {p.x << shift, p.y << shift, p.z << shift};
    AABBi cube;
    const ZdCDOBBm3 box = shellOf(p, cube);
    if (!ZdVolumeCDTestCapsBox(grown, box, 0.0f)) return;
    if (CapsuleContainsBox(brush, cube)) {
      if (removedBox) {
        Widen(removedBox, corner);
        const int32_t hi[3] = {cube.max[0], cube.max[1], cube.max[2]};
        Widen(removedBox, hi);
      }
      lod->GetBt(p).Remove();
      return;
    }
    auto read = [&p](LayerLod* l, uint8_t* out) {
      std::memset(out, 0, 64);
      if (!l) return;
      yq::database::ReadBtRef r = l->GetReadBt(p);
      if (r.Exists())
        if (const uint8_t* d = r.GetReadData()) std::memcpy(out, d, 64);
    };
    uint8_t occupancy[64], surface[64], masks[_DemoInteract::kSlotCount][64];
    read(lod, occupancy);
    read(surfaceMask, surface);
    for (int s = 3; s <= _DemoInteract::kLastMaterial; ++s) read(ctx.slots[static_cast<std::size_t>(s)].lodHandle, masks[s]);
    bool cleared = false;
    for (int z = 0; z < 8; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const uint32_t index = MortonIndex(x, y, z);
          if (!Bit(occupancy, index)) continue;
          const int32_t v[3] = {corner[0] + c * x, corner[1] + c * y, corner[2] + c * z};
          const float q[3] = {static_cast<float>(v[0] + c / 2), static_cast<float>(v[1] + c / 2),
                              static_cast<float>(v[2] + c / 2)};
          if (!CapsuleContainsPoint(grown, q)) continue;
          const Vec3i pv{v[0], v[1], v[2]};
          if (CapsuleContainsPoint(brush, q)) {
            occupancy[index >> 3] &= static_cast<uint8_t>(~(1u << (index & 7)));
            cleared = true;
            Widen(removedBox, v);
            if (Bit(surface, index)) {
              if (LayerLod* c16 = view.slots[5].lod; c16 && c16->ReadVoxel16(c16->StorageOrder(pv), 0))
                c16->WriteVoxel16(c16->StorageOrder(pv), 0);
              if (LayerLod* c32 = view.slots[6].lod; c32 && c32->ReadVoxel32(pv, 0)) c32->WriteVoxel32(pv, 0);
            }
            continue;
          }
          // The shell: the voxel's own colour (primary, then secondary set), else the
          // colour the LODs hold around it, else its material's, else red.
          Widen(colourBox, v);
          const int32_t centre[3] = {v[0] + c / 2, v[1] + c / 2, v[2] + c / 2};
          ColourSample found;
          ColourRange range;
          if (Bit(surface, index)) {
            found = _DemoInteract::ReadVoxelColour(primary, row, primaryFlags, v, kNoColour);
            if (found.tag == 0) found = _DemoInteract::ReadVoxelColour(secondary, row, secondaryFlags, v, kNoColour);
            if (found.tag == 0) {
              ++primary.counters[counterRow].shellMisses;
              found = primary.SampleColour(range, primaryFlags, centre, row + 1, top, row + 1, kRed);
            }
          } else {
            found = _DemoInteract::ReadVoxelColour(secondary, row, secondaryFlags, v, kNoColour);
            if (found.tag == 0) {
              ++primary.counters[counterRow].unmarkedShellMisses;
              found = primary.SampleColour(range, primaryFlags, centre, row, top, row + 1, kRed);
            }
          }
          float noise = 0.0f;
          Rgb rgb{found.colour[0], found.colour[1], found.colour[2]};
          if (found.tag == 0) {
            rgb = Rgb{1, 0, 0};
            for (const MaterialColourRow& row : kRemovalColours) {
              if (!Bit(masks[row.slot], index)) continue;
              const float* mc = row.colour[0] < 0 ? ctx.slots[static_cast<std::size_t>(row.slot)].colour : row.colour;
              rgb = Rgb{mc[0], mc[1], mc[2]};
              noise = row.noise;
              break;
            }
          }
          // Towards the brush axis, out of the remaining matter.
          float t = 0;
          for (int a = 0; a < 3; ++a) t += brush.dir[a] * (q[a] - brush.start[a]);
          t = std::clamp(t, 0.0f, brush.length);
          float n[3];
          for (int a = 0; a < 3; ++a) n[a] = q[a] - (brush.start[a] + brush.dir[a] * t);
          float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + 1e-18f;
          for (float& e : n) e /= len;
          if (noise > 0) {
            const uint32_t i = noiseIndex.Next();
            for (int a = 0; a < 3; ++a) n[a] += (TableRandomValues[(i + static_cast<uint32_t>(a)) % 4096] - 0.5f) * noise;
            len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (len == 0) len = 1;
            for (float& e : n) e /= len;
          }
          if (LayerLod* normals = view.slots[11].lod)
            normals->WriteVoxel16(normals->StorageOrder(pv),
                                  YQ_SAMPLE_ATTR::EncodePackedNormal16(yq::Vec3f(-n[0], -n[1], -n[2])));
          if (LayerLod* colour = view.slots[6].lod) colour->WriteVoxel32(pv, PackC32(rgb));
        }
    if (cleared) std::memcpy(lod->GetBt(p).GetWriteData(), occupancy, 64);
  };
  BtWalk walk = BrushWalk(*head, view.viewIndex, search);
  RunBtWalk(
      walk, piece,
      [&](const Vec3i* bts, int n) {
        int64_t cost = 0;
        for (int k = 0; k < n; ++k) {
          AABBi cube;
          const ZdCDOBBm3 box = shellOf(bts[k], cube);
          cost += ZdVolumeCDTestCapsBox(grown, box, 0.0f) && !CapsuleContainsBox(brush, cube) ? kPlotEdgeBtUnits
                                                                                              : kPlotInsideBtUnits;
        }
        return cost;
      },
      [&](const Vec3i* bts, int n) {
        for (int k = 0; k < n; ++k) work(bts[k]);
      });
  CoverVoxels(removedBox, c);
  CoverVoxels(colourBox, c);
  if (piece) {
    if (outRemoved && ValidOnX(localRemoved)) Union(*outRemoved, localRemoved, false);
    if (outColour && ValidOnX(localColour)) Union(*outColour, localColour, false);
  }
  if (counters) *counters = primary.counters;
  ctx.ReleaseContext();
}

}  // namespace yq::volume

namespace yq::volume {

namespace {

// Context slots of the materials the removal modes name.
enum : int { kRock = 2, kSand = 3, kConcrete = 4, kStone = 5, kPlaster = 6, kMortar = 8, kBrick = 9 };
constexpr int kColourPriority[] = {kSand, kPlaster, kStone, kMortar, kBrick, kConcrete, kRock};

std::atomic<uint32_t> gMaterialNoiseIndex{0};

const std::array<float, 125>& RemovalNormalWeights() {
  static const std::array<float, 125> weights = [] {
    std::array<float, 125> w{};
    for (int z = -2; z <= 2; ++z)
      for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x) {
          const float d = std::sqrt(float(x * x + y * y + z * z));
          w[std::size_t((z + 2) * 25 + (y + 2) * 5 + (x + 2))] =
              d == 0 ? 0.0f : std::pow(std::max(0.0f, 1.0f - d / 2.5f), 0.2f) / d;
        }
    return w;
  }();
  return weights;
}

double BoxDistance2(const float c[3], const int64_t lo[3], int64_t side) {
  double d2 = 0;
  for (int a = 0; a < 3; ++a) {
    const double v = c[a], l = double(lo[a]), h = double(lo[a] + side);
    const double d = v < l ? l - v : (v > h ? v - h : 0.0);
    d2 += d * d;
  }
  return d2;
}

}  // namespace

// A new surface voxel's attributes: its normal goes into the normal layer, and the
// colour comes back lit by a sky from above (a quarter darker facing down), which the
// caller blends with the plain material colour so fresh cuts read as lit surfaces.
Rgb WriteSurfaceAttributes(const LodView& view, const Vec3i& voxel, const Rgb& colour, const float normal[3]) {
  if (LayerLod* normals = view.slots[11].lod)
    normals->WriteVoxel16(normals->StorageOrder(voxel),
                          YQ_SAMPLE_ATTR::EncodePackedNormal16(yq::Vec3f(normal[0], normal[1], normal[2])));
  const float up = std::clamp(normal[1], -1.0f, 1.0f);
  const float light = 0.75f + 0.25f * up;
  return Rgb{colour.r * light, colour.g * light, colour.b * light};
}

namespace {

void ReadBt(LayerLod* l, const Vec3i& bt, uint8_t out[64]) {
  std::memset(out, 0, 64);
  if (!l) return;
  yq::database::ReadBtRef r = l->GetReadBt(bt);
  if (r.Exists())
    if (const uint8_t* d = r.GetReadData()) std::memcpy(out, d, 64);
}

}  // namespace

uint32_t RemovableMaterials(int32_t mode) noexcept {
  auto bits = [](std::initializer_list<int> slots) {
    uint32_t m = 0;
    for (int s : slots) m |= 1u << s;
    return m;
  };
  switch (mode) {
    case 0: return bits({kSand});
    case 1: return bits({kSand, kPlaster});
    case 2: return bits({kSand, kPlaster, kBrick});
    case 3: return bits({kSand, kPlaster, kMortar});
    case 4: return bits({kSand, kPlaster, kMortar, kBrick});
    case 5: return bits({kSand, kStone, kPlaster, kMortar, kBrick});
    case 6: return bits({kSand, kConcrete, kStone, kPlaster, kMortar, kBrick});
    default: return bits({kRock, kSand, kConcrete, kStone, kPlaster, kMortar, kBrick});
  }
}

namespace {

// Why the sphere Removal cannot work the LOD under this pen, or null: its passes read BTs
// of 8 x 8 x 8 voxels and their corners in 32 bits.
const char* MaterialRemovalRefusal(const LayerLod* lod, const LayerLod* pen) {
  if (!lod || !pen) return "the LOD or its pen four LODs coarser holds no geometry";
  if (lod->btShift != lod->voxelShift + 3) return "its BTs are not 8 voxels a side";
  if (lod->btShift > 24 || pen->btShift > 28) return "its BTs are too large for the tool's coordinates";
  return nullptr;
}

}  // namespace

void RunMaterialRemovalTool(const CollectionTable& collections, const YQSceneIsect::_VolumeIsectInfo& hit,
                            int32_t lodIndex, const float sphere[4], ::Box3* removedBox, ::Box3* colourBox,
                            int32_t mode, PlotCursor* piece) {
  if (piece) {
    piece->spent = 0;
    piece->done = true;
  }
  for (int a = 0; a < 4; ++a)
    if (!std::isfinite(sphere[a])) return;
  _KqVPlotterHead* head = collections.Get(hit.collectionId < 0 ? 0 : hit.collectionId);
  if (!head || lodIndex < 0 || lodIndex >= head->GetViewCount()) return;
  const uint32_t removable = RemovableMaterials(mode);
  if (lodIndex + 4 >= head->GetViewCount()) {
    auto line = LegacyLog().LockLine();
    LegacyLog().PutText(
        fmt::format("WARN: Material RM Tool: cannot load matter mask low-LOD pen #{}!\n", lodIndex + 4).c_str());
    return;
  }
  const LodView& view = head->GetView(lodIndex);
  LayerLod* lod = view.slots[0].lod;
  LayerLod* pen = head->GetView(lodIndex + 4).slots[0].lod;
  if (const char* why = MaterialRemovalRefusal(lod, pen)) {
    auto line = LegacyLog().LockLine();
    LegacyLog().PutText(fmt::format("ERROR: Material RM Tool: cannot remove at LOD #{}: {}; nothing removed\n",
                                    lodIndex, why)
                            .c_str());
    return;
  }
  _DemoInteract ctx;
  BeginToolContext(ctx, head);
  ctx.syncFlag = 1;
  FinishToolContext(ctx, view.viewIndex);
  LayerLod* surfaceMask = ctx.slots[1].lodHandle;
  const int32_t shift = static_cast<int32_t>(lod->btShift);
  const int32_t c = 1 << lod->voxelShift;
  const int64_t side = int64_t{8} * c;
  const float r2 = sphere[3] * sphere[3];
  ::Box3 region;
  region.min = {static_cast<int32_t>(sphere[0] - sphere[3]), static_cast<int32_t>(sphere[1] - sphere[3]),
                static_cast<int32_t>(sphere[2] - sphere[3])};
  region.max = {static_cast<int32_t>(sphere[0] + sphere[3]), static_cast<int32_t>(sphere[1] + sphere[3]),
                static_cast<int32_t>(sphere[2] + sphere[3])};
  const auto& weights = RemovalNormalWeights();
  // The walk: the BTs of the LOD that overlap the region and reach into the sphere, under
  // set voxels of the coarse pen when it can lead the walk (else every BT the LOD holds
  // there); pass 0 removes, pass 1 (over the region grown by two voxels, once pass 0 is
  // done) colours the new surface.
  LayerLod* guide = GuideLeads(*lod, *pen) ? pen : nullptr;
  PieceNoise noiseIndex(gMaterialNoiseIndex, piece);
  auto work = [&](const Vec3i& bt, int pass) {
    const int32_t corner[3] = {bt.x << shift, bt.y << shift, bt.z << shift};
    uint8_t geometry[64];
    ReadBt(lod, bt, geometry);
    if (pass == 0) {
      bool any = false;
      for (uint8_t b : geometry) any |= b != 0;
      if (!any) return;
      uint8_t u[64] = {};
      for (int s = kRock; s <= _DemoInteract::kLastMaterial; ++s) {
        if (!(removable >> s & 1u)) continue;
        uint8_t m[64];
        ReadBt(ctx.slots[static_cast<std::size_t>(s)].lodHandle, bt, m);
        for (int k = 0; k < 64; ++k) u[k] |= m[k];
      }
      bool kept = false;
      for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const uint32_t index = MortonIndex(x, y, z);
            if (!Bit(u, index)) continue;
            // Octants the sphere only grazes lose nothing.
            const int64_t olo[3] = {corner[0] + (x & 4) * int64_t{c}, corner[1] + (y & 4) * int64_t{c},
                                    corner[2] + (z & 4) * int64_t{c}};
            // The voxel's centre, half a voxel in (a half at LOD 0, not a truncated 0).
            const int32_t p[3] = {corner[0] + c * x + c / 2, corner[1] + c * y + c / 2, corner[2] + c * z + c / 2};
            const double half = 0.5 * double(c);
            double d2 = 0;
            for (int a = 0; a < 3; ++a) {
              const double centre = double(corner[a] + c * (a == 0 ? x : a == 1 ? y : z)) + half;
              d2 += (centre - double(sphere[a])) * (centre - double(sphere[a]));
            }
            if (!(r2 > BoxDistance2(sphere, olo, int64_t{4} * c)) || d2 > r2) {
              u[index >> 3] &= static_cast<uint8_t>(~(1u << (index & 7)));
              continue;
            }
            kept = true;
            Widen(removedBox, p);
          }
      if (!kept) return;
      for (int k = 0; k < 64; ++k) geometry[k] &= static_cast<uint8_t>(~u[k]);
      std::memcpy(lod->GetBt(bt).GetWriteData(), geometry, 64);
      return;
    }
    // Pass 1: what the geometry holds beyond the synced surface mask is new surface.
    uint8_t known[64];
    ReadBt(surfaceMask, bt, known);
    if (surfaceMask && std::memcmp(known, geometry, 64) != 0) std::memcpy(surfaceMask->GetBt(bt).GetWriteData(), geometry, 64);
    LayerLod* colour = view.slots[6].lod;
    for (int z = 0; z < 8; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const uint32_t index = MortonIndex(x, y, z);
          if (!Bit(geometry, index) || Bit(known, index)) continue;
          const int32_t v[3] = {corner[0] + c * x, corner[1] + c * y, corner[2] + c * z};
          const Vec3i pv{v[0], v[1], v[2]};
          if (colour && colour->ReadVoxel32(pv, 0) != 0) continue;
          const float* mc = ctx.slots[kRock].colour;
          for (int s : kColourPriority) {
            LayerLod* m = ctx.slots[static_cast<std::size_t>(s)].lodHandle;
            if (m && m->IsVoxelSet(pv)) mc = ctx.slots[static_cast<std::size_t>(s)].colour;
          }
          float n[3] = {0, 0, 0};
          for (int dz = -2; dz <= 2; ++dz)
            for (int dy = -2; dy <= 2; ++dy)
              for (int dx = -2; dx <= 2; ++dx) {
                if (lod->IsVoxelSet({v[0] + dx * c, v[1] + dy * c, v[2] + dz * c})) continue;
                const float w = weights[std::size_t((dz + 2) * 25 + (dy + 2) * 5 + (dx + 2))];
                n[0] += w * float(dx), n[1] += w * float(dy), n[2] += w * float(dz);
              }
          float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          if (len == 0) len = 1;
          const uint32_t i = noiseIndex.Next();
          for (int a = 0; a < 3; ++a)
            n[a] = n[a] / len + (TableRandomValues[(i + static_cast<uint32_t>(a)) % 4096] - 0.5f) * 0.25f;
          len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + 1e-18f;
          for (float& e : n) e /= len;
          const Rgb material{mc[0], mc[1], mc[2]};
          const Rgb shaded = WriteSurfaceAttributes(view, pv, material, n);
          if (colour)
            colour->WriteVoxel32(pv, PackC32(Rgb{0.8f * shaded.r + 0.2f * material.r, 0.8f * shaded.g + 0.2f * material.g,
                                                 0.8f * shaded.b + 0.2f * material.b}));
          const int32_t hi[3] = {v[0] + 1, v[1] + 1, v[2] + 1};
          Widen(colourBox, v);
          Widen(colourBox, hi);
        }
  };
  for (int pass = piece ? std::clamp(piece->pass, 0, 2) : 0; pass < 2; ++pass) {
    const ::Box3 reg = pass == 1 ? Grown(region, 2 * c) : region;
    if (!ValidOnX(reg)) break;
    const AABBi box = AABBi::Make(reg.min.x, reg.min.y, reg.min.z, reg.max.x - 1, reg.max.y - 1, reg.max.z - 1);
    BtWalk walk(lod, guide, box, guide == nullptr);
    auto reaches = [&](const Vec3i& bt) {
      const int64_t lo[3] = {int64_t{bt.x} << shift, int64_t{bt.y} << shift, int64_t{bt.z} << shift};
      return BoxDistance2(sphere, lo, side) <= r2;
    };
    RunBtWalk(
        walk, piece,
        [&](const Vec3i* bts, int n) {
          int64_t cost = 0;
          for (int k = 0; k < n; ++k) cost += reaches(bts[k]) ? kPlotEdgeBtUnits : 0;
          return cost;
        },
        [&](const Vec3i* bts, int n) {
          for (int k = 0; k < n; ++k)
            if (reaches(bts[k])) work(bts[k], pass);
        });
    if (piece && !piece->done) break;
    if (piece) {
      piece->pass = pass + 1;
      piece->next = 0;
    }
  }
  if (piece) piece->done = piece->pass >= 2;
  ctx.ReleaseContext();
}

int64_t MaterialRemovalWorkUnits(const _KqVPlotterHead& head, int32_t lodIndex, const float sphere[4]) {
  for (int a = 0; a < 4; ++a)
    if (!std::isfinite(sphere[a])) return 0;
  if (lodIndex < 0 || lodIndex + 4 >= head.GetViewCount()) return 0;
  LayerLod* lod = head.GetView(lodIndex).slots[0].lod;
  LayerLod* pen = head.GetView(lodIndex + 4).slots[0].lod;
  if (MaterialRemovalRefusal(lod, pen)) return 0;
  LayerLod* guide = GuideLeads(*lod, *pen) ? pen : nullptr;
  // Both passes over the grown region.
  const double r = static_cast<double>(sphere[3]) + 2.0 * static_cast<double>(int64_t{1} << lod->voxelShift);
  const AABBi box = AABBi::Make(static_cast<int32_t>(sphere[0] - r), static_cast<int32_t>(sphere[1] - r),
                                static_cast<int32_t>(sphere[2] - r), static_cast<int32_t>(sphere[0] + r),
                                static_cast<int32_t>(sphere[1] + r), static_cast<int32_t>(sphere[2] + r));
  const int64_t one = WalkWorkUnits(BtWalk(lod, guide, box, guide == nullptr), kPlotEdgeBtUnits);
  return one > INT64_MAX / 2 ? INT64_MAX : 2 * one;
}

void SetRemovalNoiseIndices(uint32_t index) noexcept {
  gRemovalNoiseIndex.store(index, std::memory_order_relaxed);
  gMaterialNoiseIndex.store(index, std::memory_order_relaxed);
}

}  // namespace yq::volume
