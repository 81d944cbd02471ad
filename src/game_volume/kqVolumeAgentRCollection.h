#pragma once
// The render collection loader: fills the list of layers that the voxel renderer draws
// for one renderer source from that source's plotter head, in group order, with the
// material masks in the render precedence order of the base material table.
#include <algorithm>
#include <array>
#include <cstdint>

#include "game_core/LegacyObject.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeHead.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/TTransform.h"

namespace YQSceneIsect {
// The result of a volume intersection: the hit cell's centre in its collection's (or
// the object element's) coordinates, its LOD table index and size, and for object hits
// the object and its transform.
struct _VolumeIsectInfo {
  int32_t pos[3] = {0, 0, 0};
  int16_t collectionId = -1;
  int8_t lod_i = -1;
  int8_t sizeExponent = 0;
  TTransform transform;
  void* object = nullptr;
  int32_t worldPos[3] = {-1, -1, -1};

  void Clear() noexcept {
    *this = _VolumeIsectInfo{};
    transform.SetIdentity();
    transform.id = -1;
  }
};
}  // namespace YQSceneIsect

namespace YQPlotterAgent {

using yq::volume::_KqVPlotterHead;

// The two integers of the renderer settings that a collection keeps (and their sum).
struct RendSettingsPair {
  int32_t settingA = 0;
  int32_t settingB = 0;
};

struct RendCollectionGroup {
  int16_t first = -1;
  int16_t span = 0;
  uint32_t mask = 0;
};

struct RendCollectionEntry {
  uint32_t matWord = 0;
  uint32_t layerIndex = 0;
  yq::database::Layer* layer = nullptr;
  uint8_t spare[8] = {};
};

enum RendGroup : int {
  kGroupGeometry = 0,
  kGroupColors = 1,
  kGroupAO = 2,
  kGroupNormals = 3,
  kGroupMaterials = 4,
  kGroupMetallicity = 5,
  kGroupRoughness = 6,
  kGroupFog = 7,
  kGroupShine = 8,
  kGroupShadeDyn = 9,
  kGroupIIDyn = 10,
  kGroupLightProbes = 11,
};

struct RendCollection {
  static constexpr int kMaxEntries = 128;
  static constexpr int kGroupCount = 14;

  yq::database::LayerManager* layerManager = nullptr;
  const yq::volume::AtlasGraph* headRecord = nullptr;
  uint32_t headView = 0;
  int32_t reserved = -1;
  int32_t settingA = 0, settingB = 0;
  int32_t settingSum = 0;
  std::array<RendCollectionGroup, kGroupCount> groups{};
  int32_t count = 0;
  std::array<RendCollectionEntry, kMaxEntries> entries{};

  // Appends an entry; -1 when the collection is full, or when `required` is set and the
  // layer manager holds no layer of that index. Negative material values count as 0.
  int32_t AddLayer(int32_t layerIndex, bool required, int32_t material, int32_t materialValue);
  int32_t AddColorLayer(int32_t layerIndex, bool required);
  int32_t AddNormalLayer(int32_t layerIndex, bool required);
  int32_t AddLightProbeLayer(int32_t layerIndex, bool required);
  // Grows a group by entry n (nothing for an index outside the groups).
  void UpdateGroup(int group, int32_t n);
};

// The name of standard layer `index` (0 to 41); an index outside gives "".
const char* StdLayerName(int index);

class _RendCollectionLoaderAgent {
 public:
  static constexpr uint8_t kByNameColors = 2;
  static constexpr uint8_t kByNameNormals = 4;
  static constexpr uint8_t kByNameMetalRough = 8;
  static constexpr uint8_t kByNameOthers = 16;

  _RendCollectionLoaderAgent(_KqVPlotterHead* head, const RendSettingsPair* settings, RendCollection* collection)
      : head(head), renderSettings(settings), collection(collection) {}

  void ResetCollection();
  int32_t _LoadCollectionLayers();

  _KqVPlotterHead* head;
  const RendSettingsPair* renderSettings;
  RendCollection* collection;
  uint8_t lookupFlags = 0;
  int32_t loadColors = 0;
  int32_t loadNormals = 0;
  int32_t loadMaterials = 0;
  int32_t loadMetalRough = 0;
  int32_t loadAO = 0;
  int32_t loadFog = 0;
  int32_t loadShine = 0;
  int32_t unusedSwitch = 0;
  int32_t loadShadeDyn = 0;
  int32_t loadIIDyn = 0;
  int32_t loadLightProbes = 0;
  int32_t verbose = 0;

 private:
  // The layer index of a standard layer: by suffix in the layer manager, or the head's.
  int32_t Resolve(int stdIndex, uint8_t byNameBit) const;
  void AddToGroup(int group, int stdIndex, uint8_t byNameBit);
};

// The scan preparation's collection step: every renderer source that exists and has no
// coder loads its collection layers, through a load request made from its plotter head
// (and the head's layer manager) with the renderer's PBR and sibling-grouping settings.
// A source that has neither coder nor head is reported (at most every 10 s of
// application time, the first at once). Returns the number of sources loaded; a source
// whose load fails is tried again at the next scan preparation.
int32_t LoadMissingSourceLayers(YQRendVolume::_YQVVRenderer& renderer);

// The primitive-volume intersection agent: the nearest voxel that a ray with a radius
// (a capsule swept from its origin) meets in the static collections, walked front to
// back from the coarsest level of a requested LOD interval. One agent per query.
struct _PrimVolumeIsectAgent {
  // Flag bits: clamp a requested low LOD above a range into it, and a high LOD below.
  static constexpr uint32_t kClampLow = 1u;
  static constexpr uint32_t kClampHigh = 2u;
  static constexpr int kQueueCapacity = 512;
  enum Counter : int { kStartBts = 0, kChildBts, kOctants, kCells, kVoxels, kCubeTests, kCounterCount };

  // The integer box of the ray segment and the per-collection set-up of a search.
  struct IsectParam {
    int32_t margin = 0;
    int32_t collectionIndex = -1;
    _KqVPlotterHead* collection = nullptr;
    int32_t penLo = 0, penHi = 0;
    AABBi box;
    const TTransform* transform = nullptr;
    float hitDistance = 0.0f;
  };
  // The running hit of one query; a search found something exactly when the centre or
  // the LOD table index changed.
  struct IsectState {
    int32_t pos[3] = {0, 0, 0};
    int8_t lodIndex = -1;
    int8_t sizeExponent = 0;
    int32_t reserved = 0;
    YQRendVolume::AgElm element;
    bool SameHit(const IsectState& o) const noexcept {
      return pos[0] == o.pos[0] && pos[1] == o.pos[1] && pos[2] == o.pos[2] && lodIndex == o.lodIndex;
    }
  };

  _PrimVolumeIsectAgent(const yq::volume::CollectionTable* host, int32_t collectionMask, uint32_t keptFlags = 0);

  // kind 0: static, then dynamic; 1: dynamic, then static; 2: static only; 3: dynamic
  // only; anything else, or a prim or margin that is not finite or has no direction,
  // gives the cleared result. The prim is shortened to the hit.
  void Intersect(YQSceneIsect::_VolumeIsectInfo& result, ZdCDRaySegm& prim, uint64_t lodInterval, float margin,
                 int32_t kind);
  void IntersectStatic(YQSceneIsect::_VolumeIsectInfo& result, ZdCDRaySegm& prim, uint64_t lodInterval,
                       int32_t margin, IsectState& state);
  // -1: no such collection or an atlas collection; 0: interval outside or no new hit;
  // 1: a new hit (prim shortened).
  int32_t IntersectCollection(ZdCDRaySegm& prim, int32_t collectionIndex, uint64_t lodInterval, int32_t margin,
                              IsectState& state);
  // The objects with voxel components near the capsule (the process's legacy scene).
  void IntersectDynamic(YQSceneIsect::_VolumeIsectInfo& result, ZdCDRaySegm& prim, uint64_t lodInterval,
                        int32_t margin, IsectState& state);
  // One object's atlas element: -1 missing element or collection, 0 none, 1 new hit.
  // With a debug name the element's frame and LOD interval are printed under it.
  int32_t _GetIsect(ZdCDRaySegm& prim, const dbSegmPtr& component, const TTransform& objectTransform,
                    uint64_t lodInterval, int32_t margin, IsectState& state, TTransform* elementTransform,
                    const char* debugName = nullptr);

  // True when the cube [corner, corner + side) seen from the origin still needs finer
  // voxels than `side * k` (always, for a positive side, with a factor of 0).
  bool NeedsFinerLod(const ZdCDRaySegm& prim, const int32_t corner[3], int64_t side, float k) const noexcept;

  const yq::volume::CollectionTable* host;
  uint32_t collectionMask;
  uint32_t flags;
  int32_t minLod, maxLod;
  int32_t counters[kCounterCount];
  float lodDistanceFactor;
  int32_t debugLevel;

 private:
  void TraverseLod(ZdCDRaySegm& prim, IsectParam& param, IsectState& state);
  void DescendBt(ZdCDRaySegm& prim, IsectParam& param, IsectState& state, int32_t m, const int32_t corner[3],
                 const uint8_t* data, int depth);
  void IntersectBtVoxels(ZdCDRaySegm& prim, IsectParam& param, IsectState& state, int32_t m, int32_t voxelShift,
                         const int32_t corner[3], const uint8_t* data);
  void NoteLod(int32_t lod) noexcept {
    minLod = std::min(minLod, lod);
    maxLod = std::max(maxLod, lod);
  }
};

// The box of a ray segment: centre o + d l / 2 and half extents |d l / 2| per axis,
// truncated (in 64 bits, saturated to 32).
AABBi RaySegmAabb(const ZdCDRaySegm& prim) noexcept;
// Whether the prim, widened by `margin`, reaches the sphere (centre, radius); a hit
// shortens the prim's length (to 0 when the origin is inside).
bool SweepSphereHit(ZdCDRaySegm& prim, const int32_t centre[3], int32_t radius, int32_t margin) noexcept;

// The error of an object whose atlas element is missing or broken, on both logs.
void ReportMissingAtlasElement();

// The atlas layer of a collection (its atlas graph's layer), or null.
yq::database::Layer* AtlasLayerOf(const _KqVPlotterHead& head);
// Where an atlas element lies in a level of the atlas layer: its brick and its slot
// (an element is a 256-bit voxel; a brick holds two along x). False for a level whose
// geometry cannot hold elements.
struct AtlasElementPlace {
  yq::database::Vec3i bt;
  uint32_t slot = 0;
};
bool PlaceOfAtlasElement(const yq::database::LayerLod& lod, const int32_t pos[3], AtlasElementPlace& out);
// The element under a position, through the thread's cached read brick; all zero when
// the brick is absent.
YQRendVolume::AgElm ReadAtlasElement(yq::database::LayerLod& lod, const int32_t pos[3]);
constexpr uint8_t kAtlasObjectElementKind = 2;

}  // namespace YQPlotterAgent
