/*
 * Turns a camera's matrix, angles and lens values into one another and blends whole keys as flat
 * arrays of floats. The arithmetic operators share one helper, and both curve functions are built
 * from those operators. A blended key is therefore only numerically mixed: its rows need not be
 * orthonormal and its frustum is not its own until ApplyOrientation runs on it.
 */
#include "kq_t/CameraKey.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "Core/Script/Math/TMatrix3.h"

using yq::Mat3f;
using yq::Mat4f;
using yq::Vec3f;
using yq::Vec4f;

static_assert(std::is_standard_layout_v<CameraKey>);
// Params() walks from the matrix through farDist as one float array, so farDist must have index 22
// (16 matrix floats, then six fields before it). A field inserted among them must also change
// kParamCount.
static_assert(offsetof(CameraKey, farDist) == 22 * sizeof(float), "23 contiguous parameters");

void CameraKey::SetDefault() noexcept {
  const Mat4f id;
  std::memcpy(matrix, id.Data(), sizeof matrix);
  pitch = yaw = roll = 0.0f;
  fovH = -0.01745329f;
  fovV = 0.5890486f;
  nearDist = 4096.0f;
  farDist = 16384000.0f;
  UpdateFrustum();
}

// The fields of view actually used are written back, so a derived fovH replaces the non-positive
// request. To derive it again after changing fovV, set fovH to zero or below first.
void CameraKey::UpdateFrustum() noexcept {
  const Vec3f eye(matrix[12], matrix[13], matrix[14]);
  const Mat3f basis(matrix[0], matrix[1], matrix[2], matrix[4], matrix[5], matrix[6], matrix[8], matrix[9],
                    matrix[10]);
  Vec3f used;
  Frustumf::FromCamera(frustum, used, eye, basis, nearDist, farDist, fovH, fovV, kAspect);
  fovH = used.x;
  fovV = used.y;
}

void CameraKey::ApplyOrientation(std::int32_t source) noexcept {
  Mat4f m;
  std::memcpy(m.Data(), matrix, sizeof matrix);
  if (source == 0) {
    OrthonormalizeMatrixRows(m, 1);
    std::memcpy(matrix, m.Data(), sizeof matrix);
    const float m8 = matrix[8], m9 = matrix[9], m10 = matrix[10];
    // Inverts the product built in the other branch, whose third row is (-cos pitch * sin yaw, sin
    // pitch, cos pitch * cos yaw). Roll does not appear in that row; only the angle is zeroed, the
    // matrix keeps its tilt.
    pitch = std::atan2(m9, std::sqrt(m8 * m8 + m10 * m10));
    yaw = -std::atan2(m8, m10);
    roll = 0.0f;
  } else if (source >= 1 && source <= 3) {
    const float cp = std::cos(pitch), sp = std::sin(pitch);
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    const float cr = std::cos(roll), sr = std::sin(roll);
    const Mat3f ry(cy, 0, sy, 0, 1, 0, -sy, 0, cy);
    const Mat3f rx(1, 0, 0, 0, cp, -sp, 0, sp, cp);
    const Mat3f rz(cr, -sr, 0, sr, cr, 0, 0, 0, 1);
    const Mat3f r = (rz * rx) * ry;
    m.SetXAxis(r.x);
    m.SetYAxis(r.y);
    m.SetZAxis(r.z);
    std::memcpy(matrix, m.Data(), sizeof matrix);
  }
  UpdateFrustum();
}

namespace {
template <class F>
CameraKey Blend(F&& f) noexcept {
  CameraKey r;  // a default key, frustum included
  float* p = r.Params();
  for (int i = 0; i < CameraKey::kParamCount; ++i) p[i] = f(i);
  return r;
}
}  // namespace

CameraKey operator*(const CameraKey& a, float factor) noexcept {
  return Blend([&](int i) { return a.Params()[i] * factor; });
}

CameraKey operator/(const CameraKey& a, std::int32_t divisor) noexcept {
  const float d = static_cast<float>(divisor);
  return Blend([&](int i) { return a.Params()[i] / d; });
}

CameraKey operator+(const CameraKey& a, const CameraKey& b) noexcept {
  return Blend([&](int i) { return a.Params()[i] + b.Params()[i]; });
}

CameraKey operator-(const CameraKey& a, const CameraKey& b) noexcept {
  return Blend([&](int i) { return a.Params()[i] - b.Params()[i]; });
}

// At t = 0.5 the weights are 0.5 for p1 and p2, and 0.125 and -0.125 for the tangents. Angles mix
// as plain numbers, with no wrap at a full turn.
CameraKey& InterpolateKeysHermite(CameraKey& out, const CameraKey& p0, const CameraKey& p1,
                                  const CameraKey& p2, const CameraKey& p3, float t) noexcept {
  const CameraKey m1 = (p2 - p0) * 0.5f;
  const CameraKey m2 = (p3 - p1) * 0.5f;
  const float t2 = t * t;
  const float t3 = t2 * t;
  const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
  const float h10 = t3 - 2.0f * t2 + t;
  const float h01 = 3.0f * t2 - 2.0f * t3;
  const float h11 = t3 - t2;
  out = ((p1 * h00 + m1 * h10) + p2 * h01) + m2 * h11;
  return out;
}

CameraKey& InterpolateKeysBezier(CameraKey& out, const CameraKey& p0, const CameraKey& p1,
                                 const CameraKey& p2, const CameraKey& p3, float t) noexcept {
  const bool first = t < 0.5f;
  // Each half covers only part of its own curve: t = 0.25 gives u = 0.75 on p0, p1, p2, while t =
  // 0.5 gives u = 0 on p1, p2, p3. Both halves meet at the midpoint of p1 and p2.
  const float u = first ? t + 0.5f : t - 0.5f;
  const CameraKey& a = first ? p0 : p1;
  const CameraKey& b = first ? p1 : p2;
  const CameraKey& c = first ? p2 : p3;
  const CameraKey startMid = (a + b) / 2;
  const CameraKey endMid = (b + c) / 2;
  out = (startMid * ((1.0f - u) * (1.0f - u)) + b * ((u + u) * (1.0f - u))) + endMid * (u * u);
  return out;
}

float CatmullRomScalar(float a, float b, float c, float d, float t) noexcept {
  const float t2 = t * t;
  const float t3 = t2 * t;
  return (t3 - 2.0f * t2 + t) * (c - a) * 0.5f + (2.0f * t3 - 3.0f * t2 + 1.0f) * b +
         (3.0f * t2 - 2.0f * t3) * c + (t3 - t2) * (d - b) * 0.5f;
}

void ExtractFrustumPlanes(Planef out[6], const Mat4f& a, const Mat4f& b) noexcept {
  const Mat4f m = a * b;
  // Points are row vectors, so each clip coordinate is a dot product with a column, and x >= -w
  // becomes c3 + c0 >= 0.
  auto col = [&](int j) { return Vec4f(m(0, j), m(1, j), m(2, j), m(3, j)); };
  const Vec4f c0 = col(0), c1 = col(1), c2 = col(2), c3 = col(3);
  const Vec4f raw[6] = {c3 + c0, c3 - c0, c3 - c1, c3 + c1, c3 + c2, c3 - c2};
  for (int i = 0; i < 6; ++i) {
    const Vec4f& p = raw[i];
    // Dividing all four terms by the normal's length alone makes n.p + d a true distance.
    const float len = std::sqrt((p.x * p.x + p.y * p.y) + p.z * p.z);
    out[i].n = Vec3f(p.x / len, p.y / len, p.z / len);
    out[i].d = p.w / len;
  }
}
