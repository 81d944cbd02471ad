#pragma once
// Server: the server application object. It holds a tessary's folder, its server
// scene and its server Lua state; it starts up (seeding and upgrading the tessary's
// files), listens on the scene and voxel streams, runs its frame phases, loads the
// tessary when asked and reloads its Lua state when scripts change.
//
// Each phase measures itself in the statistics zone "DEVa/Update Frame - Server",
// which the shell resets at every frame start.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Core/File/FilePath.h"
#include "Core/File/FileSystemWatcher.h"
#include "Core/Guid.h"
#include "Core/Script/LuaRef.h"
#include "Network/Stream/TcpServer.h"
#include "Studio/Client/HttpLua.h"

struct lua_State;

namespace yq {
class Asset;
class CommandLine;
class LuaState;
class Dispatcher;
class AsyncCallScheduler;
} // namespace yq

namespace yq::scene {
class ServerScene;
class ScriptReceiver;
struct SceneView;
} // namespace yq::scene

namespace yq::studio {

class Server;

// What the application shell tells the server about the process. The server module
// does not link the shell, so the shell fills this record and hands it over.
struct ServerEnvironment {
    FilePath appDataFolder;      // the executable's folder + "Data"
    FilePath persistFolder;      // empty: no persist folder
    FilePath commonAssetsFolder; // relative "kqfile" values resolve against it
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
    network::TcpServer::HookUp voxelStreamHookUp;

    // App data from the process-wide command line's executable folder.
    static ServerEnvironment FromProcess();
};

// The server's stream settings, read from the options the way the shell reads its own.
struct ServerStreamPorts {
    static constexpr std::uint16_t kScenePort = 57575;
    static constexpr std::uint16_t kVoxelPort = 57313;
    static constexpr std::uint32_t kVoxelVersion = 40;
};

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

class Server {
public:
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
    // Runs the voxel server benchmark on the current scene (nothing without one).
    void RunVoxelServerBenchmark();
    // A script sync message from a client: only RPC records are taken (any other kind
    // ends the message); a record that fails to read is dropped and counted, and the
    // next one is read. Returns the records applied (0 without a scene).
    std::size_t ReceiveSyncMessage(std::uint64_t clientId, std::string_view message);
    std::uint64_t GetDroppedSyncRecords() const;

    // ---- frame phases and shutdown ----------------------------------------------------
    virtual void EarlyUpdate();
    virtual void FixedUpdate();
    virtual void Update();
    virtual void LateUpdate();
    void SendMessages();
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
    // folder of the tessary; with no cloud storage to upload it to, always ends with
    // a Lua error and calls neither callback.
    void MakeUrlForAsset(const lua::LuaRef& asset, const lua::LuaRef& eventUpdate, const lua::LuaRef& eventFinish);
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
    std::shared_ptr<bool> analyticsAlive = std::make_shared<bool>(false);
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

    ServerEnvironment env_;
    bool initialized_ = false;
    bool deinitialized_ = false;
    bool luaApiRegistered_ = false;
    std::unique_ptr<network::IKqServer> sceneStream_;
    std::unique_ptr<network::IKqServer> voxelStream_;
    std::shared_ptr<scene::ScriptReceiver> scriptReceiver_;
    // Last member: its destructor cancels transfers before the rest goes.
    HttpLua webRequests;
};

// Registers the class "Server" (type 800) with its documentation record in a
// server state (`server` set); does nothing otherwise.
void RegisterServerLuaClass(lua_State* L, bool server);

// Copies the tessary into "Tessary Backup <local time>" beside it (not "Voxels",
// "Assets", "Backups", "!FileBox", "!FileSync"); nothing for a standalone server or
// without a persist folder.
void BackupTessary(const Server& server);

} // namespace yq::studio
