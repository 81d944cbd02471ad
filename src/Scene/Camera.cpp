/*
 * Maps points between world space and the screen through the owning object's transform and the
 * projection, and stores the camera in tree and binary form. World points go through the
 * world-to-local matrix, then the projection matrix; screen rays take the reverse path. The
 * range-checked setters notify the scene after a real change.
 */
#include "Scene/Camera.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"

#include <cmath>

namespace yq::scene {

namespace {

Transform* ViewTransform(const Camera& camera) {
    const Object* o = camera.GetObject();
    return o ? o->GetTransform().get() : nullptr;
}

} // namespace

void Camera::NotifyChanged() {
    if (Scene* scene = GetScene())
        scene->OnCameraChanged(this);
}

void Camera::SetFovY(float v) {
    // The negated test also rejects NaN, for which both comparisons are false.
    if (!(v > 0.0f && v < 180.0f) || v == mProjection.GetFovY())
        return;
    mProjection.SetFovY(v);
    NotifyChanged();
}

void Camera::SetNearPlane(float v) {
    if (!(v > 0.0f) || v == mProjection.GetNearPlane())
        return;
    mProjection.SetNearPlane(v);
    NotifyChanged();
}

void Camera::SetFarPlane(float v) {
    if (!(v > 0.0f) || v == mProjection.GetFarPlane())
        return;
    mProjection.SetFarPlane(v);
    NotifyChanged();
}

TVector3<float> Camera::WorldToScreen(const TVector3<float>& world) const {
    const TVector3<float> offScreen{-1.0f, -1.0f, -1.0f};
    Transform* t = ViewTransform(*this);
    if (t == nullptr)
        return offScreen; // no view: nothing can be on screen
    const TVector4<float> e = TVector4<float>(world.x, world.y, world.z, 1.0f) * t->GetWorldToLocal();
    const TVector4<float> c = e * mProjection.GetMatrix();
    const float w = c.w;
    // Maps -1..1 to 0..1; y is flipped because screen y grows downwards, so clip y/w = 1 lands at
    // 0.
    const float x = (c.x / w) * 0.5f + 0.5f;
    const float y = 0.5f - (c.y / w) * 0.5f;
    const float depth = c.z / w;
    // Tested after the divisions, whose results are dropped if w is zero or negative, as for
    // points behind the camera.
    if (std::isnan(x) || std::isnan(y) || std::isnan(depth) || std::isnan(w) || w <= 0.0f)
        return offScreen;
    return {x, y, depth};
}

bool Camera::IsPointVisible(const TVector3<float>& world) const {
    const TVector3<float> s = WorldToScreen(world);
    // The off-screen result has depth -1, which passes the depth test; its x and y of -1 are what
    // reject it.
    return s.x >= 0.0f && s.x <= 1.0f && s.y >= 0.0f && s.y <= 1.0f && s.z >= -1.0f && s.z <= 1.0f;
}

TVector3<float> Camera::ScreenToWorldRay(const TVector2<float>& screen) const {
    Transform* t = ViewTransform(*this);
    if (t == nullptr)
        return {0.0f, 0.0f, 0.0f};
    const float nx = (screen.x - 0.5f) * 2.0f;
    const float ny = (0.5f - screen.y) * 2.0f;
    Mat4f inverse = mProjection.GetMatrix();
    inverse.Invert();
    // Depth 0 lies between the near and far planes. In a perspective view another depth there
    // would give the same direction.
    const TVector4<float> q = TVector4<float>(nx, ny, 0.0f, 1.0f) * inverse;
    const TVector3<float> local{q.x / q.w, q.y / q.w, q.z / q.w};
    const TVector3<float> wp = t->TransformPoint(local);
    const TVector3<float> cp = t->GetWorldPosition();
    const TVector3<float> d{wp.x - cp.x, wp.y - cp.y, wp.z - cp.z};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    return {d.x / len, d.y / len, d.z / len};
}

void Camera::XSer(XNode& node) {
    Component::XSer(node);
    if (node.readMode) {
        // Without a "Frustum" child the projection keeps its values.
        if (XNode* frustum = node.FindChild("Frustum")) {
            frustum->readMode = 1;
            mProjection.XSer(*frustum);
        }
        return;
    }
    mProjection.XSer(*node.AddChild("Frustum"));
}

void Camera::XFileWrite(XFile& out) const {
    out.SaveTypeVer(kCameraTypeId, 1);
    XFileWriteBase(out);
    mProjection.XFileWrite(out);
}

void Camera::XFileRead(XFile& in) {
    // Reads must follow the order of XFileWrite: type and version, base, projection.
    in.LoadTypeVer(kCameraTypeId, 1);
    XFileReadBase(in);
    mProjection.XFileRead(in);
}

} // namespace yq::scene
