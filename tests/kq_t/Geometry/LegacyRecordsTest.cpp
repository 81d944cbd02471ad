#include <gtest/gtest.h>

#include "kq_t/LegacyRecords.h"

namespace {

using yq::Vec3i;

TEST(LegacyRecords, HighestSetBit64) {
  struct Case {
    std::uint64_t v;
    int bit;
  };
  for (const Case c : {Case{1, 0}, Case{1ull << 63, 63}, Case{1ull << 32, 32}, Case{255, 7}, Case{0, 64},
                       Case{0x00F0000000000001ull, 55}, Case{0x100, 8}}) {
    EXPECT_EQ(HighestSetBit64(c.v), c.bit) << c.v;
  }
}

TEST(LegacyRecords, PlotterStateReset) {
  PlotterStateRecord r;
  r.Reset();
  EXPECT_EQ(r.flags, 0);
  EXPECT_TRUE(r.box.IsEmpty());
  r.box.Extend(Vec3i(3, -4, 5));
  EXPECT_EQ(r.box.min, Vec3i(3, -4, 5));
  EXPECT_EQ(r.box.max, Vec3i(3, -4, 5));
  EXPECT_EQ(r.first[0], -1);
  EXPECT_EQ(r.first[3], 1);
  EXPECT_EQ(r.pair[1], -1);
  EXPECT_EQ(r.second.counter, 1);
  EXPECT_EQ(r.second.value, 0xFF00);
  EXPECT_EQ(r.second.byte, 0xFF);
}

TEST(LegacyRecords, VolumeHitResetHeadKeepsTheRest) {
  VolumeHitRecord r;
  r.transform.SetTranslation(9, Vec3i(1, 2, 3));
  int dummy = 0;
  r.object = &dummy;
  r.transformedPosition = Vec3i(7, 8, 9);
  r.ResetHead();
  EXPECT_EQ(r.cellPosition, Vec3i(0, 0, 0));
  EXPECT_EQ(r.attribute, 0xFFFFFFu);
  EXPECT_EQ(r.transform.id, 9);
  EXPECT_EQ(r.object, &dummy);
  EXPECT_EQ(r.transformedPosition, Vec3i(7, 8, 9));
  r.Reset();
  EXPECT_EQ(r.transform.id, -1);
  EXPECT_EQ(r.transform.kind, TTransform::kIdentity);
}

}  // namespace
