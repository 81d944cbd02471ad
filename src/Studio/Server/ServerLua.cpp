// The "Server" class of the server's Lua state.

#include "Studio/Server/Server.h"

#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/SceneTypes.h"
#include "Scene/Script.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/ServerVoxelTools.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>

#include <unistd.h>

namespace yq::studio {

namespace {
constexpr std::uint16_t kServerTypeId = 800;
constexpr std::uint16_t kSceneAssetType = 609;
constexpr std::uint16_t kPrefabAssetType = 617;
constexpr std::uint16_t kVoxelFileAssetType = 151;
constexpr const char* kResponse = "onResponse : fun(success : boolean, response : string, statusCode : integer)";

lua::StackReturn PushStringList(lua_State* L, const std::vector<std::string>& list) {
    lua::EnsureStack(L, 2);
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(list.size(), 1 << 20)), 0);
    lua_Integer i = 1;
    for (const std::string& text : list) {
        lua_pushlstring(L, text.data(), text.size());
        lua_rawseti(L, -2, i++);
    }
    return {1};
}

// Script integers for the voxel tools' 32-bit parameters, saturated.
std::int32_t ToolInt(lua_Integer v) {
    return static_cast<std::int32_t>(std::clamp<lua_Integer>(v, INT32_MIN, INT32_MAX));
}

template <class Type>
void BindVoxelTools(Type& type) {
    type.Method("GenTestVoxelScene", [](Server&) { voxeltools::GenTestVoxelScene(); });
    type.Method("GenTestVoxelScene2", [](Server&) { voxeltools::GenTestVoxelScene2(); });
    type.Method("GenTestVoxelScene3", [](Server&) { voxeltools::GenTestVoxelScene3(); });
    type.Method("MakeVoxelScene", [](Server&, lua_Integer maxZ, lua_Integer maxY, lua_Integer maxX,
                                     lua_Integer patternSize) {
        voxeltools::MakeVoxelScene(ToolInt(maxZ), ToolInt(maxY), ToolInt(maxX), ToolInt(patternSize));
    });
    const Vec3i lo(INT32_MIN, INT32_MIN, INT32_MIN), hi(INT32_MAX, INT32_MAX, INT32_MAX);
    type.Method(
        "RebuildLODsBrightnessMethod",
        [](Server&, const Vec3i& minPos, const Vec3i& maxPos) { voxeltools::RebuildLODsBrightnessMethod(minPos, maxPos); },
        [lo, hi](Server&) { voxeltools::RebuildLODsBrightnessMethod(lo, hi); });
    type.Method(
        "RebuildLODsGradientMethod",
        [](Server&, const Vec3i& minPos, const Vec3i& maxPos) {
            return voxeltools::RebuildLODsGradientMethod(minPos, maxPos);
        },
        [lo, hi](Server&) { return voxeltools::RebuildLODsGradientMethod(lo, hi); });
    type.Method("ResizeTerrain", [](Server& s, lua_Integer potDelta) {
        voxeltools::ResizeTerrain(s.GetScene().get(), ToolInt(potDelta));
    });
    // The level is a script's number: outside the unsigned 32-bit range it names no level.
    const auto level = [](lua_Integer v, const char* tool) -> std::optional<std::uint32_t> {
        if (v < 0 || v > static_cast<lua_Integer>(UINT32_MAX)) {
            YQ_LOG_ERROR("{}: level {} is not a level of the N16 layer", tool, static_cast<long long>(v));
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(v);
    };
    type.Method("ShowAllNormalsPerVoxel", [level](Server&, lua_Integer lod) {
        const auto l = level(lod, "ShowAllNormalsPerVoxel");
        return l && voxeltools::ShowAllNormalsPerVoxel(*l);
    });
    type.Method("ShowAllNormalsPerBT", [level](Server&, lua_Integer lod) {
        const auto l = level(lod, "ShowAllNormalsPerBT");
        return l && voxeltools::ShowAllNormalsPerBT(*l);
    });
}

// Reads one unsigned number from a small system file; false when it is not there or
// holds anything else ("max" included).
bool ReadNumberFile(const char* path, std::uint64_t& out, bool& present) {
    std::ifstream in(path);
    present = static_cast<bool>(in);
    if (!in)
        return false;
    std::string text;
    std::getline(in, text);
    if (text.empty() || text.size() > 24)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && (end == text.data() + text.size() || *end == '\n');
}

std::uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}
} // namespace

std::int64_t GetProcessMemoryUsageMB() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t total = 0;
    std::uint64_t resident = 0;
    if (!(in >> total >> resident))
        return 0;
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    return static_cast<std::int64_t>(resident * static_cast<std::uint64_t>(pageSize > 0 ? pageSize : 4096) /
                                     (1024 * 1024));
}

std::optional<std::int64_t> GetProcessMemoryLimitMB() {
    const std::uint64_t physical = PhysicalMemoryBytes();
    // A memory cgroup bounds a container; "max" (or a limit above the machine's
    // memory) means none. A cgroup whose limit cannot be read gives no answer rather
    // than the host's memory, which would overstate the budget.
    for (const char* file : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        std::uint64_t limit = 0;
        bool present = false;
        if (ReadNumberFile(file, limit, present)) {
            if (physical == 0 || limit < physical)
                return static_cast<std::int64_t>(limit / (1024 * 1024));
            break;
        }
        if (present) {
            std::ifstream in(file);
            std::string text;
            std::getline(in, text);
            if (text == "max")
                break;
            return std::nullopt;
        }
    }
    if (physical == 0)
        return std::nullopt;
    return static_cast<std::int64_t>(physical / (1024 * 1024));
}

void RegisterServerLuaClass(lua_State* L, bool server) {
    if (server) {
        auto type = CreateYQUsertype<Server>(L, "Server", kServerTypeId);
        type.Readonly("clientID", [](Server& s) { return static_cast<lua_Integer>(s.currentClientId); });
        // The current scene's settings record itself (shared): writes reach the scene.
        type.Readonly("settings", [](Server& s) -> std::shared_ptr<scene::ServerSceneSettings> {
            return s.GetScene() ? s.GetScene()->GetSettings() : nullptr;
        });

        // ---- clients and the Lua state ----
        type.Method("GetClients", [](Server& s, lua_State* LS) {
            lua::EnsureStack(LS, 2);
            lua_createtable(LS, static_cast<int>(s.clientContexts.size()), 0);
            lua_Integer i = 1;
            for (const auto& [id, context] : s.clientContexts) {
                lua_pushinteger(LS, static_cast<lua_Integer>(id));
                lua_rawseti(LS, -2, i++);
            }
            return lua::StackReturn{1};
        });
        type.Method("GetAssetSyncStatus", [](Server& s, lua_Integer id, lua_State* LS) {
            return s.PushAssetSyncStatus(LS, static_cast<std::uint64_t>(id));
        });
        type.Method("IsVRClient", [](Server& s, lua_Integer id) {
            auto it = s.clientContexts.find(static_cast<std::uint64_t>(id));
            return it != s.clientContexts.end() && it->second && it->second->vrFlag != 0;
        });
        type.Method("DisconnectClient",
                    [](Server& s, lua_Integer id) { s.FlagClientToDisconnect(static_cast<std::uint64_t>(id)); });
        type.Method("SyncBrushAssetsToClient", [](Server& s, lua_Integer id) {
            auto it = s.clientContexts.find(static_cast<std::uint64_t>(id));
            if (it != s.clientContexts.end() && it->second)
                it->second->QueueBrushTextures();
        });
        // A reset only asks: the next early update closes and reopens the state, never
        // the script that is running now.
        type.Method("LuaReset", [](Server& s) { s.RequestLuaReset(); });
        type.Method("GetLuaResetsSkipped", [](Server& s) { return s.luaResetsSkipped; });
        type.Method("GetSceneLoadCount", [](Server& s) { return s.sceneLoadCount; });
        type.Method("GetLuaResetSkippedAt", [](Server& s) { return s.luaResetSkippedAt; });

        // ---- prefabs ----
        auto insert = [](Server& s, const lua::LuaRef& prefab, const std::optional<std::string>& name,
                         const std::optional<bool>& save) {
            return s.InsertPrefab(Lua::GetAssetArg(prefab, kPrefabAssetType), name.value_or(std::string()),
                                  save.value_or(false));
        };
        type.Method("InsertPrefab",
                    insert,
                    [insert](Server& s, const lua::LuaRef& prefab, const std::optional<std::string>& name) {
                        return insert(s, prefab, name, std::nullopt);
                    },
                    [insert](Server& s, const lua::LuaRef& prefab) {
                        return insert(s, prefab, std::nullopt, std::nullopt);
                    });
        type.Method("MakePrefab", [](Server& s, const std::shared_ptr<scene::Object>& object) {
            return s.LuaMakePrefab(object);
        });
        type.Method("UpdatePrefab", [](Server& s, const std::shared_ptr<scene::Object>& object) {
            return s.LuaUpdatePrefab(object);
        });
        type.Method("GetInsertPrefabStats", [](Server& s, lua_State* LS) { return s.PushInsertPrefabStats(LS); });
        type.Method("GetStreamingStats", [](Server&, lua_State* LS) {
            PushStreamingStats(LS, CollectStreamingStats());
            return lua::StackReturn{1};
        });
        type.Method("GetVolumeDbInfo", [](Server& s, lua_State* LS) {
            PushVolumeDbInfo(LS, s.GetEnvironment().plotterHead);
            return lua::StackReturn{1};
        });
        type.Method("GetVolumeDbStats", [](Server& s, lua_State* LS) { return s.PushVolumeDbStats(LS); });
        type.Method("GetCollectionPreferredLoad",
                    [](Server& s, lua_Number id) { return static_cast<lua_Integer>(s.GetCollectionPreferredLoad(id)); });
        type.Method("SetCollectionPreferredLoad", [](Server& s, lua_Number id, lua_Integer load) {
            s.SetCollectionPreferredLoad(id, static_cast<std::int64_t>(load));
        });
        type.Method("GetMainDispatcherStats",
                    [](Server& s, lua_State* LS) { return s.PushMainDispatcherStats(LS); });
        type.Method("PreloadVDRsForPrefab", [](Server& s, const lua::LuaRef& prefab, lua_Integer count) {
            std::shared_ptr<Asset> asset = Lua::GetAssetArg(prefab, kPrefabAssetType);
            if (s.GetScene())
                s.GetScene()->PreloadVDRsForPrefab(asset, static_cast<std::uint64_t>(std::max<lua_Integer>(count, 0)));
        });

        // ---- scene files ----
        type.Method("SaveScene", [](Server& s) { s.SaveScene(); });
        type.Method("SaveSceneHierarchy", [](Server& s) { s.SaveSceneHierarchy(); });
        type.Method("AutoSaveScene", [](Server& s) { s.AutoSaveScene(); });
        type.Method("IsHierarchyDirty", [](Server& s) { return s.GetScene() && s.GetScene()->IsHierarchyDirty(); });
        type.Method("ReportHierarchyDirty", [](Server& s) {
            return s.GetScene() ? s.GetScene()->ReportHierarchyDirty() : std::string("no scene");
        });
        type.Method("SaveSceneAs", [](Server& s, const std::string& name) { return s.SaveSceneAs(name); });
        type.Method("SaveSceneAsFileExists",
                    [](Server& s, const std::string& name) { return s.SaveSceneAsFileExists(name); });
        type.Method("SaveToPlayScene", [](Server& s, bool enter) { return s.SaveToPlayScene(enter); },
                    [](Server& s) { return s.SaveToPlayScene(true); });
        auto newScene = [](Server& s, const std::string& name, const lua::LuaRef& terrain) {
            std::shared_ptr<Asset> asset;
            if (!terrain.IsNil())
                asset = Lua::GetAssetArg(terrain, kVoxelFileAssetType);
            return s.NewScene(name, asset);
        };
        type.Method("NewScene",
                    newScene, [newScene](Server& s, const std::string& name) {
                        return newScene(s, name, lua::LuaRef());
                    });
        type.Method("OpenScene", [](Server& s, const lua::LuaRef& asset) {
            return s.OpenScene(Lua::GetAssetArg(asset, kSceneAssetType));
        });
        type.Method("DeleteTessaryAsset",
                    [](Server& s, const lua::LuaRef& asset) { return s.DeleteTessaryAsset(Lua::GetAssetArg(asset, 0)); });
        type.Method("GetCurrentScene", [](Server& s) -> std::shared_ptr<Asset> { return s.currentSceneFile; });
        type.Method("ReloadScene", [](Server& s) { s.ReloadScene(); });
        type.Method("ResetSceneToInitState",
                    [](Server& s, bool reloadTerrain) { s.ResetSceneToInitState(reloadTerrain); },
                    [](Server& s) { s.ResetSceneToInitState(true); });
        type.Method("BackupTessary", [](Server& s) { BackupTessary(s); });

        // ---- process, network and web ----
        type.Method("GetMemoryUsage", [](Server&) { return GetProcessMemoryUsageMB(); });
        type.Method("GetMemoryLimit", [](Server&) { return GetProcessMemoryLimitMB(); });
        type.Method("GetErrors", [](Server&, lua_State* LS) { return PushStringList(LS, Client::GetErrors()); });
        type.Method("GetMaxConnections", [](Server& s) { return s.GetMaxConnections(); });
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
        type.Method("GetPing", [](Server& s, lua_Integer id) {
            auto it = s.clientContexts.find(static_cast<std::uint64_t>(id));
            return it != s.clientContexts.end() && it->second ? it->second->roundTripTime : -1.0;
        });
        type.Method("GetSceneSendQueueMax", [](Server& s) { return s.GetSceneSendQueueMax(); });
        // Properties are read raw; a table that breaks a limit raises and queues nothing.
        type.Method(
            "TrackAnalytics",
            [](Server& s, const std::string& name, const lua::LuaRef& properties, std::optional<lua_Integer> clientId,
               lua_State* LS) {
                lua::EnsureStack(LS, 1);
                properties.Push(LS);
                s.TrackAnalyticsLua(name, LS, lua_gettop(LS),
                                    clientId ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*clientId))
                                             : std::nullopt);
                lua_pop(LS, 1);
            },
            [](Server& s, const std::string& name, const lua::LuaRef& properties, lua_State* LS) {
                lua::EnsureStack(LS, 1);
                properties.Push(LS);
                s.TrackAnalyticsLua(name, LS, lua_gettop(LS), std::nullopt);
                lua_pop(LS, 1);
            });
        type.Method("MakeUrlForAsset", [](Server& s, lua::LuaRef asset, lua::LuaRef eventUpdate,
                                          lua::LuaRef eventFinish) { s.MakeUrlForAsset(asset, eventUpdate, eventFinish); });

        // ---- voxel tools ----
        type.Method("PBRTranscodeToPBR0Ver1", [](Server&) {});
        BindVoxelTools(type);
    }

    LuaDocClass doc("Server", true, false, false);
    doc.Properties({{"clientID : int : readonly", "Returns the client ID."},
                    {"settings : ServerSceneSettings : readonly",
                     "Server-side scene debug / behaviour settings (voxel cache draw flags, op-bounds visualization, "
                     "etc.)."}});
    doc.Functions(ServerDocFunctions());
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
