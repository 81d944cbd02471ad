// Fuzz target: arbitrary script text run in the client's own Lua state, opened the
// way the program opens it for a server's scripts (every class, global and enum table
// of the registration order, the error handler, the shipped bootstrap script, the
// system-script mode left, the debug library reduced), under the program's limits
// made smaller. Each input gets a freshly reopened state (the client's Lua reload),
// runs as a chunk, then once through the scripts' `Callbacks.Update`, and ends by
// reopening the state (an input that does not compile runs none of it, and leaves the
// state fresh for the next). Whatever the
// script does ends in a Lua error or a result; a crash, an abort, a hang or a
// sanitizer report is a fault of the binding layer, the classes or the limits.
// What an input costs: the reopening of the state, the client's registration of every
// class with its documentation records (a third of the time under the sanitizers,
// string copies traced compare by compare), libFuzzer's feature bookkeeping of all
// that code (a fifth) and its leak check of inputs that end holding more than they
// began (a ninth); the script itself is little. About 85 inputs a second with four
// other targets beside it. It cannot be much less while every input needs a state
// opened afresh (below); a cheaper registration is what would speed it up.

#include "FuzzClientSetup.h"
// The client's fill (`Client::RegisterLua`) lives with the registration order.
#include "Studio/App/LuaRegStudio.h"
#include "Studio/App/RegisterTypes.h"
#include "Studio/Client/Client.h"

#include "Core/Asset/Assets.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaState.h"
#include "Core/Thread/Logging.h"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

using namespace yq;

namespace {

// The program's limits, smaller: a script that runs into them ends sooner.
constexpr lua::Limits kLimits{std::size_t(64) << 20, 2'000'000, 1'000'000};

studio::Client& TheClient() {
    static studio::Client* client = [] {
        Logging::Init("fuzz", 0, false, 1);
        try {
            studio::RegisterTypes();
        } catch (const std::exception&) {
            std::abort(); // the program's own registration must not fail
        }
        std::filesystem::path root;
        studio::ClientShell shell = fuzz::ClientFoldersUnderTemp("fuzz-script", root);
        fuzz::CopyShippedSystemScripts(root);
        // As the application's shell: the registration order, the error handler, YQ and Config.
        shell.fillLua = [](studio::Client& c) { return c.RegisterLua(); };
        studio::Client::SetShell(shell);
        Assets::AddSource((root / "app").string(), "App Data", false, false, true, true);
        auto* c = new studio::Client();
        c->Init(false);
        return c;
    }();
    return *client;
}

// A state that ran a script cannot be reused: the script may have changed whatever it
// reaches (globals, the classes' tables and metatables, the string metatable, the
// upvalues of the shipped scripts' functions, the collector's mode) and the client's
// own state behind them (objects, windows, labels, requests), and only a reopened state
// is a known one. So an input whose chunk ran ends by reopening the state (closing the
// old one runs its finalizers within that input, and frees what it allocated). A chunk
// that does not compile runs nothing: the state it was offered stays fresh for the next
// input, and only the parser's garbage is collected. The reopening (the registration
// of every class with the check of its documentation records) is most of an input's
// cost, and libFuzzer runs an input that ends holding more allocations than it began
// with a second time, with a leak check over the whole heap.
bool gOpened = false;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    studio::Client& client = TheClient();
    if (!gOpened) {
        // The reload a new server's scripts get: the old state closes, a new one opens.
        client.ReloadClientLua();
        gOpened = true;
    }
    LuaState& state = *client.GetLuaState();
    lua_State* L = state.L();
    if (L == nullptr || lua_getglobal(L, "Client") == LUA_TNIL)
        std::abort(); // the state did not open as the program's
    lua_settop(L, 0);
    lua::SetLimits(L, kLimits);
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (luaL_loadbufferx(L, text.data(), text.size(), "=fuzz", "t") != LUA_OK) {
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        return 0;
    }
    (void)lua::EnginePCall(L, 0, 0, 0);
    lua_settop(L, 0);
    // An engine entry of its own, as every frame gives the scripts, under a frame's budget.
    state.BeginFrame();
    state.CallbackUpdate(1.0 / 60.0);
    lua_settop(L, 0);
    // The next input gets a freshly reopened state.
    client.ReloadClientLua();
    return 0;
}
