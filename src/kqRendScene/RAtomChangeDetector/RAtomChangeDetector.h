#pragma once
// The render-atom change detector's record: the renderer owns one from Init to its
// reset. The judging of change boxes against stored states builds on these fields.

#include "Core/Script/Math/TMatrix4.h"

#include <cstdint>

namespace YQRendVolume {

struct _Source;

class RAtomChangeDetector {
public:
    yq::Mat4f voxelToWorld;  // entity voxel space to world space
    const _Source* source = nullptr;
    std::int32_t coderIndex = -1;
    std::uint8_t enabled = 1;
    std::uint8_t printStats = 0;
    std::uint8_t debugDraw = 0;
    std::uint32_t siblingGrouping = 0;
};

}  // namespace YQRendVolume
