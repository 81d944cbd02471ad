#pragma once
// Where the owners of the scene stream hand the MCP replies they receive from the
// other process. The server hands over what its clients answered; the client what its
// server answered. The process's MCP service (if any, and in the right role) takes
// them; without one the replies go nowhere. Frame thread only.

#include "Network/MCP/McpRunRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yq::network {

class McpReplySink {
public:
    virtual ~McpReplySink() = default;

    // ---- server role: replies of clients the server asked -------------------------------
    virtual void OnClientLuaErrors(std::uint64_t /*clientId*/, const std::vector<std::string>& /*errors*/) {}
    // `reply.clientId` is the id of the connection it came on, never the peer's claim.
    virtual void OnClientLuaResult(McpRunRecord /*reply*/) {}
    // A JPEG, or no bytes and the client's reason (empty when it gave none).
    virtual void OnClientScreenshot(std::uint64_t /*clientId*/, const std::vector<std::uint8_t>& /*jpeg*/,
                                    const std::string& /*reason*/) {}
    // A client left; `owedErrors` when it had not yet answered an error collection.
    virtual void OnClientRemoved(std::uint64_t /*clientId*/, bool /*owedErrors*/) {}

    // ---- client role: replies of the server ------------------------------------------------
    virtual void OnServerLuaResult(McpRunRecord /*reply*/) {}
    virtual void OnServerLuaErrors(std::vector<std::string> /*errors*/) {}
};

} // namespace yq::network
