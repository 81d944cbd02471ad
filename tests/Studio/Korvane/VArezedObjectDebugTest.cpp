// The render object's debug views of the legacy world: object descriptions, axes and
// joints, and the accumulated primitives by kind.
#include "Studio/Korvane/VArezedObjectDebug.h"

#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/LinesObject.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/Thread/YQLog.h"
#include "game_core/LegacyObjectSetup.h"
#include "game_core/LegacyVehicleSetup.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeHead.h"
#include "Database/LayerManager.h"
#include "kqPhys/KqPhysCarProps.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"

#include "support/LegacyBodySupport.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace yq::studio {
namespace {

// The cases call the debug views of the legacy world and check what comes out: lines in the
// scene's LinesObject, texts caught by the fixture's callback, and the captured log. Lines pile up
// within a case, so a case notes Count before a call and reads from there. Object data is in world
// units, 8192 to the metre, while lines and texts are in metres. The physics world, vehicle slots,
// debug settings and log values are shared between cases, so the bodies, slots and settings a case
// puts there have to be taken back before its objects go.
void* Value(std::int32_t v) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(v)); }

// The size test has to come first: the sizes are unsigned, so with a shorter s the subtraction
// would wrap to a huge start position.
bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Every case gets a fresh fixture, and with it a new scene and an empty text list. The scene's
// text callback writes into this fixture, so a view's labels can be read right after the call that
// drew them.
class DebugViews : public ::testing::Test {
protected:
    void SetUp() override {
        scene = std::make_unique<FirstScene>(false, false);
        // The callback's third argument, an integer, is dropped; no case here can check it.
        scene->debugText = [this](const Vec3f& p, const std::string& t, std::int32_t, const std::array<std::uint8_t, 4>& c) {
            texts.push_back({p, t, c});
        };
    }
    struct Text {
        Vec3f at;
        std::string text;
        std::array<std::uint8_t, 4> colour;
    };
    LinesObject& Lines() { return *scene->GetDebugLines(); }
    std::unique_ptr<FirstScene> scene;
    std::vector<Text> texts;
};

TEST(DebugFormat, SpheresAtScaleOneAndScaled) {
    const std::int32_t s[4] = {8192, -16384, 4096, 819};
    EXPECT_EQ(FormatSphere(s, 1.0), "o(8192,-16384,4096),r819");
    // Scaled output has two decimals for the centre and six for the radius: 819 / 8192 =
    // 0.09997558, printed as 0.099976. At scale 1 the integers appear unchanged.
    EXPECT_EQ(FormatSphere(s, 1.0 / 8192.0), "o(1.00,-2.00,0.50),r0.099976");
}

TEST(DebugFormat, DescriptionsOfBareAndPhysicalObjects) {
    {
        legacy_test::LinkedBody bare("", false);
        // 0x21 sets bit 0 and bit 5. The low four bits give type 1, bits 4 and 5 give position
        // mode 2, and the bits above give second mode 0, hence "v=2:0". Bit 0x8000 is clear, hence
        // "dyn=N".
        bare.Object().flags = 0x21;
        bare.Object().physicsIndex2 = -1;
        const std::string d = DescribeLegacyObject(bare.Id(), *GetLegacySceneWorld());
        // rfind with position 0 can match only at the start, so this is a prefix test. The id is
        // given out at run time and has to be built into the expected text.
        EXPECT_EQ(d.rfind("id" + std::to_string(bare.Id()) + ": no-name", 0), 0u) << d;
        EXPECT_TRUE(EndsWith(d, "kin:none   dyn:none ")) << d;
        EXPECT_NE(d.find("  type=1, dyn=N, dyn#=-1, phcls#=-1  "), std::string::npos) << d;
        EXPECT_NE(d.find(" v=2:0  "), std::string::npos) << d;
    }
    legacy_test::LinkedBody body("crate", true);
    _ZdObj2_& o = body.Object();
    o.flags = 0x8000 | (3u << 6) | 5u;  // type 5, dynamic, position mode 0, second mode 3
    o.position[0] = 8192;
    o.position[1] = 4096;
    o.radius = 8192;
    o.physicsIndex = 2;
    // These values come back in the kin part: domain as dom=3, lastUnits as stdone=12, and the
    // sleep state and reason together as "HiVel->Awk".
    KqPhysKineticProps& k = body.Kinetics();
    k.linearVelocity[0] = 1.5f;
    k.angularVelocity[2] = -0.25f;
    k.domain = 3;
    k.lastUnits = 12;
    k.sleepState = 3;
    k.sleepReason = 2;
    _KqPhysDynamicProps& dyn = body.Dynamics();
    dyn.SetMass(5.0f);
    dyn.flags = _KqPhysDynamicProps::kInertiaDiagonal;
    // The inverse inertia is printed as stored, not inverted back. 0.125 lies exactly halfway
    // between two decimals and is rounded to the even digit, so the text shows 0.12.
    dyn.invInertia[0] = 0.5f;
    dyn.invInertia[1] = 0.25f;
    dyn.invInertia[2] = 0.125f;
    const std::string d = DescribeLegacyObject(body.Id(), *GetLegacySceneWorld());
    EXPECT_EQ(d.rfind("id" + std::to_string(body.Id()) + ": crate  type=5, dyn=Y, dyn#=", 0), 0u) << d;
    // The match stops at "tstamp=" because the time after it differs from run to run; the text
    // behind it is checked from the end instead.
    EXPECT_NE(d.find(", phcls#=2  o(1.00,0.50,0.00),r1.000000 v=0:3  kin: act=1.00(HiVel->Awk) dom=3 stdone=12 "
                     "v=(1.50,0.00,0.00) av=(0.00,0.00,-0.25) tstamp="),
              std::string::npos)
        << d;
    EXPECT_TRUE(EndsWith(d, "ms  dyn: m=5.00 it=2 i=(0.50,0.25,0.12)")) << d;
    o.flags = (o.flags & ~0x30u) | (1u << 4);  // position mode 1: taken as zero
    // The position fields still hold 8192 and 4096, so the zeros show that the mode decides and
    // not the stored values.
    EXPECT_NE(DescribeLegacyObject(body.Id(), *GetLegacySceneWorld()).find("o(0.00,0.00,0.00),r1.000000 v=1:3"),
              std::string::npos);
}

TEST_F(DebugViews, PrimitivesByKindWithOffsetsOverridesAndTheTextField) {
    // One array serves all the calls below, each taking a span of it: records 0 and 1 are a
    // segment and a box, 2 to 4 two unknown kinds and a text, 5 a sphere.
    std::vector<DebugPrimitive> p(6);
    p[0].kind = DebugPrimitive::kSegment;
    p[0].stackIndex = 2;
    p[0].colour = Colorf{0, 1, 0, 0.5f};
    // A start at the origin, a unit direction along x and a length of 8192 units: the line must
    // end at x = 1 m.
    p[0].data.line = {{0, 0, 0}, {1, 0, 0}, 8192.0f, 0.0f};
    p[1].kind = DebugPrimitive::kBox;
    p[1].stackIndex = 2;
    p[1].data.box = {{0, 0, 0}, {8192, 8192, 8192}};
    p[2].kind = 4;  // cannot be drawn
    p[3].kind = 9;
    p[4].kind = DebugPrimitive::kText;
    p[4].data.label.position[0] = 8192.0f;
    // With the whole field filled, a reader that looks for a terminator would run on into the
    // memory behind it; reading has to stop at kTextBytes.
    std::memset(p[4].data.label.text, 'x', DebugPrimitive::kTextBytes);  // no terminator
    p[5].kind = DebugPrimitive::kSphere;
    p[5].data.sphere = {{0, 0, 0}, 4096.0f};

    const std::int32_t before = Lines().Count();
    VArezedObject& ro = *scene->GetRenderObject();
    // The last vector is the offset for one stack index. Index 2 times 8192 units along y lifts
    // the segment by 2 m, while the box with the same index stays where it is.
    ro.DebugDrawAccumulatedPrimitives(std::span<const DebugPrimitive>(p.data(), 2), Colorf{1, 0, 0, -1}, nullptr, 0,
                                      Vec3f(0, 0, 0), Vec3f(0, 8192, 0));
    ASSERT_EQ(Lines().Count(), before + 1 + 12) << "one segment line and a box's twelve edges";
    LinesObject::Vertex a{}, b{};
    std::int32_t life = 0;
    ASSERT_TRUE(Lines().GetLine(before, a, b, life));
    EXPECT_EQ(a.position[1], 2.0f) << "stack index 2, step 1 m: 2 m higher";
    EXPECT_EQ(b.position[0], 1.0f);
    EXPECT_EQ(a.colour[1], 255) << "the record's own colour under a negative override alpha";
    // The record's alpha of 0.5 would have packed to 127, so 255 shows that it is not used for
    // segments.
    EXPECT_EQ(a.colour[3], 255) << "segments are opaque";
    EXPECT_EQ(life, 1);
    ASSERT_TRUE(Lines().GetLine(before + 1, a, b, life));
    EXPECT_EQ(std::min(a.position[1], b.position[1]), 0.0f) << "boxes take no offset";

    // The override wins from alpha 0 on.
    const std::int32_t mid = Lines().Count();
    ro.DebugDrawAccumulatedPrimitives(std::span<const DebugPrimitive>(p.data(), 1), Colorf{1, 0, 0, 0}, nullptr, 0,
                                      Vec3f(0, 0, 0), Vec3f(0, 0, 0));
    ASSERT_TRUE(Lines().GetLine(mid, a, b, life));
    EXPECT_EQ(a.colour[0], 255);
    EXPECT_EQ(a.colour[1], 0);

    // Kinds that cannot be drawn add nothing, every time; a text without its terminator
    // is read to its field's end.
    for (int round = 0; round < 2; ++round) {
        const std::int32_t n = Lines().Count();
        ro.DebugDrawAccumulatedPrimitives(std::span<const DebugPrimitive>(p.data() + 2, 3), Colorf{1, 1, 1, -1},
                                          nullptr, 0, Vec3f(0, 0, 0), Vec3f(0, 0, 0));
        EXPECT_EQ(Lines().Count(), n);
    }
    // Two rounds over three records leave one text each; the two unknown kinds leave neither a
    // line nor a text.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, std::string(DebugPrimitive::kTextBytes, 'x'));
    EXPECT_EQ(texts[0].at.x, 1.0f);

    // A sphere goes through the transform, then the offset.
    Mat4f m = Mat4f::Identity();
    // Row 3 of the matrix holds the translation, here 1 m along z. The same layout is used for the
    // cameras and body transforms below.
    m(3, 2) = 8192.0f;
    const std::int32_t s0 = Lines().Count();
    ro.DebugDrawAccumulatedPrimitives(std::span<const DebugPrimitive>(p.data() + 5, 1), Colorf{1, 1, 1, -1}, &m, 0,
                                      Vec3f(0, 0, 0), Vec3f(0, 0, 0));
    EXPECT_GT(Lines().Count(), s0);
}

TEST_F(DebugViews, AnObjectIsLabelledAndItsJointsDrawn) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    legacy_test::LinkedBody car("buggy");
    legacy_test::LinkedBody wheel("wheel");
    const std::int32_t group = w.AddJointGroup();
    // The joint names its two objects by id, the car first. The group itself becomes known to the
    // car only through the special property set next.
    w.jointGroups.Find(group)->AddJoint(kKqJointWheel)->SetObjects(car.Id(), wheel.Id());
    // The property's value is pointer sized, so the group index is carried in it as an integer and
    // never points at anything.
    ASSERT_EQ(car.Object().AddSpecialProps(kSpecialJointGroup, Value(group)), 0);
    VArezedObject& ro = *scene->GetRenderObject();

    const std::int32_t before = Lines().Count();
    legacy_test::LegacyLogCapture cap;
    // Detail -1 keeps collision primitives out, which is what makes the line count exact: three
    // axes for the car, one joint line and three axes for the wheel.
    ro.DebugRenderObject(car.Id(), 0, Vec3f(0, 0, 0), Vec3f(0, 0, 0), -1, true, true);
    EXPECT_EQ(Lines().Count(), before + 3 + 1 + 3) << "its axes, the joint line and the wheel's axes";
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text.rfind("id" + std::to_string(car.Id()) + ": buggy", 0), 0u);
    EXPECT_EQ(texts[0].colour, (std::array<std::uint8_t, 4>{255, 255, 0, 255}));
    const std::string joint = "j#0/1(WHEEL,p0:ch" + std::to_string(wheel.Id()) + ") in jg#" + std::to_string(group) +
                              " (p0)";
    // The newlines on both sides check that the joint has a line of its own within the label. The
    // same words must also reach the log.
    EXPECT_NE(texts[1].text.find("\n" + joint + "\n"), std::string::npos) << texts[1].text;
    EXPECT_NE(cap.Text().find(joint), std::string::npos);

    // A dead id draws nothing; the vehicle list draws its vehicles.
    ro.DebugRenderObject(987654, 0, Vec3f(0, 0, 0), Vec3f(0, 0, 0), -1, true, true);
    // No object has the id 987654, so the count stays at the two texts of the call before.
    EXPECT_EQ(texts.size(), 2u);
    GetProjCore().vehicles.slots[0].objectId = car.Id();
    ro.DebugRenderSpecialObjects(Vec3f(0, 0, 0), Vec3f(0, 0, 0));
    // The slot is freed before the checks and before car goes out of scope; the vehicle list
    // outlives this case and must not keep the id of a removed body.
    GetProjCore().vehicles.slots[0].objectId = -1;
    // Drawn through the list, the car again gives two texts, its label and the joint's, so two
    // become four.
    EXPECT_EQ(texts.size(), 4u);
    w.RemoveJointGroup(group);
}

// The lines added since `from`, their vertices in metres.
std::vector<LinesObject::Vertex> LinesSince(const LinesObject& lines, std::int32_t from) {
    std::vector<LinesObject::Vertex> out;
    // Start indices stay good only while no line expires in between, since expiry moves the last
    // line into a freed slot.
    for (std::int32_t i = from; i < lines.Count(); ++i) {
        LinesObject::Vertex a{}, b{};
        std::int32_t life = 0;
        if (lines.GetLine(i, a, b, life)) {
            // Both ends go in one after the other, so the result has twice as many entries as
            // there are lines and entries 2n and 2n + 1 belong together.
            out.push_back(a);
            out.push_back(b);
        }
    }
    return out;
}

TEST_F(DebugViews, CollisionPrimitivesStackAtTheBaseHeightOnlyWithADetail) {
    legacy_test::LinkedBody crate("crate", true, 8192);  // 1 m bounding sphere at the origin
    // One capsule of 1 m along x, 0.125 m thick: depth 1 of the hierarchy.
    Capsulef rod;
    rod.length = 8192;
    rod.radius = 1024;
    _ZdvHierarchyElm* chain = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kCapsule, nullptr, nullptr, &rod);
    legacy_test::TestObjectSetup setup;
    Sphere<float> bound;
    setup.SetObjectPrimitives(bound, crate.Id(), chain);
    // The case made this tree with Create and gives it back before anything is drawn, so chain
    // must not be used from here on.
    _ZdvHierarchyElm::FreeTree(chain);
    VArezedObject& ro = *scene->GetRenderObject();
    LegacyPhysics::LegacyDebugSettings& settings = LegacyPhysics::DebugSettings();
    // settings refers to the one shared settings object and saved is a copy of it. It is written
    // back at the end, or the heights set here would shift the drawings of later cases.
    const LegacyPhysics::LegacyDebugSettings saved = settings;
    settings.baseHeight = 3.0f;
    settings.levelHeight = 0.5f;

    struct Case {
        const char* name;
        std::int32_t detail;
        bool drawsPrimitives;
    };
    // Detail -1 must add no line whatever: with both switches off as well, not even the axes
    // appear. Details 0 and 2 both draw the sphere and the capsule.
    for (const Case& c : {Case{"no detail", -1, false}, Case{"detail 0", 0, true}, Case{"detail 2", 2, true}}) {
        SCOPED_TRACE(c.name);
        const std::int32_t before = Lines().Count();
        ro.DebugRenderObject(crate.Id(), 0, Vec3f(0, 0, 0), Vec3f(0, 0, 0), c.detail, false, false);
        const auto added = LinesSince(Lines(), before);
        EXPECT_EQ(!added.empty(), c.drawsPrimitives);
        // The bounding sphere (depth 0, white) sits at the base height; the capsule
        // (depth 1, blue from the depth palette) one level height above it.
        int white = 0, blue = 0;
        for (const auto& v : added) {
            if (v.colour[0] == 255 && v.colour[1] == 255 && v.colour[2] == 255) {
                ++white;
                // The raised sphere is centred on (0, 3, 0), so y is taken relative to 3 before
                // the distance is compared with the 1 m radius.
                EXPECT_NEAR(std::hypot(v.position[0], v.position[1] - 3.0f, v.position[2]), 1.0f, 0.01f);
            } else if (v.colour[0] == 0 && v.colour[1] == 0 && v.colour[2] == 255) {
                ++blue;
                // Depth 1 lies at 3.0 + 1 * 0.5 = 3.5 m. The capsule is 1024 / 8192 = 0.125 m
                // thick to either side, and the limit of 0.126 leaves room for rounding. Along x
                // the round ends add the same to the 0 to 1 m of the rod.
                EXPECT_NEAR(v.position[1], 3.5f, 0.126f);
                EXPECT_GE(v.position[0], -0.126f);
                EXPECT_LE(v.position[0], 1.126f);
            } else {
                // A vertex in a third colour fails at once, so a primitive drawn at another depth
                // or with a wrong palette entry cannot pass unnoticed.
                ADD_FAILURE() << "a line in neither colour";
            }
        }
        EXPECT_EQ(white > 0, c.drawsPrimitives);
        EXPECT_EQ(blue > 0, c.drawsPrimitives);
    }
    // Without per-level colours the hierarchy takes the one colour of the primitives.
    settings.perLevelColours = false;
    const std::int32_t before = Lines().Count();
    ro.DebugRenderObject(crate.Id(), 0, Vec3f(0, 0, 0), Vec3f(0, 0, 0), 0, false, false);
    int green = 0;
    for (const auto& v : LinesSince(Lines(), before)) {
        EXPECT_FALSE(v.colour[0] == 0 && v.colour[1] == 0 && v.colour[2] == 255) << "no depth palette";
        // The comparison counts as 0 or 1, so this adds up the green vertices.
        green += v.colour[0] == 0 && v.colour[1] == 255 && v.colour[2] == 0;
    }
    EXPECT_GT(green, 0);
    settings = saved;
}

TEST_F(DebugViews, TheVehicleListIsDrawnAtTheScenesDebugDetail) {
    // The bodies are held by pointer, so growing the vector does not move them, and they stay
    // alive as long as the slots carry their ids.
    std::vector<std::unique_ptr<legacy_test::LinkedBody>> cars;
    _VehicleMan& vehicles = GetProjCore().vehicles;
    for (int i = 0; i < _VehicleMan::kSlotCount; ++i) {
        cars.push_back(std::make_unique<legacy_test::LinkedBody>(("car" + std::to_string(i)).c_str()));
        vehicles.slots[i].objectId = cars.back()->Id();
    }
    VArezedObject& ro = *scene->GetRenderObject();
    struct Case {
        std::int32_t detail;
        bool primitives;
    };
    for (const Case& c : {Case{-1, false}, Case{0, true}}) {
        texts.clear();
        // DebugRenderSpecialObjects has no detail argument; it takes the detail from the scene,
        // which is what this case checks.
        scene->collisionDebug.detail = c.detail;
        const std::int32_t before = Lines().Count();
        ro.DebugRenderSpecialObjects(Vec3f(0, 0, 0), Vec3f(0, 0, 0));
        // Every vehicle labelled; its bounding sphere only at a detail of 0 or more.
        EXPECT_EQ(texts.size(), std::size_t(_VehicleMan::kSlotCount)) << c.detail;
        // Without primitives a vehicle adds no more than its three axis lines. Any count above
        // three for each slot therefore means that bounding spheres were drawn.
        EXPECT_EQ(Lines().Count() - before > 3 * _VehicleMan::kSlotCount, c.primitives) << c.detail;
    }
    // All slots are emptied while the bodies still exist, since cars destroys them on leaving the
    // case.
    for (auto& slot : vehicles.slots) slot.objectId = -1;
    scene->collisionDebug.detail = 0;
}

TEST_F(DebugViews, WheelSpheresAndWheelPartsOfAVehicle) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    legacy_test::LinkedBody hull("buggy");
    // The empty name is deliberate: the label expected below is the "no-wheel-name" used in its
    // place.
    legacy_test::LinkedBody wheel("");
    Mat4f at = Mat4f::Identity();
    at(3, 0) = 2.0f * 8192.0f;  // 2 m along x
    ASSERT_TRUE(wheel.SetTransform(at));
    LegacyPhysics::LegacyVehicleSetup setup(*GetLegacySceneWorld(), w);
    setup.MakeCar(hull.Id(), 1.0f);
    // The joint group has to exist before the wheel is attached, and the car data is looked up
    // only after that, when wheel 0 is filled in.
    setup.EnsureJointGroup(hull.Id(), true);
    ASSERT_EQ(setup.AttachLegacyObjectAsWheel(hull.Id(), wheel.Id()), 0);
    _KqPhysCarProps* car = setup.FindCarProps(hull.Id());
    ASSERT_NE(car, nullptr);
    // This radius is in metres, unlike the object radii above: the sphere is checked at 0.5 m and
    // the log shows 0.50.
    car->wheels[0].outerRadius = 0.5f;

    VArezedObject& ro = *scene->GetRenderObject();
    LegacyPhysics::LegacyDebugSettings& settings = LegacyPhysics::DebugSettings();
    const LegacyPhysics::LegacyDebugSettings saved = settings;
    settings.baseHeight = 3.0f;  // above every axis line (at most 1 m long)
    struct Case {
        const char* name;
        bool wheels;
        bool drawText;
    };
    // The three rows separate the two switches: the wheel setting controls the sphere and its log
    // entry, drawText the magenta line and the label.
    for (const Case& c : {Case{"wheels off", false, true}, Case{"wheels on", true, true}, Case{"no text", true, false}}) {
        SCOPED_TRACE(c.name);
        settings.wheels = c.wheels;
        texts.clear();
        legacy_test::LegacyLogCapture cap;
        const std::int32_t before = Lines().Count();
        ro.DebugRenderObject(hull.Id(), 0, Vec3f(0, 0, 0), Vec3f(0, 0, 0), -1, c.drawText, false);
        const auto added = LinesSince(Lines(), before);
        // The red sphere of the wheel: 0.5 m about the wheel raised by the base height
        // (the x axes are red too, but lie at the ground).
        int red = 0, magenta = 0;
        for (std::size_t i = 0; i < added.size(); ++i) {
            const auto& v = added[i];
            // The sphere spans y 2.5 to 3.5 m, so the limit of 2 m keeps all of it and leaves out
            // the red axes, which end at 1 m or below.
            if (v.colour[0] == 255 && v.colour[1] == 0 && v.colour[2] == 0 && v.position[1] > 2.0f) {
                ++red;
                EXPECT_NEAR(std::hypot(v.position[0] - 2.0f, v.position[1] - 3.0f, v.position[2]), 0.5f, 0.01f);
            }
            if (v.colour[0] == 255 && v.colour[1] == 0 && v.colour[2] == 255) ++magenta;
        }
        EXPECT_EQ(red > 0, c.wheels);
        // Vertices are counted, so 2 means a single line. It depends on the text switch and not on
        // the wheel setting.
        EXPECT_EQ(magenta, c.drawText ? 2 : 0) << "one line from the body to the wheel part";
        // The log gives the wheel's own position, (2, 0, 0), without the base height that lifts
        // the drawn sphere.
        EXPECT_EQ(cap.Text().find("{cldee (2.00,0.00,0.00),0.50} ") != std::string::npos, c.wheels) << cap.Text();
        bool labelled = false;
        for (const Text& t : texts) labelled = labelled || t.text == "no-wheel-name";
        EXPECT_EQ(labelled, c.drawText);
    }
    settings = saved;
    w.RemoveJointGroup(setup.FindJointGroup(hull.Id(), hull.Id(), false));
}

// A collection whose finest level holds three blocks and the next one block; coarser
// levels exist and are empty.
class CollectionTools : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the case's body from running, so the cases may rely on volume and
    // on at least three levels: the finest, the next and an empty one.
    void SetUp() override {
        layers = database::LayerManager::CreateInMemory(13);
        head = std::make_unique<volume::_KqVPlotterHead>(0);
        head->SetLodParams(0, 1, 0, -1);
        ASSERT_EQ(head->Init(0, nullptr, layers.get(), "c"), 0);
        ASSERT_EQ(head->PrepareStandardLayers(0), 0);
        ASSERT_GE(head->GetViewCount(), 3);
        volume = layers->GetLayer(head->GetSlot(0));
    }
    // The blocks are what the limits count. The three z values fall into three separate blocks of
    // level 0, and the lone voxel of level 1 lies far off in x, so a box shows which levels went
    // into it.
    void Fill() {
        volume->GetLod(0)->SetVoxel({5, 9, 20});
        volume->GetLod(0)->SetVoxel({5, 9, 60});
        volume->GetLod(0)->SetVoxel({5, 9, 100});
        volume->GetLod(1)->SetVoxel({400, 8, 20});
        ASSERT_EQ(volume->GetLod(0)->GetBtCount(), 3u);
        ASSERT_EQ(volume->GetLod(1)->GetBtCount(), 1u);
    }
    // The head is initialised with this manager, and volume points into it. Members are destroyed
    // in reverse order, so layers, declared first, outlives the head.
    std::unique_ptr<database::LayerManager> layers;
    std::unique_ptr<volume::_KqVPlotterHead> head;
    database::Layer* volume = nullptr;
};

TEST_F(CollectionTools, TheBoxStartsWhereTheLevelsGrowPastTheLimit) {
    Fill();
    const std::int32_t last = head->GetViewCount() - 1;
    struct Case {
        const char* name;
        std::int32_t limit;
        std::int32_t first;
    };
    // The levels hold 3, 1, 0 and so on blocks. A limit of 5 is above them all, so the box starts
    // at level 0. A limit of 2 is passed by the 3 of level 0 but not by the 1 of level 1, so it
    // starts there. 0 switches the limit off rather than allowing no blocks, and -1 leads to the
    // last level.
    for (const Case& c : {Case{"no limit", 0, 0}, Case{"above every level", 5, 0}, Case{"the finest level too big", 2, 1},
                          Case{"only the empty levels fit", -1, last}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CollectionBoxFirstLevel(*head, c.limit), c.first);
        std::int32_t box[6];
        GetCollectionAABBi(box, *head, true, false, c.limit, false);
        // The expected box comes from the head itself, over the levels from the chosen first one
        // to the last. The array holds the three minima and then the three maxima, so box[3] is
        // maxX and box[5] is maxZ.
        const volume::Box3 want = head->GetContentAABBDcFast(c.first, last, true, nullptr, false);
        EXPECT_EQ(box[0], want.minX);
        EXPECT_EQ(box[3], want.maxX);
        EXPECT_EQ(box[5], want.maxZ);
    }
    // The finest level's blocks reach z 101; from level 1 on only the far block counts.
    std::int32_t all[6], coarse[6];
    GetCollectionAABBi(all, *head, true, false, 0, false);
    GetCollectionAABBi(coarse, *head, true, false, 2, false);
    EXPECT_EQ(all[0], 5);
    // The upper bound lies one past the last voxel: z 100 gives 101.
    EXPECT_EQ(all[5], 101);
    EXPECT_GE(coarse[0], 400);
    EXPECT_LT(coarse[5], 101);
}

TEST_F(CollectionTools, TheVerboseBoxReportsInMetresOrWarnsWhenEmpty) {
    {
        legacy_test::LegacyLogCapture cap;
        std::int32_t box[6];
        GetCollectionAABBi(box, *head, false, true, 0, true);
        // An empty collection gives an inverted box, its maximum below its minimum, and the call
        // returns no status that is read here. Whoever uses the box has to test for this before
        // taking its size.
        EXPECT_LT(box[3], box[0]);
        EXPECT_EQ(cap.Text(), "Calculating geometry AABB of a collection (voxel DB)..\n"
                              "Warning: Failed to calculate approximate geometry AABB of collection (voxel DB)\n");
    }
    volume->GetLod(0)->SetVoxel({8192, 16384, -8192});
    legacy_test::LegacyLogCapture cap;
    std::int32_t box[6];
    // The upper bounds are one unit further on, 8193, 16385 and -8191, but divided by 8192 and cut
    // to two decimals they print the same as the lower ones.
    GetCollectionAABBi(box, *head, true, false, 0, true);
    EXPECT_EQ(cap.Text(), "Calculating geometry AABB of a collection (voxel DB)..\n"
                          "Approximate geometry AABB of collection (voxel DB) is 1.00,2.00,-1.00..1.00,2.00,-1.00[m]\n");
}

TEST_F(CollectionTools, MaterialMaskLinesAndTheirPeriod) {
    Fill();
    const std::uint32_t levels = volume->GetLodCount();
    std::string want = "c/volume: ";
    const char* counts[5] = {"3 ", "1 ", "0 ", "0 ", "0 "};
    // The line has five columns however many levels there are. A level that exists shows its block
    // count, even 0, and a missing one shows "?".
    for (std::uint32_t l = 0; l < 5; ++l) want += l < levels ? counts[l] : "? ";
    EXPECT_EQ(MaterialMaskLine(layers.get(), "c/volume"), want + "\n");
    // An unknown name and a null manager both give the full line of question marks instead of
    // failing, so the caller needs no check of its own.
    EXPECT_EQ(MaterialMaskLine(layers.get(), "no such mask"), "no such mask: ? ? ? ? ? \n");
    EXPECT_EQ(MaterialMaskLine(nullptr, "c/volume"), "c/volume: ? ? ? ? ? \n");

    struct Step {
        std::int32_t period;
        std::int64_t now;
        bool prints;
    };
    // PrintMaterialMask keeps the time of its last print in this variable. The steps share it, so
    // their order matters; the negative start means that nothing has been printed yet.
    std::int64_t last = -1;
    legacy_test::LegacyLogCapture cap;
    // With period 100, time 0 prints although only 1 has passed since -1, 50 is too early, 100 is
    // exactly due, and 150 is only 50 later. Time 10 lies before the last print at 100: a clock
    // that ran backwards prints at once instead of staying silent until it catches up. Periods of
    // 0 and -1 print nothing.
    const Step steps[] = {{-1, 0, false}, {0, 0, false},     {100, 0, true},  {100, 50, false},
                          {100, 100, true}, {100, 150, false}, {100, 10, true}, {-1, 5000, false}};
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "period " << s.period << " at " << s.now);
        const std::size_t before = cap.Count("bronze mask: ");
        EXPECT_EQ(PrintMaterialMask(layers.get(), "bronze mask", s.period, s.now, last), s.prints);
        EXPECT_EQ(cap.Count("bronze mask: "), before + (s.prints ? 1 : 0));
    }
}

// Only the kind and the distance vary; the other fields are fixed so that the report can be
// compared word for word. The CPU time is in seconds: 0.0025 appears as 2.500ms.
YQRendVolume::CDResult ProbeResult(std::int32_t kind, double dist) {
    YQRendVolume::CDResult r;
    r.kind = kind;
    r.dist = dist;
    r.entityId = 7;
    r.voxelMSDP = 12;
    r.ratomPos.x = 1;
    r.ratomPos.y = 2;
    r.ratomPos.z = 3;
    r.cpuTime = 0.0025;
    return r;
}

TEST(CollisionProbes, ResultsReportOnlyWhenTheyMoveAbruptly) {
    struct Step {
        const char* name;
        bool depth;
        std::int32_t kind;
        double value;
        const char* text;  // null: no report
        std::uint16_t colour;
    };
    // A change is measured against the step just before: 8192 to 8600 is 4.98 % and stays quiet,
    // 8600 to 9100 is 5.8 % and reports. In metres these are 1.000, 1.050 and 1.111. Colour 13
    // goes with a changed status and 14 with a jump of the value alone.
    const Step segment[] = {
        {"both start at 0: a miss at 0 is stable", false, 0, 0.0, nullptr, 0},
        {"a hit", false, 3, 8192.0, "\n!!!\nCD result changed abruptly: status: 0->3 t:0.000->1.000 ent=7 @vx_msdp=12 "
                                    "@(1,2,3) took 2.500ms\n!!!\n", 13},
        {"within 5 %", false, 3, 8600.0, nullptr, 0},
        {"the value jumps", false, 3, 9100.0, "\n!!!\nCD result changed abruptly: status: 3->3 t:1.050->1.111 ent=7 "
                                              "@vx_msdp=12 @(1,2,3) took 2.500ms\n!!!\n", 14},
    };
    // With the depth flag set, the first result has nothing to differ from, so 100 gives no report
    // where the segment table would compare it with 0. From 100 to 104 is 4 %. The loss of contact
    // has an empty text because its value, -1e34, is not worth spelling out.
    const Step capsule[] = {
        {"the first result is its own previous", true, 3, 100.0, nullptr, 0},
        {"a small change", true, 3, 104.0, nullptr, 0},
        {"deeper", true, 3, 8192.0, "\n!!!\nCD result changed abruptly: status: 3->3 depth:0.013->1.000 ent=7 "
                                    "@vx_msdp=12 @(1,2,3) took 2.500ms\n!!!\n", 14},
        {"contact lost", true, 0, -1e34, "", 13},
        {"out of contact the value is not compared", true, 0, 5.0, nullptr, 0},
    };
    for (const auto& table : {std::span<const Step>(segment), std::span<const Step>(capsule)}) {
        // Each table starts from a fresh state, since what the first step reports depends on
        // nothing having been seen before.
        CDProbeState state;
        for (const Step& s : table) {
            SCOPED_TRACE(s.name);
            const auto report = CompareCDProbe(state, ProbeResult(s.kind, s.value), s.value, s.depth);
            ASSERT_EQ(report.has_value(), s.text != nullptr);
            if (report) {
                // An empty expected text means that a report must come but its wording is left
                // open; only the colour is then checked.
                if (*s.text) {
                    EXPECT_EQ(report->text, s.text);
                }
                EXPECT_EQ(report->colour, s.colour);
            }
            // The state takes over the new result even when nothing is reported. A slow drift in
            // small steps therefore never adds up to a report.
            EXPECT_EQ(state.status, s.kind);
            EXPECT_EQ(state.value, s.value);
        }
    }
}

TEST_F(DebugViews, ProbesOverAnEmptyWorldDrawTheirGridAndReportOnce) {
    VArezedObject& ro = *scene->GetRenderObject();
    Mat4f camera = Mat4f::Identity();
    camera(3, 1) = 8192.0f * 10.0f;
    // Both states live outside the loop, so the second run is compared with the first. In the same
    // empty world it finds the same and stays quiet.
    CDProbeState grid, capsule;
    legacy_test::LegacyLogCapture cap;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::int32_t before = Lines().Count();
        const YQRendVolume::CDResult r = TestVVCDSystem(ro.renderer, camera, &Lines(), grid);
        EXPECT_NE(r.kind, YQRendVolume::CD_COLLISION);
        const auto added = LinesSince(Lines(), before);
        // Two vertices for each segment. A hit would add a star to the lines, so the exact number
        // also shows that nothing was met.
        ASSERT_EQ(added.size(), 800u) << "400 segments, no star";
        for (const auto& v : added) EXPECT_EQ(v.colour[2], 255) << "blue: nothing met";
        // The first probe: 10 columns left, 10 rows back, 6 m ahead, 1 m up, 1 m long.
        EXPECT_NEAR(added[0].position[0], -3.5f, 1e-4f);
        // The camera is 10 m up and the probe starts 1 m above it, at 11; it ends 1 m lower, at
        // 10.
        EXPECT_NEAR(added[0].position[1], 11.0f, 1e-4f);
        EXPECT_NEAR(added[0].position[2], -3.5f - 6.0f, 1e-4f);
        EXPECT_NEAR(added[1].position[1], 10.0f, 1e-4f);
        // The capsule probe draws into the same lines object, but only after the grid's lines were
        // read, so the count above is not affected.
        TestVVCDSystemCapsule(ro.renderer, camera, &Lines(), capsule);
    }
    // The grid's first run moves away from the zero it starts from; the capsule compares
    // its first run with itself; nothing touches.
    EXPECT_EQ(cap.Count("CD result changed abruptly"), 1u) << cap.Text();
    EXPECT_EQ(cap.Count(" touching? "), 0u);
}

// The renderer's report defaults are what the developer probes copy into their query
// parameters: with "Dev/Collisions/PrintVVCDResult" on, each probe's result is printed
// (the first qualifying result of each query kind passes the interval).
TEST_F(DebugViews, ProbesPrintTheirResultWhileTheSettingAsksForIt) {
    VArezedObject& ro = *scene->GetRenderObject();
    YQLog& log = YQLog::Get();
    log.SetValue("Dev/Collisions/PrintVVCDResult", 1.0f);
    // Setting the log value alone changes nothing in the renderer; it takes effect when the
    // settings are read again. The same pair of calls switches it off below.
    ro.UpdateSettingsFromUi();
    Mat4f camera = Mat4f::Identity();
    camera(3, 1) = 8192.0f * 10.0f;
    CDProbeState grid, capsule;
    std::size_t gridPrints = 0, capsulePrints = 0;
    {
        legacy_test::LegacyLogCapture cap;
        // The capsule and the grid are captured in separate scopes, so each count belongs to one
        // probe alone.
        TestVVCDSystemCapsule(ro.renderer, camera, &Lines(), capsule);
        capsulePrints = cap.Count("Collision detection: result=None  dist=N/A  entityId=-1  voxelMSDP=-1  "
                                  "CPU-thread-time=");
    }
    {
        legacy_test::LegacyLogCapture cap;
        TestVVCDSystem(ro.renderer, camera, &Lines(), grid);
        gridPrints = cap.Count("Collision detection: result=None  dist=N/A  entityId=-1  voxelMSDP=-1  "
                               "CPU-thread-time=");
    }
    log.SetValue("Dev/Collisions/PrintVVCDResult", 0.0f);
    ro.UpdateSettingsFromUi();
    EXPECT_EQ(capsulePrints, 1u) << "the capsule probe's miss is printed";
    // The grid makes many queries but prints are limited by an interval, so only the first one is
    // certain.
    EXPECT_GE(gridPrints, 1u) << "the grid's first miss is printed";
}

TEST_F(DebugViews, TheDistanceQueryRunsEveryUpdateWithItsDefaults) {
    VArezedObject& ro = *scene->GetRenderObject();
    YQLog& log = YQLog::Get();
    ro.viewCamera.position = Vec3f(8192.0f, 16384.0f, 0.0f);
    ro.viewCamera.angles = Vec3f(0.0f, 0.0f, 0.0f);
    ro.viewCamera.source = 1;
    // This case runs before any other sets the query's values.
    ASSERT_TRUE(std::isnan(log.GetValue("DistQuery_SphereR", std::nanf(""))));
    ASSERT_TRUE(std::isnan(log.GetValue("DistQuery_FwdPos", std::nanf(""))));
    ro.UpdateDistanceQuery();
    const YQRendVolume::VVDistanceQuery& q = ro.renderer.distanceQuery;
    // Defaults: forward 0 m, radius 30 m, second point 15 world units ahead, smallest node 0.
    EXPECT_EQ(q.radius, 30.0f * 8192.0f);
    EXPECT_EQ(q.smallestNode, 0.0f);
    const Mat4f camera = ro.ViewCameraMatrix();
    for (int k = 0; k < 3; ++k) {
        // Row 3 of the camera matrix is its position and row 2 points backwards, so going ahead
        // means subtracting row 2. The forward distance is 0 by default, which leaves the point at
        // the camera.
        EXPECT_NEAR(q.point[k], camera(3, k), 1.0f) << k;
        EXPECT_NEAR(q.second[k], camera(3, k) - 15.0f * camera(2, k), 0.01f) << k;
    }
    EXPECT_EQ(log.GetValue("DistQueryRes_Valid", -1.0f), 0.0f) << "an empty world has no surface";
    // With no surface found, the published distance is the search radius in metres. The default of
    // -1 would show up if nothing had been published.
    EXPECT_EQ(log.GetValue("DistQueryRes_Dist", -1.0f), 30.0f);
}

TEST_F(DebugViews, TheDistanceQueryFollowsItsValuesAndPublishesItsResult) {
    VArezedObject& ro = *scene->GetRenderObject();
    YQLog& log = YQLog::Get();
    ro.viewCamera.position = Vec3f(8192.0f, 16384.0f, 0.0f);
    ro.viewCamera.angles = Vec3f(0.0f, 0.0f, 0.0f);
    ro.viewCamera.source = 1;
    // Radius and forward distance are given in metres and scaled by 8192 for the query: 2 becomes
    // 16384 units.
    log.SetValue("DistQuery_SphereR", 2.0f);
    log.SetValue("DistQuery_FwdPos", 3.0f);
    log.SetValue("DistQuery_ShowNode", 1.0f);
    const std::int32_t before = Lines().Count();
    ro.UpdateDistanceQuery();
    const YQRendVolume::VVDistanceQuery& q = ro.renderer.distanceQuery;
    EXPECT_EQ(q.radius, 2.0f * 8192.0f);
    // The point lies 3 m ahead of the camera along its view direction.
    const Mat4f camera = ro.ViewCameraMatrix();
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(q.point[k], camera(3, k) - 3.0f * 8192.0f * camera(2, k), 1.0f) << k;
    EXPECT_EQ(log.GetValue("DistQueryRes_Valid", -1.0f), 0.0f) << "an empty world has no surface";
    // Again the radius stands in for the missing distance, now the 2 m set above, so the result
    // follows the setting and is not a fixed 30.
    EXPECT_EQ(log.GetValue("DistQueryRes_Dist", -1.0f), 2.0f);
    // Shown: the marker box and the line down (nothing found, so no node).
    EXPECT_GT(Lines().Count(), before);
    log.SetValue("DistQuery_ShowNode", 0.0f);
}

TEST_F(DebugViews, TheUpdateRunsTheProbesWhileTheirValuesAreOn) {
    VArezedObject& ro = *scene->GetRenderObject();
    YQLog& log = YQLog::Get();
    // The update reaches its debug tools only with something to draw.
    const std::int32_t source = ro.renderer.CreateSource();
    const std::int32_t entity = ro.renderer.CreateEntity(source, -1);
    ASSERT_GE(entity, 0);
    legacy_test::LegacyLogCapture cap;
    // Log values last from case to case, so both switches are put to 0 first; the update after
    // that gives the quiet state the later counts build on.
    log.SetValue("Dev/Collisions/TestVVCDSystem", 0.0f);
    log.SetValue("Dev/Collisions/TestVVCDSystemCapsule", 0.0f);
    ASSERT_TRUE(ro.UpdateScene(0));
    EXPECT_EQ(cap.Count("CD result changed abruptly"), 0u);
    const std::int32_t before = Lines().Count();
    log.SetValue("Dev/Collisions/TestVVCDSystem", 1.0f);
    ASSERT_TRUE(ro.UpdateScene(0));
    EXPECT_EQ(cap.Count("CD result changed abruptly"), 1u) << "the grid moves off its zero once";
    EXPECT_GE(Lines().Count() - before, 400) << "the grid's 400 segments";
    // The grid is switched off before the capsule is switched on, so a further report could come
    // only from the capsule.
    log.SetValue("Dev/Collisions/TestVVCDSystem", 0.0f);
    log.SetValue("Dev/Collisions/TestVVCDSystemCapsule", 1.0f);
    ASSERT_TRUE(ro.UpdateScene(0));
    EXPECT_EQ(cap.Count("CD result changed abruptly"), 1u) << "the capsule compares its first run with itself";
    log.SetValue("Dev/Collisions/TestVVCDSystemCapsule", 0.0f);
    // The entity was made from the source, so it is removed first.
    ro.renderer.RemoveEntity(entity);
    ro.renderer.RemoveSource(source);
}

// The scene's update draws the physics' two accumulated lists, the first first, each record
// in its own colour and without offsets, and empties only the first; the vehicles are
// drawn only under the collision-primitive switch.
TEST_F(DebugViews, TheSceneUpdateDrawsThePhysicsListsAndEmptiesOnlyTheFirst) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    const std::int32_t lo[3] = {8192, 0, 0}, hi[3] = {16384, 16384, 8192};
    // The second list is filled before the first on purpose: if the red box still comes out first,
    // the order follows the lists and not the time of adding.
    ASSERT_EQ(w.debugPrimitives[1].AddBox(lo, hi, blue, false, false), 0);
    ASSERT_EQ(w.debugPrimitives[0].AddBox(lo, hi, red, false, false), 0);
    // It sits between the box and the sphere, so the sphere's lines show that a record without
    // geometry is passed over and does not end the list.
    w.debugPrimitives[0].items.push_back(CDDebugPrimitive{});  // kind 0 carries no geometry
    // The call returns the record's index: the box is 0, the empty record 1 and the sphere 2.
    ASSERT_EQ(w.debugPrimitives[0].AddSphere(Sphere<int>{{-8192, 0, 0}, 4096}, red, -1, false), 2);
    legacy_test::LinkedBody car("car");
    GetProjCore().vehicles.slots[0].objectId = car.Id();
    scene->collisionDebug.detail = -1;

    scene->FrameStart();
    // The count is taken after FrameStart, so whatever the frame start does to older lines cannot
    // shift the indices used below.
    const std::int32_t before = Lines().Count();
    scene->Update();
    const std::int32_t after = Lines().Count();
    ASSERT_GT(after - before, 24) << "two boxes and a sphere";
    LinesObject::Vertex a{}, b{};
    std::int32_t life = 0;
    // Both boxes at their corners (metres): x 1..2, y 0..2, z 0..1, lifetime 1.
    auto expectBox = [&](std::int32_t first, std::uint8_t r, std::uint8_t bl) {
        float min[3] = {1e9f, 1e9f, 1e9f}, max[3] = {-1e9f, -1e9f, -1e9f};
        for (std::int32_t i = first; i < first + 12; ++i) {
            ASSERT_TRUE(Lines().GetLine(i, a, b, life));
            EXPECT_EQ(life, 1);
            EXPECT_EQ(a.colour[0], r);
            EXPECT_EQ(a.colour[2], bl);
            for (int k = 0; k < 3; ++k) {
                min[k] = std::min({min[k], a.position[k], b.position[k]});
                max[k] = std::max({max[k], a.position[k], b.position[k]});
            }
        }
        EXPECT_EQ(min[0], 1.0f);
        EXPECT_EQ(max[0], 2.0f);
        EXPECT_EQ(min[1], 0.0f);
        EXPECT_EQ(max[1], 2.0f);
        EXPECT_EQ(min[2], 0.0f);
        EXPECT_EQ(max[2], 1.0f);
    };
    // The first list's box opens the new lines and the second list's box closes them, which leaves
    // everything between to the sphere.
    expectBox(before, 255, 0);
    expectBox(after - 12, 0, 255);
    // Between them the sphere: red, lifetime 50, within its 0.5 m about (-1, 0, 0).
    for (std::int32_t i = before + 12; i < after - 12; ++i) {
        ASSERT_TRUE(Lines().GetLine(i, a, b, life));
        EXPECT_EQ(life, 50);
        EXPECT_EQ(a.colour[0], 255);
        // The centre -8192 is x = -1 m and the radius 4096 is 0.5 m; adding 1 to x moves the
        // centre to the origin. The small extra allows for rounding.
        EXPECT_LE(std::hypot(a.position[0] + 1.0f, a.position[1], a.position[2]), 0.5f + 1e-4f);
    }
    EXPECT_TRUE(texts.empty()) << "the switch is off: no vehicle drawn";
    EXPECT_TRUE(w.debugPrimitives[0].items.empty());
    // The second list is left for its owner to empty, so its box is drawn again by the update
    // below.
    ASSERT_EQ(w.debugPrimitives[1].items.size(), 1u);

    // The next frame draws the second list again, and the switch adds the vehicle's label.
    scene->collisionDebug.showPrimitives = true;
    const std::int32_t next = Lines().Count();
    scene->Update();
    scene->collisionDebug.showPrimitives = false;
    // At least twelve and not exactly: the vehicle, now switched on, adds lines of its own after
    // the box.
    ASSERT_GE(Lines().Count() - next, 12);
    // The first list is empty by now, so the blue box starts right at the first new line.
    expectBox(next, 0, 255);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text.rfind("id" + std::to_string(car.Id()) + ": car", 0), 0u) << texts[0].text;

    // The list belongs to the shared physics world and no update empties it, so it is cleared
    // here; the slot is freed while car still exists.
    w.debugPrimitives[1].items.clear();
    GetProjCore().vehicles.slots[0].objectId = -1;
    scene->collisionDebug.detail = 0;
}

} // namespace
} // namespace yq::studio
