#pragma once
// The MCP service's hand-offs to the client and the server, run on the frame thread
// once per update after MCP::ProcessRequests: the server flags its connected clients
// for forwarded requests and answers what it can itself; the client sends its
// forwarded requests to its server. The messages themselves travel through channels
// that the owners of the scene stream implement.

#include "Core/Guid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yq {
class LuaState;
}

namespace yq::studio {

class MCP;
struct ClientScreenshotRequest;

// What the server's side of the MCP hand-off needs of the server.
class McpClientChannel {
public:
    virtual ~McpClientChannel() = default;
    // The clients that can be asked now.
    virtual std::vector<std::uint64_t> ConnectedClients() = 0;
    virtual void SendLuaErrorsRequest(std::uint64_t clientId) = 0;
    virtual void SendRunLua(std::uint64_t clientId, const std::string& code) = 0;
    // With a target: empty when the server's scene can frame the object, else why not.
    virtual std::string CheckFramingTarget(const Guid& target) = 0;
    virtual void SendScreenshotRequest(std::uint64_t clientId, const ClientScreenshotRequest& request) = 0;
};

// What the client's side needs of the client's connection to its server.
class McpServerChannel {
public:
    virtual ~McpServerChannel() = default;
    // False when nothing could be sent (no connection): the request stays unsent.
    virtual bool SendRunLuaOverNetwork(const std::string& code, std::uint64_t requestId) = 0;
    virtual bool SendGetLuaErrorsOverNetwork() = 0;
};

// Server role: ProcessRequests with the server's Lua state, then the client hand-offs.
void ServeMcpOnServer(MCP& mcp, LuaState* lua, McpClientChannel& channel);
// Server role: a client left; a screenshot it owed fails, an error collection stops
// waiting for it (when `owedErrors`: it had been asked and not answered yet).
void OnMcpClientRemoved(MCP& mcp, std::uint64_t clientId, bool owedErrors = true);
// Client role: ProcessRequests with the client's Lua state, then the sends to the
// server.
void ServeMcpOnClient(MCP& mcp, LuaState* lua, McpServerChannel& channel);

// Channels for a process whose scene stream carries no MCP messages: no client can be
// asked, nothing reaches the server (forwarded requests end by their time-outs).
class UnreachableClients final : public McpClientChannel {
public:
    std::vector<std::uint64_t> ConnectedClients() override { return {}; }
    void SendLuaErrorsRequest(std::uint64_t) override {}
    void SendRunLua(std::uint64_t, const std::string&) override {}
    std::string CheckFramingTarget(const Guid&) override { return {}; }
    void SendScreenshotRequest(std::uint64_t, const ClientScreenshotRequest&) override {}
};

class UnreachableServer final : public McpServerChannel {
public:
    bool SendRunLuaOverNetwork(const std::string&, std::uint64_t) override { return false; }
    bool SendGetLuaErrorsOverNetwork() override { return false; }
};

} // namespace yq::studio
