// The Lua class "Object": every scene object as scripts see it. A value holds a shared
// reference to its object, so a destroyed object stays readable (isDestroyed, its text)
// while every other member raises the object's own check text.
//
// Lists (children, components, the subtree walks) are built straight into one new
// table per call; the walks keep their own stack, so a deep tree cannot exhaust the
// C stack.

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"
#include "Core/StringUtils.h"
#include "Core/YQType.h"
#include "Scene/Camera.h"
#include "Scene/ComponentLua.h"
#include "Scene/Mesh.h"
#include "Scene/Object.h"
#include "Scene/RigidBody.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"
#include "Scene/VoxelData.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::scene {

namespace {

// Binds scene objects to Lua and turns their results into Lua values. Object::LuaReg ties each
// member name to a small function, which checks the object through Valid or TransformOf where it
// needs a live one and then calls the object, its transform or its scene. Results that need a
// table or a component's own class come back as small structs, and the Traits specialisations
// below build the Lua value from them. The list structs only borrow their pointers, so they must
// be pushed while the call's arguments still exist. Refusals travel as C++ exceptions, and
// Object::AddScript, at the end, adds, compiles, attaches and syncs a script in that order.
constexpr std::uint16_t kLuaFileAssetType = 152;
// Quoted in the argument errors of FindObjectFromLua, which reads its arguments raw and so has to
// word those errors itself.
constexpr const char* kFindSignature = "Object* FindObjectWithChildren(string|Object, bool)";

// ---- values that push themselves -------------------------------------------------------

// A component as its own class (nil for none).
struct PushedComponent {
    // A shared reference, so the component stays alive between the search that found it and the
    // push.
    Object::ComponentPtr component;
};
// The children of an object, in sibling order.
struct ChildList {
    const Object* object = nullptr;
};
// The components of an object whose type name is `typeName` (all when null).
struct ComponentList {
    const Object* object = nullptr;
    // Borrowed from the caller's argument string. Storing this struct beyond the call would leave
    // the pointer dangling.
    const std::string* typeName = nullptr;
};
// The subtree walks: objects, or the components of a type, of every object that takes
// part (not destroyed; active unless inactive ones are included). An object that does
// not take part hides its subtree.
struct SubtreeObjects {
    // The top object is tested like the others: an inactive top gives an empty list unless
    // inactive objects are included.
    const Object* top = nullptr;
    bool includeInactive = false;
};
struct SubtreeComponents {
    const Object* top = nullptr;
    const std::string* typeName = nullptr;
    bool includeInactive = false;
};
// The Lua instance of a script (nil for none).
struct PushedScriptInstance {
    std::shared_ptr<Script> script;
};

// Reads the object's own active flag, not the state in the hierarchy. Inside a walk the parents up
// to the top have already passed, but ancestors above the top are not looked at, so an active top
// below an inactive parent is still listed.
bool TakesPart(const Object& o, bool includeInactive) {
    return !o.IsDestroyed() && (includeInactive || o.IsActive());
}

// Compares the exact type name, case included. Only the component's own type counts, so the name
// of a base type does not match.
bool HasTypeName(const Component& c, const std::string& typeName) { return typeName == YQTypeGetName(c.GetType()); }

// Pre-order over the objects that take part, without recursion.
template <class Visit>
void WalkTakingPart(const Object* top, bool includeInactive, Visit&& visit) {
    // Holds the objects still to visit, the next one at the back. For A with children B and C, and
    // D below B, the stack goes A, then C B, then C D, then C, so the visits run A, B, D, C. The
    // pointers are raw: visit must not add, move or destroy objects during the walk.
    std::vector<const Object*> todo{top};
    while (!todo.empty()) {
        const Object* o = todo.back();
        todo.pop_back();
        // Skipping before the children are pushed is what hides the whole subtree.
        if (!TakesPart(*o, includeInactive))
            continue;
        // True from visit ends the whole walk, not just this branch; collectors return false to
        // see everything.
        if (visit(*o))
            return;
        // Pushed last to first, because the back of the vector is taken next and siblings must
        // come out in their own order.
        const auto& children = o->GetChildren();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            todo.push_back(it->get());
    }
}

// Appends the value on top of the stack to the table below it as element `n`.
void Append(lua_State* L, lua_Integer& n) { lua_rawseti(L, -2, ++n); }

} // namespace

} // namespace yq::scene

namespace yq::lua {

// kSlots and the result of Push agree: one Lua value is left on the stack in either case, since
// nil takes a slot too.
template <>
struct Traits<scene::PushedComponent> {
    static constexpr int kSlots = 1;
    static int Push(lua_State* L, const scene::PushedComponent& v) {
        EnsureStack(L, 2);
        // A destroyed component reads as nil, so a script cannot tell it from one that was not
        // found.
        if (v.component && !v.component->IsDestroyed())
            v.component->PushToLua(L);
        else
            lua_pushnil(L);
        return 1;
    }
};

template <>
struct Traits<scene::ChildList> {
    static constexpr int kSlots = 1;
    static int Push(lua_State* L, const scene::ChildList& v) {
        // Room for the table and the element on top of it. The loop needs no more however many
        // children there are, because Append pops each element as it stores it.
        EnsureStack(L, 3);
        const auto& children = v.object->GetChildren();
        // The size is only a hint that saves regrowing the table. The cap of 16,777,216 keeps the
        // cast to int in range, and a longer list would still be stored in full.
        lua_createtable(L, static_cast<int>(std::min<std::size_t>(children.size(), 1u << 24)), 0);
        lua_Integer n = 0;
        for (const auto& c : children) {
            lua::Push(L, c);
            scene::Append(L, n);
        }
        return 1;
    }
};

template <>
struct Traits<scene::ComponentList> {
    static constexpr int kSlots = 1;
    static int Push(lua_State* L, const scene::ComponentList& v) {
        EnsureStack(L, 3);
        lua_newtable(L);
        lua_Integer n = 0;
        for (const auto& c : v.object->GetComponents()) {
            // A null typeName switches the filter off. Skipped components do not advance n, so the
            // list has no gaps.
            if (v.typeName && !scene::HasTypeName(*c, *v.typeName))
                continue;
            // PushToLua has to leave exactly one value on top, because Append stores the top and
            // expects the table right below it.
            c->PushToLua(L);
            scene::Append(L, n);
        }
        return 1;
    }
};

template <>
struct Traits<scene::SubtreeObjects> {
    static constexpr int kSlots = 1;
    static int Push(lua_State* L, const scene::SubtreeObjects& v) {
        EnsureStack(L, 3);
        lua_newtable(L);
        lua_Integer n = 0;
        // The count is not known before the walk, so the table starts empty and grows.
        scene::WalkTakingPart(v.top, v.includeInactive, [&](const scene::Object& o) {
            // An object without its self reference leaves a nil at its place.
            if (o.GetSelf()) {
                lua::Push(L, o.GetSelf());
                scene::Append(L, n);
            } else {
                // Three objects of which the second has no self reference give t[1], nil, t[3].
                // Lua's length operator may stop at such a gap.
                ++n;
            }
            return false;
        });
        return 1;
    }
};

template <>
struct Traits<scene::SubtreeComponents> {
    static constexpr int kSlots = 1;
    static int Push(lua_State* L, const scene::SubtreeComponents& v) {
        EnsureStack(L, 3);
        lua_newtable(L);
        lua_Integer n = 0;
        // The order is that of the walk, and within one object that of its component list, so
        // components of a parent come before those of its descendants.
        scene::WalkTakingPart(v.top, v.includeInactive, [&](const scene::Object& o) {
            for (const auto& c : o.GetComponents()) {
                if (scene::HasTypeName(*c, *v.typeName)) {
                    c->PushToLua(L);
                    scene::Append(L, n);
                }
            }
            return false;
        });
        return 1;
    }
};

template <>
struct Traits<scene::PushedScriptInstance> {
    static constexpr int kSlots = 1;
    static int Push(lua_State* L, const scene::PushedScriptInstance& v) {
        EnsureStack(L, 1);
        // PushInstance supplies the value; a search without a hit arrives here as a null pointer
        // and becomes nil.
        if (v.script)
            v.script->PushInstance(L);
        else
            lua_pushnil(L);
        return 1;
    }
};

} // namespace yq::lua

namespace yq::scene {

namespace {

// The guard of every member but isDestroyed, GetRefCount and Destroy.
Object& Valid(Object& o) {
    // Throws for an object that can no longer be used. Returning the same reference lets callers
    // write the check and the access as one expression.
    o.CheckValid();
    return o;
}

// The transform members need the object's transform; every object a scene holds has
// one, so only an object read outside a scene can lack it.
Transform& TransformOf(Object& o) {
    o.CheckValid();
    if (!o.GetTransform())
        throw std::runtime_error("Object has no Transform");
    // The reference belongs to the object and is meant for use within the current call only.
    return *o.GetTransform();
}

// Without a transform the pose is the identity and nothing is given back.
Transform::WorldPose TakeWorldPose(Object& o) {
    // Has to be read before the object moves: afterwards the world pose would already follow from
    // the new parent.
    return o.GetTransform() ? o.GetTransform()->GetWorldPose() : Transform::WorldPose{};
}

// Second half of the pair with TakeWorldPose: called after the move, it makes the object stay
// where it was in the world. Without rotation or scaling, an object at world x 5 with local x 2
// that moves below a parent at x 10 would jump to 12; writing 5 back leaves it in place with local
// x -5.
void RestoreWorldPose(Object& o, const Transform::WorldPose& pose) {
    if (const auto& t = o.GetTransform())
        t->SetWorldPose(pose);
}

Scene& SceneOf(Object& o) {
    // An object that belongs to no scene cannot be moved or lose components through one, so this
    // ends the call with an error instead of following a null pointer.
    if (o.GetScene() == nullptr)
        throw std::runtime_error("Invalid object");
    return *o.GetScene();
}

// Moves the object to no parent and keeps its world pose. If the scene refuses the move, the
// result is false and the pose is not written.
bool RemoveParent(Object& o) {
    Valid(o);
    const Transform::WorldPose pose = TakeWorldPose(o);
    if (!SceneOf(o).LuaMoveObject(o.GetSelf(), nullptr))
        return false;
    RestoreWorldPose(o, pose);
    return true;
}

// Setter behind the parent property. Both a missing value and an empty reference mean removal, and
// the boolean of RemoveParent is dropped there because an assignment has no result. Any other
// refusal throws, and the checks run before the tree is touched.
void SetParent(Object& o, const std::optional<Object::Ptr>& parent) {
    if (!parent || !*parent) {
        RemoveParent(o);
        return;
    }
    Valid(o);
    const Object::Ptr& p = *parent;
    // Valid covers only the object being moved, so the new parent needs its own test. One that is
    // in the middle of being destroyed is refused too, since it would take the new child into its
    // teardown.
    if (p->IsDestroyed() || p->IsBeingDestroyed())
        throw std::runtime_error("Cannot set specified parent object because object is destroyed");
    // Skipped when p already is the parent, because the depth cannot change then.
    if (p.get() != o.GetParentRaw() && !o.FitsBelow(*p))
        throw std::runtime_error("Cannot set specified parent object: the scene tree would be deeper than 256 levels.");
    const Transform::WorldPose pose = TakeWorldPose(o);
    // The pose is written back only after the move has succeeded; a refusal throws and leaves the
    // transform alone.
    if (o.GetScene() == nullptr || !o.GetScene()->MoveObject(&o, p.get()))
        throw std::runtime_error("Cannot set specified parent object");
    RestoreWorldPose(o, pose);
}

// Setter behind the owner property: nil and 0 both hand authority back to the server. Every check
// comes before SetOwner, so a refused value leaves the old owner in place.
void SetOwnerFromLua(Object& o, const std::optional<std::int64_t>& value) {
    Valid(o);
    if (o.GetScene() == nullptr || !o.GetScene()->IsServerScene())
        throw std::runtime_error("Object.owner can only be set on the server");
    const std::int64_t owner = value.value_or(0);
    // Client ids are 32-bit: a larger value names no client.
    if (owner < 0 || owner > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("Object.owner must be a nonnegative client id or nil");
    // Only a client owner is refused during simulation. Clearing to 0 passes, so ownership can be
    // taken back without stopping the rigid body first.
    if (owner != 0 && o.IsRigidBodySimulated())
        throw std::runtime_error("Disable RigidBody simulation before assigning Object.owner");
    // The cast loses nothing because the range was checked on 64 bits: 4294967295 passes, while
    // 4294967296, which would wrap to 0 and mean the server, has already been refused.
    o.SetOwner(static_cast<std::uint32_t>(owner));
}

// Removes the component found at stack index idx. A value that is no component gives false, while
// a component of another object is an error.
bool RemoveComponentValue(Object& o, lua_State* L, int idx) {
    Valid(o);
    Component* c = nullptr;
    // Tested ahead of the general lookup so that a Transform gets its own message; the switch
    // below has no case for it and would just return false.
    if (lua::ToObject(L, idx, lua::TypeOf<Transform>()) != nullptr)
        throw std::runtime_error("Cannot remove Transform from Object.");
    c = ComponentFromLuaValue(L, idx);
    if (c == nullptr)
        return false;
    if (c->GetObject() != &o)
        throw std::runtime_error("Specified component is not linked to this Object.");
    Scene& scene = SceneOf(o);
    // Holds the component alive while the scene takes it out of its lists, even if the object's
    // reference was the last one.
    const Object::ComponentPtr keep = c->GetSelf();
    // The type id picks the scene's matching removal call and also makes each static cast valid. A
    // new component type needs a case here, or scripts get false when they try to remove it.
    switch (c->GetType()) {
    case kMeshTypeId: return scene.RemoveMesh(std::static_pointer_cast<Mesh>(keep));
    case kVoxelDataTypeId: return scene.RemoveVoxelData(std::static_pointer_cast<VoxelData>(keep));
    case kCameraTypeId: return scene.RemoveComponent(keep);
    case kScriptTypeId: return scene.RemoveScript(std::static_pointer_cast<Script>(keep));
    case kRigidBodyTypeId: return scene.RemoveRigidBody(std::static_pointer_cast<RigidBody>(keep));
    default: return false;
    }
}

// Accepts a component or a type name. A name is turned into the component found for it and then
// takes the same path, so both forms meet the same checks.
bool RemoveComponentFromLua(Object& o, lua::VarArgs args) {
    lua_State* L = args.L;
    if (args.count < 1)
        return false;
    // lua_type is used because lua_isstring would also accept numbers.
    if (lua_type(L, args.first) == LUA_TSTRING) {
        Valid(o);
        std::size_t len = 0;
        const char* s = lua_tolstring(L, args.first, &len);
        // Copied by length, so a zero byte inside the Lua string does not cut the name short.
        const std::string typeName(s, len);
        const Object::ComponentPtr c = o.FindComponentByTypeName(typeName);
        if (!c)
            return false;
        lua::EnsureStack(L, 2);
        c->PushToLua(L);
        // The component just pushed is on top, and lua_gettop gives its absolute index, which
        // stays correct if more values are pushed.
        return RemoveComponentValue(o, L, lua_gettop(L));
    }
    return RemoveComponentValue(o, L, args.first);
}

// Takes raw arguments because the first may be a string or an Object. The flag is checked first,
// so a wrong flag is an error even when there is nothing to search for.
Object* FindObjectFromLua(Object& o, lua::VarArgs args) {
    Valid(o);
    lua_State* L = args.L;
    const int at = args.first;
    // Inactive objects are included by default here, unlike in WithChildren and the component
    // searches, which default to false.
    bool includeInactive = true;
    if (args.count >= 2 && !lua_isnil(L, at + 1)) {
        // Only a real boolean is taken. In Lua the number 0 counts as true, so converting any
        // value would turn a mistaken 0 into "include".
        if (!lua_isboolean(L, at + 1))
            throw lua::LuaErrorText{lua::ArgErrorText(L, lua::ArgError{at + 1, LUA_TBOOLEAN, ""}, kFindSignature)};
        includeInactive = lua_toboolean(L, at + 1) != 0;
    }
    // Nothing to look for is not an error: the script gets nil.
    if (args.count < 1 || lua_isnil(L, at))
        return nullptr;
    if (lua_type(L, at) == LUA_TSTRING) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, at, &len);
        return o.FindObjectWithChildren(std::string(s, len), includeInactive);
    }
    // Not a string, so it must be an Object; the search then goes by identity and not by name.
    const auto* target = static_cast<const Object*>(lua::ToObject(L, at, lua::TypeOf<Object>()));
    if (target == nullptr)
        throw lua::LuaErrorText{
            lua::ArgErrorText(L, lua::ArgError{at, LUA_TUSERDATA, "expected string or Object"}, kFindSignature)};
    return o.FindObjectWithChildren(target, includeInactive);
}

// An object without voxel data counts as 0, so the subtree sum can add up every object without a
// test of its own.
double VolumeOf(Object& o) {
    const std::shared_ptr<VoxelData> vd = o.GetVoxelData();
    return vd ? static_cast<double>(vd->GetVoxelCount()) : 0.0;
}

// Sums voxel counts and leaves out each descendant that has the named script, along with
// everything below it. With 100 in the object, 50 in a child that has the script, 30 below that
// child and 20 in a second child, the result is 120. The walk does not look at the active flag.
double GetVolumeWithChildren(Object& o, const std::string& stopIfChildObjHasScript) {
    Valid(o);
    double total = VolumeOf(o);
    // Seeded with the children instead of the object itself, because the script test must not
    // apply to the top: its own volume counts even if it has the script.
    std::vector<Object*> todo;
    for (auto it = o.GetChildren().rbegin(); it != o.GetChildren().rend(); ++it)
        todo.push_back(it->get());
    while (!todo.empty()) {
        Object* d = todo.back();
        todo.pop_back();
        // Continuing before the children are pushed cuts off the whole branch.
        if (d->HasScript(stopIfChildObjHasScript))
            continue;
        total += VolumeOf(*d);
        for (auto it = d->GetChildren().rbegin(); it != d->GetChildren().rend(); ++it)
            todo.push_back(it->get());
    }
    return total;
}

// Formats the four counters gathered from the object's scripts as an in pair and an out pair. The
// first number of each pair goes through float, so above 16,777,216 it may be rounded; the second
// is printed exactly.
std::string GetNetworkFlow(Object& o) {
    Valid(o);
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    o.CollectScriptTraffic(a, b, c, d);
    // The OR is 0 only if all four counters are, so an object without traffic gives an empty text
    // instead of a row of zeros.
    if ((a | b | c | d) == 0)
        return {};
    return "in: " + StringUtils::FormatGrouped(static_cast<float>(a), 0) + " / " + std::to_string(b) +
           " out: " + StringUtils::FormatGrouped(static_cast<float>(c), 0) + " / " + std::to_string(d);
}

std::string GetScriptUpdateTimeText(Object& o) {
    Valid(o);
    const double t = o.GetScriptUpdateTime();
    // Written as a negated comparison so that a NaN also ends up here, along with zero and
    // negative times.
    if (!(t > 0.0))
        return {};
    // Scaled by a million and rounded to a whole number: 0.0125 gives 12500. A positive time below
    // half a millionth still gives a text, that of 0, and not the empty one.
    return StringUtils::FormatGrouped(static_cast<float>(std::llround(t * 1000000.0)), 0);
}

// Each push may create a separate Lua value for the same object, so equality compares the objects
// behind the values. The null test keeps two values that are not Objects from counting as equal.
bool IsSameObject(lua_State* L, lua::VarArgs args) {
    if (args.count < 2)
        return false;
    const void* a = lua::ToObject(L, args.first, lua::TypeOf<Object>());
    const void* b = lua::ToObject(L, args.first + 1, lua::TypeOf<Object>());
    return a != nullptr && a == b;
}

// Skips the validity check, so printing a destroyed object works and shows its state, for example
// "Destroyed Object (Door)".
std::string ObjectText(Object& o) {
    return (o.IsDestroyed() ? "Destroyed Object (" : "Object (") + o.GetName() + ")";
}

} // namespace

// Adds a script component and brings it into use. Without a scene it only gets its file and is
// neither compiled nor attached. The sync flag matters only in a server scene.
std::shared_ptr<Script> Object::AddScript(const std::shared_ptr<Asset>& luaFile, bool sync) {
    CheckValid();
    std::shared_ptr<Script> script = AddComponent<Script>();
    if (!script)
        return nullptr;
    // Set before compiling, because CompileScript is handed only the script and has to find the
    // file through it.
    script->SetLuaFileAsset(luaFile);
    if (mScene != nullptr) {
        // Attaching comes after a successful compile, so a script that fails never reaches
        // AttachComponent.
        if (!mScene->CompileScript(script))
            throw std::runtime_error("Script compile failed");
        mScene->AttachComponent(script);
        if (mScene->IsServerScene()) {
            // The flag is stored even when false; the immediate send below happens only when it is
            // true.
            script->SetSyncToClients(sync);
            if (sync)
                script->SyncToClient(0);
        }
    }
    return script;
}

// Declares the whole class on one LuaClass value and registers it at the end. The texts give the
// types scripts see, while the functions do the checking, so a new member must call Valid or
// TransformOf itself.
void Object::LuaReg(lua_State* L) {
    // Shared by GetComponentByType and GetComponent, as getAll is by the two list forms, so the
    // paired names cannot drift apart.
    const auto getOne = [](Object& o, const std::string& typeName) {
        return PushedComponent{Valid(o).FindComponentByTypeName(typeName)};
    };
    // Hands on the address of the argument string, which therefore has to live until the list has
    // been pushed.
    const auto getAll = [](Object& o, const std::string& typeName) { return ComponentList{&Valid(o), &typeName}; };
    LuaClass<Object> cls(L, "Object", LuaSides::Both);
    // Identity and state.
    cls.Prop(
        "name : string", "Name of the object.", [](Object& o) { return Valid(o).GetName(); },
        [](Object& o, const std::string& name) {
            Valid(o);
            // Checked before SetName, so a refused name leaves the old one in place.
            if (!StringUtils::IsValidName(name))
                throw std::runtime_error("Specified name is not valid. See naming restrictions in manual.");
            o.SetName(name);
        });
    cls.Prop(
        "active : boolean", "Whether the object is active.", [](Object& o) { return Valid(o).IsActive(); },
        [](Object& o, bool v) { Valid(o).SetActive(v); });
    cls.Readonly("activeInHierarchy : boolean : readonly",
                 "Whether the object is active in the hierarchy (considering parent objects).",
                 [](Object& o) { return Valid(o).IsActiveInHierarchy(); });
    cls.Prop(
        "save : boolean", "Whether the object should be saved with the scene.",
        [](Object& o) { return Valid(o).GetSave(); }, [](Object& o, bool v) { Valid(o).SetSave(v); });
    cls.Prop(
        "owner : integer",
        "Transform authority: 0 = server, >0 = owning client id. Server-write only; nil clears ownership. YQ "
        "handles transform authority and synchronization. Disable RigidBody simulation first.",
        [](Object& o) { return static_cast<std::int64_t>(Valid(o).GetOwner()); }, &SetOwnerFromLua);
    cls.Prop(
        "receiveTransform : boolean",
        "Use server voxel transforms on this client (default true). False allows local animation without sending "
        "transforms. YQ handles the ownership override. Disable RigidBody simulation first.",
        [](Object& o) { return Valid(o).GetReceiveTransform(); },
        [](Object& o, bool v) {
            Valid(o);
            // Only switching off is refused during simulation; switching on again is accepted at
            // any time.
            if (!v && o.IsRigidBodySimulated())
                throw std::runtime_error("Disable RigidBody simulation before disabling Object.receiveTransform");
            o.SetReceiveTransform(v);
        });
    cls.Readonly("isDestroyed : boolean : readonly", "Whether the object has been destroyed.",
                 [](Object& o) { return o.IsDestroyed(); });
    cls.Readonly("id : string : readonly", "Unique identifier (UID) of the object.",
                 [](Object& o) { return Valid(o).GetId().ToString(); });
    cls.Readonly("isPrefabObject : boolean : readonly", "Whether the object is part of a prefab.",
                 [](Object& o) { return !Valid(o).GetPrefabId().IsNil(); });
    // Hierarchy.
    cls.Prop(
        "parent : Object?", "Parent object in the scene hierarchy.",
        [](Object& o) -> Object::Ptr {
            Object* p = Valid(o).GetParentRaw();
            // The scene's root is hidden from scripts: an object directly below it reports nil,
            // just like one with no parent.
            if (p == nullptr || (o.GetScene() != nullptr && p == o.GetScene()->GetRoot().get()))
                return nullptr;
            return o.GetParent();
        },
        &SetParent);
    cls.Readonly("children : Object[] : readonly", "List of child objects in the scene hierarchy.",
                 [](Object& o) { return ChildList{&Valid(o)}; });
    cls.Readonly(
        "subtreeVersion : integer : readonly",
        "Monotonic counter bumped on this object and all of its ancestors whenever a child is added, removed, or "
        "reordered anywhere in its subtree (parent/unparent/reorder). Does NOT change for transform edits (use "
        "transformFingerprint) or component add/remove. Cheap O(1) check for invalidating caches derived from the "
        "child hierarchy, e.g. WithChildren().",
        [](Object& o) { return static_cast<std::int64_t>(Valid(o).GetSubtreeVersion()); });
    cls.Prop(
        "siblingIndex : integer", "Index of the object among its siblings.",
        [](Object& o) { return static_cast<std::int64_t>(Valid(o).GetSiblingIndex()); },
        [](Object& o, std::int64_t index) {
            // Clamped because Lua integers have 64 bits: 5000000000 becomes 2147483647 instead of
            // wrapping to an unrelated index. Negative values are passed on as they are.
            Valid(o).SetSiblingIndex(static_cast<int>(
                std::clamp<std::int64_t>(index, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
        });
    // Components.
    cls.Readonly("components : Component[] : readonly", "List of components attached to the object.", [](Object& o) {
        return ComponentList{&Valid(o), nullptr};
    });
    cls.Readonly("voxelData : VoxelData? : readonly",
                 "VoxelData component of the object. Can be the static one (check .static) - then .data is always nil.",
                 [](Object& o) { return Valid(o).GetVoxelData(); });
    cls.Readonly("rigidBody : RigidBody? : readonly", "RigidBody component of the object.",
                 [](Object& o) { return Valid(o).GetRigidBody(); });
    // Transform.
    cls.Prop(
        "pos : Vec3", "World position of the object.", [](Object& o) { return TransformOf(o).GetWorldPosition(); },
        [](Object& o, const TVector3<float>& p) { TransformOf(o).SetWorldPosition(p); });
    cls.Prop(
        "posX : float", "X component of world position of the object.",
        [](Object& o) { return TransformOf(o).GetWorldPositionX(); },
        [](Object& o, float v) {
            // Reads the full position, replaces one axis and writes it back, since the setter
            // takes all three. posY and posZ work the same way.
            Transform& t = TransformOf(o);
            TVector3<float> p = t.GetWorldPosition();
            p.x = v;
            t.SetWorldPosition(p);
        });
    cls.Prop(
        "posY : float", "Y component of world position of the object.",
        [](Object& o) { return TransformOf(o).GetWorldPositionY(); },
        [](Object& o, float v) {
            Transform& t = TransformOf(o);
            TVector3<float> p = t.GetWorldPosition();
            p.y = v;
            t.SetWorldPosition(p);
        });
    cls.Prop(
        "posZ : float", "Z component of world position of the object.",
        [](Object& o) { return TransformOf(o).GetWorldPositionZ(); },
        [](Object& o, float v) {
            Transform& t = TransformOf(o);
            TVector3<float> p = t.GetWorldPosition();
            p.z = v;
            t.SetWorldPosition(p);
        });
    cls.Prop(
        "rot : Quat", "World rotation of the object as quaternion.",
        [](Object& o) { return TransformOf(o).GetWorldRotation(); },
        [](Object& o, const Quatf& q) { TransformOf(o).SetWorldRotation(q); });
    cls.Prop(
        "eulerRot : Vec3", "World rotation of the object as Euler angles in degrees.",
        [](Object& o) { return TransformOf(o).GetWorldEulerAngles(); },
        [](Object& o, const TVector3<float>& e) { TransformOf(o).SetWorldEulerAngles(e); });
    cls.Prop(
        "scale : float", "World uniform scale of the object.", [](Object& o) { return TransformOf(o).GetWorldScale(); },
        [](Object& o, float s) { TransformOf(o).SetWorldScale(s); });
    cls.Prop(
        "localPos : Vec3", "Local position of the object relative to its parent.",
        [](Object& o) { return TransformOf(o).GetLocalPosition(); },
        [](Object& o, const TVector3<float>& p) { TransformOf(o).SetLocalPosition(p); });
    cls.Prop(
        "localRot : Quat", "Local rotation of the object relative to its parent as quaternion.",
        [](Object& o) { return TransformOf(o).GetLocalRotation(); },
        [](Object& o, const Quatf& q) { TransformOf(o).SetLocalRotation(q); });
    cls.Prop(
        "localEulerRot : Vec3", "Local rotation of the object relative to its parent as Euler angles in degrees.",
        [](Object& o) { return TransformOf(o).GetLocalEulerAngles(); },
        [](Object& o, const TVector3<float>& e) { TransformOf(o).SetLocalEulerAngles(e); });
    cls.Prop(
        "localScale : float", "Local uniform scale of the object relative to its parent.",
        [](Object& o) { return TransformOf(o).GetLocalScale(); },
        [](Object& o, float s) { TransformOf(o).SetLocalScale(s); });
    cls.Readonly("right : Vec3 : readonly", "Right direction vector of the object in world space.",
                 [](Object& o) { return TransformOf(o).GetRight(); });
    cls.Readonly("up : Vec3 : readonly", "Up direction vector of the object in world space.",
                 [](Object& o) { return TransformOf(o).GetUp(); });
    cls.Readonly("forward : Vec3 : readonly", "Forward direction vector of the object in world space.",
                 [](Object& o) { return TransformOf(o).GetForward(); });
    cls.Readonly(
        "transformFingerprint : number : readonly",
        "64-bit value that changes when the object's world position, rotation, or scale change \u2014 including "
        "motion caused by an ancestor moving. Useful for cheap change detection.",
        [](Object& o) {
            // Uses Valid and not TransformOf, so an object without a transform gives a constant 0
            // instead of an error and can still be polled.
            Valid(o);
            return o.GetTransform() ? o.GetTransform()->GetFingerprint() : 0.0;
        });
    // Methods.
    cls.Fn("LocalToWorld", {{"point : Vec3"}, {"Vec3"}, ""},
           [](Object& o, const TVector3<float>& p) { return TransformOf(o).TransformPoint(p); });
    cls.Fn("WorldToLocal", {{"point : Vec3"}, {"Vec3"}, ""},
           [](Object& o, const TVector3<float>& p) { return TransformOf(o).InverseTransformPoint(p); });
    cls.Fn("LocalToWorldVec", {{"vec : Vec3"}, {"Vec3"}, ""},
           [](Object& o, const TVector3<float>& v) { return TransformOf(o).TransformDirection(v); });
    cls.Fn("WorldToLocalVec", {{"vec : Vec3"}, {"Vec3"}, ""},
           [](Object& o, const TVector3<float>& v) { return TransformOf(o).InverseTransformDirection(v); });
    cls.Fn("LookAt", {{"pos : Vec3", "up : Vec3?"}, {}, ""},
           [](Object& o, const TVector3<float>& pos, const std::optional<TVector3<float>>& up) {
               // Without an up argument, the positive Y axis is up.
               TransformOf(o).LookAt(pos, up.value_or(TVector3<float>(0.0f, 1.0f, 0.0f)));
           });
    cls.Fn("GetChild", {{"name : string"}, {"Object?"}, ""},
           [](Object& o, const std::string& name) { return Valid(o).GetChildByName(name); });
    cls.Fn("RemoveParent", {{}, {"boolean"}, ""}, &RemoveParent);
    cls.Fn("WithChildren", {{"includeInactive : boolean?"}, {"Object[]"}, ""},
           [](Object& o, std::optional<bool> includeInactive) {
               return SubtreeObjects{&Valid(o), includeInactive.value_or(false)};
           });
    cls.Fn("AddScript", {{"luaFile : Asset", "sync : boolean?"}, {"Script"}, ""},
           [](Object& o, lua::LuaRef luaFile, std::optional<bool> sync) {
               // Checked before the asset argument is resolved, so a destroyed object is reported
               // first even if the asset is wrong as well.
               Valid(o);
               return o.AddScript(Lua::GetAssetArg(luaFile, kLuaFileAssetType), sync.value_or(true));
           });
    cls.Fn("AddMesh", {{}, {"Mesh"}, ""}, [](Object& o) { return Valid(o).AddMesh(); });
    cls.Fn("AddVoxelData", {{}, {"VoxelData?"}, ""}, [](Object& o) { return Valid(o).AddVoxelData(); });
    cls.Fn("AddCamera", {{}, {"Camera"}, ""}, [](Object& o) { return Valid(o).AddCamera(); });
    cls.Fn("AddComponent", {{"componentType : string"}, {"Component"}, ""}, [](Object& o, const std::string& typeName) {
        // Wrapped so that the script receives the component as its own class, such as Mesh, and
        // not as a plain Component.
        return PushedComponent{Valid(o).AddComponentByName(typeName)};
    });
    cls.Fn("RemoveComponent", {{"component : Component | string"}, {"boolean"}, ""}, &RemoveComponentFromLua);
    cls.Fn("MoveComponentBefore",
           {{"component : Component", "before : Component"},
            {"boolean"},
            "Reorders component to sit before the 'before' component in this object's component list. Returns false "
            "if either argument is not a component of this object."},
           [](Object& o, lua::VarArgs args) {
               Valid(o);
               // Reads raw arguments so that a missing one gives false, as does a value that
               // yields no component, where typed parameters would leave the refusal to the
               // binding.
               if (args.count < 2)
                   return false;
               Component* c = ComponentFromLuaValue(args.L, args.first);
               Component* before = ComponentFromLuaValue(args.L, args.first + 1);
               return c != nullptr && before != nullptr && o.MoveComponentBefore(c, before);
           });
    cls.Fn("GetComponentByType", {{"typeName : string"}, {"Component?"}, ""}, getOne);
    cls.Fn("GetComponent", {{"typeName : string"}, {"Component?"}, ""}, getOne);
    cls.Fn("GetComponentsByType", {{"typeName : string"}, {"Component[]"}, ""}, getAll);
    cls.Fn("GetComponents", {{"typeName : string"}, {"Component[]"}, ""}, getAll);
    cls.Fn("GetComponentWithChildren",
           {{"typeName : string", "includeInactive : boolean?"},
            {"Component?"},
            "Recursively search this object and all descendants; return the first component of the given type."},
           [](Object& o, const std::string& typeName, std::optional<bool> includeInactive) {
               // Filled by the visitor with a shared reference, so the result outlasts the walk.
               // It stays empty, and becomes nil, if nothing matches.
               Object::ComponentPtr hit;
               WalkTakingPart(&Valid(o), includeInactive.value_or(false), [&](const Object& x) {
                   for (const auto& c : x.GetComponents()) {
                       if (HasTypeName(*c, typeName)) {
                           hit = c;
                           // Stops the walk at the first match. The object's own components are
                           // tried before its descendants', and a first child's whole subtree
                           // before the second child.
                           return true;
                       }
                   }
                   return false;
               });
               return PushedComponent{hit};
           });
    cls.Fn("GetComponentsWithChildren",
           {{"typeName : string", "includeInactive : boolean?"},
            {"Component[]"},
            "Recursively collect all components of the given type from this object and all descendants."},
           [](Object& o, const std::string& typeName, std::optional<bool> includeInactive) {
               return SubtreeComponents{&Valid(o), &typeName, includeInactive.value_or(false)};
           });
    cls.Fn("FindScript", {{"name : string"}, {"ScriptInstance"}, ""},
           [](Object& o, const std::string& name) { return PushedScriptInstance{Valid(o).FindScript(name)}; });
    cls.Fn(
        "FindScriptWithChildren",
        {{"name : string"},
         {"ScriptInstance"},
         "Recursively search this object and all descendants; return the first script with the given name."},
        [](Object& o, const std::string& name) { return PushedScriptInstance{Valid(o).FindScriptWithChildren(name)}; });
    cls.Fn("FindObjectWithChildren",
           {{"find : string | Object", "includeInactive : boolean?"},
            {"Object?"},
            "Recursively search this object and all descendants; return the first object matching by name (string) "
            "or by identity (Object). Defaults to includeInactive=true."},
           [](Object& o, lua::VarArgs args) -> Object::Ptr {
               Object* hit = FindObjectFromLua(o, args);
               // The search yields a raw pointer; GetSelf turns it into the shared reference that
               // a Lua value has to hold.
               return hit ? hit->GetSelf() : nullptr;
           });
    cls.Fn("HasScript", {{"name : string"}, {"boolean"}, ""},
           [](Object& o, const std::string& name) { return Valid(o).HasScript(name); });
    cls.Fn("GetVolumeWithChildren", {{"stopIfChildObjHasScript : string"}, {"float"}, ""}, &GetVolumeWithChildren);
    cls.Fn("GetNetworkFlow", {{}, {"string"}, ""}, &GetNetworkFlow);
    cls.Fn("GetScriptUpdateTime", {{}, {"string"}, ""}, &GetScriptUpdateTimeText);
    cls.Fn("GetRefCount", {{}, {"integer"}, ""}, [](Object& o) -> std::int64_t {
        // This local reference is part of the count, so the number includes one holder that is
        // gone when the call ends. There is no validity check, so the count can be read on a
        // destroyed object too.
        const Object::Ptr extra = o.GetSelf();
        return extra ? static_cast<std::int64_t>(extra.use_count()) : 0;
    });
    cls.Fn("Destroy",
           {{},
            {},
            "Destroys this object including all its children and components - shorthand for "
            "Scene:DestroyObject(obj). Errors if the object is nil, already destroyed, or currently being "
            "destroyed."},
           [](Object& o) { o.Destroy(); });
    cls.Op("__eq", {{{"a: Object", "b: Object"}, {"bool"}, "True if both reference the same instance."}},
           &IsSameObject);
    // Bound for the editor, without a documentation entry.
    cls.HiddenProp(
        "preserveOnLuaReset", [](Object& o) { return Valid(o).GetPreserveOnLuaReset(); },
        [](Object& o, bool v) { Valid(o).SetPreserveOnLuaReset(v); });
    cls.Op("__tostring", {}, &ObjectText);
    cls.Register();
}

} // namespace yq::scene
