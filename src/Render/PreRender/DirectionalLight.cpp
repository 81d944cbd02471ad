/*
 * Fits one orthographic shadow volume around each depth slice of the camera frustum and derives
 * its matrix, texel size and bounding planes. ComputeCascades first turns the split distances into
 * device depths, then for each slice unprojects the eight corners, builds a light view at their
 * centre and puts a snapped projection on top of it. Sizes are measured in camera space, positions
 * in world space. The split depths are replaced at the very end, because a slice takes its near
 * depth from its predecessor's entry.
 */
#include "Render/PreRender/DirectionalLight.h"

#include <algorithm>
#include <cmath>

namespace yq::render {

DirectionalLight gDirectionalLight;
PointLight gPointLight;

namespace {

// Divides by w, as unprojecting a device-space corner needs; Transform below drops w and so fits
// affine matrices alone.
Vec3f Project(const Vec4f& p, const Mat4f& m) {
    const Vec4f q = p * m;
    return Vec3f(q.x / q.w, q.y / q.w, q.z / q.w);
}

Vec3f Transform(const Vec3f& p, const Mat4f& m) {
    const Vec4f q = Vec4f(p.x, p.y, p.z, 1.0f) * m;
    return Vec3f(q.x, q.y, q.z);
}

Vec4f Plane(const Vec3f& normal, const Vec3f& point) { return Vec4f(normal.x, normal.y, normal.z, -normal.Dot(point)); }

// The remainder of `v` on a grid of step `step` (0 <= result < step).
float GridRemainder(float v, float step) { return v - std::floor(v / step) * step; }

} // namespace

void DirectionalLight::ComputeCascades(const Mat4f& projection, const Mat4f& cameraToWorld,
                                       std::vector<float>& splits, float margin, std::vector<Mat4f>& cascadeMatrices,
                                       float resolution, std::vector<float>& texelSizes,
                                       std::vector<CascadePlanes>& cascadePlanes) const {
    const Mat4f inverse = projection.GetInverted();
    const float* P = projection.Data();
    // Split distances become normalised device depths of the view point (0, 0, -s).
    for (float& s : splits)
        s = (-s * P[10] + P[14]) / (-s * P[11] + P[15]);
    const std::size_t n = splits.size();
    cascadeMatrices.resize(n, Mat4f::Identity());
    texelSizes.resize(n, 0.0f);
    cascadePlanes.resize(n, CascadePlanes{});
    if (n == 0)
        return;
    // A nearly vertical light is almost parallel to the y axis, and the cross product with it
    // would shrink towards zero; the x axis takes over there.
    const Vec3f up = std::fabs(direction.y) > 0.999f ? Vec3f(1, 0, 0) : Vec3f(0, 1, 0);
    std::vector<float> newSplits(n);
    static constexpr float kCorners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (std::size_t i = 0; i < n; ++i) {
        const float zNear = i == 0 ? -1.0f : splits[i - 1];
        const float zFar = splits[i];
        Vec3f nearCorners[4], farCorners[4];
        for (int k = 0; k < 4; ++k) {
            nearCorners[k] = Project(Vec4f(kCorners[k][0], kCorners[k][1], zNear, 1.0f), inverse);
            farCorners[k] = Project(Vec4f(kCorners[k][0], kCorners[k][1], zFar, 1.0f), inverse);
        }
        // Measured in camera space, the size does not change when the camera merely turns, and
        // rounding up to a whole unit absorbs small float differences, so the texel size stays
        // steady.
        const float size = std::ceil(std::max((farCorners[0] - farCorners[3]).Length(),
                                              (nearCorners[0] - farCorners[3]).Length()));
        texelSizes[i] = size / resolution;
        {
            const Vec4f f0 = Vec4f(farCorners[0].x, farCorners[0].y, farCorners[0].z, 1.0f) * projection;
            newSplits[i] = f0.z / f0.w;
        }
        Vec3f centre(0, 0, 0);
        for (int k = 0; k < 4; ++k)
            centre = centre + Transform(nearCorners[k], cameraToWorld) + Transform(farCorners[k], cameraToWorld);
        centre = centre * (1.0f / 8.0f);

        // The light's view: from the centre along the light.
        const Vec3f f = ((centre + direction) - centre).GetNormalized();
        const Vec3f s = f.Cross(up).GetNormalized();
        const Vec3f u = s.Cross(f);
        Mat4f view = Mat4f::Identity();
        float* V = view.Data();
        V[0] = s.x, V[4] = s.y, V[8] = s.z, V[12] = -s.Dot(centre);
        V[1] = u.x, V[5] = u.y, V[9] = u.z, V[13] = -u.Dot(centre);
        V[2] = -f.x, V[6] = -f.y, V[10] = -f.z, V[14] = f.Dot(centre);
        V[3] = 0, V[7] = 0, V[11] = 0, V[15] = 1;

        const float half = size / 2.0f;
        Mat4f ortho = Mat4f::Zero();
        float* O = ortho.Data();
        O[0] = O[5] = 2.0f / size;
        O[10] = -2.0f / (size + margin);
        // With size 100 and margin 50, view z = 100 (towards the light) gives -200/150 + 50/150 =
        // -1 and z = -50 gives 100/150 + 50/150 = 1: the margin is added on the light's side
        // alone.
        O[14] = margin / (size + margin);
        O[15] = 1.0f;

        // Snap: the world origin in the cascade's clip space moves to a whole
        // shadow texel, which in clip space is 2 / resolution wide.
        const float ox = V[12] * 2.0f / size;
        const float oy = V[13] * 2.0f / size;
        const float clipTexel = 2.0f / resolution;
        // At resolution 4 a texel is 0.5 wide: ox = 1.3 leaves 0.3 and ox = -0.2 also leaves 0.3,
        // so subtracting it puts the origin on 1.0 or -0.5.
        const float ex = GridRemainder(ox, clipTexel);
        const float ey = GridRemainder(oy, clipTexel);
        O[12] = -ex;
        O[13] = -ey;
        cascadeMatrices[i] = view * ortho;

        // The planes follow the snapped volume: its centre moved by the same
        // shift, in world units along the light view's axes.
        const Vec3f sp = direction.Cross(up).GetNormalized();
        const Vec3f upp = sp.Cross(direction).GetNormalized();
        // Clip x is 2x / size - ex, so the middle of the snapped volume lies at view x = ex *
        // half.
        const Vec3f p = centre + sp * (ex * half) + upp * (ey * half);
        CascadePlanes& planes = cascadePlanes[i];
        planes[0] = Plane(sp, p - sp * half);
        planes[1] = Plane(sp * -1.0f, p + sp * half);
        planes[2] = Plane(upp, p - upp * half);
        planes[3] = Plane(upp * -1.0f, p + upp * half);
        // The offsets scale `direction` itself, so they are world distances only while it has unit
        // length.
        planes[4] = Plane(direction, p - direction * (half + margin));
        planes[5] = Plane(direction * -1.0f, p + direction * half);
    }
    splits = std::move(newSplits);
}

} // namespace yq::render
