/*
 * Brings everything derived from a collection's voxels back in line after an edit.
 * RefreshAfterEdit first rebuilds the coarser LODs over the boxes of the edit record, then hands
 * the changed area to the legacy render graph, the registered cached data and the renderer. The
 * rebuild goes through the collection head's DownsampleLods, whole or one level at a time. The
 * registry of cached data is shared by the process and guarded by one mutex, which is released
 * before the callbacks run.
 */
#include "game_volume/kqVolumeEditRefresh.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "game_volume/kqVolumeHead.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/VRendGraph.h"

namespace yq::volume {

namespace {

Box3 ToHeadBox(const ::Box3& b) { return Box3::Make(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z); }

// Boxes are half-open and must share volume: [0, 8) and [8, 16) on one axis only touch, since 8 <
// 8 fails.
bool Overlap(const ::Box3& a, const ::Box3& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y && a.min.z < b.max.z &&
         b.min.z < a.max.z;
}

yq::database::Layer* LayerOf(const _KqVPlotterHead& head, std::int32_t layerIndex) {
  yq::database::LayerManager* layers = head.GetLayerManager();
  // The sign test comes before the cast, which would turn the -1 of an unbound slot into the
  // largest unsigned index.
  return layers && layerIndex >= 0 ? layers->GetLayer(static_cast<uint32_t>(layerIndex)) : nullptr;
}

// Downsamples one layer from the collection's first LOD to the layer's last over a box;
// with `level` 1 or more only the LOD that many above the first, from the one below it.
void Rebuild(_KqVPlotterHead& head, std::int32_t layerIndex, bool clear, const ::Box3& box, int view, int level) {
  yq::database::Layer* layer = LayerOf(head, layerIndex);
  if (!layer || layer->GetLodCount() == 0 || level == 0) return;
  int first = head.GetView(view).viewIndex;
  int last = static_cast<int>(layer->GetLodCount()) - 1;
  // With first = 1 and level = 2 on a layer of 15 LODs, 1 + 2 <= 14 holds, first becomes 2 and
  // last 3, so only LOD 3 is built, from LOD 2.
  if (level > 0) {
    if (first + level > last) return;
    first += level - 1;
    last = first + 1;
  }
  if (first > last) return;
  head.DownsampleLods(layerIndex, first, last, clear, std::optional<Box3>(ToHeadBox(box)), false, false);
}

// A slot of the first LOD that exists and holds BTs.
std::int32_t LayerWithData(const _KqVPlotterHead& head, int slot, int view) {
  const LodSlotEntry& e = head.GetView(view).slots[static_cast<std::size_t>(slot)];
  return e.lod && e.lod->GetBtCount() ? e.layerIndex : -1;
}

// Emptied BTs stay as zeros. With `coarserIsCurrent`, an occupancy BT absent at this LOD
// is judged by the next coarser one; the pass split over frames runs before that LOD is
// rebuilt, when the coarser LOD still holds the matter the edit removed.
void RemoveHidden(_KqVPlotterHead& head, const ::Box3& box, int view, bool coarserIsCurrent) {
  // Slots 6 and 11 are the rows "rend/color32" and "rend/n16" of the standard layer table.
  const int layers[2] = {head.GetSlot(6), head.GetSlot(11)};
  const int first = head.GetView(view).viewIndex;
  const Box3 b = ToHeadBox(box);
  head.RemoveHiddenVoxelsInLayers(first, first, layers, 2, false, false, &b, false, coarserIsCurrent ? 1 : 0);
}

// `used` marks an index handed out by RegisterCachedVolumeData; `valid` can drop while the index
// stays taken, and invalidation then passes the entry over.
struct CachedEntry {
  bool used = false;
  bool valid = false;
  std::uint64_t mask = 0;
  CachedVolumeRefresh refresh;
};
std::mutex gCachedMutex;
std::array<CachedEntry, kMaxCachedVolumeData> gCached;

}  // namespace

void RebuildEditLods(const EditRegionRecord& r, _KqVPlotterHead& head, std::int32_t maskLayerId, std::int32_t view) {
  RebuildEditLodsLevel(r, head, maskLayerId, view, -1);
}

std::int32_t EditLodLevels(const _KqVPlotterHead& head, std::int32_t view) {
  if (view < 0 || view >= head.GetViewCount()) return 0;
  const int first = head.GetView(view).viewIndex;
  // Starts at 1 because level 0, the hidden-voxel step, exists even when no layer has a coarser
  // LOD; a layer of 15 LODs seen from LOD 0 gives 15 levels, 0 to 14.
  std::int32_t levels = 1;
  for (const std::int32_t id : {head.GetSlot(0), LayerWithData(head, 5, view), LayerWithData(head, 6, view),
                                LayerWithData(head, 11, view)})
    if (yq::database::Layer* layer = LayerOf(head, id))
      levels = std::max<std::int32_t>(levels, static_cast<std::int32_t>(layer->GetLodCount()) - first);
  return levels;
}

std::int64_t EditLodLevelGrain(const _KqVPlotterHead& head, std::int32_t view, std::int32_t level) {
  if (view < 0 || view >= head.GetViewCount()) return 1;
  // A negative level is measured at the first LOD.
  const int lod = head.GetView(view).viewIndex + std::max(level, 0);
  std::int64_t grain = 1;
  for (const std::int32_t id : {head.GetSlot(0), LayerWithData(head, 5, view), LayerWithData(head, 6, view),
                                LayerWithData(head, 11, view)})
    if (yq::database::Layer* layer = LayerOf(head, id))
      if (lod >= 0 && lod < static_cast<int>(layer->GetLodCount()))
        if (const yq::database::LayerLod* l = layer->GetLod(static_cast<uint32_t>(lod)))
          grain = std::max<std::int64_t>(grain, l->btSize);
  return grain;
}

void RebuildEditLodsLevel(const EditRegionRecord& r, _KqVPlotterHead& head, std::int32_t maskLayerId,
                          std::int32_t view, std::int32_t level) {
  if (view < 0 || view >= head.GetViewCount()) return;
  const ::Box3& removed = r.boxes[EditRegionRecord::kRemoved];
  const ::Box3& added = r.boxes[EditRegionRecord::kAdded];
  const ::Box3& mask = r.boxes[EditRegionRecord::kMask];
  const ::Box3& attributes = r.boxes[EditRegionRecord::kAttributes];
  const ::Box3& paint = r.boxes[EditRegionRecord::kPaint];
  const std::int32_t geometry = head.GetSlot(0);
  const std::int32_t voxel = head.GetView(view).slots[0].voxelSize;
  bool maskDone = false;
  // Geometry over a box, the mask layer beside it and the hidden voxels around it.
  auto geometryPass = [&](const ::Box3& box, bool clear) {
    Rebuild(head, geometry, clear, box, view, level);
    if (maskLayerId >= 0) {
      Rebuild(head, maskLayerId, true, mask.IsValid() ? mask : box, view, level);
      maskDone = true;
    }
    // The box grows by one voxel because a change of matter also alters whether the voxels beside
    // it are exposed. After a whole rebuild the coarser geometry is up to date and may be
    // consulted; at level 0 it is not.
    if (r.flags[0] && level <= 0) RemoveHidden(head, Grown(box, voxel), view, level < 0);
  };
  bool addedDone = false;
  if (removed.IsValid()) {
    // Overlapping boxes are handled as one cleared region: removed [0, 8) and added [4, 12) give
    // [0, 12). Disjoint boxes keep separate passes, and the added one is not cleared.
    if (added.IsValid() && Overlap(added, removed)) {
      ::Box3 u = removed;
      Union(u, added, false);
      geometryPass(u, true);
      addedDone = true;
    } else {
      geometryPass(removed, true);
    }
  }
  if (!addedDone && added.IsValid()) geometryPass(added, false);
  if (maskLayerId >= 0 && mask.IsValid() && !maskDone) Rebuild(head, maskLayerId, true, mask, view, level);
  if (ValidOnX(attributes)) {
    for (int slot : {5, 6})
      if (const std::int32_t id = LayerWithData(head, slot, view); id >= 0)
        Rebuild(head, id, false, attributes, view, level);
    // Slot 11 follows the paint box when there is one, while slots 5 and 6 keep to the attribute
    // box.
    if (const std::int32_t id = LayerWithData(head, 11, view); id >= 0)
      Rebuild(head, id, false, paint.IsValid() ? paint : attributes, view, level);
  } else if (paint.IsValid()) {
    if (const std::int32_t id = LayerWithData(head, 11, view); id >= 0) Rebuild(head, id, false, paint, view, level);
  }
}

void InvalidateEditedData(const EditRegionRecord& r, const _KqVPlotterHead& head,
                          YQRendVolume::_YQVVRenderer* renderer) {
  ::Box3 all;
  for (int k : {EditRegionRecord::kRemoved, EditRegionRecord::kAdded, EditRegionRecord::kAttributes,
                EditRegionRecord::kMask})
    Union(all, r.boxes[k], true);
  if (!ValidOnX(all)) return;
  AlignToGrain(all, head.GetView(0).slots[0].voxelSize);
  // An id of 3 gives the bit 8. Ids outside 0..63 give 0, since shifting by 64 or more is
  // undefined, and a zero mask matches no registry entry.
  const std::uint64_t bit = r.volumeId >= 0 && r.volumeId < 64 ? std::uint64_t{1} << r.volumeId : 0;
  InvalidateCachedVolumeData(all, bit, 3);
  if (renderer) {
    const std::uint64_t masks[2] = {bit, 0};
    renderer->InvalidateData(AABBi::Make(all.min.x, all.min.y, all.min.z, all.max.x, all.max.y, all.max.z), 2, masks,
                             3, true);
  }
}

void RefreshAfterEdit(std::uint32_t sceneFlags, const EditRegionRecord& r, _KqVPlotterHead& head,
                      std::int32_t maskLayerId, YQRendVolume::_YQVVRenderer* renderer) {
  (void)sceneFlags;  // read only by the debug hook, which changes no data
  // The rebuild must come first: the refresh callbacks run inside the invalidation call and would
  // otherwise meet LODs from before the edit.
  RebuildEditLods(r, head, maskLayerId);
  InvalidateEditedData(r, head, renderer);
}

std::int32_t RegisterCachedVolumeData(std::uint64_t mask, CachedVolumeRefresh refresh) {
  std::lock_guard lock(gCachedMutex);
  // The lowest free index becomes the id, so an id given back through UnregisterCachedVolumeData
  // can be handed out again and must not be kept.
  for (std::size_t i = 0; i < gCached.size(); ++i)
    if (!gCached[i].used) {
      gCached[i] = {true, true, mask, std::move(refresh)};
      return static_cast<std::int32_t>(i);
    }
  return -1;
}

void SetCachedVolumeDataValid(std::int32_t id, bool valid) {
  std::lock_guard lock(gCachedMutex);
  // Ids out of range are ignored, among them the -1 that a full registry returns.
  if (id >= 0 && id < kMaxCachedVolumeData) gCached[static_cast<std::size_t>(id)].valid = valid;
}

void UnregisterCachedVolumeData(std::int32_t id) {
  std::lock_guard lock(gCachedMutex);
  if (id >= 0 && id < kMaxCachedVolumeData) gCached[static_cast<std::size_t>(id)] = CachedEntry{};
}

void InvalidateCachedVolumeData(const ::Box3& box, std::uint64_t mask, std::int32_t kind) {
  // The older render graph hears of every edit too, before the cached data and the
  // renderer; it does nothing while no graph was ever built.
  InvalidateLegacyRenderGraph(VRendGraphBox{{box.min.x, box.min.y, box.min.z}, {box.max.x, box.max.y, box.max.z}},
                              mask, kind);
  // Callbacks are copied under the lock and called after it is released, because one that
  // registers, unregisters or changes validity would otherwise lock the non-recursive mutex a
  // second time.
  std::array<CachedVolumeRefresh, kMaxCachedVolumeData> due;
  {
    std::lock_guard lock(gCachedMutex);
    for (std::size_t i = 0; i < gCached.size(); ++i)
      if (gCached[i].used && gCached[i].valid && (gCached[i].mask & mask) && gCached[i].refresh) due[i] = gCached[i].refresh;
  }
  for (const CachedVolumeRefresh& f : due)
    if (f) f(box, kind);
}

}  // namespace yq::volume
