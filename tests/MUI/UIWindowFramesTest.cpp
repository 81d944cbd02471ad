// A window's own frames: the header row (icon slot, title, close button) over the
// content frame that holds the children's frames, the header's look and what the pointer
// does on it (the close button lights up and hides the window, the title moves it).

#include "MUI/UITypes.h"

#include "UIEventBuilders.h"
#include "UITestSupport.h"

#include "Core/System/SDLPlatform.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace yq::ui {
namespace {

using testevents::Motion;
using testevents::MouseButton;

struct FramesUI {
    FramesUI() {
        test::EnsureUITypes();
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(1000, 800);
        ui.ApplyScale(1.0f);
        ui.SetGameInputCaptured(true);
    }
    ~FramesUI() { ui.Shutdown(); }
    bool Send(const sdl::Event& e) { return ui.HandleEvent(e); }
    static TVector2<float> Centre(const UIFrame& f) { return {(f.Rect.x0 + f.Rect.x1) * 0.5f, (f.Rect.y0 + f.Rect.y1) * 0.5f}; }
    UI ui;
};

std::shared_ptr<Panel> Box(Widget& parent, float w, float h) {
    std::shared_ptr<Panel> p = parent.AddChild<Panel>();
    p->frame.SetSize({w, h}, UISizeType::Units, UISizeType::Units);
    p->frame.SetMargin({0, 0});
    p->frame.SetPadding({0, 0});
    return p;
}

TEST(UIWindowFrames, ANewWindowHasAHeaderOverItsContent) {
    FramesUI s;
    std::shared_ptr<Window> w = s.ui.CreateWindow("Tools");
    EXPECT_EQ(w->frame.Pos, (TVector2<float>{100, 100}));
    EXPECT_EQ(w->frame.SizeTypeX, UISizeType::ByContent);
    EXPECT_EQ(w->frame.SizeTypeY, UISizeType::ByContent);
    EXPECT_TRUE(w->HasHeader());
    EXPECT_TRUE(w->enableShadow);
    EXPECT_EQ(w->GetTitle(), "Tools") << "a window made from a name shows it";
    EXPECT_EQ(s.ui.CreateWindow("")->GetTitle(), "Window");
    const UIText* title = w->GetHeaderTextFrame()->GetTextObject();
    ASSERT_NE(title, nullptr);
    EXPECT_FLOAT_EQ(title->fontSize, 26.4f);
    EXPECT_TRUE(title->bold);
    EXPECT_EQ(title->align, (TVector2<float>{0.5f, 0.5f}));
    EXPECT_EQ(title->color, (Colori{0xEE, 0xF2, 0xF7, 0xFF}));
    EXPECT_EQ(w->GetCloseFrame()->GlyphColorShown.a, 0) << "the close button is invisible until hovered";
    EXPECT_EQ(w->GetCloseFrame()->GetTextureName(), "solid");
    EXPECT_EQ(w->frame.GetTextureName(), "solid");
    EXPECT_EQ(w->frame.GlyphColorShown, s.ui.GetStyle().WindowBg);

    // Laid out at scale 2: a 66-unit header row, then the content with the child at its top.
    auto child = Box(*w, 120, 40);
    EXPECT_EQ(child->frame.Parent, w->GetWindowContentFrame());
    s.ui.ApplyScale(2.0f);
    s.ui.LayoutWindow(*w);
    const UIFrame& header = *w->GetHeaderFrame();
    EXPECT_EQ(header.SizePx.y, 132.0f);
    EXPECT_EQ(header.Rect.y0, w->frame.Rect.y0);
    EXPECT_EQ(header.SizePx.x, w->frame.SizePx.x) << "the header spans the window";
    EXPECT_EQ(w->GetWindowContentFrame()->Rect.y0, w->frame.Rect.y0 + 132.0f);
    EXPECT_EQ(child->frame.Rect.y0, w->frame.Rect.y0 + 132.0f);
    EXPECT_EQ(child->frame.Rect.x0, w->frame.Rect.x0) << "no padding of its own";
    EXPECT_EQ(w->frame.SizePx.y, 132.0f + 80.0f);
    // The row: icon slot, title, close button.
    const UIRect icon = w->GetIconFrame()->Rect, text = w->GetHeaderTextFrame()->Rect, close = w->GetCloseFrame()->Rect;
    EXPECT_LT(icon.x1, text.x0);
    EXPECT_LT(text.x1, close.x0);
    EXPECT_EQ(close.x1, w->frame.Rect.x1 - std::round(17.6f * 2.0f)) << "the header's padding at the right";
    EXPECT_EQ(close.x1 - close.x0, 88.0f);
    const UIFrame& crossFrame = *w->GetCloseIconFrame();
    EXPECT_EQ(crossFrame.SizePx.x, w->GetCloseFrame()->SizeInPx.x) << "the icon fills the button";
    EXPECT_EQ(crossFrame.PaddingPx.x, std::round(13.2f * 2.0f));

    // Without a header the content takes its place.
    w->SetHeader(false);
    EXPECT_FALSE(w->GetHeaderFrame()->IsAttached());
    s.ui.LayoutWindow(*w);
    EXPECT_EQ(child->frame.Rect.y0, w->frame.Rect.y0);
    EXPECT_EQ(w->frame.SizePx.y, 80.0f);
    w->SetHeader(true);
    EXPECT_TRUE(w->GetHeaderFrame()->IsAttached());
}

TEST(UIWindowFrames, TheTextLookReachesTheTitle) {
    FramesUI s;
    std::shared_ptr<Window> w = s.ui.CreateWindow("w");
    UIText& title = *w->GetHeaderTextFrame()->GetTextObject();
    struct SizeCase {
        float size, titlePx;
    };
    for (const SizeCase& c : {SizeCase{1.5f, 30.0f}, SizeCase{1.0f, 30.0f}, SizeCase{0.5f, 10.0f}}) {
        w->SetFontSize(c.size);
        EXPECT_FLOAT_EQ(title.fontSize, c.titlePx) << "1.0 leaves the title's size alone: " << c.size;
    }
    w->SetTextAlign({0.0f, 0.5f});
    EXPECT_EQ(title.align, (TVector2<float>{0.5f, 0.5f})) << "the default alignment leaves the title centred";
    w->SetTextAlign({1.0f, 0.0f});
    EXPECT_EQ(title.align, (TVector2<float>{1.0f, 0.0f}));
    w->SetFontBold(false);
    EXPECT_FALSE(title.bold);
    w->SetFontName("game");
    EXPECT_EQ(title.fontName, "game");
    w->SetTextColor({1, 2, 3, 4});
    EXPECT_EQ(title.color, (Colori{1, 2, 3, 4}));
    // Paddings go to the content; the window's own frame keeps none.
    w->SetPaddingPx({7, 9});
    EXPECT_EQ(w->GetWindowContentFrame()->Padding, (TVector2<float>{7, 9}));
    EXPECT_EQ(&w->GetPaddingFrame(), w->GetWindowContentFrame());
    EXPECT_EQ(w->frame.Padding, (TVector2<float>{0, 0}));
}

TEST(UIWindowFrames, TheCloseButtonLightsUpAndHidesTheWindow) {
    FramesUI s;
    std::shared_ptr<Window> w = s.ui.CreateWindow("w");
    Box(*w, 200, 100);
    s.ui.LayoutWindows();
    const UIStyle& style = s.ui.GetStyle();
    UIFrame& close = *w->GetCloseFrame();
    struct Case {
        const char* what;
        const UIFrame* over;
        bool lit;
    };
    // Hovering the button or its icon lights it; anywhere else leaves it clear.
    for (const Case& c : {Case{"the icon", w->GetCloseIconFrame(), true}, Case{"the title", w->GetHeaderTextFrame(), false},
                          Case{"the button's edge", &close, true}, Case{"the content", w->GetWindowContentFrame(), false}}) {
        TVector2<float> p = FramesUI::Centre(*c.over);
        if (c.over == &close)
            p = {close.Rect.x0 + 1.0f, close.Rect.y0 + 1.0f};
        s.Send(Motion(p));
        w->GetCloseFrame()->GlyphColorShown = close.GlyphColor; // the fade's end at once
        EXPECT_EQ(close.GlyphColor, (c.lit ? style.CheckHighlight : Colori{0, 0, 0, 0})) << c.what;
    }
    // Press and release on it: pressed colour, then the window is hidden, not deleted.
    const TVector2<float> at = FramesUI::Centre(*w->GetCloseIconFrame());
    s.Send(Motion(at));
    s.Send(MouseButton(true, at));
    EXPECT_EQ(close.GlyphColor, style.ButtonBgPress);
    EXPECT_TRUE(w->IsVisible());
    s.Send(MouseButton(false, at));
    EXPECT_FALSE(w->IsVisible());
    EXPECT_EQ(s.ui.FindWindow("w"), w) << "closing only hides";
    // A press that leaves the button before the release does not close.
    w->SetVisible(true);
    s.ui.LayoutWindows();
    s.Send(Motion(at));
    s.Send(MouseButton(true, at));
    s.Send(Motion(FramesUI::Centre(*w->GetWindowContentFrame()), 1));
    s.Send(MouseButton(false, FramesUI::Centre(*w->GetWindowContentFrame())));
    EXPECT_TRUE(w->IsVisible());
}

TEST(UIWindowFrames, TheTitleMovesTheWindowAndTheHeadersPaddingDoesNot) {
    struct Case {
        const char* what;
        bool title; // else the header's own padding
        bool moves;
    };
    for (const Case& c : {Case{"title", true, true}, Case{"header padding", false, false}}) {
        FramesUI s;
        std::shared_ptr<Window> w = s.ui.CreateWindow("w");
        Box(*w, 300, 100);
        s.ui.LayoutWindows();
        const UIRect header = w->GetHeaderFrame()->Rect;
        const TVector2<float> at = c.title ? FramesUI::Centre(*w->GetHeaderTextFrame())
                                           : TVector2<float>{header.x0 + 12.0f, header.y0 + 8.0f};
        ASSERT_EQ(s.ui.HitTest(at), c.title ? w->GetHeaderTextFrame() : w->GetHeaderFrame()) << c.what;
        s.Send(Motion(at));
        s.Send(MouseButton(true, at));
        EXPECT_EQ(s.ui.IsMovingWindow(), c.moves) << c.what;
        s.Send(Motion({at.x + 40.0f, at.y + 25.0f}, 1));
        s.Send(MouseButton(false, {at.x + 40.0f, at.y + 25.0f}));
        EXPECT_EQ(w->frame.Pos, c.moves ? (TVector2<float>{140, 125}) : (TVector2<float>{100, 100})) << c.what;
    }
    // Whatever lies in the icon slot moves the window too.
    FramesUI s;
    std::shared_ptr<Window> w = s.ui.CreateWindow("w");
    UIFrame* inIcon = w->GetIconFrame()->AddChildFrame();
    EXPECT_TRUE(w->IsMoveFrame(w->GetIconFrame()));
    EXPECT_TRUE(w->IsMoveFrame(inIcon));
    EXPECT_FALSE(w->IsMoveFrame(w->GetCloseFrame()));
    EXPECT_FALSE(w->IsMoveFrame(w->GetHeaderFrame()));
    EXPECT_FALSE(w->IsMoveFrame(nullptr));
}

TEST(UIWindowFrames, ScrollingPutsTheChildrenUnderTheContentsScrollArea) {
    FramesUI s;
    std::shared_ptr<Window> w = s.ui.CreateWindow("w");
    w->frame.SetSize({300, 200}, UISizeType::Units, UISizeType::Units);
    auto tall = Box(*w, 100, 900);
    w->SetScrollY(true);
    ASSERT_NE(w->GetScrollArea(), nullptr);
    EXPECT_EQ(w->GetScrollArea()->Host, w->GetWindowContentFrame()) << "over the content, under the header";
    EXPECT_EQ(tall->frame.Parent, w->GetScrollArea()->Content);
    EXPECT_EQ(w->GetContentFrame(), w->GetScrollArea()->Content);
    EXPECT_EQ(&w->GetPaddingFrame(), w->GetScrollArea()->Content) << "the padding is inside the scrolled view";
    s.ui.LayoutWindow(*w);
    EXPECT_GT(w->GetScrollArea()->ScrollSpace.y, 0.0f);
    // The view is what the header leaves.
    EXPECT_EQ(w->GetWindowContentFrame()->SizePx.y, 200.0f - 66.0f);
    // A new child joins the scrolled content; scrolling off gives the children back.
    auto later = Box(*w, 10, 10);
    EXPECT_EQ(later->frame.Parent, w->GetScrollArea()->Content);
    w->SetScrollY(false);
    EXPECT_EQ(w->GetScrollArea(), nullptr);
    EXPECT_EQ(tall->frame.Parent, w->GetWindowContentFrame());
    EXPECT_EQ(later->frame.Parent, w->GetWindowContentFrame());
}

TEST(UIWindowFrames, ClonesAndEmbeddedWindows) {
    FramesUI s;
    std::shared_ptr<Window> w = s.ui.CreateWindow("w");
    w->SetTitle("Palette");
    w->SetHeader(false);
    w->SetPaddingPx({6, 4});
    w->SetScrollY(true);
    std::shared_ptr<Widget> copy = s.ui.CloneWidget(w.get());
    ASSERT_TRUE(copy && copy->Is<Window>());
    auto* cw = static_cast<Window*>(copy.get());
    EXPECT_EQ(cw->GetTitle(), "Palette");
    EXPECT_FALSE(cw->GetHeaderFrame()->IsAttached()) << "the clone's look follows its record";
    EXPECT_NE(cw->GetScrollArea(), nullptr);
    EXPECT_EQ(cw->GetPaddingFrame().Padding, (TVector2<float>{6, 4})) << "the content's padding comes along";
    // A window nested in another's tree draws neither header nor close button.
    std::shared_ptr<Window> sub = w->AddChild<Window>();
    ASSERT_NE(sub, nullptr);
    sub->HideCloseButton();
    EXPECT_FALSE(sub->GetCloseFrame()->IsAttached());
    EXPECT_EQ(sub->frame.Parent, w->GetContentFrame());
}

TEST(UIWindowFrames, RoundPxRoundsAsStdRound) {
    const float cases[] = {0.0f,       -0.0f,      0.5f,       -0.5f,       1.5f,        2.5f,       -2.5f,
                           0.49999997f, -0.49999997f, 0.3f,      -0.3f,       8388607.5f,  8388608.0f,  -8388609.0f,
                           1e30f,      -1e30f,     1.0e-40f,   -1.0e-40f,   123.456f,    -7.5f,      4194303.5f};
    for (float v : cases) {
        const float want = std::round(v);
        EXPECT_EQ(std::signbit(RoundPx(v)), std::signbit(want)) << v;
        EXPECT_EQ(RoundPx(v), want) << v;
    }
    EXPECT_TRUE(std::isnan(RoundPx(std::nanf(""))));
    EXPECT_EQ(RoundPx(INFINITY), INFINITY);
    EXPECT_EQ(RoundPx(-INFINITY), -INFINITY);
    // Every half step of the pixel range and its neighbours, and random bit patterns of
    // every magnitude, against the library's rounding, bit for bit.
    auto same = [](float v) { return std::bit_cast<std::uint32_t>(RoundPx(v)) == std::bit_cast<std::uint32_t>(std::round(v)); };
    int wrong = 0;
    for (int k = -70000; k <= 70000; ++k) {
        const float half = static_cast<float>(k) + 0.5f;
        for (float v : {half, std::nextafter(half, -INFINITY), std::nextafter(half, INFINITY), static_cast<float>(k)})
            wrong += same(v) ? 0 : 1;
    }
    std::mt19937 rng(124);
    for (int i = 0; i < 1000000; ++i) {
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (!std::isnan(v))
            wrong += same(v) ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);
}

// A new window draws no border lines until its borders name some, and starts marked for
// its content (the first frame builds it), not for a transform.
TEST(UIWindowFrames, ANewWindowHasNoBorderLinesAndOnlyItsContentMarked) {
    FramesUI s;
    std::shared_ptr<Window> w = s.ui.CreateWindow("w");
    EXPECT_EQ(w->borders, "");
    EXPECT_FALSE(w->transformDirty) << "only a transform change sets it";
    EXPECT_TRUE(w->dirty);
    // No Lua file yet: an empty link that expects a LuaFile (type 152), made either way.
    const std::shared_ptr<Window> made = std::make_shared<Window>();
    for (const Window* at : {w.get(), made.get()}) {
        EXPECT_TRUE(at->luaFile.id.IsNil());
        EXPECT_EQ(at->luaFile.assetType, 152);
        EXPECT_EQ(at->luaFile.asset, nullptr);
    }
}

} // namespace
} // namespace yq::ui
