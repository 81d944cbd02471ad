#pragma once
// The record of an edited region that the project core processes after an edit, and
// its submission from the instant-edit caches.

#include "game_core/InstaEditCache.h"

#include <functional>

struct EditRegionRecord {
    std::int32_t volumeId = -1;
    std::uint8_t flags[2] = {1, 0};
    Box3 boxes[5];
    static void Reset(EditRegionRecord& r) { r = EditRegionRecord{}; }
};

// The project core's post-edit processing (LOD rebuild, hidden-voxel removal); until it
// is installed, submissions are dropped.
using EditProcessor = std::function<void(const EditRegionRecord&, VoxelVolumeObject*, std::int32_t lod)>;
void SetEditProcessor(EditProcessor processor);
void SubmitEditRegionToProject(const EditRegionRecord& record, VoxelVolumeObject* volume, std::int32_t lod);

// Builds the record from a merged result (box 0: attribute boxes 2 and 3 united; box 1:
// merged box 0; box 2: merged box 1), submits it with LOD -1 and adds the time to flushDb.
void SubmitEditRegion(EffectCache<64>& cache, const EffectResult& merged);
