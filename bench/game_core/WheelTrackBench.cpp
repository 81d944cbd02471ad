// Wheel-track events for 16 vehicles with 4 wheels against plain loops over the same
// wheel records: one doing the same work per wheel (the same events, every field, and
// the same per-wheel state, in an array by vehicle and wheel), and the first, smaller one
// (contact point, distance, an event of two fields).

#include "game_core/WheelTracks.h"

#include "../BenchThreadClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Both sides of a comparison feed one of these, so the cost of receiving an event is the same for
// each. The float sum of lengths only gives the optimiser a result it must keep; count and check
// serve the comparison.
struct CountingSink : WheelTrackSink {
    void OnWheelTrackEvent(const WheelTrackEvent& e) override {
        ++count;
        sum += e.length;
        // Every field, so two sides agree only when their events do.
        check += double(e.type) + e.turn + e.startsTrack + e.object + e.wheel;
        for (int k = 0; k < 3; ++k) check += double(e.point[k]) + e.up[k] + e.direction[k];
        check += double(e.width) + e.grip + e.strength;
    }
    long count = 0;
    float sum = 0;
    double check = 0;
};

// Each vehicle points into this scene's own wheels array, so a copied Scene would still refer to
// the wheels of the one it was copied from.
struct Scene {
    WheelTrackWheel wheels[16][4];
    WheelTrackVehicle vehicles[16];
    WheelTrackAtlasSet set;
    Scene() {
        WheelTrackAtlasSet::Region r;
        // Region bounds are in units of 1/8192 m, so this reaches about 12,207 m each way and
        // holds the whole row of vehicles, whose last one stands at 75 m.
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
    // Even frames step back by 0.05 m and odd frames step forward again, so each frame gives a
    // wheel a step of about 410 units while the scene stays in place however many iterations run.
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
        // Advanced only after all 16 vehicles, so that they share one frame number.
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
                // The offset from centre to ground is cut to an integer before the centre is
                // added, and the sum is cut again: a size of 0.7 gives -2867.2, kept as -2867.
                for (int k = 0; k < 3; ++k)
                    p[k] = std::int32_t(std::int32_t(-(k == 1 ? 1.0f : 0.0f) * wh.size * 0.5f * 8192.0f) +
                                        wh.centre[k] * 8192.0f);
                float d2 = 0;
                for (int k = 0; k < 3; ++k) d2 += float(p[k] - last[v][w][k]) * float(p[k] - last[v][w][k]);
                // Stored only after the distance is taken, or every length would be zero.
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

// The agent and a plain loop doing the same work, frame by frame in one iteration (thread
// CPU time of 64 frames each side): events with every field equal (`agree`), the
// agent's time over the loop's (`agent/plain`).
void BM_WheelTrackAgainstSameWork(benchmark::State& state) {
    // Two scenes moved by the same frame numbers, so neither side sees the other's moves or warms
    // its wheel records.
    Scene agentScene, plainScene;
    WheelTrackAgent agent;
    agent.atlas = &agentScene.set;
    agent.referenceMotion[0] = 1.0f;
    CountingSink agentSink, plainSink;
    WheelTrackParams params;
    // The plain side's state, by vehicle and wheel.
    struct PlainState {
        std::int32_t lastPoint[3] = {0, 0, 0};
        float previousPoint[3] = {0, 0, 0}, direction[3] = {0, 0, 0}, up[3] = {0, 0, 0}, previousUp[3] = {0, 0, 0};
        float stepLength = 0, strength = 0, width = 0, smoothedGrip = 0;
        std::int64_t lastTurnTime = 0;
        // Set by a jump, handed to the next turn event as startsTrack, then cleared.
        std::uint8_t discontinuity = 0;
    };
    static PlainState plainStates[16][4];
    // The array is static and outlives a call, while the agent starts anew whenever the benchmark
    // function is run again; without this reset the two sides would start from different points.
    for (auto& row : plainStates)
        for (auto& st : row) st = PlainState{};
    const float referenceMotion[3] = {1.0f, 0.0f, 0.0f};
    auto plainFrame = [&](Scene& sc, WheelTrackSink& sink, std::int64_t now) {
        constexpr float kUnits = 8192.0f, kToMetres = 1.0f / 8192.0f;
        const float jumpLimit = params.jumpDistance * kUnits, widthScale = kUnits * 0.5f * params.widthFactor;
        for (int v = 0; v < 16; ++v) {
            const WheelTrackVehicle& veh = sc.vehicles[v];
            float mv[3];
            // Each wheel gets an equal share of the motion. A wheelCount of 0 would divide by
            // zero, but the wheel loop then has no passes to use the result.
            for (int k = 0; k < 3; ++k) mv[k] = referenceMotion[k] * veh.motionFactor / float(veh.wheelCount);
            const float vLen = std::sqrt(mv[0] * mv[0] + mv[1] * mv[1] + mv[2] * mv[2]);
            const float up[3] = {veh.transform[4], veh.transform[5], veh.transform[6]};
            for (int w = 0; w < veh.wheelCount; ++w) {
                const WheelTrackWheel& wh = veh.wheels[w];
                PlainState& st = plainStates[v][w];
                std::int32_t p[3];
                const float half = wh.size * (0.5f * kUnits);
                // Truncated twice, as in the smaller loop; rounding in another way could shift a
                // point by one unit, and the event totals are compared exactly.
                for (int k = 0; k < 3; ++k) p[k] = std::int32_t(float(std::int32_t(-up[k] * half)) + wh.centre[k] * kUnits);
                float d[3];
                for (int k = 0; k < 3; ++k) d[k] = float(p[k]) - float(st.lastPoint[k]);
                const float m = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                // Half new grip, half old: a constant grip G starting from zero gives 0.5 G, 0.75
                // G, then 0.875 G.
                const float j = WheelTrackGrip(wh.trackLoad, vLen, 1.0f) * 0.5f + st.smoothedGrip * 0.5f;
                WheelTrackEvent e;
                e.object = std::int16_t(v);
                e.wheel = std::uint8_t(w);
                // Written as a negation so that a NaN distance also counts as a jump. The point,
                // up vector and grip restart here, while width, strength and direction keep their
                // last values.
                if (!(m <= jumpLimit)) {
                    for (int k = 0; k < 3; ++k) {
                        st.lastPoint[k] = p[k];
                        st.previousUp[k] = st.up[k];
                        st.up[k] = up[k];
                    }
                    st.smoothedGrip = j;
                    st.discontinuity = 1;
                    e.type = 1;
                    sink.OnWheelTrackEvent(e);
                    continue;
                }
                const WheelTrackAtlasSet::Region* hit = nullptr;
                // The lower bound is inside and the upper one outside, so a point on the border of
                // two adjoining regions belongs to just one. The first match wins.
                for (const auto& r : sc.set.regions)
                    if (r.min[0] <= p[0] && p[0] < r.max[0] && r.min[1] <= p[1] && p[1] < r.max[1] &&
                        r.min[2] <= p[2] && p[2] < r.max[2]) {
                        hit = &r;
                        break;
                    }
                // Outside every region nothing is sent or stored, so the next step is measured
                // from the last stored point.
                if (!hit) continue;
                float width = wh.size * widthScale;
                float skid = 0.0f;
                if (wh.skidSpeed > 0.0f) {
                    const float sp = std::sqrt(wh.velocity[0] * wh.velocity[0] + wh.velocity[1] * wh.velocity[1] +
                                               wh.velocity[2] * wh.velocity[2]);
                    // Share of the speed that is skidding: 3 over 4 gives 0.75. The floor of 0.1
                    // keeps a standing wheel from dividing by zero.
                    skid = std::clamp(wh.skidSpeed / std::max(sp, 0.1f), 0.0f, 1.0f);
                }
                // Works out to width times (1 + skid), so a full skid doubles the track and 0.75
                // gives 1.75 times.
                if (skid != 0.0f) width = (1.0f - skid) * width + 2.0f * width * skid;
                // Stays at 0.3 without a positive suspension term and reaches 1 once the
                // difference times suspensionK is 0.25.
                const float intensity =
                    std::clamp(2.8f * (wh.suspensionA - wh.suspensionB) * wh.suspensionK + 0.3f, 0.3f, 1.0f);
                // A wheel that has not moved gets a zero direction instead of NaN.
                const float inv = m > 0.0f ? 1.0f / m : 0.0f;
                for (int k = 0; k < 3; ++k) {
                    // The old point and up vector must be saved before the lines below overwrite
                    // them.
                    st.previousPoint[k] = float(st.lastPoint[k]);
                    st.direction[k] = d[k] * inv;
                    st.lastPoint[k] = p[k];
                    st.previousUp[k] = st.up[k];
                    st.up[k] = up[k];
                    e.point[k] = float(p[k]) * kToMetres;
                    e.up[k] = up[k];
                    e.direction[k] = st.direction[k];
                }
                st.strength = intensity * width;
                st.width = width;
                st.stepLength = m;
                st.smoothedGrip = j;
                st.lastTurnTime = now;
                e.turn = 1;
                e.startsTrack = st.discontinuity;
                st.discontinuity = 0;
                // width is a half width in units, hence the doubling; strength further down is
                // sent without it.
                e.width = 2.0f * width * kToMetres;
                e.grip = j;
                e.length = m * kToMetres;
                e.strength = st.strength * kToMetres;
                sink.OnWheelTrackEvent(e);
            }
        }
    };
    int frame = 0;
    double agentTime = 0, plainTime = 0;
    for (auto _ : state) {
        const double t0 = BenchThreadSeconds();
        for (int f = 0; f < 64; ++f) {
            agentScene.Move(frame + f);
            for (int v = 0; v < 16; ++v) agent.EmitWheelTrackEvents(v, agentScene.vehicles[v], &agentSink, params);
            ++agent.frameCounter;
        }
        // One clock reading ends the agent's span and starts the plain one.
        const double t1 = BenchThreadSeconds();
        for (int f = 0; f < 64; ++f) {
            plainScene.Move(frame + f);
            plainFrame(plainScene, plainSink, frame + f);
        }
        const double t2 = BenchThreadSeconds();
        // Moved on only after both sides have run the same 64 frame numbers.
        frame += 64;
        agentTime += t1 - t0;
        plainTime += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    // Exact equality of doubles holds only because both sides add the same values in the same
    // order.
    state.counters["agree"] = agentSink.count == plainSink.count && agentSink.check == plainSink.check ? 1 : 0;
    state.counters["agent/plain"] = plainTime > 0 ? agentTime / plainTime : 0;
    state.counters["events"] = double(agentSink.count);
}
// Makes the reported time the agent's alone, as given to SetIterationTime; the plain loop shows up
// only in the ratio.
BENCHMARK(BM_WheelTrackAgainstSameWork)->UseManualTime();

}  // namespace
