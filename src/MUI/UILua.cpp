// The UI's Lua registration: the global UI table, UINoValue and the UI enum tables.

#include "MUI/UIAtlas.h"
#include "MUI/UITypes.h"
#include "MUI/UIValueLua.h"
#include "MUI/UIWidgetLua.h"

#include "Core/Globals/UIVocabulary.h"
#include "Core/System/SDLPlatform.h"
#include "Core/UI/Input.h"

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
// The global enum tables, in export order: UIPosType, UISizeType, UIPropertyMode,
// UITextAlign, UIInputType, UIButtonType, UISliderType, UILabelType, WidgetEvent and
// UIRelativeTo. The alignment, justification, overflow and texture-scale modes get no
// global: scripts write them as words, which the widget setters read.
constexpr std::uint16_t kUIEnums[] = {400, 401, 402, 403, 405, 406, 407, 409, 404, 410};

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
    // The push makes its own room.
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
    // A sibling nests as deep as the widget it goes beside.
    Widget* holder = putInside ? parent : parent->GetParent();
    if (holder != nullptr && !holder->IsDestroyed() && !holder->CanAddChild())
        throw lua::LuaErrorText{Widget::NestingLimitText("UI::AddWidget")};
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

// The debugging views' answer: key, value, key, value, ... in the table on top of the stack.
struct InfoList {
    lua_State* L;
    lua_Integer n = 0;
    void Add(const char* key, const std::string& value) {
        lua_pushstring(L, key);
        lua_rawseti(L, -2, ++n);
        lua_pushlstring(L, value.data(), value.size());
        lua_rawseti(L, -2, ++n);
    }
};

std::string InfoFlag(bool b) { return b ? "true" : "false"; }

// "Hovered Frame", value, "Focused Frame", value, ...: the hovered frame's layout, or its
// parent's while a multi-select modifier is held (to climb out of a widget's inner frames).
lua::StackReturn PushFrameInfo(UI& ui, lua_State* L) {
    lua::EnsureStack(L, 4);
    lua_newtable(L);
    const UIFrame* hovered = ui.hoveredFrame;
    if (!hovered)
        return lua::StackReturn{1};
    const UIFrame* f = hovered;
    if (ui.IsMultiSelectModifierDown() && hovered->Parent != nullptr)
        f = hovered->Parent;
    InfoList list{L};
    auto add = [&list](const char* key, const std::string& value) { list.Add(key, value); };
    auto flag = InfoFlag;
    auto pair = [](TVector2<float> v) { return UI::FormatVec2(v.x, v.y); };
    auto colour = [](Colori c) {
        return FormatColorBytes(static_cast<std::uint32_t>(c.r) | static_cast<std::uint32_t>(c.g) << 8 |
                                static_cast<std::uint32_t>(c.b) << 16 | static_cast<std::uint32_t>(c.a) << 24);
    };
    add("Hovered Frame", std::to_string(FrameNumber(hovered)));
    add("Focused Frame", std::to_string(FrameNumber(ui.GetFocusedFrame())));
    const std::shared_ptr<Widget> widget = ui.GetHoveredWidget();
    add("Widget", widget ? YQTypeGetName(widget->GetType()) : std::string("nil"));
    add("Visible", flag(f->Visible));
    add("EndLine", flag(f->EndLine));
    add("Children", std::to_string(f->Children.size()));
    if (f->GetTextObject() != nullptr)
        add("Text", f->GetText());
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
    add("AlignItems", EnumName(411, static_cast<std::int64_t>(f->AlignItems)));
    add("AlignSelf", EnumName(411, static_cast<std::int64_t>(f->AlignSelf)));
    add("JustifyContent", EnumName(412, static_cast<std::int64_t>(f->JustifyContent)));
    add("BGColor", colour(f->BGColor));
    add("BorderColor", colour(f->BorderColor));
    add("FrameColor", colour(f->FrameColor));
    add("GlyphName", f->Glyph != nullptr ? f->Glyph->name : std::string());
    if (f->Glyph != nullptr) {
        add("GlyphColor", colour(f->GlyphColor));
        add("GlyphStretch", EnumName(408, static_cast<std::int64_t>(f->GlyphStretch)));
    }
    add("PosPx", pair(f->PosPx));
    add("SizePx", pair(f->SizePx));
    add("SizeInPx", pair(f->SizeInPx));
    add("SizeOutPx", pair(f->SizeOutPx));
    add("MarginPx", pair(f->MarginPx));
    add("PaddingPx", pair(f->PaddingPx));
    add("Rect", UI::FormatRect(f->Rect.x0, f->Rect.y0, f->Rect.x1, f->Rect.y1));
    add("ContentSize", pair(f->ContentSize));
    // The layout cursor: the place along the line and the line's top.
    add("Cursor", UI::FormatVec2(f->Cursor, f->LineY));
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
    std::shared_ptr<Widget> w = ui.GetHoveredWidget();
    if (!w)
        return lua::StackReturn{1};
    if (ui.IsMultiSelectModifierDown())
        if (Widget* parent = w->GetParent())
            w = parent->GetSelf();
    InfoList list{L};
    auto add = [&list](const char* key, const std::string& value) { list.Add(key, value); };
    auto flag = InfoFlag;
    add("Name", w->name);
    add("ID", std::to_string(static_cast<std::uint32_t>(w->id)));
    add("Visible", flag(w->visible));
    add("Enabled", flag(w->enabled));
    add("Selected", flag(w->selected));
    add("Hovered", flag(ui.IsHoveredWidget(w.get())));
    add("Focused", flag(ui.IsFocusedWidget(w.get())));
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

// A word table as scripts see it: word to value, value to word, or the words in value order.
template <class V>
LuaPusher WordsByName(const UIWordTable<V>& t) {
    return {[&t](lua_State* S) {
        lua::EnsureStack(S, 3);
        lua_createtable(S, 0, static_cast<int>(t.byValue.size()));
        for (const auto& [v, w] : t.byValue) {
            lua_pushinteger(S, static_cast<lua_Integer>(v));
            lua_setfield(S, -2, w.c_str());
        }
    }};
}
template <class V>
LuaPusher WordsByValue(const UIWordTable<V>& t) {
    return {[&t](lua_State* S) {
        lua::EnsureStack(S, 3);
        lua_createtable(S, 0, static_cast<int>(t.byValue.size()));
        for (const auto& [v, w] : t.byValue) {
            lua_pushlstring(S, w.data(), w.size());
            lua_rawseti(S, -2, static_cast<lua_Integer>(v));
        }
    }};
}
LuaPusher WordList(std::vector<std::string> words) {
    return {[words = std::move(words)](lua_State* S) {
        lua::EnsureStack(S, 3);
        lua_createtable(S, static_cast<int>(words.size()), 0);
        lua_Integer i = 0;
        for (const std::string& w : words) {
            lua_pushlstring(S, w.data(), w.size());
            lua_rawseti(S, -2, ++i);
        }
    }};
}


// The window of that name, or the member's error.
WindowPtr RequireNamed(UI& ui, const std::string& name) {
    WindowPtr w = ui.FindWindow(name);
    if (!w)
        throw lua::LuaErrorText{"UI::OpenWindow: invalid window name: " + name};
    return w;
}

// A popup opened at a widget belongs to that widget when it is a window, else to the
// window that holds it.
WindowPtr PopupOwnerOf(Widget& anchor) {
    if (anchor.Is<Window>())
        return anchor.As<Window>();
    const Window* home = anchor.FindWindow();
    return home != nullptr ? home->As<Window>() : nullptr;
}

// Where a popup opens at a widget: `pos` is a fraction of the anchor's laid-out
// rectangle (its vertical part counted from the bottom edge up), `size` an offset in
// unscaled pixels (arguments 1 and 2 of `a`, each (0, 0) when missing or nil).
TVector2<float> PopupPlace(const UI& ui, const Widget& anchor, const lua::VarArgs& a) {
    auto pair = [&](int i) {
        if (i >= a.count || lua_isnil(a.L, a.first + i))
            return TVector2<float>{0.0f, 0.0f};
        return Widget::LuaToVec2(a.L, a.first + i, "PopupWindow");
    };
    const TVector2<float> pos = pair(1), size = pair(2);
    const UIRect r = anchor.frame.Rect;
    const float s = ui.GetScale();
    const float x = r.x0 + pos.x * (r.x1 - r.x0) + size.x * s;
    const float y = r.y0 + (1.0f - pos.y) * (r.y1 - r.y0) + size.y * s;
    // A script's numbers may be anything: a place that is no number is the anchor's corner.
    return {std::isfinite(x) ? x : r.x0, std::isfinite(y) ? y : r.y1};
}

// The target a sub-window goes into: a container widget, or the member's error.
Widget* SubWindowParent(const lua::VarArgs& a) {
    Widget* parent = WidgetArg(a, 1);
    if (!parent)
        throw lua::LuaErrorText{"UI::AddSubWindow: must specify target widget"};
    if (!UI::IsContainer(parent))
        throw lua::LuaErrorText{"UI::AddSubWindow: target widget must be container"};
    if (!parent->CanAddChild())
        throw lua::LuaErrorText{Widget::NestingLimitText("UI::AddSubWindow")};
    return parent;
}

// An opened sub-window fills its parent's width and takes its content's height, with
// no margin, padding, header or scrolling of its own.
void LayIntoParent(Window& w) {
    w.frame.SetPosType(UIPosType::Inline);
    w.frame.SetSize({100.0f, 100.0f}, UISizeType::Percent, UISizeType::ByContent);
    w.frame.SetMarginAndMode({0.0f, 0.0f}, UIPropertyMode::Override);
    w.SetPaddingPx({0.0f, 0.0f});
    w.SetVisible(true);
    w.SetScrollX(false);
    w.SetScrollY(false);
}

// The sub-window's source: a window (its script), a registered window name, or a
// LuaFile asset; the kind of the first argument decides.
Window* AddSubWindowFromLua(UI& ui, lua::VarArgs a) {
    lua_State* L = a.L;
    const int source = a.first;
    const int kind = a.count >= 1 ? lua_type(L, source) : LUA_TNONE;
    const bool open = a.count >= 3 && lua_toboolean(L, a.first + 2) != 0;
    Window* made = nullptr;
    if (Window* w = kind == LUA_TUSERDATA ? lua::UsertypeTraits<Window>::TryGet(L, source) : nullptr) {
        if (w->luaFile.id.IsNil())
            throw lua::LuaErrorText{"UI::AddSubWindow: source window has no Lua definition: " + w->name};
        Widget* parent = SubWindowParent(a);
        made = ui.AddSubWindow(w->name, w->luaFile, parent);
        if (!made)
            throw lua::LuaErrorText{"UI::AddSubWindow: failed to add subwindow"};
    } else if (kind == LUA_TSTRING) {
        std::size_t n = 0;
        const char* p = lua_tolstring(L, source, &n);
        const std::string name(p, n);
        Widget* parent = SubWindowParent(a);
        auto it = ui.GetWindowDefinitions().find(name);
        if (it == ui.GetWindowDefinitions().end())
            return nullptr;
        made = ui.AddSubWindow(name, AssetLink(it->second), parent);
    } else if (kind == LUA_TUSERDATA && (lua::UsertypeTraits<Asset>::TryGet(L, source) != nullptr ||
                                         lua::UsertypeTraits<AssetLink>::TryGet(L, source) != nullptr)) {
        const std::shared_ptr<Asset> asset = Lua::GetAssetFromObj(lua::LuaRef(L, source));
        if (!asset)
            throw lua::LuaErrorText{"UI::AddSubWindow: must specify lua file asset"};
        if (asset->type != 152) {
            const char* typeName = YQTypeGetName(asset->type);
            throw lua::LuaErrorText{std::string("UI::AddSubWindow: expected a LuaFile asset, got ") +
                                    (typeName != nullptr ? typeName : std::to_string(asset->type).c_str())};
        }
        Widget* parent = SubWindowParent(a);
        made = ui.AddSubWindowFromLuaFile(asset, parent);
        if (!made)
            throw lua::LuaErrorText{"UI::AddSubWindow: failed to add subwindow"};
    } else {
        throw lua::LuaErrorText{"UI::AddSubWindow: expected a window, registered name, or LuaFile asset"};
    }
    if (made != nullptr && open)
        LayIntoParent(*made);
    return made;
}

// The colour picker's answer: the colour goes to the picking widget's "value" as a
// script's assignment would (its own setter runs), then its value change is raised. A
// target that went before is forgotten; one that went during the assignment is the
// caller's error.
void DeliverColorPick(UI& ui, lua_State* L, const Colorf& colour) {
    const std::shared_ptr<Widget> target = ui.GetColorPickTarget();
    if (!target || target->IsDestroyed()) {
        ui.SetColorPickTarget(nullptr);
        return;
    }
    lua::EnsureStack(L, 4);
    const int top = lua_gettop(L);
    Widget::GetSelfIntoLuaObj(target, L);
    lua_pushliteral(L, "value");
    lua::Push(L, colour);
    try {
        Widget::AssignFromLua(L, top + 1, top + 2, top + 3);
    } catch (...) {
        lua_settop(L, top);
        throw;
    }
    lua_settop(L, top);
    target->TriggerValueChange();
}

// ---- the rows of the UI class, in its documentation order ---------------------------

// The stateless readers of the input's key sets the UI table hands out.
template <class Table>
const std::shared_ptr<Table>& KeyTable() {
    static const std::shared_ptr<Table> table = std::make_shared<Table>();
    return table;
}

// The properties: the key tables, the two drawing switches, the sentinel and the word
// tables. RelativeTo and RelativeToList are bound without entries of their own.
void UIPropertyRows(LuaClass<UI>& cls) {
    cls.Readonly("Key : table<string, boolean>",
                 "Current key-held state, indexed by key name (e.g. UI.Key.Ctrl, UI.Key.Shift). Read-only.",
                 [](const UI&) { return KeyTable<UIKey>(); });
    cls.Readonly("KeyDown : table<string, boolean>",
                 "True on the frame a key was pressed, indexed by key name (e.g. UI.KeyDown.Enter). Read-only.",
                 [](const UI&) { return KeyTable<UIKeyDown>(); });
    cls.Readonly("KeyUp : table<string, boolean>",
                 "True on the frame a key was released, indexed by key name. Read-only.",
                 [](const UI&) { return KeyTable<UIKeyUp>(); });
    cls.Prop(
        "alwaysRedraw : boolean", "Force the UI to redraw every frame instead of only when dirty.",
        [](const UI& ui) { return ui.alwaysRedraw; }, [](UI& ui, bool on) { ui.alwaysRedraw = on; });
    cls.Prop(
        "useFrameBuffers : boolean", "Whether windows render into cached framebuffers.",
        [](const UI& ui) { return ui.useFrameBuffers; }, [](UI& ui, bool on) { ui.useFrameBuffers = on; });
    cls.Value("NoValue : any : readonly",
              "Sentinel meaning 'no value / mixed values' (e.g. multi-selection editing). Test with UI.IsNoValue(v).",
              std::make_shared<UINoValue>());
    cls.Value("WidgetTypes : table : readonly", "Array of widget type name strings ('Button', 'Panel', ...).",
              WordList(WidgetTypeNames()));
    cls.Value("PropertyNames : table : readonly", "Array of the widget property names editable in UI Widget Edit.",
              WordList(WidgetPropertyNames()));
    cls.Value("PropertyMode : table<string, int> : readonly",
              "Property inheritance mode name -> enum value ('Default', 'Inherit', 'Override').",
              WordsByName(UIPropertyModeWords()));
    cls.Value("WidgetEvent : table<string, int> : readonly",
              "Widget event name -> enum value ('OnPress', ...); WidgetEventName is the reverse mapping.",
              WordsByName(WidgetEventWords()));
    cls.Value("WidgetEventName : table<int, string> : readonly", "Widget event enum value -> name.",
              WordsByValue(WidgetEventWords()));
    cls.Value("PosType : table<string, int> : readonly", "Position mode name -> enum value; PosTypeList is the name array.",
              WordsByName(UIPosTypeWords()));
    cls.Value("PosTypeList : table : readonly", "Array of position mode names ('Inline', 'Fixed', 'Percent').",
              WordList(UIPosTypeWords().List()));
    // Window reference frames: scripts read them through the UI table, its record names
    // none of the two.
    cls.HiddenValue("RelativeTo", WordsByName(UIRelativeToWords()));
    cls.HiddenValue("RelativeToList", WordList(UIRelativeToWords().List()));
    cls.Value("SizeType : table<string, int> : readonly",
              "Sizing mode name -> enum value ('Units', 'Percent', 'ByContent', 'Ratio').",
              WordsByName(UISizeTypeWords()));
    cls.Value("TextAlign : table<string, int> : readonly", "Text alignment name -> enum value.",
              WordsByName(UITextAlignWords()));
    cls.Value("InputType : table<string, int> : readonly",
              "Inputbox type name -> enum value ('Text', 'Int', 'Float'); InputTypeList is the name array.",
              WordsByName(UIInputTypeWords()));
    cls.Value("InputTypeList : table : readonly", "Array of Inputbox type names.", WordList(UIInputTypeWords().List()));
    cls.Value("ButtonType : table<string, int> : readonly",
              "Button style name -> enum value ('Gray', 'Normal', 'Suggest', 'Transparent', 'Silent', 'Toggle'); "
              "ButtonTypeName is the reverse, ButtonTypeList the name array.",
              WordsByName(UIButtonTypeWords()));
    cls.Value("ButtonTypeName : table<int, string> : readonly", "Button style enum value -> name.",
              WordsByValue(UIButtonTypeWords()));
    cls.Value("ButtonTypeList : table : readonly", "Array of button style names.",
              WordList(UIButtonTypeWords().List()));
    cls.Value("SliderType : table<string, int> : readonly",
              "Slider style name -> enum value ('Normal', 'Transparent'); SliderTypeList is the name array.",
              WordsByName(UISliderTypeWords()));
    cls.Value("SliderTypeList : table : readonly", "Array of slider style names.",
              WordList(UISliderTypeWords().List()));
    cls.Value("LabelType : table<string, int> : readonly",
              "Label style name -> enum value ('Normal', 'Label'); LabelTypeList is the name array.",
              WordsByName(UILabelTypeWords()));
    cls.Value("LabelTypeList : table : readonly", "Array of label style names.", WordList(UILabelTypeWords().List()));
    cls.Value("TextureScaleModeList : table : readonly",
              "Array of texture scale mode names ('Stretch', 'Fit', 'FitWidth', 'FitHeight', 'FrameStretch').",
              WordList(UITextureScaleModeWords().List()));
}

// Adding, cloning, deleting, selecting, focusing, clicking and moving widgets.
void WidgetRows(LuaClass<UI>& cls) {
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
    cls.Fn("CloneWidget",
           {{"widget : Widget"},
            {"Widget?"},
            "Creates a fresh definition instance for a scripted window. Otherwise copies widget properties and "
            "non-window children in memory, without Lua closures; private children cannot be cloned."},
           [](UI& ui, lua::VarArgs a) {
               return PushWidget(a.L, ui.CloneWidget(RequireWidget(a, 0, "UI::CloneWidget: must specify widget")));
           });
    cls.Fn("DeleteWidget", {{"widget : Widget"}, {}, "Destroys a widget and all its children."},
           [](UI& ui, lua::VarArgs a) {
               return ui.DeleteWidget(RequireWidget(a, 0, "UI::DeleteWidget: invalid widget"));
           });
    cls.Fn("DeleteWidgets", {{"parent : Widget"}, {}, "Destroys all children of parent."}, [](UI& ui, lua::VarArgs a) {
        ui.DeleteWidgets(RequireWidget(a, 0, "UI::DeleteWidgets: invalid widget"));
    });
    cls.Fn("SelectedWidget", {{}, {"Widget"}, "Returns the currently selected widget in the editor."},
           [](UI& ui, lua_State* S) {
               return PushWidget(S, ui.GetSelection().empty() ? nullptr : ui.GetSelection().front());
           });
    cls.Fn("HoveredWidget",
           {{},
            {"Widget"},
            "Returns the widget currently under the mouse cursor, or nil (nil means the mouse is over the 3D world, "
            "not the UI)."},
           [](UI& ui, lua_State* S) { return PushWidget(S, ui.GetHoveredWidget()); });
    cls.Fn("SelectWidget", {{"widget : Widget"}, {}, "Selects a widget in the editor."},
           [](UI& ui, lua::VarArgs a) { ui.SelectWidget(OptionalWidgetArg(a, "UI::SelectWidget: invalid widget")); });
    cls.Fn("FocusWidget",
           {{"widget : Widget?"},
            {},
            "Focuses a widget - there is one focus, and it is where key/text input goes; nil clears it. Works "
            "regardless of mouse focus or relative-mouse mode (mouse routing is untouched), so an in-game field like "
            "the chat input can take typing while the mouse stays captured by the game. Focusing an unfocused "
            "Inputbox also puts the caret after its text."},
           [](UI& ui, lua::VarArgs a) {
               Widget* w = OptionalWidgetArg(a, "UI::FocusWidget: invalid widget");
               const std::shared_ptr<Widget> held = w ? w->GetSelf() : nullptr;
               const bool wasFocused = ui.IsFocusedWidget(held.get());
               ui.SetFocusedWidget(held);
               if (held && !wasFocused && !held->IsDestroyed() && held->Is<Inputbox>())
                   static_cast<Inputbox&>(*held).MoveCaretToEnd();
           });
    cls.Fn("ClickWidget",
           {{"widget : Widget"},
            {"bool"},
            "Synthesises a left click on a widget and returns whether it landed. Hit-tests the widget's centre and "
            "runs the same focus/press/release path a real mouse click does, so an occluded, hidden, disabled or "
            "never-laid-out widget returns false instead of firing - which is what makes it usable as a test "
            "assertion. The press resolves to the deepest widget at that point and bubbles like a real click, so "
            "clicking a Button works whether or not it has inner panels. Uses no OS cursor state: it does not move "
            "the user's mouse and is not defeated by it."},
           [](UI& ui, lua::VarArgs a) {
               Widget* w = RequireWidget(a, 0, "UI::ClickWidget: invalid widget");
               // A handler of the click may drop every other reference to the widget.
               const std::shared_ptr<Widget> keep = w->GetSelf();
               return ui.ClickWidget(w);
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
               if (!UI::CanMoveWidgetInto(w, target))
                   return false;
               if (!target->CanNestHere(*w))
                   throw lua::LuaErrorText{Widget::NestingLimitText("UI::MoveWidgetInto")};
               return ui.MoveWidgetInto(w, target);
           });
    cls.Fn("MoveWidgetBy",
           {{"widget : Widget", "delta : int"}, {}, "Shifts widget by delta positions among its siblings."},
           [](UI& ui, lua::VarArgs a) {
               Widget* w = RequireWidget(a, 0, "UI::MoveWidgetBy: must specify widget");
               Widget* sibling = RequireWidget(a, 1, "UI::MoveWidgetBy: must specify target widget");
               if (Widget* target = sibling->GetParent(); target != nullptr && target != w && !w->HasChild(target) &&
                                                          !target->CanNestHere(*w))
                   throw lua::LuaErrorText{Widget::NestingLimitText("UI::MoveWidgetBy")};
               return ui.MoveWidgetAfter(w, sibling);
           });
}

// Making, deleting and listing top-level windows.
void WindowListRows(LuaClass<UI>& cls) {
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
    cls.Fn("DeleteWindow", {{"window : Window"}, {}, "Destroys a window."},
           [](UI& ui, Window* w) { ui.DestroyWindow(Require(ui, w, "DeleteWindow")); });
    cls.Fn("GetWindows", {{}, {"table"}, "Returns array of all windows."}, [](UI& ui, lua_State* S) {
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
}

// Drags that come from outside the program, and the labels of the drag being started.
void DragRows(LuaClass<UI>& cls) {
    cls.Fn("ExternalDragBegin",
           {{"mimes : table"},
            {},
            "Starts a drag that came from OUTSIDE the app (a file dragged in from the OS or the browser), given one "
            "MIME type string per dragged file - that is all a hovering drag can know, since the files themselves "
            "are withheld until the drop. Drop targets receive the normal onDragSession/onDragOver events with a "
            "descriptor payload (see AnyVar:IsExternalFile) and can light up before the file is released. Does "
            "nothing while an in-app drag is in progress. Only the browser reports a hover phase; on desktop this "
            "exists so the routing can be tested without a web deploy."},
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
            "Moves the external drag started by ExternalDragBegin, in the same coordinate space as posPx. Off-widget "
            "coordinates clear the hover state while keeping the session alive - which is what leaving the window "
            "means."},
           [](UI& ui, double x, double y) {
               if (ui.IsExternalDrag() && std::isfinite(x) && std::isfinite(y))
                   ui.ExternalDragMove({static_cast<float>(std::clamp(x, -1e9, 1e9)),
                                        static_cast<float>(std::clamp(y, -1e9, 1e9))});
           });
    cls.Fn("ExternalDragEnd",
           {{},
            {},
            "Ends the external drag started by ExternalDragBegin, clearing every target's highlight. Ignored if no "
            "external drag is running, so it cannot disturb an in-app one. A drop ends the session by itself - this "
            "is for the cancelled case, which the browser does not report reliably."},
           [](UI& ui) {
               if (ui.IsExternalDrag())
                   ui.ExternalDragEnd();
           });
    cls.Fn("SetDragLabel",
           {{"name : string", "type : string?"},
            {},
            "Sets what the drag preview SAYS for the drag being started - call it from an onDragStart handler. The "
            "dragged payload is identity (an AssetLink is a guid plus a type), so the name recoverable from it "
            "depends on what this client holds; a source that is already displaying a name should pass it here so "
            "the preview shows the same thing. Display only: it never changes what gets dropped. Cleared "
            "automatically at the start of every drag."},
           [](UI& ui, lua::VarArgs a) {
               auto text = [&](int i, bool optional) {
                   const int t = i < a.count ? lua_type(a.L, a.first + i) : LUA_TNONE;
                   if (optional && (t == LUA_TNONE || t == LUA_TNIL))
                       return std::string();
                   if (t != LUA_TSTRING)
                       throw lua::LuaErrorText{lua::ArgErrorText(
                           a.L, lua::ArgError{a.first + i, LUA_TSTRING, ""}, "void(string, string?)")};
                   std::size_t n = 0;
                   const char* p = lua_tolstring(a.L, a.first + i, &n);
                   return std::string(p, n);
               };
               std::string name = text(0, false);
               ui.SetDragLabel(std::move(name), text(1, true));
           });
}

// Showing, hiding, stacking and popping up windows.
void WindowStackRows(LuaClass<UI>& cls) {
    cls.Fn("WindowByName", {{"name : string"}, {"Window"}, "Finds a window by name."},
           [](UI& ui, const std::string& name) { return ui.FindWindow(name); });
    cls.Fn("AddSubWindow",
           {{"name : string", "parent : Widget", "open : bool?"}, {"Window"}, "Creates a named sub-window inside parent."},
           [](UI& ui, lua::VarArgs a) {
               Window* made = AddSubWindowFromLua(ui, a);
               return LuaPusher{[held = made != nullptr ? made->GetSelf() : nullptr](lua_State* S) {
                   Widget::GetSelfIntoLuaObj(held, S);
               }};
           });
    cls.Fn(
        "OpenWindow",
        {{"window : Window|string", "focus : bool?", "animate : bool?"}, {}, "Opens (shows) a window."},
        [](UI& ui, Window* w, bool focus, bool animate) { ui.ShowWindow(Require(ui, w, "OpenWindow"), focus, animate); },
        [](UI& ui, Window* w) { ui.ShowWindow(Require(ui, w, "OpenWindow"), true, true); },
        [](UI& ui, const std::string& name) { ui.ShowWindow(RequireNamed(ui, name), true, true); },
        [](UI& ui, const std::string& name, bool focus, bool animate) {
            ui.ShowWindow(RequireNamed(ui, name), focus, animate);
        });
    cls.Fn("CloseWindow", {{"window : Window"}, {}, "Closes (hides) a window."},
           [](UI& ui, Window* w) { ui.HideWindow(Require(ui, w, "CloseWindow")); });
    cls.Fn("ToggleWindow", {{"window : Window"}, {}, "Opens the window if it's closed, closes it if it's open."},
           [](UI& ui, Window* w) {
               WindowPtr win = Require(ui, w, "ToggleWindow");
               if (win->IsVisible())
                   ui.HideWindow(win);
               else
                   ui.ShowWindow(win, true, true);
           });
    cls.Fn(
        "CloseAllWindows",
        {{"except : Window?"},
         {},
         "Closes all open windows. When a window is given, every window except that one is closed."},
        [](UI& ui, Window* except) {
            if (!except)
                throw lua::LuaErrorText{
                    "UI::CloseAllWindows: the except window is nil (omit the argument to close all windows)"};
            // A copy: hiding a window may run script code that adds or deletes windows.
            for (const WindowPtr& w : std::vector<WindowPtr>(ui.GetWindows()))
                if (w.get() != except)
                    ui.HideWindow(w);
        },
        [](UI& ui) {
            for (const WindowPtr& w : std::vector<WindowPtr>(ui.GetWindows()))
                ui.HideWindow(w);
        });
    cls.Fn("ClosePopups", {{}, {}, "Closes all popup windows."}, [](UI& ui) { ui.ClosePopups(); });
    cls.Fn("FocusWindow", {{"window : Window"}, {}, "Brings a window into focus."},
           [](UI& ui, Window* w) { ui.SetActiveWindow(Require(ui, w, "FocusWindow")); });
    cls.Fn("BringToFront", {{"window : Window"}, {}, "Brings a window to the front of the z-order."},
           [](UI& ui, Window* w) { ui.BringToFront(Require(ui, w, "BringToFront")); });
    cls.Fn(
        "PopupWindow",
        {{"window : Window", "anchor : Widget", "pos : Vec2?", "size : Vec2?"},
         {},
         "Shows window as a popup near anchor widget."},
        [](UI& ui, Window* w, Window* from) {
            WindowPtr win = Require(ui, w, "PopupWindow");
            if (!from)
                throw lua::LuaErrorText{"UI::PopupWindow: must specify from window"};
            ui.PopupWindow(win, Require(ui, from, "PopupWindow"), ui.GetMousePosition());
        },
        [](UI& ui, Window* w, lua::VarArgs a) {
            WindowPtr win = Require(ui, w, "PopupWindow");
            Widget* anchor = WidgetArg(a, 0);
            if (!anchor)
                throw lua::LuaErrorText{"UI::PopupWindow: must specify from widget"};
            ui.PopupWindow(win, PopupOwnerOf(*anchor), PopupPlace(ui, *anchor, a));
        });
}

// The style's configuration, the scale and the safe area.
void ConfigRows(LuaClass<UI>& cls) {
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
    cls.Fn("ResetCfg", {{}, {}, "Resets all UIConfig values to their factory defaults; applies live."}, [](UI& ui) {
        UIStyle defaults;
        defaults.SaveToConfig();
        for (const auto& [key, value] : defaults.config.Values())
            ui.GetStyle().config.Store(key, value);
        ui.ApplyStyle();
    });
    cls.Fn("SetUserScale",
           {{"scale : float"}, {}, "Sets the user's global UI scale preference (0.1-10; other values are refused)."},
           [](UI& ui, double scale) {
               // Checked while still a double: a float cannot hold every number a script passes.
               if (!(scale >= 0.1 && scale <= 10.0))
                   throw lua::LuaErrorText{
                       fmt::format("UI::SetUserScale: the scale must be a number from 0.1 to 10, not {}", scale)};
               ui.SetUserScale(static_cast<float>(scale));
           });
    cls.Fn("GetUserScale", {{}, {"float"}, "Returns the user's global UI scale preference."},
           [](UI& ui) { return static_cast<double>(ui.GetUserScale()); });
    cls.Fn("GetUIScale",
           {{}, {"float"}, "Returns the effective (computed) UI scale currently in use. Read-only; set via SetUserScale."},
           [](UI& ui) { return static_cast<double>(ui.GetScale()); });
    cls.Fn("SetUseDisplayScale",
           {{"enable : bool"},
            {},
            "Enables/disables factoring the OS display scale into the UI scale. On by default; when off, only the "
            "user scale applies."},
           [](UI& ui, bool on) { ui.SetUseDisplayScale(on); });
    cls.Fn("GetUseDisplayScale", {{}, {"bool"}, "Returns whether the OS display scale is factored into the UI scale."},
           [](UI& ui) { return ui.GetUseDisplayScale(); });
    cls.Fn("GetSafeAreaInsets",
           {{},
            {"left : float", "top : float", "right : float", "bottom : float"},
            "Safe-area insets in window pixels - how far notches, camera cutouts or system UI eat into each window "
            "edge; all zero when the whole window is safe. HUD (viewport-relative) windows and floating-window "
            "clamping already respect the safe area automatically; use this only for custom layout that anchors to "
            "the raw window edges."},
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
}

// Statistics, the glyph names and the scripts' reload.
void StatsRows(LuaClass<UI>& cls) {
    cls.Fn("GetUIStats",
           {{},
            {"table"},
            "Returns per-window UI performance stats (Update/Sv Update/Prerender times, etc.) as an array of rows."},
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
    cls.Fn("GetUIGlyphs", {{}, {"table"}, "Returns the list of glyph (icon) names available in the UI atlas."},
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
    cls.Fn("LoadUI", {{}, {}, "Registers windows declared in Lua asset metadata; retains existing windows."},
           [](UI& ui) { ui.LoadUI(); });
    cls.Fn("ResetLua", {{}, {}, "Closes and reopens the Lua state, hot-reloading all UI scripts."}, [](UI& ui) {
        ui.ClearInteractionState();
        // A copy: a reloaded script may add or delete windows.
        const std::vector<WindowPtr> windows = ui.GetWindows();
        for (const WindowPtr& w : windows)
            if (!w->IsDestroyed())
                w->ReloadLuaFile();
    });
}

// The code editor on window scripts, and the debugging views.
void ScriptFileRows(LuaClass<UI>& cls) {
    cls.Fn(
        "OpenLuaFile", {{"path : string"}, {}, "Opens a Lua file in the IDE."},
        [](UI& ui, const std::string& path) { ui.LuaOpenLuaFile(path, 0); },
        [](UI& ui, const std::string& path, double line) {
            ui.LuaOpenLuaFile(path, std::isfinite(line) ? static_cast<int>(std::clamp(line, 0.0, 1e9)) : 0);
        });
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
    cls.Fn("DebugWidgetInfo", {{"widget : Widget"}, {}, "Logs debug info for a widget to the console."},
           [](UI& ui, lua_State* S) { return PushWidgetInfo(ui, S); });
    cls.Fn("DebugFrameInfo",
           {{}, {"table"}, "Returns debug info about the currently hovered UI frame (rect, widget, scissors)."},
           [](UI& ui, lua_State* S) { return PushFrameInfo(ui, S); });
    cls.Fn("GetDebugFrame", {{}, {"bool"}, "Returns whether frame-debug visualization is enabled."},
           [](UI& ui) { return ui.GetDebugFrame(); });
    cls.Fn("SetDebugFrame", {{"enable : bool"}, {}, "Enables/disables frame-debug visualization."},
           [](UI& ui, bool on) { ui.SetDebugFrame(on); });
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
}

// The colour picker's answer and the sentinel test.
void PickerRows(LuaClass<UI>& cls) {
    cls.Fn("OnColorPick",
           {{"color : Color"},
            {},
            "Delivers a picked color to the widget that opened the color picker (internal picker callback)."},
           [](UI& ui, lua_State* S, const Colorf& c) { DeliverColorPick(ui, S, c); });
    cls.StaticFn("IsNoValue",
                 {{"value : any"},
                  {"bool|any"},
                  "Tests for the UI.NoValue sentinel: returns the sentinel itself if value is one, false otherwise."},
                 [](lua::VarArgs a) {
                     lua::EnsureStack(a.L, 1);
                     // Called with a dot or a colon: the last argument is the value.
                     const int v = a.first + a.count - 1;
                     if (a.count >= 1 && lua::Is<UINoValue>(a.L, v))
                         lua_pushvalue(a.L, v);
                     else
                         lua_pushboolean(a.L, 0);
                     return lua::StackReturn{1};
                 });
}

// The UI class: its properties, then its functions, each group where its rows stand in
// the class's record.
void BindUI(lua_State* L) {
    LuaClass<UI> cls(L, "UI", LuaSides::Client);
    UIPropertyRows(cls);
    WidgetRows(cls);
    WindowListRows(cls);
    DragRows(cls);
    WindowStackRows(cls);
    ConfigRows(cls);
    StatsRows(cls);
    ScriptFileRows(cls);
    PickerRows(cls);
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

// Every window member but IsPopup refuses a destroyed window.
const Window& LiveWindow(const Window& w) {
    RequireLive(w);
    return w;
}

template <class Table>
void KeyTableRows(lua_State* L, const char* name, std::set<KeyCode> Input::*set) {
    LuaClass<Table> cls(L, name, LuaSides::Client);
    const std::string prefix = std::string(name) + ": Unknown key name: ";
    const std::string readonly = std::string(name) + ": can't set value";
    cls.IndexFallback({{{"key : string"}, {"boolean"}, "Whether the key is down in this table's sense."}},
                      [prefix, set](Table&, lua::VarArgs a) {
                          if (a.count < 1 || lua_type(a.L, a.first) != LUA_TSTRING)
                              throw lua::LuaErrorText{lua::ArgErrorText(
                                  a.L, lua::ArgError{a.first, LUA_TSTRING, ""}, "bool(string)")};
                          std::size_t n = 0;
                          const char* k = lua_tolstring(a.L, a.first, &n);
                          const std::string_view keyName(k, n);
                          const std::optional<bool> held = KeySetHolds(Input::Get().*set, keyName);
                          if (!held)
                              throw lua::LuaErrorText{prefix + std::string(keyName)};
                          lua_pushboolean(a.L, *held ? 1 : 0);
                          return lua::StackReturn{1};
                      });
    cls.NewIndexFallback({}, [readonly](Table&, lua::VarArgs) { throw lua::LuaErrorText{readonly}; });
    cls.Register();
}

} // namespace

std::optional<bool> KeySetHolds(const std::set<std::uint16_t>& set, std::string_view name) {
    auto either = [&](KeyCode l, KeyCode r) { return set.count(l) != 0 || set.count(r) != 0; };
    if (name == "Ctrl")
        return either(kKeyLCtrl, kKeyRCtrl);
    if (name == "Shift")
        return either(kKeyLShift, kKeyRShift);
    if (name == "Alt")
        return either(kKeyLAlt, kKeyRAlt);
    // A name with a NUL inside would be read only up to it: it names no key.
    if (name.empty() || name.find('\0') != std::string_view::npos || name.size() > 256)
        return std::nullopt;
    const std::uint32_t code = sdl::GetScancodeFromName(std::string(name).c_str());
    if (code == 0)
        return std::nullopt;
    return set.count(static_cast<KeyCode>(code & 0xFFFF)) != 0;
}

void UIKey::RegLua(lua_State* L) { KeyTableRows<UIKey>(L, "UIKey", &Input::keysHeld); }
void UIKeyDown::RegLua(lua_State* L) { KeyTableRows<UIKeyDown>(L, "UIKeyDown", &Input::keysDown); }
void UIKeyUp::RegLua(lua_State* L) { KeyTableRows<UIKeyUp>(L, "UIKeyUp", &Input::keysUp); }

void UISize::RegLua(lua_State* L) {
    LuaClass<UISize> cls(L, "UISize", LuaSides::Client);
    // A write outside the four modes leaves the axis as it was: the layout reads only modes.
    auto mode = [](lua::VarArgs a, UISizeType& field) {
        if (lua_type(a.L, a.first) != LUA_TNUMBER)
            throw lua::LuaErrorText{
                lua::ArgErrorText(a.L, lua::ArgError{a.first, LUA_TNUMBER, lua::kMsgNotNumber}, "void(unsigned char)")};
        const std::int64_t v = LuaNumberToInteger(a.L, a.first);
        if (v >= 0 && v <= 3)
            field = static_cast<UISizeType>(v);
    };
    cls.Prop(
        "x : integer", "The horizontal sizing mode (UI.SizeType).", [](const UISize& s) { return static_cast<int>(s.x); },
        [mode](UISize& s, lua::VarArgs a) { mode(a, s.x); });
    cls.Prop(
        "y : integer", "The vertical sizing mode (UI.SizeType).", [](const UISize& s) { return static_cast<int>(s.y); },
        [mode](UISize& s, lua::VarArgs a) { mode(a, s.y); });
    cls.Op("__eq", {{{"other : UISize"}, {"boolean"}, "Both modes are equal."}},
           [](const UISize& a, const UISize& b) { return a == b; });
    cls.Register();
}

void Window::RegisterLua(lua_State* L) {
    LuaClass<Window> cls(L, "Window", LuaSides::Client);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Prop(
        "luaFile : Asset",
        "The Lua file asset associated with the window. Setting nil clears it; anything else must be a LuaFile Asset "
        "or AssetLink (a Lua error otherwise).",
        [](Window& w) {
            LiveWindow(w);
            std::shared_ptr<Asset> a = w.luaFile.GetAssetShared();
            return LuaPusher{[a](lua_State* S) {
                if (a)
                    lua::Push(S, a);
                else
                    lua_pushnil(S);
            }};
        },
        [](Window& w, const lua::LuaRef& v) {
            LiveWindow(w);
            if (v.Type() == LUA_TNIL || v.Type() == LUA_TNONE) {
                AssetLink empty;
                empty.assetType = 152;
                w.SetLuaFile(empty);
                return;
            }
            w.SetLuaFile(AssetLink(Lua::GetAssetArg(v, 152)));
        });
    cls.Prop(
        "header : bool", "Whether the window has a header.",
        [](const Window& w) { return LiveWindow(w).header; },
        [](Window& w, bool v) {
            LiveWindow(w);
            w.SetHeader(v);
        });
    cls.Prop(
        "text : string", "The text displayed in the window header.",
        [](const Window& w) { return LiveWindow(w).GetTitle(); },
        [](Window& w, const std::string& v) {
            LiveWindow(w);
            w.SetTitle(v);
        });
    cls.Prop(
        "icon : string", "Atlas glyph metadata used by menus and tabs. Window title bars do not display it.",
        [](const Window& w) { return LiveWindow(w).GetIcon(); },
        [](Window& w, const std::string& v) {
            LiveWindow(w);
            w.SetIcon(v);
        });
    cls.Writeonly("scroll : bool", "Write-only. Sets both scrollX and scrollY at once.", [](Window& w, bool v) {
        LiveWindow(w);
        w.scrollX = v;
        w.scrollY = v;
        w.UpdateScroll();
    });
    cls.Prop(
        "scrollX : bool", "Whether the window has horizontal scrolling enabled.",
        [](const Window& w) { return LiveWindow(w).scrollX; },
        [](Window& w, bool v) {
            LiveWindow(w);
            w.SetScrollX(v);
        });
    cls.Prop(
        "scrollY : bool", "Whether the window has vertical scrolling enabled.",
        [](const Window& w) { return LiveWindow(w).scrollY; },
        [](Window& w, bool v) {
            LiveWindow(w);
            w.SetScrollY(v);
        });
    cls.Prop(
        "stayOnBottom : bool", "Whether the window stays on the bottom of the stack.",
        [](const Window& w) { return LiveWindow(w).stayOnBottom; },
        [](Window& w, bool v) {
            LiveWindow(w);
            w.SetStayOnBottom(v);
        });
    cls.Prop(
        "stayOnTop : bool", "Whether the window stays on top of other windows.",
        [](const Window& w) { return LiveWindow(w).stayOnTop; },
        [](Window& w, bool v) {
            LiveWindow(w);
            w.SetStayOnTop(v);
        });
    cls.Prop(
        "relativeTo : string",
        "Reference frame this top-level window's Fixed pos / Percent size resolve against: 'viewport' (default - the "
        "actual 3D game view rect, excludes docked editor panels, tracks redocking/resize live - what gameplay/HUD "
        "overlays want) or 'window' (the whole application window). A window that structurally contains the View "
        "Panel itself (e.g. UI Dock Space) MUST use 'window' - GetViewPanelRect() is derived from that panel's "
        "resolved layout, so leaving such a window on the default 'viewport' is a circular dependency that never "
        "converges (visible as constant jitter).",
        [](const Window& w) { return static_cast<int>(LiveWindow(w).relativeTo); },
        [](Window& w, const lua::LuaRef& v) {
            LiveWindow(w);
            w.SetRelativeTo(ParseRelativeToValue(v.State(), v));
        });
    cls.Prop(
        "resizable : bool", "Whether the window can be resized by the user.",
        [](const Window& w) { return LiveWindow(w).resizable; },
        [](Window& w, bool v) {
            LiveWindow(w);
            w.resizable = v;
        });
    cls.Prop(
        "noInput : bool", "If true, the window receives no mouse or keyboard input and cannot be focused.",
        [](const Window& w) { return LiveWindow(w).noInput; },
        [](Window& w, bool v) {
            LiveWindow(w);
            w.noInput = v;
        });
    cls.Prop(
        "borders : string",
        "The borders of the window enabled, use l, r, t, b for left, right, top, bottom borders respectively. E.g. "
        "'lt' for left and top borders.",
        [](const Window& w) { return LiveWindow(w).borders; },
        [](Window& w, const std::string& v) {
            LiveWindow(w);
            w.SetBorders(v);
        });
    cls.Prop(
        "enableShadow : bool", "Whether the window drop shadow is rendered. Default is true.",
        [](const Window& w) { return LiveWindow(w).enableShadow; },
        [](Window& w, bool v) {
            LiveWindow(w);
            w.SetEnableShadow(v);
        });
    cls.Prop(
        "allowOffscreen : bool",
        "If true, this window is exempt from the per-frame clamp that keeps windows inside the application rect, so "
        "it may be positioned partly or wholly off-screen. Set it on a window whose position is driven by code and "
        "meant to leave the screen - a drawer or sheet sliding in from an edge, a pannable surface. Default false, "
        "which keeps the safety net that stops a window becoming unreachable after the app window shrinks. Has no "
        "effect on popups: those are placed against their anchor instead (fit, then flip to the opposite side).",
        [](const Window& w) { return LiveWindow(w).allowOffscreen; },
        [](Window& w, bool v) {
            LiveWindow(w);
            w.allowOffscreen = v;
        });
    cls.Readonly("obj : table : readonly", "Returns the Lua object associated with the window.", [](const Window& w) {
        LiveWindow(w);
        lua::LuaRef obj = w.obj;
        return LuaPusher{[obj](lua_State* S) { obj.Push(S); }};
    });
    // Kept for scripts that talk to the window's server half by its id.
    cls.Readonly("remoteGuid : string", "The id of the window's server half (read-only).",
                 [](const Window& w) { return LiveWindow(w).remoteGuid.ToString(); });
    cls.Fn("Close", {{}, {}, "Closes the window."}, [](Window& w) {
        LiveWindow(w);
        if (w.ui != nullptr) {
            for (const WindowPtr& own : w.ui->GetWindows())
                if (own.get() == &w) {
                    w.ui->HideWindow(own);
                    return;
                }
        }
        w.Close();
    });
    cls.Fn("IsPopup", {{}, {"bool"}, "Checks if the window is a popup."}, [](Window& w) { return w.IsPopup(); });
    cls.Fn(
        "PlaceAtPercent",
        {{"percent : Vec2?"},
         {},
         "Positions the window once so its centre lands on this point of its reference frame (see relativeTo), in "
         "percent: Vec2(50, 50), the default when omitted, centres it. Applied after the next layout, so a by-content "
         "window is placed with its final size. The position type is not changed - a fixed-position window stays "
         "draggable and keeps wherever it is moved to afterwards, unlike posType '%', which re-centres it every "
         "frame."},
        [](Window& w, lua::VarArgs a) {
            LiveWindow(w);
            if (a.count < 1 || lua_type(a.L, a.first) == LUA_TNIL) {
                w.PlaceAtPercent({50.0f, 50.0f});
                return;
            }
            TVector2<float> p = Widget::LuaToVec2(a.L, a.first, "PlaceAtPercent");
            auto bound = [](float f) { return std::isfinite(f) ? std::clamp(f, -1.0e6f, 1.0e6f) : 50.0f; };
            w.PlaceAtPercent({bound(p.x), bound(p.y)});
        });
    cls.Register();
}

void Label::RegisterLua(lua_State* L) {
    LuaClass<Label> cls(L, "Label", LuaSides::Client);
    cls.Base<Widget>();
    cls.Inherit(&Widget::LuaRows);
    cls.Prop(
        "text : string", "The text displayed on the label.",
        [](const Label& l) {
            RequireLive(l);
            return l.GetText();
        },
        [](Label& l, const std::string& v) {
            RequireLive(l);
            l.SetText(v);
        });
    cls.Prop(
        "labelType : string", "The label style, controls text color: 'Normal' or 'Label'.",
        [](const Label& l) {
            RequireLive(l);
            return static_cast<int>(l.labelType);
        },
        [](Label& l, lua::VarArgs a) {
            RequireLive(l);
            if (lua_type(a.L, a.first) != LUA_TNUMBER)
                throw lua::LuaErrorText{
                    lua::ArgErrorText(a.L, lua::ArgError{a.first, LUA_TNUMBER, lua::kMsgNotNumber}, "void(unsigned char)")};
            l.SetLabelType(static_cast<std::uint8_t>(LuaNumberToInteger(a.L, a.first) & 0xFF));
        });
    cls.Prop(
        "multiLine : bool", "If true, the label can display multiple lines of text.",
        [](const Label& l) {
            RequireLive(l);
            return l.IsMultiLine();
        },
        [](Label& l, bool v) {
            RequireLive(l);
            l.SetMultiLine(v);
        });
    cls.Prop(
        "maxWidth : float",
        "Maximum text width in logical units before wrapping (multiLine) or truncating. 0 = auto (default): a sized "
        "width (px/%) wraps at the frame width; a content-sized ('bc') width wraps at the parent's width when that is "
        "definite, else it does not wrap and sizes to the longest line. Set this to cap the wrap of a 'bc' label "
        "explicitly.",
        [](const Label& l) {
            RequireLive(l);
            return l.GetMaxWidth();
        },
        [](Label& l, float v) {
            RequireLive(l);
            l.SetMaxWidth(v);
        });
    cls.Register();
}


void UI::LuaReg(lua_State* L, bool client) {
    if (!client)
        return;
    // The sentinel's class is bound ahead of the UI class, whose NoValue holds one of its
    // values; its record follows the UI's.
    LuaClass<UINoValue> noValue(L, "UINoValue", LuaSides::Client);
    noValue.Readonly("typeStr : string", "The name of the sentinel's type, \"UINoValue\".",
                     [](const UINoValue&) { return std::string("UINoValue"); });
    BindUI(L);
    noValue.Register();
    UIKeyDown::RegLua(L);
    UIKey::RegLua(L);
    UIKeyUp::RegLua(L);
    UISize::RegLua(L);
    // The members every widget class shares, then the classes.
    Widget::RegisterLua(L);
    Window::RegisterLua(L);
    Button::RegisterLua(L);
    Panel::RegisterLua(L);
    ButtonPanel::RegisterLua(L);
    Header::RegisterLua(L);
    Inputbox::LuaReg(L);
    Checkbox::LuaReg(L);
    Label::RegisterLua(L);
    Vectorbox::LuaReg(L);
    Slider::LuaReg(L);
    Selectbox::LuaReg(L);
    Colorbox::LuaReg(L);
    Separator::RegisterLua(L);
    Graph::LuaReg(L);
    Config::LuaReg(L);
    // The frame a press started on, as its handler receives it (identity only).
    LuaClass<UIFrame>(L, "UIFrame", LuaSides::Client).Register();
    // A binding by name as a value scripts pass on (identity only).
    LuaClass<WidgetLuaEvent>(L, "WidgetLuaEvent", LuaSides::Client).Register();
    for (std::uint16_t id : kUIEnums)
        LuaRegEnumType(L, id);
}

} // namespace yq::ui
