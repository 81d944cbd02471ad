// Fuzz target: the physics stepper's configuration and the step with objects, springs,
// joints and influences made from untrusted bytes (any float, NaN and infinities
// included), with spring ends written directly (both naming one object, or objects the
// chains do not list the spring under). Checks: no crash or hang, a refused
// configuration leaves the stepper idle and nothing steps, the spring stage never leaves
// a NaN or infinite influence, and every pooled record comes back.

#include "kqPhys/KqCDVolume.h"
#include "kqPhys/KqPhysJoint.h"
#include "kqPhys/KqPhysStep.h"
#include "kqPhys/KqPhysWorld.h"
#include "kq_t/TCont.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t Byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    std::int32_t Int(std::int32_t lo, std::int32_t hi) { return lo + std::int32_t(Byte() % std::uint32_t(hi - lo + 1)); }
    std::int64_t Int64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | Byte();
        return std::int64_t(v);
    }
    // Mostly small numbers, sometimes raw bits (NaN, infinities, huge).
    float Float() {
        const std::uint8_t tag = Byte();
        if (tag < 220) return float(std::int8_t(Byte())) * 0.25f;
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | Byte();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};

void Fail() { std::abort(); }

struct Obj {
    std::uint32_t flags = 1;
    KqObjField<KqPhysKineticProps*> kinetic = nullptr;
    std::int32_t cls = 0;
    std::int32_t dyn = -1;
    bool hasTransform = true;
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::int32_t sphere[4] = {0, 0, 0, 0};
    float size = 0;
};

struct Objects final : KqPhysObjects {
    std::map<std::int32_t, Obj> table;
    bool Find(std::int32_t id, KqPhysObjectView& out) override {
        auto it = table.find(id);
        if (it == table.end()) return false;
        Obj& o = it->second;
        out.object = &o;
        out.flags = o.flags;
        out.kinetic = &o.kinetic;
        out.classIndex = o.cls;
        out.dynPropsIndex = o.dyn;
        out.hasTransform = o.hasTransform;
        std::memcpy(out.transform, o.transform, sizeof out.transform);
        std::memcpy(out.sphere, o.sphere, sizeof out.sphere);
        out.size = o.size;
        return true;
    }
    std::int32_t AddToCells(std::int32_t) override { return 0; }
    std::int32_t RemoveFromCells(std::int32_t) override { return 0; }
};

int gSteps = 0;

// Checks what the spring stage left, then drops it and sometimes wakes or sleeps.
std::int32_t StepFn(_KqPhysStepCtx& ctx, std::int32_t) {
    ++gSteps;
    for (const KqPhysStepInfluenceRec* r = ctx.kinetic->influences; r; r = r->next) {
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(r->vector[k]) || !std::isfinite(r->lever[k])) Fail();
        if (!std::isfinite(r->magnitude)) Fail();
    }
    ctx.kinetic->ClearInfluences();
    ctx.kinetic->lastUnits = ctx.step->units;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    Objects objects;
    {
        auto w = std::make_unique<_KqPhysWorld>();
        w->objects = &objects;
        const std::int32_t cls = w->AddClass(&StepFn, nullptr, "fuzz");
        const std::int32_t inert = w->AddClass(nullptr, nullptr, "inert");

        // Configuration: raw values, then the run's bounds (a long lag at a short step is
        // valid but slow).
        const std::int32_t first = in.Int(-1, 11), frame = in.Int(-1, 11), last = in.Int(-1, 11);
        std::int64_t lag = in.Int64() % 400000;
        std::int64_t base = in.Int64() % 20000;
        if (base > 0) base = std::max<std::int64_t>(base, 200);
        std::string err;
        const bool ok = KqPhysConfigureStepper(*w, first, frame, last, lag, base, &err);
        const bool valid = 1 <= first && first <= frame && frame <= last && last <= 10 && lag > 0;
        if (ok && !valid) Fail();
        if (!ok && (w->stepper.lagLimit != 0 || w->stepper.params.first != 0 || err.empty())) Fail();
        if (ok && w->stepper.nextDomain != first) Fail();

        // Objects.
        const int nObjects = in.Int(0, 12);
        for (int i = 0; i < nObjects; ++i) {
            const std::int32_t id = in.Int(0, 200);
            Obj& o = objects.table[id];
            if (!o.kinetic && (in.Byte() & 3)) o.kinetic = KqPhysKineticProps::Create();
            if (o.kinetic) {
                o.kinetic->domain = in.Int(-2, 12);
                o.kinetic->awakeLevel = in.Float();
                o.kinetic->dynamic = in.Byte() & 1;
                o.kinetic->simulated = in.Byte() & 3;
                for (int k = 0; k < 3; ++k) {
                    o.kinetic->linearVelocity[k] = in.Float();
                    o.kinetic->angularVelocity[k] = in.Float();
                }
                for (int k = in.Int(0, 3); k > 0; --k)
                    if (KqPhysStepInfluenceRec* r = o.kinetic->AddInfluence()) {
                        const float m = in.Float();
                        r->magnitude = std::isfinite(m) ? m : 0.5f;
                    }
            }
            o.flags = in.Byte();
            const std::uint8_t c = in.Byte();
            o.cls = c < 170 ? cls : (c < 200 ? inert : in.Int(-5, 5));
            if (in.Byte() & 1) {
                o.dyn = w->AddDynProps(true);
                if (_KqPhysDynamicProps* d = w->FindDynProps(o.dyn)) {
                    d->SetMass(in.Float());
                    const float I[3][3] = {{in.Float(), in.Float(), in.Float()},
                                           {in.Float(), in.Float(), in.Float()},
                                           {in.Float(), in.Float(), in.Float()}};
                    d->SetInertia(I, 0.05f, 0.1f);
                    if (!std::isfinite(d->invMass)) Fail();
                    for (float v : d->invInertia)
                        if (std::isnan(v)) Fail();
                }
            }
            o.hasTransform = in.Byte() & 7;
            for (int k = 12; k < 15; ++k) o.transform[k] = in.Float() * 8192.0f;
            o.sphere[3] = in.Int(-1, 100) * 100;
            o.size = in.Float() * 8192.0f;
            AddObjectToPhysics(*w, id, true, in.Byte() & 1);
        }

        // Springs.
        for (int i = in.Int(0, 8); i > 0; --i) {
            KqPhysics::_Spring* s = w->springs.AddSpring(in.Int(-3, 200), in.Int(-3, 200));
            if (!s) continue;
            for (int k = 0; k < 3; ++k) {
                s->endA.point[k] = in.Float();
                s->endB.point[k] = in.Float();
            }
            s->restLen = in.Float();
            s->maxExt = in.Float();
            s->maxCompr = in.Float();
            s->slack = in.Float();
            s->stiffness = in.Float();
            s->damping = in.Float();
            s->breakForce = in.Float();
            s->activity = in.Float();
            s->evalIntervalUs = in.Int64() % 1000000;
            s->lastLength = in.Float();
            // The ends are plain fields anyone may write: both naming one object, an
            // object no chain lists the spring under, an index out of range.
            const std::uint8_t ends = in.Byte();
            if (ends & 1) s->endA.oIdx = ends & 4 ? s->endB.oIdx : in.Int(-3, 200);
            if (ends & 2) s->endB.oIdx = ends & 8 ? s->endA.oIdx : in.Int(-3, 200);
            // Removal by either end at once, before the stage runs (the chains it walks
            // may hold this spring under ends it no longer names).
            if (ends & 16) w->springs.RemoveAllSprings(ends & 32 ? s->endA.oIdx : s->endB.oIdx);
        }

        // Joints, sometimes with their pools running dry.
        const std::uint8_t dry = in.Byte();
        SetCDPoolTakesLeft(dry < 40 ? dry % 8 : -1);
        const std::int32_t g = w->AddJointGroup();
        if (_KqPhysJointGroup* group = w->jointGroups.Find(g))
            for (int i = in.Int(0, 6); i > 0; --i)
                if (_KqPhysJoint* j = group->AddJoint(in.Byte() % 8)) {
                    j->SetObjects(in.Int(-1, 200), in.Int(-1, 200));
                    (void)j->Describe(in.Byte() & 1);
                    // Without a chain node the joint comes back unlinked: its caller's.
                    bool linked = false;
                    for (const KqPhysJointChain* n = group->head; n; n = n->next) linked = linked || n->value == j;
                    if (!linked) {
                        j->Cleanup();
                        TCont::Free(j);
                    }
                }
        SetCDPoolTakesLeft(-1);

        // Steps.
        std::int64_t target = 0;
        for (int call = in.Int(1, 4); call > 0; --call) {
            target += in.Int64() % 300000;
            const int before = gSteps;
            KqPhysRunStep(*w, call, target, 0);
            if (!ok && gSteps != before) Fail();
            std::string text;
            w->DumpDomains(text);
            w->DumpStepStats(text);
            w->ResetStepStats();
        }

        // Objects leave, some through the physics.
        for (auto& [id, o] : objects.table)
            if (in.Byte() & 1) RemoveObjectFromPhysics(*w, id, true, false, true);
    }
    for (auto& [id, o] : objects.table) KqPhysKineticProps::Destroy(o.kinetic, true);

    // Every record went back.
    if (GetTypeRecord<KqPhysKineticProps>()->GetUsedCount() != 0) Fail();
    if (GetTypeRecord<KqPhysStepInfluenceRec>()->GetUsedCount() != 0) Fail();
    if (GetTypeRecord<KqPhysics::_Spring>()->GetUsedCount() != 0) Fail();
    if (GetTypeRecord<_KqPhysJoint>()->GetUsedCount() != 0) Fail();
    if (GetTypeRecord<KqPhysIdChain>()->GetUsedCount() != 0) Fail();
    return 0;
}
