// The client's and the server's Lua set-up: their state, filled through the
// application's registration order. Kept with the registration order (the client
// and server modules do not link the application shell).

#include "Core/CommandLine.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"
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

} // namespace

bool Client::InitLua(const FilePath& tessaryFolder, const FilePath& systemScriptsFolder) {
    // Requests in flight hold references into the old state: drop them while it lives.
    http_.Reset();
    ++scriptsVersion_;
    luaState_ = std::make_unique<LuaState>(false, nullptr);
    // Servers' scripts run here: debug.traceback is all they get of the debug library.
    luaState_->SetAllowDebugLibrary(false);
    tessaryFolder_ = tessaryFolder;
    systemScriptsFolder_ = systemScriptsFolder;
    ApplyGCModeOption(*luaState_);
    // Without a tessary the scripts' own folder is the system scripts: an empty folder
    // would make the whole file system the script root.
    const FilePath& scriptFolder = tessaryFolder.IsEmpty() ? systemScriptsFolder : tessaryFolder;
    if (!luaState_->OpenLua(scriptFolder, systemScriptsFolder))
        return false;
    try {
        return RegisterLua();
    } catch (const std::exception& e) {
        YQ_LOG_ERROR("Client Lua registration failed: {}", e.what());
        return false;
    }
}

bool Client::RegisterLua() {
    lua_State* L = luaState_ ? luaState_->L() : nullptr;
    if (L == nullptr) {
        YQ_LOG_ERROR("Client::RegisterLua: the client's Lua state is not open");
        return false;
    }
    LuaReg_Studio(L, true, false);
    if (!luaState_->InitLua())
        return false;
    YQ::SetGlobal(L);
    return true;
}

bool Server::InitLua(const FilePath& tessaryFolder, const FilePath& systemScriptsFolder) {
    // Requests in flight hold references into the old state: drop them while it lives.
    OnLuaReset();
    luaState_ = std::make_unique<LuaState>(true, &clientIds_);
    tessaryFolder_ = tessaryFolder;
    systemScriptsFolder_ = systemScriptsFolder;
    ApplyGCModeOption(*luaState_);
    // Without a tessary the scripts' own folder is the system scripts: an empty folder
    // would make the whole file system the script root.
    const FilePath& scriptFolder = tessaryFolder.IsEmpty() ? systemScriptsFolder : tessaryFolder;
    if (!luaState_->OpenLua(scriptFolder, systemScriptsFolder))
        return false;
    try {
        return RegisterLua();
    } catch (const std::exception& e) {
        YQ_LOG_ERROR("Server Lua registration failed: {}", e.what());
        return false;
    }
}

bool Server::RegisterLua() {
    lua_State* L = luaState_ ? luaState_->L() : nullptr;
    if (L == nullptr) {
        YQ_LOG_ERROR("Server::RegisterLua: the server's Lua state is not open");
        return false;
    }
    LuaReg_Studio(L, false, true);
    if (!luaState_->InitLua())
        return false;
    YQ::SetGlobal(L);
    return true;
}

} // namespace yq::studio
