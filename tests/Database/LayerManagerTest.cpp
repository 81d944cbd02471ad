// Layer sets: in memory, temporary on disk, saved into a ".yqdb" file and loaded
// back through a diff store that leaves the file untouched; removal and the
// constant-block rebuild.

#include "Database/LayerManager.h"
#include "Database/Private/PagedRecordFile.h"
#include "Private/DbTestSupport.h"
#include "../Core/File/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace yq::database;

void Fill(Layer& l, std::uint32_t lod, int n, int seed) {
    for (int i = 0; i < n; ++i) {
        BtRef h = l.GetBt(lod, {i - n / 2, seed, i % 3}); // the data lives while the handle stands on it
        std::uint8_t* d = h.GetWriteData();
        for (int k = 0; k < 64; ++k) d[k] = std::uint8_t(i + k + seed);
    }
}

TEST(LayerManager, InMemoryStartsWithTwoBlocksAndKeepsIds) {
    yq::test::LogCapture log;
    auto m = LayerManager::CreateInMemory(13);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(LayerManager::CreateInMemory(12), nullptr);
    EXPECT_EQ(m->GetLayerCount(), 0u);
    EXPECT_EQ(m->GetBlockStore()->GetConstantCount(), 2u);
    EXPECT_EQ(m->AddLayer(), 0u);
    EXPECT_EQ(m->AddLayer(), 1u);
    m->RemoveLayer(1);
    EXPECT_EQ(m->GetLayerSlotCount(), 1u);
    m->AddLayer();
    m->AddLayer();
    m->RemoveLayer(1);
    EXPECT_EQ(m->AddLayer(), 3u); // [A, null, C] + 1
    EXPECT_EQ(m->GetLayerCount(), 3u);
    for (int bad : {-1, 4, 1}) m->RemoveLayerSafe(bad);
    EXPECT_TRUE(log.Contains("Cannot remove layer: Invalid Layer ID: 4"));
    EXPECT_EQ(m->GetLayerCount(), 3u);
    m->RemoveAllLayers();
    EXPECT_EQ(m->GetLayerSlotCount(), 0u);
}

TEST(LayerManager, SavedFileLoadsBackAndStaysUntouched) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "set.yqdb";
    {
        auto file = PagedRecordFile::Create(path, false, DbFileSystem::Get());
        ASSERT_TRUE(file);
        auto m = LayerManager::Create(std::move(*file), 1 << 20, true); // a small load: pages get evicted
        for (const char* name : {"occupancy", "colour"}) {
            Layer* l = m->GetLayer(std::int32_t(m->AddLayer()));
            l->name = name;
            l->SetKind(std::strcmp(name, "colour") ? 10 : 14, true);
            l->AddLod(3, 13);
            l->AddNextLod();
            Fill(*l, 0, 500, int(l->name.size()));
            Fill(*l, 1, 50, 1);
        }
        m->RemoveLayer(0);
        Layer* again = m->GetLayer(std::int32_t(m->AddLayer()));
        again->name = "occupancy";
        again->AddLod(3, 13);
        Fill(*again, 0, 10, 2);
    } // persistent: saved here
    const auto before = yq::test::ReadAll(path);
    {
        auto m = LayerManager::LoadFromFile(path, 1 << 20);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetLayerCount(), 2u);
        Layer* colour = m->FindLayer("colour", 0);
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(colour->GetKind(), 14u);
        ASSERT_EQ(colour->GetLodCount(), 2u);
        EXPECT_EQ(colour->GetBtCount(0), 500u);
        EXPECT_EQ(colour->GetReadBt(0, {10 - 250, 6, 10 % 3}).GetReadData()[0], std::uint8_t(10 + 6));
        Layer* occ = m->FindLayer("occupancy", 0);
        ASSERT_NE(occ, nullptr);
        EXPECT_EQ(occ->GetBtCount(0), 10u);
        // Changes go to the diff file only.
        Fill(*colour, 0, 100, 9);
        m->RemoveLayerSafe(std::int32_t(m->FindLayerIndex("occupancy", 0)));
    }
    EXPECT_EQ(yq::test::ReadAll(path), before);
    EXPECT_EQ(LayerManager::LoadFromFile(dir / "none.yqdb", 1 << 20), nullptr);
}

TEST(LayerManager, TemporarySetAndConstantBlockRebuild) {
    yq::test::DbTempDir dir;
    auto m = LayerManager::CreateTemporary(1 << 30, dir.Path());
    ASSERT_NE(m, nullptr);
    Layer* l = m->GetLayer(std::int32_t(m->AddLayer()));
    l->AddLod(3, 13);
    // 200 BTs of one repeated pattern, 50 distinct ones.
    for (int i = 0; i < 250; ++i) {
        BtRef h = l->GetBt(0, {i, 0, 0});
        std::memset(h.GetWriteData(), i < 200 ? 0x5A : i, 64);
    }
    LayerSetPagingStats paging;
    m->GetPagingStats(paging);
    EXPECT_GT(paging.accesses, 0u);
    EXPECT_EQ(paging.hits + paging.loads, paging.accesses);
    LayerSetMemoryStats memory;
    m->GetMemoryStats(memory);
    EXPECT_GE(memory.peakLoad, memory.currentLoad);
    EXPECT_EQ(memory.blockStoreBytes, 2u * 64);
    auto fresh = LayerManager::CreateInMemory(13);
    fresh->GetPagingStats(paging);
    EXPECT_TRUE(std::isnan(paging.hitRatio)); // never accessed
    m->RebuildConstantBlocks();
    BlockStore* store = m->GetBlockStore();
    ASSERT_EQ(store->GetConstantCount(), 3u); // zero, ones, the repeated pattern
    EXPECT_EQ(store->GetData(2)[0], 0x5A);
    for (int i = 0; i < 250; ++i) {
        ReadBtRef r = l->GetReadBt(0, {i, 0, 0});
        EXPECT_EQ(r.GetReadData()[7], i < 200 ? 0x5A : i);
        EXPECT_EQ(r.GetBlockIndex() == 2u, i < 200);
    }
}

// The shared BT count is the number of BTs whose block lies in the shared store, and
// every change of a block index keeps it so: a rebuild that moves the repeated BTs
// onto a new constant counts them, and removing them afterwards takes the count back
// to 0 (in memory and in a paged set alike).
TEST(LayerManager, ConstantBlockRebuildCountsTheBtsItShares) {
    yq::test::DbTempDir dir;
    struct Case {
        const char* name;
        std::unique_ptr<LayerManager> set;
    };
    Case cases[] = {{"in memory", LayerManager::CreateInMemory(13)},
                    {"temporary file", LayerManager::CreateTemporary(1 << 30, dir.Path())}};
    for (Case& c : cases) {
        ASSERT_NE(c.set, nullptr) << c.name;
        Layer* l = c.set->GetLayer(std::int32_t(c.set->AddLayer()));
        l->AddLod(3, 0);
        // 200 BTs of one repeated pattern, 50 distinct ones, none all-zero or all-ones.
        for (int i = 0; i < 250; ++i) {
            BtRef h = l->GetBt(0, {i, 0, 0});
            std::memset(h.GetWriteData(), i < 200 ? 0x5A : i, 64);
        }
        EXPECT_EQ(l->GetBtCount(0), 250u) << c.name;
        EXPECT_EQ(l->GetSharedBtCount(0), 0u) << c.name;
        c.set->RebuildConstantBlocks();
        ASSERT_EQ(c.set->GetBlockStore()->GetConstantCount(), 3u) << c.name;
        std::uint64_t shared = 0;
        for (int i = 0; i < 250; ++i) shared += l->GetReadBt(0, {i, 0, 0}).InSharedStore() ? 1 : 0;
        EXPECT_EQ(shared, 200u) << c.name;
        EXPECT_EQ(l->GetBtCount(0), 250u) << c.name;
        EXPECT_EQ(l->GetSharedBtCount(0), 200u) << c.name;
        for (int i = 0; i < 200; ++i) l->GetBt(0, {i, 0, 0}).Remove();
        EXPECT_EQ(l->GetBtCount(0), 50u) << c.name;
        EXPECT_EQ(l->GetSharedBtCount(0), 0u) << c.name;
    }
}

// Little-endian fields of a record, read apart from the program's own decoders.
struct RecordBytes {
    std::vector<std::uint8_t> b;
    std::size_t at = 0;
    std::uint64_t Uint(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= std::uint64_t(at < b.size() ? b[at++] : 0) << (8 * i);
        return v;
    }
    std::uint32_t U32() { return std::uint32_t(Uint(4)); }
    std::uint64_t U64() { return Uint(8); }
    std::int32_t I32() { return std::int32_t(U32()); }
    std::vector<std::uint8_t> Take(std::size_t n) {
        std::vector<std::uint8_t> r(b.begin() + std::ptrdiff_t(std::min(at, b.size())),
                                    b.begin() + std::ptrdiff_t(std::min(at + n, b.size())));
        at += n;
        return r;
    }
    std::size_t Left() const { return at <= b.size() ? b.size() - at : 0; }
};

RecordBytes ReadRecord(RecordStore& store, std::uint64_t id) {
    RecordBytes r;
    auto reader = store.OpenReader(id);
    r.b.resize(reader->GetBytesLeft());
    EXPECT_TRUE(reader->Read(r.b.data(), r.b.size()).has_value());
    return r;
}

// The key of a position: 21-bit two's-complement x, y, z in bits 0-20, 21-41, 42-62.
std::uint64_t Key(int x, int y, int z) {
    auto f = [](int v) { return std::uint64_t(std::uint32_t(v)) & 0x1FFFFF; };
    return f(x) | f(y) << 21 | f(z) << 42;
}

// A layer set saved into a ".yqdb" file when it goes: its header record, the layer's
// record with the storage index, and the page records, decoded here field by field
// from the formats (expected values worked out by hand from the layouts and the
// occupancy rule: BTs at (5, 0, -1) and (4, 0, -1) share the pair (4, 0, -2); every
// coarser level holds the parent (2, 0, -1), then (1, 0, -1), then (0, 0, -1) in page
// (0, 0, -1); level 29 extends the bounds by (0, 0, -2) and (2, 2, 0)).
TEST(LayerManager, SavedRecordsFollowTheirLayouts) {
    yq::test::DbTempDir dir;
    const std::string path = dir / "layout.yqdb";
    std::uint8_t pattern[64];
    for (int k = 0; k < 64; ++k) pattern[k] = std::uint8_t(3 * k + 1);
    {
        auto file = PagedRecordFile::Create(path, false, DbFileSystem::Get());
        ASSERT_TRUE(file);
        auto m = LayerManager::Create(std::move(*file), std::uint64_t(1) << 30, true);
        Layer* l = m->GetLayer(std::int32_t(m->AddLayer()));
        l->name = "rock";
        l->SetKind(10, true);
        l->paramA = 1;
        l->paramB = 4;
        l->AddLod(3, 13);
        {
            BtRef bt = l->GetBt(0, {5, 0, -1});
            std::memcpy(bt.GetWriteData(), pattern, 64);
            bt.SetValue(7);
        }
        {
            BtRef bt = l->GetBt(0, {4, 0, -1});
            bt.SetBlockIndex(1, true, nullptr); // the all-ones constant
        }
    } // persistent: saved as it goes
    auto opened = PagedRecordFile::Open(path, DbFileSystem::Get(), true);
    ASSERT_TRUE(opened);
    RecordStore& store = **opened;

    RecordBytes h = ReadRecord(store, 0);
    EXPECT_EQ(h.U64(), 30u) << "one page per level, all loaded";
    EXPECT_EQ(h.U64(), 64u) << "one private block";
    EXPECT_EQ(h.U64(), 30u * sizeof(Elm)) << "one Elm per level";
    ASSERT_EQ(h.U32(), 2u);
    EXPECT_EQ(h.Take(64), std::vector<std::uint8_t>(64, 0x00));
    EXPECT_EQ(h.Take(64), std::vector<std::uint8_t>(64, 0xFF));
    ASSERT_EQ(h.U32(), 1u);
    const std::uint64_t layerRecord = h.U64();
    ASSERT_EQ(h.U32(), 4u);
    const auto name = h.Take(4);
    EXPECT_EQ(std::string(name.begin(), name.end()), "rock");
    EXPECT_EQ(h.Left(), 0u);

    RecordBytes r = ReadRecord(store, layerRecord);
    for (std::uint32_t want : {10u, 1u, 4u, 0u, 1u, 3u, 13u}) EXPECT_EQ(r.U32(), want);
    for (int want : {0, 0, -2, 2, 2, 0}) EXPECT_EQ(r.I32(), want) << "bounds";
    ASSERT_EQ(r.U32(), 30u);
    std::uint64_t pages[30] = {};
    for (std::uint32_t level = 0; level < 30; ++level) {
        EXPECT_EQ(r.U32(), level);
        EXPECT_EQ(r.U64(), level == 0 ? 2u : 0u) << "BT count of level " << level;
        EXPECT_EQ(r.U64(), level == 0 ? 1u : 0u) << "shared BT count of level " << level;
        ASSERT_EQ(r.U64(), 1u) << "pages of level " << level;
        EXPECT_EQ(r.U64(), Key(0, 0, -1));
        pages[level] = r.U64();
        EXPECT_NE(pages[level], kNoRecord);
    }
    EXPECT_EQ(r.Left(), 0u);

    // Level 0: the pair (4, 0, -2), child 4 = (4, 0, -1) on constant 1, child 5 =
    // (5, 0, -1) with its own bytes inline and value 7.
    RecordBytes p0 = ReadRecord(store, pages[0]);
    EXPECT_EQ(p0.U32(), 1u);
    ASSERT_EQ(p0.U32(), 1u);
    for (int want : {4, 0, -2}) EXPECT_EQ(p0.I32(), want);
    EXPECT_EQ(p0.Uint(1), 0u) << "child mask";
    EXPECT_EQ(p0.Take(8), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 7, 0, 0}));
    EXPECT_EQ(p0.Uint(1), 0x20u) << "inline mask";
    for (int c = 0; c < 8; ++c) {
        if (c == 5) EXPECT_EQ(p0.Take(64), std::vector<std::uint8_t>(pattern, pattern + 64));
        else EXPECT_EQ(p0.U32(), c == 4 ? 1u : 0xFFFFFFFFu) << "child " << c;
    }
    EXPECT_EQ(p0.Left(), 0u);

    // Coarser levels: one Elm whose child-mask bit is the parent's child index.
    struct Coarse {
        std::uint32_t level;
        int x, y, z;
        std::uint8_t mask;
    } const coarse[] = {{1, 2, 0, -2, 0x10}, {2, 0, 0, -2, 0x20}, {29, 0, 0, -2, 0x10}};
    for (const Coarse& c : coarse) {
        RecordBytes p = ReadRecord(store, pages[c.level]);
        EXPECT_EQ(p.U32(), 0u) << c.level;
        ASSERT_EQ(p.U32(), 1u) << c.level;
        for (int want : {c.x, c.y, c.z}) EXPECT_EQ(p.I32(), want) << c.level;
        EXPECT_EQ(p.Uint(1), c.mask) << c.level;
        EXPECT_EQ(p.Take(8), std::vector<std::uint8_t>(8, 0)) << c.level;
        EXPECT_EQ(p.Uint(1), 0u) << c.level;
        for (int k = 0; k < 8; ++k) EXPECT_EQ(p.U32(), 0xFFFFFFFFu) << c.level;
        EXPECT_EQ(p.Left(), 0u) << c.level;
    }
}

} // namespace
