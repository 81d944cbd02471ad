// Views, the sun and the shadow cascades: view records and their derived values,
// the light state's conventions, the capture limits and the user scale, and the
// cascades with their texel snap and bounding planes.

#include "Core/CoreTypes.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/YQType.h"
#include "Render/PreRender/DirectionalLight.h"
#include "Render/PreRender/PreRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace yq::render {
namespace {

// Builds a projection for row vectors, with the eye looking down negative z and depth running from
// -1 at n to 1 at f. The constant turns degrees into radians, so t is the cotangent of half the
// vertical angle: 90 degrees and aspect 2 give t = 1, p[0] = 0.5 and p[5] = 1.
Mat4f Perspective(float fovDegrees, float aspect, float n, float f) {
    const float t = 1.0f / std::tan(fovDegrees * 0.5f * 0.017453292f);
    Mat4f m = Mat4f::Zero();
    float* p = m.Data();
    p[0] = t / aspect;
    p[5] = t;
    p[10] = -(f + n) / (f - n);
    p[11] = -1;
    p[14] = -2 * f * n / (f - n);
    return m;
}

// Rejects NaN as well as infinity, which comparisons with a tolerance elsewhere would not tell
// apart.
bool Finite(const Mat4f& m) {
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m.Data()[i]))
            return false;
    return true;
}

TEST(ViewsTest, AViewRecordDerivesItsMatricesAndProjectionParameters) {
    ViewRecord v;
    const std::int32_t viewport[4] = {0, 0, 800, 600};
    const Mat4f camera = Mat4f::Translation(Vec3f(1, 2, 3));
    // The camera matrix maps camera to world, so its translation is the eye position.
    BuildViewRecord(v, viewport, camera, Perspective(90, 2, 0.5f, 100));
    EXPECT_NEAR(v.projectionParameters.GetFovY(), 90, 1e-3);
    EXPECT_NEAR(v.projectionParameters.GetAspectRatio(), 2, 1e-5);
    EXPECT_NEAR(v.projectionParameters.GetNearPlane(), 0.5f, 1e-4);
    // The tolerance is wide because the far plane comes from a matrix element close to -1 (here
    // about -1.01), where small rounding errors grow.
    EXPECT_NEAR(v.projectionParameters.GetFarPlane(), 100, 1e-1);
    EXPECT_FALSE(v.projectionParameters.IsValid());
    // The divisor is the viewport's width of 800, not its height of 600. Doubling the width below
    // halves the value.
    EXPECT_NEAR(v.pixelSpread, 2.0f / 800, 1e-7);
    EXPECT_NEAR(ViewRecordPixelSpread(v, 10), 20.0f / 800, 1e-6);
    // The view matrix takes the eye to the origin; the rotation-only product ignores it.
    const Vec4f eye = Vec4f(1, 2, 3, 1) * v.worldToView;
    EXPECT_NEAR(eye.x, 0, 1e-6);
    EXPECT_NEAR(eye.z, 0, 1e-6);
    // The camera has no rotation, so this product must equal the bare projection: z = -5 gives a
    // clip z of about 4.05. If the camera's z of 3 leaked in, the depth would be -8 and the result
    // about 7.08.
    const Vec4f rotated = Vec4f(0, 0, -5, 1) * v.rotationViewProjection;
    const Vec4f viaView = Vec4f(0, 0, -5, 1) * v.projection;
    EXPECT_NEAR(rotated.z, viaView.z, 1e-5);
    const std::int32_t wider[4] = {0, 0, 1600, 600};
    EXPECT_NEAR(SetViewRecordViewport(v, wider), 2.0f / 1600, 1e-7);
    EXPECT_EQ(v.viewport[2], 1600);
}

TEST(ViewsTest, TheSunAndTheShadowInputs) {
    LightState light;
    // A quarter turn in the second angle gives a vector pointing straight down, the way the light
    // travels rather than towards the sun.
    light.SetSunDirection(0, 3.14159265f / 2);
    EXPECT_NEAR(light.sunDirection.x, 0, 1e-6);
    EXPECT_NEAR(light.sunDirection.y, -1, 1e-6);
    EXPECT_NEAR(light.sunDirection.z, 0, 1e-6);

    // Fewer than three splits zero the whole vector, intensity included. With three, they fill x,
    // y and z and the intensity goes into w; the number of matrices need not match.
    light.SetShadowInputs({10, 100}, {Mat4f::Identity()}, 0.7f);
    EXPECT_EQ(light.shadowSplitsAndIntensity, Vec4f(0, 0, 0, 0));
    light.SetShadowInputs({10, 100, 200}, {Mat4f::Identity()}, 0.7f);
    EXPECT_EQ(light.shadowSplitsAndIntensity, Vec4f(10, 100, 200, 0.7f));
    // Clip space to texture space at 1/8192 of the world's scale: the origin lands
    // at the texture centre, a world unit of 8192 at the right edge.
    const Vec4f centre = Vec4f(0, 0, 0, 1) * light.shadowMatrices[0];
    const Vec4f edge = Vec4f(8192, 0, 0, 1) * light.shadowMatrices[0];
    EXPECT_NEAR(centre.x, 0.5f, 1e-6);
    EXPECT_NEAR(edge.x, 1.0f, 1e-6);
    // The state's own lists passed back are kept (and converted once more).
    light.SetShadowInputs(light.cascadeSplits, light.shadowMatrices, 0.5f);
    EXPECT_EQ(light.cascadeSplits.size(), 3u);
}

TEST(ViewsTest, CaptureLimitsAndTheUserScale) {
    static std::once_flag once;
    // Registration is process-wide, so it must not run again if the test is repeated in one
    // process.
    std::call_once(once, [] {
        YQTypeBuildNameMaps();
        RegisterCoreTypes();
    });
    PreRender context;
    RenderFrameInput in;
    context.frameInputs.light.shadowMatrices.resize(8);
    EXPECT_TRUE(context.CaptureViewConstants(in));
    EXPECT_EQ(in.lightMatrixCount, 8u);
    EXPECT_EQ(in.viewCount, 1u);
    context.frameInputs.light.shadowMatrices.resize(9);
    // A marker value that no successful capture here would write, showing that a refused capture
    // leaves the count alone.
    in.viewCount = 77;
    EXPECT_FALSE(context.CaptureViewConstants(in));
    EXPECT_EQ(in.viewCount, 77u); // nothing written
    // Removes the excess matrices, so the next refusal can come only from the nine views.
    context.frameInputs.light.shadowMatrices.clear();
    context.viewStack.back().resize(9);
    EXPECT_FALSE(context.CaptureViewConstants(in));
    context.viewStack.back().resize(3);
    // One past the last of three views, hence refused; index 2 is the last valid one.
    context.currentView = 3;
    EXPECT_FALSE(context.CaptureViewConstants(in));
    context.currentView = 2;
    EXPECT_TRUE(context.CaptureViewConstants(in));

    ConfigMapBasic* settings = ConfigMapBasic::GetGlobal();
    // An integer is not converted: the scale stays 1 unless the stored value is a float. 1.25 is
    // exact in binary, so it can be compared without a tolerance.
    settings->SetInt("Camera/VR/UserScale", 3);
    ASSERT_TRUE(context.CaptureViewConstants(in));
    EXPECT_EQ(in.vrUserScale, 1.0f);
    YQAny scale;
    scale.Set(1.25f);
    settings->SetValue("Camera/VR/UserScale", scale);
    ASSERT_TRUE(context.CaptureViewConstants(in));
    EXPECT_EQ(in.vrUserScale, 1.25f);
    // The settings are global, so the key must go before other tests run. Its absence also has to
    // restore the default of 1.
    settings->RemoveKey("Camera/VR/UserScale");
    ASSERT_TRUE(context.CaptureViewConstants(in));
    EXPECT_EQ(in.vrUserScale, 1.0f);
}

// Parallel lists: index i is the same cascade in each.
struct Cascades {
    std::vector<Mat4f> matrices;
    std::vector<float> texels;
    std::vector<CascadePlanes> planes;
};

// The splits are both input and output: ComputeCascades replaces the distances with clip-space
// depths. Callers need a fresh list for each call, or converted values would be taken for
// distances.
Cascades Compute(const DirectionalLight& light, std::vector<float>& splits, const Mat4f& camera, float r = 1024) {
    Cascades c;
    light.ComputeCascades(Perspective(60, 1.5f, 0.1f, 1000), camera, splits, 100, c.matrices, r, c.texels, c.planes);
    return c;
}

TEST(DirectionalLightTest, CascadesGrowWithTheirSplitsAndStayFinite) {
    EXPECT_EQ(gPointLight.range, 1000.0f);
    EXPECT_EQ(gDirectionalLight.name, "directionallight");
    DirectionalLight light;
    light.direction = Vec3f(0.6f, -0.8f, 0);

    std::vector<float> one{50};
    Cascades c = Compute(light, one, Mat4f::Identity());
    ASSERT_EQ(c.matrices.size(), 1u);
    EXPECT_GT(one[0], -1.0f);
    EXPECT_LT(one[0], 1.0f);

    std::vector<float> three{10, 100, 200};
    c = Compute(light, three, Mat4f::Translation(Vec3f(5, 1, -3)));
    ASSERT_EQ(c.texels.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Texel size times resolution gives the cascade's width. Whole-unit widths keep small
        // changes in the fitted size from altering the texel size, which would make shadow edges
        // shimmer.
        const float size = c.texels[i] * 1024;
        EXPECT_NEAR(size, std::round(size), 1e-2) << i; // a whole number of world units
        if (i) {
            EXPECT_GT(c.texels[i], c.texels[i - 1]);
        }
        EXPECT_TRUE(Finite(c.matrices[i]));
    }
    EXPECT_LT(three[0], three[1]);

    DirectionalLight down;
    // Parallel to the Y axis. A light basis using that axis as its up vector would have a zero
    // cross product, and normalising it would give NaN.
    down.direction = Vec3f(0, -1, 0);
    std::vector<float> splits{10, 100};
    c = Compute(down, splits, Mat4f::Identity());
    for (const Mat4f& m : c.matrices)
        EXPECT_TRUE(Finite(m));

    // With no splits the output lists must be emptied. They are filled beforehand because Compute
    // would start with empty ones and prove nothing.
    std::vector<float> none;
    c.matrices.assign(2, Mat4f::Identity());
    c.texels.assign(2, 1);
    c.planes.resize(2);
    light.ComputeCascades(Perspective(60, 1, 0.1f, 1000), Mat4f::Identity(), none, 100, c.matrices, 1024, c.texels,
                          c.planes);
    EXPECT_TRUE(c.matrices.empty() && c.texels.empty() && c.planes.empty());
}

TEST(DirectionalLightTest, TheOriginSnapsToWholeShadowTexelsAndThePlanesBoundTheSnappedVolume) {
    DirectionalLight light;
    light.direction = Vec3f(0.48f, -0.6f, 0.64f);
    const float r = 2048;
    // Fractional and negative camera positions, so that the unsnapped origin would generally fall
    // between texels.
    for (float x : {0.0f, 0.37f, 13.9f, -250.25f}) {
        std::vector<float> splits{30};
        Cascades c = Compute(light, splits, Mat4f::Translation(Vec3f(x, 2, x * 0.5f)), r);
        // The world origin lands on a whole texel of the shadow map in clip space.
        const Vec4f origin = Vec4f(0, 0, 0, 1) * c.matrices[0];
        // Clip space is 2 wide across r texels, so at 2048 one texel is about 0.000977, and a
        // coordinate of 0.25 is 256 whole steps.
        const float texel = 2.0f / r;
        for (float v : {origin.x, origin.y}) {
            const float steps = v / texel;
            EXPECT_NEAR(steps, std::round(steps), 2e-2) << x;
        }
        // Points inside the clip box (depth in its middle) are inside all six planes.
        const Mat4f toWorld = c.matrices[0].GetInverted();
        for (float cx : {-0.95f, 0.0f, 0.95f})
            for (float cy : {-0.95f, 0.95f}) {
                const Vec4f w = Vec4f(cx, cy, 0.0f, 1) * toWorld;
                // Plane normals point inwards, so a non-negative sum means inside; the slack
                // covers rounding. The point is used without dividing by w because the shadow
                // projection is orthographic.
                for (const Vec4f& plane : c.planes[0])
                    EXPECT_GE(plane.x * w.x + plane.y * w.y + plane.z * w.z + plane.w, -1e-2f)
                        << x << " " << cx << " " << cy;
            }
    }
}

} // namespace
} // namespace yq::render

namespace yq::render {
namespace {

TEST(DirectionalLightTest, CascadesComputedEachFrameReachTheShaders) {
    PreRender context;
    ShaderConstantProvider provider;
    provider.frontEnd = &context;
    // A reference to the global light, so the direction and colour set here outlast the test.
    DirectionalLight& sun = gDirectionalLight;
    sun.direction = Vec3f(0, -0.6f, -0.8f);
    sun.color = Vec3f(1, 0.9f, 0.8f);
    // The camera moves 10 units between frames, so constants kept from the first frame would fail
    // the comparison in the second.
    for (int frame = 0; frame < 2; ++frame) {
        const Mat4f camera = Mat4f::Translation(Vec3f(float(frame) * 10, 0, 0));
        std::vector<float> splits{10, 100, 200};
        std::vector<Mat4f> matrices;
        std::vector<float> texels;
        std::vector<CascadePlanes> planes;
        sun.ComputeCascades(Perspective(60, 1, 0.1f, 1000), camera, splits, 100, matrices, 2048, texels, planes);
        LightState& light = context.frameInputs.light;
        light.sunColor = sun.color;
        light.sunDirection = sun.direction;
        // Must follow ComputeCascades, since the shaders receive the converted splits and not the
        // distances 10, 100 and 200.
        light.SetShadowInputs(splits, matrices, 0.5f);
        provider.SetLocalToWorldMatrix(Mat4f::Identity());

        // Three matrices of 16 floats, 64 bytes each. The comparison is bytewise, so layout and
        // order must match the light state exactly.
        std::vector<std::uint8_t> out(3 * 64);
        bool implicit = false;
        ASSERT_TRUE(provider.GetShaderConstant("h_lightMatrix", GfxShaderResourceType::FloatMat4x4, 3, out, implicit));
        EXPECT_EQ(std::memcmp(out.data(), light.shadowMatrices.data(), out.size()), 0) << frame;
        std::vector<std::uint8_t> intervals(16);
        ASSERT_TRUE(provider.GetShaderConstant("c_intervals", GfxShaderResourceType::FloatVec4, 1, intervals, implicit));
        float v[4];
        std::memcpy(v, intervals.data(), 16);
        // Compares with the split as rewritten by ComputeCascades; the fourth component carries
        // the shadow intensity.
        EXPECT_EQ(v[0], splits[0]);
        EXPECT_EQ(v[3], 0.5f);
    }
}

} // namespace
} // namespace yq::render
