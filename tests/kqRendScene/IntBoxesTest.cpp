/*
 * Checks integer and float boxes, row orthonormalisation, Euler rotation, bit scans, capacity
 * rounding and table-driven noise against results worked out by hand. Most checks call a free
 * function on small literals, so a failure points at one rule, such as truncation or factor order.
 * The random streams are different: their cursors outlive a call, so each expected table entry
 * depends on the calls before it. The fractal sum likewise leaves its per-octave terms in the
 * parameter record, where the test reads them afterwards.
 */
#include "kq_t/TableRandom.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(IntBoxes, IntersectAndScale) {
    const AABBi a = AABBi::Make(0, 0, 0, 10, 10, 10);
    EXPECT_EQ(IntersectAabbi(a, AABBi::Make(5, 5, 5, 20, 20, 20)), AABBi::Make(5, 5, 5, 10, 10, 10));
    // A miss must give the one canonical empty box, not leftover inverted corners, so that callers
    // can compare with Empty().
    const AABBi none = IntersectAabbi(AABBi::Make(0, 0, 0, 1, 1, 1), AABBi::Make(5, 5, 5, 6, 6, 6));
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none, AABBi::Empty());
    // Disjoint on the last axis only still gives the whole empty box.
    EXPECT_EQ(IntersectAabbi(a, AABBi::Make(0, 0, 11, 10, 10, 12)), AABBi::Empty());

    EXPECT_EQ(ScaleAabbi(a, 2.0f), AABBi::Make(-5, -5, -5, 15, 15, 15));
    EXPECT_EQ(ScaleAabbi(a, 1.0f), a);
    // The growth per side is truncated, not the corners: 10 * (0.5 - 1) / 2 = -2.5 becomes -2,
    // giving 2 and 8. Truncating the corners 2.5 and 7.5 would give 2 and 7.
    EXPECT_EQ(ScaleAabbi(a, 0.5f), AABBi::Make(2, 2, 2, 8, 8, 8));  // -2.5 truncates to -2
}

TEST(IntBoxes, ExtendBySphereTruncatesTowardZero) {
    AABBi b = AABBi::Empty();
    // In x the sphere spans -0.5 to 1.5, stored as 0 to 1; in y -4.5 to -2.5, stored as -4 to -2.
    // The integer box can therefore be up to a unit short of the sphere.
    ExtendAabbiBySphere(b, yq::Vec3f(0.5f, -3.5f, 10.0f), 1.0f);
    EXPECT_EQ(b, AABBi::Make(0, -4, 9, 1, -2, 11));
}

TEST(IntBoxes, ObbFromMatrix) {
    yq::Mat4f m;  // rotation by 90 degrees about z (x -> y), then translation
    m.x = yq::Vec4f(0, 1, 0, 0);
    m.y = yq::Vec4f(-1, 0, 0, 0);
    m.w = yq::Vec4f(100, 0, 0, 1);
    // Rows x and y hold the images of the axes and w the translation. Corner (1, 2, 3) turns to
    // (-2, 1, 3), then moves to (98, 1, 3); the edges are the box sizes 3, 4 and 5 along the
    // turned axes.
    const EdgeBox o = AabbiToObb(AABBi::Make(1, 2, 3, 4, 6, 8), m);
    EXPECT_FLOAT_EQ(o.origin.x, 98.0f);
    EXPECT_FLOAT_EQ(o.origin.y, 1.0f);
    EXPECT_FLOAT_EQ(o.origin.z, 3.0f);
    EXPECT_FLOAT_EQ(o.edge[0].y, 3.0f);
    EXPECT_FLOAT_EQ(o.edge[1].x, -4.0f);
    EXPECT_FLOAT_EQ(o.edge[2].z, 5.0f);
}

TEST(IntBoxes, PlanesMoveRigidly) {
    // Plane x - 1 = 0 translated by (5, 0, 0) becomes x - 6 = 0.
    yq::Vec4f planes[6] = {};
    planes[0] = yq::Vec4f(1, 0, 0, -1);
    yq::Mat4f m;
    m.w = yq::Vec4f(5, 0, 0, 1);
    // Input and output are the same array, so the transform has to work in place. The new w is -1
    // - 5 = -6.
    TransformBoxPlanes(planes, planes, m);
    EXPECT_FLOAT_EQ(planes[0].x, 1.0f);
    EXPECT_FLOAT_EQ(planes[0].w, -6.0f);
}

TEST(IntBoxes, OrthonormalizeRowsByMode) {
    const auto dot = [](const yq::Vec4f& a, const yq::Vec4f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    // (mode, row made by the cross product)
    const int crossed[3] = {2, 0, 1};
    for (int mode = 0; mode < 3; ++mode) {
        yq::Vec4f r[3] = {yq::Vec4f(1, 0.01f, 0, 7), yq::Vec4f(0.02f, 1, 0, 7), yq::Vec4f(0, 0.01f, 1, 7)};
        Orthonormalize3(r, mode);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(dot(r[i], r[i]), 1.0f, 1e-5f) << mode;
            EXPECT_FLOAT_EQ(r[i].w, 7.0f);
            // One pass of a drifting rotation: the other rows come close, the crossed row exactly.
            EXPECT_NEAR(dot(r[i], r[(i + 1) % 3]), 0.0f, 1e-3f) << mode;
        }
        const int c = crossed[mode];
        EXPECT_NEAR(dot(r[c], r[(c + 1) % 3]), 0.0f, 1e-6f) << mode;
        EXPECT_NEAR(dot(r[c], r[(c + 2) % 3]), 0.0f, 1e-6f) << mode;
        // The z part of row 0 x row 1 must match row 2, which catches a cross product taken in the
        // wrong order: that would flip the handedness yet stay orthogonal.
        EXPECT_NEAR(r[0].x * r[1].y - r[0].y * r[1].x, r[2].z, 1e-3f);
    }
    // An orthonormal input stays as it is.
    yq::Vec4f q[3] = {yq::Vec4f(0, 1, 0, 0), yq::Vec4f(-1, 0, 0, 0), yq::Vec4f(0, 0, 1, 0)};
    Orthonormalize3(q, 1);
    EXPECT_FLOAT_EQ(q[0].y, 1.0f);
    EXPECT_FLOAT_EQ(q[1].x, -1.0f);
    EXPECT_FLOAT_EQ(q[2].z, 1.0f);
}

TEST(IntBoxes, EulerOrder) {
    float m[9];
    RotationFromEuler(0, 0, static_cast<float>(M_PI / 2), m);
    EXPECT_NEAR(m[1], -1.0f, 1e-6f);  // Rz row 0: (cos, -sin, 0)
    EXPECT_NEAR(m[3], 1.0f, 1e-6f);
    // Rz(az) Rx(ax): applying to the y axis, x rotation first.
    RotationFromEuler(static_cast<float>(M_PI / 2), 0, static_cast<float>(M_PI / 2), m);
    // Rx maps y to z; Rz keeps z. Column 1 of the matrix is the image of y.
    EXPECT_NEAR(m[1], 0.0f, 1e-6f);
    EXPECT_NEAR(m[4], 0.0f, 1e-6f);
    // Column 1 is (0, 0, 1). With the opposite order, z rotation first, y would go to -x and stay
    // there, making m[1] -1.
    EXPECT_NEAR(m[7], 1.0f, 1e-6f);
}

TEST(IntBoxes, MaskScans) {
    const std::uint64_t ends = 1u | (std::uint64_t{1} << 63);
    EXPECT_EQ(FirstSetBit(0), -1);
    EXPECT_EQ(FirstSetBit(ends), 0);
    EXPECT_EQ(FirstSetBitFrom(ends, 1), 63);
    EXPECT_EQ(FirstSetBitFrom(ends, 63), 63);
    // A start of 64 has to be accepted, because the visiting loop below passes i + 1 = 64 after
    // finding bit 63.
    EXPECT_EQ(FirstSetBitFrom(ends, 64), -1);
    std::uint64_t m = 0;
    SetMaskBit(m, 65);
    // The bit number wraps at 64: 65 sets bit 1, value 2.
    EXPECT_EQ(m, 2u);
    // The visiting idiom finds each set bit once, in order.
    const std::uint64_t mask = 0x8000'0000'0100'0025ull;
    std::vector<int> seen;
    for (int i = FirstSetBit(mask); i >= 0; i = FirstSetBitFrom(mask, i + 1)) seen.push_back(i);
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 5, 24, 63}));
    // The "no bit" results differ: 64 here, 32 in the byte table, -1 from FirstSetBit. A test for
    // a negative index works just for the last.
    EXPECT_EQ(HighestBitIndex(0), 64);
    EXPECT_EQ(HighestBitIndex(5), 2);
    EXPECT_EQ(kLowestBitOfByte[0], 32);
    EXPECT_EQ(kLowestBitOfByte[0x48], 3);
    EXPECT_EQ(kHighestBitOfByte[0x48], 6);
    EXPECT_TRUE(InRange(3, 3, 5));
    EXPECT_FALSE(InRange(6, 3, 5));
    EXPECT_TRUE(EqualsAny2(4, 1, 4));
}

TEST(IntBoxes, CapacitySteps) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {-5, 0}, {0, 0}, {1, 1}, {3, 4}, {31, 32}, {32, 32}, {33, 48}, {48, 48}, {49, 64}, {255, 256},
        {257, 320}, {300, 320}, {330, 384}, {449, 512}, {1025, 1280}, {INT64_MAX, INT64_MAX}};
    // Steps grow with size: 33 rounds up by half of 32 to 48, 257 by a quarter of 256 to 320, 1025
    // by a quarter of 1024 to 1280. Negative counts give 0, and INT64_MAX stays put instead of
    // overflowing.
    for (const auto& [n, want] : cases) EXPECT_EQ(RoundUpCapacity(n), want) << n;
}

TEST(TableRandomCursors, StreamsAdvanceIndependently) {
    // Passing a position sets the stream's cursor, so earlier draws cannot affect the results. A
    // call without one advances first and then reads, hence entry 101 after 100.
    TableRandom(3, 100);
    TableRandom(4, 500);
    EXPECT_EQ(TableRandom(3), TableRandomValues[101]);
    EXPECT_EQ(TableRandom(4), TableRandomValues[501]);
    EXPECT_EQ(TableRandom(19), TableRandomValues[102]);  // 19 shares stream 3's cursor
    EXPECT_EQ(TableRandom(3, 4096 + 7), TableRandomValues[7]);
    EXPECT_EQ(TableRandom(3, 4095), TableRandomValues[4095]);
    // The cursor wraps from the last entry, 4095, to 0.
    EXPECT_EQ(TableRandom(3), TableRandomValues[0]);
}

TEST(TableRandomNoise, ZeroOnLatticeAndTiles) {
    for (float p : {0.0f, 1.0f, -3.0f, 17.0f}) {
        EXPECT_EQ(GradientNoise3(p, 2.0f, -5.0f), 0.0f);
        EXPECT_EQ(GradientNoise2(p, 4.0f), 0.0f);
    }
    const std::uint32_t masks[3] = {7, 7, 7};
    // Guards against noise that is zero everywhere, which would pass the tiling and bound checks.
    bool anyNonZero = false;
    for (float t = 0.13f; t < 4.0f; t += 0.37f) {
        const float a = GradientNoise3(t, t * 0.5f, 1.7f, masks);
        // Mask 7 repeats the lattice every 8 cells, so shifts of 8, 16 and -8 land on the same
        // gradients. The tolerance covers rounding in the shifted coordinates.
        EXPECT_NEAR(a, GradientNoise3(t + 8.0f, t * 0.5f + 16.0f, 1.7f - 8.0f, masks), 1e-5f);
        EXPECT_NEAR(GradientNoise2(t, 0.3f, masks), GradientNoise2(t - 8.0f, 8.3f, masks), 1e-5f);
        EXPECT_LE(std::fabs(a), 2.0f);
        anyNonZero = anyNonZero || a != 0.0f;
    }
    EXPECT_TRUE(anyNonZero);
    // Non-finite coordinates count as 0 while the finite one is kept; a NaN result would fail this
    // comparison.
    EXPECT_EQ(GradientNoise3(NAN, INFINITY, 1.5f), GradientNoise3(0.0f, 0.0f, 1.5f));
}

TEST(TableRandomNoise, FractalParamsAndSum) {
    FractalNoiseParams p;
    BuildFractalNoiseParams(p, 0, 0.5f, 2, 3, 4, 5);
    EXPECT_EQ(FractalNoise3(yq::Vec3f(0.3f, 0.4f, 0.5f), p), 0.0f);
    BuildFractalNoiseParams(p, 40, 0.5f, 2, 3, 4, 5);
    EXPECT_EQ(p.octaves, 16);
    EXPECT_FLOAT_EQ(p.amplitude[3], 0.125f);
    EXPECT_FLOAT_EQ(p.frequency[1][0], 3.0f);
    // Octave 0 has frequency 1 and octave k multiplies by factor k mod 4, so the first factor, 2,
    // comes in at octave 4: 3 * 4 * 5 * 2 = 120.
    EXPECT_FLOAT_EQ(p.frequency[4][3], 3.0f * 4 * 5 * 2);
    BuildFractalNoiseParams(p, 3, 0.5f, 2, 2, 2, 2);
    const yq::Vec3f at(0.3f, 0.4f, 0.5f);
    const float sum = FractalNoise3(at, p);
    EXPECT_FLOAT_EQ(sum, p.lastValue[0] + p.lastValue[1] + p.lastValue[2]);
    // Octave 1 samples at twice the point, (0.6, 0.8, 1.0), with amplitude 0.5, and its absolute
    // value enters the sum.
    EXPECT_FLOAT_EQ(p.lastValue[1], std::fabs(GradientNoise3(0.6f, 0.8f, 1.0f) * 0.5f));
}

TEST(AABBf, AddSphereGrowsBothWaysEvenForANegativeRadius) {
    const struct {
        float c[3];
        float r;
        float min[3], max[3];
    } cases[] = {
        {{1, 2, 3}, 1, {0, 1, 2}, {2, 3, 4}},
        {{1, 2, 3}, -1, {0, 1, 2}, {2, 3, 4}},
        {{0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Starts inverted, so the first sphere sets both ends on each axis.
        AABBf box{{1e36f, 1e36f, 1e36f}, {-1e36f, -1e36f, -1e36f}};
        box.AddSphere(c.c, c.r);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(box.min[k], c.min[k]) << c.r;
            EXPECT_EQ(box.max[k], c.max[k]) << c.r;
        }
    }
    AABBf box{{0, 0, 0}, {1, 1, 1}};
    const float far[3] = {5, 0.5f, 0.5f};
    // The sphere spans 4.75 to 5.25 in x and 0.25 to 0.75 in y, so it moves just the upper x side.
    box.AddSphere(far, 0.25f);
    EXPECT_EQ(box.max[0], 5.25f);
    EXPECT_EQ(box.min[0], 0.0f);
    EXPECT_EQ(box.max[1], 1.0f);
}

}  // namespace
