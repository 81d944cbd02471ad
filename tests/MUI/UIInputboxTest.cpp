// The input box's value model: clamp and wrap, formatting, the parse after an edit,
// snapshot and commit, values from scripts while focused, its Lua members and its
// records (a box read from a keyed record shows its value).

#include "MUI/UIInputbox.h"

#include "UIValueTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace yq::ui {
namespace {

class InputboxTest : public test::ValueWidgetTest {
protected:
    InputboxTest() {
        box = window->AddChild<Inputbox>();
        box->SetEvent(WidgetEvent::OnValueChange, "OnChange");
        box->SetEvent(WidgetEvent::OnValueCommit, "OnCommit");
        SetGlobal("b", box);
    }
    // Types `typed` as the box's whole shown text.
    void Type(const std::string& typed) {
        box->Shown().SetText(typed);
        box->OnTextEdited();
    }
    std::shared_ptr<Inputbox> box;
};

TEST(InputboxFormat, FixedWithTrailingZerosCut) {
    struct Case {
        double x;
        int n;
        const char* text;
    };
    for (const Case& c : {Case{2.5, 4, "2.5"}, Case{3, 4, "3"}, Case{0.00004, 4, "0"}, Case{-0.00001, 4, "-0"},
                          Case{1234.5678, 2, "1234.57"}, Case{100, 0, "100"}, Case{1.0 / 3, 4, "0.3333"},
                          Case{std::numeric_limits<double>::infinity(), 4, "inf"}})
        EXPECT_EQ(Inputbox::FormatNumber(c.x, c.n), c.text) << c.x;
}

TEST(InputboxFormat, FloatsBeyondIntegersGiveTheNearestLimit) {
    struct Case {
        double x;
        std::int64_t i;
    };
    for (const Case& c : {Case{std::nan(""), 0}, Case{1e300, std::numeric_limits<std::int64_t>::max()},
                          Case{-1e300, std::numeric_limits<std::int64_t>::min()},
                          Case{std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
                          Case{-2.7, -2}, Case{2.7, 2}})
        EXPECT_EQ(Inputbox::ToInteger(c.x), c.i) << c.x;
}

TEST_F(InputboxTest, FloatClampWrapAndDecimals) {
    box->ChangeInputType(Inputbox::kFloat);
    box->wrap = 360;
    struct Case {
        double in;
        const char* shown;
    };
    for (const Case& c : {Case{725, "5"}, Case{-90, "-90"}, Case{-370, "-10"}, Case{360, "0"}}) {
        box->SetFloatValue(c.in);
        EXPECT_EQ(box->GetShownText(), c.shown) << c.in;
    }
    box->wrap = 0;
    box->range = {10, 0};
    box->SetFloatValue(5);
    EXPECT_EQ(box->floatValue, 10) << "min above max: below a gives a";
    box->SetFloatValue(50);
    EXPECT_EQ(box->floatValue, 0);
    box->range = {3, 3};
    box->SetFloatValue(50);
    EXPECT_EQ(box->floatValue, 50) << "equal bounds do not clamp";
    box->SetFloatValue(std::nan(""));
    EXPECT_EQ(box->intValue, 0) << "NaN gives the integer 0";
    box->SetFloatValue(1e30);
    EXPECT_EQ(box->intValue, std::numeric_limits<std::int64_t>::max());
    box->SetDecimals(-5);
    EXPECT_EQ(box->decimals, -1);
    box->SetDecimals(20);
    EXPECT_EQ(box->decimals, 17);
    box->SetDecimals(0);
    box->SetFloatValue(2.6);
    EXPECT_EQ(box->GetShownText(), "3");
    box->ChangeInputType(Inputbox::kInt);
    EXPECT_EQ(box->GetShownText(), "2");
}

TEST_F(InputboxTest, ParseAfterEachEdit) {
    box->ChangeInputType(Inputbox::kInt);
    struct Case {
        const char* typed;
        std::int64_t intValue;
    };
    box->SetIntValue(7);
    for (const Case& c : {Case{"12abc", 12}, Case{"3.9", 3}, Case{"letters", 3}, Case{"5000000000", 5000000000},
                          Case{".5", 0}, Case{"1e3", 1}}) {
        Type(c.typed);
        EXPECT_EQ(box->intValue, c.intValue) << c.typed;
    }
    EXPECT_EQ(TakeLog(), "change Inputbox 12|change Inputbox 3|change Inputbox 3|change Inputbox 5000000000|"
                         "change Inputbox 0|change Inputbox 1")
        << "every edit reports, also one that does not parse";
    Type("1e3");
    EXPECT_EQ(TakeLog(), "") << "the same text again is no edit";
}

TEST_F(InputboxTest, FocusSnapshotsAndCommitsTheEdit) {
    box->ChangeInputType(Inputbox::kFloat);
    box->SetFloatValue(1);
    box->OnFocus();
    Type("1e3");
    EXPECT_EQ(box->GetShownText(), "1e3") << "shown as typed until focus ends";
    Run("b.value = 5");
    EXPECT_EQ(box->floatValue, 1000) << "a script's value waits while the box is edited";
    box->OnFocusEnd();
    EXPECT_EQ(box->GetShownText(), "1000");
    EXPECT_EQ(TakeLog(), "change Inputbox 1000.0|commit Inputbox 1000.0 1.0");
    box->OnFocus();
    box->OnFocusEnd();
    EXPECT_EQ(TakeLog(), "") << "nothing changed: no commit";
}

TEST_F(InputboxTest, ValuesFromScripts) {
    Run("b.value = 'hello'");
    EXPECT_EQ(box->GetShownText(), "hello");
    EXPECT_NE(Error("b.value = 3").find("Input::SetValue: invalid value type"), std::string::npos);
    Run("b.inputType = 'Int' b.value = 2.9");
    EXPECT_EQ(Eval("b.value"), "2");
    Run("b.value = 0/0");
    EXPECT_EQ(Eval("b.value"), "0") << "NaN to integer";
    Run("b.inputType = 258");
    EXPECT_EQ(box->inputType, 2);
    EXPECT_NE(Error("b.inputType = 'int'").find("Inputbox::SetInputType - invalid type: int"), std::string::npos);
    Run("b.inputType = 7");
    EXPECT_EQ(Eval("b.value"), "nil");
    EXPECT_NE(Error("b.value = 1").find("Input::SetValue: invalid input type"), std::string::npos);
    Run("b.inputType = 'Float' b.range = Range(0, 10) b.value = 20");
    EXPECT_EQ(Eval("b.value"), "10.0");
    EXPECT_EQ(box->rangei, (Rangei{0, 10}));
    EXPECT_NE(Error("b.range = {}").find("Input::LuaSetRange: invalid range type"), std::string::npos);
    Run("b.value = NoValue");
    EXPECT_TRUE(box->showNoValue);
    EXPECT_TRUE(box->Shown().IsHidden()) << "no value hides the shown text";
    Run("b.value = 3");
    EXPECT_FALSE(box->Shown().IsHidden());
    Run("b.multiLine = true");
    EXPECT_FALSE(box->IsMultiLine()) << "a numeric box is never multi-line";
    Run("b.prefixLabel = 'X'");
    ASSERT_NE(box->GetPrefixFrame(), nullptr);
    EXPECT_TRUE(box->GetPrefixFrame()->IsAttached());
    Run("b.prefixLabel = ''");
    EXPECT_FALSE(box->GetPrefixFrame()->IsAttached());
    EXPECT_EQ(TakeLog(), "") << "values from scripts fire nothing";
    window->RemoveChild(box);
    EXPECT_NE(Error("b.value = 1").find("Object is destroyed"), std::string::npos);
}

// The prefix of a number box is a square of the box's inner height: a box of a set
// height keeps no vertical padding for it (the style's would leave it a few pixels); one
// sized by its content keeps the style's padding.
TEST_F(InputboxTest, APrefixSpansTheHeightOfABoxOfASetHeight) {
    ui.Update(800, 600);
    ui.ApplyScale(1.0f);
    box->ChangeInputType(Inputbox::kFloat);
    box->frame.SetSize({200, 30}, UISizeType::Units, UISizeType::Units);
    const UIStyle& style = GetUIStyle(&ui);
    EXPECT_EQ(box->GetDefaultPadding(style), style.PaddingInputbox) << "no prefix: the style's padding";
    box->SetPrefixLabel("X");
    ui.LayoutWindows();
    const UIRect p = box->GetPrefixFrame()->Rect;
    EXPECT_EQ(p.y1 - p.y0, 30.0f);
    EXPECT_EQ(p.x1 - p.x0, 30.0f);
    EXPECT_EQ(box->GetDefaultPadding(style).x, style.PaddingInputbox.x);
    box->frame.SetSizeTypeY(UISizeType::ByContent);
    EXPECT_EQ(box->GetDefaultPadding(style), style.PaddingInputbox);

    // The same label again after none: the prefix comes back into the layout.
    box->SetPrefixLabel("");
    ui.LayoutWindows();
    window->dirty = false;
    box->SetPrefixLabel("X");
    EXPECT_TRUE(window->dirty);
}

TEST_F(InputboxTest, RecordsAtEveryVersion) {
    box->ChangeInputType(Inputbox::kInt);
    box->rangei = {-5, 500};
    box->SetIntValue(42);
    box->SetDecimals(3);
    XFile out;
    box->Save(out);
    Inputbox copy;
    XFile in(out.Data());
    copy.Load(in);
    copy.ApplyLook();
    EXPECT_EQ(copy.inputType, Inputbox::kInt);
    EXPECT_EQ(copy.intValue, 42);
    EXPECT_EQ(copy.rangei, (Rangei{-5, 500}));
    EXPECT_EQ(copy.decimals, 3);
    EXPECT_EQ(copy.GetShownText(), "42");

    XFile v1;
    v1.SaveTypeVer(Inputbox::kTypeId, 1);
    v1.Save(std::uint8_t{1});
    v1.SaveString("old");
    v1.Save(0.0);
    v1.Save(std::int64_t{0});
    v1.Save(std::uint8_t{0});
    Widget().Save(v1);
    Inputbox old;
    old.decimals = 5;
    XFile in1(v1.Data());
    old.Load(in1);
    EXPECT_EQ(old.GetValueText(), "old");
    EXPECT_EQ(old.decimals, 5) << "version 1 has no decimals";

    XNode node;
    box->Serialize(node);
    test::SetReading(node);
    auto keyed = window->AddChild<Inputbox>();
    keyed->Serialize(node);
    EXPECT_EQ(keyed->intValue, 42);
    EXPECT_EQ(keyed->GetShownText(), "42") << "a box read from a keyed record shows its value";
    // Shown as stored: a reversed range does not move the value on every read.
    XNode reversed;
    reversed.AddChild("InputType")->SetString("Float");
    reversed.AddChild("Float")->SetDouble(10);
    XNode* r = reversed.AddChild("Range");
    r->AddChild("a")->SetDouble(10);
    r->AddChild("b")->SetDouble(0);
    test::SetReading(reversed);
    keyed->Serialize(reversed);
    EXPECT_EQ(keyed->floatValue, 10.0);
    EXPECT_EQ(keyed->GetShownText(), "10");
    XNode bad;
    bad.AddChild("Decimals")->SetInt(99);
    test::SetReading(bad);
    keyed->Serialize(bad);
    EXPECT_EQ(keyed->decimals, 17);
}

// A record's text is the value's text until the box shows its value: a binary record's
// until the next look, a number box's keyed "Text" (shown as its number) until the box
// shows a value of its own. Meanwhile scripts, the records and the keyed form read the
// record's text, and an edit goes on from what the box shows.
TEST_F(InputboxTest, ARecordsTextIsTheValueUntilTheBoxShowsIt) {
    box->SetText("record");
    XFile out;
    box->Save(out);
    box->SetText("shown");
    XFile in(out.Data());
    box->Load(in);
    EXPECT_EQ(box->GetShownText(), "shown");
    EXPECT_EQ(box->GetValueText(), "record");
    EXPECT_EQ(Eval("b.value"), "record");
    XNode keyed;
    box->Serialize(keyed);
    ASSERT_NE(keyed.FindChild("Text"), nullptr);
    EXPECT_EQ(keyed.FindChild("Text")->AsString(), "record");
    XFile again;
    box->Save(again);
    Inputbox copy;
    XFile in2(again.Data());
    copy.Load(in2);
    EXPECT_EQ(copy.GetValueText(), "record");
    box->ApplyLook();
    EXPECT_EQ(box->GetShownText(), "record") << "the look shows the value";
    EXPECT_EQ(box->GetValueText(), "record");

    // Edited before the look: the value is the shown text with the edit, reported.
    box->SetText("shown");
    XFile in3(out.Data());
    box->Load(in3);
    TakeLog();
    Type("shown"); // the shown text as it was: only the value changes
    EXPECT_EQ(TakeLog(), "change Inputbox shown") << "from the record's text to the shown one";
    EXPECT_EQ(box->GetValueText(), "shown");
    Type("shown");
    EXPECT_EQ(TakeLog(), "");

    // A number box read from a keyed record with a text of its own.
    XNode number;
    number.AddChild("InputType")->SetString("Int");
    number.AddChild("Int")->SetInt(5);
    number.AddChild("Text")->SetString("5 apples");
    test::SetReading(number);
    box->Serialize(number);
    EXPECT_EQ(box->GetShownText(), "5");
    EXPECT_EQ(box->GetValueText(), "5 apples");
    EXPECT_EQ(Eval("b.value"), "5");
    XNode written;
    box->Serialize(written);
    ASSERT_NE(written.FindChild("Text"), nullptr);
    EXPECT_EQ(written.FindChild("Text")->AsString(), "5 apples") << "the keyed form keeps the record's text";
    box->SetIntValue(6);
    EXPECT_EQ(box->GetValueText(), "6");
    XNode after;
    box->Serialize(after);
    EXPECT_EQ(after.FindChild("Text")->AsString(), "6");
}

} // namespace
} // namespace yq::ui
