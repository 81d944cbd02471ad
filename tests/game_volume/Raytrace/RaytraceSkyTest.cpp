// The sky: pyramid sizes and levels, lookups, debug dumps and the loaders' failures.
#include "game_volume/yqRaytrace.h"

#include "Core/File/TempDir.h"
#include "RaytraceTestSupport.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

namespace {

using raytrace_test::ByteSky;
using raytrace_test::FloatSky;

// Checks the sky of the ray tracer from half-float conversion up to skybox loading. Most tests
// fill a small bitmap with a known pattern, let GenHDRPyramid turn it into the levels held in
// rt->sky, and compare texels, looked-up colours, log text or written images with values worked
// out by hand. The pyramid is shared state: _SkyRadiance and DebugSavePyramid depend on an earlier
// successful build, and tests that leave it out check the fallback colours and the refusal. A test
// that fills a source bitmap empties it again with InitBytes(0, 0, true, nullptr).
TEST(RaytraceHalf, RoundsToNearestAndKeepsHalfValues) {
    struct Row {
        float in;
        std::uint16_t bits;
        float back;
    };
    // `in` must encode to `bits`, and `bits` must decode to `back`. Halves just above 1 are 1/1024
    // apart, so 1 + 1/4096 is a quarter step and falls back to 0x3C00, while 1 + 3/2048 is one and
    // a half steps, a tie that goes to the even 0x3C02. -65520 lies midway between 65504 and 65536
    // and rounds out of the range, to minus infinity.
    const Row rows[] = {{0.0f, 0x0000, 0.0f},        {1.0f, 0x3C00, 1.0f},   {-2.0f, 0xC000, -2.0f},
                        {65504.0f, 0x7BFF, 65504.0f}, {0.5f, 0x3800, 0.5f},   {1.0f + 1.0f / 4096.0f, 0x3C00, 1.0f},
                        {1.0f + 3.0f / 2048.0f, 0x3C02, 1.0f + 2.0f / 1024.0f},
                        // Subnormal halves: the smallest, half of it (ties to even: zero),
                        // the largest subnormal and the smallest normal.
                        {5.9604645e-8f, 0x0001, 5.9604645e-8f}, {2.9802322e-8f, 0x0000, 0.0f},
                        {6.0975552e-5f, 0x03FF, 6.0975552e-5f}, {6.1035156e-5f, 0x0400, 6.1035156e-5f},
                        {-65520.0f, 0xFC00, -std::numeric_limits<float>::infinity()}};
    for (const Row& r : rows) {
        EXPECT_EQ(HalfFromFloat(r.in), r.bits) << r.in;
        EXPECT_EQ(FloatFromHalf(r.bits), r.back) << r.in;
    }
    EXPECT_EQ(HalfFromFloat(1e6f), 0x7C00) << "beyond the range: infinity";
    // The mask keeps the five exponent bits and the top mantissa bit; the sign and the remaining
    // payload of the NaN are left open.
    EXPECT_EQ(HalfFromFloat(std::numeric_limits<float>::quiet_NaN()) & 0x7E00, 0x7E00);
    EXPECT_TRUE(std::isnan(FloatFromHalf(0x7E00)));
}

// One source size with the expected size of level 7 and the two expected level picks.
struct PyramidCase {
    int w, h;
    int lastW, lastH;
    int near64, near4096;
};

class PyramidSizes : public ::testing::TestWithParam<PyramidCase> {};

TEST_P(PyramidSizes, LevelsHalveDownToTheLastAndPickTheNearLevels) {
    const PyramidCase c = GetParam();
    Bitmap src;
    ByteSky(src, c.w, c.h, 128);
    auto rt = std::make_unique<_YQRaytrace>();
    // Type 0 with scale 1 and gamma 1; the last argument is the radiance limit that lookups clamp
    // to.
    ASSERT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, c.w, c.h, &src, 0, 1.0f, 1.0f, 100.0f), 0);
    EXPECT_EQ(rt->sky.loaded, 1);
    EXPECT_EQ(rt->sky.lastLevelSize[0], c.lastW);
    EXPECT_EQ(rt->sky.lastLevelSize[1], c.lastH);
    EXPECT_EQ(rt->sky.levelNear64, c.near64);
    EXPECT_EQ(rt->sky.levelNear4096, c.near4096);
    EXPECT_EQ(rt->sky.levels[0].width, c.w);
    // Each side halves with integer division and stops at 1, independently of the other. A 64 x 32
    // source has widths 64, 32, 16, 8, 4, 2, 1, 1 and heights 32, 16, 8, 4, 2, 1, 1, 1.
    for (int n = 1; n < 8; ++n) {
        EXPECT_EQ(rt->sky.levels[n].width, std::max(1, rt->sky.levels[n - 1].width / 2));
        EXPECT_EQ(rt->sky.levels[n].height, std::max(1, rt->sky.levels[n - 1].height / 2));
    }
    // The first two arguments are stored in swapped order, and f[2] is the reciprocal of the
    // first: 1 / 10.
    EXPECT_EQ(rt->sky.f[0], 3.0f);
    EXPECT_EQ(rt->sky.f[1], 10.0f);
    EXPECT_FLOAT_EQ(rt->sky.f[2], 0.1f);
    src.InitBytes(0, 0, true, nullptr);
}

// In these cases the picks are the levels whose texel counts lie closest to 64 and 4096. For 512 x
// 64, level 5 is 16 x 2 = 32 texels against 128 at level 4, and level 2 is 128 x 16 = 2048 against
// 8192 at level 1. For 64 x 32 even level 0 has just 2048, so it is the pick for 4096.
INSTANTIATE_TEST_SUITE_P(Skies, PyramidSizes,
                         ::testing::Values(PyramidCase{2048, 1024, 16, 8, 7, 5}, PyramidCase{4096, 1024, 32, 8, 7, 5},
                                           PyramidCase{64, 32, 1, 1, 3, 0}, PyramidCase{512, 64, 4, 1, 5, 2}));

TEST(SkyPyramid, OnePixelHighLevelsAverageWithClampedRows) {
    Bitmap src;
    FloatSky(src, 4, 1, [](int x, int, float* c) { c[0] = c[1] = c[2] = x == 1 ? 1.0f : 0.0f; });
    auto rt = std::make_unique<_YQRaytrace>();
    ASSERT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, 4, 1, &src, 1, 1.0f, 1.0f, 100.0f), 0);
    // A level 1 texel averages a 2 x 2 block. With a single row the second row is clamped to the
    // first, so texel 0 is (0 + 1 + 0 + 1) / 4 = 0.5 and texel 1 covers columns 2 and 3, both 0.
    const Bitmap3h& l1 = rt->sky.levels[1];
    ASSERT_EQ(l1.width, 2);
    ASSERT_EQ(l1.height, 1);
    EXPECT_EQ(FloatFromHalf(l1.At(0, 0).c[0]), 0.5f);
    EXPECT_EQ(FloatFromHalf(l1.At(1, 0).c[0]), 0.0f);
    EXPECT_EQ(rt->sky.levels[7].width, 1);
    EXPECT_EQ(rt->sky.levels[7].height, 1);
    src.InitBytes(0, 0, true, nullptr);
}

TEST(SkyPyramid, LevelZeroIsScaledSourceRaisedToGamma) {
    Bitmap src;
    FloatSky(src, 8, 4, [](int x, int y, float* c) {
        c[0] = float(x);
        c[1] = float(y);
        c[2] = 2.0f;
    });
    auto rt = std::make_unique<_YQRaytrace>();
    ASSERT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, 8, 4, &src, 1, 0.5f, 2.0f, 100.0f), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // The order is scale first, then power: column 7 gives (7 * 0.5)^2 = 12.25, whereas
            // power before scale would give 24.5. The expected value goes through RoundToHalf
            // because the levels store halves. Row y of the level is row y of the source, without
            // a flip.
            EXPECT_EQ(FloatFromHalf(rt->sky.levels[0].At(x, y).c[0]), RoundToHalf(std::pow(x * 0.5f, 2.0f)));
            EXPECT_EQ(FloatFromHalf(rt->sky.levels[0].At(x, y).c[1]), RoundToHalf(std::pow(y * 0.5f, 2.0f)));
            EXPECT_EQ(FloatFromHalf(rt->sky.levels[0].At(x, y).c[2]), 1.0f);
        }
    src.InitBytes(0, 0, true, nullptr);
}

TEST(SkyPyramid, SourcesThatClaimMoreThanTheyHoldBuildNothing) {
    legacy_test::LegacyLogCapture log;
    Bitmap src;
    // The buffer holds 8 * 3 * 4 = 96 bytes, while 400 rows would need 9600.
    ByteSky(src, 8, 4, 10);
    auto rt = std::make_unique<_YQRaytrace>();
    src.height = 400; // rows the buffer does not have
    EXPECT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, 8, 400, &src, 0, 1.0f, 1.0f, 100.0f), -1);
    EXPECT_EQ(rt->sky.loaded, 0);
    EXPECT_NE(log.Text().find("Failed to allocate sky bitmap pyramid bitmap #0."), std::string::npos);
    // With the true height back, the null source is what makes the next call fail.
    src.height = 4;
    EXPECT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, 8, 4, nullptr, 0, 1.0f, 1.0f, 100.0f), -1) << "no stored source";
    src.InitBytes(0, 0, true, nullptr);
}

// An 8 x 4 float sky whose red channel is the column index and green the row.
class SkyLookup : public ::testing::Test {
protected:
    // A negative `value` leaves the column index in red; zero or more fills red with that
    // constant. Scale and gamma are 1 and the small integers are exact as halves, so lookups can
    // be compared with plain indices. A failed ASSERT here leaves Build but not the calling test.
    void Build(int type, float value = -1.0f) {
        FloatSky(src, 8, 4, [&](int x, int y, float* c) {
            c[0] = value >= 0 ? value : float(x);
            c[1] = float(y);
            c[2] = 0.0f;
        });
        ASSERT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, 8, 4, &src, type, 1.0f, 1.0f, 100.0f), 0);
    }
    ~SkyLookup() override { src.InitBytes(0, 0, true, nullptr); }
    // The direction is passed on as given, without normalising it.
    void Look(float x, float y, float z, float out[3], int level = 0) {
        const float d[3] = {x, y, z};
        rt->_SkyRadiance(*job, d, level, out);
    }
    Bitmap src;
    std::unique_ptr<_YQRaytrace> rt = std::make_unique<_YQRaytrace>();
    std::unique_ptr<RaytraceJob> job = std::make_unique<RaytraceJob>();
};

TEST_F(SkyLookup, LongitudeWrapsAtTheSeam) {
    Build(0);
    // Just before a full turn: halfway between the last and the first column.
    const float a = float(M_PI) - float(M_PI) / 8.0f;
    // Eight columns share a full turn, π/4 each, counted from -π. The angle 7π/8 is therefore at
    // (7π/8 + π) / (π/4) = 7.5, and blending column 7 with column 0 gives 3.5. Without the wrap,
    // column 0 would not take part.
    float c[3];
    Look(std::cos(a), 0.0f, std::sin(a), c);
    EXPECT_NEAR(c[0], 3.5f, 1e-3f);
    // Just after -pi: the first column.
    Look(-1.0f, 0.0f, -1e-4f, c);
    EXPECT_NEAR(c[0], 0.0f, 1e-2f);
    // A rotation of a quarter turn moves the lookup by two columns.
    rt->sky.rotation = float(M_PI) / 2.0f;
    Look(-1.0f, 0.0f, -1e-4f, c);
    EXPECT_NEAR(c[0], 2.0f, 1e-2f);
}

TEST_F(SkyLookup, DomeBelowTheHorizonIsTheGroundColour) {
    Build(0);
    rt->sky.ground[0] = 0.25f;
    rt->sky.ground[1] = 0.5f;
    rt->sky.ground[2] = 0.75f;
    float c[3];
    // The direction is barely below the horizon, so the colour must switch there without blending:
    // the comparisons are exact.
    Look(0.3f, -0.001f, 0.7f, c);
    EXPECT_EQ(c[0], 0.25f);
    EXPECT_EQ(c[1], 0.5f);
    EXPECT_EQ(c[2], 0.75f);
    // Straight up reads the top row.
    Look(0.0f, 1.0f, 0.0f, c);
    EXPECT_EQ(c[1], 3.0f);
}

TEST_F(SkyLookup, SphericalStraightDownReadsRowZero) {
    Build(1);
    // Type 1 sets the flag that makes the image cover the full range from straight down to
    // straight up; type 0 covers the upper half.
    EXPECT_EQ(rt->sky.spherical, 1);
    float c[3];
    Look(0.0f, -1.0f, 0.0f, c);
    EXPECT_EQ(c[1], 0.0f);
    // The horizon is the middle of the image.
    Look(1.0f, 0.0f, 0.0f, c);
    EXPECT_NEAR(c[1], 2.0f, 1e-4f);
}

TEST_F(SkyLookup, EveryChannelIsClampedToTheMaxRadiance) {
    // Red is 300 throughout, above the limit of 100 that Build passes.
    Build(0, 300.0f);
    float c[3];
    Look(1.0f, 0.2f, 0.0f, c);
    EXPECT_EQ(c[0], 100.0f);
    // The limit is read at lookup time, so a change takes effect without a rebuild. Straight up,
    // green is row 3 and is cut to 2 as well.
    rt->sky.maxRadiance = 2.0f;
    Look(0.0f, 1.0f, 0.0f, c);
    EXPECT_EQ(c[0], 2.0f);
    EXPECT_EQ(c[1], 2.0f);
}

TEST_F(SkyLookup, WithoutASkyTheJobNumberPicksTheDebugColour) {
    float c[3];
    struct Row {
        int job;
        float r, g, b;
    };
    // Build is not called here, so there is no pyramid to read. Jobs 0 and 9 share a colour, which
    // fits a palette that repeats after nine jobs; 17 would then be entry 8.
    for (const Row& r : {Row{0, 0, 0, 0.5f}, Row{7, 1, 0, 0}, Row{9, 0, 0, 0.5f}, Row{17, 1, 0, 1}}) {
        job->jobNumber = r.job;
        Look(0, 1, 0, c);
        EXPECT_EQ(c[0], r.r) << r.job;
        EXPECT_EQ(c[1], r.g) << r.job;
        EXPECT_EQ(c[2], r.b) << r.job;
    }
}

TEST(SkyDebugSave, WritesByExtensionAndRefusesOthers) {
    yq::test::TempDir dir;
    Bitmap src;
    FloatSky(src, 16, 8, [](int x, int, float* c) { c[0] = c[1] = c[2] = float(x) * 10.0f; });
    auto rt = std::make_unique<_YQRaytrace>();
    legacy_test::LegacyLogCapture log;
    // Saving before a build is refused with its own message, ahead of the extension checks below.
    EXPECT_EQ(rt->sky.DebugSavePyramid(dir.Str("early.png").c_str(), 10.0f, 1.0f), -1);
    EXPECT_NE(log.Text().find("Pyramid not set up properly!"), std::string::npos);
    ASSERT_EQ(rt->sky.GenHDRPyramid(10.0f, 3.0f, 16, 8, &src, 0, 1.0f, 1.0f, 100.0f), 0);
    struct Row {
        const char* name;
        int result;
    };
    // The extension is matched without regard to case. An unknown or absent one returns -1, logs
    // the path and leaves no file behind.
    for (const Row& r : {Row{"p.png", 0}, Row{"P.PNG", 0}, Row{"b.bmp", 0}, Row{"B.BMP", 0}, Row{"s.jpg", -1},
                         Row{"noext", -1}}) {
        log.Clear();
        const std::string path = dir.Str(r.name);
        EXPECT_EQ(rt->sky.DebugSavePyramid(path.c_str(), 10.0f, 1.0f), r.result) << r.name;
        EXPECT_EQ(std::filesystem::exists(path), r.result == 0) << r.name;
        if (r.result != 0) {
            EXPECT_NE(log.Text().find("Failed to save output bitmap as '" + path + "'!"), std::string::npos);
        }
    }
    // The PNG holds the drawn pyramid: level 0 at (1, 1), its bottom row first.
    std::vector<unsigned char> rgba;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng::decode(rgba, w, h, dir.Str("p.png")), 0u);
    // The picture is 16 + 13 = 29 wide and 8 * 3 / 2 + 3 = 15 high, room for the smaller levels
    // and the borders.
    EXPECT_EQ(w, 16u + 13u);
    EXPECT_EQ(h, 8u * 3u / 2u + 3u);
    EXPECT_EQ(rgba[0], 0x77); // the border
    EXPECT_EQ(rgba[3], 0xFF);
    // Column 0 holds 0: black and transparent; column 1 holds 10 / 10 = 1: white.
    const std::size_t first = (1 * w + 1) * 4, second = (1 * w + 2) * 4;
    EXPECT_EQ(rgba[first], 0);
    EXPECT_EQ(rgba[first + 3], 0);
    EXPECT_EQ(rgba[second], 255);
    EXPECT_EQ(rgba[second + 3], 255);
    EXPECT_EQ(rt->sky.DebugSavePyramid(nullptr, 10.0f, 1.0f), -1);
    src.InitBytes(0, 0, true, nullptr);
}

TEST(SkyLoad, TypesAboveSphericalBuildNothing) {
    legacy_test::LegacyLogCapture log;
    Bitmap src;
    ByteSky(src, 8, 4, 100);
    auto rt = std::make_unique<_YQRaytrace>();
    // Type 0 is a dome and 1 is spherical; 2 is the first value refused.
    EXPECT_EQ(rt->sky.Load(&src, 2, 1.0f, 2.2f, 50.0f, nullptr), -1);
    EXPECT_EQ(rt->sky.loaded, 0);
    const std::string text = log.Text();
    const auto wrong = text.find("Wrong source image type - can load DOME and SPHERICAL maps only.");
    const auto failed = text.find("Error: _YQRaytrace::_SkyProps::Load: Failed to load skybox!");
    ASSERT_NE(wrong, std::string::npos);
    ASSERT_NE(failed, std::string::npos);
    // The specific reason must be logged before the general failure. Both positions are asserted
    // first, since npos would make the comparison meaningless.
    EXPECT_LT(wrong, failed);
    log.Clear();
    // The same object loads normally after the refusal, and the fifth argument becomes
    // maxRadiance.
    EXPECT_EQ(rt->sky.Load(&src, 0, 1.0f, 2.2f, 50.0f, nullptr), 0);
    EXPECT_EQ(rt->sky.maxRadiance, 50.0f);
    EXPECT_NE(log.Text().find("_YQRaytrace::_SkyProps::Load: Skybox loaded.\n"), std::string::npos);
    src.InitBytes(0, 0, true, nullptr);
}

TEST(SkyboxInfo, ThePyramidDumpIsPngAndOnlyWhereADebugFolderIsNamed) {
    yq::test::TempDir dir;
    Bitmap src;
    ByteSky(src, 16, 8, 200);
    auto rt = std::make_unique<_YQRaytrace>();
    rt->dataFolder = dir.Str("data");
    std::filesystem::create_directories(rt->dataFolder);
    // The callback hands out the test's own bitmap by pointer, so `src` has to stay filled until
    // the last load that uses it.
    rt->skyboxLookup = [&](std::int32_t, std::string& name) -> const Bitmap* {
        name = "clouds";
        return &src;
    };
    legacy_test::LegacyLogCapture log;
    rt->_LoadSkyboxInfo(nullptr);
    EXPECT_EQ(rt->sky.loaded, 1);
    EXPECT_NE(log.Text().find("Skybox 'clouds' loaded.\n"), std::string::npos);
    EXPECT_EQ(log.Text().find("Failed to save"), std::string::npos);
    // With debugFolder unset the dump is skipped altogether: no file appears in the data folder
    // and no failed save is logged.
    EXPECT_TRUE(std::filesystem::is_empty(rt->dataFolder));

    rt->debugFolder = dir.Str("debug");
    std::filesystem::create_directories(rt->debugFolder);
    rt->_LoadSkyboxInfo(nullptr);
    std::vector<unsigned char> rgba;
    unsigned w = 0, h = 0;
    EXPECT_EQ(lodepng::decode(rgba, w, h, rt->debugFolder + "/skybox_pyramid.png"), 0u);
    EXPECT_EQ(w, 16u + 13u);

    // Without a callback there is no bitmap to load. Reset drops the earlier pyramid first, so the
    // failure starts from an empty sky.
    rt->skyboxLookup = nullptr;
    rt->sky.Reset();
    log.Clear();
    rt->_LoadSkyboxInfo(nullptr);
    EXPECT_NE(log.Text().find("Error: _YQRaytrace::_LoadSkyboxInfo: Failed to load skybox!\n"), std::string::npos);
    src.InitBytes(0, 0, true, nullptr);
}

} // namespace
