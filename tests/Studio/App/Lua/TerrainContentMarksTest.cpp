// The terrain's content marks as the server's scripts read them on the static
// VoxelData: every edit of the common collection - a script's voxel tool, a client's
// paint or carve event that came in over the voxel stream and ran on the project core -
// gives one more contentVersion and makes isSaved false; a save, which this build cannot
// write, leaves it unsaved; loading the terrain's file again makes it saved.

#include "LuaSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FileStream.h"
#include "Core/Guid.h"
#include "Core/Script/LuaBind.h"
#include "Network/Stream/TcpServer.h"
#include "Scene/Scene.h"
#include "Scene/VoxelWorld.h"
#include "Studio/App/Studio.h"
#include "game_core/kqStreaming.h"
#include "game_volume/Interact/InteractEvents.h"
#include "game_volume/Interact/InteractWorld.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeInteractExec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace yq::test {
namespace {

using volume::ClientInteractEvent;

// The voxel stream's server: one connected client, messages to it dropped.
struct OneClientServer : network::IKqServer {
    explicit OneClientServer(std::uint64_t id) : client(id) {}
    void SetHandshakeInfo(std::uint64_t) override {}
    bool SendMsg(std::uint64_t, network::NetMsgType, network::MessagePriority, XFile&&) override { return true; }
    void DisconnectClient(std::uint64_t, const std::string&, DisconnectDone) override {}
    std::uint32_t GetClientCount() override { return 1; }
    void GetClientIds(std::vector<std::uint64_t>& out) override { out = {client}; }
    std::string GetClientName(std::uint64_t) override { return {}; }
    std::uint64_t GetSendQueueSize(std::uint64_t) override { return 0; }
    std::uint16_t GetPort() const override { return 0; }
    std::uint64_t client;
};

// The world scene's part in the terrain's load and resize: a file that exists loads, a
// resize scales.
struct LoadingWorld : scene::VoxelWorld {
    bool LoadStaticVoxelFile(const std::string& path, const scene::VoxelDataParams&) override {
        loads.push_back(path);
        return true;
    }
    void ClearStaticVoxels() override {}
    bool ResizeTerrain(std::int32_t) override { return true; }
    std::vector<std::string> loads;
};

// A floor y in [0, 8) over x in [0, 320), z in [0, 64) as the common collection of the
// process's project core, where the server's tools and the clients' events write; the
// collection that was there comes back at the end.
class FloorTerrain {
public:
    FloorTerrain() {
        world_.Fill(0, 0, 0, 320, 8, 64);
        world_.Rebuild();
        world_.head->SetViewBounds({0, 0, 0}, {1, 1, 1}, 1);
        volume::CollectionTable& table = GetProjCore().collections;
        std::swap(table.heads[0], world_.table.heads[0]);
        head = table.heads[0].get();
    }
    ~FloorTerrain() { std::swap(GetProjCore().collections.heads[0], world_.table.heads[0]); }
    std::uint32_t Colour(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return head->GetView(0).slots[6].lod->ReadVoxel32({x, y, z}, 0);
    }
    bool Matter(std::int32_t x, std::int32_t y, std::int32_t z) const {
        return head->GetView(0).slots[0].lod->IsVoxelSet({x, y, z});
    }
    volume::_KqVPlotterHead* head = nullptr;

private:
    interact_test::World world_;
};

// A client's events as the server's voxel stream receives them: framed in an interaction
// message from the client, taken in by the server's streaming, then run by the frame's
// execution of queued events until none is left (a large one runs over several frames).
void Deliver(kqstreaming::_KqStreaming& stream, std::uint64_t client, std::uint64_t index,
             const std::vector<ClientInteractEvent>& events) {
    std::vector<std::uint8_t> block(16 + ClientInteractEvent::kBytes * events.size(), 0);
    const std::int32_t n = std::int32_t(events.size());
    std::memcpy(block.data() + 8, &n, 4);
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i].Encode(block.data() + 16 + ClientInteractEvent::kBytes * i);
    kqstreaming::_KqStreaming::MsgHeader h;
    h.kind = kqstreaming::_KqStreaming::INTERACTION_COMMANDS;
    h.index = index;
    h.length = std::uint32_t(block.size());
    h.hint = std::uint32_t(block.size());
    _tNonShrinkingBuffer framed;
    const std::int64_t size = kqstreaming::_KqStreaming::AssembleMessage(h, block.data(), framed);
    ASSERT_GT(size, 0);
    stream.OnServerMessage(client, network::NetMsgType::Binary, network::NetMsgTimestamps{},
                           XFile(std::string(reinterpret_cast<const char*>(framed.Bytes()), std::size_t(size))));
    stream._DoServerStreaming(stream.Now());
    ASSERT_GT(stream.interactEvents.count, 0) << "the server took the events in";
    for (int frame = 0; frame < 10000 && (stream.interactEvents.count > 0 || volume::PendingInteractEvents() > 0);
         ++frame)
        stream.ExecuteClientInteracionEventsMessages();
    ASSERT_EQ(stream.interactEvents.count, 0);
    ASSERT_EQ(volume::PendingInteractEvents(), 0);
}

TEST(TerrainContentMarks, EveryEditOfTheTerrainShowsInItsStaticVoxelData) {
    RegisterTypesOnce();
    TempDir home;
    const FilePath file = FilePath::FromUtf8((home.Path() / "terrain.kq").string());
    const std::string bytes = "terrain";
    ASSERT_TRUE(FileStream::WriteBinaryFile(file, bytes.data(), bytes.size()));
    auto terrainFile = std::make_shared<Asset>();
    terrainFile->id = Guid::Generate();
    terrainFile->type = 151; // VoxelFile
    terrainFile->fullPath = file.ToUTF8();
    terrainFile->relativePath = "terrain.kq";

    // Made before the server and gone after it: its scene points at the world, and the
    // voxel stream at its server until the stream lets go.
    FloorTerrain floor;
    LoadingWorld world;
    // The world scene is only asked whether there is one, never entered: any address
    // stands for it.
    int marker = 0;
    constexpr std::uint64_t kClient = 4242;
    OneClientServer voxelServer(kClient);
    // The voxel stream listens as the shell attaches it: clients' events run on the core.
    studio::ServerEnvironment env;
    studio::Studio::FillVoxelStreamHooks(env);
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    env.attachVoxelStream(&voxelServer);
    struct Detach {
        studio::ServerEnvironment& env;
        ~Detach() { env.attachVoxelStream(nullptr); }
    } detach{env};

    studio::Server server;
    ASSERT_TRUE(server.InitLua(SystemScripts(), SystemScripts()));
    server.CreateScene(nullptr, nullptr, nullptr, nullptr);
    scene::ServerScene& scene = *server.GetScene();
    if (!scene.GetRoot())
        scene.SetupRootObject();
    scene.SetWorldScene(reinterpret_cast<studio::FirstScene*>(&marker));
    scene.SetVoxelWorld(&world);

    lua_State* L = server.GetLuaState()->L();
    lua::Push(L, terrainFile);
    lua_setglobal(L, "terrainFile");
    ASSERT_EQ(RunLua(L, R"(
        terrain = Scene:CreateObject('Terrain'):AddVoxelData()
        terrain.static = true
        terrain.asset = terrainFile
        assert(terrain.isLoaded, 'the terrain file loads')
        -- Reads the marks: raises with what it saw unless the version is `version` and
        -- the saved flag `saved`.
        function Expect(version, saved)
            local v, s = terrain.contentVersion, terrain.isSaved
            assert(v == version and s == saved,
                   'contentVersion ' .. tostring(v) .. ', isSaved ' .. tostring(s) .. '; wanted ' ..
                   tostring(version) .. ', ' .. tostring(saved))
        end
        Expect(0, true)
    )"),
              "");
    ASSERT_EQ(world.loads, std::vector<std::string>{file.ToUTF8()});

    // Each edit is one more version and leaves the terrain unsaved.
    struct Edit {
        const char* name;
        std::function<void()> run;
    };
    const std::uint32_t red = volume::PackC32({0.7f, 0, 0});
    const Edit edits[] = {
        {"a script's MakeVoxelScene", [&] { EXPECT_EQ(RunLua(L, "Server:MakeVoxelScene(2, 2, 2, 1)"), ""); }},
        {"a script's GenTestVoxelScene2", [&] { EXPECT_EQ(RunLua(L, "Server:GenTestVoxelScene2()"), ""); }},
        {"a script's GenTestVoxelScene3", [&] { EXPECT_EQ(RunLua(L, "Server:GenTestVoxelScene3()"), ""); }},
        {"a script's ResizeTerrain", [&] { EXPECT_EQ(RunLua(L, "Server:ResizeTerrain(1)"), ""); }},
        {"a client's paint stroke",
         [&] {
             ASSERT_NE(floor.Colour(20, 7, 20), red);
             Deliver(stream, kClient, 0, {interact_test::Down(20, 20, volume::kToolBrush, 2.5f)});
             EXPECT_EQ(floor.Colour(20, 7, 20), red) << "the brush painted the floor";
         }},
        {"a client's carve",
         [&] {
             ASSERT_TRUE(floor.Matter(120, 7, 40));
             Deliver(stream, kClient, 1, {interact_test::Down(120, 40, volume::kToolRemoval, 5, 2)});
             EXPECT_FALSE(floor.Matter(120, 7, 40)) << "the removal carved the floor";
         }},
    };
    int version = 0;
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        e.run();
        ++version;
        EXPECT_EQ(RunLua(L, "Expect(" + std::to_string(version) + ", false)"), "");
    }

    // The save cannot be written in this build: the terrain stays unsaved. Loading its
    // file again brings back what is on disk, with no new version.
    EXPECT_EQ(RunLua(L, R"(
        local ok, err = pcall(terrain.SaveAs, terrain, 'terrain', true)
        assert(not ok and tostring(err):find('voxel DB not available in this build', 1, true), tostring(err))
    )"),
              "");
    EXPECT_EQ(RunLua(L, "Expect(" + std::to_string(version) + ", false)"), "");
    EXPECT_EQ(RunLua(L, "terrain.asset = nil terrain.asset = terrainFile assert(terrain.isLoaded)"), "");
    EXPECT_EQ(RunLua(L, "Expect(" + std::to_string(version) + ", true)"), "");
    scene.SetWorldScene(nullptr);
}

} // namespace
} // namespace yq::test
