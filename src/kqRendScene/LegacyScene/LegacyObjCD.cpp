// Collision detection between legacy scene objects: the case table and the pair walk.
#include "kqRendScene/LegacyScene/LegacyObjCD.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "kqPhys/KqCDHierarchy.h"
#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqCDVSegm.h"
#include "kqPhys/KqPhysCDReport.h"
#include "kqPhys/KqPhysKineticProps.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace {

// Candidate lists are bounded by the world's objects; this guards a broken link.
constexpr int kMaxCandidates = 1 << 22;
constexpr std::uint32_t kNoHistogram = 0x8000u;
constexpr int kRoutines = 12;  // collider form x (with hierarchy)

KqCDReportSubject Subject(const _ZdObj2_& o) noexcept {
    return KqCDReportSubject{o.flags, o.name.GetStr(), o.path.GetStr()};
}

Sphere<int> SceneSphere(const _ZdObj2_& o) noexcept {
    return Sphere<int>{{o.position[0], o.position[1], o.position[2]}, o.radius};
}

Sphere<float> AsFloat(const Sphere<int>& s) noexcept {
    return Sphere<float>{{float(s.centre[0]), float(s.centre[1]), float(s.centre[2])}, float(s.radius)};
}

yq::Vec3f CentreOf(const Sphere<int>& s) noexcept {
    return yq::Vec3f(float(s.centre[0]), float(s.centre[1]), float(s.centre[2]));
}

// Report sites of the case entries and the pair routines; each keeps its own state.
KqCDColliderReporter g_caseReporters[32];  // kind values 24 to 31 report too
KqCDReportGate g_unsupportedGates[32];
KqCDReportGate g_classGates[24];
KqCDCollideeReporter g_pairReporters[kRoutines];
KqCDReportGate g_selfGates[kRoutines];
KqCDReportGate g_segmentClassGate;

void ReportBadClass(_ZdObj2_& o, std::int32_t kindValue) {
    if (!g_classGates[kindValue].Pass(yq::GetAppTime(), 20, 5.0)) return;
    const char* name = o.name.GetStr();
    const std::string text = fmt::format("_KqCD: collider class index {} names no class: oidx={} legacy_name={}",
                                         o.physicsIndex, o.oidx, name ? name : "");
    {
        TLogStream& log = LegacyLog();
        auto hold = log.LockLine();
        log.PutColor(TLogColor::LightRed).PutText("Error: ").PutText(text.c_str()).PutColor(TLogColor::Grey).PutText("\n");
    }
    YQ_LOG_ERROR("{}", text);
}

void ReportSelfCollision(int routine, const _ZdObj2_& o) {
    if (!g_selfGates[routine].Pass(yq::GetAppTime(), 100, 10.0)) return;
    const char* name = o.name.GetStr();
    const char* path = o.path.GetStr();
    const std::string where = fmt::format("({:.2f},{:.2f},{:.2f})", o.position[0] / 8192.0, o.position[1] / 8192.0,
                                          o.position[2] / 8192.0);
    const char* tail =
        " - was there a multi-insertion to scene, or a missing removal, or missed marking as processed in an isect "
        "query?";
    const std::string line = fmt::format("Error: _KqCD: attempt to self-collide with oidx={} (\"{}\", path={}) at {}m{}\n",
                                         o.oidx, name && *name ? name : "?", path ? path : "", where, tail);
    {
        TLogStream& log = LegacyLog();
        auto hold = log.LockLine();
        log.PutColor(TLogColor::LightRed).PutText(line.c_str()).PutColor(TLogColor::Grey);
    }
    if (auto* logger = yq::Logging::GetLogger())
        logger->log(spdlog::source_loc{"kqPhys/kqPhysCD", 207, "_KqCD"}, spdlog::level::warn,
                    "_KqCD: attempt to self-collide with oidx={} legacy_name={} legacy_path={}{}", o.oidx,
                    name ? name : "", path ? path : "", tail);
}

// Whether a structure fits the declared simple kind (0 to 3) and a complex code (0 none).
bool Fits(const _KqCDVolumeStruc& v, std::uint32_t simple, std::uint32_t complexCode, bool anySimple) {
    static constexpr std::uint32_t kSimpleCode[4] = {0, 1, 3, 5};
    if (!anySimple) {
        if (v.SimpleType() != kSimpleCode[simple]) return false;
        if (simple != 0 && !v.simple) return false;
    }
    if (complexCode != 0 && (v.ComplexKind() != complexCode || !v.complex)) return false;
    return true;
}

// The gate of the collider's simple primitive against a collidee volume.
bool GateSphi(const CDCollider& c, const Sphere<int>& s, std::int32_t swell) {
    switch (c.form) {
        case CDCollider::kSphi: return ZdVolumeCDTestSphiSphi(c.sphi, s, swell);
        case CDCollider::kCaps: return ZdVolumeCDTestCapsSphi(c.caps, s, float(swell));
        case CDCollider::kBox: return ZdVolumeCDTestBoxSphi(c.box, s, float(swell));
        case CDCollider::kSphf: return ZdVolumeCDTestSphfSphi(c.sphf, s, float(swell));
        case CDCollider::kPoint:
            return ZdVolumeCDTestSphfSphi(Sphere<float>{{c.point.x, c.point.y, c.point.z}, 0.0f}, s, float(swell));
        case CDCollider::kSegm: return ZdVolumeCDTestSegmSphi(c.segm, s, float(swell));
    }
    return false;
}
bool GateCaps(const CDCollider& c, const Capsulef& k, std::int32_t swell) {
    switch (c.form) {
        case CDCollider::kSphi: return ZdVolumeCDTestSphiCaps(c.sphi, k, float(swell));
        case CDCollider::kCaps: return ZdVolumeCDTestCapsCaps(c.caps, k, float(swell), false);
        case CDCollider::kBox: return ZdVolumeCDTestCapsBox(k, c.box, float(swell));
        case CDCollider::kSphf: return ZdVolumeCDTestSphfCaps(c.sphf, k, float(swell));
        case CDCollider::kPoint: return ZdVolumeCDTestPointCapsSwell(c.point, k, float(swell));
        case CDCollider::kSegm: return ZdVolumeCDTestSegmCaps(c.segm, k, float(swell));
    }
    return false;
}
bool GateBox(const CDCollider& c, const ZdCDOBBm4& b, std::int32_t swell) {
    switch (c.form) {
        case CDCollider::kSphi: return ZdVolumeCDTestSphiBox(c.sphi, b, float(swell));
        case CDCollider::kCaps: return ZdVolumeCDTestCapsBox(c.caps, b, float(swell));
        case CDCollider::kBox: return ZdVolumeCDTestBoxBox(c.box, b, float(swell));
        case CDCollider::kSphf: return ZdVolumeCDTestSphereBox(c.sphf, b, float(swell));
        case CDCollider::kPoint: return ZdVolumeCDTestPointBox(c.point, b, float(swell));
        case CDCollider::kSegm: return ZdVolumeCDTestSegmBox(c.segm, b, float(swell));
    }
    return false;
}

// The collider side (hierarchy or simple primitive) against a collidee hierarchy.
int IsectHierarchy(const CDCollider& c, const _ZdvHierarchyElm* h, ZdCDRec& rec) {
    if (c.hierarchy) return ZdVolumeCDHieHie(c.hierarchy, h, rec, 0);
    switch (c.form) {
        case CDCollider::kSphi: return ZdVolumeCDHieSphi(c.sphi, h, rec, 0);
        case CDCollider::kCaps: return ZdVolumeCDHieCaps(c.caps, h, rec, 0);
        case CDCollider::kBox: return ZdVolumeCDHieBox(c.box, h, rec, 0);
        case CDCollider::kSphf: return ZdVolumeCDHieSphf(c.sphf, h, rec, 0);
        case CDCollider::kPoint: return ZdVolumeCDHiePoint(c.point, h, rec, 0);
        case CDCollider::kSegm: return ZdVolumeCDHieSegm(c.segm, h, rec, 0);
    }
    return 0;
}

// Collidee cases 0 to 3: the simple volumes, no gate (but with a collider hierarchy).
int IsectSimple(const CDCollider& c, const Sphere<int>* s, const Capsulef* k,
                const ZdCDOBBm4* b, ZdCDRec& rec, std::int32_t swell) {
    if (c.hierarchy) {
        if (s) return GateSphi(c, *s, swell) ? ZdVolumeCDHieSphi(*s, c.hierarchy, rec, 1) : 0;
        if (k) return GateCaps(c, *k, swell) ? ZdVolumeCDHieCaps(*k, c.hierarchy, rec, 1) : 0;
        return GateBox(c, *b, swell) ? ZdVolumeCDHieBox(*b, c.hierarchy, rec, 1) : 0;
    }
    switch (c.form) {
        case CDCollider::kSphi:
            if (s) return ZdVolumeCDIsectSphiSphi(c.sphi, *s, rec, 0);
            if (k) return ZdVolumeCDIsectSphfCaps(CentreOf(c.sphi), float(c.sphi.radius), *k, rec, 0);
            return ZdVolumeCDIsectSphereBox(AsFloat(c.sphi), *b, rec, 0);
        case CDCollider::kCaps:
            if (s) return ZdVolumeCDIsectSphfCaps(CentreOf(*s), float(s->radius), c.caps, rec, 1);
            if (k) return ZdVolumeCDIsectCapsCaps(c.caps, *k, rec, 0);
            return _ZdVolumeCDCapsBoxIsect(c.caps, *b, rec, 0);
        case CDCollider::kBox:
            if (s) return ZdVolumeCDIsectBoxSphi(c.box, *s, rec, 0);
            if (k) return _ZdVolumeCDCapsBoxIsect(*k, c.box, rec, 1);
            return _ZdVolumeCDBoxBoxIsect(c.box, *b, rec, 0);
        case CDCollider::kSphf: {
            const yq::Vec3f centre(c.sphf.centre[0], c.sphf.centre[1], c.sphf.centre[2]);
            if (s) return ZdVolumeCDIsectSphfSphi(c.sphf, *s, rec, 0);
            if (k) return ZdVolumeCDIsectSphfCaps(centre, c.sphf.radius, *k, rec, 0);
            return ZdVolumeCDIsectSphereBox(c.sphf, *b, rec, 0);
        }
        case CDCollider::kPoint:
            if (s) return ZdVolumeCDIsectPointSphf(c.point, CentreOf(*s), float(s->radius), rec, 0);
            if (k) return ZdVolumeCDIsectSphfCaps(c.point, 0.0f, *k, rec, 0);
            return 0;  // a point against a box records nothing
        case CDCollider::kSegm:
            if (s) return ZdVolumeCDIsectSegmSphi(c.segm, *s, rec, 0);
            if (k) return ZdVolumeCDIsectSegmCaps(c.segm, *k, rec, 0);
            return ZdVolumeCDIsectSegmBox(c.segm, *b, rec);
    }
    return 0;
}

// The collider side (hierarchy or simple primitive) against a world cell's voxels.
void IsectWorldCell(const CDCollider& c, CDWorldCellView& view, ZdCDRec& rec) {
    if (c.hierarchy) {
        ZdVolumeCDHieVSegm(c.hierarchy, view, rec, 0);
        return;
    }
    switch (c.form) {
        case CDCollider::kSphi: ZdVolumeCDVSegmSphi(c.sphi, view, rec, 0); break;
        case CDCollider::kCaps: ZdVolumeCDVSegmCaps(c.caps, view, rec, 0); break;
        case CDCollider::kBox: ZdVolumeCDVSegmBox(c.box, view, rec, 0); break;
        case CDCollider::kSphf: ZdVolumeCDVSegmSphf(c.sphf, view, rec, 0); break;
        case CDCollider::kPoint: ZdVolumeCDVSegmPoint(c.point, view, rec, 0); break;
        case CDCollider::kSegm: ZdVolumeCDVSegmSegm(c.segm, view, rec, 0); break;
    }
}

void CollideCandidate(LegacySceneWorld& w, _KqPhysWorld& pw, const CDCollider& c, int routine, _ZdObj2_& o,
                      ZdCDRec& rec, std::int32_t swell) {
    static constexpr std::int32_t kLines[16] = {0, 370, 385, 401, 424, 442, 460, 480,
                                                424, 442, 460, 480, 501, 519, 537, 555};
    const std::uint32_t kind = (o.flags >> 4) & 15u;
    // A scene sphere (kind 0) reads no volume record: skip its lookup.
    _KqCDVolumeStruc* v = kind != 0 ? CDFindVolume(w, o.wcVolume) : nullptr;
    const std::uint32_t simple = kind & 3u;
    const std::uint32_t complexCode = kind < 4 ? 0 : kind < 12 ? 1 : 2;
    const Sphere<int> S = SceneSphere(o);
    if (kind != 0 && (!v || !Fits(*v, simple, complexCode, simple == 0))) {
        g_pairReporters[routine].Report(Subject(o), v, kLines[kind]);
        return;
    }
    rec.pair[0] = c.object;
    rec.pair[1] = &o;
    const Sphere<int>* sphere = simple == 0 ? &S : simple == 1 ? v->SphereData() : nullptr;
    const Capsulef* caps = simple == 2 ? v->CapsuleData() : nullptr;
    const ZdCDOBBm4* box = simple == 3 ? v->OBoxData() : nullptr;
    if (complexCode == 0) {
        IsectSimple(c, sphere, caps, box, rec, swell);
        return;
    }
    const auto gate = [&] {
        return sphere ? GateSphi(c, *sphere, swell) : caps ? GateCaps(c, *caps, swell) : GateBox(c, *box, swell);
    };
    if (complexCode == 1) {
        if (gate()) IsectHierarchy(c, v->Hierarchy(), rec);
        return;
    }
    // A world cell: its view reads the voxels of the layer the segment names, through the
    // physics world's mask cache while that has room; it closes when the case ends.
    _KqVSegm& segment = *v->VoxelSegment();
    CDWorldCellView view(segment, w.FindSegmentLayer(segment.layer),
                         pw.btMaskCache.Enabled() ? &pw.btMaskCache : nullptr);
    if (gate()) IsectWorldCell(c, view, rec);
}

int RoutineOf(const CDCollider& c) noexcept { return int(c.form) * 2 + (c.hierarchy ? 1 : 0); }

// The class filter of a walk, with its last answer: neighbours mostly share a class,
// and the answer depends only on the class index while the walk runs (nothing in it
// writes the classes or the matrix), so a copy of it answers as it does.
struct ClassFilter {
    std::int32_t colliderRow;
    std::int32_t lastClass = 0;
    bool lastCollides = false;
    bool haveLast = false;

    bool Collides(const _KqPhysWorld& pw, std::int32_t classIndex) {
        if (haveLast && classIndex == lastClass) return lastCollides;
        const std::int32_t row = CDClassRow(pw, classIndex);
        lastClass = classIndex;
        lastCollides = row >= 0 && pw.Collides(colliderRow, row);
        haveLast = true;
        return lastCollides;
    }
};

// What the walk holds for one collider while it goes through the candidates.
struct WalkState {
    const CDCollider& c;
    std::int32_t colliderRow;
    std::int32_t swell;
    int routine;
    Sphere<int> gateSphere;
    Sphere<float> probe;
    mutable ClassFilter classes{colliderRow};

    bool ClassCollides(const _KqPhysWorld& pw, std::int32_t classIndex) const { return classes.Collides(pw, classIndex); }

    WalkState(const CDCollider& collider, std::int32_t row, const ZdCDRec& rec)
        : c(collider),
          colliderRow(row),
          swell(rec.swell < 0 ? 0 : rec.swell),
          routine(RoutineOf(collider)),
          gateSphere(collider.object ? SceneSphere(*collider.object) : collider.sphi),
          probe(collider.form == CDCollider::kPoint ? Sphere<float>{{collider.point.x, collider.point.y, collider.point.z}, 0.0f}
                                                    : collider.sphf) {}
};

// One candidate of the walk (its collected mark already cleared).
void WalkCandidate(LegacySceneWorld& w, _KqPhysWorld& pw, const WalkState& s, _ZdObj2_* o, ZdCDRec& rec) {
    if (o == s.c.object) {
        ReportSelfCollision(s.routine, *o);
        return;
    }
    if (o->kinetic && !o->kinetic->simulated) return;
    const Sphere<int> S = SceneSphere(*o);
    const bool near = s.c.object                      ? ZdVolumeCDTestSphiSphi(s.gateSphere, S, s.swell)
                      : s.c.form == CDCollider::kSegm ? ZdVolumeCDTestSegmSphi(s.c.segm, S, float(s.swell))
                                                      : ZdVolumeCDTestSphfSphi(s.probe, S, float(s.swell));
    if (!near) return;
    // A collidee without a class is never tested, whoever asks; a collider without a row
    // (the free probes, a ray of class 0) has no matrix row to filter by.
    if (o->physicsIndex <= 0 || (s.colliderRow >= 0 && !s.ClassCollides(pw, o->physicsIndex))) return;
    rec.EnableDirHistogram(pw.stepper.params.cdOptionFlag && !(o->flags & kNoHistogram));
    if (rec.debugList) {
        static const float kGreen[4] = {0, 1, 0, 1};
        rec.debugList->AddSphere(S, kGreen, 3, true);
    }
    if (o->ComplexKind() >= 4) {
        g_pairReporters[s.routine].Report(Subject(*o), CDFindVolume(w, o->wcVolume), 565);
        return;
    }
    CollideCandidate(w, pw, s.c, s.routine, *o, rec, s.swell);
}

void WalkCandidates(LegacySceneWorld& w, _KqPhysWorld& pw, const CDCollider& c, std::int32_t colliderRow,
                    const std::vector<_ZdObj2_*>& candidates, ZdCDRec& rec) {
    const WalkState s(c, colliderRow, rec);
    for (_ZdObj2_* o : candidates) WalkCandidate(w, pw, s, o, rec);
}

// The snapshot walk of a sphere collider without a hierarchy (and without a debug list),
// whose candidates are mostly scene spheres (declared kinds 0): WalkCandidate's steps
// for those in two passes. The first runs inside the snapshot's gather, which meets the
// candidates from the last to the first: it runs the checks and the gate inline and
// keeps, from the back of an array, the candidates that pass and every other candidate
// (for WalkCandidate), so that the array holds them in the query's order. The second
// makes their contacts in that order. Exact: the checks read the objects, the classes
// and the collision matrix, and nothing a contact or WalkCandidate writes (the record,
// the report gates, the statistics) is any of those; the gate's count is added at the
// end (nothing in the walk reads it). While the snapshot's copies are trusted the checks
// read them and never the candidates' records. The checks run in a tight loop whose loads
// overlap, where each contact's long call kept the next object's loads waiting.
void SphereWalk(LegacySceneWorld& w, _KqPhysWorld& pw, const CDCollider& c, std::int32_t colliderRow,
                SceneCellSnapshot& snapshot, ZdCDRec& rec, std::int32_t swell) {
    struct Due {
        _ZdObj2_* o;
        Sphere<int> sphere;
        std::uint32_t flags;  // kNoHistogram, or kSlow for WalkCandidate
    };
    static constexpr std::uint32_t kSlow = 1u;
    thread_local std::vector<Due> dues;
    try {
        if (dues.size() < snapshot.ObjectCount()) dues.resize(snapshot.ObjectCount());
    } catch (const std::bad_alloc&) {
        return;  // as a query that runs out of memory: nothing is walked
    }
    const std::int64_t ri = std::int64_t(c.sphi.radius) + swell;
    snapshot.SelectIntSphere(c.sphi.centre, std::int32_t(ri > INT32_MAX ? INT32_MAX : ri), c.object);
    const WalkState s(c, colliderRow, rec);
    Due* const end = dues.data() + snapshot.ObjectCount();
    Due* front = end;
    std::uint32_t gates = 0;
    const Sphere<int> gate = s.gateSphere;
    const std::int32_t gateSwell = s.swell;
    // In locals, so that the loop keeps them in registers: the gate's sums and the class
    // filter (a copy: its answers depend on the class index alone).
    const SphiOverlapGate overlaps(gate, gateSwell);
    ClassFilter classes{colliderRow};
    const bool anyClass = colliderRow < 0;
    // One candidate's checks from its fields (the record's, or the snapshot's copies of
    // them while those are trusted).
    const auto admit = [&](_ZdObj2_* o, std::uint32_t flags, const KqPhysKineticProps* kinetic,
                           const Sphere<int>& sphere, std::int32_t classIndex) {
        Due& d = front[-1];
        d.o = o;
        // The gather leaves the collider out (it is its skip), so only the kind decides.
        if (((flags >> 4) & 31u) != 0) {
            d.flags = kSlow;
            --front;
            return;
        }
        if (kinetic && !kinetic->simulated) return;
        d.sphere = sphere;
        d.flags = flags & kNoHistogram;
        ++gates;
        // The class answer is asked whatever the gate says: it writes only the filter's
        // last answer.
        const bool pass = overlaps(sphere) & (classIndex > 0) & (anyClass || classes.Collides(pw, classIndex));
        front -= pass ? 1 : 0;
    };
    if (snapshot.CopiesTrusted()) {
        snapshot.GatherCopiesBackward(c.object, [&](_ZdObj2_* o, const SceneCellSnapshot::ObjectCopy& k) {
            admit(o, k.flags, k.kinetic, k.sphere, k.classIndex);
        });
    } else {
        snapshot.GatherBackward(c.object, [&](_ZdObj2_* o) {
            admit(o, o->flags, o->kinetic, SceneSphere(*o), o->physicsIndex);
        });
    }
    const bool histogramOption = pw.stepper.params.cdOptionFlag;
    // Where the gate's sphere is the contact's (the scene sphere's case) and the record's
    // swell is still the gate's (a face-like contact of another candidate may change it),
    // the gate was the contact's own test.
    const bool gateIsTest = std::memcmp(&gate, &c.sphi, sizeof gate) == 0;
    for (const Due* d = front; d != end; ++d) {
        if (d->flags & kSlow) {
            WalkCandidate(w, pw, s, d->o, rec);
            continue;
        }
        rec.EnableDirHistogram(histogramOption && !d->flags);
        rec.pair[0] = c.object;
        rec.pair[1] = d->o;
        if (gateIsTest && rec.swell == gateSwell) ZdVolumeCDIsectSphiSphiOverlapping(c.sphi, d->sphere, rec, 0);
        else ZdVolumeCDIsectSphiSphi(c.sphi, d->sphere, rec, 0);
    }
    ZdCDStats::Add(ZdCDStats::kTestSphiSphi, gates);
}

ObjChain* CandidatesOf(LegacySceneWorld& w, const CDCollider& c, std::int32_t swell) {
    switch (c.form) {
        case CDCollider::kSphi: {
            const std::int64_t r = std::int64_t(c.sphi.radius) + swell;
            return w.ObjectsNearIntSphere(c.sphi.centre, std::int32_t(r > INT32_MAX ? INT32_MAX : r), false);
        }
        case CDCollider::kCaps: return w.ObjectsNearCapsule(c.caps, float(swell));
        case CDCollider::kBox: return w.ObjectsNearBox(c.box, float(swell));
        case CDCollider::kSphf:
        case CDCollider::kPoint:
        case CDCollider::kSegm: break;  // probes bring their own list
    }
    return nullptr;
}

// The candidates near the collider primitive, marks left for the walk to clear. The
// collider is marked as collected first, so the query leaves it out.
ObjChain* Candidates(LegacySceneWorld& w, const CDCollider& c, std::int32_t swell) {
    const bool marked = c.object && !(c.object->flags & _ZdObj2_::kCollected);
    if (marked) c.object->flags |= _ZdObj2_::kCollected;
    ObjChain* list = CandidatesOf(w, c, swell);
    if (marked) c.object->flags &= ~_ZdObj2_::kCollected;
    return list;
}

// The same candidates, in the same order, from a snapshot of the cells (no marks).
bool SnapshotCandidates(SceneCellSnapshot& snapshot, const CDCollider& c, std::int32_t swell,
                        std::vector<_ZdObj2_*>& out) {
    float centre[3], r;
    switch (c.form) {
        case CDCollider::kSphi: {
            const std::int64_t ri = std::int64_t(c.sphi.radius) + swell;
            return snapshot.NearIntSphere(c.sphi.centre, std::int32_t(ri > INT32_MAX ? INT32_MAX : ri), c.object, out);
        }
        case CDCollider::kCaps:
            return CDCapsuleQuerySphere(c.caps, float(swell), centre, r) && snapshot.NearSphere(centre, r, c.object, out);
        case CDCollider::kBox:
            return CDBoxQuerySphere(c.box, float(swell), centre, r) && snapshot.NearSphere(centre, r, c.object, out);
        case CDCollider::kSphf:
        case CDCollider::kPoint:
        case CDCollider::kSegm: break;
    }
    return false;
}

void RunCase(std::int32_t k, LegacySceneWorld& w, _KqPhysWorld& pw, _ZdObj2_* o, ZdCDRec& rec,
             SceneCellSnapshot* snapshot) {
    if (!o) return;
    static constexpr std::int32_t kLines[12] = {0, 709, 720, 732, 755, 767, 779, 791, 755, 767, 779, 791};
    CDCollider c;
    c.object = o;
    c.sphi = SceneSphere(*o);
    const std::int32_t site = k & 31;
    if (k != 0) {
        _KqCDVolumeStruc* v = CDFindVolume(w, o->wcVolume);
        if (!v) {
            g_caseReporters[site].Report(Subject(*o), nullptr, 697, 20, 5000);
            return;
        }
        if (k >= 12) {
            if (g_unsupportedGates[k & 31].Pass(yq::GetAppTime(), 20, 5.0))
                g_caseReporters[site].Report(Subject(*o), v, 837, 20, 5000);
            return;
        }
        const std::uint32_t simple = std::uint32_t(k) & 3u;
        if (!Fits(*v, simple, k < 4 ? 0 : 1, false)) {
            g_caseReporters[k].Report(Subject(*o), v, kLines[k], 20, 5000);
            return;
        }
        if (simple == 1) c.sphi = *v->SphereData();
        if (simple == 2) c.caps = *v->CapsuleData(), c.form = CDCollider::kCaps;
        if (simple == 3) c.box = *v->OBoxData(), c.form = CDCollider::kBox;
        if (k >= 4) c.hierarchy = v->Hierarchy();
    }
    // The class index comes from object data: one that names no class is refused.
    const std::int32_t row = CDClassRow(pw, o->physicsIndex);
    if (row < 0) {
        ReportBadClass(*o, k);
        return;
    }
    const std::int32_t swell = rec.swell < 0 ? 0 : rec.swell;
    if (snapshot) {
        if (c.form == CDCollider::kSphi && !c.hierarchy && !rec.debugList) {
            SphereWalk(w, pw, c, row, *snapshot, rec, swell);
            return;
        }
        thread_local std::vector<_ZdObj2_*> candidates;
        if (SnapshotCandidates(*snapshot, c, swell, candidates)) WalkCandidates(w, pw, c, row, candidates, rec);
        return;
    }
    if (ObjChain* list = Candidates(w, c, swell)) _KqCD(w, pw, c, row, list, rec, true);
}

template <int K>
void Entry(LegacySceneWorld& w, _KqPhysWorld& pw, _ZdObj2_* o, ZdCDRec& rec) {
    RunCase(K, w, pw, o, rec, nullptr);
}

}  // namespace

const CDObjCase CDObjCaseTable[24] = {
    &Entry<0>,  &Entry<1>,  &Entry<2>,  &Entry<3>,  &Entry<4>,  &Entry<5>,  &Entry<6>,  &Entry<7>,
    &Entry<8>,  &Entry<9>,  &Entry<10>, &Entry<11>, &Entry<12>, &Entry<13>, &Entry<14>, &Entry<15>,
    &Entry<16>, &Entry<17>, &Entry<18>, &Entry<19>, &Entry<20>, &Entry<21>, &Entry<22>, &Entry<23>};

void CDCollideObject(LegacySceneWorld& w, _KqPhysWorld& pw, _ZdObj2_* collider, ZdCDRec& rec) {
    if (!collider) return;
    const std::int32_t k = std::int32_t((collider->flags >> 4) & 31u);
    if (k < 24) CDObjCaseTable[k](w, pw, collider, rec);
    else RunCase(k, w, pw, collider, rec, nullptr);  // reports through the unsupported-kind path
}

void CDCollideObject(LegacySceneWorld& w, _KqPhysWorld& pw, _ZdObj2_* collider, ZdCDRec& rec,
                     SceneCellSnapshot& snapshot) {
    if (!collider) return;
    RunCase(std::int32_t((collider->flags >> 4) & 31u), w, pw, collider, rec, &snapshot);
}

std::int32_t CDClassRow(const _KqPhysWorld& pw, std::int32_t classIndex) noexcept {
    if (classIndex <= 0) return -1;
    const _KqPhysCDClass* c = pw.cdClasses.Find(classIndex);
    if (!c || c->row < 0 || c->row >= (1 << pw.matrixShift)) return -1;
    return c->row;
}

_KqCDVolumeStruc* CDFindVolume(LegacySceneWorld& w, std::int32_t index) noexcept { return w.volumes.Find(index); }

void _KqCD(LegacySceneWorld& w, _KqPhysWorld& pw, const CDCollider& c, std::int32_t colliderRow, ObjChain* list,
           ZdCDRec& rec, bool release) {
    const WalkState s(c, colliderRow, rec);
    // The nodes go back as they are read, under one hazard check of their pool.
    std::optional<TContRun<ObjChain>> nodes;
    if (release) nodes.emplace();
    int n = 0;
    for (ObjChain* node = list; node && n < kMaxCandidates; ++n) {
        _ZdObj2_* o = node->value;
        ObjChain* next = node->next;
        if (nodes) nodes->Free(node);
        node = next;
        if (!o) continue;
        o->flags &= ~_ZdObj2_::kCollected;
        WalkCandidate(w, pw, s, o, rec);
    }
}


namespace {

void CollideOne(LegacySceneWorld& w, _KqPhysWorld& pw, const CDCollider& c, _ZdObj2_* collidee, ZdCDRec& rec) {
    if (!collidee) return;
    ObjChain* node = TCont::Alloc<ObjChain>();
    if (!node) return;
    node->value = collidee;
    node->next = nullptr;
    _KqCD(w, pw, c, -1, node, rec, true);
}

}  // namespace

void CDCollideFreeSphere(LegacySceneWorld& w, _KqPhysWorld& pw, const Sphere<float>& s, _ZdObj2_* collidee,
                         ZdCDRec& rec) {
    CDCollider c;
    c.form = CDCollider::kSphf;
    c.sphf = s;
    CollideOne(w, pw, c, collidee, rec);
}

void CDCollidePoint(LegacySceneWorld& w, _KqPhysWorld& pw, const yq::Vec3f& p, _ZdObj2_* collidee, ZdCDRec& rec) {
    CDCollider c;
    c.form = CDCollider::kPoint;
    c.point = p;
    CollideOne(w, pw, c, collidee, rec);
}

void CDCollideSegment(LegacySceneWorld& w, _KqPhysWorld& pw, const ZdCDRaySegm& s, std::int32_t colliderClass,
                      ZdCDRec& rec) {
    std::int32_t row = -1;
    if (colliderClass > 0) {
        row = CDClassRow(pw, colliderClass);
        if (row < 0) {
            // A class from a caller's table that names none: nothing is tested rather
            // than everything (no filter) or a row read outside the matrix.
            if (g_segmentClassGate.Pass(yq::GetAppTime(), 20, 5.0))
                YQ_LOG_ERROR("_KqCD: segment collider class index {} names no class", colliderClass);
            return;
        }
    }
    CDCollider c;
    c.form = CDCollider::kSegm;
    c.segm = s;
    // The query leaves its marks for the walk to clear.
    if (ObjChain* list = CollectCellObjects(w.QueryCellsSegment(s.origin, s.dir, s.length), false))
        _KqCD(w, pw, c, row, list, rec, true);
}
