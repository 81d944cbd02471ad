// The scene model's, the components' and the voxel queries' Lua classes, each with its
// documentation record. Members join as the classes grow them.

#include "Scene/SceneTypes.h"

#include "Core/Script/LuaBareClass.h"

namespace yq::scene {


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
