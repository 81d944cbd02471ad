// Extended infos as the quad buffer's atom table, release of a render atom's records,
// teardown and the statistics window.
#include "kqRendScene/RAtomRenderResources.h"

#include "kqRendScene/ChOGLTextureTable.h"
#include "kqRendScene/kqRendVolumeCompiledQuadBuffer/CompiledQuadBuffer.h"
#include "kqRendScene/kqRendYQVV/RendVars.h"
#include "kq_t/TCont.h"

#include <gtest/gtest.h>


struct ListedNode {
    int value = 0;
    ListedNode* next = nullptr;
};
YQ_TCONT_THREAD_CACHED(ListedNode);

namespace {

struct CountingCleaner final : SegmLFInfoCleaner {
    int calls = 0;
    void CleanupSegmLFInfo(_RAtomExtendedInfo& info) override {
        ++calls;
        info.lfInfoKind = 0;
    }
};

class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        const float size[3] = {256, 256, 1};
        const std::int32_t cell[3] = {64, 64, 1};
        ASSERT_EQ(res.tsegmMan.AddMat(1, TEXTURE_RGBA8888, size, cell), 0);
        buffers.SetDefaultParams(8 * 4 * 1024);  // four chunks of 1024 gelms
        ASSERT_EQ(buffers.AllocBuffer(8 * 4 * 1024, false), 0);
        buffer = buffers.Get(0);
        ASSERT_NE(buffer, nullptr);
    }
    void TearDown() override { ReleaseRenderResources(res, buffers); }

    // A record holding `tsegms` chained tsegms and `chunks` chunks.
    std::int32_t Loaded(int tsegms, int chunks) {
        const std::int32_t id = res.extInfos.Add();
        EXPECT_GE(id, 0);
        _RAtomExtendedInfo* r = res.extInfos.Get(id);
        for (int i = 0; i < tsegms; ++i) {
            const std::int32_t t = res.tsegmMan.TakeTSegm(0, -1, false);
            EXPECT_GE(t, 0);
            res.tsegmMan.TouchTSegm(t, 1);
            _RAtomTSegmMan::_RAtomTSegm* s = res.tsegmMan.GetTSegm(t);
            s->owner = id;
            s->chain = r->firstTSegm - 1;
            r->firstTSegm = t + 1;
            ++r->tsegmCount;
        }
        if (chunks > 0) {
            EXPECT_EQ(buffer->GrantChunks(res.extInfos, id, chunks), 0);
        }
        return id;
    }

    RAtomRenderResources res;
    _CompiledQuadBufferArr buffers;
    _CompiledQuadBuffer* buffer = nullptr;
};

TEST_F(Resources, ReleaseReturnsEverythingTheRecordHolds) {
    CountingCleaner cleaner;
    const struct {
        const char* what;
        int tsegms, chunks, lfKind;
        int cleanups;
    } cases[] = {
        {"empty record: only its slot", 0, 0, 0, 0},
        {"tsegms and chunks", 3, 2, 0, 0},
        {"light-probe info", 1, 1, 2, 1},
    };
    for (const auto& c : cases) {
        cleaner.calls = 0;
        const std::int32_t id = Loaded(c.tsegms, c.chunks);
        res.extInfos.Get(id)->lfInfoKind = c.lfKind;
        EXPECT_EQ(res.tsegmMan.GetMat(0)->used, c.tsegms) << c.what;
        EXPECT_EQ(buffer->freeCount, 4 - c.chunks) << c.what;
        ReleaseRAtomExtInfo(res, buffers, id, &cleaner);
        EXPECT_EQ(res.extInfos.Get(id), nullptr) << c.what;
        EXPECT_EQ(res.extInfos.Count(), 0) << c.what;
        EXPECT_EQ(res.tsegmMan.GetMat(0)->used, 0) << c.what;
        EXPECT_EQ(buffer->freeCount, 4) << c.what;
        EXPECT_EQ(cleaner.calls, c.cleanups) << c.what;
        // Released tsegms wait at the head with no owner.
        const _RAtomTSegmMan::_RAtomTSegm* head = res.tsegmMan.GetTSegm(res.tsegmMan.GetMat(0)->head);
        EXPECT_EQ(head->owner, -1) << c.what;
        EXPECT_EQ(head->stamp, -1) << c.what;
    }
    // A slot not in use frees nothing.
    const std::int32_t keep = Loaded(1, 1);
    ReleaseRAtomExtInfo(res, buffers, keep + 1, nullptr);
    ReleaseRAtomExtInfo(res, buffers, -1, nullptr);
    EXPECT_EQ(res.extInfos.Count(), 1);
    EXPECT_EQ(res.tsegmMan.GetMat(0)->used, 1);
}

TEST_F(Resources, BrokenChainsAndGoneBuffersStopSafely) {
    const std::int32_t id = Loaded(2, 1);
    // A chain that loops back on itself.
    _RAtomExtendedInfo* r = res.extInfos.Get(id);
    res.tsegmMan.GetTSegm(r->firstTSegm - 1)->chain = r->firstTSegm - 1;
    ReleaseRAtomExtInfo(res, buffers, id, nullptr);
    EXPECT_EQ(res.extInfos.Count(), 0);
    EXPECT_EQ(buffer->freeCount, 4);

    // The ids come back from the free list; the table grows by 1024.
    EXPECT_EQ(res.extInfos.Add(), id);
    res.extInfos.Ids().failNextGrowth = true;
    for (int i = 1; i < RAtomExtInfoTable::kGrowth; ++i) ASSERT_GE(res.extInfos.Add(), 0);
    EXPECT_EQ(res.extInfos.Add(), -1);
    EXPECT_EQ(res.extInfos.Count(), RAtomExtInfoTable::kGrowth);
}

// The teardown gives the render data's texture back to its table and forgets the id.
TEST(RenderResourcesTeardown, ReleasesTheTextureItHolds) {
    RAtomRenderResources res;
    _CompiledQuadBufferArr buffers;
    OGLTextureTable table;
    const std::int32_t other = table.Create();
    res.textureId = table.Create();
    ASSERT_GE(res.textureId, 0);
    ASSERT_EQ(table.GetUsedCount(), 2);
    const std::int32_t id = res.textureId;
    ReleaseRenderResources(res, buffers, &table);
    EXPECT_EQ(res.textureId, -1);
    EXPECT_EQ(table.GetUsedCount(), 1);
    EXPECT_EQ(table.Find(id), nullptr);
    EXPECT_NE(table.Find(other), nullptr);
    // A second teardown holds no id: the table keeps its other record.
    ReleaseRenderResources(res, buffers, &table);
    EXPECT_EQ(table.GetUsedCount(), 1);
}

// The teardown returns every chunk: those on the free chain and those the loaded
// render atoms hold, so the chunk pool's used count falls back to where it was before
// the buffer was made.
TEST(RenderResourcesTeardown, ReturnsTheChunksLoadedAtomsHold) {
    TCont* pool = GetTypeRecord<_CompiledQuadChunk>();
    ASSERT_NE(pool, nullptr);
    const std::uint32_t usedBefore = pool->GetUsedCount();
    RAtomRenderResources res;
    _CompiledQuadBufferArr buffers;
    buffers.SetDefaultParams(8 * 8 * 1024);  // eight chunks
    ASSERT_EQ(buffers.AllocBuffer(8 * 8 * 1024, false), 0);
    for (int chunks : {3, 1, 2}) {
        const std::int32_t id = res.extInfos.Add();
        ASSERT_GE(id, 0);
        ASSERT_EQ(buffers.Get(0)->GrantChunks(res.extInfos, id, chunks), 0);
    }
    ASSERT_EQ(buffers.Get(0)->freeCount, 2);
    ASSERT_EQ(pool->GetUsedCount(), usedBefore + 8u);
    ReleaseRenderResources(res, buffers);
    EXPECT_EQ(res.extInfos.Count(), 0);
    EXPECT_EQ(buffers.slots.UsedCount(), 0);
    EXPECT_EQ(pool->GetUsedCount(), usedBefore);
}

// Destroying the renderer data runs the same teardown: the chunks its loaded render
// atoms hold and its texture go back.
TEST(RenderResourcesTeardown, DestroyingTheRendererDataReleasesIt) {
    TCont* pool = GetTypeRecord<_CompiledQuadChunk>();
    ASSERT_NE(pool, nullptr);
    const std::uint32_t usedBefore = pool->GetUsedCount();
    OGLTextureTable& textures = *GetLegacyTextureTable();
    const std::int32_t texturesBefore = textures.GetUsedCount();
    {
        RendVars rv;
        rv.quadBuffers.SetDefaultParams(8 * 8 * 1024);  // eight chunks
        ASSERT_EQ(rv.quadBuffers.AllocBuffer(8 * 8 * 1024, false), 0);
        for (int chunks : {3, 2}) {
            const std::int32_t id = rv.renderResources.extInfos.Add();
            ASSERT_GE(id, 0);
            ASSERT_EQ(rv.quadBuffers.Get(0)->GrantChunks(rv.renderResources.extInfos, id, chunks), 0);
        }
        rv.renderResources.textureId = textures.Create();
        ASSERT_GE(rv.renderResources.textureId, 0);
        ASSERT_EQ(pool->GetUsedCount(), usedBefore + 8u);
    }
    EXPECT_EQ(pool->GetUsedCount(), usedBefore);
    EXPECT_EQ(textures.GetUsedCount(), texturesBefore);
}

// Chunks whose buffer is no longer in the table go back to the chunk pool when their
// render atom is released; none stays taken by a record that is gone.
TEST(ReleaseRAtomExtInfo, ChunksOfABufferNoLongerInTheTableGoBackToTheirPool) {
    RAtomRenderResources res;
    _CompiledQuadBufferArr buffers;
    buffers.SetDefaultParams(8 * 8 * 1024);  // eight chunks
    ASSERT_EQ(buffers.AllocBuffer(8 * 8 * 1024, false), 0);
    const std::int32_t id = res.extInfos.Add();
    ASSERT_GE(id, 0);
    ASSERT_EQ(buffers.Get(0)->GrantChunks(res.extInfos, id, 2), 0);
    TCont* pool = GetTypeRecord<_CompiledQuadChunk>();
    ASSERT_NE(pool, nullptr);
    buffers.Clear();  // the buffer and its slot are gone; the atom still holds two chunks
    ASSERT_EQ(buffers.Get(0), nullptr);
    const std::uint32_t used = pool->GetUsedCount();
    ReleaseRAtomExtInfo(res, buffers, id, nullptr);
    EXPECT_EQ(pool->GetUsedCount(), used - 2u);
}

// Every node of a list goes back to its pool: the pool's used count (which counts the
// threads' caches) falls back to where it was.
TEST(NodeLists, GiveBackReturnsEveryNodeAndEmptiesTheHead) {
    TCont* pool = GetTypeRecord<ListedNode>();
    ASSERT_NE(pool, nullptr);
    const std::uint32_t used = pool->GetUsedCount();
    ListedNode* head = nullptr;
    for (int i = 0; i < 5; ++i) {
        ListedNode* n = TCont::AllocCached<ListedNode>();
        ASSERT_NE(n, nullptr);
        n->value = i;
        n->next = head;
        head = n;
    }
    EXPECT_EQ(pool->GetUsedCount(), used + 5);
    GiveBackNodeList(head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(pool->GetUsedCount(), used);
    ListedNode* empty = nullptr;
    GiveBackNodeList(empty);  // an empty list is left alone
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(pool->GetUsedCount(), used);
}

TEST(StatsWindows, WidenFromTheTwentyThousandStep) {
    // The first entry's window is the 20000 step that holds its time, rounded down:
    // negative times take the step below zero, never the one at zero.
    const struct {
        std::int64_t time;
        std::int64_t start, end;
    } firsts[] = {{45678, 40000, 59999}, {0, 0, 19999},          {-1, -20000, -1},
                  {20000, 20000, 39999}, {-5000, -20000, -1},    {-20000, -20000, -1},
                  {-20001, -40000, -20001}, {19999, 0, 19999}};
    for (const auto& f : firsts) {
        StatsWindow w;
        EXPECT_TRUE(w.Empty());
        WidenStatsWindow(w, 5, f.time, -3);
        EXPECT_EQ(w.start, f.start) << f.time;
        EXPECT_EQ(w.end, f.end) << f.time;
        EXPECT_EQ(w.count, 1);
        EXPECT_FALSE(w.Empty());
    }
    StatsWindow w;
    WidenStatsWindow(w, 5, 45678, 1);
    WidenStatsWindow(w, -2, 70000, 9);
    WidenStatsWindow(w, 3, 100, 4);
    EXPECT_EQ(w.count, 3);
    EXPECT_EQ(w.minFrame, -2);
    EXPECT_EQ(w.maxFrame, 5);
    EXPECT_EQ(w.start, 100);
    EXPECT_EQ(w.end, 70000);
    EXPECT_EQ(w.minOffset, 1);
    EXPECT_EQ(w.maxOffset, 9);
}

}  // namespace
