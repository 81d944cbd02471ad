// The "Server" class of the server's Lua state.

#include "Studio/Server/Server.h"

#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"
#include "Scene/Scene.h"
#include "Scene/SceneTypes.h"
#include "Scene/Script.h"

#include <cstring>

namespace yq::studio {

namespace {
constexpr std::uint16_t kServerTypeId = 800;
constexpr const char* kResponse = "onResponse : fun(success : boolean, response : string, statusCode : integer)";
} // namespace

void RegisterServerLuaClass(lua_State* L, bool server) {
    if (!server)
        return;
    auto type = CreateYQUsertype<Server>(L, "Server", kServerTypeId);
    // Headers are read as a list of texts when the request is made; callbacks are
    // taken as any value and simply never called when they are not functions.
    type.Method("HttpPost", [](Server& s, const std::string& url, lua::LuaRef headers, std::string data,
                               lua::LuaRef onResponse) {
        s.HttpPost(url, headers, std::move(data), std::move(onResponse));
    });
    type.Method("HttpGet", [](Server& s, const std::string& url, lua::LuaRef headers, lua::LuaRef onResponse) {
        s.HttpGet(url, headers, std::move(onResponse));
    });
    type.Method("HttpDownload", [](Server& s, const std::string& url, lua::LuaRef headers, const std::string& dest,
                                   lua::LuaRef onResponse) {
        s.HttpDownload(url, headers, dest, std::move(onResponse));
    });
    // The current scene's settings record itself (shared): writes reach the scene.
    type.Readonly("settings", [](Server& s) -> std::shared_ptr<scene::ServerSceneSettings> {
        return s.GetScene() ? s.GetScene()->GetSettings() : nullptr;
    });
    type.Method("MakeUrlForAsset", [](Server& s, lua::LuaRef asset, lua::LuaRef eventUpdate,
                                      lua::LuaRef eventFinish) { s.MakeUrlForAsset(asset, eventUpdate, eventFinish); });
    // A reset only asks: the next early update closes and reopens the state, never
    // the script that is running now.
    type.Method("LuaReset", [](Server& s) { s.RequestLuaReset(); });
    type.Method("GetLuaResetsSkipped", [](Server& s) { return s.luaResetsSkipped; });
    type.Method("GetSceneLoadCount", [](Server& s) { return s.sceneLoadCount; });
    type.Method("GetLuaResetSkippedAt", [](Server& s) { return s.luaResetSkippedAt; });
    type.Readonly("clientID", [](Server& s) { return s.currentClientId; });

    LuaDocClass doc("Server", true, false, false);
    doc.Properties({{"clientID : int : readonly", "Id of the client whose remote UI call is being handled, else 0."},
                    {"settings : ServerSceneSettings : readonly", "Server scene debug settings (nil without a scene)."}});
    doc.Functions({
        {"HttpPost",
         {"url : string", "headers : table", "data : string", kResponse},
         {},
         "Performs an HTTP POST request.",
         false},
        {"HttpGet", {"url : string", "headers : table", kResponse}, {}, "Performs an HTTP GET request.", false},
        {"HttpDownload",
         {"url : string", "headers : table", "destPathInTessary : string",
          "onResponse : fun(success : boolean, response : string, statusCode : integer, asset : Asset?)"},
         {},
         "Downloads a file via HTTP into the tessary folder at the given relative path (a name collision gets an "
         "incremented filename) and registers it as an asset, provided to the callback on success.",
         false},
        {"MakeUrlForAsset",
         {"asset : Asset", "eventUpdate : fun(progress : number)", "eventFinish : fun(success : boolean, url : string)"},
         {},
         "Generates a URL for the specified asset's file. Uploads a sanitized-named copy; the asset's own file is "
         "never renamed.",
         false},
        {"LuaReset", {}, {}, "Closes and reopens the server Lua state at the start of the next frame.", false},
        {"GetLuaResetsSkipped", {}, {"integer"}, "How many script changes were recompiled without a reset.", false},
        {"GetSceneLoadCount", {}, {"integer"}, "How many times a scene was loaded.", false},
        {"GetLuaResetSkippedAt", {}, {"number"}, "Application time of the last skipped reset, 0 when none.", false},
    });
    doc.Register(L);
}

} // namespace yq::studio

namespace yq::studio {

void Server::CreateScene(Dispatcher* mainDispatcher, AsyncCallScheduler* scheduler, scene::SceneView* view,
                         CommandLine* commandLine) {
    if (scene)
        return;
    scene = std::make_shared<scene::ServerScene>(luaState.get(), mainDispatcher, scheduler, view, commandLine);
    if (luaState && luaState->IsOpen())
        scene::Scene::SetLuaGlobal(luaState->L(), scene);
}

void Server::RunVoxelServerBenchmark() {
    if (scene)
        scene->RunVoxelServerBenchmark();
}

std::size_t Server::ReceiveSyncMessage(std::uint64_t clientId, std::string_view message) {
    YQLog::Get().StartTimer("Server::ReceiveSyncMessage");
    struct StopTimer {
        ~StopTimer() { YQLog::Get().StopTimer("Server::ReceiveSyncMessage"); }
    } stop;
    if (!scene || clientId == 0)
        return 0;
    // Header (magic, sequence) and the scripts version the client's scripts were built for.
    if (message.size() < 12) {
        YQ_LOG_ERROR("Client {}: sync message dropped, cut short inside its header (XFile: File data load failed.)",
                     clientId);
        return 0;
    }
    std::uint32_t version = 0;
    std::memcpy(&version, message.data() + 8, 4);
    // Calls made by stale scripts (before the last Lua reload) are dropped whole.
    if (version != static_cast<std::uint32_t>(luaResetCount))
        return 0;
    if (!scriptReceiver_)
        scriptReceiver_ = std::make_shared<scene::ScriptReceiver>();
    return scene::ReceiveScriptSyncMessage(*scriptReceiver_, *scene, message, clientId);
}

std::uint64_t Server::GetDroppedSyncRecords() const {
    return scriptReceiver_ ? scriptReceiver_->FailedRecords() : 0;
}

} // namespace yq::studio
