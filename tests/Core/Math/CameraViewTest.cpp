// CameraView, Frustum and the rotation helpers they use.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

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


// ---- against a double-precision reference -----------------------------------------
// The reference works in column-vector notation on the sixteen floats read
// column-major (element c * 4 + r is row r, column c), as the camera code is described:
// nothing below uses the math library.

struct Ref3 {
    double x, y, z;
};
using RefMat = double[3][3];

// Rotation of `angle` radians about the unit axis (Rodrigues), R v for column vectors.
void RefRotation(Ref3 a, double angle, RefMat r) {
    const double n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    a = {a.x / n, a.y / n, a.z / n};
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    const double m[3][3] = {{t * a.x * a.x + c, t * a.x * a.y - s * a.z, t * a.x * a.z + s * a.y},
                            {t * a.x * a.y + s * a.z, t * a.y * a.y + c, t * a.y * a.z - s * a.x},
                            {t * a.x * a.z - s * a.y, t * a.y * a.z + s * a.x, t * a.z * a.z + c}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = m[i][j];
}

// The sixteen floats of a camera transform with rotation r and position p.
Mat4f ColumnMajor(const RefMat r, Ref3 p) {
    float e[16] = {};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) e[col * 4 + row] = static_cast<float>(r[row][col]);
    e[12] = static_cast<float>(p.x);
    e[13] = static_cast<float>(p.y);
    e[14] = static_cast<float>(p.z);
    e[15] = 1.0f;
    Mat4f m;
    for (int i = 0; i < 16; ++i) m.Data()[i] = e[i];
    return m;
}

// The quaternion (x, y, z, w) of a rotation matrix by the largest of trace, x, y and z
// terms, ties preferring that order.
void RefQuat(const RefMat m, double q[4]) {
    const double cand[4] = {m[0][0] + m[1][1] + m[2][2], m[0][0] - m[1][1] - m[2][2], m[1][1] - m[0][0] - m[2][2],
                            m[2][2] - m[0][0] - m[1][1]};
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (cand[i] > cand[best]) best = i;
    const double s = 0.5 * std::sqrt(cand[best] + 1.0);
    const double f = 0.25 / s;
    switch (best) {
    case 0:
        q[0] = (m[2][1] - m[1][2]) * f, q[1] = (m[0][2] - m[2][0]) * f, q[2] = (m[1][0] - m[0][1]) * f, q[3] = s;
        break;
    case 1:
        q[0] = s, q[1] = (m[0][1] + m[1][0]) * f, q[2] = (m[0][2] + m[2][0]) * f, q[3] = (m[2][1] - m[1][2]) * f;
        break;
    case 2:
        q[0] = (m[0][1] + m[1][0]) * f, q[1] = s, q[2] = (m[1][2] + m[2][1]) * f, q[3] = (m[0][2] - m[2][0]) * f;
        break;
    default:
        q[0] = (m[0][2] + m[2][0]) * f, q[1] = (m[1][2] + m[2][1]) * f, q[2] = s, q[3] = (m[1][0] - m[0][1]) * f;
    }
}

Ref3 Apply(const RefMat r, Ref3 v) {
    return {r[0][0] * v.x + r[0][1] * v.y + r[0][2] * v.z, r[1][0] * v.x + r[1][1] * v.y + r[1][2] * v.z,
            r[2][0] * v.x + r[2][1] * v.y + r[2][2] * v.z};
}

void ExpectNearRef(const Vec3f& a, Ref3 b, double tol, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

struct RefCamera {
    const char* what;
    Ref3 axis;
    double angle;
    Ref3 position;
    float nearPlane, farPlane, fovY, aspect;
};

const RefCamera kRefCameras[] = {
    {"small turn", {0.3, -0.8, 0.5}, 0.9, {3.0, -2.0, 5.0}, 0.3f, 500.0f, 50.0f, 1.7f},
    {"large turn about a skew axis", {-0.2, 0.4, 0.9}, 2.6, {-10.0, 7.5, 0.25}, 1.0f, 80.0f, 75.0f, 0.6f},
    {"near half turn", {0.9, 0.1, -0.3}, 3.1, {0.0, 100.0, -40.0}, 0.05f, 2000.0f, 30.0f, 2.35f},
};

TEST(CameraViewReference, FromMatricesTakesTheRotationOfTheTransformsColumns) {
    for (const RefCamera& c : kRefCameras) {
        RefMat r;
        RefRotation(c.axis, c.angle, r);
        const Projection p(c.nearPlane, c.farPlane, c.fovY, c.aspect);
        const CameraView v = CameraView::FromMatrices(ColumnMajor(r, c.position), p.GetMatrix());
        double q[4];
        RefQuat(r, q);
        EXPECT_NEAR(v.rotation.x, q[0], 2e-6) << c.what;
        EXPECT_NEAR(v.rotation.y, q[1], 2e-6) << c.what;
        EXPECT_NEAR(v.rotation.z, q[2], 2e-6) << c.what;
        EXPECT_NEAR(v.rotation.w, q[3], 2e-6) << c.what;
        ExpectNearRef(v.position, c.position, 0.0, c.what);
        // Back and up axes: the transform's columns 2 and 1.
        ExpectNearRef(v.GetZAxis(), Apply(r, {0, 0, 1}), 2e-6, std::string(c.what) + " back");
        ExpectNearRef(v.GetYAxis(), Apply(r, {0, 1, 0}), 2e-6, std::string(c.what) + " up");
        // The transform read back holds the same sixteen floats.
        const Mat4f t = v.GetTransformMatrix();
        const Mat4f in = ColumnMajor(r, c.position);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(t.Data()[i], in.Data()[i], 4e-6) << c.what << " element " << i;
    }
}

TEST(CameraViewReference, QuaternionBranchTiesPreferTraceThenXThenY) {
    // Each matrix ties two terms; the branches give opposite signs, so the preferred one
    // shows. Rows are math rows (R v for column vectors).
    struct Case {
        const char* what;
        double m[3][3];
        double q[4];
    };
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        // -90 degrees about X: trace 1 = x term 1; the trace branch gives w > 0.
        {"trace over x", {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, {-h, 0, 0, h}},
        // Half turn about (1, -1, 0): x term 1 = y term 1; the x branch gives x > 0.
        {"x over y", {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}, {h, -h, 0, 0}},
        // Half turn about (0, 1, -1): y term 1 = z term 1; the y branch gives y > 0.
        {"y over z", {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {0, h, -h, 0}},
    };
    for (const Case& c : cases) {
        const CameraView v = CameraView::FromMatrices(ColumnMajor(c.m, {0, 0, 0}), Projection().GetMatrix());
        EXPECT_NEAR(v.rotation.x, c.q[0], 1e-6) << c.what;
        EXPECT_NEAR(v.rotation.y, c.q[1], 1e-6) << c.what;
        EXPECT_NEAR(v.rotation.z, c.q[2], 1e-6) << c.what;
        EXPECT_NEAR(v.rotation.w, c.q[3], 1e-6) << c.what;
    }
}

TEST(CameraViewReference, ScreenPointsGiveTheRaysThroughThePixel) {
    // In camera space a screen point (x, y) lies at (nx * tan(fovY/2) * aspect,
    // ny * tan(fovY/2), -1) with nx = 2x - 1, ny = 1 - 2y; the world ray is R times it.
    const double kDeg = 3.14159265358979323846 / 180.0;
    for (const RefCamera& c : kRefCameras) {
        RefMat r;
        RefRotation(c.axis, c.angle, r);
        const CameraView v = CameraView::FromMatrices(ColumnMajor(r, c.position),
                                                      Projection(c.nearPlane, c.farPlane, c.fovY, c.aspect).GetMatrix());
        const double t = std::tan(c.fovY * 0.5 * kDeg);
        for (const double sx : {0.0, 0.2, 0.5, 0.93, 1.0}) {
            for (const double sy : {0.0, 0.15, 0.5, 0.85, 1.0}) {
                const Ref3 local{(2 * sx - 1) * t * c.aspect, (1 - 2 * sy) * t, -1.0};
                Ref3 d = Apply(r, local);
                const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                d = {d.x / n, d.y / n, d.z / n};
                ExpectNearRef(v.ScreenPointToRay(static_cast<float>(sx), static_cast<float>(sy)), d, 2e-4,
                              std::string(c.what) + " at " + std::to_string(sx) + ", " + std::to_string(sy));
            }
        }
    }
}

TEST(CameraViewReference, FrustumOfATurnedMovedAndScaledTransform) {
    const double kDeg = 0.017453292;
    for (const RefCamera& c : kRefCameras) {
        RefMat r;
        RefRotation(c.axis, c.angle, r);
        // Columns scaled by 2, 0.5 and 3: the frustum normalises them.
        RefMat scaled;
        const double k[3] = {2.0, 0.5, 3.0};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) scaled[row][col] = r[row][col] * k[col];
        const Projection p(c.nearPlane, c.farPlane, c.fovY, c.aspect);
        const Frustum f = Frustum::FromProjection(p, ColumnMajor(scaled, c.position));
        const Ref3 right = Apply(r, {1, 0, 0}), up = Apply(r, {0, 1, 0}), back = Apply(r, {0, 0, 1});
        const double t = std::tan(c.fovY * 0.5 * kDeg);
        const double dist[2] = {c.nearPlane, c.farPlane};
        Ref3 corners[8];
        for (int plane = 0; plane < 2; ++plane) {
            const double d = dist[plane];
            const Ref3 ctr{c.position.x - back.x * d, c.position.y - back.y * d, c.position.z - back.z * d};
            const double hh = d * t, hw = d * t * c.aspect; // half height, half width
            const double sgn[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}; // BL, BR, TR, TL
            for (int i = 0; i < 4; ++i)
                corners[4 * plane + i] = {ctr.x + right.x * hw * sgn[i][0] + up.x * hh * sgn[i][1],
                                          ctr.y + right.y * hw * sgn[i][0] + up.y * hh * sgn[i][1],
                                          ctr.z + right.z * hw * sgn[i][0] + up.z * hh * sgn[i][1]};
            ExpectNearRef(plane == 0 ? f.nearCenter : f.farCenter, ctr, 1e-5 * (1 + d), std::string(c.what) + " centre");
        }
        for (int i = 0; i < 8; ++i)
            ExpectNearRef(f.corners[i], corners[i], 1e-5 * (1 + c.farPlane * t * c.aspect),
                          std::string(c.what) + " corner " + std::to_string(i));
    }
}

TEST(CameraViewReference, EulerAnglesPastAHalfTurnAreReadBackWithinIt) {
    // Angles past a half turn give the rotation of their wrapped values, and the angles
    // read back lie within -180..180.
    struct Case {
        Vec3f in, same;
    };
    const Case cases[] = {
        {Vec3f(270, 0, 0), Vec3f(-90, 0, 0)},       {Vec3f(180.5f, 10, 20), Vec3f(-179.5f, 10, 20)},
        {Vec3f(-190, 30, 359), Vec3f(170, 30, -1)}, {Vec3f(20, -45, -200), Vec3f(20, -45, 160)},
    };
    for (const Case& c : cases) {
        CameraView a, b;
        a.SetEulerAngles(c.in);
        b.SetEulerAngles(c.same);
        ExpectSameRotation(a.rotation, b.rotation, 2e-6f);
        const Vec3f back = a.GetEulerAngles();
        for (float e : {back.x, back.y, back.z}) {
            EXPECT_LE(e, 180.0f);
            EXPECT_GE(e, -180.0f);
        }
    }
}

TEST(ProjectionReference, MatrixOfANonSquareProjection) {
    // t = tan(fovY / 2): element 0 = 1 / (t * aspect), 5 = 1 / t, 10 = -(f + n) / (f - n),
    // 11 = -1, 14 = -2 f n / (f - n), every other element 0.
    const double kDeg = 0.017453292;
    for (const RefCamera& c : kRefCameras) {
        const Projection p(c.nearPlane, c.farPlane, c.fovY, c.aspect);
        const double t = std::tan(c.fovY * kDeg * 0.5);
        const double n = c.nearPlane, f = c.farPlane;
        double e[16] = {};
        e[0] = 1 / (t * c.aspect);
        e[5] = 1 / t;
        e[10] = -(f + n) / (f - n);
        e[11] = -1;
        e[14] = -(2 * f * n) / (f - n);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(p.GetMatrix().Data()[i], e[i], 2e-6 * (1 + std::fabs(e[i]))) << c.what << " element " << i;
        const Projection back = Projection::FromMatrix(p.GetMatrix());
        EXPECT_NEAR(back.GetAspectRatio(), c.aspect, 1e-5 * c.aspect) << c.what;
        EXPECT_NEAR(back.GetFovY(), c.fovY, 1e-4 * c.fovY) << c.what;
        EXPECT_NEAR(back.GetNearPlane(), c.nearPlane, 1e-4 * c.nearPlane) << c.what;
        EXPECT_NEAR(back.GetFarPlane(), c.farPlane, 2e-3 * c.farPlane) << c.what;
    }
}

} // namespace
} // namespace yq
