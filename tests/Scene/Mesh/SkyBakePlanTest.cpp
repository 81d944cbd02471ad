// The sky pass's bake planning: resolutions, slice counts under a budget, the slices a
// frame takes, back-off after failures, the sun and look rules.

#include "Scene/SkyRenderPass.h"

#include <gtest/gtest.h>

#include <cmath>

namespace yq::scene {
namespace {

TEST(SkyBakePlan, Resolutions) {
    struct Case {
        std::int32_t asset, cap;
        bool phone;
        std::int32_t full, middle, preview, clampedFull;
    };
    const Case cases[] = {
        {100, 0, false, 100, 100, 96, 100},   {4096, 0, false, 4096, 256, 96, 2048},
        {1024, 512, false, 512, 256, 96, 512}, {1024, 0, true, 512, 256, 64, 512},
        {8, 0, false, 8, 8, 8, 16},
    };
    for (const Case& c : cases) {
        const SkyBakeResolutions r = SkyBakeResolutionsFor(c.asset, c.cap, c.phone);
        EXPECT_EQ(r.full, c.full) << c.asset;
        EXPECT_EQ(r.middle, c.middle) << c.asset;
        EXPECT_EQ(r.preview, c.preview) << c.asset;
        EXPECT_EQ(SkyClampResolution(r.full), c.clampedFull) << c.asset;
    }
}

TEST(SkyBakePlan, SlicesAndTheFramesBudget) {
    // 1024 px, look A y such that the look factor is 1: face costs are their bases.
    const float lookAy = (1.0f - 0.05f) / 1.575f;
    EXPECT_NEAR(SkyFaceCost(0, 1024, lookAy), 210.0f, 1e-3f);
    EXPECT_NEAR(SkyFaceCost(2, 1024, lookAy), 60.0f, 1e-3f);
    EXPECT_NEAR(SkyFaceCost(3, 1024, lookAy), 8.0f, 1e-3f);
    EXPECT_NEAR(SkyFaceCost(0, 1024, 100.0f), 420.0f, 1e-3f) << "the look factor is capped at 2";

    const auto single = SkySliceCounts(1024, lookAy, 2.5f, false);
    for (std::int32_t n : single)
        EXPECT_EQ(n, 1);
    const auto sliced = SkySliceCounts(1024, lookAy, 2.5f, true);
    EXPECT_EQ(sliced[0], 84);
    EXPECT_EQ(sliced[2], 24);
    EXPECT_EQ(sliced[3], 4);
    EXPECT_EQ(SkySliceCounts(1024, lookAy, 0.0f, true)[0], 2100) << "a budget below 0.1 counts as 0.1";
    EXPECT_EQ(SkySliceCounts(1024, std::nanf(""), 2.5f, true)[0], 1);

    // Each slice of a sliced bake costs about the budget: one or two slices a frame.
    const SkySliceRun run = SkyPlanSlices(sliced, 0, 1024, lookAy, 2.5f);
    EXPECT_EQ(run.count, 1);
    EXPECT_LE(run.spentMs, 2.5f);
    // Unsliced faces cost far more than the budget: the first is taken all the same.
    EXPECT_EQ(SkyPlanSlices(single, 0, 1024, lookAy, 0.0f).count, 1);
    EXPECT_EQ(SkyPlanSlices(single, 5, 1024, lookAy, 0.0f).count, 1);
    EXPECT_EQ(SkyPlanSlices(single, 6, 1024, lookAy, 100.0f).count, 0) << "nothing left";
    // A large budget stops at 12 slices.
    EXPECT_EQ(SkyPlanSlices(sliced, 0, 1024, lookAy, 1e9f).count, 12);

    EXPECT_EQ(SkySliceFace(sliced, 0), (std::pair<int, std::int32_t>{0, 0}));
    EXPECT_EQ(SkySliceFace(sliced, 84), (std::pair<int, std::int32_t>{1, 0}));
    EXPECT_EQ(SkySliceFace(sliced, 84 * 2 + 5), (std::pair<int, std::int32_t>{2, 5}));
    EXPECT_EQ(SkySliceFace(single, 6).first, 6);
}

TEST(SkyBakePlan, BackOffAndPreviewFaces) {
    const std::int32_t want[] = {30, 60, 120, 240, 480, 960, 1800, 1800, 1800};
    for (std::int32_t i = 0; i < 9; ++i)
        EXPECT_EQ(SkyRetryCountdown(i), want[i]) << i;
    EXPECT_EQ(SkyRetryCountdown(-3), 30);
    EXPECT_EQ(SkyPreviewFacesPerFrame(0, false), 6);
    EXPECT_EQ(SkyPreviewFacesPerFrame(0, true), 1);
    EXPECT_EQ(SkyPreviewFacesPerFrame(2, false), 2);
    EXPECT_EQ(SkyPreviewFacesPerFrame(9, false), 6);
}

TEST(SkyBakePlan, SunAndLook) {
    const TVector3<float> up = SkySunDirection(0.0f, 90.0f);
    EXPECT_NEAR(up.y, 1.0f, 1e-6f);
    const TVector3<float> east = SkySunDirection(90.0f, 0.0f);
    EXPECT_NEAR(east.x, 1.0f, 1e-6f);
    const TVector3<float> sun = SkySunDirection(45.0f, 30.0f);
    EXPECT_FALSE(SkyBakesRestart(sun, SkySunDirection(45.0f, 31.9f), 0.0f)) << "1.9 degrees keeps the bakes";
    EXPECT_TRUE(SkyBakesRestart(sun, SkySunDirection(45.0f, 32.1f), 0.0f)) << "2.1 degrees restarts them";
    EXPECT_TRUE(SkyBakesRestart(sun, sun, 0.11f));
    const TVector4<float> a(0, 0, 0, 0), b(0.2f, 0, 0, -0.3f);
    EXPECT_FLOAT_EQ(SkyLookDistance(a, a, a, b), 0.3f);
    EXPECT_NEAR(SkyDayFactor(SkySunDirection(0, -10)), -0.1f, 1e-6f);
    EXPECT_NEAR(SkyDayFactor(SkySunDirection(0, 0)), -0.1f, 1e-6f);
    EXPECT_NEAR(SkyDayFactor(SkySunDirection(0, 10)), 1.0f, 1e-5f);
    EXPECT_NEAR(SkyDayFactor(SkySunDirection(0, 5)), 0.45f, 1e-5f);
    // The cube: 36 corners of plus or minus 1, every triangle facing inward.
    for (std::size_t t = 0; t < 36; t += 3) {
        const auto& p = kSkyCubeVertices;
        const TVector3<float> n = (p[t + 1] - p[t]).Cross(p[t + 2] - p[t]);
        const TVector3<float> centre = (p[t] + p[t + 1] + p[t + 2]) * (1.0f / 3.0f);
        EXPECT_LT(n.Dot(centre), 0.0f) << t / 3;
    }
}

} // namespace
} // namespace yq::scene
