#pragma once
// Server: the server application object. It holds a tessary's folder, its server
// scene and its server Lua state; it starts up (seeding and upgrading the tessary's
// files), listens on the scene and voxel streams, runs its frame phases, loads the
// tessary when asked and reloads its Lua state when scripts change.
//
// Each phase measures itself in the statistics zone "DEVa/Update Frame - Server",
// which the shell resets at every frame start.


#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Core/File/FilePath.h"
#include "Core/File/FileSystemWatcher.h"
#include "Core/Guid.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/Script.h"
#include "Core/XFile.h"
#include "Network/Stream/TcpServer.h"
#include "Studio/Client/HttpLua.h"
#include "Studio/Client/StreamSettings.h"
#include "Studio/Server/AssetUrlCallbacks.h"
#include "Studio/Server/ClientContext.h"

struct lua_State;

namespace yq::lua {
struct StackReturn;
} // namespace yq::lua

namespace yq {
class Asset;
class CommandLine;
class LuaState;
class Dispatcher;
class AsyncCallScheduler;
} // namespace yq

namespace yq::network {
class McpReplySink;
}

namespace yq::render {
class PreRender;
}

namespace yq::volume {
class _KqVPlotterHead;
} // namespace yq::volume

namespace yq::database {
struct LayerSetMemoryStats;
struct LayerSetPagingStats;
} // namespace yq::database

namespace yq::scene {
class Object;
class Scene;
class ServerScene;
class VoxelData;
class ScriptReceiver;
struct SceneView;
} // namespace yq::scene

namespace yq::studio {

class Server;
class FirstScene;
namespace voxeltools {
class CommonCollectionEditWatch;
}

// What the application shell tells the server about the process. The server module
// does not link the shell, so the shell fills this record and hands it over.
struct ServerEnvironment {
    FilePath appDataFolder;      // the executable's folder + "Data"
    FilePath persistFolder;      // empty: no persist folder
    FilePath commonAssetsFolder; // relative "kqfile" values resolve against it
    FilePath userDataFolder;     // the user's own data; empty: none (nothing is staged)
    bool standaloneServer = false;
    const CommandLine* commandLine = nullptr;
    std::int32_t pbrMode = 0;
    std::int32_t groupingMode = 0;
    // The application status text ("Loading", ...).
    std::function<void(const std::string&)> setStatusText;
    // Fills the freshly opened Lua state with the application's classes and tables
    // (the registration order, the error handler, the globals YQ and Config). False
    // when that failed; the open goes on and reports it.
    std::function<bool(Server&)> registerLuaApi;
    // The voxel streaming object's hold on the "voxel-stream" server: called with the
    // new server once it listens (its signals were handed to `voxelStreamHookUp` while
    // it was made) and with null before it goes.
    std::function<void(network::IKqServer*)> attachVoxelStream;
    // The same hold on the "scene-stream" server (the voxel streaming object sends its
    // per-tick entity states to each client over it): called once it listens and with
    // null before it goes.
    std::function<void(network::IKqServer*)> attachSceneStream;
    network::TcpServer::HookUp voxelStreamHookUp;
    // The process's plotter head of a voxel collection (null: none).
    std::function<const volume::_KqVPlotterHead*(std::int32_t)> plotterHead;
    // The world scene's memory and paging figures of one voxel collection (false: none).
    std::function<bool(FirstScene&, std::int32_t, database::LayerSetMemoryStats&)> collectionMemoryUsage;
    std::function<bool(FirstScene&, std::int32_t, database::LayerSetPagingStats&)> collectionPerfCounters;
    // The preferred load (bytes) of a collection's database object in the world scene.
    std::function<std::uint64_t(FirstScene&, std::int32_t)> getCollectionPreferredLoad;
    std::function<void(FirstScene&, std::int32_t, std::uint64_t)> setCollectionPreferredLoad;
    // Whether the world scene holds pre-created legacy vehicles, and the report to them
    // that a new scene was loaded (made once per load, only when it holds some).
    std::function<bool(FirstScene&)> worldHoldsVehicles;
    std::function<void(FirstScene&)> ackSceneWithVehicles;
    // The frame dispatcher's summed task times by task name (empty: none known).
    std::function<std::vector<std::pair<std::string, double>>()> mainDispatcherStats;
    // Asks the application to exit (a standalone server whose last client left).
    std::function<void(const std::string&)> requestExit;
    // The thumbnail requests of the server's scripts, answered by this process's
    // renderer: (state, scene, target or asset index, options index) -> the path the
    // file will have, "" after a logged refusal. Unset: no renderer.
    std::function<std::string(lua_State*, scene::Scene*, int, int)> captureObjectThumbnail;
    std::function<std::string(lua_State*, scene::Scene*, int, int)> makeThumbnailForAsset;

    // App data from the process-wide command line's executable folder.
    static ServerEnvironment FromProcess();
};

// One in-use client record of the voxel streaming object's flow control, as the
// statistics table for scripts reads it.
struct StreamingClientStats {
    std::uint64_t clientId = 0;
    std::int64_t stallingSendBPS = 0;
    float freqRatio = 1.0f;
    float dataRatio = 1.0f;
    float lagRatio = 1.0f;
    std::int64_t lagDeviation = 0; // microseconds
    float lagMult = 1.0f;
    std::int32_t lagFlowState = 0;
    float freqMult = 1.0f;
    std::int32_t freqFlowState = 0;
};
// The process's voxel streaming records in use, in slot order.
std::vector<StreamingClientStats> CollectStreamingStats();
// The array of statistics tables scripts get from GetStreamingStats.
void PushStreamingStats(lua_State* L, const std::vector<StreamingClientStats>& records);
// The plotter heads of collections 0, 1 and 3 (as `heads` gives them) with their pens
// and layer descriptors.
void PushVolumeDbInfo(lua_State* L, const std::function<const volume::_KqVPlotterHead*(std::int32_t)>& heads);

// "tessary-id" text -> id: the landed Guid text rule (zero id for a short or bad text).
Guid ParseTessaryId(const std::string& text);

// The paths "load-scene" is tried at, in order: the name (".yqScene" appended unless
// it ends with exactly that) in the tessary root, then in "Scenes" when the name has
// no folder part.
std::vector<FilePath> LoadSceneCandidates(const FilePath& tessaryFolder, std::string name);

// Moves the root scene files of older tessaries into "Scenes" ("Scene" becomes
// "InitScene.yqScene" first); a root copy whose "Scenes" twin exists is deleted with
// its sidecar.
void MoveLegacyRootSceneFiles(const FilePath& tessaryFolder);

// The sample tessary copy of a standalone server: a tessary folder that holds no scene
// file is filled with a copy of `sampleFolder` (which is only read). True when it
// copied.
bool CopySampleTessaryIfEmpty(const FilePath& sampleFolder, const FilePath& tessaryFolder);

// One received scene-stream message kept until the frame thread dispatches it.
struct ReceivedMessage {
    std::uint64_t clientId = 0;
    XFile payload;
    network::NetMsgType type = network::NetMsgType::Binary;
    // The connection's latest measured round-trip time in seconds (-1 unknown).
    double roundTripTime = -1;
    std::uint32_t sequence = 0;
    bool headerRead = false;
    bool processed = false;
};

// The scripts, shader files and descriptor assets a joining client receives in one
// chunk; built once and shared, immutable, until a script or asset changes.
struct StartupScriptsBundle {
    std::string folder;
    std::int32_t scriptsVersion = 0;
    std::int32_t assetChanges = 0;
    std::int32_t fileCount = 0;
    bool compressed = false;
    XFile payload;
    std::vector<std::shared_ptr<Asset>> syncAssets;
};

// The assets a client joining on `folder` needs, in three runs: scripts (without
// the root "apiEmmyKorvane.lua"), shader files, descriptor assets. Within a run by
// relative path.
std::vector<std::shared_ptr<Asset>> ListStartupAssets(const FilePath& folder);
// One bundle entry: sidecar record, path relative to the folder, content.
void WriteBundleEntry(XFile& out, Asset& asset, const std::string& folderText);

struct PendingScriptMetadataUpdate {
    FilePath path;
    std::vector<std::shared_ptr<Asset>> dependencies;
    bool missingDependencies = false;
    double queuedAt = 0;
    double nextWarningAt = 0;
    double nextCheckAt = 0;
};

// The platform settings, read once per process from ZD_PLATFORM_HEARTBEAT_URL,
// ZD_PLATFORM_INTERNAL_API_KEY and ZD_PLATFORM_ANALYTICS_URL (empty when unset).
struct ZdPlatformConfig {
    std::string heartbeatUrl;
    std::string internalApiKey;
    std::string analyticsUrl;
    static ZdPlatformConfig FromEnvironment();
};
// The heartbeat period from its text: 30 when empty or not a finite non-negative
// number (with a warning), 0 turns periodic heartbeats off, else clamped to 5..120.
double ParseHeartbeatPeriod(const char* text);
// ZD_PLATFORM_HEARTBEAT_PERIOD_SECONDS, parsed once per process.
double ZdPlatformHeartbeatPeriodSeconds();
// Whether a URL may carry the internal key: HTTPS, or HTTP to this machine.
bool MayCarryInternalKey(const std::string& url);
// Whether `path`, with links resolved, lies strictly inside `root` (also resolved).
bool PathCanonicallyInside(const FilePath& root, const FilePath& path);
// The URL without query, fragment or user info, for log lines.
std::string UrlForLog(const std::string& url);

// ---- analytics (ServerAnalytics.cpp) ----------------------------------------------------
// One queued analytics event: its id across retries, the name, the client's platform
// identity (empty: server-scoped) and the properties as compact JSON.
struct AnalyticsEvent {
    std::string source_event_id;
    std::string name;
    std::string presence_id;
    std::string properties;
};
// What one batch request produced.
struct AnalyticsResult {
    bool transferCompleted = false;
    std::int32_t status = 0;
    std::string body;
    std::string error;
};
// What became of events and batches; only ever increased.
struct AnalyticsCounters {
    std::uint64_t accepted = 0;
    std::uint64_t retries = 0;
    std::uint64_t permanent_rejected = 0;
    std::uint64_t queue_full_drops = 0;
    std::uint64_t missing_identity_drops = 0;
};
struct AnalyticsLimits {
    static constexpr std::size_t kMaxNameBytes = 128;
    static constexpr std::size_t kMaxPropertiesBytes = 16384;
    static constexpr std::size_t kMaxQueue = 512;
    static constexpr std::size_t kMaxBatchEvents = 25;
    static constexpr std::size_t kMaxBodyBytes = 65536;
    static constexpr std::int32_t kMaxRetryLevel = 16;
    static constexpr int kMaxDepth = 5;
    static constexpr std::size_t kMaxArrayItems = 256;
    static constexpr std::size_t kMaxObjectFields = 64;
    static constexpr std::size_t kMaxKeyBytes = 96;
    static constexpr std::size_t kMaxValues = 1024;
    static constexpr std::size_t kMaxStringBytes = 1024;
    static constexpr double kAttributionSeconds = 120;
};
// {"source_event_id":..,"name":..,["presence_id":..,]"properties":<stored JSON>}
std::string WriteAnalyticsEventJson(const AnalyticsEvent& event);
// The properties table at `index` of L as compact JSON; a table that breaks the
// limits raises std::runtime_error with the script-facing text. Reads the table raw
// (no metamethod runs) inside a protected call.
std::string AnalyticsPropertiesToJson(lua_State* L, int index);
// The body of the next batch: the first events of the queue, at most 25 and 64 KiB
// (always at least one); n is set to the number taken.
std::string BuildAnalyticsBatchBody(const std::deque<AnalyticsEvent>& queue, std::uint64_t& n);
// The worker's wait before resending a batch of retry level L: 0 for L 0, then 1, 2,
// 4, 8, 16 and 30 seconds.
double AnalyticsRetryWaitSeconds(std::int32_t level);

class Server {
public:
    // True once the tessary's scene has loaded (the options read at load are read).
    bool HasLoadedScene() const { return sceneLoaded_; }
    Server();
    explicit Server(ServerEnvironment environment);
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Start-up, once: options, persist folder, shader seeding, legacy moves and
    // upgrades, "load-scene", the Lua state, the watcher and the network. Failures are
    // logged and never end start-up.
    void Init();
    bool IsInitialized() const { return initialized_; }
    // Creates the scene-stream and voxel-stream servers that do not exist yet; a
    // failure is retried by the next early update.
    void InitNetwork();

    bool HasSceneStreamListener() const { return sceneStream_ != nullptr; }
    bool HasVoxelStreamListener() const { return voxelStream_ != nullptr; }
    std::uint16_t GetSceneStreamPort() const;
    std::uint16_t GetVoxelStreamPort() const;
    network::IKqServer* GetSceneStream() const { return sceneStream_.get(); }
    network::IKqServer* GetVoxelStream() const { return voxelStream_.get(); }
    std::uint64_t GetConnectedClientCount() const { return clientIds.size(); }

    // ---- Lua state lifecycle ----------------------------------------------------------
    // Points the state at the two script folders (an empty tessary folder: the system
    // scripts) and opens it with the application's registration (SideLuaSetup.cpp).
    // True when the state is open and its API registered.
    bool InitLua(const FilePath& tessaryFolder, const FilePath& systemScriptsFolder);
    void SetLuaApiRegistration(std::function<bool(Server&)> registerLuaApi) {
        env_.registerLuaApi = std::move(registerLuaApi);
    }
    // Whether the last open registered the whole API.
    bool IsLuaApiRegistered() const { return luaApiRegistered_; }
    void RegisterLua();
    void UnregisterLua();
    void ReloadLua();
    void HandleLuaFileChanges();
    void MarkLuaFileChanged(const std::string& path, std::uint8_t force);
    // The frame's file events (the tessary watcher's and the shell's) and its delta time.
    void ProcessFileChanges(const std::vector<FileSystemWatcher::Event>& events, double deltaTime);
    void OnFileChanged(const FileSystemWatcher::Event& event);
    std::vector<FileSystemWatcher::Event> GetFileChanges();
    void PushChangedScriptsToClients();
    void RequestLuaReset() { luaReloadRequested = true; }
    LuaState* GetLuaState() const { return luaState.get(); }

    // ---- tessary loading --------------------------------------------------------------
    void ScheduleLoadTessary();
    void CheckLoadScene();
    bool LoadTessary();
    void SetCurrentSceneFile(std::shared_ptr<Asset> asset);
    FilePath GetCurrentSceneFilePath() const;
    // The server's scene: made once, named "ServerScene", on the server's Lua state;
    // scripts reach it as the global `Scene` and its settings through "settings". The
    // shell creates it before the first load; nothing when the server has one already.
    void CreateScene(Dispatcher* mainDispatcher, AsyncCallScheduler* scheduler, scene::SceneView* view,
                     CommandLine* commandLine);
    const std::shared_ptr<scene::ServerScene>& GetScene() const { return scene; }
    // ---- scene files (ServerScenes.cpp) ------------------------------------------------
    // Every operation but the path helpers does nothing (or returns false) without a
    // scene; failures log at error level.
    // tessary/"Scenes"/<MakeName(name)>.yqScene
    FilePath MakeSceneFilePath(const std::string& name) const;
    // "Terrain/<stem> Terrain.kq", relative to the scene's "Voxels" folder.
    static std::string MakeTerrainPath(const FilePath& sceneFile);
    // Where a plain save writes: the current scene file, or in a play session the
    // scene the session was made from (only when that lies inside the tessary).
    FilePath GetSaveSceneFilePath() const;
    void SaveScene();
    bool SaveSceneAs(const std::string& name);
    bool SaveSceneAsFileExists(const std::string& name) const;
    void SaveSceneHierarchy();
    void AutoSaveScene();
    bool SaveToPlayScene(bool enterSession);
    bool NewScene(const std::string& name, const std::shared_ptr<Asset>& terrain);
    bool OpenScene(const std::shared_ptr<Asset>& sceneAsset);
    void ReloadScene();
    void ResetSceneToInitState(bool reloadTerrain);
    // ---- prefabs (ServerPrefabs.cpp) ---------------------------------------------------
    struct PrefabInsertStats {
        std::uint64_t count = 0;
        double lastTime = 0;
        double lastObjTime = 0;
        double lastInitTime = 0;
        double time = 0;
        double objTime = 0;
        double initTime = 0;
    };
    // A Prefab asset inside the tessary, made into an object under the root, timed and
    // counted under the prefab's name; empty for anything else.
    std::shared_ptr<scene::Object> InsertPrefabAsset(const std::shared_ptr<Asset>& prefab, const std::string& name,
                                                     bool start, bool save);
    // The script form: the asset must be in the tessary (or the same id in a
    // server-side source inside it), else "Prefab is not in project, it must be
    // imported first.".
    std::shared_ptr<scene::Object> InsertPrefab(const std::shared_ptr<Asset>& prefab, const std::string& name,
                                                bool save);
    bool IsInTessary(const std::string& fullPath) const;
    // After every tessary load: the Editor Tools prefab (a fresh instance, first among
    // the root's children), then the prefabs the command line names.
    void InsertDefaultPrefabs();
    void InsertEditorTools(bool start);
    // "insert-prefab"[1..99] and "add-prefab"[1..10] insert what has no instance yet;
    // "activate-prefab"/"deactivate-prefab"[1..99] set the first instance's Active flag.
    void InsertPrefabsByCLI(bool start);
    Guid editorToolsPrefabId;
    // The object's tree written as a prefab document to `path` and registered; the
    // object takes the asset's id. Empty on failure.
    std::shared_ptr<Asset> SavePrefabFile(const std::shared_ptr<scene::Object>& object, const FilePath& path);
    // A new prefab in tessary/<object name>/ (next numbered folder when taken) from an
    // object that is no prefab instance yet; empty otherwise.
    std::shared_ptr<Asset> LuaMakePrefab(const std::shared_ptr<scene::Object>& object);
    // Writes a prefab instance back to its file: "Invalid object", "Object is not a
    // prefab", "Prefab asset not found".
    bool LuaUpdatePrefab(const std::shared_ptr<scene::Object>& object);
    std::map<std::string, PrefabInsertStats> insertPrefabStats;

    // ---- members of the script class (ServerLua.cpp) -----------------------------------
    // nil for an unknown client, else { helloAnswered, assets = {...} }.
    lua::StackReturn PushAssetSyncStatus(lua_State* L, std::uint64_t clientId) const;
    // One table per prefab name, in name order.
    lua::StackReturn PushInsertPrefabStats(lua_State* L) const;
    // Task name -> seconds, from the environment's dispatcher statistics.
    lua::StackReturn PushMainDispatcherStats(lua_State* L) const;
    // Collections 0..3 with the world scene's memory and paging figures; empty without
    // a scene that drives a world scene.
    lua::StackReturn PushVolumeDbStats(lua_State* L) const;
    // Ids 0..3 reach the world scene the server scene drives; another id logs "Invalid
    // collection id : <id>" and gives 0 (changes nothing). 0 / nothing without a world.
    std::int64_t GetCollectionPreferredLoad(double collectionId) const;
    void SetCollectionPreferredLoad(double collectionId, std::int64_t preferredLoad);
    // Places of each stream one peer address may hold unless "max-connections-per-address"
    // says otherwise (0: no cap).
    static constexpr std::uint32_t kDefaultPlacesPerAddress = 16;
    // The connection limit of a fresh scene-stream record.
    std::int64_t GetMaxConnections() const;
    // The records this server's stream servers are made from: the defaults, then the
    // server's options.
    ServerStreamSettings SceneStreamSettings() const;
    ServerStreamSettings VoxelStreamSettings() const;
    // The deepest scene-stream send queue over the clients; 0 without the stream.
    std::int64_t GetSceneSendQueueMax() const;
    // Deletes a tessary asset's file and sidecar; assets outside the tessary are refused.
    bool DeleteTessaryAsset(const std::shared_ptr<Asset>& asset);

    // ---- platform heartbeat (ServerHeartbeat.cpp) ---------------------------------------
    struct HeartbeatFlags {
        std::atomic<std::uint8_t> inFlight{0};
        std::atomic<std::uint8_t> requestedAgain{0};
    };
    // Starts one heartbeat on a detached worker, or marks a follow-up when one is in
    // flight. Nothing without a heartbeat URL or before the scene stream exists.
    void PostZdPlatformHeartbeat();
    // The frame's check: a pending follow-up at once, else one per period.
    void CheckPeriodicHeartbeat(double appTime);
    // Asked for from the network thread on connection changes: the next frame's
    // check sends it (the stream server is not queried from inside its own signal).
    void RequestHeartbeat();
    // Header lines for a platform request: the content type, and the internal key
    // only for HTTPS or loopback URLs (one warning otherwise).
    std::vector<std::string> PlatformHeaders(const std::string& url, const char* contentType);
    ZdPlatformConfig platform = ZdPlatformConfig::FromEnvironment();
    std::shared_ptr<HeartbeatFlags> heartbeatFlags = std::make_shared<HeartbeatFlags>();
    double nextHeartbeatTime = 0;
    // Tests replace the process-wide period; empty: ZdPlatformHeartbeatPeriodSeconds.
    std::function<double()> heartbeatPeriod;

    // ---- analytics (ServerAnalytics.cpp) ------------------------------------------------
    // The script's TrackAnalytics: validates, attributes and queues one event (the
    // properties table at `propertiesIndex` of L) and starts a batch when none is in
    // flight. Nothing at all without both the analytics URL and the key.
    void TrackAnalyticsLua(const std::string& name, lua_State* L, int propertiesIndex,
                           std::optional<std::uint64_t> clientId);
    // Sends up to 25 queued events (64 KiB at most) on the long pool; the outcome comes
    // back through DeliverAnalyticsResults.
    void PostAnalyticsBatch();
    // Applies the outcome of a batch of n events (frame thread).
    void OnAnalyticsBatchFinished(std::uint64_t n, bool acknowledged, bool retry, std::int64_t rejectedCount,
                                  std::int32_t status, const std::string& responsePrefix);
    // Frame thread, at the start of the update phase: the finished batches' outcomes.
    void DeliverAnalyticsResults();
    std::size_t GetAnalyticsQueueSize() const;
    AnalyticsCounters GetAnalyticsCounters() const;
    bool IsAnalyticsBatchInFlight() const;
    std::int32_t GetAnalyticsRetryLevel() const;
    // The worker's back-off wait (seconds); tests replace it to record the waits. It
    // must return early once the cancel flag rises.
    std::function<void(double, const std::shared_ptr<std::atomic<bool>>&)> analyticsWait;

    // The scene's first static VoxelData (its terrain); null when none.
    std::shared_ptr<scene::VoxelData> FindStaticVoxelData() const;

    // Runs the voxel server benchmark on the current scene (nothing without one).
    void RunVoxelServerBenchmark();
    // A script sync message from a client: only RPC records are taken (any other kind
    // ends the message); a record that fails to read is dropped and counted, and the
    // next one is read. Returns the records applied (0 without a scene).
    std::size_t ReceiveSyncMessage(std::uint64_t clientId, std::string_view message);
    std::uint64_t GetDroppedSyncRecords() const;

    // ---- admission and connections ---------------------------------------------------
    // Network thread: the scene stream's state and message signals.
    void OnServerStateChanged(const network::IKqServer::ServerState& state);
    void OnServerMessage(std::uint64_t clientId, network::NetMsgType type, const network::NetMsgTimestamps& timing,
                         XFile& payload);
    // Frame thread, once per early update.
    void ProcessConnections();
    std::shared_ptr<ClientContext> CreateClientContext(std::uint64_t clientId, const std::string& permissionName);
    void DisconnectClient(std::uint64_t clientId, const std::string& reason);
    void FlagClientToDisconnect(std::uint64_t clientId);
    void SyncSceneToClient(std::uint64_t clientId);
    void ResyncClient(std::uint64_t clientId);
    void ResyncAllClients();
    void RememberDisconnectedClient(std::uint64_t clientId);
    std::shared_ptr<ClientContext> GetClientContext(std::uint64_t clientId) const;
    bool IsStandaloneServer() const { return env_.standaloneServer; }
    std::uint64_t GetTotalConnections() const { return totalConnections; }
    // The presence id a client left with, while it is remembered (120 s).
    std::string GetRecentlyDisconnectedPresence(std::uint64_t clientId) const;

    // ---- message routing ---------------------------------------------------------------
    void ReceiveUIandSyncMessages();
    bool ProcessMessage(ReceivedMessage& message);
    bool SendMessageUI(std::uint64_t clientId, XFile&& message);
    bool SendMessageSync(std::uint64_t clientId, XFile&& message);
    bool SendClientUIMessage(ClientContext& context);
    void SendSyncMessages();
    std::size_t GetFrameQueueSize() const { return frameMessages.size(); }
    // Whether a message payload passes the receive pre-check (what OnServerMessage
    // would queue).
    static bool PrecheckMessage(std::uint64_t clientId, network::NetMsgType type, const XFile& payload);

    // ---- requests of clients to the server's Lua state ---------------------------------
    void QueueRunLuaRequest(RunLuaRequest request) { mcpLuaRequests.push_back(std::move(request)); }
    void QueueLuaErrorRequest(std::uint64_t clientId) { mcpErrorRequests.push_back(clientId); }
    void RunClientLuaRequests();
    void OnAssetSyncedIn(const std::shared_ptr<Asset>& asset, std::uint64_t clientId);

    // ---- startup scripts bundle and script metadata ------------------------------------
    std::shared_ptr<const StartupScriptsBundle> GetStartupScriptsBundle(const FilePath& folder,
                                                                         std::int32_t scriptsVersion);
    // The sendable assets a script's metadata references, directly or through other
    // assets; `missing` is set when one could not be found.
    std::vector<std::shared_ptr<Asset>> GetScriptMetadataDependencies(const FilePath& script, bool& missing);
    double QueueScriptMetadataUpdate(const FilePath& script);
    void UpdatePendingScriptMetadataUpdates();
    void QueueMetadataScriptChange(const FilePath& script);

    // ---- watched file changes ----------------------------------------------------------
    void OnTessaryFileChanged(const FileSystemWatcher::Event& event);
    // Late update: changed tessary files whose assets the registry knows go to every
    // client (high priority); unknown ones wait up to their deadline; all are dropped
    // when no client is connected.
    void UpdateAssetMirror();
    // A path relative to the app-data folder, sent to every client as a new UI file.
    void AddNewUIFileForClients(const std::string& relativePath);

    // Queues the asset of `id` (a fresh thumbnail) in every client's asset sync; nothing
    // for the zero id or an id no source knows.
    void QueueAssetForAllClients(const Guid& id);
    // A script's text as the server's Lua state reads it (empty when not found).
    std::string GetScriptContent(const std::string& name);

    // ---- deferred script callbacks -----------------------------------------------------
    void ProcessHttpRequests();
    void ProcessGeneratedUrlEvents();
    AssetUrlCallbacks& GetUrlCallbacks() { return webRequestCallbacks; }

    // ---- frame phases and shutdown ----------------------------------------------------
    virtual void EarlyUpdate();
    virtual void FixedUpdate();
    virtual void Update();
    virtual void LateUpdate();
    void SendMessages();
    // Records the server's scene into the current target for view `view` (timer
    // "Server::RenderFrame"; only the timer without a scene).
    void RenderFrame(render::PreRender& context, std::uint32_t view);
    void OnClose();
    void Deinit();

    // ---- folders ----------------------------------------------------------------------
    const FilePath& GetTessaryFolder() const { return tessaryFolder; }
    const FilePath& GetSystemScriptsFolder() const { return scriptSysFolder; }
    void SetSystemScriptsFolder(const FilePath& folder) { scriptSysFolder = folder; }
    FilePath GetVoxelsFolder() const { return voxelsFolder; }
    bool RunsFromPersistFolder() const { return usesPersistFolder; }
    const ServerEnvironment& GetEnvironment() const { return env_; }

    // ---- scripts' web requests ----------------------------------------------------------
    // HTTP for server scripts (any http or https host). headers is a Lua array of
    // complete header lines; callbacks run on a later frame in DeliverHttpResults.
    void HttpGet(const std::string& url, const lua::LuaRef& headers, lua::LuaRef onResponse);
    // A body larger than the HTTP size cap is refused with a Lua error.
    void HttpPost(const std::string& url, const lua::LuaRef& headers, std::string data, lua::LuaRef onResponse);
    // destPathInTessary must be relative and stay inside the tessary folder.
    void HttpDownload(const std::string& url, const lua::LuaRef& headers, const std::string& destPathInTessary,
                      lua::LuaRef onResponse);
    // Stages a copy of the asset's file under a sanitised name in the "!UrlUpload"
    // folder of the user-data folder, where it stays within the staging bounds; with no
    // cloud storage to upload it to, always ends with a Lua error and calls neither
    // callback.
    void MakeUrlForAsset(const lua::LuaRef& asset, const lua::LuaRef& eventUpdate, const lua::LuaRef& eventFinish);
    // The staging folder is bounded: a script that keeps asking for URLs would otherwise
    // fill the user's disk with copies that nothing ever uploads. A new copy that would
    // pass a bound first removes the oldest kept copies (by stage time); a file larger
    // than the byte bound is refused.
    static constexpr std::uint64_t kUrlStagingMaxBytes = 256ull * 1024 * 1024;
    static constexpr std::size_t kUrlStagingMaxFiles = 4096;
    void SetUrlStagingLimits(std::uint64_t maxBytes, std::size_t maxFiles) {
        urlStagingMaxBytes_ = maxBytes;
        urlStagingMaxFiles_ = maxFiles;
    }
    void DeliverHttpResults();
    std::int32_t GetLuaResetCount() const { return luaResetCount; }
    HttpLua& GetHttp() { return webRequests; }
    void SetTessaryFolder(const FilePath& folder);

    // Script files whose metadata or text changed (forward slashes; each path once).
    void QueueLuaFileChange(const std::string& path) { MarkLuaFileChanged(path, 0); }

    // ---- members that scripts and tests read ------------------------------------------
    bool loadRequested = false;
    bool resetTerrainOnLoad = false;
    bool usesSdkTessary = true;
    std::string makerId;
    std::vector<std::uint64_t> clientIds;
    std::unique_ptr<LuaState> luaState;
    // After the state: the scene's scripts hold references into it, so it goes first.
    std::shared_ptr<scene::ServerScene> scene;
    std::int32_t luaResetCount = 1;
    double luaChangeDelay = 0;
    bool clientResetRequested = false;
    bool luaReloadRequested = false;
    std::set<std::string> pendingLuaChanges;
    std::uint8_t forceLuaReset = 0;
    std::set<std::string> scriptsToPush;
    std::int32_t luaResetsSkipped = 0;
    std::int32_t sceneLoadCount = 0;
    double luaResetSkippedAt = 0;
    FileSystemWatcher tessaryWatcher;
    FilePath tessaryFolder;
    std::string tessaryFolderText;
    FilePath voxelsFolder;
    FilePath sdkTessaryFolder;
    FilePath scriptSysFolder;
    bool usesPersistFolder = false;
    std::string tessaryIdText;
    Guid tessaryId;
    std::string frameId;
    std::uint64_t currentClientId = 0;
    std::shared_ptr<Asset> currentSceneFile;
    std::shared_ptr<Asset> loadSceneAsset;
    bool brushTexturePrefetch = false;
    // Objects handed to Callbacks.onPrefabInserted by the next early update; emptied by
    // every opening of the Lua state.
    std::vector<std::shared_ptr<scene::Object>> insertedPrefabs;
    // Admission (frame thread unless noted).
    std::uint64_t totalConnections = 0;
    std::unordered_map<std::uint64_t, std::shared_ptr<ClientContext>> clientContexts;
    std::vector<ReceivedMessage> frameMessages;
    std::vector<std::uint64_t> clientsToDisconnect;
    struct DisconnectedClient {
        std::string presenceId;
        double leftAt = 0;
    };
    std::unordered_map<std::uint64_t, DisconnectedClient> recentlyDisconnected;
    std::vector<RunLuaRequest> mcpLuaRequests;
    std::vector<std::uint64_t> mcpErrorRequests;
    // Where the MCP answers of clients go (the process's MCP service); none: dropped.
    std::shared_ptr<network::McpReplySink> mcpReplies;
    // Script and file changes.
    std::shared_ptr<const StartupScriptsBundle> startupBundle;
    std::map<std::string, double> assetMirrorQueue;
    std::unordered_map<std::string, PendingScriptMetadataUpdate> pendingMetadataUpdates;
    AssetUrlCallbacks webRequestCallbacks;
    std::shared_ptr<bool> analyticsAlive = std::make_shared<bool>(true);
    // The application time the routing and the metadata updates read (tests set it).
    std::function<double()> appClock;
    double Now() const;
    // Told the name of every lifecycle and phase step as it starts (tests record the
    // order with it); empty in a running program.
    std::function<void(const char*)> stepRecorder;

private:
    void Construct();
    void ApplyKqFile();
    void ResolveLoadSceneOption();
    void SetStatus(const std::string& text);
    const CommandLine* Options() const;
    void ResetSceneClock();

    void SyncObjectToClient(std::uint64_t clientId, scene::Object& object, int depth);
    void DropMalformed(ReceivedMessage& message, const char* reason);
    // A standalone server whose starting client is gone and that has no client left
    // requests its exit.
    void CloseWhenLauncherGone();

    // The connection lock: what the network thread hands over.
    mutable std::mutex connectionMutex_;
    std::vector<std::uint64_t> newClientIds_;
    std::vector<std::uint64_t> lostClientIds_;
    std::unordered_map<std::uint64_t, std::string> presenceIds_;
    std::unordered_map<std::uint64_t, std::int32_t> voxelBudgets_;
    std::vector<ReceivedMessage> incomingMessages_;

    ServerEnvironment env_;
    // Notes the clients' edits of the terrain on the scene; made with the scene, gone
    // before it (declared after it).
    std::unique_ptr<voxeltools::CommonCollectionEditWatch> terrainEdits_;
    std::uint64_t urlStagingMaxBytes_ = kUrlStagingMaxBytes;
    std::size_t urlStagingMaxFiles_ = kUrlStagingMaxFiles;
    bool initialized_ = false;
    bool deinitialized_ = false;
    bool luaApiRegistered_ = false;
    bool exitRequested_ = false;
    bool keepServerOpen_ = false; // "keep-server-open"
    // "standalone-client-pid": the client process that started this server (its parent);
    // 0 when none was named.
    int launcherPid_ = 0;
    bool sceneLoaded_ = false;
    std::optional<std::string> forcedUiLayout_; // "force-ui-layout": every client's permission
    std::atomic<bool> keyRefusalWarned_{false};
    std::size_t lastBundleRawSize_ = 0;
    std::unique_ptr<network::IKqServer> sceneStream_;
    std::unique_ptr<network::IKqServer> voxelStream_;
    // Where the voxel stream listens (0 before it does); the scene stream goes one above.
    std::uint16_t voxelPort_ = 0;
    std::shared_ptr<scene::ScriptReceiver> scriptReceiver_;
    // The analytics lock guards the queue, the counters, the in-flight flag and the
    // retry level; the workers only hold copies.
    mutable std::mutex analyticsMutex_;
    std::deque<AnalyticsEvent> analyticsQueue_;
    AnalyticsCounters analyticsCounters_;
    bool batchInFlight_ = false;
    std::int32_t retryLevel_ = 0;
    // Raised at shutdown: transfers and back-off waits in flight end early.
    std::shared_ptr<std::atomic<bool>> analyticsCancel_ = std::make_shared<std::atomic<bool>>(false);
    struct AnalyticsMailbox;
    std::shared_ptr<AnalyticsMailbox> analyticsMailbox_;
    // Last member: its destructor cancels transfers before the rest goes.
    HttpLua webRequests;
};

// Registers the class "Server" (type 800) with its documentation record in a
// server state (`server` set); does nothing otherwise.
void RegisterServerLuaClass(lua_State* L, bool server);
// Process resident memory in MiB; the memory ceiling (cgroup limit, else physical
// memory) in MiB, none when a cgroup exists whose limit cannot be read.
std::int64_t GetProcessMemoryUsageMB();
std::optional<std::int64_t> GetProcessMemoryLimitMB();

// Copies the tessary into "Tessary Backup <local time>" beside it (not "Voxels",
// "Assets", "Backups", "!FileBox", "!FileSync"); nothing for a standalone server or
// without a persist folder.
void BackupTessary(const Server& server);

} // namespace yq::studio
