// The MCP service's calls for the other process over the scene stream: a real server
// and a real client joined on 127.0.0.1, each with an MCP service in its role, frames
// driven by the test, the agent played by a raw peer on the service's socket.

#include "McpChildProcess.h"
#include "McpFixture.h"

#include "Studio/Client/ClientTestSupport.h"
#include "Studio/Server/ServerTestSupport.h"

#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/File/TempDir.h"
#include "Core/Script/LuaState.h"
#include "Core/YQType.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/SceneMessages.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"
#include "Studio/App/McpWire.h"
#include "Studio/Client/Client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace yq::studio {
namespace {

namespace fs = std::filesystem;

// A standalone server grants its clients Edit, which runs Lua in the server; a remote
// server grants View.
class McpWire : public servertest::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        client_test::EnsureClientTypes(false);
        const fs::path sys = clientData_.Path().JoinUTF8("ScriptSys").Native();
        fs::create_directories(sys);
        fs::copy_file(fs::path(YQ_TEST_DATA_DIR) / "ScriptSys/errorHandler.lua", sys / "errorHandler.lua");
        std::ofstream(sys / "bootstrap.lua") << "Callbacks = Callbacks or {}\n";
        processCommandLine_ = std::make_unique<CommandLine>("", "prog");
        Assets::AddSource(clientData_.Path().ToUTF8(), "Client Data", false, false, true, true);
    }
    void TearDown() override {
        if (client_)
            client_->Deinit();
        client_.reset();
        Client::SetShell({});
        CommandLine::SetProcessWide(nullptr);
        ServerFixture::TearDown();
    }

    // A server (standalone or not) and a client connected to it, fully started.
    void Join(bool standalone) {
        ServerEnvironment env = Environment("-server-port=0 -no-connection-ticket", standalone);
        server_ = std::make_unique<Server>(std::move(env));
        server_->mcpReplies = std::make_shared<McpReplyRouter>([this] { return serverMcp_; }, true);
        server_->Init();
        ASSERT_TRUE(server_->HasSceneStreamListener());
        ClientShell shell;
        shell.appDataFolder = clientData_.Path();
        shell.userDataFolder = userData_.Path();
        shell.inProcessServerPorts = [this](std::uint16_t& voxel, std::uint16_t& scene) {
            voxel = server_->GetVoxelStreamPort();
            scene = server_->GetSceneStreamPort();
            return true;
        };
        Client::SetShell(shell);
        // The client reads the process's options; the server's ("server-port") are its own.
        CommandLine::SetProcessWide(processCommandLine_.get());
        client_ = std::make_unique<Client>();
        client_->SetMcpReplies(std::make_shared<McpReplyRouter>([this] { return clientMcp_; }, false));
        client_->Init(false);
        client_->ConnectStreams("");
        const bool joined =
            FramesUntil([&] { return client_->IsFullyStarted() && server_->clientContexts.size() == 1; });
        ASSERT_TRUE(joined) << "the client joins the server: contexts " << server_->clientContexts.size()
                            << ", started " << client_->IsFullyStarted() << ", status "
                            << client_->GetConnectionStatus();
        clientId_ = static_cast<std::uint64_t>(client_->GetID());
        ASSERT_NE(clientId_, 0u);
    }

    // One frame of both programs, the MCP services' steps where the program makes them.
    void Frame() {
        server_->EarlyUpdate();
        server_->Update();
        if (serverMcp_) {
            ServerMcpChannel channel(*server_);
            ServeMcpOnServer(*serverMcp_, server_->GetLuaState(), channel);
        }
        server_->LateUpdate();
        client_->ProcessConnectionEvents();
        client_->ReceiveUIandSyncMessages();
        if (clientMcp_) {
            ClientMcpChannel channel(*client_);
            ServeMcpOnClient(*clientMcp_, client_->GetLuaState(), channel);
        }
        client_->SendMessages();
    }
    // Bounded by time, not by a frame count: on a loaded machine the stream threads
    // may need many more frames to deliver than when it is idle; the deadline only ends
    // a hang.
    bool FramesUntil(const std::function<bool()>& done, double seconds = 120.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // Runs frames until the agent's next answer line arrives.
    std::optional<std::string> AwaitLine(test::McpFixture& f) {
        std::optional<std::string> line;
        FramesUntil([&] {
            if (!line)
                line = f.peer.ReadLine(0.005);
            return line.has_value();
        });
        return line;
    }
    // Sends a tool call and runs frames until its answer arrives.
    std::string Ask(test::McpFixture& f, const std::string& tool, const std::string& args) {
        f.Queue(test::McpFixture::Call(++callId_, tool, args));
        const std::optional<std::string> line = AwaitLine(f);
        if (!line)
            return "(no answer)";
        rapidjson::Document d;
        d.Parse(line->c_str());
        if (!d.IsObject() || !d.HasMember("result"))
            return "(not a result) " + *line;
        const auto& c = d["result"]["content"][0];
        if (c["type"] == "image")
            return std::string("image:") + c["mimeType"].GetString();
        return c["text"].GetString();
    }

    test::TempDir clientData_;
    test::TempDir userData_;
    std::unique_ptr<CommandLine> processCommandLine_;
    std::unique_ptr<Client> client_;
    std::uint64_t clientId_ = 0;
    MCP* serverMcp_ = nullptr;
    MCP* clientMcp_ = nullptr;
    int callId_ = 0;
};

TEST_F(McpWire, RunLuaOnServerFromAClientIsAnsweredOrRefusedByThePermission) {
    struct Case {
        bool standalone;
        std::string code;
        std::string expected;
    };
    const Case cases[] = {
        {true, "return 1 + 1", R"({"result":["2"],"print":[],"error":[]})"},
        {true, "print('hi') return 'ok'", R"({"result":["ok"],"print":["hi"],"error":[]})"},
        {false, "return 1 + 1", "needs the DevDebug permission"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + (c.standalone ? " (standalone)" : " (remote)"));
        Join(c.standalone);
        test::McpFixture agent(false);
        clientMcp_ = agent.mcp.get();
        const std::string answer = Ask(agent, "run_lua_on_server", "{\"code\":\"" + c.code + "\"}");
        EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
        clientMcp_ = nullptr;
        client_->Deinit();
        client_.reset();
        server_.reset();
    }
}

TEST_F(McpWire, ServerErrorsReachAClientAgentWithItsOwn) {
    Join(true);
    std::string error;
    // A callback failing in the ordinary running is what the service collects.
    ASSERT_TRUE(server_->GetLuaState()->DoScript("__callSafely(function() error('server side broke') end)", error))
        << error;
    test::McpFixture agent(false);
    clientMcp_ = agent.mcp.get();
    const std::string answer = Ask(agent, "get_lua_errors", "{}");
    EXPECT_NE(answer.find("server side broke"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"client_errors\""), std::string::npos) << answer;
}

TEST_F(McpWire, AServerAgentRunsLuaOnItsClientAndCollectsItsErrors) {
    Join(false);
    std::string error;
    // A callback failing in the ordinary running is what the service collects.
    ASSERT_TRUE(client_->GetLuaState()->DoScript("__callSafely(function() error('client side broke') end)", error))
        << error;
    if (!server_->GetScene())
        server_->CreateScene(nullptr, nullptr, nullptr, nullptr);
    auto plain = server_->GetScene()->CreateObject(server_->GetScene()->GetRoot().get(), "Plain");
    const std::string plainId = plain->GetId().ToString();
    test::McpFixture agent(true);
    serverMcp_ = agent.mcp.get();
    const std::string id = std::to_string(clientId_);
    struct Case {
        std::string tool, args, expected;
    };
    const Case cases[] = {
        {"run_lua_on_client", "{\"client_id\":" + id + ",\"code\":\"return 6 * 7\"}",
         R"({"result":["42"],"print":[],"error":[]})"},
        {"run_lua_on_client", "{\"client_id\":" + id + ",\"code\":\"print('on the client') return nil\"}",
         R"("print":["on the client"])"},
        {"run_lua_on_client", "{\"client_id\":999999,\"code\":\"return 1\"}", "Error: client 999999 not found"},
        {"get_lua_errors", "{}", "[client id:" + id + "] "},
        {"get_lua_errors", "{}", "client side broke"},
        {"capture_screenshot", "{\"client_id\":999999}", "Error: client 999999 not found"},
        {"capture_screenshot",
         "{\"client_id\":" + id + ",\"target_object_id\":\"{00000000-0000-0000-0000-000000000123}\"}",
         "Error: no object with id 00000000000000000000000000000123"},
        {"capture_screenshot", "{\"client_id\":" + id + ",\"target_object_id\":\"" + plainId + "\"}",
         "Error: object " + plainId + " (Plain) has no voxel content to frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.args);
        const std::string answer = Ask(agent, c.tool, c.args);
        EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
    }
}

TEST_F(McpWire, ClientScreenshotsComeBackOrFailWhenTheClientLeaves) {
    Join(false);
    test::McpFixture agent(true);
    serverMcp_ = agent.mcp.get();
    const std::string args = "{\"client_id\":" + std::to_string(clientId_) + ",\"jpg_quality\":70}";

    // The client's capture answers with its picture.
    agent.Queue(test::McpFixture::Call(++callId_, "capture_screenshot", args));
    ASSERT_TRUE(FramesUntil([&] { return client_->GetScreenshotCapture().pending; }));
    EXPECT_EQ(client_->GetScreenshotCapture().quality, 70);
    client_->OnScreenshotCaptured({0xFF, 0xD8, 0xFF, 0xD9});
    std::optional<std::string> line;
    ASSERT_TRUE((line = AwaitLine(agent)).has_value());
    EXPECT_NE(line->find("\"type\":\"image\""), std::string::npos) << *line;
    EXPECT_NE(line->find("/9j/2Q=="), std::string::npos) << "the client's bytes, base64";

    // A failed capture is reported as such.
    agent.Queue(test::McpFixture::Call(++callId_, "capture_screenshot", args));
    ASSERT_TRUE(FramesUntil([&] { return client_->GetScreenshotCapture().pending; }));
    client_->OnScreenshotCaptured({});
    ASSERT_TRUE((line = AwaitLine(agent)).has_value());
    EXPECT_NE(line->find("Error: screenshot capture failed"), std::string::npos) << *line;

    // The client leaves while its picture is owed: the call ends at once.
    agent.Queue(test::McpFixture::Call(++callId_, "capture_screenshot", args));
    ASSERT_TRUE(FramesUntil([&] { return client_->GetScreenshotCapture().pending; }));
    client_->Deinit();
    for (int i = 0; i < 2000 && !(line = agent.peer.ReadLine(0.005)).has_value(); ++i) {
        server_->EarlyUpdate();
        ServerMcpChannel channel(*server_);
        ServeMcpOnServer(*serverMcp_, server_->GetLuaState(), channel);
        server_->LateUpdate();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->find("Error: screenshot capture failed on client " + std::to_string(clientId_)),
              std::string::npos)
        << *line;
    EXPECT_EQ(agent.clock, 100.0) << "no time-out was needed";
}

// A server's request with a pose or a target reaches the client's capture camera; a
// target the client cannot frame ends the call with the client's reason.
TEST_F(McpWire, AServerScreenshotRequestCarriesItsCameraToTheClient) {
    Join(false);
    if (!server_->GetScene())
        server_->CreateScene(nullptr, nullptr, nullptr, nullptr);
    auto rock = server_->GetScene()->CreateObject(server_->GetScene()->GetRoot().get(), "Rock");
    rock->AddComponent<scene::VoxelData>();
    test::McpFixture agent(true);
    serverMcp_ = agent.mcp.get();
    const std::string id = std::to_string(clientId_);

    agent.Queue(test::McpFixture::Call(++callId_, "capture_screenshot",
                                       "{\"client_id\":" + id +
                                           ",\"camera_pos_x\":1,\"camera_pos_y\":2,\"camera_pos_z\":3,"
                                           "\"camera_rot_x\":10,\"camera_rot_y\":-20,\"camera_rot_z\":0}"));
    ASSERT_TRUE(FramesUntil([&] { return client_->GetScreenshotCapture().pending; }));
    Client::CaptureCamera camera = client_->GetCaptureCamera();
    EXPECT_TRUE(camera.fromServer);
    EXPECT_FALSE(camera.useCurrentCamera);
    EXPECT_FALSE(camera.frameTarget);
    EXPECT_EQ(camera.position[2], 3.0f);
    EXPECT_EQ(camera.rotation[1], -20.0f);
    client_->OnScreenshotCaptured({0xFF, 0xD8, 0xFF, 0xD9});
    std::optional<std::string> line;
    ASSERT_TRUE((line = AwaitLine(agent)).has_value());
    EXPECT_NE(line->find("\"type\":\"image\""), std::string::npos) << *line;

    // Framing: the server's scene knows the object; the client frames it and fails.
    const std::string target = rock->GetId().ToString();
    agent.Queue(test::McpFixture::Call(++callId_, "capture_screenshot",
                                       "{\"client_id\":" + id + ",\"target_object_id\":\"" + target +
                                           "\",\"target_distance\":12}"));
    ASSERT_TRUE(FramesUntil([&] { return client_->GetScreenshotCapture().pending; }));
    camera = client_->GetCaptureCamera();
    EXPECT_TRUE(camera.fromServer && camera.frameTarget);
    EXPECT_EQ(camera.target, rock->GetId());
    EXPECT_EQ(camera.distance, 12.0f);
    client_->FailServerCapture("object " + target + " (Rock) is not streamed yet - retry");
    EXPECT_FALSE(client_->GetScreenshotCapture().pending);
    ASSERT_TRUE((line = AwaitLine(agent)).has_value());
    EXPECT_NE(line->find("Error: object " + target + " (Rock) is not streamed yet - retry"), std::string::npos) << *line;

    // The client's own captures keep its view and are not failed by a framing step.
    client_->RequestScreenshot(0, 0, 90);
    EXPECT_FALSE(client_->GetCaptureCamera().fromServer);
    client_->FailServerCapture("nothing to frame");
    EXPECT_TRUE(client_->GetScreenshotCapture().pending);
}

// The official MCP client in both roles over a real scene stream: in the client role
// it runs Lua on the server and collects the server's errors, in the server role it
// runs Lua on the connected client and collects that client's errors.
TEST_F(McpWire, TheOfficialClientReachesTheOtherProgramInBothRoles) {
    if (!test::SdkInstalled())
        FAIL() << "the MCP SDK is not installed: run scripts/install-deps.sh (npm ci in " << test::kSdkDir << ")";
    Join(true);
    std::string error;
    ASSERT_TRUE(server_->GetLuaState()->DoScript("__callSafely(function() error('server went wrong') end)", error));
    ASSERT_TRUE(client_->GetLuaState()->DoScript("__callSafely(function() error('client went wrong') end)", error));

    // The calls' answer texts, in order, from one run of the client script.
    const auto drive = [&](test::McpFixture& agent, const std::string& calls) {
        agent.peer.Close(); // the SDK's bridge takes the one connection
        EXPECT_TRUE(test::WaitFor([&] { return agent.mcp->GetSocketServer().GetClientCount() == 0; }));
        test::Child node({"node", (test::kSdkDir / "mcp_client.mjs").string(), test::kBridgeScript.string(),
                          std::to_string(agent.mcp->GetPort()), calls});
        EXPECT_TRUE(node.Started());
        std::vector<std::string> texts;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!node.Eof() && std::chrono::steady_clock::now() < deadline) {
            if (std::optional<std::string> l = node.Poll(2)) {
                rapidjson::Document d;
                d.Parse(l->c_str());
                EXPECT_TRUE(d.IsObject()) << *l;
                if (!d.IsObject())
                    continue;
                EXPECT_STRNE(d["event"].GetString(), "failed") << *l;
                if (std::string(d["event"].GetString()) == "call")
                    texts.push_back(d.HasMember("result") ? d["result"]["content"][0]["text"].GetString()
                                                          : "client error");
                continue;
            }
            Frame();
        }
        EXPECT_EQ(node.Wait(), 0);
        return texts;
    };

    {
        test::McpFixture agent(false);
        clientMcp_ = agent.mcp.get();
        const std::vector<std::string> texts = drive(agent, R"([
            {"name": "run_lua_on_server", "arguments": {"code": "print('on the server') return 40 + 2"}},
            {"name": "get_lua_errors"}
        ])");
        clientMcp_ = nullptr;
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], R"({"result":["42"],"print":["on the server"],"error":[]})");
        EXPECT_NE(texts[1].find("client went wrong"), std::string::npos) << texts[1];
        EXPECT_NE(texts[1].find("\"server_errors\":[\"[string"), std::string::npos) << texts[1];
        EXPECT_NE(texts[1].find("server went wrong"), std::string::npos) << texts[1];
    }
    {
        test::McpFixture agent(true);
        serverMcp_ = agent.mcp.get();
        const std::string id = std::to_string(clientId_);
        const std::vector<std::string> texts = drive(agent, R"([
            {"name": "run_lua_on_client", "arguments": {"code": "return 'client ' .. 7", "client_id": )" + id + R"(}},
            {"name": "get_lua_errors"}
        ])");
        serverMcp_ = nullptr;
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], R"({"result":["client 7"],"print":[],"error":[]})");
        EXPECT_NE(texts[1].find("[client id:" + id + "] [string"), std::string::npos) << texts[1];
        EXPECT_NE(texts[1].find("client went wrong"), std::string::npos) << texts[1];
    }
}

// Answers a client was not asked for are dropped: a client cannot end another's call
// or slip a result in.
TEST_F(McpWire, UnaskedAnswersOfAClientAreDropped) {
    Join(false);
    test::McpFixture agent(true);
    serverMcp_ = agent.mcp.get();
    auto context = server_->GetClientContext(clientId_);
    ASSERT_TRUE(context);
    XFile m;
    m.Save(static_cast<std::uint16_t>(network::UIChunkKind::RunLuaOnClientFromServerResult));
    McpRunRecord forged;
    forged.clientId = 424242;
    forged.results = {"forged"};
    network::WriteRunRecord(m, forged);
    m.Save(static_cast<std::uint16_t>(network::UIChunkKind::MCPScreenshotResult));
    network::WriteScreenshotResult(m, "jpeg", "");
    m.Save(static_cast<std::uint16_t>(network::UIChunkKind::GetLuaErrorsFromClientResult));
    network::WriteTextList(m, {"forged error"});
    bool written = false;
    EXPECT_TRUE(context->ReceiveMessage(m, written));
    EXPECT_FALSE(context->mcpRunAwaited || context->mcpScreenshotAwaited || context->mcpErrorsAwaited);

    // The asked client's real answer still comes through afterwards.
    const std::string answer =
        Ask(agent, "run_lua_on_client", "{\"client_id\":" + std::to_string(clientId_) + ",\"code\":\"return 5\"}");
    EXPECT_EQ(answer, R"({"result":["5"],"print":[],"error":[]})");
}

} // namespace
} // namespace yq::studio
