// Fractal noise set-up: octave limits, amplitudes, the cycle of frequency factors;
// sampling sums absolute octaves and survives non-finite points.

#include "kqRendScene/FractalNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(FractalNoise, SetupAndSampling) {
    FractalNoise n;
    FractalNoise::Setup(n, 5, 0.5f, 2.0f, 3.0f, 5.0f, 7.0f);
    EXPECT_EQ(n.octaves, 5);
    const float amplitudes[5] = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};
    // Octave k multiplies by factor k mod 4 of (f1..f4): 1, 3, 15, 105, 210.
    const float freq[5] = {1.0f, 3.0f, 15.0f, 105.0f, 210.0f};
    for (int k = 0; k < 5; ++k) {
        EXPECT_FLOAT_EQ(n.amplitude[k], amplitudes[k]) << k;
        EXPECT_FLOAT_EQ(n.frequency[k].x, freq[k]) << k;
        EXPECT_FLOAT_EQ(n.frequency[k].z, freq[k]) << k;
    }
    FractalNoise::Setup(n, 40, 0.5f, 2, 2, 2, 2);
    EXPECT_EQ(n.octaves, FractalNoise::kMaxOctaves);
    FractalNoise::Setup(n, -3, 0.5f, 2, 2, 2, 2);
    EXPECT_EQ(n.octaves, 0);
    EXPECT_EQ(FractalNoise::Sample({0.3f, 0.7f, 1.1f}, n), 0.0f);

    // One octave: |gradient noise|; zero on lattice points, bounded, not constant.
    FractalNoise::Setup(n, 1, 0.3f, 2.3f, 1.93f, 1.97f, 2.05f);
    EXPECT_EQ(FractalNoise::Sample({4.0f, -2.0f, 7.0f}, n), 0.0f);
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i < 200; ++i) {
        const float v = FractalNoise::Sample({0.37f * float(i), 0.11f * float(i), -0.23f * float(i)}, n);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 2.0f);
        lo = std::min(lo, v), hi = std::max(hi, v);
    }
    EXPECT_LT(lo, hi);
    // The same point gives the same value; several octaves add up.
    FractalNoise two;
    FractalNoise::Setup(two, 2, 0.3f, 2.3f, 1.93f, 1.97f, 2.05f);
    const yq::TVector3<float> p(0.4f, 1.3f, -2.2f);
    EXPECT_EQ(FractalNoise::Sample(p, two), FractalNoise::Sample(p, two));
    EXPECT_GE(FractalNoise::Sample(p, two), FractalNoise::Sample(p, n));
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::isfinite(FractalNoise::Sample({std::nanf(""), inf, -inf}, two)));
}

TEST(FractalNoise, TwoDimensionalGradientNoise) {
    // Zero at lattice points, within about [-1, 1], continuous, and tiling with masks.
    EXPECT_EQ(FractalNoise::Gradient2D(3.0f, -5.0f, nullptr), 0.0f);
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i < 2000; ++i) {
        const float u = 0.173f * float(i), v = -0.091f * float(i);
        const float n = FractalNoise::Gradient2D(u, v, nullptr);
        EXPECT_LE(std::fabs(n), 1.0f) << u << " " << v;
        EXPECT_NEAR(FractalNoise::Gradient2D(u + 1e-3f, v, nullptr), n, 0.01f);
        lo = std::min(lo, n), hi = std::max(hi, n);
    }
    EXPECT_LT(lo, -0.2f);
    EXPECT_GT(hi, 0.2f);
    const std::uint32_t masks[3] = {7, 7, 0};
    EXPECT_NEAR(FractalNoise::Gradient2D(1.3f, 2.6f, masks), FractalNoise::Gradient2D(9.3f, 10.6f, masks), 1e-5f);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(FractalNoise::Gradient2D(std::nanf(""), 0.5f, nullptr), 0.0f);
    EXPECT_EQ(FractalNoise::Gradient2D(0.5f, inf, nullptr), 0.0f);
    EXPECT_TRUE(std::isfinite(FractalNoise::Gradient2D(3e30f, -3e30f, nullptr)));
}

} // namespace
