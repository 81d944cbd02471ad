// The server Lua state's lifecycle: opening, closing, reloading, and the decision a
// burst of changed scripts leads to (a full reload or a recompile in place).

#include "Studio/Server/Server.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <exception>

namespace yq::studio {

namespace {

constexpr double kLuaChangeDelay = 0.2;

bool StartsWithFolder(const std::string& path, const std::string& folderWithSlash) {
    return !folderWithSlash.empty() && path.compare(0, folderWithSlash.size(), folderWithSlash) == 0;
}

} // namespace

void Server::RegisterLua() {
    YQ_LOG_INFO("Server Register Lua");
    if (stepRecorder)
        stepRecorder("RegisterLua");
    ++luaResetCount;
    luaApiRegistered_ = false;
    insertedPrefabs.clear();
    if (scene)
        scene->SetProcessState("Opening Lua State");
    // An open state is closed first: a second open would keep the old one's globals.
    if (luaState->IsOpen())
        luaState->CloseLua();
    // Without a tessary folder the scripts' root is the system scripts: an empty root
    // would make the whole file system the script root.
    const FilePath& root = tessaryFolder.IsEmpty() ? scriptSysFolder : tessaryFolder;
    // Tessary scripts and uploaded ones run here: the debug library stays off.
    luaState->SetAllowDebugLibrary(false);
    if (!luaState->OpenLua(root, scriptSysFolder))
        YQ_LOG_ERROR("Server::RegisterLua: the Lua state could not be opened");
    // A state opened in the middle of a frame (at start-up, a join, a reload) is in its
    // first frame now: its loads and callbacks until the next frame share that frame's
    // budgets, as every later frame's do.
    luaState->BeginFrame();
    if (luaState->IsOpen()) {
        bool filled = false;
        try {
            filled = env_.registerLuaApi ? env_.registerLuaApi(*this) : luaState->InitLua();
        } catch (const std::exception& e) {
            YQ_LOG_ERROR("Server Lua registration failed: {}", e.what());
        }
        luaApiRegistered_ = filled;
        if (!filled)
            YQ_LOG_ERROR("Server::RegisterLua: the Lua API could not be registered");
        lua_State* L = luaState->L();
        // The class table the registration left under "Server" gives way to this server.
        const bool classBound = lua_getglobal(L, "Server") != LUA_TNIL;
        lua_pop(L, 1);
        if (classBound)
            lua::Push(L, this);
        else
            lua_pushnil(L);
        lua_setglobal(L, "Server");
        if (scene)
            scene->SetProcessState("Run bootstrap.lua");
        luaState->DoFile("bootstrap.lua");
        luaState->ExitSystemScriptMode();
        YQ_LOG_INFO("Exited System Script Mode");
    }
    for (auto& [id, context] : clientContexts)
        if (context)
            context->SetScriptsVersion(luaResetCount);
    YQ_LOG_INFO("Lua Sync Reset");
    luaState->Sync().SyncReset(static_cast<std::uint32_t>(luaResetCount));
    if (scene)
        scene->SetProcessState("Reset Client Contexts");
    SendMessages();
    if (luaState->IsOpen())
        luaState->PrecompileAllScripts();
}

void Server::UnregisterLua() {
    YQ_LOG_INFO("Server Close Lua");
    if (stepRecorder)
        stepRecorder("UnregisterLua");
    if (scene)
        scene->SetProcessState("Closing Lua State");
    webRequests.Reset();
    webRequestCallbacks.Clear();
    for (auto& [id, context] : clientContexts)
        if (context)
            context->ResetUI();
    if (scene)
        scene->DestroyUnsavedObjects(true);
    luaState->CloseLua();
}

void Server::ReloadLua() {
    YQ_LOG_INFO("Server Reload Lua");
    if (stepRecorder)
        stepRecorder("ReloadLua");
    if (scene)
        scene->SetProcessState("Reloading Lua");
    YQ_LOG_INFO("Server::ReloadLua - UnregisterLua");
    UnregisterLua();
    ResetSceneClock();
    YQ_LOG_INFO("Server::ReloadLua - RegisterLua");
    RegisterLua();
    YQ_LOG_INFO("Server::ReloadLua - SyncOnAfterLuaReset");
    luaState->Sync().SyncReset(static_cast<std::uint32_t>(luaResetCount));
    // The clients get the scene's objects and script components again before any
    // script runs: what the attach hooks send (calls, variables) then names components
    // the clients already hold.
    ResyncAllClients();
    // Without a scene there is nothing to compile or attach: the state is open again.
    if (!scene)
        return;
    YQ_LOG_INFO("Server Reload Lua - Compile All Scripts");
    scene->LoadScripts();
    YQ_LOG_INFO("Server Reload Lua - Attach All Scripts");
    scene->AttachAllScripts();
    YQ_LOG_INFO("Server Reload Lua Done");
}

void Server::MarkLuaFileChanged(const std::string& path, std::uint8_t force) {
    forceLuaReset |= force;
    luaChangeDelay = kLuaChangeDelay;
    if (!path.empty()) {
        pendingLuaChanges.insert(path);
        scriptsToPush.insert(path);
    }
}

void Server::ProcessFileChanges(const std::vector<FileSystemWatcher::Event>& events, double deltaTime) {
    for (const FileSystemWatcher::Event& e : events)
        OnFileChanged(e);
    if (luaChangeDelay > 0) {
        luaChangeDelay -= deltaTime;
        if (luaChangeDelay <= 0) {
            luaChangeDelay = 0;
            HandleLuaFileChanges();
        }
    }
}

std::vector<FileSystemWatcher::Event> Server::GetFileChanges() {
    if (!tessaryWatcher.IsRunning())
        return {};
    return tessaryWatcher.TakeEvents();
}

void Server::HandleLuaFileChanges() {
    bool reset = forceLuaReset != 0;
    std::vector<std::shared_ptr<Asset>> kept;
    if (!reset) {
        for (const std::string& path : pendingLuaChanges) {
            std::shared_ptr<Asset> asset = Assets::FindAssetByFullPath(path);
            if (!asset || asset->deleted || !StartsWithFolder(path, tessaryFolderText) ||
                luaState->IsScriptKnown(asset)) {
                reset = true;
                break;
            }
            kept.push_back(std::move(asset));
        }
    }
    pendingLuaChanges.clear();
    forceLuaReset = 0;
    if (reset) {
        luaReloadRequested = true;
        return;
    }
    for (const std::shared_ptr<Asset>& asset : kept) {
        luaState->ForgetCompiledScript(asset);
        if (asset->name != "apiEmmyKorvane")
            luaState->PrecompileObjScript(asset);
    }
    PushChangedScriptsToClients();
    ++luaResetsSkipped;
    luaResetSkippedAt = GetFrameClock().appTime;
    YQ_LOG_INFO("Lua reset skipped: {} changed script(s) never ran in the server Lua state", kept.size());
}

} // namespace yq::studio
