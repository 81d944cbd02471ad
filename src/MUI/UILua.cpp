// The UI's Lua registration: the global UI table, UINoValue and the UI enum tables.

#include "MUI/UITypes.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaAssetArgs.h"
#include "Core/Script/LuaClass.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/Math/Color.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <fmt/format.h>
#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq::ui {

namespace {
// UIRelativeTo, UISizeType, UIPropertyMode, UITextAlign, UIInputType, UIButtonType,
// UISliderType, UILabelType and WidgetEvent, then the alignment, justification,
// overflow and texture-scale enums, in export order.
constexpr std::uint16_t kUIEnums[] = {410, 401, 402, 403, 405, 406, 407, 409, 404, 411, 412, 413, 408};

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

// The widget a member's argument holds; null for a missing argument or another value.
Widget* WidgetArg(const lua::VarArgs& a, int i) {
    return i < a.count ? Widget::GetWidgetFromLuaObj(a.L, a.first + i) : nullptr;
}

// A table or userdata argument must be a widget; anything else stands for none.
Widget* OptionalWidgetArg(const lua::VarArgs& a, const char* error) {
    const int t = a.count > 0 ? lua_type(a.L, a.first) : LUA_TNONE;
    if (t != LUA_TTABLE && t != LUA_TUSERDATA)
        return nullptr;
    Widget* w = Widget::GetWidgetFromLuaObj(a.L, a.first);
    if (!w)
        throw lua::LuaErrorText{error};
    return w;
}

Widget* RequireWidget(const lua::VarArgs& a, int i, const char* error) {
    Widget* w = WidgetArg(a, i);
    if (!w)
        throw lua::LuaErrorText{error};
    return w;
}

lua::StackReturn PushWidget(lua_State* L, const std::shared_ptr<Widget>& w) {
    lua::EnsureStack(L, 2);
    Widget::GetSelfIntoLuaObj(w, L);
    return lua::StackReturn{1};
}

bool BoolArg(const lua::VarArgs& a, int i, bool fallback) {
    return i < a.count && !lua_isnil(a.L, a.first + i) ? lua_toboolean(a.L, a.first + i) != 0 : fallback;
}

// AddWidget and the typed creators: (parent, putInside, front) from argument `at` on.
std::shared_ptr<Widget> AddTyped(UI& ui, std::uint16_t type, const lua::VarArgs& a, int at, bool putInside,
                                 bool front) {
    Widget* parent = RequireWidget(a, at, "UI::AddWidget: must specify target widget");
    if (putInside && !UI::IsContainer(parent))
        throw lua::LuaErrorText{"UI::AddWidget: target widget must be container when 'putInside' was specified"};
    return ui.AddWidget(type, parent, putInside, front);
}

void BindWidgetCreator(LuaClass<UI>& cls, const char* member, std::uint16_t type, const char* result,
                       const char* text) {
    cls.Fn(member, {{"parent : Widget", "name : string?"}, {result}, text},
           [type](UI& ui, lua::VarArgs a) {
               std::shared_ptr<Widget> w = AddTyped(ui, type, a, 0, true, false);
               if (w && a.count >= 2 && lua_type(a.L, a.first + 1) == LUA_TSTRING) {
                   std::size_t n = 0;
                   const char* name = lua_tolstring(a.L, a.first + 1, &n);
                   if (n > 0)
                       w->name.assign(name, n);
               }
               return PushWidget(a.L, w);
           });
}

// A frame's identity for debugging views: a number counted per frame seen, never its
// address (scripts come from servers; an address helps an attacker). The numbers only
// tell frames apart; the table forgets them all when it grows large.
std::uint64_t FrameNumber(const UIFrame* frame) {
    static std::unordered_map<const UIFrame*, std::uint64_t> numbers;
    static std::uint64_t next = 1;
    if (!frame)
        return 0;
    if (numbers.size() >= 4096)
        numbers.clear();
    auto [it, added] = numbers.emplace(frame, next);
    if (added)
        ++next;
    return it->second;
}

std::string EnumName(std::uint16_t type, std::int64_t value) {
    if (const YQTypeInfo* info = YQTypeGetInfo(type)) {
        auto it = info->enumByValue.find(value);
        if (it != info->enumByValue.end())
            return it->second;
    }
    return std::to_string(value);
}

// "Hovered Frame", value, "Focused Frame", value, ...: the hovered frame's layout.
lua::StackReturn PushFrameInfo(UI& ui, lua_State* L) {
    lua::EnsureStack(L, 4);
    lua_newtable(L);
    const UIFrame* f = ui.hoveredFrame;
    if (!f)
        return lua::StackReturn{1};
    lua_Integer n = 0;
    auto add = [&](const char* key, const std::string& value) {
        lua_pushstring(L, key);
        lua_rawseti(L, -2, ++n);
        lua_pushlstring(L, value.data(), value.size());
        lua_rawseti(L, -2, ++n);
    };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    auto pair = [](TVector2<float> v) { return UI::FormatVec2(v.x, v.y); };
    auto colour = [](Colori c) {
        return FormatColorBytes(static_cast<std::uint32_t>(c.r) | static_cast<std::uint32_t>(c.g) << 8 |
                                static_cast<std::uint32_t>(c.b) << 16 | static_cast<std::uint32_t>(c.a) << 24);
    };
    add("Hovered Frame", std::to_string(FrameNumber(f)));
    add("Focused Frame", "0");
    const std::shared_ptr<Widget> hovered = ui.GetHoveredWidget();
    add("Widget", hovered ? YQTypeGetName(hovered->GetType()) : std::string("nil"));
    add("Visible", flag(f->Visible));
    add("EndLine", flag(f->EndLine));
    add("Children", std::to_string(f->Children.size()));
    add("PosType", EnumName(400, static_cast<std::int64_t>(f->PosType)));
    add("Pos", pair(f->Pos));
    add("SizeTypeX", EnumName(401, static_cast<std::int64_t>(f->SizeTypeX)));
    add("SizeTypeY", EnumName(401, static_cast<std::int64_t>(f->SizeTypeY)));
    add("Size", pair(f->Size));
    add("MarginType", EnumName(402, static_cast<std::int64_t>(f->MarginType)));
    add("Margin", pair(f->Margin));
    add("PaddingType", EnumName(402, static_cast<std::int64_t>(f->PaddingType)));
    add("Padding", pair(f->Padding));
    add("Gap", pair(f->Gap));
    add("BGColor", colour(f->BGColor));
    add("BorderColor", colour(f->BorderColor));
    add("FrameColor", colour(f->FrameColor));
    add("Rect", UI::FormatRect(f->Rect.x0, f->Rect.y0, f->Rect.x1, f->Rect.y1));
    add("NextLineY", fmt::format("{:f}", f->NextLineY));
    return lua::StackReturn{1};
}

// A widget as the debugging views name it: its type name, and its name in quotes.
std::string WidgetLabel(const Widget& w) {
    std::string text = YQTypeGetName(w.GetType());
    if (!w.name.empty())
        text += " '" + w.name + "'";
    return text;
}

// "Name", value, "ID", value, ...: the hovered widget's state and bindings.
lua::StackReturn PushWidgetInfo(UI& ui, lua_State* L) {
    lua::EnsureStack(L, 4);
    lua_newtable(L);
    const std::shared_ptr<Widget> w = ui.GetHoveredWidget();
    if (!w)
        return lua::StackReturn{1};
    lua_Integer n = 0;
    auto add = [&](const char* key, const std::string& value) {
        lua_pushstring(L, key);
        lua_rawseti(L, -2, ++n);
        lua_pushlstring(L, value.data(), value.size());
        lua_rawseti(L, -2, ++n);
    };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    add("Name", w->name);
    add("ID", std::to_string(static_cast<std::uint32_t>(w->id)));
    add("Visible", flag(w->visible));
    add("Enabled", flag(w->enabled));
    add("Selected", flag(w->selected));
    add("Hovered", flag(true));
    add("Focused", flag(ui.GetFocusedWidget() == w));
    add("ShowNoValue", flag(w->showNoValue));
    add("BgFrame", flag(w->bgFrame));
    add("FontSize", fmt::format("{:f}", w->fontSize));
    add("Children", std::to_string(w->GetChildren().size()));
    if (w->intVar != 0)
        add("IntVar", std::to_string(w->intVar));
    if (const Widget* parent = w->GetParent())
        add("ParentWidget", WidgetLabel(*parent));
    if (w->linkWidget)
        add("LinkWidget", WidgetLabel(*w->linkWidget));
    const YQTypeInfo* events = YQTypeGetInfo(404);
    auto eventName = [&](WidgetEvent e) {
        if (events) {
            auto it = events->enumByValue.find(static_cast<std::int64_t>(e));
            if (it != events->enumByValue.end())
                return it->second;
        }
        return std::to_string(static_cast<int>(e));
    };
    for (const WidgetLuaEvent& e : w->luaEvents)
        add("Event", eventName(e.event) + " -> " + e.func);
    for (const WidgetLuaEventEx& e : w->luaEventsEx)
        add("EventEx", eventName(e.event) + " -> [fn]");
    return lua::StackReturn{1};
}

// The members that add, clone, delete, move and select widgets.
void BindWidgetMembers(LuaClass<UI>& cls) {
    cls.Fn("HoveredWidget",
           {{},
            {"Widget"},
            "Returns the widget currently under the mouse cursor, or nil (nil means the mouse is over the 3D world, "
            "not the UI)."},
           [](UI& ui, lua_State* S) { return PushWidget(S, ui.GetHoveredWidget()); });
    cls.Fn("SelectWidget", {{"widget : Widget"}, {}, "Selects a widget in the editor."},
           [](UI& ui, lua::VarArgs a) { ui.SelectWidget(OptionalWidgetArg(a, "UI::SelectWidget: invalid widget")); });
    cls.Fn("FocusWidget",
           {{"widget : Widget?"}, {}, "Focuses a widget - there is one focus, and it is where key/text input goes; nil "
                                      "clears it."},
           [](UI& ui, lua::VarArgs a) {
               Widget* w = OptionalWidgetArg(a, "UI::FocusWidget: invalid widget");
               ui.SetFocusedWidget(w ? w->GetSelf() : nullptr);
           });
    cls.Fn("DeleteWidget", {{"widget : Widget"}, {}, "Destroys a widget and all its children."},
           [](UI& ui, lua::VarArgs a) {
               return ui.DeleteWidget(RequireWidget(a, 0, "UI::DeleteWidget: invalid widget"));
           });
    cls.Fn("DeleteWidgets", {{"parent : Widget"}, {}, "Destroys all children of parent."}, [](UI& ui, lua::VarArgs a) {
        ui.DeleteWidgets(RequireWidget(a, 0, "UI::DeleteWidgets: invalid widget"));
    });
    cls.Fn("AddWidget",
           {{"type : string", "parent : Widget", "putInside : bool?", "front : bool?"},
            {"Widget"},
            "Adds a widget by type name string. putInside (default true) adds as a child of parent (else as its "
            "sibling); front (default false) inserts as first child."},
           [](UI& ui, lua::VarArgs a) {
               std::size_t n = 0;
               const char* text = a.count > 0 && lua_type(a.L, a.first) == LUA_TSTRING
                                      ? lua_tolstring(a.L, a.first, &n)
                                      : nullptr;
               const std::string name = text ? std::string(text, n) : std::string();
               const std::uint16_t type = YQTypeFindByName(name);
               if (!IsWidgetTypeId(type))
                   throw lua::LuaErrorText{"UI::AddWidget: invalid widget type: " + name};
               return PushWidget(a.L, AddTyped(ui, type, a, 1, BoolArg(a, 2, true), BoolArg(a, 3, false)));
           });
    struct Creator {
        const char* member;
        std::uint16_t type;
        const char* result;
        const char* text;
    };
    static constexpr Creator kCreators[] = {
        {"AddPanel", 303, "Panel", "Adds a Panel widget as a child of parent."},
        {"AddButton", 301, "Button", "Adds a Button widget."},
        {"AddButtonPanel", 312, "ButtonPanel", "Adds a ButtonPanel widget."},
        {"AddLabel", 307, "Label", "Adds a Label widget."},
        {"AddHeader", 304, "Header", "Adds a Header widget."},
        {"AddCheckbox", 305, "Checkbox", "Adds a Checkbox widget."},
        {"AddInputbox", 306, "Inputbox", "Adds an Inputbox widget."},
        {"AddVectorbox", 308, "Vectorbox", "Adds a Vectorbox widget."},
        {"AddSlider", 309, "Slider", "Adds a Slider widget."},
        {"AddSelectbox", 310, "Selectbox", "Adds a Selectbox widget."},
        {"AddColorbox", 311, "Colorbox", "Adds a Colorbox widget."},
        {"AddSeparator", 334, "Separator", "Adds a horizontal separator."},
        {"AddGraph", 335, "Graph", "Adds a Graph widget."},
    };
    for (const Creator& c : kCreators)
        BindWidgetCreator(cls, c.member, c.type, c.result, c.text);
    cls.Fn("CloneWidget",
           {{"widget : Widget"},
            {"Widget?"},
            "Creates a fresh definition instance for a scripted window. Otherwise copies widget properties and "
            "non-window children in memory, without Lua closures; private children cannot be cloned."},
           [](UI& ui, lua::VarArgs a) {
               return PushWidget(a.L, ui.CloneWidget(RequireWidget(a, 0, "UI::CloneWidget: must specify widget")));
           });
    cls.Fn("CanMoveWidgetInto",
           {{"widget : Widget", "target : Widget"}, {"bool"}, "Returns whether widget can be moved into target."},
           [](UI&, lua::VarArgs a) {
               Widget* w = RequireWidget(a, 0, "UI::CanMoveWidgetInto: must specify widget");
               return UI::CanMoveWidgetInto(w, RequireWidget(a, 1, "UI::CanMoveWidgetInto: must specify target widget"));
           });
    cls.Fn("MoveWidgetInto",
           {{"widget : Widget", "target : Widget"}, {}, "Moves widget to become the last child of target."},
           [](UI& ui, lua::VarArgs a) {
               Widget* w = RequireWidget(a, 0, "UI::MoveWidgetInto: must specify widget");
               Widget* target = RequireWidget(a, 1, "UI::MoveWidgetInto: must specify target widget");
               return UI::CanMoveWidgetInto(w, target) && ui.MoveWidgetInto(w, target);
           });
    cls.Fn("ExternalDragBegin",
           {{"mimes : table"},
            {},
            "Starts a drag that came from OUTSIDE the app (a file dragged in from the OS or the browser), given one "
            "MIME type string per dragged file. Does nothing while an in-app drag is in progress."},
           [](UI& ui, lua::VarArgs a) {
               if (a.count < 1 || lua_type(a.L, a.first) != LUA_TTABLE)
                   throw lua::LuaErrorText{"UI::ExternalDragBegin: expected a table of MIME types"};
               // The table comes from a script: its length is read raw and bounded.
               const lua_Unsigned n = std::min<lua_Unsigned>(lua_rawlen(a.L, a.first), 4096);
               std::vector<YQAny> items;
               items.reserve(static_cast<std::size_t>(n));
               lua::EnsureStack(a.L, 2);
               for (lua_Unsigned i = 1; i <= n; ++i) {
                   std::string mime;
                   if (lua_rawgeti(a.L, a.first, static_cast<lua_Integer>(i)) == LUA_TSTRING) {
                       std::size_t len = 0;
                       const char* p = lua_tolstring(a.L, -1, &len);
                       mime.assign(p, len);
                   }
                   lua_pop(a.L, 1);
                   items.push_back(MakeExternalFileValue(mime, true));
               }
               if (!items.empty()) {
                   const YQAny first = items.front();
                   ui.SetExternalDragPayload(first, std::move(items));
               }
           });
    cls.Fn("ExternalDragMove",
           {{"x : number", "y : number"},
            {},
            "Moves the external drag started by ExternalDragBegin, in the same coordinate space as posPx."},
           [](UI& ui, double x, double y) {
               if (ui.IsExternalDrag() && std::isfinite(x) && std::isfinite(y))
                   ui.ExternalDragMove({static_cast<float>(std::clamp(x, -1e9, 1e9)),
                                        static_cast<float>(std::clamp(y, -1e9, 1e9))});
           });
    cls.Fn("ExternalDragEnd",
           {{}, {}, "Ends the external drag started by ExternalDragBegin. Ignored if no external drag is running."},
           [](UI& ui) {
               if (ui.IsExternalDrag())
                   ui.ExternalDragEnd();
           });
    cls.Fn("DebugWidgetInfo", {{"widget : Widget"}, {}, "Logs debug info for a widget to the console."},
           [](UI& ui, lua_State* S) { return PushWidgetInfo(ui, S); });
    cls.Fn("DebugFrameInfo",
           {{}, {"table"}, "Returns debug info about the currently hovered UI frame (rect, widget, scissors)."},
           [](UI& ui, lua_State* S) { return PushFrameInfo(ui, S); });
    cls.Fn("MoveWidgetBy",
           {{"widget : Widget", "delta : int"}, {}, "Shifts widget by delta positions among its siblings."},
           [](UI& ui, lua::VarArgs a) {
               Widget* w = RequireWidget(a, 0, "UI::MoveWidgetBy: must specify widget");
               return ui.MoveWidgetAfter(w, RequireWidget(a, 1, "UI::MoveWidgetBy: must specify target widget"));
           });
}

// The window members scripts use to make and drive windows, remote ones included.
void BindUI(lua_State* L) {
    LuaClass<UI> cls(L, "UI", LuaSides::Client);
    cls.Fn(
        "AddWindow",
        {{"nameOrLuaAsset : string|Asset?"},
         {"Window"},
         "Creates a new runtime top-level window (ad-hoc). Pass a string to set its name+title, or a LuaFile Asset "
         "(or AssetLink) to create the window running that script; any other value is a Lua error."},
        [](UI& ui) { return Made(ui.CreateWindow(std::string())); },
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
    cls.Fn("OnColorPick",
           {{"color : Color"}, {"boolean"},
            "Hands the picked colour to the colour box the picker was opened for (its value and OnValueChange); "
            "false when that box is gone."},
           [](UI& ui, const Colorf& c) { return Colorbox::DeliverColorPick(ui, c); });
    cls.Fn("DeleteWindow", {{"window : Window"}, {}, "Deletes a window."},
           [](UI& ui, Window* w) { ui.DestroyWindow(Require(ui, w, "DeleteWindow")); });
    cls.Fn("GetWindows", {{}, {"Window[]"}, "Returns the top-level windows."}, [](UI& ui, lua_State* S) {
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
    cls.Fn("WindowByName", {{"name : string"}, {"Window?"}, "Returns the first window with that name."},
           [](UI& ui, const std::string& name) { return ui.FindWindow(name); });
    cls.Fn(
        "OpenWindow", {{"window : Window|string"}, {}, "Opens (shows) a window."},
        [](UI& ui, Window* w) { ui.ShowWindow(Require(ui, w, "OpenWindow")); },
        [](UI& ui, const std::string& name) {
            WindowPtr w = ui.FindWindow(name);
            if (!w)
                throw lua::LuaErrorText{"UI::OpenWindow: invalid window name: " + name};
            ui.ShowWindow(w);
        });
    cls.Fn("CloseWindow", {{"window : Window"}, {}, "Closes (hides) a window."},
           [](UI& ui, Window* w) { ui.HideWindow(Require(ui, w, "CloseWindow")); });
    cls.Fn("ToggleWindow", {{"window : Window"}, {}, "Hides a shown window; shows, activates and raises a hidden one."},
           [](UI& ui, Window* w) {
               WindowPtr win = Require(ui, w, "ToggleWindow");
               if (win->IsVisible())
                   ui.HideWindow(win);
               else
                   ui.ShowWindow(win, true, true);
           });
    cls.Fn("PopupWindow",
           {{"window : Window", "from : Window"},
            {},
            "Opens the window as a popup of another window, at its current place; it closes when the UI loses the "
            "input and is deleted once hidden."},
           [](UI& ui, Window* w, Window* from) {
               WindowPtr win = Require(ui, w, "PopupWindow");
               if (!from)
                   throw lua::LuaErrorText{"UI::PopupWindow: must specify from window"};
               ui.PopupWindow(win, Require(ui, from, "PopupWindow"), win->frame.Pos);
           });
    cls.Fn("GetUIStats",
           {{},
            {"table"},
            "One row per window (nested windows after their window, indented): name, \"redraw\", \"visible\", Lua "
            "update time in microseconds, server update time, triangles, rebuild time, triangles drawn, draw "
            "commands."},
           [](UI& ui, lua_State* S) {
               const std::vector<std::array<std::string, 9>> rows = ui.GetWindowStatRows();
               lua::EnsureStack(S, 4);
               lua_createtable(S, static_cast<int>(std::min<std::size_t>(rows.size(), 1u << 20)), 0);
               lua_Integer i = 0;
               for (const auto& r : rows) {
                   lua_createtable(S, 9, 0);
                   for (int c = 0; c < 9; ++c) {
                       const std::string& text = r[static_cast<std::size_t>(c)];
                       lua_pushlstring(S, text.data(), text.size());
                       lua_rawseti(S, -2, c + 1);
                   }
                   lua_rawseti(S, -2, ++i);
               }
               return lua::StackReturn{1};
           });
    cls.Fn("GetUIGlyphs", {{}, {"string[]"}, "The names of the glyph atlas's entries (empty without an atlas)."},
           [](UI& ui, lua_State* S) {
               lua::EnsureStack(S, 3);
               const Atlas* atlas = ui.GetAtlas();
               lua_createtable(S, atlas ? static_cast<int>(std::min<std::size_t>(atlas->GlyphNames.size(), 1u << 20)) : 0,
                               0);
               lua_Integer i = 0;
               if (atlas)
                   for (const std::string& name : atlas->GlyphNames) {
                       lua_pushlstring(S, name.data(), name.size());
                       lua_rawseti(S, -2, ++i);
                   }
               return lua::StackReturn{1};
           });
    cls.Fn("SelectedWidget", {{}, {"Widget?"}, "The first selected widget, or nil."},
           [](UI& ui, lua_State* S) {
               lua::EnsureStack(S, 2);
               if (ui.GetSelection().empty())
                   lua_pushnil(S);
               else
                   Widget::GetSelfIntoLuaObj(ui.GetSelection().front(), S);
               return lua::StackReturn{1};
           });
    cls.Fn("SetDebugFrame", {{"on : boolean"}, {}, "Turns the frame-debug drawing on or off."},
           [](UI& ui, bool on) { ui.SetDebugFrame(on); });
    cls.Fn("SetUserScale",
           {{"scale : number"}, {}, "Sets the user's UI scale (clamped to 0.1 .. 10); it applies in the next frame."},
           [](UI& ui, double scale) {
               // Clamped while still a double: a float cannot hold every number a script passes.
               if (std::isfinite(scale))
                   ui.SetUserScale(static_cast<float>(std::clamp(scale, 0.1, 10.0)));
           });
    cls.Fn("SetUseDisplayScale",
           {{"on : boolean"}, {}, "Whether the display's scale multiplies the UI scale; it applies in the next frame."},
           [](UI& ui, bool on) { ui.SetUseDisplayScale(on); });
    cls.Fn(
        "OpenWindowLuaFile", {{"window : Window"}, {}, "Opens the Lua script file associated with a window."},
        [](UI& ui, Window* w) {
            if (!w)
                throw lua::LuaErrorText{"UI::OpenLuaFile: must specify window"};
            ui.OpenWindowLuaFile(*w, false);
        },
        [](UI& ui, Window* w, bool create) {
            if (!w)
                throw lua::LuaErrorText{"UI::OpenLuaFile: must specify window"};
            ui.OpenWindowLuaFile(*w, create);
        });
    cls.Fn("OpenLuaFileAtWidgetFunction",
           {{"widget : Widget", "func : string", "eventType : string"},
            {},
            "Opens the window's Lua file in the IDE at the given event handler function, creating the handler stub "
            "if missing."},
           [](UI& ui, lua::VarArgs a) {
               Widget* w = WidgetArg(a, 0);
               if (!w)
                   throw lua::LuaErrorText{"UI::OpenLuaFile: invalid widget"};
               auto text = [&](int i) {
                   if (i >= a.count || lua_type(a.L, a.first + i) != LUA_TSTRING)
                       throw lua::LuaErrorText{"UI::OpenLuaFile: the function and event names must be strings"};
                   std::size_t n = 0;
                   const char* p = lua_tolstring(a.L, a.first + i, &n);
                   return std::string(p, n);
               };
               const std::string func = text(1), eventType = text(2);
               const std::string error = ui.OpenLuaFileAtWidgetFunction(*w, func, eventType);
               if (!error.empty())
                   throw lua::LuaErrorText{error};
           });
    cls.Fn("AutoCreateLuaFileForWindow",
           {{"window : Window"}, {}, "Creates and assigns a Lua script file for the window if it has none yet."},
           [](UI& ui, Window* w) {
               if (!w)
                   throw lua::LuaErrorText{"UI::AutoCreateLuaFileForWindow: must specify window"};
               ui.AutoCreateLuaFileForWindow(*w);
           });
    cls.Fn(
        "OpenLuaFile", {{"path : string"}, {}, "Opens a Lua file in the IDE."},
        [](UI& ui, const std::string& path) { ui.LuaOpenLuaFile(path, 0); },
        [](UI& ui, const std::string& path, double line) {
            ui.LuaOpenLuaFile(path, std::isfinite(line) ? static_cast<int>(std::clamp(line, 0.0, 1e9)) : 0);
        });
    cls.Fn("GetUIScale",
           {{}, {"float"}, "Returns the effective (computed) UI scale currently in use. Read-only; set via SetUserScale."},
           [](UI& ui) { return static_cast<double>(ui.GetScale()); });
    cls.Fn("GetUserScale", {{}, {"float"}, "Returns the user's global UI scale preference."},
           [](UI& ui) { return static_cast<double>(ui.GetUserScale()); });
    cls.Fn("GetUseDisplayScale", {{}, {"bool"}, "Returns whether the OS display scale is factored into the UI scale."},
           [](UI& ui) { return ui.GetUseDisplayScale(); });
    cls.Fn("GetSafeAreaInsets",
           {{},
            {"left : float", "top : float", "right : float", "bottom : float"},
            "Safe-area insets in window pixels - how far notches, camera cutouts or system UI eat into each window "
            "edge; all zero when the whole window is safe."},
           [](UI& ui, lua_State* S) {
               const UIRect safe = ui.GetSafeRect();
               const double w = ui.GetScreenWidth(), h = ui.GetScreenHeight();
               lua::EnsureStack(S, 4);
               lua_pushnumber(S, safe.x0);
               lua_pushnumber(S, safe.y0);
               lua_pushnumber(S, w - safe.x1);
               lua_pushnumber(S, h - safe.y1);
               return lua::StackReturn{4};
           });
    cls.Fn("GetCfg", {{"name : string"}, {"any"}, "Returns a UIConfig value by name (float, Vec2, or Color)."},
           [](UI& ui, lua_State* S, const std::string& key) {
               PushStyleField(S, ui.GetStyle(), key);
               return lua::StackReturn{1};
           });
    cls.Fn("GetCfgAll", {{}, {"table"}, "Returns all UIConfig values as a table."}, [](UI& ui, lua_State* S) {
        PushStyleFields(S, ui.GetStyle());
        return lua::StackReturn{1};
    });
    cls.Fn("SetCfg",
           {{"name : string", "value : float|Vec2|Color"},
            {},
            "Sets a UIConfig value by name; applies live. Not persisted - resets on restart."},
           [](UI& ui, const std::string& key, lua::VarArgs value) {
               lua::EnsureStack(value.L, 1);
               if (value.count < 1)
                   lua_pushnil(value.L); // a missing value is nil, which fits no field
               SetStyleFieldFromLua(value.L, ui.GetStyle(), key, value.first);
           });
    BindWidgetMembers(cls);
    cls.Fn("ResetCfg", {{}, {}, "Resets all UIConfig values to their factory defaults; applies live."}, [](UI& ui) {
        UIStyle defaults;
        defaults.SaveToConfig();
        for (const auto& [key, value] : defaults.config.Values())
            ui.GetStyle().config.Store(key, value);
        ui.ApplyStyle();
    });
    cls.Register();
}

// "viewport"/"Viewport" 0, "window"/"Window" 1, any integer kept in 8 bits.
std::uint8_t ParseRelativeToValue(lua_State* L, const lua::LuaRef& v) {
    lua::EnsureStack(L, 2);
    v.Push(L);
    const int t = lua_type(L, -1);
    if (t == LUA_TSTRING) {
        std::size_t n = 0;
        const char* p = lua_tolstring(L, -1, &n);
        const std::string text(p, n);
        lua_pop(L, 1);
        if (text == "viewport" || text == "Viewport")
            return 0;
        if (text == "window" || text == "Window")
            return 1;
        throw lua::LuaErrorText{"Window: invalid relativeTo '" + text + "' (expected 'viewport' or 'window')"};
    }
    if (t == LUA_TNUMBER) {
        const lua_Number d = lua_tonumber(L, -1);
        lua_pop(L, 1);
        if (!std::isfinite(d) || std::fabs(d) > 9.0e15)
            return 1; // no integer: not the viewport
        return static_cast<std::uint8_t>(static_cast<std::int64_t>(d) & 0xFF);
    }
    const std::string text = lua::ArgErrorText(L, lua::ArgError{lua_gettop(L), LUA_TNUMBER, lua::kMsgNotNumber},
                                               "void(unsigned char)");
    lua_pop(L, 1);
    throw lua::LuaErrorText{text};
}

void BindWindow(lua_State* L) {
    LuaClass<Window> cls(L, "Window", LuaSides::Client);
    cls.Prop(
        "name : string", "The window's name.", [](const Window& w) { return w.name; },
        [](Window& w, const std::string& v) { w.name = v; });
    cls.Prop(
        "visible : bool", "Whether the window shows.", [](const Window& w) { return w.visible; },
        [](Window& w, bool v) { w.SetVisible(v); });
    cls.Prop(
        "relativeTo : integer|string",
        "What the window is placed against: 0 or 'viewport' (the 3D view), 1 or 'window' (the whole window).",
        [](const Window& w) { return static_cast<int>(w.relativeTo); },
        [](Window& w, const lua::LuaRef& v) { w.SetRelativeTo(ParseRelativeToValue(v.State(), v)); });
    cls.Prop(
        "stayOnTop : bool", "Kept above the other windows (clears stayOnBottom).",
        [](const Window& w) { return w.stayOnTop; }, [](Window& w, bool v) { w.SetStayOnTop(v); });
    cls.Prop(
        "stayOnBottom : bool", "Kept below the other windows (clears stayOnTop).",
        [](const Window& w) { return w.stayOnBottom; }, [](Window& w, bool v) { w.SetStayOnBottom(v); });
    cls.Prop(
        "allowOffscreen : bool", "Not kept inside the application window each frame.",
        [](const Window& w) { return w.allowOffscreen; }, [](Window& w, bool v) { w.allowOffscreen = v; });
    cls.Prop(
        "scrollX : bool", "Horizontal scrolling.", [](const Window& w) { return w.scrollX; },
        [](Window& w, bool v) { w.SetScrollX(v); });
    cls.Prop(
        "scrollY : bool", "Vertical scrolling.", [](const Window& w) { return w.scrollY; },
        [](Window& w, bool v) { w.SetScrollY(v); });
    cls.Fn("IsPopup", {{}, {"boolean"}, "Whether another window opened this one as a popup."},
           [](Window& w) { return w.IsPopup(); });
    cls.Fn(
        "PlaceAtPercent",
        {{"percent : Vec2|number?"},
         {},
         "Centres the window at that percent of its reference rectangle (50, 50 without an argument) at the next "
         "layout."},
        [](Window& w) { w.PlaceAtPercent({50.0f, 50.0f}); },
        [](Window& w, double p) {
            const float f = std::isfinite(p) ? static_cast<float>(std::clamp(p, -1.0e6, 1.0e6)) : 50.0f;
            w.PlaceAtPercent({f, f});
        },
        [](Window& w, const TVector2<float>& p) { w.PlaceAtPercent(p); },
        [](Window& w, const lua::LuaRef& v) {
            if (v.Type() != LUA_TNIL)
                throw lua::LuaErrorText{"Widget: 'PlaceAtPercent' expects a Vec2 or number"};
            w.PlaceAtPercent({50.0f, 50.0f});
        });
    cls.Readonly("remoteGuid : string", "The id of the window's server half (read-only).",
                 [](const Window& w) { return w.remoteGuid.ToString(); });
    cls.Register();
}
template <class T>
void Assign(Label& l, T& field, const T& value) {
    if (field == value)
        return;
    field = value;
    l.Text().SetLayoutDirtyAndNotify();
    l.MarkDirty();
}

float FiniteArg(const char* property, double v) {
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
        throw lua::LuaErrorText{std::string("Label.") + property + " must be finite"};
    return static_cast<float>(v);
}

TVector2<float> FiniteArg(const char* property, const TVector2<float>& v) {
    return {FiniteArg(property, v.x), FiniteArg(property, v.y)};
}

Colori ColorArg(const char* property, const Colorf& c) {
    for (float v : {c.x, c.y, c.z, c.w})
        FiniteArg(property, v);
    return ColorBytes({c.x, c.y, c.z, c.w});
}

Colorf ColorOf(const Colori& b) { return Colorf(b.r / 255.0f, b.g / 255.0f, b.b / 255.0f, b.a / 255.0f); }

// Pushes a kept effect value back as a fresh Lua value (tables rebuilt; the depth is
// bounded by the copy).
void PushEffect(lua_State* L, const LabelEffectValue& v) {
    using K = LabelEffectValue::Kind;
    lua::EnsureStack(L, 3);
    switch (v.kind) {
    case K::Nil: lua_pushnil(L); return;
    case K::Boolean: lua_pushboolean(L, v.boolean ? 1 : 0); return;
    case K::Number: lua_pushnumber(L, v.number); return;
    case K::String: lua_pushlstring(L, v.text.data(), v.text.size()); return;
    case K::Color: lua::Push(L, Colorf(v.vec[0], v.vec[1], v.vec[2], v.vec[3])); return;
    case K::Vec2: lua::Push(L, TVector2<float>(v.vec[0], v.vec[1])); return;
    case K::Vec3: lua::Push(L, TVector3<float>(v.vec[0], v.vec[1], v.vec[2])); return;
    case K::Vec4: lua::Push(L, TVector4<float>(v.vec[0], v.vec[1], v.vec[2], v.vec[3])); return;
    case K::Table:
        lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(v.keys.size(), 1024)));
        for (std::size_t i = 0; i < v.keys.size() && i < v.values.size(); ++i) {
            if (v.keys[i].kind == K::Nil)
                continue;
            PushEffect(L, v.keys[i]);
            PushEffect(L, v.values[i]);
            // A NaN key cannot index a table: such an entry is left out.
            if (lua_type(L, -2) == LUA_TNUMBER && lua_tonumber(L, -2) != lua_tonumber(L, -2)) {
                lua_pop(L, 2);
                continue;
            }
            lua_rawset(L, -3);
        }
        return;
    }
}

// The label's look as scripts set it (the screen labels' extra keys among them). Every
// setter refuses a value of the wrong type or a non-finite number with a Lua error;
// text effects ("bevel", "reveal...", ...) are kept as plain copies of their values.
void BindLabel(lua_State* L) {
    LuaClass<Label> cls(L, "Label", LuaSides::Client);
    cls.Prop(
        "text : string", "The label's text (UTF-8).", [](const Label& l) { return l.Text().text; },
        [](Label& l, const std::string& v) { Assign(l, l.Text().text, v); });
    cls.Prop(
        "fontName : string", "The font the text is set in.", [](const Label& l) { return l.Text().fontName; },
        [](Label& l, const std::string& v) { Assign(l, l.Text().fontName, v); });
    cls.Prop(
        "fontSize : number", "The text scale.", [](const Label& l) { return l.Text().fontSize / 20.0f; },
        [](Label& l, double v) { Assign(l, l.Text().fontSize, FiniteArg("fontSize", v * 20.0)); });
    cls.Prop(
        "fontBold : boolean", "Bold text.", [](const Label& l) { return l.Text().bold; },
        [](Label& l, bool v) { Assign(l, l.Text().bold, v); });
    cls.Prop(
        "fontItalic : boolean", "Italic text.", [](const Label& l) { return l.fontItalic; },
        [](Label& l, bool v) { Assign(l, l.fontItalic, v); });
    cls.Prop(
        "textColor : Color", "The text colour.", [](const Label& l) { return ColorOf(l.Text().color); },
        [](Label& l, const Colorf& v) { Assign(l, l.Text().color, ColorArg("textColor", v)); });
    cls.Prop(
        "textAlign : Vec2", "Where the text sits in the label's box, as fractions of its width and height.",
        [](const Label& l) { return l.Text().align; },
        [](Label& l, const TVector2<float>& v) { Assign(l, l.Text().align, FiniteArg("textAlign", v)); });
    cls.Prop(
        "outline : boolean", "Whether the text has an outline.", [](const Label& l) { return l.Text().outline; },
        [](Label& l, bool v) { Assign(l, l.Text().outline, v); });
    cls.Prop(
        "outlineColor : Color", "The outline colour.", [](const Label& l) { return ColorOf(l.Text().outlineColor); },
        [](Label& l, const Colorf& v) { Assign(l, l.Text().outlineColor, ColorArg("outlineColor", v)); });
    cls.Prop(
        "outlineWidth : number", "The outline thickness in screen pixels.",
        [](const Label& l) { return l.Text().outlineWidth; },
        [](Label& l, double v) { Assign(l, l.Text().outlineWidth, FiniteArg("outlineWidth", v)); });
    cls.Prop(
        "shadow : boolean", "Whether the text casts a shadow.", [](const Label& l) { return l.Text().shadow; },
        [](Label& l, bool v) { Assign(l, l.Text().shadow, v); });
    cls.Prop(
        "shadowColor : Color", "The shadow colour.", [](const Label& l) { return ColorOf(l.Text().shadowColor); },
        [](Label& l, const Colorf& v) { Assign(l, l.Text().shadowColor, ColorArg("shadowColor", v)); });
    cls.Prop(
        "shadowOffset : Vec2", "The shadow's offset in screen pixels.",
        [](const Label& l) { return l.Text().shadowOffset; },
        [](Label& l, const TVector2<float>& v) { Assign(l, l.Text().shadowOffset, FiniteArg("shadowOffset", v)); });
    cls.Prop(
        "shadowSoftness : number", "How far the shadow fades out, in screen pixels.",
        [](const Label& l) { return l.Text().shadowSoftness; },
        [](Label& l, double v) { Assign(l, l.Text().shadowSoftness, FiniteArg("shadowSoftness", v)); });
    cls.Prop(
        "bgFrame : boolean", "Whether the label draws a background frame.", [](const Label& l) { return l.bgFrame; },
        [](Label& l, bool v) { Assign(l, l.bgFrame, v); });
    cls.Prop(
        "pixelSnap : boolean", "Whether the text snaps to whole pixels.", [](const Label& l) { return l.frame.PixelSnap; },
        [](Label& l, bool v) { Assign(l, l.frame.PixelSnap, v); });
    cls.Prop(
        "ellipsis : boolean", "Whether text too long for the box ends in an ellipsis.",
        [](const Label& l) { return l.Text().ellipsis; }, [](Label& l, bool v) { Assign(l, l.Text().ellipsis, v); });
    cls.Prop(
        "visible : boolean", "Whether the label shows.", [](const Label& l) { return l.visible; },
        [](Label& l, bool v) { l.SetVisible(v); });
    // Text effects: any other key is no property of a label.
    cls.NewIndexFallback({}, [](Label& l, lua::VarArgs a) {
        if (a.count < 2 || lua_type(a.L, a.first) != LUA_TSTRING)
            throw lua::LuaErrorText{lua::kErrNoNewIndex};
        std::size_t len = 0;
        const char* k = lua_tolstring(a.L, a.first, &len);
        const std::string key(k, len);
        if (!Label::IsEffectName(key))
            throw lua::LuaErrorText{lua::kErrNoNewIndex};
        l.SetEffectFromLua(key, a.L, a.first + 1);
    });
    cls.IndexFallback({}, [](Label& l, lua::VarArgs a) {
        if (a.count < 1 || lua_type(a.L, a.first) != LUA_TSTRING) {
            lua_pushnil(a.L);
            return lua::StackReturn{1};
        }
        std::size_t len = 0;
        const char* k = lua_tolstring(a.L, a.first, &len);
        auto it = l.effects.find(std::string(k, len));
        if (it == l.effects.end())
            lua_pushnil(a.L);
        else
            PushEffect(a.L, it->second);
        return lua::StackReturn{1};
    });
    cls.Register();
}
} // namespace

void UI::LuaReg(lua_State* L, bool client) {
    if (!client)
        return;
    BindUI(L);
    BindWindow(L);
    BindLabel(L);
    Config::LuaReg(L);
    // Scripts only hold and compare the "no value" marker.
    LuaClass<UINoValue>(L, "UINoValue", LuaSides::Client).Register();
    // The frame a press started on, as its handler receives it (identity only).
    LuaClass<UIFrame>(L, "UIFrame", LuaSides::Client).Register();
    // A binding by name as a value scripts pass on (identity only).
    LuaClass<WidgetLuaEvent>(L, "WidgetLuaEvent", LuaSides::Client).Register();
    // The widget classes as their own usertypes (identity only until their members come).
    LuaClass<Widget>(L, "Widget", LuaSides::Client).Register();
    Button::RegisterLua(L);
    Panel::RegisterLua(L);
    Header::RegisterLua(L);
    Checkbox::LuaReg(L);
    Inputbox::LuaReg(L);
    Vectorbox::LuaReg(L);
    Slider::LuaReg(L);
    Selectbox::LuaReg(L);
    Colorbox::LuaReg(L);
    ButtonPanel::RegisterLua(L);
    Separator::RegisterLua(L);
    Graph::LuaReg(L);
    for (std::uint16_t id : kUIEnums)
        LuaRegEnumType(L, id);
}

} // namespace yq::ui
