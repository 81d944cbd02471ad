// World-cell collidees: legacy objects from the object set-up whose world volume is a
// voxel segment over an occupancy layer in a collection slot of the legacy world. Free
// probes, collider objects of each form and rays meet the layer's voxels through the
// collidee cases 12 to 15 (gate volume first), with hand-computed contacts.

#include "game_core/LegacyObjectSetup.h"
#include "kqPhys/KqCDPrim.h"
#include "kqPhys/KqCDVSegm.h"
#include "kqPhys/KqPhysCDReport.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacyScene/LegacyObjCD.h"
#include "kqRendScene/LegacyScene/SceneCell.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/TCont.h"
#include "support/VoxelSegmentSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using LegacyPhysics::LegacyObjectSetup;

// The set-up with its volume-slot step reachable: the test gives an object a voxel
// segment, which nothing in the set-up makes.
class CellSetup : public LegacyObjectSetup {
public:
    using LegacyObjectSetup::AddCDClass;
    using LegacyObjectSetup::LegacyObjectSetup;
};

// The order matches the kind values: gate g gives collidee case 12 + g, so kSceneSphere is 12 and
// kBox is 15.
enum Gate { kSceneSphere, kSphereSet, kCapsuleSet, kBox };

// Holds a legacy world, a physics world and the set-up that works on both. Ground() builds the
// voxel collidee and Mover() a collider. Tests that run several cases call Fresh() after each one,
// so that the next case does not meet the objects of the one before.
class WorldCell : public ::testing::Test {
protected:
    void SetUp() override {
        const std::int32_t corner[3] = {0, 0, 0};
        ASSERT_EQ(legacy->SetWorldCube(corner, 1 << 16, 6), 0);
        ASSERT_TRUE(physics->SetCollisionMatrix(1));
        // "none" takes index 0, so the class the objects use is a different one. Both classes are
        // added with second argument 0, and 0 against 0 is the pair that SetCollides turns on.
        ASSERT_EQ(physics->AddCDClass("none", 0), 0);
        cls = physics->AddCDClass("ground", 0);
        physics->SetCollides(0, 0, true);
        // One voxel, (2, 2, 2) of LOD 0: centre (40, 40, 40); the primitive walks see a
        // sphere of radius 14 there, the hierarchy walk one of radius 13.
        vsegm_test::VoxelLayerSet set;
        // Voxels are 16 wide, so index 2 has its centre at (2 + 0.5) * 16 = 40 on each axis. The
        // depths expected in the tests below rest on this position.
        set.Set(2, 2, 2);
        ASSERT_NE(set.Build(vsegm_test::VoxelLayerSet::kFile), nullptr);
        // The slot number has to match kHandle, whose low part names slot 1; in another slot the
        // segment would not find its layer.
        legacy->collections[1] = set.Take();
    }
    // Also called by Fresh() in the middle of a test, so it must leave nothing behind that the
    // next SetUp() would trip over. The test framework then runs it once more on the last pair of
    // worlds.
    void TearDown() override {
        legacy->Destroy(true);
        physics->Release();
    }

    // A world-cell collidee at (128, 128, 128) of scene radius 300 over the one-cell
    // segment at the grid's origin, with the gate volume of its kind value; `near`
    // false puts the gate volume far from the voxels.
    _ZdObj2_* Ground(Gate gate, bool near = true) {
        // The voxel centre is 88 away on each axis, about 152 in all, so the scene sphere of
        // radius 300 covers it and does not stop a probe there.
        const yq::Mat4f m = yq::Mat4f::Translation(yq::Vec3f(128, 128, 128));
        const std::int32_t id = setup->CreateLegacyObject("ground", &m, 300);
        _ZdObj2_* o = setup->Object(id);
        // A failed ASSERT returns without a value, which this function cannot do because it
        // returns a pointer, so the checks here are EXPECTs.
        EXPECT_NE(o, nullptr);
        const std::int32_t wc = setup->AddCDClass();
        _KqCDVolumeStruc* v = legacy->volumes.Find(wc);
        EXPECT_NE(v, nullptr);
        // 40 centres the gate on the voxel. At 900 the gate is out of reach of the probe, so a
        // contact would mean that the voxels were tested without asking the gate.
        const float at = near ? 40.0f : 900.0f;
        switch (gate) {
            // With no simple primitive in the volume, the object's own scene sphere is the gate.
            case kSceneSphere: break;
            case kSphereSet: EXPECT_TRUE(v->SetSphere({{int(at), int(at), int(at)}, 50})); break;
            // The axis starts 40 before the centre and is 80 long, so for a near gate it runs from
            // x = 0 to x = 80 with the voxel in the middle.
            case kCapsuleSet: EXPECT_TRUE(v->SetCapsule(Capsulef{{at - 40, at, at}, {1, 0, 0}, 80, 30})); break;
            case kBox: {
                ZdCDOBBm4 b;
                b.centre[0] = b.centre[1] = b.centre[2] = at;
                b.halfExtents[0] = b.halfExtents[1] = b.halfExtents[2] = 40;
                EXPECT_TRUE(v->SetOBox(b));
                break;
            }
        }
        auto* segment = TCont::Alloc<_KqVSegm>();
        *segment = vsegm_test::Segment(kHandle, {1, 1, 1}, {0, 0, 0});
        EXPECT_EQ(v->SetComplexVolume(_KqCDVolumeStruc::kVoxelSegment, segment), 0);
        // The gate and the segment are both in the volume before it is attached to the object. The
        // tests check afterwards that the kind value in the object's flags fits this combination.
        o->SetCDVolumes(*legacy, -1, wc);
        o->physicsIndex = cls;
        // The rays search the scene from its cells, so the object has to be in the root before
        // they can find it. The free probes are handed the object directly.
        EXPECT_EQ(SceneCell::InsertObject(*legacy, legacy->root, o, false), 0);
        return o;
    }

    // A collider object of the set-up at p with scene radius r.
    _ZdObj2_* Mover(const yq::Vec3f& p, std::int32_t r) {
        // Unlike Ground(), this makes no InsertObject call, as the test passes the mover to
        // CDCollideObject itself. The radius is that of the scene sphere, which has to enclose
        // whatever shape is added later.
        const yq::Mat4f m = yq::Mat4f::Translation(p);
        _ZdObj2_* o = setup->Object(setup->CreateLegacyObject("mover", &m, r));
        EXPECT_NE(o, nullptr);
        o->physicsIndex = cls;
        return o;
    }
    // Gives the object a world volume holding one simple primitive.
    template <class Fill>
    void GiveWorldVolume(_ZdObj2_* o, Fill fill) {
        // The callback fills the volume before it is attached to the object. The ASSERT leaves
        // just this helper, not the calling test.
        const std::int32_t wc = setup->AddCDClass();
        _KqCDVolumeStruc* v = legacy->volumes.Find(wc);
        ASSERT_NE(v, nullptr);
        fill(*v);
        o->SetCDVolumes(*legacy, -1, wc);
    }
    // Both worlds afresh (report sites keep their process-wide state).
    void Fresh() {
        TearDown();
        // The set-up was built on references to both worlds, so it goes before they are replaced
        // and is made again after them.
        setup.reset();
        legacy = std::make_unique<LegacySceneWorld>();
        physics = std::make_unique<_KqPhysWorld>();
        setup = std::make_unique<CellSetup>(*legacy, *physics);
        SetUp();
    }

    // The kind value sits in bits 4 to 8 of the flags; for example, flags of 0xC0 give 12.
    static std::uint32_t KindValue(const _ZdObj2_* o) { return (o->flags >> 4) & 31u; }

    // Collection slot 1, layer 0.
    static constexpr std::uint32_t kHandle = 1u;
    // The declaration order matters: setup is built from the two worlds above it, and as the last
    // of the three it is destroyed first.
    std::unique_ptr<LegacySceneWorld> legacy = std::make_unique<LegacySceneWorld>();
    std::unique_ptr<_KqPhysWorld> physics = std::make_unique<_KqPhysWorld>();
    std::unique_ptr<CellSetup> setup = std::make_unique<CellSetup>(*legacy, *physics);
    std::int32_t cls = -1;
};

// The handle holds the slot in its low part and the layer from bit 16 up, so 1u | 5u << 16 asks
// for layer 5 of slot 1. A handle that names no existing layer gives null.
TEST_F(WorldCell, TheSegmentHandleNamesItsLayer) {
    EXPECT_EQ(legacy->FindSegmentLayer(kHandle), legacy->collections[1]->GetLayer(0));
    EXPECT_EQ(legacy->FindSegmentLayer(0u), nullptr) << "an empty slot";
    EXPECT_EQ(legacy->FindSegmentLayer(1u | 5u << 16), nullptr) << "no layer 5";
    EXPECT_EQ(legacy->FindSegmentLayer(9u), nullptr) << "no slot 9";
    EXPECT_EQ(legacy->FindSegmentLayer(0xFFFFFFFFu), nullptr);
}

// The same probe is used for all gates, so the result depends on the gate alone. The near cases
// must all give the same contact, which shows that a gate decides whether the voxels are looked at
// but does not change the contact.
TEST_F(WorldCell, AFreeSphereMeetsTheVoxelsThroughEachCollideeCase) {
    struct Case {
        const char* what;
        Gate gate;
        bool near;
        std::uint32_t kind;
        bool contact;
    } cases[] = {
        {"case 12: the scene sphere gates", kSceneSphere, true, 12, true},
        {"case 13: the sphere set gates", kSphereSet, true, 13, true},
        {"case 13, sphere set far away", kSphereSet, false, 13, false},
        {"case 14: the capsule set gates", kCapsuleSet, true, 14, true},
        {"case 14, capsule set far away", kCapsuleSet, false, 14, false},
        {"case 15: the box gates", kBox, true, 15, true},
        {"case 15, box far away", kBox, false, 15, false},
    };
    for (const Case& c : cases) {
        _ZdObj2_* ground = Ground(c.gate, c.near);
        ASSERT_EQ(KindValue(ground), c.kind) << c.what;
        // The number of list nodes in use is taken before the query and compared afterwards, so a
        // node that is not returned shows up, also when the gate refuses the probe.
        const std::uint32_t nodes = GetTypeRecord<ObjChain>()->GetUsedCount();
        ZdCDRec rec(0.0f);
        CDCollideFreeSphere(*legacy, *physics, Sphere<float>{{40, 60, 40}, 10}, ground, rec);
        EXPECT_EQ(GetTypeRecord<ObjChain>()->GetUsedCount(), nodes) << c.what << ": the list node went back";
        EXPECT_EQ(ground->flags & _ZdObj2_::kCollected, 0u) << c.what;
        EXPECT_EQ(rec.contactCount, c.contact ? 1 : 0) << c.what;
        if (c.contact) {
            // Radii 10 and 14, centres 20 apart along -y.
            EXPECT_NEAR(rec.contactDepth, 24.0f - 20.0001f, 1e-3f) << c.what;
            EXPECT_NEAR(rec.normal.y, -1.0f, 1e-5f) << c.what;
            EXPECT_EQ(rec.pointA.y, 60.0f) << c.what;
            EXPECT_EQ(rec.pointB.y, 40.0f) << c.what;
            // The probe's lowest point is 60 - 10 = 50 and the voxel sphere's highest is 40 + 14 =
            // 54, so the two surface points lie about one contact depth apart.
            EXPECT_NEAR(rec.surfacePointA.y, 50.0f, 1e-3f) << c.what;
            EXPECT_NEAR(rec.surfacePointB.y, 54.0f, 1e-3f) << c.what;
            EXPECT_EQ(rec.pairCopy[1], ground) << c.what;
        }
        Fresh();
    }
}

TEST_F(WorldCell, ACollideeWhoseVolumeDoesNotFitIsSkipped) {
    _ZdObj2_* ground = Ground(kSceneSphere);
    // Declared sphere set + world cell without the sphere set.
    ground->flags = (ground->flags & ~(31u << 4)) | (13u << 4);
    ZdCDRec rec(0.0f);
    CDCollideFreeSphere(*legacy, *physics, Sphere<float>{{40, 60, 40}, 10}, ground, rec);
    EXPECT_EQ(rec.contactCount, 0);
    EXPECT_EQ(ground->flags & _ZdObj2_::kCollected, 0u);
    // What its (rate-limited, process-wide) report says.
    const KqCDReportSubject subject{ground->flags, "ground", nullptr};
    // The text is built directly because earlier tests in the same process may already have used
    // up the report. The number 519 is just passed through to the message.
    const std::string text = KqCDVolumeTypeErrorText(true, subject, legacy->volumes.Find(ground->wcVolume), 519);
    EXPECT_NE(text.find("around line 519"), std::string::npos) << text;
    EXPECT_NE(text.find("cldee-simple=V_BSPHERE_COMBI cldee-complex=V_COMPLEX_WC_AA"), std::string::npos) << text;
}

// The mover is 20 above the voxel centre. The capsule's axis passes through (40, 60, 40), giving
// 14 + 10 - 20 = 4. The box's lower face is at y = 50, giving 14 - 10 = 4. The hierarchy walk uses
// the voxel radius 13, so its depth is about 3.
TEST_F(WorldCell, ColliderObjectsOfEachForm) {
    enum Form { kSceneSphereCollider, kCapsuleCollider, kBoxCollider, kHierarchyCollider };
    struct Case {
        const char* what;
        Form form;
        std::uint32_t kind;
        float depth;
        bool hierarchy;  // through the hierarchy walk: BT moves and reads counted
    } cases[] = {
        {"scene sphere", kSceneSphereCollider, 0, 24.0f - 20.0001f, false},
        {"capsule set", kCapsuleCollider, 2, 14.0f + 10.0f - 20.0f, false},
        {"box", kBoxCollider, 3, 14.0f - 10.0f, false},
        {"scene sphere with a hierarchy", kHierarchyCollider, 8, 13.0f + 10.0f - 20.0001f, true},
    };
    for (const bool cached : {true, false}) {
        for (const Case& c : cases) {
            // A cache set up with size 0 takes no entries, so the hierarchy case runs without it
            // and has to find the same contact.
            if (!cached) physics->btMaskCache.Init(0);
            _ZdObj2_* ground = Ground(kSceneSphere);
            _ZdObj2_* mover = Mover(yq::Vec3f(40, 60, 40), 50);
            switch (c.form) {
                // Here the scene sphere is itself the colliding shape, so it shrinks to 10. For
                // the capsule and the box the radius 50 stays as an enclosing sphere: half the
                // capsule's length plus its radius is 40 + 10 = 50.
                case kSceneSphereCollider: mover->radius = 10; break;
                case kCapsuleCollider:
                    GiveWorldVolume(mover, [](_KqCDVolumeStruc& v) {
                        EXPECT_TRUE(v.SetCapsule(Capsulef{{0, 60, 40}, {1, 0, 0}, 80, 10}));
                    });
                    break;
                case kBoxCollider:
                    GiveWorldVolume(mover, [](_KqCDVolumeStruc& v) {
                        ZdCDOBBm4 b;
                        b.centre[0] = 40, b.centre[1] = 60, b.centre[2] = 40;
                        b.halfExtents[0] = b.halfExtents[1] = b.halfExtents[2] = 10;
                        EXPECT_TRUE(v.SetOBox(b));
                    });
                    break;
                case kHierarchyCollider: {
                    const Sphere<float> leaf{{0, 0, 0}, 10};
                    _ZdvHierarchyElm* chain = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kSphf, nullptr, nullptr, &leaf);
                    Sphere<float> bound;
                    setup->SetObjectPrimitives(bound, mover->oidx, chain);
                    // The chain is freed before the mover collides, so the object must not depend
                    // on the caller's elements after SetObjectPrimitives.
                    _ZdvHierarchyElm::FreeTree(chain);
                    EXPECT_NEAR(bound.radius, 10.0f, 1e-4f);
                    break;
                }
            }
            ASSERT_EQ(KindValue(mover), c.kind) << c.what;
            ZdCDRec rec(0.0f);
            CDCollideObject(*legacy, *physics, mover, rec);
            EXPECT_EQ(rec.contactCount, 1) << c.what << (cached ? " cached" : "");
            EXPECT_NEAR(rec.contactDepth, c.depth, 1e-3f) << c.what;
            EXPECT_NEAR(rec.normal.y, -1.0f, 1e-4f) << c.what << ": from the mover to the voxel";
            EXPECT_EQ(rec.pairCopy[0], mover) << c.what;
            EXPECT_EQ(rec.pairCopy[1], ground) << c.what;
            // BT moves are counted by the hierarchy walk alone, so a zero count for the other
            // forms shows that they took the primitive walk.
            EXPECT_EQ(rec.btMoves > 0, c.hierarchy) << c.what;
            if (c.hierarchy) {
                // The stores counter is checked for the hierarchy form only: above zero with the
                // cache, zero after Init(0).
                EXPECT_EQ(physics->btMaskCache.stores > 0, cached) << c.what;
            }
            EXPECT_EQ(ground->flags & _ZdObj2_::kCollected, 0u) << c.what;
            Fresh();
        }
    }
}

TEST_F(WorldCell, PointsAndRaysFindTheVoxels) {
    _ZdObj2_* ground = Ground(kSphereSet);
    {
        ZdCDRec rec(0.0f);
        CDCollidePoint(*legacy, *physics, yq::Vec3f(40, 50, 40), ground, rec);
        EXPECT_EQ(rec.contactCount, 1);
        EXPECT_NEAR(rec.deepestDepth, 14.0f - 10.00001f, 1e-3f);
    }
    {
        ZdCDRec rec(0.0f);
        // The point is still well inside the gate sphere of radius 50, so the miss is decided by
        // the voxel's radius of 14.
        CDCollidePoint(*legacy, *physics, yq::Vec3f(40, 56, 40), ground, rec);
        EXPECT_EQ(rec.contactCount, 0) << "16 from the voxel's centre";
    }
    {
        // A ray down the voxel's column: its sphere of radius 14 at t = 160 - 14.
        ZdCDRec rec(0.0f);
        const ZdCDRaySegm down{{40, 200, 40}, {0, -1, 0}, 400};
        EXPECT_EQ(CollideSegmentWithScene(*legacy, down, -1, rec), 1);
        // A hit shortens the ray: the limit goes from 400 to the distance of the hit, 200 - 40 -
        // 14 = 146.
        EXPECT_NEAR(rec.rayLimit, 146.0f, 1e-3f);
        EXPECT_EQ(rec.pairCopy[1], ground);
        ZdCDRec beside(0.0f);
        // This ray passes 30 beside the voxel centre, inside the gate sphere but outside the
        // voxel's sphere, so it gets past the gate and then finds nothing.
        const ZdCDRaySegm off{{70, 200, 40}, {0, -1, 0}, 400};
        EXPECT_EQ(CollideSegmentWithScene(*legacy, off, -1, beside), 0);
    }
}

}  // namespace
