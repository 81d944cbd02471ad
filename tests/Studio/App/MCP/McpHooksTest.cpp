// The server's and the client's hand-offs of forwarded MCP requests, with channels
// that record what would travel on the scene stream; and local Lua runs in a real
// Lua state.

#include "McpFixture.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaState.h"
#include "Studio/App/McpHooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

struct FakeClients final : studio::McpClientChannel {
    std::vector<std::uint64_t> connected;
    std::vector<std::uint64_t> errorRequests;
    std::vector<std::pair<std::uint64_t, std::string>> runs;
    std::vector<std::uint64_t> screenshots;
    std::string framingReason;

    std::vector<std::uint64_t> ConnectedClients() override { return connected; }
    void SendLuaErrorsRequest(std::uint64_t id) override { errorRequests.push_back(id); }
    void SendRunLua(std::uint64_t id, const std::string& code) override { runs.emplace_back(id, code); }
    std::string CheckFramingTarget(const Guid&) override { return framingReason; }
    void SendScreenshotRequest(std::uint64_t id, const studio::ClientScreenshotRequest&) override {
        screenshots.push_back(id);
    }
};

struct FakeServer final : studio::McpServerChannel {
    bool connected = true;
    std::vector<std::pair<std::string, std::uint64_t>> runs;
    int errorRequests = 0;
    bool SendRunLuaOverNetwork(const std::string& code, std::uint64_t id) override {
        if (connected)
            runs.emplace_back(code, id);
        return connected;
    }
    bool SendGetLuaErrorsOverNetwork() override {
        errorRequests += connected ? 1 : 0;
        return connected;
    }
};

TEST(McpHooksTest, TheServerAsksEveryConnectedClientAndAnswersWhatItCan) {
    McpFixture f(true);
    FakeClients clients;
    clients.connected = {3, 4};
    // Errors: every client is asked once and both replies complete the answer.
    f.Queue(McpFixture::Call(1, "get_lua_errors"));
    studio::ServeMcpOnServer(*f.mcp, nullptr, clients);
    EXPECT_EQ(clients.errorRequests, (std::vector<std::uint64_t>{3, 4}));
    f.mcp->OnReceiveClientLuaErrors(3, {"a"});
    f.mcp->OnReceiveClientLuaErrors(4, {});
    studio::ServeMcpOnServer(*f.mcp, nullptr, clients);
    EXPECT_EQ(f.AnswerText(), "{\"server_errors\":[],\"client_errors\":[\"[client id:3] a\"]}");
    // A run for a connected client is sent in the same update; another client is not
    // found in that update.
    f.Queue(McpFixture::Call(2, "run_lua_on_client", "{\"code\":\"return 1\",\"client_id\":4}"));
    studio::ServeMcpOnServer(*f.mcp, nullptr, clients);
    EXPECT_EQ(clients.runs, (std::vector<std::pair<std::uint64_t, std::string>>{{4, "return 1"}}));
    EXPECT_FALSE(f.mcp->IsClientLuaRequestPending());
    LuaRunRequest reply;
    reply.results = {"1"};
    f.mcp->OnReceiveClientLuaResult(reply);
    studio::ServeMcpOnServer(*f.mcp, nullptr, clients);
    EXPECT_EQ(f.AnswerText(), "{\"result\":[\"1\"],\"print\":[],\"error\":[]}");
    f.Queue(McpFixture::Call(3, "run_lua_on_client", "{\"code\":\"return 1\",\"client_id\":5}"));
    studio::ServeMcpOnServer(*f.mcp, nullptr, clients);
    EXPECT_EQ(f.AnswerText(), "Error: client 5 not found");
    // Screenshots: a target the server's scene refuses is answered with its reason.
    clients.framingReason = "no object with id 0123456789abcdef0123456789abcdef";
    f.Queue(McpFixture::Call(4, "capture_screenshot",
                             "{\"client_id\":3,\"target_object_id\":\"0123456789abcdef0123456789abcdef\"}"));
    studio::ServeMcpOnServer(*f.mcp, nullptr, clients);
    EXPECT_EQ(f.AnswerText(), "Error: no object with id 0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(clients.screenshots.empty());
    f.Queue(McpFixture::Call(5, "capture_screenshot", "{\"client_id\":3}"));
    studio::ServeMcpOnServer(*f.mcp, nullptr, clients);
    EXPECT_EQ(clients.screenshots, (std::vector<std::uint64_t>{3}));
    EXPECT_TRUE(f.mcp->IsWaitingForScreenshotFrom(3));
    f.Queue(McpFixture::Call(6, "capture_screenshot", "{\"client_id\":9}"));
    studio::OnMcpClientRemoved(*f.mcp, 3);
    EXPECT_EQ(f.AnswerText(), "Error: screenshot capture failed on client 3");
    studio::ServeMcpOnServer(*f.mcp, nullptr, clients);
    EXPECT_EQ(f.AnswerText(), "Error: client 9 not found");
}

TEST(McpHooksTest, TheClientSendsToItsServerOnlyWhileConnected) {
    McpFixture f(false);
    FakeServer server;
    server.connected = false;
    f.Queue(McpFixture::Call(11, "run_lua_on_server", "{\"code\":\"return 2\"}"));
    studio::ServeMcpOnClient(*f.mcp, nullptr, server);
    EXPECT_TRUE(server.runs.empty());
    server.connected = true;
    studio::ServeMcpOnClient(*f.mcp, nullptr, server);
    ASSERT_EQ(server.runs.size(), 1u);
    EXPECT_EQ(server.runs[0], (std::pair<std::string, std::uint64_t>{"return 2", 11}));
    studio::ServeMcpOnClient(*f.mcp, nullptr, server);
    EXPECT_EQ(server.runs.size(), 1u);
    LuaRunRequest reply;
    reply.requestId = 11;
    reply.results = {"2"};
    f.mcp->OnReceiveRunLuaResult(reply);
    studio::ServeMcpOnClient(*f.mcp, nullptr, server);
    EXPECT_EQ(f.AnswerText(), "{\"result\":[\"2\"],\"print\":[],\"error\":[]}");

    f.Queue(McpFixture::Call(12, "get_lua_errors"));
    studio::ServeMcpOnClient(*f.mcp, nullptr, server);
    EXPECT_EQ(server.errorRequests, 1);
    f.mcp->OnReceiveServerLuaErrors({"x"});
    studio::ServeMcpOnClient(*f.mcp, nullptr, server);
    EXPECT_EQ(f.AnswerText(), "{\"client_errors\":[],\"server_errors\":[\"x\"]}");
}

// A Lua state of its own, opened on the shipped system scripts.
class McpLuaTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("yq_mcp_lua_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "ScriptSys");
        fs::create_directories(root / "Project");
        for (const char* name : {"errorHandler.lua", "bootstrap.lua"})
            fs::copy_file(fs::path(YQ_TEST_DATA_DIR) / "ScriptSys" / name, root / "ScriptSys" / name);
        Assets::ClearSources();
        Assets::AddSource((root / "ScriptSys").generic_string(), "ScriptSys", false, false, true, true);
        Assets::AddSource((root / "Project").generic_string(), "Project", false, false, true, true);
        GetFrameClock() = FrameClock{};
    }
    void TearDown() override {
        Assets::ClearSources();
        fs::remove_all(root);
    }
    fs::path root;
};

TEST_F(McpLuaTest, RunsLuaLocallyAndReportsItsErrors) {
    LuaState lua(true, nullptr);
    ASSERT_TRUE(lua.OpenLua(FilePath::FromUtf8((root / "Project").generic_string()),
                            FilePath::FromUtf8((root / "ScriptSys").generic_string())));
    ASSERT_TRUE(lua.InitLua());
    McpFixture f(true);
    f.Queue(McpFixture::Call(1, "run_lua_on_server", "{\"code\":\"print('hi') return 'a', 'b'\"}"));
    f.Frame(&lua);
    rapidjson::Document body;
    body.Parse(f.AnswerText().c_str());
    ASSERT_TRUE(body.IsObject()) << f.lastLine;
    ASSERT_EQ(body["result"].Size(), 2u);
    EXPECT_STREQ(body["result"][0].GetString(), "a");
    EXPECT_STREQ(body["result"][1].GetString(), "b");
    ASSERT_EQ(body["print"].Size(), 1u);
    EXPECT_NE(std::string(body["print"][0].GetString()).find("hi"), std::string::npos);
    EXPECT_EQ(body["error"].Size(), 0u);
    // A compile error comes back in "error"; the run is not a tool failure.
    f.Queue(McpFixture::Call(2, "run_lua_on_server", "{\"code\":\"return +\"}"));
    f.Frame(&lua);
    body.Parse(f.AnswerText().c_str());
    ASSERT_EQ(body["error"].Size(), 1u);
    EXPECT_NE(std::string(body["error"][0].GetString()).find("[mcp:run_lua]"), std::string::npos);
    // A value whose tostring raises still becomes text, inside the protected call.
    f.Queue(McpFixture::Call(3, "run_lua_on_server",
                             "{\"code\":\"return setmetatable({}, {__tostring = function() error('no') end})\"}"));
    f.Frame(&lua);
    body.Parse(f.AnswerText().c_str());
    ASSERT_TRUE(body.IsObject()) << f.lastLine;
    EXPECT_EQ(body["result"].Size(), 1u);
}

// Errors of the ordinary running (no run in progress) are what "get_lua_errors"
// collects, in both roles; an error inside a Lua run belongs to that run only.
TEST_F(McpLuaTest, ErrorsRaisedOutsideARunAreCollected) {
    struct Case {
        bool isServer;
        const char* ownKey;
    };
    for (const Case c : {Case{true, "server_errors"}, Case{false, "client_errors"}}) {
        SCOPED_TRACE(c.ownKey);
        LuaState lua(c.isServer, nullptr);
        ASSERT_TRUE(lua.OpenLua(FilePath::FromUtf8((root / "Project").generic_string()),
                                FilePath::FromUtf8((root / "ScriptSys").generic_string())));
        ASSERT_TRUE(lua.InitLua());
        // A callback that fails on every frame, a failing script file and an error
        // handed to the handler by the engine.
        for (int frame = 0; frame < 3; ++frame) {
            std::string ignored;
            lua.DoScript("__callSafely(function() error('update broke') end)", ignored);
        }
        {
            std::string error;
            EXPECT_FALSE(lua.DoScript("local t = nil; return t.field", error).Ok());
        }
        lua.ReportError("engine says no");
        McpFixture f(c.isServer);
        f.shaderErrors = {"shader.glsl: bad"};
        // A run's own error goes back with the run, not into the collection.
        f.Queue(McpFixture::Call(1, c.isServer ? "run_lua_on_server" : "run_lua_on_client",
                                 "{\"code\":\"error('inside the run')\"}"));
        f.Frame(&lua);
        EXPECT_NE(f.AnswerText().find("inside the run"), std::string::npos) << f.lastLine;

        f.Queue(McpFixture::Call(2, "get_lua_errors"));
        if (c.isServer) {
            FakeClients none;
            studio::ServeMcpOnServer(*f.mcp, &lua, none);
            studio::ServeMcpOnServer(*f.mcp, &lua, none);
        } else {
            FakeServer server;
            studio::ServeMcpOnClient(*f.mcp, &lua, server);
            f.mcp->OnReceiveServerLuaErrors({});
            studio::ServeMcpOnClient(*f.mcp, &lua, server);
        }
        rapidjson::Document body;
        body.Parse(f.AnswerText().c_str());
        ASSERT_TRUE(body.IsObject() && body.HasMember(c.ownKey)) << f.lastLine;
        std::vector<std::string> own;
        for (const auto& v : body[c.ownKey].GetArray())
            own.emplace_back(v.GetString());
        ASSERT_EQ(own.size(), 4u) << f.lastLine;
        // One line per distinct error, repeats counted; the shader errors follow.
        EXPECT_NE(own[0].find("]:1: update broke (3)\nstack traceback:"), std::string::npos) << own[0];
        EXPECT_NE(own[1].find("attempt to index a nil value"), std::string::npos) << own[1];
        EXPECT_EQ(own[2].rfind("engine says no", 0), 0u) << own[2];
        EXPECT_EQ(own[3], "shader.glsl: bad");
        EXPECT_EQ(f.lastLine.find("inside the run"), std::string::npos);

        // The handler's own clear forgets them; new errors are collected again.
        std::string error;
        ASSERT_TRUE(lua.DoScript("errHandler:clearSession(0)", error).Ok()) << error;
        f.shaderErrors.clear();
        EXPECT_TRUE(lua.GetErrorsBySessionId(0).empty());
        lua.ReportError("after the clear");
        EXPECT_EQ(lua.GetErrorsBySessionId(0).size(), 1u);
    }
}

// A script that floods the handler with huge and varied errors and prints keeps a
// bounded collection.
TEST_F(McpLuaTest, TheCollectionStaysBounded) {
    LuaState lua(true, nullptr);
    ASSERT_TRUE(lua.OpenLua(FilePath::FromUtf8((root / "Project").generic_string()),
                            FilePath::FromUtf8((root / "ScriptSys").generic_string())));
    ASSERT_TRUE(lua.InitLua());
    std::string error;
    ASSERT_TRUE(lua.DoScript("for i = 1, 1000 do __callSafely(function() error(i .. string.rep('x', 100000)) end) "
                             "print(string.rep('p', 100000)) end",
                             error)
                    .Ok())
        << error;
    const std::vector<std::string> errors = lua.GetErrorsBySessionId(0);
    EXPECT_EQ(errors.size(), 200u);
    std::size_t bytes = 0;
    for (const std::string& e : errors)
        bytes += e.size();
    EXPECT_LT(bytes, 200u * 20000u);
    const std::vector<std::string> prints = lua.GetPrintsBySessionId(0);
    EXPECT_EQ(prints.size(), 200u);
    EXPECT_LE(prints.front().size(), 8200u);
}

} // namespace
} // namespace yq::test
