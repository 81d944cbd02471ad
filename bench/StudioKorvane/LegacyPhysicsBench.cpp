// The world scene's legacy physics per frame: the step through the scene against the
// physics' own step call (goal: within 1.1x), the dynamics copy of 100 unchanged bodies
// against a plain loop over their entities reading and comparing what the copy reads,
// interleaved per iteration (goal: within 1.5x), and the settings bridge
// per frame against its 0.5 ms guard. Ratios are reported as counters.

#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"

#include "game_core/PhysicsState.h"
#include "kq_t/KqTimer.h"
#include "kqPhys/KqPhysStep.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace yq;
using namespace yq::studio;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::int32_t EmptyStep(_KqPhysStepCtx&, std::int32_t) {
    benchmark::ClobberMemory();
    return 0;
}

// 100 physical legacy objects in the process's worlds, each drawn by an entity of the
// scene's renderer, stepped by an empty class in one domain.
struct Bodies {
    static constexpr int kCount = 100;
    FirstScene scene{false, false};
    std::vector<std::int32_t> ids, entities;
    Bodies() {
        _KqPhysWorld& w = *GetKqPhysWorld();
        LegacySceneWorld& world = *GetLegacySceneWorld();
        const std::int32_t cls = w.AddClass(&EmptyStep, nullptr, "bench");
        KqPhysConfigureStepper(w, 1, 1, 1, 1000000, 5000, nullptr);
        for (int i = 0; i < kCount; ++i) {
            _ZdObj2_* o = AllocZdObj2(true);
            const std::int32_t id = world.objects.Add(true);
            world.objects[id] = o;
            o->SetOidx(id);
            o->flags = 1;
            o->kinetic = KqPhysKineticProps::Create();
            o->kinetic->domain = 1;
            o->physicsIndex = cls;
            AddObjectToPhysics(w, id, true, false);
            ids.push_back(id);
            auto& r = scene.GetRenderObject()->renderer;
            const std::int32_t e = r.CreateEntity(-1, -1);
            r.SetEntityTransformEx(*r.GetEntity(e), id, Mat4f::Identity(), false);
            entities.push_back(e);
        }
    }
    ~Bodies() {
        _KqPhysWorld& w = *GetKqPhysWorld();
        LegacySceneWorld& world = *GetLegacySceneWorld();
        for (std::int32_t id : ids) {
            RemoveObjectFromPhysics(w, id, true, false, false);
            _ZdObj2_* o = world.objects.Find(id);
            KqPhysKineticProps::Destroy(o->kinetic, true);
            o->kinetic = nullptr;
            world.objects.Remove(id);
            o->Free();
        }
        KqPhysConfigureStepper(w, 0, 0, 0, 0, 0, nullptr);
    }
};

void BM_LegacyPhysicsStep(benchmark::State& state) {
    Bodies b;
    _KqPhysWorld& w = *GetKqPhysWorld();
    double scene = 0, direct = 0;
    std::int64_t target = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        w.ResetStepStats();
        const double t0 = Now();
        b.scene.DoLegacyPhysicsStep(1, 16667);
        const double t1 = Now();
        steps += w.statCount;
        // The same advance straight through the physics; the simulation stopwatch then
        // follows, so the scene's next step advances by its own 16667 us again.
        target = PhysicsStopwatch().elapsedUs + 16667;
        KqPhysRunStep(w, 1, target, 0);
        const double t2 = Now();
        PhysicsStopwatch().Shift(target - PhysicsStopwatch().elapsedUs);
        scene += t1 - t0;
        direct += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    state.counters["scene/direct"] = direct > 0 ? scene / direct : 0;
    state.counters["domain steps/call"] = double(steps) / double(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_LegacyPhysicsStep)->UseManualTime();
// bench-goal: BM_LegacyPhysicsStep scene/direct <= 1.1

void BM_DynamicsCopyUnchanged(benchmark::State& state) {
    Bodies b;
    auto& r = b.scene.GetRenderObject()->renderer;
    LegacySceneWorld& world = *GetLegacySceneWorld();
    b.scene.UpdateDynamicsInRendEntitiesOnServer(0, 0, 0, 1.0f);  // the first copy marks every record
    double copy = 0, plain = 0;
    float sink = 0;
    for (auto _ : state) {
        const double t0 = Now();
        b.scene.UpdateDynamicsInRendEntitiesOnServer(0, 0, 0, 1.0f);
        const double t1 = Now();
        // What the copy reads of an unchanged body, compared as the copy compares it:
        // both velocities, the awake level and the entity's placement against the record.
        for (std::int32_t i = 0; i < r.EntityIds().Length(); ++i) {
            const YQRendVolume::_Entity* e = r.GetEntity(i);
            if (!e || e->entityTransform.id < 0) continue;
            const _ZdObj2_* o = world.objects.Find(e->entityTransform.id);
            if (!o || !o->kinetic) continue;
            const KqPhysKineticProps& k = *o->kinetic;
            const auto& d = e->dynamics;
            bool changed = d.velocityFactor != (k.simulated ? k.awakeLevel : 0.0f);
            for (int a = 0; a < 3; ++a)
                changed |= d.velocity[a] != k.linearVelocity[a] || d.angularVelocity[a] != k.angularVelocity[a];
            const Mat4f m = e->entityTransform.GetMatrix();
            for (int j = 0; j < 16; ++j) changed |= d.matrix[j] != m.Data()[j];
            sink += changed ? 1.0f : 0.0f;
        }
        benchmark::DoNotOptimize(sink);
        const double t2 = Now();
        copy += t1 - t0;
        plain += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    state.counters["copy/plain"] = plain > 0 ? copy / plain : 0;
}
BENCHMARK(BM_DynamicsCopyUnchanged)->UseManualTime();
// bench-goal: BM_DynamicsCopyUnchanged copy/plain <= 1.5

void BM_SettingsBridgePerFrame(benchmark::State& state) {
    FirstScene scene(false, false);
    double worst = 0;
    for (auto _ : state) {
        const double t0 = Now();
        scene.UpdateProfiling();
        scene.UpdateSettingsFromUI();
        const double t1 = Now();
        worst = std::max(worst, t1 - t0);
        state.SetIterationTime(t1 - t0);
    }
    state.counters["worst/guard"] = worst / 0.0005;
}
BENCHMARK(BM_SettingsBridgePerFrame)->UseManualTime();

} // namespace
