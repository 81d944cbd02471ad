#pragma once
// The bridge between the legacy scene world (its objects and collision-volume table)
// and the legacy physics world: it creates legacy objects, gives them collision
// primitives and a step domain, computes their dynamic props from their material's
// density, and answers queries over the joint groups and car props an object is linked
// to. A set-up is a plain value built on the caller's stack around the two worlds; all
// state lives in the worlds.
//
//   LegacyPhysics::LegacyObjectSetup setup(*GetLegacySceneWorld(), *GetKqPhysWorld());
//   const std::int32_t o = setup.CreateLegacyObject("crate", &m, 8192);
//   Sphere<float> s;
//   setup.SetObjectPrimitives(s, o, chain);       // the chain stays the caller's
//   setup.SetObjectStepDomain(o, first);
//   setup.RecomputeLegacyObjectDynProps(o, material, 10000, 1.0f, 1.0f);
//
// Objects are named by their slot in the legacy world's object table; an index that
// names no object behaves as an object with no links. Sizes and positions are voxel
// units (8192 per metre). Link walks and joint walks are bounded, so a chain that loops
// cannot hang a query.
//
// The vehicle set-up (LegacyVehicleSetup.h) derives from this class.

#include "kqPhys/KqCDVolume.h"
#include "kqPhys/KqPhysWorld.h"

#include "Core/Script/Math/TMatrix4.h"

#include <cstdint>
#include <vector>

struct LegacySceneWorld;
struct _ZdObj2_;

namespace LegacyPhysics {

// Domain id that keeps an object out of the simulation.
inline constexpr std::int32_t KQPHYS_STATIC_DOMAIN_ID = -1024;
inline constexpr float kVoxelsPerMetre = 8192.0f;
// Materials of vehicle hulls (and their kinematic parts) and of their wheels: the first
// material whose name begins with the text.
inline constexpr const char* kHullMaterialName = "dynamic/articulated/vehicle/hull/normal";
inline constexpr const char* kTireMaterialName = "dynamic/articulated/vehicle/tire/normal";

// The size code of an object of `size` voxel units (see the source); sizes that are not
// finite or out of range saturate.
std::uint32_t LegacySizeCode(float size) noexcept;
// The scale k of a size code.
inline std::int32_t SizeCodeScale(std::uint32_t code) noexcept { return std::int32_t((code >> 3) & 31u); }

// A collision primitive for debug drawing: kind 1 sphere (centre and radius, voxel
// units), 2 capsule (`Capsulef`), 4 face (`_ZdvFacef32`); flags bit 0 set for a leaf,
// clear for an element with children or an object's bounding sphere that has further
// primitives. The room beyond a smaller primitive is zero.
struct DebugPrimitiveRec {
    std::uint8_t kind = 0;
    std::uint8_t flags = 0;
    std::int16_t depth = 0;
    float colour[4] = {0, 0, 0, 0};
    alignas(4) std::uint8_t geometry[sizeof(_ZdvFacef32)] = {};

    const float* Sphere() const { return reinterpret_cast<const float*>(geometry); }
};

// How the debug views show legacy objects: primitives stack upwards from the base
// height, one level height per primitive depth (metres); the export flag keeps only the
// leaves of a hierarchy; per-level colours tell a hierarchy's depths apart (else one
// colour); the wheel flag adds each vehicle's wheels.
struct LegacyDebugSettings {
    float baseHeight = 0.0f;
    float levelHeight = 0.0f;
    std::uint8_t exportFlag = 0;
    bool perLevelColours = true;
    bool wheels = false;
};
// The process's settings (the debug views read them on the render thread).
LegacyDebugSettings& DebugSettings();

class LegacyObjectSetup {
public:
    LegacyObjectSetup(LegacySceneWorld& legacy, _KqPhysWorld& physics) : legacy_(legacy), physics_(physics) {}
    virtual ~LegacyObjectSetup() = default;

    // A sphere about the local origin enclosing the chain (radius 0 for none).
    virtual void GetPrimitivesBoundingSphere(Sphere<float>& out, const _ZdvHierarchyElm* chain);
    // Two new collision volumes (object and world coordinates) from copies of the chain;
    // `out` gets the object's world bounding sphere.
    virtual void SetObjectPrimitives(Sphere<float>& out, std::int32_t object, const _ZdvHierarchyElm* chain);
    // Mass, inertia and centre from sampling the object's volume at its material's
    // density; a lightweight sphere when no samples hit. Always false.
    virtual bool RecomputeLegacyObjectDynProps(std::int32_t object, std::int32_t material, std::uint64_t sampleCount,
                                               float densityFactor, float inertiaFactor);
    // A new object (slot index) or -1 when no slot or record can be had. `transform`
    // may be null (identity); row vectors, translation in voxel units.
    virtual std::int32_t CreateLegacyObject(const char* name, const yq::Mat4f* transform, std::int32_t size);
    // Domain KQPHYS_STATIC_DOMAIN_ID or below takes the object out of the simulation.
    virtual void SetObjectStepDomain(std::int32_t object, std::int32_t domain);
    // Car props for the hull, once (a second call changes nothing).
    virtual void MakeCar(std::int32_t hull, float factor);
    // The hull material, then RecomputeLegacyObjectDynProps.
    virtual void SetHullDynProps(std::int32_t object, std::uint64_t sampleCount, float densityFactor,
                                 float inertiaFactor);
    virtual void ClearObjectPrimitives(std::int32_t object);
    virtual void ClearPartPrimitives(std::int32_t object);

    // --- queries (a filter of -1 matches everything) ---
    std::int32_t FindJointGroup(std::int32_t object, std::int32_t owner, bool other) const;
    void EnsureJointGroup(std::int32_t object, bool owned);
    _KqPhysJoint* FindJoint(std::int32_t object, std::int32_t second, std::int32_t ownerFilter,
                            std::int32_t firstFilter, std::uint32_t kindMask, std::int32_t* groupOrdinal = nullptr,
                            std::int32_t* groupIndex = nullptr, std::int32_t* matchOrdinal = nullptr) const;
    std::int32_t CountJoints(std::int32_t object, std::int32_t ownerFilter, std::int32_t firstFilter,
                             std::int32_t secondFilter, std::uint32_t kindMask) const;
    _KqPhysJoint* GetNthJoint(std::int32_t object, std::int32_t n, std::int32_t ownerFilter, std::int32_t firstFilter,
                              std::uint32_t kindMask, std::int32_t* groupOrdinal = nullptr,
                              std::int32_t* groupIndex = nullptr, std::int32_t* second = nullptr) const;
    _KqPhysJoint* FindWheelJoint(std::int32_t vehicle, std::int32_t wheel) const;
    _KqPhysCarProps* FindCarProps(std::int32_t object) const;
    // The car-props slot the object's first "pcar" link names, or -1 without one.
    std::int32_t CarPropsIndex(std::int32_t object) const;
    _KqPhysDynamicProps* GetDynProps(std::int32_t object) const;
    // The first material (in slot order) whose name begins with `prefix`; -1 for none.
    std::int32_t FindMaterial(const char* prefix) const;

    // Appends the object's bounding sphere and collision primitives (world or object
    // coordinates; with leavesOnly only leaves of a hierarchy); -1 does nothing.
    void ExportPrimitives(std::int32_t object, std::vector<DebugPrimitiveRec>& list, bool worldSpace, bool leavesOnly,
                          const float colourA[4], const float colourB[4]) const;
    // A chain's primitives, coloured by depth from the base colour.
    static void ExportPrimitiveChain(const _ZdvHierarchyElm* chain, const float base[4],
                                     std::vector<DebugPrimitiveRec>& list, bool leavesOnly, int depth);

    _ZdObj2_* Object(std::int32_t object) const;
    LegacySceneWorld& Legacy() const { return legacy_; }
    _KqPhysWorld& Physics() const { return physics_; }

    // Group links an object may have that a walk follows; joints a group may hold.
    static constexpr int kMaxLinks = 4096;
    static constexpr int kMaxJointsPerGroup = 1 << 16;

protected:
    // A collision-volume slot with a cleared record, never slot 0; -1 when none.
    std::int32_t AddCDClass();
    // The n-th joint-group link's value (-1 when there is none).
    std::int32_t GroupLink(std::int32_t object, int n) const;
    // The object's transform (identity without a joint).
    yq::Mat4f Transform(std::int32_t object) const;
    // Fresh kinetic props in the first step domain, when the object has none. The
    // object stays outside every domain's object set.
    void GiveKineticProps(std::int32_t object);
    // Writes the legacy log's warning line in its warning colour.
    static void LegacyWarning(const char* text);

    LegacySceneWorld& legacy_;
    _KqPhysWorld& physics_;
};

}  // namespace LegacyPhysics
