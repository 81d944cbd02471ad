// CameraView, Frustum and the rotation helpers they use.
#include <gtest/gtest.h>

#include <cmath>

#include "Core/CameraView.h"

namespace yq {
namespace {

void ExpectNear(const Vec3f& a, const Vec3f& b, float tol, const char* what = "") {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// The same rotation: q and -q both qualify.
void ExpectSameRotation(const Quatf& a, const Quatf& b, float tol) {
    const float sign = a.Dot(b) < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(a.x, sign * b.x, tol);
    EXPECT_NEAR(a.y, sign * b.y, tol);
    EXPECT_NEAR(a.z, sign * b.z, tol);
    EXPECT_NEAR(a.w, sign * b.w, tol);
}

Quatf SomeRotation() { return Quatf::AngleAxis(0.9f, Vec3f(0.3f, -0.8f, 0.5f).GetNormalized()); }

TEST(RotationHelpers, ToMatrixRotatesLikeTheQuaternion) {
    const Quatf q = SomeRotation();
    const Mat4f m = Quat::ToMatrix(q);
    EXPECT_EQ(m.w, TVector4<float>(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(m(0, 3), 0.0f);
    EXPECT_EQ(m(1, 3), 0.0f);
    EXPECT_EQ(m(2, 3), 0.0f);
    for (const Vec3f v : {Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 0, 1), Vec3f(2, -3, 0.5f)})
        ExpectNear(m.TransformPoint(v), Quat::RotateVector(q, v), 1e-5f);
}

TEST(RotationHelpers, FromMatrixInvertsToMatrixOnEveryBranch) {
    // Rotations whose largest term is the trace, x, y and z in turn.
    const Quatf cases[] = {SomeRotation(), Quatf::AngleAxis(3.0f, Vec3f(1, 0, 0)),
                           Quatf::AngleAxis(3.0f, Vec3f(0, 1, 0)), Quatf::AngleAxis(3.0f, Vec3f(0, 0, 1)),
                           Quatf::AngleAxis(2.5f, Vec3f(1, 1, 1).GetNormalized())};
    for (const Quatf& q : cases) ExpectSameRotation(Quat::FromMatrix(Quat::ToMatrix(q)), q, 1e-5f);
}

TEST(RotationHelpers, FromMatrixOfTheIdentityIsTheIdentity) {
    EXPECT_EQ(Quat::FromMatrix(Mat4f()), Quatf(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST(RotationHelpers, HalfTurnAboutXTakesTheXBranch) {
    const Mat4f m(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);
    EXPECT_EQ(Quat::FromMatrix(m), Quatf(1.0f, 0.0f, 0.0f, 0.0f));
}

TEST(RotationHelpers, EulerAnglesRoundTrip) {
    for (const Vec3f a : {Vec3f(10, 20, 30), Vec3f(-45, 30, 60), Vec3f(170, -80, -120)})
        ExpectNear(EulerFromRotationMatrix(RotationMatrixFromEuler(a)), a, 1e-3f);
}

TEST(RotationHelpers, FirstAngleTurnsAboutY) {
    const Mat4f m = RotationMatrixFromEuler(Vec3f(90, 0, 0));
    // The local back axis (+Z) turns onto +X, so the view then looks along -X.
    ExpectNear(m.TransformDirection(Vec3f(0, 0, 1)), Vec3f(1, 0, 0), 1e-6f);
    ExpectNear(m.TransformDirection(Vec3f(0, 1, 0)), Vec3f(0, 1, 0), 1e-6f);
}

TEST(CameraView, EulerAnglesWrapBeforeUse) {
    CameraView a, b;
    a.SetEulerAngles(Vec3f(270, 0, 0));
    b.SetEulerAngles(Vec3f(-90, 0, 0));
    ExpectSameRotation(a.rotation, b.rotation, 1e-6f);
    ExpectNear(a.GetEulerAngles(), Vec3f(-90, 0, 0), 1e-3f);

    CameraView c;
    c.SetEulerAngles(Vec3f(10, -200, 190)); // -200 -> 160, 190 -> -170
    CameraView d;
    d.SetEulerAngles(Vec3f(10, 160, -170));
    ExpectSameRotation(c.rotation, d.rotation, 1e-6f);
}

TEST(CameraView, EulerAnglesReadBack) {
    const CameraView v(Vec3f(1, 2, 3), Vec3f(25, -40, 70), Projection());
    ExpectNear(v.GetEulerAngles(), Vec3f(25, -40, 70), 1e-3f);
    ExpectNear(v.position, Vec3f(1, 2, 3), 0.0f);
}

TEST(CameraView, TransformMatrixHoldsRotationAndPosition) {
    CameraView v;
    v.rotation = SomeRotation();
    v.position = Vec3f(5, -6, 7);
    const Mat4f t = v.GetTransformMatrix();
    EXPECT_EQ(t.w, TVector4<float>(5, -6, 7, 1));
    ExpectNear(t.GetZAxis(), v.GetZAxis(), 1e-6f);
    ExpectNear(t.GetYAxis(), v.GetYAxis(), 1e-6f);
    // A point in front of the camera lands at position - back * distance.
    ExpectNear(t.TransformPoint(Vec3f(0, 0, -4)), v.position - v.GetZAxis() * 4.0f, 1e-5f);
}

TEST(CameraView, FromMatricesRecoversTheView) {
    CameraView src(Vec3f(-3, 4, 12), Vec3f(30, 15, -5), Projection(0.5f, 800.0f, 55.0f, 1.5f));
    const CameraView v = CameraView::FromMatrices(src.GetTransformMatrix(), src.GetProjectionMatrix());
    ExpectNear(v.position, src.position, 0.0f);
    ExpectSameRotation(v.rotation, src.rotation, 1e-5f);
    EXPECT_NEAR(v.GetProjection().GetNearPlane(), 0.5f, 1e-4f);
    EXPECT_NEAR(v.GetProjection().GetFarPlane(), 800.0f, 0.5f);
    EXPECT_NEAR(v.GetProjection().GetFovY(), 55.0f, 1e-3f);
    EXPECT_NEAR(v.GetProjection().GetAspectRatio(), 1.5f, 1e-5f);
}

TEST(CameraView, SetProjectionReplacesIt) {
    CameraView v;
    v.SetProjection(Projection(1.0f, 10.0f, 90.0f, 2.0f));
    EXPECT_NEAR(v.GetProjectionMatrix().Data()[5], 1.0f, 1e-6f);
    EXPECT_NEAR(v.GetProjectionMatrix().Data()[0], 0.5f, 1e-6f);
}

TEST(CameraView, ScreenCentreLooksForward) {
    const CameraView views[] = {
        CameraView(Vec3f(0, 0, 0), Vec3f(0, 0, 0), Projection(0.1f, 2000.0f, 60.0f, 1.0f)),
        CameraView(Vec3f(10, -20, 30), Vec3f(35, -20, 10), Projection(0.5f, 500.0f, 75.0f, 16.0f / 9.0f)),
        CameraView(Vec3f(-7, 3, 1), Vec3f(-150, 60, 45), Projection(1.0f, 100.0f, 40.0f, 0.5f)),
    };
    for (const CameraView& v : views) ExpectNear(v.ScreenPointToRay(0.5f, 0.5f), -v.GetZAxis(), 1e-4f);
}

TEST(CameraView, ScreenCornersPointAtTheFrustumCorners) {
    // The frustum and the picking ray must agree on which way is left, right, up and
    // down, for a turned and moved camera with a non-square aspect.
    const CameraView v(Vec3f(10, -20, 30), Vec3f(35, -20, 10), Projection(0.5f, 500.0f, 75.0f, 16.0f / 9.0f));
    const Frustum f = Frustum::FromProjection(v.GetProjection(), v.GetTransformMatrix());
    struct Corner {
        float x, y;
        int index;
    };
    for (const Corner c : {Corner{0, 1, 0}, Corner{1, 1, 1}, Corner{1, 0, 2}, Corner{0, 0, 3}}) {
        const Vec3f expected = (f.corners[c.index] - v.position).GetNormalized();
        ExpectNear(v.ScreenPointToRay(c.x, c.y), expected, 1e-4f, "corner");
    }
}

TEST(CameraView, RaysAreUnitLength) {
    const CameraView v(Vec3f(1, 1, 1), Vec3f(10, 20, 30), Projection(0.2f, 50.0f, 80.0f, 1.3f));
    for (float x : {0.0f, 0.3f, 1.0f})
        for (float y : {0.0f, 0.7f, 1.0f}) EXPECT_NEAR(v.ScreenPointToRay(x, y).Length(), 1.0f, 1e-5f);
}

TEST(Frustum, IdentityTransform) {
    const Projection p(2.0f, 10.0f, 90.0f, 2.0f);
    const Frustum f = Frustum::FromProjection(p, Mat4f());
    ExpectNear(f.nearCenter, Vec3f(0, 0, -2), 0.0f);
    ExpectNear(f.farCenter, Vec3f(0, 0, -10), 0.0f);
    // tan(45 deg) = 1: near height 4, width 8; far height 20, width 40.
    const Vec3f expected[8] = {Vec3f(-4, -2, -2), Vec3f(4, -2, -2), Vec3f(4, 2, -2), Vec3f(-4, 2, -2),
                               Vec3f(-20, -10, -10), Vec3f(20, -10, -10), Vec3f(20, 10, -10), Vec3f(-20, 10, -10)};
    for (int i = 0; i < 8; ++i) ExpectNear(f.corners[i], expected[i], 1e-5f, "corner");
}

TEST(Frustum, EdgesInTheirOrder) {
    const Frustum f = Frustum::FromProjection(Projection(1.0f, 5.0f, 60.0f, 1.5f), Mat4f());
    const int pairs[12][2] = {{0, 4}, {1, 5}, {3, 7}, {2, 6}, {4, 7}, {7, 6},
                              {6, 5}, {5, 4}, {0, 3}, {3, 2}, {2, 1}, {1, 0}};
    for (int i = 0; i < 12; ++i)
        ExpectNear(f.edges[i], f.corners[pairs[i][1]] - f.corners[pairs[i][0]], 0.0f, "edge");
    // Around the near plane the four edges close the loop.
    ExpectNear(f.edges[8] + f.edges[9] + f.edges[10] + f.edges[11], Vec3f(0, 0, 0), 1e-6f);
}

TEST(Frustum, ScaledAxesAreNormalised) {
    const Projection p(1.0f, 20.0f, 70.0f, 1.2f);
    Mat4f t = Quat::ToMatrix(SomeRotation());
    t.SetTranslation(Vec3f(3, 4, 5));
    Mat4f scaled = t;
    scaled.SetXAxis(t.GetXAxis() * 2.0f);
    scaled.SetYAxis(t.GetYAxis() * 0.5f);
    scaled.SetZAxis(t.GetZAxis() * 3.0f);
    const Frustum a = Frustum::FromProjection(p, t);
    const Frustum b = Frustum::FromProjection(p, scaled);
    for (int i = 0; i < 8; ++i) ExpectNear(a.corners[i], b.corners[i], 1e-4f, "corner");
    ExpectNear(b.nearCenter, Vec3f(3, 4, 5) - t.GetZAxis(), 1e-5f);
}

} // namespace
} // namespace yq
