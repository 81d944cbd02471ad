// Collision queries through the node graph against testing every gelm of every state,
// and capsule queries of the legacy scene-cell octree against testing every object.

#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVVCDWithVV/YQVVRendererWithCD.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace YQRendVolume;
using Coder = _PrecompiledRAtomManag;
using yq::Vec3f;

// Each coordinate has a six-bit field and is ORed in unmasked, so x, y and z must stay in 0..63. A
// 64 in x would set the lowest bit of y.
std::uint64_t Floor(int x, int y, int z) {
    const std::uint32_t w0 = std::uint32_t(x) | std::uint32_t(y) << 6 | std::uint32_t(z) << 12 | 3u << 19 | 1u << 26;
    return std::uint64_t(w0) | std::uint64_t(3u << 26) << 32;
}

// One entity whose SDP-14 root is refined three levels down to 512 leaves, each holding
// 196 gelms (4 x 4 cells) over one solid 64 x 64 tsegm: 100,352 gelms in all.
struct Scene {
    // 196 records of 8 bytes make 1,568 bytes per leaf, and they fit in the single gchunk of 1,024
    // that Store declares.
    static constexpr int kGelmsPerLeaf = 196;
    // Declared before r, which is given its address, so it is destroyed after the renderer.
    RendVars rv;
    YQVVRendererWithCD r;
    Coder coder;
    std::int32_t entity = -1;
    struct Leaf {
        _RendYQVVGraphNode* node;
        std::vector<std::uint64_t> gelms;
    };
    std::vector<Leaf> leaves;

    Scene() {
        r.Init(&rv, nullptr);
        const std::int32_t source = r.CreateSource();
        r.GetSource(source)->coder = &coder;
        entity = r.CreateEntity(source, 14);
        _Entity* e = r.GetEntity(entity);
        e->ag_elm.aabb = AABBi::Make(0, 0, 0, 16384, 16384, 16384);
        // This loop also covers the cell used as the root below, so the root's DATA status has to
        // be set after it.
        for (RootCell& c : e->rootCells->cells) c.node->setStatus(NODE_STATUS_EMPTY);
        _RendYQVVGraphNode* root = e->rootCells->cells[RootCellIndex(0, 0, 0, 14)].node;
        root->setStatus(NODE_STATUS_DATA);
        Build(root, 14);
    }
    // A node at sdp spans 2^sdp units per axis. The recursion goes 14, 13, 12, 11, which gives 8 x
    // 8 x 8 leaves of 2,048 units each. Position, sdp and status are set on a child before the
    // call, because Build and Store read the position and sdp from the node.
    void Build(_RendYQVVGraphNode* n, int sdp) {
        if (sdp == 11) {
            n->setOctEmpty(0xFF);
            Store(n);
            return;
        }
        n->setOctEmpty(0);
        for (int i = 0; i < 8; ++i) {
            _RendYQVVGraphNode* c = r.node_man.AllocNode();
            c->entityId = entity;
            c->setSdp(std::uint32_t(sdp - 1));
            c->setStatus(NODE_STATUS_DATA);
            // Bit k of i selects the upper half along axis k. Under the root (sdp 14), child 5 is
            // offset by (8192, 0, 8192).
            for (int k = 0; k < 3; ++k) c->pos[k] = n->pos[k] + (((i >> k) & 1) << (sdp - 1));
            c->parent = n;
            n->children[i] = c;
            Build(c, sdp - 1);
        }
    }
    void Store(_RendYQVVGraphNode* n) {
        // Seeding from the position makes the layout the same in each run. Different leaves can
        // share a seed and so a layout: (0, 0, 14336) and (2048, 0, 0) both give 14336.
        std::mt19937 rng(std::uint32_t(n->pos[0] * 7 + n->pos[1] * 13 + n->pos[2]));
        Leaf leaf{n, {}};
        for (int i = 0; i < kGelmsPerLeaf; ++i)
            leaf.gelms.push_back(Floor(int(rng() % 60), int(rng() % 60), int(rng() % 63)));
        const std::uint32_t sdp = n->sdp();
        // The shift turns the position into an index in units of the node's own size: 6144 at sdp
        // 11 becomes 3.
        const int t = coder.GetOrAlloc(Coder::_RAtomPos(n->pos[0] >> sdp, n->pos[1] >> sdp, n->pos[2] >> sdp,
                                                        int(sdp) - 13, entity));
        YQVVStateRecord h;
        h.end = 10;
        h.tsegm.width = h.tsegm.height = 64;
        h.tsegm.bitsPerTexel = 32;
        h.tsegm.count = 1;
        // 64 x 64 texels of 4 bytes. This size, the 4,096-entry texel buffer and the byte count
        // passed to its insert must change together.
        h.tsegm.decodedSize = 16384;
        h.geom.gelmsPerGChunk = 1024;
        h.geom.bytesPerGElm = 8;
        h.geom.gelmCount = std::uint16_t(leaf.gelms.size());
        h.geom.gchunkCount = 1;
        h.geomDecodedSize = std::int32_t(leaf.gelms.size() * 8);
        Coder::_RAtomStateRec* st = coder.GetState(t, coder.AddRAtomStateHeader(255, t, h));
        const std::vector<std::uint32_t> texels(4096, 0xFFFFFFFFu);
        st->tsegm.InsertFromBuffer(coder.Pool(), texels.data(), 16384, false);
        st->geom.InsertFromBuffer(coder.Pool(), leaf.gelms.data(), std::int64_t(leaf.gelms.size() * 8), false);
        // Moved only now, since the geometry insert above reads leaf.gelms. The kept copy lets the
        // brute-force loops test the same gelms that the graph holds.
        leaves.push_back(std::move(leaf));
    }
};

// Built on the first call and then shared, so callers that want construction left out of their
// timing call it before their loop.
Scene& TheScene() {
    static Scene s;
    return s;
}

CDParams Params() {
    CDParams p;
    p.mEntityVisibilityMask = 0x8;
    p.lodRatio = 0.01f;
    p.minVoxelSize = 1;
    return p;
}

// 400 vertical rays with x and y from 400 to 15,220, all over the root cube. They start above its
// top at 16,384 and end at z = -10,000, so each one crosses the full height.
std::vector<CDRay> Grid() {
    std::vector<CDRay> rays;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j)
            rays.push_back(CDRay{Vec3f(400.0f + float(i) * 780.0f, 400.0f + float(j) * 780.0f, 20000.0f),
                                 Vec3f(0, 0, -1), 30000.0f});
    return rays;
}

// The gelm's plane hit by a ray, tested for every gelm of every leaf (no graph).
double BruteRay(const CDRay& ray) {
    // Returned unchanged when nothing is hit, so a miss adds 1e34 to the caller's sum.
    double best = 1e34;
    for (const Scene::Leaf& leaf : TheScene().leaves) {
        // A leaf is 64 cells wide, so at sdp 11 a cell is 2^5 = 32 units.
        const double cell = std::ldexp(1.0, int(leaf.node->sdp()) - 6);
        for (std::uint64_t w : leaf.gelms) {
            const CDGElm g = DecodeCDGElm(w, 0);
            const double z = leaf.node->pos[2] + (g.z + 1) * cell;
            // Needs a ray with a non-zero z direction, as Grid's rays have. For a leaf at z 14,336
            // and g.z = 9 the plane is at 14,656, and a ray from 20,000 reaches it at t = 5,344.
            const double t = (z - ray.origin.z) / ray.dir.z;
            // Planes behind the origin, past the ray's end or no nearer than the best hit are
            // dropped before the x and y work.
            if (t < 0 || t > ray.length || t >= best) continue;
            const double x = ray.origin.x + ray.dir.x * t - leaf.node->pos[0] - g.x * cell;
            const double y = ray.origin.y + ray.dir.y * t - leaf.node->pos[1] - g.y * cell;
            if (x >= 0 && x <= g.width * cell && y >= 0 && y <= g.height * cell) best = t;
        }
    }
    return best;
}

void BM_RayGridThroughGraph(benchmark::State& state) {
    Scene& s = TheScene();
    const CDParams p = Params();
    const auto rays = Grid();
    for (auto _ : state) {
        int hits = 0;
        // Copied per query, so the grid stays the same for every iteration.
        for (CDRay ray : rays) {
            CDResult res;
            hits += s.r.CDWithVV(ray, res, p, nullptr, 0) == CD_COLLISION;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["gelms"] = double(s.leaves.size() * Scene::kGelmsPerLeaf);
}
BENCHMARK(BM_RayGridThroughGraph)->Unit(benchmark::kMillisecond);

void BM_RayGridEveryGelm(benchmark::State& state) {
    // Builds the scene outside the timed loop; otherwise the first BruteRay call would pay for it.
    TheScene();
    const auto rays = Grid();
    for (auto _ : state) {
        double sum = 0;
        for (const CDRay& ray : rays) sum += BruteRay(ray);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_RayGridEveryGelm)->Unit(benchmark::kMillisecond);

// The axis runs from x = 2,000 to 10,192, four leaf widths, and lies inside the root cube.
CDCapsule LongCapsule() { return CDCapsule{Vec3f(2000, 5000, 6100), Vec3f(1, 0, 0), 8192.0f, 1228.8f}; }

void BM_LongCapsuleThroughGraph(benchmark::State& state) {
    Scene& s = TheScene();
    const CDParams p = Params();
    for (auto _ : state) {
        CDCapsule c = LongCapsule();
        CDResult res;
        benchmark::DoNotOptimize(s.r.CDWithVV(c, res, p, nullptr, 0));
    }
}
BENCHMARK(BM_LongCapsuleThroughGraph)->Unit(benchmark::kMillisecond);

// Every gelm quad of every leaf against the capsule (the overlap test alone).
void BM_LongCapsuleEveryGelm(benchmark::State& state) {
    Scene& s = TheScene();
    for (auto _ : state) {
        const CDCapsule c = LongCapsule();
        int touching = 0;
        for (const Scene::Leaf& leaf : s.leaves) {
            const double cell = std::ldexp(1.0, int(leaf.node->sdp()) - 6);
            for (std::uint64_t w : leaf.gelms) {
                const CDGElm g = DecodeCDGElm(w, 0);
                const double x = leaf.node->pos[0] + g.x * cell, y = leaf.node->pos[1] + g.y * cell;
                const double z = leaf.node->pos[2] + (g.z + 1) * cell;
                // Corners in row order, not around the edge: index bit 0 adds the width, bit 1 the
                // height.
                const yq::Vec3d q[4] = {yq::Vec3d(x, y, z), yq::Vec3d(x + g.width * cell, y, z),
                                        yq::Vec3d(x, y + g.height * cell, z),
                                        yq::Vec3d(x + g.width * cell, y + g.height * cell, z)};
                touching += CapsuleOverlapsQuad(c, q, 0, true);
            }
        }
        benchmark::DoNotOptimize(touching);
    }
}
BENCHMARK(BM_LongCapsuleEveryGelm)->Unit(benchmark::kMillisecond);

// --- legacy octree ----------------------------------------------------------------------

struct Octree {
    std::unique_ptr<LegacySceneWorld> w = std::make_unique<LegacySceneWorld>();
    std::vector<_ZdObj2_*> objects;
    Octree() {
        const std::int32_t corner[3] = {0, 0, 0};
        w->SetWorldCube(corner, 1 << 20, 8);
        std::mt19937 rng(7);
        for (int i = 0; i < 10000; ++i) {
            _ZdObj2_* o = AllocZdObj2(true);
            const std::int32_t idx = w->objects.Add(true);
            w->objects[idx] = o;
            o->SetOidx(idx);
            o->InitJoint(*w, nullptr, false);
            o->SetInsertion(1, 12, 12);
            for (int k = 0; k < 3; ++k) o->position[k] = std::int32_t(rng() % (1u << 20));
            o->radius = std::int32_t(50 + rng() % 450);
            // Position and radius are final by this point; objects are not moved after insertion.
            SceneCell::InsertObject(*w, w->root, o, false);
            objects.push_back(o);
        }
    }
};

Octree& TheOctree() {
    static Octree o;
    return o;
}

struct CapsuleQuery {
    float s[3], d[3], len, r;
};

// The fixed seed gives both octree benchmarks the same 256 queries. The directions are unit
// vectors in the xy plane, which the brute-force projection relies on to get distances.
std::vector<CapsuleQuery> Queries() {
    std::mt19937 rng(11);
    std::vector<CapsuleQuery> q;
    for (int i = 0; i < 256; ++i) {
        CapsuleQuery c;
        for (float& v : c.s) v = float(rng() % (1u << 20));
        const float a = float(rng() % 628) / 100.0f;
        c.d[0] = std::cos(a);
        c.d[1] = std::sin(a);
        c.d[2] = 0;
        c.len = 4000;
        c.r = 400;
        q.push_back(c);
    }
    return q;
}

void BM_OctreeCapsuleQueries(benchmark::State& state) {
    Octree& o = TheOctree();
    const auto qs = Queries();
    for (auto _ : state) {
        int found = 0;
        for (const CapsuleQuery& q : qs) {
            ObjChain* objs = o.w->QueryObjectsCapsule(q.s, q.d, q.len, q.r, nullptr);
            for (ObjChain* x = objs; x; x = x->next) ++found;
            // The chain belongs to the caller. Walking and freeing it are part of the measured
            // time.
            FreeObjChain(objs);
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_OctreeCapsuleQueries)->Unit(benchmark::kMillisecond);

void BM_EveryObjectCapsuleQueries(benchmark::State& state) {
    Octree& o = TheOctree();
    const auto qs = Queries();
    for (auto _ : state) {
        int found = 0;
        for (const CapsuleQuery& q : qs) {
            const Vec3f S(q.s[0], q.s[1], q.s[2]), D(q.d[0], q.d[1], q.d[2]);
            for (const _ZdObj2_* obj : o.objects) {
                const Vec3f v = Vec3f(float(obj->position[0]), float(obj->position[1]), float(obj->position[2])) - S;
                const float u = float(obj->radius) + std::floor(q.r);
                // Distance along the axis to the point nearest the object's centre, clamped to the
                // segment. With v = (5000, 300, 0), D = (1, 0, 0) and length 4,000, a is 4,000 and
                // g is (-1000, -300, 0). Its square, 1,090,000, exceeds 849 squared for a radius
                // of 449 plus 400, so the object is not counted.
                const float a = std::clamp(v.Dot(D), 0.0f, q.len);
                const Vec3f g = D * a - v;
                found += g.Dot(g) <= u * u;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_EveryObjectCapsuleQueries)->Unit(benchmark::kMillisecond);

}  // namespace
