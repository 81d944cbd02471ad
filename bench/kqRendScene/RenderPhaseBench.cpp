// The render phase (render start, collection, drawing) for 50,176 collected atoms
// through a counting consumer, against handing the same ranges to the consumer
// directly; binds per atom with sibling grouping; a frame with shadow passes.
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace YQRendVolume;
using yq::Vec3f;

struct CountingConsumer final : VRAMMultiDataConsumer {
    std::uint64_t binds = 0, atoms = 0, quads = 0;
    int FlushTSegms() override { return 0; }
    int FlushGChunks() override { return 0; }
    // Ranges gathered so far were pushed for the buffer bound before this call, so they are drawn
    // before bufferSlot changes. With the order reversed they would be drawn with the new slot.
    int BindMaterial(std::int32_t, std::int32_t slot) override {
        DrawAccumulatedGChunks();
        ranges.bufferSlot = slot;
        ++binds;
        return 0;
    }
    void DrawRA(const std::int32_t*, std::int32_t, const float*, const float*, const float*, const float*,
                std::int32_t) override {
        ++atoms;
    }
    // Adds the length of each gathered range to quads and then empties the list. Without the
    // reset, the next bind would count the same ranges again.
    int DrawAccumulatedGChunks() override {
        for (int i = 0; i < ranges.count; ++i) quads += std::uint64_t(ranges.entries[i].count);
        ranges.count = 0;
        return 0;
    }
};

// 98 roots, each refined three levels down to 512 atoms: 50,176 atoms in all.
class Scene {
public:
    static constexpr int kRoots = 98;
    static constexpr std::uint32_t kRootSdp = 18;

    Scene() {
        r.Init(&rv, nullptr);
        r.common.rootSdpHintMax = kRootSdp;
        const float size[3] = {8192, 8192, 1};
        const std::int32_t cell[3] = {64, 64, 1};
        // One material holds 8192 / 64 = 128 cells a side, so 16,384 cells. The 50,176 atoms need
        // four of them: three are filled and the fourth takes the last 1,024 atoms.
        for (int m = 0; m < 4; ++m) rv.renderResources.tsegmMan.AddMat(20 + m, TEXTURE_RGBA8888, size, cell);
        const std::int32_t source = r.CreateSource();
        const std::int32_t range[2] = {-2, 5};
        r.SetSource(source, 1, nullptr, range, false, AABBi::Empty());
        id = r.CreateEntity(source, -1);
        e = r.GetEntity(id);
        // Sized up front and never reallocated, because the extended info of each atom keeps a
        // pointer into this array.
        chunks.reset(new _CompiledQuadChunk[kRoots * 512]);
        int roots = 0, cellIndex = 0;
        // cellIndex advances only while roots are still wanted, so cells 0, 5, 10 up to 485 are
        // taken. Reaching 98 roots therefore needs a list of at least 486 cells; the others are
        // marked empty and get no children.
        for (RootCell& c : e->rootCells->cells) {
            // Every fifth cell, so that the roots spread over all eight depth layers.
            if (roots >= kRoots || cellIndex++ % 5 != 0) {
                c.node->setStatus(NODE_STATUS_EMPTY);
                continue;
            }
            ++roots;
            c.node->setStatus(NODE_STATUS_SUPERNODE);
            Refine(c.node, 3);
        }
        // Camera 0 is the one active camera, and its bit matches the splitCamMask that Refine sets
        // on each node it splits.
        r.cameras.active_cam_mask = 1;
        r.cameras.cam[0].state = 1;
    }
    // Clear runs in the destructor body, while rv and chunks still exist. Members die in reverse
    // order, so chunks would be gone before r is destroyed, and rv outlives r.
    ~Scene() { r.Clear(); }

    // A colour pass over the whole grid along +z, and `shadows` shadow passes.
    void Passes(int shadows) {
        RenderPassArr& arr = r.render.passes;
        arr.ClearAll();
        if (shadows) arr.AllocShadowPasses(shadows);
        arr.AllocColorPasses(1);
        const float s = 300.0f, z0 = -140.0f, z1 = 140.0f;
        // The first four corners lie in the plane z0 and the last four in z1, with x and y in the
        // same order in both.
        const Vec3f c[8] = {{-s, s, z0}, {s, s, z0}, {s, -s, z0}, {-s, -s, z0},
                            {-s, s, z1}, {s, s, z1}, {s, -s, z1}, {-s, -s, z1}};
        RenderPassView v;
        // The size is packed into 64 bits, 1920 in the low half and 1080 in the high half.
        BuildPassViewFromCorners(v, c, true, 1920 | (std::uint64_t{1080} << 32), 1.0f);
        arr.GetColorPass(0).SetView(v);
        for (int i = 0; i < shadows; ++i) {
            RenderPassView sv = v;
            // Coarse shadow maps: the refinement test stops at the atoms' level.
            sv.pixelSize[0] = sv.pixelSize[1] = 1 << 12;
            sv.lodFactor = 1.0f;
            arr.GetShadowPass(i).SetView(sv);
        }
    }

    RendVars rv;
    _YQVVRenderer r;
    std::int32_t id = -1;
    _Entity* e = nullptr;
    std::unique_ptr<_CompiledQuadChunk[]> chunks;
    int atoms = 0;

private:
    // Builds the subtree of n depth first. At level 0 the node becomes an atom with its own
    // extended info, tsegm and chunk; above that it gets eight children. Under a root of SDP 18,
    // three levels end in 8 * 8 * 8 = 512 atoms of SDP 15.
    void Refine(_RendYQVVGraphNode* n, int levels) {
        if (levels == 0) {
            n->setStatus(NODE_STATUS_DATA);
            n->eidx = rv.renderResources.extInfos.Add();
            _RAtomExtendedInfo* x = rv.renderResources.extInfos.Get(n->eidx);
            // The running atom number picks the material: atoms 0 to 16,383 ask for index 0, and
            // atom 16,384 is the first to ask for index 1. The id is stored plus one in
            // firstTSegm.
            const std::int32_t k = rv.renderResources.tsegmMan.TakeTSegm(atoms / 16384, -1, false);
            x->firstTSegm = k + 1;
            _CompiledQuadChunk& c = chunks[std::size_t(atoms)];
            c.word0 = 1u;
            c.word1 = std::uint32_t(atoms);
            c.SetGelmCount(200);
            x->chunks = &c;
            for (int a = 0; a < 3; ++a) x->pos[a] = n->pos[a];
            x->word1 = n->sdp();
            ++atoms;
            return;
        }
        n->splitCamMask = 1;
        for (int i = 0; i < 8; ++i) {
            _RendYQVVGraphNode* c = r.node_man.AllocNode();
            // The SDP has to be set before the position, which shifts by c->sdp().
            c->setSdp(n->sdp() - 1);
            // Bit a of i selects the lower or upper half along axis a. For i = 5 and a child SDP
            // of 17, x and z move by 2^17 and y stays.
            for (int a = 0; a < 3; ++a) c->pos[a] = n->pos[a] + (((i >> a) & 1) << c->sdp());
            c->parent = n;
            c->entityId = id;
            n->children[i] = c;
            if (levels > 1) c->setStatus(NODE_STATUS_SUPERNODE);
            Refine(c, levels - 1);
        }
    }
};

// Built on the first call and shared by the benchmarks here. They call it before their timed
// loops, so building the graph is not measured, but passes and the grouping mode carry over from
// one benchmark to the next.
Scene& GetScene() {
    static Scene scene;
    return scene;
}

void BM_RenderPhase50kAtoms(benchmark::State& state) {
    Scene& s = GetScene();
    s.rv.raGroupingMode = std::int32_t(state.range(0));
    CountingConsumer c;
    for (auto _ : state) {
        s.Passes(0);
        s.r.RenderStart();
        s.r.DrawCollectedRAs(s.r.render.passes.ColorFirst(), &c);
        s.r.RenderEnd();
    }
    const double frames = double(state.iterations());
    state.counters["atoms"] = double(s.atoms);
    // The consumer is not reset between iterations, so totals are divided by the frame count
    // first. With 10 frames and 501,760 binds, this gives 501,760 / 10 / 50,176 = 1 bind per atom.
    state.counters["binds/atom"] = double(c.binds) / frames / double(s.atoms);
    state.counters["DrawRA/atom"] = double(c.atoms) / frames / double(s.atoms);
    // The scene is shared, so the mode is put back for benchmarks that do not set one.
    s.rv.raGroupingMode = -1;
}
BENCHMARK(BM_RenderPhase50kAtoms)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The floor: the same chunk ranges handed to the consumer in one bound buffer.
void BM_DirectRanges50kAtoms(benchmark::State& state) {
    Scene& s = GetScene();
    CountingConsumer c;
    for (auto _ : state) {
        c.BindMaterial(20, 0);
        for (int i = 0; i < s.atoms; ++i) {
            const _CompiledQuadChunk& k = s.chunks[std::size_t(i)];
            // Each chunk index stands for 1,024 gelms of the buffer: index 3 starts at 3,072 and
            // draws its 200 gelms from there.
            c.PushDrawRange(std::int32_t(k.Index()) * 1024, std::int32_t(k.GelmCount()));
        }
        c.DrawAccumulatedGChunks();
        benchmark::DoNotOptimize(c.quads);
    }
    state.counters["atoms"] = double(s.atoms);
}
BENCHMARK(BM_DirectRanges50kAtoms)->Unit(benchmark::kMillisecond);

// Collection into one colour and three shadow passes, then drawing all four.
void BM_FrameWithShadowPasses(benchmark::State& state) {
    Scene& s = GetScene();
    CountingConsumer c;
    std::size_t filled = 0;
    for (auto _ : state) {
        s.Passes(3);
        s.r.RenderStart();
        // Used() covers the three shadow passes and the colour pass, so one loop draws them all
        // between RenderStart and RenderEnd.
        for (int p = 0; p < s.r.render.passes.Used(); ++p) s.r.DrawCollectedRAs(p, &c);
        s.r.RenderEnd();
    }
    const RenderPass& colour = s.r.render.passes.GetColorPass(0);
    for (const auto& b : colour.buckets) filled += b.empty() ? 0 : 1;
    state.counters["filledColourBuckets"] = double(filled);
    // Passes gives each shadow pass the same view, so the entry count of the first one is
    // multiplied by three. The numbers describe the last frame only.
    state.counters["entries"] = double(colour.EntryCount() + s.r.render.passes.GetShadowPass(0).EntryCount() * 3);
}
BENCHMARK(BM_FrameWithShadowPasses)->Unit(benchmark::kMillisecond);

}  // namespace
