// The server's web functions for scripts, driven through its Lua class against an
// in-process HTTP server.

#include "Studio/Server/Server.h"

#include "ServerTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/File/TempDir.h"
#include "Core/Script/LuaBind.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/YQType.h"
#include "Network/Stream/LocalHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace yq::studio {
namespace {

using test::HttpAnswer;
using test::HttpRequestSeen;
using test::LocalHttpServer;

HttpAnswer Routes(const HttpRequestSeen& r) {
    HttpAnswer a;
    if (r.target == "/echo") {
        a.body = r.method + ":" + r.body;
    } else if (r.target == "/head") {
        a.body = r.head.find("X-Key: v1") != std::string::npos ? "has header" : "no header";
    } else if (r.target == "/hang") {
        a.hang = true;
    } else {
        a.body = "file of " + r.target;
    }
    return a;
}

class ServerWebTest : public ::testing::Test {
protected:
    ServerWebTest() : pools_(false), http_(Routes), server_(Environment(userData_)) {
        servertest::EnsureServerType();
        Assets::AddSource(dir_.Path().ToUTF8(), dir_.Path().ToUTF8(), false, false, true, true);
        server_.SetTessaryFolder(dir_.Path());
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        RegisterServerLuaClass(L_, true);
        lua::Push(L_, &server_);
        lua_setglobal(L_, "server");
        lua_pushstring(L_, http_.Url("").c_str());
        lua_setglobal(L_, "base");
    }
    ~ServerWebTest() override {
        server_.GetHttp().Shutdown();
        Assets::ClearSources();
        lua_close(L_);
    }
    std::string Run(const std::string& code) {
        const int top = lua_gettop(L_);
        std::string error;
        if (luaL_loadbufferx(L_, code.data(), code.size(), "=test", "t") != LUA_OK ||
            lua_pcall(L_, 0, 0, 0) != LUA_OK) {
            const char* text = lua_tostring(L_, -1);
            error = text ? text : "(error value is not a text)";
        }
        lua_settop(L_, top);
        return error;
    }
    // The Asset type and its Lua class, for scripts handed an asset.
    void RegisterAssetBinding() {
        const std::uint16_t assetType = 119; // Asset
        try {
            YQTypeCheckRegistered(assetType);
        } catch (const std::exception&) {
            YQTypeInfo& t = YQTypeRegType(assetType);
            t.id = assetType;
            t.name = YQTypeGetName(assetType);
            YQTypeBuildNameMaps();
        }
        Asset::LuaReg(L_);
    }
    // Frames until the script's `count` reaches n (bounded by a deadline only a hang
    // reaches).
    void FramesUntil(int n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            server_.DeliverHttpResults();
            if (Run("assert(count >= " + std::to_string(n) + ")").empty())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The program's own environment with a user-data folder of the test's own.
    static ServerEnvironment Environment(const test::TempDir& userData) {
        ServerEnvironment env = ServerEnvironment::FromProcess();
        env.userDataFolder = userData.Path();
        return env;
    }
    // The names of the files staged for URLs, sorted.
    std::vector<std::string> Staged() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(userData_.Path().JoinUTF8("!UrlUpload").Native(), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ThreadPools pools_;
    test::TempDir dir_;
    test::TempDir userData_;
    LocalHttpServer http_;
    Server server_;
    lua_State* L_ = nullptr;
};

TEST_F(ServerWebTest, GetPostAndDownloadAnswerOnLaterFramesInOrder) {
    ASSERT_EQ(Run(R"(
        got, count = {}, 0
        local function keep(tag)
            return function(ok, text, status)
                count = count + 1
                got[#got + 1] = tag .. ' ' .. tostring(ok) .. ' ' .. status .. ' ' .. text
            end
        end
        server:HttpGet(base .. '/head', {'X-Key: v1'}, keep('get'))
        server:HttpPost(base .. '/echo', {}, 'a\0b', keep('post'))
        server:HttpGet(base .. '/x', {}, function() count = count + 1 error('raised in a callback') end)
        server:HttpDownload(base .. '/pic', {}, 'Textures/pic.png', keep('download'))
        server:HttpGet('ftp://127.0.0.1/x', {}, keep('ftp'))
        assert(count == 0)
    )"),
              "");
    FramesUntil(5);
    // Entries finished by one frame come in submission order; across frames they
    // come as they finish, so the answers are compared as a set.
    EXPECT_EQ(Run(R"(
        table.sort(got)
        assert(#got == 4, #got)
        assert(got[1] == 'download true 200 Download successful.', got[1])
        assert(got[2]:find('^ftp false 0 '), got[2])
        assert(got[3] == 'get true 200 has header', got[3])
        assert(got[4] == 'post true 200 POST:a\0b', string.format('%q', got[4]))
    )"),
              "");
    std::ifstream in(dir_.Str("Textures/pic.png"));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "file of /pic");
}

TEST_F(ServerWebTest, HostileArgumentsRaiseLuaErrorsAndRequestNothing) {
    struct Case {
        const char* code;
        const char* error; // a part of the raised text
    };
    const Case cases[] = {
        {"server:HttpDownload(base, {}, 'Textures/../x.png', print)", "HttpDownload: invalid destination path: "},
        {"server:HttpDownload(base, {}, 'C:/x.png', print)", "invalid destination path"},
        {"server:HttpDownload(base, {}, '/x.png', print)", "invalid destination path"},
        {"server:HttpDownload(base, {}, '\\\\x.png', print)", "invalid destination path"},
        {"server:HttpDownload(base, {}, '', print)", "invalid destination path"},
        {"server:HttpDownload(base, {}, 'a\\0/../../b', print)", "invalid destination path"},
        {"server:HttpGet(base, {1, {}}, print)", ""},
        {"server:HttpGet(base, setmetatable({}, {__index = function() error('trap') end}), print)", "trap"},
        {"server:HttpGet(nil, {}, print)", ""},
        {"server:HttpPost(base, {}, {}, print)", ""},
        {"server.HttpGet(base, {}, print)", ""},
        {"server:MakeUrlForAsset(42, print, print)", "Asset"},
    };
    for (const Case& c : cases) {
        const std::string error = Run(c.code);
        EXPECT_FALSE(error.empty()) << c.code;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.code << " -> " << error;
    }
    EXPECT_EQ(server_.GetHttp().PendingCount(), 0u);
    EXPECT_TRUE(http_.Seen().empty());
}

TEST_F(ServerWebTest, DestinationsThroughLinksAndStagedCopiesStayOut) {
    // A folder inside the tessary that links elsewhere is no way out of it.
    test::TempDir outside;
    std::filesystem::create_directory_symlink(outside.Path().Native(), dir_.Path().JoinUTF8("Linked").Native());
    const std::string error = Run("server:HttpDownload(base, {}, 'Linked/x.png', print)");
    EXPECT_NE(error.find("HttpDownload: invalid destination path: Linked/x.png"), std::string::npos) << error;
    EXPECT_EQ(Run("server:HttpDownload(base, {}, 'Textures/x.png', function() end)"), "");

    // Every call stages a copy of its own in the user's data, none in the tessary.
    std::ofstream(dir_.Path().JoinUTF8("pic.png").Native()) << "png";
    std::shared_ptr<Asset> asset =
        Assets::UpdateAssetByFile(dir_.Path().JoinUTF8("pic.png").ToUTF8(), 1, std::string(), Guid(), false);
    ASSERT_NE(asset, nullptr);
    const std::uint16_t assetType = 119; // Asset
    try {
        YQTypeCheckRegistered(assetType); // another test of this binary may have made it
    } catch (const std::exception&) {
        YQTypeInfo& t = YQTypeRegType(assetType);
        t.id = assetType;
        t.name = YQTypeGetName(assetType);
        YQTypeBuildNameMaps();
    }
    Asset::LuaReg(L_);
    lua::Push(L_, asset);
    lua_setglobal(L_, "asset");
    for (int i = 0; i < 3; ++i) {
        const std::string e = Run("server:MakeUrlForAsset(asset, print, print)");
        EXPECT_NE(e.find("S3 not enabled"), std::string::npos) << "[" << e << "]";
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.Path().JoinUTF8("!UrlUpload").Native()));
    EXPECT_TRUE(std::filesystem::is_empty(outside.Path().Native()));
    const std::vector<std::string> staged = Staged();
    ASSERT_EQ(staged.size(), 3u);
    for (const std::string& name : staged)
        EXPECT_TRUE(std::regex_match(name, std::regex("pic~[0-9a-f]{32}\\.png"))) << name;
}

TEST_F(ServerWebTest, ALuaResetDropsRequestsInFlight) {
    ASSERT_EQ(Run("count = 0 server:HttpGet(base .. '/hang', {}, function() count = count + 1 end)"), "");
    server_.UnregisterLua();
    ASSERT_EQ(Run("server:HttpGet(base .. '/x', {}, function() count = count + 10 end)"), "");
    FramesUntil(10);
    EXPECT_EQ(Run("assert(count == 10, count)"), "");
}

// A copy staged for a shareable URL belongs to the user's own data folder, never to
// the tessary (whose files go to every client and into its backups).
TEST_F(ServerWebTest, StagedUrlCopiesStayOutsideTheTessary) {
    RegisterAssetBinding();
    for (const char* file : {"my photo!.JPG", "!!!.$$"}) {
        SCOPED_TRACE(file);
        std::ofstream(dir_.Path().JoinUTF8(file).Native()) << "bytes of " << file;
        std::shared_ptr<Asset> asset =
            Assets::UpdateAssetByFile(dir_.Path().JoinUTF8(file).ToUTF8(), 1, std::string(), Guid(), false);
        ASSERT_NE(asset, nullptr);
        lua::Push(L_, asset);
        lua_setglobal(L_, "asset");
        const std::string e = Run("server:MakeUrlForAsset(asset, print, print)");
        EXPECT_NE(e.find("Can't make URL for asset, S3 not enabled"), std::string::npos) << "[" << e << "]";
        // The asset's own file is never renamed.
        EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Path().JoinUTF8(file).Native()));
    }
    // Nothing is staged inside the tessary; the user's data keeps both copies, named
    // by the letters and digits of the file's name and a fresh id.
    EXPECT_FALSE(std::filesystem::exists(dir_.Path().JoinUTF8("!UrlUpload").Native()));
    const std::vector<std::string> staged = Staged();
    ASSERT_EQ(staged.size(), 2u);
    struct Expected {
        const char* pattern;
        const char* content;
    };
    const Expected expected[] = {{"file~[0-9a-f]{32}\\.txt", "bytes of !!!.$$"},
                                 {"myphoto~[0-9a-f]{32}\\.JPG", "bytes of my photo!.JPG"}};
    for (std::size_t i = 0; i < staged.size(); ++i) {
        EXPECT_TRUE(std::regex_match(staged[i], std::regex(expected[i].pattern))) << staged[i];
        std::ifstream in(userData_.Path().JoinUTF8("!UrlUpload").JoinUTF8(staged[i]).Native());
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, expected[i].content) << staged[i];
    }
}

// The staging folder is bounded by bytes and by files: a copy that would pass either
// bound first removes the oldest copies kept (a copy left by an earlier run included),
// and a file larger than the byte bound is refused without touching what is kept.
TEST_F(ServerWebTest, StagedUrlCopiesStayWithinTheStagingBounds) {
    RegisterAssetBinding();
    // A copy an earlier run left behind, staged long ago.
    const std::filesystem::path staging = userData_.Path().JoinUTF8("!UrlUpload").Native();
    std::filesystem::create_directories(staging);
    std::ofstream(staging / "old~0.bin") << "12345";
    std::filesystem::last_write_time(staging / "old~0.bin",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    server_.SetUrlStagingLimits(25, 3);

    // The stems of the kept copies, sorted by name.
    const auto stems = [&]() {
        std::vector<std::string> out;
        for (const std::string& name : Staged())
            out.push_back(name.substr(0, name.find('~')));
        return out;
    };
    const auto stage = [&](const std::string& stem, std::size_t bytes) {
        const std::string file = stem + ".bin";
        std::ofstream(dir_.Path().JoinUTF8(file).Native()) << std::string(bytes, 'x');
        std::shared_ptr<Asset> asset =
            Assets::UpdateAssetByFile(dir_.Path().JoinUTF8(file).ToUTF8(), 1, std::string(), Guid(), false);
        if (asset == nullptr)
            return std::string("no asset");
        lua::Push(L_, asset);
        lua_setglobal(L_, "asset");
        return Run("server:MakeUrlForAsset(asset, print, print)");
    };
    struct Step {
        const char* stem;
        std::size_t bytes;
        const char* error; // a part of the raised text
        std::vector<std::string> kept;
    };
    const Step steps[] = {
        // 5 + 10 bytes, two files: within both bounds.
        {"a", 10, "S3 not enabled", {"a", "old"}},
        // 25 bytes would need all three files: still within.
        {"b", 10, "S3 not enabled", {"a", "b", "old"}},
        // A fourth file passes the file bound: the year-old copy goes first.
        {"c", 4, "S3 not enabled", {"a", "b", "c"}},
        // 24 + 12 bytes passes the byte bound: removing a leaves 26, so b goes too.
        {"d", 12, "S3 not enabled", {"c", "d"}},
        // Exactly the byte bound alone: everything older goes.
        {"e", 25, "S3 not enabled", {"e"}},
        // Larger than the bound: refused, and nothing kept is removed.
        {"f", 26, "Can't make URL for asset, its file of 26 bytes is larger than the staging limit of 25 bytes", {"e"}},
    };
    for (const Step& s : steps) {
        const std::string e = stage(s.stem, s.bytes);
        EXPECT_NE(e.find(s.error), std::string::npos) << s.stem << ": [" << e << "]";
        EXPECT_EQ(stems(), s.kept) << s.stem;
    }
}

} // namespace
} // namespace yq::studio
