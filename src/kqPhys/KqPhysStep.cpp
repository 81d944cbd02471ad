#include "kqPhys/KqPhysStep.h"

#include "Core/Thread/Logging.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstring>

namespace {

void CopyCounters(std::uint32_t* dst) { std::memcpy(dst, KqPhysWorkCounters, sizeof KqPhysWorkCounters); }

void DiffCounters(std::uint32_t* since) {
    for (int k = 0; k < kKqPhysWorkCounters; ++k) since[k] = KqPhysWorkCounters[k] - since[k];
}

bool Configured(const _KqPhysSimParams& p) {
    return p.first >= 1 && p.first <= p.last && p.last <= _KqPhysSimParams::kDomains;
}

} // namespace

std::string KqPhysStampText(std::int64_t stamp) {
    return fmt::format("{},{},{} ({:.3f})", stamp / 1000000, (stamp / 1000) % 1000, stamp % 1000,
                       double(stamp) / 1e6);
}

// --- frames and steps ----------------------------------------------------------------------

std::int32_t _KqPhysStepper::BeginFrame(std::int32_t /*frameNumber*/, std::int64_t target) {
    if (target <= reachedStamp) return 1;
    if (lagLimit > 0 && target - lagLimit > reachedStamp) reachedStamp = target - lagLimit;
    _KqPhysStepFrame& F = Frame();
    std::memset(static_cast<void*>(&F), 0, sizeof F);
    F.frameIndex = frameCount;
    F.startStamp = reachedStamp;
    F.endStamp = reachedStamp + params.Domain(params.frameDomain).stepUs;
    F.units = unitsDone;
    F.reachesTarget = target <= F.endStamp;
    F.value = 0;
    CopyCounters(F.counters);
    return 0;
}

std::int32_t _KqPhysStepper::NextStep(std::int32_t frameNumber, std::int64_t userArg) {
    _KqPhysStepFrame& F = Frame();
    const std::int32_t c = nextDomain;
    if (c > params.last) return 1;
    if (c == params.first &&
        std::int32_t(F.endStamp - F.startStamp) <= params.Domain(params.first).stepUs * F.firstSteps)
        return 1;
    _KqPhysStepRec& E = F.steps[std::uint32_t(F.stepCount) % 3];
    const _KqPhysDomain& D = params.Domain(c);
    E.index = F.stepCount;
    E.domain = D.id;
    E.stepUs = D.stepUs;
    E.lastFirstDomainSteps = F.lastFirstDomainSteps;
    if (c == params.first) {
        F.units += D.units;
        E.startStamp = reachedStamp;
    } else {
        // A coarser step covers the interval the finer steps just advanced through.
        E.startStamp = reachedStamp - E.stepUs;
    }
    E.frameNumber = frameNumber;
    E.units = F.units;
    E.value = 0;
    E.endStamp = E.startStamp + E.stepUs;
    CopyCounters(E.counters);
    E.userArg = userArg;
    E.isLastInFrame = F.reachesTarget && E.endStamp == F.endStamp;
    if (E.domain == params.first) F.firstSteps += 1;
    F.lastFirstDomainSteps = firstDomainSteps;
    return 0;
}

void _KqPhysStepper::EndStep(std::int32_t /*frameNumber*/) {
    _KqPhysStepFrame& F = Frame();
    _KqPhysStepRec& E = F.steps[std::uint32_t(F.stepCount) % 3];
    if (E.domain == params.first) {
        reachedStamp += params.Domain(std::min(E.domain, params.last)).stepUs;
        firstDomainSteps += 1;
    }
    stepCount += 1;
    DiffCounters(E.counters);
    E.value = 0;
    F.stepCount += 1;
    const std::int32_t c = nextDomain;
    const std::int32_t k = params.Clamp(c) - 1;
    if (k >= 0 && k < _KqPhysSimParams::kDomains) {
        domainSteps[k] += 1;
        nextDomain = (domainSteps[k] & 1) ? params.first : c + 1;
    } else {
        nextDomain = params.last + 1;
    }
}

void _KqPhysStepper::EndFrame() {
    _KqPhysStepFrame& F = Frame();
    DiffCounters(F.counters);
    F.value = 0;
    frameCount += 1;
    unitsDone += 1 << (params.frameDomain - 1);
    reachedStamp = F.endStamp;
    nextDomain = params.first;
}

// --- one object ------------------------------------------------------------------------------

namespace {

// The report of a simulated object without kinetic props: pauses of 1 s, 2 s, 3 s, ...
KqPhysBackoff& NoPropsBackoff() {
    static KqPhysBackoff b{1.0};
    return b;
}

void ReportNoKineticProps(std::int32_t id, const KqPhysObjectCore& v) {
    if (!NoPropsBackoff().Allow(KqPhysNowS())) return;
    const char* name = v.name && *v.name ? v.name : "<invalid>";
    const char* path = v.path && *v.path ? v.path : "<invalid>";
    // Placed where the step's own source meets the object, whichever helper writes it.
    static constexpr spdlog::source_loc kPlace{"kqPhys/kqPhysStep", 440, "_KqPhysRunStep"};
    YQ_LOG_AT_PLACE(kPlace, spdlog::level::warn,
                    "_KqPhysRunStep: simulated object oid={} name='{} path='{}' does not have kinetic props\n", id,
                    name, path);
    LegacyLog()
        .PutText("Warning: _KqPhysRunStep: simulated object oid=")
        .PutInt(id)
        .PutText(" name='")
        .PutText(name)
        .PutText(" path='")
        .PutText(path)
        .PutText("' does not have kinetic props\n");
}

} // namespace

namespace {

// The context every step function of one step starts from: a fresh context with the
// step's records; each visit copies it (a copy of prepared bytes is cheaper than
// building the context anew for every object).
_KqPhysStepCtx StepContext(_KqPhysWorld& w, _KqPhysStepRec& E, _KqPhysDomain& D) {
    _KqPhysStepCtx ctx;
    ctx.stepper = &w.stepper;
    ctx.step = &E;
    ctx.domain = &D;
    ctx.world = &w;
    return ctx;
}

std::int32_t VisitObject(_KqPhysWorld& w, _KqPhysStepRec& E, const _KqPhysStepCtx& base, std::int32_t id,
                         _KqPhysStepStatCounter& stat) {
    stat.frameNumber = E.frameNumber;
    KqPhysObjectCore v;
    if (!w.FindObjectCore(id, v) || (v.flags & 15u) == 0) return 0;
    KqPhysKineticProps* props = v.kinetic ? *v.kinetic : nullptr;
    if (!props) {
        ReportNoKineticProps(id, v);
        return -1;
    }
    if (!props->simulated) {
        props->ClearInfluences();
        stat.visited += 1;
        stat.sleeping += 1;
        return 0;
    }
    if (props->lastUnits >= E.units) return 0;
    _KqPhysClass* cls = v.classIndex > 0 ? w.classes.Find(v.classIndex) : nullptr;
    if (!cls || !cls->step) {
        props->ClearInfluences();
        return 0;
    }
    // An awake level other than 0 is awake without a look at the influences.
    if (props->awakeLevel == 0.0f && !props->IsAwake(0.2f)) {
        props->ClearInfluences();
        stat.visited += 1;
        stat.sleeping += 1;
        return 0;
    }
    stat.visited += 1;
    _KqPhysStepCtx ctx = base;
    ctx.objectId = id;
    ctx.object = v.object;
    ctx.kinetic = props;
    ctx.cls = cls;
    return cls->step(ctx, E.domain);
}

// How many entries ahead the walk fetches: far enough to hide a miss to memory behind
// the visits in between.
constexpr std::size_t kFetchAhead = 16;

void FetchAhead(const KqPhysDomainOrder::Entry& e) {
    if (const char* k = static_cast<const char*>(e.kinetic)) {
        __builtin_prefetch(k + offsetof(KqPhysKineticProps, lastUnits));
        __builtin_prefetch(k + offsetof(KqPhysKineticProps, awakeLevel));
    }
    if (e.object) __builtin_prefetch(e.object);
}

bool Linked(const _KqPhysDomain::Bucket& b, const KqPhysIdChain* node) {
    for (const KqPhysIdChain* n = b.head; n; n = n->next)
        if (n == node) return true;
    return false;
}

// Visits the objects of domain D in chain order. The array walk stands for the chain
// walk as long as no step function changes a chain. After one does, the walk goes on
// over the chains as they now are, from the node the visit had read as the next (a step
// function may take its own object out of the domain); when that node was taken out as
// well, from the first later node of its bucket still linked.
void VisitDomain(_KqPhysWorld& w, _KqPhysStepRec& E, _KqPhysDomain& D, std::int32_t d,
                 _KqPhysStepStatCounter& stat) {
    const KqPhysDomainOrder* O = &w.DomainOrder(d);
    const _KqPhysStepCtx base = StepContext(w, E, D);
    std::size_t i = 0;
    for (bool again = true; again;) {
        again = false;
        const std::uint64_t changes = w.domainChanges;
        const KqPhysDomainOrder::Entry* e = O->entries.data();
        const std::size_t count = O->entries.size();
        for (std::size_t k = i; k < i + kFetchAhead && k < count; ++k) FetchAhead(e[k]);
        for (; i < count; ++i) {
            if (i + kFetchAhead < count) FetchAhead(e[i + kFetchAhead]);
            const std::int32_t b = e[i].bucket;
            const KqPhysIdChain* next = i + 1 < count && e[i + 1].bucket == b ? e[i + 1].node : nullptr;
            VisitObject(w, E, base, e[i].id, stat);
            if (w.domainChanges == changes) continue;
            if (next && !Linked(D.buckets[b], next)) {
                next = nullptr;
                for (std::size_t j = i + 1; j < count && e[j].bucket == b; ++j)
                    if (Linked(D.buckets[b], e[j].node)) {
                        next = e[j].node;
                        break;
                    }
            }
            O = &w.DomainOrder(d);
            const auto& now = O->entries;
            i = 0;
            while (i < now.size() && (now[i].bucket < b || (now[i].bucket == b && (!next || now[i].node != next))))
                ++i;
            again = true;
            break;
        }
    }
}

} // namespace

std::int32_t _KqPhysRunStep(_KqPhysWorld& w, _KqPhysStepRec& E, std::int32_t id, _KqPhysStepStatCounter& stat) {
    return VisitObject(w, E, StepContext(w, E, w.stepper.params.Domain(E.domain)), id, stat);
}

// --- the step driver ---------------------------------------------------------------------------

std::int32_t KqPhysRunStep(_KqPhysWorld& w, std::int32_t frameNumber, std::int64_t target, std::int64_t userArg) {
    _KqPhysStepper& s = w.stepper;
    w.ResetBtMaskCache();
    w.collisionRecords.clear();
    static std::int32_t timerReports = 0;
    static bool sameStampWarning = true;
    if (s.reachedStamp > target + 1000000) {
        if (--timerReports <= 0) {
            timerReports = 100;
            LegacyLog()
                .PutText("Error: KqPhysRunStep: Something is wrong with the timer!")
                .PutText(" Last stamp was ")
                .PutText(KqPhysStampText(s.reachedStamp).c_str())
                .PutText(", new stamp is ")
                .PutText(KqPhysStampText(target).c_str())
                .PutText("\n");
        }
    }
    if (s.reachedStamp > target && sameStampWarning) {
        sameStampWarning = false;
        LegacyLog().PutText("Warning: KqPhysRunStep: New stamp and last stamp are the same!\n");
    }
    // Idle until a configuration gives the stepper a range and a lag limit: without them
    // the domain records would be read out of range and a call could run unbounded frames.
    if (!Configured(s.params) || s.lagLimit <= 0 || s.nextDomain < s.params.first ||
        s.nextDomain > s.params.last + 1 || s.params.Domain(s.params.first).stepUs <= 0)
        return 0;

    while (s.BeginFrame(frameNumber, target) == 0) {
        while (s.NextStep(frameNumber, userArg) == 0) {
            const auto t0 = std::chrono::steady_clock::now();
            _KqPhysStepRec& E = s.Step();
            const std::int32_t d = s.params.Clamp(E.domain);
            KqPhysExecuteStep::ApplySimpleSprings(w, nullptr, E.startStamp, E.stepUs);
            _KqPhysStepStatCounter stat;
            VisitDomain(w, E, s.params.Domain(d), d, stat);
            s.EndStep(frameNumber);
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
            w.RecordStepStat(stat.frameNumber, us, stat.visited, stat.sleeping);
        }
        s.EndFrame();
    }
    return 0;
}

std::int32_t KqPhysRunStep(std::int32_t frameNumber, std::int64_t target, std::int64_t userArg) {
    return KqPhysRunStep(*GetKqPhysWorld(), frameNumber, target, userArg);
}
