// End to end with the official MCP client: the SDK's stdio transport starts the
// bridge script, which relays to the MCP service on a loopback port. The service
// runs in the server role with a real Lua state; a second Lua state answers as a
// connected client, and the test plays the application shell for screenshots.

#include "McpChildProcess.h"
#include "McpFixture.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaState.h"
#include "Studio/App/McpHooks.h"
#include "Studio/App/ScreenshotSlots.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

namespace yq::test {
namespace {

namespace fs = std::filesystem;

// A connected client answered by a Lua state of its own, one frame later.
struct LuaClients final : studio::McpClientChannel {
    // Not owned. It has to be set before the first SendRunLua, which uses it without a check.
    LuaState* clientLua = nullptr;
    // Room for one result: a second run before Deliver() would replace the first.
    std::optional<LuaRunRequest> pendingRun;
    bool pendingErrors = false;

    // Client 3 is the only one connected, which is why the call for client 4 further down is
    // answered with "not found".
    std::vector<std::uint64_t> ConnectedClients() override { return {3}; }
    void SendLuaErrorsRequest(std::uint64_t) override { pendingErrors = true; }
    // The code runs at once, but its result is held back until Deliver(), so the service first
    // sees the request as sent and gets the reply on a later pass, as from a real connection.
    void SendRunLua(std::uint64_t, const std::string& code) override {
        LuaRunRequest run;
        run.code = code;
        clientLua->RunLuaForMcp(run);
        pendingRun = std::move(run);
    }
    // Refuses each target with a reason, which comes back to the caller behind "Error: ".
    std::string CheckFramingTarget(const Guid& g) override { return "no object with id " + g.ToString(); }
    // Nothing to do: the one screenshot call that names a client also names a target, and
    // CheckFramingTarget refuses it.
    void SendScreenshotRequest(std::uint64_t, const studio::ClientScreenshotRequest&) override {}

    // Hands over what the Send methods recorded. The test calls it before serving the next frame,
    // so a request and its reply never fall into the same pass.
    void Deliver(studio::MCP& mcp) {
        if (pendingRun) {
            mcp.OnReceiveClientLuaResult(std::move(*pendingRun));
            // Moving from the value leaves the optional filled, so without the reset an emptied
            // result would be delivered on each further pass.
            pendingRun.reset();
        }
        if (pendingErrors) {
            mcp.OnReceiveClientLuaErrors(3, {"client went wrong"});
            pendingErrors = false;
        }
    }
};

// Gives each test a script directory and a project directory of its own below the temporary path
// and registers both as asset sources.
class McpSdkTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs; root is empty at that
    // point, so there is nothing for it to delete.
    void SetUp() override {
        if (!SdkInstalled())
            FAIL() << "the MCP SDK is not installed: run scripts/install-deps.sh (npm ci in " << kSdkDir << ")";
        // The process id keeps test runs that go on at the same time apart. A directory left over
        // under the same id is removed first.
        root = fs::temp_directory_path() / ("yq_mcp_sdk_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "ScriptSys");
        fs::create_directories(root / "Project");
        for (const char* name : {"errorHandler.lua", "bootstrap.lua"})
            fs::copy_file(fs::path(YQ_TEST_DATA_DIR) / "ScriptSys" / name, root / "ScriptSys" / name);
        // Asset sources and the frame clock are reached through static access and outlast a test,
        // so both are reset to keep an earlier test from influencing this one.
        Assets::ClearSources();
        Assets::AddSource((root / "ScriptSys").generic_string(), "ScriptSys", false, false, true, true);
        Assets::AddSource((root / "Project").generic_string(), "Project", false, false, true, true);
        GetFrameClock() = FrameClock{};
    }
    void TearDown() override {
        // The sources go first, so that none still points into the directory when it is deleted.
        Assets::ClearSources();
        fs::remove_all(root);
    }
    // InitLua runs only if OpenLua succeeded, because && stops at the first failure. Both Lua
    // states of a test share the same two directories.
    bool OpenLua(LuaState& lua) {
        return lua.OpenLua(FilePath::FromUtf8((root / "Project").generic_string()),
                           FilePath::FromUtf8((root / "ScriptSys").generic_string())) &&
               lua.InitLua();
    }
    fs::path root;
};

// Reduces a "call" event to one string to compare. An error raised by the client becomes "client
// error: ..." so that it cannot pass for a tool's answer. Content that is not exactly one text
// item, such as an image, gives the empty string.
std::string ToolText(const rapidjson::Value& call) {
    if (!call.HasMember("result"))
        return call.HasMember("error") ? std::string("client error: ") + call["error"].GetString() : "";
    const auto& content = call["result"]["content"];
    if (!content.IsArray() || content.Size() != 1 || !content[0].HasMember("text"))
        return "";
    return content[0]["text"].GetString();
}

// The test thread plays everything around the service: it reads the script's event lines, delivers
// the pretend client's replies, serves frames and supplies screenshots. The events are only
// collected in the loop and judged after it, so a failed check cannot stop the serving while the
// script still waits for answers.
TEST_F(McpSdkTest, TheOfficialClientDrivesTheServerRole) {
    LuaState serverLua(true, nullptr);
    LuaState clientLua(false, nullptr);
    ASSERT_TRUE(OpenLua(serverLua));
    ASSERT_TRUE(OpenLua(clientLua));
    McpFixture f(true, "Fully started, loaded and running");
    f.peer.Close(); // the SDK's bridge takes the one connection
    // The close is noticed with a delay. Until the count is 0 the old connection still holds the
    // only place, and the bridge started below could be turned away.
    ASSERT_TRUE(WaitFor([&] { return f.mcp->GetSocketServer().GetClientCount() == 0; }));
    LuaClients clients;
    clients.clientLua = &clientLua;

    // The order matters: the nine calls give callTexts[0] to callTexts[8] below. A call inserted
    // in the middle moves every later index.
    const std::string calls = R"([
        {"name": "get_app_status"},
        {"name": "run_lua_on_server", "arguments": {"code": "print('from server') return 6 * 7"}},
        {"name": "run_lua_on_client", "arguments": {"code": "return 'client ' .. 2", "client_id": 3}},
        {"name": "run_lua_on_client", "arguments": {"code": "return 1", "client_id": 4}},
        {"name": "get_lua_errors"},
        {"name": "capture_screenshot", "arguments": {"camera_pos_x": 1, "camera_pos_y": 50, "max_width": 4}},
        {"name": "capture_screenshot", "arguments": {}},
        {"name": "capture_screenshot", "arguments": {"client_id": 3, "target_object_id": "0123456789abcdef0123456789abcdef"}},
        {"name": "no_such_tool"}
    ])";
    Child node({"node", (kSdkDir / "mcp_client.mjs").string(), kBridgeScript.string(), std::to_string(f.mcp->GetPort()),
                calls, "--protocol", "--second", "--wait-close"});
    ASSERT_TRUE(node.Started());

    // Plays the application shell: a JPEG of a small picture for the own view.
    studio::ReadbackPicture picture;
    picture.format = 2;
    picture.width = 8;
    picture.height = 8;
    // Four bytes per pixel, so 8 * 8 * 4 = 256 bytes of one value.
    picture.bytes.assign(8 * 8 * 4, 200);
    std::vector<std::string> lines;
    // The service numbers its captures from 1, so 0 stands for none served yet.
    std::uint64_t servedShot = 0;
    // Keeps a script that hangs from blocking the test run for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!node.Eof() && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<std::string> line = node.Poll(5)) {
            lines.push_back(*line);
            // The script has finished its calls and now waits for the connection to end. Stopping
            // the service from here must reach it as a close, which the "closed" event at the end
            // confirms.
            if (line->find("\"waiting-close\"") != std::string::npos)
                f.mcp->Stop();
            continue;
        }
        // Replies from the previous pass go in before new requests go out; the other way round, a
        // reply would arrive in the pass that asked for it.
        clients.Deliver(*f.mcp);
        studio::ServeMcpOnServer(*f.mcp, &serverLua, clients);
        const studio::LocalScreenshotRequest& shot = f.mcp->GetLocalScreenshot();
        // The sequence number tells a new capture from one already served, so each request gets
        // one picture.
        if (shot.active && f.mcp->GetLocalScreenshotSequence() != servedShot) {
            servedShot = f.mcp->GetLocalScreenshotSequence();
            f.mcp->OnScreenshotCaptured(
                studio::EncodeReadbackJPEG(picture, shot.maxWidth, shot.maxHeight, shot.jpegQuality));
        }
    }
    EXPECT_EQ(node.Wait(), 0);

    std::map<std::string, std::vector<std::string>> events;
    std::vector<std::string> callTexts;
    std::string imageData;
    for (const std::string& l : lines) {
        // Each line is a JSON object of its own, with the kind of event in "event".
        rapidjson::Document d;
        d.Parse(l.c_str());
        ASSERT_TRUE(d.IsObject()) << l;
        const std::string event = d["event"].GetString();
        events[event].push_back(l);
        if (event == "initialized") {
            EXPECT_STREQ(d["serverInfo"]["name"].GetString(), "korvane");
            EXPECT_STREQ(d["serverInfo"]["version"].GetString(), "76.0.1614");
            EXPECT_TRUE(d["capabilities"].HasMember("tools"));
        } else if (event == "tools") {
            ASSERT_EQ(d["names"].Size(), 5u);
            EXPECT_STREQ(d["names"][0].GetString(), "get_app_status");
            EXPECT_STREQ(d["names"][4].GetString(), "get_lua_errors");
        } else if (event == "call") {
            // An event without a result falls back to its "event" member, a string, which fails
            // the IsArray() test below. Both branches are references, so nothing is copied.
            const auto& content = d.HasMember("result") ? d["result"]["content"] : d["event"];
            if (content.IsArray() && content.Size() == 1 && content[0].HasMember("data"))
                imageData = content[0]["data"].GetString();
            // Also pushed for an image, as an empty string, so that the position in callTexts
            // stays the position of the call.
            callTexts.push_back(ToolText(d));
        } else if (event == "second") {
            EXPECT_TRUE(d["refused"].GetBool()) << l;
        } else if (event == "ping") {
            EXPECT_TRUE(d["ok"].GetBool()) << l;
        } else if (event == "unknown-method") {
            // The SDK raises the service's JSON-RPC error as its own.
            EXPECT_FALSE(d["ok"].GetBool()) << l;
            ASSERT_TRUE(d.HasMember("code") && d["code"].IsInt()) << l;
            EXPECT_EQ(d["code"].GetInt(), -32601) << l;
            EXPECT_NE(std::string(d["error"].GetString()).find("Method not found"), std::string::npos) << l;
        } else if (event == "big-request") {
            // Answered at once with an error, so the client does not wait for ever.
            EXPECT_FALSE(d["ok"].GetBool()) << l;
            ASSERT_TRUE(d.HasMember("code") && d["code"].IsInt()) << l;
            EXPECT_EQ(d["code"].GetInt(), -32600) << l;
            EXPECT_EQ(std::string(d["error"].GetString()).find("timed out"), std::string::npos) << l;
        } else {
            EXPECT_NE(event, "failed") << l;
        }
    }
    // Nine calls from the list and two more status calls, made after the big request and after the
    // second bridge. The count has to be right before the indexing below.
    ASSERT_EQ(callTexts.size(), 11u) << testing::PrintToString(lines);
    EXPECT_EQ(callTexts[0], "Server, Fully started, loaded and running");
    // The number's closing quotation mark is left out, so "42" and "42.0" both match.
    EXPECT_NE(callTexts[1].find("\"result\":[\"42"), std::string::npos) << callTexts[1];
    EXPECT_NE(callTexts[1].find("from server"), std::string::npos) << callTexts[1];
    EXPECT_EQ(callTexts[2], "{\"result\":[\"client 2\"],\"print\":[],\"error\":[]}");
    EXPECT_EQ(callTexts[3], "Error: client 4 not found");
    EXPECT_NE(callTexts[4].find("\"client_errors\":[\"[client id:3] client went wrong\"]"), std::string::npos)
        << callTexts[4];
    EXPECT_EQ(callTexts[5], ""); // an image
    // The base64 form of the bytes ff d8 ff, with which a JPEG begins.
    EXPECT_EQ(imageData.rfind("/9j/", 0), 0u) << imageData.substr(0, 16);
    EXPECT_EQ(callTexts[6], "Error: capture_screenshot needs either camera_pos_*/camera_rot_* or target_object_id");
    EXPECT_EQ(callTexts[7], "Error: no object with id 0123456789abcdef0123456789abcdef");
    EXPECT_EQ(callTexts[8], "Error: unknown tool name: no_such_tool");
    EXPECT_EQ(callTexts[9], "Server, Fully started, loaded and running");  // after the 10 MiB request
    EXPECT_EQ(callTexts[10], "Server, Fully started, loaded and running"); // after the second bridge
    for (const char* event : {"ping", "unknown-method", "big-request"})
        EXPECT_EQ(events[event].size(), 1u) << event;
    EXPECT_EQ(events["second"].size(), 1u);
    EXPECT_EQ(events["closed"].size(), 1u) << "stopping the service did not close the client";
}

// The call list is empty, and the loop neither serves frames nor delivers replies. A request that
// needed the frame would therefore never be answered, and the script would run into the deadline.
TEST_F(McpSdkTest, TheOfficialClientGetsProtocolAnswersFromTheClientRole) {
    McpFixture f(false, "Connecting");
    f.peer.Close(); // the SDK's bridge takes the one connection
    ASSERT_TRUE(WaitFor([&] { return f.mcp->GetSocketServer().GetClientCount() == 0; }));
    Child node({"node", (kSdkDir / "mcp_client.mjs").string(), kBridgeScript.string(), std::to_string(f.mcp->GetPort()),
                "[]", "--protocol"});
    ASSERT_TRUE(node.Started());
    std::map<std::string, std::vector<std::string>> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!node.Eof() && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<std::string> line = node.Poll(5)) {
            rapidjson::Document d;
            d.Parse(line->c_str());
            ASSERT_TRUE(d.IsObject()) << *line;
            events[d["event"].GetString()].push_back(*line);
        }
        // Nothing of these reaches the frame: every answer comes from the socket thread.
        EXPECT_EQ(f.mcp->GetQueuedCount(), 0u);
    }
    EXPECT_EQ(node.Wait(), 0);
    // Each row: the event and a part of its line.
    const std::pair<const char*, const char*> expected[] = {
        {"ping", "\"ok\":true"},
        {"unknown-method", "\"code\":-32601"},
        {"big-request", "\"code\":-32600"},
        {"call", "Client, Connecting"},
    };
    // Each event must occur exactly once. The "call" line comes from the script's protocol steps,
    // since the list passed to it holds no calls.
    for (const auto& [event, part] : expected) {
        ASSERT_EQ(events[event].size(), 1u) << event;
        EXPECT_NE(events[event][0].find(part), std::string::npos) << events[event][0];
    }
    // The streamed message is evaluated only if the check fails, and then there is an element 0 to
    // show.
    EXPECT_TRUE(events["failed"].empty()) << events["failed"][0];
}

} // namespace
} // namespace yq::test
