// The half-space polyhedron builder: vertices, the validation texts and face polygons.

#include "Scene/PolyhedronBuilder.h"
#include "Scene/Shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace yq::scene {
namespace {

using Planes = std::vector<TVector4<double>>;

// An axis-aligned box as six planes.
Planes BoxPlanes(double x0, double y0, double z0, double x1, double y1, double z1) {
    // Each plane is (a, b, c, d) with its normal pointing outward, and the inside is where ax + by
    // + cz + d <= 0. An x1 of 0.5 gives (1, 0, 0, -0.5), so x <= 0.5. Keep the order +x, -x, +y,
    // -y, +z, -z, since the first-corner check counts on it.
    return {{1, 0, 0, -x1}, {-1, 0, 0, x0}, {0, 1, 0, -y1}, {0, -1, 0, y0}, {0, 0, 1, -z1}, {0, 0, -1, z0}};
}

TEST(HalfSpaceValidation, TextsOfEveryCheck) {
    const Planes cube = BoxPlanes(-0.5, -0.5, -0.5, 0.5, 0.5, 0.5);
    Planes doubled = cube;
    // Scaling all four components leaves the half-space as it was: (2, 0, 0, -1) still means x <=
    // 0.5. The row built from this holds the check to accepting normals that are not unit length.
    for (auto& p : doubled)
        p = TVector4<double>(p.x * 2, p.y * 2, p.z * 2, p.w * 2);
    const Planes tetra = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {1, 1, 1, -1}};
    Planes zeroNormal = tetra;
    zeroNormal[2] = TVector4<double>(0, 0, 0, 1);
    Planes nanNormal = tetra;
    nanNormal[1] = TVector4<double>(NAN, 0, 0, 0);
    Planes open = tetra;
    // With the slanted face gone, y and z have no upper limit. The planes meet only at (0, 0, 0)
    // and (1, 0, 0), two vertices where four are needed.
    open[3] = TVector4<double>(1, 0, 0, -1);
    Planes manyPlanes;
    // 129 is one above the cap. The normals all lie in the xy plane, so no three planes meet in a
    // single point; the row expects the count text, so the count has to be checked before the
    // vertices.
    for (int i = 0; i < 129; ++i)
        manyPlanes.emplace_back(std::cos(i * 0.1), std::sin(i * 0.1), 0.0, -1.0);
    const struct {
        const char* name;
        Planes planes;
        bool valid;
        const char* error;
    } cases[] = {
        {"empty", {}, false, "Too few planes (need at least 4)"},
        {"three planes", Planes(tetra.begin(), tetra.begin() + 3), false, "Too few planes (need at least 4)"},
        {"zero normal", zeroNormal, false, "Plane with zero-length normal"},
        {"NaN normal", nanNormal, false, "Plane with zero-length normal"},
        {"unbounded", open, false, "No intersection volume (fewer than 4 vertices)"},
        {"unit cube", cube, true, "OK"},
        {"doubled cube", doubled, true, "OK"},
        {"tetrahedron", tetra, true, "OK"},
        {"60 long", BoxPlanes(-30, 0, 0, 30, 1, 1), false, "Polyhedron is too large"},
        {"50 long", BoxPlanes(-25, 0, 0, 25, 1, 1), true, "OK"},
        {"slab", BoxPlanes(0, 0, 0, 1, 1, 1e-9), false, "Polyhedron is flat in at least one dimension"},
        {"far box", BoxPlanes(2e6, 0, 0, 2e6 + 1, 1, 1), false,
         "Vertices too far away (likely unbounded or bad planes)"},
        {"too many planes", manyPlanes, false, "Too many planes (at most 128)"},
    };
    for (const auto& c : cases) {
        std::vector<TVector3<double>> out = {{7, 7, 7}};
        const PolyhedronCheck r = ValidateHalfSpacePlanes(c.planes, &out);
        EXPECT_EQ(r.valid, c.valid) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        // A refused solid must not hand back its corners, even where they can be computed, as for
        // the 60 long box. The single vertex put in beforehand stays below four either way.
        EXPECT_EQ(out.size() >= 4u, c.valid) << c.name;
    }
}

TEST(HalfSpaceVertices, CubeAndTetrahedron) {
    const auto cube = ComputeHalfSpaceVertices(BoxPlanes(-0.5, -0.5, -0.5, 0.5, 0.5, 0.5), 1e-6);
    ASSERT_EQ(cube.size(), 8u);
    // Of the 20 plane triples, 8 take one plane per axis and give a corner; the other 12 hold a
    // parallel pair and give none. Halves are exact in binary, so plain equality works.
    for (const auto& v : cube)
        EXPECT_TRUE(std::fabs(v.x) == 0.5 && std::fabs(v.y) == 0.5 && std::fabs(v.z) == 0.5);
    // Triples are solved in lexicographic order: planes 0, 2, 4 give the first corner.
    EXPECT_EQ(cube[0], TVector3<double>(0.5, 0.5, 0.5));
    const auto tetra = ComputeHalfSpaceVertices({{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {1, 1, 1, -1}}, 1e-6);
    ASSERT_EQ(tetra.size(), 4u);
    EXPECT_EQ(tetra[0], TVector3<double>(0, 0, 0));
    // Four planes through one corner: the coincident solutions merge into the first.
    const auto pyramid = ComputeHalfSpaceVertices(
        {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {-1, -1, -1, 0}, {1, 1, 1, -1}}, 1e-6);
    // Ten triples: four meet at the origin and merge, three give the other corners, and three hold
    // the parallel planes 3 and 4 and have no solution.
    EXPECT_EQ(pyramid.size(), 4u);
}

TEST(PolyhedronFaces, CubeOutsidePlaneAndOpenSolid) {
    auto cube = PolyhedronShape::Make();
    cube->sides = BoxPlanes(-0.5, -0.5, -0.5, 0.5, 0.5, 0.5);
    cube->sides.emplace_back(1, 0, 0, -2); // x <= 2: outside the cube, no face
    int faces = 0;
    ForEachPolyhedronFace(*cube, [&](const std::vector<TVector3<double>>& f) {
        ++faces;
        // A failed ASSERT leaves only this lambda, so the walk goes on to the next face.
        ASSERT_EQ(f.size(), 4u);
        for (const auto& p : f)
            EXPECT_TRUE(std::fabs(p.x) == 0.5 && std::fabs(p.y) == 0.5 && std::fabs(p.z) == 0.5);
    });
    EXPECT_EQ(faces, 6);

    // Only z <= 1 and x <= 0: the faces end on the edges of the 16384-unit square.
    auto open = PolyhedronShape::Make();
    open->sides = {{0, 0, 1, -1}, {1, 0, 0, 0}};
    // Both start at 0, so the checks below fail if no face is ever reported.
    double minX = 0, minY = 0;
    ForEachPolyhedronFace(*open, [&](const std::vector<TVector3<double>>& f) {
        for (const auto& p : f) {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
        }
    });
    EXPECT_EQ(minX, -8192.0);
    EXPECT_EQ(minY, -8192.0);
    EXPECT_EQ(open->GetBounds(1.0f), AABBi::Make(-8192, -8192, -8192, 0, 8192, 1));
}

} // namespace
} // namespace yq::scene
