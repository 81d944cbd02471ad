#include "Studio/Client/HttpLua.h"

#include "Core/Asset/Asset.h"
#include "Core/File/TempDir.h"
#include "Core/Script/LuaTable.h"
#include "Core/Thread/ThreadPool.h"
#include "Network/Stream/Http.h"
#include "Network/Stream/LocalHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace yq::studio {
namespace {

using test::HttpAnswer;
using test::HttpRequestSeen;
using test::LocalHttpServer;

HttpAnswer Routes(const HttpRequestSeen& r) {
    HttpAnswer a;
    if (r.target == "/missing") {
        a.status = 404;
        a.body = "gone";
    } else if (r.target == "/slow") {
        a.delay = std::chrono::milliseconds(300);
        a.body = "slow";
    } else if (r.target == "/hang" || r.target == "/slow-reset" ||
               r.target == "/shutdown-probe") {
        a.hang = true;
    } else if (r.target == "/echo") {
        a.body = r.body;
    } else if (r.target == "/auth") {
        a.body = r.head.find("Authorization: Bearer tok") != std::string::npos ? "yes" : "no";
    } else {
        a.body = "body of " + r.target;
    }
    return a;
}

class HttpLuaTest : public ::testing::Test {
protected:
    HttpLuaTest() : pool_(2, "TestLongPool"), server_(Routes) {
        Assets::AddSource(dir_.Path().ToUTF8(), "Downloads", false, false, true, true);
    }
    ~HttpLuaTest() override { Assets::ClearSources(); }

    // Frames until `count` entries came back (bounded by a deadline only a hang reaches).
    std::vector<HttpLua::PendingRequest> Collect(HttpLua& h, int32_t generation, size_t count) {
        std::vector<HttpLua::PendingRequest> all;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (all.size() < count && std::chrono::steady_clock::now() < until) {
            for (auto& p : h.GetFinishedRequests(generation))
                all.push_back(std::move(p));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return all;
    }
    // Waits (bounded by a deadline only a hang reaches) until the server has read
    // `count` requests.
    void WaitUntilSeen(size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (server_.Seen().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(server_.Seen().size(), count);
    }
    std::string Dest(const char* name) { return dir_.Str(name); }

    test::TempDir dir_;
    ThreadPool pool_;
    LocalHttpServer server_;
};

TEST_F(HttpLuaTest, ResultsArriveOnALaterFrameInSubmissionOrder) {
    HttpLua h(&pool_);
    h.Get(server_.Url("/slow"), {}, 1);
    h.Get(server_.Url("/missing"), {}, 1);
    h.Post(server_.Url("/echo"), HttpLua::Headers{"X-A: 1"}, std::string("p\0q", 3), {}, 1);
    h.GetAuthed(server_.Url("/auth"), "tok", {}, 1);
    h.Get("ftp://127.0.0.1/x", {}, 1);
    // Nothing is handed back during the calls themselves.
    EXPECT_TRUE(h.GetFinishedRequests(1).empty());
    // Once all have finished (the first last), one frame hands them out in
    // submission order. Stopping the pool without discarding lets every transfer
    // end and joins its workers: then all five answers are queued.
    pool_.Stop(false);
    const auto got = h.GetFinishedRequests(1);
    ASSERT_EQ(got.size(), 5u);
    struct Want {
        uint32_t id;
        bool success;
        int32_t status;
        std::string message;
    };
    const Want want[] = {{1, true, 200, "slow"},
                         {2, true, 404, "gone"},
                         {3, true, 200, std::string("p\0q", 3)},
                         {4, true, 200, "yes"},
                         {5, false, 0, ""}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].success, want[i].success) << i;
        EXPECT_EQ(got[i].status, want[i].status) << i;
        if (i < 4) {
            EXPECT_EQ(got[i].message, want[i].message) << i;
        }
    }
    EXPECT_TRUE(got[4].message.ends_with("(res=1)")) << got[4].message;
    EXPECT_EQ(h.PendingCount(), 0u);
}

TEST_F(HttpLuaTest, DownloadsWriteFreeNamesAndRegisterAssets) {
    std::filesystem::create_directories(dir_.Str("d"));
    { std::ofstream(Dest("d/file.txt")) << "old"; }
    HttpLua h(&pool_);
    h.Download(server_.Url("/a"), {}, 1, Dest("d/file.txt"));
    h.Download(server_.Url("/missing"), {}, 1, Dest("d/never.txt"));
    h.Download(server_.Url("/b"), {}, 1, Dest("new/sub/x.bin"));
    auto got = Collect(h, 1, 3);
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(got.size(), 3u);

    EXPECT_TRUE(got[0].success);
    EXPECT_EQ(got[0].message, "Download successful.");
    ASSERT_TRUE(got[0].asset);
    EXPECT_NE(got[0].asset->fullPath, Dest("d/file.txt"));
    std::string text;
    ASSERT_TRUE(Assets::ReadTextFile(got[0].asset->fullPath, text));
    EXPECT_EQ(text, "body of /a");
    ASSERT_TRUE(Assets::ReadTextFile(Dest("d/file.txt"), text));
    EXPECT_EQ(text, "old");

    EXPECT_FALSE(got[1].success);
    EXPECT_EQ(got[1].message, "gone");
    EXPECT_EQ(got[1].status, 404);
    EXPECT_FALSE(std::filesystem::exists(Dest("d/never.txt")));

    EXPECT_TRUE(got[2].success);
    ASSERT_TRUE(Assets::ReadTextFile(Dest("new/sub/x.bin"), text));
    EXPECT_EQ(text, "body of /b");
}

TEST_F(HttpLuaTest, DownloadOutsideEveryAssetSourceFails) {
    test::TempDir other;
    HttpLua h(&pool_);
    h.Download(server_.Url("/a"), {}, 1, other.Str("x.txt"));
    const auto got = Collect(h, 1, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].success);
    EXPECT_EQ(got[0].message, "Failed to write downloaded file: " + other.Str("x.txt"));
    EXPECT_FALSE(got[0].asset);
}

TEST_F(HttpLuaTest, StaleGenerationsAreNeverCalledBackNorWritten) {
    HttpLua h(&pool_);
    h.Download(server_.Url("/slow"), {}, 1, Dest("stale.txt"));
    h.Get(server_.Url("/slow"), {}, 1);
    h.Get(server_.Url("/x"), {}, 2);
    const auto got = Collect(h, 2, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, 3u);
    // Once the stale transfers have ended (the drained pool holds no more), their
    // answers are dropped, and the download is not written.
    pool_.Stop(false);
    EXPECT_EQ(server_.Seen().size(), 3u);
    EXPECT_TRUE(h.GetFinishedRequests(2).empty());
    EXPECT_EQ(h.PendingCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Dest("stale.txt")));
}

TEST_F(HttpLuaTest, ResetAndShutdownWithTransfersInFlight) {
    {
        HttpLua h(&pool_);
        h.Get(server_.Url("/hang"), {}, 1);
        h.StartDownloadResetProbe(server_.Port(), Dest("probe.txt"), 1);
        h.StartShutdownProbe(server_.Port());
        // Both workers hold a transfer the server is answering (the third waits).
        WaitUntilSeen(2);
        const auto start = std::chrono::steady_clock::now();
        h.Reset();
        EXPECT_EQ(h.PendingCount(), 0u);
        // The next request gets a new id and works normally.
        h.Get(server_.Url("/y"), {}, 1);
        const auto got = Collect(h, 1, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, 3u);
        EXPECT_EQ(got[0].message, "body of /y");
        h.Get(server_.Url("/hang"), {}, 1);
        h.Shutdown();
        EXPECT_TRUE(h.GetFinishedRequests(1).empty());
        // A transfer left to the hanging server would end only at the low-speed limit.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  double(network::GetHttpLimits().lowSpeedSeconds));
    }
    // Cancelled transfers end quickly; the pool drains without waiting for the server.
    pool_.Stop(false);
    EXPECT_FALSE(std::filesystem::exists(Dest("probe.txt")));
}

TEST_F(HttpLuaTest, CompletedRequestsAndProbesAndLuaCallbacks) {
    lua::OwnedState state;
    lua_State* L = state.Get();
    lua_pushcfunction(L, [](lua_State*) { return 0; });
    lua::LuaRef fn = lua::LuaRef::Pop(L);

    HttpLua h(&pool_);
    h.AddCompletedRequest("u", fn, 1, HttpResult{true, "cached", 200, {}, {}, {}});
    h.StartShutdownProbe(server_.Port()); // hangs; never handed back
    auto got = h.GetFinishedRequests(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "cached");
    EXPECT_EQ(got[0].onResponse.Type(), LUA_TFUNCTION);
    h.Shutdown();
}

TEST(LuaTableToVector, TextsUpToTheFirstNilAndTypeErrors) {
    lua::OwnedState state;
    lua_State* L = state.Get();
    luaL_openlibs(L);
    struct Case {
        const char* code;
        std::vector<std::string> out;
        const char* error;
    };
    const Case cases[] = {
        {"return {}", {}, nullptr},
        {"return {nil, 'b'}", {}, nullptr},
        {"return {'A: 1', 'B: 2'}", {"A: 1", "B: 2"}, nullptr},
        {"return {'a', nil, 'c'}", {"a"}, nullptr},
        {"return {'a', 5}", {"a"}, "value of invalid type in table at key : 2 (lua_type : 3)"},
        {"return setmetatable({}, {__index = function(t, i) if i < 3 then return 'm' .. i end end})",
         {"m1", "m2"}, nullptr},
        {"return 'not a table'", {}, nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(luaL_dostring(L, c.code), LUA_OK) << c.code;
        lua::LuaRef table = lua::LuaRef::Pop(L);
        std::vector<std::string> out = {"stale"};
        if (c.error) {
            try {
                Lua::TableToVector(table, out);
                ADD_FAILURE() << c.code;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        } else {
            Lua::TableToVector(table, out);
        }
        EXPECT_EQ(out, c.out) << c.code;
        EXPECT_EQ(lua_gettop(L), 0) << c.code;
    }
}

} // namespace
} // namespace yq::studio
