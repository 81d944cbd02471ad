#pragma once
// The voxel renderer's command-line modes: PBR mode and render-atom sibling-grouping
// mode, fixed by start-up and read by the world scene, the server and the voxel
// streaming (which sends them to clients in its first server information).

#include "Studio/Korvane/VoxelRenderModes.h"

#include <cstdint>

namespace yq {
class CommandLine;
}

namespace yq::studio {

// Start-up's reading of "pbr" and "yqvvrend-ra-sibling-grouping". With server
// support both are always set (absent options give 0) and a grouping mode other
// than 0 or 2 is warned about; without it only present options change the modes.
void ApplyVoxelRenderCliModes(const CommandLine& commandLine, bool serverSupport, VoxelRenderCliModes& modes);

} // namespace yq::studio
