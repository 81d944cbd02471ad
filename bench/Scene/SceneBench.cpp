// Scene model benchmarks, each beside the plain work it is measured against:
//   - GetObjectById over 100,000 objects vs a plain hash-map lookup of the same ids;
//   - the world-matrix refresh after moving the root of a 1,000-deep chain and of a
//     10,000-wide fan vs multiplying the same matrices;
//   - an octree frustum query over 100,000 boxes (1% visible) vs testing every box.

#include "Scene/Mesh.h"
#include "Scene/MeshOctree.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using namespace yq;
using namespace yq::scene;

// Pairs scene lookups, world-matrix updates and octree queries with hand-written loops doing
// comparable work. The lookup pair shares one populated scene and the frustum pair one set of
// boxes, each built on first use and kept until exit, so both sides of a pair see the same data.
// The matrix benchmarks build their own data per call and choose chain or fan by a template flag.
// Random input comes from fixed seeds, which keeps the data the same from run to run with one
// standard library.
constexpr int kObjects = 100000;

struct Populated {
    Scene scene{"Bench", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    std::vector<Guid> ids;
    Populated() {
        ids.reserve(kObjects);
        for (int i = 0; i < kObjects; ++i)
            ids.push_back(scene.CreateObject(nullptr, "o")->PeekId());
        // Shuffling keeps the lookups from following creation order, which could favour
        // neighbouring memory.
        std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    }
    ~Populated() { scene.ForceDestroyAllObjects(); }
};

Populated& Shared() {
    static Populated p;
    return p;
}

void BM_GetObjectById(benchmark::State& state) {
    Populated& p = Shared();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.scene.GetObjectById(p.ids[i]));
        // Wraps by comparison instead of a division: after index 99,999 comes 0.
        i = i + 1 == p.ids.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_GetObjectById);

void BM_PlainHashMapLookup(benchmark::State& state) {
    Populated& p = Shared();
    std::unordered_map<Guid, Object*, GuidHash> map;
    for (const Guid& id : p.ids)
        map.emplace(id, p.scene.GetObjectById(id));
    std::size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(p.ids[i]);
        benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
        i = i + 1 == p.ids.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_PlainHashMapLookup);

// Every transform's world matrix, read after the top moved.
template <bool kChain>
void BM_WorldRefresh(benchmark::State& state) {
    const int count = kChain ? 1000 : 10000;
    Scene scene("Bench", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto top = scene.CreateObject(nullptr, "top");
    std::vector<Transform*> all;
    Object* parent = top.get();
    for (int i = 0; i < count; ++i) {
        auto o = scene.CreateObject(parent, "n");
        o->GetTransform()->SetLocalPosition({0.001f * static_cast<float>(i), 1.0f, 0.0f});
        all.push_back(o->GetTransform().get());
        // In the chain each new object becomes the parent of the next, giving 1,000 levels; in the
        // fan parent stays at top, so all objects are its direct children.
        if (kChain)
            parent = o.get();
    }
    float x = 0.0f;
    for (auto _ : state) {
        // x grows by one per pass, so the top gets a new position and the matrices below it have
        // to follow.
        top->GetTransform()->SetLocalPosition({x += 1.0f, 0.0f, 0.0f});
        for (Transform* t : all)
            benchmark::DoNotOptimize(t->GetWorldMatrix());
    }
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_WorldRefresh<true>)->Name("BM_WorldRefreshChain1000");
BENCHMARK(BM_WorldRefresh<false>)->Name("BM_WorldRefreshFan10000");

template <bool kChain>
void BM_PlainMultiply(benchmark::State& state) {
    const int count = kChain ? 1000 : 10000;
    // Both vectors get their full size here, because the chain case keeps pointers into worlds
    // while filling it.
    std::vector<Mat4f> locals(static_cast<std::size_t>(count)), worlds(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        locals[static_cast<std::size_t>(i)].w = {0.001f * static_cast<float>(i), 1.0f, 0.0f, 1.0f};
    Mat4f top;
    float x = 0.0f;
    for (auto _ : state) {
        top.w.x = (x += 1.0f);
        const Mat4f* parent = &top;
        for (std::size_t i = 0; i < locals.size(); ++i) {
            // The local matrix stands on the left, matching the translation kept in w. In the
            // chain, the next step reads the product just stored, so the order of i matters.
            worlds[i] = locals[i] * *parent;
            if (kChain)
                parent = &worlds[i];
        }
        benchmark::DoNotOptimize(worlds.data());
    }
}
BENCHMARK(BM_PlainMultiply<true>)->Name("BM_PlainMultiplyChain1000");
BENCHMARK(BM_PlainMultiply<false>)->Name("BM_PlainMultiplyFan10000");

struct Boxes {
    std::vector<std::unique_ptr<Mesh>> meshes;
    std::vector<Aabb> boxes;
    // The root box spans -8192 to 8192 on each axis. Box minimums lie within 8000 of the centre
    // and each side is 4 long, so no box reaches beyond 8004. Being declared last, the tree is
    // destroyed before the meshes it was given pointers to.
    MeshOctree tree{[] {
        Aabb b;
        for (int i = 0; i < 3; ++i) {
            b.min[i] = -8192.0f;
            b.max[i] = 8192.0f;
        }
        return b;
    }()};
    Boxes() {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> pos(-8000.0f, 8000.0f);
        for (int i = 0; i < kObjects; ++i) {
            Aabb b;
            for (int a = 0; a < 3; ++a) {
                b.min[a] = pos(rng);
                b.max[a] = b.min[a] + 4.0f;
            }
            // Held by unique_ptr so that a mesh keeps its address when the vector grows, since the
            // tree received the raw pointer. Entry i of meshes belongs to entry i of boxes.
            meshes.push_back(std::make_unique<Mesh>());
            boxes.push_back(b);
            tree.Insert(meshes.back().get(), b);
        }
    }
};

Boxes& SharedBoxes() {
    static Boxes b;
    return b;
}

// Six planes around a compact region holding about 1% of the world's volume (a cube of
// side 0.215 of the world's), the way a view frustum covers a small part of the world.
const std::vector<Plane>& OnePercent() {
    // A point is inside when a*x + b*y + c*z + d is not negative, so the first two planes keep x
    // from -1765 to 1765. The side is 3530 of 16384, about 0.215, and its cube is about 0.01.
    static const std::vector<Plane> planes = {{1, 0, 0, 1765}, {-1, 0, 0, 1765}, {0, 1, 0, 1765},
                                              {0, -1, 0, 1765}, {0, 0, 1, 1765}, {0, 0, -1, 1765}};
    return planes;
}

void BM_OctreeFrustum(benchmark::State& state) {
    Boxes& b = SharedBoxes();
    std::vector<Mesh*> out;
    for (auto _ : state) {
        out.clear();
        b.tree.QueryFrustum(OnePercent(), out);
        benchmark::DoNotOptimize(out.data());
    }
    // Reports the count of the last pass, to be held against the same counter of the plain loop.
    state.counters["visible"] = static_cast<double>(out.size());
}
BENCHMARK(BM_OctreeFrustum);

void BM_EveryBoxFrustum(benchmark::State& state) {
    Boxes& b = SharedBoxes();
    std::vector<Mesh*> out;
    for (auto _ : state) {
        out.clear();
        for (std::size_t i = 0; i < b.boxes.size(); ++i) {
            bool outside = false;
            for (const Plane& p : OnePercent()) {
                const Aabb& x = b.boxes[i];
                // Takes the box corner farthest along the plane's normal; if even that one is
                // behind the plane, the whole box is. For the plane {-1, 0, 0, 1765} it is the
                // minimum x: 1764 gives 1 and the box stays, 1766 gives -1 and it is dropped.
                const float px = p.a >= 0 ? x.max[0] : x.min[0];
                const float py = p.b >= 0 ? x.max[1] : x.min[1];
                const float pz = p.c >= 0 ? x.max[2] : x.min[2];
                outside = outside || p.a * px + p.b * py + p.c * pz + p.d < 0.0f;
            }
            if (!outside)
                out.push_back(b.meshes[i].get());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["visible"] = static_cast<double>(out.size());
}
BENCHMARK(BM_EveryBoxFrustum);

} // namespace
