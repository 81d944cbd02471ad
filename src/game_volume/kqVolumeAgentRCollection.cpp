/*
 * Gathers the layers of a plotter head into an ordered, grouped table, and searches voxel layers
 * for the first thing a ray segment meets. For loading, ResetCollection has to run first, because
 * it supplies the layer manager that the lookups and AddLayer use. In the search, one segment
 * passes through static collections and placed objects, and each hit shortens it so that farther
 * candidates drop out. Both paths meet in TraverseLod, which starts at the coarsest allowed LOD
 * and lets DescendBt recurse towards voxel bits. IsectState carries the hit; comparing it with its
 * earlier value tells whether a search found something.
 */
#include "game_volume/kqVolumeAgentRCollection.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "Core/Thread/Logging.h"
#include "Database/kqGfxStructs/yqVMatTable.h"
#include "game_core/PrimVolumeIsect.h"
#include "game_volume/kqProjCore.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "Core/Thread/AppTime.h"
#include "kqRendScene/kqRendYQVV/RendVars.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

namespace YQPlotterAgent {

using yq::database::LayerManager;
using yq::volume::kStandardLayers;
using yq::volume::kStandardSlotCount;

namespace {

// Misses of material mask layers: the first is reported, then every 991st. Shared by
// every thread that loads collections.
std::atomic<int32_t> gMissingMaskCountdown{0};

// Lock-free countdown. From 0 the first call stores 991 and returns true; the next 990 calls count
// down to 1 and return false, and the one that finds 1 stores 991 again and returns true.
bool TakeMissingMaskReport() {
  int32_t c = gMissingMaskCountdown.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t next = c - 1 > 0 ? c - 1 : 991;
    // A failed exchange reloads c with the current value, so next is computed afresh and two
    // threads cannot both take the same step of the countdown.
    if (gMissingMaskCountdown.compare_exchange_weak(c, next, std::memory_order_relaxed)) return c - 1 <= 0;
  }
}

// Fits a value into the seven bits it has in matWord. Negative values become 0, and values above
// 127 lose their high bits, so 130 turns into 2.
uint32_t MaterialBits(int32_t v) { return static_cast<uint32_t>(std::max(v, 0)) & 0x7Fu; }

// A prim for the debug texts: origin and length in metres, the direction as it is.
std::string PrimText(const ZdCDRaySegm& prim) {
  // Coordinates run at 8192 units to the metre, so an origin of 4096 prints as 0.50.
  constexpr double kMetre = 1.0 / 8192.0;
  return fmt::format("(o=({:.2f},{:.2f},{:.2f}) d=({:.3f},{:.3f},{:.3f}) l={:.2f})", prim.origin[0] * kMetre,
                     prim.origin[1] * kMetre, prim.origin[2] * kMetre, prim.dir[0], prim.dir[1], prim.dir[2],
                     prim.length * kMetre);
}

// Prints the bounds as given, with no check that lo is below hi.
std::string IntervalText(int64_t lo, int64_t hi) { return fmt::format("({},{})", lo, hi); }

// A null object, a null name and an empty name all give "?", so the result can go straight into a
// log text.
const char* ObjectName(const _ZdObj2_* object) {
  const char* name = object ? object->name.GetStr() : nullptr;
  return name && *name ? name : "?";
}

// The frame the debug texts name: the project core's voxel renderer's, -1 without one.
int64_t DebugFrameNumber() {
  const YQRendVolume::_YQVVRenderer* renderer = GetProjCore().voxelRenderer;
  return renderer ? renderer->frameInfo.frameIndex : -1;
}

}  // namespace

// An index outside the standard slots gives an empty string instead of reading past the table.
const char* StdLayerName(int index) {
  return index >= 0 && index < kStandardSlotCount ? kStandardLayers[static_cast<std::size_t>(index)].name : "";
}

// Widens a group's span so that it includes entry n; a negative first means the group is still
// empty. With entries 5 and 6 present (first 5, span 2), adding 3 keeps last at 6 and gives first
// 3, span 4. The span also covers entries in between that belong to other groups, so entries of
// one group should be added in a row.
void RendCollection::UpdateGroup(int group, int32_t n) {
  if (group < 0 || group >= kGroupCount || n < 0) return;
  RendCollectionGroup& g = groups[static_cast<std::size_t>(group)];
  // The span keeps covering the group's last entry when an entry below `first` joins.
  const int32_t last = g.first < 0 ? n : std::max<int32_t>(g.first + g.span - 1, n);
  if (g.first < 0 || g.first > n) g.first = static_cast<int16_t>(n);
  g.span = static_cast<int16_t>(last - g.first + 1);
  // The mask has 32 bits, so entries 32 apart share one: entry 33 sets the same bit as entry 1.
  g.mask |= 1u << (static_cast<uint32_t>(n) % 32u);
}

// Appends one entry and returns its index, or -1 when the table is full or a required layer is
// missing. A refused layer uses up no entry, so indices stay dense. An optional layer that is
// missing still gets an entry, with a null layer pointer that readers have to expect.
int32_t RendCollection::AddLayer(int32_t layerIndex, bool required, int32_t material, int32_t materialValue) {
  if (count < 0 || count >= kMaxEntries) return -1;
  yq::database::Layer* layer = layerManager ? layerManager->GetLayer(layerIndex) : nullptr;
  if (required && !layer) return -1;
  const int32_t n = count++;
  RendCollectionEntry& e = entries[static_cast<std::size_t>(n)];
  // The material goes into bits 18 to 24 and its value into bits 25 to 31. Both were cut to seven
  // bits, so neither can spill into the other; material 5 contributes 5 << 18.
  e.matWord = (MaterialBits(material) << 18) | (MaterialBits(materialValue) << 25);
  e.layerIndex = static_cast<uint32_t>(layerIndex);
  e.layer = layer;
  std::memset(e.spare, 0, sizeof e.spare);
  return n;
}

// The group is touched only after the entry exists; a refused layer leaves the colour group as it
// was.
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

// Clears the target and binds it to the head. Everything read later by Resolve and AddLayer comes
// from here, so call it before _LoadCollectionLayers. Without a head the layer manager stays null,
// which makes required layers fail and the material step drop out.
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
  // Added as unsigned because a signed sum that overflows is undefined; this one wraps.
  c.settingSum = static_cast<int32_t>(static_cast<uint32_t>(c.settingA) + static_cast<uint32_t>(c.settingB));
}

// Turns a standard slot into a layer index in one of two ways. If lookupFlags has the caller's
// bit, the manager is searched for a layer whose name ends with the standard name; otherwise the
// head's own slot table answers. The bit is passed in so that colours, normals and other kinds can
// choose separately.
int32_t _RendCollectionLoaderAgent::Resolve(int stdIndex, uint8_t byNameBit) const {
  if (lookupFlags & byNameBit) {
    const LayerManager* lm = collection->layerManager;
    return lm ? static_cast<int32_t>(lm->FindLayerIndex(StdLayerName(stdIndex), LayerManager::EndsWith)) : -1;
  }
  return head ? head->GetSlot(stdIndex) : -1;
}

// Adds the layer as required, so a missing one leaves both the table and the group unchanged.
void _RendCollectionLoaderAgent::AddToGroup(int group, int stdIndex, uint8_t byNameBit) {
  const int32_t n = collection->AddLayer(Resolve(stdIndex, byNameBit), true, 0, 0);
  if (n >= 0) collection->UpdateGroup(group, n);
}

// Appends the layers in a fixed order, kind by kind, which keeps the entries of each group next to
// each other as UpdateGroup's span needs. Moving one of these blocks changes the entry indices of
// what follows it. A missing optional kind is not an error: the method returns 0 on every path.
int32_t _RendCollectionLoaderAgent::_LoadCollectionLayers() {
  std::optional<TLogIndentScope> section;
  if (verbose) section.emplace(&LegacyLog(), 1, "_RendCollectionLoaderAgent::_LoadCollectionLayers()");
  RendCollection& c = *collection;

  // Geometry goes in even when the layer is missing: the renderer expects entry 0.
  if (const int32_t n = c.AddLayer(head ? head->GetSlot(0) : -1, false, 0, 0); n >= 0) c.UpdateGroup(kGroupGeometry, n);

  if (loadColors) {
    // Lookup by name tries five colour slots, while the head's slot table is asked for three of
    // them. In both cases the higher slot number goes in first.
    if (lookupFlags & kByNameColors) {
      for (int s : {6, 5, 4, 3, 2}) c.AddColorLayer(Resolve(s, kByNameColors), true);
    } else {
      for (int s : {6, 5, 3}) c.AddColorLayer(Resolve(s, kByNameColors), true);
    }
  }
  if (loadNormals) c.AddNormalLayer(Resolve(11, kByNameNormals), true);

  if (loadMaterials && c.layerManager) {
    const auto& table = YQ_VOLUME_MAT::gBaseMatTable;
    // Follows the precedence table, so the order of the material entries is the rendering
    // precedence and not the material number.
    for (std::size_t i = 0; i < table.rendPrecedence.size(); ++i) {
      const int32_t t = table.rendPrecedence[i];
      const auto* mat = table.GetMat(static_cast<uint64_t>(static_cast<int64_t>(t)));
      if (!mat) continue;  // a precedence entry past the materials names no layer
      // Material names must match in full here, unlike the suffix match that Resolve uses for
      // standard layers.
      const auto found = static_cast<int32_t>(c.layerManager->FindLayerIndex(mat->name, LayerManager::Equal));
      if (c.layerManager->GetLayer(found)) {
        // The base material number t is stored both as material and as value; i is only the
        // position in the precedence table and appears in the warning alone.
        if (const int32_t n = c.AddLayer(found, true, t, t); n >= 0) c.UpdateGroup(kGroupMaterials, n);
        continue;
      }
      // Asked only after a miss, so materials that are found do not advance the countdown.
      if (!TakeMissingMaskReport()) continue;
      const std::string& ph = head ? head->GetName() : std::string();
      YQ_LOG_WARN(
          "_RendCollectionLoaderAgent::_LoadCollectionLayers: A precedence table mat #{} which is base mat #{} `{}` "
          "layer not found in ph '{}'",
          i, t, mat->name, ph);
      TLogStream& log = LegacyLog();
      // Held until the end of this iteration, so that text from other threads cannot land between
      // the colour change and the return to grey.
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
  // Metallicity and roughness share a lookup bit but keep separate groups, and either can be
  // absent without the other.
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

// Walks the renderer's sources and handles those without a coder. A source with a plotter head has
// its layers loaded and counted; a source with no collection at all is reported instead. The
// return value is the number of heads loaded, not the number of sources visited.
int32_t LoadMissingSourceLayers(YQRendVolume::_YQVVRenderer& renderer) {
  static double lastMissingHead = -1.0;
  const RendSettingsPair settings{renderer.rv ? renderer.rv->pbrMode : 0, renderer.Grouping()};
  int32_t loaded = 0;
  for (int32_t i = 0; i < renderer.SourceIds().Length(); ++i) {
    const YQRendVolume::_Source* s = renderer.GetSource(i);
    if (!s || s->coder) continue;
    if (s->collection) {
      // Only a plotter head holds collection layers; another kind of collection has none
      // to load.
      auto* head = dynamic_cast<_KqVPlotterHead*>(s->collection);
      if (!head) continue;
      // A fresh request for each source keeps entries and groups of one head from running into
      // those of the next.
      RendCollection request;
      _RendCollectionLoaderAgent agent(head, &settings, &request);
      agent.ResetCollection();
      if (agent._LoadCollectionLayers() == 0) ++loaded;
      continue;
    }
    const double now = yq::GetAppTime();
    // One time stamp serves all sources, so if several lack a collection in the same scan only the
    // first is printed, and then nothing for ten seconds. The starting value of -1 lets the very
    // first report through.
    if (lastMissingHead >= 0.0 && now - lastMissingHead < 10.0) continue;
    lastMissingHead = now;
    const void* coder = s->coder;
    const void* none = nullptr;
    TLogStream& log = LegacyLog();
    const auto line = log.LockLine();
    log.PutColor(TLogColor::LightRed)
        .PutText("Error: _YQVVRenderer::ScanGraphs: ")
        .PutText("Source #")
        .PutInt(i)
        .PutText(" has no ph - was it partially released recently? ")
        .PutText("Source coder=")
        .PutText(TFmt::Hex(&coder, 8, 16, false))
        .PutText(" collection=")
        .PutInt(s->collectionIndex)
        .PutText(" is_atlas=")
        .PutText(s->isAtlasSource ? "Yes" : "No")
        .PutText(" vscheme=")
        .PutText("Invalid") // a layer scheme comes with a head, and there is none
        .PutText(" lman=")
        .PutText(TFmt::Hex(&none, 8, 16, false))
        .PutText(" vLay=")
        .PutText(TFmt::Hex(&none, 8, 16, false))
        .PutText("\n")
        .PutColor(TLogColor::Grey);
  }
  return loaded;
}

// ---------------------------------------------------------------------------------
// The primitive-volume intersection agent.

namespace {

using yq::database::LayerLod;
using yq::database::ReadBtRef;
using yq::database::Vec3i;

constexpr double kSqrt3 = 1.7320508075688772;

// The comparisons are negated so that NaN fails the first one and becomes INT32_MIN, since
// converting it directly would be undefined. Values in range are cut towards zero: -2.7 gives -2,
// and 3e9 gives INT32_MAX.
int32_t Saturate(double v) noexcept {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

int32_t Saturate(int64_t v) noexcept { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool Finite3(const float v[3]) noexcept { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The occupancy layer of a collection LOD, when its BTs are 8 voxels a side and its
// coordinates stay well inside 64-bit arithmetic.
LayerLod* GeometryLod(const yq::volume::LodView& view) noexcept {
  // Slot 0 holds the occupancy. With voxelShift 4 the btShift must be 7, which means 16-unit
  // voxels in 128-unit BTs; the fixed 8 by 8 by 8 bit layout read later depends on this relation.
  LayerLod* lod = view.slots[0].lod;
  if (!lod || lod->btShift != lod->voxelShift + 3 || lod->btShift > 40) return nullptr;
  return lod;
}

// The octant (bit 0 x, bit 1 y, bit 2 z) of the truncated origin relative to a centre.
uint32_t OriginOctant(const ZdCDRaySegm& prim, const int64_t centre[3]) noexcept {
  uint32_t r = 0;
  for (int a = 0; a < 3; ++a)
    if (std::trunc(static_cast<double>(prim.origin[a])) > static_cast<double>(centre[a])) r |= 1u << a;
  return r;
}

bool CubeOverlap(const ZdCDRaySegm& prim, const int64_t centre[3], int64_t half, int32_t margin) noexcept {
  const float c[3] = {static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2])};
  return SegmentOverlapsCube(prim, c, Saturate(half), margin);
}

// The sweep of SweepSphereHit with centre, radius and margin in 64 bits.
bool Sweep(ZdCDRaySegm& prim, const int64_t centre[3], int64_t radius, int64_t margin) noexcept {
  const double o[3] = {prim.origin[0], prim.origin[1], prim.origin[2]};
  const double d[3] = {prim.dir[0], prim.dir[1], prim.dir[2]};
  const double l = prim.length;
  const double b = static_cast<double>(radius), m = static_cast<double>(margin);
  double v[3], vv = 0, t = 0;
  for (int a = 0; a < 3; ++a) {
    v[a] = static_cast<double>(centre[a]) - o[a];
    vv += v[a] * v[a];
    t += d[a] * v[a];
  }
  // An origin already inside the sphere is a hit at distance 0, whatever the direction.
  if (vv <= b * b) {
    prim.length = 0.0f;
    return true;
  }
  // Cheap rejections first: the sphere is out of reach even with the margin, or its centre lies
  // more than a radius behind the origin.
  if (vv > (l + b + m) * (l + b + m) || t < -b) return false;
  double w[3], uu = 0;
  for (int a = 0; a < 3; ++a) {
    w[a] = o[a] + d[a] * t - static_cast<double>(centre[a]);
    uu += w[a] * w[a];
  }
  // u is the distance from the centre to the ray's line, so beyond radius plus margin no sideways
  // shift can reach the sphere.
  const double u = std::sqrt(uu);
  if (uu > (b + m) * (b + m)) return false;
  // The point of the origin's sphere nearest the centre across the ray.
  const double mm = std::min(m, u), inv = 1.0 / std::max(u, 1e-30);
  double pp = 0;
  for (int a = 0; a < 3; ++a) {
    const double p = o[a] - w[a] * inv * mm - static_cast<double>(centre[a]);
    pp += p * p;
  }
  if (pp <= b * b) {
    prim.length = 0.0f;
    return true;
  }
  if (t < 0) return false;
  const double e = t - std::sqrt(std::max(0.0, b * b - (u - mm) * (u - mm)));
  // Only an entry nearer than the current length counts. This is what lets callers test candidates
  // one after another and keep the nearest.
  if (!(e < l)) return false;
  prim.length = static_cast<float>(std::max(e, 0.0));
  return true;
}

}  // namespace

// Takes the middle of the segment plus and minus half its extent, so the sign of the direction
// does not matter. Origin 100, direction -1 and length 40 give h = -20, c = 80 and the range 60 to
// 100. Bounds are cut towards zero and saturated at the int32 range.
AABBi RaySegmAabb(const ZdCDRaySegm& prim) noexcept {
  AABBi r;
  for (int a = 0; a < 3; ++a) {
    const double h = static_cast<double>(prim.dir[a]) * prim.length * 0.5;
    const double c = static_cast<double>(prim.origin[a]) + h;
    r.min[a] = Saturate(c - std::fabs(h));
    r.max[a] = Saturate(c + std::fabs(h));
  }
  return r;
}

// Widens the centre before the sweep, so the differences cannot overflow. It expects a unit
// direction and shortens prim.length on a hit.
bool SweepSphereHit(ZdCDRaySegm& prim, const int32_t centre[3], int32_t radius, int32_t margin) noexcept {
  const int64_t c[3] = {centre[0], centre[1], centre[2]};
  return Sweep(prim, c, radius, margin);
}

void ReportMissingAtlasElement() {
  LegacyLog().PutText("Error: _PrimVolumeIsectAgent::_GetIsect(..): db_segm_ptr points to non-existent atlas elm!\n");
  YQ_LOG_WARN("Error: _PrimVolumeIsectAgent::_GetIsect(..): db_segm_ptr points to non-existent atlas elm!");
}

// Whatever the caller passes, the two lowest flag bits are set. minLod starts above maxLod, which
// marks an empty range. A lodDistanceFactor of 0 turns off the early stop by size, since
// NeedsFinerLod is then true for every cube with a real side.
_PrimVolumeIsectAgent::_PrimVolumeIsectAgent(const yq::volume::CollectionTable* host, int32_t collectionMask,
                                             uint32_t keptFlags)
    : host(host),
      collectionMask(static_cast<uint32_t>(collectionMask)),
      flags(keptFlags | 3u),
      minLod(INT32_MAX),
      maxLod(-1),
      counters{},
      lodDistanceFactor(0.0f),
      debugLevel(0) {}

// Compares the cube's side, scaled by k, with its distance from the origin times the LOD factor,
// squared on both sides to save a root. Distance runs to the nearest point of the cube, so an
// origin inside gives 0 and asks for more detail. With side 64, k 1 and factor 0.1, the cube is
// split while it is nearer than 640.
bool _PrimVolumeIsectAgent::NeedsFinerLod(const ZdCDRaySegm& prim, const int32_t corner[3], int64_t side,
                                          float k) const noexcept {
  double dd = 0;
  for (int a = 0; a < 3; ++a) {
    const double lo = corner[a], hi = static_cast<double>(corner[a]) + static_cast<double>(side);
    const double o = prim.origin[a];
    const double e = o - std::clamp(o, lo, hi);
    dd += e * e;
  }
  const double ak = static_cast<double>(side) * k, f = lodDistanceFactor;
  return ak * ak > f * f * dd;
}

// Runs one or two searches by kind: 0 is static then dynamic, 1 dynamic then static, 2 static
// only, 3 dynamic only. The caller's prim is changed: its direction is normalised and its length
// ends at the hit. Bad input returns with a cleared result.
void _PrimVolumeIsectAgent::Intersect(YQSceneIsect::_VolumeIsectInfo& result, ZdCDRaySegm& prim,
                                      uint64_t lodInterval, float margin, int32_t kind) {
  result.Clear();
  // Rays come from clients: nothing that is not finite reaches an integer conversion.
  if (!Finite3(prim.origin) || !Finite3(prim.dir) || !std::isfinite(prim.length) || !std::isfinite(margin) ||
      prim.length < 0.0f || kind < 0 || kind > 3)
    return;
  const double dl = std::sqrt(double(prim.dir[0]) * prim.dir[0] + double(prim.dir[1]) * prim.dir[1] +
                              double(prim.dir[2]) * prim.dir[2]);
  // A zero direction cannot be normalised, and the sweeps depend on a unit vector.
  if (!(dl > 1e-12) || !std::isfinite(dl)) return;
  for (float& c : prim.dir) c = static_cast<float>(c / dl);
  // A negative margin counts as none.
  const int32_t m = margin > 0.0f ? Saturate(static_cast<double>(margin)) : 0;

  IsectState first;
  const bool staticFirst = kind == 0 || kind == 2;
  if (staticFirst)
    IntersectStatic(result, prim, lodInterval, m, first);
  else
    IntersectDynamic(result, prim, lodInterval, m, first);
  if (kind >= 2) return;
  // The second search starts from the first one's state and the already shortened prim, so a
  // change in the state means that it found something to put in place of the first hit.
  IsectState second = first;
  YQSceneIsect::_VolumeIsectInfo other;
  other.Clear();
  if (staticFirst)
    IntersectDynamic(other, prim, lodInterval, m, second);
  else
    IntersectStatic(other, prim, lodInterval, m, second);
  // If the second search left the state alone, the first result stands and other is dropped.
  if (!second.SameHit(first) || second.reserved != first.reserved) result = other;
}

// Searches collections 0 to 3 where the mask allows. A later collection overwrites the result only
// when IntersectCollection reports a hit on the segment as shortened so far. Static voxels are
// stored in world coordinates, hence equal pos and worldPos and an identity transform.
void _PrimVolumeIsectAgent::IntersectStatic(YQSceneIsect::_VolumeIsectInfo& result, ZdCDRaySegm& prim,
                                            uint64_t lodInterval, int32_t margin, IsectState& state) {
  for (int32_t i = 0; i < 4; ++i) {
    if (!(collectionMask >> i & 1u)) continue;
    if (IntersectCollection(prim, i, lodInterval, margin, state) != 1) continue;
    for (int a = 0; a < 3; ++a) result.pos[a] = result.worldPos[a] = state.pos[a];
    result.collectionId = static_cast<int16_t>(i);
    result.lod_i = state.lodIndex;
    result.sizeExponent = state.sizeExponent;
    result.transform.SetIdentity();
    result.object = nullptr;
  }
}

// Returns -1 when the collection is absent or an atlas, 0 when no LOD matches or nothing new is
// hit, and 1 on a hit. The search works on a copy, and prim takes over the shorter length only on
// 1.
int32_t _PrimVolumeIsectAgent::IntersectCollection(ZdCDRaySegm& prim, int32_t collectionIndex, uint64_t lodInterval,
                                                   int32_t margin, IsectState& state) {
  _KqVPlotterHead* head = host ? host->Get(collectionIndex) : nullptr;
  if (!head) return -1;
  // Atlas collections hold the dynamic objects, searched through their elements.
  if (AtlasLayerOf(*head)) return -1;
  const int32_t count = head->GetViewCount();
  if (count <= 0) return 0;
  // The requested interval is matched against the collection's own range, first to first + count -
  // 1, while the matched bounds later serve as indices of the head's views.
  const int32_t first = head->GetView(0).viewIndex;
  PrimVolumeIsectLod match;
  match.baseLevel = first;
  if (match.MatchLodInterval(lodInterval, PackLodInterval(first, first + count - 1), flags & kClampLow,
                             flags & kClampHigh) != 0)
    return 0;
  IsectParam param;
  param.margin = margin;
  param.collectionIndex = collectionIndex;
  param.collection = head;
  param.penLo = match.result[0];
  param.penHi = match.result[1];
  ZdCDRaySegm local = prim;
  param.box = RaySegmAabb(local);
  param.hitDistance = local.length;
  const IsectState before = state;
  TraverseLod(local, param, state);
  if (state.SameHit(before)) return 0;
  // A static hit belongs to no atlas element, so one left over from an earlier dynamic hit has to
  // be cleared.
  state.element = YQRendVolume::AgElm{};
  prim = local;
  return 1;
}

// Collects the stored BTs of the coarsest allowed view that the search box touches, sorts them by
// distance from the origin and descends into each. Going near to far shortens prim early, which
// lets the overlap tests in the descent discard more. Hits are reported through state and prim
// alone.
void _PrimVolumeIsectAgent::TraverseLod(ZdCDRaySegm& prim, IsectParam& param, IsectState& state) {
  _KqVPlotterHead* head = param.collection;
  const int32_t count = head ? head->GetViewCount() : 0;
  if (count <= 0) return;
  // penLo and penHi index the head's views, so they are forced into range, with penHi never below
  // penLo.
  param.penLo = std::clamp(param.penLo, 0, count - 1);
  param.penHi = std::clamp(param.penHi, param.penLo, count - 1);
  if (debugLevel > 0)
    LegacyLog()
        .PutText(" isect_param.pen_lo_hi=(")
        .PutInt(param.penLo)
        .PutText(",")
        .PutInt(param.penHi)
        .PutText(")");
  const yq::volume::LodView& view = head->GetView(param.penHi);
  NoteLod(view.viewIndex);
  LayerLod* lod = GeometryLod(view);
  if (!lod || param.box.IsEmpty()) return;
  const int32_t shift = static_cast<int32_t>(lod->btShift);
  const int64_t side = int64_t{1} << shift;
  // The search box in 64 bits: a huge margin widens it only as far as the coordinates
  // a layer can hold, and the iterator visits stored BTs only.
  const int64_t limitLo = INT32_MIN, limitHi = (int64_t{INT32_MAX} + 1) - side;
  yq::database::Box3i box;
  int32_t* lo[3] = {&box.min.x, &box.min.y, &box.min.z};
  int32_t* hi[3] = {&box.max.x, &box.max.y, &box.max.z};
  for (int a = 0; a < 3; ++a) {
    // The shifts round down to a whole BT, for negative coordinates too. With 128-unit BTs, a box
    // from 300 to 300 and a margin of 50, the low side is 250 and becomes 128, and the high side
    // is 350 and becomes 384.
    const int64_t l = ((static_cast<int64_t>(param.box.min[a]) - param.margin) >> shift) << shift;
    // The iterator's box ends before its high corner.
    const int64_t h = (((static_cast<int64_t>(param.box.max[a]) + param.margin) >> shift) + 1) << shift;
    if (l > limitHi || h < limitLo) return;
    *lo[a] = static_cast<int32_t>(std::max(l, limitLo));
    *hi[a] = static_cast<int32_t>(std::min(h, limitHi));
  }

  struct Queued {
    int64_t distance;
    Vec3i pos;
  };
  std::array<Queued, kQueueCapacity> queue;
  int queued = 0;
  // BT positions count whole BTs; shifting them in 64 bits gives the low corner in voxel
  // coordinates without overflow.
  auto cornerOf = [&](const Vec3i& p, int64_t out[3]) {
    out[0] = int64_t{p.x} << shift, out[1] = int64_t{p.y} << shift, out[2] = int64_t{p.z} << shift;
  };
  for (auto it = lod->ReadBtIteratorAabb(box, false); it.IsValid(); it.Next()) {
    ++counters[kStartBts];
    const Vec3i p = it.GetBtPos();
    int64_t corner[3];
    cornerOf(p, corner);
    const int64_t centre[3] = {corner[0] + side / 2, corner[1] + side / 2, corner[2] + side / 2};
    ++counters[kCubeTests];
    if (!CubeOverlap(prim, centre, side / 2, param.margin)) continue;
    // Up to kQueueCapacity BTs wait to be sorted. Those beyond it are not lost: they are searched
    // at once in iterator order, and their hits already shorten prim for the queued ones.
    if (queued < kQueueCapacity) {
      double dd = 0;
      for (int a = 0; a < 3; ++a) {
        const double e = static_cast<double>(prim.origin[a]) - static_cast<double>(centre[a]);
        dd += e * e;
      }
      // An origin far outside the coordinate range sorts as far as any other.
      queue[static_cast<std::size_t>(queued++)] = {static_cast<int64_t>(std::min(std::sqrt(dd), 9e18)), p};
      continue;
    }
    if (const uint8_t* data = it.GetReadData()) {
      const int32_t c32[3] = {Saturate(corner[0]), Saturate(corner[1]), Saturate(corner[2])};
      DescendBt(prim, param, state, param.penHi, c32, data, 0);
    }
  }
  std::sort(queue.begin(), queue.begin() + queued,
            [](const Queued& a, const Queued& b) { return a.distance < b.distance; });
  ReadBtRef handle;
  for (int i = 0; i < queued; ++i) {
    const Vec3i& p = queue[static_cast<std::size_t>(i)].pos;
    // The queue keeps positions and not the iterator's data pointers, so each BT is fetched again.
    // One handle is moved from place to place instead of opening a new one per BT.
    if (handle.IsNull())
      handle = lod->GetReadBt(p);
    else
      handle.MoveTo(p);
    if (!handle.Exists()) continue;
    const uint8_t* data = handle.GetReadData();
    if (!data) continue;
    int64_t corner[3];
    cornerOf(p, corner);
    const int32_t c32[3] = {Saturate(corner[0]), Saturate(corner[1]), Saturate(corner[2])};
    DescendBt(prim, param, state, param.penHi, c32, data, 0);
  }
}

// Handles one stored BT of view m: either the whole BT counts as a hit candidate, or its voxels
// are tested, or the search goes on in its children one view finer. The caller must pass the
// corner and data of the same BT. Depth is bounded by the number of views, so recursion ends even
// if the views are inconsistent.
void _PrimVolumeIsectAgent::DescendBt(ZdCDRaySegm& prim, IsectParam& param, IsectState& state, int32_t m,
                                      const int32_t corner[3], const uint8_t* data, int depth) {
  const yq::volume::LodView& view = param.collection->GetView(m);
  LayerLod* lod = GeometryLod(view);
  if (!lod || depth > yq::volume::kPlotterViewCount) return;
  NoteLod(view.viewIndex);
  const int32_t e = static_cast<int32_t>(lod->voxelShift);
  const int64_t c = int64_t{1} << e;
  const int64_t centre[3] = {corner[0] + 4 * c, corner[1] + 4 * c, corner[2] + 4 * c};
  // The BT is small enough for its distance, so a sphere around the whole cube stands for it. The
  // radius is half the cube's diagonal: 16-unit voxels give a side of 128 and a radius of 110
  // after truncation, and the recorded exponent is 4 + 3 = 7.
  if (!NeedsFinerLod(prim, corner, 8 * c, 1.0f)) {
    if (Sweep(prim, centre, static_cast<int64_t>(static_cast<double>(c) * 4 * kSqrt3), param.margin)) {
      param.hitDistance = prim.length;
      for (int a = 0; a < 3; ++a) state.pos[a] = Saturate(centre[a]);
      state.lodIndex = static_cast<int8_t>(m);
      state.sizeExponent = static_cast<int8_t>(e + 3);
    }
    return;
  }
  // No finer view is allowed below penLo, so the search ends in this BT's own voxel bits.
  if (m <= param.penLo) {
    IntersectBtVoxels(prim, param, state, m, e, corner, data);
    return;
  }
  if (!NeedsFinerLod(prim, corner, 8 * c, 0.125f)) return;
  LayerLod* child = GeometryLod(param.collection->GetView(m - 1));
  if (!child) return;
  const int32_t cs = static_cast<int32_t>(child->btShift);
  // The parent's corner in units of child BTs. A corner at 128 with 64-unit children gives 2, so
  // the children along that axis are 2 and 3; this fits a child view whose BTs are half as large.
  const int64_t base[3] = {int64_t{corner[0]} >> cs, int64_t{corner[1]} >> cs, int64_t{corner[2]} >> cs};
  const int64_t childSide = int64_t{1} << cs;
  const uint32_t first = OriginOctant(prim, centre);
  ReadBtRef handle;
  for (uint32_t i = 0; i < 8; ++i) {
    // Visits the children from the origin's octant outwards, as OriginOctant allows.
    const uint32_t k = i ^ first;
    const Vec3i p{static_cast<int32_t>(base[0] + (k & 1)), static_cast<int32_t>(base[1] + (k >> 1 & 1)),
                  static_cast<int32_t>(base[2] + (k >> 2 & 1))};
    if (handle.IsNull())
      handle = child->GetReadBt(p);
    else
      handle.MoveTo(p);
    // Absent and all-zero blocks are dropped before their data is asked for.
    if (!handle.Exists() || handle.IsBlockZero()) continue;
    const uint8_t* childData = handle.GetReadData();
    if (!childData) continue;
    ++counters[kChildBts];
    const int64_t cc[3] = {int64_t{p.x} * childSide, int64_t{p.y} * childSide, int64_t{p.z} * childSide};
    const int64_t half = childSide / 2;
    const int64_t ccentre[3] = {cc[0] + half, cc[1] + half, cc[2] + half};
    ++counters[kCubeTests];
    // Uses prim as shortened by the children before this one, so a near hit removes the children
    // behind it.
    if (!CubeOverlap(prim, ccentre, half, param.margin)) continue;
    const int32_t c32[3] = {Saturate(cc[0]), Saturate(cc[1]), Saturate(cc[2])};
    DescendBt(prim, param, state, m - 1, c32, childData, depth + 1);
  }
}

// Walks the 64 bytes of a BT as a tree: 8 octants of 8 bytes, a byte for each cell of 2 by 2 by 2
// voxels, a bit for each voxel. Each level adds one bit per axis. Byte 10 is octant 1, cell 2; its
// bit 4 is the voxel at x 4, y 2, z 1.
void _PrimVolumeIsectAgent::IntersectBtVoxels(ZdCDRaySegm& prim, IsectParam& param, IsectState& state, int32_t m,
                                              int32_t e, const int32_t corner[3], const uint8_t* data) {
  const int64_t c = int64_t{1} << e;
  const int64_t btCentre[3] = {corner[0] + 4 * c, corner[1] + 4 * c, corner[2] + 4 * c};
  // Call it only after a successful Sweep, because it takes the hit distance from the length the
  // sweep has just set.
  auto record = [&](const int64_t centre[3], int32_t exponent) {
    param.hitDistance = prim.length;
    for (int a = 0; a < 3; ++a) state.pos[a] = Saturate(centre[a]);
    state.lodIndex = static_cast<int8_t>(m);
    state.sizeExponent = static_cast<int8_t>(exponent);
  };
  auto small = [&](const int64_t cubeCorner[3], int64_t side) {
    const int32_t c32[3] = {Saturate(cubeCorner[0]), Saturate(cubeCorner[1]), Saturate(cubeCorner[2])};
    return !NeedsFinerLod(prim, c32, side, 1.0f);
  };
  const uint32_t w = OriginOctant(prim, btCentre);
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t d = w ^ i;
    uint64_t bits;
    // Copied because data need not be aligned for a 64-bit read. The value is only compared with
    // zero, so byte order has no effect.
    std::memcpy(&bits, data + 8 * d, 8);
    if (bits == 0) continue;
    ++counters[kOctants];
    const int64_t oc[3] = {corner[0] + int64_t(d & 1) * 4 * c, corner[1] + int64_t(d >> 1 & 1) * 4 * c,
                           corner[2] + int64_t(d >> 2 & 1) * 4 * c};
    const int64_t ocentre[3] = {oc[0] + 2 * c, oc[1] + 2 * c, oc[2] + 2 * c};
    // An octant with at least one voxel set counts as solid once it is small enough for its
    // distance. Its sphere again has half the diagonal as radius, and its side of four voxels is
    // exponent e + 2.
    if (small(oc, 4 * c)) {
      if (Sweep(prim, ocentre, static_cast<int64_t>(2 * kSqrt3 * static_cast<double>(c)), param.margin))
        record(ocentre, e + 2);
      continue;
    }
    ++counters[kCubeTests];
    if (!CubeOverlap(prim, ocentre, 2 * c, param.margin)) continue;
    const uint32_t u0 = OriginOctant(prim, ocentre);
    for (uint32_t j = 0; j < 8; ++j) {
      const uint32_t u = u0 ^ j;
      const uint8_t cell = data[8 * d + u];
      if (cell == 0) continue;
      ++counters[kCells];
      const int64_t cc[3] = {oc[0] + int64_t(u & 1) * 2 * c, oc[1] + int64_t(u >> 1 & 1) * 2 * c,
                             oc[2] + int64_t(u >> 2 & 1) * 2 * c};
      const int64_t ccentre[3] = {cc[0] + c, cc[1] + c, cc[2] + c};
      // The same shortcut one level down: a cell two voxels wide, exponent e + 1.
      if (small(cc, 2 * c)) {
        if (Sweep(prim, ccentre, static_cast<int64_t>(kSqrt3 * static_cast<double>(c)), param.margin))
          record(ccentre, e + 1);
        continue;
      }
      ++counters[kCubeTests];
      if (!CubeOverlap(prim, ccentre, c, param.margin)) continue;
      const int64_t radius = static_cast<int64_t>(static_cast<double>(c) * kSqrt3 / 2);
      // The voxels of a cell go in storage order, not near to far; Sweep compares each entry with
      // the length reached so far, so a farther voxel does not replace a nearer one.
      for (uint32_t k = 0; k < 8; ++k) {
        if (!(cell >> k & 1u)) continue;
        ++counters[kVoxels];
        const int64_t vc[3] = {cc[0] + c / 2 + int64_t(k & 1) * c, cc[1] + c / 2 + int64_t(k >> 1 & 1) * c,
                               cc[2] + c / 2 + int64_t(k >> 2 & 1) * c};
        if (Sweep(prim, vc, radius, param.margin)) record(vc, e);
      }
    }
  }
}

// Also serves as the test for an atlas collection: a non-null result keeps the head out of the
// static search and is required by _GetIsect. The sign is checked before the unsigned comparison,
// as a negative index would otherwise look huge.
yq::database::Layer* AtlasLayerOf(const _KqVPlotterHead& head) {
  LayerManager* layers = head.GetLayerManager();
  const int32_t index = head.atlasGraph.layerInfo;
  return layers && index >= 0 && static_cast<uint64_t>(index) < layers->GetLayerCount()
             ? layers->GetLayer(static_cast<uint32_t>(index))
             : nullptr;
}

// Finds the block and the half of it that hold an element. A block spans two elements along x and
// one along y and z, hence the smaller shift for y and z. With btShift 7 and voxelShift 4, x = 48
// gives block 1, slot 1. The limits on the shifts keep every shift count between 0 and 31.
bool PlaceOfAtlasElement(const LayerLod& lod, const int32_t pos[3], AtlasElementPlace& out) {
  const uint32_t s = lod.btShift;
  if (s < 3 || s > 31 || lod.voxelShift > 31) return false;
  out.bt = Vec3i{pos[0] >> (s - 2), pos[1] >> (s - 3), pos[2] >> (s - 3)};
  out.slot = static_cast<uint32_t>(pos[0] >> lod.voxelShift) & 1u;
  return true;
}

// Every failure returns a default element, not an error, so the caller has to check the contents.
// The 32 bytes are copied out, and the result does not depend on the cached handle afterwards.
YQRendVolume::AgElm ReadAtlasElement(LayerLod& lod, const int32_t pos[3]) {
  YQRendVolume::AgElm elm;
  AtlasElementPlace place;
  if (!PlaceOfAtlasElement(lod, pos, place)) return elm;
  ReadBtRef* h = lod.GetThreadCachedReadBt(place.bt);
  if (!h || !h->Exists()) return elm;
  if (const uint8_t* data = h->GetReadData()) std::memcpy(static_cast<void*>(&elm), data + 32 * place.slot, 32);
  return elm;
}

// Asks the scene for objects near the segment and tests each one that has a voxel segment in an
// allowed collection. Candidates may come in any order, because prim shrinks with each hit and a
// later object replaces the result only when _GetIsect returns 1.
void _PrimVolumeIsectAgent::IntersectDynamic(YQSceneIsect::_VolumeIsectInfo& result, ZdCDRaySegm& prim,
                                             uint64_t lodInterval, int32_t margin, IsectState& state) {
  LegacySceneWorld* world = GetLegacySceneWorld();
  if (!world || !world->root) return;
  const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(lodInterval & 0xFFFFFFFFu));
  // A coarse low LOD reaches objects whose voxels stand out by one of its voxels.
  const double reach = static_cast<double>(margin) + (low > 0 && low < 31 ? std::ldexp(1.0, low) : 0.0);
  ObjChain* chain = world->QueryObjectsCapsule(prim.origin, prim.dir, prim.length, static_cast<float>(reach), nullptr);
  if (debugLevel > 0) {
    int listed = 0;
    for (ObjChain* node = chain; node && listed < (1 << 22); node = node->next) ++listed;
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    log.PutText(fmt::format("\nFrame #{} objs_on_list: {} prim={}  \n", DebugFrameNumber(), listed, PrimText(prim)).c_str());
    int shown = 0;
    for (ObjChain* node = chain; node && shown < listed; node = node->next, ++shown)
      log.PutText("\t").PutText(ObjectName(node->value)).PutText("\n");
  }
  const int32_t requestedHigh = static_cast<int32_t>(static_cast<uint32_t>(lodInterval >> 32));
  int walked = 0;
  // The cap on the number of nodes ends the walk even if the list loops back on itself.
  for (ObjChain* node = chain; node && walked < (1 << 22); node = node->next, ++walked) {
    _ZdObj2_* object = node->value;
    if (!object) continue;
    // The collection index is checked against 0 to 31 before the shift, since shifting a 32-bit
    // mask further is undefined.
    const LegacySceneWorld::VoxelSegment* segment = world->FindVoxelSegment(object->oidx);
    if (!segment || segment->collection < 0 || segment->collection > 31 ||
        !(collectionMask >> segment->collection & 1u))
      continue;
    TTransform transform;
    // A joint with a matrix supplies rotation and position together; other objects are only moved
    // to their position.
    if (object->joint && (object->joint->flags & _ZdJoint_<float>::kMatrix))
      transform.SetMatrix(object->oidx, object->joint->matrix);
    else
      transform.SetTranslation(object->oidx, yq::Vec3i(object->position[0], object->position[1], object->position[2]));
    const dbSegmPtr component{segment->pos[0], segment->pos[1],   segment->pos[2],
                              segment->collection, segment->lod, segment->targetSdp};
    if (debugLevel > 0)
      LegacyLog().PutText(fmt::format("{} ph={} vx_sdp_lo_hi={} lod_i={} target_sdp={}", ObjectName(object),
                                      segment->collection, IntervalText(low, requestedHigh),
                                      int32_t(component.lod_i), uint32_t(component.target_sdp))
                              .c_str());
    TTransform elementTransform;
    const int32_t found = _GetIsect(prim, component, transform, lodInterval, margin, state, &elementTransform,
                                    debugLevel > 1 ? ObjectName(object) : nullptr);
    if (debugLevel > 0) LegacyLog().PutText(found == 1 ? " ISECT! \n" : "\n");
    if (found != 1) continue;
    result.collectionId = segment->collection;
    result.transform = elementTransform;
    result.object = object;
    result.lod_i = state.lodIndex;
    result.sizeExponent = state.sizeExponent;
    // pos stays in the element's own coordinates, while worldPos is the same point after the
    // element's transform. The state must be read here, before the next object can change it.
    for (int a = 0; a < 3; ++a) result.pos[a] = state.pos[a];
    const yq::Vec3f w = elementTransform.TransformPointRelative(
        yq::Vec3f(float(state.pos[0]), float(state.pos[1]), float(state.pos[2])), yq::Vec3i(0, 0, 0));
    result.worldPos[0] = Saturate(double(w.x)), result.worldPos[1] = Saturate(double(w.y)),
    result.worldPos[2] = Saturate(double(w.z));
  }
  // Nothing returns between the query and this line, so the chain is released once. An early exit
  // added to the loop would have to free it too.
  FreeObjChain(chain);
}

// Tests one object by moving the ray into its element's space and running the same search as for
// static collections. Returns -1 for unusable data or a segment that misses the element's box, 0
// for no LOD match or no new hit, and 1 on a hit. State, prim and elementTransform hold new values
// only on 1.
int32_t _PrimVolumeIsectAgent::_GetIsect(ZdCDRaySegm& prim, const dbSegmPtr& component,
                                         const TTransform& objectTransform, uint64_t lodInterval, int32_t margin,
                                         IsectState& state, TTransform* elementTransform, const char* debugName) {
  _KqVPlotterHead* head = host ? host->Get(component.collectionId) : nullptr;
  yq::database::Layer* atlas = head ? AtlasLayerOf(*head) : nullptr;
  const int32_t count = head ? head->GetViewCount() : 0;
  if (!atlas || count <= 0) return -1;
  LayerLod* lod = component.lod_i >= 0 ? atlas->GetLod(static_cast<uint32_t>(component.lod_i)) : nullptr;
  const int32_t at[3] = {component.x, component.y, component.z};
  const YQRendVolume::AgElm elm = lod ? ReadAtlasElement(*lod, at) : YQRendVolume::AgElm{};
  // The element's LOD range as stored: its offset and its count, both inside the
  // collection's range, and a count kept in the element itself.
  const int32_t first = head->GetView(0).viewIndex, last = first + count - 1;
  // With first 0, a TermLod of 1 and a wholeRootLevel of 7, the element covers LODs 1 to 3, which
  // needs a collection of at least four views.
  const int32_t lo = first + elm.TermLod(), hi = first + int32_t(elm.wholeRootLevel) - 4;
  if (elm.kind != kAtlasObjectElementKind || (elm.wholeRootLevel & 0x80) || lo < first || lo > last || hi < lo ||
      hi > last || elm.aabb.IsEmpty()) {
    ReportMissingAtlasElement();
    return -1;
  }
  int64_t centre64[3];
  // Summed in 64 bits, as two large int32 bounds could overflow. The shift rounds down, so -4 and
  // 3 give -1.
  for (int a = 0; a < 3; ++a) centre64[a] = (int64_t{elm.aabb.min[a]} + elm.aabb.max[a]) >> 1;
  const yq::Vec3i centre(static_cast<int32_t>(centre64[0]), static_cast<int32_t>(centre64[1]),
                         static_cast<int32_t>(centre64[2]));
  // The element's voxels are stored in their own place in the atlas. Taking its centre off the
  // transform maps atlas coordinates to the object's place in the world, and the inverse calls
  // below bring the ray the other way with the same centre.
  TTransform t = objectTransform;
  t.SubtractOffset(centre);
  ZdCDRaySegm local = prim;
  const yq::Vec3f o = objectTransform.InverseTransformPointRelative(
      yq::Vec3f(prim.origin[0], prim.origin[1], prim.origin[2]), centre);
  const yq::Vec3f d = objectTransform.InverseTransformDirection(yq::Vec3f(prim.dir[0], prim.dir[1], prim.dir[2]));
  local.origin[0] = o.x, local.origin[1] = o.y, local.origin[2] = o.z;
  local.dir[0] = d.x, local.dir[1] = d.y, local.dir[2] = d.z;
  if (!Finite3(local.origin) || !Finite3(local.dir)) return -1;
  IsectParam param;
  param.margin = margin;
  param.collectionIndex = component.collectionId;
  param.collection = head;
  param.transform = &t;
  const AABBi segment = RaySegmAabb(local);
  for (int a = 0; a < 3; ++a) {
    // The search is limited to where the segment's box meets the element's box grown by the
    // margin. Neighbouring elements share the atlas, so without this limit their voxels could be
    // hit as well.
    param.box.min[a] = std::max(segment.min[a], Saturate(int64_t{elm.aabb.min[a]} - margin));
    param.box.max[a] = std::min(segment.max[a], Saturate(int64_t{elm.aabb.max[a]} + margin));
    if (param.box.min[a] > param.box.max[a]) return -1;
  }
  PrimVolumeIsectLod match;
  match.baseLevel = first;
  const int code = match.MatchLodInterval(lodInterval, PackLodInterval(lo, hi), flags & kClampLow, flags & kClampHigh);
  if (debugName)
    LegacyLog().PutText(fmt::format("\n{}\n\tprim(in)={} mask_lod_interval={} mask_sdp_interval={} "
                                    "sdp_code(NO_MATCH?)={}",
                                    debugName, PrimText(local), IntervalText(lo - first, hi - first),
                                    IntervalText(lo, hi), code)
                            .c_str());
  if (code != 0) return 0;
  param.penLo = match.result[0];
  param.penHi = match.result[1];
  param.hitDistance = local.length;
  const IsectState before = state;
  TraverseLod(local, param, state);
  if (state.SameHit(before)) return 0;
  state.element = elm;
  // Only the length goes back, because origin and direction of local are in element space. The
  // distance carries over as long as the object's transform does not scale.
  prim.length = local.length;
  if (elementTransform) *elementTransform = t;
  return 1;
}

}  // namespace YQPlotterAgent
