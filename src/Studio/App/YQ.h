#pragma once
// YQ: the object behind the scripts' global `YQ`. One object exists for the whole
// process; every Lua state's global refers to it, and scripts call its entries with
// method syntax (YQ:GetLogs(0)).
//
// Entries that do not depend on the calling state are member functions of the class,
// so a dot call (YQ.GetLogs(0)) fails in the binding layer's 'self' check. Entries
// that answer for the calling state's side are bound in LuaReg as function objects
// holding a copy of the side flag; they take the object as an ordinary first
// argument. LuaReg binds each entry together with its documentation row.
//
// Threads: the entries run on the thread that runs the calling script. The stores
// they read (YQLog) are copied out under their own locks; the application's client
// and server objects are read without a lock (the shell writes them outside scripts).

#include <cstdint>
#include <memory>
#include <string>

struct lua_State;

namespace yq {
class Asset;
class CommandLine;
namespace scene {
class VarTable;
}
namespace lua {
class LuaRef;
struct StackReturn;
} // namespace lua
namespace render {
class RenderStatsHub;
}
} // namespace yq

namespace yq::studio {

class YQ {
public:
    // The process-wide object; it outlives every Lua state.
    static YQ& Instance();

    // Creates the class "YQ" (type 803) in the state, binds the entries and the
    // read-only property clientID, and registers the class's documentation record.
    // `onServer` is the side of the state being filled. Throws the class guards'
    // errors before anything is bound.
    static void LuaReg(lua_State* L, bool onServer);
    // Sets the state's global YQ to a userdata referring to Instance().
    static void SetGlobal(lua_State* L);

    // ---- log and statistics -----------------------------------------------------------
    // Array of {msg, typ} for the kept messages newer than fromId, oldest first.
    lua::StackReturn GetLogs(lua_State* L, std::int64_t fromId) const;
    // The id of the newest message (0 before the first).
    std::int64_t NewLogId() const;
    double GetLogTime(const std::string& name) const;
    // Array of the timer names starting with the prefix.
    lua::StackReturn GetLogTimers(lua_State* L, const std::string& prefix) const;
    double GetLogValueOr(const std::string& name, double defaultValue) const;
    double GetLogValue(const std::string& name) const;
    void SetLogValue(const std::string& name, double value) const;
    // Table name -> value of the values starting with the prefix.
    lua::StackReturn GetLogValuesWithPrefix(lua_State* L, const std::string& prefix) const;
    std::string GetStrLogValue(const std::string& name) const;

    // ---- application and system -------------------------------------------------------
    bool IsClientApp() const;
    bool IsServerApp() const;
    bool IsStudioApp() const;
    double GetDebugTime() const;
    // The process's command line (null before the application keeps one).
    const CommandLine* GetCommandLine() const;
    // Table {version, branch, hash, time, config}.
    lua::StackReturn GetVersion(lua_State* L) const;
    std::int64_t GetSystem() const;
    std::int64_t GetDevice() const;
    bool IsDebuggerPresent() const;

    // ---- diagnostics ----------------------------------------------------------------------
    // The documentation table of the classes and enums of the last registration pass.
    lua::StackReturn GetYQLuaBindings(lua_State* L) const;
    // {name1, value1, name2, value2, ...} (all texts) of a registered enumeration in
    // its registration order; empty for a name that is not one.
    lua::StackReturn GetEnumValues(lua_State* L, const std::string& enumName) const;

    // Three tables: bytes by name (the fixed asset and UI rows and "Lua VM" of the
    // calling state always present), counts by name, loaded resources by type name
    // ({bytes, count}).
    lua::StackReturn GetMemoryUsage(lua_State* L) const;

    // ---- assets (YQAssets.cpp) ---------------------------------------------------------
    // Every asset of every source, deleted ones too, in name order (bytes compared
    // case-insensitively).
    lua::StackReturn GetAssets(lua_State* L) const;
    // The assets directly in a folder of a source (or all of it for "*"), in name order,
    // and the folder's immediate subfolders.
    lua::StackReturn GetAssetsFiltered(lua_State* L, const std::string& assetFolder, const std::string& subfolder,
                                       const std::string& assetType) const;
    lua::StackReturn GetAssetSources(lua_State* L) const;
    lua::StackReturn GetDefaultBrushImages(lua_State* L) const;
    std::shared_ptr<Asset> GetBuiltinMaterial(const std::string& name) const;
    std::shared_ptr<Asset> GetTextureForImage(const lua::LuaRef& image) const;
    std::shared_ptr<Asset> MakeTextureForImage(const lua::LuaRef& image) const;
    lua::StackReturn GetImageSupport(lua_State* L, const lua::LuaRef& image) const;
    std::shared_ptr<Asset> CopyAssetToTessary(const lua::LuaRef& asset) const;
    // The local thumbnail texture; on a miss the client asks its server for it.
    std::shared_ptr<Asset> GetThumbnailForAsset(const lua::LuaRef& asset) const;
    static std::int64_t GetAssetsChangeCounter();
    // The side's tessary-relative path of an asset, or empty.
    static std::string AssetPathInTessary(bool side, const lua::LuaRef& asset);
    // Four results: snapshot VarTable, edit version, editable, error text.
    static lua::StackReturn GetScriptMetadata(lua_State* L, bool side, const lua::LuaRef& asset);
    static std::string SaveScriptMetadata(bool side, const lua::LuaRef& asset, const std::shared_ptr<scene::VarTable>& table,
                                          std::int64_t version);

    // ---- memory and renderer diagnostics --------------------------------------------------
    // Array of {name, bytes} of the loaded asset values whose type has that name.
    lua::StackReturn GetAssetsMemUsage(lua_State* L, const std::string& typeName) const;
    // Array of {name, type, w, h, layers, bytes} of the live GPU textures the renderer
    // published last (asking it for a fresh list); empty without a renderer.
    lua::StackReturn GetGpuTextures(lua_State* L) const;
    // Asks the voxel volume renderer to drop its data (the whole world box).
    void YQVV_InvalidateData() const;
    void ReloadGeometry() const;
    // The renderer statistics hub GetGpuTextures reads (null: no renderer on this side).
    static void SetRenderStats(render::RenderStatsHub* hub);

    // ---- side-dependent answers (the bound function objects call these) --------------
    static bool OnServer(bool side) { return side; }
    static bool OnClient(bool side) { return !side; }
    // The client's id in a client state while the application has a client object.
    static bool ClientId(bool side, std::int64_t& out);
    // Throws "YQ:GetLuaGCMode: not an engine Lua state" for a state the engine did not
    // open.
    static std::string GetLuaGCMode(lua_State* L);
    // Throws "YQ:SetLuaGCMode: not an engine Lua state" (checked first), or the
    // unknown-mode error; the mode is then unchanged.
    static void SetLuaGCMode(lua_State* L, const std::string& mode);
    // The text of a script file of the side's Lua state (its script folder, then its
    // system scripts; inside those folders only), or empty: no application object of
    // the side, an unsafe name, or no such file.
    static std::string GetScript(bool side, const std::string& fileName);
    // Table of the side's folders (absolute UTF-8 paths), each key only when set:
    // appData, userData, then tessary, voxels, sysScripts, persist, commonAssets (server)
    // or tessary, sysScripts (client).
    static void PushFolders(lua_State* L, bool side);
    // ---- display and video (YQDisplay.cpp): readers copy the published platform
    // state, writers submit platform requests (false without an application object).
    static double GetDisplayScale();
    static void PushSafeArea(lua_State* L);
    static void PushDisplayUsableArea(lua_State* L);
    static void PushVideoModes(lua_State* L);
    static void PushVideoMode(lua_State* L);
    static bool ToggleFullScreen();
    // Reads opts.mode, then opts.height, opts.width and opts.refreshRate (index
    // metamethods run protected; their errors reach the script).
    static bool SetVideoMode(lua_State* L, int optsIndex);
    // The saved sync mode ("Renderer/VSyncMode"; Enabled when absent or not an integer).
    static std::int64_t GetVSyncMode();
    static bool SetVSyncMode(std::int32_t mode);

    // The registered type's id, 0 for a name no type has (the name ends at a NUL).
    static std::int64_t TypeInt(const std::string& typeName);
};

} // namespace yq::studio
