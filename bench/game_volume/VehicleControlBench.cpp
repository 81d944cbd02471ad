// The vehicle control of 16 test-built vehicles for one frame (microseconds per frame and
// heap allocations per frame), and one road drive step per vehicle.

#include "game_core/LegacyVehicleSetup.h"
#include "game_volume/kqDemoVehicleCtrl.h"
#include "game_volume/kqProjCore.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyPhysicsObjects.h"
#include "kqRendScene/LegacySceneWorld.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "../CountingAllocations.h"

namespace {

constexpr float kPi = 3.14159265f;

// The members point at each other: the view refers to the legacy world, the physics to the view,
// and the context to three of them. A Fleet must therefore stay where it was built and not be
// copied or moved, and the view must be declared after the world it refers to.
struct Fleet {
    LegacySceneWorld legacy;
    _KqPhysWorld physics;
    LegacyPhysicsObjects view{legacy};
    _KqProjCore core;
    DemoVehicleCtrlContext ctx;
    std::vector<std::int32_t> hulls;

    Fleet() {
        physics.objects = &view;
        std::string why;
        KqPhysConfigureStepper(physics, 1, 1, 3, 100000, 0, &why);
        core.releasePauseMs = 0;
        core.vehicles.Init();
        LegacyPhysics::LegacyVehicleBuilder b(legacy, physics);
        for (int i = 0; i < 16; ++i) {
            // Kinds run from 1 to 6 in turn, so kinds 1 to 4 get three vehicles each and kinds 5
            // and 6 get two. Vehicles 5 and 11, both of kind 6, share the hull name; the others
            // are numbered.
            const std::string name = i % 6 == 5 ? "blockout17_export.max/hull" : "car" + std::to_string(i);
            hulls.push_back(b.BuildVehicleKind(1 + i % 6, name.c_str()));
            // hulls[i] and slots[i] name the same vehicle: the control benchmark goes by hull id,
            // the road benchmark by slot index.
            core.vehicles.slots[i].objectId = hulls.back();
            core.vehicles.slots[i].pathIndex = 0;
            // Spreads the vehicles evenly along path 0, from 0 to 0.9375; vehicle 4 starts at
            // 0.25.
            core.vehicles.slots[i].pathPos = float(i) / 16.0f;
        }
        std::vector<CameraKey> keys(16);
        for (int j = 0; j < 16; ++j) {
            // The keys form a level circle of radius 50 * 8,192 units, a sixteenth of a turn
            // apart. Key 4 sits at x = 0, z = 409,600, give or take rounding.
            const float a = 2.0f * kPi * float(j) / 16.0f;
            keys[std::size_t(j)].matrix[12] = 50.0f * std::cos(a) * 8192.0f;
            keys[std::size_t(j)].matrix[14] = 50.0f * std::sin(a) * 8192.0f;
        }
        core.vehicles.paths[0].SetKeys(keys.data(), 16);
        // The circumference of that circle, 2 * pi * 50, rounded down; it has to change with the
        // radius above.
        core.vehicles.paths[0].lengthM = 314.0f;
        core.vehicles.SelectVehicle(0);
        ctx.core = &core;
        ctx.world = &legacy;
        ctx.physics = &physics;
    }
};

void BM_VehicleControlOf16Vehicles(benchmark::State& state) {
    Fleet f;
    VehicleControlInput in;
    in.accelerate = 0.5f;
    // Without this call, what is set up on first use would be counted in the first frame's time
    // and allocations.
    _DemoVehicleCtrl::Process(f.ctx, f.hulls[0], in);  // warm: first-use tables
    long allocations = 0, frames = 0;
    double micros = 0;
    for (auto _ : state) {
        // The counter is global and keeps growing, so a frame's allocations are the difference
        // between two readings taken around it.
        const long before = gAllocations.load();
        const auto t0 = std::chrono::steady_clock::now();
        for (std::int32_t h : f.hulls) _DemoVehicleCtrl::Process(f.ctx, h, in);
        micros += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        allocations += gAllocations.load() - before;
        ++frames;
    }
    state.counters["us/frame"] = frames ? micros / double(frames) : 0;
    state.counters["allocs/frame"] = frames ? double(allocations) / double(frames) : 0;
}
BENCHMARK(BM_VehicleControlOf16Vehicles);

void BM_RoadDriveStepPerVehicle(benchmark::State& state) {
    Fleet f;
    VehicleDriveOutput out;
    f.core.vehicles.DriveAlongPath(f.legacy, f.physics, out, 0, 1.0f, false);  // measures the noise range once
    long steps = 0;
    double micros = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int s = 0; s < 16; ++s) {
            f.core.vehicles.DriveAlongPath(f.legacy, f.physics, out, s, 1.0f, false);
            benchmark::DoNotOptimize(out);
        }
        micros += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        // The counter is divided by vehicle steps, while the benchmark's own time per iteration
        // covers all 16.
        steps += 16;
    }
    state.counters["us/vehicle"] = steps ? micros / double(steps) : 0;
}
BENCHMARK(BM_RoadDriveStepPerVehicle);

}  // namespace
