#include "game_volume/kqVolumeInteract.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "game_volume/kqVolumeHead.h"
#include "kq_t/TLogStream.h"

namespace yq::volume {

namespace {

std::int32_t Truncated(double v) noexcept {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<std::int32_t>(v);
}

}  // namespace

AABBi CapsuleBox(const Capsulef& c) noexcept {
  AABBi box;
  for (int a = 0; a < 3; ++a) {
    const double o = c.start[a], e = o + static_cast<double>(c.dir[a]) * c.length, r = c.radius;
    if (!std::isfinite(o) || !std::isfinite(e) || !std::isfinite(r)) return AABBi::Empty();
    box.min[a] = Truncated(std::min(o, e) - r);
    box.max[a] = Truncated(std::max(o, e) + r);
  }
  return box;
}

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

bool CapsuleContainsBox(const Capsulef& c, const AABBi& box) noexcept {
  for (int k = 0; k < 8; ++k) {
    const float p[3] = {static_cast<float>(k & 1 ? box.max[0] : box.min[0]),
                        static_cast<float>(k & 2 ? box.max[1] : box.min[1]),
                        static_cast<float>(k & 4 ? box.max[2] : box.min[2])};
    if (!CapsuleContainsPoint(c, p)) return false;
  }
  return true;
}

std::string FormatBoxMetres(const AABBi& box, const char* separator) {
  if (box.IsEmpty()) return "invalid";
  constexpr double kMetre = 1.0 / 8192.0;
  return fmt::format("({:.3f},{:.3f},{:.3f}){}({:.3f},{:.3f},{:.3f})", box.min[0] * kMetre, box.min[1] * kMetre,
                     box.min[2] * kMetre, separator ? separator : "", box.max[0] * kMetre, box.max[1] * kMetre,
                     box.max[2] * kMetre);
}

const std::array<float, 125>& SurfaceNormalKernel() {
  static std::array<float, 125> kernel{};
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr double w[5] = {0.061, 0.242, 0.383, 0.242, 0.061};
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

std::array<float, 3> EstimateSurfaceNormal(const LodView& view, const std::int32_t hit[3],
                                           std::array<std::int32_t, 3>* rounded) {
  std::array<float, 3> n{0, 0, 0};
  if (rounded) *rounded = {0, 0, 0};
  yq::database::LayerLod* lod = view.slots[0].lod;
  if (!lod || lod->voxelShift > 24) return n;
  const std::array<float, 125>& kernel = SurfaceNormalKernel();
  constexpr std::int64_t kOffset[5] = {-3, -1, 0, 1, 3};
  const std::int64_t step = std::int64_t{1} << lod->voxelShift;
  float s[5][5][5];
  bool anyEmpty = false, anySet = false;
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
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
  const float g[3] = {smoothed(1, 2, 2) - smoothed(3, 2, 2), smoothed(2, 1, 2) - smoothed(2, 3, 2),
                      smoothed(2, 2, 1) - smoothed(2, 2, 3)};
  const double len = std::sqrt(double(g[0]) * g[0] + double(g[1]) * g[1] + double(g[2]) * g[2]) + 1e-18;
  for (int a = 0; a < 3; ++a) n[static_cast<std::size_t>(a)] = static_cast<float>(g[a] / len);
  if (rounded)
    for (int a = 0; a < 3; ++a)
      (*rounded)[static_cast<std::size_t>(a)] = static_cast<std::int32_t>(2.0f * n[static_cast<std::size_t>(a)]);
  return n;
}

}  // namespace yq::volume
