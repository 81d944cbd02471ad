#pragma once
// CameraView: one viewpoint (position, rotation, perspective projection), enough to
// render or pick from it; Frustum: the corners, plane centres and edges of the view
// volume of a projection placed by a camera transform.
//
// Conventions: TMatrix4 layout (row vectors, element (r, c) at 4r + c; the same
// sixteen floats read column-major with translation in 12..14). A camera transform's
// rows 0, 1, 2 are its right (+X), up (+Y) and back (+Z) axes: the camera looks along
// its local -Z. Angles are degrees, quaternions x, y, z, w.
//
// Euler angles: a triple (e0, e1, e2) in the order of EulerPose: e0 turns about Y,
// e1 about X, e2 about Z; the rotation matrix is Rz(e2) * Rx(e1) * Ry(e0).
//
// Index: rotation helpers (Quat::FromMatrix, Quat::ToMatrix, RotationMatrixFromEuler,
// EulerFromRotationMatrix), CameraView, Frustum.

#include "Core/Projection.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector3.h"

namespace yq {

namespace Quat {
// The rotation of the matrix's upper 3x3 (rows 0..2 as the axes' images). The largest
// of trace, x, y and z terms picks the branch; ties prefer that order.
Quatf FromMatrix(const Mat4f& m) noexcept;
// The rotation matrix of q: zero translation, element 15 = 1.
Mat4f ToMatrix(const Quatf& q) noexcept;
} // namespace Quat

// Rotation matrix of three Euler angles in degrees (order above).
Mat4f RotationMatrixFromEuler(const Vec3f& degrees) noexcept;
// The angles back out of a rotation matrix, each wrapped once into -180..180; the
// inverse of RotationMatrixFromEuler while e1 lies strictly inside -90..90.
Vec3f EulerFromRotationMatrix(const Mat4f& m) noexcept;

class CameraView {
public:
    CameraView() = default;
    // Rotation as SetEulerAngles gives it.
    CameraView(const Vec3f& position, const Vec3f& eulerDegrees, const Projection& projection) noexcept;

    // Position from the transform's translation, rotation from its upper 3x3,
    // projection recovered from the projection matrix.
    static CameraView FromMatrices(const Mat4f& transform, const Mat4f& projectionMatrix) noexcept;

    // Each angle is wrapped once into -180..180 before it is used.
    void SetEulerAngles(const Vec3f& degrees) noexcept;
    Vec3f GetEulerAngles() const noexcept;

    // Rotation with the position as translation.
    Mat4f GetTransformMatrix() const noexcept;

    const Projection& GetProjection() const noexcept { return projection; }
    void SetProjection(const Projection& p) noexcept { projection = p; }
    const Mat4f& GetProjectionMatrix() const noexcept { return projection.GetMatrix(); }

    // The view's backward (+Z) and up (+Y) directions in world space.
    Vec3f GetZAxis() const noexcept;
    Vec3f GetYAxis() const noexcept;

    // Unit world-space direction from the position through a screen point (x, y in
    // 0..1, y growing downwards). The centre (0.5, 0.5) gives -GetZAxis().
    Vec3f ScreenPointToRay(float x, float y) const noexcept;

    Vec3f position{0.0f, 0.0f, 0.0f};
    Quatf rotation;
    Projection projection;
};

struct Frustum {
    // Corner order: near bottom-left, near bottom-right, near top-right, near
    // top-left, then the same four on the far plane.
    Vec3f corners[8];
    Vec3f nearCenter;
    Vec3f farCenter;
    // End minus start: the side edges 4-0, 5-1, 7-3, 6-2; around the far plane 7-4,
    // 6-7, 5-6, 4-5; around the near plane 3-0, 2-3, 1-2, 0-1.
    Vec3f edges[12];

    // The view volume of `projection` seen from `cameraTransform` (its axes are
    // normalised first; its translation is the eye).
    static Frustum FromProjection(const Projection& projection, const Mat4f& cameraTransform) noexcept;
};

} // namespace yq
