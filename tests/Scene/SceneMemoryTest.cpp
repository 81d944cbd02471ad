// The scene's memory entries and the legacy allocator rows with their baselines.

#include "SceneTestSupport.h"

#include "Core/Thread/MemoryReport.h"
#include "Scene/Camera.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "kq_t/TCont.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <memory>
#include <string>

namespace {

using namespace yq;
using namespace yq::scene;

struct CountedElement {
    std::uint64_t payload[5];
};

TEST(SceneMemory, TheSceneAddsItsEntries) {
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    Object::Ptr a = scene.CreateObject(nullptr, "A");
    scene.CreateObject(a.get(), "B");
    scene.AddCamera(a.get());
    MemoryReport report;
    report.AddBytes("Scene - Sys", 5); // entries are added to, not replaced
    scene.CollectMemoryUsage(report);
    EXPECT_EQ(report.counts["Scene - Objects"], 3u); // the root, A, B
    EXPECT_EQ(report.counts["Scene - Camera"], 1u);
    EXPECT_GT(report.bytes["Scene - Objects"], 0u);
    EXPECT_EQ(report.bytes["Scene - Sys"], 5u + 64u * 3u + 64u * 1u);
    EXPECT_EQ(report.bytes.count("Scene - Mesh Storage"), scene.GetSpatialIndex() ? 1u : 0u);
    EXPECT_EQ(report.bytes["Memory YQ"], LegacyMeasurement::TakenAt(0.0).GetTotalBytes());
    scene.ForceDestroyAllObjects();

    // A scene without a spatial index adds no storage entry.
    Scene bare;
    MemoryReport none;
    bare.CollectMemoryUsage(none);
    EXPECT_EQ(none.bytes.count("Scene - Mesh Storage"), 0u);
    EXPECT_EQ(none.counts.count("Scene - Objects"), 0u);
}

TEST(SceneMemory, LegacyRowsNamesGroupsAndRecords) {
    LegacyMeasurement m(-1.0);
    m.rec = {LegacyClassRec{"class Outer<class Inner,class Other>", 16, 512, 3}, LegacyClassRec{"plain", 8, 0, 0}};
    m.mCoders = LegacyClassRec{"CoderMan::Coder", 64, 10, 7};
    m.misc = {LegacyClassRec{"kq_streaming.msgComprBuff", 4096, 1, 1}};
    const auto rows = Scene::CollectLegacyMemoryRows(m);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].name, "yq Outer<Inner,Other>");
    EXPECT_EQ(rows[0].group, "legacy");
    EXPECT_EQ(rows[0].count, 3u);
    ASSERT_TRUE(rows[0].record);
    EXPECT_EQ(rows[0].record->allC, 512u);
    EXPECT_EQ(rows[1].name, "yq plain");
    const char* geometry[] = {"yq geom mCoders", "yq geom mSizedElmPages", "yq geom mSizedElms", "yq geom mEntities",
                              "yq geom mSources"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rows[2 + i].name, geometry[i]);
        EXPECT_EQ(rows[2 + i].group, "geom");
    }
    EXPECT_EQ(rows[2].count, 7u);
    EXPECT_EQ(rows[7].name, "yq misc kq_streaming.msgComprBuff");
    EXPECT_EQ(rows[7].group, "misc");
}

TEST(SceneMemory, LogCountersCarryTheirDifferences) {
    TCont* pool = GetTypeRecord<CountedElement>();
    ASSERT_NE(pool, nullptr);
    const std::string row = std::string("yq ") + pool->GetName();
    Scene scene{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    std::unique_ptr<lua_State, void (*)(lua_State*)> state(luaL_newstate(), &lua_close);
    lua_State* L = state.get();
    // The row of the test's pool: cnt, dif, all.
    const auto read = [&](std::int64_t& cnt, std::int64_t& dif, std::int64_t& all) {
        ASSERT_EQ(scene.GetLogCounters(L), 1);
        ASSERT_TRUE(lua_istable(L, -1));
        bool found = false;
        const lua_Integer n = luaL_len(L, -1);
        for (lua_Integer i = 1; i <= n && !found; ++i) {
            lua_rawgeti(L, -1, i);
            lua_getfield(L, -1, "name");
            if (lua_tostring(L, -1) == row) {
                found = true;
                lua_getfield(L, -2, "cnt");
                lua_getfield(L, -3, "dif");
                lua_getfield(L, -4, "all");
                cnt = lua_tointeger(L, -3);
                dif = lua_tointeger(L, -2);
                all = lua_tointeger(L, -1);
                lua_pop(L, 3);
            }
            lua_pop(L, 2);
        }
        EXPECT_TRUE(found);
        lua_getfield(L, -1, "totalAllocatedBytes");
        EXPECT_TRUE(lua_isinteger(L, -1));
        lua_getfield(L, -2, "measurementTimestampS");
        EXPECT_EQ(lua_tonumber(L, -1), 0.0);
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
    EXPECT_EQ(dif, 2);
    TCont::Free(first);
    TCont::Free(second);
    TCont::Free(third);
    read(cnt, dif, all);
    EXPECT_EQ(dif, -1); // below the baseline
    scene.ForceDestroyAllObjects();
}

} // namespace
