// Fuzz target: voxel stream messages from a peer. The bytes are cut into messages
// (16-bit length, then the bytes); each goes through the frame check, and when it
// passes into the message loader (a small pool, so refusals and reuse happen), while
// the first byte's bits release, copy out or inflate stored messages. The loader's
// counts must always add up, and copied-out messages must equal what was stored.

#include "game_core/kqStreaming.h"
#include "game_core/kqStreamingDataLoader.h"

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

using kqstreaming::_KqStreaming;
using kqstreaming::MessageLoader;

namespace {
struct Stored {
    std::int32_t record;
    std::vector<std::uint8_t> bytes;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::uint8_t plan = data[0];
    std::size_t pos = 1;
    MessageLoader loader(8 * 2048);
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    std::deque<Stored> stored;
    std::vector<std::uint8_t> out, plain;
    std::uint64_t local = 0;
    while (pos + 2 <= size) {
        std::size_t n = std::size_t(data[pos]) | (std::size_t(data[pos + 1]) << 8);
        pos += 2;
        n = std::min(n, size - pos);
        const std::uint8_t* m = data + pos;
        pos += n;
        _KqStreaming::MsgHeader h;
        if (_KqStreaming::CheckMessageFrame(m, n, &h) == _KqStreaming::FrameFault::NONE) {
            if (_KqStreaming::IsCompressedKind(h.kind))
                _KqStreaming::DecompressPayload(m + 32, h.length, h.hint, dctx, plain);
            const std::int32_t r =
                loader.LoadMessageFromNetLayer(local++, 3, m, n, yq::network::NetMsgTimestamps{}, 0, 0);
            if (r >= 0) stored.push_back({r, std::vector<std::uint8_t>(m, m + n)});
        } else {
            (void)_KqStreaming::AcceptReceivedMessage(3, m, n);
        }
        if (!stored.empty() && (plan & (1u << (local % 8)))) {
            Stored s = std::move(stored.front());
            stored.pop_front();
            out.assign(s.bytes.size(), 0);
            if (!loader.CopyOutMessage(s.record, out.data(), true)) std::abort();
            if (out != s.bytes) std::abort();
        }
    }
    std::uint64_t chunksHeld = 0;
    for (const Stored& s : stored) chunksHeld += loader.ChunkCount(s.record);
    if (loader.RecordsInUse() != stored.size()) std::abort();
    if (chunksHeld + loader.FreeChunks() != loader.ChunksCreated()) std::abort();
    for (const Stored& s : stored) {
        out.assign(s.bytes.size(), 0);
        if (!loader.CopyOutMessage(s.record, out.data(), true) || out != s.bytes) std::abort();
    }
    if (loader.FreeChunks() != loader.ChunksCreated()) std::abort();
    ZSTD_freeDCtx(dctx);
    return 0;
}
