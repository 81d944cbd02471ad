/*
 * Checks a camera's field of view, clip range, axes and rays against worked numbers. Each test
 * builds its own cameras, so nothing carries over between tests. In the pose test the order
 * matters: position and angle are set first, then the update derives the values that the ray
 * checks read.
 */
#include "kqRendScene/kqRendYQVV/TCamera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(TCameraTest, FieldOfView) {
    TCamera c;
    // With true, 60 is the vertical angle: 2 * atan(tan(30°) * 16/9) = 91.49°. The later call with
    // false leaves this horizontal angle alone.
    c.SetFov(60.0f, 16.0f / 9.0f, true);
    EXPECT_NEAR(c.fovH, 91.49f, 0.05f);
    c.SetFov(30.0f, 2.0f, false);
    EXPECT_NEAR(c.fovH, 91.49f, 0.05f);

    TCamera fresh;
    fresh.Init(true, 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(fresh.fovH, 45.0f);
    EXPECT_NEAR(fresh.fovV, 24.9f, 0.05f);
    EXPECT_FLOAT_EQ(fresh.zNear, 819.2f);
    EXPECT_FLOAT_EQ(fresh.zFar, 16777216.0f);
    EXPECT_FLOAT_EQ(fresh.depth, 16776397.0f);
    EXPECT_FLOAT_EQ(fresh.invFar, 1.0f / 16777216.0f);

    TCamera set;
    set.fovH = 70;
    set.fovV = 40;
    set.angles = yq::Vec3f(1, 2, 3);
    // Angles of view set beforehand survive Init (70 is not replaced by 45), but the pose is
    // reset.
    set.Init(true, 1.0f);
    EXPECT_FLOAT_EQ(set.fovH, 70.0f);
    EXPECT_FLOAT_EQ(set.angles.y, 0.0f);
    EXPECT_FLOAT_EQ(set.world(0, 0), 1.0f);

    TCamera settings;
    settings.Init(false, -1.0f);  // the renderer's settings record
    EXPECT_NEAR(settings.fovV, -45.0f, 1e-3f);
}

TEST(TCameraTest, NearFarGuards) {
    TCamera c;
    // A zero near plane gives invNear 1, and equal planes give invDepth 1, so neither divides by
    // zero. Swapped planes keep the sign in invDepth (1 / -100) while the result is the unsigned
    // 100.
    const struct {
        float n, f, invNear, invFar, invDepth, result;
    } cases[] = {{0.0f, 100.0f, 1.0f, 0.01f, 0.01f, 100.0f},
                 {10.0f, 10.0f, 0.1f, 0.1f, 1.0f, 0.0f},
                 {200.0f, 100.0f, 0.005f, 0.01f, -0.01f, 100.0f}};
    for (const auto& k : cases) {
        EXPECT_FLOAT_EQ(c.SetNearFar(k.n, k.f), k.result);
        EXPECT_FLOAT_EQ(c.invNear, k.invNear);
        EXPECT_FLOAT_EQ(c.invFar, k.invFar);
        EXPECT_FLOAT_EQ(c.invDepth, k.invDepth);
    }
}

TEST(TCameraTest, PoseViewAndRays) {
    TCamera c;
    c.Init(true, 16.0f / 9.0f);
    c.position = yq::Vec3f(10, 20, 30);
    c.SetFov(60.0f, 1.0f, false);
    c.Update(true, 16.0f / 9.0f, nullptr);
    EXPECT_NEAR(c.fovH, 91.49f, 0.05f);  // re-derived from the vertical angle
    EXPECT_NEAR(c.fovV, 60.0f, 1e-3f);
    EXPECT_NEAR(c.forward.z, -1.0f, 1e-6f);
    EXPECT_NEAR(c.left.x, -1.0f, 1e-6f);
    EXPECT_NEAR(c.up.y, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(c.world(3, 2), 30.0f);

    const yq::Vec3f a = c.GetRayDir(0, 0), b = c.GetRayDir(1, 1);
    EXPECT_NEAR(a.Length(), 1.0f, 1e-5f);
    // Opposite corners: mirrored across the view axis in both x and y.
    EXPECT_NEAR(a.x, -b.x, 1e-5f);
    EXPECT_NEAR(a.y, -b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
    // Rays with x = 0 would also pass the mirror check.
    EXPECT_GT(std::fabs(a.x), 0.1f);
    const yq::Vec3f mid = c.GetRayDir(0.5f, 0.5f);
    EXPECT_NEAR(mid.z, -1.0f, 1e-5f);
    // The cone cosine is the cosine of a corner ray's angle to the view direction.
    EXPECT_NEAR(c.coneCos, std::fabs(a.Dot(c.forward)), 1e-4f);

    // A parent moves the camera.
    yq::Mat4f parent;
    // Row 3 holds the translation, so z becomes 30 + 100.
    parent.w = yq::Vec4f(0, 0, 100, 1);
    c.UpdateWorldMatrix(false, &parent);
    EXPECT_FLOAT_EQ(c.world(3, 2), 130.0f);
}

}  // namespace
