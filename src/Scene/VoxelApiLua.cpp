// The Lua classes of the voxel queries: Filter, Hit, VVCollision, Overlap and
// PhysSimEvent, each with its documentation record.

#include "Core/Script/LuaTableArg.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/Script.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Shape.h"
#include "Scene/ShapeLua.h"
#include "Scene/VoxelApi.h"

#include <stdexcept>

namespace yq::scene {

namespace {

// Property values that need the reading state to become Lua values.
struct ObjectListValue {
    // Points at the filter's own vector without owning it, so the value must be pushed while that
    // filter is still alive.
    const std::vector<std::shared_ptr<Object>>* list;
};
// The pointer is not const because reading the object may resolve the link inside the hit itself.
struct HitObjectValue {
    Hit* hit;
};
// Wrapped because turning a shape into its Lua object needs the lua_State, which a property getter
// taking just the Overlap does not have.
struct ShapeValue {
    std::shared_ptr<Shape> shape;
};

} // namespace

} // namespace yq::scene

namespace yq::lua {

// The specializations must come before the registration functions whose getters use them, and they
// must sit in yq::lua. That is why the scene namespace is closed and reopened around them.
template <>
struct Traits<scene::ObjectListValue> {
    static int Push(lua_State* L, const scene::ObjectListValue& v) {
        // Room for the table, the element on top of it and one spare slot.
        EnsureStack(L, 3);
        const std::size_t n = v.list->size();
        // The size is just a preallocation hint. A count that does not fit an int falls back to 0
        // and the table grows while it is filled.
        lua_createtable(L, n < 0x7fffffff ? static_cast<int>(n) : 0, 0);
        lua_Integer k = 0;
        for (const auto& o : *v.list) {
            lua::Push(L, o);
            // rawseti pops the element, so the table is back on top for the next round. The index
            // is raised first, which puts the vector's element 0 at Lua index 1.
            lua_rawseti(L, -2, ++k);
        }
        return 1;
    }
};

// The linked object, looked up by id in the reading state's scene when the link holds
// only the id (a hit read from a file or a peer).
template <>
struct Traits<scene::HitObjectValue> {
    static int Push(lua_State* L, const scene::HitObjectValue& v) {
        scene::ObjectLink& link = v.hit->obj;
        // A link that has its object needs no lookup, and a nil id has nothing to look up. In both
        // cases the push below takes what the link holds.
        if (!link.GetObject() && !link.GetId().IsNil()) {
            scene::Scene* scene = nullptr;
            try {
                // An exception here means no scene for this state. It is swallowed so that reading
                // the property does not fail for that reason, and Resolve then gets a null scene.
                scene = scene::Scene::FromLuaState(L);
            } catch (const std::exception&) {
                scene = nullptr;
            }
            // Works through the reference on the hit's own link, so once the object is found a
            // later read skips the lookup.
            link.Resolve(scene);
        }
        return lua::Push(L, link.GetObject());
    }
};

template <>
struct Traits<scene::ShapeValue> {
    static int Push(lua_State* L, const scene::ShapeValue& v) {
        LuaRef ref = scene::ShapeToLuaObject(v.shape, L);
        EnsureStack(L, 1);
        // The value is put on the stack before the local reference goes out of scope, and from
        // then on the stack slot keeps it alive.
        ref.Push(L);
        return 1;
    }
};

} // namespace yq::lua

namespace yq::scene {

namespace {

using Vec3 = TVector3<float>;

// Turns a missing scene into an exception with the caller's text, so the constructors below can
// use the pointer without a check. An exception from FromLuaState itself passes through unchanged.
Scene* RequireScene(lua_State* L, const char* text) {
    Scene* scene = Scene::FromLuaState(L);
    if (scene == nullptr)
        throw std::runtime_error(text);
    return scene;
}

// A new table holding the hit at 1 when there is one.
lua::StackReturn PushHits(lua_State* L, const std::optional<Hit>& hit) {
    lua::EnsureStack(L, 3);
    lua_createtable(L, 1, 0);
    // A miss leaves the table empty and does not return nil, so a script can test #hits == 0 or
    // read hits[1] without a nil check on the result.
    if (hit) {
        lua::Push(L, *hit);
        lua_rawseti(L, -2, 1);
    }
    return lua::StackReturn{1};
}

// The list is replaced only by what the table holds; a bad element raises after the
// objects before it were stored.
void SetObjectList(std::vector<std::shared_ptr<Object>>& list, const LuaTableArg& table) {
    TableToObjectList(table.ref, list);
}

// The "{}" is a placeholder that HitUnreadable replaces. Without it find would give npos and
// replace would throw std::out_of_range in place of this message.
const char* kHitUnreadable = "hit.{} is not available on the client - normal/color/material are read by the server "
                             "raycast only";

// HitUnreadable("normal") gives a text that starts with "hit.normal is not available". Only the
// first placeholder is replaced, and the 2 is its length.
std::string HitUnreadable(const char* property) {
    std::string text = kHitUnreadable;
    text.replace(text.find("{}"), 2, property);
    return text;
}

void RegisterFilter(lua_State* L) {
    LuaClass<Filter> cls(L, "Filter", LuaSides::Both);
    cls.Ctor(
        {{{}, {"Filter"}, ""},
         {{"ignoreList : Object[]", "forceList : Object[]"}, {"Filter"}, ""},
         {{"useStatic : boolean", "useNotStatic : boolean"}, {"Filter"}, ""}},
        [](lua_State* S) { return std::make_shared<Filter>(RequireScene(S, "Requires valid scene")); },
        [](lua_State* S, const LuaTableArg& force, const LuaTableArg& ignore) {
            auto f = std::make_shared<Filter>(RequireScene(S, "Requires valid scene"));
            SetObjectList(f->forceList, force);
            SetObjectList(f->ignoreList, ignore);
            return f;
        },
        [](lua_State* S, bool useStatic, bool useNotStatic) {
            auto f = std::make_shared<Filter>(RequireScene(S, "Requires valid scene"));
            // The arguments set just these two switches. useTmpStatic and useTmpNotStatic keep
            // what the Filter constructor gave them.
            f->useStatic = useStatic;
            f->useNotStatic = useNotStatic;
            return f;
        });
    cls.Prop("useStatic : boolean", "", &Filter::useStatic, &Filter::useStatic);
    cls.Prop("useNotStatic : boolean", "", &Filter::useNotStatic, &Filter::useNotStatic);
    cls.Prop("useTmpStatic : boolean", "", &Filter::useTmpStatic, &Filter::useTmpStatic);
    cls.Prop("useTmpNotStatic : boolean", "", &Filter::useTmpNotStatic, &Filter::useTmpNotStatic);
    // Each read builds a new table from the vector, so a script that changes the returned table
    // does not change the filter. It has to assign a whole table back, which goes through
    // SetObjectList. The same holds for forceList.
    cls.Prop(
        "ignoreList : Object[]", "", [](Filter& f) { return ObjectListValue{&f.ignoreList}; },
        [](Filter& f, const LuaTableArg& t) { SetObjectList(f.ignoreList, t); });
    cls.Prop(
        "forceList : Object[]", "", [](Filter& f) { return ObjectListValue{&f.forceList}; },
        [](Filter& f, const LuaTableArg& t) { SetObjectList(f.forceList, t); });
    cls.Register();
}

void RegisterHit(lua_State* L) {
    LuaClass<Hit> cls(L, "Hit", LuaSides::Both);
    cls.Readonly("pos : Vec3 : readonly", "", [](Hit& h) { return h.pos; });
    cls.Readonly("distance : float : readonly", "", [](Hit& h) { return h.distance; });
    // The has-flag is tested first and a missing value throws, so a script cannot mistake an
    // unread normal for a real one. color and material follow the same pattern with their own
    // flags.
    cls.Readonly("normal : Vec3? : readonly", "", [](Hit& h) {
        if (!h.hasNormal)
            throw std::runtime_error(HitUnreadable("normal"));
        return h.normal;
    });
    cls.Readonly("color : Color? : readonly", "", [](Hit& h) {
        if (!h.hasColor)
            throw std::runtime_error(HitUnreadable("color"));
        return h.color;
    });
    cls.Readonly("material : string? : readonly", "", [](Hit& h) {
        if (!h.hasMaterial)
            throw std::runtime_error(HitUnreadable("material"));
        return h.material;
    });
    // The enum crosses to Lua as a plain integer, so scripts compare it with numbers and the
    // enumerator values are part of the script interface.
    cls.Readonly("type : HitType : readonly", "", [](Hit& h) { return static_cast<lua_Integer>(h.type); });
    // The getter passes the hit's address, not a copy, so that a link resolved during the push
    // stays resolved in this hit. The setter takes nil as well and hands it on as a null object.
    cls.Prop(
        "obj : Object?", "", [](Hit& h) { return HitObjectValue{&h}; },
        [](Hit& h, std::optional<std::shared_ptr<Object>> o) { h.LuaSetObject(o ? *o : nullptr); });
    cls.Register();
}

void RegisterVVCollision(lua_State* L) {
    LuaClass<VVCollision> cls(L, "VVCollision", LuaSides::Both);
    cls.Ctor({{{}, {"VVCollision"}, ""}},
             [](lua_State* S) { return std::make_shared<VVCollision>(RequireScene(S, "Required valid scene")); });
    cls.Prop("filter : Filter", "", &VVCollision::filter, &VVCollision::filter);
    cls.Prop("traversalStopVxSize : float", "", &VVCollision::traversalStopVxSize, &VVCollision::traversalStopVxSize);
    cls.Prop("detectionGeometryDetail : float", "", &VVCollision::detectionGeometryDetail,
             &VVCollision::detectionGeometryDetail);
    cls.Prop("globalVisibleLocalVisible : boolean", "", &VVCollision::globalVisibleLocalVisible,
             &VVCollision::globalVisibleLocalVisible);
    cls.Prop("globalInvisibleLocalVisible : boolean", "", &VVCollision::globalInvisibleLocalVisible,
             &VVCollision::globalInvisibleLocalVisible);
    cls.Prop("globalVisibleLocalInvisible : boolean", "", &VVCollision::globalVisibleLocalInvisible,
             &VVCollision::globalVisibleLocalInvisible);
    cls.Prop("globalInvisibleLocalInvisible : boolean", "", &VVCollision::globalInvisibleLocalInvisible,
             &VVCollision::globalInvisibleLocalInvisible);
    // The getter returns a copy, so changing a field of the vector that was read does not move the
    // ray. The script must assign the whole vector, and rayDir works the same way.
    cls.Prop(
        "rayPos : Vec3", "", [](VVCollision& c) { return c.rayPos; },
        [](VVCollision& c, const Vec3& v) { c.rayPos = v; });
    cls.Prop(
        "rayDir : Vec3", "", [](VVCollision& c) { return c.rayDir; },
        [](VVCollision& c, const Vec3& v) { c.rayDir = v; });
    // Without arguments the stored rayPos and rayDir are used. With both given, those are used for
    // this one cast and the stored pair stays as it was.
    cls.Fn(
        "Raycast", {{"pos : Vec3?", "dir : Vec3?"}, {"Hit[]"}, ""},
        [](VVCollision& c, lua_State* S) { return PushHits(S, c.CastRay(c.rayPos, c.rayDir)); },
        [](VVCollision& c, const Vec3& pos, const Vec3& dir, lua_State* S) {
            return PushHits(S, c.CastRay(pos, dir));
        });
    cls.Fn("RaycastTo",
           {{"startPos : Vec3", "endPos : Vec3"},
            {"table"},
            "Raycasts from startPos to endPos. Equivalent to Raycast but computes the direction internally, avoiding a "
            "Vec3 allocation on the Lua side."},
           [](VVCollision& c, const Vec3& from, const Vec3& to, lua_State* S) {
               // The direction is the plain difference and is not normalized: from (1, 0, 0) to
               // (4, 4, 0) it is (3, 4, 0), with length 5. Equal points give a zero vector.
               return PushHits(S, c.CastRay(from, Vec3(to.x - from.x, to.y - from.y, to.z - from.z)));
           });
    cls.Fn("CapsuleOverlap", {{"pos1 : Vec3", "pos2 : Vec3", "radius : float"}, {"Hit[]"}, ""},
           [](VVCollision& c, const Vec3& pos1, const Vec3& pos2, float radius, lua_State* S) {
               // PushHits takes a single optional hit, so the result holds one entry at most,
               // however many things the capsule touches.
               return PushHits(S, c.CastCapsuleBetween(pos1, pos2, radius));
           });
    cls.Register();
}

void RegisterOverlap(lua_State* L) {
    LuaClass<Overlap> cls(L, "Overlap", LuaSides::Both);
    cls.Prop(
        "center : Vec3", "", [](Overlap& o) { return o.center; }, [](Overlap& o, const Vec3& v) { o.center = v; });
    cls.Prop("radius : float", "", &Overlap::radius, &Overlap::radius);
    cls.Prop("obj : Object", "", &Overlap::obj, &Overlap::obj);
    // Both directions convert: reading wraps the shape for the Traits above, and writing turns the
    // Lua value back into a shape through ShapeFromLuaObject.
    cls.Prop(
        "shape : Shape", "", [](Overlap& o) { return ShapeValue{o.shape}; },
        [](Overlap& o, lua::LuaRef v) { o.shape = ShapeFromLuaObject(v); });
    cls.Register();
}

// Everything here is registered read-only, so a script can look at an event but cannot alter it.
// The two enums go out as integers, as with Hit.
void RegisterPhysSimEvent(lua_State* L) {
    LuaClass<PhysSimEvent> cls(L, "PhysSimEvent", LuaSides::Both);
    cls.Readonly("pos : Vec3 : readonly", "", [](PhysSimEvent& e) { return e.pos; });
    cls.Readonly("impactNormal : Vec3 : readonly", "", [](PhysSimEvent& e) { return e.impactNormal; });
    cls.Readonly("size : float : readonly", "", [](PhysSimEvent& e) { return e.size; });
    cls.Readonly("cldeeNormal : Vec3 : readonly", "", [](PhysSimEvent& e) { return e.cldeeNormal; });
    cls.Readonly("cldr : Object : readonly", "", [](PhysSimEvent& e) { return e.cldr; });
    cls.Readonly("cldee : Object : readonly", "", [](PhysSimEvent& e) { return e.cldee; });
    cls.Readonly("eventType : PhysSimEventType : readonly", "",
                 [](PhysSimEvent& e) { return static_cast<lua_Integer>(e.eventType); });
    cls.Readonly("targetType : HitType : readonly", "",
                 [](PhysSimEvent& e) { return static_cast<lua_Integer>(e.targetType); });
    cls.Readonly("cldeeMaterial : string : readonly", "", [](PhysSimEvent& e) { return e.cldeeMaterial; });
    cls.Register();
}

} // namespace

// Entry point for a Lua state. The helpers above are local to this translation unit, so a class
// added with another helper reaches scripts only once that helper is called here.
void LuaReg_VoxelApi(lua_State* L) {
    RegisterFilter(L);
    RegisterHit(L);
    RegisterVVCollision(L);
    RegisterOverlap(L);
    RegisterPhysSimEvent(L);
}

} // namespace yq::scene
