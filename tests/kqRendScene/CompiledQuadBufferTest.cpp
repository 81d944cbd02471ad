#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/CompiledQuadBuffer.h"
#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/GElmCodecs.h"
#include "kq_t/TCont.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

using legacy_test::LegacyLogCapture;
using Vertex = _CompiledQuadBuffer::_PtRendVertex;

namespace {

struct G {
    std::uint32_t x = 0, y = 0, z = 0, width = 1, height = 1, orient = 0, side = 0, u = 0, v = 0;
};

std::uint64_t Make(const G& g) {
    const std::uint32_t w0 = g.x | g.y << 6 | g.z << 12 | (g.width - 1) << 19 | g.orient << 24 | g.side << 26;
    const std::uint32_t w1 = g.u | g.v << 13 | (g.height - 1) << 26;
    return std::uint64_t(w0) | std::uint64_t(w1) << 32;
}

// Fields of a gelm read back the way the corner rule reads them.
struct Read {
    std::uint32_t x, y, z, width, height, u, v;
};
Read Fields(std::uint64_t g, int grouping) {
    const std::uint32_t w0 = std::uint32_t(g), w1 = std::uint32_t(g >> 32);
    return {w0 & 63u,
            (w0 >> 6) & 63u,
            (w0 >> 12) & 63u,
            (grouping == 2 ? (w0 >> 19) & 15u : (w0 >> 19) & 31u) + 1,
            (grouping > 0 ? (w1 >> 26) & 15u : (w1 >> 26) & 31u) + 1,
            w1 & 8191u,
            (w1 >> 13) & 8191u};
}

std::uint32_t SiblingOf(std::uint64_t g, int grouping) {
    const std::uint32_t w0 = std::uint32_t(g), w1 = std::uint32_t(g >> 32);
    if (grouping == 1) return ((w0 >> 18) & 1u) | ((w1 >> 30) & 1u) << 1 | ((w1 >> 31) & 1u) << 2;
    return ((w0 >> 18) & 1u) | ((w0 >> 23) & 1u) << 1 | ((w1 >> 30) & 1u) << 2 | ((w1 >> 31) & 1u) << 3;
}

} // namespace

// ---------------------------------------------------------------- sibling encoding

TEST(GelmSiblingEncoding, SplitsWideAndTallQuads) {
    // 32 x 32 in grouping 2: four 16 x 16 quads covering the same cells and texels.
    std::vector<std::uint64_t> out;
    std::uint64_t g = Make({4, 8, 12, 32, 32, 0, 0, 100, 200});
    EXPECT_EQ(Vertex::EncodeSibIdx(&g, 1, 2, 9, &out, EncodingSibIdxMode::ENCODE_AND_ADD_ALL), 3);
    ASSERT_EQ(out.size(), 4u);
    std::map<std::pair<std::uint32_t, std::uint32_t>, Read> byAtlas;
    for (std::uint64_t q : out) {
        const Read r = Fields(q, 2);
        EXPECT_EQ(r.width, 16u);
        EXPECT_EQ(r.height, 16u);
        EXPECT_EQ(SiblingOf(q, 2), 9u);
        EXPECT_EQ(r.z, 12u); // orientation 0: width along x, height along y
        byAtlas[{r.u - 100, r.v - 200}] = r;
    }
    ASSERT_EQ(byAtlas.size(), 4u);
    for (const auto& [offset, r] : byAtlas) {
        EXPECT_TRUE(offset.first == 0 || offset.first == 16);
        EXPECT_TRUE(offset.second == 0 || offset.second == 16);
        EXPECT_EQ(r.x, 4 + offset.first);
        EXPECT_EQ(r.y, 8 + offset.second);
    }
    EXPECT_EQ(g, Make({4, 8, 12, 32, 32, 0, 0, 100, 200})); // mode 2 leaves the input

    struct Case {
        int grouping;
        G in;
        std::vector<std::uint32_t> widths, heights;
        const char* what;
    } cases[] = {
        {2, {0, 0, 0, 17, 1, 1}, {8, 9}, {1, 1}, "width 17 splits into 8 and 9 (along z for orientation 1)"},
        {1, {0, 0, 0, 20, 20, 1}, {20}, {10, 10}, "grouping 1 splits the height only"},
        {2, {0, 0, 0, 16, 16, 2}, {16}, {16}, "nothing to split"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> all;
        std::uint64_t in = Make(c.in);
        Vertex::EncodeSibIdx(&in, 1, c.grouping, 5, &all, EncodingSibIdxMode::ENCODE_AND_ADD_ALL);
        std::vector<std::uint32_t> w, h;
        for (std::uint64_t q : all) {
            w.push_back(Fields(q, c.grouping).width);
            h.push_back(Fields(q, c.grouping).height);
        }
        std::sort(w.begin(), w.end());
        w.erase(std::unique(w.begin(), w.end()), w.end());
        std::sort(h.begin(), h.end());
        EXPECT_EQ(w, c.widths) << c.what;
        EXPECT_EQ(h, c.heights) << c.what;
    }
    // Orientation 1, width split: the fragment moves along z by 8 and u by 8.
    std::vector<std::uint64_t> frag;
    std::uint64_t wide = Make({1, 2, 3, 17, 1, 1, 0, 40, 50});
    ASSERT_EQ(Vertex::EncodeSibIdx(&wide, 1, 2, 0, &frag, EncodingSibIdxMode::ENCODE_AND_ADD_NEW), 1);
    EXPECT_EQ(Fields(frag[0], 2).z, 11u);
    EXPECT_EQ(Fields(frag[0], 2).u, 48u);
    EXPECT_EQ(Fields(wide, 2).width, 8u);
}

TEST(GelmSiblingEncoding, ModesAndCounts) {
    const std::uint64_t gelms[] = {Make({0, 0, 0, 32, 32}), Make({0, 0, 0, 17, 3}), Make({0, 0, 0, 2, 20}),
                                   Make({0, 0, 0, 4, 4})};
    for (int grouping : {0, 1, 2}) {
        std::uint64_t copy[4];
        std::memcpy(copy, gelms, sizeof copy);
        const std::int64_t fresh = Vertex::EncodeSibIdx(copy, 4, grouping, 3, nullptr, EncodingSibIdxMode::COUNT_NEW);
        const std::int64_t all = Vertex::EncodeSibIdx(copy, 4, grouping, 3, nullptr, EncodingSibIdxMode::COUNT_ALL);
        EXPECT_EQ(all, fresh + 4) << grouping;
        std::vector<std::uint64_t> added;
        EXPECT_EQ(Vertex::EncodeSibIdx(copy, 4, grouping, 3, &added, EncodingSibIdxMode::ENCODE_AND_ADD_NEW), fresh);
        EXPECT_EQ(std::int64_t(added.size()), fresh) << grouping;
    }
    std::uint64_t copy[4];
    std::memcpy(copy, gelms, sizeof copy);
    EXPECT_EQ(Vertex::EncodeSibIdx(copy, 4, 0, 3, nullptr, EncodingSibIdxMode::COUNT_ALL), 4);
    EXPECT_EQ(Vertex::EncodeSibIdx(copy, 4, 2, 3, nullptr, EncodingSibIdxMode::COUNT_NEW), 3 + 1 + 1);
    // Mode 0 overwrites the borrowed bits without splitting.
    EXPECT_EQ(Vertex::EncodeSibIdx(copy, 4, 2, 15, nullptr, EncodingSibIdxMode::ENCODE_ONLY), 0);
    for (std::uint64_t g : copy) EXPECT_EQ(SiblingOf(g, 2), 15u);

    LegacyLogCapture cap;
    EXPECT_EQ(Vertex::EncodeSibIdx(copy, 4, 1, 0, nullptr, EncodingSibIdxMode::ENCODE_AND_ADD_NEW), -1);
    EXPECT_EQ(Vertex::EncodeSibIdx(copy, 4, 0, 0, nullptr, EncodingSibIdxMode::ENCODE_AND_ADD_ALL), -1);
    EXPECT_EQ(Vertex::EncodeSibIdx(copy, 4, 1, 0, nullptr, EncodingSibIdxMode(7)), -1);
    const std::string text = cap.TextInColour(12);
    EXPECT_NE(text.find("Error: _CompiledQuadBuffer::_PtRendVertex::EncodeSibIdx: Set to add all newGElmFragments to "
                        "vector, but newGElmFragments not provided!\n"),
              std::string::npos);
    EXPECT_NE(text.find("Error: _CompiledQuadBuffer::_PtRendVertex::EncodeSibIdx: Invalid EncodingSibIdxMode!\n"),
              std::string::npos);
}

// ---------------------------------------------------------------- buffer

namespace {

struct AtomTable : QuadAtomTable {
    std::map<std::int32_t, QuadAtomRecord> atoms;
    QuadAtomRecord* FindAtom(std::int32_t i) override {
        auto it = atoms.find(i);
        return it == atoms.end() ? nullptr : &it->second;
    }
    std::int32_t Chunks(std::int32_t i) {
        std::int32_t n = 0;
        for (const _CompiledQuadChunk* c = atoms[i].chunks; c; c = c->next) ++n;
        return n;
    }
};

} // namespace

TEST(CompiledQuadBuffer, SetupCapacityAndChunks) {
    struct Case {
        std::int64_t budget;
        std::uint32_t mask;
        bool pow2;
        std::int32_t result;
        std::int64_t capacity;
        std::int32_t chunks;
    } cases[] = {
        {8 * 4095, 512, false, 0, 4092, 3}, // the last 1020 gelms get no chunk
        {31, 512, false, -1, 0, 0},         // capacity below 4
        {0, 0, false, -1, 0, 0},            // no slot selected
        {16 * 2048, 1 | 512, false, 0, 2728, 2}, // the smallest capacity of the slots (12 bytes)
        {16 * 2048, 1, true, 0, 2048, 2}, // 12 bytes become 16
    };
    for (const Case& c : cases) {
        _CompiledQuadBuffer b;
        EXPECT_EQ(b.Setup(3, c.mask, c.budget, c.pow2, false), c.result) << c.budget;
        EXPECT_EQ(b.capacity, c.capacity) << c.budget;
        EXPECT_EQ(b.totalChunks, c.chunks);
        EXPECT_EQ(b.freeCount, c.chunks);
        if (c.result == 0) {
            EXPECT_TRUE(b.IsAllocated());
            EXPECT_EQ(b.freeChunks->Index(), std::uint32_t(c.chunks - 1)); // highest index first
            EXPECT_EQ(b.freeChunks->BufferSlot(), 3);
        }
        b.Release();
    }
    LegacyLogCapture cap;
    _CompiledQuadBuffer b;
    ASSERT_EQ(b.Setup(0, 512, 8 * 4096, false, true), 0);
    EXPECT_EQ(cap.Text(), "attr[9] total size:8\nattr[9] total size:8\tVBO: Setting things up as if a VBO was "
                          "allocated here of 32,768B size.\n");
    b.Release();
}

TEST(CompiledQuadBuffer, AgeGroupRanges) {
    _CompiledQuadBuffer b;
    ASSERT_EQ(b.Setup(0, 512, 8 * 1024, false, false), 0);
    const std::pair<std::int64_t, std::int64_t> expected[] = {{1, 1}, {2, 3}, {4, 6}, {7, 10}, {11, 16}, {17, 24},
                                                              {25, 36}};
    for (int k = 1; k <= 7; ++k) {
        EXPECT_EQ(b.lru.groups[k].lowestAge, expected[k - 1].first) << k;
        EXPECT_EQ(b.lru.groups[k].highestAge, expected[k - 1].second) << k;
    }
    EXPECT_EQ(b.lru.groups[0].highestAge, 0);
    EXPECT_EQ(b.lru.groups[27].highestAge, INT32_MAX);
    EXPECT_EQ(b.lru.GroupOf(5), 3);
    b.Release();
}

TEST(CompiledQuadBuffer, GrantsReleasesAndEvictsOldestFirst) {
    _CompiledQuadBuffer b;
    ASSERT_EQ(b.Setup(0, 512, 8 * 4 * 1024, false, false), 0); // four chunks
    AtomTable t;
    for (int i = 0; i < 5; ++i) t.atoms[i] = {};

    LegacyLogCapture cap;
    EXPECT_EQ(b.GrantChunks(t, 0, 0), -1);
    EXPECT_NE(cap.Text().find("WARN: Bad param 'chunk_c=0' when calling _CompiledQuadBuffer::GrantChunks!\n"),
              std::string::npos);
    EXPECT_EQ(b.GrantChunks(t, 99, 1), -1); // not in the table

    // Atom 0 is last used at frame 0; atoms 1 and 2 at frame 10.
    ASSERT_EQ(b.GrantChunks(t, 0, 2), 0);
    EXPECT_EQ(b.GrantChunks(t, 0, 1), -1); // already holds chunks: no eviction
    EXPECT_EQ(b.freeCount, 2);
    for (int f = 0; f < 10; ++f) b.AdvanceUseCounter();
    _CompiledQuadBuffer::StampAtom(t.atoms[1], b.GetUseStamp());
    ASSERT_EQ(b.GrantChunks(t, 1, 1), 0);
    _CompiledQuadBuffer::StampAtom(t.atoms[2], b.GetUseStamp());
    ASSERT_EQ(b.GrantChunks(t, 2, 1), 0);
    EXPECT_EQ(b.freeCount, 0);
    EXPECT_EQ(_CompiledQuadBuffer::AgeGroupOf(t.atoms[0]), 0);
    EXPECT_EQ(_CompiledQuadBuffer::AgeGroupOf(t.atoms[1]), 0);

    // Records are filed by the atom's age at the grant (counter minus its stamp): atom
    // 0, last used at frame 0, is granted again at frame 10 and lands in an older group.
    EXPECT_EQ(b.lru.groups[0].count, 3);
    ASSERT_EQ(b.ReleaseRAtomChunks(t, 0), 0);
    EXPECT_EQ(b.freeCount, 2);
    ASSERT_EQ(b.GrantChunks(t, 0, 2), 0); // stamp 0 at counter 10: age 10, group 4
    EXPECT_EQ(_CompiledQuadBuffer::AgeGroupOf(t.atoms[0]), 4);
    ASSERT_EQ(b.GrantChunks(t, 3, 2), 0);
    EXPECT_EQ(t.Chunks(0), 0); // the oldest group went first
    EXPECT_EQ(t.Chunks(1), 1);
    EXPECT_EQ(t.Chunks(2), 1);
    EXPECT_EQ(t.Chunks(3), 2);
    EXPECT_EQ(b.lru.groups[4].count, 1); // atom 3, stamped 0, is filed as old as atom 0 was
    EXPECT_EQ(b.lru.groups[4].head->atom, 3);

    // More than all groups can free: the grant fails after emptying them.
    EXPECT_EQ(b.GrantChunks(t, 4, 5), -1);
    EXPECT_EQ(b.freeCount, 4);
    EXPECT_EQ(t.Chunks(1) + t.Chunks(2) + t.Chunks(3), 0);
    EXPECT_EQ(b.ReleaseRAtomChunks(t, 4), -1); // holds nothing
    b.Release();
}

// A chain that outlived its buffer names a slot a smaller buffer took again. Its
// release may only give the new buffer chunks it made itself: the free count never
// passes the total, every free chunk has an index below the total and appears once,
// and the stale records go back to the chunk pool.
TEST(CompiledQuadBuffer, StaleChainsNeverFillAnotherBuffersFreeChain) {
    TCont* pool = GetTypeRecord<_CompiledQuadChunk>();
    ASSERT_NE(pool, nullptr);
    const std::uint32_t usedBefore = pool->GetUsedCount();
    AtomTable t;
    for (int i = 0; i < 3; ++i) t.atoms[i] = {};
    {
        _CompiledQuadBufferArr arr;
        arr.SetDefaultParams(8 * 8 * 1024);
        ASSERT_EQ(arr.AllocBuffer(8 * 8 * 1024, false), 0); // eight chunks, slot 0
        _CompiledQuadBuffer* old = arr.Get(0);
        ASSERT_NE(old, nullptr);
        // Atom 0 takes the six highest indices (7 down to 2), atom 1 the other two.
        ASSERT_EQ(old->GrantChunks(t, 0, 6), 0);
        ASSERT_EQ(old->GrantChunks(t, 1, 2), 0);
        // The buffers go while both atoms still hold their chains.
        arr.Reset(0, 0, 0, false);
        arr.Clear();
        arr.SetDefaultParams(8 * 4 * 1024);
        ASSERT_EQ(arr.AllocBuffer(8 * 4 * 1024, false), 0); // four chunks, slot 0 again
        _CompiledQuadBuffer* b = arr.Get(0);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->totalChunks, 4);
        ASSERT_EQ(b->GrantChunks(t, 2, 1), 0);
        ASSERT_EQ(t.atoms[2].chunks->Index(), 3u) << "the new atom holds the highest index";
        ASSERT_EQ(pool->GetUsedCount(), usedBefore + 12u) << "eight stale chunks and the new buffer's four";

        // Stale index 3 is the new atom's; indices 4 to 7 lie past the capacity.
        for (std::int32_t a : {0, 1}) {
            EXPECT_EQ(b->ReleaseRAtomChunks(t, a), 0) << a;
            EXPECT_EQ(t.atoms[a].chunks, nullptr) << a;
            EXPECT_EQ(b->freeCount, 3) << a;
            std::set<std::uint32_t> seen;
            std::int32_t listed = 0;
            for (const _CompiledQuadChunk* c = b->freeChunks; c && listed <= b->totalChunks; c = c->next, ++listed) {
                EXPECT_LT(c->Index(), 3u) << a;
                EXPECT_EQ(c->BufferSlot(), 0) << a;
                seen.insert(c->Index());
            }
            EXPECT_EQ(listed, 3) << a;
            EXPECT_EQ(seen.size(), 3u) << a;
        }
        EXPECT_EQ(pool->GetUsedCount(), usedBefore + 4u) << "the stale records went back to the pool";
        EXPECT_EQ(b->ReleaseRAtomChunks(t, 2), 0);
        EXPECT_EQ(b->freeCount, 4);
        EXPECT_EQ(b->freeChunks->Index(), 3u);
        EXPECT_EQ(pool->GetUsedCount(), usedBefore + 4u);
    }
    EXPECT_EQ(pool->GetUsedCount(), usedBefore);
}

TEST(CompiledQuadBuffer, TableOfBuffers) {
    LegacyLogCapture cap;
    _CompiledQuadBufferArr arr;
    EXPECT_EQ(arr.AllocBuffer(8 * 4096, false), -1); // mask 0
    EXPECT_EQ(arr.GetChunkCountForGElms(10), -1);
    arr.SetDefaultParams(8 * 4096);
    ASSERT_EQ(arr.AllocBuffer(8 * 4096, true), 0);
    EXPECT_NE(cap.Text().find("Allocated buffer(s) of 32,768 total bytes.\n"), std::string::npos);
    EXPECT_EQ(arr.activeCount, 1);
    EXPECT_EQ(arr.GetAllocatedBytes(true, false), 32768);
    EXPECT_EQ(arr.GetChunkCountForGElms(1025), 2);
    cap.Clear();
    EXPECT_EQ(arr.AllocBuffer(8 * 4096, true), -1);
    EXPECT_EQ(cap.Text(), "Warning: A buffer has been allocated already - actual buffer size=32,768 -> skipping\n");
    const std::uint32_t counter = arr.Get(arr.active[0])->lru.useCounter;
    arr.AdvanceFrame();
    EXPECT_EQ(arr.Get(arr.active[0])->lru.useCounter, counter + 1);
    arr.Reset(512, 1, 8 * 4096, false);
    EXPECT_EQ(arr.activeCount, 0);
    EXPECT_EQ(arr.slots.UsedCount(), 1); // the slot stays taken
    EXPECT_EQ(arr.GetAllocatedBytes(true, false), 0);
    ASSERT_EQ(arr.AllocBuffer(8 * 4096, false), 0);
    EXPECT_EQ(arr.slots.UsedCount(), 2);
}

// ---------------------------------------------------------------- codecs

namespace {

std::uint64_t WithAtlas(std::uint64_t u, std::uint64_t v) { return u << 32 | v << 45 | 0x12345u; }

} // namespace

TEST(GElmCodecs, DeserializeByResolutionAndLayout) {
    GElmFormat f; // 8-byte, u at 32 width 13, v at 45 width 13, R 32
    std::vector<std::uint64_t> segments(30, 0);
    segments[24] = 100 | std::uint64_t(200) << 32;
    std::uint64_t g = WithAtlas(5, 3); // number 3 x 8192 + 5 = 24581: segment 24, row 0, column 5
    EXPECT_EQ(DeserializeGElms(f, &g, &g, 8, segments.data(), 30), 0);
    EXPECT_EQ(g, WithAtlas(105, 200));

    // R = 36: 1296 x 2 + 37 is segment 2, row 1, column 1.
    f.resX = f.resY = 36;
    segments[2] = 10 | std::uint64_t(20) << 32;
    const std::uint32_t n36 = 1296 * 2 + 37;
    g = WithAtlas(n36 & 8191u, n36 >> 13);
    EXPECT_EQ(DeserializeGElms(f, &g, &g, 8, segments.data(), 30), 0);
    EXPECT_EQ(g, WithAtlas(11, 21));

    // A segment index equal to the entry count is defective and uses entry 0.
    f.resX = f.resY = 64;
    segments[0] = 7 | std::uint64_t(9) << 32;
    const std::uint32_t n64 = 4096 * 30 + 64 * 2 + 1;
    g = WithAtlas(n64 & 8191u, n64 >> 13);
    EXPECT_EQ(DeserializeGElms(f, &g, &g, 8, segments.data(), 30), 1);
    EXPECT_EQ(g, WithAtlas(8, 11));

    // 40 bytes convert five gelms; the sixth is left; copying equals in place.
    f = GElmFormat{};
    std::uint64_t in[6], copy[6], out[6] = {};
    for (int i = 0; i < 6; ++i) in[i] = copy[i] = WithAtlas(std::uint64_t(i), 0);
    EXPECT_EQ(DeserializeGElms(f, out, in, 40, segments.data(), 30), 0);
    EXPECT_EQ(DeserializeGElms(f, copy, copy, 40, segments.data(), 30), 0);
    EXPECT_EQ(std::memcmp(out, copy, 40), 0);
    EXPECT_EQ(out[5], 0u);
    EXPECT_EQ(copy[5], in[5]);
    EXPECT_EQ(out[4], WithAtlas(4 + 7, 9));

    // 16-byte layouts: same word (both in word 1) and different words.
    struct Case {
        std::uint8_t uPos, vPos;
    } layouts[] = {{64 + 8, 64 + 30}, {8, 64 + 30}};
    for (const Case& c : layouts) {
        GElmFormat w{16, c.uPos, 13, c.vPos, 13, 32, 32};
        std::uint64_t e[2] = {0xAAAAAAAAAAAAAAAAull, 0x5555555555555555ull};
        auto put = [&](std::uint8_t pos, std::uint64_t v) {
            std::uint64_t& word = e[pos / 64];
            word = (word & ~(8191ull << (pos % 64))) | v << (pos % 64);
        };
        put(c.uPos, 5);
        put(c.vPos, 3); // segment 24 as above
        const std::uint64_t before[2] = {e[0], e[1]};
        EXPECT_EQ(DeserializeGElms(w, e, e, 16, segments.data(), 30), 0);
        std::uint64_t expect[2] = {before[0], before[1]};
        std::swap(e, expect);
        put(c.uPos, 105);
        put(c.vPos, 200);
        std::swap(e, expect);
        EXPECT_EQ(e[0], expect[0]) << int(c.uPos);
        EXPECT_EQ(e[1], expect[1]) << int(c.uPos);
    }
}

TEST(GElmCodecs, SerializeAndRoundTrip) {
    TSegmIndexMap map;
    ASSERT_TRUE(map.Resize(4, 4));
    EXPECT_EQ(map.rowShift, 2);
    EXPECT_EQ(map.At(3, 3), -1);
    map.Set(1, 0, 2);
    map.Set(1, 2, 5);
    map.Set(0, 0, 0);

    GElmFormat f;
    // R = 32: segment 2 (tile (1, 0)), row 3, column 4: number 2148.
    std::uint64_t g = WithAtlas(32 + 4, 3), out = 0;
    EXPECT_EQ(SerializeGElms(f, &out, &g, 8, map, 0), 0);
    EXPECT_EQ(out, WithAtlas(2148, 0));
    // R = 36: atlas texel (40, 75) lies on tile (1, 2), segment 5: number 6592.
    f.resX = f.resY = 36;
    g = WithAtlas(40, 75);
    EXPECT_EQ(SerializeGElms(f, &out, &g, 8, map, 0), 0);
    EXPECT_EQ(out, WithAtlas(6592 & 8191, 6592 >> 13));
    // A tile mapped to -1 and a tile outside the map are defects.
    std::uint64_t two[2] = {WithAtlas(36 * 2, 0), WithAtlas(36 * 9, 0)}, outTwo[2];
    EXPECT_EQ(SerializeGElms(f, outTwo, two, 16, map, 0), 2);

    // Round trip with a segment table that matches the map, sibling bits cleared.
    f.resX = f.resY = 32;
    const std::uint64_t segments[6] = {0, 0, 32, 0, 0, 32 | std::uint64_t(64) << 32};
    std::uint64_t atlas[5] = {WithAtlas(33, 1), WithAtlas(63, 31), WithAtlas(0, 0), WithAtlas(40, 70),
                              WithAtlas(3, 4) | (1ull << 18) | (3ull << 62)};
    std::uint64_t stored[5], back[5];
    EXPECT_EQ(SerializeGElms(f, stored, atlas, 40, map, 1), 0);
    EXPECT_EQ(stored[4] & ((1ull << 18) | (3ull << 62)), 0u);
    EXPECT_EQ(DeserializeGElms(f, back, stored, 40, segments, 6), 0);
    atlas[4] &= ~((1ull << 18) | (3ull << 62));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(back[i], atlas[i]) << i;

    // Formats with fields outside the element convert nothing.
    GElmFormat bad{16, 128, 13, 45, 13, 32, 32};
    EXPECT_FALSE(IsUsableGElmFormat(bad));
    std::uint64_t junk[2] = {1, 2};
    EXPECT_EQ(DeserializeGElms(bad, junk, junk, 16, segments, 6), 0);
    EXPECT_EQ(junk[0], 1u);
}
