// The shapes' keyed form as written: child names in their order, value kinds, the
// nested vector and rotation components, the list children, and numbers that do not
// read as numbers.

#include "ShapeFixture.h"

#include "Core/XNode.h"

#include <string>
#include <vector>

namespace yq::scene::test {
namespace {

// Keeps document order and repeated names, so one comparison covers the order, the number and the
// names of the children.
std::vector<std::string> Names(XNode& n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n.ChildCount(); ++i)
        out.push_back(n.Child(i)->name);
    return out;
}

// XSer serves both directions, which is why the shape is not const: a node left in its default
// mode is written to, and one with readMode set to 1 is read from.
template <class K>
void Write(XNode& node, K& shape) {
    node.Clear(false);
    XSer(node, shape);
}

TEST(ShapeKeyedForm, ChildrenInTheirOrderWithTheirKinds) {
    EnsureShapeTypes();
    using V = std::vector<std::string>;
    {
        auto box = BoxShape::Make(ShapeVec3(1, 2, 3), ShapeQuat(0.25f, 0.5f, 0.75f, 0.125f), ShapeVec3(4, 5, 6));
        XNode n;
        Write(n, *box);
        EXPECT_EQ(Names(n), (V{"Pos", "Rot", "Size"}));
        XNode* rot = n.FindChild("Rot");
        ASSERT_NE(rot, nullptr);
        EXPECT_EQ(Names(*rot), (V{"x", "y", "z", "w"}));
        // All four values are exact as floats, so widening them to double changes nothing and
        // equality holds. They also differ from each other, so swapped components would show.
        const double want[] = {0.25, 0.5, 0.75, 0.125};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(rot->Child(i)->GetKind(), XNode::Double) << i;
            EXPECT_EQ(rot->Child(i)->AsDouble(), want[i]) << i;
        }
        EXPECT_EQ(Names(*n.FindChild("Pos")), (V{"x", "y", "z"}));
        EXPECT_EQ(n.FindChild("Size")->FindChild("z")->AsDouble(), 6.0);
    }
    {
        auto sphere = SphereShape::Make(ShapeVec3(1, 2, 3), 0.75f);
        XNode n;
        Write(n, *sphere);
        EXPECT_EQ(Names(n), (V{"Pos", "Radius"}));
        EXPECT_EQ(n.FindChild("Radius")->GetKind(), XNode::Double);
        EXPECT_EQ(n.FindChild("Radius")->AsDouble(), 0.75);
    }
    {
        auto one = CapsuleShape::Make(ShapeVec3(), ShapeVec3(0, 1, 0), 0.5f);
        auto two = CapsuleShape::Make(ShapeVec3(), ShapeVec3(0, 1, 0), 0.5f, 0.25f);
        two->useShellPositions = true;
        XNode a, b;
        Write(a, *one);
        Write(b, *two);
        // The second radius is optional and its child is left out when absent, while
        // UseShellPositions is written even though this capsule never sets it.
        EXPECT_EQ(Names(a), (V{"Pos", "Pos2", "Radius", "UseShellPositions"}));
        EXPECT_EQ(Names(b), (V{"Pos", "Pos2", "Radius", "Radius2", "UseShellPositions"}));
        EXPECT_EQ(b.FindChild("UseShellPositions")->GetKind(), XNode::Bool);
        EXPECT_TRUE(b.FindChild("UseShellPositions")->AsBool());
        EXPECT_EQ(b.FindChild("Radius2")->AsDouble(), 0.25);
        auto cyl = CylinderShape::Make(ShapeVec3(), ShapeVec3(0, 1, 0), 0.5f, 0.25f);
        XNode c;
        Write(c, *cyl);
        EXPECT_EQ(Names(c), (V{"Pos", "Pos2", "Radius", "Radius2"}));
    }
    {
        auto polygon = PolygonShape::Make();
        polygon->AddPoint(ShapeVec3(1, 2, 3));
        polygon->AddPoint(ShapeVec3(4, 5, 6));
        XNode n;
        Write(n, *polygon);
        EXPECT_EQ(Names(n), (V{"Points"}));
        XNode* pts = n.FindChild("Points");
        EXPECT_EQ(pts->GetKind(), XNode::Array);
        // List elements all share the name "v", so they have to be reached by index; a lookup by
        // name could not tell them apart.
        EXPECT_EQ(Names(*pts), (V{"v", "v"}));
        EXPECT_EQ(pts->Child(1)->FindChild("y")->AsDouble(), 5.0);
    }
    {
        auto poly = PolyhedronShape::Make();
        poly->pos = ShapeVec3(1, 2, 3);
        poly->sides = {{0.1, 0.2, 0.3, -0.4}};
        XNode n;
        Write(n, *poly);
        EXPECT_EQ(Names(n), (V{"Pos", "Sides"}));
        XNode* sides = n.FindChild("Sides");
        EXPECT_EQ(sides->GetKind(), XNode::Array);
        ASSERT_EQ(Names(*sides), (V{"v"}));
        EXPECT_EQ(Names(*sides->Child(0)), (V{"x", "y", "z", "w"}));
        // 0.1 has no exact float form, so a trip through float would come back as about
        // 0.1000000015 and fail this equality.
        EXPECT_EQ(sides->Child(0)->FindChild("x")->AsDouble(), 0.1) << "planes keep their doubles";
        EXPECT_EQ(sides->Child(0)->FindChild("w")->AsDouble(), -0.4);
    }
}

TEST(ShapeKeyedForm, NumbersThatAreNotNumericReadAsZero) {
    EnsureShapeTypes();
    auto sphere = SphereShape::Make(ShapeVec3(1, 1, 1), 2.0f);
    XNode n;
    // Has to be set before the XSer call below, which then loads the sphere from the node instead
    // of writing it.
    n.readMode = 1;
    n.AddChild("Radius")->SetString("wide");
    XNode* pos = n.AddChild("Pos");
    pos->AddChild("y")->SetString("high");
    XSer(n, *sphere);
    // The radius was 2 beforehand, so the 0 shows that the text "wide" overwrote the value and was
    // not skipped.
    EXPECT_EQ(sphere->radius, 0.0f);
    // Only y is present in the node, and its text reads as 0; x and z have no child and keep the 1
    // from construction.
    EXPECT_EQ(sphere->pos, ShapeVec3(1, 0, 1)) << "a missing component keeps its value";
}

} // namespace
} // namespace yq::scene::test
