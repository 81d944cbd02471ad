#include <gtest/gtest.h>

#include <vector>

#include "kq_t/CollisionQuery.h"
#include "kq_t/TCont.h"

namespace {

using yq::Vec3f;

std::vector<float> Depths(const ZdCDRec& r) {
  std::vector<float> d;
  for (const ZdCDInfoNode* n = r.contacts; n; n = n->next) d.push_back(n->value.depth);
  return d;
}

TEST(ZdCDRec, FreshRecord) {
  ZdCDRec r(0, 0);
  EXPECT_EQ(r.hitCount, 0u);
  EXPECT_EQ(r.nearestDistance, 1e38f);
  EXPECT_EQ(r.limit, 100000);
  EXPECT_EQ(r.AddContact(Vec3f(), Vec3f(0, 0, 1), 1.0f), nullptr);
  EXPECT_FALSE(r.dirHistogram.enabled);
}

TEST(ZdCDRec, DerivedValuesFromA) {
  ZdCDRec r(2.7f, 5.0f);
  EXPECT_EQ(r.intSum, 2);
  EXPECT_EQ(r.intExcess, 2);
  EXPECT_EQ(r.diff1, 2.7f);
  EXPECT_EQ(r.valueB, 5.0f);
  ZdCDRec n(-3.5f, 0);
  EXPECT_EQ(n.intSum, -3);
  EXPECT_EQ(n.intExcess, 0);
}

TEST(ZdCDRec, NearestHit) {
  ZdCDRec r(0, 0);
  std::memset(r.hit.currentHitInfo, 0xAB, sizeof r.hit.currentHitInfo);
  r.SetNearestHit(ZdCDRay{Vec3f(1, 2, 3), Vec3f(0, 0, -1)}, 4.0f);
  EXPECT_EQ(r.hitCount, 1u);
  EXPECT_EQ(r.nearestDistance, 4.0f);
  EXPECT_EQ(r.hit.hitPoint, Vec3f(1, 2, -1));
  EXPECT_EQ(r.hitDirection, Vec3f(0, 0, -1));
  EXPECT_EQ(r.hit.hitInfoCopy[15], 0xAB);
}

TEST(ZdCDRec, ContactsSortedWithThreshold) {
  ZdCDRec r(0, 0);
  r.contactCapacity = 2;
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 1), nullptr);
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 3), nullptr);
  ZdCDInfoNode* two = r.AddContact(Vec3f(4, 5, 6), Vec3f(0, 1, 0), 2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->value.position, Vec3f(4, 5, 6));
  EXPECT_EQ(two->value.normal, Vec3f(0, 1, 0));
  EXPECT_EQ(Depths(r), (std::vector<float>{3, 2, 1}));
  EXPECT_EQ(r.contactCount, 3);
  EXPECT_EQ(r.threshold, 2.0f);
  EXPECT_EQ(r.AddContact(Vec3f(), Vec3f(), 1.5f), nullptr);
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 2.5f), nullptr);
  EXPECT_EQ(Depths(r), (std::vector<float>{3, 2.5f, 2, 1}));
  EXPECT_EQ(r.threshold, 2.5f);
}

TEST(ZdCDRec, CapacityOneAndTies) {
  ZdCDRec r(0, 0);
  r.contactCapacity = 1;
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 5), nullptr);
  EXPECT_EQ(r.threshold, 5.0f);
  EXPECT_EQ(r.AddContact(Vec3f(), Vec3f(), 5), nullptr);
  ASSERT_NE(r.AddContact(Vec3f(), Vec3f(), 6), nullptr);
  EXPECT_EQ(Depths(r), (std::vector<float>{6, 5}));
  EXPECT_EQ(r.threshold, 6.0f);
}

TEST(ZdCDRec, NodesGoBackToThePool) {
  auto* pool = GetTypeRecord<ZdCDInfoNode>();
  ASSERT_NE(pool, nullptr);
  {
    ZdCDRec warm(0, 0);
    warm.contactCapacity = 4;
    warm.AddContact(Vec3f(), Vec3f(), 1);  // makes sure a block exists
  }
  const auto freeBefore = pool->GetFreeCount();
  {
    ZdCDRec r(0, 0);
    r.contactCapacity = 8;
    for (int i = 0; i < 5; ++i) r.AddContact(Vec3f(), Vec3f(), float(i));
    EXPECT_EQ(pool->GetFreeCount(), freeBefore - 5);
  }
  EXPECT_EQ(pool->GetFreeCount(), freeBefore);
}

TEST(ZdCDDirHistogram, BinsAndSaturation) {
  ZdCDDirHistogram h;
  h.Add(Vec3f(1, 0, 0));
  EXPECT_EQ(h.bins[14], 1);
  h.Add(Vec3f(-1, -1, -1));
  EXPECT_EQ(h.bins[0], 1);
  ZdCDDirHistogram s;
  for (int i = 0; i < 256; ++i) s.Add(Vec3f(0, 0, 0));
  EXPECT_EQ(s.bins[13], 255);
  EXPECT_EQ(s.total, 256u);
  // NaN components land in a defined bin instead of reaching undefined behaviour.
  s.Add(Vec3f(std::numeric_limits<float>::quiet_NaN(), 0, 0));
  EXPECT_EQ(s.total, 257u);
}

}  // namespace
