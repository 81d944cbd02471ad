// Renderer frames: the scan over large node graphs with one and eight cameras, keeping
// priority records current against sorting the same (node, priority) pairs, scan and
// load frame time by graph size, and the per-frame cost of a hidden entity.

#include "Database/LayerManager.h"
#include "kqRendScene/kqRendYQVV/VoxelCollection.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace YQRendVolume;

// Database requests load nothing through the consumer yet; the load phase only needs one.
struct IdleConsumer final : VRAMMultiDataConsumer {
    int FlushTSegms() override { tsegms.Clear(); return 0; }
    int FlushGChunks() override { gchunks.Clear(); return 0; }
    int BindMaterial(std::int32_t, std::int32_t) override { return 0; }
    void DrawRA(const std::int32_t*, std::int32_t, const float*, const float*, const float*, const float*,
                std::int32_t) override {}
    int DrawAccumulatedGChunks() override { return 0; }
};

// A collection with one layer in memory: the scan reads a database source only through a
// collection whose current layer is set (the graph's nodes load nothing here).
struct OneLayerCollection final : VoxelCollection {
    std::unique_ptr<yq::database::LayerManager> layers = yq::database::LayerManager::CreateInMemory(13);
    const yq::database::ILayer* layer = layers ? layers->GetLayer(std::int32_t(layers->AddLayer())) : nullptr;
    std::int32_t LayerEntryCount() const noexcept override { return 1; }
    const yq::database::ILayer* CurrentLayer() const noexcept override { return layer; }
};

// One database entity of 2^20 DC a side under roots of SDP 17, cameras at its centre;
// the detail bias is raised until the graph holds at least `target` nodes.
struct World {
    // Outlives the renderer, which holds it as its source's collection.
    OneLayerCollection collection;
    RendVars rv;
    _YQVVRenderer r;
    std::int32_t entity = -1;
    std::int64_t frame = -1;

    World(std::int64_t target, int cameras) {
        r.Init(&rv, nullptr);
        const std::int32_t src = r.CreateSource();
        const std::int32_t range[2] = {-5, 3};
        r.SetSource(src, 0, &collection, range, false, AABBi::Empty());
        entity = r.CreateEntity(src, 17);
        _Entity* e = r.GetEntity(entity);
        e->SetAabb(AABBi::Make(0, 0, 0, 1 << 20, 1 << 20, 1 << 20));
        e->nodeSdpRange[0] = 8;
        e->nodeSdpRange[1] = 16;
        for (int c = 0; c < cameras; ++c) {
            CameraRecord& cam = r.cameras.cam[c];
            cam.state = 1;
            cam.fov[0] = cam.fov[1] = 1.2f;
            cam.view(3, 0) = float((1 << 19) + c * 20000);
            cam.view(3, 1) = float(1 << 19);
            cam.view(3, 2) = float(1 << 19);
            r.cameras.active_cam_mask |= std::uint64_t{1} << c;
        }
        for (float bias = -6.0f; bias < 12.0f; bias += 0.25f) {
            e->detailDelta = bias;
            Scan();
            if (std::int64_t(e->flags & _Entity::kRootCountMask) >= target) break;
        }
    }
    void Scan() {
        ++frame;
        r.StartFrame(frame, frame * 16000);
        r._Scan(1.0f, {}, -1.0f);
    }
    std::int64_t Nodes() { return std::int64_t(r.GetEntity(entity)->flags & _Entity::kRootCountMask); }
};

void BM_ScanFrame(benchmark::State& state) {
    World w(100000, int(state.range(0)));
    for (auto _ : state) w.Scan();
    state.counters["nodes"] = double(w.Nodes());
    state.counters["cameras"] = double(state.range(0));
}
BENCHMARK(BM_ScanFrame)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// Priority upkeep: every record moves to another list, as a scan does when the camera
// moves; against std::sort of the same (node, priority) pairs.
void BM_PriorityUpkeep(benchmark::State& state) {
    _NodeMan man;
    std::vector<_RendYQVVGraphNode*> nodes;
    for (int i = 0; i < 100000; ++i) {
        nodes.push_back(man.AllocNode());
        man.UpdateNodeCameraRecord(nodes.back(), 0, 0, 3 + std::uint32_t(i % 200), 3);
        nodes.back()->parent = nodes.front();
    }
    nodes.front()->belongsToCamMask = 1;
    std::uint32_t shift = 0;
    for (auto _ : state) {
        ++shift;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            man.UpdateNodeCameraRecord(nodes[i], 0, 0, 3 + std::uint32_t((i + shift) % 200), 3);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(nodes.size()));
}
BENCHMARK(BM_PriorityUpkeep)->Unit(benchmark::kMillisecond);

void BM_SortPairs(benchmark::State& state) {
    std::vector<std::pair<std::uint32_t, const void*>> pairs(100000);
    std::uint32_t shift = 0;
    for (auto _ : state) {
        ++shift;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            pairs[i] = {3 + std::uint32_t((i * 7919 + shift) % 200), &pairs[i]};
        std::sort(pairs.begin(), pairs.end());
        benchmark::DoNotOptimize(pairs.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(pairs.size()));
}
BENCHMARK(BM_SortPairs)->Unit(benchmark::kMillisecond);

void BM_ScanAndLoadFrame(benchmark::State& state) {
    World w(state.range(0), 1);
    IdleConsumer consumer;
    for (auto _ : state) {
        w.Scan();
        benchmark::DoNotOptimize(w.r.Update(nullptr, consumer));
    }
    state.counters["nodes"] = double(w.Nodes());
}
BENCHMARK(BM_ScanAndLoadFrame)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_HiddenEntity(benchmark::State& state) {
    World w(10000, 1);
    _Entity* e = w.r.GetEntity(w.entity);
    e->entityFlags &= static_cast<std::uint8_t>(~_Entity::kGlobalVisibility);
    w.Scan();  // the one scan after hiding
    _Source* s = w.r.GetSource(e->sourceIndex);
    for (auto _ : state) w.r._ScanEntity(*e, *s);
    state.counters["nodes"] = double(w.Nodes());
}
BENCHMARK(BM_HiddenEntity);

}  // namespace
