#pragma once
// The view camera of the voxel engine's older modules: a pose (angles and position, or
// a world matrix), a perspective projection and what derives from them (view axes, a
// six-plane frustum, the cone cosine and rays through the view).

#include "kq_t/Geometry.h"

#include "Core/Script/Math/TMatrix3.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"

struct TCamera {
    yq::Vec3f angles;    // radians about x, y, z
    yq::Vec3f position;  // the caller's voxel units
    yq::Mat4f world;     // rotation rows, then position
    float zNear = 0.0f;
    float zFar = 0.0f;
    float invNear = 0.0f;
    float invFar = 0.0f;
    float depth = 0.0f;
    float invDepth = 0.0f;
    float fovH = 0.0f;  // full angles in degrees
    float fovV = 0.0f;
    float coneCos = 0.0f;
    yq::Vec3f forward;
    yq::Vec3f left;
    yq::Vec3f up;
    Frustumf frustum;

    // With reset: angles, position and world matrix cleared. Missing fields of view
    // become 45 degrees across and the matching vertical angle; near 819.2, far 2^24.
    void Init(bool reset, float aspect);
    void SetFov(float verticalDeg, float aspect, bool deriveHorizontal);
    // Stores both distances with their reciprocals (1 for magnitudes below 1e-10); |far - near|.
    float SetNearFar(float nearDist, float farDist);
    const yq::Mat4f& UpdateWorldMatrix(bool fromAngles, const yq::Mat4f* parent);
    // Axes and frustum; a positive aspect re-derives the horizontal field of view.
    // Returns (horizontal, vertical) in degrees.
    yq::Vec3f UpdateView(bool fromAngles, float aspect);
    void Update(bool fromAngles, float aspect, const yq::Mat4f* parent);
    // Unit ray through the view point (s, t), each 0..1 across the view.
    yq::Vec3f GetRayDir(float s, float t) const;

    // Rz(z) * Rx(x) * Ry(y), rows.
    static yq::Mat3f RotationFromAngles(const yq::Vec3f& angles);
};
