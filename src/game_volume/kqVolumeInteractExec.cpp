#include "game_volume/kqVolumeInteractExec.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Core/Thread/ThreadPool.h"
#include "game_core/EditRegion.h"
#include "game_core/ExplosionEdit.h"
#include "game_core/LegacyWheelWake.h"
#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingLog.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeEditRefresh.h"
#include "game_volume/kqVolumeAgentAO.h"
#include "game_volume/kqVolumeHead.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVolumePaint.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"
#include "kqRendScene/kqRendYQVV/AnomalyScope.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/Geometry.h"

namespace yq::volume {

namespace {

using Info = YQSceneIsect::_VolumeIsectInfo;
using kqstreaming::kqlog::Legacy;

constexpr float kMetre = 1.0f / 8192.0f;

template <class T>
T Read(const std::uint8_t* p, std::size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}
template <class T>
void Write(std::uint8_t* p, std::size_t at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}

std::string Gid(std::int64_t gid) { return TFmt::Int64(gid, 0, '0', ','); }

std::string Vec(const float v[3], int decimals) {
  return fmt::format("({:.{}f},{:.{}f},{:.{}f})", v[0], decimals, v[1], decimals, v[2], decimals);
}
std::string VecMetres(const float v[3]) {
  const float m[3] = {v[0] * kMetre, v[1] * kMetre, v[2] * kMetre};
  return Vec(m, 2);
}

// The log lines of a refused or failed event; yellow and only when verbose.
void Note(int verbose, const std::string& text) {
  if (verbose) Legacy(TLogColor::LightYellow, text);
}
void Plain(const std::string& text) { Legacy(TLogColor::Keep, text); }

std::array<StrokeSlot, InteractClientTable::kCount + 1>& Slots() {
  static std::array<StrokeSlot, InteractClientTable::kCount + 1> slots;
  return slots;
}

std::atomic<std::int32_t> gVerboseCountdown{0};

// A large tool event (a Blob, a Brush, a Removal) too large for its client's share of a
// frame, run in pieces over the client's turns: everything it needs after its hit, the
// walk's cursor and the boxes it changed.
struct PendingEdit {
  bool active = false;
  // The walk, then the passes after it in parts (rows of BTs): the coarser LODs, the
  // occlusion; the caches and the renderer are told with the last part.
  // An Explosion's erosions run after its Removal, one after the other, each in steps
  // (its caches computed, then flushed, a few a turn) and then its refresh in the parts
  // of the passes (`erosionRefresh`).
  enum Stage { kWalk, kRebuild, kOcclusion, kErosion } stage = kWalk;
  std::int32_t erosionsLeft = 0;
  std::unique_ptr<ExplosionSteps> erosion;  // the running erosion's steps
  bool erosionRefresh = false;
  std::int32_t slot = -1;      // the client's stroke slot
  ClientInteractEvent event;   // the Explosion as it came
  std::int32_t level = 0;              // the passes' level (RebuildEditLodsLevel)
  std::int64_t partY = 0, partZ = 0;  // the next part's low corner
  const _KqProjCore* core = nullptr;
  std::int64_t gid = 0;
  std::uint16_t tool = kToolBlob;
  std::int32_t removalShape = 7;  // the Removal's shape (7: the capsule, else the sphere's mode)
  std::int32_t maskLayer = -1;    // the layer the Brush paints a mask into
  Info hit;
  std::int32_t lodIndex = 0;
  float sphere[4] = {0, 0, 0, 0};
  PlotParams params;
  PaintParams paint;
  Capsulef cap;
  EditRegionRecord report;
  PlotCursor cursor;
  ::Box3 region;  // what it and the passes after it may read or change
};

// At most one unfinished event per client (the streaming resumes a client's started
// event before any later one), so one place per client record and the server's own user.
std::array<PendingEdit, kMaxPendingInteractEvents>& Pending() {
  static std::array<PendingEdit, kMaxPendingInteractEvents> pending;
  return pending;
}

std::atomic<std::int64_t> gPieceUnitsSpent{0};

PendingEdit* FindPending(const _KqProjCore* core, std::int64_t gid) {
  for (PendingEdit& p : Pending())
    if (p.active && p.core == core && p.gid == gid) return &p;
  return nullptr;
}

PendingEdit* FreePending() {
  for (PendingEdit& p : Pending())
    if (!p.active) return &p;
  return nullptr;
}

bool Finite(float v) { return std::isfinite(v); }

// The integer box of a primitive, each axis int(centre - r) .. int(centre + r)
// truncated, in 64 bits and clamped so that far primitives cannot wrap.
::Box3 SphereBox(const float c[3], float r) {
  ::Box3 b;
  auto clamp = [](double v) {
    return std::int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
  };
  b.min = {clamp(double(c[0]) - r), clamp(double(c[1]) - r), clamp(double(c[2]) - r)};
  b.max = {clamp(double(c[0]) + r), clamp(double(c[1]) + r), clamp(double(c[2]) + r)};
  return b;
}

bool InPen(const Box3& pen, const yq::TVector3<std::int32_t>& p) {
  return pen.minX <= p.x && p.x < pen.maxX && pen.minY <= p.y && p.y < pen.maxY && pen.minZ <= p.z && p.z < pen.maxZ;
}

std::string PenText(const Box3& b) {
  const AABBi a = AABBi::Make(b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ);
  return fmt::format("({},{},{})..({},{},{}) ([m]: {})", b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ,
                     FormatBoxMetres(a, ".."));
}

// The box of matter whose occlusion an edit changes: the removed and added boxes, as far
// out as the occlusion layer samples; none when the collection keeps no occlusion.
::Box3 OcclusionBox(const _KqVPlotterHead& head, const LodView& view, const EditRegionRecord& report) {
  const std::int32_t voxel = std::max(view.slots[0].voxelSize, 1);
  ::Box3 geometry;
  Union(geometry, report.boxes[EditRegionRecord::kRemoved], true);
  Union(geometry, report.boxes[EditRegionRecord::kAdded], true);
  const LodSlotEntry& ao = view.slots[kAmbientOcclusionSlot];
  if (!ValidOnX(geometry) || !head.ambientOcclusion || !ao.lod || ao.lod->GetBtCount() == 0) return ::Box3{};
  AlignToGrain(geometry, voxel);
  const std::int32_t k = std::clamp(ao.voxelShift - view.slots[0].voxelShift, 0, 24);
  const std::int64_t margin = std::min<std::int64_t>(std::int64_t{6} << k, 1 << 24) * voxel;
  return Grown(geometry, std::int32_t(std::min<std::int64_t>(margin, INT32_MAX / 4)));
}

// The BT side of the occlusion layer, the grain of its parts.
std::int64_t OcclusionGrain(const LodView& view) {
  const LodSlotEntry& ao = view.slots[kAmbientOcclusionSlot];
  const std::int32_t k = std::clamp(ao.voxelShift - view.slots[0].voxelShift, 0, 20);
  return std::int64_t{8} * std::max(view.slots[0].voxelSize, 1) << k;
}

void RunOcclusion(_KqVPlotterHead& head, const ::Box3& geometry, int verbose) {
  const Box3 box =
      Box3::Make(geometry.min.x, geometry.min.y, geometry.min.z, geometry.max.x, geometry.max.y, geometry.max.z);
  YQPlotterAgent::CalcAO(&head, &box, InteractAmbientOcclusion() ? 1 : 0, verbose ? 1 : 0);
}

// The cached data over every changed box and the renderer's nodes along the brush.
void InvalidateEdit(_KqProjCore* core, const LodView& view, const Info& result, const EditRegionRecord& report,
                    const Capsulef& cap) {
  ::Box3 all;
  for (const ::Box3& b : report.boxes) Union(all, b, true);
  if (!ValidOnX(all)) return;
  AlignToGrain(all, std::max(view.slots[0].voxelSize, 1));
  const std::uint64_t bit = result.collectionId < 64 ? std::uint64_t{1} << result.collectionId : 0;
  InvalidateCachedVolumeData(all, bit, 3);
  if (core->voxelRenderer) {
    const std::uint64_t masks[2] = {bit, 0};
    ::Capsule brush;
    brush.o = yq::Vec3f(cap.start[0], cap.start[1], cap.start[2]);
    brush.r = yq::Vec3f(cap.dir[0], cap.dir[1], cap.dir[2]);
    brush.length = cap.length;
    brush.radius = cap.radius;
    core->voxelRenderer->InvalidateDataCapsule(brush, 2, masks, 3, true);
  }
}

::Box3 ChangedBox(const EditRegionRecord& report) {
  ::Box3 all;
  for (const ::Box3& b : report.boxes) Union(all, b, true);
  return all;
}

bool AnyChanged(const EditRegionRecord& report) {
  bool changed = false;
  for (const ::Box3& b : report.boxes) changed |= ValidOnX(b);
  return changed;
}

// A Removal's boxes name voxel corners: they cover their voxels, the removed one a voxel
// wider still (its neighbours' surfaces change).
void CoverRemovalBoxes(EditRegionRecord& report, std::int32_t voxel) {
  ::Box3& removed = report.boxes[EditRegionRecord::kRemoved];
  ::Box3& attributes = report.boxes[EditRegionRecord::kAttributes];
  if (ValidOnX(removed)) {
    removed.max = {removed.max.x + voxel, removed.max.y + voxel, removed.max.z + voxel};
    removed = Grown(removed, voxel);
  }
  if (ValidOnX(attributes)) attributes.max = {attributes.max.x + voxel, attributes.max.y + voxel, attributes.max.z + voxel};
}

// Matter added to or taken from an object: when that object is a vehicle's wheel, the car
// simulation has to look at it again.
void WakeEditedObject(const Info& hit, const ::Box3& changed) {
  if (hit.object && ValidOnX(changed)) WakeVehicleWheelOfObject(*static_cast<const _ZdObj2_*>(hit.object));
}

// The passes after a tool: the coarser LODs of what changed, the occlusion around changed
// matter, the cached data over every changed box and the renderer's nodes along the brush.
void FinishEdit(_KqProjCore* core, _KqVPlotterHead& head, const Info& result, std::int32_t lodIndex,
                EditRegionRecord& report, std::int32_t maskLayer, const Capsulef& cap, int verbose) {
  if (!AnyChanged(report)) return;
  const LodView& view = head.GetView(lodIndex);
  RebuildEditLods(report, head, maskLayer, lodIndex);
  const ::Box3 occlusion = OcclusionBox(head, view, report);
  if (ValidOnX(occlusion)) RunOcclusion(head, occlusion, verbose);
  InvalidateEdit(core, view, result, report, cap);
}

// The box a pending event and its passes may read or change: its primitive's box, grown
// by the occlusion's reach and by 24 voxels (the walk's shell and guide voxels, the
// coarser LODs' rebuilds and colour reads).
::Box3 PendingRegion(const LodView& view, const ::Box3& box) {
  const std::int32_t voxel = std::max(view.slots[0].voxelSize, 1);
  const LodSlotEntry& ao = view.slots[kAmbientOcclusionSlot];
  const std::int32_t k = std::clamp(ao.voxelShift - view.slots[0].voxelShift, 0, 24);
  const std::int64_t margin = (std::min<std::int64_t>(std::int64_t{6} << k, 1 << 24) + 16 + 8) * voxel;
  return Grown(box, std::int32_t(std::min<std::int64_t>(margin, INT32_MAX / 4)));
}

// Whether an event not yet run may touch a pending Blob's region: the box of its ray and
// of its client's stroke capsule, grown by three times its larger radius.
bool MayTouch(const ClientInteractEvent& e, const StrokeSlot* slot, const ::Box3& region) {
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    const double o = e.origin[a], t = double(e.origin[a]) + double(e.dir[a]) * e.length;
    lo[a] = std::min(o, t), hi[a] = std::max(o, t);
    if (slot && slot->capsule.radius > 0) {
      const double s0 = slot->capsule.start[a], s1 = s0 + double(slot->capsule.dir[a]) * slot->capsule.length;
      lo[a] = std::min({lo[a], s0, s1}), hi[a] = std::max({hi[a], s0, s1});
    }
  }
  const double grow = 3.0 * std::max({double(e.r[0]), double(e.r[1]), slot ? double(slot->capsule.radius) : 0.0});
  const std::int32_t rmin[3] = {region.min.x, region.min.y, region.min.z};
  const std::int32_t rmax[3] = {region.max.x, region.max.y, region.max.z};
  for (int a = 0; a < 3; ++a)
    if (hi[a] + grow < double(rmin[a]) || lo[a] - grow > double(rmax[a])) return false;
  return true;
}

// The passes after a walk go over the changed box level by level, each level in parts:
// rows along x of that level's BTs (`grain` units a side), as many rows of one z layer
// as `units` cover (each BT of a row costing kFinishBtUnits; at least one row). A part's
// low corner is aligned to the grain.
struct PassPart {
  std::int64_t y0 = 0, y1 = 0, z0 = 0, z1 = 0;
  std::int64_t units = 0;
};
std::int64_t AlignDown(std::int64_t v, std::int64_t grain) { return v - (((v % grain) + grain) % grain); }
// `bt`: the side of the worked layer's BTs at that level; a row costs kFinishBtUnits for
// each such BT it holds.
PassPart NextPart(const ::Box3& box, std::int64_t y, std::int64_t z, std::int64_t units, std::int64_t grain,
                  std::int64_t bt) {
  const std::int64_t per = std::max<std::int64_t>(grain / std::max<std::int64_t>(bt, 1), 1);
  const std::int64_t row = ((std::int64_t{box.max.x} - box.min.x) / grain + 2) * per * per * per * kFinishBtUnits;
  const std::int64_t rows = std::max<std::int64_t>(units / std::max<std::int64_t>(row, 1), 1);
  PassPart part;
  part.z0 = z, part.z1 = z + grain;
  part.y0 = y, part.y1 = std::min<std::int64_t>(y + rows * grain, AlignDown(box.max.y, grain) + grain);
  part.units = (part.y1 - part.y0) / grain * row;
  return part;
}
// Moves the cursor past a part: the next rows, the next z layer; true when the box is done.
bool AdvancePart(std::int64_t& y, std::int64_t& z, const PassPart& part, const ::Box3& box, std::int64_t grain) {
  y = part.y1;
  if (y <= box.max.y) return false;
  y = AlignDown(box.min.y, grain);
  z = part.z1;
  return z > box.max.z;
}

// The record with every box cut to a part (its high ends one unit inside the part, so
// that no pass reaches into the next part's BTs); boxes outside it go.
EditRegionRecord PartOf(const EditRegionRecord& report, const PassPart& part) {
  EditRegionRecord r = report;
  for (::Box3& b : r.boxes) {
    if (!ValidOnX(b)) continue;
    const std::int64_t zlo = std::max<std::int64_t>(b.min.z, part.z0);
    const std::int64_t zhi = std::min<std::int64_t>(b.max.z, part.z1 - 1);
    const std::int64_t ylo = std::max<std::int64_t>(b.min.y, part.y0);
    const std::int64_t yhi = std::min<std::int64_t>(b.max.y, part.y1 - 1);
    if (zlo > zhi || ylo > yhi) {
      b = ::Box3{};
      continue;
    }
    b.min.z = std::int32_t(zlo), b.max.z = std::int32_t(zhi);
    b.min.y = std::int32_t(ylo), b.max.y = std::int32_t(yhi);
  }
  return r;
}

// The erosions of an Explosion, around its Removal's hit, in the order they run.
constexpr float kErosionScales[3] = {1.0f, 0.66f, 1.3f};

// `steps`: only set up, to run in steps; else run whole.
void RunErosion(_KqProjCore* core, std::int64_t gid, std::int32_t slot, const ClientInteractEvent& explosion,
                const Info& hit, int which, int verbose, ExplosionSteps* steps = nullptr) {
  ClientInteractEventExec exec{core, verbose};
  exec.erosionSteps = steps;
  ClientInteractEvent e = explosion;
  e.toolId = kToolErosion;
  e.embed = 0.5f;
  e.r[0] = e.r[1] = explosion.r[1] * kErosionScales[std::clamp(which, 0, 2)];
  Legacy(TLogColor::LightMagenta, fmt::format("EXPLOSION: Erosion: {:.2f}\n", e.r[0] * kMetre));
  Info ignored;
  ignored.Clear();
  exec.Execute(ignored, gid, slot, e, &hit);
}

// After the walk and its passes: an Explosion goes on to its erosions, anything else ends.
bool EndOfPasses(PendingEdit& p) {
  if (p.erosionRefresh) {
    // An erosion ended: the next one, or the end.
    p.erosionRefresh = false;
    p.erosion.reset();
    --p.erosionsLeft;
  }
  if (p.erosionsLeft > 0) {
    p.stage = PendingEdit::kErosion;
    return false;
  }
  p.active = false;
  p.erosion.reset();
  return true;
}

// Runs the next turn of a pending event: a piece of its walk with `units` of work, a part
// of the passes after it, or an Explosion's next erosion. True when the event is done (or
// its collection is gone).
bool RunPendingPiece(_KqProjCore* core, PendingEdit& p, std::int64_t units, int verbose) {
  _KqVPlotterHead* head = core ? core->collections.Get(p.hit.collectionId) : nullptr;
  if (!head || p.lodIndex < 0 || p.lodIndex >= head->GetViewCount()) {
    p.active = false;
    p.erosion.reset();  // an unfinished erosion gives the caches back
    return true;
  }
  const LodView& view = head->GetView(p.lodIndex);
  const std::int32_t voxel = std::max(view.slots[0].voxelSize, 1);
  units = std::max<std::int64_t>(units, 1);
  switch (p.stage) {
    case PendingEdit::kWalk: {
      p.cursor.units = units;
      ::Box3* boxes = p.report.boxes;
      DemoPaintResult done;
      if (p.tool == kToolBlob) {
        RunPlotTool(done, core->collections, p.hit, p.lodIndex, p.sphere, p.params, &boxes[EditRegionRecord::kAdded],
                    &boxes[EditRegionRecord::kAttributes], &p.cursor);
      } else if (p.tool == kToolBrush) {
        RunPaintTool(done, core->collections, p.hit, p.lodIndex, p.cap, p.paint, &boxes[EditRegionRecord::kAttributes],
                     &boxes[EditRegionRecord::kMask], &boxes[EditRegionRecord::kPaint], &p.cursor);
        if (done.paintedLayer >= 0) p.maskLayer = done.paintedLayer;
      } else if (p.removalShape == 7) {
        RunCapsuleRemovalTool(core->collections, p.hit, p.lodIndex, p.cap, &boxes[EditRegionRecord::kRemoved],
                              &boxes[EditRegionRecord::kAttributes], nullptr, &p.cursor);
      } else {
        RunMaterialRemovalTool(core->collections, p.hit, p.lodIndex, p.sphere, &boxes[EditRegionRecord::kRemoved],
                               &boxes[EditRegionRecord::kAttributes], p.removalShape, &p.cursor);
      }
      gPieceUnitsSpent.fetch_add(p.cursor.spent, std::memory_order_relaxed);
      if (!p.cursor.done) return false;
      if (p.tool == kToolRemoval) {
        CoverRemovalBoxes(p.report, voxel);
        WakeEditedObject(p.hit, boxes[EditRegionRecord::kRemoved]);
      } else if (p.tool == kToolBlob) {
        WakeEditedObject(p.hit, boxes[EditRegionRecord::kAdded]);
      }
      if (!AnyChanged(p.report)) return EndOfPasses(p);
      p.stage = PendingEdit::kRebuild;
      p.level = 0;
      p.partY = AlignDown(ChangedBox(p.report).min.y, EditLodLevelGrain(*head, p.lodIndex, 0));
      p.partZ = AlignDown(ChangedBox(p.report).min.z, EditLodLevelGrain(*head, p.lodIndex, 0));
      return false;
    }
    case PendingEdit::kRebuild: {
      const ::Box3 changed = ChangedBox(p.report);
      const std::int64_t grain = EditLodLevelGrain(*head, p.lodIndex, p.level);
      const PassPart part =
          NextPart(changed, p.partY, p.partZ, units, grain, std::int64_t{8} * voxel << std::clamp(p.level, 0, 20));
      RebuildEditLodsLevel(PartOf(p.report, part), *head, p.maskLayer, p.lodIndex, p.level);
      gPieceUnitsSpent.fetch_add(part.units, std::memory_order_relaxed);
      if (!AdvancePart(p.partY, p.partZ, part, changed, grain)) return false;
      if (++p.level < EditLodLevels(*head, p.lodIndex)) {
        p.partY = AlignDown(changed.min.y, EditLodLevelGrain(*head, p.lodIndex, p.level));
        p.partZ = AlignDown(changed.min.z, EditLodLevelGrain(*head, p.lodIndex, p.level));
        return false;
      }
      if (p.erosionRefresh) {
        // What the project core does with a submitted edit region, in parts.
        InvalidateEditedData(p.report, *head, core->voxelRenderer);
        return EndOfPasses(p);
      }
      const ::Box3 occlusion = OcclusionBox(*head, view, p.report);
      if (ValidOnX(occlusion)) {
        p.stage = PendingEdit::kOcclusion;
        p.partY = AlignDown(occlusion.min.y, OcclusionGrain(view));
        p.partZ = AlignDown(occlusion.min.z, OcclusionGrain(view));
        return false;
      }
      break;
    }
    case PendingEdit::kErosion: {
      if (!p.erosion) {
        p.erosion = std::make_unique<ExplosionSteps>();
        RunErosion(core, p.gid, p.slot, p.event, p.hit, 3 - p.erosionsLeft, verbose, p.erosion.get());
      }
      const auto t0 = std::chrono::steady_clock::now();
      const ExplosionSteps::Step step = p.erosion->Run(units * 1000 / kPlotUnitsPerMs);
      const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
      gPieceUnitsSpent.fetch_add(std::int64_t(us.count()) * kPlotUnitsPerMs / 1000, std::memory_order_relaxed);
      if (step == ExplosionSteps::Step::kRunning || step == ExplosionSteps::Step::kWaiting) return false;
      p.erosionRefresh = true;
      if (step == ExplosionSteps::Step::kFailed || p.erosion->Tiles() == 0) return EndOfPasses(p);
      // The region the whole run submits, refreshed from the first LOD up as the project
      // core refreshes a submitted region, level by level in parts.
      p.report = p.erosion->Region();
      p.lodIndex = 0;
      p.maskLayer = -1;
      if (!AnyChanged(p.report)) {
        InvalidateEditedData(p.report, *head, core->voxelRenderer);
        return EndOfPasses(p);
      }
      p.stage = PendingEdit::kRebuild;
      p.level = 0;
      p.partY = AlignDown(ChangedBox(p.report).min.y, EditLodLevelGrain(*head, p.lodIndex, 0));
      p.partZ = AlignDown(ChangedBox(p.report).min.z, EditLodLevelGrain(*head, p.lodIndex, 0));
      return false;
    }
    case PendingEdit::kOcclusion: {
      const ::Box3 occlusion = OcclusionBox(*head, view, p.report);
      if (ValidOnX(occlusion)) {
        const std::int64_t grain = OcclusionGrain(view);
        const PassPart part = NextPart(occlusion, p.partY, p.partZ, units, grain, grain);
        // The occlusion repeats, so its parts overlap by a voxel.
        ::Box3 box = occlusion;
        box.min.z = std::int32_t(std::max<std::int64_t>(occlusion.min.z, part.z0 - voxel));
        box.max.z = std::int32_t(std::min<std::int64_t>(occlusion.max.z, part.z1 + voxel));
        box.min.y = std::int32_t(std::max<std::int64_t>(occlusion.min.y, part.y0 - voxel));
        box.max.y = std::int32_t(std::min<std::int64_t>(occlusion.max.y, part.y1 + voxel));
        RunOcclusion(*head, box, verbose);
        gPieceUnitsSpent.fetch_add(part.units, std::memory_order_relaxed);
        if (!AdvancePart(p.partY, p.partZ, part, occlusion, grain)) return false;
      }
      break;
    }
  }
  InvalidateEdit(core, view, p.hit, p.report, p.cap);
  return EndOfPasses(p);
}

// True when the event ran only its first piece (the rest is pending).
bool ExecuteOne(_KqProjCore* core, std::int64_t gid, std::int32_t slot, const ClientInteractEvent& event,
                int verbose, std::int64_t pieceUnits) {
  ClientInteractEventExec exec{core, verbose};
  Info hit;
  hit.Clear();
  if (event.toolId != kToolExplosion) {
    exec.pieceUnits = pieceUnits;
    exec.Execute(hit, gid, slot, event, nullptr);
    return exec.partial;
  }
  // An explosion is a removal followed by three erosions around the removal's hit. In
  // turns, the removal is split like any other and each erosion runs in a turn of its own.
  ClientInteractEvent e = event;
  e.toolId = kToolRemoval;
  e.r[0] = e.r[1] = event.r[0];
  Legacy(TLogColor::LightMagenta, fmt::format("EXPLOSION: Removal: {:.2f}\n", event.r[0] * kMetre));
  exec.pieceUnits = pieceUnits;
  exec.Execute(hit, gid, slot, e, nullptr);
  if (hit.lod_i < 0) return exec.partial;
  PendingEdit* pending = exec.partial ? FindPending(core, gid) : (pieceUnits > 0 ? FreePending() : nullptr);
  if (pending) {
    if (!exec.partial) {
      *pending = PendingEdit{};
      pending->active = true;
      pending->core = core;
      pending->gid = gid;
      pending->hit = hit;
      pending->stage = PendingEdit::kErosion;
    }
    pending->slot = slot;
    pending->event = event;
    pending->erosionsLeft = 3;
    // The erosions reach 1.3 times the blast radius around the hit.
    if (_KqVPlotterHead* head = core->collections.Get(hit.collectionId);
        head && hit.lod_i >= 0 && hit.lod_i < head->GetViewCount()) {
      const float at[3] = {float(hit.pos[0]), float(hit.pos[1]), float(hit.pos[2])};
      const float reach = std::min(event.r[1] * kErosionScales[2], kMaxInteractRadius * 2.0f);
      const ::Box3 erosions = PendingRegion(head->GetView(hit.lod_i), SphereBox(at, reach));
      if (exec.partial)
        Union(pending->region, erosions, true);
      else
        pending->region = erosions;
    }
    return true;
  }
  for (int k = 0; k < 3; ++k) RunErosion(core, gid, slot, event, hit, k, verbose);
  return false;
}

}  // namespace

ClientInteractEvent ClientInteractEvent::Decode(const std::uint8_t* p) noexcept {
  ClientInteractEvent e;
  e.clientGid = Read<std::int64_t>(p, 0);
  for (int i = 0; i < 3; ++i) {
    e.origin[i] = Read<float>(p, 8 + 4 * std::size_t(i));
    e.dir[i] = Read<float>(p, 20 + 4 * std::size_t(i));
  }
  e.length = Read<float>(p, 32);
  e.strokeId = Read<std::uint32_t>(p, 44);
  e.continuation = p[48];
  e.prevToolId = Read<std::int16_t>(p, 56);
  e.toolId = Read<std::int16_t>(p, 58);
  e.embed = Read<float>(p, 64);
  e.r[0] = Read<float>(p, 68);
  e.r[1] = Read<float>(p, 72);
  for (int i = 0; i < 4; ++i) e.colour[i] = Read<float>(p, 76 + 4 * std::size_t(i));
  return e;
}

void ClientInteractEvent::Encode(std::uint8_t* p) const noexcept {
  std::memset(p, 0, kBytes);
  Write(p, 0, clientGid);
  for (int i = 0; i < 3; ++i) {
    Write(p, 8 + 4 * std::size_t(i), origin[i]);
    Write(p, 20 + 4 * std::size_t(i), dir[i]);
  }
  Write(p, 32, length);
  Write(p, 44, strokeId);
  p[48] = continuation;
  Write(p, 56, prevToolId);
  Write(p, 58, toolId);
  Write(p, 64, embed);
  Write(p, 68, r[0]);
  Write(p, 72, r[1]);
  for (int i = 0; i < 4; ++i) Write(p, 76 + 4 * std::size_t(i), colour[i]);
}

const char* CheckClientInteractEvent(ClientInteractEvent& e) noexcept {
  const float values[] = {e.origin[0], e.origin[1], e.origin[2], e.dir[0], e.dir[1], e.dir[2], e.length, e.embed,
                          e.r[0], e.r[1], e.colour[0], e.colour[1], e.colour[2], e.colour[3]};
  for (float v : values)
    if (!Finite(v)) return "a value that is not finite";
  if (e.length < 0 || e.length > kMaxInteractRayLength) return "ray length out of range";
  if (e.length != 0) {
    const double n = std::sqrt(double(e.dir[0]) * e.dir[0] + double(e.dir[1]) * e.dir[1] + double(e.dir[2]) * e.dir[2]);
    if (std::fabs(n - 1.0) > kInteractDirectionTolerance) return "ray direction not of unit length";
  }
  for (float r : e.r)
    if (r < 0 || r > kMaxInteractRadius) return "radius out of range";
  e.embed = std::clamp(e.embed, 0.0f, 1.0f);
  return nullptr;
}

InteractClientTable InteractClientTable::FromStreaming(const kqstreaming::_KqStreaming& s) {
  InteractClientTable t;
  static_assert(kqstreaming::_KqStreaming::kClientSlots == kCount);
  for (int i = 0; i < kCount; ++i) t.gid[std::size_t(i)] = s.clients[i].gid;
  return t;
}

StrokeSlot* GetStrokeSlot(std::int32_t index) noexcept {
  if (index == -1) return &Slots()[InteractClientTable::kCount];
  if (index < 0 || index >= InteractClientTable::kCount) return nullptr;
  return &Slots()[std::size_t(index)];
}

void ResetStrokeSlots() noexcept {
  Slots().fill(StrokeSlot{});
  for (PendingEdit& p : Pending()) p = PendingEdit{};
}

void SetInteractVerboseCountdown(std::int32_t value) noexcept { gVerboseCountdown.store(value); }

std::int32_t FindInteractClientIndex(const InteractClientTable& clients, std::int64_t gid,
                                     const ClientInteractEvent* e, bool verbose) {
  if (!e) {
    if (verbose) Plain("Invalid event (nullptr) coming from client with client_GID=" + Gid(gid) + "\n");
    return -1;
  }
  std::int32_t index = -1;
  for (int i = 0; i < InteractClientTable::kCount; ++i)
    if (clients.gid[std::size_t(i)] != ~0ull && clients.gid[std::size_t(i)] == std::uint64_t(gid)) {  // ~0: free
      index = i;
      break;
    }
  if (index < 0) {
    if (verbose)
      Plain("It seems Server tries to execute an interaction event coming from Client that has already disconnected: "
            "client_GID=" +
            Gid(gid) + fmt::format(" (hex={:016X})\n", std::uint64_t(gid)));
    return -1;
  }
  if (verbose) {
    Plain(fmt::format("client_GID={} -> client_ctx={}\n", Gid(gid), index));
    Plain(fmt::format("tool_id={} prev_tool_id={}\n", e->toolId, e->prevToolId));
    Plain("ray_wc.o=" + Vec(e->origin, 1) + " ([m]:" + VecMetres(e->origin) + ")\n");
    Plain("ray_wc.d=" + Vec(e->dir, 1) + "\n");
    Plain(fmt::format("ray_wc.l={:.1f} ([m]:{:.2f})\n", e->length, e->length * kMetre));
    Plain(fmt::format("r[0]={:.1f} ([m]:{:.2f}) r[1]={:.1f} ([m]:{:.2f})\n", e->r[0], e->r[0] * kMetre, e->r[1],
                      e->r[1] * kMetre));
    Plain(fmt::format("tool_embed_cf={:.2f}\n", e->embed));
  }
  return index;
}

Info& ClientInteractEventExec::Execute(Info& result, std::int64_t gid, std::int32_t slotIndex,
                                       const ClientInteractEvent& e, const Info* previousHit) {
  result.Clear();
  partial = false;
  StrokeSlot* slot = GetStrokeSlot(slotIndex);
  if (!core || !slot) return result;
  const std::uint16_t tool = std::uint16_t(e.toolId);
  if (tool > 7) {
    Note(verbose, "Invalid tool_id coming from client with client_GID=" + Gid(gid) + "\n");
    return result;
  }
  if (e.length == 0) {
    Note(verbose, "Zero ray length coming from client with client_GID=" + Gid(gid) + "\n");
    return result;
  }
  if (tool == kToolNone) {
    slot->capsule = StrokeSlot::ZeroCapsule();
    return result;
  }
  const ToolPreset& preset = core->toolPresets[tool];
  const char* name = preset.name.GetStr();
  const bool isStatic = (preset.flags2 & 1u) != 0, isDynamic = (preset.flags2 & 2u) != 0;
  Plain(fmt::format("Tool '{}' target geometry: Static={} Dynamic={}\n", name && *name ? name : "?",
                    isStatic ? "Yes" : "No", isDynamic ? "Yes" : "No"));

  // The hit.
  if (previousHit) {
    result = *previousHit;
  } else if (!isStatic && !isDynamic) {
    if (verbose) Plain("Error: ClientInteractEvent::GetRayIsect: No target enabled.\n");
  } else {
    YQPlotterAgent::_PrimVolumeIsectAgent agent(&core->collections, -1);
    agent.debugLevel = verbose;
    ZdCDRaySegm ray;
    std::copy_n(e.origin, 3, ray.origin);
    std::copy_n(e.dir, 3, ray.dir);
    ray.length = e.length;
    const float margin = tool == kToolRemoval ? float(std::int32_t(e.r[0] * 0.1f)) : 0.0f;
    agent.Intersect(result, ray, ~0ull, margin, isStatic && isDynamic ? 0 : (isStatic ? 2 : 3));
  }
  if (verbose) {
    const float pos[3] = {float(result.worldPos[0]), float(result.worldPos[1]), float(result.worldPos[2])};
    Plain("Volume intersection info:\n");
    Plain(fmt::format("  pos=({},{},{}) ([m]:{})\n", result.worldPos[0], result.worldPos[1], result.worldPos[2],
                      VecMetres(pos)));
    Plain(fmt::format("  collection_id={} lod_i={}\n", slot->lastCollection, result.lod_i));
    Plain(fmt::format("  o={:016X} prev_o={:016X}\n", std::uintptr_t(result.object), std::uintptr_t(slot->lastObject)));
  }
  const bool sameTarget = slot->lastCollection == result.collectionId && slot->lastObject == result.object;
  std::copy_n(result.pos, 3, slot->lastPos);
  slot->lastCollection = result.collectionId;
  slot->lastLod = result.lod_i;
  slot->lastSizeExponent = result.sizeExponent;
  slot->lastObject = result.object;

  // The pen: the collection and its LOD entry. A hit that names neither ends here.
  if (result.lod_i == -1) {
    Note(verbose, "Ray isect lod index not valid when calculating isect coming from client with client_GID=" +
                      Gid(gid) + "\n");
    return result;
  }
  _KqVPlotterHead* head = core->collections.Get(result.collectionId);
  if (!head || result.lod_i < 0 || result.lod_i >= head->GetViewCount()) return result;
  const std::int32_t lodIndex = result.lod_i;
  const LodView& view = head->GetView(lodIndex);
  const std::int32_t voxel = std::max(view.slots[0].voxelSize, 1);

  // The centre, moved along the surface normal by the embed factor for removals.
  float c[3] = {float(result.pos[0]), float(result.pos[1]), float(result.pos[2])};
  std::array<float, 3> n{0, 0, 0};
  if (e.embed < 0.475f || e.embed > 0.525f) {
    std::array<std::int32_t, 3> rounded{0, 0, 0};
    n = EstimateSurfaceNormal(view, result.pos, &rounded);
    if (tool == kToolRemoval && (rounded[0] | rounded[1] | rounded[2]) != 0)
      for (int i = 0; i < 3; ++i) c[i] += n[std::size_t(i)] * e.r[0] * 2.0f * (0.5f - e.embed);
  }

  if (tool == kToolErosion) {
    ProjectileExplosionEvent(result, std::int32_t(e.r[0] * 0.05f), std::int32_t(e.r[0]), e.colour, gid);
    return result;
  }

  // The brush capsule: continue the stroke, or start a new one as a sphere.
  Capsulef& cap = slot->capsule;
  const float dx = c[0] - cap.start[0], dy = c[1] - cap.start[1], dz = c[2] - cap.start[2];
  const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  const bool continues = sameTarget && e.toolId == e.prevToolId && e.strokeId == std::uint32_t(slot->strokeId) &&
                         cap.radius > 0 && distance >= 163.84f && distance <= std::max(24576.0f, 3.0f * e.r[0]);
  if (continues) {
    float o[3];
    for (int i = 0; i < 3; ++i) o[i] = cap.start[i] + cap.dir[i] * cap.length;
    const float v[3] = {c[0] - o[0], c[1] - o[1], c[2] - o[2]};
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    std::copy_n(o, 3, cap.start);
    for (int i = 0; i < 3; ++i) cap.dir[i] = l > 0 ? v[i] / l : (i == 1 ? 1.0f : 0.0f);
    cap.length = l;
    cap.radius = e.r[0];
  } else {
    std::copy_n(c, 3, cap.start);
    cap.radius = e.r[0];
    cap.length = e.r[0] / 100.0f;
    cap.dir[0] = 0, cap.dir[1] = 1, cap.dir[2] = 0;
    slot->strokeId = std::int32_t(e.strokeId);
  }
  if (verbose)
    Legacy(TLogColor::LightBlue, fmt::format("{}: o={} r={:.1f} d={} l={:.6f}\n", continues ? "Caps" : "Sph (as capsule)",
                                             Vec(cap.start, 1), cap.radius, Vec(cap.dir, 2), cap.length));

  // The primitive's box must lie in this LOD's pen and stay out of the finer one's.
  const float end[3] = {cap.start[0] + cap.dir[0] * cap.length, cap.start[1] + cap.dir[1] * cap.length,
                        cap.start[2] + cap.dir[2] * cap.length};
  ::Box3 prim = SphereBox(cap.start, cap.radius);
  Union(prim, SphereBox(end, cap.radius), false);
  prim = Grown(prim, 3 * voxel);
  AlignToGrain(prim, voxel);
  if (!InPen(view.bounds, prim.min) || !InPen(view.bounds, prim.max)) {
    if (verbose) Plain("Prim aabb extending out of pen AABB: AABB=" + PenText(view.bounds) + ".\n");
    return result;
  }
  if (lodIndex > 0) {
    const Box3& sub = head->GetView(lodIndex - 1).bounds;
    const Box3 p = Box3::Make(prim.min.x, prim.min.y, prim.min.z, prim.max.x, prim.max.y, prim.max.z);
    if (sub.Overlaps(p)) {
      if (verbose)
        Plain("Prim aabb extending into sub-pen AABB:\n  pen AABB:" + PenText(view.bounds) +
              ".\n  sub-pen AABB:" + PenText(sub) + ".\n");
      return result;
    }
  }

  // A tool walks the worked LOD voxel by voxel near its primitive: a radius of more than
  // kMaxToolRadiusVoxels voxels belongs to a coarser LOD.
  if (cap.radius > float(kMaxToolRadiusVoxels) * float(voxel)) {
    Note(verbose, fmt::format("Prim radius {:.1f} too large for lod_i={} coming from client with client_GID={}\n",
                              cap.radius, lodIndex, Gid(gid)));
    return result;
  }

  // The tool.
  EditRegionRecord report;
  report.volumeId = result.collectionId;
  ::Box3& attributes = report.boxes[EditRegionRecord::kAttributes];
  ::Box3& maskBox = report.boxes[EditRegionRecord::kMask];
  ::Box3& paintBox = report.boxes[EditRegionRecord::kPaint];
  std::int32_t maskLayer = -1;
  // An event whose walk may take more than this turn's units starts as a pending event
  // of its client (when a place is free): its first piece now, the rest in its turns.
  auto startPending = [&](std::int64_t work, const ::Box3& primitive) -> PendingEdit* {
    PendingEdit* pending = pieceUnits > 0 && work > pieceUnits ? FreePending() : nullptr;
    if (!pending) return nullptr;
    *pending = PendingEdit{};
    pending->active = true;
    pending->core = core;
    pending->gid = gid;
    pending->tool = tool;
    pending->hit = result;
    pending->lodIndex = lodIndex;
    std::copy_n(c, 3, pending->sphere);
    pending->sphere[3] = e.r[0];
    pending->cap = cap;
    pending->report.volumeId = result.collectionId;
    pending->region = PendingRegion(view, primitive);
    return pending;
  };
  auto runFirstPiece = [&](PendingEdit& pending) {
    RunPendingPiece(core, pending, pieceUnits, verbose);
    partial = true;
  };
  const float sphere[4] = {c[0], c[1], c[2], e.r[0]};
  const AABBi brushBox = CapsuleBox(cap);
  const ::Box3 capsuleBox = ValidOnX(prim) ? prim : SphereBox(sphere, sphere[3]);
  if (tool == kToolBrush) {
    PaintParams p;
    for (int i = 0; i < 3; ++i) p.colour[i] = e.colour[i] * 0.7f;
    const std::int32_t m = core->toolState.paintMode;
    p.materialSlot = m;
    p.normalNoise = 0.2f;
    p.mode = m == 4 ? 0.25f : (m == 13 ? 0.2f : 0.0f);
    if (PendingEdit* pending = startPending(BrushWorkUnits(*head, view.viewIndex, brushBox), capsuleBox)) {
      pending->paint = p;
      runFirstPiece(*pending);
      return result;
    }
    DemoPaintResult painted;
    RunPaintTool(painted, core->collections, result, lodIndex, cap, p, &attributes, &maskBox, &paintBox);
    maskLayer = painted.paintedLayer;
  } else if (tool == kToolBlob) {
    PlotParams p;
    std::copy_n(e.colour, 3, p.colour);
    p.tintWeight = e.colour[3];
    p.materialSlot = 10;
    p.normalNoise = 0.1f;
    p.mode = 1.0f;
    if (PendingEdit* pending = startPending(PlotWorkUnits(view, sphere), SphereBox(sphere, sphere[3]))) {
      pending->params = p;
      runFirstPiece(*pending);
      return result;
    }
    DemoPaintResult plotted;
    RunPlotTool(plotted, core->collections, result, lodIndex, sphere, p, &report.boxes[EditRegionRecord::kAdded],
                &attributes);
    WakeEditedObject(result, report.boxes[EditRegionRecord::kAdded]);
  } else if (tool == kToolRemoval) {
    ::Box3& removed = report.boxes[EditRegionRecord::kRemoved];
    const std::uint32_t mode = ToolPreset::RemovalShape(core->toolPresets[kToolRemoval].flags1);
    // The capsule's walk reaches 1.9 voxels past the brush.
    AABBi search = brushBox;
    if (!search.IsEmpty())
      for (int a = 0; a < 3; ++a) {
        search.min[a] = std::int32_t(std::max<std::int64_t>(std::int64_t{search.min[a]} - 2 * voxel, INT32_MIN));
        search.max[a] = std::int32_t(std::min<std::int64_t>(std::int64_t{search.max[a]} + 2 * voxel, INT32_MAX));
      }
    const std::int64_t work = mode == 7 ? BrushWorkUnits(*head, view.viewIndex, search)
                                        : MaterialRemovalWorkUnits(*head, lodIndex, sphere);
    if (PendingEdit* pending = startPending(work, mode == 7 ? capsuleBox : SphereBox(sphere, sphere[3]))) {
      pending->removalShape = std::int32_t(mode);
      runFirstPiece(*pending);
      return result;
    }
    if (mode == 7) {
      RunCapsuleRemovalTool(core->collections, result, lodIndex, cap, &removed, &attributes);
    } else {
      RunMaterialRemovalTool(core->collections, result, lodIndex, sphere, &removed, &attributes, std::int32_t(mode));
    }
    CoverRemovalBoxes(report, voxel);
    WakeEditedObject(result, removed);
  } else {
    return result;  // the colour picker and the particle tool edit nothing
  }

  FinishEdit(core, *head, result, lodIndex, report, maskLayer, cap, verbose);
  return result;
}

VoxelVolumeObject CollectionVolume(const _KqVPlotterHead& head, std::int32_t collectionId) {
  VoxelVolumeObject v(collectionId);
  v.layerManager = head.GetLayerManager();
  v.layerSlots[0] = head.GetSlot(0);
  v.lodCount = std::clamp(head.GetViewCount(), 0, std::int32_t(VoxelVolumeObject::kMaxLods));
  for (std::uint32_t i = 0; i < std::uint32_t(v.lodCount); ++i) {
    const LodView& view = head.GetView(std::int32_t(i));
    VolumeLodLayers& l = v.lods[i];
    l.lodLevel = std::uint32_t(std::max(view.slots[0].voxelShift, 0));
    l.vmask = view.slots[0].lod;
    l.colorOverride = view.slots[6].lod;
    l.normal = view.slots[11].lod;
  }
  return v;
}

void ClientInteractEventExec::ProjectileExplosionEvent(const Info& hit, std::int32_t minRadius, std::int32_t maxRadius,
                                                       const float colour[3], std::int64_t clientGid) {
  (void)clientGid;
  if (!core) return;
  const _KqVPlotterHead* head = core->collections.Get(hit.collectionId);
  if (!head || hit.lod_i < 0 || hit.lod_i >= head->GetViewCount()) return;
  const std::int32_t voxel = head->GetView(hit.lod_i).slots[0].voxelSize;
  if (std::max(minRadius, maxRadius) < voxel) return;
  VoxelVolumeObject volume = CollectionVolume(*head, hit.collectionId);
  ::ProjectileExplosionEvent event;
  event.centre = {float(hit.pos[0]), float(hit.pos[1]), float(hit.pos[2])};
  event.minRadius = float(minRadius);
  event.maxRadius = float(maxRadius);
  event.tint = {colour[0], colour[1], colour[2]};
  YQRendVolume::DebugDraw* debug = core->voxelRenderer ? core->voxelRenderer->debugDraw.get() : nullptr;
  if (erosionSteps) {
    erosionSteps->Begin(volume, std::uint32_t(hit.lod_i), event, yq::ThreadPools::GetFramePool());
    return;
  }
  DemoExecuteProjectileExplosionEvent(volume, std::uint32_t(hit.lod_i), event, yq::ThreadPools::GetFramePool(), debug);
}

namespace {

InteractPieceEnd RunClientEvent(_KqProjCore* core, const InteractClientTable& clients, std::int64_t gid,
                                const std::uint8_t* bytes, std::int64_t pieceUnits) {
  static YQRendVolume::AnomalySite site{0.025, 5.0, 1.0};
  YQRendVolume::ExecTimeAnomalyScope timing(site, "DemoExecuteClientInteractEvent", 0);
  int verbose = 0;
  if (gVerboseCountdown.fetch_sub(1) - 1 < 1) {
    gVerboseCountdown.store(100);
    verbose = 1;
  }
  std::optional<TLogIndentScope> indent;
  if (verbose) indent.emplace(&LegacyLog(), 2, "\nDemoExecuteClientInteractEvent");
  if (!bytes || !core) {
    if (verbose && !bytes) Plain("Invalid event (nullptr) coming from client with client_GID=" + Gid(gid) + "\n");
    return InteractPieceEnd::kFinished;
  }
  ClientInteractEvent event = ClientInteractEvent::Decode(bytes);
  // A client's event is checked before anything runs on it.
  if (const char* why = CheckClientInteractEvent(event)) {
    static std::atomic<std::uint64_t> refused{0};
    if (kqstreaming::kqlog::FirstThenEvery(refused, 100))
      Legacy(TLogColor::LightYellow,
             "Warning: refused an interaction event coming from client with client_GID=" + Gid(gid) + ": " + why + "\n");
    return InteractPieceEnd::kFinished;
  }
  std::int32_t slot = -1;
  if (gid != kqstreaming::_KqStreaming::kServerSender) {
    slot = FindInteractClientIndex(clients, gid, &event, verbose != 0);
    if (slot < 0) return InteractPieceEnd::kFinished;
  }
  if (pieceUnits > 0) {
    // An event that may touch another client's unfinished Blob waits for it, so that
    // events on one region run in the order they came.
    const StrokeSlot* strokes = GetStrokeSlot(slot);
    for (const PendingEdit& p : Pending())
      if (p.active && p.core == core && p.gid != gid && MayTouch(event, strokes, p.region))
        return InteractPieceEnd::kWaiting;
  }
  return ExecuteOne(core, gid, slot, event, verbose, pieceUnits) ? InteractPieceEnd::kPartial
                                                                  : InteractPieceEnd::kFinished;
}

}  // namespace

void DemoExecuteClientInteractEvent(_KqProjCore* core, const InteractClientTable& clients, std::int64_t gid,
                                    const std::uint8_t* bytes) {
  RunClientEvent(core, clients, gid, bytes, 0);
}

InteractPieceEnd DemoRunClientInteractPiece(_KqProjCore* core, const InteractClientTable& clients, std::int64_t gid,
                                            const std::uint8_t* bytes, bool resume, std::int64_t units) {
  const std::int64_t pieceUnits = std::max<std::int64_t>(units, 1);
  if (PendingEdit* p = FindPending(core, gid)) {
    if (resume) return RunPendingPiece(core, *p, pieceUnits, 0) ? InteractPieceEnd::kFinished : InteractPieceEnd::kPartial;
    // A new event of a client whose Blob is unfinished waits: the Blob goes on in its turns.
    static std::atomic<std::uint64_t> early{0};
    if (kqstreaming::kqlog::FirstThenEvery(early, 100))
      Legacy(TLogColor::LightYellow, "Warning: a new interaction event of client_GID=" + Gid(gid) +
                                         " came before its unfinished Blob ended: it waits for the Blob\n");
    RunPendingPiece(core, *p, pieceUnits, 0);
    return InteractPieceEnd::kWaiting;
  }
  // A resumed event with nothing pending ended in its last piece (or its collection went).
  if (resume) return InteractPieceEnd::kFinished;
  return RunClientEvent(core, clients, gid, bytes, pieceUnits);
}

std::int64_t InteractPieceUnits(std::int64_t allowanceUs) noexcept {
  if (allowanceUs <= 0) return 1;
  return std::max<std::int64_t>(allowanceUs * kPlotUnitsPerMs / 1000, 1);
}

std::int64_t InteractPieceUnitsSpent() noexcept { return gPieceUnitsSpent.load(std::memory_order_relaxed); }

std::int32_t PendingInteractEvents() noexcept {
  std::int32_t n = 0;
  for (const PendingEdit& p : Pending()) n += p.active ? 1 : 0;
  return n;
}

void InstallInteractionTool(kqstreaming::_KqStreaming& streaming, _KqProjCore& core) {
  core.interactStreaming = &streaming;
  streaming.interactionTool = &core;
  streaming.interactExecutor = [](void* tool, std::int64_t gid, const std::uint8_t* event, bool resume,
                                  std::int64_t allowanceUs) {
    using Step = kqstreaming::_KqStreaming::InteractStep;
    auto* c = static_cast<_KqProjCore*>(tool);
    const InteractClientTable clients =
        c->interactStreaming ? InteractClientTable::FromStreaming(*c->interactStreaming) : InteractClientTable{};
    switch (DemoRunClientInteractPiece(c, clients, gid, event, resume, InteractPieceUnits(allowanceUs))) {
      case InteractPieceEnd::kPartial: return Step::kPartial;
      case InteractPieceEnd::kWaiting: return Step::kWaiting;
      case InteractPieceEnd::kFinished: break;
    }
    return Step::kFinished;
  };
}

namespace {
std::atomic<bool> gInteractAmbientOcclusion{true};
}  // namespace

void SetInteractAmbientOcclusion(bool on) noexcept { gInteractAmbientOcclusion.store(on, std::memory_order_relaxed); }
bool InteractAmbientOcclusion() noexcept { return gInteractAmbientOcclusion.load(std::memory_order_relaxed); }

void RemoveInteractionTool(kqstreaming::_KqStreaming& streaming, _KqProjCore& core) {
  if (core.interactStreaming == &streaming) core.interactStreaming = nullptr;
  if (streaming.interactionTool != &core) return;
  streaming.interactionTool = nullptr;
  streaming.interactExecutor = nullptr;
  // The unfinished Blobs of this core stay as far as they ran.
  for (PendingEdit& p : Pending())
    if (p.core == &core) p = PendingEdit{};
}

}  // namespace yq::volume
