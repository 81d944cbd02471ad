/*
 * Builds the client and server stream records and copies them into the network layer's own. A
 * server record starts from its member defaults, takes tryNextPorts from the context, then the
 * command line's options. The port stored in a record already includes its offset.
 */
#include "Studio/App/StreamSettings.h"

#include "Core/CommandLine.h"
#include "Studio/App/Context.h"

#include <algorithm>

namespace yq::studio {

ClientStreamSettings ClientStreamSettings::ForSceneStream() {
    ClientStreamSettings s;
    s.port = network::kDefaultScenePort;
    s.streamVersion = 86;
    s.urlSuffix = "_ui";
    s.portOffset = network::kScenePortOffset;
    return s;
}

ClientStreamSettings ClientStreamSettings::ForVoxelStream() {
    ClientStreamSettings s;
    s.port = network::kDefaultVoxelPort;
    s.streamVersion = 40;
    s.portOffset = 0;
    return s;
}

// urlSuffix, portOffset, streamText and streamFlag are not passed on; port goes through as it
// stands, with no offset added.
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

ServerStreamSettings ServerStreamSettings::ForSceneStream() { return ForSceneStream(GetContext()); }

ServerStreamSettings ServerStreamSettings::ForSceneStream(const Context& context) {
    ServerStreamSettings s;
    s.tryNextPorts = context.runsServer;
    // Without a command line ApplyCommandLine does not run, so the ticket rule for a standalone
    // server is set here.
    if (context.commandLine)
        s.ApplyCommandLine(*context.commandLine, context.standaloneServer);
    else
        s.noConnectionTicket = context.standaloneServer;
    return s;
}

void ServerStreamSettings::ApplyCommandLine() {
    const Context& context = GetContext();
    if (context.commandLine)
        ApplyCommandLine(*context.commandLine, context.standaloneServer);
}

void ServerStreamSettings::ApplyCommandLine(const CommandLine& cl, bool standaloneServer) {
    // Computed from the option, not the current port, so applying it twice gives the same result:
    // with portOffset 1, 7000 becomes 7001. portOffset must be set before this.
    if (cl.HasOption("server-port"))
        port = static_cast<std::uint16_t>(static_cast<std::uint16_t>(cl.GetOptionInt("server-port", 0)) + portOffset);
    // An absent option keeps the current value; 0 or 1 is raised to 2.
    maxConnections = std::max<std::uint32_t>(cl.GetOptionUInt("max-connections", maxConnections), 2);
    extraConnections = cl.GetOptionInt("extra-connections", extraConnections);
    // Assigned, not merged: an earlier true is replaced by false when neither the option nor
    // standaloneServer asks for it.
    noConnectionTicket = cl.HasOption("no-connection-ticket") || standaloneServer;
}

} // namespace yq::studio
