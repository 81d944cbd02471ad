// The debug lines object and the colour packer.
#include "Studio/Korvane/LinesObject.h"

#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/RenderObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace yq::studio {
namespace {

using V = LinesObject::Vertex;

// The cases feed lines and shapes to a LinesObject and read them back with GetLine, which returns
// false past the last line, so the helper here needs no count. Positions come back in metres,
// where 8192 world units are 1 m. Most cases attach no front end and look only at the stored
// lines. One attaches the Null back end to follow the dirty mark, which stands for lines awaiting
// upload, through a skipped and a drawn frame. The last case checks the bare RenderObject base.
std::vector<std::pair<V, V>> Lines(const LinesObject& o) {
    std::vector<std::pair<V, V>> out;
    V a{}, b{};
    std::int32_t life = 0;
    for (std::int32_t i = 0; o.GetLine(i, a, b, life); ++i)
        out.push_back({a, b});
    return out;
}

TEST(LinesObject, CapacityDoublesAndExpiryMovesTheLastLine) {
    LinesObject lines(20000);
    for (int i = 0; i < 20001; ++i)
        lines.AddLine(Vec3f(float(i), 0, 0), Vec3f(float(i), 1, 0), Colorf::White, Colorf::White, i == 0 ? 0 : 50);
    EXPECT_EQ(lines.Capacity(), 40000);
    EXPECT_EQ(lines.Count(), 20001);
    EXPECT_EQ(lines.DirtyMark(), 20001);

    // Line 0 expires; the last line takes its slot.
    lines.Expire(10);
    EXPECT_EQ(lines.Count(), 20000);
    V a{}, b{};
    std::int32_t life = 0;
    ASSERT_TRUE(lines.GetLine(0, a, b, life));
    // Slot 0 now holds the line added at x = 20000, so an index taken before Expire may name
    // another line afterwards. Its lifetime went from 50 to 40.
    EXPECT_EQ(a.position[0], 20000.0f);
    EXPECT_EQ(life, 40);
    lines.Expire(40);
    EXPECT_EQ(lines.Count(), 0) << "a lifetime reached exactly is over";
    EXPECT_FALSE(lines.GetLine(0, a, b, life));
}

TEST(LinesObject, ColoursAreClampedAndWorldUnitsScaled) {
    LinesObject lines(4);
    lines.AddLine(Vec3f(0, 0, 0), Vec3f(1, 1, 1), Colorf(1.5f, -0.5f, 0.5f, 1.0f), Colorf(0, 0, 0, 0), 10);
    // The world-unit form divides by 8192: 8192 gives 1, -16384 gives -2 and 4096 gives 0.5. The
    // divisor is a power of two, so the results can be compared exactly.
    lines.AddLineWorldUnits(Vec3f(8192, -16384, 0), Vec3f(0, 0, 4096), Colorf::White, Colorf::White, 10);
    const auto l = Lines(lines);
    ASSERT_EQ(l.size(), 2u);
    // Clamped, not cut to the low 8 bits of truncate(c * 255) (which would give 1.5 the
    // unrelated 126 and turn an overshoot of 1.004 black): recorded as a mend.
    EXPECT_EQ(l[0].first.colour[0], 255);
    EXPECT_EQ(l[0].first.colour[1], 0);
    // 0.5 * 255 is 127.5, and the fraction is dropped rather than rounded up to 128.
    EXPECT_EQ(l[0].first.colour[2], 127);
    EXPECT_EQ(l[0].first.colour[3], 255);
    EXPECT_EQ(l[0].second.colour[3], 0);
    EXPECT_EQ(l[1].first.position[0], 1.0f);
    EXPECT_EQ(l[1].first.position[1], -2.0f);
    EXPECT_EQ(l[1].second.position[2], 0.5f);
}

TEST(LinesObject, Shapes) {
    struct Case {
        const char* what;
        std::function<void(LinesObject&)> draw;
        std::int32_t lines;
    } cases[] = {
        {"grid of 4 divisions", [](LinesObject& o) { o.AddGrid(0, 2, 4, Colorf::White, 1); }, 10},
        {"box", [](LinesObject& o) {
             const float box[6] = {0, 0, 0, 8192, 8192, 8192};
             o.AddBox(box, 0, Colorf::Red, 1);
         }, 12},
        // Detail 1: 5 bands, 10 segments; band 0 has no parallel.
        {"whole sphere", [](LinesObject& o) {
             const float s[4] = {0, 0, 0, 8192};
             o.AddSphere(s, Colorf::White, 1, 1, true, true);
         }, 5 * 10 + 4 * 10},
        {"first half with its closing ring", [](LinesObject& o) {
             const float s[4] = {0, 0, 0, 8192};
             o.AddSphere(s, Colorf::White, 1, 1, true, false);
         }, 2 * 10 + 1 * 10 + 10},
        {"capsule", [](LinesObject& o) {
             const float c[8] = {0, 0, 0, 0, 1, 0, 8192, 4096};
             o.AddCapsule(c, Colorf::White, 1, 1);
         }, 10 + (3 * 10 + 3 * 10) + (2 * 10 + 10 + 10)},
    };
    // Each case draws more than the 8 lines the object starts with, so the counts also show that
    // no line is lost while it grows.
    for (const Case& c : cases) {
        LinesObject o(8);
        c.draw(o);
        EXPECT_EQ(o.Count(), c.lines) << c.what;
    }

    LinesObject grid(8);
    grid.AddGrid(0, 2, 4, Colorf::White, 1);
    std::set<float> at;
    // Equal x at both ends picks the lines that run across x. The set drops repeats, so a missing
    // or misplaced line shows: half size 2 in 4 divisions gives steps of 1.
    for (const auto& [a, b] : Lines(grid))
        if (a.position[0] == b.position[0])
            at.insert(a.position[0]);
    EXPECT_EQ(at, (std::set<float>{-2, -1, 0, 1, 2}));

    // A capsule along y: its side lines run parallel to y, at the radius.
    LinesObject capsule(8);
    const float c[8] = {0, 0, 0, 0, 1, 0, 8192, 4096};
    capsule.AddCapsule(c, Colorf::White, 1, 1);
    // Entry 0 is a side line only because AddCapsule adds its side lines before the caps.
    const auto side = Lines(capsule)[0];
    EXPECT_NEAR(side.second.position[1] - side.first.position[1], 1.0f, 1e-5f);
    EXPECT_NEAR(std::hypot(side.first.position[0], side.first.position[2]), 0.5f, 1e-5f);
}

TEST(LinesObject, WithoutAFrontEndNothingDrawsAndMemoryIsCounted) {
    LinesObject lines(16);
    EXPECT_FALSE(lines.Update(0)) << "no view to prepare";
    lines.AddLine(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Colorf::White, Colorf::White, 5);
    EXPECT_TRUE(lines.Render());
    EXPECT_EQ(lines.GetVertexBuffer(), nullptr);
    // The bound follows the capacity of 16, not the one line held: two vertices and one lifetime
    // for each slot.
    EXPECT_GE(lines.GetMemoryUsage(), sizeof(LinesObject) + 16 * 2 * sizeof(V) + 16 * sizeof(std::int32_t));
    lines.enabled = false;
    EXPECT_TRUE(lines.Render());
}

TEST(LinesObject, TheFrontEndsSkipFlagHoldsTheUploadBack) {
    render::BackendNull backend{render::BackendParams{}};
    render::PreRender pre;
    pre.AttachBackend(&backend);
    {
        // The inner scope destroys the lines object, already parted from its context, before the
        // back end is detached.
        LinesObject lines(4);
        lines.SetContext(&pre);
        lines.AddLine(Vec3f(0, 0, 0), Vec3f(1, 0, 0), Colorf::White, Colorf::White, 5);
        lines.AddLine(Vec3f(0, 1, 0), Vec3f(1, 1, 0), Colorf::White, Colorf::White, 5);
        pre.renderSkipFlag = true;
        EXPECT_TRUE(lines.Render());
        EXPECT_EQ(lines.DirtyMark(), 2) << "a skipped frame uploads nothing";
        EXPECT_EQ(lines.GetVertexBuffer(), nullptr);
        pre.renderSkipFlag = false;
        lines.Render();
        EXPECT_EQ(lines.DirtyMark(), 0) << "the next drawn frame uploads both lines";
        ASSERT_NE(lines.GetVertexBuffer(), nullptr);
        lines.SetContext(nullptr);
    }
    pre.AttachBackend(nullptr);
}

TEST(RenderObjectBase, Defaults) {
    struct Plain : render::RenderObject {
        Plain() : render::RenderObject(std::string()) {}
        const render::VertexBuffer* GetVertexBuffer() override { return nullptr; }
    } o;
    EXPECT_TRUE(o.enabled);
    EXPECT_FALSE(o.scissorEnabled);
    EXPECT_EQ(o.scissor->width, 0);
    EXPECT_EQ(o.viewport->width, 0);
    EXPECT_EQ(o.localToWorld, Mat4f::Identity());
    EXPECT_EQ(o.GetMemoryUsage(), sizeof(Plain)) << "an empty name adds nothing";
    o.name = std::string(100, 'n');
    // Only a lower bound, since a string may reserve more than its 100 characters.
    EXPECT_GE(o.GetMemoryUsage(), sizeof(Plain) + 100);
    EXPECT_FALSE(o.PrepareView(0)) << "no front end";
    EXPECT_TRUE(o.Render());
}

} // namespace
} // namespace yq::studio
