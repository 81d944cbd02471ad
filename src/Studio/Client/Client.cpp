// The client object: construction, Init, Deinit, destruction and the stream slots.

#include "Studio/Client/Client.h"

#include "Audio/AudioTypes.h"
#include "Core/Thread/MemoryReport.h"
#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/File/FileSystem.h"
#include "Core/Misc/UrlRedaction.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/OwnerThread.h"
#include "Core/System/SDLPointer.h"
#include "Core/UI/Input.h"
#include "MUI/UIRenderer.h"
#include "MUI/UITypes.h"
#include "MUI/UIWindowDraw.h"
#include "Render/Effect.h"
#include "Render/PreRender/Resources/Textures/Texture.h"
#include "Network/Stream/NetworkStreams.h"
#include "Scene/Scene.h"
#include "Studio/Client/ClientSession.h"
#include "Studio/Client/StandaloneServer.h"
#include "Studio/Client/StreamSettings.h"
#include "Scene/Script.h"
#include "Core/Asset/Asset.h"

#include <algorithm>
#include <tuple>

namespace yq::studio {

namespace {

ClientShell& ShellSlot() {
    static ClientShell shell;
    return shell;
}

std::unique_ptr<network::ClientStream>& SceneStreamSlot() {
    static std::unique_ptr<network::ClientStream> stream;
    return stream;
}

std::unique_ptr<network::ClientStream>& VoxelStreamSlot() {
    static std::unique_ptr<network::ClientStream> stream;
    return stream;
}

bool IsReadyState(const network::ClientStream* s) {
    if (s == nullptr)
        return false;
    const auto st = s->GetState();
    return st == network::ClientStream::ClientState::ReadyToAcknowledge ||
           st == network::ClientStream::ClientState::Connected;
}

// The client's three asset sources share their options: no list file, sidecars
// written, a client-side source.
void AddClientSource(const FilePath& root, const char* name) {
    Assets::AddSource(root.ToUTF8(), name, false, true, false, true);
}

} // namespace

void Client::SetShell(ClientShell shell) { ShellSlot() = std::move(shell); }
const ClientShell& Client::Shell() { return ShellSlot(); }

network::ClientStream* GetSceneStream() { return SceneStreamSlot().get(); }
network::ClientStream* GetVoxelStream() { return VoxelStreamSlot().get(); }

bool ClientStreamsConnected() { return IsReadyState(GetSceneStream()) && IsReadyState(GetVoxelStream()); }

namespace {

// The UI's pointer shape, text input and scrub pointer go through the input module and
// the platform owner thread.
void InstallUIPlatformHooks(ui::UI& ui) {
    ui::UI::PlatformHooks hooks;
    hooks.setCursor = [](ui::UI::SystemCursor c) {
        return system::RunOnOwner([c] { sdl::SetSystemCursor(c); });
    };
    hooks.textInput = [](bool on) {
        return system::RunOnOwner([on] {
            if (on && !sdl::IsTextInputActive())
                sdl::StartTextInput();
            else if (!on && sdl::IsTextInputActive())
                sdl::StopTextInput();
        });
    };
    hooks.relativeMouse = [](bool on) { Input::Get().SetRelativeMouseMode(on); };
    hooks.warpMouse = [](TVector2<float> p) { Input::Get().WarpMouse(p.x, p.y); };
    ui.SetPlatformHooks(std::move(hooks));
    // The UI holds textures as opaque handles of the asset values, which are the
    // renderer's textures: a texture draws once its first level has a size.
    ui::SetTextureSizeQuery([](const Texture* handle, std::int32_t& w, std::int32_t& h) {
        auto* texture = const_cast<render::Texture*>(reinterpret_cast<const render::Texture*>(handle));
        if (texture == nullptr || !texture->valid)
            return false;
        std::tie(w, h) = texture->GetSize();
        return w > 0 && h > 0;
    });
}

} // namespace

Client::Client()
    : mHandoffResults(std::make_shared<SharedResultQueue<PendingHandoffResult>>()),
      mConnectionEvents(std::make_shared<SharedResultQueue<ConnectionEvent>>()),
      mLuaState(std::make_unique<LuaState>(false, nullptr)), mUI(std::make_unique<ui::UI>(mLuaState.get())),
      mUIRenderer(std::make_unique<ui::UIRenderer>(mUI.get())) {
    YQ_LOG_INFO("Creating Client");
    InstallUIPlatformHooks(*mUI);
    // Servers' scripts run here: debug.traceback is all they get of the debug library.
    mLuaState->SetAllowDebugLibrary(false);
    mLuaState->SetGCMode(
        LuaState::GCModeFromOption(Options()->GetOptionString("lua-gc-mode", "generational"), LuaGCMode::Generational));

    const ClientShell& shell = Shell();
    userDataFolder_ = shell.userDataFolder;
    if (!shell.appDataFolder.IsEmpty())
        mScriptSysFolder = shell.appDataFolder.JoinUTF8("ScriptSys");
    // Without a user-data folder (tools, tests) the client keeps nothing on disk.
    if (!shell.userDataFolder.IsEmpty()) {
        mTessaryFolder = shell.userDataFolder.JoinUTF8("Tessary-Client");
        FileSystem::CreateDir(mTessaryFolder);
        AddClientSource(mTessaryFolder, "Tessary-Client");
        const FilePath common = shell.userDataFolder.JoinUTF8("Common Assets");
        FileSystem::CreateDir(common);
        AddClientSource(common, "Common Assets-Client");
        const FilePath cache = shell.userDataFolder.JoinUTF8("ClientCache");
        FileSystem::CreateDir(cache.JoinUTF8("Http/WorldCovers"));
        AddClientSource(cache, "Client Cache");
        clientCacheFolder_ = cache;
    }
    // Assets stored from the server's transfers reach the initial-sync account and the
    // scripts.
    assetSync_->SetStoredCallback([this](const std::shared_ptr<Asset>& asset) { OnAssetSyncedIn(asset); });
    mScriptReceiver = std::make_unique<scene::ScriptReceiver>();

    SceneStreamSlot() =
        std::make_unique<network::ClientStream>("scene-stream", ClientStreamSettings::ForSceneStream().ToNetwork());
    VoxelStreamSlot() =
        std::make_unique<network::ClientStream>("voxel-stream", ClientStreamSettings::ForVoxelStream().ToNetwork());

    if (!shell.userDataFolder.IsEmpty() && !shell.appDataFolder.IsEmpty()) {
        YQ_LOG_INFO("Copying Lua Api to user data path");
        const FilePath luaApi = shell.userDataFolder.JoinUTF8("LuaApi");
        FileSystem::CreateDir(luaApi);
        Assets::CopyFolder(shell.appDataFolder.JoinUTF8("Studio/LuaApi").ToUTF8(), luaApi.ToUTF8(),
                           FileSystem::Recursive | FileSystem::OverwriteExisting);
    }
    CopyWorkspaceIfMissing(mTessaryFolder);

    const double now = GetAppTime();
    mNextKeepAlive = now + 0.5;
    mNextMemoryReport = now + 30.0;
}

Client::~Client() {
    mHandoffResults->Close();
    mConnectionEvents->Close();
    Deinit();
    http_.Shutdown();
}

const CommandLine* Client::Options() const { return &CommandLine::ProcessWide(); }

void Client::Mark(const char* name) const {
    if (Shell().mark)
        Shell().mark(name);
}

void Client::SetProcessState(const char* text) {
    if (mScene)
        mScene->SetProcessState(text);
}

bool Client::Init(bool skipSources) {
    YQ_LOG_INFO("Init Client");
    Mark("Client::Init entered");
    const ClientShell& shell = Shell();

    InitUrlTessaryLink(skipSources);
    Mark("Client URL initialized");

    if (!mTessaryFolder.IsEmpty()) {
        // Every start begins with an empty "Tessary-Client": files of an earlier run
        // (or put there by hand) never reach this run's scripts.
        Assets::DeletePath(mTessaryFolder.ToUTF8());
        FileSystem::CreateDir(mTessaryFolder);
        if (shell.copyTessaryAIFiles)
            shell.copyTessaryAIFiles(mTessaryFolder, true);
    }
    Mark("Client tessary folder prepared");

    mEula.clear();
    if (!shell.appDataFolder.IsEmpty())
        Assets::ReadTextFile(shell.appDataFolder.JoinUTF8("UI/EULA.txt").ToUTF8(), mEula);
    LoadCredits();
    Mark("Client static files loaded");

    YQ_LOG_INFO("Create Client Scene");
    ++mLuaGeneration;
    mScene.reset();
    mScene = std::make_unique<scene::Scene>("ClientScene", mLuaState.get(), shell.updateDispatcher, shell.scheduler,
                                            nullptr, false, const_cast<CommandLine*>(Options()));
    mScene->SetTessaryFolders(mTessaryFolder, FilePath());
    mScene->SetViewportSize(mViewportSize[0], mViewportSize[1]);
    Mark("Client scene created");

    mAudio = audio::Audio::Create();
    const ConfigMapBasic* config = ConfigMapBasic::GetGlobal();
    mAudio->SetMasterVolume(config ? config->GetFloat("Editor/MasterVolume", 0.5f) : 0.5f);
    mAudio->SetSoundVolume(config ? config->GetFloat("Editor/SoundVolume", 1.0f) : 1.0f);
    mAudio->SetMusicVolume(config ? config->GetFloat("Editor/MusicVolume", 1.0f) : 1.0f);
    Mark("Client audio initialized");

    const std::string defines = config ? config->GetString("Graphics/VArezed/Defines", "") : std::string();
    if (defines != render::GetGraphicsOptionDefines()) {
        render::SetGraphicsOptionDefines(defines);
        ScheduleShaderReload(0.1);
    }

    OpenClientLua();
    Mark("Client Lua initialized");

    mUI->Init(shell.appDataFolder.ToUTF8());
    mUI->PostInit();
    // The defined windows wait hidden until opened; only the start-up ones show.
    mUI->ShowStartupWindows();
    const std::int32_t probePort = Options()->GetOptionInt("show-shutdown-http-test-port", 0);
    if (probePort >= 1 && probePort <= 65535)
        http_.StartShutdownProbe(probePort);
    Mark("Client UI initialized");
    mUI->EnsureDockSpace();
    Mark("Client UI app-start complete");
    mUI->SetAdaptiveScale(config ? config->GetBool("UI/AdaptiveScale", false) : false);
    mUI->SetUseDisplayScale(config ? config->GetBool("UI/UseDisplayScale", true) : true);
    mUI->SetUserScale(config ? config->GetFloat("UI/UserUIScale", 1.0f) : 1.0f);

    initialized_ = true;
    return !mTessaryFolder.IsEmpty() && mFolderWatcher.Init(mTessaryFolder);
}

void Client::Deinit() {
    // A connect task still running stops at its next check; it holds the client and the
    // streams until then.
    ++mConnectGeneration;
    mConnectCanceled.store(true);
    WaitForConnectTasks();
    // The end is this program's own: once one stream has gone, the server may close the
    // other (and a local server with no client left ends by itself) before this client
    // gets to it, and neither is a loss.
    for (auto* slot : {&VoxelStreamSlot(), &SceneStreamSlot()})
        if (*slot)
            (*slot)->ExpectClose();
    if (mStandaloneProcess)
        mStandaloneProcess->ExpectStop();
    if (auto& v = VoxelStreamSlot())
        v->Disconnect();
    if (auto& s = SceneStreamSlot())
        s->Disconnect();
    VoxelStreamSlot().reset();
    SceneStreamSlot().reset();
    mFolderWatcher.Stop();
    if (mScene) {
        // Objects go while the Lua state still runs, then its garbage is collected.
        mScene->ForceDestroyAllObjects();
        if (mLuaState && mLuaState->IsOpen())
            mLuaState->CollectGarbage();
    }
    // The device's eye images go while the renderer and the UI still exist.
    DropVRDevice();
    if (mUI)
        mUI->Shutdown();
    // The labels window went with the UI; table-form labels go before their state.
    DropScreenLabelTables();
    mScreenLabelsWindow.reset();
    mScreenLabelWidgets.clear();
    mScreenLabelLastUse.clear();
    mScreenLabelStyles.clear();
    if (mLuaState)
        mLuaState->CloseLua();
    // Every shutdown counts as a change of content, scene or not: whatever the render
    // phase keyed on the old generation is stale from here.
    ++mLuaGeneration;
    mScene.reset();
    // The server this client started goes with it.
    if (mStandaloneProcess)
        mStandaloneProcess->Stop(5.0);
}

std::vector<FileSystemWatcher::Event> Client::GetChangedFiles() {
    if (!mFolderWatcher.IsRunning())
        return {};
    return mFolderWatcher.TakeEvents();
}

std::array<std::int32_t, 4> Client::GetViewPanelRect() const {
    return mUI ? mUI->GetViewPanelRect() : std::array<std::int32_t, 4>{0, 0, 0, 0};
}

void Client::OnWindowResize(std::int32_t width, std::int32_t height, float viewportWidth, float viewportHeight,
                            float renderWidth, float renderHeight) {
    mWindowSize[0] = width;
    mWindowSize[1] = height;
    // The shell hands the sizes over every frame: the cameras follow only a change (a
    // camera made active later takes the stored size then).
    const bool viewportChanged = viewportWidth != mViewportSize[0] || viewportHeight != mViewportSize[1];
    mViewportSize[0] = viewportWidth;
    mViewportSize[1] = viewportHeight;
    mRenderSize[0] = renderWidth;
    mRenderSize[1] = renderHeight;
    Input::Get().SetWindowSize(width, height);
    // Every camera of the client's scene draws with the viewport's aspect.
    if (mScene && viewportChanged)
        mScene->SetViewportSize(viewportWidth, viewportHeight);
}

std::uint64_t Client::RequestScreenshot(std::int32_t width, std::int32_t height, std::int32_t quality) {
    screenshot_ = ScreenshotCapture{true, ++screenshotCounter_, width, height, quality, false, {}};
    return screenshot_.requestId;
}

void Client::OnScreenshotCaptured(std::vector<std::uint8_t> jpeg) {
    screenshot_.pending = false;
    screenshot_.bytes = std::move(jpeg);
    screenshot_.done = true;
    // The capture a server's screenshot request asked for goes back to the server.
    if (mMcpCaptureId != 0 && screenshot_.requestId == mMcpCaptureId) {
        mMcpCaptureId = 0;
        if (screenshot_.bytes.empty())
            FailPendingCapture("screenshot capture failed");
        else
            CompletePendingCapture(std::string(screenshot_.bytes.begin(), screenshot_.bytes.end()));
    }
}

Client::CaptureCamera Client::GetCaptureCamera() const {
    CaptureCamera out;
    if (!screenshot_.pending || mMcpCaptureId == 0 || screenshot_.requestId != mMcpCaptureId)
        return out;
    out.fromServer = true;
    out.useCurrentCamera = mScreenshotRequest.useCurrentCamera;
    std::copy(mScreenshotRequest.camera, mScreenshotRequest.camera + 3, out.position);
    std::copy(mScreenshotRequest.camera + 3, mScreenshotRequest.camera + 6, out.rotation);
    out.frameTarget = mScreenshotRequest.frameTarget;
    out.target = mScreenshotRequest.target;
    out.distance = mScreenshotRequest.distance;
    return out;
}

void Client::FailServerCapture(const std::string& reason) {
    if (!screenshot_.pending || mMcpCaptureId == 0 || screenshot_.requestId != mMcpCaptureId)
        return;
    screenshot_.pending = false;
    screenshot_.done = true;
    screenshot_.bytes.clear();
    mMcpCaptureId = 0;
    FailPendingCapture(reason);
}

std::string Client::StartAISession() {
    // The agent reaches this client through the MCP service in the client role; the
    // shell checks for it, writes its files and opens its terminal.
    if (Shell().startAISession)
        return Shell().startAISession(mTessaryFolder);
    if (Shell().startMcp)
        Shell().startMcp();
    return {};
}

void Client::GetMemoryUsage(MemoryReport& report) const {
    // The windows' trees and the UI record, and the rows of its fonts and atlas, its
    // configuration and its render objects.
    if (mUI)
        mUI->AddStats(report);
    if (mAudio)
        mAudio->GetMemoryUsage(report);
    std::uint64_t queued = 0;
    if (network::ClientStream* stream = GetSceneStream())
        if (network::IKqClient* connection = stream->GetClient())
            queued = connection->GetSendQueueSize();
    report.AddCount("Net Send Queue", queued);
}

} // namespace yq::studio
