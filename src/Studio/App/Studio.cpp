#include "Studio/App/Studio.h"

#include "Core/Asset/AssetSource.h"
#include "Core/CommandLine.h"
#include "Core/CoreEnums.h"
#include "Core/CoreTypes.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FileSystemWatcher.h"
#include "Core/Misc/CrashReport.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/Math/EulerAngles.h"
#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/System/System.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/OwnerThread.h"
#include "Core/Thread/Thread.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQType.h"
#include "Studio/App/AppDispatchers.h"
#include "Studio/App/BuildInfo.h"
#include "Studio/App/BuildSwitches.h"
#include "Studio/App/Context.h"
#include "Studio/App/StartupProfiler.h"
#include "Studio/App/TypedValues.h"
#include "Studio/App/UrlRedaction.h"
#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include <SDL_version.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>

namespace yq::studio {

namespace {

constexpr double kConfigSavePeriod = 60.0;
// Until frame-rate throttling exists, a frame takes at least this long, so the loop
// neither spins a core nor outruns a display.
constexpr double kMinFrameSeconds = 1.0 / 60.0;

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

void RegisterTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        YQTypeBuildNameMaps();
        RegisterCoreTypes();
        // The application's own types and enums join here as their subsystems are built.
    });
}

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

    InitDispatcher(context_);

    {
        // The frame dispatcher is released before CloseDispatcher, which reports a
        // dispatcher that someone still holds.
        std::shared_ptr<Dispatcher> frame = context_.frameDispatcher;
        frame->RunThread([this] { return InitFunction(); }, [this](bool ok) { DeinitFunction(ok); },
                         [this](Dispatcher& d) { FrameFunction(d); });
        frame->Join();
    }

    CloseDispatcher(context_);
    crashrpt::Close();
    Logging::Shutdown();
}

Studio::~Studio() {
    configSaveConnection.disconnect();
    watchdogDispatcher.Stop(false);
    watchdogDispatcher.Join();
    // The copy of the command line dies with the Studio: nobody may read it afterwards.
    if (&CommandLine::ProcessWide() == commandLine.get())
        CommandLine::SetProcessWide(nullptr);
    if (context_.commandLine == commandLine.get())
        context_.commandLine = nullptr;
}

std::uint8_t RunStudio(const CommandLine& commandLine) {
    Studio studio(commandLine);
    return studio.startFailed.load() ? 1 : 0;
}

// ---- the frame dispatcher's functions -----------------------------------------------------

bool Studio::InitFunction() {
    if (Init())
        return true;
    if (context_.GetExitReason().empty())
        context_.RequestExitApp("Studio::Init() failed - see the errors above");
    startFailed = true;
    return false;
}

void Studio::DeinitFunction(bool) { Deinit(); }

void Studio::FrameFunction(Dispatcher& frameDispatcher) {
    const double frameStartTime = GetAppTime();
    FrameStart();
    UpdateFrame();
    if (rendererState.load() == 1)
        RenderFrame();
    FrameEnd(frameStartTime);
    ++frameCount;
    // Queued tasks are kept: the loop ends after this turn.
    if (context_.IsExitRequested())
        frameDispatcher.Stop(false);
}

// ---- start-up, phase two ------------------------------------------------------------------

bool Studio::Init() {
    std::optional<DispatcherPhaseScope> phase;
    if (context_.updateDispatcher)
        phase.emplace(*context_.updateDispatcher); // start-up work posted for the update phase
    Thread::SetMainThread();
    AppStartupProfiler::Mark("Studio::Init");

    if (!Init0())
        return false;
    YQ_LOG_INFO("Initializing Studio");

    // Voxel renderer modes ("pbr", "yqvvrend-ra-sibling-grouping"): not built yet.
    // Image-based lighting check: not built yet (iblEnabled stays false).

    YQLog::Get().StartTimer("YQ Studio Startup Time");
    YQLog::Get().SetStrValue("App Startup Status", "Initializing");

    // Async call scheduler: not built yet.

    // Every change notification of the configuration map saves the file at once.
    configSaveConnection = ConfigMapBasic::GetGlobal()->changed.connect([this] { SaveConfig(); });

    // Studio camera from the configuration.
    {
        ConfigMapBasic& config = *ConfigMapBasic::GetGlobal();
        CameraTransform& camera = context_.cameraTransform;
        camera.position = ConfigGet(config, "Camera/Position", camera.position);
        TVector3<float> angles = ConfigGet(config, "Camera/Rotation", CameraAnglesOf(camera.rotation));
        WrapDegrees180(angles.x);
        WrapDegrees180(angles.y);
        WrapDegrees180(angles.z);
        camera.rotation = CameraRotationOf(angles);
    }

    context_.runsServer = context_.standaloneServer || kHasServer;

    // MCP ("mcp-with-yq-server", "mcp-with-yq-client"): not built yet.
    // Client creation (client support) and server creation (server support): not built yet.
    if constexpr (kHasClient) {
        AppStartupProfiler::Mark("Studio::Init Create Client");
        YQLog::Get().SetValue("App/RunsClient", 1.0f);
    }
    if constexpr (kHasServer) {
        AppStartupProfiler::Mark("Studio::Init Create Server");
        YQLog::Get().SetValue("App/RunsServer", 1.0f);
    }
    // Start-up asset preload: not built yet.

    AppStartupProfiler::Mark("Studio::Init Init Video");
    const bool videoOk = !commandLine->HasOption("render-platform-fail-init") && InitVideo();
    if (!videoOk) {
        SetRendererStateOnce(false);
        context_.RequestExitApp(
            "Failed to initialize video - graphics adapter/context creation failed, see the errors above");
        return yqlogerr("Failed to initialize video");
    }
    SetRendererStateOnce(true);
    AppStartupProfiler::Mark("Renderer initialized");

    // Server and client initialisation, world links, AI session: not built yet.
    AppStartupProfiler::Mark("Studio::Init Init Scene");
    // Scene rendering set-up: not built yet.
    AppStartupProfiler::Mark("Initial scene initialized");

    AppStartupProfiler::Mark("Studio::Init Init the rest");
    InitMainThreadWatchdog();

    if (commandLine->HasOption("auto-exit-after")) {
        const float seconds = commandLine->GetOptionFloat("auto-exit-after", 30.0f);
        YQ_LOG_INFO("Auto exit timer after {} setup", seconds);
        autoExitTime = GetAppTime() + double(seconds);
    }

    YQ_LOG_INFO("Studio::Init done.");
    AppStartupProfiler::Mark("Studio::Init Finished");
    return true;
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
    if (const std::string* maker = cl.GetOption("MakerID"))
        makerId = *maker;

    FilePath exeFolder = cl.GetExecutablePath();
    exeFolder.MakeAbsolute();
    exeFolder.RemoveFileName();

    RegisterTypes();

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

    YQ_LOG_INFO("Korvane");
    YQ_LOG_INFO("{}", ProgramKindName());

    const int logLevel = ReadLogLevel(cl);
    Logging::SetLevel(logLevel);

    YQ_LOG_INFO("Version (Major.Minor.Revision.Build): {}.{}.{}", build::kVersionMajor, build::kVersionMinor,
                build::kVersionRevision);
    YQ_LOG_INFO("Build config: {}", build::ConfigurationText());
    YQ_LOG_INFO("Git branch: {}", build::GitBranch());
    YQ_LOG_INFO("Git hash: {}", build::GitHash());
    YQ_LOG_INFO("SDL version: {}.{}.{}", SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL);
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
    AppStartupProfiler::Mark("User config loaded");

    if (!InitWindow())
        return yqlogerr("Failed to initialize window");
    AppStartupProfiler::Mark("SDL window created");

    threadPools = std::make_unique<ThreadPools>(false); // the previous holder, if any, goes

    YQ_LOG_INFO("Init Assets: App Data");
    AddAssetSource(context_.appDataPath.ToUTF8(), "App Data", true, false, 1, 0);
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

bool Studio::InitPaths(const FilePath& executableFolder) {
    // The per-user data folder: $XDG_DATA_HOME (else ~/.local/share) / Korvane /
    // Korvane Studio / UserData.
    const FilePath pref = FilePath::GetPrefPath("Korvane", "Korvane Studio");
    context_.userDataPath = pref.IsEmpty() ? FilePath::FromUtf8("UserData") : pref.JoinUTF8("UserData");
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
    YQ_LOG_INFO("UserData Path: '{}'", userData);

    if (!context_.standaloneServer || context_.standaloneUsesPersistOption) {
        const std::string* persist = commandLine->GetOption("use-persist-folder");
        context_.persistPath = persist ? FilePath::FromUtf8(*persist) : FilePath();
    } else {
        context_.persistPath = context_.userDataPath.JoinUTF8("Tessary-Server");
    }
    if (!context_.persistPath.IsEmpty() && !FileSystem::Exists(context_.persistPath))
        FileSystem::CreateDir(context_.persistPath);

    context_.commonAssetsPath = context_.standaloneServer ? executableFolder.JoinUTF8("Data/Assets")
                                                          : FilePath::FromUtf8("/tessary-assets/common-assets");
    if (context_.standaloneServer || kHasServer)
        context_.commonAssetsPath = commandLine->GetOptionPath("common-assets-path", context_.commonAssetsPath);
    return true;
}

FilePath Studio::GetConfigFilePath() const { return context_.userDataPath.JoinUTF8(ConfigFileName()); }

void Studio::LoadConfig() {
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
    configSaveTime = GetAppTime() + kConfigSavePeriod;
    // Saves from several threads are serialised by the map and written through a
    // temporary file; a failed save is logged there.
    ConfigMapBasic::GetGlobal()->SaveToFile(GetConfigFilePath());
}

void Studio::InitCrastReporting(const FilePath& executableFolder) {
    const CommandLine& cl = *commandLine;
    const bool debug = cl.HasOption("sentry-debug");
    const FilePath handler = cl.GetOptionPath("sentry-crashpad", executableFolder.JoinUTF8("crashpad_handler"));
    if (!crashrpt::Init(build::CrashReportDsn(), build::VersionText(), build::GitBranch(), build::GitHash(),
                        build::ConfigurationText(), Logging::GetLogFiles(), context_.userDataPath.ToUTF8(),
                        handler.ToUTF8(), debug))
        YQ_LOG_WARN("Failed to initialize crash reporting subsystem");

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

// ---- frame loop ---------------------------------------------------------------------------

void Studio::FrameStart() {
    // Frame clock, platform service, shadow maps and readbacks: not built yet.
}

void Studio::UpdateFrame() {
    if (!context_.updateDispatcher)
        return;
    DispatcherPhaseScope phase(*context_.updateDispatcher);

    // Platform events: not built yet.

    // Periodic configuration save.
    const double now = GetAppTime();
    if (configSaveTime.load() == 0.0)
        configSaveTime = now + kConfigSavePeriod;
    if (now >= configSaveTime.load())
        SaveConfig();

    // Loading and streaming results that other threads posted for the update phase.
    context_.updateDispatcher->RunQueueOnThisThread();

    if (autoExitTime != 0.0 && autoExitTime <= GetAppTime()) {
        autoExitTime = 0.0;
        context_.RequestExitApp("auto-exit-after elapsed during update");
    }
    // Fixed steps, world scene, client and server updates: not built yet.
}

void Studio::FrameEnd(double frameStartTime) {
    // Frame-rate throttling proper is not built yet; keep at most one frame per
    // kMinFrameSeconds.
    const double remaining = kMinFrameSeconds - (GetAppTime() - frameStartTime);
    if (remaining > 0.0)
        Thread::Sleep(remaining);
}

// ---- steps of subsystems not built yet ----------------------------------------------------

bool Studio::InitWindow() { return true; }

bool Studio::InitVideo() { return true; }

void Studio::InitMainThreadWatchdog() {}

void Studio::StopUpdateWorker() {}

void Studio::RenderFrame() {}

// ---- shutdown -----------------------------------------------------------------------------

void Studio::Deinit() {
    std::optional<DispatcherPhaseScope> phase;
    if (context_.updateDispatcher)
        phase.emplace(*context_.updateDispatcher);

    watchdogResumeTime = std::numeric_limits<double>::infinity();
    // Async call scheduler: not built yet.
    if (context_.updateDispatcher)
        context_.updateDispatcher->Stop(true);
    StopUpdateWorker();

    const std::uint32_t state = rendererState.load();
    if (state != 5 && state != 6) {
        rendererState = 5;
        ++rendererGeneration;
    }

    const std::string reason = context_.GetExitReason();
    YQ_LOG_INFO("Closing Korvane Studio, reason: {}",
                reason.empty() && !context_.IsExitRequested()
                    ? std::string("unknown (no exit request - direct Deinit or abnormal shutdown)")
                    : reason);

    if (context_.runsServer && kHasServer)
        context_.DeleteServerPortsFile();

    SaveConfig();

    // Server and client close, back-end flush: not built yet.
    if (threadPools)
        threadPools->StopAll(false);
    // Client, server and world scene: not built yet.

    if (context_.frameDispatcher)
        context_.frameDispatcher->Stop(false);
    threadPools.reset();
    watchdogDispatcher.Stop(false);
    watchdogDispatcher.Join();
    // The watcher's thread ends with the other threads of the run.
    context_.fileWatcher.reset();

    TCont::FreeAll();
    // Renderer, UI render objects, window and SDL: not built yet.

    rendererState = 6;
    system::SetOwnerHook({});
}

} // namespace yq::studio
