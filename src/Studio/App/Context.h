#pragma once
// yq::studio::Context: the process-wide state that the application shell shares
// across subsystems and threads: the app folders, the process command line, the two
// application dispatchers, the exit request, window and camera state, the loading
// status text and assorted settings. One global instance (GetContext) lives for the
// whole process; tests may build their own.
//
// Index: members (declaration order) - exit requests - server ports file - loading
// status - GetContext.
//
// Locking: exitMutex guards the exit reason, loadingStatusMutex the loading text;
// everything else is written during start-up and shutdown on the threads that run
// them, before (after) other readers exist.

#include "Core/File/FilePath.h"
#include "Core/Projection.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Studio/App/MemoryReportCollect.h"
#include "Studio/App/ObjectThumbnails.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace yq {
class AsyncCallScheduler;
class CommandLine;
class Dispatcher;
class FileSystemWatcher;
class SystemWindow;
} // namespace yq
namespace yq::render {
struct RecordedFrame;
}

namespace yq::studio {

// The main camera: position, rotation and projection settings.
struct CameraTransform {
    TVector3<float> position{5.0f, 2.0f, 15.0f};
    TQuaternion<float> rotation{}; // from the angles (0, 0, 0)
    TMatrix4<float> projection{};  // identity
    float fieldOfView = 75.0f;
    float nearPlane = 0.1f;
    float farPlane = 10000.0f;
    float aspect = 1.0f;
};

// The main camera's projection settings as a projection, and the other way round
// (the matrix kept beside the settings).
Projection MainCameraProjection(const CameraTransform& camera);
void SetMainCameraProjection(CameraTransform& camera, const Projection& projection);

// Pose of the capture camera: position, then yaw, pitch and roll in degrees.
struct CameraPose {
    TVector3<float> position{0.0f, 150.0f, 0.0f};
    float yaw = 0.0f;
    float pitch = -90.0f;
    float roll = 0.0f;
};

class Studio;
class Client;
class Server;
class MCP;

class Context {
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // ---- exit requests -------------------------------------------------------------
    // Logs "App exit requested: {}" (every request); the first reason is kept and the
    // exit flag raised. Any thread, any number of times.
    void RequestExitApp(const std::string& reason);
    // The flag only ever goes from false to true; readable from any thread.
    bool IsExitRequested() const { return exitRequested.load(std::memory_order_acquire); }
    // The recorded reason (empty before the first request), read under exitMutex.
    std::string GetExitReason() const;

    // ---- server ports file ("server.xml" in the user-data folder) -------------------
    FilePath GetServerPortsPath() const;
    bool WriteServerPorts(std::uint16_t voxelPort, std::uint16_t uiPort);
    // True, with both outputs written, only when both ports lie in 1..65535.
    bool ReadServerPorts(std::uint16_t& voxelPort, std::uint16_t& uiPort);
    void DeleteServerPortsFile();

    // ---- MCP -------------------------------------------------------------------------
    // Creates and starts the process's one MCP service, bound to the in-process
    // server (true) or the client; logs "Run MCP with YQ server" / "... client". Later
    // calls change nothing. The socket listens on `mcpPort` (0: any free port).
    // `hasRenderer` tells whether the process can picture its own view (unset: it can).
    void InitMCP(bool withServer, std::function<bool()> hasRenderer = {});
    std::uint16_t mcpPort = 56789;
    // Refreshes the AI agent's kit ("Sdk/Tessary" of the app-data folder) in a tessary
    // folder and names this program's MCP bridge for the agent (McpAISession.cpp).
    void CopyTessaryAIFiles(const FilePath& tessaryFolder, bool withAgentLogs);

    // ---- loading status ------------------------------------------------------------
    std::string GetLoadingStatus() const;
    void SetLoadingStatus(const std::string& text);

    // ---- members, in declaration order ----------------------------------------------
    bool renderModeCapture = false;
    bool captureNow = false;
    std::uint8_t captureSettleFrames = 5;
    std::uint8_t captureSettleCountdown = 0;
    CameraPose capturePose;
    bool keepCurrentCamera = false;
    double captureBusySince = 0.0;
    // The running object thumbnail and the waiting ones.
    ObjectThumbnails objectThumbnails;
    // The areas the memory report reads beside the process-wide ones (set by the
    // application once it runs; unset: only those).
    std::function<MemoryReportSources()> memoryReportSources;
    // Sees each picture frame the render phase recorded, on the recording thread, once
    // its views are recorded and before it is published (unset: nothing looks). What a
    // run's frames hold can be read from outside the recording code this way.
    std::function<void(const render::RecordedFrame&)> recordedFrameWatch;

    FilePath appDataPath;
    FilePath userDataPath;
    FilePath persistPath;
    FilePath commonAssetsPath;
    // Set by "use-s3-common-assets" only; a build without cloud support refuses it.
    bool mUseS3ForCommonAssets = false;

    std::unique_ptr<FileSystemWatcher> fileWatcher;
    std::shared_ptr<Dispatcher> frameDispatcher;
    std::shared_ptr<Dispatcher> updateDispatcher;

    std::int32_t windowWidth = 0;
    std::int32_t windowHeight = 0;
    TVector2<float> viewportScale{1.0f, 1.0f};
    float windowPixelDensity = 1.0f;

    bool windowless = false;
    bool clientViewportActive = true;

    CameraTransform cameraTransform;
    const CommandLine* commandLine = nullptr;
    AsyncCallScheduler* asyncCallScheduler = nullptr;

    std::atomic<bool> exitRequested{false};
    mutable std::mutex exitMutex;
    std::string exitReason;

    std::int32_t channelRenderingLevel = 0;

    bool standaloneServer = false;
    // The client plays a server of this machine, starting one when none answers (the
    // program given no world and no server options, or "standalone").
    bool standaloneClient = false;
    // The client joins the server whose address its options name ("server-ip"); the
    // process then holds no server of its own.
    bool joinsServer = false;
    bool standaloneUsesPersistOption = false;
    bool runsServer = false;

    // The main window (null when windowless or before window start-up) and the Studio
    // that owns the platform (read by event polling, platform requests and shutdown).
    std::unique_ptr<SystemWindow> systemWindow;
    Studio* platformStudio = nullptr;
    // The application's client and server objects while they exist (null in a build
    // or a run without them); script entries read them at call time.
    Client* appClient = nullptr;
    Server* appServer = nullptr;

    // The MCP service; null until InitMCP.
    std::unique_ptr<MCP> mcp;

    // Statistics of the "update loading results" dispatcher, by task name.
    std::unordered_map<std::string, double> mainDispatcherStats{16};

private:
    std::string loadingStatus = "Loading";
    mutable std::mutex loadingStatusMutex;
};

// The one process-wide context, built before main runs.
Context& GetContext();

} // namespace yq::studio
