#pragma once
// Server: the server application object. Today it initialises, holds its Lua state
// and runs its frame phases; network streams, tessary loading and scripts grow here.
//
// Each phase measures itself in the statistics zone "DEVa/Update Frame - Server",
// which the shell resets at every frame start.

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/File/FilePath.h"
#include "Core/Script/LuaRef.h"
#include "Studio/Client/HttpLua.h"

#include <string>
#include <string_view>

struct lua_State;

namespace yq {
class LuaState;
class Dispatcher;
class AsyncCallScheduler;
class CommandLine;
} // namespace yq

namespace yq::scene {
class ServerScene;
class ScriptReceiver;
struct SceneView;
} // namespace yq::scene

namespace yq::studio {

class Server {
public:
    Server();
    virtual ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Logs "=== Init Server".
    bool Init();
    bool IsInitialized() const { return initialized_; }

    // The listening stream servers exist once the network is up (not yet built).
    bool HasSceneStreamListener() const { return false; }
    bool HasVoxelStreamListener() const { return false; }
    std::uint16_t GetSceneStreamPort() const { return 0; }
    std::uint16_t GetVoxelStreamPort() const { return 0; }
    std::uint32_t GetConnectedClientCount() const { return 0; }

    // The server's Lua set-up: opens its Lua state on the two script folders (the
    // system scripts stand in for an empty tessary folder) and runs RegisterLua.
    // False (logged) when the state cannot be opened, a registration fails or the
    // error handler cannot be installed. InitLua and RegisterLua are defined beside
    // the application's registration order (Studio/App/SideLuaSetup.cpp).
    bool InitLua(const FilePath& tessaryFolder, const FilePath& systemScriptsFolder);
    // Fills the open state through the registration order with the server's flags,
    // installs the state's error handler, then points the global YQ at the
    // process-wide YQ object. Registration errors propagate; false when the error
    // handler could not be installed.
    bool RegisterLua();
    LuaState* GetLuaState() const { return luaState_.get(); }
    // The folders the set-up was given (empty when not configured); the voxels live in
    // "Voxels" of the tessary folder.
    const FilePath& GetTessaryFolder() const { return tessaryFolder_; }
    const FilePath& GetSystemScriptsFolder() const { return systemScriptsFolder_; }
    FilePath GetVoxelsFolder() const;
    // Whether the server runs from a persist folder (not yet: no tessary is persisted).
    bool RunsFromPersistFolder() const { return false; }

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
    // Counts Lua state resets; requests of an older count are dropped.
    void OnLuaReset();
    std::int32_t GetLuaResetCount() const { return luaResetCount_; }
    HttpLua& GetHttp() { return webRequests_; }
    void SetTessaryFolder(const FilePath& folder) { tessaryFolder_ = folder; }

    // Script files whose metadata or text changed, to be reloaded by the script runner
    // (forward slashes; each path once, in the order queued).
    void QueueLuaFileChange(const std::string& path);
    std::vector<std::string> TakeLuaFileChanges();

    // The server's scene: made once, named "ServerScene", on the server's Lua state;
    // scripts reach it as the global `Scene` and its settings through "settings".
    // Nothing when the server has a scene already.
    void CreateScene(Dispatcher* mainDispatcher, AsyncCallScheduler* scheduler, scene::SceneView* view,
                     CommandLine* commandLine);
    const std::shared_ptr<scene::ServerScene>& GetScene() const { return scene_; }
    // Runs the voxel server benchmark on the current scene (nothing without one).
    void RunVoxelServerBenchmark();
    // A script sync message from a client: only RPC records are taken (any other kind
    // ends the message); a record that fails to read is dropped and counted, and the
    // next one is read. Returns the records applied (0 without a scene).
    std::size_t ReceiveSyncMessage(std::uint64_t clientId, std::string_view message);
    std::uint64_t GetDroppedSyncRecords() const;

    virtual void EarlyUpdate();
    virtual void FixedUpdate();
    virtual void Update();
    virtual void LateUpdate();

private:
    bool initialized_ = false;
    // Ids of the connected clients (the script sync channel addresses them).
    std::vector<std::uint64_t> clientIds_;
    std::unique_ptr<LuaState> luaState_;
    // After the state: the scene's scripts hold references into it, so it goes first.
    std::shared_ptr<scene::ServerScene> scene_;
    std::shared_ptr<scene::ScriptReceiver> scriptReceiver_;
    FilePath tessaryFolder_;
    FilePath systemScriptsFolder_;
    std::int32_t luaResetCount_ = 0;
    std::vector<std::string> luaFileChanges_;
    // Last member: its destructor cancels transfers before the rest goes.
    HttpLua webRequests_;
};

// Registers the class "Server" (type 800) with its documentation record in a
// server state (`server` set); does nothing otherwise.
void RegisterServerLuaClass(lua_State* L, bool server);

} // namespace yq::studio
