// The intersection agent's segment-cube test and level-interval match.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game_core/PrimVolumeIsect.h"

namespace {

// The length is measured along dir, so dir should have unit length for the end point to be origin
// + dir * length.
ZdCDRaySegm Segm(float ox, float oy, float oz, float dx, float dy, float dz, float len) {
  ZdCDRaySegm s;
  s.origin[0] = ox;
  s.origin[1] = oy;
  s.origin[2] = oz;
  s.dir[0] = dx;
  s.dir[1] = dy;
  s.dir[2] = dz;
  s.length = len;
  return s;
}

TEST(SegmentOverlapsCube, Cases) {
  const float centre[3] = {0, 0, 0};
  // 1/sqrt(2), which makes the diagonal directions unit vectors. A length of 25 / r2 then moves 25
  // along each axis, from (0, 25) to (25, 0).
  const float r2 = 0.70710677f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    ZdCDRaySegm s;
    std::int32_t half, swell;
    bool want;
  } cases[] = {
      {"inside", Segm(-1, 0, 0, 1, 0, 0, 2), 10, 0, true},
      {"parallel, 0.5 outside a face", Segm(-20, 10.5f, 0, 1, 0, 0, 40), 10, 0, false},
      {"parallel, inside the swell", Segm(-20, 10.5f, 0, 1, 0, 0, 40), 10, 1, true},
      {"point inside", Segm(5, 5, 5, 1, 0, 0, 0), 10, 0, true},
      {"point outside", Segm(10.5f, 0, 0, 1, 0, 0, 0), 10, 0, false},
      {"point on the corner", Segm(10, 10, 10, 0, 0, 1, 0), 10, 0, true},
      {"diagonal past the corner", Segm(0, 25, 0, r2, -r2, 0, 25.0f / r2), 10, 0, false},
      {"diagonal through the corner region", Segm(0, 15, 0, r2, -r2, 0, 15.0f / r2), 10, 0, true},
      {"ends before the face", Segm(-30, 0, 0, 1, 0, 0, 19), 10, 0, false},
      {"reaches the face", Segm(-30, 0, 0, 1, 0, 0, 21), 10, 0, true},
      {"not a number", Segm(nan, 0, 0, 1, 0, 0, 2), 10, 0, false},
      {"largest sizes", Segm(1e9f, 1e9f, 0, 1, 0, 0, 1), std::numeric_limits<std::int32_t>::max(),
       std::numeric_limits<std::int32_t>::max(), true},
  };
  // The first diagonal overlaps the cube's range on x, y and z, yet misses it: on it x + y = 25,
  // while the corner reaches only 10 + 10 = 20. Testing the axes one by one would accept it. In
  // the last case half + swell exceeds 32 bits, so the sum needs a wider type.
  for (const auto& c : cases) EXPECT_EQ(SegmentOverlapsCube(c.s, centre, c.half, c.swell), c.want) << c.what;
  const float off[3] = {100, 200, 300};
  // The cube spans z 292 to 308. This segment ends at 295, inside; the next one ends at 285, short
  // of it.
  EXPECT_TRUE(SegmentOverlapsCube(Segm(100, 200, 290, 0, 0, 1, 5), off, 8, 0));
  EXPECT_FALSE(SegmentOverlapsCube(Segm(100, 200, 280, 0, 0, 1, 5), off, 8, 0));
}

// A bound of -1 is open and takes the offered one. Stored levels are relative to the base level:
// request 4 to 6 with base 2 gives 2 to 4. A return of 0 is a match, 1 is none.
TEST(MatchLodInterval, Cases) {
  struct Case {
    std::int32_t lo, hi;        // request
    std::int32_t mn, mx;        // offered
    bool startAbove, endBelow;  // accept flags
    std::int32_t want;
    std::int32_t r0, r1;        // stored interval, base 2
  } cases[] = {
      {-1, -1, 3, 8, false, false, 0, 1, 6},   // both open: the whole interval
      {4, 6, 3, 8, false, false, 0, 2, 4},
      {5, -1, 3, 8, false, false, 0, 3, 6},
      {-1, 5, 3, 8, false, false, 0, 1, 3},
      {10, 12, 3, 8, false, false, 1, 9, 9},   // above: no match, nothing stored
      {10, 12, 3, 8, true, false, 0, 6, 6},    // accepted: collapses onto max
      {0, 1, 3, 8, false, false, 1, 9, 9},     // below: no match
      {0, 1, 3, 8, false, true, 0, 1, 1},      // accepted: clamped onto min
      {-1, -1, 8, 3, false, false, 1, 9, 9},   // offered upside down
      {-1, -1, 8, 3, true, true, 0, 6, 6},
  };
  for (const auto& c : cases) {
    PrimVolumeIsectLod agent;
    agent.baseLevel = 2;
    // No matching case stores a 9, so finding it afterwards proves that a failed match left the
    // result untouched.
    agent.result[0] = agent.result[1] = 9;
    EXPECT_EQ(agent.MatchLodInterval(PackLodInterval(c.lo, c.hi), PackLodInterval(c.mn, c.mx), c.startAbove,
                                     c.endBelow),
              c.want)
        << c.lo << "," << c.hi << " in " << c.mn << "," << c.mx;
    EXPECT_EQ(agent.result[0], c.r0);
    EXPECT_EQ(agent.result[1], c.r1);
  }
}

}  // namespace
