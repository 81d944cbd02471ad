#pragma once
// Helpers of the weighted normal and colour LOD averages (the kernels themselves are
// members of _KqVPlotterHead, defined in kqVolumeWeightedAverage.cpp).
#include <array>
#include <cstdint>

#include "game_volume/kqVolumeHead.h"

namespace yq::volume {

// Unit normal of the voxel at world position `pos` of the view's "volume" LOD, pointing
// towards empty space: the sum of the offsets to the neighbours that are not set (the
// six face neighbours, or all 26), normalised; (0, 0, 0) when none is empty, when they
// cancel or when the view has no occupancy. Neighbours outside `box` (when valid) do
// not count.
std::array<float, 3> EstimateOccupancyNormal(const LodView& view, const std::array<int32_t, 3>& pos, bool all26,
                                             const Box3* box);

// Colour luma of a C32 value (0 for 0).
float C32Luma(uint32_t value);

}  // namespace yq::volume
