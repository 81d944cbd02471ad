// BT window cache: moves per second along a walk (shifts keeping slots) and with
// re-anchoring, and the surface statistics of a solid sphere.

#include "Database/BtWindowCache.h"
#include "Database/SurfaceStats.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

using namespace yq::database;

// A solid ball of BTs of radius r (BT units) in a fresh 1-bit in-memory layer.
std::unique_ptr<LayerManager> Ball(int r) {
    auto m = LayerManager::CreateInMemory(13);
    Layer* l = m->GetLayer(std::int32_t(m->AddLayer()));
    l->AddLod(3, 0);
    for (int z = -r; z <= r; ++z)
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (x * x + y * y + z * z <= r * r) {
                    BtRef b = l->GetBt(0, {x, y, z});
                    std::memset(b.GetWriteData(), 0xFF, 64);
                }
    return m;
}

template <int N>
void BM_WindowMoves(benchmark::State& state) {
    auto m = Ball(12);
    auto c = std::make_unique<_KqVBTCache<N>>();
    c->Attach(m->GetLayer(0), 0, false);
    const bool shift = state.range(0) != 0;
    int x = -12;
    for (auto _ : state) {
        c->MoveTo({x, 0, 0}, shift);
        benchmark::DoNotOptimize(c->Get({x, 0, 0})[0]);
        benchmark::DoNotOptimize(c->Get({x + 1, 1, 1})[0]);
        x = x >= 12 ? -12 : x + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(shift ? "shift" : "re-anchor");
}
BENCHMARK_TEMPLATE(BM_WindowMoves, 4)->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_WindowMoves, 6)->Arg(1)->Arg(0);

void BM_SurfaceStats(benchmark::State& state) {
    auto m = Ball(int(state.range(0)));
    SurfaceStats s;
    for (auto _ : state) {
        s = _ZdVolumeSurfaceUtil::_SurfStats(*m, 0, nullptr, 0, 0, false, false);
        benchmark::DoNotOptimize(s.surfaceVoxels);
    }
    state.SetItemsProcessed(state.iterations() * s.bts);
}
BENCHMARK(BM_SurfaceStats)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace
