#pragma once
// Script: the component that runs one Lua file (a "LuaFile" asset) on a scene object.
// Type 703, any number per object.
//
// The file returns its "self" table, the instance; the component adds "obj", "object",
// "com", "component", "onServer", "onClient" and "RPC" to it, reads sixteen hooks from
// it once per compile (Attach ... OnDeactivate and an "Editor" form of each) and calls
// them at the scene's passes in ascending priority, the Editor form first.
//
// Index:
//   life            Compile, UnloadInstance, the phases and their scene guards
//   file            GetLuaFileAsset, RefreshFileNames, SetLuaFileAsset/Link
//   variables       declaration, defaults, overrides, key paths (ScriptVarsOps.cpp)
//   replication     SyncToClient, stored forms (ScriptRecords.cpp)
//   RPC             argument buffers, sending, receiving (ScriptRpc.cpp)
//   Lua             the usertype "Script" and its documentation (ScriptLua.cpp)
//
// Everything runs on the thread that updates the component's scene; nothing locks.

#include "Scene/Component.h"

#include "Core/Asset/AssetLink.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/LuaState.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yq {
class YQAny;
} // namespace yq

namespace yq::scene {

class VarTable;

// 2 while a runtime FixedUpdate, Update or LateUpdate hook runs, else 0. Input reads it
// to hide game input from those hooks while the editor has control.
std::int32_t GetScriptPhase();
// Whether the scene's passes measure each script's hook times (process-wide).
bool GetProfileScriptsUpdate();
void SetProfileScriptsUpdateFlag(bool on);

// The value types an RPC argument may hold (by type id).
bool IsRpcValueType(std::uint16_t id);

// The instance's "RPC" function (a C function the compile puts into every instance).
int ScriptInstanceRpc(lua_State* L);

class Script final : public Component {
public:
    enum Hook : std::size_t {
        kAttach,
        kDetach,
        kStart,
        kFixedUpdate,
        kUpdate,
        kLateUpdate,
        kOnActivate,
        kOnDeactivate,
        kEditorAttach,
        kEditorDetach,
        kEditorStart,
        kEditorFixedUpdate,
        kEditorUpdate,
        kEditorLateUpdate,
        kEditorOnActivate,
        kEditorOnDeactivate,
        kHookCount
    };
    // The Lua names in storage order.
    static const std::array<const char*, kHookCount>& HookNames();
    static bool IsHookName(std::string_view name);

    static constexpr std::uint16_t kLuaFileAssetType = 152;
    static constexpr std::uint16_t kRecordVersion = 4;

    Script();
    ~Script() override;

    std::uint16_t GetType() const override { return kScriptTypeId; }
    bool IsOnePerObject() const override { return false; }
    void PushToLua(lua_State* L) override;
    void ReleaseRefs() override;
    bool Attach() override;
    void Detach() override;
    void Start() override;
    void FixedUpdate() override;
    void Update() override;
    void LateUpdate() override;
    void OnActivate() override;
    void OnDeactivate() override;
    void CollectAssetRefs(AssetLinkSet& links) const override;
    void XSer(XNode& node) override;
    void XFileWrite(XFile& out) const override;
    void XFileRead(XFile& in) override;
    std::size_t GetMemoryUsage() const override;

    // ---- life ---------------------------------------------------------------------
    // Runs the file and keeps its table; false when it returned none (reported to the
    // script error handler), for an unresolved link (logged unless the link is empty)
    // and without a live scene, object or Lua state. Runs once until UnloadInstance.
    bool Compile();
    void UnloadInstance();
    bool IsRunnable() const;
    // The scene's guarded calls of its update pass.
    void AttachIfPending();
    void StartIfPending();
    void UpdateActivation();

    bool IsCompiled() const { return compiled; }
    bool IsScriptValid() const { return scriptValid; }
    const lua::LuaRef& GetInstance() const { return instance; }
    // Pushes the instance (one value; nil when there is none).
    void PushInstance(lua_State* L) const;

    // ---- file -----------------------------------------------------------------------
    std::shared_ptr<Asset> GetLuaFileAsset();
    void RefreshFileNames();
    void SetLuaFileAsset(const std::shared_ptr<Asset>& asset);
    void SetLuaFileLink(const AssetLink& link);
    const AssetLink& GetScriptLink() const { return luaFile; }
    const std::string& GetLuaFilePath() const { return luaFilePath; }
    const std::string& GetName() const { return name; }
    void SetName(std::string value) { name = std::move(value); }
    // The "luaFile" setter: detach, unload, new link, compile, attach.
    void SetLuaFileFromLua(const lua::LuaRef& value);

    // ---- flags ----------------------------------------------------------------------
    bool GetSync() const { return syncToClients; }
    void SetSync(bool v) { syncToClients = v; }
    void SetSyncToClients(bool v) { syncToClients = v; }
    // Lower runs earlier in every phase; equal priorities keep tree order.
    std::int32_t GetPriority() const { return priority; }
    void SetPriority(std::int32_t v) { priority = v; }

    // ---- variables (ScriptVarsOps.cpp) ----------------------------------------------------
    std::shared_ptr<VarTable> ReadSerializeDeclaration();
    void RefreshScriptDefaults();
    void InjectVarsIntoInstance();
    void ReinjectVarsForAsset(const Guid& assetId);
    void RecordOverride(const std::vector<std::string>& path);
    // The override key path of a Lua key path (text keys through tables, stopping at the
    // first list). Reads the whole path first (its metamethods may rebuild the
    // variables), then walks the variables as they are afterwards.
    std::vector<std::string> OverridePathKeys(const lua::LuaRef& path);
    const std::shared_ptr<VarTable>& GetVarsTable() const { return varsTable; }
    const std::shared_ptr<VarTable>& GetScriptOverrides() const { return scriptOverrides; }
    void SetScriptOverrides(std::shared_ptr<VarTable> t) { scriptOverrides = std::move(t); }
    // The Lua members' edits (see ScriptVarsOps.cpp for each rule).
    void SetSerializeVar(const std::string& key, const lua::LuaRef& value);
    void SetSerializeVarAsset(const std::string& key, const AssetLink& link);
    void SetVarByPath(const lua::LuaRef& path, const lua::LuaRef& value);
    void SetVarAssetByPath(const lua::LuaRef& path, const AssetLink& link);
    void VarListAddByPath(const lua::LuaRef& path);
    void VarListRemoveByPath(const lua::LuaRef& path, std::int64_t index);
    void ResetVarByPath(const lua::LuaRef& path);
    bool IsVarOverridden(const lua::LuaRef& path);

    // ---- replication (ScriptRecords.cpp) ----------------------------------------------
    // Server scenes: the component (flag set) or its removal (flag clear) to one client,
    // or to every client for 0.
    void SyncToClient(std::uint64_t clientId);
    void SyncToClients() { SyncToClient(0); }
    // The variables bytes of a kind 0 record: empty leaves the overrides as they are.
    void ReadOverridesRecord(XFile& in);
    // An asset has arrived: the script link is resolved again and variables that refer
    // to it are written again.
    void OnAssetSynced(const Guid& id);

    // ---- RPC (ScriptRpc.cpp) ----------------------------------------------------------------
    // Writes the Lua values from index first..last of L as an argument buffer; returns
    // the count (0, nothing written, when first > last). Raises the writer's errors as
    // runtime errors; the output is then incomplete and must be dropped.
    static std::uint32_t LuaArgsToBuffer(lua_State* L, int first, int last, XFile& out);
    // Reads an argument buffer and pushes its values onto L; returns how many. Runs
    // inside Lua (call through ReadRpcArgsProtected from C++). Every table level counts
    // in the one nesting limit; counts in the buffer are only hints.
    static int LuaArgsFromBuffer(lua_State* L, XFile& in, Scene* scene);
    // One value of an argument buffer, recursive for tables. The writer's map holds the
    // path each table was first written under (one map an argument); the reader's map
    // is the table at stack index pathMap, from path to table. ReadRpcValue pushes the
    // value and runs inside Lua, as LuaArgsFromBuffer.
    using RpcWriterMap = std::unordered_map<const void*, std::string>;
    static void WriteRpcValue(lua_State* L, int idx, XFile& out, const std::string& path, RpcWriterMap& paths);
    static void ReadRpcValue(lua_State* L, XFile& in, const std::string& path, int pathMap, Scene* scene);
    // The component's "RPC" member and the instance's "RPC" function: decide the form
    // of the arguments (from index `first` of L) and send. Returns bytes appended.
    std::uint64_t SendRpcFromLua(lua_State* L, int first, bool fromInstance);
    std::uint64_t SendRpc(std::int64_t clientId, const std::string& function, lua_State* L, int first, int last);
    // SendRpc once the script is known valid: builds the argument buffer and hands the
    // record to the state's sync buffers (whole or not at all).
    std::uint64_t QueueRpcMessage(LuaState& state, std::int64_t clientId, const std::string& function, lua_State* L,
                                  int first, int last);
    // Statistics.
    void TickNetworkWindow();
    void CountIncomingRpc(std::uint64_t bytes);
    void CountOutgoingRpc(std::uint64_t bytes);
    void AddNetworkFlow(std::uint64_t& inBytesTotal, std::uint64_t& inCountTotal, std::uint64_t& outBytesTotal,
                        std::uint64_t& outCountTotal) const;
    void AddUpdateTime(double& total) const { total += updateTime + lateUpdateTime; }
    void ResetFrameTimers();
    void AddRpcReceiveTime(double seconds) { rpcReceiveTime += seconds; }

    // ---- figures ------------------------------------------------------------------------
    double GetFixedUpdateTime() const { return fixedUpdateTime; }
    double GetLateUpdateTime() const { return lateUpdateTime; }
    double GetUpdateOnlyTime() const { return updateTime; }
    double GetLastRpcReceiveTime() const { return lastRpcReceiveTime; }
    double GetAttachTime() const { return attachTime; }
    // Test and tool entry points for the figures above: which 0 = update, 1 = late.
    void AddUpdateTime(int which, double seconds) { (which != 0 ? lateUpdateTime : updateTime) += seconds; }
    // The last completed window's flow: in bytes, in messages, out bytes, out messages.
    const std::array<std::uint64_t, 4>& GetTraffic() const { return lastFlow; }
    void AddTraffic(int which, std::uint64_t amount) { lastFlow[static_cast<std::size_t>(which & 3)] += amount; }
    std::uint64_t GetOutCount() const { return outCount; }
    std::uint64_t GetInCount() const { return inCount; }

    static void LuaReg(lua_State* L);

private:
    // Calls one hook through the state's callSafely (results dropped); `arg` is pushed
    // as a number when `withArg`.
    void CallHook(Hook hook, bool withArg = false, double arg = 0.0);
    // Read from the mask the compile fills: a frame asks for each hook, and a registry
    // look-up per question would cost as much as the call.
    bool HasHook(Hook hook) const { return (hookMask & (1u << hook)) != 0; }
    LuaState* GetLuaStateChecked() const;
    // Releases the instance and hook references, or forgets them when their state is
    // no longer this component's open state.
    void ReleaseLuaRefs();
    void SetInstanceField(std::string_view key, const YQAny& value);

    AssetLink luaFile;
    std::string luaFilePath;
    std::string name;
    std::int32_t priority = 0;
    bool syncToClients = true;
    bool compiled = false;
    bool scriptValid = false;
    bool started = false;
    bool activated = false;
    bool deactivated = false;
    std::shared_ptr<VarTable> varsTable;
    std::shared_ptr<VarTable> scriptOverrides;
    std::shared_ptr<VarTable> declaredVars;
    lua::LuaRef instance;
    std::array<LuaProtectedFunction, kHookCount> hooks;
    std::uint32_t hookMask = 0;

    std::uint64_t outBytes = 0;
    std::uint64_t outCount = 0;
    std::uint64_t inBytes = 0;
    std::uint64_t inCount = 0;
    // inBytes, inCount, outBytes, outCount of the last completed window.
    std::array<std::uint64_t, 4> lastFlow{};
    double flowWindow = 0.0;
    double fixedUpdateTime = 0.0;
    double updateTime = 0.0;
    double lateUpdateTime = 0.0;
    double lastRpcReceiveTime = 0.0;
    double rpcReceiveTime = 0.0;
    double compileTime = 0.0;
    double attachTime = 0.0;
    double startTime = 0.0;
};

// ---- receiving side of the sync channel --------------------------------------------

// What became of one received record.
enum class ScriptRecordResult {
    Applied,  // handled (a call made, a component created or removed)
    Skipped,  // target missing, not runnable or destroyed: dropped without a message
    Refused,  // a client's call the server does not take (logged once per client and name)
    Failed,   // malformed data: dropped, counted and logged by the caller
};

// The client's handling of records 0, 1 and 5 from its server, and the server's of
// record 5 from a client. Each reads the payload after the 16-bit kind from `in`.
class ScriptReceiver {
public:
    // Client: kind 0 creates the component on the object the path names and queues it.
    ScriptRecordResult ReceiveScriptComponent(Scene& scene, XFile& in);
    // Client: kind 1 removes the component.
    ScriptRecordResult ReceiveScriptComponentRemoved(Scene& scene, XFile& in);
    // Both sides: kind 5. `fromClient` is the sending client's id on a server (0 on a
    // client): such a call reaches only a component replicated to clients and never a
    // hook. `recordBytes` is the record's size after its kind field. Errors of the
    // argument reader end as Failed with `error` set; nothing is thrown.
    ScriptRecordResult ReceiveRpc(Scene& scene, XFile& in, std::uint64_t fromClient, std::string* error = nullptr);
    // Compiles, attaches and starts the queued components, in that order.
    void FlushQueued(Scene& scene);
    std::size_t QueuedCount() const { return queued_.size(); }
    std::uint64_t FailedRecords() const { return failed_; }
    void CountFailed() { ++failed_; }

private:
    std::vector<std::weak_ptr<Script>> queued_;
    std::unordered_map<std::uint64_t, std::vector<std::string>> refusedLogged_;
    std::uint64_t failed_ = 0;
};

// A whole sync message from a peer (header and records): applies every record it can,
// dropping and counting malformed ones. `fromClient` 0 means the message came from the
// server (client side). Returns the records applied.
std::size_t ReceiveScriptSyncMessage(ScriptReceiver& receiver, Scene& scene, std::string_view message,
                                     std::uint64_t fromClient);

} // namespace yq::scene
