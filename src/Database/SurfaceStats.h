#pragma once
// Surface statistics of a 1-bit layer: BTs visited, BTs with surface voxels, surface
// voxels and set voxels, over a LOD range and optionally a box.

#include "Database/LayerManager.h"

#include <array>
#include <cstdint>

namespace yq::database {

struct SurfaceStats {
    std::int64_t bts = 0;
    std::int64_t surfaceBts = 0;
    std::int64_t surfaceVoxels = 0;
    std::int64_t voxels = 0;
};

class _ZdVolumeSurfaceUtil {
public:
    // Long-running: a layer of many BTs takes a while; verbose runs report progress
    // every 1,048,576 BTs on the legacy log stream.
    static SurfaceStats _SurfStats(LayerManager& layers, std::int32_t layerId, const Box3i* box,
                                   std::int32_t firstLod, std::int32_t lastLod, bool coarser, bool verbose);
};

} // namespace yq::database
