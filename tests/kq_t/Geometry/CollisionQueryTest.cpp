/*
 * Exercises a collision query record: how a reset derives its swells and thresholds, how ray hits
 * and candidate contacts are stored, and how the depth-sorted contact list fills, refuses and
 * releases nodes. Most list tests set listCapacity by hand after construction, because AddContact
 * returns null while the list has no room. The list is read back through Depths, which follows the
 * next links from the head. Its nodes come from a pool looked up by node type, so one test
 * compares the pool's free count before, during and after a record's lifetime. The direction
 * histogram is also tested on its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "kq_t/CollisionQuery.h"
#include "kq_t/TCont.h"

namespace {

using yq::Vec3f;

// Collects the depths from head to tail, so one comparison with a literal vector checks the
// descending order and the exact number of linked nodes.
std::vector<float> Depths(const ZdCDRec& r) {
  std::vector<float> d;
  for (const ZdCDInfoNode* n = r.contacts; n; n = n->next) d.push_back(n->value.depth);
  return d;
}

TEST(ZdCDRec, FreshRecord) {
  ZdCDRec r(0, 0);
  EXPECT_EQ(r.contactCount, 0);
  EXPECT_EQ(r.rayLimit, 1e38f);
  EXPECT_EQ(r.contactLimit, 100000);
  // The contact is deeper than the threshold of 0 and is still refused, because no list capacity
  // has been set.
  EXPECT_EQ(r.AddContact(Vec3f(), Vec3f(0, 0, 1), 1.0f), nullptr);
  EXPECT_FALSE(r.histogram.enabled);
  EXPECT_EQ(r.debugList, nullptr);
}

// The integer swell is the float truncated towards zero, and remainingSwell is the same value held
// at zero or above: -3.5 gives -3 and 0. The threshold of 5 in the first row goes to deepestDepth
// and does not reduce remainingSwell.
TEST(ZdCDRec, ResetDerivesTheSwells) {
  struct Case {
    float swell, threshold;
    std::int32_t intSwell, remaining;
  };
  const Case cases[] = {
      {2.7f, 5.0f, 2, 2},
      {-3.5f, 0.0f, -3, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0, 0},  // saturating truncation
      {1e30f, 0.0f, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()},
      {-1e30f, 0.0f, std::numeric_limits<std::int32_t>::min(), 0},
  };
  for (const Case& c : cases) {
    ZdCDRec r(c.swell, c.threshold);
    EXPECT_EQ(r.swell, c.intSwell) << c.swell;
    EXPECT_EQ(r.remainingSwell, c.remaining) << c.swell;
    EXPECT_EQ(r.deepestDepth, c.threshold);
    // NaN is unequal to itself, so the NaN row skips these checks, which would fail even if the
    // float were stored unchanged.
    if (c.swell == c.swell) {
      EXPECT_EQ(r.baseSwell, c.swell);
      EXPECT_EQ(r.swellLeftA, c.swell);
      EXPECT_EQ(r.swellLeftB, c.swell);
    }
  }
}

TEST(ZdCDRec, ResetReleasesTheListAndClearsTheHits) {
  ZdCDRec r(0, 0);
  r.listCapacity = 4;
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 1), nullptr);
  r.EnableDirHistogram(true);
  r.SetNearestHit(ZdCDRaySegm{{0, 0, 0}, {1, 0, 0}, 10}, 2.0f);
  r.Reset(3.0f, 0.5f);
  EXPECT_EQ(r.contacts, nullptr);
  EXPECT_EQ(r.listLength, 0);
  // The capacity goes back to zero with the list, so a reused record needs listCapacity set again
  // before it accepts contacts.
  EXPECT_EQ(r.listCapacity, 0);
  EXPECT_EQ(r.contactCount, 0);
  EXPECT_EQ(r.rayLimit, 1e38f);
  EXPECT_FALSE(r.histogram.enabled);
  EXPECT_EQ(r.swell, 3);
  EXPECT_EQ(r.deepestDepth, 0.5f);
}

TEST(ZdCDRec, RayHit) {
  ZdCDRec r(0, 0);
  int a = 0, b = 0;
  // The pair has to be set before the hit, which copies both pointers into pairCopy.
  r.pair[0] = &a;
  r.pair[1] = &b;
  r.SetNearestHit(ZdCDRaySegm{{1, 2, 3}, {0, 0, -1}, 10}, 4.0f);
  EXPECT_EQ(r.contactCount, 1);
  EXPECT_EQ(r.rayLimit, 4.0f);
  // Origin plus direction times distance: (1, 2, 3) + 4 * (0, 0, -1) = (1, 2, -1). The stored
  // normal is the ray's own direction.
  EXPECT_EQ(r.surfacePointB, Vec3f(1, 2, -1));
  EXPECT_EQ(r.normal, Vec3f(0, 0, -1));
  EXPECT_EQ(r.pairCopy[0], &a);
  EXPECT_EQ(r.pairCopy[1], &b);
}

TEST(ZdCDRec, ContactsSortedWithTheFloor) {
  ZdCDRec r(0, 0);
  r.listCapacity = 3;
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 1), nullptr);
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 3), nullptr);
  // Depth 2 arrives last but belongs between 3 and 1, so this insert has to splice into the
  // middle.
  ZdCDInfoNode* two = r.AddContact(Vec3f(4, 5, 6), Vec3f(0, 1, 0), 2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->value.point, Vec3f(4, 5, 6));
  EXPECT_EQ(two->value.normal, Vec3f(0, 1, 0));
  EXPECT_EQ(Depths(r), (std::vector<float>{3, 2, 1}));
  EXPECT_EQ(r.listLength, 3);
  // No contact has landed at position 3 yet, so the threshold is still the reset's 0.
  EXPECT_EQ(r.listFloor, 0.0f);
  // Full: a contact that would land beyond position 3 is refused; a deeper one goes in
  // among the first positions and nothing is taken out.
  EXPECT_EQ(r.AddContact(Vec3f(), Vec3f(), 1.0f), nullptr);
  EXPECT_EQ(r.AddContact(Vec3f(), Vec3f(), 0.5f), nullptr);
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 2.5f), nullptr);
  EXPECT_EQ(Depths(r), (std::vector<float>{3, 2.5f, 2, 1}));
  EXPECT_EQ(r.listLength, 4);
  // 2.5 landed at position 2, short of the capacity's position 3, so the threshold has not moved.
  EXPECT_EQ(r.listFloor, 0.0f);
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 2.2f), nullptr); // lands at position 3
  EXPECT_EQ(Depths(r), (std::vector<float>{3, 2.5f, 2.2f, 2, 1}));
  EXPECT_EQ(r.listFloor, 2.2f);
  EXPECT_EQ(r.AddContact(Vec3f(), Vec3f(), std::numeric_limits<float>::quiet_NaN()), nullptr);
}

// The list keeps every contact it took: a full list is not trimmed, so it may hold
// more nodes than the capacity, and the threshold is the depth of the contact that
// landed at the capacity's position.
TEST(ZdCDRec, FullListKeepsItsNodesAndOnlyItsFirstPositionsMove) {
  ZdCDRec r(0, 0);
  r.listCapacity = 2;
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 1), nullptr);
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 3), nullptr);
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 2), nullptr);
  EXPECT_EQ(Depths(r), (std::vector<float>{3, 2, 1}));
  EXPECT_EQ(r.listLength, 3);
  // Depth 2 landed at position 2, the capacity, and so sets the threshold, although depth 1 is
  // still linked behind it.
  EXPECT_EQ(r.listFloor, 2.0f);
  EXPECT_EQ(r.AddContact(Vec3f(), Vec3f(), 1.5f), nullptr);
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 2.5f), nullptr);
  EXPECT_EQ(Depths(r), (std::vector<float>{3, 2.5f, 2, 1}));
  EXPECT_EQ(r.listLength, 4);
  EXPECT_EQ(r.listFloor, 2.5f);
}

TEST(ZdCDRec, CapacityOneAndTies) {
  ZdCDRec r(0, 0);
  r.listCapacity = 1;
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 5), nullptr);
  EXPECT_EQ(r.listFloor, 5.0f);
  // A tie would go behind the equal contact, at position 2, so a full list refuses it.
  EXPECT_EQ(r.AddContact(Vec3f(), Vec3f(), 5), nullptr);
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 6), nullptr);
  EXPECT_EQ(Depths(r), (std::vector<float>{6, 5})); // the new head; 5 stays behind it
  EXPECT_EQ(r.listFloor, 6.0f);
}

TEST(ZdCDRec, TakeContactBySide) {
  ZdCDContactCandidate c{};
  c.normal = Vec3f(0, 0, 1);
  c.centre1 = Vec3f(1, 0, 0);
  c.centre2 = Vec3f(2, 0, 0);
  c.surface1 = Vec3f(1, 0, 1);
  c.surface2 = Vec3f(2, 0, -1);
  // With orie 1 the sides swap: A takes the candidate's second surface and centre, and the normal
  // is negated to match.
  for (int orie : {0, 1}) {
    ZdCDRec r(5, 0);
    EXPECT_TRUE(r.TakeContact(c, 2.5f, orie));
    EXPECT_EQ(r.normal, orie ? Vec3f(0, 0, -1) : Vec3f(0, 0, 1));
    EXPECT_EQ(r.surfacePointA, orie ? c.surface2 : c.surface1);
    EXPECT_EQ(r.centreA, orie ? c.centre2 : c.centre1);
    EXPECT_EQ(r.surfacePointB, orie ? c.surface1 : c.surface2);
    EXPECT_EQ(r.contactDepth, 2.5f);
    EXPECT_EQ(r.deepestDepth, 2.5f);
    EXPECT_EQ(r.normalSum, r.normal * 2.5f);
    EXPECT_EQ(r.remainingSwell, 3);  // 5 - truncate(2.5)
    EXPECT_EQ(r.contactCount, 1);
    // Not deeper: nothing changes.
    EXPECT_FALSE(r.TakeContact(c, 2.5f, orie));
    EXPECT_EQ(r.contactCount, 1);
  }
}

TEST(ZdCDRec, NodesGoBackToThePool) {
  auto* pool = GetTypeRecord<ZdCDInfoNode>();
  ASSERT_NE(pool, nullptr);
  {
    ZdCDRec warm(0, 0);
    warm.listCapacity = 4;
    warm.AddContact(Vec3f(), Vec3f(), 1);  // makes sure a block exists
  }
  // The warm-up record is gone by now and its node is back. Without it, the first AddContact below
  // might allocate a whole block, which would raise the free count and spoil the difference of
  // five.
  const auto freeBefore = pool->GetFreeCount();
  {
    ZdCDRec r(0, 0);
    r.listCapacity = 8;
    // Five contacts fit in a capacity of 8, so none is refused, not even depth 0, and exactly five
    // nodes leave the pool.
    for (int i = 0; i < 5; ++i) r.AddContact(Vec3f(), Vec3f(), float(i));
    EXPECT_EQ(pool->GetFreeCount(), freeBefore - 5);
  }
  EXPECT_EQ(pool->GetFreeCount(), freeBefore);
}

TEST(ZdCDDirHistogram, BinsAndSaturation) {
  ZdCDDirHistogram h;
  h.Add(Vec3f(1, 0, 0));
  // The index is x + 3y + 9z over per-axis bins. (1, 0, 0) gives bins 2, 1, 1, so 2 + 3 + 9 = 14.
  EXPECT_EQ(h.bins[14], 1);
  h.Add(Vec3f(-1, -1, -1));
  EXPECT_EQ(h.bins[0], 1);
  ZdCDDirHistogram s;
  for (int i = 0; i < 256; ++i) s.Add(Vec3f(0, 0, 0));
  // The 256th add must not wrap the bin to 0; the bin stops at 255 while total goes on counting.
  EXPECT_EQ(s.bins[13], 255);
  EXPECT_EQ(s.total, 256u);
  // NaN components land in a defined bin instead of reaching undefined behaviour.
  s.Add(Vec3f(std::numeric_limits<float>::quiet_NaN(), 0, 0));
  EXPECT_EQ(s.total, 257u);
  // A component's bin is c * 1.7 + 1.5 truncated and clamped to 0..2.
  const float inf = std::numeric_limits<float>::infinity();
  // The rows straddle the bin edges: -0.3 gives 0.99 and bin 0, -0.29 gives 1.007 and bin 1, 0.3
  // gives 2.01 and bin 2.
  struct Case {
    float c;
    int bin;
  } cases[] = {{-1.0f, 0}, {-0.3f, 0}, {-0.29f, 1}, {0.0f, 1}, {0.29f, 1}, {0.3f, 2}, {1.0f, 2},
               {std::numeric_limits<float>::quiet_NaN(), 0}, {inf, 2}, {-inf, 0}};
  for (const Case& c : cases) {
    ZdCDDirHistogram one;
    one.Add(Vec3f(c.c, 0, 0));
    // y and z are 0 and fall in bin 1 each, which adds 3 + 9 to the bin of x.
    EXPECT_EQ(one.bins[c.bin + 3 + 9], 1) << c.c;
  }
}

}  // namespace
