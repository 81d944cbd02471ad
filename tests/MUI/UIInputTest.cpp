// Input routing of the UI with platform events built as the platform layer delivers
// them: hover, press and click, focus and the active window, popups, keys with Tab and
// Escape, text, the wheel, window moves and edge resizes, touch with pointer scrolling
// and inertia, the cursor table, synthesised clicks, and widgets torn down mid-gesture.

#include "MUI/UITypes.h"

#include "UIEventBuilders.h"
#include "UITestSupport.h"

#include "Core/System/SDLPlatform.h"
#include "MUI/UIInputbox.h"
#include "MUI/UIScrollArea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace yq::ui {
namespace {

using testevents::Finger;
using testevents::Key;
using testevents::Motion;
using testevents::MouseButton;
using testevents::Wheel;

double gNow = 1.0;
double FakeNow() { return gNow; }

// A panel that writes every input event it hears into a log.
class LogPanel : public Panel {
public:
    using Panel::Panel;
    void OnHover() override { log += "hover;"; }
    void OnHoverEnd() override { log += "unhover;"; }
    void OnFocus() override { log += "focus;"; }
    void OnFocusEnd() override { log += "unfocus;"; }
    void OnPressStart(UIFrame*, TVector2<float>, std::uint8_t clicks) override {
        log += "down" + std::to_string(clicks) + ";";
    }
    void OnPressCancel() override { log += "cancel;"; }
    void OnPress(UIFrame*, TVector2<float>) override { log += "press;"; }
    void OnRightPress(UIFrame*, TVector2<float>) override { log += "right;"; }
    void OnKeyDown(std::uint32_t k) override { log += "key" + std::to_string(k) + ";"; }
    void OnKeyUp(std::uint32_t k) override { log += "up" + std::to_string(k) + ";"; }
    void OnTextInput(std::string_view t) override { log += "text:" + std::string(t) + ";"; }
    std::string log;
};

constexpr std::uint32_t kLeftHeld = 1;

// A UI at scale 1 on a 1000 x 800 window with the pointer steps on a fake clock.
struct InputUI {
    InputUI() {
        test::EnsureUITypes();
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(1000, 800);
        ui.ApplyScale(1.0f);
        ui.SetClock(&FakeNow);
        gNow = 1.0;
    }
    ~InputUI() { ui.Shutdown(); }
    // A window without header or padding: its content fills it.
    std::shared_ptr<Window> MakeWindow(const std::string& name, float x, float y, float w, float h) {
        std::shared_ptr<Window> win = ui.CreateWindow(name);
        win->SetHeader(false);
        win->frame.SetPosAndType({x, y}, UIPosType::Fixed);
        win->frame.SetSize({w, h}, UISizeType::Units, UISizeType::Units);
        win->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        return win;
    }
    template <class T = LogPanel>
    std::shared_ptr<T> Child(Widget& parent, float w, float h) {
        std::shared_ptr<T> p = parent.AddChild<T>();
        p->frame.SetSize({w, h}, UISizeType::Units, UISizeType::Units);
        p->frame.SetMargin({0, 0});
        p->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        return p;
    }
    bool Send(const sdl::Event& e) { return ui.HandleEvent(e); }
    UI ui;
};

// ---- hover, press, focus ------------------------------------------------------------------------

TEST(UIInput, HoverPressAndReleaseReachTheWidgetUnderThePointer) {
    InputUI s;
    auto a = s.MakeWindow("a", 0, 0, 300, 300);
    auto p = s.Child(*a, 100, 100);
    s.ui.LayoutWindows();
    EXPECT_TRUE(s.Send(Motion(50, 50)));
    EXPECT_EQ(s.ui.GetHoveredWidget(), p);
    EXPECT_TRUE(s.Send(MouseButton(true, 50, 50, sdl::BUTTON_LEFT, 2)));
    EXPECT_EQ(s.ui.GetFocusedWidget(), p);
    EXPECT_EQ(s.ui.GetActiveWindow(), a);
    EXPECT_EQ(s.ui.GetPressedWidget(), p);
    s.ui.SetGameInputCaptured(true);
    EXPECT_TRUE(s.Send(MouseButton(false, 50, 50)));
    EXPECT_EQ(p->log, "hover;focus;down2;press;");
    EXPECT_FALSE(s.ui.GetPressedWidget());
    // A release away from the pressed widget cancels the press.
    p->log.clear();
    s.Send(MouseButton(true, 50, 50));
    s.Send(MouseButton(false, 250, 250));
    EXPECT_EQ(p->log, "down1;cancel;unhover;");
    // Off every window: the hover goes and nothing is used.
    s.ui.SetGameInputCaptured(false);
    EXPECT_FALSE(s.Send(Motion(600, 600)));
    EXPECT_FALSE(s.ui.GetHoveredWidget());
    // A press on nothing clears focus and the active window.
    EXPECT_FALSE(s.Send(MouseButton(true, 600, 600)));
    EXPECT_FALSE(s.ui.GetFocusedWidget());
    EXPECT_FALSE(s.ui.GetActiveWindow());
}

TEST(UIInput, RightReleaseGivesTheRightPress) {
    InputUI s;
    auto a = s.MakeWindow("a", 0, 0, 300, 300);
    auto p = s.Child(*a, 100, 100);
    s.ui.LayoutWindows();
    s.ui.SetGameInputCaptured(true);
    s.Send(MouseButton(true, 10, 10, sdl::BUTTON_RIGHT));
    EXPECT_TRUE(s.Send(MouseButton(false, 10, 10, sdl::BUTTON_RIGHT)));
    EXPECT_NE(p->log.find("right;"), std::string::npos);
    EXPECT_EQ(p->log.find("down"), std::string::npos) << "the right button starts no press";
}

TEST(UIInput, APressRaisesItsWindowAndClosesPopupsOutsideIt) {
    struct Case {
        const char* name;
        TVector2<float> at;
        bool popupStays;
    };
    const Case cases[] = {{"below the popup", {20, 20}, false}, {"inside the popup", {420, 420}, true}};
    for (const Case& c : cases) {
        InputUI s;
        auto low = s.MakeWindow("low", 0, 0, 300, 300);
        auto high = s.MakeWindow("high", 100, 100, 300, 300);
        auto pop = s.MakeWindow("pop", 0, 0, 100, 100);
        s.Child(*low, 300, 300);
        s.Child(*pop, 100, 100);
        s.ui.PopupWindow(pop, high, {400, 400});
        s.ui.LayoutWindows();
        s.Send(MouseButton(true, c.at.x, c.at.y));
        EXPECT_EQ(pop->IsVisible(), c.popupStays) << c.name;
        if (!c.popupStays) {
            EXPECT_EQ(s.ui.GetActiveWindow(), low) << c.name;
            EXPECT_EQ(s.ui.GetWindowStack().back(), pop) << "a popup stays on top";
            EXPECT_EQ(s.ui.GetWindowStack()[s.ui.GetWindowStack().size() - 2], low) << c.name;
        }
    }
}

TEST(UIInput, FocusMovesWindowFocusAlongAndEndsOnTheOldWidget) {
    InputUI s;
    auto a = s.MakeWindow("a", 0, 0, 300, 300);
    auto b = s.MakeWindow("b", 400, 0, 300, 300);
    auto pa = s.Child(*a, 10, 10);
    auto pb = s.Child(*b, 10, 10);
    s.ui.SetFocusedWidget(pa);
    EXPECT_EQ(s.ui.GetActiveWindow(), a);
    s.ui.SetFocusedWidget(pb);
    EXPECT_EQ(s.ui.GetActiveWindow(), b);
    EXPECT_EQ(s.ui.GetWindowStack().back(), b);
    EXPECT_EQ(pa->log, "focus;unfocus;");
    // The same widget with the same frame changes nothing.
    s.ui.SetFocusedWidget(pb);
    EXPECT_EQ(pb->log, "focus;");
}

// ---- keys and text ---------------------------------------------------------------------------------

TEST(UIInput, TabEscapeAndText) {
    InputUI s;
    auto a = s.MakeWindow("a", 0, 0, 300, 300);
    auto one = s.Child<Inputbox>(*a, 50, 20);
    auto label = s.Child(*a, 50, 20);
    auto two = s.Child<Inputbox>(*a, 50, 20);
    auto area = s.Child<Inputbox>(*a, 50, 20);
    area->SetMultiLine(true);
    auto hidden = s.Child<Inputbox>(*a, 50, 20);
    hidden->visible = false;
    s.ui.LayoutWindows();

    // Without the input-active flag and without focus every key is the game's.
    EXPECT_FALSE(s.Send(Key(true, 'a')));
    sdl::Event text = sdl::MakeEvent(sdl::EVENT_TEXT_INPUT);
    text.text.text = "x";
    EXPECT_FALSE(s.Send(text));

    struct Step {
        const char* what;
        sdl::Event e;
        Widget* focusAfter;
    };
    s.ui.SetFocusedWidget(one);
    EXPECT_TRUE(s.ui.IsTextInputWanted());
    const Step steps[] = {
        {"Tab goes to the next box (the label takes no focus)", Key(true, '\t'), two.get()},
        {"Shift+Tab goes back", Key(true, '\t', 0, 0x0001), one.get()},
        {"Shift+Tab wraps to the last shown box", Key(true, '\t', 0, 0x0002), area.get()},
        {"a text area keeps its Tab", Key(true, '\t'), area.get()},
        {"and its Shift+Tab", Key(true, '\t', 0, 0x0001), area.get()},
    };
    for (const Step& st : steps) {
        EXPECT_TRUE(s.Send(st.e)) << st.what;
        EXPECT_EQ(s.ui.GetFocusedWidget().get(), st.focusAfter) << st.what;
    }
    s.ui.SetFocusedWidget(two);
    s.Send(Key(true, '\t'));
    EXPECT_EQ(s.ui.GetFocusedWidget(), area);
    // Alone in its window a box keeps focus.
    auto lone = s.MakeWindow("lone", 500, 0, 100, 100);
    auto only = s.Child<Inputbox>(*lone, 50, 20);
    s.ui.SetFocusedWidget(only);
    s.Send(Key(true, '\t'));
    EXPECT_EQ(s.ui.GetFocusedWidget(), only);
    s.ui.SetFocusedWidget(one);
    EXPECT_TRUE(s.Send(text)) << "a focused text box takes text";

    // Escape clears focus on key down; on key up it closes popups.
    auto pop = s.MakeWindow("pop", 0, 0, 50, 50);
    s.ui.PopupWindow(pop, a, {10, 10});
    s.ui.SetGameInputCaptured(true);
    s.ui.SetFocusedWidget(label);
    s.Send(Key(true, 0x1B));
    EXPECT_FALSE(s.ui.GetFocusedWidget());
    EXPECT_TRUE(pop->IsVisible());
    s.ui.SetFocusedWidget(label);
    s.Send(Key(false, 0x1B));
    EXPECT_FALSE(s.ui.GetFocusedWidget());
    EXPECT_FALSE(pop->IsVisible());
    EXPECT_EQ(label->log, "focus;key27;unfocus;focus;unfocus;") << "Escape's key up is not a key for the widget";
    EXPECT_FALSE(s.ui.IsTextInputWanted());
}

// A keyboard's Escape as it comes: the key-down clears the focus, and the key-up, which
// then finds no focus, still closes the popups, whether the client left the
// input-active flag on for the key or cleared it (it clears it for keys that are not
// the UI's). An Escape the UI never had, with no focus and no flag, is the game's and
// closes nothing.
TEST(UIInput, AKeyboardsEscapeClosesThePopupsItsKeyDownUnfocused) {
    struct Case {
        const char* what;
        bool clickFirst;  // a click focuses the popup's item
        bool inputActive; // the flag as the client leaves it for the key
        bool closed;
    };
    const Case cases[] = {
        {"focused, input active", true, true, true},
        {"focused, the flag cleared for the key", true, false, true},
        {"no focus, input active", false, true, true},
        {"no focus, no flag: the game's key", false, false, false},
    };
    for (const Case& c : cases) {
        InputUI s;
        auto a = s.MakeWindow("a", 0, 0, 300, 300);
        auto pop = s.MakeWindow("pop", 0, 0, 100, 100);
        auto item = s.Child(*pop, 50, 20);
        s.ui.PopupWindow(pop, a, {10, 10});
        s.ui.LayoutWindows();
        ASSERT_TRUE(pop->IsVisible()) << c.what;
        if (c.clickFirst) {
            const UIRect r = item->frame.Rect;
            const float x = (r.x0 + r.x1) / 2.0f, y = (r.y0 + r.y1) / 2.0f;
            s.Send(Motion(x, y));
            s.Send(MouseButton(true, x, y));
            s.Send(MouseButton(false, x, y));
            ASSERT_EQ(s.ui.GetFocusedWidget(), item) << c.what << ": the click focused the popup's item";
            ASSERT_TRUE(pop->IsVisible()) << c.what << ": a click inside the popup keeps it";
        }
        s.ui.SetGameInputCaptured(c.inputActive);
        s.Send(Key(true, 0x1B, 41));
        EXPECT_FALSE(s.ui.GetFocusedWidget()) << c.what;
        EXPECT_TRUE(pop->IsVisible()) << c.what << ": the key-down only clears the focus";
        s.Send(Key(false, 0x1B, 41));
        EXPECT_EQ(pop->IsVisible(), !c.closed) << c.what;
        EXPECT_EQ(item->log.find("up27"), std::string::npos) << c.what << ": Escape's key-up is no key for it";
    }
}

TEST(UIInput, ModifierKeysAreTrackedFromTheirEvents) {
    InputUI s;
    s.ui.SetGameInputCaptured(true);
    s.Send(Key(true, 0, 225));
    EXPECT_TRUE(s.ui.IsShiftHeld());
    s.Send(Key(true, 0, 228));
    EXPECT_TRUE(s.ui.IsCtrlHeld());
    s.Send(Key(false, 0, 225));
    s.Send(Key(false, 0, 228));
    EXPECT_FALSE(s.ui.IsShiftHeld());
    EXPECT_FALSE(s.ui.IsCtrlHeld());
}

// While the UI editor is shown the right button selects: a right press selects the widget
// under the pointer, a right drag selects what it passes over, and Shift with a right
// press moves the selected widget into the one under the pointer.
TEST(UIInput, EditorSelectionModeSelectsAndMovesWithTheRightButton) {
    InputUI s;
    auto editor = s.MakeWindow("UI Editor", 700, 0, 100, 100);
    editor->SetVisible(true);
    auto a = s.MakeWindow("a", 0, 0, 300, 300);
    auto p = s.Child(*a, 100, 100);
    auto q = s.Child(*a, 100, 100);
    s.ui.Update(1000, 800);
    s.ui.LayoutWindows();
    ASSERT_TRUE(s.ui.IsEditorVisible());
    s.ui.SetGameInputCaptured(true);
    const auto centre = [](const Widget& w) {
        return TVector2<float>{0.5f * (w.frame.Rect.x0 + w.frame.Rect.x1), 0.5f * (w.frame.Rect.y0 + w.frame.Rect.y1)};
    };
    const TVector2<float> pc = centre(*p), qc = centre(*q);
    const std::uint32_t rightHeld = 1u << (sdl::BUTTON_RIGHT - 1);

    s.Send(Motion(pc.x, pc.y));
    ASSERT_EQ(s.ui.GetHoveredWidget(), p);
    s.Send(MouseButton(true, pc.x, pc.y, sdl::BUTTON_RIGHT));
    EXPECT_EQ(s.ui.GetSelection(), (std::vector<std::shared_ptr<Widget>>{p}))
        << "a right press selects the hovered widget";

    // A right drag onto q selects q.
    s.Send(Motion(qc.x, qc.y, rightHeld));
    ASSERT_EQ(s.ui.GetHoveredWidget(), q);
    EXPECT_EQ(s.ui.GetSelection(), (std::vector<std::shared_ptr<Widget>>{q}))
        << "a right drag selects what it passes over";
    s.Send(MouseButton(false, qc.x, qc.y, sdl::BUTTON_RIGHT));

    // p selected, Shift held, a right press on q: p becomes q's last child.
    s.ui.SelectWidget(p.get());
    s.Send(Motion(qc.x, qc.y));
    s.Send(Key(true, 0, 225));
    ASSERT_TRUE(s.ui.IsShiftHeld());
    s.Send(MouseButton(true, qc.x, qc.y, sdl::BUTTON_RIGHT));
    EXPECT_EQ(p->GetParent(), q.get()) << "Shift with a right press moves the selection into the hovered widget";
}

// ---- the wheel -------------------------------------------------------------------------------------

TEST(UIInput, WheelOverAWidgetThatCannotScrollScrollsItsScroller) {
    InputUI s;
    auto a = s.MakeWindow("a", 0, 0, 200, 200);
    a->SetScrollY(true);
    auto tall = s.Child(*a, 150, 1000);
    s.ui.LayoutWindows();
    ASSERT_GT(a->GetScrollArea()->ScrollSpace.y, 0.0f);
    EXPECT_TRUE(s.Send(Motion(20, 20)));
    EXPECT_EQ(s.ui.GetHoveredWidget(), tall);
    EXPECT_TRUE(s.Send(Wheel(0, -1)));
    EXPECT_GT(a->GetScrollArea()->TargetPos.y, 0.0f);
    // Off every window the wheel is not the UI's.
    EXPECT_FALSE(s.Send(Motion(600, 600)));
    EXPECT_FALSE(s.Send(Wheel(0, -1)));
    // A wheel of no number moves nothing.
    s.Send(Motion(20, 20));
    const float before = a->GetScrollArea()->TargetPos.y;
    s.Send(Wheel(std::nanf(""), std::nanf("")));
    EXPECT_EQ(a->GetScrollArea()->TargetPos.y, before);
}

TEST(UIInput, AThumbDragReleasedOverItsPanelEnds) {
    InputUI s;
    auto a = s.MakeWindow("a", 0, 0, 400, 200);
    std::shared_ptr<Panel> panels[2];
    for (auto& p : panels) {
        p = s.Child<Panel>(*a, 150, 150);
        p->SetScrollY(true);
        s.Child<Panel>(*p, 100, 600);
    }
    s.ui.LayoutWindows();
    UIScrollArea& first = *panels[0]->GetScrollArea();
    UIScrollArea& second = *panels[1]->GetScrollArea();
    ASSERT_GT(first.ScrollSpace.y, 0.0f);
    ASSERT_GT(second.ScrollSpace.y, 0.0f);
    s.ui.SetGameInputCaptured(true);
    auto centre = [](const UIFrame& f) { return TVector2<float>{(f.Rect.x0 + f.Rect.x1) * 0.5f, (f.Rect.y0 + f.Rect.y1) * 0.5f}; };
    // Drag the first panel's thumb down 10 px: the content moves by its extent over its
    // view for each pixel.
    const TVector2<float> grab = centre(*first.ThumbY);
    s.Send(Motion(grab));
    s.Send(MouseButton(true, grab));
    ASSERT_TRUE(s.ui.scrollDrag.y);
    const TVector2<float> to{grab.x, grab.y + 10};
    s.Send(Motion(to, kLeftHeld));
    const float dragged = first.Content->ContentSize.y / first.Content->SizeInPx.y * 10.0f;
    EXPECT_NEAR(first.ScrollPos.y, dragged, 1e-3);
    // Released over the panel itself: the press completes there and the drag ends.
    s.Send(MouseButton(false, to));
    EXPECT_FALSE(s.ui.scrollDrag.y);
    s.ui.LayoutWindows();
    // Mere pointer moves afterwards scroll nothing: not the other panel over its bar ...
    const TVector2<float> other = centre(*second.ThumbY);
    s.Send(Motion(other));
    s.Send(Motion(other.x, other.y + 40));
    EXPECT_EQ(second.ScrollPos.y, 0.0f);
    // ... nor the first one.
    s.Send(Motion(to));
    s.Send(Motion(to.x, to.y + 40));
    EXPECT_NEAR(first.ScrollPos.y, dragged, 1e-3);
}

// ---- window resizes and moves -------------------------------------------------------------------

TEST(UIInput, ResizeCursorsFollowTheEdgeAndPercentAxes) {
    struct Case {
        const char* name;
        TVector2<float> p;
        bool percentWidth;
        std::uint8_t cursor;
    };
    // The window covers 100..400 x 100..400.
    const Case cases[] = {
        {"left edge", {100, 250}, false, 9},   {"right edge", {400, 250}, false, 9},
        {"top edge", {250, 100}, false, 8},    {"bottom edge", {250, 400}, false, 8},
        {"top-left", {100, 100}, false, 6},    {"bottom-right", {400, 400}, false, 6},
        {"top-right", {400, 100}, false, 7},   {"bottom-left", {100, 400}, false, 7},
        {"inside", {250, 250}, false, 0},      {"percent: left edge", {100, 250}, true, 0},
        {"percent: top edge", {250, 100}, true, 8}, {"percent: corner", {100, 100}, true, 0},
    };
    for (const Case& c : cases) {
        InputUI s;
        auto w = s.MakeWindow("w", 100, 100, 300, 300);
        if (c.percentWidth)
            w->frame.SetSize({30, 300}, UISizeType::Percent, UISizeType::Units);
        s.ui.LayoutWindows();
        if (c.percentWidth) {
            ASSERT_FLOAT_EQ(w->frame.Rect.x1 - w->frame.Rect.x0, 300.0f);
        }
        EXPECT_EQ(s.ui.UpdateResizeHover(c.p), c.cursor) << c.name;
    }
    // A window above the edge's window covers the edge.
    InputUI s;
    auto w = s.MakeWindow("w", 100, 100, 300, 300);
    auto over = s.MakeWindow("over", 0, 200, 150, 100);
    s.ui.LayoutWindows();
    EXPECT_EQ(s.ui.UpdateResizeHover({100, 250}), 0);
    EXPECT_EQ(s.ui.UpdateResizeHover({100, 350}), 9);
}

TEST(UIInput, LeftEdgeResizeStopsAtTheMinimumWithTheRightEdgeInPlace) {
    InputUI s;
    auto w = s.MakeWindow("w", 100, 100, 300, 300);
    w->minSize = {100, 100};
    s.ui.LayoutWindows();
    s.ui.SetGameInputCaptured(true);
    EXPECT_TRUE(s.Send(Motion(100, 250)));
    EXPECT_EQ(s.ui.GetCursorCode(), 9);
    EXPECT_TRUE(s.Send(MouseButton(true, 100, 250)));
    EXPECT_TRUE(s.ui.IsResizingWindow());
    s.Send(Motion(150, 250, kLeftHeld));
    s.ui.LayoutWindows();
    EXPECT_FLOAT_EQ(w->frame.Rect.x0, 150.0f);
    EXPECT_FLOAT_EQ(w->frame.Rect.x1, 400.0f);
    s.Send(Motion(390, 250, kLeftHeld));
    s.ui.LayoutWindows();
    EXPECT_FLOAT_EQ(w->frame.Size.x, 100.0f);
    EXPECT_FLOAT_EQ(w->frame.Rect.x0, 300.0f);
    EXPECT_FLOAT_EQ(w->frame.Rect.x1, 400.0f);
    s.Send(MouseButton(false, 390, 250));
    EXPECT_FALSE(s.ui.IsResizingWindow());
    // Bottom-right grows both axes.
    s.Send(Motion(400, 400));
    s.Send(MouseButton(true, 400, 400));
    s.Send(Motion(450, 480, kLeftHeld));
    s.Send(MouseButton(false, 450, 480));
    s.ui.LayoutWindows();
    EXPECT_FLOAT_EQ(w->frame.Rect.x1, 450.0f);
    EXPECT_FLOAT_EQ(w->frame.Rect.y1, 480.0f);
}

TEST(UIInput, WindowMoveFollowsThePointerInsideTheScreen) {
    InputUI s;
    auto w = s.MakeWindow("w", 100, 100, 200, 200);
    s.Child(*w, 200, 200);
    s.ui.LayoutWindows();
    s.ui.SetGameInputCaptured(true);
    s.Send(MouseButton(true, 150, 150));
    s.ui.StartWindowMove(w, {150, 150});
    s.Send(Motion(200, 170, kLeftHeld));
    s.ui.LayoutWindows();
    EXPECT_FLOAT_EQ(w->frame.Rect.x0, 150.0f);
    EXPECT_FLOAT_EQ(w->frame.Rect.y0, 120.0f);
    // Far past the screen the window stays inside it.
    s.Send(Motion(5000, 5000, kLeftHeld));
    s.ui.LayoutWindows();
    EXPECT_LE(w->frame.Rect.x1, 1000.0f);
    EXPECT_LE(w->frame.Rect.y1, 800.0f);
    s.Send(MouseButton(false, 900, 700));
    EXPECT_FALSE(s.ui.IsMovingWindow());
}

// ---- touch, pointer scrolling, inertia ----------------------------------------------------------

TEST(UIInput, ReleaseVelocityComesFromTheLastTenthOfASecond) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, double>> samples; // y, time
        float vy;
    };
    const Case cases[] = {
        {"100 px over 0.05 s", {{0, 1.0}, {50, 1.025}, {100, 1.05}}, 2000.0f},
        {"1 px over 0.05 s", {{0, 1.0}, {1, 1.05}}, 20.0f},
        {"older samples are left out", {{-500, 0.5}, {0, 1.0}, {100, 1.05}}, 2000.0f},
        {"one sample", {{10, 1.0}}, 0.0f},
        {"no time passed", {{0, 1.0}, {30, 1.0}}, 0.0f},
    };
    for (const Case& c : cases) {
        UI::DragScrollRecord r;
        for (const auto& [y, t] : c.samples)
            r.AddSample({0, y}, t);
        EXPECT_NEAR(r.EstimateVelocity().y, c.vy, 0.5f) << c.name;
    }
    // The ring keeps the newest sixteen.
    UI::DragScrollRecord r;
    for (int i = 0; i < 40; ++i)
        r.AddSample({0, static_cast<float>(i)}, 1.0 + i * 0.01);
    EXPECT_EQ(r.count, 16);
    EXPECT_EQ(r.index, 40 % 16);
    EXPECT_NEAR(r.EstimateVelocity().y, 100.0f, 0.5f);
}

TEST(UIInput, TouchScrollingFollowsTheFingerAndKeepsMovingAfterAFlick) {
    struct Case {
        const char* name;
        float lastStep; // pixels in the last 0.05 s
        bool inertia;
    };
    const Case cases[] = {{"a flick", 100.0f, true}, {"a slow lift", 1.0f, false}};
    for (const Case& c : cases) {
        InputUI s;
        auto a = s.MakeWindow("a", 0, 0, 200, 400);
        a->SetScrollY(true);
        auto tall = s.Child(*a, 150, 3000);
        s.ui.LayoutWindows();
        UIScrollArea* area = a->GetScrollArea();
        ASSERT_GT(area->ScrollSpace.y, 0.0f);
        s.ui.SetGameInputCaptured(true);
        // Finger positions are fractions of the window (1000 x 800).
        EXPECT_TRUE(s.Send(Finger(sdl::EVENT_FINGER_DOWN, 0.05f, 300.0f / 800.0f)));
        EXPECT_TRUE(s.ui.IsTouchMode());
        EXPECT_TRUE(s.ui.GetDragScroll().armed) << c.name;
        EXPECT_EQ(s.ui.GetPressedWidget(), tall);
        // Below the threshold nothing scrolls.
        gNow = 1.01;
        s.Send(Finger(sdl::EVENT_FINGER_MOTION, 0.05f, 295.0f / 800.0f));
        EXPECT_FALSE(s.ui.GetDragScroll().started);
        gNow = 1.05;
        s.Send(Finger(sdl::EVENT_FINGER_MOTION, 0.05f, 200.0f / 800.0f));
        EXPECT_TRUE(s.ui.GetDragScroll().started);
        EXPECT_FALSE(s.ui.GetPressedWidget()) << "scrolling cancels the press";
        EXPECT_NE(tall->log.find("cancel;"), std::string::npos);
        EXPECT_FLOAT_EQ(area->ScrollPos.y, 100.0f);
        gNow = 1.10;
        const float y = 200.0f - c.lastStep;
        s.Send(Finger(sdl::EVENT_FINGER_MOTION, 0.05f, y / 800.0f));
        EXPECT_FLOAT_EQ(area->ScrollPos.y, 300.0f - y);
        EXPECT_TRUE(s.Send(Finger(sdl::EVENT_FINGER_UP, 0.05f, y / 800.0f)));
        EXPECT_EQ(s.ui.GetDragScroll().inertia, c.inertia) << c.name;
        EXPECT_EQ(tall->log.find("press;"), std::string::npos) << "no click after a scroll";
        if (!c.inertia)
            continue;
        EXPECT_NEAR(s.ui.GetDragScroll().velocity.y, 2000.0f, 1.0f);
        const float before = area->ScrollPos.y;
        gNow = 1.15;
        s.ui.StepScrollInertia();
        EXPECT_NEAR(area->ScrollPos.y, before + 100.0f, 1.0f) << "velocity x dt";
        EXPECT_NEAR(s.ui.GetDragScroll().velocity.y, 2000.0f * std::exp(-0.3f), 1.0f);
        // A long pause counts at most 0.1 s; the speed decays until it stops.
        for (int i = 0; i < 100 && s.ui.GetDragScroll().inertia; ++i) {
            gNow += 1.0;
            s.ui.StepScrollInertia();
        }
        EXPECT_FALSE(s.ui.GetDragScroll().inertia);
    }
}

TEST(UIInput, InertiaStopsAtTheEndAndWhenItsScrollerGoes) {
    InputUI s;
    auto a = s.MakeWindow("a", 0, 0, 200, 400);
    a->SetScrollY(true);
    s.Child(*a, 150, 3000);
    s.ui.LayoutWindows();
    s.ui.SetGameInputCaptured(true);
    s.Send(Finger(sdl::EVENT_FINGER_DOWN, 0.05f, 0.5f));
    gNow = 1.05;
    s.Send(Finger(sdl::EVENT_FINGER_MOTION, 0.05f, 0.5f - 100.0f / 800.0f));
    gNow = 1.10;
    s.Send(Finger(sdl::EVENT_FINGER_MOTION, 0.05f, 0.5f - 300.0f / 800.0f));
    s.Send(Finger(sdl::EVENT_FINGER_UP, 0.05f, 0.5f - 300.0f / 800.0f));
    ASSERT_TRUE(s.ui.GetDragScroll().inertia);
    // The scroller is torn down: the next step lets go of it.
    s.ui.DestroyWindow(a);
    gNow = 1.2;
    s.ui.StepScrollInertia();
    EXPECT_FALSE(s.ui.GetDragScroll().inertia);
    EXPECT_TRUE(s.ui.GetDragScroll().widget.expired());
}

// ---- the cursor table ---------------------------------------------------------------------------

TEST(UIInput, EveryCursorCodeMapsThroughOneTable) {
    using C = UI::SystemCursor;
    struct Case {
        std::uint8_t code;
        C cursor;
    };
    const Case cases[] = {{0, C::Arrow},  {1, C::Arrow},    {2, C::Crosshair}, {3, C::Text},  {4, C::Hand},
                          {5, C::Move},   {6, C::SizeNWSE}, {7, C::SizeNESW},  {8, C::SizeNS}, {9, C::SizeWE},
                          {10, C::Arrow}, {11, C::No},      {17, C::Hand},     {18, C::Arrow}, {255, C::Arrow}};
    for (const Case& c : cases)
        EXPECT_EQ(UI::CursorForCode(c.code), c.cursor) << int(c.code);
    // A request stays until the platform side ran it.
    InputUI s;
    s.ui.SetCursorCode(8);
    int calls = 0;
    s.ui.ApplyCursorRequest([&](C) { return ++calls > 1; });
    EXPECT_EQ(s.ui.GetCursorRequest(), 8);
    C shown = C::Arrow;
    s.ui.ApplyCursorRequest([&](C c) {
        shown = c;
        return ++calls > 1;
    });
    EXPECT_EQ(shown, C::SizeNS);
    EXPECT_EQ(s.ui.GetCursorRequest(), 0);
}

// ---- synthesised clicks -----------------------------------------------------------------------------

TEST(UIInput, ClickWidgetPressesWhatIsShownAndRefusesWhatIsCovered) {
    InputUI s;
    auto a = s.MakeWindow("a", 0, 0, 300, 300);
    auto p = s.Child(*a, 100, 100);
    auto never = s.Child(*a, 0, 0);
    auto cover = s.MakeWindow("cover", 400, 0, 300, 300);
    auto under = s.MakeWindow("under", 400, 0, 100, 100);
    auto hidden = s.Child(*under, 50, 50);
    s.ui.BringToFront(cover);
    s.ui.LayoutWindows();
    ASSERT_EQ(s.ui.GetWindowStack().back(), cover);
    EXPECT_TRUE(s.ui.ClickWidget(p.get()));
    EXPECT_EQ(p->log, "hover;focus;down1;press;");
    EXPECT_FALSE(s.ui.ClickWidget(hidden.get())) << "covered by another window";
    EXPECT_EQ(hidden->log, "");
    EXPECT_FALSE(s.ui.ClickWidget(never.get())) << "never laid out";
    EXPECT_FALSE(s.ui.ClickWidget(nullptr));
    p->enabled = false;
    EXPECT_FALSE(s.ui.ClickWidget(p.get()));
}

// ---- widgets torn down mid-gesture ------------------------------------------------------------------

// A panel whose hover and hover end write to a log shared by several panels, and which can
// run one action from inside either.
class HoverActPanel : public Panel {
public:
    using Panel::Panel;
    void OnHover() override {
        *log += name + " hover;";
        if (onHover)
            std::exchange(onHover, nullptr)();
    }
    void OnHoverEnd() override {
        *log += name + " unhover;";
        if (onHoverEnd)
            std::exchange(onHoverEnd, nullptr)();
    }
    std::string* log = nullptr;
    std::string name;
    std::function<void()> onHover, onHoverEnd;
};

TEST(UIInput, AWidgetTornDownOrHiddenInItsOwnHoverHandlerHandsTheHoverOn) {
    enum class Act { TearDownSelf, HideSelf, TearDownParent, TearDownNext, HideNext };
    struct Case {
        const char* what;
        Act act;
        const char* log;        // the hover changes of the motions from p1 to p2 and back
        bool nextHoveredAfter;  // whether p2 is the hovered widget after the first motion
    };
    const Case cases[] = {
        {"p1 torn down in its hover end", Act::TearDownSelf, "p1 hover;p1 unhover;p2 hover;p2 unhover;", true},
        {"p1 hidden in its hover end", Act::HideSelf, "p1 hover;p1 unhover;p2 hover;p2 unhover;", true},
        {"p1's panel torn down in p1's hover end", Act::TearDownParent, "p1 hover;p1 unhover;p2 hover;p2 unhover;",
         true},
        {"p2 torn down in its hover", Act::TearDownNext, "p1 hover;p1 unhover;p2 hover;p1 hover;", false},
        {"p2 hidden in its hover", Act::HideNext, "p1 hover;p1 unhover;p2 hover;p2 unhover;p1 hover;", true},
    };
    for (const Case& c : cases) {
        InputUI s;
        auto a = s.MakeWindow("a", 0, 0, 300, 300);
        // p1 sits in a panel of its own, p2 beside that panel.
        auto holder = s.Child<Panel>(*a, 100, 100);
        auto p1 = s.Child<HoverActPanel>(*holder, 100, 100);
        auto p2 = s.Child<HoverActPanel>(*a, 100, 100);
        std::string log;
        p1->log = p2->log = &log;
        p1->name = "p1";
        p2->name = "p2";
        s.ui.LayoutWindows();
        const auto centre = [](const Widget& w) {
            const UIRect& r = w.frame.Rect;
            return TVector2<float>{(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f};
        };
        const TVector2<float> at1 = centre(*p1), at2 = centre(*p2);
        ASSERT_FALSE(at1.x == at2.x && at1.y == at2.y) << c.what;
        std::weak_ptr<Widget> gone1 = p1, gone2 = p2;
        HoverActPanel* raw1 = p1.get();
        // Whether the acting widget was still alive right after its action, inside its own
        // hook: the motion's holds keep it until the hook returns, teardown or not.
        bool aliveInHook = false;
        switch (c.act) {
        case Act::TearDownSelf:
            p1->onHoverEnd = [&, raw = holder.get()] {
                raw->RemoveChild(raw1);
                aliveInHook = !gone1.expired();
            };
            break;
        case Act::HideSelf:
            p1->onHoverEnd = [&] {
                raw1->SetVisible(false);
                aliveInHook = !gone1.expired();
            };
            break;
        case Act::TearDownParent:
            p1->onHoverEnd = [&, raw = holder.get()] {
                a->RemoveChild(raw);
                aliveInHook = !gone1.expired();
            };
            break;
        case Act::TearDownNext:
            p2->onHover = [&, raw2 = p2.get()] {
                a->RemoveChild(raw2);
                aliveInHook = !gone2.expired();
            };
            break;
        case Act::HideNext:
            p2->onHover = [&, raw2 = p2.get()] {
                raw2->SetVisible(false);
                aliveInHook = !gone2.expired();
            };
            break;
        }
        s.Send(Motion(at1.x, at1.y));
        ASSERT_EQ(s.ui.GetHoveredWidget(), p1) << c.what;
        // Only the tree keeps the panels from here: a teardown frees them at once.
        const bool p1Stays = c.act != Act::TearDownSelf && c.act != Act::TearDownParent;
        const bool p2Stays = c.act != Act::TearDownNext;
        if (!p1Stays)
            p1.reset();
        if (!p2Stays)
            p2.reset();
        const std::weak_ptr<Widget> held = holder;
        holder.reset();
        s.Send(Motion(at2.x, at2.y));
        EXPECT_TRUE(aliveInHook) << c.what;
        EXPECT_EQ(held.expired(), c.act == Act::TearDownParent) << c.what;
        EXPECT_EQ(gone1.expired(), !p1Stays) << c.what;
        EXPECT_EQ(gone2.expired(), !p2Stays) << c.what;
        EXPECT_EQ(s.ui.GetHoveredWidget() != nullptr && s.ui.GetHoveredWidget() == gone2.lock(), c.nextHoveredAfter)
            << c.what;
        // Back to where p1 was: p1 where it is still shown, else its panel, else the window.
        s.Send(Motion(at1.x, at1.y));
        const std::shared_ptr<Widget> back = s.ui.GetHoveredWidget();
        const std::shared_ptr<Widget> expectBack = c.act == Act::TearDownParent                      ? a
                                                   : c.act == Act::TearDownSelf || c.act == Act::HideSelf ? held.lock()
                                                                                                          : gone1.lock();
        ASSERT_TRUE(expectBack) << c.what;
        EXPECT_EQ(back, expectBack) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
    }
}


// Every way a hovered widget can end, each followed by the hovered widget asked and a
// motion over where it was: the hover forgets a widget that has gone (and no later raise
// reaches it), keeps one that lives on outside its window, and moves to what lies under
// the pointer (the window, beside where p was). `p` is hovered by a motion where it sits in window a (at 0,0 with a size
// of 100), else by SetHoveredWidget.
TEST(UIInput, AHoveredWidgetThatEndsAnyWayIsForgottenAndTheHoverMovesOn) {
    enum class Place { InWindow, Alone, AloneWithSelfLink };
    struct Ctx {
        InputUI& s;
        std::shared_ptr<Window>& a;
        std::shared_ptr<HoverActPanel>& p;
    };
    struct Case {
        const char* what;
        Place place;
        std::function<void(Ctx&)> end;  // run while the test still holds p
        bool hoveredWhileHeld;          // p is still the hovered widget after the end
        bool freedOnRelease;            // the test's reference was the last one
        bool windowStays;               // a still takes the pointer afterwards
        const char* log;
    };
    const auto tearDown = [](Widget& w) {
        w.MarkDestroyed();
        w.Destroy();
    };
    const Case cases[] = {
        {"torn down in its window", Place::InWindow, [](Ctx& x) { x.a->RemoveChild(x.p.get()); }, false, true, true,
         "p hover;"},
        {"detached, then torn down outside any window", Place::InWindow,
         [&](Ctx& x) {
             x.a->DetachChild(x.p.get());
             tearDown(*x.p);
         },
         true, true, true, "p hover;"},
        {"detached and kept by its self link", Place::InWindow, [](Ctx& x) { x.a->DetachChild(x.p.get()); }, true,
         false, true, "p hover;p unhover;"},
        {"its window destroyed", Place::InWindow, [](Ctx& x) { x.s.ui.DestroyWindow(x.a); }, false, true, false,
         "p hover;p unhover;"},
        {"moved into another UI's window and torn down there", Place::InWindow,
         [](Ctx& x) {
             InputUI other;
             std::shared_ptr<Window> b = other.MakeWindow("b", 0, 0, 300, 300);
             ASSERT_TRUE(b->InsertChildAfter(x.p, nullptr));
             b->RemoveChild(x.p.get());
         },
         true, true, true, "p hover;"},
        {"never attached, freed by its last reference", Place::Alone, [](Ctx&) {}, true, true, true, "p hover;"},
        {"never attached with a self link, torn down", Place::AloneWithSelfLink, [&](Ctx& x) { tearDown(*x.p); }, true,
         true, true, "p hover;"},
        {"never attached with a self link, kept by it", Place::AloneWithSelfLink, [](Ctx&) {}, true, false, true,
         "p hover;p unhover;"},
        {"never attached with a self link, torn down in its own hover end", Place::AloneWithSelfLink,
         [&](Ctx& x) { x.p->onHoverEnd = [&, raw = x.p.get()] { tearDown(*raw); }; }, true, false, true,
         "p hover;p unhover;"},
        {"in its window, torn down in its own hover end", Place::InWindow,
         [](Ctx& x) { x.p->onHoverEnd = [a = x.a.get(), raw = x.p.get()] { a->RemoveChild(raw); }; }, true, false,
         true, "p hover;p unhover;"},
    };
    for (const Case& c : cases) {
        InputUI s;
        std::shared_ptr<Window> a = s.MakeWindow("a", 0, 0, 300, 300);
        std::string log;
        std::shared_ptr<HoverActPanel> p;
        if (c.place == Place::InWindow) {
            p = s.Child<HoverActPanel>(*a, 100, 100);
        } else {
            p = std::make_shared<HoverActPanel>(nullptr, nullptr);
            if (c.place == Place::AloneWithSelfLink)
                Widget::Adopt(p);
        }
        p->log = &log;
        p->name = "p";
        s.ui.LayoutWindows();
        if (c.place == Place::InWindow)
            s.Send(Motion(50, 50));
        else
            s.ui.SetHoveredWidget(p);
        ASSERT_EQ(s.ui.GetHoveredWidget(), p) << c.what;
        const std::weak_ptr<Widget> gone = p;
        Ctx ctx{s, a, p};
        c.end(ctx);
        EXPECT_EQ(s.ui.GetHoveredWidget() == p, c.hoveredWhileHeld) << c.what;
        p.reset();
        EXPECT_EQ(gone.expired(), c.freedOnRelease) << c.what;
        EXPECT_EQ(s.ui.GetHoveredWidget(), gone.lock()) << c.what << ": hovered while it lives";
        s.ui.LayoutWindows();
        s.Send(Motion(200, 200));
        EXPECT_TRUE(gone.expired() || gone.lock() != s.ui.GetHoveredWidget()) << c.what;
        if (c.windowStays)
            EXPECT_EQ(s.ui.GetHoveredWidget(), a) << c.what;
        else
            EXPECT_EQ(s.ui.GetHoveredWidget(), nullptr) << c.what;
        s.Send(Motion(400, 400));
        EXPECT_EQ(s.ui.GetHoveredWidget(), nullptr) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
        // A widget kept by its self link goes with its teardown.
        if (const std::shared_ptr<Widget> left = gone.lock())
            tearDown(*left);
        EXPECT_TRUE(gone.expired()) << c.what;
    }
}

// A UI that ends while it hovers a widget that outlives it (or that goes with its
// windows), and a widget hovered by two UIs at once: each UI's hover ends on its own, and
// the widget's end reaches neither UI's freed or unrelated state.
TEST(UIInput, AHoveredWidgetOutlivesItsUIOrIsHoveredByTwo) {
    test::EnsureUITypes();
    for (const bool inWindow : {false, true}) {
        auto ui = std::make_unique<UI>();
        ui->SetAtlas(test::MakeTestAtlas());
        ui->Update(1000, 800);
        ui->ApplyScale(1.0f);
        std::string log;
        std::shared_ptr<HoverActPanel> p;
        std::shared_ptr<Window> a;
        if (inWindow) {
            a = ui->CreateWindow("a");
            p = a->AddChild<HoverActPanel>();
        } else {
            p = std::make_shared<HoverActPanel>(nullptr, nullptr);
            Widget::Adopt(p);
        }
        p->log = &log;
        p->name = "p";
        ui->SetHoveredWidget(p);
        ASSERT_EQ(ui->GetHoveredWidget(), p) << inWindow;
        // Without Shutdown: the UI's own end, hovering p.
        ui.reset();
        EXPECT_EQ(p->IsDestroyed(), inWindow);
        // p still works as a widget: hovered again by a new UI, and torn down.
        UI next;
        next.SetHoveredWidget(p);
        EXPECT_EQ(next.GetHoveredWidget(), p) << inWindow;
        const std::weak_ptr<Widget> gone = p;
        if (!p->IsDestroyed()) {
            p->MarkDestroyed();
            p->Destroy();
        }
        p.reset();
        a.reset();
        EXPECT_TRUE(gone.expired()) << inWindow;
        EXPECT_EQ(next.GetHoveredWidget(), nullptr) << inWindow;
        EXPECT_EQ(log, inWindow ? "p hover;" : "p hover;p hover;") << inWindow;
    }
    for (const bool firstLetsGo : {false, true}) {
        InputUI one, two;
        std::string log;
        auto p = std::make_shared<HoverActPanel>(nullptr, nullptr);
        Widget::Adopt(p);
        p->log = &log;
        p->name = "p";
        one.ui.SetHoveredWidget(p);
        two.ui.SetHoveredWidget(p);
        EXPECT_EQ(one.ui.GetHoveredWidget(), p);
        EXPECT_EQ(two.ui.GetHoveredWidget(), p);
        (firstLetsGo ? one : two).ui.SetHoveredWidget(nullptr);
        EXPECT_EQ((firstLetsGo ? one : two).ui.GetHoveredWidget(), nullptr);
        EXPECT_EQ((firstLetsGo ? two : one).ui.GetHoveredWidget(), p) << "the other UI keeps its hover";
        // Hovered again by the UI that let go, while the other still hovers it.
        (firstLetsGo ? one : two).ui.SetHoveredWidget(p);
        const std::weak_ptr<Widget> gone = p;
        p->MarkDestroyed();
        p->Destroy();
        // Torn down and held here only: still the hovered widget of both.
        EXPECT_EQ(one.ui.GetHoveredWidget(), p) << firstLetsGo;
        EXPECT_EQ(two.ui.GetHoveredWidget(), p) << firstLetsGo;
        p.reset();
        EXPECT_TRUE(gone.expired());
        EXPECT_EQ(one.ui.GetHoveredWidget(), nullptr);
        EXPECT_EQ(two.ui.GetHoveredWidget(), nullptr);
        EXPECT_EQ(log, "p hover;p hover;p unhover;p hover;") << firstLetsGo;
    }
}


TEST(UIInput, AWidgetTornDownMidGestureLeavesNothingBehind) {
    InputUI s;
    auto a = s.MakeWindow("a", 0, 0, 300, 300);
    a->SetScrollY(true);
    auto p = s.Child(*a, 100, 1000);
    s.ui.LayoutWindows();
    s.ui.SetGameInputCaptured(true);
    s.Send(Motion(50, 50));
    s.Send(MouseButton(true, 50, 50));
    ASSERT_EQ(s.ui.GetHoveredWidget(), p);
    EXPECT_FALSE(s.ui.GetDragScroll().armed) << "a mouse press keeps its press";
    s.Send(MouseButton(false, 50, 50));
    s.Send(Finger(sdl::EVENT_FINGER_DOWN, 0.05f, 50.0f / 800.0f));
    ASSERT_EQ(s.ui.GetPressedWidget(), p);
    ASSERT_TRUE(s.ui.GetDragScroll().armed);
    std::weak_ptr<Widget> weak = p;
    a->RemoveChild(p);
    p.reset();
    EXPECT_TRUE(weak.expired()) << "the UI holds no reference to a torn-down widget";
    EXPECT_FALSE(s.ui.GetHoveredWidget());
    EXPECT_FALSE(s.ui.GetFocusedWidget());
    EXPECT_FALSE(s.ui.GetPressedWidget());
    EXPECT_EQ(s.ui.GetDragScroll().widget.lock(), a) << "the scroller is the window, which stays";
    // The gesture goes on over nothing.
    s.Send(Finger(sdl::EVENT_FINGER_MOTION, 0.06f, 0.25f));
    s.Send(Finger(sdl::EVENT_FINGER_UP, 0.06f, 0.25f));
    s.Send(Motion(60, 200));
    s.Send(Wheel(0, 1));
    // A window torn down while it is resized or moved ends the gesture.
    s.ui.LayoutWindows();
    s.Send(Motion(300, 150));
    s.Send(MouseButton(true, 300, 150));
    ASSERT_TRUE(s.ui.IsResizingWindow());
    s.ui.DestroyWindow(a);
    EXPECT_FALSE(s.ui.IsResizingWindow());
    s.Send(Motion(350, 150, kLeftHeld));
    s.Send(MouseButton(false, 350, 150));
}


// ---- the platform side: text input, the scrub pointer, the cursor ------------------------------

TEST(UIInput, PlatformCallsFollowFocusScrubAndCursorRequests) {
    InputUI s;
    std::vector<std::string> calls;
    UI::PlatformHooks hooks;
    hooks.textInput = [&](bool on) {
        calls.push_back(on ? "text on" : "text off");
        return true;
    };
    hooks.relativeMouse = [&](bool on) { calls.push_back(on ? "relative on" : "relative off"); };
    hooks.warpMouse = [&](TVector2<float> p) {
        calls.push_back("warp " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    };
    hooks.setCursor = [&](UI::SystemCursor c) {
        calls.push_back("cursor " + std::to_string(int(c)));
        return true;
    };
    s.ui.SetPlatformHooks(std::move(hooks));
    auto a = s.MakeWindow("a", 0, 0, 300, 300);
    auto box = s.Child<Inputbox>(*a, 100, 20);
    auto panel = s.Child(*a, 100, 20);
    s.ui.LayoutWindows();
    s.ui.SetFocusedWidget(box);
    s.ui.SetFocusedWidget(panel);
    EXPECT_EQ(calls, (std::vector<std::string>{"text on", "text off"}));
    calls.clear();

    // A scrub hides the pointer; relative motion adds to the accumulated motion, which
    // runs past the window's edges, and moves the virtual cursor, which wraps into the
    // 1000 x 800 window; the end puts the pointer back where the scrub cursor stood
    // (the scrub test below).
    s.ui.SetGameInputCaptured(true);
    s.ui.SetFocusedWidget(box);
    calls.clear();
    s.ui.StartScrub({100, 100});
    s.ui.StartScrub({5, 5});
    EXPECT_TRUE(s.Send(Motion(0, 0, kLeftHeld, -150, 30)));
    EXPECT_FLOAT_EQ(s.ui.GetScrubPosition().x, -50.0f);
    EXPECT_FLOAT_EQ(s.ui.GetScrubPosition().y, 130.0f);
    EXPECT_FLOAT_EQ(s.ui.GetVirtualCursor().x, 950.0f);
    EXPECT_FLOAT_EQ(s.ui.GetVirtualCursor().y, 130.0f);
    // More than a window's width left and up: 950 - 2000 = -1050 wraps to 950, 130 - 900
    // = -770 to 30; then 2100 right: 950 + 2100 = 3050 wraps to 50.
    EXPECT_TRUE(s.Send(Motion(0, 0, kLeftHeld, -2000, -900)));
    EXPECT_FLOAT_EQ(s.ui.GetScrubPosition().x, -2050.0f);
    EXPECT_FLOAT_EQ(s.ui.GetScrubPosition().y, -770.0f);
    EXPECT_FLOAT_EQ(s.ui.GetVirtualCursor().x, 950.0f);
    EXPECT_FLOAT_EQ(s.ui.GetVirtualCursor().y, 30.0f);
    EXPECT_TRUE(s.Send(Motion(0, 0, kLeftHeld, 2100, 0)));
    EXPECT_FLOAT_EQ(s.ui.GetVirtualCursor().x, 50.0f);
    EXPECT_FLOAT_EQ(s.ui.GetScrubPosition().x, 50.0f);
    s.ui.SetGameInputCaptured(false);
    EXPECT_FALSE(s.ui.IsScrubbing());
    s.ui.EndScrub();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "relative on");
    EXPECT_EQ(calls[1], "relative off");
    EXPECT_EQ(calls[2].rfind("warp ", 0), 0u) << calls[2];
    EXPECT_EQ(calls[3], "text off");
    calls.clear();

    // A cursor request reaches the platform in the frame update, once.
    s.ui.SetCursorCode(11);
    s.ui.Update(1000, 800);
    s.ui.Update(1000, 800);
    EXPECT_EQ(calls, (std::vector<std::string>{"cursor " + std::to_string(int(UI::SystemCursor::No))}));
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// Deleting a widget: its hover and focus end while it lives, and the selection moves
// on when it was the first selected widget.
TEST(UIInput, DeletingAWidgetEndsItsHoverAndFocusAndMovesTheSelectionOn) {
    InputUI s;
    auto a = s.MakeWindow("a", 0, 0, 300, 300);
    // a: [p (q (r)), x, y]; y has no next sibling, r is the only child of q.
    auto p = s.Child<Panel>(*a, 100, 100);
    auto q = s.Child<Panel>(*p, 50, 50);
    auto r = s.Child<LogPanel>(*q, 20, 20);
    auto x = s.Child<LogPanel>(*a, 100, 100);
    auto y = s.Child<Panel>(*a, 10, 10);
    s.ui.SetHoveredWidget(x);
    s.ui.SetFocusedWidget(x);
    x->log.clear();
    s.ui.SelectWidget(x.get());
    ASSERT_TRUE(s.ui.DeleteWidget(x.get()));
    EXPECT_EQ(x->log, "unhover;unfocus;");
    EXPECT_FALSE(s.ui.GetHoveredWidget());
    EXPECT_FALSE(s.ui.GetFocusedWidget());
    struct Case {
        const char* what;
        Widget* deleted;
        Widget* selectedAfter;
    };
    const Case cases[] = {
        {"the last child of a last child: the ancestor's next sibling", r.get(), y.get()},
        {"the last child: the previous sibling", y.get(), p.get()},
        {"the only child: the parent", q.get(), p.get()},
    };
    for (const Case& c : cases) {
        s.ui.SelectWidget(c.deleted);
        ASSERT_TRUE(s.ui.DeleteWidget(c.deleted)) << c.what;
        ASSERT_EQ(s.ui.GetSelection().size(), 1u) << c.what;
        EXPECT_EQ(s.ui.GetSelection()[0].get(), c.selectedAfter) << c.what;
    }
    // A widget that is not the first selected one leaves the selection alone.
    auto z = s.Child<Panel>(*a, 10, 10);
    s.ui.SelectWidget(p.get());
    ASSERT_TRUE(s.ui.DeleteWidget(z.get()));
    ASSERT_EQ(s.ui.GetSelection().size(), 1u);
    EXPECT_EQ(s.ui.GetSelection()[0], p);
    // Null is a failure, a window has no parent, a destroyed widget is already gone.
    EXPECT_FALSE(s.ui.DeleteWidget(nullptr));
    EXPECT_FALSE(s.ui.DeleteWidget(a.get()));
    EXPECT_TRUE(s.ui.DeleteWidget(z.get()));
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// The pointer comes back where the scrub cursor stood when the scrub ends, not where
// the scrub began: the cursor window is what the user watched while dragging.
TEST(UIInput, EndingAScrubPutsThePointerWhereTheScrubCursorWas) {
    InputUI s;
    std::vector<TVector2<float>> warps;
    UI::PlatformHooks hooks;
    hooks.relativeMouse = [](bool) {};
    hooks.warpMouse = [&](TVector2<float> p) { warps.push_back(p); };
    s.ui.SetPlatformHooks(std::move(hooks));
    auto a = s.MakeWindow("a", 0, 0, 300, 300);
    auto box = s.Child<Inputbox>(*a, 100, 20);
    s.ui.LayoutWindows();
    s.ui.SetGameInputCaptured(true);
    s.ui.SetFocusedWidget(box);
    s.ui.StartScrub({100, 100});
    // Relative motion of (+150, +30) moves the scrub cursor to (250, 130), inside the window.
    EXPECT_TRUE(s.Send(Motion(0, 0, kLeftHeld, 150, 30)));
    ASSERT_FLOAT_EQ(s.ui.GetScrubPosition().x, 250.0f);
    ASSERT_FLOAT_EQ(s.ui.GetScrubPosition().y, 130.0f);
    s.ui.EndScrub();
    ASSERT_EQ(warps.size(), 1u);
    EXPECT_FLOAT_EQ(warps[0].x, 250.0f);
    EXPECT_FLOAT_EQ(warps[0].y, 130.0f);
}

// Shutting the UI down ends a running capture (the platform leaves relative mouse mode)
// and lets go of the glyph atlas and its entries.
TEST(UIInput, ShutdownEndsTheCaptureAndDropsTheAtlas) {
    InputUI s;
    std::vector<std::string> calls;
    UI::PlatformHooks hooks;
    hooks.relativeMouse = [&](bool on) { calls.push_back(on ? "relative on" : "relative off"); };
    s.ui.SetPlatformHooks(std::move(hooks));
    auto a = s.MakeWindow("a", 0, 0, 300, 300);
    auto box = s.Child<Inputbox>(*a, 100, 20);
    s.ui.LayoutWindows();
    s.ui.SetGameInputCaptured(true);
    s.ui.SetFocusedWidget(box);
    s.ui.StartScrub({100, 100});
    ASSERT_TRUE(s.ui.IsScrubbing());
    ASSERT_NE(s.ui.GetAtlas(), nullptr);
    calls.clear();
    s.ui.Shutdown();
    EXPECT_FALSE(s.ui.IsScrubbing()) << "the capture ends with the UI";
    EXPECT_EQ(calls, (std::vector<std::string>{"relative off"}));
    EXPECT_EQ(s.ui.GetAtlas(), nullptr) << "the atlas is dropped";
    EXPECT_EQ(s.ui.FindAtlasEntry("solid"), nullptr);
}

} // namespace
} // namespace yq::ui
