/*
 * Checks that degree-based poses and their matrices agree in both directions. Angles go into an
 * EulerPose, its matrix is built, and the angles are read back from it. An exact comparison with a
 * hand-built product pins the rotation order, and the position must not disturb the rotation rows.
 */
#include <gtest/gtest.h>

#include "Core/Script/Math/EulerAngles.h"

namespace yq {
namespace {

TEST(EulerAngles, MatrixRoundTrip) {
  // The second angle stays within 90 degrees of zero in each case. Beyond that a different triple
  // describes the same rotation, and the comparison would fail.
  for (const Vec3f& a : {Vec3f(10, 20, 30), Vec3f(-45, 30, 60), Vec3f(170, -80, -120)}) {
    const EulerPose pose{a.x, a.y, a.z, 0, 0, 0};
    const Vec3f back = EulerDegreesFromMatrix(pose.RotationMatrix());
    EXPECT_NEAR(back.x, a.x, 1e-3f);
    EXPECT_NEAR(back.y, a.y, 1e-3f);
    EXPECT_NEAR(back.z, a.z, 1e-3f);
  }
}

TEST(EulerAngles, RotationOrderIsZThenXThenY) {
  const EulerPose pose{25, -40, 70, 0, 0, 0};
  const float d = 0.017453292f;
  EXPECT_EQ(pose.RotationMatrix(),
            Mat4f() * ((Mat4f::RotationZ(70 * d) * Mat4f::RotationX(-40 * d)) * Mat4f::RotationY(25 * d)));
}

TEST(EulerAngles, PoseCarriesPositionInRow3) {
  const EulerPose pose{10, 20, 30, 1, 2, 3};
  const Mat4f m = pose.ToMatrix();
  const Mat4f r = pose.RotationMatrix();
  EXPECT_EQ(m.w, Vec4f(1, 2, 3, 1));
  EXPECT_EQ(m.x, r.x);
  EXPECT_EQ(m.y, r.y);
  EXPECT_EQ(m.z, r.z);
  const EulerPose back = EulerPose::FromMatrix(m);
  EXPECT_EQ(back.px, 1.0f);
  EXPECT_EQ(back.pz, 3.0f);
  EXPECT_NEAR(back.a1, 20.0f, 1e-3f);
}

TEST(EulerAngles, WrapOneStepEachWay) {
  struct Case {
    float in, out;
  };
  // Only one turn is added or removed, so 600 becomes 240 and not -120. Both 180 and -180 stay as
  // they are.
  for (const Case c : {Case{190, -170}, Case{-190, 170}, Case{180, 180}, Case{-180, -180}, Case{600, 240},
                       Case{-600, -240}}) {
    float v = c.in;
    WrapDegrees180(v);
    EXPECT_EQ(v, c.out) << c.in;
  }
}

}  // namespace
}  // namespace yq
