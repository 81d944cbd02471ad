// The plotter's agents: whole-layer copies against a memcpy of the same bytes, the
// voxel-by-voxel copy per width, ambient occlusion of a generated 256^3 scene and the
// loading of a full render collection.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Database/LayerManager.h"
#include "game_volume/kqVolumeAgentAO.h"
#include "game_volume/kqVolumeAgentGeometryCopy.h"
#include "game_volume/kqVolumeAgentRCollection.h"

namespace {

using namespace yq::database;
using namespace YQPlotterAgent;

struct CopyPair {
  std::unique_ptr<LayerManager> srcLayers = LayerManager::CreateInMemory(13);
  std::unique_ptr<LayerManager> dstLayers = LayerManager::CreateInMemory(13);
  _KqVPlotterHead src{0}, dst{1};
  _AgentContext context;
  Layer* from = nullptr;

  // A layer of width code k with `bts` BTs per axis of non-zero bytes at SDP 1.
  CopyPair(uint32_t k, int bts) {
    src.Init(0, nullptr, srcLayers.get(), "s");
    dst.Init(1, nullptr, dstLayers.get(), "d");
    for (auto* lm : {srcLayers.get(), dstLayers.get()}) {
      Layer* l = lm->GetLayer(static_cast<int32_t>(lm->AddLayer()));
      l->name = "x";
      l->bitsCode = k;
      l->AddLod(3, 1);
      if (lm == srcLayers.get()) from = l;
    }
    for (int z = 0; z < bts; ++z)
      for (int y = 0; y < bts; ++y)
        for (int x = 0; x < bts; ++x) {
          BtRef h = from->GetBt(0, {x, y, z});
          std::memset(h.GetWriteData(), 0x5A, 64);
        }
    context.ResetSlots();
    context.slots[0] = {&src, 3};
  }
  _CopyStats Copy(const Vec3i& offset) {
    _CopyStats r;
    _CopyTransf t;
    t.dPosWc = offset;
    return _GeometryCopyAgent::CopyLayerByName(context, r, &dst, "x", 0, LayerManager::Equal, 0, {}, t, 0, nullptr);
  }
};

// The same copy repeated over the same destination (a copy that a plotter repeats: the
// last copy's plan and destination nodes taken). The counter "vs_memcpy" is the share of
// a memcpy's speed the copy reaches: the same bytes, BT by BT into separate blocks,
// interleaved with the copy in every iteration (goal: 0.5). The first copy of a fresh
// layer has its own row (BM_CopyLayerFirstCopy).
void BM_CopyLayerWholeBts(benchmark::State& state) {
  CopyPair p(0, static_cast<int>(state.range(0)));
  using Clock = std::chrono::steady_clock;
  const auto n = static_cast<std::size_t>(p.from->GetBtCount(0));
  std::vector<std::array<uint8_t, 64>> from(n), to(n);
  for (auto& b : from) b.fill(0x5A);
  double copying = 0, plain = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(p.Copy({16, 0, 0}));
    const auto t1 = Clock::now();
    state.PauseTiming();
    const auto t2 = Clock::now();
    for (std::size_t j = 0; j < n; ++j) std::memcpy(to[j].data(), from[j].data(), 64);
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    state.ResumeTiming();
    copying += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t3 - t2).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n) * 64);
  state.counters["vs_memcpy"] = copying > 0 ? plain / copying : 0;
}
// bench-goal: BM_CopyLayerWholeBts vs_memcpy >= 0.5
BENCHMARK(BM_CopyLayerWholeBts)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// The first copy of a fresh layer into a fresh destination, as a plotter's copy of a
// layer meets it once: no plan of an earlier copy to take, no destination nodes of one.
// Each iteration builds a new pair (untimed) and copies once; the memcpy side copies
// the same bytes BT by BT into buffers allocated for it in that iteration and not yet
// touched. "vs_memcpy" is the share of that memcpy's speed the copy reaches (goal: 0.2).
void BM_CopyLayerFirstCopy(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int bts = static_cast<int>(state.range(0));
  const auto n = static_cast<std::size_t>(bts) * static_cast<std::size_t>(bts) * static_cast<std::size_t>(bts);
  std::vector<std::array<uint8_t, 64>> from(n);
  for (auto& b : from) b.fill(0x5A);
  double copying = 0, plain = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = std::make_unique<CopyPair>(0, bts);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(p->Copy({16, 0, 0}));
    const auto t1 = Clock::now();
    state.PauseTiming();
    {
      auto to = std::make_unique_for_overwrite<std::array<uint8_t, 64>[]>(n);
      const auto t2 = Clock::now();
      for (std::size_t j = 0; j < n; ++j) std::memcpy(to[j].data(), from[j].data(), 64);
      benchmark::ClobberMemory();
      const auto t3 = Clock::now();
      plain += std::chrono::duration<double>(t3 - t2).count();
    }
    p.reset();
    state.ResumeTiming();
    copying += std::chrono::duration<double>(t1 - t0).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n) * 64);
  state.counters["vs_memcpy"] = copying > 0 ? plain / copying : 0;
}
// bench-goal: BM_CopyLayerFirstCopy vs_memcpy >= 0.2
BENCHMARK(BM_CopyLayerFirstCopy)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

// The same bytes as the whole-layer copy, BT by BT into separate blocks: the goal is
// that the copy reaches at least half of this.
void BM_MemcpyLayerBytes(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(std::pow(state.range(0), 3));
  std::vector<std::array<uint8_t, 64>> from(n), to(n);
  for (auto& b : from) b.fill(0x5A);
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) std::memcpy(to[i].data(), from[i].data(), 64);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n) * 64);
}
BENCHMARK(BM_MemcpyLayerBytes)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_CopyVoxelsPerWidth(benchmark::State& state) {
  const auto k = static_cast<uint32_t>(state.range(0));
  CopyPair p(k, 8);
  int64_t voxels = 0;
  for (auto _ : state) voxels += p.Copy({2, 0, 0}).store_sep_vx_c;
  state.counters["voxels/s"] = benchmark::Counter(static_cast<double>(voxels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyVoxelsPerWidth)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// A 256^3 scene: rolling terrain with a few pillars, surface marked.
void BM_CalcAO256(benchmark::State& state) {
  auto layers = LayerManager::CreateInMemory(13);
  _KqVPlotterHead head(0);
  head.SetLodParams(0, 0, 0, -1);
  head.Init(0, nullptr, layers.get(), "ao");
  head.PrepareStandardLayers(0);
  LayerLod* volume = layers->GetLayer(head.GetSlot(0))->GetLod(0);
  LayerLod* surf = layers->GetLayer(head.GetSlot(25))->GetLod(0);
  auto height = [](int x, int z) {
    const int h = 24 + static_cast<int>(12 * std::sin(x * 0.05) * std::cos(z * 0.04));
    return (x % 64 < 6 && z % 64 < 6) ? h + 40 : h;
  };
  for (int z = 0; z < 256; ++z)
    for (int x = 0; x < 256; ++x) {
      const int h = height(x, z);
      for (int y = 0; y < h; ++y) volume->SetVoxel({x, y, z});
      for (int y = std::max(0, h - 3); y < h; ++y) surf->SetVoxel({x, y, z});
    }
  for (auto _ : state) CalcAO(&head, nullptr, 1, 0);
}
BENCHMARK(BM_CalcAO256)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadFullRendCollection(benchmark::State& state) {
  auto layers = LayerManager::CreateInMemory(13);
  _KqVPlotterHead head(0);
  head.SetLodParams(0, 0, 0, -1);
  head.Init(0, nullptr, layers.get(), "rc");
  head.PrepareStandardLayers(0);
  RendSettingsPair settings{1, 2};
  RendCollection collection;
  for (auto _ : state) {
    _RendCollectionLoaderAgent a(&head, &settings, &collection);
    a.ResetCollection();
    // 102 layers by index, then the loader's own 26: the full 128.
    for (int i = 0; i < 102; ++i) collection.AddLayer(head.GetSlot(i % 42), true, 0, 0);
    a.loadColors = a.loadNormals = a.loadMaterials = a.loadMetalRough = a.loadLightProbes = 1;
    a.loadAO = a.loadFog = a.loadShine = a.loadShadeDyn = a.loadIIDyn = 1;
    benchmark::DoNotOptimize(a._LoadCollectionLayers());
  }
  state.counters["entries"] = collection.count;
}
BENCHMARK(BM_LoadFullRendCollection)->Unit(benchmark::kMicrosecond);

}  // namespace
