// One Brush, Blob and Removal event of 0.1, 1 and 3 m radius, each at the LOD where
// the radius spans at most 48 voxels, in its parts: the hit (the intersection agent's
// query down onto the floor), the tool, the rebuild of the coarser LODs and the
// invalidation of the cached volume data and the renderer's nodes; reported as the
// shares of each part. Against it, the same voxels written directly through the
// layer's voxel writes: for Brush the voxels the tool colours (the set voxels with a
// clear face neighbour whose centre lies in the brush), for Blob and Removal every
// voxel of the ball (occupancy set, cleared).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <memory>

#include "../../tests/game_volume/Interact/InteractWorld.h"
#include "game_core/EditRegion.h"
#include "game_core/PrimVolumeIsect.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "Database/BtWindowCache.h"
#include "game_volume/kqVolumeEditRefresh.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVolumePaint.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

namespace {

using interact_test::World;
using Clock = std::chrono::steady_clock;

constexpr float kUnitsPerMetre = 8192.0f;
constexpr int kFloorBts = 64;     // floor side in BTs of its LOD
constexpr int kFloorHeightBts = 4;

// The LOD whose voxels let the radius span at most 48 of them.
int LodFor(float radius) {
  int lod = 0;
  while (radius / float(1 << lod) > 48.0f) ++lod;
  return lod;
}

// A floor of kFloorBts x kFloorHeightBts x kFloorBts whole BTs at the LOD, coloured on
// top, its coarser LODs rebuilt; one world per LOD for the whole run.
World& FloorAt(int lod) {
  static std::map<int, std::unique_ptr<World>> worlds;
  std::unique_ptr<World>& w = worlds[lod];
  if (!w) {
    w = std::make_unique<World>();
    auto& g = w->Geometry(lod);
    for (int z = 0; z < kFloorBts; ++z)
      for (int y = 0; y < kFloorHeightBts; ++y)
        for (int x = 0; x < kFloorBts; ++x) std::memset(g.GetBt({x, y, z}).GetWriteData(), 0xFF, 64);
    const int c = 1 << g.voxelShift, top = kFloorHeightBts * 8 * c - c;
    auto& colour = *w->head->GetView(lod).slots[6].lod;
    for (int z = 0; z < kFloorBts * 8; z += 4)
      for (int x = 0; x < kFloorBts * 8; x += 4) colour.WriteVoxel32({x * c, top, z * c}, yq::volume::PackC32({0.5f, 0.4f, 0.3f}));
    // The coarser LODs the large brushes walk under.
    w->head->DownsampleLods(w->head->GetSlot(0), lod, w->head->GetViewCount() - 1, false, std::nullopt, false, false);
  }
  return *w;
}

// Centre i of a 4 x 4 grid over the floor's top, in base units.
void CentreAt(int lod, int i, float out[3]) {
  const float c = float(1 << lod);
  const int k = i % 16;
  out[0] = (96.0f + float(k % 4) * 100.0f) * c;
  out[1] = float(kFloorHeightBts * 8) * c;
  out[2] = (96.0f + float(k / 4) * 100.0f) * c;
}

// Puts the floor back (whole BTs) after a lap of the grid has cut into it.
void Refill(World& w, int lod) {
  auto& g = w.Geometry(lod);
  for (int z = 0; z < kFloorBts; ++z)
    for (int y = 0; y < kFloorHeightBts + 8; ++y)
      for (int x = 0; x < kFloorBts; ++x)
        if (y < kFloorHeightBts) std::memset(g.GetBt({x, y, z}).GetWriteData(), 0xFF, 64);
        else if (g.GetReadBt({x, y, z}).Exists()) g.GetBt({x, y, z}).Remove();
}

// The next brush centre; after each lap of the grid the floor is put back, untimed.
void NextCentre(benchmark::State& state, World& w, int lod, int& i, float centre[3]) {
  if (i > 0 && i % 16 == 0) {
    state.PauseTiming();
    Refill(w, lod);
    state.ResumeTiming();
  }
  CentreAt(lod, i++, centre);
}

// The brush of an event at `centre`, as the event builds it.
Capsulef BrushAt(const float centre[3], float radius) {
  Capsulef brush;
  std::copy_n(centre, 3, brush.start);
  brush.dir[0] = 0, brush.dir[1] = 1, brush.dir[2] = 0;
  brush.length = radius / 100.0f, brush.radius = radius;
  return brush;
}

// The voxels the Brush colours, written directly: the BTs of the brush's box read
// through a window of the geometry (as the tool reads them, without the coarser LOD),
// each BT's surface mask (set voxels with a clear face neighbour), and of those the
// voxels whose centre lies in the brush. Without the tool's walk, context, material
// mask, normals and boxes. Returns the voxels written.
std::int64_t ColourBrushDirectly(World& w, int lod, const Capsulef& brush, std::uint32_t packed) {
  const auto& view = w.head->GetView(lod);
  yq::database::LayerLod* geometry = view.slots[0].lod;
  yq::database::LayerLod* colour = view.slots[6].lod;
  const int shift = int(geometry->btShift), c = 1 << geometry->voxelShift;
  yq::database::_KqVBTCache<4> window;
  if (window.Attach(view.slots[0].layer, std::uint32_t(view.viewIndex), false) != 0) return 0;
  const AABBi box = yq::volume::CapsuleBox(brush);
  std::int64_t written = 0;
  for (int z = box.min[2] >> shift; z <= box.max[2] >> shift; ++z)
    for (int y = box.min[1] >> shift; y <= box.max[1] >> shift; ++y)
      for (int x = box.min[0] >> shift; x <= box.max[0] >> shift; ++x) {
        const yq::database::Vec3i p{x, y, z};
        if (!window.GetSlot(p).exists) continue;
        const yq::database::Vec3i& o = window.Origin();
        std::uint8_t surface[64];
        if (!window.GetSurfaceMask({p.x - o.x, p.y - o.y, p.z - o.z}, surface)) continue;
        for (int vz = 0; vz < 8; ++vz)
          for (int vy = 0; vy < 8; ++vy)
            for (int vx = 0; vx < 8; ++vx) {
              const std::uint32_t k = yq::database::kMortonTable[vx] + yq::database::kMortonTable[64 + vy] +
                                      yq::database::kMortonTable[128 + vz];
              if (!(surface[k >> 3] >> (k & 7) & 1u)) continue;
              const yq::database::Vec3i pv{(x << shift) + c * vx, (y << shift) + c * vy, (z << shift) + c * vz};
              const float centre[3] = {float(pv.x + c / 2), float(pv.y + c / 2), float(pv.z + c / 2)};
              if (!yq::volume::CapsuleContainsPoint(brush, centre)) continue;
              colour->WriteVoxel32(pv, packed);
              ++written;
            }
      }
  return written;
}

// Args: tool (1 Brush, 2 Blob, 3 Removal), radius in decimetres.
// "event/direct" (Brush): the whole event's time over the direct colouring of the same
// voxels, the two interleaved at every centre.
void BM_InteractEventParts(benchmark::State& state) {
  const int tool = int(state.range(0));
  const float radius = float(state.range(1)) * kUnitsPerMetre / 10.0f;
  const int lod = LodFor(radius);
  World& w = FloorAt(lod);
  yq::volume::_DemoInteract::masksReported = true;
  RendVars rv;
  YQRendVolume::_YQVVRenderer renderer;
  renderer.Init(&rv, nullptr);
  renderer.streaming.server = 1;
  const std::int32_t source = renderer.CreateSource();
  renderer.GetSource(source)->collectionIndex = 0;
  renderer.GetSource(source)->collection = reinterpret_cast<YQRendVolume::VoxelCollection*>(w.head);
  renderer.CreateEntity(source, 30);
  double parts[4] = {0, 0, 0, 0};  // hit, tool, rebuild, invalidation
  double direct = 0;                // the Brush's voxels coloured directly, at the same centres
  const std::uint32_t directColour = yq::volume::PackC32({0.7f, 0, 0});
  // Out of the benchmark's own time, which stays the event's.
  auto colourDirectly = [&](const float centre[3]) {
    state.PauseTiming();
    const auto d0 = Clock::now();
    benchmark::DoNotOptimize(ColourBrushDirectly(w, lod, BrushAt(centre, radius), directColour));
    direct += std::chrono::duration<double>(Clock::now() - d0).count();
    state.ResumeTiming();
  };
  int i = 0;
  for (auto _ : state) {
    float centre[3];
    NextCentre(state, w, lod, i, centre);
    // The direct side runs beside every Brush event, before it and after it in turn, so
    // that neither side always meets the colour BTs the other just wrote.
    if (tool == 1 && i % 2 == 0) colourDirectly(centre);
    const auto t0 = Clock::now();
    YQPlotterAgent::_PrimVolumeIsectAgent agent(&w.table, -1);
    ZdCDRaySegm ray;
    ray.origin[0] = centre[0], ray.origin[1] = centre[1] + 64.0f * float(1 << lod), ray.origin[2] = centre[2];
    ray.dir[0] = 0, ray.dir[1] = -1, ray.dir[2] = 0;
    ray.length = 128.0f * float(1 << lod);
    YQSceneIsect::_VolumeIsectInfo hit;
    agent.Intersect(hit, ray, PackLodInterval(lod, lod), 2, 2);
    const auto t1 = Clock::now();
    EditRegionRecord report;
    report.volumeId = 0;
    const Capsulef brush = BrushAt(centre, radius);
    std::int32_t maskLayer = -1;
    if (tool == 1) {
      yq::volume::PaintParams p;
      p.colour[0] = 0.7f;
      p.materialSlot = 3;
      p.normalNoise = 0.2f;
      yq::volume::DemoPaintResult r;
      yq::volume::RunPaintTool(r, w.table, hit, lod, brush, p, &report.boxes[EditRegionRecord::kAttributes],
                               &report.boxes[EditRegionRecord::kMask], &report.boxes[EditRegionRecord::kPaint]);
      maskLayer = r.paintedLayer;
    } else if (tool == 2) {
      yq::volume::PlotParams p;
      p.materialSlot = 10;
      p.mode = 1.0f;
      const float sphere[4] = {centre[0], centre[1], centre[2], radius};
      yq::volume::DemoPaintResult r;
      yq::volume::RunPlotTool(r, w.table, hit, lod, sphere, p, &report.boxes[EditRegionRecord::kAdded],
                              &report.boxes[EditRegionRecord::kAttributes]);
    } else {
      yq::volume::RunCapsuleRemovalTool(w.table, hit, lod, brush, &report.boxes[EditRegionRecord::kRemoved],
                                        &report.boxes[EditRegionRecord::kAttributes]);
    }
    const auto t2 = Clock::now();
    yq::volume::RebuildEditLods(report, *w.head, maskLayer, lod);
    const auto t3 = Clock::now();
    yq::volume::InvalidateEditedData(report, *w.head, &renderer);
    const auto t4 = Clock::now();
    const double d[4] = {std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
                         std::chrono::duration<double>(t3 - t2).count(), std::chrono::duration<double>(t4 - t3).count()};
    for (int k = 0; k < 4; ++k) parts[k] += d[k];
    benchmark::DoNotOptimize(hit);
    if (tool == 1 && i % 2 == 1) colourDirectly(centre);
  }
  const double sum = std::max(parts[0] + parts[1] + parts[2] + parts[3], 1e-12);
  state.counters["lod"] = lod;
  state.counters["hit_share"] = parts[0] / sum;
  state.counters["tool_share"] = parts[1] / sum;
  state.counters["rebuild_share"] = parts[2] / sum;
  state.counters["invalidate_share"] = parts[3] / sum;
  if (tool == 1) state.counters["event/direct"] = direct > 0 ? sum / direct : 0;
  renderer.Clear();
  Refill(w, lod);
}
BENCHMARK(BM_InteractEventParts)
    ->ArgsProduct({{1, 2, 3}, {1, 10, 30}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(32);

// The same voxels written one by one through the layer's writes.
void BM_InteractEventDirectWrites(benchmark::State& state) {
  const int tool = int(state.range(0));
  const float radius = float(state.range(1)) * kUnitsPerMetre / 10.0f;
  const int lod = LodFor(radius);
  World& w = FloorAt(lod);
  auto& g = w.Geometry(lod);
  const int c = 1 << g.voxelShift, r = int(radius) / c;
  const uint32_t packed = yq::volume::PackC32({0.7f, 0, 0});
  int i = 0;
  std::int64_t coloured = 0;
  for (auto _ : state) {
    float centre[3];
    NextCentre(state, w, lod, i, centre);
    if (tool == 1) {
      coloured += ColourBrushDirectly(w, lod, BrushAt(centre, radius), packed);
      continue;
    }
    const int x0 = int(centre[0]) / c, y0 = int(centre[1]) / c, z0 = int(centre[2]) / c;
    for (int z = -r; z <= r; ++z)
      for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x) {
          if (x * x + y * y + z * z > r * r) continue;
          const yq::database::Vec3i p{(x0 + x) * c, (y0 + y) * c, (z0 + z) * c};
          if (tool == 2) {
            g.SetVoxel(p);
          } else if (g.IsVoxelSet(p)) {
            const yq::database::Vec3i bt = g.BtPositionOf(p, g.bitsCode);
            const std::uint32_t k = g.IndexInBt(p, g.bitsCode);
            g.GetThreadCachedBt(bt)->GetWriteData()[k >> 3] &= std::uint8_t(~(1u << (k & 7)));
          }
        }
  }
  state.counters["lod"] = lod;
  if (tool == 1) state.counters["coloured"] = double(coloured) / double(std::max<std::int64_t>(state.iterations(), 1));
  Refill(w, lod);
}
BENCHMARK(BM_InteractEventDirectWrites)
    ->ArgsProduct({{1, 2, 3}, {1, 10, 30}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(32);

}  // namespace
