#pragma once
// The scene model's registered types: objects and components, shapes, physics query
// results and the scenes themselves. The object tree, the components and the scenes
// have their own headers (included here); the others start as the least the type
// registry needs (a default-constructible object behind a shared handle) and grow in
// place.
//
// Lua: each owner's LuaReg binds its class (or classes) into a Lua state, guarded by
// the type and the name, with its documentation record (Scene/SceneLua.cpp). Only
// members that work are bound; the owners grow these functions in place.

#include "Scene/Camera.h"
#include "Scene/ConfigMap.h"
#include "Scene/Component.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Scene/ObjectLink.h"
#include "Scene/Prefab.h"
#include "Scene/RigidBody.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/Shape.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

struct lua_State;

namespace yq::scene {

// A physics query hit (a value).
struct Hit {};

class VoxelDataResource {
public:
    static void LuaReg(lua_State* L);
};
class Filter {
public:
    // Binds Filter, Hit, Overlap, PhysSimEvent and VVCollision.
    static void LuaReg(lua_State* L);
};
class VVCollision {};
class Overlap {};
class PhysSimEvent {};
// Script-visible debug settings of a server scene (made with the scene, shared with Lua).
class ServerSceneSettings {
public:
    std::int32_t voxelCacheWarningCount = 2000;
    bool enableLuaVoxelOpCallstack = false;
    bool enableVoxelOpBoundsDraw = false;
    std::int32_t voxelOpBoundsDrawDuration = 2000;
    bool voxelOpBoundsShowVMask = true;
    bool voxelOpBoundsShowAlbedo = true;
    bool voxelOpBoundsShowColor = true;
    bool voxelOpBoundsShowNormal = true;
    bool voxelOpBoundsShowRoughness = true;
    bool voxelOpBoundsShowMetallicity = true;
    bool voxelOpBoundsShowMaterials = true;
    bool enableVoxelCacheDraw = false;
    bool enableVoxelObjectBoundsDraw = false;
    std::int32_t voxelCacheDrawDuration = 2000;

    // The usertype only in a server state; the doc record in every state.
    static void LuaReg(lua_State* L, bool server);
};
class VoxelInspectData {
public:
    static void LuaReg(lua_State* L);
};

} // namespace yq::scene
