// The client's road to its server: where the two streams connect, the connect task
// that asks the tessary manager and checks the engine build, the connection events
// the frame thread handles, the status texts for scripts and disconnecting.
//
// Every attempt carries a generation number; the connect task and every event carry
// the one they were made for and are ignored once it has moved on, so a slow manager
// answer of an abandoned attempt never touches the streams of a newer one.

#include "Studio/Client/Client.h"

#include "Core/CommandLine.h"
#include "Core/Misc/CrashReport.h"
#include "Core/Misc/UrlRedaction.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/Thread.h"
#include "Core/Thread/ThreadPool.h"
#include "Network/Stream/NetworkStreams.h"
#include "Network/Stream/TessaryManager.h"
#include "Studio/Client/StreamSettings.h"
#include "Scene/Script.h"

#include <algorithm>
#include <cctype>
#include <thread>
#include <utility>

namespace yq::studio {

namespace {

using State = network::ClientStream::ClientState;

constexpr const char* kDefaultTicket = "UID-RZQB-NOTPROD";

State SceneState() {
    const network::ClientStream* s = GetSceneStream();
    return s ? s->GetState() : State::Unknown;
}

bool IsDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "release/" + a name of small letters + one or more digits ("release/iteration12",
// "release/rorevazaz076"): one numbered release, whose builds keep one protocol.
bool IsNumberedReleaseBranch(std::string_view branch) {
    constexpr std::string_view kRelease = "release/";
    if (!branch.starts_with(kRelease))
        return false;
    const std::string_view rest = branch.substr(kRelease.size());
    std::size_t name = 0;
    while (name < rest.size() && rest[name] >= 'a' && rest[name] <= 'z')
        ++name;
    return name > 0 && IsDigits(rest.substr(name));
}

std::string UpperFirst(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

// ---- helpers ------------------------------------------------------------------------------------

EngineBuild ThisEngineBuild() { return {Client::Shell().engineCommit, Client::Shell().engineBranch}; }

EngineBuildCheck CheckEngineBuild(const std::string& serverCommit, const std::string& serverBranch,
                                  const EngineBuild& client) {
    if (serverCommit.empty() || client.commit == std::string(40, '0') || serverCommit == client.commit)
        return {true, false};
    if (serverBranch == client.branch && IsNumberedReleaseBranch(serverBranch))
        return {true, true};
    return {false, false};
}

std::string HandoffIdFromUrl(const std::string& url) {
    const std::string cut = url.substr(0, url.find('#'));
    const auto q = cut.find('?');
    if (q == std::string::npos || q + 1 >= cut.size())
        return {};
    std::string_view rest = std::string_view(cut).substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view param = rest.substr(0, amp);
        if (param.starts_with("h=") && param.size() > 2) {
            const std::string_view id = param.substr(2);
            if (id.size() > 64)
                return {};
            for (char c : id)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
                    return {};
            return std::string(id);
        }
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return {};
}

std::string StateDetailText(std::uint32_t state, const std::string& status) {
    switch (state) {
    case 0: return UpperFirst(status);
    case 1: return "Connecting";
    case 2: return "Failed to connect";
    case 3: return {};
    case 4: return "Ready to acknowledge";
    case 5: return "Connected";
    case 6: return "Disconnected for unknown reason";
    default: return {};
    }
}

std::string ManagerStatusText(const std::string& word) {
    if (word == "queued")
        return "Server waiting in queue to run.";
    if (word == "boot")
        return "Server is being booted.";
    if (word == "download")
        return "Server is downloading Tessary data.";
    if (word == "init" || word == "launch")
        return "Server is booting up.";
    if (word == "ready")
        return "Server ready for connections.";
    return UpperFirst(word);
}

// ---- asking for a connection --------------------------------------------------------------------

double Client::Now() const { return clock_ ? clock_() : GetAppTime(); }

void Client::ConnectToTessary(const std::string& url) {
    if (IsConnectionReady())
        return; // the desktop keeps its world; another one needs a restart
    // The endpoints change only under the connection lock. A connect task may hold it
    // while its sockets connect: the ports are then taken when the connection starts
    // (ConnectStreams applies them again), and the frame does not wait.
    if (std::unique_lock lock(mConnectionMutex, std::try_to_lock); lock.owns_lock())
        ApplyServerPorts();
    SetTessaryURL(url);
    RefreshAuthToken();
    mLoadRequested = true;
}

void Client::ReconnectWithCurrentUrl() {
    mConnectionError.clear();
    ConnectStreams(mTessaryURL);
}

void Client::ApplyServerPorts() {
    const ClientShell& shell = Shell();
    network::ClientStream* voxel = GetVoxelStream();
    network::ClientStream* scene = GetSceneStream();
    std::uint16_t voxelPort = 0, uiPort = 0;
    if (shell.inProcessServerPorts) {
        if (shell.inProcessServerPorts(voxelPort, uiPort)) {
            if (voxel)
                voxel->SetPort(voxelPort);
            if (scene)
                scene->SetPort(uiPort);
        }
        return;
    }
    if (!shell.standalone)
        return;
    if (!shell.readServerPorts || !shell.readServerPorts(voxelPort, uiPort)) {
        YQ_LOG_INFO("Standalone client: server.xml not available yet, using default ports");
        return;
    }
    if (voxel)
        voxel->SetPort(voxelPort);
    if (scene)
        scene->SetPort(uiPort);
    YQ_LOG_INFO("Standalone client using server ports from server.xml (voxel={}, ui={})", voxelPort, uiPort);
}

void Client::ConnectStreams(const std::string& requestedUrl) {
    network::ClientStream* voxel = GetVoxelStream();
    network::ClientStream* scene = GetSceneStream();
    if (voxel == nullptr || scene == nullptr)
        return;
    const CommandLine& cl = *Options();
    std::string url = requestedUrl;
    bool useManager = false;
    std::uint64_t generation = 0;
    std::string portRefusal;
    {
        std::lock_guard lock(mConnectionMutex);
        ApplyServerPorts();
        const std::string optionTicket = cl.GetOptionString("connection_ticket", "");
        for (network::ClientStream* s : {voxel, scene})
            if (s->GetTicket().empty())
                s->SetTicket(optionTicket.empty() ? std::string(kDefaultTicket) : optionTicket);
        // The records say how each stream's endpoint follows the options (its URL
        // suffix, its offset from "server-port").
        const std::pair<network::ClientStream*, ClientStreamSettings> streams[] = {
            {voxel, ClientStreamSettings::ForVoxelStream()}, {scene, ClientStreamSettings::ForSceneStream()}};
        const bool serverUrl = cl.HasOption("server_url");
        if (serverUrl) {
            const std::string base = cl.GetOptionString("server_url", "");
            for (const auto& [s, settings] : streams) {
                s->SetHost(base + settings.urlSuffix);
                s->SetConnectByUrl(true);
            }
        }
        if (url.empty())
            url = cl.GetOptionString("tessary-url", "");
        useManager = !serverUrl && !url.empty();
        if (!serverUrl && url.empty()) {
            const std::int32_t port = cl.GetOptionInt("server-port", 0);
            // A port whose stream offset passes 65535 would wrap onto another server's
            // ports, so it is refused by name.
            const bool portGiven = cl.HasOption("server-port");
            std::uint16_t ports[2] = {};
            bool inRange = true;
            std::uint16_t largestOffset = 0;
            for (std::size_t i = 0; i < 2; ++i) {
                inRange = streams[i].second.PortForBase(port, ports[i]) && inRange;
                largestOffset = std::max(largestOffset, streams[i].second.portOffset);
            }
            if (portGiven && !inRange)
                portRefusal = fmt::format("Option --server-port {} is out of range: the voxel port must lie in 0 to "
                                          "{}.",
                                          cl.GetOptionString("server-port", ""), 0xFFFF - largestOffset);
            for (std::size_t i = 0; i < 2; ++i) {
                network::ClientStream* s = streams[i].first;
                if (cl.HasOption("server-ip"))
                    s->SetHost(cl.GetOptionString("server-ip", s->GetHost()));
                if (portGiven && portRefusal.empty())
                    s->SetPort(ports[i]);
                s->SetConnectByUrl(false);
            }
        }
        generation = ++mConnectGeneration;
        std::weak_ptr<SharedResultQueue<ConnectionEvent>> events = mConnectionEvents;
        scene->SetStateCallback([events, generation](State state, const network::StatusMessage* status) {
            auto queue = events.lock();
            if (!queue)
                return;
            ConnectionEvent e;
            e.isStateChange = true;
            e.state = static_cast<std::int32_t>(state);
            if (status)
                e.status = ConnectionEvent::Status{status->state, status->remote ? std::uint8_t(1) : std::uint8_t(0),
                                                   status->code, status->text};
            e.generation = generation;
            queue->Push(std::move(e));
        });
        mConnectCanceled.store(false);
        mConnectionError.clear();
        ClearServerStatus();
        if (Shell().resetVoxelReceiver)
            Shell().resetVoxelReceiver();
        mNextSendMsgId = 0;
        DropReceivedMessages();
    }
    if (!portRefusal.empty()) {
        YQ_LOG_ERROR("{}", portRefusal);
        {
            std::lock_guard lock(mConnectionMutex);
            for (network::ClientStream* s : {voxel, scene})
                s->SetClientState(State::FailedToConnect);
        }
        ConnectionEvent e;
        e.reportKind = 1;
        e.status = ConnectionEvent::Status{0, 0, 12, portRefusal};
        e.generation = generation;
        mConnectionEvents->Push(std::move(e));
        return;
    }
    // The search for a server on this machine expects a refusal when none runs yet.
    const network::ConnectMode mode =
        mStandaloneSearchingLocal ? network::ConnectMode::Probe : network::ConnectMode::Connect;
    ++connectAttempts_;
    connectingUrl_ = url;
    YQ_LOG_INFO("Client: connecting to '{}'", RedactURLQuery(url));
    // The task holds the client; Deinit waits for it (WaitForConnectTasks) before the
    // client and its streams go.
    connectTasks_->fetch_add(1);
    auto task = [this, generation, url, useManager, mode, running = connectTasks_] {
        try {
            RunConnectTask(generation, url, useManager, mode);
        } catch (const std::exception& e) {
            // Nobody reads a task's result: an escaping error would leave both streams
            // "Connecting" for ever.
            YQ_LOG_ERROR("Connect task failed: {}", e.what());
            if (mConnectGeneration.load() == generation) {
                std::lock_guard lock(mConnectionMutex);
                for (network::ClientStream* s : {GetVoxelStream(), GetSceneStream()})
                    if (s)
                        s->SetClientState(State::FailedToConnect);
                ConnectionEvent ev;
                ev.reportKind = 1;
                ev.status = ConnectionEvent::Status{0, 0, 12, std::string("Connecting failed: ") + e.what()};
                ev.generation = generation;
                mConnectionEvents->Push(std::move(ev));
            }
        }
        running->fetch_sub(1);
    };
    if (ThreadPool* pool = ThreadPools::GetLongPool())
        pool->Post(std::move(task));
    else
        std::thread(std::move(task)).detach();
}

void Client::WaitForConnectTasks() {
    while (connectTasks_->load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Client::RunConnectTask(std::uint64_t generation, std::string url, bool useManager,
                            network::ConnectMode mode) {
    if (!IsCurrent(generation))
        return;
    {
        std::lock_guard lock(mStatusMutex);
        mEngineMismatchUrl.clear();
        mConnectStatusDetail.clear();
    }
    {
        std::lock_guard lock(mConnectionMutex);
        if (!IsCurrent(generation))
            return;
        for (network::ClientStream* s : {GetVoxelStream(), GetSceneStream()})
            if (s)
                s->SetClientState(State::Connecting);
    }
    enum class Outcome { Ready, Failed, Canceled } outcome = Outcome::Ready;
    std::string errorText;
    if (useManager) {
        network::TessaryServerInfo info;
        for (;;) {
            info = network::TessaryServerInfo();
            const bool ok = network::TessaryManager::Instance().GetTessaryServer(info, url);
            if (mConnectGeneration.load() != generation)
                return;
            {
                std::lock_guard lock(mStatusMutex);
                mConnectStatus = info.status == "error" ? info.message : info.status;
            }
            bool failed = !ok;
            if (info.status == "error") {
                YQ_LOG_WARN("GetTessaryServer({}) failed with message {}", RedactURLQuery(url), info.message);
                errorText = info.message;
                failed = true;
            }
            if (mConnectCanceled.load()) {
                outcome = Outcome::Canceled;
                break;
            }
            if (info.status == "ready") {
                outcome = Outcome::Ready;
                break;
            }
            if (failed) {
                outcome = Outcome::Failed;
                break;
            }
            Thread::Sleep(1.0);
        }
        if (outcome == Outcome::Canceled) {
            std::lock_guard lock(mStatusMutex);
            mConnectStatus = "Canceled.";
        }
        if (outcome == Outcome::Ready) {
            std::lock_guard lock(mConnectionMutex);
            if (!IsCurrent(generation))
                return;
            network::ClientStream* voxel = GetVoxelStream();
            network::ClientStream* scene = GetSceneStream();
            for (network::ClientStream* s : {voxel, scene}) {
                if (!s)
                    continue;
                s->SetHost(info.ip);
                if (info.ip != "localhost")
                    s->SetPort(s == scene ? info.portUI : info.port);
                s->SetConnectByUrl(false);
                s->SetTicket(info.connectionTicket); // an empty ticket keeps the one held
            }
            {
                std::lock_guard status(mStatusMutex);
                mConnectStatusDetail = info.name;
                if (!info.name.empty() && !info.ownerHandle.empty())
                    mConnectStatusDetail += " by " + info.ownerHandle;
            }
            const EngineBuild mine = ThisEngineBuild();
            const EngineBuildCheck check = CheckEngineBuild(info.engineCommit, info.engineBranch, mine);
            if (check.sameReleaseBranch)
                YQ_LOG_INFO("Engine build differs within {}: server {} vs client {} - allowed, same release branch",
                            info.engineBranch, info.engineCommit, mine.commit);
            if (!check.pass) {
                {
                    std::lock_guard status(mStatusMutex);
                    mEngineMismatchUrl = info.engineManifestUrl;
                    mConnectStatus = "Client version mismatch";
                }
                errorText = fmt::format(
                    "This world runs engine build {} ({}). Your client is {} ({}). Download the matching client to "
                    "connect.",
                    info.engineCommit.substr(0, 12), info.engineBranch, mine.commit.substr(0, 12), mine.branch);
                YQ_LOG_WARN("Engine build mismatch: server {}:{} vs client {}:{}", info.engineBranch,
                            info.engineCommit, mine.branch, mine.commit);
                outcome = Outcome::Failed;
            }
        }
    }
    if (!IsCurrent(generation))
        return;
    if (!errorText.empty()) {
        ConnectionEvent e;
        e.reportKind = 1;
        e.status = ConnectionEvent::Status{0, 0, 12, errorText};
        e.generation = generation;
        mConnectionEvents->Push(std::move(e));
    }
    bool redeem = false;
    {
        std::lock_guard lock(mConnectionMutex);
        if (!IsCurrent(generation))
            return;
        network::ClientStream* voxel = GetVoxelStream();
        network::ClientStream* scene = GetSceneStream();
        if (outcome == Outcome::Ready) {
            const Guid session = Guid::Generate();
            YQ_LOG_INFO("Connecting streams as client session {}", session.ToString());
            const network::ClientStream::HookUp hook = [this](network::IKqClient&,
                                                              network::IKqClient::StateSignalType& signal,
                                                              network::IKqClient::MessageSignalType&) {
                signal.connect([this](network::IKqClient::StateSignal kind, const network::StatusMessage* status) {
                    OnStreamStatus(static_cast<std::int32_t>(kind), status);
                });
            };
            for (network::ClientStream* s : {voxel, scene}) {
                if (!s)
                    continue;
                s->SetSession(session);
                s->Connect(hook, mode);
            }
            redeem = useManager;
        } else {
            for (network::ClientStream* s : {voxel, scene})
                if (s)
                    s->SetClientState(State::FailedToConnect);
        }
    }
    if (redeem) {
        const std::string id = HandoffIdFromUrl(url);
        if (!id.empty())
            network::TessaryManager::Instance().RedeemHandoff(url, id);
    }
}

void Client::OnStreamStatus(std::int32_t reportKind, const void* statusPtr) {
    const auto* status = static_cast<const network::StatusMessage*>(statusPtr);
    ConnectionEvent e;
    e.reportKind = reportKind;
    if (status)
        e.status = ConnectionEvent::Status{status->state, status->remote ? std::uint8_t(1) : std::uint8_t(0),
                                           status->code, status->text};
    e.generation = mConnectGeneration.load();
    if (status && reportKind == 1 && status->state <= 1 && !status->text.empty()) {
        std::lock_guard lock(mServerStatusMutex);
        mServerStatusText = status->text;
    }
    mConnectionEvents->Push(std::move(e));
}

// ---- the frame thread's side ---------------------------------------------------------------------

void Client::ProcessConnectionEvents() {
    std::deque<ConnectionEvent> events = mConnectionEvents->TakeAll();
    for (ConnectionEvent& e : events) {
        if (e.generation != 0 && e.generation != mConnectGeneration.load())
            continue;
        if (e.isStateChange) {
            const auto state = static_cast<State>(e.state);
            if (state == State::ReadyToAcknowledge) {
                assetSync_->Reset();
                network::ClientStream* scene = GetSceneStream();
                if (scene == nullptr)
                    continue;
                XFile ack;
                ack.Save<std::uint8_t>(GetVRDevice() != nullptr ? 1 : 0);
                // The messages belong to this attempt: one that has ended files nothing.
                const std::uint64_t attempt = mConnectGeneration.load();
                scene->Acknowledge(std::move(ack), [this, attempt](network::NetMsgType type,
                                                                   const network::NetMsgTimestamps& stamps,
                                                                   XFile& payload) {
                    if (type == network::NetMsgType::Binary) {
                        std::array<double, 8> values{};
                        for (std::size_t i = 0; i < 8; ++i)
                            values[i] = stamps[i];
                        OnClientBinMessage(payload, values, attempt);
                    } else if (type != network::NetMsgType::Text) {
                        YQ_LOG_ERROR("unexpected message type {}", static_cast<std::uint32_t>(type));
                    }
                });
            } else if (state == State::Connected) {
                crashrpt::SetTag("Tessary URL", mTessaryURL.c_str());
                // The connection was up, also when it came and went between two late
                // updates (one long frame on a loaded machine): its end is a loss, and
                // the loss ends the connection (what it left is dropped with it).
                mConnectionWasReady = true;
                mConnectionArmed = true;
            }
            continue;
        }
        if (e.reportKind != 1 || !e.status)
            continue;
        if (e.status->kind == 0) {
            YQ_LOG_WARN("Connection error status: {}", e.status->text);
        } else if (e.status->kind == 1) {
            YQ_LOG_INFO("Info status message: {}", e.status->text);
        } else {
            YQ_LOG_WARN("Unexpected connection status message");
            continue;
        }
        mConnectionError = e.status->text;
        if (IsLookingForLocalServer() && e.status->code == 10) {
            const std::string text = "The local server refused this client (invalid connection ticket). Another "
                                     "Studio.exe server that requires tickets holds the local ports - close it and "
                                     "start again.";
            if (mStandaloneStatus != text) {
                mStandaloneStatus = text;
                YQ_LOG_WARN("Standalone client: {}", text);
            }
        }
    }
}

std::string Client::GetConnectionStatus() const {
    const State state = SceneState();
    if (IsLookingForLocalServer() && (state == State::Unknown || state == State::FailedToConnect))
        return "Connecting";
    if (state == State::Unknown)
        return {};
    return network::ClientStream::GetStateName(state);
}

std::string Client::GetConnectionStatusDetailed() const {
    const State state = SceneState();
    if (IsLookingForLocalServer() && !mStandaloneStatus.empty())
        return mStandaloneStatus;
    std::string status;
    {
        std::lock_guard lock(mStatusMutex);
        status = mConnectStatus;
    }
    if (state == State::Connecting && !status.empty())
        return ManagerStatusText(status);
    if (state == State::FailedToConnect || state == State::Disconnected) {
        if (!mConnectionError.empty())
            return mConnectionError;
        std::lock_guard lock(mServerStatusMutex);
        if (!mServerStatusText.empty())
            return mServerStatusText;
    }
    return StateDetailText(static_cast<std::uint32_t>(state), status);
}

std::string Client::GetEngineMismatchUrl() const {
    std::lock_guard lock(mStatusMutex);
    return mEngineMismatchUrl;
}

std::string Client::GetManagerStatus() const {
    std::lock_guard lock(mStatusMutex);
    return mConnectStatus;
}

std::string Client::GetConnectStatusDetail() const {
    std::lock_guard lock(mStatusMutex);
    return mConnectStatusDetail;
}

void Client::ClearServerStatus() {
    std::lock_guard lock(mServerStatusMutex);
    mServerStatusText.clear();
}

void Client::SetConnectionStatus(const std::string& status, const std::string& detail) {
    std::lock_guard lock(mStatusMutex);
    mConnectStatus = status;
    mConnectStatusDetail = detail;
}

// ---- disconnecting ------------------------------------------------------------------------------

void Client::Disconnect(const std::string& reason) {
    ++mConnectGeneration;
    mConnectCanceled.store(true);
    {
        std::lock_guard lock(mConnectionMutex);
        if (!reason.empty()) {
            mConnectionError = reason;
            YQ_LOG_INFO("Client::Disconnect: {}", reason);
        }
        mConnectCanceled.store(true);
        if (network::ClientStream* v = GetVoxelStream())
            v->Disconnect();
        if (network::ClientStream* s = GetSceneStream())
            s->Disconnect();
    }
    // What the connection sent and the frame has not run yet goes with it: its
    // messages count from 0 on their connection only, and nothing of a lost world runs
    // after its loss.
    DropReceivedMessages();
    mMissingAssets.clear();
    mDeferredSyncMessages.clear();
    mDeferredSyncVersion = 0;
    SetScriptsVersion(0);
    mLuaScriptsVersion = 0;
    mFullyStarted = false;
    if (mScriptReceiver)
        mScriptReceiver = std::make_unique<scene::ScriptReceiver>();
    http_.Reset();
    mSceneResyncRequested = false;
    connectingUrl_.clear();
}

void Client::DisconnectByUser(const std::string& reason) {
    YQ_LOG_INFO("Disconnect requested by the player - returning to the Connect screen");
    mReconnectPending = false;
    mResetPending = true;
    mReconnectDeadline = 0;
    Disconnect(reason);
    mDisconnectPending = true;
}

void Client::CancelLoadTessaryByURL() {
    mLoadRequested = false;
    DisconnectByUser({});
}

} // namespace yq::studio
