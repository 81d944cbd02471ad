#pragma once
// CameraKey: the camera record of the legacy camera path (matrix, Euler
// angles, lens values and the derived view frustum), and the clip planes of
// a view-projection product.
//
// Rows 0..2 of the matrix are the camera axes R, U, F (it looks along -F),
// row 3 the eye. The aspect ratio is always 16:9. The 23 parameters (matrix,
// angles, fields of view, near, far) are what the key arithmetic blends; the
// frustum is rebuilt only by UpdateFrustum / ApplyOrientation.

#include <cstdint>

#include "Core/Script/Math/TMatrix4.h"
#include "kq_t/Geometry.h"

struct CameraKey {
  float matrix[16];
  float pitch;
  float yaw;
  float roll;
  float fovH;  // radians; <= 0: derived from fovV and the aspect
  float fovV;
  float nearDist;
  float farDist;
  Frustumf frustum;

  static constexpr float kAspect = 1.7777778f;
  static constexpr int kParamCount = 23;

  CameraKey() noexcept { SetDefault(); }

  // Identity matrix, zero angles, fovH -1 degree (derived), fovV 33.75 degrees,
  // near 4096, far 16,384,000; then UpdateFrustum.
  void SetDefault() noexcept;
  // Completes the fields of view and rebuilds the frustum.
  void UpdateFrustum() noexcept;
  // source 0: angles from the (re-orthonormalised) matrix; 1..3: matrix rows
  // from the angles; other values: neither. Then UpdateFrustum.
  void ApplyOrientation(std::int32_t source) noexcept;

  float* Params() noexcept { return matrix; }
  const float* Params() const noexcept { return matrix; }

  friend CameraKey operator*(const CameraKey& a, float factor) noexcept;
  friend CameraKey operator/(const CameraKey& a, std::int32_t divisor) noexcept;
  friend CameraKey operator+(const CameraKey& a, const CameraKey& b) noexcept;
  friend CameraKey operator-(const CameraKey& a, const CameraKey& b) noexcept;
};

// Cubic Hermite segment from p1 (t = 0) to p2 (t = 1) with Catmull-Rom tangents
// (p2 - p0) / 2 and (p3 - p1) / 2, over the 23 blended parameters. The frustum of
// `out` is a default key's: callers re-derive it.
CameraKey& InterpolateKeysHermite(CameraKey& out, const CameraKey& p0, const CameraKey& p1,
                                  const CameraKey& p2, const CameraKey& p3, float t) noexcept;
// Two quadratic halves: control points p1 (t < 0.5) or p2, end points the midpoints
// of neighbouring keys; passes through (p1 + p2) / 2 at t = 0.5. A t that does not
// compare below 0.5 (NaN included) takes the second half.
CameraKey& InterpolateKeysBezier(CameraKey& out, const CameraKey& p0, const CameraKey& p1,
                                 const CameraKey& p2, const CameraKey& p3, float t) noexcept;
// The scalar Catmull-Rom blend between b (t = 0) and c (t = 1).
float CatmullRomScalar(float a, float b, float c, float d, float t) noexcept;

// Six unit clip planes of A * B (left, right, top... in the order x >= -w,
// x <= w, y <= w, y >= -w, z >= -w, z <= w), positive inside.
void ExtractFrustumPlanes(Planef out[6], const yq::Mat4f& a, const yq::Mat4f& b) noexcept;
