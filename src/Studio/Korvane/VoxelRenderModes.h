#pragma once
// The voxel renderer's command-line modes: PBR mode and render-atom sibling-grouping
// mode, fixed by start-up and read by the world scene, the server and the voxel
// streaming (which sends them to clients in its first server information). -1: not
// given, so a client adopts what its server sends.

#include <atomic>
#include <cstdint>

namespace yq::studio {

struct VoxelRenderCliModes {
    std::atomic<std::int32_t> pbrMode{-1};
    std::atomic<std::int32_t> groupingMode{-1};
};

VoxelRenderCliModes& GetVoxelRenderCliModes();

} // namespace yq::studio
