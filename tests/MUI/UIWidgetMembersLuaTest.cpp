// The UI value's widget members: adding by type name and by the typed creators,
// cloning, deleting, the move test and moves, selection and focus, with their errors.

#include "MUI/UITypes.h"
#include "UIEventBuilders.h"
#include "UITestSupport.h"

#include "Core/File/LogCapture.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

class UIWidgetMembersLuaTest : public ::testing::Test {
protected:
    UIWidgetMembersLuaTest() {
        test::EnsureUITypes();
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        LuaReg_MathValues(L_);
        UI::LuaReg(L_, true);
        lua::Push(L_, &ui_);
        lua_setglobal(L_, "ui");
        panel_ = window_->AddByType(303);
        label_ = window_->AddByType(307);
        vector_ = window_->AddByType(308);
        panel_->name = "panel";
        label_->name = "label";
        Global("win", window_);
        Global("panel", panel_);
        Global("label", label_);
        Global("vector", vector_);
    }
    ~UIWidgetMembersLuaTest() override { lua_close(L_); }
    void Global(const char* name, const std::shared_ptr<Widget>& w) {
        Widget::GetSelfIntoLuaObj(w, L_);
        lua_setglobal(L_, name);
    }
    std::string Run(const std::string& code) { return test::RunLua(L_, code); }
    Widget* GlobalWidget(const char* name) {
        lua_getglobal(L_, name);
        Widget* w = Widget::GetWidgetFromLuaObj(L_, -1);
        lua_pop(L_, 1);
        return w;
    }
    int IndexIn(const Widget& parent, const char* name) {
        const auto& c = parent.GetChildren();
        for (std::size_t i = 0; i < c.size(); ++i)
            if (c[i]->name == name)
                return static_cast<int>(i);
        return -1;
    }

    UI ui_;
    std::shared_ptr<Window> window_ = ui_.CreateWindow("win");
    std::shared_ptr<Widget> panel_, label_, vector_;
    lua_State* L_ = nullptr;
};

TEST_F(UIWidgetMembersLuaTest, AddingByTypeNameAndByTheTypedCreators) {
    struct Case {
        const char* code;
        const char* error;  // "" when it must run
        const char* parent; // where the new widget `nw` must be: "panel" or "win"
        int index;          // its index there
    };
    const Case cases[] = {
        {"nw = ui:AddWidget('Button', panel)", "", "panel", 1},
        {"nw = ui:AddWidget('Button', panel, true, true)", "", "panel", 0},
        {"nw = ui:AddWidget('Button', panel, false, true)", "", "win", 0},
        {"nw = ui:AddWidget('Button', label, false)", "", "win", 2},
        {"nw = ui:AddButton(panel, 'new')", "", "panel", 1},
        {"nw = ui:AddSlider(panel)", "", "panel", 1},
        {"ui:AddWidget('UIWidget', panel)", "UI::AddWidget: invalid widget type: UIWidget", nullptr, 0},
        {"ui:AddWidget('Nope', panel)", "UI::AddWidget: invalid widget type: Nope", nullptr, 0},
        {"ui:AddWidget('Button', label)",
         "UI::AddWidget: target widget must be container when 'putInside' was specified", nullptr, 0},
        {"ui:AddButton(vector)", "UI::AddWidget: target widget must be container when 'putInside' was specified",
         nullptr, 0},
        {"ui:AddWidget('Button', nil)", "UI::AddWidget: must specify target widget", nullptr, 0},
        {"ui:AddLabel({})", "UI::AddWidget: must specify target widget", nullptr, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run("ui:AddPanel(panel)"), "") << "a first child of the panel";
        const std::string r = Run(c.code);
        if (*c.error) {
            EXPECT_NE(r.find(c.error), std::string::npos) << c.code << " -> " << r;
            EXPECT_EQ(panel_->GetChildren().size(), 1u) << c.code;
        } else {
            ASSERT_EQ(r, "") << c.code;
            Widget* made = GlobalWidget("nw");
            ASSERT_NE(made, nullptr) << c.code;
            made->name = "new";
            Widget& parent = std::string(c.parent) == "panel" ? *panel_ : static_cast<Widget&>(*window_);
            EXPECT_EQ(IndexIn(parent, "new"), c.index) << c.code;
        }
        ASSERT_EQ(Run("ui:DeleteWidgets(panel)"), "");
        for (const auto& w : std::vector<std::shared_ptr<Widget>>(window_->GetChildren()))
            if (w->name == "new")
                window_->RemoveChild(w);
    }
    // A typed creator with a name names the widget; an empty name leaves the one it got.
    ASSERT_EQ(Run("nw = ui:AddButton(panel, 'OK')"), "");
    ASSERT_NE(GlobalWidget("nw"), nullptr);
    EXPECT_EQ(GlobalWidget("nw")->name, "OK");
    ASSERT_EQ(Run("nw = ui:AddButton(panel, '')"), "");
    ASSERT_NE(GlobalWidget("nw"), nullptr);
    EXPECT_EQ(GlobalWidget("nw")->name, panel_->AddByType(301)->name);
}

TEST_F(UIWidgetMembersLuaTest, DeletingCloningAndMoving) {
    ASSERT_EQ(Run("b = ui:AddButton(panel, 'b'); c = ui:AddButton(panel, 'c')"), "");
    // A clone of a widget lands right after it; a clone of a part of a composite is nil.
    ASSERT_EQ(Run("copy = ui:CloneWidget(b); assert(copy ~= nil)"), "");
    ASSERT_NE(GlobalWidget("copy"), nullptr);
    EXPECT_EQ(GlobalWidget("copy")->name, "b");
    EXPECT_EQ(panel_->GetChildren().size(), 3u);
    EXPECT_EQ(panel_->GetChildren()[1]->name, "b");
    EXPECT_NE(panel_->GetChildren()[1].get(), panel_->GetChildren()[0].get());
    if (!vector_->GetChildren().empty()) {
        Global("part", vector_->GetChildren().front());
        EXPECT_EQ(Run("assert(ui:CloneWidget(part) == nil)"), "");
    }
    EXPECT_NE(Run("ui:CloneWidget(nil)").find("UI::CloneWidget: must specify widget"), std::string::npos);
    // A window without a script is copied into a new top-level window made by script.
    const std::size_t windows = ui_.GetWindows().size();
    ASSERT_EQ(Run("w2 = ui:CloneWidget(win); assert(w2 ~= nil)"), "");
    ASSERT_EQ(ui_.GetWindows().size(), windows + 1);
    EXPECT_TRUE(ui_.GetWindows().back()->createdByScript);

    // The move test.
    struct Move {
        const char* code;
        bool result;
    };
    const Move moves[] = {
        {"ui:CanMoveWidgetInto(b, panel)", true},  {"ui:CanMoveWidgetInto(b, b)", false},
        {"ui:CanMoveWidgetInto(win, panel)", false}, {"ui:CanMoveWidgetInto(panel, panel)", false},
        {"ui:CanMoveWidgetInto(b, label)", false}, {"ui:CanMoveWidgetInto(b, vector)", false},
        {"ui:CanMoveWidgetInto(panel, win)", true},
    };
    for (const Move& m : moves)
        EXPECT_EQ(Run(std::string("assert(") + m.code + " == " + (m.result ? "true" : "false") + ")"), "") << m.code;
    ASSERT_EQ(Run("inner = ui:AddPanel(panel, 'inner')"), "");
    EXPECT_EQ(Run("assert(ui:CanMoveWidgetInto(panel, inner) == false)"), "") << "into its own subtree";
    EXPECT_NE(Run("ui:CanMoveWidgetInto(nil, panel)").find("UI::CanMoveWidgetInto: must specify widget"),
              std::string::npos);
    EXPECT_NE(Run("ui:CanMoveWidgetInto(b, nil)").find("UI::CanMoveWidgetInto: must specify target widget"),
              std::string::npos);
    // MoveWidgetInto puts the widget first in the target.
    ASSERT_EQ(Run("assert(ui:MoveWidgetInto(c, inner) == true)"), "");
    ASSERT_EQ(Run("assert(ui:MoveWidgetInto(inner, c) == false)"), "");
    const std::shared_ptr<Widget> inner = panel_->GetChildren().back();
    ASSERT_EQ(inner->name, "inner");
    ASSERT_EQ(inner->GetChildren().size(), 1u);
    EXPECT_EQ(inner->GetChildren()[0]->name, "c");

    // Deleting: a widget goes; a top-level window has no parent.
    ASSERT_EQ(Run("assert(ui:DeleteWidget(b) == true)"), "");
    EXPECT_EQ(IndexIn(*panel_, "b"), 0) << "the copy stays";
    EXPECT_EQ(Run("assert(ui:DeleteWidget(w2) == false)"), "");
    EXPECT_NE(Run("ui:DeleteWidget(42)").find("UI::DeleteWidget: invalid widget"), std::string::npos);
    EXPECT_NE(Run("ui:DeleteWidgets(nil)").find("UI::DeleteWidgets: invalid widget"), std::string::npos);
    ASSERT_EQ(Run("ui:DeleteWidgets(panel)"), "");
    EXPECT_TRUE(panel_->GetChildren().empty());
    ASSERT_EQ(Run("ui:DeleteWidgets(panel)"), "") << "nothing to delete";
}

TEST_F(UIWidgetMembersLuaTest, SelectionAndFocusTakeWidgetsOrNothing) {
    ASSERT_EQ(Run("assert(ui:HoveredWidget() == nil)"), "");
    ASSERT_EQ(Run("ui:SelectWidget(panel)"), "");
    ASSERT_EQ(ui_.GetSelection().size(), 1u);
    EXPECT_EQ(ui_.GetSelection()[0], panel_);
    for (const char* none : {"false", "nil", "1", "'x'"}) {
        ASSERT_EQ(Run("ui:SelectWidget(panel)"), "");
        ASSERT_EQ(Run(std::string("ui:SelectWidget(") + none + ")"), "") << none;
        EXPECT_TRUE(ui_.GetSelection().empty()) << none;
    }
    EXPECT_NE(Run("ui:SelectWidget({})").find("UI::SelectWidget: invalid widget"), std::string::npos);
    ASSERT_EQ(Run("ui:FocusWidget(label)"), "");
    EXPECT_EQ(ui_.GetFocusedWidget(), label_);
    ASSERT_EQ(Run("ui:FocusWidget(nil)"), "");
    EXPECT_EQ(ui_.GetFocusedWidget(), nullptr);
    EXPECT_NE(Run("ui:FocusWidget({})").find("UI::FocusWidget: invalid widget"), std::string::npos);
}

TEST_F(UIWidgetMembersLuaTest, ASelectionChangeRedrawsTheWindowsItTouches) {
    // The editor draws the selection mark, so the windows that gain or lose it draw again.
    std::shared_ptr<Window> other = ui_.CreateWindow("other");
    std::shared_ptr<Widget> button = other->AddByType(301);
    ASSERT_NE(button, nullptr);
    auto settle = [&] { window_->dirty = other->dirty = false; };
    struct Step {
        Widget* select;
        bool winDirty, otherDirty;
    };
    const Step steps[] = {
        {panel_.get(), true, false},  // gains the mark
        {button.get(), true, true},   // the panel loses it, the button gains it
        {nullptr, false, true},       // cleared
        {nullptr, false, false},      // nothing was selected: nothing changes
    };
    for (const Step& s : steps) {
        settle();
        ui_.SelectWidget(s.select);
        EXPECT_EQ(window_->dirty, s.winDirty) << (s.select ? s.select->name : "none");
        EXPECT_EQ(other->dirty, s.otherDirty) << (s.select ? s.select->name : "none");
    }
    EXPECT_FALSE(panel_->selected);
    EXPECT_FALSE(button->selected);
    settle();
    label_->SetSelected(true);
    EXPECT_TRUE(label_->selected);
    EXPECT_TRUE(window_->dirty);
    settle();
    label_->SetSelected(true);
    EXPECT_FALSE(window_->dirty) << "no change: no redraw";
}

TEST_F(UIWidgetMembersLuaTest, FrameInfoNamesFramesByNumberNeverByAddress) {
    ASSERT_EQ(Run("assert(next(ui:DebugFrameInfo()) == nil)"), "") << "nothing hovered: an empty list";
    auto frameNumber = [&](UIFrame* f) {
        ui_.hoveredFrame = f;
        lua_settop(L_, 0);
        lua_getglobal(L_, "ui");
        lua_getfield(L_, -1, "DebugFrameInfo");
        lua_insert(L_, -2);
        EXPECT_EQ(lua_pcall(L_, 1, 1, 0), LUA_OK);
        EXPECT_TRUE(lua_istable(L_, -1));
        lua_rawgeti(L_, -1, 1);
        EXPECT_STREQ(lua_tostring(L_, -1), "Hovered Frame");
        lua_rawgeti(L_, -2, 2);
        const std::string number = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "";
        // Every entry is a name and a text.
        const lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L_, -3));
        EXPECT_EQ(n % 2, 0);
        for (lua_Integer i = 1; i <= n; ++i) {
            lua_rawgeti(L_, -3, i);
            EXPECT_EQ(lua_type(L_, -1), LUA_TSTRING) << i;
            lua_pop(L_, 1);
        }
        lua_settop(L_, 0);
        return number;
    };
    const std::string a = frameNumber(&panel_->frame);
    const std::string b = frameNumber(&label_->frame);
    EXPECT_EQ(frameNumber(&panel_->frame), a) << "the same frame keeps its number";
    EXPECT_NE(a, b);
    for (UIFrame* f : {&panel_->frame, &label_->frame}) {
        const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(f));
        EXPECT_NE(frameNumber(f), address);
        EXPECT_LT(std::stoull(frameNumber(f)), 1u << 20);
    }
    ui_.hoveredFrame = nullptr;
}

TEST_F(UIWidgetMembersLuaTest, FrameInfoListsTheLaidOutFrameAndClimbsWhileCtrlOrShiftIsHeld) {
    // The entry names in order, joined by ';', and the value of one entry.
    auto info = [&](const char* member) {
        EXPECT_EQ(Run(std::string("info = ui:") + member + "()\n"
                      "keys, vals = '', {}\n"
                      "for i = 1, #info, 2 do keys = keys .. info[i] .. ';'; vals[info[i]] = info[i + 1] end"),
                  "");
        lua_getglobal(L_, "keys");
        std::string keys = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "";
        lua_pop(L_, 1);
        return keys;
    };
    auto value = [&](const char* key) {
        EXPECT_EQ(Run(std::string("v = vals['") + key + "']"), "");
        lua_getglobal(L_, "v");
        std::string v = lua_isstring(L_, -1) ? lua_tostring(L_, -1) : "<none>";
        lua_pop(L_, 1);
        return v;
    };
    const std::string layout = "PosType;Pos;SizeTypeX;SizeTypeY;Size;MarginType;Margin;PaddingType;Padding;Gap;"
                               "AlignItems;AlignSelf;JustifyContent;BGColor;BorderColor;FrameColor;GlyphName;";
    const std::string laidOut = "PosPx;SizePx;SizeInPx;SizeOutPx;MarginPx;PaddingPx;Rect;ContentSize;Cursor;NextLineY;";
    const std::string head = "Hovered Frame;Focused Frame;Widget;Visible;EndLine;Children;";
    // A panel's frame has neither text nor glyph.
    panel_->frame.PosPx = {12.0f, 34.0f};
    panel_->frame.JustifyContent = UIJustify::Center;
    ui_.SetHoveredWidget(panel_);
    ui_.hoveredFrame = &panel_->frame;
    EXPECT_EQ(info("DebugFrameInfo"), head + layout + laidOut);
    EXPECT_EQ(value("PosPx"), "12.000000, 34.000000");
    EXPECT_EQ(value("JustifyContent"), "Center");
    EXPECT_EQ(value("AlignSelf"), "Auto");
    EXPECT_EQ(value("GlyphName"), "");
    EXPECT_EQ(value("Widget"), "Panel");
    // A frame with a text lists it after its children.
    label_->frame.SetText("hello");
    ui_.hoveredFrame = &label_->frame;
    EXPECT_EQ(info("DebugFrameInfo"), head + "Text;" + layout + laidOut);
    EXPECT_EQ(value("Text"), "hello");
    EXPECT_EQ(value("Children"), "0");

    // Ctrl or Shift held (either key): the parent frame and the parent widget.
    ASSERT_NE(label_->frame.Parent, nullptr);
    const std::string parentChildren = std::to_string(static_cast<UIFrame*>(label_->frame.Parent)->Children.size());
    ASSERT_NE(parentChildren, "0");
    ui_.SetHoveredWidget(label_);
    ui_.hoveredFrame = &label_->frame;
    struct Key {
        const char* what;
        std::uint32_t key, scancode;
    };
    for (const Key k : {Key{"left Ctrl", 0x400000E0u, 224}, Key{"right Ctrl", 0x400000E4u, 228},
                        Key{"left Shift", 0x400000E1u, 225}, Key{"right Shift", 0x400000E5u, 229}}) {
        SCOPED_TRACE(k.what);
        ui_.HandleEvent(testevents::Key(true, k.key, k.scancode));
        EXPECT_TRUE(ui_.IsMultiSelectModifierDown());
        EXPECT_EQ(info("DebugFrameInfo"), head + layout + laidOut) << "the parent frame has no text";
        EXPECT_EQ(value("Children"), parentChildren);
        EXPECT_EQ(value("Widget"), "Label") << "the widget entry names the hovered widget itself";
        info("DebugWidgetInfo");
        EXPECT_EQ(value("Name"), "win");
        EXPECT_EQ(value("Hovered"), "false") << "the window is not the hovered widget";
        ui_.HandleEvent(testevents::Key(false, k.key, k.scancode));
        EXPECT_FALSE(ui_.IsMultiSelectModifierDown());
        info("DebugWidgetInfo");
        EXPECT_EQ(value("Name"), "label");
        EXPECT_EQ(value("Hovered"), "true");
    }
    // Alt does not climb.
    ui_.HandleEvent(testevents::Key(true, 0x400000E2u, 226));
    EXPECT_FALSE(ui_.IsMultiSelectModifierDown());
    info("DebugWidgetInfo");
    EXPECT_EQ(value("Name"), "label");
    ui_.HandleEvent(testevents::Key(false, 0x400000E2u, 226));
    ui_.hoveredFrame = nullptr;
    ui_.SetHoveredWidget(nullptr);
}

TEST_F(UIWidgetMembersLuaTest, WidgetInfoListsStateAndBindingsInPairs) {
    ASSERT_EQ(Run("assert(next(ui:DebugWidgetInfo()) == nil)"), "") << "nothing hovered: an empty list";
    std::shared_ptr<Widget> button = panel_->AddByType(301);
    button->name = "ok";
    button->intVar = -3;
    button->SetEvent(WidgetEvent::OnPress, "PressOK");
    ui_.SetHoveredWidget(button);
    ASSERT_EQ(Run("info = ui:DebugWidgetInfo()\n"
                  "text = ''\n"
                  "for i = 1, #info, 2 do text = text .. info[i] .. '=' .. info[i + 1] .. ';' end"),
              "");
    lua_getglobal(L_, "text");
    const std::string text = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "";
    lua_pop(L_, 1);
    for (const char* part : {"Name=ok;", "Hovered=true;", "Children=0;", "IntVar=-3;", "ParentWidget=Panel 'panel';",
                             "Event=OnPress -> PressOK;"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_EQ(text.find("Name="), 0u);
    EXPECT_EQ(text.find("LinkWidget"), std::string::npos);
    ui_.SetHoveredWidget(nullptr);
}

TEST_F(UIWidgetMembersLuaTest, ExternalDragsCarryOneDescriptorPerEntry) {
    ASSERT_EQ(Run("ui:ExternalDragBegin({})"), "");
    EXPECT_FALSE(ui_.IsDragActive()) << "an empty table starts nothing";
    ASSERT_EQ(Run("ui:ExternalDragMove(10, 10)"), "") << "no drag: nothing";
    ASSERT_EQ(Run("ui:ExternalDragBegin({'image/png', 5, 'text/plain'})"), "");
    ASSERT_TRUE(ui_.IsExternalDrag());
    ASSERT_EQ(ui_.GetDragItems().size(), 3u);
    const char* mimes[] = {"image/png", "", "text/plain"};
    for (std::size_t i = 0; i < 3; ++i) {
        std::string mime = "?";
        ASSERT_TRUE(AnyVar{ui_.GetDragItems()[i]}.ExternalFileMime(mime)) << i;
        EXPECT_EQ(mime, mimes[i]) << i;
    }
    ASSERT_EQ(Run("ui:ExternalDragMove(0/0, 1e300)"), "");
    ASSERT_EQ(Run("ui:ExternalDragMove(5, 5)"), "");
    EXPECT_TRUE(ui_.IsExternalDrag()) << "off-widget points keep the drag";
    ASSERT_EQ(Run("ui:ExternalDragEnd()"), "");
    EXPECT_FALSE(ui_.IsDragActive());
    ASSERT_EQ(Run("ui:ExternalDragEnd()"), "") << "nothing running: ignored";
    EXPECT_NE(Run("ui:ExternalDragBegin(5)").find("UI::ExternalDragBegin"), std::string::npos);
}

// A widget's Lua object is the same value at every push while a script holds it, however
// it was first pushed (a creator's result, a push from C++, the kept object of events);
// once collected, or finalized early by trusted code, the next push makes a working one.
TEST_F(UIWidgetMembersLuaTest, AWidgetsObjectIsOneValueAtEveryPush) {
    auto sameAsGlobal = [&](const std::shared_ptr<Widget>& w, const char* global, bool held) {
        lua_getglobal(L_, global);
        if (held)
            Widget::PushHeldLuaObj(w.get(), L_);
        else
            Widget::GetSelfIntoLuaObj(w, L_);
        const bool same = lua_rawequal(L_, -1, -2) != 0 && Widget::GetWidgetFromLuaObj(L_, -1) == w.get();
        lua_pop(L_, 2);
        return same;
    };
    // A creator's result, and a widget then found through its parent.
    ASSERT_EQ(Run("b = ui:AddButton(panel, 'b'); assert(rawequal(b, panel.children[#panel.children]))"), "");
    const std::shared_ptr<Widget> b = panel_->GetChildren().back();
    EXPECT_TRUE(sameAsGlobal(b, "b", false));
    // Widgets made in C++, first pushed either way.
    for (const bool heldFirst : {false, true}) {
        const std::shared_ptr<Widget> w = panel_->AddByType(301);
        if (heldFirst)
            Widget::PushHeldLuaObj(w.get(), L_);
        else
            Widget::GetSelfIntoLuaObj(w, L_);
        lua_setglobal(L_, "w");
        EXPECT_TRUE(sameAsGlobal(w, "w", !heldFirst)) << heldFirst;
        EXPECT_TRUE(sameAsGlobal(w, "w", heldFirst)) << heldFirst;
        EXPECT_EQ(Run("assert(rawequal(w, panel.children[#panel.children]))"), "") << heldFirst;
    }
    // Collected while the widget lives: the next push makes a new object of it.
    ASSERT_EQ(Run("weak = setmetatable({b}, {__mode = 'v'}); b = nil; collectgarbage(); collectgarbage();"
                  "assert(weak[1] == nil)"),
              "");
    Widget::GetSelfIntoLuaObj(b, L_);
    lua_setglobal(L_, "b");
    EXPECT_TRUE(sameAsGlobal(b, "b", false));
    ASSERT_EQ(Run("assert(b.name == 'b' and rawequal(b, panel.children[1]))"), "");
    // An object finalized early holds no widget: not taken for one, nor pushed again.
    ASSERT_EQ(Run("dead = b; debug.getmetatable(dead).__gc(dead)"), "");
    lua_getglobal(L_, "dead");
    EXPECT_EQ(Widget::GetWidgetFromLuaObj(L_, -1), nullptr);
    lua_pop(L_, 1);
    EXPECT_NE(Run("ui:AddButton(dead)").find("UI::AddWidget: must specify target widget"), std::string::npos);
    Widget::GetSelfIntoLuaObj(b, L_);
    lua_setglobal(L_, "b");
    ASSERT_EQ(Run("assert(not rawequal(b, dead) and b.name == 'b')"), "");
    EXPECT_TRUE(sameAsGlobal(b, "b", false));
    // Many widgets made and dropped in turn (addresses come again): each new widget's
    // object is its own, and its creator's result is what its parent lists.
    ASSERT_EQ(Run("for round = 1, 20 do\n"
                  "  ui:DeleteWidgets(panel); collectgarbage()\n"
                  "  for i = 1, 10 do\n"
                  "    local x = ui:AddLabel(panel, 'x' .. i)\n"
                  "    assert(x.name == 'x' .. i and rawequal(x, panel.children[i]))\n"
                  "  end\n"
                  "end"),
              "");
    // A foreign userdata is no widget.
    std::memset(lua_newuserdatauv(L_, 64, 0), 0xAB, 64);
    EXPECT_EQ(Widget::GetWidgetFromLuaObj(L_, -1), nullptr);
    lua_pop(L_, 1);
}

// What a script meets when it keeps the object of a widget that goes: after a deletion,
// reached again through another object's finalizer, or deleted by a finalizer that runs
// inside the creation of another widget. A deleted widget's object answers as a dead
// widget (its type, its id and isDestroyed; every other member raises) for as long as
// anything holds it, and the widget's memory goes when the last object of it is
// collected. An object reached again through another's finalizer was collected in the
// same cycle: it holds no widget, and the widget lives on only if the UI holds it.
TEST_F(UIWidgetMembersLuaTest, ADeadWidgetsObjectAnswersAsDeadUntilItIsCollected) {
    const std::size_t liveBefore = Widget::GetLiveWidgets().size();
    ASSERT_EQ(Run("b = ui:AddButton(panel, 'b'); p = ui:AddPanel(panel, 'p'); inner = ui:AddLabel(p, 'inner')\n"
                  "ids = {b = b.id, p = p.id, inner = inner.id}\n"
                  "weak = setmetatable({b = b, p = p, inner = inner}, {__mode = 'v'})"),
              "");
    const Widget* button = GlobalWidget("b");
    const Widget* innerLabel = GlobalWidget("inner");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(innerLabel, nullptr);
    ASSERT_EQ(Widget::GetLiveWidgets().size(), liveBefore + 3);
    ASSERT_EQ(Run("ui:DeleteWidgets(panel)"), "");
    struct Case {
        const char* code;
        const char* error; // "" when it must run
    };
    auto runAll = [&](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const std::string error = Run(c.code);
            if (*c.error == '\0')
                EXPECT_EQ(error, "") << c.code;
            else
                EXPECT_NE(error.find(c.error), std::string::npos) << c.code << ": " << error;
        }
    };
    // Deleted, still held: the same value, its type and id, isDestroyed; the rest raises.
    runAll({
        {"assert(b.isDestroyed and p.isDestroyed and inner.isDestroyed)", ""},
        {"assert(b.type == 'Button' and p.type == 'Panel' and inner.type == 'Label')", ""},
        {"assert(b.id == ids.b and p.id == ids.p and inner.id == ids.inner)", ""},
        {"assert(rawequal(b, weak.b) and b == weak.b and b ~= p)", ""},
        {"assert(#panel.children == 0)", ""},
        {"local _ = b.name", "Object is destroyed"},
        {"b.name = 'x'", "Object is destroyed"},
        {"local _ = inner.parent", "Object is destroyed"},
        {"local _ = p.children", "Object is destroyed"},
        {"ui:AddButton(b)", "UI::AddWidget: target widget must be container"},
    });
    EXPECT_EQ(panel_->GetChildren().size(), 0u);
    // The memory stays while objects hold it, and one object holds only its own widget.
    EXPECT_EQ(Widget::GetLiveWidgets().count(button), 1u);
    EXPECT_EQ(Widget::GetLiveWidgets().count(innerLabel), 1u);
    ASSERT_EQ(Run("p = nil; collectgarbage(); collectgarbage(); assert(weak.p == nil and weak.inner)"), "");
    EXPECT_EQ(Widget::GetLiveWidgets().count(innerLabel), 1u);
    EXPECT_EQ(Run("assert(inner.isDestroyed and inner.id == ids.inner)"), "");
    // Reached again through another object's finalizer: collected with it, no widget.
    ASSERT_EQ(Run("setmetatable({b, inner}, {__gc = function(t) back = t end})\n"
                  "b, inner = nil, nil; collectgarbage(); collectgarbage()\n"
                  "assert(back and weak.b == nil and weak.inner == nil)"),
              "");
    EXPECT_EQ(Widget::GetLiveWidgets().size(), liveBefore);
    lua_getglobal(L_, "back");
    lua_rawgeti(L_, -1, 1);
    EXPECT_EQ(Widget::GetWidgetFromLuaObj(L_, -1), nullptr);
    lua_pop(L_, 2);
    runAll({
        {"local _ = back[1].isDestroyed", "'self' argument is lua_nil"},
        {"local _ = back[2].id", "'self' argument is lua_nil"},
        {"ui:AddButton(back[1])", "UI::AddWidget: must specify target widget"},
        {"back = nil; collectgarbage()", ""},
    });
    // A live widget's object reached again the same way: the object is as empty, the
    // widget lives on and its next push makes a new object.
    ASSERT_EQ(Run("do local l = ui:AddLabel(panel, 'kept'); setmetatable({l}, {__gc = function(t) back = t[1] end}) end\n"
                  "collectgarbage(); collectgarbage()\n"
                  "local now = panel.children[1]\n"
                  "assert(back and not rawequal(back, now) and now.name == 'kept' and not now.isDestroyed)"),
              "");
    EXPECT_NE(Run("local _ = back.name").find("'self' argument is lua_nil"), std::string::npos);
    ASSERT_EQ(Run("back = nil; ui:DeleteWidgets(panel); collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(Widget::GetLiveWidgets().size(), liveBefore);
    // A finalizer that deletes the panel's widgets runs inside later creations (the
    // collector steps in the new objects' allocations): each result is the new widget's
    // own object, live or dead, and the loop goes on. The collector is stopped outside
    // the creations: a read that pushes a string can run a step, whose finalizer would
    // kill the widget between its isDestroyed and its next member.
    ASSERT_EQ(Run("made, dead, fired, seen = 0, 0, 0, {}\n"
                  "local function arm() setmetatable({}, {__gc = function() ui:DeleteWidgets(panel); fired = fired + 1 end}) end\n"
                  "collectgarbage('stop')\n"
                  "for round = 1, 100 do\n"
                  "  arm()\n"
                  "  for i = 1, 200 do\n"
                  "    collectgarbage('restart')\n"
                  "    local x = ui:AddButton(panel, 'n')\n"
                  "    collectgarbage('stop')\n"
                  "    made = made + 1\n"
                  "    if x.isDestroyed then dead = dead + 1; assert(x.type == 'Button')\n"
                  "    else assert(x.name == 'n' and rawequal(x.parent, panel)) end\n"
                  "    assert(seen[x.id] == nil); seen[x.id] = true\n"
                  "  end\n"
                  "end\n"
                  "collectgarbage('restart')\n"
                  "collectgarbage(); collectgarbage()\n"
                  "assert(made == 20000 and fired == 100 and dead > 0 and dead < made)"),
              "");
    ASSERT_EQ(Run("ui:DeleteWidgets(panel); collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(Widget::GetLiveWidgets().size(), liveBefore);
}

// The objects of a UI's widgets outlive the UI, and the widgets outlive a state: after the
// UI closes, a script's objects answer as dead widgets and their memory goes at collection;
// a state closed after the UI let go of it (as the program closes them) leaves the widgets
// the C++ side holds live, and a later state makes objects of its own.
TEST(UIWidgetLuaLifetime, ObjectsOutliveTheirUIAndWidgetsOutliveTheirState) {
    test::EnsureUITypes();
    const std::size_t liveBefore = Widget::GetLiveWidgets().size();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    UI::LuaReg(L, true);
    std::shared_ptr<Widget> held;
    {
        UI ui;
        lua::Push(L, &ui);
        lua_setglobal(L, "ui");
        const std::shared_ptr<Window> win = ui.CreateWindow("w");
        Widget::GetSelfIntoLuaObj(win, L);
        lua_setglobal(L, "win");
        ASSERT_EQ(test::RunLua(L, "b = ui:AddButton(win, 'b'); bid = b.id; kept = ui:AddLabel(win, 'k')"), "");
        held = win->GetChildren().back();
        ui.ClearInteractionState();
        ui.Shutdown();
    }
    ASSERT_EQ(test::RunLua(L, "ui = nil"), "");
    EXPECT_EQ(test::RunLua(L, "assert(b.isDestroyed and win.isDestroyed and b.id == bid and b.type == 'Button')"), "");
    EXPECT_NE(test::RunLua(L, "local _ = b.name").find("Object is destroyed"), std::string::npos);
    EXPECT_NE(test::RunLua(L, "local _ = win.children").find("Object is destroyed"), std::string::npos);
    // The label the C++ side holds is as dead as the rest: a push of it gives nil, and
    // the script's object of it stays what it was.
    EXPECT_TRUE(held->IsDestroyed());
    Widget::GetSelfIntoLuaObj(held, L);
    lua_setglobal(L, "again");
    Widget::PushHeldLuaObj(held.get(), L);
    lua_setglobal(L, "again2");
    EXPECT_EQ(test::RunLua(L, "assert(again == nil and again2 == nil and kept.isDestroyed and kept.type == 'Label')"),
              "");
    ASSERT_EQ(test::RunLua(L, "b, win, kept = nil, nil, nil; collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(Widget::GetLiveWidgets().size(), liveBefore + 1); // the label, which `held` keeps
    lua_close(L);
    EXPECT_EQ(Widget::GetLiveWidgets().size(), liveBefore + 1);
    held.reset();
    EXPECT_EQ(Widget::GetLiveWidgets().size(), liveBefore);

    // States closed under live widgets: they live on, and each later state's objects are
    // its own (the kept object of the closed state is not taken for one).
    UI ui;
    const std::shared_ptr<Window> win = ui.CreateWindow("w");
    const std::shared_ptr<Widget> label = win->AddByType(307);
    label->name = "l";
    for (int round = 0; round < 4; ++round) {
        lua_State* S = luaL_newstate();
        luaL_openlibs(S);
        UI::LuaReg(S, true);
        Widget::GetSelfIntoLuaObj(label, S);
        lua_setglobal(S, "l");
        Widget::PushHeldLuaObj(label.get(), S);
        lua_setglobal(S, "h");
        EXPECT_EQ(test::RunLua(S, "assert(rawequal(l, h) and l.name == 'l' and not l.isDestroyed)"), "") << round;
        ui.ClearInteractionState();
        lua_close(S);
        EXPECT_FALSE(label->IsDestroyed()) << round;
        EXPECT_EQ(label->name, "l") << round;
    }
    ui.ClearInteractionState();
    ui.Shutdown();
}

TEST_F(UIWidgetMembersLuaTest, AHeldObjectIsFoundAgainWhileManyOthersComeAndGoInTheTableOfObjects) {
    // Widgets made in runs, one in seven held by the script, the rest dropped and
    // collected between and during the runs (the table of objects grows, rehashes and
    // takes the places of collected entries): every held object is what its widget
    // pushes again, from the parent's list and from C++ both ways, each widget's object
    // is its own, and a dropped one comes back as a new object of the same widget. Once
    // from wherever the numbers stand, once across the last numbers, after which new
    // widgets are keyed by their addresses.
    struct Case {
        const char* name;
        std::uint64_t next; // 0: the numbers as they stand
    };
    const std::uint64_t last = (std::uint64_t{1} << 48) - 1;
    const Case cases[] = {{"numbers as they stand", 0}, {"across the last numbers", last - 40}};
    const char* script = "held, weak = {}, setmetatable({}, {__mode = 'v'})\n"
                         "for run = 1, 3 do\n"
                         "  for i = 1, 700 do\n"
                         "    local x = ui:AddLabel(panel, 'w' .. run .. '.' .. i)\n"
                         "    if i % 7 == 0 then held[x.name] = x else weak[x.name] = x end\n"
                         "  end\n"
                         "  collectgarbage()\n"
                         "end\n"
                         "local seen, n, fresh = {}, 0, 0\n"
                         "for _, c in ipairs(panel.children) do\n"
                         "  assert(not seen[c], 'two widgets share an object: ' .. c.name)\n"
                         "  seen[c] = true\n"
                         "  if held[c.name] then\n"
                         "    assert(rawequal(held[c.name], c), 'a held object was made again: ' .. c.name)\n"
                         "    n = n + 1\n"
                         "  elseif weak[c.name] == nil then\n"
                         "    fresh = fresh + 1\n"
                         "  end\n"
                         "end\n"
                         "assert(n == 300, 'held ' .. n)\n"
                         "assert(fresh > 0, 'nothing was collected')\n";
    for (const Case& c : cases) {
        const std::uint64_t before = c.next != 0 ? Widget::SetNextLuaObjNumber(c.next) : 0;
        ASSERT_EQ(Run("ui:DeleteWidgets(panel) collectgarbage()"), "") << c.name;
        EXPECT_EQ(Run(script), "") << c.name;
        // From C++, both ways, for a held widget made in each run.
        for (const char* name : {"w1.7", "w2.350", "w3.700"}) {
            std::shared_ptr<Widget> w;
            for (const auto& k : panel_->GetChildren())
                if (k->name == name)
                    w = k;
            ASSERT_NE(w, nullptr) << c.name << ": " << name;
            for (const bool viaHold : {false, true}) {
                lua_getglobal(L_, "held");
                lua_getfield(L_, -1, name);
                if (viaHold)
                    Widget::PushHeldLuaObj(w.get(), L_);
                else
                    Widget::GetSelfIntoLuaObj(w, L_);
                EXPECT_TRUE(lua_rawequal(L_, -1, -2)) << c.name << ": " << name << (viaHold ? " held" : " self");
                lua_pop(L_, 3);
            }
        }
        ASSERT_EQ(Run("held, weak = nil ui:DeleteWidgets(panel) collectgarbage()"), "") << c.name;
        if (c.next != 0)
            Widget::SetNextLuaObjNumber(before);
    }
}

TEST_F(UIWidgetMembersLuaTest, AForgedWidgetArgumentIsNoWidget) {
    // Each case follows calls that took the real UI value and widgets (so what the
    // argument check keeps of their classes is in place); each forged value is refused as
    // a parent and as the UI itself, nothing is added, and the real ones work after it.
    // Metatables changed by a case are put back, so the objects' finalizers still run.
    struct Case {
        const char* name;
        const char* code; // sets `x`, and `undo` when something must be put back
    };
    const Case cases[] = {
        {"a table dressed as a widget", "x = setmetatable({name = 'panel', children = {}}, getmetatable(panel))"},
        {"a table with a widget's metatable", "x = debug.setmetatable({}, debug.getmetatable(panel))"},
        {"a table with the UI's metatable", "x = debug.setmetatable({}, debug.getmetatable(ui))"},
        {"a userdata of another class", "x = Vec3(1, 2, 3)"},
        {"a widget without its metatable", "x = ui:AddPanel(win) local mt = debug.getmetatable(x) "
                                           "debug.setmetatable(x, nil) undo = function() debug.setmetatable(x, mt) end"},
        {"a widget with an empty metatable", "x = ui:AddPanel(win) local mt = debug.getmetatable(x) "
                                             "debug.setmetatable(x, {}) undo = function() debug.setmetatable(x, mt) end"},
        {"a widget with another class's metatable",
         "x = ui:AddPanel(win) local mt = debug.getmetatable(x) debug.setmetatable(x, debug.getmetatable(label)) "
         "undo = function() debug.setmetatable(x, mt) end"},
        {"a label with a panel's metatable",
         "x = ui:AddLabel(win, 'l') local mt = debug.getmetatable(x) debug.setmetatable(x, debug.getmetatable(panel)) "
         "undo = function() debug.setmetatable(x, mt) end"},
        {"the UI's value with a widget's metatable", "x = ui local mt = debug.getmetatable(ui) "
                                                     "debug.setmetatable(ui, debug.getmetatable(panel)) "
                                                     "undo = function() debug.setmetatable(ui, mt) end"},
        {"an object finalized early", "x = ui:AddPanel(win) debug.getmetatable(x).__gc(x)"},
    };
    const std::size_t before = panel_->GetChildren().size();
    for (const Case& c : cases) {
        ASSERT_EQ(Run("add = ui.AddButton assert(add(ui, panel)) ui:DeleteWidgets(panel) undo = nil"), "") << c.name;
        ASSERT_EQ(Run(c.code), "") << c.name;
        const std::string asParent = Run("add(ui, x)");
        const std::string asSelf = Run("add(x, panel)");
        EXPECT_NE(asParent, "") << c.name;
        EXPECT_NE(asSelf, "") << c.name;
        EXPECT_EQ(panel_->GetChildren().size(), before) << c.name << ": " << asSelf;
        ASSERT_EQ(Run("if undo then undo() end assert(ui:AddButton(panel)) ui:DeleteWidgets(panel)"), "") << c.name;
        EXPECT_EQ(panel_->GetChildren().size(), before) << c.name;
    }
    ASSERT_EQ(Run("x, undo, add = nil collectgarbage() collectgarbage()"), "");
}

// A panel whose own part of a teardown records its name and, when it is marked as having
// such a part (made while NextHooked() is set), runs a C++ action and calls the script's
// onTearDown(name) (if there is one). Every one is kept alive to the end of the test, so
// no address comes again and the checks read no freed widget.
class HookedPanel : public Panel {
public:
    HookedPanel(UI* ui, Widget* parent) : Panel(ui, parent) { tearDownHook_ = NextHooked(); }
    bool Hooked() const { return tearDownHook_; }
    static bool& NextHooked() {
        static bool hooked = false;
        return hooked;
    }
    static std::vector<std::string>& Log() {
        static std::vector<std::string> log;
        return log;
    }
    static std::function<void(Widget&)>& Action() {
        static std::function<void(Widget&)> action;
        return action;
    }
    static lua_State*& L() {
        static lua_State* L = nullptr;
        return L;
    }
    static std::vector<std::shared_ptr<Widget>>& Held() {
        static std::vector<std::shared_ptr<Widget>> held;
        return held;
    }

protected:
    void OnTearDown() override {
        Log().push_back(name);
        if (!tearDownHook_)
            return;
        if (Action())
            Action()(*this);
        if (lua_State* L = HookedPanel::L(); L != nullptr && lua_getglobal(L, "onTearDown") == LUA_TFUNCTION) {
            // Its name: a widget torn down has no object for scripts any more.
            lua_pushstring(L, name.c_str());
            if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
                const char* e = lua_tostring(L, -1);
                Log().push_back(std::string("error: ") + (e ? e : "?"));
                lua_pop(L, 1);
            }
        } else if (L != nullptr) {
            lua_pop(L, 1);
        }
    }
};

std::shared_ptr<Widget> MakeHooked(Widget& parent) {
    auto p = std::make_shared<HookedPanel>(nullptr, &parent);
    p->frame.SetSize({20, 20}, UISizeType::Units, UISizeType::Units);
    HookedPanel::Held().push_back(p);
    return p;
}

// UI::DeleteWidgets (as ui:DeleteWidgets) on a panel of six children, c2 and c3 with a
// part of their own in the teardown that runs C++ and script code changing the tree, the
// others without. Against orders, counts and lists worked out by hand for deleting the
// first child again and again: the order of the children's own parts, what the script saw
// (the panel's count of children when its handler ran), what the panel lists afterwards,
// in both lists, each with the panel's frame as its parent; every torn-down widget out of
// both lists; no hit on a deleted widget; the hovered and focused widgets dropped with
// their widgets; the message when the deletion gives up.
TEST(UIDeleteWidgets, ChildrenGoFrontToBackWhateverTheirTeardownsDoToTheTree) {
    test::EnsureUITypes();
    enum class Cpp { None, DestroyWindow };
    struct Case {
        const char* what;
        const char* handler; // body of onTearDown(n); child(name) finds a child of the panel
        Cpp cpp;             // run at c3's teardown, before the script's handler
        std::vector<std::string> order;
        std::vector<std::string> seen;   // "name:count" for each handler the script ran
        std::vector<std::string> remain; // the panel's children afterwards
        bool logged;                     // "could not be removed"
        bool parentGone;
        bool link = false; // c5 (without a part of its own) holds the last reference to a
                           // loose panel whose child h has one
        bool nest = false; // c4 holds a window, hovered, holding a panel, focused
    };
    const std::vector<std::string> all{"c1", "c2", "c3", "c4", "c5", "c6"};
    const Case cases[] = {
        {"nothing runs", "", Cpp::None, all, {"c2:5", "c3:4"}, {}, false, false},
        {"one child added: the count stands still", "if n == 'c2' then ui:AddPanel(panel).name = 'n1' end", Cpp::None,
         {"c1", "c2"}, {"c2:5"}, {"c3", "c4", "c5", "c6", "n1"}, true, false},
        {"two children added at the end",
         "if n == 'c2' then ui:AddPanel(panel).name = 'n1' ui:AddPanel(panel).name = 'n2' end", Cpp::None,
         {"c1", "c2", "c3", "c4", "c5", "c6", "n1", "n2"}, {"c2:5", "c3:6"}, {}, false, false},
        {"two children added at the front",
         "if n == 'c3' then ui:AddWidget('Panel', panel, true, true).name = 'n1' "
         "ui:AddWidget('Panel', panel, true, true).name = 'n2' end",
         Cpp::None, {"c1", "c2", "c3", "n2", "n1", "c4", "c5", "c6"}, {"c2:5", "c3:4"}, {}, false, false},
        {"the next sibling deleted", "if n == 'c2' then ui:DeleteWidget(child('c3')) end", Cpp::None, all,
         {"c2:5", "c3:5"}, {}, false, false},
        {"the later children deleted", "if n == 'c2' then ui:DeleteWidget(child('c6')) ui:DeleteWidget(child('c5')) end",
         Cpp::None, {"c1", "c2", "c6", "c5", "c3", "c4"}, {"c2:5", "c3:2"}, {}, false, false},
        {"a later child moved to the front", "if n == 'c2' then assert(ui:MoveWidgetInto(child('c5'), panel)) end",
         Cpp::None, {"c1", "c2", "c5", "c3", "c4", "c6"}, {"c2:5", "c3:3"}, {}, false, false},
        {"a later child moved out", "if n == 'c2' then assert(ui:MoveWidgetInto(child('c4'), other)) end", Cpp::None,
         {"c1", "c2", "c3", "c5", "c6"}, {"c2:5", "c3:3"}, {}, false, false},
        {"the parent deleted", "if n == 'c3' then ui:DeleteWidget(panel) end", Cpp::None, all, {"c2:5", "c3:4"}, {},
         false, true},
        {"the window destroyed", "", Cpp::DestroyWindow, all, {"c2:5", "c3:x"}, {}, false, true},
        {"deleted again from inside", "if n == 'c2' then ui:DeleteWidgets(panel) end", Cpp::None, all,
         {"c2:5", "c3:4"}, {}, true, false},
        {"a link's release runs a teardown part", "", Cpp::None, {"c1", "c2", "c3", "c4", "c5", "h", "c6"},
         {"c2:5", "c3:4", "h:2"}, {}, false, false, true},
        {"a window nested in a child", "", Cpp::None, all, {"c2:5", "c3:4"}, {}, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookedPanel::Held().clear();
        HookedPanel::Log().clear();
        {
            UI ui;
            ui.SetAtlas(test::MakeTestAtlas());
            ui.Update(1000, 800);
            std::shared_ptr<Window> window = ui.CreateWindow("w");
            window->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
            window->frame.SetSize({400, 400}, UISizeType::Units, UISizeType::Units);
            std::shared_ptr<Widget> panel = window->AddByType(303);
            std::shared_ptr<Widget> other = window->AddByType(303);
            panel->frame.SetSize({300, 300}, UISizeType::Units, UISizeType::Units);
            const Widget::Factory old = Widget::SetFactory(303, &MakeHooked);
            for (const std::string& n : all) {
                HookedPanel::NextHooked() = n == "c2" || n == "c3";
                panel->AddByType(303)->name = n;
            }
            if (c.link) {
                auto loose = std::make_shared<Panel>(nullptr, nullptr);
                HookedPanel::NextHooked() = true;
                loose->AddByType(303)->name = "h";
                panel->GetChildren()[4]->linkWidget = std::move(loose);
            }
            HookedPanel::NextHooked() = false;
            lua_State* L = luaL_newstate();
            luaL_openlibs(L);
            LuaReg_MathValues(L);
            UI::LuaReg(L, true);
            lua::Push(L, &ui);
            lua_setglobal(L, "ui");
            Widget::GetSelfIntoLuaObj(panel, L);
            lua_setglobal(L, "panel");
            Widget::GetSelfIntoLuaObj(other, L);
            lua_setglobal(L, "other");
            ASSERT_EQ(test::RunLua(L, std::string("seen = {}\n"
                                                  "function child(n) for i = 1, panel.childCount do\n"
                                                  "  local x = panel.children[i]\n"
                                                  "  if x and x.name == n then return x end end end\n"
                                                  "function onTearDown(n)\n"
                                                  "  local ok, k = pcall(function() return panel.childCount end)\n"
                                                  "  seen[#seen + 1] = n .. ':' .. (ok and k or 'x')\n") +
                                          c.handler + "\nend"),
                      "");
            HookedPanel::L() = L;
            HookedPanel::Action() = [&](Widget& w) {
                if (c.cpp == Cpp::DestroyWindow && w.name == "c3")
                    ui.DestroyWindow(window);
            };
            ui.LayoutWindows();
            UIFrame* const content = panel->GetContentFrame() ? panel->GetContentFrame() : &panel->frame;
            auto ownerHit = [&](float x, float y) -> Widget* {
                UIFrame* f = ui.HitTest({x, y});
                return f != nullptr ? f->Owner.get() : nullptr;
            };
            std::set<const Widget*> before;
            for (float y = 1; y < 400; y += 4)
                for (float x = 1; x < 400; x += 4)
                    before.insert(ownerHit(x, y));
            ASSERT_TRUE(before.count(panel->GetChildren()[3].get())) << "the children are hit before";
            std::shared_ptr<Widget> hovered = panel->GetChildren()[3];
            std::shared_ptr<Widget> focused = panel->GetChildren()[4];
            std::shared_ptr<Widget> nested;
            if (c.nest) {
                nested = hovered->AddByType(302);
                ASSERT_NE(nested, nullptr);
                hovered = nested;
                focused = nested->AddChild<Panel>();
            }
            ui.SetHoveredWidget(hovered);
            const bool focusedSet = ui.SetFocusedWidget(focused) && ui.GetFocusedWidget() == focused;

            yq::test::LogCapture log;
            EXPECT_EQ(test::RunLua(L, "ui:DeleteWidgets(panel)"), "");
            Widget::SetFactory(303, old);
            HookedPanel::Action() = nullptr;
            HookedPanel::L() = nullptr;

            EXPECT_EQ(HookedPanel::Log(), c.order) << "the C++ parts";
            std::vector<std::string> seen;
            lua_getglobal(L, "seen");
            for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TSTRING; ++i, lua_pop(L, 1))
                seen.emplace_back(lua_tostring(L, -1));
            lua_pop(L, 2);
            EXPECT_EQ(seen, c.seen) << "the script's handlers";
            EXPECT_EQ(log.Contains("UI::DeleteWidgets: a child widget could not be removed, aborting to avoid an "
                                   "infinite loop"),
                      c.logged);
            EXPECT_EQ(panel->IsDestroyed(), c.parentGone);
            std::vector<std::string> names;
            std::vector<const UIFrame*> frames, wanted;
            for (const auto& k : panel->GetChildren()) {
                names.push_back(k->name);
                wanted.push_back(&k->frame);
                EXPECT_FALSE(k->IsDestroyed()) << k->name;
                EXPECT_EQ(k->GetParent(), panel.get()) << k->name;
                EXPECT_EQ(k->frame.Parent, content) << k->name;
            }
            for (const UIFrame* f : content->Children)
                frames.push_back(f);
            EXPECT_EQ(names, c.remain);
            EXPECT_EQ(frames, wanted) << "the frame list follows the widget list";
            std::set<const Widget*> torn;
            for (const auto& w : HookedPanel::Held())
                if (std::find(c.order.begin(), c.order.end(), w->name) != c.order.end()) {
                    torn.insert(w.get());
                    EXPECT_TRUE(w->IsDestroyed()) << w->name;
                    EXPECT_EQ(w->GetParent(), nullptr) << w->name;
                    EXPECT_EQ(w->frame.Parent, nullptr) << w->name;
                }
            EXPECT_EQ(torn.size(), c.order.size());
            if (nested) {
                EXPECT_TRUE(nested->IsDestroyed());
                EXPECT_TRUE(focused->IsDestroyed());
                EXPECT_EQ(nested->frame.Parent, nullptr);
                torn.insert(nested.get());
                torn.insert(focused.get());
            }
            if (std::string(c.what) == "a later child moved out") {
                ASSERT_EQ(other->GetChildren().size(), 1u);
                EXPECT_EQ(other->GetChildren()[0]->name, "c4");
                const UIFrame* into = other->GetContentFrame() ? other->GetContentFrame() : &other->frame;
                EXPECT_EQ(other->GetChildren()[0]->frame.Parent, into);
                ASSERT_EQ(into->Children.size(), 1u);
                EXPECT_EQ(into->Children[0], &other->GetChildren()[0]->frame);
            }
            // Kept by the UI while its widget lives (in the panel or moved out).
            EXPECT_EQ(ui.GetHoveredWidget(), torn.count(hovered.get()) ? nullptr : hovered);
            if (focusedSet) {
                EXPECT_EQ(ui.GetFocusedWidget(), torn.count(focused.get()) ? nullptr : focused);
            }
            if (!window->IsDestroyed()) {
                ui.LayoutWindows();
                for (float y = 1; y < 400; y += 4)
                    for (float x = 1; x < 400; x += 4)
                        EXPECT_EQ(torn.count(ownerHit(x, y)), 0u) << "a deleted widget hit at " << x << "," << y;
            }
            ui.ClearInteractionState();
            ui.Shutdown();
            lua_close(L);
        }
        HookedPanel::Held().clear();
    }
}

// Children added at every teardown of one with a part of its own (two such, or one and
// one without): against a model of deleting the first child again and again, the
// deletion stops once it has taken as many steps as there were children and 1024 more,
// says so, and leaves the rest listed whole, in the model's order.
TEST(UIDeleteWidgets, ChildrenAddedAtEveryTeardownStopItAfterItsBound) {
    test::EnsureUITypes();
    const std::vector<std::vector<bool>> variants{{true, true}, {true, false}};
    for (const std::vector<bool>& adds : variants) {
        SCOPED_TRACE(adds[1]);
        std::deque<bool> model(6, true);
        std::size_t modelTorn = 0;
        bool modelLogged = false;
        {
            std::size_t passes = model.size() + 1024, previous = 0;
            bool first = true;
            while (!model.empty()) {
                const std::size_t count = model.size();
                if ((!first && count == previous) || passes-- == 0) {
                    modelLogged = true;
                    break;
                }
                first = false;
                previous = count;
                const bool hooked = model.front();
                model.pop_front();
                ++modelTorn;
                if (hooked)
                    model.insert(model.end(), adds.begin(), adds.end());
            }
        }
        HookedPanel::Held().clear();
        HookedPanel::Log().clear();
        {
            UI ui;
            std::shared_ptr<Window> window = ui.CreateWindow("w");
            std::shared_ptr<Widget> panel = window->AddByType(303);
            const Widget::Factory old = Widget::SetFactory(303, &MakeHooked);
            HookedPanel::NextHooked() = true;
            for (int i = 0; i < 6; ++i)
                panel->AddByType(303)->name = "c";
            HookedPanel::Action() = [&](Widget&) {
                for (const bool hooked : adds) {
                    HookedPanel::NextHooked() = hooked;
                    panel->AddByType(303)->name = "n";
                }
            };
            yq::test::LogCapture log;
            ui.DeleteWidgets(panel.get());
            HookedPanel::Action() = nullptr;
            HookedPanel::NextHooked() = false;
            Widget::SetFactory(303, old);
            EXPECT_EQ(log.Contains("UI::DeleteWidgets: a child widget could not be removed"), modelLogged);
            EXPECT_EQ(HookedPanel::Log().size(), modelTorn);
            const UIFrame* content = panel->GetContentFrame() ? panel->GetContentFrame() : &panel->frame;
            std::deque<bool> left;
            for (const auto& k : panel->GetChildren()) {
                EXPECT_FALSE(k->IsDestroyed());
                left.push_back(static_cast<const HookedPanel&>(*k).Hooked());
            }
            EXPECT_EQ(left, model);
            ASSERT_EQ(content->Children.size(), panel->GetChildren().size());
            for (std::size_t i = 0; i < panel->GetChildren().size(); ++i)
                EXPECT_EQ(content->Children[i], &panel->GetChildren()[i]->frame);
            ui.Shutdown();
        }
        HookedPanel::Held().clear();
    }
}

// A record read onto a panel replaces its children, the last torn down first, c2 and c5
// with a part of their own (each sees the list as deleting the last child again and again
// leaves it), the others without: the order, what the parts saw, and both lists afterwards
// hold the child read alone.
TEST(UIDeleteWidgets, ARecordReadReplacesTheChildrenLastFirst) {
    test::EnsureUITypes();
    HookedPanel::Held().clear();
    HookedPanel::Log().clear();
    {
        UI ui;
        std::shared_ptr<Window> window = ui.CreateWindow("w");
        std::shared_ptr<Widget> panel = window->AddByType(303);
        const Widget::Factory old = Widget::SetFactory(303, &MakeHooked);
        for (const char* n : {"c1", "c2", "c3", "c4", "c5", "c6"}) {
            HookedPanel::NextHooked() = std::string(n) == "c2" || std::string(n) == "c5";
            panel->AddByType(303)->name = n;
        }
        HookedPanel::NextHooked() = false;
        std::vector<std::string> seen;
        HookedPanel::Action() = [&](Widget& w) {
            seen.push_back(w.name + ":" + std::to_string(panel->GetChildren().size()));
        };
        XNode read;
        read.AddChild("Widgets")->AddValueChild()->SetAttribute("type", "Button");
        read.readMode = 1;
        panel->Serialize(read);
        HookedPanel::Action() = nullptr;
        Widget::SetFactory(303, old);
        EXPECT_EQ(HookedPanel::Log(), (std::vector<std::string>{"c6", "c5", "c4", "c3", "c2", "c1"}));
        EXPECT_EQ(seen, (std::vector<std::string>{"c5:5", "c2:2"}));
        ASSERT_EQ(panel->GetChildren().size(), 1u);
        const UIFrame* content = panel->GetContentFrame() ? panel->GetContentFrame() : &panel->frame;
        ASSERT_EQ(content->Children.size(), 1u);
        EXPECT_EQ(content->Children[0], &panel->GetChildren()[0]->frame);
        EXPECT_EQ(panel->GetChildren()[0]->frame.Parent, content);
        for (const auto& w : HookedPanel::Held()) {
            EXPECT_TRUE(w->IsDestroyed()) << w->name;
            EXPECT_EQ(w->GetParent(), nullptr) << w->name;
            EXPECT_EQ(w->frame.Parent, nullptr) << w->name;
        }
        ui.Shutdown();
    }
    HookedPanel::Held().clear();
}

// A window that scrolls lists its children's frames in the scrolled content: they leave
// it, and only the window's own frames stay.
TEST(UIDeleteWidgets, AScrollingWindowsChildrenLeaveItsScrolledContent) {
    test::EnsureUITypes();
    UI ui;
    std::shared_ptr<Window> window = ui.CreateWindow("w");
    window->SetScrollY(true);
    std::vector<std::shared_ptr<Widget>> kids;
    for (int i = 0; i < 30; ++i)
        kids.push_back(window->AddByType(i % 2 == 0 ? 301 : 303));
    UIFrame* content = window->GetContentFrame();
    ASSERT_EQ(content->Children.size(), kids.size());
    ASSERT_EQ(kids[7]->frame.Parent, content);
    ui.DeleteWidgets(window.get());
    EXPECT_TRUE(window->GetChildren().empty());
    EXPECT_EQ(window->GetContentFrame(), content);
    EXPECT_TRUE(content->Children.empty());
    for (const auto& k : kids) {
        EXPECT_TRUE(k->IsDestroyed());
        EXPECT_EQ(k->frame.Parent, nullptr);
    }
    ui.Shutdown();
}

} // namespace
} // namespace yq::ui
