// An explosion of radius 64 at LOD 0 over a solid ball: the set-up, load, effect and
// flush shares of all caches (counters in microseconds per edit), and the flush against
// a memcpy of the changed colour cells (flush_vs_memcpy: how many times slower).

#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "game_core/ExplosionEdit.h"
#include "game_core/InstaEditFlush.h"
#include "game_core/ScorchEffect.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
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
        volume.vmaskLayerIndex = 0;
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

} // namespace
