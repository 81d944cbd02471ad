/*
 * Turns a camera record into the flat arrays of ViewParams and casts view rays from them later.
 * MakeViewParams copies the pose, has Frustumf work out the planes and stores them as 24 floats.
 * FrustumRay rebuilds a Frustumf from those floats alone, so it needs no camera record any more.
 */
#include "kqRendScene/kqRendYQVV/ViewParams.h"

#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/Geometry.h"

#include <cmath>
#include <cstring>

namespace YQRendVolume {

namespace {

// Reads back the layout MakeViewParams writes: plane k takes floats 4k to 4k + 3, so the near
// plane (k = 4) sits at 16 to 19.
Frustumf Planes(const ViewParams& v) {
    Frustumf f;
    for (int k = 0; k < 6; ++k) {
        f.planes[k].n = yq::Vec3f(v.planes[4 * k], v.planes[4 * k + 1], v.planes[4 * k + 2]);
        f.planes[k].d = v.planes[4 * k + 3];
    }
    return f;
}

} // namespace

void ViewParams::FrustumRay(float a, float b, float out[3]) const {
    yq::Vec3f r;
    Frustumf::GetViewRay(Planes(*this), a, b, false, r);
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.z;
}

ViewParams MakeViewParams(const CameraRecord& camera, float nearDistance, std::int32_t slot) {
    ViewParams v;
    const yq::Mat4f& m = camera.view;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) v.matrix[4 * r + c] = m(r, c);
    for (int k = 0; k < 3; ++k) {
        v.position[k] = m(3, k);
        // The camera looks along its negated third row.
        v.view[k] = -m(2, k);
        v.side[k] = -m(0, k);
        v.up[k] = m(1, k);
    }
    v.viewport[0] = camera.viewport[0];
    v.viewport[1] = camera.viewport[1];
    v.footprintScale = std::isfinite(nearDistance) && nearDistance > 0.0f ? nearDistance : 8.192f;
    v.slot = slot;
    yq::Mat3f basis;
    basis.x = yq::Vec3f(m(0, 0), m(0, 1), m(0, 2));
    basis.y = yq::Vec3f(m(1, 0), m(1, 1), m(1, 2));
    basis.z = yq::Vec3f(m(2, 0), m(2, 1), m(2, 2));
    const yq::Vec3f eye(v.position[0], v.position[1], v.position[2]);
    Frustumf f;
    yq::Vec3f used;
    // A viewport side of zero or less gives no usable ratio, so 16:9 stands in for it; 1920 x 1080
    // comes to the same 1.78.
    const float aspect = camera.viewport[0] > 0 && camera.viewport[1] > 0
                             ? float(camera.viewport[0]) / float(camera.viewport[1])
                             : 16.0f / 9.0f;
    Frustumf::FromCamera(f, used, eye, basis, v.footprintScale, 81920000.0f, camera.fov[0], camera.fov[1], aspect);
    for (int k = 0; k < 6; ++k) {
        v.planes[4 * k] = f.planes[k].n.x;
        v.planes[4 * k + 1] = f.planes[k].n.y;
        v.planes[4 * k + 2] = f.planes[k].n.z;
        v.planes[4 * k + 3] = f.planes[k].d;
    }
    return v;
}

} // namespace YQRendVolume
