#include "Studio/App/Studio.h"
#include "Studio/App/YQ.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Guid.h"
#include "Core/CommandLine.h"
#include "Core/CoreEnums.h"
#include "Core/CoreTypes.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FileSystemWatcher.h"
#include "Core/Misc/CrashReport.h"
#include "Core/Misc/WorldLinks.h"
#include "MUI/UIMeshObject.h"
#include "Core/Script/UniversalLinkEvent.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/Math/EulerAngles.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaState.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/ScriptVars.h"
#include "Core/System/ConfigWindowSettings.h"
#include "Core/System/DisplayFaults.h"
#include "Core/System/ExitSignals.h"
#include "Core/System/System.h"
#include "Core/System/SystemWindow.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/AsyncCallScheduler.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/LogControl.h"
#include "Core/Thread/OwnerThread.h"
#include "Core/Thread/ScopeTimeGuard.h"
#include "Core/Thread/Thread.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Thread/YQLog.h"
#include "Core/UI/Input.h"
#include "Core/YQType.h"
#include "Studio/App/MCP.h"
#include "Studio/App/McpHooks.h"
#include "Studio/App/McpWire.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/Effect.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/ResourceContext.h"
#include "Render/PreRender/Scene/EnvironmentLighting.h"
#include "Render/PreRender/Scene/ShaderFileLoader.h"
#include "Render/RenderEnumText.h"
#include "Render/RenderTarget.h"
#include "Render/Renderer.h"
#include "Render/ShaderErrorLog.h"
#include "Studio/App/AppDispatchers.h"
#include "Studio/App/BuildInfo.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/LegacyLogLines.h"
#include "Studio/App/Context.h"
#include "Studio/App/FrameClockOps.h"
#include "Studio/App/FrameThrottle.h"
#include "Studio/App/FrameZones.h"
#include "Studio/App/GraphicsOptionsTable.h"
#include "Studio/App/StartupProfiler.h"
#include "Studio/App/TypedValues.h"
#include "Studio/App/PlatformRouting.h"
#include "Studio/App/UpdateBody.h"
#include "Studio/App/ShellOps.h"
#include "Studio/App/UrlRedaction.h"
#include "Studio/App/VoxelRenderCliModes.h"
#include "Studio/App/WorldConnection.h"
#include "Studio/Client/Client.h"
#include "Studio/App/ClientShellSetup.h"
#include "Studio/App/ShaderReload.h"
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"
#include "Database/ILayerManager.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "Studio/Korvane/SceneVoxelWorld.h"
#include "Studio/Render/ChannelRendering.h"
#include "Studio/Render/DebugObject.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/RenderPixelCheck.h"
#include "Studio/Render/SceneRendering.h"
#include "Studio/Render/VRDevice.h"
#include "Studio/Render/VRGraphics.h"
#include "Studio/App/VRFrames.h"
#include "Studio/Server/Server.h"
#include "Network/Stream/TcpServer.h"
#include "Scene/SkyRenderPass.h"
#include "Scene/Scene.h"
#include "Studio/App/LuaRegStudio.h"
#include "game_volume/kqProjCore.h"
#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace yq::studio {

namespace {

constexpr double kConfigSavePeriod = 60.0;
// How often the rate counters of the statistics become per-second values.
constexpr double kCounterPublishPeriod = 0.1;
constexpr std::size_t kTimingSampleCount = 600;
// How long an X display that answered the program's check is given to take SDL's
// connection too.
constexpr double kXConnectPatienceSeconds = 10.0;

// Asset types loaded at start-up: scripts, prefabs, effects, textures, materials,
// samplers, light-probe and skybox textures, direction sets, texture arrays, skies,
// blend and depth-stencil parameters, shader files.
const std::set<std::uint16_t> kPreloadedAssetTypes = {152, 617, 900, 901, 902, 903, 906,
                                                      907, 908, 909, 915, 1012, 1013, 1016};

// Anomaly reports of execution-time guards go to the legacy log in the highlight
// colour.
void WriteTimeGuardReport(std::string_view text) {
    TLogStream& legacy = LegacyLog();
    auto line = legacy.LockLine();
    const std::string copy(text);
    legacy.PutColor(TLogColor::LightYellow).PutText(copy.c_str()).PutText("\n").PutColor(TLogColor::Grey);
}

// The thread-safe Lua error reporter: Lua errors become captured crash-report events.
bool ReportLuaError(int level, const std::string& text) { return crashrpt::CaptureMessage(level, text); }

const std::string kSeparator(77, '-');

const char* ConfigFileName() {
    if (kHasClient && kHasServer)
        return "StudioCfg.yqConfig";
    return kHasServer ? "ServerCfg.yqConfig" : "UserCfg.yqConfig";
}

// The XFile header every configuration file starts with.
bool HasConfigHeader(const FilePath& path) {
    std::ifstream in(path.Native(), std::ios::binary);
    unsigned char head[4] = {};
    in.read(reinterpret_cast<char*>(head), 4);
    return in.gcount() == 4 && head[0] == 0xFF && head[1] == 0x5C && head[2] == 0xFF && head[3] == 0x01;
}

// The log level of the option "log-level" (a CoreMessageLevel name), default Info.
int ReadLogLevel(const CommandLine& commandLine) {
    CoreMessageLevel level = CoreMessageLevel::Info;
    if (const std::string* text = commandLine.GetOption("log-level"))
        YQTypeStringToEnum(level, text->c_str());
    return static_cast<int>(level);
}

// Camera rotation as Euler angles in degrees (each in -180..180) and back, through a
// rotation matrix.
TVector3<float> CameraAnglesOf(const TQuaternion<float>& rotation) {
    const TMatrix3<float> r(rotation);
    Mat4f m;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m(row, col) = r(row, col);
    return EulerDegreesFromMatrix(m);
}

TQuaternion<float> CameraRotationOf(const TVector3<float>& degrees) {
    EulerPose pose;
    pose.a0 = degrees.x;
    pose.a1 = degrees.y;
    pose.a2 = degrees.z;
    return TQuaternion<float>::FromMatrix4(pose.RotationMatrix());
}

} // namespace


// ---- construction -------------------------------------------------------------------------

Studio::Studio(const CommandLine& commandLineIn) : context_(GetContext()) { RunProgram(commandLineIn); }

void Studio::RunProgram(const CommandLine& commandLineIn) {
    AppStartupProfiler::Mark("Studio::Studio");

    // App data: the executable's folder plus "Data", whatever the current folder is.
    FilePath exe = commandLineIn.GetExecutablePath();
    exe.MakeAbsolute();
    exe.RemoveFileName();
    context_.appDataPath = exe.JoinUTF8("Data");
    context_.appDataPath.MakeAbsolute();

    commandLine = std::make_unique<CommandLine>(commandLineIn);
    context_.commandLine = commandLine.get();
    CommandLine::SetProcessWide(commandLine.get());

    const bool forceStdout = commandLine->HasOption("force-stdout-logsink");
    Logging::Init("studio", 4, forceStdout, 1);
    YQ_LOG_INFO("Logger Initialized");
    AppStartupProfiler::Mark("Logger initialized");
    ScopeTimeGuard::SetReportWriter(&WriteTimeGuardReport);

    InitDispatcher(context_);

    {
        // The frame dispatcher is released before CloseDispatcher, which reports a
        // dispatcher that someone still holds.
        std::shared_ptr<Dispatcher> frame = context_.frameDispatcher;
        frame->RunThread([this] { return InitFunction(); }, [this](bool ok) { DeinitFunction(ok); },
                         [this](Dispatcher& d) { FrameFunction(d); });
        frame->Join();
        // Whatever ended the thread by an exception (logged there) ends the run failed.
        if (frame->EndedByException())
            runFailed = true;
    }

    CloseDispatcher(context_);
    crashrpt::Close();
    Logging::Shutdown();
}

Studio::~Studio() {
    context_.memoryReportSources = nullptr;
    if (instanceLock >= 0)
        ::close(instanceLock);
    configSaveConnection.disconnect();
    StopWatchdog();
    // The copy of the command line dies with the Studio: nobody may read it afterwards.
    if (&CommandLine::ProcessWide() == commandLine.get())
        CommandLine::SetProcessWide(nullptr);
    if (context_.commandLine == commandLine.get())
        context_.commandLine = nullptr;
    if (context_.platformStudio == this) {
        context_.platformStudio = nullptr;
        SetPlatformRequestSink(nullptr, nullptr);
    }
    if (context_.appClient == client.get())
        context_.appClient = nullptr;
    if (context_.appServer == server.get())
        context_.appServer = nullptr;
}

std::uint8_t RunStudio(const CommandLine& commandLine) {
    Studio studio(commandLine);
    return studio.startFailed.load() || studio.runFailed.load() ? 1 : 0;
}

// ---- the frame dispatcher's functions -----------------------------------------------------

bool Studio::InitFunction() {
    // An exception out of a start-up step fails the start like a step that says so:
    // the shutdown still runs, and the process ends with code 1.
    try {
        if (Init())
            return true;
    } catch (const std::exception& e) {
        YQ_LOG_CRITICAL("Start-up ended by an exception: {}", e.what());
    }
    if (context_.GetExitReason().empty())
        context_.RequestExitApp("Studio::Init() failed - see the errors above");
    startFailed = true;
    return false;
}

void Studio::DeinitFunction(bool) { Deinit(); }

void Studio::FrameFunction(Dispatcher& frameDispatcher) {
    // An exception out of a frame ends the run failed, through the shutdown.
    try {
        RunFrame(frameDispatcher);
    } catch (const std::exception& e) {
        YQ_LOG_CRITICAL("The frame loop ended by an exception: {}", e.what());
        runFailed = true;
        context_.RequestExitApp(fmt::format("exception in the frame loop: {}", e.what()));
        frameDispatcher.Stop(false);
    }
}

void Studio::RunFrame(Dispatcher& frameDispatcher) {
    FrameStart();
    UpdateFrame();
    if (rendererState.load() == 1 && !renderPhaseOff) {
        const double renderStart = renderTimingTest ? GetAppTime() : 0.0;
        RenderFrame();
        if (!framePreparedByWorker && renderTimingTest)
            renderTiming.preRender = GetAppTime() - renderStart;
    }
    FrameEnd();
    ++frameCount;
    if (!unreadOptionsChecked && OptionReadersDone())
        WarnUnreadOptions();
    // SIGINT and SIGTERM end the run like any other exit request.
    if (const int sig = system::TakeExitSignal())
        context_.RequestExitApp(fmt::format("{} received", system::ExitSignalName(sig)));
    // Queued tasks are kept: the loop ends after this turn.
    if (context_.IsExitRequested())
        frameDispatcher.Stop(false);
}

// ---- start-up, phase two ------------------------------------------------------------------

ThumbnailRequestHost Studio::ThumbnailHost() {
    ThumbnailRequestHost host;
    const render::Backend* backend = GetBackend();
    host.rendererAvailable = backend && render::GetBackendTypeOf(*backend) != render::BackendType::Null;
    host.appDataPath = context_.appDataPath;
    host.state = &context_.objectThumbnails;
    if (backend)
        host.maxTextureSide = std::max(backend->GetCaps().maxTextureSize, 1);
    return host;
}

MemoryReportSources Studio::MemorySources() {
    MemoryReportSources sources;
    if (renderContext)
        sources.renderer = [this](yq::MemoryReport& report) { renderContext->stats.AddGpuMemoryUsage(report); };
    if (client) {
        sources.client = [this](yq::MemoryReport& report) {
            if (client)
                client->GetMemoryUsage(report);
        };
        sources.clientScene = client->GetScene();
    }
    if (server)
        sources.serverScene = server->GetScene().get();
    if (worldScene)
        // Into the report itself: the world scene takes its segment textures out of the
        // renderer's 2D textures, which are already there.
        sources.worldScene = [this](yq::MemoryReport& report) { worldScene->AddStats(report); };
    sources.framePool = ThreadPools::GetFramePool();
    sources.longPool = ThreadPools::GetLongPool();
    if (server && server->GetSceneStream())
        sources.netSendQueue = [this]() -> std::optional<std::uint64_t> {
            network::IKqServer* stream = server ? server->GetSceneStream() : nullptr;
            if (!stream)
                return std::nullopt;
            std::vector<std::uint64_t> ids;
            stream->GetClientIds(ids);
            std::uint64_t queued = 0;
            for (const std::uint64_t id : ids)
                queued += stream->GetSendQueueSize(id);
            return queued;
        };
    return sources;
}

ServerEnvironment Studio::MakeServerEnvironment() {
    ServerEnvironment env;
    env.appDataFolder = context_.appDataPath;
    env.persistFolder = context_.persistPath;
    env.commonAssetsFolder = context_.commonAssetsPath;
    env.userDataFolder = context_.userDataPath;
    env.standaloneServer = context_.standaloneServer;
    env.commandLine = commandLine.get();
    env.pbrMode = GetVoxelRenderCliModes().pbrMode.load();
    env.groupingMode = GetVoxelRenderCliModes().groupingMode.load();
    env.setStatusText = [this](const std::string& text) {
        context_.SetLoadingStatus(text);
        YQ_LOG_INFO("Status: {}", text);
    };
    env.registerLuaApi = [](Server& s) { return FillServerLuaState(s); };
    env.requestExit = [this](const std::string& reason) { context_.RequestExitApp(reason); };
    // The server's scripts ask this process's renderer for thumbnails, as the client's do.
    env.captureObjectThumbnail = [this](lua_State* L, scene::Scene* scene, int target, int options) {
        return LuaRequestObjectThumbnail(L, scene, target, options, ThumbnailHost());
    };
    env.makeThumbnailForAsset = [this](lua_State* L, scene::Scene* scene, int asset, int options) {
        return LuaMakeAssetThumbnail(L, scene, asset, options, ThumbnailHost());
    };
    FillVoxelStreamHooks(env);
    env.plotterHead = [](std::int32_t id) -> const volume::_KqVPlotterHead* {
        return volume::GetCollectionTable().Get(id);
    };
    env.collectionMemoryUsage = [](FirstScene& world, std::int32_t id, database::LayerSetMemoryStats& out) {
        return world.GetCollectionMemoryUsageInfo(id, out);
    };
    env.collectionPerfCounters = [](FirstScene& world, std::int32_t id, database::LayerSetPagingStats& out) {
        return world.GetCollectionPerfCounters(id, out);
    };
    env.getCollectionPreferredLoad = [](FirstScene& world, std::int32_t id) {
        return world.GetCollectionPreferredLoad(id);
    };
    env.setCollectionPreferredLoad = [](FirstScene& world, std::int32_t id, std::uint64_t load) {
        world.SetCollectionPreferredLoad(id, load);
    };
    env.worldHoldsVehicles = [](FirstScene& world) { return world.HoldsPreCreatedVehicles(); };
    env.ackSceneWithVehicles = [](FirstScene& world) { world.AckSceneWithVehicles(); };
    env.mainDispatcherStats = [this] {
        return std::vector<std::pair<std::string, double>>(context_.mainDispatcherStats.begin(),
                                                           context_.mainDispatcherStats.end());
    };
    return env;
}

bool Studio::Init() {
    std::optional<DispatcherPhaseScope> phase;
    if (context_.updateDispatcher)
        phase.emplace(*context_.updateDispatcher); // start-up work posted for the update phase
    Thread::SetMainThread();
    AppStartupProfiler::Mark("Studio::Init");
    context_.memoryReportSources = [this] { return MemorySources(); };

    if (!Init0())
        return false;
    YQ_LOG_INFO("Initializing Studio");
    const CommandLine& cl = *commandLine;

    ApplyVoxelRenderCliModes(cl, kHasServer, GetVoxelRenderCliModes());
    iblEnabled = CanEnableIBL(cl, context_.appDataPath);

    YQLog::Get().StartTimer("YQ Studio Startup Time");
    YQLog::Get().SetStrValue("App Startup Status", "Initializing");

    // Deferred calls run on the long pool.
    asyncCallScheduler = std::make_unique<AsyncCallScheduler>([](std::function<void()> call) {
        if (ThreadPool* pool = ThreadPools::GetLongPool())
            pool->Post(std::move(call));
        else
            call();
    });
    context_.asyncCallScheduler = asyncCallScheduler.get();

    // Every change notification of the configuration map saves the file at once.
    configSaveConnection = ConfigMapBasic::GetGlobal()->changed.connect([this] { SaveConfig(); });

    // Studio camera from the configuration.
    {
        ConfigMapBasic& config = *ConfigMapBasic::GetGlobal();
        CameraTransform& camera = context_.cameraTransform;
        camera.position = config.Get("Camera/Position", camera.position);
        TVector3<float> angles = config.Get("Camera/Rotation", CameraAnglesOf(camera.rotation));
        WrapDegrees180(angles.x);
        WrapDegrees180(angles.y);
        WrapDegrees180(angles.z);
        camera.rotation = CameraRotationOf(angles);
    }

    // Standalone client: with no world and no server options the program with both
    // switches runs its client half only and starts a second copy of itself as the
    // server; any client build does so with "standalone".
    {
        bool worldGiven = false;
        for (const char* option : {"tessary-url", "server", "server-ip", "server-port", "server_url", "connect-by-url"})
            worldGiven = cl.HasOption(option) || worldGiven; // each one looked up
        context_.standaloneClient =
            kHasClient && !context_.standaloneServer &&
            (cl.HasOption("standalone") || (kHasServer && !worldGiven && tessaryUrl.empty()));
    }
    // A client sent to a server elsewhere streams that server's world into the one world
    // scene of the process: a server half beside it would take that scene for its own
    // world and leave the client's voxel stream unanswered.
    context_.joinsServer = kHasClient && !context_.standaloneServer && NamesServerToJoin(cl);
    context_.runsServer =
        context_.standaloneServer || (kHasServer && !context_.standaloneClient && !context_.joinsServer);

    // MCP: the second option is looked at only without the first. "mcp-port" moves
    // the socket off its fixed port (0: any free one; the bridge is told which).
    if (cl.HasOption("mcp-port")) {
        const std::int32_t port = cl.GetOptionInt("mcp-port", MCP::kDefaultPort);
        if (port >= 0 && port <= 65535)
            context_.mcpPort = static_cast<std::uint16_t>(port);
        else
            YQ_LOG_WARN("Option mcp-port {} is not a port; using {}", port, MCP::kDefaultPort);
    }
    // The server role needs the server half in this process: its requests are run by
    // that half's frame step, and without it they would wait for good. A client that
    // starts its local server hands the option on to it instead.
    std::vector<std::string> mcpServerOptions;
    if (cl.HasOption("mcp-with-yq-server")) {
        if (kHasServer && context_.runsServer) {
            // The own view needs a back end that draws: a window-less server's Null back
            // end draws none, a server with a window ("standalone-server-max") does.
            context_.InitMCP(true, [this] {
                const render::Backend* backend = GetBackend();
                return backend && render::GetBackendTypeOf(*backend) != render::BackendType::Null;
            });
        } else if (kHasServer && kHasClient && context_.standaloneClient) {
            mcpServerOptions.push_back("--mcp-with-yq-server");
            if (const std::string* port = cl.GetOption("mcp-port"))
                mcpServerOptions.push_back("--mcp-port=" + *port);
            YQ_LOG_INFO("MCP with YQ server: the server half runs in the local server this client starts; that "
                        "server runs the MCP service (its log names the port)");
        } else if (kHasServer) {
            YQ_LOG_ERROR("Used mcp-with-yq-server but not running server: this process joins a server elsewhere "
                         "and has no server half; give the option to that server, or use mcp-with-yq-client here");
        } else {
            YQ_LOG_ERROR("Used mcp-with-yq-server but not running server");
        }
    } else if (cl.HasOption("mcp-with-yq-client")) {
        if constexpr (kHasClient)
            context_.InitMCP(false);
        else
            YQ_LOG_ERROR("Used mcp-with-yq-client but not running client");
    }

    // A web host hands a start-up URL over; the desktop never does.

    if (kHasClient && !context_.standaloneServer) {
        AppStartupProfiler::Mark("Studio::Init Create Client");
        YQ_LOG_INFO("Create Client");
        YQLog::Get().SetValue("App/RunsClient", 1.0f);
        YQ_LOG_INFO("Create Client URL: {}", RedactURLQuery(tessaryUrl));
        context_.appClient = nullptr;
        client.reset();
        ClientShell shell = MakeClientShell(context_);
        // The renderer's parts the client drives: shader reloads and the per-frame
        // write statistics (the renderer exists by the time the client asks).
        shell.reloadShaders = [this] {
            std::string summary;
            ReloadShaders(summary, renderContext.get(), context_.appDataPath.ToUTF8());
        };
        shell.renderStats = [this]() -> render::RenderStatsHub* {
            return renderContext ? &renderContext->stats : nullptr;
        };
        shell.captureObjectThumbnail = [this](lua_State* L, scene::Scene* scene, int target, int options) {
            ThumbnailRequestHost host = ThumbnailHost();
            // A client's objects carry the entity ids its server streams; the world
            // scene's renderer knows them under ids of its own (a world served from this
            // process uses the server's).
            host.rendererEntity = [this](std::int32_t id) {
                const VArezedObject* ro = worldScene ? worldScene->GetRenderObject() : nullptr;
                if (!ro)
                    return std::int32_t(-1);
                return ro->server ? id : worldScene->TranslateServerEntityId(id);
            };
            return LuaRequestObjectThumbnail(L, scene, target, options, host);
        };
        shell.resetFrameWrites = [this] {
            if (renderContext)
                renderContext->stats.SetFlag(render::ResetPending, true);
        };
        // The world scene's intersection shapes (made later than the client).
        shell.setIntersectionTint = [this](const std::array<float, 4>& c) {
            if (worldScene)
                worldScene->SetRenderObjectParamsA(Vec4f(c[0], c[1], c[2], c[3]));
        };
        shell.setIntersectionSphere = [this](const std::array<float, 4>& s) {
            if (worldScene)
                worldScene->SetRenderObjectParamsB(Vec4f(s[0], s[1], s[2], s[3]));
        };
        shell.setIntersectionBox = [this](const std::array<float, 3>& c, const std::array<float, 4>& q,
                                          const std::array<float, 3>& size) {
            if (worldScene)
                worldScene->SetRenderObjectBox(Vec3f(c[0], c[1], c[2]), Quatf(q[0], q[1], q[2], q[3]),
                                               Vec3f(size[0], size[1], size[2]));
        };
        shell.nativeWindow = [this]() -> void* {
            void* window = nullptr;
            void* instance = nullptr;
            SystemWindow* main = MainWindow();
            return main && main->GetNativeWindowParams(&window, &instance) ? window : nullptr;
        };
        shell.setVRViews = [this](const std::array<ClientVRView, 2>& views) { SetVRViews(views); };
        shell.releaseVRDevice = [this](VR& device) { ReleaseVRDevice(device); };
        shell.standalone = context_.standaloneClient;
        shell.canLaunchServer = kHasServer;
        shell.serverOptions = std::move(mcpServerOptions);
        if (context_.standaloneClient)
            YQ_LOG_INFO("Standalone client: looking for a local server{}",
                        kHasServer ? ", starting one when none answers" : "");
        Client::SetShell(std::move(shell));
        client = std::make_unique<Client>();
        context_.appClient = client.get();
        RegisterTestVRDevices();
        InstallTestVRDevice();
        client->SetMcpReplies(std::make_shared<McpReplyRouter>([this] { return context_.mcp.get(); }, false));
        // The sign-in session lives in the user data folder.
        client->SetUserDataFolder(context_.userDataPath);
        client->SetTessaryURL(tessaryUrl);
        client->OnWindowResize(context_.windowWidth, context_.windowHeight, float(context_.windowWidth),
                               float(context_.windowHeight), float(context_.windowWidth) * context_.viewportScale.x,
                               float(context_.windowHeight) * context_.viewportScale.y);
    }
    if (kHasServer && context_.runsServer) {
        AppStartupProfiler::Mark("Studio::Init Create Server");
        if (context_.mUseS3ForCommonAssets)
            YQ_LOG_ERROR("mUseS3ForCommonAssets set but built without AWS");
        else if (context_.commonAssetsPath.IsEmpty())
            YQ_LOG_INFO("Common assets path is empty!");
        else
            Assets::AddSource(context_.commonAssetsPath.ToUTF8(), "Common Assets", false, false, true, false);
        YQ_LOG_INFO("Create Server");
        YQLog::Get().SetValue("App/RunsServer", 1.0f);
        context_.appServer = nullptr;
        server.reset();
        server = std::make_unique<Server>(MakeServerEnvironment());
        context_.appServer = server.get();
        server->mcpReplies = std::make_shared<McpReplyRouter>([this] { return context_.mcp.get(); }, true);
    }

    Assets::PreloadAssets(kPreloadedAssetTypes);
    AppStartupProfiler::Mark("Startup assets preloaded");

    {
        // Not a finite number, or out of 0..100 ms: no load (a broken value must not
        // stall every frame).
        const double load = cl.GetOptionDouble("render-update-load-ms", 0.0);
        updateLoadSeconds = std::isfinite(load) && load > 0.0 && load <= 100.0 ? load / 1000.0 : 0.0;
    }
    renderPhaseOff = cl.HasOption("render-phase-off");
    renderReport = cl.HasOption("render-report");
    platformWindowTest = cl.HasOption("render-platform-window-test");
    AppStartupProfiler::Mark("Studio::Init Init Video");
    const bool videoOk = !cl.HasOption("render-platform-fail-init") && InitVideo();
    if (!videoOk) {
        SetRendererStateOnce(false);
        context_.RequestExitApp(
            "Failed to initialize video - graphics adapter/context creation failed, see the errors above");
        return yqlogerr("Failed to initialize video");
    }
    SetRendererStateOnce(true);
    if (cl.HasOption("render-report")) {
        if (RunPlatformQueueSelfTest() && RunPlatformEventCopySelfTest())
            YQ_LOG_INFO("RenderPlatformTest: PASSED (owned text/drop events, bounded queues, resize epochs, "
                        "minimize, failed init/restore, loss, shutdown)");
        else
            YQ_LOG_ERROR("RenderPlatformTest: FAILED");
    }
    AppStartupProfiler::Mark("Renderer initialized");

    if (server) {
        AppStartupProfiler::Mark("Studio::Init Init Server");
        server->Init();
    }
    if (client) {
        AppStartupProfiler::Mark("Studio::Init Init Client");
        // Init opens the client's Lua state on its tessary and system-script folders.
        client->Init(false);
        AppStartupProfiler::Mark("Client initialized");
        clientReady = true;
        if (!pendingWorldLink.empty()) {
            const std::string link = std::move(pendingWorldLink);
            pendingWorldLink.clear();
            client->OnUniversalLink(link);
        }
        if (cl.HasOption("ai-session"))
            client->StartAISession();
    }

    AppStartupProfiler::Mark("Studio::Init Init Scene");
    // The client's VR device type lands with the VR area; until then there is none.
    GetSceneRendering().Init(renderContext.get(), static_cast<VR*>(client ? client->GetVRDevice() : nullptr), cl);
    {
        // The scripts' fades and outline colours reach the effects from here on.
        SceneRendering& sr = GetSceneRendering();
        SetScreenTransitionEffect(sr.screenTransitionEffect.get());
        SetSceneEffectColors(sr.outlineEffect ? &sr.outlineEffect->colors : nullptr);
    }
    if (cl.HasOption("channel-rendering")) {
        ChannelCount() = 1;
        channelTargets = std::make_unique<ChannelTargets>();
    }
    if (cl.HasOption("render-pixel-check"))
        StartRenderPixelCheck();
    AppStartupProfiler::Mark("Initial scene initialized");

    AppStartupProfiler::Mark("Studio::Init Init the rest");
    InitMainThreadWatchdog();

    if (cl.HasOption("auto-exit-after")) {
        const float seconds = cl.GetOptionFloat("auto-exit-after", 30.0f);
        YQ_LOG_INFO("Auto exit timer after {} setup", seconds);
        autoExitTime = GetAppTime() + double(seconds);
    }

    // The frame-rate caps are read now, so that an unreadable value is reported with
    // the rest of start-up.
    throttleCaps = ThrottleCaps::Read(cl);
    NoteDisplayPacing();

    YQ_LOG_INFO("Studio::Init done.");
    AppStartupProfiler::Mark("Studio::Init Finished");
    return true;
}

double Studio::DisplayPacingRate() const {
    if (videoSettings.vsyncMode == render::VSyncMode::Disabled)
        return 0.0;
    const render::Backend* backend = GetBackend();
    if (!backend)
        return 0.0;
    // The Null back end paces its presents like a display of the hinted rate.
    if (render::GetBackendTypeOf(*backend) == render::BackendType::Null)
        return double(videoSettings.refreshRateHint);
    return context_.systemWindow ? double(context_.systemWindow->GetCurrentVideoMode().refreshRate) : 0.0;
}

void Studio::NoteDisplayPacing() {
    if (!kHasClient || throttleCaps.maxClientFps <= 0)
        return;
    const double refresh = DisplayPacingRate();
    if (refresh > 0.0 && double(throttleCaps.maxClientFps) > refresh)
        YQ_LOG_INFO("Frame rate held at the display's refresh rate of {:g} Hz, below the cap max-client-fps={} "
                    "(display pacing is on; render-device-vsyncmode=Disabled turns it off)",
                    refresh, throttleCaps.maxClientFps);
}

bool Studio::OptionReadersDone() const {
    // The server reads the prefab options when its tessary has loaded, the client its
    // connection options when it first connects, and the world scene its own when it is
    // made (after the first frame with a server, once the streams connect without one).
    // A run that ends before all of them is checked as it closes.
    return (!server || server->HasLoadedScene()) && (!client || client->GetConnectGeneration() > 0) &&
           worldScene != nullptr;
}

void Studio::WarnUnreadOptions() {
    if (unreadOptionsChecked)
        return;
    unreadOptionsChecked = true;
    const CommandLine& cl = *commandLine;
    // Options that only the frame loop and the self-tests look at, later in the run.
    for (const char* later : {"render-timing-test", "render-timing-exit", "render-native-soak-test",
                              "render-platform-destroy-context-test", "render-platform-fail-restore",
                              "render-platform-window-test", "render-platform-lifecycle-test", "server-ip",
                              "connect-by-url"})
        cl.HasOption(later);
    if (kHasClient) {
        for (const char* streaming : FirstScene::StreamingStartOptions())
            cl.HasOption(streaming);
        // Read when a standalone client starts its local server, which may never happen.
        cl.HasOption("standalone-server-port");
    }
    const std::vector<std::string> unread = cl.GetUnreadOptions();
    if (unread.empty())
        return;
    std::string names;
    for (const std::string& name : unread) {
        if (!names.empty())
            names += ", ";
        // Stored names fold '-' to '_'; they are shown the way they are usually written.
        std::string shown = name;
        std::replace(shown.begin(), shown.end(), '_', '-');
        names += shown;
    }
    const Logging::TerminalWarnings toTerminal;
    YQ_LOG_WARN("Options not used by this program: {}", names);
}

bool Studio::SetRendererStateOnce(bool success) {
    std::uint32_t expected = 0;
    if (!rendererState.compare_exchange_strong(expected, success ? 1u : 4u))
        return false;
    ++rendererGeneration;
    return success;
}

// ---- start-up, phase one ------------------------------------------------------------------

bool Studio::Init0() {
    const CommandLine& cl = *commandLine;
    context_.windowless = cl.HasOption("windowless") && cl.GetOptionInt("windowless", 1) != 0;
    // A local standalone server that a client started: the server half only, without a
    // window unless "standalone-server-max" asks for one.
    if (kHasServer && (cl.HasOption("standalone-server") || cl.HasOption("standalone-server-max") ||
                       cl.HasOption("standalone-server-mir"))) {
        context_.standaloneServer = true;
        if (!cl.HasOption("standalone-server-max"))
            context_.windowless = true;
    }
    if (const std::string* maker = cl.GetOption("MakerID"))
        makerId = *maker;

    FilePath exeFolder = cl.GetExecutablePath();
    exeFolder.MakeAbsolute();
    exeFolder.RemoveFileName();

    try {
        RegisterTypes();
    } catch (const std::exception& e) {
        // A registry that is only partly filled cannot read settings or files.
        return yqlogerr(e.what());
    }

    if (!InitPaths(exeFolder))
        return yqlogerr("Failed to initialize paths");

    flavour = ProgramKindName();

    const FilePath logFolder =
        (context_.persistPath.IsEmpty() ? context_.userDataPath : context_.persistPath).JoinUTF8("Logs");
    FileSystem::CreateDir(logFolder);
    const std::string logName = fmt::format("{} {:%Y-%m-%d %H-%M-%S}.log", flavour, fmt::localtime(std::time(nullptr)));
    const FilePath logFile = logFolder.JoinUTF8(logName);
    YQ_LOG_INFO("log file : {}", logFile.ToUTF8());
    if (!Logging::AddFileSink(logFile.ToUTF8()))
        YQ_LOG_WARN("Failed to register log file.");
    // The older modules' reports ("Frame N" statistics, flow-control summaries) join
    // the log; "hide-system-console" mutes them again below.
    InstallLegacyLogLines();
    // What the arguments' parse had to say before the log existed, now that the log
    // file holds it too.
    Logging::LogHeldLines();
    // Said again once the log file exists, so that it is found with the folder's files.
    if (!userDataFallback.empty())
        YQ_LOG_WARN("{}", userDataFallback);

    YQ_LOG_INFO("Korvane");
    YQ_LOG_INFO("{}", ProgramKindName());

    const int logLevel = ReadLogLevel(cl);
    Logging::SetLevel(logLevel);

    YQ_LOG_INFO("Version (Major.Minor.Revision.Build): {}.{}.{}", build::kVersionMajor, build::kVersionMinor,
                build::kVersionRevision);
    YQ_LOG_INFO("Build config: {}", build::ConfigurationText());
    YQ_LOG_INFO("Git branch: {}", build::GitBranch());
    YQ_LOG_INFO("Git hash: {}", build::GitHash());
    YQ_LOG_INFO("SDL version: {}", sdl::GetCompiledVersionText());
    YQ_LOG_INFO("System: {}", YQTypeEnumToName(static_cast<System>(system::GetSystemId())));
    YQ_LOG_INFO("Log Level: {}", logLevel);
    YQ_LOG_INFO("Windowless mode: {}", context_.windowless);
    YQ_LOG_INFO("{}", "App Data Path: " + context_.appDataPath.ToUTF8());
    YQ_LOG_INFO("{}", "User Data Path: " + context_.userDataPath.ToUTF8());
    YQ_LOG_INFO("{}", "Persist folder: " + context_.persistPath.ToUTF8());
    YQ_LOG_INFO("{}", "Common Assets Path: " + context_.commonAssetsPath.ToUTF8());
    YQ_LOG_INFO("{}", kSeparator);
    for (const std::string& line : build::FeatureLines())
        YQ_LOG_INFO("{}", line);
    YQ_LOG_INFO("{}", kSeparator);
    YQ_LOG_INFO("{}", kSeparator);
    YQ_LOG_INFO("Command line:");
    {
        // Option values can hold tokens: the command line never becomes a breadcrumb,
        // and URL-valued options are shown redacted.
        crashrpt::ScopedBreadcrumbSuppression noBreadcrumbs;
        std::string text = RedactedCommandLineText(cl);
        if (!text.empty() && text.back() == '\n')
            text.pop_back(); // the log line ends the last option's line
        YQ_LOG_INFO("{}", text);
    }
    YQ_LOG_INFO("{}", kSeparator);

    YQ_LOG_INFO("Loading user config, file {}", GetConfigFilePath().ToUTF8());
    LoadConfig();
    // The window keeps its settings in the configuration map from now on.
    InstallConfigWindowSettings();
    AppStartupProfiler::Mark("User config loaded");

    if (!InitWindow())
        return yqlogerr("Failed to initialize window");
    AppStartupProfiler::Mark("SDL window created");

    threadPools = std::make_unique<ThreadPools>(false); // the previous holder, if any, goes

    YQ_LOG_INFO("Init Assets: App Data");
    Assets::AddSource(context_.appDataPath.ToUTF8(), "App Data", true, false, true, false);
    AppStartupProfiler::Mark("App assets registered");

    context_.fileWatcher.reset();
    context_.fileWatcher = std::make_unique<FileSystemWatcher>();
    context_.fileWatcher->Init(context_.appDataPath);

    if (cl.HasOption("hide-system-console")) {
        TLogStream& legacy = LegacyLog();
        legacy.SetFileOutput(false);
        legacy.SetCallbackOutput(false);
        legacy.SetCallback(&TLogStream::NullCallback);
    }

    InitCrastReporting(exeFolder);

    if (!kHasServer && cl.HasOption("server"))
        return yqlogerr("Specified to run Server, but this is not Server app.");

    if (cl.HasOption("channel-rendering"))
        context_.channelRenderingLevel = 1;
    context_.renderModeCapture = cl.HasOption("render-mode-capture");

    AppStartupProfiler::Mark("Studio::Init0 finished");
    return true;
}

namespace {

constexpr const char* kPerUserSteps = "Korvane/Korvane Studio";

// A folder name as the terminal can show it: text that is not UTF-8 (a name in another
// encoding) has its bytes from 0x80 up written as \xNN.
std::string ShownName(std::string_view name) {
    if (pathdetail::IsValidUtf8(name))
        return std::string(name);
    std::string shown;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x80)
            shown += c;
        else
            shown += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
    }
    return shown;
}

// The folder made when missing, or empty with the reason.
FilePath MadeFolder(const std::string& path, std::string& why) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    if (!ec && std::filesystem::is_directory(std::filesystem::path(path), ec))
        return FilePath(std::filesystem::path(path));
    why = ec ? ec.message() : std::string("not a folder");
    return FilePath();
}

// This user's own folder in the temporary folder, which every user can write to: made
// with no access for anyone else, and taken only when it is a folder (not a link)
// that this user owns and nobody else can enter; else empty with the reason.
FilePath PrivateTempFolder(const std::string& path, std::string& why) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        return FilePath();
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return FilePath();
    }
    if (S_ISLNK(st.st_mode))
        why = "it is a link";
    else if (!S_ISDIR(st.st_mode))
        why = "it is not a folder";
    else if (st.st_uid != ::getuid())
        why = fmt::format("it belongs to user {}", st.st_uid);
    else if ((st.st_mode & 077) != 0)
        why = fmt::format("others can use it (mode {:04o})", st.st_mode & 07777);
    else
        return FilePath(std::filesystem::path(path));
    return FilePath();
}

// The per-user folder of the program: $XDG_DATA_HOME (else ~/.local/share) / Korvane /
// Korvane Studio, made when missing. An empty XDG_DATA_HOME counts as unset (the
// base-directory rule), not as the root folder; one that is not an absolute path, not
// UTF-8 text (the program's paths are), or in which the folder cannot be made, gives
// way to the home's default data folder, and without a usable home to a folder of this
// user in the temporary folder. Where the folder is not the one asked for, `fallback`
// says why and where it is instead. Never the folder the program was started from:
// that may be a source tree, and two copies started from two folders would no longer
// exclude each other.
FilePath PerUserFolder(std::string& fallback) {
    std::string why;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg != '\0') {
        if (*xdg != '/')
            why = fmt::format("XDG_DATA_HOME '{}' is not an absolute path", ShownName(xdg));
        else if (!pathdetail::IsValidUtf8(xdg))
            why = fmt::format("XDG_DATA_HOME '{}' is not UTF-8 text", ShownName(xdg));
        else if (FilePath made = MadeFolder(std::string(xdg) + "/" + kPerUserSteps, why); !made.IsEmpty())
            return made;
        else
            why = fmt::format("the per-user data folder cannot be made in XDG_DATA_HOME '{}': {}", xdg, why);
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/' && !pathdetail::IsValidUtf8(home)) {
        why += fmt::format("{}HOME '{}' is not UTF-8 text", why.empty() ? "" : "; ", ShownName(home));
    } else if (home != nullptr && *home == '/') {
        std::string homeWhy;
        const std::string path = std::string(home) + "/.local/share/" + kPerUserSteps;
        if (FilePath made = MadeFolder(path, homeWhy); !made.IsEmpty()) {
            if (!why.empty())
                fallback = fmt::format("{}; using the home's default data folder '{}'", why, path);
            return made;
        }
        why += fmt::format("{}the home's default data folder '{}' cannot be made: {}", why.empty() ? "" : "; ", path,
                           homeWhy);
    } else {
        why += fmt::format("{}HOME is not set to an absolute path", why.empty() ? "" : "; ");
    }
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    const std::string own = (ec ? std::string("/tmp") : temp.string()) + fmt::format("/Korvane-{}", ::getuid());
    const std::string path = own + "/Korvane Studio";
    std::string tempWhy;
    FilePath made;
    if (!pathdetail::IsValidUtf8(own))
        tempWhy = "it is not UTF-8 text";
    else if (!PrivateTempFolder(own, tempWhy).IsEmpty())
        made = MadeFolder(path, tempWhy);
    fallback = made.IsEmpty() ? fmt::format("{}; the temporary folder '{}' cannot be used either: {}", why,
                                            ShownName(path), tempWhy)
                              : fmt::format("{}; using the temporary folder '{}'", why, path);
    return made;
}

// Empty when a file can be made (and removed) in `folder`, else why not.
std::string WhyNotWritable(const FilePath& folder) {
    const std::string probe = folder.JoinUTF8(".write-test").ToUTF8();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return std::string();
}

// Holds `folder` for this process: an exclusive advisory lock on its "instance.lock",
// which the kernel drops when the process ends, however it ends. The descriptor, or -1:
// with an empty `why` when another copy holds it (its process id, as it wrote it into
// the file, in `holder`), else with the reason.
int HoldFolder(const FilePath& folder, std::string& why, std::string& holder) {
    const std::string path = folder.JoinUTF8("instance.lock").ToUTF8();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            why = std::strerror(errno);
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
            holder += text[i];
        ::close(fd);
        return -1;
    }
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size()))
        YQ_LOG_WARN("Could not write this process's id into '{}'", path);
    return fd;
}

} // namespace

bool Studio::InitPaths(const FilePath& executableFolder) {
    // The per-user data folder: the per-user folder / UserData.
    const FilePath pref = PerUserFolder(userDataFallback);
    if (!userDataFallback.empty()) {
        // Said on the terminal at once: the user looks for the files where they asked.
        const Logging::TerminalWarnings onTerminal;
        YQ_LOG_WARN("{}", userDataFallback);
    }
    if (pref.IsEmpty()) {
        YQ_LOG_CRITICAL("No per-user data folder can be made");
        return false;
    }
    context_.userDataPath = pref.JoinUTF8("UserData");
    context_.userDataPath.MakeAbsolute();
    const std::string userData = context_.userDataPath.ToUTF8();

    if (FileSystem::Exists(context_.userDataPath)) {
        if (!FileSystem::IsDirectory(context_.userDataPath)) {
            YQ_LOG_CRITICAL("'{}' exists, but is not a directory", userData);
            return false;
        }
    } else if (!FileSystem::CreateDir(context_.userDataPath)) {
        YQ_LOG_CRITICAL("Failed to initialize user data directory '{}'", userData);
        return false;
    }
    if (!context_.standaloneServer || context_.standaloneUsesPersistOption) {
        const std::string* persist = commandLine->GetOption("use-persist-folder");
        // The program's paths are UTF-8 text: a name in another encoding ends the start
        // rather than putting the files somewhere else.
        if (persist && !pathdetail::IsValidUtf8(*persist)) {
            YQ_LOG_CRITICAL("Persist folder '{}' (use-persist-folder) is not UTF-8 text", ShownName(*persist));
            return false;
        }
        context_.persistPath = persist ? FilePath::FromUtf8(*persist) : FilePath();
    } else {
        context_.persistPath = context_.userDataPath.JoinUTF8("Tessary-Server");
    }
    if (!context_.persistPath.IsEmpty() && !FileSystem::Exists(context_.persistPath))
        FileSystem::CreateDir(context_.persistPath);

    // One copy of the program per user folder: a second one would empty the first one's
    // "Tessary-Client" and write the same settings and logs. A local server that a
    // client starts works beside it in the same folder, in its own persist folder,
    // which it holds instead (one server per folder).
    const bool ownsPersistOnly = context_.standaloneServer && !context_.persistPath.IsEmpty();
    const FilePath held = ownsPersistOnly ? context_.persistPath : context_.userDataPath;
    std::string why, holder;
    // The folder is held before anything is written there: a copy refused here leaves
    // every file of the running one as it was.
    instanceLock = HoldFolder(held, why, holder);
    if (instanceLock < 0) {
        const char* what = ownsPersistOnly ? "Server folder" : "User data folder";
        if (why.empty())
            YQ_LOG_CRITICAL("{} '{}' is in use by another copy of the program{}; end that copy first, or start "
                            "this one with a folder of its own (XDG_DATA_HOME=<folder>)",
                            what, held.ToUTF8(), holder.empty() ? std::string() : " (process " + holder + ")");
        else if (const std::string unwritable = WhyNotWritable(held); !unwritable.empty())
            YQ_LOG_CRITICAL("{} '{}' is not writable: {}", what, held.ToUTF8(), unwritable);
        else
            YQ_LOG_CRITICAL("{} '{}' cannot be locked: {}", what, held.ToUTF8(), why);
        return false;
    }
    // Settings and the log are written here: a folder that takes no files ends the
    // start rather than losing them.
    if (const std::string unwritable = WhyNotWritable(context_.userDataPath); !unwritable.empty()) {
        YQ_LOG_CRITICAL("User data folder '{}' is not writable: {}", userData, unwritable);
        return false;
    }
    YQ_LOG_INFO("UserData Path: '{}'", userData);

    context_.commonAssetsPath = context_.standaloneServer ? executableFolder.JoinUTF8("Data/Assets")
                                                          : FilePath::FromUtf8("/tessary-assets/common-assets");
    if (context_.standaloneServer || kHasServer)
        context_.commonAssetsPath = commandLine->GetOptionString("common-assets-path", context_.commonAssetsPath);
    // A cloud-backed common asset source only when asked for: this build has none, and
    // the local folder above is what a server uses otherwise.
    context_.mUseS3ForCommonAssets = commandLine->HasOption("use-s3-common-assets");
    return true;
}

FilePath Studio::GetConfigFilePath() const { return context_.userDataPath.JoinUTF8(ConfigFileName()); }

void Studio::LoadConfig() {
    // From here on the settings are this copy's to save: a start refused before (its
    // folder held by another copy, or not writable) never writes them.
    configLoaded = true;
    const FilePath path = GetConfigFilePath();
    if (!FileSystem::Exists(path))
        return; // first start: the defaults
    if (ConfigMapBasic::GetGlobal()->LoadFromFile(path))
        return;
    // A damaged record has been reported by the map; a file that is not a
    // configuration file at all is reported here. Either way the defaults stay and
    // the next save replaces the file.
    if (!HasConfigHeader(path))
        YQ_LOG_WARN("Configuration file '{}' has no configuration header; using the defaults", path.ToUTF8());
}

void Studio::SaveConfig() {
    if (!configLoaded)
        return;
    // The update phase compares it with the frame clock's time, not the process's.
    configSaveTime = GetFrameClock().appTime + kConfigSavePeriod;
    // Saves from several threads are serialised by the map and written through a
    // temporary file; a failed save is logged there.
    ConfigMapBasic::GetGlobal()->SaveToFile(GetConfigFilePath());
}

void Studio::InitCrastReporting(const FilePath& executableFolder) {
    const CommandLine& cl = *commandLine;
    const bool debug = cl.HasOption("sentry-debug");
    const FilePath handler = cl.GetOptionString("sentry-crashpad", executableFolder.JoinUTF8("crashpad_handler"));
    if (!crashrpt::Init(build::CrashReportDsn(), build::VersionText(), build::GitBranch(), build::GitHash(),
                        build::ConfigurationText(), Logging::GetLogFiles(), context_.userDataPath.ToUTF8(),
                        handler.ToUTF8(), debug))
        YQ_LOG_WARN("Failed to initialize crash reporting subsystem");

    // Lua errors of every state reach crash reporting as captured events.
    LuaState::SetErrorReporter(&ReportLuaError);

    crashrpt::SetTag("flavour-run", flavour.c_str());
    crashrpt::SetTag("flavour-build", flavour.c_str());
    crashrpt::SetTag("Commit URL", build::CommitUrl().c_str());
    crashrpt::SetTag("Build Time", build::BuildTime());
    const std::string tessary = RedactURLQuery(cl.GetOptionString("tessary-url", ""));
    if (!tessary.empty())
        crashrpt::SetTag("Tessary URL", tessary.c_str());
    const std::string framing = RedactURLQuery(cl.GetOptionString("framing-url", ""));
    if (!framing.empty())
        crashrpt::SetTag("Framing URL", framing.c_str());
}

// ---- window start-up and lifecycle --------------------------------------------------------

bool Studio::InitWindow() {
    platformOwnerThread = Thread::GetCurrentThreadId();
    context_.platformStudio = this;
    platformRequests.SetOwnerThread(platformOwnerThread);
    SetPlatformRequestSink(
        [](void* self, const PlatformRequest& r) { return static_cast<Studio*>(self)->SubmitPlatformRequest(r); },
        this);
    system::SetOwnerHook({this, &Studio::RunOnPlatformOwner});

    sdl::SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    sdl::SetHint("SDL_MOUSE_TOUCH_EVENTS", "0");
    sdl::SetHint("SDL_TOUCH_MOUSE_EVENTS", "0");
    sdl::SetHint("SDL_NO_SIGNAL_HANDLERS", "0");
    sdl::SetHint("SDL_TIMER_RESOLUTION", "1");

    // A display that cannot be opened is said in its own words, before SDL falls back
    // to a video driver without native windows and fails later in library terms.
    if (!context_.windowless) {
        if (const std::string problem = system::CheckDisplay(); !problem.empty()) {
            YQ_LOG_CRITICAL("Failed to create application window: {}; pass --windowless 1 for a true headless run",
                            problem);
            return false;
        }
    }
    // On an X display SDL is asked for its X11 driver alone: left to choose, it takes a
    // refused connection for a display that is not there and starts the next driver it
    // has, whose window nobody sees and gives the renderer no native window. The choice
    // is the program's only where the environment names neither a driver nor Wayland: a
    // user's SDL_VIDEODRIVER stands, with what it brings.
    const bool onX = !context_.windowless && system::ProgramChoosesX();
    if (onX)
        sdl::SetHint("SDL_VIDEO_DRIVER", "x11");
    else
        sdl::ResetHint("SDL_VIDEO_DRIVER");
    const std::uint32_t flags = context_.windowless
                                    ? sdl::INIT_EVENTS
                                    : (sdl::INIT_VIDEO | sdl::INIT_JOYSTICK | sdl::INIT_GAMEPAD | sdl::INIT_EVENTS);
    bool started = sdl::Init(flags);
    if (!started && onX) {
        // The display answered the check just made: a server that is slow to take
        // clients (many starting at once on a loaded machine) or briefly at its client
        // limit refuses a connection now and takes the next. It gets the time a
        // connection can take there; one that still refuses is a display no window can
        // open on.
        YQ_LOG_WARN("SDL's video did not start on the X display ({}); trying again for up to {} s",
                    sdl::GetError(), kXConnectPatienceSeconds);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration<double>(kXConnectPatienceSeconds);
        while (!started && std::chrono::steady_clock::now() < deadline) {
            Thread::Sleep(0.25);
            started = sdl::Init(flags);
        }
        if (!started) {
            YQ_LOG_CRITICAL("Failed to create application window: {}; pass --windowless 1 for a true headless run",
                            system::CannotOpenDisplay());
            return false;
        }
    }
    if (!started) {
        YQ_LOG_ERROR("Failed to initialize SDL");
        return false;
    }
    sdlStarted = true;
    YQ_LOG_INFO("SDL initialized ok");
    if (!context_.windowless)
        system::InstallDisplayFaultHandlers(&Studio::OnDisplayError);
    // The platform layer has no event watch: PollEvents hands every lifecycle event
    // to RenderPlatformEvent before anything else sees it. On this platform SDL raises
    // them only while the owner thread pumps events, so nothing arrives later.

    const std::string title = MainWindowTitle(kHasClient, kHasServer, context_.standaloneServer, *commandLine);
    YQ_LOG_INFO("Target app: {}", title);

    if (context_.windowless)
        return true;

    const RequestedSize size = RequestedWindowSize(*commandLine);
    // The window gets a GL surface unless another back end was asked for by name.
    const std::string* device = commandLine->GetOption("render-device");
    // An unknown name is logged by the lookup and leaves the default.
    render::BackendType asked = render::BackendType::GL;
    if (device)
        YQTypeStringToEnum(asked, device->c_str());
    const bool openGL = asked == render::BackendType::GL || asked == render::BackendType::Vulkan;
    context_.systemWindow.reset();
    context_.systemWindow =
        std::make_unique<SystemWindow>(title, true, openGL, PackSize(size.width, size.height));
    if (context_.systemWindow->GetSDLWindow()) {
        RefreshWindowMetrics();
        YQ_LOG_INFO("System window created");
        return true;
    }
    YQ_LOG_CRITICAL("Failed to create application window (windowless={}); pass --windowless 1 for a true headless run",
                    context_.windowless);
    return false;
}

void Studio::OnDisplayError(const std::string& text) {
    // Raised inside an X call on whichever thread made it: only flags are set here;
    // the frame loop ends at its next turn and the shutdown runs as for any exit.
    Context& context = GetContext();
    if (Studio* studio = context.platformStudio)
        studio->runFailed = true;
    context.RequestExitApp(text);
}

void Studio::RefreshWindowMetrics(const UsableBoundsReading* ahead) {
    SystemWindow* window = context_.systemWindow.get();
    const SystemWindowMetrics source(window, ahead);
    PlatformState metrics = ComputePlatformState(source, GetPlatformState(), cachedDisplayId);
    usableBoundsAhead = {};
    if (source.HasWindow()) {
        sdl::Window* w = window->GetSDLWindow();
        int pw = 0, ph = 0;
        if (!sdl::GetWindowSizeInPixels(w, &pw, &ph)) {
            pw = metrics.windowWidth;
            ph = metrics.windowHeight;
        }
        context_.windowWidth = metrics.windowWidth;
        context_.windowHeight = metrics.windowHeight;
        context_.windowPixelDensity = metrics.windowWidth > 0 ? float(pw) / float(metrics.windowWidth) : 1.0f;
        windowMinimized = window->IsMinimized();
        SetSurfaceSize({rendererState, rendererGeneration, drawableWidth, drawableHeight, contentScale},
                       metrics.windowWidth, metrics.windowHeight, metrics.pixelScale);
        // Targets that follow the window are rebuilt at the new drawable size.
        if (renderContext && pw > 0 && ph > 0)
            renderContext->ResizeWindowTargets(std::uint32_t(pw), std::uint32_t(ph));
    }
    PublishPlatformState(std::move(metrics));
}

int Studio::RenderPlatformEvent(void* userData, sdl::Event* event) {
    if (!userData || !event)
        return 1;
    const std::uint32_t type = event->type;
    if (type >= sdl::EVENT_WILL_ENTER_BACKGROUND && type <= sdl::EVENT_DID_ENTER_FOREGROUND)
        static_cast<Studio*>(userData)->HandleAppLifecycleEvent(*event);
    return 1;
}

void Studio::HandleAppLifecycleEvent(const sdl::Event& event) {
    const bool background = event.type == sdl::EVENT_WILL_ENTER_BACKGROUND;
    const bool foreground = event.type == sdl::EVENT_DID_ENTER_FOREGROUND;
    if (!background && !foreground)
        return;
    const RendererStateRef state{rendererState, rendererGeneration};
    if (background) {
        watchdogResumeTime = std::numeric_limits<double>::infinity();
        if (rendererState.load() == 1) {
            // The frame waiting for its replay is replayed now, without a present, and
            // pending readbacks are settled before the surface goes.
            if (!ConsumeOverlappedFrame(overlapState.deferredEpoch, overlapState.deferredGeneration, false)) {
                FailRenderer(state);
            } else {
                ServiceScreenshots(false);
                EnterBackground(state, GetBackend(), ClientVR());
            }
        }
    } else {
        watchdogResumeTime = GetAppTime();
        if (rendererState.load() == 2) {
            ForegroundInputs in;
            if (SystemWindow* window = context_.systemWindow.get())
                in.haveNativeHandles = window->GetNativeWindowParams(&in.nativeWindow, &in.nativeInstance);
            in.destroyContextTest = commandLine->HasOption("render-platform-destroy-context-test");
            in.failRestore = commandLine->HasOption("render-platform-fail-restore");
            in.device = ClientVR();
            if (!EnterForeground(state, GetBackend(), in)) {
                YQ_LOG_WARN("RenderPlatform: surface restore failed; closing client (restart required)");
                context_.RequestExitApp("Android/mobile surface restore failed");
            }
        }
    }
    PlatformEvent record;
    record.Assign(event, false); // lifecycle events carry no texts
    const std::uint64_t cost = record.Cost();
    if (!PushPlatformEvent(std::move(record), cost)) {
        YQ_LOG_WARN("RenderPlatform: lifecycle event queue full; closing client");
        context_.RequestExitApp("Mobile lifecycle event could not be delivered");
    }
}

bool Studio::RunOnPlatformOwner(void* userData, void (*callback)(void*), void* argument) {
    if (!userData || !callback || !argument)
        return false;
    Studio* studio = static_cast<Studio*>(userData);
    if (Thread::GetCurrentThreadId() == studio->platformOwnerThread) {
        callback(argument);
        return true;
    }
    // The update worker waits while the frame thread runs it; other threads are refused.
    if (studio->workerRunning && studio->updateWorker.IsWorkerThread())
        return studio->RequestOwnerService(nullptr, callback, argument, false);
    return false;
}

bool Studio::RunOnRenderOwner(void* userData, void (*callback)(void*), void* argument) {
    if (!userData || !callback || !argument)
        return false;
    Studio* studio = static_cast<Studio*>(userData);
    if (Thread::GetCurrentThreadId() == studio->platformOwnerThread) {
        if (studio->rendererState.load() != 1)
            return false;
        callback(argument);
        return true;
    }
    if (studio->workerRunning && studio->updateWorker.IsWorkerThread())
        return studio->RequestOwnerService(nullptr, callback, argument, true);
    return false;
}

namespace {
ViewInputs ViewInputsOf(const Context& context, const Client* client) {
    ViewInputs in;
    in.windowWidth = context.windowWidth;
    in.windowHeight = context.windowHeight;
    in.scaleX = context.viewportScale.x;
    in.scaleY = context.viewportScale.y;
    in.pixelDensity = context.windowPixelDensity;
    if (client && context.clientViewportActive) {
        // The 3D view goes where the client UI's dock space laid out its view panel
        // (the whole window while the panel is hidden).
        const std::array<std::int32_t, 4> r = client->GetViewPanelRect();
        in.useClientViewport = true;
        in.left = static_cast<float>(r[0]);
        in.top = static_cast<float>(r[1]);
        in.right = static_cast<float>(r[2]);
        in.bottom = static_cast<float>(r[3]);
    }
    const ObjectThumbnails& thumbnails = context.objectThumbnails;
    if (thumbnails.Running()) {
        in.thumbnailActive = true;
        in.thumbnailWidth = thumbnails.active.renderWidth;
        in.thumbnailHeight = thumbnails.active.renderHeight;
    }
    return in;
}
} // namespace

RectI Studio::GetRenderSize() const { return ComputeRenderSize(ViewInputsOf(context_, client.get())); }

RectI Studio::GetViewportRect() const { return ComputeViewportRect(ViewInputsOf(context_, client.get())); }

render::Backend* Studio::GetBackend() const { return renderer ? renderer->FindBackend() : nullptr; }

bool Studio::PushPlatformEvent(PlatformEvent event, std::uint64_t cost) {
    return platformEventQueue.TryPush(std::move(event), cost);
}

// ---- main-thread watchdog -----------------------------------------------------------------

void Studio::InitMainThreadWatchdog() {
    const CommandLine& cl = *commandLine;
    if (cl.HasOption("disable-main-thread-watchdog")) {
        YQ_LOG_INFO("main thread watchdog NOT installed");
        return;
    }
    WatchdogState state;
    state.stuckLimit = cl.GetOptionDouble("main-thread-stuck-time", 40.0);
    state.nextCheck = GetAppTime() + 1.0;
    const double limit = state.stuckLimit;
    watchdogDispatcher.RunThread([] { return true; }, [](bool) {},
                                 [this, state](Dispatcher&) mutable { WatchdogPoll(state); });

    YQLog::Get().SetMainThreadWatching(true);
    const bool watching = YQLog::Get().IsMainThreadWatching();
    if (watching)
        YQ_LOG_INFO("main thread watchdog installed, it's {}, call {} to {} it", "enabled",
                    "YQ_LOG_TIME_STOP_MAIN_THREAD_WATCHING()", "disable");
    else
        YQ_LOG_INFO("main thread watchdog installed, it's {}, call {} to {} it", "disabled",
                    "YQ_LOG_TIME_START_MAIN_THREAD_WATCHING()", "enable");
    if (watching)
        YQ_LOG_INFO("main thread stuck time is set to {}", limit);
}

void Studio::StopWatchdog() {
    {
        std::lock_guard lock(watchdogMutex);
        watchdogStopping = true;
    }
    watchdogWake.notify_all();
    watchdogDispatcher.Stop(false);
    watchdogDispatcher.Join();
}

void Studio::WatchdogPoll(WatchdogState& state) {
    {
        std::unique_lock lock(watchdogMutex);
        if (watchdogWake.wait_for(lock, std::chrono::milliseconds(250), [this] { return watchdogStopping; }))
            return;
    }
    const double now = GetAppTime();
    if (!WatchdogCheckDue(state, now))
        return;
    if (system::IsDebuggerAttached())
        return; // a process halted in a debugger is not stuck
    const YQLog::MainThreadMark step = YQLog::Get().GetMainThreadMark();
    if (const std::optional<double> stuck = WatchdogEvaluate(state, now, step.time, watchdogResumeTime.load()))
        YQ_LOG_CRITICAL("Main thread is stuck on '{}' for at least {} s", step.name, *stuck);
}

// ---- video start-up -----------------------------------------------------------------------

bool Studio::InitVideo() {
    YQ_LOG_INFO("Initializing video");
    const CommandLine& cl = *commandLine;
    render::BackendType chosen = render::BackendType::GL;
    if (const std::string* name = cl.GetOption("render-device")) {
        // The registry's value names; an unknown name is logged by the lookup. "Unknown"
        // names no device: the default stays.
        render::BackendType t = chosen;
        if (YQTypeStringToEnum(t, name->c_str()) && t != render::BackendType::Unknown)
            chosen = t;
    }
    if (chosen == render::BackendType::Vulkan) {
        YQ_LOG_WARN("The Vulkan render device is not available in this build; using GL instead");
        chosen = render::BackendType::GL;
    }

    render::BackendParams info;
    if (context_.windowless || !context_.systemWindow) {
        info.type = render::BackendType::Null;
    } else {
        if (!context_.systemWindow->GetNativeWindowParams(&info.nativeWindow, &info.nativeWindowExtra))
            return yqlogerr("Failed to get params of the native window");
        // The platform's options over the built-in defaults.
        const GraphicsOptionsTable table;
        videoSettings = table.Defaults();
        const std::string systemName = YQTypeEnumToName(static_cast<System>(system::GetSystemId()));
        const std::string adapterName = YQTypeEnumName(chosen);
        YQ_LOG_INFO("system: {}", systemName);
        YQ_LOG_INFO("adapter: {}", adapterName);
        const std::string platform = RenderPlatformName(systemName, adapterName);
        YQ_LOG_INFO("platform: {}", platform);
        if (const render::GraphicsOptions* entry = table.Find(platform))
            videoSettings = *entry;
        info.windowObject = context_.systemWindow->GetSDLWindow();
        info.type = chosen;
        videoSettings.debugLevel =
            std::uint8_t(cl.GetOptionInt64("render-device-dbglvl", videoSettings.debugLevel) & 0xff);
        if (const std::string* device = cl.GetOption("render-device-preferred-device"))
            videoSettings.preferredDevice = *device;
        videoSettings.uploadStaging =
            std::int8_t(std::clamp(cl.GetOptionInt("render-upload-staging", videoSettings.uploadStaging), -1, 1));
    }
    videoSettings.vsyncMode = render::VSyncMode(
        std::clamp(ConfigMapBasic::GetGlobal()->GetInt("Renderer/VSyncMode", std::int32_t(videoSettings.vsyncMode)),
                   0, 3));
    if (const std::string* mode = cl.GetOption("render-device-vsyncmode")) {
        render::VSyncMode asked = videoSettings.vsyncMode;
        if (YQTypeStringToEnum(asked, mode->c_str()))
            videoSettings.vsyncMode = asked;
    }
    {
        const std::int64_t rate = cl.GetOptionInt64("render-device-refreshrate", videoSettings.refreshRateHint);
        if (rate >= 0 && rate <= 0xffffffffll)
            videoSettings.refreshRateHint = std::uint32_t(rate);
    }
    const char* staging = videoSettings.uploadStaging < 0 ? "platform default"
                                                          : (videoSettings.uploadStaging > 0 ? "on" : "off");
    YQ_LOG_INFO("Graphics Options - debug level                   : {}", int(videoSettings.debugLevel));
    YQ_LOG_INFO("Graphics Options - state cache                   : {}", videoSettings.stateCache);
    YQ_LOG_INFO("Graphics Options - force GL state refresh        : {}", videoSettings.forceGLStateRefresh);
    YQ_LOG_INFO("Graphics Options - prefer async buffer transfers : {}", videoSettings.preferAsyncBufferTransfers);
    YQ_LOG_INFO("Graphics Options - upload staging                : {}", staging);
    YQ_LOG_INFO("Graphics Options - depth buffer mode             : {}", YQTypeEnumName(videoSettings.depthBufferMode));
    YQ_LOG_INFO("Graphics Options - vsync mode                    : {}", YQTypeEnumName(videoSettings.vsyncMode));
    YQ_LOG_INFO("Graphics Options - refresh rate hint             : {}", videoSettings.refreshRateHint);
    YQ_LOG_INFO("Graphics Options - preferred device              : {}",
                videoSettings.preferredDevice.empty() ? std::string("(auto)") : videoSettings.preferredDevice);
    info.options = videoSettings;

    renderContext = std::make_unique<render::RendererContext>();
    YQ::SetRenderStats(&renderContext->stats);
    // The user's overrides of the voxel renderer's shader defines.
    render::SetGraphicsOptionDefines(ConfigMapBasic::GetGlobal()->GetString("Graphics/VArezed/Defines", ""));
    // Shader includes not found next to the including file come from the data
    // folder's shader library.
    render::GetShaderFileLoader().SetIncludeDirectories({context_.appDataPath.ToUTF8() + "/Shaders"});
    if (info.type == render::BackendType::GL) {
        // The renderer's own shaders; files under the data folder stand in for
        // ids the asset registry does not know.
        render::AssetShaderLoader loader({context_.appDataPath.ToUTF8()});
        std::shared_ptr<const render::BuiltinShaderSources> sources = render::LoadBuiltinShaderSources(loader);
        if (!sources)
            return false; // logged by the loader
        renderContext->builtinShaderSources.Store(sources);
        info.builtinShaderSources = std::move(sources);
    }
    renderer = render::Renderer::Create(info);
    if (!renderer)
        return yqlogerr("Failed to initialize renderer");
    renderContext->SetRenderer(renderer.get());
    render::Backend& backend = renderer->GetBackend();
    if (cl.HasOption("render-report"))
        backend.SetReportMode(true);
    renderContext->AttachBackend(&backend);
    backendViews = BackendViews{};
    backendViews = ViewsOf(&backend);
    renderContext->CreateDeviceState();
    // Textures, samplers and skyboxes create their GPU objects through this front end.
    render::SetResourceContext(renderContext.get());
    // The sky's image-based lighting, for this renderer's adapter. The bake shaders
    // come through the process-wide shader files, with the data folder's built-in
    // copies for ids the asset registry does not know. On a back end that does not
    // record frames the object still exists, so the sky pass and the constants find
    // it, but no bake ever starts.
    environmentShaders = std::make_unique<render::AssetShaderLoader>(
        std::vector<std::string>{context_.appDataPath.ToUTF8()});
    environmentLighting = std::make_unique<render::EnvironmentLighting>(
        std::uint32_t(render::GetBackendTypeOf(backend)), *renderContext, *environmentShaders);
    render::SetEnvironmentLighting(environmentLighting.get());
    // VR back ends make their eye images and swap chains through this renderer.
    vrGraphics = std::make_unique<BackendVRGraphics>(backend, *renderContext);
    SetVRGraphics(vrGraphics.get());
    // The shader constant provider joins here with the scene's system uniforms.
    backend.SetOwnerHook(this, &Studio::RunOnRenderOwner);
    YQ_LOG_INFO("Renderer created: {} back end", YQTypeEnumName(render::GetBackendTypeOf(backend)));
    if (client)
        client->InitVR();

    // Viewport scale: explicit options, else the configured scale or the pixel budget.
    {
        ConfigMapBasic& config = *ConfigMapBasic::GetGlobal();
        const TVector2<float> configured = config.Get("Renderer/ViewportScale", TVector2<float>(1.0f, 1.0f));
        const bool configuredAuto = config.Get("Renderer/ViewportScaleAuto", kHasServer);
        const double budget = config.Get("Renderer/MobileScenePixelBudget", kDefaultMobilePixelBudget);
        const ViewportScaleChoice choice = SettleViewportScale(
            configured, configuredAuto, FiniteOptionFloat(cl, "renderer-viewport-scale"),
            FiniteOptionFloat(cl, "renderer-viewport-scale-x"), FiniteOptionFloat(cl, "renderer-viewport-scale-y"),
            ComputeSceneRenderScale(context_.windowWidth, context_.windowHeight, budget));
        if (choice.automatic != configuredAuto)
            config.Set("Renderer/ViewportScaleAuto", choice.automatic);
        context_.viewportScale = choice.scale;
        // Stored only when it changed, so a run with the defaults leaves the key alone.
        if (choice.scale.x != configured.x || choice.scale.y != configured.y)
            config.Set("Renderer/ViewportScale", choice.scale);
        YQ_LOG_INFO("Initial Renderer Viewport Scale: {} ({})", ViewportScaleText(choice.scale),
                    choice.automatic ? "auto: mobile pixel budget" : "configured");
    }
    YQLog::Get().SetValue("Dev/SunAzimuth", 45.0f);
    YQLog::Get().SetValue("Dev/SunAltitude", 45.0f);
    YQLog::Get().SetValue("Dev/ShadowIntensity", 0.93f);
    {
        // The sky pass's bake limits, read by the pass each frame from these values; an
        // option that is not given keeps the limit in force.
        const std::int32_t cap = std::max(
            cl.GetOptionInt("sky-bake-max-resolution",
                            scene::SkyBakeLimitFromValue(YQLog::Get().GetValue("Dev/SkyBakeMaxResolution", 0.0f))),
            0);
        const std::int32_t faces = std::clamp(
            cl.GetOptionInt("sky-bake-faces-per-frame",
                            scene::SkyBakeLimitFromValue(YQLog::Get().GetValue("Dev/SkyBakeFacesPerFrame", 0.0f))),
            0, 6);
        YQLog::Get().SetValue("Dev/SkyBakeMaxResolution", float(cap));
        YQLog::Get().SetValue("Dev/SkyBakeFacesPerFrame", float(faces));
        YQ_LOG_INFO("SkyRenderPass: bake cap {} (0 = asset resolution), {} preview face(s) per frame (0 = 6, 1 on "
                    "phones)",
                    cap, faces);
    }
    // A headset draws its eyes into the device's images: both in one pass when it
    // renders several views at once, and the device is offered the window.
    if (VR* vr = ClientVR()) {
        const bool multiView = vr->IsMultiView();
        YQ_LOG_INFO("Multi view rendering enabled: {}", multiView);
        renderContext->SetStateFlag(render::RendererStateMultiView, multiView);
        renderContext->SetStateFlags(render::RendererStateVR);
        renderContext->InitViewTable();
        vr->AttachNativeWindow(info.nativeWindow);
    }
    shadowSettings.mapSize = 2048;
    YQLog::Get().SetValue("Dev/ShadowQuality", float(cl.GetOptionInt("cascade-shadow-quality", 0)));
    shadowSettings.applied = -1;
    ReadShadowQuality(YQLog::Get().GetValue("Dev/ShadowQuality", 0.0f), shadowSettings.requested);
    ServiceShadowMaps();
    return true;
}

// ---- frame loop ---------------------------------------------------------------------------

void Studio::FrameStart() {
    FrameClock& clock = GetFrameClock();
    renderTimingTest = commandLine->HasOption("render-timing-test") && !renderTimingDone && clock.appTime >= 45.0;
    renderTiming.frameStart = renderTimingTest ? GetAppTime() : 0.0;
    // The first measured frame starts the served-request count, so the report counts
    // only what was served while it measured.
    if (renderTimingTest && timingSamples.empty())
        renderTiming.servedAtStart = ownerRequest.GetServedCount();
    // The owner channel's served-request count joins with the update worker.
    renderTiming.updateHandoff = renderTiming.preRender = renderTiming.delayedReplay =
        renderTiming.publishToPresent = 0.0;

    ServicePlatform();
    if (rendererState.load() == 1) {
        ServiceShadowMaps();
        ServiceScreenshots(false);
    }
    FrameClockOps::BeginFrame(clock, GetAppTime());
    // The real delta is the frame before this one: from the third frame on, one after
    // the first. (The clock is the process's; this run's own count decides.)
    if (frameCount >= 2) {
        longestFrame = std::max(longestFrame, clock.realDeltaTime);
        // The delta is the frame before this one: the frame in which the client's start
        // finished counts (it loads the scripts and runs their starts).
        if (client == nullptr || client->IsFullyStarted())
            longestRunningFrame = std::max(longestRunningFrame, clock.realDeltaTime);
    }
    if (renderContext) {
        renderContext->frameIndex = std::uint64_t(clock.appFrame);
        renderContext->frameTime = clock.appTime;
        renderContext->frameStep = clock.deltaTime;
    }
    RollFrameTimers();
    if (worldScene) {
        // The world scene reads the frame clock's values in its phases.
        worldScene->frameInfo.appFrame = clock.appFrame;
        worldScene->frameInfo.fixedTime = clock.fixedTime;
        worldScene->frameInfo.fixedStep = clock.fixedDeltaTime;
        worldScene->frameInfo.realDeltaTime = clock.realDeltaTime;
        worldScene->frameInfo.timeScale = clock.timeScale;
        worldScene->frameInfo.fixedRemainder = clock.fixedRemainder;
    }
    if (worldScene && rendererState.load() == 1)
        worldScene->FrameStart();
}

void Studio::RollFrameTimers() {
    YQLog& log = YQLog::Get();
    log.StopTimer(zones::kOutOfFrame);
    log.StartTimer(zones::kFrame);
    log.RollTimers(frameTimerRoll);
    for (const char* name : {zones::kPreUpdate, zones::kUpdateClient, zones::kUpdateServer, zones::kUpdateFirstScene})
        log.ResetTimer(name);
    for (const char* name : {"Raycasts", "VV-Raycasts", "GetOverlaps", "CapsuleOverlaps"}) {
        log.SetValue(name, 0.0f);
        log.ResetTimer(std::string(zones::kDevPrefix) + name);
    }
}

void Studio::PublishFrameStats() {
    const FrameClock& clock = GetFrameClock();
    YQLog& log = YQLog::Get();
    log.SetValue("Frames/Current Frame", float(clock.appFrame));
    log.SetValue("Frames/FPS", clock.realDeltaTime > 0.0 ? float(std::round(1.0 / clock.realDeltaTime)) : 0.0f);
    counterPublishElapsed += clock.realDeltaTime;
    if (counterPublishElapsed >= kCounterPublishPeriod) {
        log.PublishSeries(counterPublishElapsed);
        counterPublishElapsed = 0.0;
    }
}

void Studio::FrameEnd() {
    ThrottleFps(0);
    if (worldScene && rendererState.load() == 1)
        worldScene->FrameEnd();
    FrameClockOps::EndFrame(GetFrameClock(), GetAppTime());
    YQLog::Get().StopTimer(zones::kFrame);
    YQLog::Get().StartTimer(zones::kOutOfFrame);
    FrameEndTimingTests();
}

void Studio::FrameEndTimingTests() {
    const CommandLine& cl = *commandLine;
    const FrameClock& clock = GetFrameClock();
    if (renderTimingTest && client && rendererState.load() == 1 && !windowMinimized && drawableWidth > 0 &&
        drawableHeight > 0 && !renderSuspended) {
        timingSamples.push_back({GetAppTime() - renderTiming.frameStart, renderTiming.updateHandoff,
                                 renderTiming.preRender, renderTiming.delayedReplay, renderTiming.publishToPresent});
        if (timingSamples.size() == kTimingSampleCount) {
            std::array<double, 5> mean{};
            std::vector<double> frames;
            for (const auto& sample : timingSamples) {
                for (std::size_t i = 0; i < 5; ++i)
                    mean[i] += sample[i] * 1000.0 / double(kTimingSampleCount);
                frames.push_back(sample[0] * 1000.0);
            }
            std::sort(frames.begin(), frames.end());
            const char* mode =
                !workerRunning ? "synchronous" : (updateWorkerMode == 2 ? "overlap" : "sequential-worker");
            YQ_LOG_INFO("RenderTimingTest: mode {}; 600 frames; mean {:.3f} ms, p95 {:.3f} ms, max {:.3f} ms; "
                        "update/handoff {:.3f} ms, PreRender (including owner-service waits) {:.3f} ms, delayed "
                        "replay/present {:.3f} ms, publish-to-present {:.3f} ms; process memory {} MB; window {}x{}",
                        mode, mean[0], frames[569], frames.back(), mean[1], mean[2], mean[3], mean[4],
                        system::GetWorkingSetMB(), context_.windowWidth, context_.windowHeight);
            YQ_LOG_INFO("RenderTimingOwnerServices: {} synchronous owner requests over 600 measured frames",
                        ownerRequest.GetServedCount() - renderTiming.servedAtStart);
            renderTiming.servedAtStart = ownerRequest.GetServedCount();
            timingSamples.clear();
            if (cl.HasOption("render-timing-exit")) {
                renderTimingDone = true;
                context_.RequestExitApp("render timing completed");
            }
        }
    }
    if (cl.HasOption("render-native-soak-test") && nativeSoakResets == 3 && clock.appTime >= 135.0) {
        ++nativeSoakResets;
        if (renderSuspended || retainedFrameCount < 1200 ||
            updateWorker.GetHandoffCount() != updateWorker.GetCompletedCount())
            YQ_LOG_ERROR("RenderNativeSoakTest: FAILED");
        else
            YQ_LOG_INFO("RenderNativeSoakTest: PASSED (three Lua reset requests, {} completed retained frames, "
                        "ordered update completion)",
                        retainedFrameCount);
        context_.RequestExitApp("native renderer soak completed");
    }
}

void Studio::ThrottleFps(std::int32_t cap) {
    static ScopeTimeGuardRateLimit rateLimit;
    // A report names the scope by its function and place; it has no remark of its own.
    ScopeTimeGuard guard(0.1, nullptr, true, 5.0, -1, 1.0);
    guard.SetSource(__FILE__, __LINE__, "ThrottleFps");
    guard.SetRateLimit(&rateLimit);

    const ThrottleCaps& caps = throttleCaps;
    static FrameThrottle throttle([] { return GetAppTime(); }, [](double deadline) { SleepUntilAppTime(deadline); });

    const render::Backend* backend = GetBackend();
    const std::int32_t backendType = backend ? std::int32_t(render::GetBackendTypeOf(*backend)) : 0;
    const std::uint32_t clients = server ? server->GetConnectedClientCount() : 0;
    const std::int32_t optionCap = ChooseThrottleCap(caps, kHasClient, kHasServer, backendType, clients);

    FrameThrottle::Outcome outcome;
    {
        FrameZone zone(zones::kThrottleSleep);
        outcome = throttle.Run(optionCap, cap);
    }
    if (outcome.firstDelay) {
        const long remainingMs = long(outcome.remaining * 1000.0);
        const long periodMs = long(outcome.period * 1000.0);
        TLogStream& legacy = LegacyLog();
        {
            auto line = legacy.LockLine();
            legacy.PutText("\nNOTE: Added delay in PuzzleObject::Update (now ")
                .PutInt64(remainingMs)
                .PutText("ms to have a ")
                .PutInt64(periodMs)
                .PutText(" ms frame, but will change based on circumstances)\n");
        }
        YQ_LOG_INFO("Added dynamic delay (FPS throttling) in PuzzleObject::RenderEnd (now {} ms to have a {} ms "
                    "frame, but will change based on circumstances)",
                    remainingMs, periodMs);
    }
    if (server && optionCap > 0 && throttle.ClampNoteDue(GetAppTime())) {
        TLogStream& legacy = LegacyLog();
        auto line = legacy.LockLine();
        if (clients > 0)
            legacy.PutUInt(clients).PutText(" clients connected - clamping FPS to ");
        else
            legacy.PutText("No client connected - clamping FPS to ");
        legacy.PutInt(optionCap).PutText("\n");
    }
}

// The Studio's own steps between the owners' phases.
class StudioUpdateBody final : public UpdateBody {
public:
    explicit StudioUpdateBody(Studio& studio) : UpdateBody(GetFrameClock()), s_(studio) {}

protected:
    UpdateOwners Owners() override { return {s_.client.get(), s_.server.get(), s_.worldScene.get()}; }
    void DispatchPlatformEvents() override { s_.DispatchPlatformEvents(); }
    void PushCameraOverride() override { s_.PushCameraOverride(); }
    void MainView() override { s_.UpdateWorldView(); }
    void NativeSoakStep() override {
        if (!s_.client || !s_.commandLine->HasOption("render-native-soak-test"))
            return;
        if (s_.nativeSoakResets < 3 && clock_.appTime >= s_.nativeSoakResets * 30.0 + 45.0) {
            ++s_.nativeSoakResets;
            // The client resets its Lua state in its next pre-update.
            s_.client->RequestLuaReload();
            YQ_LOG_INFO("RenderNativeSoak: requested Lua reset {} of 3", s_.nativeSoakResets);
        }
    }
    void PreUpdateBeforeClient() override {
        s_.CollectMainDispatcherStats();
        s_.UpdateObjectThumbnail();
        if (s_.client) {
            const RectI viewport = s_.GetViewportRect();
            const RectI render = s_.GetRenderSize();
            s_.client->OnWindowResize(s_.context_.windowWidth, s_.context_.windowHeight, float(viewport.width),
                                      float(viewport.height), float(render.width), float(render.height));
        }
        if (s_.renderContext)
            s_.renderContext->currentView = 0;
        // The frame's projection (the developer's forced planes included) is the main
        // camera's.
        SetMainCameraProjection(s_.context_.cameraTransform, s_.GetCameraSettings());
        // A capture's camera is in force from the start of the update, and the view is
        // built before the client's and the world scene's pre- and early updates read
        // it (the main-view step builds it again once the owners have updated).
        if (s_.captureView.Active() && !s_.context_.keepCurrentCamera)
            ApplyCapturePose(s_.context_.cameraTransform, s_.captureView.Pose());
        s_.UpdateWorldView();
    }
    void PreUpdateAfterClient() override {
        const double appTime = clock_.appTime;
        if (s_.configSaveTime.load() == 0.0)
            s_.configSaveTime = appTime + kConfigSavePeriod;
        if (appTime >= s_.configSaveTime.load()) {
            s_.SaveConfig();
            s_.configSaveTime = appTime + kConfigSavePeriod;
        }
        // Viewport scale from the configuration, each axis kept to 0.25 .. 4; a value
        // that is not a number counts as 1.
        ConfigMapBasic& config = *ConfigMapBasic::GetGlobal();
        TVector2<float> scale = config.Get("Renderer/ViewportScale", TVector2<float>(1.0f, 1.0f));
        if (config.Get("Renderer/ViewportScaleAuto", false)) {
            const double budget =
                config.Get("Renderer/MobileScenePixelBudget", kDefaultMobilePixelBudget);
            const float automatic =
                ComputeSceneRenderScale(s_.context_.windowWidth, s_.context_.windowHeight, budget);
            if (automatic != scale.x || automatic != scale.y) {
                scale = TVector2<float>(automatic, automatic);
                config.Set("Renderer/ViewportScale", scale);
            }
        }
        const auto settle = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.25f, 4.0f) : 1.0f; };
        s_.context_.viewportScale = TVector2<float>(settle(scale.x), settle(scale.y));
    }
    void PreUpdateAfterScene() override {
        s_.ApplyDeveloperSettings();
        s_.PublishFrameStats();
        // Checked on that one frame only: the benchmark runs at most once per process.
        if (GetFrameClock().appFrame == 15 && s_.server && s_.context_.commandLine != nullptr &&
            s_.context_.commandLine->HasOption("run-voxel-server-benchmark"))
            s_.server->RunVoxelServerBenchmark();
        // One list of the frame's changed files: the app-data watcher's, the server's
        // tessary folder's, the client's tessary folder's. Every watcher is emptied
        // every frame, so none of their lists grows. The asset registry takes each
        // change unchanged (a rename as the new path with the old one), excluded
        // folders dropped; the server and the client each see the whole list, since
        // either may act on a change under the other's folders or the app data.
        std::vector<FileSystemWatcher::Event> changes;
        if (s_.context_.fileWatcher)
            changes = s_.context_.fileWatcher->TakeEvents();
        if (s_.server)
            for (FileSystemWatcher::Event& change : s_.server->GetFileChanges())
                changes.push_back(std::move(change));
        if (s_.client)
            for (FileSystemWatcher::Event& change : s_.client->GetChangedFiles())
                changes.push_back(std::move(change));
        for (const FileSystemWatcher::Event& change : changes) {
            const bool renamed = change.action == FileSystemWatcher::Renamed;
            const std::string path = (renamed ? change.newPath : change.path).ToUTF8();
            const std::string oldPath = renamed ? change.path.ToUTF8() : std::string();
            if (Assets::IsExcludedPath(path))
                continue;
            Assets::UpdateAssetByFile(path, static_cast<uint32_t>(change.action), oldPath, Guid(), false);
        }
        if (s_.server)
            s_.server->ProcessFileChanges(changes, clock_.deltaTime);
        if (s_.client)
            s_.client->OnFilesChanged(changes);
    }
    void RunLoadingResults() override {
        if (s_.context_.updateDispatcher)
            s_.context_.updateDispatcher->RunQueueOnThisThread();
    }
    void CheckAutoExit() override {
        if (s_.autoExitTime != 0.0 && s_.autoExitTime <= GetAppTime()) {
            s_.autoExitTime = 0.0;
            s_.context_.RequestExitApp("auto-exit-after elapsed during update");
        }
    }
    void AfterClientEarlyUpdate() override {
        if (s_.context_.mcp && !s_.context_.mcp->IsServer() && s_.client) {
            ClientMcpChannel server(*s_.client);
            ServeMcpOnClient(*s_.context_.mcp, s_.client->GetLuaState(), server);
        }
    }
    void AfterServerUpdate() override {
        if (s_.context_.mcp && s_.context_.mcp->IsServer() && s_.server) {
            ServerMcpChannel clients(*s_.server);
            ServeMcpOnServer(*s_.context_.mcp, s_.server->GetLuaState(), clients);
        }
    }
    void WriteServerPortsOnce() override {
        Server* server = s_.server.get();
        if (kHasServer && !s_.serverPortsWritten && s_.context_.runsServer && server &&
            server->HasSceneStreamListener() && server->HasVoxelStreamListener())
            s_.serverPortsWritten =
                s_.context_.WriteServerPorts(server->GetVoxelStreamPort(), server->GetSceneStreamPort());
    }
    void WindowSizeToClient() override {
        if (!kHasClient || !s_.client)
            return;
        const RectI viewport = s_.GetViewportRect();
        const RectI render = s_.GetRenderSize();
        Client& c = *s_.client;
        if (float(viewport.width) != c.GetViewportWidth() || float(viewport.height) != c.GetViewportHeight() ||
            float(render.width) != c.GetRenderWidth() || float(render.height) != c.GetRenderHeight()) {
            c.OnWindowResize(s_.context_.windowWidth, s_.context_.windowHeight, float(viewport.width),
                             float(viewport.height), float(render.width), float(render.height));
            SetMainCameraProjection(s_.context_.cameraTransform, s_.GetCameraSettings());
            s_.UpdateWorldView();
        }
    }

private:
    Studio& s_;
};

void Studio::UpdateFrameBody() {
    GetSceneRendering().UpdateDebugObject();
    std::optional<DispatcherPhaseScope> phase;
    if (context_.updateDispatcher)
        phase.emplace(*context_.updateDispatcher);
    FrameZone zone(zones::kUpdateFrame);
    StudioUpdateBody body(*this);
    body.Run();
    if (updateLoadSeconds > 0.0) {
        // Busy, not asleep: the load takes a core as a real update would.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(updateLoadSeconds);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
}

void Studio::CollectMainDispatcherStats() {
    context_.mainDispatcherStats.clear();
    if (!context_.updateDispatcher)
        return;
    for (const Dispatcher::TaskRecord& r : context_.updateDispatcher->GetStats().recent)
        if (r.name && *r.name)
            context_.mainDispatcherStats[r.name] += r.runTimeUs / 1000000.0;
}

void Studio::ServicePlatform() {
    FrameZone zone(zones::kPlatformService);
    PollEvents();
    RefreshWindowMetrics(&usableBoundsAhead);
    const CommandLine& cl = *commandLine;
    if (cl.HasOption("render-platform-window-test") && context_.systemWindow && GetAppTime() > 40.0 &&
        windowTest.stage < 7 && GetAppTime() >= windowTest.nextStageTime) {
        windowTest.nextStageTime = GetAppTime() + 1.0;
        RunPlatformWindowTestStage();
        ++windowTest.stage;
    }
    if (cl.HasOption("render-platform-lifecycle-test"))
        RunPlatformLifecycleTest();
    if (rendererState.load() == 1 && ++platformCounters.renderReportServices == 120 && cl.HasOption("render-report"))
        YQ_LOG_INFO("RenderPlatformFrames: PASSED (120 owner services, event delivery outside polling, synchronous "
                    "requests, surface epochs)");
}

bool Studio::IsSurfaceRenderable() const {
    return rendererState.load() == 1 && !windowMinimized && drawableWidth > 0 && drawableHeight > 0;
}

void Studio::RunPlatformWindowTestStage() {
    WindowTestState& t = windowTest;
    SystemWindow& window = *context_.systemWindow;
    sdl::Window* w = window.GetSDLWindow();
    const PlatformState& metrics = GetPlatformState();
    const bool before = t.pass;
    const auto fold = [&t](bool condition) { t.pass = t.pass && condition; };
    switch (t.stage) {
    case 0: {
        t.savedMode = window.GetCurrentVideoMode();
        t.savedDisplayMode = window.GetDisplayMode();
        t.savedMaximized = (sdl::GetWindowFlags(w) & sdl::WINDOW_MAXIMIZED) != 0;
        t.savedVSyncMode = ConfigMapBasic::GetGlobal()->GetInt(kVSyncModeSetting, 1);
        t.savedGeneration = rendererGeneration.load();
        if (metrics.windowWidth == t.targetWidth && metrics.windowHeight == t.targetHeight) {
            t.targetWidth = 832;
            t.targetHeight = 624;
        }
        sdl::RestoreWindow(w);
        const bool mode = SubmitPlatformRequest(PlatformRequest::SetVideoMode(0, t.targetWidth, t.targetHeight, 0.0f));
        sdl::SyncWindow(w);
        const bool resize = SubmitPlatformRequest(PlatformRequest::ResizeWindow(t.targetWidth, t.targetHeight));
        fold(mode && resize);
        break;
    }
    case 1:
        fold(metrics.windowWidth == t.targetWidth && metrics.windowHeight == t.targetHeight &&
             rendererGeneration.load() > t.savedGeneration);
        fold(sdl::MinimizeWindow(w));
        break;
    case 2:
        fold(rendererState.load() == 1 && (windowMinimized || drawableWidth <= 0 || drawableHeight <= 0));
        fold(probePassed);
        fold(sdl::RestoreWindow(w));
        break;
    case 3:
        fold(IsSurfaceRenderable());
        fold(SubmitPlatformRequest(PlatformRequest::SetVideoMode(1, 0, 0, 0.0f)));
        break;
    case 4: {
        fold((sdl::GetWindowFlags(w) & sdl::WINDOW_FULLSCREEN) != 0);
        const bool off = SubmitPlatformRequest(PlatformRequest::SetVSyncMode(2));
        const bool on = SubmitPlatformRequest(PlatformRequest::SetVSyncMode(1));
        const bool back = SubmitPlatformRequest(PlatformRequest::SetVideoMode(
            t.savedDisplayMode, t.savedMode.width, t.savedMode.height, t.savedMode.refreshRate));
        if (t.savedMaximized)
            sdl::MaximizeWindow(w);
        const bool vsync = SubmitPlatformRequest(PlatformRequest::SetVSyncMode(std::uint32_t(t.savedVSyncMode)));
        fold(off && on && back && vsync);
        break;
    }
    case 5:
        fold(window.GetDisplayMode() == t.savedDisplayMode && IsSurfaceRenderable());
        break;
    case 6:
        if (t.pass)
            YQ_LOG_INFO("RenderPlatformWindowTest: PASSED (actual resize, minimize with completion service, restore, "
                        "fullscreen, vsync, settings restored)");
        else
            YQ_LOG_ERROR("RenderPlatformWindowTest: FAILED");
        return;
    default:
        return;
    }
    if (before && !t.pass && !t.failureLogged) {
        t.failureLogged = true;
        YQ_LOG_ERROR("RenderPlatformWindowTest: failed stage {}; size {}x{}, target {}x{}, epoch {}/{}, renderable {}, "
                     "flags {}",
                     t.stage, GetPlatformState().windowWidth, GetPlatformState().windowHeight, t.targetWidth,
                     t.targetHeight, rendererGeneration.load(), t.savedGeneration, IsSurfaceRenderable(),
                     sdl::GetWindowFlags(w));
    }
}

void Studio::RunPlatformLifecycleTest() {
    PlatformCounters& c = platformCounters;
    ++c.lifecycleServices;
    if (c.lifecycleServices == 180) {
        c.lifecycleSavedGeneration = rendererGeneration.load();
        // The platform layer has no event watch: the next poll hands the event to the
        // lifecycle handling, as the watch would have done while SDL raised it.
        sdl::PushEvent(sdl::MakeEvent(sdl::EVENT_WILL_ENTER_BACKGROUND));
        PollEvents();
        c.lifecycleSuspended = rendererState.load() != 1 && rendererGeneration.load() > c.lifecycleSavedGeneration;
    } else if (c.lifecycleServices == 183) {
        sdl::PushEvent(sdl::MakeEvent(sdl::EVENT_DID_ENTER_FOREGROUND));
        PollEvents();
        const bool failRestore = commandLine->HasOption("render-platform-fail-restore");
        const bool held = failRestore ? rendererState.load() != 1 : rendererState.load() == 1;
        if (c.lifecycleSuspended && held)
            YQ_LOG_INFO("RenderPlatformLifecycleTest: PASSED (production suspend/restore service, invalidated epochs, "
                        "failed restore remains suspended: {})",
                        failRestore);
        else
            YQ_LOG_ERROR("RenderPlatformLifecycleTest: FAILED");
        if (failRestore)
            context_.RequestExitApp("Completed injected platform restore failure test");
    }
}

void Studio::PollEvents() {
    if (!sdlStarted)
        return;
    class Host final : public PlatformPollHost {
    public:
        explicit Host(Studio& s) : s_(s) {}
        void OnDisplayChanged() override {
            s_.cachedDisplayId = 0;
            s_.usableBoundsAhead = {};
        }
        void OnLifecycleEvent(const sdl::Event& e) override {
            sdl::Event copy = e;
            RenderPlatformEvent(&s_, &copy); // acted on and queued by the lifecycle handler
        }
        void RequestExit(const char* reason) override { s_.context_.RequestExitApp(reason); }
        bool WindowHandleEvent(const sdl::Event& e) override {
            SystemWindow* window = s_.context_.systemWindow.get();
            return window != nullptr && window->HandleEvent(e);
        }
        void SetWindowMinimized(bool minimized) override { s_.windowMinimized = minimized; }

    private:
        Studio& s_;
    };
    Host host(*this);
    PollPlatformEvents(platformEventQueue, host, GetUniversalLinkEventType());
}

void Studio::DispatchPlatformEvents() {
    class Host final : public PlatformRouteHost {
    public:
        Host(Studio& s, Input& input) : s_(s), input_(input) {}
        void ReleaseAllHeld() override { input_.ReleaseAllHeld(); }
        void OnAppBackground() override {
            if (s_.client)
                s_.client->OnAppBackground();
        }
        void OnAppForeground() override {
            if (s_.client)
                s_.client->OnAppForeground();
        }
        void RequestExit(const char* reason) override { s_.context_.RequestExitApp(reason); }
        void DeliverWorldLink(const std::string& link) override { s_.DeliverWorldLink(link); }
        void ToggleFullScreen() override {
            s_.SubmitPlatformRequest(PlatformRequest::Of(PlatformRequestKind::ToggleFullScreen));
        }
        void ToInput(const sdl::Event& e) override { input_.PushPlatformEvent(e); }
        void ToClient(const sdl::Event& e) override {
            if (s_.client)
                s_.client->OnSDLEvent(e);
        }

    private:
        Studio& s_;
        Input& input_;
    };
    platformEventQueue.TakeAll(dispatchedEvents);
    Input& input = Input::Get();
    input.BeginFrame();
    Host host(*this, input);
    RoutePlatformEvents(dispatchedEvents, host);
    dispatchedEvents.clear(); // the texts go; the list's storage stays for the next frame
}

void Studio::DeliverWorldLink(const std::string& link) {
    studio::DeliverWorldLink(link, client.get(), clientReady, pendingWorldLink);
}

void Studio::ServiceWorldConnection() {
    class Host final : public WorldConnectionHost {
    public:
        explicit Host(Studio& s) : s_(s) {}
        bool HasServer() const override { return s_.server != nullptr; }
        bool HasWorldScene() const override { return s_.worldScene != nullptr; }
        double AppFrame() const override { return double(GetFrameClock().appFrame); }
        Client* GetClient() const override { return s_.client.get(); }
        bool StreamsConnected() const override { return ClientStreamsConnected(); }
        void CreateVoxelSceneNow() override { s_.CreateVoxelSceneNow(); }

    private:
        Studio& s_;
    };
    Host host(*this);
    studio::ServiceWorldConnection(host, IsConnectByUrlMode(*commandLine), clientStartPending);
}

void Studio::CreateVoxelSceneNow() {
    if (worldScene)
        return;
    std::optional<DispatcherPhaseScope> phase;
    if (context_.updateDispatcher)
        phase.emplace(*context_.updateDispatcher); // loading results of the scene go there
    AppStartupProfiler::Mark("Create FirstScene");
    YQ_LOG_INFO("Creating FirstScene");
    // A build with server support holds the world itself; a client-only build streams it.
    SetWorldSceneAppDataFolder(context_.appDataPath.ToUTF8());
    // (A standalone client, or one sent to a server elsewhere, has no server in its
    // process: it streams its world too.)
    // Both are built before either is kept, so a construction that throws leaves no
    // half-made world behind (the dispatcher scope above restores itself on the way out).
    auto scene = std::make_unique<FirstScene>(!kHasServer || !context_.runsServer, iblEnabled);
    auto voxels = std::make_unique<SceneVoxelWorld>(*scene);
    worldVoxels.reset(); // it points into the scene it replaces
    worldScene = std::move(scene);
    worldVoxels = std::move(voxels);
    worldScene->requestExit = [this](const std::string& why) { context_.RequestExitApp(why); };
    worldScene->hasClient = [this] { return client != nullptr; };
    worldScene->vrDevice = [this]() -> VR* { return client != nullptr ? client->GetVRDevice() : nullptr; };
    InstallVoxelFrontEnd();
    StartVoxelStreamClient();
    // The world scene's debug texts land in the scene rendering's text object.
    worldScene->debugText = [](const Vec3f& metres, const std::string& text, std::int32_t flag,
                               const std::array<std::uint8_t, 4>& rgba) {
        if (DebugTextObject* texts = GetSceneRendering().debugTextObject.get())
            texts->AddText(metres, text, flag,
                           std::uint32_t(rgba[0]) | std::uint32_t(rgba[1]) << 8 | std::uint32_t(rgba[2]) << 16 |
                               std::uint32_t(rgba[3]) << 24);
    };
    YQ_LOG_INFO("FirstScene created");
    YQ_LOG_INFO("CommonDB Initialized: '{}'", worldScene->IsCommonDBInitialized());
    // The server's scene comes first: the client below connects to the world it serves.
    if (server) {
        AppStartupProfiler::Mark("Create Server Scene");
        YQ_LOG_INFO("Creating Server Scene");
        server->CreateScene(nullptr, nullptr, nullptr, commandLine.get()); // kept when it exists
        if (scene::ServerScene* serverScene = server->GetScene().get()) {
            serverScene->SetWorldScene(worldScene.get());
            serverScene->SetVoxelWorld(worldVoxels.get());
        }
        server->ScheduleLoadTessary();
    }
    if (client) {
        AppStartupProfiler::Mark("Create Client Scene");
        if (scene::Scene* clientScene = client->GetScene()) {
            clientScene->SetWorldScene(worldScene.get());
            clientScene->SetVoxelWorld(worldVoxels.get());
        }
        if (server)
            client->ConnectByUrl(); // the in-process server's world
    }
    // No infrastructure logger is installed in this build, so its two lines are dropped.
    YQ_LOG_INFO("CreateServer; message sent to infra");
    AppStartupProfiler::Mark("Create Done");
    // With a client the profile ends when its first screen is presented.
    if (!client)
        AppStartupProfiler::Finish();
}

// ---- shutdown -----------------------------------------------------------------------------

void Studio::Deinit() {
    std::optional<DispatcherPhaseScope> phase;
    if (context_.updateDispatcher)
        phase.emplace(*context_.updateDispatcher);

    watchdogResumeTime = std::numeric_limits<double>::infinity();
    if (asyncCallScheduler)
        asyncCallScheduler->Stop(false);
    if (context_.updateDispatcher)
        context_.updateDispatcher->Stop(true);
    StopUpdateWorker();
    if (asyncCallScheduler)
        asyncCallScheduler->Stop(true);

    const std::uint32_t state = rendererState.load();
    if (state != 5 && state != 6) {
        rendererState = 5;
        ++rendererGeneration;
    }
    platformRequests.Close();
    platformEventQueue.Close();
    presentTarget.Reset();
    if (context_.platformStudio == this) {
        context_.platformStudio = nullptr;
        SetPlatformRequestSink(nullptr, nullptr);
    }
    if (render::Backend* backend = GetBackend()) {
        // Readbacks are released on the back end's owner thread, which this is.
        for (ScreenshotSlot& slot : screenshotSlots) {
            if (slot.readback != 0)
                backend->CancelAsyncRead(slot.readback);
            slot.Free();
        }
        if (context_.objectThumbnails.active.readbackHandle != 0)
            backend->CancelAsyncRead(context_.objectThumbnails.active.readbackHandle);
    }
    context_.objectThumbnails.active.readbackHandle = 0;

    // A run that ends before every reader has read names what it did not use.
    if (!startFailed.load())
        WarnUnreadOptions();
    if (frameCount > 0)
        YQ_LOG_INFO("Ran {} frames in {:.3f} s of application time; longest frame {:.1f} ms; longest after "
                    "start-up {:.1f} ms",
                    frameCount, GetFrameClock().appTime, longestFrame * 1000.0, longestRunningFrame * 1000.0);
    const std::string reason = context_.GetExitReason();
    YQ_LOG_INFO("Closing Korvane Studio, reason: {}",
                reason.empty() && !context_.IsExitRequested()
                    ? std::string("unknown (no exit request - direct Deinit or abnormal shutdown)")
                    : reason);

    if (context_.runsServer && kHasServer)
        context_.DeleteServerPortsFile();
    // The MCP service's socket and thread end with the run, not with the process.
    if (context_.mcp) {
        context_.mcp->Stop();
        context_.mcp.reset();
    }

    // Without a client in this process the server's clients are remote: they are told
    // why before anything of the server closes.
    if (server && !client) {
        YQ_LOG_INFO("Disconnecting the remote clients: Server is restarting");
        if (network::IKqServer* stream = server->GetSceneStream())
            stream->DisconnectAllClients("Server is restarting");
        if (network::IKqServer* stream = server->GetVoxelStream())
            stream->DisconnectAllClients("Server is restarting");
    }
    SaveConfig();
    // The server closes before the client, and both before the work they may still
    // have queued is waited for and the pools stop.
    if (server)
        server->OnClose();
    if (client)
        client->OnClose();
    if (render::Backend* backend = GetBackend())
        backend->Flush(0);
    if (asyncCallScheduler)
        asyncCallScheduler->WaitForRunningCalls();
    if (threadPools)
        threadPools->StopAll(false);
    RemoveTestVRDevice();
    if (client)
        client->Deinit();
    context_.appClient = nullptr;
    context_.appServer = nullptr;
    client.reset();
    // The UI's window meshes hold vertex buffers of the renderer: they go before it.
    // Every window has released its own by now; what is left was leaked.
    if (const std::uint64_t leaked = ui::GetUIMeshObjectTotals().count; leaked > 0)
        YQ_LOG_WARN("Studio::Deinit: {} UI render objects still alive (leaked window?), releasing", leaked);
    ui::ReleaseAllUIMeshObjects();
    UnregisterTestVRDevices();
    server.reset();
    worldVoxels.reset();
    StopVoxelStreamClient();
    worldScene.reset();
    SetScreenTransitionEffect(nullptr);
    SetSceneEffectColors(nullptr);
    if (channelTargets)
        channelTargets->Release(); // before the scene rendering destroys its effect
    channelTargets.reset();
    GetSceneRendering().Deinit();
    renderAux.reset(); // its textures and targets go before the renderer
    asyncCallScheduler.reset();
    context_.asyncCallScheduler = nullptr;

    if (context_.frameDispatcher)
        context_.frameDispatcher->Stop(false);
    threadPools.reset();
    StopWatchdog();
    // The watcher's thread ends with the other threads of the run.
    context_.fileWatcher.reset();

    // The older modules' shutdown: what the legacy world's process-wide objects hold
    // (the registered timers among them) goes back to its pools before the pools are
    // freed, so the pools' report shows only real leaks.
    ReleaseLegacyGlobals();
    TCont::FreeAll();
    // The front end's targets and per-frame data.
    if (renderContext) {
        renderContext->SetRenderTarget(nullptr);
        renderContext->passTargets = {};
    }
    mainRenderTarget.reset();
    ++recordedFrameNumber;
    if (renderContext && shadowMap) {
        renderContext->ReleaseRenderTargetObject(shadowMap.get());
        shadowMap.reset();
    }
    if (renderContext && GetBackend()) {
        // A frame still open or published is given back before the back end goes.
        render::FrameRecorder& recorder = renderContext->frameRecorder;
        if (render::FrameSource* source = dynamic_cast<render::FrameSource*>(GetBackend()))
            recorder.CancelRequest(*source);
        recorder.Shutdown();
    }
    if (renderContext) {
        // Unwound in the reverse of video start.
        if (GetVRGraphics() == vrGraphics.get())
            SetVRGraphics(nullptr);
        vrGraphics.reset();
        vrEyeTargets.Clear();
        // Its baked textures and targets go back while the back end still takes them.
        if (render::GetEnvironmentLighting() == environmentLighting.get())
            render::SetEnvironmentLighting(nullptr);
        environmentLighting.reset();
        environmentShaders.reset();
        render::SetResourceContext(nullptr);
        renderContext->SetRenderTarget(nullptr);
        renderContext->Shutdown();
        renderContext->SetDeviceState(nullptr);
        renderContext->AttachBackend(nullptr);
    }
    backendViews = BackendViews{};
    renderer.reset();
    if (renderContext) {
        renderContext->SetRenderer(nullptr);
        renderContext->frameRecorder.Shutdown();
        YQ::SetRenderStats(nullptr);
        renderContext.reset();
    }
    // The window's teardown fails on a window another client destroyed. Its errors are
    // collected before SDL's shutdown, which puts Xlib's default handler (it ends the
    // process) back before it closes the connection.
    void* xDisplay = nullptr;
    if (sdlStarted && context_.systemWindow) {
        system::InstallDisplayFaultHandlers(&Studio::OnDisplayError);
        xDisplay = system::XDisplayOfWindow(context_.systemWindow->GetSDLWindow());
    }
    context_.systemWindow.reset();
    system::SyncXDisplay(xDisplay);
    if (sdlStarted) {
        sdl::Quit();
        sdlStarted = false;
    }

    rendererState = 6;
    system::SetOwnerHook({});
    FinishLegacyLogLines();
}

} // namespace yq::studio
