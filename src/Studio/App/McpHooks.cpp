/*
 * Passes forwarded MCP requests from the service to the network channels. Both serve functions run
 * ProcessRequests first, then look at what is pending and mark it once it has been handed to the
 * channel. On the server, a Lua run or screenshot meant for a client that is not connected is
 * ended at once instead of being sent.
 */
#include "Studio/App/McpHooks.h"

#include "Studio/App/MCP.h"

#include <algorithm>

namespace yq::studio {

void ServeMcpOnServer(MCP& mcp, LuaState* lua, McpClientChannel& channel) {
    mcp.ProcessRequests(lua);
    if (mcp.IsClientErrorsRequestPending()) {
        const std::vector<std::uint64_t> clients = channel.ConnectedClients();
        for (std::uint64_t id : clients)
            channel.SendLuaErrorsRequest(id);
        // The count is passed on even when it is 0, which tells the service that no client was
        // asked.
        mcp.MarkClientErrorsRequested(static_cast<std::int32_t>(std::min<std::size_t>(clients.size(), INT32_MAX)));
    }
    if (mcp.IsClientLuaRequestPending()) {
        const std::vector<std::uint64_t> clients = channel.ConnectedClients();
        const std::uint64_t id = mcp.GetClientLuaClientId();
        if (std::find(clients.begin(), clients.end(), id) != clients.end()) {
            channel.SendRunLua(id, mcp.GetClientLuaCode());
            mcp.MarkClientLuaSent();
        } else {
            mcp.OnLuaClientNotFound();
        }
    }
    if (mcp.IsClientScreenshotRequestPending()) {
        const std::vector<std::uint64_t> clients = channel.ConnectedClients();
        const std::uint64_t target = mcp.GetClientScreenshotClientId();
        const ClientScreenshotRequest& r = mcp.GetClientScreenshotRequest();
        // The connection is checked before the target, and a framing refusal answers the request
        // here, so the client never receives it.
        if (std::find(clients.begin(), clients.end(), target) == clients.end()) {
            mcp.OnScreenshotClientNotFound();
        } else if (std::string reason = r.hasTarget ? channel.CheckFramingTarget(r.target) : std::string();
                   !reason.empty()) {
            mcp.OnClientScreenshotResult({}, reason);
        } else {
            channel.SendScreenshotRequest(target, r);
            mcp.MarkClientScreenshotSent();
        }
    }
}

void OnMcpClientRemoved(MCP& mcp, std::uint64_t clientId, bool owedErrors) {
    if (mcp.IsWaitingForScreenshotFrom(clientId))
        mcp.OnClientScreenshotResult({}, {});
    if (owedErrors)
        mcp.OnClientErrorsSourceGone();
}

void ServeMcpOnClient(MCP& mcp, LuaState* lua, McpServerChannel& channel) {
    mcp.ProcessRequests(lua);
    if (LuaRunRequest* run = mcp.TakeServerLuaRequestToSend()) {
        if (channel.SendRunLuaOverNetwork(run->code, run->requestId))
            run->sent = true;
    }
    // The order of the && matters: nothing is sent unless a request is pending, and it is marked
    // only after a send that succeeded.
    if (mcp.IsServerErrorsRequestPending() && channel.SendGetLuaErrorsOverNetwork())
        mcp.MarkServerErrorsRequested();
}

} // namespace yq::studio
