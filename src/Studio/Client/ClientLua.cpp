// The "Client" class of the client's Lua state.

#include "Studio/Client/Client.h"

#include "Core/Script/LuaUsertype.h"
#include "Core/Script/Script.h"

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

} // namespace yq::studio
