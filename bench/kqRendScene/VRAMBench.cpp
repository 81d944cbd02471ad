// Render-data consumer batches against memcpy, gelm decode and push against memcpy,
// and eviction of render atoms when video memory is full.
#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/GElmCodecs.h"
#include "kqRendScene/kqRendYQVV/VRAMMultiDataConsumer.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

// Accepts batches and discards them. Each flush adds the first element of its batch to sink, which
// the benchmarks pass to DoNotOptimize, and then clears the batch so that later pushes start from
// an empty one.
struct NullConsumer final : VRAMMultiDataConsumer {
    std::uint64_t sink = 0;
    int FlushTSegms() override {
        sink += tsegms.data[0];
        tsegms.Clear();
        return 0;
    }
    int FlushGChunks() override {
        sink += gchunks.data[0];
        gchunks.Clear();
        return 0;
    }
    int BindMaterial(std::int32_t, std::int32_t) override { return 0; }
    void DrawRA(const std::int32_t*, std::int32_t, const float*, const float*, const float*, const float*,
                std::int32_t) override {}
    int DrawAccumulatedGChunks() override { return 0; }
};

constexpr int kSegments = 10000;
constexpr std::size_t kSegmentBytes = 64 * 64 * 4;

// One iteration pushes 10,000 segments of 16,384 bytes, 163,840,000 bytes in all, from a single
// source buffer. The closing flush hands over whatever the last pushes left in the batch.
void BM_PushRGBASegments(benchmark::State& state) {
    std::vector<std::uint8_t> texels(kSegmentBytes, 7);
    NullConsumer c;
    for (auto _ : state) {
        for (int i = 0; i < kSegments; ++i) c.PushTSegm(1, i * 64, 0, 64, 64, 0, texels.data());
        c.FlushTSegms();
        benchmark::DoNotOptimize(c.sink);
    }
    state.SetBytesProcessed(state.iterations() * kSegments * std::int64_t(kSegmentBytes));
}
BENCHMARK(BM_PushRGBASegments)->Unit(benchmark::kMillisecond);

void BM_MemcpySegments(benchmark::State& state) {
    std::vector<std::uint8_t> texels(kSegmentBytes, 7), batch(65536);
    for (auto _ : state) {
        for (int i = 0; i < kSegments; ++i) {
            // Four segments fill the 65,536-byte batch, so i % 4 cycles through offsets 0, 16,384,
            // 32,768 and 49,152.
            std::memcpy(batch.data() + std::size_t(i % 4) * kSegmentBytes, texels.data(), kSegmentBytes);
            // Later copies overwrite earlier ones; without this barrier the compiler could drop
            // stores that nothing reads.
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * kSegments * std::int64_t(kSegmentBytes));
}
BENCHMARK(BM_MemcpySegments)->Unit(benchmark::kMillisecond);

constexpr int kGelms = 1'000'000;

void BM_PushGelmChunks(benchmark::State& state) {
    std::vector<std::uint64_t> gelms(kGelms, 0x123456789abcdefull);
    NullConsumer c;
    // A million gelms make 976 full chunks of 1,024 and a last one of 576, which is why the count
    // is clamped with std::min.
    for (auto _ : state) {
        for (int i = 0; i < kGelms; i += 1024)
            c.PushGChunk(0, i, std::min(1024, kGelms - i), gelms.data() + i);
        c.FlushGChunks();
        benchmark::DoNotOptimize(c.sink);
    }
    state.SetBytesProcessed(state.iterations() * kGelms * 8);
}
BENCHMARK(BM_PushGelmChunks)->Unit(benchmark::kMillisecond);

// The upload path of a render atom: stored gelms decoded to atlas positions, sibling
// indices written (grouping 1), then pushed in chunks.
void BM_DecodeEncodePushGelms(benchmark::State& state) {
    const GElmFormat format{8, 32, 13, 45, 13, 64, 64};
    std::vector<std::uint64_t> stored(kGelms, 0x0000000100040041ull), decoded(kGelms), out;
    // The spare 2,048 entries leave room for what the encoder adds. clear() keeps the capacity, so
    // the loop does not reallocate as long as the output fits.
    out.reserve(std::size_t(kGelms) + 2048);
    const std::uint64_t origins[2] = {0, 64};
    NullConsumer c;
    for (auto _ : state) {
        // Decoding writes to a separate buffer, so stored stays intact and each iteration starts
        // from the same input.
        DeserializeGElms(format, decoded.data(), stored.data(), std::int64_t(kGelms) * 8, origins, 2);
        out.clear();
        _CompiledQuadBuffer::_PtRendVertex::EncodeSibIdx(decoded.data(), kGelms, 1, 5, &out,
                                                         EncodingSibIdxMode::ENCODE_AND_ADD_ALL);
        // The bound is out.size() and not kGelms, since the encoder decides how many gelms come
        // out. The reported byte rate still counts the input gelms.
        for (std::size_t i = 0; i < out.size(); i += 1024)
            c.PushGChunk(0, std::int32_t(i), std::int32_t(std::min<std::size_t>(1024, out.size() - i)), out.data() + i);
        c.FlushGChunks();
        benchmark::DoNotOptimize(c.sink);
    }
    state.SetBytesProcessed(state.iterations() * kGelms * 8);
}
BENCHMARK(BM_DecodeEncodePushGelms)->Unit(benchmark::kMillisecond);

void BM_MemcpyGelms(benchmark::State& state) {
    std::vector<std::uint64_t> gelms(kGelms, 0x123456789abcdefull), dst(kGelms);
    for (auto _ : state) {
        std::memcpy(dst.data(), gelms.data(), gelms.size() * 8);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kGelms * 8);
}
BENCHMARK(BM_MemcpyGelms)->Unit(benchmark::kMillisecond);

// A full texture of 256 atoms of one tsegm on lists 2..254; every request evicts one.
void BM_EvictionWhenFull(benchmark::State& state) {
    using namespace YQRendVolume;
    RendVars rv;
    _YQVVRenderer r;
    r.Init(&rv, nullptr);
    // 1024 / 64 = 16 cells a side, 256 in all, exactly one for each atom created below.
    const float size[3] = {1024, 1024, 1};
    const std::int32_t cell[3] = {64, 64, 1};
    rv.renderResources.tsegmMan.AddMat(1, 0, size, cell);
    _RendYQVVGraphNode* root = r.node_man.AllocNode();
    _RendYQVVGraphNode* requester = r.node_man.AllocNode();
    requester->parent = root;
    std::vector<_RendYQVVGraphNode*> atoms;
    std::vector<std::int32_t> granted;
    // Brings the texture back to full before each timed pass. Tsegms taken by the previous
    // requests are released first, otherwise no cell would be free for the evicted atoms. Atoms
    // with a non-negative eidx still own their tsegm and are skipped; the others get new extended
    // info, a tsegm and data status.
    auto fill = [&] {
        for (std::int32_t k : granted) rv.renderResources.tsegmMan.ReleaseTSegm(k);
        granted.clear();
        for (_RendYQVVGraphNode* n : atoms) {
            if (n->eidx >= 0) continue;
            n->eidx = rv.renderResources.extInfos.Add();
            const std::int32_t k = rv.renderResources.tsegmMan.TakeTSegm(0, -1, false);
            rv.renderResources.tsegmMan.TouchTSegm(k, 1);
            rv.renderResources.extInfos.Get(n->eidx)->firstTSegm = k + 1;
            n->setStatus(NODE_STATUS_DATA);
        }
    };
    for (int i = 0; i < 256; ++i) {
        _RendYQVVGraphNode* n = r.node_man.AllocNode();
        n->parent = root;
        // i = 0 gives list 2 and i = 252 gives list 254. The last three atoms wrap around, so
        // lists 2, 3 and 4 hold two atoms each.
        const std::uint32_t list = 2 + std::uint32_t(i) % 253;
        n->setMinUsageListIdEP(list);
        r.node_man.AddNodeCameraRecord(n, 0, list, list);
        atoms.push_back(n);
    }
    // Summed over all iterations and turned into an inverted rate at the end: 256 evictions in 1
    // ms of timed work would show as about 3.9 microseconds.
    std::int64_t evicted = 0;
    for (auto _ : state) {
        // The refill is kept out of the measured time.
        state.PauseTiming();
        fill();
        state.ResumeTiming();
        for (int i = 0; i < 256; ++i) {
            std::int32_t lowest = INT_MAX;
            const auto v = r._AllocVRAMResource(requester, 1, lowest, 0, 1);
            // A negative material means that the request found no room; the pass ends there and
            // the failed request is not counted.
            if (v.material < 0) break;
            // The freed cell is taken at once, so the next request meets a full texture again.
            // granted remembers the id for fill to release.
            const std::int32_t k = rv.renderResources.tsegmMan.TakeTSegm(0, -1, false);
            rv.renderResources.tsegmMan.TouchTSegm(k, 1);
            granted.push_back(k);
            ++evicted;
        }
    }
    // Seconds per evicted atom (the first requests of a frame scan the least urgent lists).
    state.counters["per_evicted_atom"] =
        benchmark::Counter(double(evicted), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvictionWhenFull)->Unit(benchmark::kMicrosecond);

}  // namespace
