// The mesh tessellator: counts per shape and topology, windings, colours, the capsule's
// rounded-cone profile and its distance field.

#include "Scene/CapsuleDistanceField.h"
#include "Scene/MeshGeometry.h"
#include "Scene/Shape.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace yq::scene {
namespace {

using Topology = render::PrimitiveTopology;
using Vec3 = TVector3<float>;
const Colorf kRed{1.0f, 0.0f, 0.0f, 1.0f};

// The geometry is passed in by reference so that a test can look at what a failed AddShape left in
// it.
std::string ErrorOf(MeshGeometry& g, const ShapePtr& s) {
    try {
        g.AddShape(s, kRed);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

// Each plane is a point on a face followed by the outward normal. Six of them at distance 0.5 from
// the origin enclose a cube with 8 corners.
ShapePtr UnitCubePlanes() {
    auto p = PolyhedronShape::Make();
    p->AddPlane(0.5, 0, 0, 1, 0, 0);
    p->AddPlane(-0.5, 0, 0, -1, 0, 0);
    p->AddPlane(0, 0.5, 0, 0, 1, 0);
    p->AddPlane(0, -0.5, 0, 0, -1, 0);
    p->AddPlane(0, 0, 0.5, 0, 0, 1);
    p->AddPlane(0, 0, -0.5, 0, 0, -1);
    return p;
}

// Four corners in the plane y = 0, so the outline is flat and passes the polygon's normal check.
ShapePtr Square() {
    auto p = PolygonShape::Make();
    for (Vec3 v : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 0, 1), Vec3(0, 0, 1)})
        p->AddPoint(v);
    return p;
}

TEST(MeshGeometry, CountsPerShapeAndTopology) {
    struct Case {
        const char* name;
        ShapePtr shape;
        Topology topology;
        std::uint32_t vertices;
        std::uint32_t indices;
    };
    // Radius 10 reaches the upper limit of 48 segments around the axis, while the 0.5 sphere gets
    // the lower limit of 12.
    auto sphere10 = SphereShape::Make(Vec3(0, 0, 0), 10.0f);
    // Too few points for triangles, yet valid as lines: the outline is closed, so two points give
    // two edges and 4 indices.
    auto twoPoints = PolygonShape::Make();
    twoPoints->AddPoint(Vec3(0, 0, 0));
    twoPoints->AddPoint(Vec3(1, 0, 0));
    // A surface of revolution has segments x 2 rings x points vertices. The 0.5 sphere has two
    // polylines of 7 points on 12 segments: 12 x 2 x 2 x 7 = 336 vertices and 12 x 2 x 6 quads x 6
    // = 864 indices; as lines a quad takes 8 indices instead of 6. The square's 12 indices are
    // twice the two triangles that cover it, and the cube's 72 twice its twelve. Plane polyhedra
    // keep their triangle indices even for Points, where a box has none.
    const Case cases[] = {
        {"box triangles", BoxShape::Make(), Topology::Triangles, 24, 36},
        {"box lines", BoxShape::Make(), Topology::Lines, 24, 48},
        {"box points", BoxShape::Make(), Topology::Points, 24, 0},
        {"sphere 0.5", SphereShape::Make(Vec3(0, 0, 0), 0.5f), Topology::Triangles, 336, 864},
        // 48 segments, two polylines of 25 points.
        {"sphere 10", sphere10, Topology::Triangles, 48 * 2 * 2 * 25, 48 * 2 * 6 * 24},
        {"sphere lines", SphereShape::Make(Vec3(0, 0, 0), 0.5f), Topology::Lines, 336, 12 * 2 * 8 * 6},
        {"square triangles", Square(), Topology::Triangles, 4, 12},
        {"square lines", Square(), Topology::Lines, 4, 8},
        {"square strip", Square(), Topology::TriangleStrip, 4, 0},
        {"two points as lines", twoPoints, Topology::Lines, 2, 4},
        {"cube planes", UnitCubePlanes(), Topology::Triangles, 8, 72},
        {"cube planes as points", UnitCubePlanes(), Topology::Points, 8, 72},
        // Three polylines of two points on 12 segments.
        {"cylinder", CylinderShape::Make(Vec3(0, 0, 0), Vec3(0, 2, 0), 0.5f), Topology::Triangles, 12 * 3 * 2 * 2,
         12 * 3 * 6},
        {"other kind", nullptr, Topology::Triangles, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshGeometry g;
        // Set before the shape is added, because the topology decides which indices AddShape
        // writes.
        g.SetTopology(c.topology);
        EXPECT_EQ(ErrorOf(g, c.shape), "");
        EXPECT_EQ(g.GetVertexCount(), c.vertices);
        EXPECT_EQ(g.GetIndexCount(), c.indices);
        EXPECT_TRUE(g.IndicesInRange());
    }
}

TEST(MeshGeometry, ShapeErrorsKeepWhatWasAdded) {
    struct Case {
        ShapePtr shape;
        const char* error;
        // Polygon points are added before the outline is examined, so they stay after a failure.
        // The cylinder and the polyhedron fail before they add any vertex.
        std::uint32_t vertices;
    };
    auto twoPoints = PolygonShape::Make();
    twoPoints->AddPoint(Vec3(0, 0, 0));
    twoPoints->AddPoint(Vec3(1, 0, 0));
    // The last point is lifted to y = 1, out of the plane of the other three.
    auto bent = PolygonShape::Make();
    for (Vec3 v : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 0, 1), Vec3(0, 1, 1)})
        bent->AddPoint(v);
    // The first two points coincide. Three points are enough to get past the vertex count check
    // and reach the edge check.
    auto zeroEdge = PolygonShape::Make();
    for (Vec3 v : {Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(1, 0, 1)})
        zeroEdge->AddPoint(v);
    // A single plane, where the smallest closed solid needs four.
    auto few = PolyhedronShape::Make();
    few->AddPlane(0, 0, 0, 1, 0, 0);
    // A convex outline of 1002 points needs 1000 ears, past the 1000 passes: it fails
    // with its points added and no triangle of it kept.
    auto tooMany = PolygonShape::Make();
    // The large radius keeps neighbouring points about 63 units apart (2 pi x 10000 / 1002), far
    // from the zero edge error, so that the pass limit is what stops it.
    for (int i = 0; i < 1002; ++i) {
        const double a = 2.0 * 3.14159265358979323846 * i / 1002;
        tooMany->AddPoint(Vec3(float(10000 * std::cos(a)), 0, float(10000 * std::sin(a))));
    }
    const Case cases[] = {
        {CylinderShape::Make(Vec3(1, 1, 1), Vec3(1, 1, 1)), "AddCylinder : direction error, pos equals pos2", 0},
        {twoPoints, "AddPolygon : not enough vertices", 2},
        {bent, "AddPolygon : large normal differences", 4},
        {zeroEdge, "AddPolygon : zero edge found", 3},
        {few, "AddPolyhedron : invalid polyhedron - Too few planes (need at least 4)", 0},
        {tooMany, "AddPolygon : triangulation failed", 1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        MeshGeometry g;
        EXPECT_EQ(ErrorOf(g, c.shape), c.error);
        EXPECT_EQ(g.GetVertexCount(), c.vertices);
        EXPECT_EQ(g.GetIndexCount(), 0u) << "no triangle of a shape that failed";
    }
}

TEST(MeshGeometry, BoxCornersNormalsAndBounds) {
    MeshGeometry g;
    // Centre (10, 0, 0) with half sizes (1, 2, 3) gives x from 9 to 11, y from -2 to 2 and z from
    // -3 to 3.
    g.AddShape(BoxShape::Make(Vec3(10, 0, 0), Vec3(2, 4, 6)), kRed);
    const Aabb& b = g.GetBounds();
    EXPECT_FLOAT_EQ(b.min[0], 9.0f);
    EXPECT_FLOAT_EQ(b.max[1], 2.0f);
    EXPECT_FLOAT_EQ(b.min[2], -3.0f);
    // The first face is +X: its corners lie on x = 11 with the normal (1, 0, 0), and the
    // first triangle (a0, a2, a1) faces along it.
    const auto& v = g.GetVertices();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i].position.x, 11.0f);
        EXPECT_FLOAT_EQ(v[i].normal.x, 1.0f);
    }
    const auto& idx = g.GetIndices();
    // The cross product uses positions only, so a triangle wound the wrong way gives a negative x
    // here even when the stored normals are right.
    const Vec3 e1 = v[idx[1]].position - v[idx[0]].position;
    const Vec3 e2 = v[idx[2]].position - v[idx[0]].position;
    EXPECT_GT(e1.Cross(e2).x, 0.0f);
    EXPECT_EQ(v[0].color[0], 255);
    EXPECT_EQ(v[0].color[1], 0);
}

TEST(MeshGeometry, NegativeRadiusReversesTheWindingOnly) {
    // Both entries are converted to ShapePtr so that the braced list has a single element type.
    for (ShapePtr pos : {ShapePtr(SphereShape::Make(Vec3(0, 0, 0), 0.7f)),
                         ShapePtr(CapsuleShape::Make(Vec3(0, 0, 0), Vec3(0, 3, 0), 0.5f, 1.5f))}) {
        // The sign is changed on a clone, leaving the positive shape as it was for the comparison.
        ShapePtr neg = pos->Clone();
        if (auto* s = dynamic_cast<SphereShape*>(neg.get()))
            s->radius = -s->radius;
        // Negating one of the capsule's two radii is enough to reverse its winding.
        if (auto* c = dynamic_cast<CapsuleShape*>(neg.get()))
            c->radius1 = -c->radius1;
        MeshGeometry a, b;
        a.AddShape(pos, kRed);
        b.AddShape(neg, kRed);
        ASSERT_EQ(a.GetVertexCount(), b.GetVertexCount());
        ASSERT_EQ(a.GetIndexCount(), b.GetIndexCount());
        for (std::uint32_t i = 0; i < a.GetVertexCount(); ++i)
            EXPECT_NEAR((a.GetVertices()[i].position - b.GetVertices()[i].position).Length(), 0.0f, 1e-5f);
        // Same triangles, each with two corners swapped.
        for (std::uint32_t t = 0; t + 2 < a.GetIndexCount(); t += 3) {
            const auto* x = &a.GetIndices()[t];
            const auto* y = &b.GetIndices()[t];
            // Equal smallest and largest indices tie the two triangles together without regard to
            // order; the last check then demands that the order differs.
            EXPECT_EQ(std::min({x[0], x[1], x[2]}), std::min({y[0], y[1], y[2]}));
            EXPECT_EQ(std::max({x[0], x[1], x[2]}), std::max({y[0], y[1], y[2]}));
            EXPECT_FALSE(x[0] == y[0] && x[1] == y[1] && x[2] == y[2]);
        }
    }
}

TEST(MeshGeometry, ColourChannelsSaturate) {
    struct Case {
        float in;
        std::uint8_t out;
    };
    // The scaled value is truncated, not rounded: 0.5 x 255 = 127.5 gives 127. Values outside 0..1
    // go to the nearer end, and NaN gives 0.
    const Case cases[] = {{0.0f, 0},   {1.0f, 255}, {0.5f, 127}, {1.2f, 255}, {-0.5f, 0},
                          {300.0f, 255}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ColorChannelToByte(c.in), c.out) << c.in;
    MeshGeometry g;
    // 1.2 x 255 = 306, which an unchecked conversion to a byte would turn into 306 - 256 = 50.
    g.AddVertex(Vec3(0, 0, 0), {0, 0}, Colorf(1.2f, 0.0f, 0.0f, 1.0f), {0, 1, 0});
    EXPECT_EQ(g.GetVertices()[0].color[0], 255) << "not the wrapped 50";
}

TEST(MeshGeometry, HelpersAndClear) {
    Vec3 axis(0, 5, 0), perp;
    // The axis is normalised in place, so (0, 5, 0) comes back with y = 1, and the perpendicular
    // has unit length as well. A zero axis has no direction, so the call returns false.
    ASSERT_TRUE(MakePerpendicular(axis, perp));
    EXPECT_FLOAT_EQ(axis.y, 1.0f);
    EXPECT_FLOAT_EQ(perp.x, -1.0f);
    Vec3 zero(0, 0, 0);
    EXPECT_FALSE(MakePerpendicular(zero, perp));
    // The segment count stays between 12 and 48. Negative radii and NaN get the minimum and
    // infinity the maximum, so no radius in this list can yield an empty or endless loop around
    // the axis.
    for (auto [r, n] : {std::pair{0.5f, 12}, {1.0f, 12}, {2.0f, 24}, {10.0f, 48}, {-3.0f, 12},
                        {std::numeric_limits<float>::quiet_NaN(), 12}, {std::numeric_limits<float>::infinity(), 48}})
        EXPECT_EQ(LatheSegments(r), n) << r;

    MeshGeometry g;
    g.AddShape(BoxShape::Make(), kRed);
    // A box has 24 vertices of 36 bytes and 36 indices of 4 bytes, 1008 bytes on top of the object
    // itself.
    EXPECT_EQ(g.GetMemoryUsage(), 24 * 36 + 36 * 4 + sizeof(MeshGeometry));
    // Clear empties the vertex list but keeps its storage, so refilling the mesh up to the old
    // size needs no new allocation for vertices.
    const std::size_t capacity = g.GetVertices().capacity();
    g.Clear();
    EXPECT_EQ(g.GetVertexCount(), 0u);
    EXPECT_EQ(g.GetIndexCount(), 0u);
    EXPECT_FALSE(g.GetBounds().IsValid());
    EXPECT_EQ(g.GetVertices().capacity(), capacity);
    // AddIndex accepts an index whose vertex does not exist yet; only IndicesInRange tells. With
    // one vertex, 0 is the sole valid index.
    g.AddIndex(3);
    g.AddVertex(Vec3(0, 0, 0), {0, 0}, kRed, {0, 1, 0});
    EXPECT_FALSE(g.IndicesInRange());
}

TEST(CapsuleTessellation, CloseEndsBecomeASphereOfTheLargerRadius) {
    MeshGeometry capsule, sphere;
    // The ends lie only 0.001 apart, too close to give a usable axis, so the capsule is built like
    // a sphere of radius 0.9. Counts and indices are compared, not positions, since the choice of
    // centre is not the point here.
    capsule.AddShape(CapsuleShape::Make(Vec3(1, 2, 3), Vec3(1.001f, 2, 3), 0.4f, 0.9f), kRed);
    sphere.AddShape(SphereShape::Make(Vec3(1, 2, 3), 0.9f), kRed);
    ASSERT_EQ(capsule.GetVertexCount(), sphere.GetVertexCount());
    EXPECT_EQ(capsule.GetIndices(), sphere.GetIndices());
}

TEST(CapsuleTessellation, EqualRadiiUseCircleArcs) {
    MeshGeometry g;
    g.AddShape(CapsuleShape::Make(Vec3(0, 0, 0), Vec3(0, 2, 0), 0.5f), kRed);
    // 12 segments, caps of 13 points and a two-point side, two rings each.
    EXPECT_EQ(g.GetVertexCount(), 12u * 2 * (13 + 13 + 2));
    for (const MeshVertex& v : g.GetVertices()) {
        // Clamping y to 0..2 gives the nearest point on the capsule's segment, and each vertex
        // must lie one radius, 0.5, away from it. This holds for the caps and the side alike.
        const float y = std::clamp(v.position.y, 0.0f, 2.0f);
        EXPECT_NEAR((v.position - Vec3(0, y, 0)).Length(), 0.5f, 1e-4f);
    }
}

TEST(CapsuleTessellation, TracedProfileLiesOnTheRoundedCone) {
    auto shape = CapsuleShape::Make(Vec3(0, 0, 0), Vec3(0, 2, 0), 0.3f, 1.2f);
    MeshGeometry g;
    g.AddShape(shape, kRed);
    // Without this check an empty mesh would pass, as the loop below would have nothing to test.
    ASSERT_GT(g.GetVertexCount(), 0u);
    const CapsuleDistanceField field(*shape);
    for (const MeshVertex& v : g.GetVertices())
        EXPECT_NEAR(field.DistanceRelative(v.position - field.p0), 0.0f, 2e-3f);
    EXPECT_TRUE(g.IndicesInRange());
}

// Positions, normals and windings of surfaces of revolution, held against a tessellator
// written apart from the rules (double precision): the rotation sense of the rings, the
// rounded-cone march of a traced capsule, shell positions and a slanted cylinder.
TEST(CapsuleTessellation, RingsAndProfilesMatchAReferenceWorkedOutApart) {
    struct Probe {
        std::uint32_t index;
        Vec3 position;
        Vec3 normal;
    };
    // The counts fix the layout, the first and last six indices fix the two triangles of the first
    // and last quad, and the probes fix single vertices by their place in the vertex list.
    struct Case {
        const char* name;
        ShapePtr shape;
        std::uint32_t vertices;
        std::uint32_t indices;
        std::array<std::uint32_t, 6> firstIndices;
        std::array<std::uint32_t, 6> lastIndices;
        std::vector<Probe> probes;
    };
    // Shell positions put the ends of the shape, not the cap centres, at the two given points. The
    // centres move inward by their radii, to y = 0.5 and y = 3 - 1 = 2, which is why the last
    // vertex lies at y = 2 at distance 1 from the axis.
    auto shell = CapsuleShape::Make(Vec3(0, 0, 0), Vec3(0, 3, 0), 0.5f, 1.0f);
    shell->useShellPositions = true;
    // The traced capsule has 18 segments and 57 profile points: 18 x 2 x 57 = 2052 vertices and,
    // with 54 steps between points on three polylines, 18 x 6 x 54 = 5832 indices. The second
    // index of a quad lies one ring further on, so its gap to the first is the polyline's point
    // count: 19 at the start and 25 at the end.
    const Case cases[] = {
        {"traced capsule",
         CapsuleShape::Make(Vec3(1, 1, 1), Vec3(2, 3, -1), 1.5f, 0.4f),
         2052,
         5832,
         {0, 19, 1, 19, 20, 1},
         {2025, 2050, 2026, 2050, 2051, 2026},
         {{0, {0.5f, 0.0f, 2.0f}, {0.738516f, 0.254927f, 0.624185f}},
          {1, {0.598452f, 0.037133f, 2.077797f}, {0.738516f, 0.254927f, 0.624185f}},
          {7, {1.225817f, 0.400178f, 2.356179f}, {0.738516f, 0.254927f, 0.624185f}},
          {684, {0.5f, 0.0f, 2.0f}, {-0.876813f, 0.479106f, 0.040699f}},
          {1026, {0.5f, 0.0f, 2.0f}, {-0.738516f, -0.254927f, -0.624185f}},
          {2051, {2.405205f, 2.890396f, -0.907002f}, {0.942457f, -0.254927f, 0.216302f}}}},
        {"shell capsule",
         shell,
         960,
         2664,
         {0, 13, 1, 13, 14, 1},
         {944, 958, 945, 958, 959, 945},
         {{0, {0.0f, 0.0f, 0.0f}, {-0.5f, 0.0f, 0.866025f}},
          {1, {-0.032632f, 0.004278f, 0.056519f}, {-0.5f, 0.0f, 0.866025f}},
          {7, {-0.198338f, 0.195619f, 0.343532f}, {-0.5f, 0.0f, 0.866025f}},
          {320, {0.0f, 0.0f, 0.0f}, {-0.5f, 0.0f, -0.866025f}},
          {480, {0.0f, 0.0f, 0.0f}, {0.5f, 0.0f, -0.866025f}},
          {959, {0.5f, 2.0f, 0.866025f}, {0.5f, 0.0f, 0.866025f}}}},
        {"slanted cylinder",
         CylinderShape::Make(Vec3(0, 0, 0), Vec3(1, 2, 3), 0.4f, 0.9f),
         144,
         216,
         {0, 2, 1, 2, 3, 1},
         {140, 142, 141, 142, 143, 141},
         {{0, {0.0f, 0.0f, 0.0f}, {-0.906099f, 0.422577f, 0.020315f}},
          {1, {-0.362440f, 0.169031f, 0.008126f}, {-0.906099f, 0.422577f, 0.020315f}},
          {7, {0.146185f, 2.0f, 3.284605f}, {-0.948683f, 0.0f, 0.316228f}},
          {48, {0.0f, 0.0f, 0.0f}, {0.737068f, 0.422577f, -0.527408f}},
          {72, {0.0f, 0.0f, 0.0f}, {0.906099f, -0.422577f, -0.020315f}},
          {143, {1.0f, 2.0f, 3.0f}, {-0.737068f, -0.422577f, 0.527408f}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshGeometry g;
        EXPECT_EQ(ErrorOf(g, c.shape), "");
        // Both counts are asserted because the index and probe lookups below would read out of
        // range on a smaller mesh.
        ASSERT_EQ(g.GetVertexCount(), c.vertices);
        ASSERT_EQ(g.GetIndexCount(), c.indices);
        const auto& idx = g.GetIndices();
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(idx[k], c.firstIndices[k]) << k;
            // Addresses the last quad from the end of the list, whatever its length.
            EXPECT_EQ(idx[idx.size() - 6 + k], c.lastIndices[k]) << k;
        }
        for (const Probe& p : c.probes) {
            SCOPED_TRACE(p.index);
            const MeshVertex& v = g.GetVertices()[p.index];
            // Positions get ten times the tolerance of the normals.
            EXPECT_NEAR((v.position - p.position).Length(), 0.0f, 2e-4f);
            EXPECT_NEAR((v.normal - p.normal).Length(), 0.0f, 2e-5f);
        }
    }
}

TEST(CapsuleDistanceField, DistancesInVoxelUnits) {
    // The capsule is given in world units, but Distance takes and returns fixed units, 8192 to a
    // world unit. The first point is the centre of one end, so it lies 0.5 inside; the second is 1
    // off the axis, so 0.5 outside; the third is 2 past the far centre, so 1.5 outside.
    const CapsuleDistanceField equal(Vec3(1, 0, 0), Vec3(3, 0, 0), 0.5f, 0.5f);
    EXPECT_NEAR(equal.Distance(Vec3(8192, 0, 0)), -0.5f * 8192, 0.5f);
    EXPECT_NEAR(equal.Distance(Vec3(2 * 8192, 8192, 0)), 0.5f * 8192, 0.5f);
    EXPECT_NEAR(equal.Distance(Vec3(5 * 8192, 0, 0)), 1.5f * 8192, 0.5f);

    // Shell positions: the radii drop to half the length and the centres meet.
    auto shell = CapsuleShape::Make(Vec3(0, 0, 0), Vec3(1, 0, 0), 1.0f);
    shell->useShellPositions = true;
    const CapsuleDistanceField met(*shell);
    EXPECT_FLOAT_EQ(met.r0, 0.5f);
    EXPECT_FLOAT_EQ(met.l2, 0.0f);
    EXPECT_NEAR(met.Distance(Vec3(0.5f * 8192, 2 * 8192, 0)), 1.5f * 8192, 0.5f);

    CapsuleDistanceField grown(Vec3(0, 0, 0), Vec3(1, 0, 0), 0.0f, 1.0f);
    // The limit is in fixed units. The zero radius grows to the square root of 3 of them, not to
    // the full 2, and the radius of 1 world unit is far above the limit and stays.
    grown.ClampMinRadius(2.0f);
    EXPECT_NEAR(grown.r0 * 8192, 1.7320508f, 1e-3f);
    EXPECT_FLOAT_EQ(grown.r1, 1.0f);

    TMatrix4<float> m;
    m.x.x = 2.0f;
    m.y.y = 2.0f;
    m.z.z = 2.0f;
    // The translation is in fixed units, so 8192 moves the capsule by one world unit. The ends
    // become 0 x 2 + 1 = 1 and 1 x 2 + 1 = 3, the second radius doubles to 0.5, and l2 has to
    // follow the new length: 2 squared is 4.
    m.w.x = 8192.0f;
    CapsuleDistanceField moved(Vec3(0, 0, 0), Vec3(1, 0, 0), 0.5f, 0.25f);
    moved.Transform(m);
    EXPECT_FLOAT_EQ(moved.p0.x, 1.0f);
    EXPECT_FLOAT_EQ(moved.p1.x, 3.0f);
    EXPECT_FLOAT_EQ(moved.r1, 0.5f);
    EXPECT_FLOAT_EQ(moved.l2, 4.0f);
}

} // namespace
} // namespace yq::scene
