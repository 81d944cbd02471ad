// The draw list: quads cut to the clip with their UVs, optional words that stay empty
// until needed, command merging, clip stacks, shape sets found by hash, appended lists
// and in-place transforms.

#include "MUI/UIDrawList.h"

#include "MUI/UIText.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace yq::ui {
namespace {

const Texture* Tex(int i) { return reinterpret_cast<const Texture*>(static_cast<std::uintptr_t>(0x1000 * i)); }

UIDrawList& Fresh(UIDrawList& l) {
    l.EnsureCommands();
    l.Clear();
    return l;
}

UIClipShape Rounded(float x, float y, float w, float h, float r) {
    UIClipShape s;
    s.v = {x, y, w, h, r, r, r, r, r, r, r, r, 1, 1, 1, 1};
    return s;
}

TEST(UIDrawListTest, QuadsAreCutToTheClipWithTheirUVs) {
    struct Case {
        const char* what;
        UIRect clip;
        UIRect rect;
        std::size_t vertices;
        UIRect placed;
        UIRect uv;
    };
    const Case cases[] = {
        {"inside", {0, 0, 200, 200}, {0, 0, 100, 100}, 4, {0, 0, 100, 100}, {0, 0, 1, 1}},
        {"cut at x 50", {0, 0, 50, 200}, {0, 0, 100, 100}, 4, {0, 0, 50, 100}, {0, 0, 0.5f, 1}},
        {"cut on both axes", {25, 50, 75, 200}, {0, 0, 100, 100}, 4, {25, 50, 75, 100}, {0.25f, 0.5f, 0.75f, 1}},
        {"wholly outside", {200, 200, 300, 300}, {0, 0, 100, 100}, 0, {}, {}},
        {"touching edge", {100, 0, 200, 100}, {0, 0, 100, 100}, 0, {}, {}},
        {"no clip (all zero)", {0, 0, 0, 0}, {-50, -50, 100, 100}, 4, {-50, -50, 100, 100}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        UIDrawList l;
        Fresh(l);
        l.clipRect = c.clip;
        l.AddClippedRect(c.rect, {0, 0, 1, 1}, 0xFFFFFFFF, Tex(1));
        ASSERT_EQ(l.positions.size() / 2, c.vertices) << c.what;
        EXPECT_EQ(l.CommandCount(), c.vertices ? 2u : 0u) << c.what;
        if (!c.vertices)
            continue;
        // Vertex 0 is (x0, y0), vertex 2 is (x1, y1).
        EXPECT_FLOAT_EQ(l.positions[0], c.placed.x0) << c.what;
        EXPECT_FLOAT_EQ(l.positions[1], c.placed.y0) << c.what;
        EXPECT_FLOAT_EQ(l.positions[4], c.placed.x1) << c.what;
        EXPECT_FLOAT_EQ(l.positions[5], c.placed.y1) << c.what;
        EXPECT_FLOAT_EQ(l.uvs[0], c.uv.x0) << c.what;
        EXPECT_FLOAT_EQ(l.uvs[1], c.uv.y0) << c.what;
        EXPECT_FLOAT_EQ(l.uvs[4], c.uv.x1) << c.what;
        EXPECT_FLOAT_EQ(l.uvs[5], c.uv.y1) << c.what;
        EXPECT_EQ(l.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 0})) << c.what;
    }
    UIDrawList none;
    none.AddQuad({0, 0, 1, 1}, {0, 0, 1, 1}, 1, nullptr);
    EXPECT_TRUE(none.positions.empty()) << "no command part: nothing";
}

TEST(UIDrawListTest, OptionalWordsStayEmptyUntilNeeded) {
    UIDrawList l;
    Fresh(l);
    for (int i = 0; i < 10; ++i)
        l.AddQuad({0, 0, 1, 1}, {0, 0, 1, 1}, 1, nullptr);
    EXPECT_TRUE(l.glyphParams.empty());
    l.AddQuad({0, 0, 1, 1}, {0, 0, 1, 1}, 1, nullptr, 0xABCD);
    ASSERT_EQ(l.glyphParams.size(), 44u);
    EXPECT_EQ(l.glyphParams[39], 0u);
    EXPECT_EQ(l.glyphParams[40], 0xABCDu);
    EXPECT_TRUE(l.cornerCodes.empty()) << "a glyph word alone adds no corner codes";
    l.AddQuad({0, 0, 1, 1}, {0, 0, 1, 1}, 1, nullptr, 0, 7);
    ASSERT_EQ(l.cornerCodes.size(), 48u);
    EXPECT_EQ((std::vector<std::uint32_t>(l.cornerCodes.begin() + 44, l.cornerCodes.end())),
              (std::vector<std::uint32_t>{0x0000, 0xFF00, 0xFFFF, 0x00FF}));
    EXPECT_EQ(l.glyphParams.size(), 48u) << "a used list grows with every quad";
    EXPECT_EQ(l.effect1.size(), 48u);
}

TEST(UIDrawListTest, CommandsMergeUntilTextureFlagOrSetChanges) {
    UIDrawList l;
    Fresh(l);
    l.AddQuad({0, 0, 1, 1}, {}, 1, Tex(1));
    l.AddQuad({0, 0, 1, 1}, {}, 1, Tex(1));
    ASSERT_EQ(l.CommandCount(), 2u);
    EXPECT_EQ(l.Commands()->commands[1].indexCount, 12u);
    l.AddQuad({0, 0, 1, 1}, {}, 1, Tex(2));
    ASSERT_EQ(l.CommandCount(), 4u) << "a bind and a second draw";
    EXPECT_EQ(l.Commands()->commands[2].kind, UIDrawCommand::BindTexture);
    l.AddQuad({0, 0, 1, 1}, {}, 1, Tex(2), 5);
    EXPECT_EQ(l.CommandCount(), 5u) << "the glyph flag splits the draw, no new bind";
    EXPECT_EQ(l.Commands()->commands[4].textFlag, 1);
    l.EnsureCommands();
    ASSERT_TRUE(l.PushClipShape({0, 0, 10, 10}, Rounded(0, 0, 10, 10, 2)));
    l.AddQuad({0, 0, 1, 1}, {}, 1, Tex(2), 5);
    EXPECT_EQ(l.CommandCount(), 6u) << "another shape set splits it";
    EXPECT_EQ(l.Commands()->commands[5].clipIndex, 1);
}

TEST(UIDrawListTest, ClipStacks) {
    UIDrawList l;
    Fresh(l);
    EXPECT_TRUE(l.PushClip({0, 0, 100, 100}));
    EXPECT_FALSE(l.IsClippedAway());
    EXPECT_FALSE(l.PushClip({200, 200, 300, 300})) << "disjoint: nothing pushed";
    EXPECT_EQ(l.clipRect, (UIRect{0, 0, 100, 100}));
    EXPECT_TRUE(l.PushClip({50, 50, 150, 150}));
    EXPECT_EQ(l.clipRect, (UIRect{50, 50, 100, 100}));
    l.PopClip();
    EXPECT_EQ(l.clipRect, (UIRect{0, 0, 100, 100}));
    l.PopClip();
    EXPECT_EQ(l.clipRect, (UIRect{0, 0, 100, 100})) << "the last pop keeps the rectangle";
    l.PopClip(); // an empty stack: nothing
    EXPECT_FALSE(l.PushClip({0, 0, std::numeric_limits<float>::quiet_NaN(), 10}));

    // Five nested rounded clips: sets of the four innermost; equal sets shared; a
    // plain stack is set 0.
    UIDrawList r;
    Fresh(r);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(r.PushClipShape({0, 0, 100, 100}, Rounded(float(i), 0, 100, 100, 3)));
    const UIClipShapeSet& top = r.Commands()->sets[r.Commands()->currentSet];
    EXPECT_EQ(top.count, 4);
    EXPECT_EQ(top.shapes[0].v[0], 4.0f) << "innermost first";
    EXPECT_EQ(top.shapes[3].v[0], 1.0f);
    const std::uint16_t five = r.Commands()->currentSet;
    r.PopClip();
    r.PushClipShape({0, 0, 100, 100}, Rounded(4, 0, 100, 100, 3));
    EXPECT_EQ(r.Commands()->currentSet, five) << "found again, not added";
    for (int i = 0; i < 5; ++i)
        r.PopClip();
    EXPECT_EQ(r.Commands()->currentSet, 0);
    EXPECT_EQ(r.FindOrAddClipRecord(UIClipShapeSet{}), 0);

    // An override with an outer shape makes its own set; none returns to the stack's.
    r.PushClipShape({0, 0, 100, 100}, Rounded(0, 0, 100, 100, 3));
    const std::uint16_t stackSet = r.Commands()->currentSet;
    const UIClipShape inner = Rounded(1, 1, 5, 5, 1), outer = Rounded(2, 2, 6, 6, 1);
    r.SetShapeOverride(&inner, &outer);
    const UIClipShapeSet& o = r.Commands()->sets[r.Commands()->currentSet];
    EXPECT_TRUE(o.hasOuter);
    EXPECT_EQ(o.count, 2);
    EXPECT_EQ(o.shapes[0], inner);
    r.SetShapeOverride(nullptr, nullptr);
    EXPECT_EQ(r.Commands()->currentSet, stackSet);
}

TEST(UIDrawListTest, AppendedListsAndTransforms) {
    UIDrawList src;
    Fresh(src);
    src.PushClipShape({0, 0, 100, 100}, Rounded(0, 0, 100, 100, 3));
    src.PushClipShape({0, 0, 100, 100}, Rounded(1, 0, 100, 100, 3));
    src.AddQuad({0, 0, 10, 10}, {0, 0, 1, 1}, 0xFF0000FF, Tex(1));
    src.AddQuad({10, 0, 20, 10}, {0, 0, 1, 1}, 0xFF0000FF, Tex(2));
    const std::uint16_t srcSet = src.Commands()->commands[1].clipIndex;
    ASSERT_NE(srcSet, 0);

    UIDrawList dst;
    Fresh(dst);
    dst.AddQuad({0, 0, 1, 1}, {0, 0, 1, 1}, 0xFFFFFFFF, Tex(9), 3);
    const auto before = dst.positionsVersion;
    dst.AppendList(src, {2, 2}, {0, 0}, {100, 0}, 0.5f);
    EXPECT_EQ(dst.positionsVersion, before + 1);
    ASSERT_EQ(dst.positions.size(), 24u);
    EXPECT_FLOAT_EQ(dst.positions[8], 100.0f);
    EXPECT_FLOAT_EQ(dst.positions[10], 100.0f) << "(0,10)*2 + (100,0): x";
    EXPECT_FLOAT_EQ(dst.positions[11], 20.0f);
    EXPECT_EQ(dst.colors[4] >> 24, 127u) << "alpha 255 * 0.5";
    EXPECT_EQ(dst.glyphParams.size(), 12u) << "padded to the new vertex count";
    EXPECT_EQ(dst.indices[6], 4u);
    std::vector<std::uint16_t> sets;
    for (const UIDrawCommand& c : dst.Commands()->commands)
        if (c.kind == UIDrawCommand::Draw && c.firstIndex >= 6)
            sets.push_back(c.clipIndex);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0], sets[1]) << "one remapped set for every draw of the source set";
    EXPECT_NE(sets[0], 0);
    const UIClipShapeSet& moved = dst.Commands()->sets[sets[0]];
    EXPECT_FLOAT_EQ(moved.shapes[0].v[0], 102.0f) << "(1,0)*2 + (100,0)";
    EXPECT_FLOAT_EQ(moved.shapes[0].v[4], 6.0f) << "radius times |scale x|";

    const auto colors = dst.colorsVersion;
    dst.Transform({1, 1}, {0, 0}, {0, 0}, 1.0f);
    EXPECT_EQ(dst.colorsVersion, colors) << "alpha 1 leaves colours";
    dst.Transform({1, 1}, {0, 0}, {0, 0}, 0.5f);
    EXPECT_EQ(dst.colors[0] >> 24, 127u);

    dst.SetQuad({0, 0, 1, 1}, {0, 0, 1, 1}, 1);
    EXPECT_EQ(dst.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    const auto v = dst.indicesVersion;
    const UIRect keep = dst.clipRect;
    dst.Clear();
    EXPECT_EQ(dst.indicesVersion, v + 1);
    EXPECT_EQ(dst.CommandCount(), 0u);
    EXPECT_EQ(dst.clipRect, keep);
    EXPECT_EQ(dst.Commands()->sets.size(), 1u);
}

TEST(UIDrawListTest, TextMeshesAreCopiedClipped) {
    UITextMesh mesh;
    const Colori black{0, 0, 0, 255};
    mesh.AddQuad({0, 0, 10, 20}, {0, 0, 1, 1}, {255, 255, 255, 200}, Tex(1), {1, 0, 0, 0, 0});
    mesh.AddQuad({10, 0, 20, 20}, {0, 0, 1, 1}, {255, 255, 255, 200}, Tex(1), {1, 0, 0, 0, 0},
                 &black);
    UIDrawList l;
    Fresh(l);
    l.clipRect = {0, 0, 15, 100};
    l.AddMesh(mesh, {0, 0}, 0.5f);
    ASSERT_EQ(l.positions.size(), 16u);
    EXPECT_FLOAT_EQ(l.positions[12], 15.0f) << "the second glyph cut at the clip";
    EXPECT_FLOAT_EQ(l.uvs[12], 0.5f);
    EXPECT_EQ(l.colors[0] >> 24, 100u);
    EXPECT_NE(l.colors[4], l.colors[5]) << "corner colours kept";
    EXPECT_EQ(l.glyphParams.size(), 8u);
    EXPECT_EQ(l.CommandCount(), 2u);
}

} // namespace
} // namespace yq::ui
