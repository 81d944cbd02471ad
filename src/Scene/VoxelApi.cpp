/*
 * Runs ray and capsule queries against one shared voxel renderer and stores, loads and links the
 * hit records that come out. A query starts its statistics, scales its input from world to fixed
 * units, turns the filter's object lists into entity ids, calls the renderer and scales the hit
 * back to world units. The renderer pointer and the two warning windows are shared by the whole
 * process, while the settings come from the query object. The renderer has to be set before
 * queries can find anything, and a conflicting filter throws out of the query.
 */
#include "Scene/VoxelApi.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaTable.h"
#include "Core/Script/Math/MathSerialize.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQType.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelWorld.h"
#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace yq::Lua {

// Objects in tables: a userdata holding a shared Object reference.
template <>
struct TableElement<std::shared_ptr<scene::Object>> {
    // Nil is rejected explicitly, so the result for an empty slot does not depend on how lua::Is
    // treats nil for a shared pointer type.
    static bool Check(lua_State* L, int index) {
        return !lua_isnil(L, index) && lua::Is<std::shared_ptr<scene::Object>>(L, index);
    }
    static std::shared_ptr<scene::Object> Get(lua_State* L, int index) {
        return lua::GetAt<std::shared_ptr<scene::Object>>(L, index);
    }
};

} // namespace yq::Lua

namespace yq::scene {

namespace {

// Both factors are powers of two, so scaling a float by them adds no rounding within the normal
// range: 1.5 world units become 12288 and come back as 1.5.
constexpr float kFixedPerUnit = 8192.0f;
constexpr float kUnitPerFixed = 1.0f / 8192.0f;
// Written by XFileWrite and passed to LoadTypeVer on reading. A change of the stored layout needs
// a higher number here and a branch for the older one in XFileRead, as the colour's alpha has.
constexpr std::uint16_t kHitVersion = 2;

// Queries test this pointer for null and nothing else, so it must be reset before the renderer it
// points to is destroyed.
YQRendVolume::YQVVRendererWithCD* gCollisionRenderer = nullptr;

// The statistics of one query kind: counted on entry, the timer stopped on every exit.
class QueryStats {
public:
    // Keeps the timer's name as a pointer without copying the text, so the name must outlive the
    // object; the queries pass string literals.
    QueryStats(const char* count, const char* total, const char* timer) : timer_(timer) {
        YQLog& log = YQLog::Get();
        log.AddValue(count, 1.0f);
        log.AddValue(total, 1.0f);
        log.StartTimer(timer_);
    }
    // Runs on early returns and also when CheckFilter throws, so a started timer is not left
    // running.
    ~QueryStats() { YQLog::Get().StopTimerAccumulate(timer_); }
    // A copy would stop the same timer a second time.
    QueryStats(const QueryStats&) = delete;
    QueryStats& operator=(const QueryStats&) = delete;

private:
    const char* timer_;
};

// At most 10 messages per 30 s window per warning, over all filters.
struct WarnWindow {
    double t0 = 0.0;
    std::int32_t count = 0;
    // Needed because the steady clock's zero point is arbitrary: the first reading could lie less
    // than 30 s after a t0 of zero.
    bool started = false;

    // The window is fixed, not sliding: it opens with the first call after the previous one ran
    // out. Of 12 calls within a second the first 10 return true and the last 2 false; a call 30 s
    // after the opening starts again at count 1.
    bool Due() {
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        if (!started || now - t0 >= 30.0) {
            started = true;
            t0 = now;
            count = 1;
        } else {
            ++count;
        }
        return count <= 10;
    }
};
WarnWindow gIgnoreWarn;
WarnWindow gForceWarn;

YQRendVolume::CDParams MakeParams(const VVCollision& c) {
    // A stop size beyond the 32-bit range (or not a number) is no stop size.
    YQRendVolume::CDParams p;
    p.directGElmTest = false;
    p.cullBackFaces = true;
    p.texelMargin = 0.05f;
    p.mEntityVisibilityMask = c.VisibilityMask();
    p.lodRatio = c.detectionGeometryDetail;
    const float stop = c.traversalStopVxSize * kFixedPerUnit;
    // The default 0.05 gives 409.6 and is stored as 409. The range test comes before the cast
    // because converting a float that does not fit the integer is undefined; 2.0e9 stays below the
    // limit of 2147483647.
    p.minVoxelSize = std::isfinite(stop) && std::fabs(stop) < 2.0e9f ? static_cast<std::int32_t>(stop) : 0;
    p.stateTime = 0;
    p.debugFlags = 0x100;
    p.minReportTimeUs = 0;
    p.reportIntervalHitUs = 100000;
    p.reportIntervalMissUs = 1000000;
    return p;
}

TVector3<float> ToWorld(const double p[3]) {
    return TVector3<float>(static_cast<float>(p[0]) * kUnitPerFixed, static_cast<float>(p[1]) * kUnitPerFixed,
                           static_cast<float>(p[2]) * kUnitPerFixed);
}

float Length(const TVector3<float>& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

} // namespace

void SetVoxelCollisionRenderer(YQRendVolume::YQVVRendererWithCD* renderer) { gCollisionRenderer = renderer; }
YQRendVolume::YQVVRendererWithCD* GetVoxelCollisionRenderer() { return gCollisionRenderer; }

// ---- Hit ------------------------------------------------------------------------------------

void Hit::XFileWrite(XFile& out) const {
    // The order must match XFileRead exactly. The three flags go before the optional fields
    // because the reader needs them to know which fields follow.
    out.SaveTypeVer(kHitTypeId, kHitVersion);
    out.Save(pos.x), out.Save(pos.y), out.Save(pos.z);
    out.Save(distance);
    obj.XFileWrite(out);
    out.Save(static_cast<std::uint8_t>(type));
    out.Save(hasNormal), out.Save(hasColor), out.Save(hasMaterial);
    if (hasNormal)
        out.Save(normal.x), out.Save(normal.y), out.Save(normal.z);
    if (hasColor)
        out.Save(color.x), out.Save(color.y), out.Save(color.z), out.Save(color.w);
    if (hasMaterial)
        out.WriteString(material);
}

void Hit::XFileRead(XFile& in) {
    const std::uint16_t version = in.LoadTypeVer(kHitTypeId, kHitVersion);
    in.Load(pos.x), in.Load(pos.y), in.Load(pos.z);
    in.Load(distance);
    obj.XFileRead(in);
    type = static_cast<HitType>(in.Load<std::uint8_t>());
    in.Load(hasNormal), in.Load(hasColor), in.Load(hasMaterial);
    // When a flag is false its field is not touched, so a Hit that is reused keeps its earlier
    // normal, colour or material.
    if (hasNormal)
        in.Load(normal.x), in.Load(normal.y), in.Load(normal.z);
    if (hasColor) {
        in.Load(color.x), in.Load(color.y), in.Load(color.z);
        // Alpha is set explicitly for older data, since the Hit being read into may hold another
        // value.
        if (version >= 2)
            in.Load(color.w);
        else
            color.w = 1.0f;
    }
    if (hasMaterial)
        in.ReadString(material);
}

// One function serves both directions, chosen by readMode. On reading, a missing child leaves its
// field as it was, so incomplete nodes are accepted.
void Hit::XSer(XNode& node) {
    if (!node.readMode) {
        yq::XSer(*node.AddChild("Pos"), pos);
        node.AddChild("Distance")->SetDouble(distance);
        obj.XSer(*node.AddChild("Object"));
        node.AddChild("HitType")->SetString(YQTypeEnumToString(type));
        node.AddChild("HasNormal")->SetBool(hasNormal);
        node.AddChild("HasColor")->SetBool(hasColor);
        node.AddChild("HasMaterial")->SetBool(hasMaterial);
        if (hasNormal)
            yq::XSer(*node.AddChild("Normal"), normal);
        if (hasColor)
            yq::XSer(*node.AddChild("Color"), color);
        if (hasMaterial)
            node.AddChild("Material")->SetString(material);
        return;
    }
    if (XNode* c = node.FindChild("Pos"))
        yq::XSer(*c, pos);
    if (XNode* c = node.FindChild("Distance"))
        distance = static_cast<float>(c->AsDouble());
    if (XNode* c = node.FindChild("Object"))
        obj.XSer(*c);
    if (XNode* c = node.FindChild("HitType"))
        YQTypeStringToEnum(type, c->AsString().c_str());
    if (XNode* c = node.FindChild("HasNormal"))
        hasNormal = c->AsBool();
    // Tests the flag as it now stands: if HasNormal was missing, the flag's earlier value decides.
    // Colour and material work the same way.
    if (hasNormal) {
        if (XNode* c = node.FindChild("Normal"))
            yq::XSer(*c, normal);
    }
    if (XNode* c = node.FindChild("HasColor"))
        hasColor = c->AsBool();
    if (hasColor) {
        if (XNode* c = node.FindChild("Color"))
            yq::XSer(*c, color);
    }
    if (XNode* c = node.FindChild("HasMaterial"))
        hasMaterial = c->AsBool();
    if (hasMaterial) {
        if (XNode* c = node.FindChild("Material"))
            material = c->AsString();
    }
}

void Hit::LuaSetObject(const std::shared_ptr<Object>& object) {
    // Throws before the link is touched, so a failed call keeps the previous object.
    if (object && object->IsDestroyed())
        throw std::runtime_error("Hit::LuaSetObject - can't set destroyed object");
    obj = object ? ObjectLink(object) : ObjectLink{};
}

// ---- Filter ---------------------------------------------------------------------------------

void TableToObjectList(const lua::LuaRef& table, std::vector<std::shared_ptr<Object>>& out) {
    // Relies on the TableElement specialisation above, which must be declared before this call
    // instantiates the template.
    Lua::TableToVectorAny(table, out);
}

// ---- VVCollision ----------------------------------------------------------------------------

VVCollision::VVCollision(Scene* s) : scene(s), filter(std::make_shared<Filter>(s)) {}

YQRendVolume::CDParams VVCollision::MakeCDParams() const { return MakeParams(*this); }

std::uint32_t VVCollision::VisibilityMask() const {
    // The bit order differs from the order in which the fields are declared. The defaults give 8;
    // switching on globalInvisibleLocalVisible as well gives 10.
    return (globalVisibleLocalVisible ? 8u : 0u) | (globalVisibleLocalInvisible ? 4u : 0u) |
           (globalInvisibleLocalVisible ? 2u : 0u) | (globalInvisibleLocalInvisible ? 1u : 0u);
}

// Appends to both vectors without clearing them, so callers pass empty ones. Without a filter or a
// scene they stay empty and the query is unrestricted.
void VVCollision::CheckFilter(std::vector<std::int32_t>& ignoreIds, std::vector<std::int32_t>& forceIds) {
    if (!filter || scene == nullptr)
        return;
    // The warning names this function, not the lambda below that writes it.
    YQ_LOG_PLACE(checkFilter);
    auto translate = [&](const std::vector<std::shared_ptr<Object>>& list, std::vector<std::int32_t>& ids,
                         WarnWindow& window, const char* which) {
        for (const std::shared_ptr<Object>& o : list) {
            if (!o)
                continue;
            std::int32_t id = o->GetEntityId();
            // An object with a negative entity id is skipped without a warning; only a failed
            // translation is reported.
            if (id < 0)
                continue;
            if (!scene->IsServerScene()) {
                VoxelWorld* world = scene->GetVoxelWorld();
                // Without a voxel world the id becomes -1 and takes the same warning path as an
                // unknown id.
                id = world ? world->TranslateServerEntityId(id) : -1;
            }
            if (id >= 0) {
                ids.push_back(id);
            } else if (window.Due()) {
                YQ_LOG_AT_PLACE(checkFilter, spdlog::level::warn, "CheckFilter.{} : no client id found {}", which,
                                o->GetName());
            }
        }
    };
    translate(filter->ignoreList, ignoreIds, gIgnoreWarn, "ignoreList");
    translate(filter->forceList, forceIds, gForceWarn, "forceList");
    // Tests the ids found, not the lists: two filled lists pass when one of them yields no id.
    if (!ignoreIds.empty() && !forceIds.empty())
        throw std::runtime_error("use either forceList or ignoreList, not both");
}

std::optional<Hit> VVCollision::CastRay(const TVector3<float>& pos, const TVector3<float>& dir) {
    QueryStats stats("VV-Raycasts", "VV-Raycasts-Total", "DEVa/VV-Raycasts");
    std::optional<Hit> hit;
    const float len = Length(dir);
    // Written as a negated comparison because NaN fails every comparison and so returns here too,
    // before the division below.
    if (!(len > 0.0f))
        return hit;
    YQRendVolume::CDRay ray;
    ray.origin = TVector3<float>(pos.x * kFixedPerUnit, pos.y * kFixedPerUnit, pos.z * kFixedPerUnit);
    const float inv = 1.0f / len;
    ray.dir = TVector3<float>(dir.x * inv, dir.y * inv, dir.z * inv);
    // The length of dir is the reach of the ray: a dir of (0, 0, -10) searches 10 world units,
    // 81920 fixed units.
    ray.length = len * kFixedPerUnit;
    std::vector<std::int32_t> ignoreIds, forceIds;
    // Comes before the renderer test, so a conflicting filter throws even when no renderer is set.
    CheckFilter(ignoreIds, forceIds);
    const YQRendVolume::CDParams params = MakeCDParams();
    YQRendVolume::CDResult result;
    if (gCollisionRenderer == nullptr)
        return hit;
    // Choosing the force call drops no ignore ids, because CheckFilter has already thrown if both
    // vectors hold any.
    const std::int32_t status =
        !forceIds.empty()
            ? gCollisionRenderer->CDWithVV(forceIds.data(), static_cast<std::int32_t>(forceIds.size()), ray, result,
                                           params)
            : gCollisionRenderer->CDWithVV(ray, result, params, ignoreIds.empty() ? nullptr : ignoreIds.data(),
                                           static_cast<std::int32_t>(ignoreIds.size()));
    if (status == YQRendVolume::CD_COLLISION) {
        // Only position and distance are filled; the other fields keep their defaults, so the type
        // stays Invalid and the three flags false.
        Hit h;
        h.pos = ToWorld(result.hitPoint);
        h.distance = Length(TVector3<float>(h.pos.x - pos.x, h.pos.y - pos.y, h.pos.z - pos.z));
        hit = h;
    }
    return hit;
}

std::optional<Hit> VVCollision::CastCapsule(const Capsule& c) {
    QueryStats stats("CapsuleOverlaps", "CapsuleOverlaps-Total", "DEVa/CapsuleOverlaps");
    std::optional<Hit> hit;
    const TVector3<float> a(c.start.x * kFixedPerUnit, c.start.y * kFixedPerUnit, c.start.z * kFixedPerUnit);
    const TVector3<float> b((c.start.x + c.axis.x * c.length) * kFixedPerUnit,
                            (c.start.y + c.axis.y * c.length) * kFixedPerUnit,
                            (c.start.z + c.axis.z * c.length) * kFixedPerUnit);
    // Direction and length are derived again from the scaled end points, so the axis need not be a
    // unit vector: axis (0, 2, 0) with length 3 gives a capsule 6 world units long. A length too
    // small to change the start coordinate in float precision ends up as the sphere case.
    const TVector3<float> s(b.x - a.x, b.y - a.y, b.z - a.z);
    const float n = Length(s);
    YQRendVolume::CDCapsule cap;
    cap.o = a;
    // A capsule without length is the sphere at its start; its axis is any unit vector.
    cap.r = n > 0.0f ? TVector3<float>(s.x / n, s.y / n, s.z / n) : TVector3<float>(1.0f, 0.0f, 0.0f);
    cap.length = n > 0.0f ? n : 0.0f;
    cap.radius = c.radius * kFixedPerUnit;
    std::vector<std::int32_t> ignoreIds, forceIds;
    CheckFilter(ignoreIds, forceIds);
    const YQRendVolume::CDParams params = MakeCDParams();
    YQRendVolume::CDResult result;
    if (gCollisionRenderer == nullptr)
        return hit;
    const std::int32_t status =
        !forceIds.empty()
            ? gCollisionRenderer->CDWithVV(forceIds.data(), static_cast<std::int32_t>(forceIds.size()), cap, result,
                                           params)
            : gCollisionRenderer->CDWithVV(cap, result, params, ignoreIds.empty() ? nullptr : ignoreIds.data(),
                                           static_cast<std::int32_t>(ignoreIds.size()));
    if (status == YQRendVolume::CD_COLLISION) {
        Hit h;
        h.pos = ToWorld(result.hitPoint);
        // Taken from the renderer's own distance and scaled in double, whereas CastRay measures
        // from the ray's start to the hit point.
        h.distance = static_cast<float>(result.dist * (1.0 / 8192.0));
        hit = h;
    }
    return hit;
}

// Does not count statistics itself, since CastCapsule does; counting here too would double them.
// From (0, 0, 0) to (0, 3, 4) the length is 5 and the axis (0, 0.6, 0.8).
std::optional<Hit> VVCollision::CastCapsuleBetween(const TVector3<float>& pos1, const TVector3<float>& pos2,
                                                   float radius) {
    const TVector3<float> d(pos2.x - pos1.x, pos2.y - pos1.y, pos2.z - pos1.z);
    const float len = Length(d);
    Capsule c;
    c.start = pos1;
    c.radius = radius;
    if (len > 0.0f) {
        c.axis = TVector3<float>(d.x / len, d.y / len, d.z / len);
        c.length = len;
    } else {
        // The axis keeps its default of +X, which has no effect as it is multiplied by a length of
        // zero.
        c.length = 0.0f;
    }
    return CastCapsule(c);
}

} // namespace yq::scene
