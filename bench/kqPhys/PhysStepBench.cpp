// The physics step: KqPhysRunStep over 1,000 and 10,000 objects in three domains with an
// empty class step function, against a plain loop calling the function through its
// pointer for the same ids in the same order (building a fresh context per call, and
// copying a prepared one as the stepper does), and against that loop with the call
// inlined (the context then never exists); heap allocations are counted per step. The
// spring stage over 10,000 springs against a plain Hooke's-law loop. All sides run in
// the same iteration and the counters report their ratios.

#include "kqPhys/KqPhysStep.h"
#include "kqPhys/KqPhysWorld.h"

#include "../BenchThreadClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "../CountingAllocations.h"

namespace {

struct Obj {
    KqObjField<KqPhysKineticProps*> kinetic = nullptr;
    std::int32_t dyn = -1;
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct Objects final : KqPhysObjects {
    std::vector<Obj> table;
    std::int32_t cls = 0;
    bool FindCore(std::int32_t id, KqPhysObjectCore& out) override {
        if (id < 0 || std::size_t(id) >= table.size()) return false;
        Obj& o = table[std::size_t(id)];
        out.object = &o;
        out.flags = 1;
        out.kinetic = &o.kinetic;
        out.classIndex = cls;
        out.dynPropsIndex = o.dyn;
        return true;
    }
    bool Find(std::int32_t id, KqPhysObjectView& out) override {
        if (!FindCore(id, out)) return false;
        const Obj& o = table[std::size_t(id)];
        out.hasTransform = true;
        std::memcpy(out.transform, o.transform, sizeof out.transform);
        out.sphere[0] = std::int32_t(o.transform[12]);
        out.sphere[3] = 4096;
        return true;
    }
    // The same values as Find's view, the transform by reference (as the program's
    // objects give a joint's kept world matrix).
    bool FindRefs(std::int32_t id, KqPhysObjectRefs& out, float (&)[16]) override {
        if (id < 0 || std::size_t(id) >= table.size()) return false;
        const Obj& o = table[std::size_t(id)];
        out.transform = o.transform;
        out.kinetic = o.kinetic;
        out.dynPropsIndex = o.dyn;
        out.sphere[0] = std::int32_t(o.transform[12]);
        out.sphere[1] = out.sphere[2] = 0;
        out.sphere[3] = 4096;
        return true;
    }
    std::int32_t AddToCells(std::int32_t) override { return 0; }
    std::int32_t RemoveFromCells(std::int32_t) override { return 0; }
};

std::int64_t gVisits = 0;
std::int32_t EmptyStep(_KqPhysStepCtx&, std::int32_t) {
    ++gVisits;
    benchmark::ClobberMemory();
    return 0;
}

struct StepWorld {
    std::unique_ptr<_KqPhysWorld> world = std::make_unique<_KqPhysWorld>();
    Objects objects;
    StepWorld(std::int32_t count) {
        world->objects = &objects;
        objects.cls = world->AddClass(&EmptyStep, nullptr, "empty");
        KqPhysConfigureStepper(*world, 1, 3, 3, 1000000, 5000, nullptr);
        objects.table.resize(std::size_t(count));
        for (std::int32_t i = 0; i < count; ++i) {
            objects.table[std::size_t(i)].kinetic = KqPhysKineticProps::Create();
            objects.table[std::size_t(i)].kinetic->domain = 1 + i % 3;
            AddObjectToPhysics(*world, i, true, false);
        }
    }
    ~StepWorld() {
        world.reset();
        for (Obj& o : objects.table) KqPhysKineticProps::Destroy(o.kinetic, true);
    }
};

void BM_RunStep(benchmark::State& state) {
    StepWorld s(std::int32_t(state.range(0)));
    _KqPhysWorld& w = *s.world;
    // The plain side: the ids of each domain in bucket order, visited 1, 1, 2, 1, 1, 2, 3.
    std::vector<std::int32_t> ids[3];
    for (int d = 0; d < 3; ++d)
        for (const auto& b : w.stepper.params.domains[d].buckets)
            for (const KqPhysIdChain* n = b.head; n; n = n->next) ids[d].push_back(n->value);
    const int order[7] = {0, 0, 1, 0, 0, 1, 2};
    std::int64_t target = 0;
    double stepped = 0, plain = 0, plainCopy = 0, inlined = 0;
    long allocations = 0;
    std::int64_t steps = 0;
    KqPhysRunStep(w, 0, target += 20000, 0);  // warms the pools and the statistics
    // Called through a pointer as the stepper calls a class's function: a direct call
    // would be inlined and the context it is handed optimised away.
    KqPhysStepFn step = &EmptyStep;
    benchmark::DoNotOptimize(step);
    auto plainLoop = [&](auto call) {
        for (int d : order)
            for (std::int32_t id : ids[d]) {
                _KqPhysStepCtx ctx;
                ctx.objectId = id;
                ctx.kinetic = s.objects.table[std::size_t(id)].kinetic;
                call(ctx, d + 1);
            }
    };
    // The plain loop with the context copied from a prepared one.
    const _KqPhysStepCtx prepared;
    auto copyLoop = [&] {
        for (int d : order)
            for (std::int32_t id : ids[d]) {
                _KqPhysStepCtx ctx = prepared;
                ctx.objectId = id;
                ctx.kinetic = s.objects.table[std::size_t(id)].kinetic;
                step(ctx, d + 1);
            }
    };
    for (auto _ : state) {
        w.ResetStepStats();
        const long a0 = gAllocations.load();
        const double t0 = BenchThreadSeconds();
        KqPhysRunStep(w, 1, target += 20000, 0);
        const double t1 = BenchThreadSeconds();
        allocations += gAllocations.load() - a0;
        plainLoop(step);
        const double t2 = BenchThreadSeconds();
        // The same with the call inlined: the context never exists.
        plainLoop([](_KqPhysStepCtx& ctx, std::int32_t d) { return EmptyStep(ctx, d); });
        const double t3 = BenchThreadSeconds();
        copyLoop();
        const double t4 = BenchThreadSeconds();
        stepped += t1 - t0;
        plain += t2 - t1;
        inlined += t3 - t2;
        plainCopy += t4 - t3;
        steps += 7;
        state.SetIterationTime(t1 - t0);
    }
    state.counters["run/plain"] = plain > 0 ? stepped / plain : 0;
    state.counters["run/plaincopy"] = plainCopy > 0 ? stepped / plainCopy : 0;
    state.counters["run/inlined"] = inlined > 0 ? stepped / inlined : 0;
    state.counters["allocs/step"] = double(allocations) / double(steps);
    state.SetItemsProcessed(state.iterations() * 7 * state.range(0) / 3);
}
BENCHMARK(BM_RunStep)->Arg(1000)->Arg(10000)->UseManualTime();
// bench-goal: BM_RunStep/10000 run/plain <= 1.5

void BM_SpringStage(benchmark::State& state) {
    constexpr std::int32_t kSprings = 10000;
    StepWorld s(kSprings + 1);
    _KqPhysWorld& w = *s.world;
    for (std::int32_t i = 0; i <= kSprings; ++i) {
        Obj& o = s.objects.table[std::size_t(i)];
        o.transform[12] = float(i) * 1.5f * 8192.0f;
        o.dyn = w.AddDynProps(true);
        w.FindDynProps(o.dyn)->SetMass(1.0f);
        // Turning, so every end's velocity has a part from the angular velocity.
        o.kinetic->angularVelocity[1] = 0.25f;
        o.kinetic->linearVelocity[0] = 0.1f * float(i % 7);
    }
    for (std::int32_t i = 0; i < kSprings; ++i) {
        KqPhysics::_Spring* sp = w.springs.AddSpring(i, i + 1);
        // Off-centre attach points, and both limits set.
        sp->endA.point[1] = 0.25f;
        sp->endB.point[2] = -0.25f;
        sp->maxExt = 0.4f;
        sp->maxCompr = 0.3f;
    }
    // The plain side, the same physics per spring over a contiguous array: both ends'
    // attach points through their transforms, their velocities with the turning part,
    // the direction, slack, both limits, Hooke's law with damping, and each end's force
    // and lever.
    struct PlainEnd {
        float r[9];  // the transform's upper 3x3, column after column
        float t[3];  // its translation
        float lin[3], ang[3], centre[3], attach[3];
    };
    struct PlainSpring {
        PlainEnd e[2];
        float rest, slack, maxExt, maxCompr, k, c;
    };
    // Each end's force goes onto its own object's list (a record linked in front of the
    // object's head), as the stage chains each influence to its end's kinetic record.
    struct PlainForce {
        float vector[3], lever[3];
        PlainForce* next;
    };
    std::vector<PlainSpring> plainSprings(static_cast<std::size_t>(kSprings));
    std::vector<PlainForce> plainForces(static_cast<std::size_t>(2 * kSprings));
    std::vector<PlainForce*> plainHeads(static_cast<std::size_t>(kSprings + 1), nullptr);
    for (std::int32_t i = 0; i < kSprings; ++i) {
        const KqPhysics::_Spring& sp = *w.springs.Find(i);
        PlainSpring& p = plainSprings[std::size_t(i)];
        for (int k = 0; k < 2; ++k) {
            const Obj& o = s.objects.table[std::size_t(i + k)];
            for (int c = 0; c < 3; ++c) {
                for (int r = 0; r < 3; ++r) p.e[k].r[3 * c + r] = o.transform[4 * c + r];
                p.e[k].t[c] = o.transform[12 + c];
                p.e[k].lin[c] = o.kinetic->linearVelocity[c];
                p.e[k].ang[c] = o.kinetic->angularVelocity[c];
                p.e[k].centre[c] = float(std::int32_t(o.transform[12 + c]));
                p.e[k].attach[c] = (k == 0 ? sp.endA : sp.endB).point[c];
            }
        }
        p.rest = sp.restLen, p.slack = sp.slack, p.maxExt = sp.maxExt, p.maxCompr = sp.maxCompr;
        p.k = sp.stiffness, p.c = sp.damping;
    }
    // The first plain loop, kept for comparison: positions and Hooke's law with damping
    // only (no transforms, turning, limits or levers).
    struct Hooke {
        float pa[3], pb[3], va[3], vb[3];
        float rest, k, c;
        float fa[3], fb[3];
    };
    std::vector<Hooke> hookeSprings(static_cast<std::size_t>(kSprings));
    for (std::int32_t i = 0; i < kSprings; ++i)
        hookeSprings[std::size_t(i)] = {{float(i) * 1.5f * 8192.0f, 0, 0},
                                        {float(i + 1) * 1.5f * 8192.0f, 0, 0},
                                        {0, 0, 0},
                                        {0, 0, 0},
                                        1.0f,
                                        200.0f,
                                        5.0f,
                                        {},
                                        {}};
    double stage = 0, plain = 0, hooke = 0;
    std::int64_t t = 0;
    for (auto _ : state) {
        const double t0 = BenchThreadSeconds();
        KqPhysExecuteStep::ApplySimpleSprings(w, nullptr, t += 5000, 1);
        const double t1 = BenchThreadSeconds();
        for (std::size_t i = 0; i < plainSprings.size(); ++i) {
            const PlainSpring& p = plainSprings[i];
            float pt[2][3], vel[2][3];
            for (int e = 0; e < 2; ++e) {
                const PlainEnd& q = p.e[e];
                const float a[3] = {q.attach[0] * 8192.0f, q.attach[1] * 8192.0f, q.attach[2] * 8192.0f};
                const float c[3] = {q.attach[1] * q.ang[2] - q.attach[2] * q.ang[1],
                                    q.attach[2] * q.ang[0] - q.attach[0] * q.ang[2],
                                    q.attach[0] * q.ang[1] - q.attach[1] * q.ang[0]};
                for (int k = 0; k < 3; ++k) {
                    pt[e][k] = q.r[k] * a[0] + q.r[3 + k] * a[1] + q.r[6 + k] * a[2] + q.t[k];
                    vel[e][k] = q.lin[k] + q.r[k] * c[0] + q.r[3 + k] * c[1] + q.r[6 + k] * c[2];
                }
            }
            const float d[3] = {pt[1][0] - pt[0][0], pt[1][1] - pt[0][1], pt[1][2] - pt[0][2]};
            const float L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const float dir[3] = {d[0] / L, d[1] / L, d[2] / L};
            const float extRaw = L / 8192.0f - p.rest;
            if (std::fabs(extRaw) < p.slack) continue;
            const float ext = std::min(std::max(extRaw, -p.maxCompr), p.maxExt);
            const float rel = (vel[1][0] - vel[0][0]) * dir[0] + (vel[1][1] - vel[0][1]) * dir[1] +
                              (vel[1][2] - vel[0][2]) * dir[2];
            const float F = p.k * ext + p.c * rel;
            for (int e = 0; e < 2; ++e) {
                PlainForce& f = plainForces[2 * i + std::size_t(e)];
                const float sign = e == 0 ? 1.0f : -1.0f;
                for (int k = 0; k < 3; ++k) {
                    f.vector[k] = sign * F * dir[k];
                    f.lever[k] = (pt[e][k] - p.e[e].centre[k]) / 8192.0f;
                }
                PlainForce*& head = plainHeads[i + std::size_t(e)];
                f.next = head;
                head = &f;
            }
        }
        benchmark::DoNotOptimize(plainForces.data());
        benchmark::DoNotOptimize(plainHeads.data());
        const double t2 = BenchThreadSeconds();
        for (Hooke& p : hookeSprings) {
            float d[3], L2 = 0;
            for (int k = 0; k < 3; ++k) {
                d[k] = p.pb[k] - p.pa[k];
                L2 += d[k] * d[k];
            }
            const float L = std::sqrt(L2);
            float rel = 0;
            for (int k = 0; k < 3; ++k) rel += (p.vb[k] - p.va[k]) * d[k] / L;
            const float F = p.k * (L / 8192.0f - p.rest) + p.c * rel;
            for (int k = 0; k < 3; ++k) {
                p.fa[k] = F * d[k] / L;
                p.fb[k] = -p.fa[k];
            }
        }
        benchmark::DoNotOptimize(hookeSprings.data());
        const double t3 = BenchThreadSeconds();
        // The stage's influences go back before the next round, outside the timing.
        for (Obj& o : s.objects.table) o.kinetic->ClearInfluences();
        std::fill(plainHeads.begin(), plainHeads.end(), nullptr);
        stage += t1 - t0;
        plain += t2 - t1;
        hooke += t3 - t2;
        state.SetIterationTime(t1 - t0);
    }
    state.counters["stage/plain"] = plain > 0 ? stage / plain : 0;
    state.counters["stage/hooke"] = hooke > 0 ? stage / hooke : 0;
    state.SetItemsProcessed(state.iterations() * kSprings);
}
BENCHMARK(BM_SpringStage)->UseManualTime();
// bench-goal: BM_SpringStage stage/plain <= 2

} // namespace
