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

} // namespace
