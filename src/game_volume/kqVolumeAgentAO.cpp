/*
 * Computes ambient occlusion for the surface voxels of a plotter head and stores it as one byte
 * per voxel, 255 being the darkest. CalcAO drives one agent through a fixed order: reset the agent
 * and bind a view, get the helper layers, sample brightness (1 to 255) into the first helper
 * layer, blur that into the AO layer as 255 minus the mean, then average down through the coarser
 * views. Sampling reads occupancy through a small window of BTs that follows the walk over the
 * surface. Cached BTs and the values derived from them carry the stamp of one generation counter,
 * so a window move makes them stale without clearing arrays.
 */
#include "game_volume/kqVolumeAgentAO.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "game_volume/kqVolumeLodKernels.h"
#include "game_volume/kqVolumePlotterHead.h"
#include "kq_t/TableRandom.h"
#include "kq_t/TLogStream.h"
#include "kq_t/tSampleAttr/HUSet.h"

namespace YQPlotterAgent {

using yq::database::Layer;
using yq::database::LayerLod;
using yq::database::Vec3i;

// Weights of the 3 x 3 x 3 blur, 1 / (1 + distance): 1 at the centre, 0.5 at a face neighbour,
// about 0.41 at an edge and 0.37 at a corner. Init fills it only when called with clear set; while
// it is all zero every blurred mean is 0 and every voxel comes out as 255.
std::array<float, 27> blurKernel{};

namespace {

constexpr int kSurfSlot = 25, kAO8Slot = yq::volume::kAmbientOcclusionSlot, kN16Slot = 11;

// Positions are computed in 64 bits and tested with this before they are narrowed, so a coordinate
// past the 32-bit range is skipped instead of wrapping to another place.
bool Fits32(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

// Byte of the 2 x 2 x 2 cell (x, y, z in 0..3) of a 1-bit BT.
unsigned CellByte(unsigned x, unsigned y, unsigned z) {
  // The low bit of each coordinate picks the byte within a group of eight, the high bit picks the
  // group. Cell (3, 0, 0) is 1 + 8 = byte 9; RawPassMode undoes the same packing when it turns a
  // byte number back into a cell.
  return (x & 1u) | (y & 1u) << 1 | (z & 1u) << 2 | (x >> 1) << 3 | (y >> 1) << 4 | (z >> 1) << 5;
}

// Takes offsets of -3 to 3 on each axis and gives 0 to 342; the centre is 171.
int ShellIndex(int x, int y, int z) { return (x + 3) + 7 * (y + 3) + 49 * (z + 3); }

void Log(const char* text) { LegacyLog().PutText(text); }

// The 8-bit voxel at a world position of a LOD (byte x + 4y + 16z), 0 when absent.
uint8_t ReadVoxel8(LayerLod& lod, const std::array<int64_t, 3>& p) {
  // An 8-bit BT holds 4 voxels per axis, which is why the BT position shifts by btShift - 1. With
  // voxelShift 0 and btShift 3, x = 13 lies in BT 3, cell 1. There is no check of the shifts here:
  // the caller must have passed the LOD through UsableLod.
  const uint32_t s = lod.btShift - 1, vs = lod.voxelShift;
  const int64_t b[3] = {p[0] >> s, p[1] >> s, p[2] >> s};
  if (!Fits32(b[0]) || !Fits32(b[1]) || !Fits32(b[2])) return 0;
  yq::database::ReadBtRef* h = lod.GetThreadCachedReadBt({static_cast<int32_t>(b[0]), static_cast<int32_t>(b[1]),
                                                          static_cast<int32_t>(b[2])});
  if (!h->Exists() || !h->GetReadData()) return 0;
  return h->GetReadData()[((p[0] >> vs) & 3) + 4 * ((p[1] >> vs) & 3) + 16 * ((p[2] >> vs) & 3)];
}

// Keeps btShift - 1 from wrapping below zero and the later shifts of 32-bit values within range.
bool UsableLod(const LayerLod* lod) { return lod && lod->btShift >= 1 && lod->btShift <= 30 && lod->voxelShift < lod->btShift; }

}  // namespace

// Returns -1 only for a LOD with unusable shifts. A BT that gives no write data is skipped and
// still returns 0, so 0 does not prove that the voxel was stored.
int WriteVoxel8(LayerLod& lod, const std::array<int32_t, 3>& p, uint8_t value) {
  if (!UsableLod(&lod)) return -1;
  const uint32_t s = lod.btShift - 1, vs = lod.voxelShift;
  uint8_t* d = lod.GetThreadCachedBt({p[0] >> s, p[1] >> s, p[2] >> s})->GetWriteData();
  if (d) d[((p[0] >> vs) & 3) + 4 * ((p[1] >> vs) & 3) + 16 * ((p[2] >> vs) & 3)] = value;
  return 0;
}

// Marks the one-voxel-thick skin just outside a ball of radius a: voxels farther than a that come
// within it after one step towards the centre along some axis. For R = 2, (2, 1, 1) at 2.45 is in,
// because (1, 1, 1) at 1.73 is within 1.9; (2, 2, 0) is out, because (1, 2, 0) is still at 2.24.
// Sample only tests the entries for zero, so the 1 / e weight serves there as a membership mark.
void BuildShellKernel(_AOGenAgent& agent, int R) {
  auto& shell = R == 3 ? agent.shell3 : agent.shell2;
  shell.fill(0.0f);
  const float a = R == 3 ? 2.8f : 1.9f;
  for (int z = -R; z <= R; ++z)
    for (int y = -R; y <= R; ++y)
      for (int x = -R; x <= R; ++x) {
        const float e = std::sqrt(static_cast<float>(x * x + y * y + z * z));
        if (!(e > a)) continue;
        bool near = false;
        const int p[3] = {x, y, z};
        for (int ax = 0; ax < 3 && !near; ++ax) {
          if (p[ax] == 0) continue;
          int q[3] = {p[0], p[1], p[2]};
          q[ax] -= q[ax] > 0 ? 1 : -1;
          near = std::sqrt(static_cast<float>(q[0] * q[0] + q[1] * q[1] + q[2] * q[2])) <= a;
        }
        if (near) shell[static_cast<std::size_t>(ShellIndex(x, y, z))] = 1.0f / e;
      }
}

// With clear false only the window origin and the region are reset; caches, stamps and settings
// stay. With clear true the whole agent is replaced, including its head and view pointers, so the
// caller must bind those and override settings afterwards, as CalcAO does.
void _AOGenAgent::Init(bool clear, int radiusParameter, int groundRowArg) {
  if (!clear) {
    windowOrigin = {0, 0, 0};
    region = Box3::Make(0, 0, 0, 0, 0, 0);
    return;
  }
  *this = _AOGenAgent{};
  region = Box3::Make(0, 0, 0, 0, 0, 0);
  // The radius ends up between 1 and 3. A parameter of 3 gives size 4 and radius 3, the one value
  // for which Sample uses shell3; smaller radii use shell2.
  shellSize = std::clamp(radiusParameter + 1, 2, 4);
  shellRadius = shellSize - 1;
  BuildShellKernel(*this, 2);
  BuildShellKernel(*this, 3);
  groundRow = groundRowArg;
  bias = 0.133f, strength = 0.5f, floor = 0.5f;
  // Openness of a 2 x 2 x 2 cell by its count of empty voxels, indexed by the cell's occupancy
  // byte. It is flat from five to seven empties: one, two or three occupied voxels all give 0.625,
  // while a cell with none gives 1 and a full one 0.
  static constexpr float v[9] = {0, 1, 2, 3, 4, 5, 5, 5, 8};
  for (int i = 0; i < 256; ++i) openTable[static_cast<std::size_t>(i)] = v[8 - __builtin_popcount(static_cast<unsigned>(i))] / 8.0f;
  for (int c = -1; c <= 1; ++c)
    for (int b = -1; b <= 1; ++b)
      for (int a = -1; a <= 1; ++a)
        blurKernel[static_cast<std::size_t>((a + 1) + 3 * (b + 1) + 9 * (c + 1))] =
            1.0f / (1.0f + std::sqrt(static_cast<float>(a * a + b * b + c * c)));
}

// Needs head and view bound and mode set. A helper layer is first looked up by name among the
// view's auxiliary slots and requested from the head only when it is not there. Returns 0, or the
// head's negative result; the layer and LOD pointers are assigned only on success.
int32_t _AOGenAgent::PrepareHelperLayers() {
  auto prepare = [&](const char* name, int kind, int32_t& aux, Layer*& layer, LayerLod*& lod) -> int32_t {
    aux = -1;
    for (int i = 0; yq::volume::kAuxSlotBase + i < yq::volume::kPlotterSlotCount; ++i) {
      const auto& e = view->slots[static_cast<std::size_t>(yq::volume::kAuxSlotBase + i)];
      if (e.layer && e.lod && e.layer->name == name) {
        aux = i;
        break;
      }
    }
    if (aux < 0) {
      const int r = head->PrepareGetAuxLayer(name, false, 0, -1, kind, 0);
      if (r < 0) return r;
      aux = r;
      // Only a newly requested slot is shifted to the scale of the pass. One found by name is
      // taken as it stands, so repeated runs do not add up shifts.
      if (mode != 0) head->ShiftSlotScale(yq::volume::kAuxSlotBase + aux, mode, mode);
    }
    const auto& e = view->slots[static_cast<std::size_t>(yq::volume::kAuxSlotBase + aux)];
    layer = e.layer;
    lod = e.lod;
    return 0;
  };
  if (const int32_t r = prepare("aogen0", 29, helperAux, helperLayer, helperLod); r < 0) {
    Log("ERROR: AO: ao_hlp_aux_lay_i[0] < 0\n");
    return r;
  }
  if (verbosity >= 1 && helperLod) {
    const auto& e = view->slots[static_cast<std::size_t>(yq::volume::kAuxSlotBase + helperAux)];
    auto* lm = head->GetLayerManager();
    TLogStream& log = LegacyLog();
    log.PutText("AO hlp layer vox_sdp=").PutUInt(helperLod->voxelShift).PutText(" ");
    log.PutText("\nAO hlp[0] layer:\n")
        .PutText("  aux_i=")
        .PutInt(helperAux)
        .PutText(" (plotter's layer #")
        .PutInt(helperAux + yq::volume::kAuxSlotBase)
        .PutText(") lay_id=")
        .PutInt(e.layerIndex)
        .PutText(" is_same=")
        .PutText(lm && lm->GetLayer(e.layerIndex) == e.layer ? "Yes \n" : "NO! \n")
        .PutText("  name='")
        .PutText(helperLayer ? helperLayer->name.c_str() : "?")
        .PutText("'\n")
        .PutText(" lod: sdp=")
        .PutUInt(helperLod->voxelShift)
        .PutText("\n\n");
  }
  if (const int32_t r = prepare("aogen1", 0, helper2Aux, helper2Layer, helper2Lod); r < 0) {
    // CalcAO goes on whatever this method returns. Clearing the first helper makes RawPassMode
    // return at once and BlurToAOLayer stop after its log line.
    helperAux = -1;
    helperLayer = nullptr;
    helperLod = nullptr;
    Log("ERROR: AOGen: No more aux layers available!\n");
    return r;
  }
  return 0;
}

// Recentres the window on BT p. The new generation makes every cached openness value stale, which
// is needed because those caches are keyed by coordinates relative to the window. BTs still inside
// the new window are re-stamped instead of read again: after a step of +1 in x, old columns 0 and
// 1 become -1 and 0, so up to 18 of 27 slots survive and column 1 loads on demand.
void _AOGenAgent::MoveWindow(const std::array<int32_t, 3>& p) {
  if (generation != 0 && p == windowOrigin) return;
  const int32_t old = generation++;
  const std::array<int32_t, 3> from = windowOrigin;
  windowOrigin = p;
  if (old == 0) return;
  int64_t d[3];
  for (int a = 0; a < 3; ++a) {
    // The difference is taken in 64 bits since two 32-bit positions can lie farther apart than 32
    // bits hold. Beyond 2 BTs on an axis the old and new windows share nothing, so there is
    // nothing to carry over.
    d[a] = int64_t{p[static_cast<std::size_t>(a)]} - from[static_cast<std::size_t>(a)];
    if (d[a] < -2 || d[a] > 2) return;
  }
  // Kept slots go through a scratch copy, so no slot is overwritten before it is read.
  std::array<std::pair<int, GeomSlot>, 27> keep;
  int n = 0;
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        const int slot = (x + 1) + 4 * (y + 1) + 16 * (z + 1);
        if (slotStamp[static_cast<std::size_t>(slot)] != old) continue;
        const int64_t nx = x - d[0], ny = y - d[1], nz = z - d[2];
        if (nx < -1 || nx > 1 || ny < -1 || ny > 1 || nz < -1 || nz > 1) continue;
        keep[static_cast<std::size_t>(n++)] = {static_cast<int>((nx + 1) + 4 * (ny + 1) + 16 * (nz + 1)),
                                               geomCache[static_cast<std::size_t>(slot)]};
      }
  for (int i = 0; i < n; ++i) {
    const auto& [slot, data] = keep[static_cast<std::size_t>(i)];
    geomCache[static_cast<std::size_t>(slot)] = data;
    slotStamp[static_cast<std::size_t>(slot)] = generation;
    btsMoved += 2;
  }
}

// Gives the 64-byte volume and surface masks of the BT at an offset of -1 to 2 from the window
// origin, loading them on the first request in a generation. The pointers lead into the cache and
// their contents may change with the next MoveWindow. A BT that is absent or out of range reads as
// empty, that is, fully open.
std::pair<const uint8_t*, const uint8_t*> _AOGenAgent::FetchGeomBts(int dx, int dy, int dz) {
  const auto slot = static_cast<std::size_t>((dx + 1) + 4 * (dy + 1) + 16 * (dz + 1));
  GeomSlot& g = geomCache[slot];
  if (slotStamp[slot] == generation) {
    btsReused += 2;
    return {g.volume.data(), g.surface.data()};
  }
  slotStamp[slot] = generation;
  const int64_t by = int64_t{windowOrigin[1]} + dy;
  // Rows under the ground row count as solid with no surface, so their openness is 0 and nothing
  // is read for them. The comparison is in BTs of 8 voxels: with the ground row 0 that CalcAO
  // passes, every row below BT 0 is ground.
  if (by < (groundRow >> 3)) {
    g.volume.fill(0xFF);
    g.surface.fill(0);
    ++groundSlots, ++groundSlots2;
    return {g.volume.data(), g.surface.data()};
  }
  g.volume.fill(0);
  g.surface.fill(0);
  const int64_t b[3] = {int64_t{windowOrigin[0]} + dx, by, int64_t{windowOrigin[2]} + dz};
  if (geomView && Fits32(b[0]) && Fits32(b[1]) && Fits32(b[2])) {
    const Vec3i pos{static_cast<int32_t>(b[0]), static_cast<int32_t>(b[1]), static_cast<int32_t>(b[2])};
    for (auto [slotIndex, out] : {std::pair{0, &g.volume}, std::pair{kSurfSlot, &g.surface}}) {
      LayerLod* lod = geomView->slots[static_cast<std::size_t>(slotIndex)].lod;
      if (!lod) continue;
      yq::database::ReadBtRef* h = lod->GetThreadCachedReadBt(pos);
      if (h->Exists() && h->GetReadData()) std::memcpy(out->data(), h->GetReadData(), 64);
    }
  }
  btsLoaded += 2;
  return {g.volume.data(), g.surface.data()};
}

// Openness of one voxel of the window: 1 empty, 0.5 on the surface, 0 buried. The cache covers -3
// to 10, which is the 8 voxels of the centre BT plus the shell's reach of 3 on both sides; other
// coordinates are worked out on each call. For x = -3 the BT offset is -1 and the voxel within it
// 5.
float _AOGenAgent::Openness(int x, int y, int z) {
  const bool cached = x >= -3 && x <= 10 && y >= -3 && y <= 10 && z >= -3 && z <= 10;
  const auto i = cached ? static_cast<std::size_t>((x + 3) + 14 * (y + 3) + 196 * (z + 3)) : 0;
  if (cached && fullStamp[i] == generation) return fullValue[i];
  const int bx = std::clamp(x >> 3, -1, 2), by = std::clamp(y >> 3, -1, 2), bz = std::clamp(z >> 3, -1, 2);
  const auto [vol, surf] = FetchGeomBts(bx, by, bz);
  const unsigned bit = yq::volume::OccupancyIndex(static_cast<unsigned>(x & 7), static_cast<unsigned>(y & 7),
                                                  static_cast<unsigned>(z & 7));
  const bool set = (vol[bit >> 3] >> (bit & 7)) & 1, surface = (surf[bit >> 3] >> (bit & 7)) & 1;
  const float v = !set ? 1.0f : surface ? 0.5f : 0.0f;
  if (cached) fullStamp[i] = generation, fullValue[i] = v;
  return v;
}

// The same measure for cells of two voxels per side, so the centre BT spans 0 to 3 and the cache
// -3 to 6. Any surface voxel in the cell lifts the result into the upper half: a cell whose single
// occupied voxel is a surface one gives 0.5 * 0.625 + 0.5 = 0.8125.
float _AOGenAgent::HalfOpenness(int x, int y, int z) {
  const bool cached = x >= -3 && x <= 6 && y >= -3 && y <= 6 && z >= -3 && z <= 6;
  const auto i = cached ? static_cast<std::size_t>((x + 3) + 10 * (y + 3) + 100 * (z + 3)) : 0;
  if (cached && halfStamp[i] == generation) return halfValue[i];
  const int bx = std::clamp(x >> 2, -1, 2), by = std::clamp(y >> 2, -1, 2), bz = std::clamp(z >> 2, -1, 2);
  const auto [vol, surf] = FetchGeomBts(bx, by, bz);
  const unsigned byte = CellByte(static_cast<unsigned>(x & 3), static_cast<unsigned>(y & 3), static_cast<unsigned>(z & 3));
  const float s = surf[byte] != 0 ? 0.5f : 0.0f;
  const float v = (1.0f - s) * openTable[vol[byte]] + s;
  if (cached) halfStamp[i] = generation, halfValue[i] = v;
  return v;
}

// Sums the offsets to the empty voxels among the 27 around the point and normalises the sum; the
// 0.9 threshold leaves out surface voxels at 0.5. Over a flat floor the nine empty voxels above
// add up to (0, 9, 0), giving (0, 1, 0).
_AOGenAgent::Vec3 _AOGenAgent::EstimateNormal(int x, int y, int z) {
  if (verbosity >= 2) TableRandom(0);  // the debug-draw hook's draw
  float s[3] = {0, 0, 0};
  for (int c = -1; c <= 1; ++c)
    for (int b = -1; b <= 1; ++b)
      for (int a = -1; a <= 1; ++a)
        if (Openness(x + a, y + b, z + c) >= 0.9f) s[0] += static_cast<float>(a), s[1] += static_cast<float>(b), s[2] += static_cast<float>(c);
  float len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  // A symmetric neighbourhood sums to zero. The zero vector is returned then, no shell direction
  // passes the half-space test in Sample, and with CalcAO's settings the voxel is stored at the
  // minimum, 1.
  if (len == 0.0f) len = 1.0f;
  return {s[0] / len, s[1] / len, s[2] / len};
}

// Measures how open the half-space along n is, once in voxels and once in cells of two voxels, and
// joins both into one brightness. Coordinates are relative to the window; n should have unit
// length. The result can be negative, which the store step of RawPassMode raises to 1.
float _AOGenAgent::Sample(int x, int y, int z, const Vec3& n, bool withNormal) {
  const float factor = withNormal ? 2.0f : 3.0f;
  auto mean33 = [&](auto&& fn, int px, int py, int pz) {
    float sum = 0.0f;
    for (int c = -1; c <= 1; ++c)
      for (int b = -1; b <= 1; ++b)
        for (int a = -1; a <= 1; ++a) sum += fn(px + a, py + b, pz + c);
    sum += fn(px - 2, py, pz) + fn(px + 2, py, pz) + fn(px, py - 2, pz) + fn(px, py + 2, pz) + fn(px, py, pz - 2) +
           fn(px, py, pz + 2);
    // The 27 neighbours and 6 points two steps out make 33 samples, hence the factor of about 1 /
    // 33.
    return sum * 0.030303f;
  };
  auto full = [&](int a, int b, int c) { return Openness(a, b, c); };
  auto half = [&](int a, int b, int c) { return HalfOpenness(a, b, c); };
  const float o1 = mean33(full, x, y, z);
  // Moves the centre from which the shell is seen along the normal, by one voxel at most. Over a
  // flat floor (solid below, one surface layer, empty above) o1 is 0.5, so with factor 3 d1 is
  // (0.25 - 0.5) * 3 = -0.75 and the centre rises 0.75 voxel out of the surface.
  const float d1 = std::clamp((o1 * o1 - 0.5f) * factor, -1.0f, 1.0f);
  const Vec3 c1{-d1 * n[0], -d1 * n[1], -d1 * n[2]};
  const int qx = x >> 1, qy = y >> 1, qz = z >> 1;
  const float o2 = mean33(half, qx, qy, qz);
  const float d2 = std::clamp((o2 * o2 - 0.5f) * factor, -1.0f, 1.0f);
  const Vec3 c2{-d2 * n[0], -d2 * n[1], -d2 * n[2]};
  const auto& shell = shellRadius == 3 ? shell3 : shell2;
  // The tiny starting weights keep the divisions below defined when no shell voxel lies in the
  // half-space.
  double S1 = 0, W1 = 1e-10, S2 = 0, W2 = 1e-10, S0 = 0, N0 = 1e-10;
  auto weightOf = [&](float c) {
    // c is the cosine between the normal and the direction to the shell voxel, so grazing
    // directions count less. At c = 0.5 the weight is 0.75, or 0.875 when a normal is given.
    const float k = 1.0f - c;
    return withNormal ? 1.0f - k * k * k : 1.0f - k * k;
  };
  for (int sz = -3; sz <= 3; ++sz)
    for (int sy = -3; sy <= 3; ++sy)
      for (int sx = -3; sx <= 3; ++sx) {
        if (shell[static_cast<std::size_t>(ShellIndex(sx, sy, sz))] == 0.0f) continue;
        const float s[3] = {static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz)};
        for (int pass = 0; pass < 2; ++pass) {
          const Vec3& centre = pass == 0 ? c1 : c2;
          const float u[3] = {s[0] - centre[0], s[1] - centre[1], s[2] - centre[2]};
          const float nu = n[0] * u[0] + n[1] * u[1] + n[2] * u[2];
          if (!(nu > 0.0f)) continue;
          const float c = nu / std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
          const float w = weightOf(c);
          if (pass == 0) {
            const float v = Openness(x + sx, y + sy, z + sz);
            S1 += w * v, W1 += w, S0 += v, N0 += 1;
          } else {
            const float v = HalfOpenness(qx + sx, qy + sy, qz + sz);
            S2 += w * v, W2 += w;
          }
        }
      }
  // A lifts a mean by strength and bias, and the clamp keeps it between floor and 1. With CalcAO's
  // 0.5 and 0.03333, a mean of 0.8 at every scale gives 0.933, t = 0.867 and m = 0.733. The final
  // blend then returns m itself, since a0 matters only where it is below m. Full openness gives 1.
  auto clampF = [&](float t) { return floor > t ? floor : std::min(1.0f, t); };
  auto A = [&](float v) { return v * strength + (1.0f - strength) + bias; };
  const float a1 = clampF(A(static_cast<float>(S1 / W1)));
  const float t = 1.0f - 2.0f * (1.0f - a1);
  const float a2 = clampF(A(static_cast<float>(S2 / W2)));
  const float m = std::min(t, a2) + t - 1.0f;
  const float a0 = clampF(A(static_cast<float>(S0 / N0)));
  const float m2 = m * m, Z = 3.0f * m2 * m2 - 2.0f * m2 * m2 * m2;
  return std::min(a0, m) * (1.0f - Z) + m * Z;
}

void _AOGenAgent::RawPass(const Box3* aabb) {
  if (mode >= 0 && mode <= 2) RawPassMode(mode, aabb);
}

// Writes one brightness sample per occupied unit of the surface layer: a voxel in mode 0, a cell
// of 2 voxels per side in mode 1, one of 4 in mode 2. The helper layer is emptied before the
// shifts are checked. A null box means the whole layer, whereas a box that is not valid samples
// nothing.
void _AOGenAgent::RawPassMode(int m, const Box3* aabb) {
  if (!helperLayer || !view || !helperLod) return;
  helperLayer->ClearAll(true);
  LayerLod* surf = view->slots[kSurfSlot].lod;
  if (!UsableLod(surf) || !UsableLod(helperLod)) return;
  Box3 box;
  if (aabb) {
    box = *aabb;
    if (regionOn) {
      // The box grows by two voxels so that the blur finds neighbours at its edge; BlurToAOLayer
      // takes the same margin off again.
      const int64_t g = 2 * int64_t{view->slots[0].voxelSize};
      auto sat = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
      box = Box3::Make(sat(box.minX - g), sat(box.minY - g), sat(box.minZ - g), sat(box.maxX + g), sat(box.maxY + g),
                       sat(box.maxZ + g));
    }
    region = box;
  } else {
    region = Box3{};
  }
  // Stamp 0 has to mean "never filled", so the counter restarts at 1 together with the zeroed
  // stamps. Restarting the counter alone could bring old entries back to life.
  generation = 1;
  slotStamp.fill(0);
  fullStamp.fill(0);
  halfStamp.fill(0);
  const uint32_t S = surf->btShift;
  const int vs = std::clamp(view->slots[0].voxelShift, 0, 27);
  LayerLod* n16 = view->slots[kN16Slot].lod;
  auto it = aabb && box.IsValid()
                ? surf->ReadBtIteratorAabb(yq::volume::ToDbBox(yq::volume::AlignBox(box, static_cast<int32_t>(surf->btSize))), false)
                : surf->ReadBtIterator(false);
  if (aabb && !box.IsValid()) return;
  auto store = [&](int64_t px, int64_t py, int64_t pz, float r) {
    if (!Fits32(px) || !Fits32(py) || !Fits32(pz)) return;
    const float scaled = r * 255.0f;
    // 0 in the helper layer means "no sample" and the blur skips it, so the darkest value stored
    // is 1. The negated comparison sends NaN there too.
    const int v = !(scaled >= 1.0f) ? 1 : scaled >= 255.0f ? 255 : static_cast<int>(scaled);
    WriteVoxel8(*helperLod, {static_cast<int32_t>(px), static_cast<int32_t>(py), static_cast<int32_t>(pz)},
                static_cast<uint8_t>(v));
  };
  for (; it.IsValid(); it.Next()) {
    const uint8_t* data = it.GetReadData();
    if (!data) continue;
    std::array<uint8_t, 64> bytes;
    std::memcpy(bytes.data(), data, 64);
    const Vec3i b = it.GetBtPos();
    const int64_t o[3] = {int64_t{b.x} << S, int64_t{b.y} << S, int64_t{b.z} << S};
    if (m == 0) {
      MoveWindow({b.x, b.y, b.z});
      for (unsigned n = 0; n < 64; ++n) {
        if (!bytes[n]) continue;
        const int bx = static_cast<int>(((n >> 3) & 1) * 2 + (n & 1)), by = static_cast<int>(((n >> 4) & 1) * 2 + ((n >> 1) & 1)),
                  bz = static_cast<int>(((n >> 5) & 1) * 2 + ((n >> 2) & 1));
        for (int k = 0; k < 8; ++k) {
          if (!((bytes[n] >> k) & 1)) continue;
          // Bit k is the voxel within the cell and byte n the cell within the BT: byte 9, bit 1 is
          // cell 3 in x and so voxel 7.
          const int vx = bx * 2 + (k & 1), vy = by * 2 + ((k >> 1) & 1), vz = bz * 2 + ((k >> 2) & 1);
          const int64_t px = o[0] + (int64_t{vx} << vs), py = o[1] + (int64_t{vy} << vs), pz = o[2] + (int64_t{vz} << vs);
          float r;
          uint16_t stored = 0;
          if (useNormalLayer && n16 && Fits32(px) && Fits32(py) && Fits32(pz))
            stored = n16->ReadVoxel16({static_cast<int32_t>(px), static_cast<int32_t>(pz), static_cast<int32_t>(py)}, 0);
          if (stored) {
            const auto d = YQ_SAMPLE_ATTR::DecodePackedNormal16(stored);
            r = SampleAOWithNormal(vx, vy, vz, {d.x, d.y, d.z});
          } else {
            r = SampleAO(vx, vy, vz, EstimateNormal(vx, vy, vz));
          }
          store(px, py, pz, r);
        }
      }
    } else if (m == 1) {
      // The geometry is read from a view one step coarser, whose BT covers two surface BTs per
      // axis. With voxelShift 0 and btShift 3, surface BT 5 and cell 2 are world x = 44, which is
      // coarse voxel 22: window BT 2, voxel 2 + 4 = 6.
      MoveWindow({b.x >> 1, b.y >> 1, b.z >> 1});
      for (unsigned n = 0; n < 64; ++n) {
        if (!bytes[n]) continue;
        const int k[3] = {static_cast<int>(((n >> 3) & 1) * 2 + (n & 1)), static_cast<int>(((n >> 4) & 1) * 2 + ((n >> 1) & 1)),
                          static_cast<int>(((n >> 5) & 1) * 2 + ((n >> 2) & 1))};
        const int v[3] = {k[0] + 4 * (b.x & 1), k[1] + 4 * (b.y & 1), k[2] + 4 * (b.z & 1)};
        const float r = SampleAO(v[0], v[1], v[2], EstimateNormal(v[0], v[1], v[2]));
        store(o[0] + (int64_t{k[0]} << (vs + 1)), o[1] + (int64_t{k[1]} << (vs + 1)), o[2] + (int64_t{k[2]} << (vs + 1)), r);
      }
    } else {
      // Two steps coarser, a geometry BT covers four surface BTs per axis. The eight consecutive
      // bytes of a group form one octant of the surface BT, and a single set bit among them is
      // enough for a sample.
      MoveWindow({b.x >> 2, b.y >> 2, b.z >> 2});
      for (int g = 0; g < 8; ++g) {
        bool any = false;
        for (int i = 0; i < 8; ++i) any = any || bytes[static_cast<std::size_t>(8 * g + i)];
        if (!any) continue;
        const int gg[3] = {g & 1, (g >> 1) & 1, (g >> 2) & 1};
        const int v[3] = {2 * (b.x & 3) + gg[0], 2 * (b.y & 3) + gg[1], 2 * (b.z & 3) + gg[2]};
        const float r = SampleAO(v[0], v[1], v[2], EstimateNormal(v[0], v[1], v[2]));
        store(o[0] + (int64_t{gg[0]} << (vs + 2)), o[1] + (int64_t{gg[1]} << (vs + 2)), o[2] + (int64_t{gg[2]} << (vs + 2)), r);
      }
    }
  }
}

// The caller must set helperOrigin to even coordinates and raise the generation when it changes,
// or the group of the previous origin is returned. Absent BTs read as zero.
const uint8_t* _AOGenAgent::FetchHelperBts(int xBit, int yBit, int zBit) {
  const auto i = static_cast<std::size_t>((xBit & 1) + 2 * (yBit & 1) + 4 * (zBit & 1));
  if (helperStamp[i] == generation) {
    ++btsReused;
    return helperGroup[i].data();
  }
  // The whole 2 x 2 x 2 group of the origin comes in at once: the blur reads across it.
  for (std::size_t j = 0; j < helperGroup.size(); ++j) {
    helperStamp[j] = generation;
    helperGroup[j].fill(0);
    const int64_t b[3] = {int64_t{helperOrigin[0]} + int64_t(j & 1), int64_t{helperOrigin[1]} + int64_t((j >> 1) & 1),
                          int64_t{helperOrigin[2]} + int64_t((j >> 2) & 1)};
    if (helperLod && Fits32(b[0]) && Fits32(b[1]) && Fits32(b[2])) {
      yq::database::ReadBtRef* h = helperLod->GetThreadCachedReadBt(
          {static_cast<int32_t>(b[0]), static_cast<int32_t>(b[1]), static_cast<int32_t>(b[2])});
      if (h->Exists() && h->GetReadData()) std::memcpy(helperGroup[j].data(), h->GetReadData(), 64);
    }
    ++btsLoaded;
  }
  return helperGroup[i].data();
}

// Turns the brightness samples into occlusion: each non-empty helper voxel gets the weighted mean
// of the samples around it, and 255 minus that goes to the AO layer. The helper layer is scratch
// space and is emptied at the end.
void _AOGenAgent::BlurToAOLayer() {
  if (!helperLayer) {
    Log("ERROR: ao_hlp_layer[0] missing!\n");
    return;
  }
  if (!helperLod || !UsableLod(helperLod)) {
    Log("ERROR: hlplod[0] missing!\n");
    return;
  }
  LayerLod* ao8 = view ? view->slots[kAO8Slot].lod : nullptr;
  const int64_t w = view ? view->slots[0].voxelSize : 1;
  const int vs = view ? std::clamp(view->slots[0].voxelShift, 0, 27) : 0;
  const bool useRegion = regionOn && region.IsValid();
  if (useRegion) {
    auto sat = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    region = Box3::Make(sat(region.minX + 2 * w), sat(region.minY + 2 * w), sat(region.minZ + 2 * w),
                        sat(region.maxX - 2 * w), sat(region.maxY - 2 * w), sat(region.maxZ - 2 * w));
  }
  generation = 1;
  slotStamp.fill(0);
  helperStamp.fill(0);
  bool first = true;
  const int shift = mode + vs;
  if (shift < 0 || shift > 27) {  // no scale the helper can have: nothing to blur
    helperLod->Clear();
    return;
  }
  for (auto it = helperLod->ReadBtIterator(false); it.IsValid(); it.Next()) {
    const Vec3i b = it.GetBtPos();
    // Clearing the low bit rounds down to the 2 x 2 x 2 group, for negative positions too: 5
    // becomes 4 and -1 becomes -2. Consecutive BTs of one group share a single load.
    const std::array<int32_t, 3> origin = {b.x & ~1, b.y & ~1, b.z & ~1};
    if (first || origin != helperOrigin) {
      if (!first) ++generation;
      helperOrigin = origin;
      first = false;
    }
    const uint8_t* own = FetchHelperBts(b.x & 1, b.y & 1, b.z & 1);
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          if (!own[x + 4 * y + 16 * z]) continue;
          const int64_t p[3] = {(int64_t{b.x} << (shift + 2)) + (int64_t{x} << shift),
                                (int64_t{b.y} << (shift + 2)) + (int64_t{y} << shift),
                                (int64_t{b.z} << (shift + 2)) + (int64_t{z} << shift)};
          if (useRegion && !(region.minX <= p[0] && p[0] < region.maxX && region.minY <= p[1] && p[1] < region.maxY &&
                             region.minZ <= p[2] && p[2] < region.maxZ))
            continue;
          double S = 0, W = 1e-20;
          for (int c = -1; c <= 1; ++c)
            for (int bb = -1; bb <= 1; ++bb)
              for (int a = -1; a <= 1; ++a) {
                // The step is two view voxels in world units whatever the mode: two helper voxels
                // in mode 0, one in mode 1. Neighbours without a sample add neither value nor
                // weight, so empty space does not darken a surface voxel.
                const uint8_t v = ReadVoxel8(*helperLod, {p[0] + 2 * w * a, p[1] + 2 * w * bb, p[2] + 2 * w * c});
                if (!v) continue;
                const float k = blurKernel[static_cast<std::size_t>((a + 1) + 3 * (bb + 1) + 9 * (c + 1))];
                S += v * k, W += k;
              }
          ++voxelsBlurred;
          // The mean is truncated, so 100.7 gives 155. A mean that rounding leaves just under 255
          // gives 1, and the threshold keeps such open voxels from being written.
          const int o = 255 - static_cast<int>(S / W);
          if (o > 1 && ao8 && UsableLod(ao8) && Fits32(p[0]) && Fits32(p[1]) && Fits32(p[2])) {
            WriteVoxel8(*ao8, {static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1]), static_cast<int32_t>(p[2])},
                        static_cast<uint8_t>(o));
            ++voxelsOccluded;
          }
        }
  }
  helperLod->Clear();
}

// Rebuilds the AO BTs of view i + 1 from those of view i, each visited BT being zeroed first.
// Returns without touching the coarser view when the finer one has no AO BTs.
void _AOGenAgent::DownsampleAOLod(int i, const Box3* aabb) {
  if (!head || i < 0 || i + 1 >= head->GetViewCount()) return;
  LayerLod* src = head->GetView(i).slots[kAO8Slot].lod;
  LayerLod* dst = head->GetView(i + 1).slots[kAO8Slot].lod;
  if (!src || src->GetBtCount() == 0 || !dst || !UsableLod(dst)) return;
  yq::database::BtIterator it = [&] {
    if (aabb && aabb->IsValid()) {
      auto sat = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
      const Box3 frame = Box3::Make(sat(int64_t{aabb->minX} * 2), sat(int64_t{aabb->minY} * 2), sat(int64_t{aabb->minZ} * 2),
                                    sat(int64_t{aabb->maxX} * 2), sat(int64_t{aabb->maxY} * 2), sat(int64_t{aabb->maxZ} * 2));
      return dst->BtIteratorAabb(yq::volume::ToDbBox(yq::volume::AlignBox(frame, static_cast<int32_t>(dst->btSize))), true);
    }
    return dst->BtIterator(true);
  }();
  for (; it.IsValid(); it.Next()) {
    const Vec3i t = it.GetBtPos();
    uint8_t* out = it.GetWriteData();
    if (!out) continue;
    std::memset(out, 0, 64);
    bool any = false;
    // Each of the eight source BTs fills one octant of the target. For c = 1 and gx = 1 the target
    // cell is x = 3, averaged from source cells 2 and 3.
    for (int c = 0; c < 8; ++c) {
      const int64_t s[3] = {(int64_t{t.x} << 1) + (c & 1), (int64_t{t.y} << 1) + ((c >> 1) & 1), (int64_t{t.z} << 1) + ((c >> 2) & 1)};
      if (!Fits32(s[0]) || !Fits32(s[1]) || !Fits32(s[2])) continue;
      yq::database::ReadBtRef* h =
          src->GetThreadCachedReadBt({static_cast<int32_t>(s[0]), static_cast<int32_t>(s[1]), static_cast<int32_t>(s[2])});
      if (!h->Exists() || !h->GetReadData()) continue;
      const uint8_t* in = h->GetReadData();
      for (int gz = 0; gz < 2; ++gz)
        for (int gy = 0; gy < 2; ++gy)
          for (int gx = 0; gx < 2; ++gx) {
            int sum = 0, count = 0;
            for (int dz = 0; dz < 2; ++dz)
              for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                  const uint8_t v = in[(2 * gx + dx) + 4 * (2 * gy + dy) + 16 * (2 * gz + dz)];
                  // Only non-zero values count towards the mean: a lone 80 among seven empty
                  // voxels stays 80 instead of fading to 10.
                  if (v) sum += v, ++count;
                }
            if (!count) continue;
            const int tx = 2 * (c & 1) + gx, ty = 2 * ((c >> 1) & 1) + gy, tz = 2 * ((c >> 2) & 1) + gz;
            out[tx + 4 * ty + 16 * tz] = static_cast<uint8_t>(sum / count);
            any = true;
          }
    }
    // A BT that received no value is dropped, so the walk leaves no all-zero BTs behind.
    if (!any) it.Remove();
  }
}

void CalcAO(_KqVPlotterHead* head, const Box3* aabb, int enabled, int verbosity) {
  if (!enabled || !head) return;
  if (verbosity >= 1) Log("Calc AO .. ");
  const auto start = std::chrono::steady_clock::now();
  auto agent = std::make_unique<_AOGenAgent>();
  agent->Init(true, 3, 0);
  agent->head = head;
  const LodView& v0 = head->GetView(0);
  const LayerLod* ao0 = v0.slots[kAO8Slot].lod;
  const LayerLod* surf0 = v0.slots[kSurfSlot].lod;
  // How many halvings of resolution lie between the surface and the AO layer: 1 means an AO voxel
  // spans two surface voxels per axis. It also picks the sampling mode and, below, how many views
  // coarser the geometry is read. Without both layers it is -1, for which RawPass does nothing.
  agent->mode = ao0 && surf0 ? static_cast<int32_t>(ao0->voxelShift) - static_cast<int32_t>(surf0->voxelShift) : -1;
  const int h = head->GetBias2();
  const int views = std::min(head->GetViewCount(), yq::volume::kPlotterViewCount);
  agent->verbosity = verbosity;
  if (h >= 0 && h < views) {
    agent->viewIndex = h;
    agent->view = &head->GetView(h);
    agent->geomViewIndex = h + agent->mode;
    agent->geomView = agent->geomViewIndex >= 0 && agent->geomViewIndex < views ? &head->GetView(agent->geomViewIndex) : nullptr;
    agent->PrepareHelperLayers();
  }
  // These replace the values Init has just set, so they must come after it and before the raw
  // pass.
  agent->strength = 0.5f, agent->bias = 0.03333f, agent->floor = 0.0f;
  agent->regionOn = 0;
  agent->useNormalLayer = 0;
  agent->blankBt.fill(0);
  if (agent->view && agent->geomView) agent->RawPass(aabb);
  if (agent->view) agent->BlurToAOLayer();
  // Ascending order matters: each view is averaged from the one the previous round has just
  // rebuilt.
  for (int i = std::max(h, 0); i <= views - 2; ++i) agent->DownsampleAOLod(i, aabb);
  if (std::any_of(agent->blankBt.begin(), agent->blankBt.end(), [](uint8_t b) { return b != 0; }))
    Log("ERROR: blank BT violated!\n");
  if (verbosity >= 1) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LegacyLog().PutText("done in ").PutText(fmt::format("{:.2f}", s).c_str()).PutText("\n");
  }
  if (verbosity >= 2) {
    const _AOGenAgent& a = *agent;
    const double p = a.voxelsBlurred > 0 ? 100.0 * a.voxelsOccluded / a.voxelsBlurred : 0.0;
    LegacyLog()
        .PutText("BTs Stats: Loaded=")
        .PutInt(a.btsLoaded)
        .PutText(" Reused=")
        .PutInt(a.btsReused)
        .PutText(" Moved=")
        .PutInt(a.btsMoved)
        .PutText(" Set=")
        .PutInt(a.groundSlots)
        .PutText("\n")
        .PutText("Samples/Voxels: target=")
        .PutInt(a.voxelsBlurred)
        .PutText(" occluded=")
        .PutInt(a.voxelsOccluded)
        .PutText("(")
        .PutText(fmt::format("{:.1f}", p).c_str())
        .PutText("%)\n");
  }
}

}  // namespace YQPlotterAgent
