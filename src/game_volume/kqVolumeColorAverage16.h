#pragma once
// LOD averages of the 16-bit layers: colours (kind 14, and the colour layer of kind 17
// when it is stored 16 bits wide) and packed normals (kind 22). A target voxel gets
// the average of the finer voxels under it, followed down up to 14 finer LODs, or,
// with a gather radius, a distance-weighted average over a sphere.
#include <cstdint>

#include "game_volume/kqVolumeSpatialList.h"

struct _KqRendVolumeSettings;

namespace yq {
class ThreadPool;
}
namespace yq::database {
class ILayerManager;
}

namespace yq::volume {

// Work items from which the jobs go to the pool instead of the calling thread.
inline constexpr std::size_t kAverage16PoolThreshold = 50;

// Rebuilds LOD targetLod of layer layerIndex (16-bit values, layer frame with y and z
// exchanged) from up to count (clamped to 1..14) finer LODs inside the region. Kind 14
// averages colours and encodes them with the settings' dithering encoder (minimum 1);
// kind 22 averages unit normals. radius > 0 gathers over a sphere of radius x 2.6 x
// (voxel size of LOD targetLod - 1). 0 for a box list without boxes; -1 when the layer,
// LOD targetLod or LOD targetLod - 1 is missing, or the layer is not 16 bits wide
// (logged). Jobs run on the pool from 50 target BTs on (none: the calling thread).
template <int Kind>
int _CalcLodAverageRGB(_KqRendVolumeSettings* settings, yq::database::ILayerManager* layers, int layerIndex,
                       int targetLod, int count, const SpatialList& region, float radius, ThreadPool* pool = nullptr);

extern template int _CalcLodAverageRGB<14>(_KqRendVolumeSettings*, yq::database::ILayerManager*, int, int, int,
                                           const SpatialList&, float, ThreadPool*);
extern template int _CalcLodAverageRGB<22>(_KqRendVolumeSettings*, yq::database::ILayerManager*, int, int, int,
                                           const SpatialList&, float, ThreadPool*);

}  // namespace yq::volume
