/*
 * Converts a pose of angles and position to a matrix and back. Going out, degrees become radians,
 * the three turns are multiplied together and ToMatrix adds the position row; coming back, the
 * angles are solved from the matrix entries and wrapped. Both directions assume the same turn
 * order, so changing one alone breaks the round trip.
 */
#include "Core/Script/Math/EulerAngles.h"

#include <cmath>

namespace yq {

namespace {
constexpr float kDegToRadPose = 0.017453292f;
constexpr float kRadToDegPose = 57.29578f;
}  // namespace

void MatrixRotateEuler(Mat4f& m, float a, float b, float c) noexcept {
  const Mat4f r = (Mat4f::RotationZ(c) * Mat4f::RotationX(b)) * Mat4f::RotationY(a);
  m = m * r;
}

Mat4f EulerPose::RotationMatrix() const noexcept {
  Mat4f m;
  MatrixRotateEuler(m, a0 * kDegToRadPose, a1 * kDegToRadPose, a2 * kDegToRadPose);
  return m;
}

Mat4f EulerPose::ToMatrix() const noexcept {
  Mat4f m = RotationMatrix();
  m.w = TVector4<float>(px, py, pz, 1.0f);
  return m;
}

void WrapDegrees180(float& v) noexcept {
  if (v > 180.0f) v -= 360.0f;
  if (v < -180.0f) v += 360.0f;
}

TVector3<float> EulerDegreesFromMatrix(const Mat4f& m) noexcept {
  const float t0 = std::atan2(m(2, 0), m(2, 2));
  const float s = std::sin(t0), c = std::cos(t0);
  const float t1 = std::atan2(-m(2, 1), std::sqrt(m(0, 1) * m(0, 1) + m(1, 1) * m(1, 1)));
  // Undoing the Y turn first still yields a Z angle when a1 is 90 or -90, where m(0, 1) and m(1,
  // 1) vanish.
  const float t2 = std::atan2(s * m(1, 2) - c * m(1, 0), c * m(0, 0) - s * m(0, 2));
  TVector3<float> a(t0 * kRadToDegPose, t1 * kRadToDegPose, t2 * kRadToDegPose);
  WrapDegrees180(a.x);
  WrapDegrees180(a.y);
  WrapDegrees180(a.z);
  return a;
}

EulerPose EulerPose::FromMatrix(const Mat4f& m) noexcept {
  const TVector3<float> a = EulerDegreesFromMatrix(m);
  return EulerPose{a.x, a.y, a.z, m(3, 0), m(3, 1), m(3, 2)};
}

}  // namespace yq
