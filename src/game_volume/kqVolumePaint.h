#pragma once
// The paint tool of the voxel matter tools: the surface voxels of a collection LOD
// inside a brush capsule take the brush colour, a material mask bit and, the first time
// a mask takes them, a little noise on their normal. The BTs are chosen directly or,
// for large brushes, under the matter of a coarser LOD.
#include <array>
#include <cstdint>
#include <functional>

#include "game_core/EditRegion.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVoxelColourCache.h"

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
// The most work (plot work units, see PlotCursor) the walk of a brush box can take: every
// BT position it steps at the Brush's cost (kPaintBtUnits). What is known of a Brush or a capsule Removal
// before it runs; 0 when the box or the LOD cannot be walked.
int64_t BrushWorkUnits(const _KqVPlotterHead& collection, int32_t lodIndex, const AABBi& brushBox);

struct PlotCursor;

// Runs the paint tool on LOD `lodIndex` of the hit's collection (collection 0 when there
// is no hit): the colour, mask and normal boxes grow by what it changed (each covering
// the voxels it names).
void RunPaintTool(DemoPaintResult& result, const CollectionTable& collections,
                  const YQSceneIsect::_VolumeIsectInfo& hit, int32_t lodIndex, const Capsulef& brush,
                  const PaintParams& params, ::Box3* colourBox, ::Box3* maskBox, ::Box3* normalBox,
                  PlotCursor* piece = nullptr);

// The paint pass of a bound context over one LOD entry; with `piece`, that piece of its
// walk (the boxes grow by what it changed).
void PaintMatterBT(_DemoInteract& ctx, const LodView& lod, const Capsulef& brush, const PaintParams& params,
                   PlotCursor* piece = nullptr);

// The voxels of one BT (corner in base units) set in its surface mask (64 bytes); the
// normal noise from `noise` (moved on) when given, else from the process-wide index.
void PaintBtVoxels(_DemoInteract& ctx, const LodView& lod, const uint8_t surface[64], const int32_t corner[3],
                   const Capsulef& brush, const PaintParams& params, uint32_t* noise = nullptr);

// The Blob tool's parameters: colour, tint weight (above 0: the sampled colour's
// brightness tints the colour), the material mask slot (2 to 13), the normal noise and
// the mode (above 0.99: the existing colour is not sampled).
struct PlotParams {
  float colour[3] = {1, 1, 1};
  float tintWeight = 0.0f;
  int32_t materialSlot = -1;
  float normalNoise = 0.0f;
  float mode = 0.0f;
};

// A large tool run in pieces (the Blob, the Brush, both Removals): its walk takes its BTs
// in a fixed order (the Blob: the sphere's BTs in z, then y, then x; the others: see
// ForEachBrushBt, the sphere Removal in two passes) and a piece goes on from `next` until
// its `units` of work are spent. An inside
// BT (filled whole) costs kPlotInsideBtUnits, any other BT (read, tested voxel by voxel,
// written) kPlotEdgeBtUnits; the cost of a BT is known before it runs, so a piece stops
// before the BT that would take it past its units (it runs at least one). Pieces run one
// after the other on the same sphere write the same voxels as the whole walk: each BT is
// worked once, and the noise of the surface normals follows the event's own index.
inline constexpr int64_t kPlotInsideBtUnits = 1;
inline constexpr int64_t kPlotEdgeBtUnits = 8;
// A BT the Brush paints costs twice a Blob's edge BT (its surface mask, a capsule test
// and up to three layers' writes per voxel; measured with BM_LargeToolTurns).
inline constexpr int64_t kPaintBtUnits = 16;
struct PlotCursor {
  int64_t next = 0;         // the walk's next BT
  int64_t units = 0;        // the work this piece may do; 0: the whole rest
  int64_t spent = 0;        // out: the work this piece did
  uint32_t noise = 0;       // the noise table index of the next surface voxel
  bool noiseTaken = false;  // noise read from the process-wide index (the first piece)
  int32_t pass = 0;         // the walk's pass (the sphere Removal has two)
  bool done = false;        // out: the walk is complete
};
// The most work a Blob's walk can take (every BT at the edge cost): what is known of an
// event before it runs. 0 when the sphere or the LOD cannot be plotted.
int64_t PlotWorkUnits(const LodView& view, const float sphere[4]);
// The process-wide index of the Blob's surface-normal noise; the set is that of every
// matter tool's noise (tests compare runs from one index).
uint32_t PlotNoiseIndex() noexcept;
void SetPlotNoiseIndex(uint32_t index) noexcept;
void SetRemovalNoiseIndices(uint32_t index) noexcept;

// Adds matter in a sphere (x, y, z, r) to LOD `lodIndex` of the hit's collection
// (collection 0 when there is no hit): every voxel whose centre is in the sphere is set
// in the geometry and the material mask, never below y = 0; voxels near the sphere's
// surface take a colour and an outward normal. The geometry box grows by the voxels set,
// the colour box by the voxels coloured (each covering its voxels); the result names the
// mask layer (-1: none). With `piece`, only that piece of the walk runs (the boxes grow
// by what it changed).
void RunPlotTool(DemoPaintResult& result, const CollectionTable& collections,
                 const YQSceneIsect::_VolumeIsectInfo& hit, int32_t lodIndex, const float sphere[4],
                 const PlotParams& params, ::Box3* geometryBox, ::Box3* colourBox, PlotCursor* piece = nullptr);

// Removes the matter of LOD `lodIndex` of the hit's collection inside a brush capsule:
// whole BTs inside it are removed, other voxels whose centre is inside are cleared, and
// the voxels of a shell 1.9 voxels thick around it keep or take a colour (their own in
// the primary or secondary colours, else the colour the LODs hold there, else their
// material's, else red) and a normal towards the brush axis. The removed box grows by
// the cleared voxels, the colour box by the shell voxels. `counters`, when given, gets
// the primary colour cache's per-LOD counters (its shell misses among them). With
// `piece`, only that piece of its walk runs (the boxes grow by what it changed).
void RunCapsuleRemovalTool(const CollectionTable& collections, const YQSceneIsect::_VolumeIsectInfo& hit,
                           int32_t lodIndex, const Capsulef& brush, ::Box3* removedBox, ::Box3* colourBox,
                           std::array<VoxelColourCache::RowCounters, 16>* counters = nullptr,
                           PlotCursor* piece = nullptr);

// The attribute writer of a new surface voxel (world position): writes its normal (unit)
// into the LOD's normal layer when there is one and returns the colour shaded by that
// normal.
Rgb WriteSurfaceAttributes(const LodView& view, const yq::database::Vec3i& voxel, const Rgb& colour,
                           const float normal[3]);

// The removable material masks of a removal mode, as bits over the context's slots (sand
// always; wall paint and the metals never).
uint32_t RemovableMaterials(int32_t mode) noexcept;
// Removes, inside a sphere (x, y, z, r) at LOD `lodIndex`, only the voxels of the mode's
// removable materials, under the matter of the LOD four coarser (without it: a warning,
// nothing removed), then gives the voxels newly found in the geometry a normal out of the
// matter and their material's colour. The removed box grows by the removed voxels'
// centres, the colour box by the coloured voxels. The walk goes under the coarse pen's
// set voxels when each holds 1 or 2 x 2 x 2 of the LOD's BTs (the standard layout: LODs
// each twice the one before), else over every BT the LOD holds in the sphere's box, so
// any layout gives the same voxels; a LOD whose BTs are not 8 voxels a side, or too large
// for 32-bit corners, is refused with an error line and nothing is removed. With
// `piece`, only that piece of its two passes runs.
void RunMaterialRemovalTool(const CollectionTable& collections, const YQSceneIsect::_VolumeIsectInfo& hit,
                            int32_t lodIndex, const float sphere[4], ::Box3* removedBox, ::Box3* colourBox,
                            int32_t mode, PlotCursor* piece = nullptr);
// The most work the sphere Removal's two passes can take; 0 when it cannot run.
int64_t MaterialRemovalWorkUnits(const _KqVPlotterHead& collection, int32_t lodIndex, const float sphere[4]);

// The plotting pass of a bound context over one LOD entry.
void PlotMatter(_DemoInteract& ctx, const LodView& lod, const float sphere[4], const PlotParams& params,
                PlotCursor* piece = nullptr);

}  // namespace yq::volume
