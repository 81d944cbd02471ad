#pragma once
// The capacity steps of the legacy growable arrays, shared by the renderer, the voxel
// database, physics and voxel streaming.

#include <cstdint>

// The capacity a growable array takes for n elements: powers of two stay, small counts
// double, larger ones step by quarters/halves of the power of two below; 0 for n <= 0.
std::int64_t RoundUpCapacity(std::int64_t n) noexcept;
