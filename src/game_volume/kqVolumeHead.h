#pragma once
// _KqVPlotterHead: one voxel collection's layer manager seen as 92 named layer slots
// with per-LOD views, and the LOD rebuild driver that dispatches by attribute kind.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "Database/LayerManager.h"
#include "kq_t/AtlasGraph.h"
#include "game_volume/kqVolumeHiddenVoxels.h"
#include "game_volume/kqVolumeSpatialList.h"
#include "kqRendScene/kqRendYQVV/VoxelCollection.h"

namespace yq {
class ThreadPool;
}

struct _KqRendVolumeSettings;

namespace yq::volume {

constexpr int kPlotterSlotCount = 92;
constexpr int kPlotterViewCount = 20;
constexpr int kStandardSlotCount = 42;
constexpr int kColorBt816Slot = 42;
// The 8-bit ambient-occlusion layer ("rend/ao8") of a LOD view.
constexpr int kAmbientOcclusionSlot = 15;
// The 4-bit material ratio layer ("matratio") of a collection.
constexpr int kMatratioSlot = 30;
constexpr int kAuxSlotBase = 41;

struct StandardLayerRow {
  const char* name;
  int kind;
  int setting1, setting2;
  int voxelShiftOffset, btShiftOffset;
};
// The "rend/compiled" slot, whose shift offsets follow the render settings.
inline constexpr int kCompiledSlot = 23;
// Slots 0 to 41 in slot order.
extern const std::array<StandardLayerRow, kStandardSlotCount> kStandardLayers;
// The material mask layers every collection gets, in this order.
extern const std::array<const char*, 29> kMaterialMaskNames;

class _KqVPlotterHead;

struct LodSlotEntry {
  int32_t layerIndex = -1;
  int32_t lodIndex = -1;
  yq::database::Layer* layer = nullptr;
  yq::database::LayerLod* lod = nullptr;
  int32_t voxelShift = 0;
  int32_t voxelSize = 1;
};

struct LodView {
  int32_t viewIndex = 0;
  _KqVPlotterHead* head = nullptr;
  _KqRendVolumeSettings* settings = nullptr;
  std::array<LodSlotEntry, kPlotterSlotCount> slots{};
  bool singleSource = false;
  Box3 bounds;
  std::array<float, 6> compressParams{};
  bool flag = false;

  // The content box of this view's "volume" LOD (finest-level units; empty when none):
  // whole BTs, occupied voxels, or whole BTs that the finer view does not cover.
  Box3 ScanContentAABB(bool perVoxel, const LodView* finer, const Box3* limit, bool wholeBt) const;
};

// A plotter head is the collection the renderer's database sources read: its layer
// entries are its bound slots, its current layer the geometry layer of slot 0.
class _KqVPlotterHead : public YQRendVolume::VoxelCollection {
 public:
  using SpatialList = yq::volume::SpatialList;

  explicit _KqVPlotterHead(int32_t collectionIndex = 0);

  int32_t LayerEntryCount() const noexcept override;
  const yq::database::ILayer* CurrentLayer() const noexcept override;

  int Init(int index, _KqRendVolumeSettings* settings, yq::database::LayerManager* layers, const std::string& prefix);
  int PrepareStandardLayers(int mode);
  int CreateStandardLayer(const std::string& name, int lod0VoxelShift, int lodCount, int kind, int setting1,
                          int setting2);
  int PrepareLayer(int slot, const std::string& name, int lod0Spec, int lodCount, int kind, int setting1, int setting2,
                   int existingIndex);
  int PrepareGetAuxLayer(const std::string& name, bool upperRange, int shiftOffset, int lodCount, int kind,
                         int setting1);
  int FindOrPrepareAuxLayer(const std::string& name, bool upperRange, int shiftOffset, int lodCount, int kind,
                            int setting1, int setting2);
  void ShiftSlotScale(int slot, int voxelShiftAdd, int btShiftAdd);
  void RefreshView(LodView& view);
  // Rescales every layer of the collection by 2^delta; -1 (nothing changed) when a
  // shift would leave 0..30.
  int ScaleCollection(int delta);
  // Level v gets the box centre << 13 -/+ half << (13 + v * shiftStep) per axis
  // (saturated to the int32 range).
  void SetViewBounds(const std::array<int, 3>& centre, const std::array<int, 3>& half, int shiftStep);
  // The LOD-0 voxel-shift base standard layers are created with, the source-LOD count
  // of the averages (0 is read as 2), the bias and the second bias (-1: the same as
  // the bias).
  void SetLodParams(int lod0Base, int sourceLodCount, int lod0Bias, int bias2);
  // Parameter group A, stored for the head's users: a mode, a factor, a count and a
  // flag (the world scene passes 2, 1.5, 1, true).
  struct DownsampleMode {
    int32_t mode = 0;
    float factor = 1.5f;
    int32_t count = 1;
    bool flag = true;
  };
  void SetParamsA(int32_t mode, float factor, int32_t count, bool flag) { downsample_ = {mode, factor, count, flag}; }
  const DownsampleMode& GetParamsA() const { return downsample_; }
  // The flag of the plotter head and of each level record.
  void SetLevelFlag(bool on);
  bool GetLevelFlag() const { return levelFlag_; }
  // Parameter group B (three integers, stored for the head's users) and the three
  // colour-compression pairs, kept as given.
  void SetParamsB(int32_t a, int32_t b, int32_t c) { intWeights_ = {a, b, c}; }
  void SetCompressParams1(float a, float b) { weightPairs_[0] = {a, b}; }
  void SetCompressParams2(float a, float b) { weightPairs_[1] = {a, b}; }
  void SetCompressParams3(float a, float b) { weightPairs_[2] = {a, b}; }
  const std::array<int32_t, 3>& GetParamsB() const { return intWeights_; }
  const std::array<float, 2>& GetCompressParams(int i) const { return weightPairs_[static_cast<std::size_t>(i)]; }
  void SetSingleSourceLods(bool on);
  bool GetSingleSourceLods() const { return singleSource_; }
  // The radius of the colour averages' spherical gather (0: none; above 0 they read one
  // source level), as given.
  void SetGatherRadius(float radius) { gatherRadius_ = radius; }
  float GetGatherRadius() const { return gatherRadius_; }
  void CleanupData();
  static void Cleanup(_KqVPlotterHead* head) {
    if (head) head->CleanupData();
  }

  int DownsampleLods(int layerIndex, int firstLod, int lastLod, bool clear, std::optional<Box3> box, bool useGradient,
                     bool verbose);
  int DownsampleLods(int layerIndex, int firstLod, int lastLod, bool clear, const SpatialList& region,
                     bool useGradient, bool verbose);
  // The content box over a range of views: coarser views only where the finer one
  // has no BTs, or (the fast form) each view widening the result only beyond the
  // previous view's box snapped to its grain.
  Box3 GetContentAABB(int firstView, int lastView, bool perVoxel, const Box3* limit, bool wholeBt) const;
  Box3 GetContentAABBDcFast(int firstView, int lastView, bool perVoxel, const Box3* limit, bool wholeBt) const;

  // Strips voxels off the surface of the "volume" layer from LODs first..last of a
  // layer (the layers' sum for the list form; null list: "rend/color32", "rend/n16",
  // "metallicity4", "roughness4"; with withMaterialLayers also every material's mask
  // layer found in the layer manager). useSurfaceLod is refused with a warning; with
  // useCoarserLod an occupancy BT absent at a LOD is derived from the next coarser LOD.
  HiddenVoxelCounts RemoveHiddenVoxels(int firstLod, int lastLod, int layerIndex, bool useSurfaceLod, const Box3* box,
                                       bool removeEmptyBts, int useCoarserLod);
  HiddenVoxelCounts RemoveHiddenVoxelsInLayers(int firstLod, int lastLod, const int* layerIndices, int count,
                                               bool withMaterialLayers, bool useSurfaceLod, const Box3* box, bool removeEmptyBts,
                                               int useCoarserLod);

  // Fills LOD 0 of "rend/n16" from the occupancy around the voxels of the first
  // non-empty source ("rend/color32", "rend/color16", "rend/color8", "volume"); false
  // without the normal layer or a source. changedBox receives the BT-aligned box of
  // written normals.
  bool GenNormals(const Box3* box, bool rebuildLods, Box3* changedBox);

  int64_t ClearLodRegion(yq::database::Layer& layer, int lod, const Box3& box);

  // Compresses LODs firstLod..lastLod of a C32 layer into the C4 layer of the same
  // LODs (layer indices of the head's layer manager), the view of each LOD taking the
  // head's colour-compression pairs first. The jobs go to the head's pool, else to the
  // frame pool. 0, or -1 for a missing layer or a source without data.
  int CompressC32ToC4(int srcLayerIndex, int dstLayerIndex, int firstLod, int lastLod, bool clearSource,
                      const Box3* box);

  // Weighted LOD averages of the N16 (kind 22) and C32 (kind 15) layers: each child is
  // weighted by how well its normal agrees with the brightest child's normal, or with
  // the occupancy gradient. 0, or -1 (all-space region, missing layer or LOD).
  int CalcLodBrightnessWeightedAverage(int layerIndex, int lod, int sourceLodCount, const SpatialList& region);
  int CalcLodGradientWeightedAverage(int layerIndex, int lod, int sourceLodCount, const SpatialList& region);
  // Rebuilds "rend/color32" and "rend/n16" together with the brightness-weighted
  // averages; -3 without the layers, -2 without a source LOD, -4 when a LOD cannot be
  // made.
  int DownsampleLodsBrightness(int firstLod, int lastLod, bool clear, std::optional<Box3> box);
  int DownsampleLodsBrightness(int firstLod, int lastLod, bool clear, const SpatialList& region);

  // The pool the kernels split their work over; none runs them on the caller.
  void SetPool(ThreadPool* pool) {
    pool_ = pool;
    followFramePool_ = false;
  }
  // Follows the process's "FramePool", looked up at each call, so a head that outlives
  // one pool holder never reaches into a destroyed pool.
  void UseFramePool() {
    pool_ = nullptr;
    followFramePool_ = true;
  }
  // The pool a kernel run now would use: the given one, the current frame pool, or none.
  ThreadPool* GetPool() const;

  int32_t GetSlot(int slot) const { return slot >= 0 && slot < kPlotterSlotCount ? slots_[slot] : -1; }
  const std::string& GetSlotName(int slot) const { return slotNames_[static_cast<std::size_t>(slot)]; }
  const LodView& GetView(int v) const { return views_[static_cast<std::size_t>(v)]; }
  int GetViewCount() const { return viewCount_; }
  int GetSourceLodCount() const { return sourceLodCount_; }
  yq::database::LayerManager* GetLayerManager() const { return layers_; }
  int32_t GetCollectionIndex() const { return collectionIndex_; }
  int32_t GetBias2() const { return bias2_; }
  const std::string& GetName() const { return prefix_; }

  // Render collections point at it; the atlas agent reads the atlas layer from it.
  AtlasGraph atlasGraph;
  // Whether edits recompute the collection's ambient occlusion around what they changed.
  bool ambientOcclusion = true;

 private:
  bool BoundInRange(int slot) const { return slots_[static_cast<std::size_t>(slot)] >= 0; }

  int32_t collectionIndex_;
  _KqRendVolumeSettings* settings_ = nullptr;
  yq::database::LayerManager* layers_ = nullptr;
  std::array<int32_t, kPlotterSlotCount> slots_;
  bool singleSource_ = false;
  int32_t lod0Base_ = 0, lod0Bias_ = 0, bias2_ = 0;
  int32_t sourceLodCount_ = 0;
  float gatherRadius_ = 0.0f;
  Box3 bounds_;
  std::array<LodView, kPlotterViewCount> views_{};
  int viewCount_ = 0;
  std::array<std::string, kPlotterSlotCount> slotNames_;
  std::string prefix_;
  ThreadPool* pool_ = nullptr;
  bool followFramePool_ = false;
  std::array<int32_t, 3> intWeights_{};
  DownsampleMode downsample_{};
  bool levelFlag_ = false;
  std::array<std::array<float, 2>, 3> weightPairs_{};
};

}  // namespace yq::volume
