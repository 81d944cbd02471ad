/*
 * Rejects segments that miss a cube and clips a requested level interval to an offered one; the
 * two functions share no state, and the second leaves its answer in result.
 */
#include "game_core/PrimVolumeIsect.h"

#include <algorithm>
#include <cmath>

bool SegmentOverlapsCube(const ZdCDRaySegm& s, const float centre[3], std::int32_t halfSize,
                         std::int32_t swell) noexcept {
  const float h = s.length * 0.5f;
  float hv[3], m[3];
  for (int k = 0; k < 3; ++k) {
    hv[k] = h * s.dir[k];
    m[k] = s.origin[k] - centre[k] + hv[k];
    // Every later test rejects with ">", which is false for a NaN, so without this exit such a
    // segment would count as touching.
    if (std::isnan(hv[k]) || std::isnan(m[k])) return false;
  }
  // In float, so that a hostile size cannot overflow the sum.
  const float e = float(halfSize) + float(swell);
  for (int k = 0; k < 3; ++k)
    if (std::fabs(m[k]) > std::fabs(hv[k]) + e) return false;
  const float ax = std::fabs(hv[0]), ay = std::fabs(hv[1]), az = std::fabs(hv[2]);
  // The three cross-product axes catch a segment that passes a cube edge at a slant although its
  // bounding box overlaps the cube.
  if (std::fabs(m[1] * hv[2] - m[2] * hv[1]) > e * az + e * ay) return false;
  if (std::fabs(m[2] * hv[0] - m[0] * hv[2]) > e * az + e * ax) return false;
  if (std::fabs(m[0] * hv[1] - m[1] * hv[0]) > e * ay + e * ax) return false;
  return true;
}

std::int32_t PrimVolumeIsectLod::MatchLodInterval(std::uint64_t request, std::uint64_t available,
                                                  bool acceptStartAboveMax, bool acceptEndBelowMin) noexcept {
  const auto lo = std::int32_t(std::uint32_t(request & 0xFFFFFFFFu));
  const auto hi = std::int32_t(std::uint32_t(request >> 32));
  const auto mn = std::int32_t(std::uint32_t(available & 0xFFFFFFFFu));
  const auto mx = std::int32_t(std::uint32_t(available >> 32));
  std::int32_t start = lo == -1 ? mn : lo;
  if (!acceptStartAboveMax && start > mx) return 1;
  // An offered interval upside down (min above max) clamps to its min, never
  // through an undefined clamp.
  const std::int32_t top = std::max(mn, mx);
  start = std::clamp(start, mn, top);
  const std::int32_t end = hi == -1 ? mx : hi;
  if (acceptEndBelowMin || end >= mn) {
    // Request 2..9 against 3..7 with baseLevel 1 clamps to 3..7 and stores {2, 6}. A return of 1
    // leaves result as it was.
    result[0] = std::int32_t(std::int64_t(start) - baseLevel);
    result[1] = std::int32_t(std::int64_t(std::clamp(end, mn, top)) - baseLevel);
    return 0;
  }
  return 1;
}
