#pragma once
// Small pieces of the interaction tools that run against a voxel collection: the
// integer box of a brush capsule and inside tests against it, a box's text in metres,
// and the direction a surface faces at a hit voxel.
#include <array>
#include <cstdint>
#include <string>

#include "kqPhys/KqCDVolume.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"

namespace yq::volume {

struct LodView;

// Per axis lo = int(min(o, e) - r), hi = int(max(o, e) + r) with e = o + d l, truncated
// towards zero and saturated to 32 bits (a capsule that is not finite gives the empty box).
AABBi CapsuleBox(const Capsulef& capsule) noexcept;
// The point's distance from the axis segment (parameter clamped to 0..l) is at most r.
bool CapsuleContainsPoint(const Capsulef& capsule, const float point[3]) noexcept;
// All eight corners (bit 0 x, 1 y, 2 z picks hi) inside; stops at the first outside.
bool CapsuleContainsBox(const Capsulef& capsule, const AABBi& box) noexcept;
// "(x,y,z)<separator>(x,y,z)" in metres (8192 units each) with three decimals; "invalid"
// for an empty box.
std::string FormatBoxMetres(const AABBi& box, const char* separator);

// The 5 x 5 x 5 smoothing kernel, built once per process on first use.
const std::array<float, 125>& SurfaceNormalKernel();
// The direction from matter towards empty space at a hit voxel, from the occupancy of
// the LOD's geometry layer around it; rounded gets int(2 n) per axis. Writes a warning
// when the hit is inside matter or far from it (the normal is then what the gradient
// gives, zero inside).
std::array<float, 3> EstimateSurfaceNormal(const LodView& lod, const std::int32_t hit[3],
                                           std::array<std::int32_t, 3>* rounded);

}  // namespace yq::volume
