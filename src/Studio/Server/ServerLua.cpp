// The "Server" class of the server's Lua state.

#include "Studio/Server/Server.h"

#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"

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

} // namespace yq::studio
