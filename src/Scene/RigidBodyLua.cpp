// The Lua class "RigidBody" with its documentation record.

#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"
#include "Scene/ComponentLua.h"
#include "Scene/Object.h"
#include "Scene/RigidBody.h"
#include "Scene/Scene.h"
#include "Scene/VoxelApi.h"

#include <stdexcept>

namespace yq::scene {

namespace {

using Vec3 = TVector3<float>;

// Both collision lists of the body, first then second, as a new table; a non-zero
// event type keeps only events of that type.
lua::StackReturn PushCollisions(lua_State* L, RigidBody& body, PhysSimEventType type, bool filtered) {
    // The liveness check comes before the first call into the body, since its scene and object are
    // both read from it below.
    CheckComponentAlive(body);
    Scene* scene = body.GetScene();
    if (scene == nullptr)
        throw std::runtime_error("Object has no scene reference");
    const Object* o = body.GetObject();
    // The object's id is the key for both event lookups below, so a missing object or a negative
    // id is reported as an error before either lookup runs.
    if (o == nullptr || o->GetZdObjId() < 0)
        throw std::runtime_error("Not a valid RigidBody");
    const Scene::CollisionEvents& a = scene->GetCollisionEventsA(o->GetZdObjId());
    const Scene::CollisionEvents& b = scene->GetCollisionEventsB(o->GetZdObjId());
    // The result table stays on the Lua stack for the whole loop with one event at a time above
    // it. Each lua_rawseti pops that event, so stack use does not grow with the number of
    // collisions.
    lua::EnsureStack(L, 3);
    // This is only a size hint for the new table. Lists of 3 and 2 events reserve 5 slots; with a
    // filter the number of matches is not known yet, so the table starts empty and grows.
    const std::size_t n = filtered ? 0 : a.size() + b.size();
    // lua_createtable takes an int, so a count that would not fit becomes 0, which costs some
    // regrowth but loses no events.
    lua_createtable(L, n < 0x7fffffff ? static_cast<int>(n) : 0, 0);
    lua_Integer k = 0;
    // A filter of Unspecified lets every type through, so it yields the same events as a call
    // without a filter.
    const bool all = !filtered || type == PhysSimEventType::Unspecified;
    for (const Scene::CollisionEvents* list : {&a, &b}) {
        for (const std::shared_ptr<PhysSimEvent>& e : *list) {
            // Skipped entries do not advance k, which keeps the Lua array free of holes: an event,
            // a null and another event end up at indices 1 and 2.
            if (!e || (!all && e->eventType != type))
                continue;
            lua::Push(L, e);
            lua_rawseti(L, -2, ++k);
        }
    }
    return lua::StackReturn{1};
}

// Compares the native pointers behind the two Lua values. The null test matters because two
// arguments that both yield no RigidBody would otherwise compare equal.
bool IsSameBody(lua_State* L, lua::VarArgs args) {
    if (args.count < 2)
        return false;
    const void* a = lua::ToObject(L, args.first, lua::TypeOf<RigidBody>());
    const void* b = lua::ToObject(L, args.first + 1, lua::TypeOf<RigidBody>());
    return a != nullptr && a == b;
}

} // namespace

// Rows are added to cls one by one, the shared component rows first, and Register() is called
// last, once the whole class has been described.
void RigidBody::LuaReg(lua_State* L) {
    LuaClass<RigidBody> cls(L, "RigidBody", LuaSides::Both);
    ComponentClassRows(cls);
    cls.Prop("velocity : Vec3", "Gets or sets the linear velocity of the rigid body in meters per second.",
             &RigidBody::GetVelocity, &RigidBody::SetVelocity);
    cls.Prop("angularVelocity : Vec3", "Gets or sets the angular velocity of the rigid body in degrees per second.",
             &RigidBody::GetAngularVelocity, &RigidBody::SetAngularVelocity);
    // The getter is bound directly, but the setter goes through a lambda so that the liveness
    // check runs before SetMassValue touches the body.
    cls.Prop("mass : float", "Gets or sets the mass of the rigid body in kilograms.", &RigidBody::GetMass,
             [](RigidBody& b, float x) {
                 CheckComponentAlive(b);
                 b.SetMassValue(x);
             });
    cls.Prop("massByObject : bool", "If true, the mass is determined by the object's properties.",
             &RigidBody::GetMassByObject, &RigidBody::SetMassByObject);
    cls.Readonly("volume : float", "Gets the volume of the rigid body in cubic meters.", &RigidBody::GetVolume);
    cls.Prop("inertia : Vec3", "Gets or sets the inertia tensor of the rigid body.", &RigidBody::GetInertia,
             &RigidBody::SetInertia);
    cls.Prop("inertiaByObject : bool", "If true, the inertia is determined by the object's properties.",
             &RigidBody::GetInertiaByObject, &RigidBody::SetInertiaByObject);
    cls.Prop("inertiaMul : float", "Gets or sets the inertia multiplier.", &RigidBody::GetInertiaMul,
             &RigidBody::SetInertiaMul);
    cls.Prop("sleeping : bool", "Gets or sets whether the rigid body is currently sleeping.", &RigidBody::GetSleeping,
             &RigidBody::SetSleeping);
    cls.Prop("startSleeping : bool", "Gets or sets whether the rigid body starts in a sleeping state.",
             &RigidBody::GetStartSleeping, &RigidBody::SetStartSleeping);
    cls.Prop("allowSleeping : bool", "Gets or sets whether the rigid body is allowed to sleep.",
             &RigidBody::GetAllowSleeping, &RigidBody::SetAllowSleeping);
    cls.Prop("simulate : bool", "Gets or sets whether the rigid body is simulated by the physics engine.",
             &RigidBody::GetSimulate, &RigidBody::SetSimulateFromLua);
    cls.Prop("centerOfMass : Vec3", "Gets or sets the center of mass of the rigid body in object coordinates (meters).",
             &RigidBody::GetCenterOfMass, &RigidBody::SetCenterOfMass);
    cls.Prop("gravityScale : float", "Gets or sets the gravity scale applied to the rigid body.",
             &RigidBody::GetGravityScale, &RigidBody::SetGravityScale);
    cls.Fn(
        "AddImpulse",
        {{"atPointM : Vec3", "impulse : Vec3"},
         {},
         "Applies an impulse (kg*m/s) at a world-space point in meters. The lever arm is relative to the world-space "
         "center of mass. Applying at that center gives a pure linear push; applying at the object origin may also "
         "rotate a body whose center of mass is offset."},
        &RigidBody::AddImpulse);
    cls.Fn("AddAngularImpulse", {{"impulse : Vec3"}, {}, "Not implemented, does nothing. Use AddAngularAcceleration."},
           [](RigidBody&, const Vec3&) {});
    cls.Fn("AddForce",
           {{"force : Vec3"},
            {},
            "Applies a force (Newtons) for the next physics step only. Call every frame for a continuous force."},
           &RigidBody::AddForce);
    cls.Fn("AddTorque", {{"torque : Vec3"}, {}, "Not implemented, does nothing. Use AddAngularAcceleration."},
           [](RigidBody&, const Vec3&) {});
    cls.Fn("AddAcceleration",
           {{"acceleration : Vec3"}, {}, "Adds an instant velocity change in meters per second, ignoring mass."},
           &RigidBody::AddAcceleration);
    cls.Fn("AddAngularAcceleration",
           {{"acceleration : Vec3"},
            {},
            "Adds an instant angular velocity change in degrees per second, ignoring inertia."},
           &RigidBody::AddAngularAcceleration);
    // Two overloads share PushCollisions. Without an argument filtered is false and the type is
    // ignored; with one, the type given by the script decides which events are kept.
    cls.Fn(
        "GetCollisions",
        {{"eventType : PhysSimEventType?"},
         {"PhysSimEvent[]"},
         "Returns a table of current collisions involving this rigid body, optionally filtered by event type."},
        [](RigidBody& b, lua_State* S) { return PushCollisions(S, b, PhysSimEventType::Unspecified, false); },
        [](RigidBody& b, PhysSimEventType type, lua_State* S) { return PushCollisions(S, b, type, true); });
    // Lua consults __eq when two distinct userdata are compared, so two separate Lua values that
    // wrap the same body still compare equal.
    cls.Op("__eq", {{{"a: RigidBody", "b: RigidBody"}, {"bool"}, "True if both reference the same instance."}},
           &IsSameBody);
    cls.Register();
}

} // namespace yq::scene
