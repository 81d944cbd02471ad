#pragma once
// World links reaching the client, and the per-frame step that starts the client's
// connection and creates the world scene once the connection is up. Both are plain
// functions over what the application holds, so tests drive them with instrumented
// clients.

#include <cstdint>
#include <string>

namespace yq {
class CommandLine;
}

namespace yq::studio {

class Client;

// A link for the client: straight to a ready client; otherwise a world link is held
// in `pending` (a later one replaces it) and anything else is dropped with a warning.
// Logged links are redacted.
void DeliverWorldLink(const std::string& link, Client* client, bool clientReady, std::string& pending);

// What ServiceWorldConnection looks at and acts on.
class WorldConnectionHost {
public:
    virtual ~WorldConnectionHost() = default;
    virtual bool HasServer() const = 0;
    virtual bool HasWorldScene() const = 0;
    virtual double AppFrame() const = 0;
    virtual Client* GetClient() const = 0;
    virtual bool StreamsConnected() const = 0;
    // Creates the world scene; nothing when it exists.
    virtual void CreateVoxelSceneNow() = 0;
};

// Connect-by-URL mode: neither "server-ip" nor "tessary-url" given, or "connect-by-url".
bool IsConnectByUrlMode(const CommandLine& commandLine);

// The command line names the address of a server for the client to join ("server-ip",
// or a "tessary-url" of the form "<IPv4 address>:<port>"). The world scene then has to
// be the one that server streams to this client, so a process that could also serve
// keeps its server half off.
bool NamesServerToJoin(const CommandLine& commandLine);

// One frame's step: the server's world scene from the second frame on; the world
// scene once both client streams are up; otherwise the client connects once at
// start-up (a world given by option) or when scripts ask (connect-by-URL mode).
void ServiceWorldConnection(WorldConnectionHost& host, bool connectByUrlMode, bool& clientStartPending);

} // namespace yq::studio
