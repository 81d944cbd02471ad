// Fuzz target: remote window calls as a hostile server sends them, received by the
// client's UI over a fixture window whose script has handlers that take arguments,
// raise, and delete the window itself. The input:
//   byte 0  the function name: one of the fixture's handlers, its life-cycle entries
//           ("Init", "Start", "Update", "RPC"), or a name the window lacks
//   byte 1  bit 0: a window id no window has; bit 1: run a UI frame afterwards
//   rest    the argument bytes (the "MUIRpc" chunk's encoding)
// The life-cycle entries must never run from here, unreadable bytes must be dropped,
// and a crash, a hang, a sanitizer report or an exception leaving the UI is a finding.

#include "Studio/Client/Client.h"
#include "FuzzClientSetup.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/Script.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace yq;
namespace fs = std::filesystem;

namespace {

constexpr const char* kScript = R"(
local W = {}
function W:Init() inits = (inits or 0) + 1 end
function W:Start() starts = (starts or 0) + 1 end
function W:Update() updates = (updates or 0) + 1 end
function W:Take(...) taken = select('#', ...) end
function W:Raise(...) error('handler failed') end
function W:Gone() UI:DeleteWindow(self.window) end
return W
)";

struct Fixture {
    studio::Client* client = nullptr;
    std::shared_ptr<Asset> script;
};

Fixture& TheFixture() {
    static Fixture f = [] {
        Fixture made;
        fs::path root;
        studio::ClientShell shell = fuzz::ClientShellUnderTemp("fuzz-mui-receive-rpc", root);
        fuzz::FillClientLuaWithUI(shell);
        studio::Client::SetShell(shell);
        fs::create_directories(root / "app" / "UI");
        const fs::path file = root / "app" / "UI" / "Fixture.lua";
        std::ofstream(file) << kScript;
        Assets::AddSource((root / "app").string(), "App Data", false, false, true, true);
        made.script = Assets::UpdateAssetByFile(file.string(), 1, std::string(), Guid(), true);
        made.client = new studio::Client();
        made.client->Init(false);
        return made;
    }();
    return f;
}

// The fixture window, made again when an input deleted it.
std::shared_ptr<ui::Window> FixtureWindow(Fixture& f) {
    ui::UI& ui = *f.client->GetUI();
    if (std::shared_ptr<ui::Window> w = ui.FindWindow("fixture"))
        return w;
    std::shared_ptr<ui::Window> w = ui.CreateWindowFromLuaFile(AssetLink(f.script));
    if (w)
        w->name = "fixture";
    return w;
}

int CheckedGlobal(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    const int v = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kNames[] = {"Take", "Raise", "Gone", "Init", "Start", "Update", "RPC", "Missing", ""};
    Fixture& f = TheFixture();
    if (size < 2 || !f.client || !f.script)
        return 0;
    std::shared_ptr<ui::Window> w = FixtureWindow(f);
    if (!w)
        return 0;
    ui::UI& ui = *f.client->GetUI();
    lua_State* L = f.client->GetLuaState()->L();
    const int inits = CheckedGlobal(L, "inits"), starts = CheckedGlobal(L, "starts");
    const std::string fn = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    const Guid id = (data[1] & 1) ? Guid(7, 7) : w->remoteGuid;
    const std::string args(reinterpret_cast<const char*>(data + 2), size - 2);
    ui.ReceiveRemoteRpc(id, fn, args);
    if (data[1] & 2)
        ui.Update(800, 600);
    // The server never re-runs a window's life cycle.
    if (CheckedGlobal(L, "inits") != inits || (!(data[1] & 2) && CheckedGlobal(L, "starts") != starts))
        std::abort();
    lua_settop(L, 0);
    return 0;
}
