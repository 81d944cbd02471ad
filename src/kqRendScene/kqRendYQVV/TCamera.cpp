/*
 * Turns a pose and a projection into the world matrix, view axes, frustum and cone cosine.
 * UpdateWorldMatrix writes the matrix, and UpdateView then writes the axes and the frustum that
 * GetRayDir reads, so rays need a view update first. Angles are held in radians, while fields of
 * view are held in degrees and converted at each use.
 */
#include "kqRendScene/kqRendYQVV/TCamera.h"

#include "kqRendScene/kqRendYQVV/IntBoxes.h"

#include <cmath>

namespace {

constexpr float kDegPerRad = 57.29577951308232f;
constexpr float kRadPerDeg = 0.017453292519943295f;

// The guard tests v itself, so zero gives 1 instead of infinity.
float GuardedInverse(float v) { return std::fabs(v) < 1e-10f ? 1.0f : 1.0f / v; }

yq::Mat3f RotationOf(const yq::Mat4f& m) {
    yq::Mat3f r;
    r.x = yq::Vec3f(m(0, 0), m(0, 1), m(0, 2));
    r.y = yq::Vec3f(m(1, 0), m(1, 1), m(1, 2));
    r.z = yq::Vec3f(m(2, 0), m(2, 1), m(2, 2));
    return r;
}

// The tiny addend makes a zero vector come back as zero instead of NaN.
yq::Vec3f Normalised(const yq::Vec3f& v) { return v * (1.0f / (v.Length() + 1e-18f)); }

}  // namespace

yq::Mat3f TCamera::RotationFromAngles(const yq::Vec3f& a) {
    float m[9];
    RotationFromEuler(a.x, a.y, a.z, m);
    yq::Mat3f r;
    r.x = yq::Vec3f(m[0], m[1], m[2]);
    r.y = yq::Vec3f(m[3], m[4], m[5]);
    r.z = yq::Vec3f(m[6], m[7], m[8]);
    return r;
}

void TCamera::Init(bool reset, float aspect) {
    if (reset) {
        angles = yq::Vec3f();
        position = yq::Vec3f();
        world = yq::Mat4f::Zero();
        UpdateWorldMatrix(true, nullptr);
    }
    forward = left = up = yq::Vec3f();
    if (fovH <= 0.0f || fovV <= 0.0f) {
        fovH = 45.0f;
        fovV = 2.0f * std::asin(std::sin(22.5f * kRadPerDeg) / aspect) * kDegPerRad;
    }
    SetNearFar(819.2f, 16777216.0f);
}

void TCamera::SetFov(float v, float aspect, bool derive) {
    fovV = v;
    // With v = 90 and aspect 1.5 the half angle's tangent is 1, so fovH becomes 2 * atan(1.5),
    // about 112.6 degrees.
    if (derive) fovH = 2.0f * std::atan(std::tan(v * 0.5f * kRadPerDeg) * aspect) * kDegPerRad;
}

float TCamera::SetNearFar(float n, float f) {
    zNear = n;
    zFar = f;
    invNear = GuardedInverse(n);
    invFar = GuardedInverse(f);
    depth = f - n;
    invDepth = GuardedInverse(depth);
    return std::fabs(depth);
}

const yq::Mat4f& TCamera::UpdateWorldMatrix(bool fromAngles, const yq::Mat4f* parent) {
    const yq::Mat3f r = fromAngles ? RotationFromAngles(angles) : RotationOf(world);
    world.x = yq::Vec4f(r.x.x, r.x.y, r.x.z, 0.0f);
    world.y = yq::Vec4f(r.y.x, r.y.y, r.y.z, 0.0f);
    world.z = yq::Vec4f(r.z.x, r.z.y, r.z.z, 0.0f);
    world.w = yq::Vec4f(position.x, position.y, position.z, 1.0f);
    if (parent) world = *parent * world;
    return world;
}

yq::Vec3f TCamera::UpdateView(bool fromAngles, float aspect) {
    const yq::Mat3f r = fromAngles ? RotationFromAngles(angles) : RotationOf(world);
    forward = r.z * -1.0f;
    left = r.x * -1.0f;
    up = r.y;
    // -1 marks the angle as unset; the value FromCamera reports in used replaces it below.
    if (aspect > 0.0f) fovH = -1.0f;
    yq::Vec3f used;
    Frustumf::FromCamera(frustum, used, position, r, zNear, zFar, fovH * kRadPerDeg, fovV * kRadPerDeg, aspect);
    fovH = used.x * kDegPerRad;
    fovV = used.y * kDegPerRad;
    const yq::Vec3f edge = frustum.planes[3].n.Cross(frustum.planes[1].n);
    coneCos = forward.Dot(Normalised(edge));
    return yq::Vec3f(fovH, fovV, 0.0f);
}

void TCamera::Update(bool fromAngles, float aspect, const yq::Mat4f* parent) {
    // World comes first: with fromAngles false, UpdateView reads its rotation back from the rows
    // written here, parent included.
    UpdateWorldMatrix(fromAngles, parent);
    UpdateView(fromAngles, aspect);
}

yq::Vec3f TCamera::GetRayDir(float s, float t) const {
    // n runs along one corner edge of the frustum. Mirroring it gives the other three at equal
    // length, so the blend is even across the view: (0, 0) gives n, (1, 1) gives n2 and (0.5, 0.5)
    // lies on the view axis.
    const yq::Vec3f n = frustum.planes[0].n.Cross(frustum.planes[3].n);
    const yq::Vec3f n1 = n - left * (2.0f * n.Dot(left));
    const yq::Vec3f n3 = n - up * (2.0f * n.Dot(up));
    const yq::Vec3f n2 = forward * (2.0f * n.Dot(forward)) - n;
    const yq::Vec3f v = (n1 * s + n * (1.0f - s)) * (1.0f - t) + (n2 * s + n3 * (1.0f - s)) * t;
    return Normalised(v);
}
