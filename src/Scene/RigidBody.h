#pragma once
// The rigid body component (type 710, one per object, only on server-owned objects that
// receive transforms). It keeps the settings scenes store (sleep at start, sleeping
// allowed, mass, inertia, inertia multiplier, gravity scale) and a runtime simulate
// switch, and reads and edits the physics records of the object's legacy-scene object,
// which it does not own: its kinetic state (velocities, activity, simulated flag,
// pending forces and impulses) and its dynamic properties (mass, inertia, centre of
// mass, gravity scale). The physics reaches the component through `RigidBodyPhysics`;
// without it (or for an object without a legacy-scene object) every member takes its
// fallback: reads give the defaults, writes to the physics are skipped.
//
// Stored forms: the binary record (tag 710, version 1; 0 and 1 read) and the tree form
// ("StartSleeping", "AllowSleeping", "Mass", "MassByObject", "InertiaByObject",
// "Inertia", "InertiaMul", "GravityScale"). Neither writes into the physics.

#include "Core/Script/Math/TVector3.h"
#include "Scene/Component.h"
#include "kqPhys/KqPhysWorld.h"

#include <cstdint>
#include <vector>

namespace yq::scene {

// The physics records the component reads and edits: the legacy-scene object's kinetic
// record (velocities in m/s and rad/s, the awake level, the simulated flag, the chain of
// pending influences) and its dynamic-properties record in the physics world's table.
using RigidBodyKinetics = KqPhysKineticProps;
using RigidBodyDynamics = _KqPhysDynamicProps;

// Where a legacy-scene object stands: its world transform (rotation rows in row-vector
// form, translation in voxel units of 1/8192 m) or, without one, its integer position.
struct RigidBodyPlacement {
    bool hasTransform = false;
    TVector3<float> rows[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    TVector3<float> translation{0.0f, 0.0f, 0.0f};
    std::int32_t intPosition[3] = {0, 0, 0};
};

// The physics world's side of the link, by legacy-scene object id; null (false) when
// the object or its record does not exist. The legacy scene world answers by default.
class RigidBodyPhysics {
public:
    virtual ~RigidBodyPhysics() = default;
    virtual RigidBodyKinetics* GetKinetics(std::int32_t zdObjId) = 0;
    virtual RigidBodyDynamics* GetDynamics(std::int32_t zdObjId) = 0;
    virtual bool GetPlacement(std::int32_t zdObjId, RigidBodyPlacement& out) = 0;
};
// The process-wide physics link (not owned; null: the legacy scene world's answer).
void SetRigidBodyPhysics(RigidBodyPhysics* physics);
// The legacy scene world's answer: the object of the world's object table, its kinetic
// record, the physics world's dynamic props it names, its joint's world transform.
RigidBodyPhysics& LegacyWorldRigidBodyPhysics();

class RigidBody final : public Component {
public:
    static constexpr float kDegToRad = 0.017453292f;
    static constexpr float kRadToDeg = 57.295776f;

    std::uint16_t GetType() const override { return kRigidBodyTypeId; }
    bool IsOnePerObject() const override { return true; }
    void PushToLua(lua_State* L) override;
    void OnActiveChanged() override;
    bool Attach() override;
    void XSer(XNode& node) override;
    void XFileWrite(XFile& out) const override;
    void XFileRead(XFile& in) override;
    std::size_t GetMemoryUsage() const override { return sizeof(RigidBody); }

    bool IsSimulated() const { return mSimulate; }
    void SetSimulate(bool on);

    // The physics records of the owning object's legacy-scene object (null without).
    RigidBodyKinetics* GetKinetics() const;
    RigidBodyDynamics* GetDynamicProps() const;
    RigidBodyDynamics* GetDynamicPropsChecked() const;

    // ---- script members (throw "Component is destroyed" first) ------------------------
    TVector3<float> GetVelocity() const;
    void SetVelocity(const TVector3<float>& v);
    TVector3<float> GetAngularVelocity() const;
    void SetAngularVelocity(const TVector3<float>& v);
    float GetMass();
    void SetMassValue(float x);
    bool GetMassByObject() const;
    void SetMassByObject(bool on);
    float GetVolume() const;
    TVector3<float> GetInertia();
    void SetInertia(const TVector3<float>& v);
    bool GetInertiaByObject() const;
    void SetInertiaByObject(bool on);
    float GetInertiaMul() const;
    void SetInertiaMul(float v);
    bool GetSleeping() const;
    void SetSleeping(bool on);
    bool GetStartSleeping() const;
    void SetStartSleeping(bool v);
    bool GetAllowSleeping() const;
    void SetAllowSleeping(bool v);
    bool GetSimulate() const;
    void SetSimulateFromLua(bool on);
    TVector3<float> GetCenterOfMass() const;
    void SetCenterOfMass(const TVector3<float>& v);
    float GetGravityScale() const;
    void SetGravityScale(float v);
    void AddImpulse(const TVector3<float>& atPointM, const TVector3<float>& impulse);
    void AddForce(const TVector3<float>& force);
    void AddAcceleration(const TVector3<float>& a);
    void AddAngularAcceleration(const TVector3<float>& a);
    // Writes the selected inertia (loaded or set) into the dynamic properties.
    void ApplyInertia();

    float GetLoadedMass() const { return mLoadedMass; }
    const TVector3<float>& GetLoadedInertia() const { return mLoadedInertia; }

    static void LuaReg(lua_State* L);

private:
    bool mSimulate = true;
    bool mAllowSleeping = true;
    bool mStartSleeping = false;
    bool mMassByObject = true;
    float mMass = 0.0f;
    float mLoadedMass = 0.0f;
    bool mInertiaByObject = true;
    TVector3<float> mInertia{1.0f, 1.0f, 1.0f};
    TVector3<float> mLoadedInertia{0.0f, 0.0f, 0.0f};
    float mInertiaMul = 1.0f;
    float mGravityScale = 1.0f;
    // A zero, negative or non-finite mass or inertia has no inverse: the physics takes 0
    // and the first such value per object is reported (bit 0 mass, bit 1 inertia).
    std::uint8_t mNoInverseReported = 0;
    void ReportNoInverse(std::uint8_t bit, const char* what);
};

} // namespace yq::scene
