// Polygon plane fit and ear clipping.

#include "Scene/PolygonTriangulation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace yq::scene {
namespace {

using V2 = TVector2<float>;
using V3 = TVector3<float>;
using Tri = std::array<std::int32_t, 3>;

// Collects the triangles as they are handed to the callback, as indices into pts. Those delivered
// before a failure stay in the result, so ok has to be read separately.
std::vector<Tri> Cut(const std::vector<V2>& pts, bool* ok = nullptr) {
    std::vector<Tri> tris;
    const bool done = TriangulatePolygon2D(pts, [&](std::int32_t a, std::int32_t b, std::int32_t c) {
        tris.push_back({a, b, c});
    });
    if (ok)
        *ok = done;
    return tris;
}

// Half the absolute cross product of two edges, so the winding of the triangle does not matter.
double Area(const std::vector<V2>& p, const Tri& t) {
    const V2 a = p[t[0]], b = p[t[1]], c = p[t[2]];
    return std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
}

TEST(PolygonProjection, RefusedInputs) {
    // The collinear points have edges of length 1, 1 and 2, yet they are reported as ZeroEdge as
    // well. Lifting a corner by 0.8 tilts the normal at its neighbour (1, 1, 0) by about 39
    // degrees, against about 6 degrees for the accepted lift of 0.1.
    const struct {
        const char* name;
        std::vector<V3> points;
        PolygonProjectionError error;
    } cases[] = {
        {"two points", {{0, 0, 0}, {1, 0, 0}}, PolygonProjectionError::NotEnoughVertices},
        {"short edge", {{0, 0, 0}, {0.005f, 0, 0}, {0, 1, 0}}, PolygonProjectionError::ZeroEdge},
        {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, PolygonProjectionError::ZeroEdge},
        {"lifted corner", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.8f}}, PolygonProjectionError::LargeNormalDifferences},
    };
    for (const auto& c : cases) {
        // The one point already in the output must still be alone after a refusal, which shows
        // that nothing was appended or cleared.
        std::vector<V2> out = {{7, 7}};
        const PolygonProjectionResult r = ProjectPolygonToPlane(c.points, out);
        EXPECT_TRUE(r.failed) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(out.size(), 1u) << c.name;
    }
    // A slightly lifted corner stays within the tolerance.
    std::vector<V2> out;
    EXPECT_FALSE(ProjectPolygonToPlane({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.1f}}, out).failed);
}

TEST(PolygonTriangulation, SquaresLShapeAndPassLimit) {
    // Both windings flatten to the same layout, because the plane's axes follow the polygon's own
    // first edge and normal. The expected triangles are therefore the same.
    for (bool clockwise : {false, true}) {
        std::vector<V3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        if (clockwise)
            square = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
        std::vector<V2> flat;
        ASSERT_FALSE(ProjectPolygonToPlane(square, flat).failed);
        EXPECT_EQ(flat[1].x, 1.0f); // u runs along the first edge
        EXPECT_EQ(flat[1].y, 0.0f);
        bool ok = false;
        const auto tris = Cut(flat, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(tris.size(), 2u);
        EXPECT_EQ(tris[0], (Tri{0, 1, 2}));
        EXPECT_EQ(tris[1], (Tri{0, 2, 3}));
    }

    // An L of area 3: the reflex corner's flipped normal passes the plane check.
    const std::vector<V3> l = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    std::vector<V2> flat;
    ASSERT_FALSE(ProjectPolygonToPlane(l, flat).failed);
    bool ok = false;
    const auto tris = Cut(flat, &ok);
    EXPECT_TRUE(ok);
    // A simple polygon of n points gives n - 2 triangles, here 6 - 2 = 4.
    ASSERT_EQ(tris.size(), 4u);
    double area = 0;
    // The count alone would not notice an ear cut across the notch; the sum of the areas would
    // exceed 2 + 1 = 3.
    for (const Tri& t : tris)
        area += Area(flat, t);
    EXPECT_NEAR(area, 3.0, 1e-5);

    // Convex polygons: 1001 points need 999 ears; 1002 points hit the pass limit.
    for (const int n : {1001, 1002}) {
        std::vector<V2> circle;
        for (int i = 0; i < n; ++i)
            circle.emplace_back(static_cast<float>(100 * std::cos(2 * M_PI * i / n)),
                                static_cast<float>(100 * std::sin(2 * M_PI * i / n)));
        const auto cut = Cut(circle, &ok);
        // At 1002 points the result is false although all 1002 - 2 = 1000 triangles were
        // delivered, so a false result does not mean that the callback was never called.
        EXPECT_EQ(ok, n == 1001) << n;
        EXPECT_EQ(cut.size(), n == 1001 ? 999u : 1000u) << n;
    }

    // Fewer than three points: nothing to cut.
    EXPECT_TRUE(Cut({{0, 0}, {1, 1}}, &ok).empty());
    // The last circle left ok false, so true here comes from this call: too few points count as
    // success with no triangles.
    EXPECT_TRUE(ok);
}

} // namespace
} // namespace yq::scene
