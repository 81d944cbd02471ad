#pragma once
// The scene model's registered types: objects and components, shapes, physics query
// results and the scenes themselves. Each class starts as the least the type
// registry needs (a default-constructible object behind a shared handle); the scene
// model grows them in place.

namespace yq::scene {

// A reference to an object of a scene (a value, not a handle).
struct ObjectLink {};
// A physics query hit (a value).
struct Hit {};

class ConfigMap {};
class Object {};
class Camera {};
class Transform {};
class Script {};
class Mesh {};
class VoxelData {};
class RigidBody {};
class VoxelDataParams {};
class VoxelDataResource {};
class Prefab {};
class Filter {};
class VVCollision {};
class Overlap {};
class PhysSimEvent {};
class BoxShape {};
class SphereShape {};
class CapsuleShape {};
class CylinderShape {};
class PolygonShape {};
class PolyhedronShape {};
class ServerSceneSettings {};
class VoxelInspectData {};
class Scene {};
class ServerScene {};

} // namespace yq::scene
