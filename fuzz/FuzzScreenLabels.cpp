// Fuzz target: screen labels as a hostile client script drives them. The input is a
// little program, one operation per byte (at most 64):
//   0  Client:WriteToScreen in a positional form (5 to 8 arguments), any float bits
//   1  the table form with a parameter table built from the input (names the label
//      reads, label properties, text effects, odd keys; nested and self-referencing
//      tables, functions, a table whose __index raises)
//   2  the late update's label step with a frame time, window size, UI scale and view
//      panel taken from the input
//   3  a full garbage collection
//   4  a reload of the client's Lua state (once per input)
// A Lua error of a call is the script's; a crash, a hang, a sanitizer report or an
// exception leaving the client is a finding. Each input ends with every label expired
// and the state's garbage collected, so that what the input allocated is released
// within it: libFuzzer runs an input that ends holding more allocations than it began
// with a second time, with a leak check over the whole heap, which cost more than the
// input itself.
//
// What an input costs is the client's own work, not the input's size: a reload makes
// the client's Lua state anew with the client's and the UI's whole registration, as a
// reload in the program does; a full collection (operation 3, and the one every input
// ends with) walks a state that holds all of those bindings; a label step lays the UI
// out for the window and scale the input gives. Those set the rate (87 inputs a second
// in CI); each is a path a hostile script reaches, which is what the target drives, and
// the closing collection is what keeps libFuzzer's whole-heap leak check away.

#include "Studio/Client/Client.h"
#include "FuzzClientSetup.h"

#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/CoreTypes.h"
#include "Core/Script/FrameClock.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/Script.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Thread/Logging.h"
#include "Core/YQType.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

using namespace yq;
namespace fs = std::filesystem;

namespace {

bool gNested = false;

studio::Client& TheClient() {
    static studio::Client* client = [] {
        fs::path root;
        studio::ClientShell shell = fuzz::ClientShellUnderTemp("fuzz-screen-labels", root);
        fuzz::FillClientLuaWithUI(shell);
        shell.nestedViewportActive = [] { return gNested; };
        studio::Client::SetShell(shell);
        auto* c = new studio::Client();
        c->Init(false);
        return c;
    }();
    return *client;
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool More() const { return at < size; }
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    float Float() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = (bits << 8) | Byte();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // A small float most of the time, any bit pattern sometimes.
    float Number() {
        const std::uint8_t k = Byte();
        if (k < 200)
            return static_cast<float>(k) / 50.0f - 1.0f;
        return Float();
    }
    std::string Text() {
        const std::size_t n = Byte() % 24;
        std::string s;
        for (std::size_t i = 0; i < n && More(); ++i)
            s += static_cast<char>(Byte());
        return s;
    }
};

constexpr const char* kKeys[] = {"anchor",   "color",     "size",       "time",        "outlineColor", "outlineWidth",
                                 "fontBold", "text",      "textAlign",  "fontSize",    "bevel",        "revealSpeed",
                                 "pattern",  "layers",    "misspelt",   "textColor",   "visible",      "shadow"};

// Pushes a value built from the input; `self` is the stack index of the table being
// built (for self references).
void PushValue(lua_State* L, Reader& r, int depth, int self);

void PushTable(lua_State* L, Reader& r, int depth) {
    lua_createtable(L, 0, 4);
    const int t = lua_gettop(L);
    const int n = r.Byte() % 8;
    for (int i = 0; i < n && r.More(); ++i) {
        const std::uint8_t k = r.Byte();
        if (k < 180)
            lua_pushstring(L, kKeys[k % std::size(kKeys)]);
        else if (k < 220)
            lua_pushinteger(L, k - 200);
        else {
            const std::string s = r.Text();
            lua_pushlstring(L, s.data(), s.size());
        }
        PushValue(L, r, depth + 1, t);
        if (lua_isnil(L, -2) || (lua_type(L, -2) == LUA_TNUMBER && std::isnan(lua_tonumber(L, -2))))
            lua_pop(L, 2);
        else
            lua_rawset(L, t);
    }
}

void PushValue(lua_State* L, Reader& r, int depth, int self) {
    lua_checkstack(L, 8);
    switch (r.Byte() % 11) {
    case 0: lua_pushnil(L); return;
    case 1: lua_pushboolean(L, r.Byte() & 1); return;
    case 2: lua_pushnumber(L, r.Number()); return;
    case 3: {
        const std::string s = r.Text();
        lua_pushlstring(L, s.data(), s.size());
        return;
    }
    case 4: lua::Push(L, TVector2<float>(r.Number(), r.Number())); return;
    case 5: lua::Push(L, Colorf(r.Number(), r.Number(), r.Number(), r.Number())); return;
    case 6:
        if (depth < 4)
            PushTable(L, r, depth);
        else
            lua_pushnil(L);
        return;
    case 7:
        if (self > 0)
            lua_pushvalue(L, self);
        else
            lua_pushnil(L);
        return;
    case 8: luaL_dostring(L, "return function() end"); return;
    case 9: luaL_dostring(L, "return setmetatable({}, { __index = function() error('raised') end })"); return;
    default: lua_pushinteger(L, static_cast<lua_Integer>(r.Byte()) << 56); return;
    }
}

// Calls Client:WriteToScreen with the values pushed after it by `pushArgs`.
template <class PushArgs>
void CallWrite(lua_State* L, PushArgs&& pushArgs) {
    const int top = lua_gettop(L);
    lua_checkstack(L, 16);
    lua_getglobal(L, "Client");
    lua_getfield(L, -1, "WriteToScreen");
    lua_insert(L, -2);
    const int before = lua_gettop(L);
    pushArgs();
    lua_pcall(L, lua_gettop(L) - before + 1, 0, 0);
    lua_settop(L, top);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    studio::Client& client = TheClient();
    Reader r{data, size};
    FrameClock& clock = GetFrameClock();
    bool reloaded = false;
    for (int op = 0; op < 64 && r.More(); ++op) {
        lua_State* L = client.GetLuaState()->L();
        if (L == nullptr)
            break;
        switch (r.Byte() % 5) {
        case 0:
            CallWrite(L, [&] {
                const std::string text = r.Text();
                lua_pushlstring(L, text.data(), text.size());
                lua::Push(L, TVector2<float>(r.Number(), r.Number()));
                lua::Push(L, TVector2<float>(r.Number(), r.Number()));
                lua::Push(L, Colorf(r.Number(), r.Number(), r.Number(), r.Number()));
                lua_pushnumber(L, r.Number());
                const int extra = r.Byte() % 4;
                if (extra > 0)
                    lua::Push(L, Colorf(r.Number(), r.Number(), r.Number(), r.Number()));
                for (int i = 1; i < extra; ++i)
                    lua_pushnumber(L, r.Number());
            });
            break;
        case 1:
            CallWrite(L, [&] {
                const std::string text = r.Text();
                lua_pushlstring(L, text.data(), text.size());
                lua::Push(L, TVector2<float>(r.Number(), r.Number()));
                PushTable(L, r, 0);
            });
            break;
        case 2: {
            clock.timeScale = r.Byte() & 1;
            clock.deltaTime = r.Number();
            clock.realDeltaTime = r.Number();
            client.OnWindowResize(r.Byte() * 16, r.Byte() * 16, 0, 0, 0, 0);
            client.GetUI()->SetUserScale(r.Number());
            gNested = r.Byte() & 1;
            // The view panel where the input puts it, laid out by the UI (hidden by an
            // empty rectangle).
            if (ui::Widget* view = client.GetUI()->FindDockSpace()) {
                const float x = r.Number() * 500, y = r.Number() * 500;
                const float w = r.Number() * 500, h = r.Number() * 500;
                view->SetVisible(w > 0 && h > 0);
                view->frame.SetPosAndType({x, y}, ui::UIPosType::Fixed);
                view->frame.SetSize({w, h}, ui::UISizeType::Units, ui::UISizeType::Units);
            }
            client.GetUI()->Update(client.GetWindowWidth(), client.GetWindowHeight());
            client.UpdateScreenLabels();
            break;
        }
        case 3: lua_gc(L, LUA_GCCOLLECT, 0); break;
        default:
            if (!reloaded)
                client.ReloadClientLua();
            reloaded = true;
            break;
        }
    }
    // Every label expires: the next input starts from an empty store.
    clock.timeScale = 1.0;
    clock.deltaTime = std::numeric_limits<double>::infinity();
    client.UpdateScreenLabels();
    if (!client.GetScreenLabels().empty())
        __builtin_trap();
    clock.deltaTime = 0.0;
    if (lua_State* L = client.GetLuaState()->L())
        lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
