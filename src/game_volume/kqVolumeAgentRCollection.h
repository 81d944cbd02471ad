#pragma once
// The render collection loader: fills the list of layers that the voxel renderer draws
// for one renderer source from that source's plotter head, in group order, with the
// material masks in the render precedence order of the base material table.
#include <array>
#include <cstdint>

#include "game_volume/kqVolumeHead.h"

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

// The project core's primitive-volume intersection agent in its initial state.
struct _PrimVolumeIsectAgent {
  _PrimVolumeIsectAgent(void* target, int32_t targetMask, uint32_t keptFlags = 0);

  void* target;
  int32_t targetMask;  // bits 0 to 3 enable the four parts
  uint32_t flags;
  int32_t bestDistance;
  int32_t bestIndex;
  uint8_t scratch[32];
  int32_t counters[3];
  float tolerance;
  int32_t mode;
};

}  // namespace YQPlotterAgent
