#include <gtest/gtest.h>

#include <cmath>

#include "kq_t/CameraKey.h"

namespace {

using yq::Mat4f;
using yq::Vec3f;

TEST(CameraKey, DefaultKey) {
  const CameraKey k;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(k.matrix[i], Mat4f().Data()[i]);
  EXPECT_NEAR(k.fovH, 0.98916f, 1e-5f);
  EXPECT_EQ(k.fovH, 2.0f * std::atan(std::tan(0.5890486f / 2.0f) * 1.7777778f));
  EXPECT_EQ(k.fovV, 0.5890486f);
  EXPECT_EQ(k.nearDist, 4096.0f);
  EXPECT_EQ(k.farDist, 16384000.0f);
  // Identity basis: the camera looks along -z, so the near plane faces -z.
  EXPECT_EQ(k.frustum.planes[Frustumf::kNear].n, Vec3f(0, 0, -1));
}

TEST(CameraKey, ArithmeticBlendsParametersOnly) {
  CameraKey a, b;
  a.matrix[12] = 10;
  a.pitch = 0.2f;
  a.nearDist = 100;
  b.matrix[12] = 30;
  b.pitch = 0.6f;
  b.nearDist = 300;
  const CameraKey mid = (a + b) / 2;
  EXPECT_EQ(mid.matrix[12], 20.0f);
  EXPECT_FLOAT_EQ(mid.pitch, 0.4f);
  EXPECT_EQ(mid.nearDist, 200.0f);
  EXPECT_EQ(mid.matrix[0], 1.0f);  // (1 + 1) / 2
  // The frustum is the default key's until ApplyOrientation runs.
  const CameraKey def;
  EXPECT_EQ(mid.frustum.planes[Frustumf::kNear].d, def.frustum.planes[Frustumf::kNear].d);
  const CameraKey same = a * 1.0f;
  for (int i = 0; i < CameraKey::kParamCount; ++i) EXPECT_EQ(same.Params()[i], a.Params()[i]);
  const CameraKey refl = a * 2.0f - b;
  EXPECT_EQ(refl.nearDist, -100.0f);
}

TEST(CameraKey, ApplyOrientation) {
  CameraKey k;
  k.pitch = 0.3f;
  k.ApplyOrientation(0);  // identity matrix: row 2 is (0, 0, 1)
  EXPECT_EQ(k.pitch, 0.0f);
  EXPECT_EQ(k.yaw, -0.0f);
  EXPECT_EQ(k.roll, 0.0f);

  CameraKey z;
  z.matrix[12] = 5;
  z.ApplyOrientation(1);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(z.matrix[i], Mat4f().Data()[i]) << i;
  EXPECT_EQ(z.matrix[12], 5.0f);
  // The eye moved: the near plane follows.
  EXPECT_FLOAT_EQ(z.frustum.planes[Frustumf::kNear].SignedDistance(Vec3f(5, 0, -4096)), 0.0f);

  // Angles -> matrix -> angles round-trips pitch and yaw.
  CameraKey r;
  r.pitch = 0.4f;
  r.yaw = -0.7f;
  r.ApplyOrientation(2);
  r.ApplyOrientation(0);
  EXPECT_NEAR(r.pitch, 0.4f, 1e-5f);
  EXPECT_NEAR(r.yaw, -0.7f, 1e-5f);

  CameraKey other;
  other.pitch = 1.0f;
  other.fovH = -1.0f;
  other.ApplyOrientation(4);  // neither matrix nor angles; fields of view refreshed
  EXPECT_EQ(other.pitch, 1.0f);
  EXPECT_EQ(other.matrix[0], 1.0f);
  EXPECT_NEAR(other.fovH, 0.98916f, 1e-5f);
  other.ApplyOrientation(-1);
  EXPECT_EQ(other.pitch, 1.0f);
}

TEST(CameraKey, ExtractFrustumPlanesOfIdentity) {
  Planef p[6];
  ExtractFrustumPlanes(p, Mat4f(), Mat4f());
  const Vec3f normals[6] = {Vec3f(1, 0, 0), Vec3f(-1, 0, 0), Vec3f(0, -1, 0),
                            Vec3f(0, 1, 0), Vec3f(0, 0, 1),  Vec3f(0, 0, -1)};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p[i].n, normals[i]) << i;
    EXPECT_EQ(p[i].d, 1.0f) << i;
  }
  // A product: the planes of A * B, where B scales x by 2 (x clip limit at 0.5).
  ExtractFrustumPlanes(p, Mat4f(), Mat4f::Scaling(Vec3f(2, 1, 1)));
  EXPECT_FLOAT_EQ(p[0].SignedDistance(Vec3f(-0.5f, 0, 0)), 0.0f);
}

}  // namespace
