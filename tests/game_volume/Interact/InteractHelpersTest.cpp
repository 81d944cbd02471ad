// Brush capsule boxes and inside tests, box texts, and the surface direction at a hit
// voxel of a generated world.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "InteractWorld.h"
#include "game_volume/kqVolumeInteract.h"
#include "support/LegacyLogCapture.h"

namespace yq::volume {
namespace {

// The direction is stored as given, without normalising. The cases here pass unit axis vectors, so
// length counts in the same units as the coordinates.
Capsulef Caps(float x, float y, float z, float dx, float dy, float dz, float length, float radius) {
  Capsulef c;
  c.start[0] = x, c.start[1] = y, c.start[2] = z;
  c.dir[0] = dx, c.dir[1] = dy, c.dir[2] = dz;
  c.length = length, c.radius = radius;
  return c;
}

// Truncation differs from rounding down on negative bounds: a start at x = -0.5 with radius 1
// spans -1.5 to 0.5, which gives -1 to 0, not -2 to 0. A bound too large for int32_t, as with
// length 1e20, saturates at INT32_MAX.
TEST(CapsuleBox, TruncatesTowardsZero) {
  struct Case {
    Capsulef c;
    AABBi box;
  } cases[] = {
      {Caps(-0.5f, 0, 0, 1, 0, 0, 0, 1), AABBi::Make(-1, -1, -1, 0, 1, 1)},
      {Caps(0, 0, 0, 1, 0, 0, 10, 2), AABBi::Make(-2, -2, -2, 12, 2, 2)},
      {Caps(5, 5, 5, 0, -1, 0, 4, 0.5f), AABBi::Make(4, 0, 4, 5, 5, 5)},
      {Caps(0, 0, 0, 1, 0, 0, 1e20f, 1), AABBi::Make(-1, -1, -1, INT32_MAX, 1, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(CapsuleBox(c.c), c.box);
  // A NaN coordinate has no usable bounds, so the result must be the empty box.
  EXPECT_TRUE(CapsuleBox(Caps(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1, 0, 0, 1, 1)).IsEmpty());
}

TEST(CapsuleContains, PointsAndBoxes) {
  // With length 0 the axis shrinks to the start point, so only the distance to that point counts.
  const Capsulef sphere = Caps(0, 0, 0, 1, 0, 0, 0, 2);
  const Capsulef rod = Caps(0, 0, 0, 1, 0, 0, 10, 2);
  struct Case {
    const Capsulef* c;
    float p[3];
    bool inside;
  } cases[] = {
      {&sphere, {2, 0, 0}, true},  // exactly at the radius
      {&sphere, {0, 2.01f, 0}, false},
      {&rod, {-2, 0, 0}, true},    // before the start: clamped to the start
      {&rod, {-2.1f, 0, 0}, false},
      {&rod, {5, 2, 0}, true},
      {&rod, {12, 0, 0}, true},
      {&rod, {12.1f, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CapsuleContainsPoint(*c.c, c.p), c.inside) << c.p[0] << "," << c.p[1];
  // The farthest corners lie sqrt(1 + 1), about 1.41, from the axis, within the radius of 2.
  EXPECT_TRUE(CapsuleContainsBox(rod, AABBi::Make(0, -1, -1, 10, 1, 1)));
  EXPECT_FALSE(CapsuleContainsBox(rod, AABBi::Make(0, -1, -1, 10, 2, 2)));  // corners beyond the radius
  // The corner at x = -3 is 3 away from the start, outside the rounded end.
  EXPECT_FALSE(CapsuleContainsBox(rod, AABBi::Make(-3, 0, 0, 0, 0, 0)));
}

TEST(FormatBoxMetres, Texts) {
  // One metre is 8192 units, so 4096 prints as 0.500.
  EXPECT_EQ(FormatBoxMetres(AABBi::Make(0, -8192, 4096, 8192, 16384, 8192), ".."),
            "(0.000,-1.000,0.500)..(1.000,2.000,1.000)");
  EXPECT_EQ(FormatBoxMetres(AABBi::Empty(), ".."), "invalid");
}

TEST(CopyTimer, FlagsLabelAndTiming) {
  _KqTimer a, b;
  a.Update();
  a.Pause();
  a.Shift(5000);
  a.label.Set("frame");
  // A bit set beforehand in the target shows that the copy merges the started and paused flags
  // into it instead of overwriting the whole word.
  b.flags = 1u << 4;
  CopyTimer(b, a);
  EXPECT_EQ(b.flags, (1u << 4) | _KqTimer::kStarted | _KqTimer::kPaused);
  EXPECT_STREQ(b.label.GetStr(), "frame");
  EXPECT_NE(b.label.GetStr(), a.label.GetStr());  // a copy of the text
  EXPECT_EQ(b.elapsedUs, a.elapsedUs);
  EXPECT_EQ(b.pausedElapsed, a.pausedElapsed);
  CopyTimer(a, a);  // onto itself: the label survives
  EXPECT_STREQ(a.label.GetStr(), "frame");
}

TEST(SurfaceNormalKernel, BuiltOnceAndNormalised) {
  const auto& a = SurfaceNormalKernel();
  const auto& b = SurfaceNormalKernel();
  // Equal addresses mean both calls return the same stored table.
  EXPECT_EQ(&a, &b);
  double sum = 0;
  for (float w : a) sum += w;
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_GT(a[62], a[61]);  // the centre weighs most
}

TEST(EstimateSurfaceNormal, FloorSlopeInsideAndFar) {
  interact_test::World world;
  world.Fill(0, 0, 0, 40, 8, 40);  // floor: y in [0, 8)
  auto& g = world.Geometry(0);
  // The boundary y = x + 40 rises with x, so its outward normal is (-1, 1, 0) / sqrt(2). The hit
  // (60, 100, 70) lies exactly on it.
  for (int z = 60; z < 80; ++z)  // slope: y <= x - 60 + 100
    for (int y = 90; y < 110; ++y)
      for (int x = 50; x < 70; ++x)
        if (y - 100 <= x - 60) g.SetVoxel({x, y, z});
  world.Fill(0, 200, 0, 20, 220, 20);  // a solid block
  struct Case {
    const char* what;
    int32_t hit[3];
    float n[3];
    // The expected values equal the normal doubled and rounded: 1 gives 2, and 0.7071 gives 1.41,
    // then 1.
    std::array<int32_t, 3> rounded;
    const char* warning;
  } cases[] = {
      {"floor", {20, 7, 20}, {0, 1, 0}, {0, 2, 0}, nullptr},
      {"slope", {60, 100, 70}, {-0.7071f, 0.7071f, 0}, {-1, 1, 0}, nullptr},
      {"inside", {10, 210, 10}, {0, 0, 0}, {0, 0, 0}, " vx_not_on_surface! "},
      {"far", {500, 500, 500}, {0, 0, 0}, {0, 0, 0}, " vx_far_from_matter! "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture for each case keeps one case's warning out of the next one's count.
    legacy_test::LegacyLogCapture log;
    // Starting from 9 proves that the zeros expected for a failed estimate are really written.
    std::array<int32_t, 3> rounded{9, 9, 9};
    const auto n = EstimateSurfaceNormal(world.head->GetView(0), c.hit, &rounded);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(n[static_cast<std::size_t>(a)], c.n[a], 2e-3f);
    EXPECT_EQ(rounded, c.rounded);
    if (c.warning) {
      EXPECT_EQ(log.Count(c.warning), 1u);
      EXPECT_EQ(log.TextInColour(TLogColor::LightYellow), c.warning);
    } else {
      EXPECT_EQ(log.Text(), "");
    }
  }
}

// Samples of a hit near the end of the coordinate range lie beyond it: they read as
// empty space instead of wrapping around to the other end.
TEST(EstimateSurfaceNormal, HitAtTheCoordinateLimit) {
  interact_test::World world;
  world.Fill(0, 0, 0, 8, 8, 8);
  const int32_t hit[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  legacy_test::LegacyLogCapture log;
  // A null last argument is allowed when the rounded direction isn't wanted.
  const auto n = EstimateSurfaceNormal(world.head->GetView(0), hit, nullptr);
  EXPECT_EQ(n[0], 0.0f);
  EXPECT_EQ(log.Count(" vx_far_from_matter! "), 1u);
}

}  // namespace
}  // namespace yq::volume
