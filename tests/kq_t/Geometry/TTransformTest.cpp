#include <gtest/gtest.h>

#include "kq_t/TTransform.h"

namespace {

using yq::Mat4f;
using yq::Vec3f;
using yq::Vec3i;

// A rotation about z by 90 degrees with a translation, not symmetric.
Mat4f SampleMatrix() {
  return Mat4f(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1);
}

TEST(TTransform, SetIdentityAndTranslationKinds) {
  TTransform t;
  t.SetMatrix(5, SampleMatrix());
  t.SetIdentity();
  EXPECT_EQ(t.id, -1);
  EXPECT_EQ(t.kind, TTransform::kIdentity);
  EXPECT_EQ(t.GetMatrix(), Mat4f());

  t.SetTranslation(3, Vec3i(0, 0, 0));
  EXPECT_EQ(t.kind, TTransform::kIdentity);
  EXPECT_EQ(t.id, 3);
  EXPECT_EQ(t.GetMatrix(), Mat4f());  // although the first words are now 0

  t.SetTranslation(4, Vec3i(1, -2, 3));
  EXPECT_EQ(t.kind, TTransform::kTranslation);
  EXPECT_EQ(t.GetMatrix(), Mat4f::Translation(Vec3f(1, -2, 3)));
}

TEST(TTransform, SubtractOffsetPerKind) {
  TTransform t;
  t.SubtractOffset(Vec3i(0, 0, 0));
  EXPECT_EQ(t.kind, TTransform::kTranslation);
  TTransform fresh;
  EXPECT_FALSE(t.Equals(fresh));

  TTransform tr;
  tr.SetTranslation(1, Vec3i(10, 10, 10));
  tr.SubtractOffset(Vec3f(1.7f, -1.7f, 0.5f));  // truncated: (1, -1, 0)
  EXPECT_EQ(tr.GetIntTranslation(), Vec3i(9, 11, 10));

  // Kind 1: new transform of p equals old transform of p - v.
  TTransform m;
  m.SetMatrix(1, SampleMatrix());
  const TTransform before = m;
  const Vec3f v(1.5f, -2, 4), p(3, 7, -1);
  m.SubtractOffset(v);
  const Vec3f a = m.TransformPointRelative(p, Vec3i(0, 0, 0));
  const Vec3f b = before.TransformPointRelative(p - v, Vec3i(0, 0, 0));
  EXPECT_FLOAT_EQ(a.x, b.x);
  EXPECT_FLOAT_EQ(a.y, b.y);
  EXPECT_FLOAT_EQ(a.z, b.z);
}

TEST(TTransform, PointsAndDirections) {
  TTransform m;
  m.SetMatrix(1, SampleMatrix());
  // (p - o) * R + t with R mapping x to y and y to -x.
  EXPECT_EQ(m.TransformPointRelative(Vec3f(2, 1, 1), Vec3i(1, 0, 0)), Vec3f(10 - 1, 20 + 1, 32));
  EXPECT_EQ(m.TransformDirection(Vec3f(1, 0, 0)), Vec3f(0, 1, 0));
  EXPECT_EQ(m.InverseTransformDirection(Vec3f(0, 1, 0)), Vec3f(1, 0, 0));
  EXPECT_EQ(m.InverseTransformDirection(Vec3f(0, 0, 4)), Vec3f(0, 0, 2));

  // Integer path truncates toward zero: -0.75 gives 0.
  TTransform s;
  s.SetMatrix(1, Mat4f::Scaling(Vec3f(0.25f, 0.25f, 0.25f)));
  EXPECT_EQ(s.TransformPointRelative(Vec3i(-3, 5, 9), Vec3i(0, 0, 0)), Vec3i(0, 1, 2));

  TTransform tr;
  tr.SetTranslation(1, Vec3i(100, 0, -5));
  EXPECT_EQ(tr.TransformPointRelative(Vec3i(1, 2, 3), Vec3i(1, 1, 1)), Vec3i(100, 1, -3));
  EXPECT_EQ(tr.TransformDirection(Vec3f(1, 2, 3)), Vec3f(1, 2, 3));
}

TEST(TTransform, InverseUndoesForwardForEveryKind) {
  TTransform kinds[3];
  kinds[1].SetMatrix(1, SampleMatrix());
  kinds[2].SetTranslation(2, Vec3i(-7, 3, 12));
  const Vec3f p(4.5f, -3, 8);
  const Vec3i o(2, -1, 5);
  for (const TTransform& t : kinds) {
    const Vec3f back = t.InverseTransformPointRelative(t.TransformPointRelative(p, o), o);
    EXPECT_NEAR(back.x, p.x, 1e-4f);
    EXPECT_NEAR(back.y, p.y, 1e-4f);
    EXPECT_NEAR(back.z, p.z, 1e-4f);
  }
}

TEST(TTransform, CopyEqualsAndEqualsMatrix) {
  TTransform a, b;
  a.SetMatrix(3, SampleMatrix());
  b.SetMatrix(4, SampleMatrix());
  EXPECT_TRUE(a.Equals(b));  // ids ignored

  TTransform c;
  c.SetTranslation(7, Vec3i(1, 1, 1));
  c.Copy(a);
  EXPECT_EQ(c.id, 7);
  EXPECT_EQ(c.kind, TTransform::kMatrix);
  EXPECT_TRUE(c.EqualsMatrix(SampleMatrix()));

  TTransform id;
  EXPECT_FALSE(id.EqualsMatrix(Mat4f()));  // kind 0 never equals a matrix
  TTransform tr;
  tr.SetTranslation(1, Vec3i(1, 2, 3));
  EXPECT_FALSE(tr.EqualsMatrix(tr.GetMatrix()));
  Mat4f negZero = SampleMatrix();
  negZero.x.x = -0.0f;
  EXPECT_TRUE(a.EqualsMatrix(negZero));
}

}  // namespace
