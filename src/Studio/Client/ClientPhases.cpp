// The client's frame phases, lifecycle notifications, load requests and the
// connection-loss handling that runs at the end of every frame.

#include "Studio/Client/Client.h"
#include "Studio/Client/ScreenNotice.h"

#include "Audio/AudioTypes.h"
#include "Core/CommandLine.h"
#include "Core/File/FileSystem.h"
#include "Core/Misc/UrlRedaction.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaState.h"
#include "Core/System/System.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/LogControl.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/ScopeTimeGuard.h"
#include "Core/Thread/YQLog.h"
#include "MUI/UITypes.h"
#include "Network/Stream/NetworkStreams.h"
#include "Scene/Camera.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"

namespace yq::studio {

namespace {

constexpr const char* kFrameZone = "DEVa/Update Frame - Client";
constexpr double kGuardLimit = 0.5;

using State = network::ClientStream::ClientState;

// A named timer around one step: stopped (or accumulated) when the scope ends.
class Timer {
public:
    explicit Timer(const char* name, bool accumulate = false) : name_(name), accumulate_(accumulate) {
        YQLog::Get().StartTimer(name_);
    }
    ~Timer() {
        if (accumulate_)
            YQLog::Get().StopTimerAccumulate(name_);
        else
            YQLog::Get().StopTimer(name_);
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    const char* name_;
    bool accumulate_;
};

// The execution-time guard of one phase body.
class PhaseGuard {
public:
    PhaseGuard(const char* name, const char* function) : guard_(kGuardLimit, name) {
        guard_.SetSource(__FILE__, __LINE__, function);
    }

private:
    ScopeTimeGuard guard_;
};

bool IsFailedState(const network::ClientStream* s) {
    if (s == nullptr)
        return false;
    const State st = s->GetState();
    return st == State::FailedToConnect || st == State::Disconnected;
}

} // namespace

// ---- lifecycle notifications ------------------------------------------------------------------

void Client::OnAppBackground() {
    mInBackground = true;
    YQ_LOG_INFO("ClientLifecycle: background notification applied on update");
}

void Client::OnAppForeground() {
    mInBackground = false;
    YQ_LOG_INFO("ClientLifecycle: foreground notification applied on update");
    mReconnectDeadline = Now() + 20.0;
}

void Client::CloseApp() {
    if (Shell().requestExit)
        Shell().requestExit("Client::CloseApp() (Lua CloseApp or client request)");
}

// ---- connection state -------------------------------------------------------------------------

namespace {

network::ClientStream* FailedStream() {
    if (IsFailedState(GetVoxelStream()))
        return GetVoxelStream();
    if (IsFailedState(GetSceneStream()))
        return GetSceneStream();
    return nullptr;
}

} // namespace

bool Client::IsConnectionFailed() {
    network::ClientStream* failed = FailedStream();
    if (failed == nullptr) {
        mFailedStreamLogged.clear();
        return false;
    }
    // Asked every frame while disconnected: one line per change, not sixty a second.
    const std::string key = failed->GetName() + "/" + network::ClientStream::GetStateName(failed->GetState());
    if (key != mFailedStreamLogged) {
        mFailedStreamLogged = key;
        YQ_LOG_INFO("Stream '{}' failed with state '{}'", failed->GetName(),
                    network::ClientStream::GetStateName(failed->GetState()));
    }
    return true;
}

bool Client::IsConnectionReady() const { return ClientStreamsConnected(); }

std::string Client::ConnectFailureText() const {
    const network::ClientStream* failed = FailedStream();
    std::string where;
    if (failed != nullptr)
        where = failed->IsConnectByUrl() ? RedactURLQuery(failed->GetHost())
                                         : fmt::format("{}:{}", failed->GetHost(), failed->GetPort());
    // The server's own refusal ("server is full") or the connect step's, then the
    // socket's, then a connection that went before the server's welcome.
    std::string reason = ConnectionReason();
    if (reason.empty() && failed != nullptr)
        reason = failed->GetOpenFailure();
    if (reason.empty() && failed != nullptr && failed->GetState() == State::Disconnected)
        reason = "the connection was lost before the world arrived";
    if (reason.empty())
        reason = GetConnectionStatusDetailed();
    return "Cannot connect to the server" + (where.empty() ? std::string() : " at " + where) +
           (reason.empty() ? std::string() : ": " + reason);
}

std::string Client::ConnectionReason() const {
    if (!mConnectionError.empty())
        return mConnectionError;
    // The server's status arrives on the stream's own thread before that stream reports
    // its end, so it is here in the frame that sees the loss, also when the frame has
    // not taken the status's event yet.
    std::lock_guard lock(mServerStatusMutex);
    return mServerStatusText;
}

std::string Client::ConnectionLostText() const {
    std::string reason = ConnectionReason();
    if (reason.empty()) {
        // The stream that went says how; the other one may still read "Connected".
        const network::ClientStream* failed = FailedStream();
        reason = failed != nullptr ? StateDetailText(static_cast<std::uint32_t>(failed->GetState()), {})
                                   : GetConnectionStatusDetailed();
    }
    return "Connection to the server lost" + (reason.empty() ? std::string() : ": " + reason);
}

bool Client::TakeLoadRequest() {
    const bool pending = mLoadRequested;
    mLoadRequested = false;
    if (!pending || mTessaryURL.empty())
        return false;
    if (NeedsRestartToOpen(mTessaryURL)) {
        BlockWorldSwitch(mTessaryURL);
        return false;
    }
    return true;
}

void Client::HandleConnectionLoss() {
    const double now = Now();
    const bool failed = IsConnectionFailed();
    if (!failed && IsConnectionReady()) {
        mConnectionWasReady = true;
        mConnectionLostText.clear();
    }
    if (!failed)
        mConnectFailureShown = false;
    if (failed && !mConnectionWasReady && !mConnectFailureShown && !mResetPending &&
        !IsLookingForLocalServer()) {
        // The world never arrived: without a line the player would look at an empty sky
        // for ever. Said once per failure, also on standard error (an error line), where
        // a run without a window is read.
        mConnectFailureShown = true;
        mConnectionLostText = ConnectFailureText();
        YQ_LOG_ERROR("Client: on screen: {}", mConnectionLostText);
    }
    if (failed && mConnectionWasReady) {
        // The world this copy showed is gone with its server (for a joined copy, when
        // the copy that started the server ends): the user reads why on the screen
        // instead of looking at a frozen picture.
        mConnectionWasReady = false;
        // The reason the server gave wins: the search for a local server can still show
        // its own status when the loss comes within the frames of the connection. The
        // failure is said: the never-connected line must not replace it in the frames
        // that follow, while the streams stay down.
        mConnectFailureShown = true;
        mConnectionLostText = ConnectionLostText();
        // Also on standard error, where a run without a window is read.
        Logging::TerminalWarnings toTerminal;
        YQ_LOG_WARN("Client: on screen: {}", mConnectionLostText);
    }
    if (!mConnectionLostText.empty()) {
        WriteToScreen(CentredNotice(mConnectionLostText, {1.0f, 0.45f, 0.35f, 1.0f})); // while the loss lasts
    }
    if (!failed) {
        mConnectionArmed = true;
    } else if (mConnectionArmed) {
        mConnectionArmed = false;
        mDisconnectPending = true;
        if (!mResetPending && (!mTessaryURL.empty() || Options()->HasOption("server-ip")) &&
            (mInBackground || mReconnectDeadline > now))
            mReconnectPending = true;
    }
    if (mDisconnectPending) {
        mDisconnectPending = false;
        Disconnect({});
        if (mScene)
            mScene->ClearObjectsById(false);
        if (mResetPending) {
            mResetPending = false;
            if (network::ClientStream* v = GetVoxelStream())
                v->Reset();
            if (network::ClientStream* s = GetSceneStream())
                s->Reset();
            mConnectionError.clear();
            ClearServerStatus();
            // The player is back on the connect screen: no line of the old attempt stays.
            mConnectionLostText.clear();
            {
                std::lock_guard lock(mStatusMutex);
                mConnectStatus.clear();
                mEngineMismatchUrl.clear();
            }
            // The scripts start again: the player is back on the connect screen.
            mLuaReloadRequested = true;
        }
    }
    if (mReconnectPending && !mInBackground) {
        mReconnectPending = false;
        mReconnectDeadline = 0;
        YQ_LOG_INFO("Connection lost across app background/resume - reconnecting to '{}'", RedactURLQuery(mTessaryURL));
        if (!mTessaryURL.empty())
            ConnectToTessary(mTessaryURL);
        else
            ReconnectWithCurrentUrl();
    }
}

// ---- shaders ----------------------------------------------------------------------------------

void Client::ScheduleShaderReload(double seconds) { mShaderReloadAt = GetAppTime() + seconds; }

void Client::ReportSettledShaderCompiles() {
    if (!Shell().shaderCompileTotals)
        return;
    const auto totals = Shell().shaderCompileTotals();
    const double now = GetAppTime();
    if (totals.first != mShaderCompilesSeen.first) {
        mShaderCompilesSeen = totals;
        mShaderCompilesSettleAt = now + 0.5;
        return;
    }
    if (mShaderCompilesSettleAt == 0 || now < mShaderCompilesSettleAt)
        return;
    mShaderCompilesSettleAt = 0;
    const std::uint64_t count = totals.first - mShaderCompilesReported.first;
    const double seconds = totals.second - mShaderCompilesReported.second;
    mShaderCompilesReported = totals;
    if (count != 0)
        YQ_LOG_INFO("GPU shader compiles settled: {} variants in {:.3f} s (total {} in {:.3f} s)", count, seconds,
                    totals.first, totals.second);
}

// ---- phases -----------------------------------------------------------------------------------

void Client::PreUpdate() {
    // The frame's script calls share one budget from here on.
    if (mLuaState->IsOpen())
        mLuaState->BeginFrame();
    const CommandLine& cl = *Options();
    // The HTTP lifetime probe: a self-test of script requests across a Lua reset or a
    // world switch.
    std::int32_t port = cl.GetOptionInt("show-http-world-switch-test-port", 0);
    const bool resetMode = port == 0;
    if (resetMode)
        port = cl.GetOptionInt("show-http-reset-test-port", 0);
    if (port >= 1 && port <= 65535 && !userDataFolder_.IsEmpty()) {
        const FilePath probeFile = userDataFolder_.JoinUTF8(resetMode ? "HttpLifetimeProbe/stale-reset.png"
                                                                      : "HttpLifetimeProbe/stale-world-switch.png");
        const double now = GetAppTime();
        if (mHttpProbeState == 0 && mFullyStarted) {
            http_.StartDownloadResetProbe(port, probeFile.ToUTF8(), scriptsVersion_);
            mHttpProbeState = 1;
            mHttpProbeDeadline = now + 2.0;
        } else if (mHttpProbeState == 1 && now >= mHttpProbeDeadline) {
            if (resetMode) {
                mLuaReloadRequested = true;
                mHttpProbeState = 2;
                mHttpProbeDeadline = now + 5.0;
                YQ_LOG_INFO("HttpResetProbe: requested Lua reset during download");
            } else {
                mHttpProbeState = 3;
                YQ_LOG_INFO("HttpWorldSwitchProbe: switching during pending download");
                ConnectToTessary(cl.GetOptionString("show-http-world-switch-test-url", "localhost"));
                return;
            }
        } else if (mHttpProbeState == 2 && now >= mHttpProbeDeadline) {
            mHttpProbeState = 3;
            if (FileSystem::Exists(probeFile))
                YQ_LOG_WARN("HttpResetProbe: stale download wrote a file");
            else
                YQ_LOG_INFO("HttpResetProbe: PASSED (Lua rebuilt, stale download left no file)");
        }
    }

    // A reload asked for while a received script chunk's files are still being
    // written waits for the last of them: the chunk's own close reloads or asks again.
    if (mLuaReloadRequested && !HasPendingScriptFiles()) {
        ReloadClientLua();
        if (mFullyStarted)
            mSceneResyncRequested = true;
    }

    if (mShaderReloadAt != 0) {
        const double now = GetAppTime();
        // A transfer in flight may still bring shader files: wait for it, but never
        // more than 10 s past the deadline.
        const bool transferring = assetSync_->IsBusy();
        if (now >= mShaderReloadAt && (!transferring || now - mShaderReloadAt >= 10.0)) {
            mShaderReloadAt = 0;
            if (Shell().reloadShaders)
                Shell().reloadShaders();
        }
    }
    ReportSettledShaderCompiles();
    CheckInitialAssetSyncStall();
    {
        Timer t("DEVa/Client Input Routing");
        RouteInput();
    }
}

void Client::EarlyUpdate() {
    YQLog::Get().StartTimer(kFrameZone);
    {
        Timer phase("DEVa/Client - Early Update");
        {
            Timer t("DEVa/Client Connection Results");
            ProcessConnectionEvents();
        }
        if (Shell().standalone) {
            Timer t("DEVa/Client Standalone Connection");
            UpdateStandaloneConnection(GetFrameClock().deltaTime);
        }
        {
            Timer t("DEVa/Client Pending Handoff Results");
            ProcessPendingHandoffResults();
        }
        {
            Timer t("DEVa/Client Periodic Work");
            const double now = GetAppTime();
            if (now >= mNextKeepAlive) {
                // The clock advances whether or not the stream is up, so no burst of
                // keep-alives follows a reconnect.
                mNextKeepAlive = now + 0.5;
                network::ClientStream* scene = GetSceneStream();
                if (scene != nullptr && scene->GetState() == State::Connected)
                    scene->SendMsg(network::NetMsgType::PingRequest, 0, XFile());
            }
            if (now >= mNextMemoryReport) {
                mNextMemoryReport = now + 30.0;
                YQ_LOG_INFO("Memory usage: {} MB, Total memory: {} MB", system::GetWorkingSetMB(),
                            system::GetTotalMemoryMB());
            }
        }
        ApplyVRPassthroughRequest();
        CheckHotKeyCombos();
        if (mLuaState->IsOpen())
            mLuaState->UpdateTimeTable();
        if (!UpdateFrameVR() && Shell().requestExit)
            Shell().requestExit("VR session ended (UpdateFrameVR)");
        {
            Timer t("DEVa/Client Receive Messages");
            ReceiveUIandSyncMessages();
        }
        {
            Timer t("DEVa/Client Callbacks.update()");
            PhaseGuard guard("Client::Callbacks.update", "EarlyUpdate");
            SetProcessState("Call Callbacks.Update");
            if (mLuaState->IsOpen())
                mLuaState->CallbackUpdate(GetFrameClock().deltaTime);
        }
        if (mScene)
            mScene->OnUpdate();
    }
    YQLog::Get().StopTimerAccumulate(kFrameZone);
}

void Client::FixedUpdate() {
    YQLog::Get().StartTimer(kFrameZone);
    {
        Timer phase("DEVa/Client - Fixed Update", true);
        PhaseGuard guard("Client::FixedUpdate", "FixedUpdate");
        if (mLuaState->IsOpen())
            mLuaState->UpdateTimeTable();
        if (mScene)
            mScene->FixedUpdate();
    }
    YQLog::Get().StopTimerAccumulate(kFrameZone);
}

void Client::Update() {
    YQLog::Get().StartTimer(kFrameZone);
    {
        Timer phase("DEVa/Client - Update");
        PhaseGuard guard("Client::Update", "Update");
        if (mLuaState->IsOpen())
            mLuaState->UpdateTimeTable();
        if (mScene) {
            Timer t("DEVa/Client Update Scene");
            mScene->Update();
        }
        PollPendingHandoff();
        if (Shell().setWindowTitle) {
            std::string wanted;
            if (IsConnectionReady()) {
                std::lock_guard lock(mStatusMutex);
                wanted = mConnectStatusDetail;
            }
            // Stored only once the owner thread took it: a title that could not be set
            // is tried again next frame.
            if (wanted != mWindowTitle && Shell().setWindowTitle(wanted))
                mWindowTitle = wanted;
        }
    }
    YQLog::Get().StopTimerAccumulate(kFrameZone);
}

void Client::LateUpdate() {
    YQLog::Get().StartTimer(kFrameZone);
    {
        Timer phase("DEVa/Client - Late Update");
        PhaseGuard guard("Client::LateUpdate", "LateUpdate");
        if (mScene) {
            Timer t("DEVa/Client Late Update Scene");
            mScene->LateUpdate();
        }
        {
            Timer t("DEVa/Client Update Screen Labels");
            UpdateScreenLabels();
        }
        if (mLuaState->IsOpen())
            DeliverHttpResults();
        {
            Timer t("DEVa/Client Update UI");
            // A scale of 0 or below (or none known) counts as 1 there.
            mUI->SetDisplayScale(Shell().displayScale ? Shell().displayScale() : 1.0f);
            // A desktop window reports no safe area: the whole window is safe.
            mUI->SetViewportRect(0, 0, 0, 0);
            mUI->Update(mWindowSize[0], mWindowSize[1]);
        }
        if (Shell().resetFrameWrites)
            Shell().resetFrameWrites();
        {
            Timer t("DEVa/Client Send Messages");
            SendMessages();
        }
        HandleConnectionLoss();
        {
            Timer t("DEVa/Client Lua Garbage Collection");
            if (mLuaState->IsOpen()) {
                if (Options()->GetOptionBool("lua-force-full-gc-cycle", false))
                    mLuaState->CollectGarbage();
                else
                    mLuaState->StepGCIfGrown(2 * 1024 * 1024);
            }
        }
        if (mAudio) {
            // The listener stands where the scene's active camera is and faces as its
            // picture does: up the camera's y axis, forward along its -z axis (the
            // object's `forward`), so the camera's `right` is the listener's right.
            TVector3<float> position{0, 0, 0}, up{0, 1, 0}, forward{0, 0, -1};
            const std::shared_ptr<scene::Camera> camera = mScene ? mScene->GetActiveCamera() : nullptr;
            if (scene::Object* o = camera ? camera->GetObject() : nullptr; o && o->GetTransform()) {
                position = o->GetTransform()->GetWorldPosition();
                const Quatf rotation = o->GetTransform()->GetWorldRotation();
                up = Quat::RotateVector(rotation, up);
                forward = Quat::RotateVector(rotation, forward);
            }
            mAudio->UpdateListener(position, up, forward);
        }
        if (mThrottlingTimer > 0)
            mThrottlingTimer -= static_cast<float>(GetFrameClock().deltaTime);
        if (mCountdown > 0)
            mCountdown -= static_cast<float>(GetFrameClock().unscaledDeltaTime);
        // The end-of-frame step of the Time table: a script's Time.TimeScale reaches
        // the frame clock here, as on the server.
        if (mLuaState->IsOpen())
            mLuaState->ReadTimeScale();
    }
    YQLog::Get().StopTimerAccumulate(kFrameZone);
}

} // namespace yq::studio
