// Collision between legacy objects: the pair walk of one collider over 100 and 1,000
// candidates (their cell query included, through the cells' snapshot and through the
// octree) against the same sphere tests called directly for the same pairs; mass
// properties of a capsule hull sampled at about 10,000 points against the same number
// of plain point-in-capsule tests. All sides run in the same iteration and the
// counters report their ratios.

#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyMassProps.h"
#include "kqRendScene/LegacyScene/LegacyObjCD.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/TCont.h"

#include "../BenchThreadClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

struct World {
    std::unique_ptr<LegacySceneWorld> w = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> pw = std::make_unique<_KqPhysWorld>();
    std::int32_t cls = -1;

    World() {
        const std::int32_t corner[3] = {0, 0, 0};
        w->SetWorldCube(corner, 1 << 16, 6);
        pw->SetCollisionMatrix(1);
        pw->AddCDClass("none", 0);  // index 0 names no class
        cls = pw->AddCDClass("all", 0);
        pw->SetCollides(0, 0, true);
    }
    ~World() { w->Destroy(true); }

    // A scene-sphere object (declared kinds 0) in the cells, or one with the given flags.
    _ZdObj2_* Object(const std::int32_t p[3], std::int32_t radius, std::uint32_t flags = 0, bool insert = true) {
        _ZdObj2_* o = AllocZdObj2(true);
        const std::int32_t i = w->objects.Add(true);
        w->objects[i] = o;
        o->SetOidx(i);
        o->InitJoint(*w, nullptr, false);
        // Level 8: at level 4 every object would be linked into thousands of cells.
        o->SetInsertion(1, 8, 8);
        o->flags = flags;
        for (int k = 0; k < 3; ++k) o->position[k] = p[k];
        o->radius = radius;
        o->physicsIndex = cls;
        o->wcVolume = -1;
        if (insert) SceneCell::InsertObject(*w, w->root, o, false);
        return o;
    }
};

Sphere<int> SceneSphereOf(const _ZdObj2_& o) {
    return Sphere<int>{{o.position[0], o.position[1], o.position[2]}, o.radius};
}

void BM_PairWalk(benchmark::State& state) {
    World s;
    const std::int32_t centre[3] = {30000, 30000, 30000};
    _ZdObj2_* collider = s.Object(centre, 1000);
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> offset(-700, 700);
    std::vector<Sphere<int>> spheres;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        const std::int32_t p[3] = {centre[0] + offset(rng), centre[1] + offset(rng), centre[2] + offset(rng)};
        spheres.push_back(SceneSphereOf(*s.Object(p, 100)));
    }
    const Sphere<int> mine = SceneSphereOf(*collider);
    ZdCDRec rec(0.0f);
    SceneCellSnapshot snapshot;
    // cells/direct is the walk through the octree itself: the form a collision of one
    // object runs (the goal's row). walk/direct goes through the cells' snapshot, a form
    // for a step that takes the snapshot once and walks every object, so each walk there
    // carries 1 / (objects) of the take (timed in every iteration, that share added); no
    // step walks the objects that way yet, and a single collision would pay the whole
    // take ("take_us").
    const double objects = double(state.range(0) + 1);
    double walk = 0, cells = 0, direct = 0, take = 0, query = 0;
    std::vector<_ZdObj2_*> listed;
    // Contacts are taken only when deeper than the deepest so far, so the counts depend on
    // the order; the deepest depth and the count must agree.
    float walkDeepest = 0, cellsDeepest = 0, directDeepest = 0;
    std::int64_t walkCount = 0, cellsCount = 0;
    for (auto _ : state) {
        const double t0 = BenchThreadSeconds();
        snapshot.Take(*s.w);
        const double t1 = BenchThreadSeconds();
        rec.Reset(0.0f, 0.0f);
        const double t2 = BenchThreadSeconds();
        CDCollideObject(*s.w, *s.pw, collider, rec, snapshot);
        const double t3 = BenchThreadSeconds();
        walkDeepest = rec.deepestDepth;
        walkCount = rec.contactCount;
        rec.Reset(0.0f, 0.0f);
        // The walk switches the direction histogram on for every collidee (the option is on
        // by default): the same contacts called directly count their normals too.
        rec.EnableDirHistogram(true);
        const double t4 = BenchThreadSeconds();
        for (const Sphere<int>& other : spheres) ZdVolumeCDIsectSphiSphi(mine, other, rec, 0);
        const double t5 = BenchThreadSeconds();
        directDeepest = rec.deepestDepth;
        rec.Reset(0.0f, 0.0f);
        const double t6 = BenchThreadSeconds();
        CDCollideObject(*s.w, *s.pw, collider, rec);
        const double t7 = BenchThreadSeconds();
        cellsDeepest = rec.deepestDepth;
        cellsCount = rec.contactCount;
        // The snapshot's query alone (the walk's candidates, without their tests).
        const double t8 = BenchThreadSeconds();
        snapshot.NearIntSphere(mine.centre, mine.radius, collider, listed);
        const double t9 = BenchThreadSeconds();
        query += t9 - t8;
        take += t1 - t0;
        const double one = t3 - t2 + (t1 - t0) / objects;
        walk += one;
        direct += t5 - t4;
        cells += t7 - t6;
        state.SetIterationTime(one);
    }
    state.counters["walk/direct"] = direct > 0 ? walk / direct : 0;
    state.counters["cells/direct"] = direct > 0 ? cells / direct : 0;
    state.counters["query/direct"] = direct > 0 ? query / direct : 0;
    state.counters["take_us"] = take / double(state.iterations()) * 1e6;
    state.counters["deepest"] = walkDeepest;
    state.counters["agree"] =
        walkDeepest == directDeepest && walkDeepest == cellsDeepest && walkCount == cellsCount ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PairWalk)->Arg(100)->Arg(1000)->UseManualTime();
// bench-goal: BM_PairWalk cells/direct <= 1.3

void BM_MassPropsOfCapsuleHull(benchmark::State& state) {
    World s;
    constexpr std::int32_t kRadius = 8192;
    const std::int32_t origin[3] = {0, 0, 0};
    _ZdObj2_* hull = s.Object(origin, kRadius, 2u << 4, false);  // declared simple kind: capsule
    const std::int32_t v = s.w->volumes.Add(true);
    auto* vol = TCont::Alloc<_KqCDVolumeStruc>();
    *vol = _KqCDVolumeStruc{};
    s.w->volumes[v] = vol;
    hull->wcVolume = v;
    Capsulef caps;
    caps.start[0] = -6000;
    caps.length = 12000;
    caps.radius = 2000;
    vol->SetCapsule(caps);
    // The sampler's grid over the hull's box (its scene sphere's cube).
    constexpr std::uint64_t kSamples = 10000;
    const double edge = 2.0 * kRadius;
    const double g = std::cbrt(edge * edge * edge / double(kSamples)) + 0.0001;
    const int n = std::max(1, int(std::floor(edge / g + 0.5)));
    double sampled = 0, plain = 0;
    std::int64_t hits = 0, plainHits = 0;
    for (auto _ : state) {
        const double t0 = BenchThreadSeconds();
        _KqPhysMassProps mp(*s.w, *s.pw, hull, 1000.0f, kSamples, true, -1.0f, nullptr);
        const double t1 = BenchThreadSeconds();
        hits = mp.hits;
        plainHits = 0;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const yq::Vec3f p(float(-kRadius + (x + 0.5) * edge / n), float(-kRadius + (y + 0.5) * edge / n),
                                      float(-kRadius + (z + 0.5) * edge / n));
                    plainHits += ZdVolumeCDTestPointCapsSwell(p, caps, 0.0f) ? 1 : 0;
                }
        benchmark::DoNotOptimize(plainHits);
        const double t2 = BenchThreadSeconds();
        sampled += t1 - t0;
        plain += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    state.counters["mass/plain"] = plain > 0 ? sampled / plain : 0;
    state.counters["hits"] = double(hits);
    state.counters["plainHits"] = double(plainHits);
    state.counters["samples"] = double(n) * n * n;
}
BENCHMARK(BM_MassPropsOfCapsuleHull)->UseManualTime();

} // namespace
