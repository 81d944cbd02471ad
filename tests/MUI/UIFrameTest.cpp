// The widget frame: its defaults, setters that notify only on a change (NaN always is
// one; detached frames store silently), colour fades, paint transforms and their
// mappings, sub-frames, and the binary and keyed records of frames and frame textures.

#include "MUI/UIFrame.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "MUI/UITypes.h"
#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

using test::TestUI;
// NaN compares unequal to itself, so a setter that tests old against new sees a change even when
// the very same NaN is already stored.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(UIFrameTest, ANewFrameHoldsItsDefaults) {
    UIFrame f;
    EXPECT_EQ(f.Size, (TVector2<float>{100, 100}));
    EXPECT_EQ(f.SizeTypeX, UISizeType::Units);
    EXPECT_EQ(f.SizeTypeY, UISizeType::Units);
    EXPECT_EQ(f.AlignItems, UIAlign::Start);
    EXPECT_EQ(f.AlignSelf, UIAlign::Auto);
    EXPECT_EQ(f.GlyphColor, (Colori{255, 255, 255, 255}));
    EXPECT_EQ(f.GlyphColorShown, (Colori{255, 255, 255, 255}));
    EXPECT_EQ(f.BGColor, (Colori{0, 0, 0, 0}));
    EXPECT_EQ(f.BorderColor, (Colori{0, 0, 0, 0}));
    EXPECT_EQ(f.Rounding, -1.0f);
    EXPECT_EQ(f.CornerRadius, (std::array<float, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(f.CornerShape, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(f.BorderWidth, -1.0f);
    EXPECT_EQ(f.Scale, (TVector2<float>{1, 1}));
    EXPECT_EQ(f.ScaleOrigin, (TVector2<float>{0.5f, 0.5f}));
    EXPECT_EQ(f.Opacity, 1.0f);
    EXPECT_TRUE(f.PixelSnap);
    EXPECT_TRUE(f.ColorFade);
    EXPECT_TRUE(f.Visible);
    EXPECT_FALSE(f.HasPaintTransform());
    EXPECT_EQ(f.GetText(), "");
    EXPECT_EQ(f.GetTextObject(), nullptr) << "reading the text makes none";
    // Read while there is still no text object, so the opaque white comes from the getter's own
    // fallback.
    EXPECT_EQ(f.GetTextColor(), (Colori{255, 255, 255, 255}));
}

// Each row runs on a fresh UI: `prepare` brings the frame into a starting state, its mark is
// thrown away, and the mark left by `set` alone is compared. Rows that share a setter differ in
// the starting state, which decides whether the same call counts as a change.
TEST(UIFrameTest, SettersNotifyOnlyOnAChange) {
    struct Case {
        const char* what;
        // May be empty, which is why the loop tests it before the call; the frame then starts as
        // TestUI built it.
        std::function<void(UIFrame&)> prepare;
        std::function<void(UIFrame&)> set;
        TestUI::Mark mark;
    };
    const auto None = TestUI::Mark::None, Layout = TestUI::Mark::Layout, Paint = TestUI::Mark::Paint;
    // A change is judged on all that a setter stores, not just its main value. SetPadding({0, 0})
    // on a new frame leaves the numbers alone but turns the mode from Default to Override, so it
    // marks Layout; the second such call finds both equal and marks nothing. SetTextColor stands
    // apart: white over white still marks Paint. A translation leaves no mark here because it is
    // reported through the window's transformDirty flag.
    const Case cases[] = {
        {"same size and modes", {}, [](UIFrame& f) { f.SetSize({100, 100}, f.SizeTypeX, f.SizeTypeY); }, None},
        {"same size, another mode", {},
         [](UIFrame& f) { f.SetSize({100, 100}, UISizeType::Percent, UISizeType::Units); }, Layout},
        {"padding equal but mode Default", {}, [](UIFrame& f) { f.SetPadding({0, 0}); }, Layout},
        {"padding equal and mode Override", [](UIFrame& f) { f.SetPadding({0, 0}); },
         [](UIFrame& f) { f.SetPadding({0, 0}); }, None},
        {"clear margin twice", [](UIFrame& f) { f.ClearMargin(); }, [](UIFrame& f) { f.ClearMargin(); }, None},
        {"NaN position", {}, [](UIFrame& f) { f.SetPos({kNaN, 0}); }, Layout},
        {"NaN position again", [](UIFrame& f) { f.SetPos({kNaN, 0}); }, [](UIFrame& f) { f.SetPos({kNaN, 0}); },
         Layout},
        {"NaN gap", {}, [](UIFrame& f) { f.SetGap({0, kNaN}); }, Layout},
        {"same position type", {}, [](UIFrame& f) { f.SetPosType(UIPosType::Inline); }, None},
        {"end line", {}, [](UIFrame& f) { f.SetEndLine(true); }, Layout},
        {"overflow unchanged", {}, [](UIFrame& f) { f.SetOverflow(UIOverflow::Hidden); }, None},
        {"frame colour", {}, [](UIFrame& f) { f.SetFrameColor({1, 2, 3, 4}); }, Paint},
        {"attach an attached frame", {}, [](UIFrame& f) { f.SetAttached(true); }, None},
        {"detach", {}, [](UIFrame& f) { f.SetAttached(false); }, Layout},
        {"attach a detached frame", [](UIFrame& f) { f.SetAttached(false); },
         [](UIFrame& f) { f.SetAttached(true); }, None},
        {"a setter of a detached frame", [](UIFrame& f) { f.SetAttached(false); },
         [](UIFrame& f) { f.SetPos({5, 5}); }, None},
        {"text colour always", {}, [](UIFrame& f) { f.SetTextColor({255, 255, 255, 255}); }, Paint},
        {"same text", [](UIFrame& f) { f.SetText("a"); }, [](UIFrame& f) { f.SetText("a"); }, None},
        {"translate (transform only)", {}, [](UIFrame& f) { f.SetTranslate({1, 0}); }, None},
        {"texture colour", {}, [](UIFrame& f) { f.SetTextureColor({1, 2, 3, 4}); }, Paint},
        {"border colour", {}, [](UIFrame& f) { f.SetBorderColor({1, 2, 3, 4}); }, Paint},
        {"another text", [](UIFrame& f) { f.SetText("a"); }, [](UIFrame& f) { f.SetText("ab"); }, Layout},
        {"font size", {}, [](UIFrame& f) { f.EnsureText().SetFontSize(31.0f); }, Layout},
        {"text shadow", {}, [](UIFrame& f) { f.EnsureText().SetShadow(true); }, Paint},
    };
    for (const Case& c : cases) {
        TestUI t;
        UIFrame& f = t.label->frame;
        if (c.prepare)
            c.prepare(f);
        // Building the UI and `prepare` may both leave marks; taking them here empties the record,
        // so the next TakeMark sees `set` alone.
        t.TakeMark();
        c.set(f);
        EXPECT_EQ(t.TakeMark(), c.mark) << c.what;
    }
    // The table shows just that a detached frame gives no mark, which a setter that ignored the
    // call would also pass. These checks show that the value, and for padding the mode too, is
    // stored all the same.
    TestUI t;
    t.label->frame.SetAttached(false);
    t.label->frame.SetPos({7, 8});
    EXPECT_EQ(t.label->frame.Pos, (TVector2<float>{7, 8})) << "a detached frame stores silently";
    t.label->frame.SetPadding({1, 1});
    EXPECT_EQ(t.label->frame.PaddingType, UIPropertyMode::Override);
}

TEST(UIFrameTest, ColoursApplyAtOnceUntilDrawnThenFade) {
    TestUI t;
    UIFrame& f = t.label->frame;
    f.SetTextureColor({255, 0, 0, 255});
    EXPECT_EQ(f.GlyphColorShown, (Colori{255, 0, 0, 255})) << "not drawn yet: at once";
    // Set by hand in place of a paint pass. The earlier SetTextureColor matters as well: the shown
    // colour lags behind only when the colour had been set before, so without that call the blue
    // would apply at once even on a drawn frame.
    f.Drawn = true;
    f.SetTextureColor({0, 0, 255, 255});
    EXPECT_EQ(f.GlyphColorShown, (Colori{255, 0, 0, 255})) << "drawn: only the target moves";
    EXPECT_EQ(f.GlyphColor, (Colori{0, 0, 255, 255}));
    // AnimateColors returns true while a colour is still moving. The longest way here is 255 units
    // and a step moves at least one, so 1000 is ample; the limit keeps a fade that never arrives
    // from hanging the test.
    int steps = 0;
    while (f.AnimateColors(0.016f, 40.0f) && steps < 1000)
        ++steps;
    EXPECT_LT(steps, 1000);
    EXPECT_EQ(f.GlyphColorShown, (Colori{0, 0, 255, 255}));
    EXPECT_FALSE(f.AnimateColors(0.016f, 40.0f)) << "arrived";

    f.ColorFade = false;
    f.SetBorderColor({9, 9, 9, 9});
    EXPECT_EQ(f.BorderColorShown, (Colori{9, 9, 9, 9})) << "fading off: at once";

    // A tiny step still moves a channel by one unit, never past the target.
    Colori shown{0, 0, 0, 0};
    // Red goes from 0 to 1 although the step is far below one unit, and green reaches its target
    // of 1 in the same call. Without this minimum, rounding could hold a slow fade short of its
    // target for good.
    EXPECT_TRUE(UIFrame::FadeColorStep(shown, {255, 1, 0, 0}, 1e-9f));
    EXPECT_EQ(shown, (Colori{1, 1, 0, 0}));
    EXPECT_TRUE(UIFrame::FadeColorStep(shown, {255, 1, 0, 0}, 5.0f));
    EXPECT_EQ(shown, (Colori{255, 1, 0, 0})) << "an overshooting step stops at the target";
    // Shown and target are already equal, so the answer is false whatever the step, even NaN.
    EXPECT_FALSE(UIFrame::FadeColorStep(shown, {255, 1, 0, 0}, kNaN));
}

TEST(UIFrameTest, AColourKeepsItsShownColourOnlyWhileSetDrawnAndFading) {
    // Every combination of the three flags and of a new colour equal to the target, the
    // shown colour, both or neither, for the texture and the border colour: the target
    // takes the new colour; the shown colour stays only on a frame whose colour was set,
    // that fades and was drawn (the fade moves it later), else it takes the new one; the
    // frame counts as set afterwards; and the window is marked for painting exactly when
    // the target or the shown colour changed.
    const Colori a{10, 20, 30, 40}, b{50, 60, 70, 80}, c{90, 100, 110, 120};
    // The state before the call, as target and shown colour, and the colour then passed to the
    // setter. The rows cover the ways in which `next` can equal one, both or neither of the two.
    struct Colours {
        const char* what;
        Colori target, shown, next;
    };
    const Colours colours[] = {
        {"all equal", a, a, a},
        {"the target again, another shown", a, b, a},
        {"the shown again, another target", a, b, b},
        {"a new colour", a, b, c},
        {"a new colour over equal ones", a, a, c},
    };
    // Eight flag combinations, five colour rows and two kinds of colour make 80 cases. Bit 0 is
    // set, bit 1 fade and bit 2 drawn, so flags 5 is a set and drawn frame that does not fade.
    for (int flags = 0; flags < 8; ++flags) {
        const bool set = flags & 1, fade = flags & 2, drawn = flags & 4;
        for (const Colours& k : colours)
            for (int border = 0; border < 2; ++border) {
                SCOPED_TRACE(::testing::Message() << k.what << ", set " << set << " fade " << fade << " drawn "
                                                  << drawn << (border ? ", border" : ", texture"));
                TestUI t;
                UIFrame& f = t.label->frame;
                // References pick the texture or the border fields once, so the same checks below
                // serve both colours.
                Colori& target = border ? f.BorderColor : f.GlyphColor;
                Colori& shown = border ? f.BorderColorShown : f.GlyphColorShown;
                bool& isSet = border ? f.BorderColorSet : f.GlyphColorSet;
                // Written straight to the fields, since going through the setters would itself
                // alter the shown colour and the set flag that this case wants to fix.
                target = k.target;
                shown = k.shown;
                isSet = set;
                f.ColorFade = fade;
                f.Drawn = drawn;
                t.TakeMark();
                if (border)
                    f.SetBorderColor(k.next);
                else
                    f.SetTextureColor(k.next);
                const bool kept = set && fade && drawn;
                const Colori wantShown = kept ? k.shown : k.next;
                EXPECT_EQ(target, k.next);
                EXPECT_EQ(shown, wantShown);
                EXPECT_TRUE(isSet);
                // Take the row with target a, shown b and next a. On a set, fading and drawn frame
                // the target stays a and the shown colour stays b, so nothing changed and no mark
                // is due. With one of the flags off, the shown colour jumps from b to a, and Paint
                // is due although the target is the same.
                const bool changed = !(k.next == k.target) || !(wantShown == k.shown);
                EXPECT_EQ(t.TakeMark(), changed ? TestUI::Mark::Paint : TestUI::Mark::None);
            }
    }
}

TEST(UIFrameTest, TransformsClampAndMapPointsBothWays) {
    UIFrame f;
    // A scale keeps its sign but its size is held to at least 0.0001: 0 becomes 0.0001 and
    // -0.00005 becomes -0.0001. A scale of zero would flatten the frame and leave no way to map a
    // screen point back.
    f.SetScale({0.0f, -0.00005f});
    EXPECT_EQ(f.Scale, (TVector2<float>{0.0001f, -0.0001f}));
    // Negative zero counts as positive, so it gives 0.0001 and does not flip the frame.
    f.SetScale({-0.0f, 2.0f});
    EXPECT_EQ(f.Scale.x, 0.0001f);
    f.SetOpacity(1.5f);
    EXPECT_EQ(f.Opacity, 1.0f);
    f.SetOpacity(-2.0f);
    EXPECT_EQ(f.Opacity, 0.0f);

    // A chain of three transformed frames: there and back again.
    UIFrame root;
    // The parent owns the frame it returns, so mid and leaf are plain pointers that live as long
    // as root does.
    UIFrame* mid = root.AddChildFrame();
    UIFrame* leaf = mid->AddChildFrame();
    // No layout runs in this test, so the rectangles that the transforms work on are given by
    // hand.
    root.SetRect({0, 0, 800, 600});
    mid->SetRect({100, 100, 300, 200});
    leaf->SetRect({120, 120, 180, 160});
    root.SetScale({2.0f, 0.5f});
    mid->SetTranslate({10, -4});
    mid->SetScale({0.75f, 1.25f});
    leaf->SetScaleOrigin({0.0f, 1.0f});
    leaf->SetScale({3.0f, 3.0f});
    // Two of the three points, (0, 0) and (-33, 1234), lie outside the leaf's rectangle: the
    // mappings work on the whole plane and do not clip to the frame.
    for (TVector2<float> p : {TVector2<float>{0, 0}, TVector2<float>{150, 140}, TVector2<float>{-33, 1234}}) {
        // LocalToScreen goes through the transforms of leaf, mid and root, and ScreenToLayout must
        // undo all three. The small tolerance allows for float rounding along the way.
        const TVector2<float> back = leaf->ScreenToLayout(leaf->LocalToScreen(p));
        EXPECT_NEAR(back.x, p.x, 1e-3f);
        EXPECT_NEAR(back.y, p.y, 1e-3f);
    }
    const UIRect r = mid->InverseTransformRect({100, 100, 300, 200});
    EXPECT_FALSE(r == (UIRect{100, 100, 300, 200}));
    // With no transform on the frame or above it the rectangle must come back exactly, so this
    // comparison has no tolerance.
    UIFrame plain;
    EXPECT_EQ(plain.InverseTransformRect({1, 2, 3, 4}), (UIRect{1, 2, 3, 4}));
}

TEST(UIFrameTest, ATransformChangeMarksTransformedAncestorsOnly) {
    TestUI t;
    UIFrame& f = t.label->frame;
    UIFrame* child = f.AddChildFrame();
    // The flags are cleared by hand, so that one found set below can come only from the
    // SetTranslate call.
    t.window->frame.CacheDirty = false;
    f.CacheDirty = false;
    child->SetTranslate({1, 1});
    EXPECT_FALSE(f.CacheDirty) << "no ancestor has a transform";
    EXPECT_FALSE(t.window->frame.CacheDirty);
    EXPECT_TRUE(t.window->transformDirty);
    // Half opacity is enough for f to count as transformed. The flags are then cleared again, and
    // the second translation differs from the first so that it is a real change.
    f.SetOpacity(0.5f);
    f.CacheDirty = false;
    child->CacheDirty = false;
    child->SetTranslate({2, 2});
    EXPECT_TRUE(f.CacheDirty);
    EXPECT_FALSE(child->CacheDirty) << "its own cache is not touched";
}

TEST(UIFrameTest, SubFramesAndTextures) {
    TestUI t;
    UIFrame& f = t.label->frame;
    UIFrame* a = f.AddChildFrame();
    UIFrame* b = f.AddChildFrame();
    UIFrame* n = f.AddChildFrameFirst();
    // Children holds the order in the tree, while SubFrames holds ownership in order of creation.
    // A frame added first therefore stands at the front of one list and at the back of the other.
    EXPECT_EQ(f.Children, (std::vector<UIFrame*>{n, a, b}));
    EXPECT_EQ(f.SubFrames.back().get(), n);
    EXPECT_EQ(n->Owner, t.label.get());
    // This takes the frame out of Children but does not destroy it; the pointer `a` stays valid
    // while f still holds it in SubFrames.
    f.RemoveChild(a);
    EXPECT_EQ(f.Children, (std::vector<UIFrame*>{n, b}));
    EXPECT_EQ(f.SubFrames.size(), 3u) << "still owned";
    EXPECT_EQ(t.window->GetContentFrame()->Children, (std::vector<UIFrame*>{&t.label->frame}))
        << "a child widget's frame sits in its parent's content frame";
    EXPECT_EQ(t.window->GetContentFrame(), t.window->GetWindowContentFrame());
    EXPECT_EQ(t.window->frame.Children,
              (std::vector<UIFrame*>{t.window->GetHeaderFrame(), t.window->GetWindowContentFrame()}))
        << "a window's own frame holds its header row and its content";

    // Drops the marks left by adding and removing frames above, so that the next check sees the
    // texture change alone.
    t.TakeMark();
    f.SetTextureName("solid");
    EXPECT_EQ(t.TakeMark(), TestUI::Mark::Paint) << "a glyph sizes nothing";
    EXPECT_EQ(f.GetTextureName(), "solid");
    f.SetTextureName("solid");
    EXPECT_FALSE(t.TakeDirty());
    // An unknown name clears the glyph that "solid" had set instead of leaving the old picture in
    // place.
    f.SetTextureName("no such icon");
    EXPECT_EQ(f.Glyph, nullptr);
    EXPECT_EQ(t.TakeMark(), TestUI::Mark::Paint);
    f.SetTextureName("no such icon");
    EXPECT_EQ(t.TakeMark(), TestUI::Mark::Paint) << "the current name is empty: looked up again";
    UIFrame lone;
    lone.SetTextureName("solid");
    EXPECT_EQ(lone.Glyph, nullptr) << "no UI: nothing happens";

    // The local shared pointer keeps the widget alive after its removal; what is checked is that
    // its frame has left the content frame, where just the first label's remains.
    std::shared_ptr<Label> label = t.window->AddChild<Label>();
    t.window->RemoveChild(label);
    EXPECT_EQ(t.window->GetContentFrame()->Children.size(), 1u);
}

TEST(UIFrameTest, ResolvedSizesTextInsetAndMemory) {
    TestUI t;
    UIFrame& f = t.label->frame;
    f.PaddingPx = {4, 2};
    f.MarginPx = {3, 1};
    // The argument is the size with padding and without margin. The return value adds the margin
    // on both sides, 100 + 2 * 3 = 106, and SizeInPx takes off the padding on both sides, 100 - 2
    // * 4 = 92. For the height the same gives 50 + 2 * 1 = 52 and 50 - 2 * 2 = 46.
    EXPECT_EQ(f.SetResolvedWidth(100), 106.0f);
    EXPECT_EQ(f.SetResolvedHeight(50), 52.0f);
    EXPECT_EQ(f.SizeInPx, (TVector2<float>{92, 46}));
    EXPECT_EQ(f.GetTextAreaWidth(), 92.0f);
    f.SetRect({10, 0, 110, 50});
    // The inset is measured from the frame's own left edge, not from the window: the rectangle
    // starts at 10, yet the result is just the left padding of 4.
    EXPECT_EQ(f.GetTextInset(), 4.0f);
    UIFrame* icon = f.AddChildFrame();
    icon->SetRect({10, 0, 30, 50});
    icon->MarginPx = {2, 0};
    // The text now starts behind the icon: its right edge 30, less the frame's left edge 10, plus
    // its right margin 2, gives 22. The frame's padding of 4 is not added on top.
    f.TextAfter = icon;
    EXPECT_EQ(f.GetTextInset(), 22.0f) << "after the icon and its margin";
    icon->SetAttached(false);
    EXPECT_EQ(f.GetTextInset(), 4.0f) << "a detached icon takes no room";

    // Memory: the frame, its text, and the frames below it of the same owner only.
    const std::size_t own = f.ComputeMemorySize(t.label.get());
    EXPECT_GE(own, 2 * sizeof(UIFrame) + f.GetTextObject()->ComputeMemorySize());
    EXPECT_EQ(t.window->GetWindowContentFrame()->ComputeMemorySize(t.window.get()), sizeof(UIFrame))
        << "a child widget counts itself";
    EXPECT_TRUE(f.IsShown());
    t.label->SetVisible(false);
    EXPECT_FALSE(f.IsShown());
}

// ---- records ----------------------------------------------------------------------------------

std::string FrameBytes(std::uint16_t version) {
    XFile out;
    out.SaveTypeVer(325, version);
    out.Save(TVector2<float>{1, 2});
    out.Save(std::uint8_t(1)); // Fixed
    out.Save(TVector2<float>{30, 40});
    out.Save(std::uint8_t(1));
    // The height mode, 2, which reads back as ByContent; the byte before it is the width mode.
    out.Save(std::uint8_t(2));
    out.Save(TVector2<float>{5, 6});
    out.Save(std::uint8_t(2));
    out.Save(TVector2<float>{7, 8});
    out.Save(std::uint8_t(1));
    // EndLine, stored as one byte; the byte before it is the margin's mode.
    out.Save(std::uint8_t(1));
    out.Save(Colori{1, 2, 3, 4});
    out.Save(Colori{5, 6, 7, 8});
    if (version >= 2)
        out.Save(TVector2<float>{9, 10});
    if (version >= 3) {
        // AlignItems, AlignSelf and JustifyContent in this order, each with a different number so
        // that a mixed-up order shows.
        out.Save(std::uint8_t(2));
        out.Save(std::uint8_t(3));
        out.Save(std::uint8_t(4));
    }
    if (version >= 4)
        out.Save(2.5f);
    if (version >= 5)
        out.Save(std::array<float, 4>{2, 0, -1, 1e9f});
    return out.Data();
}

TEST(UIFrameRecordTest, EveryVersionReadsAndKeepsWhatItLacks) {
    for (std::uint16_t version = 0; version <= 5; ++version) {
        UIFrame f;
        // These two start away from their defaults, so that a field the record lacks can be seen
        // to keep its value; a Load that reset it to the default would fail here.
        f.AlignItems = UIAlign::End;
        f.BorderWidth = 7.0f;
        XFile in(FrameBytes(version));
        f.Load(in);
        // The reader must take exactly the bytes of the version in the header, or whatever follows
        // the record in a larger file would be read from the wrong place.
        EXPECT_EQ(in.Remaining(), 0u) << version;
        EXPECT_EQ(f.Pos, (TVector2<float>{1, 2})) << version;
        EXPECT_EQ(f.SizeTypeY, UISizeType::ByContent) << version;
        EXPECT_TRUE(f.EndLine) << version;
        EXPECT_EQ(f.BorderColor, (Colori{5, 6, 7, 8})) << version;
        EXPECT_EQ(f.BorderColorShown, (Colori{0, 0, 0, 0})) << "only the target is read";
        EXPECT_EQ(f.Gap, (version >= 2 ? TVector2<float>{9, 10} : TVector2<float>{0, 0})) << version;
        EXPECT_EQ(f.AlignItems, version >= 3 ? UIAlign::Center : UIAlign::End) << version;
        EXPECT_EQ(f.BorderWidth, version >= 4 ? 2.5f : 7.0f) << version;
        EXPECT_EQ(f.CornerShape[3], version >= 5 ? 1e9f : 1.0f) << version;
    }
    UIFrame def;
    XFile out;
    def.Save(out);
    // The same length as FrameBytes(5), so Save writes the newest layout in full even when the
    // fields hold their defaults.
    EXPECT_EQ(out.Size(), 81u);
    // Saving, loading and saving again must give the same bytes, which covers the fields that no
    // check here names.
    EXPECT_EQ(out.Data(), [] {
        UIFrame g;
        XFile o;
        g.Save(o);
        XFile in(o.Data());
        UIFrame h;
        h.Load(in);
        XFile again;
        h.Save(again);
        return again.Data();
    }());
}

// A field's value as text, so that one table can compare fields of every type.
template <class... T>
std::string FieldText(const T&... parts) {
    // The unary plus turns a byte into an int before it is printed. Without it a colour channel of
    // 65 would come out as the letter A instead of its number.
    std::ostringstream out;
    ((out << +parts << ' '), ...);
    return out.str();
}

TEST(UIFrameRecordTest, ACutRecordKeepsTheFieldsReadBeforeTheCut) {
    // Each field of FrameBytes(5) with the byte at which it ends (header 4 bytes, pairs
    // 8, enums and EndLine 1, colours 4, BorderWidth 4, CornerShape 16) and the value the
    // record gives it.
    struct Field {
        const char* name;
        // Counted from the start of the record with the header included, so a field is complete
        // when `end` is not greater than the cut.
        std::size_t end;
        std::function<std::string(const UIFrame&)> text;
        std::string recorded;
    };
    const auto pair = [](const TVector2<float>& v) { return FieldText(v.x, v.y); };
    const auto colour = [](const Colori& c) { return FieldText(c.r, c.g, c.b, c.a); };
    // Generic, so that it takes the enums of different types as well as the bool EndLine.
    const auto byte = [](auto e) { return FieldText(static_cast<int>(e)); };
    const std::vector<Field> fields = {
        {"Pos", 12, [&](const UIFrame& f) { return pair(f.Pos); }, FieldText(1.0f, 2.0f)},
        {"PosType", 13, [&](const UIFrame& f) { return byte(f.PosType); }, FieldText(1)},
        {"Size", 21, [&](const UIFrame& f) { return pair(f.Size); }, FieldText(30.0f, 40.0f)},
        {"SizeTypeX", 22, [&](const UIFrame& f) { return byte(f.SizeTypeX); }, FieldText(1)},
        {"SizeTypeY", 23, [&](const UIFrame& f) { return byte(f.SizeTypeY); }, FieldText(2)},
        {"Padding", 31, [&](const UIFrame& f) { return pair(f.Padding); }, FieldText(5.0f, 6.0f)},
        {"PaddingType", 32, [&](const UIFrame& f) { return byte(f.PaddingType); }, FieldText(2)},
        {"Margin", 40, [&](const UIFrame& f) { return pair(f.Margin); }, FieldText(7.0f, 8.0f)},
        {"MarginType", 41, [&](const UIFrame& f) { return byte(f.MarginType); }, FieldText(1)},
        {"EndLine", 42, [&](const UIFrame& f) { return byte(f.EndLine); }, FieldText(1)},
        {"BGColor", 46, [&](const UIFrame& f) { return colour(f.BGColor); }, FieldText(1, 2, 3, 4)},
        {"BorderColor", 50, [&](const UIFrame& f) { return colour(f.BorderColor); }, FieldText(5, 6, 7, 8)},
        {"Gap", 58, [&](const UIFrame& f) { return pair(f.Gap); }, FieldText(9.0f, 10.0f)},
        {"AlignItems", 59, [&](const UIFrame& f) { return byte(f.AlignItems); }, FieldText(2)},
        {"AlignSelf", 60, [&](const UIFrame& f) { return byte(f.AlignSelf); }, FieldText(3)},
        {"JustifyContent", 61, [&](const UIFrame& f) { return byte(f.JustifyContent); }, FieldText(4)},
        {"BorderWidth", 65, [&](const UIFrame& f) { return FieldText(f.BorderWidth); }, FieldText(2.5f)},
        {"CornerShape", 81,
         [&](const UIFrame& f) { return FieldText(f.CornerShape[0], f.CornerShape[1], f.CornerShape[2], f.CornerShape[3]); },
         FieldText(2.0f, 0.0f, -1.0f, 1e9f)},
    };
    // An untouched frame supplies the values expected of the fields that were not reached.
    const UIFrame before;
    const std::string full = FrameBytes(5);
    ASSERT_EQ(full.size(), 81u);
    // Runs from 0 to 80; the full 81 bytes would load without an error. A field is stored whole or
    // not at all: at cut 20, Size has all of x and three bytes of y, yet it keeps {100, 100},
    // while Pos and PosType, ending at 12 and 13, have been read.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        UIFrame f;
        XFile in(full.substr(0, cut));
        std::string error;
        // The exception is caught here because the frame is examined after the failed load. If
        // Load did not throw, `error` would stay empty and the check below would fail.
        try {
            f.Load(in);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "XFile: File data load failed.") << cut;
        for (const Field& field : fields) {
            if (field.end <= cut)
                EXPECT_EQ(field.text(f), field.recorded) << field.name << " was read before the cut at " << cut;
            else
                EXPECT_EQ(field.text(f), field.text(before)) << field.name << " lies past the cut at " << cut;
        }
    }
}

TEST(UIFrameRecordTest, AWrongTagOrTooNewVersionFails) {
    const std::string full = FrameBytes(5);
    struct Case {
        std::uint16_t tag, version;
        const char* error;
    };
    // Each case has one thing wrong: version 6 is one past the newest under the right tag, and tag
    // 324 belongs to the frame texture, with a version low enough not to be the cause.
    for (const Case& c : {Case{325, 6, "XFile: LoadTypeVer: Serializable version mismatch."},
                          Case{324, 1, "XFile: LoadTypeVer: Serializable type mismatch."}}) {
        XFile bytes;
        bytes.SaveTypeVer(c.tag, c.version);
        // Skips the four header bytes of the good record and puts the altered header in their
        // place, so the body itself is complete.
        XFile in(bytes.Data() + full.substr(4));
        UIFrame f;
        try {
            f.Load(in);
            ADD_FAILURE() << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(UIFrameRecordTest, KeyedFormWritesOnlyWhatDiffersFromTheDefaults) {
    test::EnsureUITypes();
    {
        UIFrame f;
        XNode node;
        // Serialize both writes and reads, as the node directs: Clear(false) readies it for
        // writing, Clear(true) for reading.
        node.Clear(false);
        f.Serialize(node);
        EXPECT_EQ(node.ChildCount(), 0u);
        // The node is still empty after the first pass, so the single child found next comes from
        // this one change.
        f.AlignItems = UIAlign::Center;
        f.Serialize(node);
        ASSERT_EQ(node.ChildCount(), 1u);
        EXPECT_EQ(node.Child(0)->name, "AlignItems");
        EXPECT_EQ(node.Child(0)->AsString(), "Center");
    }
    {
        UIFrame f;
        f.Pos = {1, 2};
        f.SizeTypeX = UISizeType::Ratio;
        f.BGColor = {0, 0, 0, 1};
        f.EndLine = true;
        f.CornerShape[1] = 2.0f;
        XNode back;
        back.Clear(false);
        f.Serialize(back);
        // Turns the node just written into one to read from, so that the same keys go back into a
        // new frame.
        test::SetReading(back);
        UIFrame g;
        g.Serialize(back);
        EXPECT_EQ(g.Pos, f.Pos);
        EXPECT_EQ(g.SizeTypeX, UISizeType::Ratio);
        EXPECT_EQ(g.BGColor, f.BGColor);
        EXPECT_TRUE(g.EndLine);
        EXPECT_EQ(g.CornerShape[1], 2.0f);
    }
    {
        XNode node;
        node.Clear(true);
        node.AddChild("AlignItems")->SetString("center");
        XNode* pos = node.AddChild("Pos");
        pos->AddChild("x")->SetDouble(4.0);
        UIFrame f;
        // Three fields start away from their defaults and end differently: Size has no key and
        // returns to its default, Pos has only x and keeps its y of 9, and AlignItems has a name
        // that is not known and keeps End. This differs from the binary form, where a field the
        // record lacks keeps its value.
        f.Size = {1, 1};
        f.Pos = {0, 9};
        f.AlignItems = UIAlign::End;
        f.Serialize(node);
        EXPECT_EQ(f.AlignItems, UIAlign::End) << "lower case is no value name";
        EXPECT_EQ(f.Pos, (TVector2<float>{4, 9})) << "only x given";
        EXPECT_EQ(f.Size, (TVector2<float>{100, 100})) << "a missing key reads as the default";
    }
}

TEST(UIFrameRecordTest, FrameTextureRecords) {
    test::EnsureUITypes();
    UIFrameTexture t;
    t.TextureColor = {1, 2, 3, 4};
    t.ScaleMode = UITextureScaleMode::FitHeight;
    // A fresh id that is not nil, so that a link which was read can be told from one left at its
    // default.
    t.Texture.id = Guid::Generate();
    XFile out;
    t.Save(out);
    // Header, colour, scale mode and texture link.
    EXPECT_EQ(out.Size(), 4u + 4u + 1u + 22u);
    XFile in(out.Data());
    UIFrameTexture u;
    u.Load(in);
    EXPECT_EQ(u.TextureColor, t.TextureColor);
    EXPECT_EQ(u.ScaleMode, t.ScaleMode);
    EXPECT_EQ(u.Texture.id, t.Texture.id);
    // Version 1: the colour alone; a cut record keeps what it read before the cut.
    XFile v1;
    v1.SaveTypeVer(324, 1);
    v1.Save(Colori{9, 9, 9, 9});
    XFile in1(v1.Data());
    UIFrameTexture w;
    w.Load(in1);
    EXPECT_EQ(w.TextureColor, (Colori{9, 9, 9, 9}));
    EXPECT_EQ(w.ScaleMode, UITextureScaleMode::Stretch);
    for (std::size_t cut = 0; cut < out.Size(); ++cut) {
        XFile part(out.Data().substr(0, cut));
        UIFrameTexture x;
        EXPECT_THROW(x.Load(part), std::runtime_error) << cut;
        // Header 4 bytes, colour to byte 8, mode to byte 9, then the 22-byte link.
        EXPECT_EQ(x.TextureColor, (cut >= 8 ? t.TextureColor : Colori{255, 255, 255, 255})) << cut;
        EXPECT_EQ(x.ScaleMode, cut >= 9 ? t.ScaleMode : UITextureScaleMode::Stretch) << cut;
        EXPECT_TRUE(x.Texture.id.IsNil()) << "the link is read whole or not at all, cut " << cut;
        // The asset type is there from construction, and a failed read of the link must not
        // disturb it.
        EXPECT_EQ(x.Texture.assetType, 901) << cut;
    }
    XNode node;
    node.Clear(false);
    UIFrameTexture def;
    def.Serialize(node);
    // Unlike a frame, which writes nothing when all is default, a frame texture writes its Texture
    // key even then.
    ASSERT_EQ(node.ChildCount(), 1u) << "only the texture";
    EXPECT_EQ(node.Child(0)->name, "Texture");
    // The node is emptied before it is used again, or the child from the first pass would still be
    // in it.
    node.Clear(false);
    t.Serialize(node);
    // The colour is stored under the key "Colori", not under the field's name TextureColor;
    // existing data depends on that spelling.
    EXPECT_NE(node.FindChild("Colori"), nullptr);
    EXPECT_NE(node.FindChild("ScaleMode"), nullptr);
}

TEST(UIFrameRecordTest, TheTypeRegistryReadsAndWritesThroughTheRecords) {
    test::EnsureUITypes();
    for (std::uint16_t id : {UIFrame::kTypeId, UIFrameTexture::kTypeId}) {
        // Holds a value of whichever type the id names. Init fills it with a default one, whose
        // record is then written through the registry.
        YQAny v;
        ASSERT_TRUE(v.Init(id)) << id;
        XFile out;
        v.XFileWrite(out);
        XFile in(out.Data());
        // Not given a type beforehand: it takes the type from the tag in the record, which the id
        // check below confirms.
        YQAny back;
        back.XFileRead(in);
        EXPECT_EQ(back.GetTypeId(), id);
        EXPECT_EQ(in.Remaining(), 0u);
        // Cut short: an error, never a half value.
        XFile part(out.Data().substr(0, out.Size() - 1));
        YQAny cut;
        EXPECT_THROW(cut.XFileRead(part), std::runtime_error) << id;
    }
}

} // namespace
} // namespace yq::ui
