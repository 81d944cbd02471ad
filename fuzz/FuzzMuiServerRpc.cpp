// Fuzz target: remote window calls as a hostile client sends them, received by the
// server half of a window (the program's types registered, the window's script run in
// a server Lua state). The input:
//   byte 0  the function name: one of the window's handlers, a name the server keeps to
//           itself ("SvStart", "Update", "RPC", "onServer", "onClient", "__index"), a
//           global function, or a name the window lacks
//   byte 1  bit 0: a window id the client never opened; bit 1: run a server tick
//           afterwards; bit 2: hide the window first; bit 3: a client id of 2^63 and up
//   rest    the argument bytes (the "MUIRpc" chunk's encoding)
// The reserved names and globals must never run from here, unreadable bytes must be
// dropped, and a crash, a hang, a sanitizer report or an exception leaving the server
// context is a finding.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/Script/LuaState.h"
#include "Studio/App/RegisterTypes.h"
#include "Studio/Server/MUIServerContext.h"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace yq;
namespace fs = std::filesystem;

namespace {

constexpr const char* kErrorHandler = "function __callSafely(f, ...) return f(...) end\n";

constexpr const char* kScript = R"(
local W = {serverRpc = true}
function W:SvStart() starts = (starts or 0) + 1 end
function W:Update(dt) updates = (updates or 0) + 1 end
function W:Take(...) taken = select('#', ...) end
function W:Raise(...) error('handler failed') end
function W:Echo(...) self:RPC('Echo', ...) end
function Global() globals = (globals or 0) + 1 end
return W
)";

struct Fixture {
    std::unique_ptr<LuaState> state;
    std::vector<std::uint64_t> clients{7};
    std::unique_ptr<studio::MUIServerContext> context;
    AssetLink script;
};

Fixture& TheFixture() {
    static Fixture f = [] {
        Fixture made;
        studio::RegisterTypes();
        char pattern[] = "/tmp/yq-fuzz-mui-server-XXXXXX";
        const char* dir = mkdtemp(pattern);
        const fs::path root = dir ? dir : "/tmp/yq-fuzz-mui-server";
        fs::create_directories(root / "Sys");
        fs::create_directories(root / "Tessary" / "UI");
        std::ofstream(root / "Sys" / "errorHandler.lua") << kErrorHandler;
        const fs::path file = root / "Tessary" / "UI" / "Fuzz.lua";
        std::ofstream(file) << kScript;
        Assets::AddSource((root / "Sys").string(), "App Data", false, false, true, false);
        Assets::AddSource((root / "Tessary").string(), "Tessary", false, false, true, false);
        std::shared_ptr<Asset> asset = Assets::FindAssetByFullPath(file.string());
        if (!asset)
            asset = Assets::UpdateAssetByFile(file.string(), 1, std::string(), Guid(), false);
        if (!asset)
            std::abort();
        asset->sidecar.uiWindows = {"Fuzz"};
        made.script = AssetLink(asset);
        made.state = std::make_unique<LuaState>(true, &made.clients);
        if (!made.state->OpenLua(FilePath::FromUtf8((root / "Tessary").string()),
                                 FilePath::FromUtf8((root / "Sys").string())) ||
            !made.state->InitLua())
            std::abort();
        made.context = std::make_unique<studio::MUIServerContext>();
        made.context->Bind(made.state.get());
        made.context->SetClientId(7);
        return made;
    }();
    return f;
}

int Global(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    const int v = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return v;
}

const Guid kWindow(0x51, 0x52);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kNames[] = {"Take",     "Raise",    "Echo",    "SvStart", "Update", "RPC",
                                         "onServer", "onClient", "__index", "Global",  "Missing", ""};
    Fixture& f = TheFixture();
    if (size < 2)
        return 0;
    studio::MUIServerContext& context = *f.context;
    if (!context.FindWindow(kWindow) && !context.OpenWindow(kWindow, f.script))
        std::abort();
    lua_State* L = f.state->L();
    const int starts = Global(L, "starts"), updates = Global(L, "updates"), globals = Global(L, "globals");
    const std::string fn = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    const Guid id = (data[1] & 1) ? Guid(9, 9) : kWindow;
    context.SetWindowVisible(kWindow, (data[1] & 4) == 0);
    const std::uint64_t client = (data[1] & 8) ? (std::uint64_t(1) << 63) + data[0] : 7;
    const std::string args(reinterpret_cast<const char*>(data + 2), size - 2);
    context.ReceiveRpc(id, fn, args, client);
    // The client reaches neither the life cycle nor the globals.
    if (Global(L, "starts") != starts || Global(L, "updates") != updates || Global(L, "globals") != globals)
        std::abort();
    if (data[1] & 2)
        context.Update(1.0 / 60.0);
    context.TakeOutgoingRpcs();
    lua_settop(L, 0);
    return 0;
}
