// Key-path sampling against the blend it wraps, and the intersection agent's
// helpers against the same tests written inline.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "game_core/PrimVolumeIsect.h"
#include "kq_t/CamKeyPath.h"

namespace {

CamKeyPath& TwentyKeyPath() {
  static CamKeyPath path;
  // The static path is filled only while it holds no keys, so the benchmarks that share it do not
  // pay for the set-up inside their loops.
  if (path.keyCount == 0) {
    std::vector<CameraKey> keys(20);
    for (int j = 0; j < 20; ++j) {
      // Key 4, for example, gets 32768 in element 12, 4096 in element 14 (4 % 3 is 1) and a yaw of
      // 0.4.
      keys[j].matrix[12] = float(j) * 8192.0f;
      keys[j].matrix[14] = float(j % 3) * 4096.0f;
      keys[j].yaw = 0.1f * float(j);
    }
    path.SetDefaults();
    path.SetKeys(keys.data(), 20);
  }
  return path;
}

void BM_SampleCatmullRomPath(benchmark::State& state) {
  const CamKeyPath& path = TwentyKeyPath();
  CameraKey out;
  float x = 0.0f;
  for (auto _ : state) {
    path.Sample(out, x);
    benchmark::DoNotOptimize(out);
    x += 0.0137f;
    // Subtracting 1 instead of resetting to 0 keeps the remainder: after 73 steps x is about
    // 1.0001 and wraps to about 0.0001, so later passes sample slightly different positions while
    // x stays below 1.
    if (x >= 1.0f) x -= 1.0f;
  }
}
BENCHMARK(BM_SampleCatmullRomPath);

// The blend of four keys and the re-derivation that a sample ends with.
void BM_BlendFourKeys(benchmark::State& state) {
  const CamKeyPath& path = TwentyKeyPath();
  CameraKey out;
  float t = 0.0f;
  int i = 1;
  for (auto _ : state) {
    InterpolateKeysHermite(out, path.keys[i - 1], path.keys[i], path.keys[i + 1], path.keys[i + 2], t);
    out.ApplyOrientation(0);
    benchmark::DoNotOptimize(out);
    t += 0.0137f;
    if (t >= 1.0f) {
      t -= 1.0f;
      // The blend reads keys i - 1 to i + 2, so i runs from 1 to 16 and the highest index touched
      // is 18, within the 20 keys.
      i = i == 16 ? 1 : i + 1;
    }
  }
}
BENCHMARK(BM_BlendFourKeys);

// Repeatable test data from a fixed seed: 1024 segments, and three floats of cube centre for each,
// so segment k goes with centres[3 * k] to centres[3 * k + 2].
struct Segments {
  std::vector<ZdCDRaySegm> segs;
  std::vector<float> centres;
  Segments() {
    std::uint32_t s = 12345;
    auto next = [&] {
      s = s * 1664525u + 1013904223u;
      // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 gives 0 up to but
      // not including 1, scaled to -100 up to 100; a shifted value of 2^23 gives 0.
      return float(s >> 8) / float(1 << 24) * 200.0f - 100.0f;
    };
    for (int k = 0; k < 1024; ++k) {
      ZdCDRaySegm g;
      for (float& v : g.origin) v = next();
      float d[3] = {next(), next(), next()};
      // The added 1e-3 keeps the divisor above zero even if all three draws are 0, at the price of
      // a direction slightly shorter than unit length.
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-3f;
      for (int a = 0; a < 3; ++a) g.dir[a] = d[a] / len;
      g.length = std::fabs(next());
      segs.push_back(g);
      for (int a = 0; a < 3; ++a) centres.push_back(next());
    }
  }
};

const Segments& Data() {
  static Segments d;
  return d;
}

void BM_SegmentOverlapsCube(benchmark::State& state) {
  const Segments& d = Data();
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SegmentOverlapsCube(d.segs[k], &d.centres[3 * k], 16, 2));
    // The mask wraps 1023 back to 0 and works because the segment count is a power of two; a
    // change to the 1024 in Segments must change it too.
    k = (k + 1) & 1023;
  }
}
BENCHMARK(BM_SegmentOverlapsCube);

void BM_SegmentCubeInline(benchmark::State& state) {
  const Segments& d = Data();
  std::size_t k = 0;
  for (auto _ : state) {
    const ZdCDRaySegm& s = d.segs[k];
    const float* c = &d.centres[3 * k];
    const float h = s.length * 0.5f;
    const float hx = h * s.dir[0], hy = h * s.dir[1], hz = h * s.dir[2];
    // The segment's midpoint relative to the cube centre. With origin x -30, direction +x, length
    // 20 and centre 0, hx is 10 and mx is -20.
    const float mx = s.origin[0] - c[0] + hx, my = s.origin[1] - c[1] + hy, mz = s.origin[2] - c[2] + hz;
    // Equals 16 + 2, the two figures passed to SegmentOverlapsCube above.
    const float e = 18.0f;
    const float ax = std::fabs(hx), ay = std::fabs(hy), az = std::fabs(hz);
    // Separating-axis test: three box axes, then the three cross products of those axes with the
    // segment. One axis with a gap means a miss and ends the evaluation early. In the example
    // above, 20 is within 10 + 18, so x does not separate them.
    const bool hit = !(std::fabs(mx) > ax + e || std::fabs(my) > ay + e || std::fabs(mz) > az + e ||
                       std::fabs(my * hz - mz * hy) > e * az + e * ay || std::fabs(mz * hx - mx * hz) > e * az + e * ax ||
                       std::fabs(mx * hy - my * hx) > e * ay + e * ax);
    benchmark::DoNotOptimize(hit);
    k = (k + 1) & 1023;
  }
}
BENCHMARK(BM_SegmentCubeInline);

struct LodCase {
  std::uint64_t request, available;
};

// Twelve lower bounds by four upper bounds give 48 requests against levels 3 to 8. They cover open
// ends (-1), partial overlaps and misses on both sides, such as a lower bound of 9 or an upper
// bound of 2.
const std::vector<LodCase>& LodCases() {
  static std::vector<LodCase> cases = [] {
    std::vector<LodCase> v;
    for (int lo = -1; lo <= 10; ++lo)
      for (int hi : {-1, 2, 6, 9}) v.push_back({PackLodInterval(lo, hi), PackLodInterval(3, 8)});
    return v;
  }();
  return cases;
}

void MatchOnce(PrimVolumeIsectLod& agent, const LodCase& c) {
  benchmark::DoNotOptimize(agent.MatchLodInterval(c.request, c.available, false, false));
  benchmark::DoNotOptimize(agent.result);
}

void BM_MatchLodInterval(benchmark::State& state) {
  const std::vector<LodCase>& cases = LodCases();
  PrimVolumeIsectLod agent;
  agent.baseLevel = 2;
  std::size_t k = 0;
  for (auto _ : state) {
    MatchOnce(agent, cases[k]);
    k = k + 1 == cases.size() ? 0 : k + 1;
  }
}
BENCHMARK(BM_MatchLodInterval);

// The interval match written out inline: the least the call must do.
void InlineOnce(const LodCase& c, std::int32_t base, std::int32_t (&result)[2]) {
  // The low half holds the lower bound and the high half the upper one; going through uint32 first
  // drops the other half, and the signed cast brings -1 back.
  const auto lo = std::int32_t(std::uint32_t(c.request));
  const auto hi = std::int32_t(std::uint32_t(c.request >> 32));
  const auto mn = std::int32_t(std::uint32_t(c.available));
  const auto mx = std::int32_t(std::uint32_t(c.available >> 32));
  // A bound of -1 means open and takes the available end. Request -1 to 6 against 3 to 8 with base
  // 2 gives start 3, end 6 and result {1, 4}.
  std::int32_t start = lo == -1 ? mn : lo;
  // Stays 1 when the intervals miss each other, and result then keeps its earlier contents.
  int r = 1;
  // Tested before the clamp, which would otherwise pull a start of 9 down to 8 and turn a miss
  // into a match.
  if (start <= mx) {
    start = std::clamp(start, mn, mx);
    const std::int32_t end = hi == -1 ? mx : hi;
    if (end >= mn) {
      result[0] = start - base;
      result[1] = std::clamp(end, mn, mx) - base;
      r = 0;
    }
  }
  benchmark::DoNotOptimize(r);
  benchmark::DoNotOptimize(result);
}

void BM_LodIntervalInline(benchmark::State& state) {
  const std::vector<LodCase>& cases = LodCases();
  std::int32_t result[2] = {0, 0};
  const std::int32_t base = 2;
  std::size_t k = 0;
  for (auto _ : state) {
    InlineOnce(cases[k], base, result);
    k = k + 1 == cases.size() ? 0 : k + 1;
  }
}
BENCHMARK(BM_LodIntervalInline);

// Both sides over every case, interleaved per iteration: "ratio" is MatchLodInterval's
// time over the inline arithmetic's.
void BM_Ratio_MatchLodInterval(benchmark::State& state) {
  const std::vector<LodCase>& cases = LodCases();
  PrimVolumeIsectLod agent;
  agent.baseLevel = 2;
  std::int32_t result[2] = {0, 0};
  // 64 rounds of 48 cases put 3072 calls between two clock reads, so the cost of reading the clock
  // hardly counts.
  constexpr int kRounds = 64;
  using Clock = std::chrono::steady_clock;
  double matched = 0, inlined = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r)
      for (const LodCase& c : cases) MatchOnce(agent, c);
    const auto t1 = Clock::now();
    // The literal 2 must equal agent.baseLevel, or the two sides would compute different results.
    for (int r = 0; r < kRounds; ++r)
      for (const LodCase& c : cases) InlineOnce(c, 2, result);
    const auto t2 = Clock::now();
    matched += std::chrono::duration<double>(t1 - t0).count();
    inlined += std::chrono::duration<double>(t2 - t1).count();
  }
  // A ratio of summed times, so one noisy iteration weighs less than it would in an average of
  // per-iteration ratios.
  state.counters["ratio"] = inlined > 0 ? matched / inlined : 0;
}
BENCHMARK(BM_Ratio_MatchLodInterval);
// bench-goal: BM_Ratio_MatchLodInterval ratio <= 1.5

}  // namespace
