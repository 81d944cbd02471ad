#pragma once
// Client: the client application object, one per process in a build with client
// support. The application shell creates it, hands it the tessary URL, runs Init once
// the renderer exists, drives its five frame phases, runs OnClose and Deinit at
// shutdown and deletes it.
//
// Index (files of this module):
//   Client.cpp         construction, Init, Deinit, destruction, the stream slots
//   ClientPhases.cpp   PreUpdate .. LateUpdate, lifecycle notifications, load requests
//   ClientUrl.cpp      start-up URL resolution, world links, handoffs, URL parameters
//   ClientFolder.cpp   the per-tessary folder and the purge of synced scripts
//   ClientLua.cpp      the client Lua state, Callbacks, reloads, credits, Lua class
//   ClientWeb.cpp      HTTP for scripts, sign-in session, browser and clipboard
//
// The client's scripts come from servers: its Lua state keeps the scripting
// runtime's protections (the debug library cut down to debug.traceback, no loadfile,
// script reads confined to the script folders), and configuration keys under
// "StartUp/" stay out of their reach.
//
// Threads: everything here runs on the frame-dispatcher thread except the handoff
// request (long pool) and the sign-in attempt (a detached thread); both hand their
// results back through shared, mutex-guarded records that outlive the client.

#include <array>
#include <atomic>
#include <map>
#include <set>
#include <unordered_map>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <boost/signals2/trackable.hpp>

#include "Core/Asset/AssetSync.h"
#include "Core/Asset/AssetTransfer.h"
#include "Core/Asset/ZmaFile.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystemWatcher.h"
#include "Core/Guid.h"
#include "Core/XFile.h"
#include "Core/Script/LuaRef.h"
#include "Core/System/SDLPlatform.h"
#include "Network/Stream/SceneMessages.h"
#include "Render/PreRender/Views.h"
#include "Core/CoreEnums.h"
#include "Studio/Render/VRDevice.h"
#include "Studio/Client/ClientPermission.h"
#include "Studio/Client/DataTable.h"
#include "Studio/Client/DeviceAuth.h"
#include "Studio/Client/HttpLua.h"

struct lua_State;
namespace YQRendVolume {
struct PlayerBubbleHolder;
}

namespace yq {
struct MemoryReport;
class AsyncCallScheduler;
class CommandLine;
class Dispatcher;
class LuaState;
namespace audio {
class Audio;
}
namespace network {
class ClientStream;
class McpReplySink;
enum class ConnectMode : std::uint8_t;
}
namespace render {
class PreRender;
class RenderStatsHub;
}
namespace scene {
class Object;
class Scene;
class ScriptReceiver;
} // namespace scene
class Asset;
namespace ui {
class Label;
class UI;
class UIRenderer;
class Window;
} // namespace ui
} // namespace yq

namespace yq::studio {

class Client;
class VR;
struct SignInState;

// One eye view of a VR frame: viewport (x, y, width, height in pixels), the eye's
// camera-to-world matrix, its projection and the head's transform.
struct ClientVRView {
    std::int32_t viewport[4] = {};
    Mat4f eye;
    Mat4f projection;
    Mat4f head;
};

// The UI pass's view of a w x h window at `density` drawable pixels per unit:
// identity camera, an orthographic projection with left 0, right w, top 0, bottom h,
// near 0, far 1 (y grows downwards), and the viewport and target size in pixels.
// A size below 1 counts as 1, a density that is not a positive finite number as 1.
struct ClientUIView {
    Mat4f projection;
    std::int32_t viewport[4] = {};
};
ClientUIView MakeClientUIView(std::int32_t w, std::int32_t h, float density);

// What the client takes from the application shell, which it does not link: folders,
// dispatchers and the shell's operations. Set once before the client is created
// (`Client::SetShell`); every hook may be empty, and the client then skips that step.
struct ClientShell {
    FilePath appDataFolder;  // empty: no app-data folder (nothing is read from it)
    FilePath userDataFolder; // empty: no user-data folder (nothing is created or kept)
    Dispatcher* updateDispatcher = nullptr;
    AsyncCallScheduler* scheduler = nullptr;
    // Fills an open client state with the program's classes, installs its error
    // handler and the globals `YQ` and `Config`; false on failure (logged there).
    std::function<bool(Client&)> fillLua;
    // Copies the AI-agent kit into a tessary folder (with the agent-log hooks when set).
    std::function<void(const FilePath&, bool)> copyTessaryAIFiles;
    std::function<void()> reloadShaders;
    // A start-up profiler mark.
    std::function<void(const std::string&)> mark;
    std::function<void(const std::string&)> requestExit;
    // The renderer's per-frame "reset frame writes" diagnostic bit.
    std::function<void()> resetFrameWrites;
    // The display's scale (DPI / 96, or its content scale) the UI is given each frame;
    // unset: 1.
    std::function<float()> displayScale;
    // Running totals of GPU shader variant compiles (count, seconds).
    std::function<std::pair<std::uint64_t, double>()> shaderCompileTotals;
    // Sets the window title on the platform owner thread; false when the task could
    // not run (no window, no owner thread), so the client tries again next frame.
    std::function<bool(const std::string&)> setWindowTitle;
    // ---- local servers ----
    // Standalone mode: the client looks for a server on this machine and starts one
    // when none answers.
    bool standalone = false;
    // This build can start a standalone server (it has server support).
    bool canLaunchServer = false;
    // The program started as the standalone server, arguments before the mode option;
    // empty: the process's own executable.
    std::vector<std::string> serverProgram;
    // Options handed on to the standalone server this client starts (after the mode
    // option); they are not used when a running server is joined instead.
    std::vector<std::string> serverOptions;
    // Ports of a server running in this process (voxel, UI); empty: none.
    std::function<bool(std::uint16_t&, std::uint16_t&)> inProcessServerPorts;
    // Puts the voxel streaming receiver back to a fresh one before the streams connect,
    // so nothing of an earlier connection carries over; it does nothing while this
    // process serves (the streaming object is the server's then).
    std::function<void()> resetVoxelReceiver;
    // "server.xml" of a local server: read (false while not there) and delete.
    std::function<bool(std::uint16_t&, std::uint16_t&)> readServerPorts;
    std::function<void()> deleteServerPortsFile;
    // The engine build this program was made from (forty '0' digits: unknown).
    std::string engineCommit = std::string(40, '0');
    std::string engineBranch = "release/rorevazaz076";
    // The application's status text ("Fully started, connected and running").
    std::function<void(const std::string&)> setAppStatus;
    // Starts the process's MCP service in the client role (the AI session's agent
    // reaches the client through it); unset: no MCP service.
    std::function<void()> startMcp;
    // Starts the AI session in the tessary folder and returns its status text; unset:
    // only the MCP service is started and the text is empty.
    std::function<std::string(const FilePath& tessaryFolder)> startAISession;
    // ---- the shell's render state, for scripts ----
    // Voxel rendering with a screen transition: op 0 turns it on, 1 off, 2 toggles.
    std::function<void(std::int32_t op, std::int32_t fadeType, float seconds)> fadeRendering;
    // The colour each frame is cleared with (and fades go through), as bytes.
    std::function<std::array<std::uint8_t, 4>()> getBackgroundColor;
    std::function<void(const std::array<std::uint8_t, 4>&)> setBackgroundColor;
    // The outline effect's outline colour (outline true) or highlight colour.
    std::function<void(bool outline, const std::array<float, 4>&)> setEffectColor;
    // The renderer's statistics and diagnostic switches; null while there is no renderer.
    std::function<render::RenderStatsHub*()> renderStats;
    // The world scene's intersection shapes (null: no world scene, the calls do
    // nothing): the tint colour, the sphere (centre and radius) and the box (centre,
    // rotation x, y, z, w and size), all in world units.
    std::function<void(const std::array<float, 4>&)> setIntersectionTint;
    std::function<void(const std::array<float, 4>&)> setIntersectionSphere;
    std::function<void(const std::array<float, 3>&, const std::array<float, 4>&, const std::array<float, 3>&)>
        setIntersectionBox;
    // Posts a platform window request of the given kind (4: the phone-resolution
    // toggle); false when it cannot be posted (no hook: false).
    std::function<bool(int)> postPlatformRequest;
    // The local player's level-of-detail priority bubble that the voxel stream sends
    // (the world scene's); null: none.
    std::function<YQRendVolume::PlayerBubbleHolder*()> playerBubble;
    // The main dispatcher's task times of the last update frame (task name, seconds).
    std::function<std::vector<std::pair<std::string, double>>()> mainDispatcherStats;
    // A script's object thumbnail request (target and options at those stack
    // indices, 0 when absent): the path the file will have, or "" after a logged
    // refusal. Null: no renderer in this process.
    std::function<std::string(lua_State*, scene::Scene*, int, int)> captureObjectThumbnail;
    // Whether the game view is nested in the UI's dock space (its view panel) rather
    // than filling the window; unset: it fills the window.
    std::function<bool()> nestedViewportActive;
    // ---- VR ----
    // The main window's native handle; null: none (the device is then not told).
    std::function<void*()> nativeWindow;
    // The frame being prepared takes these two eye views.
    std::function<void(const std::array<ClientVRView, 2>&)> setVRViews;
    // Called before the client destroys `device`: whatever was drawn with it is let go.
    std::function<void(VR& device)> releaseVRDevice;
    // The start-up profiler's "Initial client UI rendered" (it keeps only the first).
    std::function<void()> initialUIRendered;
};

// The parameter table of a table-form screen label: a reference into the client's Lua
// state, kept for the label's life. It is released through that state while the state
// is open and is the one the reference was made in; otherwise it is only forgotten
// (the registry went with the state).
class ScreenLabelParams {
public:
    ScreenLabelParams() = default;
    ScreenLabelParams(lua::LuaRef ref, const LuaState* owner) : ref_(std::move(ref)), owner_(owner) {}
    ScreenLabelParams(ScreenLabelParams&& o) noexcept : ref_(std::move(o.ref_)), owner_(o.owner_) {
        o.owner_ = nullptr;
    }
    ScreenLabelParams& operator=(ScreenLabelParams&& o) noexcept {
        if (this != &o) {
            Release();
            ref_ = std::move(o.ref_);
            owner_ = o.owner_;
            o.owner_ = nullptr;
        }
        return *this;
    }
    ScreenLabelParams(const ScreenLabelParams&) = delete;
    ScreenLabelParams& operator=(const ScreenLabelParams&) = delete;
    ~ScreenLabelParams() { Release(); }

    bool Has() const { return ref_.State() != nullptr; }
    // The owner is open and is the state the reference lives in.
    bool IsUsable() const;
    const lua::LuaRef& Ref() const { return ref_; }
    void Release() noexcept;

private:
    lua::LuaRef ref_;
    const LuaState* owner_ = nullptr;
};

// One text a script put on the screen (`Client:WriteToScreen`), in the order the
// fields are listed for scripts. Positions are fractions of the view, (0, 0) top left;
// colours are RGBA floats; the text scale is 1 + 0.3 x size.
struct ScreenLabel {
    std::string text;
    std::array<float, 2> pos{0.0f, 0.0f};
    std::array<float, 2> anchor{0.5f, 0.5f}; // the label's point placed at pos
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> outlineColor{0.0f, 0.0f, 0.0f, 1.0f}; // alpha 0: no outline
    float size = 1.0f;
    float time = 0.0f; // seconds left; counted down after each display
    float outlineWidth = 3.0f; // screen pixels
    std::array<float, 4> shadowColor{0.0f, 0.0f, 0.0f, 0.0f}; // never set by scripts: no shadow
    std::array<float, 2> shadowOffset{2.0f, 2.0f};
    float shadowSoftness = 2.0f;
    ScreenLabelParams params; // the table form's parameter table; empty otherwise
};

// A pending handoff's answer, built on the long pool.
struct PendingHandoffResult {
    bool ok = false;
    std::string link; // normalised world link; empty: none
    std::string code;
};

// A queue shared between the frame thread and workers: items pushed after Close are
// dropped, so a late worker writes into valid storage that nobody reads.
template <class T>
class SharedResultQueue {
public:
    bool Push(T item) {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        items_.push_back(std::move(item));
        return true;
    }
    std::deque<T> TakeAll() {
        std::lock_guard lock(mutex_);
        std::deque<T> out;
        out.swap(items_);
        return out;
    }
    void Close() {
        std::deque<T> dropped;
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(items_);
    }

private:
    std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
};

// A connection event: a state change of the scene stream or a status report of either
// stream, tagged with the connection generation it belongs to (0 matches any).
struct ConnectionEvent {
    bool isStateChange = false;
    std::int32_t reportKind = 0; // 0 disconnected, 1 status message, 2 ready to acknowledge, 3 connected
    std::int32_t state = 0;      // the scene stream's new state (state changes)
    struct Status {
        std::uint8_t kind = 0; // 0 error, 1 information
        std::uint8_t second = 0;
        std::uint16_t code = 0;
        std::string text;
    };
    std::optional<Status> status;
    std::uint64_t generation = 0;
};

// The engine build a client was made from, compared with a server's before connecting.
struct EngineBuild {
    std::string commit; // forty lowercase hex digits; forty '0' when unknown
    std::string branch;
};
// The build this program was made from.
EngineBuild ThisEngineBuild();
// The result of comparing a server's build with the client's.
struct EngineBuildCheck {
    bool pass = true;
    bool sameReleaseBranch = false; // passed only because both are on one numbered release branch
};
EngineBuildCheck CheckEngineBuild(const std::string& serverCommit, const std::string& serverBranch,
                                  const EngineBuild& client);
// The handoff id of a world URL ("h=" parameter); empty when there is none or it is not
// a plain id of at most 64 letters, digits, '-' and '_'.
std::string HandoffIdFromUrl(const std::string& url);
// Whole milliseconds of a duration in seconds, followed by " ms".
std::string FormatMilliseconds(double seconds);
// The status text of a scene-stream state when nothing more specific applies.
std::string StateDetailText(std::uint32_t state, const std::string& status);
// The player's text for a tessary manager status word.
std::string ManagerStatusText(const std::string& word);
// The scene stream's wire vocabulary is the network module's, shared with the server.
using network::IsSafeRelativePath;
using network::UIChunkKind;
inline const char* ChunkKindName(std::uint16_t kind) { return network::UIChunkKindName(kind); }
inline constexpr std::uint32_t kUIChunkWord = network::kUIMessageMagic;
inline constexpr std::uint32_t kSyncChunkWord = network::kSyncMessageMagic;
inline constexpr std::uint32_t kVoxelChunkWord = 0x5C5C5C03u;

// A received scene-stream message: its id, the stream's eight timing values, the bytes.
struct ReceivedSceneMessage {
    std::uint32_t id = 0;
    std::array<double, 8> stamps{};
    XFile payload;
};

// A Lua run record (run on request of a server or an AI session).
struct LuaRunRecord {
    std::string code;
    std::uint64_t requestId = 0;
    std::uint64_t second = 0;
    std::vector<std::string> results, errors, printed;
    void Write(XFile& out) const;
    void Read(XFile& in);
};

class Client : public boost::signals2::trackable {
public:
    // Creates the client's folders, asset sources and its two streams (logged:
    // "Creating Client"). Never fails: folder and copy problems are logged by the callees.
    Client();
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    static void SetShell(ClientShell shell);
    static const ClientShell& Shell();

    // ---- lifecycle ----------------------------------------------------------------------
    // Second-stage start-up after the renderer exists; true when the folder watcher of
    // the tessary folder started.
    bool Init(bool skipSources);
    bool IsInitialized() const { return initialized_; }
    // Closes the streams, the watcher, the scene, the UI and the Lua state. Harmless twice.
    void Deinit();
    // The scripts' last call (`Callbacks.onClose`, once), then HTTP for scripts closes
    // and the UI lets go of its windows.
    void OnClose();
    // Changes the folder watcher collected since the last call; empty when not watching.
    std::vector<FileSystemWatcher::Event> GetChangedFiles();
    void OnFilesChanged(const std::vector<FileSystemWatcher::Event>& changes);
    // One changed file (ClientFileChanges.cpp): a shader schedules a shader reload; a
    // script of the tessary folder or a file the agent's hooks wrote into its "Agent
    // Logs" folder is queued for upload; a built-in script asks for a Lua reload, a
    // UI script of the app-data folder is also queued.
    void OnFileChanged(const FileSystemWatcher::Event& change);

    // ---- sizes --------------------------------------------------------------------------
    void OnWindowResize(std::int32_t width, std::int32_t height, float viewportWidth, float viewportHeight,
                        float renderWidth, float renderHeight);
    std::int32_t GetWindowWidth() const { return mWindowSize[0]; }
    std::int32_t GetWindowHeight() const { return mWindowSize[1]; }
    float GetViewportWidth() const { return mViewportSize[0]; }
    float GetViewportHeight() const { return mViewportSize[1]; }
    float GetRenderWidth() const { return mRenderSize[0]; }
    float GetRenderHeight() const { return mRenderSize[1]; }
    // The UI's view panel (left, top, right, bottom in window pixels) as its dock space
    // laid it out in the last UI update; zeros while the UI shows no view panel. The
    // shell places the 3D view there when the game view is nested.
    std::array<std::int32_t, 4> GetViewPanelRect() const;
    std::uint64_t GetRenderEpoch() const { return mLuaGeneration; }

    // ---- tessary URL and world switching -------------------------------------------------
    // Logs "Client::SetTessaryURL: {}" (query and fragment redacted).
    void SetTessaryURL(const std::string& url);
    const std::string& GetTessaryURL() const { return mTessaryURL; }
    const std::string& GetLoadedTessaryURL() const { return mLoadedTessaryURL; }
    const std::string& GetUrlTessaryId() const { return mUrlTessaryId; }
    // Start-up resolution: option "tessary-url", a world link among the launch words,
    // the configuration key "StartUp/TessarylLink" (consumed), "tessary_url.xml"
    // (consumed), in that order of precedence.
    void InitUrlTessaryLink(bool skipSources);
    bool NeedsRestartToOpen(const std::string& url) const;
    void BlockWorldSwitch(const std::string& url);
    virtual void OnUniversalLink(const std::string& link);
    void PollPendingHandoff();
    bool IsHandoffPollPending() const { return mHandoffPollPending; }
    void ProcessPendingHandoffResults();
    // Scripts ask to load the world of the tessary URL.
    void RequestLoadByUrl() { mLoadRequested = true; }
    bool IsLoadRequested() const { return mLoadRequested; }
    // True once for a pending load request with a tessary URL that this process may
    // open; the request is cleared in every case.
    virtual bool TakeLoadRequest();
    // Resolves the endpoints and starts connecting to `mTessaryURL` (the shell calls
    // it when it takes a load request).
    virtual void ConnectByUrl() { ReconnectWithCurrentUrl(); }
    const std::string& GetLastConnectionError() const { return mConnectionError; }
    std::uint32_t GetConnectAttempts() const { return connectAttempts_; }
    std::uint64_t GetConnectGeneration() const { return mConnectGeneration.load(); }
    // The scene stream's state name ("" for Unknown; "Connecting" while looking for a
    // local server).
    std::string GetConnectionStatus() const;
    std::string GetConnectionStatusDetailed() const;
    std::string GetEngineMismatchUrl() const;
    // The last word of the tessary manager (or the reason the last attempt ended).
    std::string GetManagerStatus() const;
    std::string GetConnectStatusDetail() const;
    void SetConnectionStatus(const std::string& status, const std::string& detail);
    double GetPing() const { return mPing; }
    // Resolves where both streams connect and starts the connect task for `url`.
    void ConnectStreams(const std::string& url);
    // Takes the ports of a local server (in this process, or from "server.xml").
    void ApplyServerPorts();
    // Handles the queued connection events (early update).
    void ProcessConnectionEvents();
    void DisconnectByUser(const std::string& reason);
    void CancelLoadTessaryByURL();
    // The test clock (application time by default).
    void SetClock(std::function<double()> clock) { clock_ = std::move(clock); }
    double Now() const;
    // Waits until no connect task of this client runs any more (tests, shutdown).
    void WaitForConnectTasks();

    // ---- scene-stream messages -----------------------------------------------------------
    // The scene stream's handler of binary messages (stream thread). A message of an
    // attempt (connect generation) that has ended is dropped; 0 files it whatever the
    // attempt.
    void OnClientBinMessage(XFile& message, const std::array<double, 8>& stamps, std::uint64_t attempt = 0);
    // The ordered receive pass (early update).
    void ReceiveUIandSyncMessages();
    // The chunks of one UI message whose read position stands after the header.
    void ProcessReceivedMessage(ReceivedSceneMessage& message);
    // A sync chunk whose read position stands after the message id.
    void ProcessSyncMessage(XFile& payload);
    // Applies the sync records from the read position to the end.
    void ProcessSyncMessageBody(XFile& body);
    void StartPendingScripts();
    void ReplayDeferredSyncMessages();
    // The send pass (late update) and its parts.
    void SendMessages();
    bool BuildSceneMessage(XFile& out);
    bool SendMessageScene(XFile&& buffer);
    bool SendMessageSync(XFile&& buffer);
    void SendRequestClientPermission(std::uint16_t permission);
    std::size_t GetSceneMsgsInQueue() const;
    // Adds the client's entries to a resource statistics table (name to value): the
    // UI's, the audio system's and "Net Send Queue" (messages waiting to be sent).
    void CollectStats(std::map<std::string, double>& stats) const;
    std::uint32_t GetNextSendMsgId() const { return mNextSendMsgId; }
    std::uint32_t GetExpectedMsgId() const { return mMsgIdRecv; }
    std::uint32_t GetDeferredSyncVersion() const { return mDeferredSyncVersion; }
    std::size_t GetDeferredSyncCount() const { return mDeferredSyncMessages.size(); }
    // A LuaScripts chunk's files are written a few per frame: each write syncs the file
    // and its folder, and a world's scripts written at once held one frame for most of
    // a second on a busy machine. The pass writes files until this much time is spent
    // (one file at least, so the chunk always progresses).
    static constexpr double kScriptApplyBudget = 0.008;
    void SetScriptApplyBudget(double seconds) { mScriptApplyBudget = seconds; }
    // Files of a received LuaScripts chunk not written yet. While any wait, the rest of
    // the message that carried the chunk and every later message wait too.
    std::size_t GetPendingScriptFileCount() const;
    bool HasPendingScriptFiles() const { return mPendingScripts != nullptr; }
    bool GetNetworkThrottlingNow() const { return mThrottlingTimer > 0; }
    const std::string& GetServerFrameId() const { return mServerFrameId; }
    // Files changed locally, sent to the server by the next send pass (Edit and up).
    void AddChangedScript(const std::string& relativePath) { mChangedScripts.insert(relativePath); }
    void AddChangedUIFile(const std::string& relativePath) { mChangedUIFiles.insert(relativePath); }
    void AddAgentLogFile(const std::string& relativePath) { mAgentLogFiles.insert(relativePath); }
    const std::set<std::string>& GetChangedScripts() const { return mChangedScripts; }
    const std::set<std::string>& GetChangedUIFiles() const { return mChangedUIFiles; }
    const std::set<std::string>& GetAgentLogFiles() const { return mAgentLogFiles; }
    // The picture of a server's screenshot request, or why there is none.
    void CompletePendingCapture(std::string jpeg);
    void FailPendingCapture(const std::string& error);
    bool IsScreenshotRequested() const { return mScreenshotRequested; }
    // The MCP service's calls for the server, written by the next send pass; false when
    // the scene stream is not connected (nothing is queued then) or too many wait.
    bool QueueRunLuaOverNetwork(const std::string& code, std::uint64_t requestId);
    bool QueueGetLuaErrorsOverNetwork();
    // Where the server's MCP answers (RunLuaOverNetworkResult, GetLuaErrorsOverNetworkResult)
    // go; none: they are read and dropped.
    void SetMcpReplies(std::shared_ptr<network::McpReplySink> sink) { mMcpReplies = std::move(sink); }

    // ---- initial asset sync ----------------------------------------------------------------
    // The world's list (count, then Guid and u64 size per asset), read from `in`.
    void BeginInitialAssetSync(XFile& in);
    void OnAssetSyncedIn(const std::shared_ptr<Asset>& asset);
    void CheckInitialAssetSyncStall();
    void FinishInitialAssetSync(bool stalled);
    void LogInitialAssetSyncStats();
    void ReleaseClientCacheResources();
    bool IsInitialAssetSyncDone() const { return mMissingAssets.empty(); }
    bool IsDownloadingFiles() const { return assetSync_->GetIncomingTransferCount() != 0; }
    bool IsUploadingFiles() const;
    std::size_t GetMissingAssetCount() const { return mMissingAssets.size(); }
    const std::vector<Guid>& GetAssetRequestList() const { return mAssetRequests; }

    // ---- standalone local server ------------------------------------------------------------
    void UpdateStandaloneConnection(double deltaTime);
    std::string GetStandaloneServerAddress() const;
    bool IsLookingForLocalServer() const { return mStandaloneSearchingLocal || mStandaloneWaiting; }
    bool HasLaunchedLocalServer() const { return mStandaloneLaunchedLocal; }
    const std::string& GetStandaloneStatus() const { return mStandaloneStatus; }
    // The server this client started: its process id (0 none) and whether it still runs.
    int GetStandaloneServerPid() const;
    bool IsStandaloneServerRunning();
    // URL parameters for scripts.
    std::string GetTessaryURLBase() const;
    std::string GetTessaryURLParametersRaw() const;
    // Pushes the parameter table (or nil when the text is no data-only table body).
    int PushTessaryURLParameters(lua_State* L) const;
    std::string GetTessaryURLWithParameters(lua_State* L, int paramsIndex) const;
    boost::signals2::signal<void(const std::string&)>& UniversalLinkSignal() { return mUniversalLinkSignal; }

    // ---- tessary folder -------------------------------------------------------------------
    const FilePath& GetTessaryFolder() const { return mTessaryFolder; }
    // Moving to another tessary folder drops every script request in flight.
    void SetTessaryFolder(const FilePath& folder);
    const FilePath& GetSystemScriptsFolder() const { return mScriptSysFolder; }
    const Guid& GetTessaryId() const { return mTessaryId; }
    void SetTessaryId(const Guid& id) { mTessaryId = id; }
    void InitTessaryClient();
    // Removes the Lua and shader files below the folder (not those in "Agent Logs", not
    // the top-level "apiEmmyKorvane.lua") with their sidecars; the count removed.
    std::size_t PurgeSyncedScriptFiles(const FilePath& folder);
    // Copies the script-system folder's editor workspace into the folder unless the
    // folder has one (a user's edits to it are kept).
    void CopyWorkspaceIfMissing(const FilePath& folder) const;
    void OpenScriptFile(const std::string& fileName, std::int32_t line);
    void OpenTessaryScriptFile(const std::string& fileName, std::int32_t line);
    bool OpenFolder(const std::string& path);

    // ---- Lua ------------------------------------------------------------------------------
    // The program's Lua set-up (OpenClientLua) on the two folders, filled by
    // RegisterLua, for tools and tests without a shell. Defined with the registration
    // order (Studio/App).
    bool InitLua(const FilePath& tessaryFolder, const FilePath& systemScriptsFolder);
    // Fills the open state through the registration order with the client's flags,
    // installs the error handler and the globals YQ and Config (Studio/App).
    bool RegisterLua();
    // Opens the client Lua state with its globals, runs "bootstrap.lua" and leaves the
    // system-script mode; the state is filled by the shell's fillLua hook (or by
    // `fill` when given).
    bool OpenClientLua();
    bool OpenClientLua(const std::function<bool(Client&)>& fill);
    // Destroys the scene's objects and closes the state.
    void UnregisterLua();
    // Tears the scripted world down and opens a fresh state.
    void ReloadClientLua();
    void RequestLuaReload() { mLuaReloadRequested = true; }
    // ---- input routing (ClientInput.cpp) ---------------------------------------------
    // Marks each of the frame's input events for the UI or the game and hands the game
    // its own; runs as the last step of PreUpdate.
    void RouteInput();
    // Hands one event to the game side of the input with the routing result: presses
    // only when routed there, releases also when their press went there.
    void ForwardToGame(const sdl::Event& e, bool toGame);
    // F9 (the UI editor window) and Ctrl+F9 (a Lua reload); true when consumed.
    bool HandleInputHotKeys(const sdl::Event& e);
    // The permission and crash-test hot keys, once per frame from EarlyUpdate.
    void CheckHotKeyCombos();
    bool IsGameCaptured() const { return mGameCapturedLastFrame; }
    bool IsLuaReloadRequested() const { return mLuaReloadRequested; }
    LuaState* GetLuaState() const { return mLuaState.get(); }
    std::uint64_t GetLuaGeneration() const { return mLuaGeneration; }
    std::uint32_t GetLuaScriptsVersion() const { return mLuaScriptsVersion; }
    // Calls Callbacks[name](text) when the state has such a function.
    void CallCallbackWithText(const char* name, const std::string& text);
    void LoadCredits();
    const std::string& GetCredits() const { return mCredits; }
    const std::string& GetEula() const { return mEula; }
    // The newest 30 error lines, newest first.
    static std::vector<std::string> GetErrors();
    std::string ReadScriptText(const std::string& path) const;

    // ---- frame phases -------------------------------------------------------------------
    virtual void PreUpdate();
    // Each of the four adds its time to the timer "DEVa/Update Frame - Client".
    virtual void EarlyUpdate();
    virtual void FixedUpdate();
    virtual void Update();
    virtual void LateUpdate();
    virtual void OnAppBackground();
    virtual void OnAppForeground();
    bool IsInBackground() const { return mInBackground; }
    // The client's own look at a platform event (texts valid for the call only): the
    // corner-tap gesture and files dropped onto the window (ClientDrop.cpp).
    virtual void OnSDLEvent(const sdl::Event& event);

    // ---- files dropped onto the window (ClientDrop.cpp) --------------------------------
    // Dropped files are outside input: a file above the asset sync's transfer cap is
    // never read; paths of one drop beyond kMaxDroppedFiles, or longer than
    // kMaxDroppedPathBytes, are refused with a warning; a taken name is numbered at most
    // kMaxDropNameTries times.
    static constexpr std::uint64_t kMaxDroppedFileBytes = AssetSync::kMaxTransferSize;
    static constexpr std::size_t kMaxDroppedFiles = 1024;
    static constexpr std::size_t kMaxDroppedPathBytes = 4096;
    static constexpr std::size_t kMaxDropNameTries = 10000;
    // Quick taps in the top-left corner that ask the server for DevDebug.
    static constexpr std::uint32_t kCornerTapsForDevDebug = 10;
    static constexpr double kCornerTapGap = 0.3;
    // Hands the UI an external drag whose items are the lines of the text.
    void BeginExternalDrag(const std::string& text, bool flag);
    // Stores each dropped file as an asset in ".dropped-assets" of the world's source,
    // queues it for upload and offers the stored assets to the UI, else to the scripts.
    // Returns the stored assets in drop order.
    std::vector<std::shared_ptr<Asset>> OnDropAssets(const std::vector<std::string>& paths);
    // Stores one dropped file in `folder` (empty: none to store in), reporting a failure
    // itself; the asset, or null.
    std::shared_ptr<Asset> StoreDroppedFile(const std::string& path, const std::string& name,
                                            const std::string& folder, std::string& bytes);
    // Callbacks.dropAssetsFailed(reason, fileName, detail) when the state has it.
    void DropAssetsFailed(const std::string& reason, const std::string& fileName, const std::string& detail);
    const std::vector<std::string>& GetDroppedPaths() const { return mDroppedPaths; }
    bool IsDropPosKnown() const { return mDropPosKnown; }
    std::array<float, 2> GetDropPos() const { return {mDropPos[0], mDropPos[1]}; }
    bool IsExternalDragActive() const { return mExternalDragActive; }
    std::uint32_t GetCornerTapCount() const { return mCornerTapCount; }
    // Why desktop drops cannot reach this process (empty when they can); asked once per
    // client, since the answer only changes with a new process.
    const std::string& GetDragDropBlockedReason();
    // The permission requests this client asked to send (the corner gesture's among them).
    std::uint32_t GetPermissionRequestCount() const { return mPermissionRequests; }
    static void CloseApp();
    bool IsConnectionFailed();
    bool IsConnectionReady() const;
    // The connection-loss step of LateUpdate.
    void HandleConnectionLoss();
    // "Cannot connect to the server at <host>:<port>: <reason>" for a connection that
    // failed before both streams were up.
    std::string ConnectFailureText() const;
    // "Connection to the server lost: <reason>" for a connection that had been up.
    std::string ConnectionLostText() const;
    // Why the connection failed or went, as far as the connection knows: its own error
    // (a refusal, the connect step's), else the last status text the server sent.
    std::string ConnectionReason() const;
    void Disconnect(const std::string& reason);
    void ReconnectWithCurrentUrl();
    void ConnectToTessary(const std::string& url);
    // Marks a disconnect the player asked for: a later failure resets instead of
    // reconnecting.
    void SetResetPending() { mResetPending = true; }
    // The debounce of a shader reload asked for by a changed or synced shader file, a
    // new tessary folder or a script: a burst of changes gives one reload.
    static constexpr double kShaderReloadDelay = 0.3;
    void ScheduleShaderReload(double seconds);
    double GetShaderReloadAt() const { return mShaderReloadAt; }
    void ReportSettledShaderCompiles();
    double GetNextKeepAlive() const { return mNextKeepAlive; }
    double GetNextMemoryReport() const { return mNextMemoryReport; }
    bool IsReconnectPending() const { return mReconnectPending; }
    double GetReconnectDeadline() const { return mReconnectDeadline; }
    bool IsFullyStarted() const { return mFullyStarted; }
    void SetFullyStarted(bool on) { mFullyStarted = on; }
    bool IsSceneResyncRequested() const { return mSceneResyncRequested; }

    // ---- screen labels (ClientScreenLabels.cpp) ----------------------------------------------
    // The store holds at most this many labels and this many bytes of label text; a
    // label beyond either is dropped (one warning per frame). A script writing labels in
    // a loop would otherwise grow the store without bound.
    static constexpr std::size_t kMaxScreenLabels = 4096;
    static constexpr std::size_t kMaxScreenLabelTextBytes = std::size_t(4) << 20;
    // Extra keys of table-form labels applied per frame, and bad-property warnings
    // written per frame (then one line with the count of the rest).
    static constexpr std::size_t kMaxScreenLabelKeysPerFrame = 16384;
    static constexpr std::size_t kMaxScreenLabelWarningsPerFrame = 32;
    // Appends a label to the store; false when the store is full (it is dropped).
    bool WriteToScreen(ScreenLabel label);
    // Once per frame (late update): shows every live label in the "__screen_labels"
    // window through a pool of label widgets, then ages the labels and drops the
    // expired ones.
    void UpdateScreenLabels();
    const std::vector<ScreenLabel>& GetScreenLabels() const { return mScreenLabels; }
    const std::shared_ptr<ui::Window>& GetScreenLabelsWindow() const { return mScreenLabelsWindow; }
    const std::vector<std::shared_ptr<ui::Label>>& GetScreenLabelWidgets() const { return mScreenLabelWidgets; }
    std::uint64_t GetScreenLabelUpdates() const { return mScreenLabelUpdates; }
    // Drops the labels that hold a parameter table: their Lua state is about to close.
    void DropScreenLabelTables();

    // ---- parts of the client ---------------------------------------------------------------
    scene::Scene* GetScene() const { return mScene.get(); }
    ui::UI* GetUI() const { return mUI.get(); }
    ui::UIRenderer* GetUIRenderer() const { return mUIRenderer.get(); }
    audio::Audio* GetAudio() const { return mAudio.get(); }
    // The client's part of the memory report: the UI's windows, the audio system's
    // buffers and sources, and the messages waiting to go to the server.
    void GetMemoryUsage(MemoryReport& report) const;
    std::string StartAISession();
    // ---- render hooks ----
    // Records the client scene for view `view` of the frame being prepared, inside
    // the debug region "RenderClientScene".
    void RenderClientScene(render::PreRender& context, std::uint32_t view);
    // The UI pass over the window: one orthographic view of the window size at
    // `density` drawable pixels per window unit, its viewport, then the start-up mark.
    void RenderUI(render::PreRender& context, float density);

    // ---- VR ----
    // Makes the device named by the option "vr" the client's (none when the option
    // is absent or empty, or the device does not initialise); true when one is held.
    bool InitVR();
    // Enabling creates the device of that class name when none is held (another
    // name does not replace a held device); disabling drops the held one.
    void SetVREnabled(bool enable, const std::string& vrDevice);
    // Advances the device, feeds its hands, head and gaze to the input system and
    // hands the renderer the two eye views. False: the VR session ended.
    bool UpdateFrameVR();
    // The VR device, owned by the client; null without VR.
    VR* GetVRDevice() const { return mVR.get(); }
    // Takes `device` as the client's device; the one held before is dropped.
    void SetVRDevice(std::unique_ptr<VR> device);
    // Empties the device slot, lets the shell release what it drew with the device,
    // then destroys it.
    void DropVRDevice();
    // Eye (0 left, any other right) or headset pose in Local (0) or World (1)
    // space; the origin and identity without a device.
    std::pair<Vec3f, Quatf> GetVREyeTransform(std::uint64_t side, Space space) const;
    std::pair<Vec3f, Quatf> GetVRHeadsetTransform(Space space) const;
    // The settings value "Camera/VR/UserScale" through the setter's checks (1 when
    // absent or not a number).
    static double GetVRUserScale();
    // Stores the scale clamped to kVRUserScaleMin..kVRUserScaleMax and returns it.
    static double SetVRUserScale(double scale);
    static constexpr double kVRUserScaleMin = ::yq::render::kVRUserScaleMin;
    static constexpr double kVRUserScaleMax = ::yq::render::kVRUserScaleMax;
    // A passthrough request, applied (or dropped without a device) by the next EarlyUpdate.
    void RequestVRPassthrough(bool wanted) {
        mPassthroughWanted = wanted;
        mPassthroughChangePending = true;
    }
    bool IsVRPassthroughChangePending() const { return mPassthroughChangePending; }
    void ApplyVRPassthroughRequest();
    // The device's last UpdateFrame answer; it decides the render phase of the frame.
    VR::UpdateStatus GetVRStatus() const { return mVRStatus; }
    void SetVRStatus(VR::UpdateStatus status) { mVRStatus = status; }
    // The id the server assigned to this client (0 before one is assigned).
    std::int64_t GetClientID() const { return mClientId < 0 ? 0 : mClientId; }
    void SetClientID(std::int64_t id) { mClientId = id; }
    // The id as the server gave it (-1 before the first Hello).
    std::int64_t GetID() const { return mClientId; }
    ClientPermission GetPermission() const { return mPermission; }
    void SetPermission(ClientPermission p) { mPermission = p; }

    // ---- HTTP for scripts ----------------------------------------------------------------
    // Each function refuses (Lua error, nothing sent) a URL outside the maker host list
    // and a download name that is not a plain image file name; callbacks run on a
    // later frame in DeliverHttpResults, never inside the call.
    void HttpGet(const std::string& url, lua::LuaRef onResponse);
    // Sends the sign-in token as the bearer (refreshed once when missing); signed out,
    // the callback gets (false, "signed out", 401) without a request.
    void HttpGetAuthed(const std::string& url, lua::LuaRef onResponse);
    // Downloads into "Cache/Http/" of the tessary folder; a file already there that
    // the asset registry knows is answered (true, "cached", 200) without a request.
    void HttpDownload(const std::string& url, const std::string& fileName, lua::LuaRef onResponse);
    // The same into "Http/WorldCovers/" of the client cache folder.
    void HttpDownloadToClientCache(const std::string& url, const std::string& fileName, lua::LuaRef onResponse);
    // Runs the callbacks of finished requests of the current scripts version.
    void DeliverHttpResults();
    // Requests of other versions are dropped when their answers arrive.
    void SetScriptsVersion(std::int32_t version);
    std::int32_t GetScriptsVersion() const { return scriptsVersion_; }
    HttpLua& GetHttp() { return http_; }
    // The root of the "Client Cache" asset source; empty: none.
    void SetClientCacheFolder(const FilePath& folder) { clientCacheFolder_ = folder; }

    // ---- sign-in session -----------------------------------------------------------------
    // Kept in "zd_auth.json" of the user data folder (no folder: no session).
    void SetUserDataFolder(const FilePath& folder) { userDataFolder_ = folder; }
    void SetAuthConfig(const deviceauth::Config& config) { authConfig_ = config; }
    FilePath SessionFilePath() const;
    // Starts a sign-in on a thread of its own unless one is running; returns at once.
    void SignIn();
    // Cancels a running sign-in (it then writes nothing), revokes the refresh token
    // (outcome ignored), deletes the file and clears the texts.
    void SignOut();
    // Hands the tessary manager a valid access token, refreshing the session when
    // needed (a failed refresh deletes the file). Blocks for one request.
    void RefreshAuthToken();
    std::string GetValidAccessToken() const;
    std::string GetAuthStatus() const;
    std::string GetAuthPrompt() const;
    std::string GetAuthError() const;

    // Opens the URL in the user's browser when its host is on the browser list; a
    // refused URL is logged (query redacted) and nothing opens. Never raises.
    void OpenBrowserWithURL(const std::string& url);
    // Does nothing on the desktop: only the web client has a page to reload.
    void ReloadPage(bool fromCache);
    void CopyToClipboard(const std::string& text);
    // Empty when the clipboard holds no text.
    std::string GetClipboardText();

    // Asset synchronisation with the server (one object for the connection) and the
    // assets scripts asked the server for.
    AssetSync& GetAssetSync() { return *assetSync_; }
    // Asks the server for an asset's thumbnail (once per id until the sync resets).
    void RequestThumbnail(const Guid& id) { assetSync_->RequestThumbnail(id); }
    bool RequestAsset(const Guid& id) { return assetRequests_.Request(id); }
    const AssetRequestList& GetAssetRequests() const { return assetRequests_; }

    // The client's own screenshot: one request at a time, answered by the shell's
    // readback with JPEG bytes (empty when the capture failed). 0 for the size: the
    // window's.
    struct ScreenshotCapture {
        bool pending = false;
        std::uint64_t requestId = 0;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t quality = 90;
        bool done = false;
        std::vector<std::uint8_t> bytes;
    };
    // The request's id; a pending request is replaced.
    std::uint64_t RequestScreenshot(std::int32_t width, std::int32_t height, std::int32_t quality);
    const ScreenshotCapture& GetScreenshotCapture() const { return screenshot_; }
    void OnScreenshotCaptured(std::vector<std::uint8_t> jpeg);
    // The camera a pending capture asks for: a server's screenshot request carries a
    // pose or a target to frame; the client's own captures keep the current view.
    struct CaptureCamera {
        bool fromServer = false;
        bool useCurrentCamera = true;
        float position[3] = {0, 0, 0};
        float rotation[3] = {0, 0, 0}; // yaw, pitch, roll in degrees
        bool frameTarget = false;
        Guid target;
        float distance = 0;
    };
    CaptureCamera GetCaptureCamera() const;
    // The pending capture of a server's request cannot be taken (its target cannot be
    // framed): it ends, and the server gets the reason.
    void FailServerCapture(const std::string& reason);

private:
    void HttpDownloadTo(const char* name, const FilePath& folder, const std::string& url,
                        const std::string& fileName, lua::LuaRef onResponse);
    bool IsBusyForLink() const;
    const CommandLine* Options() const;
    void Mark(const char* name) const;
    void SetProcessState(const char* text);

    // Tessary identity.
    std::string mUrlTessaryId;
    Guid mTessaryId;
    std::string mTessaryName;
    std::int64_t mClientId = -1;
    std::unique_ptr<VR> mVR;
    VR::UpdateStatus mVRStatus = VR::UpdateStatus::NotVisible;
    std::uint32_t mNextSendMsgId = 0;
    std::uint32_t mMsgIdRecv = 0;
    bool mFullyStarted = false;
    // Sizes.
    std::int32_t mWindowSize[2] = {1920, 1080};
    float mViewportSize[2] = {1920.0f, 1080.0f};
    float mRenderSize[2] = {1920.0f, 1080.0f};
    // World link state.
    std::string mTessaryURL;
    std::string mLoadedTessaryURL;
    bool mLoadRequested = false;
    double mNextHandoffCheck = 0;
    double mNextHandoffPoll = 0;
    std::string mHandoffToken;
    bool mHandoffPollPending = false;
    std::shared_ptr<SharedResultQueue<PendingHandoffResult>> mHandoffResults;
    std::shared_ptr<SharedResultQueue<ConnectionEvent>> mConnectionEvents;
    std::atomic<std::uint64_t> mConnectGeneration{0};
    std::mutex mConnectionMutex;
    // Periodic work (application time).
    double mNextKeepAlive = 0;
    double mNextMemoryReport = 0;
    bool mPassthroughWanted = false;
    bool mPassthroughChangePending = false;
    std::string mWindowTitle;
    // The Lua state (opened by OpenClientLua).
    std::unique_ptr<LuaState> mLuaState;
    std::uint32_t mHttpProbeState = 0;
    double mHttpProbeDeadline = 0;
    bool mLuaReloadRequested = false;
    bool mSceneResyncRequested = false;
    double mShaderReloadAt = 0;
    std::pair<std::uint64_t, double> mShaderCompilesSeen{0, 0.0};
    std::pair<std::uint64_t, double> mShaderCompilesReported{0, 0.0};
    double mShaderCompilesSettleAt = 0;
    std::unique_ptr<scene::Scene> mScene;
    std::unique_ptr<ui::UI> mUI;
    // Draws the UI's windows in the UI pass (RenderUI).
    std::unique_ptr<ui::UIRenderer> mUIRenderer;
    // Screen labels: the store (oldest first), labels written while the store is being
    // walked (a finalizer may write one), the window, the widget pool with each entry's
    // last-use mark and the style it was last given, and the update counter. Declared
    // after the Lua state and the UI, so they go first.
    struct ScreenLabelStyle {
        bool valid = false;
        bool hadTable = false;
        std::string text;
        std::array<float, 2> anchor{};
        std::array<float, 4> color{}, outlineColor{};
        float size = 0, outlineWidth = 0;
        std::array<float, 4> shadowColor{};
        std::array<float, 2> shadowOffset{};
        float shadowSoftness = 0;
        float viewWidth = 0, viewHeight = 0, scale = 0;
    };
    std::vector<ScreenLabel> mScreenLabels;
    std::vector<ScreenLabel> mScreenLabelsPending;
    bool mUpdatingScreenLabels = false;
    std::size_t mScreenLabelTextBytes = 0;
    bool mScreenLabelDropWarned = false;
    bool mScreenLabelWindowWarned = false;
    std::shared_ptr<ui::Window> mScreenLabelsWindow;
    std::vector<std::shared_ptr<ui::Label>> mScreenLabelWidgets;
    std::vector<std::uint64_t> mScreenLabelLastUse;
    std::vector<ScreenLabelStyle> mScreenLabelStyles;
    std::uint64_t mScreenLabelUpdates = 0;
    void ReleaseScreenLabel(ScreenLabel& label);
    // Input routing: the button latch, the capture of the previous frame and the keys,
    // buttons and touches whose press went to the game.
    bool mInputLatched = false;
    bool mInputLatchedResult = false;
    bool mGameCapturedLastFrame = false;
    std::set<std::uint32_t> mKeysToGame;
    std::set<std::uint8_t> mButtonsToGame;
    std::set<std::uint64_t> mTouchesToGame;
    std::unique_ptr<AssetSync> assetSync_ = std::make_unique<AssetSync>(true);
    AssetRequestList assetRequests_;
    // Paths.
    FilePath mScriptSysFolder;
    FilePath mTessaryFolder;
    std::string mEula;
    ClientPermission mPermission = ClientPermission::View;
    // Connection status block.
    mutable std::mutex mStatusMutex;
    std::string mConnectStatus;
    std::string mEngineMismatchUrl;
    std::string mConnectStatusDetail;
    std::atomic<bool> mConnectCanceled{false};
    bool mDisconnectPending = false;
    bool mConnectionArmed = false;
    // Both streams were up since the last loss; a loss after that is put on the
    // screen as a lost connection, a failure before it as a connection that could not
    // be made (never a search's refused probe).
    bool mConnectionWasReady = false;
    // The failure of a connection that was never ready has been put on the screen.
    bool mConnectFailureShown = false;
    // The lost connection's text, on the screen while the connection stays down.
    std::string mConnectionLostText;
    bool mInBackground = false;
    double mReconnectDeadline = 0;
    bool mReconnectPending = false;
    bool mResetPending = false;
    std::string mConnectionError;
    // The last status text a server sent on this connection ("Server is restarting"),
    // kept as it arrives on the network thread: a server that ends its clients says
    // why just before the streams drop, and the loss is seen (and the connection torn
    // down) before the frame takes that status's event, which is then stale.
    mutable std::mutex mServerStatusMutex;
    std::string mServerStatusText;
    // The stream whose failure was logged last ("" none): the line is written when the
    // failed state changes, not on every question.
    std::string mFailedStreamLogged;
    float mCountdown = 0;
    std::uint64_t mLuaGeneration = 0;
    std::uint32_t mLuaScriptsVersion = 0;
    FileSystemWatcher mFolderWatcher;
    std::string mCredits;
    std::unique_ptr<audio::Audio> mAudio;
    boost::signals2::signal<void(const std::string&)> mUniversalLinkSignal;

    bool initialized_ = false;
    bool closed_ = false;
    std::uint32_t connectAttempts_ = 0;
    std::string connectingUrl_;
    ScreenshotCapture screenshot_;
    std::uint64_t screenshotCounter_ = 0;
    FilePath clientCacheFolder_;
    FilePath userDataFolder_;
    deviceauth::Config authConfig_;
    std::shared_ptr<SignInState> mSignIn;
    std::int32_t scriptsVersion_ = 0;
    // ---- connection ----
    void RunConnectTask(std::uint64_t generation, std::string url, bool useManager, network::ConnectMode mode);
    bool IsCurrent(std::uint64_t generation) const {
        return mConnectGeneration.load() == generation && !mConnectCanceled.load();
    }
    void OnStreamStatus(std::int32_t reportKind, const void* status);
    void ClearServerStatus();
    std::function<double()> clock_;
    std::shared_ptr<std::atomic<int>> connectTasks_ = std::make_shared<std::atomic<int>>(0);
    double mPing = -1.0;
    // ---- messages ----
    void HandleHello(XFile& in);
    void HandleLuaScripts(XFile& in);
    // A LuaScripts chunk read and checked whole, its files written over several passes;
    // the counts and times its closing line reports gather across them.
    struct PendingScriptFile {
        ZmaFile record;
        std::string rel, full, content;
    };
    struct PendingScripts {
        std::vector<PendingScriptFile> files;
        std::size_t next = 0;
        double start = 0;
        std::uint64_t opsStat = 0, opsOpen = 0, opsDir = 0;
        std::uint32_t oldVersion = 0, version = 0, count = 0;
        std::uint32_t written = 0, packedAssets = 0, shaders = 0;
        std::uint64_t totalBytes = 0, shaderBytes = 0;
        bool scriptRegistered = false, loadedScriptChanged = false;
    };
    // Writes waiting files until the budget is spent; after the last one, closes the
    // chunk. True when no file waits any more.
    bool ApplyPendingScriptFiles();
    void ApplyPendingScriptFile(PendingScripts& p, const PendingScriptFile& f);
    void FinishLuaScripts(const PendingScripts& p);
    // The connection the files came on ended: they and the message held behind them go.
    void DropPendingScripts();
    // A connection ended or a new one starts: the messages waiting in the store, the
    // one held behind script files and the id counters of receiving start afresh.
    void DropReceivedMessages();
    std::unique_ptr<PendingScripts> mPendingScripts;
    std::optional<ReceivedSceneMessage> mHeldMessage;
    std::uint64_t mPendingScriptDrops = 0;
    double mScriptApplyBudget = kScriptApplyBudget;
    void HandleNewUIFiles(XFile& in);
    void ApplySyncRecords(XFile& body);
    scene::Object* ResolvePath(const std::vector<std::pair<Guid, std::string>>& rootToLeaf);
    mutable std::mutex mReceivedMutex;
    std::map<std::uint32_t, ReceivedSceneMessage> mReceivedMessages;
    std::uint32_t mNextRecvMsgId = 0;
    std::uint32_t mDeferredSyncVersion = 0;
    std::vector<XFile> mDeferredSyncMessages;
    std::unique_ptr<scene::ScriptReceiver> mScriptReceiver;
    std::string mServerFrameId;
    float mThrottlingTimer = 0;
    std::set<std::string> mChangedScripts, mChangedUIFiles, mAgentLogFiles;
    // What the server last sent for each script and UI file this client wrote (full
    // path to the text's 64-bit FNV-1a hash). The folder watcher reports those writes
    // as well; a file that still holds what the server sent is no edit of this user,
    // and sending it back would undo newer edits on the server and reload its Lua.
    std::unordered_map<std::string, std::uint64_t> mReceivedTexts;
    void NoteReceivedText(const std::string& fullPath, std::string_view text);
    bool HoldsReceivedText(const std::string& fullPath) const;
    // Function names of the server's remote calls that have a statistics series.
    static constexpr std::size_t kMaxRpcSeriesNames = 64;
    std::set<std::string> mRpcSeriesNames;
    std::vector<std::string> mLuaErrorsToSend;
    bool mLuaErrorsSend = false;
    LuaRunRecord mLuaRunResult;
    bool mLuaRunResultSend = false;
    struct ScreenshotRequest {
        std::uint32_t maxWidth = 0, maxHeight = 0, quality = 90;
        bool useCurrentCamera = true;
        float camera[6] = {};
        bool frameTarget = false;
        Guid target;
        float distance = 0;
    } mScreenshotRequest;
    std::uint64_t mScreenshotRequests = 0;
    bool mScreenshotRequested = false;
    std::string mScreenshotImage, mScreenshotError;
    bool mScreenshotSend = false;
    // The capture id the server's screenshot request runs under (0: none).
    std::uint64_t mMcpCaptureId = 0;
    std::shared_ptr<network::McpReplySink> mMcpReplies;
    std::vector<std::pair<std::string, std::uint64_t>> mMcpRunRequests;
    bool mMcpErrorsRequest = false;
    // ---- initial asset sync ----
    std::unordered_map<Guid, std::uint64_t, GuidHash> mMissingAssets;
    std::vector<Guid> mAssetRequests;
    bool mAssetRequestsReady = false;
    std::uint32_t mInitialAssetCount = 0;
    std::uint64_t mInitialAssetBytes = 0;
    std::uint32_t mCachedAssetCount = 0;
    std::uint64_t mCachedAssetBytes = 0;
    double mLastAssetProgress = 0;
    // ---- standalone ----
    bool mStandaloneStarted = false;
    bool mStandaloneSkipped = false;
    bool mStandaloneSearchingLocal = false;
    bool mStandaloneLaunchedLocal = false;
    bool mStandaloneWaiting = false;
    float mStandalonePollTimer = 3.0f;
    float mStandaloneWaited = 0.0f;
    // The search's current attempt: how long it has gone without the server's first
    // answer, whether that answer came, and whether the screen says nobody answers.
    float mStandaloneUnanswered = 0.0f;
    bool mStandaloneAnswered = false;
    bool mStandaloneNoAnswer = false;
    // One past the voxel stream's connection count when the search tried a server
    // again: the states are the retried attempt's once the count reaches it (0: the
    // first attempt, whose states are its own from the start).
    std::uint64_t mStandaloneRetryConnections = 0;
    bool mStandaloneRetryPending = false;
    std::string mStandaloneNoAnswerText;
    std::string mStandaloneStepLogged;
    std::string mStandaloneStatus;
    std::unique_ptr<class StandaloneServerProcess> mStandaloneProcess;
    // ---- dropped files and the corner gesture ----
    void CountCornerTap();
    std::vector<std::string> mDroppedPaths;
    float mDropPos[2] = {0, 0};
    bool mDropPosKnown = false;
    bool mExternalDragActive = false;
    bool mDropOverflowWarned = false;
    std::uint32_t mCornerTapCount = 0;
    double mLastCornerTapTime = 0;
    std::uint32_t mPermissionRequests = 0;
    std::string mDragDropBlockedReason;
    bool mDragDropChecked = false;
    // Last member: its destructor cancels transfers before the rest goes.
    HttpLua http_;
};

// The process-wide client streams ("scene-stream", "voxel-stream"): created by the
// client's construction, deleted by its Deinit; null outside that span.
network::ClientStream* GetSceneStream();
network::ClientStream* GetVoxelStream();

// Both process-wide client streams exist and each is ReadyToAcknowledge or Connected.
bool ClientStreamsConnected();

// World identity: the canonical link (or the trimmed text) cut before '?' / '#',
// trailing '/' removed.
std::string WorldLinkKey(const std::string& url);
bool IsSameWorldLink(const std::string& a, const std::string& b);
// The value of `name=` (plain text search) up to the next '&'; empty when absent.
std::string GetUrlParameter(const std::string& url, const std::string& name);

// Registers the class "Client" (type 801) with its entries in a client state (`client`
// set) and its documentation record (client-only) in every state.
void RegisterClientLuaClass(lua_State* L, bool client);
// "View", "Edit", "DevDebug" (exact); any other text gives View.
ClientPermission ClientPermissionFromText(const std::string& text);

} // namespace yq::studio
