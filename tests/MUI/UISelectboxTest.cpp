// The select box: the shown text for every selection, values and texts from scripts,
// the list popup's placement, size and rows, choosing an entry, and its records.

#include "MUI/UIButton.h"
#include "MUI/UISelectbox.h"

#include "MUI/UIScrollArea.h"

#include "UIEventBuilders.h"
#include "UIValueTestSupport.h"

#include "Core/XFile.h"
#include "Core/XNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace yq::ui {
namespace {

class SelectboxTest : public test::ValueWidgetTest {
protected:
    SelectboxTest() {
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(1000, 800);
        ui.ApplyScale(1.0f); // the pixel figures below are at scale 1
        sel = window->AddChild<Selectbox>();
        sel->SetEvent(WidgetEvent::OnValueChange, "OnChange");
        SetGlobal("s", sel);
        Place(*sel, 100, 100, 200, 30);
    }
    void Click() {
        sel->FirePressStart(nullptr, {150, 115}, 1);
        sel->FirePress(nullptr, {150, 115});
    }
    std::shared_ptr<Selectbox> sel;
};

TEST_F(SelectboxTest, ShownTextForEverySelection) {
    EXPECT_EQ(sel->GetDisplayText(), "") << "empty until the first refresh";
    Run("s.values = { 'red', 'green' }");
    EXPECT_EQ(sel->GetDisplayText(), "red");
    EXPECT_EQ(Eval("s.value"), "1");
    struct Case {
        const char* lua;
        const char* shown;
        const char* value;
        const char* valueStr;
    };
    for (const Case& c : {Case{"0", "no value", "0", ""}, Case{"5", "no value", "5", ""},
                          Case{"2.7", "green", "2", "green"}, Case{"-0.5", "no value", "0", ""},
                          Case{"0/0", "no value", "0", ""}, Case{"math.huge", "no value", "9223372036854775807", ""},
                          Case{"math.mininteger", "no value", "-9223372036854775807", ""}, Case{"1", "red", "1", "red"}}) {
        Run(std::string("s.value = ") + c.lua);
        EXPECT_EQ(sel->GetDisplayText(), c.shown) << c.lua;
        EXPECT_EQ(Eval("s.value"), c.value) << c.lua;
        EXPECT_EQ(Eval("s.valueStr"), c.valueStr) << c.lua;
    }
    for (const char* bad : {"'1'", "true", "nil", "{}"})
        EXPECT_NE(Error(std::string("s.value = ") + bad).find("Selectbox::SetValue : Invalid value type"),
                  std::string::npos)
            << bad;
    EXPECT_EQ(TakeLog(), "") << "a script's value fires nothing";
}

TEST_F(SelectboxTest, TextsAndLists) {
    Run("s.values = { 'a', 7, 'b', 'b' }");
    EXPECT_EQ(Eval("#s.values"), "3") << "strings only";
    Run("s.valueStr = 'b'");
    EXPECT_EQ(Eval("s.value"), "2") << "the first equal entry";
    Run("s.valueStr = 'zzz'");
    EXPECT_EQ(Eval("s.value"), "2") << "no match changes nothing";
    EXPECT_NE(Error("s.values = 'a'").find("not a table"), std::string::npos);
    EXPECT_EQ(sel->entries.size(), 3u);
    Run("s.value = NoValue");
    EXPECT_EQ(sel->GetDisplayText(), "(mixed values)");
    EXPECT_TRUE(sel->showNoValue);
    Run("s.value = 1");
    EXPECT_FALSE(sel->showNoValue);
    EXPECT_EQ(sel->GetDisplayText(), "a");
}

TEST_F(SelectboxTest, PopupSpanPlacement) {
    struct Case {
        const char* what;
        float top, bottom, wanted, extent;
        float y, h;
        bool clamped;
    };
    for (const Case& c : {
             Case{"below", 100, 130, 200, 800, 135, 200, false},
             Case{"above", 600, 630, 200, 800, 395, 200, false},
             Case{"the larger side, cut", 300, 330, 500, 600, 8, 287, true},
             Case{"never under the minimum, kept on screen", 40, 70, 900, 120, 12, 100, true},
         }) {
        const UI::SpanPlacement s = UI::PlacePopupSpan(c.top, c.bottom, c.wanted, c.extent, 5, 8, 100);
        EXPECT_EQ(s.position, c.y) << c.what;
        EXPECT_EQ(s.size, c.h) << c.what;
        EXPECT_EQ(s.shrunk, c.clamped) << c.what;
    }
}

TEST_F(SelectboxTest, TheListOpensChoosesAndCloses) {
    Click();
    EXPECT_EQ(sel->GetListWindow(), nullptr) << "no entries: no list";
    EXPECT_EQ(sel->GetDisplayText(), "no value");
    Run("s.values = { 'one', 'two', 'three' }");
    Click();
    std::shared_ptr<Window> list = sel->GetListWindow();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetChildren().size(), 3u);
    EXPECT_EQ(list->GetChildren()[1]->name, "2");
    ASSERT_TRUE(list->GetChildren()[1]->Is<Button>());
    EXPECT_EQ(static_cast<Button&>(*list->GetChildren()[1]).GetLabelText(), "two") << "a row is a button showing its entry";
    EXPECT_EQ(list->frame.Pos, (TVector2<float>{100, 135})) << "under the box, 5 apart";
    EXPECT_EQ(list->frame.SizeTypeY, UISizeType::ByContent) << "three rows fit";
    EXPECT_EQ(list->popupOwner, window);
    // Choosing the selected entry closes the list without an event; another reports once.
    std::shared_ptr<Widget> first = list->GetChildren()[0];
    first->FirePressStart(nullptr, {0, 0}, 1);
    first->FirePress(nullptr, {0, 0});
    EXPECT_FALSE(list->visible);
    EXPECT_EQ(TakeLog(), "");
    // The next frame's layout removes the hidden list; until then a press would take it
    // for a list still open.
    first.reset();
    list.reset();
    ui.LayoutWindows();
    Click();
    list = sel->GetListWindow();
    ASSERT_TRUE(list);
    std::shared_ptr<Widget> third = list->GetChildren()[2];
    third->FirePressStart(nullptr, {0, 0}, 1);
    third->FirePress(nullptr, {0, 0});
    EXPECT_EQ(TakeLog(), "change Selectbox 3");
    EXPECT_EQ(sel->GetDisplayText(), "three");
    third.reset();
    list.reset();
    ui.LayoutWindows();
    // A press while the list shows only closes it.
    Click();
    ASSERT_TRUE(sel->GetListWindow());
    Click();
    EXPECT_EQ(sel->GetListWindow(), nullptr);
}

TEST_F(SelectboxTest, ALongListScrollsAtTenAndAHalfRows) {
    std::string values = "s.values = {";
    for (int i = 0; i < 11; ++i)
        values += "'e" + std::to_string(i) + "',";
    Run(values + "}");
    Click();
    std::shared_ptr<Window> list = sel->GetListWindow();
    ASSERT_TRUE(list);
    const UIStyle& st = GetUIStyle(&ui);
    EXPECT_EQ(list->frame.Size.y, 2 * st.MenuPad + 10.5f * 30);
    EXPECT_EQ(list->scrollStyle, 1);
}

// The box in a laid-out window, clicked with platform events routed by the UI itself.
class RoutedSelectboxTest : public SelectboxTest {
protected:
    RoutedSelectboxTest() {
        window->SetHeader(false);
        window->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
        window->frame.SetSize({400, 400}, UISizeType::Units, UISizeType::Units);
        window->SetPaddingPx({0, 0});
        ui.SetGameInputCaptured(true); // the pointer is the UI's
        ui.LayoutWindows();
    }
    void ClickAt(TVector2<float> p) {
        ui.HandleEvent(testevents::Motion(p));
        ui.HandleEvent(testevents::MouseButton(true, p));
        ui.HandleEvent(testevents::MouseButton(false, p));
        ui.LayoutWindows();
    }
    TVector2<float> BoxCentre() const {
        const UIRect& r = sel->frame.Rect;
        return {(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f};
    }
    void Fill(int count) {
        std::string values = "s.values = {";
        for (int i = 1; i <= count; ++i)
            values += "'e" + std::to_string(i) + "',";
        Run(values + "}");
    }
};

TEST_F(RoutedSelectboxTest, ALongListScrollsToTheSelectedRowAndItsRowsCanBeChosen) {
    Fill(30);
    Run("s.value = 16"); // entry 16, index 15
    TakeLog();
    const UIRect box = sel->frame.Rect;
    ASSERT_EQ(box.y1 - box.y0, 30.0f);
    ClickAt(BoxCentre());
    std::shared_ptr<Window> list = sel->GetListWindow();
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->IsVisible());
    // 30 rows of 30 px do not fit in ten and a half: the list is 2 x 6 + 315 = 327 px tall,
    // 5 px under the box, and scrolls. The selected row sits in the middle of the rows in
    // view: 15 x 30 - (327 - 2 x 6 - 30) / 2 = 307.5 px.
    EXPECT_EQ(list->frame.Rect.y0, box.y1 + 5);
    EXPECT_EQ(list->frame.Rect.y1 - list->frame.Rect.y0, 327.0f);
    EXPECT_TRUE(list->scrollY);
    UIScrollArea* area = list->GetScrollArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->ScrollPos.y, 307.5f);
    EXPECT_EQ(area->TargetPos.y, 307.5f);
    // Only the selected row keeps the button background.
    ASSERT_EQ(list->GetChildren().size(), 30u);
    for (std::size_t i = 0; i < 30; ++i)
        EXPECT_EQ(static_cast<Button&>(*list->GetChildren()[i]).buttonType,
                  static_cast<std::uint8_t>(i == 15 ? UIButtonType::Normal : UIButtonType::Transparent))
            << "row " << i + 1;
    // Row 20 starts 6 + 19 x 30 - 307.5 = 268.5 px below the list's top.
    const float row20 = list->frame.Rect.y0 + 6 + 19 * 30 - 307.5f;
    EXPECT_NEAR(list->GetChildren()[19]->frame.Rect.y0, row20, 0.5f) << "laid out on whole pixels";
    ClickAt({list->frame.Rect.x0 + 40, row20 + 15});
    EXPECT_EQ(Eval("s.value"), "20");
    EXPECT_EQ(sel->GetDisplayText(), "e20");
    EXPECT_EQ(TakeLog(), "change Selectbox 20");
    EXPECT_FALSE(list->IsVisible()) << "the chosen row closed the list";
    list.reset();
    EXPECT_EQ(sel->GetListWindow(), nullptr) << "and the layout removed it";
}

TEST_F(RoutedSelectboxTest, APressOnTheBoxWhileItsListShowsOnlyClosesIt) {
    Fill(3);
    ClickAt(BoxCentre());
    std::weak_ptr<Window> first = sel->GetListWindow();
    ASSERT_TRUE(first.lock());
    ClickAt(BoxCentre());
    EXPECT_EQ(sel->GetListWindow(), nullptr) << "no new list";
    EXPECT_TRUE(first.expired()) << "the list is gone";
    for (const auto& w : ui.GetWindowStack())
        EXPECT_FALSE(w->IsPopup() && w->IsVisible()) << "no popup shows";
    ClickAt(BoxCentre());
    EXPECT_TRUE(sel->GetListWindow()) << "the next click opens it again";
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(RoutedSelectboxTest, TheShownTextIsCentredOnItsInk) {
    Fill(2);
    ASSERT_NE(sel->TextFrame().Text, nullptr);
    EXPECT_TRUE(sel->TextFrame().Text->inkCenterY);
    EXPECT_EQ(sel->TextFrame().Text->GetAlign(), (TVector2<float>{0.0f, 0.5f}));
    Run("s.value = NoValue");
    EXPECT_TRUE(sel->TextFrame().Text->inkCenterY) << "every shown text";
}

TEST_F(RoutedSelectboxTest, AListWiderThanTheScreenStaysAMarginFromTheLeftEdge) {
    // A screen narrower than the box: the list (at least as wide as the box) cannot keep
    // the right margin, so it starts 8 px from the left edge, and the per-frame popup
    // fitting must not move it back to the edge.
    ui.Update(150, 800);
    ui.ApplyScale(1.0f); // the pixel figures below are at scale 1
    ui.LayoutWindows();
    Fill(3);
    ClickAt(BoxCentre());
    std::shared_ptr<Window> list = sel->GetListWindow();
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->IsVisible());
    ui.LayoutWindows(); // a later frame keeps the placement
    EXPECT_EQ(list->frame.Rect.x0, 8.0f) << "never closer than the margin to the left edge";
    EXPECT_EQ(list->frame.Rect.y0, sel->frame.Rect.y1 + 5) << "under the box, 5 apart";
}

TEST_F(SelectboxTest, RecordsKeepNoEntries) {
    Run("s.values = { 'x', 'y' } s.value = 2");
    XFile out;
    sel->Save(out);
    Selectbox copy;
    XFile in(out.Data());
    copy.Load(in);
    copy.ApplyLook();
    EXPECT_TRUE(copy.entries.empty());
    EXPECT_EQ(copy.selectedIndex, 0);
    EXPECT_EQ(copy.GetDisplayText(), "no value");
    XFile v2;
    v2.SaveTypeVer(Selectbox::kTypeId, 2);
    XFile in2(v2.Data());
    EXPECT_THROW(Selectbox().Load(in2), std::runtime_error);
    window->RemoveChild(sel);
    EXPECT_NE(Error("local _ = s.values").find("Object is destroyed"), std::string::npos);
}

} // namespace
} // namespace yq::ui
