#include "game_volume/kqVolumePaint.h"

#include <atomic>
#include <cmath>
#include <cstring>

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

void ForEachBrushBt(const _KqVPlotterHead& head, int32_t m, const AABBi& box,
                    const std::function<void(const Vec3i&)>& visit) {
  if (box.IsEmpty() || m < 0 || m >= head.GetViewCount()) return;
  LayerLod* lod = head.GetView(m).slots[0].lod;
  if (!lod || lod->btShift > 30) return;
  const int32_t shift = static_cast<int32_t>(lod->btShift);
  const int64_t side = int64_t{1} << shift;
  const int64_t c = side / 8;
  // The iterator's box: BT-aligned, its high end exclusive, inside the 32-bit range.
  auto iteratorBox = [](const AABBi& b, int32_t s) {
    yq::database::Box3i r;
    const int64_t top = (int64_t{INT32_MAX} + 1) - (int64_t{1} << s);
    r.min = {static_cast<int32_t>((int64_t{b.min[0]} >> s) << s), static_cast<int32_t>((int64_t{b.min[1]} >> s) << s),
             static_cast<int32_t>((int64_t{b.min[2]} >> s) << s)};
    r.max = {static_cast<int32_t>(std::min(((int64_t{b.max[0]} >> s) + 1) << s, top)),
             static_cast<int32_t>(std::min(((int64_t{b.max[1]} >> s) + 1) << s, top)),
             static_cast<int32_t>(std::min(((int64_t{b.max[2]} >> s) + 1) << s, top))};
    return r;
  };
  double volume = 1;
  for (int a = 0; a < 3; ++a) volume *= static_cast<double>(int64_t{box.max[a]} - box.min[a] + 1);
  const double coarse = 64.0 * static_cast<double>(c);
  LayerLod* guide = m + 4 < head.GetViewCount() ? head.GetView(m + 4).slots[0].lod : nullptr;
  if (!guide || guide->btShift > 30 || coarse * coarse * coarse > volume) {
    for (auto it = lod->ReadBtIteratorAabb(iteratorBox(box, shift), false); it.IsValid(); it.Next()) visit(it.GetBtPos());
    return;
  }
  // Large brushes: only the BTs under coarse matter.
  const int32_t gs = static_cast<int32_t>(guide->btShift);
  const int64_t gv = int64_t{1} << guide->voxelShift;
  yq::database::ReadBtRef bt;
  for (auto it = guide->ReadBtIteratorAabb(iteratorBox(box, gs), false); it.IsValid(); it.Next()) {
    const uint8_t* data = it.GetReadData();
    if (!data) continue;
    const Vec3i g = it.GetBtPos();
    for (int z = 0; z < 8; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          if (!Bit(data, MortonIndex(x, y, z))) continue;
          const int64_t o[3] = {(int64_t{g.x} << gs) + x * gv, (int64_t{g.y} << gs) + y * gv, (int64_t{g.z} << gs) + z * gv};
          bool overlaps = true;
          for (int a = 0; a < 3; ++a) overlaps &= o[a] <= box.max[a] && o[a] + gv > box.min[a];
          if (!overlaps) continue;
          for (int k = 0; k < 8; ++k) {
            const Vec3i p{static_cast<int32_t>((o[0] >> shift) + (k & 1)), static_cast<int32_t>((o[1] >> shift) + (k >> 1 & 1)),
                          static_cast<int32_t>((o[2] >> shift) + (k >> 2 & 1))};
            if (bt.IsNull())
              bt = lod->GetReadBt(p);
            else
              bt.MoveTo(p);
            if (!bt.Exists() || bt.IsBlockZero()) continue;
            visit(p);
          }
        }
  }
}

void PaintMatterBT(_DemoInteract& ctx, const LodView& view, const Capsulef& brush, const PaintParams& params) {
  if (!LodHasBts(view, 6) && !LodHasBts(view, 3) && !gNoColourReported.exchange(true))
    LegacyLog().PutText("_DemoInteract::PaintMatterBT: no color data provided!\n");
  LayerLod* lod = view.slots[0].lod;
  if (!lod || !ctx.collection || lod->btShift != lod->voxelShift + 3) return;
  const int32_t shift = static_cast<int32_t>(lod->btShift);
  const int32_t c = 1 << lod->voxelShift;
  yq::database::_KqVBTCache<4> window;
  if (window.Attach(view.slots[0].layer, static_cast<uint32_t>(view.viewIndex), false) != 0) return;
  ForEachBrushBt(*ctx.collection, view.viewIndex, CapsuleBox(brush), [&](const Vec3i& p) {
    const int32_t corner[3] = {p.x << shift, p.y << shift, p.z << shift};
    const int32_t side = 8 * c;
    ctx.btBox = AABBi::Make(corner[0], corner[1], corner[2], corner[0] + side, corner[1] + side, corner[2] + side);
    ZdCDOBBm3 cube;
    for (int a = 0; a < 3; ++a) {
      cube.centre[a] = static_cast<float>(corner[a]) + 0.5f * static_cast<float>(side);
      cube.halfExtents[a] = 0.5f * static_cast<float>(side);
    }
    if (!ZdVolumeCDTestCapsBox(brush, cube, 0.0f)) return;
    if (!window.GetSlot(p).exists) return;
    const Vec3i& o = window.Origin();
    uint8_t surface[64];
    window.GetSurfaceMask({p.x - o.x, p.y - o.y, p.z - o.z}, surface);
    ctx.currentBt[0] = p.x, ctx.currentBt[1] = p.y, ctx.currentBt[2] = p.z;
    PaintBtVoxels(ctx, view, surface, corner, brush, params);
  });
  CoverVoxels(ctx.attributeBox, c);
  CoverVoxels(ctx.maskBox, c);
  CoverVoxels(ctx.paintBox, c);
  window.WriteBack();
}

void PaintBtVoxels(_DemoInteract& ctx, const LodView& view, const uint8_t surface[64], const int32_t corner[3],
                   const Capsulef& brush, const PaintParams& params) {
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
        const uint16_t code = normals->ReadVoxel16(pv, 0);
        if (!code) continue;
        yq::Vec3f n = YQ_SAMPLE_ATTR::DecodePackedNormal16(code);
        const uint32_t i = gNoiseIndex.fetch_add(3, std::memory_order_relaxed);
        n.x += (TableRandomValues[i % 4096] - 0.5f) * params.normalNoise;
        n.y += (TableRandomValues[(i + 1) % 4096] - 0.5f) * params.normalNoise;
        n.z += (TableRandomValues[(i + 2) % 4096] - 0.5f) * params.normalNoise;
        const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) + 1e-18f;
        normals->WriteVoxel16(pv, YQ_SAMPLE_ATTR::EncodePackedNormal16(yq::Vec3f(n.x / len, n.y / len, n.z / len)));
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

void RunPaintTool(DemoPaintResult& result, const CollectionTable& collections,
                  const YQSceneIsect::_VolumeIsectInfo& hit, int32_t lodIndex, const Capsulef& brush,
                  const PaintParams& params, ::Box3* colourBox, ::Box3* maskBox, ::Box3* normalBox) {
  _KqVPlotterHead* head = collections.Get(hit.collectionId < 0 ? 0 : hit.collectionId);
  if (!head || lodIndex < 0 || lodIndex >= head->GetViewCount()) return;
  _DemoInteract ctx;
  ctx.InitContext();
  ctx.projCore = &GetProjCore();
  ctx.collection = head;
  ctx.attributeBox = colourBox;
  ctx.maskBox = maskBox;
  ctx.paintBox = normalBox;
  ctx.SetMaterialParams();
  const LodView& view = head->GetView(lodIndex);
  ctx.LoadMaterialMasks(view.viewIndex);
  PaintMatterBT(ctx, view, brush, params);
  const int s = params.materialSlot;
  if (maskBox && ValidOnX(*maskBox) && s >= _DemoInteract::kFirstMaterial && s <= _DemoInteract::kLastMaterial)
    ctx.paintResult.paintedLayer = ctx.slots[static_cast<std::size_t>(s)].layerId;
  result = ctx.paintResult;
  ctx.ReleaseContext();
}

}  // namespace yq::volume
