#pragma once
// The LOD kernels of the plotter head over the layers of the voxel database: job
// splitting, the occupancy logical sum and the C32-to-C4 colour compression.
#include <cstdint>
#include <vector>

#include "Database/Layer.h"
#include "game_volume/kqVolumeSpatialList.h"

namespace yq {
class ThreadPool;
}

namespace yq::volume {

using yq::database::ILayer;
using yq::database::LayerLod;

yq::database::Box3i ToDbBox(const Box3& b);

// Job boxes (layer frame) for a kernel step whose target LOD is `lod`: the BT cells of
// the coarsest LOD above `lod` holding at least minCount BTs inside `region` (the
// unbounded box keeps every BT); `lod` is set to that LOD. Without one, the region
// itself is the only box and `lod` is unchanged. Never empty.
std::vector<Box3> SplitRegionByBts(ILayer& layer, int& lod, uint64_t minCount, const Box3& region);

// Rebuilds LOD `lod` of a 1-bit layer from LOD `lod` - 1: each parent word is the OR
// of the 2 x 2 x 2 cubes of its child. With a box only the children overlapping it are
// recomputed (all eight for a parent that did not exist). Without a box the work runs
// in pool jobs once the child LOD holds more than 100 BTs per worker thread. 0, or -1
// when the source LOD is missing or the target cannot be made.
int _CalcLodLogicalSum(ILayer& layer, int lod, const Box3* box, int verbose, ThreadPool* pool);

// Compresses one LOD of a C32 layer into a C4 layer (optionally inside a box of the
// source's layer frame); -1 when either LOD is null.
int _CompressC32ToC4Lod(const Box3* box, LayerLod* src, LayerLod* dst);

// Compresses LODs firstLod..lastLod of a C32 layer into the same LODs of a C4 layer in
// pool jobs; clearSource removes each source LOD's BTs after it. -1 when a layer is
// missing or the source holds no BT; a LOD missing on the serial path stops with -1.
int CompressC32ToC4(ILayer* src, ILayer* dst, int firstLod, int lastLod, bool clearSource, const Box3* box,
                    ThreadPool* pool);

}  // namespace yq::volume
