/*
 * Converts between the ways a viewpoint is expressed: Euler degrees, quaternion, 4x4 transform,
 * screen point and frustum corners. CameraView keeps its orientation only as a quaternion, so
 * angles pass through a rotation matrix on the way in and again on the way out. Transforms, axes
 * and picking rays are computed from the current members on each call and nothing is cached, so a
 * change to position, rotation or projection shows in the next result. Frustum works from a
 * projection and a transform alone and needs no CameraView.
 */
#include "Core/CameraView.h"

#include <cmath>

#include "Core/Script/Math/EulerAngles.h"
#include "Core/Script/Math/TMatrix3.h"

namespace yq {

namespace {
constexpr float kDegToRad = 0.017453292f;

// Takes its argument by value, so the caller's angles stay as they were; 190 comes back as -170.
Vec3f Wrapped(Vec3f a) noexcept {
    WrapDegrees180(a.x);
    WrapDegrees180(a.y);
    WrapDegrees180(a.z);
    return a;
}
} // namespace

// ---- rotation helpers ------------------------------------------------------------

Quatf Quat::FromMatrix(const Mat4f& m) noexcept {
    // The math library's conversion already uses this branch rule and tie order.
    return Quatf::FromMatrix4(m);
}

// The rows of the 3x3 become the first three rows here, and the zero fourth components with the 0,
// 0, 0, 1 row keep the result free of translation.
Mat4f Quat::ToMatrix(const Quatf& q) noexcept {
    const TMatrix3<float> r(q);
    return Mat4f(TVector4<float>(r.x.x, r.x.y, r.x.z, 0.0f), TVector4<float>(r.y.x, r.y.y, r.y.z, 0.0f),
                 TVector4<float>(r.z.x, r.z.y, r.z.z, 0.0f), TVector4<float>(0.0f, 0.0f, 0.0f, 1.0f));
}

Mat4f RotationMatrixFromEuler(const Vec3f& degrees) noexcept {
    return EulerPose{degrees.x, degrees.y, degrees.z}.RotationMatrix();
}

Vec3f EulerFromRotationMatrix(const Mat4f& m) noexcept { return EulerDegreesFromMatrix(m); }

// ---- CameraView --------------------------------------------------------------------

CameraView::CameraView(const Vec3f& pos, const Vec3f& eulerDegrees, const Projection& proj) noexcept
    : position(pos), projection(proj) {
    SetEulerAngles(eulerDegrees);
}

CameraView CameraView::FromMatrices(const Mat4f& transform, const Mat4f& projectionMatrix) noexcept {
    CameraView v;
    v.position = transform.GetTranslation();
    v.rotation = Quat::FromMatrix(transform);
    v.projection = Projection::FromMatrix(projectionMatrix);
    return v;
}

// Going through the matrix keeps the turn order defined in one place, EulerPose. The triple itself
// is not stored: e1 = 100 is the same rotation as (180, 80, 180), so GetEulerAngles need not
// return the numbers set here.
void CameraView::SetEulerAngles(const Vec3f& degrees) noexcept {
    rotation = Quat::FromMatrix(RotationMatrixFromEuler(Wrapped(degrees)));
}

Vec3f CameraView::GetEulerAngles() const noexcept {
    return Wrapped(EulerFromRotationMatrix(Quat::ToMatrix(rotation)));
}

Mat4f CameraView::GetTransformMatrix() const noexcept {
    Mat4f m = Quat::ToMatrix(rotation);
    // Row 3 holds the translation under the row-vector layout, and its last component must stay 1
    // for points to be moved by it.
    m.w = TVector4<float>(position.x, position.y, position.z, 1.0f);
    return m;
}

Vec3f CameraView::GetZAxis() const noexcept { return Quat::RotateVector(rotation, Vec3f(0.0f, 0.0f, 1.0f)); }

Vec3f CameraView::GetYAxis() const noexcept { return Quat::RotateVector(rotation, Vec3f(0.0f, 1.0f, 0.0f)); }

Vec3f CameraView::ScreenPointToRay(float x, float y) const noexcept {
    // Row vectors: world -> view -> clip is p * view * projection, so the clip-to-world
    // matrix is the inverse of that product, applied to the device point from the left.
    const Mat4f view = GetTransformMatrix().GetInverted();
    const Mat4f clipToWorld = (view * projection.GetMatrix()).GetInverted();
    // Maps 0..1 to -1..1 and flips y, since screen y grows downwards: (0, 0) becomes (-1, 1) and
    // (1, 1) becomes (1, -1).
    const TVector4<float> device((x - 0.5f) * 2.0f, (0.5f - y) * 2.0f, 0.0f, 1.0f);
    const TVector4<float> h = device * clipToWorld;
    // The perspective inverse leaves h.w different from 1, so the divide must come before the
    // position is subtracted.
    const Vec3f world(h.x / h.w, h.y / h.w, h.z / h.w);
    const Vec3f d = world - position;
    return d / d.Length();
}

// ---- Frustum ---------------------------------------------------------------------------

Frustum Frustum::FromProjection(const Projection& projection, const Mat4f& cameraTransform) noexcept {
    // Normalising removes any scale in the transform, which would otherwise stretch the plane
    // distances and sizes.
    const Vec3f right = cameraTransform.GetXAxis().GetNormalized();
    const Vec3f up = cameraTransform.GetYAxis().GetNormalized();
    const Vec3f back = cameraTransform.GetZAxis().GetNormalized();
    const Vec3f eye = cameraTransform.GetTranslation();

    Frustum f;
    f.nearCenter = eye - back * projection.GetNearPlane();
    f.farCenter = eye - back * projection.GetFarPlane();

    // Half the vertical angle gives half the height per unit of distance: at 90 degrees t is 1, so
    // a near distance of 0.5 gives a height of 1, and an aspect ratio of 2 a width of 2.
    const float t = std::tan(projection.GetFovY() * 0.5f * kDegToRad);
    const float heights[2] = {2.0f * projection.GetNearPlane() * t, 2.0f * projection.GetFarPlane() * t};
    const Vec3f centres[2] = {f.nearCenter, f.farCenter};
    for (int plane = 0; plane < 2; ++plane) {
        const float h = heights[plane];
        const float w = h * projection.GetAspectRatio();
        const Vec3f c = centres[plane];
        const Vec3f halfRight = right * (w / 2.0f);
        const Vec3f halfUp = up * (h / 2.0f);
        Vec3f* q = f.corners + 4 * plane;
        q[0] = c - halfRight - halfUp; // bottom-left
        q[1] = c + halfRight - halfUp; // bottom-right
        q[2] = c + halfRight + halfUp; // top-right
        q[3] = c - halfRight + halfUp; // top-left
    }

    // Pairs are {start, end} indices into corners. The third side edge is 3 to 7 and the fourth 2
    // to 6, so edge i does not always start at corner i.
    static constexpr int kEdges[12][2] = {{0, 4}, {1, 5}, {3, 7}, {2, 6}, {4, 7}, {7, 6},
                                          {6, 5}, {5, 4}, {0, 3}, {3, 2}, {2, 1}, {1, 0}};
    for (int i = 0; i < 12; ++i) f.edges[i] = f.corners[kEdges[i][1]] - f.corners[kEdges[i][0]];
    return f;
}

} // namespace yq
