/*
 * Provides geometry tests for a brush capsule, a normal estimate from sampled occupancy, and the
 * context a matter tool works in. A context is set up by InitContext, after which the caller sets
 * projCore and collection; SetMaterialParams and LoadMaterialMasks read these, so they have to
 * come later. Its slots each tie a layer and a LOD to a BT window, and ReleaseContext writes those
 * windows back. ReadVoxelColour is static and works on a caller's VoxelColourCache instead.
 * Process-wide state is limited to the smoothing kernel, the constant tables and the flag for the
 * one-time mask report.
 */
#include "game_volume/kqVolumeInteract.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeHead.h"
#include "kq_t/TLogStream.h"

namespace yq::volume {

namespace {

// Converting a double outside the 32-bit range is undefined, so both ends are cut off first. The
// negated comparisons also catch NaN, which returns INT32_MIN.
std::int32_t Truncated(double v) noexcept {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

}  // namespace

AABBi CapsuleBox(const Capsulef& c) noexcept {
  AABBi box;
  for (int a = 0; a < 3; ++a) {
    // dir may point down an axis, hence the min and max of both ends. Start 10, dir -1, length 4
    // and radius 1.5 give e = 6 and a range of 4.5 to 11.5, stored as 4 to 11.
    const double o = c.start[a], e = o + static_cast<double>(c.dir[a]) * c.length, r = c.radius;
    // One bad axis makes the whole result empty, including axes already filled in.
    if (!std::isfinite(o) || !std::isfinite(e) || !std::isfinite(r)) return AABBi::Empty();
    box.min[a] = Truncated(std::min(o, e) - r);
    box.max[a] = Truncated(std::max(o, e) + r);
  }
  return box;
}

// Projects the point on the axis, clamps to the segment and compares squared distances, which
// needs no root. dir must have length 1 for t to be a distance. With start 0, dir +x, length 10
// and radius 2, the point (11,1,0) gets t = 10 and 1 + 1 <= 4, so it is inside; (13,0,0) gives 9
// and is outside. A NaN coordinate gives false, since the last comparison fails.
bool CapsuleContainsPoint(const Capsulef& c, const float p[3]) noexcept {
  double t = 0;
  for (int a = 0; a < 3; ++a) t += (static_cast<double>(p[a]) - c.start[a]) * c.dir[a];
  t = std::min(std::max(t, 0.0), static_cast<double>(c.length));
  double dd = 0;
  for (int a = 0; a < 3; ++a) {
    const double e = static_cast<double>(p[a]) - (c.start[a] + c.dir[a] * t);
    dd += e * e;
  }
  return dd <= static_cast<double>(c.radius) * c.radius;
}

// A capsule is convex, so if the eight corners are inside, the whole box is. k = 5, for example,
// picks max x, min y and max z. The corners pass through float, which holds integers exactly only
// up to 2^24 in magnitude.
bool CapsuleContainsBox(const Capsulef& c, const AABBi& box) noexcept {
  for (int k = 0; k < 8; ++k) {
    const float p[3] = {static_cast<float>(k & 1 ? box.max[0] : box.min[0]),
                        static_cast<float>(k & 2 ? box.max[1] : box.min[1]),
                        static_cast<float>(k & 4 ? box.max[2] : box.min[2])};
    if (!CapsuleContainsPoint(c, p)) return false;
  }
  return true;
}

std::string FormatBoxMetres(const AABBi& box, const char* separator) { return AabbToText(box, true, separator); }

void CopyTimer(_KqTimer& d, const _KqTimer& s) {
  // Keeps label.Set from being handed the label's own text.
  if (&d == &s) return;
  constexpr std::uint32_t kBits = _KqTimer::kStarted | _KqTimer::kPaused;
  // Only the two state bits are replaced; the destination's other flags stay.
  d.flags = (d.flags & ~kBits) | (s.flags & kBits);
  d.label.Set(s.label.GetStr());
  d.CopyTiming(s);
}

const std::array<float, 125>& SurfaceNormalKernel() {
  static std::array<float, 125> kernel{};
  static std::once_flag once;
  // Threads arriving during the first call wait here until the table is filled, so none reads a
  // partly built kernel.
  std::call_once(once, [] {
    constexpr double w[5] = {0.061, 0.242, 0.383, 0.242, 0.061};
    // The five weights add up to 0.989, so the 125 products sum to about 0.967. Dividing by that
    // makes the kernel sum to 1.
    double sum = 0;
    for (int z = 0; z < 5; ++z)
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) sum += w[x] * w[y] * w[z];
    for (int z = 0; z < 5; ++z)
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) kernel[static_cast<std::size_t>((z * 5 + y) * 5 + x)] =
            static_cast<float>(w[x] * w[y] * w[z] / sum);
  });
  return kernel;
}

// Samples a 5 x 5 x 5 grid around the hit, smooths it at the six neighbours of the centre and
// takes differences per axis. A null LOD or a voxelShift above 24 returns the zero vector, with
// rounded zero too.
std::array<float, 3> EstimateSurfaceNormal(const LodView& view, const std::int32_t hit[3],
                                           std::array<std::int32_t, 3>* rounded) {
  std::array<float, 3> n{0, 0, 0};
  if (rounded) *rounded = {0, 0, 0};
  yq::database::LayerLod* lod = view.slots[0].lod;
  if (!lod || lod->voxelShift > 24) return n;
  const std::array<float, 125>& kernel = SurfaceNormalKernel();
  // The outer samples sit 3 voxels away rather than 2, which widens the reach without more reads.
  // With voxelShift 2 the step is 4 and the offsets are -12, -4, 0, 4 and 12.
  constexpr std::int64_t kOffset[5] = {-3, -1, 0, 1, 3};
  const std::int64_t step = std::int64_t{1} << lod->voxelShift;
  float s[5][5][5];
  bool anyEmpty = false, anySet = false;
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        // Formed in 64 bits, since a hit near the end of the coordinate range would overflow 32.
        const std::int64_t p[3] = {hit[0] + kOffset[x] * step, hit[1] + kOffset[y] * step, hit[2] + kOffset[z] * step};
        bool set = false;
        // Samples beyond the coordinate range are empty space.
        if (p[0] >= INT32_MIN && p[0] <= INT32_MAX && p[1] >= INT32_MIN && p[1] <= INT32_MAX && p[2] >= INT32_MIN &&
            p[2] <= INT32_MAX)
          set = lod->IsVoxelSet({static_cast<std::int32_t>(p[0]), static_cast<std::int32_t>(p[1]),
                                 static_cast<std::int32_t>(p[2])});
        s[z][y][x] = set ? 1.0f : 0.0f;
        (set ? anySet : anyEmpty) = true;
      }
  if (!anyEmpty)
    LegacyLog().PutColor(TLogColor::LightYellow).PutText(" vx_not_on_surface! ").PutColor(TLogColor::Grey);
  if (!anySet)
    LegacyLog().PutColor(TLogColor::LightYellow).PutText(" vx_far_from_matter! ").PutColor(TLogColor::Grey);
  // The smoothed occupancy at the grid point next to the centre: the central 3 x 3 x 3
  // block of the kernel over the samples around it.
  auto smoothed = [&](int gx, int gy, int gz) {
    float v = 0;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          v += s[gz + dz][gy + dy][gx + dx] *
               kernel[static_cast<std::size_t>(((2 + dz) * 5 + (2 + dy)) * 5 + (2 + dx))];
    return v;
  };
  // Low side minus high side, so the vector points away from matter. If the samples with x offset
  // 0 or less are set and the others empty, the x difference is positive, y and z cancel, and the
  // normal is (1,0,0).
  const float g[3] = {smoothed(1, 2, 2) - smoothed(3, 2, 2), smoothed(2, 1, 2) - smoothed(2, 3, 2),
                      smoothed(2, 2, 1) - smoothed(2, 2, 3)};
  // The small term prevents a division by zero: equal samples give a zero gradient and so a zero
  // normal.
  const double len = std::sqrt(double(g[0]) * g[0] + double(g[1]) * g[1] + double(g[2]) * g[2]) + 1e-18;
  for (int a = 0; a < 3; ++a) n[static_cast<std::size_t>(a)] = static_cast<float>(g[a] / len);
  // The cast cuts towards zero, so a component becomes non-zero from 0.5 in magnitude: (0.8, 0.6,
  // 0) gives (1, 1, 0), and 2 needs a full 1.0.
  if (rounded)
    for (int a = 0; a < 3; ++a)
      (*rounded)[static_cast<std::size_t>(a)] = static_cast<std::int32_t>(2.0f * n[static_cast<std::size_t>(a)]);
  return n;
}

// ---------------------------------------------------------------------------------
// The matter-tool context.

// Slots 2 to 13 name masks of the collection's list: rock is bedrock, plaster the
// ceramic mask, wall paint the paint mask and silver the nickel mask.
const std::array<const char*, _DemoInteract::kSlotCount> _DemoInteract::kSlotNames = {
    "/volume",           "/surfmask",         kMaterialMaskNames[0],  kMaterialMaskNames[1],
    kMaterialMaskNames[3], kMaterialMaskNames[2], kMaterialMaskNames[15], kMaterialMaskNames[6],
    kMaterialMaskNames[5], kMaterialMaskNames[4], kMaterialMaskNames[22], kMaterialMaskNames[23],
    kMaterialMaskNames[25], kMaterialMaskNames[24]};

// Indexed like kSlotNames, so both tables must keep the same order. The first two rows belong to
// the geometry and the surface mask and are black. Components may exceed 1.
const std::array<std::array<float, 3>, _DemoInteract::kSlotCount> _DemoInteract::kMaterialColours = {{
    {0, 0, 0},
    {0, 0, 0},
    {1.243125f, 0.819f, 0.511875f},
    {1.152f, 0.816f, 0.5376f},
    {0.6f, 0.6f, 0.6f},
    {0.3825f, 0.27f, 0.18f},
    {0.693f, 0.693f, 0.66f},
    {0.66f, 0.66f, 0.715f},
    {0.6528f, 0.54192f, 0.468f},
    {0.462f, 0.1848f, 0.0f},
    {0.7f, 0.8f, 0.5f},
    {0.8f, 0.7f, 0.4f},
    {0.9f, 0.9f, 0.9f},
    {0.6f, 0.6f, 0.6f},
}};

std::atomic<bool> _DemoInteract::masksReported{false};

void _DemoInteract::InitContext() {
  // Must come first: modified BTs are written back while the slots still hold their layers.
  ReleaseContext();
  projCore = nullptr, legacyWorldMember = nullptr, collection = nullptr;
  std::fill(std::begin(brushColour), std::end(brushColour), 0.0f);
  syncFlag = 0, plainBrushColour = 0;
  for (MaterialMaskSlot& s : slots) {
    s.layerId = -1, s.lod = 0, s.layer = nullptr, s.lodHandle = nullptr;
    std::fill(std::begin(s.colour), std::end(s.colour), 0.0f);
  }
  std::fill(std::begin(currentCell), std::end(currentCell), 0);
  std::fill(std::begin(currentBt), std::end(currentBt), 0);
  // The boxes belong to the caller, so the pointers are dropped and not freed.
  removedBox = attributeBox = maskBox = paintBox = nullptr;
  btBox = AABBi::Empty();
  paintedLayer = -1;
  paintResult = DemoPaintResult{};
}

void _DemoInteract::SetMaterialParams() {
  const ToolPreset* brush = nullptr;
  // The first preset named exactly "Brush" wins. The null test is needed because a string_view
  // must not be built from a null pointer.
  if (projCore)
    for (const ToolPreset& p : projCore->toolPresets)
      if (p.name.GetStr() && std::string_view(p.name.GetStr()) == "Brush") {
        brush = &p;
        break;
      }
  for (int k = 0; k < 3; ++k) brushColour[k] = brush ? brush->colour[k] : 0.0f;
  for (int i = 0; i < kSlotCount; ++i)
    for (int k = 0; k < 3; ++k)
      slots[static_cast<std::size_t>(i)].colour[k] = kMaterialColours[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
}

void _DemoInteract::LoadMaterialMasks(int32_t lod) {
  yq::database::LayerManager* layers = collection ? collection->GetLayerManager() : nullptr;
  for (int i = 0; i < kSlotCount; ++i) {
    MaterialMaskSlot& s = slots[static_cast<std::size_t>(i)];
    // Edits made through the previous binding are written back before the slot is pointed at
    // another layer or LOD.
    s.cache.WriteBack();
    s.lod = lod;
    s.layerId = -1;
    if (layers) {
      // The geometry and surface mask are the collection's own; the masks go by name.
      if (i == 0) s.layerId = collection->GetSlot(0);
      else if (i == 1) s.layerId = collection->GetSlot(25);
      else {
        const uint32_t found = layers->FindLayerIndex(kSlotNames[static_cast<std::size_t>(i)], yq::database::LayerManager::Equal);
        s.layerId = found == 0xFFFFFFFFu ? -1 : static_cast<int32_t>(found);
      }
    }
    s.layer = layers && s.layerId >= 0 ? layers->GetLayer(static_cast<uint32_t>(s.layerId)) : nullptr;
    s.lodHandle = s.layer && lod >= 0 ? s.layer->GetLod(static_cast<uint32_t>(lod)) : nullptr;
    // Attach runs only with a LOD handle, so check lodHandle before relying on the slot's cache.
    if (s.lodHandle) s.cache.Attach(s.layer, static_cast<uint32_t>(lod), false);
  }
  // exchange lets exactly one call through, even with several threads. That call uses up the
  // report even if it finds nothing missing.
  if (masksReported.exchange(true)) return;
  for (int i = 0; i < kSlotCount; ++i) {
    const MaterialMaskSlot& s = slots[static_cast<std::size_t>(i)];
    const char* name = kSlotNames[static_cast<std::size_t>(i)];
    if (!s.layer) {
      auto line = LegacyLog().LockLine();
      LegacyLog().PutColor(TLogColor::LightYellow).PutText("WARN: _DemoInteract: material mask '").PutText(name)
          .PutText("' not loaded!\n").PutColor(TLogColor::Grey);
    } else if (!s.lodHandle) {
      auto line = LegacyLog().LockLine();
      LegacyLog().PutColor(TLogColor::LightYellow).PutText("NOTE: _DemoInteract: material mask '").PutText(name)
          .PutText("' highest LOD not present.\n").PutColor(TLogColor::Grey);
    }
  }
}

// Leaves the slots bound, so it can be called repeatedly. The destructor calls it as well, so the
// bound layers must outlive the context.
void _DemoInteract::ReleaseContext() {
  for (MaterialMaskSlot& s : slots) s.cache.WriteBack();
}

// Tries the selected layers in the order 32-bit, 16-bit, block colour, and the first non-zero
// value wins. A stored zero counts as no colour and falls through to the next. Each layer tried
// without success adds to notFound, so one call can add several misses and a hit.
ColourSample _DemoInteract::ReadVoxelColour(VoxelColourCache& cache, int32_t row, uint32_t flags,
                                            const int32_t pos[3], const float def[4]) {
  ColourSample out;
  // An out-of-range row is still counted, in row 0 or 15, although it finds no layer.
  const int counterRow = std::clamp(row, 0, 15);
  auto& count = cache.counters[static_cast<std::size_t>(counterRow)];
  const _KqVPlotterHead* head = cache.collection;
  const bool rowOk = head && row >= 0 && row < head->GetViewCount();
  auto lodOf = [&](int32_t slot) -> yq::database::LayerLod* {
    if (!rowOk || slot < 0 || slot >= kPlotterSlotCount) return nullptr;
    yq::database::LayerLod* l = head->GetView(row).slots[static_cast<std::size_t>(slot)].lod;
    return l && l->GetBtCount() ? l : nullptr;
  };
  const yq::database::Vec3i p{pos[0], pos[1], pos[2]};
  if (flags & VoxelColourCache::kColour32) {
    yq::database::LayerLod* l = lodOf(cache.colourSlots[0]);
    const uint32_t v = l ? l->ReadVoxel32(p, 0) : 0;
    if (v) {
      ++count.found;
      const Rgb c = Vec3FromPacked111110(v);
      out = {{c.r, c.g, c.b, 1.0f}, static_cast<uint8_t>(row), 32};
      return out;
    }
    ++count.notFound;
  }
  if (flags & VoxelColourCache::kColour16) {
    yq::database::LayerLod* l = lodOf(cache.colourSlots[1]);
    // This read needs the position in storage order, unlike the 32-bit one, which takes p
    // directly.
    const uint16_t v = l ? l->ReadVoxel16(l->StorageOrder(p), 0) : 0;
    if (v) {
      ++count.found;
      // The first component sits in the low 5 bits, the second in the next 6 and the third in the
      // top 5: 0x07E0 gives (0, 1, 0).
      out = {{float(v & 0x1f) / 31.0f, float((v >> 5) & 0x3f) / 63.0f, float(v >> 11) / 31.0f, 1.0f},
             static_cast<uint8_t>(row), 16};
      return out;
    }
    ++count.notFound;
  }
  if (flags & VoxelColourCache::kBlockColour) {
    yq::database::LayerLod* l = lodOf(cache.colourSlots[2]);
    // One 64-bit block covers 4 x 2 x 2 voxels: the layer is addressed by block.
    const yq::database::Vec3i block{pos[0] >> 2, pos[1] >> 1, pos[2] >> 1};
    const uint64_t v = l ? l->ReadVoxel64(block, 0) : 0;
    if (v) {
      ++count.found;
      const uint32_t sh = static_cast<uint32_t>(row + cache.blockShift) & 31u;
      // Picks one of the 16 voxels in the block, x counting 1, y 4 and z 8. With sh = 0, position
      // (5,3,2) lies in block (1,1,1) at slot 1 + 4 + 0 = 5. The unsigned casts suit negative
      // positions: x = -1 is block -1, column 3.
      const unsigned slot = ((static_cast<uint32_t>(pos[0]) >> sh) & 3u) + 4u * ((static_cast<uint32_t>(pos[1]) >> sh) & 1u) +
                            8u * ((static_cast<uint32_t>(pos[2]) >> sh) & 1u);
      const Rgb c = DecodeC4Slot(v, slot);
      out = {{c.r, c.g, c.b, 1.0f}, static_cast<uint8_t>(row), 4};
      return out;
    }
    ++count.notFound;
  }
  std::copy(def, def + 4, out.colour);
  out.level = 255;
  out.tag = 0;
  return out;
}

}  // namespace yq::volume
