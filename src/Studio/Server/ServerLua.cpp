// The server's Lua set-up and its "Server" class.

#include "Studio/Server/Server.h"

#include "Core/File/FilePath.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"
#include "Core/Thread/Logging.h"
#include "Studio/App/LuaRegStudio.h"
#include "Studio/App/YQ.h"

#include <exception>

namespace yq::studio {

namespace {
constexpr std::uint16_t kServerTypeId = 800;
} // namespace

void RegisterServerLuaClass(lua_State* L, bool server) {
    if (!server)
        return;
    // Scripts reach the server through the scene later; no member works yet.
    CreateYQUsertype<Server>(L, "Server", kServerTypeId);
    LuaDocClass doc("Server", true, false, false);
    doc.Register(L);
}

bool Server::InitLua(const FilePath& tessaryFolder, const FilePath& systemScriptsFolder) {
    luaState_ = std::make_unique<LuaState>(true, &clientIds_);
    if (!luaState_->OpenLua(tessaryFolder, systemScriptsFolder))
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
