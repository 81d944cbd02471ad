#pragma once
// The registration order of a Lua state: every engine class, global table and
// exported enum, each with its documentation record, in one fixed order.

#include <cstdint>
#include <vector>

struct lua_State;

namespace yq::studio {

// Fills a freshly opened Lua state: logs "Register Lua Classes", opens a
// documentation pass, registers the core step (value types, command line, input,
// image, ... and the Time record), the scene, script, query and shape classes, the
// side-gated rows, YQ, Server and Client, exports the application's enum tables and
// checks the documentation pass. The client calls it with (true, false), the server
// with (false, true).
//
// Nothing is caught: the first failing registration leaves at once (what was bound
// before it stays), and the enum tables and the final check do not run. A second
// call on one state therefore fails at its first class. The documentation pass is
// process-wide: passes must not run at the same time.
void LuaReg_Studio(lua_State* L, bool client, bool server);

class Server;
// Fills a server's freshly opened Lua state: the registration order with the server's
// flags, the error handler and the globals YQ and Config (SideLuaSetup.cpp).
bool FillServerLuaState(Server& server);

// The application enums exported as global tables, in export order.
const std::vector<std::uint16_t>& ExportedAppEnumIds();

} // namespace yq::studio
