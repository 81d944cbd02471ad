#pragma once
// Helpers of the primitive/volume intersection agent, which finds where an
// interaction primitive (a tool's ray or capsule) meets the voxel volume: a
// segment-cube rejection test for voxel cells and the match of a requested
// level-of-detail interval against what a database segment offers.

#include <cstdint>

#include "kq_t/CollisionQuery.h"

// Separating-axis test of the segment against the axis-aligned cube around centre
// with half-extent halfSize + swell. A segment with a coordinate that is not a
// number touches nothing.
bool SegmentOverlapsCube(const ZdCDRaySegm& segment, const float centre[3], std::int32_t halfSize,
                         std::int32_t swell) noexcept;

// Packs a level interval (low half first), as the agent's requests carry it.
constexpr std::uint64_t PackLodInterval(std::int32_t lo, std::int32_t hi) noexcept {
  return std::uint64_t(std::uint32_t(lo)) | (std::uint64_t(std::uint32_t(hi)) << 32);
}

// The agent's level state: its base level and the interval it matched last.
struct PrimVolumeIsectLod {
  std::int32_t baseLevel = 0;
  std::int32_t result[2] = {0, 0};  // relative to baseLevel

  // 0 on a match (result stored), 1 on none. A requested bound of -1 is open.
  std::int32_t MatchLodInterval(std::uint64_t request, std::uint64_t available, bool acceptStartAboveMax,
                                bool acceptEndBelowMin) noexcept;
};
