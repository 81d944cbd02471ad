// The render settings the shell settles: scales, shadow admission, developer values
// and the image-based-lighting check.

#include "Core/CommandLine.h"
#include "Core/File/FilePath.h"
#include "Studio/App/DevRenderSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace yq::test {
namespace {

using namespace studio;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(SceneRenderScaleTest, PixelBudgetTable) {
    struct Case {
        int w, h;
        double budget;
        float scale;
    };
    const Case cases[] = {
        {1920, 1080, kDefaultMobilePixelBudget, 1.0f},
        {2560, 1440, kDefaultMobilePixelBudget, 0.82f},
        {3840, 2160, kDefaultMobilePixelBudget, 0.54f},
        {7680, 4320, kDefaultMobilePixelBudget, 0.5f}, // clamped
        {0, 1080, kDefaultMobilePixelBudget, 1.0f},
        {1920, -5, kDefaultMobilePixelBudget, 1.0f},
        {3840, 2160, 0.0, 1.0f},
        {3840, 2160, -1.0, 1.0f},
        // A budget that is not a number counts as absent: the default budget.
        {3840, 2160, double(kNaN), 0.54f},
        {3840, 2160, double(kInf), 0.54f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ComputeSceneRenderScale(c.w, c.h, c.budget), c.scale) << c.w << "x" << c.h << " " << c.budget;
}

TEST(SceneRenderScaleTest, ViewportScaleSettles) {
    struct Case {
        const char* what;
        TVector2<float> configured;
        bool configuredAuto;
        std::optional<float> both, x, y;
        float x0, y0;
        bool automatic;
    };
    const Case cases[] = {
        {"configured", {1.5f, 0.5f}, false, {}, {}, {}, 1.5f, 0.5f, false},
        {"configured is clamped", {10.0f, 0.1f}, false, {}, {}, {}, 4.0f, 0.25f, false},
        {"automatic", {1.0f, 1.0f}, true, {}, {}, {}, 0.82f, 0.82f, true},
        {"an option turns automatic off", {1.0f, 1.0f}, true, 10.0f, {}, {}, 4.0f, 4.0f, false},
        {"per axis over both", {1.0f, 1.0f}, false, 2.0f, 0.5f, {}, 0.5f, 2.0f, false},
        {"configured not a number", {kNaN, kInf}, false, {}, {}, {}, 1.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        const ViewportScaleChoice choice = SettleViewportScale(c.configured, c.configuredAuto, c.both, c.x, c.y, 0.82f);
        EXPECT_FLOAT_EQ(choice.scale.x, c.x0) << c.what;
        EXPECT_FLOAT_EQ(choice.scale.y, c.y0) << c.what;
        EXPECT_EQ(choice.automatic, c.automatic) << c.what;
    }
    // Options whose value is not a finite number count as absent.
    const CommandLine cl("--renderer-viewport-scale=nan --renderer-viewport-scale-x=inf --renderer-viewport-scale-y=2",
                         "/bin/x");
    EXPECT_FALSE(FiniteOptionFloat(cl, "renderer-viewport-scale"));
    EXPECT_FALSE(FiniteOptionFloat(cl, "renderer-viewport-scale-x"));
    EXPECT_EQ(FiniteOptionFloat(cl, "renderer-viewport-scale-y"), 2.0f);
}

// The log line's text form is a stream's: "[" x ", " y "]" with the default float
// formatting, so the expected texts come from a stream.
TEST(ViewportScaleTest, TextFormIsTheStreamForm) {
    const TVector2<float> cases[] = {{1.0f, 1.0f}, {0.82f, 0.82f}, {1.5f, 0.25f}, {2.0f / 3.0f, 4.0f}, {1e-7f, 123456789.0f}};
    for (const TVector2<float>& v : cases) {
        std::ostringstream stream;
        stream << "[" << v.x << ", " << v.y << "]";
        EXPECT_EQ(ViewportScaleText(v), stream.str());
    }
    EXPECT_EQ(ViewportScaleText({1.0f, 0.5f}), "[1, 0.5]");
    EXPECT_EQ(ViewportScaleText({2.0f / 3.0f, 1.0f}), "[0.666667, 1]");
}

TEST(ShadowAdmissionTest, QualityValuesFromScripts) {
    struct Case {
        float value;
        std::int32_t requested;
    };
    const Case cases[] = {{5.9f, 5}, {0.0f, 0}, {3.2f, 3}, {6.0f, 2}, {-1.0f, 2}, {-0.5f, 0},
                          {kNaN, 2}, {kInf, 2},  {-kInf, 2}, {1e30f, 2}};
    for (const Case& c : cases) {
        std::int32_t requested = 2;
        ReadShadowQuality(c.value, requested);
        EXPECT_EQ(requested, c.requested) << c.value;
    }
}

TEST(ShadowAdmissionTest, RejectedQualityIsRetriedOnlyAfterTheRequestChanged) {
    ShadowSettings s;
    s.applied = -1;
    s.requested = 0;
    // Each step: the request, then whether an allocation is tried and whether it succeeds.
    struct Step {
        std::int32_t request;
        std::optional<std::int32_t> tried;
        bool succeeds;
    };
    const Step steps[] = {
        {0, 0, true},             // first map at start-up
        {0, std::nullopt, false}, // the applied quality is never reallocated
        {4, 4, false},            // rejected: the previous map stays
        {4, std::nullopt, false}, // not retried while the request is the same
        {3, 3, true},
        {4, 4, true}, // a changed request tries 4 again
        {9, std::nullopt, false},
    };
    for (const Step& step : steps) {
        s.requested = step.request;
        const std::optional<std::int32_t> q = NextShadowAllocation(s);
        EXPECT_EQ(q, step.tried) << "request " << step.request;
        if (q && step.succeeds)
            ApplyShadowAllocation(s, *q);
    }
    EXPECT_EQ(s.applied, 4);
    EXPECT_EQ(s.mapSize, 4096);
    EXPECT_EQ(s.cascades, 3);
    EXPECT_FLOAT_EQ(s.voxelsPerTexel, 2.0f);
    ASSERT_NE(FindShadowLevel(2), nullptr);
    EXPECT_EQ(FindShadowLevel(2)->cascades, 2);
    EXPECT_EQ(FindShadowLevel(6), nullptr);
    EXPECT_EQ(FindShadowLevel(-1), nullptr);
}

TEST(DeveloperValuesTest, FogSunAndSplits) {
    const std::array<std::uint8_t, 4> clear{255, 0, 51, 255};
    EXPECT_FALSE(ComputeFog(0.001f, 1, 2, clear).enabled);
    EXPECT_FALSE(ComputeFog(kNaN, 1, 2, clear).enabled);
    const FogSettings fog = ComputeFog(0.0011f, 1.5f, kInf, clear);
    EXPECT_TRUE(fog.enabled);
    EXPECT_FLOAT_EQ(fog.heightFalloff, 1.5f);
    EXPECT_FLOAT_EQ(fog.heightOffset, 0.0f);
    EXPECT_FLOAT_EQ(fog.color[2], 0.2f);

    const SunSettings above = ComputeSun(30.0f, 10.0f, 0.93f);
    const SunSettings below = ComputeSun(30.0f, -10.0f, 0.93f);
    EXPECT_NEAR(below.azimuthRadians - above.azimuthRadians, 3.14159265f, 1e-5f);
    EXPECT_FLOAT_EQ(below.altitudeRadians, above.altitudeRadians);
    EXPECT_FLOAT_EQ(below.shadowStrength, above.shadowStrength * 0.55f);
    EXPECT_FLOAT_EQ(above.shadowStrength, 0.93f);
    EXPECT_FLOAT_EQ(ComputeSun(0, 0.5f, 1.0f).shadowStrength, 0.0f) << "faded out at the horizon";
    EXPECT_TRUE(std::isfinite(ComputeSun(kNaN, kInf, kNaN).shadowStrength));

    struct Case {
        std::int32_t cascades;
        std::vector<float> splits;
        std::array<float, 3> padded;
    };
    const Case cases[] = {
        {1, {50.0f}, {1, 1, 1}},
        {2, {10.0f, 100.0f}, {10.0f, 1, 1}},
        {3, {10.0f, 100.0f, 200.0f}, {10.0f, 100.0f, 200.0f}},
        {0, {}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CascadeSplits(c.cascades), c.splits) << c.cascades;
        EXPECT_EQ(PadCascadeSplits(CascadeSplits(c.cascades)), c.padded) << c.cascades;
    }
}

TEST(DeveloperValuesTest, ShadowSwitchFollowsSupportUntilChanged) {
    struct Case {
        bool supported;
        float value;
        bool on;
    };
    const Case cases[] = {
        {true, 1.0f, true},   {false, 0.0f, false}, // equal to the flag: follow support
        {true, 0.0f, false},  {false, 1.0f, true},  // changed by a script: the value decides
        {true, 0.5f, false},  {false, 0.6f, true},  {true, kNaN, false}, {false, kInf, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveDeveloperShadows(c.supported, c.value), c.on) << c.supported << " " << c.value;
}

TEST(DeveloperValuesTest, CameraSettingsTakeRenderAspectAndForcedDepth) {
    Projection camera(0.5f, 500.0f, 75.0f, 2.0f);
    struct Case {
        const char* name;
        std::int32_t w, h;
        const Projection* main;
        DepthForce depth;
        float fov, nearPlane, farPlane, aspect;
    };
    const Case cases[] = {
        {"default with the render aspect", 1600, 800, nullptr, {}, 60.0f, 0.1f, 2000.0f, 2.0f},
        {"main camera with the render aspect", 900, 900, &camera, {}, 75.0f, 0.5f, 500.0f, 1.0f},
        {"empty render size keeps the camera", 0, 600, &camera, {}, 75.0f, 0.5f, 500.0f, 2.0f},
        {"forced planes", 800, 600, nullptr, {1.0f, 2.0f, 30.0f}, 60.0f, 2.0f, 30.0f, 800.0f / 600.0f},
        {"not a number forces too", 800, 600, nullptr, {kNaN, 3.0f, 40.0f}, 60.0f, 3.0f, 40.0f, 800.0f / 600.0f},
        {"zero does not force", 800, 600, nullptr, {0.0f, 3.0f, 40.0f}, 60.0f, 0.1f, 2000.0f, 800.0f / 600.0f},
    };
    for (const Case& c : cases) {
        const Projection p = ComputeCameraSettings(c.w, c.h, c.main, c.depth);
        EXPECT_FLOAT_EQ(p.GetFovY(), c.fov) << c.name;
        EXPECT_FLOAT_EQ(p.GetNearPlane(), c.nearPlane) << c.name;
        EXPECT_FLOAT_EQ(p.GetFarPlane(), c.farPlane) << c.name;
        EXPECT_FLOAT_EQ(p.GetAspectRatio(), c.aspect) << c.name;
    }
}

// A cascade's volume from its matrix. The matrix is built here from a light box
// (centre c, side S, a margin m towards the light, the light travelling along f with
// the box's axes s and u across it): clip x = 2 (p - c).s / S, clip y = 2 (p - c).u / S,
// clip depth = (2 (p - c).f + m) / (S + m). Its corners are then, in doubles,
// c + s (+-S/2) + u (+-S/2) + f t, with t = -(S/2 + m) on the face towards the light
// and S/2 on the far face; the camera sits in the middle of the face towards the light.
TEST(DeveloperValuesTest, ShadowCascadeVolumeFromItsMatrix) {
    const double c[3] = {12.0, -3.0, 40.0};
    const double S = 80.0, m = 100.0;
    // The light travels along f = normalise(1, -2, 0.5); s = f x up, u = s x f.
    double f[3] = {1.0, -2.0, 0.5};
    const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& v : f)
        v /= fl;
    double sx[3] = {f[1] * 0.0 - f[2] * 1.0, f[2] * 0.0 - f[0] * 0.0, f[0] * 1.0 - f[1] * 0.0};
    const double sl = std::sqrt(sx[0] * sx[0] + sx[1] * sx[1] + sx[2] * sx[2]);
    for (double& v : sx)
        v /= sl;
    const double u[3] = {sx[1] * f[2] - sx[2] * f[1], sx[2] * f[0] - sx[0] * f[2], sx[0] * f[1] - sx[1] * f[0]};
    const auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    // Row vectors: clip = (p, 1) M, so column j of M holds clip component j.
    Mat4f M = Mat4f::Zero();
    for (int r = 0; r < 3; ++r) {
        M(r, 0) = float(2.0 * sx[r] / S);
        M(r, 1) = float(2.0 * u[r] / S);
        M(r, 2) = float(2.0 * f[r] / (S + m));
    }
    M(3, 0) = float(-2.0 * dot(sx, c) / S);
    M(3, 1) = float(-2.0 * dot(u, c) / S);
    M(3, 2) = float((-2.0 * dot(f, c) + m) / (S + m));
    M(3, 3) = 1.0f;

    const CascadeVolume volume = CascadeVolumeOf(M);
    const double face[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const double t = i < 4 ? -(S / 2 + m) : S / 2;
        for (int k = 0; k < 3; ++k) {
            const double want = c[k] + sx[k] * face[i % 4][0] * S / 2 + u[k] * face[i % 4][1] * S / 2 + f[k] * t;
            EXPECT_NEAR(volume.corners[std::size_t(i)][k], want, 1e-3 * S) << "axis " << k;
        }
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(volume.cameraPosition[k], c[k] - f[k] * (S / 2 + m), 1e-3 * S) << "axis " << k;

    // A matrix that flattens everything has no volume: all zeros, nothing to draw from.
    const CascadeVolume flat = CascadeVolumeOf(Mat4f::Zero());
    for (const Vec3f& p : flat.corners)
        EXPECT_EQ(p.Length(), 0.0f);
    EXPECT_EQ(flat.cameraPosition.Length(), 0.0f);
}

TEST(ImageBasedLightingTest, Decision) {
    // The image type is an enum value: the program has registered its enums by now.
    RegisterTypesOnce();
    TempDir dir;
    const FilePath appData = FilePath::FromUtf8(dir.Path().string());
    const std::filesystem::path image = dir.Path() / "Textures/skybox/day_lightflow.jpg";
    const std::string other = (dir.Path() / "other.jpg").string();
    std::filesystem::create_directories(image.parent_path());
    std::ofstream(image) << "x";
    std::ofstream(other) << "x";
    struct Case {
        std::string args;
        bool enabled;
        const char* error;
    };
    const Case cases[] = {
        {"", true, nullptr},
        {"--no-ibl", false, nullptr},
        {"--env-image-type=None", false, "Cannot enable IBL unknown env image type"},
        {"--env-image-type=Cube", true, nullptr},
        {"--env-image-pathname=" + other, true, nullptr},
        {"--env-image-pathname=" + other + "x", false, "Cannot enable IBL valid env image path required"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(CanEnableIBL(CommandLine(c.args, "/bin/x"), appData), c.enabled) << c.args;
        if (c.error) {
            EXPECT_EQ(CountRecords(log.Records(), c.error), 1) << c.args;
        }
    }
    std::filesystem::remove(image);
    LogCapture log;
    EXPECT_FALSE(CanEnableIBL(CommandLine("", "/bin/x"), appData)) << "the default image is missing";
}

} // namespace
// An image type that the enum lacks is reported by the enum look-up itself (the one
// message every enum-valued option gives) and the default type stays: image-based
// lighting is still enabled with the default sphere image.
TEST(ImageBasedLightingTest, AnUnknownImageTypeIsReportedByTheEnumLookup) {
    RegisterTypesOnce();
    TempDir dir;
    const FilePath appData = FilePath::FromUtf8(dir.Path().string());
    const std::filesystem::path image = dir.Path() / "Textures/skybox/day_lightflow.jpg";
    std::filesystem::create_directories(image.parent_path());
    std::ofstream(image) << "x";
    for (const char* name : {"dome", "Spheres", "2"}) {
        LogCapture log;
        EXPECT_TRUE(CanEnableIBL(CommandLine(std::string("--env-image-type=") + name, "/bin/x"), appData)) << name;
        EXPECT_EQ(CountRecords(log.Records(), std::string("YQTypeStringToEnum: Enum value not found. Enum: "
                                                          "LightprobeMapType, Value: ") + name),
                  1)
            << name;
    }
}

} // namespace yq::test
