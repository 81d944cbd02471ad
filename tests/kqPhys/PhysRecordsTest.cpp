// Kinetic and dynamic props, the world's slot tables, car props, the gravity record and
// joints.

#include "PhysWorldTestSupport.h"
#include "kqPhys/KqCDVolume.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Checks the records a physics world works with: kinetic props, dynamic props with their inverse
// mass and inertia, the slot tables that hand out indices, and joints with their groups. Expected
// indices depend on the order in which slots were taken, starting with the gravity record that a
// new world puts in slot 0 of the dynamic props. Pool use counts are kept per type and outside the
// world, so the leak checks compare with a count taken at the start. Bad numbers, bad indices and
// exhausted pools are expected to end in zero, null, -1 or an unchanged state.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// --- kinetic props ----------------------------------------------------------------------

struct KineticGuard {
    // Create and Destroy are paired by the guard, so the props go back even when a failed ASSERT
    // leaves the test early.
    KqPhysKineticProps* p = KqPhysKineticProps::Create();
    ~KineticGuard() { KqPhysKineticProps::Destroy(p, true); }
};

TEST(PhysKineticProps, CreateGivesTheInitialState) {
    KineticGuard g;
    KqPhysKineticProps& p = *g.p;
    EXPECT_EQ(p.awakeLevel, 1.0f);
    EXPECT_TRUE(p.dynamic);
    EXPECT_TRUE(p.simulated);
    // -2 is what two entries of -1 add up to, so one comparison covers the pair.
    for (auto& pair : p.pairs) EXPECT_EQ(pair[0] + pair[1], -2);
    EXPECT_EQ(p.block.slots[3].ids[1], -1);
    EXPECT_EQ(p.block.slots[0].vectors[2][3], 1.0f);
    EXPECT_EQ(p.influences, nullptr);
    EXPECT_EQ(p.domain, 0);
}

TEST(PhysKineticProps, AwakeForms) {
    // A level other than 0 means awake whatever the influences say. At level 0 a single influence
    // above the threshold is enough, as 0.5 is among 0.1, 0.5 and 0. Magnitudes are compared with
    // their sign: -0.5 counts as above -1.
    const struct {
        float level;
        std::vector<float> magnitudes;
        float threshold;
        bool awake;
    } cases[] = {
        {1.0f, {}, 0.2f, true},
        {kNaN, {}, 0.2f, true},  // NaN is not 0
        {0.0f, {}, 0.2f, false},
        {0.0f, {0.2f}, 0.2f, false},  // strictly greater
        {0.0f, {0.21f}, 0.2f, true},
        {0.0f, {0.1f, 0.5f, 0.0f}, 0.2f, true},
        {0.0f, {-0.5f}, -1.0f, true},
        {0.0f, {0.0f}, 0.0f, false},
    };
    for (const auto& c : cases) {
        KineticGuard g;
        // Written directly, because SetAwake would turn the NaN of the second case into 0.
        g.p->awakeLevel = c.level;
        for (float m : c.magnitudes) g.p->AddInfluence()->magnitude = m;
        EXPECT_EQ(g.p->IsAwake(c.threshold), c.awake) << c.level << " " << c.magnitudes.size();
    }
}

TEST(PhysKineticProps, SetAwakeSleepAndInfluenceChain) {
    KineticGuard g;
    KqPhysKineticProps& p = *g.p;
    // SetAwake holds the level within 0 to 1, so 3 becomes 1 and -1 becomes 0. NaN, which fails
    // every ordered comparison, has to end as 0 as well.
    for (auto [in, out] : {std::pair{-1.0f, 0.0f}, {0.5f, 0.5f}, {3.0f, 1.0f}, {kNaN, 0.0f}}) {
        p.SetAwake(in);
        EXPECT_EQ(p.awakeLevel, out) << in;
    }
    KqPhysStepInfluenceRec* first = p.AddInfluence();
    KqPhysStepInfluenceRec* second = p.AddInfluence();
    EXPECT_EQ(p.influences, second);  // chained first
    EXPECT_EQ(second->next, first);
    p.linearVelocity[1] = 3.0f;
    p.angularVelocity[2] = 1.0f;
    // Sleeping drops the level, both velocities and the influence chain together. A remaining
    // influence could keep IsAwake true even at level 0. The pointers `first` and `second` must
    // not be used past this call.
    p.Sleep();
    EXPECT_EQ(p.awakeLevel, 0.0f);
    EXPECT_EQ(p.linearVelocity[1], 0.0f);
    EXPECT_EQ(p.angularVelocity[2], 0.0f);
    EXPECT_EQ(p.influences, nullptr);
    // With false the call does the opposite and raises the level to 1; with no argument it acts as
    // with true.
    p.Sleep(false);
    EXPECT_EQ(p.awakeLevel, 1.0f);
    p.Sleep(true);
    EXPECT_EQ(p.awakeLevel, 0.0f);
}

// --- dynamic props ---------------------------------------------------------------------

TEST(PhysDynamicProps, InertiaFormsFromTheTolerances) {
    // Form 1 stores one number, form 2 a diagonal and form 3 the full matrix, and the text shows
    // the inverse. In the second case the mean is 2.1 and the entries are 0.2 apart, less than 0.1
    // * 2.1 = 0.21, so all three axes become 2.1 and the text is 1 / 2.1 = 0.48.
    const struct {
        float I[3][3];
        std::int32_t form;
        std::string text;
        float diagonal[3];
    } cases[] = {
        {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, 1, "0.50", {2, 2, 2}},
        {{{2, 0, 0}, {0, 2.1f, 0}, {0, 0, 2.2f}}, 1, "0.48", {2.1f, 2.1f, 2.1f}},  // within 10% of the mean
        {{{1, 0, 0}, {0, 2, 0}, {0, 0, 4}}, 2, "(1.00,0.50,0.25)", {1, 2, 4}},
        {{{2, 1, 0}, {1, 2, 0}, {0, 0, 2}}, 3,
         "((0.666667,-0.333333,0.000000),(-0.333333,0.666667,0.000000),(0.000000,0.000000,0.500000))",
         {1.5f, 1.5f, 2}},
    };
    for (const auto& c : cases) {
        _KqPhysDynamicProps d{};
        d.SetInertia(c.I, 0.05f, 0.1f);
        EXPECT_EQ(d.InertiaForm(), c.form);
        EXPECT_EQ(d.InertiaToString(), c.text);
        float diag[3];
        // The diagonal is worked back from the stored inverse, not remembered. For the full case
        // the inverse has 2/3 on its first axis, so 1.5 comes back although the tensor had 2
        // there.
        d.GetInertiaDiagonal(diag);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(diag[k], c.diagonal[k], 1e-5f) << c.text;
    }
    _KqPhysDynamicProps none{};
    EXPECT_EQ(none.InertiaToString(), "none");
    float diag[3];
    none.GetInertiaDiagonal(diag);
    // A sum of 3 is what a diagonal of ones gives, so a record without inertia does not read as
    // zero.
    EXPECT_EQ(diag[0] + diag[1] + diag[2], 3.0f);
}

TEST(PhysDynamicProps, ANegativeDiagonalToleranceFallsBackToTheFullOne) {
    // Spread 1.0 vs mean 1.025: more than 0.05 x the mean only.
    const float I[3][3] = {{1.0f, 0, 0}, {0, 1.0f, 0}, {0, 0, 1.05f}};
    _KqPhysDynamicProps a{}, b{};
    // The largest and smallest entries are 0.05 apart and the mean is about 1.02. A tolerance of
    // 0.1 allows about 0.10, so `a` gets the single number; `b` uses 0.01 in place of the negative
    // value, which allows about 0.01, and keeps a diagonal.
    a.SetInertia(I, 0.01f, 0.1f);
    b.SetInertia(I, 0.01f, -1.0f);
    EXPECT_EQ(a.InertiaForm(), 1);
    EXPECT_EQ(b.InertiaForm(), 2);
}

TEST(PhysDynamicProps, BadMassAndInertiaNeverGiveInfiniteOrNaNInverses) {
    // 1e-45f is stored as the smallest positive denormal, whose reciprocal overflows to infinity.
    // A check for mass above 0 would therefore not be enough.
    for (float m : {0.0f, -2.0f, kNaN, kInf, -kInf, 1e-45f}) {
        _KqPhysDynamicProps d{};
        d.SetMass(m);
        EXPECT_EQ(d.invMass, 0.0f) << m;
    }
    _KqPhysDynamicProps ok{};
    ok.SetMass(4.0f);
    EXPECT_EQ(ok.invMass, 0.25f);

    const float tensors[][3][3] = {
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},                     // all zero: scalar of 0
        {{0, 0, 0}, {0, 5, 0}, {0, 0, 9}},                     // a zero entry: diagonal
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},                     // singular: full
        {{kNaN, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{1, kInf, 0}, {0, 1, 0}, {0, 0, 1}},
        {{-1, 0, 0}, {0, -2, 0}, {0, 0, -3}},
    };
    // Both directions are checked: the stored inverse, and the diagonal read back from it, where
    // the reciprocal of a stored 0 would be infinite.
    for (const auto& I : tensors) {
        _KqPhysDynamicProps d{};
        d.SetInertia(I, 0.05f, 0.1f);
        for (float v : d.invInertia) EXPECT_TRUE(std::isfinite(v)) << d.InertiaToString();
        float diag[3];
        d.GetInertiaDiagonal(diag);
        for (float v : diag) EXPECT_TRUE(std::isfinite(v)) << d.InertiaToString();
    }
}

// --- slot tables -----------------------------------------------------------------------

TEST(PhysSlotTables, DynPropsTableGrowsByThousandTwentyFour) {
    _KqPhysWorld w;  // the gravity record took slot 0
    EXPECT_EQ(w.gravityIndex, 0);
    EXPECT_EQ(w.dynProps.Capacity(), 1024u);
    EXPECT_EQ(w.dynProps.FreeHead(), 1);
    EXPECT_EQ(w.dynProps.End(), 1);
    // Gravity holds slot 0, so these 1023 adds fill the first 1024 slots exactly and the next one
    // has to grow the table.
    for (int i = 1; i < 1024; ++i) ASSERT_EQ(w.AddDynProps(true), i);
    EXPECT_EQ(w.AddDynProps(true), 1024);
    EXPECT_EQ(w.dynProps.Capacity(), 2048u);
    // One use bit per slot in 32-bit words: 2048 / 32 = 64.
    EXPECT_EQ(w.dynProps.MaskWordCount(), 64u);
}

// Each physics record table takes its slots a step at a time: the tables of the dynamic
// props and the joint groups 1024, with use bits in multiples of 32 words; the vehicle
// props 16, with just the words that cover the slots; the materials, classes and
// collision classes 256, with use bits in multiples of 8 words.
TEST(PhysSlotTables, EveryPhysicsTableGrowsByItsOwnStep) {
    struct TableCase {
        const char* what;
        // The tables hold different record types, so function objects let one loop drive them all.
        std::function<std::int32_t(_KqPhysWorld&)> add;
        std::function<std::uint32_t(const _KqPhysWorld&)> capacity;
        std::function<std::uint32_t(const _KqPhysWorld&)> maskWords;
        std::uint32_t step, wordsAtOneStep, wordsAtTwoSteps;
    };
    // The vehicle table stays at one word after growing because its 32 slots fit exactly in 32
    // bits, while 512 slots need 16 words and 2048 need 64.
    const TableCase cases[] = {
        {"dynamic props", [](_KqPhysWorld& w) { return w.AddDynProps(true); },
         [](const _KqPhysWorld& w) { return w.dynProps.Capacity(); },
         [](const _KqPhysWorld& w) { return w.dynProps.MaskWordCount(); }, 1024, 32, 64},
        {"joint groups", [](_KqPhysWorld& w) { return w.AddJointGroup(); },
         [](const _KqPhysWorld& w) { return w.jointGroups.Capacity(); },
         [](const _KqPhysWorld& w) { return w.jointGroups.MaskWordCount(); }, 1024, 32, 64},
        {"vehicle props", [](_KqPhysWorld& w) { return w.AddCarProps(true); },
         [](const _KqPhysWorld& w) { return w.carProps.Capacity(); },
         [](const _KqPhysWorld& w) { return w.carProps.MaskWordCount(); }, 16, 1, 1},
        {"materials", [](_KqPhysWorld& w) { return w.AddMaterial("m", 0, 1.0f); },
         [](const _KqPhysWorld& w) { return w.materials.Capacity(); },
         [](const _KqPhysWorld& w) { return w.materials.MaskWordCount(); }, 256, 8, 16},
        {"classes", [](_KqPhysWorld& w) { return w.AddClass(nullptr, nullptr, "c"); },
         [](const _KqPhysWorld& w) { return w.classes.Capacity(); },
         [](const _KqPhysWorld& w) { return w.classes.MaskWordCount(); }, 256, 8, 16},
        {"collision classes", [](_KqPhysWorld& w) { return w.AddCDClass("cd", 0); },
         [](const _KqPhysWorld& w) { return w.cdClasses.Capacity(); },
         [](const _KqPhysWorld& w) { return w.cdClasses.MaskWordCount(); }, 256, 8, 16},
    };
    for (const TableCase& c : cases) {
        _KqPhysWorld w;
        // The first slot of the table (some are taken by the world itself).
        ASSERT_GE(c.add(w), 0) << c.what;
        EXPECT_EQ(c.capacity(w), c.step) << c.what;
        EXPECT_EQ(c.maskWords(w), c.wordsAtOneStep) << c.what;
        std::int32_t last = -1;
        // How many adds fit before the table grows depends on what the world took for itself, so
        // the loop watches the capacity instead of counting. The guard ends it after four steps'
        // worth of adds, so a table that never grows fails the check rather than hanging.
        for (std::uint32_t guard = 0; guard < 4 * c.step && c.capacity(w) == c.step; ++guard) last = c.add(w);
        EXPECT_EQ(last, std::int32_t(c.step)) << c.what << ": the slot that made the table grow";
        EXPECT_EQ(c.capacity(w), 2 * c.step) << c.what;
        EXPECT_EQ(c.maskWords(w), c.wordsAtTwoSteps) << c.what;
    }
}

TEST(PhysSlotTables, FreeChainHighWaterMarkAndDoubleRemoval) {
    _KqPhysWorld w;
    for (int i = 1; i < 10; ++i) ASSERT_EQ(w.AddDynProps(true), i);
    EXPECT_EQ(w.dynProps.End(), 10);
    // Slot 5 lies below the highest used slot, so End stays at 10. Removing slot 9, the highest,
    // brings End down to 9.
    w.RemoveDynProps(5);
    EXPECT_EQ(w.dynProps.End(), 10);
    w.RemoveDynProps(9);
    EXPECT_EQ(w.dynProps.End(), 9);
    const std::int32_t used = w.dynProps.UsedCount();
    // The second removal must change nothing. If slot 9 entered the free chain twice, two later
    // adds would be given the same slot.
    w.RemoveDynProps(9);
    EXPECT_EQ(w.dynProps.UsedCount(), used);
    EXPECT_EQ(w.FindDynProps(9), nullptr);
    w.RemoveDynProps(3);
    w.RemoveDynProps(7);
    // Free slots come back last in, first out: the removals were 5, 9, 3, 7, so the adds get 7, 3,
    // 9, 5.
    EXPECT_EQ(w.AddDynProps(true), 7);
    EXPECT_EQ(w.AddDynProps(true), 3);
    EXPECT_EQ(w.AddDynProps(true), 9);
    EXPECT_EQ(w.AddDynProps(true), 5);
    EXPECT_NE(w.FindDynProps(5), nullptr);
    EXPECT_EQ(w.FindDynProps(-1), nullptr);
    // An index far past the table gives null, just like a negative one or a free slot.
    EXPECT_EQ(w.FindDynProps(1 << 20), nullptr);
}

TEST(PhysSlotTables, CarPropsGrowBySixteenAndAreConstructed) {
    _KqPhysWorld w;
    for (int i = 0; i < 16; ++i) ASSERT_EQ(w.AddCarProps(false), i);
    EXPECT_EQ(w.carProps.Capacity(), 16u);
    EXPECT_EQ(w.carProps.MaskWordCount(), 1u);
    EXPECT_EQ(w.AddCarProps(true), 16);
    EXPECT_EQ(w.carProps.Capacity(), 32u);
    // Taken with clearing: the whole record is zero, whatever its element held before.
    _KqPhysCarProps* c = w.FindCarProps(3);
    ASSERT_NE(c, nullptr);
    // The last wheel and a late part are dirtied so that a clear covering just the front of the
    // record would be noticed.
    c->wheels[15].suspMax = 0.5f;
    c->wheels[15].wakeFlag = 1;
    c->parts[2].limitMax = 1.0f;
    w.RemoveCarProps(3);
    EXPECT_EQ(w.FindCarProps(3), nullptr);
    EXPECT_EQ(w.AddCarProps(true), 3);
    // The earlier pointer ended with the removal, so the record is looked up again even though the
    // index is the same.
    c = w.FindCarProps(3);
    EXPECT_EQ(c->wheels[15].suspMax, 0.0f);
    EXPECT_EQ(c->wheels[15].wakeFlag, 0);
    EXPECT_EQ(c->parts[2].limitMax, 0.0f);
}

TEST(PhysSlotTables, GravityRecordRoundTrip) {
    _KqPhysWorld w;
    float g[3];
    w.GetGravity(g);
    EXPECT_EQ(g[0] + g[1] + g[2], 0.0f);
    const float v[3] = {3.0f, -4.0f, 0.0f};
    w.SetGravity(v);
    w.GetGravity(g);
    EXPECT_EQ(g[1], -4.0f);
    EXPECT_EQ(g[0], 3.0f);
    // The gravity record is an ordinary dynamic props record in which this element holds the
    // length: the square root of 9 + 16 is 5.
    EXPECT_EQ(w.FindDynProps(w.gravityIndex)->invInertia[3], 5.0f);  // its length
    // Without the record: zero, and writing changes nothing.
    w.RemoveDynProps(w.gravityIndex);
    // Removing the slot also resets the index, so that a later record in slot 0 is not taken for
    // gravity.
    EXPECT_EQ(w.gravityIndex, -1);
    w.SetGravity(v);
    // g still holds 3, -4, 0 from before, so GetGravity has to write zeros and not merely leave
    // the array alone.
    w.GetGravity(g);
    EXPECT_EQ(g[0] + g[1] + g[2], 0.0f);
}

TEST(PhysSlotTables, ReleaseGivesEveryRecordBack) {
    // Counted before the world exists, because its gravity record already takes one dynamic props
    // record.
    const std::uint32_t dynBefore = GetTypeRecord<_KqPhysDynamicProps>()->GetUsedCount();
    const std::uint32_t springsBefore = GetTypeRecord<KqPhysics::_Spring>()->GetUsedCount();
    const std::uint32_t jointsBefore = GetTypeRecord<_KqPhysJoint>()->GetUsedCount();
    {
        _KqPhysWorld w;
        w.AddDynProps(true);
        w.AddCarProps(true);
        // The joint hangs two levels down, in a group in a table, so Release has to go through the
        // group to give it back.
        w.jointGroups.Find(w.AddJointGroup())->AddJoint(kKqJointWheel);
        w.springs.AddSpring(1, 2);
        ASSERT_TRUE(w.SetCollisionMatrix(1));
        w.Release();
        EXPECT_EQ(GetTypeRecord<_KqPhysDynamicProps>()->GetUsedCount(), dynBefore);
        EXPECT_EQ(GetTypeRecord<KqPhysics::_Spring>()->GetUsedCount(), springsBefore);
        EXPECT_EQ(GetTypeRecord<_KqPhysJoint>()->GetUsedCount(), jointsBefore);
        // The gravity record goes too and is not made again, which is why the add at the end of
        // this block gets slot 0.
        EXPECT_EQ(w.gravityIndex, -1);
        EXPECT_EQ(w.dynProps.UsedCount(), 0);
        EXPECT_FALSE(w.Collides(0, 0));
        // Still usable afterwards.
        EXPECT_EQ(w.AddDynProps(true), 0);
    }
    // The record added after Release has to be returned by the world's destructor.
    EXPECT_EQ(GetTypeRecord<_KqPhysDynamicProps>()->GetUsedCount(), dynBefore);
}

TEST(PhysSlotTables, TestRecordsAndTheCollisionMatrix) {
    _KqPhysWorld w;
    EXPECT_STREQ(w.classes.Find(0)->name, "none");  // index 0: no class
    // Class 0 is taken by the world, so the first added class gets 1, whereas the first material
    // and the first collision class get 0.
    EXPECT_EQ(w.AddClass(nullptr, nullptr, "static"), 1);
    EXPECT_EQ(w.AddMaterial("dynamic/articulated/vehicle/hull/normal", 0, 7800.0f), 0);
    EXPECT_STREQ(w.materials.Find(0)->name, "dynamic/articulated/vehicle/hull/normal");
    EXPECT_EQ(w.AddCDClass("wheel", 2), 0);
    EXPECT_FALSE(w.Collides(1, 2));  // no matrix yet
    EXPECT_FALSE(w.SetCollisionMatrix(9));
    // The argument is not the side length of the matrix: after 2, index 2 is inside and index 4 is
    // outside.
    ASSERT_TRUE(w.SetCollisionMatrix(2));
    w.SetCollides(1, 2, true);
    w.SetCollides(4, 0, true);  // outside: ignored
    EXPECT_TRUE(w.Collides(1, 2));
    // The matrix is not mirrored. Setting the pair 1, 2 leaves 2, 1 unset, so code that wants both
    // directions has to set both.
    EXPECT_FALSE(w.Collides(2, 1));
    EXPECT_FALSE(w.Collides(-1, 2));
    EXPECT_TRUE(KqPhysSetClassStep(w, 1, nullptr));
    EXPECT_FALSE(KqPhysSetClassStep(w, 5, nullptr));
}

TEST(PhysSlotTables, AppendCollisionRecordLayout) {
    _KqPhysWorld w;
    const std::int32_t box[6] = {1, 2, 3, 4, 5, 6};
    const float point[4] = {0.5f, 1.5f, 2.5f, 1.0f};
    EXPECT_EQ(w.AppendCollisionRecord(box, point, -1, true), 0);
    EXPECT_EQ(w.AppendCollisionRecord(box, point, 70000, false), 1);
    const KqPhysCollisionRecord& r = w.collisionRecords[0];
    EXPECT_EQ(r.kind, 3);
    // The last argument ends up here: true gives 1, and false gives 0 in the second record.
    EXPECT_EQ(r.flags, 1);
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(r.point[1], 1.5f);
    EXPECT_EQ(r.box[5], 6.0f);
    EXPECT_EQ(w.collisionRecords[1].flags, 0);
}

// --- joints ----------------------------------------------------------------------------

TEST(PhysJoints, KindsNamesAndTexts) {
    const struct {
        std::uint8_t kind;
        const char* name;
    } kinds[] = {{0, "DUMMY"}, {1, "FIXED"}, {2, "SLIDER"}, {3, "HINGE"}, {4, "WHEEL"}, {5, "PIVOTED"}, {9, "*invalid*"}};
    for (const auto& k : kinds) EXPECT_STREQ(_KqPhysJoint::KindName(k.kind), k.name);

    // 6 is one past PIVOTED, the highest kind that has a name.
    EXPECT_EQ(CreateJoint(6), nullptr);
    _KqPhysJoint* fixed = CreateJoint(kKqJointFixed);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->first, 0);
    EXPECT_EQ(fixed->Describe(false), "(0.00,0.00,0.00,0.00,),(0.00,0.00,0.00,0.00,),(0.00,0.00,0.00,0.00,),"
                                      "(0.00,0.00,0.00,0.00,)");
    float* m = fixed->Fixed()->frame;
    // Steps of 5 walk the diagonal of a flat 4x4 matrix: elements 0, 5, 10 and 15.
    for (int k = 0; k < 4; ++k) m[k * 5] = 1.0f;
    // Element 12 starts the last row. The text divides this row's offset by 8192, so it prints as
    // 1.00; the wheel pivot of 4096 below prints as 0.50 for the same reason.
    m[12] = 8192.0f;
    EXPECT_EQ(fixed->Describe(true), "(1.00,0.00,0.00,0.00,)\n(0.00,1.00,0.00,0.00,)\n(0.00,0.00,1.00,0.00,)\n"
                                     "(1.00,0.00,0.00,1.00,)\n");

    _KqPhysJoint* hinge = CreateJoint(kKqJointHinge);
    auto* axis = &static_cast<_KqPhysJointHinge*>(hinge->data)->axis;
    *axis = {{-1.0f, 1.0f, 0.5f}, 0.25f, 2};
    EXPECT_EQ(hinge->Describe(false), "Limits=-1.00,1.00,0.50 Val=0.25 Axis=2");
    EXPECT_EQ(hinge->Describe(true), "Limits=-1.00,1.00,0.50\nVal=0.25\nAxis=2");

    _KqPhysJoint* wheel = CreateJoint(kKqJointWheel);
    _KqPhysJointWheel* wd = wheel->Wheel();
    wd->damper = {{-0.5f, 0.0f, 0.5f}, 0.0f, 1};
    wd->steer = {{0, 0, 0}, 0.0f, -1};
    wd->pivot[0] = 4096.0f;
    wd->rotation.axis = 2;
    // The flag puts line breaks between the parts, while the limits, value and axis inside a part
    // stay on one line.
    EXPECT_EQ(wheel->Describe(true),
              "Pos: (0.00,0.00,0.00,0.00,),(0.00,0.00,0.00,0.00,),(0.00,0.00,0.00,0.00,),(0.00,0.00,0.00,0.00,)\n"
              "Damper: Limits=-0.50,0.00,0.50 Val=0.00 Axis=1\nSteer: Limits=0.00,0.00,0.00 Val=0.00 Axis=-1\n"
              "T-Pivot: 0.50, 0.00, 0.00\nRot: Limits=0.00,0.00,0.00 Val=0.00 Axis=2");

    _KqPhysJoint* pivoted = CreateJoint(kKqJointPivoted);
    EXPECT_EQ(pivoted->Describe(false).rfind("Pos: (0.00", 0), 0u);
    // Without the flag the parts follow each other with no separator at all, so the text is for
    // reading and not for splitting.
    EXPECT_NE(pivoted->Describe(false).find(",)T-Pivot: 0.00, 0.00, 0.00Rot: Limits="), std::string::npos);

    _KqPhysJoint dummy{};
    EXPECT_EQ(dummy.Describe(false), "");
    dummy.kind = 9;
    EXPECT_EQ(dummy.Describe(false), "invalid");
    // Capturing starts before Cleanup, which warns about the unknown kind and still leaves the
    // joint as a DUMMY.
    legacy_test::LegacyLogCapture log;
    dummy.Cleanup();
    EXPECT_EQ(log.Text(), "WARN: Cannot cleanup a joint of an unknown type!\n");
    EXPECT_EQ(dummy.kind, kKqJointDummy);

    // Kind changes: an invalid kind leaves a DUMMY without data.
    EXPECT_EQ(hinge->SetKind(kKqJointSlider), 0);
    EXPECT_NE(hinge->data, nullptr);
    EXPECT_EQ(hinge->SetKind(7), -1);
    EXPECT_EQ(hinge->kind, kKqJointDummy);
    EXPECT_EQ(hinge->data, nullptr);

    for (_KqPhysJoint* j : {fixed, hinge, wheel, pivoted}) {
        // Cleanup has to come before Free: it gives the joint's data back, and the pointer to that
        // data is lost with the joint.
        j->Cleanup();
        TCont::Free(j);
    }
}

TEST(PhysJoints, GroupsLoadFindCollectAndClear) {
    _KqPhysWorld w;
    const std::int32_t gi = w.AddJointGroup();
    _KqPhysJointGroup* g = w.jointGroups.Find(gi);
    ASSERT_NE(g, nullptr);
    _KqPhysJoint* out[kKqMaxJointsCached];
    EXPECT_EQ(g->LoadJoints(out, kKqMaxJointsCached), 0);
    // 130 joints are two more than LoadJoints may write, half of them wheels. All 65 wheels are
    // collected although the first 128 joints hold just 64, so the limit counts matches and not
    // joints looked at.
    for (int i = 0; i < 130; ++i) ASSERT_NE(g->AddJoint(i % 2 ? kKqJointWheel : kKqJointFixed), nullptr);
    EXPECT_EQ(g->LoadJoints(out, kKqMaxJointsCached), 128);
    EXPECT_EQ(CollectJointsOfKind(*g, out, kKqMaxJointsCached, kKqJointWheel), 65);
    EXPECT_EQ(g->AddJoint(9), nullptr);

    // Fills `out` with the first three joints again, since the collect call above overwrote it
    // with wheels.
    g->LoadJoints(out, 3);
    out[0]->SetObjects(7, 7);  // both ends: counted once
    out[2]->SetObjects(1, 7);
    // A limit of 1 stops at the first match and overwrites out[0]. That match is the 7, 7 joint,
    // whose `first` is 7; the other match has 1 there.
    EXPECT_EQ(g->FindJointsOfObject(out, 1, 7), 1);
    EXPECT_EQ(out[0]->first, 7);
    EXPECT_EQ(g->FindJointsOfObject(out, kKqMaxJointsCached, 7), 2);

    g->Clear(false);
    EXPECT_EQ(g->LoadJoints(out, kKqMaxJointsCached), 0);
    ASSERT_NE(g->AddJoint(kKqJointHinge), nullptr);  // still takes joints
    EXPECT_EQ(g->LoadJoints(out, kKqMaxJointsCached), 1);
    w.RemoveJointGroup(gi);
    EXPECT_EQ(w.jointGroups.Find(gi), nullptr);
}

TEST(PhysJoints, ExhaustedPoolsGiveNullOrMinusOne) {
    const std::uint32_t joints = GetTypeRecord<_KqPhysJoint>()->GetUsedCount();
    // Sets how many more takes the pools allow; -1 lifts the limit. The setting outlives the call,
    // so it has to be lifted again before the test ends.
    SetCDPoolTakesLeft(1);  // the joint, not its data
    EXPECT_EQ(CreateJoint(kKqJointWheel), nullptr);
    EXPECT_EQ(GetTypeRecord<_KqPhysJoint>()->GetUsedCount(), joints);  // back in its pool

    SetCDPoolTakesLeft(-1);
    _KqPhysJointGroup* g = CreateJointGroup();
    ASSERT_NE(g, nullptr);
    SetCDPoolTakesLeft(2);  // joint and data, no chain node: returned, not linked
    _KqPhysJoint* loose = g->AddJoint(kKqJointHinge);
    // A non-null result does not prove the joint is in the group. This one is not, so the caller
    // has to free it.
    ASSERT_NE(loose, nullptr);
    _KqPhysJoint* out[2];
    EXPECT_EQ(g->LoadJoints(out, 2), 0);

    SetCDPoolTakesLeft(0);  // a new kind cannot be had: left DUMMY without data
    // The old data is given up although the new data cannot be had, so a failed change does not
    // leave the joint as it was.
    EXPECT_EQ(loose->SetKind(kKqJointFixed), -1);
    EXPECT_EQ(loose->kind, kKqJointDummy);
    EXPECT_EQ(loose->data, nullptr);
    EXPECT_EQ(loose->SetKind(kKqJointDummy), 0);  // needs no data
    SetCDPoolTakesLeft(-1);
    // Freed by hand because the group's Clear cannot reach an unlinked joint. No Cleanup is
    // needed, as the failed change already left it without data.
    TCont::Free(loose);
    g->Clear(true);
    EXPECT_EQ(GetTypeRecord<_KqPhysJoint>()->GetUsedCount(), joints);
}

TEST(PhysJoints, FindJointGroupByFilter) {
    phys_test::PhysWorldFixture f;
    _KqPhysWorld& w = *f.world;
    const std::int32_t a = w.AddJointGroup(), b = w.AddJointGroup(), empty = w.AddJointGroup();
    w.jointGroups.Find(a)->owner = 5;
    w.jointGroups.Find(b)->owner = 0;  // matches every filter
    w.jointGroups.Find(a)->AddJoint(kKqJointWheel)->SetObjects(5, 6);
    w.jointGroups.Find(b)->AddJoint(kKqJointFixed)->SetObjects(8, 9);
    f.objects.table[6].name = "wheel";
    _KqPhysJoint* joints[4];
    KqPhysObjectView views[4];
    // Candidates are tried in this order and the first fit wins. The group without joints comes
    // first to show that it is passed over.
    const std::int32_t both[] = {empty, a, b};
    const struct {
        std::int32_t filter;
        std::int32_t index;
        std::int32_t count;
    } cases[] = {{5, a, 1}, {-1, a, 1}, {3, b, 1}};
    for (const auto& c : cases) {
        const KqPhysJointGroupFind r = w.FindJointGroup(c.filter, both, 3, joints, views, 4);
        EXPECT_EQ(r.index, c.index) << c.filter;
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.group, w.jointGroups.Find(c.index));
    }
    const KqPhysJointGroupFind r = w.FindJointGroup(5, both, 3, joints, views, 4);
    // The joint links objects 5 and 6, and the name set on object 6 arrives here, so the view
    // describes the joint's second object.
    EXPECT_STREQ(views[0].name, "wheel");
    // With room for no joints, a matching group counts as not found, just like an empty one.
    EXPECT_EQ(w.FindJointGroup(5, both, 3, joints, views, 0).index, -1);
    // 999 was never handed out; an unknown index is skipped and does not end the search with an
    // error.
    const std::int32_t none[] = {empty, 999};
    EXPECT_EQ(w.FindJointGroup(-1, none, 2, joints, views, 4).group, nullptr);
    (void)r;
}

} // namespace
