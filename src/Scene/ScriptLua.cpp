// The Lua class "Script" and the documentation records "Script" and "ScriptInstance".

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaTableArg.h"
#include "Core/Script/Script.h"
#include "Core/Script/ScriptVars.h"
#include "Core/StringUtils.h"
#include "Scene/ComponentLua.h"
#include "Scene/Script.h"

#include <cmath>

namespace yq::scene {

namespace {

// Runs CheckComponentAlive and hands the same component back, so a member can guard itself in one
// statement before it reads or changes anything. The members below ignore the returned reference.
Script& Alive(Script& s) {
    CheckComponentAlive(s);
    return s;
}

// Seconds as whole microseconds, grouped by thousands ("12,345").
std::string Microseconds(double seconds) {
    // The product is computed in double and then narrowed to float, which holds whole numbers
    // exactly only up to 16,777,216. Times beyond about 16.8 seconds may therefore be off by a
    // microsecond or more. For example, 0.0123456 seconds becomes 12345.6, which rounds to 12,346.
    const float us = static_cast<float>(seconds * 1000000.0);
    return StringUtils::FormatGrouped(std::round(us), 0);
}

// A zero or negative time gives an empty string instead of a number. The test is on the seconds,
// not the rounded figure, so 0.0000002 seconds passes it and is then rounded down to zero.
std::string TimeText(double seconds) { return seconds > 0.0 ? Microseconds(seconds) : std::string(); }

// Compares the C++ objects behind the two arguments, so two separate Lua values that stand for one
// component count as equal.
bool IsSameScript(lua_State* L, lua::VarArgs args) {
    if (args.count < 2)
        return false;
    const void* a = lua::ToObject(L, args.first, lua::TypeOf<Script>());
    const void* b = lua::ToObject(L, args.first + 1, lua::TypeOf<Script>());
    // The null test keeps two operands that both fail to convert from comparing equal as null
    // against null.
    return a != nullptr && a == b;
}

} // namespace

// The new value is converted before anything is torn down, so a value that raises an error leaves
// the current script attached and unchanged. With nil the asset stays null and the link is
// cleared.
void Script::SetLuaFileFromLua(const lua::LuaRef& value) {
    CheckComponentAlive(*this);
    std::shared_ptr<Asset> asset;
    if (value.Type() != LUA_TNIL)
        asset = Lua::GetAssetArg(value, kLuaFileAssetType);
    // The order matters. Detach needs the old instance for its hooks, UnloadInstance then drops
    // that instance and lets Compile run again, and Attach needs the newly compiled one.
    Detach();
    UnloadInstance();
    SetLuaFileAsset(asset);
    Compile();
    Attach();
}

namespace {

// What a script's own table (its instance) offers: documented for the annotation file,
// made by each script, not bound here.
void DocScriptInstance(lua_State* L) {
    // The names and texts are typed by hand and are not derived from HookNames. A hook added there
    // must be added here too, or script authors will not find it in the documentation.
    LuaDocClass inst("ScriptInstance", true, true, false);
    inst.Properties({
            {"obj : Object", "The Object this script is attached to"},
            {"com : Script", "The Script component"},
            {"onServer : boolean", "True if this script is running on server"},
            {"onClient : boolean", "True if this script is running on client"},
            {"component : Script", "The Script component"},
            {"object : Object", "The Object this script is attached to"},
        })
        .Functions({
            {"Attach", {}, {}, "Called when the script is attached to an object"},
            {"Detach", {}, {}, "Called when the script is detached from an object"},
            {"Start", {}, {}, "Called when the script is started"},
            {"FixedUpdate", {}, {}, "Called every fixed frame"},
            {"Update", {"deltaTime : float"}, {}, "Called every frame"},
            {"LateUpdate", {"deltaTime : float"}, {}, "Called every frame after update section"},
            {"OnActivate", {}, {}, "Called when the object is activated"},
            {"OnDeactivate", {}, {}, "Called when the object is deactivated"},
            {"EditorAttach", {}, {}, "Called when the script is attached to an object, before Attach"},
            {"EditorDetach", {}, {}, "Called when the script is detached from an object, before Detach"},
            {"EditorStart", {}, {}, "Called when the script is started, before Start"},
            {"EditorFixedUpdate", {}, {}, "Called every fixed frame, before FixedUpdate"},
            {"EditorUpdate", {"deltaTime : float"}, {}, "Called every frame, before Update"},
            {"EditorLateUpdate",
             {"deltaTime : float"},
             {},
             "Called every frame after the update section, before LateUpdate"},
            {"EditorOnActivate", {}, {}, "Called when the object is activated, before OnActivate"},
            {"EditorOnDeactivate", {}, {}, "Called when the object is deactivated, before OnDeactivate"},
            {"RPC", {"funcName : string", "args : ..."}, {}, "Remote procedure call"},
        });
    inst.Register(L);
}

} // namespace

// The row functions are written inside a static member of Script, which lets them read private
// fields such as lastFlow and compileTime without public getters.
void Script::LuaReg(lua_State* L) {
    LuaClass<Script> cls(L, "Script", LuaSides::Both);
    ComponentClassRows(cls);
    cls.Readonly("instance : ScriptInstance", "Lua table instance of this script", [](Script& s) {
        Alive(s);
        return s.instance;
    });
    cls.Readonly("name : string", "Name of the script", [](Script& s) { return s.name; });
    // The setter takes the raw Lua value so that nil, an Asset and an AssetLink all reach
    // SetLuaFileFromLua, which does the alive check and the conversion itself.
    cls.Prop(
        "luaFile : Asset",
        "Lua file attached to the script. Setting nil clears it; anything else must be a LuaFile "
        "Asset or AssetLink (a Lua error otherwise).",
        [](Script& s) -> std::shared_ptr<Asset> {
            Alive(s);
            return s.GetLuaFileAsset();
        },
        [](Script& s, lua::LuaRef value) { s.SetLuaFileFromLua(value); });
    // The path is filled in on demand. While it is empty, every read calls RefreshFileNames again,
    // so a name that could not be found earlier can still appear later.
    cls.Readonly("luaFilePath : string", "Lua file path relative to the tessary folder", [](Script& s) {
        Alive(s);
        if (s.luaFilePath.empty())
            s.RefreshFileNames();
        return s.luaFilePath;
    });
    cls.Readonly("assetMissing : boolean : readonly",
                 "True when a lua file is referenced but the asset can't be resolved (broken reference)",
                 [](Script& s) { return s.luaFile.IsMissing(); });
    cls.Prop(
        "syncToClients : boolean", "Syncs to client if this flag is true",
        [](Script& s) {
            Alive(s);
            return s.syncToClients;
        },
        [](Script& s, bool value) {
            Alive(s);
            // Writing the value it already has returns here, so repeated assignments send no
            // records.
            if (value == s.syncToClients)
                return;
            // The field must change before the call, because SyncToClient looks at it to choose
            // between sending the component and sending its removal. SetSync and SetSyncToClients
            // only store the flag and send nothing.
            s.syncToClients = value;
            s.SyncToClient(0);
        });
    // Only stores the number; nothing is sorted or sent to clients here.
    cls.Prop(
        "priority : int", "Script priority", [](Script& s) { return s.priority; },
        [](Script& s, std::int32_t v) { s.priority = v; });
    cls.Readonly("varsTable : VarTable : readonly", "Serialized variables declared in the script's _serialize table",
                 [](Script& s) {
                     // This hands out the shared table itself, not a copy. The pointer is null
                     // after the component has been loaded, until the variables are built again.
                     Alive(s);
                     return s.varsTable;
                 });
    cls.Fn("setSerializeVar",
           {{"key : string", "value : any"},
            {},
            "Updates a serialized variable and reinjects it into the script instance"},
           [](Script& s, const std::string& key, lua::LuaRef value) { s.SetSerializeVar(key, value); });
    cls.Fn("setSerializeVarAsset",
           {{"key : string", "link : AssetLink"},
            {},
            "Updates an AssetLink _serialize variable from an AssetLink (empty link clears it)"},
           [](Script& s, const std::string& key, const AssetLink& link) { s.SetSerializeVarAsset(key, link); });
    cls.Fn("RPC", {{"funcName : string", "args : ..."}, {"int"}, "Remote procedure call. Returns number of bytes sent"},
           [](lua_State* S, Script& s, lua::VarArgs args) -> std::uint64_t {
               Alive(s);
               // Reading the arguments can run Lua code, and that code may remove this component.
               // The local reference keeps the object alive until the send has returned.
               std::shared_ptr<Component> keep = s.GetSelf();
               return s.SendRpcFromLua(S, args.first, false);
           });
    cls.Fn("GetNetworkFlow", {{}, {"string"}, "Returns network flow info"}, [](Script& s) -> std::string {
        Alive(s);
        // These are the figures of the last completed window, not of the one still being counted.
        // With 120, 3, 40 and 1 the text is "in: 120 / 3 out: 40 / 1", bytes before messages;
        // without traffic it is empty.
        const auto& f = s.lastFlow;
        if (f[0] + f[1] + f[2] + f[3] == 0)
            return {};
        return "in: " + std::to_string(f[0]) + " / " + std::to_string(f[1]) + " out: " + std::to_string(f[2]) + " / " +
               std::to_string(f[3]);
    });
    cls.Fn("GetScriptUpdateTime", {{}, {"string"}, "Returns script update time in microseconds"}, [](Script& s) {
        Alive(s);
        // Adds the Update and LateUpdate times; FixedUpdate is left out. For example, 0.0001 and
        // 0.00005 seconds give 150.
        return TimeText(s.updateTime + s.lateUpdateTime);
    });
    // The compile, attach and start times go straight to Microseconds, so a time of zero is shown
    // as a number and not as an empty string.
    cls.Fn("GetScriptCompileTime", {{}, {"string"}, "Returns script compile time in microseconds"},
           [](Script& s) { return Microseconds(s.compileTime); });
    cls.Fn("GetScriptAttachTime", {{}, {"string"}, "Returns script attach time in microseconds"},
           [](Script& s) { return Microseconds(s.attachTime); });
    cls.Fn("GetScriptStartTime", {{}, {"string"}, "Returns script start time in microseconds"},
           [](Script& s) { return Microseconds(s.startTime); });
    // Lua calls this only for two userdata or two tables that are not already the same value, so
    // comparing a script with nil or a number is false without getting here.
    cls.Op("__eq", {{{"a: Script", "b: Script"}, {"boolean"}, "True if both reference the same instance."}},
           &IsSameScript);
    // The editor's members for script variables: bound, left out of the record.
    cls.HiddenFn("resetVarByPath", [](Script& s, const LuaTableArg& path) { s.ResetVarByPath(path.ref); });
    cls.HiddenFn("isVarOverridden", [](Script& s, const LuaTableArg& path) { return s.IsVarOverridden(path.ref); });
    cls.HiddenFn("refreshScriptDefaults", [](Script& s) { s.RefreshScriptDefaults(); });
    cls.HiddenFn("setVarByPath",
                 [](Script& s, const LuaTableArg& path, lua::LuaRef value) { s.SetVarByPath(path.ref, value); });
    cls.HiddenFn("setVarAssetByPath", [](Script& s, const LuaTableArg& path, const AssetLink& link) {
        s.SetVarAssetByPath(path.ref, link);
    });
    cls.HiddenFn("varListAddByPath", [](Script& s, const LuaTableArg& path) { s.VarListAddByPath(path.ref); });
    cls.HiddenFn("varListRemoveByPath", [](Script& s, const LuaTableArg& path, std::int64_t index) {
        s.VarListRemoveByPath(path.ref, index);
    });
    cls.Register();
    DocScriptInstance(L);
}

} // namespace yq::scene
