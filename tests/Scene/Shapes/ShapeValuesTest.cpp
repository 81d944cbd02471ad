// Shape values: text forms, makers and the NaN rule, integer bounds, matrix transforms,
// clones and the plane editors.

#include "Scene/Shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace yq::scene {
namespace {

using V3 = ShapeVec3;
using Q = ShapeQuat;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Takes the three minima first, then the three maxima, so an empty box can be written with min
// above max.
AABBi Box6(int x0, int y0, int z0, int x1, int y1, int z1) { return AABBi::Make(x0, y0, z0, x1, y1, z1); }

// `half` is the distance of each face from the origin, so the edge is 2 * half. The order is +x,
// -x, +y, -y, +z, -z; later tests rely on it when they index sides 4 and 5 as the two z faces.
std::shared_ptr<PolyhedronShape> UnitCube(float half = 0.5f) {
    auto p = PolyhedronShape::Make();
    p->sides = {{1, 0, 0, -half}, {-1, 0, 0, -half}, {0, 1, 0, -half},
                {0, -1, 0, -half}, {0, 0, 1, -half}, {0, 0, -1, -half}};
    return p;
}

// Pins the exact text, spaces included. The quaternion prints w first and is shown as given, not
// normalised: (0, 0, 0.5, 0.5) stays 0.5.
TEST(ShapeText, DefaultsAndEditedShapes) {
    // No second radius is given, so the text shows the effective one, 0.25, for both ends.
    auto capsule = CapsuleShape::Make(V3(0, 0, 0), V3(1, 2, 3), 0.25f);
    capsule->useShellPositions = true;
    // Values chosen to show the six significant digits of the text: 1/3 becomes 0.333333 and
    // 1234567 becomes 1.23457e+06.
    auto cylinder = CylinderShape::Make(V3(1, 1, 1), V3(2, 2, 2), 1.0f / 3.0f, 1234567.0f);
    auto polygon = PolygonShape::Make();
    polygon->AddPoint(V3(0, 0, 0));
    polygon->AddPoint(V3(1, 0, 0));
    auto polyhedron = PolyhedronShape::Make();
    polyhedron->sides.emplace_back(0, 0, 1, -1);
    polyhedron->pos = V3(9, 9, 9); // not written
    const struct {
        ShapePtr shape;
        const char* text;
    } cases[] = {
        {BoxShape::Make(), "Box(pos=[0, 0, 0], size=[1, 1, 1], rot={ 1, [0, 0, 0] })"},
        {BoxShape::Make(V3(1, 2, 3), Q(0, 0, 0.5f, 0.5f), V3(2, 4, 6)),
         "Box(pos=[1, 2, 3], size=[2, 4, 6], rot={ 0.5, [0, 0, 0.5] })"},
        {SphereShape::Make(), "Sphere(pos=[0, 0, 0], radius=0.5)"},
        {CapsuleShape::Make(),
         "Capsule(pos1=[0, 0, 0], pos2=[2, 0, 0], radius1=0.5, radius2=0.5, useShellPositions=0)"},
        {capsule, "Capsule(pos1=[0, 0, 0], pos2=[1, 2, 3], radius1=0.25, radius2=0.25, useShellPositions=1)"},
        {CylinderShape::Make(), "Cylinder(pos1=[0, 0, 0], pos2=[2, 0, 0], radius1=0.5, radius2=0.5)"},
        {cylinder, "Cylinder(pos1=[1, 1, 1], pos2=[2, 2, 2], radius1=0.333333, radius2=1.23457e+06)"},
        {PolygonShape::Make(), "Polygon([  ])"},
        {polygon, "Polygon([ [0, 0, 0], [1, 0, 0] ])"},
        {PolyhedronShape::Make(), "Polyhedron([  ])"},
        {polyhedron, "Polyhedron([ [0, 0, 1, -1] ])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShapeText(*c.shape), c.text);
}

TEST(ShapeMakers, ArgumentsAndTheNaNRule) {
    // With a rotation the argument order is position, rotation, size; without one, the size
    // follows the position directly.
    auto box = BoxShape::Make(V3(0, 0, 0), Q(0, 0, 0.6f, 0.8f), V3(2, 4, 6));
    EXPECT_EQ(box->size.y, 4.0f);
    EXPECT_EQ(box->rot.z, 0.6f);
    auto cap = CapsuleShape::Make(V3(0, 0, 0), V3(1, 0, 0), 0.25f);
    // An omitted second radius stays unset instead of being filled with a copy. EffectiveRadius2
    // falls back to `radius1` when asked.
    EXPECT_FALSE(cap->radius2.has_value());
    EXPECT_EQ(cap->EffectiveRadius2(), 0.25f);
    auto cyl = CylinderShape::Make(V3(0, 0, 0), V3(1, 0, 0), 0.25f, 2.0f);
    EXPECT_EQ(cyl->radius2, 2.0f);
    // Infinite and negative values pass unchanged.
    EXPECT_EQ(SphereShape::Make(V3(kInf, 0, 0), -1.0f)->radius, -1.0f);

    // The NaN moves through position, size, rotation, first and second radius, and in each case a
    // single component must be enough to refuse the shape.
    const std::function<void()> nanMakers[] = {
        [] { BoxShape::Make(V3(kNaN, 0, 0)); },
        [] { BoxShape::Make(V3(0, 0, 0), V3(0, 0, kNaN)); },
        [] { BoxShape::Make(V3(0, 0, 0), Q(0, 0, 0, kNaN), V3(1, 1, 1)); },
        [] { SphereShape::Make(V3(0, 0, 0), kNaN); },
        [] { CapsuleShape::Make(V3(0, kNaN, 0), V3(0, 0, 0)); },
        [] { CapsuleShape::Make(V3(0, 0, 0), V3(0, 0, 0), 1.0f, kNaN); },
        [] { CylinderShape::Make(V3(0, 0, 0), V3(0, 0, 0), kNaN); },
    };
    for (const auto& make : nanMakers) {
        try {
            make();
            // Reached only when the maker did not throw.
            ADD_FAILURE() << "no NaN error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Shape: NaN in constructor arguments");
        }
    }
    // Setters store what they are given: the NaN rule belongs to the makers.
    auto s = SphereShape::Make();
    s->radius = kNaN;
    // NaN is unequal to itself, so EXPECT_EQ could not confirm the stored value.
    EXPECT_TRUE(std::isnan(s->radius));
}

// GetBounds multiplies by the scale and returns integer boxes. A box of size 2 at (1, 2, 3) with
// scale 10 has its centre at (10, 20, 30) and half size 10, giving 0..20, 10..30 and 20..40. Size
// 3 at scale 1 halves to 1, not 1.5.
TEST(ShapeBounds, AtScaleOneAndPadded) {
    // Radius -1 puts min at 0 + 1 and max at 0 - 1, an inverted box that counts as empty.
    auto negative = SphereShape::Make(V3(0, 0, 0), -1.0f);
    auto capsule = CapsuleShape::Make(V3(0, 0, 0), V3(10, 0, 0), 1.0f);
    // Each end uses its own radius: x runs from 0 - 1 to 10 + 3, while y and z take the larger
    // radius, 3.
    auto cone = CylinderShape::Make(V3(0, 0, 0), V3(10, 0, 0), 1.0f, 3.0f);
    // All points lie in z = 0, so without added thickness the box would have no depth. The margin
    // is 1 at scale 16 and 512 at scale 8192, a sixteenth of the scale in both.
    auto flat = PolygonShape::Make();
    flat->AddPoint(V3(0, 0, 0));
    flat->AddPoint(V3(1, 1, 0));
    const struct {
        const char* name;
        ShapePtr shape;
        float scale;
        AABBi bounds;
    } cases[] = {
        {"odd box halves by integer division", BoxShape::Make(V3(0, 0, 0), V3(3, 3, 3)), 1.0f, Box6(-1, -1, -1, 1, 1, 1)},
        {"box at scale 10", BoxShape::Make(V3(1, 2, 3), V3(2, 2, 2)), 10.0f, Box6(0, 10, 20, 20, 30, 40)},
        {"w = -1 takes the corner path", BoxShape::Make(V3(0, 0, 0), Q(0, 0, 0, -1), V3(3, 3, 3)), 1.0f,
         Box6(-1, -1, -1, 1, 1, 1)},
        {"box turned 90 degrees about z", BoxShape::Make(V3(0, 0, 0), Q(0, 0, std::sqrt(0.5f), std::sqrt(0.5f)), V3(2, 4, 6)),
         1.0f, Box6(-2, -1, -3, 2, 1, 3)},
        {"sphere", SphereShape::Make(V3(1, 1, 1), 2.0f), 1.0f, Box6(-1, -1, -1, 3, 3, 3)},
        {"negative radius is empty", negative, 1.0f, Box6(1, 1, 1, -1, -1, -1)},
        {"capsule uses radius1 at both ends", capsule, 1.0f, Box6(-1, -1, -1, 11, 1, 1)},
        {"cone uses both radii", cone, 1.0f, Box6(-1, -3, -3, 13, 3, 3)},
        {"flat polygon gets thickness", flat, 16.0f, Box6(-1, -1, -1, 17, 17, 1)},
        {"far sphere saturates", SphereShape::Make(V3(1e30f, -1e30f, 0), 1.0f), 8192.0f,
         Box6(INT32_MAX - 8192, INT32_MIN, -8192, INT32_MAX, INT32_MIN + 8192, 8192)},
        {"cube polyhedron", UnitCube(), 2.0f, Box6(-1, -1, -1, 1, 1, 1)},
    };
    // In the far sphere case the centre is clamped to the integer range before the radius of 8192
    // is applied. One end therefore stays at the limit and the other lies 8192 inside it.
    for (const auto& c : cases)
        EXPECT_EQ(c.shape->GetBounds(c.scale), c.bounds) << c.name;

    // Padded: the margin on every side of a non-empty box; empty boxes come back as they are.
    EXPECT_EQ(SphereShape::Make()->GetPaddedBounds(), Box6(-5120, -5120, -5120, 5120, 5120, 5120));
    // Padding works at scale 8192 and adds 1024 only to non-empty boxes. The default sphere above
    // gives 0.5 * 8192 + 1024 = 5120, while this inverted box comes back unpadded.
    EXPECT_EQ(negative->GetPaddedBounds(), negative->GetBounds(8192.0f));
    const AABBi emptyPolygon = PolygonShape::Make()->GetPaddedBounds();
    EXPECT_TRUE(emptyPolygon.IsEmpty());
    // With no points the box keeps its inverted start values. The polygon's own margin of 512 has
    // moved them, but the 1024 of the padding has not.
    EXPECT_EQ(emptyPolygon, Box6(INT32_MAX - 512, INT32_MAX - 512, INT32_MAX - 512, INT32_MIN + 512,
                                 INT32_MIN + 512, INT32_MIN + 512));
    // 512 units of polygon margin plus the 1024 of the padding.
    auto point = PolygonShape::Make();
    point->AddPoint(V3(1, 0, 0));
    EXPECT_EQ(point->GetPaddedBounds(), Box6(8192 - 1536, -1536, -1536, 8192 + 1536, 1536, 1536));
    // A polyhedron without face polygons is empty, never an overflowing sentinel.
    EXPECT_TRUE(PolyhedronShape::Make()->GetPaddedBounds().IsEmpty());
    auto disjoint = PolyhedronShape::Make();
    // A plane keeps the points with n·p + d <= 0, so these two half spaces share no point and
    // leave no face to take bounds from.
    disjoint->sides = {{1, 0, 0, 1}, {-1, 0, 0, 1}}; // x <= -1 and x >= 1
    EXPECT_TRUE(disjoint->GetPaddedBounds().IsEmpty());
    // A saturated box keeps its ends instead of wrapping when padded.
    EXPECT_EQ(SphereShape::Make(V3(1e30f, 0, 0), 1.0f)->GetPaddedBounds().max[0], INT32_MAX);
}

// Covers a uniform scale, a rotation with a move, and a pure move. Scaling must reach sizes and
// radii as well as positions.
TEST(ShapeApplyMatrix, ScaleRotationAndTranslation) {
    const TMatrix4<float> twice = TMatrix4<float>::Scaling(V3(2, 2, 2));
    auto sphere = SphereShape::Make(V3(1, 2, 3), 1.0f);
    sphere->ApplyMatrix(twice);
    EXPECT_EQ(sphere->pos.x, 2.0f);
    EXPECT_EQ(sphere->pos.z, 6.0f);
    EXPECT_EQ(sphere->radius, 2.0f);
    auto box = BoxShape::Make(V3(1, 1, 1), V3(1, 2, 3));
    box->ApplyMatrix(twice);
    EXPECT_EQ(box->pos.y, 2.0f);
    EXPECT_EQ(box->size.z, 6.0f);
    // The scale goes into `size` alone; none of it may leak into the rotation.
    EXPECT_EQ(box->rot, Q());
    auto capsule = CapsuleShape::Make(V3(0, 0, 0), V3(1, 0, 0), 0.5f);
    capsule->ApplyMatrix(twice);
    // An unset second radius stays unset and keeps following `radius1`. The cylinder below has its
    // own, which is scaled from 0.25 to 0.5.
    EXPECT_FALSE(capsule->radius2.has_value());
    EXPECT_EQ(capsule->radius1, 1.0f);
    auto cylinder = CylinderShape::Make(V3(0, 0, 0), V3(1, 0, 0), 0.5f, 0.25f);
    cylinder->ApplyMatrix(twice);
    EXPECT_EQ(cylinder->radius2, 0.5f);
    EXPECT_EQ(cylinder->pos2.x, 2.0f);

    // A quarter turn about z then a move: the box's rotation is the matrix's after its own.
    TMatrix4<float> turn = TMatrix4<float>::RotationZ(static_cast<float>(M_PI / 2));
    // The `w` vector holds the translation. Setting it on a finished rotation means points are
    // turned first and then moved, so (1, 0, 0) ends at x = 0 + 10.
    turn.w = TVector4<float>(10, 0, 0, 1);
    auto turned = BoxShape::Make(V3(1, 0, 0));
    turned->ApplyMatrix(turn);
    EXPECT_NEAR(turned->pos.x, 10.0f, 1e-5f);
    // Only the size of y and of the rotation's z is checked here; the direction of the turn is
    // left to the test built from raw elements.
    EXPECT_NEAR(std::fabs(turned->pos.y), 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(turned->rot.z), std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(turned->rot.SqrLength(), 1.0f, 1e-5f);
    // The rotated box's bounds swap its x and y extents.
    turned->size = V3(2, 4, 6);
    const AABBi b = turned->GetBounds(1.0f);
    EXPECT_EQ(b.max[0] - b.min[0], 4);
    EXPECT_EQ(b.max[1] - b.min[1], 2);

    // Planes follow the inverse transpose; the polyhedron's pos is not moved.
    auto cube = UnitCube();
    cube->pos = V3(7, 7, 7);
    TMatrix4<float> move = TMatrix4<float>::Translation(V3(0, 0, 5));
    cube->ApplyMatrix(move);
    // A move by t changes d to d - n·t: -0.5 - 5 = -5.5 for the +z face, and -0.5 + 5 = 4.5 for
    // the -z face.
    EXPECT_EQ(cube->sides[4], ShapePlane(0, 0, 1, -5.5));
    EXPECT_EQ(cube->sides[5], ShapePlane(0, 0, -1, 4.5));
    EXPECT_EQ(cube->pos, V3(7, 7, 7));
    auto polygon = PolygonShape::Make();
    polygon->AddPoint(V3(1, 1, 1));
    polygon->ApplyMatrix(move);
    EXPECT_EQ(polygon->points[0], V3(1, 1, 6));
}

// Clone must copy the point list too, so editing the copy leaves the source alone. A second
// ShapePtr to the same polygon sees each edit.
TEST(ShapeClone, CopiesAreIndependentPointersShare) {
    auto polygon = PolygonShape::Make();
    polygon->AddPoint(V3(1, 2, 3));
    ShapePtr shared = polygon;
    ShapePtr copy = polygon->Clone();
    // Checked before the downcast below, which does no check of its own.
    ASSERT_EQ(copy->GetType(), 719);
    static_cast<PolygonShape&>(*copy).points[0] = V3(9, 9, 9);
    EXPECT_EQ(polygon->points[0], V3(1, 2, 3));
    static_cast<PolygonShape&>(*shared).points[0] = V3(4, 5, 6);
    EXPECT_EQ(polygon->points[0], V3(4, 5, 6));

    auto capsule = CapsuleShape::Make(V3(0, 0, 0), V3(1, 1, 1), 1.0f);
    capsule->useShellPositions = true;
    auto capsuleCopy = std::static_pointer_cast<CapsuleShape>(capsule->Clone());
    // The copy keeps the second radius unset, so it still follows its own `radius1`.
    EXPECT_FALSE(capsuleCopy->radius2.has_value());
    EXPECT_TRUE(capsuleCopy->useShellPositions);
    for (ShapePtr s : {ShapePtr(BoxShape::Make()), ShapePtr(SphereShape::Make()), ShapePtr(CylinderShape::Make()),
                       ShapePtr(UnitCube())}) {
        ShapePtr c = s->Clone();
        EXPECT_NE(c.get(), s.get());
        EXPECT_EQ(ShapeText(*c), ShapeText(*s));
    }
}

TEST(PolyhedronEditors, PlanesSidesAndTransform) {
    auto p = PolyhedronShape::Make();
    // Takes a point, then a normal of any length. The normal (0, 0, 2) is normalised to (0, 0, 1),
    // and d = -(1 * 1) = -1.
    p->AddPlane(0, 0, 1, 0, 0, 2);
    EXPECT_EQ(p->sides[0], ShapePlane(0, 0, 1, -1));
    // A zero normal cannot be normalised. The plane is still added, with NaN components.
    p->AddPlane(0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(std::isnan(p->sides[1].x));
    EXPECT_EQ(p->GetSide(0), TVector4<float>(0, 0, 1, -1));
    // An index past the end reads as a zero plane, even the largest 32-bit one, and SetSide with
    // such an index changes nothing. The list therefore still has two sides afterwards.
    EXPECT_EQ(p->GetSide(2), TVector4<float>(0, 0, 0, 0));
    EXPECT_EQ(p->GetSide(0xFFFFFFFFu), TVector4<float>(0, 0, 0, 0));
    p->SetSide(99, TVector4<float>(1, 1, 1, 1));
    p->SetSide(1, TVector4<float>(1, 0, 0, -2));
    EXPECT_EQ(p->sides.size(), 2u);
    EXPECT_EQ(p->sides[1], ShapePlane(1, 0, 0, -2));

    auto cube = UnitCube();
    // Returns a new polyhedron, scaled first and then moved: d becomes -0.5 * 2 = -1, and the z
    // faces end at -1 - 5 = -6 and -1 + 5 = 4. The source keeps its planes.
    auto moved = cube->Transform(V3(0, 0, 5), Q(), 2.0f);
    ASSERT_EQ(moved->sides.size(), 6u);
    EXPECT_EQ(moved->sides[0], ShapePlane(1, 0, 0, -1));
    EXPECT_EQ(moved->sides[4], ShapePlane(0, 0, 1, -6));
    EXPECT_EQ(moved->sides[5], ShapePlane(0, 0, -1, 4));
    EXPECT_EQ(cube->sides[4], ShapePlane(0, 0, 1, -0.5));
    // The marker shows that IsValid writes the text only when it returns false.
    std::string error = "untouched";
    EXPECT_TRUE(moved->IsValid(&error));
    EXPECT_EQ(error, "untouched");
    EXPECT_FALSE(PolyhedronShape::Make()->IsValid(&error));
    EXPECT_EQ(error, "Too few planes (need at least 4)");
}

} // namespace
} // namespace yq::scene

namespace yq::scene {
namespace {

// The matrix is given as its sixteen floats column by column; a quarter turn about z
// (x axis onto y) then a move of 10 along x. Expected values from the point rule
// P = (m0 x + m4 y + m8 z + m12, ...) and the quaternion of that rotation (+90 degrees
// about z: x, y, z, w = 0, 0, sqrt(1/2), sqrt(1/2), up to the sign of the whole).
TEST(ShapeApplyMatrix, QuarterTurnFromRawElementsKeepsItsDirection) {
    // Filling the elements directly avoids the matrix helpers, so the direction of the turn does
    // not rest on their sign convention.
    TMatrix4<float> m;
    float* e = m.Data();
    const float cols[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        e[i] = cols[i];
    // A box on the x axis reveals the direction: y = m1 * 1 + m13 = 1 here, while the opposite
    // turn would give -1.
    auto box = BoxShape::Make(V3(1, 0, 0));
    box->ApplyMatrix(m);
    EXPECT_NEAR(box->pos.x, 10.0f, 1e-5f);
    EXPECT_NEAR(box->pos.y, 1.0f, 1e-5f);
    EXPECT_NEAR(box->pos.z, 0.0f, 1e-5f);
    const float half = std::sqrt(0.5f);
    // q and -q are the same rotation, so the sign is fixed by making w positive before the
    // components are compared.
    const float sign = box->rot.w < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(sign * box->rot.x, 0.0f, 1e-5f);
    EXPECT_NEAR(sign * box->rot.y, 0.0f, 1e-5f);
    EXPECT_NEAR(sign * box->rot.z, half, 1e-5f);
    EXPECT_NEAR(sign * box->rot.w, half, 1e-5f);
}

} // namespace
} // namespace yq::scene
