// Noise cube map: the build, and per-voxel look-ups with and without rotation.

#include "game_core/InstaEditCache.h"
#include "game_core/NoiseCubeMap.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

void BM_NoiseCubeBuild(benchmark::State& state) {
    for (auto _ : state) {
        NoiseCubeMap map(64, 4.0f, 3);
        // The map is built and destroyed inside the loop, so both costs are timed. Handing the
        // texel pointer to DoNotOptimize keeps the otherwise unused build from being dropped.
        benchmark::DoNotOptimize(map.Face(0).texels.data());
    }
}
BENCHMARK(BM_NoiseCubeBuild)->Unit(benchmark::kMillisecond);

void BM_NoiseCubeSample(benchmark::State& state) {
    // Static, so repeated calls of this function share one build, which stays outside the timed
    // loop.
    static const NoiseCubeMap map(64, 8.0f, -2);
    const std::uint32_t rotation = std::uint32_t(state.range(0));
    float t = 0.0f;
    for (auto _ : state) {
        // The fixed 0.5 keeps the direction from being the zero vector; the sin and cos are part
        // of the measured time.
        yq::TVector3<float> d(std::sin(t), std::cos(t * 1.3f), 0.5f);
        benchmark::DoNotOptimize(NoiseCubeMap::Sample(map, d, rotation));
        t += 0.01f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NoiseCubeSample)->Arg(0)->Arg(5);

// Tiling the box of an explosion of radius 64 at LOD 0.
void BM_ExplosionLayout(benchmark::State& state) {
    const Box3 box = EditBoxOfSphere({1000.5f, 200.5f, -300.5f, 64.0f});
    for (auto _ : state) {
        const EffectCacheLayout l = ComputeEffectCacheLayout(0, box, yq::TVector3<std::int32_t>{0, 0, 0}, false);
        benchmark::DoNotOptimize(l.n[0]);
    }
}
BENCHMARK(BM_ExplosionLayout);

} // namespace
