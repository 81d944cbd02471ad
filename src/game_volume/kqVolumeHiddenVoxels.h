#pragma once
// Hidden-voxel removal: zeroes the values of an attribute layer wherever the voxel is
// not on the surface of the occupancy layer (set, with an empty face neighbour).
#include <array>
#include <cstdint>

#include "Database/Layer.h"
#include "game_volume/kqVolumeSpatialList.h"

namespace yq {
class ThreadPool;
}

namespace yq::volume {

// Voxels removed (1 per 1-bit BT changed or BT cleared whole), BTs removed, BTs
// visited, 0. A missing layer gives (-1, 0, 0, 0).
struct HiddenVoxelCounts {
  int32_t x = 0, y = 0, z = 0, w = 0;
  HiddenVoxelCounts& operator+=(const HiddenVoxelCounts& o) {
    x += o.x, y += o.y, z += o.z, w += o.w;
    return *this;
  }
  friend bool operator==(const HiddenVoxelCounts&, const HiddenVoxelCounts&) = default;
};

// Cuts a box into at most (1 << pieceShift)^3 boxes aligned to cells of 1 << shift
// units (z outermost, then y, then x); the number written to out.
int SplitAligned(const Box3& box, const std::array<int, 3>& shifts, int pieceShift, std::array<Box3, 64>& out);

// LODs firstLod..lastLod of `layer` against the occupancy layer `volume`; a world box
// limits the work; removeEmptyBts deletes BTs that end all zero. Surface masks come
// from a window of occupancy BTs per job; with useCoarserLod an occupancy BT absent at a
// LOD is derived from the next coarser LOD.
HiddenVoxelCounts RemoveHiddenVoxels(yq::database::ILayer* layer, yq::database::ILayer& volume, int firstLod,
                                     int lastLod, const Box3* box, bool removeEmptyBts, ThreadPool* pool,
                                     bool useCoarserLod = false);

}  // namespace yq::volume
