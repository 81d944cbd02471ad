// The client's and the server's Lua set-up: their state, filled through the
// application's registration order. Kept with the registration order (the client
// and server modules do not link the application shell).

#include "Core/CommandLine.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
#include "Scene/ConfigMap.h"
#include "Scene/Scene.h"
#include "Studio/App/Context.h"
#include "Studio/App/LuaRegStudio.h"
#include "Studio/App/YQ.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/Server.h"

#include <exception>
#include <memory>

namespace yq::studio {

namespace {

// The collector mode the command line chose ("lua-gc-mode"), applied when the state
// opens; an unknown name is logged and the default kept.
void ApplyGCModeOption(LuaState& state) {
    const CommandLine* cl = GetContext().commandLine;
    if (cl != nullptr && cl->HasOption("lua-gc-mode"))
        state.SetGCMode(LuaState::GCModeFromOption(cl->GetOptionString("lua-gc-mode", ""), state.GetGCMode()));
}

// Fills an open state in the registration order for one side, then sets `Scene` (the
// side's scene, nil without one), `YQ` and `Config`.
bool RegisterSide(LuaState* state, bool client, bool server, const char* who,
                  const std::shared_ptr<scene::Scene>& sideScene) {
    lua_State* L = state ? state->L() : nullptr;
    if (L == nullptr) {
        YQ_LOG_ERROR("{}::RegisterLua: the {}'s Lua state is not open", who, client ? "client" : "server");
        return false;
    }
    LuaReg_Studio(L, client, server);
    scene::Scene::SetLuaGlobal(L, sideScene);
    if (!state->InitLua())
        return false;
    YQ::SetGlobal(L);
    scene::ConfigMap::SetGlobal(L);
    return true;
}

} // namespace

bool Client::InitLua(const FilePath& tessaryFolder, const FilePath& systemScriptsFolder) {
    // Requests in flight hold references into the old state: drop them while it lives.
    http_.Reset();
    ++scriptsVersion_;
    // The state object stays (the client scene holds it); its Lua state is replaced.
    DropScreenLabelTables();
    mLuaState->CloseLua();
    // Servers' scripts run here: debug.traceback is all they get of the debug library.
    mLuaState->SetAllowDebugLibrary(false);
    mTessaryFolder = tessaryFolder;
    mScriptSysFolder = systemScriptsFolder;
    ApplyGCModeOption(*mLuaState);
    // The program's own opening, with the fill the application's shell installs.
    return OpenClientLua([](Client& client) { return client.RegisterLua(); });
}

// The client has no scene of its own yet: its scripts see `Scene` as nil.
bool Client::RegisterLua() { return RegisterSide(mLuaState.get(), true, false, "Client", nullptr); }

// The server opens and closes its own state; the application fills it on each open.
// The server's scene, when it has one, is its scripts' `Scene` after every (re)open.
bool FillServerLuaState(Server& server) {
    return RegisterSide(server.GetLuaState(), false, true, "Server", server.GetScene());
}

bool Server::InitLua(const FilePath& tessaryFolder, const FilePath& systemScriptsFolder) {
    SetLuaApiRegistration([](Server& s) { return FillServerLuaState(s); });
    SetTessaryFolder(tessaryFolder);
    SetSystemScriptsFolder(systemScriptsFolder);
    ApplyGCModeOption(*luaState);
    RegisterLua();
    return luaState->IsOpen() && IsLuaApiRegistered();
}

} // namespace yq::studio
