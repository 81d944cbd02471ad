#pragma once
// Requests to the voxel volume renderer to drop the node data inside a box, so that
// the following frames reload it from disk. Scripts make them (YQ's YQVV_InvalidateData
// and ReloadGeometry) on the update thread; the renderer's owner takes them when it
// prepares a frame. Kept in one process-wide list under a lock.

#include <array>
#include <cstdint>
#include <vector>

namespace yq::studio {

struct VoxelInvalidation {
    std::array<std::int64_t, 3> minimum{};
    std::array<std::int64_t, 3> maximum{};
    std::int32_t margin = 0;
    std::uint64_t sourceMask = ~std::uint64_t{0};
    std::uint64_t entityMask = ~std::uint64_t{0};
    // The two values handed on to each entity's invalidation: the flags word (bit
    // value 2 also takes back the empty marks of missing children inside the box) and
    // the local switch (non-zero: the box is in the entities' own space already).
    std::int32_t flags = 0;
    std::int32_t local = 0;
};

void RequestVoxelInvalidation(const VoxelInvalidation& request);
// Takes the waiting requests in the order they were made.
std::vector<VoxelInvalidation> TakeVoxelInvalidations();

} // namespace yq::studio
