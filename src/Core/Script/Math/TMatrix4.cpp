// Float operations of TMatrix4: determinant, inverse, builders, text form.
#include "Core/Script/Math/TMatrix4.h"

#include <fmt/format.h>

#include <cmath>

namespace yq {

// Defines the float specialisations declared in the header: elimination-free determinant and
// inverse built from 2x2 minors, plus builders that return or fill whole matrices. The compound
// rotations multiply the single-axis ones, so their sign convention is set in one place. Invert
// repeats the determinant's expansion because it needs the partial results as cofactors. The
// grouping of the sums fixes the float rounding, so regrouping terms can change the last bits of
// results.
static_assert(sizeof(Mat4f) == 64 && sizeof(Mat4d) == 128);
static_assert(std::is_trivially_copyable_v<Mat4f> && std::is_standard_layout_v<Mat4f>);

// For Scaling({2,3,4}) only a = 4 is nonzero among the minors, so the result is (3 * 4) * 2 = 24.
template <>
float TMatrix4<float>::GetDeterminant() const noexcept {
  const float a = z.z * w.w - z.w * w.z;
  const float b = z.y * w.w - w.y * z.w;
  const float c = z.y * w.z - w.y * z.z;
  const float d = z.x * w.w - w.x * z.w;
  const float e = z.x * w.z - w.x * z.z;
  const float f = z.x * w.y - w.x * z.y;
  return (((y.y * a - y.z * b) + y.w * c) * x.x - ((y.x * a - y.z * d) + y.w * e) * x.y) +
         ((y.x * b - y.y * d) + y.w * f) * x.z - ((y.x * c - y.y * e) + y.z * f) * x.w;
}

template <>
TMatrix4<float>& TMatrix4<float>::Invert() noexcept {
  // The result is written over this matrix, so all sixteen elements are copied before the first
  // row is stored.
  const float m00 = x.x, m01 = x.y, m02 = x.z, m03 = x.w;
  const float m10 = y.x, m11 = y.y, m12 = y.z, m13 = y.w;
  const float m20 = z.x, m21 = z.y, m22 = z.z, m23 = z.w;
  const float m30 = w.x, m31 = w.y, m32 = w.z, m33 = w.w;

  // Minors of rows 2 and 3: the same expansion as GetDeterminant.
  const float a = m22 * m33 - m23 * m32;
  const float b = m21 * m33 - m31 * m23;
  const float c = m21 * m32 - m31 * m22;
  const float d = m20 * m33 - m30 * m23;
  const float e = m20 * m32 - m30 * m22;
  const float f = m20 * m31 - m30 * m21;
  const float c0 = (m11 * a - m12 * b) + m13 * c;
  const float c1 = (m10 * a - m12 * d) + m13 * e;
  const float c2 = (m10 * b - m11 * d) + m13 * f;
  const float c3 = (m10 * c - m11 * e) + m12 * f;
  const float det = ((c0 * m00 - c1 * m01) + c2 * m02) - c3 * m03;
  const float k = 1.0f / det;

  // Minors of rows 1 and 3.
  const float g = m12 * m33 - m13 * m32;
  // g to n feed the third column of the result and o to t the fourth, each combined with row 0.
  const float h = m11 * m33 - m31 * m13;
  const float i = m11 * m32 - m31 * m12;
  const float j = m10 * m33 - m30 * m13;
  const float l = m10 * m32 - m30 * m12;
  const float n = m10 * m31 - m30 * m11;
  // Minors of rows 1 and 2.
  const float o = m12 * m23 - m13 * m22;
  const float p = m11 * m23 - m21 * m13;
  const float q = m11 * m22 - m21 * m12;
  const float r = m10 * m23 - m20 * m13;
  const float s = m10 * m22 - m20 * m12;
  const float t = m10 * m21 - m20 * m11;

  // Element (row, col) of the inverse is the cofactor at (col, row) times k.
  x = TVector4<float>(c0 * k, -((m01 * a - m02 * b) + m03 * c) * k, ((m01 * g - m02 * h) + m03 * i) * k,
                      -((m01 * o - m02 * p) + m03 * q) * k);
  y = TVector4<float>(-c1 * k, ((m00 * a - m02 * d) + m03 * e) * k, -((m00 * g - m02 * j) + m03 * l) * k,
                      ((m00 * o - m02 * r) + m03 * s) * k);
  z = TVector4<float>(c2 * k, -((m00 * b - m01 * d) + m03 * f) * k, ((m00 * h - m01 * j) + m03 * n) * k,
                      -((m00 * p - m01 * r) + m03 * t) * k);
  // For a translation by (5,0,0), e = -5 and c3 = 5, so with k = 1 the first element here is -5.
  w = TVector4<float>(-c3 * k, ((m00 * c - m01 * e) + m02 * f) * k, -((m00 * i - m01 * l) + m02 * n) * k,
                      ((m00 * q - m01 * s) + m02 * t) * k);
  return *this;
}

// A quarter turn takes +y to +z, as row y becomes (0, c, s).
template <>
TMatrix4<float> TMatrix4<float>::RotationX(float angle) noexcept {
  const float c = std::cos(angle), s = std::sin(angle);
  return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}

// The minus sign sits in the first row here: a quarter turn takes +z to +x.
template <>
TMatrix4<float> TMatrix4<float>::RotationY(float angle) noexcept {
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

template <>
TMatrix4<float> TMatrix4<float>::RotationZ(float angle) noexcept {
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// The leftmost factor acts first on a row vector, so the turn about z comes first and x last, the
// reverse of the parameter order.
template <>
TMatrix4<float> TMatrix4<float>::RotationXYZ(float ax, float ay, float az) noexcept {
  return (RotationZ(az) * RotationY(ay)) * RotationX(ax);
}

template <>
TMatrix4<float> TMatrix4<float>::RotationYawPitchRoll(float yaw, float pitch, float roll) noexcept {
  return (RotationZ(roll) * RotationX(pitch)) * RotationY(yaw);
}

template <>
TMatrix4<float> TMatrix4<float>::Translation(const TVector3<float>& v) noexcept {
  TMatrix4 m;
  // 0 + v turns -0 into +0, as stored matrices have always had it.
  m.w.x = 0.0f + v.x;
  m.w.y = 0.0f + v.y;
  m.w.z = 0.0f + v.z;
  return m;
}

template <>
TMatrix4<float> TMatrix4<float>::Scaling(const TVector3<float>& s) noexcept {
  TMatrix4 m;
  // Whole columns are scaled, zeros included: a negative factor leaves -0 off the diagonal, an
  // infinite one NaN.
  for (int r = 0; r < 4; ++r) {
    m[r].x *= s.x;
    m[r].y *= s.y;
    m[r].z *= s.z;
  }
  return m;
}

template <>
TMatrix4<float>& TMatrix4<float>::LookAt(TMatrix4<float>& out, const TVector3<float>& eye,
                                         const TVector3<float>& target, const TVector3<float>& up) noexcept {
  // Explicit division by the length: a degenerate input must give NaN, not
  // the zero-guarded result of Normalize.
  TVector3<float> f = target - eye;
  f = f / f.Length();
  TVector3<float> s = f.Cross(up);
  // Zero length when up is parallel to the view direction; up need not be a unit vector or
  // perpendicular to it.
  s = s / s.Length();
  // Already unit length, since s and f are perpendicular unit vectors.
  const TVector3<float> u = s.Cross(f);
  // The camera axes fill the columns. With eye (0,0,5), target at the origin and up +y, f is
  // (0,0,-1) and the last row (0,0,-5,1), putting the target at z = -5.
  out = TMatrix4(s.x, u.x, -f.x, 0.0f, s.y, u.y, -f.y, 0.0f, s.z, u.z, -f.z, 0.0f, -s.Dot(eye), -u.Dot(eye),
                 f.Dot(eye), 1.0f);
  return out;
}

// Storage order puts the translation at d[12] to d[14].
std::string ToString(const Mat4f& m) {
  const float* d = m.Data();
  return fmt::format("Mat4({},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{})", d[0], d[1], d[2], d[3], d[4], d[5],
                     d[6], d[7], d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
}

}  // namespace yq
