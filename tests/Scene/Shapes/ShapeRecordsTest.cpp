// The shapes' stored forms: binary records (bytes, versions, truncations and crafted
// counts), keyed forms, and both through YQAny and through Lua values.

#include "ShapeFixture.h"

#include "Core/XFile.h"
#include "Core/XNode.h"
#include "Core/YQAny.h"

#include <cstring>
#include <functional>
#include <string>

namespace yq::scene::test {
namespace {

// Runs `write` on a fresh XFile and returns a copy of the buffer, so a test can measure, cut or
// patch a record and then read it through a separate stream.
std::string Bytes(const std::function<void(XFile&)>& write) {
    XFile f;
    write(f);
    return f.Data();
}

// Passes only if the read throws a std::runtime_error whose text matches exactly. A read that
// succeeds is reported as a failure, and another exception type is not caught here. `type` is both
// the type id asked of the reader and the label in the output.
void ExpectLoadError(const std::string& bytes, std::uint16_t type, const char* text) {
    XFile in(bytes);
    try {
        XFileReadShape(in, type);
        ADD_FAILURE() << "read " << type;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), text) << type;
    }
}

// Six planes with outward normals. A point is inside where n·p + d <= 0, so d = -0.5 bounds each
// axis to -0.5..0.5. The position is set away from zero because ShapeText leaves it out, so a lost
// `pos` has to show in a comparison of its own.
std::shared_ptr<PolyhedronShape> Cube() {
    auto p = PolyhedronShape::Make();
    p->sides = {{1, 0, 0, -0.5}, {-1, 0, 0, -0.5}, {0, 1, 0, -0.5}, {0, -1, 0, -0.5}, {0, 0, 1, -0.5}, {0, 0, -1, -0.5}};
    p->pos = ShapeVec3(1, 2, 3);
    return p;
}

// Shapes of every kind, defaults and edited ones.
std::vector<ShapePtr> Samples() {
    // Each field differs from its default and the second radius is set, so the optional part of
    // the record is exercised too.
    auto capsule = CapsuleShape::Make(ShapeVec3(1, 2, 3), ShapeVec3(4, 5, 6), 0.25f, 0.75f);
    capsule->useShellPositions = true;
    auto polygon = PolygonShape::Make();
    polygon->AddPoint(ShapeVec3(1, 2, 3));
    polygon->AddPoint(ShapeVec3(-1, 0.5f, 1e20f));
    return {BoxShape::Make(),
            BoxShape::Make(ShapeVec3(1, 2, 3), ShapeQuat(0, 0, 0.6f, 0.8f), ShapeVec3(4, 5, 6)),
            SphereShape::Make(ShapeVec3(1, 1, 1), 3.0f),
            CapsuleShape::Make(),
            capsule,
            CylinderShape::Make(ShapeVec3(), ShapeVec3(0, 1, 0), 2.0f),
            CylinderShape::Make(ShapeVec3(), ShapeVec3(0, 1, 0), 2.0f, 3.0f),
            PolygonShape::Make(),
            polygon,
            PolyhedronShape::Make(),
            Cube()};
}

// Sizes follow from the layout: a 4-byte header, 12 bytes per vector, 16 per quaternion. A box is
// 4 + 12 + 16 + 12 = 44. A capsule is 4 + 24 + 4 plus a flag byte and a shell byte = 34, or 38
// with a second radius. A cylinder has no shell byte, hence 33 and 37. A polyhedron is 4 + 12 + a
// 4-byte count = 20, plus four doubles per plane.
TEST(ShapeRecords, SizesAndRoundTrips) {
    EnsureShapeTypes();
    const struct {
        ShapePtr shape;
        std::size_t size;
    } sizes[] = {
        {BoxShape::Make(), 44},
        {SphereShape::Make(), 20},
        {CapsuleShape::Make(), 34},
        {CapsuleShape::Make(ShapeVec3(), ShapeVec3(), 1.0f, 2.0f), 38},
        {CylinderShape::Make(), 33},
        {CylinderShape::Make(ShapeVec3(), ShapeVec3(), 1.0f, 2.0f), 37},
        {PolygonShape::Make(), 8},
        {Cube(), 20 + 6 * 32},
    };
    for (const auto& s : sizes)
        EXPECT_EQ(Bytes([&](XFile& f) { XFileWriteShape(f, *s.shape); }).size(), s.size) << ShapeText(*s.shape);

    // The default box, byte for byte.
    const std::string box = Bytes([](XFile& f) { XFileWriteShape(f, *BoxShape::Make()); });
    // The header is two 16-bit values, type id then version. They are copied out with memcpy
    // because a char buffer must not be read through a pointer of another type.
    std::uint16_t head[2];
    std::memcpy(head, box.data(), 4);
    EXPECT_EQ(head[0], 715);
    EXPECT_EQ(head[1], 1);
    float fields[10];
    std::memcpy(fields, box.data() + 4, 40);
    const float expected[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}; // pos, rot x y z w, size
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(fields[i], expected[i]) << i;

    // A capsule without a second radius: flag 0, then the shell byte right after it.
    const std::string cap = Bytes([](XFile& f) { XFileWriteShape(f, *CapsuleShape::Make()); });
    // Offset 32 is 4 header bytes, two 12-byte end points and the 4-byte first radius.
    EXPECT_EQ(cap[32], 0);
    EXPECT_EQ(cap[33], 0);

    for (const ShapePtr& s : Samples()) {
        SCOPED_TRACE(ShapeText(*s));
        // Binary, directly and inside a YQAny that holds the shape.
        XFile direct;
        XFileWriteShape(direct, *s);
        // Reading starts at the front of the stream that was just written, so no second XFile is
        // needed.
        ShapePtr back = XFileReadShape(direct, s->GetType());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(ShapeText(*back), ShapeText(*s));
        // A reader that left bytes behind would shift whatever follows the shape in a larger
        // stream.
        EXPECT_EQ(direct.Remaining(), 0u);
        // ShapeText prints the effective second radius, so an unset one and one equal to the first
        // look alike. Whether it is set must be compared separately.
        if (s->GetType() == CapsuleShape::kTypeId || s->GetType() == CylinderShape::kTypeId) {
            EXPECT_EQ(dynamic_cast<ShapeSegment&>(*back).radius2.has_value(),
                      dynamic_cast<ShapeSegment&>(*s).radius2.has_value());
        }
        // The text has no `pos`, so the comparison above cannot notice a lost one.
        if (s->GetType() == PolyhedronShape::kTypeId) {
            EXPECT_EQ(static_cast<PolyhedronShape&>(*back).pos, static_cast<PolyhedronShape&>(*s).pos);
        }

        // Init fills the slot with a default shape of that type. The next line replaces it with
        // the sample, as a shared_ptr<void> made from a Shape pointer, which is why later reads
        // cast back to Shape.
        YQAny value;
        ASSERT_TRUE(value.Init(s->GetType()));
        *static_cast<std::shared_ptr<void>*>(value.GetHeapPtr()) = s;
        XFile stream;
        value.XFileWrite(stream);
        stream.Save<std::uint16_t>(0xBEEF); // a following field stays in step
        YQAny read;
        read.XFileRead(stream);
        EXPECT_EQ(stream.Load<std::uint16_t>(), 0xBEEF);
        // This has to stop the test on a mismatch, since the cast of the heap slot below relies on
        // the type id.
        ASSERT_EQ(read.GetTypeId(), s->GetType());
        auto* held = static_cast<std::shared_ptr<void>*>(read.GetHeapPtr());
        EXPECT_EQ(ShapeText(*static_cast<Shape*>(held->get())), ShapeText(*s));

        // Keyed form through the YQAny's type attribute.
        XNode node;
        node.Clear(false);
        value.XSer(node);
        // XSer takes its direction from the node: the same call that wrote the children now reads
        // them.
        node.readMode = 1;
        YQAny fromNode;
        fromNode.XSer(node);
        ASSERT_EQ(fromNode.GetTypeId(), s->GetType());
        auto* nodeHeld = static_cast<std::shared_ptr<void>*>(fromNode.GetHeapPtr());
        EXPECT_EQ(ShapeText(*static_cast<Shape*>(nodeHeld->get())), ShapeText(*s));
    }
}

// Starts from valid records and damages one thing at a time, so each expected message points at
// one check. The hand-built records further down let the count disagree with the bytes behind it.
TEST(ShapeRecords, HeadersTruncationsAndCraftedCounts) {
    EnsureShapeTypes();
    const char* kLoad = "XFile: File data load failed.";
    const std::string box = Bytes([](XFile& f) { XFileWriteShape(f, *BoxShape::Make()); });
    const std::string sphere = Bytes([](XFile& f) { XFileWriteShape(f, *SphereShape::Make()); });

    // The sphere record is also shorter than a box, yet the error names the type: the header is
    // checked before the body is read.
    ExpectLoadError(sphere, 715, "XFile: LoadTypeVer: Serializable type mismatch.");
    std::string v2 = box;
    // Byte 2 is the low byte of the version, so this turns version 1 into 2, which is refused. The
    // version 0 record below still loads.
    v2[2] = 2;
    ExpectLoadError(v2, 715, "XFile: LoadTypeVer: Serializable version mismatch.");
    std::string v0 = box;
    v0[2] = 0;
    XFile old(v0);
    EXPECT_NE(XFileReadShape(old, 715), nullptr);
    ExpectLoadError(box.substr(0, 4 + 12 + 16), 715, kLoad); // cut after the rotation
    // One byte cuts the type id in half, and three bytes cut the version in half. Both report a
    // failed load, not a mismatch.
    ExpectLoadError(box.substr(0, 1), 715, kLoad);
    ExpectLoadError(box.substr(0, 3), 715, kLoad);
    // A capsule whose flag announces a second radius that is not there.
    std::string cap = Bytes([](XFile& f) { XFileWriteShape(f, *CapsuleShape::Make()); });
    cap[32] = 1;
    // 33 bytes end right after the flag, so the four bytes of the announced radius are missing.
    ExpectLoadError(cap.substr(0, 33), 717, kLoad);

    // Counts: checked against the bytes that remain and against the cap before any
    // list is sized, so a 4-byte count cannot ask for gigabytes.
    auto polygon = [](std::uint32_t count, std::size_t pointBytes) {
        XFile f;
        f.SaveTypeVer(719, 1);
        f.Save(count);
        // The payload goes straight into the buffer, which keeps its length independent of
        // `count`.
        f.Data().append(pointBytes, '\0');
        return f.Data();
    };
    auto polyhedron = [](std::uint32_t count, std::size_t planeBytes) {
        XFile f;
        f.SaveTypeVer(720, 1);
        // Twelve bytes for `pos` come before the count in a polyhedron record.
        f.Data().append(12, '\0');
        f.Save(count);
        f.Data().append(planeBytes, '\0');
        return f.Data();
    };
    // Three points need 36 bytes and only 24 are there.
    ExpectLoadError(polygon(3, 24), 719, kLoad);
    ExpectLoadError(polygon(0xFFFFFFFFu, 36), 719, kLoad);
    // 0x40000000 * 12 is a multiple of 2^32, so a product kept in 32 bits would be 0 and pass the
    // check. The plane count 0x80000000 * 32 below wraps to 0 in the same way.
    ExpectLoadError(polygon(0x40000000u, 64), 719, kLoad);
    ExpectLoadError(polyhedron(2, 32), 720, kLoad);
    ExpectLoadError(polyhedron(0x80000000u, 64), 720, kLoad);
    XFile three(polygon(3, 36));
    auto read = std::static_pointer_cast<PolygonShape>(XFileReadShape(three, 719));
    EXPECT_EQ(read->points.size(), 3u);
    // Above the cap even when the bytes are there.
    XFile tooMany(polygon(1048577, 1048577 * 12));
    // One point over the cap of 2^20 = 1048576, with all its bytes present, so the cap alone
    // causes the error. The next record has exactly the cap and must load.
    EXPECT_THROW(XFileReadShape(tooMany, 719), std::runtime_error);
    XFile atCap(polygon(1048576, 1048576 * 12));
    EXPECT_EQ(std::static_pointer_cast<PolygonShape>(XFileReadShape(atCap, 719))->points.size(), 1048576u);
}

// A null slot must still produce a complete record, or the reader would take the following bytes
// for shape data. The byte 42 after each record shows that the stream stays in step.
TEST(ShapeRecords, AValueHoldingNoShapeWritesADefaultOne) {
    EnsureShapeTypes();
    for (std::uint16_t id = 715; id <= 720; ++id) {
        YQAny value;
        ASSERT_TRUE(value.Init(id));
        *static_cast<std::shared_ptr<void>*>(value.GetHeapPtr()) = nullptr;
        XFile out;
        value.XFileWrite(out);
        out.Save<std::uint8_t>(42);
        YQAny back;
        back.XFileRead(out);
        EXPECT_EQ(out.Load<std::uint8_t>(), 42) << id;
        ASSERT_EQ(back.GetTypeId(), id);
        // A freshly initialised value supplies the default shape that the record is compared with.
        YQAny fresh;
        ASSERT_TRUE(fresh.Init(id));
        EXPECT_EQ(ShapeText(*static_cast<Shape*>(static_cast<std::shared_ptr<void>*>(back.GetHeapPtr())->get())),
                  ShapeText(*static_cast<Shape*>(static_cast<std::shared_ptr<void>*>(fresh.GetHeapPtr())->get())));
        XNode node;
        node.Clear(false);
        value.XSer(node);
        // A default polygon has no points and may leave the node without children, so the added 1
        // lets id 719 pass with none. The other ids must write at least one child.
        EXPECT_GT(node.ChildCount() + (id == 719 ? 1u : 0u), 0u) << id;
    }
}

// Reads into shapes that already hold other values, to show what a missing or unusable key does to
// them.
TEST(ShapeRecords, KeyedReadsOfPartialNodes) {
    EnsureShapeTypes();
    auto capsule = CapsuleShape::Make(ShapeVec3(), ShapeVec3(), 1.0f, 2.0f);
    XNode none;
    none.readMode = 1;
    none.AddChild("Radius")->SetDouble(3.0);
    XSer(none, *capsule);
    // The old second radius of 2 is gone: without a "Radius2" key the read clears it, and the
    // capsule follows `radius1` again.
    EXPECT_FALSE(capsule->radius2.has_value());
    EXPECT_EQ(capsule->radius1, 3.0f);
    XNode with;
    with.readMode = 1;
    with.AddChild("Radius2")->SetDouble(4.0);
    with.AddChild("UseShellPositions")->SetString("maybe");
    capsule->useShellPositions = true;
    XSer(with, *capsule);
    EXPECT_EQ(capsule->radius2, 4.0f);
    // "maybe" is no boolean and reads as false, replacing the true set just before.
    EXPECT_FALSE(capsule->useShellPositions);

    auto polygon = PolygonShape::Make();
    polygon->AddPoint(ShapeVec3(1, 1, 1));
    XNode empty;
    empty.readMode = 1;
    XSer(empty, *polygon);
    // A node without "Points" empties the list; the earlier point is not kept.
    EXPECT_TRUE(polygon->points.empty());
    XNode points;
    points.readMode = 1;
    XNode* list = points.AddChild("Points");
    // List entries are taken whatever their name. The missing "z" reads as 0.
    XNode* p = list->AddChild("anything");
    p->AddChild("x")->SetDouble(1.5);
    p->AddChild("y")->SetDouble(2.5);
    XSer(points, *polygon);
    ASSERT_EQ(polygon->points.size(), 1u);
    EXPECT_EQ(polygon->points[0], ShapeVec3(1.5f, 2.5f, 0.0f));

    auto sphere = SphereShape::Make(ShapeVec3(0, 0, 0), 1.0f);
    XNode radius;
    radius.readMode = 1;
    radius.AddChild("Radius")->SetDouble(2.0);
    XSer(radius, *sphere);
    EXPECT_EQ(sphere->radius, 2.0f);
    EXPECT_EQ(sphere->pos, ShapeVec3(0, 0, 0));

    // Sides read as four doubles per child.
    auto poly = PolyhedronShape::Make();
    XNode sides;
    sides.readMode = 1;
    XNode* s = sides.AddChild("Sides")->AddChild("v");
    s->AddChild("x")->SetDouble(0.1);
    s->AddChild("w")->SetDouble(-0.25);
    XSer(sides, *poly);
    ASSERT_EQ(poly->sides.size(), 1u);
    // 0.1 has no exact float form, so this equality holds only if the value stays a double from
    // node to plane. The missing "y" and "z" are 0.
    EXPECT_EQ(poly->sides[0], ShapePlane(0.1, 0, 0, -0.25));
}

// Follows each shape from Lua into a YQAny, through its binary record, and back to a Lua object.
// The record yields a new shape, while copying the YQAny only adds an owner of the same one.
TEST_F(ShapeLua, YQAnyCarriesShapesToAndFromLua) {
    for (const char* expr : {"Box(Vec3(1, 2, 3))", "Capsule(Vec3(), Vec3(1, 0, 0), 0.5)", "Polyhedron({0, 0, 1, -1})"}) {
        SCOPED_TRACE(expr);
        lua::LuaRef v = Value(expr);
        YQAny any;
        ASSERT_TRUE(YQAny::FromLuaObj(any, v));
        XFile bytes;
        any.XFileWrite(bytes);
        YQAny read;
        read.XFileRead(bytes);
        lua::LuaRef back = read.PushToLua(L);
        ShapePtr a = ShapeFromLuaObject(v);
        ShapePtr b = ShapeFromLuaObject(back);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a.get(), b.get()); // a copy through the record
        EXPECT_EQ(ShapeText(*a), ShapeText(*b));
        // A copy of the value shares the shape.
        YQAny copy = any;
        EXPECT_EQ(ShapeFromLuaObject(copy.PushToLua(L)).get(), a.get());
    }
    // A Lua value of another kind is refused by a kind's slot.
    YQAny box;
    ASSERT_TRUE(box.Init(715));
    // The slot's address is kept to show that a refused conversion leaves the value alone instead
    // of clearing or reallocating it first.
    const void* before = box.GetHeapPtr();
    EXPECT_FALSE(YQTypeGetInfo(715)->fromLua(box, Value("Sphere()")));
    EXPECT_EQ(box.GetHeapPtr(), before);
    EXPECT_EQ(box.GetTypeId(), 715);
}

} // namespace
} // namespace yq::scene::test
