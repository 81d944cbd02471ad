// The slider: its layout from the value, the pointer mapping, values from scripts with
// their clamps, the bubble, the hover look, its Lua members and its records; empty,
// reversed and zero-travel ranges.

#include "MUI/UISlider.h"

#include "UIEventBuilders.h"
#include "UITestSupport.h"
#include "UIValueTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace yq::ui {
namespace {

// A slider is driven in three ways and its frames, stored value and event log are compared with
// worked numbers. Tests write its fields and call UpdateLayout, run Lua text against the global s,
// or fire press and move handlers directly. Each test gets a new 200 by 20 slider whose value
// changes are logged through "OnChange". TakeLog returns the log and empties it, so a test that
// has already caused events calls it once before the part it measures. RoutedSliderTest further
// down reuses this setup but sends platform events through the UI.
class SliderTest : public test::ValueWidgetTest {
protected:
    // The global s has to be set before a test passes Lua text to Run, Eval or Error. Place gives
    // the slider a size by hand, so the tests can call UpdateLayout without a window layout.
    SliderTest() {
        s = window->AddChild<Slider>();
        s->SetEvent(WidgetEvent::OnValueChange, "OnChange");
        SetGlobal("s", s);
        Place(*s, 0, 0, 200, 20);
    }
    const UIStyle& Style() { return GetUIStyle(&ui); }
    std::shared_ptr<Slider> s;
};

TEST_F(SliderTest, LayoutFollowsTheValue) {
    struct Case {
        float height, value;
        float holderX, discSize, discY, trackH, trackY, fillW, ring;
    };
    // With a disc of 20 the holder travels 200 - 20 = 180, so value 0.5 puts it at 90, and the
    // fill ends at the disc's centre, 90 + 10 = 100. The track is centred: (20 - 12) / 2 = 4. At
    // height 8 both disc and track shrink to 8, and the fill at value 0 is half a disc, 4. The
    // ring is 0.13 of the disc: 2.6 for 20 and 1.04 for 8.
    for (const Case& c : {Case{20, 0.0f, 0, 20, 0, 12, 4, 10, 2.6f}, Case{20, 0.5f, 90, 20, 0, 12, 4, 100, 2.6f},
                          Case{20, 1.0f, 180, 20, 0, 12, 4, 190, 2.6f}, Case{8, 0.0f, 0, 8, 0, 8, 0, 4, 1.04f}}) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " value " << c.value);
        Place(*s, 0, 0, 200, c.height);
        s->value.x = c.value;
        s->UpdateLayout();
        EXPECT_EQ(s->ThumbHolderFrame().Pos.x, c.holderX);
        EXPECT_EQ(s->ThumbFrame().Size, (TVector2<float>{c.discSize, c.discSize}));
        EXPECT_EQ(s->ThumbFrame().Pos.y, c.discY);
        EXPECT_EQ(s->TrackFrame().Size.y, c.trackH);
        EXPECT_EQ(s->TrackFrame().Pos.y, c.trackY);
        EXPECT_FLOAT_EQ(s->FillFrame().Size.x, c.fillW);
        EXPECT_FLOAT_EQ(s->ThumbFrame().BorderWidth, c.ring);
    }
    // UpdateLayout leaves the frames alone when there is no height, so the disc still has the 8 of
    // the last case above. Reordering the cases would change the figure expected here.
    Place(*s, 0, 0, 200, 0);
    s->value.x = 0.0f;
    s->UpdateLayout();
    EXPECT_EQ(s->ThumbHolderFrame().Pos.x, 0) << "no height: nothing changes";
    EXPECT_EQ(s->ThumbFrame().Size.x, 8);
}

// A value a script sets before the first layout (no size known yet) is shown once the
// layout sized the slider, and again after its size changes.
TEST_F(SliderTest, TheLayoutPlacesTheThumbOfAValueSetBeforeIt) {
    ui.Update(800, 600);
    // At scale 1 a unit is a pixel, so the laid-out rectangles can be compared with plain unit
    // figures.
    ui.ApplyScale(1.0f);
    std::shared_ptr<Slider> fresh = window->AddChild<Slider>();
    fresh->frame.SetSize({200, 20}, UISizeType::Units, UISizeType::Units);
    SetGlobal("f", fresh);
    // The range has to come first: a script's value is clamped when it is set, and against the
    // starting range of 0 to 1 the 40 would be stored as 1.
    Run("f.range = Vec2(0, 100) f.value = 40");
    ui.LayoutWindows();
    // Measured from the slider's own left edge, so the result does not depend on where the window
    // layout puts the slider.
    const auto thumbAt = [&] { return fresh->ThumbHolderFrame().Rect.x0 - fresh->frame.Rect.x0; };
    EXPECT_EQ(thumbAt(), 72.0f) << "40 % of the 180 units the thumb travels";
    // The fill reaches the thumb's centre: 72 + 10 = 82.
    EXPECT_EQ(fresh->FillFrame().Rect.x1 - fresh->FillFrame().Rect.x0, 82.0f);
    fresh->frame.SetSize({300, 20}, UISizeType::Units, UISizeType::Units);
    ui.LayoutWindows();
    EXPECT_EQ(thumbAt(), 112.0f) << "40 % of 280";
    // Laid out again with nothing changed, the slider asks for no further stage.
    EXPECT_FALSE(fresh->OnFrameLaidOut(fresh->frame));
}

TEST_F(SliderTest, ThePointerMapsAlongTheThumbsTravel) {
    struct Case {
        float x;
        float value;
    };
    // The pointer stands for the thumb's centre, which runs from 10 to 190: x = 100 gives (100 -
    // 10) / 180 = 0.5. Positions outside that stretch are held at the ends.
    for (const Case& c : {Case{10, 0}, Case{-50, 0}, Case{190, 1}, Case{400, 1}, Case{100, 0.5f}}) {
        s->FirePressStart(nullptr, {c.x, 10}, 1);
        EXPECT_FLOAT_EQ(s->value.x, c.value) << c.x;
        // Ends the press without a release, so the next case starts as a new press and not as part
        // of this one.
        s->FirePressCancel();
    }
    // Throws away the changes logged by the cases above, leaving the log to the press and the move
    // that follow.
    TakeLog();
    s->FirePressStart(nullptr, {100, 10}, 1);
    s->FireMouseMove(nullptr, {190, 10});
    EXPECT_EQ(s->value.x, 1.0f);
    EXPECT_EQ(TakeLog(), "change Slider 0.5|change Slider 1.0") << "every press and move reports";
    s->FirePress(nullptr, {190, 10});
    s->FireMouseMove(nullptr, {10, 10});
    EXPECT_EQ(s->value.x, 1.0f) << "moves without a press do nothing";
}

// Empty, reversed and zero-travel ranges never divide by zero.
TEST_F(SliderTest, DegenerateRangesAndTravel) {
    // Both ends are equal, so the value's share of the range would be 0 / 0. The layout has to
    // fall back to the start, and a press far along the track can still give nothing but 3.
    s->range = {3, 3};
    s->value.x = 3;
    s->UpdateLayout();
    EXPECT_EQ(s->ThumbHolderFrame().Pos.x, 0) << "an empty range keeps the thumb at the start";
    EXPECT_TRUE(std::isfinite(s->FillFrame().Size.x));
    s->FirePressStart(nullptr, {150, 10}, 1);
    EXPECT_EQ(s->value.x, 3.0f);
    s->FirePressCancel();

    // The frame exactly one thumb wide: the pointer on the thumb's centre gives min.
    s->range = {0, 1};
    // Width minus thumb is 20 - 20 = 0, so the pointer has no travel to be divided by. The frame
    // is just as low as it is wide, which is why the second component is checked for NaN as well.
    Place(*s, 0, 0, 20, 20);
    s->FirePressStart(nullptr, {10, 10}, 1);
    EXPECT_EQ(s->value.x, 0.0f);
    EXPECT_FALSE(std::isnan(s->value.y));
    s->FirePressCancel();

    // min above max: a script's value is clamped between the smaller and the larger end.
    s->range = {5, -5};
    Run("s.value = 7.5");
    EXPECT_EQ(s->value.x, 5.0f);
    Run("s.value = -9");
    EXPECT_EQ(s->value.x, -5.0f);
    Run("s.value = 1.5");
    EXPECT_EQ(s->value.x, 1.5f);
}

TEST_F(SliderTest, ValuesFromScripts) {
    s->range = {0.5f, 6.9f};
    struct Case {
        const char* lua;
        float stored;
    };
    // Lua integers and floats are clamped differently. An integer is held between the ends
    // truncated toward zero, 0 and 6, so 7 becomes 6 and 0 stays 0 although the range starts at
    // 0.5. A float is held between the exact ends, so 7.0 becomes 6.9 and 0.0 becomes 0.5. NaN
    // gives the lower end.
    for (const Case& c : {Case{"7", 6}, Case{"0", 0}, Case{"7.0", 6.9f}, Case{"0.0", 0.5f}, Case{"0/0", 0.5f},
                          Case{"math.huge", 6.9f}, Case{"-math.huge", 0.5f}, Case{"3.25", 3.25f},
                          Case{"math.mininteger", 0}}) {
        Run(std::string("s.value = ") + c.lua);
        EXPECT_FLOAT_EQ(s->value.x, c.stored) << c.lua;
    }
    EXPECT_EQ(TakeLog(), "") << "a script's value fires nothing";
    EXPECT_NE(Error("s.value = '3'").find("Slider::SetValue: invalid type"), std::string::npos);
    EXPECT_NE(Error("s.value = nil").find("Slider::SetValue: nil value"), std::string::npos);
    EXPECT_NE(Error("s.value = Vec2(1, 1)").find("Slider::SetValue: invalid type"), std::string::npos);

    // The number of scalars decides which Lua type is accepted: with one, a Vec2 is refused above,
    // and with two, a plain number is refused.
    Run("s.range = Vec2(0, 1) s.scalars = 2");
    EXPECT_NE(Error("s.value = 0.5").find("Slider::SetValue: invalid type"), std::string::npos);
    // Each component is clamped by itself: 2 comes down to 1 and -1 comes up to 0.
    Run("s.value = Vec2(2, -1)");
    EXPECT_EQ(s->value, (TVector2<float>{1, 0}));
    // Both sides go through Eval, so the check does not depend on how a Vec2 is printed.
    EXPECT_EQ(Eval("s.value"), Eval("Vec2(1, 0)"));
    Run("s.scalars = 3");
    EXPECT_EQ(s->scalars, 2) << "only 1 or 2";
}

TEST_F(SliderTest, IntegerValueAndBubbleTexts) {
    s->integer = true;
    s->range = {0, 10};
    // The field keeps the fraction even for an integer slider. Reading it from a script cuts 2.6
    // to 2, while the bubble rounds it to 3, so the two can differ for the same stored value.
    s->value.x = 2.6f;
    EXPECT_EQ(Eval("s.value"), "2") << "truncated toward zero";
    std::string text;
    TVector2<float> anchor;
    ASSERT_TRUE(s->GetBubbleText(text, anchor));
    EXPECT_EQ(text, "3");
    s->value.x = 1e30f;
    EXPECT_EQ(Eval("s.value"), "9223372036854775807") << "beyond 64 bits: the nearest limit";
    s->value.x = std::nanf("");
    EXPECT_EQ(Eval("s.value"), "0") << "NaN gives 0";

    s->integer = false;
    struct Case {
        float a, b, v;
        const char* text;
    };
    // The range sets the number of decimals: 0 to 1 and -1 to 1 show two, 0 to 2.5 and 0 to 100
    // show one. 1.25 is exact in binary, so one decimal is a true tie, and it comes out as 1.2.
    for (const Case& c : {Case{0, 1, 0.5f, "0.50"}, Case{-1, 1, 0.25f, "0.25"}, Case{0, 2.5f, 1.25f, "1.2"},
                          Case{0, 100, 42, "42.0"}}) {
        s->range = {c.a, c.b};
        s->value.x = c.v;
        ASSERT_TRUE(s->GetBubbleText(text, anchor));
        EXPECT_EQ(text, c.text);
    }
    s->showValue = false;
    EXPECT_FALSE(s->GetBubbleText(text, anchor));
    s->showValue = true;
    s->scalars = 2;
    EXPECT_FALSE(s->GetBubbleText(text, anchor)) << "a pad shows no bubble";
}

TEST_F(SliderTest, PointerOverTheThumbColumn) {
    // The rectangle is set by hand, so no layout is needed. The point (90, 20) lies on the left
    // and the lower edge at once, and 111 is one past the right edge.
    s->ThumbHolderFrame().SetRect(UIRect{90, 0, 110, 20});
    EXPECT_TRUE(s->IsPointerOverThumb({90, 20})) << "edges included";
    EXPECT_FALSE(s->IsPointerOverThumb({111, 10}));
    // With two scalars even the middle of the thumb's rectangle does not count as over the thumb.
    s->scalars = 2;
    EXPECT_FALSE(s->IsPointerOverThumb({100, 10}));
}

TEST_F(SliderTest, HoverTintsFillAndRing) {
    // No colours are set yet, so hovering takes the style's hover colour for both the fill and the
    // ring.
    s->OnHover();
    EXPECT_EQ(s->FillFrame().GlyphColor, Style().ButtonBgHover);
    EXPECT_EQ(s->ThumbFrame().BorderColor, Style().ButtonBgHover);
    // Colours set during a hover show at once, in their hovered form. The fill goes from 100 to
    // 128 and its alpha from 200 to 210, about 18 % of the way to 255 in both, so white has no
    // room left and stays as it is.
    Run("s.fillColor = Color(100/255, 100/255, 100/255, 200/255) s.thumbBorderColor = Color(1, 1, 1, 1)");
    EXPECT_EQ(s->FillFrame().GlyphColor, (Colori{128, 128, 128, 210}));
    EXPECT_EQ(s->ThumbFrame().BorderColor, (Colori{255, 255, 255, 255}));
    // An explicit hover colour replaces the lightened fill colour. Once the hover ends, the fill's
    // own colour returns unchanged.
    Run("s.hoverColor = Color(1, 0, 0, 1)");
    EXPECT_EQ(s->FillFrame().GlyphColor, (Colori{255, 0, 0, 255}));
    s->OnHoverEnd();
    EXPECT_EQ(s->FillFrame().GlyphColor, (Colori{100, 100, 100, 200}));
}

TEST_F(SliderTest, TypeNoValueAndDestroyed) {
    EXPECT_NE(Error("s.sliderType = 'transparent'").find("Slider::SetSliderType - invalid type: transparent"),
              std::string::npos);
    // Type 2 takes the track frame out of the slider. The number is accepted, whereas the
    // lower-case name above raises an error.
    Run("s.sliderType = 2");
    EXPECT_FALSE(s->TrackFrame().IsAttached());
    // A boolean is neither a name nor a number and leaves the type at 2.
    Run("s.sliderType = true");
    EXPECT_EQ(s->sliderType, 2);
    Run("s.value = NoValue");
    EXPECT_FALSE(s->ThumbHolderFrame().IsAttached());
    EXPECT_FALSE(s->FillFrame().IsAttached());
    Run("s.value = 0.3");
    EXPECT_TRUE(s->ThumbHolderFrame().IsAttached());
    // A slider that shows "no value" unfocused shows its thumb again on focus.
    s->SetShowNoValue(true);
    s->FireFocusEnd();
    EXPECT_FALSE(s->ThumbHolderFrame().IsAttached());
    // Cleared first, so that a set flag afterwards can only come from FireFocus.
    window->dirty = false;
    s->FireFocus();
    EXPECT_TRUE(s->ThumbHolderFrame().IsAttached());
    EXPECT_TRUE(window->dirty) << "the thumb and the fill come back into the layout";
    // The fixture's pointer still holds the slider, so it is the removal from the window, not the
    // end of the object's life, that makes script access fail.
    window->RemoveChild(s);
    EXPECT_NE(Error("s.value = 1").find("Object is destroyed"), std::string::npos);
    EXPECT_NE(Error("local _ = s.range").find("Object is destroyed"), std::string::npos);
}

TEST_F(SliderTest, RecordsAtEveryVersion) {
    s->sliderType = 2;
    s->scalars = 2;
    s->integer = true;
    s->range = {-4, 8};
    s->thumbSize = 14;
    s->showValue = false;
    // Just one colour is set, so the copy also has to show that an unset colour stays unset after
    // reading.
    s->SetColor(s->hoverColor, {1, 2, 3, 4});
    XFile out;
    s->Save(out);
    Slider copy;
    XFile in(out.Data());
    copy.Load(in);
    EXPECT_EQ(copy.sliderType, 2);
    EXPECT_EQ(copy.scalars, 2);
    EXPECT_TRUE(copy.integer);
    EXPECT_EQ(copy.range, (Rangef{-4, 8}));
    EXPECT_EQ(copy.thumbSize, 14);
    EXPECT_FALSE(copy.showValue);
    EXPECT_TRUE(copy.hoverColor.set);
    EXPECT_EQ(copy.hoverColor.color, (Colori{1, 2, 3, 4}));
    EXPECT_FALSE(copy.trackColor.set);

    // A version 1 record is written by hand: three single bytes, the two ends of the range as
    // floats, then the base Widget record. This order is what Load has to follow for that version.
    XFile v1;
    v1.SaveTypeVer(Slider::kTypeId, 1);
    v1.Save(std::uint8_t{2});
    v1.Save(std::uint8_t{1});
    v1.Save(std::uint8_t{0});
    v1.Save(1.0f);
    v1.Save(9.0f);
    Widget().Save(v1);
    Slider old;
    // A value that is no default makes it visible if Load resets a setting the old record does not
    // hold.
    old.thumbSize = 33;
    XFile in1(v1.Data());
    old.Load(in1);
    EXPECT_EQ(old.range, (Rangef{1, 9}));
    EXPECT_EQ(old.thumbSize, 33) << "version 1 leaves the later settings";

    // Settings at their defaults are left out of keyed records, but the range is written even for
    // a new slider.
    XNode plain;
    Slider fresh;
    fresh.Serialize(plain);
    for (const char* key : {"SliderType", "Scalars", "Integer", "ThumbSize", "ShowValue", "TrackColor"})
        EXPECT_EQ(plain.FindChild(key), nullptr) << key;
    EXPECT_NE(plain.FindChild("Range"), nullptr);

    XNode node;
    s->Serialize(node);
    // Serialize both writes and reads, depending on the node's mode, so the node just written is
    // switched to reading before it is used again.
    test::SetReading(node);
    Slider keyed;
    keyed.Serialize(node);
    EXPECT_EQ(keyed.sliderType, 2);
    EXPECT_EQ(keyed.scalars, 2);
    EXPECT_EQ(keyed.range, (Rangef{-4, 8}));
    EXPECT_EQ(keyed.thumbSize, 14);
    EXPECT_TRUE(keyed.hoverColor.set);
    EXPECT_EQ(keyed.hoverColor.color, (Colori{1, 2, 3, 4}));
}

// A stored slider type is read by name: a name the type does not know keeps the type
// the slider had, an absent key gives Normal.
TEST_F(SliderTest, AnUnknownStoredTypeNameKeepsTheType) {
    struct Case {
        const char* stored; // nullptr: no key
        std::uint8_t before, after;
    };
    // Names are matched with their case, so "transparent" is as unknown as "Bogus". The unknown
    // name is tried from both types, since from type 1 alone, keeping the type and falling back to
    // Normal would look the same.
    const Case cases[] = {
        {"Transparent", 1, 2}, {"Normal", 2, 1},      {nullptr, 2, 1},
        {"Bogus", 2, 2},       {"transparent", 2, 2}, {"Bogus", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored != nullptr ? c.stored : "(absent)");
        XNode node;
        // A default slider writes no SliderType key, so the child added below is the one that gets
        // read, and without it the key is truly absent.
        Slider().Serialize(node);
        if (c.stored != nullptr)
            node.AddChild("SliderType")->SetString(c.stored);
        test::SetReading(node);
        Slider keyed;
        keyed.sliderType = c.before;
        keyed.Serialize(node);
        EXPECT_EQ(keyed.sliderType, c.after);
    }
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// The slider on a laid-out window, given focus and pressed by the platform's own pointer
// events through the UI's routing.
class RoutedSliderTest : public SliderTest {
protected:
    // The base constructor has already built the slider and its handlers. The header and position
    // are changed before the window is marked dirty and updated, because the tests below take
    // their pointer positions from the slider's rectangle.
    RoutedSliderTest() {
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(800, 600);
        ui.SetGameInputCaptured(true);
        window->SetHeader(false);
        window->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
        s->SetEvent(WidgetEvent::OnPressStart, "OnStart");
        window->MarkDirty();
        ui.Update(800, 600);
        ui.Update(800, 600);
    }
    bool Send(const sdl::Event& e) { return ui.HandleEvent(e); }
};

// "No value" hides the thumb and the fill only while the slider has no focus: set while
// it is focused, they stay until the focus leaves.
TEST_F(RoutedSliderTest, NoValueSetWhileFocusedHidesThumbAndFillOnlyWhenFocusLeaves) {
    using testevents::MouseButton;
    const UIRect r = s->frame.Rect;
    // Without a width the computed point would not lie inside the slider, and the press could not
    // give it focus.
    ASSERT_GT(r.x1, r.x0);
    const TVector2<float> at{(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f};
    Send(testevents::Motion(at));
    Send(MouseButton(true, at));
    Send(MouseButton(false, at));
    ASSERT_EQ(ui.GetFocusedWidget(), s) << "the press gave it focus";
    Run("s.value = NoValue");
    EXPECT_TRUE(s->ThumbHolderFrame().Visible) << "focused: the thumb stays";
    EXPECT_TRUE(s->FillFrame().Visible) << "focused: the fill stays";
    // Dropping the focus is all that happens here, so the value set earlier must have been
    // remembered for the hidden look to appear now.
    ui.SetFocusedWidget(nullptr);
    EXPECT_FALSE(s->ThumbHolderFrame().Visible) << "unfocused: the no-value look";
    EXPECT_FALSE(s->FillFrame().Visible);
}

// A press on the track far from the thumb moves the thumb there at once and reports the
// value before the press start.
TEST_F(RoutedSliderTest, APressOnTheTrackMovesTheThumbThereAndReportsFirst) {
    using testevents::MouseButton;
    const UIRect r = s->frame.Rect;
    const float y = (r.y0 + r.y1) * 0.5f;
    // The thumb centre travels from half a thumb (10 units, in whole pixels) after the
    // start to half a thumb before the end.
    const float half = std::round(10.0f * s->frame.GetUIScale());
    // This is the thumb's travel run backwards. For a slider from 0 to 200 at scale 1 it gives 10
    // + 0.75 x 180 = 145, and the press has to turn that back into 0.75.
    const float x = r.x0 + half + 0.75f * ((r.x1 - half) - (r.x0 + half));
    TakeLog();
    Send(testevents::Motion({x, y}));
    Send(MouseButton(true, {x, y}));
    EXPECT_NEAR(s->value.x, 0.75f, 1e-5f);
    // The order in the log matters: a handler for the press start already finds the new value in
    // the slider.
    EXPECT_EQ(TakeLog(), "change Slider 0.75|start Slider");
    Send(MouseButton(false, {x, y}));
    EXPECT_EQ(TakeLog(), "") << "a release reports nothing more";
}

} // namespace
} // namespace yq::ui
