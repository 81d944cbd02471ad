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
// Steps whose subsystems do not exist yet are marked "not built yet" below and in
// Studio.cpp; they succeed without doing anything.

#include "Core/File/FilePath.h"
#include "Core/Thread/Dispatcher.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace yq {
class CommandLine;
class ThreadPools;
} // namespace yq

namespace yq::studio {

class Context;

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
    void DeinitFunction(bool initResult);

    // ---- start-up -----------------------------------------------------------------------
    bool Init();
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
    std::atomic<bool> startFailed{false};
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
    Dispatcher watchdogDispatcher{"watch_dog_dispatcher", Dispatcher::kThread};

    // The worker pools "FramePool" and "LongPool" (process-wide through ThreadPools).
    std::unique_ptr<ThreadPools> threadPools;
    // Saves the configuration on every change notification of the global map; the
    // connection ends with the Studio.
    boost::signals2::scoped_connection configSaveConnection;
    // Frames run so far.
    std::uint64_t frameCount = 0;

private:
    void RunProgram(const CommandLine& commandLine);

    // Update phase: loading results, the auto-exit check, the periodic save.
    void UpdateFrame();
    void FrameStart();
    void FrameEnd(double frameStartTime);

    // Steps of subsystems that are not built yet: each succeeds and does nothing.
    bool InitWindow();
    bool InitVideo();
    void InitMainThreadWatchdog();
    void StopUpdateWorker();
    void RenderFrame();

    Context& context_;
};

// Constructs a Studio on its stack, reads startFailed, destroys it: the byte that
// becomes the exit code (1 for a failed start).
std::uint8_t RunStudio(const CommandLine& commandLine);

// Registers every engine and application type and enum with the type registry; once
// per process (later calls do nothing).
void RegisterTypes();

} // namespace yq::studio
