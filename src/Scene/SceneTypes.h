#pragma once
// The scene model's registered types: objects and components, shapes, physics query
// results and the scenes themselves. Each class starts as the least the type
// registry needs (a default-constructible object behind a shared handle); the scene
// model grows them in place.
//
// Lua: each owner's LuaReg binds its class (or classes) into a Lua state, guarded by
// the type and the name, with its documentation record (Scene/SceneLua.cpp). Only
// members that work are bound; the owners grow these functions in place.

#include "Scene/Shape.h"

struct lua_State;

namespace yq::scene {

// A reference to an object of a scene (a value, not a handle).
struct ObjectLink {};
// A physics query hit (a value).
struct Hit {};

class ConfigMap {
public:
    // The Lua class "Config".
    static void LuaReg(lua_State* L);
};
class Object {
public:
    static void LuaReg(lua_State* L);
};
class Camera {
public:
    static void LuaReg(lua_State* L);
};
class Transform {};
class Script {
public:
    static void LuaReg(lua_State* L);
};
class Mesh {
public:
    static void LuaReg(lua_State* L);
};
class VoxelData {
public:
    // Binds VoxelData and VoxelDataParams.
    static void LuaReg(lua_State* L);
};
class RigidBody {
public:
    static void LuaReg(lua_State* L);
};
class VoxelDataParams {};
class VoxelDataResource {
public:
    static void LuaReg(lua_State* L);
};
class Prefab {};
class Filter {
public:
    // Binds Filter, Hit, Overlap, PhysSimEvent and VVCollision.
    static void LuaReg(lua_State* L);
};
class VVCollision {};
class Overlap {};
class PhysSimEvent {};
class ServerSceneSettings {
public:
    // Binds only in a server state.
    static void LuaReg(lua_State* L, bool server);
};
class VoxelInspectData {
public:
    static void LuaReg(lua_State* L);
};
class Scene {
public:
    static void LuaReg(lua_State* L);
};
class ServerScene {
public:
    // Binds only in a server state.
    static void LuaReg(lua_State* L, bool server);
};

} // namespace yq::scene
