// The Lua classes of the voxel queries: Filter, Hit, VVCollision, Overlap and
// PhysSimEvent, each with its documentation record.

#include "Core/Script/LuaTableArg.h"
#include "Core/Script/LuaUsertype.h"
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
    const std::vector<std::shared_ptr<Object>>* list;
};
struct HitObjectValue {
    Hit* hit;
};
struct ShapeValue {
    std::shared_ptr<Shape> shape;
};

} // namespace

} // namespace yq::scene

namespace yq::lua {

template <>
struct Traits<scene::ObjectListValue> {
    static int Push(lua_State* L, const scene::ObjectListValue& v) {
        EnsureStack(L, 3);
        const std::size_t n = v.list->size();
        lua_createtable(L, n < 0x7fffffff ? static_cast<int>(n) : 0, 0);
        lua_Integer k = 0;
        for (const auto& o : *v.list) {
            lua::Push(L, o);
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
        if (!link.GetObject() && !link.GetId().IsNil()) {
            scene::Scene* scene = nullptr;
            try {
                scene = scene::Scene::FromLuaState(L);
            } catch (const std::exception&) {
                scene = nullptr;
            }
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
        ref.Push(L);
        return 1;
    }
};

} // namespace yq::lua

namespace yq::scene {

namespace {

using Vec3 = TVector3<float>;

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

const char* kHitUnreadable = "hit.{} is not available on the client - normal/color/material are read by the server "
                             "raycast only";

std::string HitUnreadable(const char* property) {
    std::string text = kHitUnreadable;
    text.replace(text.find("{}"), 2, property);
    return text;
}

void RegisterFilter(lua_State* L) {
    lua::Usertype<Filter> ut = CreateYQUsertype<Filter>(L, "Filter", kFilterTypeId);
    ut.Ctor(
        [](lua_State* S) { return std::make_shared<Filter>(RequireScene(S, "Requires valid scene")); },
        [](lua_State* S, const LuaTableArg& force, const LuaTableArg& ignore) {
            auto f = std::make_shared<Filter>(RequireScene(S, "Requires valid scene"));
            SetObjectList(f->forceList, force);
            SetObjectList(f->ignoreList, ignore);
            return f;
        },
        [](lua_State* S, bool useStatic, bool useNotStatic) {
            auto f = std::make_shared<Filter>(RequireScene(S, "Requires valid scene"));
            f->useStatic = useStatic;
            f->useNotStatic = useNotStatic;
            return f;
        });
    ut.Property("useStatic", &Filter::useStatic, &Filter::useStatic)
        .Property("useNotStatic", &Filter::useNotStatic, &Filter::useNotStatic)
        .Property("useTmpStatic", &Filter::useTmpStatic, &Filter::useTmpStatic)
        .Property("useTmpNotStatic", &Filter::useTmpNotStatic, &Filter::useTmpNotStatic)
        .Property(
            "ignoreList", [](Filter& f) { return ObjectListValue{&f.ignoreList}; },
            [](Filter& f, const LuaTableArg& t) { SetObjectList(f.ignoreList, t); })
        .Property(
            "forceList", [](Filter& f) { return ObjectListValue{&f.forceList}; },
            [](Filter& f, const LuaTableArg& t) { SetObjectList(f.forceList, t); });
    LuaDocClass doc("Filter", true, true, false);
    doc.Constructors({
        {"Filter", {}, {"Filter"}, "", false},
        {"Filter", {"ignoreList : Object[]", "forceList : Object[]"}, {"Filter"}, "", false},
        {"Filter", {"useStatic : boolean", "useNotStatic : boolean"}, {"Filter"}, "", false},
    });
    doc.Properties({{"useStatic : boolean", ""},
                    {"useNotStatic : boolean", ""},
                    {"useTmpStatic : boolean", ""},
                    {"useTmpNotStatic : boolean", ""},
                    {"ignoreList : Object[]", ""},
                    {"forceList : Object[]", ""}});
    doc.Register(L);
}

void RegisterHit(lua_State* L) {
    lua::Usertype<Hit> ut = CreateYQUsertype<Hit>(L, "Hit", kHitTypeId);
    ut.Readonly("pos", [](Hit& h) { return h.pos; })
        .Readonly("distance", [](Hit& h) { return h.distance; })
        .Readonly("normal",
                  [](Hit& h) {
                      if (!h.hasNormal)
                          throw std::runtime_error(HitUnreadable("normal"));
                      return h.normal;
                  })
        .Readonly("color",
                  [](Hit& h) {
                      if (!h.hasColor)
                          throw std::runtime_error(HitUnreadable("color"));
                      return h.color;
                  })
        .Readonly("material",
                  [](Hit& h) {
                      if (!h.hasMaterial)
                          throw std::runtime_error(HitUnreadable("material"));
                      return h.material;
                  })
        .Readonly("type", [](Hit& h) { return static_cast<lua_Integer>(h.type); })
        .Property(
            "obj",
            [](Hit& h) { return HitObjectValue{&h}; },
            [](Hit& h, std::optional<std::shared_ptr<Object>> o) { h.LuaSetObject(o ? *o : nullptr); });
    LuaDocClass doc("Hit", true, true, false);
    doc.Properties({{"pos : Vec3 : readonly", ""},
                    {"distance : float : readonly", ""},
                    {"normal : Vec3? : readonly", ""},
                    {"color : Color? : readonly", ""},
                    {"material : string? : readonly", ""},
                    {"type : HitType : readonly", ""},
                    {"obj : Object?", ""}});
    doc.Register(L);
}

void RegisterVVCollision(lua_State* L) {
    lua::Usertype<VVCollision> ut = CreateYQUsertype<VVCollision>(L, "VVCollision", kVVCollisionTypeId);
    ut.Ctor([](lua_State* S) { return std::make_shared<VVCollision>(RequireScene(S, "Required valid scene")); });
    ut.Property("filter", &VVCollision::filter, &VVCollision::filter)
        .Property("traversalStopVxSize", &VVCollision::traversalStopVxSize, &VVCollision::traversalStopVxSize)
        .Property("detectionGeometryDetail", &VVCollision::detectionGeometryDetail,
                  &VVCollision::detectionGeometryDetail)
        .Property("globalVisibleLocalVisible", &VVCollision::globalVisibleLocalVisible,
                  &VVCollision::globalVisibleLocalVisible)
        .Property("globalInvisibleLocalVisible", &VVCollision::globalInvisibleLocalVisible,
                  &VVCollision::globalInvisibleLocalVisible)
        .Property("globalVisibleLocalInvisible", &VVCollision::globalVisibleLocalInvisible,
                  &VVCollision::globalVisibleLocalInvisible)
        .Property("globalInvisibleLocalInvisible", &VVCollision::globalInvisibleLocalInvisible,
                  &VVCollision::globalInvisibleLocalInvisible)
        .Property(
            "rayPos", [](VVCollision& c) { return c.rayPos; }, [](VVCollision& c, const Vec3& v) { c.rayPos = v; })
        .Property(
            "rayDir", [](VVCollision& c) { return c.rayDir; }, [](VVCollision& c, const Vec3& v) { c.rayDir = v; })
        .Method(
            "Raycast", [](VVCollision& c, lua_State* S) { return PushHits(S, c.CastRay(c.rayPos, c.rayDir)); },
            [](VVCollision& c, const Vec3& pos, const Vec3& dir, lua_State* S) {
                return PushHits(S, c.CastRay(pos, dir));
            })
        .Method("RaycastTo",
                [](VVCollision& c, const Vec3& from, const Vec3& to, lua_State* S) {
                    return PushHits(S, c.CastRay(from, Vec3(to.x - from.x, to.y - from.y, to.z - from.z)));
                })
        .Method("CapsuleOverlap", [](VVCollision& c, const Vec3& pos1, const Vec3& pos2, float radius, lua_State* S) {
            return PushHits(S, c.CastCapsuleBetween(pos1, pos2, radius));
        });
    LuaDocClass doc("VVCollision", true, true, false);
    doc.Constructors({{"VVCollision", {}, {"VVCollision"}, "", false}});
    doc.Properties({{"filter : Filter", ""},
                    {"traversalStopVxSize : float", ""},
                    {"detectionGeometryDetail : float", ""},
                    {"globalVisibleLocalVisible : boolean", ""},
                    {"globalInvisibleLocalVisible : boolean", ""},
                    {"globalVisibleLocalInvisible : boolean", ""},
                    {"globalInvisibleLocalInvisible : boolean", ""},
                    {"rayPos : Vec3", ""},
                    {"rayDir : Vec3", ""}});
    doc.Functions({
        {"Raycast", {"pos : Vec3?", "dir : Vec3?"}, {"Hit[]"}, "", false},
        {"RaycastTo",
         {"startPos : Vec3", "endPos : Vec3"},
         {"table"},
         "Raycasts from startPos to endPos. Equivalent to Raycast but computes the direction internally, avoiding a "
         "Vec3 allocation on the Lua side.",
         false},
        {"CapsuleOverlap", {"pos1 : Vec3", "pos2 : Vec3", "radius : float"}, {"Hit[]"}, "", false},
    });
    doc.Register(L);
}

void RegisterOverlap(lua_State* L) {
    lua::Usertype<Overlap> ut = CreateYQUsertype<Overlap>(L, "Overlap", kOverlapTypeId);
    ut.Property(
          "center", [](Overlap& o) { return o.center; }, [](Overlap& o, const Vec3& v) { o.center = v; })
        .Property("radius", &Overlap::radius, &Overlap::radius)
        .Property("obj", &Overlap::obj, &Overlap::obj)
        .Property(
            "shape", [](Overlap& o) { return ShapeValue{o.shape}; },
            [](Overlap& o, lua::LuaRef v) { o.shape = ShapeFromLuaObject(v); });
    LuaDocClass doc("Overlap", true, true, false);
    doc.Properties({{"center : Vec3", ""}, {"radius : float", ""}, {"obj : Object", ""}, {"shape : Shape", ""}});
    doc.Register(L);
}

void RegisterPhysSimEvent(lua_State* L) {
    lua::Usertype<PhysSimEvent> ut = CreateYQUsertype<PhysSimEvent>(L, "PhysSimEvent", kPhysSimEventTypeId);
    ut.Readonly("pos", [](PhysSimEvent& e) { return e.pos; })
        .Readonly("impactNormal", [](PhysSimEvent& e) { return e.impactNormal; })
        .Readonly("size", [](PhysSimEvent& e) { return e.size; })
        .Readonly("cldeeNormal", [](PhysSimEvent& e) { return e.cldeeNormal; })
        .Readonly("cldr", [](PhysSimEvent& e) { return e.cldr; })
        .Readonly("cldee", [](PhysSimEvent& e) { return e.cldee; })
        .Readonly("eventType", [](PhysSimEvent& e) { return static_cast<lua_Integer>(e.eventType); })
        .Readonly("targetType", [](PhysSimEvent& e) { return static_cast<lua_Integer>(e.targetType); })
        .Readonly("cldeeMaterial", [](PhysSimEvent& e) { return e.cldeeMaterial; });
    LuaDocClass doc("PhysSimEvent", true, true, false);
    doc.Properties({{"pos : Vec3 : readonly", ""},
                    {"impactNormal : Vec3 : readonly", ""},
                    {"size : float : readonly", ""},
                    {"cldeeNormal : Vec3 : readonly", ""},
                    {"cldr : Object : readonly", ""},
                    {"cldee : Object : readonly", ""},
                    {"eventType : PhysSimEventType : readonly", ""},
                    {"targetType : HitType : readonly", ""},
                    {"cldeeMaterial : string : readonly", ""}});
    doc.Register(L);
}

} // namespace

void LuaReg_VoxelApi(lua_State* L) {
    RegisterFilter(L);
    RegisterHit(L);
    RegisterVVCollision(L);
    RegisterOverlap(L);
    RegisterPhysSimEvent(L);
}

} // namespace yq::scene
