// The draw list: quads cut to the clip with their UVs, optional words that stay empty
// until needed, command merging, clip stacks, shape sets found by hash, appended lists
// and in-place transforms.

#include "MUI/UIDrawList.h"

#include "MUI/UIText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <utility>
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

// Every stream and command of many random rectangles (inside the clip, cut on one or two
// sides, wholly outside, touching an edge, of no width, under no clip; with and without
// corner colours, glyph and effect words, two textures) against a model written apart:
// the cut and its UVs in double precision, on values where both are exact, so the floats
// must match bit for bit.
TEST(UIDrawListTest, ClippedRectsMatchAModelBitForBit) {
    struct Model {
        std::vector<float> positions, uvs;
        std::vector<std::uint32_t> colors, indices;
        std::array<std::vector<std::uint32_t>, 5> words; // every vertex, zero when unset
        std::array<bool, 5> used{};
        std::vector<std::uint32_t> corners;
        bool cornersUsed = false;
        std::vector<UIDrawCommand> commands;
        const Texture* lastTexture = nullptr;
        std::uint8_t lastFlag = 0;
    };
    auto bits = [](const std::vector<float>& v) {
        std::vector<std::uint32_t> b;
        for (float f : v)
            b.push_back(std::bit_cast<std::uint32_t>(f));
        return b;
    };
    std::mt19937 rng(124);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 40; ++round) {
        UIDrawList l;
        Fresh(l);
        Model m;
        const bool noClip = round % 10 == 9;
        const UIRect clip = noClip ? UIRect{} : UIRect{float(pick(64)), float(pick(64)), float(200 + pick(64)),
                                                        float(150 + pick(64))};
        l.clipRect = clip;
        const int quads = 1 + pick(60);
        for (int q = 0; q < quads; ++q) {
            // Edges on quarter steps, extents of a power of two (or none), so the cut's
            // UV arithmetic is exact in floats.
            const double x0 = -80.0 + pick(1400) * 0.25, y0 = -80.0 + pick(1200) * 0.25;
            const double w = pick(12) == 0 ? 0.0 : std::ldexp(1.0, pick(10) - 2);
            const double h = pick(12) == 0 ? 0.0 : std::ldexp(1.0, pick(10) - 2);
            const UIRect r{float(x0), float(y0), float(x0 + w), float(y0 + h)};
            const double u0 = pick(8) / 16.0, v0 = pick(8) / 16.0, u1 = u0 + pick(9) / 16.0, v1 = v0 + pick(9) / 16.0;
            const UIRect uv{float(u0), float(v0), float(u1), float(v1)};
            const std::uint32_t color = static_cast<std::uint32_t>(rng());
            const Texture* tex = Tex(1 + pick(2));
            std::array<std::uint32_t, 5> words{};
            if (round % 4 == 1 && pick(3) == 0)
                words[0] = 0x100u + static_cast<std::uint32_t>(q);
            if (round % 4 == 2 && pick(4) == 0)
                words[1 + pick(4)] = 0x200u + static_cast<std::uint32_t>(q);
            std::array<std::uint32_t, 4> cc{};
            for (auto& c : cc)
                c = static_cast<std::uint32_t>(rng());
            const bool withCorners = round % 3 == 0 && pick(2) == 0;
            // A plain quad goes through the frame draw's out-of-line call every other time
            // (the same steps, reached from memory rather than inlined).
            const bool plain = !withCorners && (words[0] | words[1] | words[2] | words[3] | words[4]) == 0;
            if (plain && q % 2 == 1)
                l.AddClippedRectCall(r, uv, color, tex);
            else
                l.AddClippedRect(r, uv, color, tex, words[0], words[1], words[2], words[3], words[4],
                                 withCorners ? &cc : nullptr);

            // The model: inside (or no clip) as given; else the cut, dropped when it has
            // no area, its UVs scaled along with it.
            double p[4] = {x0, y0, x0 + w, y0 + h}, t[4] = {u0, v0, u1, v1};
            const bool inside = noClip || (clip.x0 <= p[0] && p[2] <= clip.x1 && clip.y0 <= p[1] && p[3] <= clip.y1);
            if (!inside) {
                const double c[4] = {std::max(p[0], double(clip.x0)), std::max(p[1], double(clip.y0)),
                                     std::min(p[2], double(clip.x1)), std::min(p[3], double(clip.y1))};
                if (!(c[2] > c[0]) || !(c[3] > c[1]))
                    continue;
                const double su = w != 0 ? (u1 - u0) / w : 0, sv = h != 0 ? (v1 - v0) / h : 0;
                t[0] = u0 + (c[0] - x0) * su, t[1] = v0 + (c[1] - y0) * sv;
                t[2] = u0 + (c[2] - x0) * su, t[3] = v0 + (c[3] - y0) * sv;
                std::copy(c, c + 4, p);
            }
            const auto n = static_cast<std::uint32_t>(m.positions.size() / 2);
            const auto i0 = static_cast<std::uint32_t>(m.indices.size());
            for (int v : {0, 1, 2, 2, 3, 0})
                m.indices.push_back(n + static_cast<std::uint32_t>(v));
            // Corners in the order (x0,y0) (x0,y1) (x1,y1) (x1,y0).
            for (auto [xi, yi] : {std::pair{0, 1}, std::pair{0, 3}, std::pair{2, 3}, std::pair{2, 1}}) {
                m.positions.push_back(float(p[xi])), m.positions.push_back(float(p[yi]));
                m.uvs.push_back(float(t[xi])), m.uvs.push_back(float(t[yi]));
            }
            for (int k = 0; k < 4; ++k)
                m.colors.push_back(withCorners ? cc[k] : color);
            for (int k = 0; k < 5; ++k) {
                m.words[k].insert(m.words[k].end(), 4, words[k]);
                m.used[k] = m.used[k] || words[k] != 0;
            }
            // Corner codes start with the first effect word; earlier quads read zero.
            m.cornersUsed = m.cornersUsed || (words[1] | words[2] | words[3] | words[4]) != 0;
            for (std::uint32_t code : {0x0000u, 0xFF00u, 0xFFFFu, 0x00FFu})
                m.corners.push_back(m.cornersUsed ? code : 0u);
            const std::uint8_t flag = words[0] != 0 ? 1 : 0;
            if (!m.commands.empty() && m.lastTexture == tex && m.lastFlag == flag) {
                m.commands.back().indexCount += 6;
                continue;
            }
            if (m.commands.empty() || m.lastTexture != tex) {
                UIDrawCommand bind;
                bind.kind = UIDrawCommand::BindTexture;
                bind.texture = tex;
                m.commands.push_back(bind);
            }
            UIDrawCommand draw;
            draw.firstIndex = i0;
            draw.indexCount = 6;
            draw.textFlag = flag;
            m.commands.push_back(draw);
            m.lastTexture = tex;
            m.lastFlag = flag;
        }
        ASSERT_EQ(bits(l.positions), bits(m.positions)) << "round " << round;
        ASSERT_EQ(bits(l.uvs), bits(m.uvs)) << "round " << round;
        ASSERT_EQ(l.colors, m.colors) << "round " << round;
        ASSERT_EQ(l.indices, m.indices) << "round " << round;
        std::vector<std::uint32_t>* lists[5] = {&l.glyphParams, &l.effect1, &l.effect2, &l.effect3, &l.effect4};
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(*lists[k], m.used[k] ? m.words[k] : std::vector<std::uint32_t>{}) << "round " << round << " word " << k;
        ASSERT_EQ(l.cornerCodes, m.cornersUsed ? m.corners : std::vector<std::uint32_t>{}) << "round " << round;
        ASSERT_EQ(l.CommandCount(), m.commands.size()) << "round " << round;
        for (std::size_t k = 0; k < m.commands.size(); ++k) {
            const UIDrawCommand &a = l.Commands()->commands[k], &b = m.commands[k];
            ASSERT_EQ(a.kind, b.kind) << "round " << round << " command " << k;
            if (a.kind == UIDrawCommand::BindTexture) {
                ASSERT_EQ(a.texture, b.texture) << "round " << round << " command " << k;
                continue;
            }
            ASSERT_EQ(a.firstIndex, b.firstIndex) << "round " << round << " command " << k;
            ASSERT_EQ(a.indexCount, b.indexCount) << "round " << round << " command " << k;
            ASSERT_EQ(a.textFlag, b.textFlag) << "round " << round << " command " << k;
            ASSERT_EQ(a.clipIndex, 0) << "round " << round << " command " << k;
        }
    }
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
    const UIClipShapeSet& top = r.Commands()->Sets()[r.Commands()->currentSet];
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
    const UIClipShapeSet& o = r.Commands()->Sets()[r.Commands()->currentSet];
    EXPECT_TRUE(o.hasOuter);
    EXPECT_EQ(o.count, 2);
    EXPECT_EQ(o.shapes[0], inner);
    r.SetShapeOverride(nullptr, nullptr);
    EXPECT_EQ(r.Commands()->currentSet, stackSet);
}

// Sets are found by value: equal sets (a -0 where the first had +0) are one set, and
// every one of many sets that differ in a single float keeps a set of its own, found
// again by a later lookup.
TEST(UIDrawListTest, ClipSetsAreFoundByValue) {
    UIDrawList r;
    Fresh(r);
    auto set = [](float x, int field, bool hole) {
        UIClipShapeSet s;
        s.count = 2;
        s.shapes[0] = Rounded(0, 0, 100, 100, 3);
        s.shapes[1] = Rounded(1, 1, 50, 50, 2);
        s.shapes[1].v[static_cast<std::size_t>(field)] = x;
        s.hasOuter = hole;
        if (hole)
            s.outer = Rounded(2, 2, 40, 40, 1);
        return s;
    };
    const std::uint16_t zero = r.FindOrAddClipRecord(set(0.0f, 3, false));
    EXPECT_NE(zero, 0);
    EXPECT_EQ(r.FindOrAddClipRecord(set(-0.0f, 3, false)), zero) << "-0 compares and hashes as +0";
    std::vector<std::uint16_t> first;
    for (int i = 0; i < 1200; ++i)
        first.push_back(r.FindOrAddClipRecord(set(1000.0f + static_cast<float>(i / 16), i % 16, i % 3 == 0)));
    std::vector<std::uint16_t> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "distinct sets share no index";
    for (int i = 0; i < 1200; ++i)
        ASSERT_EQ(r.FindOrAddClipRecord(set(1000.0f + static_cast<float>(i / 16), i % 16, i % 3 == 0)), first[i]) << i;
}

// A clip stack walked at random (rounded and plain pushes, pops, overrides, moves of the
// whole list): after every step the current set holds, by value, the four innermost
// rounded shapes of a stack kept apart, innermost first, and is the one set of the table
// with that value (a pop returns to the set below without a look-up, and a set built
// from the stack's digests hashes as the same set built by hand).
TEST(UIDrawListTest, TheCurrentSetFollowsTheStackThroughPushesPopsAndMoves) {
    std::mt19937 rng(124);
    std::vector<UIClipShape> pool;
    for (int i = 0; i < 6; ++i)
        pool.push_back(Rounded(float(10 * i), float(i), 40.0f + float(i), 30.0f, 1.0f + float(i % 3)));
    pool.push_back(Rounded(-0.0f, 0.0f, 40.0f, 30.0f, 1.0f)); // equal to a +0 shape in value
    pool.back().v[4] = 2.0f;
    for (int round = 0; round < 40; ++round) {
        UIDrawList r;
        Fresh(r);
        std::vector<UIClipShape> model; // the stack as pushed
        bool overridden = false;
        bool moved = false; // the current set moved with the table since the last rebuild
        for (int step = 0; step < 200; ++step) {
            const int op = std::uniform_int_distribution<int>(0, 9)(rng);
            if (op <= 3 && model.size() < 12) {
                const UIClipShape s = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
                ASSERT_TRUE(r.PushClipShape({-1000, -1000, 1000, 1000}, s));
                model.push_back(s);
                overridden = false;
                moved = false;
            } else if (op == 4 && model.size() < 12) {
                ASSERT_TRUE(r.PushClip({-1000, -1000, 1000, 1000}));
                model.push_back(UIClipShape{});
            } else if (op <= 7 && !model.empty()) {
                if (model.back().IsRounded())
                    overridden = moved = false;
                model.pop_back();
                r.PopClip();
            } else if (op == 8) {
                const UIClipShape inner = pool[1], outer = pool[2];
                r.SetShapeOverride(&inner, &outer);
                overridden = true;
            } else {
                // Moves every set of the table; the stack keeps its shapes as pushed.
                r.Transform({1.0f, 1.0f}, {0.0f, 0.0f}, {3.0f, 0.0f}, 1.0f);
                moved = true;
            }
            const std::uint16_t current = r.Commands()->currentSet;
            if (overridden && !moved) {
                ASSERT_TRUE(r.Commands()->Sets()[current].hasOuter) << round << " " << step;
                continue;
            }
            if (overridden || moved)
                continue;
            UIClipShapeSet want;
            for (auto it = model.rbegin(); it != model.rend() && want.count < UIClipShapeSet::kMaxShapes; ++it)
                if (it->IsRounded())
                    want.shapes[static_cast<std::size_t>(want.count++)] = *it;
            if (want.count == 0) {
                ASSERT_EQ(current, 0) << round << " " << step;
                continue;
            }
            ASSERT_LT(current, r.Commands()->Sets().size());
            ASSERT_TRUE(r.Commands()->Sets()[current] == want) << round << " " << step;
            ASSERT_EQ(r.FindOrAddClipRecord(want), current) << "one set of that value " << round << " " << step;
        }
    }
}

// Rounded pushes list their sets as a table kept apart lists them: in the order each
// value first appears, found again by value (float by float: a -0 is the +0, a NaN is
// never found again), innermost shape first, at most four, the shapes past the count
// neutral and no hole; once the table is full a new value gets the empty set. Shapes are
// drawn from a pool that repeats (sets found again), grows (the table's growth while
// sets are looked up) and holds zeros of both signs and a NaN.
TEST(UIDrawListTest, RoundedPushesListTheirSetsAsATableKeptApart) {
    std::mt19937 rng(1246);
    auto same = [](const std::vector<UIClipShape>& a, const std::vector<UIClipShape>& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t k = 0; k < 16; ++k)
                if (!(a[i].v[k] == b[i].v[k]))
                    return false;
        return true;
    };
    auto bitsOf = [](const UIClipShape& s) { return std::bit_cast<std::array<std::uint32_t, 16>>(s.v); };
    for (int round = 0; round < 12; ++round) {
        UIDrawList r;
        Fresh(r);
        std::vector<UIClipShape> pool;
        const int poolSize = round < 4 ? 6 : (round < 8 ? 60 : 400);
        for (int i = 0; i < poolSize; ++i) {
            UIClipShape s = Rounded(float(rng() % 50), float(rng() % 50), 20.0f + float(rng() % 9), 10.0f,
                                    1.0f + float(rng() % 4));
            if (i % 7 == 3)
                s.v[0] = -0.0f;
            if (i % 7 == 4)
                s.v[0] = 0.0f;
            if (i == 5)
                s.v[2] = std::numeric_limits<float>::quiet_NaN();
            s.v[12 + rng() % 4] = 0.5f;
            pool.push_back(s);
        }
        std::vector<std::vector<UIClipShape>> model{{}}; // set 0: the empty set
        std::vector<UIClipShape> stack;                   // rounded or plain, as pushed
        std::vector<std::size_t> setAt;                   // the set with each entry on top
        for (int step = 0; step < 3000; ++step) {
            const unsigned op = rng() % 8;
            if (op <= 4 && stack.size() < 7) {
                const UIClipShape s = op <= 3 ? pool[rng() % pool.size()] : UIClipShape{};
                ASSERT_TRUE(r.PushClipShape({-1000, -1000, 1000, 1000}, s));
                stack.push_back(s);
                // A rounded push looks its set up by value; a plain one keeps the set.
                std::size_t index = setAt.empty() ? 0 : setAt.back();
                if (s.IsRounded()) {
                    std::vector<UIClipShape> want;
                    for (auto it = stack.rbegin(); it != stack.rend() && want.size() < 4; ++it)
                        if (it->IsRounded())
                            want.push_back(*it);
                    index = 0;
                    while (index < model.size() && !same(model[index], want))
                        ++index;
                    if (index == model.size())
                        model.push_back(want);
                }
                setAt.push_back(index);
            } else if (!stack.empty()) {
                // Back to the set below.
                r.PopClip();
                stack.pop_back();
                setAt.pop_back();
            }
            ASSERT_EQ(r.Commands()->currentSet, setAt.empty() ? 0 : setAt.back()) << "round " << round << " step " << step;
        }
        const std::vector<UIClipShapeSet>& sets = r.Commands()->Sets();
        ASSERT_EQ(sets.size(), model.size()) << "round " << round;
        for (std::size_t i = 0; i < sets.size(); ++i) {
            ASSERT_EQ(sets[i].count, static_cast<std::int32_t>(model[i].size())) << i;
            ASSERT_FALSE(sets[i].hasOuter) << i;
            ASSERT_EQ(bitsOf(sets[i].outer), bitsOf(UIClipShape{})) << i;
            for (std::size_t k = 0; k < 4; ++k)
                ASSERT_EQ(bitsOf(sets[i].shapes[k]), bitsOf(k < model[i].size() ? model[i][k] : UIClipShape{}))
                    << "set " << i << " shape " << k;
        }
    }
    // A full table: a new value gets the empty set, a listed one is still found.
    UIDrawList r;
    Fresh(r);
    for (std::size_t i = 1; i < UIDrawCommands::kMaxSets; ++i) {
        ASSERT_TRUE(r.PushClipShape({-1000, -1000, 1000, 1000}, Rounded(float(i), 0.0f, 10.0f, 10.0f, 2.0f)));
        ASSERT_EQ(r.Commands()->currentSet, i);
        r.PopClip();
    }
    ASSERT_TRUE(r.PushClipShape({-1000, -1000, 1000, 1000}, Rounded(-1.0f, 0.0f, 10.0f, 10.0f, 2.0f)));
    EXPECT_EQ(r.Commands()->currentSet, 0) << "no room for another set";
    r.PopClip();
    ASSERT_TRUE(r.PushClipShape({-1000, -1000, 1000, 1000}, Rounded(700.0f, 0.0f, 10.0f, 10.0f, 2.0f)));
    EXPECT_EQ(r.Commands()->currentSet, 700);
    EXPECT_EQ(r.Commands()->Sets().size(), UIDrawCommands::kMaxSets);
}

// A list drawn again keeps its last table of sets and takes a kept set where the new build
// lists the same one at the same place: over random scripts of rounded and plain pushes,
// pops, overrides, sets added by value (counts past the table's and below zero among
// them), clipped quads and moves of the whole list, each run again on the same list after
// an edit (none, a shape changed, one whose zero changed sign or that holds a NaN, steps
// cut off or added, a read of the table midway), the reused list gives after every step
// the set a new list gives for the same script, and at the end the same commands and the
// same table bit for bit. Then moves that make two sets equal, and a full table.
TEST(UIDrawListTest, ADrawnAgainListListsTheSetsANewListLists) {
    std::mt19937 rng(1247);
    auto bitsOf = [](const UIClipShape& s) { return std::bit_cast<std::array<std::uint32_t, 16>>(s.v); };
    auto tableOf = [&](const UIDrawList& l) {
        std::vector<std::uint32_t> out;
        for (const UIClipShapeSet& set : std::as_const(*l.Commands()).Sets()) {
            out.push_back(static_cast<std::uint32_t>(set.count));
            out.push_back(set.hasOuter ? 1u : 0u);
            for (const UIClipShape& shape : set.shapes)
                for (std::uint32_t w : bitsOf(shape))
                    out.push_back(w);
            for (std::uint32_t w : bitsOf(set.outer))
                out.push_back(w);
        }
        for (const UIDrawCommand& c : l.Commands()->commands)
            out.insert(out.end(), {0xC0DEu, c.kind, c.firstIndex, c.indexCount, c.clipIndex});
        return out;
    };
    struct Step {
        int op = 0; // 0 rounded push, 1 plain push, 2 pop, 3 override, 4 add by value, 5 quad, 6 move, 7 read
        UIClipShape a, b;
        int count = 0;
        bool hole = false;
    };
    for (int round = 0; round < 30; ++round) {
        std::vector<UIClipShape> pool;
        const int poolSize = round < 10 ? 5 : 40;
        for (int i = 0; i < poolSize; ++i)
            pool.push_back(Rounded(i % 3 == 0 ? 0.0f : float(rng() % 30), float(rng() % 30), 20.0f + float(rng() % 5),
                                   10.0f, 1.0f + float(rng() % 3)));
        auto step = [&] {
            Step s;
            const unsigned k = rng() % 20;
            s.op = k < 7 ? 0 : k < 9 ? 1 : k < 14 ? 2 : k < 15 ? 3 : k < 16 ? 4 : k < 19 ? 5 : (round % 3 == 0 ? 6 : 5);
            s.a = pool[rng() % pool.size()];
            s.b = pool[rng() % pool.size()];
            s.count = static_cast<int>(rng() % 8) - 1;
            s.hole = rng() % 2 == 0;
            return s;
        };
        std::vector<Step> script;
        for (int i = 0; i < 60; ++i)
            script.push_back(step());
        UIDrawList kept;
        Fresh(kept);
        for (int pass = 0; pass < 12; ++pass) {
            if (pass > 0) {
                Step& s = script[rng() % script.size()];
                switch (rng() % 8) {
                case 0: break; // the same script again
                case 1: s.a = pool[rng() % pool.size()]; break;
                case 2: s.a.v[0] = s.a.v[0] == 0.0f && !std::signbit(s.a.v[0]) ? -0.0f : 0.0f; break;
                case 3: s.a.v[3] = std::numeric_limits<float>::quiet_NaN(); break;
                case 4: script.resize(script.size() / 2 + 1); break;
                case 5:
                    for (int i = 0; i < 20; ++i)
                        script.push_back(step());
                    break;
                case 6: {
                    Step read;
                    read.op = 7;
                    script.insert(script.begin() + static_cast<std::ptrdiff_t>(rng() % script.size()), read);
                    break;
                }
                default: script.insert(script.begin(), step()); break;
                }
            }
            UIDrawList fresh;
            Fresh(fresh);
            kept.Clear();
            int depth = 0;
            for (std::size_t i = 0; i < script.size(); ++i) {
                const Step& s = script[i];
                std::uint16_t gotKept = 0, gotFresh = 0;
                for (UIDrawList* l : {&kept, &fresh}) {
                    std::uint16_t& got = l == &kept ? gotKept : gotFresh;
                    switch (s.op) {
                    case 0:
                    case 1:
                        if (depth < 6)
                            l->PushClipShape({-500, -500, 500, 500}, s.op == 0 ? s.a : UIClipShape{});
                        break;
                    case 2:
                        if (depth > 0)
                            l->PopClip();
                        break;
                    case 3:
                        l->SetShapeOverride(s.hole ? &s.a : nullptr, &s.b);
                        l->AddClippedRect({0, 0, 10, 10}, {0, 0, 1, 1}, 7u, Tex(1));
                        l->SetShapeOverride(nullptr, nullptr);
                        break;
                    case 4: {
                        UIClipShapeSet set;
                        set.count = s.count;
                        for (int k = 0; k < 4; ++k)
                            set.shapes[static_cast<std::size_t>(k)] = k % 2 == 0 ? s.a : s.b;
                        set.hasOuter = s.hole;
                        set.outer = s.b;
                        got = l->FindOrAddClipRecord(set);
                        break;
                    }
                    case 5: l->AddClippedRect({1, 1, 9, 9}, {0, 0, 1, 1}, 3u, Tex(1 + static_cast<int>(i % 2))); break;
                    case 6: l->Transform({1.5f, 0.5f}, {3, 4}, {1, -2}, 1.0f); break;
                    default: got = static_cast<std::uint16_t>(std::as_const(*l->Commands()).Sets().size()); break;
                    }
                }
                if (s.op == 0 || s.op == 1)
                    depth += depth < 6 ? 1 : 0;
                if (s.op == 2)
                    depth -= depth > 0 ? 1 : 0;
                ASSERT_EQ(gotKept, gotFresh) << "round " << round << " pass " << pass << " step " << i;
                ASSERT_EQ(kept.Commands()->currentSet, fresh.Commands()->currentSet)
                    << "round " << round << " pass " << pass << " step " << i;
            }
            ASSERT_EQ(tableOf(kept), tableOf(fresh)) << "round " << round << " pass " << pass;
        }
    }

    // Moves that make two sets one value: the next build lists them once, as a new list does.
    UIDrawList kept;
    Fresh(kept);
    kept.PushClipShape({-10, -10, 10, 10}, Rounded(1e-30f, 0, 5, 5, 2));
    kept.PopClip();
    kept.PushClipShape({-10, -10, 10, 10}, Rounded(2e-30f, 0, 5, 5, 2));
    kept.PopClip();
    kept.Transform({1e-20f, 1.0f}, {0, 0}, {0, 0}, 1.0f);
    const std::vector<UIClipShapeSet>& moved = std::as_const(*kept.Commands()).Sets();
    ASSERT_EQ(moved.size(), 3u);
    ASSERT_EQ(bitsOf(moved[1].shapes[0]), bitsOf(moved[2].shapes[0])) << "the move made them one value";
    const UIClipShape one = moved[1].shapes[0];
    ASSERT_TRUE(one.IsRounded());
    kept.Clear();
    for (int i = 0; i < 2; ++i) {
        kept.PushClipShape({-10, -10, 10, 10}, one);
        EXPECT_EQ(kept.Commands()->currentSet, 1) << i;
        kept.PopClip();
    }
    EXPECT_EQ(std::as_const(*kept.Commands()).Sets().size(), 2u);

    // A zero whose sign changed is a set of other bits: the build lists the new bits.
    for (const float zero : {0.0f, -0.0f}) {
        kept.Clear();
        kept.PushClipShape({-10, -10, 10, 10}, Rounded(zero, 0, 5, 5, 2));
        kept.PopClip();
        kept.Clear();
        kept.PushClipShape({-10, -10, 10, 10}, Rounded(-zero, 0, 5, 5, 2));
        ASSERT_EQ(kept.Commands()->currentSet, 1);
        EXPECT_EQ(std::signbit(std::as_const(*kept.Commands()).Sets()[1].shapes[0].v[0]), !std::signbit(zero));
        kept.PopClip();
        UIClipShapeSet set;
        set.count = 1;
        set.shapes[0] = Rounded(zero, 0, 5, 5, 2);
        kept.Clear();
        ASSERT_EQ(kept.FindOrAddClipRecord(set), 1);
        kept.Clear();
        set.shapes[0].v[0] = -zero;
        ASSERT_EQ(kept.FindOrAddClipRecord(set), 1);
        EXPECT_EQ(std::signbit(std::as_const(*kept.Commands()).Sets()[1].shapes[0].v[0]), !std::signbit(zero));
    }

    // A full table drawn again: the same sets, a new value gets the empty set.
    kept.Clear();
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 1; i < UIDrawCommands::kMaxSets; ++i) {
            ASSERT_TRUE(kept.PushClipShape({-1000, -1000, 1000, 1000}, Rounded(float(i), 0.0f, 10.0f, 10.0f, 2.0f)));
            ASSERT_EQ(kept.Commands()->currentSet, i);
            kept.PopClip();
        }
        ASSERT_TRUE(kept.PushClipShape({-1000, -1000, 1000, 1000}, Rounded(-1.0f, 0.0f, 10.0f, 10.0f, 2.0f)));
        EXPECT_EQ(kept.Commands()->currentSet, 0) << "no room for another set";
        kept.PopClip();
        ASSERT_TRUE(kept.PushClipShape({-1000, -1000, 1000, 1000}, Rounded(700.0f, 0.0f, 10.0f, 10.0f, 2.0f)));
        EXPECT_EQ(kept.Commands()->currentSet, 700);
        kept.PopClip();
        kept.Clear();
    }
}

// A plain clip that PlainClipKeeps says leaves the clip as it stands may be left out with
// its pop: over random walks of rounded and plain pushes (rectangles that cover the clip,
// cut into it, share its edges with zeros of either sign, or miss it), pops, overrides,
// moves of the whole list and clipped quads between them, a list that leaves such pushes
// out ends every step with the same clip, flag and set, and the same vertices, indices,
// commands and set table, as one that makes every push.
// A list drawn again takes a kept set for a rounded push only when the push is that set's
// own: the same shape over a stack of the same set. Each case draws one script, then
// another on the same list; after every step of the second, the list's set must hold the
// rounded shapes of the stack as a model of the pushes gives them (innermost first, four
// at most), and the indexes and the table must be those of a new list given the second
// script alone. Steps: a letter pushes that rounded shape, 'p' a plain clip, '-' pops.
TEST(UIDrawListTest, ADrawnAgainListTakesAKeptSetOnlyForItsOwnStack) {
    const std::map<char, UIClipShape> shapes{
        {'A', Rounded(0, 0, 50, 40, 4)}, {'B', Rounded(5, 0, 50, 40, 4)}, {'C', Rounded(0, 5, 30, 40, 2)},
        {'D', Rounded(9, 9, 20, 20, 3)}, {'E', Rounded(1, 2, 60, 60, 6)}, {'F', Rounded(3, 3, 10, 10, 1)},
        {'Z', Rounded(-0.0f, 0, 50, 40, 4)}};
    struct Case {
        const char* what;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"the same script", "A-B-AD", "A-B-AD"},
        {"the pushed shape over another set listed before", "A-B-AD", "A-BD"},
        {"the pushed shape over the other set through a plain clip", "A-B-ApD", "A-BpD"},
        {"the kept set's stack through a plain clip", "ApD", "AD"},
        {"a set over four rounded shapes keeps the inner three", "ABCEF", "ABCEF"},
        {"over four, the outermost shape differs", "ABCEF", "DBCEF"},
        {"over four, an inner one differs", "ABCEF", "ABDEF"},
        {"a zero's sign below", "AD", "ZD"},
        {"the same shape pushed twice on one stack", "AA-A", "AAA"},
        {"a pop back to a kept set, then a push over it", "AB-C--D", "AB-C-D"},
        {"an added step before", "AD", "BAD"},
    };
    for (const Case& c : cases) {
        UIDrawList kept;
        Fresh(kept);
        auto draw = [&](UIDrawList& l, const char* script, std::vector<std::uint16_t>* got,
                        std::vector<std::vector<const UIClipShape*>>* want) {
            std::vector<const UIClipShape*> stack; // nullptr for a plain clip
            for (const char* k = script; *k != '\0'; ++k) {
                if (*k == '-') {
                    l.PopClip();
                    stack.pop_back();
                } else {
                    const UIClipShape* s = *k == 'p' ? nullptr : &shapes.at(*k);
                    ASSERT_TRUE(l.PushClipShape({-500, -500, 500, 500}, s != nullptr ? *s : UIClipShape{})) << c.what;
                    stack.push_back(s);
                }
                if (got != nullptr)
                    got->push_back(l.Commands()->currentSet);
                if (want != nullptr) {
                    std::vector<const UIClipShape*> inner;
                    for (auto it = stack.rbegin(); it != stack.rend() && inner.size() < 4; ++it)
                        if (*it != nullptr)
                            inner.push_back(*it);
                    want->push_back(inner);
                }
            }
        };
        draw(kept, c.first, nullptr, nullptr);
        kept.Clear();
        std::vector<std::uint16_t> gotKept, gotFresh;
        std::vector<std::vector<const UIClipShape*>> want;
        draw(kept, c.second, &gotKept, &want);
        UIDrawList fresh;
        Fresh(fresh);
        draw(fresh, c.second, &gotFresh, nullptr);
        EXPECT_EQ(gotKept, gotFresh) << c.what;
        const std::vector<UIClipShapeSet>& sets = std::as_const(*kept.Commands()).Sets();
        const std::vector<UIClipShapeSet>& freshSets = std::as_const(*fresh.Commands()).Sets();
        ASSERT_EQ(sets.size(), freshSets.size()) << c.what;
        for (std::size_t i = 0; i < gotKept.size(); ++i) {
            ASSERT_LT(gotKept[i], sets.size()) << c.what << " step " << i;
            const UIClipShapeSet& set = sets[gotKept[i]];
            ASSERT_EQ(set.count, static_cast<std::int32_t>(want[i].size())) << c.what << " step " << i;
            EXPECT_FALSE(set.hasOuter) << c.what << " step " << i;
            for (std::size_t k = 0; k < want[i].size(); ++k)
                EXPECT_EQ(std::memcmp(set.shapes[k].v.data(), want[i][k]->v.data(), sizeof(float) * 16), 0)
                    << c.what << " step " << i << " shape " << k;
        }
        for (std::size_t i = 0; i < sets.size(); ++i) {
            EXPECT_EQ(sets[i].count, freshSets[i].count) << c.what << " set " << i;
            for (std::size_t k = 0; k < 4; ++k)
                EXPECT_EQ(std::memcmp(sets[i].shapes[k].v.data(), freshSets[i].shapes[k].v.data(), sizeof(float) * 16), 0)
                    << c.what << " set " << i << " shape " << k;
        }
    }
}

TEST(UIDrawListTest, APlainClipThatKeepsTheClipMayBeLeftOut) {
    std::mt19937 rng(1242);
    const std::vector<float> edges{-0.0f, 0.0f, 10.0f, 10.5f, 40.0f, 100.0f, -20.0f, 200.0f, 64.0f};
    auto edge = [&] { return edges[rng() % edges.size()]; };
    auto rect = [&] {
        float x0 = edge(), y0 = edge(), x1 = edge(), y1 = edge();
        if (x1 < x0)
            std::swap(x0, x1);
        if (y1 < y0)
            std::swap(y0, y1);
        return UIRect{x0, y0, x1, y1};
    };
    auto words = [](const UIDrawList& l) {
        std::vector<std::uint32_t> out;
        for (const std::vector<float>* v : {&l.positions, &l.uvs})
            for (float f : *v)
                out.push_back(std::bit_cast<std::uint32_t>(f));
        for (const std::vector<std::uint32_t>* v : {&l.colors, &l.glyphParams, &l.effect1, &l.cornerCodes, &l.indices})
            out.insert(out.end(), v->begin(), v->end());
        for (const UIDrawCommand& c : l.Commands()->commands)
            out.insert(out.end(), {c.kind, c.firstIndex, c.indexCount, c.textFlag, c.clipIndex,
                                   static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(c.texture))});
        for (const UIClipShapeSet& set : l.Commands()->Sets()) {
            out.push_back(static_cast<std::uint32_t>(set.count) | (set.hasOuter ? 0x100u : 0u));
            for (const UIClipShape& shape : set.shapes)
                for (float f : shape.v)
                    out.push_back(std::bit_cast<std::uint32_t>(f));
        }
        return out;
    };
    int left = 0, made = 0;
    for (int round = 0; round < 60; ++round) {
        UIDrawList all, some;
        Fresh(all);
        Fresh(some);
        for (UIDrawList* l : {&all, &some})
            ASSERT_TRUE(l->PushClip({0, 0, 100, 64}));
        std::vector<bool> leftOut; // per push of `all`: whether `some` left it out
        for (int step = 0; step < 150; ++step) {
            const int op = static_cast<int>(rng() % 10);
            if (op <= 3 && leftOut.size() < 12) {
                const UIRect r = rect();
                const bool keeps = some.PlainClipKeeps(r);
                const bool pushed = all.PushClip(r);
                if (keeps) {
                    ASSERT_TRUE(pushed) << round << " " << step;
                    ++left;
                } else {
                    ASSERT_EQ(some.PushClip(r), pushed) << round << " " << step;
                    made += pushed;
                }
                if (pushed)
                    leftOut.push_back(keeps);
            } else if (op == 4 && leftOut.size() < 12) {
                const UIRect r = rect();
                const UIClipShape shape = Rounded(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0, 1.0f + float(rng() % 3));
                const bool pushed = all.PushClipShape(r, shape);
                ASSERT_EQ(some.PushClipShape(r, shape), pushed);
                if (pushed)
                    leftOut.push_back(false);
            } else if (op <= 6 && !leftOut.empty()) {
                all.PopClip();
                if (!leftOut.back())
                    some.PopClip();
                leftOut.pop_back();
            } else if (op == 7) {
                const UIClipShape inner = Rounded(0, 0, 50, 30, 2), outer = Rounded(1, 1, 48, 28, 2);
                const bool withInner = rng() % 2 == 0;
                for (UIDrawList* l : {&all, &some})
                    l->SetShapeOverride(withInner ? &inner : nullptr, &outer);
            } else if (op == 8) {
                for (UIDrawList* l : {&all, &some})
                    l->Transform({1.0f, 1.0f}, {0.0f, 0.0f}, {2.0f, 1.0f}, 1.0f);
            } else {
                const UIRect r = rect();
                for (UIDrawList* l : {&all, &some})
                    l->AddClippedRect(r, {0, 0, 1, 1}, 0xFF00FF00u + static_cast<std::uint32_t>(step), Tex(1 + step % 2));
            }
            using Words = std::array<std::uint32_t, 4>;
            ASSERT_EQ(std::bit_cast<Words>(all.clipRect), std::bit_cast<Words>(some.clipRect)) << round << " " << step;
            ASSERT_EQ(all.IsClippedAway(), some.IsClippedAway()) << round << " " << step;
            ASSERT_EQ(all.Commands()->currentSet, some.Commands()->currentSet) << round << " " << step;
        }
        const UIRect r{-0.0f, 0.0f, 200.0f, 200.0f};
        for (UIDrawList* l : {&all, &some})
            l->AddClippedRect(r, {0, 0, 1, 1}, 0xFFFFFFFFu, Tex(3));
        ASSERT_EQ(words(all), words(some)) << round;
    }
    EXPECT_GT(left, 100) << "pushes left out";
    EXPECT_GT(made, 100) << "pushes made";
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
    const UIClipShapeSet& moved = dst.Commands()->Sets()[sets[0]];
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
    EXPECT_EQ(dst.Commands()->Sets().size(), 1u);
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
