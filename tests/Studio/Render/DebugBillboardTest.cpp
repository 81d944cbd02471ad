// Debug shapes and billboards: shape limits and ageing, instance order and
// re-uploads, the draws per kind and style; sphere ageing and slot reuse,
// billboards drawn farthest first, and the textured billboards' material left
// without a texture.

#include "Render/Backend/Null/BackendNull.h"
#include "Render/PreRender/PreRender.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Resources/Textures/Texture.h"
#include "Studio/Render/BillboardObjects.h"
#include "Studio/Render/DebugObject.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace yq;
using namespace yq::studio;

TEST(DebugObject, LimitsCountBothStylesOfAKind) {
    DebugObject d(nullptr);
    // The flag picks the solid list when true, so each list takes 1000 boxes and neither reaches
    // 2000 alone. The refusals that follow can only come from a limit on the sum of the two.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(d.AddBox({0, 0, 0}, 1.0f, i % 2 == 0));
    EXPECT_FALSE(d.AddBox({0, 0, 0}, 1.0f, true)); // 2000 in the two lists
    EXPECT_FALSE(d.AddBox({0, 0, 0}, 1.0f, false));
    EXPECT_EQ(d.wireBoxes.size() + d.solidBoxes.size(), 2000u);
    EXPECT_TRUE(d.AddSphere({0, 0, 0}, 1.0f, false)); // spheres count apart
}

TEST(DebugObject, Ageing) {
    DebugObject d(nullptr);
    struct Case {
        std::int32_t lifetime;
        int survives; // updates survived
    };
    // The figures fit a check before the subtraction: an update removes a box whose lifetime is
    // already negative, otherwise takes 16 off it. 15 becomes -1 and goes on the second update; 16
    // becomes 0, then -16, and goes on the third; 40 runs 24, 8, -8 and goes on the fourth.
    for (const Case& c : {Case{0, 1}, Case{15, 1}, Case{16, 2}, Case{40, 3}}) {
        d.wireBoxes.clear();
        d.AddBox({0, 0, 0}, {1, 1, 1}, Mat4f::Identity(), c.lifetime, false);
        int updates = 0;
        // The cap of 100 ends the loop when a box never ages out, so that a broken ageing rule
        // fails the count below instead of hanging the test.
        while (!d.wireBoxes.empty() && updates < 100) {
            d.Update();
            ++updates;
        }
        EXPECT_EQ(updates, c.survives + 1) << c.lifetime;
    }
    // Removal keeps the survivors' order and marks the kind dirty.
    d.boxesDirty = d.spheresDirty = false;
    d.AddBox({1, 0, 0}, {1, 1, 1}, Mat4f::Identity(), 100, false);
    d.AddBox({2, 0, 0}, {1, 1, 1}, Mat4f::Identity(), -1, false);
    d.AddBox({3, 0, 0}, {1, 1, 1}, Mat4f::Identity(), 100, false);
    // Cleared once more after the three adds, so that the flag found set below can only come from
    // the removal in Update.
    d.boxesDirty = false;
    // The middle box starts at -1 and goes at once. The other two drop from 100 to 84, and the box
    // at x = 3 closes up to index 1.
    d.Update();
    ASSERT_EQ(d.wireBoxes.size(), 2u);
    EXPECT_EQ(d.wireBoxes[1].position.x, 3.0f);
    EXPECT_EQ(d.wireBoxes[0].lifetime, 84);
    EXPECT_TRUE(d.boxesDirty);
    EXPECT_FALSE(d.spheresDirty);
}

// The index lists must stay within the vertex arrays they point into: 8 box corners, and 144
// sphere vertices laid out as 9 rings of 16. Of the 1248 sphere indices the wire draw takes the
// first 480; the 768 left equal 8 bands of 16 quads at 6 indices each.
TEST(DebugObject, Geometry) {
    const auto& box = DebugObject::BoxIndices();
    for (std::uint16_t i : box)
        EXPECT_LT(i, 8);
    const auto& sphereIdx = DebugObject::SphereIndices();
    ASSERT_EQ(sphereIdx.size(), 1248u);
    for (std::uint16_t i : sphereIdx)
        EXPECT_LT(i, 144);
    const auto& v = DebugObject::SphereVertices();
    ASSERT_EQ(v.size(), 144u);
    EXPECT_NEAR(v[0].y, 0.5f, 1e-6); // the north pole ring
    // Ring 8 is the last of the nine and lies at the south pole. The sphere has a radius of 0.5
    // before scaling.
    EXPECT_NEAR(v[16 * 8].y, -0.5f, 1e-6);
    // Ring 4 is halfway down, and vertex 4 of 16 is a quarter turn, which puts the whole radius on
    // x.
    EXPECT_NEAR(v[16 * 4 + 4].x, 0.5f, 1e-6); // the equator at 90 degrees
}

TEST(DebugTextObject, KeysFollowTheLargestAndTheFrameDropsTheTexts) {
    DebugTextObject t(nullptr);
    EXPECT_EQ(t.AddText({1, 2, 3}, "a", 7, 0x11223344u), 0);
    EXPECT_EQ(t.AddText({0, 0, 0}, "b", 0, 0), 1);
    EXPECT_EQ(t.AddText({0, 0, 0}, "c", 0, 0), 2);
    EXPECT_TRUE(t.changed);
    const DebugTextObject::Entry& e = t.Entries().at(0);
    EXPECT_EQ(e.flag, 7);
    EXPECT_EQ(e.position.z, 3.0f);
    EXPECT_EQ(e.color, 0x11223344u);
    EXPECT_EQ(e.text, "a");
    // Keys are never reused while a larger one exists.
    EXPECT_TRUE(t.RemoveText(1));
    EXPECT_FALSE(t.RemoveText(1));
    // Keys 0 and 2 are left, so the next is 2 + 1 = 3. The gap at 1 is not filled.
    EXPECT_EQ(t.AddText({0, 0, 0}, "d", 0, 0), 3);
    EXPECT_TRUE(t.RemoveText(3));
    EXPECT_TRUE(t.RemoveText(2));
    // With 3 and 2 gone the largest key is 0, so 1 is handed out a second time. A key kept after
    // its text was removed may therefore come to name another text.
    EXPECT_EQ(t.AddText({0, 0, 0}, "e", 0, 0), 1);
    // The next frame's update drops them; keys start again at 0.
    t.changed = false;
    t.Update();
    EXPECT_TRUE(t.Entries().empty());
    EXPECT_TRUE(t.changed);
    EXPECT_EQ(t.AddText({0, 0, 0}, "f", 0, 0), 0);
}

TEST(DebugTextObject, RefusalsAndBounds) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    DebugTextObject t(nullptr);
    // Each position has its bad value in a different component, so a check that skips one axis
    // fails here. Refusal is reported as -1, which is no valid key.
    for (const Vec3f& p : {Vec3f(nan, 0, 0), Vec3f(0, inf, 0), Vec3f(0, 0, -inf)})
        EXPECT_EQ(t.AddText(p, "x", 0, 0), -1);
    EXPECT_TRUE(t.Entries().empty());
    // A text is cut at its limit; the entries are bounded until the next frame.
    EXPECT_EQ(t.AddText({0, 0, 0}, std::string(5000, 'x'), 0, 0), 0);
    EXPECT_EQ(t.Entries().at(0).text.size(), DebugTextObject::kMaxTextBytes);
    // Starts at 1 because the cut text already holds key 0. The loop fills the object to exactly
    // kMaxEntries, with keys running up to kMaxEntries - 1.
    for (std::size_t i = 1; i < DebugTextObject::kMaxEntries; ++i)
        ASSERT_EQ(t.AddText({0, 0, 0}, "y", 0, 0), std::int32_t(i));
    EXPECT_EQ(t.AddText({0, 0, 0}, "z", 0, 0), -1);
    EXPECT_EQ(t.Entries().size(), DebugTextObject::kMaxEntries);
    t.Update();
    EXPECT_EQ(t.AddText({0, 0, 0}, "z", 0, 0), 0);
    struct Case {
        std::array<float, 4> rgba;
        // Red sits in the lowest byte and alpha in the highest. The second case packs 2 as 0xff,
        // -1 as 0, 0.5 as 127 (127.5 cut, not rounded) and NaN as 0, giving 0x007f00ff.
        std::uint32_t word;
    } colours[] = {{{1, 0, 0, 1}, 0xff0000ffu}, {{2, -1, 0.5f, nan}, 0x007f00ffu}, {{0, 0, 1, 0}, 0x00ff0000u}};
    for (const Case& c : colours)
        EXPECT_EQ(DebugTextObject::PackColor(c.rgba), c.word);
}

// Gives each drawing test a PreRender on the null back end with a single view, so that
// PrepareView(0) and Render have a view to work on without a GPU.
class DrawTest : public ::testing::Test {
protected:
    DrawTest() {
        rendertest::RegisterTypesOnce();
        pre.AttachBackend(&backend);
        pre.CurrentViews().assign(1, render::ViewRecord{});
        auto& v = pre.CurrentViews()[0].viewport;
        v[2] = 64, v[3] = 48;
    }
    // Detaches before any member is destroyed. Members go in reverse order of declaration, so pre
    // dies before backend and never outlives what it was attached to.
    ~DrawTest() override { pre.AttachBackend(nullptr); }
    render::BackendNull backend{render::BackendParams{}};
    render::PreRender pre;
};

// Draws are listed boxes before spheres and wire before solid, and an empty combination is left
// out. The two styles of a kind share one instance list with the wire ones first, so a solid
// draw's firstInstance equals the number of wire instances.
TEST_F(DrawTest, DebugDrawsOnePerKindAndStyle) {
    DebugObject d(&pre);
    d.material = nullptr; // no built-in material in this test: the draw list is still made
    EXPECT_TRUE(d.Render());
    EXPECT_TRUE(d.LastDraws().empty());
    d.AddSphere({0, 0, 0}, 1.0f, false);
    d.AddSphere({0, 0, 0}, 1.0f, true);
    d.AddSphere({0, 0, 0}, 1.0f, true);
    d.Render();
    ASSERT_EQ(d.LastDraws().size(), 2u); // only spheres: no box draw
    EXPECT_EQ(d.LastDraws()[0].indexCount, 480u);
    EXPECT_EQ(d.LastDraws()[1].firstIndex, 480u);
    EXPECT_EQ(d.LastDraws()[1].firstInstance, 1u);
    EXPECT_EQ(d.LastDraws()[1].instanceCount, 2u);
    // Taken after the first upload and compared after a second Render with no change between,
    // which shows that clean instance data is not sent again.
    const int uploads = d.sphereUploads;
    d.Render();
    EXPECT_EQ(d.sphereUploads, uploads); // nothing changed: no upload
    // A lifetime of -1 still lets the box be drawn now, but the next Update removes it.
    d.AddBox({0, 0, 0}, {1, 1, 1}, Mat4f::Identity(), -1, false);
    d.AddBox({0, 0, 0}, 1.0f, true);
    d.Render();
    ASSERT_EQ(d.LastDraws().size(), 4u);
    EXPECT_EQ(d.LastDraws()[1].firstInstance, 1u); // after the one wire box
    d.Update();                                     // the wire box goes
    d.Render();
    ASSERT_EQ(d.LastDraws().size(), 3u);
    EXPECT_EQ(d.LastDraws()[0].topology, render::PrimitiveTopology::Triangles);
    EXPECT_EQ(d.LastDraws()[0].firstInstance, 0u); // the solid box moved up
    d.enabled = false;
    d.Render();
    EXPECT_TRUE(d.LastDraws().empty());
}

TEST_F(DrawTest, DebugTextsAreRecordedAsLabelsOfTheFrame) {
    DebugTextObject t(&pre);
    EXPECT_TRUE(t.Render());
    EXPECT_TRUE(t.LastLabels().empty());
    t.AddText({1.5f, 0, -2}, "Node 12", 0, DebugTextObject::PackColor({1, 1, 0, 1}));
    t.AddText({0, 0.25f, 0}, "2.00 m", 0, 0);
    EXPECT_TRUE(t.Render());
    EXPECT_EQ(t.LastLabels(),
              (std::vector<std::string>{"Node 12 @ (1.50, 0.00, -2.00)", "2.00 m @ (0.00, 0.25, 0.00)"}));
    EXPECT_FALSE(t.changed);
    t.enabled = false;
    t.Render();
    // Disabling empties the label list only. The entries stay, which is why both labels are back
    // once the object is enabled again.
    EXPECT_TRUE(t.LastLabels().empty());
    // The frame's texts dropped: the next render leaves no labels of the last one.
    t.enabled = true;
    EXPECT_TRUE(t.Render());
    EXPECT_EQ(t.LastLabels().size(), 2u);
    t.Update();
    ASSERT_TRUE(t.Entries().empty());
    EXPECT_TRUE(t.Render());
    EXPECT_TRUE(t.LastLabels().empty());
}

TEST_F(DrawTest, SphereAgeingAndSlotReuse) {
    BillboardSphereObject s(&pre, "spheres");
    EXPECT_EQ(s.GetVertexBuffer(), nullptr);
    s.AddSphere({0, 0, 0}, 1, {1, 0, 0, 1}, false, 0);
    s.AddSphere({1, 0, 0}, 1, {1, 0, 0, 1}, false, 2147483647);
    s.AddSphere({2, 0, 0}, 1, {1, 0, 0, 1}, true, 2147483647);
    // Unlike the debug boxes, a sphere added with lifetime 0 ends on its first pass here. The
    // sphere at x = 2 fills the hole, so indices into spheres are not stable across PrepareView.
    s.PrepareView(0); // slot 0 ends: the last moves into it
    ASSERT_EQ(s.count, 2u);
    EXPECT_EQ(s.spheres[0].position[0], 2.0f);
    EXPECT_EQ(s.spheres[0].shade, 1u);
    // count fell to 2 while the vector kept its three elements. The new sphere overwrites the one
    // beyond count, so the vector does not grow; only the first count elements are live.
    s.AddSphere({3, 0, 0}, 1, {0, 1, 0, 1}, false, 1); // reuses slot 2
    EXPECT_EQ(s.spheres.size(), 3u);
    EXPECT_EQ(s.spheres[2].position[0], 3.0f);
    s.PrepareView(0); // lifetime 1 -> 0: still drawn
    EXPECT_EQ(s.count, 3u);
    render::DrawRange r;
    s.GetDrawRange(*s.vertexBuffer, r);
    // Four vertices per instance make a quad, one instance for each live sphere. The point sprite
    // object below needs a single vertex instead.
    EXPECT_EQ(r.count, 4u);
    EXPECT_EQ(r.instanceCount, 3u);
    s.PrepareView(0);
    EXPECT_EQ(s.count, 2u);
    PointSpriteSphereObject p(&pre, "points");
    p.AddSphere({0, 0, 0}, 1, {1, 1, 1, 1}, false, 5);
    p.PrepareView(0);
    p.GetDrawRange(*p.vertexBuffer, r);
    EXPECT_EQ(r.count, 1u);
    EXPECT_EQ(r.instanceCount, 1u);
}

TEST_F(DrawTest, BillboardsFarthestFirstAndEmptiedAfterRender) {
    BillboardObject b(&pre);
    pre.CurrentViews()[0].cameraToWorld = Mat4f::Identity();
    b.AddBillboard(1, {3, 0, 0}, 2, {1, 1, 1, 1}, 0);
    b.AddBillboard(2, {0, 5, 0}, 2, {1, 1, 1, 1}, 0);
    b.AddBillboard(3, {0, 0, 4}, 2, {1, 1, 1, 1}, 0);
    // The camera is at the origin, so the squared distances are 9, 25 and 16 and the order becomes
    // 2, 3, 1. params[3] keeps that squared distance, and params[0] half the diagonal of the
    // square, about 1.41 for size 2.
    b.PrepareView(0);
    ASSERT_EQ(b.entries.size(), 3u);
    EXPECT_EQ(b.entries[0].atlasIndex, 2u);
    EXPECT_EQ(b.entries[1].atlasIndex, 3u);
    EXPECT_EQ(b.entries[2].atlasIndex, 1u);
    EXPECT_FLOAT_EQ(b.entries[0].params[3], 25.0f);
    EXPECT_FLOAT_EQ(b.entries[0].params[0], 2 * 0.5f * std::sqrt(2.0f));
    // An arbitrary non-zero pass id, there to show that Render puts the caller's value back.
    CurrentRenderPassId() = 7;
    b.Render();
    EXPECT_TRUE(b.entries.empty());
    EXPECT_EQ(CurrentRenderPassId(), 7u); // restored
}

TEST_F(DrawTest, TexturedBillboardsLeaveNoTextureOnTheMaterial) {
    BillboardTextureObject b(&pre);
    b.materialRef = std::make_shared<render::Material>();
    // materialRef owns the material and the raw pointer refers to the same object, so both are set
    // together.
    b.material = b.materialRef.get();
    b.AddBillboard(nullptr, {0, 0, 0}, 1, {1, 1, 1, 1}, 0);
    EXPECT_TRUE(b.entries.empty()); // an empty texture reference adds nothing
    auto near = std::make_shared<render::Texture>();
    auto far = std::make_shared<render::Texture>();
    b.AddBillboard(near, {0, 0, 3}, 1, {1, 1, 1, 1}, 0);
    b.AddBillboard(far, {0, 0, 5}, 1, {1, 1, 1, 1}, 0);
    b.PrepareView(0);
    EXPECT_EQ(b.entries[0].texture, far);
    b.Render();
    EXPECT_EQ(b.lastDrawCount, 2u);
    // A texture left under "tex" would be kept alive by the material after the frame. Together
    // with the emptied entries this brings near back to its one local reference.
    EXPECT_EQ(b.materialRef->Properties().count("tex"), 0u);
    EXPECT_EQ(b.materialRef->Properties().count("bbt_pos"), 1u);
    EXPECT_TRUE(b.entries.empty());
    EXPECT_EQ(near.use_count(), 1); // references released
}

} // namespace
