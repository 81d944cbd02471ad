/*
 * Carries MCP traffic between the service and the client and server objects. On the server, a send
 * only leaves data and flags in the client's context; on the client, it queues the message.
 * Replies come back through McpReplyRouter, which looks up the service for each one and drops
 * those that no longer fit what it is waiting for.
 */
#include "Studio/App/McpWire.h"

#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"
#include "Studio/App/MCP.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/Server.h"

#include <algorithm>

namespace yq::studio {

// ---- server role ------------------------------------------------------------------------

std::vector<std::uint64_t> ServerMcpChannel::ConnectedClients() {
    std::vector<std::uint64_t> out;
    // An id can be listed without a context; such a client is left out, because the send methods
    // below would do nothing for it.
    for (std::uint64_t id : server_.clientIds)
        if (server_.GetClientContext(id))
            out.push_back(id);
    return out;
}

void ServerMcpChannel::SendLuaErrorsRequest(std::uint64_t clientId) {
    if (auto context = server_.GetClientContext(clientId)) {
        context->luaErrorsRequested = true;
        // Records that an answer is owed, apart from the flag that asks for the request itself.
        context->mcpErrorsAwaited = true;
    }
}

void ServerMcpChannel::SendRunLua(std::uint64_t clientId, const std::string& code) {
    if (auto context = server_.GetClientContext(clientId)) {
        // There is one slot for each client, so a second run stored before the first is picked up
        // replaces its code.
        context->luaCodeForClient = code;
        context->luaCodeForClientSet = true;
        context->mcpRunAwaited = true;
    }
}

std::string ServerMcpChannel::CheckFramingTarget(const Guid& target) {
    scene::Object* object = server_.GetScene() ? server_.GetScene()->GetObjectById(target) : nullptr;
    if (object == nullptr)
        return "no object with id " + target.ToString();
    // Only the presence of voxel data is tested. Whether the object is active and its content
    // loaded is tested by FrameTargetObject, so a target that passes here can still fail there.
    if (!object->GetVoxelData())
        return "object " + target.ToString() + " (" + object->GetName() + ") has no voxel content to frame";
    return {};
}

void ServerMcpChannel::SendScreenshotRequest(std::uint64_t clientId, const ClientScreenshotRequest& r) {
    auto context = server_.GetClientContext(clientId);
    if (!context)
        return;
    ScreenshotRequest out;
    // Negative sizes become 0 before the conversion; unsigned, -1 would turn into 4294967295.
    const auto size = [](std::int32_t v) { return static_cast<std::uint32_t>(std::max(v, 0)); };
    out.maxWidth = size(r.maxWidth);
    out.maxHeight = size(r.maxHeight);
    // A quality of 0 is sent as 1 and 150 as 100.
    out.jpegQuality = static_cast<std::uint32_t>(std::clamp(r.jpegQuality, 1, 100));
    out.useCurrentCamera = r.useClientCamera ? 1 : 0;
    std::copy(r.cameraPosition.begin(), r.cameraPosition.end(), out.cameraPosition);
    std::copy(r.cameraRotation.begin(), r.cameraRotation.end(), out.cameraRotation);
    out.frameTarget = r.hasTarget ? 1 : 0;
    out.targetId = r.target;
    out.targetDistance = r.targetDistance;
    context->RequestScreenshot(out);
    context->mcpScreenshotAwaited = true;
}

// ---- client role ------------------------------------------------------------------------

bool ClientMcpChannel::SendRunLuaOverNetwork(const std::string& code, std::uint64_t requestId) {
    return client_.QueueRunLuaOverNetwork(code, requestId);
}

bool ClientMcpChannel::SendGetLuaErrorsOverNetwork() { return client_.QueueGetLuaErrorsOverNetwork(); }

// ---- replies ----------------------------------------------------------------------------

MCP* McpReplyRouter::Find() const {
    // An unset finder, a finder that returns null and a service in the other role all give null,
    // and the callers then drop the reply.
    MCP* mcp = find_ ? find_() : nullptr;
    return mcp && mcp->IsServer() == serverRole_ ? mcp : nullptr;
}

void McpReplyRouter::OnClientLuaErrors(std::uint64_t clientId, const std::vector<std::string>& errors) {
    if (MCP* mcp = Find())
        mcp->OnReceiveClientLuaErrors(clientId, errors);
}

void McpReplyRouter::OnClientLuaResult(McpRunRecord reply) {
    MCP* mcp = Find();
    // Only the client the run went to answers it.
    if (mcp && reply.clientId == mcp->GetClientLuaClientId())
        mcp->OnReceiveClientLuaResult(std::move(reply));
}

void McpReplyRouter::OnClientScreenshot(std::uint64_t clientId, const std::vector<std::uint8_t>& jpeg,
                                        const std::string& reason) {
    MCP* mcp = Find();
    // A picture from another client, or one that arrives after the wait has ended, is ignored and
    // cannot answer a different request.
    if (mcp && mcp->IsWaitingForScreenshotFrom(clientId))
        mcp->OnClientScreenshotResult(jpeg, reason);
}

void McpReplyRouter::OnClientRemoved(std::uint64_t clientId, bool owedErrors) {
    if (MCP* mcp = Find())
        OnMcpClientRemoved(*mcp, clientId, owedErrors);
}

void McpReplyRouter::OnServerLuaResult(McpRunRecord reply) {
    if (MCP* mcp = Find())
        mcp->OnReceiveRunLuaResult(std::move(reply));
}

void McpReplyRouter::OnServerLuaErrors(std::vector<std::string> errors) {
    if (MCP* mcp = Find())
        mcp->OnReceiveServerLuaErrors(std::move(errors));
}

} // namespace yq::studio
