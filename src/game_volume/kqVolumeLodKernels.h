#pragma once
// Per-BT bodies of the LOD kernels: pure functions over BT bytes.
#include <cstdint>
#include <span>

namespace yq::volume {

constexpr unsigned kBtBytes = 64;

// One parent word of the occupancy sum: bit k is set when byte k of the child BT (one
// 2 x 2 x 2 cube in Morton order) is non-zero.
uint64_t LogicalSumWord(std::span<const uint8_t, kBtBytes> child);

// Morton index of a voxel inside a 1-bit BT (8 x 8 x 8): bit k of x -> 3k, y -> 3k+1, z -> 3k+2.
constexpr unsigned OccupancyIndex(unsigned x, unsigned y, unsigned z) {
  unsigned i = 0;
  for (unsigned k = 0; k < 3; ++k)
    i |= ((x >> k) & 1u) << (3 * k) | ((y >> k) & 1u) << (3 * k + 1) | ((z >> k) & 1u) << (3 * k + 2);
  return i;
}

// Index inside a C32 BT (4 x 2 x 2): Morton order x0, y0, z0, x1.
constexpr unsigned C32Index(unsigned x, unsigned y, unsigned z) {
  return (x & 1u) | (y & 1u) << 1 | (z & 1u) << 2 | ((x >> 1) & 1u) << 3;
}

}  // namespace yq::volume
