#pragma once
// Small pieces of the interaction tools that run against a voxel collection: the
// integer box of a brush capsule and inside tests against it, a box's text in metres,
// and the direction a surface faces at a hit voxel.
#include <array>
#include <cstdint>
#include <string>

#include <atomic>

#include "Database/BtWindowCache.h"
#include "game_volume/kqVoxelColourCache.h"
#include "kqPhys/KqCDVolume.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kq_t/KqTimer.h"

struct _KqProjCore;
struct Box3;  // the edit code's box (game_core), which the tools widen

namespace yq::volume {

struct LodView;
class _KqVPlotterHead;

// Per axis lo = int(min(o, e) - r), hi = int(max(o, e) + r) with e = o + d l, truncated
// towards zero and saturated to 32 bits (a capsule that is not finite gives the empty box).
AABBi CapsuleBox(const Capsulef& capsule) noexcept;
// The point's distance from the axis segment (parameter clamped to 0..l) is at most r.
bool CapsuleContainsPoint(const Capsulef& capsule, const float point[3]) noexcept;
// All eight corners (bit 0 x, 1 y, 2 z picks hi) inside; stops at the first outside.
bool CapsuleContainsBox(const Capsulef& capsule, const AABBi& box) noexcept;
// "(x,y,z)<separator>(x,y,z)" in metres (8192 units each) with three decimals; "invalid"
// for an empty box.
std::string FormatBoxMetres(const AABBi& box, const char* separator);

// The destination takes the source's started and paused bits, a copy of its label and
// its timing; a timer copied onto itself stays as it is.
void CopyTimer(_KqTimer& destination, const _KqTimer& source);

// The 5 x 5 x 5 smoothing kernel, built once per process on first use.
const std::array<float, 125>& SurfaceNormalKernel();
// The direction from matter towards empty space at a hit voxel, from the occupancy of
// the LOD's geometry layer around it; rounded gets int(2 n) per axis. Writes a warning
// when the hit is inside matter or far from it (the normal is then what the gradient
// gives, zero inside).
std::array<float, 3> EstimateSurfaceNormal(const LodView& lod, const std::int32_t hit[3],
                                           std::array<std::int32_t, 3>* rounded);

// One named layer of a matter tool's context: the layer, its LOD and a BT window on it.
struct MaterialMaskSlot {
  int32_t layerId = -1;
  int32_t lod = 0;
  yq::database::Layer* layer = nullptr;
  yq::database::LayerLod* lodHandle = nullptr;
  yq::database::_KqVBTCache<4> cache;
  float colour[3] = {0, 0, 0};
};

// What a paint run reports back: the layer of the material mask it painted (-1: none).
struct DemoPaintResult {
  int32_t paintedLayer = -1;
};

// The context of one matter-tool run on one collection and LOD: the geometry, the
// surface mask and twelve material masks bound to BT windows, the brush and material
// colours, and the caller's boxes that the tool widens. Built on the tool's stack.
struct _DemoInteract {
  static constexpr int kSlotCount = 14;
  static constexpr int kFirstMaterial = 2, kLastMaterial = 13;
  // The name of each slot as reported; slots 2 to 13 are looked up by it.
  static const std::array<const char*, kSlotCount> kSlotNames;
  static const std::array<std::array<float, 3>, kSlotCount> kMaterialColours;
  // The first LoadMaterialMasks of the process reports the slots it could not bind.
  static std::atomic<bool> masksReported;

  _KqProjCore* projCore = nullptr;
  void* legacyWorldMember = nullptr;
  _KqVPlotterHead* collection = nullptr;
  float brushColour[3] = {0, 0, 0};
  uint8_t syncFlag = 0;
  uint8_t plainBrushColour = 0;
  std::array<MaterialMaskSlot, kSlotCount> slots;
  int32_t currentCell[3] = {0, 0, 0};
  int32_t currentBt[3] = {0, 0, 0};
  ::Box3* removedBox = nullptr;
  ::Box3* attributeBox = nullptr;
  ::Box3* maskBox = nullptr;
  ::Box3* paintBox = nullptr;
  AABBi btBox;
  int32_t paintedLayer = -1;
  DemoPaintResult paintResult;

  _DemoInteract() = default;
  ~_DemoInteract() { ReleaseContext(); }
  _DemoInteract(const _DemoInteract&) = delete;
  _DemoInteract& operator=(const _DemoInteract&) = delete;

  // The empty context: no collection, no boxes, painted layer -1, the windows detached.
  void InitContext();
  // Brush colour from the project core's "Brush" preset (none: black), material colours
  // from the table.
  void SetMaterialParams();
  // Binds the fourteen slots to the collection's layers at a LOD.
  void LoadMaterialMasks(int32_t lod);
  // Writes back the modified BTs of every window, in slot order.
  void ReleaseContext();

  // The colour of one voxel of LOD row `row` from the cache's colour layers selected by
  // flags (0x20 32-bit, 0x10 16-bit, 0x04 block colour), or the default colour with row
  // byte 255 and tag 0.
  static ColourSample ReadVoxelColour(VoxelColourCache& cache, int32_t row, uint32_t flags, const int32_t pos[3],
                                      const float defaultColour[4]);
};

}  // namespace yq::volume
