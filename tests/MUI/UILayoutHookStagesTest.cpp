// The widget's layout hook in every stage of a window's layout: a part sized from its
// widget's laid-out size sees the size the stage before gave it, so one layout settles.

#include "MUI/UIButton.h"
#include "MUI/UITypes.h"

#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace yq::ui {
namespace {

TEST(UILayoutHookStages, AnIconFollowsAPercentHeightInTheSameLayout) {
    test::EnsureUITypes();
    UI ui;
    std::shared_ptr<Window> w = test::MakeFixedLayoutWindow(ui, {200, 300});
    std::shared_ptr<Button> b = w->AddChild<Button>();
    b->frame.SetSize({100, 50}, UISizeType::Units, UISizeType::Percent);
    b->frame.SetMargin({0, 0});
    b->frame.SetPaddingAndMode({0, 5}, UIPropertyMode::Override);
    UIFrame* icon = b->GetIconFrame();
    ASSERT_NE(icon, nullptr);
    // One frame's layout. Half of the 300-pixel content is 150; the icon, with no text
    // and no size of its own, takes the button's height less its vertical padding.
    ui.LayoutWindows();
    ASSERT_EQ(b->frame.SizePx.y, 150.0f);
    EXPECT_EQ(icon->SizePx, (TVector2<float>{140, 140}));
    // And the layout is settled: nothing is left to do in the next frame.
    ui.LayoutWindows();
    EXPECT_EQ(icon->SizePx, (TVector2<float>{140, 140}));
}

} // namespace
} // namespace yq::ui
