// The largest Blob the checks let through (256 voxels radius at LOD 0) run through the
// executor's turns, as the streaming runs it for a client with a share of the frame's
// tool budget (8 ms for one client, 4 ms for two, 1 ms for eight): the first turn (the
// hit and the walk's first piece) and the longest later turn (walk pieces, slabs of the
// passes after the walk), against the share; beside it, in the same run, the whole event
// in one call. Each iteration works on a fresh floor. BM_LargeToolTurns does the same for
// the largest Brush and capsule Removal on a floor 32 deep, BM_ErosionTurns for the largest
// Explosion's erosions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "../../tests/game_volume/Interact/InteractWorld.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeInteract.h"
#include "game_volume/kqVolumeInteractExec.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kGid = 77;

struct Floor {
  interact_test::World world;
  _KqProjCore core;
  yq::volume::InteractClientTable clients;
  // `side`: the floor's extent in x and z (z is 64 when 0).
  explicit Floor(int depth = 8, int side = 0) {
    if (side > 0)
      world.Fill(0, 0, 0, side, depth, side);
    else
      world.Fill(0, 0, 0, 320, depth, 64);
    world.Rebuild();
    world.head->SetViewBounds({0, 0, 0}, {1, 1, 1}, 1);
    world.head->GetView(0).slots[6].lod->WriteVoxel32({319, 0, 63}, 5);
    core.collections.Destroy();
    core.collections.heads[0] = std::move(world.table.heads[0]);
    core.collections.count = 1;
    world.table.count = 0;
    clients.gid[3] = std::uint64_t(kGid);
  }
  ~Floor() { core.collections.Destroy(); }
};

void LargestEvent(std::uint8_t bytes[yq::volume::ClientInteractEvent::kBytes], int tool, float blast = 0) {
  yq::volume::ClientInteractEvent e;
  e.origin[0] = 160, e.origin[1] = 40, e.origin[2] = 32;
  e.dir[0] = 0, e.dir[1] = -1, e.dir[2] = 0;
  e.length = 100;
  e.toolId = e.prevToolId = std::int16_t(tool);
  e.strokeId = 1;
  e.r[0] = e.r[1] = float(yq::volume::kMaxToolRadiusVoxels);
  if (blast > 0) {
    // An Explosion: a small Removal, then erosions of the blast, in the middle of the wide floor.
    e.r[0] = 16, e.r[1] = blast;
    e.origin[0] = 512, e.origin[1] = 100, e.origin[2] = 512;
  }
  e.colour[0] = 1, e.colour[3] = 1;
  e.Encode(bytes);
  std::memcpy(bytes, &kGid, 8);
}

// `shareUs`: the turn's share in microseconds; 0 runs the event whole in one call.
void RunTurns(benchmark::State& state, int tool, std::int64_t shareUs, int depth, float blast = 0, int side = 0) {
  yq::volume::SetInteractVerboseCountdown(1 << 30);
  yq::volume::_DemoInteract::masksReported = true;
  std::uint8_t bytes[yq::volume::ClientInteractEvent::kBytes];
  LargestEvent(bytes, tool, blast);
  double first = 0, longestLater = 0, turns = 0, whole = 0;
  for (auto _ : state) {
    state.PauseTiming();
    yq::volume::ResetStrokeSlots();
    auto floor = std::make_unique<Floor>(depth, side);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    if (shareUs == 0) {
      yq::volume::DemoExecuteClientInteractEvent(&floor->core, floor->clients, kGid, bytes);
    } else {
      const std::int64_t units = yq::volume::InteractPieceUnits(shareUs);
      bool resume = false;
      for (;;) {
        const auto a = Clock::now();
        const auto end = yq::volume::DemoRunClientInteractPiece(&floor->core, floor->clients, kGid, bytes, resume, units);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        turns += 1;
        // The first turn also finds the hit; the later ones are walk pieces and slabs of
        // the passes after the walk.
        if (resume)
          longestLater = std::max(longestLater, took);
        else
          first = std::max(first, took);
        if (end != yq::volume::InteractPieceEnd::kPartial) break;
        resume = true;
      }
    }
    whole += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.PauseTiming();
    floor.reset();
    state.ResumeTiming();
  }
  const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["share_ms"] = double(shareUs) / 1000.0;
  state.counters["event_ms"] = whole / n;
  if (shareUs > 0) {
    state.counters["turns"] = turns / n;
    state.counters["first_turn_ms"] = first;
    state.counters["longest_later_turn_ms"] = longestLater;
    state.counters["longest_later_turn_per_share"] = longestLater / (double(shareUs) / 1000.0);
  }
}

// Arg: the turn's share in microseconds; 0 runs the event whole in one call.
void BM_LargestBlobTurns(benchmark::State& state) { RunTurns(state, yq::volume::kToolBlob, state.range(0), 8); }
// Args: the tool (1 the Brush, 3 the capsule Removal) and the share as above.
void BM_LargeToolTurns(benchmark::State& state) { RunTurns(state, int(state.range(0)), state.range(1), 32); }

// The largest Explosion whose erosions find a cache layout: erosions of 1, 0.66 and 1.3
// times the blast radius (Arg 0, units), the largest of them near the caches' limit of 16
// a side, over a floor 1,024 wide and 64 deep; Arg 1 the share as above. Its turns
// after the first are the erosions (and their pieces), the longest against the share.
void BM_ErosionTurns(benchmark::State& state) {
  RunTurns(state, yq::volume::kToolExplosion, state.range(1), 64, float(state.range(0)), 1024);
}

// A Removal's first turn holds its ray's hit, which is not split: the longest ray the
// checks let through (4,096 m) with the largest Removal's margin, over the floor 1,024
// wide and 64 deep, in turns of one unit (its first piece then takes a step of its walk,
// so the first turn is nearly all hit). Arg: 0 a ray grazing the floor's top a voxel past the margin, hitting nothing;
// 1 the same ray a voxel lower, which hits near its start; 2 a diagonal from high above
// a corner down through the floor; 3 a ray along the floor's diagonal inside it, from
// outside the world (nothing but matter).
void BM_RemovalHitTurn(benchmark::State& state) {
  yq::volume::SetInteractVerboseCountdown(1 << 30);
  yq::volume::_DemoInteract::masksReported = true;
  yq::volume::ClientInteractEvent e;
  const float r = float(yq::volume::kMaxToolRadiusVoxels), margin = float(std::int32_t(r * 0.1f));
  const float far = yq::volume::kMaxInteractRayLength;
  const float s = 1.0f / std::sqrt(3.0f), h = 1.0f / std::sqrt(2.0f);
  switch (state.range(0)) {
    case 0: e.origin[0] = -2000, e.origin[1] = 64 + margin + 2, e.origin[2] = 512, e.dir[0] = 1, e.dir[1] = 0; break;
    case 1: e.origin[0] = -2000, e.origin[1] = 64 + margin - 1, e.origin[2] = 512, e.dir[0] = 1, e.dir[1] = 0; break;
    case 2: e.origin[0] = -4000, e.origin[1] = 4000, e.origin[2] = -4000, e.dir[0] = s, e.dir[1] = -s, e.dir[2] = s; break;
    default: e.origin[0] = -4000, e.origin[1] = 30, e.origin[2] = -4000, e.dir[0] = h, e.dir[1] = 0, e.dir[2] = h; break;
  }
  e.length = far;
  e.toolId = e.prevToolId = yq::volume::kToolRemoval;
  e.strokeId = 1;
  e.r[0] = e.r[1] = r;
  std::uint8_t bytes[yq::volume::ClientInteractEvent::kBytes];
  e.Encode(bytes);
  std::memcpy(bytes, &kGid, 8);
  double longest = 0, total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    yq::volume::ResetStrokeSlots();
    auto floor = std::make_unique<Floor>(64, 1024);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    yq::volume::DemoRunClientInteractPiece(&floor->core, floor->clients, kGid, bytes, false,
                                           yq::volume::InteractPieceUnits(1));
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    longest = std::max(longest, took);
    total += took;
    state.PauseTiming();
    yq::volume::ResetStrokeSlots();
    floor.reset();
    state.ResumeTiming();
  }
  state.counters["first_turn_ms"] = total / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["longest_first_turn_ms"] = longest;
}

BENCHMARK(BM_LargestBlobTurns)->Arg(0)->Arg(8000)->Arg(4000)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_LargeToolTurns)
    ->Args({1, 0})
    ->Args({1, 8000})
    ->Args({1, 1000})
    ->Args({3, 0})
    ->Args({3, 8000})
    ->Args({3, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK(BM_ErosionTurns)
    ->Args({380, 0})
    ->Args({380, 8000})
    ->Args({380, 4000})
    ->Args({380, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK(BM_RemovalHitTurn)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
