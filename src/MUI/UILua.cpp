// The UI's Lua registration: the global UI table, UINoValue and the UI enum tables.

#include "MUI/UITypes.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaBareClass.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace yq::ui {

namespace {
// UIRelativeTo, UISizeType, UIPropertyMode, UITextAlign, UIInputType, UIButtonType,
// UISliderType, UILabelType and WidgetEvent, in export order. The alignment,
// justification, overflow and texture-scale enums (411, 412, 413, 408) have no name in
// the type registry's name table, so they have no global to go under.
constexpr std::uint16_t kUIEnums[] = {410, 401, 402, 403, 405, 406, 407, 409, 404};

using WindowPtr = std::shared_ptr<Window>;

// nil is the caller's missing window; a window of another UI (or deleted) does nothing.
WindowPtr Require(UI& ui, Window* w, const char* member) {
    if (!w)
        throw lua::LuaErrorText{std::string("UI::") + member + ": must specify window"};
    for (const WindowPtr& own : ui.GetWindows())
        if (own.get() == w)
            return own;
    return std::shared_ptr<Window>(std::shared_ptr<Window>(), w); // not owned: no effect below
}

WindowPtr Made(WindowPtr w) {
    if (!w)
        throw lua::LuaErrorText{"UI::AddWindow: too many windows (at most " + std::to_string(UI::kMaxWindows) + ")"};
    w->createdByScript = true;
    return w;
}

// The window members scripts use to make and drive windows, remote ones included.
void BindUI(lua_State* L) {
    auto ut = CreateYQUsertype<UI>(L, "UI", 314);
    ut.Method(
        "AddWindow", [](UI& ui) { return Made(ui.CreateWindow(std::string())); },
        [](UI& ui, const std::string& name) { return Made(ui.CreateWindow(name)); },
        [](UI& ui, const lua::LuaRef& luaFile) {
            std::shared_ptr<Asset> asset = Lua::GetAssetArg(luaFile, 152);
            if (!asset)
                throw lua::LuaErrorText{"UI::AddWindow: failed to create a window from the LuaFile asset"};
            WindowPtr w = ui.CreateWindow(std::string());
            Made(w);
            w->SetLuaFile(AssetLink(asset));
            return w;
        });
    ut.Method("DeleteWindow", [](UI& ui, Window* w) { ui.DestroyWindow(Require(ui, w, "DeleteWindow")); });
    ut.Method("OpenWindow", [](UI& ui, Window* w) { ui.ShowWindow(Require(ui, w, "OpenWindow")); },
              [](UI& ui, const std::string& name) {
                  WindowPtr w = ui.FindWindow(name);
                  if (!w)
                      throw lua::LuaErrorText{"UI::OpenWindow: invalid window name: " + name};
                  ui.ShowWindow(w);
              });
    ut.Method("CloseWindow", [](UI& ui, Window* w) { ui.HideWindow(Require(ui, w, "CloseWindow")); });
    ut.Method("WindowByName", [](UI& ui, const std::string& name) { return ui.FindWindow(name); });
    ut.Method("GetWindows", [](UI& ui, lua_State* S) {
        const auto& windows = ui.GetWindows();
        lua::EnsureStack(S, 3);
        lua_createtable(S, static_cast<int>(windows.size()), 0);
        lua_Integer i = 0;
        for (const WindowPtr& w : windows) {
            lua::Push(S, w);
            lua_rawseti(S, -2, ++i);
        }
        return lua::StackReturn{1};
    });
    LuaDocClass doc("UI", false, true, false);
    doc.Functions({
        {"AddWindow", {"nameOrLuaAsset : string|Asset?"}, {"Window"},
         "Creates a new runtime top-level window (ad-hoc). Pass a string to set its name+title, or a LuaFile Asset "
         "(or AssetLink) to create the window running that script; any other value is a Lua error."},
        {"DeleteWindow", {"window : Window"}, {}, "Deletes a window."},
        {"GetWindows", {}, {"Window[]"}, "Returns the top-level windows."},
        {"WindowByName", {"name : string"}, {"Window?"}, "Returns the first window with that name."},
        {"OpenWindow", {"window : Window|string"}, {}, "Opens (shows) a window."},
        {"CloseWindow", {"window : Window"}, {}, "Closes (hides) a window."},
    });
    doc.Register(L);

    auto win = CreateYQUsertype<Window>(L, "Window", 302);
    win.Property(
        "name", [](const Window& w) { return w.name; }, [](Window& w, const std::string& v) { w.name = v; });
    win.Property(
        "visible", [](const Window& w) { return w.visible; }, [](Window& w, bool v) { w.visible = v; });
    win.Readonly("remoteGuid", [](const Window& w) { return w.remoteGuid.ToString(); });
    LuaDocClass wdoc("Window", false, true, false);
    wdoc.Properties({{"name : string", "The window's name."},
                     {"visible : bool", "Whether the window shows."},
                     {"remoteGuid : string", "The id of the window's server half (read-only)."}});
    wdoc.Register(L);
}
} // namespace

void UI::LuaReg(lua_State* L, bool client) {
    if (!client)
        return;
    BindUI(L);
    LuaRegBareClass<UINoValue>(L, "UINoValue", 323, false, true);
    for (std::uint16_t id : kUIEnums)
        LuaRegEnumType(L, id);
}

} // namespace yq::ui
