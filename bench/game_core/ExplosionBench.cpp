// An explosion of radius 64 at LOD 0 over a solid ball: the set-up, load, effect and
// flush shares of all caches (counters in microseconds per edit), and the flush against
// a memcpy of the changed colour cells (flush_vs_memcpy: how many times slower). The
// same blast single- against multi-threaded on one pool (mt_speedup), and a full cache
// (every colour cell changed) flushed against a memcpy of its cells.

#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "game_core/ExplosionEdit.h"
#include "game_core/InstaEditFlush.h"
#include "game_core/ScorchEffect.h"
#include "kq_t/TLogStream.h"

#include <benchmark/benchmark.h>

#include "../BenchThreadClock.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace yq::database;

struct World {
    std::unique_ptr<LayerManager> layers;
    Layer* geometry = nullptr;
    Layer* colour = nullptr;
    VoxelVolumeObject volume;

    World() {
        layers = LayerManager::CreateInMemory(13);
        geometry = layers->GetLayer(std::int32_t(layers->AddLayer()));
        geometry->AddLod(3, 0);
        colour = layers->GetLayer(std::int32_t(layers->AddLayer()));
        colour->bitsCode = 5;
        colour->AddLod(3, 0);
        const int r = 10; // BTs: a ball of 80 voxels
        for (int z = -r; z < r; ++z)
            for (int y = -r; y < r; ++y)
                for (int x = -r; x < r; ++x)
                    if (x * x + y * y + z * z <= r * r) {
                        BtRef b = geometry->GetBt(0, {x, y, z});
                        std::memset(b.GetWriteData(), 0xFF, 64);
                        for (int k = 0; k < 16; ++k) {
                            // The 16 colour BTs (4 x 2 x 2 voxels) inside this geometry BT.
                            BtRef c = colour->GetBt(0, {2 * x + (k & 1), 4 * y + ((k >> 1) & 3), 4 * z + (k >> 3)});
                            std::uint32_t grey = 0x20080200u;
                            for (int v = 0; v < 16; ++v) std::memcpy(c.GetWriteData() + 4 * v, &grey, 4);
                        }
                    }
        volume.layerManager = layers.get();
        volume.layerSlots[0] = 0;
        volume.lodCount = 1;
        volume.lods[0].colorOverride = colour->GetLod(0);
    }
};

void BM_Explosion64(benchmark::State& state) {
    static World world;
    static const NoiseCubeMap noise(64, 8.0f, -2);
    const EffectSphere outer{0.5f, 70.5f, 0.5f, 64.0f}, inner{0.5f, 70.5f, 0.5f, 32.0f};
    const EffectCacheLayout layout = ComputeEffectCacheLayout(0, EditBoxOfSphere(outer), {0, 0, 0}, false);
    if (!layout.IsUsable()) {
        state.SkipWithError("layout not usable");
        return;
    }
    const int tiles = int(layout.TileCount());
    std::vector<std::unique_ptr<EffectCache<64>>> caches;
    for (int i = 0; i < tiles; ++i) caches.push_back(std::make_unique<EffectCache<64>>());
    EffectParams params;
    params.tint = {0.2f, 0.1f, 0.05f};
    params.noiseMap = &noise;
    TimingTotals sum;
    double memcpyUs = 0;
    std::vector<std::uint8_t> sink(64);
    for (auto _ : state) {
        std::vector<EffectResult> results(static_cast<std::size_t>(tiles));
        for (int i = 0; i < tiles; ++i) {
            EffectCache<64>& c = *caches[std::size_t(i)];
            c.timingTotals = TimingTotals{};
            c.Init(&world.volume, 0, layout.GetCacheSpec(layout.CacheCoords(i)));
            LoadMaskOptions o;
            o.cullSphere = &outer;
            c.LoadMask(true, true, o);
            ComputeScorchEffect(c, results[std::size_t(i)], outer, inner, params);
            ++params.rotationIndex;
        }
        for (int i = 0; i < tiles; ++i) {
            EffectCache<64>& c = *caches[std::size_t(i)];
            if (results[std::size_t(i)].boxes[2].IsValid())
                FlushLayerChanges(c, c.colorGrid, results[std::size_t(i)].boxes[2], *world.colour->GetLod(0), 1);
            TimingTotals::Add(sum, c.timingTotals);
            // The same cells copied with memcpy, for scale.
            const auto t0 = std::chrono::steady_clock::now();
            for (std::size_t k = 0; k < Color32Grid::kCells; ++k)
                if (c.colorGrid.State(k) == CellState::Partial) {
                    std::memcpy(sink.data(), c.colorGrid.Block(k), 64);
                    benchmark::DoNotOptimize(sink.data());
                }
            memcpyUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    const double n = double(state.iterations());
    state.counters["tiles"] = tiles;
    state.counters["init_us"] = double(sum.t[TimingTotals::Init]) / n;
    state.counters["load_us"] = double(sum.t[TimingTotals::Load]) / n;
    state.counters["effect_us"] = double(sum.t[TimingTotals::Effect]) / n;
    state.counters["flush_us"] = double(sum.t[TimingTotals::FlushModif]) / n;
    state.counters["flush_vs_memcpy"] = memcpyUs > 0 ? double(sum.t[TimingTotals::FlushModif]) / memcpyUs : 0.0;
}
BENCHMARK(BM_Explosion64)->Unit(benchmark::kMillisecond);

// The whole explosion edit with its caches computed on the calling thread (0) or spread
// over a pool of that many threads; the flushes stay on the calling thread.
void BM_ExplosionEvent(benchmark::State& state) {
    static World world;
    std::unique_ptr<yq::ThreadPool> pool;
    if (state.range(0) > 0) pool = std::make_unique<yq::ThreadPool>(std::uint64_t(state.range(0)), "FramePool");
    ProjectileExplosionEvent e;
    e.centre = {0.5f, 70.5f, 0.5f};
    e.maxRadius = e.minRadius = 64.0f;
    e.tint = {0.2f, 0.1f, 0.05f};
    // The first explosion of the process creates the shared caches and the noise map.
    DemoExecuteProjectileExplosionEvent(world.volume, 0, e, pool.get());
    for (auto _ : state) benchmark::DoNotOptimize(DemoExecuteProjectileExplosionEvent(world.volume, 0, e, pool.get()));
}
BENCHMARK(BM_ExplosionEvent)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// The edit's own report: the effect phase's milliseconds of the last run ("Effect=").
std::string gReport;
void CaptureReport(const char* text) { gReport += text; }
double LastEffectMs() {
    const std::size_t at = gReport.rfind("Effect=");
    return at == std::string::npos ? 0.0 : std::atof(gReport.c_str() + at + 7);
}

// The same blast on fresh copies of the ball, once on the calling thread and once over
// the pool, one job per cache (the process-wide switch): wall time of each whole edit, and of
// its effect phase (the part the pool shares, as the edit's own report measures it); a
// pool of 2 threads, as on CI's two cores (run under taskset -c 0,1 to hold it to them).
void BM_ExplosionThreads(benchmark::State& state) {
    yq::ThreadPool pool(2, "FramePool");
    ProjectileExplosionEvent e;
    e.centre = {0.5f, 70.5f, 0.5f};
    e.maxRadius = e.minRadius = 64.0f;
    e.tint = {0.2f, 0.1f, 0.05f};
    {
        // The first explosion of the process creates the shared caches and the noise map.
        World warm;
        DemoExecuteProjectileExplosionEvent(warm.volume, 0, e, &pool);
    }
    double st = 0, mt = 0, stEffect = 0, mtEffect = 0;
    // Per blast, for medians: a shared machine now and then takes a core from one of the
    // two threads for a whole time slice, which the means carry into the ratio.
    std::vector<double> stEffects, mtEffects;
    LegacyLog().SetCallback(&CaptureReport);
    LegacyLog().SetCallbackOutput(true);
    // Arg 0: fresh copies of the ball for every pair; arg 1: the same two balls blasted
    // again and again (the repeated blast of a game).
    const bool fresh = state.range(0) == 0;
    auto serial = std::make_unique<World>();
    auto pooled = std::make_unique<World>();
    for (auto _ : state) {
        state.PauseTiming();
        if (fresh) {
            serial = std::make_unique<World>();
            pooled = std::make_unique<World>();
        }
        gReport.clear();
        state.ResumeTiming();
        SetExplosionMultiThreaded(false);
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DemoExecuteProjectileExplosionEvent(serial->volume, 0, e, &pool));
        const auto t1 = std::chrono::steady_clock::now();
        stEffects.push_back(LastEffectMs());
        stEffect += stEffects.back();
        SetExplosionMultiThreaded(true);
        benchmark::DoNotOptimize(DemoExecuteProjectileExplosionEvent(pooled->volume, 0, e, &pool));
        const auto t2 = std::chrono::steady_clock::now();
        mtEffects.push_back(LastEffectMs());
        mtEffect += mtEffects.back();
        st += std::chrono::duration<double>(t1 - t0).count();
        mt += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    SetExplosionMultiThreaded(true);
    LegacyLog().SetCallbackOutput(false);
    LegacyLog().SetCallback(&TLogStream::NullCallback);
    const double n = double(state.iterations());
    state.counters["st_ms"] = st * 1000.0 / n;
    state.counters["mt_ms"] = mt * 1000.0 / n;
    state.counters["mt_speedup"] = mt > 0 ? st / mt : 0.0;
    state.counters["effect_st_ms"] = stEffect / n;
    state.counters["effect_mt_ms"] = mtEffect / n;
    state.counters["effect_speedup"] = mtEffect > 0 ? stEffect / mtEffect : 0.0;
    const auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        const std::size_t h = v.size() / 2;
        return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2.0;
    };
    const double stMedian = median(stEffects), mtMedian = median(mtEffects);
    state.counters["effect_median_st_ms"] = stMedian;
    state.counters["effect_median_mt_ms"] = mtMedian;
    state.counters["effect_median_speedup"] = mtMedian > 0 ? stMedian / mtMedian : 0.0;
}
BENCHMARK(BM_ExplosionThreads)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

// One cache of 64 x 64 x 64 voxels whose every colour cell changed (each voxel on the
// surface, so every cell is written into its existing BT): the attribute flush into the
// colour layer against copying the same cells with memcpy.
void BM_FlushFullCache(benchmark::State& state) {
    auto layers = LayerManager::CreateInMemory(13);
    Layer* geometry = layers->GetLayer(std::int32_t(layers->AddLayer()));
    geometry->AddLod(3, 0);
    Layer* colour = layers->GetLayer(std::int32_t(layers->AddLayer()));
    colour->bitsCode = 5;
    colour->AddLod(3, 0);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) std::memset(geometry->GetBt(0, {x, y, z}).GetWriteData(), 0xFF, 64);
    // Every colour BT of the box exists (4 x 2 x 2 voxels each).
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 16; ++x) std::memset(colour->GetBt(0, {x, y, z}).GetWriteData(), 0x11, 64);
    VoxelVolumeObject volume;
    volume.layerManager = layers.get();
    volume.layerSlots[0] = 0;
    volume.lodCount = 1;
    volume.lods[0].colorOverride = colour->GetLod(0);
    auto cache = std::make_unique<EffectCache<64>>();
    EffectCacheSpec spec;
    spec.cacheBox.min = spec.innerBox.min = {0, 0, 0};
    spec.cacheBox.max = spec.innerBox.max = {64, 64, 64};
    if (cache->Init(&volume, 0, spec) != 0) {
        state.SkipWithError("cache not set up");
        return;
    }
    // Every surface cell all set, every colour cell a changed block of its own.
    for (std::size_t cell = 0; cell < MaskGrid::kCells; ++cell) {
        const BlockPool::Block b = cache->blockPool.Allocate(64);
        std::memset(b.address, 0xFF, 64);
        cache->surfaceMaskGrid.handles[cell] = b.handle;
        cache->surfaceMaskGrid.SetState(cell, CellState::Partial);
    }
    for (std::size_t cell = 0; cell < Color32Grid::kCells; ++cell) {
        const BlockPool::Block b = cache->blockPool.Allocate(64);
        for (int v = 0; v < 16; ++v) {
            const std::uint32_t value = 0x20080200u + std::uint32_t(cell * 16 + std::size_t(v));
            std::memcpy(b.address + 4 * v, &value, 4);
        }
        cache->colorGrid.handles[cell] = b.handle;
        cache->colorGrid.SetState(cell, CellState::Partial);
    }
    std::vector<std::uint8_t> copy(Color32Grid::kCells * 64);
    double flush = 0, copied = 0;
    yq::database::LayerLod* targets[1] = {colour->GetLod(0)};
    for (auto _ : state) {
        for (std::uint8_t& f : cache->colorGrid.flags) f = std::uint8_t(f | kPendingLayer0);
        const double t0 = BenchThreadSeconds();
        FlushAttributeChanges(*cache, cache->colorGrid, spec.cacheBox, targets, 1);
        const double t1 = BenchThreadSeconds();
        for (std::size_t cell = 0; cell < Color32Grid::kCells; ++cell)
            std::memcpy(copy.data() + cell * 64, cache->colorGrid.Block(cell), 64);
        benchmark::DoNotOptimize(copy.data());
        const double t2 = BenchThreadSeconds();
        flush += t1 - t0;
        copied += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    state.counters["cells"] = double(Color32Grid::kCells);
    state.counters["flush_vs_memcpy"] = copied > 0 ? flush / copied : 0.0;
    cache->maskWindow->WriteBack();
    cache->coarseWindow->WriteBack();
}
BENCHMARK(BM_FlushFullCache)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
