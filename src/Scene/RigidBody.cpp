#include "Scene/RigidBody.h"

#include "Core/Script/Math/MathSerialize.h"
#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/ComponentLua.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelApi.h"

#include <cmath>
#include <stdexcept>

namespace yq::scene {

namespace {

constexpr std::uint16_t kRigidBodyVersion = 1;
RigidBodyPhysics* gPhysics = nullptr;

using Vec3 = TVector3<float>;

float Reciprocal(float v) { return 1.0f / v; }

} // namespace

void SetRigidBodyPhysics(RigidBodyPhysics* physics) { gPhysics = physics; }
RigidBodyPhysics* GetRigidBodyPhysics() { return gPhysics; }

bool RigidBodyKinetics::IsAwake(float threshold) const {
    if (activity > threshold)
        return true;
    for (const Influence& i : influences) {
        if (i.weight > 0.0f)
            return true;
    }
    return false;
}

void RigidBodyKinetics::Sleep() {
    activity = 0.0f;
    linearVelocity = Vec3(0.0f, 0.0f, 0.0f);
    angularVelocity = Vec3(0.0f, 0.0f, 0.0f);
    influences.clear();
}

Vec3 RigidBodyDynamics::GetInertiaDiagonal() const {
    switch (inertiaMode) {
    case 1: {
        const float r = Reciprocal(invInertiaScalar);
        return Vec3(r, r, r);
    }
    case 2:
    case 3: return Vec3(Reciprocal(invInertia.x), Reciprocal(invInertia.y), Reciprocal(invInertia.z));
    default: return Vec3(1.0f, 1.0f, 1.0f);
    }
}

void RigidBody::PushToLua(lua_State* L) { PushComponentShared<RigidBody>(L, GetSelf()); }

RigidBodyKinetics* RigidBody::GetKinetics() const {
    const Object* o = GetObject();
    if (o == nullptr || o->GetZdObjId() < 0 || gPhysics == nullptr)
        return nullptr;
    return gPhysics->GetKinetics(o->GetZdObjId());
}

RigidBodyDynamics* RigidBody::GetDynamicProps() const {
    const Object* o = GetObject();
    if (o == nullptr || o->GetZdObjId() < 0 || gPhysics == nullptr)
        return nullptr;
    return gPhysics->GetDynamics(o->GetZdObjId());
}

RigidBodyDynamics* RigidBody::GetDynamicPropsChecked() const {
    CheckComponentAlive(*this);
    return GetDynamicProps();
}

bool RigidBody::Attach() {
    if (IsDestroyed() || IsAttached() || GetScene() == nullptr)
        return false;
    Component::Attach();
    if (mStartSleeping && mAllowSleeping) {
        if (RigidBodyKinetics* k = GetKinetics())
            k->Sleep();
    }
    SetSimulate(true);
    return true;
}

void RigidBody::SetSimulate(bool on) {
    mSimulate = on;
    const Object* o = GetObject();
    const bool effective =
        on && o != nullptr && o->GetOwner() == 0 && o->GetReceiveTransform() && IsActive() && o->IsActiveInHierarchy();
    RigidBodyKinetics* k = GetKinetics();
    if (k == nullptr)
        return;
    k->simulated = effective;
    if (!effective) {
        k->linearVelocity = Vec3(0.0f, 0.0f, 0.0f);
        k->angularVelocity = Vec3(0.0f, 0.0f, 0.0f);
        k->activity = 1.0f;
    }
}

void RigidBody::OnActiveChanged() {
    Scene* scene = GetScene();
    if (scene == nullptr)
        return;
    if (Object* o = GetObject()) {
        Scene::SyncVoxelObjectUid(o);
        scene->OnComponentAttached(o);
    }
}

// ---- script members ---------------------------------------------------------------------------

Vec3 RigidBody::GetVelocity() const {
    CheckComponentAlive(*this);
    const RigidBodyKinetics* k = GetKinetics();
    return k ? k->linearVelocity : Vec3(0.0f, 0.0f, 0.0f);
}

void RigidBody::SetVelocity(const Vec3& v) {
    CheckComponentAlive(*this);
    if (RigidBodyKinetics* k = GetKinetics()) {
        k->linearVelocity = v;
        k->activity = 1.0f;
    }
}

Vec3 RigidBody::GetAngularVelocity() const {
    CheckComponentAlive(*this);
    const RigidBodyKinetics* k = GetKinetics();
    return k ? k->angularVelocity * kRadToDeg : Vec3(0.0f, 0.0f, 0.0f);
}

void RigidBody::SetAngularVelocity(const Vec3& v) {
    CheckComponentAlive(*this);
    if (RigidBodyKinetics* k = GetKinetics()) {
        k->activity = 1.0f;
        k->angularVelocity = v * kDegToRad;
    }
}

float RigidBody::GetMass() {
    if (const RigidBodyDynamics* d = GetDynamicPropsChecked())
        mMass = d->mass;
    return mMass;
}

void RigidBody::SetMassValue(float x) {
    mMass = x;
    if (RigidBodyDynamics* d = GetDynamicProps()) {
        d->mass = x;
        d->invMass = 1.0f / x;
        mMassByObject = false;
    }
}

bool RigidBody::GetMassByObject() const {
    CheckComponentAlive(*this);
    return mMassByObject;
}

void RigidBody::SetMassByObject(bool on) {
    CheckComponentAlive(*this);
    if (on == mMassByObject)
        return;
    if (on && mLoadedMass != 0.0f)
        SetMassValue(mLoadedMass);
    mMassByObject = on;
}

float RigidBody::GetVolume() const {
    const RigidBodyDynamics* d = GetDynamicPropsChecked();
    return d ? d->volume : 0.0f;
}

Vec3 RigidBody::GetInertia() {
    if (const RigidBodyDynamics* d = GetDynamicPropsChecked()) {
        const Vec3 diag = d->GetInertiaDiagonal();
        mInertia = Vec3(diag.x / mInertiaMul, diag.y / mInertiaMul, diag.z / mInertiaMul);
    }
    return mInertia;
}

void RigidBody::SetInertia(const Vec3& v) {
    CheckComponentAlive(*this);
    mInertia = v;
    mInertiaByObject = false;
    ApplyInertia();
}

bool RigidBody::GetInertiaByObject() const {
    CheckComponentAlive(*this);
    return mInertiaByObject;
}

void RigidBody::SetInertiaByObject(bool on) {
    CheckComponentAlive(*this);
    if (on == mInertiaByObject)
        return;
    mInertiaByObject = on;
    ApplyInertia();
}

float RigidBody::GetInertiaMul() const {
    CheckComponentAlive(*this);
    return mInertiaMul;
}

void RigidBody::SetInertiaMul(float v) {
    CheckComponentAlive(*this);
    const float value = v <= 0.0f ? 0.001f : v;
    if (value == mInertiaMul)
        return;
    mInertiaMul = value;
    ApplyInertia();
}

void RigidBody::ApplyInertia() {
    RigidBodyDynamics* d = GetDynamicProps();
    if (d == nullptr)
        return;
    const Vec3 in = mInertiaByObject ? mLoadedInertia : mInertia;
    d->inertiaMode = (d->inertiaMode & ~1u) | 2u;
    d->invInertia = Vec3(1.0f / (mInertiaMul * in.x), 1.0f / (mInertiaMul * in.y), 1.0f / (mInertiaMul * in.z));
}

bool RigidBody::GetSleeping() const {
    CheckComponentAlive(*this);
    const RigidBodyKinetics* k = GetKinetics();
    return k == nullptr || !k->IsAwake(0.0f);
}

void RigidBody::SetSleeping(bool on) {
    CheckComponentAlive(*this);
    RigidBodyKinetics* k = GetKinetics();
    if (k == nullptr)
        return;
    if (on)
        k->Sleep();
    else
        k->activity = 1.0f;
}

bool RigidBody::GetStartSleeping() const {
    CheckComponentAlive(*this);
    return mStartSleeping;
}
void RigidBody::SetStartSleeping(bool v) {
    CheckComponentAlive(*this);
    mStartSleeping = v;
}
bool RigidBody::GetAllowSleeping() const {
    CheckComponentAlive(*this);
    return mAllowSleeping;
}
void RigidBody::SetAllowSleeping(bool v) {
    CheckComponentAlive(*this);
    mAllowSleeping = v;
}
bool RigidBody::GetSimulate() const {
    CheckComponentAlive(*this);
    return mSimulate;
}

void RigidBody::SetSimulateFromLua(bool on) {
    CheckComponentAlive(*this);
    if (on) {
        if (const Object* o = GetObject(); o != nullptr && (o->GetOwner() != 0 || !o->GetReceiveTransform()))
            throw std::runtime_error(
                "Clear Object.owner and enable Object.receiveTransform before enabling RigidBody simulation");
    }
    SetSimulate(on);
}

Vec3 RigidBody::GetCenterOfMass() const {
    const RigidBodyDynamics* d = GetDynamicPropsChecked();
    return d ? d->centerOfMass : Vec3(0.0f, 0.0f, 0.0f);
}

void RigidBody::SetCenterOfMass(const Vec3& v) {
    if (RigidBodyDynamics* d = GetDynamicPropsChecked()) {
        d->centerOfMass = v;
        const float m = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
        d->comFlag = m > 0.0f ? 1 : 0;
    }
}

float RigidBody::GetGravityScale() const {
    CheckComponentAlive(*this);
    return mGravityScale;
}

void RigidBody::SetGravityScale(float v) {
    CheckComponentAlive(*this);
    mGravityScale = v;
    if (RigidBodyDynamics* d = GetDynamicProps())
        d->gravityScale = v;
}

void RigidBody::AddImpulse(const Vec3& atPointM, const Vec3& impulse) {
    CheckComponentAlive(*this);
    RigidBodyKinetics* k = GetKinetics();
    if (k == nullptr)
        return;
    RigidBodyPlacement place;
    const Object* o = GetObject();
    Vec3 c(0.0f, 0.0f, 0.0f);
    if (gPhysics != nullptr && o != nullptr && gPhysics->GetPlacement(o->GetZdObjId(), place)) {
        constexpr float kVoxelToMetre = 1.0f / 8192.0f;
        if (place.hasTransform) {
            const Vec3 t = place.translation * kVoxelToMetre;
            if (const RigidBodyDynamics* d = GetDynamicProps()) {
                const Vec3& com = d->centerOfMass;
                c = place.rows[0] * com.x + place.rows[1] * com.y + place.rows[2] * com.z + t;
            } else {
                c = t;
            }
        } else {
            c = Vec3(static_cast<float>(place.intPosition[0]), static_cast<float>(place.intPosition[1]),
                     static_cast<float>(place.intPosition[2])) *
                kVoxelToMetre;
        }
    }
    RigidBodyKinetics::Influence& rec = k->AddInfluence();
    rec.flags = (rec.flags & ~0x3Fu) | 4u;
    rec.lever = atPointM - c;
    rec.vector = impulse;
    rec.weight = 1.0f;
}

void RigidBody::AddForce(const Vec3& force) {
    CheckComponentAlive(*this);
    RigidBodyKinetics* k = GetKinetics();
    if (k == nullptr)
        return;
    RigidBodyKinetics::Influence& rec = k->AddInfluence();
    rec.flags = (rec.flags & ~0x3Fu) | 1u;
    rec.lever = Vec3(0.0f, 0.0f, 0.0f);
    rec.vector = force;
    rec.weight = 1.0f;
}

void RigidBody::AddAcceleration(const Vec3& a) {
    CheckComponentAlive(*this);
    if (RigidBodyKinetics* k = GetKinetics()) {
        k->linearVelocity = k->linearVelocity + a;
        k->activity = 1.0f;
    }
}

void RigidBody::AddAngularAcceleration(const Vec3& a) {
    CheckComponentAlive(*this);
    if (RigidBodyKinetics* k = GetKinetics()) {
        k->angularVelocity = k->angularVelocity + a * kDegToRad;
        k->activity = 1.0f;
    }
}

// ---- stored forms -----------------------------------------------------------------------------

void RigidBody::XSer(XNode& node) {
    Component::XSer(node);
    if (!node.readMode) {
        node.AddChild("StartSleeping")->SetBool(mStartSleeping);
        node.AddChild("AllowSleeping")->SetBool(mAllowSleeping);
        node.AddChild("Mass")->SetDouble(mMass);
        node.AddChild("MassByObject")->SetBool(mMassByObject);
        node.AddChild("InertiaByObject")->SetBool(mInertiaByObject);
        yq::XSer(*node.AddChild("Inertia"), mInertia);
        node.AddChild("InertiaMul")->SetDouble(mInertiaMul);
        node.AddChild("GravityScale")->SetDouble(mGravityScale);
        return;
    }
    if (XNode* c = node.FindChild("StartSleeping"))
        mStartSleeping = c->AsBool();
    if (XNode* c = node.FindChild("AllowSleeping"))
        mAllowSleeping = c->AsBool();
    if (XNode* c = node.FindChild("Mass"))
        mMass = static_cast<float>(c->AsDouble());
    if (XNode* c = node.FindChild("MassByObject"))
        mMassByObject = c->AsBool();
    if (XNode* c = node.FindChild("InertiaByObject"))
        mInertiaByObject = c->AsBool();
    if (XNode* c = node.FindChild("Inertia"))
        yq::XSer(*c, mInertia);
    if (XNode* c = node.FindChild("InertiaMul"))
        mInertiaMul = static_cast<float>(c->AsDouble());
    if (XNode* c = node.FindChild("GravityScale"))
        mGravityScale = static_cast<float>(c->AsDouble());
    mLoadedMass = mMass;
    mLoadedInertia = mInertia;
}

void RigidBody::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kRigidBodyTypeId, kRigidBodyVersion);
    XFileWriteBase(out);
    out.Save(mStartSleeping);
    out.Save(mAllowSleeping);
    out.Save(mMass);
    out.Save(mMassByObject);
    out.Save(mInertiaByObject);
    out.Save(mInertia.x), out.Save(mInertia.y), out.Save(mInertia.z);
    out.Save(mInertiaMul);
    out.Save(mGravityScale);
}

void RigidBody::XFileRead(XFile& in) {
    in.LoadTypeVer(kRigidBodyTypeId, kRigidBodyVersion);
    XFileReadBase(in);
    in.Load(mStartSleeping);
    in.Load(mAllowSleeping);
    in.Load(mMass);
    in.Load(mMassByObject);
    in.Load(mInertiaByObject);
    in.Load(mInertia.x), in.Load(mInertia.y), in.Load(mInertia.z);
    in.Load(mInertiaMul);
    in.Load(mGravityScale);
    mLoadedMass = mMass;
    mLoadedInertia = mInertia;
}

} // namespace yq::scene
