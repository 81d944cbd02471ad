// The intersection agent over generated collections: nearest voxel hits through the
// LODs, LOD intervals, kinds, the start-BT queue, and rays that come from clients.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "InteractWorld.h"
#include "game_core/PrimVolumeIsect.h"
#include "game_volume/kqVolumeAgentRCollection.h"

namespace YQPlotterAgent {
namespace {

using interact_test::World;
using Info = YQSceneIsect::_VolumeIsectInfo;

ZdCDRaySegm Ray(float x, float y, float z, float dx, float dy, float dz, float length) {
  ZdCDRaySegm r;
  r.origin[0] = x, r.origin[1] = y, r.origin[2] = z;
  r.dir[0] = dx, r.dir[1] = dy, r.dir[2] = dz;
  r.length = length;
  return r;
}

void ExpectCleared(const Info& r) {
  EXPECT_EQ(r.collectionId, -1);
  EXPECT_EQ(r.lod_i, -1);
  EXPECT_EQ(r.worldPos[0], -1);
  EXPECT_EQ(r.worldPos[1], -1);
  EXPECT_EQ(r.worldPos[2], -1);
  EXPECT_EQ(r.object, nullptr);
  EXPECT_EQ(r.transform.id, -1);
}

// A floor eight voxels thick: y in [0, 8) over x, z in [0, 64).
class Floor : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Fill(0, 0, 0, 64, 8, 64);
    world.Rebuild();
  }
  World world;
};

TEST_F(Floor, InitialState) {
  _PrimVolumeIsectAgent a(&world.table, -1, 0x40u);
  EXPECT_EQ(a.flags, 0x43u);
  EXPECT_EQ(a.collectionMask, 0xFFFFFFFFu);
  EXPECT_EQ(a.minLod, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(a.maxLod, -1);
  EXPECT_EQ(a.lodDistanceFactor, 0.0f);
  EXPECT_EQ(a.debugLevel, 0);
  for (int32_t c : a.counters) EXPECT_EQ(c, 0);
}

TEST_F(Floor, RayDownFindsTheTopVoxelAtLodZero) {
  struct Case {
    float originY;
    float margin;
    float length;  // expected
  } cases[] = {{40, 0, 33}, {7, 0, 0}, {40, 2, 33}};
  for (const Case& c : cases) {
    _PrimVolumeIsectAgent a(&world.table, -1);
    ZdCDRaySegm ray = Ray(20, c.originY, 20, 0, -1, 0, 100);
    Info r;
    a.Intersect(r, ray, ~0ull, c.margin, 2);
    SCOPED_TRACE(c.originY);
    EXPECT_EQ(r.collectionId, 0);
    EXPECT_EQ(r.lod_i, 0);
    EXPECT_EQ(r.sizeExponent, 0);
    // With a margin, voxels beside the ray tie with the one below it.
    EXPECT_LE(std::abs(r.pos[0] - 20), int(c.margin));
    EXPECT_EQ(r.pos[1], 7);
    EXPECT_LE(std::abs(r.pos[2] - 20), int(c.margin));
    EXPECT_EQ(r.worldPos[1], 7);
    EXPECT_NEAR(ray.length, c.length, 1e-3f);
    EXPECT_EQ(a.minLod, 0);
    EXPECT_EQ(a.maxLod, world.head->GetViewCount() - 1);
    EXPECT_GT(a.counters[_PrimVolumeIsectAgent::kVoxels], 0);
  }
}

TEST_F(Floor, RayThatMissesLeavesTheResultCleared) {
  _PrimVolumeIsectAgent a(&world.table, -1);
  ZdCDRaySegm ray = Ray(20, 40, 20, 0, 1, 0, 100);  // upwards, away from the floor
  Info r;
  a.Intersect(r, ray, ~0ull, 0, 2);
  ExpectCleared(r);
  EXPECT_EQ(ray.length, 100.0f);
  ray = Ray(20, 40, 20, 0, -1, 0, 20);  // too short
  a.Intersect(r, ray, ~0ull, 0, 2);
  ExpectCleared(r);
}

TEST_F(Floor, DistanceFactorStopsAtAFarBrick) {
  struct Case {
    float factor;
    int lod;
    int exponent;
    int pos[3];
  } cases[] = {{0.0f, 0, 0, {20, 7, 20}}, {0.1f, 3, 6, {32, 32, 32}}};
  for (const Case& c : cases) {
    _PrimVolumeIsectAgent a(&world.table, -1);
    a.lodDistanceFactor = c.factor;
    ZdCDRaySegm ray = Ray(20, 2000, 20, 0, -1, 0, 4000);
    Info r;
    a.Intersect(r, ray, PackLodInterval(0, 3), 0, 2);
    SCOPED_TRACE(c.factor);
    EXPECT_EQ(r.lod_i, c.lod);
    EXPECT_EQ(r.sizeExponent, c.exponent);
    EXPECT_EQ(r.pos[0], c.pos[0]);
    EXPECT_EQ(r.pos[1], c.pos[1]);
    EXPECT_EQ(r.pos[2], c.pos[2]);
    EXPECT_LT(ray.length, 2000.0f);
  }
}

// A brick that is large from the origin while its voxels are small, above the interval's
// low LOD, is neither one cell nor refined: no hit.
TEST_F(Floor, LargeBrickWithSmallVoxelsAboveTheLowLodGivesNoHit) {
  _PrimVolumeIsectAgent a(&world.table, -1);
  a.lodDistanceFactor = 0.1f;
  ZdCDRaySegm ray = Ray(20, 300, 20, 0, -1, 0, 4000);
  Info r;
  a.Intersect(r, ray, PackLodInterval(0, 3), 0, 2);
  ExpectCleared(r);
}

TEST_F(Floor, LodIntervalsAndClampFlags) {
  const int count = world.head->GetViewCount();
  struct Case {
    uint64_t interval;
    uint32_t flags;
    int expectLod;  // -1: skipped
  } cases[] = {
      {PackLodInterval(2, 2), 3, 2},
      {PackLodInterval(-1, 1), 3, 0},
      {PackLodInterval(count + 5, -1), 3, count - 1},  // clamped into the range
      {PackLodInterval(count + 5, -1), 0, -1},         // above the range: skipped
      {PackLodInterval(1, 5), 0, 1},
  };
  for (const Case& c : cases) {
    _PrimVolumeIsectAgent a(&world.table, -1);
    a.flags = c.flags;
    ZdCDRaySegm ray = Ray(21, 40, 21, 0, -1, 0, 100);
    Info r;
    a.Intersect(r, ray, c.interval, 0, 2);
    SCOPED_TRACE(c.expectLod);
    EXPECT_EQ(r.lod_i, c.expectLod);
    if (c.expectLod < 0) {
      ExpectCleared(r);
      EXPECT_EQ(ray.length, 100.0f);
    }
  }
}

// Kinds 0 to 3 with no object in the legacy scene: the static kinds find the floor, the
// dynamic-only kind and unknown kinds give the cleared result.
TEST_F(Floor, Kinds) {
  struct Case {
    int32_t kind;
    bool hit;
  } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}, {-1, false}, {1000, false}};
  for (const Case& c : cases) {
    _PrimVolumeIsectAgent a(&world.table, -1);
    ZdCDRaySegm ray = Ray(20, 40, 20, 0, -1, 0, 100);
    Info r;
    a.Intersect(r, ray, ~0ull, 0, c.kind);
    SCOPED_TRACE(c.kind);
    if (c.hit) {
      EXPECT_EQ(r.collectionId, 0);
      EXPECT_EQ(r.pos[1], 7);
    } else {
      ExpectCleared(r);
    }
  }
}

TEST_F(Floor, CollectionMaskAndMissingCollections) {
  _PrimVolumeIsectAgent a(&world.table, 0);
  ZdCDRaySegm ray = Ray(20, 40, 20, 0, -1, 0, 100);
  Info r;
  a.Intersect(r, ray, ~0ull, 0, 2);
  ExpectCleared(r);
  _PrimVolumeIsectAgent b(&world.table, -1);
  _PrimVolumeIsectAgent::IsectState state;
  EXPECT_EQ(b.IntersectCollection(ray, 3, ~0ull, 0, state), -1);
  _PrimVolumeIsectAgent none(nullptr, -1);
  none.Intersect(r, ray, ~0ull, 0, 0);
  ExpectCleared(r);
  // A collection that holds an atlas layer is searched through its objects only.
  world.head->atlasGraph.layerInfo = world.head->GetSlot(0);
  EXPECT_EQ(b.IntersectCollection(ray, 0, ~0ull, 0, state), -1);
  world.head->atlasGraph.layerInfo = -1;
}

// Two collections: the nearer hit wins whichever collection is searched first.
TEST(PrimVolumeIsectAgentWorlds, NearerCollectionWins) {
  for (int nearer : {0, 1}) {
    World world(2);
    world.Fill(0, 0, 0, 32, 8, 32, 1 - nearer);
    world.Fill(0, 16, 0, 32, 24, 32, nearer);
    world.Rebuild(0);
    world.Rebuild(1);
    _PrimVolumeIsectAgent a(&world.table, -1);
    ZdCDRaySegm ray = Ray(10, 60, 10, 0, -1, 0, 100);
    Info r;
    a.Intersect(r, ray, ~0ull, 0, 2);
    SCOPED_TRACE(nearer);
    EXPECT_EQ(r.collectionId, nearer);
    EXPECT_EQ(r.pos[1], 23);
    EXPECT_NEAR(ray.length, 37.0f, 1e-3f);
  }
}

// More than 512 bricks at the start LOD overlap a wide capsule: the queue takes the first
// 512, the rest are walked at once, and the nearest hit still wins.
TEST(PrimVolumeIsectAgentWorlds, MoreThan512StartBricks) {
  World world;
  world.Fill(0, 0, 0, 256, 16, 256);
  world.Rebuild();
  _PrimVolumeIsectAgent a(&world.table, -1);
  ZdCDRaySegm ray = Ray(128, 100, 128, 0, -1, 0, 200);
  Info r;
  a.Intersect(r, ray, PackLodInterval(0, 0), 100, 2);
  EXPECT_GT(a.counters[_PrimVolumeIsectAgent::kStartBts], 512);
  EXPECT_EQ(r.collectionId, 0);
  EXPECT_EQ(r.pos[1], 15);
  EXPECT_NEAR(ray.length, 85.0f, 1e-3f);
  const double dx = r.pos[0] - 128.0, dz = r.pos[2] - 128.0;
  EXPECT_LE(std::sqrt(dx * dx + dz * dz), 100.0);
}

// Rays and radii come from clients.
TEST_F(Floor, HostileRaysGiveTheClearedResult) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    ZdCDRaySegm ray;
    float margin;
  } cases[] = {
      {"nan origin", Ray(nan, 40, 20, 0, -1, 0, 100), 0},
      {"infinite origin", Ray(20, inf, 20, 0, -1, 0, 100), 0},
      {"nan direction", Ray(20, 40, 20, 0, nan, 0, 100), 0},
      {"zero direction", Ray(20, 40, 20, 0, 0, 0, 100), 0},
      {"infinite length", Ray(20, 40, 20, 0, -1, 0, inf), 0},
      {"negative length", Ray(20, 40, 20, 0, -1, 0, -5), 0},
      {"nan margin", Ray(20, 40, 20, 0, -1, 0, 100), nan},
      {"infinite margin", Ray(20, 40, 20, 0, -1, 0, 100), inf},
  };
  for (Case& c : cases) {
    _PrimVolumeIsectAgent a(&world.table, -1);
    Info r;
    a.Intersect(r, c.ray, ~0ull, c.margin, 0);
    SCOPED_TRACE(c.what);
    ExpectCleared(r);
    EXPECT_EQ(a.counters[_PrimVolumeIsectAgent::kStartBts], 0);
  }
}

// A huge capsule and a far origin: the search box is clipped to what a layer can hold
// and the walk visits stored bricks only; an unnormalised direction is normalised.
TEST_F(Floor, HugeCapsulesStayBounded) {
  _PrimVolumeIsectAgent a(&world.table, -1);
  ZdCDRaySegm ray = Ray(20, 40, 20, 0, -1, 0, 3e9f);
  Info r;
  a.Intersect(r, ray, ~0ull, 3e9f, 2);
  EXPECT_EQ(r.collectionId, 0);
  EXPECT_LE(a.counters[_PrimVolumeIsectAgent::kStartBts], 1);
  _PrimVolumeIsectAgent b(&world.table, -1);
  ZdCDRaySegm far = Ray(-2e9f, 2e9f, 1e9f, 0, -3, 0, 1e9f);
  b.Intersect(r, far, ~0ull, 0, 2);
  ExpectCleared(r);
  EXPECT_FLOAT_EQ(far.dir[1], -1.0f);
  // An origin far beyond the coordinate range whose segment still crosses the world.
  _PrimVolumeIsectAgent c(&world.table, -1);
  ZdCDRaySegm across = Ray(1e30f, 4, 20, -1, 0, 0, 3e30f);
  c.Intersect(r, across, ~0ull, 100, 2);
  EXPECT_GT(c.counters[_PrimVolumeIsectAgent::kStartBts], 0);
}

TEST(SweepSphereHit, Cases) {
  struct Case {
    const char* what;
    ZdCDRaySegm ray;
    int32_t centre[3];
    int32_t radius, margin;
    bool hit;
    float length;
  } cases[] = {
      {"origin inside", Ray(0, 0, 0, 1, 0, 0, 10), {1, 0, 0}, 2, 0, true, 0},
      {"ahead on the line", Ray(0, 0, 0, 1, 0, 0, 20), {10, 0, 0}, 2, 0, true, 8},
      {"beyond the length", Ray(0, 0, 0, 1, 0, 0, 5), {10, 0, 0}, 2, 0, false, 5},
      {"behind", Ray(0, 0, 0, 1, 0, 0, 20), {-10, 0, 0}, 2, 0, false, 20},
      {"beside, out of reach", Ray(0, 0, 0, 1, 0, 0, 20), {10, 5, 0}, 2, 0, false, 20},
      {"beside, reached by the margin", Ray(0, 0, 0, 1, 0, 0, 20), {10, 5, 0}, 2, 3, true, 10},
      {"origin sphere touches", Ray(0, 0, 0, 1, 0, 0, 20), {0, 4, 0}, 2, 3, true, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SweepSphereHit(c.ray, c.centre, c.radius, c.margin), c.hit);
    EXPECT_NEAR(c.ray.length, c.length, 1e-4f);
  }
}

// With a margin the ray is a capsule: its start is a sphere of the margin's radius round
// the origin. A sphere just behind the origin (closest to the line before the start) is
// hit at length 0 exactly when that start sphere reaches it, |o - c| <= b + m, worked
// here in double precision apart from the agent; the margin brings the origin towards
// the sphere across the ray, never away from it.
TEST(SweepSphereHit, AMarginReachesASphereBehindTheOriginFromTheStart) {
  const int32_t centres[][3] = {{-1, 3, 0}, {-1, -3, 0}, {-1, 0, 3}, {-1, 4, 0}, {-1, 0, -4}};
  const int32_t radius = 2, margin = 2;
  for (const auto& c : centres) {
    SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2]);
    ZdCDRaySegm ray = Ray(0, 0, 0, 1, 0, 0, 10);
    const double distance = std::sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
    const bool touches = distance <= double(radius) + margin;
    EXPECT_EQ(SweepSphereHit(ray, c, radius, margin), touches);
    EXPECT_EQ(ray.length, touches ? 0.0f : 10.0f);
  }
}

TEST(RaySegmAabb, TruncatesAndSaturates) {
  const AABBi b = RaySegmAabb(Ray(-0.5f, 0, 0, 1, 0, 0, 3));
  EXPECT_EQ(b.min[0], 0);  // int(-0.5)
  EXPECT_EQ(b.max[0], 2);
  const AABBi h = RaySegmAabb(Ray(0, 0, 0, 1, 0, 0, 1e20f));
  EXPECT_EQ(h.max[0], std::numeric_limits<int32_t>::max());
}

}  // namespace
}  // namespace YQPlotterAgent
