// Streaming: queueing 10,000 render-atom actions per frame across 8 client slots (limit
// checks, children codes, the slot's mark bookkeeping, the action append) against a
// memcpy of the same action records; extrapolating 1,000 moving entities per frame.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace YQRendVolume;

constexpr int kAtoms = 10000;
constexpr int kSlots = 8;

// One iteration makes kAtoms * kSlots = 80,000 calls of StreamNodeToClient, the number given to
// SetItemsProcessed. Nodes and slots are prepared once, before the timed loop.
void BM_QueueRenderAtomsEightSlots(benchmark::State& state) {
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    r.streaming.server = 1;
    std::vector<_RendYQVVGraphNode> nodes(kAtoms);
    for (int i = 0; i < kAtoms; ++i) {
        nodes[i].Init(i);
        nodes[i].setSdp(16);
        // The index is split into a 64 by 64 grid of layers, so no two nodes share a position.
        // Node 5000 gets x = 5000 & 63 = 8, y = 78 & 63 = 14 and z = 1, each then shifted up by 16
        // bits.
        nodes[i].pos[0] = (i & 63) << 16;
        nodes[i].pos[1] = ((i >> 6) & 63) << 16;
        nodes[i].pos[2] = (i >> 12) << 16;
        nodes[i].setStatus(NODE_STATUS_DATA);
        nodes[i].setOctEmpty(i & 0xff);
    }
    for (int s = 0; s < kSlots; ++s) {
        const std::int32_t limits[2] = {0, 1 << 30};
        r.streaming.slots[s].Open(100 + s, limits);
        // All bits set is the largest unsigned 64-bit value, so the byte budget does not cut the
        // queueing short.
        r.streaming.slots[s].byteBudget = ~0ull;
    }
    for (auto _ : state) {
        // Without this the action lists would grow from one iteration to the next. The slots
        // themselves stay open.
        for (int s = 0; s < kSlots; ++s) r.streaming.slots[s].actions.clear();
        for (int s = 0; s < kSlots; ++s) {
            // Both totals restart for each slot and are then handed to all 10,000 calls for that
            // slot.
            std::uint64_t bytes = 0;
            std::int32_t count = 0;
            for (_RendYQVVGraphNode& n : nodes) r.StreamNodeToClient(s, &n, 3, NodeKey(n), 1000, bytes, count);
        }
        benchmark::DoNotOptimize(r.streaming.slots[kSlots - 1].actions.data());
    }
    state.SetItemsProcessed(state.iterations() * kAtoms * kSlots);
}
BENCHMARK(BM_QueueRenderAtomsEightSlots)->Unit(benchmark::kMillisecond);

void BM_QueueRenderAtomsMemcpy(benchmark::State& state) {
    std::vector<ClientSyncAction> src(kAtoms);
    std::vector<ClientSyncAction> out[kSlots];
    // Sizing the destinations before the loop keeps allocation out of the measured time, which
    // leaves eight plain copies per iteration.
    for (auto& o : out) o.resize(kAtoms);
    for (auto _ : state) {
        for (auto& o : out) std::memcpy(static_cast<void*>(o.data()), src.data(), kAtoms * sizeof(ClientSyncAction));
        benchmark::DoNotOptimize(out[kSlots - 1].data());
    }
    state.SetItemsProcessed(state.iterations() * kAtoms * kSlots);
}
BENCHMARK(BM_QueueRenderAtomsMemcpy)->Unit(benchmark::kMillisecond);

void BM_ExtrapolateThousandEntities(benchmark::State& state) {
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    r.streaming.client = 1;
    const std::int32_t src = r.CreateSource();
    for (int i = 0; i < 1000; ++i) {
        const std::int32_t e = r.CreateEntity(src, -1);
        // A negative id means no entity was created, so the setup stops before GetEntity is
        // dereferenced with it.
        if (e < 0) break;
        _Entity& x = *r.GetEntity(e);
        x.aabb = AABBi::Make(-8192, -8192, -8192, 8192, 8192, 8192);
        r.SetEntityTransform(x, e, yq::Mat4f());
        (void)r.streaming.entityMap.Set(e, e);
        DynamicsRecord d;
        d.flags = DynamicsRecord::kValid | DynamicsRecord::kMoving;
        d.stateTime = 1;
        d.velocityFactor = 1.0f;
        d.velocity[0] = 1.0f;
        d.angularVelocity[1] = 0.5f;
        // The receive time is set before the record is handed over, and it equals the start value
        // of t below, so extrapolation begins at the moment of receipt.
        r.dynamicsReceiveTime = 1'000'000;
        (void)r.ReceiveEntityDynamics(std::uint32_t(e), d, false);
    }
    std::int64_t t = 1'000'000;
    for (auto _ : state) {
        t += 16'000;
        // Time runs in steps of 16,000 and wraps, which keeps it within 300,000 of the receive
        // time however many iterations run. The 18th step reaches 1,288,000; the 19th would be
        // 1,304,000 and goes back to 1,000,000.
        if (t > 1'300'000) t = 1'000'000;
        r.extrapolationTime = t;
        r.ExtrapolateDynamics();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ExtrapolateThousandEntities)->Unit(benchmark::kMicrosecond);

}  // namespace
