/*
 * Holds a body's stored settings and carries script edits into two physics records, which are
 * looked up by the object's id on each call and not cached. A call goes from the script member
 * through GetKinetics or GetDynamicProps to Physics(), which picks the installed link or the
 * legacy world. Mass, inertia and gravity scale are kept in fields as well, so setting them works
 * without a record; velocities, sleep state and centre of mass exist only in the records. Loading
 * fills the fields alone, and ApplyInertia is the one place that writes inertia to the physics.
 */
#include "Scene/RigidBody.h"

#include "Core/Script/Math/MathSerialize.h"
#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/ComponentLua.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelApi.h"
#include "Core/Thread/Logging.h"
#include "kqRendScene/LegacySceneWorld.h"

#include <cmath>
#include <stdexcept>

namespace yq::scene {

namespace {

constexpr std::uint16_t kRigidBodyVersion = 1;
using Vec3 = TVector3<float>;

Vec3 ToVec3(const float v[3]) { return Vec3(v[0], v[1], v[2]); }
void Store(float out[3], const Vec3& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}
// The physics has no use for an infinite inverse: what has none gets 0.
float InverseOrZero(float v) { return std::isfinite(v) && v > 0.0f ? 1.0f / v : 0.0f; }

// Answers from the legacy world's tables. The pointers it returns belong to those tables, so
// callers here use them at once and keep none.
class LegacyWorldPhysics final : public RigidBodyPhysics {
public:
    RigidBodyKinetics* GetKinetics(std::int32_t zdObjId) override {
        _ZdObj2_* o = GetLegacySceneWorld()->objects.Find(zdObjId);
        return o ? o->kinetic : nullptr;
    }
    RigidBodyDynamics* GetDynamics(std::int32_t zdObjId) override {
        const _ZdObj2_* o = GetLegacySceneWorld()->objects.Find(zdObjId);
        return o ? GetKqPhysWorld()->FindDynProps(o->physicsIndex2) : nullptr;
    }
    bool GetPlacement(std::int32_t zdObjId, RigidBodyPlacement& out) override {
        GetLegacySceneWorld();  // links the physics world to the objects
        KqPhysObjectView v;
        if (!GetKqPhysWorld()->FindObject(zdObjId, v))
            return false;
        out.hasTransform = v.hasTransform;
        // The transform is laid out in groups of four floats with the fourth skipped: row 1 is
        // read from elements 4, 5 and 6, and the translation from 12, 13 and 14.
        for (int r = 0; r < 3; ++r)
            out.rows[r] = Vec3(v.transform[r * 4], v.transform[r * 4 + 1], v.transform[r * 4 + 2]);
        out.translation = Vec3(v.transform[12], v.transform[13], v.transform[14]);
        for (int k = 0; k < 3; ++k)
            out.intPosition[k] = v.sphere[k];
        return true;
    }
};

RigidBodyPhysics* gPhysics = nullptr;

// Chosen on every call, so installing a link or setting it back to null takes effect with the next
// access.
RigidBodyPhysics& Physics() { return gPhysics ? *gPhysics : LegacyWorldRigidBodyPhysics(); }

} // namespace

// Only the pointer is kept: the caller must keep the link alive until another one, or null, is
// set.
void SetRigidBodyPhysics(RigidBodyPhysics* physics) { gPhysics = physics; }
RigidBodyPhysics& LegacyWorldRigidBodyPhysics() {
    static LegacyWorldPhysics physics;
    return physics;
}

void RigidBody::PushToLua(lua_State* L) { PushComponentShared<RigidBody>(L, GetSelf()); }

RigidBodyKinetics* RigidBody::GetKinetics() const {
    const Object* o = GetObject();
    // A negative id means there is no legacy-scene object; 0 is a usable id and is looked up.
    if (o == nullptr || o->GetZdObjId() < 0)
        return nullptr;
    return Physics().GetKinetics(o->GetZdObjId());
}

RigidBodyDynamics* RigidBody::GetDynamicProps() const {
    const Object* o = GetObject();
    if (o == nullptr || o->GetZdObjId() < 0)
        return nullptr;
    return Physics().GetDynamics(o->GetZdObjId());
}

// The alive check comes first, so a destroyed component throws instead of quietly giving the
// fallback for a missing record.
RigidBodyDynamics* RigidBody::GetDynamicPropsChecked() const {
    CheckComponentAlive(*this);
    return GetDynamicProps();
}

// Each bit silences its own kind of warning once it is set. After a mass (1) and an inertia (2)
// report the mask is 3 and nothing more is logged, even if a script sets a zero mass every frame.
void RigidBody::ReportNoInverse(std::uint8_t bit, const char* what) {
    if (mNoInverseReported & bit)
        return;
    mNoInverseReported |= bit;
    const Object* o = GetObject();
    YQ_LOG_WARN("RigidBody of '{}': a {} of 0, below 0 or not finite has no inverse; the physics takes 0",
                o ? o->GetName() : std::string(), what);
}

bool RigidBody::Attach() {
    if (IsDestroyed() || IsAttached() || GetScene() == nullptr)
        return false;
    Component::Attach();
    // Both flags are needed: a body that starts sleeping but may not sleep is not put to sleep
    // here.
    if (mStartSleeping && mAllowSleeping) {
        if (RigidBodyKinetics* k = GetKinetics())
            k->Sleep(true);
    }
    // Attaching switches simulation on, whatever mSimulate held before; the switch is in neither
    // stored form.
    SetSimulate(true);
    return true;
}

// mSimulate keeps what was asked for, while the record gets what the object allows at this moment.
// With `on` true and an owner of 7, mSimulate is true but the record's flag is false. A later
// change of owner or activity reaches the record only when this runs again.
void RigidBody::SetSimulate(bool on) {
    mSimulate = on;
    const Object* o = GetObject();
    const bool effective =
        on && o != nullptr && o->GetOwner() == 0 && o->GetReceiveTransform() && IsActive() && o->IsActiveInHierarchy();
    RigidBodyKinetics* k = GetKinetics();
    if (k == nullptr)
        return;
    k->simulated = effective;
    // Motion is cleared so that the old velocities do not come back when simulation is switched on
    // later.
    if (!effective) {
        Store(k->linearVelocity, Vec3(0.0f, 0.0f, 0.0f));
        Store(k->angularVelocity, Vec3(0.0f, 0.0f, 0.0f));
        k->awakeLevel = 1.0f;
    }
}

// The record's simulated flag is not written here. The object is synced first and then handed to
// the scene as if a component had just been attached; without a scene nothing happens.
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
    return k ? ToVec3(k->linearVelocity) : Vec3(0.0f, 0.0f, 0.0f);
}

void RigidBody::SetVelocity(const Vec3& v) {
    CheckComponentAlive(*this);
    if (RigidBodyKinetics* k = GetKinetics()) {
        Store(k->linearVelocity, v);
        // The awake level is raised together with each velocity write in this class, so that the
        // new speed is not left on a sleeping body.
        k->awakeLevel = 1.0f;
    }
}

Vec3 RigidBody::GetAngularVelocity() const {
    CheckComponentAlive(*this);
    const RigidBodyKinetics* k = GetKinetics();
    // The record holds radians per second and scripts see degrees: about 3.14159 reads as 180, and
    // setting 90 stores about 1.5708.
    return k ? ToVec3(k->angularVelocity) * kRadToDeg : Vec3(0.0f, 0.0f, 0.0f);
}

void RigidBody::SetAngularVelocity(const Vec3& v) {
    CheckComponentAlive(*this);
    if (RigidBodyKinetics* k = GetKinetics()) {
        k->awakeLevel = 1.0f;
        Store(k->angularVelocity, v * kDegToRad);
    }
}

// Refreshes mMass from the record, which is why it is not const. The stored forms write mMass, so
// they hold the mass last read or set through this component.
float RigidBody::GetMass() {
    if (const RigidBodyDynamics* d = GetDynamicPropsChecked())
        mMass = d->mass;
    return mMass;
}

void RigidBody::SetMassValue(float x) {
    mMass = x;
    if (RigidBodyDynamics* d = GetDynamicProps()) {
        d->SetMass(x);
        // Cleared only when a record took the mass; without one just mMass changes.
        // SetMassByObject relies on knowing this side effect.
        mMassByObject = false;
        if (d->invMass == 0.0f)
            ReportNoInverse(1, "mass");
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
    // Goes back to the mass read at load; 0 means there is none to go back to, and the current
    // mass stays.
    if (on && mLoadedMass != 0.0f)
        SetMassValue(mLoadedMass);
    // Must come after SetMassValue, which clears the flag. With a loaded mass of 20 and a script
    // mass of 5, switching on sets 20, drops the flag, then sets it here.
    mMassByObject = on;
}

float RigidBody::GetVolume() const {
    const RigidBodyDynamics* d = GetDynamicPropsChecked();
    return d ? d->volume : 0.0f;
}

Vec3 RigidBody::GetInertia() {
    if (const RigidBodyDynamics* d = GetDynamicPropsChecked()) {
        float diag[3];
        d->GetInertiaDiagonal(diag);
        // The record includes the multiplier, so it is divided out again. An inertia of 6 with
        // multiplier 2 is applied as 12, and a diagonal of 12 reads back as 6.
        mInertia = Vec3(diag[0] / mInertiaMul, diag[1] / mInertiaMul, diag[2] / mInertiaMul);
    }
    return mInertia;
}

void RigidBody::SetInertia(const Vec3& v) {
    CheckComponentAlive(*this);
    mInertia = v;
    // ApplyInertia picks its source by this flag; left true, it would write the loaded inertia
    // instead of the new one.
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
    // Only the source changes. mInertia is left alone, so switching off applies whatever it holds
    // by then, which GetInertia may have refreshed from the record.
    mInertiaByObject = on;
    ApplyInertia();
}

float RigidBody::GetInertiaMul() const {
    CheckComponentAlive(*this);
    return mInertiaMul;
}

void RigidBody::SetInertiaMul(float v) {
    CheckComponentAlive(*this);
    // Zero and negative values become 0.001, which keeps GetInertia from dividing by zero after
    // this call. The comparison below uses the adjusted value, so setting -5 and then 0 applies
    // the inertia once.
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
    // Replaces the two lowest flag bits with the diagonal form and keeps the others, since
    // invInertia is filled as three axis values.
    d->flags = (d->flags & ~3) | RigidBodyDynamics::kInertiaDiagonal;
    const float axes[3] = {in.x, in.y, in.z};
    bool none = false;
    // One axis without an inverse is enough for the report. Inertia (2, 0, 4) with multiplier 0.5
    // gives inverses 1, 0 and 0.5; the 0 is stored and reported, the other axes stay usable.
    for (int k = 0; k < 3; ++k) {
        d->invInertia[k] = InverseOrZero(mInertiaMul * axes[k]);
        none = none || d->invInertia[k] == 0.0f;
    }
    if (none)
        ReportNoInverse(2, "inertia component");
}

bool RigidBody::GetSleeping() const {
    CheckComponentAlive(*this);
    const RigidBodyKinetics* k = GetKinetics();
    // A body without a kinetic record counts as sleeping.
    return k == nullptr || !k->IsAwake(0.0f);
}

void RigidBody::SetSleeping(bool on) {
    CheckComponentAlive(*this);
    if (RigidBodyKinetics* k = GetKinetics())
        k->Sleep(on);
}

bool RigidBody::GetStartSleeping() const {
    CheckComponentAlive(*this);
    return mStartSleeping;
}

void RigidBody::SetStartSleeping(bool v) {
    CheckComponentAlive(*this);
    // Read only by Attach, so a change on an attached body does not put it to sleep or wake it.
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
        // SetSimulate would accept this and leave the body unsimulated without a word, so scripts
        // get an error instead. It is thrown before mSimulate changes; an inactive object is no
        // error, and switching off is not checked.
        if (const Object* o = GetObject(); o != nullptr && (o->GetOwner() != 0 || !o->GetReceiveTransform()))
            throw std::runtime_error(
                "Clear Object.owner and enable Object.receiveTransform before enabling RigidBody simulation");
    }
    SetSimulate(on);
}

Vec3 RigidBody::GetCenterOfMass() const {
    const RigidBodyDynamics* d = GetDynamicPropsChecked();
    return d ? ToVec3(d->centre) : Vec3(0.0f, 0.0f, 0.0f);
}

void RigidBody::SetCenterOfMass(const Vec3& v) {
    if (RigidBodyDynamics* d = GetDynamicPropsChecked()) {
        Store(d->centre, v);
        // The largest absolute component decides whether the centre is off the origin: (0, -0.2,
        // 0) gives 0.2 and sets centreOffset to 1, while (0, 0, 0) gives 0.
        const float m = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
        d->centreOffset = m > 0.0f ? 1 : 0;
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
        d->scale = v;
}

// Queues an impulse at a point in metres, with the lever measured from the centre of mass. Without
// a placement the centre stays at the origin, so the lever is the point itself.
void RigidBody::AddImpulse(const Vec3& atPointM, const Vec3& impulse) {
    CheckComponentAlive(*this);
    RigidBodyKinetics* k = GetKinetics();
    if (k == nullptr)
        return;
    RigidBodyPlacement place;
    const Object* o = GetObject();
    Vec3 c(0.0f, 0.0f, 0.0f);
    if (o != nullptr && Physics().GetPlacement(o->GetZdObjId(), place)) {
        constexpr float kVoxelToMetre = 1.0f / 8192.0f;
        if (place.hasTransform) {
            const Vec3 t = place.translation * kVoxelToMetre;
            if (const RigidBodyDynamics* d = GetDynamicProps()) {
                const Vec3 com = ToVec3(d->centre);
                // The local centre, already in metres, is rotated by the rows and moved by the
                // scaled translation. With identity rows, translation (8192, 0, 0) and centre (0,
                // 0.5, 0), c is (1, 0.5, 0); a hit at (1, 1.5, 0) then has the lever (0, 1, 0).
                c = place.rows[0] * com.x + place.rows[1] * com.y + place.rows[2] * com.z + t;
            } else {
                c = t;
            }
        } else {
            // With no transform the integer position stands in for the centre of mass, in the same
            // units: 16384 becomes 2 m.
            c = Vec3(static_cast<float>(place.intPosition[0]), static_cast<float>(place.intPosition[1]),
                     static_cast<float>(place.intPosition[2])) *
                kVoxelToMetre;
        }
    }
    KqPhysStepInfluenceRec* rec = k->AddInfluence();
    if (rec == nullptr)
        return;
    // The low six bits are replaced, 4 for an impulse here and 1 for a force in AddForce; the
    // higher bits belong to the record and are kept.
    rec->flags = (rec->flags & ~0x3Fu) | 4u;
    Store(rec->lever, atPointM - c);
    Store(rec->vector, impulse);
    rec->magnitude = 1.0f;
}

void RigidBody::AddForce(const Vec3& force) {
    CheckComponentAlive(*this);
    RigidBodyKinetics* k = GetKinetics();
    if (k == nullptr)
        return;
    KqPhysStepInfluenceRec* rec = k->AddInfluence();
    if (rec == nullptr)
        return;
    rec->flags = (rec->flags & ~0x3Fu) | 1u;
    // A zero lever gives the force no arm, so it adds no turning.
    Store(rec->lever, Vec3(0.0f, 0.0f, 0.0f));
    Store(rec->vector, force);
    rec->magnitude = 1.0f;
}

void RigidBody::AddAcceleration(const Vec3& a) {
    CheckComponentAlive(*this);
    if (RigidBodyKinetics* k = GetKinetics()) {
        // Added straight to the velocity with no time step: (0, 2, 0) on a speed of (0, 1, 0)
        // gives (0, 3, 0) at once, and repeated calls add up.
        Store(k->linearVelocity, ToVec3(k->linearVelocity) + a);
        k->awakeLevel = 1.0f;
    }
}

void RigidBody::AddAngularAcceleration(const Vec3& a) {
    CheckComponentAlive(*this);
    if (RigidBodyKinetics* k = GetKinetics()) {
        // The argument is in degrees and the record in radians, so 180 adds about 3.14159.
        Store(k->angularVelocity, ToVec3(k->angularVelocity) + a * kDegToRad);
        k->awakeLevel = 1.0f;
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
        // Qualified because the member XSer hides the namespace function of the same name.
        yq::XSer(*node.AddChild("Inertia"), mInertia);
        node.AddChild("InertiaMul")->SetDouble(mInertiaMul);
        node.AddChild("GravityScale")->SetDouble(mGravityScale);
        return;
    }
    // A missing child keeps the field's present value, so a partial document changes only what it
    // names.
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
    // Remembers the values for the ByObject switches, which return to them after script edits. It
    // has to follow the reads above.
    mLoadedMass = mMass;
    mLoadedInertia = mInertia;
}

// Fields carry no names in this form, so their order is the format: XFileRead must load the same
// fields in the same order, with the base part straight after the type and version.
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
    // Same bookkeeping as the tree form, so both ways of loading leave the same values to return
    // to.
    mLoadedMass = mMass;
    mLoadedInertia = mInertia;
}

} // namespace yq::scene
