#pragma once
// Set-up shared by the client's tests: files written into temporary folders, the type
// registration a client needs in a test process, the app-data system scripts a client
// boots from, and a Lua expression evaluated in a client's state.

#include "Studio/Client/Client.h"

#include "Core/CoreTypes.h"
#include "Core/File/TempDir.h"
#include "Core/Script/LuaState.h"
#include "Core/YQType.h"
#include "MUI/UITypes.h"

#include <lua.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace yq::studio::client_test {

inline void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The whole file, empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The core types once per process; a registration another test of the binary already
// ran refuses the second run, which is fine here.
inline void EnsureCoreTypes() {
    static const bool done = [] {
        try {
            YQTypeBuildNameMaps();
            RegisterCoreTypes();
        } catch (const std::exception&) {
        }
        return true;
    }();
    (void)done;
}

// The core types, the types a client's scene objects carry (801, 331) and, with
// `withUI`, the UI classes; each part at most once per process.
inline void EnsureClientTypes(bool withUI) {
    EnsureCoreTypes();
    if (withUI) {
        static const bool ui = [] {
            try {
                ui::UI::RegisterTypes();
            } catch (const std::exception&) {
                // Registered by another test of this binary.
            }
            return true;
        }();
        (void)ui;
    }
    static const bool objects = [] {
        for (std::uint16_t id : {std::uint16_t(801), std::uint16_t(331)}) {
            try {
                YQTypeInfo& t = YQTypeRegType(id);
                t.id = id;
                t.name = YQTypeGetName(id);
            } catch (const std::exception&) {
            }
        }
        // The Lua class takes its type id from the registry by the native type.
        YQTypeSetTagId(YQTypeTagOf<studio::Client>(), 801);
        return true;
    }();
    (void)objects;
}

// The system scripts a client boots from: the test data's error handler and a
// bootstrap script with the given text.
inline void WriteScriptSys(const test::TempDir& appData, const std::string& bootstrap) {
    const std::string sys = appData.Str("ScriptSys");
    std::filesystem::create_directories(sys);
    std::filesystem::copy_file(std::string(YQ_TEST_DATA_DIR) + "/ScriptSys/errorHandler.lua",
                               sys + "/errorHandler.lua");
    WriteText(sys + "/bootstrap.lua", bootstrap);
}

// tostring(expr) in the client's state, or "error: " and the message.
inline std::string Eval(Client& c, const std::string& expr) {
    lua_State* L = c.GetLuaState()->L();
    const std::string code = "return tostring(" + expr + ")";
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        std::string e = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "error: " + e;
    }
    std::string r = lua_tostring(L, -1);
    lua_pop(L, 1);
    return r;
}

// Shows the client UI's view panel at the window-pixel rectangle (left, top, right,
// bottom) the way a script places a widget (Fixed in the dock space, in UI units at
// the UI's scale), or hides it when the rectangle is empty, and lays the UI out for the
// client's window as its late update does.
inline void PlaceViewPanel(Client& c, std::array<float, 4> r) {
    ui::UI& ui = *c.GetUI();
    ui.EnsureDockSpace();
    ui.Update(c.GetWindowWidth(), c.GetWindowHeight());
    ui::Widget* view = ui.FindDockSpace();
    if (view == nullptr)
        return;
    const float s = ui.GetScale();
    view->SetVisible(r[0] < r[2] && r[1] < r[3]);
    view->frame.SetPosAndType({r[0] / s, r[1] / s}, ui::UIPosType::Fixed);
    view->frame.SetSize({(r[2] - r[0]) / s, (r[3] - r[1]) / s}, ui::UISizeType::Units, ui::UISizeType::Units);
    ui.Update(c.GetWindowWidth(), c.GetWindowHeight());
}

} // namespace yq::studio::client_test
