// Out-stream encoding of render-atom states: the heap-block storage form in which a
// server keeps and sends compressed state data, and its way back to block lists.
#include "Database/Private/ImportExport/LzmaCodec.h"
#include "kqRendScene/VolumeVideoLog.h"
#include "kqRendScene/VolumeVideoStreams.h"

#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using Coder = _PrecompiledRAtomManag;

namespace {

// Blocks come from malloc, so they must go back through free; the default deleter of unique_ptr
// would call delete.
struct FreeBlock {
    void operator()(std::byte* p) const { std::free(p); }
};
using HeapBlock = std::unique_ptr<std::byte, FreeBlock>;

HeapBlock CopyToHeap(const std::vector<std::uint8_t>& bytes) {
    // malloc(0) may return null, which callers would take for a failed allocation, so an empty
    // input still asks for one byte.
    HeapBlock b(static_cast<std::byte*>(std::malloc(bytes.empty() ? 1 : bytes.size())));
    if (b && !bytes.empty()) std::memcpy(b.get(), bytes.data(), bytes.size());
    return b;
}

// Serves both a requested DataEncoding and the high nibble of an encoding byte, since 1 and 2 mean
// compressed in both. Sibling grouping (4) and plain (0) give false.
bool Compressed(std::uint8_t form) { return form == DATA_ENCODING_LZMA || form == DATA_ENCODING_ZSTD; }

} // namespace

// Returns 0 only when the data unpacks to exactly the expected number of bytes, and -1 otherwise,
// also for raw data. The caller provides room for that many bytes at out.
std::int32_t Coder::DecodeInto(std::uint8_t* out, std::int64_t decoded, const std::uint8_t* data, std::int64_t stored,
                               DataEncoding encoding) {
    // A negative size would turn into a huge std::size_t in the casts below.
    if (decoded < 0 || stored < 0) return -1;
    if (encoding == DATA_ENCODING_LZMA) {
        // A stored size of 5 counts as zero decoded bytes without calling the decoder, so it
        // succeeds only when decoded is 0.
        const std::int64_t n =
            stored == 5 ? 0 : yq::database::LzmaDecodeBlock(data, std::size_t(stored), out, std::size_t(decoded));
        return n == decoded ? 0 : -1;
    }
    if (encoding == DATA_ENCODING_ZSTD) {
        // The context is created at the first ZSTD block and kept for later ones. It holds working
        // state, so one context must not serve two decodes at once.
        if (!zstdDecompress) {
            zstdDecompress.reset(ZSTD_createDCtx());
            if (!zstdDecompress) return -1;
        }
        const std::size_t n =
            ZSTD_decompressDCtx(zstdDecompress.get(), out, std::size_t(decoded), data, std::size_t(stored));
        // The result is either a byte count or an error code, so the error test comes before the
        // comparison. Output shorter than expected fails too.
        return !ZSTD_isError(n) && std::int64_t(n) == decoded ? 0 : -1;
    }
    return -1;
}

// Works in two phases: it packs both parts into local blocks, then swaps them in, so a -1 leaves
// the state's lists and headers in use. A part that is empty or already compressed is skipped,
// even if its form differs from the requested encoding; 0 can therefore mean that nothing changed.
std::int32_t Coder::EncodeStateHeapBlocks(std::int32_t timeline, std::int32_t state, DataEncoding encoding) {
    _RAtomStateRec* st = GetState(timeline, state);
    if (!st || !Compressed(encoding)) return -1;
    const std::uint8_t tsegmForm = st->tsegm.h.encoding >> 4;
    const BlockEncoding geomForm = st->geom.h.GetBlockEncoding();
    // Sibling-encoded gelms keep their own form; compressed ones are never re-cut.
    if (geomForm != ENCODING_NONE && !Compressed(std::uint8_t(geomForm))) return -1;

    std::vector<std::uint8_t> plain, encoded;
    HeapBlock tsegmBlock, geomBlock;
    std::int32_t tsegmStored = 0, geomStored = 0;
    try {
        if (tsegmForm == 0 && st->tsegm.h.decodedSize > 0) {
            if (!st->tsegm.head) return -1; // not in memory
            plain.assign(std::size_t(st->tsegm.h.decodedSize), 0);
            if (st->tsegm.SerializeTo(*pool, plain.data(), nullptr) != 0) return -1;
            if (EncodeInto(encoded, plain.data(), std::int64_t(plain.size()), encoding) != 0) return -1;
            // A failed malloc shows up as null and not as bad_alloc, so it is tested here as well
            // as in the catch below.
            tsegmBlock = CopyToHeap(encoded);
            if (!tsegmBlock) return -1;
            tsegmStored = std::int32_t(encoded.size());
        }
        if (geomForm == ENCODING_NONE && st->geom.decodedSize > 0) {
            if (!st->geom.head) return -1;
            plain.assign(std::size_t(st->geom.decodedSize), 0);
            if (st->geom.CopyTo(*pool, plain.data()) != 0) return -1;
            if (EncodeInto(encoded, plain.data(), std::int64_t(plain.size()), encoding) != 0) return -1;
            geomBlock = CopyToHeap(encoded);
            if (!geomBlock) return -1;
            geomStored = std::int32_t(encoded.size());
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Everything is ready: only now does the state change. The block lists go; the
    // headers keep their counts and decoded sizes.
    if (tsegmBlock) {
        const TSegmHeader keep = st->tsegm.h;
        st->tsegm.ReleaseAll(*pool, false);
        st->tsegm.h = keep;
        st->tsegm.heapBlock = tsegmBlock.release();
        // The low nibble, the stored encoding, survives and the high nibble takes the new memory
        // form: 0x01 packed with ZSTD (2) becomes 0x21. DecodeStateHeapBlocks picks its decoder
        // from that high nibble.
        st->tsegm.h.encoding = std::uint8_t((keep.encoding & 0x0F) | encoding << 4);
        // From here on this is the length of the heap block, which decoding needs as its input
        // size.
        st->tsegm.h.storedSize = tsegmStored;
    }
    if (geomBlock) {
        const GeomHeader keep = st->geom.h;
        // The decoded size of the geometry lies outside its header, so it needs its own copy
        // across ReleaseAll.
        const std::int32_t decoded = st->geom.decodedSize;
        st->geom.ReleaseAll(*pool, false);
        st->geom.h = keep;
        st->geom.decodedSize = decoded;
        st->geom.heapBlock = geomBlock.release();
        st->geom.h.encoding = std::uint8_t((keep.encoding & 0x0F) | encoding << 4);
        st->geom.h.storedSize = geomStored;
    }
    return 0;
}

// Reverse of EncodeStateHeapBlocks: unpacks into temporary block lists, compares their counts with
// the old headers, and only then replaces the heap blocks. Parts not held as a compressed heap
// block are left alone, and 0 is returned even if neither was.
std::int32_t Coder::DecodeStateHeapBlocks(std::int32_t timeline, std::int32_t state) {
    _RAtomStateRec* st = GetState(timeline, state);
    if (!st) return -1;
    const std::uint8_t tsegmForm = st->tsegm.h.encoding >> 4;
    const std::uint8_t geomForm = std::uint8_t(st->geom.h.GetBlockEncoding());
    const bool tsegmPacked = Compressed(tsegmForm) && st->tsegm.heapBlock;
    const bool geomPacked = Compressed(geomForm) && st->geom.heapBlock;
    // Sizes come from headers that were checked when the state was added; they are
    // still bounded here, since a peer may have sent them.
    if ((tsegmPacked && st->tsegm.h.decodedSize > maxStateDataBytes) ||
        (geomPacked && st->geom.decodedSize > maxStateDataBytes))
        return -1;

    _RAtomStateRec::_TSegmData tsegm;
    _RAtomStateRec::_GeomData geom;
    std::vector<std::uint8_t> plain;
    // Hands back to the pool whatever the temporaries hold. A failure in the geometry thus also
    // drops a tsegm list that was already built.
    auto undo = [&] {
        tsegm.ReleaseAll(*pool, false);
        geom.ReleaseAll(*pool, false);
        return -1;
    };
    try {
        if (tsegmPacked) {
            tsegm.h = st->tsegm.h;
            // Clears the memory form, so 0x21 becomes 0x01, a plain block list. The counts start
            // from zero and are built up again by the insertion; the old header stays untouched
            // for the comparison.
            tsegm.h.encoding &= 0x0F;
            tsegm.h.count = 0;
            tsegm.h.decodedSize = 0;
            plain.assign(std::size_t(st->tsegm.h.decodedSize), 0);
            if (DecodeInto(plain.data(), std::int64_t(plain.size()), reinterpret_cast<std::uint8_t*>(st->tsegm.heapBlock),
                           st->tsegm.h.storedSize, DataEncoding(tsegmForm)) != 0 ||
                tsegm.InsertFromBuffer(*pool, plain.data(), std::int64_t(plain.size()), true) != 0 ||
                tsegm.h.count != st->tsegm.h.count)
                return undo();
        }
        if (geomPacked) {
            geom.h = st->geom.h;
            geom.h.encoding &= 0x0F;
            geom.h.gchunkCount = 0;
            geom.h.gelmCount = 0;
            geom.decodedSize = 0;
            plain.assign(std::size_t(st->geom.decodedSize), 0);
            // Unpacking to the right size is not enough: the rebuilt gchunk and gelm counts must
            // also equal those of the old header.
            if (DecodeInto(plain.data(), std::int64_t(plain.size()), reinterpret_cast<std::uint8_t*>(st->geom.heapBlock),
                           st->geom.h.storedSize, DataEncoding(geomForm)) != 0 ||
                geom.InsertFromBuffer(*pool, plain.data(), std::int64_t(plain.size()), true) != 0 ||
                geom.h.gchunkCount != st->geom.h.gchunkCount || geom.h.gelmCount != st->geom.h.gelmCount)
                return undo();
        }
    } catch (const std::bad_alloc&) {
        return undo();
    }
    // Reached only when each packed part was rebuilt, and nothing below can fail, so the state
    // never ends up with one part swapped and the other lost.
    if (tsegmPacked) {
        std::free(st->tsegm.heapBlock);
        st->tsegm.heapBlock = nullptr;
        tsegm.h.storedSize = st->tsegm.h.storedSize;
        st->tsegm.h = tsegm.h;
        st->tsegm.head = tsegm.head;
        // The list now belongs to the state; clearing the temporary's pointer leaves it a single
        // owner.
        tsegm.head = nullptr;
    }
    if (geomPacked) {
        std::free(st->geom.heapBlock);
        st->geom.heapBlock = nullptr;
        geom.h.storedSize = st->geom.h.storedSize;
        st->geom.h = geom.h;
        st->geom.decodedSize = geom.decodedSize;
        st->geom.head = geom.head;
        geom.head = nullptr;
    }
    return 0;
}
