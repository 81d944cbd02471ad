// The first widget classes: panels, buttons, button panels, headers and separators.
// Their defaults, looks per type and pointer state, stored forms at every version, Lua
// members and their errors, and the faults mended on the way (a separator keeping its
// line, a keyed button showing what it read, glyph names that name nothing).

#include "MUI/UITypes.h"

#include "Core/Asset/Asset.h"
#include "Core/File/FilePath.h"
#include "Core/File/LogCapture.h"
#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/LuaState.h"
#include "Core/YQAny.h"
#include "Core/UI/Input.h"
#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace yq::ui {
namespace {

using test::LoadError;

// Writes the widget through its binary Save into an XFile held in memory and hands back the raw
// bytes. The tests below compare those bytes, cut them and patch their header, so a change to the
// stored layout shows up there.
std::string Saved(const Widget& w) {
    XFile out;
    w.Save(out);
    return out.Data();
}

// A record with its type id and version replaced (the first four bytes).
std::string WithTypeVer(std::string bytes, std::uint16_t type, std::uint16_t version) {
    // Both numbers are written low byte first: type 303 is 0x012F, so byte 0 becomes 0x2F and byte
    // 1 becomes 0x01. The indexing is unchecked, so the record must hold at least four bytes. The
    // string comes in by value, and the caller's record stays as it was.
    bytes[0] = static_cast<char>(type & 0xFF);
    bytes[1] = static_cast<char>(type >> 8);
    bytes[2] = static_cast<char>(version & 0xFF);
    bytes[3] = static_cast<char>(version >> 8);
    return bytes;
}

// Gives each test its own Lua state, UI and window, since gtest builds a new fixture object per
// test. Widgets go into `window` through Add, scripts run against them through Run and Eval, and
// tests read `window->dirty` to see whether a step asked for a new layout.
class WidgetClasses : public ::testing::Test {
protected:
    // The Lua state must be open before its pointer is fetched, and the pointer must be there
    // before the math values and the UI classes are registered on it. The dirty flag is cleared
    // last, so that creating the window does not count as a change in a test.
    WidgetClasses() {
        test::EnsureUITypes();
        EXPECT_TRUE(state_.OpenLua(FilePath(), FilePath()));
        L = state_.L();
        LuaReg_MathValues(L);
        UI::LuaReg(L, true);
        ui.SetAtlas(test::MakeTestAtlas());
        window = ui.CreateWindow("w");
        window->dirty = false;
    }
    // The order matters: hover and press state goes first, then the UI shuts down, then the
    // fixture's hold on the window ends, and the Lua state closes last. Widgets are handed to
    // scripts as Lua values, so the state has to outlive their teardown.
    ~WidgetClasses() override {
        ui.ClearInteractionState();
        ui.Shutdown();
        window.reset();
        state_.CloseLua();
    }
    template <class T>
    std::shared_ptr<T> Add() {
        // The static cast is unchecked and relies on the factory returning a T for T::kTypeId.
        // Adding a widget may mark the window, so the flag is cleared before returning; a test
        // that then finds it set knows its own step did it.
        auto w = std::static_pointer_cast<T>(window->AddByType(T::kTypeId));
        EXPECT_TRUE(w);
        window->dirty = false;
        return w;
    }
    // Runs `code` with the widget as the global `w`; the error text, "" when it ran.
    std::string Run(const std::shared_ptr<Widget>& w, const std::string& code) {
        // Pushes the widget's Lua value, which lua_setglobal pops again as `w`. The global is
        // replaced on each call, so a script sees the widget of the latest Run and not that of an
        // earlier one.
        Widget::GetSelfIntoLuaObj(w, L);
        lua_setglobal(L, "w");
        std::string error;
        // On failure luaL_dostring leaves the message on the stack. It is copied into the string
        // before the pop, because the pointer from lua_tostring is good only while the value stays
        // reachable in Lua.
        if (luaL_dostring(L, code.c_str()) != LUA_OK) {
            error = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        return error;
    }
    // Results are compared as text, as Lua's tostring writes them: a bool gives "true", the float
    // 16 gives "16.0" and an absent value gives "nil". A script that fails returns its message
    // behind "error: ", so it does not pass for an expected value.
    std::string Eval(const std::shared_ptr<Widget>& w, const std::string& expr) {
        const std::string error = Run(w, "__r = tostring(" + expr + ")");
        if (!error.empty())
            return "error: " + error;
        lua_getglobal(L, "__r");
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
    const UIStyle& Style() { return GetUIStyle(&ui); }

    // Must stay declared above `ui`: members are built in declaration order, and `ui` takes this
    // object's address in its initializer.
    LuaState state_{false, nullptr};
    lua_State* L = nullptr;
    UI ui{&state_};
    std::shared_ptr<Window> window;
};

TEST_F(WidgetClasses, EachClassComesFromTheFactoryWithItsDefaults) {
    auto panel = Add<Panel>();
    // The literal pins the number itself. It is written into the first two bytes of a stored
    // record, so renumbering a class would make existing records fail the type check on load.
    EXPECT_EQ(panel->GetType(), 303);
    EXPECT_EQ(panel->frame.GetTextureName(), "") << "a new panel has no background";
    EXPECT_EQ(panel->frame.SizeTypeX, UISizeType::Percent);
    EXPECT_EQ(panel->frame.SizeTypeY, UISizeType::ByContent);
    // A panel holds its children directly in its own frame, while the header further down gives
    // them a separate sub-frame. Code that places children therefore has to ask GetContentFrame
    // and not assume `frame`.
    EXPECT_EQ(panel->GetContentFrame(), &panel->frame);
    EXPECT_EQ(panel->GetFrameTexture(), nullptr);

    auto button = Add<Button>();
    EXPECT_EQ(button->buttonType, 2);
    EXPECT_EQ(button->frame.GetTextureName(), "solid");
    EXPECT_EQ(button->frame.GlyphColor, Style().ButtonBgNormal);
    EXPECT_EQ(button->FindIconFrame(), nullptr) << "no icon frame until an icon needs one";
    EXPECT_EQ(button->frame.Size, (TVector2<float>{150, 30}));
    EXPECT_EQ(button->GetLabelText(), "");

    auto bp = Add<ButtonPanel>();
    EXPECT_EQ(bp->frame.Size, (TVector2<float>{150, 30}));
    EXPECT_EQ(bp->frame.GlyphColor, Style().ButtonBgNormal);
    EXPECT_FALSE(bp->value);

    auto header = Add<Header>();
    EXPECT_EQ(header->GetText(), "Header");
    EXPECT_FALSE(header->collapsed);
    EXPECT_TRUE(header->contentFrame->IsAttached());
    EXPECT_EQ(header->GetContentFrame(), header->contentFrame);
    EXPECT_TRUE(header->frame.EndLine);

    auto sep = Add<Separator>();
    EXPECT_EQ(sep->frame.Size, (TVector2<float>{100, 1}));
    EXPECT_EQ(sep->frame.SizeTypeX, UISizeType::Percent);
    EXPECT_EQ(sep->frame.SizeTypeY, UISizeType::Units);
    EXPECT_FALSE(sep->bgFrame);
    EXPECT_TRUE(sep->frame.EndLine);
    EXPECT_EQ(sep->frame.GetTextureName(), "solid");
    EXPECT_EQ(sep->frame.GlyphColor, Style().InputBorder);
    EXPECT_EQ(sep->AddByType(301), nullptr) << "a separator takes no children";
}

// One table drives both button classes through rest, hover, press and cancel. For type 1 the face
// goes gray, hover, press and back to gray; type 5 shows the empty colour at each step.
TEST_F(WidgetClasses, ButtonFacesFollowTypeValueAndPointer) {
    const Colori none{0, 0, 0, 0};
    const UIStyle& s = Style();
    struct Case {
        std::uint8_t type;
        bool value;
        Colori rest, hover, press;
    };
    // Type 6 appears twice because its rest face depends on the value: empty while false, the
    // normal background once true. Its hover and press faces are the same for both values.
    const Case cases[] = {
        {1, false, s.ButtonBgGray, s.ButtonBgHover, s.ButtonBgPress},
        {2, false, s.ButtonBgNormal, s.ButtonBgHover, s.ButtonBgPress},
        {3, false, s.ButtonBgSuggest, s.ButtonBgHover, s.ButtonBgPress},
        {4, false, none, s.ButtonBgHover, s.ButtonBgPress},
        {5, false, none, none, none},
        {6, false, none, s.ButtonBgHover, s.ButtonBgPress},
        {6, true, s.ButtonBgNormal, s.ButtonBgHover, s.ButtonBgPress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " value " << c.value);
        // Kind 0 is a Button and kind 1 a ButtonPanel. The two classes name their C++ setters
        // differently (SetValue against ChangeValue), so each is set up in its own branch and then
        // handled as a plain Widget.
        for (int kind = 0; kind < 2; ++kind) {
            std::shared_ptr<Widget> w;
            if (kind == 0) {
                auto b = Add<Button>();
                b->SetValue(c.value);
                b->SetButtonType(c.type);
                w = b;
            } else {
                auto b = Add<ButtonPanel>();
                b->ChangeValue(c.value);
                b->ChangeButtonType(c.type);
                w = b;
            }
            w->frame.ColorFade = false;
            EXPECT_EQ(w->frame.GlyphColor, c.rest);
            w->FireHover();
            EXPECT_EQ(w->frame.GlyphColor, c.hover);
            w->FirePressStart(nullptr, {0, 0}, 1);
            EXPECT_EQ(w->frame.GlyphColor, c.press);
            // The hover has not ended here, yet a cancelled press is expected to give the rest
            // face and not the hover face. FireHoverEnd comes afterwards to close the hover.
            w->FirePressCancel();
            EXPECT_EQ(w->frame.GlyphColor, c.rest);
            w->FireHoverEnd();
        }
    }
    // A type without a name keeps the face until a press starts.
    auto b = Add<Button>();
    // A number outside the named types is accepted. With no face of its own, 9 leaves the normal
    // background that type 2 had put there; the press then sets the press colour, and the cancel
    // finds no rest face to go back to, so the press colour stays.
    b->SetButtonType(9);
    EXPECT_EQ(b->frame.GlyphColor, s.ButtonBgNormal);
    b->FirePressStart(nullptr, {0, 0}, 1);
    b->FirePressCancel();
    EXPECT_EQ(b->frame.GlyphColor, s.ButtonBgPress);
}

TEST_F(WidgetClasses, AButtonDisabledThroughItsTreeKeepsItsRestFaceOnHover) {
    // The hover look is the hook of a raise that runs only on a widget enabled up to its root.
    const UIStyle& s = Style();
    struct Case {
        const char* what;
        bool selfOn, parentOn, windowOn;
    };
    const Case cases[] = {
        {"enabled", true, true, true},
        {"itself disabled", false, true, true},
        {"in a disabled panel", true, false, true},
        {"in a disabled window", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto panel = Add<Panel>();
        // The button sits two levels below the window, so that the three switches in each case act
        // on the widget itself, its parent and its root.
        auto b = std::static_pointer_cast<Button>(panel->AddByType(Button::kTypeId));
        ASSERT_TRUE(b);
        b->frame.ColorFade = false;
        b->enabled = c.selfOn;
        panel->enabled = c.parentOn;
        window->enabled = c.windowOn;
        // One disabled level is enough to block the look: with the panel off and the other two on,
        // the result is false and the rest colour is expected after FireHover.
        const bool on = c.selfOn && c.parentOn && c.windowOn;
        b->FireHover();
        EXPECT_EQ(b->frame.GlyphColor, on ? s.ButtonBgHover : s.ButtonBgNormal);
        b->FireHoverEnd();
        EXPECT_EQ(b->frame.GlyphColor, s.ButtonBgNormal);
        // The window is shared by the cases and the last one leaves it disabled, so it is switched
        // on again here. The panel is made anew for each case, and destroying it takes the button
        // along.
        window->enabled = true;
        panel->Destroy();
    }
}

TEST_F(WidgetClasses, AButtonsHoverFaceMarksEveryWindowAboveItWhenItChanges) {
    // Each case: where the button sits, whether its face fades from a drawn colour, and
    // which windows its hover must mark (the others must stay unmarked).
    std::shared_ptr<Window> sub = window->AddChild<Window>();
    std::shared_ptr<Window> other = ui.CreateWindow("other");
    // Raw pointers are enough, as the shared pointers above keep the three windows alive for the
    // whole test. The index in a failure message follows this order: 0 is the outer window, 1 the
    // one inside it, 2 the unrelated one.
    std::vector<Window*> all{window.get(), sub.get(), other.get()};
    struct Case {
        const char* what;
        int place; // 0 the window, 1 a panel in it, 2 the window inside it, 3 no window at all
        bool drawnFading, detached;
        std::vector<Window*> marked;
    };
    const Case cases[] = {
        {"in the window", 0, false, false, {window.get()}},
        {"in a panel of the window", 1, false, false, {window.get()}},
        {"in a window inside the window", 2, false, false, {sub.get(), window.get()}},
        {"drawn, fading", 0, true, false, {window.get()}},
        {"its frame detached", 0, false, true, {}},
        {"outside any window", 3, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<Button> b;
        std::shared_ptr<Widget> holder;
        if (c.place == 0)
            b = Add<Button>();
        else if (c.place == 1)
            b = std::static_pointer_cast<Button>((holder = Add<Panel>())->AddByType(Button::kTypeId));
        else if (c.place == 2)
            b = sub->AddChild<Button>();
        else
            b = std::make_shared<Button>(nullptr, nullptr);
        ASSERT_TRUE(b);
        // The rest and hover colours of the style the button's UI gives (the fallback style
        // for a button outside any UI).
        const UIStyle& style = c.place == 3 ? GetUIStyle(nullptr) : Style();
        const Colori rest = style.ButtonBgNormal, hover = style.ButtonBgHover;
        // If a style gave both states the same colour, hovering would change nothing and the mark
        // checks below would say nothing about the code, so the test stops here instead.
        ASSERT_NE(rest, hover);
        // Both flags together make the shown colour lag behind the target: GlyphColor jumps to the
        // new value while GlyphColorShown waits for the fade. With both off, the two change at
        // once.
        b->frame.ColorFade = c.drawnFading;
        b->frame.Drawn = c.drawnFading;
        if (c.detached)
            b->frame.SetAttached(false);
        auto clearMarks = [&] {
            for (Window* w : all)
                w->paintDirty = w->dirty = false;
        };
        // Goes through the three windows and not just the wanted ones, so a mark on a window that
        // should be left alone fails as well. A face change must set paintDirty and leave dirty
        // clear, because colours do not move anything.
        auto expectMarks = [&](const std::vector<Window*>& want, const char* step) {
            for (std::size_t i = 0; i < all.size(); ++i) {
                Window* w = all[i];
                const bool expected = std::find(want.begin(), want.end(), w) != want.end();
                EXPECT_EQ(w->paintDirty, expected) << step << ": window " << i;
                EXPECT_FALSE(w->dirty) << step << ": a face change lays nothing out";
            }
        };
        clearMarks();
        b->FireHover();
        EXPECT_TRUE(b->IsHovered());
        EXPECT_EQ(b->frame.GlyphColor, hover);
        // A drawn face that fades keeps showing its colour until the fade moves it.
        EXPECT_EQ(b->frame.GlyphColorShown, c.drawnFading ? rest : hover);
        expectMarks(c.marked, "hover");
        clearMarks();
        // The button already wears the hover face, so repeating the hover changes no colour and
        // must not cost a repaint of any window.
        b->FireHover();
        expectMarks({}, "the same face again");
        b->FireHoverEnd();
        EXPECT_FALSE(b->IsHovered());
        EXPECT_EQ(b->frame.GlyphColor, rest);
        // Holds in the fading case too: no fade step has run between the two events, so the shown
        // colour is still the rest colour it had before the hover.
        EXPECT_EQ(b->frame.GlyphColorShown, rest);
        expectMarks(c.marked, "hover end");
        // Destroying the panel removes the button in it, so only one of the two is torn down. The
        // button outside any window was made by the test alone and ends with its shared pointer.
        if (holder)
            holder->Destroy();
        else if (c.place != 3)
            b->Destroy();
    }
}

TEST_F(WidgetClasses, AHoverLightsTheNearestButtonPanelAboveItOnly) {
    // Button panels made by the factory and by typed adds, nested, with a plain panel between
    // the innermost and the button.
    auto outer = Add<ButtonPanel>();
    auto middle = outer->AddChild<ButtonPanel>();
    std::shared_ptr<Widget> nearest = middle->AddByType(ButtonPanel::kTypeId);
    // The type check has to pass before the unchecked static_cast to ButtonPanel a few lines down.
    ASSERT_TRUE(nearest && nearest->Is<ButtonPanel>());
    auto panel = nearest->AddChild<Panel>();
    auto b = std::static_pointer_cast<Button>(panel->AddByType(Button::kTypeId));
    ASSERT_TRUE(b);
    auto* lit = static_cast<ButtonPanel*>(nearest.get());
    // The climb starts at the button, passes the plain panel and stops at `nearest`. The button
    // gets its own hovered state as well; lighting the panel does not replace it.
    b->FireHover();
    EXPECT_TRUE(b->IsHovered());
    EXPECT_TRUE(lit->hovered) << "the nearest button panel above lights up";
    EXPECT_FALSE(middle->hovered) << "the climb ends at the first button panel";
    EXPECT_FALSE(outer->hovered);
    b->FireHoverEnd();
    EXPECT_FALSE(lit->hovered);
}

TEST_F(WidgetClasses, TogglesFlipOnPressAndCloseWindowHides) {
    for (std::uint16_t type : {Button::kTypeId, ButtonPanel::kTypeId}) {
        SCOPED_TRACE(type);
        std::shared_ptr<Widget> w = window->AddByType(type);
        // The type is set from Lua because both classes share the member name there, which lets
        // one loop body serve the two without a cast.
        ASSERT_EQ(Run(w, "w.buttonType = 'Toggle'"), "");
        // A press is raised as a start followed by FirePress. Two full presses take the value from
        // false to true and back to false, which shows a flip and not a mere set.
        w->FirePressStart(nullptr, {0, 0}, 1);
        w->FirePress(nullptr, {0, 0});
        EXPECT_EQ(Eval(w, "w.value"), "true");
        w->FirePressStart(nullptr, {0, 0}, 1);
        w->FirePress(nullptr, {0, 0});
        EXPECT_EQ(Eval(w, "w.value"), "false");
        ASSERT_EQ(Run(w, "w.buttonType = 'Normal'"), "");
        // The value stands at false after the second toggle press, so a flip by a normal button
        // would show up as "true".
        w->FirePressStart(nullptr, {0, 0}, 1);
        w->FirePress(nullptr, {0, 0});
        EXPECT_EQ(Eval(w, "w.value"), "false") << "only a toggle flips";
    }
    auto b = Add<Button>();
    b->closeWindow = true;
    // Made visible first, so that the false expected below can only come from the press on the
    // closing button.
    window->visible = true;
    b->FirePressStart(nullptr, {0, 0}, 1);
    b->FirePress(nullptr, {0, 0});
    EXPECT_FALSE(window->visible);
}

// The shown glyph is picked from two names, the value and the no-value state. With one icon set it
// shows even while the value is false; once a second is set, false picks the second and true the
// first.
TEST_F(WidgetClasses, ButtonIconsFollowValue) {
    auto b = Add<Button>();
    b->SetIcon("solid");
    ASSERT_NE(b->FindIconFrame(), nullptr);
    EXPECT_EQ(b->FindIconFrame()->GetTextureName(), "solid");
    b->SetIcon2("framehl");
    EXPECT_EQ(b->FindIconFrame()->GetTextureName(), "framehl") << "value false shows the second icon";
    b->SetValue(true);
    EXPECT_EQ(b->FindIconFrame()->GetTextureName(), "solid");
    // The no-value state overrides the choice without losing it: the value is still true, so
    // switching the state off brings "solid" back.
    b->SetShowNoValue(true);
    EXPECT_EQ(b->FindIconFrame()->GetTextureName(), "") << "no value blanks the icon";
    b->SetShowNoValue(false);
    EXPECT_EQ(b->FindIconFrame()->GetTextureName(), "solid");
    // Centred label with an icon and automatic size: one centred group.
    b->SetText("OK");
    EXPECT_TRUE(b->iconTextCentered);
    EXPECT_EQ(b->frame.JustifyContent, UIJustify::Center);
    // An explicit icon size ends the centred group. The label then takes a percentage width beside
    // the icon instead of being centred together with it.
    b->SetIconSize(16);
    EXPECT_FALSE(b->iconTextCentered);
    EXPECT_EQ(b->GetLabelFrame()->SizeTypeX, UISizeType::Percent);
}

TEST_F(WidgetClasses, GlyphNamesThatNameNothingDrawNothingAndLogOnce) {
    // A missing name is reported once per process, so each run of this test (a repeat, or
    // another order) makes up names no earlier run used.
    static int run = 0;
    // Raised before the names are built, so the first run uses "no such icon 1" and a repeat in
    // the same process uses 2. With fixed names a repeat would find them already reported and
    // count zero lines.
    ++run;
    const std::string icon = "no such icon " + std::to_string(run);
    const std::string glyph = "no such glyph " + std::to_string(run);
    yq::test::LogCapture log;
    auto b = Add<Button>();
    b->SetIcon(icon);
    b->SetIcon(icon);
    auto p = Add<Panel>();
    p->SetGlyph(glyph);
    // Going through the empty name makes the third call a real change. The single log line counted
    // below is therefore due to the name having been reported, not to a setter that skips equal
    // values.
    p->SetGlyph("");
    p->SetGlyph(glyph);
    ASSERT_NE(b->FindIconFrame(), nullptr);
    EXPECT_EQ(b->FindIconFrame()->Glyph, nullptr);
    EXPECT_EQ(p->frame.Glyph, nullptr);
    const std::string text = log.Text();
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        // Searches again from one character past each hit until find returns npos, so each place
        // where the message occurs is counted.
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Button: no glyph named '" + icon + "'"), 1u);
    EXPECT_EQ(count("Panel: no glyph named '" + glyph + "'"), 1u);
}

TEST_F(WidgetClasses, HeaderCollapsesByPressOnItsBarAndSyncsSiblingsWithCtrl) {
    auto h = Add<Header>();
    auto child = h->AddByType(301);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->frame.Parent, h->contentFrame);
    struct Case {
        const char* what;
        UIFrame* start;
        UIFrame* end;
        bool toggles;
    };
    // A press toggles when both its start and its end lie on the bar or on its arrow or text. The
    // cases share one header: it starts open, the first collapses it, the second opens it, and the
    // last two must leave it open.
    const Case cases[] = {
        {"bar to bar", h->barFrame, h->barFrame, true},
        {"arrow to text", h->arrowFrame, h->textFrame, true},
        {"bar to content", h->barFrame, h->contentFrame, false},
        {"content to bar", h->contentFrame, h->barFrame, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool before = h->collapsed;
        window->dirty = false;
        h->FirePressStart(c.start, {0, 0}, 1);
        h->FirePress(c.end, {0, 0});
        EXPECT_EQ(h->collapsed, c.toggles ? !before : before);
        EXPECT_EQ(h->contentFrame->IsAttached(), !h->collapsed);
        // Opening as well as collapsing moves what follows: the window is laid out again.
        EXPECT_EQ(window->dirty, c.toggles);
        EXPECT_FALSE(h->pressed);
    }
    ASSERT_EQ(Run(h, "w.collapsed = true"), "");
    EXPECT_FALSE(h->contentFrame->IsAttached());
    EXPECT_EQ(Eval(h, "w.collapsed"), "true");

    auto sibling = Add<Header>();
    // A sibling that is not a header, for the Ctrl sync to pass over.
    auto other = Add<Button>();
    // Added inside the first header and not beside it, so the sync among siblings must not reach
    // it.
    auto nested = h->AddByType(Header::kTypeId);
    ASSERT_TRUE(nested);
    auto* inner = static_cast<Header*>(nested.get());
    // Ctrl is read from the keys UI.Key reads (SDL key codes), either side; without it
    // siblings stay. The game-side set does not count: Ctrl there alone syncs nothing.
    Input& in = Input::Get();
    struct Held {
        std::uint32_t key;
        bool syncs;
    };
    for (const Held& k : {Held{0x400000E1u /* left Shift */, false}, Held{0x400000E0u /* left Ctrl */, true},
                          Held{0x400000E4u /* right Ctrl */, true}}) {
        SCOPED_TRACE(k.key);
        // Puts the sibling in the opposite state first. Without this the two could already agree
        // and the comparison would pass with no sync at all.
        sibling->SetCollapsed(!h->collapsed);
        in.uiKeysHeld = {k.key};
        // The game-side Ctrl keys are held in each case, the Shift case included. That case
        // expects no sync, which shows that this set is not the one consulted.
        in.keysHeld = {kKeyLCtrl, kKeyRCtrl};
        // Start and end both lie on the content area, so the header keeps its own state. Ctrl
        // still copies that state to the sibling, which separates the sync from the toggle.
        h->FirePressStart(h->contentFrame, {0, 0}, 1);
        h->FirePress(h->contentFrame, {0, 0});
        in.uiKeysHeld.clear();
        in.keysHeld.clear();
        EXPECT_EQ(sibling->collapsed == h->collapsed, k.syncs) << "Ctrl gives siblings the state without a toggle";
        EXPECT_EQ(sibling->contentFrame->IsAttached(), !sibling->collapsed);
    }
    EXPECT_FALSE(inner->collapsed) << "a header below is no sibling";
    // Here the press is on the bar. Header and sibling are both collapsed after the right Ctrl
    // case, the press opens the header, and the sibling has to open with it.
    in.uiKeysHeld = {0x400000E0u};
    h->FirePressStart(h->barFrame, {0, 0}, 1);
    h->FirePress(h->barFrame, {0, 0});
    in.uiKeysHeld.clear();
    EXPECT_EQ(sibling->collapsed, h->collapsed) << "and follows a toggle too";
    EXPECT_FALSE(inner->collapsed);
}

// A number's label keeps its height whatever its digits: button labels, box texts and the
// box's prefix are placed by digit height from the start and again after every load path.
TEST_F(WidgetClasses, LabelsAndBoxTextsCentreOnDigitHeightThroughEveryPath) {
    // A missing frame or a frame without text counts as not centred, so a lost label fails the
    // check instead of crashing the test.
    auto centred = [](const UIFrame* f) { return f != nullptr && f->Text && f->Text->inkCenterY; };
    auto button = Add<Button>();
    EXPECT_TRUE(centred(button->GetLabelFrame())) << "new button";
    // The flag is switched off by hand before each path is tried. It is already on from
    // construction, so without this a path that forgot to set it would still pass.
    button->GetLabelFrame()->Text->inkCenterY = false;
    button->ApplyLook();
    EXPECT_TRUE(centred(button->GetLabelFrame())) << "button look applied";

    auto box = Add<Inputbox>();
    EXPECT_TRUE(centred(&box->frame)) << "new box";
    box->SetPrefixLabel("X");
    EXPECT_TRUE(centred(box->GetPrefixFrame())) << "prefix label";
    const std::string bytes = Saved(*box);
    box->frame.Text->inkCenterY = false;
    EXPECT_EQ(LoadError(*box, bytes), "");
    EXPECT_TRUE(centred(&box->frame)) << "box read from its binary record";
    // The same node serves both directions: Serialize fills it, SetReading turns it round, and the
    // next Serialize reads the values back into the box.
    XNode node;
    box->Serialize(node);
    test::SetReading(node);
    box->frame.Text->inkCenterY = false;
    box->Serialize(node);
    EXPECT_TRUE(centred(&box->frame)) << "box read from its keyed record";

    // Switching it on marks the text for a new layout: the ink extents come from there.
    UIText& t = *button->GetLabelFrame()->Text;
    t.inkCenterY = false;
    // Sets up a text that looks finished in a window that looks clean, so the two checks after
    // SetInkCenterY show exactly what the setter reset.
    t.laidOut = true;
    window->dirty = false;
    t.SetInkCenterY(true);
    EXPECT_FALSE(t.laidOut);
    EXPECT_TRUE(window->dirty);
    t.laidOut = true;
    window->dirty = false;
    t.SetInkCenterY(true);
    EXPECT_TRUE(t.laidOut) << "an equal value does nothing";
    EXPECT_FALSE(window->dirty);
}

TEST_F(WidgetClasses, SeparatorKeepsItsLineThroughEveryLookPath) {
    auto sep = Add<Separator>();
    // A new separator has bgFrame false. Applying the look must not take that flag as a reason to
    // clear the texture, since the line itself is drawn with the frame's "solid" glyph.
    sep->ApplyLook();
    EXPECT_EQ(sep->frame.GetTextureName(), "solid") << "the stored background flag is off";
    // A clone: the record read into a fresh separator, then its look applied.
    auto copy = Add<Separator>();
    XFile in(Saved(*sep));
    copy->Load(in);
    copy->ApplyLook();
    EXPECT_EQ(copy->frame.GetTextureName(), "solid");
    // Changing the style alone does not recolour the separator; ApplyStyle below reads it again.
    // Fading is switched off as well, so no transition is involved.
    ui.GetStyle().InputBorder = {1, 2, 3, 4};
    sep->frame.ColorFade = false;
    sep->ApplyStyle();
    EXPECT_EQ(sep->frame.GlyphColor, (Colori{1, 2, 3, 4}));
}

TEST_F(WidgetClasses, BinaryRecordsRoundTripAndRefuseBadTypesVersionsAndShortData) {
    auto panel = Add<Panel>();
    panel->scrollY = true;
    panel->SetGlyph("solid");
    panel->SetGlyphScaleMode("FitWidth");
    // What a texture colour does depends on the glyph at that moment. With "solid" set it tints
    // the glyph; after the glyph is cleared the second call creates the texture record, which the
    // assertion then finds. Swapping the steps would test something else.
    panel->SetTextureColor(Colorf(1, 0, 0, 1)); // the glyph is tinted, no texture record
    panel->SetGlyph("");
    panel->SetTextureColor(Colorf(0, 1, 0, 1));
    ASSERT_NE(panel->GetFrameTexture(), nullptr);
    auto inner = std::static_pointer_cast<Button>(panel->AddByType(301));
    inner->SetText("press");
    // These fields are written directly and not through setters, so the look of the source is not
    // updated. The record has to carry the fields themselves.
    inner->buttonType = 6;
    inner->closeWindow = true;
    inner->icon = "solid";
    inner->icon2 = "framehl";
    inner->value = true;
    auto head = std::static_pointer_cast<Header>(panel->AddByType(304));
    head->SetText("Section");
    head->collapsed = true;
    head->AddByType(334);
    auto bp = std::static_pointer_cast<ButtonPanel>(panel->AddByType(312));
    bp->buttonType = 3;
    bp->value = true;
    bp->hovered = true;

    const std::string bytes = Saved(*panel);
    auto copy = Add<Panel>();
    ASSERT_EQ(LoadError(*copy, bytes), "");
    // Saving the copy and comparing bytes covers each stored field of the nested tree at once,
    // including those without a check of their own below.
    EXPECT_EQ(Saved(*copy), bytes) << "the nested classes read back what they wrote";
    EXPECT_TRUE(copy->scrollY);
    EXPECT_EQ(copy->glyphScaleMode, UITextureScaleMode::FitWidth);
    ASSERT_EQ(copy->GetChildren().size(), 3u);
    auto b2 = std::static_pointer_cast<Button>(copy->GetChildren()[0]);
    EXPECT_EQ(b2->text, "press");
    EXPECT_EQ(b2->GetLabelText(), "") << "a load applies nothing";
    auto h2 = std::static_pointer_cast<Header>(copy->GetChildren()[1]);
    EXPECT_EQ(h2->GetText(), "Section");
    EXPECT_TRUE(h2->contentFrame->IsAttached()) << "collapse follows the look";
    copy->ApplyLook(); // the panel passes it on to its children
    EXPECT_EQ(b2->GetLabelText(), "press");
    EXPECT_FALSE(h2->contentFrame->IsAttached());
    ASSERT_EQ(h2->GetChildren().size(), 1u);
    EXPECT_EQ(h2->GetChildren()[0]->GetType(), 334);

    struct Case {
        std::shared_ptr<Widget> widget;
        std::uint16_t type, maxVersion;
    };
    const Case cases[] = {
        {Add<Panel>(), 303, 2}, {Add<Button>(), 301, 1}, {Add<ButtonPanel>(), 312, 1},
        {Add<Header>(), 304, 1}, {Add<Separator>(), 334, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string good = Saved(*c.widget);
        auto fresh = window->AddByType(c.type);
        EXPECT_EQ(LoadError(*fresh, good), "");
        // One above the highest known version: 3 for the panel, 2 for the others. The type is
        // right, so the version alone is at fault; the next check turns this round with a wrong
        // type and a valid version.
        EXPECT_EQ(LoadError(*fresh, WithTypeVer(good, c.type, c.maxVersion + 1)),
                  "XFile: LoadTypeVer: Serializable version mismatch.");
        EXPECT_EQ(LoadError(*fresh, WithTypeVer(good, 308, c.maxVersion)),
                  "XFile: LoadTypeVer: Serializable type mismatch.");
        // Dropping the last byte cuts into the final field, while three bytes do not even hold the
        // four-byte type and version. Both end in the same read error.
        EXPECT_EQ(LoadError(*fresh, good.substr(0, good.size() - 1)), "XFile: File data load failed.");
        EXPECT_EQ(LoadError(*fresh, good.substr(0, 3)), "XFile: File data load failed.");
    }
    // Version 0 of the button (same fields) and version 1 of the panel (no glyph fields).
    auto b3 = Add<Button>();
    EXPECT_EQ(LoadError(*b3, WithTypeVer(Saved(*inner), 301, 0)), "");
    EXPECT_EQ(b3->text, "press");
    auto p3 = Add<Panel>();
    p3->glyph = "kept";
    auto plain = Add<Panel>();
    // Type and version take bytes 0 to 3 and the three flags bytes 4 to 6, so the empty glyph
    // name's length and the mode are bytes 7 and 8. Keeping the first 7 bytes and continuing at 9
    // removes exactly those two. A glyph with a name would shift these offsets.
    std::string v2 = Saved(*plain);
    // Drop the glyph fields (one length byte of 0 and the mode byte after the three flags).
    std::string v1 = WithTypeVer(v2.substr(0, 7) + v2.substr(9), 303, 1);
    EXPECT_EQ(LoadError(*p3, v1), "");
    // An older record has nothing to say about the glyph, so loading it leaves the field as it was
    // instead of resetting it.
    EXPECT_EQ(p3->glyph, "kept");
}

// The two stored forms treat a chain that is too deep differently: the binary load fails as a
// whole, while the keyed read keeps the levels that fit and logs a message. The root counts as a
// level, so kYQMaxNesting - 1 widgets below it are the most that load.
TEST_F(WidgetClasses, NestedClassRecordsStopAtTheOneLimit) {
    struct Case {
        int depth;
        bool loads;
    };
    // The chain hangs from a top of its own, so that it nests a level deeper than any
    // record read into a window's child can.
    for (const Case& c : {Case{kYQMaxNesting - 1, true}, Case{kYQMaxNesting, false}}) {
        SCOPED_TRACE(c.depth);
        auto root = std::make_shared<Panel>(nullptr, nullptr);
        Widget::Adopt(root);
        Widget* at = root.get();
        // Panels, headers and button panels in turn: each nests through the base record.
        const std::uint16_t kinds[3] = {303, 304, 312};
        for (int i = 0; i < c.depth; ++i)
            at = at->AddByType(kinds[i % 3]).get();
        auto copy = Add<Panel>();
        EXPECT_EQ(LoadError(*copy, Saved(*root)), c.loads ? "" : "XFile: File data load failed.");

        yq::test::LogCapture log;
        XNode node;
        root->Serialize(node);
        node.SetReadingTree();
        auto keyed = Add<Panel>();
        keyed->Serialize(node);
        int depth = 0;
        // Each level has a single child, so following the first one down to a widget without
        // children measures the whole chain.
        for (const Widget* k = keyed.get(); !k->GetChildren().empty(); k = k->GetChildren()[0].get())
            ++depth;
        // For a chain of kYQMaxNesting the deepest widget is missing and kYQMaxNesting - 1 remain;
        // for the shorter chain nothing is cut.
        EXPECT_EQ(depth, std::min(c.depth, kYQMaxNesting - 1));
        EXPECT_EQ(log.Contains("children nested too deeply"), !c.loads);
        for (auto& w : {copy, keyed})
            window->RemoveChild(w);
        // The root was never added to a window, so no window tears it down and the test has to do
        // so itself.
        root->MarkDestroyed();
        root->Destroy();
    }
}

TEST_F(WidgetClasses, PanelTextureRecordLifecycleAndAssets) {
    auto p = Add<Panel>();
    // Measured before any texture is set, as the base for the later check that the texture record
    // adds to the reported size.
    const std::size_t bare = p->ComputeMemorySize();
    auto texture = std::make_shared<Asset>("t.png", "/t.png", Guid(1, 2), "t");
    texture->type = Panel::kTextureAssetType;
    p->SetTextureAsset(texture, UITextureScaleMode::Fit);
    ASSERT_NE(p->GetFrameTexture(), nullptr);
    EXPECT_EQ(p->GetFrameTexture()->Texture.id, Guid(1, 2));
    EXPECT_EQ(p->GetFrameTexture()->ScaleMode, UITextureScaleMode::Fit);
    EXPECT_EQ(p->textureScaleMode, UITextureScaleMode::Stretch) << "program code sets the record's mode alone";
    EXPECT_TRUE(window->dirty);
    window->dirty = false;
    // Both asset and mode equal what the record holds, so the setter must not mark the window.
    // Marking it would cost a layout each time a script or program sets the same texture again.
    p->SetTextureAsset(texture, UITextureScaleMode::Fit);
    EXPECT_FALSE(window->dirty) << "the same asset again is no change";
    EXPECT_GT(p->ComputeMemorySize(), bare) << "the texture record counts";
    AssetLinkSet links;
    p->CollectAssets(links);
    EXPECT_TRUE(links.Contains(Guid(1, 2)));

    // Stored in both forms with the texture record.
    auto copy = Add<Panel>();
    XFile in(Saved(*p));
    copy->Load(in);
    ASSERT_NE(copy->GetFrameTexture(), nullptr);
    EXPECT_EQ(copy->GetFrameTexture()->Texture.id, Guid(1, 2));
    EXPECT_EQ(copy->textureScaleMode, UITextureScaleMode::Fit) << "a load copies the record's mode";
    XNode node;
    p->Serialize(node);
    test::SetReading(node);
    auto keyed = Add<Panel>();
    keyed->Serialize(node);
    ASSERT_NE(keyed->GetFrameTexture(), nullptr);
    EXPECT_EQ(keyed->GetFrameTexture()->Texture.id, Guid(1, 2));

    // Clearing empties the link and keeps the record with its colour and mode.
    p->SetTextureColor(Colorf(0, 0, 1, 1));
    // The record outlives the clearing, so a later texture takes up the colour set just before.
    // With the link empty, CollectAssets must report nothing, although the record is still there.
    p->ClearTexture();
    ASSERT_NE(p->GetFrameTexture(), nullptr);
    EXPECT_EQ(p->GetFrameTexture()->Texture.id, Guid());
    EXPECT_EQ(p->GetFrameTexture()->TextureColor, (Colori{0, 0, 255, 255}));
    links = AssetLinkSet();
    p->CollectAssets(links);
    EXPECT_EQ(links.Size(), 0u);
    // Colours that are not numbers or out of range become whole bytes.
    p->SetTextureColor(Colorf(std::nanf(""), -1, 2, 0.5f));
    // Traced per channel: not-a-number and -1 both give 0, 2 is limited to 1 and gives 255, and
    // 0.5 times 255 is 127.5, which rounds up to 128.
    EXPECT_EQ(p->GetFrameTexture()->TextureColor, (Colori{0, 0, 255, 128}));
}

TEST_F(WidgetClasses, HeaderBarColoursFollowPointerAndStyle) {
    auto h = Add<Header>();
    h->barFrame->ColorFade = false;
    const UIStyle& s = Style();
    EXPECT_EQ(h->barFrame->GlyphColor, s.ButtonBgNormal);
    // Only the bar, its arrow and its label light it; the content area is the children's.
    struct Hover {
        UIFrame* frame;
        bool lit;
    };
    // The order alternates lit and unlit frames, so entering the bar has to light it and moving on
    // to the content area or the widget's own frame has to put it out again, all within the same
    // widget.
    for (const Hover& c : {Hover{h->contentFrame, false}, Hover{h->arrowFrame, true}, Hover{&h->frame, false},
                           Hover{h->textFrame, true}, Hover{h->barFrame, true}, Hover{nullptr, false}}) {
        ui.SetHoveredWidget(c.frame != nullptr ? h : nullptr, c.frame);
        EXPECT_EQ(h->barFrame->GlyphColor, c.lit ? s.ButtonBgHover : s.ButtonBgNormal)
            << (c.frame == nullptr ? "left" : c.frame == &h->frame ? "widget frame" : "sub-frame");
    }
    ui.SetHoveredWidget(h, h->barFrame);
    EXPECT_EQ(h->barFrame->GlyphColor, s.ButtonBgHover);
    h->FirePressStart(h->textFrame, {0, 0}, 1);
    EXPECT_EQ(h->barFrame->GlyphColor, s.ButtonBgPress);
    // The pointer is still on the bar, but a cancelled press returns it to the normal colour and
    // not to the hover colour, as with the buttons.
    h->FirePressCancel();
    EXPECT_EQ(h->barFrame->GlyphColor, s.ButtonBgNormal);
    EXPECT_FALSE(h->pressed);
    ui.GetStyle().ButtonBgNormal = {9, 8, 7, 255};
    h->ApplyStyle();
    EXPECT_EQ(h->barFrame->GlyphColor, (Colori{9, 8, 7, 255}));
}

// The item carries the index to choose in intVar and the box to set in linkWidget. Indices count
// from 0, so 3 picks "d" out of the four values.
TEST_F(WidgetClasses, SelectItemsChooseTheirIndexAndCloseTheList) {
    auto box = window->AddChild<Selectbox>();
    box->SetValues({"a", "b", "c", "d"});
    auto list = ui.CreateWindow("list");
    auto item = std::static_pointer_cast<Button>(list->AddByType(301));
    item->selectItem = true;
    item->closeWindow = true;
    item->intVar = 3;
    item->linkWidget = box;
    struct Case {
        const char* what;
        std::function<void()> before;
        std::int64_t index;
        const char* shown;
    };
    // The cases build on each other. In the last, the index is put back to 0 and the box marked
    // destroyed; the press must then leave the 0 alone. The shown text is still "d", because
    // setting the index from code does not rewrite it.
    const Case cases[] = {
        {"a new index is chosen and shown", [] {}, 3, "d"},
        {"the same index again changes nothing", [] {}, 3, "d"},
        {"a box that went away is left alone", [&] { box->SetSelectedIndex(0), box->MarkDestroyed(); }, 0, "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        list->visible = true;
        item->FirePressStart(nullptr, {0, 0}, 1);
        item->FirePress(nullptr, {0, 0});
        EXPECT_EQ(box->GetSelectedIndex(), c.index);
        EXPECT_EQ(box->GetDisplayText(), c.shown);
        EXPECT_FALSE(list->visible) << "the list closes in every case";
    }
    // Marked gone without its teardown: the box still holds its self link.
    box->Destroy();
}

// FitIcon is called directly on sizes written by hand, with no layout pass. The automatic side is
// the button's height less its padding, 40 - 2 * 4 = 32, and a text lowers it to its own height of
// 28.
TEST_F(WidgetClasses, IconsFitTheButtonBeforeLayout) {
    struct Case {
        const char* what;
        const char* text;
        float iconSize;
        UISizeType sizeTypeY;
        float alignX;
        bool laidOut;            // false: the button was never laid out (no sizes yet)
        float side;              // the icon's side in units
        TVector2<float> margin;  // the icon's margin in units
    };
    // The button's last layout: 200 x 40 pixels inside, 4 pixels of vertical padding, a
    // height of 40 units; a text of size 1 is 28.4 units tall (rounded to 28 pixels).
    const Case cases[] = {
        {"explicit size", "OK", 16, UISizeType::Units, 0.5f, true, 16, {0, 0}},
        {"text caps the height less padding", "OK", 0, UISizeType::Units, 0.5f, true, 28, {0, 0}},
        {"no text, sized by content: the text height", "", 0, UISizeType::ByContent, 0.0f, true, 28, {0, 0}},
        {"no text, centred: the margin centres it", "", 0, UISizeType::Units, 0.5f, true, 32, {84, 4}},
        {"text, sized by content: the text height", "OK", 0, UISizeType::ByContent, 0.0f, true, 28, {0, 0}},
        // Before the first layout the content's height is all there is to go by.
        {"text, sized by content, never laid out", "OK", 0, UISizeType::ByContent, 0.5f, false, 28, {0, 0}},
        {"explicit size, sized by content, never laid out", "OK", 16, UISizeType::ByContent, 0.5f, false, 16, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = Add<Button>();
        b->SetIcon("solid");
        b->SetText(c.text);
        b->iconSize = c.iconSize;
        b->textAlign = {c.alignX, 0.5f};
        b->frame.Size = {150, 40};
        b->frame.SizeTypeY = c.sizeTypeY;
        // Without this block the pixel sizes keep the values of a new frame, which is the state
        // FitIcon meets before the first layout.
        if (c.laidOut) {
            b->frame.SizePx = {200, 48};
            b->frame.SizeInPx = {200, 40};
            b->frame.PaddingPx = {0, 4};
        }
        b->FitIcon();
        EXPECT_EQ(b->FindIconFrame()->Size, (TVector2<float>{c.side, c.side}));
        EXPECT_EQ(b->FindIconFrame()->Margin, c.margin);
    }
}

TEST_F(WidgetClasses, KeyedFormsDefaultAbsentKeysAndAButtonShowsWhatItRead) {
    auto b = Add<Button>();
    b->SetText("Go");
    b->SetButtonType(3);
    b->SetIcon("solid");
    XNode node;
    b->Serialize(node);
    // The type is stored as its word, not as the number 3 that was set.
    EXPECT_EQ(node.FindChild("ButtonType")->AsString(), "Suggest");
    EXPECT_EQ(node.FindChild("Value"), nullptr) << "defaults are not written";
    test::SetReading(node);
    auto read = Add<Button>();
    read->Serialize(node);
    // Unlike a binary load, which needs ApplyLook afterwards, the keyed read of a button applies
    // its look itself: label, face and icon are there right after Serialize.
    EXPECT_EQ(read->GetLabelText(), "Go") << "the look read is shown";
    EXPECT_EQ(read->frame.GlyphColor, Style().ButtonBgSuggest);
    ASSERT_NE(read->FindIconFrame(), nullptr);
    EXPECT_EQ(read->FindIconFrame()->GetTextureName(), "solid");

    struct Case {
        std::uint16_t type;
        std::function<bool(Widget&)> atDefault;
    };
    // Expected state after reading a node without any keys. These are the defaults of the stored
    // form, not those of the constructor: a new header says "Header", but one read from an empty
    // node has an empty text.
    const Case cases[] = {
        {301, [](Widget& w) { auto& b = static_cast<Button&>(w); return b.buttonType == 2 && b.text.empty(); }},
        {312, [](Widget& w) { auto& b = static_cast<ButtonPanel&>(w); return b.buttonType == 2 && !b.value; }},
        {304, [](Widget& w) { auto& h = static_cast<Header&>(w); return h.GetText().empty() && !h.collapsed; }},
        {303, [](Widget& w) { auto& p = static_cast<Panel&>(w); return !p.scrollY && p.glyph.empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto w = window->AddByType(c.type);
        // Moves fields away from their defaults first, so that the read has to reset them. Left
        // untouched, they would pass even if absent keys were ignored.
        if (auto* p = dynamic_cast<Panel*>(w.get()))
            p->scrollY = true, p->glyph = "x";
        if (auto* bp = dynamic_cast<ButtonPanel*>(w.get()))
            bp->buttonType = 4, bp->value = true;
        XNode empty;
        empty.readMode = 1;
        w->Serialize(empty);
        EXPECT_TRUE(c.atDefault(*w));
    }
    // An unknown type name keeps the present type; "HasTexture" without "Texture" gives a
    // white record in "Stretch".
    auto bp = Add<ButtonPanel>();
    bp->buttonType = 5;
    XNode n2;
    // A word that is not a type name is ignored on reading, whereas the Lua setter raises an error
    // for it. Type 5 is set beforehand because it differs from the default 2, which makes a reset
    // visible.
    n2.AddChild("ButtonType")->SetString("Purple");
    test::SetReading(n2);
    bp->Serialize(n2);
    EXPECT_EQ(bp->buttonType, 5);
    auto p = Add<Panel>();
    // Starts from a mode other than "Stretch", so that the reset to it by the read can be seen.
    p->textureScaleMode = UITextureScaleMode::Fit;
    XNode n3;
    n3.AddChild("HasTexture")->SetBool(true);
    test::SetReading(n3);
    p->Serialize(n3);
    ASSERT_NE(p->GetFrameTexture(), nullptr);
    EXPECT_EQ(p->GetFrameTexture()->TextureColor, (Colori{255, 255, 255, 255}));
    EXPECT_EQ(p->textureScaleMode, UITextureScaleMode::Stretch);
}

// Every word a script may give the button-type and scale-mode setters, with the number
// it stands for; the words are case-sensitive, so a near miss is refused by name.
TEST_F(WidgetClasses, ScriptWordsOfButtonTypesAndScaleModes) {
    // "Normal" has to stay last: it leaves both widgets at type 2, the value the refused words
    // further down are checked against.
    const std::pair<const char*, int> buttonTypes[] = {{"Gray", 1},        {"Suggest", 3}, {"Transparent", 4},
                                                       {"Silent", 5},      {"Toggle", 6},  {"Normal", 2}};
    auto b = Add<Button>();
    auto bp = Add<ButtonPanel>();
    for (const auto& [word, value] : buttonTypes) {
        SCOPED_TRACE(word);
        ASSERT_EQ(Run(b, std::string("w.buttonType = '") + word + "'"), "");
        EXPECT_EQ(b->buttonType, value);
        ASSERT_EQ(Run(bp, std::string("w.buttonType = '") + word + "'"), "");
        EXPECT_EQ(bp->buttonType, value);
    }
    // The words must match exactly: "Toggle " with its trailing space is not trimmed, and the
    // empty word is refused like any other unknown one.
    for (const char* bad : {"Grey", "SUGGEST", "Toggle ", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(Run(b, std::string("w.buttonType = '") + bad + "'")
                      .find(std::string("Button::SetButtonType - invalid type: ") + bad),
                  std::string::npos);
        EXPECT_NE(Run(bp, std::string("w.buttonType = '") + bad + "'")
                      .find(std::string("ButtonPanel::SetButtonType - invalid type: ") + bad),
                  std::string::npos);
        EXPECT_EQ(b->buttonType, 2) << "a refused word leaves the type";
    }

    // "Stretch" stands last for the same reason as "Normal" above: the check after the refused
    // modes expects to find it still set.
    const std::pair<const char*, int> scaleModes[] = {
        {"Fit", 1}, {"FitWidth", 2}, {"FitHeight", 3}, {"FrameStretch", 4}, {"Stretch", 0}};
    auto p = Add<Panel>();
    ASSERT_EQ(Run(p, "w.glyph = 'solid'"), "");
    for (const auto& [word, value] : scaleModes) {
        SCOPED_TRACE(word);
        ASSERT_EQ(Run(p, std::string("w.textureScaleMode = '") + word + "'"), "");
        EXPECT_EQ(static_cast<int>(p->textureScaleMode), value);
        // A scale mode reads back in Lua as its word, while a button type reads back as a number,
        // so both the stored value and the text are checked here.
        EXPECT_EQ(Eval(p, "w.textureScaleMode"), word);
        ASSERT_EQ(Run(p, std::string("w.glyphScaleMode = '") + word + "'"), "");
        EXPECT_EQ(static_cast<int>(p->glyphScaleMode), value);
        EXPECT_EQ(Eval(p, "w.glyphScaleMode"), word);
    }
    for (const char* bad : {"stretch", "Fitwidth", "Frame Stretch"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(Run(p, std::string("w.textureScaleMode = '") + bad + "'")
                      .find(std::string("Panel::SetTextureScaleMode - invalid mode: ") + bad),
                  std::string::npos);
        EXPECT_NE(Run(p, std::string("w.glyphScaleMode = '") + bad + "'")
                      .find(std::string("Panel::SetGlyphScaleMode - invalid mode: ") + bad),
                  std::string::npos);
        EXPECT_EQ(Eval(p, "w.textureScaleMode"), "Stretch") << "a refused word leaves the mode";
    }
}

TEST_F(WidgetClasses, LuaMembersAndTheirErrors) {
    auto b = Add<Button>();
    auto bp = Add<ButtonPanel>();
    auto p = Add<Panel>();
    auto h = Add<Header>();
    struct Case {
        std::shared_ptr<Widget> w;
        const char* code;
        const char* result; // the value of `expr`, or a text the error contains
        const char* expr;
    };
    // The cases run in order on four shared widgets, so an entry sees what earlier ones left; the
    // reads with empty code come before the writes that change those members. Numbers for
    // buttonType are taken without a range check: 9 stays 9, while 2.5 and nil both become 0.
    const Case cases[] = {
        {b, "w.text = 'Hi'", "Hi", "w.text"},
        {b, "w.buttonType = 'Toggle'", "6", "w.buttonType"},
        {b, "w.buttonType = 9", "9", "w.buttonType"},
        {b, "w.buttonType = 2.5", "0", "w.buttonType"},
        {b, "w.buttonType = nil", "0", "w.buttonType"},
        {b, "w.buttonType = 'toggle'", "Button::SetButtonType - invalid type: toggle", nullptr},
        {b, "w.value = true", "true", "w.value"},
        {b, "w.value = 1", "Button::SetValue: value is not bool", nullptr},
        {b, "w.icon = 'solid'", "solid", "w.icon"},
        {b, "w.iconSize = 16", "16.0", "w.iconSize"},
        {b, "w.closeWindow = true", "true", "w.closeWindow"},
        {b, "w.multiLine = true", "true", "w.multiLine"},
        {bp, "w.buttonType = 3", "3", "w.buttonType"},
        {bp, "w.buttonType = 'normal'", "ButtonPanel::SetButtonType - invalid type: normal", nullptr},
        {bp, "w.value = nil", "ButtonPanel::SetValue: value is not bool", nullptr},
        {p, "", "Stretch", "w.textureScaleMode"},
        {p, "", "Fit", "w.glyphScaleMode"},
        {p, "", "nil", "w.texture"},
        {p, "w.textureScaleMode = 'fit'", "Panel::SetTextureScaleMode - invalid mode: fit", nullptr},
        {p, "w.textureScaleMode = 'FrameStretch'", "FrameStretch", "w.textureScaleMode"},
        {p, "w.glyphScaleMode = 'Big'", "Panel::SetGlyphScaleMode - invalid mode: Big", nullptr},
        {p, "w.borders = 'lt'", "lt", "w.borders"},
        {p, "w.scroll = true", "true", "w.scrollX"},
        {p, "local x = w.scroll", "writeonly", nullptr},
        {p, "w.texture = 5", "nil", "w.texture"},
        {p, "w.glyph = 'solid'", "solid", "w.glyph"},
        {h, "w.text = 'Tools'", "Tools", "w.text"},
        {h, "w.collapsed = true", "true", "w.collapsed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string error = Run(c.w, c.code);
        // A case without an expression expects the script to fail. The text is searched for within
        // the message, since Lua puts the chunk name and line in front of it.
        if (c.expr == nullptr) {
            EXPECT_NE(error.find(c.result), std::string::npos) << error;
            continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_EQ(Eval(c.w, c.expr), c.result);
    }
    // The texture colour reads the record's colour even while a glyph is tinted.
    EXPECT_EQ(Eval(p, "w.textureColor.a"), "0.0");
    // The "no value" state is cleared by the next write, even a refused one.
    bp->SetShowNoValue(true);
    // The write is refused because a string is no bool, yet the state is gone afterwards, so the
    // setter has to clear it before it checks the argument.
    EXPECT_NE(Run(bp, "w.value = 'x'"), "");
    EXPECT_FALSE(bp->showNoValue);
    // Every checking accessor refuses a destroyed widget.
    for (const auto& [w, code] : std::vector<std::pair<std::shared_ptr<Widget>, std::string>>{
             {b, "local x = w.text"}, {bp, "w.value = true"}, {p, "local x = w.scrollX"}, {h, "w.collapsed = false"}}) {
        std::shared_ptr<Widget> keep = w;
        Widget::GetSelfIntoLuaObj(keep, L);
        lua_setglobal(L, "dead");
        // Removal tears the widget down, but `keep` and the Lua global still refer to the object.
        // The accessor therefore reaches live memory and can answer with an error instead of
        // touching freed data.
        window->RemoveChild(keep); // torn down; the script's value still holds it
        // The two statements are joined by a space alone, which Lua accepts without a separator.
        // The local `w` hides the global one, so the code runs against the destroyed widget.
        ASSERT_NE(luaL_dostring(L, ("local w = dead " + code).c_str()), LUA_OK);
        EXPECT_NE(std::string(lua_tostring(L, -1)).find("Object is destroyed"), std::string::npos);
        lua_pop(L, 1);
    }
    EXPECT_EQ(luaL_dostring(L, "return Button.new()") != LUA_OK, true) << "widgets are not made by scripts";
    // The failed call above leaves its error message on the stack; emptying it hands a clean stack
    // to the teardown.
    lua_settop(L, 0);
}

} // namespace
} // namespace yq::ui
