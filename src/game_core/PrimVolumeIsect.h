#pragma once
// Helpers of the primitive/volume intersection agent, which finds where an
// interaction primitive (a tool's ray or capsule) meets the voxel volume: a
// segment-cube rejection test for voxel cells and the match of a requested
// level-of-detail interval against what a database segment offers. Both run per
// cell and per segment in the agent's walks, so they are inline.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kq_t/CollisionQuery.h"

// Separating-axis test of the segment against the axis-aligned cube around centre
// with half-extent halfSize + swell. Every test is written as "inside" so that a
// segment or centre with a coordinate that is not a number touches nothing.
inline bool SegmentOverlapsCube(const ZdCDRaySegm& s, const float centre[3], std::int32_t halfSize,
                                std::int32_t swell) noexcept {
  const float h = s.length * 0.5f;
  const float hx = h * s.dir[0], hy = h * s.dir[1], hz = h * s.dir[2];
  const float mx = s.origin[0] - centre[0] + hx;
  const float my = s.origin[1] - centre[1] + hy;
  const float mz = s.origin[2] - centre[2] + hz;
  // In float, so that a hostile size cannot overflow the sum.
  const float e = float(halfSize) + float(swell);
  const float ax = std::fabs(hx), ay = std::fabs(hy), az = std::fabs(hz);
  return std::fabs(mx) <= ax + e && std::fabs(my) <= ay + e && std::fabs(mz) <= az + e &&
         std::fabs(my * hz - mz * hy) <= e * az + e * ay && std::fabs(mz * hx - mx * hz) <= e * az + e * ax &&
         std::fabs(mx * hy - my * hx) <= e * ay + e * ax;
}

// Packs a level interval (low half first), as the agent's requests carry it.
constexpr std::uint64_t PackLodInterval(std::int32_t lo, std::int32_t hi) noexcept {
  return std::uint64_t(std::uint32_t(lo)) | (std::uint64_t(std::uint32_t(hi)) << 32);
}

// The agent's level state: its base level and the interval it matched last.
struct PrimVolumeIsectLod {
  std::int32_t baseLevel = 0;
  std::int32_t result[2] = {0, 0};  // relative to baseLevel

  // 0 on a match (result stored), 1 on none. A requested bound of -1 is open. An
  // offered interval upside down (min above max) clamps to its min.
  std::int32_t MatchLodInterval(std::uint64_t request, std::uint64_t available, bool acceptStartAboveMax,
                                bool acceptEndBelowMin) noexcept {
    const auto lo = std::int32_t(std::uint32_t(request & 0xFFFFFFFFu));
    const auto hi = std::int32_t(std::uint32_t(request >> 32));
    const auto mn = std::int32_t(std::uint32_t(available & 0xFFFFFFFFu));
    const auto mx = std::int32_t(std::uint32_t(available >> 32));
    std::int32_t start = lo == -1 ? mn : lo;
    if (!acceptStartAboveMax && start > mx) return 1;
    const std::int32_t top = std::max(mn, mx);
    start = std::clamp(start, mn, top);
    const std::int32_t end = hi == -1 ? mx : hi;
    if (!acceptEndBelowMin && end < mn) return 1;
    const auto first = std::int32_t(std::int64_t(start) - baseLevel);
    const auto last = std::int32_t(std::int64_t(std::clamp(end, mn, top)) - baseLevel);
    if constexpr (std::endian::native == std::endian::little) {
      // Both halves in one store: a caller that reads the pair back whole then takes it
      // from that store instead of waiting for two narrower ones to reach memory.
      const std::uint64_t pair = std::uint64_t(std::uint32_t(first)) | std::uint64_t(std::uint32_t(last)) << 32;
      std::memcpy(result, &pair, sizeof result);
    } else {
      result[0] = first;
      result[1] = last;
    }
    return 0;
  }
};
