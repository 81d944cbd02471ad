// The Script component's life: compiling its file, the phases with their hooks, the
// scene's guarded calls and the statistics.

#include "Scene/Script.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/ScriptVars.h"
#include "Core/StringUtils.h"
#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/ScopeTimeGuard.h"
#include "Core/UI/Input.h"
#include "Scene/ComponentLua.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/ScriptDetail.h"

#include <algorithm>

namespace yq::scene {

namespace {

// One flag for all scripts: it makes the three per-frame phases add up their run times. Compile,
// attach and start times are taken whether it is set or not.
bool gProfileScripts = false;

double NowSeconds() { return static_cast<double>(SteadyNowNs()) / 1e9; }

// The runtime hook phase marker, restored on every way out. It is the input layer's
// own marker (ScriptCallContext), so the game-input gate hides input from these hooks;
// a hook that runs another script's hook gets its own phase back afterwards.
struct ScriptPhaseScope {
    ScriptPhaseScope() : previous(ScriptCallContext) { ScriptCallContext = 2; }
    ~ScriptPhaseScope() { ScriptCallContext = previous; }
    // A copy would write the saved phase back a second time when it dies, perhaps in the middle of
    // another hook.
    ScriptPhaseScope(const ScriptPhaseScope&) = delete;
    ScriptPhaseScope& operator=(const ScriptPhaseScope&) = delete;
    int previous;
};

// One rate-limit record per guarded phase.
ScopeTimeGuardRateLimit& PhaseRateLimit(Script::Hook hook) {
    // Function-static, so every Script instance shares the record of a phase, and the pointer
    // PhaseGuard hands out stays valid after the guard is gone.
    static std::array<ScopeTimeGuardRateLimit, Script::kHookCount> limits{};
    return limits[hook];
}

// Lives for a whole phase, so its 0.5 limit covers the editor hook and the runtime hook together.
struct PhaseGuard {
    ScopeTimeGuard guard;
    PhaseGuard(Script::Hook hook, const char* info) : guard(0.5, info, true, 5.0, -1, 1.0) {
        guard.SetRateLimit(&PhaseRateLimit(hook));
    }
};

} // namespace

std::int32_t GetScriptPhase() { return ScriptCallContext; }
bool GetProfileScriptsUpdate() { return gProfileScripts; }
void SetProfileScriptsUpdateFlag(bool on) { gProfileScripts = on; }

// The position of a name must equal the value of its Hook, because Compile looks up the field to
// read with HookNames()[h]. A new hook needs its name at the matching place.
const std::array<const char*, Script::kHookCount>& Script::HookNames() {
    static const std::array<const char*, kHookCount> names = {
        "Attach",          "Detach",           "Start",           "FixedUpdate",       "Update",
        "LateUpdate",      "OnActivate",       "OnDeactivate",    "EditorAttach",      "EditorDetach",
        "EditorStart",     "EditorFixedUpdate", "EditorUpdate",   "EditorLateUpdate",  "EditorOnActivate",
        "EditorOnDeactivate"};
    return names;
}

// The match is exact and case-sensitive: "Update" is a hook name, "update" is not.
bool Script::IsHookName(std::string_view text) {
    const auto& names = HookNames();
    return std::find(names.begin(), names.end(), text) != names.end();
}

Script::Script() { luaFile.assetType = kLuaFileAssetType; }

Script::~Script() { UnloadInstance(); }

void Script::PushToLua(lua_State* L) { PushComponentShared<Script>(L, GetSelf()); }

void Script::ReleaseRefs() {
    // Unloaded first: the base's release forgets the scene (and so the Lua state the
    // references belong to) and may free this component.
    if (!IsDestroyed())
        UnloadInstance();
    Component::ReleaseRefs();
}

std::size_t Script::GetMemoryUsage() const {
    // Counts the object and its three variable tables; the Lua instance and the text held by the
    // strings are not included.
    std::size_t bytes = sizeof(Script);
    for (const auto* t : {&varsTable, &scriptOverrides, &declaredVars})
        if (*t)
            bytes += static_cast<std::size_t>((*t)->MemorySize());
    return bytes;
}

// ---- state checks --------------------------------------------------------------------

LuaState* Script::GetLuaStateChecked() const {
    Scene* scene = GetScene();
    LuaState* state = scene ? scene->GetLuaState() : nullptr;
    // A closed state counts as none, so callers need a single null test before they touch Lua.
    return state && state->IsOpen() ? state : nullptr;
}

bool Script::IsRunnable() const { return scriptValid && GetLuaStateChecked() != nullptr; }

void Script::PushInstance(lua_State* L) const {
    lua::EnsureStack(L, 1);
    LuaState* state = GetLuaStateChecked();
    // A reference can only be pushed into the state that made it. After a change of scene or state
    // the instance may belong elsewhere, and nil is pushed instead; either way exactly one value
    // lands on the stack.
    if (state != nullptr && instance.State() == state->L() && LuaState::FromLuaState(L) == state) {
        instance.Push(L);
    } else {
        lua_pushnil(L);
    }
}

// ---- file ------------------------------------------------------------------------------

std::shared_ptr<Asset> Script::GetLuaFileAsset() {
    Scene* scene = GetScene();
    const bool server = scene != nullptr && scene->IsServerScene();
    std::shared_ptr<Asset> asset = luaFile.Resolve(server);
    if (!asset)
        return nullptr;
    // Name and path are filled only while empty, so values already set survive repeated calls.
    // RefreshFileNames clears both first to force new ones.
    if (name.empty())
        name = asset->name;
    if (luaFilePath.empty()) {
        std::string rel;
        // The path is taken relative to the scene's tessary folder; without a scene or folder, or
        // when the file cannot be expressed relative to it, the asset's own relative path is used.
        const std::string folder = scene ? scene->GetTessaryFolderText() : std::string();
        if (!folder.empty() && StringUtils::MakeRelativePath(asset->fullPath, folder, rel))
            luaFilePath = rel;
        else
            luaFilePath = asset->relativePath;
    }
    return asset;
}

void Script::RefreshFileNames() {
    luaFilePath.clear();
    name.clear();
    GetLuaFileAsset();
    // Start becomes due again for the new file. The compiled flag is left alone, so Compile keeps
    // the current instance until UnloadInstance has run.
    started = false;
}

void Script::SetLuaFileAsset(const std::shared_ptr<Asset>& asset) {
    // The held asset goes together with the old id, so the link never pairs a new id with the
    // previous asset. A null asset leaves a nil id, which means no file.
    luaFile.asset.reset();
    luaFile.id = asset ? asset->id : Guid{};
    luaFile.assetType = kLuaFileAssetType;
    RefreshFileNames();
}

void Script::SetLuaFileLink(const AssetLink& link) {
    luaFile = link;
    RefreshFileNames();
}

void Script::OnAssetSynced(const Guid& id) {
    if (IsDestroyed() || id.IsNil())
        return;
    if (luaFile.id == id) {
        luaFile.Refresh(GetScene() != nullptr && GetScene()->IsServerScene());
        // The path is still empty when the asset could not be resolved earlier; its arrival is the
        // chance to fill it in.
        if (luaFilePath.empty())
            GetLuaFileAsset();
    }
    // Runs for any non-nil id, not just the script's own file.
    ReinjectVarsForAsset(id);
}

// ---- compile ---------------------------------------------------------------------------

bool Script::Compile() {
    Object* object = GetObject();
    LuaState* state = GetLuaStateChecked();
    if (IsDestroyed() || object == nullptr || object->IsDestroyed() || state == nullptr)
        return false;
    // The flag records an attempt, not a success: after a failed file the first call returns false
    // and the next returns true here. IsRunnable tells whether the script can be used, and
    // UnloadInstance allows a new attempt.
    if (compiled)
        return true;
    const double begin = NowSeconds();
    instance.Reset();
    // Set before the file runs, so a nested call made while it executes returns at once instead of
    // loading it again.
    compiled = true;
    lua_State* L = state->L();

    bool ok = false;
    std::shared_ptr<Asset> asset = GetLuaFileAsset();
    if (asset && asset->EnsureFileData()) {
        ok = state->DoAssetFile(asset, instance, luaFilePath) &&
             (instance.Type() == LUA_TTABLE || instance.Type() == LUA_TUSERDATA);
        if (!ok)
            state->SendErrorToLua("Script '" + luaFilePath +
                                  "' did not return a table instance. A script file must return its 'self' table.");
    } else if (!luaFile.id.IsNil()) {
        // A nil id means no file was chosen, which is not logged; the script just ends up invalid.
        YQ_LOG_ERROR("Script::Compile() could not resolve LuaFile asset {}", luaFile.id.ToString());
    }

    // The type alone is not enough: a file returning the number 5 passes this test, but ok is
    // false for it, so the next step marks the script invalid.
    scriptValid = instance.Type() != LUA_TNIL;
    if (!ok)
        scriptValid = false;
    if (!scriptValid) {
        // An empty table stands in for the missing instance, since the field writes below need
        // something that can be indexed.
        lua::EnsureStack(L, 1);
        lua_newtable(L);
        instance = lua::LuaRef::Pop(L);
    }

    // The engine's fields and the hooks go through ordinary (possibly metamethod-led)
    // table access: a script's __index / __newindex may raise, so each runs protected.
    const bool serverSide = state->IsServerSide();
    std::string error;
    const bool filled = detail::RunProtected(
        L,
        [&](lua_State* S) {
            lua::EnsureStack(S, 4);
            instance.Push(S);
            // An absolute index, because the pushes that follow would shift a relative one.
            const int inst = lua_gettop(S);
            for (const char* key : {"obj", "object"}) {
                lua::Push(S, object->GetSelf());
                lua_setfield(S, inst, key);
            }
            for (const char* key : {"com", "component"}) {
                if (GetSelf())
                    PushToLua(S);
                else
                    lua_pushnil(S);
                lua_setfield(S, inst, key);
            }
            lua_pushboolean(S, serverSide ? 1 : 0);
            lua_setfield(S, inst, "onServer");
            lua_pushboolean(S, serverSide ? 0 : 1);
            lua_setfield(S, inst, "onClient");
            // A script's __index can observe this order, as each lookup below may run it.
            static constexpr Hook kReadOrder[] = {kStart,           kFixedUpdate,      kUpdate,
                                                  kLateUpdate,      kAttach,           kDetach,
                                                  kOnActivate,      kOnDeactivate,     kEditorStart,
                                                  kEditorFixedUpdate, kEditorUpdate,   kEditorLateUpdate,
                                                  kEditorAttach,    kEditorDetach,     kEditorOnActivate,
                                                  kEditorOnDeactivate};
            hookMask = 0;
            for (Hook h : kReadOrder) {
                const bool present = lua_getfield(S, inst, HookNames()[h]) != LUA_TNIL;
                // Pop is needed for nil as well, to keep the stack level through the loop.
                hooks[h].function = lua::LuaRef::Pop(S);
                hooks[h].handler.Reset();
                if (present) {
                    // One bit per hook: a hook with value 3 sets 0x8. Any non-nil field counts as
                    // present, so a field that is not a function only fails when it is called.
                    hookMask |= 1u << h;
                    hooks[h].handler = state->CallSafely().handler;
                }
            }
            lua_settop(S, inst - 1);
        },
        &error);
    // An error midway may leave the mask with the hooks read so far; clearing scriptValid keeps
    // the phases from calling them.
    if (!filled) {
        state->ReportError(error);
        ok = false;
        scriptValid = false;
    }

    // The new instance starts its life over: attach, start and activation are all due again. No
    // detach or deactivate hook is called for the old one.
    started = false;
    SetAttachedFlag(false);
    activated = false;
    deactivated = false;

    std::string rpcError;
    // Protected separately from the step above, so a failure here is reported but does not
    // invalidate the script. It comes after the file has run and therefore replaces an RPC field
    // the script set itself.
    if (!detail::RunProtected(
            L,
            [&](lua_State* S) {
                lua::EnsureStack(S, 3);
                instance.Push(S);
                lua_pushcfunction(S, &ScriptInstanceRpc);
                lua_setfield(S, -2, "RPC");
                lua_pop(S, 1);
            },
            &rpcError))
        state->ReportError(rpcError);

    // After a failure the declarations of the last good compile stay in place.
    if (ok) {
        declaredVars = ReadSerializeDeclaration();
        RefreshScriptDefaults();
    }
    compileTime = NowSeconds() - begin;
    return ok;
}

// Runs no hooks; a caller that wants the detach hooks must call Detach first, while the script is
// still runnable.
void Script::UnloadInstance() {
    compiled = false;
    scriptValid = false;
    started = false;
    SetAttachedFlag(false);
    hookMask = 0;
    ReleaseLuaRefs();
}

void Script::ReleaseLuaRefs() {
    LuaState* state = GetLuaStateChecked();
    lua_State* live = state ? state->L() : nullptr;
    auto drop = [live](lua::LuaRef& r) {
        // A reference is released only into the live state it came from. With the scene gone or
        // its state closed, live is null and a held reference is abandoned, because releasing it
        // would reach into a state that may no longer exist.
        if (r.State() == nullptr || r.State() == live)
            r.Reset();
        else
            r.Abandon();
    };
    drop(instance);
    for (auto& h : hooks) {
        drop(h.function);
        drop(h.handler);
    }
}

// ---- hooks and phases ----------------------------------------------------------------------

void Script::CallHook(Hook hook, bool withArg, double arg) {
    if (!HasHook(hook))
        return;
    LuaState* state = GetLuaStateChecked();
    if (state == nullptr)
        return;
    lua_State* L = state->L();
    lua::EnsureStack(L, 4);
    // The hook may destroy this component (and so release the references read here):
    // everything needed is pushed before the call.
    state->CallSafely().function.Push(L);
    hooks[hook].function.Push(L);
    instance.Push(L);
    if (withArg)
        lua_pushnumber(L, arg);
    // The function called is the CallSafely wrapper; the hook, the instance and the optional
    // number are its arguments. Update with its delta time therefore passes 3, Attach passes 2.
    lua::CallResult r = lua::PCall(L, withArg ? 3 : 2, state->CallSafely().handler);
    (void)r; // errors are reported by the error-handler script
}

bool Script::Attach() {
    if (IsDestroyed() || IsAttached() || !IsRunnable() || GetScene() == nullptr)
        return false;
    // Set before the hooks, so an AttachIfPending triggered from inside one does not attach twice.
    // The result stays true even if a hook raises an error or destroys the component.
    SetAttachedFlag(true);
    const double begin = NowSeconds();
    CallHook(kEditorAttach);
    if (!IsDestroyed())
        CallHook(kAttach);
    attachTime = NowSeconds() - begin;
    return true;
}

void Script::Detach() {
    if (IsDestroyed() || !IsAttached())
        return;
    // The flags drop before the runnable test, so a script whose state has closed still counts as
    // detached, only without its hooks. Clearing started makes Start run again after the next
    // attach.
    SetAttachedFlag(false);
    started = false;
    if (!IsRunnable())
        return;
    PhaseGuard guard(kDetach, "Script::Detach");
    CallHook(kEditorDetach);
    if (!IsDestroyed())
        CallHook(kDetach);
}

void Script::Start() {
    if (IsDestroyed() || started || !IsActiveInHierarchy() || !IsRunnable())
        return;
    PhaseGuard guard(kStart, "Script::Start");
    const double begin = NowSeconds();
    // Set before the hooks, so a nested StartIfPending does nothing.
    started = true;
    CallHook(kEditorStart);
    if (!IsDestroyed())
        CallHook(kStart);
    startTime = NowSeconds() - begin;
}

void Script::FixedUpdate() {
    if (!started || !scriptValid || GetLuaStateChecked() == nullptr || !IsActiveInHierarchy())
        return;
    PhaseGuard guard(kFixedUpdate, "Script::FixedUpdate");
    // The guard's start on the application clock: one clock read less per call.
    const double begin = guard.guard.GetStart();
    const double step = GetFrameClock().fixedDeltaTime;
    // Called outside the phase scope, so this hook keeps the caller's phase; only the runtime hook
    // below runs under marker 2.
    CallHook(kEditorFixedUpdate, true, step);
    if (IsDestroyed())
        return;
    {
        ScriptPhaseScope phase;
        CallHook(kFixedUpdate, true, step);
    }
    // Added rather than assigned, because several fixed steps may run before ResetFrameTimers
    // clears the sum.
    if (gProfileScripts)
        fixedUpdateTime += GetAppTime() - begin;
    if (!IsDestroyed())
        TickNetworkWindow();
}

void Script::Update() {
    if (!started || !scriptValid || GetLuaStateChecked() == nullptr || !IsActiveInHierarchy())
        return;
    PhaseGuard guard(kUpdate, "Script::Update");
    // The guard's start on the application clock: one clock read less per call.
    const double begin = guard.guard.GetStart();
    const double dt = GetFrameClock().deltaTime;
    CallHook(kEditorUpdate, true, dt);
    if (IsDestroyed())
        return;
    {
        ScriptPhaseScope phase;
        CallHook(kUpdate, true, dt);
    }
    if (gProfileScripts)
        updateTime += GetAppTime() - begin;
    if (!IsDestroyed())
        TickNetworkWindow();
}

void Script::LateUpdate() {
    if (!started || !scriptValid || GetLuaStateChecked() == nullptr || !IsActiveInHierarchy())
        return;
    PhaseGuard guard(kLateUpdate, "Script::LateUpdate");
    // The guard's start on the application clock: one clock read less per call.
    const double begin = guard.guard.GetStart();
    const double dt = GetFrameClock().deltaTime;
    CallHook(kEditorLateUpdate, true, dt);
    if (IsDestroyed())
        return;
    {
        ScriptPhaseScope phase;
        CallHook(kLateUpdate, true, dt);
    }
    if (gProfileScripts)
        lateUpdateTime += GetAppTime() - begin;
}

void Script::OnActivate() {
    // Attach has to come before UpdateActivation, which records the activation even when this
    // returns early; the hook would then be missed until the object is deactivated and activated
    // again.
    if (IsDestroyed() || !IsAttached() || !IsRunnable())
        return;
    PhaseGuard guard(kOnActivate, "Script::OnActivate");
    CallHook(kEditorOnActivate);
    if (!IsDestroyed())
        CallHook(kOnActivate);
}

void Script::OnDeactivate() {
    if (IsDestroyed() || !IsAttached() || !IsRunnable())
        return;
    PhaseGuard guard(kOnDeactivate, "Script::OnDeactivate");
    CallHook(kEditorOnDeactivate);
    if (!IsDestroyed())
        CallHook(kOnDeactivate);
}

void Script::AttachIfPending() {
    if (!IsAttached() && !IsDestroyed() && IsRunnable())
        Attach();
}

void Script::StartIfPending() {
    if (!started && IsActiveInHierarchy() && IsRunnable())
        Start();
}

void Script::UpdateActivation() {
    if (IsDestroyed() || !scriptValid || GetLuaStateChecked() == nullptr || GetObject() == nullptr)
        return;
    // Hooks fire on changes only: active, inactive, inactive, active gives OnActivate,
    // OnDeactivate, nothing, OnActivate. An object that was never active gets no OnDeactivate.
    if (IsActiveInHierarchy()) {
        if (!activated) {
            activated = true;
            deactivated = false;
            OnActivate();
        }
    } else if (activated && !deactivated) {
        activated = false;
        deactivated = true;
        OnDeactivate();
    }
}

// ---- statistics ------------------------------------------------------------------------

void Script::TickNetworkWindow() {
    flowWindow += GetFrameClock().realDeltaTime;
    // The remainder carries over: 0.75 plus a frame of 0.5 gives 1.25, which closes the window and
    // leaves 0.25. At most one window closes per call, so after a very long frame the following
    // calls close the rest.
    if (flowWindow >= 1.0) {
        // AddNetworkFlow reads these four by index, so the order must stay the same in both
        // places.
        lastFlow = {inBytes, inCount, outBytes, outCount};
        inBytes = inCount = outBytes = outCount = 0;
        flowWindow -= 1.0;
    }
}

void Script::CountIncomingRpc(std::uint64_t bytes) {
    inBytes += bytes;
    ++inCount;
}

void Script::CountOutgoingRpc(std::uint64_t bytes) {
    outBytes += bytes;
    ++outCount;
}

void Script::AddNetworkFlow(std::uint64_t& inBytesTotal, std::uint64_t& inCountTotal, std::uint64_t& outBytesTotal,
                            std::uint64_t& outCountTotal) const {
    // Adds to the caller's totals, so one set of variables can sum many scripts and must be zeroed
    // beforehand. The figures come from the last closed window, not from the counters still
    // running.
    inBytesTotal += lastFlow[0];
    inCountTotal += lastFlow[1];
    outBytesTotal += lastFlow[2];
    outCountTotal += lastFlow[3];
}

void Script::ResetFrameTimers() {
    // Saved before the next line clears it, so the previous frame's receive time remains readable.
    lastRpcReceiveTime = rpcReceiveTime;
    fixedUpdateTime = updateTime = lateUpdateTime = rpcReceiveTime = 0.0;
}

} // namespace yq::scene
