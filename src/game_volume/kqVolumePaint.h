#pragma once
// The paint tool of the voxel matter tools: the surface voxels of a collection LOD
// inside a brush capsule take the brush colour, a material mask bit and, the first time
// a mask takes them, a little noise on their normal. The BTs are chosen directly or,
// for large brushes, under the matter of a coarser LOD.
#include <cstdint>
#include <functional>

#include "game_core/EditRegion.h"
#include "game_volume/kqVolumeInteract.h"

namespace YQSceneIsect {
struct _VolumeIsectInfo;
}

namespace yq::volume {

struct CollectionTable;
struct LodView;

struct PaintParams {
  float colour[3] = {1, 1, 1};
  int32_t materialSlot = -1;  // 2 to 13 paints that material's mask; others none
  float mode = 0.0f;          // 0.99 and above: masks and normal noise only
  float normalNoise = 0.0f;   // above 0.05: noise added to newly masked voxels' normals
};

// Every present BT of the LOD that the brush box (inclusive corners) touches, by BT
// position: directly, or under the set voxels of the LOD four places coarser when the
// collection has it and the box is larger than (64 voxels)^3. The walk of the matter
// tools.
void ForEachBrushBt(const _KqVPlotterHead& collection, int32_t lodIndex, const AABBi& brushBox,
                    const std::function<void(const yq::database::Vec3i&)>& visit);

// Runs the paint tool on LOD `lodIndex` of the hit's collection (collection 0 when there
// is no hit): the colour, mask and normal boxes grow by what it changed (each covering
// the voxels it names).
void RunPaintTool(DemoPaintResult& result, const CollectionTable& collections,
                  const YQSceneIsect::_VolumeIsectInfo& hit, int32_t lodIndex, const Capsulef& brush,
                  const PaintParams& params, ::Box3* colourBox, ::Box3* maskBox, ::Box3* normalBox);

// The paint pass of a bound context over one LOD entry.
void PaintMatterBT(_DemoInteract& ctx, const LodView& lod, const Capsulef& brush, const PaintParams& params);

// The voxels of one BT (corner in base units) set in its surface mask (64 bytes).
void PaintBtVoxels(_DemoInteract& ctx, const LodView& lod, const uint8_t surface[64], const int32_t corner[3],
                   const Capsulef& brush, const PaintParams& params);

}  // namespace yq::volume
