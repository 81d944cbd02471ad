// Quaternions: Hamilton product order, rotations, Euler angles, interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Script/Math/TQuaternion.h"

namespace yq {
namespace {

constexpr float kPi = 3.14159265f;

void ExpectNear(const Vec3f& a, const Vec3f& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}
void ExpectNear(const Quatf& a, const Quatf& b, float tol = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
  EXPECT_NEAR(a.w, b.w, tol);
}
// Same rotation: q or -q.
void ExpectSameRotation(const Quatf& a, const Quatf& b, float tol = 1e-5f) {
  // A negative dot product means b lies in the opposite half of quaternion space, so its sign is
  // flipped before the components are compared.
  const float s = a.Dot(b) < 0 ? -1.0f : 1.0f;
  ExpectNear(a, b * s, tol);
}

TEST(Quaternion, IdentityAndLayout) {
  const Quatf q;
  EXPECT_EQ(q, Quatf(0, 0, 0, 1));
  // The constructor takes x, y, z, w, while FromWXYZ takes w first: 1 ends up in the last place.
  EXPECT_EQ(Quatf::FromWXYZ(1, 2, 3, 4), Quatf(2, 3, 4, 1));
  EXPECT_EQ(Quat::RotateVector(q, Vec3f(1, -2, 3)), Vec3f(1, -2, 3));
  // The identity turns about no particular axis, so GetAxis() falls back to z instead of dividing
  // by zero.
  EXPECT_EQ(q.GetAxis(), Vec3f(0, 0, 1));
  EXPECT_EQ(q.Pitch(), 0.0f);
  EXPECT_EQ(q.Roll(), 0.0f);
  EXPECT_TRUE(std::signbit(q.Yaw()));  // -2*(0-0) is -0
  // The text form has three numbers, not four components. The -0 in the middle matches Yaw()
  // above.
  EXPECT_EQ(ToString(q), "Quat(0,-0,0)");
}

TEST(Quaternion, RightOperandActsFirst) {
  const Quatf a = Quatf::AngleAxis(0.7f, Vec3f(0, 0, 1));
  const Quatf b = Quatf::AngleAxis(-1.2f, Vec3f(1, 0, 0));
  const Vec3f v(0.3f, 1, -2);
  // This is the reverse of the matrix convention, where the left factor of a product acts first on
  // a row vector.
  ExpectNear(Quat::RotateVector(a * b, v), Quat::RotateVector(a, Quat::RotateVector(b, v)));
  EXPECT_FALSE(a * b == b * a);
  // 90 degrees about z maps x to y.
  ExpectNear(Quat::RotateVector(Quatf::AngleAxis(kPi / 2, Vec3f(0, 0, 1)), Vec3f(1, 0, 0)), Vec3f(0, 1, 0));
  // The four-component overload turns x, y and z and passes w through.
  const Vec4f r4 = Quat::RotateVector(Quatf::AngleAxis(kPi / 2, Vec3f(0, 0, 1)), Vec4f(1, 0, 0, 7));
  EXPECT_EQ(r4.w, 7.0f);
}

TEST(Quaternion, NormalizeInvertAndZero) {
  Quatf z(0, 0, 0, 0);
  // Normalising a zero quaternion leaves it at zero, but inverting it divides 0 by 0 and gives
  // NaN.
  z.Normalize();
  EXPECT_EQ(z, Quatf(0, 0, 0, 0));
  EXPECT_TRUE(std::isnan(Quatf(0, 0, 0, 0).GetInversed().x));
  EXPECT_TRUE(std::isinf((Quatf(1, 0, 0, 0) / 0.0f).x));
  const Quatf q(1, 2, 3, 4);
  // The inverse also holds for a quaternion that is not of unit length, here with squared length 1
  // + 4 + 9 + 16 = 30. The conjugate alone would be off by that factor.
  ExpectNear(q * q.GetInversed(), Quatf());
  EXPECT_EQ(q.GetConjugate(), Quatf(-1, -2, -3, 4));
  EXPECT_FLOAT_EQ(q.GetNormalized().Length(), 1.0f);
}

TEST(Quaternion, EulerAngles) {
  const float h = kPi / 2;
  // One angle at a time, in radians: the first turns y to z, the second z to x and the third x to
  // y.
  ExpectNear(Quat::RotateVector(Quatf::FromEuler(h, 0, 0), Vec3f(0, 1, 0)), Vec3f(0, 0, 1));
  ExpectNear(Quat::RotateVector(Quatf::FromEuler(0, h, 0), Vec3f(0, 0, 1)), Vec3f(1, 0, 0));
  ExpectNear(Quat::RotateVector(Quatf::FromEuler(0, 0, h), Vec3f(1, 0, 0)), Vec3f(0, 1, 0));
  // Rz(r) * Ry(y) * Rx(p).
  const float p = 0.4f, y = -0.3f, r = 1.2f;
  ExpectNear(Quatf::FromEuler(p, y, r), Quatf::AngleAxis(r, Vec3f(0, 0, 1)) *
                                            Quatf::AngleAxis(y, Vec3f(0, 1, 0)) *
                                            Quatf::AngleAxis(p, Vec3f(1, 0, 0)));
  const Quatf e = Quatf::FromEuler(p, y, r);
  // The angles can be read back uniquely because the middle turn, about y, stays within a quarter
  // turn of zero.
  EXPECT_NEAR(e.Pitch(), p, 1e-5f);
  EXPECT_NEAR(e.Yaw(), y, 1e-5f);
  EXPECT_NEAR(e.Roll(), r, 1e-5f);
  EXPECT_NEAR(Quatf::FromEuler(h, 0, 0).Pitch() * math::kRadToDegLua, 90.0f, 1e-3f);
}

TEST(Quaternion, FromMatrixRoundTrips) {
  // The largest component is w, x, y and z in turn, so a conversion that divided by a small
  // component would lose accuracy in one of the cases.
  for (const Quatf& q0 : {Quatf(0.1f, 0.2f, 0.3f, 0.9f), Quatf(0.9f, 0.1f, -0.2f, 0.1f),
                          Quatf(-0.1f, 0.95f, 0.1f, 0.05f), Quatf(0.05f, -0.1f, 0.99f, 0.02f)}) {
    const Quatf q = q0.GetNormalized();
    ExpectSameRotation(Quatf::FromMatrix3(Mat3f(q)), q);
    Mat4f m4;
    const Mat3f m3(q);
    m4.SetXAxis(m3.x);
    m4.SetYAxis(m3.y);
    m4.SetZAxis(m3.z);
    ExpectSameRotation(Quatf::FromMatrix4(m4), q);
  }
  // Rows are the images of the axes.
  const Quatf q = Quatf::FromMatrix3(Mat3f(0, 1, 0, -1, 0, 0, 0, 0, 1));
  ExpectNear(Quat::RotateVector(q, Vec3f(1, 0, 0)), Vec3f(0, 1, 0));
}

TEST(Quaternion, SlerpAndLerp) {
  const Quatf a = Quatf::AngleAxis(0.2f, Vec3f(0, 1, 0));
  const Quatf b = Quatf::AngleAxis(1.0f, Vec3f(0, 1, 0));
  // Both turns share an axis, so halfway between 0.2 and 1.0 is a turn of 0.6.
  ExpectNear(Quatf::Slerp(a, b, 0.5f), Quatf::AngleAxis(0.6f, Vec3f(0, 1, 0)));
  // Shorter arc: -b is the same rotation and gives the same result.
  ExpectNear(Quatf::Slerp(a, -b, 0.5f), Quatf::Slerp(a, b, 0.5f));
  // Nearly equal inputs: the unnormalised linear blend.
  const Quatf c(0, 0, 0, 2);
  const Quatf d(0, 0, 0, 4);
  EXPECT_EQ(Quatf::Slerp(c, d, 0.5f), Quatf(0, 0, 0, 3));
  EXPECT_EQ(Quatf::Lerp(Quatf(0, 0, 0, 0), Quatf(2, 4, 6, 8), 0.5f), Quatf(1, 2, 3, 4));
}

TEST(Quaternion, Axes) {
  // Opposite vectors have a zero cross product and so name no axis. A perpendicular one is chosen
  // instead, and w = 0 makes it a half turn.
  EXPECT_EQ(Quatf::Axes(Vec3f(1, 0, 0), Vec3f(-1, 0, 0)), Quatf(0, 1, 0, 0));
  EXPECT_EQ(Quatf::Axes(Vec3f(0, 0, 1), Vec3f(0, 0, -1)), Quatf(0, -1, 0, 0));
  const Vec3f u(1, 2, 0.5f), v(-3, 0.2f, 1);
  // Neither input has unit length, so the result must depend on their directions alone.
  ExpectNear(Quat::RotateVector(Quatf::Axes(u, v), u.GetNormalized()), v.GetNormalized());
  EXPECT_TRUE(std::isnan(Quatf::Axes(Vec3f(0, 0, 0), Vec3f(1, 0, 0)).w));
}

TEST(Quaternion, LookAt) {
  const Vec3f dir(1, 0.5f, -2);
  const Quatf q = Quatf::LookAt(dir);
  // Forward is -z, as in the matrix LookAt.
  ExpectNear(Quat::RotateVector(q, Vec3f(0, 0, -1)), dir.GetNormalized());
  EXPECT_GT(Quat::RotateVector(q, Vec3f(0, 1, 0)).y, 0.0f);
  // dir parallel to the default up: (1, 0, 0) is used as up.
  const Quatf up = Quatf::LookAt(Vec3f(0, 1, 0));
  ExpectNear(Quat::RotateVector(up, Vec3f(0, 0, -1)), Vec3f(0, 1, 0));
  ExpectNear(Quat::RotateVector(up, Vec3f(0, 1, 0)), Vec3f(1, 0, 0));
  // A zero direction gives the identity, not the NaN that Axes returns for a zero vector.
  EXPECT_EQ(Quatf::LookAt(Vec3f(0, 0, 0)), Quatf());
}

TEST(Quaternion, Power) {
  EXPECT_EQ(Quatf::Pow(Quatf(0.3f, 0.1f, 0, 0.9f), 0.0f), Quatf());
  // The length is raised to the power as well: 2 to the third is 8. For a unit quaternion only the
  // angle scales.
  EXPECT_EQ(Quatf::Pow(Quatf(0, 0, 0, 2), 3.0f), Quatf(0, 0, 0, 8));
  const Quatf q = Quatf::AngleAxis(0.8f, Vec3f(0, 0, 1));
  ExpectNear(Quatf::Pow(q, 0.5f), Quatf::AngleAxis(0.4f, Vec3f(0, 0, 1)));
  ExpectNear(Quatf::Pow(q, 2.0f), q * q);
}

TEST(Quaternion, RotateVersusGetRotated) {
  const Vec3f axis(0, 0, 1.0005f);
  Quatf a;
  a.Rotate(90.0f, axis);  // normalises the axis
  const Quatf b = Quatf().GetRotated(90.0f, axis);  // within 0.001 of unit: used as given
  EXPECT_FLOAT_EQ(a.Length(), 1.0f);
  // The axis is slightly too long, and using it as given carries that excess into the result.
  EXPECT_GT(b.Length(), 1.0f);
  EXPECT_FALSE(a == b);
  // GetRotated normalises an axis that is far from unit length.
  ExpectNear(Quatf().GetRotated(90.0f, Vec3f(0, 0, 3)), Quatf::AngleAxis(kPi / 2, Vec3f(0, 0, 1)));
  // Rotate applies R first (local frame); RotateByEuler applies E after.
  const Quatf base = Quatf::AngleAxis(0.5f, Vec3f(1, 0, 0));
  Quatf r = base;
  r.Rotate(30.0f, Vec3f(0, 1, 0));
  // Rotate takes degrees while AngleAxis takes radians, hence the factor. RotateByEuler below also
  // takes degrees, unlike FromEuler.
  ExpectNear(r, base * Quatf::AngleAxis(30.0f * 0.0174532924f, Vec3f(0, 1, 0)));
  Quatf e = base;
  e.RotateByEuler(0, 0, 45);
  ExpectNear(e, Quatf::FromEuler(0, 0, 45 * 0.0174532924f) * base);
}

TEST(Quaternion, SwingTwistAndSterp) {
  const Vec3f axis(0, 1, 0);
  const Quatf q = Quatf::AngleAxis(0.6f, Vec3f(1, 0, 0)) * Quatf::AngleAxis(1.1f, axis);
  const auto [swing, twist] = Quatf::DecomposeSwingTwist(q, axis);
  // The order matters: the right factor acts first, so the twist about the axis comes before the
  // swing.
  ExpectNear(swing * twist, q);
  // The twist turns about the axis only.
  EXPECT_NEAR(twist.x, 0.0f, 1e-6f);
  EXPECT_NEAR(twist.z, 0.0f, 1e-6f);

  const Quatf a = Quatf::AngleAxis(0.3f, Vec3f(0, 0, 1));
  const Quatf b = Quatf::AngleAxis(1.3f, axis) * a;  // a pure twist away from a
  ExpectNear(Quatf::Sterp(a, b, 0.0f), a);
  ExpectSameRotation(Quatf::Sterp(a, b, 1.0f), b);
  // Half of the 1.3 turn is 0.65. It multiplies a from the left, so it is applied after a.
  ExpectSameRotation(Quatf::Sterp(a, b, 0.5f), Quatf::AngleAxis(0.65f, axis) * a);

  // b equal to a: the half-turn branch, so t = 1 gives a half turn about -axis times a.
  const Quatf s1 = Quatf::Sterp(a, a, 1.0f);
  ExpectSameRotation(s1, Quatf::AngleAxis(kPi, Vec3f(0, -1, 0)) * a, 1e-4f);
  // Even when both inputs are equal, t = 0 must still return the start.
  ExpectNear(Quatf::Sterp(a, a, 0.0f), a);
}

}  // namespace
}  // namespace yq
