// Script voxel queries against the bare collision query they wrap, and the resource's
// voxel statistics over a large atlas object.

#include "Scene/VoxelApi.h"
#include "Scene/VoxelDataResource.h"
#include "Scene/VoxelWorld.h"
#include "Scene/Scene.h"
#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace YQRendVolume;

// One entity of 16384 units whose root cells hold no surface: every ray walks the
// entity test and its roots and finds nothing.
struct World {
    // Declared before r because Init hands its address to the renderer; members are destroyed in
    // reverse, so r goes first.
    RendVars rv;
    YQVVRendererWithCD r;
    World() {
        r.Init(&rv, nullptr);
        const std::int32_t source = r.CreateSource();
        const std::int32_t entity = r.CreateEntity(source, 14);
        _Entity* e = r.GetEntity(entity);
        e->ag_elm.aabb = AABBi::Make(0, 0, 0, 16384, 16384, 16384);
        for (RootCell& c : e->rootCells->cells)
            c.node->setStatus(NODE_STATUS_EMPTY);
    }
};

// Built on the first call and shared by both ray benchmarks, so they query the same renderer and
// its set-up stays outside the timed loops.
World& TheWorld() {
    static World w;
    return w;
}

void BM_BareRayQuery(benchmark::State& state) {
    World& w = TheWorld();
    CDParams p;
    p.mEntityVisibilityMask = 0x8;
    p.minVoxelSize = 409;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            // x takes 100 values from 1000 to 10900, each used 100 times. A ray starts at z =
            // 20000, above the entity's top at 16384, and runs down 30000 to z = -10000, so it
            // crosses the full height.
            CDRay ray{yq::Vec3f(1000.0f + float(i % 100) * 100.0f, 1000.0f, 20000.0f), yq::Vec3f(0, 0, -1), 30000.0f};
            CDResult res;
            benchmark::DoNotOptimize(w.r.CDWithVV(ray, res, p, nullptr, 0));
        }
    }
}
BENCHMARK(BM_BareRayQuery)->Unit(benchmark::kMillisecond);

void BM_VVCollisionRaycast(benchmark::State& state) {
    World& w = TheWorld();
    yq::scene::SetVoxelCollisionRenderer(&w.r);
    yq::scene::ServerScene scene;
    yq::scene::VVCollision c(&scene);
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            // The rays of BM_BareRayQuery divided by 8192: the start height 20000 becomes about
            // 2.44. Here the direction vector carries the length too, 30000 / 8192 or about 3.66,
            // instead of a unit vector with a separate length.
            const yq::Vec3f pos((1000.0f + float(i % 100) * 100.0f) / 8192.0f, 1000.0f / 8192.0f, 20000.0f / 8192.0f);
            benchmark::DoNotOptimize(c.CastRay(pos, yq::Vec3f(0.0f, 0.0f, -30000.0f / 8192.0f)));
        }
    }
    // The renderer pointer is process-wide, so it is reset for whatever runs next.
    yq::scene::SetVoxelCollisionRenderer(nullptr);
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_VVCollisionRaycast)->Unit(benchmark::kMillisecond);

// 64 MB of brick masks: 1,048,576 bricks of 512 bits, about half the voxels set.
class BigLevel : public yq::scene::OccupancyLevel {
public:
    BigLevel() {
        bits.resize(std::size_t{1} << 20);
        // Xorshift from a fixed seed gives the same bits on every run. The seed must not be zero,
        // or every word would stay zero.
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& b : bits)
            for (auto& w : b.w) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                w = x;
            }
    }
    // A brick spans 1 << 4 = 16 units and a voxel 1 << 1 = 2, so a brick has 8 voxels a side: 512
    // bits, the eight words of Brick.
    std::int32_t BtShift() const override { return 4; }
    std::int32_t VoxelShift() const override { return 1; }
    // The requested box is ignored and every brick visited, which suits a caller that asks for the
    // whole volume.
    void ForEachBrick(const yq::scene::VoxelBox&, const BrickFn& fn) const override {
        std::int32_t pos[3] = {0, 0, 0};
        for (std::size_t i = 0; i < bits.size(); ++i) {
            // Unpacks the index into 7 bits of x, 7 of y and the rest as z: 16513 = 16384 + 128 +
            // 1 gives (1, 1, 1). With 2^20 bricks z runs from 0 to 63.
            pos[0] = std::int32_t(i & 127), pos[1] = std::int32_t((i >> 7) & 127), pos[2] = std::int32_t(i >> 14);
            fn(pos, bits[i].w);
        }
    }
    struct Brick {
        std::uint64_t w[8];
    };
    std::vector<Brick> bits;
};

class BigWorld : public yq::scene::VoxelWorld {
public:
    bool LoadStaticVoxelFile(const std::string&, const yq::scene::VoxelDataParams&) override { return false; }
    void ClearStaticVoxels() override {}
    const yq::scene::OccupancyLevel* GetAtlasOccupancy(std::int32_t) override { return &level; }
    BigLevel level;
};

void BM_UpdateStats64MB(benchmark::State& state) {
    // Static, so the 64 MB are filled once, before timing, and outlive the scene that points to
    // them.
    static BigWorld world;
    yq::scene::Scene scene("S", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    scene.SetVoxelWorld(&world);
    yq::scene::VoxelBox all;
    // 128 bricks of 16 units on each axis; in z the bricks fill only the lower 64 layers.
    for (int a = 0; a < 3; ++a)
        all.min[a] = 0, all.max[a] = 128 * 16;
    for (auto _ : state) {
        // A new resource each pass has no earlier count to reuse, so the statistics are worked out
        // again every time.
        yq::scene::VoxelDataResource r;
        r.SetScene(&scene);
        r.MarkChanged(all);
        benchmark::DoNotOptimize(r.GetVoxelCount());
    }
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_UpdateStats64MB)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
