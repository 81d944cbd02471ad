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

#include <cstdint>
#include <vector>

namespace yq::scene {

// The kinetic state of a legacy-scene object (metres, seconds, radians).
struct RigidBodyKinetics {
    struct Influence {
        std::uint32_t flags = 0; // low 6 bits: 1 force at the centre of mass, 4 impulse at a point
        TVector3<float> lever{0.0f, 0.0f, 0.0f};
        TVector3<float> vector{0.0f, 0.0f, 0.0f};
        float weight = 0.0f;
    };
    TVector3<float> linearVelocity{0.0f, 0.0f, 0.0f};
    TVector3<float> angularVelocity{0.0f, 0.0f, 0.0f};
    float activity = 1.0f;
    bool simulated = false;
    std::vector<Influence> influences;

    // Awake: activity above the threshold, or a pending influence of positive weight.
    bool IsAwake(float threshold) const;
    // Activity 0, both velocities zero, pending influences dropped.
    void Sleep();
    Influence& AddInfluence() { return influences.emplace_back(); }
};

// The dynamic properties record of a legacy-scene object.
struct RigidBodyDynamics {
    std::uint32_t inertiaMode = 0; // 0 none, 1 scalar, 2 diagonal, 3 matrix
    float mass = 0.0f;
    float invMass = 0.0f;
    float volume = 0.0f;
    float gravityScale = 1.0f;
    std::uint8_t comFlag = 0;
    TVector3<float> centerOfMass{0.0f, 0.0f, 0.0f};
    float invInertiaScalar = 1.0f;
    // The inverse inertia diagonal (modes 2 and 3: the inverse matrix's diagonal).
    TVector3<float> invInertia{1.0f, 1.0f, 1.0f};

    TVector3<float> GetInertiaDiagonal() const;
};

// Where a legacy-scene object stands: its world transform (rotation rows in row-vector
// form, translation in voxel units of 1/8192 m) or, without one, its integer position.
struct RigidBodyPlacement {
    bool hasTransform = false;
    TVector3<float> rows[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    TVector3<float> translation{0.0f, 0.0f, 0.0f};
    std::int32_t intPosition[3] = {0, 0, 0};
};

// The physics world's side of the link, by legacy-scene object id; null (false) when
// the object or its record does not exist.
class RigidBodyPhysics {
public:
    virtual ~RigidBodyPhysics() = default;
    virtual RigidBodyKinetics* GetKinetics(std::int32_t zdObjId) = 0;
    virtual RigidBodyDynamics* GetDynamics(std::int32_t zdObjId) = 0;
    virtual bool GetPlacement(std::int32_t zdObjId, RigidBodyPlacement& out) = 0;
};
// The process-wide physics link (not owned; null: none).
void SetRigidBodyPhysics(RigidBodyPhysics* physics);
RigidBodyPhysics* GetRigidBodyPhysics();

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
    void SetSimulated(bool v) { mSimulate = v; }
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
};

} // namespace yq::scene
