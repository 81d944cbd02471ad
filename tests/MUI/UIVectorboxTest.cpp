// The vector box: its parts for two to four components, values from scripts of every
// vector kind, edits of a part reported on the box, and records (a keyed read leaves
// no reference to a part that is gone and the next look rebuilds them).

#include "MUI/UIVectorbox.h"

#include "UIEventBuilders.h"
#include "UITestSupport.h"
#include "UIValueTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace yq::ui {
namespace {

// The box is the script global v, and its change and commit events go to the handlers of the
// window's script object, which write to the log that TakeLog empties. Tests can thus drive it
// from Lua or C++ and read the reports as text.
class VectorboxTest : public test::ValueWidgetTest {
protected:
    VectorboxTest() {
        vec = window->AddChild<Vectorbox>();
        // Bound before any test body runs, so an unexpected report from a script assignment would
        // also show up in the log.
        vec->SetEvent(WidgetEvent::OnValueChange, "OnChange");
        vec->SetEvent(WidgetEvent::OnValueCommit, "OnCommit");
        SetGlobal("v", vec);
    }
    // Child names in order, each followed by a space, which is why the expected strings end in
    // one.
    std::string Names() const {
        std::string s;
        for (const auto& c : vec->GetChildren())
            s += c->name + " ";
        return s;
    }
    std::shared_ptr<Vectorbox> vec;
};

// A spacer stands before each part but the first, so n components make 2n - 1 children: 3 for two,
// 7 for four.
TEST_F(VectorboxTest, PartsForEveryComponentCount) {
    EXPECT_EQ(Names(), "i0 sp1 i1 ");
    // Both sides go through Lua's tostring, so the test does not depend on how a vector is
    // printed.
    EXPECT_EQ(Eval("v.value"), Eval("Vec2(0, 0)"));
    Run("v.scalars = 4");
    EXPECT_EQ(Names(), "i0 sp1 i1 sp2 i2 sp3 i3 ");
    EXPECT_EQ(vec->GetInput(3)->prefixLabel, "W");
    // Counts outside 2 to 4 are ignored without an error: Run would fail if the script raised one,
    // and the earlier 4 stays.
    for (const char* ignored : {"1", "5", "-1"}) {
        Run(std::string("v.scalars = ") + ignored);
        EXPECT_EQ(vec->scalars, 4) << ignored;
    }
    Run("v.scalars = 2");
    EXPECT_EQ(Names(), "i0 sp1 i1 ");
    // Shrinking removes the surplus parts, and asking for one of them gives null.
    EXPECT_EQ(vec->GetInput(2), nullptr);
    Run("v.integer = true");
    EXPECT_EQ(vec->GetInput(0)->inputType, Inputbox::kInt);
}

TEST_F(VectorboxTest, TheBoxsHeightModeReachesItsParts) {
    struct Case {
        const char* code;
        UISizeType parts;
    };
    // The expected mode alternates between the rows, so each assignment has to change the parts
    // and can't pass on what the previous row left. A sizing string with two entries sets the
    // height by its second.
    const Case cases[] = {
        {"v.sizingY = 'bc'", UISizeType::ByContent},
        {"v.sizingY = '%'", UISizeType::Percent},
        {"v.sizing = 'px, bc'", UISizeType::ByContent},
        {"v.sizing = 'px'", UISizeType::Percent},
    };
    Run("v.scalars = 3");
    for (const Case& c : cases) {
        Run(c.code);
        for (int i = 0; i < 3; ++i) {
            std::shared_ptr<Inputbox> in = vec->GetInput(i);
            ASSERT_NE(in, nullptr) << c.code;
            EXPECT_EQ(in->frame.SizeTypeY, c.parts) << c.code << " part " << i;
        }
    }
    // A height of its own makes the parts fill it.
    EXPECT_EQ(vec->GetInput(0)->frame.Size.y, 100.0f);
}

TEST_F(VectorboxTest, ValuesOfEveryKind) {
    // The 7 in the fourth component is there for the first case below, where a Vec3 must leave it
    // alone.
    Run("v.scalars = 4 v.value = Vec4(0, 0, 0, 7)");
    struct Case {
        const char* lua;
        std::array<float, 4> stored;
    };
    // The order matters, since each value lands on the one before. Vec3 keeps the 7, Vec4 and
    // Color replace all four components, and Range clears the third, where Color had left 0.125.
    for (const Case& c : {Case{"Vec3(1, 2, 3)", {1, 2, 3, 7}}, Case{"Vec4(1, 2, 3, 4)", {1, 2, 3, 4}},
                          Case{"Color(0.5, 0.25, 0.125, 1)", {0.5f, 0.25f, 0.125f, 1}},
                          Case{"Range(2, 5)", {2, 5, 0, 1}}, Case{"Vec2(9, 8)", {9, 8, 0, 1}}}) {
        Run(std::string("v.value = ") + c.lua);
        EXPECT_EQ(vec->value, c.stored) << c.lua;
    }
    EXPECT_EQ(vec->GetInput(0)->floatValue, 9.0) << "pushed into the parts";
    EXPECT_NE(Error("v.value = 'x'").find("Vector::SetValue: invalid value type: "), std::string::npos);
    // Plain nil is an error; "no value" has to be asked for with the NoValue marker, as below.
    EXPECT_NE(Error("v.value = nil").find("Vector::SetValue: invalid value type: "), std::string::npos);
    Run("v.value = NoValue");
    EXPECT_TRUE(vec->showNoValue);
    EXPECT_TRUE(vec->GetInput(1)->showNoValue);
    // Reading as integers cuts towards zero: 1.9 gives 1 and -1.9 gives -1, where rounding would
    // give 2 and -2.
    vec->value = {1.9f, -1.9f, 0, 0};
    Run("v.scalars = 2 v.integer = true");
    EXPECT_EQ(Eval("v.value"), Eval("Vec2i(1, -1)"));
    EXPECT_NE(Error("v.range = 3").find("Vectorbox::LuaSetRange: invalid range type"), std::string::npos);
    // None of the assignments above raised a change or commit: setting a value from a script is
    // not reported as an edit.
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(VectorboxTest, AnEditOfAPartIsReportedOnTheBox) {
    std::shared_ptr<Inputbox> y = vec->GetInput(1);
    // Focus, text and edit notice are called by hand in the order a user would cause them.
    y->OnFocus();
    y->Shown().SetText("4.5");
    y->OnTextEdited();
    // The logged type is Vectorbox, not Inputbox, and the value is the whole vector: the part's
    // edit comes out with the box as its sender.
    EXPECT_EQ(TakeLog(), "change Vectorbox " + Eval("Vec2(0, 4.5)"));
    y->OnFocusEnd();
    // A commit carries two vectors, the new one and the one from before the edit.
    EXPECT_EQ(TakeLog(), "commit Vectorbox " + Eval("Vec2(0, 4.5)") + " " + Eval("Vec2(0, 0)"));
}

// Four ways back to a working box are covered: a binary record, an older binary record, a keyed
// record, and a part removed from outside. In each case with parts, ApplyLook runs before the
// parts are checked.
TEST_F(VectorboxTest, RecordsAndPartsThatWent) {
    vec->SetScalars(3);
    vec->SetDecimals(2);
    vec->SetInputsPadding({4, 5});
    vec->value = {1, 2, 3, 0};
    XFile out;
    vec->Save(out);
    auto copy = window->AddChild<Vectorbox>();
    XFile in(out.Data());
    copy->Load(in);
    copy->ApplyLook();
    EXPECT_EQ(copy->scalars, 3);
    EXPECT_EQ(copy->decimals, 2);
    EXPECT_EQ(copy->inputsPaddingMode, UIPropertyMode::Override);
    ASSERT_TRUE(copy->GetInput(2));
    EXPECT_EQ(copy->GetInput(2)->floatValue, 3.0);

    // A version 1 record built by hand: the type and version, two bytes, four floats, then the
    // base widget's own record. Fields it does not hold must keep their defaults, such as the
    // padding of 12.
    XFile v1;
    v1.SaveTypeVer(Vectorbox::kTypeId, 1);
    v1.Save(std::uint8_t{4});
    v1.Save(std::uint8_t{0});
    for (float f : {1.0f, 2.0f, 3.0f, 4.0f})
        v1.Save(f);
    Widget().Save(v1);
    Vectorbox old;
    XFile in1(v1.Data());
    old.Load(in1);
    EXPECT_EQ(old.scalars, 4);
    EXPECT_EQ(old.inputsPadding, (TVector2<float>{12, 12})) << "version 1 stops after the value";

    XNode node;
    vec->Serialize(node);
    // Serialize works in both directions, so the node just written is switched to reading before
    // the second box takes it.
    test::SetReading(node);
    auto keyed = window->AddChild<Vectorbox>();
    keyed->Serialize(node);
    keyed->ApplyLook();
    ASSERT_TRUE(keyed->GetInput(2));
    EXPECT_EQ(keyed->GetInput(1)->floatValue, 2.0);

    // A part deleted from outside leaves no reference: the next look makes it again.
    Widget* part = keyed->GetInput(1).get();
    keyed->RemoveChild(part);
    EXPECT_EQ(keyed->GetInput(1), nullptr);
    keyed->ApplyLook();
    ASSERT_TRUE(keyed->GetInput(1));
    // The new part gets its 2 from the box's own vector, which outlived the removed part.
    EXPECT_EQ(keyed->GetInput(1)->floatValue, 2.0);
    // Only the input was removed, so the rebuild must find the existing spacer and reuse it; a
    // second sp1 would make this 2.
    int spacers = 0;
    for (const auto& c : keyed->GetChildren())
        spacers += c->name == "sp1" ? 1 : 0;
    EXPECT_EQ(spacers, 1) << "the spacer is not made twice";

    // An empty node stands for a record with none of the box's keys. The count stays at 2, and the
    // padding mode still ends as Override.
    XNode bare;
    test::SetReading(bare);
    auto plain = window->AddChild<Vectorbox>();
    plain->Serialize(bare);
    plain->ApplyLook();
    EXPECT_EQ(plain->scalars, 2) << "no Scalars: two parts after the look";
    EXPECT_EQ(plain->inputsPaddingMode, UIPropertyMode::Override);
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// A part edited by the platform's own pointer, text and key events through the UI's
// routing on a laid-out window: typing reports the whole vector on the box, leaving the
// part commits it with the vector before the edit.
class RoutedVectorboxTest : public VectorboxTest {
protected:
    // The part's rectangle must be final before pointer events are aimed at it, so the window is
    // fixed at the origin without a header, marked dirty and updated again.
    RoutedVectorboxTest() {
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(800, 600);
        ui.SetGameInputCaptured(true);
        window->SetHeader(false);
        window->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
        window->MarkDirty();
        ui.Update(800, 600);
        ui.Update(800, 600);
    }
    bool Send(const sdl::Event& e) { return ui.HandleEvent(e); }
};

TEST_F(RoutedVectorboxTest, TypingIntoAPartReportsAndLeavingItCommitsTheWholeVector) {
    using testevents::Key;
    using testevents::MouseButton;
    using testevents::Text;
    std::shared_ptr<Inputbox> y = vec->GetInput(1);
    ASSERT_NE(y, nullptr);
    const UIRect r = y->frame.Rect;
    // A part that was never laid out would have no width, and the clicks below would miss it.
    ASSERT_GT(r.x1, r.x0);
    const TVector2<float> at{(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f};
    TakeLog();
    // A double click selects the shown "0", the typed text replaces it.
    Send(testevents::Motion(at));
    Send(MouseButton(true, at.x, at.y, sdl::BUTTON_LEFT, 1));
    Send(MouseButton(false, at.x, at.y, sdl::BUTTON_LEFT, 1));
    Send(MouseButton(true, at.x, at.y, sdl::BUTTON_LEFT, 2));
    Send(MouseButton(false, at.x, at.y, sdl::BUTTON_LEFT, 2));
    ASSERT_EQ(ui.GetFocusedWidget(), y);
    // Drops whatever the clicks logged, so the next check sees only the typing.
    TakeLog();
    // Static storage keeps the characters alive for longer than the event built from them.
    static const char typed[] = "4.5";
    Send(Text(typed));
    // The whole text arrives in one event, so there is one change report and not one for each
    // character.
    EXPECT_EQ(TakeLog(), "change Vectorbox " + Eval("Vec2(0, 4.5)"));
    // Tab moves the focus off the part, and losing the focus is what commits the edit.
    Send(Key(true, '\t'));
    Send(Key(false, '\t'));
    EXPECT_NE(ui.GetFocusedWidget(), y);
    EXPECT_EQ(TakeLog(), "commit Vectorbox " + Eval("Vec2(0, 4.5)") + " " + Eval("Vec2(0, 0)"));
}

} // namespace
} // namespace yq::ui
