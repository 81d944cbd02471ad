#pragma once
// After an edit of a collection's voxels: the coarser LODs of every changed layer are
// rebuilt over the changed boxes, hidden voxels removed there, and the cached volume
// data and the voxel renderer's nodes invalidated. The project core runs it for every
// edit region submitted to it.
#include <cstdint>
#include <functional>
#include <string>

#include "game_core/EditRegion.h"

namespace YQRendVolume {
class _YQVVRenderer;
}

namespace yq::volume {

class _KqVPlotterHead;

// What one volume update of the world scene runs with: the frame it belongs to, the
// renderer it updates (null when there is none) and two texts the update may fill for
// its reports; it lives exactly as long as that update.
struct UpdateContext {
  std::uint64_t frameNumber = 0;
  YQRendVolume::_YQVVRenderer* renderer = nullptr;
  std::string texts[2];

  UpdateContext(std::uint64_t frame, YQRendVolume::_YQVVRenderer* updated) : frameNumber(frame), renderer(updated) {}
};

// Rebuilds geometry (with the mask layer alongside, when given), the material mask and
// the colour and normal attributes of the collection's LOD entry `view` (the first by
// default, where the tools and caches edit) upwards.
void RebuildEditLods(const EditRegionRecord& regions, _KqVPlotterHead& collection, std::int32_t maskLayerId,
                     std::int32_t view = 0);
// One level of that rebuild, for an edit whose passes run in parts: level 0 removes the
// hidden voxels of the first LOD, level k (1 or more) rebuilds, of every layer above,
// only the LOD k above the first, from the one below it; -1 is the whole rebuild. Run
// level after level (0, 1, ... up to EditLodLevels - 1), each over parts that cover the
// record's boxes, it gives what the whole rebuild gives, since each LOD reads only the
// finer one, the first LOD's hidden voxels only its geometry, and every pass repeats.
void RebuildEditLodsLevel(const EditRegionRecord& regions, _KqVPlotterHead& collection, std::int32_t maskLayerId,
                          std::int32_t view, std::int32_t level);
// The levels of RebuildEditLodsLevel for the LOD entry `view`: 1 + the most LODs above
// it that the layers it rebuilds hold.
std::int32_t EditLodLevels(const _KqVPlotterHead& collection, std::int32_t view);
// The grain of a level's parts: the largest BT side (in the collection's units) of the
// layers that level rebuilds, to which the rebuild widens any box; parts on it never
// share a BT, so no part redoes another's.
std::int64_t EditLodLevelGrain(const _KqVPlotterHead& collection, std::int32_t view, std::int32_t level);
// The union of the removed, added, attribute and mask boxes, aligned to the first LOD's
// voxel size, to the cached volume data (kind 3) and to the renderer (when given).
void InvalidateEditedData(const EditRegionRecord& regions, const _KqVPlotterHead& collection,
                          YQRendVolume::_YQVVRenderer* renderer);
void RefreshAfterEdit(std::uint32_t sceneFlags, const EditRegionRecord& regions, _KqVPlotterHead& collection,
                      std::int32_t maskLayerId, YQRendVolume::_YQVVRenderer* renderer);

// The process's cached volume data (at most 24 entries): each refreshes its cells that
// overlap a box, for the collections of its mask, while it holds valid data.
using CachedVolumeRefresh = std::function<void(const ::Box3& box, std::int32_t kind)>;
constexpr int kMaxCachedVolumeData = 24;
// The entry's id, or -1 when the registry is full.
std::int32_t RegisterCachedVolumeData(std::uint64_t collectionMask, CachedVolumeRefresh refresh);
void SetCachedVolumeDataValid(std::int32_t id, bool valid);
void UnregisterCachedVolumeData(std::int32_t id);
void InvalidateCachedVolumeData(const ::Box3& box, std::uint64_t collectionMask, std::int32_t kind);

}  // namespace yq::volume
