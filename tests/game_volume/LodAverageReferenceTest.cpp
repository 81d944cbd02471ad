// The 16-bit normal LOD average against a dense reference worked from the averaging
// rule: two source LODs, random sparse content that straddles BT borders and the origin,
// children without finer content, and target voxels without children.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

#include "Database/LayerManager.h"
#include "game_volume/kqVolumeColorAverage16.h"
#include "kq_t/tSampleAttr/HUSet.h"

namespace yq::volume {
namespace {

using namespace yq::database;
using Key = std::tuple<int, int, int>;

// The packed normal of a vector, from the encoding rule (round half away from zero,
// sign(0) = +1, s below 0.001 taken as 0.001).
uint16_t RefEncode(double x, double y, double z) {
  const double pi = 3.1415927;
  auto curve = [&](double a) { return (a < 0 ? -1.0 : 1.0) * (pi - std::acos(std::clamp(2 * std::fabs(a) - 1, -1.0, 1.0))) / pi; };
  auto roundAway = [](double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); };
  const int q8 = std::clamp(static_cast<int>(roundAway(curve(y) * 127)) + 128, 1, 255);
  double s = std::sqrt(1 - y * y);
  if (!(s >= 0.001)) s = 0.001;
  const double xs = std::clamp(x / s, -1.0, 1.0);
  const int q7 = std::clamp(static_cast<int>(roundAway(curve(xs) * 63)) + 64, 1, 127);
  return static_cast<uint16_t>((z < 0 ? 0x8000 : 0) | q8 << 7 | q7);
}

struct Dense {
  std::map<Key, uint16_t> v[3];  // per LOD, layer-frame position -> value
  uint16_t At(int lod, int x, int y, int z) const {
    auto it = v[lod].find({x, y, z});
    return it == v[lod].end() ? 0 : it->second;
  }
};

struct Gather {
  double n[3] = {0, 0, 0};
  double w = 0;
};

// Plain gather at LOD `lod` (voxel size 2^lod) under position p, following finer LODs
// down to LOD `last`.
Gather RefGather(const Dense& d, int lod, int last, int x, int y, int z) {
  Gather g;
  const int vs = 1 << lod;
  double sum[3] = {0, 0, 0};
  bool any = false;
  for (int i = 0; i < 8; ++i) {
    const int cx = x + (i & 1) * vs, cy = y + ((i >> 1) & 1) * vs, cz = z + ((i >> 2) & 1) * vs;
    const uint16_t c = d.At(lod, cx, cy, cz);
    if (c == 0) continue;
    any = true;
    if (lod > last) {
      const Gather s = RefGather(d, lod - 1, last, cx, cy, cz);
      if (s.w > 0) {
        for (int a = 0; a < 3; ++a) sum[a] += s.n[a];
        g.w += s.w;
        continue;
      }
    }
    const auto n = YQ_SAMPLE_ATTR::DecodePackedNormal16(c);
    sum[0] += n.x, sum[1] += n.y, sum[2] += n.z;
    g.w += 1;
  }
  if (!any) return {};
  const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) + 1e-18;
  for (int a = 0; a < 3; ++a) g.n[a] = sum[a] / len;
  return g;
}

TEST(LodAverageReference, PlainNormalAverageOverTwoSourceLods) {
  for (unsigned seed : {1u, 2u, 3u}) {
    auto manager = LayerManager::CreateInMemory(13);
    const int id = static_cast<int>(manager->AddLayer());
    Layer* layer = manager->GetLayer(id);
    layer->SetKind(22, true);
    layer->AddLod(3, 0);
    layer->AddNextLod();
    layer->AddNextLod();
    Dense d;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> pct(0, 99);
    auto randomNormal = [&] {
      double x, y, z, l;
      do x = u(rng), y = u(rng), z = u(rng), l = std::sqrt(x * x + y * y + z * z);
      while (l < 0.1 || l > 1);
      return RefEncode(x / l, y / l, z / l);
    };
    // Layer frame: x and y span 4 voxels per BT, z 2; the range crosses BT borders and 0.
    const int lo = -16, hi = 16;
    for (int z = lo; z < hi; z += 2)
      for (int y = lo; y < hi; y += 2)
        for (int x = lo; x < hi; x += 2)
          if (pct(rng) < 45) {
            const uint16_t v = randomNormal();
            d.v[1][{x, y, z}] = v;
            layer->GetLod(1)->WriteVoxel16({x, y, z}, v);
          }
    for (int z = lo; z < hi; ++z)
      for (int y = lo; y < hi; ++y)
        for (int x = lo; x < hi; ++x)
          if (pct(rng) < 30 && (x & 8) == 0) {  // columns with x & 8 set: no finer content
            const uint16_t v = randomNormal();
            d.v[0][{x, y, z}] = v;
            layer->GetLod(0)->WriteVoxel16({x, y, z}, v);
          }
    // Every target voxel starts with a marker: those without children must keep it.
    const uint16_t marker = 0x1234;
    for (int z = lo; z < hi; z += 4)
      for (int y = lo; y < hi; y += 4)
        for (int x = lo; x < hi; x += 4) layer->GetLod(2)->WriteVoxel16({x, y, z}, marker);

    ASSERT_EQ(_CalcLodAverageRGB<22>(nullptr, manager.get(), id, 2, 2, SpatialList(SpatialList::Type::ALL_SPACE), 0),
              0);
    int compared = 0, written = 0;
    for (int z = lo; z < hi; z += 4)
      for (int y = lo; y < hi; y += 4)
        for (int x = lo; x < hi; x += 4) {
          const Gather g = RefGather(d, 1, 0, x, y, z);
          const uint16_t got = layer->GetLod(2)->ReadVoxel16({x, y, z}, 0);
          ++compared;
          if (!(g.w > 0)) {
            EXPECT_EQ(got, marker) << seed << " at " << x << "," << y << "," << z;
            continue;
          }
          ++written;
          const uint16_t want = RefEncode(g.n[0], g.n[1], g.n[2]);
          // Single- against double-precision sums may land a tie one step apart.
          const int dq8 = std::abs(((got >> 7) & 0xFF) - ((want >> 7) & 0xFF));
          const int dq7 = std::abs((got & 0x7F) - (want & 0x7F));
          EXPECT_TRUE((got & 0x8000) == (want & 0x8000) && dq8 <= 1 && dq7 <= 1)
              << seed << " at " << x << "," << y << "," << z << ": got " << got << " want " << want;
        }
    EXPECT_GT(written, compared / 2);
    EXPECT_LT(written, compared);
  }
}

}  // namespace
}  // namespace yq::volume
