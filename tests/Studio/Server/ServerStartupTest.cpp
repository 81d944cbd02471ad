// The server's start-up: "tessary-id", "load-scene" candidates, the moves of legacy
// root scene files, the sample tessary copy, the backup, and the two stream servers.

#include "ServerTestSupport.h"

#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/TcpServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <vector>

namespace yq::studio {
namespace {

using servertest::ReadFile;
using servertest::ServerFixture;
using servertest::WriteFile;

TEST(ServerStartup, TessaryIdParses) {
    const Guid bare = Guid::FromString("0123456789abcdef0123456789abcdef");
    struct Case {
        const char* text;
        Guid expected;
    };
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", bare},
        {"0123456789ABCDEF0123456789ABCDEF", bare},
        {"{01234567-89ab-cdef-0123-456789abcdef}", bare},
        {"01234567-89ab-cdef-0123-456789abcdefXYZ trailing", bare},
        {"0123456789abcdef0123456789abcde", Guid()},  // 31 digits
        {"0123456789abcdef0123456789abcdeg", Guid()}, // not hexadecimal before the 32nd
        {"{0123456789abcdef}0123456789abcdef", Guid()},
        {"", Guid()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseTessaryId(c.text), c.expected) << c.text;
    EXPECT_EQ(bare.first, 0x0123456789abcdefull);
}

TEST(ServerStartup, LoadSceneCandidates) {
    const FilePath t = FilePath::FromUtf8("/t");
    struct Case {
        const char* name;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Level", {"/t/Level.yqScene", "/t/Scenes/Level.yqScene"}},
        {"Level.yqScene", {"/t/Level.yqScene", "/t/Scenes/Level.yqScene"}},
        {"Level.YQSCENE", {"/t/Level.YQSCENE.yqScene", "/t/Scenes/Level.YQSCENE.yqScene"}},
        {"Sub/Level", {"/t/Sub/Level.yqScene"}},
        {"Sub\\Level", {"/t/Sub/Level.yqScene"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const FilePath& p : LoadSceneCandidates(t, c.name))
            got.push_back(p.ToUTF8());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

class ServerFolders : public ServerFixture {};

TEST_F(ServerFolders, LegacyRootScenesMoveIntoScenes) {
    // Both copies: the root one and its sidecar go.
    WriteFile(tessary_.JoinUTF8("InitScene.yqScene"), "root");
    WriteFile(tessary_.JoinUTF8("InitScene.yqScene.zma"), "root sidecar");
    WriteFile(tessary_.JoinUTF8("Scenes/InitScene.yqScene"), "newer");
    // Only the root copy: it moves with its sidecar.
    WriteFile(tessary_.JoinUTF8("PlayScene.yqScene"), "play");
    WriteFile(tessary_.JoinUTF8("PlayScene.yqScene.zma"), "play sidecar");
    // The oldest name is renamed only when no root initial scene is there.
    WriteFile(tessary_.JoinUTF8("Scene"), "oldest");
    MoveLegacyRootSceneFiles(tessary_);
    EXPECT_EQ(ReadFile(tessary_.JoinUTF8("Scenes/InitScene.yqScene")), "newer");
    EXPECT_FALSE(FileSystem::Exists(tessary_.JoinUTF8("InitScene.yqScene")));
    EXPECT_FALSE(FileSystem::Exists(tessary_.JoinUTF8("InitScene.yqScene.zma")));
    EXPECT_EQ(ReadFile(tessary_.JoinUTF8("Scenes/PlayScene.yqScene")), "play");
    EXPECT_EQ(ReadFile(tessary_.JoinUTF8("Scenes/PlayScene.yqScene.zma")), "play sidecar");
    EXPECT_FALSE(FileSystem::Exists(tessary_.JoinUTF8("PlayScene.yqScene")));
    EXPECT_EQ(ReadFile(tessary_.JoinUTF8("Scene")), "oldest");

    // Only the old name: it ends in Scenes as the initial scene.
    const FilePath other = dir_ / "Other";
    WriteFile(other.JoinUTF8("Scene"), "oldest");
    MoveLegacyRootSceneFiles(other);
    EXPECT_EQ(ReadFile(other.JoinUTF8("Scenes/InitScene.yqScene")), "oldest");
}

TEST_F(ServerFolders, SampleTessaryIsCopiedOnceAndNeverWritten) {
    const FilePath sample = appData_.JoinUTF8("SampleTessary");
    WriteFile(sample.JoinUTF8("Scenes/InitScene.yqScene"), "sample scene");
    WriteFile(sample.JoinUTF8("Scripts/main.lua"), "-- sample");
    EXPECT_TRUE(CopySampleTessaryIfEmpty(sample, tessary_));
    EXPECT_EQ(ReadFile(tessary_.JoinUTF8("Scenes/InitScene.yqScene")), "sample scene");
    EXPECT_EQ(ReadFile(tessary_.JoinUTF8("Scripts/main.lua")), "-- sample");
    // The maker's changes are kept on the next start.
    WriteFile(tessary_.JoinUTF8("Scripts/main.lua"), "-- edited");
    EXPECT_FALSE(CopySampleTessaryIfEmpty(sample, tessary_));
    EXPECT_EQ(ReadFile(tessary_.JoinUTF8("Scripts/main.lua")), "-- edited");
    EXPECT_EQ(ReadFile(sample.JoinUTF8("Scripts/main.lua")), "-- sample");
    // No sample: nothing copied, nothing made.
    EXPECT_FALSE(CopySampleTessaryIfEmpty(dir_ / "NoSample", dir_ / "Empty"));
}

TEST_F(ServerFolders, StandaloneStartFillsTheTessaryFromTheSample) {
    WriteFile(appData_.JoinUTF8("SampleTessary/Scenes/InitScene.yqScene"), "sample scene");
    Server& s = Make("", true);
    s.Init();
    EXPECT_EQ(s.tessaryFolder, tessary_);
    EXPECT_EQ(ReadFile(tessary_.JoinUTF8("Scenes/InitScene.yqScene")), "sample scene");
}

TEST_F(ServerFolders, BackupSkipsTheBulkyFoldersByExactName) {
    WriteFile(tessary_.JoinUTF8("Scripts/a.lua"), "a");
    WriteFile(tessary_.JoinUTF8("Voxels/t.kq"), "big");
    WriteFile(tessary_.JoinUTF8("Assets/x.png"), "big");
    WriteFile(tessary_.JoinUTF8("voxels/keep.txt"), "other case");
    WriteFile(tessary_.JoinUTF8("top.txt"), "top");
    Server& s = Make("-backup-tessary");
    s.Init();
    FilePath backup;
    FileSystem::ForEachInDirectory(persist_, [&](const FilePath& p, int depth) {
        if (depth == 0 && p.GetFileName().ToUTF8().starts_with("Tessary Backup "))
            backup = p;
        return true;
    });
    ASSERT_FALSE(backup.IsEmpty());
    // Named by the local-time stamp: year, month, day, hour, minute, second.
    EXPECT_TRUE(std::regex_match(backup.GetFileName().ToUTF8(),
                                 std::regex(R"(Tessary Backup \d{4}-\d\d-\d\d-\d\d-\d\d-\d\d)")))
        << backup.GetFileName().ToUTF8();
    EXPECT_EQ(ReadFile(backup.JoinUTF8("Scripts/a.lua")), "a");
    EXPECT_EQ(ReadFile(backup.JoinUTF8("voxels/keep.txt")), "other case");
    EXPECT_EQ(ReadFile(backup.JoinUTF8("top.txt")), "top");
    EXPECT_FALSE(FileSystem::Exists(backup.JoinUTF8("Voxels")));
    EXPECT_FALSE(FileSystem::Exists(backup.JoinUTF8("Assets")));
}

TEST_F(ServerFolders, KqFileOptionsSeedTheVoxelsFolder) {
    // A name that is no file here is looked for in the common-assets folder.
    WriteFile((dir_ / "Common").JoinUTF8("terrain.kq"), "common kq");
    const FilePath target = tessary_.JoinUTF8("Voxels/terrain.kq");
    {
        servertest::LogWatch log;
        Make("-server-port=0 -kqfile=terrain.kq").Init();
        EXPECT_EQ(ReadFile(target), "common kq");
        EXPECT_TRUE(log.Has("Used kq file from CLI")) << "first copy";
        EXPECT_FALSE(log.Has("Failed to"));
    }
    {
        // An existing target is kept without "reset-kqfile".
        WriteFile(target, "edited kq");
        servertest::LogWatch log;
        Make("-server-port=0 -kqfile=terrain.kq").Init();
        EXPECT_EQ(ReadFile(target), "edited kq");
        EXPECT_FALSE(log.Has("kq file"));
    }
    {
        servertest::LogWatch log;
        Make("-server-port=0 -kqfile=terrain.kq -reset-kqfile").Init();
        EXPECT_EQ(ReadFile(target), "common kq");
        EXPECT_TRUE(log.Has("Used kq file from CLI, forced reset. terrain.kq"));
    }
    {
        // A path to an existing file is used as it is.
        const FilePath own = dir_ / "Elsewhere/own.kq";
        WriteFile(own, "own kq");
        servertest::LogWatch log;
        Make("-server-port=0 -kqfile=" + own.ToUTF8()).Init();
        EXPECT_EQ(ReadFile(tessary_.JoinUTF8("Voxels/own.kq")), "own kq");
        EXPECT_TRUE(log.Has("Used kq file from CLI"));
    }
    {
        servertest::LogWatch log;
        Make("-server-port=0 -reset-kqfile").Init();
        EXPECT_TRUE(log.Has("Failed to reset kq file. "));
    }
    {
        servertest::LogWatch log;
        Make("-server-port=0 -kqfile=missing.kq").Init();
        EXPECT_TRUE(log.Has("Failed to copy kq file. missing.kq"));
        EXPECT_FALSE(FileSystem::Exists(tessary_.JoinUTF8("Voxels/missing.kq")));
    }
}

TEST_F(ServerFolders, WithoutPersistFolderTheSdkTessaryStays) {
    FileSystem::Remove(persist_);
    Server& s = Make("-backup-tessary");
    s.Init();
    EXPECT_TRUE(s.usesSdkTessary);
    EXPECT_FALSE(s.usesPersistFolder);
    EXPECT_EQ(s.tessaryFolder, appData_.JoinUTF8("Sdk/Tessary"));
    EXPECT_FALSE(FileSystem::Exists(appData_.JoinUTF8("Sdk/Tessary/Shaders")));
    EXPECT_EQ(Assets::GetSource("Tessary-Server"), nullptr);
}

TEST_F(ServerFolders, StartupReadsItsOptions) {
    Server& s = Make("-MakerID=maker7 -tessary-id={01234567-89ab-cdef-0123-456789abcdef} -frame-id=f1 "
                     "-zd-fal-usage-url=https://usage.example/u -zd-fal-usage-token=t0k -server-id=s9");
    s.Init();
    EXPECT_EQ(s.makerId, "maker7");
    EXPECT_EQ(s.tessaryId, Guid::FromString("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(s.frameId, "f1");
    const HttpLua::UsageReporting& usage = s.GetHttp().GetUsageReporting();
    EXPECT_EQ(usage.url, "https://usage.example/u");
    EXPECT_EQ(usage.token, "t0k");
    EXPECT_EQ(usage.serverId, "s9");
    EXPECT_FALSE(s.usesSdkTessary);
    EXPECT_TRUE(*s.analyticsAlive);
    EXPECT_NE(Assets::GetSource("Tessary-Server"), nullptr);
    Make("");
    server_->Init();
    EXPECT_TRUE(server_->GetHttp().GetUsageReporting().url.empty());
    EXPECT_TRUE(server_->GetHttp().GetUsageReporting().token.empty());
    EXPECT_EQ(server_->tessaryIdText, std::string(32, '0'));
    EXPECT_TRUE(server_->tessaryId.IsNil());
}

// Whether a TCP connection to the port on the address is accepted.
bool Connects(const char* address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

// The first address of this machine that is not loopback, or "" when there is none.
std::string OtherLocalAddress() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    ::inet_pton(AF_INET, "10.255.255.255", &a.sin_addr);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
        sockaddr_in self{};
        socklen_t len = sizeof(self);
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) == 0 &&
            ::inet_ntop(AF_INET, &self.sin_addr, text, sizeof(text)) != nullptr && std::string(text) != "127.0.0.1")
            out = text;
    }
    ::close(fd);
    return out;
}

TEST_F(ServerFolders, BothStreamsListenAndAStandaloneServerOnlyOnLoopback) {
    // The voxel stream takes the option's port, the scene stream the next one (or the
    // next free ones after them).
    const int base = 20000 + static_cast<int>(::getpid() % 20000);
    Server& s = Make("-server-port=" + std::to_string(base), true);
    s.InitNetwork();
    ASSERT_TRUE(s.HasSceneStreamListener());
    ASSERT_TRUE(s.HasVoxelStreamListener());
    EXPECT_GE(s.GetVoxelStreamPort(), base);
    EXPECT_GT(s.GetSceneStreamPort(), base);
    EXPECT_NE(s.GetSceneStreamPort(), s.GetVoxelStreamPort());
    EXPECT_TRUE(Connects("127.0.0.1", s.GetSceneStreamPort()));
    EXPECT_TRUE(Connects("127.0.0.1", s.GetVoxelStreamPort()));
    const std::string other = OtherLocalAddress();
    if (!other.empty()) {
        EXPECT_FALSE(Connects(other.c_str(), s.GetSceneStreamPort()));
        EXPECT_FALSE(Connects(other.c_str(), s.GetVoxelStreamPort()));
    }
    // A second set-up while both exist changes nothing.
    network::IKqServer* scene = s.GetSceneStream();
    s.InitNetwork();
    EXPECT_EQ(s.GetSceneStream(), scene);
}

// A listening socket of this test on 127.0.0.1:port (-1 when the port is taken).
int ListenOn(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(ServerFolders, ATakenScenePortMovesBothStreamsOn) {
    // A client given the voxel port looks for the scene stream one above it: when
    // something else holds that port, the pair moves on together.
    int base = 0, held = -1;
    for (int i = 0; i < 50 && held < 0; ++i) {
        base = 20000 + static_cast<int>((::getpid() + 4271 + 97 * i) % 20000);
        held = ListenOn(static_cast<std::uint16_t>(base + 1));
    }
    ASSERT_GE(held, 0);
    ServerEnvironment env = Environment("-server-port=" + std::to_string(base), true);
    std::vector<network::IKqServer*> voxel;
    env.attachVoxelStream = [&](network::IKqServer* v) { voxel.push_back(v); };
    auto s = std::make_unique<Server>(std::move(env));
    s->InitNetwork();
    ASSERT_TRUE(s->HasSceneStreamListener());
    ASSERT_TRUE(s->HasVoxelStreamListener());
    EXPECT_GT(s->GetVoxelStreamPort(), base);
    EXPECT_EQ((s->GetVoxelStreamPort() - base) % 50, 0) << s->GetVoxelStreamPort();
    EXPECT_EQ(s->GetSceneStreamPort(), s->GetVoxelStreamPort() + 1);
    EXPECT_TRUE(Connects("127.0.0.1", s->GetVoxelStreamPort()));
    EXPECT_TRUE(Connects("127.0.0.1", s->GetSceneStreamPort()));
    // The streams handed over are the ones that listen, once each.
    ASSERT_EQ(voxel.size(), 1u);
    EXPECT_EQ(voxel[0], s->GetVoxelStream());
    s->Deinit();
    ::close(held);
}

TEST_F(ServerFolders, StreamHoldsAreHandedOverOnceListeningAndTakenBackAtTheEnd) {
    // The voxel streaming object sends per-tick states over the scene stream: it gets
    // the scene stream's server once it listens and loses it before it goes, as with
    // the voxel stream.
    const int base = 20000 + static_cast<int>((::getpid() + 7919) % 20000);
    ServerEnvironment env = Environment("-server-port=" + std::to_string(base), true);
    std::vector<network::IKqServer*> scene, voxel;
    env.attachSceneStream = [&](network::IKqServer* s) { scene.push_back(s); };
    env.attachVoxelStream = [&](network::IKqServer* s) { voxel.push_back(s); };
    auto s = std::make_unique<Server>(std::move(env));
    s->InitNetwork();
    ASSERT_TRUE(s->HasSceneStreamListener());
    ASSERT_EQ(scene.size(), 1u);
    EXPECT_EQ(scene[0], s->GetSceneStream());
    ASSERT_EQ(voxel.size(), 1u);
    EXPECT_EQ(voxel[0], s->GetVoxelStream());
    s->InitNetwork(); // both exist: no second hand-over
    EXPECT_EQ(scene.size(), 1u);
    s->Deinit();
    ASSERT_EQ(scene.size(), 2u);
    EXPECT_EQ(scene[1], nullptr);
    ASSERT_EQ(voxel.size(), 2u);
    EXPECT_EQ(voxel[1], nullptr);
}

// A client of one stream that records what the server answers: its state changes and
// status texts, waited for as they come.
class StreamProbe {
public:
    StreamProbe(const char* name, std::uint16_t port, std::uint32_t version) {
        network::ClientStreamSettings s;
        s.port = port;
        s.version = version;
        stream_ = std::make_unique<network::ClientStream>(name, s);
        stream_->SetSession(Guid::Generate());
        stream_->SetStateCallback([this](network::ClientStream::ClientState state, const network::StatusMessage* st) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
            if (st)
                texts_.push_back(st->text);
            changed_.notify_all();
        });
        stream_->Connect();
    }
    ~StreamProbe() { stream_->Reset(); }
    // True once the server answered with a status text holding `part`.
    bool WaitForText(const std::string& part) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] {
            for (const std::string& t : texts_)
                if (t.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }
    bool WaitForState(network::ClientStream::ClientState state) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] {
            return std::find(states_.begin(), states_.end(), state) != states_.end();
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<network::ClientStream::ClientState> states_;
    std::vector<std::string> texts_;
    std::unique_ptr<network::ClientStream> stream_;
};

// A base port whose pair (base, base + 1) is free right now, so that a server given it
// is expected there and not moved on.
int FreePairFrom(int seed) {
    for (int i = 0; i < 50; ++i) {
        const int base = 20000 + (seed + 131 * i) % 20000;
        const int a = ListenOn(static_cast<std::uint16_t>(base));
        const int b = ListenOn(static_cast<std::uint16_t>(base + 1));
        if (a >= 0)
            ::close(a);
        if (b >= 0)
            ::close(b);
        if (a >= 0 && b >= 0)
            return base;
    }
    return -1;
}

TEST_F(ServerFolders, StreamServersFollowTheServerOptions) {
    // What each stream server holds after the server's own network set-up: "server-port"
    // names the voxel port and the scene stream listens one above it; the connection
    // limit is never below 2; a negative (absent) extra count is the stream server's
    // default of 16; "no-connection-ticket" or a standalone server admits clients
    // without a ticket; the scene stream speaks version 86, the voxel stream 40.
    struct Case {
        std::string options;
        bool standalone;
        std::uint32_t maxClients, extraClients;
        bool withoutTicket;
    };
    const Case cases[] = {
        {"", false, 32, 16, false},
        {"-max-connections=1 -extra-connections=5", false, 2, 5, false},
        {"-max-connections=0", false, 2, 16, false},
        {"-max-connections=100 -no-connection-ticket", false, 100, 16, true},
        {"-no-connection-ticket -extra-connections=0", false, 32, 0, true}, // 0 is not negative
        {"", true, 32, 16, true},
    };
    int seed = static_cast<int>(::getpid()) + 3301;
    for (const Case& c : cases) {
        const int base = FreePairFrom(seed += 977);
        ASSERT_GE(base, 0);
        const std::string options = c.options + " -server-port=" + std::to_string(base);
        SCOPED_TRACE(options + (c.standalone ? " (standalone)" : ""));
        servertest::LogWatch log;
        Server& s = Make(options, c.standalone);
        s.InitNetwork();
        ASSERT_TRUE(s.HasSceneStreamListener());
        ASSERT_TRUE(s.HasVoxelStreamListener());
        EXPECT_EQ(s.GetVoxelStreamPort(), base);
        EXPECT_EQ(s.GetSceneStreamPort(), base + 1);
        EXPECT_TRUE(log.Has("Creating stream 'scene-stream'"));
        EXPECT_TRUE(log.Has("Streaming version '86'"));
        EXPECT_TRUE(log.Has("Creating stream 'voxel-stream'"));
        EXPECT_TRUE(log.Has("Streaming version '40'"));
        for (network::IKqServer* stream : {s.GetSceneStream(), s.GetVoxelStream()}) {
            auto* tcp = dynamic_cast<network::TcpServer*>(stream);
            ASSERT_NE(tcp, nullptr);
            EXPECT_EQ(tcp->GetMaxClients(), c.maxClients);
            EXPECT_EQ(tcp->GetExtraClients(), c.extraClients);
        }
        EXPECT_EQ(s.GetMaxConnections(), c.maxClients);

        // The versions as a client meets them: a wrong one is refused with the server's.
        StreamProbe wrongScene("scene-stream", s.GetSceneStreamPort(), 1);
        StreamProbe wrongVoxel("voxel-stream", s.GetVoxelStreamPort(), 1);
        EXPECT_TRUE(wrongScene.WaitForText("Streaming version mismatch: client(1) vs server(86)"));
        EXPECT_TRUE(wrongVoxel.WaitForText("Streaming version mismatch: client(1) vs server(40)"));
        // The right version without a ticket: admitted only when tickets are not asked for.
        StreamProbe scene("scene-stream", s.GetSceneStreamPort(), 86);
        if (c.withoutTicket) {
            EXPECT_TRUE(scene.WaitForState(network::ClientStream::ClientState::ReadyToAcknowledge));
        } else {
            EXPECT_TRUE(scene.WaitForText("invalid connection ticket"));
            EXPECT_TRUE(log.Has("no ticket verifier is installed, refusing client"));
        }
        s.Deinit();
    }
}

} // namespace
} // namespace yq::studio
