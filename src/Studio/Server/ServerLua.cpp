// The "Server" class of the server's Lua state.

#include "Studio/Server/Server.h"

#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/Script/LuaClass.h"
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
// Type numbers that the bindings below hand to Lua::GetAssetArg: the first for OpenScene, the
// second for the prefab functions, the third for NewScene's terrain.
constexpr std::uint16_t kLuaSceneAssetType = 609;
constexpr std::uint16_t kPrefabAssetType = 617;
constexpr std::uint16_t kVoxelFileAssetType = 151;
constexpr const char* kResponse = "onResponse : fun(success : boolean, response : string, statusCode : integer)";

// Leaves one new array table on the stack, in the order of the list, and reports it as the single
// result. An empty list gives an empty table, not nil.
lua::StackReturn PushStringList(lua_State* L, const std::vector<std::string>& list) {
    // Two slots are the most in use at once: the table and the string about to be stored in it.
    lua::EnsureStack(L, 2);
    // The size is only a preallocation hint. The cap keeps the cast to int in range, and a longer
    // list still goes in whole because the table grows as needed.
    lua_createtable(L, static_cast<int>(std::min<std::size_t>(list.size(), 1 << 20)), 0);
    lua_Integer i = 1;
    for (const std::string& text : list) {
        // Pushed with its length, so a text with zero bytes inside arrives uncut.
        lua_pushlstring(L, text.data(), text.size());
        // lua_rawseti pops the string, which puts the table back on top for the next round. Lua
        // arrays start at 1, hence the counter's first value.
        lua_rawseti(L, -2, i++);
    }
    return {1};
}

// Script integers for the voxel tools' 32-bit parameters, saturated.
std::int32_t ToolInt(lua_Integer v) {
    // 3000000000 becomes 2147483647 here, where a plain cast would wrap it to -1294967296 and turn
    // a huge request into a negative one.
    return static_cast<std::int32_t>(std::clamp<lua_Integer>(v, INT32_MIN, INT32_MAX));
}

// Reads one unsigned number from a small system file; false when it is not there or
// holds anything else ("max" included).
bool ReadNumberFile(const char* path, std::uint64_t& out, bool& present) {
    // The result has three cases for the caller: true with a number in out, false with present
    // unset when the file cannot be opened, and false with present set when it opened but held no
    // plain number. GetProcessMemoryLimitMB treats the last two differently.
    std::ifstream in(path);
    present = static_cast<bool>(in);
    if (!in)
        return false;
    std::string text;
    std::getline(in, text);
    // The largest 64-bit number has 20 digits, so a longer line than this cannot be a plain value.
    // A failed read leaves the text empty and ends here too.
    if (text.empty() || text.size() > 24)
        return false;
    // from_chars takes no leading space or sign and reports overflow through ec. Success alone is
    // not enough: for "123abc" it stops after 123 without an error, so the end position is checked
    // as well.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && (end == text.data() + text.size() || *end == '\n');
}

// Returns 0 when the system does not tell, which GetProcessMemoryLimitMB takes as unknown and not
// as a machine without memory.
std::uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 for a value it cannot give; cast to unsigned, that would become an
    // enormous size.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// A thumbnail request of a server script: handed to the process's renderer when
// there is one; the target (or asset) and options are the first two arguments.
std::string ServerThumbnailRequest(Server& s,
                                   const std::function<std::string(lua_State*, scene::Scene*, int, int)>& request,
                                   const char* what, const lua::VarArgs& args) {
    // An empty std::function throws when called, so a process without a renderer is answered here
    // with a log line and an empty path.
    if (!request) {
        YQ_LOG_ERROR("{}: no renderer available (headless?)", what);
        return std::string();
    }
    // The arguments travel as stack positions, not as values, and 0 stands for one that was not
    // given. With the first argument at position 2 and two arguments passed, the renderer gets 2
    // and 3; with one passed, it gets 2 and 0.
    return request(args.L, s.GetScene().get(), args.count >= 1 ? args.first : 0, args.count >= 2 ? args.first + 1 : 0);
}
} // namespace

// Resident memory of this process, rounded down to whole MB. It returns 0 when the figures cannot
// be read, so 0 means unknown.
std::int64_t GetProcessMemoryUsageMB() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t total = 0;
    std::uint64_t resident = 0;
    // The first two fields of statm are the total program size and the resident size, both in
    // pages. The first is read only to get past it.
    if (!(in >> total >> resident))
        return 0;
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // Multiplied before dividing, so no pages are lost to rounding: 51200 pages of 4096 bytes give
    // 200 MB. 4096 is used when the system reports no page size.
    return static_cast<std::int64_t>(resident * static_cast<std::uint64_t>(pageSize > 0 ? pageSize : 4096) /
                                     (1024 * 1024));
}

// Gives the smaller of the cgroup limit and the physical memory, in whole MB. Callers must handle
// the empty result: it means the ceiling is unknown, either because a limit file exists but cannot
// be understood or because the machine's memory size could not be found.
std::optional<std::int64_t> GetProcessMemoryLimitMB() {
    const std::uint64_t physical = PhysicalMemoryBytes();
    // A memory cgroup bounds a container; "max" (or a limit above the machine's
    // memory) means none. A cgroup whose limit cannot be read gives no answer rather
    // than the host's memory, which would overstate the budget.
    for (const char* file : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        // The cgroup v2 path is tried first, then the v1 path. A file that is absent moves on to
        // the next path, while one that opens settles the answer in this round.
        std::uint64_t limit = 0;
        bool present = false;
        if (ReadNumberFile(file, limit, present)) {
            // With 16 GB of memory, a limit of 2 GB returns 2048. A limit equal to or above the
            // physical size is no real bound, and this covers the huge number that cgroup v1
            // reports for "unlimited". If the physical size is unknown, the limit is used as read,
            // since there is nothing to compare it with.
            if (physical == 0 || limit < physical)
                return static_cast<std::int64_t>(limit / (1024 * 1024));
            // Leaves the loop for the physical size below; the other cgroup path is not consulted
            // any more.
            break;
        }
        // The file opened but did not parse as a number, so its text is read again to tell "max",
        // which means no limit, from content that gives no answer.
        if (present) {
            std::ifstream in(file);
            std::string text;
            std::getline(in, text);
            if (text == "max")
                break;
            return std::nullopt;
        }
    }
    // Reached when no cgroup bounds the process. Without a physical size there is no figure left
    // to report, and an empty result is better than a ceiling of 0 MB.
    if (physical == 0)
        return std::nullopt;
    return static_cast<std::int64_t>(physical / (1024 * 1024));
}

// Builds the class description member by member and hands it over in the last statement. Each
// lambda gets the Server first. One that also takes a lua_State pushes its own results or works on
// that stack; the others return C++ values for the binding to convert. Further lambdas in the same
// Fn call are forms with fewer arguments.
void RegisterServerLuaClass(lua_State* L, bool server) {
    // The class exists in the server's state only; the documentation describes it in
    // every state, marked as server-only.
    LuaClass<Server> cls = server ? LuaClass<Server>(L, "Server", LuaSides::Server)
                                  : LuaClass<Server>::DocOnly(L, "Server", LuaSides::Server);
    // Shared by the three forms of InsertPrefab, so that their defaults live in one place: a
    // missing name becomes an empty string and a missing setSave becomes false. The asset argument
    // is checked against the prefab type before the Server is called.
    auto insert = [](Server& s, const lua::LuaRef& prefab, const std::optional<std::string>& name,
                     const std::optional<bool>& save) {
        return s.InsertPrefab(Lua::GetAssetArg(prefab, kPrefabAssetType), name.value_or(std::string()),
                              save.value_or(false));
    };
    // A nil terrain skips the asset check and leaves the pointer null, which is how NewScene is
    // told that no volume was given. Any other value has to pass as a voxel file asset.
    auto newScene = [](Server& s, const std::string& name, const lua::LuaRef& terrain) {
        std::shared_ptr<Asset> asset;
        if (!terrain.IsNil())
            asset = Lua::GetAssetArg(terrain, kVoxelFileAssetType);
        return s.NewScene(name, asset);
    };
    // The corners of the full 32-bit coordinate range. The LOD rebuild functions use them as their
    // region when a script gives none.
    const Vec3i lo(INT32_MIN, INT32_MIN, INT32_MIN), hi(INT32_MAX, INT32_MAX, INT32_MAX);
    // The level is a script's number: outside the unsigned 32-bit range it names no level.
    const auto level = [](lua_Integer v, const char* tool) -> std::optional<std::uint32_t> {
        // The check has to come before the cast, which would turn -1 into level 4294967295. The
        // empty optional lets the callers answer false without calling the tool.
        if (v < 0 || v > static_cast<lua_Integer>(UINT32_MAX)) {
            YQ_LOG_ERROR("{}: level {} is not a level of the N16 layer", tool, static_cast<long long>(v));
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(v);
    };
    cls.Readonly("clientID : int : readonly", "Returns the client ID.",
                 [](Server& s) { return static_cast<lua_Integer>(s.currentClientId); });
    // The current scene's settings record itself (shared): writes reach the scene.
    cls.Readonly("settings : ServerSceneSettings : readonly",
                 "Server-side scene debug / behaviour settings (voxel cache draw flags, op-bounds visualization, "
                 "etc.).",
                 [](Server& s) -> std::shared_ptr<scene::ServerSceneSettings> {
                     // Null while there is no scene. Because the record belongs to the scene, a
                     // script should read this property again after a scene change instead of
                     // keeping an old value.
                     return s.GetScene() ? s.GetScene()->GetSettings() : nullptr;
                 });
    // Results go onto LS, the state passed with the call, and not onto the L used for
    // registration: a coroutine that calls in has a stack of its own.
    cls.Fn("GetClients", {{}, {"int[]"}, "Returns a list of client IDs."}, [](Server& s, lua_State* LS) {
        lua::EnsureStack(LS, 2);
        lua_createtable(LS, static_cast<int>(s.clientContexts.size()), 0);
        lua_Integer i = 1;
        // Lists the keys alone, so an id whose context pointer is null still appears here,
        // although IsVRClient and GetPing treat that client as unknown.
        for (const auto& [id, context] : s.clientContexts) {
            lua_pushinteger(LS, static_cast<lua_Integer>(id));
            lua_rawseti(LS, -2, i++);
        }
        return lua::StackReturn{1};
    });
    cls.Fn("GetAssetSyncStatus",
           {{"clientID : int"},
            {"table?"},
            "Server-to-client asset sync state of a client (Dev Tools' Assets Sync window): { helloAnswered = "
            "boolean, assets = { {id, path, source, type, size, state, highPrio, position, progress, age}, ... } "
            "}. state is 'queued' (position = place in the send queue), 'sending' (progress 0..1), 'sent', "
            "'registered' (the client confirmed registering it) or 'up to date' (offered at connect, the client "
            "already had it); age = seconds since a sent asset finished. nil for an unknown client."},
           [](Server& s, lua_Integer id, lua_State* LS) {
               // The cast to the unsigned id type wraps a negative number: -1 becomes
               // 18446744073709551615. It is looked up like any other id, without an argument
               // error. The same holds for the other functions here that take a client ID.
               return s.PushAssetSyncStatus(LS, static_cast<std::uint64_t>(id));
           });
    cls.Fn("IsVRClient", {{"clientID : int"}, {"boolean"}, "Checks if the client is a VR client."},
           [](Server& s, lua_Integer id) {
               auto it = s.clientContexts.find(static_cast<std::uint64_t>(id));
               // False covers three cases: an unknown id, a client without a context, and a client
               // that is not in VR. A script that must tell them apart needs GetClients as well.
               return it != s.clientContexts.end() && it->second && it->second->vrFlag != 0;
           });
    cls.Fn("DisconnectClient", {{"clientID : int"}, {}, "Disconnects the specified client."},
           [](Server& s, lua_Integer id) { s.FlagClientToDisconnect(static_cast<std::uint64_t>(id)); });
    // A reset only asks: the next early update closes and reopens the state, never
    // the script that is running now.
    cls.Fn("LuaReset", {{}, {}, "Resets the Lua state."}, [](Server& s) { s.RequestLuaReset(); });
    cls.Fn("GetLuaResetsSkipped",
           {{},
            {"int"},
            "How many times a saved .lua change skipped the Lua reset because no changed script had run in the "
            "current Lua state."},
           [](Server& s) { return s.luaResetsSkipped; });
    cls.Fn("GetSceneLoadCount",
           {{},
            {"int"},
            "How many scene loads this server has started: 1 after the boot load, plus one per Server:OpenScene, "
            "New Scene or scene reload. A script's Start runs again after both a scene load and a .lua hot "
            "reload; compare this with a value kept in Config temp storage to tell them apart."},
           [](Server& s) { return s.sceneLoadCount; });
    cls.Fn("GetLuaResetSkippedAt", {{}, {"number"}, "Time.appTime of the last skipped Lua reset (0 when none)."},
           [](Server& s) { return s.luaResetSkippedAt; });
    cls.Fn(
        "InsertPrefab",
        {{"prefab : Asset", "newName : string?", "setSave : boolean?"},
         {"Object"},
         "Inserts a prefab into the scene. Specify newName to give the inserted prefab a different name, "
         "otherwise it will keep the name stored in the prefab asset. setSave specifies whether the inserted "
         "prefab object should be set to save or not."},
        insert,
        [insert](Server& s, const lua::LuaRef& prefab, const std::optional<std::string>& name) {
            // The absent setSave is passed on as an empty optional, and the shared lambda turns it
            // into false.
            return insert(s, prefab, name, std::nullopt);
        },
        [insert](Server& s, const lua::LuaRef& prefab) { return insert(s, prefab, std::nullopt, std::nullopt); });
    cls.Fn("MakePrefab",
           {{"fromObject : Object"}, {"Asset"}, "Creates a prefab from specified object, returns prefab asset."},
           [](Server& s, const std::shared_ptr<scene::Object>& object) { return s.LuaMakePrefab(object); });
    cls.Fn(
        "UpdatePrefab",
        {{"obj : Object"}, {"boolean"}, "Saves the current state of a prefab object back to its prefab file on disk."},
        [](Server& s, const std::shared_ptr<scene::Object>& object) { return s.LuaUpdatePrefab(object); });
    cls.Fn("GetInsertPrefabStats", {{}, {"table"}, "Returns statistics about the last inserted prefab."},
           [](Server& s, lua_State* LS) { return s.PushInsertPrefabStats(LS); });
    cls.Fn("PreloadVDRsForPrefab",
           {{"prefab : Asset", "count : int"},
            {},
            "Preloads VDRs for the specified prefab asset. Errors when prefab is not a Prefab asset."},
           [](Server& s, const lua::LuaRef& prefab, lua_Integer count) {
               // The argument is checked before the scene, so a wrong asset is reported even when
               // there is no scene and the call would do nothing.
               std::shared_ptr<Asset> asset = Lua::GetAssetArg(prefab, kPrefabAssetType);
               if (s.GetScene())
                   s.GetScene()->PreloadVDRsForPrefab(asset,
                                                      static_cast<std::uint64_t>(std::max<lua_Integer>(count, 0)));
           });
    cls.Fn("SaveScene",
           {{},
            {},
            "Saves the current scene: voxel objects, the terrain and the object hierarchy. The terrain is always "
            "written to 'Voxels/Terrain/<sceneName> Terrain.kq', named after the scene file being written "
            "(InitScene.yqScene -> 'Voxels/Terrain/InitScene Terrain.kq'), so a scene and its terrain stay one "
            "pair - a scene loaded from a shared terrain asset gets its own copy here on the first save rather "
            "than writing back into it. In a play session (current scene = PlayScene.yqScene) the save is "
            "redirected into the scene the session was made from, recorded as the play asset's name - hierarchy "
            "and terrain both land there, and the play session stays current so play continues; "
            "PlayScene.yqScene itself keeps whatever the last SaveToPlayScene wrote."},
           [](Server& s) { s.SaveScene(); });
    cls.Fn("SaveSceneHierarchy", {{}, {}, "Saves the scene hierarchy."}, [](Server& s) { s.SaveSceneHierarchy(); });
    cls.Fn("AutoSaveScene",
           {{},
            {},
            "Writes the scene hierarchy to <tessary>/Scenes/AutoSave.yqScene (overwriting) as a crash-recovery "
            "copy. The current scene file is not touched and does not change, and the unsaved-changes state "
            "(IsHierarchyDirty) is left as it was - this is not a save."},
           [](Server& s) { s.AutoSaveScene(); });
    // Without a scene the answer is false, the same as for a scene with nothing to save.
    cls.Fn("IsHierarchyDirty",
           {{},
            {"boolean"},
            "True when the scene hierarchy changed since the last load or save - i.e. the object graph or its "
            "serialized properties have unsaved changes. Exact in both directions: an edit that is undone back "
            "to the original state reports false, unlike a change counter. Covers the OBJECT GRAPH only; voxel "
            "content has its own signals (see VoxelData.isSaved). Fast in-memory binary compare against the last "
            "load/save snapshot - still call it on demand or on a poll interval, not per frame."},
           [](Server& s) { return s.GetScene() && s.GetScene()->IsHierarchyDirty(); });
    // Unlike IsHierarchyDirty, this tells a missing scene apart: it then returns the text "no
    // scene", not 'clean'. A script that compares the report with 'clean' has to expect that third
    // kind of answer.
    cls.Fn("ReportHierarchyDirty",
           {{},
            {"string"},
            "Diagnostic companion to IsHierarchyDirty: names exactly which persisted objects "
            "changed/appeared/vanished since the last load/save baseline, one 'changed|added|removed: <path>' "
            "line each ('clean' when nothing did). Use it to find out WHAT makes the scene report unsaved "
            "changes."},
           [](Server& s) { return s.GetScene() ? s.GetScene()->ReportHierarchyDirty() : std::string("no scene"); });
    cls.Fn("SaveSceneAs",
           {{"name : string"},
            {"boolean"},
            "Writes the scene to Scenes/<name>.yqScene in the tessary folder (name is normalized with "
            "MakeNameValid) and makes it the current scene file - subsequent SaveScene calls overwrite it. "
            "Returns success."},
           [](Server& s, const std::string& name) { return s.SaveSceneAs(name); });
    cls.Fn("SaveSceneAsFileExists",
           {{"name : string"},
            {"boolean"},
            "True when Scenes/<name>.yqScene already exists. Shares SaveSceneAs' path resolution, for overwrite "
            "pre-flight checks."},
           [](Server& s, const std::string& name) { return s.SaveSceneAsFileExists(name); });
    // Leaving out the argument means true, so the plain call switches the current scene to the
    // play session. A snapshot that must not disturb the current scene needs an explicit false.
    cls.Fn(
        "SaveToPlayScene",
        {{"enterSession : boolean"},
         {"boolean"},
         "Saves the world as the play session and switches to it: the terrain to 'Voxels/Terrain/PlayScene "
         "Terrain.kq' and the scene to <tessary>/Scenes/PlayScene.yqScene (both overwriting, created on first "
         "use), the static VoxelData left linked to the play terrain, and PlayScene.yqScene adopted as the "
         "current scene - so work continues IN the play session, on its own terrain copy, leaving the scene "
         "it came from untouched. That scene is remembered as the play asset's display name (its "
         "tessary-relative path without the extension, e.g. 'Scenes/Level 2'), which is where a later "
         "SaveScene pushes the session back to. Pass enterSession = false for a pure snapshot: the same two "
         "files are written and the same source name recorded, but the current scene file, the terrain link, "
         "the terrain dirty flag and the hierarchy dirty baseline are all left exactly as they were "
         "(crash-recovery / idle autosave use). Returns success."},
        [](Server& s, bool enter) { return s.SaveToPlayScene(enter); },
        [](Server& s) { return s.SaveToPlayScene(true); });
    // The form without a terrain passes an empty reference into the same lambda, so both forms
    // share one nil check and one call to NewScene.
    cls.Fn("NewScene",
           {{"name : string", "terrain : Asset?"},
            {"boolean"},
            "Starts a new scene file: writes the hierarchy to Scenes/<name>.yqScene (name normalized with "
            "MakeNameValid), registers it and makes it the current scene file. The content written is the "
            "CURRENT hierarchy, a placeholder - the New Scene flow overwrites it with the wiped scene right "
            "after. 'terrain' is REQUIRED but may be nil: a VoxelFile asset is loaded as the static volume, nil "
            "CLEARS it; either way the result is written to 'Voxels/Terrain/<name> Terrain.kq' and the static "
            "VoxelData is linked to THAT copy, so the new scene always owns its terrain file and editing it "
            "never writes back into the asset it came from. Returns success; a terrain failure aborts before the "
            "current scene file is retargeted."},
           newScene, [newScene](Server& s, const std::string& name) { return newScene(s, name, lua::LuaRef()); });
    cls.Fn("OpenScene",
           {{"sceneAsset : Asset"},
            {"boolean"},
            "Makes the given Scene (.yqScene) asset the current scene file (subsequent saves overwrite it) and "
            "schedules a scene reload over it (deferred, ends in a full Lua reset). Errors when the argument is "
            "not a Scene asset; returns false when its file is missing."},
           [](Server& s, const lua::LuaRef& asset) { return s.OpenScene(Lua::GetAssetArg(asset, kLuaSceneAssetType)); });
    // Passes 0 in place of one of the type numbers above, because deletion is not tied to one kind
    // of asset.
    cls.Fn("DeleteTessaryAsset",
           {{"asset : Asset"},
            {"boolean"},
            "Deletes the asset's file and its .zma sidecar from disk and unregisters the asset. Refuses any "
            "asset outside the tessary folder (common/cloud assets are shared content). Irreversible - there is "
            "no recycle bin and no undo, so confirm with the user first. Errors when the argument is not an "
            "asset. Returns success."},
           [](Server& s, const lua::LuaRef& asset) { return s.DeleteTessaryAsset(Lua::GetAssetArg(asset, 0)); });
    cls.Fn("GetCurrentScene",
           {{},
            {"Asset"},
            "The Scene asset the loaded scene came from (the startup scene file - Scenes/InitScene.yqScene, else "
            "any scene asset found in the tessary, else a freshly created Scenes/InitScene.yqScene - or the "
            "picked/named file after Open Scene / Save Scene As). Nil only while no scene file exists. Read the "
            "display name from asset.name."},
           [](Server& s) -> std::shared_ptr<Asset> { return s.currentSceneFile; });
    cls.Fn("ReloadScene", {{}, {}, "Reloads the current scene."}, [](Server& s) { s.ReloadScene(); });
    // The voxel tools take the scene as a raw pointer, which is null while the Server has no
    // scene. The power is saturated to 32 bits first, so a huge number stays huge with its sign
    // kept and does not wrap to a small or opposite one.
    cls.Fn("ResizeTerrain",
           {{"potDelta : int"},
            {},
            "Scales the terrain (static volume) in place by a power of two: potDelta 1 doubles its size, -1 "
            "halves it. Voxel count stays the same, only the voxel size changes, so scaling up coarsens the "
            "resolution. Scaling down is clamped so terminal LOD voxels never get too small (a warning is logged "
            "and nothing happens when the whole request is clamped away). The result is unsaved - use the "
            "terrain Save to keep it."},
           [](Server& s, lua_Integer potDelta) { voxeltools::ResizeTerrain(s.GetScene().get(), ToolInt(potDelta)); });
    // The form without an argument reloads the terrain too. Unsaved terrain edits are therefore at
    // stake in the plain call, and a script that wants to keep them has to pass false.
    cls.Fn(
        "ResetSceneToInitState",
        {{"reloadTerrain : bool?"},
         {},
         "Resets the scene to its initial state. Reloads terrain if specified, true by default."},
        [](Server& s, bool reloadTerrain) { s.ResetSceneToInitState(reloadTerrain); },
        [](Server& s) { s.ResetSceneToInitState(true); });
    cls.Fn("BackupTessary", {{}, {}, "Creates a backup of the current tessary."}, [](Server& s) { BackupTessary(s); });
    // The Server argument is unused because the figure belongs to the whole process. In a process
    // that runs more than the server, their memory is counted as well.
    cls.Fn("GetMemoryUsage",
           {{}, {"int"}, "Server process resident memory, in MB. Compare against GetMemoryLimit() for headroom."},
           [](Server&) { return GetProcessMemoryUsageMB(); });
    // The limit is worked out anew on each call, with no cached value, so a changed cgroup limit
    // shows up at the next call. Each call opens system files, which makes it a poor fit for every
    // frame.
    cls.Fn("GetMemoryLimit",
           {{},
            {"int?"},
            "Memory ceiling this server may use, in MB: the cgroup limit when one bounds the process "
            "(containers), otherwise the host's physical RAM. Returns nil when a memory cgroup exists but its "
            "limit cannot be read - reporting host RAM there would over-report the budget by an order of "
            "magnitude on a shared host. Read it rather than assuming a fixed size; the limit can change between "
            "deployments."},
           [](Server&) { return GetProcessMemoryLimitMB(); });
    // The list comes from Client::GetErrors, a static function, and not from this Server object.
    // Each text is copied into a fresh table, so a script may change the table without touching
    // the source list.
    cls.Fn("GetErrors", {{}, {"table"}, "Returns a list of errors."},
           [](Server&, lua_State* LS) { return PushStringList(LS, Client::GetErrors()); });
    cls.Fn("GetMaxConnections", {{}, {"int"}, "Returns the maximum number of connections."},
           [](Server& s) { return s.GetMaxConnections(); });
    // Headers are read as a list of texts when the request is made; callbacks are
    // taken as any value and simply never called when they are not functions.
    cls.Fn("HttpPost",
           {{"url : string", "headers : table", "data : string",
             "onResponse : fun(success : boolean, response : string, statusCode : integer)"},
            {},
            "Performs an HTTP POST request."},
           [](Server& s, const std::string& url, lua::LuaRef headers, std::string data, lua::LuaRef onResponse) {
               s.HttpPost(url, headers, std::move(data), std::move(onResponse));
           });
    cls.Fn("HttpGet",
           {{"url : string", "headers : table",
             "onResponse : fun(success : boolean, response : string, statusCode : integer)"},
            {},
            "Performs an HTTP GET request."},
           [](Server& s, const std::string& url, lua::LuaRef headers, lua::LuaRef onResponse) {
               s.HttpGet(url, headers, std::move(onResponse));
           });
    cls.Fn("HttpDownload",
           {{"url : string", "headers : table", "destPathInTessary : string",
             "onResponse : fun(success : boolean, response : string, statusCode : integer, asset : Asset?)"},
            {},
            "Downloads a file via HTTP into the tessary folder at the given relative path (a name collision gets "
            "an incremented filename) and registers it as an asset, provided to the callback on success."},
           [](Server& s, const std::string& url, lua::LuaRef headers, const std::string& dest, lua::LuaRef onResponse) {
               s.HttpDownload(url, headers, dest, std::move(onResponse));
           });
    // Properties are read raw; a table that breaks a limit raises and queues nothing.
    cls.Fn(
        "TrackAnalytics",
        {{"name : string", "properties : table", "clientID : int?"},
         {},
         "Queues a zd-platform analytics event. Omit clientID for a server-scoped event; when provided, the "
         "server resolves it to the connection's verified platform presenceId (a just-disconnected client "
         "still resolves for a short grace window, so disconnect-time stats aren't lost; a clientID gone "
         "longer than that raises an error)."},
        [](Server& s, const std::string& name, const lua::LuaRef& properties, std::optional<lua_Integer> clientId,
           lua_State* LS) {
            // TrackAnalyticsLua reads the table through a stack position, so the reference is
            // first put back on the stack. lua_gettop right after the push gives its absolute
            // index, for example 5 above four other values, which still names the table when more
            // is pushed on top. A relative -1 would not.
            lua::EnsureStack(LS, 1);
            properties.Push(LS);
            // An omitted client stays an empty optional, which makes the event server-scoped. It
            // must not be turned into id 0, which would be a client number like any other at this
            // point.
            s.TrackAnalyticsLua(name, LS, lua_gettop(LS),
                                clientId ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*clientId))
                                         : std::nullopt);
            // Balances the push above, so the binding finds the stack as it was and returns
            // nothing to the script.
            lua_pop(LS, 1);
        },
        [](Server& s, const std::string& name, const lua::LuaRef& properties, lua_State* LS) {
            // The same push, call and pop without a client, so the event is server-scoped.
            lua::EnsureStack(LS, 1);
            properties.Push(LS);
            s.TrackAnalyticsLua(name, LS, lua_gettop(LS), std::nullopt);
            lua_pop(LS, 1);
        });
    cls.Fn("GetPing", {{"clientID : int"}, {"int"}, "Returns the ping for the specified client."},
           [](Server& s, lua_Integer id) {
               auto it = s.clientContexts.find(static_cast<std::uint64_t>(id));
               // -1 marks an unknown client or one without a context. Scripts that average or
               // compare pings should leave out negative values.
               return it != s.clientContexts.end() && it->second ? it->second->roundTripTime : -1.0;
           });
    cls.Fn("GetSceneSendQueueMax",
           {{},
            {"int"},
            "Returns the deepest scene-stream send queue across all clients (messages waiting for the network "
            "send thread). A sustained value above ~2 means the link cannot keep up with what the server "
            "produces."},
           [](Server& s) { return s.GetSceneSendQueueMax(); });
    // Asset and callbacks are taken as plain references with no type check here; they are handed
    // to the Server's own MakeUrlForAsset as the script gave them.
    cls.Fn("MakeUrlForAsset",
           {{"asset : Asset", "eventUpdate : fun(progress : number)",
             "eventFinish : fun(success : boolean, url : string)"},
            {},
            "Generates a URL for the specified asset's file. Uploads a sanitized-named copy; the asset's own "
            "file is never renamed."},
           [](Server& s, lua::LuaRef asset, lua::LuaRef eventUpdate, lua::LuaRef eventFinish) {
               s.MakeUrlForAsset(asset, eventUpdate, eventFinish);
           });
    // Takes the arguments unconverted, because the target may be nil and the options table is
    // optional with fields of mixed types. Only their stack positions go on to the renderer's
    // function from the environment, which reads them during this call.
    cls.Fn("CaptureObjectThumbnail",
              {{"target : Object", "opts : table?"},
               {"string"},
               "Captures a thumbnail of a single object (no UI, sky or other objects) with this process' renderer "
               "into AppData/Studio/Screenshots and returns the file path ('' on error, e.g. headless server). "
               "target: Object, or nil for the selected voxel object. opts: size (Vec2|number, default 512), "
               "bgColor (Color, default transparent), jpg (bool, default false = png), name (string, default "
               "datetime), camPos+camRot (Vec3, explicit camera), focus+radius (Vec3+number, exact auto-framing "
               "bounds in meters, e.g. from vd:GetAABounds()), warmupFrames (int)."},
              [](Server& s, lua::VarArgs args) {
                  return ServerThumbnailRequest(s, s.GetEnvironment().captureObjectThumbnail, "CaptureObjectThumbnail",
                                                args);
              });
    // Goes the same way as CaptureObjectThumbnail, with another function of the environment. The
    // name passed along appears only in the log line for a missing renderer.
    cls.Fn("MakeThumbnailForAsset",
              {{"asset : Asset", "opts : table?"},
               {"string"},
               "Renders a 128px transparent PNG thumbnail of the asset into '<asset source "
               "folder>/.yq-thumbnails/<asset id>.png' via the object-thumbnail capture. VoxelFile assets only (for "
               "now): a temporary object holding the asset's voxel data is created and destroyed around the "
               "capture. Requests are queued if another thumbnail is already running. opts: dir + up (Vec3) "
               "override the default front-left view; fromObject (Object) captures that object's LIVE voxel content "
               "(its entity) instead of materializing the asset's file content - use it when the thumbnail should "
               "include unsaved edits, and pass dir/up in WORLD space then (without fromObject they are "
               "OBJECT-LOCAL, the asset renders unrotated at the origin - convert with objRot:GetInversed(); see "
               "ED.MakeThumbnail, which handles both). Returns the target file path ('' on error, e.g. headless "
               "server or unsupported type)."},
              [](Server& s, lua::VarArgs args) {
                  return ServerThumbnailRequest(s, s.GetEnvironment().makeThumbnailForAsset, "MakeThumbnailForAsset",
                                                args);
              });
    // Collected at the time of the call and not tied to this Server object. The push leaves one
    // table on the stack, which the returned count of 1 hands to the script.
    cls.Fn("GetStreamingStats", {{}, {"table"}, "Returns streaming statistics."}, [](Server&, lua_State* LS) {
        PushStreamingStats(LS, CollectStreamingStats());
        return lua::StackReturn{1};
    });
    cls.Fn("GetVolumeDbInfo",
           {{},
            {"table"},
            "Returns content stats of the volume DB collections (common/atlas/impex plotter heads): per pen, per "
            "layer descriptor BT counts and approximate sizes."},
           [](Server& s, lua_State* LS) {
               // The plotter head comes from the environment the Server was given, so the report
               // describes the collections behind that head and not the current scene.
               PushVolumeDbInfo(LS, s.GetEnvironment().plotterHead);
               return lua::StackReturn{1};
           });
    cls.Fn("GetVolumeDbStats",
           {{},
            {"table"},
            "Returns per collection volume DB memory usage info (loads, block counts, BT/Elm sizes) and "
            "performance counters (page hits/misses/evicts, disk read/write durations, accessors)."},
           [](Server& s, lua_State* LS) { return s.PushVolumeDbStats(LS); });
    cls.Fn("GetMainDispatcherStats", {{}, {"table"}, "Returns main dispatcher statistics."},
           [](Server& s, lua_State* LS) { return s.PushMainDispatcherStats(LS); });
    // The id is taken as a Lua number, not as an integer, and goes to the Server in that form.
    // Only the answer is made an integer.
    cls.Fn("GetCollectionPreferredLoad",
           {{"collectionId : number"}, {"int"}, "Gets the preferred load for a collection."},
           [](Server& s, lua_Number id) { return static_cast<lua_Integer>(s.GetCollectionPreferredLoad(id)); });
    cls.Fn("SetCollectionPreferredLoad",
           {{"collectionId : number", "preferredLoad : int"}, {}, "Sets the preferred load for a collection."},
           [](Server& s, lua_Number id, lua_Integer load) {
               // The load is passed on with its sign and without a range check here, unlike the
               // voxel tool parameters, which are saturated.
               s.SetCollectionPreferredLoad(id, static_cast<std::int64_t>(load));
           });
    cls.Fn("GenTestVoxelScene", {{}, {}, "Generates a test voxel scene."},
           [](Server& s) { voxeltools::GenTestVoxelScene(s.GetScene().get()); });
    cls.Fn("GenTestVoxelScene2", {{}, {}, "Generates a second test voxel scene."},
           [](Server& s) { voxeltools::GenTestVoxelScene2(s.GetScene().get()); });
    cls.Fn("GenTestVoxelScene3", {{}, {}, "Generates a third test voxel scene."},
           [](Server& s) { voxeltools::GenTestVoxelScene3(s.GetScene().get()); });
    // Sizes come in the order Z, Y, X, the reverse of the usual one, and go to the tool in that
    // same order. Swapping them in a script gives no error, only a scene of another shape.
    cls.Fn("MakeVoxelScene",
           {{"maxZ : int", "maxY : int", "maxX : int", "patternSize : int"}, {}, "Creates a voxel scene."},
           [](Server& s, lua_Integer maxZ, lua_Integer maxY, lua_Integer maxX, lua_Integer patternSize) {
               voxeltools::MakeVoxelScene(s.GetScene().get(), ToolInt(maxZ), ToolInt(maxY), ToolInt(maxX),
                                          ToolInt(patternSize));
           });
    // Two forms exist: both corners, or none for the full coordinate range. There is no form with
    // just one corner, although the signature marks each of them as optional.
    cls.Fn(
        "RebuildLODsBrightnessMethod",
        {{"minPos : Vec3i?", "maxPos : Vec3i?"},
         {},
         "Rebuilds LODs using the brightness method for a specified region."},
        [](Server& s, const Vec3i& minPos, const Vec3i& maxPos) {
            voxeltools::RebuildLODsBrightnessMethod(s.GetScene().get(), minPos, maxPos);
        },
        [lo, hi](Server& s) { voxeltools::RebuildLODsBrightnessMethod(s.GetScene().get(), lo, hi); });
    // Bound like the brightness method, with the same default region, but it passes the tool's
    // boolean result back to the script.
    cls.Fn(
        "RebuildLODsGradientMethod",
        {{"minPos : Vec3i?", "maxPos : Vec3i?"},
         {"boolean"},
         "Rebuilds LODs using the gradient method for a specified region."},
        [](Server& s, const Vec3i& minPos, const Vec3i& maxPos) {
            return voxeltools::RebuildLODsGradientMethod(s.GetScene().get(), minPos, maxPos);
        },
        [lo, hi](Server& s) { return voxeltools::RebuildLODsGradientMethod(s.GetScene().get(), lo, hi); });
    cls.Fn("ShowAllNormalsPerVoxel", {{"lodI : int"}, {"boolean"}, "Displays all normals per voxel."},
           [level](Server&, lua_Integer lod) {
               const auto l = level(lod, "ShowAllNormalsPerVoxel");
               // An empty level ends the expression before the dereference, so a refused level
               // returns false and the tool is not called. The error has already been logged by
               // then.
               return l && voxeltools::ShowAllNormalsPerVoxel(*l);
           });
    cls.Fn("ShowAllNormalsPerBT", {{"lodI : int"}, {"boolean"}, "Displays all normals per brick type."},
           [level](Server&, lua_Integer lod) {
               // The name is passed only for the log line, so that a refused level can be traced
               // to the function that the script called.
               const auto l = level(lod, "ShowAllNormalsPerBT");
               return l && voxeltools::ShowAllNormalsPerBT(*l);
           });
    cls.Fn("PBRTranscodeToPBR0Ver1", {{}, {}, "Transcodes PBR materials to PBR0 version 1."}, [](Server&) {});
    // Bound for the studio's own scripts, left out of the documentation.
    cls.HiddenFn("SyncBrushAssetsToClient", [](Server& s, lua_Integer id) {
        auto it = s.clientContexts.find(static_cast<std::uint64_t>(id));
        // An unknown id is ignored without a message; the script gets no sign that nothing was
        // queued.
        if (it != s.clientContexts.end() && it->second)
            it->second->QueueBrushTextures();
    });
    // Has to stay last: the calls above only fill in cls, and this one hands over the finished
    // description. A member added after it would come too late.
    cls.Register();
}

} // namespace yq::studio

namespace yq::studio {

// Can be called again: the scene and the edit watch are created only when missing, while the
// folders and the Lua global are set on each call. A repeated call therefore brings an existing
// scene to a newly opened Lua state.
void Server::CreateScene(Dispatcher* mainDispatcher, AsyncCallScheduler* scheduler, scene::SceneView* view,
                         CommandLine* commandLine) {
    YQ_LOG_INFO("Server::CreateScene");
    // An existing scene is kept with the dispatcher, scheduler, view and command line it was
    // created with; the arguments of a later call are then ignored.
    if (!scene)
        scene = std::make_shared<scene::ServerScene>(luaState.get(), mainDispatcher, scheduler, view, commandLine);
    // The watch is built on the scene object, so this step has to follow the creation above.
    if (!terrainEdits_)
        terrainEdits_ = std::make_unique<voxeltools::CommonCollectionEditWatch>(*scene);
    // Scripts and voxel files resolve against these before the first load.
    scene->SetTessaryFolders(tessaryFolder, env_.commonAssetsFolder);
    // Without an open Lua state the scene is still set up, but scripts have no global for it until
    // this function runs again with an open one.
    if (luaState && luaState->IsOpen())
        scene::Scene::SetLuaGlobal(luaState->L(), scene);
    YQ_LOG_INFO("Server::CreateScene - done");
}

void Server::RunVoxelServerBenchmark() {
    if (scene)
        scene->RunVoxelServerBenchmark();
}

// Checks a client's script message and passes it to the shared receiver. A result of 0 is also the
// answer for each message dropped here: no scene, client id 0, a short header or an outdated
// scripts version. Only the short header is logged, since outdated messages are expected around a
// Lua reload.
std::size_t Server::ReceiveSyncMessage(std::uint64_t clientId, std::string_view message) {
    YQLog::Get().StartTimer("Server::ReceiveSyncMessage");
    // The destructor stops the timer on each way out, the early returns and exceptions included. A
    // new return therefore needs no StopTimer call of its own.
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
    // Copied byte by byte because the view may start at any address, where a cast to an integer
    // pointer could be misaligned. The bytes are taken in this machine's order.
    std::memcpy(&version, message.data() + 8, 4);
    // Calls made by stale scripts (before the last Lua reload) are dropped whole.
    if (version != static_cast<std::uint32_t>(luaResetCount))
        return 0;
    // Created with the first message that passes the checks and then kept, so its count of failed
    // records runs on from message to message.
    if (!scriptReceiver_)
        scriptReceiver_ = std::make_shared<scene::ScriptReceiver>();
    // The message is handed over whole, header included; the checks above have only looked at it
    // and not consumed anything.
    return scene::ReceiveScriptSyncMessage(*scriptReceiver_, *scene, message, clientId);
}

// Counts only what the receiver itself failed on. Messages refused by ReceiveSyncMessage never get
// that far and are missing from this number, which is also 0 until the first message has been
// accepted.
std::uint64_t Server::GetDroppedSyncRecords() const {
    return scriptReceiver_ ? scriptReceiver_->FailedRecords() : 0;
}

} // namespace yq::studio
