// The Lua classes "Component" and "Camera" with their documentation records.

#include "Scene/ComponentLua.h"

#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"
#include "Scene/RigidBody.h"

namespace yq::scene {

namespace {

// The "active" setter's extra rule: a simulated rigid body may be switched on only on a
// server-owned object that receives transforms.
void SetActiveFromLua(Component& c, bool value) {
    CheckComponentAlive(c);
    // The order of the tests matters: GetType is compared before the static_cast, so the cast is
    // reached only for a rigid body. Switching off, or writing true to a body already active,
    // skips the rule altogether, and so does a component without an object.
    if (value && value != c.IsActive() && c.GetObject() != nullptr && c.GetType() == kRigidBodyTypeId &&
        static_cast<RigidBody&>(c).IsSimulated()) {
        const Object* o = c.GetObject();
        // Both conditions must hold: owner 0 with receiveTransform on passes, while owner 3, or
        // owner 0 with receiveTransform off, throws. The throw comes before SetActive, so a
        // refused write leaves the flag as it was and OnActiveChanged does not run.
        if (o->GetOwner() != 0 || !o->GetReceiveTransform())
            throw std::runtime_error("Clear Object.owner and enable Object.receiveTransform before enabling a RigidBody");
    }
    // A write of the value already held ends inside SetActive without calling OnActiveChanged.
    c.SetActive(value);
}

// Camera's own "__eq", used in place of the base's. It compares the addresses of the wrapped
// cameras, so two separate Lua values made from one camera are equal.
bool IsSameCamera(lua_State* L, lua::VarArgs args) {
    if (args.count < 2)
        return false;
    const void* a = lua::ToObject(L, args.first, lua::TypeOf<Camera>());
    const void* b = lua::ToObject(L, args.first + 1, lua::TypeOf<Camera>());
    // Without the null test, two values that both yield no camera would compare as equal.
    return a != nullptr && a == b;
}

// Every component class compares by the component held (classes without an "__eq" of
// their own take the base's): two values of one component are equal, values of two
// released components are not.
bool IsSameComponent(lua_State* L, lua::VarArgs args) {
    if (args.count < 2)
        return false;
    // Both sides are asked for as Component, so the two pointers are comparable even when the
    // values are of different concrete classes.
    const void* a = lua::ToObject(L, args.first, lua::TypeOf<Component>());
    const void* b = lua::ToObject(L, args.first + 1, lua::TypeOf<Component>());
    return a != nullptr && a == b;
}

} // namespace

// Reads the type mark first and unwraps the value only if the mark is a known component type. The
// stack is left as it was found on every path.
Component* ComponentFromLuaValue(lua_State* L, int idx) {
    // The mark is pushed on top of the stack, which would shift a relative index: -1 would then
    // name the mark instead of the value.
    idx = lua_absindex(L, idx);
    lua::EnsureStack(L, 1);
    if (!lua::PushMark(L, idx, "yqtype"))
        return nullptr;
    // Both reads must come before the pop. The integer test is needed because lua_tointeger also
    // converts strings, so a mark of "701" would otherwise pass as 701.
    const bool integer = lua_isinteger(L, -1) != 0;
    const lua_Integer type = lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (!integer)
        return nullptr;
    // A new component class has to be added to this list, or its values come back as null here.
    // The base type 700 is not listed either, as no value is of the bare base class.
    switch (type) {
    case kCameraTypeId:
    case kScriptTypeId:
    case kMeshTypeId:
    case kVoxelDataTypeId:
    case kRigidBodyTypeId:
        // ToObject gives an untyped pointer, so the type requested and the type cast to must both
        // be Component.
        return static_cast<Component*>(lua::ToObject(L, idx, lua::TypeOf<Component>()));
    default:
        return nullptr;
    }
}

// Runs for "Component" itself and, through ComponentClassRows, for each class that inherits the
// rows. A row added here therefore shows up in all of them, and its callback must work on a plain
// Component reference.
void Component::LuaRows(LuaClass<Component>& cls) {
    cls.Prop(
        "active : bool", "Get/Set whether the component is active",
        [](Component& c) {
            CheckComponentAlive(c);
            return c.IsActive();
        },
        &SetActiveFromLua);
    cls.Readonly("activeInHierarchy : bool : readonly", "Get whether the component is active in hierarchy",
                 [](Component& c) {
                     // IsActiveInHierarchy would answer false for a destroyed component; the check
                     // turns that into an error, as for the other members.
                     CheckComponentAlive(c);
                     return c.IsActiveInHierarchy();
                 });
    cls.Readonly("object : Object : readonly", "Get the object this component is attached to", [](Component& c) {
        CheckComponentAlive(c);
        // Returns the shared pointer rather than the raw one, so the Lua value keeps the object
        // alive for as long as the script holds it.
        return c.GetObjectShared();
    });
    // A second, shorter name for the same property; keep the two callbacks in step.
    cls.Readonly("obj : Object : readonly", "Get the object this component is attached to", [](Component& c) {
        CheckComponentAlive(c);
        return c.GetObjectShared();
    });
    // No alive check here: a script holding a released component needs one member it can ask
    // without raising an error.
    cls.Readonly("isDestroyed : bool : readonly", "Get whether the component is destroyed",
                 [](Component& c) { return c.IsDestroyed(); });
    cls.Readonly("type : string : readonly", "Get the type name of the component", [](Component& c) {
        CheckComponentAlive(c);
        return std::string(YQTypeGetName(c.GetType()));
    });
    cls.Readonly("onePerObject : bool : readonly",
                 "Whether this component type is limited to a single instance per object", [](Component& c) {
                     CheckComponentAlive(c);
                     return c.IsOnePerObject();
                 });
    // Bound for every component, left out of the record.
    cls.HiddenReadonly("id", [](Component& c) {
        CheckComponentAlive(c);
        return c.GetId().ToString();
    });
    // Takes the place of the default userdata comparison. The empty documentation list leaves the
    // operator without a described signature.
    cls.Op("__eq", {}, &IsSameComponent);
}

void Component::LuaReg(lua_State* L) {
    LuaClass<Component> cls(L, "Component", LuaSides::Both);
    LuaRows(cls);
    cls.Register();
}

// ReleaseRefs empties the self reference, so a camera pushed after that arrives in Lua as nil.
void Camera::PushToLua(lua_State* L) { PushComponentShared<Camera>(L, GetSelf()); }

void Camera::LuaReg(lua_State* L) {
    LuaClass<Camera> cls(L, "Camera", LuaSides::Both);
    // Names the base and takes over its rows before the camera adds its own.
    ComponentClassRows(cls);
    cls.Prop(
        "fovY : float", "Get or set vertical field of view in degrees.",
        [](Camera& c) {
            CheckComponentAlive(c);
            return c.GetProjection().GetFovY();
        },
        [](Camera& c, float v) {
            CheckComponentAlive(c);
            // Getters read the projection directly, but writes go through the camera's own
            // setters, so whatever the camera does on a change is not bypassed. The near and far
            // planes follow the same pattern.
            c.SetFovY(v);
        });
    cls.Prop(
        "zNear : float", "Get or set the near clip plane distance.",
        [](Camera& c) {
            CheckComponentAlive(c);
            return c.GetProjection().GetNearPlane();
        },
        [](Camera& c, float v) {
            CheckComponentAlive(c);
            c.SetNearPlane(v);
        });
    cls.Prop(
        "zFar : float", "Get or set the far clip plane distance.",
        [](Camera& c) {
            CheckComponentAlive(c);
            return c.GetProjection().GetFarPlane();
        },
        [](Camera& c, float v) {
            CheckComponentAlive(c);
            c.SetFarPlane(v);
        });
    // Readonly: scripts get no setter for the ratio.
    cls.Readonly("aspectRatio : float", "Get the camera's aspect ratio (width / height).", [](Camera& c) {
        CheckComponentAlive(c);
        return c.GetProjection().GetAspectRatio();
    });
    cls.Fn("ScreenToWorldRay",
           {{"screenRelPos : Vec2"}, {"Vec3"}, "Convert screen relative position (0..1) to world space ray direction."},
           [](Camera& c, const TVector2<float>& s) {
               CheckComponentAlive(c);
               return c.ScreenToWorldRay(s);
           });
    cls.Fn("WorldToScreen",
           {{"worldPos : Vec3"}, {"Vec2"}, "Convert world position to screen relative position (0..1)."},
           [](Camera& c, const TVector3<float>& p) {
               CheckComponentAlive(c);
               const TVector3<float> s = c.WorldToScreen(p);
               // Drops the third component; WorldToScreen3f returns the same result with the depth
               // kept.
               return TVector2<float>(s.x, s.y);
           });
    cls.Fn("WorldToScreen3f",
           {{"worldPos : Vec3"}, {"Vec3"}, "Convert world position to screen relative position (0..1) and depth (z)."},
           [](Camera& c, const TVector3<float>& p) {
               CheckComponentAlive(c);
               return c.WorldToScreen(p);
           });
    cls.Fn("IsPointVisible",
           {{"worldPos : Vec3"},
            {"bool"},
            "True if the world position is inside the camera frustum (in front of the camera and within the visible "
            "screen rect)."},
           [](Camera& c, const TVector3<float>& p) {
               CheckComponentAlive(c);
               return c.IsPointVisible(p);
           });
    cls.Op("__eq", {{{"a: Camera", "b: Camera"}, {"bool"}, "True if both reference the same instance."}},
           &IsSameCamera);
    cls.Register();
}

} // namespace yq::scene
