#pragma once
// Settings records from which the two named streams between client and server are
// made: "scene-stream" (scene state, scripts, assets, remote UI) and
// "voxel-stream" (voxel streaming). The defaults, the options that change them and
// how a stream's port follows "server-port" live here only: the client builds its
// streams from the client records, the server its stream servers from the server
// records. With "server-port" N the voxel stream uses N and the scene stream N + 1
// on both sides; the default ports keep that distance too (57313 and 57314), so a
// client given only a server's voxel port also finds its scene stream.

#include "Network/Stream/NetworkStreams.h"

#include <cstdint>
#include <string>

namespace yq {
class CommandLine;
}

namespace yq::studio {

struct ClientStreamSettings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    std::uint32_t streamVersion = 0;
    // Appended to a configured server URL ("server_url") to form this stream's URL.
    std::string urlSuffix;
    // Added to the value of "server-port".
    std::uint16_t portOffset = 0;
    std::string streamText;
    std::uint8_t streamFlag = 0;
    std::string connectionTicket;
    bool autoAcknowledge = false;
    // Message size limit, connect and handshake time-outs.
    network::StreamLimits limits;

    // The record the stream code takes.
    network::ClientStreamSettings ToNetwork() const;
    // The port this stream connects to when "server-port" is `basePort`; false when
    // the sum leaves the 16-bit range (it would wrap onto other ports).
    bool PortForBase(std::int64_t basePort, std::uint16_t& out) const;

    static ClientStreamSettings ForSceneStream();
    static ClientStreamSettings ForVoxelStream();
};

struct ServerStreamSettings {
    std::string name = "scene-stream";
    std::uint16_t port = network::kDefaultScenePort;
    std::uint32_t streamVersion = 86;
    std::uint16_t portOffset = network::kScenePortOffset;
    std::uint32_t maxConnections = 32;   // never below 2
    std::int32_t extraConnections = -1;  // negative: the stream server's own default
    bool noConnectionTicket = false;
    bool tryNextPorts = false;
    // Empty: every local address.
    std::string bindAddress;
    // Message size limit, handshake time-out and the send backlog of one client.
    network::StreamLimits limits;

    // The record the stream code takes.
    network::ServerStreamSettings ToNetwork() const;

    // The defaults (`tryNextPorts` from whether the process runs a server), then the
    // options of `commandLine` (none when null).
    static ServerStreamSettings ForSceneStream(const CommandLine* commandLine, bool runsServer,
                                               bool standaloneServer);
    // The server side of the "voxel-stream": the same options, its own name, default
    // port, version and no port offset.
    static ServerStreamSettings ForVoxelStream(const CommandLine* commandLine, bool runsServer,
                                               bool standaloneServer);

    // "server-port", "max-connections", "extra-connections", "no-connection-ticket",
    // in that order.
    void ApplyCommandLine(const CommandLine& commandLine, bool standaloneServer);
};

} // namespace yq::studio
