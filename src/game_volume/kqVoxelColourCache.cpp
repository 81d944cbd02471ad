/*
 * Answers colour queries per position and LOD by reading the voxel colour first and, where there
 * is none, blending eight cells of the next coarser LOD. SampleColour and SampleColourFiltered
 * call each other with a rising LOD, and the top LOD ends the recursion. Each LOD table is a small
 * window of cells that follows the lookups, and its entries record found colours as well as
 * "nothing here". InitLods has to run before the windows are used; without it the last LOD is -1
 * and samples are plain reads with no blending.
 */
#include "game_volume/kqVoxelColourCache.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "game_volume/kqVolumeInteract.h"

namespace yq::volume {

namespace {

// Both tests are negated so that NaN fails the first one and packs as 0. For example 0.5 gives
// 128, while 1.0 gives 256 and is held at 255.
uint8_t PackChannel(float c) noexcept {
  const float v = c * 256.0f;
  if (!(v > 0.0f)) return 0;
  if (!(v < 255.0f)) return 255;
  return static_cast<uint8_t>(v);
}

// Differences of cell coordinates wrap in 32-bit two's complement.
int32_t WrapDiff(int32_t a, int32_t b) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t WrapAdd(int32_t a, int32_t b) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// Alpha 0 makes this default vanish from a blend, since corners are weighted by their alpha before
// they are summed.
constexpr float kFilterDefault[4] = {1.0f, 0.0f, 0.0f, 0.0f};

}  // namespace

// The eight weights sum to 1. Corner 5 (binary 101) is high in x and z and low in y, so it weighs
// fx * (1 - fy) * fz.
std::array<float, 4> TrilerpColour(const std::array<std::array<float, 4>, 8>& c, float fx, float fy, float fz) {
  std::array<float, 4> r{};
  for (int j = 0; j < 8; ++j) {
    const float w = ((j & 1) ? fx : 1.0f - fx) * ((j >> 1 & 1) ? fy : 1.0f - fy) * ((j >> 2 & 1) ? fz : 1.0f - fz);
    for (int k = 0; k < 4; ++k) r[static_cast<std::size_t>(k)] += w * c[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)];
  }
  return r;
}

void VoxelColourCache::Entry::SetColour(const float c[4]) noexcept {
  rgba = uint32_t{PackChannel(c[0])} | uint32_t{PackChannel(c[1])} << 8 | uint32_t{PackChannel(c[2])} << 16 |
         uint32_t{PackChannel(c[3])} << 24;
}

// A sample level of 255 narrows to -1, the invalid mark, so a caller that wants to keep such a
// result must overwrite the level afterwards.
void VoxelColourCache::Entry::Set(const ColourSample& s) noexcept {
  SetColour(s.colour);
  level = static_cast<int8_t>(s.level);
  tag = s.tag;
}

ColourSample VoxelColourCache::Entry::Unpacked() const noexcept {
  ColourSample s;
  for (int k = 0; k < 4; ++k) s.colour[k] = static_cast<float>(rgba >> (8 * k) & 0xFFu) / 255.0f;
  s.level = static_cast<uint8_t>(level);
  s.tag = tag;
  return s;
}

// One mask test covers both ends: with mask 7 the differences 0 to 7 pass, 8 has a higher bit set,
// and -1 becomes 0xFFFFFFFF and fails too.
bool VoxelColourCache::LodTable::Contains(const int32_t cell[3]) const noexcept {
  for (int a = 0; a < 3; ++a)
    if (static_cast<uint32_t>(WrapDiff(cell[a], origin[a])) & ~static_cast<uint32_t>(kMask[a])) return false;
  return true;
}

// Low bits alone pick the slot, so cell (9, -1, 2) lands in (2 * 4 + 3) * 8 + 1 = 89. Cells of one
// window never share a slot, but distant cells do: check Contains or call Follow first.
VoxelColourCache::Entry& VoxelColourCache::LodTable::At(const int32_t c[3]) noexcept {
  return entries[((c[2] & 3) * 4 + (c[1] & 3)) * 8 + (c[0] & 7)];
}

void VoxelColourCache::LodTable::InvalidateAll() noexcept {
  for (int i = 0; i < kEntries; ++i) entries[i].level = -1, entries[i].tag = 0;
  invalidated += kEntries;
  ++fullResets;
}

// Moves by the least amount that brings the cell in. With origin 10 in x, cell 20 moves it by 10 -
// 7 = 3 to the window 13..20, and cell 8 moves it by -2.
void VoxelColourCache::LodTable::Follow(const int32_t c[3]) noexcept {
  int32_t d[3];
  for (int a = 0; a < 3; ++a) {
    // The side is the plain signed comparison, not the wrapped difference's sign: the
    // first lookup (origin at the top of the range) puts the origin on the cell itself,
    // negative cells included.
    const int32_t diff = WrapDiff(c[a], origin[a]);
    d[a] = c[a] < origin[a] ? diff : std::max(WrapDiff(diff, kMask[a]), 0);
  }
  Scroll(d[0], d[1], d[2]);
}

void VoxelColourCache::LodTable::Scroll(int32_t dx, int32_t dy, int32_t dz) noexcept {
  const int32_t d[3] = {dx, dy, dz};
  bool whole = false;
  for (int a = 0; a < 3; ++a) whole |= d[a] < -kSize[a] || d[a] >= kSize[a];
  if (whole) {
    InvalidateAll();
  } else {
    // A slot keeps its cell when that cell stays inside the moved window.
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
          const int32_t slot[3] = {x, y, z};
          bool leaves = false;
          for (int a = 0; a < 3; ++a) {
            // Offset in the old window of the cell this slot holds. With origin 10 and a move of
            // 3, slot 2 holds cell 10 at offset 0 and is dropped; slot 5 holds cell 13 at offset 3
            // and stays.
            const int32_t k = static_cast<int32_t>(static_cast<uint32_t>(slot[a] - origin[a]) & static_cast<uint32_t>(kMask[a]));
            leaves |= k - d[a] < 0 || k - d[a] >= kSize[a];
          }
          if (!leaves) continue;
          Entry& e = entries[(z * 4 + y) * 8 + x];
          e.level = -1, e.tag = 0;
          ++invalidated;
        }
  }
  // The origin changes last because the loop above still needs the old one to tell which cell each
  // slot holds.
  for (int a = 0; a < 3; ++a) origin[a] = WrapAdd(origin[a], d[a]);
}

void VoxelColourCache::ReleaseLods() noexcept {
  for (LodTable& t : tables) t = LodTable{};
  firstLod = 0, lastLod = -1;
}

// A last LOD below the first sets up no table. Borrowed storage is indexed from the first LOD of
// the range, is overwritten here and must outlive the tables.
int32_t VoxelColourCache::InitLods(uint64_t range, Entry* storage) {
  ReleaseLods();
  const int32_t lo = std::clamp(static_cast<int32_t>(static_cast<uint32_t>(range & 0xFFFFFFFFu)), 0, kMaxLods - 1);
  const int32_t hi = std::clamp(static_cast<int32_t>(static_cast<uint32_t>(range >> 32)), -1, kMaxLods - 1);
  firstLod = lo, lastLod = hi;
  for (int32_t l = lo; l <= hi; ++l) {
    LodTable& t = tables[static_cast<std::size_t>(l)];
    t = LodTable{};
    if (storage) {
      t.entries = storage + static_cast<std::ptrdiff_t>(l - lo) * kEntries;
    } else {
      t.owned.reset(new (std::nothrow) Entry[kEntries]);
      if (!t.owned) {
        ReleaseLods();
        return -1;
      }
      t.entries = t.owned.get();
    }
    for (int i = 0; i < kEntries; ++i) t.entries[i] = Entry{};
    t.entryCount = kEntries;
  }
  return 0;
}

ColourSample VoxelColourCache::SampleColour(ColourRange& range, uint32_t flags, const int32_t pos[3], int32_t lod,
                                            int32_t topLod, int32_t firstCached, const float def[4]) {
  const int32_t top = std::min(topLod, lastLod);
  range = {};
  const bool cached = lod >= firstCached && lod >= firstLod && lod <= lastLod && tables[static_cast<std::size_t>(lod)].entries;
  const int row = std::clamp(lod, 0, 15);
  if (!cached) {
    ColourSample s = _DemoInteract::ReadVoxelColour(*this, lod, flags, pos, def);
    if (s.tag != 0) {
      range = {lod, lod};
      return s;
    }
    if (lod < top) return SampleColourFiltered(range, flags, pos, lod + 1, topLod, firstCached, kFilterDefault);
    return s;
  }
  LodTable& t = tables[static_cast<std::size_t>(lod)];
  const int32_t shift = std::clamp(lod + lodBase, 0, 31);
  // The right shift rounds down for negative positions too: with shift 3, position 37 is in cell 4
  // and -1 in cell -1.
  const int32_t cell[3] = {pos[0] >> shift, pos[1] >> shift, pos[2] >> shift};
  ++t.lookups;
  if (!t.Contains(cell)) {
    ++t.windowMisses;
    t.Follow(cell);
  } else {
    ++t.windowHits;
    const Entry& e = t.At(cell);
    // An entry counts when it has a colour or when its level is above this LOD, which marks a cell
    // already found empty. Flags and default are not part of the key.
    if (e.tag != 0 || e.level > lod) {
      ++counters[static_cast<std::size_t>(row)].cacheHits;
      range = {e.level, e.level};
      return e.Unpacked();
    }
  }
  ++counters[static_cast<std::size_t>(row)].recomputes;
  // This reference survives the recursion below, which touches only the windows of coarser LODs.
  Entry& e = t.At(cell);
  ColourSample s = _DemoInteract::ReadVoxelColour(*this, lod, flags, pos, def);
  if (s.tag != 0) {
    e.Set(s);
    range = {s.level, s.level};
    return s;
  }
  if (lod >= top) {
    e.SetColour(def);
    e.tag = 0;
    e.level = static_cast<int8_t>(lod + 1);
    return s;
  }
  s = SampleColourFiltered(range, flags, pos, lod + 1, topLod, firstCached, kFilterDefault);
  e.Set(s);
  // Without this a blend that found nothing would be stored as -1 and computed again at every
  // lookup.
  e.level = static_cast<int8_t>(s.level == 255 ? lod + 1 : s.level);
  return s;
}

ColourSample VoxelColourCache::SampleColourFiltered(ColourRange& range, uint32_t flags, const int32_t pos[3],
                                                    int32_t lod, int32_t topLod, int32_t firstCached,
                                                    const float def[4]) {
  ColourSample out;
  std::copy(def, def + 4, out.colour);
  range = {};
  const int32_t shift = lod + lodBase;
  if (shift < 0 || shift > 30 || lod > kMaxLods) return out;
  const int32_t top = std::min(topLod, lastLod);
  const int64_t s = int64_t{1} << shift, h = s / 2;
  int64_t b[3];
  float f[3];
  for (int a = 0; a < 3; ++a) {
    // Snaps down to the lattice of cell centres. With s = 8 and position 37, b is 36 and f is
    // 0.125, between the centres 36 and 44.
    b[a] = ((int64_t{pos[a]} - h) & ~(s - 1)) + h;
    f[a] = static_cast<float>(static_cast<double>(pos[a] - b[a]) / static_cast<double>(s));
  }
  // The coarser LODs of the blend always go through the windows, so that every cell is
  // computed once however deep the blend reaches.
  const int32_t cachedFrom = std::min(firstCached, lod);
  std::array<std::array<float, 4>, 8> corners{};
  int32_t lowest = 255, highest = -1, found = 0;
  uint8_t tags = 0;
  for (int j = 0; j < 8; ++j) {
    int32_t corner[3];
    for (int a = 0; a < 3; ++a) {
      const int64_t c = b[a] + ((j >> a) & 1) * s;
      corner[a] = static_cast<int32_t>(std::clamp<int64_t>(c, sampleBox[a], sampleBox[3 + a]));
    }
    ColourRange r;
    const ColourSample sj = SampleColour(r, flags, corner, lod, top, cachedFrom, def);
    auto& cj = corners[static_cast<std::size_t>(j)];
    // Weighting by alpha keeps a transparent corner's colour from tinting the blend; the division
    // by the blended alpha below undoes it.
    for (int k = 0; k < 3; ++k) cj[static_cast<std::size_t>(k)] = sj.colour[k] * sj.colour[3];
    cj[3] = sj.colour[3];
    if (sj.tag == 0) continue;
    // Only the corners with the finest contributing LOD give tags: levels 3, 2, 2 with tags 32,
    // 16, 4 end as 16 | 4 = 20.
    if (r.lowest < lowest) tags = sj.tag;
    else if (r.lowest == lowest) tags |= sj.tag;
    lowest = std::min(lowest, r.lowest);
    highest = std::max(highest, r.highest);
    ++found;
  }
  if (found == 0) return out;
  const std::array<float, 4> blend = TrilerpColour(corners, f[0], f[1], f[2]);
  const float a = blend[3] == 0.0f ? 1.0f : blend[3];
  for (int k = 0; k < 3; ++k) out.colour[k] = blend[static_cast<std::size_t>(k)] / a;
  out.colour[3] = blend[3] / a;
  out.level = static_cast<uint8_t>(lowest > highest ? lod + 1 : lowest);
  out.tag = tags;
  range = {lowest, highest};
  return out;
}

}  // namespace yq::volume
