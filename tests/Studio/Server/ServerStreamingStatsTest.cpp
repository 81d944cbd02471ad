// The statistics tables of the voxel streaming records and of the frame dispatcher:
// keys, conversions and the records read from the process's streaming object.

#include "ServerTestSupport.h"

#include "game_core/kqStreaming.h"
#include "game_volume/kqVolumeHead.h"

#include "Core/Thread/YQLog.h"

#include <lua.hpp>

#include <cmath>
#include <limits>

namespace yq::studio {
namespace {

using servertest::ServerFixture;

// Reads field `key` of the table at the top as text (numbers in Lua's own form).
std::string Field(lua_State* L, const char* key) {
    // The value is pushed here and popped below, so the table is on top again and calls can follow
    // one another without growing the stack.
    lua_getfield(L, -1, key);
    // Integers are tested first because a Lua integer also passes as a number. The "n" marks a
    // float, so an integer 7 reads "7" while a float 7.0 reads "n7.000000", and a field that
    // changed its number type fails the comparison.
    std::string out = lua_isinteger(L, -1) ? std::to_string(lua_tointeger(L, -1))
                      : lua_isnumber(L, -1) ? "n" + std::to_string(lua_tonumber(L, -1))
                      : lua_isstring(L, -1) ? lua_tostring(L, -1)
                                            : "nil";
    lua_pop(L, 1);
    return out;
}

// Each case lists only the fields it is about; the aggregate's values stand in the order of the
// struct's members. The results show two conversions: 0.995 becomes 100 for a ratio, which is
// rounded, but 0.999 becomes 99 for a multiplier, which is cut off. The lag deviation is divided
// by 1000 and cut towards zero, so -1999 gives -1 and 123456 gives 123. The final percentage
// matches the smallest of the three ratios: 0.995, 0.5 and 1.2 give 50.
TEST(StreamingStats, RecordsBecomeTablesWithTheirPercentagesAndStateNames) {
    struct Case {
        StreamingClientStats in;
        std::vector<std::pair<const char*, std::string>> out;
    };
    // The third case puts NaN and infinities into the ratios and expects 0 for them. Its client
    // id, 2 to the power 63, is one above the largest signed 64-bit Lua integer, so it is expected
    // as a float. Flow states outside 0 to 3, here 7 and -1, are named "invalid".
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {{7, 250000, 0.995f, 0.5f, 1.2f, -1999, 0.999f, 1, 1.0f, 3},
         {{"clientID", "7"}, {"stallingSendBPS", "250000"}, {"freqRatioPct", "100"}, {"dataRatioPct", "50"},
          {"lagRatioPct", "120"}, {"finalRatioPct", "50"}, {"senderRecvLagDeviation", "-1"},
          {"senderRecvLagMultPct", "99"}, {"senderRecvLagDeviationFlowState", "FLOWING"},
          {"senderRecvFreqMultPct", "100"}, {"senderRecvFreqFlowState", "STALLING"}}},
        {{9, 0, 1.0f, 1.0f, 1.0f, 123456, 0.5f, 7, 0.25f, 0},
         {{"senderRecvLagDeviation", "123"}, {"senderRecvLagDeviationFlowState", "invalid"},
          {"senderRecvFreqFlowState", "NOT_SET"}, {"senderRecvFreqMultPct", "25"}, {"finalRatioPct", "100"}}},
        // Values a peer made up stay harmless numbers.
        {{1ull << 63, 0, nan, INFINITY, 2.0f, 0, nan, 2, -INFINITY, -1},
         {{"clientID", "n9223372036854775808.000000"}, {"freqRatioPct", "0"}, {"dataRatioPct", "0"},
          {"finalRatioPct", "0"}, {"senderRecvLagMultPct", "0"}, {"senderRecvLagDeviationFlowState", "JAMMING"},
          {"senderRecvFreqFlowState", "invalid"}}},
    };
    lua_State* L = luaL_newstate();
    for (const Case& c : cases) {
        // One table is left on the stack holding a record per entry. The record is then pushed
        // above it for Field, which is why two values are popped at the end of the loop.
        PushStreamingStats(L, {c.in});
        ASSERT_EQ(lua_rawlen(L, -1), 1u);
        lua_rawgeti(L, -1, 1);
        for (const auto& [key, value] : c.out)
            EXPECT_EQ(Field(L, key), value) << c.in.clientId << " " << key;
        lua_pop(L, 2);
    }
    // An empty list still pushes a table, so a script can take its length without testing for nil.
    PushStreamingStats(L, {});
    EXPECT_EQ(lua_rawlen(L, -1), 0u);
    lua_close(L);
}

class StatsTables : public ServerFixture {};

TEST_F(StatsTables, ScriptsReadTheStreamingRecordsInUseAndTheDispatcherTimes) {
    ServerEnvironment env = Environment("");
    // Hooks are set before the environment is moved into the server; this local must not be used
    // after the move.
    env.mainDispatcherStats = [] {
        return std::vector<std::pair<std::string, double>>{{"LoadMesh", 0.25}, {"Decode", 1.5}};
    };
    server_ = std::make_unique<Server>(std::move(env));
    server_->Init();
    auto& streaming = kqstreaming::GetStreaming();
    // The streaming object belongs to the whole process, so the test first makes sure that no slot
    // is taken. A client left there would upset the counts and positions below.
    for (auto& record : streaming.clients)
        ASSERT_FALSE(record.HasClient()) << "no streaming client in this test process";
    EXPECT_EQ(Run("assert(#Server:GetStreamingStats() == 0)"), "");
    // Slots 5 and 2 are filled out of order on purpose: the script must see slot 2 (id 41) first
    // and slot 5 (id 42) second, with the empty slots between them left out. The factor of 0.5
    // comes back as a data ratio of 50 percent, which also sets the final one.
    streaming.clients[5].gid = 42;
    streaming.clients[5].flow.volume.factor = 0.5f;
    streaming.clients[2].gid = 41;
    EXPECT_EQ(Run(R"(
        local s = Server:GetStreamingStats()
        assert(#s == 2, #s)
        assert(s[1].clientID == 41 and s[2].clientID == 42)
        assert(s[2].dataRatioPct == 50 and s[2].finalRatioPct == 50, s[2].finalRatioPct)
        local d = Server:GetMainDispatcherStats()
        assert(d.LoadMesh == 0.25 and d.Decode == 1.5)
    )"),
              "");
    // The slots outlive this test, so both are put back; otherwise they would count as clients in
    // a later test of the same process. The checks above use EXPECT, so a failed one does not skip
    // this.
    streaming.clients[5].Reset();
    streaming.clients[2].Reset();
    streaming.clients[5].gid = ~0ull;
    streaming.clients[2].gid = ~0ull;
}

TEST_F(StatsTables, ThumbnailRequestsGoToTheProcessRendererOrAreRefused) {
    struct Call {
        int target = 0, options = 0;
        bool scene = false;
        int calls = 0;
    };
    Call capture, asset;
    ServerEnvironment env = Environment("");
    env.captureObjectThumbnail = [&capture](lua_State* L, scene::Scene* scene, int target, int options) {
        ++capture.calls;
        capture.scene = scene != nullptr;
        // A stack index of 0 means that the script passed no such argument and is recorded as -1.
        // An explicit nil has a real index and is recorded as LUA_TNIL, so the two stay apart.
        capture.target = target ? lua_type(L, target) : -1;
        capture.options = options ? lua_type(L, options) : -1;
        return std::string("/shots/x.png");
    };
    env.makeThumbnailForAsset = [&asset](lua_State* L, scene::Scene* scene, int target, int options) {
        ++asset.calls;
        asset.scene = scene != nullptr;
        asset.target = target ? lua_type(L, target) : -1;
        asset.options = options ? lua_type(L, options) : -1;
        return std::string("/src/.yq-thumbnails/id.png");
    };
    server_ = std::make_unique<Server>(std::move(env));
    server_->Init();
    EXPECT_EQ(Run(R"(
        assert(Server:CaptureObjectThumbnail(nil, {size = 4}) == "/shots/x.png")
        assert(Server:MakeThumbnailForAsset("a") == "/src/.yq-thumbnails/id.png")
    )"),
              "");
    EXPECT_EQ(capture.calls, 1);
    EXPECT_EQ(capture.scene, server_->GetScene() != nullptr) << "the server's own scene, as it is";
    EXPECT_EQ(capture.target, LUA_TNIL);
    EXPECT_EQ(capture.options, LUA_TTABLE);
    EXPECT_EQ(asset.calls, 1);
    EXPECT_EQ(asset.target, LUA_TSTRING);
    EXPECT_EQ(asset.options, -1) << "no options given";
}

// Neither thumbnail hook is set here. A refusal is an empty string and not a Lua error: Run
// returning "" shows that both script assertions held.
TEST_F(StatsTables, ThumbnailRequestsWithoutARendererAreRefused) {
    server_ = std::make_unique<Server>(Environment(""));
    server_->Init();
    EXPECT_EQ(Run(R"(
        assert(Server:CaptureObjectThumbnail(nil) == "")
        assert(Server:MakeThumbnailForAsset(nil, {}) == "")
    )"),
              "");
}

TEST_F(StatsTables, VolumeDatabaseTablesSkipCollectionTwoAndNeedAWorldScene) {
    volume::_KqVPlotterHead heads[4] = {volume::_KqVPlotterHead(0), volume::_KqVPlotterHead(1),
                                        volume::_KqVPlotterHead(2), volume::_KqVPlotterHead(3)};
    ServerEnvironment env = Environment("");
    // Ids 0 to 3 have a head and others answer null. The table leaves out id 2, so from there on
    // Lua positions and collection ids differ: position 3 holds id 3.
    env.plotterHead = [&heads](std::int32_t id) -> const volume::_KqVPlotterHead* {
        return id >= 0 && id < 4 ? &heads[id] : nullptr;
    };
    int queries = 0;
    // The hook would report success, so a count of 0 at the end shows that the statistics call
    // stopped before asking it.
    env.collectionMemoryUsage = [&queries](FirstScene&, std::int32_t, database::LayerSetMemoryStats&) {
        ++queries;
        return true;
    };
    server_ = std::make_unique<Server>(std::move(env));
    server_->Init();
    EXPECT_EQ(Run(R"(
        local info = Server:GetVolumeDbInfo()
        assert(#info == 3, #info)
        assert(info[1].collectionId == 0 and info[2].collectionId == 1 and info[3].collectionId == 3)
        assert(info[3].penC == 0 and #info[3].pens == 0 and type(info[3].name) == 'string')
        -- Without a scene that drives a world scene nothing is asked.
        assert(#Server:GetVolumeDbStats() == 0)
    )"),
              "");
    EXPECT_EQ(queries, 0);
    // Preferred loads: ids 0..3, else one error line and 0; nothing without a world scene.
    const std::uint64_t before = YQLog::Get().GetLastEntryId();
    // Three of these calls carry a bad id: 4, NaN (0/0 in Lua) and -1. Ids 1, 2 and 3 are valid
    // and do nothing without a world scene, and the load of -5 adds no line about the id.
    EXPECT_EQ(Run(R"(
        assert(Server:GetCollectionPreferredLoad(1) == 0)
        assert(Server:GetCollectionPreferredLoad(4) == 0)
        assert(Server:GetCollectionPreferredLoad(0/0) == 0)
        Server:SetCollectionPreferredLoad(2, 1000)
        Server:SetCollectionPreferredLoad(-1, 1000)
        Server:SetCollectionPreferredLoad(3, -5)
    )"),
              "");
    // Only entries logged after the remembered id are read, and each matching one adds 1, so lines
    // from earlier tests do not count.
    int invalid = 0;
    for (auto& e : YQLog::Get().GetEntriesSince(before))
        invalid += e.text.find("Invalid collection id : ") != std::string::npos;
    EXPECT_EQ(invalid, 3);
    // Without heads at all the content table is empty.
    ServerEnvironment bare = Environment("");
    server_ = std::make_unique<Server>(std::move(bare));
    server_->Init();
    EXPECT_EQ(Run("assert(#Server:GetVolumeDbInfo() == 0)"), "");
}

} // namespace
} // namespace yq::studio
