#pragma once
// yq::studio::Studio: the application object. The whole life of the program happens
// inside its constructor: it prepares the process-wide state (start-up profiler mark,
// app-data path, process-wide command line, logger, application dispatchers), then
// hands control to the "frame dispatcher" thread, which runs start-up (Init), the
// frame loop (FrameFunction) and shutdown (Deinit); the entry thread waits for that
// thread and closes the dispatchers, crash reporting and the logger.
//
// Index: construction - start-up (Init, Init0, paths, configuration, crash
// reporting) - frame loop - shutdown - members.
//
// Start-up order (Init):
//   phase one, Init0: options, types, paths, log file and banner, configuration,
//     window, thread pools, "App Data" asset source, file watcher, crash reporting,
//     the "server" option check;
//   phase two: voxel renderer modes, scheduler, configuration saving, camera, MCP,
//     client and server, preloaded assets, video, client and server init, scene
//     rendering, watchdog, "auto-exit-after".
// Steps whose subsystems do not exist yet are marked "not built yet" in Studio.cpp;
// they succeed without doing anything.
//
// Frame loop (FrameFunction): FrameStart (platform service, frame clock, frame
// timers) - UpdateFrame (UpdateBody: platform events, pre-update, early, fixed,
// update and late phases of the world scene, client and server) - RenderFrame while
// rendererState is 1 - FrameEnd (throttling, frame clock, timing tests) - exit check.

#include "Core/File/FilePath.h"
#include "Core/System/SDLPlatform.h"
#include "Studio/App/VRFrames.h"
#include "Studio/Render/VRGraphics.h"
#include "Studio/App/PlatformQueue.h"
#include "Studio/App/PlatformRequests.h"
#include "Core/Thread/Dispatcher.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/App/FrameReplayState.h"
#include "Studio/App/FrameThrottle.h"
#include "Studio/App/FrameZones.h"
#include "Studio/App/McpCapture.h"
#include "Studio/App/ObjectThumbnails.h"
#include "Studio/App/ScreenshotSlots.h"
#include "Studio/App/UpdateWorker.h"
#include "Render/Backend/Common/Backend.h"
#include "Studio/App/MainThreadWatchdog.h"
#include "Studio/App/RegisterTypes.h"
#include "Studio/App/WindowLifecycle.h"

#include <boost/signals2/connection.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace yq {
class AsyncCallScheduler;
class CommandLine;
class ThreadPools;
} // namespace yq

namespace yq::render {
class Renderer;
class RendererContext;
class AssetShaderLoader;
class EnvironmentLighting;
class RenderTarget;
struct RenderTargetView;
class Backend;
class FrameCompletion;
class FramePublisher;
class FrameSource;
} // namespace yq::render

namespace yq::scene {
class Camera;
} // namespace yq::scene

namespace yq::studio {

class Context;
class Client;
struct ClientVRView;
class Server;
struct ServerEnvironment;
class FirstScene;
class SceneVoxelWorld;
class RenderPixelCheck;
class ChannelTargets;
class TestVRDevice;
class VR;

class Studio {
public:
    // Runs the whole program; returns when it has shut down.
    explicit Studio(const CommandLine& commandLine);
    virtual ~Studio();
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    // ---- the three functions the frame dispatcher runs --------------------------------
    bool InitFunction();
    void FrameFunction(Dispatcher& frameDispatcher);
    // One turn of the frame loop (FrameFunction's body, which catches what escapes it).
    void RunFrame(Dispatcher& frameDispatcher);
    void DeinitFunction(bool initResult);

    // ---- start-up -----------------------------------------------------------------------
    bool Init();
    // What the server is told about this process.
    ServerEnvironment MakeServerEnvironment();
    // What a script's thumbnail request needs of this process (renderer, folders, queue).
    ThumbnailRequestHost ThumbnailHost();
    // The memory report's areas of this process: the renderer, the scenes, the pools
    // and the server's scene stream, as they exist now.
    MemoryReportSources MemorySources();
    bool Init0();
    bool InitPaths(const FilePath& executableFolder);
    // "StudioCfg.yqConfig", "ServerCfg.yqConfig" or "UserCfg.yqConfig" in the user-data
    // folder, by the build switches.
    FilePath GetConfigFilePath() const;
    void LoadConfig();
    // Writes the global configuration map; any thread. Schedules the next periodic
    // save 60 s of application time on.
    void SaveConfig();
    void InitCrastReporting(const FilePath& executableFolder);
    // Renderer state 0 becomes 1 (success) or 4 (failure); false when it was not 0.
    bool SetRendererStateOnce(bool success);
    // One warning (once a run) listing the options given that nothing read: at the end
    // of the first frame after every reader of options has read, or at shutdown.
    void WarnUnreadOptions();
    bool OptionReadersDone() const;
    // The refresh rate that paces presents (vsync on a window, the Null back end's
    // hinted rate), 0 when nothing does.
    double DisplayPacingRate() const;
    // One line when that rate holds frames below the "max-client-fps" cap.
    void NoteDisplayPacing();
    bool unreadOptionsChecked = false;

    // ---- window and platform ------------------------------------------------------
    bool InitWindow();
    // An X error on the display (e.g. the window destroyed by another client).
    static void OnDisplayError(const std::string& text);
    // The lifecycle event watch: background and foreground events are acted on at once
    // and queued for the update phase.
    static int RenderPlatformEvent(void* userData, sdl::Event* event);
    void HandleAppLifecycleEvent(const sdl::Event& event);
    // Owner-thread hooks: run callback(argument) on the platform owner thread.
    static bool RunOnPlatformOwner(void* userData, void (*callback)(void*), void* argument);
    static bool RunOnRenderOwner(void* userData, void (*callback)(void*), void* argument);
    RectI GetRenderSize() const;
    RectI GetViewportRect() const;
    // Reads and publishes the window's metrics; `ahead` gives the usable bounds read
    // while the frame thread waited for the worker. Any refresh ends that reading.
    void RefreshWindowMetrics(const UsableBoundsReading* ahead = nullptr);
    // Queues a platform event for the update phase (the record is taken either way);
    // false when the queue is full, over its budget or closed.
    bool PushPlatformEvent(PlatformEvent event, std::uint64_t cost);
    render::Backend* GetBackend() const;
    // Platform requests (Studio/App/PlatformRequests.h): queued and carried out on the
    // platform owner thread while the renderer is up; ApplyPlatformRequest acts on
    // the main window and the back end. The window metrics are refreshed after each
    // drain.
    bool SubmitPlatformRequest(const PlatformRequest& request);
    bool ApplyPlatformRequest(const PlatformRequest& request);

    // ---- world links ----------------------------------------------------------------
    void DeliverWorldLink(const std::string& link);
    void ServiceWorldConnection();
    // Creates the world scene when there is none (the world-scene creation proper
    // joins with the scene rendering).
    void CreateVoxelSceneNow();
    // The world scene on screen (StudioWorldView.cpp): the voxel render object's pools
    // and draws on the front end (GL only), the main view's camera (the client scene's
    // camera, else an overview of the voxel world) and the world scene's recording into
    // the main target.
    void InstallVoxelFrontEnd();
    // A world scene that streams its world takes the process's voxel-stream client.
    void StartVoxelStreamClient();
    // Forgets this shell's hook on the process's stream object (before the scene goes).
    void StopVoxelStreamClient();
    // The server's "voxel-stream" feeds the process's voxel streaming object: its
    // messages reach the object and the object sends through it.
    static void FillVoxelStreamHooks(ServerEnvironment& env);
    void UpdateWorldView();
    // Records the world scene's objects for one view into its target (the main
    // target, or a VR eye's).
    void RecordWorldScene(std::int32_t view, render::RenderTargetView* target);

    // ---- watchdog -----------------------------------------------------------------
    void InitMainThreadWatchdog();
    void WatchdogPoll(WatchdogState& state);

    // ---- shutdown -----------------------------------------------------------------------
    void Deinit();

    // ---- members (the ones the shell uses today; others join with their subsystems) --
    std::string pendingWorldLink;
    bool clientReady = false;
    std::string flavour;
    bool clientStartPending = true;
    std::string tessaryUrl;
    bool serverPortsWritten = false;
    std::unique_ptr<CommandLine> commandLine;
    std::string makerId;
    std::atomic<double> configSaveTime{0.0};
    double counterPublishElapsed = 0.0;
    // The frame start's roll of the frame zones: each "DEVa/" timer's figures kept under
    // "SUF/", then reset (the whole frame's two timers run on).
    YQLog::TimerRoll frameTimerRoll{zones::kDevPrefix, zones::kPreviousPrefix, {zones::kFrame, zones::kOutOfFrame}};
    std::atomic<bool> startFailed{false};
    // A run that ends on a failure it reports (the render pixel check under
    // "render-pixel-check-exit"): the exit code is 1 and the reason goes to stderr.
    std::atomic<bool> runFailed{false};
    // The render pixel check runner ("render-pixel-check"); null when none was asked for.
    std::unique_ptr<RenderPixelCheck> renderAux;
    // The channel view's targets ("channel-rendering"); null while off.
    std::unique_ptr<ChannelTargets> channelTargets;
    // The eye targets resolved from the VR device's render targets.
    VREyeTargets vrEyeTargets;
    // The renderer as the VR back ends reach it (installed while the renderer lives).
    std::unique_ptr<BackendVRGraphics> vrGraphics;
    // "render-object-thumbnail-test" has submitted its thumbnail.
    bool thumbnailTestSubmitted = false;
    bool renderSuspended = false;
    double autoExitTime = 0.0;
    std::atomic<std::uint32_t> rendererState{0};
    std::atomic<std::uint64_t> rendererGeneration{1};
    std::int32_t drawableWidth = 0;
    std::int32_t drawableHeight = 0;
    float contentScale = 1.0f;
    bool windowMinimized = false;
    std::atomic<double> watchdogResumeTime{0.0};
    std::uint32_t platformOwnerThread = 0;
    std::uint64_t recordedFrameNumber = 1;
    std::uint64_t replayedFrameNumber = 1;
    bool iblEnabled = false;
    // The per-user folder could not be made: user data lives in "UserData" of the
    // folder where the program was started.
    // Why the per-user folder is not the one asked for, and which it is (empty when it is).
    std::string userDataFallback;
    // Set once this copy holds its folder and has read its settings; saves wait for it.
    std::atomic<bool> configLoaded{false};
    // The lock this copy holds on its user folder (a local server: on its persist
    // folder) for as long as it lives; -1 before start-up took it.
    int instanceLock = -1;
    // The frame-rate caps of the options, read at the end of start-up.
    ThrottleCaps throttleCaps;

    std::unique_ptr<Client> client;
    std::unique_ptr<Server> server;
    std::unique_ptr<FirstScene> worldScene;
    // Framed voxel entities' centres in their local frames (metres), so an entity
    // streamed out can still be framed at its pose.
    std::map<std::int32_t, TVector3<float>> renderObjectMap;
    // The world scene as the scenes' voxel world (their static voxel data).
    std::unique_ptr<SceneVoxelWorld> worldVoxels;
    // The voxel world's box the overview camera frames (world units: min then max), and
    // the frame it was last taken; the box the view was last reported for.
    std::array<std::int32_t, 6> worldViewBox{1, 1, 1, 0, 0, 0};
    std::int64_t worldViewBoxFrame = -1;
    std::array<std::int32_t, 6> worldViewLogged{1, 1, 1, 0, 0, 0};
    // The screenshot camera while a capture moves the view (the world view follows it).
    CaptureViewHold captureView;
    // Whose target the settling capture frames again each frame.
    CaptureCameraDecision::Framed captureFramed = CaptureCameraDecision::Framed::None;
    // When the last frame without a picture was recorded (none yet: unset).
    std::optional<double> lastIdleFrameTime;
    std::unique_ptr<render::Renderer> renderer;
    // The renderer context every subsystem renders through; bound to `renderer`
    // between video start and shutdown.
    std::unique_ptr<render::RendererContext> renderContext;
    // The process's one environment lighting (the sky pass feeds it, lit materials
    // sample its results) and the loader of its bake shaders; made with the renderer
    // and gone before it.
    std::unique_ptr<render::AssetShaderLoader> environmentShaders;
    std::unique_ptr<render::EnvironmentLighting> environmentLighting;
    // The cascaded shadow map of the applied shadow quality (0 to 5).
    std::shared_ptr<render::RenderTarget> shadowMap;
    ShadowSettings shadowSettings;
    // The options video start-up settled (the renderer got a copy).
    render::GraphicsOptions videoSettings;
    // The main render target the frame is recorded into (depth, colour, normal).
    std::unique_ptr<render::RenderTarget> mainRenderTarget;
    // The developer values of this frame, for the scene's lighting.
    FogSettings frameFog;
    SunSettings frameSun;
    std::array<float, 3> frameCascadeSplits{1.0f, 1.0f, 1.0f};
    std::unique_ptr<AsyncCallScheduler> asyncCallScheduler;

    PlatformRequestPath platformRequests{[this](const PlatformRequest& r) { return ApplyPlatformRequest(r); },
                                         [this] { RefreshWindowMetrics(); }};

    // Platform events waiting for the update phase (Studio/App/PlatformRouting.h).
    static constexpr std::size_t kMaxQueuedEvents = 1024;
    static constexpr std::uint64_t kEventBudget = 1048576;
    BoundedQueue<PlatformEvent> platformEventQueue{kMaxQueuedEvents, kEventBudget};
    // The dispatch's list; its storage is kept from frame to frame.
    std::vector<PlatformEvent> dispatchedEvents;
    bool sdlStarted = false;
    // The display whose video-mode list the metrics keep (0: read it again).
    std::uint32_t cachedDisplayId = 0;
    // The usable bounds the frame thread read while it waited for the update worker,
    // for the next frame start (display 0: none).
    UsableBoundsReading usableBoundsAhead;
    PlatformCounters platformCounters;
    // "render-platform-window-test": a buffer created by a frame without a picture
    // became ready (the surface survives a minimise).
    render::ResourceHandle presentTarget;
    bool probePassed = false;
    // "render-platform-window-test".
    struct WindowTestState {
        int stage = 0;
        double nextStageTime = 0.0;
        std::int32_t targetWidth = 800, targetHeight = 600;
        VideoMode savedMode;
        std::uint8_t savedDisplayMode = 0;
        bool savedMaximized = false;
        std::int32_t savedVSyncMode = 1;
        std::uint64_t savedGeneration = 0;
        bool pass = true;
        bool failureLogged = false;
    };
    WindowTestState windowTest;

    // The update worker (Studio/App/UpdateWorker.h) and the frame hand-over.
    UpdateWorker updateWorker;
    OwnerRequestChannel ownerRequest;
    // 0 off, 1 worker at a synchronous frame boundary, 2 previous-frame replay overlap.
    std::uint32_t updateWorkerMode = 0;
    bool workerStartTried = false;
    std::atomic<bool> workerRunning{false};
    std::uint64_t workerFrameCount = 0;
    std::atomic<bool> framePreparedByWorker{false};
    std::atomic<bool> workerFrameReady{false};
    // The next frame was begun on the back end ahead of the worker's recording.
    bool frameBegun = false;
    PreparedFrame workerPrepared;
    FrameDropCounters frameDrops;
    OverlapState overlapState;
    // Screenshot readbacks: 0 the AI session's capture, 1 the client's.
    std::array<ScreenshotSlot, 2> screenshotSlots;

    // Render timing test ("render-timing-test") and native soak test.
    struct RenderTiming {
        std::uint64_t servedAtStart = 0;
        double frameStart = 0;
        double updateHandoff = 0, preRender = 0, delayedReplay = 0, publishToPresent = 0;
        double publishTime = 0;
    };
    bool renderTimingTest = false;
    bool renderTimingDone = false;
    // A busy update of this many seconds ("render-update-load-ms"), so the frame loop's
    // benchmarks can compare the overlapped and synchronous modes under a known load.
    double updateLoadSeconds = 0.0;
    // "render-phase-off": frames without the render phase, the benchmarks' measure of
    // what the render phase costs a frame.
    bool renderPhaseOff = false;
    // Options the render phase tests every frame, read at start-up (the command line
    // does not change while the program runs): "render-report" and
    // "render-platform-window-test".
    bool renderReport = false;
    bool platformWindowTest = false;
    // What the render phase asks of the back end every frame: its kind and its frame
    // interfaces, found at its creation (the Studio makes its back end once) instead of
    // a dynamic_cast each frame. Written only while no frame runs; a back end other
    // than the one they were found on is asked afresh (ViewsOf).
    struct BackendViews {
        const render::Backend* backend = nullptr;
        bool gl = false;
        render::FrameSource* source = nullptr;
        render::FramePublisher* publisher = nullptr;
        render::FrameCompletion* completion = nullptr;
    };
    BackendViews backendViews;
    BackendViews ViewsOf(render::Backend* backend) const;
    RenderTiming renderTiming;
    std::vector<std::array<double, 5>> timingSamples;
    std::int32_t nativeSoakResets = 0;
    std::uint64_t retainedFrameCount = 0;
    Dispatcher watchdogDispatcher{"watch_dog_dispatcher", Dispatcher::kThread};
    // The watchdog's poll waits on this between checks, so its stop ends the wait at
    // once instead of after the rest of a quarter second.
    std::mutex watchdogMutex;
    std::condition_variable watchdogWake;
    bool watchdogStopping = false;
    void StopWatchdog();

    // The worker pools "FramePool" and "LongPool" (process-wide through ThreadPools).
    std::unique_ptr<ThreadPools> threadPools;
    // Saves the configuration on every change notification of the global map; the
    // connection ends with the Studio.
    boost::signals2::scoped_connection configSaveConnection;
    // The world scene's listener to the voxel stream's initial server info.
    boost::signals2::scoped_connection initialServerInfoConnection;
    // Frames run so far.
    std::uint64_t frameCount = 0;
    // The longest frame of the loop (seconds from one frame's start to the next's), the
    // first frame left out: it holds the start-up. The closing statistics line gives it.
    double longestFrame = 0.0;
    // The same over the frames of the running world: a client's from the frame that
    // finished its start (its scripts received and loaded) on, so that the world's
    // loading frames do not stand for what its scripts do; a server's as above. Zero
    // while a client has not started.
    double longestRunningFrame = 0.0;

    // ---- frame loop ---------------------------------------------------------------
    void FrameStart();
    void FrameEnd();
    void ThrottleFps(std::int32_t cap);
    void RollFrameTimers();
    void PublishFrameStats();
    void UpdateFrame();
    void UpdateFrameBody();
    void ServicePlatform();
    void PollEvents();
    void DispatchPlatformEvents();
    void CollectMainDispatcherStats();
    // The platform self-tests of ServicePlatform.
    void RunPlatformWindowTestStage();
    void RunPlatformLifecycleTest();
    bool IsSurfaceRenderable() const;

private:
    friend class StudioUpdateBody;
    SystemWindow* MainWindow() const;
    void RunProgram(const CommandLine& commandLine);

    bool InitVideo();
    void FrameEndTimingTests();

public:
    // ---- update worker (StudioFrames.cpp) -------------------------------------------
    bool StartUpdateWorker();
    void StopUpdateWorker();
    static void RunUpdateWorker(void* studio);
    static void WakeOwnerWaiters(void* studio);
    bool WaitUpdateWorker();
    bool ServiceUpdateOwnerRequest();
    // Posts one owner request from a thread that is not the owner and waits for it.
    bool RequestOwnerService(const PlatformRequest* request, void (*callback)(void*), void* argument,
                             bool requiresActive);
    static bool RunOwnerRequest(void* studio, const OwnerRequest& request);
    bool BeginFrameOnOwnerAhead();
    void EndFrameOnOwnerAhead();

    // ---- render phase (StudioFrames.cpp) --------------------------------------------
    void RenderFrame();
    // In the "DEVa/PreRender Frame" zone; the body alone runs in the render frame's
    // chain of zones.
    bool PreRenderFrameNow(PreparedFrame& out);
    bool PreRenderFrameBody(PreparedFrame& out);
    // Records view `view` of a picture frame: into the VR device's eye target when
    // `vr` is set, else into the main target blitted into the window.
    void RecordView(std::int32_t view, VR* vr, bool gl);
    // The UI pass of one view and the objects over the UI, in their debug region.
    void RecordUIPass(std::int32_t view, bool vr);
    // Creates the render pixel check runner (GL back end only; otherwise the run
    // fails with its reason).
    void StartRenderPixelCheck();
    // In the "DEVa/Render Execution" zone; the body alone runs in the render frame's
    // chain of zones.
    void RenderPreparedFrame(const PreparedFrame& frame);
    void RenderPreparedFrameBody(const PreparedFrame& frame);
    bool ConsumeOverlappedFrame(std::uint64_t expectedEpoch, std::uint64_t expectedGeneration, bool present);
    void OnFrameDropped();
    void OnFrameReplayed();
    // The object thumbnail's per-frame step of the update phase.
    void UpdateObjectThumbnail();
    // The frame replay's thumbnail step after a picture frame was presented.
    void StepObjectThumbnail();
    // Whether the back end still has pending work, for at most 20 s from
    // `waitStart` (kept here: 0 while not waiting).
    bool IsBackendBusy(double& waitStart);
    // The main target's colour texture; null without one.
    const render::ResourceHandle* MainColourTexture() const;
    // The client's VR device; null without a client or VR.
    VR* ClientVR() const;
    // The test VR device's class names ("TestVR": one view, "TestVRStereo": one
    // view per eye), registered while this shell lives.
    static constexpr const char* kTestVRClass = "TestVR";
    static constexpr const char* kTestVRStereoClass = "TestVRStereo";
    void RegisterTestVRDevices();
    void UnregisterTestVRDevices();
    // Installs the test VR device on the client when "render-vr-test-device" asks for it.
    void InstallTestVRDevice();
    // Drops the client's VR device before the renderer goes.
    void RemoveTestVRDevice();
    // What the shell drew with a VR device the client is about to destroy: its eye
    // targets are let go first.
    void ReleaseVRDevice(VR& device);
    // The frame being prepared takes the client's two eye views.
    void SetVRViews(const std::array<ClientVRView, 2>& views);
    // The client's render epoch plus one, else the Studio's own.
    std::uint64_t RenderEpoch() const;
    void ServiceScreenshots(bool captureNow);
    // The capture step of a recorded frame: settles a capture (counting down to its
    // capture frame), accepts a new one, or, in capture mode with nothing to capture,
    // idles. False for a frame without a picture.
    bool StepCaptureCamera(bool drawable);
    // A new capture of the AI session or the client: true when one was accepted (its
    // settling starts); a target the scene cannot frame fails its request.
    bool AcceptCapture();
    // One settling frame: the target framed again, the countdown down by one (held while
    // the back end is busy), the pose applied unless the client keeps its camera.
    void SettleCapture();
    CaptureWorld CaptureWorldOf();
    // The capture pose to the client's and the server's scene views while a capture
    // settles and moves the camera (no override otherwise).
    void PushCameraOverride();
    // Gives back the view and main camera a capture moved (nothing when none did).
    void EndCaptureView();
    void PrepareMainRenderTarget(std::int32_t width, std::int32_t height);
    std::unique_ptr<render::RenderTarget> CreateRenderTarget(std::int32_t width, std::int32_t height);
    // The channel targets: `layers` (channels + 1) layers sharing one depth and one
    // colour array; null on failure.
    std::unique_ptr<render::RenderTarget> CreateChannelRenderTarget(std::int32_t width, std::int32_t height,
                                                                    std::uint32_t layers);
    // Re-creates the cascaded shadow map when the requested quality changes (owner
    // thread only).
    void ServiceShadowMaps();
    void ApplyDeveloperSettings();
    // The frame's view projection (render size's aspect, forced depth range).
    Projection GetCameraSettings() const;
    // The client scene's active camera with an object to see from, or null.
    const scene::Camera* ClientSceneCamera() const;
    // Runs fn on the back end's owner thread: in place there, through the owner
    // channel from the update worker; false when it was not run.
    template <class F>
    bool RunOnOwner(F& fn) {
        return RunOnRenderOwner(this, [](void* p) { (*static_cast<F*>(p))(); }, &fn);
    }

private:

    Context& context_;
};

// Constructs a Studio on its stack, reads startFailed and runFailed, destroys it: the
// byte that becomes the exit code (1 for a failed start or a failed run).
std::uint8_t RunStudio(const CommandLine& commandLine);

} // namespace yq::studio
