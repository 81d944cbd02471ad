// Window drawing: when a window rebuilds its draw list, the shadow, the tooltip arrow,
// border lines and rings, the disabled tint, the nine-slice ring, transformed frames and
// embedded windows that keep lists of their own.

#include "MUI/UITypes.h"
#include "MUI/UIWindowDraw.h"

#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace yq::ui {
namespace {

struct Quad {
    UIRect pos;
    UIRect uv;
    std::uint32_t color = 0;
};

// The quads of a list in the order they were added (each four vertices, corner 0 the
// top left and corner 2 the bottom right).
std::vector<Quad> Quads(const UIDrawList& l) {
    std::vector<Quad> out;
    for (std::size_t q = 0; (q + 1) * 8 <= l.positions.size(); ++q) {
        const float* p = &l.positions[q * 8];
        const float* t = &l.uvs[q * 8];
        out.push_back({{p[0], p[1], p[4], p[5]}, {t[0], t[1], t[4], t[5]}, l.colors[q * 4]});
    }
    return out;
}

std::vector<Quad> QuadsOfColor(const UIDrawList& l, Colori c) {
    std::vector<Quad> out;
    for (const Quad& q : Quads(l))
        if (q.color == UIDrawList::ColorWord(c))
            out.push_back(q);
    return out;
}

void ExpectRect(const UIRect& got, const UIRect& want, const std::string& what) {
    EXPECT_FLOAT_EQ(got.x0, want.x0) << what;
    EXPECT_FLOAT_EQ(got.y0, want.y0) << what;
    EXPECT_FLOAT_EQ(got.x1, want.x1) << what;
    EXPECT_FLOAT_EQ(got.y1, want.y1) << what;
}

// A UI with one plain window at (100, 100)-(300, 250): grey background, no shadow, no
// border lines, its label never laid out (so it draws nothing).
struct DrawUI : test::TestUI {
    DrawUI() {
        window->enableShadow = false;
        window->borders.clear();
        window->frame.Rect = {100, 100, 300, 250};
        window->frame.BGColor = {50, 60, 70, 255};
        window->dirty = true;
    }
    UIDrawList& List() { return window->draw.List(); }
};

TEST(UIWindowDrawTest, RebuildRules) {
    struct Case {
        const char* what;
        bool dirty, transformDirty, always, frameBuffers;
        bool rebuilt, full;
        bool drawnThisFrame;
        // Triangles drawn this frame: the built count, the last count, 2 or 2 plus built.
        enum { Built, Last, Two, TwoPlusBuilt } drawn;
    };
    const Case cases[] = {
        {"unchanged: last frame's list counts again", false, false, false, false, false, true, false, Case::Last},
        {"unchanged with frame buffers: one quad", false, false, false, true, false, true, false, Case::Two},
        {"changed content: full rebuild", true, false, false, false, true, true, true, Case::Built},
        {"only a transform changed: rebuilt, not full", false, true, false, false, true, false, true, Case::Built},
        {"both marks: full", true, true, false, false, true, true, true, Case::Built},
        {"always-redraw rebuilds an unchanged window", false, false, true, false, true, true, false, Case::Built},
        {"frame buffers on a rebuild add their quad", true, false, false, true, true, true, true, Case::TwoPlusBuilt},
    };
    for (const Case& c : cases) {
        DrawUI s;
        s.window->RebuildDrawList();
        const std::uint64_t first = s.window->draw.lastTriangles;
        ASSERT_GT(first, 0u) << c.what;
        // The next frame's state.
        s.window->draw.trianglesDrawn = 0;
        s.window->draw.trianglesBuilt = 0;
        s.window->dirty = c.dirty;
        s.window->transformDirty = c.transformDirty;
        s.ui.alwaysRedraw = c.always;
        s.ui.useFrameBuffers = c.frameBuffers;
        const std::uint32_t version = s.List().indicesVersion;
        s.window->RebuildDrawList();
        const WindowDrawState& d = s.window->draw;
        EXPECT_EQ(s.List().indicesVersion != version, c.rebuilt) << c.what;
        EXPECT_EQ(d.drawnThisFrame, c.drawnThisFrame) << c.what;
        EXPECT_FALSE(s.window->dirty) << c.what;
        if (c.rebuilt) {
            EXPECT_EQ(d.fullRebuild, c.full) << c.what;
            EXPECT_FALSE(s.window->transformDirty) << c.what;
            EXPECT_EQ(d.trianglesBuilt, s.List().indices.size() / 3) << c.what;
            EXPECT_EQ(d.lastTriangles, d.trianglesBuilt) << c.what;
            EXPECT_GT(d.drawListBytes, 0u) << c.what;
        } else {
            EXPECT_EQ(d.trianglesBuilt, 0u) << c.what;
        }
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
    other->frame.Rect = {0, 0, 50, 50};
    other->frame.BGColor = {1, 2, 3, 255};
    auto hidden = s.ui.CreateWindow("hidden");
    hidden->frame.Rect = {0, 0, 50, 50};
    hidden->SetVisible(false);
    std::vector<WindowDrawEntry> drawn = s.ui.CollectWindowDraws();
    ASSERT_EQ(drawn.size(), 3u) << "hidden windows have entries too";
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
    drawn = s.ui.CollectWindowDraws();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_TRUE(s.window->draw.drawnThisFrame);
    EXPECT_GT(s.window->draw.trianglesBuilt, 0u);
    EXPECT_FALSE(other->draw.drawnThisFrame);
    EXPECT_EQ(other->draw.trianglesBuilt, 0u) << "the frame counters start at 0";
    EXPECT_EQ(other->draw.trianglesDrawn, other->draw.lastTriangles);
}

TEST(UIWindowDrawTest, DisabledTint) {
    struct Case {
        Colori color, windowBg, want;
    };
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
        s.window->frame.BGColor = {0, 0, 0, 0};
        UIFrame& f = s.label->frame;
        f.Rect = {110, 120, 210, 160};
        f.SizePx = {100, 40};
        f.PaddingPx = {0, 0};
        UIText& text = s.label->Text();
        text.caretVisible = false;
        text.SetShadow(false);
        text.SetColor({255, 255, 255, 255});
        text.SetText("hi");
        text.CompileText();
        s.window->enabled = c.enabled;
        s.window->RebuildDrawList();
        const std::vector<Quad> q = Quads(s.List());
        ASSERT_EQ(q.size(), 2u) << c.what;
        for (const Quad& g : q)
            EXPECT_EQ(g.color >> 24, c.alpha) << c.what;
        // The glyphs sit where the text's own origin puts them in the frame, cut to it.
        UIDrawList alone;
        alone.EnsureCommands();
        alone.PushClip(f.Rect);
        const TVector2<float> o = text.GetTextOrigin();
        alone.AddMesh(text.GetMesh(), {std::round(110 + o.x), std::round(120 + o.y)}, 1.0f);
        ASSERT_EQ(alone.positions.size(), s.List().positions.size()) << c.what;
        for (std::size_t i = 0; i < alone.positions.size(); ++i)
            EXPECT_FLOAT_EQ(s.List().positions[i], alone.positions[i]) << c.what << " " << i;
    }
}

TEST(UIWindowDrawTest, BorderLetters) {
    const UIRect r{10, 20, 110, 70};
    const UIRect top{10, 20, 110, 22}, bottom{10, 68, 110, 70}, left{10, 20, 12, 70}, right{108, 20, 110, 70};
    struct Case {
        const char* letters;
        std::vector<UIRect> lines;
    };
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
    const std::vector<Quad> lines = QuadsOfColor(s.List(), GetUIStyle(&s.ui).InputBorder);
    ASSERT_EQ(lines.size(), 2u);
    ExpectRect(lines[0].pos, {100, 100, 300, 101}, "top");
    ExpectRect(lines[1].pos, {100, 100, 101, 250}, "left");
}

TEST(UIWindowDrawTest, NineSliceRing) {
    UIGlyph g;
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
        EXPECT_NEAR(q[i].uv.x0, want[i].uv.x0, 1e-5) << want[i].what;
        EXPECT_NEAR(q[i].uv.y0, want[i].uv.y0, 1e-5) << want[i].what;
        EXPECT_NEAR(q[i].uv.x1, want[i].uv.x1, 1e-5) << want[i].what;
        EXPECT_NEAR(q[i].uv.y1, want[i].uv.y1, 1e-5) << want[i].what;
    }

    // A thick ring is held to half the smaller side; no glyph, no thickness or a NaN
    // draws nothing.
    UIDrawList thick;
    thick.EnsureCommands();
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
        const std::vector<Quad> ring = QuadsOfColor(s.List(), {0, 0, 0, 0x80});
        ASSERT_EQ(ring.size(), c.shadowQuads) << what;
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
        bool strip;
    };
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
        s.window->frame.Rect = {100, 100, 200, 150};
        s.window->draw.arrowHeight = c.height;
        s.window->draw.arrowColor = c.color;
        s.window->RebuildDrawList();
        const std::vector<Quad> q = QuadsOfColor(s.List(), c.color);
        ASSERT_EQ(q.size(), c.rows + (c.strip ? 1 : 0)) << c.what;
        for (std::size_t i = 0; i < c.rows; ++i) {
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
    s.window->frame.BorderColorShown = {0, 200, 0, 255};
    s.window->frame.BorderWidth = 3.0f;
    s.window->RebuildDrawList();
    const std::vector<Quad> ring = QuadsOfColor(s.List(), {0, 200, 0, 255});
    ASSERT_EQ(ring.size(), 1u);
    ExpectRect(ring[0].pos, {100, 100, 300, 250}, "over the whole frame");
    const UIDrawCommands* c = s.List().Commands();
    ASSERT_NE(c, nullptr);
    // The border is the last draw of the frame: its set cuts the inner shape out.
    const UIDrawCommand* last = nullptr;
    for (const UIDrawCommand& cmd : c->commands)
        if (cmd.kind == UIDrawCommand::Draw)
            last = &cmd;
    ASSERT_NE(last, nullptr);
    const UIClipShapeSet& set = c->sets.at(last->clipIndex);
    ASSERT_TRUE(set.hasOuter);
    EXPECT_FLOAT_EQ(set.outer.v[2], 97.0f) << "inset by the border width";
    EXPECT_FLOAT_EQ(set.outer.v[3], 72.0f);

    // Width 0 is no border; the ring never takes more than half the smaller side.
    DrawUI none;
    none.window->frame.BorderColor = {0, 200, 0, 255};
    none.window->frame.BorderColorShown = {0, 200, 0, 255};
    none.window->frame.BorderWidth = 0.0f;
    none.window->RebuildDrawList();
    EXPECT_TRUE(QuadsOfColor(none.List(), {0, 200, 0, 255}).empty());
}

TEST(UIWindowDrawTest, CornerShape) {
    UIFrame f;
    f.Rect = {0, 0, 100, 40};
    f.CornerRadius = {-1.0f, 5.0f, 100.0f, 0.0f};
    f.CornerShape = {1.0f, 2.0f, 3.0f, 4.0f};
    struct Case {
        float radius, inset, scale;
        std::array<float, 4> radii;
        float hx, hy;
    };
    const Case cases[] = {
        {4.0f, 0.0f, 1.0f, {4, 5, 20, 0}, 50, 20},
        {4.0f, 0.0f, 2.0f, {8, 10, 20, 0}, 50, 20},
        {4.0f, 3.0f, 1.0f, {1, 2, 17, 0}, 47, 17},
        {4.0f, 30.0f, 1.0f, {0, 0, 0, 0}, 20, 0},
        {std::nanf(""), 0.0f, 1.0f, {0, 5, 20, 0}, 50, 20},
    };
    for (const Case& c : cases) {
        const UIClipShape s = ComputeCornerShape(f, c.radius, c.inset, c.scale);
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
    s.window->DrawNiceFraming(s.window->frame, 2.0f, {1, 1, 1, 1});
    EXPECT_EQ(QuadsOfColor(s.List(), {1, 1, 1, 1}).size(), 8u);

    UI bare;
    auto w = bare.CreateWindow("bare");
    w->frame.Rect = {0, 0, 10, 10};
    w->DrawNiceFraming(w->frame, 2.0f, {1, 1, 1, 1});
    EXPECT_TRUE(w->draw.List().positions.empty()) << "no highlight glyph: nothing";
}

TEST(UIWindowDrawTest, TransformedFrameKeepsItsOwnList) {
    DrawUI s;
    auto panel = s.window->AddChild<Panel>();
    panel->frame.Rect = {120, 120, 160, 140};
    panel->frame.BGColor = {9, 8, 7, 255};
    panel->frame.Rounding = 0.0f;
    panel->frame.Translate = {10.0f, 5.0f};
    s.window->RebuildDrawList();
    std::vector<Quad> q = QuadsOfColor(s.List(), {9, 8, 7, 255});
    ASSERT_EQ(q.size(), 1u);
    ExpectRect(q[0].pos, {130, 125, 170, 145}, "moved by the translate");
    UIDrawList* own = panel->frame.GetCachedDrawList();
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(panel->frame.CacheDirty);

    // A rebuild caused by a transform alone reuses the frame's list.
    const std::uint32_t version = own->indicesVersion;
    panel->frame.Translate = {20.0f, 5.0f};
    s.window->transformDirty = true;
    s.window->RebuildDrawList();
    EXPECT_FALSE(s.window->draw.fullRebuild);
    EXPECT_EQ(own->indicesVersion, version) << "not recorded again";
    q = QuadsOfColor(s.List(), {9, 8, 7, 255});
    ASSERT_EQ(q.size(), 1u);
    ExpectRect(q[0].pos, {140, 125, 180, 145}, "the new translate");

    // A moved rectangle records it again.
    panel->frame.Rect = {120, 130, 160, 150};
    s.window->transformDirty = true;
    s.window->RebuildDrawList();
    EXPECT_NE(own->indicesVersion, version);
}

TEST(UIWindowDrawTest, EmbeddedWindowRecordsOnlyWhenItChanged) {
    DrawUI s;
    auto sub = s.window->AddChild<Window>();
    ASSERT_NE(sub, nullptr);
    sub->enableShadow = false;
    sub->borders.clear();
    sub->frame.Rect = {150, 150, 250, 400};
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
    EXPECT_EQ(sub->draw.rebuildSeconds, 0.0);
    EXPECT_EQ(QuadsOfColor(s.List(), {4, 5, 6, 255}).size(), 1u);
    EXPECT_EQ(sub->draw.trianglesDrawn, sub->draw.trianglesBuilt);

    // A changed clip records it again.
    s.window->frame.Rect = {100, 100, 300, 200};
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
        panel->frame.Rect = c.rect;
        panel->frame.BGColor = {9, 8, 7, 255};
        panel->SetVisible(c.visible);
        s.window->RebuildDrawList();
        const bool drawn = !QuadsOfColor(s.List(), {9, 8, 7, 255}).empty();
        EXPECT_EQ(drawn, std::string(c.what) == "shown inside") << c.what;
    }
}

} // namespace
} // namespace yq::ui
