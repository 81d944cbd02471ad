// What scripts and users cannot break: trees nested past the limit (built down, built up,
// moved and cloned) are refused with a script error and leave a whole, usable tree;
// style metrics that are not finite or too large are refused; windows placed near any
// edge keep their place; number boxes scrub with the right button and past the screen's
// edge and give the pointer back where the drag began; a modifier held on its other key
// stays held.

#include "MUI/UIInputbox.h"
#include "MUI/UITypes.h"
#include "UIEventBuilders.h"
#include "UITestSupport.h"
#include "UIValueTestSupport.h"

#include "Core/Script/LuaBind.h"
#include "Core/Script/LuaMathReg.h"
#include "Core/Script/Script.h"
#include "Core/System/SDLPlatform.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

using namespace testevents;

// Matched as a substring right after the call's name and a colon, so the wording and the 256 are
// both part of what the script error must say.
const std::string kTooDeep = "widgets nest at most 256 levels deep";

// ---- deep trees ----------------------------------------------------------------------------------

class DeepTrees : public test::ValueWidgetTest {
protected:
    // Scripts reach the UI as the global UI and the fixture's window as w. The Lua helper depth
    // counts parent links, so the window is 0, a panel directly in it is 1, and the leaf of
    // chain(w, 256) is 256.
    DeepTrees() {
        lua::Push(L, &ui);
        lua_setglobal(L, "UI");
        SetGlobal("w", window);
        // chain(parent, n): n panels, each inside the one before; returns the first and last.
        Run("function chain(parent, n) local top = UI:AddPanel(parent) local p = top\n"
            "  for i = 2, n do p = UI:AddPanel(p) end return top, p end\n"
            "function depth(x) local d = 0 while x.parent do d = d + 1 x = x.parent end return d end");
    }
};

TEST_F(DeepTrees, ChildrenPastTheLimitAreRefusedAndTheTreeStaysWhole) {
    // Each row is four pieces of Lua sharing globals: setup leaves names such as leaf or bleaf
    // behind, and step and after read them. A step that is refused must therefore leave those
    // names pointing at live widgets.
    struct Case {
        const char* what;
        const char* setup; // builds the trees; runs without error
        const char* step;  // the call past the limit ("" when none is refused)
        const char* call;  // the name the error starts with
        const char* after; // holds afterwards
    };
    // A move counts the whole subtree, not just its root: b's 100 levels under aleaf at 200 would
    // end at 300 and are refused, while 150 + 100 = 250 fits. Moving beside aleaf puts b itself at
    // 200 and its leaf at 299, also too deep. In the loop of 1000 adds, the call that fails raises
    // before the assignment, so p still names the panel at 256.
    const Case cases[] = {
        {"built down to the limit", "top, leaf = chain(w, 256)", "UI:AddPanel(leaf)", "UI::AddWidget",
         "assert(depth(leaf) == 256 and #leaf.children == 0)"},
        {"built down past it in one loop", "top = UI:AddPanel(w) p = top",
         "for i = 1, 1000 do p = UI:AddPanel(p) end", "UI::AddWidget", "assert(depth(p) == 256)"},
        {"by name, inside", "top, leaf = chain(w, 256)", "UI:AddWidget('Label', leaf)", "UI::AddWidget",
         "assert(#leaf.children == 0)"},
        {"a sibling at the limit is no deeper", "top, leaf = chain(w, 256)",
         "", "", "local s = UI:AddWidget('Panel', leaf, false) assert(depth(s) == 256)"},
        {"built up: a chain moved into another", "a, aleaf = chain(w, 200) b, bleaf = chain(w, 100)",
         "UI:MoveWidgetInto(b, aleaf)", "UI::MoveWidgetInto",
         "assert(b.parent == w and depth(bleaf) == 100 and #aleaf.children == 0)"},
        {"moved beside a deep widget", "a, aleaf = chain(w, 200) b, bleaf = chain(w, 100)",
         "UI:MoveWidgetBy(b, aleaf)", "UI::MoveWidgetBy", "assert(b.parent == w)"},
        {"a move that fits", "a, aleaf = chain(w, 150) b, bleaf = chain(w, 100)", "", "",
         "UI:MoveWidgetInto(b, aleaf) assert(depth(bleaf) == 250)"},
        {"cloned, then moved deeper", "a, aleaf = chain(w, 200) b, bleaf = chain(w, 100) c = UI:CloneWidget(b)",
         "UI:MoveWidgetInto(c, aleaf)", "UI::MoveWidgetInto",
         "local d = 0 local x = c while #x.children > 0 do x = x.children[1] d = d + 1 end\n"
         "assert(d == 99 and c.parent == w)"},
        {"a composite at the limit is whole", "top, leaf = chain(w, 255) v = UI:AddVectorbox(leaf)", "", "",
         "assert(depth(v) == 256) v.value = Vec2(1, 2) assert(v.value.y == 2)"},
        {"a composite moves to the limit", "top, leaf = chain(w, 255) v = UI:AddVectorbox(w)", "", "",
         "UI:MoveWidgetInto(v, leaf) assert(depth(v) == 256 and v.value.x == 0)"},
        {"a clone at the limit is whole", "top, leaf = chain(w, 256) c = UI:CloneWidget(leaf.parent)", "", "",
         "assert(depth(c) == 255 and #c.children == 1 and depth(c.children[1]) == 256)"},
    };
    // Taken after the fixture has built its window, so that window is part of the baseline and
    // every case must come back to exactly this number.
    const std::size_t bare = Widget::GetLiveWidgets().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run(c.setup);
        // An empty step means the row expects no refusal; the call that must succeed then sits in
        // setup or after.
        if (*c.step != '\0') {
            // Error gives the script's message, or an empty string when it ran through. If the
            // limit were not enforced, the search below would fail on that empty string.
            const std::string error = Error(c.step);
            EXPECT_NE(error.find(std::string(c.call) + ": " + kTooDeep), std::string::npos) << error;
        }
        EXPECT_EQ(Error(c.after), "");
        // Still usable: it lays out, takes new widgets where there is room, and goes whole.
        ui.Update(1000, 800);
        ui.LayoutWindows();
        EXPECT_EQ(Error("UI:AddPanel(w)"), "");
        // Empties the window but keeps it, since the next case builds its chains in the same w.
        ui.DeleteWidgets(window.get());
        // Script globals would keep deleted widgets alive and spoil the count below, so a new case
        // that sets another global must add its name here. The second collection picks up what
        // finalizers of the first one let go.
        Run("top, leaf, a, aleaf, b, bleaf, c, p, v = nil collectgarbage() collectgarbage()");
        EXPECT_EQ(Widget::GetLiveWidgets().size(), bare);
    }
}

// Two ways down are covered for the same 20 chains: destroying the window first, and leaving the
// full window to Shutdown. Either way the count of live widgets must return to where it began.
TEST(DeepTreeTeardown, AWindowFullOfLimitChainsGoesAtDeleteAndAtShutdown) {
    test::EnsureUITypes();
    for (const bool atShutdown : {false, true}) {
        SCOPED_TRACE(atShutdown);
        const std::size_t bare = Widget::GetLiveWidgets().size();
        {
            // The inner scope ends the UI, the window pointer and the leaves before the last
            // count, so in the shutdown pass the test's own reference to the window is gone by
            // then too.
            UI ui;
            std::shared_ptr<Window> w = ui.CreateWindow("deep");
            std::vector<Widget*> leaves;
            for (int chain = 0; chain < 20; ++chain) {
                Widget* at = w.get();
                // The refusal itself ends this loop: from C++, AddChild past the limit returns an
                // empty pointer instead of raising a script error. Without a limit it would not
                // stop.
                while (Widget* next = at->AddChild<Panel>().get())
                    at = next;
                leaves.push_back(at);
            }
            // The leaves are raw pointers owned by the tree, so they are read here, before
            // anything is destroyed. Even the deepest widget must know its window and its UI.
            for (Widget* leaf : leaves) {
                EXPECT_EQ(leaf->GetDepth(), kYQMaxNesting);
                EXPECT_EQ(leaf->GetOwnerWindow(), w.get());
                EXPECT_EQ(leaf->frame.GetUI(), &ui);
            }
            // One window plus 20 chains of 256 panels makes 5121 widgets above the baseline.
            EXPECT_EQ(Widget::GetLiveWidgets().size(), bare + 1 + 20 * kYQMaxNesting);
            if (!atShutdown) {
                ui.DestroyWindow(w);
                // The test's own reference would keep the window counted as live, so it has to go
                // before the count.
                w.reset();
                EXPECT_EQ(Widget::GetLiveWidgets().size(), bare);
            }
            ui.Shutdown();
        }
        EXPECT_EQ(Widget::GetLiveWidgets().size(), bare);
    }
}

// ---- style metrics ---------------------------------------------------------------------------------

class StyleMetrics : public ::testing::Test {
protected:
    // Uses a Lua state of its own. The maths values come first because the cases write Vec2, and
    // the UI's types are registered before the UI object is pushed as the global ui. Scale 1 lets
    // the test compare sizes in units directly with laid-out rectangles.
    StyleMetrics() {
        test::EnsureUITypes();
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        LuaReg_MathValues(L_);
        UI::LuaReg(L_, true);
        lua::Push(L_, &ui_);
        lua_setglobal(L_, "ui");
        ui_.SetAtlas(test::MakeTestAtlas());
        ui_.Update(800, 600);
        ui_.ApplyScale(1.0f);
    }
    // The Lua global refers to ui_, and members are destroyed after this body, so the state is
    // closed while the UI object still exists. Shutdown runs first, with the state still open.
    ~StyleMetrics() override {
        ui_.Shutdown();
        lua_close(L_);
    }
    UI ui_;
    lua_State* L_ = nullptr;
};

TEST_F(StyleMetrics, NonFiniteAndHugeValuesAreRefusedAndLayoutsStaySound) {
    // The key and value are pasted into a SetCfg call as Lua source, so value must be a valid Lua
    // expression. In Lua 1/0 is infinity and 0/0 is not a number.
    struct Case {
        const char* key;
        const char* value;
        const char* range; // nullptr: taken
    };
    const char* const unsignedRange = "from 0 to 10000";
    // Both parts of a vector are checked alone: Vec2(10000, -10000) fails on its second part
    // although the first is just in range. The limits themselves are taken, so 10000 and a wheel
    // speed of -10000 pass while 10001 and -10001 do not.
    const Case cases[] = {
        {"Padding", "Vec2(1/0, 0/0)", unsignedRange},
        {"Margin", "Vec2(0/0, 0)", unsignedRange},
        {"Padding", "Vec2(1e30, 1e30)", unsignedRange},
        {"Margin", "Vec2(0, -1/0)", unsignedRange},
        {"Rounding", "1/0", unsignedRange},
        {"MenuWidth", "0/0", unsignedRange},
        {"ScrollBarWidth", "10001", unsignedRange},
        {"Padding", "Vec2(10000, -10000)", unsignedRange},
        {"Margin", "Vec2(-40, -40)", unsignedRange},
        {"PaddingWindow", "Vec2(8, -0.5)", unsignedRange},
        {"Rounding", "-10000", unsignedRange},
        {"ListItemHeight", "-1", unsignedRange},
        {"GlyphFadeRate", "-40", unsignedRange},
        {"MouseWheelSpeed", "-10001", "from -10000 to 10000"},
        {"MouseWheelSpeed", "-10000", nullptr},
        {"Padding", "Vec2(10000, 0)", nullptr},
        {"Margin", "Vec2(0, 0)", nullptr},
        {"Margin", "Vec2(4, 2)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        const std::string error = test::RunLua(L_, std::string("ui:SetCfg('") + c.key + "', " + c.value + ")");
        if (!c.range) {
            EXPECT_EQ(error, "");
        } else {
            // The message has to name the key and the range that applies to it, so a refused wheel
            // speed must quote its signed range and not the common one.
            EXPECT_NE(error.find(std::string("UIConfig: '") + c.key + "' must be a finite number " + c.range),
                      std::string::npos)
                << error;
        }
        ui_.Update(800, 600);
        // Every metric of the style stays finite and bounded, and a new widget lays out
        // to a finite, non-empty rectangle.
        ui_.GetStyle().VisitFields([](const UIStyle::Field& f) {
            // Only the wheel speed may be negative (its sign turns the scroll direction).
            const double least = std::string_view(f.key) == "MouseWheelSpeed" ? -10000 : 0;
            // The finite test is needed beside the bounds to state the rule in full; a value that
            // is not a number would fail the comparisons as well. The upper bound is the same
            // 10000 for the wheel speed.
            auto inRange = [least](float x) { return std::isfinite(x) && x >= least && x <= 10000; };
            // A field carries a number through f or a vector through v, and either pointer may be
            // null, so each is tested before it is read.
            if (f.f != nullptr) {
                EXPECT_TRUE(inRange(*f.f)) << f.key;
            }
            if (f.v != nullptr) {
                EXPECT_TRUE(inRange(f.v->x) && inRange(f.v->y)) << f.key;
            }
        });
        std::shared_ptr<Window> w = ui_.CreateWindow("probe");
        std::shared_ptr<Panel> p = w->AddChild<Panel>();
        // A fixed size makes the result exact: the panel must measure 40 by 20 whatever margin or
        // padding the case left in the style, even the accepted padding of 10000.
        p->frame.SetSize({40, 20}, UISizeType::Units, UISizeType::Units);
        ui_.LayoutWindows();
        const UIRect r = p->frame.GetRect();
        EXPECT_TRUE(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1));
        EXPECT_FLOAT_EQ(r.x1 - r.x0, 40.0f);
        EXPECT_FLOAT_EQ(r.y1 - r.y0, 20.0f);
        // Margins and paddings never place the widget outside its window.
        const UIRect wr = w->frame.GetRect();
        // Just the left and top edges are compared; a large accepted padding may push the panel
        // past the right or bottom of its window.
        EXPECT_GE(r.x0, wr.x0);
        EXPECT_GE(r.y0, wr.y0);
        ui_.DestroyWindow(w);
        // Accepted values stay in the style, so they are reset before the next case, which then
        // starts from the defaults.
        test::RunLua(L_, "ui:ResetCfg()");
        ui_.Update(800, 600);
    }
}

// ---- placement ---------------------------------------------------------------------------------------

struct PlacedUI {
    // A plain struct rather than a test fixture, so each row of a table can build a fresh UI and
    // no window place carries over. The tests' expected numbers rely on this 1000 x 800 screen at
    // scale 1.
    PlacedUI() {
        test::EnsureUITypes();
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(1000, 800);
        ui.ApplyScale(1.0f);
    }
    ~PlacedUI() { ui.Shutdown(); }
    // The expected places are worked out from a window of exactly w by h, so it gets a fixed size
    // in units, no header and padding overridden to zero.
    std::shared_ptr<Window> MakeWindow(float w, float h) {
        std::shared_ptr<Window> win = ui.CreateWindow("placed");
        win->SetHeader(false);
        win->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
        win->frame.SetSize({w, h}, UISizeType::Units, UISizeType::Units);
        win->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        return win;
    }
    // Lays out `n` times, the window marked changed before each.
    void Layouts(Window& w, int n) {
        for (int i = 0; i < n; ++i) {
            w.MarkDirty();
            ui.LayoutWindows();
        }
    }
    UI ui;
};

// A window placed by percent may get a true negative position, which must survive repeated layouts
// and not be taken for a script's negative place, which counts from the far edge.
TEST(WindowPlacement, WindowsPlacedAtEveryEdgeKeepTheirPlace) {
    struct Case {
        float px, py;
        bool offscreen;
    };
    const Case cases[] = {
        {10, 50, false}, {90, 50, false}, {50, 10, false}, {50, 90, false}, {0, 0, false},
        {100, 100, false}, {0, 0, true}, {5, 95, true}, {100, 0, true},
    };
    const double W = 1000, H = 800, w = 220, h = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.px) + "%, " + std::to_string(c.py) + "%" + (c.offscreen ? " offscreen" : ""));
        PlacedUI s;
        std::shared_ptr<Window> win = s.MakeWindow(220, 100);
        win->allowOffscreen = c.offscreen;
        win->PlaceAtPercent({c.px, c.py});
        // The centre at the percent of the screen, then kept on it unless allowed off.
        double x = std::round(W * c.px / 100 - w / 2), y = std::round(H * c.py / 100 - h / 2);
        // For 10%, 50% the centre gives x = 100 - 110 = -10, kept on screen at 0, and y = 400 - 50
        // = 350. For 90% x is 790, pulled back to 780. With offscreen allowed, 0%, 0% stays at
        // -110, -50.
        if (!c.offscreen) {
            x = std::max(0.0, std::min(x, W - w));
            y = std::max(0.0, std::min(y, H - h));
        }
        // The rounds lay out once, twice and three times more, so a place that shifted a little
        // with each layout would show up.
        for (int round = 0; round < 3; ++round) {
            s.Layouts(*win, 1 + round);
            EXPECT_EQ(win->frame.PosPx.x, static_cast<float>(x)) << "after layout " << round;
            EXPECT_EQ(win->frame.PosPx.y, static_cast<float>(y)) << "after layout " << round;
        }
        // A script's own negative place counts from the far edge again.
        win->SetScriptPos({-10, 0});
        s.Layouts(*win, 1);
        // 1000 - 220 - 10 = 770. The window keeps its offscreen setting from the row, so this
        // holds with and without it.
        EXPECT_EQ(win->frame.PosPx.x, static_cast<float>(W - w - 10));
    }
}

// Stands in for a drag by setting the position and clamping it by hand. Afterwards the clamped
// place must hold through layouts, with the same result for both values of relativeTo.
TEST(WindowPlacement, DraggedWindowsKeepTheirClampedPlace) {
    struct Case {
        float x, y;
        float wantX, wantY;
    };
    // The furthest place on screen is 1000 - 220 = 780 across and 800 - 100 = 700 down, so 900,
    // 900 becomes 780, 700. A negative -150 is clamped to 0 here and not counted from the far
    // edge.
    const Case cases[] = {{-150, -40, 0, 0}, {-500, 300, 0, 300}, {900, 900, 780, 700}, {10, 10, 10, 10}};
    for (const std::uint8_t relativeTo : {std::uint8_t(0), std::uint8_t(1)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + " relative to " +
                         std::to_string(relativeTo));
            PlacedUI s;
            std::shared_ptr<Window> win = s.MakeWindow(220, 100);
            win->SetRelativeTo(relativeTo);
            s.Layouts(*win, 1);
            win->frame.SetPos({c.x, c.y});
            win->ClampPositionToAppRect();
            for (int round = 0; round < 3; ++round) {
                s.Layouts(*win, 1);
                EXPECT_EQ(win->frame.PosPx.x, c.wantX) << round;
                EXPECT_EQ(win->frame.PosPx.y, c.wantY) << round;
            }
        }
    }
}

// ---- scrubbing by the UI's own events ---------------------------------------------------------------

class ScrubBox : public Inputbox {
public:
    using Inputbox::Inputbox;
    void OnRightPress(UIFrame*, TVector2<float>) override { log += "right;"; }
    // Passes the cancel on so the box still does its own work; the right press and the commit are
    // just logged.
    void OnPressCancel() override {
        log += "cancel;";
        Inputbox::OnPressCancel();
    }
    void FireValueCommit() override { log += "commit;"; }
    std::string log;
};

// Bit masks of the buttons held during a motion event, where SDL gives button n the bit 1 << (n -
// 1). They are not the button numbers used in press and release events: the right button is number
// 3 but mask 4.
constexpr std::uint32_t kLeft = 1, kRight = 4;

// One number box in a window that covers the screen, with the platform's pointer calls replaced by
// records of what the UI asked for.
struct ScrubUI {
    ScrubUI() {
        test::EnsureUITypes();
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(1000, 800);
        ui.ApplyScale(1.0f);
        UI::PlatformHooks hooks;
        // Both hooks capture this, so the struct must stay where it was built and must not be
        // copied or moved.
        hooks.relativeMouse = [this](bool on) { relative = on; };
        hooks.warpMouse = [this](TVector2<float> p) { warps.push_back(p); };
        ui.SetPlatformHooks(std::move(hooks));
        // The UI has the pointer (drags with a button held reach it).
        ui.SetGameInputCaptured(true);
        win = ui.CreateWindow("box");
        win->SetHeader(false);
        win->frame.SetPosAndType({0, 0}, UIPosType::Fixed);
        win->frame.SetSize({1000, 800}, UISizeType::Units, UISizeType::Units);
        win->frame.SetPaddingAndMode({0, 0}, UIPropertyMode::Override);
        box = win->AddChild<ScrubBox>();
        box->frame.SetSize({300, 40}, UISizeType::Units, UISizeType::Units);
        box->frame.SetMargin({0, 0});
        box->ChangeInputType(Inputbox::kInt);
        box->SetPrefixLabel("X");
        box->SetIntValue(0);
        // The label and text places below are read from laid-out rectangles, so the layout has to
        // run before a test asks for them.
        ui.LayoutWindows();
    }
    ~ScrubUI() { ui.Shutdown(); }
    bool Send(const sdl::Event& e) { return ui.HandleEvent(e); }
    TVector2<float> LabelCentre() const {
        const UIRect r = box->GetPrefixFrame()->GetRect();
        return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
    }
    // A point 20 pixels in from the box's right edge, well away from the prefix label at whose
    // centre the left button scrubs.
    TVector2<float> TextPlace() const {
        const UIRect r = box->frame.GetRect();
        return {r.x1 - 20, (r.y0 + r.y1) / 2};
    }
    // Relative steps of `dx` (and `dy`) pixels, `n` times, with the buttons `held`.
    void Drag(float dx, float dy, int n, std::uint32_t held) {
        // The reported position is the one the UI already has and just the relative step changes,
        // as when the platform holds the pointer still. That is how a drag can run past the
        // screen's edge.
        for (int i = 0; i < n; ++i)
            Send(Motion(ui.GetMousePosition(), held, {dx, dy}));
    }
    UI ui;
    std::shared_ptr<Window> win;
    std::shared_ptr<ScrubBox> box;
    bool relative = false;
    std::vector<TVector2<float>> warps;
};

TEST(ScrubEvents, RightAndLabelScrubsRunPastTheEdgeAndGiveThePointerBack) {
    struct Case {
        const char* what;
        bool right;
        float dx;
        int steps;
        // The first step is spent on the threshold, so the value is (steps - 1) * dx: 10 * 10 =
        // 100, 40 * 10 = 400 and 30 * -50 = -1500.
        std::int64_t value;
    };
    // The first step passes the threshold and is not applied.
    const Case cases[] = {
        {"right drag", true, 10, 11, 100},
        {"label drag 400 px right, past the screen's edge", false, 10, 41, 400},
        {"right drag 1500 px left", true, -50, 31, -1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScrubUI s;
        const TVector2<float> at = c.right ? s.TextPlace() : s.LabelCentre();
        const std::uint32_t held = c.right ? kRight : kLeft;
        const std::uint8_t button = c.right ? sdl::BUTTON_RIGHT : sdl::BUTTON_LEFT;
        s.Send(Motion(at));
        s.Send(MouseButton(true, at.x, at.y, button));
        // Scrubbing and relative mode begin at the press, before any movement has passed the
        // threshold.
        EXPECT_TRUE(s.ui.IsScrubbing());
        EXPECT_TRUE(s.relative);
        s.Drag(c.dx, 0, c.steps, held);
        EXPECT_EQ(s.box->intValue, c.value);
        s.Send(MouseButton(false, at.x, at.y, button));
        EXPECT_FALSE(s.ui.IsScrubbing());
        EXPECT_FALSE(s.relative);
        // The pointer comes back where the scrub cursor stood: the press place moved by
        // every relative step, shown wrapped into the 1000 x 800 screen.
        const double moved = static_cast<double>(at.x) + static_cast<double>(c.dx) * c.steps;
        // Using floor brings negative places into the screen too: a press at x = 280 dragged by 31
        // * -50 ends at -1270, floor gives -2, and the result is 730. The step spent on the
        // threshold counts here although the value skips it.
        const double shownX = moved - 1000.0 * std::floor(moved / 1000.0);
        // Stops the test if there was no warp, since the next lines read the first entry.
        ASSERT_EQ(s.warps.size(), 1u);
        EXPECT_FLOAT_EQ(s.warps[0].x, static_cast<float>(shownX)) << "where the scrub cursor was";
        EXPECT_FLOAT_EQ(s.warps[0].y, at.y);
        EXPECT_EQ(s.box->intValue, c.value);
        EXPECT_EQ(s.box->log, "commit;") << "committed at the release; a scrub is no right click";
        EXPECT_FALSE(s.ui.GetPressedWidget());
    }
}

TEST(ScrubEvents, ReleasesAwayFromTheBox) {
    // A right click without a drag is a right click; on a text box it never scrubs.
    {
        ScrubUI s;
        const TVector2<float> at = s.TextPlace();
        s.Send(MouseButton(true, at.x, at.y, sdl::BUTTON_RIGHT));
        s.Send(MouseButton(false, at.x, at.y, sdl::BUTTON_RIGHT));
        // The right click is reported once, with no commit or cancel, even though pressing on a
        // number box had armed a scrub.
        EXPECT_EQ(s.box->log, "right;");
        EXPECT_EQ(s.box->intValue, 0);
        s.box->ChangeInputType(Inputbox::kText);
        s.box->log.clear();
        s.Send(MouseButton(true, at.x, at.y, sdl::BUTTON_RIGHT));
        EXPECT_FALSE(s.ui.IsScrubbing());
        s.Send(MouseButton(false, at.x, at.y, sdl::BUTTON_RIGHT));
        EXPECT_EQ(s.box->log, "right;");
    }
    // A mouse selection released outside the box stays.
    {
        ScrubUI s;
        s.box->ChangeInputType(Inputbox::kText);
        s.box->SetText("abcdefghijkl");
        s.ui.LayoutWindows();
        const TVector2<float> at = s.TextPlace();
        s.Send(Motion(at));
        // A triple click selects the whole text; the drag goes on below the box.
        s.Send(MouseButton(true, at.x, at.y, sdl::BUTTON_LEFT, 3));
        s.Send(Motion(150, at.y, kLeft));
        // The box is 40 pixels high, so y = 700 is far outside it; the selection has to follow the
        // held button there and survive the release.
        s.Send(Motion(2, 700, kLeft));
        s.Send(MouseButton(false, 2, 700));
        const UIText& t = s.box->Shown();
        EXPECT_TRUE(s.box->IsSelecting());
        EXPECT_NE(t.selectionAnchor, t.caret) << "the selection stays";
        EXPECT_EQ(s.box->log.find("cancel;"), std::string::npos);
    }
    // A finger's scrub (no capture) released away is committed when focus ends.
    {
        ScrubUI s;
        const TVector2<float> at = s.LabelCentre();
        // Finger events carry positions as fractions of the screen, hence the division by 1000 and
        // 800.
        s.Send(Finger(sdl::EVENT_FINGER_DOWN, at.x / 1000, at.y / 800));
        ASSERT_TRUE(s.ui.IsTouchMode());
        EXPECT_FALSE(s.ui.IsScrubbing()) << "no capture for a finger";
        ASSERT_TRUE(s.ui.scrub.armed);
        // Nine motions in steps of 8 pixels, the first without movement, 64 pixels in all. The
        // exact value is left open and just has to be above zero.
        for (float x = at.x; x <= at.x + 64; x += 8)
            s.Send(Finger(sdl::EVENT_FINGER_MOTION, x / 1000, at.y / 800));
        EXPECT_TRUE(s.ui.scrub.active);
        const std::int64_t moved = s.box->intValue;
        EXPECT_GT(moved, 0);
        // This lifts the finger at 900, 720, outside the box. The box keeps its focus, which is
        // why the commit is still to come.
        s.Send(Finger(sdl::EVENT_FINGER_UP, 0.9f, 0.9f));
        EXPECT_EQ(s.box->intValue, moved) << "kept, not undone";
        EXPECT_EQ(s.box->log.find("cancel;"), std::string::npos);
        EXPECT_TRUE(s.box->IsFocused());
        EXPECT_EQ(s.box->log.find("commit;"), std::string::npos);
        s.ui.SetFocusedWidget(nullptr);
        // Comparing the whole log shows a single commit and no cancel over the entire gesture.
        EXPECT_EQ(s.box->log, "commit;") << "committed at focus end";
        EXPECT_EQ(s.box->intValue, moved);
    }
}

// ---- modifiers held on either key ---------------------------------------------------------------

TEST(HeldModifiers, AModifierStaysHeldWhileItsOtherKeyIs) {
    struct Key {
        // SDL forms these key codes from the scancode with bit 30 set: 0xE1 is 225, so left Shift
        // is 0x400000E1.
        std::uint32_t key, scancode;
    };
    struct Case {
        const char* what;
        Key left, right;
        bool (UI::*held)() const;
    };
    const Case cases[] = {
        {"Shift", {0x400000E1u, 225}, {0x400000E5u, 229}, &UI::IsShiftHeld},
        {"Ctrl", {0x400000E0u, 224}, {0x400000E4u, 228}, &UI::IsCtrlHeld},
        {"Alt", {0x400000E2u, 226}, {0x400000E6u, 230}, &UI::IsAltHeld},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One UI serves both passes, so the first must end with both keys released or the second
        // would start with the modifier held.
        UI ui;
        // By scancode, and by key code alone (scancode 0).
        for (const bool byCode : {false, true}) {
            // The local struct Key hides the event builder of the same name, so the builder needs
            // its namespace spelled out.
            auto send = [&](bool down, Key k) { ui.HandleEvent(testevents::Key(down, k.key, byCode ? 0 : k.scancode)); };
            send(true, c.left);
            EXPECT_TRUE((ui.*c.held)());
            send(true, c.right);
            // With a single held flag per modifier this release would clear it while the right key
            // is still down. The second half repeats the order with the sides swapped.
            send(false, c.left);
            EXPECT_TRUE((ui.*c.held)()) << "the other key still holds it";
            send(false, c.right);
            EXPECT_FALSE((ui.*c.held)());
            send(true, c.right);
            send(true, c.left);
            send(false, c.right);
            EXPECT_TRUE((ui.*c.held)());
            send(false, c.left);
            EXPECT_FALSE((ui.*c.held)());
        }
    }
}

// ---- smaller gaps ------------------------------------------------------------------------------------

TEST(InputboxGaps, TheTypeLeavesMultiLineAndTheSelectionAnchorSnaps) {
    test::TestUI t;
    std::shared_ptr<Inputbox> box = t.window->AddChild<Inputbox>();
    box->SetMultiLine(true);
    for (const std::uint8_t type : {Inputbox::kInt, Inputbox::kFloat, Inputbox::kText}) {
        box->ChangeInputType(type);
        // The type is printed as an int because a std::uint8_t would be streamed as a character.
        EXPECT_TRUE(box->IsMultiLine()) << int(type);
    }
    // The caret left inside a character (a text set under it): the anchor snaps too.
    struct Case {
        const char* text;
        std::size_t caret, to;
        std::size_t anchor;
    };
    // Positions are in bytes. In the first text a two-byte character fills 1 and 2, so a caret at
    // 2 snaps back to 1; in the second a three-byte one starts at 0. In "ab" a caret at 9 lies
    // past the end and becomes 2. The second literal is split because b is a hex digit and would
    // be read into the escape before it.
    const Case cases[] = {{"a\xC3\xA9z", 2, 4, 1}, {"\xE2\x82\xAC" "b", 2, 4, 0}, {"ab", 9, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UIText& text = box->Shown();
        text.SetText(c.text);
        // With no selection active, ExtendSelectionTo starts one and takes its anchor from the
        // caret. The caret is set after SetText, so it is the bad position that gets snapped.
        text.selectionActive = false;
        text.caret = c.caret;
        text.ExtendSelectionTo(c.to);
        EXPECT_EQ(text.selectionAnchor, c.anchor);
        EXPECT_EQ(text.caret, c.to);
    }
    t.window->RemoveChild(box);
}

TEST_F(DeepTrees, TheNumberBoxAndCheckboxDocumentTheirMembersAsScriptsSeeThem) {
    struct Case {
        const char* cls;
        const char* definition;
        const char* description;
    };
    // Definitions and descriptions are compared word for word, so changing a member's
    // documentation means changing its row here.
    const Case cases[] = {
        {"Inputbox", "value : string|int|float",
         "The current value; its Lua type follows inputType ('Text' -> string, 'Int' -> int, 'Float' -> float)."},
        {"Inputbox", "inputType : string", "The type of input: 'Text', 'Int' or 'Float'."},
        {"Inputbox", "range : Range", "The valid range of values for the input box."},
        {"Inputbox", "multiLine : bool", "If true, the input box allows multiple lines of text."},
        {"Inputbox", "decimals : int",
         "Display-only decimal limit for Float values (-1 = default). Stored value keeps full precision."},
        {"Inputbox", "wrap : float",
         "Wrap window for numeric values: >0 wraps via sign-preserving fmod instead of clamping to range (360 for "
         "angles: 725 becomes 5, -90 stays -90). 0 (default) = clamp to range. Also widens the drag-scrub sweep to "
         "cover the whole window."},
        {"Checkbox", "checkboxType : string",
         "The visual style: 'Normal' (box + check mark) or 'Switch' (iOS-style sliding toggle)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        const LuaDocClass* record = nullptr;
        for (const LuaDocClass& r : LuaDocClass::Records())
            if (r.name == c.cls)
                record = &r;
        ASSERT_NE(record, nullptr);
        // The name is the text before the first space, so "value : string|int|float" is looked up
        // as value.
        const std::string name = std::string(c.definition).substr(0, std::string(c.definition).find(' '));
        int found = 0;
        for (const auto& [definition, description] : record->properties)
            if (definition.substr(0, definition.find(' ')) == name) {
                ++found;
                EXPECT_EQ(definition, c.definition);
                EXPECT_EQ(description, c.description);
            }
        // Exactly one entry must carry the name: 0 means the member is undocumented, 2 that it is
        // documented twice.
        EXPECT_EQ(found, 1);
    }
}

} // namespace
} // namespace yq::ui
