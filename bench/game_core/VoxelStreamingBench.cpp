// Voxel stream costs: compressing and assembling a full action list against bare
// zstd on the same bytes (goal: within 1.2x), storing a message in the loader and
// copying it out against memcpy (goal: within 3x), and one server frame of flow
// control for 64 clients.

#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"
#include "game_core/kqStreamingFlowControl.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using kqstreaming::_KqStreaming;

// 1242 action records of 32 bytes: positions that vary like a real list.
std::vector<std::uint8_t> ActionList() {
    // 1242 records of 32 bytes fill 39744 bytes; the last 6 stay zero, as the vector initialises
    // them.
    std::vector<std::uint8_t> v(39744 + 6);
    for (std::size_t r = 0; r < 1242; ++r) {
        // The first two fields walk a grid 37 wide and the others repeat with short periods, which
        // gives the compressor realistic redundancy. Record 38 starts 1, 1, 2 and ends with 12.
        std::int32_t rec[8] = {std::int32_t(r % 37), std::int32_t(r / 37), std::int32_t(r * 7 % 11), 3, 0xFFFF, 0, 1,
                               10 + std::int32_t(r % 6)};
        std::memcpy(v.data() + r * 32, rec, 32);
    }
    return v;
}

// Owns one zstd context for the length of a benchmark, so its creation and release fall outside
// the timed loop and both compression benchmarks reuse it across iterations.
struct CCtx {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ~CCtx() { ZSTD_freeCCtx(c); }
};

void BM_ZstdCompressActionList(benchmark::State& state) {
    const auto list = ActionList();
    CCtx ctx;
    // ZSTD_compressBound is the worst-case output size, so the call cannot fail for lack of room
    // even on incompressible input.
    std::vector<std::uint8_t> out(ZSTD_compressBound(list.size()));
    for (auto _ : state) {
        const std::size_t n = ZSTD_compressCCtx(ctx.c, out.data(), out.size(), list.data(), list.size(), 5);
        benchmark::DoNotOptimize(n);
    }
    // Counts the uncompressed input, as the assembling benchmark does, so the two throughput
    // figures compare directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(list.size()));
}
BENCHMARK(BM_ZstdCompressActionList);

void BM_CompressAndAssembleActionList(benchmark::State& state) {
    const auto list = ActionList();
    CCtx ctx;
    // Declared outside the loop, like the assembly buffer, so that storage grown in one iteration
    // can serve the next.
    std::vector<std::uint8_t> packed;
    kqstreaming::_tNonShrinkingBuffer assembly;
    for (auto _ : state) {
        const auto r = _KqStreaming::CompressPayload(_KqStreaming::RA_ACTION_LIST, list.data(),
                                                     std::uint32_t(list.size()), ctx.c, 5,
                                                     _KqStreaming::CompressionPath::GENERAL, packed);
        _KqStreaming::MsgHeader h;
        // Kind, length and hint come from the compression result and not from the input, so the
        // header describes the payload actually chosen below.
        h.kind = r.kind;
        h.length = r.length;
        h.hint = r.hint;
        // When the result is not marked compressed, the payload is the original list and packed
        // must not be read.
        const std::int64_t size = _KqStreaming::AssembleMessage(h, r.compressed ? packed.data() : list.data(), assembly);
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(list.size()));
}
BENCHMARK(BM_CompressAndAssembleActionList);

void BM_MemcpyMessage(benchmark::State& state) {
    const std::vector<std::uint8_t> msg(std::size_t(state.range(0)), 7);
    std::vector<std::uint8_t> a(msg.size()), b(msg.size());
    for (auto _ : state) {
        std::memcpy(a.data(), msg.data(), msg.size());
        // The second copy reads the first one's output, mirroring the loader's store followed by
        // its copy-out. Both benchmarks take the same two message sizes, so their rows pair up.
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemcpyMessage)->Arg(188)->Arg(39786);

void BM_LoaderStoreAndCopyOut(benchmark::State& state) {
    const std::vector<std::uint8_t> msg(std::size_t(state.range(0)), 7);
    std::vector<std::uint8_t> out(msg.size());
    kqstreaming::MessageLoader loader(1 << 20);
    const yq::network::NetMsgTimestamps timing;
    std::uint64_t local = 0;
    for (auto _ : state) {
        // The counter gives each message a new number, 0, 1, 2 and so on, so no iteration stores a
        // number already used. The returned value is what the copy-out needs to find the message.
        const std::int32_t r = loader.LoadMessageFromNetLayer(local++, -2, msg.data(), msg.size(), timing, 0, 0);
        loader.CopyOutMessage(r, out.data(), true);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LoaderStoreAndCopyOut)->Arg(188)->Arg(39786);

void BM_FlowControlFrame64Clients(benchmark::State& state) {
    // The 64 records outlive the iterations, so flow history carries over from frame to frame,
    // whereas the summary inside the loop starts afresh.
    auto clients = std::make_unique<kqstreaming::FlowControl::PeerControl[]>(64);
    std::int64_t now = 0;
    for (auto _ : state) {
        now += 16666;
        kqstreaming::ClientsFlowSummary summary;
        for (std::uint32_t i = 0; i < 64; ++i) {
            auto& pc = clients[i];
            pc.history.frameTime = now;
            // Time advances in steps of 16666, so this division is exact and yields frame numbers
            // 1, 2, 3 and so on.
            pc.RecordSent(now / 16666, now, 40000, 27);
            pc.volume.Update(now, pc.history.sentBytes, pc.config);
            pc.frequency.Update(now, now - 20000, pc.config);
            pc.lag.Update(now, pc.lagSource, pc.peerStatus, pc.config);
            // Runs after the volume, frequency and lag updates so that the limits are set from
            // this frame's state; the client's summary follows, and only then is the client added
            // to the overall one.
            pc.volume.AdjustLimits(now, pc.history, pc.peerStatus, pc.config, false, i, i);
            pc.summary.Update(pc);
            summary.AddClient(i, pc);
        }
        benchmark::DoNotOptimize(summary.stalling);
    }
}
BENCHMARK(BM_FlowControlFrame64Clients)->Unit(benchmark::kMicrosecond);

// The server's whole flow pass over the streaming object's 64 client records.
void BM_UpdateClientsFlowControl64(benchmark::State& state) {
    auto streaming = std::make_unique<kqstreaming::_KqStreaming>();
    streaming->flowSummaryPrintFreq = 0;
    // Gives the 64 records distinct nonzero ids, 1000 to 1063, before the first pass.
    for (std::uint64_t i = 0; i < 64; ++i) streaming->clients[i].gid = 1000 + i;
    std::int64_t now = 0;
    for (auto _ : state) {
        now += 16666;
        for (auto& r : streaming->clients) {
            // The receipt time moves with the clock, so a client's camera stays 20000 behind in
            // every frame instead of growing older as the run goes on.
            r.camera.receiptTime = now - 20000;
            r.flow.history.frameTime = now;
            r.flow.RecordSent(now / 16666, now, 40000, 27);
        }
        // Needs the frame time and sent record written just above. That refresh is inside the
        // timed loop, so the figure includes it as well as the pass itself.
        kqstreaming::UpdateClientsFlowControl(*streaming, now);
        benchmark::DoNotOptimize(streaming->clients[0].flow.summary.state);
    }
}
BENCHMARK(BM_UpdateClientsFlowControl64)->Unit(benchmark::kMicrosecond);

} // namespace
