#pragma once
// Conversions between a 4x4 float matrix and a pose of three Euler angles
// in degrees plus a position. a0 turns about Y, a1 about X, a2 about Z; the
// rotation matrix is Rz(a2) * Rx(a1) * Ry(a0) (row vectors, A*B applies A
// first), the position sits in row 3.

#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

namespace yq {

struct EulerPose {
  float a0 = 0.0f;  // degrees about Y
  float a1 = 0.0f;  // degrees about X
  float a2 = 0.0f;  // degrees about Z
  float px = 0.0f;
  float py = 0.0f;
  float pz = 0.0f;

  // The angles only; the position is ignored.
  Mat4f RotationMatrix() const noexcept;
  // The rotation with row 3 replaced by (px, py, pz, 1).
  Mat4f ToMatrix() const noexcept;
  static EulerPose FromMatrix(const Mat4f& m) noexcept;
};

// (a0, a1, a2) in degrees, each wrapped by WrapDegrees180; the inverse of
// EulerPose::RotationMatrix while a1 lies strictly between -90 and 90.
TVector3<float> EulerDegreesFromMatrix(const Mat4f& m) noexcept;

// One step each way: above 180 subtract 360, then below -180 add 360.
void WrapDegrees180(float& v) noexcept;

// M becomes M * ((Rz(c) * Rx(b)) * Ry(a)); angles in radians.
void MatrixRotateEuler(Mat4f& m, float a, float b, float c) noexcept;

}  // namespace yq
