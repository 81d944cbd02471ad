// The checkbox: clicks and the knob drag of the switch, its easing, the look of each
// type and of "no value", its Lua members and its records at every version.

#include "MUI/UICheckbox.h"

#include "UIEventBuilders.h"
#include "UITestSupport.h"
#include "UIValueTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

namespace yq::ui {
namespace {

// Drives one checkbox in a test window and compares its value, the colour and place of its mark,
// and the log its script handlers write. The fixture binds the events to handler names and
// publishes the box to Lua as c, so tests can act through direct calls or script lines and see the
// same object. TakeLog also empties the log, so each comparison covers what happened since the
// last one. The later fixture builds on this one and sends platform events through the UI to a
// laid-out window.
class CheckboxTest : public test::ValueWidgetTest {
protected:
    CheckboxTest() {
        box = window->AddChild<Checkbox>();
        box->SetEvent(WidgetEvent::OnValueChange, "OnChange");
        box->SetEvent(WidgetEvent::OnPress, "OnPress");
        box->SetEvent(WidgetEvent::OnPressCancel, "OnCancel");
        SetGlobal("c", box);
    }
    const UIStyle& Style() { return GetUIStyle(&ui); }
    std::shared_ptr<Checkbox> box;
};

TEST_F(CheckboxTest, AClickTogglesAndReportsBeforeThePress) {
    // A click is FirePressStart followed by FirePress. The start changes only the look; the value
    // flips in FirePress, which reports the change before the press, so a press handler already
    // reads the new value.
    box->FirePressStart(nullptr, {5, 5}, 1);
    EXPECT_EQ(box->MarkFrame().GlyphColor, Style().CheckHighlight) << "a grey mark while held";
    box->FirePress(nullptr, {5, 5});
    EXPECT_TRUE(box->checked);
    EXPECT_EQ(box->MarkFrame().GlyphColor, Style().CheckChecked);
    EXPECT_EQ(TakeLog(), "change Checkbox true|press Checkbox");
    box->FirePressStart(nullptr, {5, 5}, 1);
    box->FirePress(nullptr, {5, 5});
    EXPECT_FALSE(box->checked);
    // An unchecked box keeps its mark frame and paints it with alpha 0, so "no mark" is tested by
    // colour and not by a missing frame.
    EXPECT_EQ(box->MarkFrame().GlyphColor, (Colori{0, 0, 0, 0}));
    EXPECT_EQ(TakeLog(), "change Checkbox false|press Checkbox");
}

TEST_F(CheckboxTest, APressCancelledLeavesTheValueAndRestoresTheMark) {
    box->FirePressStart(nullptr, {5, 5}, 1);
    box->FirePressCancel();
    EXPECT_FALSE(box->checked);
    EXPECT_EQ(box->MarkFrame().GlyphColor, (Colori{0, 0, 0, 0}));
    EXPECT_EQ(TakeLog(), "cancel Checkbox");
}

// With the knob 0.78 of the height and inset 11 % at each end, its travel is width minus height.
// At 57 by 32 that is 25 pixels: a move from 10 to 20 covers 0.4 of it and stays below the middle,
// while a move to 50 runs past the end. At width 32 the travel is 0, so no position can be derived
// from the pointer and only the click counts.
TEST_F(CheckboxTest, SwitchDragsAndClicks) {
    struct Case {
        const char* what;
        float width;   // laid-out width in pixels (height 32)
        float moveTo;  // pointer x of the one move (press at 10)
        bool cancel;   // released away from the widget
        bool checked;  // the value after the release
        const char* log;
    };
    for (const Case& c : {
             Case{"a small move is a click", 57, 13, false, true, "change Checkbox true|press Checkbox"},
             Case{"dragged past the middle, released outside", 57, 50, true, true,
                  "change Checkbox true|cancel Checkbox"},
             Case{"dragged but left below the middle", 57, 20, true, false, "cancel Checkbox"},
             Case{"dragged past the middle, released on it", 57, 50, false, true,
                  "change Checkbox true|press Checkbox"},
             Case{"no travel: a drag moves nothing, a click toggles", 32, 30, false, true,
                  "change Checkbox true|press Checkbox"},
         }) {
        SCOPED_TRACE(c.what);
        box->SetCheckboxType(1);
        box->SetChecked(false);
        // The cases share one box, so the knob is put back by hand. That keeps each start the same
        // whether SetChecked places the knob at once or leaves it to the easing.
        box->knobPos = 0;
        Place(*box, 0, 0, c.width, 32);
        // Empties the log so that the comparison below sees only this case's handlers.
        TakeLog();
        box->FirePressStart(nullptr, {10, 10}, 1);
        box->FireMouseMove(nullptr, {c.moveTo, 10});
        // A cancel does not always mean "unchanged": a drag that ended past the middle still sets
        // the value and reports the change before the cancel.
        if (c.cancel)
            box->FirePressCancel();
        else
            box->FirePress(nullptr, {c.moveTo, 10});
        EXPECT_EQ(box->checked, c.checked);
        EXPECT_EQ(TakeLog(), c.log);
        // Both ways of ending the press have to clear the drag state, or the next press would
        // begin in the middle of a drag.
        EXPECT_FALSE(box->dragging);
    }
}

TEST_F(CheckboxTest, TheKnobJumpsBeforeTheFirstLayoutAndEasesAfter) {
    box->SetCheckboxType(1);
    Place(*box, 0, 0, 57, 32);
    // Place only sets the rectangle and does not count as a layout, so this change has nothing to
    // ease from and the knob goes straight to 1.
    box->SetChecked(true);
    EXPECT_EQ(box->knobPos, 1.0f) << "no layout yet: placed at once";
    // The first AnimateKnob call marks the switch as laid out and gives the easing its starting
    // time. From then on SetChecked changes the value and leaves knobPos for later steps to move.
    box->AnimateKnob(10.0);
    box->SetChecked(false);
    EXPECT_EQ(box->knobPos, 1.0f) << "laid out once: the knob travels";
    // Starts from the time already passed to AnimateKnob, so the first step is 0.016 s long. The
    // limit of 200 steps, 3.2 s of clock time, ends the loop if the knob does not arrive.
    double t = 10.0;
    int steps = 0;
    for (; box->knobPos != 0.0f && steps < 200; ++steps)
        box->AnimateKnob(t += 0.016);
    // The comparison is exact on purpose: the easing has to land on its end value, not merely come
    // close to it, or the loop above would run to its limit.
    EXPECT_EQ(box->knobPos, 0.0f);
    EXPECT_GT(steps, 3);
    // At rest the knob is 0.78 of the height, inset 11 %.
    EXPECT_NEAR(box->MarkFrame().Size.x, 32 * 0.78f, 1e-4);
    // For a height of 32 the knob is 24.96 wide and starts at 3.52.
    EXPECT_NEAR(box->MarkFrame().Pos.x, 32 * 0.11f, 1e-4);
    box->AnimateKnob(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(box->knobPos, 0.0f) << "a clock that is not finite steps nothing";
}

// Kept at namespace scope because the clock is a lambda without captures and can read only such a
// variable.
double g_switchNow = 50.0;

// In a window laid out frame after frame, the knob stands at its value and, after a
// click, eases to the other end over the frames of the UI's clock (each layout steps
// it and asks for the next frame); a switch shows no label over its track.
TEST_F(CheckboxTest, ASwitchsKnobEasesOverTheFramesOfItsWindow) {
    // Set again in the test body, since a repeated run in the same process would otherwise start
    // from the time the last run reached.
    g_switchNow = 50.0;
    ui.SetClock([] { return g_switchNow; });
    ui.Update(800, 600);
    ui.ApplyScale(1.0f);
    box->SetText("Snap");
    box->SetCheckboxType(1);
    EXPECT_FALSE(box->LabelFrame().IsAttached()) << "the switch is the pill alone";
    ui.Update(800, 600);
    // Gives the centre of the knob measured from the box's left edge, so the result does not
    // depend on where the window puts the box. It reads the rectangles of the last layout and
    // therefore changes only after an Update.
    const auto knob = [&] { return (box->MarkFrame().Rect.x0 + box->MarkFrame().Rect.x1) / 2 - box->frame.Rect.x0; };
    const float width = box->frame.Rect.x1 - box->frame.Rect.x0;
    EXPECT_LT(knob(), width / 2) << "off: the knob at the start";
    box->FirePressStart(nullptr, {10, 10}, 1);
    box->FirePress(nullptr, {10, 10});
    ASSERT_TRUE(box->checked);
    float last = knob();
    int frames = 0;
    // Only the clock and Update run in this loop. Nothing marks the window as changed, so the knob
    // arrives only if each layout step requests the next one. The limit of 1000 frames is about
    // 16.7 s.
    for (; box->knobPos != 1.0f && frames < 1000; ++frames) {
        g_switchNow += 1.0 / 60.0;
        ui.Update(800, 600);
        EXPECT_GE(knob(), last) << "the knob only moves towards the end";
        last = knob();
    }
    EXPECT_EQ(box->knobPos, 1.0f) << "the easing ran to its end without other changes";
    EXPECT_GT(frames, 3) << "eased, not jumped";
    EXPECT_GT(knob(), width / 2);
    box->SetCheckboxType(0);
    EXPECT_TRUE(box->LabelFrame().IsAttached()) << "a box shows its label again";
}

TEST_F(CheckboxTest, TypeAndSwitchHeightFromScripts) {
    // The type is written by name or by number. Names match by exact case, which is why 'switch'
    // below raises an error, and choosing the switch also gives the frame its own size.
    Run("c.checkboxType = 'Switch'");
    EXPECT_EQ(box->checkboxType, 1);
    EXPECT_EQ(box->frame.Size, (TVector2<float>{57, 32}));
    EXPECT_EQ(Eval("c.checkboxType"), "1") << "read as a number";
    EXPECT_NE(Error("c.checkboxType = 'switch'").find("Checkbox::SetCheckboxType - invalid type: switch"),
              std::string::npos);
    Run("c.checkboxType = 2");
    EXPECT_EQ(box->checkboxType, 2) << "stored unchecked; drawn as Normal";
    Run("c.checkboxType = true");
    EXPECT_EQ(box->checkboxType, 2) << "other values are ignored";
    Run("c.switchHeight = 40");
    // The width follows the height in the ratio 57 to 32: 40 * 57 / 32 is 71.25, which gives 71.
    EXPECT_EQ(box->frame.Size, (TVector2<float>{71, 40}));
    // In Lua 0/0 is a NaN, which a plain "less than or equal to zero" test would let through. All
    // three values leave the size as it was and raise no error.
    for (const char* bad : {"0", "-3", "0/0"}) {
        Run(std::string("c.switchHeight = ") + bad);
        EXPECT_EQ(box->frame.Size, (TVector2<float>{71, 40})) << bad;
    }
    // The height comes back as a Lua float, hence the ".0", while the type above reads back as an
    // integer.
    EXPECT_EQ(Eval("c.switchHeight"), "40.0");
}

TEST_F(CheckboxTest, ValueFromScriptsFiresNothing) {
    Run("c.value = true");
    EXPECT_TRUE(box->checked);
    EXPECT_EQ(Eval("c.value"), "true");
    EXPECT_EQ(TakeLog(), "") << "a script's value is no user change";
    // Lua's own truthiness is not applied: numbers, strings, nil and tables raise an error and
    // leave the stored value true.
    for (const char* bad : {"1", "'true'", "nil", "{}"})
        EXPECT_NE(Error(std::string("c.value = ") + bad).find("Checkbox::SetValue: value is not bool"),
                  std::string::npos)
            << bad;
    EXPECT_TRUE(box->checked);
}

TEST_F(CheckboxTest, NoValueShowsTranslucentUntilABoolean) {
    box->SetCheckboxType(1);
    // NoValue changes only the display flag and the look. The knob is drawn with alpha 64, about a
    // quarter, and the stored false can still be read.
    Run("c.value = NoValue");
    EXPECT_TRUE(box->showNoValue);
    EXPECT_EQ(box->MarkFrame().GlyphColor, (Colori{255, 255, 255, 64}));
    EXPECT_EQ(Eval("c.value"), "false") << "the stored value stays";
    // The value written equals the one stored, yet it has to clear the flag. A setter that
    // returned early on an equal value would leave the switch translucent.
    Run("c.value = false");
    EXPECT_FALSE(box->showNoValue);
    EXPECT_EQ(box->MarkFrame().GlyphColor, (Colori{255, 255, 255, 255}));
}

TEST_F(CheckboxTest, MembersOfADestroyedCheckboxThrow) {
    // The fixture's box still holds the object after the removal, so the errors below depend on
    // the widget's destroyed state and not on its memory being gone.
    window->RemoveChild(box);
    for (const char* code : {"local _ = c.value", "c.value = true", "c.text = 'x'", "local _ = c.switchHeight"})
        EXPECT_NE(Error(code).find("Object is destroyed"), std::string::npos) << code;
}

// Returns the complete binary record, so that tests can load it again or cut it short.
std::string Bytes(const Checkbox& c) {
    XFile out;
    c.Save(out);
    return out.Data();
}

TEST_F(CheckboxTest, BinaryRecordAtEveryVersion) {
    box->SetChecked(true);
    box->SetText("Hello");
    box->SetCheckboxType(1);
    Checkbox copy;
    XFile in(Bytes(*box));
    copy.Load(in);
    copy.ApplyLook();
    EXPECT_TRUE(copy.checked);
    EXPECT_EQ(copy.GetText(), "Hello");
    EXPECT_EQ(copy.checkboxType, 1);

    // Version 1 has no type byte: the type stays.
    XFile v1;
    // Built by hand in the stored order: the type tag with its version, the checked byte, the
    // text, then the base widget's record.
    v1.SaveTypeVer(Checkbox::kTypeId, 1);
    v1.Save(std::uint8_t{1});
    v1.SaveString("old");
    Widget().Save(v1);
    Checkbox old;
    XFile in1(v1.Data());
    old.Load(in1);
    EXPECT_TRUE(old.checked);
    EXPECT_EQ(old.GetText(), "old");
    EXPECT_EQ(old.checkboxType, 0);

    XFile v3;
    v3.SaveTypeVer(Checkbox::kTypeId, 3);
    XFile in3(v3.Data());
    Checkbox refused;
    EXPECT_THROW(refused.Load(in3), std::runtime_error);
    const std::string full = Bytes(*box);
    // Three bytes are missing at the end, so the leading fields still read well and the data runs
    // out later. Load has to throw then, not return with a half-read widget.
    XFile cut(full.substr(0, full.size() - 3));
    EXPECT_THROW(Checkbox().Load(cut), std::runtime_error);
}

TEST_F(CheckboxTest, KeyedRecordWritesOnlyWhatDiffers) {
    XNode plain;
    box->Serialize(plain);
    // Default values write no key, so a missing key means the default when the record is read.
    EXPECT_EQ(plain.FindChild("Checked"), nullptr);
    EXPECT_EQ(plain.FindChild("Text"), nullptr);
    EXPECT_EQ(plain.FindChild("CheckboxType"), nullptr);

    box->SetChecked(true);
    box->SetText("On");
    box->SetCheckboxType(1);
    XNode node;
    box->Serialize(node);
    // Serialize works in both directions. Switching the node to reading makes the same call fill
    // the new box from the keys written above.
    test::SetReading(node);
    auto copy = window->AddChild<Checkbox>();
    copy->Serialize(node);
    EXPECT_TRUE(copy->checked);
    EXPECT_EQ(copy->GetText(), "On");
    EXPECT_EQ(copy->checkboxType, 1);
    EXPECT_EQ(copy->frame.Size, (TVector2<float>{57, 32})) << "the switch look was built on read";
}

TEST_F(CheckboxTest, ThroughTheFactoryAndTheStoredChildren) {
    std::shared_ptr<Widget> panel = window->AddByType(303);
    std::shared_ptr<Widget> made = window->AddByType(Checkbox::kTypeId);
    // Asserted because the next line uses the result of As without a check.
    ASSERT_TRUE(made && made->Is<Checkbox>());
    made->As<Checkbox>()->SetText("child");
    // A checkbox nests in a stored tree: its record starts with its own tag.
    XFile out;
    made->Save(out);
    XFile in(out.Data());
    std::shared_ptr<Widget> back = panel->AddByType(Checkbox::kTypeId);
    back->Load(in);
    EXPECT_EQ(back->As<Checkbox>()->GetText(), "child");
    // Load has to consume exactly its own record. In a stored tree any bytes left over would be
    // taken for the start of the next one.
    EXPECT_EQ(in.Remaining(), 0u);
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// The switch driven by the platform's own pointer events through the UI's routing on a
// laid-out window.
class RoutedSwitchTest : public CheckboxTest {
protected:
    // The base constructor has already added the box and bound its events. The pointer tests aim
    // at rectangles that only a layout produces, so the setup ends by marking the window changed
    // and updating it.
    RoutedSwitchTest() {
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(800, 600);
        ui.SetGameInputCaptured(true);
        window->SetHeader(false);
        window->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
        box->SetEvent(WidgetEvent::OnPressStart, "OnStart");
        box->SetCheckboxType(1);
        window->MarkDirty();
        ui.Update(800, 600);
        ui.Update(800, 600);
    }
    bool Send(const sdl::Event& e) { return ui.HandleEvent(e); }
};

TEST_F(RoutedSwitchTest, AKnobDraggedAndReleasedAwaySwitchesOnlyPastTheMiddle) {
    using testevents::Motion;
    using testevents::MouseButton;
    // The test runs no Update after this copy, so the rectangle stays valid for both cases and
    // knobPos moves by the drag alone, without easing steps in between.
    const UIRect r = box->frame.Rect;
    ASSERT_GT(r.x1 - r.x0, r.y1 - r.y0) << "a switch wider than high can be dragged";
    const float y = (r.y0 + r.y1) * 0.5f;
    struct Case {
        const char* what;
        float leaveX; // pointer x when it leaves the switch downwards, button held
        bool checked;
        const char* log;
    };
    for (const Case& c : {
             Case{"past the middle", r.x1 - 2.0f, true, "start Checkbox|change Checkbox true|cancel Checkbox"},
             Case{"back below the middle", r.x0 + 1.0f, false, "start Checkbox|cancel Checkbox"},
         }) {
        SCOPED_TRACE(c.what);
        box->SetChecked(false);
        box->knobPos = 0;
        TakeLog();
        // The pointer first moves onto the switch, then presses at the same point, 4 pixels inside
        // its left edge and so near the "off" end.
        Send(Motion({r.x0 + 4, y}));
        Send(MouseButton(true, {r.x0 + 4, y}));
        ASSERT_EQ(ui.GetPressedWidget(), box);
        Send(Motion({r.x1 - 2, y}, 1));
        EXPECT_TRUE(box->dragging);
        EXPECT_GT(box->knobPos, 0.5f);
        // The pointer reaches its final x while still over the switch and only then goes down to y
        // 500. The knob's last position therefore depends on leaveX alone.
        Send(Motion({c.leaveX, y}, 1));
        Send(Motion({c.leaveX, 500}, 1));
        // The release lies off the switch, so the press ends as a cancel. The value still changes
        // when the knob was left past the middle.
        Send(MouseButton(false, {c.leaveX, 500}));
        EXPECT_EQ(box->checked, c.checked);
        EXPECT_EQ(TakeLog(), c.log);
        EXPECT_FALSE(box->dragging);
    }
}

} // namespace
} // namespace yq::ui
