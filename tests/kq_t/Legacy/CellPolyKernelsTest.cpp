/*
 * Drives the kernels of CellPolyTable, which cut a cube cell into a triangle fan, and checks
 * vertices, winding, centroid and output extent. A table index is an eight-bit mask of cell
 * corners. Tests load corner positions, auxiliary coordinates and values into the global
 * _CellPolyState, then run a kernel through Call, which supplies the output buffer and copies the
 * results out. Because that state is shared, the cell has to be filled before each Call, and
 * whatever a test leaves there stays until it is overwritten. Expected results come from sampled
 * planes, hand-worked cells and a double-precision reference built on a table of vertex cycles.
 */
#include "kq_t/CellPolyKernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

// Corner pairs of the twelve cube edges, four along x, four along y, four along z. The two ends
// differ in one index bit, and the lower corner comes first, which matters because interpolation
// runs from the first end to the second.
constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                               {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Corner indices carry their coordinates as bits: bit 0 is x, bit 1 is y, bit 2 is z. Corner 6 is
// binary 110, so it sits at (0, 1, 1).
int Corner(int c, int axis) { return (c >> axis) & 1; }

// A unit cell at (ox, oy, oz) with auxiliary coordinates offset by 100.
void SetCell(const float values[8], int ox = 0, int oy = 0, int oz = 0) {
    CellPolyState& s = _CellPolyState;
    for (int c = 0; c < 8; ++c) {
        s.CornerPos[c][0] = ox + Corner(c, 0);
        s.CornerPos[c][1] = oy + Corner(c, 1);
        s.CornerPos[c][2] = oz + Corner(c, 2);
        // Being a linear function of the position, this survives interpolation along an edge, so a
        // test can derive the expected auxiliary value from the position. Corner 5 of a cell at
        // the origin is at (1, 0, 1) and gets (102, 100, 102).
        for (int a = 0; a < 3; ++a) s.CornerAux[c][a] = 100 + s.CornerPos[c][a] * 2;
        s.CornerValue[c] = values[c];
    }
}

// The configuration of a plane n.p = d over the unit cube corners (bit set where
// n.p < d).
int ConfigOfPlane(const double n[3], double d) {
    // For n = (1, 1, 1) and d = 1.5, corners 0, 1, 2 and 4 have a coordinate sum below 1.5, so the
    // result is 1 + 2 + 4 + 16 = 23. The comparison is strict, so a corner lying on the plane
    // stays clear.
    int m = 0;
    for (int c = 0; c < 8; ++c) {
        const double v = n[0] * Corner(c, 0) + n[1] * Corner(c, 1) + n[2] * Corner(c, 2) - d;
        if (v < 0) m |= 1 << c;
    }
    return m;
}

// Result of one kernel call, detached from the global state. The largest polygon in these tests
// has six vertices, thus four triangles of 18 floats or 72 in all, so at least eight floats of the
// buffer remain to show a write past the end.
struct KernelRun {
    std::int32_t n = 0;
    std::array<float, 80> out{};
    std::array<float, 3> centroid{};
};

// Runs the kernel for configuration m with scale parameter a on the cell now in _CellPolyState.
// The table entry is called without a null check, so callers must skip empty configurations first.
KernelRun Call(int m, float a) {
    KernelRun r;
    // A marker value that no cell in these tests produces, so untouched floats can be told from
    // written ones.
    r.out.fill(-12345.0f);
    _CellPolyState.OutCursor = r.out.data();
    r.n = CellPolyTable[m](a);
    EXPECT_EQ(_CellPolyState.OutCursor, r.out.data()); // the kernels never advance it
    // Copied at once because the centroid lives in the shared state, and a test that compares two
    // calls would otherwise see only the later one.
    std::memcpy(r.centroid.data(), _CellPolyState.PolyCentroid, sizeof r.centroid);
    return r;
}

// Samples planes to learn which corner masks a plane can produce, then requires a kernel for
// exactly those masks.
TEST(CellPolyTable, FilledExactlyForPlaneCuts) {
    // Every configuration a plane can make, found by sampling many planes.
    std::set<int> planar;
    // The fixed seed makes the sampled set the same on each run, so the count below does not vary
    // with chance.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 200000; ++i) {
        double n[3] = {u(rng), u(rng), u(rng)};
        planar.insert(ConfigOfPlane(n, u(rng) * 2.0));
    }
    // Masks 0 and 255 mean that all corners are on one side, so there is no crossed edge and no
    // polygon.
    planar.erase(0);
    planar.erase(255);
    EXPECT_EQ(planar.size(), 102u);
    std::set<CellPolyKernel> kernels;
    for (int m = 0; m < 256; ++m) {
        const bool filled = CellPolyTable[m] != nullptr;
        EXPECT_EQ(filled, planar.count(m) == 1) << "configuration " << m;
        // 255 - m flips all eight bits, so 1 pairs with 254. Both sides of a cut share the same
        // crossed edges and therefore one kernel, which is why 102 filled entries hold 51 distinct
        // functions.
        EXPECT_EQ(CellPolyTable[m], CellPolyTable[255 - m]) << m;
        if (filled) kernels.insert(CellPolyTable[m]);
    }
    EXPECT_EQ(kernels.size(), 51u);
    // No plane separates these masks. For 6, corners 1 and 2 are set while 0 and 3 are clear, yet
    // both pairs have the same coordinate sum, so they cannot lie on opposite sides. In 129 and
    // 139 the pair 0 and 7 conflicts with 2 and 5 in the same way.
    for (int m : {0, 255, 6, 9, 129, 139}) EXPECT_EQ(CellPolyTable[m], nullptr) << m;
}

// For every kernel, with the field of a plane that makes its configuration, the
// polygon's vertices are exactly the crossing points of the edges whose corners
// differ, and the fan winds towards the set corners of the lower configuration.
TEST(CellPolyTable, KernelsCutTheCrossedEdgesWithConsistentWinding) {
    std::array<std::array<double, 4>, 256> planes{};
    std::array<bool, 256> found{};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 200000; ++i) {
        double n[3] = {u(rng), u(rng), u(rng)};
        const double d = u(rng) * 2.0;
        const int m = ConfigOfPlane(n, d);
        // The first plane found for a mask is kept; any plane giving that mask would serve.
        if (!found[m]) {
            found[m] = true;
            planes[m] = {n[0], n[1], n[2], d};
        }
    }
    // The lower mask of each pair is enough here, since the complement is compared with it in a
    // separate test.
    for (int m = 1; m < 128; ++m) {
        if (!CellPolyTable[m]) continue;
        ASSERT_TRUE(found[m]) << m;
        float values[8];
        for (int c = 0; c < 8; ++c)
            values[c] = float(planes[m][0] * Corner(c, 0) + planes[m][1] * Corner(c, 1) +
                              planes[m][2] * Corner(c, 2) - planes[m][3]);
        SetCell(values);
        // With a = 0 the positions stay unscaled, so they can be compared directly with the
        // crossing points.
        const KernelRun r = Call(m, 0.0f);

        std::set<std::array<float, 3>> expected;
        for (const auto& e : kEdges) {
            // An edge is crossed only if exactly one of its ends is in the mask.
            if (((m >> e[0]) & 1) == ((m >> e[1]) & 1)) continue;
            // The share of the way from the lower to the upper corner, by magnitude: values -1 and
            // 3 give 1 / 4 = 0.25. The tiny term keeps the divisor above zero when both values are
            // zero. The points are later compared for exact equality, so this must keep the same
            // order of float operations as the kernel.
            const float t = std::fabs(values[e[0]]) / ((std::fabs(values[e[0]]) + std::fabs(values[e[1]])) + 1e-20f);
            std::array<float, 3> p{};
            for (int a = 0; a < 3; ++a)
                p[a] = float(Corner(e[0], a)) * (1.0f - t) + float(Corner(e[1], a)) * t;
            expected.insert(p);
        }
        // The set drops duplicates, so this also requires the crossing points of the chosen plane
        // to be distinct.
        ASSERT_EQ(int(expected.size()), r.n) << m;

        std::set<std::array<float, 3>> got;
        // A fan over n vertices has n - 2 triangles. Each takes 18 floats: three vertices of six,
        // position first and auxiliary coordinates after it.
        for (int tri = 0; tri < r.n - 2; ++tri) {
            const float* v = &r.out[std::size_t(tri) * 18];
            std::array<float, 3> q[3];
            for (int k = 0; k < 3; ++k) {
                q[k] = {v[k * 6], v[k * 6 + 1], v[k * 6 + 2]};
                // Inner fan vertices appear in more than one triangle; the set reduces them to one
                // entry each.
                got.insert(q[k]);
                // Auxiliary coordinates are 100 + 2 x primary on this lattice.
                for (int a = 0; a < 3; ++a) EXPECT_NEAR(v[k * 6 + 3 + a], 100.0f + 2.0f * q[k][a], 1e-4f);
            }
            // Normal (Q2 - Q1) x (Q3 - Q1) points towards the set corners of m.
            const float e1[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
            const float e2[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
            const float nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                  e1[0] * e2[1] - e1[1] * e2[0]};
            // Sums, over the set corners, the dot product of the normal with the vector from the
            // first vertex to that corner. A reversed vertex order flips the normal and makes the
            // sum negative.
            float towardSet = 0;
            for (int c = 0; c < 8; ++c) {
                if (!((m >> c) & 1)) continue;
                float d = 0;
                for (int a = 0; a < 3; ++a) d += nrm[a] * (float(Corner(c, a)) - q[0][a]);
                towardSet += d;
            }
            EXPECT_GT(towardSet, 0.0f) << "configuration " << m << " triangle " << tri;
        }
        // Equality of the sets catches both a missed crossing and a vertex on an edge that is not
        // crossed. The loop after it starts at float 18 for a triangle and at float 72 for a
        // hexagon.
        EXPECT_EQ(got, expected) << m;
        // Nothing written past the triangles.
        for (std::size_t i = std::size_t(18 * (r.n - 2)); i < r.out.size(); ++i)
            ASSERT_EQ(r.out[i], -12345.0f) << m;
    }
}

// A mask and its complement must agree bit for bit, in the output, the vertex count and the
// centroid.
TEST(CellPolyTable, ComplementGivesIdenticalOutput) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (int m = 1; m < 255; ++m) {
        if (!CellPolyTable[m]) continue;
        float values[8];
        // The signs need not match mask m. The kernel is picked by table index, and interpolation
        // uses magnitudes, so any values do for comparing two calls.
        for (float& v : values) v = u(rng);
        SetCell(values, 4, -2, 9);
        const KernelRun a = Call(m, 0.3f);
        const KernelRun b = Call(255 - m, 0.3f);
        EXPECT_EQ(a.n, b.n);
        // The whole buffer is compared, marker floats included, so the two calls must also have
        // written the same extent.
        EXPECT_EQ(std::memcmp(a.out.data(), b.out.data(), sizeof a.out), 0) << m;
        EXPECT_EQ(a.centroid, b.centroid);
    }
}

// Traces one five-vertex cell by hand, then checks what the scale parameter does to it. Mask 21 is
// 1 + 4 + 16, matching the negative values at corners 0, 2 and 4.
TEST(CellPolyTable, WorkedPentagonAndScaling) {
    // Configuration 21: cycle 0-1, 4-5, 4-6, 2-6, 2-3.
    const float values[8] = {-1, 3, -2, 2, -1, 1, 4, 5};
    SetCell(values);
    const KernelRun r = Call(21, 0.0f);
    ASSERT_EQ(r.n, 5);
    // Same ratio as the kernel for the edge i-j. Here t(0, 1) = 1/4, t(4, 5) = 1/2, t(4, 6) = 1/5,
    // t(2, 6) = 2/6 and t(2, 3) = 2/4.
    auto t = [&](int i, int j) {
        return std::fabs(values[i]) / ((std::fabs(values[i]) + std::fabs(values[j])) + 1e-20f);
    };
    const float q[5][3] = {{t(0, 1), 0, 0}, {t(4, 5), 0, 1}, {0, t(4, 6), 1}, {0, 1, t(2, 6)}, {t(2, 3), 1, 0}};
    // The fan: each triangle starts at vertex 0 and takes the next two neighbours in the cycle.
    const int order[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
    for (int tri = 0; tri < 3; ++tri)
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(r.out[std::size_t(tri * 18 + k * 6 + a)], q[order[tri][k]][a]);
    for (int a = 0; a < 3; ++a) {
        // Summed from vertex 0 upwards and multiplied by 0.2f, because the comparison is exact and
        // another order could round differently. For x the sum is 0.25 + 0.5 + 0 + 0 + 0.5 = 1.25,
        // giving 0.25.
        float sum = q[0][a];
        for (int i = 1; i < 5; ++i) sum = sum + q[i][a];
        EXPECT_EQ(r.centroid[a], sum * 0.2f);
    }

    // a = -1 collapses the primary positions onto the centroid; aux unchanged.
    const KernelRun c = Call(21, -1.0f);
    for (int tri = 0; tri < 3; ++tri)
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) {
                // q + (q - c) * -1 is c on paper, but the float steps round, hence a tolerance
                // here and exact equality for the untouched auxiliary values.
                EXPECT_NEAR(c.out[std::size_t(tri * 18 + k * 6 + a)], c.centroid[a], 1e-6f);
                EXPECT_EQ(c.out[std::size_t(tri * 18 + k * 6 + 3 + a)], r.out[std::size_t(tri * 18 + k * 6 + 3 + a)]);
            }
    // a = 1 doubles each vertex's distance from the centroid.
    const KernelRun d = Call(21, 1.0f);
    for (int a = 0; a < 3; ++a) {
        const float q0 = r.out[std::size_t(a)];
        // The first vertex has y = 0 and the centroid y is about 0.44, so the scaled y is about
        // -0.44.
        EXPECT_EQ(d.out[std::size_t(a)], q0 + (q0 - r.centroid[a]) * 1.0f);
    }
}

// Pins down where the vertex lands when one or both end values are zero or tiny.
TEST(CellPolyTable, EdgeInterpolationLimits) {
    // Configuration 1 (corner 0 alone): edges 0-4, 0-2, 0-1; look at the vertex on 0-1.
    struct Case {
        // Values at corners 0 and 1, and the x at which the cut on edge 0-1 must land. For {1e-12,
        // 0} the added 1e-20 is too small to change the float sum, so the ratio is exactly 1.
        float v0, v1, expectedX;
    } cases[] = {
        {0.0f, 0.0f, 0.0f},     // both zero: the lower corner
        {0.0f, 2.0f, 0.0f},     // lower zero: the lower corner
        {1e-12f, 0.0f, 1.0f},   // upper zero: the upper corner
        {-3.0f, 3.0f, 0.5f},    // equal magnitudes: the midpoint
        {1e-12f, -1e-12f, 0.5f},
    };
    // Mask 1 is passed explicitly, so the signs in the cases play no part in choosing the kernel.
    for (const Case& c : cases) {
        float values[8] = {c.v0, c.v1, 1, 1, 1, 1, 1, 1};
        SetCell(values);
        const KernelRun r = Call(1, 0.0f);
        ASSERT_EQ(r.n, 3);
        // Third vertex of the triangle lies on edge 0-1.
        EXPECT_EQ(r.out[12], c.expectedX) << c.v0 << " " << c.v1;
        EXPECT_EQ(r.out[13], 0.0f);
        EXPECT_EQ(r.out[14], 0.0f);
    }
}

// Shows that the mean uses a rounded decimal factor in place of a division by the vertex count, by
// feeding it vertices whose true mean in x is 1.
TEST(CellPolyTable, CentroidFactorsAreTheDecimalConstants) {
    // Every corner at x = 1 except the along-x edges, so all vertices have x = 1.
    CellPolyState& s = _CellPolyState;
    for (int c = 0; c < 8; ++c) {
        // Corners 0 and 1 now coincide in x, so interpolation along that edge also yields 1 and
        // the centroid x becomes n times the factor.
        s.CornerPos[c][0] = 1;
        s.CornerPos[c][1] = Corner(c, 1);
        s.CornerPos[c][2] = Corner(c, 2);
        s.CornerValue[c] = (c == 0) ? -1.0f : 1.0f;
        s.CornerAux[c][0] = s.CornerAux[c][1] = s.CornerAux[c][2] = 0;
    }
    const KernelRun tri = Call(1, 0.0f);
    EXPECT_EQ(tri.n, 3);
    EXPECT_EQ(tri.centroid[0], 3.0f * 0.333333f);
    EXPECT_FLOAT_EQ(tri.centroid[0], 0.99999893f);
    // 3 * 0.333333 falls just short of 1. A kernel that divided by 3 would give 1 and fail here.
    EXPECT_NE(tri.centroid[0], 1.0f);

    // Corners 0, 1, 2 and 4 make mask 23, whose cut has six vertices. Its factor is rounded up, so
    // this mean lands slightly above 1.
    for (int c = 0; c < 8; ++c) s.CornerValue[c] = (c == 0 || c == 1 || c == 2 || c == 4) ? -1.0f : 1.0f;
    const KernelRun hex = Call(23, 0.0f);
    EXPECT_EQ(hex.n, 6);
    EXPECT_EQ(hex.centroid[0], 6.0f * 0.166667f);
    EXPECT_FLOAT_EQ(hex.centroid[0], 1.000002f);
}

TEST(CellPolyTable, OffAxisComponentsComeFromTheLowerCorner) {
    // A skewed lattice: corner 1 is displaced in y and z, which the kernel ignores
    // on edge 0-1 and copies from corner 0.
    float values[8] = {-1, 1, 1, 1, 1, 1, 1, 1};
    SetCell(values);
    // Has to follow SetCell, which rewrites all corner positions.
    _CellPolyState.CornerPos[1][1] = 50;
    _CellPolyState.CornerPos[1][2] = -50;
    const KernelRun r = Call(1, 0.0f);
    EXPECT_EQ(r.out[12], 0.5f);
    // Interpolating y as well would give 25 here, halfway between 0 and 50.
    EXPECT_EQ(r.out[13], 0.0f);
    EXPECT_EQ(r.out[14], 0.0f);
}

// Mask 1 crosses the three edges that meet at corner 0, one per axis. The NaN at that corner
// therefore reaches x through edge 0-1, y through 0-2 and z through 0-4, and so each component of
// the centroid.
TEST(CellPolyTable, NaNValuePropagatesToItsEdges) {
    float values[8] = {NAN, 1, 1, 1, 1, 1, 1, 1};
    SetCell(values);
    const KernelRun r = Call(1, 0.0f);
    for (int a = 0; a < 3; ++a) EXPECT_TRUE(std::isnan(r.centroid[a]));
}

// Each configuration pair's vertex cycle (lower configuration, vertex count, edges
// lo-hi in output order), as the kernels are documented to emit them.
struct CycleRow {
    // Only the first n entries of edges count; the remaining ones are zero-filled. The first edge
    // is the vertex shared by all triangles of the fan, so rotating a row changes the expected
    // triangles even though the polygon is the same.
    int config;
    int n;
    int edges[6][2];
};
// Row 3 as an example: corners 0 and 1 are set, so the cut crosses the z edges 0-4 and 1-5 and the
// y edges 0-2 and 1-3. They are listed going round the polygon, and neighbours in a row share a
// cube face.
constexpr CycleRow kCycles[] = {
    {1, 3, {{0, 4}, {0, 2}, {0, 1}}},
    {2, 3, {{1, 5}, {0, 1}, {1, 3}}},
    {3, 4, {{0, 4}, {0, 2}, {1, 3}, {1, 5}}},
    {4, 3, {{0, 2}, {2, 6}, {2, 3}}},
    {5, 4, {{0, 1}, {0, 4}, {2, 6}, {2, 3}}},
    {7, 5, {{1, 5}, {0, 4}, {2, 6}, {2, 3}, {1, 3}}},
    {8, 3, {{1, 3}, {2, 3}, {3, 7}}},
    {10, 4, {{1, 5}, {0, 1}, {2, 3}, {3, 7}}},
    {11, 5, {{1, 5}, {0, 4}, {0, 2}, {2, 3}, {3, 7}}},
    {12, 4, {{1, 3}, {0, 2}, {2, 6}, {3, 7}}},
    {13, 5, {{0, 1}, {0, 4}, {2, 6}, {3, 7}, {1, 3}}},
    {14, 5, {{1, 5}, {0, 1}, {0, 2}, {2, 6}, {3, 7}}},
    {15, 4, {{1, 5}, {0, 4}, {2, 6}, {3, 7}}},
    {16, 3, {{4, 6}, {0, 4}, {4, 5}}},
    {17, 4, {{4, 5}, {4, 6}, {0, 2}, {0, 1}}},
    {19, 5, {{4, 5}, {4, 6}, {0, 2}, {1, 3}, {1, 5}}},
    {21, 5, {{0, 1}, {4, 5}, {4, 6}, {2, 6}, {2, 3}}},
    {23, 6, {{1, 5}, {4, 5}, {4, 6}, {2, 6}, {2, 3}, {1, 3}}},
    {31, 5, {{1, 5}, {4, 5}, {4, 6}, {2, 6}, {3, 7}}},
    {32, 3, {{5, 7}, {4, 5}, {1, 5}}},
    {34, 4, {{5, 7}, {4, 5}, {0, 1}, {1, 3}}},
    {35, 5, {{5, 7}, {4, 5}, {0, 4}, {0, 2}, {1, 3}}},
    {42, 5, {{5, 7}, {4, 5}, {0, 1}, {2, 3}, {3, 7}}},
    {43, 6, {{4, 5}, {0, 4}, {0, 2}, {2, 3}, {3, 7}, {5, 7}}},
    {47, 5, {{5, 7}, {4, 5}, {0, 4}, {2, 6}, {3, 7}}},
    {48, 4, {{5, 7}, {4, 6}, {0, 4}, {1, 5}}},
    {49, 5, {{5, 7}, {4, 6}, {0, 2}, {0, 1}, {1, 5}}},
    {50, 5, {{5, 7}, {4, 6}, {0, 4}, {0, 1}, {1, 3}}},
    {51, 4, {{5, 7}, {4, 6}, {0, 2}, {1, 3}}},
    {55, 5, {{5, 7}, {4, 6}, {2, 6}, {2, 3}, {1, 3}}},
    {59, 5, {{5, 7}, {4, 6}, {0, 2}, {2, 3}, {3, 7}}},
    {63, 4, {{5, 7}, {4, 6}, {2, 6}, {3, 7}}},
    {64, 3, {{6, 7}, {2, 6}, {4, 6}}},
    {68, 4, {{2, 3}, {0, 2}, {4, 6}, {6, 7}}},
    {69, 5, {{2, 3}, {0, 1}, {0, 4}, {4, 6}, {6, 7}}},
    {76, 5, {{1, 3}, {0, 2}, {4, 6}, {6, 7}, {3, 7}}},
    {77, 6, {{1, 3}, {0, 1}, {0, 4}, {4, 6}, {6, 7}, {3, 7}}},
    {79, 5, {{1, 5}, {0, 4}, {4, 6}, {6, 7}, {3, 7}}},
    {80, 4, {{6, 7}, {2, 6}, {0, 4}, {4, 5}}},
    {81, 5, {{4, 5}, {6, 7}, {2, 6}, {0, 2}, {0, 1}}},
    {84, 5, {{6, 7}, {2, 3}, {0, 2}, {0, 4}, {4, 5}}},
    {85, 4, {{4, 5}, {6, 7}, {2, 3}, {0, 1}}},
    {87, 5, {{1, 5}, {4, 5}, {6, 7}, {2, 3}, {1, 3}}},
    {93, 5, {{1, 3}, {0, 1}, {4, 5}, {6, 7}, {3, 7}}},
    {95, 4, {{1, 5}, {4, 5}, {6, 7}, {3, 7}}},
    {112, 5, {{5, 7}, {6, 7}, {2, 6}, {0, 4}, {1, 5}}},
    {113, 6, {{5, 7}, {6, 7}, {2, 6}, {0, 2}, {0, 1}, {1, 5}}},
    {115, 5, {{5, 7}, {6, 7}, {2, 6}, {0, 2}, {1, 3}}},
    {117, 5, {{5, 7}, {6, 7}, {2, 3}, {0, 1}, {1, 5}}},
    {119, 4, {{5, 7}, {6, 7}, {2, 3}, {1, 3}}},
    {127, 3, {{5, 7}, {6, 7}, {3, 7}}},
};

// Double-precision reference of one kernel call: vertices on the cycle's edges at
// the |V| ratio, centroid of the unscaled positions, positions scaled about it by
// 1 + a, written as a fan. Single-precision rounding in the kernel stays far below
// the tolerance on cells of this size.
TEST(CellPolyTable, RandomCellsMatchADoublePrecisionReference) {
    std::mt19937 rng(20240607);
    std::uniform_int_distribution<int> origin(-5000, 5000), size(1, 40), aux(-300, 300);
    std::uniform_real_distribution<double> value(-3.0, 3.0), scale(-1.0, 1.5);
    for (const CycleRow& row : kCycles) {
        for (int round = 0; round < 20; ++round) {
            CellPolyState& s = _CellPolyState;
            const int o[3] = {origin(rng), origin(rng), origin(rng)};
            // At least 1, so no cell is flat along an axis.
            const int w[3] = {size(rng), size(rng), size(rng)};
            const int uo[3] = {aux(rng), aux(rng), aux(rng)};
            // The middle extent is negative, which covers auxiliary coordinates that fall while
            // the position rises.
            const int uw[3] = {size(rng), -size(rng), size(rng)};
            for (int c = 0; c < 8; ++c) {
                for (int k = 0; k < 3; ++k) {
                    s.CornerPos[c][k] = o[k] + Corner(c, k) * w[k];
                    s.CornerAux[c][k] = uo[k] + Corner(c, k) * uw[k];
                }
                s.CornerValue[c] = float(value(rng));
            }
            // Round 0 checks the unscaled polygon; later rounds draw a factor between shrinking
            // onto the centroid and growing to 2.5 times the size.
            const double a = round == 0 ? 0.0 : scale(rng);
            // Odd rounds call the complement, for example 254 for row 1, and expect the same
            // cycle.
            const int m = round % 2 ? 255 - row.config : row.config;
            ASSERT_NE(CellPolyTable[m], nullptr) << m;

            double q[6][3], u[6][3];
            for (int i = 0; i < row.n; ++i) {
                const int lo = row.edges[i][0], hi = row.edges[i][1];
                // The corners of an edge differ in one bit, and that bit names its axis: 0 ^ 1 = 1
                // is x, 5 ^ 7 = 2 is y, 2 ^ 6 = 4 is z.
                const int k = (lo ^ hi) == 1 ? 0 : (lo ^ hi) == 2 ? 1 : 2;
                const double vl = std::fabs(double(s.CornerValue[lo])), vh = std::fabs(double(s.CornerValue[hi]));
                const double t = vl / (vl + vh);
                // Start from the lower corner, then replace only the component along the edge, as
                // the kernel does.
                for (int j = 0; j < 3; ++j) {
                    q[i][j] = s.CornerPos[lo][j];
                    u[i][j] = s.CornerAux[lo][j];
                }
                q[i][k] = s.CornerPos[lo][k] * (1 - t) + s.CornerPos[hi][k] * t;
                u[i][k] = s.CornerAux[lo][k] * (1 - t) + s.CornerAux[hi][k] * t;
            }
            double c[3] = {0, 0, 0};
            for (int j = 0; j < 3; ++j) {
                for (int i = 0; i < row.n; ++i) c[j] += q[i][j];
                c[j] /= row.n;
            }
            const KernelRun r = Call(m, float(a));
            ASSERT_EQ(r.n, row.n) << m;
            // The tolerance has to cover the decimal factors too. At coordinates near 5000 the
            // six-vertex factor, 2e-6 too large in total, shifts the mean by about 0.01, and a
            // scale of 1.5 carries up to 0.015 of that into the vertices.
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.centroid[j], c[j], 2e-2) << m;
            for (int tri = 0; tri < row.n - 2; ++tri) {
                const int idx[3] = {0, tri + 1, tri + 2};
                for (int v = 0; v < 3; ++v) {
                    const float* got = &r.out[std::size_t(tri * 18 + v * 6)];
                    for (int j = 0; j < 3; ++j) {
                        const double want = q[idx[v]][j] + (q[idx[v]][j] - c[j]) * a;
                        EXPECT_NEAR(got[j], want, 2e-2) << "configuration " << m << " triangle " << tri;
                        // Auxiliary values are not scaled by a and stay within a few hundred, so a
                        // tighter tolerance holds.
                        EXPECT_NEAR(got[3 + j], u[idx[v]][j], 2e-3) << "configuration " << m;
                    }
                }
            }
        }
    }
}

} // namespace
