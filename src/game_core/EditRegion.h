#pragma once
// The record of an edited region that the project core processes after an edit, and
// its submission from the instant-edit caches.

#include "game_core/InstaEditCache.h"

#include <functional>

// Integer box operations of the edit code. A box is valid on x when min x <= max x, and
// valid (Box3::IsValid) when min < max on every axis.
inline bool ValidOnX(const Box3& b) { return b.min.x <= b.max.x; }
// lo - m and hi + m on every axis, saturated to the 32-bit range.
Box3 Grown(const Box3& box, std::int32_t margin);
// Widens the box to multiples of a power-of-two grain: lows down, highs up (towards
// minus and plus infinity), saturated to the 32-bit range.
void AlignToGrain(Box3& box, std::int32_t grain);
// Widens box to hold other; with skipEmpty an other that is not valid on x leaves it.
void Union(Box3& box, const Box3& other, bool skipEmpty);

// The boxes an edit changed: 0 attributes (colour, normal), 1 voxels added, 2 voxels
// removed, 3 material masks, 4 the second attribute box of painting. flags[0]: run the
// hidden-voxel removal after the geometry rebuild; flags[1]: debug.
struct EditRegionRecord {
    std::int32_t volumeId = -1;
    std::uint8_t flags[2] = {1, 0};
    Box3 boxes[5];
    static constexpr int kAttributes = 0, kAdded = 1, kRemoved = 2, kMask = 3, kPaint = 4;
    static void Reset(EditRegionRecord& r) { r = EditRegionRecord{}; }
};

// The project core's post-edit processing (LOD rebuild, hidden-voxel removal); until it
// is installed, submissions are dropped.
using EditProcessor = std::function<void(const EditRegionRecord&, VoxelVolumeObject*, std::int32_t lod)>;
void SetEditProcessor(EditProcessor processor);
void SubmitEditRegionToProject(const EditRegionRecord& record, VoxelVolumeObject* volume, std::int32_t lod);

// The record of a merged result of the caches (box 0: attribute boxes 2 and 3 united;
// box 1: merged box 0; box 2: merged box 1).
EditRegionRecord EffectEditRegion(std::int32_t volumeId, const EffectResult& merged);
// Builds the record from a merged result (box 0: attribute boxes 2 and 3 united; box 1:
// merged box 0; box 2: merged box 1), submits it with LOD -1 and adds the time to flushDb.
void SubmitEditRegion(EffectCache<64>& cache, const EffectResult& merged);
