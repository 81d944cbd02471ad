#pragma once
// The voxel query interface of scripts: raycasts and capsule overlaps against the voxel
// volumes of the process-wide voxel renderer (`VVCollision`), their filters (`Filter`),
// and the records that carry results and collision events (`Hit`, `Overlap`,
// `PhysSimEvent`).
//
//   local c = VVCollision()
//   c.filter = Filter({}, {player})          -- every entity but the player's
//   local hits = c:RaycastTo(eye, target)     -- at most one Hit
//
// Units: scripts use world units; the collision detection 8192 fixed units per world
// unit. Queries run on the thread of the calling Lua state.

#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector3.h"
#include "Scene/ObjectLink.h"
#include "kqPhys/KqPhysEnums.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace YQRendVolume {
class YQVVRendererWithCD;
struct CDParams;
} // namespace YQRendVolume

namespace yq {
class XFile;
class XNode;
namespace lua {
class LuaRef;
}
} // namespace yq

namespace yq::scene {

class Object;
class Scene;
class Shape;

using HitType = phys::HitType;
using PhysSimEventType = phys::PhysSimEventType;

inline constexpr std::uint16_t kFilterTypeId = 601;
inline constexpr std::uint16_t kHitTypeId = 602;
inline constexpr std::uint16_t kVVCollisionTypeId = 603;
inline constexpr std::uint16_t kOverlapTypeId = 606;
inline constexpr std::uint16_t kPhysSimEventTypeId = 607;

// The result of a voxel query (type 602, a value).
struct Hit {
    TVector3<float> pos{0.0f, 0.0f, 0.0f};
    TVector3<float> normal{0.0f, 0.0f, 0.0f};
    Colorf color{1.0f, 1.0f, 1.0f, 1.0f};
    ObjectLink obj;
    float distance = 0.0f;
    std::string material;
    HitType type = HitType::Invalid;
    bool hasNormal = false;
    bool hasColor = false;
    bool hasMaterial = false;

    // u16 602, u16 2, pos, distance, the object link (615), type, the three flags, then
    // the normal, colour and material that are present. Versions 0 to 2 read; before
    // version 2 a colour is three floats with alpha 1.
    void XFileWrite(XFile& out) const;
    void XFileRead(XFile& in);
    void XSer(XNode& node);
    // Throws "Hit::LuaSetObject - can't set destroyed object"; null empties the link.
    void LuaSetObject(const std::shared_ptr<Object>& object);
};

// An overlap record (type 606).
struct Overlap {
    // The box the overlap covers: empty (minimum above maximum on every axis) until the
    // query that makes the record fills it.
    TVector3<float> boundsMin{1e36f, 1e36f, 1e36f};
    TVector3<float> boundsMax{-1e36f, -1e36f, -1e36f};
    TVector3<float> center{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    std::shared_ptr<Object> obj;
    std::shared_ptr<Shape> shape;
};

// A collision event of the physics simulation (type 607, read-only to scripts).
struct PhysSimEvent {
    TVector3<float> pos{0.0f, 0.0f, 0.0f};
    TVector3<float> impactNormal{0.0f, 0.0f, 0.0f};
    TVector3<float> cldeeNormal{0.0f, 0.0f, 0.0f};
    std::shared_ptr<Object> cldr;
    std::shared_ptr<Object> cldee;
    float size = 0.0f;
    std::string cldeeMaterial;
    PhysSimEventType eventType = PhysSimEventType::Unspecified;
    HitType targetType = HitType::Invalid;
};

// Which entities a query may touch (type 601): all but the ignore list's, or only the
// force list's.
class Filter {
public:
    Filter() = default;
    explicit Filter(Scene* scene) : scene(scene) {}

    Scene* scene = nullptr;
    bool useStatic = true;
    bool useNotStatic = true;
    bool useTmpStatic = false;
    bool useTmpNotStatic = false;
    std::vector<std::shared_ptr<Object>> ignoreList;
    std::vector<std::shared_ptr<Object>> forceList;
};

// Reads a list of objects from a Lua table (keys 1, 2, ... up to the first nil, in
// protected mode); a value that is no Object logs and raises "value of invalid type in
// table at key : <k> (lua_type : <code>)", keeping the objects read before it.
void TableToObjectList(const lua::LuaRef& table, std::vector<std::shared_ptr<Object>>& out);

// A ray or capsule query against the voxel volumes (type 603).
class VVCollision {
public:
    VVCollision() = default;
    // The defaults with a filter of the scene (static and not static on).
    explicit VVCollision(Scene* scene);

    struct Capsule {
        TVector3<float> start{0.0f, 0.0f, 0.0f};
        TVector3<float> axis{1.0f, 0.0f, 0.0f};
        float length = 0.0f;
        float radius = 0.0f;
    };

    Scene* scene = nullptr;
    std::shared_ptr<Filter> filter;
    float detectionGeometryDetail = 0.01f;
    float traversalStopVxSize = 0.05f;
    bool globalVisibleLocalVisible = true;
    bool globalInvisibleLocalVisible = false;
    bool globalVisibleLocalInvisible = false;
    bool globalInvisibleLocalInvisible = false;
    TVector3<float> rayPos{0.0f, 0.0f, 0.0f};
    TVector3<float> rayDir{1.0f, 0.0f, 0.0f};

    std::uint32_t VisibilityMask() const;
    // The collision parameters of every query: the visibility mask, the detail, the
    // stop size in fixed units (truncated), the rest fixed (no debug drawing or printing).
    YQRendVolume::CDParams MakeCDParams() const;
    // The query cores: at most one hit. A zero-length (or NaN) direction queries nothing.
    std::optional<Hit> CastRay(const TVector3<float>& pos, const TVector3<float>& dir);
    std::optional<Hit> CastCapsule(const Capsule& capsule);
    // A capsule between two points; equal points give the sphere at pos1.
    std::optional<Hit> CastCapsuleBetween(const TVector3<float>& pos1, const TVector3<float>& pos2, float radius);
    // The entity ids of the filter's lists (translated to this client's on a client);
    // throws "use either forceList or ignoreList, not both" when both yield ids.
    void CheckFilter(std::vector<std::int32_t>& ignoreIds, std::vector<std::int32_t>& forceIds);
};

// The process-wide voxel renderer the queries run against (not owned; null: every
// query finds nothing).
void SetVoxelCollisionRenderer(YQRendVolume::YQVVRendererWithCD* renderer);
YQRendVolume::YQVVRendererWithCD* GetVoxelCollisionRenderer();

// Registers Filter, Hit, VVCollision, Overlap and PhysSimEvent with their documentation.
void LuaReg_VoxelApi(lua_State* L);

} // namespace yq::scene
