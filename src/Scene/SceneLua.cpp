// The scene model's, the components' and the voxel queries' Lua classes, each with its
// documentation record; the class "Scene" that scripts reach as the global `Scene`.

#include "Scene/SceneTypes.h"

#include "Core/Asset/AssetLink.h"
#include "Core/Guid.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaClass.h"
#include "Core/StringUtils.h"
#include "Core/Thread/AppTime.h"
#include "Core/YQType.h"
#include "Scene/Script.h"
#include "Scene/VoxelData.h"
#include "game_core/PhysicsState.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace yq::scene {

namespace {

using ObjectPtr = std::shared_ptr<Object>;

// Scripts build trees that saves, loads and the client sync must still carry.
constexpr const char* kTreeTooDeep = "The scene tree would be deeper than 256 levels.";

// A clone may take in the object it is cloned into, so a script doubles its tree with
// each call: objects scripts make are bounded by the scene's whole count.
void CheckRoomFor(const Scene& scene, std::size_t objects) {
    // The first test guards the second: both counts are unsigned, so limit - objects would wrap to
    // a huge number if objects were larger than limit. With a limit of 1000 and 990 objects
    // present, a request for 10 passes (990 > 990 is false) and one for 11 throws (990 > 989).
    const std::size_t limit = scene.GetScriptObjectLimit();
    if (objects > limit || scene.GetObjectCount() > limit - objects)
        throw std::runtime_error("The scene would hold more than " + std::to_string(limit) + " objects.");
}

// The bound is inclusive on both sides and applies to the value the script passes, before its sign
// is turned.
constexpr double kMaxGravity = 1.0e6;
// The text spells out the bound of kMaxGravity, so the two have to change together.
constexpr const char* kGravityRange = "Scene.gravity must be a finite number from -1000000 to 1000000";

// Throws for a null pointer before CheckValid is called through it. The clone forms below also
// rely on this: they pass value_or(nullptr), so once this returns their optional holds a non-null
// object and may be dereferenced.
void CheckObjectArg(const ObjectPtr& o) {
    if (!o)
        throw std::runtime_error("Nil Object passed.");
    o->CheckValid();
}

// A source cloned as its own sibling, a parent or a clone target must be one of this
// scene's objects.
void CheckInScene(const Scene& scene, const ObjectPtr& o) {
    // Scenes are compared by address. An object that is in no scene is refused too, because a null
    // pointer cannot equal the address of scene.
    if (o->GetScene() != &scene)
        throw std::runtime_error(Scene::kObjectNotInScene);
}

// Shared by all CreateObject forms. Each refusal it makes itself comes before scene.CreateObject,
// so a script that catches the error finds the tree unchanged. A null parent stands for the root;
// active and save are read only when withFlags is set.
ObjectPtr CreateFromLua(Scene& scene, const std::string& name, const ObjectPtr& parent, bool withFlags, bool active,
                        bool save) {
    if (parent) {
        // Validity comes first, so a destroyed parent is reported as such before its scene is
        // looked at.
        parent->CheckValid();
        CheckInScene(scene, parent);
    }
    if (!StringUtils::IsValidName(name))
        throw std::runtime_error("Failed to create object. Given name was invalid.");
    // The root is needed even when a parent is given, since this test does not depend on parent.
    // It also covers the dereference of the root in the CreateObject call below.
    if (!scene.GetRoot())
        throw std::runtime_error("Failed to create object.");
    // The new object lands one level below its parent, and a missing parent counts as depth 0, the
    // root's place. The deepest level a script can create is therefore kMaxObjectLevels - 1: a
    // parent already at that depth gives a sum equal to the limit and is refused.
    if ((parent ? parent->GetDepth() : 0) + 1 >= kMaxObjectLevels)
        throw std::runtime_error(kTreeTooDeep);
    // One object is added per call, unlike the clone forms, which have to ask for room for a whole
    // subtree.
    CheckRoomFor(scene, 1);
    ObjectPtr o = scene.CreateObject(parent ? parent.get() : scene.GetRoot().get(), name);
    if (!o)
        throw std::runtime_error("Failed to create object.");
    // Without flags the object keeps the active and save state that CreateObject gave it; the
    // false values passed by the shorter forms are placeholders that are not applied.
    if (withFlags) {
        o->SetActive(active);
        o->SetSave(save);
    }
    return o;
}

// The hierarchy below the root, depth-first pre-order, without recursion.
template <class Visit>
void WalkHierarchy(const Scene& scene, bool includeRoot, Visit&& visit) {
    // A scene without a root counts as empty: visit is not called, and callers end up with empty
    // lists or zero counts.
    if (!scene.GetRoot())
        return;
    // The stack holds plain pointers that keep nothing alive. A visitor must not destroy or detach
    // objects still waiting here; callers that need objects afterwards collect them and act once
    // the walk has ended.
    std::vector<Object*> todo;
    if (includeRoot) {
        todo.push_back(scene.GetRoot().get());
    } else {
        const auto& top = scene.GetRoot()->GetChildren();
        // Children are pushed last to first because the stack hands back the newest entry. For
        // top-level A (with child A1) and B, the stack holds B, A; A is visited and pushes A1,
        // then A1 is visited, then B, which is hierarchy order.
        for (auto it = top.rbegin(); it != top.rend(); ++it)
            todo.push_back(it->get());
    }
    while (!todo.empty()) {
        Object* o = todo.back();
        todo.pop_back();
        // The visit happens before the children are read, so a parent is reported ahead of
        // everything below it.
        visit(*o);
        const auto& children = o->GetChildren();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            todo.push_back(it->get());
    }
}

// Leaves one new table on the Lua stack and returns 1, the number of results, which callers hand
// on as their StackReturn. An empty list gives an empty table, not nil.
int PushObjectArray(lua_State* L, const std::vector<ObjectPtr>& objects) {
    lua::EnsureStack(L, 3);
    // The size is only a preallocation hint, capped at 1048576 so that the cast to int cannot
    // overflow and a huge list does not reserve everything at once. A longer list still fits, as
    // the table grows while it is filled.
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(objects.size(), 1u << 20)), 0);
    lua_Integer i = 0;
    for (const ObjectPtr& o : objects) {
        lua::Push(L, o);
        // The object just pushed is on top and the table right below it, hence -2. The call pops
        // the object, so the stack does not grow with the list; the index is raised first, which
        // makes the array start at 1 as Lua expects.
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

// This is not a search level by level over the whole tree. If the parent has children A and B, A
// holds A1, A1 holds X1 and B holds X2, both named "X", then A's branch is finished before B is
// opened and X1 is returned although X2 is less deep. The parent itself is not compared with the
// name.
ObjectPtr FindByNameBreadthFirstPerLevel(const Object& parent, const std::string& name) {
    // Children of a parent first, then, child by child, the same search below it.
    std::vector<const Object*> todo{&parent};
    while (!todo.empty()) {
        const Object* p = todo.back();
        todo.pop_back();
        for (const ObjectPtr& c : p->GetChildren())
            if (c->GetName() == name)
                return c;
        const auto& children = p->GetChildren();
        // Reverse order again, so that the first child's branch is searched first.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            todo.push_back(it->get());
    }
    return nullptr;
}

// Leaves an array with one row per unresolved reference: two components that miss the same asset
// give two rows. The scene is only read, and the root's own components are included.
int PushMissingAssetRefs(lua_State* L, Scene& scene) {
    lua::EnsureStack(L, 4);
    lua_newtable(L);
    // The absolute index stays right while rows and strings are pushed above the result table; a
    // relative index would shift with each push.
    const int out = lua_gettop(L);
    lua_Integer row = 0;
    // The side is passed to Resolve, so the answer is the one for this scene's side and may differ
    // between a server scene and a client one.
    const bool server = scene.IsServerScene();
    std::vector<Object*> objects;
    WalkHierarchy(scene, true, [&](Object& o) { objects.push_back(&o); });
    for (Object* o : objects) {
        for (const Scene::ComponentPtr& c : o->GetComponents()) {
            AssetLinkSet links;
            c->CollectAssetRefs(links);
            for (const auto& [id, link] : links.Items()) {
                // A nil id is a reference nobody has filled in. It counts as empty, not as broken,
                // and gets no row.
                if (id.IsNil())
                    continue;
                // The loop sees the set's entries as const, so resolving works on a copy and
                // whatever state it changes there stays out of the collected set.
                AssetLink copy = link;
                if (copy.Resolve(server))
                    continue;
                lua_createtable(L, 0, 5);
                // Expects the row table on top of the stack and leaves it there: the string is
                // pushed above it, and lua_setfield stores and pops it. The explicit length keeps
                // text with embedded zero bytes whole.
                auto field = [L](const char* key, const std::string& text) {
                    lua_pushlstring(L, text.data(), text.size());
                    lua_setfield(L, -2, key);
                };
                field("object", o->GetName());
                field("objectId", o->GetId().ToString());
                field("component", YQTypeGetName(c->GetType()));
                field("assetType", copy.GetTypeName());
                field("assetId", id.ToString());
                // Stores the finished row through the absolute index and pops it, so each pass
                // starts with the result table on top again.
                lua_rawseti(L, out, ++row);
            }
        }
    }
    return 1;
}


} // namespace

// The server test has to come before the plain push: a ServerScene is also a Scene and would
// otherwise reach Lua under the base type. A null scene sets the global to nil, which takes the
// previous scene away from scripts.
void Scene::SetLuaGlobal(lua_State* L, const std::shared_ptr<Scene>& scene) {
    lua::EnsureStack(L, 1);
    if (!scene)
        lua_pushnil(L);
    else if (auto server = std::dynamic_pointer_cast<ServerScene>(scene))
        lua::Push(L, server);
    else
        lua::Push(L, scene);
    lua_setglobal(L, "Scene");
}

// The old flag is read before it is overwritten, because timers are reset only on the change from
// on to off. Switching off twice, or switching on, leaves them alone. The flag is static and
// shared by all scenes, while the reset covers the scripts below this scene's root.
void Scene::SetProfileScriptsUpdate(bool value) {
    if (!value && GetProfileScriptsUpdate() && mRoot) {
        std::vector<std::shared_ptr<Script>> scripts;
        mRoot->CollectSubtreeScripts(scripts);
        for (const auto& s : scripts)
            s->ResetFrameTimers();
    }
    SetProfileScriptsUpdateFlag(value);
}

// Sums the scripts' timers and network counters by script name, folds the sums into the running
// statistics kept in mScriptProfiles, and pushes an array of rows, the most expensive first. It is
// more than a query: each call counts as one sample, so calling it more often makes the averages
// move faster.
int Scene::GetScriptsProfiling(lua_State* L) {
    struct Entry {
        std::string name;
        // The slot order (update, late, fixed, rpc) is shared with the max and avg arrays of
        // ScriptProfileStats; the rows below pick their values by these positions.
        double time[4] = {0, 0, 0, 0}; // update, late, fixed, rpc
        std::uint64_t net[4] = {0, 0, 0, 0};
        std::int64_t count = 0;
    };
    std::map<std::string, Entry> byName;
    if (mRoot) {
        std::vector<std::shared_ptr<Script>> scripts;
        mRoot->CollectSubtreeScripts(scripts);
        for (const auto& s : scripts) {
            // Scripts with the same name share an entry, so ten instances of one script give a
            // single row with their summed time and a count of 10.
            Entry& e = byName[s->GetName()];
            e.name = s->GetName();
            e.time[0] += s->GetUpdateOnlyTime();
            e.time[1] += s->GetLateUpdateTime();
            e.time[2] += s->GetFixedUpdateTime();
            e.time[3] += s->GetLastRpcReceiveTime();
            s->AddNetworkFlow(e.net[0], e.net[1], e.net[2], e.net[3]);
            ++e.count;
        }
    }
    std::vector<Entry> list;
    // The entries leave the map in name order. Their contents are moved out, so byName must not be
    // read after this loop.
    for (auto& [n, e] : byName)
        list.push_back(std::move(e));
    auto total = [](const Entry& e) { return e.time[0] + e.time[1] + e.time[2] + e.time[3]; };
    // Sorting goes by the sum of all four times of this call, not by the averages. Being stable,
    // it keeps entries with equal totals in name order, so idle scripts do not swap places between
    // calls.
    std::stable_sort(list.begin(), list.end(), [&](const Entry& a, const Entry& b) { return total(a) > total(b); });
    lua::EnsureStack(L, 4);
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(list.size(), 1u << 20)), 0);
    lua_Integer row = 0;
    for (const Entry& e : list) {
        // The first use of a name creates its statistics. They outlive this call, which is what
        // lets avg and max span many samples.
        ScriptProfileStats& st = mScriptProfiles[e.name];
        for (int i = 0; i < 4; ++i) {
            st.max[i] = std::max(st.max[i], e.time[i]);
            // The first sample becomes the average as it stands, so it does not have to climb from
            // zero. Each later one moves it by a sixtieth of the difference: an average of 6.0 and
            // a new time of 12.0 give 6.0 + 6.0 / 60 = 6.1.
            st.avg[i] = st.seen ? st.avg[i] + (e.time[i] - st.avg[i]) / 60.0 : e.time[i];
        }
        // Set only after all four slots are done; set inside the loop, it would make slots 1 to 3
        // blend their first sample with an unseeded average.
        st.seen = true;
        // The hint matches the 18 fields written below and is worth adjusting when a field is
        // added or removed.
        lua_createtable(L, 0, 18);
        auto num = [L](const char* k, double v) {
            lua_pushnumber(L, v);
            lua_setfield(L, -2, k);
        };
        // Lua integers are signed 64-bit, so the unsigned counters are converted here; a count
        // above the signed maximum would show as negative.
        auto integer = [L](const char* k, std::uint64_t v) {
            lua_pushinteger(L, static_cast<lua_Integer>(v));
            lua_setfield(L, -2, k);
        };
        lua_pushlstring(L, e.name.data(), e.name.size());
        lua_setfield(L, -2, "name");
        // The names without a prefix ("time", "avg", "max") cover the update slot alone. As rows
        // are sorted by the sum of all four slots, "time" need not fall from row to row.
        num("time", e.time[0]);
        num("fixed", e.time[2]);
        num("avg", st.avg[0]);
        num("max", st.max[0]);
        num("late", e.time[1]);
        num("lateAvg", st.avg[1]);
        num("lateMax", st.max[1]);
        num("fixedAvg", st.avg[2]);
        num("fixedMax", st.max[2]);
        num("rpc", e.time[3]);
        num("rpcAvg", st.avg[3]);
        num("rpcMax", st.max[3]);
        integer("netInB", e.net[0]);
        integer("netInN", e.net[1]);
        integer("netOutB", e.net[2]);
        integer("netOutN", e.net[3]);
        integer("cnt", static_cast<std::uint64_t>(e.count));
        lua_rawseti(L, -2, ++row);
    }
    return 1;
}

void Scene::LuaReg(lua_State* L) {
    LuaClass<Scene> cls(L, "Scene", LuaSides::Both);
    cls.Prop(
        "simulationPaused : boolean", "Whether physics simulation is paused.", [](Scene&) { return IsSimulationPaused(); },
        [](Scene&, bool v) { SetSimulationPaused(v); });
    // Finite and infinite values are clamped to 0 to 5 before they are narrowed to float: 7
    // becomes 5 and -1 becomes 0, without an error to the script.
    cls.Prop(
        "simulationSpeed : float", "Multiplier on physics simulation speed (1.0 = realtime).",
        [](Scene&) { return GetSimulationSpeed(); },
        [](Scene&, double v) {
            // NaN has no place in the range: the speed stays as it was (the physics step
            // turns the speed into whole microseconds).
            if (!std::isnan(v))
                SetSimulationSpeed(static_cast<float>(std::clamp(v, 0.0, 5.0)));
        });
    // Scripts see a magnitude, the world stores a vector, so the sign turns both ways: writing
    // 9.81 stores (0, -9.81, 0) and reading gives 9.81 back. The range test is written as a
    // negated <= because a comparison with NaN is false, which makes NaN fail it as well.
    cls.Prop(
        "gravity : float", "Downward gravity magnitude applied to physics simulation. Positive values pull along -Y.",
        [](Scene&) { return -GetLegacyGravity().y; },
        [](Scene&, double v) {
            // Every body of the world integrates it: a value that is not finite (or one
            // that would soon overflow a position) is refused before the world sees it.
            if (!(std::abs(v) <= kMaxGravity))
                throw std::runtime_error(kGravityRange);
            // The whole vector is replaced, so any sideways gravity set by other means is lost
            // when a script writes this property.
            SetLegacyGravity(TVector3<float>(0.0f, static_cast<float>(-v), 0.0f));
        });
    // Time and state.
    cls.Fn("GetTime", {{}, {"float"}, "Returns current scene time in seconds."},
           [](Scene&) { return GetFrameClock().time; });
    cls.Fn("GetDeltaTime", {{}, {"float"}, "Returns delta time from last frame in seconds."},
           [](Scene&) { return GetFrameClock().deltaTime; });
    // Taken from the application clock, not from the frame clock that GetTime and GetDeltaTime
    // read, so the two times should not be compared or subtracted.
    cls.Fn("GetDebugTime", {{}, {"float"}, "Returns current scene debug time in seconds."},
           [](Scene&) { return GetAppTime(); });
    cls.Fn("GetCurrentFrame", {{}, {"int"}, "Returns current frame number."},
           [](Scene&) { return static_cast<std::int64_t>(GetFrameClock().frame); });
    cls.Fn("GetProcessState", {{}, {"string"}, "Returns current process state string."},
           [](Scene& s) { return s.GetProcessState(); });
    // Creating, destroying and finding objects.
    cls.FnForms(
        "CreateObject",
        {{{"name : string?", "parentObj : Object?"},
          {"Object"},
          "Creates new object in the scene, as child of parentObj when given. Name defaults to 'New'."},
         {{"name : string", "parentObj : Object?", "active : boolean", "save : boolean"},
          {"Object"},
          "Creates new object in the scene as child of parentObj, setting its active and save flags. Both flags "
          "must be given together."},
         {{"name : string", "active : boolean", "save : boolean"},
          {"Object"},
          "Creates new root object in the scene, setting its active and save flags. Both flags must be given "
          "together."}},
        [](Scene& s) { return CreateFromLua(s, "New", nullptr, false, false, false); },
        [](Scene& s, const std::string& name) { return CreateFromLua(s, name, nullptr, false, false, false); },
        [](Scene& s, const ObjectPtr& parent) { return CreateFromLua(s, "New", parent, false, false, false); },
        [](Scene& s, const std::string& name, std::optional<ObjectPtr> parent) {
            // The optional lets a script pass nil for the parent. It becomes a null pointer here,
            // which CreateFromLua takes as the root.
            return CreateFromLua(s, name, parent.value_or(nullptr), false, false, false);
        },
        [](Scene& s, const std::string& name, std::optional<ObjectPtr> parent, bool active, bool save) {
            return CreateFromLua(s, name, parent.value_or(nullptr), true, active, save);
        },
        [](Scene& s, const std::string& name, bool active, bool save) {
            return CreateFromLua(s, name, nullptr, true, active, save);
        });
    cls.Fn("DestroyObject", {{"obj : Object"}, {}, "Destroys object from the scene."},
           [](Scene& s, std::optional<ObjectPtr> o) { s.LuaDestroyObject(o.value_or(nullptr)); });
    cls.Fn("GetObjectsByName", {{"name : string"}, {"Object[]"}, "Returns all objects with given name."},
           [](lua_State* S, Scene& s, const std::string& name) {
               std::vector<ObjectPtr> out;
               // The root is left out, so an object list from a script's search does not contain
               // it even if its name matches.
               WalkHierarchy(s, false, [&](Object& o) {
                   if (o.GetName() == name)
                       out.push_back(o.GetSelf());
               });
               return lua::StackReturn{PushObjectArray(S, out)};
           });
    // The order differs from GetObjectsByName, so the result need not be that list's first entry.
    // With top-level A (holding a child "X") and a second top-level object "X", this returns the
    // top-level one, while the list starts with the one below A.
    cls.Fn("GetObjectByName",
           {{"name : string"}, {"Object?"}, "Returns first object with given name, or nil when there is none."},
           [](Scene& s, const std::string& name) -> ObjectPtr {
               return s.GetRoot() ? FindByNameBreadthFirstPerLevel(*s.GetRoot(), name) : nullptr;
           });
    cls.Fn("GetObjectById",
           {{"id : string"},
            {"Object?"},
            "Returns object by its unique id, or nil when there is none. Throws when id is not a valid guid string."},
           [](Scene& s, const std::string& text) -> ObjectPtr {
               const Guid id = Guid::FromString(text);
               // A nil guid serves as the sign of unreadable text, so the written-out nil guid is
               // refused in the same way. An unknown but well-formed id passes on to the lookup.
               if (id.IsNil())
                   throw std::runtime_error("invalid id");
               return s.GetObjectSharedById(id);
           });
    cls.Fn("GetComponentById",
           {{"id : string"},
            {"Component?"},
            "Returns component by its unique id, or nil when the id is invalid or unknown."},
           [](lua_State* S, Scene& s, const std::string& text) {
               const Guid id = Guid::FromString(text);
               // Unlike GetObjectById, bad text does not throw here: it skips the lookup and ends
               // as nil, the same answer as an unknown id.
               Component* c = id.IsNil() ? nullptr : s.GetComponentById(id);
               lua::EnsureStack(S, 1);
               if (c != nullptr)
                   c->PushToLua(S);
               else
                   lua_pushnil(S);
               return lua::StackReturn{1};
           });
    cls.Fn("IsComponentOnePerObject",
           {{"typeName : string"},
            {"boolean"},
            "Whether a component type (e.g. 'VoxelData', 'Script') is limited to a single instance per object. "
            "Unknown types return false."},
           [](Scene&, const std::string& typeName) { return Object::IsSingleInstanceTypeName(typeName); });
    cls.Fn("GetStaticVoxelData",
           {{},
            {"VoxelData?"},
            "Returns the static-flagged VoxelData component, first in hierarchy tree and active, or nil when there "
            "is none."},
           [](Scene& s) -> std::shared_ptr<VoxelData> {
               // The scene hands out a plain pointer; GetSelf turns it into a shared one, so the
               // Lua value holds a share in the component's ownership.
               VoxelData* v = s.GetStaticVoxelData();
               return v ? std::static_pointer_cast<VoxelData>(v->GetSelf()) : nullptr;
           });
    cls.Fn("GetRootObjects", {{}, {"Object[]"}, "Returns all root objects in the scene."}, [](lua_State* S, Scene& s) {
        // Without a root this gives nil, whereas GetAllObjects gives an empty table in the same
        // state. Scripts that loop over the result depend on the difference.
        if (!s.GetRoot()) {
            lua::EnsureStack(S, 1);
            lua_pushnil(S);
            return lua::StackReturn{1};
        }
        // Only the root's direct children are listed; objects further down come with
        // GetAllObjects.
        return lua::StackReturn{PushObjectArray(S, s.GetRoot()->GetChildren())};
    });
    cls.Fn("GetAllObjects", {{}, {"Object[]"}, "Returns all objects in the scene."}, [](lua_State* S, Scene& s) {
        std::vector<ObjectPtr> out;
        WalkHierarchy(s, false, [&](Object& o) { out.push_back(o.GetSelf()); });
        return lua::StackReturn{PushObjectArray(S, out)};
    });
    cls.Fn("GetMissingAssetRefs",
           {{},
            {"table[]"},
            "Returns an array of { object, objectId, component, assetType, assetId } for every broken "
            "(unresolvable) component asset reference in the scene. Pure query - no logging."},
           [](lua_State* S, Scene& s) { return lua::StackReturn{PushMissingAssetRefs(S, s)}; });
    // Cloning and moving.
    cls.FnForms(
        "CloneObject",
        {{{"obj : Object"}, {"Object"}, "Clones given object as a sibling, keeping its name."},
         {{"obj : Object", "intoObj : Object"}, {"Object"}, "Clones given object as child of intoObj."},
         {{"obj : Object", "name : string"}, {"Object"}, "Clones given object with new name."},
         {{"obj : Object", "setSaveToFalse : boolean"},
          {"Object"},
          "Clones given object, keeping its name. When setSaveToFalse is true the clone is not persisted with the "
          "scene."},
         {{"obj : Object", "name : string", "setSaveToFalse : boolean"},
          {"Object"},
          "Clones given object with new name. When setSaveToFalse is true the clone is not persisted with the "
          "scene."}},
        [](Scene& s, std::optional<ObjectPtr> o) {
            CheckObjectArg(o.value_or(nullptr));
            // With no target the clone goes under the source's own parent. The source must
            // therefore be in this scene, or the clone would be linked into another scene's tree
            // while being bound to this one.
            CheckInScene(s, *o);
            // The room asked for is the count of the source's whole subtree, since all of it is
            // copied, not just the top object.
            CheckRoomFor(s, (*o)->CountObjects());
            // A null new parent means "beside the source". The false marks the whole clone as not
            // saved, and the true starts it in the scene before it is returned to the script.
            return s.CloneObject(o->get(), nullptr, (*o)->GetName(), false, true);
        },
        [](Scene& s, std::optional<ObjectPtr> o, const ObjectPtr& into) -> ObjectPtr {
            // A destroyed target, like a destroyed source, gets no clone: the clone
            // would be registered and started in no tree.
            if (!o || !*o || (*o)->IsDestroyed() || !into || into->IsDestroyed() || into->IsBeingDestroyed())
                return nullptr;
            // Here the clone's parent is the target, so the target is what must belong to this
            // scene; the source's scene is not checked.
            CheckInScene(s, into);
            // Only this form needs the depth test. A sibling clone sits at the same depth as its
            // source and is no taller, while a target may lie much deeper than the source does.
            if (!(*o)->FitsBelow(*into))
                throw std::runtime_error(kTreeTooDeep);
            CheckRoomFor(s, (*o)->CountObjects());
            return s.CloneObject(o->get(), into.get(), (*o)->GetName(), false, true);
        },
        [](Scene& s, std::optional<ObjectPtr> o, const std::string& name) {
            CheckObjectArg(o.value_or(nullptr));
            CheckInScene(s, *o);
            CheckRoomFor(s, (*o)->CountObjects());
            // An empty name does not clear anything: Scene::CloneObject skips SetName for it and
            // the clone keeps the name it was copied with.
            return s.CloneObject(o->get(), nullptr, name, false, true);
        },
        [](Scene& s, std::optional<ObjectPtr> o, bool keepSave) {
            CheckObjectArg(o.value_or(nullptr));
            CheckInScene(s, *o);
            CheckRoomFor(s, (*o)->CountObjects());
            return s.CloneObject(o->get(), nullptr, (*o)->GetName(), keepSave, true);
        },
        [](Scene& s, std::optional<ObjectPtr> o, const std::string& name, bool keepSave) {
            CheckObjectArg(o.value_or(nullptr));
            CheckInScene(s, *o);
            CheckRoomFor(s, (*o)->CountObjects());
            return s.CloneObject(o->get(), nullptr, name, keepSave, true);
        });
    cls.Fn("MoveObject",
           {{"obj : Object", "newParentObj : Object"},
            {"boolean"},
            "Moves object to be child of newParentObj. Returns whether the move happened."},
           [](Scene& s, std::optional<ObjectPtr> o, std::optional<ObjectPtr> p) {
               // Nil arguments arrive as null pointers and are left to LuaMoveObject to judge. The
               // other move functions below are bound in the same way.
               return s.LuaMoveObject(o.value_or(nullptr), p.value_or(nullptr));
           });
    cls.Fn("MoveObjectAfter",
           {{"obj : Object", "siblingObj : Object"},
            {"boolean"},
            "Moves object to be after siblingObj in the hierarchy. Returns whether the move happened."},
           [](Scene& s, std::optional<ObjectPtr> o, std::optional<ObjectPtr> p) {
               return s.LuaMoveObjectAfter(o.value_or(nullptr), p.value_or(nullptr));
           });
    cls.Fn("MoveObjectBefore",
           {{"obj : Object", "siblingObj : Object"},
            {"boolean"},
            "Moves object to be before siblingObj in the hierarchy. Returns whether the move happened."},
           [](Scene& s, std::optional<ObjectPtr> o, std::optional<ObjectPtr> p) {
               return s.LuaMoveObjectBefore(o.value_or(nullptr), p.value_or(nullptr));
           });
    cls.Fn("MoveObjectToRoot",
           {{"obj : Object"}, {"boolean"}, "Moves object to be root object. Returns whether the move happened."},
           [](Scene& s, std::optional<ObjectPtr> o) { return s.LuaMoveObjectToRoot(o.value_or(nullptr)); });
    cls.Fn("CanMoveObject",
           {{"obj : Object", "newParentObj : Object"},
            {"boolean"},
            "Checks if object can be moved to be child of newParentObj."},
           [](Scene& s, std::optional<ObjectPtr> o, std::optional<ObjectPtr> p) {
               return s.CanMoveObject(o.value_or(nullptr), p.value_or(nullptr));
           });
    // Cameras, names, diagnostics, prefabs and lighting.
    cls.Fn("GetActiveCamera",
           {{},
            {"Camera?"},
            "Returns currently active camera, falling back to the first active camera found in the hierarchy. Nil "
            "when the scene has none."},
           [](Scene& s) { return s.GetActiveCamera(); });
    cls.Fn("SetActiveCamera", {{"cam : Camera"}, {}, "Sets active camera."},
           [](Scene& s, std::optional<std::shared_ptr<Camera>> c) { s.SetActiveCamera(c.value_or(nullptr)); });
    // The same check that CreateObject applies, so a script can test a name first instead of
    // catching the error.
    cls.Fn("IsNameValid", {{"name : string"}, {"boolean"}, "Checks if given name is valid for an object."},
           [](Scene&, const std::string& n) { return StringUtils::IsValidName(n); });
    cls.Fn("MakeNameValid", {{"name : string"}, {"string"}, "Makes given name valid for an object."},
           [](Scene&, const std::string& n) { return StringUtils::MakeName(n); });
    cls.Fn("GetLogCounters",
           {{},
            {"table"},
            "Returns the legacy-code memory measurement (one row per TCont/geometry/misc class: name, group, cnt, "
            "all, typeSize, usedBytes, allocBytes, dif) followed by the plain log counters (name, group, cnt, dif); "
            "plus triggerTimestampS, measurementTimestampS, totalAllocatedBytes."},
           [](lua_State* S, Scene& s) { return lua::StackReturn{s.GetLogCounters(S)}; });
    cls.Fn("ResetLogCountersDif", {{}, {}, "Resets log counters difference tracking."},
           [](Scene& s) { s.ResetLogCountersDif(); });
    cls.Fn("ResetPrefab", {{"obj : Object"}, {"boolean"}, "Resets given prefab object to its prefab data."},
           [](Scene& s, std::optional<ObjectPtr> o) { return s.LuaResetPrefab(o.value_or(nullptr)); });
    cls.Fn("UnpackPrefab", {{"obj : Object"}, {}, "Unpacks given prefab object, removing its prefab link."},
           [](Scene& s, std::optional<ObjectPtr> o) { s.LuaUnpackPrefab(o.value_or(nullptr)); });
    // No lighting updater exists yet: rebuilding finds none and creating makes none.
    cls.Fn("RebuildLighting", {{}, {}, "Rebuilds scene lighting."}, [](Scene&) {});
    cls.Fn("CreateLighting",
           {{"type : string", "algo : string"},
            {},
            "Creates scene lighting of the given type and algorithm, for both the common and atlas voxel "
            "collections. The returned LightingUpdate is not exposed to Lua."},
           [](Scene&, const std::string&, const std::string&) {});
    cls.Fn("GetProfileScriptsUpdate", {{}, {"boolean"}, "Returns whether script update profiling is enabled."},
           [](Scene&) { return GetProfileScriptsUpdate(); });
    // Goes through the scene's method and not straight to the flag, so switching off from a script
    // also resets the frame timers.
    cls.Fn("SetProfileScriptsUpdate", {{"value : boolean"}, {}, "Enables or disables script update profiling."},
           [](Scene& s, bool v) { s.SetProfileScriptsUpdate(v); });
    cls.Fn("GetSimpleStats", {{}, {"table"}, "Returns simple scene statistics."}, [](lua_State* S, Scene& s) {
        std::int64_t objects = 0;
        std::int64_t components = 0;
        // The root is counted here, which makes "Objects Cnt" one higher than the length of
        // GetAllObjects. These two counts come from walking the tree, while the "Registered" ones
        // come from the scene's own counts; comparing them shows whether tree and registration
        // agree.
        WalkHierarchy(s, true, [&](Object& o) {
            ++objects;
            components += static_cast<std::int64_t>(o.GetComponents().size());
        });
        lua::EnsureStack(S, 3);
        lua_createtable(S, 0, 7);
        auto put = [S](const char* k, std::int64_t v) {
            lua_pushinteger(S, v);
            lua_setfield(S, -2, k);
        };
        put("Objects Cnt", objects);
        put("Components", components);
        put("Objects Registered", static_cast<std::int64_t>(s.GetObjectCount()));
        put("Components Registered", static_cast<std::int64_t>(s.GetComponentCount()));
        put("UsedVoxelDBs", 0);
        put("InvalidatedMeshes", static_cast<std::int64_t>(s.GetInvalidatedMeshes().size()));
        put("ClientElmLists", 0);
        return lua::StackReturn{1};
    });
    cls.Fn("GetVDRStats", {{}, {"table"}, "Returns voxel data resource statistics."}, [](lua_State* S, Scene&) {
        lua::EnsureStack(S, 1);
        lua_newtable(S);
        return lua::StackReturn{1};
    });
    cls.Fn("GetScriptsProfiling", {{}, {"table"}, "Returns scripts profiling information."},
           [](lua_State* S, Scene& s) { return lua::StackReturn{s.GetScriptsProfiling(S)}; });
    cls.Register();
}

// The same property list runs in both cases; only the way cls is made decides between a usable
// class and a documentation entry. A setting added below is therefore documented in client states
// too, without being reachable there.
void ServerSceneSettings::LuaReg(lua_State* L, bool server) {
    // Bound in the server's state; documented in every state.
    LuaClass<ServerSceneSettings> cls =
        server ? LuaClass<ServerSceneSettings>(L, "ServerSceneSettings", LuaSides::Both)
               : LuaClass<ServerSceneSettings>::DocOnly(L, "ServerSceneSettings", LuaSides::Both);
    // Every setting reads and writes its field.
#define YQ_SETTING(member, type, description)                                                                          \
    cls.Prop(#member " : " type, description, &ServerSceneSettings::member, &ServerSceneSettings::member)
    // The macro turns the field's name into the script property's name, so renaming a field of
    // ServerSceneSettings also renames what scripts have to write.
    YQ_SETTING(voxelCacheWarningCount, "int",
               "VoxelCache count above which a voxel op logs a 'suspiciously high VC count' warning. Defaults to 2000; "
               "0 disables the warning.");
    YQ_SETTING(enableLuaVoxelOpCallstack, "bool", "If true, enables callstack capture for Lua voxel operations.");
    YQ_SETTING(enableVoxelOpBoundsDraw, "bool", "If true, enables drawing of voxel operation bounds.");
    YQ_SETTING(voxelOpBoundsDrawDuration, "float", "Duration in seconds for which voxel operation bounds are drawn.");
    YQ_SETTING(voxelOpBoundsShowVMask, "bool",
               "If true, shows the voxel mask in the voxel operation bounds visualization.");
    YQ_SETTING(voxelOpBoundsShowAlbedo, "bool",
               "If true, shows the albedo in the voxel operation bounds visualization.");
    YQ_SETTING(voxelOpBoundsShowColor, "bool", "If true, shows the color in the voxel operation bounds visualization.");
    YQ_SETTING(voxelOpBoundsShowNormal, "bool",
               "If true, shows the normal in the voxel operation bounds visualization.");
    YQ_SETTING(voxelOpBoundsShowRoughness, "bool",
               "If true, shows the roughness in the voxel operation bounds visualization.");
    YQ_SETTING(voxelOpBoundsShowMetallicity, "bool",
               "If true, shows the metallicity in the voxel operation bounds visualization.");
    YQ_SETTING(voxelOpBoundsShowMaterials, "bool",
               "If true, shows the materials in the voxel operation bounds visualization.");
    YQ_SETTING(enableVoxelCacheDraw, "bool", "If true, enables drawing of the voxel cache.");
    YQ_SETTING(enableVoxelObjectBoundsDraw, "bool", "If true, enables drawing of voxel object bounds.");
    YQ_SETTING(voxelCacheDrawDuration, "float", "Duration in seconds for which the voxel cache is drawn.");
#undef YQ_SETTING
    cls.Register();
}

// SetLuaGlobal pushes a server scene as ServerScene, so the server's state needs this type. Naming
// Scene as its base is what makes the members bound in Scene::LuaReg reachable through it; none
// are added here.
void ServerScene::LuaReg(lua_State* L, bool server) {
    if (!server)
        return;
    // A scene class of its own with the scene's members and no record of its own.
    CreateYQUsertype<ServerScene>(L, "ServerScene").Base<Scene>();
}

} // namespace yq::scene
