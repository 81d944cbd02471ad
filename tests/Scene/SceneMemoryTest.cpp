// The scene's memory entries and the legacy allocator rows with their baselines.

#include "SceneTestSupport.h"

#include "Core/Thread/MemoryReport.h"
#include "Scene/Camera.h"
#include "Core/Asset/Asset.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "Scene/VoxelDataResource.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/TCont.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

// Checks the figures a scene gives about memory along three paths: CollectMemoryUsage fills a
// MemoryReport by entry name, the static CollectLegacyMemoryRows turns a measurement into named
// rows, and GetLogCounters leaves a table on a Lua stack. The expected values come from small
// scenes, from hand-filled measurements, or from a starting figure read first where other users of
// the process may have left something behind. The 40-byte type below gives the log counter test a
// pool of its own, so its row moves only with that test's allocations.
struct CountedElement {
    std::uint64_t payload[5];
};

TEST(SceneMemory, TheSceneAddsItsEntries) {
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    Object::Ptr a = scene.CreateObject(nullptr, "A");
    // B hangs under A, so the count of 3 below is reached only if the whole tree is walked, not
    // just the root's direct children.
    scene.CreateObject(a.get(), "B");
    scene.AddCamera(a.get());
    MemoryReport report;
    report.AddBytes("Scene - Sys", 5); // entries are added to, not replaced
    scene.CollectMemoryUsage(report);
    EXPECT_EQ(report.counts["Scene - Objects"], 3u); // the root, A, B
    EXPECT_EQ(report.counts["Scene - Camera"], 1u);
    EXPECT_GT(report.bytes["Scene - Objects"], 0u);
    // The preset 5 survives, and each object and the camera add 64: 5 + 192 + 64 = 261.
    EXPECT_EQ(report.bytes["Scene - Sys"], 5u + 64u * 3u + 64u * 1u);
    // count() asks whether the entry exists at all; operator[] would create it and hide a missing
    // one.
    EXPECT_EQ(report.bytes.count("Scene - Mesh Storage"), scene.GetSpatialIndex() ? 1u : 0u);
    // The total is measured a second time here, so nothing may allocate from the legacy pools
    // between the collection and this line.
    EXPECT_EQ(report.bytes["Memory YQ"], LegacyMeasurement::TakenAt(0.0).GetTotalBytes());
    scene.ForceDestroyAllObjects();

    // A scene without a spatial index adds no storage entry.
    Scene bare;
    // A fresh report is needed, because the first one already holds the entries whose absence is
    // checked next.
    MemoryReport none;
    bare.CollectMemoryUsage(none);
    EXPECT_EQ(none.bytes.count("Scene - Mesh Storage"), 0u);
    EXPECT_EQ(none.counts.count("Scene - Objects"), 0u);
}

TEST(SceneMemory, LegacyRowsNamesGroupsAndRecords) {
    LegacyMeasurement m(-1.0);
    // In each record the third value comes back as allC and the fourth as the row's count, so the
    // first row must show 512 and 3.
    m.rec = {LegacyClassRec{"class Outer<class Inner,class Other>", 16, 512, 3}, LegacyClassRec{"plain", 8, 0, 0}};
    m.mCoders = LegacyClassRec{"CoderMan::Coder", 64, 10, 7};
    m.misc = {LegacyClassRec{"kq_streaming.msgComprBuff", 4096, 1, 1}};
    const auto rows = Scene::CollectLegacyMemoryRows(m);
    // Two class rows, five geometry rows, one misc row and two counters make 10. The check is
    // fatal because the lines below index up to rows[9].
    ASSERT_EQ(rows.size(), 10u);
    // The word "class" is dropped inside the template arguments as well as at the front, and "yq "
    // is put before the result.
    EXPECT_EQ(rows[0].name, "yq Outer<Inner,Other>");
    EXPECT_EQ(rows[0].group, "legacy");
    EXPECT_EQ(rows[0].count, 3u);
    ASSERT_TRUE(rows[0].record);
    EXPECT_EQ(rows[0].record->allC, 512u);
    EXPECT_EQ(rows[1].name, "yq plain");
    const char* geometry[] = {"yq geom mCoders", "yq geom mSizedElmPages", "yq geom mSizedElms", "yq geom mEntities",
                              "yq geom mSources"};
    // All five geometry rows are expected in this order, although only mCoders was filled in
    // above.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[2 + i].name, geometry[i]);
        EXPECT_EQ(rows[2 + i].group, "geom");
    }
    EXPECT_EQ(rows[2].count, 7u);
    EXPECT_EQ(rows[7].name, "yq misc kq_streaming.msgComprBuff");
    EXPECT_EQ(rows[7].group, "misc");
    // The two counters close the list, without records.
    EXPECT_EQ(rows[8].name, "Entity");
    EXPECT_EQ(rows[8].group, "counter");
    EXPECT_FALSE(rows[8].record);
    EXPECT_EQ(rows[9].name, "ZdObj2");
    EXPECT_EQ(rows[9].group, "counter");
    EXPECT_FALSE(rows[9].record);
}

// The counter rows follow the renderer's entities and the legacy world's objects as
// they come and go.
TEST(SceneMemory, CounterRowsFollowEntitiesAndLegacyObjects) {
    // Rows are picked by name, not position, and a row that is not found reads as 0.
    const auto counters = [] {
        const auto rows = Scene::CollectLegacyMemoryRows(LegacyMeasurement(-1.0));
        std::uint64_t entity = 0, objects = 0;
        for (const auto& row : rows) {
            if (row.name == "Entity")
                entity = row.count;
            if (row.name == "ZdObj2")
                objects = row.count;
        }
        return std::pair{entity, objects};
    };
    // Entities or objects left by earlier tests may already be counted, so the checks below
    // compare with these starting values.
    const auto [entities0, objects0] = counters();

    RendVars rv;
    auto renderer = std::make_unique<YQRendVolume::_YQVVRenderer>();
    renderer->Init(&rv, nullptr);
    const std::int32_t source = renderer->CreateSource();
    const std::int32_t range[2] = {-2, 5};
    renderer->SetSource(source, 1, nullptr, range, false, AABBi::Empty());
    const std::int32_t a = renderer->CreateEntity(source, -1);
    const std::int32_t b = renderer->CreateEntity(source, -1);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    LegacySceneWorld& world = *GetLegacySceneWorld();
    const std::int32_t slot = world.objects.Add();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(counters(), std::pair(entities0 + 2, objects0 + 1));

    // A removed entity stops counting at once, also while its id waits to be reused.
    renderer->delayFrames = 5;
    renderer->RemoveEntity(a);
    // The second removal of the same id must not count again: from two entities the figure falls
    // to one, not to zero.
    renderer->RemoveEntity(a);
    EXPECT_EQ(counters().first, entities0 + 1);
    world.objects.Remove(slot);
    EXPECT_EQ(counters().second, objects0);
    renderer.reset(); // the renderer's teardown removes what it still holds
    EXPECT_EQ(counters().first, entities0);
}

// The pool's entry adds the memory of every resource it holds.
TEST(SceneMemory, VdrPoolCountsItsResources) {
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    const auto first = std::make_shared<Asset>();
    const auto second = std::make_shared<Asset>();
    MemoryReport empty;
    scene.CollectMemoryUsage(empty);
    // The pool has a size even before the test adds to it; this figure is the lower bound for the
    // last comparison.
    const std::uint64_t base = empty.bytes["Scene - VDR Pool"];
    scene.AddPooledVDR(first, std::make_shared<VoxelDataResource>());
    // Both resources sit under the same asset, so three resources give only two pool entries.
    scene.AddPooledVDR(first, std::make_shared<VoxelDataResource>());
    scene.AddPooledVDR(second, std::make_shared<VoxelDataResource>());
    scene.AddPooledVDR(second, nullptr); // refused
    MemoryReport report;
    scene.CollectMemoryUsage(report);
    EXPECT_EQ(report.counts["Scene - VDR Pooled Objects"], 3u);
    // Two entries of 72 bytes each, three resources, and the bucket list may have grown.
    const std::uint64_t bucketsNow = scene.GetVdrPool().bucket_count() * sizeof(void*);
    // The bucket count is read after the additions, since a rehash changes it. The map itself, its
    // bucket pointers, 144 bytes of entries and three resources must add up exactly.
    const std::uint64_t expected = sizeof(scene.GetVdrPool()) + bucketsNow + 2 * 72 + 3 * sizeof(VoxelDataResource);
    EXPECT_EQ(report.bytes["Scene - VDR Pool"], expected);
    EXPECT_GT(report.bytes["Scene - VDR Pool"], base);
    scene.ForceDestroyAllObjects();
}

TEST(SceneMemory, LogCountersCarryTheirDifferences) {
    TCont* pool = GetTypeRecord<CountedElement>();
    ASSERT_NE(pool, nullptr);
    const std::string row = std::string("yq ") + pool->GetName();
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    // The deleter closes the Lua state on every way out of the test, including a failed fatal
    // assertion.
    std::unique_ptr<lua_State, void (*)(lua_State*)> state(luaL_newstate(), &lua_close);
    lua_State* L = state.get();
    // The row of the test's pool: cnt, dif, all.
    const auto read = [&](std::int64_t& cnt, std::int64_t& dif, std::int64_t& all) {
        // A fatal assertion here leaves only the lambda, so the test carries on with the values
        // from the previous read.
        ASSERT_EQ(scene.GetLogCounters(L), 1);
        ASSERT_TRUE(lua_istable(L, -1));
        bool found = false;
        const lua_Integer n = luaL_len(L, -1);
        for (lua_Integer i = 1; i <= n && !found; ++i) {
            lua_rawgeti(L, -1, i);
            lua_getfield(L, -1, "name");
            if (lua_tostring(L, -1) == row) {
                found = true;
                // The row lies at -2, under its name. Each field pushed moves it one deeper, hence
                // -2, -3 and -4.
                lua_getfield(L, -2, "cnt");
                lua_getfield(L, -3, "dif");
                lua_getfield(L, -4, "all");
                cnt = lua_tointeger(L, -3);
                dif = lua_tointeger(L, -2);
                all = lua_tointeger(L, -1);
                lua_pop(L, 3);
            }
            // Drops the name and the row, so the result table is on top again for the next round
            // and for the lookups after the loop.
            lua_pop(L, 2);
        }
        EXPECT_TRUE(found);
        lua_getfield(L, -1, "totalAllocatedBytes");
        EXPECT_TRUE(lua_isinteger(L, -1));
        lua_getfield(L, -2, "measurementTimestampS");
        EXPECT_EQ(lua_tonumber(L, -1), 0.0);
        // Empties the stack so that the next read starts from a clean one.
        lua_settop(L, 0);
    };
    CountedElement* first = TCont::Alloc<CountedElement>();
    std::int64_t cnt = 0, dif = 0, all = 0;
    read(cnt, dif, all);
    EXPECT_GE(cnt, 1);
    EXPECT_EQ(dif, cnt); // before any reset
    EXPECT_GE(all, 256);
    scene.ResetLogCountersDif();
    CountedElement* second = TCont::Alloc<CountedElement>();
    CountedElement* third = TCont::Alloc<CountedElement>();
    read(cnt, dif, all);
    // The reset took the count with one element alive as the baseline; two more allocations give 3
    // - 1 = 2.
    EXPECT_EQ(dif, 2);
    TCont::Free(first);
    TCont::Free(second);
    TCont::Free(third);
    read(cnt, dif, all);
    // With all three freed the count is one under the baseline, so the difference has to be
    // signed.
    EXPECT_EQ(dif, -1); // below the baseline
    scene.ForceDestroyAllObjects();
}

} // namespace
