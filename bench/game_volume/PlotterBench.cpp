// The plotter's LOD rebuild and C4 compression on generated layers, against a plain
// copy of the same layer bytes. Sizes are edges in voxels (1024 is the full goal).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeHead.h"
#include "game_volume/kqVolumePlotterHead.h"

namespace {

using namespace yq::database;
using namespace yq::volume;

// A collection whose "volume" holds a sphere shell of the given edge, with C32 colours
// on the same BT grid.
struct Collection {
  // The order of calls matters: the head gets its LOD parameters and the layer manager first, then
  // prepares the standard layers, and only then are slots 0 and 6 looked up as layers.
  explicit Collection(int edge) : layers(LayerManager::CreateInMemory(13)) {
    head.SetLodParams(0, 1, 0, -1);
    head.Init(0, nullptr, layers.get(), "b");
    head.PrepareStandardLayers(0);
    volume = layers->GetLayer(head.GetSlot(0));
    colour = layers->GetLayer(head.GetSlot(6));
    // One BT covers 8 voxels a side, so an edge of 256 gives 32 BTs per axis; an edge that is no
    // multiple of 8 loses its remainder.
    const int bts = edge / 8;
    const float r = static_cast<float>(edge) * 0.45f, c = static_cast<float>(edge) * 0.5f;
    for (int z = 0; z < bts; ++z)
      for (int y = 0; y < bts; ++y)
        for (int x = 0; x < bts; ++x) {
          // Distances are taken from the BT's centre, so a BT is filled whole or not at all.
          const float dx = (static_cast<float>(x) + 0.5f) * 8 - c, dy = (static_cast<float>(y) + 0.5f) * 8 - c,
                      dz = (static_cast<float>(z) + 0.5f) * 8 - c;
          const float d = dx * dx + dy * dy + dz * dz;
          // Squared distances save the root. For edge 256 the centres kept lie 99.2 to 115.2
          // voxels out. For edge 8, r - 16 is -12.4 and its square 153.76, so the only BT (d = 0)
          // is skipped and both layers stay empty.
          if (d > r * r || d < (r - 16) * (r - 16)) continue;
          BtRef bt = volume->GetBt(0, {x, y, z});
          std::memset(bt.GetWriteData(), 0x5A, 64);
          for (int k = 0; k < 8; ++k) {
            // The factors 2, 4 and 4 keep the colour blocks of neighbouring volume BTs apart. For
            // example, k = 5 lands at offset 1 in x, 2 in y and 0 in z.
            BtRef cb = colour->GetBt(0, {2 * x + (k & 1), 4 * y + ((k >> 1) & 3), 4 * z + (k >> 3)});
            uint32_t* v = reinterpret_cast<uint32_t*>(cb.GetWriteData());
            for (int i = 0; i < 16; ++i) v[i] = PackC32({0.1f * static_cast<float>(k), 0.5f, 0.7f});
          }
        }
  }
  // Owns both layers below, and the head holds a raw pointer to it. Declared first, it is
  // destroyed last, so it has to stay above the head.
  std::unique_ptr<LayerManager> layers;
  _KqVPlotterHead head;
  Layer* volume = nullptr;
  Layer* colour = nullptr;
};

void BM_DownsampleOccupancy(benchmark::State& state) {
  Collection c(static_cast<int>(state.range(0)));
  yq::ThreadPool pool(static_cast<uint64_t>(state.range(1)), "FramePool");
  c.head.SetPool(&pool);
  // The collection is built once, so from the second iteration on the rebuild runs over the LODs
  // left by the one before.
  for (auto _ : state) benchmark::DoNotOptimize(c.head.DownsampleLods(c.head.GetSlot(0), 0, 4, true, std::nullopt, false, false));
  state.counters["BTs"] = static_cast<double>(c.volume->GetBtCount(0));
}
BENCHMARK(BM_DownsampleOccupancy)->Args({256, 2})->Args({256, 8})->Unit(benchmark::kMillisecond);

void BM_PlainCopy(benchmark::State& state) {
  Collection c(static_cast<int>(state.range(0)));
  // Edge 8 writes no BTs, so this serves as an empty target. Being a separate collection, it can
  // take writes while the source layer is being iterated.
  auto target = std::make_unique<Collection>(8);
  Layer* dst = target->volume;
  for (auto _ : state) {
    for (auto it = c.volume->ReadBtIterator(0, false); it.IsValid(); it.Next()) {
      // GetBt creates the entry in the first iteration; later iterations overwrite the same
      // positions.
      BtRef out = dst->GetBt(1, it.GetBtPos());
      std::memcpy(out.GetWriteData(), it.GetReadData(), 64);
    }
  }
}
BENCHMARK(BM_PlainCopy)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_CompressC32ToC4(benchmark::State& state) {
  Collection c(static_cast<int>(state.range(0)));
  yq::ThreadPool pool(static_cast<uint64_t>(state.range(1)), "FramePool");
  Layer* c4 = c.layers->GetLayer(c.head.GetSlot(3));
  // Counted before the loop on the C32 source, so the reported items are colour BTs read, not C4
  // blocks written.
  const uint64_t bts = c.colour->GetBtCount(0);
  for (auto _ : state) benchmark::DoNotOptimize(CompressC32ToC4(c.colour, c4, 0, 0, false, nullptr, &pool));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * bts));
}
BENCHMARK(BM_CompressC32ToC4)->Args({256, 2})->Args({256, 8})->Unit(benchmark::kMillisecond);

void BM_RemoveHiddenVoxelsDefaultLayers(benchmark::State& state) {
  Collection c(static_cast<int>(state.range(0)));
  yq::ThreadPool pool(4, "FramePool");
  c.head.SetPool(&pool);
  // All iterations share one collection, so each pass starts from the state the previous one left.
  for (auto _ : state)
    benchmark::DoNotOptimize(c.head.RemoveHiddenVoxelsInLayers(0, 0, nullptr, 0, false, false, nullptr, false, 0));
}
BENCHMARK(BM_RemoveHiddenVoxelsDefaultLayers)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_EncodeColorBlockC4(benchmark::State& state) {
  Rgb colours[16];
  // The ramp stays within 0 to 1: the last colour has red 0.9 and blue 0.25.
  for (int i = 0; i < 16; ++i) colours[i] = {0.06f * static_cast<float>(i), 0.5f, 1.0f - 0.05f * static_cast<float>(i)};
  for (auto _ : state) benchmark::DoNotOptimize(EncodeColorBlockC4(colours, 16));
}
BENCHMARK(BM_EncodeColorBlockC4);

}  // namespace
