// The UI object and its windows: the stack, the scale and its settings, the
// rectangles and the dock view, popup spans and extents, window definitions from Lua
// file assets, the frame update, the layout passes, window placement, popups and the
// scroll area, each with the hostile or odd input it must survive.

#include "MUI/UIHeader.h"
#include "MUI/UITypes.h"

#include "UITestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/LogCapture.h"
#include "Core/File/TempDir.h"
#include "Core/Guid.h"
#include "Core/Script/ConfigMapBasic.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/XFile.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

using Stack = std::vector<std::shared_ptr<Window>>;
// NaN compares false with every number, so a range check written as "below the minimum or above
// the maximum" lets it through. That is why setters are fed this value as well as plain
// out-of-range ones.
const float kNan = std::nanf("");

// Counts non-overlapping matches: the search goes on behind the end of the last match, not one
// character further. `text` must not be empty, because an empty match has length 0 and the
// position would stay where it is for good.
std::size_t Count(const yq::test::LogCapture& log, const std::string& text) {
    const std::string all = log.Text();
    std::size_t n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++n;
    return n;
}
// Infinity passes a plain "greater than zero" check, so it tests a different gap in the range
// checks than NaN does.
const float kInf = std::numeric_limits<float>::infinity();

// A UI at scale 1 on a 1000 x 800 window.
struct ScaledUI {
    // The order matters. Update fixes the screen at 1000 x 800 and may bring in a scale from the
    // settings (0.7 for user and display scale 1, see the scale test). ApplyScale(1) after it
    // makes one unit one pixel, and the expected numbers of the tests rest on that.
    ScaledUI() {
        test::EnsureUITypes();
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(1000, 800);
        ui.ApplyScale(1.0f);
    }
    // A window without padding or header whose frame is `w` x `h` units at (x, y): its
    // content frame fills it.
    std::shared_ptr<Window> MakeWindow(const std::string& name, float x = 0, float y = 0, float w = 200,
                                       float h = 100) {
        // A new window lands on top of the stack, so where windows overlap, the order of the
        // MakeWindow calls decides which one a hit test meets first.
        std::shared_ptr<Window> win = ui.CreateWindow(name);
        win->SetHeader(false);
        // Position and size are given in units. They equal pixels only while the scale is 1: at
        // scale 2 a 300 x 200 window measures 600 x 400 pixels.
        win->frame.SetPosAndType({x, y}, UIPosType::Fixed);
        win->frame.SetSize({w, h}, UISizeType::Units, UISizeType::Units);
        win->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        return win;
    }
    UI ui;
};

// A child panel without margin or padding.
std::shared_ptr<Panel> Child(Widget& parent, float w, float h, UISizeType tx = UISizeType::Units,
                             UISizeType ty = UISizeType::Units) {
    // AddChild gives null once the nesting limit is reached, and the result is used at once here.
    // A parent must therefore lie above the limit; the deepest-tree test calls AddChild itself for
    // the step that is refused.
    std::shared_ptr<Panel> p = parent.AddChild<Panel>();
    p->frame.SetSize({w, h}, tx, ty);
    // Margin and padding are zeroed so that neighbours touch and the children's sizes add up to
    // round numbers. A default margin would shift each expected position.
    p->frame.SetMargin({0, 0});
    p->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
    return p;
}

TEST(UIWindows, BringToFrontKeepsNormalWindowsBetweenTheStayBands) {
    UI ui;
    auto a = ui.CreateWindow("A");
    auto b = ui.CreateWindow("B");
    // The field is written directly, which sorts nothing. That is why C, created next, still lands
    // above B until the first BringToFront puts the bands in order.
    b->stayOnTop = true;
    auto c = ui.CreateWindow("C");
    EXPECT_EQ(ui.GetWindowStack(), (Stack{a, b, c})) << "a new window lands on top, above stay-on-top ones";
    struct Step {
        std::shared_ptr<Window> window;
        Stack after;
    };
    auto d = std::shared_ptr<Window>();
    // The steps build on one another. Raising C moves it only up to B's lower side, giving A C B.
    // Raising B changes nothing, as it is already last. Raising A puts it above C but still under
    // B, giving C A B.
    for (const Step& s : {Step{c, {a, c, b}}, Step{b, {a, c, b}}, Step{a, {c, a, b}}}) {
        ui.BringToFront(s.window);
        EXPECT_EQ(ui.GetWindowStack(), s.after) << s.window->name;
    }
    // D is created on top of everything, so the setter has to carry it through the whole stack to
    // the bottom. In contrast to the plain field, SetStayOnBottom and SetStayOnTop sort at once.
    d = ui.CreateWindow("D");
    d->SetStayOnBottom(true);
    EXPECT_EQ(ui.GetWindowStack(), (Stack{d, c, a, b})) << "the flag re-sorts at once";
    d->SetStayOnTop(true);
    // The two flags exclude each other: setting stay-on-top clears stay-on-bottom. Otherwise D
    // would belong to both bands.
    EXPECT_FALSE(d->stayOnBottom);
    EXPECT_EQ(ui.GetWindowStack(), (Stack{c, a, b, d}));
    // A window the UI no longer holds changes nothing.
    auto stray = std::make_shared<Window>(nullptr, nullptr);
    ui.BringToFront(stray);
    EXPECT_EQ(ui.GetWindowStack().size(), 4u);
    // This test still holds `a`, so the object outlives its removal from the UI. Its back pointer
    // must be null by then, or a later call through the window would reach a UI that no longer
    // knows it.
    ui.DestroyWindow(a);
    EXPECT_EQ(ui.GetWindowStack(), (Stack{c, b, d}));
    EXPECT_EQ(a->ui, nullptr);
    EXPECT_TRUE(a->IsDestroyed());
}

TEST(UIWindows, ScaleFollowsTheSettingsOnlyInTheNextUpdate) {
    struct Case {
        float user, display;
        bool useDisplay, adaptive;
        int w, h;
        float scale;
    };
    // Expected values are 0.7 x user scale x display scale, with the display scale left out when
    // it is switched off, times a size factor when adaptive. For 1920 x 1080 that factor is 0.875:
    // 0.7 x 1 x 2 x 0.875 = 1.225, and without the display scale 0.7 x 0.875 = 0.6125.
    const Case cases[] = {
        {1, 2, true, false, 1920, 1080, 1.4f},
        {1, 2, true, true, 1920, 1080, 1.225f},
        {1, 2, false, true, 1920, 1080, 0.6125f},
        {1, 1, true, true, 1920, 1080, 0.6125f},
        {2, 1, true, false, 800, 600, 1.4f},
        // The ends of the user scale's range are taken; a user scale outside it is
        // refused (the default 1 stays); a display scale that is no usable number counts as 1.
        {10, 1, true, false, 800, 600, 7.0f},
        {0.1f, 1, true, false, 800, 600, 0.07f},
        {50, 1, true, false, 800, 600, 0.7f},
        {10.001f, 1, true, false, 800, 600, 0.7f},
        {0.099f, 1, true, false, 800, 600, 0.7f},
        {0, 1, true, false, 800, 600, 0.7f},
        {-1, 1, true, false, 800, 600, 0.7f},
        {-3, 1, true, false, 800, 600, 0.7f},
        {1, 0, true, false, 800, 600, 0.7f},
        {1, -2, true, false, 800, 600, 0.7f},
        {1, kNan, true, false, 800, 600, 0.7f},
        {1, kInf, true, false, 800, 600, 0.7f},
        // A user scale that is no number is ignored: the default 1 stays.
        {kNan, 1, true, false, 800, 600, 0.7f},
        {kInf, 1, true, false, 800, 600, 0.7f},
    };
    for (const Case& c : cases) {
        // A new UI for each row, so that a refused user scale falls back to the default 1 and not
        // to the value of the row before.
        UI ui;
        ui.SetAdaptiveScale(c.adaptive);
        ui.SetUseDisplayScale(c.useDisplay);
        ui.SetDisplayScale(c.display);
        ui.SetUserScale(c.user);
        // The setters only note that a new scale is wanted. GetScale keeps its starting value 1
        // until Update, so a frame is not laid out with two different scales.
        EXPECT_EQ(ui.GetScale(), 1.0f) << "pending until the update";
        ui.Update(c.w, c.h);
        EXPECT_NEAR(ui.GetScale(), c.scale, 1e-4) << c.user << " " << c.display << " " << c.adaptive;
        // A pending scale of 0 means that none is waiting, so Update has to clear it once the
        // scale is applied.
        EXPECT_EQ(ui.GetPendingScale(), 0.0f);
        EXPECT_TRUE(std::isfinite(ui.GetScale()) && ui.GetScale() > 0.0f);
    }
    // Resizing changes an adaptive scale in the same frame; a huge window stays usable.
    UI ui;
    ui.SetAdaptiveScale(true);
    ui.Update(1920, 1080);
    ui.Update(3840, 2160);
    // The size factor grows with the window: 0.875 at 1920 x 1080 becomes 1.75 at twice the width
    // and height. The new scale is there after a single Update.
    EXPECT_NEAR(ui.GetScale(), 0.7f * 1.75f, 1e-4);
    // Sizes of zero or less are raised to 1 x 1. The adaptive scale stays above zero with them,
    // which matters wherever pixels are divided by it.
    ui.Update(-5, 0);
    EXPECT_EQ(ui.GetScreenSize(), (TVector2<float>{1, 1}));
    EXPECT_GT(ui.GetScale(), 0.0f);
}

TEST(UIWindows, UserScaleIsWrittenToTheSettingsOncePerChange) {
    test::EnsureUITypes(); // the settings hold typed values
    ConfigMapBasic* config = ConfigMapBasic::GetGlobal();
    int notified = 0;
    // The handler holds a reference to the local counter, so the connection must end before the
    // counter does. Declared after it, the scoped connection is destroyed first and disconnects by
    // itself.
    boost::signals2::scoped_connection c = config->changed.connect([&] { ++notified; });
    UI ui;
    ui.SetUserScale(1.5f);
    // The same value a second time is no change and must not notify: the count stays at 1.
    ui.SetUserScale(1.5f);
    EXPECT_EQ(notified, 1);
    // The fallback 0 differs from the expected 1.5, so a key that was not written cannot pass for
    // a correct one. The GetBool call below uses the fallback true for the same reason.
    EXPECT_FLOAT_EQ(config->GetFloat("UI/UserUIScale", 0.0f), 1.5f);
    // Scales outside the range never reach the settings, so no later run starts with them.
    for (float refused : {0.0f, -1.0f, 50.0f, kNan}) {
        ui.SetUserScale(refused);
        EXPECT_FLOAT_EQ(config->GetFloat("UI/UserUIScale", 0.0f), 1.5f) << refused;
        EXPECT_FLOAT_EQ(ui.GetUserScale(), 1.5f) << refused;
    }
    EXPECT_EQ(notified, 1);
    // The lower end of the range is itself allowed, unlike the refused values before it, and
    // counts as the second change.
    ui.SetUserScale(0.1f);
    EXPECT_FLOAT_EQ(config->GetFloat("UI/UserUIScale", 0.0f), 0.1f);
    EXPECT_EQ(notified, 2);
    ui.SetUseDisplayScale(false);
    EXPECT_FALSE(config->GetBool("UI/UseDisplayScale", true));
    ui.SetUseDisplayScale(true);
    // Two notifications from the user scale and one for each of the two switches of the display
    // scale make four.
    EXPECT_EQ(notified, 4);
    // The settings object is global and outlives this test. Keys left in it would be there for the
    // tests that run afterwards.
    config->RemoveKey("UI/UserUIScale");
    config->RemoveKey("UI/UseDisplayScale");
}

TEST(UIWindows, RectanglesAndTheDockView) {
    ScaledUI s;
    UI& ui = s.ui;
    struct SafeCase {
        std::int32_t l, t, r, b;
        UIRect safe;
    };
    // Four ways to treat an area: one inside the window is taken as given; one reaching over the
    // edge is cut, so -50 becomes 0 and 2000 becomes 1000; one wholly outside, and one whose left
    // side (500) lies right of its right side (400), both fall back to the whole window.
    for (const SafeCase& c : {SafeCase{100, 50, 900, 650, {100, 50, 900, 650}},
                              SafeCase{-50, -50, 2000, 400, {0, 0, 1000, 400}},
                              SafeCase{1200, 900, 1500, 1000, {0, 0, 1000, 800}},
                              SafeCase{500, 50, 400, 650, {0, 0, 1000, 800}}}) {
        ui.SetViewportRect(c.l, c.t, c.r, c.b);
        EXPECT_EQ(ui.GetSafeRect(), c.safe) << c.l << "," << c.t;
    }
    // No dock space: no view, the reference rectangle is the window.
    ui.SetViewportRect(100.0f, 50.0f, 900.4f, 650.6f);
    EXPECT_EQ(ui.FindDockSpace(), nullptr);
    EXPECT_FALSE(ui.IsDockViewShown());
    EXPECT_EQ(ui.GetDockViewRect(), (std::array<std::int32_t, 4>{0, 0, 0, 0}));
    auto w = s.MakeWindow("w");
    // The window resolves against the viewport by default, but with no view shown the safe area
    // set above is not used and the whole window serves as the reference.
    EXPECT_EQ(ui.GetReferenceRect(&w->frame), (UIRect{0, 0, 1000, 800}));
    ui.EnsureDockSpace();
    ASSERT_NE(ui.FindDockSpace(), nullptr);
    EXPECT_EQ(ui.FindDockSpace()->name, "wView");
    {
        // The game view shows through it: no background and no border lines.
        const std::shared_ptr<Window> dock = ui.FindWindow("UI Dock Space");
        ASSERT_TRUE(dock);
        EXPECT_FALSE(dock->bgFrame);
        EXPECT_EQ(dock->frame.GetTextureName(), "");
        EXPECT_EQ(dock->borders, "");
    }
    // The view starts hidden whatever the safe area: the 3D view fills the window.
    ui.Update(1000, 800);
    // Creating the dock space is not enough: its view widget starts hidden. Until it is made
    // visible, both view rectangles read as four zeros, which callers can take as "no view".
    EXPECT_FALSE(ui.IsDockViewShown());
    EXPECT_EQ(ui.GetDockViewRect(), (std::array<std::int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(ui.GetViewPanelRect(), (std::array<std::int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(ui.GetReferenceRect(&w->frame), (UIRect{0, 0, 1000, 800}));
    // Shown, the dock space's layout places it: by default it fills the dock space (the
    // whole window), and the safe area only narrows what viewport windows resolve against.
    ui.FindDockSpace()->SetVisible(true);
    // Visibility alone places nothing. The dock space gets its rectangle in the layout that Update
    // runs, so the view rectangles are read only after it.
    ui.Update(1000, 800);
    EXPECT_TRUE(ui.IsDockViewShown());
    EXPECT_EQ(ui.GetDockViewRect(), (std::array<std::int32_t, 4>{0, 0, 1000, 800}));
    // The fractional edges given earlier are rounded to the nearest pixel here: 900.4 becomes 900
    // and 650.6 becomes 651.
    EXPECT_EQ(ui.GetReferenceRect(&w->frame), (UIRect{100, 50, 900, 651}));
    w->SetRelativeTo(1);
    EXPECT_EQ(ui.GetReferenceRect(&w->frame), (UIRect{0, 0, 1000, 800})) << "relativeTo window";
    // Any number can be stored, and only 0 means the viewport. Code that tests for 1 instead of
    // for "not 0" would treat this window differently.
    w->SetRelativeTo(7);
    EXPECT_FALSE(w->IsRelativeToViewport()) << "any value but 0 is the window";
    EXPECT_EQ(ui.GetReferenceRect(nullptr), (UIRect{0, 0, 1000, 800}));
    // A safe area no pixel can hold leaves the view where the layout put it.
    ui.SetViewportRect(kNan, 0.0f, 3e9f, 10.0f);
    // Neither NaN nor 3e9 can be turned into a 32-bit integer, whose largest value is 2147483647,
    // and in C++ such a conversion is undefined. They have to be caught while they are still
    // floating-point numbers.
    ui.Update(1000, 800);
    EXPECT_EQ(ui.GetDockViewRect(), (std::array<std::int32_t, 4>{0, 0, 1000, 800}));
    EXPECT_FALSE(ui.IsDockViewHovered());
    EXPECT_FALSE(ui.IsDockViewFocused());
    ui.FindDockSpace()->SetVisible(false);
    ui.Update(1000, 800);
    EXPECT_EQ(ui.GetViewPanelRect(), (std::array<std::int32_t, 4>{0, 0, 0, 0})) << "hidden again";
}

TEST(UIWindows, TheDockViewTakesThePlaceTheDockLayoutGivesIt) {
    // A 250-unit side panel docked to the left of the view, at scale 1.6 on a 1000 x 800
    // window: the side takes 250 x 1.6 = 400 pixels, the view the other 600, all of the
    // height. Each layout follows the window and the scale; the view never follows the
    // safe area.
    struct Case {
        float scale;
        std::int32_t width, height;
        std::array<std::int32_t, 4> view;
    };
    // The side panel takes 250 units times the scale and the view gets the rest: 400 of 1000 at
    // scale 1.6, 250 of 1000 at scale 1, and 500 of 1300 at scale 2. The last row also changes the
    // window size, so that neither number can be a fixed one.
    for (const Case& c : {Case{1.6f, 1000, 800, {400, 0, 1000, 800}}, Case{1.0f, 1000, 800, {250, 0, 1000, 800}},
                          Case{2.0f, 1300, 500, {500, 0, 1300, 500}}}) {
        ScaledUI s;
        UI& ui = s.ui;
        ui.EnsureDockSpace();
        const std::shared_ptr<Window> dock = ui.FindWindow("UI Dock Space");
        ASSERT_TRUE(dock);
        std::shared_ptr<Panel> side = Child(*dock, 250, 100, UISizeType::Units, UISizeType::Percent);
        Widget* view = ui.FindDockSpace();
        ASSERT_NE(view, nullptr);
        // The panel was added behind the view and would be laid out to its right. Moving it to
        // index 0 makes it the first in the row and so the left one.
        ui.MoveWidgetToIndex(side.get(), 0);
        view->SetVisible(true);
        // A tiny safe area far from every expected edge: if the view followed it, each of the rows
        // would fail clearly.
        ui.SetViewportRect(10, 10, 20, 20);
        ui.Update(c.width, c.height);
        // The first Update settles the window size, then the test's scale replaces whatever that
        // Update chose. Only the second Update lays the dock space out at this scale, so leaving
        // it out would compare the old widths.
        ui.ApplyScale(c.scale);
        ui.Update(c.width, c.height);
        EXPECT_EQ(ui.GetViewPanelRect(), c.view) << c.scale;
    }
}

TEST(UIWindows, PopupSpansFitFlipAndShrink) {
    struct Case {
        float a0, a1, size, extent, gap, margin, minSize;
        UI::SpanPlacement want;
    };
    // The popup goes behind the anchor if it fits: 120 + 4 = 124. In the second row 924 + 200
    // passes 1000 - 8, so it goes before: 900 - 4 - 200 = 696. In the third, 700 fits on neither
    // side. The room is 992 - 524 = 468 behind and 496 - 8 = 488 before, so it takes the larger
    // side and shrinks to 488, which is above the minimum of 100.
    const Case cases[] = {
        {100, 120, 200, 1000, 4, 8, 0, {124, 200, false, false}},
        {900, 920, 200, 1000, 4, 8, 0, {696, 200, true, false}},
        {500, 520, 700, 1000, 4, 8, 100, {8, 488, true, true}},
        // No room either side and no minimum: clamped to the margin.
        {500, 520, 2000, 1000, 4, 8, 0, {8, 2000, true, true}},
        // Anchor at the far edge: the popup goes before it.
        {1000, 1000, 100, 1000, 0, 0, 0, {900, 100, true, false}},
    };
    for (const Case& c : cases) {
        const UI::SpanPlacement p = UI::PlacePopupSpan(c.a0, c.a1, c.size, c.extent, c.gap, c.margin, c.minSize);
        EXPECT_EQ(p.position, c.want.position) << c.a0;
        EXPECT_EQ(p.size, c.want.size) << c.a0;
        EXPECT_EQ(p.flipped, c.want.flipped) << c.a0;
        EXPECT_EQ(p.shrunk, c.want.shrunk) << c.a0;
    }
}

TEST(UIWindows, ExtentsAreFixedByUnitsAndNeverLoopOnRatio) {
    UIFrame root, mid, leaf;
    root.InsertChild(0, &mid);
    mid.InsertChild(0, &leaf);
    using T = UISizeType;
    struct Case {
        T root, midX, midY, leafX, leafY;
        int axis;
        bool fixed;
    };
    // Axis 0 is x and axis 1 is y. Units settle an extent at once, Percent asks the parent on the
    // same axis, ByContent is not fixed, and Ratio asks the other axis of the same frame. In the
    // ninth row the leaf's percent leads to the parent's x, from there by ratio to its y, and back
    // to x by ratio: the walk has to notice the circle and answer no.
    const Case cases[] = {
        {T::Units, T::Units, T::Units, T::Units, T::Units, 0, true},
        {T::Units, T::Units, T::Units, T::ByContent, T::Units, 0, false},
        {T::Units, T::Percent, T::Units, T::Percent, T::Units, 0, true},
        {T::ByContent, T::Percent, T::Units, T::Percent, T::Units, 0, false},
        {T::Percent, T::Percent, T::Percent, T::Percent, T::Percent, 1, true}, // the root is definite
        {T::Units, T::Units, T::ByContent, T::Ratio, T::Percent, 0, false},    // ratio -> y -> parent y
        {T::Units, T::Units, T::Units, T::Ratio, T::Units, 0, true},
        {T::Units, T::Units, T::Units, T::Ratio, T::Ratio, 0, false}, // both ratio: no answer
        {T::Units, T::Ratio, T::Ratio, T::Percent, T::Units, 0, false},
        {T::Units, T::Units, T::Units, T::Units, T::Ratio, 1, true},
    };
    for (const Case& c : cases) {
        // The same three frames serve every row, so all the types a row depends on are written
        // again before the question is asked.
        root.SizeTypeX = root.SizeTypeY = c.root;
        mid.SizeTypeX = c.midX;
        mid.SizeTypeY = c.midY;
        leaf.SizeTypeX = c.leafX;
        leaf.SizeTypeY = c.leafY;
        EXPECT_EQ(UI::IsExtentFixed(&leaf, c.axis), c.fixed) << static_cast<int>(c.leafX) << static_cast<int>(c.leafY);
    }
    // A null frame counts as fixed. This is the end of the walk up through the parents, and it
    // fits the row in which a percent root without a parent is definite.
    EXPECT_TRUE(UI::IsExtentFixed(nullptr, 0));
}

// ---- window definitions ------------------------------------------------------------------------

class WindowDefinitionsTest : public ::testing::Test {
protected:
    WindowDefinitionsTest() {
        test::EnsureUITypes();
        Assets::AddSource(dir_.Path().ToUTF8(), "Defs", false, false, true, true);
    }
    // The asset sources are global and name the temporary folder. This body runs before the member
    // `dir_` is destroyed, so the source is gone before its folder is.
    ~WindowDefinitionsTest() override { Assets::ClearSources(); }
    // Makes a Lua file on disk, registers it under a chosen id and only then attaches the window
    // names to the asset. Returns null when the registration fails, which is why the callers
    // assert on the result.
    std::shared_ptr<Asset> LuaAsset(const std::string& file, const Guid& id, std::vector<std::string> names) {
        const std::string full = dir_.Str(file.c_str());
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete on disk before the next lines register it.
        std::ofstream(full) << "return {}\n";
        std::shared_ptr<Asset> a = Assets::UpdateAssetByFile(full, 1, std::string(), id, true);
        if (a)
            a->sidecar.uiWindows = std::move(names);
        return a;
    }
    yq::test::TempDir dir_;
};

TEST_F(WindowDefinitionsTest, NamesRegisterHiddenWindowsFirstDefinitionWins) {
    const Guid g1 = Guid::FromString("00000000000000010000000000000000");
    const Guid g2 = Guid::FromString("00000000000000020000000000000000");
    // The file with the larger id is registered first on purpose. "Shared" is still expected to
    // belong to the other one, so the winner does not depend on the order of registration.
    ASSERT_TRUE(LuaAsset("b.lua", g2, {"Shared", "Second", " \t"}));
    ASSERT_TRUE(LuaAsset("a.lua", g1, {"Shared", "Trailing ", ""}));
    UI ui;
    auto existing = ui.CreateWindow("Second");
    yq::test::LogCapture log;
    // Five names and two new windows: "Shared" is made once, "Trailing " is made as written,
    // "Second" exists already, and the blank and the empty name are refused.
    EXPECT_EQ(ui.RefreshLuaWindowDefinitions(false), 2) << "Shared and 'Trailing '";
    EXPECT_EQ(Count(log, "UI: duplicate Lua window definition 'Shared' in 'b' (first definition retained)"), 1u)
        << log.Text();
    EXPECT_EQ(Count(log, "UI: empty window name in metadata for"), 2u);
    // "Second" counts as a definition although no window was made for it: the definitions and the
    // windows are kept separately.
    ASSERT_EQ(ui.GetWindowDefinitions().size(), 3u);
    EXPECT_EQ(ui.GetWindowDefinitions().at("Shared")->id, g1);
    std::shared_ptr<Window> shared = ui.FindWindow("Shared");
    ASSERT_TRUE(shared);
    EXPECT_FALSE(shared->IsVisible());
    EXPECT_TRUE(shared->createdFromDefinition);
    EXPECT_EQ(shared->luaFile.id, g1);
    EXPECT_TRUE(ui.FindWindow("Trailing ")) << "names are not trimmed";
    EXPECT_FALSE(ui.FindWindow("Trailing"));
    EXPECT_TRUE(existing->luaFile.id.IsNil()) << "an existing window is left alone";
    // A refresh warns about nothing and creates nothing new.
    yq::test::LogCapture quiet;
    EXPECT_EQ(ui.RefreshLuaWindowDefinitions(true), 0);
    // Each message of this code starts with this prefix, so a count of zero shows that the
    // duplicate and the empty names are not reported again.
    EXPECT_EQ(Count(quiet, "UI: "), 0u) << quiet.Text();
}

TEST_F(WindowDefinitionsTest, ANameGainedAtRunTimeRegistersInTheNextUpdate) {
    UI ui;
    // The first Update runs with no definition present. The asset added after it can then be found
    // only if a later Update notices that the assets have changed.
    ui.Update(800, 600);
    EXPECT_TRUE(ui.GetWindowDefinitions().empty());
    std::shared_ptr<Asset> a = LuaAsset("late.lua", Guid::Generate(), {"Late"});
    ASSERT_TRUE(a);
    yq::test::LogCapture log;
    ui.Update(800, 600);
    ASSERT_TRUE(ui.FindWindow("Late")) << "the asset counter moved";
    EXPECT_EQ(Count(log, "UI: registered window 'Late' from 'late'"), 1u) << log.Text();
    // Hidden popups from definitions are kept by the layout.
    std::shared_ptr<Window> late = ui.FindWindow("Late");
    auto owner = ui.CreateWindow("owner");
    // An ordinary popup that has been closed is removed in the next layout. This one came from a
    // definition and must still be found after the Update, as the same object, so that it can be
    // shown again.
    ui.PopupWindow(late, owner, {10, 10});
    ui.HideWindow(late);
    ui.Update(800, 600);
    EXPECT_EQ(ui.FindWindow("Late"), late);
}

// ---- the frame update, hover and focus ---------------------------------------------------------

TEST(UIWindows, UpdateVisitsVisibleWindowsAndSurvivesDeletionsMidWalk) {
    ScaledUI s;
    UI& ui = s.ui;
    auto a = s.MakeWindow("a");
    auto b = s.MakeWindow("b");
    auto panel = Child(*a, 10, 10);
    ui.SetFocusedWidget(panel);
    ui.SetHoveredWidget(panel);
    ui.SetActiveWindow(a);
    EXPECT_EQ(ui.GetFocusedWidget(), panel);
    EXPECT_FALSE(ui.IsFocusInInputbox());
    // The test still holds the window and its panel, so weak references inside the UI would not
    // run out here. Focus, hover and the active window become empty only because the teardown
    // clears them.
    ui.DestroyWindow(a);
    EXPECT_FALSE(ui.GetFocusedWidget());
    EXPECT_FALSE(ui.GetHoveredWidget());
    EXPECT_FALSE(ui.GetActiveWindow());
    // A widget torn down by any path is forgotten.
    auto c = Child(*b, 10, 10);
    ui.SetFocusedWidget(c);
    // The same must hold when a single widget leaves its parent and no window is destroyed.
    b->RemoveChild(c);
    EXPECT_FALSE(ui.GetFocusedWidget());
    // Window focus followed the keyboard focus; a window that takes no input is never
    // made active.
    EXPECT_EQ(ui.GetActiveWindow(), b);
    ui.SetActiveWindow(nullptr);
    b->noInput = true;
    // The active window was cleared just before, so an empty result shows that the call was
    // refused and not that an older value remained.
    ui.SetActiveWindow(b);
    EXPECT_FALSE(ui.GetActiveWindow());
    // Losing the input closes popups, focus and the active window.
    b->noInput = false;
    auto pop = s.MakeWindow("pop");
    ui.PopupWindow(pop, b, {5, 5});
    ui.SetActiveWindow(b);
    // The input is taken first so that giving it back is a real change. The loss hides the popup,
    // but the ordinary window stays visible.
    ui.SetGameInputCaptured(true);
    ui.SetGameInputCaptured(false);
    EXPECT_FALSE(pop->IsVisible());
    EXPECT_TRUE(b->IsVisible());
    EXPECT_FALSE(ui.GetActiveWindow());
    // Closing only hides the popup at first. The UI drops it during this Update, not in the middle
    // of the event that closed it.
    ui.Update(1000, 800);
    EXPECT_EQ(ui.FindWindow("pop"), nullptr) << "a closed popup goes in the next layout";
}

TEST(UIWindows, ShowingTogglingAndStartupWindows) {
    UI ui;
    auto dock = ui.CreateWindow("UI Dock Space");
    dock->SetStayOnBottom(true);
    auto init = ui.CreateWindow("YQ Init");
    auto other = ui.CreateWindow("other");
    ui.HideWindow(dock);
    // Works by window name: the dock space, hidden a moment ago, and the init window are shown,
    // while a window of any other name is hidden.
    ui.ShowStartupWindows();
    EXPECT_TRUE(dock->IsVisible());
    EXPECT_TRUE(init->IsVisible());
    EXPECT_FALSE(other->IsVisible());
    ui.ToggleWindowByName("other");
    EXPECT_TRUE(other->IsVisible());
    EXPECT_EQ(ui.GetActiveWindow(), other);
    EXPECT_EQ(ui.GetWindowStack().back(), other);
    ui.ToggleWindowByName("other");
    EXPECT_FALSE(other->IsVisible());
    // An unknown name is ignored: no window is created and nothing is raised.
    ui.ToggleWindowByName("nobody");
    // Showing a popup normally makes it a window again.
    ui.PopupWindow(other, init, {1, 2});
    // Becoming a popup also sets stay-on-top and makes the position relative to the window instead
    // of the viewport, so a popup is drawn over its owner and ignores the safe area.
    EXPECT_TRUE(other->IsPopup());
    EXPECT_TRUE(other->stayOnTop);
    EXPECT_FALSE(other->IsRelativeToViewport());
    ui.ShowWindow(other);
    EXPECT_FALSE(other->IsPopup());
    ui.PopupWindow(other, other, {1, 2});
    EXPECT_FALSE(other->IsPopup()) << "a window never owns itself";
}

TEST(UIWindows, SelectionAndEditorMovesRefuseWhatWouldBreakTheTree) {
    UI ui;
    auto w = ui.CreateWindow("w");
    auto other = ui.CreateWindow("other");
    auto p1 = Child(*w, 10, 10);
    auto p2 = Child(*w, 10, 10);
    auto inner = Child(*p1, 5, 5);
    auto vec = w->AddChild<Vectorbox>();
    auto part = vec->AddChild<Label>();
    auto leaf = w->AddChild<Label>();
    // Lists the children as plain pointers in their order. Comparing such lists shows both a
    // changed order and a child that went missing.
    auto ids = [](const Widget& parent) {
        std::vector<const Widget*> v;
        for (const auto& c : parent.GetChildren())
            v.push_back(c.get());
        return v;
    };
    struct Case {
        const char* what;
        bool ok;
        std::function<bool()> move;
    };
    // At the start the children are p1, p2, vec and leaf, so index 1 is p2's own place and 4 is
    // one past the last. The refused moves come first and change nothing; the three allowed ones
    // follow and build on each other, so the rows must keep their order.
    const Case cases[] = {
        {"no widget", false, [&] { return ui.MoveWidgetAfter(nullptr, p2.get()); }},
        {"after itself", false, [&] { return ui.MoveWidgetAfter(p2.get(), p2.get()); }},
        {"a window", false, [&] { return ui.MoveWidgetAfter(other.get(), p2.get()); }},
        {"after a window", false, [&] { return ui.MoveWidgetAfter(p2.get(), w.get()); }},
        {"into its own subtree", false, [&] { return ui.MoveWidgetInto(p1.get(), inner.get()); }},
        {"after its own child", false, [&] { return ui.MoveWidgetAfter(p1.get(), inner.get()); }},
        {"a composite's part", false, [&] { return ui.MoveWidgetInto(part.get(), p2.get()); }},
        {"into a composite", false, [&] { return ui.MoveWidgetInto(p2.get(), vec.get()); }},
        {"into a leaf", false, [&] { return ui.MoveWidgetInto(p2.get(), leaf.get()); }},
        {"to its own index", false, [&] { return ui.MoveWidgetToIndex(p2.get(), 1); }},
        {"to the child count", false, [&] { return ui.MoveWidgetToIndex(p2.get(), 4); }},
        {"to a negative index", false, [&] { return ui.MoveWidgetToIndex(p2.get(), -1); }},
        {"into a panel", true, [&] { return ui.MoveWidgetInto(p2.get(), p1.get()); }},
        {"back after p1", true, [&] { return ui.MoveWidgetAfter(p2.get(), p1.get()); }},
        {"to the front", true, [&] { return ui.MoveWidgetToIndex(leaf.get(), 0); }},
    };
    for (const Case& c : cases) {
        const auto before = ids(*w);
        EXPECT_EQ(c.move(), c.ok) << c.what;
        // A refused move must have no effect at all. A widget taken out before the check and not
        // put back would show up as a shorter list.
        if (!c.ok) {
            EXPECT_EQ(ids(*w), before) << c.what;
        }
    }
    // Traced through the allowed moves: p2 goes into p1, leaving p1, vec, leaf; it returns behind
    // p1, giving p1, p2, vec, leaf; then leaf goes to the front.
    EXPECT_EQ(ids(*w), (std::vector<const Widget*>{leaf.get(), p1.get(), p2.get(), vec.get()}));
    EXPECT_EQ(ids(*p1), (std::vector<const Widget*>{inner.get()}));
    // Widgets and frames form two trees that must agree. The layout works on the frames, so a move
    // that changed only the widget list would leave the widget drawn in its old place.
    EXPECT_EQ(p2->frame.Parent, w->GetContentFrame());
    EXPECT_EQ(w->GetContentFrame()->Children[0], &leaf->frame) << "the frames follow";
    // Selecting a composite's part selects the composite; deletion prunes.
    ui.SelectWidget(part.get());
    ASSERT_EQ(ui.GetSelection().size(), 1u);
    EXPECT_EQ(ui.GetSelection()[0], vec);
    EXPECT_TRUE(vec->selected);
    ui.SelectWidget(p2.get());
    EXPECT_FALSE(vec->selected);
    // The test keeps p2 alive, so the selection is emptied by the removal itself and not by the
    // end of the object.
    w->RemoveChild(p2);
    EXPECT_TRUE(ui.GetSelection().empty());
    ui.SelectWidget(nullptr);
    EXPECT_TRUE(ui.GetSelection().empty());
}

TEST(UIWindows, HitTestAndTexts) {
    ScaledUI s;
    auto low = s.MakeWindow("low", 0, 0, 300, 300);
    auto high = s.MakeWindow("high", 100, 100, 100, 100);
    auto ghost = s.MakeWindow("ghost", 0, 0, 500, 500);
    // The ghost is the topmost window and covers both others, so each of the first two hits has to
    // pass through it.
    ghost->noInput = true;
    s.ui.LayoutWindows();
    Window* hit = nullptr;
    EXPECT_EQ(s.ui.HitTest({150, 150}, &hit), high->GetContentFrame()) << "the content fills a headerless window";
    EXPECT_EQ(hit, high.get());
    EXPECT_EQ(s.ui.HitTest({50, 50}, &hit), low->GetContentFrame());
    EXPECT_EQ(s.ui.HitTest({450, 450}, &hit), nullptr) << "a window without input is not hit";
    // The window output is reset to null on a miss. Without that it would still name the window of
    // the previous call.
    EXPECT_EQ(hit, nullptr);
    EXPECT_EQ(UI::FormatVec2(1.5f, -2), "1.500000, -2.000000");
    EXPECT_EQ(UI::FormatRect(0, 1, 2, 3), "0.000000, 1.000000, 2.000000, 3.000000");
    // The bytes are written from the lowest to the highest: 0x44 is 68, 0x33 is 51, 0x22 is 34 and
    // 0x11 is 17.
    EXPECT_EQ(FormatColorBytes(0x11223344u), "68,51,34,17");
}

// ---- layout ------------------------------------------------------------------------------------

TEST(UILayout, PercentWidthsShareTheFreeRoomExactly) {
    struct Case {
        std::vector<std::pair<float, UISizeType>> kids;
        std::vector<float> widths;
    };
    // In a width of 200, fixed units are taken off first: 200 - 40 = 160, shared as 80 and 80.
    // Percentages above 100 in total act as weights: 30 and 90 of 120 give 50 and 150. With 33.3,
    // 33.3 and 33.4 the edges lie at 66.6, 133.2 and 200; rounded to 67, 133 and 200 they give 67,
    // 66 and 67. A lone 25 % stays at 50 and is not stretched.
    const Case cases[] = {
        {{{50, UISizeType::Percent}, {50, UISizeType::Percent}, {40, UISizeType::Units}}, {80, 80, 40}},
        {{{30, UISizeType::Percent}, {90, UISizeType::Percent}}, {50, 150}},
        {{{33.3f, UISizeType::Percent}, {33.3f, UISizeType::Percent}, {33.4f, UISizeType::Percent}}, {67, 66, 67}},
        {{{25, UISizeType::Percent}}, {50}},
    };
    for (const Case& c : cases) {
        ScaledUI s;
        auto w = s.MakeWindow("w", 0, 0, 200, 100);
        for (const auto& [size, type] : c.kids)
            Child(*w, size, 10, type, UISizeType::Units);
        s.ui.LayoutWindow(*w);
        float sum = 0;
        for (std::size_t i = 0; i < c.widths.size(); ++i) {
            EXPECT_EQ(w->GetChildren()[i]->frame.SizePx.x, c.widths[i]) << i;
            sum += w->GetChildren()[i]->frame.SizePx.x;
        }
        if (c.kids.size() == 2) {
            EXPECT_EQ(sum, 200.0f) << "rounded widths add up to the free room";
        }
    }
}

TEST(UILayout, RowsWrapJustifyAlignAndEndLines) {
    // `pos` holds the pixel position of each of the three children, `extent` the size their lines
    // reach, including the offset that the justification adds: two children pushed to the end of a
    // 200-wide line give 200, not 170.
    struct Case {
        UIOverflow overflow;
        UIJustify justify;
        UIAlign align;
        bool endLineFirst;
        std::vector<TVector2<float>> pos;
        TVector2<float> extent;
    };
    // Three children 80 x 20, 80 x 20, 80 x 40 in a 200-wide frame with gap 10.
    const Case cases[] = {
        {UIOverflow::Hidden, UIJustify::Start, UIAlign::Start, false, {{0, 0}, {90, 0}, {180, 0}}, {260, 40}},
        {UIOverflow::Wrap, UIJustify::Start, UIAlign::Start, false, {{0, 0}, {90, 0}, {0, 30}}, {170, 70}},
        {UIOverflow::Wrap, UIJustify::End, UIAlign::Start, false, {{30, 0}, {120, 0}, {120, 30}}, {200, 70}},
        {UIOverflow::Wrap, UIJustify::SpaceBetween, UIAlign::Start, false, {{0, 0}, {120, 0}, {0, 30}}, {200, 70}},
        {UIOverflow::Wrap, UIJustify::Center, UIAlign::Start, true, {{60, 0}, {15, 30}, {105, 30}}, {185, 70}},
        {UIOverflow::Hidden, UIJustify::Start, UIAlign::End, false, {{0, 20}, {90, 20}, {180, 0}}, {260, 40}},
        {UIOverflow::Hidden, UIJustify::Start, UIAlign::Center, false, {{0, 10}, {90, 10}, {180, 0}}, {260, 40}},
    };
    // Two children and a gap need 80 + 10 + 80 = 170. A third would need 260, so with Wrap it
    // starts a new line at 20 + 10 = 30. End shifts the first line by 200 - 170 = 30 and the
    // second by 120. In the Center row the first child ends its line, so it sits at (200 - 80) / 2
    // = 60 and the other two start at 15. Aligning to the end of a 40-high line moves the 20-high
    // children down by 20, to the centre by 10.
    for (const Case& c : cases) {
        ScaledUI s;
        auto w = s.MakeWindow("w", 0, 0, 200, 200);
        UIFrame& content = *w->GetContentFrame();
        content.SetGap({10, 10});
        content.SetOverflow(c.overflow);
        content.JustifyContent = c.justify;
        content.AlignItems = c.align;
        auto a = Child(*w, 80, 20);
        Child(*w, 80, 20);
        Child(*w, 80, 40);
        a->frame.SetEndLine(c.endLineFirst);
        s.ui.LayoutWindow(*w);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(w->GetChildren()[i]->frame.PosPx, c.pos[i])
                << "case " << (&c - cases) << " child " << i << ": " << w->GetChildren()[i]->frame.PosPx.x << ","
                << w->GetChildren()[i]->frame.PosPx.y;
        EXPECT_EQ(content.ContentSize, c.extent) << "case " << (&c - cases);
    }
    // A single child of SpaceBetween sits at the start.
    ScaledUI s;
    auto w = s.MakeWindow("w", 0, 0, 200, 200);
    // SpaceBetween divides the free room among the gaps between children, and a single child has
    // none: it must neither divide by zero nor move.
    w->GetContentFrame()->JustifyContent = UIJustify::SpaceBetween;
    auto only = Child(*w, 50, 20);
    s.ui.LayoutWindow(*w);
    EXPECT_EQ(only->frame.PosPx.x, 0.0f);
}

TEST(UILayout, SizingModesScaleAndPositions) {
    ScaledUI s;
    UI& ui = s.ui;
    auto w = s.MakeWindow("w", 10, 20, 300, 200);
    auto content = Child(*w, 0, 0, UISizeType::ByContent, UISizeType::ByContent);
    content->frame.SetPaddingAndMode({5, 5}, UIPropertyMode::Override);
    Child(*content, 40, 30);
    auto ratio = Child(*w, 50, 20, UISizeType::Ratio, UISizeType::Units); // width = 50 % of the height
    // With both axes set to Ratio neither can be worked out from the other. The stored numbers are
    // then used as plain units, 12 x 34.
    auto both = Child(*w, 12, 34, UISizeType::Ratio, UISizeType::Ratio);
    auto fixed = Child(*w, 30, 10);
    // A negative fixed position counts from the far edge: 300 wide less the child's 30 and the
    // offset of 10 puts it at 260. The positive y counts from the top as usual.
    fixed->frame.SetPosAndType({-10, 5}, UIPosType::Fixed);
    auto percentFixed = Child(*w, 50, 10, UISizeType::Percent, UISizeType::Units);
    percentFixed->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
    ui.LayoutWindow(*w);
    // The child inside measures 40 x 30, and 5 units of padding on each side make 50 x 40.
    EXPECT_EQ(content->frame.SizePx, (TVector2<float>{50, 40}));
    // The ratio takes 50 % of the height of 20, which gives 10.
    EXPECT_EQ(ratio->frame.SizePx, (TVector2<float>{10, 20}));
    EXPECT_EQ(both->frame.SizePx, (TVector2<float>{12, 34}));
    EXPECT_EQ(fixed->frame.PosPx, (TVector2<float>{260, 5})) << "10 units from the right edge";
    // Half of the window's 300. A fixed child stands outside the row, so the widths of its
    // neighbours do not reduce the room its percentage is taken from.
    EXPECT_EQ(percentFixed->frame.SizePx.x, 150.0f);
    EXPECT_EQ(w->frame.Rect, (UIRect{10, 20, 310, 220}));
    EXPECT_EQ(content->frame.Rect.x0, 10.0f);
    // At scale 2 units double.
    ui.ApplyScale(2.0f);
    ui.LayoutWindow(*w);
    EXPECT_EQ(content->frame.SizePx, (TVector2<float>{100, 80}));
    EXPECT_EQ(w->frame.SizePx, (TVector2<float>{600, 400}));
    // A window sized 100 % against the viewport takes its size unrounded; wider than
    // the screen it is cut.
    ui.ApplyScale(1.0f);
    ui.EnsureDockSpace();
    ui.FindDockSpace()->SetVisible(true);
    ui.SetViewportRect(100.0f, 0.0f, 433.0f, 800.0f);
    // The view gets its place in this Update, and only a view that is shown makes the safe area
    // the reference. The next window then measures 433 - 100 = 333 pixels, not 1000.
    ui.Update(1000, 800);
    auto full = s.MakeWindow("full");
    full->frame.SetSize({100, 100}, UISizeType::Percent, UISizeType::Percent);
    ui.LayoutWindow(*full);
    EXPECT_EQ(full->frame.SizePx.x, 333.0f);
    auto wide = s.MakeWindow("wide", 0, 0, 5000, 10);
    ui.LayoutWindow(*wide);
    EXPECT_EQ(wide->frame.SizePx.x, 1000.0f);
}

TEST(UILayout, IdleFramesLayNothingOut) {
    ScaledUI s;
    auto w = s.MakeWindow("w");
    Child(*w, 10, 10);
    s.ui.Update(1000, 800);
    // The first Update has laid out the new window. The number is read only now, so the five
    // frames that follow must not add to it.
    const std::uint64_t before = s.ui.GetLayoutCount();
    for (int i = 0; i < 5; ++i)
        s.ui.Update(1000, 800);
    EXPECT_EQ(s.ui.GetLayoutCount(), before);
    s.ui.alwaysRedraw = true;
    s.ui.Update(1000, 800);
    // With the switch on, the frame lays out although nothing changed, and exactly once.
    EXPECT_EQ(s.ui.GetLayoutCount(), before + 1);
    s.ui.alwaysRedraw = false;
    // A resize lays the windows out again even when the scale stays.
    UI plain;
    auto p = plain.CreateWindow("p");
    plain.Update(1000, 800);
    plain.Update(1000, 800);
    const std::uint64_t settled = plain.GetLayoutCount();
    const float scale = plain.GetScale();
    // Only the width changes and the scale is not adaptive, so the scale cannot be what sets off
    // the new layout: the size itself has to.
    plain.Update(1400, 800);
    EXPECT_EQ(plain.GetScale(), scale);
    EXPECT_EQ(plain.GetLayoutCount(), settled + 1);
}

TEST(UILayout, TheDeepestTreeIsLaidOutAndHitWhole) {
    ScaledUI s;
    auto w = s.MakeWindow("w");
    // Panels sized by their content down to the nesting limit, a 10-unit leaf at the
    // bottom: every level takes the leaf's size only when the layout reaches it.
    Widget* at = w.get();
    // Goes down one panel at a time and stops one level above the limit, leaving room for the
    // leaf. The plain pointer stays valid after the returned shared pointer is gone because the
    // parent owns the child.
    while (at->GetDepth() < kYQMaxNesting - 1)
        at = Child(*at, 0, 0, UISizeType::ByContent, UISizeType::ByContent).get();
    Panel* leaf = Child(*at, 10, 10).get();
    ASSERT_EQ(leaf->GetDepth(), kYQMaxNesting);
    EXPECT_EQ(leaf->AddChild<Panel>(), nullptr) << "no level past the limit";
    s.ui.LayoutWindow(*w);
    s.ui.Update(1000, 800);
    // Both the layout and the search have to go through every level. If the layout stopped early,
    // the panels above would have no size and the point would not find the leaf.
    EXPECT_EQ(w->FindFrameAt({5, 5}), &leaf->frame);
    EXPECT_EQ(w->GetChildren()[0]->frame.SizePx.x, 10.0f);
    EXPECT_EQ(leaf->frame.GetRect().x1, 10.0f);
}

// ---- placement ----------------------------------------------------------------------------------

TEST(UIPlacement, ClampsPlaceAtPercentAndPopupFitting) {
    ScaledUI s;
    UI& ui = s.ui;
    auto w = s.MakeWindow("w", 900, 0, 300, 100);
    ui.LayoutWindows();
    // The right edge would be at 900 + 300 = 1200, so the window is drawn at 1000 - 300 = 700.
    // Only the pixel position is corrected.
    EXPECT_EQ(w->frame.PosPx.x, 700.0f);
    EXPECT_EQ(w->frame.Pos.x, 900.0f) << "the stored place stays";
    // A wider screen gives the window its place back.
    ui.Update(1400, 800);
    // Set again after each change of the screen size, so that units stay pixels and 900 can be
    // compared directly.
    ui.ApplyScale(1.0f);
    ui.LayoutWindows();
    EXPECT_EQ(w->frame.PosPx.x, 900.0f);
    ui.Update(1000, 800);
    ui.ApplyScale(1.0f);
    ui.LayoutWindows();
    EXPECT_EQ(w->frame.PosPx.x, 700.0f);
    w->allowOffscreen = true;
    // The flag above is a plain field and sets off no layout. Without marking the window dirty the
    // next call could keep the clamped position.
    w->dirty = true;
    ui.LayoutWindows();
    EXPECT_EQ(w->frame.PosPx.x, 900.0f);
    auto wide = s.MakeWindow("wide", 50, 0, 900, 100);
    // The sizes are written by hand because no layout has run for this window. At 1200 it is wider
    // than the screen, so both edges cannot be inside: keeping the right one in would give -200,
    // and the left edge wins with 0.
    wide->frame.SizePx = wide->frame.SizeOutPx = {1200, 100};
    wide->ClampToAppRect();
    EXPECT_EQ(wide->frame.PosPx.x, 0.0f) << "left edge kept inside";
    // Dragged places are stored clamped.
    wide->frame.SetPos({-500, 900});
    wide->frame.SizeOutPx = {100, 100};
    // In contrast to ClampToAppRect this one changes the stored position, as its check on Pos
    // shows: -500 becomes 0, and 900 becomes 800 - 100 = 700.
    wide->ClampPositionToAppRect();
    EXPECT_EQ(wide->frame.Pos, (TVector2<float>{0, 700}));
    // PlaceAtPercent waits for the layout.
    auto c = s.MakeWindow("c", 0, 0, 200, 100);
    c->PlaceAtPercent({50, 50});
    // The centre can be turned into a corner only when the window's size is known, so the call
    // stores the request. The layout then gives 1000 x 0.5 - 100 = 400 and 800 x 0.5 - 50 = 350.
    EXPECT_TRUE(c->placePending);
    ui.LayoutWindows();
    EXPECT_EQ(c->frame.PosPx, (TVector2<float>{400, 350}));
    EXPECT_EQ(c->frame.Pos, (TVector2<float>{400, 350}));
    c->PlaceAtPercent({0, 0});
    ui.LayoutWindows();
    EXPECT_EQ(c->frame.Pos, (TVector2<float>{-100, -50})) << "the centre on the corner";
    EXPECT_EQ(c->frame.PosPx, (TVector2<float>{0, 0})) << "drawn clamped in";
    c->frame.SetPosType(UIPosType::Percent);
    c->PlaceAtPercent({10, 20});
    ui.LayoutWindows();
    // For a window whose position type is Percent the given numbers are stored as they are. Pixels
    // in this field would be read as percentages in the next layout.
    EXPECT_EQ(c->frame.Pos, (TVector2<float>{10, 20}));
    // A popup at the bottom-right corner flips left and up; one larger than the screen
    // sits at 0.
    auto pop = s.MakeWindow("pop", 0, 0, 100, 50);
    ui.PopupWindow(pop, c, {990, 790});
    ui.LayoutWindows();
    // Placed at the pointer it would pass both edges, so it ends there instead: 990 - 100 = 890
    // and 790 - 50 = 740.
    EXPECT_EQ(pop->frame.PosPx, (TVector2<float>{890, 740}));
    auto huge = s.MakeWindow("huge", 0, 0, 5000, 5000);
    ui.PopupWindow(huge, c, {500, 500});
    ui.LayoutWindows();
    EXPECT_EQ(huge->frame.PosPx, (TVector2<float>{0, 0}));
}

TEST(UIPlacement, ResizeEdgesAndTheFrameUnderThePointer) {
    ScaledUI s;
    auto w = s.MakeWindow("w", 100, 100, 400, 300);
    auto a = Child(*w, 100, 100);
    a->frame.SetPosAndType({10, 10}, UIPosType::Fixed);
    auto b = Child(*w, 100, 100);
    b->frame.SetPosAndType({50, 50}, UIPosType::Fixed);
    s.ui.LayoutWindows();
    ASSERT_EQ(w->frame.Rect, (UIRect{100, 100, 500, 400}));
    // The codes are 0 for none, 1 left, 2 right, 3 top, 4 bottom, 5 top left, 6 top right, 7
    // bottom left and 8 bottom right. The window covers 100 to 500 by 100 to 400, so the points
    // lie a few pixels outside an edge. A point 10 pixels along an edge still counts as the
    // corner, whichever of the two edges it is on.
    struct Case {
        TVector2<float> p;
        std::uint8_t edge;
    };
    for (const Case& c : {Case{{97, 250}, 1}, Case{{503, 250}, 2}, Case{{300, 97}, 3}, Case{{300, 403}, 4},
                          Case{{98, 110}, 5}, Case{{502, 110}, 6}, Case{{98, 390}, 7}, Case{{502, 398}, 8},
                          Case{{110, 98}, 5}, Case{{300, 250}, 0}, Case{{50, 50}, 0}})
        EXPECT_EQ(w->HitTestResizeEdge(c.p), c.edge) << c.p.x << "," << c.p.y;
    w->resizable = false;
    EXPECT_EQ(w->HitTestResizeEdge({97, 250}), 0);
    // Overlapping children: the later one wins where both are.
    EXPECT_EQ(w->FindFrameAt({170, 170}), &b->frame);
    EXPECT_EQ(w->FindFrameAt({115, 115}), &a->frame);
    EXPECT_EQ(w->FindFrameAt({400, 350}), w->GetContentFrame());
    EXPECT_EQ(w->FindFrameAt({600, 600}), nullptr);
    b->SetVisible(false);
    // A hidden child takes no hits, so the one underneath gets the point.
    EXPECT_EQ(w->FindFrameAt({170, 170}), &a->frame);
}

// ---- scroll area --------------------------------------------------------------------------------

TEST(UIScrollArea, StepsClampAndZeroExtentsNeverDivide) {
    ScaledUI s;
    auto w = s.MakeWindow("w", 0, 0, 200, 100);
    w->SetScrollY(true);
    ASSERT_NE(w->GetScrollArea(), nullptr);
    // The window owns the area. The reference holds only until scrolling is switched off at the
    // end of this test, and nothing may read through it after that.
    UIScrollArea& area = *w->GetScrollArea();
    EXPECT_EQ(w->GetContentFrame(), area.Content);
    auto tall = Child(*w, 50, 400);
    EXPECT_EQ(tall->frame.Parent, area.Content) << "children go into the content";
    s.ui.LayoutWindow(*w);
    EXPECT_GT(area.ScrollSpace.y, 0.0f);
    const float space = area.ScrollSpace.y;
    struct Case {
        float set;
        float want;
    };
    // The order of the rows matters: NaN follows the row that scrolled to the end, and the offset
    // must still be at the end after it. A NaN that got stored would spoil every later position.
    for (const Case& c : {Case{50, 50}, Case{-20, 0}, Case{1e9f, space}, Case{kNan, space}, Case{-kInf, 0}}) {
        area.SetScrollY(c.set);
        EXPECT_EQ(area.ScrollPos.y, c.want) << c.set;
    }
    // Wheel steps move the target; the animation gets there.
    area.SetScrollY(0);
    EXPECT_TRUE(area.OnMouseWheel({0, -30}, false));
    // The wheel's sign is turned round: -30 moves the content 30 further. Only the target jumps,
    // and ScrollPos follows through Animate.
    EXPECT_EQ(area.TargetPos.y, 30.0f);
    EXPECT_FALSE(area.OnMouseWheel({5, 0}, false)) << "no horizontal scrolling";
    // Animate returns true while it is still moving. The limit of 100 steps keeps the test from
    // hanging if it never settles, and the check below wants exactly 30, not a value close to it.
    for (int i = 0; i < 100 && area.Animate(0.016f); ++i) {
    }
    EXPECT_EQ(area.ScrollPos.y, 30.0f);
    // Precise deltas carry their fractions.
    EXPECT_TRUE(area.OnMouseWheel({0, -0.4f}, true));
    EXPECT_TRUE(area.OnMouseWheel({0, -0.4f}, true));
    // Two precise steps of 0.4 add up to 0.8, which lands as one whole pixel: 30 + 1. If each step
    // were rounded alone, both would be lost and slow touchpad scrolling would do nothing. Precise
    // steps also move the offset at once, without Animate.
    EXPECT_EQ(area.ScrollPos.y, 31.0f);
    // The layout subtracts the offset.
    s.ui.LayoutWindow(*w);
    EXPECT_EQ(tall->frame.PosPx.y, -31.0f);
    // Content that fits: no scroll space, full thumbs, offsets lowered.
    tall->frame.SetSize({50, 10}, UISizeType::Units, UISizeType::Units);
    // The content shrank from 400 to 10 in a view of 100 while it was scrolled to 31. The layout
    // has to lower the offset as well, or the content would stay above the visible part.
    s.ui.LayoutWindow(*w);
    EXPECT_EQ(area.ScrollSpace, (TVector2<float>{0, 0}));
    EXPECT_EQ(area.ScrollPos.y, 0.0f);
    EXPECT_EQ(area.ThumbY->Size.y, 100.0f);
    EXPECT_FALSE(area.TrackY->IsAttached());
    // Zero content and zero view: no division by zero anywhere.
    area.Content->SizeInPx = {0, 0};
    area.Content->ContentSize = {0, 0};
    // The extents were zeroed by hand, so the metrics are worked out directly. A layout would
    // measure the frames again and put real sizes back.
    EXPECT_TRUE(area.UpdateMetrics());
    EXPECT_EQ(area.ScrollSpace, (TVector2<float>{0, 0}));
    EXPECT_EQ(area.ThumbY->Size.y, 100.0f);
    EXPECT_EQ(area.ThumbY->Pos.y, area.ThumbY->Margin.y);
    // The drag is switched on by hand, so that the mouse move gets as far as turning thumb pixels
    // into content pixels while both extents are zero.
    s.ui.scrollDrag.y = true;
    area.OnMouseMove(area.ThumbY, {0, 50});
    EXPECT_EQ(area.ScrollPos.y, 0.0f);
    area.EndDrag();
    EXPECT_FALSE(s.ui.scrollDrag.y);
    // Switching scrolling off gives the children back.
    w->SetScrollY(false);
    EXPECT_EQ(w->GetScrollArea(), nullptr);
    EXPECT_EQ(tall->frame.Parent, w->GetWindowContentFrame());
    // The content frame must hold the child alone: a track or scroll content left behind would
    // still be laid out beside it.
    EXPECT_EQ(w->GetWindowContentFrame()->Children, (std::vector<UIFrame*>{&tall->frame}));
}

TEST(UIScrollArea, ThumbDragAndTrackPaging) {
    ScaledUI s;
    auto w = s.MakeWindow("w", 0, 0, 200, 100);
    w->SetScrollY(true);
    UIScrollArea& area = *w->GetScrollArea();
    Child(*w, 50, 300);
    s.ui.LayoutWindow(*w);
    const float inner = area.Content->SizeInPx.y;
    ASSERT_GT(inner, 0.0f);
    area.OnPressStart(area.ThumbY, {190, 10});
    EXPECT_TRUE(s.ui.scrollDrag.y);
    area.OnMouseMove(area.ThumbY, {190, 20});
    // The pointer moved 10 pixels, and one pixel on the thumb stands for the content height
    // divided by the view height. With a view of 100 the factor is 3 and the offset 30.
    EXPECT_NEAR(area.ScrollPos.y, 300.0f / inner * 10.0f, 1e-3);
    area.EndDrag();
    // The offset goes back to the start and a layout follows, since the press below is aimed one
    // pixel under the thumb's current lower edge.
    area.SetScrollY(0);
    s.ui.LayoutWindow(*w);
    area.OnPressStart(area.TrackY, {190, area.ThumbY->Rect.y1 + 1});
    // A page is the height of the view, limited by the room left to scroll. The target is checked
    // and not the offset, because paging is animated like the wheel.
    EXPECT_EQ(area.TargetPos.y, std::min(inner, area.ScrollSpace.y)) << "a page down";
}

// ---- panels that scroll --------------------------------------------------------------------------

// A window with a 100-unit tall scrolling panel of ten 50-unit rows.
struct ScrollingPanel {
    ScrollingPanel() {
        window = s.MakeWindow("w", 0, 0, 200, 300);
        panel = Child(*window, 150, 100);
        for (int i = 0; i < 10; ++i) {
            rows.push_back(Child(*panel, 100, 50));
            // Each row ends its line, so ten rows of 50 stack up to 500 instead of sharing lines.
            rows.back()->frame.SetEndLine(true);
        }
        // Scrolling is switched on after the rows exist, so the switch has to move children that
        // are already there. One layout then gives the scroll space the tests read.
        panel->SetScrollY(true);
        s.ui.LayoutWindow(*window);
    }
    // Declared first and so destroyed last: the UI is still there when the window, panel and rows
    // below are released.
    ScaledUI s;
    std::shared_ptr<Window> window;
    std::shared_ptr<Panel> panel;
    std::vector<std::shared_ptr<Panel>> rows;
};

TEST(UIPanelScroll, TheAreaComesAndGoesWithTheSwitches) {
    ScrollingPanel t;
    UIScrollArea* area = t.panel->GetScrollArea();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(t.panel->GetContentFrame(), area->Content);
    EXPECT_EQ(t.rows[0]->frame.Parent, area->Content) << "the children move into the content";
    EXPECT_EQ(Child(*t.panel, 10, 10)->frame.Parent, area->Content) << "and so do new ones";
    // The child added just above has not been laid out, so this is still the figure of the layout
    // in the constructor: 500 - 100 = 400.
    EXPECT_EQ(t.panel->GetScrollSpaceY(), 400.0f) << "500 of content in a view of 100";
    t.panel->SetScrollY(false);
    EXPECT_EQ(t.panel->GetScrollArea(), nullptr);
    EXPECT_EQ(t.rows[0]->frame.Parent, &t.panel->frame) << "and go back";
    EXPECT_EQ(t.panel->GetScrollSpaceY(), 0.0f);
    t.panel->SetScrollPosY(40);
    EXPECT_EQ(t.panel->GetScrollPosY(), 0.0f) << "nothing to scroll without the area";
    // Measured while the area is gone, so that the later difference is the area alone.
    const std::size_t without = t.panel->MemoryUsage();
    t.panel->SetScroll(true);
    ASSERT_NE(t.panel->GetScrollArea(), nullptr);
    EXPECT_TRUE(t.panel->GetScrollArea()->ScrollX);
    EXPECT_EQ(t.panel->MemoryUsage(), without + sizeof(UIScrollArea)) << "the panel reports its scroll area";
}

TEST(UIPanelScroll, OffsetsClampAndWidgetsComeIntoView) {
    ScrollingPanel t;
    struct Case {
        float set, want;
    };
    for (const Case& c : {Case{40, 40}, Case{-5, 0}, Case{1e9f, 400}, Case{std::nanf(""), 400}}) {
        t.panel->SetScrollPosY(c.set);
        EXPECT_EQ(t.panel->GetScrollPosY(), c.want) << c.set;
    }
    t.panel->SetScrollPosY(0);
    t.s.ui.LayoutWindow(*t.window);
    t.panel->ScrollYToWidget(*t.rows[1]);
    EXPECT_EQ(t.panel->GetScrollPosY(), 0.0f) << "a row in view does not move";
    t.panel->ScrollYToWidget(*t.rows[6]);
    EXPECT_EQ(t.panel->GetScrollPosY(), 275.0f) << "a row below is centred: 300 + 25 - 50";
    // ScrollYToWidget judges by where the rows were last laid out. Without a layout after each
    // scroll the next call would work with rectangles from the old offset.
    t.s.ui.LayoutWindow(*t.window);
    t.panel->ScrollYToWidget(*t.rows[9]);
    // Centring the last row would need 450 + 25 - 50 = 425, which is more than the scroll space of
    // 400.
    EXPECT_EQ(t.panel->GetScrollPosY(), 400.0f) << "as far as the end allows";
    t.s.ui.LayoutWindow(*t.window);
    t.panel->ScrollYToWidget(*t.rows[0]);
    EXPECT_EQ(t.panel->GetScrollPosY(), 0.0f) << "a row above comes back";
    auto elsewhere = Child(*t.window, 10, 10);
    t.panel->SetScrollPosY(100);
    t.panel->ScrollYToWidget(*elsewhere);
    EXPECT_EQ(t.panel->GetScrollPosY(), 100.0f) << "a widget outside the panel scrolls nothing";
}

TEST(UIPanelScroll, ALoadedPanelScrollsWhenItsLookIsApplied) {
    ScaledUI s;
    auto window = s.MakeWindow("w");
    auto panel = Child(*window, 100, 100);
    Child(*panel, 10, 10);
    // The field is set and not the setter called, so this panel has no scroll area of its own and
    // only the flag is saved.
    panel->scrollY = true;
    XFile out;
    panel->Save(out);
    auto copy = window->AddChild<Panel>();
    XFile in(out.Data());
    copy->Load(in);
    EXPECT_EQ(copy->GetScrollArea(), nullptr) << "a load applies nothing";
    // Load restores the values, and this call acts on them: it creates the area and moves the
    // loaded child into it. Code that loads a panel must make both calls before it relies on the
    // area.
    copy->ApplyLook();
    ASSERT_NE(copy->GetScrollArea(), nullptr);
    ASSERT_EQ(copy->GetChildren().size(), 1u);
    EXPECT_EQ(copy->GetChildren()[0]->frame.Parent, copy->GetScrollArea()->Content);
    window->RemoveChild(copy);
    window->RemoveChild(panel);
}

TEST(UILayoutHooks, AButtonsIconIsFittedInTheLayoutThatGivesItsPadding) {
    ScaledUI s;
    auto window = s.MakeWindow("w");
    struct Case {
        float iconSize;
        float side;
    };
    // A 40-unit button with 5 units of vertical padding: without a size of its own the
    // icon takes the height less the padding (30), else its size within the height.
    for (const Case& c : {Case{0, 30}, Case{20, 20}, Case{80, 40}}) {
        SCOPED_TRACE(c.iconSize);
        auto b = window->AddChild<Button>();
        b->frame.SetSize({100, 40}, UISizeType::Units, UISizeType::Units);
        // The padding counts on both sides, 40 - 2 x 5 = 30, but only for an icon without a size
        // of its own. A size of 80 is limited by the full height of 40 and not by the 30.
        b->frame.SetPaddingAndMode({0, 5}, UIPropertyMode::Override);
        b->iconSize = c.iconSize;
        UIFrame* icon = b->GetIconFrame();
        ASSERT_NE(icon, nullptr);
        // Zeroed so that the sizes checked below can only come from the one layout that follows.
        icon->SetSize({0, 0}, UISizeType::Units, UISizeType::Units);
        // The button's first layout: its first stage has no padding to read yet, a later
        // stage of the same layout has.
        s.ui.LayoutWindow(*window);
        EXPECT_EQ(icon->Size, (TVector2<float>{c.side, c.side}));
        EXPECT_EQ(icon->SizePx, (TVector2<float>{c.side, c.side})) << "fitted before it was measured";
        // Removed so that the next button is the only child and the rows do not affect each other.
        window->RemoveChild(b);
    }
}

TEST(UIFrameUpdate, NestedWindowsAreFoundHoweverTheyArrive) {
    ScaledUI s;
    auto top = s.MakeWindow("top");
    auto outer = Child(*top, 100, 100);
    auto inner = Child(*outer, 100, 100);
    auto plain = Child(*top, 10, 10);
    EXPECT_FALSE(plain->MayHoldWindows());
    std::shared_ptr<Window> added = inner->AddChild<Window>();
    // Adding a window marks every ancestor as possibly holding one. The frame update relies on
    // such marks to find nested windows, so a missing one on the way would leave the window
    // without updates.
    EXPECT_TRUE(inner->MayHoldWindows() && outer->MayHoldWindows() && top->MayHoldWindows());
    // A subtree built apart and then moved in brings its window along.
    auto loose = std::make_shared<Panel>(nullptr, nullptr);
    Widget::Adopt(loose);
    std::shared_ptr<Window> carried = loose->AddChild<Window>();
    auto other = s.MakeWindow("other");
    // The panel had no parent when its window was added, so the mark could not travel further up
    // then. Attaching the subtree has to pass it on to the new ancestors.
    ASSERT_TRUE(other->InsertChildAfter(loose, nullptr));
    EXPECT_TRUE(other->MayHoldWindows());
    struct Case {
        const char* what;
        std::function<void()> step;
        bool addedUpdated, carriedUpdated;
    };
    const Case cases[] = {
        {"both nested windows update", [] {}, true, true},
        {"a hidden panel hides its window", [&] { outer->SetVisible(false); }, false, true},
        {"shown again", [&] { outer->SetVisible(true); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.step();
        // The flags stay set from the frame before, so they are cleared by hand. Otherwise a
        // window that was skipped would still look updated.
        added->updatedThisFrame = carried->updatedThisFrame = false;
        s.ui.Update(1000, 800);
        EXPECT_EQ(added->updatedThisFrame, c.addedUpdated);
        EXPECT_EQ(carried->updatedThisFrame, c.carriedUpdated);
    }
    top->RemoveChild(outer);
    other->RemoveChild(loose);
}

// A collapsed header's section is not visited by the frame update: a window inside it
// runs no update until the section opens again.
TEST(UIFrameUpdate, ACollapsedHeaderKeepsItsWindowsFromUpdating) {
    ScaledUI s;
    auto top = s.MakeWindow("top");
    std::shared_ptr<Header> header = top->AddChild<Header>();
    std::shared_ptr<Window> inside = header->AddChild<Window>();
    ASSERT_NE(inside, nullptr);
    struct Case {
        const char* what;
        bool collapsed;
        bool updated;
    };
    const Case cases[] = {
        {"open: the window inside updates", false, true},
        {"collapsed: it does not", true, false},
        {"opened again", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The steps run on the same header, so the last row shows that opening it really undoes
        // the collapse.
        header->SetCollapsed(c.collapsed);
        inside->updatedThisFrame = false;
        s.ui.Update(1000, 800);
        EXPECT_EQ(inside->updatedThisFrame, c.updated);
    }
}

// ---- the Lua members ----------------------------------------------------------------------------

class UIWindowsLuaTest : public ::testing::Test {
protected:
    UIWindowsLuaTest() {
        test::EnsureUITypes();
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        LuaReg_MathValues(L_);
        UI::LuaReg(L_, true);
        // Lua gets a plain pointer to the UI but shared pointers to the two windows. The state
        // must therefore not be used once the fixture's UI is gone.
        lua::Push(L_, &ui_);
        lua_setglobal(L_, "ui");
        lua::Push(L_, a_);
        lua_setglobal(L_, "a");
        lua::Push(L_, b_);
        lua_setglobal(L_, "b");
    }
    // Closing the state releases the windows that Lua still holds. This body runs before the
    // members are destroyed, so it happens while the UI exists.
    ~UIWindowsLuaTest() override { lua_close(L_); }
    // An empty result means the code ran without an error. Otherwise it is the error text, which
    // the tests search for the expected message.
    std::string Run(const std::string& code) { return test::RunLua(L_, code); }
    // Must stay above the two windows: members are initialised in the order of their declaration,
    // and both windows are created through this object.
    UI ui_;
    std::shared_ptr<Window> a_ = ui_.CreateWindow("a");
    std::shared_ptr<Window> b_ = ui_.CreateWindow("b");
    lua_State* L_ = nullptr;
};

TEST_F(UIWindowsLuaTest, RelativeToScaleTogglesAndPopups) {
    struct Case {
        const char* value;
        int stored;      // -1: an error
        const char* error;
    };
    // Only certain spellings are accepted as text: "window" and "Window" pass, while "VIEWPORT" is
    // refused. Numbers are stored unchanged, even 7. Other types fail with the general number
    // error, not with the message about relativeTo.
    const Case cases[] = {
        {"'window'", 1, ""},      {"'Window'", 1, ""}, {"'viewport'", 0, ""}, {"7", 7, ""},
        {"'VIEWPORT'", -1, "Window: invalid relativeTo 'VIEWPORT' (expected 'viewport' or 'window')"},
        {"true", -1, "not a numeric type"},
        {"nil", -1, "not a numeric type"},
    };
    for (const Case& c : cases) {
        // Reset for each row, so that a stored 1 or 7 was written by this row and not left over
        // from an earlier one.
        a_->relativeTo = UIRelativeTo::Viewport;
        const std::string r = Run(std::string("a.relativeTo = ") + c.value);
        if (c.stored < 0) {
            EXPECT_NE(r.find(c.error), std::string::npos) << c.value << " -> " << r;
        } else {
            EXPECT_EQ(r, "") << c.value;
            EXPECT_EQ(static_cast<int>(a_->relativeTo), c.stored) << c.value;
        }
    }
    // The user scale's ends are taken (a scale beyond them is clamped: the test of the
    // UI table's members); a number that is no number changes nothing.
    ASSERT_EQ(Run("ui:SetUserScale(10)"), "");
    EXPECT_EQ(ui_.GetUserScale(), 10.0f);
    ASSERT_EQ(Run("ui:SetUserScale(0.1)"), "");
    EXPECT_EQ(ui_.GetUserScale(), 0.1f);
    ASSERT_EQ(Run("ui:SetUserScale(2)"), "");
    // In Lua 0/0 is NaN and not an error. The returned text is not looked at: what counts is that
    // the scale of 2 set before is still there.
    Run("ui:SetUserScale(0/0)");
    EXPECT_EQ(ui_.GetUserScale(), 2.0f);
    ASSERT_EQ(Run("ui:SetUseDisplayScale(false)"), "");
    EXPECT_FALSE(ui_.GetUseDisplayScale());
    // The Lua setters write to the same global settings as the C++ ones, so these keys have to be
    // removed here too.
    ConfigMapBasic::GetGlobal()->RemoveKey("UI/UserUIScale");
    ConfigMapBasic::GetGlobal()->RemoveKey("UI/UseDisplayScale");
    // Toggle and popups.
    EXPECT_NE(Run("ui:ToggleWindow(nil)").find("UI::ToggleWindow: must specify window"), std::string::npos);
    ASSERT_EQ(Run("ui:ToggleWindow(a)"), "");
    EXPECT_FALSE(a_->IsVisible());
    ASSERT_EQ(Run("ui:ToggleWindow(a)"), "");
    EXPECT_TRUE(a_->IsVisible());
    EXPECT_NE(Run("ui:PopupWindow(nil, b)").find("UI::PopupWindow: must specify window"), std::string::npos);
    EXPECT_NE(Run("ui:PopupWindow(a, nil)").find("UI::PopupWindow: must specify from window"), std::string::npos);
    ASSERT_EQ(Run("ui:PopupWindow(a, b); assert(a:IsPopup()); assert(not b:IsPopup())"), "");
    EXPECT_EQ(a_->popupOwner, b_);
    // PlaceAtPercent forms.
    for (const auto& [call, want] : std::vector<std::pair<std::string, TVector2<float>>>{
             {"a:PlaceAtPercent()", {50, 50}}, {"a:PlaceAtPercent(nil)", {50, 50}},
             {"a:PlaceAtPercent(0)", {0, 0}}, {"a:PlaceAtPercent(Vec2(10, 20))", {10, 20}}}) {
        // No form of the call gives -1, so a form that stores nothing is noticed. With no argument
        // or nil the centre is used, and a single number fills both axes.
        a_->placePercent = {-1, -1};
        ASSERT_EQ(Run(call), "") << call;
        EXPECT_EQ(a_->placePercent, want) << call;
    }
    EXPECT_NE(Run("a:PlaceAtPercent('x')").find("Widget: 'PlaceAtPercent' expects a Vec2 or number"),
              std::string::npos);
    // Statistics rows: a window nested in another follows it, indented.
    auto nested = b_->AddChild<Window>();
    nested->name = "inner";
    b_->updateSeconds = 0.0012345;
    ASSERT_EQ(Run("rows = ui:GetUIStats(); glyphs = ui:GetUIGlyphs()"), "");
    const auto rows = ui_.GetWindowStatRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "a");
    EXPECT_EQ(rows[1][0], "b");
    // The time is shown in whole microseconds and cut, not rounded: 0.0012345 s is 1234.5 and
    // reads as 1234.
    EXPECT_EQ(rows[1][3], "1234");
    EXPECT_EQ(rows[2][0], "  \u2514 inner");
    EXPECT_EQ(rows[2][2], "visible");
    // The Lua side must see the same rows, counted from 1: the nested window is row 3, with nine
    // columns. Without an atlas the list of glyphs is empty and not nil.
    ASSERT_EQ(Run("assert(#rows == 3 and #rows[3] == 9 and rows[3][1] == '  \\u{2514} inner'); assert(#glyphs == 0)"), "");
    ui_.SetAtlas(test::MakeTestAtlas());
    ASSERT_EQ(Run("assert(#ui:GetUIGlyphs() == 2)"), "");
    ASSERT_EQ(Run("assert(ui:SelectedWidget() == nil)"), "");
    ui_.SelectWidget(b_.get());
    ASSERT_EQ(Run("assert(ui:SelectedWidget().name == 'b'); ui:SetDebugFrame(true)"), "");
    EXPECT_TRUE(ui_.GetDebugFrame());
    // Flags through their setters.
    ASSERT_EQ(Run("b.stayOnBottom = true; b.scrollY = true"), "");
    EXPECT_EQ(ui_.GetWindowStack().front(), b_);
    EXPECT_NE(b_->GetScrollArea(), nullptr);
}

TEST_F(UIWindowsLuaTest, PanelScrollMembers) {
    std::shared_ptr<Panel> p = a_->AddChild<Panel>();
    std::shared_ptr<Label> l = p->AddChild<Label>();
    lua::Push(L_, p);
    lua_setglobal(L_, "p");
    lua::Push(L_, l);
    lua_setglobal(L_, "l");
    // The same empty table is an error in the cases below, where scrolling is on. Here the call
    // returns before it checks its argument.
    EXPECT_EQ(Run("assert(p.scrollPosY == 0 and p.scrollSpaceY == 0) p:ScrollYToWidget({}) p:ScrollYToWidget(5)"), "")
        << "without scrolling the argument is not looked at";
    EXPECT_EQ(Run("p.scroll = true assert(p.scrollX and p.scrollY)"), "");
    EXPECT_NE(p->GetScrollArea(), nullptr);
    struct Case {
        const char* code;
        const char* error;
    };
    // With scrolling on, nil and a number are ignored, and a table that is no widget is an error.
    // Setting the offset to 10 is allowed but reads back as 0, since there is no room to scroll
    // yet.
    const Case cases[] = {
        {"p:ScrollYToWidget(5)", ""},
        {"p:ScrollYToWidget(nil)", ""},
        {"p:ScrollYToWidget(l)", ""},
        {"p:ScrollYToWidget({})", "Panel::ScrollYToWidget: invalid widget"},
        {"p.scrollPosY = 10 assert(p.scrollPosY == 0)", ""},
        {"p.scrollSpaceY = 1", "readonly"},
    };
    for (const Case& c : cases) {
        const std::string error = Run(c.code);
        if (*c.error == 0) {
            EXPECT_EQ(error, "") << c.code;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.code << ": " << error;
        }
    }
    EXPECT_EQ(Run("p.scroll = false"), "");
    EXPECT_EQ(p->GetScrollArea(), nullptr);
}

// A window's text colour is the widget's first (stored and given to its own frame's text,
// which is what the property reads back), then the title's.
TEST_F(UIWindowsLuaTest, AWindowsTextColourReadsBackAndReachesTheTitle) {
    ASSERT_EQ(Run("a.textColor = Color(1, 0, 0, 1)"), "");
    EXPECT_EQ(Run("local c = a.textColor "
                  "if not (c.r == 1 and c.g == 0 and c.b == 0 and c.a == 1) then "
                  "error('read back ' .. c.r .. ', ' .. c.g .. ', ' .. c.b .. ', ' .. c.a) end"),
              "");
    // Lua colours run from 0 to 1 and the stored ones from 0 to 255, so 1 becomes 255 here and has
    // to read back as exactly 1.
    EXPECT_EQ(a_->textColor, (Colori{255, 0, 0, 255}));
    EXPECT_EQ(a_->frame.GetTextColor(), (Colori{255, 0, 0, 255})) << "the window's own frame takes the colour";
    EXPECT_EQ(a_->GetHeaderTextFrame()->GetTextColor(), (Colori{255, 0, 0, 255}));
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// The statistics rows carry what the window's drawing measured: after one drawn frame
// the triangle count of its draw list (column 6) and the triangles drawn this frame
// (column 8) are the list's own, and a shown window's list has commands (column 9).
TEST_F(UIWindowsLuaTest, StatRowsCarryTheDrawListFigures) {
    ui_.SetAtlas(test::MakeTestAtlas());
    ui_.Update(400, 300);
    ui_.ApplyScale(1.0f);
    a_->frame.SetPosAndType({10, 10}, UIPosType::Fixed);
    a_->frame.SetSize({50, 40}, UISizeType::Units, UISizeType::Units);
    // An opaque background gives the window something to draw, so its draw list is not empty.
    a_->frame.BGColor = {10, 20, 30, 255};
    a_->SetVisible(true);
    b_->SetVisible(false);
    ui_.LayoutWindows();
    // Fills the draw list and the counters from the laid-out rectangles, so the layout has to run
    // before it and the statistics after it.
    ui_.CollectWindowDraws();
    ASSERT_TRUE(a_->draw.list);
    const std::size_t triangles = a_->draw.list->indices.size() / 3;
    // Without this check a draw list that stayed empty would match a column reading 0, and the
    // comparison would prove nothing.
    ASSERT_GT(triangles, 0u);
    ASSERT_EQ(Run("rows = ui:GetUIStats()"), "");
    ASSERT_EQ(Run("assert(rows[1][1] == 'a', rows[1][1])"), "");
    EXPECT_EQ(Run("assert(rows[1][6] == '" + std::to_string(triangles) + "', 'triangles: ' .. rows[1][6])"), "");
    EXPECT_EQ(Run("assert(rows[1][8] == '" + std::to_string(triangles) + "', 'drawn: ' .. rows[1][8])"), "");
    EXPECT_EQ(Run("assert(rows[1][9] ~= '0', 'commands: ' .. rows[1][9])"), "");
    // A hidden window's command column reads 0.
    EXPECT_EQ(Run("assert(rows[2][9] == '0', 'hidden commands: ' .. rows[2][9])"), "");

    // The server half's update time by the window's remote guid, and the rebuild time,
    // both in whole microseconds (truncated); a window the server has no time for reads 0.
    static const Guid kRemote = Guid::FromString("0123456789abcdef0123456789abcdef");
    // The query is set for the whole process, not for one UI. The lambda needs no capture because
    // the id is static. 0.0025009 s is 2500.9 microseconds and reads 2500; the rebuild time of
    // 321.7 reads 321.
    SetServerWindowTimeQuery([](const Guid& id) { return id == kRemote ? 0.0025009 : 0.0; });
    a_->remoteGuid = kRemote;
    a_->draw.rebuildSeconds = 0.0003217;
    ASSERT_EQ(Run("rows = ui:GetUIStats()"), "");
    EXPECT_EQ(Run("assert(rows[1][5] == '2500', 'server: ' .. rows[1][5])"), "");
    EXPECT_EQ(Run("assert(rows[1][7] == '321', 'rebuild: ' .. rows[1][7])"), "");
    EXPECT_EQ(Run("assert(rows[2][5] == '0', 'no server time: ' .. rows[2][5])"), "");
    // Takes the query out again, so that no later test sees it. With none set the column must read
    // 0 and not fail.
    SetServerWindowTimeQuery(nullptr);
    ASSERT_EQ(Run("rows = ui:GetUIStats()"), "");
    EXPECT_EQ(Run("assert(rows[1][5] == '0', 'no server in the process: ' .. rows[1][5])"), "");
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// The three fonts name their files under the application-data folder the UI starts with.
TEST(UIFonts, InitResolvesTheFontFilesAgainstTheApplicationDataFolder) {
    test::EnsureUITypes();
    UI ui;
    // The paths are built from the folder passed here, so Init has to come before the fonts are
    // read.
    ui.Init("/opt/yq-app");
    ui.SetAtlas(test::MakeTestAtlas());
    struct Case {
        UI::FontKind kind;
        const char* name;
        bool bold;
        const wchar_t* path;
    } const cases[] = {
        {UI::FontRegular, "Inter", false, L"/opt/yq-app/DevOnly/NewUI/Fonts/Inter_24pt-Regular.ttf"},
        {UI::FontBold, "InterB", true, L"/opt/yq-app/DevOnly/NewUI/Fonts/Inter_24pt-Bold.ttf"},
        {UI::FontGame, "Game", false, L"/opt/yq-app/DevOnly/NewUI/Fonts/Sui Generis Rg.otf"},
    };
    for (const Case& c : cases) {
        const UIFont* f = ui.GetFont(c.kind);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->name, c.name);
        EXPECT_EQ(f->bold, c.bold) << c.name;
        EXPECT_EQ(f->size, 40) << c.name;
        EXPECT_TRUE(f->path == std::wstring(c.path)) << c.name;
    }
    ui.Shutdown();
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// A reload of the client's scripts removes the windows they made, the last made first,
// and keeps the others: the order shows in the close requests of their server halves.
TEST(UIScriptWindows, DeleteScriptWindowsGoesFromTheLastToTheFirst) {
    test::EnsureUITypes();
    UI ui;
    const char* const names[] = {"first", "kept", "second", "third"};
    std::vector<std::shared_ptr<Window>> windows;
    for (int i = 0; i < 4; ++i) {
        std::shared_ptr<Window> w = ui.CreateWindow(names[i]);
        // Only the second window is not made by a script. It stands between the others, so the
        // deletion has to step over it and go on.
        w->createdByScript = i != 1;
        // 31 zeros and one digit from 1 to 4 make the 32 hexadecimal digits of an id, a different
        // one for each window.
        w->remoteGuid = Guid::FromString(std::string(31, '0') + char('1' + i));
        w->remoteOpen = true;
        w->luaStarted = true;
        windows.push_back(w);
    }
    (void)ui.TakeRemoteWindowRequests();
    ui.DeleteScriptWindows();
    // The requests queued while the windows were set up were taken out before the deletion, so
    // what is left comes from DeleteScriptWindows alone.
    const std::vector<RemoteWindowRequest> requests = ui.TakeRemoteWindowRequests();
    ASSERT_EQ(requests.size(), 3u);
    // Indexes into `windows`: third, second, first. Index 1, the kept window, must send no
    // request.
    const int order[] = {3, 2, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].kind, RemoteWindowRequest::Close) << i;
        // The vector still holds the deleted windows, so their ids can be read after the UI has
        // let them go.
        EXPECT_EQ(requests[i].window, windows[static_cast<std::size_t>(order[i])]->remoteGuid) << names[order[i]];
    }
    ASSERT_NE(ui.FindWindow("kept"), nullptr);
    EXPECT_EQ(ui.FindWindow("first"), nullptr);
    ui.Shutdown();
}

} // namespace
} // namespace yq::ui

namespace yq::ui {
namespace {

// Only a LuaFile asset makes a window from a Lua file: another asset type, named by the
// asset or by the link, makes none; a LuaFile gives an unnamed window bound to it.
TEST(UIScriptWindows, CreateWindowFromLuaFileTakesOnlyALuaFile) {
    test::EnsureUITypes();
    UI ui;
    auto texture = std::make_shared<Asset>();
    texture->type = 901;
    texture->id = Guid::FromString("000000000000000000000000000000a1");
    auto script = std::make_shared<Asset>();
    script->type = 152;
    script->id = Guid::FromString("000000000000000000000000000000a2");
    // This link carries an id and a type but no asset object. The refusal has to come from the
    // type in the link alone.
    AssetLink typedLink;
    typedLink.id = Guid::FromString("000000000000000000000000000000a3");
    typedLink.assetType = 901;
    EXPECT_EQ(ui.CreateWindowFromLuaFile(AssetLink(texture)), nullptr);
    EXPECT_EQ(ui.CreateWindowFromLuaFile(typedLink), nullptr);
    EXPECT_TRUE(ui.GetWindows().empty()) << "a refused asset makes no window";
    const std::shared_ptr<Window> w = ui.CreateWindowFromLuaFile(AssetLink(script));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->name, "");
    EXPECT_EQ(w->luaFile.id, script->id);
    // The type is taken over from the asset into the window's link, so a later check of the link
    // does not need the asset.
    EXPECT_EQ(w->luaFile.assetType, 152);
    // No asset at all: a bare unnamed window.
    const std::shared_ptr<Window> bare = ui.CreateWindowFromLuaFile(AssetLink());
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->luaFile.id.IsNil());
    // The window bound to the script and the bare one. Both are unnamed, so an empty name must not
    // make the second call return the first window.
    EXPECT_EQ(ui.GetWindows().size(), 2u);
    ui.Shutdown();
}

} // namespace
} // namespace yq::ui
