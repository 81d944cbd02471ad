// Wheel-track events for 16 vehicles with 4 wheels against a plain loop over the same
// wheel records (contact point, distance, one event each).

#include "game_core/WheelTracks.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct CountingSink : WheelTrackSink {
    void OnWheelTrackEvent(const WheelTrackEvent& e) override {
        ++count;
        sum += e.length;
    }
    long count = 0;
    float sum = 0;
};

struct Scene {
    WheelTrackWheel wheels[16][4];
    WheelTrackVehicle vehicles[16];
    WheelTrackAtlasSet set;
    Scene() {
        WheelTrackAtlasSet::Region r;
        for (int k = 0; k < 3; ++k) r.min[k] = -100000000, r.max[k] = 100000000;
        set.regions.push_back(r);
        for (int v = 0; v < 16; ++v) {
            vehicles[v].vehicleIndex = v;
            vehicles[v].entityAlive = true;
            vehicles[v].wheelCount = 4;
            vehicles[v].wheels = wheels[v];
            for (int w = 0; w < 4; ++w) {
                wheels[v][w].contact = true;
                wheels[v][w].size = 0.7f;
                wheels[v][w].centre[0] = float(v) * 5.0f;
                wheels[v][w].centre[2] = float(w);
                wheels[v][w].trackLoad = 3.0f;
            }
        }
    }
    void Move(int frame) {
        for (auto& row : wheels)
            for (auto& w : row) w.centre[0] += (frame & 1) ? 0.05f : -0.05f;
    }
};

void BM_WheelTrackEvents(benchmark::State& state) {
    Scene s;
    WheelTrackAgent agent;
    agent.atlas = &s.set;
    agent.referenceMotion[0] = 1.0f;
    CountingSink sink;
    WheelTrackParams params;
    int frame = 0;
    for (auto _ : state) {
        s.Move(frame++);
        for (int v = 0; v < 16; ++v) agent.EmitWheelTrackEvents(v, s.vehicles[v], &sink, params);
        ++agent.frameCounter;
    }
    benchmark::DoNotOptimize(sink.sum);
}
BENCHMARK(BM_WheelTrackEvents);

// The same records through a loop that only computes each contact point, its distance to
// the last one and sends one event.
void BM_WheelTrackPlainLoop(benchmark::State& state) {
    Scene s;
    CountingSink sink;
    std::int32_t last[16][4][3] = {};
    int frame = 0;
    for (auto _ : state) {
        s.Move(frame++);
        for (int v = 0; v < 16; ++v)
            for (int w = 0; w < 4; ++w) {
                const WheelTrackWheel& wh = s.wheels[v][w];
                std::int32_t p[3];
                for (int k = 0; k < 3; ++k)
                    p[k] = std::int32_t(std::int32_t(-(k == 1 ? 1.0f : 0.0f) * wh.size * 0.5f * 8192.0f) +
                                        wh.centre[k] * 8192.0f);
                float d2 = 0;
                for (int k = 0; k < 3; ++k) d2 += float(p[k] - last[v][w][k]) * float(p[k] - last[v][w][k]);
                std::memcpy(last[v][w], p, sizeof p);
                WheelTrackEvent e;
                e.length = std::sqrt(d2) / 8192.0f;
                e.object = std::int16_t(v);
                e.wheel = std::uint8_t(w);
                sink.OnWheelTrackEvent(e);
            }
    }
    benchmark::DoNotOptimize(sink.sum);
}
BENCHMARK(BM_WheelTrackPlainLoop);

}  // namespace
