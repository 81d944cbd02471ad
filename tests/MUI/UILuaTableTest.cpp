// The UI table in Lua: what a fresh state is given and in which order (classes, the UI
// record's properties and functions, the enum tables), and the members of the UI
// table with their arguments, results and errors: windows, stacking and popups,
// sub-windows, clicking, drag labels, the colour picker's answer, the drawing
// switches, the sentinel and the word tables.

#include "UIValueTestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/TempDir.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/Script.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace yq::ui::test {
namespace {

// Checks the UI's Lua binding from both sides: what registration adds to a state and its
// documentation records, and what the bound members do to a live UI. The registration tests open a
// bare Lua state, note how many records and enum ids exist, register the UI, then compare the
// additions with hand-written lists in exact order. The other tests run short Lua snippets through
// one of two fixtures and read the outcome back from Lua or from the C++ objects. One fixture
// borrows the UI of its base class; the other builds a full script state with scripts on disk.
// Documentation records and asset sources are process-wide, so tests count from a baseline or
// clear them.
struct DocEntry {
    const char* name;
    std::vector<std::string> params;
    std::vector<std::string> returns;
};

// The UI record's functions in the order its record gives them.
const std::vector<DocEntry>& ExpectedFunctions() {
    // Built on the first call and shared afterwards. The order is part of what is tested: entry i
    // is compared with the i-th function of the UI record, so a new function must be inserted here
    // at the place where it is registered, not just appended.
    static const std::vector<DocEntry> entries = {
        {"AddPanel", {"parent : Widget", "name : string?"}, {"Panel"}},
        {"AddButton", {"parent : Widget", "name : string?"}, {"Button"}},
        {"AddButtonPanel", {"parent : Widget", "name : string?"}, {"ButtonPanel"}},
        {"AddLabel", {"parent : Widget", "name : string?"}, {"Label"}},
        {"AddHeader", {"parent : Widget", "name : string?"}, {"Header"}},
        {"AddCheckbox", {"parent : Widget", "name : string?"}, {"Checkbox"}},
        {"AddInputbox", {"parent : Widget", "name : string?"}, {"Inputbox"}},
        {"AddVectorbox", {"parent : Widget", "name : string?"}, {"Vectorbox"}},
        {"AddSlider", {"parent : Widget", "name : string?"}, {"Slider"}},
        {"AddSelectbox", {"parent : Widget", "name : string?"}, {"Selectbox"}},
        {"AddColorbox", {"parent : Widget", "name : string?"}, {"Colorbox"}},
        {"AddSeparator", {"parent : Widget", "name : string?"}, {"Separator"}},
        {"AddGraph", {"parent : Widget", "name : string?"}, {"Graph"}},
        {"AddWidget", {"type : string", "parent : Widget", "putInside : bool?", "front : bool?"}, {"Widget"}},
        {"CloneWidget", {"widget : Widget"}, {"Widget?"}},
        {"DeleteWidget", {"widget : Widget"}, {}},
        {"DeleteWidgets", {"parent : Widget"}, {}},
        {"SelectedWidget", {}, {"Widget"}},
        {"HoveredWidget", {}, {"Widget"}},
        {"SelectWidget", {"widget : Widget"}, {}},
        {"FocusWidget", {"widget : Widget?"}, {}},
        {"ClickWidget", {"widget : Widget"}, {"bool"}},
        {"CanMoveWidgetInto", {"widget : Widget", "target : Widget"}, {"bool"}},
        {"MoveWidgetInto", {"widget : Widget", "target : Widget"}, {}},
        {"MoveWidgetBy", {"widget : Widget", "delta : int"}, {}},
        {"AddWindow", {"nameOrLuaAsset : string|Asset?"}, {"Window"}},
        {"DeleteWindow", {"window : Window"}, {}},
        {"GetWindows", {}, {"table"}},
        {"ExternalDragBegin", {"mimes : table"}, {}},
        {"ExternalDragMove", {"x : number", "y : number"}, {}},
        {"ExternalDragEnd", {}, {}},
        {"SetDragLabel", {"name : string", "type : string?"}, {}},
        {"WindowByName", {"name : string"}, {"Window"}},
        {"AddSubWindow", {"name : string", "parent : Widget", "open : bool?"}, {"Window"}},
        {"OpenWindow", {"window : Window|string", "focus : bool?", "animate : bool?"}, {}},
        {"CloseWindow", {"window : Window"}, {}},
        {"ToggleWindow", {"window : Window"}, {}},
        {"CloseAllWindows", {"except : Window?"}, {}},
        {"ClosePopups", {}, {}},
        {"FocusWindow", {"window : Window"}, {}},
        {"BringToFront", {"window : Window"}, {}},
        {"PopupWindow", {"window : Window", "anchor : Widget", "pos : Vec2?", "size : Vec2?"}, {}},
        {"GetCfg", {"name : string"}, {"any"}},
        {"GetCfgAll", {}, {"table"}},
        {"SetCfg", {"name : string", "value : float|Vec2|Color"}, {}},
        {"ResetCfg", {}, {}},
        {"SetUserScale", {"scale : float"}, {}},
        {"GetUserScale", {}, {"float"}},
        {"GetUIScale", {}, {"float"}},
        {"SetUseDisplayScale", {"enable : bool"}, {}},
        {"GetUseDisplayScale", {}, {"bool"}},
        {"GetSafeAreaInsets", {}, {"left : float", "top : float", "right : float", "bottom : float"}},
        {"GetUIStats", {}, {"table"}},
        {"GetUIGlyphs", {}, {"table"}},
        {"LoadUI", {}, {}},
        {"ResetLua", {}, {}},
        {"OpenLuaFile", {"path : string"}, {}},
        {"OpenWindowLuaFile", {"window : Window"}, {}},
        {"DebugWidgetInfo", {"widget : Widget"}, {}},
        {"DebugFrameInfo", {}, {"table"}},
        {"GetDebugFrame", {}, {"bool"}},
        {"SetDebugFrame", {"enable : bool"}, {}},
        {"OpenLuaFileAtWidgetFunction", {"widget : Widget", "func : string", "eventType : string"}, {}},
        {"AutoCreateLuaFileForWindow", {"window : Window"}, {}},
        {"OnColorPick", {"color : Color"}, {}},
        {"IsNoValue", {"value : any"}, {"bool|any"}},
    };
    return entries;
}

// Compared as a whole vector, so both order and wording count, including the ": readonly" ending.
// The position of NoValue, index 5, is also relied on when its description is checked, so an entry
// added before it moves that index.
const std::vector<std::string> kExpectedProperties = {
    "Key : table<string, boolean>",
    "KeyDown : table<string, boolean>",
    "KeyUp : table<string, boolean>",
    "alwaysRedraw : boolean",
    "useFrameBuffers : boolean",
    "NoValue : any : readonly",
    "WidgetTypes : table : readonly",
    "PropertyNames : table : readonly",
    "PropertyMode : table<string, int> : readonly",
    "WidgetEvent : table<string, int> : readonly",
    "WidgetEventName : table<int, string> : readonly",
    "PosType : table<string, int> : readonly",
    "PosTypeList : table : readonly",
    "SizeType : table<string, int> : readonly",
    "TextAlign : table<string, int> : readonly",
    "InputType : table<string, int> : readonly",
    "InputTypeList : table : readonly",
    "ButtonType : table<string, int> : readonly",
    "ButtonTypeName : table<int, string> : readonly",
    "ButtonTypeList : table : readonly",
    "SliderType : table<string, int> : readonly",
    "SliderTypeList : table : readonly",
    "LabelType : table<string, int> : readonly",
    "LabelTypeList : table : readonly",
    "TextureScaleModeList : table : readonly",
};

TEST(UILuaRegistration, AFreshStateGetsTheClassesRecordsAndEnumTablesInOrder) {
    EnsureUITypes();
    LuaDocClass::LuaDocBegin();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaReg_MathValues(L);
    // Registering the math values may already have added records and enum ids, so both counts are
    // taken here. Everything from these positions on belongs to the UI registration, and the first
    // new record sits at index `records`.
    const std::size_t records = LuaDocClass::Records().size();
    const std::size_t enums = LuaDocClass::ExportedEnumIds().size();

    // A server's state gets nothing of the UI.
    UI::LuaReg(L, false);
    // The count must not have moved, otherwise the slice taken after the client registration would
    // start with records left by the server call.
    EXPECT_EQ(LuaDocClass::Records().size(), records);
    for (const char* name : {"UI", "UIConfig", "Widget", "Window", "UINoValue", "UIPosType"}) {
        // lua_getglobal pushes a value even when the global is missing (a nil), so each lookup
        // needs its own pop to keep the stack level.
        EXPECT_EQ(lua_getglobal(L, name), LUA_TNIL) << name;
        lua_pop(L, 1);
    }

    // Registers into the same state that just had the server registration, so the baseline counts
    // still hold.
    UI::LuaReg(L, true);
    std::vector<std::string> names;
    for (std::size_t i = records; i < LuaDocClass::Records().size(); ++i)
        names.push_back(LuaDocClass::Records()[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"UI",       "UINoValue",   "UIKeyDown",  "UIKey",    "UIKeyUp",
                                               "UISize",   "Widget",      "Window",     "Button",   "Panel",
                                               "ButtonPanel", "Header",   "Inputbox",   "Checkbox", "Label",
                                               "Vectorbox", "Slider",     "Selectbox",  "Colorbox", "Separator",
                                               "Graph",    "UIFrame",     "WidgetLuaEvent"}))
        << "UIConfig is bound without a record of its own";
    EXPECT_EQ(lua_getglobal(L, "UIConfig"), LUA_TTABLE);
    lua_pop(L, 1);
    // Only the ids added since the baseline are compared. Ids are appended as enums are exported,
    // so the slice starts at offset `enums`.
    const std::vector<std::uint16_t> exported(LuaDocClass::ExportedEnumIds().begin() + static_cast<std::ptrdiff_t>(enums),
                                              LuaDocClass::ExportedEnumIds().end());
    // The order of export is checked, not just the set: 404 comes after 409, so sorting this list
    // would make the comparison fail.
    EXPECT_EQ(exported, (std::vector<std::uint16_t>{400, 401, 402, 403, 405, 406, 407, 409, 404, 410}));
    for (const char* name : {"UIAlign", "UIJustify", "UIOverflow", "UITextureScaleMode"}) {
        EXPECT_EQ(lua_getglobal(L, name), LUA_TNIL) << name << " has no global table";
        lua_pop(L, 1);
    }
    // The global WidgetEvent table holds None as 0, whereas UI.WidgetEvent, read further down,
    // leaves None out and runs from OnHover = 1 to OnValueCommit = 17. The two tables are not
    // interchangeable.
    EXPECT_EQ(RunLua(L, "assert(UIPosType.Percent == 2 and UIRelativeTo ~= nil and WidgetEvent.None == 0)"), "");

    // The UI record is the first one added after the baseline, as the list of names above shows.
    const LuaDocClass& ui = LuaDocClass::Records()[records];
    std::vector<std::string> properties;
    for (const auto& p : ui.properties)
        properties.push_back(p.first);
    EXPECT_EQ(properties, kExpectedProperties);
    // Has to stop the test on a mismatch, because the loop below uses one index for both lists and
    // would run past the end of the shorter expected one.
    ASSERT_EQ(ui.functions.size(), ExpectedFunctions().size());
    for (std::size_t i = 0; i < ui.functions.size(); ++i) {
        const DocEntry& want = ExpectedFunctions()[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(ui.functions[i].name, want.name);
        EXPECT_EQ(ui.functions[i].params, want.params);
        EXPECT_EQ(ui.functions[i].returns, want.returns);
        // For most functions it is enough that some text exists; the few whose wording matters are
        // compared in full below.
        EXPECT_FALSE(ui.functions[i].description.empty());
    }
    // Texts scripts and the annotation file read, word for word.
    auto description = [&](const char* name) {
        for (const LuaDocFunction& f : ui.functions)
            if (f.name == name)
                return f.description;
        // An unknown name gives an empty text rather than a failure here, so a function that
        // disappeared shows up as a mismatch in the comparison that asked for it.
        return std::string();
    };
    EXPECT_EQ(description("IsNoValue"),
              "Tests for the UI.NoValue sentinel: returns the sentinel itself if value is one, false otherwise.");
    EXPECT_EQ(description("OnColorPick"),
              "Delivers a picked color to the widget that opened the color picker (internal picker callback).");
    EXPECT_EQ(description("ResetLua"), "Closes and reopens the Lua state, hot-reloading all UI scripts.");
    EXPECT_EQ(ui.properties[5].second,
              "Sentinel meaning 'no value / mixed values' (e.g. multi-selection editing). Test with UI.IsNoValue(v).");
    // UINoValue is the second name in the list above, hence the offset of one from the UI record.
    const LuaDocClass& noValue = LuaDocClass::Records()[records + 1];
    ASSERT_EQ(noValue.properties.size(), 1u);
    EXPECT_EQ(noValue.properties[0].first, "typeStr : string");

    // The tables read through the class; RelativeTo has no entry but is there.
    EXPECT_EQ(RunLua(L, R"(
        local n = 0
        for k, v in pairs(UI.WidgetEvent) do n = n + 1 end
        assert(n == 17 and UI.WidgetEvent.None == nil and UI.WidgetEvent.OnHover == 1)
        assert(UI.WidgetEvent.OnValueCommit == 17 and UI.WidgetEventName[1] == 'OnHover')
        assert(#UI.WidgetTypes == 12 and UI.WidgetTypes[12] == 'ButtonPanel')
        for _, t in ipairs(UI.WidgetTypes) do assert(t ~= 'Separator' and t ~= 'Graph') end
        assert(#UI.PropertyNames == 84 and UI.PropertyNames[84] == 'showNoValue')
        assert(UI.RelativeTo.Window == 1 and UI.RelativeToList[1] == 'Viewport')
        assert(UI.NoValue.typeStr == 'UINoValue')
    )"),
              "");
    lua_close(L);
}

// The scale preference's record says what a script's out-of-range scale becomes.
TEST(UILuaRegistration, TheUserScaleRecordSaysTheScaleIsClamped) {
    EnsureUITypes();
    LuaDocClass::LuaDocBegin();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    LuaReg_MathValues(L);
    const std::size_t records = LuaDocClass::Records().size();
    UI::LuaReg(L, true);
    // Guards the index on the next line: had nothing been registered, `records` would be one past
    // the last record.
    ASSERT_GT(LuaDocClass::Records().size(), records);
    const LuaDocClass& ui = LuaDocClass::Records()[records];
    // The loop below searches this record alone, so it must be the UI's; otherwise a missing
    // function would be blamed for a change in registration order.
    ASSERT_EQ(ui.name, "UI");
    std::string text;
    for (const LuaDocFunction& f : ui.functions)
        if (f.name == "SetUserScale")
            text = f.description;
    EXPECT_EQ(text, "Sets the user's global UI scale preference (clamped 0.1-10).");
    lua_close(L);
}

// The members, through a UI object as the client's global.
class UILuaTable : public ValueWidgetTest {
protected:
    UILuaTable() {
        // Makes the temporary directory an asset source, so that files written later by FileAsset
        // can be taken in as assets of it.
        Assets::AddSource(dir_.Path().ToUTF8(), "Scripts", false, false, true, true);
        Asset::LuaReg(L);
        // The UI object belongs to the fixture's base, not to Lua. The deleter that does nothing
        // lets Lua collect its reference without destroying the UI.
        lua::Push(L, std::shared_ptr<UI>(&ui, [](UI*) {}));
        lua_setglobal(L, "UI");
        // Gives each test a small tree: the window `win` holds the panel `p`, which holds the
        // label `l`. The label serves as the widget that is not a container.
        panel = window->AddChild<Panel>();
        label = panel->AddChild<Label>();
        panel->name = "panel";
        SetGlobal("win", window);
        SetGlobal("p", panel);
        SetGlobal("l", label);
        other = ui.CreateWindow("other");
        // Starts hidden, so the first case that opens it proves that the call made it visible. It
        // still counts among the UI's windows, where it comes second after `win`.
        other->visible = false;
        SetGlobal("other", other);
    }
    // Sources are static state and would outlive the fixture. They are cleared in the destructor's
    // body, thus before the member dir_ is destroyed.
    ~UILuaTable() override { Assets::ClearSources(); }
    std::shared_ptr<Asset> FileAsset(const char* file, const char* text) {
        const std::string full = dir_.Str(file);
        // The stream is a temporary, so it is flushed and closed at the end of this statement; the
        // file is complete before the asset is read from it on the next line.
        std::ofstream(full) << text;
        return Assets::UpdateAssetByFile(full, 1, std::string(), Guid(), true);
    }
    // Runs the cases: each code runs (or fails with its error) and its check holds.
    struct Case {
        const char* code;
        const char* error; // "" when it must run
        const char* check; // a Lua expression that must be true afterwards ("" for none)
    };
    // The cases run in order on one Lua state and one UI, so globals and visibility carry over
    // from row to row. Moving or removing a row can change what later rows should see.
    void RunCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const std::string e = Error(c.code);
            // Tests the first character: an empty string means that the code must run.
            if (*c.error) {
                // Looks for the expected text anywhere in the error, since Lua puts the chunk and
                // position in front of many messages. If the code ran after all, the error is
                // empty and the search fails as it should.
                EXPECT_NE(e.find(c.error), std::string::npos) << c.code << " -> " << e;
            } else {
                EXPECT_EQ(e, "") << c.code;
            }
            if (*c.check) {
                // Eval returns the value as text, so a check must give the boolean true itself; an
                // expression ending in another truthy value, such as a number, would fail.
                EXPECT_EQ(Eval(c.check), "true") << c.code << " / " << c.check;
            }
        }
    }
    yq::test::TempDir dir_;
    std::shared_ptr<Panel> panel;
    std::shared_ptr<Label> label;
    std::shared_ptr<Window> other;
};

TEST_F(UILuaTable, OpeningClosingFocusingAndStackingWindows) {
    // Follow the visibility of `other` down the rows: opened, closed, opened again, left open by
    // the two failing calls, then hidden by the first toggle and shown by the second.
    // CloseAllWindows tells a nil that was passed from an argument left out: the first is an error
    // that closes nothing, the second closes both windows. GetWindows still lists both afterwards,
    // so closing hides a window without removing it.
    RunCases({
        {"UI:OpenWindow('other')", "", "other.visible and UI:WindowByName('other') ~= nil"},
        {"UI:CloseWindow(other)", "", "not other.visible"},
        {"UI:OpenWindow(other, false, false)", "", "other.visible"},
        {"UI:OpenWindow('no such')", "UI::OpenWindow: invalid window name: no such", ""},
        {"UI:OpenWindow(nil)", "UI::OpenWindow: must specify window", ""},
        {"UI:ToggleWindow(other)", "", "not other.visible"},
        {"UI:ToggleWindow(other)", "", "other.visible"},
        {"UI:ToggleWindow(nil)", "UI::ToggleWindow: must specify window", ""},
        {"UI:CloseAllWindows(nil)",
         "UI::CloseAllWindows: the except window is nil (omit the argument to close all windows)", "other.visible"},
        {"UI:CloseAllWindows(other)", "", "other.visible and not win.visible"},
        {"UI:CloseAllWindows()", "", "not other.visible and not win.visible"},
        {"UI:FocusWindow(nil)", "UI::FocusWindow: must specify window", ""},
        {"UI:BringToFront(nil)", "UI::BringToFront: must specify window", ""},
        {"UI:CloseWindow(nil)", "UI::CloseWindow: must specify window", ""},
        {"UI:DeleteWindow(nil)", "UI::DeleteWindow: must specify window", ""},
        {"t = UI:GetWindows()", "", "#t == 2 and t[1].name == 'w' and t[2].name == 'other'"},
    });
    EXPECT_NE(Error("UI:OpenWindow(other, true)"), "") << "two arguments fit no form";
    // Both windows were closed by the last rows, so the active window seen next can only come from
    // this call.
    ASSERT_EQ(Error("UI:OpenWindow(other)"), "");
    EXPECT_EQ(ui.GetActiveWindow(), other) << "the one-argument form activates";
    // `win` is opened here without focus while `other` is active, which separates being visible
    // from being active.
    ASSERT_EQ(Error("UI:OpenWindow(win, false, false)"), "");
    EXPECT_EQ(ui.GetActiveWindow(), other) << "focus false leaves the active window";
    ASSERT_EQ(Error("UI:FocusWindow(win)"), "");
    EXPECT_EQ(ui.GetActiveWindow(), window);
    // The back of the stack is the topmost window, so focusing also raises. The next two lines
    // then raise `other` through BringToFront.
    EXPECT_EQ(ui.GetWindowStack().back(), window);
    ASSERT_EQ(Error("UI:BringToFront(other)"), "");
    EXPECT_EQ(ui.GetWindowStack().back(), other);
}

TEST_F(UILuaTable, PopupsOpenAtTheMouseOrAtTheirAnchor) {
    // The anchor's laid-out rectangle (10, 20) - (110, 70).
    Place(*panel, 10, 20, 100, 50);
    // Puts the pointer away from every corner of the anchor, so a popup at (33, 44) can only have
    // taken its place from the mouse. That is what happens when the anchor is a window.
    ui.SetPointer({33, 44}, false);
    // Declared after the call to Place above on purpose of scope: from here to the end of the
    // block the name means this struct and hides the function.
    struct Place {
        const char* code;
        float x, y;
    };
    // The position is a fraction of the anchor's rectangle, with y counted upwards from its bottom
    // edge. With y from 20 to 70, a y of 0 gives 70, 1 gives 20 and 0.5 gives 45; an x of 0.5
    // gives 10 + 0.5 * 100 = 60. Leaving out both position and size acts like (0, 0) for each,
    // directly below the anchor.
    const Place places[] = {
        {"UI:PopupWindow(other, win)", 33, 44},
        {"UI:PopupWindow(other, p, Vec2(0, 0), Vec2(0, 0))", 10, 70},
        {"UI:PopupWindow(other, p, Vec2(0, 1), Vec2(0, 0))", 10, 20},
        {"UI:PopupWindow(other, p, Vec2(0.5, 0.5), Vec2(0, 0))", 60, 45},
        {"UI:PopupWindow(other, p)", 10, 70},
    };
    // The popup is not closed between rows, so this also checks that calling PopupWindow on an
    // open popup moves it.
    for (const Place& c : places) {
        ASSERT_EQ(Error(c.code), "") << c.code;
        EXPECT_TRUE(other->visible) << c.code;
        EXPECT_EQ(other->frame.Pos.x, c.x) << c.code;
        EXPECT_EQ(other->frame.Pos.y, c.y) << c.code;
        EXPECT_EQ(other->popupOwner, window) << c.code << ": the anchor's window owns the popup";
    }
    ui.ApplyScale(2.0f);
    ASSERT_EQ(Error("UI:PopupWindow(other, p, Vec2(0, 0), Vec2(10, 0))"), "");
    // The anchor's rectangle stays as placed, with its left edge at 10, while the offset of 10 is
    // multiplied by the scale: 10 + 10 * 2 = 30.
    EXPECT_EQ(other->frame.Pos.x, 30.0f) << "the offset is in unscaled pixels";
    // The form with two arguments reports a missing window and the longer one a missing widget. In
    // the NaN row 0 / 0 is a float division in Lua, so no error is raised there, and the popup
    // must still be shown. ClosePopups then hides the popup but leaves its owner visible.
    RunCases({
        {"UI:PopupWindow(nil, win)", "UI::PopupWindow: must specify window", ""},
        {"UI:PopupWindow(other, nil)", "UI::PopupWindow: must specify from window", ""},
        {"UI:PopupWindow(other, 5, Vec2(0, 0), Vec2(0, 0))", "UI::PopupWindow: must specify from widget", ""},
        {"UI:PopupWindow(other, p, Vec2(0 / 0, 0), Vec2(0, 0))", "", "other.visible"},
        {"UI:ClosePopups()", "", "not other.visible and win.visible"},
    });
}

TEST_F(UILuaTable, SubWindowsBySourceWithTheirChecksAndTheOpenLayout) {
    const std::shared_ptr<Asset> script = FileAsset("Part.lua", "return {}\n");
    const std::shared_ptr<Asset> data = FileAsset("Notes.dat", "notes\n");
    ASSERT_NE(script, nullptr);
    ASSERT_NE(data, nullptr);
    lua::Push(L, script);
    lua_setglobal(L, "script");
    lua::Push(L, data);
    lua_setglobal(L, "notes");
    // Gives the script asset a window name. The refresh on the next line turns it into a
    // registered definition, so both must come before the cases that ask for 'Part'.
    script->sidecar.uiWindows = {"Part"};
    ui.RefreshLuaWindowDefinitions(true);
    // A name that is not registered returns nil without an error, unlike a wrong kind of source or
    // target. A sub-window made by name carries that name, while one made from the asset has an
    // empty name. Each new sub-window becomes the first child, ahead of the label and of the one
    // made before it.
    RunCases({
        {"UI:AddSubWindow(nil, p)", "UI::AddSubWindow: expected a window, registered name, or LuaFile asset", ""},
        {"UI:AddSubWindow(win, p)", "UI::AddSubWindow: source window has no Lua definition: w", ""},
        {"UI:AddSubWindow('Part', nil)", "UI::AddSubWindow: must specify target widget", ""},
        {"UI:AddSubWindow('Part', l)", "UI::AddSubWindow: target widget must be container", ""},
        {"UI:AddSubWindow(script, l)", "UI::AddSubWindow: target widget must be container", ""},
        {"s = UI:AddSubWindow('not registered', p)", "", "s == nil"},
        {"s = UI:AddSubWindow('Part', p)", "", "s ~= nil and s.name == 'Part' and p.children[1].id == s.id"},
        {"s = UI:AddSubWindow(script, p, true)", "", "s ~= nil and s.name == '' and p.children[1].id == s.id"},
    });
    // Kept out of the table because the expected text contains the asset's type name, which is
    // only put together at run time, while a case holds plain character pointers.
    const std::string e = Error("UI:AddSubWindow(notes, p)");
    EXPECT_NE(e.find(std::string("UI::AddSubWindow: expected a LuaFile asset, got ") + YQTypeGetName(data->type)),
              std::string::npos)
        << e;
    // The one opened into its parent fills its width and takes its content's height.
    const auto opened = std::dynamic_pointer_cast<Window>(panel->GetChildren().front());
    // The front child is the one made by the last row, the only one opened with `true`. The cast
    // gives null if it is not a Window, and the checks below dereference it.
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->frame.PosType, UIPosType::Inline);
    EXPECT_EQ(opened->frame.SizeTypeX, UISizeType::Percent);
    EXPECT_EQ(opened->frame.SizeTypeY, UISizeType::ByContent);
    // The size is read together with its type: 100 with Percent is the parent's full width, not
    // 100 pixels.
    EXPECT_EQ(opened->frame.Size.x, 100.0f);
    EXPECT_EQ(opened->frame.MarginType, UIPropertyMode::Override);
    EXPECT_EQ(opened->frame.Margin.x, 0.0f);
    EXPECT_EQ(opened->frame.PaddingType, UIPropertyMode::Override);
    EXPECT_FALSE(opened->header);
    EXPECT_FALSE(opened->scrollX);
    EXPECT_FALSE(opened->scrollY);
    EXPECT_TRUE(opened->visible);
}

TEST_F(UILuaTable, ClicksDragLabelsAndTheDrawingSwitches) {
    // A row with empty code runs nothing and only evaluates its check. A number or nil is an error
    // for ClickWidget, whereas a real widget that has no layout yet just answers false.
    RunCases({
        {"UI:ClickWidget(5)", "UI::ClickWidget: invalid widget", ""},
        {"UI:ClickWidget(nil)", "UI::ClickWidget: invalid widget", ""},
        {"", "", "UI:ClickWidget(l) == false"}, // never laid out
        {"UI:SetDragLabel('Rock', 'Mesh')", "", ""},
        {"UI:SetDragLabel(5)", "expected string", ""},
        {"UI:SetDragLabel('x', {})", "expected string", ""},
        {"UI.useFrameBuffers = true UI.alwaysRedraw = true", "", "UI.useFrameBuffers and UI.alwaysRedraw"},
        {"UI.useFrameBuffers = false", "", "UI.useFrameBuffers == false"},
        {"UI:SetDebugFrame(true)", "", "UI:GetDebugFrame() == true"},
        {"UI:SetDebugFrame(false)", "", "UI:GetDebugFrame() == false"},
        {"", "", "UI.Key.Ctrl == false and UI.KeyDown.Shift == false and UI.KeyUp.Alt == false"},
    });
    EXPECT_NE(Error("UI.Key = 1"), "") << "the key tables are read-only";
    // The two failing SetDragLabel calls came after this one, and the second had a valid name 'x'.
    // Still seeing "Rock" shows that both arguments are checked before either is stored.
    EXPECT_EQ(ui.GetDrag().label, "Rock");
    EXPECT_EQ(ui.GetDrag().kindLabel, "Mesh");
    ASSERT_EQ(Error("UI:SetDragLabel('Stone')"), "");
    EXPECT_EQ(ui.GetDrag().label, "Stone");
    EXPECT_EQ(ui.GetDrag().kindLabel, "") << "the kind is cleared when omitted";
    // Reads the same switches on the C++ object, so the assignments in Lua are known to reach the
    // UI itself and not just a field of the Lua value.
    EXPECT_FALSE(ui.useFrameBuffers);
    EXPECT_TRUE(ui.alwaysRedraw);
    EXPECT_FALSE(ui.GetDebugFrame());
}

TEST_F(UILuaTable, LoadUIRebuildsTheSelectionFromTheWidgets) {
    // Sets the widget's own flag directly, without going through SelectWidget, so the UI's
    // selection learns of it only when LoadUI goes through the widgets.
    label->selected = true;
    ASSERT_EQ(Error("UI:LoadUI()"), "");
    EXPECT_EQ(Eval("UI:SelectedWidget().id == l.id"), "true");
    // The reverse case: a widget that is no longer flagged must drop out, so the selection is
    // rebuilt rather than added to.
    label->selected = false;
    ASSERT_EQ(Error("UI:LoadUI()"), "");
    EXPECT_EQ(Eval("UI:SelectedWidget()"), "nil");
}

TEST_F(UILuaTable, FocusingAnInputboxPutsTheCaretAfterItsTextOnce) {
    std::shared_ptr<Inputbox> box = panel->AddChild<Inputbox>();
    SetGlobal("box", box);
    RunCases({
        {"UI:FocusWidget({})", "UI::FocusWidget: invalid widget", ""},
        {"box.value = 'hello'", "", ""},
        {"UI:FocusWidget(box)", "", ""},
    });
    EXPECT_EQ(ui.GetFocusedWidget(), box);
    // 'hello' has five characters, so the caret stands at 5, behind the last one.
    EXPECT_EQ(box->Shown().caret, 5u);
    // Moves the caret off the end, so that a second focus call which placed it again would be
    // noticed.
    box->Shown().SetCaret(1);
    ASSERT_EQ(Error("UI:FocusWidget(box)"), "");
    EXPECT_EQ(box->Shown().caret, 1u) << "a box focused already keeps its caret";
    // nil is a valid argument that clears the focus, whereas the empty table above is refused as
    // an invalid widget.
    ASSERT_EQ(Error("UI:FocusWidget(nil)"), "");
    EXPECT_EQ(ui.GetFocusedWidget(), nullptr);
}

TEST_F(UILuaTable, APickedColourGoesThroughTheTargetsValueSetter) {
    std::shared_ptr<Colorbox> box = panel->AddChild<Colorbox>();
    SetGlobal("box", box);
    // Connects a Lua handler to the box's value change. The log then shows whether a pick went
    // through the setter that raises the event or merely wrote the field.
    box->luaEvents.push_back({WidgetEvent::OnValueChange, "OnChange"});
    // No target: nothing happens.
    ASSERT_EQ(Error("UI:OnColorPick(Color(1, 0, 0, 1))"), "");
    EXPECT_EQ(TakeLog(), "");
    ui.SetColorPickTarget(box);
    ASSERT_EQ(Error("assert(UI:OnColorPick(Color(1, 0, 0, 1)) == nil)"), "");
    EXPECT_EQ(box->value, (Colorf{1, 0, 0, 1}));
    // The colour's text comes from Lua itself, so the test does not depend on how a colour is
    // printed. Taking the log also empties it, which the later check for an empty log relies on.
    EXPECT_EQ(TakeLog(), "change Colorbox " + Eval("Color(1, 0, 0, 1)"));
    // A target whose value setter refuses a colour: the setter's error is the call's.
    std::shared_ptr<Slider> slider = panel->AddChild<Slider>();
    // The slider replaces the box as target. Its value is not a colour, so the error has to travel
    // from the setter out through OnColorPick.
    ui.SetColorPickTarget(slider);
    EXPECT_NE(Error("UI:OnColorPick(Color(0, 1, 0, 1))"), "");
    // A target that went is forgotten.
    ui.SetColorPickTarget(box);
    // The local pointer and the Lua global still hold the box, so it is not destroyed. The target
    // has to be dropped because the box left the tree, not because its memory went.
    panel->RemoveChild(box);
    ASSERT_EQ(Error("UI:OnColorPick(Color(0, 1, 0, 1))"), "");
    EXPECT_EQ(ui.GetColorPickTarget(), nullptr);
    EXPECT_EQ(TakeLog(), "");
    // There is no target at this point, so the argument is checked even when there is nobody to
    // deliver the colour to.
    EXPECT_NE(Error("UI:OnColorPick(5)"), "") << "a colour is needed";
}


// A script's scale outside the preference's range is brought to its nearest end, not
// refused: the menu's slider and old configuration files may hand any number.
TEST_F(UILuaTable, UserScaleFromAScriptIsClampedToItsRange) {
    // Hides the fixture's Case inside this test. The value is text because it is pasted into the
    // Lua code as a literal.
    struct Case {
        const char* value;
        float stored;
    };
    // Covers both ends and values just outside them: 10.5 becomes 10, 0.0999 becomes 0.1, and 2
    // lies within the range and is stored unchanged. Lua numbers are doubles, so 1e300 is valid
    // there although no float can hold it; it must still end up as 10.
    const Case cases[] = {
        {"50", 10.0f}, {"10.5", 10.0f}, {"1e300", 10.0f}, {"0", 0.1f}, {"-1", 0.1f}, {"0.0999", 0.1f}, {"2", 2.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Error(std::string("UI:SetUserScale(") + c.value + ")"), "") << c.value;
        EXPECT_FLOAT_EQ(ui.GetUserScale(), c.stored) << c.value;
    }
    // The preference is kept under this key in the global config map, which outlives the test.
    // Without the removal the last scale, 2, would stay there for whatever runs next.
    ConfigMapBasic::GetGlobal()->RemoveKey("UI/UserUIScale");
}

// A UI whose Lua state runs window scripts as the program does: every call of a
// script's function goes through the state's safe call.
class UILuaScripted : public ::testing::Test {
protected:
    UILuaScripted() {
        EnsureUITypes();
        // Creating an output stream does not create missing directories, so both must exist before
        // the scripts are written.
        std::filesystem::create_directories(sys_);
        std::filesystem::create_directories(scripts_);
        // table.pack keeps the number of results in r.n, so nil results survive the unpacking,
        // which starts at 2 to skip pcall's status. A failing function yields no results and its
        // error goes no further. A script that breaks in Start is therefore noticed only through
        // what it failed to set.
        std::ofstream(sys_ + "/errorHandler.lua") << "function __callSafely(fn, ...)\n"
                                                     "  local r = table.pack(pcall(fn, ...))\n"
                                                     "  if not r[1] then return end\n"
                                                     "  return table.unpack(r, 2, r.n)\n"
                                                     "end\n";
        // Its Start shows the window's header and keeps the window on top.
        std::ofstream(scripts_ + "/Headed.lua")
            << "local self = {}\n"
               "function self:Start() self.window.header = true; self.window.stayOnTop = true end\n"
               "return self\n";
        Assets::AddSource(sys_, "Sys", false, false, true, true);
        Assets::AddSource(scripts_, "Scripts", false, false, true, true);
        // Opens the Lua state, so it must precede the registrations, which need its lua_State.
        EXPECT_TRUE(state_.OpenLua(FilePath::FromUtf8(sys_), FilePath::FromUtf8(sys_)));
        L = state_.L();
        LuaReg_MathValues(L);
        Asset::LuaReg(L);
        UI::LuaReg(L, true);
        EXPECT_TRUE(state_.InitLua());
        state_.ExitSystemScriptMode();
        // The UI keeps using this state, so the state has to be open and initialised first.
        ui_ = std::make_unique<UI>(&state_);
        top = ui_->CreateWindow("top");
        panel = top->AddChild<Panel>();
        // ui_ stays the only owner; Lua gets a reference whose release deletes nothing, because
        // the destructor decides when the UI goes.
        lua::Push(L, std::shared_ptr<UI>(ui_.get(), [](UI*) {}));
        lua_setglobal(L, "UI");
        lua::Push(L, Assets::FindAssetByFullPath(scripts_ + "/Headed.lua"));
        lua_setglobal(L, "headed");
        // Leaves the panel's Lua object on the stack, where the next line takes it as the global
        // `p`.
        Widget::GetSelfIntoLuaObj(panel, L);
        lua_setglobal(L, "p");
    }
    ~UILuaScripted() override {
        // The fixture's own references go first, so they do not keep widgets alive beyond the
        // shutdown of their UI.
        panel.reset();
        top.reset();
        // As the client does: the UI shuts down, the state closes (the windows its
        // scripts still hold go with it, while their UI exists), then the UI goes.
        ui_->Shutdown();
        state_.CloseLua();
        ui_.reset();
        Assets::ClearSources();
    }
    // The error of running the code, "" when it ran.
    std::string Run(const std::string& code) {
        if (luaL_dostring(L, code.c_str()) == LUA_OK)
            return std::string();
        // The message is copied before the pop, since Lua may free the string once it is off the
        // stack.
        std::string e = lua_tostring(L, -1);
        lua_pop(L, 1);
        return e;
    }
    yq::test::TempDir dir_;
    // These initialisers call dir_, and members are initialised in the order of declaration, so
    // dir_ has to stay above this line.
    const std::string sys_ = dir_.Str("Sys"), scripts_ = dir_.Str("Scripts");
    LuaState state_{false, nullptr};
    // Belongs to state_ and must not be used after CloseLua.
    lua_State* L = nullptr;
    std::unique_ptr<UI> ui_;
    std::shared_ptr<Window> top;
    std::shared_ptr<Panel> panel;
};

// Opening a sub-window into its parent turns its header off even when its own script
// turned one on while starting.
TEST_F(UILuaScripted, AnOpenedSubWindowHasNoHeaderWhateverItsScriptSet) {
    // Made without the open layout, as a control: it shows that Start does run and turn the header
    // on. Without it, the final check would also pass if the script never ran.
    ASSERT_EQ(Run("s = UI:AddSubWindow(headed, p, false)"), "");
    ASSERT_EQ(Run("assert(s.header == true, 'the script started and showed its header')"), "");
    ASSERT_EQ(Run("t = UI:AddSubWindow(headed, p, true)"), "");
    EXPECT_EQ(Run("assert(t ~= nil and p.children[1].id == t.id)"), "");
    EXPECT_EQ(Run("assert(t.header == false, 'opened with a header')"), "");
}

// A scripted window's clone is a fresh instance of its script, started by the clone
// itself: the script's Start has run when CloneWidget returns.
TEST_F(UILuaScripted, CloningAScriptedWindowStartsTheCopysScript) {
    ASSERT_EQ(Run("w = UI:AddWindow(headed)"), "");
    // A name unlike the default, so the later check can tell that the clone took it over from the
    // original.
    ASSERT_EQ(Run("w.name = 'headed'"), "");
    // AddWindow has not run Start yet. As the original's flag is still false, a true flag on the
    // clone cannot have been copied from it.
    ASSERT_EQ(Run("assert(w.stayOnTop == false, 'a window is not kept on top until its script starts')"), "");
    ASSERT_EQ(Run("c = UI:CloneWidget(w)"), "");
    EXPECT_EQ(Run("assert(c ~= nil and c.id ~= w.id and c.name == 'headed')"), "");
    // No frame has passed since CloneWidget, so only the clone call itself can have run Start.
    EXPECT_EQ(Run("assert(c.stayOnTop == true, 'the clone did not start its script')"), "");
    // The script does keep its window on top once it starts (at the latest in a frame).
    ui_->Update(800, 600);
    EXPECT_EQ(Run("assert(c.stayOnTop == true and w.stayOnTop == true)"), "");
}

} // namespace
} // namespace yq::ui::test
