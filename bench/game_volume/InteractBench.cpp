// The interaction tools on a generated 256-cubed world (a floor 64 voxels thick and a
// scatter of balls): intersection-agent queries at LOD distance factors 0 and 0.1
// against testing the ray against every set voxel's sphere at the query's start LOD;
// painting a brush against writing the same packed colours straight into the colour
// layer; the Blob tool against setting its voxels directly; the capsule removal; and the
// colour cache's hit ratio on a scanning walk.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "../../tests/game_volume/Interact/InteractWorld.h"
#include "game_core/PrimVolumeIsect.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumePaint.h"
#include "game_volume/kqVoxelColourCache.h"

namespace {

using interact_test::World;

World& Big() {
  static std::unique_ptr<World> w;
  if (!w) {
    w = std::make_unique<World>();
    auto& g = w->Geometry(0);
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x) std::memset(g.GetBt({x, y, z}).GetWriteData(), 0xFF, 64);
    for (int b = 0; b < 24; ++b) {
      const int cx = 20 + (b * 37) % 216, cy = 90 + (b * 53) % 140, cz = 20 + (b * 71) % 216;
      for (int z = -10; z <= 10; ++z)
        for (int y = -10; y <= 10; ++y)
          for (int x = -10; x <= 10; ++x)
            if (x * x + y * y + z * z <= 100) g.SetVoxel({cx + x, cy + y, cz + z});
    }
    w->Rebuild();
    w->head->GetView(2).slots[6].lod->WriteVoxel32({0, 0, 0}, 1);
    for (int z = 0; z < 256; z += 4)
      for (int x = 0; x < 256; x += 4) w->head->GetView(2).slots[6].lod->WriteVoxel32({x, 60, z}, yq::volume::PackC32({0.5f, 0.4f, 0.3f}));
  }
  return *w;
}

ZdCDRaySegm RayAt(int i) {
  ZdCDRaySegm r;
  r.origin[0] = float((i * 97) % 256), r.origin[1] = 1000.0f, r.origin[2] = float((i * 61) % 256);
  const float dx = float((i * 13) % 7 - 3) * 0.05f, dz = float((i * 17) % 7 - 3) * 0.05f;
  const float n = std::sqrt(dx * dx + 1 + dz * dz);
  r.dir[0] = dx / n, r.dir[1] = -1 / n, r.dir[2] = dz / n;
  r.length = 2000;
  return r;
}

constexpr int kStartLod = 3;

void BM_AgentQuery(benchmark::State& state) {
  World& w = Big();
  const float factor = float(state.range(0)) / 10.0f;
  int i = 0, hits = 0;
  for (auto _ : state) {
    YQPlotterAgent::_PrimVolumeIsectAgent a(&w.table, -1);
    a.lodDistanceFactor = factor;
    ZdCDRaySegm r = RayAt(i++);
    YQSceneIsect::_VolumeIsectInfo info;
    a.Intersect(info, r, PackLodInterval(0, kStartLod), 2, 2);
    hits += info.collectionId == 0;
    benchmark::DoNotOptimize(info);
  }
  state.counters["hit_share"] = double(hits) / double(std::max(i, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentQuery)->Arg(0)->Arg(1);

// Every set voxel of the start LOD as a sphere, nearest hit kept.
void BM_EverySetVoxelSphere(benchmark::State& state) {
  World& w = Big();
  auto& lod = w.Geometry(kStartLod);
  const int32_t c = 1 << lod.voxelShift;
  std::vector<std::array<int32_t, 3>> centres;
  for (auto it = lod.ReadBtIterator(false); it.IsValid(); it.Next()) {
    const auto p = it.GetBtPos();
    const uint8_t* d = it.GetReadData();
    for (int z = 0; z < 8; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const uint32_t k = yq::database::kMortonTable[x] + yq::database::kMortonTable[64 + y] +
                             yq::database::kMortonTable[128 + z];
          if (d[k >> 3] >> (k & 7) & 1)
            centres.push_back({(p.x << lod.btShift) + x * c + c / 2, (p.y << lod.btShift) + y * c + c / 2,
                               (p.z << lod.btShift) + z * c + c / 2});
        }
  }
  const int32_t radius = int32_t(double(c) * std::sqrt(3.0) / 2);
  int i = 0;
  for (auto _ : state) {
    ZdCDRaySegm r = RayAt(i++);
    for (const auto& s : centres) YQPlotterAgent::SweepSphereHit(r, s.data(), radius, 2);
    benchmark::DoNotOptimize(r.length);
  }
  state.counters["spheres"] = double(centres.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EverySetVoxelSphere);

Capsulef Brush(int i) {
  Capsulef b;
  b.start[0] = float(20 + (i * 29) % 216), b.start[1] = 64, b.start[2] = float(20 + (i * 43) % 216);
  b.length = 0, b.radius = 16;
  return b;
}

void BM_PaintBrush(benchmark::State& state) {
  World& w = Big();
  yq::volume::_DemoInteract::masksReported = true;
  yq::volume::PaintParams p;
  p.materialSlot = 3;
  int i = 0;
  for (auto _ : state) {
    ::Box3 a, b, c;
    YQSceneIsect::_VolumeIsectInfo hit;
    hit.Clear();
    yq::volume::DemoPaintResult r;
    yq::volume::RunPaintTool(r, w.table, hit, 0, Brush(i++), p, &a, &b, &c);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PaintBrush);

// The same surface voxels' packed colours written straight into the colour layer.
void BM_DirectColourWrites(benchmark::State& state) {
  World& w = Big();
  auto& colour = *w.head->GetView(0).slots[6].lod;
  auto& g = w.Geometry(0);
  const uint32_t packed = yq::volume::PackC32({1, 1, 1});
  int i = 0;
  for (auto _ : state) {
    const Capsulef b = Brush(i++);
    const int x0 = int(b.start[0]), z0 = int(b.start[2]);
    for (int z = z0 - 16; z <= z0 + 16; ++z)
      for (int x = x0 - 16; x <= x0 + 16; ++x)
        if ((x - x0) * (x - x0) + (z - z0) * (z - z0) <= 256 && g.IsVoxelSet({x, 63, z}))
          colour.WriteVoxel32({x, 63, z}, packed);
  }
}
BENCHMARK(BM_DirectColourWrites);

// Adding matter with the Blob tool (sphere of radius arg voxels on the floor's top)
// against setting the same voxels one by one; each run removes what it added after.
void BM_BlobTool(benchmark::State& state) {
  World& w = Big();
  yq::volume::_DemoInteract::masksReported = true;
  yq::volume::PlotParams p;
  p.materialSlot = 10;
  p.mode = 1.0f;
  const float r = float(state.range(0));
  int i = 0;
  for (auto _ : state) {
    const Capsulef b = Brush(i++);
    const float sphere[4] = {b.start[0], 64.0f, b.start[2], r};
    ::Box3 added, coloured;
    YQSceneIsect::_VolumeIsectInfo hit;
    hit.Clear();
    yq::volume::DemoPaintResult out;
    yq::volume::RunPlotTool(out, w.table, hit, 0, sphere, p, &added, &coloured);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BlobTool)->Arg(4)->Arg(16);

void BM_DirectPlotWrites(benchmark::State& state) {
  World& w = Big();
  auto& g = w.Geometry(0);
  const int r = int(state.range(0));
  int i = 0;
  for (auto _ : state) {
    const Capsulef b = Brush(i++);
    const int x0 = int(b.start[0]), z0 = int(b.start[2]);
    for (int z = -r; z <= r; ++z)
      for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x)
          if (x * x + y * y + z * z <= r * r) g.SetVoxel({x0 + x, 64 + y, z0 + z});
  }
}
BENCHMARK(BM_DirectPlotWrites)->Arg(4)->Arg(16);

// Removing matter in a sphere-shaped brush (radius arg) from the floor, shell colours
// and normals included.
void BM_CapsuleRemovalTool(benchmark::State& state) {
  World& w = Big();
  yq::volume::_DemoInteract::masksReported = true;
  const float r = float(state.range(0));
  int i = 0;
  for (auto _ : state) {
    Capsulef b = Brush(i++);
    b.start[1] = 60, b.radius = r;
    ::Box3 removed, coloured;
    YQSceneIsect::_VolumeIsectInfo hit;
    hit.Clear();
    yq::volume::RunCapsuleRemovalTool(w.table, hit, 0, b, &removed, &coloured);
    benchmark::DoNotOptimize(removed);
  }
}
BENCHMARK(BM_CapsuleRemovalTool)->Arg(4)->Arg(16);

// A scanning walk at LOD 0 over a floor whose colour lives at LOD 2: the coarser LODs
// come from the windows.
void BM_ColourCacheScan(benchmark::State& state) {
  World& w = Big();
  yq::volume::VoxelColourCache cache;
  cache.SetCollection(w.head);
  cache.InitLods(uint64_t(0) | uint64_t(6) << 32, nullptr);
  const float def[4] = {0, 0, 0, 1};
  int i = 0;
  for (auto _ : state) {
    const int32_t at[3] = {i % 256, 60, (i / 256) % 256};
    ++i;
    yq::volume::ColourRange range;
    benchmark::DoNotOptimize(cache.SampleColour(range, 0xFFFFFFFFu, at, 0, 6, 1, def));
  }
  uint64_t hits = 0, recomputes = 0;
  for (const auto& c : cache.counters) hits += c.cacheHits, recomputes += c.recomputes;
  state.counters["hit_ratio"] = double(hits) / double(std::max<uint64_t>(hits + recomputes, 1));
}
BENCHMARK(BM_ColourCacheScan);

}  // namespace
