#pragma once
// LOD averages of the colour layers: C4 blocks (optionally only over surface voxels
// of an occupancy mask) and the plain 2 x 2 x 2 mean of C32 colours.
#include "Database/Layer.h"
#include "game_volume/kqVolumeSpatialList.h"

namespace yq {
class ThreadPool;
}

namespace yq::volume {

// Rebuilds LOD `lod` of a C4 layer from LOD `lod` - 1 inside the region; with a mask
// layer only its surface voxels count. 0, or -1 for lod < 1.
int CalcAverage4bitRGB(yq::database::ILayer& colour, yq::database::ILayer* mask, int lod, const SpatialList& region,
                       ThreadPool* pool);
// Rebuilds LOD `lod` of a C32 layer with the mean of each cube of present child
// values. 0, or -1 for lod < 1.
int _CalcAverage32bitRGBFast(yq::database::ILayer& layer, int lod, const SpatialList& region, ThreadPool* pool);

// Rebuilds LOD t of a 4-bit material layer as the mean over the child voxels on the
// surface of the occupancy layer, for target voxels on its surface. The number of
// non-zero values written; 0 for an unbounded box; -1 when a LOD is missing.
int64_t _CalcLodAverage4bitMasked(yq::database::ILayer& layer, yq::database::ILayer& volume, int t, const Box3* box);

}  // namespace yq::volume
