// Physics collision primitives: a capsule against a 1000-leaf sphere hierarchy walked
// with its bounds against the same capsule tested against every leaf; capsule pairs and
// rays against capsules at scene scale against the point-capsule test; contact recording
// with and without a contact list; a three-level composite against the flat tests it
// combines. Each benchmark times both sides in the same run and reports their ratio.

#include "kqPhys/KqCDHierarchy.h"
#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqCSG.h"

#include "../BenchThreadClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using E = _ZdvHierarchyElm;
using yq::Vec3f;

// The calling thread's CPU time: the two sides of a ratio are compared without the
// time other processes of a busy machine take.
struct Clock {
    using time_point = double;
    static double now() { return BenchThreadSeconds(); }
};
double Seconds(double a, double b) { return b - a; }

// 1000 leaves of radius 1 on a 10 x 10 x 10 grid of spacing 10, under an octree of
// bounding spheres (each region split in halves along every axis).
struct Grid {
    E* root = nullptr;
    std::vector<Sphere<float>> leaves;
    Grid() {
        for (int z = 0; z < 10; ++z)
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x) leaves.push_back(Sphere<float>{{x * 10.0f, y * 10.0f, z * 10.0f}, 1});
        const int lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
        root = Build(lo, hi, nullptr);
    }
    ~Grid() { E::FreeTree(root); }
    // The region [lo, hi) of grid cells as one element placed before `next`.
    E* Build(const int lo[3], const int hi[3], E* next) {
        if (hi[0] - lo[0] == 1 && hi[1] - lo[1] == 1 && hi[2] - lo[2] == 1)
            return E::Create(1, next, nullptr, &leaves[std::size_t(lo[0] + 10 * lo[1] + 100 * lo[2])]);
        E* children = nullptr;
        for (int o = 0; o < 8; ++o) {
            int a[3], b[3];
            bool empty = false;
            for (int k = 0; k < 3; ++k) {
                const int mid = (lo[k] + hi[k] + 1) / 2;
                a[k] = (o >> k & 1) ? mid : lo[k];
                b[k] = (o >> k & 1) ? hi[k] : mid;
                empty = empty || a[k] >= b[k];
            }
            if (!empty) children = Build(a, b, children);
        }
        float c[3], r2 = 0;
        for (int k = 0; k < 3; ++k) {
            c[k] = (lo[k] + hi[k] - 1) * 5.0f;
            const float h = (hi[k] - lo[k] - 1) * 5.0f;
            r2 += h * h;
        }
        const Sphere<float> bound{{c[0], c[1], c[2]}, std::sqrt(r2) + 1};
        return E::Create(1, next, children, &bound);
    }
};

void BM_CapsuleAgainstHierarchy(benchmark::State& state) {
    static Grid g;
    // One capsule along every row of the grid (x from -5, y and z each of the ten grid
    // values), as a user's capsules fall: how far the bounds cut the walk down depends
    // on the row. A row through the middle of its groups (y = z = 20) has the walk test
    // its own ten leaves; a row on a split between groups (y = z = 50) 46 leaves and 83
    // bounds, since every group's sphere on both sides of the split reaches it. The
    // counters are the mean over the rows; "most_leaves/walk" is the worst row's.
    std::vector<Capsulef> rows;
    for (int z = 0; z < 10; ++z)
        for (int y = 0; y < 10; ++y)
            rows.push_back(Capsulef{{-5, y * 10.0f, z * 10.0f}, {1, 0, 0}, 100, 1.5f});
    double walk = 0, flat = 0;
    std::int64_t walkHits = 0, flatHits = 0;
    // Each side runs over the 100 rows between two clock readings, so reading the clock
    // costs neither side much.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const Capsulef& cap : rows) {
            ZdCDRec rec;
            walkHits += ZdVolumeCDHieCaps(cap, g.root, rec, 0);
            benchmark::DoNotOptimize(rec.contactCount);
        }
        const auto t1 = Clock::now();
        for (const Capsulef& cap : rows) {
            ZdCDRec rec;
            for (const Sphere<float>& s : g.leaves)
                flatHits += ZdVolumeCDIsectSphfCaps(Vec3f(s.centre[0], s.centre[1], s.centre[2]), s.radius, cap, rec, 1);
            benchmark::DoNotOptimize(rec.contactCount);
        }
        const auto t2 = Clock::now();
        walk += Seconds(t0, t1);
        flat += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t1));
    }
    // Bound tests and leaf tests of one walk along each row.
    double bounds = 0, leaves = 0, mostLeaves = 0;
    for (const Capsulef& cap : rows) {
        const std::uint32_t b0 = ZdCDStats::Get(ZdCDStats::kTestPointCaps), l0 = ZdCDStats::Get(ZdCDStats::kIsectSphfCaps);
        ZdCDRec probe;
        ZdVolumeCDHieCaps(cap, g.root, probe, 0);
        const double l = double(ZdCDStats::Get(ZdCDStats::kIsectSphfCaps) - l0);
        bounds += double(ZdCDStats::Get(ZdCDStats::kTestPointCaps) - b0);
        leaves += l;
        mostLeaves = std::max(mostLeaves, l);
    }
    const double n = double(rows.size());
    const double walks = double(state.iterations()) * n;
    state.counters["bounds/walk"] = bounds / n;
    state.counters["leaves/walk"] = leaves / n;
    state.counters["most_leaves/walk"] = mostLeaves;
    state.counters["leaf_share"] = leaves / n / double(g.leaves.size());
    state.counters["flat/walk"] = walk > 0 ? flat / walk : 0;
    state.counters["hits/walk"] = double(walkHits) / walks;
    state.counters["hits/flat"] = double(flatHits) / walks;
}
BENCHMARK(BM_CapsuleAgainstHierarchy)->UseManualTime();

// Capsule pairs and rays against capsules at scene scale (8,192 units a metre, shapes
// up to 50 m long within 60 m of the origin, a third of them overlapping), timed
// against the point-capsule test on the same capsules: "caps/point" and "ray/point"
// are the cost of one capsule pair and one bounded ray test in point tests.
void BM_CapsuleTestsAtSceneScale(benchmark::State& state) {
    constexpr int kPairs = 1024;
    constexpr float kM = 8192.0f;
    std::vector<Capsulef> a(kPairs), b(kPairs);
    std::vector<ZdCDRaySegm> rays(kPairs);
    std::vector<Vec3f> points(kPairs);
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    auto dir = [&] {
        for (;;) {
            const Vec3f v(next() * 2 - 1, next() * 2 - 1, next() * 2 - 1);
            const float l = v.Length();
            if (l > 0.1f && l <= 1) return v / l;
        }
    };
    auto put = [](float* out, const Vec3f& v) {
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
    };
    for (int i = 0; i < kPairs; ++i) {
        const Vec3f p(next() * 120 - 60, next() * 120 - 60, next() * 120 - 60);
        put(a[i].start, p * kM);
        put(a[i].dir, dir());
        a[i].length = next() * 5 * kM;
        a[i].radius = (0.1f + next()) * kM;
        put(b[i].start, (p + Vec3f(next() * 6 - 3, next() * 6 - 3, next() * 6 - 3)) * kM);
        put(b[i].dir, dir());
        b[i].length = next() * 50 * kM;
        b[i].radius = (0.1f + next()) * kM;
        const Vec3f d = dir();
        put(rays[i].origin, (p - d * (next() * 40)) * kM);
        put(rays[i].dir, d);
        rays[i].length = 80 * kM;
        points[i] = (p + Vec3f(next() * 4 - 2, next() * 4 - 2, next() * 4 - 2)) * kM;
    }
    double caps = 0, ray = 0, point = 0;
    std::int64_t overlaps = 0, hits = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kPairs; ++i) overlaps += ZdVolumeCDTestCapsCaps(a[i], b[i], 0, true);
        const auto t1 = Clock::now();
        for (int i = 0; i < kPairs; ++i) {
            ZdCDRec rec;
            hits += ZdVolumeCDIsectSegmCapsBounded(rays[i], b[i], rec, 0);
        }
        const auto t2 = Clock::now();
        for (int i = 0; i < kPairs; ++i) overlaps += ZdVolumeCDTestPointCaps(points[i], 0, a[i]);
        const auto t3 = Clock::now();
        caps += Seconds(t0, t1);
        ray += Seconds(t1, t2);
        point += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t0, t1));
    }
    benchmark::DoNotOptimize(overlaps);
    benchmark::DoNotOptimize(hits);
    state.counters["caps/point"] = point > 0 ? caps / point : 0;
    state.counters["ray/point"] = point > 0 ? ray / point : 0;
    state.counters["ns/caps"] = caps * 1e9 / double(state.iterations() * kPairs);
    state.counters["ns/ray"] = ray * 1e9 / double(state.iterations() * kPairs);
    state.counters["hits"] = double(hits) / double(state.iterations() * kPairs);
}
BENCHMARK(BM_CapsuleTestsAtSceneScale)->UseManualTime();

void BM_ContactRecording(benchmark::State& state) {
    const int contacts = 4096;
    double plain = 0, listed = 0;
    auto record = [&](std::int32_t capacity) {
        ZdCDRec rec;
        rec.listCapacity = capacity;
        for (int i = 0; i < contacts; ++i) {
            CDShared().depth = float((i * 37) % 101) * 0.01f;
            CDShared().distance = 3;
            ZdVolumeCDAddSphereContact(Vec3f(0, 0, 0), 2, Vec3f(3, 0, 0), 2, rec, i & 1);
        }
        benchmark::DoNotOptimize(rec.contactCount);
    };
    for (auto _ : state) {
        const auto t0 = Clock::now();
        record(0);
        const auto t1 = Clock::now();
        record(16);
        const auto t2 = Clock::now();
        plain += Seconds(t0, t1);
        listed += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t0, t2));
    }
    state.counters["list/plain"] = plain > 0 ? listed / plain : 0;
    state.SetItemsProcessed(state.iterations() * 2 * contacts);
}
BENCHMARK(BM_ContactRecording)->UseManualTime();

void BM_CompositeAgainstFlatTests(benchmark::State& state) {
    // ((sphere and box) minus capsule) or far sphere, as three nested pairs.
    const Sphere<float> ball{{0, 0, 0}, 20}, far{{60, 0, 0}, 5};
    ZdCSGBox box{};
    box.h[0] = box.h[1] = box.h[2] = 15;
    const Capsulef cap{{-30, 0, 0}, {1, 0, 0}, 60, 4};
    ZdCSGPair low, mid, top;
    low.index = ZdCSGPair::Index(kCSGIntersection, kCSGSphere, kCSGBox);
    low.a.Set(ball);
    low.b.Set(box);
    const ZdCSGPair* lowRef = &low;
    mid.index = ZdCSGPair::Index(kCSGDifference, kCSGPairRef, kCSGCapsule);
    mid.a.Set(lowRef);
    mid.b.Set(cap);
    const ZdCSGPair* midRef = &mid;
    top.index = ZdCSGPair::Index(kCSGUnion, kCSGPairRef, kCSGSphere);
    top.a.Set(midRef);
    top.b.Set(far);
    auto inBall = [](const Sphere<float>& s, const float x[3]) {
        const float dx = x[0] - s.centre[0], dy = x[1] - s.centre[1], dz = x[2] - s.centre[2];
        return s.radius * s.radius >= dx * dx + dy * dy + dz * dz;
    };
    // The composite as a sampler holds it: prepared once, then asked for every point.
    const ZdCSGPrepared prepared(top);
    double nested = 0, direct = 0, pairs = 0;
    std::int64_t agree = 0, points = 0;
    for (auto _ : state) {
        int a = 0, b = 0, c = 0;
        const auto t0 = Clock::now();
        for (int z = -30; z <= 30; z += 3)
            for (int y = -30; y <= 30; y += 3)
                for (int x = -30; x <= 70; x += 3) {
                    const float p[3] = {float(x), float(y), float(z)};
                    a += prepared.Contains(p);
                }
        const auto t1 = Clock::now();
        for (int z = -30; z <= 30; z += 3)
            for (int y = -30; y <= 30; y += 3)
                for (int x = -30; x <= 70; x += 3) {
                    const float p[3] = {float(x), float(y), float(z)};
                    const std::int32_t X[3] = {x, y, z};
                    b += ((inBall(ball, p) && box.Contains(p)) && !ZdCSGCapsuleContains(cap, X)) || inBall(far, p);
                    ++points;
                }
        const auto t2 = Clock::now();
        for (int z = -30; z <= 30; z += 3)
            for (int y = -30; y <= 30; y += 3)
                for (int x = -30; x <= 70; x += 3) {
                    const float p[3] = {float(x), float(y), float(z)};
                    c += top.Contains(p);
                }
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(c);
        agree += a == b && b == c;
        nested += Seconds(t0, t1);
        direct += Seconds(t1, t2);
        pairs += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t0, t1));
    }
    // pairs/flat: the top pair's own test, the composite's test as a caller runs it (the
    // goal's row); nested/flat: the prepared composite, a form for a sampler that asks
    // one composite for many points, which nothing runs yet.
    state.counters["nested/flat"] = direct > 0 ? nested / direct : 0;
    state.counters["pairs/flat"] = direct > 0 ? pairs / direct : 0;
    state.counters["agree"] = double(agree) / double(state.iterations());
    state.SetItemsProcessed(points);
}
BENCHMARK(BM_CompositeAgainstFlatTests)->UseManualTime();
// bench-goal: BM_CompositeAgainstFlatTests pairs/flat <= 1.5

}  // namespace
