#include "game_volume/kqVolumeColorAverage16.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "Core/Thread/Logging.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/ILayerManager.h"
#include "game_volume/kqVolumePlotterHead.h"
#include "kqRendScene/KqRendVolumeSettings.h"
#include "kq_t/tSampleAttr/HUSet.h"

namespace yq::volume {
namespace {

using yq::database::LayerLod;
using yq::database::Vec3i;

constexpr std::uint32_t k16Bit = 4;  // bits code of 16-bit values
constexpr int kMaxSourceLods = 14;

struct Gathered {
  double v[3] = {0, 0, 0};  // colour: average (plain) or weighted sums (sphere); normal: unit vector
  double w = 0;
};

struct Item {
  Vec3i origin;       // the target BT's first voxel (layer frame)
  const Box3* box;    // world box the item was found for; null for all space
};

struct Context {
  LayerLod* target;
  LayerLod* src[kMaxSourceLods];
  int sourceCount;
  double e;       // voxel size of LOD t - 1
  double radius;  // gather sphere radius; 0: no sphere
  EncodeColor16* encoder;
};

// The eight values of a LOD under the 2 x 2 x 2 cube at p (p aligned to two of its voxels),
// child i at p + ((i & 1), (i >> 1) & 1, (i >> 2) & 1) voxels. False when the BT is absent.
bool ReadChildren(LayerLod& lod, const Vec3i& p, std::uint16_t out[8]) {
  yq::database::ReadBtRef* h = lod.GetThreadCachedReadBt(lod.BtPositionOf(p, k16Bit));
  if (!h->Exists()) return false;
  const std::uint8_t* d = h->GetReadData();
  if (!d) return false;
  // The cube's eight values are consecutive in Morton order; masking keeps a position
  // off the cube's grid inside the BT.
  const std::uint32_t first = lod.IndexInBt(p, k16Bit) & ~7u;
  std::memcpy(out, d + 2 * first, 16);
  return true;
}

bool AllZero(const std::uint16_t v[8]) {
  for (int i = 0; i < 8; ++i)
    if (v[i] != 0) return false;
  return true;
}

Vec3i ChildAt(const Vec3i& p, int i, int vs) {
  return {p.x + (i & 1) * vs, p.y + ((i >> 1) & 1) * vs, p.z + ((i >> 2) & 1) * vs};
}

template <bool Normal>
void Decode(std::uint16_t v, double out[3]) {
  if constexpr (Normal) {
    const auto n = YQ_SAMPLE_ATTR::DecodePackedNormal16(v);
    out[0] = n.x, out[1] = n.y, out[2] = n.z;
  } else {
    out[0] = (v & 0x1f) / 31.0;
    out[1] = (v & 0x7e0) / 2016.0;
    out[2] = (v & 0xf800) / 63488.0;
  }
}

void Normalise(double v[3]) {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 1e-18;
  v[0] /= len, v[1] /= len, v[2] /= len;
}

// The average of the voxels under p at source position k, followed down the list.
template <bool Normal>
Gathered GatherPlain(const Context& c, int k, const Vec3i& p) {
  Gathered g;
  std::uint16_t ch[8];
  if (!ReadChildren(*c.src[k], p, ch) || AllZero(ch)) return g;
  const int vs = 1 << c.src[k]->voxelShift;
  const bool deeper = k + 1 < c.sourceCount;
  double sum[3] = {0, 0, 0};
  int count = 0;
  for (int i = 0; i < 8; ++i) {
    if (ch[i] == 0) continue;
    ++count;
    if (deeper) {
      const Gathered s = GatherPlain<Normal>(c, k + 1, ChildAt(p, i, vs));
      if (s.w > 0) {
        for (int a = 0; a < 3; ++a) sum[a] += s.v[a];
        g.w += s.w;
        continue;
      }
    }
    double own[3];
    Decode<Normal>(ch[i], own);
    for (int a = 0; a < 3; ++a) sum[a] += own[a];
    g.w += 1;
  }
  std::memcpy(g.v, sum, sizeof(sum));
  if constexpr (Normal)
    Normalise(g.v);
  else
    for (double& x : g.v) x /= std::max(count, 1);
  return g;
}

// The distance-weighted gather over a sphere (none given: centred on p's voxel with
// radius 2.6 source voxels).
template <bool Normal>
Gathered GatherSphere(const Context& c, int k, const Vec3i& p, const double* givenCentre, double givenRadius) {
  Gathered g;
  std::uint16_t ch[8];
  if (!ReadChildren(*c.src[k], p, ch) || AllZero(ch)) return g;
  const int vs = 1 << c.src[k]->voxelShift;
  const double v = vs;
  double centre[3] = {p.x + v, p.y + v, p.z + v};
  double radius = 2.6 * v;
  if (givenCentre) {
    std::memcpy(centre, givenCentre, sizeof(centre));
    radius = givenRadius;
  }
  const double vs3 = v * v * v;
  double sum[3] = {0, 0, 0};
  auto distance2 = [&](const Vec3i& cp) {
    const double dx = cp.x + v / 2 - centre[0], dy = cp.y + v / 2 - centre[1], dz = cp.z + v / 2 - centre[2];
    return dx * dx + dy * dy + dz * dz;
  };
  auto addWeighted = [&](std::uint16_t value, double d2) {
    const double d = std::sqrt(d2);
    if (!(d > 0)) return;
    const double w = vs3 / (d * d * d);
    double own[3];
    Decode<Normal>(value, own);
    for (int a = 0; a < 3; ++a) sum[a] += w * own[a];
    g.w += w;
  };
  if (k + 1 < c.sourceCount) {
    for (int i = 0; i < 8; ++i) {
      if (ch[i] == 0) continue;
      const Vec3i cp = ChildAt(p, i, vs);
      const Gathered s = GatherSphere<Normal>(c, k + 1, cp, nullptr, 0);
      if (s.w > 0) {
        for (int a = 0; a < 3; ++a) sum[a] += s.v[a];
        g.w += s.w;
      } else {
        addWeighted(ch[i], distance2(cp));
      }
    }
  } else {
    const double r2 = radius * radius;
    for (int oz = -1; oz <= 1; ++oz)
      for (int oy = -1; oy <= 1; ++oy)
        for (int ox = -1; ox <= 1; ++ox) {
          const Vec3i q{p.x + 2 * vs * ox, p.y + 2 * vs * oy, p.z + 2 * vs * oz};
          std::uint16_t cell[8];
          if (ox == 0 && oy == 0 && oz == 0)
            std::memcpy(cell, ch, sizeof(cell));
          else if (!ReadChildren(*c.src[k], q, cell))
            continue;
          for (int i = 0; i < 8; ++i) {
            if (cell[i] == 0) continue;
            const double d2 = distance2(ChildAt(q, i, vs));
            if (d2 <= r2) addWeighted(cell[i], d2);
          }
        }
  }
  std::memcpy(g.v, sum, sizeof(sum));
  if constexpr (Normal) Normalise(g.v);
  return g;
}

template <bool Normal>
int RunItem(const Context& c, const Item& item) {
  LayerLod& target = *c.target;
  const int tv = 1 << target.voxelShift;
  for (int y = 0; y < 4; ++y)
    for (int z = 0; z < 2; ++z)
      for (int x = 0; x < 4; ++x) {
        const Vec3i p{item.origin.x + x * tv, item.origin.y + y * tv, item.origin.z + z * tv};
        if (item.box) {
          // The box is in world coordinates: the layer frame exchanges y and z.
          const Box3& b = *item.box;
          if (p.x < b.minX || p.x >= b.maxX || p.z < b.minY || p.z >= b.maxY || p.y < b.minZ || p.y >= b.maxZ)
            continue;
        }
        Gathered g;
        if (c.radius > 0) {
          const double centre[3] = {p.x + c.e, p.y + c.e, p.z + c.e};
          g = GatherSphere<Normal>(c, 0, p, centre, c.radius);
        } else {
          g = GatherPlain<Normal>(c, 0, p);
        }
        if (!(g.w > 0)) continue;
        std::uint16_t value;
        if constexpr (Normal) {
          value = YQ_SAMPLE_ATTR::EncodePackedNormal16(
              YQ_SAMPLE_ATTR::Vec3f(float(g.v[0]), float(g.v[1]), float(g.v[2])));
        } else {
          const double k = c.radius > 0 ? 1.0 / g.w : 1.0;
          value = c.encoder->Encode(float(g.v[0] * k), float(g.v[1] * k), float(g.v[2] * k), 1);
        }
        yq::database::BtRef* h = target.GetThreadCachedBt(target.BtPositionOf(p, k16Bit));
        std::uint8_t* out = h->GetWriteData();
        if (!out) continue;
        std::memcpy(out + 2 * target.IndexInBt(p, k16Bit), &value, 2);
      }
  return 0;
}

// The first voxel of the target BT at bt, or none when the BT or the neighbourhood a
// gather reads around it leaves the 32-bit coordinate range.
bool OriginOf(const LayerLod& target, const Vec3i& bt, Vec3i& origin) {
  const int s = static_cast<int>(target.btShift);
  if (s < 2 || s > 31) return false;
  const std::int64_t o[3] = {std::int64_t(bt.x) * (std::int64_t{1} << (s - 1)),
                             std::int64_t(bt.y) * (std::int64_t{1} << (s - 1)),
                             std::int64_t(bt.z) * (std::int64_t{1} << (s - 2))};
  const std::int64_t margin = std::int64_t{4} << target.voxelShift;
  const std::int64_t extent = std::int64_t{4} << target.voxelShift;
  for (std::int64_t v : o)
    if (v - margin < INT32_MIN || v + extent + margin > INT32_MAX) return false;
  origin = {static_cast<int32_t>(o[0]), static_cast<int32_t>(o[1]), static_cast<int32_t>(o[2])};
  return true;
}

EncodeColor16 gUnsharedEncoder;  // for callers without render settings

}  // namespace

template <int Kind>
int _CalcLodAverageRGB(_KqRendVolumeSettings* settings, yq::database::ILayerManager* layers, int layerIndex,
                       int targetLod, int count, const SpatialList& region, float radius, ThreadPool* pool) {
  static_assert(Kind == 14 || Kind == 22, "16-bit colours (14) or normals (22)");
  constexpr bool kNormal = Kind == 22;
  if (region.IsNothing()) return 0;
  yq::database::ILayer* layer = layers ? layers->GetLayer(layerIndex) : nullptr;
  if (!layer || targetLod < 1) return -1;
  LayerLod* target = layer->GetLod(static_cast<std::uint32_t>(targetLod));
  LayerLod* first = layer->GetLod(static_cast<std::uint32_t>(targetLod - 1));
  if (!target || !first) return -1;
  if (target->bitsCode != k16Bit || first->bitsCode != k16Bit) {
    // Kind 17 is a 128-bit kind: its values are averaged only when the layer stores them
    // 16 bits wide; reading other widths with the 16-bit geometry would mix up voxels.
    YQ_LOG_WARN("The 16-bit LOD average skips layer {} (kind {}): its voxels are {} bits wide", layerIndex,
                   layer->GetKind(), 1u << target->bitsCode);
    return -1;
  }
  Context c{};
  c.target = target;
  c.encoder = settings ? &settings->color16 : &gUnsharedEncoder;
  const int wanted = std::clamp(count, 1, kMaxSourceLods);
  std::uint32_t above = target->voxelShift;
  for (int k = 0; k < wanted && targetLod - 1 - k >= 0; ++k) {
    LayerLod* lod = layer->GetLod(static_cast<std::uint32_t>(targetLod - 1 - k));
    // Each source LOD must halve the voxels of the one above it, or the children of a
    // voxel would not be where the gathers look for them.
    if (!lod || lod->bitsCode != k16Bit || lod->voxelShift + 1 != above) break;
    c.src[c.sourceCount++] = lod;
    above = lod->voxelShift;
  }
  if (c.sourceCount == 0) return -1;
  c.e = static_cast<double>(std::int64_t{1} << first->voxelShift);
  c.radius = radius > 0 ? double(radius) * 2.6 * c.e : 0.0;

  std::vector<Item> items;
  if (region.GetType() == SpatialList::Type::ALL_SPACE) {
    for (auto it = target->ReadBtIterator(true); it.IsValid(); it.Next()) {
      Vec3i origin;
      if (OriginOf(*target, it.GetBtPos(), origin)) items.push_back({origin, nullptr});
    }
  } else {
    for (const Box3& box : region.Boxes()) {
      if (!box.IsValid()) continue;
      const auto scaled = ScaleBoxToLayerFrame(14, box);
      if (!scaled || !scaled->IsValid()) continue;
      const Box3 aligned = AlignBox(*scaled, static_cast<int32_t>(target->btSize));
      for (auto it = target->ReadBtIteratorAabb(ToDbBox(aligned), true); it.IsValid(); it.Next()) {
        Vec3i origin;
        if (OriginOf(*target, it.GetBtPos(), origin)) items.push_back({origin, &box});
      }
    }
  }
  if (items.empty()) return 0;

  // Boxes that share a target BT would have two jobs write it: such lists run serially.
  bool shared = false;
  if (region.GetType() == SpatialList::Type::BOXES && region.Boxes().size() > 1) {
    std::vector<std::array<int32_t, 3>> keys;
    keys.reserve(items.size());
    for (const Item& i : items) keys.push_back({i.origin.x, i.origin.y, i.origin.z});
    std::sort(keys.begin(), keys.end());
    shared = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }

  const std::size_t threads = pool ? std::max<std::size_t>(pool->GetThreadCount(), 1) : 1;
  if (items.size() < kAverage16PoolThreshold || !pool || shared || threads == 1) {
    int result = 0;
    for (const Item& i : items) result |= RunItem<kNormal>(c, i);
    return result;
  }
  const std::size_t chunk = (items.size() + threads - 1) / threads;
  std::vector<int> results(threads, 0);
  pool->ParallelFor(0, static_cast<int>(threads) - 1, threads, true, [&](int t) {
    const std::size_t begin = static_cast<std::size_t>(t) * chunk;
    const std::size_t end = std::min(begin + chunk, items.size());
    int r = 0;
    for (std::size_t i = begin; i < end; ++i) r |= RunItem<kNormal>(c, items[i]);
    results[static_cast<std::size_t>(t)] = r;
  });
  int result = 0;
  for (int r : results) result |= r;
  return result;
}

template int _CalcLodAverageRGB<14>(_KqRendVolumeSettings*, yq::database::ILayerManager*, int, int, int,
                                    const SpatialList&, float, ThreadPool*);
template int _CalcLodAverageRGB<22>(_KqRendVolumeSettings*, yq::database::ILayerManager*, int, int, int,
                                    const SpatialList&, float, ThreadPool*);

}  // namespace yq::volume
