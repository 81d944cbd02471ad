#include "kq_t/TTransform.h"

#include <cstring>

using yq::Mat4f;
using yq::Vec3f;
using yq::Vec3i;
namespace math = yq::math;

namespace {

Vec3f ToFloat(const Vec3i& v) noexcept {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

Vec3i TruncToInt(const Vec3f& v) noexcept {
  return {math::FloatToIntTrunc(v.x), math::FloatToIntTrunc(v.y), math::FloatToIntTrunc(v.z)};
}

// v * R (the upper-left 3x3 of the row-major matrix m).
Vec3f TimesR(const float* m, const Vec3f& v) noexcept {
  return {(v.x * m[0] + v.y * m[4]) + v.z * m[8], (v.x * m[1] + v.y * m[5]) + v.z * m[9],
          (v.x * m[2] + v.y * m[6]) + v.z * m[10]};
}

}  // namespace

void TTransform::SetIdentity() noexcept {
  const Mat4f identity;
  std::memcpy(matrix, identity.Data(), sizeof matrix);
  id = -1;
  kind = kIdentity;
}

void TTransform::SetMatrix(std::int32_t newId, const Mat4f& m) noexcept {
  id = newId;
  SetMatrix(m);
}

void TTransform::SetMatrix(const Mat4f& m) noexcept {
  std::memcpy(matrix, m.Data(), sizeof matrix);
  kind = kMatrix;
}

void TTransform::SetIntTranslationWords(const Vec3i& t) noexcept {
  std::memcpy(&matrix[0], &t.x, 4);
  std::memcpy(&matrix[1], &t.y, 4);
  std::memcpy(&matrix[2], &t.z, 4);
}

void TTransform::SetTranslation(std::int32_t newId, const Vec3i& v) noexcept {
  id = newId;
  SetIntTranslationWords(v);
  kind = v.IsZero() ? kIdentity : kTranslation;
}

void TTransform::Copy(const TTransform& other) noexcept {
  std::memcpy(matrix, other.matrix, sizeof matrix);
  kind = other.kind;
}

Vec3i TTransform::GetIntTranslation() const noexcept {
  Vec3i t;
  std::memcpy(&t.x, &matrix[0], 4);
  std::memcpy(&t.y, &matrix[1], 4);
  std::memcpy(&t.z, &matrix[2], 4);
  return t;
}

Mat4f TTransform::GetMatrix() const noexcept {
  Mat4f m;
  if (kind == kMatrix) {
    std::memcpy(m.Data(), matrix, sizeof matrix);
  } else if (kind == kTranslation) {
    const Vec3i t = GetIntTranslation();
    m.w = yq::Vec4f(static_cast<float>(t.x), static_cast<float>(t.y), static_cast<float>(t.z), 1.0f);
  }
  return m;
}

void TTransform::SubtractOffset(const Vec3i& v) noexcept {
  if (kind == kMatrix) {
    const Vec3f d = TimesR(matrix, ToFloat(v));
    matrix[12] -= d.x;
    matrix[13] -= d.y;
    matrix[14] -= d.z;
  } else if (kind == kTranslation) {
    SetIntTranslationWords(GetIntTranslation() - v);
  } else {
    // An identity becomes a translation, even for a zero offset.
    SetIntTranslationWords(-v);
    kind = kTranslation;
  }
}

void TTransform::SubtractOffset(const Vec3f& v) noexcept {
  if (kind == kMatrix) {
    const Vec3f d = TimesR(matrix, v);
    matrix[12] -= d.x;
    matrix[13] -= d.y;
    matrix[14] -= d.z;
  } else {
    SubtractOffset(TruncToInt(v));
  }
}

Vec3f TTransform::TransformDirection(const Vec3f& d) const noexcept {
  return kind == kMatrix ? TimesR(matrix, d) : d;
}

Vec3f TTransform::InverseTransformDirection(const Vec3f& d) const noexcept {
  if (kind != kMatrix) return d;
  const float* m = matrix;
  const float r00 = m[0], r01 = m[1], r02 = m[2];
  const float r10 = m[4], r11 = m[5], r12 = m[6];
  const float r20 = m[8], r21 = m[9], r22 = m[10];
  // Cofactors; column j of the adjugate is (cof(j,0), cof(j,1), cof(j,2)).
  const float c00 = r11 * r22 - r12 * r21, c01 = r12 * r20 - r10 * r22, c02 = r10 * r21 - r11 * r20;
  const float c10 = r02 * r21 - r01 * r22, c11 = r00 * r22 - r02 * r20, c12 = r01 * r20 - r00 * r21;
  const float c20 = r01 * r12 - r02 * r11, c21 = r02 * r10 - r00 * r12, c22 = r00 * r11 - r01 * r10;
  const float k = 1.0f / ((r00 * c00 + r01 * c01) + r02 * c02);
  return {((d.x * c00 + d.y * c01) + d.z * c02) * k, ((d.x * c10 + d.y * c11) + d.z * c12) * k,
          ((d.x * c20 + d.y * c21) + d.z * c22) * k};
}

Vec3i TTransform::TransformPointRelative(const Vec3i& p, const Vec3i& o) const noexcept {
  const Vec3i rel = p - o;
  if (kind == kMatrix) {
    const Vec3f r = TimesR(matrix, ToFloat(rel));
    return TruncToInt(Vec3f(r.x + matrix[12], r.y + matrix[13], r.z + matrix[14]));
  }
  if (kind == kTranslation) return rel + GetIntTranslation();
  return rel;
}

Vec3f TTransform::TransformPointRelative(const Vec3f& p, const Vec3i& o) const noexcept {
  if (kind == kMatrix) {
    const Vec3f r = TimesR(matrix, p - ToFloat(o));
    return {r.x + matrix[12], r.y + matrix[13], r.z + matrix[14]};
  }
  if (kind == kTranslation) return p + ToFloat(GetIntTranslation() - o);
  return p - ToFloat(o);
}

Vec3f TTransform::InverseTransformPointRelative(const Vec3f& p, const Vec3i& o) const noexcept {
  if (kind == kMatrix) {
    Mat4f inv;
    std::memcpy(inv.Data(), matrix, sizeof matrix);
    inv.Invert();
    return inv.TransformPoint(p) + ToFloat(o);
  }
  if (kind == kTranslation) return p + ToFloat(o - GetIntTranslation());
  return p + ToFloat(o);
}

bool TTransform::Equals(const TTransform& other) const noexcept {
  if (kind != other.kind) return false;
  if (kind == kMatrix) {
    for (int i = 0; i < 16; ++i)
      if (!(matrix[i] == other.matrix[i])) return false;
    return true;
  }
  if (kind == kTranslation) return GetIntTranslation() == other.GetIntTranslation();
  return true;
}

bool TTransform::EqualsMatrix(const Mat4f& m) const noexcept {
  if (kind != kMatrix) return false;
  const float* d = m.Data();
  for (int i = 0; i < 16; ++i)
    if (!(matrix[i] == d[i])) return false;
  return true;
}
