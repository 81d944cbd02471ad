// The client's network road: endpoint choice, connect generations and the status
// texts, the scene-stream message store and its ordered pass, every UI chunk the
// client reads or writes, the sync records and the version gate, the initial asset
// sync, the Client Lua class and the standalone step; end to end against an in-test
// server on 127.0.0.1.

#include "Studio/Client/Client.h"
#include "ClientTestSupport.h"
#include "Studio/Client/StandaloneServer.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/Asset/ZmaFile.h"
#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"
#include "Network/Stream/LocalHttpServer.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/TessaryManager.h"
#include "Render/RenderStats.h"
#include "Render/ShaderErrorLog.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace yq::studio {
namespace {

namespace fs = std::filesystem;

// Runs a client's connection and receive steps until `done` holds (the stream threads
// deliver in between). The pause between passes only yields to those threads; the
// bound is a safety net for a hang (minutes, far past any loaded machine), not a
// deadline. Without a client it only waits for `done`.
bool PumpClientUntil(Client* client, const std::function<bool()>& done) {
    for (int i = 0; i < 60000 && !done(); ++i) {
        if (client) {
            client->ProcessConnectionEvents();
            client->ReceiveUIandSyncMessages();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}
using namespace client_test;
using State = network::ClientStream::ClientState;

class ScopedCommandLine {
public:
    explicit ScopedCommandLine(const std::string& text) : cl_(text, "prog") { CommandLine::SetProcessWide(&cl_); }
    ~ScopedCommandLine() { CommandLine::SetProcessWide(nullptr); }

private:
    CommandLine cl_;
};

// ---- message builders ----------------------------------------------------------------------

XFile UIMessage(std::uint32_t id) {
    XFile m;
    m.Save<std::uint32_t>(kUIChunkWord);
    m.Save<std::uint32_t>(id);
    return m;
}

XFile SyncMessage(std::uint32_t id, std::uint32_t version) {
    XFile m;
    m.Save<std::uint32_t>(kSyncChunkWord);
    m.Save<std::uint32_t>(id);
    m.Save<std::uint32_t>(version);
    return m;
}

void Kind(XFile& m, UIChunkKind k) { m.Save<std::uint16_t>(static_cast<std::uint16_t>(k)); }

void Hello(XFile& m, std::uint64_t clientId, std::uint16_t permission, const Guid& tessary,
           const std::vector<std::pair<Guid, std::uint64_t>>& assets) {
    Kind(m, UIChunkKind::Hello);
    m.Save<std::uint64_t>(clientId);
    m.Save<std::uint16_t>(permission);
    yq::XFileWrite(m, tessary);
    m.SaveString("frame-7");
    m.Save<std::uint32_t>(static_cast<std::uint32_t>(assets.size()));
    for (const auto& [id, size] : assets) {
        yq::XFileWrite(m, id);
        m.Save<std::uint64_t>(size);
    }
}

struct BundleFile {
    std::string path, content;
};

void LuaScripts(XFile& m, std::uint32_t version, const std::vector<BundleFile>& files, bool compress,
                bool corrupt = false) {
    Kind(m, UIChunkKind::LuaScripts);
    m.Save<std::uint32_t>(version);
    m.Save<std::uint32_t>(static_cast<std::uint32_t>(files.size()));
    if (files.empty())
        return;
    XFile bundle;
    for (const BundleFile& f : files) {
        // The same file keeps its id from one bundle to the next, as on a server.
        ZmaFile z = ZmaFile::Make(fs::path(f.path).filename().string(),
                                  Guid(std::hash<std::string>{}(f.path) | 1, 1), 152);
        z.XFileWrite(bundle);
        bundle.SaveString(f.path);
        bundle.SaveString(f.content);
    }
    m.Save<std::uint8_t>(compress ? 1 : 0);
    if (compress) {
        XFile packed;
        bundle.Compress(packed, 3);
        std::string bytes = packed.Data();
        if (corrupt)
            bytes = bytes.substr(0, bytes.size() / 2);
        m.WriteString(bytes);
    } else {
        m.WriteString(bundle.Data());
    }
}

void SyncPath(XFile& m, const std::vector<std::pair<Guid, std::string>>& leafFirst) {
    m.Save<std::uint32_t>(static_cast<std::uint32_t>(leafFirst.size()));
    for (const auto& [id, name] : leafFirst) {
        yq::XFileWrite(m, id);
        m.SaveString(name);
    }
}

// ---- fixture ----------------------------------------------------------------------------------

class ClientNetworkTest : public ::testing::Test {
protected:
    ClientNetworkTest() {
        EnsureClientTypes(false);
        WriteScriptSys(appData_, "Callbacks = Callbacks or {}\nbooted = (booted or 0) + 1\n");
        WriteText(appData_.Str("ScriptSys/secret.lua"), "original");
        shell_.appDataFolder = appData_.Path();
        shell_.userDataFolder = userData_.Path();
        shell_.setAppStatus = [this](const std::string& s) { appStatus_ = s; };
        Client::SetShell(shell_);
        Assets::AddSource(appData_.Path().ToUTF8(), "App Data", false, false, true, true);
    }
    ~ClientNetworkTest() override {
        Client::SetShell({});
        Assets::ClearSources();
    }
    void Install() { Client::SetShell(shell_); }

    void Deliver(Client& c, XFile m) { c.OnClientBinMessage(m, {}); }
    // The client's receive pass, run until no file of a LuaScripts chunk waits to be
    // written (a few are written per pass). The bound only stops a hang.
    static void PumpScripts(Client& c) {
        c.ReceiveUIandSyncMessages();
        for (int i = 0; i < 1000000 && c.HasPendingScriptFiles(); ++i)
            c.ReceiveUIandSyncMessages();
        ASSERT_FALSE(c.HasPendingScriptFiles());
    }

    test::TempDir appData_;
    test::TempDir userData_;
    ClientShell shell_;
    std::string appStatus_;
};

// ---- pure rules -------------------------------------------------------------------------------

TEST(ClientConnectionRules, EngineBuildCheck) {
    const std::string a(40, 'a'), b(40, 'b'), zero(40, '0');
    struct Case {
        std::string serverCommit, serverBranch, clientCommit, clientBranch;
        bool pass, sameBranch;
    };
    const Case cases[] = {
        {"", "x", a, "x", true, false},                                    // server names no commit
        {b, "x", zero, "x", true, false},                                  // client build unknown
        {a, "x", a, "y", true, false},                                     // same commit
        {b, "release/iteration12", a, "release/iteration12", true, true},  // one numbered release
        {b, "release/iteration", a, "release/iteration", false, false},    // nothing after the prefix
        {b, "release/iteration1a", a, "release/iteration1a", false, false}, // not all digits
        {b, "release/iteration12", a, "release/iteration13", false, false}, // different branches
        {b, "release/rorevazaz076", a, "release/rorevazaz076", true, true}, // this build's own branch
        {b, "release/rorevazaz", a, "release/rorevazaz", false, false},      // a name without a number
        {b, "release/076", a, "release/076", false, false},                  // a number without a name
    };
    for (const Case& c : cases) {
        const EngineBuildCheck r = CheckEngineBuild(c.serverCommit, c.serverBranch, {c.clientCommit, c.clientBranch});
        EXPECT_EQ(r.pass, c.pass) << c.serverBranch << " " << c.serverCommit.substr(0, 1);
        EXPECT_EQ(r.sameReleaseBranch, c.sameBranch) << c.serverBranch;
    }
}

TEST(ClientConnectionRules, HandoffIds) {
    const std::string ok64(64, 'a');
    const std::pair<std::string, std::string> cases[] = {
        {"https://w/play?h=abc-_9", "abc-_9"},
        {"https://w/play?x=1&h=" + ok64, ok64},
        {"https://w/play?h=" + ok64 + "a", ""},  // 65 characters
        {"https://w/play?h=a.b", ""},            // a '.'
        {"https://w/play?h=", ""},
        {"https://w/play#?h=abc", ""},           // after the fragment
        {"https://w/play?hh=abc&h=def", "def"},
        {"https://w/play", ""},
        {"https://w/play?", ""},
    };
    for (const auto& [url, id] : cases)
        EXPECT_EQ(HandoffIdFromUrl(url), id) << url;
}

TEST(ClientConnectionRules, StatusTexts) {
    EXPECT_EQ(StateDetailText(0, "waiting here"), "Waiting here");
    EXPECT_EQ(StateDetailText(1, ""), "Connecting");
    EXPECT_EQ(StateDetailText(2, ""), "Failed to connect");
    EXPECT_EQ(StateDetailText(3, "x"), "");
    EXPECT_EQ(StateDetailText(4, ""), "Ready to acknowledge");
    EXPECT_EQ(StateDetailText(5, ""), "Connected");
    EXPECT_EQ(StateDetailText(6, ""), "Disconnected for unknown reason");
    EXPECT_EQ(StateDetailText(7, "x"), "");
    const std::pair<const char*, const char*> words[] = {
        {"queued", "Server waiting in queue to run."}, {"boot", "Server is being booted."},
        {"download", "Server is downloading Tessary data."}, {"init", "Server is booting up."},
        {"launch", "Server is booting up."}, {"ready", "Server ready for connections."},
        {"paused", "Paused"},
    };
    for (const auto& [w, t] : words)
        EXPECT_EQ(ManagerStatusText(w), t) << w;
    EXPECT_EQ(FormatMilliseconds(0.0129), "12 ms");
    EXPECT_EQ(FormatMilliseconds(-0.0019), "-1 ms");
    EXPECT_STREQ(ChunkKindName(26), "SceneResyncRequest");
    EXPECT_STREQ(ChunkKindName(27), "Unknown");
    for (const char* bad : {"", "/etc/x.lua", "../x.lua", "a/../x.lua", "a//b.lua", "./a.lua", "a\\b.lua", "c:x.lua"})
        EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
    EXPECT_TRUE(IsSafeRelativePath("UI/Windows/Main.lua"));
    EXPECT_EQ(ClientPermissionFromText("Edit"), ClientPermission::Edit);
    EXPECT_EQ(ClientPermissionFromText("DevDebug"), ClientPermission::DevDebug);
    for (const char* t : {"View", "edit", "", "Edit "})
        EXPECT_EQ(ClientPermissionFromText(t), t == std::string("View") ? ClientPermission::View : ClientPermission::View);
}

// ---- endpoints and attempts ------------------------------------------------------------------

TEST_F(ClientNetworkTest, EndpointChoicePerOption) {
    struct Case {
        const char* options;
        const char* url;
        std::string sceneHost, voxelHost;
        std::uint16_t scenePort, voxelPort;
        bool byUrl;
    };
    const Case cases[] = {
        {"--server-ip=127.0.0.2 --server-port=41000", "", "127.0.0.2", "127.0.0.2", 41001, 41000, false},
        {"--server-port=6000", "", "127.0.0.1", "127.0.0.1", 6001, 6000, false},
        {"--server-ip=127.0.0.2 --server-port=65534", "", "127.0.0.2", "127.0.0.2", 65535, 65534, false},
        {"--server_url=wss://h/x", "", "wss://h/x_ui", "wss://h/x", 57314, 57313, true},
        {"", "localhost", "localhost", "localhost", 57314, 57313, false},
        {"--connection_ticket=", "", "127.0.0.1", "127.0.0.1", 57314, 57313, false},
    };
    for (const Case& c : cases) {
        ScopedCommandLine cl(c.options);
        Client client;
        client.ConnectStreams(c.url);
        client.WaitForConnectTasks();
        network::ClientStream* scene = GetSceneStream();
        network::ClientStream* voxel = GetVoxelStream();
        EXPECT_EQ(scene->GetHost(), c.sceneHost) << c.options;
        EXPECT_EQ(voxel->GetHost(), c.voxelHost) << c.options;
        EXPECT_EQ(scene->GetPort(), c.scenePort) << c.options;
        EXPECT_EQ(voxel->GetPort(), c.voxelPort) << c.options;
        EXPECT_EQ(scene->IsConnectByUrl(), c.byUrl) << c.options;
        EXPECT_EQ(scene->GetTicket(), "UID-RZQB-NOTPROD") << c.options;
        EXPECT_EQ(scene->GetVersion(), 86u) << c.options;
        EXPECT_EQ(voxel->GetVersion(), 40u) << c.options;
        client.Deinit();
    }
}

// A voxel port whose scene port (one above) does not fit 16 bits is refused by name, not
// wrapped onto other ports (70000 would be 4464, 65535 put the scene stream at 0).
TEST_F(ClientNetworkTest, ServerPortsPastSixteenBitsAreRefused) {
    for (const char* port : {"70000", "65535", "-1", "122849"}) {
        ScopedCommandLine cl(std::string("--server-ip=127.0.0.1 --server-port=") + port);
        Client client;
        test::LogCapture log;
        client.ConnectStreams("");
        client.WaitForConnectTasks();
        client.ProcessConnectionEvents();
        const std::string text = std::string("Option --server-port ") + port + " is out of range";
        EXPECT_TRUE(log.Contains(text)) << port;
        EXPECT_NE(client.GetLastConnectionError().find(text), std::string::npos)
            << port << ": " << client.GetLastConnectionError();
        EXPECT_EQ(GetSceneStream()->GetState(), State::FailedToConnect) << port;
        EXPECT_EQ(GetVoxelStream()->GetState(), State::FailedToConnect) << port;
        EXPECT_EQ(GetSceneStream()->GetPort(), 57314) << port << ": the ports stay as they were";
        EXPECT_EQ(GetVoxelStream()->GetPort(), 57313) << port;
        EXPECT_FALSE(log.Contains("Client: connecting to")) << port << ": no attempt";
        client.Deinit();
    }
}

// Each connection starts with a fresh voxel streaming receiver, before the connect task
// can receive anything; a refused port still starts afresh (nothing of the last
// connection is wanted either way).
TEST_F(ClientNetworkTest, EveryConnectionStartsWithAFreshVoxelReceiver) {
    std::atomic<int> resets{0};
    shell_.resetVoxelReceiver = [&] { ++resets; };
    Install();
    ScopedCommandLine cl("--server-ip=127.0.0.1 --server-port=1");
    Client client;
    EXPECT_EQ(resets.load(), 0);
    client.ConnectStreams("");
    EXPECT_EQ(resets.load(), 1);
    client.WaitForConnectTasks();
    client.ProcessConnectionEvents();
    client.Disconnect("left");
    EXPECT_EQ(resets.load(), 1) << "a disconnect leaves the receiver to the next connection";
    client.ConnectStreams("");
    EXPECT_EQ(resets.load(), 2);
    client.WaitForConnectTasks();
    client.Deinit();
}

TEST_F(ClientNetworkTest, ADisconnectEndsTheAttemptAndItsLateEventsAreSkipped) {
    ScopedCommandLine cl("--server-ip=127.0.0.1 --server-port=1");
    Client client;
    client.ConnectStreams("");
    const std::uint64_t first = client.GetConnectGeneration();
    client.Disconnect("left");
    EXPECT_GT(client.GetConnectGeneration(), first);
    client.WaitForConnectTasks();
    EXPECT_EQ(client.GetLastConnectionError(), "left");
    // The canceled task changed nothing after the disconnect.
    EXPECT_NE(GetSceneStream()->GetState(), State::Connecting);
    // A state change of the old attempt arrives late: nothing acknowledges.
    test::LogCapture log;
    GetSceneStream()->SetClientState(State::ReadyToAcknowledge);
    client.ProcessConnectionEvents();
    EXPECT_FALSE(log.Contains("do not ask for client before"));
}

TEST_F(ClientNetworkTest, ConnectionStatusWhileLookingForALocalServer) {
    ScopedCommandLine cl("");
    shell_.standalone = true;
    Install();
    Client client;
    EXPECT_EQ(client.GetConnectionStatus(), "");
    client.UpdateStandaloneConnection(0.016);
    EXPECT_TRUE(client.IsLookingForLocalServer());
    EXPECT_EQ(client.GetConnectionStatus(), "Connecting");
    EXPECT_EQ(client.GetConnectionStatusDetailed(), "Looking for a running local server.");
    GetSceneStream()->SetClientState(State::FailedToConnect);
    EXPECT_EQ(client.GetConnectionStatus(), "Connecting");
}

// The tessary manager played by a local server: its answer to the connection request
// is set by each case; the device ticket is always given.
TEST_F(ClientNetworkTest, ManagerAnswersBuildCheckAndCancel) {
    std::mutex mutex;
    std::string connection;
    test::LocalHttpServer server([&](const test::HttpRequestSeen& r) {
        std::lock_guard lock(mutex);
        if (r.target.find("get-device-ticket") != std::string::npos)
            return test::HttpAnswer{200, {}, R"({"result":1,"deviceTicket":"dt"})"};
        return test::HttpAnswer{200, {}, connection};
    });
    const network::TessaryEndpoints saved = network::TessaryManager::Instance().Endpoints();
    network::TessaryEndpoints ep = saved;
    ep.defaultApiBase = server.Url("/api/");
    network::TessaryManager::Instance().SetEndpoints(ep);
    shell_.engineCommit = std::string(40, 'a');
    shell_.engineBranch = "release/rorevazaz076";
    Install();
    ScopedCommandLine cl("");
    const std::string b40(40, 'b'), a40(40, 'a');
    struct Case {
        const char* name;
        std::string answer;
        std::string managerStatus, detailed, mismatchUrl, worldDetail;
    };
    const Case cases[] = {
        {"error", R"({"status":"error","message":"World is closed"})", "World is closed", "World is closed", "", ""},
        {"build mismatch",
         R"({"status":"ready","ip":"127.0.0.1","port":1,"portUI":2,"engineCommit":")" + b40 +
             R"(","engineBranch":"release/x","engineManifestUrl":"https://dl.example/m","tessary":{"name":"W","ownerHandle":"o"}})",
         "Client version mismatch",
         "This world runs engine build bbbbbbbbbbbb (release/x). Your client is aaaaaaaaaaaa (release/rorevazaz076). "
         "Download the matching client to connect.",
         "https://dl.example/m", "W by o"},
        {"same build, nothing listening",
         R"({"status":"ready","ip":"127.0.0.1","port":1,"portUI":2,"engineCommit":")" + a40 +
             R"(","tessary":{"name":"W"}})",
         "ready", "Failed to connect", "", "W"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mutex);
            connection = c.answer;
        }
        Client client;
        client.ConnectStreams("https://world.example/w");
        client.WaitForConnectTasks();
        client.ProcessConnectionEvents();
        EXPECT_EQ(GetSceneStream()->GetState(), State::FailedToConnect) << c.name;
        EXPECT_EQ(client.GetManagerStatus(), c.managerStatus) << c.name;
        EXPECT_EQ(client.GetConnectionStatusDetailed(), c.detailed) << c.name;
        EXPECT_EQ(client.GetEngineMismatchUrl(), c.mismatchUrl) << c.name;
        EXPECT_EQ(client.GetConnectStatusDetail(), c.worldDetail) << c.name;
        client.Deinit();
    }
    // Canceled while the server is queued: the task ends after its current request,
    // raises no error and leaves the streams alone.
    {
        std::lock_guard lock(mutex);
        connection = R"({"status":"queued"})";
    }
    Client client;
    client.ConnectStreams("https://world.example/w");
    for (int i = 0; i < 500 && client.GetManagerStatus() != "queued"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(client.GetConnectionStatusDetailed(), "Server waiting in queue to run.");
    client.CancelLoadTessaryByURL();
    client.WaitForConnectTasks();
    client.ProcessConnectionEvents();
    EXPECT_NE(GetSceneStream()->GetState(), State::FailedToConnect);
    EXPECT_EQ(client.GetLastConnectionError(), "");
    client.Deinit();
    network::TessaryManager::Instance().SetEndpoints(saved);
}

// A server that ends within the frames of the connection, before the search for a
// local server has seen it connected: the screen gives the server's reason.
TEST_F(ClientNetworkTest, ALossSoonAfterTheConnectionSaysTheServersReason) {
    ScopedCommandLine cl("");
    shell_.standalone = true;
    Install();
    Client client;
    client.UpdateStandaloneConnection(0.016);
    ASSERT_TRUE(client.IsLookingForLocalServer());
    GetVoxelStream()->SetClientState(State::Connected);
    GetSceneStream()->SetClientState(State::Connected);
    client.HandleConnectionLoss(); // armed
    client.Disconnect("Server is restarting");
    GetSceneStream()->SetClientState(State::Disconnected);
    test::LogCapture log;
    client.HandleConnectionLoss();
    EXPECT_TRUE(log.Contains("Client: on screen: Connection to the server lost: Server is restarting"));
    EXPECT_FALSE(log.Contains("Looking for a running local server"));
    client.Deinit();
}

// One stream goes while the other still reads Connected and no reason has come: the
// line says how the stream that went ended, never the other one's state, and it stays
// the one line said and shown in the frames after, while the streams stay down.
TEST_F(ClientNetworkTest, ALostConnectionKeepsItsOneLineWhileTheStreamsStayDown) {
    ScopedCommandLine cl("");
    Install();
    Client client;
    GetVoxelStream()->SetClientState(State::Connected);
    GetSceneStream()->SetClientState(State::Connected);
    client.HandleConnectionLoss(); // up: armed
    test::LogCapture log;
    GetVoxelStream()->SetClientState(State::Disconnected);
    const std::string line = "Connection to the server lost: Disconnected for unknown reason";
    for (int frame = 0; frame < 5; ++frame) {
        client.HandleConnectionLoss();
        ASSERT_FALSE(client.GetScreenLabels().empty()) << frame;
        EXPECT_EQ(client.GetScreenLabels().back().text, line) << frame;
    }
    const std::string text = log.Text();
    const std::size_t said = text.find("Client: on screen: ");
    EXPECT_EQ(text.find("Client: on screen: ", said + 1), std::string::npos) << "said once: " << text;
    EXPECT_TRUE(log.Contains("Client: on screen: " + line)) << text;
    client.Deinit();
}

// A connection that fails before both streams were up leaves no world to look at: the
// screen says why, the log says it once at error level (standard error), and a player
// who leaves is back on the connect screen without the line.
TEST_F(ClientNetworkTest, AConnectionThatNeverBecameReadySaysWhyOnce) {
    ScopedCommandLine cl("");
    Install();
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    // Each case on a client of its own, its streams connecting to 127.0.0.1:47999 and
    // the voxel stream failing; reason: what the client was told before the failure.
    struct Case {
        const char* name;
        const char* reason;   // given to Disconnect, empty for none
        bool playerLeaves;
        const char* line;     // empty: no line at all
    };
    const Case cases[] = {
        {"the server's refusal", "server is full", false,
         "Client: on screen: Cannot connect to the server at 127.0.0.1:47999: server is full"},
        {"no reason", "", false,
         "Client: on screen: Cannot connect to the server at 127.0.0.1:47999: the connection was lost before the "
         "world arrived"},
        {"the player leaves", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        for (network::ClientStream* stream : {GetVoxelStream(), GetSceneStream()}) {
            stream->SetHost("127.0.0.1");
            stream->SetPort(47999);
            stream->SetClientState(State::Connecting);
        }
        client.HandleConnectionLoss(); // armed, never ready
        test::LogCapture log;
        if (c.playerLeaves)
            client.DisconnectByUser("");
        else if (*c.reason != 0)
            client.Disconnect(c.reason);
        GetVoxelStream()->SetClientState(State::Disconnected);
        for (int frame = 0; frame < 5; ++frame)
            client.HandleConnectionLoss();
        if (*c.line == 0) {
            EXPECT_FALSE(log.Contains("Cannot connect to the server")) << log.Text();
        } else {
            EXPECT_EQ(count(log.Text(), "Cannot connect to the server"), 1u) << log.Text();
            EXPECT_TRUE(log.Contains(std::string("error|") + c.line)) << log.Text();
        }
        EXPECT_FALSE(log.Contains("Connection to the server lost"));
        client.Deinit();
    }
}

TEST_F(ClientNetworkTest, ConnectionLossReconnectsWithinTwentySecondsOfTheForeground) {
    ScopedCommandLine cl("");
    for (const double lostAfter : {19.0, 21.0}) {
        Client client;
        double now = 1000.0;
        client.SetClock([&now] { return now; });
        client.SetTessaryURL("https://make.halvorn.world/play/one");
        GetVoxelStream()->SetClientState(State::Connected);
        GetSceneStream()->SetClientState(State::Connected);
        client.HandleConnectionLoss(); // armed
        client.OnAppBackground();
        client.OnAppForeground();
        EXPECT_EQ(client.GetReconnectDeadline(), 1020.0);
        now += lostAfter;
        GetSceneStream()->SetClientState(State::Disconnected);
        client.HandleConnectionLoss();
        EXPECT_EQ(client.IsLoadRequested(), lostAfter < 20.0) << lostAfter;
    }
}

// ---- the message store and the ordered pass -------------------------------------------------

TEST_F(ClientNetworkTest, MessagesAreTakenInIdOrderAndBadOnesAreDroppedAlone) {
    ScopedCommandLine cl("");
    Client client;
    client.Init(false);
    test::LogCapture log;
    XFile m0 = UIMessage(0), m1 = UIMessage(1), m2 = UIMessage(2);
    Kind(m0, UIChunkKind::ClientPermission);
    m0.Save<std::uint16_t>(1);
    Kind(m1, UIChunkKind::NetworkThrottlingNow);
    Kind(m2, UIChunkKind::ClientPermission);
    m2.Save<std::uint16_t>(2);
    Deliver(client, std::move(m2));
    Deliver(client, std::move(m1));
    client.ReceiveUIandSyncMessages();
    EXPECT_EQ(client.GetPermission(), ClientPermission::View) << "1 and 2 wait for 0";
    EXPECT_EQ(client.GetSceneMsgsInQueue(), 2u);
    Deliver(client, std::move(m0));
    client.ReceiveUIandSyncMessages();
    EXPECT_EQ(client.GetPermission(), ClientPermission::DevDebug) << "0, then 1, then 2";
    EXPECT_TRUE(client.GetNetworkThrottlingNow());
    EXPECT_EQ(client.GetExpectedMsgId(), 3u);

    // A chunk cut short ends the pass and is not counted: the next message waits for the
    // next pass, which reports the gap and realigns the counter; nothing else is lost.
    XFile cut = UIMessage(3);
    Kind(cut, UIChunkKind::ClientPermission);
    cut.Save<std::uint8_t>(1);
    XFile next = UIMessage(4);
    Kind(next, UIChunkKind::ClientPermission);
    next.Save<std::uint16_t>(1);
    Deliver(client, std::move(cut));
    Deliver(client, std::move(next));
    client.ReceiveUIandSyncMessages();
    EXPECT_TRUE(log.Contains("Scene-stream message 3 dropped: XFile: File data load failed."));
    EXPECT_FALSE(log.Contains("desynchronized"));
    EXPECT_EQ(client.GetSceneMsgsInQueue(), 1u) << "message 4 waits for the next pass";
    EXPECT_EQ(client.GetPermission(), ClientPermission::DevDebug);
    client.ReceiveUIandSyncMessages();
    EXPECT_TRUE(log.Contains("Network message queue desynchronized! id: 4   mMsgIdRecv: 3"));
    EXPECT_EQ(client.GetSceneMsgsInQueue(), 0u);
    EXPECT_EQ(client.GetPermission(), ClientPermission::Edit) << "the message after the cut one is applied";

    // 7 bytes: dropped on arrival; 8 bytes: filed, then a null message, which leaves
    // the expected id behind: the next message realigns it with a critical line.
    XFile seven("1234567");
    client.OnClientBinMessage(seven, {});
    EXPECT_TRUE(log.Contains("Received invalid message with size 7 bytes"));
    Deliver(client, UIMessage(5));
    XFile after = UIMessage(6);
    Kind(after, UIChunkKind::NetworkThrottlingNow);
    Deliver(client, std::move(after));
    client.ReceiveUIandSyncMessages();
    EXPECT_TRUE(log.Contains("Client received null message. Size: 8"));
    EXPECT_TRUE(log.Contains("Network message queue desynchronized! id: 6   mMsgIdRecv: 5"));

    // An unknown chunk word and an unknown kind.
    log.Clear();
    XFile word;
    word.Save<std::uint32_t>(0x12345678u);
    word.Save<std::uint32_t>(7);
    word.Save<std::uint16_t>(0);
    Deliver(client, std::move(word));
    XFile unknown = UIMessage(8);
    unknown.Save<std::uint16_t>(99);
    Deliver(client, std::move(unknown));
    client.ReceiveUIandSyncMessages();
    EXPECT_TRUE(log.Contains("Client::ReceiveUIMessages; wrong chunk!"));
    EXPECT_TRUE(log.Contains("Client::ProcessReceivedMessage - wrong chunk"));
    EXPECT_EQ(client.GetSceneMsgsInQueue(), 0u);
}

// The scene stream's handler carries the attempt it was made for: a message it hands
// over once that attempt has ended (a disconnect, a new connect) is not filed, and one of
// the current attempt is.
TEST_F(ClientNetworkTest, AMessageOfAnEndedAttemptIsNotFiled) {
    ScopedCommandLine cl("");
    Client client;
    client.Disconnect({}); // an attempt whose number is not 0 (0 is any attempt)
    const std::uint64_t ended = client.GetConnectGeneration();
    ASSERT_NE(ended, 0u);
    client.Disconnect({});
    ASSERT_NE(client.GetConnectGeneration(), ended);
    XFile stale = UIMessage(0);
    Kind(stale, UIChunkKind::NetworkThrottlingNow);
    client.OnClientBinMessage(stale, {}, ended);
    EXPECT_EQ(client.GetSceneMsgsInQueue(), 0u);
    XFile current = UIMessage(0);
    Kind(current, UIChunkKind::NetworkThrottlingNow);
    client.OnClientBinMessage(current, {}, client.GetConnectGeneration());
    EXPECT_EQ(client.GetSceneMsgsInQueue(), 1u);
    client.ReceiveUIandSyncMessages();
    EXPECT_TRUE(client.GetNetworkThrottlingNow());
}

TEST_F(ClientNetworkTest, ChunksInAndTheAnswersOut) {
    ScopedCommandLine cl("");
    Client client;
    client.Init(false);
    const Guid tessary(0x0123456789abcdefull, 0x1122334455667788ull);
    XFile m = UIMessage(0);
    Hello(m, 42, 1, tessary, {});
    Kind(m, UIChunkKind::GetLuaErrorsFromClientRequest);
    Kind(m, UIChunkKind::RunLuaOnClientFromServer);
    m.SaveString("return 1 + 1");
    // A failed shader is part of what the server asks for.
    render::ShaderErrorLog::Get().Clear();
    render::ShaderErrorLog::Get().Report("Water", "Fragment", "bad token");
    render::ShaderErrorLog::Get().Report("Water", "Fragment", "bad token");
    Deliver(client, std::move(m));
    client.ReceiveUIandSyncMessages();
    render::ShaderErrorLog::Get().Clear();
    EXPECT_EQ(client.GetID(), 42);
    EXPECT_EQ(client.GetPermission(), ClientPermission::Edit);
    EXPECT_EQ(client.GetTessaryId(), tessary);
    EXPECT_EQ(client.GetServerFrameId(), "frame-7");
    EXPECT_TRUE(client.IsInitialAssetSyncDone());
    EXPECT_NE(client.GetTessaryFolder().ToUTF8().find("Tessary-Client-0123456789abcdef1122334455667788"),
              std::string::npos);

    client.AddChangedScript("main.lua");
    WriteText(client.GetTessaryFolder().JoinUTF8("main.lua").ToUTF8(), "print('hi')");
    client.FailPendingCapture("no window");
    XFile out;
    ASSERT_TRUE(client.BuildSceneMessage(out));
    out.SetReadPos(0);
    EXPECT_EQ(out.Load<std::uint32_t>(), kUIChunkWord);
    EXPECT_EQ(out.Load<std::uint32_t>(), 0xFFFFFFFFu);
    // Hello answer: the (empty) request list.
    EXPECT_EQ(out.Load<std::uint16_t>(), 0);
    EXPECT_EQ(out.Load<std::uint32_t>(), 0u);
    // Edit: the changed script with its content.
    EXPECT_EQ(out.Load<std::uint16_t>(), 2);
    EXPECT_EQ(out.Load<std::uint32_t>(), 1u);
    EXPECT_EQ(out.LoadString(), "main.lua");
    EXPECT_EQ(out.LoadString(), "print('hi')");
    // The Lua errors (the state has none) with the shader's, and the run result.
    EXPECT_EQ(out.Load<std::uint16_t>(), 12);
    ASSERT_EQ(out.Load<std::uint32_t>(), 1u);
    EXPECT_EQ(out.LoadString(), "Shader error - effect 'Water', Fragment: bad token (x2)");
    EXPECT_EQ(out.Load<std::uint16_t>(), 14);
    LuaRunRecord run;
    run.Read(out);
    EXPECT_EQ(run.code, "return 1 + 1");
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0], "2");
    // The screenshot failure.
    EXPECT_EQ(out.Load<std::uint16_t>(), 16);
    EXPECT_EQ(out.Load<std::uint8_t>(), 0);
    EXPECT_EQ(out.LoadString(), "no window");
    EXPECT_EQ(out.Remaining(), 0u);
    // Each answer once.
    XFile again;
    EXPECT_FALSE(client.BuildSceneMessage(again));

    // Edit: changed UI files with their sidecar record, agent logs, and the resync
    // request after a reload of a running session.
    WriteText(appData_.Str("UI/Win.lua"), "-- win");
    WriteText(client.GetTessaryFolder().JoinUTF8("Agent Logs/a.log").ToUTF8(), "log line");
    client.AddChangedUIFile("UI/Win.lua");
    client.AddAgentLogFile("Agent Logs/a.log");
    client.SetFullyStarted(true);
    client.RequestLuaReload();
    client.PreUpdate();
    EXPECT_TRUE(client.IsSceneResyncRequested());
    XFile more;
    ASSERT_TRUE(client.BuildSceneMessage(more));
    more.SetReadPos(8);
    EXPECT_EQ(more.Load<std::uint16_t>(), 21);
    EXPECT_EQ(more.Load<std::uint32_t>(), 1u);
    ZmaFile record;
    record.XFileRead(more);
    EXPECT_EQ(more.LoadString(), "UI/Win.lua");
    EXPECT_EQ(more.LoadString(), "-- win");
    EXPECT_EQ(more.Load<std::uint16_t>(), 23);
    EXPECT_EQ(more.Load<std::uint32_t>(), 1u);
    EXPECT_EQ(more.LoadString(), "Agent Logs/a.log");
    EXPECT_EQ(more.LoadString(), "log line");
    EXPECT_EQ(more.Load<std::uint16_t>(), 26);
    EXPECT_EQ(more.Remaining(), 0u);
    EXPECT_FALSE(client.IsSceneResyncRequested());

    // With View, local changes are never sent.
    XFile view = UIMessage(1);
    Kind(view, UIChunkKind::ClientPermission);
    view.Save<std::uint16_t>(0);
    Deliver(client, std::move(view));
    client.ReceiveUIandSyncMessages();
    client.AddChangedScript("main.lua");
    XFile none;
    EXPECT_FALSE(client.BuildSceneMessage(none));
}

TEST_F(ClientNetworkTest, ScriptBundlesAndUIFilesStayInsideTheirFolders) {
    ScopedCommandLine cl("");
    Client client;
    client.Init(false);
    test::LogCapture log;
    XFile m = UIMessage(0);
    Hello(m, 1, 1, Guid(1, 2), {});
    LuaScripts(m, 3, {{"Scripts/a.lua", "return {}"}, {"../escape.lua", "x"}, {"/abs.lua", "x"}}, true);
    Kind(m, UIChunkKind::NewUIFiles);
    m.Save<std::uint32_t>(3);
    const std::pair<const char*, const char*> ui[] = {
        {"UI/Win.lua", "-- window"}, {"ScriptSys/secret.lua", "replaced"}, {"UI/../ScriptSys/secret.lua", "replaced"}};
    for (const auto& [path, content] : ui) {
        ZmaFile::Make("f.lua", Guid::Generate(), 152).XFileWrite(m);
        m.SaveString(path);
        m.SaveString(content);
    }
    Deliver(client, std::move(m));
    PumpScripts(client);
    const std::string folder = client.GetTessaryFolder().ToUTF8();
    EXPECT_EQ(ReadText(folder + "/Scripts/a.lua"), "return {}");
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "escape.lua"));
    EXPECT_EQ(ReadText(appData_.Str("UI/Win.lua")), "-- window");
    EXPECT_EQ(ReadText(appData_.Str("ScriptSys/secret.lua")), "original");
    EXPECT_TRUE(log.Contains("UI - NewUIFiles: file 'ScriptSys/secret.lua' skipped"));
    EXPECT_TRUE(client.IsFullyStarted());
    EXPECT_EQ(appStatus_, "Fully started, connected and running");
    EXPECT_EQ(client.GetLuaScriptsVersion(), 3u) << "a new version reopens the Lua state";

    // A bundle that does not unpack: an error line; the version and the started flag stay.
    log.Clear();
    client.SetFullyStarted(false);
    appStatus_.clear();
    XFile bad = UIMessage(1);
    LuaScripts(bad, 4, {{"Scripts/b.lua", "return 2"}}, true, true);
    Deliver(client, std::move(bad));
    PumpScripts(client);
    EXPECT_TRUE(log.Contains("does not decompress"));
    EXPECT_FALSE(fs::exists(folder + "/Scripts/b.lua"));
    EXPECT_TRUE(client.IsFullyStarted());
    EXPECT_EQ(client.GetScriptsVersion(), 4);

    // The same version with unchanged files writes nothing and asks for no reload.
    log.Clear();
    XFile same = UIMessage(2);
    LuaScripts(same, 4, {{"Scripts/a.lua", "return {}"}}, false);
    Deliver(client, std::move(same));
    PumpScripts(client);
    EXPECT_TRUE(log.Contains("1 files (0 KB), 0 written, 1 unchanged")) << log.Text();
    EXPECT_FALSE(client.IsLuaReloadRequested());
    // The same version with one changed file asks for a reload.
    XFile changed = UIMessage(3);
    LuaScripts(changed, 4, {{"Scripts/a.lua", "return { changed = true }"}}, false);
    Deliver(client, std::move(changed));
    PumpScripts(client);
    EXPECT_EQ(ReadText(folder + "/Scripts/a.lua"), "return { changed = true }");
    EXPECT_TRUE(client.IsLuaReloadRequested());
}

// The files of one LuaScripts chunk, each with its own text.
std::vector<BundleFile> NumberedScripts(int count) {
    std::vector<BundleFile> files;
    for (int i = 0; i < count; ++i)
        files.push_back({"Scripts/f" + std::to_string(i) + ".lua", "return { n = " + std::to_string(i) + " }\n"});
    return files;
}

// How many of the files hold the text the chunk carried.
int FilesWritten(const Client& client, const std::vector<BundleFile>& files) {
    int n = 0;
    for (const BundleFile& f : files) {
        const std::string full = client.GetTessaryFolder().JoinUTF8(f.path).ToUTF8();
        if (fs::exists(full) && ReadText(full) == f.content)
            ++n;
    }
    return n;
}

// A world's scripts are written over several passes; the chunk after them in their
// message and the message after that wait until the last file is on disk, then run in
// the order the server sent them, and each message is counted once.
TEST_F(ClientNetworkTest, ScriptFilesAreWrittenOverPassesAndWhatFollowsThemWaits) {
    ScopedCommandLine cl("");
    int startedTexts = 0;
    shell_.setAppStatus = [&](const std::string& s) {
        if (s == "Fully started, connected and running")
            ++startedTexts;
    };
    Install();
    Client client;
    client.Init(false);
    client.SetScriptApplyBudget(0); // one file per pass
    test::LogCapture log;
    const std::vector<BundleFile> files = NumberedScripts(60);
    auto uiFile = [](XFile& m, const std::string& path, const std::string& text) {
        Kind(m, UIChunkKind::NewUIFiles);
        m.Save<std::uint32_t>(1);
        ZmaFile::Make("w.lua", Guid(5, std::hash<std::string>{}(path) | 1), 152).XFileWrite(m);
        m.SaveString(path);
        m.SaveString(text);
    };
    XFile first = UIMessage(0);
    Hello(first, 1, 0, Guid(1, 2), {});
    LuaScripts(first, 3, files, true);
    Kind(first, UIChunkKind::ClientPermission);
    first.Save<std::uint16_t>(2);
    uiFile(first, "UI/First.lua", "-- first");
    XFile second = UIMessage(1);
    Kind(second, UIChunkKind::ClientPermission);
    second.Save<std::uint16_t>(1);
    uiFile(second, "UI/Second.lua", "-- second");
    Deliver(client, std::move(first));
    Deliver(client, std::move(second));

    client.ReceiveUIandSyncMessages();
    int onDisk = FilesWritten(client, files);
    EXPECT_LT(onDisk, 60) << "the first pass writes part of the chunk";
    EXPECT_GE(onDisk, 1);
    EXPECT_TRUE(client.HasPendingScriptFiles());
    EXPECT_EQ(client.GetPendingScriptFileCount(), static_cast<std::size_t>(60 - onDisk));
    int passes = 1;
    std::uint64_t generationWhileWriting = 0;
    while (client.HasPendingScriptFiles() && passes < 100000) {
        // Nothing after the scripts has run yet: the Hello's View permission stands,
        // neither UI file is there, and neither message is counted.
        EXPECT_EQ(client.GetPermission(), ClientPermission::View);
        EXPECT_FALSE(fs::exists(appData_.Str("UI/First.lua")));
        EXPECT_FALSE(fs::exists(appData_.Str("UI/Second.lua")));
        EXPECT_EQ(client.GetExpectedMsgId(), 0u);
        EXPECT_EQ(client.GetSceneMsgsInQueue(), 1u) << "the second message waits in the store";
        EXPECT_FALSE(client.IsFullyStarted());
        EXPECT_EQ(startedTexts, 0);
        if (passes == 1) {
            // A reload asked for meanwhile (a watcher, a key) waits for the chunk: a
            // state opened now would load the scripts half written.
            client.RequestLuaReload();
            generationWhileWriting = client.GetLuaGeneration();
            client.PreUpdate();
            EXPECT_EQ(client.GetLuaGeneration(), generationWhileWriting) << "no reload while the chunk's files are written";
            EXPECT_TRUE(client.IsLuaReloadRequested());
        }
        client.ReceiveUIandSyncMessages();
        const int now = FilesWritten(client, files);
        EXPECT_GT(now, onDisk) << "every pass writes a file at least";
        onDisk = now;
        ++passes;
    }
    ASSERT_FALSE(client.HasPendingScriptFiles());
    EXPECT_EQ(passes, 60) << "with no time to spend, one file per pass";
    EXPECT_EQ(FilesWritten(client, files), 60);
    // The rest of the first message ran (its permission 2, its file), then the second
    // message (permission 1 over 2, its file).
    EXPECT_EQ(ReadText(appData_.Str("UI/First.lua")), "-- first");
    EXPECT_EQ(ReadText(appData_.Str("UI/Second.lua")), "-- second");
    EXPECT_EQ(client.GetPermission(), ClientPermission::Edit) << "the later message's permission is the last";
    EXPECT_EQ(client.GetExpectedMsgId(), 2u) << "each message counted once";
    EXPECT_EQ(client.GetSceneMsgsInQueue(), 0u);
    EXPECT_FALSE(log.Contains("desynchronized")) << log.Text();
    EXPECT_TRUE(log.Contains("UI - LuaScripts: 60 files (")) << log.Text();
    EXPECT_TRUE(log.Contains(", 60 written, 0 unchanged, in ")) << log.Text();
    EXPECT_TRUE(client.IsFullyStarted());
    EXPECT_EQ(startedTexts, 1);
    EXPECT_EQ(client.GetLuaScriptsVersion(), 3u);
    EXPECT_GT(client.GetLuaGeneration(), generationWhileWriting) << "the chunk's close reloaded the scripts";
    client.ReceiveUIandSyncMessages();
    EXPECT_EQ(startedTexts, 1) << "a pass with nothing to do starts nothing again";
    client.Deinit();
}

// The folder watcher reports the files the client wrote from the server's messages as
// well: those are no edits of the user, so they are neither sent back (on a server that
// would undo newer edits and reload its Lua) nor a reason to reload the client's Lua
// again. The user's own edits of the same files are.
TEST_F(ClientNetworkTest, FilesTheServerSentAreNoEditsToSendBack) {
    ScopedCommandLine cl("");
    Client client;
    client.Init(false);
    XFile m = UIMessage(0);
    Hello(m, 1, 1, Guid(1, 2), {});
    LuaScripts(m, 3, {{"Scripts/a.lua", "return {}"}}, false);
    Kind(m, UIChunkKind::NewUIFiles);
    m.Save<std::uint32_t>(1);
    ZmaFile::Make("Win.lua", Guid::Generate(), 152).XFileWrite(m);
    m.SaveString("UI/Win.lua");
    m.SaveString("-- window");
    Deliver(client, std::move(m));
    PumpScripts(client);
    const std::string script = client.GetTessaryFolder().ToUTF8() + "/Scripts/a.lua";
    const std::string ui = appData_.Str("UI/Win.lua");
    ASSERT_EQ(ReadText(script), "return {}");
    ASSERT_EQ(ReadText(ui), "-- window");
    client.PreUpdate(); // takes the reload the new UI file asked for
    ASSERT_FALSE(client.IsLuaReloadRequested());

    using Watcher = FileSystemWatcher;
    const std::vector<Watcher::Event> written = {{FilePath::FromUtf8(script), {}, Watcher::Added},
                                                 {FilePath::FromUtf8(script), {}, Watcher::Modified},
                                                 {FilePath::FromUtf8(ui), {}, Watcher::Modified}};
    client.OnFilesChanged(written);
    EXPECT_TRUE(client.GetChangedScripts().empty());
    EXPECT_TRUE(client.GetChangedUIFiles().empty());
    EXPECT_FALSE(client.IsLuaReloadRequested());

    WriteText(script, "return { mine = true }");
    WriteText(ui, "-- mine");
    client.OnFilesChanged(written);
    EXPECT_EQ(client.GetChangedScripts(), std::set<std::string>{"Scripts/a.lua"});
    EXPECT_EQ(client.GetChangedUIFiles(), std::set<std::string>{"UI/Win.lua"});
    EXPECT_TRUE(client.IsLuaReloadRequested());
}

// ---- sync records ---------------------------------------------------------------------------

TEST_F(ClientNetworkTest, SyncRecordsAndTheVersionGate) {
    ScopedCommandLine cl("");
    Client client;
    client.Init(false);
    scene::Scene* scene = client.GetScene();
    const Guid a(1, 1), b(1, 2), c(1, 3), vd(2, 1);
    test::LogCapture log;
    std::uint32_t id = 0;
    {
        XFile m = SyncMessage(id++, 0);
        m.Save<std::uint16_t>(2); // voxel data on a/b/c, made from the top down
        yq::XFileWrite(m, vd);
        m.Save<std::int64_t>(77);
        SyncPath(m, {{c, "C"}, {b, "B"}, {a, "A"}});
        m.Save<std::uint16_t>(2); // again: the component exists
        yq::XFileWrite(m, Guid(2, 2));
        m.Save<std::int64_t>(78);
        SyncPath(m, {{c, "C"}});
        m.Save<std::uint16_t>(7); // owners
        XFile owners;
        owners.Save<std::uint32_t>(1);
        yq::XFileWrite(owners, a);
        owners.SaveString("A");
        owners.Save<std::uint32_t>(9);
        m.WriteString(owners.Data());
        Deliver(client, std::move(m));
    }
    client.ReceiveUIandSyncMessages();
    scene::Object* oc = scene->GetObjectById(c);
    ASSERT_NE(oc, nullptr);
    EXPECT_EQ(oc->GetName(), "C");
    EXPECT_EQ(oc->GetParentRaw(), scene->GetObjectById(b));
    EXPECT_EQ(scene->GetObjectById(b)->GetParentRaw(), scene->GetObjectById(a));
    EXPECT_EQ(scene->GetObjectById(a)->GetParentRaw(), scene->GetRoot().get());
    EXPECT_EQ(scene->GetObjectById(a)->GetOwner(), 9u) << "the owners record names client 9";
    EXPECT_EQ(oc->GetOwner(), 0u);
    EXPECT_EQ(oc->GetEntityId(), 78);
    EXPECT_TRUE(log.Contains("Client::ReceiveSyncMessages - Add VRC - Component exists already!"));

    // The entity the server's object came to carry later, and one for a component this
    // client does not have; the record after them is read whole.
    {
        XFile m = SyncMessage(id++, 0);
        m.Save<std::uint16_t>(3);
        yq::XFileWrite(m, vd);
        m.Save<std::int64_t>(5);
        m.Save<std::uint16_t>(3);
        yq::XFileWrite(m, Guid(9, 9));
        m.Save<std::int64_t>(6);
        m.Save<std::uint16_t>(3);
        yq::XFileWrite(m, vd);
        m.Save<std::int64_t>(-1);
        m.Save<std::uint16_t>(3);
        yq::XFileWrite(m, vd);
        m.Save<std::int64_t>(12);
        Deliver(client, std::move(m));
    }
    client.ReceiveUIandSyncMessages();
    EXPECT_EQ(oc->GetEntityId(), 12);
    EXPECT_TRUE(log.Contains("Client::ReceiveSyncMessages - UpdateVRC - VRC not found!"));
    EXPECT_FALSE(log.Contains("wrong message type")) << log.Text();

    // Newer versions wait; a still newer one replaces them.
    const Guid x(4, 1), y(4, 2);
    {
        XFile v1 = SyncMessage(id++, 1);
        v1.Save<std::uint16_t>(2);
        yq::XFileWrite(v1, Guid(6, 1));
        v1.Save<std::int64_t>(1);
        SyncPath(v1, {{x, "X"}});
        Deliver(client, std::move(v1));
        XFile v2 = SyncMessage(id++, 2);
        v2.Save<std::uint16_t>(2);
        yq::XFileWrite(v2, Guid(6, 2));
        v2.Save<std::int64_t>(2);
        SyncPath(v2, {{y, "Y"}});
        Deliver(client, std::move(v2));
        client.ReceiveUIandSyncMessages();
    }
    EXPECT_EQ(scene->GetObjectById(y), nullptr);
    EXPECT_EQ(client.GetDeferredSyncVersion(), 2u);
    EXPECT_EQ(client.GetDeferredSyncCount(), 1u);
    XFile scripts = UIMessage(id++);
    LuaScripts(scripts, 2, {}, false);
    Deliver(client, std::move(scripts));
    PumpScripts(client);
    EXPECT_EQ(client.GetDeferredSyncVersion(), 0u);
    EXPECT_NE(scene->GetObjectById(y), nullptr) << "the version-2 body was applied after the reload";
    EXPECT_EQ(scene->GetObjectById(x), nullptr) << "the replaced version-1 body never was";

    // An older version changes nothing and logs nothing.
    log.Clear();
    XFile old = SyncMessage(id++, 1);
    old.Save<std::uint16_t>(8);
    yq::XFileWrite(old, y);
    Deliver(client, std::move(old));
    client.ReceiveUIandSyncMessages();
    EXPECT_NE(scene->GetObjectById(y), nullptr);
    EXPECT_FALSE(log.Contains("Client::ReceiveSyncMessages")) << log.Text();

    // Unknown record kind: one error, the rest of the body ignored.
    XFile bad = SyncMessage(id++, 2);
    bad.Save<std::uint16_t>(9);
    bad.Save<std::uint16_t>(8);
    yq::XFileWrite(bad, y);
    Deliver(client, std::move(bad));
    client.ReceiveUIandSyncMessages();
    EXPECT_TRUE(log.Contains("Client::ReceiveSyncMessages - wrong message type."));
    EXPECT_NE(scene->GetObjectById(y), nullptr) << "the DestroyObject after it was not applied";

    // A path claiming more elements than the bytes left is a read error, nothing made.
    XFile lying = SyncMessage(id++, 2);
    lying.Save<std::uint16_t>(2);
    yq::XFileWrite(lying, Guid(3, 3));
    lying.Save<std::int64_t>(1);
    lying.Save<std::uint32_t>(0x7fffffffu);
    const std::size_t before = scene->GetObjectCount();
    Deliver(client, std::move(lying));
    client.ReceiveUIandSyncMessages();
    EXPECT_EQ(scene->GetObjectCount(), before);

    // A server cannot nest objects without bound, in one record or over many.
    log.Clear();
    {
        XFile deep = SyncMessage(id++, 2);
        deep.Save<std::uint16_t>(2);
        yq::XFileWrite(deep, Guid(3, 99));
        deep.Save<std::int64_t>(1);
        std::vector<std::pair<Guid, std::string>> path;
        for (std::uint64_t i = 0; i < 257; ++i)
            path.emplace_back(Guid(3, 1000 + i), "D");
        SyncPath(deep, path);
        Deliver(client, std::move(deep));
    }
    for (std::uint64_t i = 0; i < 300; ++i) {
        XFile step = SyncMessage(id++, 2);
        step.Save<std::uint16_t>(7);
        XFile owners;
        owners.Save<std::uint32_t>(2);
        yq::XFileWrite(owners, Guid(3, 100 + i));
        owners.SaveString("P");
        owners.Save<std::uint32_t>(0);
        yq::XFileWrite(owners, Guid(3, 101 + i));
        owners.SaveString("C");
        owners.Save<std::uint32_t>(0);
        step.WriteString(owners.Data());
        Deliver(client, std::move(step));
    }
    // The refused path is a read error, which ends its pass; the steps come in the next.
    client.ReceiveUIandSyncMessages();
    EXPECT_EQ(client.GetSceneMsgsInQueue(), 300u);
    client.ReceiveUIandSyncMessages();
    EXPECT_EQ(client.GetSceneMsgsInQueue(), 0u);
    EXPECT_EQ(scene->GetObjectById(Guid(3, 1000)), nullptr) << "a 257-element path is refused whole";
    EXPECT_NE(scene->GetObjectById(Guid(3, 300)), nullptr);
    auto depth = [&](const Guid& id) {
        int d = -1;
        for (scene::Object* o = scene->GetObjectById(id); o; o = o->GetParentRaw())
            ++d;
        return d;
    };
    EXPECT_EQ(depth(Guid(3, 355)), 256) << "the chain grows to the depth limit";
    EXPECT_EQ(depth(Guid(3, 356)), 1) << "past it, a first element is made under the root again";
    EXPECT_LE(depth(Guid(3, 401)), 256);
    EXPECT_TRUE(log.Contains("object path deeper than 256 levels refused"));

    XFile clear = SyncMessage(id++, 2);
    clear.Save<std::uint16_t>(6);
    clear.Save<std::uint64_t>(0);
    Deliver(client, std::move(clear));
    client.ReceiveUIandSyncMessages();
    EXPECT_EQ(scene->GetObjectById(y), nullptr);
}

TEST_F(ClientNetworkTest, ScriptAddedAndCalledInOneChunkAndRpcArgumentErrors) {
    ScopedCommandLine cl("");
    Client client;
    client.Init(false);
    const std::string path = "Scripts/s.lua";
    XFile scripts = UIMessage(0);
    LuaScripts(scripts, 1,
               {{path, "local S = {}\nfunction S:ping(x) hits = (hits or 0) + (x or 1) end\nreturn S\n"}}, false);
    Deliver(client, std::move(scripts));
    PumpScripts(client);
    ASSERT_EQ(client.GetLuaScriptsVersion(), 1u);
    const Guid asset(std::hash<std::string>{}(path) | 1, 1), component(11, 1), object(11, 2);
    test::LogCapture log;
    XFile m = SyncMessage(1, 1);
    m.Save<std::uint16_t>(0); // the script on a new object, then a call in the same chunk
    yq::XFileWrite(m, component);
    AssetLink link;
    link.id = asset;
    link.assetType = 152;
    link.XFileWrite(m);
    SyncPath(m, {{object, "Scripted"}});
    m.Save<std::uint32_t>(0);
    m.Save<std::uint16_t>(5);
    yq::XFileWrite(m, component);
    m.SaveString("ping");
    m.Save<std::uint8_t>(0);
    m.Save<std::uint16_t>(5); // arguments that do not read
    yq::XFileWrite(m, component);
    m.SaveString("ping");
    m.Save<std::uint8_t>(1);
    m.WriteString(std::string("\xff\xff\xff", 3));
    m.Save<std::uint16_t>(5); // a function the script does not have
    yq::XFileWrite(m, component);
    m.SaveString("missing");
    m.Save<std::uint8_t>(0);
    m.Save<std::uint16_t>(5); // an unknown component: dropped without a line
    yq::XFileWrite(m, Guid(11, 9));
    m.SaveString("ping");
    m.Save<std::uint8_t>(0);
    Deliver(client, std::move(m));
    client.ReceiveUIandSyncMessages();
    ASSERT_NE(client.GetScene()->GetObjectById(object), nullptr);
    EXPECT_EQ(Eval(client, "hits"), "1") << log.Text();
    EXPECT_TRUE(log.Contains("Client::ProcessSyncMessage - RPC Script::LuaArgsFromBuffer error"));
    EXPECT_TRUE(log.Contains("RPC function not found in target object. Function name: missing"));
    // Removing the object's only component removes the object.
    XFile del = SyncMessage(2, 1);
    del.Save<std::uint16_t>(1);
    yq::XFileWrite(del, component);
    Deliver(client, std::move(del));
    client.ReceiveUIandSyncMessages();
    EXPECT_EQ(client.GetScene()->GetObjectById(object), nullptr);
}

// ---- initial asset sync -----------------------------------------------------------------------

TEST_F(ClientNetworkTest, InitialAssetSyncAccountingAndStall) {
    ScopedCommandLine cl("");
    Client client;
    double now = 100.0;
    client.SetClock([&now] { return now; });
    client.Init(false);
    lua_State* L = client.GetLuaState()->L();
    ASSERT_EQ(luaL_dostring(L, "done = 'never'; Callbacks.onInitialAssetSyncDone = function(c) done = tostring(c) end"),
              LUA_OK);
    const Guid missing(5, 5), also(5, 6);
    XFile m = UIMessage(0);
    Hello(m, 1, 0, Guid(1, 2), {{missing, 2 * 1048576}, {also, 10}});
    test::LogCapture log;
    Deliver(client, std::move(m));
    client.ReceiveUIandSyncMessages();
    EXPECT_FALSE(client.IsInitialAssetSyncDone());
    EXPECT_EQ(client.GetMissingAssetCount(), 2u);
    XFile out;
    ASSERT_TRUE(client.BuildSceneMessage(out));
    out.SetReadPos(8);
    EXPECT_EQ(out.Load<std::uint16_t>(), 0);
    EXPECT_EQ(out.Load<std::uint32_t>(), 2u);
    Guid first;
    yq::XFileRead(out, first);
    EXPECT_EQ(first, missing) << "requests keep the list's order";

    now += 20.0;
    client.CheckInitialAssetSyncStall();
    EXPECT_FALSE(client.IsInitialAssetSyncDone());
    now += 6.0;
    client.CheckInitialAssetSyncStall();
    EXPECT_TRUE(client.IsInitialAssetSyncDone());
    EXPECT_TRUE(log.Contains("Initial asset sync stalled; starting the session without 2 asset(s), 2097162 bytes"));
    EXPECT_EQ(Eval(client, "done"), "false");

    // Two missing assets arriving: the first keeps the sync open, the second finishes
    // it (statistics line, onInitialAssetSyncDone(true)) before its onAssetSyncedIn.
    ASSERT_EQ(luaL_dostring(L, "order = ''; Callbacks.onAssetSyncedIn = function(a) order = order .. 'in,' end;"
                               "Callbacks.onInitialAssetSyncDone = function(c) order = order .. 'done:' .. tostring(c) .. ',' end"),
              LUA_OK);
    XFile again = UIMessage(1);
    Hello(again, 1, 0, Guid(1, 2), {{missing, 3}, {also, 4}});
    Deliver(client, std::move(again));
    client.ReceiveUIandSyncMessages();
    log.Clear();
    client.OnAssetSyncedIn(std::make_shared<Asset>("a.bin", "/nowhere/a.bin", missing, "a"));
    EXPECT_FALSE(client.IsInitialAssetSyncDone());
    EXPECT_EQ(Eval(client, "order"), "in,");
    client.OnAssetSyncedIn(std::make_shared<Asset>("b.bin", "/nowhere/b.bin", also, "b"));
    EXPECT_TRUE(client.IsInitialAssetSyncDone());
    EXPECT_EQ(Eval(client, "order"), "in,done:true,in,");
    EXPECT_TRUE(log.Contains("Initial asset sync (2 assets, 0.0 MB): cached 0 assets (0.0 MB), synced 2 assets (0.0 MB)"));
    // An asset outside the list only reaches onAssetSyncedIn.
    client.OnAssetSyncedIn(std::make_shared<Asset>("c.bin", "/nowhere/c.bin", Guid(5, 7), "c"));
    EXPECT_EQ(Eval(client, "order"), "in,done:true,in,in,");

    // A list whose assets are all present: the statistics line, no callback.
    ASSERT_EQ(luaL_dostring(L, "Callbacks.onInitialAssetSyncDone = function(c) done = tostring(c) end"), LUA_OK);
    log.Clear();
    ASSERT_EQ(luaL_dostring(L, "done = 'never'"), LUA_OK);
    XFile empty = UIMessage(2);
    Hello(empty, 1, 0, Guid(1, 2), {});
    Deliver(client, std::move(empty));
    client.ReceiveUIandSyncMessages();
    EXPECT_TRUE(log.Contains("Initial asset sync (0 assets, 0.0 MB): cached 0 assets (0.0 MB), synced 0 assets (0.0 MB)"));
    EXPECT_EQ(Eval(client, "done"), "never");
}

TEST_F(ClientNetworkTest, AServerCannotMakeTheClientRequestWithoutBound) {
    ScopedCommandLine cl("");
    Client client;
    client.Init(false);
    constexpr std::size_t cap = AssetRequestList::kMaxRequests;
    // A Hello listing more missing assets than the cap: the first cap are requested and
    // awaited, the rest neither, with one warning.
    std::vector<std::pair<Guid, std::uint64_t>> listed;
    for (std::size_t i = 0; i < cap + 10; ++i)
        listed.emplace_back(Guid(9, i + 1), 1);
    XFile m = UIMessage(0);
    Hello(m, 1, 0, Guid(1, 2), listed);
    test::LogCapture log;
    Deliver(client, std::move(m));
    client.ReceiveUIandSyncMessages();
    EXPECT_EQ(client.GetMissingAssetCount(), cap);
    EXPECT_EQ(client.GetAssetRequestList().size(), cap);
    EXPECT_TRUE(log.Contains("Initial asset sync: 10 missing asset(s) of the server's list not requested: at most "
                             "65536 are requested at once"));
    XFile out;
    ASSERT_TRUE(client.BuildSceneMessage(out));
    out.SetReadPos(8);
    EXPECT_EQ(out.Load<std::uint16_t>(), 0);
    EXPECT_EQ(out.Load<std::uint32_t>(), cap);

    // The request list of single assets: full at the cap, one line, repeats still fine.
    for (std::size_t i = 0; i < cap; ++i)
        ASSERT_TRUE(client.RequestAsset(Guid(7, i + 1)));
    log.Clear();
    EXPECT_TRUE(client.RequestAsset(Guid(7, 1))) << "an id already requested";
    EXPECT_FALSE(client.RequestAsset(Guid(7, cap + 1)));
    EXPECT_FALSE(client.RequestAsset(Guid(7, cap + 2)));
    EXPECT_EQ(client.GetAssetRequests().order.size(), cap);
    EXPECT_TRUE(log.Contains("AssetRequestList: asset"));
    EXPECT_EQ(log.Text().find("AssetRequestList"), log.Text().rfind("AssetRequestList")) << "logged once";
}

// ---- the Lua class ----------------------------------------------------------------------------

TEST_F(ClientNetworkTest, ClientClassEntriesAndArgumentErrors) {
    ScopedCommandLine cl("");
    Client client;
    client.Init(false);
    EXPECT_EQ(Eval(client, "Client:GetID()"), "-1");
    EXPECT_EQ(Eval(client, "Client.permission"), "0");
    EXPECT_EQ(Eval(client, "Client:GetConnectionStatus()"), "");
    EXPECT_EQ(Eval(client, "Client:GetPing()"), "-1.0");
    EXPECT_EQ(Eval(client, "Client:IsInitialAssetSyncDone()"), "true");
    EXPECT_EQ(Eval(client, "Client:GetSceneMsgsInQueue()"), "0");
    EXPECT_EQ(Eval(client, "Client:GetNetworkThrottlingNow()"), "false");
    EXPECT_EQ(Eval(client, "Client:GetEngineMismatchUrl()"), "");
    EXPECT_NE(Eval(client, "Client:ConnectToTessary({})").find("error"), std::string::npos);
    EXPECT_NE(Eval(client, "Client.GetID()").find("error"), std::string::npos);
    // Any number is taken: one that is no permission is ignored, a float is read as an
    // integer (1.5 as 0, the current View); anything else is an argument error.
    EXPECT_EQ(Eval(client, "(function() Client.permission = 7 end)() or 'ok'"), "ok");
    EXPECT_EQ(Eval(client, "(function() Client.permission = 1.5 end)() or 'ok'"), "ok");
    EXPECT_NE(Eval(client, "(function() Client.permission = 'Edit' end)()").find("error"), std::string::npos);
    // Disconnect's reason is documented as optional, but the call needs a text: without
    // one it is the argument error of the missing string.
    const std::string noReason = Eval(client, "Client:Disconnect()");
    EXPECT_NE(noReason.find("error: "), std::string::npos) << noReason;
    EXPECT_NE(noReason.find("stack index 2, expected string, received no value"), std::string::npos) << noReason;
    EXPECT_EQ(Eval(client, "Client:Disconnect('bye') or 'ok'"), "ok");
    EXPECT_EQ(client.GetLastConnectionError(), "bye");
    EXPECT_NE(Eval(client, "Client:Disconnect(1)").find("error"), std::string::npos);
}

TEST_F(ClientNetworkTest, DocumentationRecordInBothStates) {
    for (bool isClient : {true, false}) {
        lua_State* L = luaL_newstate();
        const std::size_t before = LuaDocClass::Records().size();
        RegisterClientLuaClass(L, isClient);
        lua_getglobal(L, "Client");
        EXPECT_EQ(lua_isnil(L, -1), !isClient);
        lua_pop(L, 1);
        ASSERT_EQ(LuaDocClass::Records().size(), before + 1);
        const LuaDocClass& doc = LuaDocClass::Records().back();
        EXPECT_EQ(doc.name, "Client");
        EXPECT_TRUE(doc.onClient);
        EXPECT_FALSE(doc.onServer);
        ASSERT_EQ(doc.properties.size(), 1u);
        EXPECT_EQ(doc.properties[0].first, "permission : ClientPermission");
        EXPECT_GE(doc.functions.size(), 40u);
        lua_close(L);
    }
}

// ---- standalone --------------------------------------------------------------------------------

TEST_F(ClientNetworkTest, StandaloneStatesAndTheSupervisedServer) {
    struct Case {
        const char* options;
        bool canLaunch;
        bool launches;
        const char* mode;
    };
    const Case cases[] = {
        {"", true, true, "--standalone-server"},
        {"--standalone-max --standalone-mir", true, true, "--standalone-server-mir"},
        {"", false, false, ""},
        {"--standalone-server-ip=10.1.2.3", true, false, ""},
        // The ports the server it starts listens at, where the client was told to put it.
        {"--standalone-server-port=45000", true, true, "--standalone-server --server-port=45000"},
    };
    for (const Case& c : cases) {
        ScopedCommandLine cl(c.options);
        const std::string marker = userData_.Str("launched.txt");
        fs::remove(marker);
        shell_.standalone = true;
        shell_.canLaunchServer = c.canLaunch;
        // The "server" writes its mode and any port option given to it, and ends with code 3.
        shell_.serverProgram = {"/bin/sh", "-c",
                                "{ printf '%s' \"$0\"; for a in \"$@\"; do case \"$a\" in --server-port=*) "
                                "printf ' %s' \"$a\";; esac; done; echo; } > '" +
                                    marker + "'; exit 3"};
        int portReads = 0;
        shell_.readServerPorts = [&portReads](std::uint16_t&, std::uint16_t&) {
            ++portReads;
            return false;
        };
        Install();
        test::LogCapture log;
        Client client;
        client.UpdateStandaloneConnection(0.016);
        if (std::string(c.options).find("10.1.2.3") != std::string::npos) {
            EXPECT_EQ(client.GetStandaloneStatus(), "Connecting to server at 10.1.2.3.");
            EXPECT_FALSE(client.HasLaunchedLocalServer());
            continue;
        }
        EXPECT_EQ(client.GetStandaloneStatus(), "Looking for a running local server.");
        GetSceneStream()->SetClientState(State::FailedToConnect);
        client.UpdateStandaloneConnection(0.016);
        EXPECT_TRUE(client.HasLaunchedLocalServer()) << c.options;
        EXPECT_EQ(client.GetStandaloneStatus(),
                  "No running server found. Launched a local server, waiting for it to boot.");
        if (!c.launches) {
            EXPECT_TRUE(log.Contains("this build has no server support"));
            EXPECT_EQ(client.GetStandaloneServerPid(), 0);
            continue;
        }
        EXPECT_GT(client.GetStandaloneServerPid(), 0);
        // Its exit is noticed (however long a loaded machine takes to start and end it).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (client.IsStandaloneServerRunning() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(client.IsStandaloneServerRunning());
        EXPECT_TRUE(log.Contains("exited with code 3"));
        EXPECT_EQ(ReadText(marker), std::string(c.mode) + "\n");
        // Waiting polls the ports file every 0.25 s.
        const int reads = portReads;
        client.UpdateStandaloneConnection(0.3);
        EXPECT_EQ(portReads, reads + 1);
    }
}

TEST(StandaloneServerProcess, StopsAProcessThatStillRuns) {
    StandaloneServerProcess p;
    ASSERT_TRUE(p.Start({"/bin/sleep", "30"}));
    EXPECT_TRUE(p.IsRunning());
    // The grace is long enough that only a stop that waited it out would reach it: the
    // process ends on the first signal, and the stop returns once it has.
    constexpr double kGrace = 120.0;
    const auto start = std::chrono::steady_clock::now();
    p.Stop(kGrace);
    EXPECT_FALSE(p.IsRunning());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), kGrace);
    ASSERT_TRUE(p.ExitCode().has_value());
    EXPECT_EQ(*p.ExitCode(), 128 + 15);
    StandaloneServerProcess missing;
    EXPECT_FALSE(missing.Start({"/nonexistent/program"}));
}

TEST_F(ClientNetworkTest, ALocalServerThatRefusesTheTicketIsNamed) {
    network::ServerStreamSettings scene;
    scene.name = "scene-stream";
    scene.version = 86;
    scene.trustWithoutTicket = false; // no verifier: every ticket is refused (status 10)
    scene.options.bindAddress = "127.0.0.1";
    network::ServerStreamSettings voxel = scene;
    voxel.name = "voxel-stream";
    voxel.version = 40;
    std::uint16_t scenePort = 0, voxelPort = 0;
    auto sceneServer = network::CreateServerStream(scene, 0, {}, &scenePort);
    auto voxelServer = network::CreateServerStream(voxel, 0, {}, &voxelPort);
    ASSERT_TRUE(sceneServer && voxelServer);
    shell_.standalone = true;
    shell_.inProcessServerPorts = [&](std::uint16_t& v, std::uint16_t& u) {
        v = voxelPort;
        u = scenePort;
        return true;
    };
    Install();
    ScopedCommandLine cl("");
    test::LogCapture log;
    Client client;
    client.UpdateStandaloneConnection(0.016); // looking for a local server
    client.ConnectStreams("");
    const std::string refusal = "The local server refused this client (invalid connection ticket).";
    for (int i = 0; i < 1000 && client.GetConnectionStatusDetailed().find(refusal) == std::string::npos; ++i) {
        client.ProcessConnectionEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(client.GetConnectionStatusDetailed().find(refusal), std::string::npos);
    EXPECT_TRUE(log.Contains("Standalone client: The local server refused this client"));
    client.Deinit();
}

// ---- end to end on loopback ----------------------------------------------------------------------

TEST_F(ClientNetworkTest, ConnectsPairsAcknowledgesAndReceivesTheWorld) {
    std::mutex mutex;
    std::vector<std::uint64_t> connected;
    std::vector<std::string> received;
    auto hook = [&](network::IKqServer*, network::IKqServer::StateSignalType& state,
                    network::IKqServer::MessageSignalType& messages) {
        state.connect([&](const network::IKqServer::ServerState& s) {
            if (s.signal == network::IKqServer::StateSignal::ClientConnected) {
                std::lock_guard lock(mutex);
                connected.push_back(s.clientId);
            }
        });
        messages.connect([&](std::uint64_t, network::NetMsgType type, const network::NetMsgTimestamps&, XFile& p) {
            if (type == network::NetMsgType::Binary) {
                std::lock_guard lock(mutex);
                received.push_back(p.Data());
            }
        });
    };
    network::ServerStreamSettings scene;
    scene.name = "scene-stream";
    scene.version = 86;
    scene.trustWithoutTicket = true;
    scene.options.bindAddress = "127.0.0.1";
    network::ServerStreamSettings voxel = scene;
    voxel.name = "voxel-stream";
    voxel.version = 40;
    std::uint16_t scenePort = 0, voxelPort = 0;
    auto sceneServer = network::CreateServerStream(scene, 0, hook, &scenePort);
    auto voxelServer = network::CreateServerStream(voxel, 0, {}, &voxelPort);
    ASSERT_TRUE(sceneServer && voxelServer);
    shell_.inProcessServerPorts = [&](std::uint16_t& v, std::uint16_t& u) {
        v = voxelPort;
        u = scenePort;
        return true;
    };
    Install();
    ScopedCommandLine cl("");
    Client client;
    client.Init(false);
    client.ConnectStreams("");
    auto pump = [&](const std::function<bool()>& done) { return PumpClientUntil(&client, done); };
    ASSERT_TRUE(pump([&] {
        std::lock_guard lock(mutex);
        return !connected.empty() && GetSceneStream()->GetState() == State::Connected;
    })) << "the scene stream connects after the client's acknowledgment";
    // The voxel stream shakes hands on a thread of its own and may come after the scene
    // stream: the client is ready once both are, and a stream that failed ends the wait.
    const auto streams = [] {
        return std::string("scene stream ") + network::ClientStream::GetStateName(GetSceneStream()->GetState()) +
               ", voxel stream " + network::ClientStream::GetStateName(GetVoxelStream()->GetState());
    };
    ASSERT_TRUE(pump([&] { return client.IsConnectionReady() || client.IsConnectionFailed(); })) << streams();
    ASSERT_TRUE(client.IsConnectionReady()) << streams();
    EXPECT_EQ(GetSceneStream()->GetSession(), GetVoxelStream()->GetSession()) << "one session for both";
    const std::uint64_t id = connected.front();

    XFile hello = UIMessage(0);
    Hello(hello, id, 1, Guid(9, 9), {{Guid(8, 8), 5}});
    XFile scripts = UIMessage(1);
    LuaScripts(scripts, 1, {{"Scripts/main.lua", "return { name = 'main' }"}}, true);
    ASSERT_TRUE(sceneServer->SendMsg(id, network::NetMsgType::Binary, network::kScenePriority, std::move(hello)));
    ASSERT_TRUE(sceneServer->SendMsg(id, network::NetMsgType::Binary, network::kScenePriority, std::move(scripts)));
    ASSERT_TRUE(pump([&] { return client.IsFullyStarted(); }));
    EXPECT_EQ(client.GetID(), static_cast<std::int64_t>(id));
    EXPECT_EQ(ReadText(client.GetTessaryFolder().JoinUTF8("Scripts/main.lua").ToUTF8()), "return { name = 'main' }");
    EXPECT_GE(client.GetPing(), -1.0);

    // The send pass answers the Hello with the missing asset: the close hook runs it,
    // so what is queued when the client closes (the scripts' last calls too) leaves.
    client.OnClose();
    ASSERT_TRUE(pump([&] {
        std::lock_guard lock(mutex);
        return !received.empty();
    }));
    {
        std::lock_guard lock(mutex);
        XFile answer(received.front());
        EXPECT_EQ(answer.Load<std::uint32_t>(), kUIChunkWord);
        EXPECT_EQ(answer.Load<std::uint32_t>(), 0u) << "the client's first message id";
        EXPECT_EQ(answer.Load<std::uint16_t>(), 0);
        EXPECT_EQ(answer.Load<std::uint32_t>(), 1u);
    }

    // A permission request reaches the server as one chunk 5.
    client.SendRequestClientPermission(2);
    ASSERT_TRUE(pump([&] {
        std::lock_guard lock(mutex);
        return received.size() >= 2;
    }));
    {
        std::lock_guard lock(mutex);
        XFile request(received[1]);
        EXPECT_EQ(request.Load<std::uint32_t>(), kUIChunkWord);
        EXPECT_EQ(request.Load<std::uint32_t>(), 1u);
        EXPECT_EQ(request.Load<std::uint16_t>(), 5);
        EXPECT_EQ(request.Load<std::uint16_t>(), 2);
        EXPECT_EQ(request.Remaining(), 0u);
    }

    // The server ends its clients and says why. The loss is seen, and the connection
    // torn down, before the frame takes the status's event (then stale): the reason is
    // still what the detailed status says.
    sceneServer->DisconnectAllClients("Server is restarting");
    voxelServer->DisconnectAllClients("Server is restarting");
    for (int i = 0; i < 1000 && !client.IsConnectionFailed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(client.IsConnectionFailed());
    EXPECT_EQ(client.GetConnectionStatusDetailed(), "Server is restarting");
    client.Disconnect({});
    client.ProcessConnectionEvents();
    EXPECT_EQ(client.GetConnectionStatusDetailed(), "Server is restarting");
    // A new attempt starts without the old reason.
    sceneServer.reset();
    voxelServer.reset();
    client.ConnectStreams("");
    EXPECT_NE(client.GetConnectionStatusDetailed(), "Server is restarting");
    client.Deinit();
}

// Two builds of the client's own release branch with different commits connect: the
// build check lets them through with its information line, and the streams go on to
// connect instead of stopping at a version mismatch.
TEST_F(ClientNetworkTest, TheBuildsOwnReleaseBranchPassesTheBuildCheck) {
    const std::string b40(40, 'b'), a40(40, 'a');
    test::LocalHttpServer server([&](const test::HttpRequestSeen& r) {
        if (r.target.find("get-device-ticket") != std::string::npos)
            return test::HttpAnswer{200, {}, R"({"result":1,"deviceTicket":"dt"})"};
        return test::HttpAnswer{200, {},
                                R"({"status":"ready","ip":"127.0.0.1","port":1,"portUI":2,"engineCommit":")" + b40 +
                                    R"(","engineBranch":"release/rorevazaz076","engineManifestUrl":"https://dl.example/m","tessary":{"name":"W"}})"};
    });
    const network::TessaryEndpoints saved = network::TessaryManager::Instance().Endpoints();
    network::TessaryEndpoints ep = saved;
    ep.defaultApiBase = server.Url("/api/");
    network::TessaryManager::Instance().SetEndpoints(ep);
    shell_.engineCommit = a40;
    shell_.engineBranch = "release/rorevazaz076";
    Install();
    ScopedCommandLine cl("");
    {
        test::LogCapture log;
        Client client;
        client.ConnectStreams("https://world.example/w");
        client.WaitForConnectTasks();
        client.ProcessConnectionEvents();
        EXPECT_TRUE(log.Contains("Engine build differs within release/rorevazaz076: server " + b40 + " vs client " +
                                 a40 + " - allowed, same release branch"))
            << log.Text();
        EXPECT_FALSE(log.Contains("Engine build mismatch"));
        EXPECT_EQ(client.GetEngineMismatchUrl(), "");
        EXPECT_NE(client.GetManagerStatus(), "Client version mismatch");
        EXPECT_TRUE(log.Contains("Connecting streams as client session")) << "the streams go on to connect";
        client.Deinit();
    }
    // The rule itself, as the connect task applies it.
    const EngineBuildCheck r = CheckEngineBuild(b40, "release/rorevazaz076", {a40, "release/rorevazaz076"});
    EXPECT_TRUE(r.pass);
    EXPECT_TRUE(r.sameReleaseBranch);
    network::TessaryManager::Instance().SetEndpoints(saved);
}

// ---- sync chunks over a real scene stream ------------------------------------------------------

// A client connected to an in-test scene and voxel server on 127.0.0.1 (ephemeral ports):
// chunks travel the socket, the stream's receiving thread files them and the frame's
// receive pass takes them out.
class ConnectedClient {
public:
    explicit ConnectedClient(ClientShell& shell) {
        auto hook = [this](network::IKqServer*, network::IKqServer::StateSignalType& state,
                           network::IKqServer::MessageSignalType&) {
            state.connect([this](const network::IKqServer::ServerState& s) {
                if (s.signal == network::IKqServer::StateSignal::ClientConnected) {
                    std::lock_guard lock(mutex_);
                    connected_.push_back(s.clientId);
                }
            });
        };
        network::ServerStreamSettings scene;
        scene.name = "scene-stream";
        scene.version = 86;
        scene.trustWithoutTicket = true;
        scene.options.bindAddress = "127.0.0.1";
        network::ServerStreamSettings voxel = scene;
        voxel.name = "voxel-stream";
        voxel.version = 40;
        sceneServer_ = network::CreateServerStream(scene, 0, hook, &scenePort_);
        voxelServer_ = network::CreateServerStream(voxel, 0, {}, &voxelPort_);
        shell.inProcessServerPorts = [this](std::uint16_t& v, std::uint16_t& u) {
            v = voxelPort_;
            u = scenePort_;
            return true;
        };
        Client::SetShell(shell);
    }
    ~ConnectedClient() {
        if (client_)
            client_->Deinit();
    }

    bool Connect() {
        if (!sceneServer_ || !voxelServer_)
            return false;
        client_ = std::make_unique<Client>();
        client_->Init(false);
        client_->ConnectStreams("");
        return Pump([&] {
            std::lock_guard lock(mutex_);
            return !connected_.empty() && GetSceneStream()->GetState() == State::Connected;
        });
    }
    // Connects the same client again (after a loss): the server sees a new client.
    bool Reconnect() {
        std::size_t before = 0;
        {
            std::lock_guard lock(mutex_);
            before = connected_.size();
        }
        client_->ConnectStreams("");
        return Pump([&] {
            std::lock_guard lock(mutex_);
            return connected_.size() > before && GetSceneStream()->GetState() == State::Connected;
        });
    }
    // The server ends every connection and says why (the copy that ran it ends).
    void EndConnections(const std::string& why) {
        sceneServer_->DisconnectAllClients(why);
        voxelServer_->DisconnectAllClients(why);
    }
    // Sends to the latest connection.
    bool Send(XFile m) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            id = connected_.back();
        }
        return sceneServer_->SendMsg(id, network::NetMsgType::Binary, network::kScenePriority, std::move(m));
    }
    // Runs the frame's connection and receive steps until the condition holds.
    bool Pump(const std::function<bool()>& done) { return PumpClientUntil(client_.get(), done); }
    // Waits until the client has taken out every message up to the given id.
    bool PumpUntilTaken(std::uint32_t count) {
        return Pump([&] { return client_->GetExpectedMsgId() >= count && client_->GetSceneMsgsInQueue() == 0; });
    }
    Client& client() { return *client_; }

private:
    std::mutex mutex_;
    std::vector<std::uint64_t> connected_;
    std::unique_ptr<network::IKqServer> sceneServer_, voxelServer_;
    std::uint16_t scenePort_ = 0, voxelPort_ = 0;
    std::unique_ptr<Client> client_;
};

void AddScriptRecord(XFile& m, const Guid& component, const Guid& asset,
                     const std::vector<std::pair<Guid, std::string>>& leafFirst) {
    m.Save<std::uint16_t>(0);
    yq::XFileWrite(m, component);
    AssetLink link;
    link.id = asset;
    link.assetType = 152;
    link.XFileWrite(m);
    SyncPath(m, leafFirst);
    m.Save<std::uint32_t>(0);
}

// A connection lost while script files wait to be written takes them and the rest of
// their message along; the next connection's world arrives whole, counted from its
// first message.
TEST_F(ClientNetworkTest, ALossWhileScriptFilesWaitLeavesNothingForTheNextConnection) {
    ConnectedClient net(shell_);
    ScopedCommandLine cl("");
    ASSERT_TRUE(net.Connect());
    Client& client = net.client();
    client.SetScriptApplyBudget(0);
    test::LogCapture log;
    const std::vector<BundleFile> lost = NumberedScripts(60);
    XFile m = UIMessage(0);
    Hello(m, 1, 0, Guid(1, 2), {});
    LuaScripts(m, 3, lost, true);
    Kind(m, UIChunkKind::ClientPermission);
    m.Save<std::uint16_t>(2);
    ASSERT_TRUE(net.Send(std::move(m)));
    ASSERT_TRUE(net.Pump([&] { return client.HasPendingScriptFiles(); }));
    EXPECT_LT(FilesWritten(client, lost), 60);

    client.Disconnect("connection lost in the test"); // what a lost connection runs
    EXPECT_FALSE(client.HasPendingScriptFiles());
    EXPECT_EQ(client.GetPendingScriptFileCount(), 0u);
    EXPECT_FALSE(client.IsFullyStarted());
    EXPECT_TRUE(log.Contains("files not written: the connection they came on ended")) << log.Text();
    const int written = FilesWritten(client, lost);
    client.ReceiveUIandSyncMessages();
    EXPECT_EQ(FilesWritten(client, lost), written) << "no file of the ended connection is written after it";
    EXPECT_EQ(client.GetPermission(), ClientPermission::View) << "the held rest of the message never ran";

    ASSERT_TRUE(net.Reconnect());
    const std::vector<BundleFile> fresh = {{"Scripts/next.lua", "return { next = true }\n"},
                                           {"Scripts/Sub/two.lua", "return 2\n"}};
    XFile again = UIMessage(0);
    Hello(again, 2, 0, Guid(1, 2), {});
    LuaScripts(again, 4, fresh, true);
    Kind(again, UIChunkKind::ClientPermission);
    again.Save<std::uint16_t>(1);
    log.Clear();
    ASSERT_TRUE(net.Send(std::move(again)));
    ASSERT_TRUE(net.Pump([&] { return client.IsFullyStarted(); }));
    EXPECT_FALSE(client.HasPendingScriptFiles());
    EXPECT_EQ(FilesWritten(client, fresh), 2);
    EXPECT_EQ(client.GetPermission(), ClientPermission::Edit);
    EXPECT_EQ(client.GetExpectedMsgId(), 1u);
    EXPECT_EQ(client.GetLuaScriptsVersion(), 4u);
    EXPECT_TRUE(log.Contains("UI - LuaScripts: 2 files (")) << log.Text();
    EXPECT_FALSE(log.Contains("desynchronized")) << log.Text();
}

// A server that ends right after its Hello, while the Hello's script files are still
// being written and its next message waits in the store: the loss line is the last
// word of that connection. Neither the held rest nor the waiting message runs after
// it, no file is written after it, and nothing is read against the counters of a
// connection that is gone. Also when no late update saw the connection up (it came and
// went within one frame).
TEST_F(ClientNetworkTest, NothingOfALostConnectionRunsPastTheLossLine) {
    struct Case {
        const char* name;
        bool lateUpdateSawItUp;
    };
    for (const Case& c : {Case{"a late update saw it up", true}, Case{"up and gone within one frame", false}}) {
        SCOPED_TRACE(c.name);
        ConnectedClient net(shell_);
        ScopedCommandLine cl("");
        ASSERT_TRUE(net.Connect());
        Client& client = net.client();
        if (c.lateUpdateSawItUp)
            client.HandleConnectionLoss();
        client.SetScriptApplyBudget(0); // one file per pass
        const std::vector<BundleFile> files = NumberedScripts(60);
        XFile hello = UIMessage(0);
        Hello(hello, 1, 0, Guid(4, 1), {});
        LuaScripts(hello, 3, files, true);
        XFile next = UIMessage(1);
        Kind(next, UIChunkKind::ClientPermission);
        next.Save<std::uint16_t>(2);
        ASSERT_TRUE(net.Send(std::move(hello)));
        ASSERT_TRUE(net.Send(std::move(next)));
        ASSERT_TRUE(PumpClientUntil(nullptr, [&] { return client.GetSceneMsgsInQueue() == 2; }));
        client.ReceiveUIandSyncMessages(); // the Hello is taken; its script files start
        ASSERT_TRUE(client.HasPendingScriptFiles());
        ASSERT_EQ(client.GetSceneMsgsInQueue(), 1u);

        test::LogCapture log;
        net.EndConnections("Server is restarting");
        ASSERT_TRUE(PumpClientUntil(nullptr, [&] { return client.IsConnectionFailed(); }));
        auto frame = [&] {
            client.ProcessConnectionEvents();
            client.ReceiveUIandSyncMessages();
            client.HandleConnectionLoss();
        };
        const std::string line = "Client: on screen: Connection to the server lost: Server is restarting";
        for (int i = 0; i < 1000 && !log.Contains(line); ++i)
            frame();
        ASSERT_TRUE(log.Contains(line)) << log.Text();
        const std::size_t lossAt = log.Text().size();
        const int written = FilesWritten(client, files);
        // More frames than the chunk has files: whatever still ran would be done.
        for (std::size_t i = 0; i <= files.size(); ++i)
            frame();
        const std::string after = log.Text().substr(lossAt);
        EXPECT_EQ(after.find("desynchronized"), std::string::npos) << after;
        EXPECT_EQ(FilesWritten(client, files), written) << "no file of the lost connection after the loss line";
        EXPECT_FALSE(client.HasPendingScriptFiles());
        EXPECT_EQ(client.GetSceneMsgsInQueue(), 0u);
        EXPECT_EQ(client.GetPermission(), ClientPermission::View) << "the waiting message never ran";
        EXPECT_FALSE(client.IsFullyStarted());
    }
}

// A component id the scene already holds is only warned about: the record neither moves
// the component nor replaces it, and the objects of its path that were missing are made.
TEST_F(ClientNetworkTest, ASecondAddScriptWithTheSameIdOnlyWarnsThatItExists) {
    ConnectedClient net(shell_);
    ScopedCommandLine cl("");
    ASSERT_TRUE(net.Connect());
    Client& client = net.client();
    scene::Scene* scene = client.GetScene();
    ASSERT_NE(scene, nullptr);
    const Guid component(21, 1), asset(21, 2), first(21, 3), second(21, 4);
    test::LogCapture log;
    XFile m = SyncMessage(0, 0);
    AddScriptRecord(m, component, asset, {{first, "First"}});
    AddScriptRecord(m, component, asset, {{first, "First"}});  // the same object again
    AddScriptRecord(m, component, asset, {{second, "Second"}}); // and another object
    ASSERT_TRUE(net.Send(std::move(m)));
    ASSERT_TRUE(net.PumpUntilTaken(1));

    const std::string text = log.Text();
    const std::string exists = "Client::ReceiveSyncMessages - Add SC - Component exists already!";
    std::size_t warned = 0;
    for (std::size_t at = text.find(exists); at != std::string::npos; at = text.find(exists, at + 1))
        ++warned;
    EXPECT_EQ(warned, 2u) << text;
    EXPECT_FALSE(log.Contains("Add SC - Add Component failed!")) << log.Text();
    ASSERT_NE(scene->GetObjectById(second), nullptr) << "a missing object on the path is still made";
    EXPECT_EQ(scene->GetObjectById(second)->GetName(), "Second");
    scene::Component* c = scene->GetComponentById(component);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetObject(), scene->GetObjectById(first)) << "the component stays where it was added";
}

// A sync chunk that breaks off in a record ends its handling; it is not counted, so the
// next chunk finds the expected id behind and says so before realigning.
TEST_F(ClientNetworkTest, AChunkCutShortIsNotCountedAndTheNextOneRealigns) {
    ConnectedClient net(shell_);
    ScopedCommandLine cl("");
    ASSERT_TRUE(net.Connect());
    Client& client = net.client();
    scene::Scene* scene = client.GetScene();
    ASSERT_NE(scene, nullptr);
    const Guid kept(22, 1), owner(22, 2);
    test::LogCapture log;
    XFile cut = SyncMessage(0, 0);
    cut.Save<std::uint16_t>(7); // an owners record that is applied
    XFile owners;
    owners.Save<std::uint32_t>(1);
    yq::XFileWrite(owners, kept);
    owners.SaveString("Kept");
    owners.Save<std::uint32_t>(4);
    cut.WriteString(owners.Data());
    cut.Save<std::uint16_t>(8); // then a DestroyObject with half an id
    cut.Save<std::uint64_t>(1);
    ASSERT_TRUE(net.Send(std::move(cut)));
    XFile next = SyncMessage(1, 0);
    next.Save<std::uint16_t>(7);
    XFile more;
    more.Save<std::uint32_t>(1);
    yq::XFileWrite(more, owner);
    more.SaveString("Next");
    more.Save<std::uint32_t>(5);
    next.WriteString(more.Data());
    ASSERT_TRUE(net.Send(std::move(next)));
    ASSERT_TRUE(net.Pump([&] { return scene->GetObjectById(owner) != nullptr; }));

    ASSERT_NE(scene->GetObjectById(kept), nullptr) << "what was applied before the fault stays";
    EXPECT_EQ(scene->GetObjectById(kept)->GetOwner(), 4u);
    EXPECT_TRUE(log.Contains("Network message queue desynchronized! id: 1   mMsgIdRecv: 0")) << log.Text();
    EXPECT_EQ(client.GetExpectedMsgId(), 2u);
}


// ---- render profile resource lists --------------------------------------------------------------

// Every resource list of the render profile names each row's kind, the textures' rows too;
// only the write lists of GetRenderStatsWrites leave the textures' kind out.
TEST_F(ClientNetworkTest, TextureRowsOfTheRenderProfileNameTheirKind) {
    render::RenderStatsHub hub;
    shell_.renderStats = [&hub] { return &hub; };
    Install();
    ScopedCommandLine cl("");
    Client client;
    client.Init(false);
    render::RenderStatsSnapshot snap;
    snap.publication = 3;
    snap.enabled = 1;
    snap.time = render::RenderStatsSeconds();
    for (int i = 0; i < 62; ++i) {
        render::UploadStats u;
        u.writes = 1;
        u.bytes = 100 - i;
        u.type = 2; // "index"
        snap.stats.textures["tex" + std::to_string(100 + i)] = u;
    }
    hub.PublishSnapshot(snap);
    EXPECT_EQ(Eval(client, "#Client:GetRenderProfile().textures"), "61");
    EXPECT_EQ(Eval(client, "Client:GetRenderProfile().textures[1].name .. ' ' .. "
                           "tostring(Client:GetRenderProfile().textures[1].type)"),
              "tex100 index");
    EXPECT_EQ(Eval(client, "Client:GetRenderProfile().textures[61].name .. ' ' .. "
                           "tostring(Client:GetRenderProfile().textures[61].type)"),
              "Other active resources mixed");
    EXPECT_EQ(Eval(client, "tostring(Client:GetRenderStatsWrites().textures[1].type)"), "nil");
    client.Deinit();
}


// A call whose arguments do not read is one error line, and every call that reached its
// script counts its record (the bytes after the kind) plus 14 as received traffic.
TEST_F(ClientNetworkTest, RemoteCallsCountTheirBytesAndBadArgumentsLogOnce) {
    ConnectedClient net(shell_);
    ScopedCommandLine cl("");
    ASSERT_TRUE(net.Connect());
    Client& client = net.client();
    const std::string path = "Scripts/r.lua";
    XFile scripts = UIMessage(0);
    LuaScripts(scripts, 1, {{path, "local S = {}\nfunction S:ping(x) calls = (calls or 0) + 1 end\nreturn S\n"}},
               false);
    ASSERT_TRUE(net.Send(std::move(scripts)));
    ASSERT_TRUE(net.Pump([&] { return client.GetLuaScriptsVersion() == 1u; }));
    const Guid asset(std::hash<std::string>{}(path) | 1, 1), component(23, 1), object(23, 2);
    test::LogCapture log;
    XFile m = SyncMessage(1, 1);
    AddScriptRecord(m, component, asset, {{object, "Called"}});
    m.Save<std::uint16_t>(5); // 16 + (1 + 4) + 1 = 22 bytes after the kind
    yq::XFileWrite(m, component);
    m.SaveString("ping");
    m.Save<std::uint8_t>(0);
    m.Save<std::uint16_t>(5); // 16 + 5 + 1 + (4 + 3) = 29 bytes after the kind
    yq::XFileWrite(m, component);
    m.SaveString("ping");
    m.Save<std::uint8_t>(1);
    m.WriteString(std::string("\xff\xff\xff", 3));
    ASSERT_TRUE(net.Send(std::move(m)));
    ASSERT_TRUE(net.PumpUntilTaken(2));
    EXPECT_EQ(Eval(client, "calls"), "1") << log.Text();

    const std::string text = log.Text();
    const std::string line = "Client::ProcessSyncMessage - RPC Script::LuaArgsFromBuffer error";
    std::size_t lines = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text;

    scene::Component* c = client.GetScene()->GetComponentById(component);
    ASSERT_NE(c, nullptr);
    auto* script = static_cast<scene::Script*>(c);
    EXPECT_EQ(script->GetInCount(), 2u);
    // The traffic figures are per second: close the current window to read them.
    FrameClock& clock = GetFrameClock();
    const double real = clock.realDeltaTime;
    clock.realDeltaTime = 1.0;
    script->TickNetworkWindow();
    clock.realDeltaTime = real;
    EXPECT_EQ(script->GetTraffic()[1], 2u);
    EXPECT_EQ(script->GetTraffic()[0], (22u + 14u) + (29u + 14u));
}

} // namespace
} // namespace yq::studio
