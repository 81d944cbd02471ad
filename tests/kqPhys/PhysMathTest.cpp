// The checked 3x3 inverse of the physics callers.
#include "kqPhys/KqPhysMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using yq::Mat3f;

// Runs InverseChecked over a table of matrices and compares the returned flag and the matrix
// written to `out`. The refused cases expect a default Mat3f there, so the output is checked on
// failure too.
TEST(PhysMath, CheckedInverse) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Mat3f m;
        bool invertible;
        Mat3f out;
    };
    // Acceptance does not hang on a smallest determinant: the 1e-4 diagonal has 1e-12 and is still
    // inverted. The refusals come from float limits: 1 / 1e-40 exceeds the largest float, about
    // 3.4e38, and 1e-20 cubed is 1e-60, below the smallest denormal, so it becomes 0.
    const Case cases[] = {
        {"diagonal", Mat3f(2, 0, 0, 0, 4, 0, 0, 0, 8), true, Mat3f(0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f)},
        {"small but well shaped", Mat3f(1e-4f, 0, 0, 0, 1e-4f, 0, 0, 0, 1e-4f), true,
         Mat3f(1e4f, 0, 0, 0, 1e4f, 0, 0, 0, 1e4f)},
        {"zero", Mat3f::Zero(), false, Mat3f()},
        {"rank two", Mat3f(1, 2, 3, 2, 4, 6, 0, 0, 1), false, Mat3f()},
        // Every nonzero determinant whose inverse is finite is inverted, however flat.
        {"nearly flat", Mat3f(1, 0, 0, 0, 1, 0, 0, 0, 1e-10f), true, Mat3f(1, 0, 0, 0, 1, 0, 0, 0, 1e10f)},
        {"strong uneven scale", Mat3f(1e-4f, 0, 0, 0, 1e-4f, 0, 0, 0, 10), true,
         Mat3f(1e4f, 0, 0, 0, 1e4f, 0, 0, 0, 0.1f)},
        {"sheared", Mat3f(1, 0, 0, 3, 1, 0, 0, 0, 2), true, Mat3f(1, 0, 0, -3, 1, 0, 0, 0, 0.5f)},
        // Determinant 1e-40 (a denormal, not 0): its reciprocal overflows.
        {"inverse overflows", Mat3f(1e-40f, 0, 0, 0, 1, 0, 0, 0, 1), false, Mat3f()},
        {"determinant underflows to 0", Mat3f(1e-20f, 0, 0, 0, 1e-20f, 0, 0, 0, 1e-20f), false, Mat3f()},
        {"NaN", Mat3f(nan, 0, 0, 0, 1, 0, 0, 0, 1), false, Mat3f()},
    };
    for (const Case& c : cases) {
        Mat3f out = Mat3f::Zero();
        EXPECT_EQ(InverseChecked(c.m, out), c.invertible) << c.name;
        // The tolerance grows with the expected entry: 0.001 for entries up to 1, but 10 for an
        // entry of 1e4, where float rounding is coarser.
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(out(r, k), c.out(r, k), 1e-3f * std::fmax(1.0f, std::fabs(c.out(r, k)))) << c.name;
    }
}

}  // namespace
