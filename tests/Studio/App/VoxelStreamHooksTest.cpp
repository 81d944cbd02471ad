// The shell's hooks between a server's streams and the process's voxel streaming
// object: the voxel stream and the scene stream (per-tick states in carrier records)
// are held while they listen and let go before they go.
#include "Studio/App/ClientShellSetup.h"
#include "Studio/App/Context.h"
#include "Studio/App/Studio.h"
#include "Studio/Server/Server.h"
#include "game_core/kqStreaming.h"
#include "game_volume/kqProjCore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yq::studio {
namespace {

struct QuietServer : network::IKqServer {
    void SetHandshakeInfo(std::uint64_t) override {}
    bool SendMsg(std::uint64_t, network::NetMsgType, network::MessagePriority, XFile&&) override { return true; }
    void DisconnectClient(std::uint64_t, const std::string&, DisconnectDone) override {}
    std::uint32_t GetClientCount() override { return 0; }
    void GetClientIds(std::vector<std::uint64_t>& out) override { out.clear(); }
    std::string GetClientName(std::uint64_t) override { return {}; }
    std::uint64_t GetSendQueueSize(std::uint64_t) override { return 0; }
    std::uint16_t GetPort() const override { return 0; }
};

TEST(VoxelStreamHooks, TheSceneStreamServerReachesTheStreamObjectAndIsLetGo) {
    ServerEnvironment env;
    Studio::FillVoxelStreamHooks(env);
    ASSERT_TRUE(env.attachSceneStream);
    ASSERT_TRUE(env.attachVoxelStream);
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    QuietServer scene;
    env.attachSceneStream(&scene);
    EXPECT_EQ(stream.GetSceneServer(), &scene);
    env.attachSceneStream(nullptr);
    EXPECT_EQ(stream.GetSceneServer(), nullptr);
}

// While the voxel stream's server listens, clients' queued interaction events run on
// the project core; once it goes they are drained unexecuted again.
// The client's connection start resets the process's voxel receiver, except while
// the process serves: the streaming object is then the server's.
TEST(VoxelStreamHooks, AConnectionStartResetsTheReceiverOnlyWhenNoServerRunsHere) {
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    struct Case {
        bool runsServer;
        bool attachServer;
        bool reset;
    };
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(testing::Message() << "runsServer " << c.runsServer << ", server attached " << c.attachServer);
        Context context;
        context.runsServer = c.runsServer;
        const ClientShell shell = MakeClientShell(context);
        ASSERT_TRUE(shell.resetVoxelReceiver);
        QuietServer server;
        if (c.attachServer) stream.AttachServer(&server);
        stream.receivedMsgCounter = 7;
        stream.nextSentMsgIdx = 9;
        shell.resetVoxelReceiver();
        EXPECT_EQ(stream.receivedMsgCounter, c.reset ? 0u : 7u);
        EXPECT_EQ(stream.nextSentMsgIdx, c.reset ? 0u : 9u);
        stream.AttachServer(nullptr);
        stream.receivedMsgCounter = 0;
        stream.nextSentMsgIdx = 0;
    }
}

TEST(VoxelStreamHooks, TheListeningVoxelServerRunsInteractionEventsOnTheProjectCore) {
    ServerEnvironment env;
    Studio::FillVoxelStreamHooks(env);
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    QuietServer voxel;
    env.attachVoxelStream(&voxel);
    EXPECT_EQ(stream.GetServer(), &voxel);
    EXPECT_EQ(stream.interactionTool, &GetProjCore());
    EXPECT_NE(stream.interactExecutor, nullptr);
    EXPECT_EQ(GetProjCore().interactStreaming, &stream);
    env.attachVoxelStream(nullptr);
    EXPECT_EQ(stream.GetServer(), nullptr);
    EXPECT_EQ(stream.interactionTool, nullptr);
    EXPECT_EQ(stream.interactExecutor, nullptr);
    EXPECT_EQ(GetProjCore().interactStreaming, nullptr);
}

} // namespace
} // namespace yq::studio
