// Voxel stream send side: one render-atom state sent to 8 clients against 1 (the
// frame's cache serialises and compresses it once; goal within 1.5x), one server send
// frame for 1, 8 and 32 clients with the cache hit ratio, and decompressing a
// render-atom message against bare ZSTD_decompressDCtx (goal within 1.2x).

#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"

#include "Core/XFile.h"
#include "Network/Stream/TcpServer.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using kqstreaming::_KqStreaming;
using YQRendVolume::ClientSyncAction;
using Coder = _PrecompiledRAtomManag;

// Takes every message and drops it: the figure is the streaming object's own work.
class DroppingServer : public yq::network::IKqServer {
public:
    void SetHandshakeInfo(std::uint64_t) override {}
    bool SendMsg(std::uint64_t, yq::network::NetMsgType, yq::network::MessagePriority, yq::XFile&& p) override {
        bytes += p.Size();
        return true;
    }
    void DisconnectClient(std::uint64_t, const std::string&, DisconnectDone) override {}
    std::uint32_t GetClientCount() override { return std::uint32_t(ids.size()); }
    void GetClientIds(std::vector<std::uint64_t>& out) override { out = ids; }
    std::string GetClientName(std::uint64_t) override { return "voxel-stream"; }
    std::uint64_t GetSendQueueSize(std::uint64_t) override { return 0; }
    std::uint16_t GetPort() const override { return 0; }
    std::vector<std::uint64_t> ids;
    std::uint64_t bytes = 0;
};

// A server renderer with one source whose coder holds `states` states of 1024 gelms
// (8 KiB that compress to a bit over half), each at its own node, and the streaming
// object serving `clients` clients.
struct SendWorld {
    SendWorld(int clients, int states) : loader(1 << 16) {
        r.Init(&rv, nullptr);
        std::vector<std::uint8_t> gelms(8192);
        // Half the bits of each byte vary: zstd keeps somewhat over half, as with real gelms.
        std::uint32_t x = 12345;
        for (std::size_t i = 0; i < gelms.size(); ++i) {
            x = x * 1664525u + 1013904223u;
            gelms[i] = std::uint8_t(((x >> 24) & 0x0F) | ((i % 8) << 4));
        }
        for (int k = 0; k < states; ++k) {
            const std::int32_t t = coder.GetOrAlloc(Coder::_RAtomPos(k, 0, 0, -4));
            YQVVStateRecord rec;
            rec.start = 0;
            rec.end = 10;
            const std::int32_t st = coder.AddRAtomStateHeader(255, t, rec);
            Coder::_RAtomStateRec* s = coder.GetState(t, st);
            s->geom.h.gelmsPerGChunk = 1024;
            s->geom.h.bytesPerGElm = 8;
            s->geom.h.gelmCount = 1024;
            s->geom.h.gchunkCount = 1;
            s->geom.decodedSize = 8192;
            // A codec resolution, so the gelms serialise as stored (no texels).
            s->tsegm.h.width = s->tsegm.h.height = 64;
            gelms[0] = std::uint8_t(k);
            if (s->geom.InsertFromBuffer(coder.Pool(), gelms.data(), 8192, false) != 0) ok = false;
            s->dataLoaded = 1;
            YQRendVolume::RASTKey key{};
            key.pos[0] = k;
            key.pos.level = -4;
            key.start = 0;
            key.end = 10;
            keys.push_back(key);
        }
        const std::int32_t source = r.CreateSource();
        r.SetSource(source, &coder, -1, -100, 0);
        entity = r.CreateEntity(source, 12);
        for (auto& k : keys) k.pos.entityId = std::uint16_t(entity);
        for (int c = 0; c < clients; ++c) net.ids.push_back(std::uint64_t(100 + c));
        s.SetMessageLoader(&loader);
        s.AttachServer(&net);
        s.AttachRenderer(&r);
        s._DoServerStreaming(0);
        for (std::uint64_t id : net.ids) slots.push_back(s.FindClientSlot(id));
        r.streaming.server = 1;
    }
    ~SendWorld() {
        s.AttachServer(nullptr);
        r.Clear();
    }
    ClientSyncAction Action(std::size_t k) const {
        ClientSyncAction a;
        a.kind = YQRendVolume::kActionRenderAtom;
        a.index = 0;
        a.rast = keys[k];
        return a;
    }
    RendVars rv;
    YQRendVolume::_YQVVRenderer r;
    Coder coder;
    kqstreaming::MessageLoader loader;
    DroppingServer net;
    _KqStreaming s;
    std::vector<YQRendVolume::RASTKey> keys;
    std::vector<std::int32_t> slots;
    std::int32_t entity = -1;
    bool ok = true; // every state holds its gelms
};

// One state to every client, one frame per iteration.
void BM_SendRenderAtomStateToClients(benchmark::State& state) {
    SendWorld w(int(state.range(0)), 1);
    if (!w.ok) return state.SkipWithError("the coder did not take the gelms");
    const ClientSyncAction a = w.Action(0);
    for (auto _ : state) {
        w.s.compressedRACache.ClearFrame();
        for (const std::int32_t slot : w.slots) benchmark::DoNotOptimize(w.s.SendYQVVRASTData(slot, a));
    }
    state.counters["clients"] = double(w.slots.size());
    state.counters["sent_bytes_per_frame"] = double(w.net.bytes) / double(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_SendRenderAtomStateToClients)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

// A server send frame: every client's queue holds the same 16 states, 600 mark
// actions and the frame completion; the hit ratio is the cache's over the run.
void BM_ServerSendFrame(benchmark::State& state) {
    SendWorld w(int(state.range(0)), 16);
    for (auto _ : state) {
        state.PauseTiming();
        for (const std::int32_t slot : w.slots) {
            std::vector<ClientSyncAction>& q = w.r.streaming.slots[slot].actions;
            q.clear();
            for (std::size_t k = 0; k < w.keys.size(); ++k) q.push_back(w.Action(k));
            for (int m = 0; m < 600; ++m) {
                ClientSyncAction a = w.Action(std::size_t(m) % w.keys.size());
                a.kind = YQRendVolume::kActionAddNosurfMark;
                a.rast.pos[1] = m;
                q.push_back(a);
            }
            ClientSyncAction done;
            done.kind = YQRendVolume::kActionFrameCompletion;
            q.push_back(done);
        }
        state.ResumeTiming();
        w.s.compressedRACache.ClearFrame();
        w.s.SendYQVVStuffToAllClients();
    }
    const auto& c = w.s.compressedRACache;
    state.counters["hit_ratio"] = double(c.hits) / double(std::max<std::uint64_t>(c.hits + c.misses, 1));
    state.counters["clients"] = double(w.slots.size());
}
BENCHMARK(BM_ServerSendFrame)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// A compressed render-atom payload as a client receives it.
struct CompressedState {
    CompressedState() {
        SendWorld w(1, 1);
        std::vector<std::uint8_t> plain;
        (void)w.r.WriteRAPayload(w.Action(0), plain);
        hint = std::uint32_t(plain.size());
        packed.resize(ZSTD_compressBound(plain.size()));
        packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 5));
    }
    std::vector<std::uint8_t> packed;
    std::uint32_t hint = 0;
};

void BM_ZstdDecompressRenderAtom(benchmark::State& state) {
    const CompressedState c;
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    std::vector<std::uint8_t> out(c.hint + 128);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZSTD_decompressDCtx(ctx, out.data(), c.hint, c.packed.data(), c.packed.size()));
    ZSTD_freeDCtx(ctx);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * c.hint);
    state.counters["plain"] = double(c.hint);
    state.counters["packed"] = double(c.packed.size());
}
BENCHMARK(BM_ZstdDecompressRenderAtom);

void BM_DecompressRenderAtomMessage(benchmark::State& state) {
    const CompressedState c;
    auto s = std::make_unique<_KqStreaming>();
    for (auto _ : state)
        benchmark::DoNotOptimize(s->DecompressMessageData(c.packed.data(), std::uint32_t(c.packed.size()), c.hint,
                                                          s->maxRenderAtomPayload));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * c.hint);
}
BENCHMARK(BM_DecompressRenderAtomMessage);

} // namespace
