#pragma once
// The MCP service's calls for the other process, carried by the scene stream: the
// server's clients are asked through their client contexts, the client's server
// through the client's next send pass, and the answers either side reads come back
// through a reply router to the process's MCP service.

#include "Network/MCP/McpReplySink.h"
#include "Studio/App/McpHooks.h"

#include <functional>

namespace yq::studio {

class Client;
class MCP;
class Server;

// Server role: the connected clients of a server and the framing check of its scene.
class ServerMcpChannel final : public McpClientChannel {
public:
    explicit ServerMcpChannel(Server& server) : server_(server) {}
    std::vector<std::uint64_t> ConnectedClients() override;
    void SendLuaErrorsRequest(std::uint64_t clientId) override;
    void SendRunLua(std::uint64_t clientId, const std::string& code) override;
    // "no object with id <guid>", "object <guid> (<name>) has no voxel content to frame",
    // or empty when the server's scene holds the object with voxel content.
    std::string CheckFramingTarget(const Guid& target) override;
    void SendScreenshotRequest(std::uint64_t clientId, const ClientScreenshotRequest& request) override;

private:
    Server& server_;
};

// Client role: the client's connection to its server.
class ClientMcpChannel final : public McpServerChannel {
public:
    explicit ClientMcpChannel(Client& client) : client_(client) {}
    bool SendRunLuaOverNetwork(const std::string& code, std::uint64_t requestId) override;
    bool SendGetLuaErrorsOverNetwork() override;

private:
    Client& client_;
};

// Hands the answers the server or the client read to the MCP service that `find`
// gives, when it runs in the matching role; otherwise they are dropped.
class McpReplyRouter final : public network::McpReplySink {
public:
    McpReplyRouter(std::function<MCP*()> find, bool serverRole) : find_(std::move(find)), serverRole_(serverRole) {}
    void OnClientLuaErrors(std::uint64_t clientId, const std::vector<std::string>& errors) override;
    void OnClientLuaResult(McpRunRecord reply) override;
    void OnClientScreenshot(std::uint64_t clientId, const std::vector<std::uint8_t>& jpeg,
                            const std::string& reason) override;
    void OnClientRemoved(std::uint64_t clientId, bool owedErrors) override;
    void OnServerLuaResult(McpRunRecord reply) override;
    void OnServerLuaErrors(std::vector<std::string> errors) override;

private:
    MCP* Find() const;

    std::function<MCP*()> find_;
    bool serverRole_;
};

} // namespace yq::studio
