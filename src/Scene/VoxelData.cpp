#include "Scene/VoxelData.h"

#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Core/Script/LuaBareClass.h"
#include "Scene/ComponentLua.h"

namespace yq::scene {

void VoxelData::PushToLua(lua_State* L) { PushComponentShared<VoxelData>(L, GetSelf()); }

// The record so far: the type's own tag and version, then the base record.
void VoxelData::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kVoxelDataTypeId, 1);
    XFileWriteBase(out);
}

void VoxelData::XFileRead(XFile& in) {
    in.LoadTypeVer(kVoxelDataTypeId, 1);
    XFileReadBase(in);
}

void VoxelData::LuaReg(lua_State* L) {
    LuaBindComponent<VoxelData>(L, "VoxelData");
    LuaDocClass doc = AddLuaDocs("VoxelData");
    doc.Register(L);
    LuaRegBareClass<VoxelDataParams>(L, "VoxelDataParams", 712, true, true);
}

} // namespace yq::scene
