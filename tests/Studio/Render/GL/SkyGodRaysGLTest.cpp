// The sky a client scene bakes reaches the post-processing on GL (xvfb-run, Mesa): the
// scene's sky pass publishes its cube for the frame, the fog composite of the studio's
// chain shows it, and the god-rays effect takes it up with the sky's sun visibility and
// draws its rays and flare into the picture.

#include "Scene/SceneGLTestSupport.h"
#include "Scene/SkyRenderPass.h"

#include "Core/CommandLine.h"
#include "Render/PreRender/Views.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/SceneRendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace yq::studio {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A cube texture's texels as GL keeps them: faces +x, -x, +y, -y, +z, -z of n x n RGBA8,
// rows from t = 0.
struct CubeTexels {
    std::uint32_t n = 0;
    std::vector<std::uint8_t> rgba;

    // GL's cube sampling in double precision: the major axis picks the face and its
    // (s, t), then the four nearest texels of that face are blended (clamped to the edge).
    std::array<double, 3> Sample(double x, double y, double z) const {
        const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
        int face;
        double sc, tc, ma;
        if (ax >= ay && ax >= az)
            face = x > 0 ? 0 : 1, ma = ax, sc = x > 0 ? -z : z, tc = -y;
        else if (ay >= az)
            face = y > 0 ? 2 : 3, ma = ay, sc = x, tc = y > 0 ? z : -z;
        else
            face = z > 0 ? 4 : 5, ma = az, sc = z > 0 ? x : -x, tc = -y;
        const double last = double(n) - 1.0;
        const double u = std::clamp(((sc / ma + 1) / 2) * n - 0.5, 0.0, last);
        const double v = std::clamp(((tc / ma + 1) / 2) * n - 0.5, 0.0, last);
        const std::uint32_t i0 = std::uint32_t(u), j0 = std::uint32_t(v);
        const std::uint32_t i1 = std::min(i0 + 1, n - 1), j1 = std::min(j0 + 1, n - 1);
        const double fu = u - i0, fv = v - j0;
        std::array<double, 3> out{};
        for (int c = 0; c < 3; ++c) {
            const auto at = [&](std::uint32_t i, std::uint32_t j) {
                return rgba[((std::size_t(face) * n + j) * n + i) * 4 + c] / 255.0;
            };
            out[c] = (at(i0, j0) * (1 - fu) + at(i1, j0) * fu) * (1 - fv) + (at(i0, j1) * (1 - fu) + at(i1, j1) * fu) * fv;
        }
        return out;
    }
    // The sky seen through the screen point (u, v) in 0..1 of the test's camera.
    std::array<double, 3> Through(double u, double v) const { return Sample(u * 2 - 1, v * 2 - 1, 1.0); }
};

double Smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

class SkyGodRaysGLTest : public scene::gltest::SceneGLFixture {
protected:
    void SetUp() override {
        SetUpGL({"Sky", "Shaders", "Materials"});
        if (IsSkipped() || HasFatalFailure())
            return;
        MakeMainTarget();
        YQLog& values = YQLog::Get();
        values.SetValue("Dev/Sky/BakeBudgetMs", 2.5f);
        // The sun 20 degrees up, straight ahead of a camera looking along +z.
        values.SetValue("Dev/SunAzimuth", 0.0f);
        values.SetValue("Dev/SunAltitude", kAltitude);
        values.SetValue("Effect/FXAA", 0.0f);
        rendering.Init(&ctx, nullptr, CommandLine("--disable-billboard-object", ""));
    }
    void TearDown() override {
        rendering.Deinit();
        GetPostprocessSwitches() = {};
        YQLog::Get().SetValue("Effect/FXAA", 1.0f);
        YQLog::Get().SetValue("Dev/GodRays/Intensity", 1.0f);
        YQLog::Get().SetValue("Dev/LensFlare", 1.0f);
        YQLog::Get().SetValue("Dev/LensFlare/Intensity", 1.0f);
        YQLog::Get().SetValue("Dev/GodRays/Exposure", 0.25f);
        SceneGLFixture::TearDown();
    }
    // A camera at the origin looking along +z whose clip w is the view depth, so a
    // direction (x, y, z) lands at (x / z, y / z) on the screen.
    void UseView() {
        Mat4f p = Mat4f::Identity();
        p(2, 2) = 1.0002f;
        p(2, 3) = 1.0f;
        p(3, 2) = -0.20002f;
        p(3, 3) = 0.0f;
        const std::int32_t whole[4] = {0, 0, width, height};
        render::BuildViewRecord(ctx.CurrentViews()[0], whole, Mat4f::Identity(), p);
    }
    // One client frame: the scene (its sky into the main target), the target cleared
    // black with far depth, then the studio's effects over it.
    // With `fog` the frame's fog is on, thick enough to cover the far plane whole, in
    // the colour `fogColour`.
    void SkyThenEffects() {
        RecordFrame([&] {
            UseView();
            ClearMainTarget({0, 0, 0, 1});
            scene->RenderScene(ctx, 0);
            ClearMainTarget({0, 0, 0, 1});
            UseView();
            ctx.SetStateFlag(render::RendererStateFog, fog);
            ctx.frameInputs.sceneParameters.fogParams = Vec3f(0.0f, 20.0f, 0.0f);
            ctx.frameInputs.sceneParameters.fogColor = Vec4f(fogColour[0], fogColour[1], fogColour[2], 1.0f);
            rendering.RenderEffectsAndAuxiliaryObjects(0);
        });
    }
    // Frames until the sky is published and the picture stops changing: the sky's
    // preview bake and the effects' pipelines are made while the first frames replay.
    test::FramePicture Settle() {
        test::FramePicture last;
        int published = 0;
        for (int i = 0; i < 400; ++i) {
            SkyThenEffects();
            test::FramePicture p = ReadMainTarget();
            published = ctx.postprocessInputs.skyCubePublished ? published + 1 : 0;
            if (published > 4 && p.rgba == last.rgba)
                return p;
            last = std::move(p);
        }
        return last;
    }
    // The cube the last frame published, read back from GL (empty when none).
    CubeTexels PublishedCube() {
        CubeTexels cube;
        if (!ctx.postprocessInputs.skyCubePublished)
            return cube;
        render::TextureBase* t = gl->GetTextureStorage(ctx.postprocessInputs.skyCube);
        if (t == nullptr || t->GetDescription().format != PixelFormat::RGBA8888)
            return cube;
        const std::uint32_t n = t->GetDescription().width;
        std::vector<std::uint8_t> bytes(std::size_t(n) * n * 4 * 6);
        if (!gl->ReadTexture(t, render::TextureRegion{0, std::int32_t(n), 0, std::int32_t(n), 0, 6}, 0, 1,
                             PixelFormat::RGBA8888, bytes.data(), bytes.size()))
            return cube;
        cube.n = n;
        cube.rgba = std::move(bytes);
        return cube;
    }
    // Each pixel of `picture` against `expected` (r, g, b in 0..1, clamped as the RGBA8
    // target keeps them); answers the pixels off by more than `tolerance` (in 1/255).
    template <class F>
    int CountOff(const test::FramePicture& picture, F expected, double tolerance, std::string& first) const {
        int off = 0;
        for (std::uint32_t y = 0; y < picture.height; ++y)
            for (std::uint32_t x = 0; x < picture.width; ++x) {
                const std::array<double, 3> e = expected(x, y);
                for (int c = 0; c < 3; ++c) {
                    const double want = 255.0 * std::clamp(e[c], 0.0, 1.0);
                    const double got = picture.At(x, y)[c];
                    if (std::fabs(got - want) > tolerance) {
                        if (off++ == 0)
                            first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                                    std::to_string(c) + ": " + std::to_string(got) + " where " +
                                    std::to_string(want);
                        break;
                    }
                }
            }
        return off;
    }
    // The sun's direction, 20 degrees up straight ahead.
    static std::array<double, 3> Sun() {
        const double a = kAltitude * kPi / 180.0;
        return {0.0, std::sin(a), std::cos(a)};
    }
    bool fog = false;
    std::array<float, 3> fogColour{1, 1, 1};
    static constexpr float kAltitude = 20.0f;
    SceneRendering rendering;
};

TEST_F(SkyGodRaysGLTest, ThePublishedSkyReachesTheGodRaysWithItsSunVisibility) {
    YQLog::Get().SetValue("Dev/GodRays/Intensity", 0.0f);
    Settle();
    scene::SkyRenderPass* pass = scene->GetSkyPass();
    ASSERT_NE(pass, nullptr) << log.Text();
    ASSERT_TRUE(ctx.postprocessInputs.skyCubePublished) << "the sky pass published no cube\n" << log.Text();
    EXPECT_EQ(ctx.postprocessInputs.skyCubeFrame, ctx.frameIndex);
    EXPECT_EQ(ctx.postprocessInputs.skyCube.GetKey(), pass->GetOutput().cube.GetKey());
    // The sun's strength is the published sky's visibility: exp(-(0.35 a.w + b.x)) of
    // the look, the flare's intensity 1 and the sun fully on screen at (0, tan 20).
    TVector4<float> a(0, 0, 0, 0), b(0, 0, 0, 0);
    pass->GetLook(a, b, false);
    const double visibility = std::exp(-(0.35 * std::clamp(double(a.w), 0.0, 1.0) + std::clamp(double(b.x), 0.0, 1.0)));
    const GodRaysEffect& g = *rendering.godRaysEffect;
    EXPECT_TRUE(g.lastAttempted) << "the god rays never got the sky";
    EXPECT_NEAR(g.lastBlock[47], 0.0, 1e-5);
    EXPECT_NEAR(g.lastBlock[48], std::tan(double(kAltitude) * 3.14159265358979 / 180.0), 1e-5);
    EXPECT_NEAR(g.lastBlock[38], 1.0, 1e-6) << "the sun fully on screen";
    EXPECT_NEAR(g.lastBlock[50], visibility, 1e-5) << "flare = sun factor x intensity x visibility";
    EXPECT_EQ(g.lastBlock[46], 0.0f) << "rays of intensity 0";
}

// The fog composite, with fog thick enough to hide the far plane, takes the fog's colour
// times the published sky seen through each pixel: the sky the scene baked shows in a
// frame whose target was cleared black.
TEST_F(SkyGodRaysGLTest, TheFogCompositeShowsThePublishedSkyThroughEachPixel) {
    YQLog::Get().SetValue("Dev/GodRays/Intensity", 0.0f);
    YQLog::Get().SetValue("Dev/LensFlare/Intensity", 0.0f);
    fog = true;
    fogColour = {1.0f, 0.5f, 1.0f};
    const test::FramePicture picture = Settle();
    ASSERT_TRUE(ctx.postprocessInputs.skyCubePublished) << "the sky pass published no cube\n" << log.Text();
    const CubeTexels cube = PublishedCube();
    ASSERT_GT(cube.n, 0u) << "the published cube could not be read";
    // 1 - exp(-20) of the fog over the sky: the picture is the tinted sky.
    const double cover = 1.0 - std::exp(-20.0);
    const auto sky = [&](std::uint32_t x, std::uint32_t y) {
        std::array<double, 3> c = cube.Through((x + 0.5) / width, (y + 0.5) / height);
        for (int i = 0; i < 3; ++i)
            c[i] *= fogColour[i] * cover;
        return c;
    };
    std::string first;
    EXPECT_EQ(CountOff(picture, sky, 2.5, first), 0) << first << "\n" << log.Text();
    // The sky is no flat colour: the fog's colour alone would not pass the comparison.
    const auto flat = [&](std::uint32_t, std::uint32_t) {
        return std::array<double, 3>{fogColour[0] * cover, fogColour[1] * cover, fogColour[2] * cover};
    };
    EXPECT_GT(CountOff(picture, flat, 2.5, first), int(width * height) / 2);
}

// Over a black frame of open sky (far depth everywhere) the god rays add, at half size,
// the sky seen through 32 points marching from each pixel towards the sun's screen place
// (spaced 0.92 of the way over the 32 steps, each weighing 0.965 of the one before, times
// the exposure and the sun's on-screen factor), tinted (1, 0.7 + 0.26 h, 0.45 + 0.45 h)
// by the sun's height and scaled by their intensity; the flare adds a glow of
// exp(-8 |d|^2) around the sun, d the offset from it on the screen in units of its
// height, scaled by its intensity and the published sky's sun visibility. With both
// switched off the picture stays black.
TEST_F(SkyGodRaysGLTest, TheRaysAndTheFlareBrightenThePictureTowardsTheSun) {
    struct Case {
        const char* name;
        float rays, flare, exposure;
    };
    const Case cases[] = {
        {"both off", 0.0f, 0.0f, 0.03f},
        {"flare", 0.0f, 1.0f, 0.03f},
        {"half a flare", 0.0f, 0.5f, 0.03f},
        {"rays", 1.0f, 0.0f, 0.03f},
        {"rays and flare", 0.6f, 0.7f, 0.02f},
    };
    const std::array<double, 3> sun = Sun();
    const double sunU = 0.5 + 0.5 * sun[0] / sun[2], sunV = 0.5 + 0.5 * sun[1] / sun[2];
    const double h = Smoothstep(2.0, 25.0, kAltitude);
    const std::array<double, 3> tint{1.0, 0.7 + 0.26 * h, 0.45 + 0.45 * h};
    // The sun's on-screen factor: 1 with the sun well inside the screen and 20 degrees up.
    const double onScreen =
        (1.0 - Smoothstep(1.0, 1.8, std::max(std::fabs(sunU * 2 - 1), std::fabs(sunV * 2 - 1)))) *
        Smoothstep(-1.0, 4.0, kAltitude);
    ASSERT_NEAR(onScreen, 1.0, 1e-12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YQLog::Get().SetValue("Dev/GodRays/Intensity", c.rays);
        YQLog::Get().SetValue("Dev/LensFlare/Intensity", c.flare);
        YQLog::Get().SetValue("Dev/GodRays/Exposure", c.exposure);
        const test::FramePicture picture = Settle();
        ASSERT_TRUE(ctx.postprocessInputs.skyCubePublished) << "the sky pass published no cube\n" << log.Text();
        const CubeTexels cube = PublishedCube();
        ASSERT_GT(cube.n, 0u) << "the published cube could not be read";
        TVector4<float> a(0, 0, 0, 0), b(0, 0, 0, 0);
        scene->GetSkyPass()->GetLook(a, b, false);
        const double visibility =
            std::exp(-(0.35 * std::clamp(double(a.w), 0.0, 1.0) + std::clamp(double(b.x), 0.0, 1.0)));

        // The rays at the half-size texel centres.
        const std::uint32_t hw = std::uint32_t(width) / 2, hh = std::uint32_t(height) / 2;
        std::vector<std::array<double, 3>> half(std::size_t(hw) * hh);
        for (std::uint32_t j = 0; j < hh; ++j)
            for (std::uint32_t i = 0; i < hw; ++i) {
                const double u = (i + 0.5) / hw, v = (j + 0.5) / hh;
                const double du = (u - sunU) / 32 * 0.92, dv = (v - sunV) / 32 * 0.92;
                std::array<double, 3> sum{};
                double weight = c.exposure;
                for (int k = 1; c.rays > 0 && k <= 32; ++k, weight *= 0.965) {
                    const std::array<double, 3> s = cube.Through(u - du * k, v - dv * k);
                    for (int n = 0; n < 3; ++n)
                        sum[n] += s[n] * weight;
                }
                for (int n = 0; n < 3; ++n)
                    half[std::size_t(j) * hw + i][n] = std::clamp(sum[n] * onScreen, 0.0, 1.0);
            }
        const auto expected = [&](std::uint32_t x, std::uint32_t y) {
            // The composite reads the half-size rays blended between texel centres.
            const double hu = std::clamp(x / 2.0 - 0.25, 0.0, hw - 1.0), hv = std::clamp(y / 2.0 - 0.25, 0.0, hh - 1.0);
            const std::uint32_t i0 = std::uint32_t(hu), j0 = std::uint32_t(hv);
            const std::uint32_t i1 = std::min(i0 + 1, hw - 1), j1 = std::min(j0 + 1, hh - 1);
            const double fu = hu - i0, fv = hv - j0;
            const double sx = (x + 0.5) / width * 2 - 1 - (sunU * 2 - 1), sy = (y + 0.5) / height * 2 - 1 - (sunV * 2 - 1);
            const double dx = sx * double(width) / height;
            const double flare = onScreen * c.flare * visibility * std::exp(-(dx * dx + sy * sy) * 8.0);
            std::array<double, 3> out{};
            for (int n = 0; n < 3; ++n) {
                const auto r = [&](std::uint32_t i, std::uint32_t j) { return half[std::size_t(j) * hw + i][n]; };
                const double rays = (r(i0, j0) * (1 - fu) + r(i1, j0) * fu) * (1 - fv) + (r(i0, j1) * (1 - fu) + r(i1, j1) * fu) * fv;
                out[n] = rays * tint[n] * c.rays + flare;
            }
            return out;
        };
        std::string first;
        EXPECT_EQ(CountOff(picture, expected, 3.0, first), 0) << first << "\n" << log.Text();
        // The flare peaks at the sun: the pixel under it outshines the screen's corners by
        // far more than the rays' spread of the sky's colours. Both off, it stays black.
        const std::uint32_t px = std::uint32_t(sunU * width), py = std::uint32_t(sunV * height);
        const auto brightness = [&](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t* p = picture.At(x, y);
            return int(p[0]) + p[1] + p[2];
        };
        const std::uint32_t right = std::uint32_t(width) - 1, top = std::uint32_t(height) - 1;
        if (c.flare > 0) {
            for (const auto& [cx, cy] : {std::pair{0u, 0u}, {right, 0u}, {0u, top}, {right, top}})
                EXPECT_GT(brightness(px, py), brightness(cx, cy) + 150) << "corner " << cx << "," << cy;
        } else if (c.rays == 0) {
            EXPECT_EQ(brightness(px, py), 0);
        }
    }
}

} // namespace
} // namespace yq::studio
