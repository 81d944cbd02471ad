/*
 * Measures how much matter a voxel layer holds and how much of its finest detail merely repeats
 * the coarser level, then prints both to the log. Counting walks the BTs of each LOD and takes a
 * voxel only where no finer BT replaces it, so levels can be summed without double counting. The
 * report for a plotter head counts its main layer and its material masks, derives rock as the
 * remainder when needed, and ends with the census of adjacent LOD pairs.
 */
#include "game_volume/kqVolumeMatterStats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "Database/Layer.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

namespace yq::volume {

using yq::database::Layer;
using yq::database::LayerLod;
using yq::database::Vec3i;

namespace {

// Word t holds octant t (4 x 4 x 4 voxels) of the BT, the same t that selects the child BT in
// ChildPosition.
constexpr std::size_t kBtWords = 8;

// The 8 words of a BT's 512 bits; false when the BT holds no readable data.
bool ReadWords(yq::database::ReadBt& bt, std::array<uint64_t, kBtWords>& words) {
  // On false, words keeps whatever the previous BT left in it, so callers must test the result
  // before using it.
  if (!bt.Exists()) return false;
  // Uniform BTs are answered from their flags, without asking for a data pointer.
  if (bt.IsBlockZero()) {
    words.fill(0);
    return true;
  }
  if (bt.IsBlockOne()) {
    words.fill(~uint64_t{0});
    return true;
  }
  const uint8_t* data = bt.GetReadData();
  if (data == nullptr) return false;
  std::memcpy(words.data(), data, sizeof(words));
  return true;
}

// Bits 0, 1 and 2 of t select the upper half in x, y and z: parent (3, 0, 1) with t = 5 gives
// child (7, 0, 3).
Vec3i ChildPosition(const Vec3i& parent, int t) {
  return {2 * parent.x + (t & 1), 2 * parent.y + ((t >> 1) & 1), 2 * parent.z + ((t >> 2) & 1)};
}

// Each bit of a parent word widened to a whole byte: the child BT a coarser voxel
// stands for when the finer level adds no detail.
std::array<uint64_t, kBtWords> WidenWord(uint64_t w) {
  std::array<uint64_t, kBtWords> out{};
  // Bit k fills byte k: bit 10 sets bits 16..23 of word 1.
  for (std::size_t k = 0; k < 64; ++k)
    if ((w >> k) & 1u) out[k / 8] |= uint64_t{0xFF} << (8 * (k % 8));
  return out;
}

}  // namespace

// Counts add up, so voxels present in two overlapping masks count twice. The voxel volume is a
// property of the level, not a sum; the maximum keeps it when one side lacks that level and has 0
// there.
VoxelMatterStats VoxelMatterStats::Add(const VoxelMatterStats& other) const {
  VoxelMatterStats r;
  for (int i = 0; i < kLevels; ++i) {
    r.count[i] = count[i] + other.count[i];
    r.volume[i] = std::max(volume[i], other.volume[i]);
  }
  return r;
}

double VoxelMatterStats::Volume() const {
  double v = 0.0;
  for (int i = 0; i < kLevels; ++i) v += static_cast<double>(count[i]) * static_cast<double>(volume[i]);
  return v;
}

int64_t VoxelMatterStats::TotalCount() const {
  int64_t n = 0;
  for (int64_t c : count) n += c;
  return n;
}

// Slots are searched in ascending order and the first layer with the name wins; null when no slot
// matches.
Layer* FindHeadLayer(const _KqVPlotterHead& head, const std::string& name) {
  yq::database::LayerManager* layers = head.GetLayerManager();
  if (layers == nullptr) return nullptr;
  for (int s = 0; s < kPlotterSlotCount; ++s) {
    const int32_t index = head.GetSlot(s);
    if (index < 0) continue;
    Layer* layer = layers->GetLayer(index);
    if (layer != nullptr && layer->name == name) return layer;
  }
  return nullptr;
}

// A coarse octant counts only when its child BT is absent from the next finer level; a null layer
// gives empty stats.
VoxelMatterStats CountLayerVoxels(Layer* layer) {
  VoxelMatterStats stats;
  if (layer == nullptr) return stats;
  const uint32_t levels = std::min<uint32_t>(layer->GetLodCount(), VoxelMatterStats::kLevels);
  for (uint32_t i = 0; i < levels; ++i) {
    LayerLod* lod = layer->GetLod(i);
    if (lod == nullptr) continue;
    // The edge is 2^voxelShift units converted to metres, so it doubles with each step of the
    // shift.
    const double edge = std::ldexp(1.0, static_cast<int>(lod->voxelShift & 63)) / kUnitsPerMetre;
    stats.volume[i] = static_cast<float>(edge * edge * edge);
    LayerLod* finer = i > 0 ? layer->GetLod(i - 1) : nullptr;
    yq::database::ReadBtRef child;
    // Level 0 has no finer level: child stays null and every set bit is counted.
    if (finer != nullptr) child = finer->GetReadBt({0, 0, 0});
    std::array<uint64_t, kBtWords> words{};
    for (auto it = lod->ReadBtIterator(false); it.IsValid(); it.Next()) {
      if (!ReadWords(it, words)) continue;
      const Vec3i p = it.GetBtPos();
      for (int t = 0; t < 8; ++t) {
        if (words[static_cast<std::size_t>(t)] == 0) continue;
        if (!child.IsNull()) {
          child.MoveTo(ChildPosition(p, t));
          // The finer level has already counted this octant, even if the child turned out to hold
          // no set voxel.
          if (child.Exists()) continue;
        }
        stats.count[i] += std::popcount(words[static_cast<std::size_t>(t)]);
      }
    }
  }
  return stats;
}

// 2,500,000 voxels of 3.1 cubic metres print as "SAND: 2.50M voxels; 3.10m^3".
void PrintVoxelMatterLine(const char* label, const VoxelMatterStats& stats) {
  const std::string line = fmt::format("{}: {:.2f}M voxels; {:.2f}m^3\n", label,
                                       static_cast<double>(stats.TotalCount()) / 1e6, stats.Volume());
  LegacyLog().PutText(line.c_str());
}

// A head without this mask prints no line and returns zero stats, which add nothing to a sum.
VoxelMatterStats CountMaskVoxels(const _KqVPlotterHead& head, const std::string& maskName, const char* label) {
  Layer* layer = FindHeadLayer(head, maskName);
  if (layer == nullptr) return {};
  const VoxelMatterStats stats = CountLayerVoxels(layer);
  PrintVoxelMatterLine(label, stats);
  return stats;
}

// Compares LOD fine with LOD fine + 1, taking each parent BT with its eight children as one
// element. An element enters a total only when all eight children qualify, while downsamplableBts
// counts single children. A missing level leaves the census at zero.
DownsamplableCensus CountDownsamplableElms(Layer* layer, int fine) {
  DownsamplableCensus census;
  if (layer == nullptr || fine < 0) return census;
  LayerLod* childLod = layer->GetLod(static_cast<uint32_t>(fine));
  LayerLod* parentLod = layer->GetLod(static_cast<uint32_t>(fine) + 1);
  if (childLod == nullptr || parentLod == nullptr) return census;
  yq::database::ReadBtRef child = childLod->GetReadBt({0, 0, 0});
  if (child.IsNull()) return census;
  std::array<uint64_t, kBtWords> parentWords{};
  std::array<uint64_t, kBtWords> childWords{};
  for (auto it = parentLod->ReadBtIterator(false); it.IsValid(); it.Next()) {
    if (!ReadWords(it, parentWords)) continue;
    const Vec3i p = it.GetBtPos();
    int templates = 0, full = 0, downsamplable = 0, downsamplableNonTemplates = 0;
    for (int t = 0; t < 8; ++t) {
      child.MoveTo(ChildPosition(p, t));
      // A missing child raises no counter, so its element cannot reach 8 in any of them.
      if (!child.Exists()) continue;
      const bool isTemplate = child.InSharedStore();
      const bool readable = ReadWords(child, childWords);
      const bool allSet =
          readable && std::all_of(childWords.begin(), childWords.end(), [](uint64_t w) { return w == ~uint64_t{0}; });
      templates += isTemplate ? 1 : 0;
      // A BT in the shared store counts as full whatever its bits are, which keeps templ from
      // exceeding full.
      full += isTemplate || allSet ? 1 : 0;
      // Equality means the child can be rebuilt from its parent word alone. The readable test must
      // come first, since childWords may still hold the previous child.
      if (readable && childWords == WidenWord(parentWords[static_cast<std::size_t>(t)])) {
        ++downsamplable;
        // Children in the shared store are left out here, so the byte figure printed later covers
        // only the others.
        downsamplableNonTemplates += isTemplate ? 0 : 1;
      }
    }
    census.templ += templates == 8 ? 1 : 0;
    census.full += full == 8 ? 1 : 0;
    census.downsamplableElms += downsamplable == 8 ? 1 : 0;
    census.downsamplableBts += downsamplableNonTemplates;
  }
  return census;
}

void PrintPlotterHeadMatterStats(const CollectionTable& collections, int32_t headIndex) {
  const _KqVPlotterHead* head = collections.Get(headIndex);
  if (head == nullptr || head->GetViewCount() <= 0 || head->GetLayerManager() == nullptr) return;
  const int32_t mainIndex = head->GetSlot(0);
  Layer* main = mainIndex >= 0 ? head->GetLayerManager()->GetLayer(mainIndex) : nullptr;
  if (main == nullptr || main->GetLodCount() == 0) return;

  TLogStream& log = LegacyLog();
  // The lock object lives until the function returns, so it also spans the lines printed by the
  // helpers called below.
  auto lock = log.LockLine();
  const std::string& name = head->GetName();
  log.PutText(fmt::format("Generating stats for ph[{}]='{}' ..\n", headIndex, name.empty() ? "?" : name).c_str());

  const VoxelMatterStats all = CountLayerVoxels(main);
  PrintVoxelMatterLine("all", all);
  const VoxelMatterStats sand = CountMaskVoxels(*head, "sand mask", "SAND");
  VoxelMatterStats rock = CountMaskVoxels(*head, "rock mask", "ROCK");
  const VoxelMatterStats stone = CountMaskVoxels(*head, "stone mask", "STONE");
  const VoxelMatterStats mortar = CountMaskVoxels(*head, "mortar mask", "MORTAR");
  const VoxelMatterStats brick = CountMaskVoxels(*head, "brick mask", "BRICK");
  const VoxelMatterStats plaster = CountMaskVoxels(*head, "plaster mask", "PLASTER");
  const VoxelMatterStats concrete = CountMaskVoxels(*head, "concrete mask", "CONCRETE");

  // Rock is part of the sum, but adds no volume in the case below, where its own volume is zero.
  const VoxelMatterStats sum = sand.Add(stone).Add(rock).Add(mortar).Add(brick).Add(plaster).Add(concrete);
  // A missing rock mask and one without voxels both have volume 0 and take this branch. With 100
  // voxels in all and 70 in the masks, a level gets 30; with 120 in the masks it gets 0.
  if (rock.Volume() == 0.0) {
    // Without a rock mask, rock is whatever the listed masks leave of the whole. Masks
    // may overlap, so a level never goes below no voxels.
    for (int i = 0; i < VoxelMatterStats::kLevels; ++i) {
      rock.count[i] = std::max<int64_t>(0, all.count[i] - sum.count[i]);
      rock.volume[i] = std::max(all.volume[i], sum.volume[i]);
    }
  }
  PrintVoxelMatterLine("ROCK", rock);

  DownsamplableCensus total;
  // Covers the LOD pairs 0/1 to 3/4; pairs the layer does not have contribute zeros.
  for (int j = 0; j < 4; ++j) {
    const DownsamplableCensus c = CountDownsamplableElms(main, j);
    total.templ += c.templ;
    total.full += c.full;
    total.downsamplableElms += c.downsamplableElms;
    total.downsamplableBts += c.downsamplableBts;
  }
  // A BT of 512 one-bit voxels takes 64 bytes, so 1,000 downsamplable BTs amount to 64,000 bytes.
  const std::string bytes = TFmt::Int64(total.downsamplableBts * 64, 0, '0', ',');
  log.PutText(fmt::format("Full templ BT elms: {} out of {} full elms.\n", total.templ, total.full).c_str());
  log.PutText(fmt::format("downsamplable elms: {}\n", total.downsamplableElms).c_str());
  log.PutText(fmt::format("downsamplable BTs: {} ({}B)\n", total.downsamplableBts, bytes).c_str());
}

}  // namespace yq::volume
