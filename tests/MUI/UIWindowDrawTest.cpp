// Window drawing: when a window rebuilds its draw list, the shadow, the tooltip arrow,
// border lines and rings, the disabled tint, the nine-slice ring, transformed frames and
// embedded windows that keep lists of their own.

#include "MUI/UITypes.h"
#include "MUI/UIWindowDraw.h"

#include "UITestSupport.h"

#include "Core/Asset/Asset.h"
#include "Core/File/LogCapture.h"
#include "Core/YQType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

// Rebuilds window draw lists and turns their raw vertex arrays back into rectangles, texture
// coordinates and colours, which are compared with numbers worked out by hand. DrawUI writes
// rectangles straight into the frames, with no layout, so a test decides exactly what a rebuild
// sees; LiveUI runs the frame update and the draw collection for tests about layout, fades and
// kept lists. Quads are found again by colour or by bound texture, so a frame under test needs a
// colour that nothing else in the window uses. A window without a dirty, paint or transform mark
// keeps its old list unless alwaysRedraw is set, so tests set the marks before they rebuild.
struct Quad {
    UIRect pos;
    UIRect uv;
    // The packed colour of the quad's first vertex; the other three are not looked at.
    std::uint32_t color = 0;
};

// The quads of a list in the order they were added (each four vertices, corner 0 the
// top left and corner 2 the bottom right).
std::vector<Quad> Quads(const UIDrawList& l) {
    std::vector<Quad> out;
    // A vertex has two floats in each array, so a quad takes eight: quad 1 starts at float 8 and
    // its corner 2 is floats 12 and 13. The bound leaves out an incomplete quad at the end.
    for (std::size_t q = 0; (q + 1) * 8 <= l.positions.size(); ++q) {
        const float* p = &l.positions[q * 8];
        const float* t = &l.uvs[q * 8];
        out.push_back({{p[0], p[1], p[4], p[5]}, {t[0], t[1], t[4], t[5]}, l.colors[q * 4]});
    }
    return out;
}

// Matches the whole packed colour, alpha included, and keeps the drawing order, so callers can
// index the result by the order in which the pieces were added.
std::vector<Quad> QuadsOfColor(const UIDrawList& l, Colori c) {
    std::vector<Quad> out;
    for (const Quad& q : Quads(l))
        if (q.color == UIDrawList::ColorWord(c))
            out.push_back(q);
    return out;
}

// Each edge is compared to within float rounding and reported by itself, so one failure shows all
// the edges that are off. A NaN edge matches nothing.
void ExpectRect(const UIRect& got, const UIRect& want, const std::string& what) {
    EXPECT_FLOAT_EQ(got.x0, want.x0) << what;
    EXPECT_FLOAT_EQ(got.y0, want.y0) << what;
    EXPECT_FLOAT_EQ(got.x1, want.x1) << what;
    EXPECT_FLOAT_EQ(got.y1, want.y1) << what;
}

// A UI with one plain window at (100, 100)-(300, 250): grey background, no shadow, no
// border lines, no header, its content frame over the whole window, its label never
// laid out (so it draws nothing).
struct DrawUI : test::TestUI {
    DrawUI() {
        window->enableShadow = false;
        window->borders.clear();
        window->SetHeader(false);
        SetRect({100, 100, 300, 250});
        window->frame.BGColor = {50, 60, 70, 255};
        // The rectangles and the colour were written straight into the frames, so the window is
        // marked by hand for its first rebuild.
        window->dirty = true;
    }
    // The window's rectangle as a layout would leave it (its content filling it).
    void SetRect(const UIRect& r) {
        // The content frame is set along with the window's own, because no layout runs here to
        // carry the change down to it.
        window->frame.SetRect(r);
        window->GetWindowContentFrame()->SetRect(r);
    }
    UIDrawList& List() { return window->draw.List(); }
};

TEST(UIWindowDrawTest, RebuildRules) {
    struct Case {
        const char* what;
        // The inputs of the second rebuild: two marks on the window and two switches of the UI.
        // The values after them are what that rebuild has to report.
        bool dirty, transformDirty, always, frameBuffers;
        // full is compared only where rebuilt is true, so its value in the two unchanged rows has
        // no effect.
        bool rebuilt, full;
        // Follows the window's marks, not the rebuild itself: alwaysRedraw records an unchanged
        // window again and still leaves this false.
        bool drawnThisFrame;
        // Triangles drawn this frame: the built count, the last count, 2 or 2 plus built.
        enum { Built, Last, Two, TwoPlusBuilt } drawn;
        // A change of look alone (the paint mark).
        bool paint = false;
    };
    const Case cases[] = {
        {"unchanged: last frame's list counts again", false, false, false, false, false, true, false, Case::Last},
        {"unchanged with frame buffers: one quad", false, false, false, true, false, true, false, Case::Two},
        {"changed content: full rebuild", true, false, false, false, true, true, true, Case::Built},
        {"only a transform changed: rebuilt, not full", false, true, false, false, true, false, true, Case::Built},
        {"both marks: full", true, true, false, false, true, true, true, Case::Built},
        {"always-redraw rebuilds an unchanged window", false, false, true, false, true, true, false, Case::Built},
        {"frame buffers on a rebuild add their quad", true, false, false, true, true, true, true, Case::TwoPlusBuilt},
        {"the look changed: full rebuild", false, false, false, false, true, true, true, Case::Built, true},
        {"the look and a transform: full", false, true, false, false, true, true, true, Case::Built, true},
    };
    for (const Case& c : cases) {
        DrawUI s;
        // This rebuild uses up the mark set by DrawUI and fills the list, so that the second one
        // has something to reuse.
        s.window->RebuildDrawList();
        const std::uint64_t first = s.window->draw.lastTriangles;
        ASSERT_GT(first, 0u) << c.what;
        // The next frame's state.
        s.window->draw.trianglesDrawn = 0;
        s.window->draw.trianglesBuilt = 0;
        s.window->dirty = c.dirty;
        s.window->transformDirty = c.transformDirty;
        s.window->paintDirty = c.paint;
        s.ui.alwaysRedraw = c.always;
        s.ui.useFrameBuffers = c.frameBuffers;
        // The version moves when the list is recorded, so it tells a reused list from a new one
        // even when both have the same number of triangles.
        const std::uint32_t version = s.List().indicesVersion;
        s.window->RebuildDrawList();
        const WindowDrawState& d = s.window->draw;
        EXPECT_EQ(s.List().indicesVersion != version, c.rebuilt) << c.what;
        EXPECT_EQ(d.drawnThisFrame, c.drawnThisFrame) << c.what;
        EXPECT_FALSE(s.window->dirty) << c.what;
        EXPECT_FALSE(s.window->paintDirty) << c.what;
        if (c.rebuilt) {
            EXPECT_EQ(d.fullRebuild, c.full) << c.what;
            EXPECT_FALSE(s.window->transformDirty) << c.what;
            EXPECT_EQ(d.trianglesBuilt, s.List().indices.size() / 3) << c.what;
            EXPECT_EQ(d.lastTriangles, d.trianglesBuilt) << c.what;
            EXPECT_GT(d.drawListBytes, 0u) << c.what;
        } else {
            EXPECT_EQ(d.trianglesBuilt, 0u) << c.what;
        }
        // The quad of a frame buffer is two triangles. An unchanged window with frame buffers
        // therefore counts 2, and a rebuilt one counts 2 plus what it has just built.
        std::uint64_t want = 0;
        switch (c.drawn) {
        case Case::Built: want = d.trianglesBuilt; break;
        case Case::Last: want = first; break;
        case Case::Two: want = 2; break;
        case Case::TwoPlusBuilt: want = 2 + d.trianglesBuilt; break;
        }
        EXPECT_EQ(d.trianglesDrawn, want) << c.what;
    }
}

TEST(UIWindowDrawTest, CollectionRebuildsOnlyChangedShownWindows) {
    DrawUI s;
    auto other = s.ui.CreateWindow("other");
    other->enableShadow = false;
    other->frame.SetRect({0, 0, 50, 50});
    other->frame.BGColor = {1, 2, 3, 255};
    auto hidden = s.ui.CreateWindow("hidden");
    // The hidden window gets a real rectangle as well, so that its visibility is what keeps it
    // from being drawn.
    hidden->frame.SetRect({0, 0, 50, 50});
    hidden->SetVisible(false);
    std::vector<WindowDrawEntry> drawn = s.ui.CollectWindowDraws();
    ASSERT_EQ(drawn.size(), 3u) << "hidden windows have entries too";
    // Entries come in the order the windows were created, the first one at the bottom.
    EXPECT_EQ(drawn[0].drawList, s.window->draw.list.get()) << "bottom first";
    EXPECT_EQ(drawn[1].drawList, other->draw.list.get());
    EXPECT_EQ(drawn[2].drawList, hidden->draw.list.get());
    EXPECT_TRUE(drawn[0].drawList->shown && drawn[1].drawList->shown);
    EXPECT_FALSE(drawn[2].drawList->shown);
    EXPECT_TRUE(hidden->dirty) << "a hidden window keeps its mark";
    for (const WindowDrawEntry& e : drawn)
        EXPECT_TRUE(e.frameBufferTexture == nullptr && e.frameBufferQuad == nullptr) << "no cached frame buffers";

    // Next frame: only the first changed.
    s.window->MarkDirty();
    // The untouched window builds nothing in this frame, yet its kept list is still drawn, so its
    // drawn count equals that of its last rebuild.
    drawn = s.ui.CollectWindowDraws();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_TRUE(s.window->draw.drawnThisFrame);
    EXPECT_GT(s.window->draw.trianglesBuilt, 0u);
    EXPECT_FALSE(other->draw.drawnThisFrame);
    EXPECT_EQ(other->draw.trianglesBuilt, 0u) << "the frame counters start at 0";
    EXPECT_EQ(other->draw.trianglesDrawn, other->draw.lastTriangles);
}

// A laid-out window of the whole frame update: a hover recolours the button's face in the
// next draw lists (fading there frame by frame) and lays nothing out; a change that sizes
// something still lays out.
struct LiveUI {
    LiveUI() {
        test::EnsureUITypes();
        ui.SetAtlas(test::MakeTestAtlas());
        ui.Update(800, 600);
        window = ui.CreateWindow("live");
        window->SetHeader(false);
        // One frame goes by with the empty window, so a test starts from a window that has already
        // been laid out and drawn.
        Frame();
    }
    // The order matters: Update lays out what is marked, and the collection then records the
    // changed lists from those rectangles and clears the marks of the shown windows.
    void Frame() {
        ui.Update(800, 600);
        ui.CollectWindowDraws();
    }
    UI ui;
    std::shared_ptr<Window> window;
};

TEST(UIWindowDrawTest, AHoverRecoloursWithoutALayout) {
    LiveUI s;
    auto b = s.window->AddChild<Button>();
    b->SetText("Go");
    // The layout that the new button and its text need happens in these frames, so the count taken
    // next is a steady base to compare with.
    s.Frame();
    s.Frame();
    const std::uint64_t layouts = s.ui.GetLayoutCount();
    // GlyphColorShown is the colour drawn at this moment, which moves towards the wanted colour
    // from frame to frame.
    const Colori before = b->frame.GlyphColorShown;
    b->FireHover();
    EXPECT_TRUE(s.window->paintDirty);
    EXPECT_FALSE(s.window->dirty) << "a hover moves and sizes nothing";
    // Set if the shown colour differs from the first one in at least one frame; how far the fade
    // gets in five frames is left open.
    bool moved = false;
    for (int i = 0; i < 5; ++i) {
        s.Frame();
        moved = moved || b->frame.GlyphColorShown != before;
        EXPECT_FALSE(QuadsOfColor(s.window->draw.List(), b->frame.GlyphColorShown).empty())
            << "the face in the list has the colour shown at frame " << i;
    }
    EXPECT_TRUE(moved) << "the face fades towards the hover colour";
    EXPECT_EQ(s.ui.GetLayoutCount(), layouts) << "no layout for a hover and its fade";

    // The counterpart to the hover: a new text can change the button's size, so it marks the
    // window dirty and costs exactly one layout.
    b->SetText("A longer text");
    EXPECT_TRUE(s.window->dirty);
    s.Frame();
    EXPECT_EQ(s.ui.GetLayoutCount(), layouts + 1);
}

// A frame under a paint transform keeps a list of its own; after a layout that moved or
// sized what lies inside it (its own rectangle unchanged) the list is recorded again.
TEST(UIWindowDrawTest, ALayoutRecordsTransformedFramesAgain) {
    LiveUI s;
    auto panel = s.window->AddChild<Panel>();
    // A size in units keeps the panel's rectangle as it is whatever its child does. A new
    // recording below can then be put down to the child's change and not to a moved panel.
    panel->frame.SetSize({200, 50}, UISizeType::Units, UISizeType::Units);
    panel->frame.SetTranslate({5, 0});
    auto inner = panel->AddChild<Panel>();
    inner->frame.SetSize({10, 10}, UISizeType::Units, UISizeType::Units);
    inner->frame.BGColor = {7, 8, 9, 255};
    inner->frame.Rounding = 0.0f;
    s.Frame();
    std::vector<Quad> q = QuadsOfColor(s.window->draw.List(), {7, 8, 9, 255});
    ASSERT_EQ(q.size(), 1u);
    // The width is measured and not assumed, since the UI scale turns units into pixels. Going
    // from 10 to 20 units doubles it at any scale.
    const float narrow = q[0].pos.x1 - q[0].pos.x0;
    const UIRect panelRect = panel->frame.Rect;
    inner->frame.SetSize({20, 10}, UISizeType::Units, UISizeType::Units);
    s.Frame();
    EXPECT_EQ(panel->frame.Rect, panelRect) << "the transformed panel itself did not move";
    q = QuadsOfColor(s.window->draw.List(), {7, 8, 9, 255});
    ASSERT_EQ(q.size(), 1u);
    EXPECT_FLOAT_EQ(q[0].pos.x1 - q[0].pos.x0, 2.0f * narrow) << "the inner panel drawn at its new size";

    // A transform alone still reuses the list.
    UIDrawList* own = panel->frame.GetCachedDrawList();
    // The same list object is watched through the next frame, so its version has to be read before
    // the translate changes.
    ASSERT_NE(own, nullptr);
    const std::uint32_t version = own->indicesVersion;
    panel->frame.SetTranslate({9, 0});
    s.Frame();
    EXPECT_EQ(own->indicesVersion, version);
}

TEST(UIWindowDrawTest, DisabledTint) {
    struct Case {
        Colori color, windowBg, want;
    };
    // The expected values are three parts of the colour to seven parts of the background: in the
    // last row 10 * 0.3 + 200 * 0.7 = 143, 20 * 0.3 + 100 * 0.7 = 76 and 30 * 0.3 + 50 * 0.7 = 44.
    // The background's alpha plays no part, as the 9 in the first row shows.
    const Case cases[] = {
        {{255, 0, 100, 200}, {0, 255, 100, 9}, {77, 178, 100, 200}},
        {{0, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 255}},
        {{255, 255, 255, 0}, {255, 255, 255, 255}, {255, 255, 255, 0}},
        {{10, 20, 30, 40}, {200, 100, 50, 255}, {143, 76, 44, 40}},
    };
    for (const Case& c : cases) {
        const Colori got = TintDisabledColor(c.color, c.windowBg);
        EXPECT_EQ(got.r, c.want.r);
        EXPECT_EQ(got.g, c.want.g);
        EXPECT_EQ(got.b, c.want.b);
        EXPECT_EQ(got.a, c.want.a) << "alpha stays";
    }

    // A disabled window draws its background tinted against the style's window background.
    DrawUI s;
    s.window->enabled = false;
    s.window->RebuildDrawList();
    // The function was checked against plain numbers above, so it can supply the expected colour
    // here. The last check makes sure that the untinted background is not drawn as well.
    const Colori tinted = TintDisabledColor({50, 60, 70, 255}, GetUIStyle(&s.ui).WindowBg);
    EXPECT_EQ(QuadsOfColor(s.List(), tinted).size(), 1u);
    EXPECT_TRUE(QuadsOfColor(s.List(), {50, 60, 70, 255}).empty());
}

TEST(UIWindowDrawTest, TextDrawsAtItsOriginAndFadesWhenDisabled) {
    struct Case {
        const char* what;
        bool enabled;
        std::uint32_t alpha;
    };
    // 0.1 of 255 is 25.5, truncated.
    const Case cases[] = {{"enabled", true, 255u}, {"disabled", false, 25u}};
    for (const Case& c : cases) {
        DrawUI s;
        // A background with alpha 0 adds no quad, which leaves the glyphs to be counted alone.
        s.window->frame.BGColor = {0, 0, 0, 0};
        s.window->SetBgFrame(false); // no "solid" background either: only the glyphs draw
        UIFrame& f = s.label->frame;
        // The label is laid out by hand: 100 x 40 pixels agrees with the rectangle, and without
        // padding the text's origin counts from the frame's corner.
        f.SetRect({110, 120, 210, 160});
        f.SizePx = {100, 40};
        f.PaddingPx = {0, 0};
        UIText& text = s.label->Text();
        // A caret or a text shadow would add quads of its own, and the test expects exactly one
        // for each of the two letters.
        text.caretVisible = false;
        text.SetShadow(false);
        text.SetColor({255, 255, 255, 255});
        text.SetText("hi");
        // Compiled after the setters, so that the mesh drawn below reflects the text and the
        // settings made above.
        text.CompileText();
        s.window->enabled = c.enabled;
        s.window->RebuildDrawList();
        const std::vector<Quad> q = Quads(s.List());
        ASSERT_EQ(q.size(), 2u) << c.what;
        // The top byte of the packed colour is its alpha.
        for (const Quad& g : q)
            EXPECT_EQ(g.color >> 24, c.alpha) << c.what;
        // The glyphs sit where the text's own origin puts them in the frame, cut to it.
        UIDrawList alone;
        // A reference list with the same mesh, clipped to the same frame. Only positions are
        // compared, so it serves the disabled row as well, where the alpha differs.
        alone.EnsureCommands();
        alone.PushClip(f.Rect);
        const TVector2<float> o = text.GetTextOrigin();
        // The sum of corner and origin is rounded to whole pixels. Left unrounded, a fractional
        // origin would shift the reference against the window's glyphs.
        alone.AddMesh(text.GetMesh(), {std::round(110 + o.x), std::round(120 + o.y)}, 1.0f);
        ASSERT_EQ(alone.positions.size(), s.List().positions.size()) << c.what;
        for (std::size_t i = 0; i < alone.positions.size(); ++i)
            EXPECT_FLOAT_EQ(s.List().positions[i], alone.positions[i]) << c.what << " " << i;
    }
}

TEST(UIWindowDrawTest, BorderLetters) {
    const UIRect r{10, 20, 110, 70};
    // Lines two pixels thick lie inside the rectangle and run its full length, so neighbouring
    // ones overlap in the corners.
    const UIRect top{10, 20, 110, 22}, bottom{10, 68, 110, 70}, left{10, 20, 12, 70}, right{108, 20, 110, 70};
    struct Case {
        const char* letters;
        std::vector<UIRect> lines;
    };
    // The letters act as a set: lines come out as top, bottom, left, right whatever the order in
    // the text, and a repeated letter draws one line. Other characters are passed over, capitals
    // included, so "T L" draws nothing.
    const Case cases[] = {
        {"tl", {top, left}},
        {"lt", {top, left}},
        {"rblt", {top, bottom, left, right}},
        {"lrtb", {top, bottom, left, right}},
        {"xyz", {}},
        {"", {}},
        {"T L", {}},
        {"b-b", {bottom}},
    };
    for (const Case& c : cases) {
        UIDrawList l;
        l.EnsureCommands();
        DrawBorderLines(l, c.letters, r, 2.0f, {1, 2, 3, 4}, nullptr);
        const std::vector<Quad> q = Quads(l);
        ASSERT_EQ(q.size(), c.lines.size()) << c.letters;
        for (std::size_t i = 0; i < q.size(); ++i)
            ExpectRect(q[i].pos, c.lines[i], c.letters);
    }

    // A window draws its borders text's lines after its content.
    DrawUI s;
    s.window->borders = "lt";
    s.window->RebuildDrawList();
    // The window's own lines use the style's input border colour and are one pixel thick here, so
    // the top one covers y 100 to 101. It comes first although the text names the left one first.
    const std::vector<Quad> lines = QuadsOfColor(s.List(), GetUIStyle(&s.ui).InputBorder);
    ASSERT_EQ(lines.size(), 2u);
    ExpectRect(lines[0].pos, {100, 100, 300, 101}, "top");
    ExpectRect(lines[1].pos, {100, 100, 101, 250}, "left");
}

TEST(UIWindowDrawTest, NineSliceRing) {
    UIGlyph g;
    // Different ranges on the two axes show up any mix-up between them. The glyph is cut at 0.35
    // and 0.65 of its size, which gives 0.35 and 0.65 across but 0.7 and 1.3 down.
    g.texCoords = {0.0f, 0.0f, 1.0f, 2.0f};
    const UIRect r{10, 10, 50, 30};
    UIDrawList l;
    l.EnsureCommands();
    // Thickness 5 units at scale 2 is 10 pixels, exactly half the smaller side.
    DrawNineSliceRing(l, &g, r, 5.0f, 2.0f, {9, 9, 9, 9});
    const std::vector<Quad> q = Quads(l);
    ASSERT_EQ(q.size(), 8u);
    struct Piece {
        const char* what;
        UIRect pos, uv;
    };
    // The ring lies outside the rectangle: 10 pixels around (10, 10)-(50, 30) reach from (0, 0) to
    // (60, 40). The four edges come first, then the corners. The top and bottom edges run their v
    // coordinate downwards, from 2.0 to 1.3 and from 0.7 to 0, while the other pieces run it
    // upwards.
    const Piece want[] = {
        {"top edge", {10, 0, 50, 10}, {0.35f, 2.0f, 0.65f, 1.3f}},
        {"bottom edge", {10, 30, 50, 40}, {0.35f, 0.7f, 0.65f, 0.0f}},
        {"left edge", {0, 10, 10, 30}, {0.0f, 0.7f, 0.35f, 1.3f}},
        {"right edge", {50, 10, 60, 30}, {0.65f, 0.7f, 1.0f, 1.3f}},
        {"top-left", {0, 0, 10, 10}, {0.0f, 0.0f, 0.35f, 0.7f}},
        {"top-right", {50, 0, 60, 10}, {0.65f, 0.0f, 1.0f, 0.7f}},
        {"bottom-left", {0, 30, 10, 40}, {0.0f, 1.3f, 0.35f, 2.0f}},
        {"bottom-right", {50, 30, 60, 40}, {0.65f, 1.3f, 1.0f, 2.0f}},
    };
    for (std::size_t i = 0; i < 8; ++i) {
        ExpectRect(q[i].pos, want[i].pos, want[i].what);
        // Texture coordinates get a small tolerance because cuts such as 0.35 and 0.65 have no
        // exact float value.
        EXPECT_NEAR(q[i].uv.x0, want[i].uv.x0, 1e-5) << want[i].what;
        EXPECT_NEAR(q[i].uv.y0, want[i].uv.y0, 1e-5) << want[i].what;
        EXPECT_NEAR(q[i].uv.x1, want[i].uv.x1, 1e-5) << want[i].what;
        EXPECT_NEAR(q[i].uv.y1, want[i].uv.y1, 1e-5) << want[i].what;
    }

    // A thick ring is held to half the smaller side; no glyph, no thickness or a NaN
    // draws nothing.
    UIDrawList thick;
    thick.EnsureCommands();
    // The rectangle is 40 x 20, so a thickness of 100 is cut to 10 and the top edge lands where it
    // did in the first ring.
    DrawNineSliceRing(thick, &g, r, 100.0f, 1.0f, {9, 9, 9, 9});
    ASSERT_EQ(Quads(thick).size(), 8u);
    ExpectRect(Quads(thick)[0].pos, {10, 0, 50, 10}, "capped");
    for (float t : {0.0f, -3.0f, std::nanf("")}) {
        UIDrawList none;
        none.EnsureCommands();
        DrawNineSliceRing(none, &g, r, t, 1.0f, {9, 9, 9, 9});
        EXPECT_TRUE(none.positions.empty()) << t;
    }
    UIDrawList noGlyph;
    noGlyph.EnsureCommands();
    DrawNineSliceRing(noGlyph, nullptr, r, 5.0f, 1.0f, {9, 9, 9, 9});
    EXPECT_TRUE(noGlyph.positions.empty());
}

TEST(UIWindowDrawTest, ShadowRingAndBounds) {
    struct Case {
        bool shadow;
        float arrow;
        UIRect bounds;
        std::size_t shadowQuads;
    };
    // The shadow widens the bounds by 15 on each side: 300 + 15 = 315. An arrow of height 8 adds 9
    // at the bottom, so 250 becomes 259 without the shadow and 265 becomes 274 with it.
    const Case cases[] = {
        {true, 0.0f, {85, 85, 315, 265}, 8},
        {false, 0.0f, {100, 100, 300, 250}, 0},
        {true, 8.0f, {85, 85, 315, 274}, 8},
        {false, 8.0f, {100, 100, 300, 259}, 0},
    };
    for (const Case& c : cases) {
        DrawUI s;
        s.window->enableShadow = c.shadow;
        s.window->draw.arrowHeight = c.arrow;
        s.window->RebuildDrawList();
        const std::string what = std::string(c.shadow ? "shadow" : "none") + " arrow " + std::to_string(c.arrow);
        ExpectRect(s.window->draw.bounds, c.bounds, what);
        // The shadow is half-transparent black, a colour the rest of this window does not use, so
        // it picks out the ring alone.
        const std::vector<Quad> ring = QuadsOfColor(s.List(), {0, 0, 0, 0x80});
        ASSERT_EQ(ring.size(), c.shadowQuads) << what;
        // A piece is 27 thick, the part inside plus the part outside: the top edge covers y 85 to
        // 112. Pieces keep the order of the nine-slice ring, edges before corners, so index 7 is
        // the bottom-right corner.
        if (!ring.empty()) {
            // Starts 12 inside the edge, reaches 15 beyond it.
            ExpectRect(ring[0].pos, {112, 85, 288, 112}, what + " top edge");
            ExpectRect(ring[7].pos, {288, 238, 315, 265}, what + " bottom-right");
        }
    }
}

TEST(UIWindowDrawTest, TooltipArrow) {
    const Colori opaque{200, 10, 10, 255};
    const Colori faint{200, 10, 10, 200};
    struct Case {
        const char* what;
        float height;
        Colori color;
        std::size_t rows;
        // Whether one more quad follows the rows: a strip as wide as the first row that covers the
        // last two pixels of the window, y 148 to 150.
        bool strip;
    };
    // The number of rows comes from the height, so a huge or NaN height has to be turned away
    // before it becomes a count.
    const Case cases[] = {
        {"opaque, 8 rows and the strip", 8.0f, opaque, 8, true},
        {"translucent: rows only", 8.0f, faint, 8, false},
        {"invisible colour: nothing", 8.0f, {200, 10, 10, 0}, 0, false},
        {"no arrow", 0.0f, opaque, 0, false},
        {"a height no window has draws no rows", 1e30f, opaque, 0, false},
        {"NaN", std::nanf(""), opaque, 0, false},
    };
    for (const Case& c : cases) {
        DrawUI s;
        // Puts the window's middle at x 150 and its bottom at y 150, the two numbers the expected
        // rows are built on.
        s.SetRect({100, 100, 200, 150});
        s.window->draw.arrowHeight = c.height;
        s.window->draw.arrowColor = c.color;
        s.window->RebuildDrawList();
        const std::vector<Quad> q = QuadsOfColor(s.List(), c.color);
        ASSERT_EQ(q.size(), c.rows + (c.strip ? 1 : 0)) << c.what;
        for (std::size_t i = 0; i < c.rows; ++i) {
            // Each row is one pixel high and two narrower than the one above it, centred on the
            // window. Row 0 is 16 wide, x 142 to 158; row 7 is 2 wide, x 149 to 151, at y 157 to
            // 158.
            const float w = 16.0f - 2.0f * static_cast<float>(i);
            ExpectRect(q[i].pos, {150 - w / 2, 150.0f + i, 150 + w / 2, 151.0f + i}, c.what);
        }
        if (c.strip)
            ExpectRect(q.back().pos, {142, 148, 158, 150}, c.what);
    }
}

TEST(UIWindowDrawTest, BorderRingGoesThroughAHoleClip) {
    DrawUI s;
    s.window->frame.BorderColor = {0, 200, 0, 255};
    // No frame update runs here to bring the shown colour up to the wanted one, so both are set.
    s.window->frame.BorderColorShown = {0, 200, 0, 255};
    s.window->frame.BorderWidth = 3.0f;
    s.window->RebuildDrawList();
    const std::vector<Quad> ring = QuadsOfColor(s.List(), {0, 200, 0, 255});
    // The border is one quad over the whole frame, not four strips; what makes it a ring is the
    // clip that goes with it.
    ASSERT_EQ(ring.size(), 1u);
    ExpectRect(ring[0].pos, {100, 100, 300, 250}, "over the whole frame");
    const UIDrawCommands* c = s.List().Commands();
    ASSERT_NE(c, nullptr);
    // The border is the last draw of the frame: its set cuts the inner shape out.
    const UIDrawCommand* last = nullptr;
    for (const UIDrawCommand& cmd : c->commands)
        if (cmd.kind == UIDrawCommand::Draw)
            last = &cmd;
    // The loop above keeps the latest command of kind Draw and passes over the others, so this is
    // the border's own command and its clip index leads to the border's clip.
    ASSERT_NE(last, nullptr);
    const UIClipShapeSet& set = c->Sets().at(last->clipIndex);
    ASSERT_TRUE(set.hasOuter);
    // Elements 2 and 3 are half the shape's width and height: 200 / 2 - 3 = 97 and 150 / 2 - 3 =
    // 72.
    EXPECT_FLOAT_EQ(set.outer.v[2], 97.0f) << "inset by the border width";
    EXPECT_FLOAT_EQ(set.outer.v[3], 72.0f);

    // Width 0 is no border; the ring never takes more than half the smaller side.
    DrawUI none;
    none.window->frame.BorderColor = {0, 200, 0, 255};
    none.window->frame.BorderColorShown = {0, 200, 0, 255};
    // The colour stays fully visible, so an empty result can come from the width alone.
    none.window->frame.BorderWidth = 0.0f;
    none.window->RebuildDrawList();
    EXPECT_TRUE(QuadsOfColor(none.List(), {0, 200, 0, 255}).empty());
}

TEST(UIWindowDrawTest, CornerShape) {
    UIFrame f;
    f.SetRect({0, 0, 100, 40});
    // A negative entry takes the radius passed to the function, and the others keep their own. The
    // third is far above the limit of half the smaller side, 40 / 2 = 20.
    f.CornerRadius = {-1.0f, 5.0f, 100.0f, 0.0f};
    f.CornerShape = {1.0f, 2.0f, 3.0f, 4.0f};
    struct Case {
        float radius, inset, scale;
        std::array<float, 4> radii;
        float hx, hy;
    };
    // An inset shrinks the radii and the half size alike: with 3, the radii 4, 5, 20, 0 become 1,
    // 2, 17, 0 and the half size 50 x 20 becomes 47 x 17. Nothing goes below 0, so an inset of 30
    // leaves a half height of 0 and not -10. The scale multiplies radii before the limit applies,
    // and a NaN radius counts as 0.
    const Case cases[] = {
        {4.0f, 0.0f, 1.0f, {4, 5, 20, 0}, 50, 20},
        {4.0f, 0.0f, 2.0f, {8, 10, 20, 0}, 50, 20},
        {4.0f, 3.0f, 1.0f, {1, 2, 17, 0}, 47, 17},
        {4.0f, 30.0f, 1.0f, {0, 0, 0, 0}, 20, 0},
        {std::nanf(""), 0.0f, 1.0f, {0, 5, 20, 0}, 50, 20},
    };
    for (const Case& c : cases) {
        const UIClipShape s = ComputeCornerShape(f, c.radius, c.inset, c.scale);
        // The shape is a row of sixteen floats: the centre, the half size, the four radii twice
        // over, and the four corner shapes as the frame has them.
        EXPECT_FLOAT_EQ(s.v[0], 50.0f);
        EXPECT_FLOAT_EQ(s.v[1], 20.0f);
        EXPECT_FLOAT_EQ(s.v[2], c.hx);
        EXPECT_FLOAT_EQ(s.v[3], c.hy);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(s.v[4 + i], c.radii[i]) << "corner " << i << " radius " << c.radius;
            EXPECT_FLOAT_EQ(s.v[8 + i], c.radii[i]);
            EXPECT_FLOAT_EQ(s.v[12 + i], f.CornerShape[i]);
        }
    }
}

TEST(UIWindowDrawTest, HighlightFramingNeedsTheGlyph) {
    DrawUI s;
    // The framing is added straight to the window's list without a rebuild, and its eight quads
    // are the pieces of a nine-slice ring.
    s.window->DrawNiceFraming(s.window->frame, 2.0f, {1, 1, 1, 1});
    EXPECT_EQ(QuadsOfColor(s.List(), {1, 1, 1, 1}).size(), 8u);

    // This UI is given no atlas, so the glyph for the framing cannot be found.
    UI bare;
    auto w = bare.CreateWindow("bare");
    w->frame.SetRect({0, 0, 10, 10});
    // The pattern writes level, function and message, so the check below also pins which function
    // reports the missing glyph.
    yq::test::LogCapture log("%l|%!|%v");
    w->DrawNiceFraming(w->frame, 2.0f, {1, 1, 1, 1});
    EXPECT_TRUE(w->draw.List().positions.empty()) << "no highlight glyph: nothing";
    EXPECT_EQ(log.Text(), "error|yq::ui::Window::DrawNiceFraming|Window::DrawNiceFraming: no glyph frame highlight\n");
}

TEST(UIWindowDrawTest, TransformedFrameKeepsItsOwnList) {
    DrawUI s;
    auto panel = s.window->AddChild<Panel>();
    panel->frame.SetRect({120, 120, 160, 140});
    panel->frame.BGColor = {9, 8, 7, 255};
    panel->frame.Rounding = 0.0f;
    // The translate is what gives the panel a list of its own. The frame's rectangle stays at
    // (120, 120), and the offset shows up in the window's list: 120 + 10 = 130.
    panel->frame.SetTranslate({10.0f, 5.0f});
    s.window->RebuildDrawList();
    std::vector<Quad> q = QuadsOfColor(s.List(), {9, 8, 7, 255});
    ASSERT_EQ(q.size(), 1u);
    ExpectRect(q[0].pos, {130, 125, 170, 145}, "moved by the translate");
    UIDrawList* own = panel->frame.GetCachedDrawList();
    ASSERT_NE(own, nullptr);
    // Recording the panel's list has cleared its mark, so the next rebuild is free to reuse it.
    EXPECT_FALSE(panel->frame.CacheDirty);

    // A rebuild caused by a transform alone reuses the frame's list.
    const std::uint32_t version = own->indicesVersion;
    // The offset is applied when the kept list is taken over into the window's, so x moves to 120
    // + 20 = 140 while the panel's own list stays as recorded.
    panel->frame.SetTranslate({20.0f, 5.0f});
    s.window->transformDirty = true;
    s.window->RebuildDrawList();
    EXPECT_FALSE(s.window->draw.fullRebuild);
    EXPECT_EQ(own->indicesVersion, version) << "not recorded again";
    q = QuadsOfColor(s.List(), {9, 8, 7, 255});
    ASSERT_EQ(q.size(), 1u);
    ExpectRect(q[0].pos, {140, 125, 180, 145}, "the new translate");

    // A moved rectangle records it again.
    panel->frame.SetRect({120, 130, 160, 150});
    // The window gets the same mark as before, so it is the changed rectangle that makes the panel
    // record again.
    s.window->transformDirty = true;
    s.window->RebuildDrawList();
    EXPECT_NE(own->indicesVersion, version);
}

TEST(UIWindowDrawTest, EmbeddedWindowRecordsOnlyWhenItChanged) {
    DrawUI s;
    auto sub = s.window->AddChild<Window>();
    ASSERT_NE(sub, nullptr);
    // Without shadow and border lines the sub-window draws one quad, and its clipped size can be
    // read straight from that quad.
    sub->enableShadow = false;
    sub->borders.clear();
    // Reaches down to y 400, well below the parent's bottom at 250, so that the parent's clip has
    // something to cut.
    sub->frame.SetRect({150, 150, 250, 400});
    sub->frame.BGColor = {4, 5, 6, 255};
    s.window->dirty = true;
    s.window->RebuildDrawList();
    std::vector<Quad> q = QuadsOfColor(s.List(), {4, 5, 6, 255});
    ASSERT_EQ(q.size(), 1u);
    ExpectRect(q[0].pos, {150, 150, 250, 250}, "clipped to the parent");
    ExpectRect(sub->draw.lastClip, {150, 150, 250, 250}, "clip stored");
    EXPECT_TRUE(sub->draw.fullRebuild);
    const std::uint32_t version = sub->draw.List().indicesVersion;

    // The parent changed, the sub-window did not: it appends its old list.
    s.window->dirty = true;
    s.window->RebuildDrawList();
    EXPECT_EQ(sub->draw.List().indicesVersion, version);
    // Exactly zero, not merely small: a sub-window that only appends its old list spends no time
    // on a rebuild.
    EXPECT_EQ(sub->draw.rebuildSeconds, 0.0);
    EXPECT_EQ(QuadsOfColor(s.List(), {4, 5, 6, 255}).size(), 1u);
    EXPECT_EQ(sub->draw.trianglesDrawn, sub->draw.trianglesBuilt);

    // A changed clip records it again.
    s.SetRect({100, 100, 300, 200});
    s.window->dirty = true;
    s.window->RebuildDrawList();
    EXPECT_NE(sub->draw.List().indicesVersion, version);
    q = QuadsOfColor(s.List(), {4, 5, 6, 255});
    ASSERT_EQ(q.size(), 1u);
    ExpectRect(q[0].pos, {150, 150, 250, 200}, "the new clip");
}

TEST(UIWindowDrawTest, HiddenEmptyAndClippedFramesDrawNothing) {
    struct Case {
        const char* what;
        UIRect rect;
        bool visible;
    };
    // Ordered comparisons with NaN are false, so a plain test for x1 <= x0 would let the NaN row
    // through. The last row is a proper rectangle that lies wholly outside the clip.
    const Case cases[] = {
        {"shown inside", {120, 120, 140, 140}, true},
        {"hidden", {120, 120, 140, 140}, false},
        {"zero width", {120, 120, 120, 140}, true},
        {"negative height", {120, 140, 140, 120}, true},
        {"NaN", {std::nanf(""), 120, 140, 140}, true},
        {"outside the window", {400, 400, 420, 420}, true},
    };
    for (const Case& c : cases) {
        DrawUI s;
        auto panel = s.window->AddChild<Panel>();
        panel->frame.SetRect(c.rect);
        panel->frame.BGColor = {9, 8, 7, 255};
        panel->SetVisible(c.visible);
        s.window->RebuildDrawList();
        const bool drawn = !QuadsOfColor(s.List(), {9, 8, 7, 255}).empty();
        // The first row's text doubles as the expected result, so changing that text changes what
        // the test asks for.
        EXPECT_EQ(drawn, std::string(c.what) == "shown inside") << c.what;
    }
}

// ---- ellipsis ---------------------------------------------------------------------------------

TEST(UIWindowDrawTest, AOneLineTextTooWideEndsInThreeDots) {
    struct Case {
        const char* what;
        float width;   // of the frame, pixels
        bool wrap, ellipsis;
        // Whether the last three quads have to be dots. Three dots of 5 pixels need 15, so a frame
        // 12 wide has no room for them and the text is left to the clip.
        bool dots;
    };
    // Twenty glyphs of 5 pixels (the test font's advance 10 at size 40, text size 20): 100 pixels.
    const Case cases[] = {
        {"fits", 120, false, true, false},
        {"too wide: cut, then dots", 50, false, true, true},
        {"a text that wraps keeps its lines", 50, true, true, false},
        {"no ellipsis asked for", 50, false, false, false},
        {"no room even for the dots", 12, false, true, false},
    };
    for (const Case& c : cases) {
        DrawUI s;
        // With the background gone, every quad in the list belongs to the text, and the dots can
        // be counted from its end.
        s.window->SetBgFrame(false);
        s.window->frame.BGColor = {0, 0, 0, 0};
        UIFrame& f = s.label->frame;
        f.SetRect({110, 120, 110 + c.width, 160});
        f.SizePx = {c.width, 40};
        f.PaddingPx = {0, 0};
        UIText& text = s.label->Text();
        text.caretVisible = false;
        text.SetShadow(false);
        text.SetWrap(c.wrap);
        text.ellipsis = c.ellipsis;
        text.SetText(std::string(20, 'x'));
        text.CompileText();
        // A wrapped text is narrower than its 100 pixels in one line, so the width is checked for
        // the unwrapped rows alone.
        if (!c.wrap) {
            ASSERT_FLOAT_EQ(text.GetSize().x, 100.0f) << c.what;
        }
        s.window->RebuildDrawList();
        const std::vector<Quad> q = Quads(s.List());
        if (!c.dots) {
            // Whole, as many quads as the text has (those the frame's clip keeps).
            EXPECT_LE(q.size(), 20u) << c.what;
            EXPECT_GE(q.size(), 1u) << c.what;
            continue;
        }
        // E = left + width - 3 dots: 110 + 50 - 15; nothing of the text reaches past it.
        const float E = 145.0f;
        // Asks for the dots and at least one glyph before them; with fewer quads the loop below
        // would check nothing.
        ASSERT_GE(q.size(), 4u) << c.what;
        for (std::size_t k = 0; k + 3 < q.size(); ++k)
            EXPECT_LE(q[k].pos.x1, E) << c.what << " glyph " << k;
        // The three dots follow at E, E + 5, E + 10 (a quad starts a pixel before its
        // pen: the field's margin at this size).
        for (int d = 0; d < 3; ++d) {
            // Counted from the end, so the number of glyphs kept does not matter. With E at 145
            // the dots start at x 144, 149 and 154.
            const Quad& dot = q[q.size() - 3 + static_cast<std::size_t>(d)];
            EXPECT_FLOAT_EQ(dot.pos.x0, E + 5.0f * static_cast<float>(d) - 1.0f) << c.what << " dot " << d;
            EXPECT_EQ(dot.color, UIDrawList::ColorWord(text.color)) << c.what;
        }
    }
}

// ---- image bindings -------------------------------------------------------------------------

// A texture asset whose value stands for a texture of 100 x 50 pixels: the drawing only
// hands the pointer on and asks the installed query for its size. The texture type is
// the render side's (not registered here): a record of its id stands in for it.
struct FakeTexture {
    FakeTexture() {
        textureType.id = 901;
        otherType.id = 902;
        // The asset's type has to equal the id of the record its value carries. The second record,
        // 902, is there for the case where the two disagree.
        asset->type = 901;
        asset->id = Guid::Generate();
        asset->value.SetTypeRecord(&textureType);
        // The value gets the address of holder, so this object has to stay where it is for as long
        // as the asset points at it.
        asset->value.SetHeapPtr(&holder);
        // The size query is one hook shared by the whole program, and the destructor takes it away
        // again. Two of these must not be alive at once, or the first to go would leave the other
        // without an answer.
        SetTextureSizeQuery(&Query);
    }
    ~FakeTexture() {
        // The holder is the test's: the value lets go of it before the asset goes.
        asset->value.SetHeapPtr(nullptr);
        asset->value.SetTypeRecord(nullptr);
        SetTextureSizeQuery(nullptr);
    }
    // Behind this pointer is an int, so it may be handed on and compared but must not be read as a
    // texture.
    const Texture* Pointer() const { return static_cast<const Texture*>(holder.get()); }
    static bool Query(const Texture* t, std::int32_t& w, std::int32_t& h) {
        if (t == nullptr)
            return false;
        w = 100;
        h = 50;
        return true;
    }
    YQTypeInfo textureType;
    YQTypeInfo otherType;
    std::shared_ptr<int> object = std::make_shared<int>(7);
    std::shared_ptr<void> holder = object;
    std::shared_ptr<Asset> asset = std::make_shared<Asset>();
};

// The quads drawn with a texture bound (each six indices of a draw command).
std::vector<Quad> QuadsOfTexture(const UIDrawList& l, const Texture* t) {
    std::vector<Quad> out;
    const std::vector<Quad> all = Quads(l);
    // A binding holds for the draws that follow it until the next one. Draws before the first
    // binding count as bound to null.
    const Texture* bound = nullptr;
    // The list needs its command record by now: Commands() is used here without a null check, and
    // a rebuilt window has one.
    for (const UIDrawCommand& c : l.Commands()->commands) {
        if (c.kind == UIDrawCommand::BindTexture) {
            bound = c.texture;
            continue;
        }
        if (bound != t)
            continue;
        // Six indices make one quad, in the order the quads were added: index 12 starts quad 2.
        for (std::uint32_t i = c.firstIndex; i + 6 <= c.firstIndex + c.indexCount; i += 6)
            if (i / 6 < all.size())
                out.push_back(all[i / 6]);
    }
    return out;
}

TEST(UIWindowDrawTest, APanelsTextureFillsItsFrameInsideThePadding) {
    struct Case {
        const char* what;
        UITextureScaleMode mode;
        // Fit and fit width take the 90 pixels across, which makes 45 down, centred in 50: 115 +
        // 2.5 = 117.5. Fit height takes the 50 down, which makes 100 across, centred on x 170, so
        // it goes 5 past the padding on both sides.
        UIRect want;
    };
    // The panel is (120, 110)-(220, 170) with padding 5: the room is (125, 115)-(215, 165),
    // 90 x 50; the texture is 2:1.
    const Case cases[] = {
        {"stretch", UITextureScaleMode::Stretch, {125, 115, 215, 165}},
        {"frame stretch draws as stretch", UITextureScaleMode::FrameStretch, {125, 115, 215, 165}},
        {"fit: as wide as the room", UITextureScaleMode::Fit, {125, 117.5f, 215, 162.5f}},
        {"fit width", UITextureScaleMode::FitWidth, {125, 117.5f, 215, 162.5f}},
        {"fit height", UITextureScaleMode::FitHeight, {120, 115, 220, 165}},
    };
    for (const Case& c : cases) {
        DrawUI s;
        FakeTexture tex;
        auto panel = s.window->AddChild<Panel>();
        panel->frame.SetRect({120, 110, 220, 170});
        // The pixel padding is written directly, since no layout runs here to work it out.
        panel->frame.PaddingPx = {5, 5};
        panel->SetTextureAsset(tex.asset, c.mode);
        s.window->RebuildDrawList();
        const std::vector<Quad> q = QuadsOfTexture(s.List(), tex.Pointer());
        ASSERT_EQ(q.size(), 1u) << c.what;
        ExpectRect(q[0].pos, c.want, c.what);
        // The whole texture is shown in each mode, so the modes differ in the rectangle and not in
        // the texture coordinates. The white colour below leaves the texture as it is.
        ExpectRect(q[0].uv, {0, 0, 1, 1}, c.what);
        EXPECT_EQ(q[0].color, 0xFFFFFFFFu) << c.what;
    }
}

TEST(UIWindowDrawTest, ATextureThatCannotDrawDrawsNothingAndSaysSoOnce) {
    struct Case {
        const char* what;
        // Runs after the texture is set and takes away one thing the drawing needs, on a panel and
        // a texture made anew for each row.
        std::function<void(FakeTexture&, Panel&)> spoil;
        bool drawn;
    };
    const Case cases[] = {
        {"drawable", [](FakeTexture&, Panel&) {}, true},
        {"no size answer", [](FakeTexture&, Panel&) { SetTextureSizeQuery(nullptr); }, false},
        {"not a texture asset", [](FakeTexture& t, Panel&) { t.asset->type = 130; }, false},
        {"a value of another type", [](FakeTexture& t, Panel&) { t.asset->value.SetTypeRecord(&t.otherType); },
         false},
        {"an asset nothing resolves", [](FakeTexture&, Panel& p) {
             // The panel is left with an id that belongs to no asset, so there is a link to follow
             // but nothing at its end.
             p.ClearTexture();
             p.EnsureTexture().Texture.id = Guid::Generate();
         }, false},
        {"an invisible colour", [](FakeTexture&, Panel& p) { p.SetTextureColor(Colorf{1, 1, 1, 0}); }, false},
    };
    for (const Case& c : cases) {
        DrawUI s;
        FakeTexture tex;
        auto panel = s.window->AddChild<Panel>();
        panel->frame.SetRect({120, 110, 220, 170});
        panel->SetTextureAsset(tex.asset, UITextureScaleMode::Stretch);
        c.spoil(tex, *panel);
        // Capturing starts after the spoiling step, so the lines found come from the rebuild.
        yq::test::LogCapture log("%l|%!|%v");
        s.window->RebuildDrawList();
        const std::size_t quads = Quads(s.List()).size();
        EXPECT_EQ(QuadsOfTexture(s.List(), tex.Pointer()).size(), c.drawn ? 1u : 0u) << c.what;
        // An invisible colour is a valid setting and not a failure, so that row draws nothing and
        // logs nothing either.
        const bool silent = c.drawn || panel->GetFrameTexture()->TextureColor.a == 0;
        // The line names the drawing of the image binding, the step it belongs to.
        EXPECT_EQ(log.Contains("error|yq::ui::Window::DrawImageBinding|Panel: no texture to draw"), !silent)
            << c.what << "\n" << log.Text();
        // Once per asset: the next rebuild says nothing more.
        yq::test::LogCapture again;
        // Without this mark the window would reuse its list, and the silence would not show that
        // the message is held back.
        s.window->dirty = true;
        s.window->RebuildDrawList();
        EXPECT_FALSE(again.Contains("Panel: no texture to draw")) << c.what;
        EXPECT_EQ(Quads(s.List()).size(), quads) << c.what;
    }
}

TEST(UIWindowDrawTest, ADisabledPanelsTextureTakesTheTint) {
    DrawUI s;
    FakeTexture tex;
    auto panel = s.window->AddChild<Panel>();
    panel->frame.SetRect({120, 110, 220, 170});
    panel->SetTextureAsset(tex.asset, UITextureScaleMode::Stretch);
    panel->SetTextureColor(Colorf{1, 0, 0, 1});
    // The panel alone is disabled and the window stays enabled, so the tint has to come from the
    // widget's own state.
    panel->enabled = false;
    s.window->RebuildDrawList();
    const std::vector<Quad> q = QuadsOfTexture(s.List(), tex.Pointer());
    ASSERT_EQ(q.size(), 1u);
    // The tint works on the texture's colour and mixes it with the style's window background, not
    // with the grey this window is drawn in.
    EXPECT_EQ(q[0].color, UIDrawList::ColorWord(TintDisabledColor({255, 0, 0, 255}, s.ui.GetStyle().WindowBg)));
}

} // namespace
} // namespace yq::ui
