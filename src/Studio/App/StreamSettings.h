#pragma once
// Settings records from which the two named streams between client and server are
// made: "scene-stream" (scene state, scripts, assets, remote UI) and
// "voxel-stream" (voxel streaming). With "server-port" N the voxel stream uses N
// and the scene stream N + 1 on both sides; the default ports follow the same rule.

#include "Network/Stream/NetworkStreams.h"

#include <cstdint>
#include <string>

namespace yq {
class CommandLine;
}

namespace yq::studio {

class Context;

struct ClientStreamSettings {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    std::uint32_t streamVersion = 0;
    std::string urlSuffix;
    std::uint16_t portOffset = 0;
    std::string streamText;
    std::uint8_t streamFlag = 0;
    std::string connectionTicket;
    bool autoAcknowledge = false;
    // Message size limit, connect and handshake time-outs.
    network::StreamLimits limits;

    // The record the stream code takes.
    network::ClientStreamSettings ToNetwork() const;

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

    // Defaults (tryNextPorts from the context's runsServer), then the options of the
    // process-wide context's command line.
    static ServerStreamSettings ForSceneStream();
    static ServerStreamSettings ForSceneStream(const Context& context);

    // "server-port", "max-connections", "extra-connections", "no-connection-ticket".
    void ApplyCommandLine();
    void ApplyCommandLine(const CommandLine& commandLine, bool standaloneServer);
};

} // namespace yq::studio
