// The client's Lua set-up and its "Client" class.

#include "Studio/Client/Client.h"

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
constexpr std::uint16_t kClientTypeId = 801;
} // namespace

void RegisterClientLuaClass(lua_State* L, bool client) {
    if (!client)
        return;
    // Scripts reach the client through the scene later; no member works yet.
    CreateYQUsertype<Client>(L, "Client", kClientTypeId);
    LuaDocClass doc("Client", false, true, false);
    doc.Register(L);
}

bool Client::InitLua(const FilePath& tessaryFolder, const FilePath& systemScriptsFolder) {
    luaState_ = std::make_unique<LuaState>(false, nullptr);
    // Servers' scripts run here: debug.traceback is all they get of the debug library.
    luaState_->SetAllowDebugLibrary(false);
    if (!luaState_->OpenLua(tessaryFolder, systemScriptsFolder))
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

} // namespace yq::studio
