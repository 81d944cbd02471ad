// Stream settings of client and server, with the server's options.

#include "Core/CommandLine.h"
#include "Studio/App/Context.h"
#include "Studio/App/StreamSettings.h"

#include <gtest/gtest.h>

namespace yq::studio {
namespace {

// Pins the defaults of the two client streams and the server, and how the server's options change
// them. Settings come from a factory or from ApplyCommandLine, can then be edited field by field,
// and ToNetwork turns them into the record for the network code. The server's scene stream listens
// one port above the base port, so --server-port=6000 ends as 6001, just as the client's defaults
// are 57313 for voxels and 57314 for the scene.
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
    voxel.connectionTicket = "t";
    // Convert after the last edit: the ticket set just above must arrive in the record, where
    // address becomes host and streamVersion becomes version.
    const network::ClientStreamSettings n = voxel.ToNetwork();
    EXPECT_EQ(n.host, "127.0.0.1");
    EXPECT_EQ(n.port, 57313);
    EXPECT_EQ(n.version, 40u);
    EXPECT_EQ(n.ticket, "t");

    ServerStreamSettings server;
    server.ApplyCommandLine(CommandLine("--server-port=6000 --max-connections=5 --no-connection-ticket", "/bin/x"),
                            false);
    server.bindAddress = "127.0.0.1";
    const network::ServerStreamSettings ns = server.ToNetwork();
    EXPECT_EQ(ns.name, "scene-stream");
    EXPECT_EQ(ns.port, 6001);
    EXPECT_EQ(ns.version, 86u);
    // 5 is above the lower bound of 2 that the table in ServerOptions checks, so the value passes
    // through unchanged.
    EXPECT_EQ(ns.clientLimit, 5u);
    EXPECT_EQ(ns.extraConnections, -1);
    EXPECT_TRUE(ns.trustWithoutTicket);
    EXPECT_EQ(ns.options.bindAddress, "127.0.0.1");
    EXPECT_EQ(ns.options.limits.maxSendBacklogBytes, 128ull * 1024 * 1024);
}

struct ServerCase {
    const char* args;
    bool standalone;
    std::uint16_t port;
    std::uint32_t maxConnections;
    // -1 is the value when --extra-connections is not given.
    std::int32_t extra;
    bool noTicket;
};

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
        // Fresh settings for each row, so no option carries over into the next one.
        ServerStreamSettings s;
        s.ApplyCommandLine(CommandLine(c.args, "/bin/x"), c.standalone);
        EXPECT_EQ(s.port, c.port) << c.args;
        EXPECT_EQ(s.maxConnections, c.maxConnections) << c.args;
        EXPECT_EQ(s.extraConnections, c.extra) << c.args;
        // Either the option or standalone alone sets this: the last row has no options and still
        // expects true.
        EXPECT_EQ(s.noConnectionTicket, c.noTicket) << c.args;
        EXPECT_EQ(s.name, "scene-stream");
        EXPECT_EQ(s.streamVersion, 86u);
    }
}

TEST(StreamSettingsTest, ServerRecordFollowsTheContext) {
    Context context;
    const CommandLine cl("--server-port=7000", "/bin/x");
    // The context holds a pointer, so cl has to outlive both ForSceneStream calls.
    context.commandLine = &cl;
    context.runsServer = true;
    const ServerStreamSettings s = ServerStreamSettings::ForSceneStream(context);
    EXPECT_TRUE(s.tryNextPorts);
    EXPECT_EQ(s.port, 7001);
    // Nothing else changes between the two calls, so the different tryNextPorts comes from
    // runsServer alone.
    context.runsServer = false;
    EXPECT_FALSE(ServerStreamSettings::ForSceneStream(context).tryNextPorts);
}

} // namespace
} // namespace yq::studio
