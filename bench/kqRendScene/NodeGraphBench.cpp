// Node-record tables of the renderer's node manager against absl::flat_hash_map,
// priority-list moves against a sorted vector, and entity churn with delayed reuse.

#include "kqRendScene/kqRendYQVV/NodeGraph.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using namespace YQRendVolume;

constexpr int kRecords = 100000;
constexpr int kCameras = 8;

std::vector<_RendYQVVGraphNode*> MakeNodes(_NodeMan& man, int n) {
    std::vector<_RendYQVVGraphNode*> nodes;
    nodes.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) nodes.push_back(man.AllocNode());
    return nodes;
}

// Insert, find and remove 100,000 (node, camera) records.
void BM_NodeManRecords(benchmark::State& state) {
    _NodeMan man;
    // 100,000 / 8 = 12,500 nodes, each with a record for all eight cameras, which gives exactly
    // kRecords records per iteration.
    const auto nodes = MakeNodes(man, kRecords / kCameras);
    for (auto _ : state) {
        for (int c = 0; c < kCameras; ++c)
            for (_RendYQVVGraphNode* n : nodes) man.AddNodeCameraRecord(n, c, static_cast<std::uint32_t>(c + 3), 3);
        // The count uses every lookup result, and handing it to DoNotOptimize below keeps the
        // compiler from dropping the lookups.
        std::size_t found = 0;
        for (int c = 0; c < kCameras; ++c)
            for (_RendYQVVGraphNode* n : nodes) found += man.GetNodeCameraRecord(n, c) != nullptr;
        benchmark::DoNotOptimize(found);
        // Removing everything that was added leaves the manager without these records, so the next
        // iteration inserts them afresh. The manager itself lives on across iterations.
        for (int c = 0; c < kCameras; ++c)
            for (_RendYQVVGraphNode* n : nodes) man.RemoveNodeCameraRecord(man.GetNodeCameraRecord(n, c));
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_NodeManRecords)->Unit(benchmark::kMillisecond);

void BM_AbslRecords(benchmark::State& state) {
    _NodeMan man;
    const auto nodes = MakeNodes(man, kRecords / kCameras);
    // The records exist before timing starts and the tables hold only pointers to them, so this
    // side measures the hash tables and no record allocation.
    std::vector<NodeCameraRecord> records(static_cast<std::size_t>(kRecords));
    for (auto _ : state) {
        // The tables are built anew in each iteration, so their growth from empty and their
        // destruction are timed too.
        absl::flat_hash_map<const _RendYQVVGraphNode*, NodeCameraRecord*> tables[kCameras];
        std::size_t k = 0;
        // Camera and node order are the same as in the node manager's benchmark. k runs from 0 to
        // 99,999, so each record is used once.
        for (int c = 0; c < kCameras; ++c)
            for (_RendYQVVGraphNode* n : nodes) tables[c].emplace(n, &records[k++]);
        std::size_t found = 0;
        for (int c = 0; c < kCameras; ++c)
            for (_RendYQVVGraphNode* n : nodes) found += tables[c].find(n) != tables[c].end();
        benchmark::DoNotOptimize(found);
        for (int c = 0; c < kCameras; ++c)
            for (_RendYQVVGraphNode* n : nodes) tables[c].erase(n);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_AbslRecords)->Unit(benchmark::kMillisecond);

// Every record moves to another priority each round.
void BM_PriorityListMoves(benchmark::State& state) {
    _NodeMan man;
    const auto nodes = MakeNodes(man, kRecords);
    _RendYQVVGraphNode* root = man.AllocNode();
    // Mask 1 has only bit 0 set, in line with the camera index 0 used in the updates below.
    root->belongsToCamMask = 1;
    for (_RendYQVVGraphNode* n : nodes) {
        n->parent = root;
        // This first update is made before the timed loop, so the loop measures changes to
        // existing records and not their creation.
        man.UpdateNodeCameraRecord(n, 0, 0, 3, 3);
    }
    std::uint32_t round = 0;
    for (auto _ : state) {
        ++round;
        std::uint32_t i = 0;
        // Priorities stay within 3 to 252. Adding the round moves a record by one from round to
        // round, or from 252 back to 3: record 100 gets 3 + 701 % 250 = 204 in round 1 and 205 in
        // round 2.
        for (_RendYQVVGraphNode* n : nodes) man.UpdateNodeCameraRecord(n, 0, 0, 3 + (i++ * 7 + round) % 250, 3);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_PriorityListMoves)->Unit(benchmark::kMillisecond);

void BM_SortedVectorReinsert(benchmark::State& state) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted;  // (priority, node)
    // With equal priorities and rising node numbers, the pairs are already in sorted order, as
    // lower_bound requires.
    for (std::uint32_t i = 0; i < kRecords; ++i) sorted.emplace_back(3, i);
    std::vector<std::uint32_t> priority(kRecords, 3);
    std::uint32_t round = 0;
    for (auto _ : state) {
        ++round;
        for (std::uint32_t i = 0; i < kRecords; ++i) {
            // The old pair has to be formed before priority[i] is overwritten. The node number
            // makes each pair unique, so lower_bound finds exactly this entry and erase removes
            // the right one.
            const std::pair<std::uint32_t, std::uint32_t> old{priority[i], i};
            sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), old));
            priority[i] = 3 + (i * 7 + round) % 250;
            const std::pair<std::uint32_t, std::uint32_t> now{priority[i], i};
            // The search runs after the erase, because the erase shifts elements and invalidates
            // iterators behind the removed position.
            sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), now), now);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
// The erase and the insert each shift the tail of a vector of 100,000 pairs, so a round costs
// about the square of the count. The iteration count is therefore fixed at one.
BENCHMARK(BM_SortedVectorReinsert)->Unit(benchmark::kMillisecond)->Iterations(1);

// Create and remove entities with the default delays after warm-up: ids and blocks
// come back from the free lists.
void BM_EntityChurn(benchmark::State& state) {
    // The library may call this function several times while it settles on an iteration count; a
    // static renderer is built once and kept across those calls.
    static _YQVVRenderer renderer;
    const std::int32_t source = renderer.CreateSource();
    std::int64_t frame = 0, ms = 0;
    std::vector<std::int32_t> live;
    // One step creates 64 entities, removes them all, and only then advances the clock and
    // releases the queued ids, so removals from this step are already queued when the release
    // runs.
    auto step = [&] {
        for (int i = 0; i < 64; ++i) live.push_back(renderer.CreateEntity(source, -1));
        for (std::int32_t id : live) renderer.RemoveEntity(id);
        live.clear();
        frame += 1;
        ms += 2000;
        renderer.ReleaseQueuedEntityIds(ms, frame);
    };
    // The 20 steps create 1,280 entities and bring frame to 20 and ms to 40,000 before the first
    // timed step.
    for (int i = 0; i < 20; ++i) step();  // warm-up: the pools and the queue reach their size
    for (auto _ : state) step();
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_EntityChurn);

}  // namespace
