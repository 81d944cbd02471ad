// Client admission, the client contexts, and the routing of the scene stream's UI
// and sync messages in each client's sequence order.

#include "Studio/Server/Server.h"

#include "Core/Asset/Asset.h"
#include "Core/CommandLine.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Network/MCP/McpReplySink.h"
#include "Network/MCP/McpRunRecord.h"
#include "Network/Stream/SceneMessages.h"
#include "Network/Stream/TessaryManager.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/VoxelData.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <exception>
#include <limits>

#include <unistd.h>

namespace yq::studio {

namespace {

using network::NetMsgType;
using State = network::IKqServer::StateSignal;

// SyncObjectToClient casts a component with this type number straight to scene::Script without a
// runtime check, so the number has to match that class.
constexpr std::uint16_t kScriptComponentType = 703;
// How long a client's stream may stand still at a missing message before it is skipped.
constexpr double kGapResyncSeconds = 5.0;
// The age at which a departed client's identity may be forgotten. Pruning happens at a disconnect,
// so an entry can live longer than this.
constexpr double kRememberDisconnectedSeconds = 120.0;
// Messages one client may have waiting behind a gap.
constexpr std::size_t kMaxWaitingMessages = 16384;

class ConnectionsTimer {
public:
    explicit ConnectionsTimer(const char* name) : name_(name) { YQLog::Get().StartTimer(name_); }
    ~ConnectionsTimer() { YQLog::Get().StopTimer(name_); }
    ConnectionsTimer(const ConnectionsTimer&) = delete;
    ConnectionsTimer& operator=(const ConnectionsTimer&) = delete;

private:
    const char* name_;
};

} // namespace

// Gap timers and leave times are both taken from this clock and compared with it later, so a
// replacement clock has to go on from the same scale.
double Server::Now() const { return appClock ? appClock() : GetAppTime(); }

// ---- network thread ---------------------------------------------------------------------

void Server::OnServerStateChanged(const network::IKqServer::ServerState& state) {
    std::string presence;
    // This local hides the member of the same name, which is why the member is reached through
    // `this->` below.
    std::string platform;
    std::int32_t budget = 0;
    if (state.signal == State::WaitingForClientAcknowledgment && !state.ticket.empty()) {
        // Blocks this thread for the web request; the lock is not held across it.
        if (!this->platform.analyticsUrl.empty() && !this->platform.internalApiKey.empty()) {
            // A failed verification leaves the identity empty and the budget 0, and the switch
            // below then clears what was stored for this id.
            network::TicketVerification v = network::TessaryManager::Instance().VerifyClientByTicketEx(state.ticket);
            if (v.ok) {
                presence = std::move(v.presenceId);
                platform = std::move(v.platform);
                budget = v.voxelBudgetMB;
            }
        }
    }
    // Guards the lists this thread shares with ProcessConnections, which empties them on the frame
    // side.
    std::lock_guard lock(connectionMutex_);
    switch (state.signal) {
    case State::ClientConnectionRefused:
        // A peer refused before its handshake has no id yet: its connection names it.
        if (!state.peer.empty())
            YQ_LOG_INFO("StateSignal::ClientConnectionRefused - Client connection refused, {}", state.peer);
        else
            YQ_LOG_INFO("StateSignal::ClientConnectionRefused - Client connection refused, id: {}", state.clientId);
        break;
    case State::ClientConnectionLost:
        YQ_LOG_INFO("StateSignal::ClientConnectionLost - Client disconnected, id: {}", state.clientId);
        // The loss is just noted here. Contexts and scene objects are touched later, when
        // ProcessConnections takes the list.
        lostClientIds_.push_back(state.clientId);
        voxelBudgets_.erase(state.clientId);
        RequestHeartbeat();
        break;
    case State::WaitingForClientAcknowledgment:
        // Overwrites or erases, so an identity left from an earlier use of the same id cannot pass
        // to this client.
        if (!presence.empty())
            presenceIds_[state.clientId] = presence;
        else
            presenceIds_.erase(state.clientId);
        if (budget <= 0) {
            voxelBudgets_.erase(state.clientId);
        } else {
            voxelBudgets_[state.clientId] = budget;
            YQ_LOG_INFO("Client {} is '{}' with a {} MB voxel budget - streaming should stay within it",
                        state.clientId, platform, budget);
        }
        break;
    case State::ClientConnected:
        YQ_LOG_INFO("StateSignal::ClientConnected - Client connected, id: {}", state.clientId);
        // Admission happens in ProcessConnections, which also picks up the identity stored under
        // this id.
        newClientIds_.push_back(state.clientId);
        RequestHeartbeat();
        break;
    }
}

// Returns true if the message is worth queueing. Apart from acknowledgments, it must be longer
// than four bytes and begin with one of the two known magics. The byte counts for the statistics
// are recorded on the way.
bool Server::PrecheckMessage(std::uint64_t clientId, NetMsgType type, const XFile& payload) {
    if (payload.Size() == 0)
        return false;
    // Acknowledgments carry no scene header, so they skip the checks below.
    if (type == NetMsgType::Acknowledgment)
        return true;
    // Also guarantees that the four bytes copied below exist.
    if (payload.Size() <= 4) {
        YQ_LOG_ERROR("phantom message from client {}", clientId);
        return false;
    }
    YQLog& log = YQLog::Get();
    const auto size = static_cast<float>(payload.Size());
    log.AddSeriesValue("UIStream/Server/Data Size Recv per Sec", size);
    network::SceneMessageHeader header;
    std::uint32_t magic = 0;
    // When the header cannot be read, the first four bytes still give the magic. A message cut
    // short inside its header can thus pass here and is dropped, with an error, in
    // ReceiveUIandSyncMessages.
    if (network::ReadSceneMessageHeader(payload.Data(), header))
        magic = header.magic;
    else
        std::memcpy(&magic, payload.Data().data(), 4);
    if (magic == network::kSyncMessageMagic) {
        log.AddSeriesValue("UIStream/Server/SyncData/Data Size Recv per Sec", size);
        return true;
    }
    log.AddSeriesValue("UIStream/Server/UIData/Data Size Recv per Sec", size);
    return magic == network::kUIMessageMagic;
}

void Server::OnServerMessage(std::uint64_t clientId, NetMsgType type, const network::NetMsgTimestamps& timing,
                             XFile& payload) {
    if (!PrecheckMessage(clientId, type, payload))
        return;
    ReceivedMessage m;
    m.clientId = clientId;
    // Takes over the caller's payload instead of copying it, so the caller must not rely on its
    // content afterwards.
    m.payload = std::move(payload);
    m.payload.SetReadPos(0);
    m.type = type;
    m.roundTripTime = timing[7];
    std::lock_guard lock(connectionMutex_);
    incomingMessages_.push_back(std::move(m));
}

// ---- admission --------------------------------------------------------------------------

void Server::ProcessConnections() {
    // Without a stream there is nobody to admit or drop, but the launcher still has to be watched.
    if (!sceneStream_) {
        CloseWhenLauncherGone();
        return;
    }
    std::vector<std::uint64_t> newIds;
    std::vector<std::uint64_t> lostIds;
    std::unordered_map<std::uint64_t, std::string> presence;
    {
        // Swapping keeps the lock short: the network thread does not wait while contexts are built
        // and scenes are sent.
        std::lock_guard lock(connectionMutex_);
        newIds.swap(newClientIds_);
        lostIds.swap(lostClientIds_);
        // Runs before the lost ids are cleared, so a client that came and went between two calls
        // is still admitted with its identity. It is then disconnected further down, and the
        // identity is remembered.
        for (std::uint64_t id : newIds) {
            auto it = presenceIds_.find(id);
            if (it != presenceIds_.end()) {
                presence[id] = std::move(it->second);
                presenceIds_.erase(it);
            }
        }
        for (std::uint64_t id : lostIds)
            presenceIds_.erase(id);
        // Appended in arrival order behind messages still waiting from earlier calls.
        for (ReceivedMessage& m : incomingMessages_)
            frameMessages.push_back(std::move(m));
        incomingMessages_.clear();
    }
    std::vector<std::uint64_t> connected;
    sceneStream_->GetClientIds(connected);

    for (std::uint64_t id : newIds) {
        // A repeated connect signal must not build a second context for the same id.
        if (clientContexts.count(id) != 0)
            continue;
        const double t0 = yq::SteadyNowSeconds();
        // A client that may edit runs Lua in this state and writes its files: only a
        // server on this machine gives that by default.
        const std::string permission =
            forcedUiLayout_ ? *forcedUiLayout_ : (env_.standaloneServer ? "Edit" : "View");
        std::shared_ptr<ClientContext> context = CreateClientContext(id, permission);
        if (!context)
            continue;
        auto p = presence.find(id);
        if (p != presence.end())
            context->presenceId = p->second;
        const double t1 = yq::SteadyNowSeconds();
        // The interface goes out before the scene. Both kinds of message draw numbers from the
        // same counter, so the order of these calls is the order in which the client can apply
        // them.
        SendClientUIMessage(*context);
        const double t2 = yq::SteadyNowSeconds();
        SyncSceneToClient(id);
        SendSyncMessages();
        const double t3 = yq::SteadyNowSeconds();
        YQ_LOG_INFO("New client {}: context {:.3f} s, UI + scripts {:.3f} s, scene sync {:.3f} s, total {:.3f} s", id,
                    t1 - t0, t2 - t1, t3 - t2, t3 - t0);
        ++totalConnections;
    }
    // Connections that vanished without a lost signal.
    for (std::uint64_t id : clientIds) {
        if (std::find(connected.begin(), connected.end(), id) == connected.end() &&
            std::find(lostIds.begin(), lostIds.end(), id) == lostIds.end())
            lostIds.push_back(id);
    }
    for (std::uint64_t id : lostIds)
        DisconnectClient(id, "disconnections");
    // Taken out first, so an id flagged while these are being disconnected waits for the next
    // call.
    std::vector<std::uint64_t> flagged;
    flagged.swap(clientsToDisconnect);
    for (std::uint64_t id : flagged)
        DisconnectClient(id, "flagged to disconnect");

    // Needs at least one past connection, so a server still waiting for its first client stays up.
    if (env_.standaloneServer && !keepServerOpen_ && clientContexts.empty() &&
        totalConnections > 0 && !exitRequested_) {
        exitRequested_ = true;
        const std::string reason = fmt::format(
            "standalone server auto-close: no clients connected anymore ({} connections total)", totalConnections);
        YQ_LOG_INFO("{}", reason);
        if (env_.requestExit)
            env_.requestExit(reason);
    }
    CloseWhenLauncherGone();
}

void Server::CloseWhenLauncherGone() {
    // The client started this server as its child: once that process is gone the
    // server has been handed to another parent, whatever ended the client (a kill
    // leaves no time to stop the server). Clients still connected keep it up; the
    // last one's leaving closes it as usual.
    if (launcherPid_ <= 0 || keepServerOpen_ || exitRequested_ || !clientContexts.empty() ||
        ::getppid() == launcherPid_)
        return;
    // Set before the callback. The check in ProcessConnections reads the same flag, so the two
    // together ask for an exit at most once.
    exitRequested_ = true;
    const std::string reason = fmt::format(
        "standalone server auto-close: the client that started it (pid {}) is gone and no client is connected",
        launcherPid_);
    YQ_LOG_INFO("{}", reason);
    if (env_.requestExit)
        env_.requestExit(reason);
}

// Puts the disconnect off until ProcessConnections, which makes it usable while looping over
// clients or their messages. An id is listed once however often it is flagged.
void Server::FlagClientToDisconnect(std::uint64_t clientId) {
    if (std::find(clientsToDisconnect.begin(), clientsToDisconnect.end(), clientId) == clientsToDisconnect.end())
        clientsToDisconnect.push_back(clientId);
}

// Returns null if the id already has a context, which ProcessConnections takes as nothing to do.
// An empty map entry is filled as if it were absent.
std::shared_ptr<ClientContext> Server::CreateClientContext(std::uint64_t clientId, const std::string& permissionName) {
    auto it = clientContexts.find(clientId);
    if (it != clientContexts.end() && it->second)
        return {};
    auto context = std::make_shared<ClientContext>(clientId, luaState.get());
    // Registered before Init runs, so GetClientContext already finds the context for anything Init
    // may call.
    clientContexts[clientId] = context;
    if (std::find(clientIds.begin(), clientIds.end(), clientId) == clientIds.end())
        clientIds.push_back(clientId);
    context->Init(ParseClientPermission(permissionName), tessaryFolder, this);
    luaState->Sync().AddSyncClient(clientId);
    return context;
}

std::shared_ptr<ClientContext> Server::GetClientContext(std::uint64_t clientId) const {
    // An unknown id gives null, so callers test the result before using it.
    auto it = clientContexts.find(clientId);
    return it == clientContexts.end() ? nullptr : it->second;
}

void Server::DisconnectClient(std::uint64_t clientId, const std::string& reason) {
    // Clients are matched as owners within the 32-bit range, so a larger id skips the walk.
    if (scene && scene->GetRoot() && clientId <= std::numeric_limits<std::uint32_t>::max()) {
        // Objects this client owned go back to the server.
        std::vector<scene::Object*> stack{scene->GetRoot().get()};
        while (!stack.empty()) {
            scene::Object* o = stack.back();
            stack.pop_back();
            // Owner 0 stands for the server.
            if (o->GetOwner() == clientId)
                o->SetOwner(0);
            for (const auto& child : o->GetChildren())
                if (child)
                    stack.push_back(child.get());
        }
    }
    if (sceneStream_)
        sceneStream_->DisconnectClient(clientId, reason, {});
    // Has to come before the context is erased below, because the identity is read from it.
    RememberDisconnectedClient(clientId);
    if (mcpReplies) {
        // A screenshot or an error list this client owed ends now, not by its time-out.
        auto it = clientContexts.find(clientId);
        // Also read from the context while it still exists.
        const bool owedErrors = it != clientContexts.end() && it->second && it->second->mcpErrorsAwaited;
        mcpReplies->OnClientRemoved(clientId, owedErrors);
    }
    // Removes the map's reference. Code that still holds the shared pointer keeps the context
    // alive until it lets go.
    clientContexts.erase(clientId);
    clientIds.erase(std::remove(clientIds.begin(), clientIds.end(), clientId), clientIds.end());
    // Messages of a client without a context would be neither dispatched nor dropped by
    // ReceiveUIandSyncMessages, so they would stay in the queue.
    frameMessages.erase(std::remove_if(frameMessages.begin(), frameMessages.end(),
                                       [clientId](const ReceivedMessage& m) { return m.clientId == clientId; }),
                        frameMessages.end());
}

void Server::RememberDisconnectedClient(std::uint64_t clientId) {
    const double now = Now();
    auto it = clientContexts.find(clientId);
    // A client without an identity leaves no entry, so it later looks the same as one that was
    // never connected.
    if (it != clientContexts.end() && it->second && !it->second->presenceId.empty())
        recentlyDisconnected[clientId] = {it->second->presenceId, now};
    // Every disconnect also clears out old entries. One left at 100 is kept at 220, when its age
    // is exactly 120, and erased at 221. The entry just added has age 0 and survives.
    for (auto r = recentlyDisconnected.begin(); r != recentlyDisconnected.end();) {
        if (now - r->second.leftAt > kRememberDisconnectedSeconds)
            r = recentlyDisconnected.erase(r);
        else
            ++r;
    }
}

std::string Server::GetRecentlyDisconnectedPresence(std::uint64_t clientId) const {
    // No age test here: whatever has not been pruned yet is returned.
    auto it = recentlyDisconnected.find(clientId);
    return it == recentlyDisconnected.end() ? std::string() : it->second.presenceId;
}

// Collects the scene's state for one client. The callers then send the sync buffers, as
// ResyncClient does.
void Server::SyncSceneToClient(std::uint64_t clientId) {
    luaState->Sync().AddSyncClient(clientId);
    if (scene && scene->GetRoot())
        SyncObjectToClient(clientId, *scene->GetRoot(), 0);
}

void Server::SyncObjectToClient(std::uint64_t clientId, scene::Object& top, int) {
    // Depth first, each object before its children, without recursion: a scene may be
    // as deep as its file says.
    std::vector<scene::Object*> stack{&top};
    while (!stack.empty()) {
        scene::Object* o = stack.back();
        stack.pop_back();
        // Skips the children as well, since they are pushed further down.
        if (o->IsDestroyed() || o->IsBeingDestroyed())
            continue;
        // Objects owned by the server are the default and need no message.
        if (o->GetOwner() != 0 && clientId <= std::numeric_limits<std::uint32_t>::max())
            o->SendOwnership(static_cast<std::uint32_t>(clientId));
        for (const auto& c : o->GetComponents()) {
            if (!c)
                continue;
            // Scripts are recognised by type number and voxel data by a dynamic cast. Each is
            // synced only if its own sync setting is on.
            if (c->GetType() == kScriptComponentType) {
                auto* script = static_cast<scene::Script*>(c.get());
                if (script->GetSync())
                    script->SyncToClient(clientId);
            } else if (auto* voxels = dynamic_cast<scene::VoxelData*>(c.get())) {
                if (voxels->GetSyncToClients())
                    voxels->UpdateSync(static_cast<std::int64_t>(clientId));
            }
        }
        const auto& children = o->GetChildren();
        // Pushed in reverse because the stack hands back the last one first: children A, B, C go
        // on as C, B, A and come off as A, B, C.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (*it)
                stack.push_back(it->get());
    }
}

void Server::ResyncClient(std::uint64_t clientId) {
    SyncSceneToClient(clientId);
    // Sends the waiting buffers of every client, not just this one, and then resets them.
    SendSyncMessages();
}

void Server::ResyncAllClients() {
    // The state of all clients is gathered before anything is sent, and the buffers are reset once
    // after the last send. A reset inside the loop would discard what later clients have not
    // received yet.
    for (std::uint64_t id : clientIds)
        SyncSceneToClient(id);
    for (std::uint64_t id : clientIds) {
        const XFile* buffer = luaState->Sync().ClientBuffer(id);
        // A copy is sent because SendMessageSync consumes its argument and writes the sequence
        // number into it, while the buffer belongs to the sync state.
        if (buffer && buffer->Size() != 0)
            SendMessageSync(id, XFile(*buffer));
    }
    luaState->Sync().SyncReset(static_cast<std::uint32_t>(luaResetCount));
}

// ---- routing ----------------------------------------------------------------------------

void Server::DropMalformed(ReceivedMessage& message, const char* reason) {
    // Marking instead of erasing keeps the positions in `frameMessages` stable. The sweep at the
    // end of ReceiveUIandSyncMessages does the removal.
    message.processed = true;
    YQ_LOG_ERROR("Client {}: message dropped, {}", message.clientId, reason);
}

// Works in steps: read the headers, index the waiting messages by client and number, dispatch each
// client's unbroken run, look for gaps, then remove what was processed. The index holds positions
// in `frameMessages`, so nothing may insert into or erase from that vector before the final sweep.
void Server::ReceiveUIandSyncMessages() {
    if (scene)
        scene->SetProcessState("Receive Network Messages");
    // First pass: acknowledgments, and the sequence numbers of new data messages.
    for (ReceivedMessage& m : frameMessages) {
        if (m.processed)
            continue;
        if (m.type == NetMsgType::Acknowledgment) {
            auto it = clientContexts.find(m.clientId);
            // An acknowledgment that arrives before its client has been admitted stays queued and
            // is tried again at the next call.
            if (it != clientContexts.end()) {
                if (m.payload.Size() != 0)
                    it->second->vrFlag = static_cast<std::uint8_t>(m.payload.Data()[0]);
                m.processed = true;
            }
            continue;
        }
        // A message behind a gap can wait through many calls, and the flag saves reading its
        // header each time.
        if (m.type == NetMsgType::Binary && !m.headerRead && m.payload.Size() != 0) {
            network::SceneMessageHeader header;
            if (!network::ReadSceneMessageHeader(m.payload.Data(), header)) {
                DropMalformed(m, "cut short inside its header (XFile: File data load failed.)");
                continue;
            }
            m.sequence = header.sequence;
            m.headerRead = true;
        }
    }
    // Each client's waiting messages by sequence number (the first copy of a number),
    // so that finding the next one does not scan the queue.
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint32_t, std::size_t>> waiting;
    for (std::size_t i = 0; i < frameMessages.size(); ++i) {
        const ReceivedMessage& m = frameMessages[i];
        // A second copy of a number is left out of the index. Once the first copy has been
        // dispatched, a later call finds the second below the expected number and drops it as
        // stale.
        if (!m.processed && m.type == NetMsgType::Binary && m.headerRead)
            waiting[m.clientId].try_emplace(m.sequence, i);
    }
    const double now = Now();
    // A copy, so that a handler which changes the client list cannot upset this loop.
    const std::vector<std::uint64_t> order = clientIds;
    for (std::uint64_t id : order) {
        std::shared_ptr<ClientContext> context = GetClientContext(id);
        if (!context)
            continue;
        auto w = waiting.find(id);
        if (w == waiting.end()) {
            context->gapTimer = 0;
            continue;
        }
        auto& bySequence = w->second;
        bool any = false;
        for (;;) {
            // With 5 expected and 5, 6 and 8 waiting, this dispatches 5 and 6, each moving the
            // expected number on by one, and stops at 7 with 8 still waiting.
            auto it = bySequence.find(context->expectedSequence);
            if (it == bySequence.end())
                break;
            ReceivedMessage& m = frameMessages[it->second];
            // Removed before dispatch. ProcessMessage may discard a record without advancing the
            // expected number, and the same record would then be found again.
            bySequence.erase(it);
            if (!ProcessMessage(m))
                break;
            any = true;
        }
        // Copies of numbers already dispatched can never be dispatched: left queued, a
        // client could grow the queue without end.
        std::size_t stale = 0;
        for (auto it = bySequence.begin(); it != bySequence.end();) {
            if (it->first < context->expectedSequence) {
                frameMessages[it->second].processed = true;
                ++stale;
                it = bySequence.erase(it);
            } else {
                ++it;
            }
        }
        if (stale != 0)
            YQ_LOG_WARN("Client {}: {} message(s) numbered below {} dropped (already dispatched)", id, stale,
                        context->expectedSequence);
        // Measured after stale copies are gone, so it counts messages that are really held up by a
        // gap. The client is just flagged, because disconnecting it here would erase from
        // `frameMessages` while positions in it are in use.
        if (bySequence.size() > kMaxWaitingMessages &&
            std::find(clientsToDisconnect.begin(), clientsToDisconnect.end(), id) == clientsToDisconnect.end()) {
            YQ_LOG_ERROR("Client {}: {} messages wait for message {}, more than {}: disconnecting it", id,
                         bySequence.size(), context->expectedSequence, kMaxWaitingMessages);
            FlagClientToDisconnect(id);
        }
        // Any progress restarts the patience for the next gap.
        if (any) {
            context->gapTimer = 0;
            continue;
        }
        bool found = false;
        std::uint32_t smallest = 0;
        // The map is unordered, so finding the lowest waiting number takes a full scan. It is
        // reached only when nothing could be dispatched.
        for (const auto& [sequence, index] : bySequence) {
            if (frameMessages[index].processed)
                continue;
            if (!found || sequence < smallest) {
                smallest = sequence;
                found = true;
            }
        }
        // A timer of 0 means not running. With 7 expected and 9 the lowest waiting, a timer
        // started at 100 lets the stream jump to 9 at the first call after 105. The message itself
        // is dispatched by the following call, and a 7 or 8 that turns up after that is dropped as
        // stale.
        if (found && smallest > context->expectedSequence) {
            if (context->gapTimer == 0) {
                context->gapTimer = now;
            } else if (now - context->gapTimer > kGapResyncSeconds) {
                YQ_LOG_CRITICAL("client {}: scene message {} never arrived, resyncing to {} to unfreeze the stream", id,
                                context->expectedSequence, smallest);
                context->expectedSequence = smallest;
                context->gapTimer = 0;
            }
        } else {
            context->gapTimer = 0;
        }
    }
    // The positions in the index are no longer needed, so erasing is possible now. Messages still
    // waiting keep their order.
    frameMessages.erase(std::remove_if(frameMessages.begin(), frameMessages.end(),
                                       [](const ReceivedMessage& m) { return m.processed; }),
                        frameMessages.end());
}

// Returns false only when the client's context is gone, which ends the dispatch loop for that
// client. A discarded record returns true so that the loop goes on.
bool Server::ProcessMessage(ReceivedMessage& message) {
    network::SceneMessageHeader header;
    // A record that can never be dispatched is marked processed: left in the queue it
    // would be found again for the same number every time.
    if (!network::ReadSceneMessageHeader(message.payload.Data(), header)) {
        message.processed = true;
        return true;
    }
    if (header.magic != network::kUIMessageMagic && header.magic != network::kSyncMessageMagic) {
        message.processed = true;
        return true;
    }
    std::shared_ptr<ClientContext> context = GetClientContext(message.clientId);
    if (!context)
        return false;
    if (header.sequence != context->expectedSequence) {
        YQ_LOG_CRITICAL("Network message queue desynchronized for client {}! received id:{}, expected id:{}",
                        message.clientId, header.sequence, context->expectedSequence);
        // Follows the number actually received, so the count continues from this message.
        context->expectedSequence = header.sequence;
    }
    // Marked and counted before its handler runs, so an exception out of the handler cannot lead
    // to the same message being dispatched twice.
    message.processed = true;
    ++context->expectedSequence;
    context->roundTripTime = message.roundTripTime;
    if (header.magic == network::kUIMessageMagic) {
        if (scene)
            scene->SetProcessState("Receive UI Messages");
        // The interface reader starts behind the header, whereas the sync handler below receives
        // the whole payload, header included.
        message.payload.SetReadPos(network::kSceneMessageHeaderSize);
        bool filesWritten = false;
        context->ReceiveMessage(message.payload, filesWritten);
        // Only ever sets the request. A later message that wrote no files must not cancel it.
        if (filesWritten)
            clientResetRequested = true;
    } else {
        if (scene)
            scene->SetProcessState("Receive Sync Messages");
        ReceiveSyncMessage(message.clientId, message.payload.Data());
    }
    return true;
}

bool Server::SendMessageUI(std::uint64_t clientId, XFile&& message) {
    if (!sceneStream_)
        return false;
    const auto size = static_cast<float>(message.Size());
    YQLog::Get().AddSeriesValue("UIStream/Server/Data Size Sent per Sec", size);
    YQLog::Get().AddSeriesValue("UIStream/Server/UIData/Data Size Sent per Sec", size);
    if (message.Size() == 0)
        YQ_LOG_WARN("Server sends null message.");
    // The number is stamped at the moment of sending, at byte 4 of the header, which is why the
    // size is checked first. Without a context the message goes out unstamped.
    if (auto context = GetClientContext(clientId)) {
        if (message.Size() >= network::kSceneMessageHeaderSize)
            message.PatchU32(4, context->outgoingSequence);
        ++context->outgoingSequence;
    }
    return sceneStream_->SendMsg(clientId, NetMsgType::Binary, network::kScenePriority, std::move(message));
}

bool Server::SendMessageSync(std::uint64_t clientId, XFile&& message) {
    if (!sceneStream_)
        return false;
    const auto size = static_cast<float>(message.Size());
    YQLog::Get().AddSeriesValue("UIStream/Server/Data Size Sent per Sec", size);
    YQLog::Get().AddSeriesValue("UIStream/Server/SyncData/Data Size Sent per Sec", size);
    if (message.Size() == 0)
        YQ_LOG_WARN("Server sends null message.");
    // Uses the same counter as SendMessageUI, so interface and sync messages form a single
    // numbered stream for the client.
    if (auto context = GetClientContext(clientId)) {
        if (message.Size() >= network::kSceneMessageHeaderSize)
            message.PatchU32(4, context->outgoingSequence);
        ++context->outgoingSequence;
    }
    return sceneStream_->SendMsg(clientId, NetMsgType::Binary, network::kScenePriority, std::move(message));
}

bool Server::SendClientUIMessage(ClientContext& context) {
    XFile message;
    // Nothing to send is reported as false, the same as a failed send.
    if (!context.GetMessageToSend(message))
        return false;
    return SendMessageUI(context.GetClientId(), std::move(message));
}

void Server::SendSyncMessages() {
    if (!luaState)
        return;
    // The buffers are copied out first, so sending does not happen while the sync state's map is
    // being walked. The reset comes after the last send.
    std::vector<std::pair<std::uint64_t, XFile>> out;
    for (const auto& [id, entry] : luaState->Sync().ClientBuffers()) {
        if (entry.buffer.Size() != 0)
            out.emplace_back(id, entry.buffer);
    }
    for (auto& [id, buffer] : out)
        SendMessageSync(id, std::move(buffer));
    luaState->Sync().SyncReset(static_cast<std::uint32_t>(luaResetCount));
}

// ---- requests of clients to the server's Lua state ----------------------------------------

void Server::RunClientLuaRequests() {
    std::vector<RunLuaRequest> requests;
    // Requests added while these are running wait for the next call.
    requests.swap(mcpLuaRequests);
    for (RunLuaRequest& r : requests) {
        McpRunRecord record;
        record.code = r.code;
        // The code runs even if the client has left in the meantime. In that case its results are
        // discarded.
        luaState->RunLuaForMcp(record);
        r.results = std::move(record.results);
        r.errors = std::move(record.errors);
        r.prints = std::move(record.prints);
        r.done = true;
        if (auto context = GetClientContext(r.clientId))
            context->QueueRunLuaResult(std::move(r));
    }
    std::vector<std::uint64_t> errorRequests;
    // Two requests from the same client in one call do not get the same errors twice: the session
    // is cleared after the first, so the second sees what was recorded since.
    errorRequests.swap(mcpErrorRequests);
    for (std::uint64_t id : errorRequests) {
        if (auto context = GetClientContext(id))
            context->QueueLuaErrors(luaState->GetErrorsBySessionId(0));
        // Each request gets only what was recorded since the one before, whether or
        // not its client is still here.
        luaState->ClearErrorSession(0);
    }
}

void Server::OnAssetSyncedIn(const std::shared_ptr<Asset>& asset, std::uint64_t clientId) {
    if (!asset)
        return;
    // Scripts whose file or variables name the asset see it before their own
    // callback hears of it, as on the client.
    if (scene)
        scene->OnAssetSynced(asset->id);
    if (luaState && luaState->IsOpen()) {
        // The callback receives two arguments, the asset and the id of the client it came from,
        // and the returned 2 tells the caller how many were pushed.
        luaState->CallCallback("onAssetSyncedIn", [&asset, clientId](lua_State* L) {
            lua::Push(L, asset);
            lua::Push(L, clientId);
            return 2;
        });
    }
    // Passes the asset on to the other clients. The sender is left out because it already has it.
    for (std::uint64_t id : clientIds) {
        if (id == clientId)
            continue;
        if (auto context = GetClientContext(id))
            context->GetAssetSync().QueueAsset(asset, true);
    }
}

} // namespace yq::studio
