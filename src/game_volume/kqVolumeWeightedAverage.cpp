// Weighted normal and colour LOD averages: a coarse voxel keeps the look of the
// dominant surface below it. Children are weighted by how well their normal agrees
// with a reference: the normal of the brightest child, or the gradient of the
// occupancy density.
#include "game_volume/kqVolumeWeightedAverage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "Core/Thread/Logging.h"
#include "Scene/SceneDebugDraw.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumePlotterHead.h"
#include "kq_t/tSampleAttr/HUSet.h"

namespace yq::volume {

using yq::database::Layer;
using yq::database::LayerLod;
using yq::database::Vec3i;

namespace {

using V3 = std::array<float, 3>;

// Base-2 logarithms of the value width: 1 << 4 is 16 bits and 1 << 5 is 32. The code passed to
// ReadChildren or WriteTarget must match the size of T, because T gives the byte offset and the
// code gives the index.
constexpr uint32_t kN16Code = 4, kC32Code = 5;

float Dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float Length(const V3& a) { return std::sqrt(Dot(a, a)); }

// Neighbour and child positions are computed in 64-bit and tested here before narrowing, so a
// voxel at the edge of the int32 range does not wrap to the far side.
bool Fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The LODs a child normal is taken from: the view of LOD lod - 1 when the head has
// one, else the head's layers at that LOD.
struct ChildNormalSource {
  LayerLod* n16 = nullptr;
  // Points into the plotter head, which must outlive this struct. When null, fallback is used
  // instead.
  const LodView* view = nullptr;
  LodView fallback;
};

V3 ChildNormal(const ChildNormalSource& src, const std::array<int32_t, 3>& c) {
  if (src.n16) {
    // N16 layers store world y and z exchanged, hence the order 0, 2, 1. A stored 0 means no
    // normal and leads to the estimate from the occupancy around the child, which can itself be
    // the zero vector.
    const uint16_t v = src.n16->ReadVoxel16({c[0], c[2], c[1]}, 0);
    if (v != 0) {
      const auto n = YQ_SAMPLE_ATTR::DecodePackedNormal16(v);
      return {n.x, n.y, n.z};
    }
  }
  return EstimateOccupancyNormal(src.view ? *src.view : src.fallback, c, true, nullptr);
}

// Reads the eight children of target voxel p (world) from a LOD of width code `code`;
// false when the child BT is absent or every child is 0.
template <class T>
bool ReadChildren(LayerLod& lod, uint32_t code, const std::array<int32_t, 3>& p, std::array<T, 8>& out) {
  const int32_t step = 1 << std::min<uint32_t>(lod.voxelShift, 30);
  const bool exchange = code == kN16Code;
  bool any = false, present = false;
  for (int i = 0; i < 8; ++i) {
    // Bit 0 of i steps along x, bit 1 along y and bit 2 along z, so child 5 sits at (step, 0,
    // step). ChildPos uses the same numbering, which lets an index found in these values name a
    // position there.
    const int64_t cx = int64_t{p[0]} + (i & 1) * step, cy = int64_t{p[1]} + ((i >> 1) & 1) * step,
                  cz = int64_t{p[2]} + ((i >> 2) & 1) * step;
    // Set before the early exits, so a child that is out of range or has no BT reads as 0, which
    // the averages skip.
    out[static_cast<std::size_t>(i)] = 0;
    if (!Fits32(cx) || !Fits32(cy) || !Fits32(cz)) continue;
    const Vec3i s = exchange ? Vec3i{static_cast<int32_t>(cx), static_cast<int32_t>(cz), static_cast<int32_t>(cy)}
                             : Vec3i{static_cast<int32_t>(cx), static_cast<int32_t>(cy), static_cast<int32_t>(cz)};
    yq::database::ReadBtRef* h = lod.GetThreadCachedReadBt(lod.BtPositionOf(s, code));
    if (!h->Exists()) continue;
    const uint8_t* d = h->GetReadData();
    if (!d) continue;
    present = true;
    T v;
    std::memcpy(&v, d + sizeof(T) * lod.IndexInBt(s, code), sizeof(T));
    out[static_cast<std::size_t>(i)] = v;
    any = any || v != 0;
  }
  return present && any;
}

template <class T>
void WriteTarget(LayerLod& lod, uint32_t code, const std::array<int32_t, 3>& p, T value) {
  const Vec3i s = code == kN16Code ? Vec3i{p[0], p[2], p[1]} : Vec3i{p[0], p[1], p[2]};
  // Takes a world position and exchanges y and z itself for N16, so callers must not do it first.
  // Without write data the value is dropped.
  if (uint8_t* d = lod.GetThreadCachedBt(lod.BtPositionOf(s, code))->GetWriteData())
    std::memcpy(d + sizeof(T) * lod.IndexInBt(s, code), &value, sizeof(T));
}

std::array<int32_t, 3> ChildPos(const std::array<int32_t, 3>& p, int i, int32_t step) {
  // Plain 32-bit sums without a range test. The kernels ask only for children with a non-zero
  // value, and ReadChildren has already range-checked those.
  return {p[0] + (i & 1) * step, p[1] + ((i >> 1) & 1) * step, p[2] + ((i >> 2) & 1) * step};
}

// Index of the brightest non-zero colour (first among equals), -1 when none.
int Brightest(const std::array<uint32_t, 8>& colours) {
  int best = -1;
  float max = 0.0f;
  for (int i = 0; i < 8; ++i) {
    const uint32_t c = colours[static_cast<std::size_t>(i)];
    if (c == 0) continue;
    const float l = C32Luma(c);
    if (l > max) max = l, best = i;
  }
  return best;
}

// Weighted N16 mean; a zero-length result falls back to the plain mean, and a plain
// mean that cancels too leaves the voxel unwritten.
bool AverageNormals(const std::array<uint16_t, 8>& children, const V3* reference, uint16_t& out) {
  V3 sum{}, plain{};
  float wsum = 0.0f;
  for (uint16_t c : children) {
    if (c == 0) continue;
    const auto d = YQ_SAMPLE_ATTR::DecodePackedNormal16(c);
    const V3 n{d.x, d.y, d.z};
    // The floor of 0.01 keeps normals that face away from the reference in the mean with little
    // say, and keeps wsum above 0. With reference +z, children +z and -z weigh 1 and 0.01, so the
    // result is +z where a plain mean would cancel. A zero reference gives equal weights of 0.01,
    // which amounts to the plain mean.
    const float w = reference ? std::max(Dot(n, *reference), 0.01f) : 1.0f;
    for (int a = 0; a < 3; ++a) sum[static_cast<std::size_t>(a)] += w * n[static_cast<std::size_t>(a)], plain[static_cast<std::size_t>(a)] += n[static_cast<std::size_t>(a)];
    wsum += w;
  }
  // Reached with 0 only when all children are 0, since a non-zero child adds at least 0.01.
  if (wsum <= 0.0f) return false;
  V3 m{sum[0] / wsum, sum[1] / wsum, sum[2] / wsum};
  float len = Length(m);
  // The negated comparison also catches NaN. plain is an undivided sum, which is enough because
  // only its direction survives the normalisation below.
  if (!(len > 1e-6f)) m = plain, len = Length(plain);
  if (!(len > 1e-6f)) return false;
  out = YQ_SAMPLE_ATTR::EncodePackedNormal16(YQ_SAMPLE_ATTR::Vec3f(m[0] / len, m[1] / len, m[2] / len));
  // An encoded 0 would read back as no normal, so it is reported as a failure and the caller
  // leaves the target alone.
  return out != 0;
}

uint32_t AverageColours(const std::array<uint32_t, 8>& children, const std::array<float, 8>& weights) {
  Rgb sum;
  float wsum = 0.0f;
  for (std::size_t i = 0; i < 8; ++i) {
    if (children[i] == 0) continue;
    // Channels are unpacked before weighting, because the packed integer would carry from one
    // channel into the next.
    const Rgb c = Vec3FromPacked111110(children[i]);
    sum.r += weights[i] * c.r, sum.g += weights[i] * c.g, sum.b += weights[i] * c.b;
    wsum += weights[i];
  }
  // Needs at least one non-zero child with a positive weight, otherwise this is 0 / 0. Both
  // kernels ensure it: they return early when ReadChildren finds nothing and give non-zero
  // children a weight of at least 0.01.
  return PackC32({sum.r / wsum, sum.g / wsum, sum.b / wsum});
}

// The gradient of the occupancy density around p, at BT granularity; (0, 0, 0) when the
// density is uniform.
V3 OccupancyGradient(LayerLod& occ, const std::array<int32_t, 3>& p) {
  const uint32_t Sg = std::min<uint32_t>(occ.btShift, 30);
  // G is the BT edge, K half of it and V one voxel of the occupancy LOD. The samples on an axis
  // lie 2K = G apart and so fall into neighbouring BTs: with G = 8 and p.x = 10 they are at 6 and
  // 14, in BTs 0 and 1.
  const int64_t G = int64_t{1} << Sg, K = G / 2, V = int64_t{1} << std::min<uint32_t>(occ.voxelShift, 30);
  std::array<float, 8> d{};
  for (int c = 0; c < 8; ++c) {
    const int64_t q[3] = {p[0] + ((c & 1) ? K : -K), p[1] + ((c >> 1) & 1 ? K : -K), p[2] + ((c >> 2) & 1 ? K : -K)};
    // The right shift floors, so -1 belongs to BT -1 and not to BT 0.
    const Vec3i bt{static_cast<int32_t>(q[0] >> Sg), static_cast<int32_t>(q[1] >> Sg), static_cast<int32_t>(q[2] >> Sg)};
    yq::database::ReadBtRef* h = occ.GetThreadCachedReadBt(bt);
    if (!h->Exists() || !h->GetReadData()) continue;
    uint64_t words[8];
    std::memcpy(words, h->GetReadData(), 64);
    int bits = 0;
    // The 64 bytes hold 512 occupancy bits, so 128 set bits give a density of 0.25. An absent BT
    // keeps density 0.
    for (uint64_t w : words) bits += std::popcount(w);
    d[static_cast<std::size_t>(c)] = static_cast<float>(bits) / 512.0f;
  }
  float f[3];
  for (int a = 0; a < 3; ++a) {
    const int64_t t = p[a] - K;
    // Integer division truncates towards zero, so negative t needs its own branch to round down: t
    // = -3 with G = 8 gives -8 and a remainder of 5.
    const int64_t floorG = t >= 0 ? (t / G) * G : -(((-t) + G - 1) / G) * G;
    // The fraction is the distance from the centre of the lower BT. Adding V moves from the low
    // corner of the coarse voxel to its middle, as it spans two source voxels: p = 10, G = 8, V =
    // 1 gives (6 - 0 + 1) / 8 = 0.875.
    f[a] = static_cast<float>(t - floorG + V) / static_cast<float>(G);
  }
  auto D = [&](float fx, float fy, float fz) {
    float s = 0.0f;
    for (int c = 0; c < 8; ++c)
      s += d[static_cast<std::size_t>(c)] * ((c & 1) ? fx : 1 - fx) * ((c >> 1) & 1 ? fy : 1 - fy) *
           ((c >> 2) & 1 ? fz : 1 - fz);
    return s;
  };
  const float d0 = D(f[0], f[1], f[2]);
  // Subtracting the stepped density makes g point towards emptier space, the way surface normals
  // do. With density 1 in the lower x BTs and 0 in the upper ones, D drops by 0.1 and g becomes
  // (1, 0, 0). The step length needs no division because g is normalised.
  V3 g{d0 - D(f[0] + 0.1f, f[1], f[2]), d0 - D(f[0], f[1] + 0.1f, f[2]), d0 - D(f[0], f[1], f[2] + 0.1f)};
  const float len = Length(g);
  if (!(len > 1e-9f)) return {0, 0, 0};
  return {g[0] / len, g[1] / len, g[2] / len};
}

}  // namespace

float C32Luma(uint32_t v) {
  if (v == 0) return 0.0f;
  // Red takes the low 11 bits, green the next 11 and blue the top 10. As every bit belongs to a
  // channel with a positive factor, a non-zero colour has a luma above 0, and Brightest relies on
  // that.
  const float r = static_cast<float>(v & 0x7FFu) / 2047.0f, g = static_cast<float>((v >> 11) & 0x7FFu) / 2047.0f,
              b = static_cast<float>(v >> 22) / 1023.0f;
  return 0.299f * r + 0.587f * g + 0.114f * b;
}

std::array<float, 3> EstimateOccupancyNormal(const LodView& view, const std::array<int32_t, 3>& pos, bool all26,
                                             const Box3* box) {
  LayerLod* occ = view.slots[0].lod;
  if (!occ) return {0, 0, 0};
  // An invalid box counts as no limit, just like a null one.
  const bool bounded = box && box->IsValid();
  const int64_t step = int64_t{1} << std::min<uint32_t>(occ->voxelShift, 30);
  int sum[3] = {0, 0, 0};
  // Face neighbours first, then edges and corners.
  static constexpr int8_t NeighbourOffsets26[26][3] = {
      {-1, 0, 0},   {1, 0, 0},   {0, -1, 0},  {0, 1, 0},   {0, 0, -1},  {0, 0, 1},   {-1, -1, 0},
      {-1, 1, 0},   {-1, 0, -1}, {-1, 0, 1},  {1, -1, 0},  {1, 1, 0},   {1, 0, -1},  {1, 0, 1},
      {0, -1, -1},  {0, -1, 1},  {0, 1, -1},  {0, 1, 1},   {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1},
      {1, 1, -1},   {-1, -1, 1}, {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
  // Six neighbours means the first six rows, so the face offsets must stay at the head of the
  // table.
  const int n = all26 ? 26 : 6;
  for (int i = 0; i < n; ++i) {
    const int64_t q[3] = {pos[0] + NeighbourOffsets26[i][0] * step, pos[1] + NeighbourOffsets26[i][1] * step, pos[2] + NeighbourOffsets26[i][2] * step};
    // A neighbour out of range or outside the box adds nothing to the sum, the same as an occupied
    // one, so these borders do not pull the normal outwards.
    if (!Fits32(q[0]) || !Fits32(q[1]) || !Fits32(q[2])) continue;
    if (bounded && !(box->minX <= q[0] && q[0] < box->maxX && box->minY <= q[1] && q[1] < box->maxY &&
                     box->minZ <= q[2] && q[2] < box->maxZ))
      continue;
    if (occ->IsVoxelSet({static_cast<int32_t>(q[0]), static_cast<int32_t>(q[1]), static_cast<int32_t>(q[2])})) continue;
    // Adding the offsets of empty neighbours gives a direction out of the solid. On a flat floor
    // the nine voxels above are empty: x and y cancel, z sums to 9 and the normal is (0, 0, 1).
    for (int a = 0; a < 3; ++a) sum[a] += NeighbourOffsets26[i][a];
  }
  // Covers a fully enclosed voxel and an isolated one, whose offsets cancel, and avoids dividing
  // by a zero length.
  if (sum[0] == 0 && sum[1] == 0 && sum[2] == 0) return {0, 0, 0};
  const float len = std::sqrt(static_cast<float>(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]));
  return {static_cast<float>(sum[0]) / len, static_cast<float>(sum[1]) / len, static_cast<float>(sum[2]) / len};
}

namespace {

enum class Reference { Brightness, Gradient };

// The frame shared by the four kernels: looks up the LODs, walks the target BTs of each
// box and calls `step` for every voxel of the box.
template <class Step>
int WeightedFrame(_KqVPlotterHead& head, int layerIndex, int lod, const SpatialList& region, const char* who,
                  Step&& step) {
  // Tested before IsNothing and before any layer lookup, so all space fails with a log entry,
  // while an empty box list succeeds even when the layer is missing.
  if (region.GetType() == SpatialList::Type::ALL_SPACE) {
    YQ_LOG_ERROR("{}: a weighted rebuild needs a box list, not all space", who);
    return -1;
  }
  if (region.IsNothing()) return 0;
  auto* lm = head.GetLayerManager();
  Layer* layer = lm ? lm->GetLayer(layerIndex) : nullptr;
  if (!layer || lod < 1) return -1;
  LayerLod* target = layer->GetLod(static_cast<uint32_t>(lod));
  LayerLod* source = layer->GetLod(static_cast<uint32_t>(lod - 1));
  if (!target || !source) return -1;
  const int kind = static_cast<int>(layer->GetKind());
  const uint32_t code = kind == 22 ? kN16Code : kC32Code;
  // Only the two value formats the kernels know; a layer from a file that claims
  // another width is left alone.
  if ((kind != 22 && kind != 15) || layer->bitsCode != code || target->btShift > 30 || target->voxelShift > 27) return -1;
  const uint32_t S = target->btShift;
  const int32_t vsStep = 1 << target->voxelShift;
  // Voxels per BT along the world axes: 4 x 2 x 4 values of 2 bytes or 4 x 2 x 2 values of 4
  // bytes, 64 bytes either way.
  const int ex = 4, ey = 2, ez = code == kN16Code ? 4 : 2;
  for (const Box3& box : region.Boxes()) {
    // The BT walk needs the box in layer axes, but the voxel test further down uses the original
    // world box.
    const auto frame = ScaleBoxToLayerFrame(kind, box);
    if (!frame || !frame->IsValid()) continue;
    // Positions first: the writes below create target BTs, which the walk must not see
    // half-way.
    std::vector<Vec3i> targets;
    for (auto it = target->ReadBtIteratorAabb(ToDbBox(AlignBox(*frame, static_cast<int32_t>(target->btSize))), true);
         it.IsValid(); it.Next())
      targets.push_back(it.GetBtPos());
    for (const Vec3i& P : targets) {
      int64_t o[3];
      // Undoes ScaleBoxToLayerFrame: factors 2 and 4 become shifts of S - 1 and S - 2, and for N16
      // world y comes from P.z. With S = 4, P = (1, 2, 3) starts at world (8, 12, 16).
      if (code == kN16Code)
        o[0] = int64_t{P.x} << (S - 1), o[1] = int64_t{P.z} << (S - 2), o[2] = int64_t{P.y} << (S - 1);
      else
        o[0] = int64_t{P.x} << (S - 1), o[1] = int64_t{P.y} << (S - 2), o[2] = int64_t{P.z} << (S - 2);
      for (int k = 0; k < ez; ++k)
        for (int j = 0; j < ey; ++j)
          for (int i = 0; i < ex; ++i) {
            const int64_t p[3] = {o[0] + int64_t{i} * vsStep, o[1] + int64_t{j} * vsStep, o[2] + int64_t{k} * vsStep};
            // The walk covers whole BTs, so voxels outside the box are dropped here. Passing the
            // test also proves that p fits in int32, which the casts below need.
            if (!(box.minX <= p[0] && p[0] < box.maxX && box.minY <= p[1] && p[1] < box.maxY && box.minZ <= p[2] &&
                  p[2] < box.maxZ))
              continue;
            step(*target, *source, code, std::array<int32_t, 3>{static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1]),
                                                                static_cast<int32_t>(p[2])});
          }
    }
  }
  return 0;
}

ChildNormalSource MakeNormalSource(const _KqVPlotterHead& head, int lod) {
  ChildNormalSource s;
  const int v = lod - 1;
  if (v >= 0 && v < head.GetViewCount() && v < kPlotterViewCount) {
    s.view = &head.GetView(v);
    s.n16 = s.view->slots[11].lod;
    // Only a view with occupancy is accepted, because ChildNormal needs it whenever a stored
    // normal is missing. Otherwise n16 is looked up again below, together with the occupancy.
    if (s.view->slots[0].lod) return s;
  }
  // No view for that LOD: the head's own layers at LOD lod - 1.
  s.view = nullptr;
  auto* lm = head.GetLayerManager();
  Layer* n16 = lm ? lm->GetLayer(head.GetSlot(11)) : nullptr;
  Layer* vol = lm ? lm->GetLayer(head.GetSlot(0)) : nullptr;
  s.n16 = n16 && v >= 0 ? n16->GetLod(static_cast<uint32_t>(v)) : nullptr;
  s.fallback.slots[0].lod = vol && v >= 0 ? vol->GetLod(static_cast<uint32_t>(v)) : nullptr;
  return s;
}

}  // namespace

int _KqVPlotterHead::CalcLodBrightnessWeightedAverage(int layerIndex, int lod, int sourceLodCount,
                                                       const SpatialList& region) {
  (void)std::clamp(sourceLodCount, 1, 14);  // only LOD lod - 1 is read
  const ChildNormalSource normals = MakeNormalSource(*this, lod);
  Layer* colourLayer = layers_ ? layers_->GetLayer(slots_[6]) : nullptr;
  // Used only to rank the children of an N16 target. When the colours are missing or in another
  // format the pointer stays null and the normals are averaged with equal weights.
  LayerLod* colours = colourLayer && colourLayer->bitsCode == kC32Code && lod >= 1
                          ? colourLayer->GetLod(static_cast<uint32_t>(lod - 1))
                          : nullptr;
  return WeightedFrame(
      *this, layerIndex, lod, region, "_KqVPlotterHead::CalcLodBrightnessWeightedAverage",
      [&](LayerLod& target, LayerLod& source, uint32_t code, const std::array<int32_t, 3>& p) {
        const int32_t step = 1 << std::min<uint32_t>(source.voxelShift, 30);
        // For normals the brightest child comes from the separate colour layer, while the values
        // to average come from the source LOD.
        if (code == kN16Code) {
          std::array<uint32_t, 8> cc{};
          const int b = colours && ReadChildren(*colours, kC32Code, p, cc) ? Brightest(cc) : -1;
          std::array<uint16_t, 8> nc{};
          if (!ReadChildren(source, kN16Code, p, nc)) return;
          V3 r{};
          // A child without any normal yields a zero reference, which AverageNormals turns into
          // equal weights.
          if (b >= 0) r = ChildNormal(normals, ChildPos(p, b, step));
          uint16_t out = 0;
          if (AverageNormals(nc, b >= 0 ? &r : nullptr, out)) WriteTarget(target, kN16Code, p, out);
          return;
        }
        std::array<uint32_t, 8> cc{};
        if (!ReadChildren(source, kC32Code, p, cc)) return;
        // Not -1 here: ReadChildren has found a non-zero colour, and its luma is above 0.
        const int b = Brightest(cc);
        const V3 r = ChildNormal(normals, ChildPos(p, b, step));
        // Weights of empty children stay 0 and are never read, since AverageColours skips the same
        // entries. A child whose normal equals the reference weighs about 1, one at a right angle
        // to it 0.01.
        std::array<float, 8> w{};
        for (int i = 0; i < 8; ++i)
          if (cc[static_cast<std::size_t>(i)] != 0)
            w[static_cast<std::size_t>(i)] = std::max(Dot(ChildNormal(normals, ChildPos(p, i, step)), r), 0.01f);
        WriteTarget(target, kC32Code, p, AverageColours(cc, w));
      });
}

int _KqVPlotterHead::CalcLodGradientWeightedAverage(int layerIndex, int lod, int sourceLodCount,
                                                     const SpatialList& region) {
  (void)std::clamp(sourceLodCount, 1, 14);
  // A missing occupancy LOD is an error only when there is work to do. All space and empty lists
  // go on to WeightedFrame, which gives them the same results as in the brightness kernel.
  if (region.GetType() == SpatialList::Type::BOXES && !region.IsNothing()) {
    Layer* volume = layers_ ? layers_->GetLayer(slots_[0]) : nullptr;
    if (!volume || lod < 1 || !volume->GetLod(static_cast<uint32_t>(lod - 1))) return -1;
  }
  Layer* volume = layers_ ? layers_->GetLayer(slots_[0]) : nullptr;
  LayerLod* occ = volume && lod >= 1 ? volume->GetLod(static_cast<uint32_t>(lod - 1)) : nullptr;
  const ChildNormalSource normals = MakeNormalSource(*this, lod);
  return WeightedFrame(
      *this, layerIndex, lod, region, "_KqVPlotterHead::CalcLodGradientWeightedAverage",
      [&](LayerLod& target, LayerLod& source, uint32_t code, const std::array<int32_t, 3>& p) {
        if (!occ || occ->btShift > 30) return;
        const int32_t step = 1 << std::min<uint32_t>(source.voxelShift, 30);
        if (code == kN16Code) {
          std::array<uint16_t, 8> nc{};
          if (!ReadChildren(source, kN16Code, p, nc)) return;
          const V3 g = OccupancyGradient(*occ, p);
          // A uniform density has no direction. The null reference then gives all children weight
          // 1, so the result is the plain mean.
          const bool hasG = Length(g) > 0.0f;
          uint16_t out = 0;
          if (AverageNormals(nc, hasG ? &g : nullptr, out)) WriteTarget(target, kN16Code, p, out);
          return;
        }
        std::array<uint32_t, 8> cc{};
        if (!ReadChildren(source, kC32Code, p, cc)) return;
        const V3 g = OccupancyGradient(*occ, p);
        if (SceneDebugDraw* dd = SceneDebugDraw::Get()) {
          // The line starts at the low corner of the voxel and is three target voxels long: with
          // voxelShift 2 that is 12 units.
          const float len = 3.0f * static_cast<float>(1 << std::min<uint32_t>(target.voxelShift, 30));
          const yq::TVector3<float> a(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
          const yq::TVector3<float> b(a.x + g[0] * len, a.y + g[1] * len, a.z + g[2] * len);
          const yq::TVector4<float> red(1, 0, 0, 1);
          dd->AddLine(a, b, red, red, 1000, 1.0f);
        }
        const bool hasG = Length(g) > 0.0f;
        // Same weighting as in the brightness kernel, but against the density gradient, so one
        // reference serves all children and no child has to be picked first.
        std::array<float, 8> w{};
        for (int i = 0; i < 8; ++i)
          if (cc[static_cast<std::size_t>(i)] != 0)
            w[static_cast<std::size_t>(i)] =
                hasG ? std::max(Dot(ChildNormal(normals, ChildPos(p, i, step)), g), 0.01f) : 1.0f;
        WriteTarget(target, kC32Code, p, AverageColours(cc, w));
      });
}

int _KqVPlotterHead::DownsampleLodsBrightness(int firstLod, int lastLod, bool clear, std::optional<Box3> box) {
  SpatialList region(box ? SpatialList::Type::BOXES : SpatialList::Type::ALL_SPACE);
  // An invalid box is dropped by Add and leaves an empty list, which the kernels answer with 0 and
  // no writes.
  if (box) region.Add(*box);
  return DownsampleLodsBrightness(firstLod, lastLod, clear, region);
}

// Returns 0 on success or for an empty LOD range, -3 when the colour or normal layer is missing,
// -2 for a negative first LOD or a missing source LOD, and -4 when a target LOD cannot be added.
// Levels finished before an error stay written.
int _KqVPlotterHead::DownsampleLodsBrightness(int firstLod, int lastLod, bool clear, const SpatialList& source) {
  Layer* colour = layers_ ? layers_->GetLayer(slots_[6]) : nullptr;
  Layer* normal = layers_ ? layers_->GetLayer(slots_[11]) : nullptr;
  if (!colour || !normal) return -3;
  if (lastLod <= firstLod) return 0;
  if (firstLod < 0) return -2;
  // A copy, because the region grows from level to level as it is aligned to larger BTs.
  SpatialList region = source;
  // Must run upwards: each level is averaged from the one written just before it.
  for (int i = firstLod + 1; i <= lastLod; ++i) {
    for (Layer* layer : {colour, normal}) {
      if (!layer->GetLod(static_cast<uint32_t>(i - 1))) return -2;
      LayerLod* target = layer->GetLod(static_cast<uint32_t>(i));
      if (!target) {
        // A LOD can only be appended, so i must be the next index. The limit on btShift keeps the
        // block size within int32 shifts.
        if (static_cast<int>(layer->GetLodCount()) == i && i < 30 &&
            layer->GetLod(static_cast<uint32_t>(i - 1))->btShift < 30)
          layer->AddNextLod();
        target = layer->GetLod(static_cast<uint32_t>(i));
        if (!target) return -4;
        // Switches clearing off for the rest of the call, not just for this layer and LOD.
        clear = false;
      }
      // World extents of these BTs are a half or a quarter of btSize, so a box aligned to btSize
      // covers whole BTs. With btSize 16, x 3..20 becomes 0..32.
      region.AlignTo(static_cast<int32_t>(target->btSize));
      // Aligned boxes may now overlap. Without the merge, shared voxels would be cleared and
      // averaged once per box.
      region.Merge();
      if (clear) {
        if (region.GetType() == SpatialList::Type::ALL_SPACE)
          target->Clear();
        else
          for (const Box3& b : region.Boxes()) ClearLodRegion(*layer, i, b);
      }
    }
    const int count = std::clamp(sourceLodCount_, 1, 14);
    // Runs after the loop over both layers, so both targets exist and are cleared by now. Both
    // calls read LOD i - 1 and write LOD i, so neither depends on the other's output, but both
    // must finish before the next level.
    CalcLodBrightnessWeightedAverage(slots_[11], i, count, region);
    CalcLodBrightnessWeightedAverage(slots_[6], i, count, region);
  }
  return 0;
}

}  // namespace yq::volume
