// The spring stage of the physics step: every spring between live objects whose ends may
// move (or that is still agitated) leaves a force influence on each end that can take one.

#include "Core/Thread/Logging.h"
#include "kqPhys/KqPhysSpring.h"
#include "kqPhys/KqPhysWorld.h"
#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

KqPhysSpringReports& SpringReportGates() {
    static KqPhysSpringReports gates;
    return gates;
}

namespace {

constexpr float kUnitsPerMetre = 8192.0f;

// An end as the stage reads it: its transform, kinetic and dynamic props by reference
// (the object's own world matrix where it keeps one, else `scratch`), its sphere by value.
struct SpringEnd {
    bool exists = false;
    KqPhysObjectRefs refs;
    KqPhysKineticProps* kin = nullptr;
    _KqPhysDynamicProps* dyn = nullptr;
    // The world matrix of an object that keeps none to point at (refs.transform may
    // point here, so an end is never copied).
    float scratch[16];

    SpringEnd() = default;
    SpringEnd(const SpringEnd&) = delete;
    SpringEnd& operator=(const SpringEnd&) = delete;

    bool HasTransform() const { return refs.transform != nullptr; }
    bool Complete() const { return exists && HasTransform() && kin; }
    bool Simulatable() const { return exists && dyn && kin && HasTransform(); }
    bool TakesForce() const { return exists && kin && dyn; }
};

// Fills `e` in place. What the stage reads of a missing end is `exists` alone.
void LookUpInto(_KqPhysWorld& w, std::int32_t idx, SpringEnd& e) {
    e.exists = idx >= 0 && w.FindObjectRefs(idx, e.refs, e.scratch);
    e.kin = e.exists ? e.refs.kinetic : nullptr;
    e.dyn = e.exists ? w.FindDynProps(e.refs.dynPropsIndex) : nullptr;
}

// The names and path of an end, for the reports (read only there: a lookup of the
// stage leaves them out).
KqPhysObjectCore CoreOf(_KqPhysWorld& w, std::int32_t idx, const SpringEnd& e) {
    KqPhysObjectCore core;
    if (!e.exists || !w.FindObjectCore(idx, core)) core = KqPhysObjectCore{};
    return core;
}

// The ends the stage looked up last, by the low bits of the object id: springs in a
// chain share an object with the spring before, and nothing the stage does changes what
// a lookup reads (it adds influences through the kinetic pointer and changes springs).
class SpringEndMemo {
public:
    const SpringEnd& Get(_KqPhysWorld& w, std::int32_t idx) {
        if (idx < 0) return none_;
        const std::uint32_t k = std::uint32_t(idx) % kSlots;
        if (ids_[k] != idx) {
            LookUpInto(w, idx, ends_[k]);
            ids_[k] = idx;
        }
        return ends_[k];
    }

    // Whether b's lookup would take the slot a's end is kept in.
    static bool Shares(std::int32_t a, std::int32_t b) {
        return a >= 0 && b >= 0 && a != b && std::uint32_t(a) % kSlots == std::uint32_t(b) % kSlots;
    }

private:
    static constexpr std::uint32_t kSlots = 4;
    // The ids apart from the ends, so that a slot's end is at a power-of-two stride.
    std::int32_t ids_[kSlots] = {-1, -1, -1, -1};
    SpringEnd ends_[kSlots];
    SpringEnd none_;
};

const char* NameOr(const SpringEnd& e, const KqPhysObjectCore& core, const char* fallback) {
    return e.exists && core.name && *core.name ? core.name : fallback;
}

const char* YesNo(bool b) { return b ? "Yes" : "No"; }

// The reports are rare: kept out of the spring's path, whose registers they would take.
[[gnu::cold, gnu::noinline]] void ReportRemoval(std::int32_t id, std::int32_t oid1, const char* name1,
                                                std::int32_t oid2, const char* name2) {
    YQ_LOG_ERROR("Error: KqPhysExecuteStep::ApplySimpleSprings: Removing spring (id={}) that has at least one invalid "
                 "object: oid1={} name1='{}' oid2={} name2='{}'",
                 id, oid1, name1, oid2, name2);
    LegacyLog()
        .PutColor(TLogColor::LightRed)
        .PutText(fmt::format("Error: KqPhysExecuteStep::ApplySimpleSprings: Removing spring (id={}) that has at least "
                             "one invalid object: oid1={} name1='{}' oid2={} name2='{}'\n",
                             id, oid1, name1, oid2, name2)
                     .c_str())
        .PutColor(TLogColor::Grey);
}

[[gnu::cold, gnu::noinline]] void ReportNoMover(_KqPhysWorld& w, const KqPhysics::_Spring& s, const SpringEnd& a,
                                               const SpringEnd& b) {
    if (!SpringReportGates().noMover.Allow(KqPhysNowS())) return;
    const KqPhysObjectCore ca = CoreOf(w, s.endA.oIdx, a), cb = CoreOf(w, s.endB.oIdx, b);
    const std::string text =
        fmt::format("Spring id={} has no object that can be simulated (influenced) now: oid1={} kin1={} name1='{}' "
                    "oid2={} kin2={} name2='{}'",
                    s.id, s.endA.oIdx, YesNo(a.kin), NameOr(a, ca, "<invalid>"), s.endB.oIdx, YesNo(b.kin),
                    NameOr(b, cb, "<invalid>"));
    YQ_LOG_INFO("KqPhysExecuteStep::ApplySimpleSprings: {}", text);
    LegacyLog()
        .PutColor(TLogColor::LightYellow)
        .PutText(("Note: KqPhysExecuteStep::ApplySimpleSprings: " + text + "\n").c_str())
        .PutColor(TLogColor::Grey);
}

[[gnu::cold, gnu::noinline]] void ReportCannotSimulate(_KqPhysWorld& w, const KqPhysics::_Spring& s,
                                                       const SpringEnd& a, const SpringEnd& b) {
    if (!SpringReportGates().cannotSimulate.Allow(KqPhysNowS())) return;
    std::string description;
    DumpSpring(s, description, " ");
    const KqPhysObjectCore ca = CoreOf(w, s.endA.oIdx, a), cb = CoreOf(w, s.endB.oIdx, b);
    auto path = [](const SpringEnd& e, const KqPhysObjectCore& c) {
        return e.exists && c.path && *c.path ? c.path : "<not set>";
    };
    const std::string objects = fmt::format(
        "o1='{}' kin1={} tm1={} path1='{}' o2='{}' kin2={} tm2={} path2='{}'", NameOr(a, ca, "<invalid>"),
        YesNo(a.kin), YesNo(a.exists && a.HasTransform()), path(a, ca),
        s.endB.oIdx == -1 ? "<terrain>" : NameOr(b, cb, "<invalid>"), YesNo(b.kin),
        YesNo(b.exists && b.HasTransform()), path(b, cb));
    YQ_LOG_WARN("Spring id={} connects two objects that cannot be simulated right now: {} objects: {}", s.id,
                description, objects);
    LegacyLog()
        .PutColor(TLogColor::LightYellow)
        .PutText(fmt::format("Warn: KqPhysExecuteStep::ApplySimpleSpring: Spring id={} connects two objects that "
                             "cannot be simulated right now: {}\n  objects: {}\n",
                             s.id, description, objects)
                     .c_str())
        .PutColor(TLogColor::Grey);
}

[[gnu::cold, gnu::noinline]] void ReportExceeded(const KqPhysics::_Spring& s) {
    if (!SpringReportGates().exceeded.Allow(KqPhysNowS())) return;
    std::string description;
    DumpSpring(s, description, " ");
    YQ_LOG_WARN("Spring id={} exceeded 10x its length: {}", s.id, description);
    LegacyLog()
        .PutColor(TLogColor::LightYellow)
        .PutText(fmt::format("Warn: KqPhysExecuteStep::ApplySimpleSpring: Spring id={} exceeded 10x its length: {}\n",
                             s.id, description)
                     .c_str())
        .PutColor(TLogColor::Grey);
}

// Four floats in one register: a transform's column (x, y, z and its fourth row), a
// point or a velocity (x, y, z and a lane nothing reads). Each lane does the scalar
// steps in the scalar order, so every x, y and z is the scalar result bit for bit.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));

// The 16 bytes at `p` as four lanes.
Float4 LoadLanes(const void* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

Float4 LoadColumn(const float* column) { return LoadLanes(column); }

// Lane I of v in every lane.
template <int I>
Float4 Broadcast(Float4 v) {
    return __builtin_shufflevector(v, v, I, I, I, I);
}

// An end record (object id, attach point) is one 16-byte load, and the kinetic record's
// velocities two: the linear one from the record's start (the first angular component
// rides in lane 3), the angular one from 8 bytes in (the last linear one in lane 0).
static_assert(sizeof(KqPhysics::_Spring::End) == 16 && offsetof(KqPhysics::_Spring::End, point) == 4);
static_assert(offsetof(KqPhysKineticProps, linearVelocity) == 0 &&
              offsetof(KqPhysKineticProps, angularVelocity) == 12);

// An influence record's lever, extra and vector follow one another, then the magnitude:
// each takes a whole-lane store whose fourth lane the next store overwrites.
static_assert(offsetof(KqPhysStepInfluenceRec, extra) == offsetof(KqPhysStepInfluenceRec, lever) + 12 &&
              offsetof(KqPhysStepInfluenceRec, vector) == offsetof(KqPhysStepInfluenceRec, extra) + 12 &&
              offsetof(KqPhysStepInfluenceRec, magnitude) == offsetof(KqPhysStepInfluenceRec, vector) + 12);

// Point (voxel units) and point velocity (m/s) of one end, in lanes 0 to 2.
[[gnu::always_inline]] inline void EndMotion(const SpringEnd& e, const KqPhysics::_Spring::End& end, Float4& point,
                                             Float4& vel) {
    const float* attach = end.point;
    if (!e.Complete()) {
        point = Float4{attach[0] * kUnitsPerMetre, attach[1] * kUnitsPerMetre, attach[2] * kUnitsPerMetre, 0.0f};
        vel = Float4{0.0f, 0.0f, 0.0f, 0.0f};
        return;
    }
    const float* m = e.refs.transform;
    const Float4 c0 = LoadColumn(m), c1 = LoadColumn(m + 4), c2 = LoadColumn(m + 8), c3 = LoadColumn(m + 12);
    // (0, x, y, z): the id's bits cleared (a small id reads as a denormal float).
    const Float4 at = (Float4)((Int4)LoadLanes(&end) & Int4{0, -1, -1, -1});
    const Float4 p = at * kUnitsPerMetre;
    // m[k] * p0 + m[4 + k] * p1 + m[8 + k] * p2 + m[12 + k], left to right, in lane k.
    point = c0 * Broadcast<1>(p) + c1 * Broadcast<2>(p) + c2 * Broadcast<3>(p) + c3;
    // attach x angular velocity, (a1 w2 - a2 w1, a2 w0 - a0 w2, a0 w1 - a1 w0), turned
    // into the world by the upper 3x3.
    const Float4 w = LoadLanes(reinterpret_cast<const char*>(e.kin) + 8);  // (lin z, w0, w1, w2)
    const Float4 c = __builtin_shufflevector(at, at, 2, 3, 1, 0) * __builtin_shufflevector(w, w, 3, 1, 2, 0) -
                     __builtin_shufflevector(at, at, 3, 1, 2, 0) * __builtin_shufflevector(w, w, 2, 3, 1, 0);
    const Float4 lin = LoadLanes(e.kin);  // (lin x, lin y, lin z, w0)
    vel = lin + c0 * Broadcast<0>(c) + c1 * Broadcast<1>(c) + c2 * Broadcast<2>(c);
}

// A spring with an end whose object is gone: every spring of the lost objects goes, this
// one too if no chain listed it, and the removal is reported. Rare: out of the loop,
// whose registers it would take.
[[gnu::cold, gnu::noinline]] void RemoveWithLostEnd(_KqPhysWorld& w, std::int32_t i, KqPhysics::_Spring* s,
                                                    const SpringEnd& a, const SpringEnd& b) {
    KqPhysics::SpringManager& m = w.springs;
    const std::int32_t id = s->id, oid1 = s->endA.oIdx, oid2 = s->endB.oIdx;
    const std::string name1 = NameOr(a, CoreOf(w, oid1, a), "invalid");
    const std::string name2 = oid2 == -1 ? "terrain" : NameOr(b, CoreOf(w, oid2, b), "invalid");
    if (!a.exists) m.RemoveAllSprings(oid1);
    if (!b.exists && oid2 != -1) m.RemoveAllSprings(oid2);
    // A spring that no object's chain listed would stay and be reported every step: it
    // goes here.
    if (m.springs.Find(i) == s) {
        if (oid2 >= 0 && std::size_t(oid2) < m.objectSprings.size())
            KqPhysics::SpringManager::UnlinkSpringFromObject(m.objectSprings[std::size_t(oid2)], i);
        if (oid1 >= 0 && std::size_t(oid1) < m.objectSprings.size())
            KqPhysics::SpringManager::UnlinkSpringFromObject(m.objectSprings[std::size_t(oid1)], i);
        TCont::Free(s);
        m.springs[i] = nullptr;
        m.springs.Remove(i);
    }
    ReportRemoval(id, oid1, name1.c_str(), oid2, name2.c_str());
}

using InfluenceRun = TContRun<KqPhysStepInfluenceRec>;

// What every spring of a stage shares, passed as one argument (the call then takes its
// arguments in registers alone). `run` is held on the influence pool by the caller
// (named first).
struct SpringStep {
    _KqPhysWorld& w;
    std::int64_t stepTimeUs;
    std::int64_t stepValue;
    InfluenceRun& run;
};

void ApplySpring(const SpringStep& step, KqPhysics::_Spring& s, const SpringEnd& a, const SpringEnd& b);

} // namespace

namespace KqPhysExecuteStep {

void ApplySimpleSprings(_KqPhysWorld& w, void* /*scratch*/, std::int64_t stepTimeUs, std::int64_t stepValue) {
    KqPhysics::SpringManager& m = w.springs;
    SpringEndMemo ends;
    // An end whose slot the other end holds is looked up apart, into this.
    SpringEnd apart;
    // The stage's influence records come from one run on their pool (one hazard check
    // instead of one per spring). Nothing the stage calls meanwhile touches that pool:
    // lookups read objects, reports write logs, removals give back springs and chains.
    KqPhysKineticProps::NameInfluencePool();
    InfluenceRun run;
    const SpringStep step{w, stepTimeUs, stepValue, run};
    for (std::int32_t i = 0; i < m.springs.End(); ++i) {
        KqPhysics::_Spring* s = m.springs.Find(i);
        if (!s) continue;
        const SpringEnd& a = ends.Get(w, s->endA.oIdx);
        const bool shares = ends.Shares(s->endA.oIdx, s->endB.oIdx);
        if (shares) LookUpInto(w, s->endB.oIdx, apart);
        const SpringEnd& b = shares ? apart : ends.Get(w, s->endB.oIdx);
        if (!a.exists || (!b.exists && s->endB.oIdx != -1)) {
            RemoveWithLostEnd(w, i, s, a, b);
            continue;
        }
        if (!s->enabled || s->broken) continue;
        bool aMover = false;
        if (a.kin) {
            aMover = a.kin->dynamic && a.kin->IsAwake(0.0f);
        } else if (!b.kin && s->endB.oIdx != -1) {
            ReportNoMover(w, *s, a, b);
            continue;
        }
        // The second end is asked only when the first end and the spring's own activity
        // leave the spring still (the tests only read).
        if (!aMover && s->activity < 0.05f) {
            const bool bMover = s->endB.oIdx != -1 && b.kin && b.kin->dynamic && b.kin->IsAwake(0.0f);
            if (!bMover) continue;
        }
        // The ends just looked up serve the spring itself.
        ApplySpring(step, *s, a, b);
    }
}

void ApplySimpleSpring(_KqPhysWorld& w, void* /*scratch*/, std::int32_t springId, std::int64_t stepTimeUs,
                       std::int64_t stepValue) {
    KqPhysics::_Spring* sp = w.springs.Find(springId);
    if (!sp) return;
    KqPhysKineticProps::NameInfluencePool();
    InfluenceRun run;
    SpringEnd a, b;
    LookUpInto(w, sp->endA.oIdx, a);
    LookUpInto(w, sp->endB.oIdx, b);
    ApplySpring(SpringStep{w, stepTimeUs, stepValue, run}, *sp, a, b);
}

} // namespace KqPhysExecuteStep

namespace {

void ApplySpring(const SpringStep& step, KqPhysics::_Spring& s, const SpringEnd& a, const SpringEnd& b) {
    _KqPhysWorld& w = step.w;
    const std::int64_t stepTimeUs = step.stepTimeUs;
    InfluenceRun& run = step.run;
    if (!a.Simulatable() && !b.Simulatable()) {
        ReportCannotSimulate(w, s, a, b);
        return;
    }
    Float4 pointA, velA, pointB, velB;
    EndMotion(a, s.endA, pointA, velA);
    EndMotion(b, s.endB, pointB, velB);
    const Float4 dv = pointB - pointA;
    const float d[3] = {dv[0], dv[1], dv[2]};
    const float L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Not finite (a hostile transform or attach point): no direction, no force.
    // A finite length means that both points are finite, so is every difference `d`:
    // a NaN or infinite coordinate on either side, or a difference that overflows,
    // makes the length NaN or infinite. The checks below lean on that.
    if (!std::isfinite(L) || L / kUnitsPerMetre < 0.001f) return;
    // Past the gate L is at least 8.192, where adding 1e-18 rounds back to L (half its
    // ulp is above 4e-7): the guard against a zero length is L itself, bit for bit.
    const Float4 dirLanes = dv / L;  // lane 3 is never read
    const float dir[3] = {dirLanes[0], dirLanes[1], dirLanes[2]};
    const float extRaw = L / kUnitsPerMetre - s.restLen;
    if (std::fabs(extRaw) < s.slack) return;
    float ext = extRaw;
    if (s.maxCompr != 0.0f) ext = std::max(ext, -s.maxCompr);
    if (s.maxExt != 0.0f) ext = std::min(ext, s.maxExt);
    const float Fs = s.stiffness * ext;
    if (s.breakForce != 0.0f && Fs > s.breakForce) s.broken = true;
    const Float4 rel = velB - velA;
    const float relSpeed = rel[0] * dir[0] + rel[1] * dir[1] + rel[2] * dir[2];
    const float F = Fs + s.damping * relSpeed;
    if (std::fabs(F) > 10.0f * s.stiffness) ReportExceeded(s);

    if (stepTimeUs - s.lastEvalStamp >= s.evalIntervalUs) {
        float mass = 1.0f, radius = kUnitsPerMetre;
        if (a.dyn && b.dyn) {
            mass = std::min(a.dyn->mass, b.dyn->mass);
            radius = float(std::min(a.refs.sphere[3], b.refs.sphere[3]));
        } else if (a.dyn || b.dyn) {
            const SpringEnd& e = a.dyn ? a : b;
            mass = e.dyn->mass;
            radius = float(e.refs.sphere[3]);
        }
        // An interval of 0 or less would divide by zero: it counts as one microsecond.
        const double intervalS = double(std::max<std::int64_t>(s.evalIntervalUs, 1)) * 1e-6;
        const float speed = float(std::fabs(extRaw - s.lastLength) / intervalS);
        const float a1 = std::min(1.0f, speed * s.stiffness / std::max(0.001f, mass));
        const float dotLast = dir[0] * s.lastDirection[0] + dir[1] * s.lastDirection[1] + dir[2] * s.lastDirection[2];
        const float a2 = (0.5f - 0.5f * dotLast) * speed / std::max(0.001f, radius / kUnitsPerMetre);
        s.lastLength = extRaw;
        for (int k = 0; k < 3; ++k) s.lastDirection[k] = dir[k];
        s.lastForce = Fs;
        s.lastEvalStamp = stepTimeUs;
        s.lastEvalUnits = step.stepValue;
        const float activity = std::max(a1, a2);
        // A NaN or infinite activity (hostile mass or stiffness) counts as fully agitated.
        s.activity = std::isfinite(activity) ? activity : 1.0f;
    }

    // A force that is not finite (hostile spring values) leaves no influence. The
    // direction is finite here: finite differences over a finite length of at least 8.
    if (!std::isfinite(F)) return;
    KqPhysKineticProps* const ka = a.TakesForce() ? a.kin : nullptr;
    KqPhysKineticProps* const kb = b.TakesForce() ? b.kin : nullptr;
    // Each end's record is written once, in the pool's record (the wake levels read no
    // influence, so they may be taken before the records chain).
    auto fill = [&](int k, KqPhysStepInfluenceRec& r) {
        const SpringEnd& e = k == 0 ? a : b;
        const SpringEnd& other = k == 0 ? b : a;
        const float sign = k == 0 ? 1.0f : -1.0f;
        const Float4& p = k == 0 ? pointA : pointB;
        // The lever needs no finiteness check: the point is finite (see the length's
        // gate) and so is a centre converted from an integer; their difference is too
        // (it can round to the float's largest value, never past it).
        Int4 centre;
        std::memcpy(&centre, e.refs.sphere, sizeof centre);
        const Float4 lever = (p - __builtin_convertvector(centre, Float4)) / kUnitsPerMetre;
        const Float4 force = sign * F * dirLanes;
        const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
        // Whole-lane stores, each one's fourth lane overwritten by the next: lever,
        // extra (zero), vector, then the magnitude.
        char* const bytes = reinterpret_cast<char*>(&r);
        r.flags = 1u;
        std::memcpy(bytes + offsetof(KqPhysStepInfluenceRec, lever), &lever, sizeof lever);
        std::memcpy(bytes + offsetof(KqPhysStepInfluenceRec, extra), &zero, sizeof zero);
        std::memcpy(bytes + offsetof(KqPhysStepInfluenceRec, vector), &force, sizeof force);
        float wake = s.activity;
        if (other.kin && other.kin->awakeLevel > wake) wake = other.kin->awakeLevel;
        if (!std::isfinite(wake)) wake = 1.0f;
        r.magnitude = wake;
    };
    // Both ends' records in one trip to the pool, first end first.
    KqPhysStepInfluenceRec* records[2];
    KqPhysKineticProps::AddInfluencesFilled(run, ka, kb, fill, records);
}

} // namespace
