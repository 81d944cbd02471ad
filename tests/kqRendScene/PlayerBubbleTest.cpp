/*
 * Checks the player bubble, a fixed table of eight capsules sorted by detail size, and the holder
 * that wraps it with flags. Shapes go in through AddShape, which keeps the order, and FindShape
 * then looks for one that overlaps a box. Resetting the holder empties the table for refilling.
 */
#include "kqRendScene/kqRendYQVV/PlayerBubble.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using LodPriorityBubbleSystem::PlayerBubble;
using legacy_test::LegacyLogCapture;

// Length 0 makes the capsule a sphere, and x doubles as a tag to recognise it after sorting.
Capsule At(float x, float radius) {
    Capsule c;
    c.o = yq::Vec3f(x, 0.0f, 0.0f);
    c.r = yq::Vec3f(1.0f, 0.0f, 0.0f);
    c.length = 0.0f;
    c.radius = radius;
    return c;
}

TEST(PlayerBubbles, ShapesKeepDetailOrderAndTheBubbleHoldsEight) {
    PlayerBubble b;
    const struct {
        float detail;
        int index;
    } adds[] = {{4, 0}, {2, 0}, {2, 1}, {8, 3}};
    for (int i = 0; i < 4; ++i) {
        // The index is the place at insertion time only: the shape of size 4 is first told 0 and
        // ends up at 2.
        EXPECT_EQ(b.AddShape(At(float(i), 1.0f), yq::Vec3f(1.0f, 0.0f, 0.0f), adds[i].detail), adds[i].index) << i;
    }
    const float order[] = {2, 2, 4, 8};
    const float origins[] = {1, 2, 0, 3};  // the later of equal sizes goes second
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.shapes[i].detailSize, order[i]);
        EXPECT_EQ(b.shapes[i].capsule.o.x, origins[i]);
        EXPECT_EQ(b.shapes[i].damping, 0.5f);
        EXPECT_EQ(b.shapes[i].damped.x, 0.0f);
    }
    for (int i = 4; i < 8; ++i) ASSERT_GE(b.AddShape(At(0, 1), yq::Vec3f(), 16.0f), 0);
    LegacyLogCapture cap;
    // Size 1 would sort first, yet a full bubble refuses it rather than dropping a coarser shape.
    EXPECT_EQ(b.AddShape(At(0, 1), yq::Vec3f(), 1.0f), -1);
    EXPECT_EQ(b.count, 8);
    EXPECT_EQ(cap.TextInColour(TLogColor::LightYellow),
              "Warning: LodPriorityBubbleSystem::PlayerBubble::AddShape: Too many bubbles already - did you forget to "
              "reset bubble?\n");
}

TEST(PlayerBubbles, FindShapeAndTheHolder) {
    YQRendVolume::PlayerBubbleHolder h;
    YQRendVolume::ResetPlayerBubble(h);
    EXPECT_EQ(h.flags, 1u);
    EXPECT_EQ(h.valid, 0);
    const OBox box = OBox::FromAabbi(AABBi::Make(0, 0, 0, 100, 100, 100), yq::Mat4f());
    EXPECT_EQ(h.bubble.FindShape(box), -1);
    EXPECT_EQ(YQRendVolume::AddPlayerBubbleShape(h, At(1000.0f, 10.0f), yq::Vec3f(), 8.0f), 0);
    // The sphere at x = 1000 misses the box, so only index 1 can match.
    EXPECT_EQ(YQRendVolume::AddPlayerBubbleShape(h, At(50.0f, 10.0f), yq::Vec3f(), 16.0f), 1);
    EXPECT_EQ(h.valid, 1);
    EXPECT_EQ(h.bubble.FindShape(box), 1);
    // A count from a peer beyond the eight slots reads only the slots.
    h.bubble.count = 1000;
    EXPECT_EQ(h.bubble.FindShape(box), 1);
    YQRendVolume::ResetPlayerBubble(h);
    EXPECT_EQ(h.bubble.count, 0);
}

}  // namespace
