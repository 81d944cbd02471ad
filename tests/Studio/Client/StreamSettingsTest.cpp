// Stream settings of client and server, with the server's options.

#include "Core/CommandLine.h"
#include "Studio/Client/StreamSettings.h"

#include <gtest/gtest.h>

namespace yq::studio {
namespace {

// Pins the default values of the client and server stream settings and how command-line options
// change them, for a scene stream and a voxel stream. Settings start from per-stream defaults,
// take options on the server side, and are then turned by ToNetwork into the records that the
// network code reads. The two streams share one base port and differ by an offset: 57313 + 0 for
// voxel, 57313 + 1 = 57314 for scene. Client and server defaults have to agree on port and
// version, so a changed number here usually means changing both sides.
TEST(StreamSettingsTest, ClientDefaults) {
    const ClientStreamSettings scene = ClientStreamSettings::ForSceneStream();
    EXPECT_EQ(scene.address, "127.0.0.1");
    EXPECT_EQ(scene.port, 57314);
    EXPECT_EQ(scene.streamVersion, 86u);
    EXPECT_EQ(scene.urlSuffix, "_ui");
    EXPECT_EQ(scene.portOffset, 1);
    const ClientStreamSettings voxel = ClientStreamSettings::ForVoxelStream();
    EXPECT_EQ(voxel.port, 57313);
    EXPECT_EQ(voxel.streamVersion, 40u);
    EXPECT_TRUE(voxel.urlSuffix.empty());
    EXPECT_EQ(voxel.portOffset, 0);
}

TEST(StreamSettingsTest, RecordsForTheStreamCode) {
    ClientStreamSettings voxel = ClientStreamSettings::ForVoxelStream();
    EXPECT_TRUE(voxel.connectionTicket.empty());
    EXPECT_FALSE(voxel.autoAcknowledge);
    EXPECT_EQ(voxel.limits.maxPayloadBytes, 64u * 1024 * 1024);
    EXPECT_EQ(voxel.limits.connectTimeoutSeconds, 10.0);
    EXPECT_EQ(voxel.limits.handshakeTimeoutSeconds, 15.0);
    // The ticket is empty by default, so it is set before ToNetwork to show that the record
    // carries it over.
    voxel.connectionTicket = "t";
    const network::ClientStreamSettings n = voxel.ToNetwork();
    EXPECT_EQ(n.host, "127.0.0.1");
    EXPECT_EQ(n.port, 57313);
    EXPECT_EQ(n.version, 40u);
    EXPECT_EQ(n.ticket, "t");

    ServerStreamSettings server;
    // The option gives the base port, so 6000 becomes 6001 through the scene offset. Five
    // connections are above the minimum of two and stay as given.
    server.ApplyCommandLine(CommandLine("--server-port=6000 --max-connections=5 --no-connection-ticket", "/bin/x"),
                            false);
    server.bindAddress = "127.0.0.1";
    const network::ServerStreamSettings ns = server.ToNetwork();
    EXPECT_EQ(ns.name, "scene-stream");
    EXPECT_EQ(ns.port, 6001);
    EXPECT_EQ(ns.version, 86u);
    EXPECT_EQ(ns.clientLimit, 5u);
    // With no "extra-connections" option the -1 passes through unchanged.
    EXPECT_EQ(ns.extraConnections, -1);
    EXPECT_TRUE(ns.trustWithoutTicket);
    EXPECT_EQ(ns.options.bindAddress, "127.0.0.1");
    EXPECT_EQ(ns.options.limits.maxSendBacklogBytes, 128ull * 1024 * 1024);
}

// One row of the table below: `args` and `standalone` go in, the remaining fields are the settings
// expected after ApplyCommandLine.
struct ServerCase {
    const char* args;
    bool standalone;
    std::uint16_t port;
    std::uint32_t maxConnections;
    std::int32_t extra;
    bool noTicket;
};

// Rows cover the default, a boundary or a single option. Connection limits below 2 are raised to
// 2, so 0 and 1 both give 2 while 100 is kept. The last row has no options at all: standalone
// alone turns the ticket requirement off.
TEST(StreamSettingsTest, ServerOptions) {
    const ServerCase cases[] = {
        {"", false, 57314, 32, -1, false},
        {"--server-port=6000", false, 6001, 32, -1, false},
        {"--server-port=65535", false, 0, 32, -1, false}, // wraps
        {"--server-port=abc", false, 1, 32, -1, false},   // not a number counts as 0
        {"--max-connections=0", false, 57314, 2, -1, false},
        {"--max-connections=1", false, 57314, 2, -1, false},
        {"--max-connections=100 --extra-connections=5", false, 57314, 100, 5, false},
        {"--no-connection-ticket", false, 57314, 32, -1, true},
        {"", true, 57314, 32, -1, true},
    };
    for (const ServerCase& c : cases) {
        // A fresh object for each row keeps one row's options out of the next. Default
        // construction already describes the scene stream, hence the fixed name and version
        // checked below.
        ServerStreamSettings s;
        s.ApplyCommandLine(CommandLine(c.args, "/bin/x"), c.standalone);
        EXPECT_EQ(s.port, c.port) << c.args;
        EXPECT_EQ(s.maxConnections, c.maxConnections) << c.args;
        EXPECT_EQ(s.extraConnections, c.extra) << c.args;
        EXPECT_EQ(s.noConnectionTicket, c.noTicket) << c.args;
        EXPECT_EQ(s.name, "scene-stream");
        EXPECT_EQ(s.streamVersion, 86u);
    }
}

TEST(StreamSettingsTest, ServerRecordsOfTheProcess) {
    // Defaults first, then the options; trying further ports follows whether the
    // process runs a server.
    const CommandLine cl("--server-port=7000 --max-connections=1", "/bin/x");
    // The second argument says whether the process runs a server and decides tryNextPorts; the
    // third is the standalone switch. The options then give 7000 + 1 = 7001 and raise one
    // connection to two.
    const ServerStreamSettings scene = ServerStreamSettings::ForSceneStream(&cl, true, false);
    EXPECT_TRUE(scene.tryNextPorts);
    EXPECT_EQ(scene.port, 7001);
    EXPECT_EQ(scene.maxConnections, 2u);
    EXPECT_FALSE(scene.noConnectionTicket);
    EXPECT_FALSE(ServerStreamSettings::ForSceneStream(&cl, false, false).tryNextPorts);
    // Without a command line only the defaults and the standalone switch count.
    const ServerStreamSettings bare = ServerStreamSettings::ForSceneStream(nullptr, false, true);
    EXPECT_EQ(bare.port, 57314);
    EXPECT_EQ(bare.maxConnections, 32u);
    EXPECT_TRUE(bare.noConnectionTicket);

    // The voxel stream's server: no port offset, so "server-port" names its port.
    const ServerStreamSettings voxel = ServerStreamSettings::ForVoxelStream(&cl, true, false);
    EXPECT_EQ(voxel.name, "voxel-stream");
    EXPECT_EQ(voxel.port, 7000);
    EXPECT_EQ(voxel.streamVersion, 40u);
    EXPECT_EQ(voxel.maxConnections, 2u);
    EXPECT_EQ(ServerStreamSettings::ForVoxelStream(nullptr, true, false).port, 57313);
}

TEST(StreamSettingsTest, ClientPortForAServerPort) {
    // "server-port" N: the voxel stream connects to N, the scene stream to N + 1; a sum
    // past 16 bits is no port.
    const ClientStreamSettings scene = ClientStreamSettings::ForSceneStream();
    const ClientStreamSettings voxel = ClientStreamSettings::ForVoxelStream();
    std::uint16_t p = 0;
    // ASSERT rather than EXPECT, since `p` is worth comparing only when the call has succeeded.
    ASSERT_TRUE(scene.PortForBase(6000, p));
    EXPECT_EQ(p, 6001);
    ASSERT_TRUE(voxel.PortForBase(6000, p));
    EXPECT_EQ(p, 6000);
    // The highest port fits with offset 0, but with the scene offset 65535 + 1 = 65536 is refused.
    // The server's option handling differs: there the same sum wraps to 0.
    EXPECT_TRUE(voxel.PortForBase(65535, p));
    EXPECT_FALSE(scene.PortForBase(65535, p));
    // A base outside 0 to 65535 is refused even when no offset is added.
    EXPECT_FALSE(voxel.PortForBase(-1, p));
    EXPECT_FALSE(voxel.PortForBase(70000, p));
}

} // namespace
} // namespace yq::studio
