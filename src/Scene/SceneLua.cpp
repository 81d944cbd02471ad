// The scene model's, the components' and the voxel queries' Lua classes, each with its
// documentation record. Members join as the classes grow them.

#include "Scene/SceneTypes.h"

#include "Core/Script/LuaBareClass.h"

namespace yq::scene {


void VoxelDataResource::LuaReg(lua_State* L) {
    LuaRegBareClass<VoxelDataResource>(L, "VoxelDataResource", 713, true, true);
}

void Filter::LuaReg(lua_State* L) {
    LuaRegBareClass<Filter>(L, "Filter", 601, true, true);
    LuaRegBareClass<Hit>(L, "Hit", 602, true, true);
    LuaRegBareClass<Overlap>(L, "Overlap", 606, true, true);
    LuaRegBareClass<PhysSimEvent>(L, "PhysSimEvent", 607, true, true);
    LuaRegBareClass<VVCollision>(L, "VVCollision", 603, true, true);
}

void VoxelInspectData::LuaReg(lua_State* L) {
    LuaRegBareClass<VoxelInspectData>(L, "VoxelInspectData", 612, true, true);
}

void Scene::LuaReg(lua_State* L) { LuaRegBareClass<Scene>(L, "Scene", 609, true, true); }

void ServerSceneSettings::LuaReg(lua_State* L, bool server) {
    if (server)
        LuaRegBareClass<ServerSceneSettings>(L, "ServerSceneSettings", 610, true, false);
}

void ServerScene::LuaReg(lua_State* L, bool server) {
    if (server)
        LuaRegBareClass<ServerScene>(L, "ServerScene", 613, true, false);
}

} // namespace yq::scene
