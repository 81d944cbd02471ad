// The coder store: positions, the per-level index, timelines and ranges, state
// headers and data lists, sibling indices, occlusion order and stream statistics.
#include "kqRendScene/VolumeVideoStreams.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>

using legacy_test::LegacyLogCapture;
using Coder = _PrecompiledRAtomManag;
using Pos = Coder::_RAtomPos;

namespace {

// Gives a record that carries times and leaves the tsegm and gelm fields at their defaults. The
// range is half open: the lookups below find time 20 in [20, 30) but not time 30.
YQVVStateRecord Range(std::int32_t start, std::int32_t end) {
    YQVVStateRecord r;
    r.start = start;
    r.end = end;
    return r;
}

// A state with `tsegms` tsegms of 4 x 4 texels at 32 bits (64 bytes each, the last
// one `cut` bytes short) and `gelms` 8-byte gelms in gchunks of 4.
YQVVStateRecord WithData(std::int32_t start, std::int32_t end, int tsegms, int cut, int gelms) {
    YQVVStateRecord r = Range(start, end);
    if (tsegms > 0) {
        r.tsegm.width = r.tsegm.height = 4;
        r.tsegm.bitsPerTexel = 32;
        r.tsegm.count = std::int16_t(tsegms);
        // Three tsegms with a cut of 10 give 3 * 64 - 10 = 182 bytes, so the last one is partly
        // filled. A size over count * 64 is refused by the store.
        r.tsegm.decodedSize = tsegms * 64 - cut;
    }
    if (gelms > 0) {
        r.geom.gelmsPerGChunk = 4;
        r.geom.bytesPerGElm = 8;
        r.geom.gelmCount = std::uint16_t(gelms);
        // Rounds up so that a part-filled gchunk counts: 10 gelms in gchunks of 4 give (10 + 3) /
        // 4 = 3. The store refuses a record whose gchunk count disagrees with its gelm count.
        r.geom.gchunkCount = std::int16_t((gelms + 3) / 4);
        // The two pairs follow one another inside an 8-byte gelm: 32 + 13 = 45, where the second
        // starts, and 45 + 13 = 58, which stays within 64 bits.
        r.geom.a1 = 32;
        r.geom.a2 = 13;
        r.geom.b1 = 45;
        r.geom.b2 = 13;
        r.geomDecodedSize = gelms * 8;
    }
    return r;
}

// The step of 7 is odd, so values repeat after 256 bytes at the earliest and neighbouring blocks
// differ. A block stored in the wrong place, or another store's data, then shows up in a plain
// comparison.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(seed + i * 7);
    return v;
}

// Gives each test a coder of its own. Made without a pool, it draws its blocks from the
// process-wide allocator, which is why tests that build data lists by hand release them before
// they end.
struct StoreTest : ::testing::Test {
    Coder coder;
    std::int32_t Timeline(std::int32_t x, std::int32_t y, std::int32_t z, int level) {
        return coder.GetOrAlloc(Pos(x, y, z, level));
    }
};

} // namespace

// ---------------------------------------------------------------- positions and index

TEST(RAtomPos, LayoutAndEntityIds) {
    const std::int32_t voxel[3] = {3 << 14, -(5 << 14), 7 << 14};
    // Voxel coordinates are divided by the node's edge, 2^14 here, so 3 << 14 becomes 3 and the
    // negative one becomes -5. The level counts from an edge of 2^13: 14 - 13 = 1.
    const Pos p = Pos::FromVoxel(voxel, 14, 12);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, -5);
    EXPECT_EQ(p.z, 7);
    EXPECT_EQ(p.GetLevel(), 1);
    EXPECT_EQ(p.GetEntityId(), 12);
    unsigned char bytes[16];
    std::memcpy(bytes, &p, 16);
    // Pins the memory layout: three 32-bit coordinates fill bytes 0 to 11, the level sits in byte
    // 12 and the entity id in bytes 14 and 15, low byte first.
    EXPECT_EQ(bytes[12], 1);
    EXPECT_EQ(bytes[14] | bytes[15] << 8, 12);

    Pos q = p;
    // The accepted ids, -1 to 65534, are exactly 65536 values, as many as the 16-bit field can
    // tell apart. That leaves no room for 65535.
    for (std::int32_t ok : {-1, 0, 65534}) {
        EXPECT_TRUE(q.SetEntityId(ok));
        EXPECT_EQ(q.GetEntityId(), ok);
    }
    // Ids past 16 bits are refused and the position keeps its id (no abort).
    for (std::int32_t bad : {65535, 70000, -2}) {
        EXPECT_FALSE(q.SetEntityId(bad));
        EXPECT_EQ(q.GetEntityId(), 65534);
    }
    // The two positions differ in nothing but the entity id here, so equality has to take the id
    // into account.
    EXPECT_FALSE(q == p);
    q.SetEntityId(12);
    EXPECT_TRUE(q == p);

    // The key takes the entity id first and the edge exponent after the voxel, while FromVoxel
    // takes the id last. Comparing the two catches swapped arguments.
    const RASTKey k(4, voxel, 14, 10, 20);
    EXPECT_TRUE(k.pos == Pos::FromVoxel(voxel, 14, 4));
    EXPECT_EQ(k.end, 20);
}

TEST_F(StoreTest, PerLevelTablesGrowAndShrink) {
    const std::int32_t at[3] = {1, 2, 3};
    EXPECT_EQ(coder.timelineMan.indexMap.Find(at, 5), -1); // never used: no buckets
    // Bound by reference so that the checks below follow the live table as it grows and is
    // emptied. A copy would stay as it is now.
    const auto& table = coder.timelineMan.indexMap.tables[5];
    EXPECT_TRUE(table.buckets.empty());
    std::vector<std::int32_t> made;
    for (int i = 0; i < 11; ++i) made.push_back(Timeline(i, 0, 0, 5));
    // Eleven entries still fit 16 buckets because the threshold is 12. Both thresholds checked
    // here match four fifths of the size rounded down: 12.8 gives 12 and 25.6 gives 25.
    EXPECT_EQ(table.size, 16u);
    EXPECT_EQ(table.growThreshold, 12);
    made.push_back(Timeline(11, 0, 0, 5)); // the 12th grows the table before it goes in
    EXPECT_EQ(table.size, 32u);
    EXPECT_EQ(table.growThreshold, 25);
    // Growing must carry the existing entries over, so the eleven added before the growth are
    // looked up again along with the twelfth.
    for (int i = 0; i < 12; ++i) {
        const std::int32_t p[3] = {i, 0, 0};
        EXPECT_EQ(coder.timelineMan.indexMap.Find(p, 5), made[std::size_t(i)]);
    }
    // Level 5 + 64 shares the table; another level does not.
    const std::int32_t p0[3] = {0, 0, 0};
    // The table is picked by the level modulo 64, and 69 - 64 = 5. The lookup therefore lands on
    // the entry made for level 5, although nothing was added at level 69.
    EXPECT_EQ(coder.timelineMan.indexMap.Find(p0, 69), made[0]);
    EXPECT_EQ(coder.timelineMan.indexMap.Find(p0, 6), -1);
    for (int i = 0; i < 12; ++i) {
        // The index entry is removed while its slot is still in use. In the other order a lookup
        // could return the number of a freed slot.
        coder.timelineMan.RemoveFromIndex(made[std::size_t(i)]);
        coder.timelineMan.FreeSlot(made[std::size_t(i)]);
    }
    EXPECT_EQ(table.count, 0);
    EXPECT_TRUE(table.buckets.empty()); // freed when empty
    EXPECT_EQ(coder.timelineMan.usedCount, 0);
    EXPECT_EQ(Timeline(9, 9, 9, 5), made.back()); // the last freed slot comes back first
}

// ---------------------------------------------------------------- ranges

TEST_F(StoreTest, RangeFindsNeighboursAndInsertion) {
    // The table below runs against state 0 = [0, 10) and state 1 = [20, 30), which leaves a gap
    // from 10 to 20.
    const std::int32_t t = Timeline(0, 0, 0, 0);
    ASSERT_GE(coder.AddRAtomStateHeader(255, t, Range(0, 10)), 0);
    ASSERT_GE(coder.AddRAtomStateHeader(255, t, Range(20, 30)), 0);
    const Coder::_RAtomTimeline& tl = *coder.GetTimeline(t);
    // Apart from the time t, the fields are state indices, with -1 for none. At time 30 the last
    // range has just ended, so found, current and next are -1 and previous is 1.
    struct Case {
        std::int32_t t, found, previous, current, next;
    } cases[] = {
        {15, -1, 0, -1, 1}, {20, 1, 0, 1, -1}, {30, -1, 1, -1, -1}, {-1, -1, -1, -1, 0},
        {0, 0, -1, 0, 1},   {9, 0, -1, 0, 1},  {29, 1, 0, 1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SortedRangeIndex::Find(tl, c.t), c.found) << c.t;
        // The neighbours are those around the time asked for. Inside a state, previous and next
        // are the states on either side of it; in a gap they are the two that border the gap.
        const auto nb = SortedRangeIndex::FindNeighbours(tl, c.t);
        EXPECT_EQ(nb.previous, c.previous) << c.t;
        EXPECT_EQ(nb.current, c.current) << c.t;
        EXPECT_EQ(nb.next, c.next) << c.t;
    }
    // One state: current, else previous past it, else next.
    const std::int32_t one = Timeline(1, 0, 0, 0);
    coder.AddRAtomStateHeader(255, one, Range(5, 6));
    EXPECT_EQ(SortedRangeIndex::FindNeighbours(*coder.GetTimeline(one), 7).previous, 0);
    EXPECT_EQ(SortedRangeIndex::FindNeighbours(*coder.GetTimeline(one), 4).next, 0);

    // [5, 8) goes after the state that holds 5; [12, 15) between the two; [-5, -1) first.
    EXPECT_EQ(coder.AddRAtomStateHeader(255, t, Range(5, 8)), 1);
    EXPECT_EQ(coder.AddRAtomStateHeader(255, t, Range(12, 15)), 2);
    // Inserting at the front moves the later states up by one. The indices 1 and 2 returned just
    // above now belong to other states, so a state index must not be kept across an insertion.
    EXPECT_EQ(coder.AddRAtomStateHeader(255, t, Range(-5, -1)), 0);
    std::vector<std::int32_t> starts;
    for (const auto& s : coder.GetTimeline(t)->states) starts.push_back(s.start);
    EXPECT_EQ(starts, (std::vector<std::int32_t>{-5, 0, 5, 12, 20}));
    EXPECT_EQ(coder.GetTimeline(t)->stateCount, 5);
}

TEST_F(StoreTest, StateHeadersAreCheckedBeforeAStateExists) {
    const std::int32_t t = Timeline(0, 0, 0, 0);
    // Each entry spoils one field of an otherwise valid record, so a refusal can be put down to
    // that field. The lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case {
        const char* what;
        void (*spoil)(YQVVStateRecord&);
        const char* message;
    } cases[] = {
        {"negative count", [](YQVVStateRecord& r) { r.tsegm.count = -1; }, "tsegm_data"},
        {"decoded size past the count", [](YQVVStateRecord& r) { r.tsegm.decodedSize = 3 * 64 + 1; }, "tsegm_data"},
        {"zero-sized tsegm", [](YQVVStateRecord& r) { r.tsegm.bitsPerTexel = 0; }, "tsegm_data"},
        {"gelms per gchunk 0", [](YQVVStateRecord& r) { r.geom.gelmsPerGChunk = 0; }, "geom_data"},
        {"gchunk count off", [](YQVVStateRecord& r) { r.geom.gchunkCount = 9; }, "geom_data"},
        {"layout wider than the gelm", [](YQVVStateRecord& r) { r.geom.a2 = 40; }, "geom_data"},
        {"decoded size short", [](YQVVStateRecord& r) { r.geomDecodedSize = 8; }, "geom_data"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps a message logged by an earlier case from satisfying
        // the search in this one.
        LegacyLogCapture cap;
        // The valid record has 182 tsegm bytes in 3 tsegms and 80 gelm bytes in 3 gchunks. The
        // cases then break it: 193 bytes exceed 3 * 64 = 192, 9 gchunks are not 3, 32 + 40 = 72
        // bits exceed 64, and 8 bytes are not 80.
        YQVVStateRecord r = WithData(100, 101, 3, 10, 10);
        c.spoil(r);
        EXPECT_EQ(coder.AddRAtomStateHeader(255, t, r), -1) << c.what;
        EXPECT_NE(cap.TextInColour(12).find(c.message), std::string::npos) << c.what;
        EXPECT_NE(cap.TextInColour(12).find("_PrecompiledRAtomManag::AddRAtomStateHeader: Failed to add RAtom state.\n"),
                  std::string::npos);
    }
    // A refused header leaves no half-made state behind on the timeline.
    EXPECT_EQ(coder.GetTimeline(t)->stateCount, 0);
    // The same sizes are accepted further down, so it is the limit that refuses them here: the
    // tsegm data alone take 182 bytes, more than 100.
    coder.maxStateDataBytes = 100;
    EXPECT_EQ(coder.AddRAtomStateHeader(255, t, WithData(0, 1, 3, 10, 10)), -1);
    coder.maxStateDataBytes = 1 << 20;
    // The writer's high nibbles are not taken over.
    YQVVStateRecord r = WithData(0, 1, 3, 10, 10);
    r.tsegm.encoding = 0x32;
    r.geom.encoding = 0x41;
    const std::int32_t s = coder.AddRAtomStateHeader(7, t, r);
    ASSERT_EQ(s, 0);
    const auto* st = coder.GetState(t, s);
    // The low nibble survives and the high one is cleared: 0x32 becomes 0x02 and 0x41 becomes
    // 0x01. The high nibble describes how blocks are held in memory, which a state without data
    // has yet to settle.
    EXPECT_EQ(st->tsegm.h.encoding, 0x02);
    EXPECT_EQ(st->geom.h.encoding, 0x01);
    EXPECT_EQ(st->sourceFile, 7);
    // Adding a header stores the description alone. The sizes in it do not mean that any data are
    // in memory.
    EXPECT_FALSE(st->IsDataLoaded());
}

// ---------------------------------------------------------------- data lists

TEST_F(StoreTest, TSegmAndGChunkListsKeepBufferOrder) {
    TSizedAllocator& pool = coder.Pool();
    // This list belongs to no state, so its header is filled in by hand. Width, height and bits
    // per texel must be set before inserting, as they fix the block size: 4 * 8 * 32 / 8 = 128
    // bytes.
    Coder::_RAtomStateRec::_TSegmData ts;
    ts.h.width = 4;
    ts.h.height = 8;
    ts.h.bitsPerTexel = 32; // B = 128
    const auto bytes = Pattern(300, 1);
    // The 300 bytes split into 128 + 128 + 44, hence three blocks. With the last argument true,
    // the header's count and size are taken from the inserted data; states whose header is already
    // filled in pass false.
    ASSERT_EQ(ts.InsertFromBuffer(pool, bytes.data(), 300, true), 0);
    EXPECT_EQ(ts.h.count, 3);
    EXPECT_EQ(ts.h.decodedSize, 300);
    // The 0xEE filler makes a write past the 300th byte visible, because the buffer has room for
    // three full blocks.
    std::vector<std::uint8_t> out(3 * 128, 0xEE);
    ASSERT_EQ(ts.SerializeTo(pool, out.data(), nullptr), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin())); // at 0, 128 and 256
    EXPECT_EQ(out[300], 0xEE);                                         // nothing past the data

    // Atlas tiles: a tsegm at (64, 0) of width 4 is tile 16; the map grows to 32 x 1.
    TSegmIndexMap map;
    ASSERT_TRUE(map.Resize(2, 1));
    ts.ReleaseAll(pool, true);
    EXPECT_EQ(ts.h.count, 0);
    EXPECT_EQ(ts.h.decodedSize, 0);
    ts.h.width = 32;
    ts.h.height = 4;
    ts.h.bitsPerTexel = 8; // B = 128
    // The tsegm lies at texel 64, and with tiles 32 texels wide that is tile 64 / 32 = 2.
    ASSERT_EQ(ts.InsertHead(pool, bytes.data(), 128, 64, true), 0);
    ASSERT_EQ(ts.SerializeTo(pool, out.data(), &map), 0);
    // The map started 2 tiles wide, which covers columns 0 and 1. Column 2 makes it grow to 4,
    // while the height stays at 1.
    EXPECT_EQ(map.width, 4);
    EXPECT_EQ(map.height, 1);
    // A cell holds the index of the tsegm in the written data, 0 for the first, and -1 where no
    // tsegm lies.
    EXPECT_EQ(map.At(2, 0), 0);
    EXPECT_EQ(map.At(3, 0), -1);
    // Closing the coder does not reach a list outside its states, so the blocks are handed back
    // here.
    ts.ReleaseAll(pool, true);

    Coder::_RAtomStateRec::_GeomData g;
    g.h.gelmsPerGChunk = 8;
    g.h.bytesPerGElm = 8; // C = 64
    // The 100 bytes take one full block of 64 and 36 bytes of a second. The decoded size stays 100
    // and is not rounded up to whole blocks.
    ASSERT_EQ(g.InsertFromBuffer(pool, bytes.data(), 100, true), 0);
    EXPECT_EQ(g.h.gchunkCount, 2);
    EXPECT_EQ(g.decodedSize, 100);
    std::vector<std::uint8_t> flat(128, 0xEE);
    ASSERT_EQ(g.CopyTo(pool, flat.data()), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 100, flat.begin()));
    // The second block's last 28 bytes are zero.
    SizedElmMan* m = pool.GetOrInitSizedElmMan(64, false);
    // A list entry holds a block number, not an address. The manager for that block size turns the
    // number into a pointer, so it has to be fetched for 64 bytes, the size these blocks were made
    // with.
    const std::uint8_t* second = reinterpret_cast<const std::uint8_t*>(m->At(g.head->next->block));
    for (int i = 36; i < 64; ++i) EXPECT_EQ(second[i], 0) << i;
    g.ReleaseAll(pool, true);
    EXPECT_EQ(g.h.gchunkCount, 0);
    EXPECT_EQ(g.decodedSize, 0);
}

TEST_F(StoreTest, AppendingGelms) {
    TSizedAllocator& pool = coder.Pool();
    Coder::_RAtomStateRec::_GeomData g;
    g.h.gelmsPerGChunk = 4;
    g.h.bytesPerGElm = 8;
    std::vector<std::uint64_t> gelms(6);
    std::iota(gelms.begin(), gelms.end(), 1);
    // The result is the number of gchunks added, not of gelms: 6 gelms at 4 per gchunk need 2, and
    // leave 2 places free in the second.
    EXPECT_EQ(g.AppendGElms(pool, gelms.data(), 6), 2);
    // Two gelms fill the free places and the third opens a new gchunk, hence 1. Always starting a
    // new gchunk would leave a gap in the middle of the data.
    EXPECT_EQ(g.AppendGElms(pool, gelms.data(), 3), 1); // fills the 2 free places first
    EXPECT_EQ(g.h.gelmCount, 9);
    EXPECT_EQ(g.h.gchunkCount, 3);
    EXPECT_EQ(g.decodedSize, 72);
    EXPECT_TRUE(g.IsConsistent());
    std::vector<std::uint64_t> back(9);
    ASSERT_EQ(g.CopyTo(pool, back.data()), 0);
    EXPECT_EQ(back, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 1, 2, 3}));

    // Past 65535 gelms: refused, nothing changes.
    g.h.gelmCount = 65530;
    EXPECT_EQ(g.AppendGElms(pool, gelms.data(), 6), -1);
    EXPECT_EQ(g.h.gelmCount, 65530);
    EXPECT_EQ(g.decodedSize, 72);
    // Puts the true count back so that the header matches the three gchunks in the list before
    // they are released.
    g.h.gelmCount = 9;
    g.ReleaseAll(pool, true);
}

TEST_F(StoreTest, OcclusionOrderAndEncodedStates) {
    TSizedAllocator& pool = coder.Pool();
    Coder::_RAtomStateRec::_GeomData g;
    g.h.gelmsPerGChunk = 16;
    g.h.bytesPerGElm = 8;
    // 200 gelms on axis 0 with five keys (more than 96 share a key) and bit 26 set.
    std::vector<std::uint64_t> gelms;
    // The key goes into bits 12 to 17 and the running number into bits 32 and up. For i = 1 the
    // key is (7 % 5) * 3 = 6. The keys 0, 3, 6, 9 and 12 get 40 gelms each, and the running number
    // later tells equal keys apart.
    for (int i = 0; i < 200; ++i)
        gelms.push_back(std::uint64_t(((i * 7) % 5) * 3) << 12 | std::uint64_t(1) << 26 | std::uint64_t(i) << 32);
    // At 16 gelms per gchunk the 200 fill 13 gchunks, so sorting has to move gelms across block
    // borders.
    ASSERT_GT(g.AppendGElms(pool, gelms.data(), 200), 0);
    // Sorts the list in place and reads it back, so the second call starts from the order the
    // first one left.
    auto keysAfter = [&](bool reverse) {
        EXPECT_EQ(g.SortGElmsByOcclusion(pool, reverse), 0);
        std::vector<std::uint64_t> out(200);
        g.CopyTo(pool, out.data());
        std::vector<int> keys;
        for (std::uint64_t x : out) keys.push_back(int((x >> 12) & 63));
        return std::make_pair(keys, out);
    };
    // With the flag equal to bit 26 the keys run 63 - field: descending.
    auto [desc, outDesc] = keysAfter(true);
    // Checking through reverse iterators asks for non-rising keys from front to back.
    EXPECT_TRUE(std::is_sorted(desc.rbegin(), desc.rend()));
    auto [asc, outAsc] = keysAfter(false);
    EXPECT_TRUE(std::is_sorted(asc.begin(), asc.end()));
    // Equal keys keep their order (stable): the atlas words of key 0 rise.
    std::int64_t last = -1;
    // The input of the second sort was the result of the first, so rising numbers here cover the
    // stability of the two together.
    for (std::uint64_t x : outAsc)
        if (((x >> 12) & 63) == 0) {
            EXPECT_GT(std::int64_t(x >> 32), last);
            last = std::int64_t(x >> 32);
        }

    LegacyLogCapture cap;
    g.h.encoding = 0x20; // compressed
    EXPECT_EQ(g.SortGElmsByOcclusion(pool, false), -1);
    g.h.encoding = 0;
    // Doubling the gelm size and halving the gelms per gchunk keeps the block size at 128 bytes,
    // so the header still fits the blocks while the sort is refused for the gelm size.
    g.h.bytesPerGElm = 16;
    g.h.gelmsPerGChunk = 8;
    EXPECT_EQ(g.SortGElmsByOcclusion(pool, false), -1);
    EXPECT_NE(cap.TextInColour(14).find("Cannot sort encoded (compressed) GElms.\n"), std::string::npos);
    EXPECT_NE(cap.TextInColour(14).find("Cannot sort other than 64bit GElms.\n"), std::string::npos);
    // The true layout is put back before the release, which goes by the header to find the blocks.
    g.h.bytesPerGElm = 8;
    g.h.gelmsPerGChunk = 16;
    g.ReleaseAll(pool, true);
}

TEST_F(StoreTest, SiblingIndices) {
    // Mode 1 takes the lowest bit of each coordinate, x first: 3, 2 and 5 give 1, 0 and 1, so 1 +
    // 0 * 2 + 1 * 4 = 5. Mode 0 has no sibling index and gives 0.
    EXPECT_EQ(Coder::SiblingIndex(3, 2, 5, 1), 5u);
    EXPECT_EQ(Coder::SiblingIndex(3, 2, 5, 2), 11u);
    EXPECT_EQ(Coder::SiblingIndex(3, 2, 5, 0), 0u);

    const std::int32_t t = Timeline(3, 2, 5, 0);
    const std::int32_t s = coder.AddRAtomStateHeader(255, t, WithData(0, 1, 0, 0, 0));
    EXPECT_EQ(coder.EncodeRAtomSiblingIdx(t, s, 1, EncodingSibIdxMode::ENCODE_AND_ADD_NEW, nullptr), -1); // no data
    EXPECT_EQ(coder.CountRAtomSiblingIdx(t, s, 1), 0);

    auto* st = coder.GetState(t, s);
    // The state was added without gelm data, so its layout is set by hand before the append, which
    // needs it to size the gchunks.
    st->geom.h.gelmsPerGChunk = 4;
    st->geom.h.bytesPerGElm = 8;
    // Two gelms: one of height 20 (split in grouping 1), one small.
    const std::uint64_t gelms[2] = {std::uint64_t(19) << 58, 0};
    ASSERT_EQ(st->geom.AppendGElms(coder.Pool(), gelms, 2), 1);
    // Works out how many gelms there would be after encoding, without changing the state: two for
    // the tall gelm and one for the small one.
    EXPECT_EQ(coder.CountRAtomSiblingIdx(t, s, 1), 3);
    EXPECT_EQ(coder.EncodeRAtomSiblingIdx(t, s, 0, EncodingSibIdxMode::ENCODE_AND_ADD_NEW, nullptr), 0); // mode 0
    // Returns the number of gelms that splitting added, here 1, which takes the count from 2 to 3.
    EXPECT_EQ(coder.EncodeRAtomSiblingIdx(t, s, 1, EncodingSibIdxMode::ENCODE_AND_ADD_NEW, nullptr), 1);
    EXPECT_EQ(st->geom.h.gelmCount, 3);
    EXPECT_EQ(st->geom.h.GetBlockEncoding(), GELM_SIB_RA_GROUPING);
    EXPECT_TRUE(st->geom.IsConsistent());
    std::uint64_t out[3];
    st->geom.CopyTo(coder.Pool(), out);
    // Puts the index together from its three scattered bits: x in bit 18, y in bit 62 and z in bit
    // 63. Every gelm has to carry the node's index 5, including the one made by the split.
    for (std::uint64_t g : out) EXPECT_EQ(((g >> 18) & 1) | ((g >> 62) & 1) << 1 | ((g >> 63) & 1) << 2, 5u);
    // Already encoded: nothing changes.
    EXPECT_EQ(coder.EncodeRAtomSiblingIdx(t, s, 1, EncodingSibIdxMode::ENCODE_AND_ADD_NEW, nullptr), 0);
    EXPECT_EQ(st->geom.h.gelmCount, 3);
    // Compressed gelms are neither encoded nor counted.
    st->geom.h.encoding = 0x20;
    EXPECT_EQ(coder.EncodeRAtomSiblingIdx(t, s, 1, EncodingSibIdxMode::ENCODE_ONLY, nullptr), -1);
    st->geom.h.encoding = 0x40;
}

// ---------------------------------------------------------------- hierarchy and statistics

TEST_F(StoreTest, ParentTimelinesAndStreamInfo) {
    LegacyLogCapture cap;
    Timeline(5, -3, 2, 0);
    // Makes the levels above the node up to level 3 and returns how many were missing. A second
    // run finds them all and adds nothing.
    EXPECT_EQ(coder._AddMissingParentTimelines(3), 3);
    EXPECT_EQ(coder._AddMissingParentTimelines(3), 0);
    // Coordinates are halved and rounded down: 5, 2, 1, 0 for x and -3, -2, -1, -1 for y. Rounding
    // towards zero would turn -3 into -1 and put the node under the wrong parent.
    const std::int32_t parents[][4] = {{2, -2, 1, 1}, {1, -1, 0, 2}, {0, -1, 0, 3}};
    for (const auto& p : parents) EXPECT_GE(coder.FindTimeline(Pos(p[0], p[1], p[2], p[3])), 0) << p[3];
    EXPECT_EQ(coder.timelineMan.usedCount, 4);
    EXPECT_NE(cap.Text().find("Filling gaps in RAtom hierarchies:\n"), std::string::npos);

    // Stream info: the leaf (level 0) with states widens the box; a corrupt timeline
    // counts once.
    const std::int32_t leaf = coder.FindTimeline(Pos(5, -3, 2, 0));
    coder.AddRAtomStateHeader(255, leaf, Range(0, 10));
    coder.AddRAtomStateHeader(255, leaf, Range(10, 40));
    const std::int32_t bad = coder.FindTimeline(Pos(0, -1, 0, 3));
    // An empty range and, next, a reversed one are both accepted as headers. The stream info is
    // what reports them, as one corrupt timeline, and they still count among the states and in the
    // time span.
    coder.AddRAtomStateHeader(255, bad, Range(-4, -4));
    coder.AddRAtomStateHeader(255, bad, Range(7, 3));
    Coder::StreamInfo info;
    coder.GetStreamInfo(info);
    EXPECT_EQ(info.timingMode, 0);
    EXPECT_EQ(info.framePeriod, -1);
    EXPECT_EQ(info.geomTimelines, 2u);
    // The parents at levels 1 and 2 hold no states, so they count as empty and not among the
    // timelines with geometry.
    EXPECT_EQ(info.emptyTimelines, 2u);
    EXPECT_EQ(info.corruptTimelines, 1u);
    EXPECT_EQ(info.states, 4u);
    EXPECT_EQ(info.timeStart, -4);
    EXPECT_EQ(info.timeEnd, 40);
    EXPECT_EQ(info.levelMin, 0);
    EXPECT_EQ(info.levelMax, 3);
    // A level 0 node is 8192 units wide, so x runs from 40960 to 49152. The level 3 node at x = 0
    // would have pulled the minimum down to 0 if it had counted.
    EXPECT_EQ(info.boxMin[0], 5 * 8192);
    EXPECT_EQ(info.boxMax[1], -2 * 8192);
    // Drops the earlier log text, since the colour check below compares the whole captured text
    // and not a part of it.
    cap.Clear();
    coder.PrintStreamInfo();
    const std::string text = cap.Text();
    EXPECT_NE(text.find("Stream info:\n  Timing mode:  TIMING_FRAMES\n  Frame [Us]:   -1\n"), std::string::npos);
    EXPECT_NE(text.find("  corrupt RATLs:1\n"), std::string::npos);
    EXPECT_EQ(cap.TextInColour(12), "1");
    EXPECT_NE(text.find("  AABBDC:       (40960,-24576,16384)..(49152,-16384,24576)\n"), std::string::npos);
    EXPECT_NE(text.find("  AABBDC[m]:    (5.000,-3.000,2.000)..(6.000,-2.000,3.000)\n"), std::string::npos);
    EXPECT_EQ(text.find("RATLs per mSDP"), std::string::npos);
    for (std::uint64_t n : info.levelTimelines) EXPECT_EQ(n, 0u) << "only counted when asked";

    // Per level: one timeline with states at level 0 and one at level 3; a level out
    // of the counted range goes to the rest.
    const std::int32_t deep = coder.GetOrAlloc(Pos(1, 1, 1, -20));
    coder.AddRAtomStateHeader(255, deep, Range(0, 1));
    // The same record is passed again, so counting has to start afresh. Had the 2 timelines from
    // the first call stayed in, the total would be 5 and not the 3 that the levels add up to.
    coder.GetStreamInfo(info, true);
    // The array is indexed by level + 13. Level -20 would give -7, outside the array, so that
    // timeline goes to the separate counter.
    EXPECT_EQ(info.levelTimelines[0 + 13], 1u);
    EXPECT_EQ(info.levelTimelines[3 + 13], 1u);
    EXPECT_EQ(info.otherLevels, 1u);
    std::uint64_t counted = info.otherLevels;
    for (std::uint64_t n : info.levelTimelines) counted += n;
    EXPECT_EQ(counted, info.geomTimelines);
    cap.Clear();
    coder.PrintStreamInfo(true);
    EXPECT_NE(cap.Text().find("  RATLs per mSDP:\n    mSDP 0: 1\n    mSDP 3: 1\n    other mSDP: 1\n"),
              std::string::npos)
        << cap.Text();
}

TEST(CoderSpareRecord, SetUpWhenMadeAndWhenClosed) {
    Coder coder;
    // Shared by both checks, so a coder that has been closed is held to the same values as one
    // just made.
    auto expectFresh = [](const Coder::SpareRecord& r) {
        EXPECT_EQ(r.first, 0);
        EXPECT_EQ(r.second, 1);
        EXPECT_EQ(r.third, 0);
        EXPECT_EQ(r.fourth, 4);
        EXPECT_EQ(r.limit, 2147483647);
        EXPECT_EQ(r.wide, 0);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.block, nullptr);
        for (const auto& e : r.entries) {
            EXPECT_EQ(e.key, -1);
            EXPECT_EQ(e.value, 0);
        }
    };
    expectFresh(coder.spare);
    // Dirties a counter, an owned block and an entry in the middle of the array, so that a reset
    // that skips one of these kinds shows.
    coder.spare.count = 3;
    coder.spare.block = std::make_unique<std::uint8_t[]>(64);
    coder.spare.entries[7] = {12, 5};
    coder.Close();
    expectFresh(coder.spare);
}

TEST_F(StoreTest, ReleasingStateData) {
    LegacyLogCapture cap;
    const std::int32_t t = Timeline(0, 0, 0, 0);
    // Describes two tsegms of 64 bytes and 5 gelms of 8, which matches the 128 and 40 bytes
    // inserted below.
    const std::int32_t s = coder.AddRAtomStateHeader(255, t, WithData(0, 1, 2, 0, 5));
    auto* st = coder.GetState(t, s);
    const auto bytes = Pattern(128, 3);
    ASSERT_EQ(st->tsegm.InsertFromBuffer(coder.Pool(), bytes.data(), 128, false), 0);
    ASSERT_EQ(st->geom.InsertFromBuffer(coder.Pool(), bytes.data(), 40, false), 0);
    st->dataLoaded = 1;
    // The result is not a block count: two tsegms and two gchunks make four blocks. Once both
    // kinds are gone, a second release finds nothing and returns 0.
    EXPECT_EQ(coder._ReleaseRAtomStateStorableData(t, s, false), 3);
    EXPECT_FALSE(st->IsDataLoaded());
    EXPECT_EQ(st->tsegm.h.decodedSize, 128); // the headers still describe the data on file
    EXPECT_EQ(coder._ReleaseRAtomStateStorableData(t, s, false), 0);
    EXPECT_EQ(coder._ReleaseRAtomStateStorableData(-1, 0, false), -1);
    // The note is written once per process, whichever release comes first.
    const std::string text = cap.Text();
    // The first and last hits agree when the note occurs once, and also when it does not occur at
    // all because an earlier test already triggered it. The check therefore holds in any test
    // order.
    EXPECT_EQ(text.find("Note: _PrecompiledRAtomManag::_ReleaseRAtomStateStorableData"),
              text.rfind("Note: _PrecompiledRAtomManag::_ReleaseRAtomStateStorableData"));
}

TEST(CoderManTest, SlotsAndLookups) {
    CoderMan& man = CoderMan::Get();
    // The manager is shared by the whole process, so the count at the end is compared with this
    // one and not with zero.
    const std::int32_t before = man.GetUsedCount();
    const std::int32_t a = man.CreateCoder(), b = man.CreateCoder();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(man.GetCoder(a), nullptr);
    EXPECT_EQ(man.GetCoder(-1), nullptr);
    EXPECT_EQ(man.GetCoder(100000), nullptr);
    EXPECT_EQ(man.GetCoder(a)->pool, &man.allocator);
    man.RemoveCoder(a);
    EXPECT_EQ(man.GetCoder(a), nullptr);
    EXPECT_EQ(man.CreateCoder(), a); // the last freed slot first
    man.RemoveCoder(a);
    man.RemoveCoder(b);
    EXPECT_EQ(man.GetUsedCount(), before);
    EXPECT_EQ(man.GetPageSize(), 1048576u);
}

// The process keeps one sized allocator: the volume-video store's blocks come from it,
// so the world scene's hash diagnostics at teardown and the storage figures describe
// the blocks the store really holds.
TEST(CoderManTest, StateBlocksComeFromTheProcessSizedAllocator) {
    CoderMan& man = CoderMan::Get();
    const std::int32_t a = man.CreateCoder();
    ASSERT_GE(a, 0);
    Coder* coder = man.GetCoder(a);
    ASSERT_NE(coder, nullptr);
    EXPECT_EQ(&coder->Pool(), &gSizedAllocator);

    // A tsegm of 4 x 12 texels at 32 bits: blocks of 192 bytes.
    Coder::_RAtomStateRec::_TSegmData ts;
    // One block takes 4 * 12 * 32 / 8 = 192 bytes, so the data fill exactly one.
    ts.h.width = 4;
    ts.h.height = 12;
    ts.h.bitsPerTexel = 32;
    const auto bytes = Pattern(192, 3);
    ASSERT_EQ(ts.InsertFromBuffer(coder->Pool(), bytes.data(), 192, true), 0);
    EXPECT_NE(gSizedAllocator.GetOrInitSizedElmMan(192, false), nullptr)
        << "the store's 192-byte blocks have a manager in the process's allocator";
    // A lower bound, because other users of the process's allocator may hold pages as well.
    EXPECT_GE(gSizedAllocator.mPageAllocator.GetUsedPageCount(), 1u);
    ts.ReleaseAll(coder->Pool(), true);
    man.RemoveCoder(a);
}

// Pools other than the process's own, and coders made outside any pool, share that
// allocator: closing one store hands back its own blocks only, and the blocks it
// freed are the ones the next store is given, never another store's live ones.
TEST(CoderManTest, StoresSharingTheAllocatorKeepEachOthersBlocks) {
    // Held by pointer so that this pool can be destroyed in the middle of the test while the
    // others live on.
    auto first = std::make_unique<CoderMan>();
    CoderMan second;
    EXPECT_EQ(&first->allocator, &gSizedAllocator);
    EXPECT_EQ(&second.allocator, &gSizedAllocator);

    // One state of three 64-byte tsegms in a coder of each pool, and one in a coder of
    // no pool, each with its own bytes.
    struct Held {
        // A borrowed pointer, valid while the coder lives. After the first pool is gone, its
        // record must not be passed to the helpers that follow this pointer.
        Coder* coder;
        std::int32_t timeline, state;
        std::vector<std::uint8_t> bytes;
    };
    auto fill = [](Coder& c, std::uint8_t seed) {
        // The seed serves both as the x coordinate and as the start of the byte pattern, so the
        // stores hold different data.
        Held h{&c, c.GetOrAlloc(Pos(seed, 0, 0, 0)), -1, Pattern(192, seed)};
        h.state = c.AddRAtomStateHeader(255, h.timeline, WithData(0, 1, 3, 0, 0));
        EXPECT_GE(h.state, 0);
        auto* st = c.GetState(h.timeline, h.state);
        EXPECT_EQ(st->tsegm.InsertFromBuffer(c.Pool(), h.bytes.data(), 192, false), 0);
        return h;
    };
    auto intact = [](const Held& h) {
        std::vector<std::uint8_t> out(192);
        auto* st = h.coder->GetState(h.timeline, h.state);
        return st && st->tsegm.SerializeTo(h.coder->Pool(), out.data(), nullptr) == 0 && out == h.bytes;
    };
    // Block numbers from different stores can be compared because the stores share one allocator
    // and use the same 64-byte block size.
    auto blocks = [](const Held& h) {
        std::vector<std::int32_t> v;
        for (auto* e = h.coder->GetState(h.timeline, h.state)->tsegm.head; e; e = e->next) v.push_back(e->block);
        return v;
    };

    const std::int32_t a = first->CreateCoder(), b = second.CreateCoder();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    Coder loose;
    EXPECT_EQ(&loose.Pool(), &gSizedAllocator);
    const Held inFirst = fill(*first->GetCoder(a), 11);
    const Held inSecond = fill(*second.GetCoder(b), 23);
    const Held inLoose = fill(loose, 37);
    // Read before the pool is destroyed, as its lists cannot be walked afterwards.
    const std::vector<std::int32_t> firstBlocks = blocks(inFirst);
    std::vector<std::int32_t> all = firstBlocks;
    for (const Held* h : {&inSecond, &inLoose})
        for (std::int32_t i : blocks(*h)) all.push_back(i);
    // Sorting brings equal numbers together, so a block handed out twice among the nine would show
    // up as two equal neighbours.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "each block has one owner";

    first.reset(); // its coder closes and hands back its three blocks
    EXPECT_TRUE(intact(inSecond));
    EXPECT_TRUE(intact(inLoose));

    // A new store is given the freed blocks, and writing them leaves the others alone.
    const std::int32_t c = second.CreateCoder();
    ASSERT_GE(c, 0);
    const Held inThird = fill(*second.GetCoder(c), 51);
    std::vector<std::int32_t> reused = blocks(inThird), freed = firstBlocks;
    // Sorted on both sides because the order in which freed blocks are handed out again does not
    // matter, just that they are the same three.
    std::sort(reused.begin(), reused.end());
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(reused, freed);
    EXPECT_TRUE(intact(inSecond));
    EXPECT_TRUE(intact(inLoose));
    EXPECT_TRUE(intact(inThird));
    second.RemoveCoder(c);
    second.RemoveCoder(b);
    EXPECT_TRUE(intact(inLoose));
}

TEST_F(StoreTest, StreamInfoBoxClampsFarNodes) {
    // Nodes far out on high levels span more than 32 bits of DC units: the box clamps.
    const std::int32_t t = Timeline(INT32_MAX, INT32_MIN, 0, 50);
    // A level 50 node is 2^(50 + 13) units wide, so even one step along an axis leaves the 32-bit
    // range. On z the box starts at 0 and its far side clamps to the maximum.
    coder.AddRAtomStateHeader(255, t, Range(0, 1));
    Coder::StreamInfo info;
    coder.GetStreamInfo(info);
    EXPECT_EQ(info.boxMin[0], INT32_MAX);
    EXPECT_EQ(info.boxMax[0], INT32_MAX);
    EXPECT_EQ(info.boxMin[1], INT32_MIN);
    EXPECT_EQ(info.boxMin[2], 0);
    EXPECT_EQ(info.boxMax[2], INT32_MAX);
}

TEST(YQVVNames, SampleFormatsAndTimingModes) {
    const char* const longNames[] = {"FORMAT_R8G8B8A8",  "FORMAT_YQ_ENCODED", "FORMAT_S3TC_DXT1",
                                     "FORMAT_S3TC_DXT3", "FORMAT_S3TC_DXT5",  "FORMAT_ETC2_PTALPHA"};
    const char* const shortNames[] = {"R8G8B8A8", "YQ_ENC", "DXT1", "DXT3", "DXT5", "ETC2ptA"};
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(GetSampleFormatName(i, false), longNames[i]);
        EXPECT_STREQ(GetSampleFormatName(i, true), shortNames[i]);
    }
    // The first number past the six named formats, and the largest byte value, give a fixed text
    // and not a read past the table.
    EXPECT_STREQ(GetSampleFormatName(6, true), "invalid");
    EXPECT_STREQ(GetSampleFormatName(255, false), "invalid");
    EXPECT_STREQ(GetTimingModeName(3), "TIMING_BY_CHANGE");
    EXPECT_STREQ(GetTimingModeName(4), "invalid");
}

TEST(StateBlockSizes, ABoundedNumberOfDistinctSizes) {
    // Each block size keeps a page of the allocator once used: made-up sizes beyond
    // the cap are refused instead of pinning a page each.
    TSizedAllocator own(65536);
    // The coder works on a local allocator that starts with no block sizes, so the counts below
    // are exact. In the shared one, sizes used by other tests would be counted too.
    Coder coder(&own);
    LegacyLogCapture cap;
    const std::vector<std::uint8_t> bytes = Pattern(4096, 1);
    int accepted = 0, refused = 0;
    std::vector<Coder::_RAtomStateRec::_TSegmData> data(Coder::kMaxBlockSizes + 10);
    for (std::size_t i = 0; i < data.size(); ++i) {
        auto& d = data[i];
        // Makes the block size differ on each pass: (4 + i) * 4 bytes, so 16, 20, 24 and so on.
        // Equal sizes would share a manager and never reach the cap.
        d.h.width = std::uint8_t(4 + i);
        d.h.height = 4;
        d.h.bitsPerTexel = 8;
        (d.InsertFromBuffer(own, bytes.data(), 100, true) == 0 ? accepted : refused) += 1;
    }
    EXPECT_EQ(accepted, Coder::kMaxBlockSizes);
    EXPECT_EQ(refused, 10);
    // The refused sizes have left no manager behind, so the count stops at the cap.
    EXPECT_EQ(own.GetSizedElmManCount(), Coder::kMaxBlockSizes);
    EXPECT_EQ(cap.Text().find("Error: _PrecompiledRAtomManag: Refusing RAtom state data blocks of "), 0u) << cap.Text();
    // The text begins with the error, so searching from position 1 would find a second one. Ten
    // sizes were refused, yet one message was written.
    EXPECT_EQ(cap.Text().find("Error:", 1), std::string::npos) << "reported once";
    // Sizes already served still are.
    Coder::_RAtomStateRec::_TSegmData again;
    // Takes over the layout of the first size, 16 bytes, but clears the count and size, since this
    // list holds no blocks of its own yet.
    again.h = data[0].h;
    again.h.decodedSize = 0;
    again.h.count = 0;
    EXPECT_EQ(again.InsertFromBuffer(own, bytes.data(), 50, true), 0);
    for (auto& d : data) d.ReleaseAll(own, true);
    again.ReleaseAll(own, true);
}

TEST_F(StoreTest, ReleasingAStateFreesItsHeapBlocks) {
    // Data in the one-heap-block storage form (the high nibble of the encoding byte) are
    // freed by the release, and the state then reads as holding nothing in memory.
    const std::int32_t t = Timeline(9, 9, 9, 0);
    const std::int32_t s = coder.AddRAtomStateHeader(255, t, WithData(0, 1, 1, 0, 4));
    auto* st = coder.GetState(t, s);
    // The 64 and 32 bytes match the sizes in the header. The state owns the blocks from here on,
    // so the test does not free them itself.
    st->tsegm.heapBlock = static_cast<std::byte*>(std::malloc(64));
    // Writes 2 into the high nibble and leaves the low one alone. The release has to see this form
    // to know that the data sit in one heap block and not in a list.
    st->tsegm.h.encoding = std::uint8_t((st->tsegm.h.encoding & 0x0F) | 2 << 4);
    st->geom.heapBlock = static_cast<std::byte*>(std::malloc(32));
    st->geom.h.encoding = std::uint8_t((st->geom.h.encoding & 0x0F) | 2 << 4);
    ASSERT_NE(st->tsegm.heapBlock, nullptr);
    ASSERT_NE(st->geom.heapBlock, nullptr);
    EXPECT_GE(coder._ReleaseRAtomStateStorableData(t, s, false), 0);
    EXPECT_EQ(st->tsegm.heapBlock, nullptr);
    EXPECT_EQ(st->geom.heapBlock, nullptr);
    EXPECT_EQ(st->tsegm.head, nullptr);
    EXPECT_EQ(st->geom.head, nullptr);
}
