// Edge resizes of a window at a UI scale other than 1, driven by platform events through
// the UI's own routing: the smallest size a resize may give is a size in pixels.

#include "MUI/UITypes.h"

#include "UIEventBuilders.h"
#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace yq::ui {
namespace {

using testevents::Motion;
using testevents::MouseButton;

constexpr std::uint32_t kLeftHeld = 1;

struct ScaledInputUI {
    explicit ScaledInputUI(float scale) {
        test::EnsureUITypes();
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(1000, 800);
        ui.ApplyScale(scale);
    }
    ~ScaledInputUI() { ui.Shutdown(); }
    std::shared_ptr<Window> MakeWindow(const std::string& name, float x, float y, float w, float h) {
        std::shared_ptr<Window> win = ui.CreateWindow(name);
        win->SetHeader(false);
        win->frame.SetPosAndType({x, y}, UIPosType::Fixed);
        win->frame.SetSize({w, h}, UISizeType::Units, UISizeType::Units);
        win->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        return win;
    }
    bool Send(const sdl::Event& e) { return ui.HandleEvent(e); }
    UI ui;
};

// The default smallest size is 50 x 50 pixels, whatever the UI scale: dragging the right
// edge and then the bottom edge far past the opposite side leaves a window 50 pixels
// across and 50 pixels high, at scale 2 as at scale 1.
TEST(UIWindowResize, TheSmallestSizeIsFiftyPixelsAtAnyScale) {
    for (const float scale : {1.0f, 2.0f}) {
        ScaledInputUI s(scale);
        auto w = s.MakeWindow("w", 100, 100, 200, 200);
        ASSERT_EQ(w->minSize, (TVector2<float>{50, 50}));
        s.ui.LayoutWindows();
        s.ui.SetGameInputCaptured(true);
        const UIRect r = w->frame.Rect;
        ASSERT_GT(r.x1 - r.x0, 100.0f) << "scale " << scale;
        // Right edge, level with the middle: dragged past the left edge.
        const float midY = (r.y0 + r.y1) * 0.5f;
        s.Send(Motion(r.x1 + 2, midY));
        s.Send(MouseButton(true, r.x1 + 2, midY));
        ASSERT_TRUE(s.ui.IsResizingWindow()) << "scale " << scale;
        s.Send(Motion(r.x0 - 50, midY, kLeftHeld));
        s.Send(MouseButton(false, r.x0 - 50, midY));
        s.ui.LayoutWindows();
        EXPECT_FLOAT_EQ(w->frame.Rect.x1 - w->frame.Rect.x0, 50.0f) << "scale " << scale;
        EXPECT_FLOAT_EQ(w->frame.Rect.x0, r.x0) << "the left edge stays, scale " << scale;
        // Bottom edge, level with the middle: dragged past the top edge.
        const UIRect q = w->frame.Rect;
        const float midX = (q.x0 + q.x1) * 0.5f;
        s.Send(Motion(midX, q.y1 + 2));
        s.Send(MouseButton(true, midX, q.y1 + 2));
        ASSERT_TRUE(s.ui.IsResizingWindow()) << "scale " << scale;
        s.Send(Motion(midX, q.y0 - 50, kLeftHeld));
        s.Send(MouseButton(false, midX, q.y0 - 50));
        s.ui.LayoutWindows();
        EXPECT_FLOAT_EQ(w->frame.Rect.y1 - w->frame.Rect.y0, 50.0f) << "scale " << scale;
        EXPECT_FLOAT_EQ(w->frame.Rect.y0, q.y0) << "the top edge stays, scale " << scale;
    }
}

} // namespace
} // namespace yq::ui
