#include "Scene/Mesh.h"

#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Scene/ComponentLua.h"
#include "Scene/MeshOctree.h"
#include "Scene/Scene.h"

namespace yq::scene {

void Mesh::ReleaseRefs() {
    if (!IsDestroyed()) {
        if (Scene* scene = GetScene(); scene && scene->GetSpatialIndex())
            scene->GetSpatialIndex()->Remove(this);
    }
    Component::ReleaseRefs();
}

void Mesh::PushToLua(lua_State* L) { PushComponentShared<Mesh>(L, GetSelf()); }

// The record so far: the type's own tag and version, then the base record.
void Mesh::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kMeshTypeId, 1);
    XFileWriteBase(out);
}

void Mesh::XFileRead(XFile& in) {
    in.LoadTypeVer(kMeshTypeId, 1);
    XFileReadBase(in);
}

void Mesh::LuaReg(lua_State* L) {
    LuaBindComponent<Mesh>(L, "Mesh");
    LuaDocClass doc = AddLuaDocs("Mesh");
    doc.Register(L);
}

} // namespace yq::scene
