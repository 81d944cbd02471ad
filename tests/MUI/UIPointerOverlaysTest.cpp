// What the frame update does with the overlays that follow the pointer: the tooltip by the
// mouse and above a finger, the drag preview, the scrub cursor window and its cursor
// kind, and the slider's value bubble with its fade.

#include "MUI/UITypes.h"

#include "UIEventBuilders.h"
#include "UITestSupport.h"

#include "Core/System/SDLPlatform.h"
#include "Core/UI/Input.h"
#include "MUI/UIInputbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace yq::ui {
namespace {

using testevents::Motion;
using testevents::MouseButton;

double gNow = 0.0;

// A UI at scale 1 on an 800 x 600 window with its pointer steps on a fake clock.
struct OverlayUI {
    explicit OverlayUI(float scale = 1.0f) {
        test::EnsureUITypes();
        ui.SetAtlas(test::MakeTestAtlas());
        gNow = 10.0;
        ui.SetClock([] { return gNow; });
        ui.Update(800, 600);
        ui.ApplyScale(scale);
        ui.SetGameInputCaptured(true);
        window = ui.CreateWindow("w");
        window->SetHeader(false);
        window->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
    }
    ~OverlayUI() { ui.Shutdown(); }
    // One frame `dt` seconds after the last.
    void Frame(double dt = 0.016) {
        gNow += dt;
        ui.Update(800, 600);
    }
    bool Send(const sdl::Event& e) { return ui.HandleEvent(e); }
    // A finger at p in window pixels (the 800 x 600 window).
    static sdl::Event Finger(std::uint32_t type, TVector2<float> p) { return testevents::Finger(type, p.x / 800.0f, p.y / 600.0f); }
    static TVector2<float> Centre(const UIRect& r) { return {(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f}; }
    UI ui;
    std::shared_ptr<Window> window;
};

// ---- the tooltip ------------------------------------------------------------------------------

TEST(UIPointerOverlays, TheTooltipFollowsTheMouse) {
    OverlayUI s;
    std::shared_ptr<Widget> b = s.window->AddByType(301);
    b->frame.SetSize({200, 60}, UISizeType::Units, UISizeType::Units);
    b->tooltip = "hint";
    s.Frame();
    s.Send(Motion({50, 20}));
    ASSERT_EQ(s.ui.GetTooltipOwner(), b);
    s.Frame();
    const std::shared_ptr<Window>& tip = s.ui.GetOverlays().tooltip;
    ASSERT_TRUE(tip && tip->IsVisible());
    EXPECT_EQ(tip->frame.Pos, (TVector2<float>{66, 36}));
    EXPECT_EQ(tip->frame.Rect.x0, 66.0f) << "laid out where it was put";
    s.Send(Motion({120, 40}));
    s.Frame();
    EXPECT_EQ(tip->frame.Pos, (TVector2<float>{136, 56})) << "every frame by the pointer";
}

// While the input system holds the mouse in relative mode (a game's mouse look) the
// pointer is hidden: no tooltip shows, and one already shown stays where it was.
TEST(UIPointerOverlays, NoTooltipStepRunsWhileTheMouseIsRelative) {
    OverlayUI s;
    std::shared_ptr<Widget> b = s.window->AddByType(301);
    b->frame.SetSize({200, 60}, UISizeType::Units, UISizeType::Units);
    b->tooltip = "hint";
    s.Frame();
    s.Send(Motion({50, 20}));
    ASSERT_EQ(s.ui.GetTooltipOwner(), b);
    Input::Get().relativeMouseMode = true;
    s.Frame();
    const std::shared_ptr<Window>& tip = s.ui.GetOverlays().tooltip;
    EXPECT_FALSE(tip && tip->IsVisible()) << "shown while the mouse is relative";
    Input::Get().relativeMouseMode = false;
    s.Frame();
    ASSERT_TRUE(tip && tip->IsVisible()) << "shown once the mouse is back";
    EXPECT_EQ(tip->frame.Pos, (TVector2<float>{66, 36}));
    Input::Get().relativeMouseMode = true;
    s.Send(Motion({120, 40}));
    s.Frame();
    EXPECT_EQ(tip->frame.Pos, (TVector2<float>{66, 36})) << "moved while the mouse is relative";
    Input::Get().relativeMouseMode = false;
}

TEST(UIPointerOverlays, AFingersTooltipStandsAboveItInsideTheScreen) {
    struct Case {
        const char* what;
        float x, y;
        // Where the tip lands, given its laid-out size w x h: -1 for "centred on the
        // finger", else the expected left edge (0 at the left, 800 - w at the right).
        int left;
    };
    const Case cases[] = {
        {"in the middle", 400, 300, -1},
        {"at the left edge", 3, 300, 0},
        {"at the right edge", 797, 300, 1},
        {"at the top: not above the screen", 400, 5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OverlayUI s;
        s.window->frame.SetSize({800, 600}, UISizeType::Units, UISizeType::Units);
        std::shared_ptr<Widget> b = s.window->AddByType(301);
        b->frame.SetSize({800, 600}, UISizeType::Units, UISizeType::Units);
        b->tooltip = "a tooltip of some width";
        s.Frame();
        s.Send(OverlayUI::Finger(sdl::EVENT_FINGER_DOWN, {c.x, c.y}));
        ASSERT_EQ(s.ui.GetPressedWidget(), b);
        s.Frame(0.6);
        s.Frame(); // laid out at its size, then placed from it
        const std::shared_ptr<Window>& tip = s.ui.GetOverlays().tooltip;
        ASSERT_TRUE(tip && tip->IsVisible());
        const float w = tip->frame.SizePx.x, h = tip->frame.SizePx.y;
        ASSERT_GT(w, 0.0f);
        const float wantX = c.left < 0 ? std::round(c.x - w / 2) : (c.left == 0 ? 0.0f : 800.0f - w);
        const float wantY = std::max(std::round(c.y - h - 24.0f), 0.0f);
        EXPECT_EQ(tip->frame.PosPx, (TVector2<float>{wantX, wantY}));
        EXPECT_EQ(tip->frame.Rect.x0, wantX) << "its tree placed again from there";
        EXPECT_EQ(tip->frame.Rect.y0, wantY);
        s.Send(OverlayUI::Finger(sdl::EVENT_FINGER_UP, {c.x, c.y}));
    }
}

// ---- the drag preview -------------------------------------------------------------------------

TEST(UIPointerOverlays, TheDragPreviewFollowsThePointerOrTheFinger) {
    OverlayUI s;
    YQAny payload;
    payload.Set<std::string>("thing");
    s.ui.SetPointer({300, 200}, false);
    s.ui.StartDragNow(s.window, payload, {});
    s.Frame();
    const std::shared_ptr<Window>& preview = s.ui.GetOverlays().dragTooltip;
    ASSERT_TRUE(preview && preview->IsVisible());
    const TVector2<float> size = preview->frame.SizePx;
    ASSERT_GT(size.x, 0.0f);
    s.ui.SetPointer({400, 250}, false);
    s.Frame();
    EXPECT_EQ(preview->frame.Pos, (TVector2<float>{400 - size.x / 2, 250 - size.y / 2}));
    // A finger: the preview stands on the touch point.
    s.Send(OverlayUI::Finger(sdl::EVENT_FINGER_MOTION, {100, 120}));
    s.Frame();
    EXPECT_EQ(preview->frame.Pos, (TVector2<float>{100 - size.x / 2, 120 - size.y / 2}));
    s.ui.EndDrag();
    s.Frame();
    EXPECT_FALSE(preview->IsVisible());
}

// ---- scrubbing --------------------------------------------------------------------------------

TEST(UIPointerOverlays, TheScrubCursorWindowStandsInForTheHiddenPointer) {
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        OverlayUI s(scale);
        s.Frame();
        EXPECT_EQ(s.ui.FindWindow(OverlayWindows::kScrubCursorName), nullptr) << "made on first use";
        s.ui.StartScrub({200, 150});
        s.Frame();
        const std::shared_ptr<Window>& cursor = s.ui.GetOverlays().scrubCursor;
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(s.ui.FindWindow(OverlayWindows::kScrubCursorName), cursor);
        EXPECT_TRUE(cursor->IsVisible());
        EXPECT_TRUE(cursor->noInput);
        EXPECT_FALSE(cursor->HasHeader());
        EXPECT_FALSE(cursor->enableShadow);
        EXPECT_EQ(s.ui.GetWindowStack().back(), cursor);
        EXPECT_EQ(cursor->frame.Size, (TVector2<float>{24 / scale, 10 / scale})) << "12 x 5 units at scale 2";
        EXPECT_EQ(cursor->frame.SizePx, (TVector2<float>{24, 10}));
        EXPECT_EQ(cursor->frame.PosPx, (TVector2<float>{188, 145})) << "centred on the scrub place";
        EXPECT_EQ(cursor->frame.Rect.x0, 188.0f);
        // The relative motion moves the scrub place and the cursor with it.
        s.Send(Motion({0, 0}, 1, {30, -20}));
        s.Frame();
        EXPECT_EQ(cursor->frame.PosPx, (TVector2<float>{218, 125}));
        s.ui.EndScrub();
        s.Frame();
        EXPECT_FALSE(cursor->IsVisible());
    }
}

class BoxScrub : public ::testing::Test {
protected:
    BoxScrub() {
        box = s.window->AddChild<Inputbox>();
        box->ChangeInputType(Inputbox::kInt);
        box->SetPrefixLabel("X");
        box->frame.SetSize({300, 40}, UISizeType::Units, UISizeType::Units);
        other = s.window->AddByType(301);
        other->frame.SetSize({300, 40}, UISizeType::Units, UISizeType::Units);
        s.Frame();
    }
    OverlayUI s;
    std::shared_ptr<Inputbox> box;
    std::shared_ptr<Widget> other;
};

TEST_F(BoxScrub, AScrubShowsTheHorizontalArrowsUntilItEnds) {
    UIFrame* label = box->GetPrefixFrame();
    ASSERT_NE(label, nullptr);
    ASSERT_GT(label->Rect.x1, label->Rect.x0) << "the number box shows its prefix";
    const TVector2<float> at = OverlayUI::Centre(label->Rect);
    s.Send(Motion(at));
    EXPECT_EQ(s.ui.GetCursorCode(), 9) << "the prefix of a number box";
    // The box reads the held buttons from the UI's own events.
    s.Send(MouseButton(true, at));
    ASSERT_TRUE(s.ui.scrub.armed);
    // Past the threshold: the scrub runs and shows the arrows.
    s.Send(Motion(at, 1, {6, 0}));
    ASSERT_TRUE(s.ui.scrub.active);
    EXPECT_EQ(s.ui.GetCursorCode(), 9);
    // Passing over other widgets keeps them.
    s.ui.SetHoveredWidget(other, &other->frame);
    EXPECT_EQ(s.ui.GetCursorCode(), 9);
    s.ui.SetHoveredWidget(nullptr);
    EXPECT_EQ(s.ui.GetCursorCode(), 9);
    // The release ends it; the cursor is the frame's under the pointer again.
    const TVector2<float> over = OverlayUI::Centre(other->frame.Rect);
    s.Send(MouseButton(false, over));
    EXPECT_FALSE(s.ui.scrub.active);
    EXPECT_FALSE(s.ui.IsScrubbing());
    EXPECT_EQ(s.ui.GetCursorCode(), 1);

    // A right-button scrub starts over the text, under its beam, and turns to the arrows
    // once it runs.
    const TVector2<float> text{box->frame.Rect.x1 - 20, OverlayUI::Centre(box->frame.Rect).y};
    s.Send(Motion(text));
    EXPECT_EQ(s.ui.GetCursorCode(), 3);
    s.ui.SetHeldButtons(1u << 2);
    box->BeginRightButtonScrub(&box->frame, text);
    box->FireMouseMove(&box->frame, {text.x + 6, text.y});
    s.ui.SetHeldButtons(0);
    ASSERT_TRUE(s.ui.scrub.active);
    EXPECT_EQ(s.ui.GetCursorCode(), 9);
    box->FirePressCancel();
}

// ---- the slider bubble ------------------------------------------------------------------------

class Bubble : public ::testing::Test {
protected:
    Bubble() {
        for (std::shared_ptr<Slider>* slot : {&a, &b}) {
            std::shared_ptr<Slider> sl = s.window->AddChild<Slider>();
            sl->frame.SetSize({300, 40}, UISizeType::Units, UISizeType::Units);
            sl->frame.SetEndLine(true);
            *slot = sl;
        }
        a->value = {0.25f, 0.0f};
        b->value = {0.75f, 0.0f};
        s.window->MarkDirty();
        s.Frame();
        s.Frame();
    }
    TVector2<float> ThumbOf(const Slider& sl) const { return OverlayUI::Centre(sl.ThumbHolderFrame().Rect); }
    const std::shared_ptr<Window>& BubbleWindow() const { return s.ui.GetOverlays().sliderBubble; }
    OverlayUI s;
    std::shared_ptr<Slider> a, b;
};

TEST_F(Bubble, HoveringAThumbFadesTheValueInAboveIt) {
    EXPECT_EQ(BubbleWindow(), nullptr) << "made on first use";
    s.Send(Motion(ThumbOf(*a)));
    ASSERT_EQ(s.ui.GetHoveredWidget(), a);
    // The first step of the fade: 13 a second, 0.016 s.
    s.Frame();
    ASSERT_NE(BubbleWindow(), nullptr);
    EXPECT_EQ(s.ui.FindWindow(OverlayWindows::kSliderBubbleName), BubbleWindow());
    EXPECT_EQ(s.ui.GetBubbleSlider(), a);
    EXPECT_NEAR(s.ui.GetBubbleFade(), 13.0f * 0.016f, 1e-4f);
    EXPECT_TRUE(BubbleWindow()->IsVisible());
    std::string text;
    TVector2<float> anchor;
    ASSERT_TRUE(a->GetBubbleText(text, anchor));
    EXPECT_EQ(s.ui.GetOverlays().sliderBubbleLabel->GetText(), text);
    // A long frame counts 0.05 s at most: full after a few.
    s.Frame(1.0);
    EXPECT_NEAR(s.ui.GetBubbleFade(), 13.0f * (0.016f + 0.05f), 1e-4f);
    for (int i = 0; i < 3; ++i)
        s.Frame(0.05);
    EXPECT_EQ(s.ui.GetBubbleFade(), 1.0f);
    // Faded in: the border colour, white text, the arrow a quarter of its height, and
    // standing 20 pixels above the thumb's top centre.
    const Window& w = *BubbleWindow();
    EXPECT_EQ(w.frame.GlyphColorShown, s.ui.GetStyle().InputBorder);
    EXPECT_EQ(s.ui.GetOverlays().sliderBubbleLabel->GetTextColor(), (Colori{255, 255, 255, 255}));
    const float width = w.frame.SizePx.x, height = w.frame.SizePx.y;
    EXPECT_FLOAT_EQ(w.draw.arrowHeight, height * 0.25f);
    EXPECT_EQ(w.draw.arrowColor, s.ui.GetStyle().InputBorder);
    EXPECT_EQ(w.frame.PosPx, (TVector2<float>{std::round(anchor.x - width / 2), std::round(anchor.y - height - 20)}));
    EXPECT_EQ(w.frame.Rect.y0, w.frame.PosPx.y);
    // Off the thumb: it fades out and hides, then lets go of the slider.
    s.Send(Motion({a->frame.Rect.x1 - 2, a->frame.Rect.y0 + 2}));
    ASSERT_EQ(s.ui.GetHoveredWidget(), a) << "still over the slider, not its thumb";
    s.Frame(0.05);
    EXPECT_NEAR(s.ui.GetBubbleFade(), 1.0f - 0.65f, 1e-4f);
    EXPECT_TRUE(BubbleWindow()->IsVisible());
    s.Frame(0.05);
    EXPECT_EQ(s.ui.GetBubbleFade(), 0.0f);
    EXPECT_FALSE(BubbleWindow()->IsVisible());
    s.Frame(0.05);
    EXPECT_EQ(s.ui.GetBubbleSlider(), nullptr);
}

TEST_F(Bubble, AnotherSlidersThumbRestartsTheFadeAndAPressKeepsIt) {
    s.Send(Motion(ThumbOf(*a)));
    s.Frame();
    s.Frame(0.05);
    ASSERT_GT(s.ui.GetBubbleFade(), 0.5f);
    s.Send(Motion(ThumbOf(*b)));
    s.Frame();
    EXPECT_EQ(s.ui.GetBubbleSlider(), b);
    EXPECT_EQ(s.ui.GetBubbleFade(), 0.0f) << "restarted, not advanced in the frame it changed";
    s.Frame();
    EXPECT_NEAR(s.ui.GetBubbleFade(), 13.0f * 0.016f, 1e-4f);
    // Pressed, the bubble stays wherever the pointer goes.
    s.Send(MouseButton(true, ThumbOf(*b)));
    ASSERT_EQ(s.ui.GetPressedWidget(), b);
    s.Send(Motion({790, 590}, 1));
    s.Frame(0.05);
    EXPECT_EQ(s.ui.GetBubbleSlider(), b);
    EXPECT_GT(s.ui.GetBubbleFade(), 13.0f * 0.016f);
    s.Send(MouseButton(false, {790, 590}));
}

TEST_F(Bubble, ADisabledHiddenValueOrTornDownSliderShowsNone) {
    struct Case {
        const char* what;
        std::function<void(Slider&)> spoil;
    };
    const Case cases[] = {
        {"disabled", [](Slider& sl) { sl.enabled = false; }},
        {"its value hidden", [](Slider& sl) { sl.showValue = false; }},
        {"two-dimensional", [](Slider& sl) { sl.scalars = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil(*a);
        s.Send(Motion(ThumbOf(*a)));
        s.Frame();
        EXPECT_EQ(s.ui.GetBubbleSlider(), nullptr);
        EXPECT_TRUE(BubbleWindow() == nullptr || !BubbleWindow()->IsVisible());
        a->enabled = true;
        a->showValue = true;
        a->scalars = 1;
        s.Send(Motion({790, 590}));
        s.Frame();
    }
    // The slider goes while its bubble shows: the bubble lets go of it and fades.
    s.Send(Motion(ThumbOf(*a)));
    s.Frame();
    ASSERT_EQ(s.ui.GetBubbleSlider(), a);
    s.window->RemoveChild(a);
    EXPECT_EQ(s.ui.GetBubbleSlider(), nullptr);
    s.Frame(0.05);
    s.Frame(0.05);
    EXPECT_FALSE(BubbleWindow()->IsVisible());
}

// A slider drawn away from its layout place (a paint translate, as an animated panel
// gives): the pointer over the thumb where it is drawn shows the bubble, and the
// bubble stands above that drawn thumb.
TEST_F(Bubble, AMovedSlidersBubbleFollowsTheThumbWhereItIsDrawn) {
    // UI units, pixels at scale 1; clear of the slider below it.
    const TVector2<float> shift{350.0f, 0.0f};
    s.window->frame.SetSize({800, 600}, UISizeType::Units, UISizeType::Units);
    a->frame.SetTranslate(shift);
    s.window->MarkDirty();
    s.Frame();
    s.Frame();
    const UIRect& laid = a->ThumbHolderFrame().Rect;
    const TVector2<float> drawnCentre{(laid.x0 + laid.x1) * 0.5f + shift.x, (laid.y0 + laid.y1) * 0.5f + shift.y};
    // The anchor is the drawn thumb's top centre.
    std::string text;
    TVector2<float> anchor;
    ASSERT_TRUE(a->GetBubbleText(text, anchor));
    const float side = std::min(laid.x1 - laid.x0, laid.y1 - laid.y0);
    EXPECT_FLOAT_EQ(anchor.x, drawnCentre.x);
    EXPECT_FLOAT_EQ(anchor.y, drawnCentre.y - side / 2.0f);
    s.Send(Motion(drawnCentre));
    ASSERT_EQ(s.ui.GetHoveredWidget(), a) << "the hit test takes the translate";
    s.Frame();
    EXPECT_EQ(s.ui.GetBubbleSlider(), a) << "the pointer is over the drawn thumb column";
    EXPECT_TRUE(BubbleWindow() != nullptr && BubbleWindow()->IsVisible());
    // The pointer over the thumb's layout place, away from anything drawn there, shows none.
    s.Send(Motion({(laid.x0 + laid.x1) * 0.5f, (laid.y0 + laid.y1) * 0.5f}));
    EXPECT_NE(s.ui.GetHoveredWidget(), a);
}

} // namespace
} // namespace yq::ui
