// Collision query entry points: shape normalisation, the entity filter (visibility
// combination and skip list), timing, the throttled result print and the checks of
// skip lists and returned entities.
#include "kqRendScene/VolumeVideoLog.h"
#include "kqRendScene/kqRendYQVVCDWithVV/CDWork.h"

#include "Core/Thread/Logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace YQRendVolume {

namespace {

// Times queries and log limits. It does not go through clockUs, so a replaced clock leaves both
// unaffected.
std::int64_t QueriesSteadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// At most one report per 5 s; the first passes.
bool Every5s(std::int64_t& last) {
    // A negative last means nothing was reported yet. A refused call leaves last alone, so a
    // steady stream of calls still gets one report through every 5 s.
    const std::int64_t now = QueriesSteadyUs();
    if (last >= 0 && now - last < 5000000) return false;
    last = now;
    return true;
}

// Brings dir to unit length and gives length a small positive minimum, which also replaces
// negative values. length is not rescaled along with dir: a dir of length 2 with length 10 ends up
// covering 10, not 20.
void NormaliseCommon(yq::Vec3f& dir, float& length) {
    if (length <= 1e-6f) length = 1e-6f;
    // sq is the squared length. Nearly unit vectors are left untouched, so repeated calls do not
    // make them drift. (3, 0, 4) has sq = 25 and is divided by 5; (0.0005, 0, 0) has 2.5e-7, too
    // short for a reliable direction, and becomes the Y axis.
    const float sq = dir.Dot(dir);
    if (sq >= 0.9999f && sq <= 1.0001f) return;
    if (sq > 1e-6f)
        dir = dir / std::sqrt(sq);
    else
        dir = yq::Vec3f(0.0f, 1.0f, 0.0f);
}
void Normalise(CDRay& r) { NormaliseCommon(r.dir, r.length); }
void Normalise(CDCapsule& c) { NormaliseCommon(c.r, c.length); }

bool Finite(const yq::Vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// NaN must be caught before the query, because it makes comparisons false and the overlap tests
// and sort keys rest on comparisons; std::sort also needs a consistent order.
bool IsFiniteShape(const CDRay& r) { return Finite(r.origin) && Finite(r.dir) && std::isfinite(r.length); }
bool IsFiniteShape(const CDCapsule& c) {
    return Finite(c.o) && Finite(c.r) && std::isfinite(c.length) && std::isfinite(c.radius);
}

// Turns the two visibility flags into one of four bits, so a mask can accept any set of
// combinations: neither gives 1, local only 2, global only 4, both 8. A mask of 12 accepts
// globally visible entities whatever their local flag.
std::uint32_t CombinationBit(const _Entity& e) noexcept {
    const bool global = e.entityFlags & _Entity::kGlobalVisibility;
    const bool local = e.entityFlags & _Entity::kLocalVisibility;
    return 1u << ((global ? 2 : 0) + (local ? 1 : 0));
}

void DrawShape(DebugDraw* d, const yq::Vec3f& o, const yq::Vec3f& dir, float length) {
    if (!d) return;
    static constexpr float kGreen[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const yq::Vec3f e = o + dir * length;
    const float a[3] = {o.x, o.y, o.z}, b[3] = {e.x, e.y, e.z};
    d->Line(a, b, kGreen, kGreen, 1.0f, 0);
}
const yq::Vec3f& Origin(const CDRay& r) { return r.origin; }
const yq::Vec3f& Origin(const CDCapsule& c) { return c.o; }
const yq::Vec3f& Dir(const CDRay& r) { return r.dir; }
const yq::Vec3f& Dir(const CDCapsule& c) { return c.r; }

}  // namespace

const char* CDResultKindName(std::int32_t kind) noexcept {
    switch (kind) {
        case CD_INVALID: return "Invalid";
        case CD_NONE: return "None";
        case CD_RAST_NOT_IN_RAM: return "Rast-not-in-ram";
        case CD_RAST_NOT_DECODED: return "Rast-not-decoded";
        case CD_COLLISION: return "Collision";
        default: return "*error*";
    }
}

// Writes the same line to the legacy log and to the regular one. The legacy line is put together
// from several PutText calls, so the line lock is held to keep output of other threads from
// landing in between.
void CDResult::Print() const {
    const char* name = CDResultKindName(kind);
    const std::string ms = fmt::format("{:.2f}", cpuTime * 1000.0);
    TLogStream& s = LegacyLog();
    auto lock = s.LockLine();
    // Without a hit there is no meaningful distance, so N/A is printed in its place.
    if (kind == CD_NONE) {
        s.PutText("Collision detection: result=").PutText(name).PutText("  dist=N/A  entityId=").PutInt(entityId);
        s.PutText("  voxelMSDP=").PutInt(voxelMSDP).PutText("  CPU-thread-time=").PutText(ms.c_str()).PutText("ms\n");
        YQ_LOG_INFO("Collision detection: result={}  dist=N/A  entityId={}  voxelMSDP={}  CPU-thread-time={}ms", name,
                    entityId, voxelMSDP, ms);
        return;
    }
    // 8192 units make a metre: a dist of 4096 prints as 0.500.
    const std::string metres = fmt::format("{:.3f}", dist * (1.0 / 8192.0));
    s.PutText("Collision detection: result=").PutText(name).PutText("  dist=").PutText(metres.c_str());
    s.PutText("m  entityId=").PutInt(entityId).PutText("  voxelMSDP=").PutInt(voxelMSDP);
    s.PutText("  CPU-thread-time=").PutText(ms.c_str()).PutText("ms\n");
    YQ_LOG_INFO("Collision detection: result={}  dist={}m  entityId={}  voxelMSDP={}  CPU-thread-time={}ms", name,
                metres, entityId, voxelMSDP, ms);
}

// Clock of the print intervals; clockUs replaces it when set.
std::int64_t YQVVRendererWithCD::NowUs() const { return clockUs ? clockUs() : QueriesSteadyUs(); }

namespace {
// The renderer whose graph-change phase this thread is in, and how many of its scopes the
// thread holds (the innermost renderer only: a scope saves and restores the outer one).
thread_local const YQVVRendererWithCD* tGraphChangeHolder = nullptr;
thread_local int tGraphChangeDepth = 0;
} // namespace

// Announces a graph change to BeginQuery and records in thread-local state that this thread is the
// one making it. Nested scopes on renderer A count 1, 2; a scope on renderer B inside them starts
// again at 1, and the saved outer values bring back A with 2 when it ends.
YQVVRendererWithCD::GraphChangeScope::GraphChangeScope(YQVVRendererWithCD& r)
    : r_(r), outerHolder_(tGraphChangeHolder), outerDepth_(tGraphChangeDepth) {
    r_.graphChanges_.fetch_add(1);
    tGraphChangeDepth = tGraphChangeHolder == &r ? tGraphChangeDepth + 1 : 1;
    tGraphChangeHolder = &r;
}

// Restores the thread-local values saved by the constructor, so scopes must end in reverse order
// and on the thread that opened them.
YQVVRendererWithCD::GraphChangeScope::~GraphChangeScope() {
    tGraphChangeHolder = outerHolder_;
    tGraphChangeDepth = outerDepth_;
    r_.graphChanges_.fetch_sub(1);
}

// Claims the node graphs for one query. It fails at once rather than waiting when another query
// runs or another thread holds a graph change. On true, queryBusy_ stays set and the caller has to
// finish with EndQuery, or later queries will be refused.
bool YQVVRendererWithCD::BeginQuery(const char* what) {
    // Changes this thread holds itself are not running while it queries.
    const int own = tGraphChangeHolder == this ? tGraphChangeDepth : 0;
    bool expected = false;
    if (graphChanges_.load() == own && queryBusy_.compare_exchange_strong(expected, true)) {
        // Looks again after the claim, because a change may have started between the first look
        // and the exchange. In that case the claim is given back and the query refused.
        if (graphChanges_.load() == own) return true;
        queryBusy_.store(false);
    }
    ++cdStats.refusedBusy;
    if (Every5s(cdLimits.busy)) {
        vvlog::Warning("Warning: YQVVRendererWithCD::CDWithVV: ", what,
                       " refused: another query or a frame phase is using the node graphs\n");
        YQ_LOG_WARN("YQVVRendererWithCD::CDWithVV: {} refused: another query or a frame phase is using the node graphs",
                    what);
    }
    return false;
}

// Prints a result if printing is enabled, the query took at least minReportTimeUs, and the
// interval for its outcome has passed. Each overload has its own last-print time, so a frequent
// ray query does not silence the capsule queries.
void YQVVRendererWithCD::Report(const CDResult& result, const CDParams& params, std::int64_t elapsedUs,
                                int overload) {
    if (!(params.debugFlags & cddebug::kPrintResult)) return;
    if (elapsedUs < 0 || std::uint64_t(elapsedUs) < params.minReportTimeUs) return;
    const std::int64_t interval =
        result.kind == CD_COLLISION ? params.reportIntervalHitUs : params.reportIntervalMissUs;
    const std::int64_t now = NowUs();
    // Backdating the last print by one interval lets the first eligible result through, whatever
    // value the clock starts from.
    if (!reportStarted_[overload]) {
        reportStarted_[overload] = true;
        lastReportUs_[overload] = now - interval;
    }
    if (now - lastReportUs_[overload] >= interval) {
        lastReportUs_[overload] = now;
        result.Print();
    }
}

// Tests the shape against the entities that pass the visibility mask and are not in the skip list.
// The stages have a fixed order: collect candidates from all entities, sort them, then test, so
// the order of testing runs across entities. The shape is the caller's and comes back normalised.
template <class Shape>
std::int32_t YQVVRendererWithCD::AllEntityQuery(Shape& shape, CDResult& result, const CDParams& params,
                                                const std::int32_t* skip, std::int32_t skipCount, int overload) {
    // Checked before the claim and before normalising, so a refused shape is returned unchanged
    // and there is nothing to release. The warning shares its 5 s limit with the one for busy
    // refusals.
    if (!IsFiniteShape(shape)) {
        ++cdStats.refusedNonFinite;
        if (Every5s(cdLimits.busy))
            YQ_LOG_WARN("YQVVRendererWithCD::CDWithVV: a query shape with a non-finite value was refused");
        return CD_INVALID;
    }
    if (!BeginQuery("query")) return CD_INVALID;
    // A null list is treated as empty whatever its count, and a negative count as 0, so the
    // std::find below gets a valid range.
    if (!skip) skipCount = 0;
    skipCount = std::max(skipCount, 0);
    Normalise(shape);
    if (params.debugFlags & cddebug::kPrintSkipList) CDWithVVPrintEntitiesToSkipArray(skip, skipCount, 0);
    CDWithVVValidateEntitiesToSkipArray(skip, skipCount);
    if (params.debugFlags & cddebug::kShape)
        DrawShape(debugDraw.get(), Origin(shape), Dir(shape), shape.length);
    const std::int64_t start = QueriesSteadyUs();
    // The context is reused between queries; leftovers from the previous one would otherwise be
    // tested again.
    cdContext.Clear();
    CDWork w{*this, result, params, cdContext};
    const std::int32_t n = EntityIds().Length();
    for (std::int32_t id = 0; id < n; ++id) {
        _Entity* e = GetEntity(id);
        // Ids run from 0 to the table length and may have gaps, so a null entity is normal here.
        if (!e || e->rootAabb.IsEmpty()) continue;
        if (!(CombinationBit(*e) & params.mEntityVisibilityMask)) continue;
        if (std::find(skip, skip + skipCount, id) != skip + skipCount) continue;
        const Shape copy = shape;
        (void)w.CollectRootNodes(id, copy);
    }
    // Stays CD_NONE when no candidate was found. The return value of the collection is ignored, so
    // an entity without a usable box simply adds nothing; ListQuery treats that case differently.
    std::int32_t kind = CD_NONE;
    if (!cdContext.candidates.empty()) {
        cdContext.SortCandidates();
        kind = w.TestRoots(shape);
    }
    const std::int64_t elapsed = QueriesSteadyUs() - start;
    // Elapsed time of the steady clock in seconds, so time in which the thread was not running is
    // included.
    result.cpuTime = double(elapsed) * 1e-6;
    Report(result, params, elapsed, overload);
    if (kind == CD_COLLISION) CDWithVVValidateEntityVisibility(params, result.entityId);
    EndQuery();
    return kind;
}

// Like AllEntityQuery, but over the ids given by the caller and without a skip list. The
// visibility mask still applies. An id listed twice has its candidates collected and tested twice.
template <class Shape>
std::int32_t YQVVRendererWithCD::ListQuery(const std::int32_t* entities, std::int32_t count, Shape& shape,
                                           CDResult& result, const CDParams& params, int overload) {
    if (!IsFiniteShape(shape)) {
        ++cdStats.refusedNonFinite;
        if (Every5s(cdLimits.busy))
            YQ_LOG_WARN("YQVVRendererWithCD::CDWithVV: a query shape with a non-finite value was refused");
        return CD_INVALID;
    }
    if (!BeginQuery("query")) return CD_INVALID;
    if (!entities) count = 0;
    const std::int64_t start = QueriesSteadyUs();
    Normalise(shape);
    cdContext.Clear();
    CDWork w{*this, result, params, cdContext};
    std::int32_t kind = CD_NONE;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t id = entities[i];
        _Entity* e = GetEntity(id);
        if (!e || e->rootAabb.IsEmpty()) continue;
        if (!(CombinationBit(*e) & params.mEntityVisibilityMask)) continue;
        const Shape copy = shape;
        // An entity asked for by id but lacking a usable box makes the query CD_INVALID, unless
        // some listed entity yields a candidate: then the outcome of TestRoots replaces this
        // value.
        if (w.CollectRootNodes(id, copy) == -1) kind = CD_INVALID;
    }
    if (!cdContext.candidates.empty()) {
        cdContext.SortCandidates();
        kind = w.TestRoots(shape);
    }
    const std::int64_t elapsed = QueriesSteadyUs() - start;
    result.cpuTime = double(elapsed) * 1e-6;
    Report(result, params, elapsed, overload);
    if (kind == CD_COLLISION) CDWithVVValidateEntityVisibility(params, result.entityId);
    EndQuery();
    return kind;
}

// Answers a nearest-surface question with a collision query: a sphere of the search radius is
// tested and the contact depth turned into a distance. The old result is cleared first, so after a
// return without a hit result.valid does not keep the value of an earlier query.
std::int32_t YQVVRendererWithCD::RunDistanceQuery(const CDParams& params) {
    VVDistanceQuery& q = distanceQuery;
    q.result = VVDistanceQuery::Result{};
    if (!(q.radius > 0.0f) || !std::isfinite(q.radius)) return CD_NONE;
    CDCapsule sphere;
    sphere.o = yq::Vec3f(q.point[0], q.point[1], q.point[2]);
    sphere.r = yq::Vec3f(0.0f, 1.0f, 0.0f);
    // Normalising raises this to 1e-6, which makes the capsule a sphere for practical purposes.
    sphere.length = 0.0f;
    sphere.radius = q.radius;
    CDParams p = params;
    // Overrides minVoxelSize in a local copy, so the caller's params stay as they were. The cap of
    // 2.0e9 keeps the value within int32 range, since converting a larger float would be
    // undefined; a fraction is cut off, so 0.5 becomes 0.
    if (q.smallestNode > 0.0f && std::isfinite(q.smallestNode))
        p.minVoxelSize = std::int32_t(std::min(q.smallestNode, 2.0e9f));
    CDResult res;
    const std::int32_t kind = CDWithVV(sphere, res, p, nullptr, 0);
    if (kind != CD_COLLISION) return kind;
    // The deepest contact of the sphere is where it comes nearest to a surface: its
    // depth is the radius less that distance.
    q.result.valid = 1;
    // dist is negative by the depth of the contact: radius 100 with dist -30 gives a distance of
    // 70. A positive dist counts as 0 and gives the full radius.
    q.result.distance = float(std::clamp(double(q.radius) + std::min(res.dist, 0.0), 0.0, double(q.radius)));
    for (int k = 0; k < 3; ++k) q.result.point[k] = float(res.hitPoint[k]);
    // Reverses the atom position made in RAtom, where the level is sdp - 13. Level -3 gives shift
    // 10 and size 1024, so atom x = 5 spans 5120..6144. The arithmetic is 64-bit because position
    // times size can exceed 32 bits, and sat then limits each corner to the int32 range.
    const int shift = std::clamp(res.ratomPos.GetLevel() + 13, 0, 31);
    const std::int64_t size = std::int64_t(1) << shift;
    const std::int64_t lo[3] = {std::int64_t(res.ratomPos.x) * size, std::int64_t(res.ratomPos.y) * size,
                                std::int64_t(res.ratomPos.z) * size};
    auto sat = [](std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    q.result.nodeBox = AABBi::Make(sat(lo[0]), sat(lo[1]), sat(lo[2]), sat(lo[0] + size), sat(lo[1] + size),
                                   sat(lo[2] + size));
    return kind;
}

// The last argument of these four overloads, 0 to 3, selects the print throttle slot in Report.
std::int32_t YQVVRendererWithCD::CDWithVV(CDCapsule& capsule, CDResult& result, const CDParams& params,
                                          const std::int32_t* skip, std::int32_t skipCount) {
    return AllEntityQuery(capsule, result, params, skip, skipCount, 0);
}
std::int32_t YQVVRendererWithCD::CDWithVV(CDRay& ray, CDResult& result, const CDParams& params,
                                          const std::int32_t* skip, std::int32_t skipCount) {
    return AllEntityQuery(ray, result, params, skip, skipCount, 1);
}
std::int32_t YQVVRendererWithCD::CDWithVV(const std::int32_t* entities, std::int32_t count, CDCapsule& capsule,
                                          CDResult& result, const CDParams& params) {
    return ListQuery(entities, count, capsule, result, params, 2);
}
std::int32_t YQVVRendererWithCD::CDWithVV(const std::int32_t* entities, std::int32_t count, CDRay& ray,
                                          CDResult& result, const CDParams& params) {
    return ListQuery(entities, count, ray, result, params, 3);
}

// Prints the list at most once per intervalMs; an interval of 0, as AllEntityQuery passes, prints
// on each call. Ids without an entity are marked (null), and a null list prints just the heading.
void YQVVRendererWithCD::CDWithVVPrintEntitiesToSkipArray(const std::int32_t* skip, std::int32_t count,
                                                          std::int64_t intervalMs) {
    const std::int64_t nowMs = NowUs() / 1000;
    if (!skipPrintStarted_) {
        skipPrintStarted_ = true;
        lastSkipPrintMs_ = nowMs - intervalMs;
    }
    if (nowMs - lastSkipPrintMs_ < intervalMs) return;
    lastSkipPrintMs_ = nowMs;
    std::string text = "CDWithVV: Ignore list: ";
    for (std::int32_t i = 0; skip && i < count; ++i) {
        text += std::to_string(skip[i]);
        text += GetEntity(skip[i]) ? ", " : "(null), ";
    }
    {
        TLogStream& s = LegacyLog();
        auto lock = s.LockLine();
        s.PutText(text.c_str()).PutText("\n");
    }
    YQ_LOG_INFO("{}", text);
}

// Only warns; the list is left as it is, and an id without an entity has no effect on the filter.
void YQVVRendererWithCD::CDWithVVValidateEntitiesToSkipArray(const std::int32_t* skip, std::int32_t count) {
    for (std::int32_t i = 0; skip && i < count; ++i) {
        if (GetEntity(skip[i])) continue;
        // Reached only for invalid ids, so valid entries do not use up the limit. Several invalid
        // ids in one list normally yield one report, for the first of them.
        if (!Every5s(cdLimits.invalidSkipEntry)) continue;
        vvlog::Warning("Warning: YQVVRendererWithCD::CDWithVVValidateEntitiesToSkipArray:: found an invalid entity "
                       "with id=",
                       skip[i], " at index ", i, " in the ignore list");
        YQ_LOG_WARN("Warning: YQVVRendererWithCD::CDWithVVValidateEntitiesToSkipArray:: found an invalid entity with "
                    "id={} at index {} in the ignore list",
                    skip[i], i);
    }
}

// Cross-checks the entity of a hit against the same mask the entity filter used. It only warns,
// and the collision is still returned. An id without an entity is passed over.
void YQVVRendererWithCD::CDWithVVValidateEntityVisibility(const CDParams& params, std::int32_t id) {
    const _Entity* e = GetEntity(id);
    if (!e || (CombinationBit(*e) & params.mEntityVisibilityMask)) return;
    if (!Every5s(cdLimits.visibility)) return;
    const char* g = (e->entityFlags & _Entity::kGlobalVisibility) ? "Y" : "N";
    const char* l = (e->entityFlags & _Entity::kLocalVisibility) ? "Y" : "N";
    vvlog::Warning("Warning: YQVVRendererWithCD::CDWithVVValidateEntityVisibility:: error in visibility test of "
                   "returned entity with id=",
                   id, ", globVis=", g, ", locVis=", l, "; mEntityVisibilityMask combo constr=",
                   params.mEntityVisibilityMask);
    YQ_LOG_WARN("Warning: YQVVRendererWithCD::CDWithVVValidateEntityVisibility:: error in visibility test of returned "
                "entity with id={}, globVis={}, locVis={}; mEntityVisibilityMask combo constr={}",
                id, g, l, params.mEntityVisibilityMask);
}

}  // namespace YQRendVolume
