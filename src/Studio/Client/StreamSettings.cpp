#include "Studio/Client/StreamSettings.h"

#include "Core/CommandLine.h"

#include <algorithm>
#include <utility>

namespace yq::studio {

namespace {
constexpr std::uint32_t kSceneVersion = 86;
constexpr std::uint32_t kVoxelVersion = 40;
} // namespace

ClientStreamSettings ClientStreamSettings::ForSceneStream() {
    ClientStreamSettings s;
    s.port = network::kDefaultScenePort;
    s.streamVersion = kSceneVersion;
    s.urlSuffix = "_ui";
    s.portOffset = network::kScenePortOffset;
    return s;
}

ClientStreamSettings ClientStreamSettings::ForVoxelStream() {
    ClientStreamSettings s;
    s.port = network::kDefaultVoxelPort;
    s.streamVersion = kVoxelVersion;
    s.portOffset = 0;
    return s;
}

network::ClientStreamSettings ClientStreamSettings::ToNetwork() const {
    network::ClientStreamSettings n;
    n.host = address;
    n.port = port;
    n.version = streamVersion;
    n.ticket = connectionTicket;
    n.autoAcknowledge = autoAcknowledge;
    n.limits = limits;
    return n;
}

bool ClientStreamSettings::PortForBase(std::int64_t basePort, std::uint16_t& out) const {
    const std::int64_t p = basePort + portOffset;
    if (basePort < 0 || p > 0xFFFF)
        return false;
    out = static_cast<std::uint16_t>(p);
    return true;
}

network::ServerStreamSettings ServerStreamSettings::ToNetwork() const {
    network::ServerStreamSettings n;
    n.name = name;
    n.port = port;
    n.version = streamVersion;
    n.portOffset = portOffset;
    n.clientLimit = maxConnections;
    n.extraConnections = extraConnections;
    n.trustWithoutTicket = noConnectionTicket;
    n.tryFurtherPorts = tryNextPorts;
    n.options.bindAddress = bindAddress;
    n.options.limits = limits;
    return n;
}

namespace {
ServerStreamSettings WithProcessOptions(ServerStreamSettings s, const CommandLine* commandLine, bool runsServer,
                                        bool standaloneServer) {
    s.tryNextPorts = runsServer;
    if (commandLine)
        s.ApplyCommandLine(*commandLine, standaloneServer);
    else
        s.noConnectionTicket = standaloneServer;
    return s;
}
} // namespace

ServerStreamSettings ServerStreamSettings::ForSceneStream(const CommandLine* commandLine, bool runsServer,
                                                          bool standaloneServer) {
    return WithProcessOptions(ServerStreamSettings{}, commandLine, runsServer, standaloneServer);
}

ServerStreamSettings ServerStreamSettings::ForVoxelStream(const CommandLine* commandLine, bool runsServer,
                                                          bool standaloneServer) {
    ServerStreamSettings s;
    s.name = "voxel-stream";
    s.port = network::kDefaultVoxelPort;
    s.streamVersion = kVoxelVersion;
    s.portOffset = 0;
    return WithProcessOptions(std::move(s), commandLine, runsServer, standaloneServer);
}

void ServerStreamSettings::ApplyCommandLine(const CommandLine& cl, bool standaloneServer) {
    if (cl.HasOption("server-port"))
        port = static_cast<std::uint16_t>(static_cast<std::uint16_t>(cl.GetOptionInt("server-port", 0)) + portOffset);
    maxConnections = std::max<std::uint32_t>(cl.GetOptionUInt("max-connections", maxConnections), 2);
    extraConnections = cl.GetOptionInt("extra-connections", extraConnections);
    noConnectionTicket = cl.HasOption("no-connection-ticket") || standaloneServer;
}

} // namespace yq::studio
