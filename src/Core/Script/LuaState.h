#pragma once
// LuaState: the owner of one Lua 5.4 state of the program (the client's or the server's).
//
// Index:
//   open / init / leave system-script mode / close       (state life)
//   collector modes and per-frame steps                   (GC)
//   Time table and Callbacks                              (frame glue)
//   DoFile / DoAssetFile / DoScript / precompile          (running scripts)
//   OnAnyError / ReportError / SendErrorToLua, sessions   (error routing)
//   RunLuaForMcp                                          (the tool interface's runs)
//
// Safety: chunks load in text mode only (also through the script function `load`; there
// is no `loadfile`); script paths stay inside the two script roots (no absolute paths,
// no "..", and a link may not lead out: the canonical path must lie inside a root); the
// `debug` library is reduced to debug.traceback unless the state opts in; engine-side
// reads of script globals (Callbacks, generateError, errHandler) are raw.
// Threads: one state is used only on its owner's frame thread; nothing here locks.

#include "Core/File/FilePath.h"
#include "Core/Script/LuaRef.h"
#include "Core/Script/ScriptSync.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yq {

class Asset;
struct McpRunRecord;

enum class LuaGCMode : std::uint8_t { Incremental = 0, Generational = 1 };

using ScriptResult = lua::CallResult;
using LuaReference = lua::LuaRef;

// A function reference with the message handler its calls use.
struct LuaProtectedFunction {
    lua::LuaRef function;
    lua::LuaRef handler;
    void Reset() {
        function.Reset();
        handler.Reset();
    }
};

// Opens the libraries a program state has (base, coroutine, string, math, table, debug)
// into L, in that order.
void OpenLuaStateLibraries(lua_State* L);

class LuaState {
public:
    // Reports a Lua error to the crash reporter: (level, text) -> captured. Installed by
    // the application once crash reporting exists; without one every report "fails".
    using ErrorReporter = bool (*)(int level, const std::string& text);
    static void SetErrorReporter(ErrorReporter reporter);

    LuaState(bool serverSide, const std::vector<std::uint64_t>* clientIds);
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;
    ~LuaState();

    // ---- life --------------------------------------------------------------------------
    bool OpenLua(const FilePath& projectFolder, const FilePath& systemFolder);
    bool InitLua();
    void ExitSystemScriptMode();
    void CloseLua();
    bool IsOpen() const { return state_ != nullptr; }
    lua_State* L() const { return state_ ? state_->Get() : nullptr; }
    bool IsSystemScriptMode() const { return systemScriptMode_; }
    bool IsServerSide() const { return serverSide_; }
    const std::string& ProjectRoot() const { return projectRoot_; }
    const std::string& SystemRoot() const { return systemRoot_; }
    const LuaProtectedFunction& CallSafely() const { return callSafely_; }
    // Whether the state opens the whole debug library. Off by default (every state may
    // run downloaded scripts): only debug.traceback is kept. A trusted state (tools,
    // the studio's own scripts) opts in before OpenLua.
    void SetAllowDebugLibrary(bool allow) { allowDebugLibrary_ = allow; }

    static LuaState* FromLuaState(lua_State* L);

    // ---- collector ---------------------------------------------------------------------
    void SetGCMode(LuaGCMode mode);
    LuaGCMode GetGCMode() const { return gcMode_; }
    void ApplyGCMode();
    static LuaGCMode GCModeFromOption(const std::string& text, LuaGCMode fallback);
    static std::optional<LuaGCMode> ParseGCMode(std::string_view text);
    static const char* GCModeName(LuaGCMode mode);
    void CollectGarbage();
    void StepGC();
    void StepGCIfGrown(std::int64_t minGrowthBytes);
    std::int64_t HeapAtFullCollect() const { return gcHeapAtFullCollect_; }
    std::int64_t HeapAtLastStep() const { return gcHeapAtLastStep_; }
    // Whether a generational step must run a full collection: the heap grew by 100 %
    // (in steps of 100 bytes) over the size measured after the last full collection.
    static bool NeedsFullCollect(std::int64_t heap, std::int64_t heapAtFullCollect) {
        return heap > heapAtFullCollect + (heapAtFullCollect / 100) * 100;
    }
    // Heap size in bytes as the collector reports it.
    std::int64_t MeasureHeap() const;

    // ---- Time and Callbacks ------------------------------------------------------------
    // Starts a frame: the script calls until the next one share the frame's budget
    // (loading scripts excepted), so a script cannot hold a frame past it.
    void BeginFrame();
    bool HasCallback(const char* name);
    void CallbackUpdate(double deltaTime);
    void CallbackOnUniversalLink(const std::string& link);
    void CallbackOnClose();
    void UpdateTimeTable();
    void ReadTimeScale();
    // Calls Callbacks[name] through callSafely with the values pushed by pushArgs (which
    // returns how many it pushed); nothing when the callback is missing. Results dropped.
    template <class PushArgs>
    void CallCallback(const char* name, PushArgs&& pushArgs) {
        if (!HasCallback(name))
            return;
        lua_State* L = this->L();
        PushCallSafelyAndCallback(name);
        int n = pushArgs(L);
        lua::CallResult r = lua::PCall(L, n + 1, callSafely_.handler);
    }

    // ---- running scripts ---------------------------------------------------------------
    ScriptResult DoFile(const std::string& path);
    ScriptResult DoFile(const std::shared_ptr<Asset>& asset, const std::string& chunkName);
    bool DoAssetFile(const std::shared_ptr<Asset>& asset, LuaReference& out, std::string chunkName);
    ScriptResult DoScript(const std::string& code, std::string& error);
    ScriptResult DoScript(const std::string& code);
    bool PrecompileObjScript(const std::shared_ptr<Asset>& asset);
    void PrecompileAllScripts();
    std::string ReadScriptText(const std::string& relativePath);
    void RememberScriptHash(const std::shared_ptr<Asset>& asset);
    bool IsScriptChanged(const std::shared_ptr<Asset>& asset);
    bool IsScriptKnown(const std::shared_ptr<Asset>& asset) const;
    void ForgetCompiledScript(const std::shared_ptr<Asset>& asset);
    bool IsCompiled(const std::string& filePath) const { return compiledScripts_.count(filePath) != 0; }
    static std::uint64_t HashText(std::string_view text);

    // ---- errors ------------------------------------------------------------------------
    void OnAnyError(const std::string& text);
    void ReportError(const std::string& text);
    void SendErrorToLua(const std::string& text);
    bool SetErrorSessionId(std::uint64_t id);
    void ClearErrorSession(std::uint64_t id);
    std::vector<std::string> GetErrorsBySessionId(std::uint64_t id);
    std::vector<std::string> GetPrintsBySessionId(std::uint64_t id);
    std::string LuaToString(LuaReference value);
    void RunLuaForMcp(McpRunRecord& record);

    // ---- script sync channel (outgoing buffers; see ScriptSync.h) --------------------
    ScriptSyncChannel& Sync() { return sync_; }
    const ScriptSyncChannel& Sync() const { return sync_; }

    // Runs DoFile on the given thread of this state (the `dofile` global uses the
    // calling coroutine), leaving the results on that thread's stack.
    ScriptResult DoFileOn(lua_State* L, const std::string& path);

private:
    ScriptResult DoAssetOn(lua_State* L, const std::shared_ptr<Asset>& asset, const std::string& chunkName);
    ScriptResult RunChunk(lua_State* L, std::string_view text, const std::string& chunkName, bool report);
    void InstallGlobals();
    void PushCallSafelyAndCallback(const char* name);
    // Calls errHandler[fn](errHandler, id) through callSafely; false when unavailable.
    lua::CallResult CallErrHandler(const char* fn, std::uint64_t id, bool* called);
    std::vector<std::string> SessionLines(const char* fn, const char* fallbackField, bool errors, std::uint64_t id);
    const std::string& CurrentRoot() const { return systemScriptMode_ ? systemRoot_ : projectRoot_; }

    std::unique_ptr<lua::OwnedState> state_;
    bool systemScriptMode_ = false;
    FilePath projectFolder_;
    FilePath systemFolder_;
    std::string projectRoot_;
    std::string systemRoot_;
    LuaProtectedFunction callSafely_;
    std::map<std::string, lua::LuaRef> compiledScripts_;
    std::unordered_map<std::string, std::uint64_t> scriptHashes_;
    bool serverSide_;
    LuaGCMode gcMode_ = LuaGCMode::Generational;
    std::int64_t gcHeapAtFullCollect_ = 0;
    std::int64_t gcHeapAtLastStep_ = 0;
    const std::vector<std::uint64_t>* clientIds_;
    bool allowDebugLibrary_ = false;
    lua::LuaRef defaultHandler_;
    ScriptSyncChannel sync_;
};

} // namespace yq
