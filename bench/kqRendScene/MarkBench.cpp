// Copying an older client's marks to a new client (the per-mark queueing of the mark
// review: table test, action append, table insert) against copying the same keys
// between plain arrays.

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace YQRendVolume;

constexpr int kMarks = 100000;

// Lays the keys out in layers of 64 by 64, so all 100,000 positions differ and no key is a
// duplicate of an earlier one. Key 70,000 becomes x = 48, y = 5, z = 17.
std::vector<RASTKey> MakeKeys() {
    std::vector<RASTKey> keys(kMarks);
    for (int i = 0; i < kMarks; ++i) {
        keys[i].pos[0] = i & 63;
        keys[i].pos[1] = (i >> 6) & 63;
        keys[i].pos[2] = i >> 12;
        keys[i].pos.level = -2;
        keys[i].pos.entityId = 0xffff;
    }
    return keys;
}

void BM_MarksToNewClient(benchmark::State& state) {
    const std::vector<RASTKey> keys = MakeKeys();
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    for (auto _ : state) {
        // Opening the client's slot again is setup for each round and is left out of the time;
        // only the queueing loop is measured.
        state.PauseTiming();
        const std::int32_t slot = 1;
        const std::int64_t id = 2;
        r.OpenClientSlots(&slot, &id, 1, nullptr);
        state.ResumeTiming();
        for (const RASTKey& k : keys) r.QueueEmptyMark(k, true, false, 2);
        benchmark::DoNotOptimize(r.streaming.slots[1].actions.data());
    }
    state.SetItemsProcessed(state.iterations() * kMarks);
}
BENCHMARK(BM_MarksToNewClient)->Unit(benchmark::kMillisecond);

void BM_MarksPlainArrayCopy(benchmark::State& state) {
    const std::vector<RASTKey> keys = MakeKeys();
    for (auto _ : state) {
        // The destination is created inside the loop, so its allocation and the construction of
        // its keys count towards the time as well as the memcpy.
        std::vector<RASTKey> out(keys.size());
        std::memcpy(out.data(), keys.data(), keys.size() * sizeof(RASTKey));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kMarks);
}
BENCHMARK(BM_MarksPlainArrayCopy)->Unit(benchmark::kMillisecond);

}  // namespace
