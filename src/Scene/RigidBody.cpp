#include "Scene/RigidBody.h"

#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Scene/ComponentLua.h"

namespace yq::scene {

void RigidBody::PushToLua(lua_State* L) { PushComponentShared<RigidBody>(L, GetSelf()); }

// The record so far: the type's own tag and version, then the base record.
void RigidBody::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kRigidBodyTypeId, 1);
    XFileWriteBase(out);
}

void RigidBody::XFileRead(XFile& in) {
    in.LoadTypeVer(kRigidBodyTypeId, 1);
    XFileReadBase(in);
}

void RigidBody::LuaReg(lua_State* L) {
    LuaBindComponent<RigidBody>(L, "RigidBody");
    LuaDocClass doc = AddLuaDocs("RigidBody");
    doc.Register(L);
}

} // namespace yq::scene
