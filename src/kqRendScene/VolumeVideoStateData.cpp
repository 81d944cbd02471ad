// The data of a render-atom state: tsegm and gchunk block lists, their filling,
// release and serialisation, sibling indices in gelms and the occlusion order.
#include "Core/Thread/Logging.h"
#include "kqRendScene/VolumeVideoLog.h"
#include "kqRendScene/VolumeVideoStreams.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

using Coder = _PrecompiledRAtomManag;
using TSegmData = Coder::_RAtomStateRec::_TSegmData;
using GeomData = Coder::_RAtomStateRec::_GeomData;

namespace {

std::atomic<bool> gTSegmNotLoadedLogged{false};
std::atomic<bool> gTSegmMapLogged{false};
std::atomic<bool> gAddGChunkLogged{false};
std::atomic<bool> gSortEncodedLogged{false};
std::atomic<bool> gSortWidthLogged{false};
std::atomic<bool> gSerializeResLogged{false};
std::atomic<bool> gDeserializeResLogged{false};
// Indexed by ResolutionSlot of the tsegm width and by the layout of the gelm format, so each
// combination has a flag of its own and one kind of failure does not hide another.
std::atomic<bool> gGeomNotLoadedLogged[3][3] = {};
// Steady-clock seconds of the last ENCODE_AND_ADD_ALL warning; -1 means that none was given yet.
std::atomic<std::int64_t> gAddAllWarnedAt{-1};

std::atomic<bool> gBlockSizesLogged{false};

// The manager of blocks of `size` bytes, or null (sizes the allocator cannot serve
// are refused there, with its error line). Every block size keeps at least one page
// of the allocator for good once used, so the sizes a pool takes on are capped: real
// data use a handful, and a stream full of made-up sizes must not pin a page each.
SizedElmMan* Manager(TSizedAllocator& pool, std::int64_t size) {
    // The allocator takes a 32-bit size, so larger values stop before the cast. Callers lean on
    // the lower bound too: a loop that steps by the block size gets a null manager instead of a
    // step of zero.
    if (size <= 0 || size > INT32_MAX) return nullptr;
    // Looked up before the cap is tested, so a size already in use still works once the cap is
    // reached. Releasing depends on this, as PopHead finds its manager through the same call.
    if (SizedElmMan* m = pool.GetOrInitSizedElmMan(std::int32_t(size), false)) return m;
    if (pool.GetSizedElmManCount() >= Coder::kMaxBlockSizes) {
        if (vvlog::First(gBlockSizesLogged))
            vvlog::Error("Error: _PrecompiledRAtomManag: Refusing RAtom state data blocks of ", size,
                         " bytes: the block allocator already serves ", Coder::kMaxBlockSizes,
                         " different block sizes.\n");
        return nullptr;
    }
    return pool.GetOrInitSizedElmMan(std::int32_t(size), true);
}

// Block addresses are looked up under the manager's mutex: another thread may be
// adding a page to the same manager.
std::uint8_t* BlockAt(SizedElmMan* m, std::int32_t i) {
    std::lock_guard<std::mutex> g(m->mutex);
    return reinterpret_cast<std::uint8_t*>(m->At(i));
}

// Gives 0 for 32, 1 for 36 and 2 for the rest, which stays inside the first dimension of
// gGeomNotLoadedLogged.
int ResolutionSlot(std::int32_t r) { return r == 32 ? 0 : r == 36 ? 1 : 2; }

} // namespace

// ---------------------------------------------------------------- tsegms

std::int32_t TSegmData::InsertFromBuffer(TSizedAllocator& pool, const void* bytes, std::int64_t size,
                                         bool updateHeader) {
    // Cuts the buffer into blocks of b bytes and appends them behind the blocks already in the
    // list. With b = 1000 and size = 2500 the pieces are 1000, 1000 and 500 bytes, the last padded
    // with zeros to a full block; count grows by 3 and decodedSize by 2500. A size of 0 adds
    // nothing and succeeds.
    const std::int64_t b = BytesPerTSegm();
    SizedElmMan* m = Manager(pool, b);
    if (!m || size < 0) return -1;
    _TSegmListElm** tail = &head;
    while (*tail) tail = &(*tail)->next;
    // The link where this call's first piece will hang. Undoing a failure means emptying the list
    // from this link on, which leaves older blocks alone.
    _TSegmListElm** first = tail;
    const auto* src = static_cast<const std::uint8_t*>(bytes);
    for (std::int64_t at = 0; at < size; at += b) {
        const std::int64_t len = std::min(b, size - at);
        const std::int32_t block = m->Alloc();
        // The list node is requested only when a block was obtained, so both failures share one
        // path and at most the block has to be handed back.
        auto* e = block >= 0 ? TCont::AllocCached<_TSegmListElm>() : nullptr;
        if (!e) {
            if (block >= 0) m->Free(block);
            // The pieces of this call go again: the list is as before.
            while (*first) {
                // A piece can be short only as the last one, and a failure comes before the
                // failing piece is linked. The pieces undone here are therefore full, and taking b
                // off per piece matches what was added.
                _TSegmListElm* x = *first;
                *first = x->next;
                m->Free(x->block);
                TCont::FreeCached(x);
                if (updateHeader) {
                    h.count = std::int16_t(h.count - 1);
                    h.decodedSize -= std::int32_t(std::min<std::int64_t>(b, h.decodedSize));
                }
            }
            return -1;
        }
        std::uint8_t* dst = BlockAt(m, block);
        std::memcpy(dst, src + at, std::size_t(len));
        if (len < b) std::memset(dst + len, 0, std::size_t(b - len));
        *e = _TSegmListElm{block, 0xFFFF, 0xFFFF, nullptr};
        *tail = e;
        tail = &e->next;
        if (updateHeader) {
            // The size counts the bytes of the buffer, not the padding; SerializeTo relies on that
            // to cut the last block.
            h.count = std::int16_t(h.count + 1);
            h.decodedSize += std::int32_t(len);
        }
    }
    return 0;
}

// Pushes one block at the front, so a caller with several blocks has to pass them from last to
// first. A block shorter than b belongs at the end of the list, because SerializeTo takes full
// blocks until decodedSize runs out.
std::int32_t TSegmData::InsertHead(TSizedAllocator& pool, const void* bytes, std::int64_t length,
                                   std::int64_t atlasPos, bool updateHeader) {
    const std::int64_t b = BytesPerTSegm();
    SizedElmMan* m = Manager(pool, b);
    if (!m || length < 0 || length > b) return -1;
    // Block and node are both obtained before the list is touched, so a failure leaves list and
    // header as they were.
    const std::int32_t block = m->Alloc();
    if (block < 0) return -1;
    auto* e = TCont::AllocCached<_TSegmListElm>();
    if (!e) {
        m->Free(block);
        return -1;
    }
    std::uint8_t* dst = BlockAt(m, block);
    std::memcpy(dst, bytes, std::size_t(length));
    if (length < b) std::memset(dst + length, 0, std::size_t(b - length));
    // The position packs u into the low 16 bits and v into bits 32 to 47: 0x0000000500000040 gives
    // u = 64 and v = 5. The value -1 stores 0xFFFF in both, which SerializeTo reads as having no
    // place in the atlas.
    const bool none = atlasPos == -1;
    *e = _TSegmListElm{block, std::uint16_t(none ? 0xFFFF : atlasPos & 0xFFFF),
                       std::uint16_t(none ? 0xFFFF : (atlasPos >> 32) & 0xFFFF), head};
    head = e;
    if (updateHeader) {
        h.count = std::int16_t(h.count + 1);
        h.decodedSize += std::int32_t(length);
    }
    return 0;
}

// The manager is found from the block size in the header, so the fields behind BytesPerTSegm must
// keep their values for as long as the list holds blocks.
void TSegmData::PopHead(TSizedAllocator& pool, bool updateHeader) {
    if (!head) return;
    _TSegmListElm* e = head;
    head = e->next;
    // The node is freed even when no manager is found, so the loop in ReleaseAll still comes to an
    // end.
    if (SizedElmMan* m = Manager(pool, BytesPerTSegm())) m->Free(e->block);
    TCont::FreeCached(e);
    if (updateHeader) {
        h.count = std::int16_t(h.count - 1);
        // Takes off a full block or whatever is left. With b = 1000 and a size of 2500, three pops
        // leave 1500, 500 and 0, so a short last block needs no record of its own length.
        h.decodedSize -= std::int32_t(std::min<std::int64_t>(BytesPerTSegm(), std::max(0, h.decodedSize)));
    }
}

// With updateHeader false the count and size stay although the data is gone. SerializeTo
// recognises that state by a positive decodedSize with no list.
void TSegmData::ReleaseAll(TSizedAllocator& pool, bool updateHeader) {
    // Data may sit in one heap block instead of the list. It goes back through std::free, so it
    // has to come from the malloc family and not from the pool.
    if (heapBlock) {
        std::free(heapBlock);
        heapBlock = nullptr;
        if (updateHeader) h.decodedSize = 0;
        return;
    }
    while (head) PopHead(pool, updateHeader);
}

// Packs the blocks one after another into destination, which must have room for decodedSize bytes,
// and notes in the map, if given, which block holds which atlas cell. Returns -1 when the manager
// or the map fails, by which time part of destination may be written.
std::int32_t TSegmData::SerializeTo(TSizedAllocator& pool, void* destination, TSegmIndexMap* map) const {
    // No list counts as success with destination untouched. The message appears only when the
    // header claims data; a state that is really empty passes silently.
    if (!head) {
        if (h.decodedSize > 0 && vvlog::First(gTSegmNotLoadedLogged))
            vvlog::Error("Error: _PrecompiledRAtomManag::_RAtomStateRec::_TSegmData::SerializeTo: tried to serialize "
                         "data that is not loaded to memory - this requires fixing\nthe pipeline that called "
                         "serialize on data that has been released for some reason. This bug results in "
                         "occassional colorful glitching RAtoms - not\nmuch harm beyond that..\n");
        return 0;
    }
    const std::int64_t b = BytesPerTSegm();
    SizedElmMan* m = Manager(pool, b);
    if (!m) return -1;
    auto* dst = static_cast<std::uint8_t*>(destination);
    std::int64_t remaining = std::max(0, h.decodedSize);
    std::int32_t k = 0;
    for (const _TSegmListElm* e = head; e; e = e->next, ++k) {
        // Becomes 0 once decodedSize is used up. Blocks beyond that copy nothing, yet they still
        // pass through the map step below.
        const std::int64_t len = std::min(b, remaining);
        if (len > 0) std::memcpy(dst, BlockAt(m, e->block), std::size_t(len));
        dst += len;
        remaining -= len;
        // The loop header still advances k on this continue, so blocks without an atlas position
        // keep their number in the sequence. The tests of width and height also guard the
        // divisions below.
        if (!map || e->u == 0xFFFF || e->v == 0xFFFF || h.width == 0 || h.height == 0) continue;
        // Turns a texel position into a cell: u = 96 with a width of 32 gives i = 3.
        const std::int32_t i = e->u / h.width, j = e->v / h.height;
        if (i >= map->width || j >= map->height) {
            // Each side grows to a power of two and neither side shrinks. On a 4 by 4 map the cell
            // (5,1) asks for bit_ceil(6) = 8 columns and keeps the 4 rows.
            const std::int32_t w = std::max(map->width, std::int32_t(std::bit_ceil(std::uint32_t(i + 1))));
            const std::int32_t hh = std::max(map->height, std::int32_t(std::bit_ceil(std::uint32_t(j + 1))));
            if (!map->Resize(w, hh)) {
                if (vvlog::First(gTSegmMapLogged))
                    vvlog::Error("Error: _PrecompiledRAtomManag::_RAtomStateRec::_TSegmData::SerializeTo: Failed to "
                                 "assign serialized index to tsegm with tsegm_uv0=(",
                                 std::int32_t(e->u), ",", std::int32_t(e->v), ") and tsegm_i2=(", i, ",", j,
                                 ") with resolution of tsegm_idx_map=(", map->width, ",", map->height, ").\n");
                return -1;
            }
        }
        // The number k is the block's place in the serialised output, where its bytes begin at k *
        // b.
        map->Set(i, j, k);
    }
    return 0;
}

// ---------------------------------------------------------------- gchunks

std::int32_t GeomData::_AddGChunk(TSizedAllocator& pool, const void* bytes, std::int64_t length, bool append,
                                  bool updateHeader) {
    // Adds one chunk of at most c bytes, at the tail for append and at the head otherwise. Block
    // and node are obtained before any link changes, so a failure leaves the list intact.
    const std::int64_t c = BytesPerGChunk();
    SizedElmMan* m = Manager(pool, c);
    if (!m || length < 0 || length > c) return -1;
    const std::int32_t block = m->Alloc();
    if (block < 0) return -1;
    auto* e = TCont::AllocCached<_GChunkListElm>();
    if (!e) {
        m->Free(block);
        if (vvlog::First(gAddGChunkLogged))
            vvlog::Error("Error: _GeomData::_AddGChunk: Failed to allocate and ", append ? "append" : "insert",
                         " new gchunk.\n");
        return -1;
    }
    std::uint8_t* dst = BlockAt(m, block);
    std::memcpy(dst, bytes, std::size_t(length));
    // A chunk always occupies a whole block; the zeros cover the part after the last gelm, which
    // AppendGElms may fill later.
    if (length < c) std::memset(dst + length, 0, std::size_t(c - length));
    e->block = block;
    e->next = nullptr;
    if (append) {
        _GChunkListElm** tail = &head;
        while (*tail) tail = &(*tail)->next;
        *tail = e;
    } else {
        e->next = head;
        head = e;
    }
    if (updateHeader) {
        decodedSize += std::int32_t(length);
        h.gchunkCount = std::int16_t(h.gchunkCount + 1);
        // Whole gelms only: 40 bytes at 8 bytes each add 5. bytesPerGElm must not be zero when the
        // header is updated.
        h.gelmCount = std::uint16_t(h.gelmCount + length / h.bytesPerGElm);
    }
    return 0;
}

// The new chunks end up in front of those already in the list, unlike TSegmData::InsertFromBuffer,
// which appends.
std::int32_t GeomData::InsertFromBuffer(TSizedAllocator& pool, const void* bytes, std::int64_t size,
                                        bool updateHeader) {
    const std::int64_t c = BytesPerGChunk();
    if (c <= 0 || size < 0) return -1;
    const auto* src = static_cast<const std::uint8_t*>(bytes);
    // Rounds up, so c = 512 and size = 1200 give 3 pieces, added from offsets 1024 (176 bytes),
    // 512 and 0. A size of 0 gives no pieces and succeeds.
    const std::int64_t pieces = (size + c - 1) / c;
    // From the last piece to the first, each at the head: the list keeps buffer order.
    for (std::int64_t p = pieces - 1; p >= 0; --p) {
        const std::int64_t at = p * c;
        if (_AddGChunk(pool, src + at, std::min(c, size - at), false, updateHeader) != 0) {
            // The pieces added so far are the first pieces - 1 - p chunks of the list, so popping
            // that many heads removes them.
            for (std::int64_t q = pieces - 1; q > p; --q) PopHead(pool, updateHeader);
            return -1;
        }
    }
    return 0;
}

// Fills the free room of the last chunk first and puts the rest into new chunks. Returns how many
// chunks were added, which can be 0 for a successful call, or -1.
std::int32_t GeomData::AppendGElms(TSizedAllocator& pool, const void* gelms, std::int32_t n) {
    // gelmCount is a 16-bit field; a larger total would wrap around and no longer match the list.
    if (n < 0 || std::int32_t(h.gelmCount) + n > 65535) return -1;
    const std::int64_t c = BytesPerGChunk();
    SizedElmMan* m = Manager(pool, c);
    if (!m) return -1;
    const auto* src = static_cast<const std::uint8_t*>(gelms);
    const std::int32_t bpg = h.bytesPerGElm;
    // Gelms in the last chunk, on the rule that the chunks before it are full. With 70 gelms at 64
    // per chunk, used is 6; appending 100 puts 58 into the last chunk and 42 into one new chunk,
    // and the call returns 1.
    const std::int32_t used = h.gelmCount % h.gelmsPerGChunk;
    std::int32_t done = 0;
    if (used != 0 && head) {
        _GChunkListElm* last = head;
        while (last->next) last = last->next;
        const std::int32_t k = std::min(n, std::int32_t(h.gelmsPerGChunk) - used);
        std::memcpy(BlockAt(m, last->block) + std::int64_t(used) * bpg, src, std::size_t(k) * std::size_t(bpg));
        // No chunk is added in this step, so size and gelm count are raised here by hand while
        // gchunkCount stays. _AddGChunk does all three for the new chunks.
        decodedSize += k * bpg;
        h.gelmCount = std::uint16_t(h.gelmCount + k);
        done = k;
    }
    std::int32_t added = 0;
    while (done < n) {
        const std::int32_t k = std::min(n - done, std::int32_t(h.gelmsPerGChunk));
        // On failure the gelms placed so far stay in the list and are counted in the header.
        if (_AddGChunk(pool, src + std::int64_t(done) * bpg, std::int64_t(k) * bpg, true, true) != 0) return -1;
        done += k;
        ++added;
    }
    return added;
}

// Like its tsegm counterpart it needs unchanged block sizes in the header while chunks are held.
void GeomData::PopHead(TSizedAllocator& pool, bool updateHeader) {
    if (!head) return;
    _GChunkListElm* e = head;
    head = e->next;
    if (SizedElmMan* m = Manager(pool, BytesPerGChunk())) m->Free(e->block);
    TCont::FreeCached(e);
    if (updateHeader) {
        h.gchunkCount = std::int16_t(h.gchunkCount - 1);
        // A full chunk's gelms or the remainder: 70 gelms at 64 per chunk go to 6 and then to 0.
        h.gelmCount = std::uint16_t(h.gelmCount - std::min<std::int32_t>(h.gelmsPerGChunk, h.gelmCount));
        decodedSize -= std::int32_t(std::min<std::int64_t>(BytesPerGChunk(), std::max(0, decodedSize)));
    }
}

void GeomData::ReleaseAll(TSizedAllocator& pool, bool updateHeader) {
    if (heapBlock) {
        std::free(heapBlock);
        heapBlock = nullptr;
        if (updateHeader) decodedSize = 0;
        return;
    }
    while (head) PopHead(pool, updateHeader);
}

// Copies the chunks as they are stored, without the gelm codec. Destination needs decodedSize
// bytes; a size without a list is an error, while no size and no list is an empty success.
std::int32_t GeomData::CopyTo(TSizedAllocator& pool, void* destination) const {
    const std::int64_t c = BytesPerGChunk();
    if (!head) return decodedSize > 0 ? -1 : 0;
    SizedElmMan* m = Manager(pool, c);
    if (!m) return -1;
    auto* dst = static_cast<std::uint8_t*>(destination);
    std::int64_t remaining = std::max(0, decodedSize);
    for (const _GChunkListElm* e = head; e && remaining > 0; e = e->next) {
        const std::int64_t len = std::min(c, remaining);
        std::memcpy(dst, BlockAt(m, e->block), std::size_t(len));
        dst += len;
        remaining -= len;
    }
    return 0;
}

// Reorders the gelms of the whole list, across chunk borders, by a 6-bit key read from each gelm.
// The blocks and links stay where they are; only the contents are rewritten.
std::int32_t GeomData::SortGElmsByOcclusion(TSizedAllocator& pool, bool reverse) {
    const BlockEncoding enc = h.GetBlockEncoding();
    if (enc == ENCODING_COMPRESSED_1 || enc == ENCODING_COMPRESSED_2) {
        if (vvlog::First(gSortEncodedLogged))
            vvlog::Warning("Warning: _PrecompiledRAtomManag::_RAtomStateRec::_GeomData::SortGElmsByOcclusion: Cannot "
                           "sort encoded (compressed) GElms.\n");
        return -1;
    }
    // The key is picked out of a 64-bit word, so gelms of another width have no such bits to read.
    if (h.bytesPerGElm != 8) {
        if (vvlog::First(gSortWidthLogged))
            vvlog::Warning("Warning: _PrecompiledRAtomManag::_RAtomStateRec::_GeomData::SortGElmsByOcclusion: Cannot "
                           "sort other than 64bit GElms.\n");
        return -1;
    }
    SizedElmMan* m = Manager(pool, BytesPerGChunk());
    if (!m) return -1;
    // A counting sort by key: buckets take as many gelms as share a key (any number).
    std::vector<std::uint64_t> all;
    std::vector<std::uint8_t> keys;
    try {
        all.reserve(h.gelmCount);
        keys.reserve(h.gelmCount);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Counts down over the chunks, because the last one may be partly filled and its padding must
    // not be sorted in as gelms.
    std::int32_t left = h.gelmCount;
    for (const _GChunkListElm* e = head; e && left > 0; e = e->next) {
        const std::int32_t n = std::min<std::int32_t>(left, h.gelmsPerGChunk);
        const std::uint8_t* block = BlockAt(m, e->block);
        for (std::int32_t i = 0; i < n; ++i) {
            std::uint64_t g;
            std::memcpy(&g, block + std::size_t(i) * 8, 8);
            // Bits 24 and 25 choose which of three 6-bit fields is the key: 0 takes bits 12 to 17,
            // 1 takes bits 6 to 11 and 2 takes bits 0 to 5. The remaining value 3 gets key 0.
            const std::uint32_t a = std::uint32_t((g >> 24) & 3u);
            std::uint32_t key = a > 2 ? 0 : std::uint32_t((g >> ((2 - a) * 6)) & 63u);
            // Bit 26 sets the direction. Without reverse, a field of 10 becomes 53 when the bit is
            // 0 and stays 10 when it is 1; reverse swaps the two cases.
            if (((g >> 26) & 1u) == std::uint64_t(reverse)) key = 63 - key;
            all.push_back(g);
            keys.push_back(std::uint8_t(key));
        }
        left -= n;
    }
    std::int32_t start[65] = {};
    // Counts go one slot up, so that the running sum turns start[k] into the first place for key
    // k. Keys 2, 0, 2 give start[0] = 0 and start[2] = 1: the second gelm lands in place 0, the
    // first in 1 and the third in 2. Equal keys keep their order.
    for (std::uint8_t k : keys) ++start[k + 1];
    for (int k = 0; k < 64; ++k) start[k + 1] += start[k];
    std::vector<std::uint64_t> sorted(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) sorted[std::size_t(start[keys[i]]++)] = all[i];
    std::size_t at = 0;
    // Uses the number of gelms really read, which is below gelmCount if the list ended early.
    left = std::int32_t(sorted.size());
    for (const _GChunkListElm* e = head; e && left > 0; e = e->next) {
        const std::int32_t n = std::min<std::int32_t>(left, h.gelmsPerGChunk);
        std::memcpy(BlockAt(m, e->block), sorted.data() + at, std::size_t(n) * 8);
        at += std::size_t(n);
        left -= n;
    }
    return 0;
}

// Writes the chunks for a stream and returns the sum of what SerializeGElms reports per chunk. A
// refused resolution, missing data and a missing manager return 0 as well, so 0 alone does not
// show that anything was written.
std::int64_t GeomData::_SerializeTo(TSizedAllocator& pool, void* destination, const TSegmIndexMap* map,
                                    int grouping, std::uint8_t resX, std::uint8_t resY) const {
    if (!IsCodecResolution(resX, resY)) {
        if (vvlog::First(gSerializeResLogged))
            vvlog::Error("Error: Cannot serialize goemetry chunks with tsegm_res==(", std::int32_t(resX), ",",
                         std::int32_t(resY), ").\n");
        return 0;
    }
    const GElmFormat f = Format(resX, resY);
    const std::int64_t total = decodedSize;
    if (total == 0 && !head) return 0;
    // Size and list disagree here: one says there is data and the other has none. The case with
    // neither has already returned silently.
    if (total <= 0 || !head) {
        std::atomic<bool>& flag = gGeomNotLoadedLogged[ResolutionSlot(resX)][int(LayoutOf(f))];
        if (vvlog::First(flag))
            vvlog::Error("Error: _PrecompiledRAtomManag::_RAtomStateRec::_GeomData::_SerializeTo: tried to serialize "
                         "data that is not loaded to memory - this requires fixing\nthe pipeline that called "
                         "serialize on data that has been released for some reason. This bug results in occassional "
                         "colorful glitching RAtoms - not\nmuch harm beyond that..\n");
        return 0;
    }
    const std::int64_t c = BytesPerGChunk();
    SizedElmMan* m = Manager(pool, c);
    if (!m) return 0;
    auto* dst = static_cast<std::uint8_t*>(destination);
    std::int64_t remaining = total, defects = 0;
    for (const _GChunkListElm* e = head; e && remaining > 0; e = e->next) {
        const std::uint8_t* block = BlockAt(m, e->block);
        const std::int64_t len = std::min(c, remaining);
        if (map) {
            defects += SerializeGElms(f, dst, block, len, *map, grouping);
        } else {
            std::memcpy(dst, block, std::size_t(len));
            // Without a map the bytes are plain copies, and 64-bit gelms get their sibling bits
            // rewritten to index 0 for the grouping asked for.
            if (grouping != 0 && f.bytesPerGElm == 8)
                for (std::int64_t i = 0; i + 8 <= len; i += 8) {
                    std::uint64_t g;
                    std::memcpy(&g, dst + i, 8);
                    g = _CompiledQuadBuffer::_PtRendVertex::WriteSiblingBits(g, 0, grouping);
                    std::memcpy(dst + i, &g, 8);
                }
        }
        // Steps by the full chunk. Only the last chunk read can be short, and the loop ends after
        // it.
        dst += c;
        remaining -= len;
    }
    return defects;
}

// Uses this object's header for the gelm format and works between the two buffers of the caller;
// the chunk list is neither read nor changed.
std::int64_t GeomData::DeserializeGElms(std::uint8_t resX, std::uint8_t resY, void* dst, const void* src,
                                        std::int64_t byteCount, const std::uint64_t* segments,
                                        std::int64_t entryCount) const {
    if (!IsCodecResolution(resX, resY)) {
        if (vvlog::First(gDeserializeResLogged))
            vvlog::Error("Error: Cannot deserialize goemetry block with tsegm_res==(", std::int32_t(resX), ",",
                         std::int32_t(resY), ").\n");
        return 0;
    }
    // The leading :: is required, since the member of the same name would hide the free function.
    return ::DeserializeGElms(Format(resX, resY), dst, src, byteCount, segments, entryCount);
}

// ---------------------------------------------------------------- sibling indices

std::uint32_t Coder::SiblingIndex(std::int32_t x, std::int32_t y, std::int32_t z, int mode) {
    // The place of a cell among its siblings, from the low bits of its position. For (5,2,3) mode
    // 1 gives 1 + 0 + 4 = 5, in the range 0 to 7; the last form takes two bits of x and gives 1 +
    // 0 + 8 = 9, in the range 0 to 15.
    if (mode == 0) return 0;
    if (mode == 1) return std::uint32_t((x & 1) | (y & 1) << 1 | (z & 1) << 2);
    return std::uint32_t((x & 3) | (y & 1) << 2 | (z & 1) << 3);
}

// Runs the sibling encoder over each chunk and, depending on the mode, writes the result back,
// appends split-off gelms or only adds up the encoder's results. Returns that sum, or -1.
std::int64_t Coder::EncodeRAtomSiblingIdx(std::int32_t timeline, std::int32_t state, int a, EncodingSibIdxMode m,
                                          std::vector<std::uint64_t>* out) {
    _RAtomTimeline* t = timelineMan.Get(timeline);
    _RAtomStateRec* st = GetState(timeline, state);
    if (!t || !st) return -1;
    const int mode = int(m);
    if (!st->HasData()) return mode == 3 || mode == 4 ? 0 : -1;
    GeomData& g = st->geom;
    const BlockEncoding enc = g.h.GetBlockEncoding();
    // Data that already carries an encoding is not encoded again: it counts as done with 0, unless
    // it is compressed or no grouping was asked for.
    if (enc != ENCODING_NONE) {
        if (a == 0 || enc == ENCODING_COMPRESSED_1 || enc == ENCODING_COMPRESSED_2) return -1;
        return 0;
    }
    if (a == 0) return 0;
    // The encoder works on 64-bit gelms only; other widths would be read as such.
    if (g.h.bytesPerGElm != 8 && g.decodedSize > 0) return -1;
    const std::uint32_t s = SiblingIndex(t->pos.x, t->pos.y, t->pos.z, a);
    std::vector<std::uint64_t> scratch;
    // The encoder gets a vector to fill in every mode. For ENCODE_AND_ADD_NEW the local one is
    // enough, as its gelms are appended to the state before it goes away.
    if (!out) {
        if (m == EncodingSibIdxMode::ENCODE_AND_ADD_ALL) {
            const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count();
            std::int64_t last = gAddAllWarnedAt.load();
            // At most one warning per 30 seconds: after one at second 100, a call at 120 is silent
            // and one at 130 warns. The exchange lets a single thread win when several arrive
            // together.
            if ((last < 0 || now - last >= 30) && gAddAllWarnedAt.compare_exchange_strong(last, now)) {
                vvlog::Warning("Warning: _PrecompiledRAtomManag::EncodeRAtomSiblingIdx: Encoding mode is "
                               "EncodingSibIdxMode::ENCODE_AND_ADD_ALL but addedGElmsArr was not provided - all gelms "
                               "will be thrown away!\n");
                YQ_LOG_WARN("_PrecompiledRAtomManag::EncodeRAtomSiblingIdx: Encoding mode is "
                            "EncodingSibIdxMode::ENCODE_AND_ADD_ALL but addedGElmsArr was not provided - all gelms "
                            "will be thrown away!");
            }
        }
        out = &scratch;
    }
    std::int64_t sum = 0;
    if (g.decodedSize > 0 && g.head) {
        SizedElmMan* man = Manager(*pool, g.BytesPerGChunk());
        if (!man) return -1;
        // Taken before new gelms are appended. The append waits until after the loop, so the
        // split-off gelms are not run through the encoder a second time.
        std::int32_t left = g.h.gelmCount;
        std::vector<std::uint64_t> chunk;
        for (_GChunkListElm* e = g.head; e && left > 0; e = e->next) {
            const std::int32_t n = std::min<std::int32_t>(left, g.h.gelmsPerGChunk);
            std::uint8_t* block = BlockAt(man, e->block);
            chunk.resize(std::size_t(n));
            // The encoder works on a copy, so the counting modes and ENCODE_AND_ADD_ALL leave the
            // stored chunk unchanged.
            std::memcpy(chunk.data(), block, std::size_t(n) * 8);
            const std::int64_t r = _CompiledQuadBuffer::_PtRendVertex::EncodeSibIdx(chunk.data(), n, a, s, out, m);
            if (r < 0) return -1;
            if (m == EncodingSibIdxMode::ENCODE_ONLY || m == EncodingSibIdxMode::ENCODE_AND_ADD_NEW)
                std::memcpy(block, chunk.data(), std::size_t(n) * 8);
            sum += r;
            left -= n;
        }
    }
    switch (m) {
    case EncodingSibIdxMode::ENCODE_ONLY:
        // Keeps the low four bits of the encoding and records the grouping in the high four.
        // AddRAtomStateHeader clears those high bits for a new state.
        g.h.encoding = std::uint8_t((g.h.encoding & 0x0F) | (GELM_SIB_RA_GROUPING << 4));
        break;
    case EncodingSibIdxMode::ENCODE_AND_ADD_NEW:
        // The whole of out is appended, so a vector passed in for this mode should be empty at the
        // call. The header is marked as encoded only after the append and the consistency check
        // succeed.
        if ((!out->empty() && g.AppendGElms(*pool, out->data(), std::int32_t(out->size())) < 0) ||
            !g.IsConsistent()) {
            vvlog::Error("_PrecompiledRAtomManag::EncodeRAtomSiblingIdx: Error when adding newly created split-off "
                         "gchunks when encoding sibIdx\n");
            return -1;
        }
        g.h.encoding = std::uint8_t((g.h.encoding & 0x0F) | (GELM_SIB_RA_GROUPING << 4));
        break;
    case EncodingSibIdxMode::ENCODE_AND_ADD_ALL:
    case EncodingSibIdxMode::COUNT_NEW:
    case EncodingSibIdxMode::COUNT_ALL: break;
    default: return -1;
    }
    return sum;
}

std::int64_t Coder::CountRAtomSiblingIdx(std::int32_t timeline, std::int32_t state, int a) {
    // Changes no gelms and no header; the null vector makes the encoder use a local one that is
    // dropped on return.
    return EncodeRAtomSiblingIdx(timeline, state, a, EncodingSibIdxMode::COUNT_ALL, nullptr);
}
