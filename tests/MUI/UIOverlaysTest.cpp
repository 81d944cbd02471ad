// The UI's overlay windows: the tooltip's texts, colours and place, the drag preview's
// lines and its thumbnail, the colour picker's start, popups at the pointer and popups
// whose owner goes, and long-press drags.

#include "MUI/UITypes.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FilePath.h"
#include "Core/File/LogCapture.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "Core/System/SDLPlatform.h"
#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>

namespace yq::ui {
namespace {

// Calls the UI's overlay entry points directly and checks the windows they leave behind, read
// through the one record that GetOverlays hands out. A test builds its own UI; the colour picker
// tests also need a Lua state, so a fixture ties the two lifetimes together. Order counts inside a
// test: the pointer is set before anything whose place is worked out from it, and a drag has to
// end before another can start. The last two tests swap the clock for a global number, so time
// passes only when the test adds to it and shows only at the next Update. The small helper here
// wraps a string as the value type that drags carry.
YQAny Text(const std::string& s) {
    YQAny v;
    v.Set<std::string>(s);
    return v;
}

// Overlay windows are ordinary windows of the UI under reserved names that take no
// input, have no header and are placed against the whole window.
void ExpectOverlay(const UI& ui, const std::shared_ptr<Window>& w, const char* name) {
    // A fatal check in a helper leaves only the helper, so a null window spares the lines below it
    // while the calling test runs on.
    ASSERT_NE(w, nullptr) << name;
    EXPECT_EQ(w->name, name);
    EXPECT_EQ(ui.FindWindow(name), w);
    EXPECT_TRUE(w->noInput) << name;
    EXPECT_FALSE(w->HasHeader()) << name;
    EXPECT_FALSE(w->GetHeaderFrame()->IsAttached()) << name;
    EXPECT_FALSE(w->resizable) << name;
    EXPECT_FALSE(w->IsRelativeToViewport()) << name;
    EXPECT_TRUE(w->stayOnTop) << name;
    // The back of the stack is the topmost window, so this holds only when the helper is called
    // right after the overlay was shown, before another window is raised.
    EXPECT_EQ(ui.GetWindowStack().back(), w) << name << " is on top";
}

TEST(UIOverlays, TheTooltipShowsItsTitleAndTextInTheirColours) {
    test::TestUI t;
    // One row per mix of empty and filled texts. An empty string hides its label, and the text's
    // colour depends on the title: white when it stands alone, grey (170) as soon as a title is
    // there, even if the text itself is hidden.
    struct Case {
        const char* text;
        const char* title;
        bool textShown, titleShown;
        Colori textColor;
    };
    const Case cases[] = {
        {"", "Title", false, true, {170, 170, 170, 255}},
        {"Text", "", true, false, {255, 255, 255, 255}},
        {"Text", "Title", true, true, {170, 170, 170, 255}},
    };
    t.ui.SetPointer({100, 50}, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + "/" + c.title);
        t.ui.ShowTooltip(c.text, c.title);
        const OverlayWindows& o = t.ui.GetOverlays();
        ExpectOverlay(t.ui, o.tooltip, "__tooltip");
        EXPECT_TRUE(o.tooltip->IsVisible());
        EXPECT_EQ(o.tooltip->popupOwner, nullptr);
        // Both labels stay children of the window in each case; an empty one is hidden, not
        // removed, so the count is 2 even when one text shows.
        ASSERT_EQ(o.tooltip->GetChildren().size(), 2u);
        EXPECT_EQ(o.tooltip->GetChildren()[0], o.tooltipTitle) << "the title comes first";
        EXPECT_EQ(o.tooltipTitle->IsVisible(), c.titleShown);
        EXPECT_EQ(o.tooltipText->IsVisible(), c.textShown);
        if (c.titleShown) {
            EXPECT_EQ(o.tooltipTitle->Text().text, c.title);
        }
        if (c.textShown) {
            EXPECT_EQ(o.tooltipText->Text().text, c.text);
        }
        EXPECT_TRUE(o.tooltipTitle->Text().bold);
        EXPECT_EQ(o.tooltipText->Text().color, c.textColor);
        // The tip stands 16 pixels from the pointer on both axes: 100 + 16 = 116 and 50 + 16 = 66.
        EXPECT_EQ(o.tooltip->frame.Pos, (TVector2<float>{116, 66})) << "below and right of the pointer";
    }
    // The two are the test's own window and the tooltip; three calls in the loop must not have
    // added more.
    EXPECT_EQ(t.ui.GetWindows().size(), 2u) << "one tooltip window, made once";
    // Touch input leaves the place to the touch placement.
    t.ui.SetPointer({10, 10}, true);
    // The pointer is now at 10, 10, which would give 26, 26 for a mouse. With the touch flag set
    // the window keeps the place the loop left it at.
    t.ui.ShowTooltip("x", "");
    EXPECT_EQ(t.ui.GetOverlays().tooltip->frame.Pos, (TVector2<float>{116, 66}));
    t.ui.CloseTooltip();
    EXPECT_FALSE(t.ui.GetOverlays().tooltip->IsVisible());
}

TEST(UIOverlays, HoverSetsTheTooltipOwnerAndItsEndsForgetIt) {
    test::TestUI t;
    std::shared_ptr<Widget> plain = t.window->AddByType(301);
    std::shared_ptr<Widget> tipped = t.window->AddByType(301);
    tipped->tooltip = "hint";
    std::shared_ptr<Widget> titled = t.window->AddByType(303);
    // A title alone, without a tooltip text, is enough to make a widget an owner.
    titled->tooltipTitle = "Title";
    t.ui.SetHoveredWidget(plain);
    EXPECT_EQ(t.ui.GetTooltipOwner(), nullptr) << "no tooltip texts: no owner";
    t.ui.SetHoveredWidget(tipped);
    EXPECT_EQ(t.ui.GetTooltipOwner(), tipped);
    t.ui.ShowTooltip("hint", "");
    t.ui.SetHoveredWidget(titled);
    EXPECT_EQ(t.ui.GetTooltipOwner(), titled);
    EXPECT_FALSE(t.ui.GetOverlays().tooltip->IsVisible()) << "a new hover closes the old tooltip";
    // The test still holds a pointer to the widget, so the owner cannot vanish by expiry; the
    // removal from the window itself has to clear it.
    t.window->RemoveChild(titled);
    EXPECT_EQ(t.ui.GetTooltipOwner(), nullptr) << "an owner torn down is forgotten";
    t.ui.SetHoveredWidget(tipped);
    t.ui.SetHoveredWidget(nullptr);
    EXPECT_EQ(t.ui.GetTooltipOwner(), nullptr);
}

TEST(UIOverlays, TheDragPreviewListsItemsAndFollowsTheDrag) {
    test::TestUI t;
    // Counts 0 and 1 take the single-item form: icon, name and kind, no lines. From 2 items on the
    // kind becomes a count and the lines fill up. Ten lines is the limit: 10 items all get one,
    // while 12 items show nine and the tenth line reads "and 3 more", as 12 - 9 = 3.
    struct Case {
        std::size_t count;
        const char* kind;
        bool icon;
        std::size_t lines;
        std::string last;
    };
    const Case cases[] = {
        {0, "Unknown", true, 0, ""},
        {1, "Unknown", true, 0, ""},
        {10, "10 assets", false, 10, "item9"},
        {12, "12 assets", false, 10, "and 3 more"},
    };
    t.ui.SetPointer({300, 200}, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<YQAny> items;
        for (std::size_t i = 0; i < c.count; ++i)
            items.push_back(Text("item" + std::to_string(i)));
        t.ui.StartDragNow(t.label, Text("stone"), std::move(items));
        const OverlayWindows& o = t.ui.GetOverlays();
        ExpectOverlay(t.ui, o.dragTooltip, "__drag_tooltip");
        ASSERT_NE(o.dragThumb, nullptr);
        EXPECT_TRUE(o.dragTooltip->IsVisible());
        EXPECT_FALSE(o.dragThumb->IsVisible()) << "text values have no picture";
        EXPECT_EQ(t.ui.GetCursorRequest(), 11);
        EXPECT_EQ(o.dragIconPanel->IsVisible(), c.icon);
        EXPECT_EQ(o.dragKind->Text().text, c.kind);
        EXPECT_EQ(o.dragName->IsVisible(), c.count <= 1);
        if (c.count <= 1) {
            // The name comes from the payload, not the item list: with one item called "item0" it
            // still reads "stone".
            EXPECT_EQ(o.dragName->Text().text, "stone");
        }
        std::size_t shown = 0;
        for (const auto& line : o.dragLines)
            shown += line->IsVisible() ? 1 : 0;
        EXPECT_EQ(shown, c.lines);
        if (c.lines > 0) {
            EXPECT_EQ(o.dragLines[c.lines - 1]->Text().text, c.last);
        }
        // Needed before the next round, since a start during a running drag is refused and the
        // next case would then check the old preview.
        t.ui.EndDrag();
        EXPECT_FALSE(o.dragTooltip->IsVisible());
        EXPECT_EQ(t.ui.GetCursorRequest(), 1);
    }
    // The test's window plus the text preview and the thumbnail window, after four drags.
    EXPECT_EQ(t.ui.GetWindows().size(), 3u) << "the two drag windows are made once";
}

TEST(UIOverlays, TheScriptsLabelsOverrideOneItemAndASecondStartIsRefused) {
    test::TestUI t;
    // The three pattern fields come out as level, function and message joined by bars, which is
    // the shape of the record looked up below.
    yq::test::LogCapture log("%l|%!|%v");
    t.ui.SetDragLabel("Granite", "Block");
    ASSERT_TRUE(t.ui.StartDragNow(t.label, Text("stone"), {}));
    const OverlayWindows& o = t.ui.GetOverlays();
    EXPECT_EQ(o.dragName->Text().text, "Granite");
    EXPECT_EQ(o.dragKind->Text().text, "Block");
    // The running drag keeps what the user picked up.
    EXPECT_FALSE(t.ui.StartDragNow(t.label, Text("a"), {Text("one"), Text("two")}));
    // Named by the function that refused, qualified as every record's function is.
    EXPECT_TRUE(log.Contains("error|yq::ui::UI::StartDragNow|UI::StartDragNow - Drag already in progress\n"))
        << log.Text();
    // A refused start must leave everything alone: payload, item list and the texts already on the
    // preview.
    EXPECT_EQ(t.ui.GetDrag().payload.As<std::string>(), "stone");
    EXPECT_TRUE(t.ui.GetDrag().items.empty());
    EXPECT_EQ(o.dragKind->Text().text, "Block");
    EXPECT_TRUE(o.dragName->IsVisible());
    t.ui.EndDrag();
    // Once it ended the next start runs; several items ignore the overrides.
    ASSERT_TRUE(t.ui.StartDragNow(t.label, Text("a"), {Text("one"), Text("two")}));
    EXPECT_EQ(o.dragKind->Text().text, "2 assets");
    EXPECT_EQ(o.dragLines[0]->Text().text, "one");
    EXPECT_FALSE(o.dragName->IsVisible());
    t.ui.EndDrag();
}

TEST(UIOverlays, OneTextureAssetShowsTheThumbWindowAndTwoShowTheText) {
    test::TestUI t;
    auto texture = std::make_shared<Asset>();
    texture->type = 901;
    texture->name = "Rock";
    // A fresh id lets the thumbnail's texture be matched to this very asset further down.
    texture->id = Guid::Generate();
    YQAny payload;
    payload.SetShared(texture);
    t.ui.StartDragNow(t.label, payload, {});
    const OverlayWindows& o = t.ui.GetOverlays();
    EXPECT_TRUE(o.dragThumb->IsVisible());
    EXPECT_FALSE(o.dragTooltip->IsVisible());
    ASSERT_NE(o.dragThumbImage->GetFrameTexture(), nullptr);
    EXPECT_EQ(o.dragThumbImage->GetFrameTexture()->Texture.id, texture->id);
    EXPECT_FALSE(o.dragThumb->enableShadow);
    t.ui.EndDrag();
    // The same texture twice: the number of items decides, so even items that have a picture go to
    // the text preview once there are two.
    t.ui.StartDragNow(t.label, payload, {payload, payload});
    EXPECT_FALSE(o.dragThumb->IsVisible());
    EXPECT_TRUE(o.dragTooltip->IsVisible());
    t.ui.EndDrag();
}

TEST(UIOverlays, DragWindowsAreCentredOnThePointer) {
    test::TestUI t;
    t.ui.StartDragNow(t.label, Text("x"), {});
    const OverlayWindows& o = t.ui.GetOverlays();
    // The size is set by hand to make the sums exact. The place is the pointer less half the size:
    // 100 - 20 = 80 and 100 - 10 = 90, and later 10 - 20 = -10 and 5 - 10 = -5, not clamped to 0.
    o.dragTooltip->frame.SizePx = {40, 20};
    t.ui.PlaceDragWindows({100, 100});
    EXPECT_EQ(o.dragTooltip->frame.Pos, (TVector2<float>{80, 90}));
    EXPECT_TRUE(o.dragTooltip->frame.PosAbsolute) << "a place left or above the window stays as it is";
    t.ui.PlaceDragWindows({10, 5});
    EXPECT_EQ(o.dragTooltip->frame.Pos, (TVector2<float>{-10, -5}));
    // A text payload leaves the thumbnail window hidden, so only the visible preview may follow
    // the next move.
    const TVector2<float> thumbPos = o.dragThumb->frame.Pos;
    t.ui.PlaceDragWindows({500, 500});
    EXPECT_EQ(o.dragThumb->frame.Pos, thumbPos) << "a hidden window is not moved";
    t.ui.EndDrag();
}

TEST(UIOverlays, OverlayWindowsDeletedFromOutsideAreMadeAgain) {
    test::TestUI t;
    t.ui.ShowTooltip("a", "");
    // Destroying the window from outside must not leave the overlay record using the old one: the
    // next call has to make the window and its labels anew, which the text "b" confirms.
    t.ui.DestroyWindow(t.ui.GetOverlays().tooltip);
    t.ui.ShowTooltip("b", "");
    ASSERT_NE(t.ui.FindWindow("__tooltip"), nullptr);
    EXPECT_EQ(t.ui.GetOverlays().tooltipText->Text().text, "b");
    t.ui.StartDragNow(t.label, Text("x"), {});
    // Here the window goes while the drag still runs, so EndDrag has to cope with a preview that
    // is no longer there, and the next start has to build another.
    t.ui.DestroyWindow(t.ui.GetOverlays().dragTooltip);
    t.ui.EndDrag();
    t.ui.StartDragNow(t.label, Text("y"), {});
    EXPECT_TRUE(t.ui.FindWindow("__drag_tooltip")->IsVisible());
    t.ui.EndDrag();
}

TEST(UIOverlays, APopupWhoseOwnerGoesIsHiddenAndPopupsAtTheMouseOpenThere) {
    test::TestUI t;
    std::shared_ptr<Window> owner = t.ui.CreateWindow("owner");
    std::shared_ptr<Window> popup = t.ui.CreateWindow("popup");
    t.ui.SetPointer({40, 30}, false);
    t.ui.PopupWindowAtMouse(popup, owner);
    EXPECT_EQ(popup->popupOwner, owner);
    // A popup opens exactly at the pointer, without the 16 pixel offset a tooltip gets.
    EXPECT_EQ(popup->frame.Pos, (TVector2<float>{40, 30}));
    EXPECT_TRUE(popup->IsVisible());
    // The local pointer keeps the owner object alive, so the popup is let go by the destroy call
    // and not by the last reference ending.
    t.ui.DestroyWindow(owner);
    EXPECT_EQ(popup->popupOwner, nullptr);
    EXPECT_FALSE(popup->IsVisible()) << "a popup whose owner went is hidden";
    t.ui.PopupWindowAtMouse(popup, t.label);
    EXPECT_EQ(popup->popupOwner, nullptr) << "only a window owns a popup";
}

// Holds a Lua state, a UI bound to it and a window with one colour box. The state is opened and
// the types registered before any widget is made or script run.
class ColorPick : public ::testing::Test {
protected:
    ColorPick() {
        test::EnsureUITypes();
        // A non-fatal check, because gtest's ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(state_.OpenLua(FilePath(), FilePath()));
        L = state_.L();
        LuaReg_MathValues(L);
        UI::LuaReg(L, true);
        window = ui.CreateWindow("w");
        box = window->AddChild<Colorbox>();
        // The scripts' UI table (the UI is the test's own).
        lua::Push(L, std::shared_ptr<UI>(&ui, [](UI*) {}));
        // The shared pointer just pushed has a deleter that does nothing: the UI is a member of
        // the fixture, so Lua's collector must not destroy it.
        lua_setglobal(L, "UI");
    }
    ~ColorPick() override {
        // The UI goes first, because its windows can hold Lua references, such as the picker's
        // obj, that belong to the state closed next.
        ui.Shutdown();
        state_.CloseLua();
    }
    // A script error fails the test with its message, but the fatal check only leaves this
    // function; the test goes on after it.
    void Run(const std::string& code) { ASSERT_EQ(test::RunLua(L, code), ""); }
    // luaL_tolstring pushes the converted text on top of the value, hence two pops, and the text
    // is copied before them. An unset global comes back as "nil".
    std::string Global(const char* name) {
        lua_getglobal(L, name);
        std::string s = luaL_tolstring(L, -1, nullptr);
        lua_pop(L, 2);
        return s;
    }
    // Declared before the UI, which takes its address, so it is built earlier and destroyed later.
    LuaState state_{false, nullptr};
    lua_State* L = nullptr;
    UI ui{&state_};
    std::shared_ptr<Window> window;
    std::shared_ptr<Colorbox> box;
};

TEST_F(ColorPick, TheWidgetBecomesTheTargetAndThePickerHearsOfIt) {
    ui.StartColorPick(box);
    EXPECT_EQ(ui.GetColorPickTarget(), box) << "the target is set without a picker";
    // The picker is never handed to the UI; StartColorPick finds it by this window name.
    std::shared_ptr<Window> picker = ui.CreateWindow("Color Picker");
    picker->SetVisible(false);
    Run("picker = {} function picker:StartColorPick(w, field) seen = getmetatable(w).__name .. ' ' .. field end");
    lua_getglobal(L, "picker");
    picker->obj = lua::LuaRef::Pop(L);
    window->SetStayOnTop(true);
    ui.StartColorPick(box);
    EXPECT_TRUE(picker->IsVisible());
    EXPECT_TRUE(picker->stayOnTop) << "above a stay-on-top window that asked";
    EXPECT_EQ(ui.GetActiveWindow(), picker);
    EXPECT_EQ(Global("seen"), "Colorbox value");
    // The flag follows the asking window at each start, so it is taken off the picker again too.
    window->SetStayOnTop(false);
    ui.StartColorPick(box);
    EXPECT_FALSE(picker->stayOnTop);
    // A picker script that fails is its own affair.
    Run("function picker:StartColorPick() error('broken picker') end");
    ui.StartColorPick(box);
    EXPECT_TRUE(picker->IsVisible());
    // A destroyed widget starts nothing.
    ui.SetColorPickTarget(nullptr);
    // The target was cleared first, so a null target afterwards shows that the start did nothing.
    // The fixture's pointer keeps the box itself alive.
    window->RemoveChild(box);
    ui.StartColorPick(box);
    EXPECT_EQ(ui.GetColorPickTarget(), nullptr);
}

// The shipped picker window's script, with stand-ins for the widget-making members of
// the UI table (plain tables that keep what the script sets) around the real UI.
TEST_F(ColorPick, TheShippedPickerHandsTheColourBack) {
    std::shared_ptr<Window> picker = ui.CreateWindow("Color Picker");
    picker->SetVisible(false);
    // The local keeps the real UI reachable after the global is replaced, so a picked colour still
    // arrives at the box. This has to run before the script is loaded and its Init makes widgets.
    Run("local real = UI\n"
        "local function add(_, parent, name) local w = { name = name } made[#made + 1] = w return w end\n"
        "made = {}\n"
        "UI = { AddPanel = add, AddLabel = add, AddSlider = add, AddButton = add,\n"
        "  CloseWindow = function(_, w) closed = w end,\n"
        "  OnColorPick = function(_, c) return real:OnColorPick(c) end }");
    const std::string file = std::string(YQ_TEST_DATA_DIR) + "/UI/ColorPicker.lua";
    ASSERT_EQ(luaL_dofile(L, file.c_str()), LUA_OK) << lua_tostring(L, -1);
    // The script leaves its table on the stack. Setting the global and taking the reference each
    // pop one value, so a copy is pushed first.
    lua_pushvalue(L, -1);
    lua_setglobal(L, "picker");
    picker->obj = lua::LuaRef::Pop(L);
    // A plain table stands for the script's window; its name comes back when the Done button
    // closes it.
    Run("picker.window = { name = 'the window' } picker:Init()");
    box->SetColor({0.25f, 0.5f, 0.75f, 1.0f});
    ui.StartColorPick(box);
    // Only sliders are given a range, which picks them out of the recorded widgets; they are
    // listed in the order they were made.
    Run("local s = {} for _, w in ipairs(made) do if w.range then s[#s + 1] = string.format('%.2f', w.value) end end\n"
        "shown = table.concat(s, ' ')");
    EXPECT_EQ(Global("shown"), "0.25 0.50 0.75 1.00") << "the sliders show the box's colour";
    Run("for _, w in ipairs(made) do if w.name == 'wGreen' then w.onValueChangeEx(w, 0) end end");
    EXPECT_EQ(box->value, (Colorf{0.25f, 0.0f, 0.75f, 1.0f}));
    // In Lua 0 / 0 gives NaN, so the alpha has to stay 1.
    Run("for _, w in ipairs(made) do if w.name == 'wAlpha' then w.onValueChangeEx(w, 0 / 0) end end");
    EXPECT_EQ(box->value.w, 1.0f) << "a value that is no number keeps the part";
    // The guard turns a button that closes nothing into "nil" for the comparison below instead of
    // a script error.
    Run("for _, w in ipairs(made) do if w.name == 'wDone' then w.onPressEx() end end\n"
        "closedName = closed and closed.name");
    EXPECT_EQ(Global("closedName"), "the window");
    // A widget without a colour leaves the picker's colour as it was.
    Run("picker:StartColorPick({}, 'value') picker:StartColorPick(nil, 'value')");
}

TEST(UIOverlays, ALongPressTakesItsCandidateOnce) {
    test::TestUI t;
    EXPECT_FALSE(t.ui.TryLongPressDrag()) << "no candidate";
    std::shared_ptr<Widget> b = t.window->AddByType(301);
    t.ui.SetLongPressCandidate(b);
    EXPECT_FALSE(t.ui.TryLongPressDrag()) << "no drag handler: no drag";
    // Named again so that this case has a candidate whatever the try above did with the first.
    t.ui.SetLongPressCandidate(b);
    t.window->RemoveChild(b);
    EXPECT_FALSE(t.ui.TryLongPressDrag()) << "a candidate torn down starts nothing";
    EXPECT_FALSE(t.ui.GetDrag().active);
}


// The clock function captures nothing, so the time lives out here where the test can move it.
double g_fadeNow = 0.0;

// The frame update's fades step by the UI's clock: frames at one instant move nothing,
// a second later the hover colour is reached.
TEST(UIOverlays, TheFrameUpdatesFadesStepByTheUIsClock) {
    test::TestUI t;
    g_fadeNow = 20.0;
    t.ui.SetClock([] { return g_fadeNow; });
    t.ui.Update(800, 600);
    std::shared_ptr<Widget> button = t.window->AddByType(301);
    // A second update at the same instant lets the new button take its resting colour before it is
    // read as the starting point.
    t.ui.Update(800, 600);
    button->frame.Drawn = true; // a colour fades once the frame was on screen
    const Colori before = button->frame.GlyphColorShown;
    t.ui.SetHoveredWidget(button, &button->frame);
    const Colori target = button->frame.GlyphColor;
    // Without two distinct colours both later checks would pass with no fade at all.
    ASSERT_FALSE(target == before) << "the hover has a colour of its own";
    for (int i = 0; i < 5; ++i)
        t.ui.Update(800, 600);
    EXPECT_EQ(button->frame.GlyphColorShown, before) << "no time passed";
    g_fadeNow += 1.0;
    // Thirty further frames of 0.05 s add 1.5 s, so the result does not rest on one long frame
    // finishing the fade. The colour must then equal the target exactly.
    for (int i = 0; i < 30; ++i) {
        g_fadeNow += 0.05;
        t.ui.Update(800, 600);
    }
    EXPECT_EQ(button->frame.GlyphColorShown, target);
}

double g_tooltipNow = 0.0;

// The frame's tooltip step: a mouse hover shows the tip in the next update; a finger has to
// hold the owner for half a second; a drag keeps it closed.
TEST(UIOverlays, TheFrameUpdateShowsTheHoveredTooltip) {
    // The field held is the time between the hover or press and the update. The drag and
    // unpressed-finger rows wait a full second, so time cannot be what keeps their tip closed. The
    // last row lands exactly on the limit, 100.5 - 100 = 0.5, so the limit itself counts as long
    // enough.
    struct Case {
        const char* name;
        bool touch;
        bool pressed;
        double held;
        bool drag;
        bool shown;
    };
    const Case cases[] = {
        {"mouse hover", false, false, 0.0, false, true},
        {"mouse hover during a drag", false, false, 1.0, true, false},
        {"finger not pressed", true, false, 1.0, false, false},
        {"finger pressed too briefly", true, true, 0.3, false, false},
        {"finger held long enough", true, true, 0.5, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new UI per case keeps a hover, press or drag from reaching the next one.
        test::TestUI t;
        g_tooltipNow = 100.0;
        t.ui.SetClock([] { return g_tooltipNow; });
        std::shared_ptr<Widget> tipped = t.window->AddByType(301);
        tipped->tooltip = "hint";
        t.ui.SetPointer({40, 30}, c.touch);
        t.ui.SetHoveredWidget(tipped);
        ASSERT_EQ(t.ui.GetTooltipOwner(), tipped);
        if (c.pressed) {
            // The routing records the held button; the press itself is put on the owner.
            t.ui.SetGameInputCaptured(true);
            sdl::Event down = sdl::MakeEvent(sdl::EVENT_MOUSE_BUTTON_DOWN);
            down.button.button = sdl::BUTTON_LEFT;
            down.button.clicks = 1;
            down.button.x = 40;
            down.button.y = 30;
            t.ui.HandleEvent(down);
            // The event went through the mouse routing, so the touch flag, hover and press are put
            // back by hand. The clock still reads 100, which is where the hold starts.
            t.ui.SetPointer({40, 30}, c.touch);
            t.ui.SetHoveredWidget(tipped);
            t.ui.SetPressedWidget(tipped);
            ASSERT_EQ(t.ui.GetTooltipOwner(), tipped);
        }
        if (c.drag)
            t.ui.StartDragNow(tipped, YQAny(), {});
        g_tooltipNow += c.held;
        t.ui.Update(800, 600);
        // May be null when this UI has shown no tooltip yet, and null counts as closed.
        const std::shared_ptr<Window>& tip = t.ui.GetOverlays().tooltip;
        EXPECT_EQ(tip != nullptr && tip->IsVisible(), c.shown);
        if (c.shown) {
            EXPECT_EQ(t.ui.GetOverlays().tooltipText->Text().text, "hint");
        }
        if (c.drag)
            t.ui.EndDrag();
    }
}

} // namespace
} // namespace yq::ui
