// What a client of the server's voxel stream reads in the handshake reply: the server's
// render modes, its PBR mode as the first value and its render-atom grouping mode as
// the second (the client's voxel streaming applies them in that order).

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

TEST_F(ServerHandshakeInfo, VoxelStreamReplyCarriesPbrFirstAndGroupingSecond) {
    struct Case {
        std::int32_t pbr;
        std::int32_t grouping;
    };
    // Distinct values, so an exchange of the two halves shows.
    const Case cases[] = {{1, 0}, {0, 1}, {3, 7}};
    int round = 0;
    for (const Case& c : cases) {
        const int base = 20000 + static_cast<int>((::getpid() * 7 + 311 * round++) % 20000);
        ServerEnvironment env = Environment("-server-port=" + std::to_string(base), true);
        env.pbrMode = c.pbr;
        env.groupingMode = c.grouping;
        auto server = std::make_unique<Server>(std::move(env));
        server->InitNetwork();
        ASSERT_TRUE(server->HasVoxelStreamListener());

        std::mutex m;
        std::condition_variable cv;
        bool connected = false, ended = false;
        auto client = network::TcpClient::Create(
            "voxel-stream", 40, "", Guid(0x1234u + std::uint64_t(round), 0x99u), true,
            network::Network::MakeAddress("127.0.0.1", server->GetVoxelStreamPort()),
            [&](network::TcpClient&, network::IKqClient::StateSignalType& st, network::IKqClient::MessageSignalType&) {
                st.connect([&](network::IKqClient::StateSignal s, const network::StatusMessage*) {
                    std::lock_guard lock(m);
                    if (s == network::IKqClient::StateSignal::Connected)
                        connected = true;
                    else if (s != network::IKqClient::StateSignal::StatusMessage)
                        ended = true;
                    cv.notify_all();
                });
            });
        ASSERT_TRUE(client);
        {
            std::unique_lock lock(m);
            // A safety bound only: the wait ends on the client's signal.
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return connected || ended; });
            ASSERT_TRUE(connected) << "pbr " << c.pbr << " grouping " << c.grouping;
        }
        EXPECT_EQ(client->GetHandshakeInfo(),
                  (std::pair<std::uint32_t, std::uint32_t>{std::uint32_t(c.pbr), std::uint32_t(c.grouping)}))
            << "pbr " << c.pbr << " grouping " << c.grouping;
        client.reset();
        server->Deinit();
    }
}

} // namespace
} // namespace yq::studio
