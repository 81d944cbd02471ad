#pragma once
// The process-wide table of legacy voxel objects that scene objects link to by index
// (`Object::GetVmObjId`). The legacy voxel code fills it; the scene only finds a slot
// and writes its object's id into it, so both sides name the object alike.
// Frame thread only.

#include "Core/Guid.h"
#include "kq_t/SlotArray.h"

namespace yq::scene {

struct LegacyVoxelObject {
    Guid id;
};

SlotArray<LegacyVoxelObject>& GetLegacyVoxelObjects();

} // namespace yq::scene
