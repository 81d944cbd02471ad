// What a client of the server's voxel stream reads in the handshake reply: the server's
// render modes, its PBR mode as the first value and its render-atom grouping mode as
// the second (the client's voxel streaming applies them in that order), on the voxel
// stream and on the scene stream alike.

#include "ServerTestSupport.h"

#include "Core/Guid.h"
#include "Network/Stream/TcpClient.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace yq::studio {
namespace {

using servertest::ServerFixture;

class ServerHandshakeInfo : public ServerFixture {};

// Connects a client of the stream at the port and answers the handshake info of the
// server's reply; false in `connected` when the stream did not connect.
std::pair<std::uint32_t, std::uint32_t> HandshakeInfoAt(const char* stream, std::uint32_t version,
                                                        std::uint16_t port, std::uint64_t sessionWord,
                                                        bool& connected) {
    std::mutex m;
    std::condition_variable cv;
    bool up = false, ended = false;
    auto client = network::TcpClient::Create(
        stream, version, "", Guid(sessionWord, 0x99u), true, network::Network::MakeAddress("127.0.0.1", port),
        [&](network::TcpClient&, network::IKqClient::StateSignalType& st, network::IKqClient::MessageSignalType&) {
            st.connect([&](network::IKqClient::StateSignal s, const network::StatusMessage*) {
                std::lock_guard lock(m);
                if (s == network::IKqClient::StateSignal::Connected)
                    up = true;
                else if (s != network::IKqClient::StateSignal::StatusMessage)
                    ended = true;
                cv.notify_all();
            });
        });
    connected = false;
    if (!client)
        return {};
    {
        std::unique_lock lock(m);
        // A safety bound only: the wait ends on the client's signal.
        cv.wait_for(lock, std::chrono::seconds(120), [&] { return up || ended; });
        connected = up;
    }
    return client->GetHandshakeInfo();
}

TEST_F(ServerHandshakeInfo, BothStreamsReplyWithPbrFirstAndGroupingSecond) {
    struct Case {
        std::int32_t pbr;
        std::int32_t grouping;
    };
    // Distinct values, so an exchange of the two halves shows.
    const Case cases[] = {{1, 0}, {0, 1}, {3, 7}};
    int round = 0;
    for (const Case& c : cases) {
        ++round;
        const int base = 20000 + static_cast<int>((::getpid() * 7 + 311 * round) % 20000);
        ServerEnvironment env = Environment("-server-port=" + std::to_string(base), true);
        env.pbrMode = c.pbr;
        env.groupingMode = c.grouping;
        auto server = std::make_unique<Server>(std::move(env));
        server->InitNetwork();
        ASSERT_TRUE(server->HasVoxelStreamListener());
        ASSERT_TRUE(server->HasSceneStreamListener());
        const std::pair<std::uint32_t, std::uint32_t> expected{std::uint32_t(c.pbr), std::uint32_t(c.grouping)};
        bool connected = false;
        const auto voxel =
            HandshakeInfoAt("voxel-stream", 40, server->GetVoxelStreamPort(), 0x1000u + std::uint64_t(round), connected);
        ASSERT_TRUE(connected) << "voxel stream, pbr " << c.pbr << " grouping " << c.grouping;
        EXPECT_EQ(voxel, expected) << "voxel stream, pbr " << c.pbr << " grouping " << c.grouping;
        const auto scene =
            HandshakeInfoAt("scene-stream", 86, server->GetSceneStreamPort(), 0x2000u + std::uint64_t(round), connected);
        ASSERT_TRUE(connected) << "scene stream, pbr " << c.pbr << " grouping " << c.grouping;
        EXPECT_EQ(scene, expected) << "scene stream, pbr " << c.pbr << " grouping " << c.grouping;
        server->Deinit();
    }
}

} // namespace
} // namespace yq::studio
