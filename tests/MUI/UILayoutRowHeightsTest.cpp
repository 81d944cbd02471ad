// The free height of a frame shared among its rows by their percent heights, through the
// window layout: fixed rows keep their height, a percent row whose fixed content is
// larger than its share keeps that content's height, the others share what is left.

#include "MUI/UIPanel.h"
#include "MUI/UITypes.h"

#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace yq::ui {
namespace {

struct Kid {
    bool percent;
    float height; // units or percent
    bool endLine;
    float expected; // laid-out height in pixels
};

TEST(UILayoutRowHeights, PercentRowsShareTheRoomTheFixedRowsLeave) {
    test::EnsureUITypes();
    struct Case {
        float gapY;
        std::vector<Kid> kids;
    };
    // Worked from the sharing rule in double precision (300 pixels of content).
    const Case cases[] = {
        // A fixed row of 50 and two rows of 50 %: 125 each.
        {0, {{false, 50, true, 50}, {true, 50, true, 125}, {true, 50, false, 125}}},
        // A 20 % row holding 200 units keeps them (its share would be 60): its percent child
        // takes 20 % of all 300; the 80 % row takes the 100 left over, 80 of it.
        {0, {{true, 20, false, 60}, {false, 200, true, 200}, {true, 80, false, 80}}},
        // Gaps of 10 between three rows, a fixed row of 40: 240 to share.
        {10, {{true, 30, false, 72}, {true, 10, true, 24}, {true, 30, true, 72}, {false, 40, false, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        UI ui;
        std::shared_ptr<Window> w = test::MakeFixedLayoutWindow(ui, {200, 300});
        w->GetContentFrame()->SetGap({0, c.gapY});
        std::vector<std::shared_ptr<Panel>> made;
        for (const Kid& k : c.kids) {
            std::shared_ptr<Panel> p = w->AddChild<Panel>();
            p->frame.SetSize({10, k.height}, UISizeType::Units, k.percent ? UISizeType::Percent : UISizeType::Units);
            p->frame.SetMargin({0, 0});
            p->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
            p->frame.SetEndLine(k.endLine);
            made.push_back(p);
        }
        ui.LayoutWindows();
        ASSERT_EQ(w->GetContentFrame()->SizeInPx.y, 300.0f);
        for (std::size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(made[i]->frame.SizePx.y, c.kids[i].expected) << "child " << i;
    }
}

} // namespace
} // namespace yq::ui
