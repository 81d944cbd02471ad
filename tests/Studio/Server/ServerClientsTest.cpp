// Client admission and routing: real clients on the scene stream (loopback, free
// ports), the dispatch of queued messages in each client's sequence order, the chunks
// of the client context in both directions, permissions, path refusals, the startup
// scripts bundle and the routing of file changes.

#include "ServerTestSupport.h"

#include "Core/AppGlobals.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/ZmaFile.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQTypeHandles.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/SceneMessages.h"
#include "Network/Stream/LocalHttpServer.h"
#include "Network/Stream/TessaryManager.h"
#include "Studio/Server/MUIServerContext.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <lua.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace yq::studio {
namespace {

using network::UIChunkKind;
using servertest::LogWatch;
using servertest::ReadFile;
using servertest::ServerFixture;
using servertest::WriteFile;

// Googletest runs an environment's SetUp once, before the first test, so logging is ready for the
// servers and the log watchers of this file.
class LoggingEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Logging::Init("server-test", 5, false, 1); }
};
// The initializer of this namespace-scope constant runs before main starts the tests, which is
// when an environment has to be registered. Googletest takes ownership of the object, so nothing
// here deletes it.
const auto* const kLogging = ::testing::AddGlobalTestEnvironment(new LoggingEnvironment);

// Polls every 2 ms without running server frames, so it suits conditions that the stream's own
// work brings about. Whatever needs the server to act must use FramesUntil, or this wait runs to
// its deadline. The final call to cond counts a success that came during the last sleep.
bool WaitFor(const std::function<bool()>& cond, double seconds = 60.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

// ---- message building and reading -----------------------------------------------------

XFile Message(std::uint32_t sequence, std::uint32_t magic = network::kUIMessageMagic) {
    // The header is 8 bytes, the magic and then a 32-bit sequence number, and the chunks are
    // appended behind it. Sync messages use the same header with their own magic.
    XFile f;
    f.Save(magic);
    f.Save(sequence);
    return f;
}
// A chunk opens with its 16-bit kind and no length. A reader can therefore find the next chunk
// only by reading the whole body of this one, which is why the readers in this file consume fields
// that they do not keep.
void Kind(XFile& f, UIChunkKind k) { f.Save(static_cast<std::uint16_t>(k)); }
// Besides testing log files, this chunk is the tests' marker: the file it creates on the server
// shows that the message carrying it has been applied.
void AgentLog(XFile& f, const std::string& path, const std::string& text) {
    Kind(f, UIChunkKind::AgentLogFiles);
    f.Save<std::uint32_t>(1);
    f.SaveString(path);
    f.SaveString(text);
}
// Both kinds share one layout except that a NewUIFiles entry starts with an asset record before
// its path and text. Leaving the record out would shift the reading of everything behind it.
void Files(XFile& f, UIChunkKind kind, const std::vector<std::pair<std::string, std::string>>& files) {
    Kind(f, kind);
    f.Save(static_cast<std::uint32_t>(files.size()));
    for (const auto& [path, text] : files) {
        if (kind == UIChunkKind::NewUIFiles)
            ZmaFile::Make(path, Guid::Generate(), 152).XFileWrite(f);
        f.SaveString(path);
        f.SaveString(text);
    }
}

// One flat record for all kinds: the reader fills the fields that its chunk has and the rest stay
// zero or empty. A zero can thus mean "not in this chunk", so check kind first.
struct OutChunk {
    std::uint16_t kind = 0;
    std::uint64_t helloClient = 0;
    std::uint16_t permission = 0;
    std::uint32_t scriptsVersion = 0;
    std::uint32_t fileCount = 0;
    std::vector<std::string> texts; // run results' errors, error lists, file paths
};
struct OutMessage {
    std::uint32_t magic = 0;
    std::uint32_t sequence = 0;
    std::vector<OutChunk> chunks;
    // The order of the chunks as bare numbers, so that a test can compare a whole message with one
    // list.
    std::vector<std::uint16_t> Kinds() const {
        std::vector<std::uint16_t> k;
        for (auto& c : chunks)
            k.push_back(c.kind);
        return k;
    }
};

// Reads a server UI message as a client would.
OutMessage ReadServerMessage(const std::string& bytes) {
    XFile in(bytes);
    OutMessage m;
    m.magic = in.LoadU32();
    m.sequence = in.LoadU32();
    // A sync message ends here with its header read and no chunks, because its body has another
    // layout. Tests that care about such a message search its raw bytes instead.
    if (m.magic != network::kUIMessageMagic)
        return m;
    // Two bytes are the least a kind needs, so a single leftover byte ends the loop without being
    // reported.
    while (in.Remaining() >= 2) {
        OutChunk c;
        c.kind = in.Load<std::uint16_t>();
        switch (static_cast<UIChunkKind>(c.kind)) {
        case UIChunkKind::Hello: {
            c.helloClient = in.LoadU64();
            c.permission = in.Load<std::uint16_t>();
            // The id, the text and the list of id and number pairs are read and thrown away. They
            // must still be consumed exactly, or the scripts chunk that follows the hello would be
            // read from the wrong place.
            Guid g;
            XFileRead(in, g);
            in.LoadString();
            const std::uint32_t n = in.LoadU32();
            for (std::uint32_t i = 0; i < n; ++i) {
                XFileRead(in, g);
                in.LoadU64();
            }
            break;
        }
        case UIChunkKind::ClientPermission:
            c.permission = in.Load<std::uint16_t>();
            break;
        case UIChunkKind::LuaScripts: {
            c.scriptsVersion = in.LoadU32();
            c.fileCount = in.LoadU32();
            // With a count of zero the chunk ends after the count: neither the compression flag
            // nor the block of entries follows.
            if (c.fileCount != 0) {
                const bool compressed = in.Load<std::uint8_t>() != 0;
                std::string blob;
                in.ReadString(blob);
                XFile entries(blob);
                XFile plain;
                if (compressed)
                    XFile(blob).Decompress(plain, 1 << 26);
                // The entries look the same either way, so one loop serves both. The reference
                // matters because reading moves the position inside whichever of the two files was
                // chosen.
                XFile& e = compressed ? plain : entries;
                for (std::uint32_t i = 0; i < c.fileCount; ++i) {
                    ZmaFile z;
                    z.XFileRead(e);
                    c.texts.push_back(e.LoadString());
                    e.LoadString();
                }
            }
            break;
        }
        case UIChunkKind::RunLuaOverNetworkResult: {
            // Of the three text lists in a result the middle one holds the errors, and that one is
            // kept.
            const std::uint32_t n = in.LoadU32();
            for (std::uint32_t i = 0; i < n; ++i) {
                in.LoadString();
                in.LoadU64();
                in.LoadU64();
                network::ReadTextList(in);
                for (auto& t : network::ReadTextList(in))
                    c.texts.push_back(t);
                network::ReadTextList(in);
            }
            break;
        }
        case UIChunkKind::GetLuaErrorsOverNetworkResult:
            c.texts = network::ReadTextList(in);
            break;
        case UIChunkKind::NewUIFiles: {
            const std::uint32_t n = in.LoadU32();
            // Same entry layout as in Files above: record, path, text. The path is what the tests
            // compare.
            for (std::uint32_t i = 0; i < n; ++i) {
                ZmaFile z;
                z.XFileRead(in);
                c.texts.push_back(in.LoadString());
                in.LoadString();
            }
            break;
        }
        case UIChunkKind::AssetSync: {
            // The block carries its own length, so it can be passed over without knowing what is
            // inside.
            std::string blob;
            in.ReadString(blob);
            break;
        }
        case UIChunkKind::MUIRpc: {
            Guid g;
            XFileRead(in, g);
            c.texts.push_back(in.LoadString());
            std::string blob;
            in.ReadString(blob);
            break;
        }
        case UIChunkKind::RunLuaOnClientFromServer:
            c.texts.push_back(in.LoadString());
            break;
        case UIChunkKind::MCPScreenshotRequest: {
            // This body has a fixed size and no length in front, so exactly 58 bytes have to be
            // skipped to reach the next kind.
            std::string skip(58, '\0');
            in.LoadBytes(skip.data(), skip.size());
            break;
        }
        // A kind that has a body but no case above would land here, and its body would then be
        // read as further kinds. Giving a server chunk a body therefore means adding a case to
        // this switch.
        default:
            break; // the kinds without a body
        }
        m.chunks.push_back(std::move(c));
    }
    return m;
}

// ---- a client of the scene stream -------------------------------------------------------

class TestClient {
public:
    // Each client gets a session id of its own, so several of them can be connected to one server
    // from the same process. An empty ticket stands for a client that brings none.
    explicit TestClient(std::uint16_t port, const std::string& ticket = "") {
        network::ClientStreamSettings s;
        s.port = port;
        s.ticket = ticket;
        s.version = 86;
        stream = std::make_unique<network::ClientStream>("scene-stream", s);
        stream->SetSession(Guid::Generate());
    }
    // The handshake has two steps: wait until the stream is ready, then acknowledge and wait for
    // Connected. No server frame runs meanwhile, so a true result means that the stream is up, not
    // that the server has made a context; for that, run frames afterwards.
    bool Connect() {
        stream->Connect();
        if (!WaitFor([&] { return stream->GetState() == network::ClientStream::ClientState::ReadyToAcknowledge; }))
            return false;
        // The acknowledgment's payload is a single byte, the VR flag, and zero means not a VR
        // client. The handler has to be given here, since the server's first message may follow at
        // once.
        stream->Acknowledge(XFile(std::string(1, '\0')),
                            [this](network::NetMsgType t, const network::NetMsgTimestamps&, XFile& p) {
                                if (t != network::NetMsgType::Binary)
                                    return;
                                // The handler may run while the test thread reads the list, so
                                // both sides take the lock. The raw bytes are stored and parsed
                                // later, which keeps the handler short.
                                std::lock_guard lock(mutex);
                                received.push_back(p.Data());
                            });
        return WaitFor([&] { return stream->GetState() == network::ClientStream::ClientState::Connected; });
    }
    bool Send(XFile&& message) { return stream->SendMsg(network::NetMsgType::Binary, 1, std::move(message)); }
    // Parses everything received so far anew on each call. The list only grows, so an index such
    // as 0 or 1 goes on naming the same message.
    std::vector<OutMessage> Messages() {
        std::lock_guard lock(mutex);
        std::vector<OutMessage> out;
        for (auto& r : received)
            out.push_back(ReadServerMessage(r));
        return out;
    }
    // Cheaper than Messages for use in a polling condition, as nothing is parsed.
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return received.size();
    }

    // The order of these members matters: they are destroyed in reverse, so the stream goes first
    // while the mutex and the list that its handler uses still exist.
    std::mutex mutex;
    std::vector<std::string> received;
    std::unique_ptr<network::ClientStream> stream;
};

class ServerClients : public ServerFixture {
protected:
    // The servers read this value as their clock, so a test moves time by adding to it and needs
    // no real waiting for timeouts of seconds or minutes.
    double now_ = 1000.0;
    // Collects the reasons a server gives when it asks to exit, in place of ending the test
    // process. The number of entries also shows whether it asked more than once.
    std::vector<std::string> exits_;
    // More of the Lua API for the servers Start makes, registered at every open.
    std::function<void(lua_State*)> extraLua_;

    // The platform settings come from the process's start-up values unless given.
    Server& Start(const std::string& options, bool standalone, const ZdPlatformConfig* platform = nullptr) {
        // The old server is destroyed before the new one is built, so two never exist side by
        // side. Port 0 lets the system choose a free port; a test asks for it with
        // GetSceneStreamPort.
        server_.reset();
        ServerEnvironment env = Environment(options + " -server-port=0", standalone);
        env.requestExit = [this](const std::string& reason) { exits_.push_back(reason); };
        // The capture copies the present function into base before the member is overwritten;
        // calling the member by name from inside would make the function call itself. If the base
        // registration fails, its failure is passed on and the extra part does not run.
        if (extraLua_)
            env.registerLuaApi = [base = env.registerLuaApi, extra = extraLua_](Server& server) {
                if (!base(server))
                    return false;
                extra(server.GetLuaState()->L());
                return true;
            };
        server_ = std::make_unique<Server>(std::move(env));
        // Clock and platform settings are put in place before Init, so that everything Init starts
        // already works with them.
        server_->appClock = [this] { return now_; };
        if (platform != nullptr)
            server_->platform = *platform;
        server_->Init();
        EXPECT_TRUE(server_->HasSceneStreamListener());
        return *server_;
    }
    // A server without streams or Init, for the routing tables.
    Server& Bare() {
        // Without Init there is no listener and no open script state. Tests put messages into the
        // queue themselves and call the single step they want to look at.
        Server& s = Make("");
        s.appClock = [this] { return now_; };
        return s;
    }
    // The two halves of one server frame as these tests need them. Checks made between calls to
    // Frame always see a finished frame.
    void Frame() {
        server_->EarlyUpdate();
        server_->LateUpdate();
    }
    // Gives up after 2000 frames, which is at least 4 seconds of sleeping. One frame always runs
    // before the first check, so the condition sees the effect of what was done just before the
    // call.
    bool FramesUntil(const std::function<bool()>& cond) {
        for (int i = 0; i < 2000; ++i) {
            Frame();
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Places a message where received ones wait, with no socket involved. The client id is taken
    // as given, with or without a context behind it.
    void Queue(std::uint64_t client, XFile&& payload) {
        ReceivedMessage m;
        m.clientId = client;
        m.payload = std::move(payload);
        server_->frameMessages.push_back(std::move(m));
    }
    FilePath SdkTessary() const { return appData_.JoinUTF8("Sdk/Tessary"); }
    // A scene on the started server with the object "Door" (kept through reloads and
    // loads) whose script, "Scripts/door.lua", is `text`; null when it could not be made.
    scene::Object::Ptr SceneWithDoor(const std::string& text) {
        // The script must be on disk and registered before it can be added to the object, so the
        // order is file, asset, object. Failures come back as null because an ASSERT cannot be
        // used in a function with a return value; callers assert on the result.
        server_->CreateScene(nullptr, nullptr, nullptr, nullptr);
        const FilePath script = server_->GetTessaryFolder().JoinUTF8("Scripts/door.lua");
        WriteFile(script, text);
        std::shared_ptr<Asset> asset = Assets::UpdateAssetByFile(script.ToUTF8(), 1, std::string(), Guid(), false);
        if (!asset)
            return nullptr;
        scene::Object::Ptr door = server_->GetScene()->CreateObject(nullptr, "Door");
        if (!door || !door->AddScript(asset, true))
            return nullptr;
        door->SetSave(true);
        return door;
    }
};

// ---- admission over real sockets ------------------------------------------------------

TEST_F(ServerClients, SeveralClientsAreAdmittedEachWithHelloAndScriptsThenRemoved) {
    // Made before the server so that no line from its start is missed.
    LogWatch log;
    Server& s = Start("", true);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<TestClient>(s.GetSceneStreamPort()));
        // The connection is complete here although no frame has run. The contexts appear only in
        // the frames run by the next wait, which therefore has to count contexts rather than
        // connections.
        ASSERT_TRUE(clients.back()->Connect());
    }
    ASSERT_TRUE(FramesUntil([&] { return s.clientContexts.size() == 3; }));
    for (auto& c : clients)
        ASSERT_TRUE(WaitFor([&] { return c->Count() >= 1; }));
    EXPECT_EQ(log.Count("New client "), 3);
    EXPECT_EQ(s.GetTotalConnections(), 3u);
    EXPECT_EQ(s.clientIds.size(), 3u);
    for (auto& c : clients) {
        const OutMessage first = c->Messages().front();
        EXPECT_EQ(first.magic, network::kUIMessageMagic);
        EXPECT_EQ(first.sequence, 0u);
        ASSERT_GE(first.chunks.size(), 2u);
        EXPECT_EQ(first.chunks[0].kind, 0) << "Hello first";
        // The server tells the client its own id in the hello, and it must match the one the
        // stream settled on.
        EXPECT_EQ(first.chunks[0].helloClient, c->stream->GetClientId());
        EXPECT_EQ(first.chunks[0].permission, 1) << "Edit on a standalone server";
        EXPECT_EQ(first.chunks[1].kind, 2) << "then the scripts";
        // This number identifies the script state the client works with. A client returns it in
        // its sync messages, where a stale value gets the message dropped.
        EXPECT_EQ(first.chunks[1].scriptsVersion, static_cast<std::uint32_t>(s.luaResetCount));
    }
    // A request for the scripts is answered in the next message, numbered after the first.
    XFile request = Message(0);
    // Sequence numbers run separately in the two directions: the client's first message is 0,
    // while the server's answer is 1 because its hello was 0.
    Kind(request, UIChunkKind::LuaScriptsRequest);
    ASSERT_TRUE(clients[0]->Send(std::move(request)));
    ASSERT_TRUE(FramesUntil([&] { return clients[0]->Count() >= 2; }));
    const OutMessage answer = clients[0]->Messages()[1];
    EXPECT_EQ(answer.sequence, 1u);
    EXPECT_EQ(answer.Kinds(), std::vector<std::uint16_t>{2});
    EXPECT_EQ(answer.chunks[0].fileCount, 0u);

    // Lost clients are removed in the next frames; the last one's leaving closes a
    // standalone server once.
    clients[1].reset();
    // Two clients are still connected, so no exit may have been requested yet.
    ASSERT_TRUE(FramesUntil([&] { return s.clientContexts.size() == 2; }));
    EXPECT_TRUE(exits_.empty());
    clients.clear();
    ASSERT_TRUE(FramesUntil([&] { return s.clientContexts.empty(); }));
    // One more frame with nobody connected. The size check after it would find a second entry if
    // the server repeated its request every frame. The reason counts the three connections made
    // over the server's life, not those present at the end.
    Frame();
    ASSERT_EQ(exits_.size(), 1u);
    EXPECT_EQ(exits_[0], "standalone server auto-close: no clients connected anymore (3 connections total)");
    EXPECT_TRUE(s.clientIds.empty());
}

TEST_F(ServerClients, ANewClientGetsTheSceneAsASyncMessageNumberedAfterItsUIMessage) {
    Server& s = Start("", true);
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    const FilePath script = s.GetTessaryFolder().JoinUTF8("Scripts/door.lua");
    WriteFile(script, "return { Open = function(self) opened = true end }");
    std::shared_ptr<Asset> asset = Assets::UpdateAssetByFile(script.ToUTF8(), 1, std::string(), Guid(), false);
    ASSERT_TRUE(asset);
    auto door = s.GetScene()->CreateObject(nullptr, "Door");
    ASSERT_TRUE(door);
    auto component = door->AddScript(asset, true);
    ASSERT_TRUE(component);
    TestClient c(s.GetSceneStreamPort());
    ASSERT_TRUE(c.Connect());
    // Two messages are awaited: the first has the hello and the scripts, the second has the scene.
    ASSERT_TRUE(FramesUntil([&] { return c.Count() >= 2; }));
    const std::vector<OutMessage> got = c.Messages();
    EXPECT_EQ(got[0].magic, network::kUIMessageMagic);
    EXPECT_EQ(got[0].sequence, 0u);
    EXPECT_EQ(got[1].magic, network::kSyncMessageMagic);
    EXPECT_EQ(got[1].sequence, 1u) << "UI and sync messages share one sequence";
    {
        // The body of a sync message is not parsed here, so the object's name is looked for in the
        // raw bytes, under the lock that the handler also takes.
        std::lock_guard lock(c.mutex);
        EXPECT_NE(c.received[1].find("Door"), std::string::npos) << "the object's path travels with its script";
    }

    // The client calls a function of the script: run on the server with the client's
    // current scripts version, dropped with a stale one.
    auto rpc = [&](std::uint32_t sequence, std::int32_t version) {
        // Behind the usual header a sync message carries the scripts version, then its records:
        // here the record kind, the id of the script component and the name of the function to
        // call.
        XFile m = Message(sequence, network::kSyncMessageMagic);
        m.Save(static_cast<std::uint32_t>(version));
        m.Save<std::uint16_t>(5);
        XFileWrite(m, component->GetId());
        m.SaveString("Open");
        m.Save<std::uint8_t>(0);
        return c.Send(std::move(m));
    };
    // One below the current version plays the part of a client that has not yet heard of a reload.
    ASSERT_TRUE(rpc(0, s.luaResetCount - 1));
    // Checking at once that nothing ran would prove little, as the call might just be late. The
    // marker has the next sequence number and messages are applied in order, so once its file
    // exists the stale call has been dealt with and opened == nil means that it was dropped.
    XFile marker = Message(1);
    AgentLog(marker, "Agent Logs/marker.txt", "1");
    ASSERT_TRUE(c.Send(std::move(marker)));
    ASSERT_TRUE(FramesUntil([&] { return FileSystem::IsFile(s.GetTessaryFolder().JoinUTF8("Agent Logs/marker.txt")); }));
    EXPECT_EQ(Run("assert(opened == nil)"), "");
    // The dropped message still used up its sequence number, so the valid call is number 2.
    ASSERT_TRUE(rpc(2, s.luaResetCount));
    EXPECT_TRUE(FramesUntil([&] { return Run("assert(opened == true)").empty(); }));
}

TEST_F(ServerClients, AClientOnASceneLoadEmptiesItsSceneThenGetsTheNewOne) {
    Server& s = Start("", true);
    ASSERT_TRUE(SceneWithDoor("return { Open = function(self) end }"));
    const std::string scenePath = s.GetTessaryFolder().JoinUTF8("Scenes/InitScene.yqScene").ToUTF8();
    // The scene is written and registered under the name InitScene, so that the load requested
    // below finds a file that contains the door. Without it the new scene could not be recognised
    // by the name.
    FileSystem::CreateDir(s.GetTessaryFolder().JoinUTF8("Scenes"));
    ASSERT_TRUE(s.GetScene()->SaveToFile(scenePath, true));
    ASSERT_TRUE(Assets::UpdateAssetByFile(scenePath, 1, std::string(), Guid(), false));
    TestClient c(s.GetSceneStreamPort());
    ASSERT_TRUE(c.Connect());
    ASSERT_TRUE(FramesUntil([&] { return c.Count() >= 2; }));
    // Messages from before the load also contain "Door". Remembering their number keeps them out
    // of the checks that follow.
    const std::size_t before = c.Count();
    s.ScheduleLoadTessary();
    // The cleared-scene record: kind 6 and a u64 0.
    const std::string cleared("\x06\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10);
    // The sync messages received since the load was asked for, as raw bytes in order of arrival.
    // UI messages mixed in between are left out.
    auto syncs = [&] {
        std::vector<std::string> out;
        std::lock_guard lock(c.mutex);
        for (std::size_t i = before; i < c.received.size(); ++i)
            if (ReadServerMessage(c.received[i]).magic == network::kSyncMessageMagic)
                out.push_back(c.received[i]);
        return out;
    };
    // Two messages at least, the last of them with the door: first the emptying of the old scene,
    // then the content of the new one.
    ASSERT_TRUE(FramesUntil([&] {
        const std::vector<std::string> got = syncs();
        return got.size() >= 2 && got.back().find("Door") != std::string::npos;
    }));
    const std::vector<std::string> got = syncs();
    // The search starts at byte 12, behind the magic, the sequence and the scripts version, so
    // that zero bytes in the header cannot be mistaken for part of the record.
    EXPECT_NE(got.front().find(cleared, 12), std::string::npos) << "the clear goes before the new scene";
    // The clear and the new objects come in different messages. Had the door been in this one, the
    // client could have been told to drop what it had just received.
    EXPECT_EQ(got.front().find("Door", 12), std::string::npos);
    EXPECT_EQ(s.sceneLoadCount, 1);
}

// A reload gives the clients the scene's objects again before any script of the new
// state runs: the first sync message of the new scripts version carries the door's
// script component, and the call the door's attach hook makes comes after it.
TEST_F(ServerClients, AReloadResyncsTheClientsBeforeTheScriptsAttach) {
    // The script components' own calls (RPC) reach scripts through their class, which
    // names the component types.
    static std::once_flag types;
    // Type handles belong to the whole process and not to a server, so they are registered once,
    // and a failure caused by an earlier registration counts as done.
    std::call_once(types, [] {
        try {
            typeops::RegisterHeldHandle<scene::Component>(700);
            typeops::RegisterHeldHandle<scene::Script>(703);
            YQTypeBuildNameMaps();
        } catch (const std::exception&) {
            // Registered by another test of this binary.
        }
    });
    // Has to be set before Start, because the server takes its registration function when it is
    // built and uses it each time it opens the script state, the reload included.
    extraLua_ = [](lua_State* L) {
        scene::Component::LuaReg(L);
        scene::Script::LuaReg(L);
    };
    Server& s = Start("", true);
    // Attach makes a remote call the moment the script is attached. That makes the order visible:
    // if scripts ran before the scene was sent again, "Hinged" would reach the client ahead of the
    // object it belongs to.
    ASSERT_TRUE(SceneWithDoor("return { Attach = function(self) self:RPC('Hinged') end, Hinged = function(self) end }"));
    TestClient c(s.GetSceneStreamPort());
    ASSERT_TRUE(c.Connect());
    ASSERT_TRUE(FramesUntil([&] { return c.Count() >= 2; }));
    // This only asks for the reset, and the next Frame carries it out. The version is read after
    // that frame, because the reset changes luaResetCount.
    s.RequestLuaReset();
    Frame();
    ASSERT_FALSE(s.luaReloadRequested);
    const std::uint32_t version = static_cast<std::uint32_t>(s.luaResetCount);
    // The sync messages of the new scripts version (the word after the sequence), in
    // the order they came.
    auto syncs = [&] {
        std::vector<std::string> out;
        std::lock_guard lock(c.mutex);
        for (const std::string& m : c.received) {
            // A sync header is 12 bytes long; anything shorter cannot carry the version and is
            // passed over.
            if (m.size() < 12)
                continue;
            XFile in(m);
            const std::uint32_t magic = in.LoadU32();
            in.LoadU32(); // the sequence
            // The third word is read only when the magic fits. In a UI message those bytes are
            // already the first chunk and would be compared as a version by mistake.
            if (magic == network::kSyncMessageMagic && in.LoadU32() == version)
                out.push_back(m);
        }
        return out;
    };
    ASSERT_TRUE(FramesUntil([&] {
        for (const std::string& m : syncs())
            if (m.find("Hinged") != std::string::npos)
                return true;
        return false;
    })) << "the attach hook's call reaches the client";
    const std::vector<std::string> got = syncs();
    ASSERT_FALSE(got.empty());
    const std::size_t doorAt = got.front().find("Door", 12);
    ASSERT_NE(doorAt, std::string::npos) << "the first message of the new version carries the door";
    // The call may travel in the same message as the door or in a later one. Missing from the
    // first message it is later by itself; found there, it must stand at a higher offset. With the
    // door at 40, say, a call at 25 fails and one at 90 passes.
    const std::size_t callAt = got.front().find("Hinged", 12);
    EXPECT_TRUE(callAt == std::string::npos || callAt > doorAt) << "the attach hook's call came before the door";
}

TEST_F(ServerClients, AdmissionPermissionsAndAutoClose) {
    struct Case {
        const char* options;
        bool standalone;
        std::uint16_t permission;
        bool exits;
    };
    // Permissions are 0 View, 1 Edit and 2 DevDebug. The row with "edit" pairs a local standalone
    // server with a name that does not match in case; the result is View and not the local default
    // of Edit, so an unknown name does not fall back to more rights.
    const Case cases[] = {
        {"-no-connection-ticket", false, 0, false},     // a remote client may only view
        {"", true, 1, true},                            // local standalone: edit
        {"-force-ui-layout=DevDebug -no-connection-ticket", false, 2, false}, // the option decides
        {"-force-ui-layout=edit", true, 0, true},       // exact names only
        {"-keep-server-open", true, 1, false},
    };
    for (const Case& c : cases) {
        // The list belongs to the fixture and outlives the row's server, so requests left by an
        // earlier row would be counted again.
        exits_.clear();
        Server& s = Start(c.options, c.standalone);
        // A frame without any client yet: a standalone server has zero connections at its start as
        // well and must not take that for everyone having left.
        Frame();
        EXPECT_TRUE(exits_.empty()) << "never before a first client: " << c.options;
        auto client = std::make_unique<TestClient>(s.GetSceneStreamPort());
        ASSERT_TRUE(client->Connect());
        ASSERT_TRUE(FramesUntil([&] { return client->Count() >= 1; })) << c.options;
        EXPECT_EQ(client->Messages()[0].chunks[0].permission, c.permission) << c.options;
        client.reset();
        ASSERT_TRUE(FramesUntil([&] { return s.clientContexts.empty(); })) << c.options;
        // The wait above ends in the frame that removes the context; one more gives the server the
        // chance to ask for the exit, or to show that it does not.
        Frame();
        EXPECT_EQ(exits_.size(), c.exits ? 1u : 0u) << c.options;
        // The row's server ends before the loop turns, so it does not linger while the next row
        // clears the list and starts another.
        server_.reset();
    }
}

// A standalone server that names the client that started it ends once that process is
// no longer its parent and nobody is connected; with its parent alive, or kept open, it
// stays.
TEST_F(ServerClients, AStandaloneServerWhoseStartingClientIsGoneCloses) {
    // The parent of the test process is alive and really is its parent, so a server running inside
    // this process sees its starting client as present.
    const std::string parent = std::to_string(::getppid());
    const std::string notParent = std::to_string(::getpid()); // this process is never its own parent
    const std::string gone =
        "standalone server auto-close: the client that started it (pid " + notParent + ") is gone and no client is "
        "connected";
    struct Case {
        std::string options;
        bool standalone;
        bool exitsAlone;
    };
    // No client connects in this test, so the starting process alone decides. A value that is not
    // a number, as in the last row, names no process and must not be read as one that is gone.
    const Case cases[] = {
        {"-standalone-client-pid=" + parent, true, false},
        {"-standalone-client-pid=" + notParent, true, true},
        {"-standalone-client-pid=" + notParent + " -keep-server-open", true, false},
        {"-standalone-client-pid=" + notParent + " -no-connection-ticket", false, false}, // not a local server
        {"-standalone-client-pid=abc", true, false},
    };
    for (const Case& c : cases) {
        exits_.clear();
        Start(c.options, c.standalone);
        // Two frames, while one request at most is expected: a server that repeated it in the
        // second frame would fail the count.
        Frame();
        Frame();
        ASSERT_EQ(exits_.size(), c.exitsAlone ? 1u : 0u) << c.options;
        if (c.exitsAlone) {
            EXPECT_EQ(exits_[0], gone);
        }
        server_.reset();
    }
}

TEST_F(ServerClients, CutShortMessagesOverTheStreamAreDroppedAndTheClientGoesOn) {
    LogWatch log;
    Server& s = Start("", true);
    TestClient c(s.GetSceneStreamPort());
    ASSERT_TRUE(c.Connect());
    ASSERT_TRUE(FramesUntil([&] { return c.Count() >= 1; }));
    // Phantom (3 bytes), a header cut inside its sequence number (6 bytes), an unknown
    // magic, and a chunk cut short after a complete one.
    c.Send(XFile(std::string("abc")));
    // Four bytes of magic and two of the sequence number: long enough to be recognised as a UI
    // message, yet too short to be put in order.
    XFile six;
    six.Save(network::kUIMessageMagic);
    six.Save<std::uint16_t>(0);
    c.Send(std::move(six));
    c.Send(Message(0, 0x12345678u));
    // This message reuses number 0, because the three before it never got as far as being counted
    // in the sequence. Its first chunk is complete and its second one ends inside a path.
    XFile cut = Message(0);
    AgentLog(cut, "Agent Logs/cut.txt", "before the cut");
    Kind(cut, UIChunkKind::LuaScripts);
    cut.Save<std::uint32_t>(1);
    cut.Save<std::uint8_t>(40); // a 40-byte path that never comes
    c.Send(std::move(cut));
    // Number 1 follows the damaged number 0. It is applied only if a fault in one message still
    // counts that message as done; otherwise the stream would stand still here.
    XFile next = Message(1);
    AgentLog(next, "Agent Logs/next.txt", "after");
    c.Send(std::move(next));
    const FilePath tessary = s.GetTessaryFolder();
    ASSERT_TRUE(FramesUntil([&] { return FileSystem::IsFile(tessary.JoinUTF8("Agent Logs/next.txt")); }));
    // What was complete before the cut has been applied; the chunks are worked off one by one and
    // not taken back when a later one fails.
    EXPECT_EQ(ReadFile(tessary.JoinUTF8("Agent Logs/cut.txt")), "before the cut");
    EXPECT_EQ(log.Count("phantom message from client"), 1);
    EXPECT_EQ(log.Count("cut short inside its header"), 1);
    EXPECT_EQ(log.Count("UI message dropped in chunk LuaScripts"), 1);
    // The messages numbered 0 and 1 were consumed, so 2 is next. The three unusable ones did not
    // move the counter.
    EXPECT_EQ(s.GetClientContext(c.stream->GetClientId())->expectedSequence, 2u);
}

// ---- dispatch order -------------------------------------------------------------------

TEST_F(ServerClients, MessagesAreDispatchedInSequenceOrderAndAGapIsResyncedAfterFiveSeconds) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> sequences;
        std::uint32_t expectedAfterFirst;
        std::string lastAppliedFirst;
        std::uint32_t expectedAfterGap; // after 6 s and two more frames
        bool resyncLogged;
    };
    // Take the gap row: 0 is dispatched, 2 and 3 wait, and 1 is expected. More than five seconds
    // after the gap was noticed the expected number jumps to 2, the next call dispatches 2 and 3,
    // and 4 is expected. In the other rows nothing waits, so the passing time changes nothing.
    const Case cases[] = {
        {"in order", {0, 1, 2}, 3, "2", 3, false},
        {"reversed", {2, 1, 0}, 3, "2", 3, false},
        {"gap", {0, 2, 3}, 1, "0", 4, true},
        {"duplicate", {0, 0, 1}, 2, "1", 2, false},
    };
    for (const Case& c : cases) {
        LogWatch log;
        Server& s = Bare();
        ASSERT_TRUE(s.CreateClientContext(7, "Edit"));
        // Every message writes its own number into the same file, so the file's content names the
        // last one applied and reveals the order, whatever order they were queued in.
        for (std::uint32_t seq : c.sequences) {
            XFile m = Message(seq);
            AgentLog(m, "Agent Logs/order.txt", std::to_string(seq));
            Queue(7, std::move(m));
        }
        s.ReceiveUIandSyncMessages();
        auto context = s.GetClientContext(7);
        EXPECT_EQ(context->expectedSequence, c.expectedAfterFirst) << c.name;
        EXPECT_EQ(ReadFile(s.GetTessaryFolder().JoinUTF8("Agent Logs/order.txt")), c.lastAppliedFirst) << c.name;
        // The time of a gap is counted from the call that notices it, not from the arrival of the
        // messages. That is why a call is made before the clock moves, and why two follow after
        // it: one to resync and one to dispatch.
        s.ReceiveUIandSyncMessages(); // notes the gap, if any
        now_ += 6.0;
        s.ReceiveUIandSyncMessages(); // resyncs
        s.ReceiveUIandSyncMessages(); // dispatches what waited
        EXPECT_EQ(context->expectedSequence, c.expectedAfterGap) << c.name;
        EXPECT_EQ(log.Has("scene message 1 never arrived, resyncing to 2 to unfreeze the stream"), c.resyncLogged)
            << c.name;
        // A copy of a dispatched number is dropped (it could never be dispatched).
        EXPECT_EQ(log.Has("message(s) numbered below"), std::string(c.name) == "duplicate") << c.name;
        EXPECT_EQ(s.GetFrameQueueSize(), 0u) << c.name;
        // Five ahead of the expected number, so it can only wait. It gives the disconnect below
        // something to clear out of the queue.
        XFile waiting = Message(c.expectedAfterGap + 5);
        Queue(7, std::move(waiting));
        s.ReceiveUIandSyncMessages();
        EXPECT_EQ(s.GetFrameQueueSize(), 1u) << c.name;
        // A client's records go with it.
        s.DisconnectClient(7, "test");
        EXPECT_EQ(s.GetFrameQueueSize(), 0u) << c.name;
        EXPECT_FALSE(s.GetClientContext(7)) << c.name;
    }
}

TEST_F(ServerClients, ManyClientsDispatchIndependentlyAndAcknowledgmentsSetTheVrFlag) {
    // Without streams the four clients exist only as contexts, and the order of the queue is
    // entirely in the test's hands.
    Server& s = Bare();
    for (std::uint64_t id = 1; id <= 4; ++id)
        ASSERT_TRUE(s.CreateClientContext(id, "Edit"));
    // Each client's messages arrive newest first, interleaved with the others'.
    for (std::uint32_t seq = 5; seq-- > 0;)
        for (std::uint64_t id = 1; id <= 4; ++id) {
            // The outer loop counts 4, 3, 2, 1, 0, so the number each client needs first is the
            // last to arrive. All twenty messages must still go through in one call.
            XFile m = Message(seq);
            Kind(m, UIChunkKind::LuaScriptsRequest);
            Queue(id, std::move(m));
        }
    // An acknowledgment carries no header and takes no sequence number. Its single byte is the VR
    // flag, so client 3 becomes a VR client and its counter still ends at 5 like the others'.
    ReceivedMessage ack;
    ack.clientId = 3;
    ack.type = network::NetMsgType::Acknowledgment;
    ack.payload = XFile(std::string(1, '\1'));
    s.frameMessages.push_back(std::move(ack));
    ReceivedMessage stranger; // a client without a context stays queued
    stranger.clientId = 99;
    stranger.payload = Message(0);
    s.frameMessages.push_back(std::move(stranger));
    s.ReceiveUIandSyncMessages();
    // Each client has its own counter. One shared between them would have run past 5 or stopped at
    // the first number already used.
    for (std::uint64_t id = 1; id <= 4; ++id)
        EXPECT_EQ(s.GetClientContext(id)->expectedSequence, 5u) << id;
    EXPECT_EQ(s.GetClientContext(3)->vrFlag, 1);
    EXPECT_EQ(s.GetClientContext(2)->vrFlag, 0);
    EXPECT_EQ(s.GetFrameQueueSize(), 1u);
    EXPECT_FALSE(s.CreateClientContext(3, "Edit")) << "one context per client";

    // A client that piles messages up behind a gap is let go, not buffered for ever.
    for (std::uint32_t seq = 7; seq < 7 + 16385; ++seq)
        Queue(4, Message(seq));
    // Client 4 expects 5, which is never sent, while the 16,385 messages numbered 7 to 16391 wait
    // behind it. The client is put on the list to be disconnected; the removal itself is a later
    // step.
    s.ReceiveUIandSyncMessages();
    EXPECT_EQ(s.clientsToDisconnect, std::vector<std::uint64_t>{4});
}

// ---- chunks from clients ----------------------------------------------------------------

TEST_F(ServerClients, WritingChunksAreSkippedForViewClientsAndPathsAreConfined) {
    struct Case {
        const char* permission;
        bool standalone;
        bool written;
        bool ranLua;
    };
    // The rows differ in two separate rights: writing files begins with Edit, running Lua inside
    // the server begins with DevDebug. None is a local standalone server, for which Edit is the
    // permission that is handed out.
    const Case cases[] = {
        {"View", false, false, false},
        {"Edit", false, true, false}, // a remote editor does not run Lua in the server
        {"DevDebug", false, true, true},
    };
    for (const Case& c : cases) {
        Server& s = Bare();
        auto context = s.CreateClientContext(5, c.permission);
        // No header is written, because ReceiveMessage takes the message from the first chunk on.
        // The order of dispatch is not part of this test.
        XFile m;
        Files(m, UIChunkKind::LuaScripts,
              {{"Scripts/fromClient.lua", "return {}"}, {"../escape.lua", "x"}, {"/abs.lua", "x"},
               {"Scripts/fromClient.lua.zma", "<korvane/>"}});
        // Only the first path is acceptable. The second one names the server's own system scripts,
        // and the third starts in the UI folder and steps out of it again.
        Files(m, UIChunkKind::NewUIFiles,
              {{"UI/Panel.lua", "return 1"}, {"ScriptSys/bootstrap.lua", "os.exit()"}, {"UI/../evil.lua", "x"}});
        AgentLog(m, "Agent Logs/a.txt", "log");
        AgentLog(m, "Scripts/notalog.txt", "x");
        Kind(m, UIChunkKind::RunLuaOverNetwork);
        m.SaveString("return 1 + 1");
        m.Save<std::uint64_t>(77);
        Kind(m, UIChunkKind::GetLuaErrorsOverNetwork);
        Kind(m, UIChunkKind::LuaScriptsRequest); // applied after the skipped ones
        // A new context starts with its scripts due. Clearing the flag means that finding it set
        // afterwards comes from the request at the end of this message.
        context->scriptsChanged = false;
        bool filesWritten = false;
        // True even for the viewer: a chunk without permission is not a fault in the message. Its
        // body must still be read to the end, as there is no length to skip by, and the request
        // behind it shows that this happened.
        EXPECT_TRUE(context->ReceiveMessage(m, filesWritten)) << c.permission;
        const FilePath t = s.GetTessaryFolder();
        EXPECT_EQ(FileSystem::IsFile(t.JoinUTF8("Scripts/fromClient.lua")), c.written) << c.permission;
        EXPECT_EQ(FileSystem::IsFile(appData_.JoinUTF8("UI/Panel.lua")), c.written) << c.permission;
        EXPECT_EQ(FileSystem::IsFile(t.JoinUTF8("Agent Logs/a.txt")), c.written) << c.permission;
        EXPECT_EQ(filesWritten, c.written) << c.permission;
        EXPECT_FALSE(FileSystem::IsFile(t.GetParent().JoinUTF8("escape.lua")));
        EXPECT_FALSE(FileSystem::IsFile(t.JoinUTF8("Scripts/notalog.txt")));
        // Registering the uploaded script may create a sidecar of the server's own, so the file
        // may exist. What must not happen is that it holds the client's text.
        EXPECT_FALSE(FileSystem::IsFile(t.JoinUTF8("Scripts/fromClient.lua.zma")) &&
                     ReadFile(t.JoinUTF8("Scripts/fromClient.lua.zma")) == "<korvane/>");
        // The file's content is compared instead of its existence, since a system script of this
        // name may be there already.
        EXPECT_NE(ReadFile(appData_.JoinUTF8("ScriptSys/bootstrap.lua")), "os.exit()");
        EXPECT_TRUE(context->scriptsChanged) << c.permission;
        EXPECT_EQ(s.mcpLuaRequests.size(), c.ranLua ? 1u : 0u) << c.permission;
        EXPECT_EQ(s.mcpErrorRequests.size(), c.ranLua ? 1u : 0u) << c.permission;
        // The remote editor gets answers instead of silence: a run result that states the missing
        // permission, and an error list. A client waiting for the outcome of its request is thus
        // not left hanging.
        if (c.written && !c.ranLua) {
            ASSERT_EQ(context->luaRunResults.size(), 1u);
            EXPECT_NE(context->luaRunResults[0].errors.at(0).find("needs the DevDebug permission"), std::string::npos);
            ASSERT_EQ(context->luaErrorLists.size(), 1u);
        }
        // The rows share these folders, so files written by one would count as written in the
        // next.
        std::filesystem::remove_all(t.JoinUTF8("Scripts").Native());
        std::filesystem::remove_all(t.JoinUTF8("Agent Logs").Native());
        std::filesystem::remove_all(appData_.JoinUTF8("UI").Native());
    }
}

TEST_F(ServerClients, EachLuaErrorsRequestGetsOnlyTheErrorsSinceThePreviousOne) {
    Server& s = Bare();
    // Opens the script state without the rest of Init. This test needs callbacks and errors but
    // neither a listener nor a scene.
    s.RegisterLua();
    ASSERT_TRUE(s.GetLuaState()->IsOpen());
    auto context = s.CreateClientContext(5, "DevDebug");
    // From here on each CallbackUpdate records one fresh error, so the test decides exactly when
    // there is something to report.
    ASSERT_EQ(Run("Callbacks.update = function(dt) error('boom from update') end"), "");
    auto hasBoom = [](const std::vector<std::string>& errors) {
        for (const std::string& e : errors)
            if (e.find("boom from update") != std::string::npos)
                return true;
        return false;
    };
    // A request of a client that already left still takes the errors with it.
    s.GetLuaState()->CallbackUpdate(0.0);
    // Client 9 has no context and stands first in the queue, so the pending error goes to its
    // request and is used up. Client 5, asking after it, must not find it again.
    s.QueueLuaErrorRequest(9);
    s.QueueLuaErrorRequest(5);
    s.RunClientLuaRequests();
    ASSERT_EQ(context->luaErrorLists.size(), 1u);
    EXPECT_FALSE(hasBoom(context->luaErrorLists[0]));
    // Two requests after one error: the first gets it, the second nothing again.
    context->luaErrorLists.clear();
    s.GetLuaState()->CallbackUpdate(0.0);
    // The two requests are served in order within one run. The first takes the error and the
    // second still gets a list, an empty-handed one, so the client receives an answer for each
    // request.
    s.QueueLuaErrorRequest(5);
    s.QueueLuaErrorRequest(5);
    s.RunClientLuaRequests();
    ASSERT_EQ(context->luaErrorLists.size(), 2u);
    EXPECT_TRUE(hasBoom(context->luaErrorLists[0]));
    EXPECT_FALSE(hasBoom(context->luaErrorLists[1]));
    EXPECT_TRUE(s.mcpErrorRequests.empty());
}

TEST_F(ServerClients, MalformedMessagesKeepTheChunksBeforeTheFault) {
    struct Case {
        const char* name;
        std::function<void(XFile&)> tail;
        bool ok;
    };
    // Each tail is added behind one complete log chunk. A single extra byte is half a kind; the
    // count of 0xFFFFFFFF promises over four billion entries with no bytes behind it; and the
    // hello announces one id but brings 8 of its 16 bytes.
    const Case cases[] = {
        {"complete", [](XFile&) {}, true},
        {"one byte over", [](XFile& m) { m.Save<std::uint8_t>(0); }, false},
        {"unknown kind in the middle",
         [](XFile& m) {
             m.Save<std::uint16_t>(200);
             AgentLog(m, "Agent Logs/after.txt", "never");
         },
         false},
        {"a kind the server only sends", [](XFile& m) { Kind(m, UIChunkKind::MUIResyncWindows); }, false},
        {"count larger than the bytes",
         [](XFile& m) {
             Kind(m, UIChunkKind::SendMusicFiles);
             m.Save<std::uint32_t>(0xFFFFFFFFu);
         },
         false},
        {"hello cut inside an id",
         [](XFile& m) {
             Kind(m, UIChunkKind::Hello);
             m.Save<std::uint32_t>(1);
             m.Save<std::uint64_t>(1);
         },
         false},
    };
    for (const Case& c : cases) {
        LogWatch log;
        Server& s = Bare();
        auto context = s.CreateClientContext(9, "Edit");
        XFile m;
        AgentLog(m, "Agent Logs/before.txt", c.name);
        c.tail(m);
        bool written = false;
        // Reading stops at the first fault, because without lengths there is no way to find the
        // next chunk. That is also why "after.txt", which is well formed in itself, must never
        // appear.
        EXPECT_EQ(context->ReceiveMessage(m, written), c.ok) << c.name;
        EXPECT_EQ(ReadFile(s.GetTessaryFolder().JoinUTF8("Agent Logs/before.txt")), c.name);
        EXPECT_FALSE(FileSystem::IsFile(s.GetTessaryFolder().JoinUTF8("Agent Logs/after.txt")));
        // A fault has to name the client in the log, and a complete message has to stay quiet;
        // both spellings of the word are accepted.
        EXPECT_EQ(log.Has("client 9") || log.Has("Client 9"), !c.ok) << c.name;
    }
}

TEST_F(ServerClients, PermissionChangesStayWithinTheGrantedOne) {
    struct Case {
        const char* granted;
        std::uint16_t requested;
        ClientPermission after;
        bool changed;
    };
    // The permission granted at the start is the ceiling. DevDebug asking for 1 goes down to Edit,
    // Edit asking for 2 stays where it is, and 7 is no permission, so it changes nothing instead
    // of being cut to the highest one.
    const Case cases[] = {
        {"Edit", 1, ClientPermission::Edit, false},     // the current one: nothing
        {"Edit", 0, ClientPermission::View, true},      // lower: taken
        {"Edit", 2, ClientPermission::Edit, false},     // above the granted: refused
        {"View", 1, ClientPermission::View, false},     // a viewer stays a viewer
        {"DevDebug", 1, ClientPermission::Edit, true},  // lower again
        {"DevDebug", 7, ClientPermission::DevDebug, false}, // no such permission
    };
    for (const Case& c : cases) {
        Server& s = Bare();
        auto context = s.CreateClientContext(4, c.granted);
        XFile drain;
        // The first message would bring hello and scripts whatever the client asks for. Taking it
        // out first means that anything sent later is the effect of the permission chunk.
        context->GetMessageToSend(drain); // the first message: hello and scripts
        XFile m;
        Kind(m, UIChunkKind::ClientPermission);
        m.Save(c.requested);
        bool written = false;
        // A refused request is still a well-formed message, so this is true in every row and the
        // permission itself tells them apart.
        EXPECT_TRUE(context->ReceiveMessage(m, written));
        EXPECT_EQ(context->GetPermission(), c.after) << c.granted << " " << c.requested;
        XFile out;
        const bool any = context->GetMessageToSend(out);
        const OutMessage read = ReadServerMessage(out.Data());
        if (c.changed) {
            // A change is answered with the new permission (5) followed by the scripts (2).
            // Without a change there is nothing to send and GetMessageToSend returns false.
            EXPECT_EQ(read.Kinds(), (std::vector<std::uint16_t>{5, 2})) << c.granted << " " << c.requested;
            EXPECT_EQ(read.chunks[1].fileCount, 0u);
        } else {
            EXPECT_FALSE(any) << c.granted << " " << c.requested;
        }
    }
}

// ---- outgoing messages --------------------------------------------------------------------

TEST_F(ServerClients, OutgoingChunksComeInTheirFixedOrder) {
    Server& s = Bare();
    auto context = s.CreateClientContext(3, "Edit");
    // Everything from here to AddNewUIFile fills one pending slot or queue, in an order unlike the
    // one on the wire. The message must come out sorted by the fixed order and not by the order of
    // these calls.
    context->permissionChanged = true;
    RunLuaRequest r;
    r.code = "x";
    r.errors = {"e"};
    context->QueueRunLuaResult(r);
    // Two separate answers stay two chunks, which is why 10 appears twice in the list of kinds;
    // the check on index 5 makes sure that the second one was not merged into the first.
    context->QueueLuaErrors({"one", "two"});
    context->QueueLuaErrors({"three"});
    context->luaErrorsRequested = true;
    context->luaCodeForClientSet = true;
    context->luaCodeForClient = "print(1)";
    context->RequestScreenshot({});
    context->ResetUI();
    context->GetWindows().QueueRpc(Guid(1, 2), "Refresh", "");
    WriteFile(appData_.JoinUTF8("UI/Panel.lua"), "return 2");
    context->AddNewUIFile("UI/Panel.lua");
    XFile out;
    ASSERT_TRUE(context->GetMessageToSend(out));
    const OutMessage m = ReadServerMessage(out.Data());
    // The context does not know its number yet and writes a placeholder. UI and sync messages
    // share one count, so the number is put in when the message goes out.
    EXPECT_EQ(m.sequence, network::kSequencePlaceholder);
    EXPECT_EQ(m.Kinds(), (std::vector<std::uint16_t>{0, 5, 2, 8, 10, 10, 11, 13, 15, 22, 20, 21}));
    EXPECT_EQ(m.chunks[5].texts, std::vector<std::string>{"three"});
    EXPECT_EQ(m.chunks[11].texts, std::vector<std::string>{"UI/Panel.lua"});
    // The second call finds nothing left. A slot that was not cleared after sending would make the
    // server repeat it in each frame.
    XFile again;
    EXPECT_FALSE(context->GetMessageToSend(again)) << "everything was sent once";
}

// ---- startup scripts bundle -------------------------------------------------------------

TEST_F(ServerClients, TheBundleHoldsScriptsShadersAndDescriptorsAndIsSharedUntilAChange) {
    Server& s = Bare();
    // The files cover the choices the bundle has to make: scripts at the root and below it, an
    // annotations file in both places, a shader, a scene, and a script inside a thumbnail folder.
    // Of these seven, four belong in it.
    const FilePath t = SdkTessary();
    WriteFile(t.JoinUTF8("Scripts/b.lua"), "return 'b'");
    WriteFile(t.JoinUTF8("a.lua"), "return 'a'");
    WriteFile(t.JoinUTF8("apiEmmyKorvane.lua"), "-- annotations");
    WriteFile(t.JoinUTF8("Sub/apiEmmyKorvane.lua"), "-- kept");
    WriteFile(t.JoinUTF8("Shaders/x.glsl"), "void main() {}");
    WriteFile(t.JoinUTF8("Scenes/InitScene.yqScene"), "<korvane/>");
    WriteFile(t.JoinUTF8(".yq-thumbnails/a.lua"), "return 0");
    // The files were written straight to disk, so the source has to be read again before the
    // bundle can find them.
    Assets::ReinitSource(appData_.ToUTF8());
    LogWatch log;
    // The second argument is the script version. Together with the folder and the state of the
    // asset source it decides whether the bundle at hand can be reused, and equal pointers prove
    // that it was not built twice.
    auto first = s.GetStartupScriptsBundle(t, 5);
    auto again = s.GetStartupScriptsBundle(t, 5);
    EXPECT_EQ(first.get(), again.get()) << "a second client gets the same bundle";
    EXPECT_EQ(log.Count("Startup scripts bundle: "), 1);
    EXPECT_TRUE(first->compressed);
    XFile plain;
    ASSERT_TRUE(first->payload.Decompress(plain, 1 << 20));
    // Kept in payload order, since the order is part of what is checked. Paths compare by byte
    // value, capitals before small letters, so "Scripts/b.lua" and "Sub/..." precede "a.lua".
    std::vector<std::string> paths;
    for (int i = 0; i < first->fileCount; ++i) {
        ZmaFile z;
        z.XFileRead(plain);
        paths.push_back(plain.LoadString());
        const std::string text = plain.LoadString();
        if (paths.back() == "a.lua") {
            EXPECT_EQ(text, "return 'a'");
        }
    }
    // Scripts first (by path, the root annotations file left out), then shaders; the
    // scene and anything under a thumbnail folder are never entries.
    EXPECT_EQ(paths, (std::vector<std::string>{"Scripts/b.lua", "Sub/apiEmmyKorvane.lua", "a.lua", "Shaders/x.glsl"}));
    // A Lua reload, or an asset change in the source, builds a new one.
    auto reloaded = s.GetStartupScriptsBundle(t, 6);
    // The files are unchanged, yet version 6 instead of 5 is enough for a new bundle. Comparing
    // with first works because the test still holds it, so its address cannot have been used
    // again.
    EXPECT_NE(reloaded.get(), first.get());
    WriteFile(t.JoinUTF8("c.lua"), "return 'c'");
    // The version stays 6 this time. Registering the new file changes the source, and that alone
    // must make the cached bundle out of date.
    Assets::UpdateAssetByFile(t.JoinUTF8("c.lua").ToUTF8(), 1, std::string(), Guid(), false);
    auto changed = s.GetStartupScriptsBundle(t, 6);
    EXPECT_NE(changed.get(), reloaded.get());
    EXPECT_EQ(changed->fileCount, reloaded->fileCount + 1);
    // An empty tessary: count 0, nothing else.
    auto empty = s.GetStartupScriptsBundle(dir_ / "Nowhere", 6);
    EXPECT_EQ(empty->fileCount, 0);
    EXPECT_EQ(empty->payload.Size(), 0u);
}

// ---- file changes ---------------------------------------------------------------------------

TEST_F(ServerClients, FileChangesAreRoutedToReloadsChecksAndClients) {
    using E = FileSystemWatcher::Event;
    Server& s = Bare();
    // One editor and one viewer, because changes made on the server go to clients whatever their
    // permission; the loop below expects the same counts for both.
    auto a = s.CreateClientContext(1, "Edit");
    auto b = s.CreateClientContext(2, "View");
    const FilePath t = SdkTessary();
    // The image must exist before the events are sent: "modified" is expected to queue a check for
    // it, "removed" is not, and a change to its sidecar leads to neither a check nor a pending
    // update.
    WriteFile(t.JoinUTF8("Textures/rock.png"), "png");
    struct Case {
        const char* name;
        E event;
        std::uint8_t force;
        std::size_t pushed;     // relative paths pending on every client after the push
        std::size_t uiFiles;    // new UI files on every client
        bool assetCheck;
    };
    // Compare the two renames. From x.txt to x.lua a script appears and is pushed, with no forced
    // reset. From y.lua to x.lua a script also disappears, so the reset is forced as well. A
    // system script forces the reset too, but is not sent to the clients.
    const Case cases[] = {
        {"tessary script", E{t.JoinUTF8("Scripts/x.lua"), {}, FileSystemWatcher::Modified}, 0, 1, 0, false},
        {"renamed to a script", E{t.JoinUTF8("x.txt"), t.JoinUTF8("x.lua"), FileSystemWatcher::Renamed}, 0, 1, 0,
         false},
        {"renamed between scripts", E{t.JoinUTF8("y.lua"), t.JoinUTF8("x.lua"), FileSystemWatcher::Renamed}, 1, 1, 0,
         false},
        {"UI script", E{appData_.JoinUTF8("UI/Panel.lua"), {}, FileSystemWatcher::Modified}, 1, 0, 1, false},
        {"system script", E{appData_.JoinUTF8("ScriptSys/bootstrap.lua"), {}, FileSystemWatcher::Modified}, 1, 0, 0,
         false},
        {"tessary asset modified", E{t.JoinUTF8("Textures/rock.png"), {}, FileSystemWatcher::Modified}, 0, 0, 0, true},
        {"tessary asset removed", E{t.JoinUTF8("Textures/rock.png"), {}, FileSystemWatcher::Removed}, 0, 0, 0, false},
        {"sidecar of an asset", E{t.JoinUTF8("Textures/rock.png.zma"), {}, FileSystemWatcher::Modified}, 0, 0, 0,
         false},
    };
    for (const Case& c : cases) {
        // The rows share one server and two contexts, so what a row leaves behind is cleared
        // first; otherwise the counts would add up from row to row.
        s.forceLuaReset = 0;
        s.assetMirrorQueue.clear();
        s.pendingMetadataUpdates.clear();
        for (auto* ctx : {a.get(), b.get()}) {
            ctx->pendingScriptFiles.clear();
            ctx->newUIFiles.clear();
        }
        s.OnFileChanged(c.event);
        // OnFileChanged only collects; this call hands the collected scripts to the contexts and
        // empties scriptsToPush, as the check below requires.
        s.PushChangedScriptsToClients();
        EXPECT_EQ(s.forceLuaReset, c.force) << c.name;
        EXPECT_TRUE(s.scriptsToPush.empty()) << c.name;
        for (auto* ctx : {a.get(), b.get()}) {
            EXPECT_EQ(ctx->pendingScriptFiles.size(), c.pushed) << c.name;
            EXPECT_EQ(ctx->newUIFiles.size(), c.uiFiles) << c.name;
        }
        EXPECT_EQ(s.assetMirrorQueue.size(), c.assetCheck ? 1u : 0u) << c.name;
        if (c.assetCheck) {
            // The value is the time at which the asset is to be looked at, 10 seconds after the
            // event. With the test's clock at 1000 that is 1010.
            EXPECT_EQ(s.assetMirrorQueue.begin()->second, now_ + 10.0);
        }
        EXPECT_TRUE(s.pendingMetadataUpdates.empty()) << c.name;
    }
}

TEST_F(ServerClients, AScriptSidecarWaitsForItsScriptAndWarnsAtMostEveryTwoMinutes) {
    LogWatch log;
    Server& s = Bare();
    const FilePath script = SdkTessary().JoinUTF8("Scripts/late.lua");
    // The returned number is the time of the next try. 0.0 means that nothing was queued, as for
    // this path that does not end like a script.
    EXPECT_EQ(s.QueueScriptMetadataUpdate(FilePath::FromUtf8(script.ToUTF8() + ".png")), 0.0);
    EXPECT_EQ(s.QueueScriptMetadataUpdate(script), now_ + 1.0);
    EXPECT_EQ(log.Count("Script metadata update: script asset '"), 1);
    // The wait is now past two minutes, so a warning is due. The update is called twice at the
    // same moment, and the second call must stay silent.
    now_ += 120.5;
    s.UpdatePendingScriptMetadataUpdates();
    s.UpdatePendingScriptMetadataUpdates();
    EXPECT_EQ(log.Count("still waiting for unavailable dependencies of '"), 1);
    // The script appears: found at the next once-a-second recheck, then handed to the
    // Lua change queue and the entry goes.
    WriteFile(script, "return {}");
    Assets::UpdateAssetByFile(script.ToUTF8(), 1, std::string(), Guid(), false);
    // Registering the script may already have put it on this queue. Emptying it first means that
    // the entry found at the end came from the metadata update.
    s.pendingLuaChanges.clear();
    // Half a second after the last try the entry must still wait, although its script exists by
    // now. Another 0.6 makes 1.1 seconds, which is past the once-a-second limit, and the entry
    // goes.
    now_ += 0.5;
    s.UpdatePendingScriptMetadataUpdates();
    EXPECT_EQ(s.pendingMetadataUpdates.size(), 1u);
    now_ += 0.6;
    s.UpdatePendingScriptMetadataUpdates();
    EXPECT_TRUE(s.pendingMetadataUpdates.empty());
    EXPECT_EQ(s.pendingLuaChanges.count(script.ToUTF8()), 1u);
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

// ---- deferred script callbacks ------------------------------------------------------------

TEST_F(ServerClients, UrlEventsReachTheirCallbacksOnlyWhileTheStateIsOpen) {
    Server& s = Make();
    s.Init();
    ASSERT_EQ(Run("events = {} "
                  "function onUpdate(p) events[#events + 1] = 'update ' .. p end "
                  "function onFinish(ok, url) events[#events + 1] = tostring(ok) .. ' ' .. url end"),
              "");
    lua_State* L = s.GetLuaState()->L();
    // Takes a global function off the Lua stack as a reference that C++ can hold. An unknown name
    // gives a reference to nil, which the test uses for a callback that cannot be called.
    auto fn = [L](const char* name) {
        lua_getglobal(L, name);
        return lua::LuaRef::Pop(L);
    };
    AssetUrlCallbacks& urls = s.GetUrlCallbacks();
    urls.AddCallbacks(1, fn("onUpdate"), fn("onFinish"));
    urls.AddCallbacks(2, fn("nothing"), fn("onFinish")); // not a function: skipped
    // The Post calls only queue events; the scripts run when ProcessGeneratedUrlEvents is called,
    // on the thread that owns the script state.
    urls.PostProgress(1, 0.5f, "a.png");
    urls.PostProgress(2, 0.25f, "b.png");
    urls.PostFinish(1, false, "a.png", "https://example.invalid/a");
    urls.PostFinish(2, true, "b.png", "https://example.invalid/b");
    s.ProcessGeneratedUrlEvents();
    // Four events were posted and three arrive, because request 2 has no usable progress callback.
    // A failed request hands over an empty URL, hence the text 'false ' with nothing behind it.
    // The order of the two finishes is left open, so either position is accepted.
    EXPECT_EQ(Run("assert(#events == 3, #events) assert(events[1] == 'update 0.5', events[1]) "
                  "assert(events[2] == 'false ' or events[3] == 'false ') "
                  "assert(events[2] == 'true https://example.invalid/b' or "
                  "events[3] == 'true https://example.invalid/b')"),
              "");
    EXPECT_EQ(urls.CallbackCount(), 0u) << "finished requests are forgotten";
    // A closed state delivers nothing, and closing forgets what was registered.
    urls.AddCallbacks(3, fn("onUpdate"), fn("onFinish"));
    // The event is posted while the state is open and would be delivered after it has closed. The
    // two calls at the end must get through without reaching into the closed state; the test
    // passes by not crashing.
    urls.PostFinish(3, true, "c.png", "u");
    s.UnregisterLua();
    EXPECT_EQ(urls.CallbackCount(), 0u);
    s.ProcessGeneratedUrlEvents();
    s.ProcessHttpRequests();
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

TEST_F(ServerClients, RemovalGivesOwnedObjectsBackRemembersThePresenceAndDropsTheQueue) {
    Server& s = Bare();
    s.CreateScene(nullptr, nullptr, nullptr, nullptr);
    // The owned object sits below another one, so giving it back requires a search of the whole
    // tree and not just of the root's direct children.
    auto parent = s.GetScene()->CreateObject(nullptr, "Parent");
    auto child = s.GetScene()->CreateObject(parent.get(), "Child");
    auto other = s.GetScene()->CreateObject(nullptr, "Other");
    child->SetOwner(5);
    other->SetOwner(6);
    auto five = s.CreateClientContext(5, "View");
    // Set by hand here; with a real client it comes from the ticket check.
    five->presenceId = "presence-5";
    s.CreateClientContext(6, "View");
    // Both clients expect 0, so a message numbered 3 waits in the queue and is still there when
    // client 5 is removed.
    Queue(5, Message(3));
    Queue(6, Message(3));
    s.DisconnectClient(5, "flagged to disconnect");
    // Owner 0 means that nobody owns the object. The one held by client 6 keeps its owner, so the
    // removal goes by client and does not reset ownership everywhere.
    EXPECT_EQ(child->GetOwner(), 0u);
    EXPECT_EQ(other->GetOwner(), 6u);
    EXPECT_FALSE(s.GetClientContext(5));
    EXPECT_EQ(s.clientIds, std::vector<std::uint64_t>{6});
    ASSERT_EQ(s.GetFrameQueueSize(), 1u);
    EXPECT_EQ(s.frameMessages[0].clientId, 6u);
    EXPECT_EQ(s.GetRecentlyDisconnectedPresence(5), "presence-5");
    // Remembered for 120 seconds; any later removal prunes older entries.
    now_ += 121.0;
    // Removing a second client is what triggers the pruning. At 121 seconds the entry of client 5
    // is one second past its time, so its presence now reads as empty.
    s.DisconnectClient(6, "disconnections");
    EXPECT_EQ(s.GetRecentlyDisconnectedPresence(5), "");
    // A client flagged twice is flagged once.
    s.FlagClientToDisconnect(9);
    s.FlagClientToDisconnect(9);
    EXPECT_EQ(s.clientsToDisconnect, std::vector<std::uint64_t>{9});
}

} // namespace
} // namespace yq::studio

namespace yq::studio {
namespace {

// Over loopback: one client's message of 200,000 remote window calls runs at most a
// frame's share of them per frame (the rest of the message refused with a line naming
// the client), and another client's call and its answer go through meanwhile.
TEST_F(ServerClients, AFloodOfRemoteCallsLeavesAnotherClientsRoundTrip) {
    // Written before Start so that the server knows the file by the time it is looked up. Ping
    // answers its caller through a call of its own, and Count only counts how often it was run.
    WriteFile(tessary_.JoinUTF8("UI/Echo.lua"), "local W = {serverRpc = true}\n"
                                                "function W:Ping() self:RPC('Pong') end\n"
                                                "function W:Count() flooded = (flooded or 0) + 1 end\n"
                                                "return W");
    Server& s = Start("", true);
    std::shared_ptr<Asset> echo = Assets::FindAssetByFullPath(tessary_.JoinUTF8("UI/Echo.lua").ToUTF8());
    ASSERT_TRUE(echo);
    // The file has no sidecar on disk, so the window it offers is entered by hand; the clients
    // open it through this asset.
    echo->sidecar.uiWindows = {"Window"};
    // Both clients use the same window id. Windows are kept per client context, so the two do not
    // get in each other's way.
    const Guid window(0x77, 0x78);
    auto call = [&](XFile& f, const char* function) {
        Kind(f, UIChunkKind::MUIRpc);
        XFileWrite(f, window);
        f.SaveString(function);
        f.WriteString(std::string());
    };
    TestClient flooder(s.GetSceneStreamPort());
    TestClient other(s.GetSceneStreamPort());
    ASSERT_TRUE(flooder.Connect());
    ASSERT_TRUE(other.Connect());
    ASSERT_TRUE(FramesUntil([&] { return s.clientContexts.size() == 2; }));
    // Opening the window is message 0 of each client, and the calls follow as message 1. A call to
    // a window that is not open yet would find nothing to run in.
    for (TestClient* c : {&flooder, &other}) {
        XFile open = Message(0);
        Kind(open, UIChunkKind::MUIWindowOpen);
        XFileWrite(open, window);
        AssetLink(echo).XFileWrite(open);
        c->Send(std::move(open));
    }
    auto context = [&](TestClient& c) { return s.GetClientContext(c.stream->GetClientId()); };
    ASSERT_TRUE(FramesUntil([&] {
        return context(flooder)->GetWindows().GetWindowCount() == 1 && context(other)->GetWindows().GetWindowCount() == 1;
    }));
    lua_State* L = s.GetLuaState()->L();
    // Before the first call the global is nil, which lua_tointeger turns into 0, so the count
    // starts properly. The value is popped because this runs in every frame of the loop below.
    auto flooded = [L] {
        lua_getglobal(L, "flooded");
        const lua_Integer n = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return std::size_t(n);
    };
    LogWatch log;
    constexpr std::size_t kFlood = 200000;
    // All 200,000 calls go into a single message, so a limit on the number of messages would not
    // catch them. The limit must apply to the records inside.
    XFile flood = Message(1);
    for (std::size_t i = 0; i < kFlood; ++i)
        call(flood, "Count");
    flooder.Send(std::move(flood));
    XFile ping = Message(1);
    call(ping, "Ping");
    other.Send(std::move(ping));
    bool answered = false;
    std::size_t last = 0;
    // Runs until the other client has its answer and the flood has been worked off up to its limit
    // per message. The frame count bounds the loop, and the checks behind it report which of the
    // two was missing.
    for (int frame = 0; frame < 2000 && !(answered && flooded() == MUIServerContext::kMaxCallsPerMessage); ++frame) {
        Frame();
        const std::size_t now = flooded();
        // Compares the growth within one frame with the frame's share. The total may be far
        // higher, since accepted calls that do not fit into this frame are carried over to later
        // ones.
        EXPECT_LE(now - last, MUIServerContext::kMaxCallsPerFrame) << "frame " << frame;
        last = now;
        // Looks through everything the other client has received so far, again in each frame; once
        // found, the answer stays found.
        for (const OutMessage& m : other.Messages())
            for (const OutChunk& c : m.chunks)
                answered = answered || (c.kind == static_cast<std::uint16_t>(UIChunkKind::MUIRpc) && !c.texts.empty() &&
                                        c.texts[0] == "Pong");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(answered) << "the other client's call was answered";
    EXPECT_EQ(flooded(), MUIServerContext::kMaxCallsPerMessage) << "what one message carries runs, in later frames";
    // The line names the client and the number of refused records, which is 200,000 less the limit
    // for one message. Working it out from the constant keeps the test right when the limit
    // changes.
    EXPECT_TRUE(log.Has("Client " + std::to_string(flooder.stream->GetClientId()) + ": " +
                        std::to_string(kFlood - MUIServerContext::kMaxCallsPerMessage) +
                        " remote window records of one message refused"));
}

// The platform settings are the values the process started with: a later change to the
// environment reaches neither the server nor the tessary manager client.
TEST(ServerPlatformSettings, AChangeToTheEnvironmentAfterStartUpHasNoEffect) {
    const char* names[] = {"ZD_PLATFORM_HEARTBEAT_URL", "ZD_PLATFORM_INTERNAL_API_KEY", "ZD_PLATFORM_ANALYTICS_URL",
                           "TESSARY_MANAGER_URL"};
    // The last argument makes setenv replace an existing value, so the variables hold the late
    // text whatever the process was started with.
    for (const char* name : names)
        ::setenv(name, "https://late.invalid/", 1);
    // Both are read while the changed variables are in place. A read from the environment at this
    // point would return the late value.
    const ZdPlatformConfig c = ZdPlatformConfig::FromEnvironment();
    const network::TessaryEndpoints endpoints = network::TessaryManager::Instance().Endpoints();
    // Taken away again before the checks, so that the changed variables do not reach other tests
    // of this process. Unsetting is enough, since the settings come from the values kept since the
    // start.
    for (const char* name : names)
        ::unsetenv(name);
    EXPECT_EQ(c.heartbeatUrl, g_heartbeatUrl);
    EXPECT_EQ(c.internalApiKey, g_internalApiKey);
    EXPECT_EQ(c.analyticsUrl, g_analyticsUrl);
    // Equality with the kept values would also hold if those had picked up the late text
    // themselves; these checks rule that out.
    EXPECT_NE(c.heartbeatUrl, "https://late.invalid/");
    EXPECT_NE(c.analyticsUrl, "https://late.invalid/");
    EXPECT_NE(endpoints.managerUrl, "https://late.invalid/");
}

TEST_F(ServerClients, TicketsAreVerifiedOnlyWithThePlatformConfigured) {
    // The handler holds this by reference, so a row changes the platform's answer just by
    // assigning to it, while one HTTP server serves the whole test.
    std::string body;
    test::LocalHttpServer platform([&body](const test::HttpRequestSeen& r) {
        if (r.target.rfind("/mgr/v1/server/verify-client-by-ticket", 0) == 0)
            return test::HttpAnswer{200, {}, body};
        return test::HttpAnswer{404, {}, "not here"};
    });
    // The tessary manager is one object for the whole process. Its endpoints are saved here and
    // put back at the end, or later tests would talk to a server that no longer exists.
    const network::TessaryEndpoints saved = network::TessaryManager::Instance().Endpoints();
    network::TessaryEndpoints endpoints = saved;
    endpoints.managerUrl = platform.Url("/mgr");
    network::TessaryManager::Instance().SetEndpoints(endpoints);
    struct Case {
        const char* name;
        bool configured;
        const char* answer;
        const char* presence;
        bool budgetLogged;
    };
    // The first row has an answer that would pass, yet the presence stays empty: without a
    // configured platform the ticket is not checked at all. In the last row it is checked and
    // refused, and the client is still admitted, only without a presence.
    const Case cases[] = {
        {"not configured", false, R"({"result":1,"presence_id":"p1","device":{"voxelBudgetMB":512}})", "", false},
        {"verified with a budget", true,
         R"({"result":1,"presence_id":"p1","device":{"platform":"Linux","voxelBudgetMB":512}})", "p1", true},
        {"verified without a budget", true, R"({"result":1,"presence_id":"p2"})", "p2", false},
        {"refused", true, R"({"result":0,"error":"bad ticket"})", "", false},
    };
    for (const Case& c : cases) {
        body = c.answer;
        ZdPlatformConfig settings;
        // The configured rows fill in the analytics address and the internal key and nothing else,
        // so these two are enough for tickets to be checked.
        if (c.configured) {
            settings.analyticsUrl = "https://analytics.invalid/";
            settings.internalApiKey = "key";
        }
        LogWatch log;
        Server& s = Start("-no-connection-ticket", false, &settings);
        TestClient client(s.GetSceneStreamPort(), "ticket-1");
        ASSERT_TRUE(client.Connect()) << c.name;
        ASSERT_TRUE(FramesUntil([&] { return !s.clientContexts.empty(); })) << c.name;
        EXPECT_EQ(s.clientContexts.begin()->second->presenceId, c.presence) << c.name;
        EXPECT_EQ(log.Has("is 'Linux' with a 512 MB voxel budget"), c.budgetLogged) << c.name;
        // Taken before the disconnect, since the remembered presence is looked up by this id after
        // the context is gone.
        const std::uint64_t id = client.stream->GetClientId();
        client.stream->Disconnect();
        ASSERT_TRUE(FramesUntil([&] { return s.clientContexts.empty(); })) << c.name;
        // The refused and the unconfigured client leave an empty presence behind, which reads the
        // same as having no entry.
        EXPECT_EQ(s.GetRecentlyDisconnectedPresence(id), c.presence) << c.name;
        server_.reset();
    }
    network::TessaryManager::Instance().SetEndpoints(saved);
}

} // namespace
} // namespace yq::studio
