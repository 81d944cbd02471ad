#pragma once
// VoxelInspectData: a read-only record for scripts describing an inspection of voxels:
// the voxel size (mm), a header text with its position (voxel coordinates) and three
// parallel lists, one entry per inspected voxel (text, position, colour). Whatever
// produces an inspection fills it (keeping the lists the same length) before handing it
// on; scripts only read it. Type 612, always held by a shared reference, never stored.

#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector3.h"

#include <string>
#include <vector>

struct lua_State;

namespace yq::scene {

class VoxelInspectData {
public:
    float voxelSize = 0.0f;
    std::string header;
    TVector3<float> headerPos{0.0f, 0.0f, 0.0f};
    std::vector<std::string> texts;
    std::vector<TVector3<float>> positions;
    std::vector<Colorf> colors;

    static void LuaReg(lua_State* L);
};

} // namespace yq::scene
