#include "game_volume/kqVolumeAgentRCollection.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>

#include "Core/Thread/Logging.h"
#include "Database/kqGfxStructs/yqVMatTable.h"
#include "kq_t/TLogStream.h"

namespace YQPlotterAgent {

using yq::database::LayerManager;
using yq::volume::kStandardLayers;
using yq::volume::kStandardSlotCount;

namespace {

// Misses of material mask layers: the first is reported, then every 991st. Shared by
// every thread that loads collections.
std::atomic<int32_t> gMissingMaskCountdown{0};

bool TakeMissingMaskReport() {
  int32_t c = gMissingMaskCountdown.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t next = c - 1 > 0 ? c - 1 : 991;
    if (gMissingMaskCountdown.compare_exchange_weak(c, next, std::memory_order_relaxed)) return c - 1 <= 0;
  }
}

uint32_t MaterialBits(int32_t v) { return static_cast<uint32_t>(std::max(v, 0)) & 0x7Fu; }

}  // namespace

const char* StdLayerName(int index) {
  return index >= 0 && index < kStandardSlotCount ? kStandardLayers[static_cast<std::size_t>(index)].name : "";
}

void RendCollection::UpdateGroup(int group, int32_t n) {
  if (group < 0 || group >= kGroupCount || n < 0) return;
  RendCollectionGroup& g = groups[static_cast<std::size_t>(group)];
  // The span keeps covering the group's last entry when an entry below `first` joins.
  const int32_t last = g.first < 0 ? n : std::max<int32_t>(g.first + g.span - 1, n);
  if (g.first < 0 || g.first > n) g.first = static_cast<int16_t>(n);
  g.span = static_cast<int16_t>(last - g.first + 1);
  g.mask |= 1u << (static_cast<uint32_t>(n) % 32u);
}

int32_t RendCollection::AddLayer(int32_t layerIndex, bool required, int32_t material, int32_t materialValue) {
  if (count < 0 || count >= kMaxEntries) return -1;
  yq::database::Layer* layer = layerManager ? layerManager->GetLayer(layerIndex) : nullptr;
  if (required && !layer) return -1;
  const int32_t n = count++;
  RendCollectionEntry& e = entries[static_cast<std::size_t>(n)];
  e.matWord = (MaterialBits(material) << 18) | (MaterialBits(materialValue) << 25);
  e.layerIndex = static_cast<uint32_t>(layerIndex);
  e.layer = layer;
  std::memset(e.spare, 0, sizeof e.spare);
  return n;
}

int32_t RendCollection::AddColorLayer(int32_t layerIndex, bool required) {
  const int32_t n = AddLayer(layerIndex, required, 0, 0);
  if (n >= 0) UpdateGroup(kGroupColors, n);
  return n;
}

int32_t RendCollection::AddNormalLayer(int32_t layerIndex, bool required) {
  const int32_t n = AddLayer(layerIndex, required, 0, 0);
  if (n >= 0) UpdateGroup(kGroupNormals, n);
  return n;
}

int32_t RendCollection::AddLightProbeLayer(int32_t layerIndex, bool required) {
  const int32_t n = AddLayer(layerIndex, required, 0, 0);
  if (n >= 0) UpdateGroup(kGroupLightProbes, n);
  return n;
}

void _RendCollectionLoaderAgent::ResetCollection() {
  RendCollection& c = *collection;
  c = RendCollection{};
  for (auto& g : c.groups) g = RendCollectionGroup{};
  c.layerManager = head ? head->GetLayerManager() : nullptr;
  c.headRecord = head ? &head->atlasGraph : nullptr;
  c.headView = head ? static_cast<uint32_t>(head->GetBias2()) : 0u;
  c.reserved = -1;
  c.settingA = renderSettings ? renderSettings->settingA : 0;
  c.settingB = renderSettings ? renderSettings->settingB : 0;
  c.settingSum = static_cast<int32_t>(static_cast<uint32_t>(c.settingA) + static_cast<uint32_t>(c.settingB));
}

int32_t _RendCollectionLoaderAgent::Resolve(int stdIndex, uint8_t byNameBit) const {
  if (lookupFlags & byNameBit) {
    const LayerManager* lm = collection->layerManager;
    return lm ? static_cast<int32_t>(lm->FindLayerIndex(StdLayerName(stdIndex), LayerManager::EndsWith)) : -1;
  }
  return head ? head->GetSlot(stdIndex) : -1;
}

void _RendCollectionLoaderAgent::AddToGroup(int group, int stdIndex, uint8_t byNameBit) {
  const int32_t n = collection->AddLayer(Resolve(stdIndex, byNameBit), true, 0, 0);
  if (n >= 0) collection->UpdateGroup(group, n);
}

int32_t _RendCollectionLoaderAgent::_LoadCollectionLayers() {
  std::optional<TLogIndentScope> section;
  if (verbose) section.emplace(&LegacyLog(), 1, "_RendCollectionLoaderAgent::_LoadCollectionLayers()");
  RendCollection& c = *collection;

  // Geometry goes in even when the layer is missing: the renderer expects entry 0.
  if (const int32_t n = c.AddLayer(head ? head->GetSlot(0) : -1, false, 0, 0); n >= 0) c.UpdateGroup(kGroupGeometry, n);

  if (loadColors) {
    if (lookupFlags & kByNameColors) {
      for (int s : {6, 5, 4, 3, 2}) c.AddColorLayer(Resolve(s, kByNameColors), true);
    } else {
      for (int s : {6, 5, 3}) c.AddColorLayer(Resolve(s, kByNameColors), true);
    }
  }
  if (loadNormals) c.AddNormalLayer(Resolve(11, kByNameNormals), true);

  if (loadMaterials && c.layerManager) {
    const auto& table = YQ_VOLUME_MAT::gBaseMatTable;
    for (std::size_t i = 0; i < table.rendPrecedence.size(); ++i) {
      const int32_t t = table.rendPrecedence[i];
      const auto* mat = table.GetMat(static_cast<uint64_t>(static_cast<int64_t>(t)));
      if (!mat) continue;  // a precedence entry past the materials names no layer
      const auto found = static_cast<int32_t>(c.layerManager->FindLayerIndex(mat->name, LayerManager::Equal));
      if (c.layerManager->GetLayer(found)) {
        if (const int32_t n = c.AddLayer(found, true, t, t); n >= 0) c.UpdateGroup(kGroupMaterials, n);
        continue;
      }
      if (!TakeMissingMaskReport()) continue;
      const std::string& ph = head ? head->GetName() : std::string();
      YQ_LOG_WARN(
          "_RendCollectionLoaderAgent::_LoadCollectionLayers: A precedence table mat #{} which is base mat #{} `{}` "
          "layer not found in ph '{}'",
          i, t, mat->name, ph);
      TLogStream& log = LegacyLog();
      const auto line = log.LockLine();
      log.PutColor(TLogColor::LightYellow)
          .PutText("_RendCollectionLoaderAgent::_LoadCollectionLayers: Warning: A precedence table mat #")
          .PutUInt64(i)
          .PutText(" which is base mat #")
          .PutInt(t)
          .PutText(" `")
          .PutText(mat->name)
          .PutText("` layer not found in ph '")
          .PutText(ph.c_str())
          .PutText("'\n")
          .PutColor(TLogColor::Grey);
    }
  }

  if (loadAO)
    for (int s : {15, 14, 13, 12}) AddToGroup(kGroupAO, s, kByNameOthers);
  if (loadMetalRough) {
    AddToGroup(kGroupMetallicity, 31, kByNameMetalRough);
    AddToGroup(kGroupRoughness, 34, kByNameMetalRough);
  }
  if (loadLightProbes)
    for (int s : {21, 22}) c.AddLightProbeLayer(Resolve(s, kByNameOthers), true);
  if (loadFog) AddToGroup(kGroupFog, 20, kByNameOthers);
  if (loadShine) AddToGroup(kGroupShine, 16, kByNameOthers);
  if (loadShadeDyn) AddToGroup(kGroupShadeDyn, 18, kByNameOthers);
  if (loadIIDyn) AddToGroup(kGroupIIDyn, 19, kByNameOthers);
  return 0;
}

_PrimVolumeIsectAgent::_PrimVolumeIsectAgent(void* target, int32_t targetMask, uint32_t keptFlags)
    : target(target),
      targetMask(targetMask),
      flags(keptFlags | 3u),
      bestDistance(2147483647),
      bestIndex(-1),
      scratch{},
      counters{0, 0, 0},
      tolerance(0.0f),
      mode(0) {}

}  // namespace YQPlotterAgent
