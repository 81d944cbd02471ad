/*
 * Binds the layers of one voxel collection to numbered slots and keeps their LODs, normals and
 * hidden voxels consistent with the occupancy in slot 0. Init must come first;
 * PrepareStandardLayers then finds or creates a layer for each row of the table. The index array
 * of slots is the source of truth, while each view caches layer and LOD pointers per slot, which
 * RefreshView and PrepareLayer fill. Slot 0 has to be bound before block-colour and auxiliary
 * layers, whose scale is derived from its first LOD. Creation, normal generation and the edit
 * refresh all build coarser LODs through DownsampleLods.
 */
#include "game_volume/kqVolumeHead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "Core/Thread/Logging.h"
#include "Database/kqGfxStructs/yqVMatTable.h"
#include "Core/Thread/ThreadPool.h"
#include "game_volume/kqVolumeColorAverage.h"
#include "game_volume/kqVolumeColorAverage16.h"
#include "game_volume/kqVolumeLodKernels.h"
#include "game_volume/kqVolumePlotterHead.h"
#include "game_volume/kqVolumeSkinKernels.h"
#include "kq_t/TLogStream.h"
#include "kq_t/tSampleAttr/HUSet.h"
#include "kqRendScene/KqRendVolumeSettings.h"

namespace yq::volume {

using yq::database::Layer;
using yq::database::LayerLod;
using yq::database::LayerManager;
using yq::database::Vec3i;

// The row number is the slot number, and code addresses slots by literal: 0 is "volume", 4, 5 and
// 6 are the 8-, 16- and 32-bit colours, 11 is "rend/n16", 31 "metallicity4" and 34 "roughness4".
// Inserting or reordering rows would redirect those uses.
const std::array<StandardLayerRow, kStandardSlotCount> kStandardLayers = {{
    {"volume", 1, 4, 1, 0, 0},           {"rend/color1", 10, 4, 1, 0, 0},
    {"rend/color2", 11, 4, 1, 0, 0},      {"rend/color4", 12, 4, 1, 0, 0},
    {"rend/color8", 13, 4, 1, 0, 0},      {"rend/color16", 14, 4, 1, 0, 0},
    {"rend/color32", 15, 4, 1, 0, 0},     {"rend/color4bck", 12, 4, 1, 0, 0},
    {"rend/color32bck", 15, 4, 1, 0, 0},  {"rend/n4", 20, 4, 1, 0, 0},
    {"rend/n8", 21, 4, 1, 0, 0},          {"rend/n16", 22, 4, 1, 0, 0},
    {"rend/ao1", 26, 4, 1, 0, 0},         {"rend/ao2", 27, 4, 1, 0, 0},
    {"rend/ao4", 28, 4, 1, 0, 0},         {"rend/ao8", 29, 4, 1, 1, 1},
    {"rend/shine", 15, 3, 1, 5, 5},       {"rend/shade", 0, 4, 1, 0, 0},
    {"rend/shadedyn", 0, 3, 1, 6, 6},     {"rend/iidyn", 0, 3, 1, 6, 6},
    {"rend/fog", 42, 3, 1, 5, 5},         {"lprobeconfig", 36, 4, 1, 4, 1},
    {"lprobedata", 37, 4, 1, 1, -2},      {"rend/compiled", 30, 0, 0, 4, 4},
    {"subvox8", 0, 4, 1, 0, 0},           {"surfmask", 0, 4, 1, 0, 0},
    {"modBT", 1, 4, 1, 3, 3},             {"mod", 1, 4, 1, 0, 0},
    {"mask", 1, 4, 1, 0, 0},              {"status", 0, 4, 1, 5, 5},
    {"matratio", 110, 4, 1, 0, 0},        {"metallicity4", 110, 4, 1, 0, 0},
    {"metallicity_flat", 0, 4, 1, 0, 0},  {"metalcolor8", 0, 4, 1, 0, 0},
    {"roughness4", 110, 4, 1, 0, 0},      {"specular8", 0, 4, 1, 0, 0},
    {"specular32", 15, 4, 1, 0, 0},       {"glossiness4", 0, 4, 1, 0, 0},
    {"emissive32", 15, 4, 1, 0, 0},       {"skin128", 120, 4, 1, 0, 0},
    {"skin_extension128", 120, 4, 1, 0, 0}, {"rend/n32", 23, 0, 1, 0, 0},
}};

// PrepareStandardLayers gives each of these names an auxiliary slot. In a fresh collection the 29
// names take auxiliary indices 0 to 28 of the 51 available.
const std::array<const char*, 29> kMaterialMaskNames = {
    "bedrock mask", "sand mask",    "stone mask",  "concrete mask", "brick mask",    "mortar mask",
    "paint mask",   "flesh mask",   "bone mask",   "soil mask",     "vegetation mask", "fruit mask",
    "food mask",    "poop mask",    "plastic mask", "ceramic mask", "fabric mask",   "leather mask",
    "rubber mask",  "wood mask",    "snow mask",   "ice mask",      "gold mask",     "copper mask",
    "bronze mask",  "nickel mask",  "steel mask",  "aluminium mask", "chromium mask"};

namespace {

// Rate limit of the legacy notices: the first occurrence, then every eighth.
bool FirstOrEighth(std::atomic<uint32_t>& counter) { return counter.fetch_add(1, std::memory_order_relaxed) % 8 == 0; }

// Borders count as inside. Nothing is inside an inverted box, so the scans below never skip their
// first find.
bool Inside(const Box3& inner, const Box3& outer) {
  return inner.minX >= outer.minX && inner.minY >= outer.minY && inner.minZ >= outer.minZ &&
         inner.maxX <= outer.maxX && inner.maxY <= outer.maxY && inner.maxZ <= outer.maxZ;
}

// The running box has to start out inverted, otherwise its initial corners would become part of
// the result.
void Grow(Box3& r, const Box3& b) {
  r.minX = std::min(r.minX, b.minX), r.minY = std::min(r.minY, b.minY), r.minZ = std::min(r.minZ, b.minZ);
  r.maxX = std::max(r.maxX, b.maxX), r.maxY = std::max(r.maxY, b.maxY), r.maxZ = std::max(r.maxZ, b.maxZ);
}

// Saturates instead of wrapping: 3 shifted by 4 gives 48, while 2^30 shifted by 3 gives INT32_MAX.
// Multiplying in 64 bits also handles negative positions, and the widest product, 2^31 * 2^31,
// still fits.
int32_t Shl(int32_t v, uint32_t s) {
  const int64_t w = static_cast<int64_t>(v) * (int64_t{1} << (s & 31));
  return static_cast<int32_t>(std::clamp<int64_t>(w, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void ReportSlow(std::chrono::steady_clock::time_point start, const char* what) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (s > 0.75) YQ_LOG_WARN("{} : duration is suspiciously long ({} s)", what, s);
}

}  // namespace

// Bounds the matter of one LOD from its slot 0, in whole BTs or in single voxels. Matter is not
// clipped to `limit`: a BT or voxel that reaches into it counts with its full extent. Without any
// matter the result stays inverted, which callers test through maxX < minX.
Box3 LodView::ScanContentAABB(bool perVoxel, const LodView* finer, const Box3* limit, bool wholeBt) const {
  LayerLod* lod = slots[0].lod;
  Box3 r;
  if (!lod || lod->GetBtCount() == 0) return r;
  // A finer LOD without BTs covers nothing and is treated as absent.
  LayerLod* finerLod = finer && finer->slots[0].lod && finer->slots[0].lod->GetBtCount() ? finer->slots[0].lod : nullptr;
  yq::database::ReadBtRef finerRead = finerLod ? finerLod->GetReadBt({0, 0, 0}) : yq::database::ReadBtRef();
  const uint32_t s = lod->btShift;
  const int32_t size = static_cast<int32_t>(lod->btSize);
  const int32_t w = static_cast<int32_t>(1u << (lod->voxelShift & 31));
  // The limit is widened to whole BTs so that those it merely cuts are visited as well.
  auto it = limit ? lod->ReadBtIteratorAabb(ToDbBox(AlignBox(*limit, size)), false) : lod->ReadBtIterator(false);
  for (; it.IsValid(); it.Next()) {
    const auto p = it.GetBtPos();
    const Box3 b = Box3::Make(Shl(p.x, s), Shl(p.y, s), Shl(p.z, s), Shl(p.x, s) + size, Shl(p.y, s) + size,
                              Shl(p.z, s) + size);
    // A BT already within the result cannot enlarge it, which spares reading its data.
    if (Inside(b, r)) continue;
    // This mode wins over `perVoxel` and ignores the finer LOD.
    if (wholeBt) {
      Grow(r, b);
      continue;
    }
    if (perVoxel) {
      // Only a BT that crosses the border of the limit needs the tests per quarter and per voxel
      // further down.
      const bool partial = limit && limit->IsValid() && !Inside(b, *limit);
      const uint8_t* data = it.GetReadData();
      if (!data) continue;
      const int32_t half = size / 2;
      // A BT is stored as eight 8-byte groups of 4x4x4 voxels; bits 0, 1 and 2 of g choose the
      // upper half on x, y and z. With size 32, g = 5 starts at +16 on x and z and at +0 on y.
      for (unsigned g = 0; g < 8; ++g) {
        uint64_t quarter;
        std::memcpy(&quarter, data + 8 * g, 8);
        if (quarter == 0) continue;
        const int32_t qx = b.minX + static_cast<int32_t>(g & 1) * half, qy = b.minY + static_cast<int32_t>((g >> 1) & 1) * half,
                      qz = b.minZ + static_cast<int32_t>((g >> 2) & 1) * half;
        const Box3 q = Box3::Make(qx, qy, qz, qx + half, qy + half, qz + half);
        if (Inside(q, r) || (partial && !q.Overlaps(*limit))) continue;
        // The finer BT at twice the position plus the group's offsets covers exactly this group:
        // p.x = 1 with g = 1 leads to x = 3. If it exists, the scan of the finer LOD accounts for
        // the matter here.
        if (finerLod) {
          finerRead.MoveTo({2 * p.x + static_cast<int>(g & 1), 2 * p.y + static_cast<int>((g >> 1) & 1),
                            2 * p.z + static_cast<int>((g >> 2) & 1)});
          if (finerRead.Exists()) continue;
        }
        for (unsigned z = 0; z < 4; ++z)
          for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < 4; ++x) {
              // Coordinates below 4 keep the index within the 64 bits of this group.
              if (!((quarter >> (OccupancyIndex(x, y, z))) & 1)) continue;
              const Box3 v = Box3::Make(qx + static_cast<int32_t>(x) * w, qy + static_cast<int32_t>(y) * w,
                                        qz + static_cast<int32_t>(z) * w, qx + static_cast<int32_t>(x + 1) * w,
                                        qy + static_cast<int32_t>(y + 1) * w, qz + static_cast<int32_t>(z + 1) * w);
              if (partial && !v.Overlaps(*limit)) continue;
              Grow(r, v);
            }
      }
      continue;
    }
    if (finerLod && it.HasBlockOrChildren(true)) continue;
    Grow(r, b);
  }
  return r;
}

// Unites the views, each seen only where the next finer view of the range has nothing, so coarse
// rounding does not inflate the box where finer data exists. The range is clamped to the views in
// use; an empty range gives an inverted box.
Box3 _KqVPlotterHead::GetContentAABB(int firstView, int lastView, bool perVoxel, const Box3* limit, bool wholeBt) const {
  const auto start = std::chrono::steady_clock::now();
  Box3 result;
  const int first = std::max(firstView, 0), last = std::min(lastView, viewCount_ - 1);
  for (int i = first; i <= last; ++i) {
    // The finest view of the range is taken in full, even if still finer views exist outside the
    // range.
    const LodView* finer = i > first ? &views_[static_cast<std::size_t>(i - 1)] : nullptr;
    const Box3 s = views_[static_cast<std::size_t>(i)].ScanContentAABB(perVoxel, finer, limit, wholeBt);
    if (s.maxX >= s.minX) Grow(result, s);
  }
  ReportSlow(start, "_KqVPlotterHead::GetContentAABB");
  return result;
}

// Avoids the lookups in the finer LOD that GetContentAABB makes: every LOD is scanned on its own,
// and a side moves only if it lies further out than rounding the previous box to this LOD's grid
// explains.
Box3 _KqVPlotterHead::GetContentAABBDcFast(int firstView, int lastView, bool perVoxel, const Box3* limit,
                                           bool wholeBt) const {
  const auto start = std::chrono::steady_clock::now();
  Box3 result, previous;
  const int first = std::max(firstView, 0), last = std::min(lastView, viewCount_ - 1);
  for (int i = first; i <= last; ++i) {
    const LodView& view = views_[static_cast<std::size_t>(i)];
    if (!view.slots[0].lod) continue;
    const Box3 s = view.ScanContentAABB(perVoxel, nullptr, limit, wholeBt);
    if (s.maxX < s.minX) continue;
    // The first LOD with content sets all six sides.
    if (previous.maxX < previous.minX) {
      result = s;
    } else {
      int64_t a = int64_t{1} << (view.slots[0].lod->voxelShift & 31);
      // Without the per-voxel scan, boxes end on BT borders, which are 8 voxels apart.
      if (!perVoxel) a *= 8;
      // With a previous x range [3, 13) and a grid of 2, the snapped range is [2, 14). A coarse
      // minimum of 2 is mere rounding and 3 is kept; a minimum of 0 shows extra matter and
      // replaces it. The cap at 2^30 keeps the grid within int32.
      const Box3 snapped = AlignBox(previous, static_cast<int32_t>(std::min<int64_t>(a, int64_t{1} << 30)));
      if (s.minX < snapped.minX) result.minX = s.minX;
      if (s.minY < snapped.minY) result.minY = s.minY;
      if (s.minZ < snapped.minZ) result.minZ = s.minZ;
      if (s.maxX > snapped.maxX) result.maxX = s.maxX;
      if (s.maxY > snapped.maxY) result.maxY = s.maxY;
      if (s.maxZ > snapped.maxZ) result.maxZ = s.maxZ;
    }
    // The next LOD is compared with this LOD's own box, not with the accumulated result.
    previous = s;
  }
  ReportSlow(start, "_KqVPlotterHead::GetContentAABBDcFast");
  return result;
}

// A pool set explicitly wins; otherwise the frame pool is looked up at each call, and only if the
// head follows it. The result may be null.
ThreadPool* _KqVPlotterHead::GetPool() const {
  if (pool_) return pool_;
  return followFramePool_ ? yq::ThreadPools::GetFramePool() : nullptr;
}

_KqVPlotterHead::_KqVPlotterHead(int32_t collectionIndex) : collectionIndex_(collectionIndex) { slots_.fill(-1); }

int32_t _KqVPlotterHead::LayerEntryCount() const noexcept {
  return static_cast<int32_t>(std::count_if(slots_.begin(), slots_.end(), [](int32_t s) { return s >= 0; }));
}

const yq::database::ILayer* _KqVPlotterHead::CurrentLayer() const noexcept {
  return layers_ ? layers_->GetLayer(slots_[0]) : nullptr;
}

// Drops earlier bindings without touching the layers themselves, so PrepareStandardLayers can find
// them again by name. With the prefix "a", slot 0 is named "a/volume"; an empty prefix leaves the
// bare row names.
int _KqVPlotterHead::Init(int index, _KqRendVolumeSettings* settings, LayerManager* layers, const std::string& prefix) {
  collectionIndex_ = index;
  settings_ = settings;
  layers_ = layers;
  prefix_ = prefix;
  for (int s = 0; s < kStandardSlotCount; ++s)
    slotNames_[static_cast<std::size_t>(s)] =
        prefix.empty() ? std::string(kStandardLayers[static_cast<std::size_t>(s)].name)
                       : prefix + "/" + kStandardLayers[static_cast<std::size_t>(s)].name;
  // The record of an earlier binding names an atlas layer this layer manager may lack.
  atlasGraph.Reset();
  slots_.fill(-1);
  bounds_ = Box3{};
  if (sourceLodCount_ == 0) sourceLodCount_ = 2;
  // PrepareStandardLayers may have lowered the count for an earlier volume, so it goes back to the
  // maximum.
  viewCount_ = kPlotterViewCount;
  for (int v = 0; v < kPlotterViewCount; ++v) {
    LodView& view = views_[static_cast<std::size_t>(v)];
    view.viewIndex = v;
    view.head = this;
    view.settings = settings;
    view.flag = false;
    RefreshView(view);
  }
  return 0;
}

// Copies the slot indices into one view and resolves their pointers. It has to run again whenever
// slot indices change, or the view keeps pointing to the old layers.
void _KqVPlotterHead::RefreshView(LodView& view) {
  for (int k = 0; k < kPlotterSlotCount; ++k) {
    LodSlotEntry& e = view.slots[static_cast<std::size_t>(k)];
    const int32_t index = slots_[static_cast<std::size_t>(k)];
    if (index < 0) {
      e.layerIndex = -1, e.lodIndex = view.viewIndex, e.layer = nullptr, e.lod = nullptr;
      continue;
    }
    e.layerIndex = index;
    e.lodIndex = view.viewIndex;
    e.layer = layers_ ? layers_->GetLayer(index) : nullptr;
    // View v is tied to LOD v here. Layers that start coarser than the volume need a shifted LOD
    // number instead, which PrepareLayer writes afterwards.
    e.lod = e.layer ? e.layer->GetLod(static_cast<uint32_t>(view.viewIndex)) : nullptr;
    // Only slot 0 takes its voxel scale from storage at this point; the size is two to the shift,
    // so shift 2 means 4.
    if (k == 0 && e.lod) {
      e.voxelShift = static_cast<int32_t>(e.lod->voxelShift);
      e.voxelSize = 1 << (e.voxelShift & 31);
    }
  }
}

// Adds a layer with its first LOD and lets DownsampleLods append the coarser ones. Returns the
// layer index, or a negative value.
int _KqVPlotterHead::CreateStandardLayer(const std::string& name, int lod0VoxelShift, int lodCount, int kind,
                                         int setting1, int setting2) {
  // The first LOD stops at 27 because a BT of 8 voxels a side adds 3, which reaches 30, the
  // highest shift accepted here.
  if (!layers_ || lod0VoxelShift < 0 || lod0VoxelShift > 27) return -1;
  const auto index = static_cast<int32_t>(layers_->AddLayer());
  Layer* layer = layers_->GetLayer(index);
  if (!layer) return -1;
  layer->name = name;
  layer->SetKind(static_cast<uint32_t>(kind), true);
  layer->paramB = static_cast<uint32_t>(setting2);
  layer->paramA = static_cast<uint32_t>(setting1);
  // A layer without a first LOD is taken out again, so a later search by name cannot find a
  // half-made one.
  if (const int r = layer->AddLod(3, static_cast<uint32_t>(lod0VoxelShift)); r < 0 || layer->GetLodCount() == 0) {
    layers_->RemoveLayer(index);
    return r < 0 ? r : -1;
  }
  // The result is not passed on: where the shift limit ends the chain early, the layer simply has
  // fewer LODs than `lodCount`.
  DownsampleLods(index, 0, lodCount - 1, false, std::nullopt, false, false);
  return index;
}

// Mode 0 looks for the exact prefixed name, other modes for the bare row name as a whole word. A
// negative return leaves the slots handled so far bound.
int _KqVPlotterHead::PrepareStandardLayers(int mode) {
  if (!layers_) return -1;
  if (sourceLodCount_ == 0) sourceLodCount_ = 2;
  // SetLodParams feeds this scale, so it has to be called beforehand to affect newly created
  // layers.
  const int lod0 = lod0Base_ - lod0Bias_;
  for (int slot = 0; slot < kStandardSlotCount; ++slot) {
    const StandardLayerRow& row = kStandardLayers[static_cast<std::size_t>(slot)];
    const std::string& full = slotNames_[static_cast<std::size_t>(slot)];
    const char* pattern = mode == 0 ? full.c_str() : row.name;
    const uint32_t found =
        layers_->FindLayerIndex(pattern, mode == 0 ? LayerManager::Equal : LayerManager::WholeWord);
    if (found != 0xFFFFFFFFu) {
      // A layer that was found keeps its own scale; kind, LOD count and offsets of the row apply
      // only to created ones.
      slots_[static_cast<std::size_t>(slot)] = static_cast<int32_t>(found);
      continue;
    }
    const int index = CreateStandardLayer(full, lod0, 15, row.kind, row.setting1, row.setting2);
    if (index < 0) return -1;
    slots_[static_cast<std::size_t>(slot)] = index;
    // The views are refreshed after the loop, so in a fresh collection the offsets
    // reach no LOD here and the standard layers keep the volume's scale.
    int voxelOffset = row.voxelShiftOffset, btOffset = row.btShiftOffset;
    // The compiled layer sits at the collection LOD value the shared render settings give.
    if (slot == kCompiledSlot && settings_) voxelOffset = btOffset = settings_->CompiledLodValue();
    if (voxelOffset != 0 && btOffset != 0) ShiftSlotScale(slot, voxelOffset, btOffset);
  }
  // This must precede the PrepareLayer calls below, because it would overwrite their shifted LOD
  // numbers with the plain view number.
  for (int v = 0; v < viewCount_; ++v) RefreshView(views_[static_cast<std::size_t>(v)]);
  const LodSlotEntry& volume = views_[0].slots[0];
  if (!volume.layer) return -1;
  // Views beyond the volume's last LOD have no geometry and are left out of later loops.
  viewCount_ = std::min<int>(viewCount_, static_cast<int>(volume.layer->GetLodCount()));
  const std::string bt816 = prefix_.empty() ? std::string("rend/color_BT8/16") : prefix_ + "/rend/color_BT8/16";
  // A collection prepared again reuses its block-colour layer instead of adding a
  // second one under the same name.
  const uint32_t bt816Found = layers_->FindLayerIndex(bt816.c_str(), LayerManager::Equal);
  const int bt816Existing = bt816Found != 0xFFFFFFFFu ? static_cast<int>(bt816Found) : -1;
  // The -3 asks for a first LOD three shifts above the volume's, so a volume at shift 2 gets block
  // colours at shift 5. PrepareLayer refuses a bound slot, so Init has to run before a collection
  // is prepared again.
  if (const int r = PrepareLayer(kColorBt816Slot, bt816, -3, 15, 17, 4, 1, bt816Existing); r != 0) return r;
  // Mask names carry no prefix. Kind 1 lets their coarser LODs be built by the same logical sum as
  // the volume's.
  for (const char* mask : kMaterialMaskNames)
    if (const int r = FindOrPrepareAuxLayer(mask, false, 0, -1, 1, 4, 1); r < 0) return r;
  return 0;
}

// Binds a slot to a new or given layer whose first LOD may be coarser than the volume's, and
// aligns its LODs with the views. Errors: -6 slot out of range, -2 slot already bound, -3 no
// volume, -4 volume without LODs, -5 first LOD finer than the volume's; a failed creation returns
// its own negative code.
int _KqVPlotterHead::PrepareLayer(int slot, const std::string& name, int lod0Spec, int lodCount, int kind,
                                  int setting1, int setting2, int existingIndex) {
  if (slot < 0 || slot >= kPlotterSlotCount) return -6;
  if (BoundInRange(slot)) return -2;
  Layer* volume = layers_ ? layers_->GetLayer(slots_[0]) : nullptr;
  if (!volume) return -3;
  if (volume->GetLodCount() == 0) return -4;
  const int v0 = static_cast<int>(volume->GetLod(0)->voxelShift);
  // A positive value is an absolute voxel shift; zero or less is a distance above the volume: with
  // v0 = 2, -3 gives 2 + 3 = 5.
  const int g = lod0Spec > 0 ? lod0Spec : v0 - lod0Spec;
  const int levels = g - v0;
  if (levels < 0) return -5;
  // By default the chain ends level with the volume's: 15 volume LODs and a start 3 levels up
  // leave 12.
  const int n = lodCount > 0 ? lodCount : static_cast<int>(volume->GetLodCount()) - levels;
  int index = -1;
  if (Layer* existing = layers_->GetLayer(existingIndex)) {
    static std::atomic<uint32_t> notices{0};
    if (FirstOrEighth(notices)) {
      const std::string text = fmt::format(
          "_KqVPlotterHead::PrepareLayer: (printed 1x in 8) Using pre-existing LMan layer (idx={} name=\"{}\") - some "
          "functionality may be broken if layer or its LODs weren't set up properly",
          existingIndex, existing->name);
      YQ_LOG_DEBUG("{}", text);
      // The legacy stream has no implicit line end: the notice brings its own.
      LegacyLog().PutColor(TLogColor::LightYellow).PutText(text.c_str()).PutText("\n").PutColor(TLogColor::Grey);
    }
    index = existingIndex;
  } else {
    index = CreateStandardLayer(name, g, n, kind, setting1, setting2);
    if (index < 0) return index;
  }
  // The slot is bound only after all failing paths are behind.
  slots_[static_cast<std::size_t>(slot)] = index;
  Layer* layer = layers_->GetLayer(index);
  for (int v = 0; v < kPlotterViewCount; ++v) {
    LodSlotEntry& e = views_[static_cast<std::size_t>(v)].slots[static_cast<std::size_t>(slot)];
    e.layerIndex = index;
    e.layer = layer;
    // With levels = 3, view 3 uses LOD 0 and view 5 uses LOD 2; views 0 to 2 are finer than the
    // layer and get -1.
    e.lodIndex = v - levels >= 0 ? v - levels : -1;
    e.lod = e.lodIndex >= 0 && layer ? layer->GetLod(static_cast<uint32_t>(e.lodIndex)) : nullptr;
    // Computed from the requested scale, not read from the LOD, so an existing layer has to match
    // lod0Spec. With g = 5 and levels = 3, view 5 gets 5 + 5 - 3 = 7, the same as the volume's 2 +
    // 5.
    e.voxelShift = v < levels ? 0 : g + v - levels;
    e.voxelSize = 1 << (e.voxelShift & 31);
  }
  return 0;
}

// Takes the first free auxiliary slot for a layer of this name. Returns the auxiliary index, not
// the slot number: the slot is kAuxSlotBase plus the result, and -1 means failure.
int _KqVPlotterHead::PrepareGetAuxLayer(const std::string& name, bool upperRange, int shiftOffset, int lodCount,
                                        int kind, int setting1) {
  // The upper range covers indices 41 to 50. A search from 0 also runs on into it once the lower
  // ones are taken.
  int k = upperRange ? 41 : 0;
  while (k <= 50 && BoundInRange(kAuxSlotBase + k)) ++k;
  if (k > 50) {
    YQ_LOG_WARN("_KqVPlotterHead::PrepareGetAuxLayer: cannot provide aux layer, all were used up already");
    return -1;
  }
  const LodSlotEntry& volume = views_[0].slots[0];
  if (!volume.layer || !volume.lod) return -1;
  const uint32_t found = layers_->FindLayerIndex(name.c_str(), LayerManager::Equal);
  if (found != 0xFFFFFFFFu) {
    static std::atomic<uint32_t> notices{0};
    if (FirstOrEighth(notices)) {
      LegacyLog()
          .PutColor(TLogColor::LightYellow)
          .PutText("Layer \"")
          .PutText(name.c_str())
          .PutText("\" (and some others) already exists in LMan - will try to assign it to a new aux slot in the Ph "
                   "(note that this is potentially dangerous - what if the layer wasn't initialized correctly?)\n")
          .PutColor(TLogColor::Grey);
      YQ_LOG_DEBUG("Layer \"{}\" (and some others) already exists in LMan - will try to assign it to a new aux slot in "
                   "the Ph (note that this is potentially dangerous - what if the layer wasn't initialized correctly?)",
                   name);
    }
  }
  int lod0 = static_cast<int>(volume.lod->voxelShift);
  // Negative offsets are ignored, since PrepareLayer accepts nothing finer than the volume.
  if (shiftOffset > 0) lod0 += shiftOffset;
  const int n = lodCount < 0 ? static_cast<int>(volume.layer->GetLodCount()) : lodCount;
  const int existing = found != 0xFFFFFFFFu ? static_cast<int>(found) : -1;
  return PrepareLayer(kAuxSlotBase + k, name, lod0, n, kind, setting1, 1, existing) == 0 ? k : -1;
}

// Looks among the bound auxiliary slots by exact name first, and only then binds a new one. Like
// PrepareGetAuxLayer it returns the auxiliary index or a negative value.
int _KqVPlotterHead::FindOrPrepareAuxLayer(const std::string& name, bool upperRange, int shiftOffset, int lodCount,
                                           int kind, int setting1, int /*setting2*/) {
  const LodSlotEntry& volume = views_[0].slots[0];
  if (!volume.layer || !volume.lod) return -1;
  for (int k = upperRange ? 41 : 0; k <= 50; ++k) {
    const int slot = kAuxSlotBase + k;
    if (!BoundInRange(slot)) continue;
    Layer* layer = layers_->GetLayer(slots_[static_cast<std::size_t>(slot)]);
    if (!layer || layer->name != name) continue;
    // The distance that puts the layer's first LOD shiftOffset above the volume's: volume 2, layer
    // 1 and offset 1 give 2, which moves the layer to 3. Calling again then gives 0, and nothing
    // moves.
    const int d = static_cast<int>(volume.lod->voxelShift) -
                  (layer->GetLodCount() ? static_cast<int>(layer->GetLod(0)->voxelShift) : 0) + shiftOffset;
    ShiftSlotScale(slot, d, d);
    return k;
  }
  // The offset is withheld here and applied to the stored shifts below, so view v stays paired
  // with LOD v instead of skipping levels.
  const int k = PrepareGetAuxLayer(name, upperRange, 0, lodCount, kind, setting1);
  if (k < 0) return k;
  ShiftSlotScale(kAuxSlotBase + k, shiftOffset, shiftOffset);
  return k;
}

// Rescales the LODs of a slot in place, without resampling the voxels. It works through the views'
// cached pointers, so LODs that no view in use refers to keep their scale.
void _KqVPlotterHead::ShiftSlotScale(int slot, int voxelShiftAdd, int btShiftAdd) {
  if (slot < 0 || slot >= kPlotterSlotCount || (voxelShiftAdd == 0 && btShiftAdd == 0)) return;
  for (int v = 0; v < viewCount_; ++v) {
    LayerLod* lod = views_[static_cast<std::size_t>(v)].slots[static_cast<std::size_t>(slot)].lod;
    if (!lod) continue;
    const int bt = static_cast<int>(lod->btShift) + btShiftAdd;
    const int vs = static_cast<int>(lod->voxelShift) + voxelShiftAdd;
    // Each LOD is judged by itself: one that would leave the range is skipped while the others
    // still move.
    if (bt < 0 || bt > 30 || vs < 0 || vs > bt) continue;  // a shift the storage cannot address
    lod->btShift = static_cast<uint32_t>(bt);
    lod->voxelShift = static_cast<uint32_t>(vs);
    // The size has to follow the shift, because box alignment uses btSize and positions use
    // btShift.
    lod->btSize = 1u << lod->btShift;
  }
}

// Moves every layer of the layer manager by the same number of shifts, whether or not a slot
// refers to it. With delta 1, voxel shift 2 becomes 3 and a BT size of 32 becomes 64.
int _KqVPlotterHead::ScaleCollection(int delta) {
  if (!layers_) return -1;
  auto fits = [&](int64_t shift) { return shift + delta >= 0 && shift + delta <= 30; };
  // All LODs are checked before the first is changed, so a refusal leaves the collection as it
  // was.
  for (uint64_t id = 0; id < layers_->GetLayerSlotCount(); ++id)
    if (Layer* l = layers_->GetLayer(static_cast<int32_t>(id)))
      for (uint32_t i = 0; i < l->GetLodCount(); ++i)
        if (!fits(l->GetLod(i)->btShift) || !fits(l->GetLod(i)->voxelShift)) return -1;
  // Layers created later start from this base and have to match the new scale.
  lod0Base_ += delta;
  for (uint64_t id = 0; id < layers_->GetLayerSlotCount(); ++id)
    if (Layer* l = layers_->GetLayer(static_cast<int32_t>(id)))
      for (uint32_t i = 0; i < l->GetLodCount(); ++i) {
        LayerLod* lod = l->GetLod(i);
        lod->voxelShift = static_cast<uint32_t>(static_cast<int>(lod->voxelShift) + delta);
        lod->btShift = static_cast<uint32_t>(static_cast<int>(lod->btShift) + delta);
        lod->btSize = 1u << lod->btShift;
      }
  for (int v = 0; v < viewCount_; ++v)
    for (LodSlotEntry& e : views_[static_cast<std::size_t>(v)].slots) {
      // Unbound entries may hold shift 0, which a negative delta would take below the range of the
      // shift that follows.
      e.voxelShift = std::clamp(e.voxelShift + delta, 0, 30);
      e.voxelSize = 1 << e.voxelShift;
    }
  return 0;
}

// Centres are in units of 8192, and half extents grow by shiftStep binary orders per view. Centre
// 1, half 2 and step 1 give [-8192, 24576) for view 0 and [-24576, 40960) for view 1.
void _KqVPlotterHead::SetViewBounds(const std::array<int, 3>& centre, const std::array<int, 3>& half, int shiftStep) {
  auto sat = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  for (int v = 0; v < kPlotterViewCount; ++v) {
    const int shift = std::clamp(13 + v * shiftStep, 0, 40);
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      const int64_t c = static_cast<int64_t>(centre[static_cast<std::size_t>(a)]) * (int64_t{1} << 13);
      // Limiting the half extent to 2^22 and the shift to 40 keeps the product at 2^62 or less, so
      // adding the centre cannot overflow before the result is saturated.
      const int64_t h = std::clamp<int64_t>(half[static_cast<std::size_t>(a)], -(int64_t{1} << 22), int64_t{1} << 22) *
                        (int64_t{1} << shift);
      lo[a] = sat(c - h), hi[a] = sat(c + h);
    }
    views_[static_cast<std::size_t>(v)].bounds = Box3::Make(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  }
}

void _KqVPlotterHead::SetLodParams(int lod0Base, int sourceLodCount, int lod0Bias, int bias2) {
  lod0Base_ = lod0Base;
  sourceLodCount_ = sourceLodCount;
  lod0Bias_ = lod0Bias;
  // -1 means that the second bias follows the first, so it cannot be passed as a real value.
  bias2_ = bias2 == -1 ? lod0Bias : bias2;
}

void _KqVPlotterHead::SetLevelFlag(bool on) {
  levelFlag_ = on;
  for (LodView& v : views_) v.flag = on;
}

// Switching on also overwrites the source LOD count and the gather radius; switching off does not
// bring the earlier values back.
void _KqVPlotterHead::SetSingleSourceLods(bool on) {
  singleSource_ = on;
  for (LodView& v : views_) v.singleSource = on;
  if (on) {
    sourceLodCount_ = 1;
    gatherRadius_ = 0.0f;
  }
}

void _KqVPlotterHead::CleanupData() {
  if (layers_) {
    for (int k = 0; k < kPlotterSlotCount; ++k) {
      if (!BoundInRange(k)) continue;
      slots_[static_cast<std::size_t>(k)] = -1;
      for (int v = 0; v < viewCount_; ++v)
        views_[static_cast<std::size_t>(v)].slots[static_cast<std::size_t>(k)] = LodSlotEntry{-1, 0, nullptr, nullptr, 0, 1};
    }
  }
  static std::atomic<bool> told{false};
  // The exchange lets one caller in the whole process print this, even when several threads arrive
  // together.
  if (!told.exchange(true))
    LegacyLog()
        .PutColor(TLogColor::LightRed)
        .PutText("_KqVPlotterHead::CleanupData() not implemented properly! This needs to be fixed!\n")
        .PutColor(TLogColor::Grey);
}

// Passes the layer on with the volume of slot 0 as the occupancy to judge by. `useSurfaceLod` only
// prints a notice and does not alter the processing. A missing layer or volume is reported as -1
// in the first count.
HiddenVoxelCounts _KqVPlotterHead::RemoveHiddenVoxels(int firstLod, int lastLod, int layerIndex, bool useSurfaceLod,
                                                      const Box3* box, bool removeEmptyBts, int useCoarserLod) {
  if (useSurfaceLod)
    LegacyLog()
        .PutColor(TLogColor::LightRed)
        .PutText("WARN: _KqVPlotterHead::_RemoveHiddenVoxels: cannot use surface LOD data, branch not tested and full of "
                 "fucking shitty code!\n")
        .PutColor(TLogColor::Grey);
  Layer* layer = layers_ ? layers_->GetLayer(layerIndex) : nullptr;
  Layer* volume = layers_ ? layers_->GetLayer(slots_[0]) : nullptr;
  if (!layer || !volume) return {-1, 0, 0, 0};
  // The qualified name selects the free function; unqualified, the lookup would stop at this
  // method.
  return yq::volume::RemoveHiddenVoxels(layer, *volume, firstLod, lastLod, box, removeEmptyBts, GetPool(),
                                        useCoarserLod != 0);
}

HiddenVoxelCounts _KqVPlotterHead::RemoveHiddenVoxelsInLayers(int firstLod, int lastLod, const int* layerIndices,
                                                              int count, bool withMaterialLayers, bool useSurfaceLod,
                                                              const Box3* box, bool removeEmptyBts,
                                                              int useCoarserLod) {
  HiddenVoxelCounts sum;
  // Used when no list is given, in which case `count` is ignored: 32-bit colour, 16-bit normals,
  // metallicity and roughness.
  const int defaults[4] = {slots_[6], slots_[11], slots_[31], slots_[34]};
  const int* list = layerIndices ? layerIndices : defaults;
  const int n = layerIndices ? std::max(count, 0) : 4;
  for (int i = 0; i < n; ++i)
    sum += RemoveHiddenVoxels(firstLod, lastLod, list[i], useSurfaceLod, box, removeEmptyBts, useCoarserLod);
  // Bound material masks are handled in addition to the list and also when the list is empty.
  if (withMaterialLayers && layers_) {
    std::vector<YQ_VOLUME_MAT::MatLayerBinding> masks;
    YQ_VOLUME_MAT::gBaseMatTable.BindMatLayers(*layers_, 0, masks);
    for (const YQ_VOLUME_MAT::MatLayerBinding& m : masks)
      if (m.layerIndex >= 0)
        sum += RemoveHiddenVoxels(firstLod, lastLod, m.layerIndex, useSurfaceLod, box, removeEmptyBts, useCoarserLod);
  }
  return sum;
}

// Derives a normal for each voxel present in the source layer from which of its six neighbours are
// empty in the volume, and writes it to the first LOD of slot 11. Returns false only if a needed
// layer or LOD is missing; true does not mean that a normal was written.
bool _KqVPlotterHead::GenNormals(const Box3* box, bool rebuildLods, Box3* changedBox) {
  Layer* normals = layers_ ? layers_->GetLayer(slots_[11]) : nullptr;
  if (!normals) {
    YQ_LOG_ERROR("N16 layer not initialized");
    return false;
  }
  Layer* source = nullptr;
  // The first non-empty layer, from 32-bit colour down to the plain volume, decides which voxels
  // receive a normal. Neighbours are still looked up in the volume.
  for (int slot : {6, 5, 4, 0}) {
    Layer* l = layers_->GetLayer(slots_[static_cast<std::size_t>(slot)]);
    if (l && !l->IsEmpty()) {
      source = l;
      break;
    }
  }
  Layer* volume = layers_->GetLayer(slots_[0]);
  LayerLod* src = source ? source->GetLod(0) : nullptr;
  LayerLod* dst = normals->GetLod(0);
  LayerLod* occ = volume ? volume->GetLod(0) : nullptr;
  if (!src || !dst || !occ) return false;

  const unsigned code = src->bitsCode;
  const unsigned bits = 1u << code;
  // Layers with 2, 16 or 128 bits per voxel are stored with y and z exchanged, so the box and the
  // positions are converted for them.
  const bool swap = bits == 2 || bits == 16 || bits == 128;
  const auto& shape = yq::database::GetBtShape(code);
  const int ex = shape.extent[0], ey = shape.extent[1], ez = shape.extent[2];
  const int vs = static_cast<int>(src->voxelShift);
  const int32_t step = int32_t{1} << std::min(vs, 30);
  // An all-space or inverted box means no limit; a real box is scaled in 64-bit.
  std::optional<Box3> btBox;
  if (box && box->IsValid() &&
      !(box->minX == INT32_MIN && box->minY == INT32_MIN && box->minZ == INT32_MIN && box->maxX == INT32_MAX &&
        box->maxY == INT32_MAX && box->maxZ == INT32_MAX)) {
    Box3 b = *box;
    if (swap) std::swap(b.minY, b.minZ), std::swap(b.maxY, b.maxZ);
    // The iterator counts a BT as 8 voxels wide, whatever its extent. With extent 4, voxel size 1
    // and BT size 8, x = 12 lies in BT 3; scaling gives 12 * 8 / 4 = 24, and 24 / 8 = 3.
    auto scale = [](int32_t v, int e) {
      return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(v) * 8 / e, INT32_MIN, INT32_MAX));
    };
    btBox = AlignBox(Box3::Make(scale(b.minX, ex), scale(b.minY, ey), scale(b.minZ, ez), scale(b.maxX, ex),
                                scale(b.maxY, ey), scale(b.maxZ, ez)),
                     static_cast<int32_t>(src->btSize));
  }
  auto isSet = [&](const Vec3i& q) { return occ->IsVoxelSet(q); };
  Box3 changed;
  auto it = btBox ? src->ReadBtIteratorAabb(ToDbBox(*btBox), false) : src->ReadBtIterator(false);
  for (; it.IsValid(); it.Next()) {
    if (!it.Exists()) continue;
    const Vec3i bp = it.GetBtPos();
    const uint8_t* data = it.GetReadData();
    if (!data) continue;
    std::array<uint8_t, 64> bytes;
    std::memcpy(bytes.data(), data, 64);
    for (int sz = 0; sz < ez; ++sz)
      for (int sy = 0; sy < ey; ++sy)
        for (int sx = 0; sx < ex; ++sx) {
          const unsigned slot = OccupancyIndex(static_cast<unsigned>(sx), static_cast<unsigned>(sy), static_cast<unsigned>(sz));
          bool present = false;
          // An all-zero value counts as no voxel.
          if (bits >= 8) {
            for (unsigned b = 0; b < bits / 8; ++b) present = present || bytes[slot * (bits / 8) + b] != 0;
          } else {
            // Narrow values share a byte: with 4 bits, slot 5 starts at bit 20, which is byte 2
            // shifted by 4 and masked with 15.
            const unsigned pos = slot * bits;
            present = ((bytes[pos >> 3] >> (pos & 7)) & ((1u << bits) - 1u)) != 0;
          }
          if (!present) continue;
          const Vec3i storage{(bp.x * ex + sx) * step, (bp.y * ey + sy) * step, (bp.z * ez + sz) * step};
          const Vec3i p = swap ? Vec3i{storage.x, storage.z, storage.y} : storage;
          // Each empty neighbour pulls the normal towards itself: open on +x and +z gives (1, 0,
          // 1), normalised by the square root of 2.
          int nx = 0, ny = 0, nz = 0;
          if (!isSet({p.x - step, p.y, p.z})) --nx;
          if (!isSet({p.x + step, p.y, p.z})) ++nx;
          if (!isSet({p.x, p.y - step, p.z})) --ny;
          if (!isSet({p.x, p.y + step, p.z})) ++ny;
          if (!isSet({p.x, p.y, p.z - step})) --nz;
          if (!isSet({p.x, p.y, p.z + step})) ++nz;
          // Enclosed voxels and those open on opposite sides, such as a sheet one voxel thick, sum
          // to zero. They are skipped, which also avoids a division by zero.
          if (nx == 0 && ny == 0 && nz == 0) continue;
          const float len = std::sqrt(static_cast<float>(nx * nx + ny * ny + nz * nz));
          const uint16_t value = YQ_SAMPLE_ATTR::EncodePackedNormal16(
              YQ_SAMPLE_ATTR::Vec3f{static_cast<float>(nx) / len, static_cast<float>(ny) / len, static_cast<float>(nz) / len});
          const Vec3i np{p.x, p.z, p.y};  // N16 is stored with y and z exchanged
          yq::database::BtRef* h = dst->GetThreadCachedBt(dst->BtPositionOf(np, 4));
          if (uint8_t* out = h->GetWriteData()) std::memcpy(out + 2 * dst->IndexInBt(np, 4), &value, 2);
          Grow(changed, Box3::Make(p.x, p.y, p.z, p.x + step, p.y + step, p.z + step));
        }
  }
  if (changed.IsValid()) {
    changed = AlignBox(changed, static_cast<int32_t>(dst->btSize));
    // Hidden normals have to go before the LODs are rebuilt, or they would flow into the coarser
    // averages.
    RemoveHiddenVoxels(0, 0, slots_[11], false, &changed, true, 1);
    if (rebuildLods) {
      SpatialList list;
      list.Add(changed);
      DownsampleLods(slots_[11], 0, static_cast<int>(normals->GetLodCount()) - 1, true, list, false, false);
    }
  }
  // Stays inverted when no normal was produced.
  if (changedBox) *changedBox = changed;
  return true;
}

// Removes whole BTs, including the parts of them outside the box, so the caller has to rebuild the
// widened area. Returns the number removed, 0 if nothing is left after scaling, or -1 if the LOD
// is missing or the box cannot be scaled.
int64_t _KqVPlotterHead::ClearLodRegion(Layer& layer, int lod, const Box3& box) {
  LayerLod* level = lod >= 0 ? layer.GetLod(static_cast<uint32_t>(lod)) : nullptr;
  if (!level) return -1;
  const auto scaled = ScaleBoxToLayerFrame(static_cast<int>(layer.GetKind()), box);
  if (!scaled) return -1;
  if (!scaled->IsValid()) return 0;
  return static_cast<int64_t>(
      level->RemoveBtsInAabb(ToDbBox(AlignBox(*scaled, static_cast<int32_t>(level->btSize)))));
}

int _KqVPlotterHead::CompressC32ToC4(int srcLayerIndex, int dstLayerIndex, int firstLod, int lastLod,
                                     bool clearSource, const Box3* box) {
  Layer* src = layers_ ? layers_->GetLayer(srcLayerIndex) : nullptr;
  Layer* dst = layers_ ? layers_->GetLayer(dstLayerIndex) : nullptr;
  if (!src || !dst) return -1;
  for (int i = std::max(firstLod, 0); i <= lastLod && i < kPlotterViewCount; ++i) {
    std::array<float, 6>& params = views_[static_cast<std::size_t>(i)].compressParams;
    // Pair k goes to positions 2k and 2k + 1, so pair 1 fills params[2] and params[3].
    for (std::size_t k = 0; k < 3; ++k) {
      params[2 * k] = weightPairs_[k][0];
      params[2 * k + 1] = weightPairs_[k][1];
    }
  }
  return yq::volume::CompressC32ToC4(src, dst, firstLod, lastLod, clearSource, box,
                                     GetPool() ? GetPool() : yq::ThreadPools::GetFramePool());
}

int _KqVPlotterHead::DownsampleLods(int layerIndex, int firstLod, int lastLod, bool clear, std::optional<Box3> box,
                                    bool useGradient, bool verbose) {
  // No box means all space, which is different from a list of boxes that happens to be empty.
  SpatialList region(box ? SpatialList::Type::BOXES : SpatialList::Type::ALL_SPACE);
  if (box) region.Add(*box);
  return DownsampleLods(layerIndex, firstLod, lastLod, clear, region, useGradient, verbose);
}

// Builds each LOD after firstLod from the ones below it, adding missing LODs on the way. Returns 0
// on success or when the range is empty, -3 without a layer, -2 for a negative start or a missing
// source LOD, and -4 if a LOD could not be added; LODs finished before an error stay changed.
int _KqVPlotterHead::DownsampleLods(int layerIndex, int firstLod, int lastLod, bool clear, const SpatialList& source,
                                    bool useGradient, bool verbose) {
  Layer* layer = layers_ ? layers_->GetLayer(layerIndex) : nullptr;
  if (!layer) return -3;
  if (lastLod <= firstLod) return 0;
  if (firstLod < 0) return -2;
  // A copy, because the region widens from LOD to LOD.
  SpatialList region = source;
  const int kind = static_cast<int>(layer->GetKind());
  // The 16-bit averages follow one source LOD when a gather sphere is used.
  const int sourceCount = gatherRadius_ > 0.0f ? 1 : sourceLodCount_;
  ThreadPool* const pool = GetPool();
  for (int i = firstLod + 1; i <= lastLod; ++i) {
    if (!layer->GetLod(static_cast<uint32_t>(i - 1))) return -2;
    if (LayerLod* target = layer->GetLod(static_cast<uint32_t>(i))) {
      // Clearing works on whole BTs, so the region has to cover them completely: x range [5, 9)
      // becomes [0, 16) for BT size 16 and [0, 32) for the next LOD at 32. Merging comes after it
      // because widened boxes can overlap.
      region.AlignTo(static_cast<int32_t>(target->btSize));
      region.Merge();
      // The plain 32-bit average overwrites its whole target, so clearing first is wasted.
      // A kind-17 layer that does not store 16-bit values is skipped by its average, which
      // would leave a cleared region empty: it keeps what it holds.
      if (clear && !(kind == 15 && !useGradient) && !(kind == 17 && target->bitsCode != 4)) {
        if (region.GetType() == SpatialList::Type::ALL_SPACE)
          target->Clear();
        else
          for (const Box3& b : region.Boxes()) ClearLodRegion(*layer, i, b);
      }
    } else {
      // The storage holds at most 30 levels and shifts up to 30: a caller's LOD range
      // past that is refused instead of growing the layer without bound.
      if (static_cast<int>(layer->GetLodCount()) == i && i < 30 && layer->GetLod(static_cast<uint32_t>(i - 1))->btShift < 30)
        layer->AddNextLod();
      LayerLod* added = layer->GetLod(static_cast<uint32_t>(i));
      if (!added) return -4;
      // A new LOD starts without content, and LODs after it in this run are new as well, so there
      // is nothing left to clear.
      clear = false;
      region.AlignTo(static_cast<int32_t>(added->btSize));
      region.Merge();
    }
    // The test sits after the LOD handling, so missing LODs are added even when there is nothing
    // to average.
    if (region.IsNothing()) continue;
    switch (kind) {
      case 1:
        // A null box stands for all space in the kernels that take a single box; the others
        // receive the whole region.
        if (region.GetType() == SpatialList::Type::ALL_SPACE)
          _CalcLodLogicalSum(*layer, i, nullptr, verbose ? 1 : 0, pool);
        else
          for (const Box3& b : region.Boxes()) _CalcLodLogicalSum(*layer, i, &b, verbose ? 1 : 0, pool);
        break;
      case 12:
        CalcAverage4bitRGB(*layer, layers_->GetLayer(slots_[0]), i, region, pool);
        break;
      case 14:
        _CalcLodAverageRGB<14>(settings_, layers_, layerIndex, i, sourceCount, region, gatherRadius_, pool);
        break;
      case 15:
        if (!useGradient)
          _CalcAverage32bitRGBFast(*layer, i, region, pool);
        else
          CalcLodGradientWeightedAverage(layerIndex, i, sourceLodCount_, region);
        break;
      case 17:
        // Shares the kernel of kind 14 but reads a single source LOD, whatever the collection's
        // setting.
        _CalcLodAverageRGB<14>(settings_, layers_, layerIndex, i, 1, region, gatherRadius_, pool);
        break;
      case 22:
        if (!useGradient)
          _CalcLodAverageRGB<22>(settings_, layers_, layerIndex, i, 1, region, 0.0f, pool);
        else
          CalcLodGradientWeightedAverage(layerIndex, i, sourceLodCount_, region);
        break;
      case 110:
        // The masked average needs the volume's occupancy; without a volume this LOD is left
        // unaveraged and the loop goes on.
        if (Layer* volume = layers_->GetLayer(slots_[0])) {
          if (region.GetType() == SpatialList::Type::ALL_SPACE)
            _CalcLodAverage4bitMasked(*layer, *volume, i, nullptr);
          else
            for (const Box3& b : region.Boxes()) _CalcLodAverage4bitMasked(*layer, *volume, i, &b);
        }
        break;
      case 120:
        // The layer being rebuilt is read and written, "skin_extension128" included.
        if (region.GetType() == SpatialList::Type::ALL_SPACE)
          _CalcLodSkinMerge(*layer, i, nullptr);
        else
          for (const Box3& b : region.Boxes()) _CalcLodSkinMerge(*layer, i, &b);
        break;
      default:
        break;  // kinds whose kernel is not available only get their LODs
    }
  }
  if (verbose) LegacyLog().PutText("\n");
  return 0;
}

}  // namespace yq::volume
