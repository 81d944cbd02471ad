// Springs: the manager's table and chains, the dump, and the spring stage's influences,
// skips, activity, breaking and reports.

#include "Core/File/LogCapture.h"
#include "PhysWorldTestSupport.h"
#include "kq_t/TCont.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using phys_test::FakeObject;
using phys_test::PhysWorldFixture;
using KqPhysics::_Spring;

namespace {

// Object positions and sphere centres are held in units of 1/8192 metre, while attach points,
// lengths and speeds are in metres. Tests multiply by this to place an object and leave spring
// fields unscaled.
constexpr float kM = 8192.0f;

// Returns the spring ids in chain order. An index past the array gives the same empty list as an
// object with no springs, so a test that must tell the two apart checks the array size as well.
std::vector<std::int32_t> Chain(const KqPhysics::SpringManager& m, std::size_t obj) {
    std::vector<std::int32_t> ids;
    if (obj < m.objectSprings.size())
        for (const KqPhysics::IdChain* n = m.objectSprings[obj]; n; n = n->next) ids.push_back(n->value);
    return ids;
}

// --- the manager ---------------------------------------------------------------------------

TEST(PhysSpringManager, AddAnchoredAndRefusedPairs) {
    _KqPhysWorld w;
    KqPhysics::SpringManager& m = w.springs;
    // The anchor is passed first, yet the object is stored as end A and the -1 as end B. The
    // reference stage below relies on that form: it tests only end B for -1.
    _Spring* s = m.AddSpring(-1, 7);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, 0);
    EXPECT_EQ(s->endA.oIdx, 7);
    EXPECT_EQ(s->endB.oIdx, -1);
    EXPECT_EQ(Chain(m, 7), std::vector<std::int32_t>{0});
    // The per-object array reaches just to the highest index in use: index 7 needs eight entries.
    EXPECT_EQ(m.objectSprings.size(), 8u);

    legacy_test::LegacyLogCapture log;
    yq::test::LogCapture logger;
    const struct {
        std::int32_t a, b;
        const char* text;
    } refused[] = {
        {3, 3, "obj1Idx=3 obj2Idx=3"},
        {-1, -1, "obj1Idx=-1 obj2Idx=-1"},
        {-2, 4, "obj1Idx=-2 obj2Idx=4"},
        {5, -3, "obj1Idx=5 obj2Idx=-3"},
        {1 << 20, 1, "obj1Idx=1,048,576 obj2Idx=1"},  // beyond the per-object array's bound
    };
    for (const auto& r : refused) {
        // The text is compared whole below, so the previous case's message has to go first.
        log.Clear();
        EXPECT_EQ(m.AddSpring(r.a, r.b), nullptr);
        EXPECT_EQ(log.TextInColour(TLogColor::LightRed),
                  std::string("SpringManager::AddSpring: Cannot create spring - bad combination of object indices: ") +
                      r.text + "\n");
    }
    // This capture is not cleared inside the loop, so a message from the middle of the table can
    // still be found after it.
    EXPECT_NE(logger.Text().find("error|SpringManager::AddSpring: Cannot create spring - bad combination of object "
                                 "indices: obj1Idx=-2 obj2Idx=4"),
              std::string::npos);
    // A refused pair takes no slot; the one in use is the anchored spring from the start.
    EXPECT_EQ(m.springs.UsedCount(), 1);

    // Index 1000 is accepted where 1 << 20 was refused, and the array grows to 1001 entries in one
    // go.
    ASSERT_NE(m.AddSpring(1000, 1), nullptr);
    EXPECT_EQ(m.objectSprings.size(), 1001u);
}

TEST(PhysSpringManager, RemoveAllSpringsOfAnObject) {
    _KqPhysWorld w;
    KqPhysics::SpringManager& m = w.springs;
    m.AddSpring(1, 2);
    m.AddSpring(2, 1);
    m.AddSpring(2, 3);
    // The chain lists springs in the order they were added, whether object 2 was given as the
    // first or the second index.
    EXPECT_EQ(Chain(m, 2), (std::vector<std::int32_t>{0, 1, 2}));
    // Springs 0 and 1 also leave object 2's chain, since a spring is linked from both of its
    // objects; only spring 2 stays there.
    EXPECT_EQ(m.RemoveAllSprings(1), 2);
    EXPECT_EQ(Chain(m, 2), std::vector<std::int32_t>{2});
    // An object inside the array with an empty chain gives 0, while an index outside the array
    // gives -1.
    EXPECT_EQ(m.RemoveAllSprings(1), 0);
    EXPECT_EQ(m.springs.UsedCount(), 1);
    EXPECT_EQ(m.RemoveAllSprings(4), -1);  // the array has 4 entries
    EXPECT_EQ(m.RemoveAllSprings(-1), -1);
    // Freed slots are reused, last first.
    EXPECT_EQ(m.AddSpring(5, 6)->id, 1);

    // An inconsistent pair is reported and removal goes on.
    yq::test::LogCapture logger;
    // Takes spring 2 out of object 3's chain alone, so object 2 still lists it. The second call
    // finds nothing to unlink and returns -1, the failure that the removal below has to survive.
    KqPhysics::SpringManager::UnlinkSpringFromObject(m.objectSprings[3], 2);
    EXPECT_EQ(KqPhysics::SpringManager::UnlinkSpringFromObject(m.objectSprings[3], 2), -1);
    // The spring counts as removed and its slot is freed, although the other object's chain did
    // not hold it.
    EXPECT_EQ(m.RemoveAllSprings(2), 1);
    EXPECT_NE(logger.Text().find("SpringManager::RemoveAllConnectingSprings: Error removing spring from object pair, "
                                 "objIdx=2 obj2Idx=3 springIdx=2"),
              std::string::npos);
    EXPECT_EQ(m.springs.Find(2), nullptr);
}

// A spring whose two ends name one object (its ends are plain fields, so a caller can
// write them) is removed once, alone or with springs after it, and every chain node
// goes back to its pool.
TEST(PhysSpringManager, RemoveASpringOnOneObject) {
    const struct {
        const char* shape;
        std::int32_t othersAfter;  // springs (1, 2) added after the self-spring
    } cases[] = {{"only spring", 0}, {"followed by another spring", 1}, {"followed by two", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        // The type records count nodes and springs for the whole process, so the test compares
        // with the counts at the start and not with zero.
        const std::uint32_t nodes0 = GetTypeRecord<KqPhysics::IdChain>()->GetUsedCount();
        const std::uint32_t springs0 = GetTypeRecord<_Spring>()->GetUsedCount();
        {
            _KqPhysWorld w;
            KqPhysics::SpringManager& m = w.springs;
            // AddSpring refuses two equal indices, so the spring starts out anchored and end B is
            // rewritten afterwards. Object 1's chain therefore lists it once, though both of its
            // ends name object 1; removal must not unlink or free it a second time.
            _Spring* self = m.AddSpring(1, -1);
            ASSERT_NE(self, nullptr);
            self->endB.oIdx = 1;
            for (std::int32_t i = 0; i < c.othersAfter; ++i) ASSERT_NE(m.AddSpring(1, 2), nullptr);
            // With two more springs after it, the self-spring makes the count 3: it is counted
            // once, not once per end.
            EXPECT_EQ(m.RemoveAllSprings(1), 1 + c.othersAfter);
            EXPECT_TRUE(Chain(m, 1).empty());
            EXPECT_TRUE(Chain(m, 2).empty());
            EXPECT_EQ(m.springs.UsedCount(), 0);
            // The nodes are back in their pool while the world is still alive, so nothing here
            // depends on the world's destructor.
            EXPECT_EQ(GetTypeRecord<KqPhysics::IdChain>()->GetUsedCount(), nodes0);
            // The freed slots and nodes serve new springs.
            ASSERT_NE(m.AddSpring(2, 3), nullptr);
            EXPECT_EQ(Chain(m, 2).size(), 1u);
            EXPECT_EQ(m.RemoveAllSprings(3), 1);
            EXPECT_TRUE(Chain(m, 2).empty());
        }
        // Checked again once the world is destroyed, this time with the springs' own pool.
        EXPECT_EQ(GetTypeRecord<KqPhysics::IdChain>()->GetUsedCount(), nodes0);
        EXPECT_EQ(GetTypeRecord<_Spring>()->GetUsedCount(), springs0);
    }
}

TEST(PhysSpringManager, DumpOfANewSpring) {
    _KqPhysWorld w;
    _Spring* s = w.springs.AddSpring(1, 2);
    std::string out;
    DumpSpring(*s, out, " ");
    // These defaults carry the stage tests below: a rest length of 1 m, 200 N per metre of
    // extension and 5 N per m/s of damping. Zero for maxExt, maxCompr or breakForce means no
    // limit.
    EXPECT_EQ(out, "oIdxA=1 @ [0, 0, 0] oIdxB=2 @ [0, 0, 0] restLen=1 maxExt=0 maxCompr=0 slack=0 stiffness=200 "
                   "damping=5 breakForce=0 enabled=1 broken=0");
    // Numbers are printed with six significant digits, so 0.1234567 comes out as 0.123457.
    s->endA.point[0] = 0.1234567f;
    s->restLen = 1.5f;
    s->broken = true;
    out.clear();
    DumpSpring(*s, out, "|");
    EXPECT_EQ(out.rfind("oIdxA=1 @ [0.123457, 0, 0]|oIdxB=2", 0), 0u) << out;
    EXPECT_NE(out.find("|restLen=1.5|"), std::string::npos);
    EXPECT_NE(out.find("|broken=1"), std::string::npos);
    // With these two values a new spring's first evaluation is due at time 0: 0 - (-1000000) is
    // more than the interval of 100000 microseconds.
    EXPECT_EQ(s->evalIntervalUs, 100000);
    EXPECT_EQ(s->lastEvalStamp, -1000000);
    // Starting at 1, above the 0.05 threshold, a new spring acts even when both of its ends rest.
    EXPECT_EQ(s->activity, 1.0f);
}

TEST(PhysSpringReports, BackoffPausesGrow) {
    const struct {
        double step;
        std::vector<std::pair<double, bool>> calls;
    } cases[] = {
        {1.0, {{0.0, true}, {0.5, false}, {1.9, false}, {2.0, true}, {4.9, false}, {5.0, true}}},
        {0.2, {{10.0, true}, {10.3, false}, {10.4, true}, {10.9, false}, {11.1, true}}},
    };
    for (const auto& c : cases) {
        // The first pause lasts two steps and the second three. With a step of 0.2, the call at
        // 10.0 passes, the next passes from 10.4 and the one after from 11.0, so 10.9 is refused
        // and 11.1 allowed. Refused calls in between do not lengthen the pause.
        KqPhysBackoff b{c.step};
        for (auto [t, allowed] : c.calls) EXPECT_EQ(b.Allow(t), allowed) << c.step << " at " << t;
    }
}

// --- the stage -----------------------------------------------------------------------------

class PhysSpringStage : public ::testing::Test, public PhysWorldFixture {
protected:
    void SetUp() override {
        // The report gates outlive a test. Without this reset, a warning given in one test could
        // hold back the same warning in the next.
        SpringReportGates() = KqPhysSpringReports{};
        FakeObject& a = AddMover(1);
        GiveMass(a, 2.0f);
        FakeObject& b = AddMover(2);
        GiveMass(b, 3.0f);
        // B stands two metres from A, so a default spring between them is stretched by 1 m and
        // pulls with 200 N. Most expected numbers below start from this.
        b.SetPosition(2 * kM, 0, 0);
    }
    // The spring belongs to the world's table, so the pointer must not be used after its spring is
    // removed; tests that remove springs ask for a new one.
    _Spring* Between(std::int32_t a, std::int32_t b) { return world->springs.AddSpring(a, b); }
    // Time is in microseconds, like the evaluation interval. The final 1 is what an evaluated
    // spring stores as lastEvalUnits.
    void Run(std::int64_t t = 0) { KqPhysExecuteStep::ApplySimpleSprings(*world, nullptr, t, 1); }
    // Uses at(), so a wrong id throws, where operator[] would quietly add an empty object to the
    // world.
    FakeObject& Obj(std::int32_t id) { return objects.table.at(id); }
    static int Count(const FakeObject& o) {
        int n = 0;
        for (auto* r = o.kinetic->influences; r; r = r->next) ++n;
        return n;
    }
    // New records go in front of the chain, so this is the latest one. The chain must not be
    // empty.
    static const KqPhysStepInfluenceRec& First(const FakeObject& o) { return *o.kinetic->influences; }
};

TEST_F(PhysSpringStage, AStretchedSpringPullsBothEndsTogether) {
    _Spring* s = Between(1, 2);
    // The raised attach point and the lowered object cancel out, so the spring still lies along x
    // with a length of 2 m, while B's lever gets a y part that can be checked.
    s->endB.point[1] = 0.5f;  // B's attach point sits half a metre up
    Obj(2).SetPosition(2 * kM, -0.5f * kM, 0);
    Run(0);
    ASSERT_EQ(Count(Obj(1)), 1);
    ASSERT_EQ(Count(Obj(2)), 1);
    const auto& ra = First(Obj(1));
    const auto& rb = First(Obj(2));
    // The low six bits hold the record's kind: a spring sets bit 0 and leaves the other five
    // clear.
    EXPECT_EQ(ra.flags & 0x3F, 1u);
    EXPECT_FLOAT_EQ(ra.vector[0], 200.0f);  // stiffness x 1 m extension, towards B
    EXPECT_FLOAT_EQ(rb.vector[0], -200.0f);
    EXPECT_NEAR(rb.lever[1], 0.5f, 1e-6f);  // attach point above the sphere's centre
    // First evaluation (no last direction): speed 10 m/s over a 1 m radius, a2 = 0.5 x 10.
    EXPECT_FLOAT_EQ(ra.magnitude, 5.0f);
    // The rate term is min(1, 10 x 200 / 2) = 1, so the turning term of 5 is the larger and
    // becomes the activity.
    EXPECT_FLOAT_EQ(s->activity, 5.0f);
    EXPECT_EQ(s->lastEvalStamp, 0);
    EXPECT_EQ(s->lastEvalUnits, 1);
    // Despite its name, this field keeps the extension and not the distance: 2 m minus the rest
    // length of 1 m.
    EXPECT_FLOAT_EQ(s->lastLength, 1.0f);
    EXPECT_FLOAT_EQ(s->lastForce, 200.0f);
    EXPECT_FLOAT_EQ(s->lastDirection[0], 1.0f);
}

TEST_F(PhysSpringStage, SlackClampsAndDamping) {
    // The rest length is 1 m throughout. Slack is a dead band and not an offset: an extension of
    // 0.25 m inside a slack of 0.5 does nothing, but at exactly 0.5 the whole extension counts and
    // gives 200 x 0.5 = 100.
    const struct {
        const char* what;
        float distance;  // metres between the objects
        float slack, maxExt, maxCompr;
        float speedB;    // m/s of B along the spring
        bool acts;
        float force;     // on A along +x
    } cases[] = {
        {"inside the slack", 1.25f, 0.5f, 0, 0, 0, false, 0},
        {"at the slack", 1.5f, 0.5f, 0, 0, 0, true, 100},
        {"extension clamped, damping on top", 3.0f, 0, 0.5f, 0, 1.0f, true, 105},
        {"compression clamped", 0.25f, 0, 0, 0.25f, 0, true, -50},
        {"compression unclamped", 0.25f, 0, 0, 0, 0, true, -150},
        {"damping alone", 1.0f, 0, 0, 0, -2.0f, true, -10},
    };
    for (const auto& c : cases) {
        // All cases share one world, so the previous case's spring must go or its force would be
        // added to this one's.
        world->springs.RemoveAllSprings(1);
        Obj(1).kinetic->ClearInfluences();
        Obj(2).SetPosition(c.distance * kM, 0, 0);
        Obj(2).kinetic->linearVelocity[0] = c.speedB;
        _Spring* s = Between(1, 2);
        s->slack = c.slack;
        s->maxExt = c.maxExt;
        s->maxCompr = c.maxCompr;
        Run(0);
        if (!c.acts) {
            EXPECT_EQ(Obj(1).kinetic->influences, nullptr) << c.what;
            // The spring is skipped before its evaluation, so the old stamp stays and an
            // evaluation remains due as soon as it leaves the slack.
            EXPECT_EQ(s->lastEvalStamp, -1000000) << c.what;  // no activity update either
            continue;
        }
        ASSERT_NE(Obj(1).kinetic->influences, nullptr) << c.what;
        // The limits clamp the extension before the stiffness is applied, and damping is added
        // after. At 3 m the extension of 2 is cut to 0.5, so 200 x 0.5 + 5 x 1 = 105. At 0.25 m it
        // is -0.75, giving -150, or -50 when cut to -0.25.
        EXPECT_NEAR(First(Obj(1)).vector[0], c.force, 1e-3f) << c.what;
    }
}

TEST_F(PhysSpringStage, EndsCloserThanAMillimetreDoNothing) {
    // Half a millimetre is too short to give a dependable direction. Without the cut-off, the
    // extension of about -0.9995 m would push with nearly 200 N along it.
    Obj(2).SetPosition(0.0005f * kM, 0, 0);
    _Spring* s = Between(1, 2);
    // A value other than the default of 1, so that an unwanted update would show.
    s->activity = 0.7f;
    Run(0);
    EXPECT_EQ(Obj(1).kinetic->influences, nullptr);
    EXPECT_EQ(s->activity, 0.7f);
    EXPECT_EQ(s->lastEvalStamp, -1000000);
}

TEST_F(PhysSpringStage, AnchoredSpringPullsTowardsTheAnchor) {
    _Spring* s = Between(1, -1);
    // An anchored end's point is a world position in metres. The spring is 3 m long, so its
    // extension is 2 m and it pulls A with 400 N towards -x.
    s->endB.point[0] = -3.0f;
    Run(0);
    ASSERT_EQ(Count(Obj(1)), 1);
    EXPECT_FLOAT_EQ(First(Obj(1)).vector[0], -400.0f);
    EXPECT_EQ(Obj(2).kinetic->influences, nullptr);
}

TEST_F(PhysSpringStage, BreakingAppliesThisStepAndSkipsTheNext) {
    _Spring* s = Between(1, 2);
    // The spring force is 200 N, so the limit is passed in the first run. The break is only marked
    // then, and that step's force still goes out.
    s->breakForce = 100.0f;
    Run(0);
    EXPECT_TRUE(s->broken);
    EXPECT_EQ(Count(Obj(1)), 1);
    // The influences are not cleared between the runs, so a spring that still acted would raise
    // the count to 2.
    Run(200000);
    EXPECT_EQ(Count(Obj(1)), 1);
    // Compressed: a negative force never breaks it.
    world->springs.RemoveAllSprings(1);
    _Spring* c = Between(1, 2);
    // The extension is 2 - 3 = -1 m and the force -200 N. Its size is above the limit, but the
    // signed value is compared.
    c->restLen = 3.0f;
    c->breakForce = 100.0f;
    Run(0);
    EXPECT_FALSE(c->broken);
}

TEST_F(PhysSpringStage, RestingEndsWakeOnlyAnAgitatedSpring) {
    // The threshold itself still acts: 0.04 is skipped, 0.05 is not.
    for (float activity : {0.04f, 0.05f}) {
        world->springs.RemoveAllSprings(1);
        for (int id : {1, 2}) {
            Obj(id).kinetic->ClearInfluences();
            Obj(id).kinetic->SetAwake(0.0f);
        }
        _Spring* s = Between(1, 2);
        // Even with no force a record is written, because its magnitude carries the wake value to
        // the resting ends.
        s->restLen = 2.0f;  // at rest: no extension, no force
        s->activity = activity;
        // Only 50000 of the 100000 microseconds will have passed, so the activity set above is the
        // one tested. An evaluation would replace it with a value computed from the spring's
        // motion.
        s->lastEvalStamp = 0;  // no activity update in this call
        Run(50000);
        if (activity < 0.05f) {
            EXPECT_EQ(Obj(1).kinetic->influences, nullptr);
            continue;
        }
        ASSERT_NE(Obj(1).kinetic->influences, nullptr);
        EXPECT_GE(First(Obj(1)).magnitude, 0.05f);
        EXPECT_GE(First(Obj(2)).magnitude, 0.05f);
    }
    // A non-dynamic awake end is no mover either.
    world->springs.RemoveAllSprings(1);
    Obj(1).kinetic->ClearInfluences();
    Obj(2).kinetic->ClearInfluences();
    // Being a mover takes both an awake level and the dynamic flag. Object 1 now has only the
    // first, and object 2 still rests from the loop above.
    Obj(1).kinetic->SetAwake(1.0f);
    Obj(1).kinetic->dynamic = false;
    _Spring* s = Between(1, 2);
    // The default activity of 1 would let the spring act without any mover.
    s->activity = 0.0f;
    Run(0);
    EXPECT_EQ(Obj(1).kinetic->influences, nullptr);
}

TEST_F(PhysSpringStage, WakeValueTakesTheOtherEndsLevelAndActivityFollowsMotion) {
    _Spring* s = Between(1, 2);
    Obj(2).kinetic->SetAwake(1.0f);
    // The radius divides the turning term: 0.5 x 10 / 100 = 0.05, so the rate term, capped at 1,
    // decides the activity.
    Obj(1).sphere[3] = Obj(2).sphere[3] = 100 * 8192;  // large ends: the turn term stays small
    Run(0);
    EXPECT_EQ(First(Obj(1)).magnitude, 1.0f);  // activity 1, B's level 1
    // 0.1 s later the extension grew by 0.1 m: speed 1 m/s; a1 = min(1, 1 x 200 / 2) = 1.
    Obj(1).kinetic->ClearInfluences();
    Obj(2).SetPosition(2.1f * kM, 0, 0);
    // Exactly one interval has passed since the stamp of 0, and that is enough for an evaluation.
    Run(100000);
    EXPECT_EQ(s->activity, 1.0f);
    // Heavier ends and a slow change: a1 = 0.01 x 200 / 5000.
    Obj(1).kinetic->ClearInfluences();
    // The wake value is the larger of the activity and the other end's level. B must rest here, or
    // its level would hide the small activity.
    Obj(2).kinetic->SetAwake(0.0f);
    // The lighter of the two masses counts, so 5000 and not 6000 goes into the rate. The direction
    // has not changed, so the turning term adds nothing.
    world->FindDynProps(Obj(1).dynPropsIndex)->SetMass(5000.0f);
    world->FindDynProps(Obj(2).dynPropsIndex)->SetMass(6000.0f);
    Obj(2).SetPosition(2.101f * kM, 0, 0);
    Run(200000);
    EXPECT_NEAR(s->activity, 0.0004f, 1e-4f);
    EXPECT_NEAR(First(Obj(1)).magnitude, s->activity, 1e-7f);
    // Too soon for another update.
    const float kept = s->activity;
    Obj(2).SetPosition(5.0f * kM, 0, 0);
    // Just 50000 microseconds after the last evaluation, the jump to 5 m moves the force but not
    // the activity.
    Run(250000);
    EXPECT_EQ(s->activity, kept);
}

TEST_F(PhysSpringStage, ReportsSpringsThatCannotBeSimulatedOrAreOverStretched) {
    legacy_test::LegacyLogCapture log;
    yq::test::LogCapture logger;

    // No end with kinetic props (B exists): the note.
    FakeObject& c = objects.table[3];
    c.name = "crate";
    // This object gets no name, and the note prints '<invalid>' for it although it exists.
    FakeObject& d = objects.table[4];
    (void)d;
    Between(3, 4);
    Run(0);
    EXPECT_NE(log.TextInColour(TLogColor::LightYellow)
                  .find("Note: KqPhysExecuteStep::ApplySimpleSprings: Spring id=0 has no object that can be simulated "
                        "(influenced) now: oid1=3 kin1=No name1='crate' oid2=4 kin2=No name2='<invalid>'\n"),
              std::string::npos)
        << log.Text();
    EXPECT_NE(logger.Text().find("info|KqPhysExecuteStep::ApplySimpleSprings: Spring id=0 has no object"),
              std::string::npos);

    // Kinetic props without dynamic props, anchored: cannot be simulated.
    FakeObject& e = AddMover(5);
    e.path = "w/e";
    world->springs.RemoveAllSprings(3);
    _Spring* s = Between(5, -1);
    log.Clear();
    Run(0);
    EXPECT_EQ(e.kinetic->influences, nullptr);
    // The expected text is built with the same dump the warning uses, so the comparison stays
    // exact without repeating the defaults.
    std::string description;
    DumpSpring(*s, description, " ");
    EXPECT_EQ(log.Text(), "Warn: KqPhysExecuteStep::ApplySimpleSpring: Spring id=" + std::to_string(s->id) +
                              " connects two objects that cannot be simulated right now: " + description +
                              "\n  objects: o1='obj5' kin1=Yes tm1=Yes path1='w/e' o2='<terrain>' kin2=No tm2=No "
                              "path2='<not set>'\n");
    // Rate-limited: the next one waits for its pause.
    log.Clear();
    Run(0);
    EXPECT_EQ(log.Text(), "");

    // Over-stretched: 11 m extension, 2200 N > 10 x stiffness; the force still goes out.
    world->springs.RemoveAllSprings(5);
    // This warning appears although the pause of the one above has just begun, so the two kinds of
    // report do not share a gate.
    Obj(2).SetPosition(12 * kM, 0, 0);
    _Spring* far = Between(1, 2);
    log.Clear();
    Run(0);
    EXPECT_NE(log.Text().find("Warn: KqPhysExecuteStep::ApplySimpleSpring: Spring id=" + std::to_string(far->id) +
                              " exceeded 10x its length: oIdxA=1 @ [0, 0, 0] oIdxB=2"),
              std::string::npos)
        << log.Text();
    EXPECT_FLOAT_EQ(First(Obj(1)).vector[0], 2200.0f);
}

TEST_F(PhysSpringStage, SpringsOfADeletedObjectAreRemovedWithOneError) {
    AddMover(3);
    _Spring* first = Between(1, 2);
    Between(1, 3);
    Between(3, -1);
    // The id is copied now because the run below frees the spring.
    const std::int32_t firstId = first->id;
    KqPhysKineticProps::Destroy(Obj(1).kinetic, true);
    objects.table.erase(1);
    legacy_test::LegacyLogCapture log;
    Run(0);
    // The whole text is compared: the first spring found invalid takes all of object 1's springs
    // with it, so the one to object 3 goes without an error of its own.
    EXPECT_EQ(log.TextInColour(TLogColor::LightRed),
              "Error: KqPhysExecuteStep::ApplySimpleSprings: Removing spring (id=" + std::to_string(firstId) +
                  ") that has at least one invalid object: oid1=1 name1='invalid' oid2=2 name2='obj2'\n");
    EXPECT_EQ(world->springs.springs.UsedCount(), 1);
    EXPECT_TRUE(Chain(world->springs, 2).empty());
    // Object 3 loses the spring it shared with object 1 and keeps its anchored one.
    EXPECT_EQ(Chain(world->springs, 3).size(), 1u);
}

TEST_F(PhysSpringStage, ASpringNoChainListsIsStillRemoved) {
    _Spring* s = Between(2, 9);  // 9 is no object
    // Removing all springs of object 9 would now find an empty chain. The stage still has to free
    // this slot, or the same spring would be found and reported again in every step, which the
    // second run checks.
    KqPhysics::SpringManager::UnlinkSpringFromObject(world->springs.objectSprings[9], s->id);
    legacy_test::LegacyLogCapture log;
    Run(0);
    EXPECT_EQ(world->springs.springs.UsedCount(), 0);
    EXPECT_TRUE(Chain(world->springs, 2).empty());
    EXPECT_EQ(log.Count("Removing spring"), 1u);
    log.Clear();
    Run(0);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(PhysSpringStage, HostileValuesLeaveNoNaNInfluence) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        // The lambdas capture nothing, so they convert to a plain function pointer. They can still
        // read kNaN and kInf because those are constants used only by value.
        void (*spoil)(_Spring&, FakeObject&);
    } cases[] = {
        {"NaN stiffness", [](_Spring& s, FakeObject&) { s.stiffness = kNaN; }},
        {"infinite damping", [](_Spring& s, FakeObject& b) { s.damping = kInf; b.kinetic->linearVelocity[0] = 1; }},
        {"NaN attach point", [](_Spring& s, FakeObject&) { s.endA.point[2] = kNaN; }},
        {"NaN transform", [](_Spring&, FakeObject& b) { b.transform[13] = kNaN; }},
        {"zero interval", [](_Spring& s, FakeObject&) { s.evalIntervalUs = 0; s.lastLength = 0.5f; }},
        {"NaN activity", [](_Spring& s, FakeObject&) { s.activity = kNaN; s.lastEvalStamp = 0; }},
    };
    for (const auto& c : cases) {
        world->springs.RemoveAllSprings(1);
        for (int id : {1, 2}) Obj(id).kinetic->ClearInfluences();
        // Position and speed are set again because a previous case may have spoiled them on this
        // shared object.
        Obj(2).SetPosition(2 * kM, 0, 0);
        Obj(2).kinetic->linearVelocity[0] = 0;
        _Spring* s = Between(1, 2);
        c.spoil(*s, Obj(2));
        Run(0);
        // A spoiled spring may write no record at all. The test only demands that whatever is
        // written be finite.
        for (int id : {1, 2})
            for (auto* r = Obj(id).kinetic->influences; r; r = r->next) {
                for (int k = 0; k < 3; ++k) {
                    EXPECT_TRUE(std::isfinite(r->vector[k])) << c.what;
                    EXPECT_TRUE(std::isfinite(r->lever[k])) << c.what;
                }
                EXPECT_TRUE(std::isfinite(r->magnitude)) << c.what;
            }
    }
}

} // namespace

// The stage looks each object up once for the springs that share it: the forces must
// be those of every spring taken on its own, whichever ids the ends carry (ids 4 apart
// share a lookup slot, a spring may join two of them).
TEST(PhysSpringStageShared, ForcesMatchEachSpringTakenAlone) {
    // Ids 1, 5, 9 and 13 share one lookup slot, and 2 and 6 another. The spring (1, 5) thus needs
    // two objects of one slot at the same time.
    const std::int32_t ids[] = {1, 5, 9, 2, 6, 13};
    const std::pair<std::int32_t, std::int32_t> springs[] = {{1, 5}, {5, 9}, {9, 1}, {2, 5}, {6, 2},
                                                             {13, 1}, {5, 13}, {6, 9}, {2, 6}};
    auto build = [&](PhysWorldFixture& f) {
        float x = 0;
        for (std::int32_t id : ids) {
            FakeObject& o = f.AddMover(id);
            f.GiveMass(o, 1.0f + float(id));
            // The growing gaps keep the objects apart and the spring lengths unequal: object 1
            // lands at 1.4 m and object 5 at 3.2 m.
            x += 1.3f + 0.1f * float(id);
            o.SetPosition(x * kM, float(id % 3) * kM, float(id % 2) * 0.5f * kM);
            o.kinetic->linearVelocity[1] = 0.25f * float(id);
        }
        for (auto [a, b] : springs) ASSERT_NE(f.world->springs.AddSpring(a, b), nullptr);
    };
    // Two worlds are needed because a step writes to both the springs and the influence chains, so
    // the second way must not start from what the first left behind.
    PhysWorldFixture stage, alone;
    build(stage);
    build(alone);
    KqPhysExecuteStep::ApplySimpleSprings(*stage.world, nullptr, 0, 1);
    // Slot order matters: the records are compared in chain order, and that follows the order in
    // which the springs are applied.
    for (std::int32_t i = 0; i < alone.world->springs.springs.End(); ++i)
        KqPhysExecuteStep::ApplySimpleSpring(*alone.world, nullptr, i, 0, 1);
    for (std::int32_t id : ids) {
        // This does not add anything up. It lists seven floats per record in chain order, so a
        // difference in order fails as well as one in value.
        auto sum = [](const FakeObject& o) {
            std::vector<float> v;
            for (auto* r = o.kinetic->influences; r; r = r->next)
                v.insert(v.end(), {r->vector[0], r->vector[1], r->vector[2], r->lever[0], r->lever[1], r->lever[2],
                                   r->magnitude});
            return v;
        };
        const std::vector<float> got = sum(stage.objects.table.at(id));
        // Two empty lists would compare equal, so each object must have received something.
        EXPECT_FALSE(got.empty()) << id;
        EXPECT_EQ(got, sum(alone.objects.table.at(id))) << id;
    }
}

// --- the stage against a plain reference -----------------------------------------------------

namespace {

// The spring physics written out plainly, one spring at a time in slot order, over a
// world of its own: the stage must leave exactly these influences and spring records
// (bit for bit) whatever it does to go faster.
namespace reference {

// One end of a spring as looked up for a single step. The pointers are borrowed from the world,
// and all stay null for an anchor or an unknown id. An object may have kinetic props without
// dynamic ones, or the reverse, hence three separate tests.
struct End {
    bool exists = false;
    const FakeObject* o = nullptr;
    KqPhysKineticProps* kin = nullptr;
    _KqPhysDynamicProps* dyn = nullptr;
    // Tells whether the attach point can be carried along by the object; otherwise it is taken as
    // a fixed world point.
    bool Complete() const { return exists && o->hasTransform && kin; }
    // At least one end must pass this, or the spring does nothing.
    bool Simulatable() const { return exists && dyn && kin && o->hasTransform; }
    // No transform is needed here: an end without one still gets its force when the other end can
    // be simulated.
    bool TakesForce() const { return exists && kin && dyn; }
};

End Look(PhysWorldFixture& f, std::int32_t id) {
    End e;
    auto it = f.objects.table.find(id);
    if (id < 0 || it == f.objects.table.end()) return e;
    e.exists = true;
    e.o = &it->second;
    e.kin = it->second.kinetic;
    e.dyn = f.world->FindDynProps(it->second.dynPropsIndex);
    return e;
}

// Gives the attach point's world position in position units and its velocity in m/s.
void Motion(const End& e, const float at[3], float p[3], float v[3]) {
    // An object without a transform or kinetic props is treated like an anchor: its point is read
    // as world metres and stands still.
    if (!e.Complete()) {
        for (int k = 0; k < 3; ++k) p[k] = at[k] * kM, v[k] = 0.0f;
        return;
    }
    // The matrix is stored by columns, with the axes at 0, 4 and 8 and the translation at 12. The
    // translation is already in position units, so the point is scaled before it is turned.
    const float* m = e.o->transform;
    const float q[3] = {at[0] * kM, at[1] * kM, at[2] * kM};
    for (int k = 0; k < 3; ++k) p[k] = m[k] * q[0] + m[4 + k] * q[1] + m[8 + k] * q[2] + m[12 + k];
    const float* w = e.kin->angularVelocity;
    // The cross product takes the attach point first and the angular velocity second, in the
    // object's own axes, and the matrix then turns it into world axes. Swapping the operands flips
    // its sign: point (1, 0, 0) with turn (0, 0, 1) gives (0, -1, 0).
    const float c[3] = {at[1] * w[2] - at[2] * w[1], at[2] * w[0] - at[0] * w[2], at[0] * w[1] - at[1] * w[0]};
    for (int k = 0; k < 3; ++k) v[k] = e.kin->linearVelocity[k] + m[k] * c[0] + m[4 + k] * c[1] + m[8 + k] * c[2];
}

bool Finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Works in a fixed order: geometry, extension and break test, then the activity if it is due, then
// the influences. An early return before the break test leaves the spring's record untouched; the
// last one comes after the evaluation, so the spring may be updated though no force goes out.
void Apply(_Spring& s, const End& a, const End& b, std::int64_t t, std::int64_t units) {
    if (!a.Simulatable() && !b.Simulatable()) return;
    float pa[3], va[3], pb[3], vb[3];
    Motion(a, s.endA.point, pa, va);
    Motion(b, s.endB.point, pb, vb);
    const float d[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const float L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A NaN or infinite coordinate, or a difference whose square overflows, ends here through the
    // length alone.
    if (!std::isfinite(L) || L / kM < 0.001f) return;
    // Lengths that get here are at least about 8.19 units, so adding 1e-18 does not change the
    // float.
    const float dir[3] = {d[0] / (L + 1e-18f), d[1] / (L + 1e-18f), d[2] / (L + 1e-18f)};
    const float extRaw = L / kM - s.restLen;
    if (std::fabs(extRaw) < s.slack) return;
    float ext = extRaw;
    // Zero means no limit, and maxCompr is given as a positive size: 0.25 stops the extension at
    // -0.25.
    if (s.maxCompr != 0.0f) ext = std::max(ext, -s.maxCompr);
    if (s.maxExt != 0.0f) ext = std::min(ext, s.maxExt);
    const float Fs = s.stiffness * ext;
    // The clamped force without damping is compared. A maxExt of 0.25 at stiffness 200 caps it at
    // 50 N, so a breakForce of 100 is then never passed.
    if (s.breakForce != 0.0f && Fs > s.breakForce) s.broken = true;
    // Positive while the ends move apart, so damping adds to the pull and resists the motion.
    const float rel = (vb[0] - va[0]) * dir[0] + (vb[1] - va[1]) * dir[1] + (vb[2] - va[2]) * dir[2];
    const float F = Fs + s.damping * rel;
    if (t - s.lastEvalStamp >= s.evalIntervalUs) {
        float mass = 1.0f, radius = kM;
        if (a.dyn && b.dyn) {
            // Mass and radius are chosen separately, so the lighter mass and the smaller sphere
            // may come from different ends.
            mass = std::min(a.dyn->mass, b.dyn->mass);
            radius = float(std::min(a.o->sphere[3], b.o->sphere[3]));
        } else if (a.dyn || b.dyn) {
            const End& e = a.dyn ? a : b;
            mass = e.dyn->mass;
            radius = float(e.o->sphere[3]);
        }
        // An interval of 0 counts as one microsecond to avoid dividing by zero: a change of 0.5 m
        // then gives 500000 m/s, large but finite.
        const double interval = double(std::max<std::int64_t>(s.evalIntervalUs, 1)) * 1e-6;
        // The change is divided by the nominal interval and not by the time that really passed. A
        // new spring stretched by 1 m at time 0 gets 1 / 0.1 = 10 m/s, though its stamp is a
        // second old. The unclamped extension is used.
        const float speed = float(std::fabs(extRaw - s.lastLength) / interval);
        // The argument order matters: with a NaN as second argument, std::min returns the first,
        // so a NaN stiffness gives 1.
        const float a1 = std::min(1.0f, speed * s.stiffness / std::max(0.001f, mass));
        const float dot = dir[0] * s.lastDirection[0] + dir[1] * s.lastDirection[1] + dir[2] * s.lastDirection[2];
        // The factor is 0 for an unchanged direction and 1 for a reversed one. On the first
        // evaluation the stored direction is zero, which gives 0.5.
        const float a2 = (0.5f - 0.5f * dot) * speed / std::max(0.001f, radius / kM);
        // The old extension and direction are overwritten only now, since the speed and the dot
        // product above still needed them.
        s.lastLength = extRaw;
        for (int k = 0; k < 3; ++k) s.lastDirection[k] = dir[k];
        s.lastForce = Fs;
        s.lastEvalStamp = t;
        s.lastEvalUnits = units;
        const float activity = std::max(a1, a2);
        s.activity = std::isfinite(activity) ? activity : 1.0f;
    }
    // An infinite damping or a NaN stiffness stops here, after the evaluation has been stored.
    if (!std::isfinite(F) || !Finite3(dir)) return;
    const End* ends[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        const End& e = *ends[k];
        const End& other = *ends[1 - k];
        if (!e.TakesForce()) continue;
        KqPhysStepInfluenceRec* r = e.kin->AddInfluence();
        const float sign = k == 0 ? 1.0f : -1.0f;
        // Clears bits 1 to 5 and sets bit 0, leaving the higher bits as AddInfluence gave them.
        r->flags = (r->flags & ~0x3Eu) | 1u;
        const float* p = k == 0 ? pa : pb;
        for (int c = 0; c < 3; ++c) {
            // A gets the force along the direction to B, and B the same force reversed, so the
            // pair balances.
            r->vector[c] = sign * F * dir[c];
            r->lever[c] = (p[c] - float(e.o->sphere[c])) / kM;
        }
        // An end is woken by the spring's activity or by the other end's level, whichever is
        // higher; its own level plays no part.
        float wake = s.activity;
        if (other.kin && other.kin->awakeLevel > wake) wake = other.kin->awakeLevel;
        // A NaN activity can get this far: it fails the test against 0.05 in Stage, and no level
        // compares greater than it.
        if (!std::isfinite(wake)) wake = 1.0f;
        r->magnitude = wake;
        if (!Finite3(r->lever)) r->lever[0] = r->lever[1] = r->lever[2] = 0.0f;
    }
}

// Handles neither removal nor reports. The random worlds create every object their springs name,
// so the stage has no spring to remove there.
void Stage(PhysWorldFixture& f, std::int64_t t, std::int64_t units) {
    KqPhysics::SpringManager& m = f.world->springs;
    for (std::int32_t i = 0; i < m.springs.End(); ++i) {
        _Spring* s = m.springs.Find(i);
        if (!s) continue;
        const End a = Look(f, s->endA.oIdx), b = Look(f, s->endB.oIdx);
        if (!s->enabled || s->broken) continue;
        bool aMover = false;
        if (a.kin) aMover = a.kin->dynamic && a.kin->IsAwake(0.0f);
        else if (!b.kin && s->endB.oIdx != -1) continue;
        const bool bMover = s->endB.oIdx != -1 && b.kin && b.kin->dynamic && b.kin->IsAwake(0.0f);
        if (!aMover && !bMover && s->activity < 0.05f) continue;
        Apply(*s, a, b, t, units);
    }
}

}  // namespace reference

// Comparing bytes tells 0.0 from -0.0 and lets two identical NaNs match, which a float comparison
// would not. An array is passed by reference, so sizeof covers all of its elements.
template <class T>
std::vector<std::uint8_t> Bytes(const T& v) {
    std::vector<std::uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// A random world: objects with and without kinetic props, dynamic props or a transform,
// turned and moving, awake or resting; springs between random pairs (some anchored,
// some sharing objects whose ids fall on one lookup slot) with random attach points,
// rest lengths, slack, limits, damping, break forces and evaluation intervals.
void BuildRandomSprings(PhysWorldFixture& f, std::uint32_t seed) {
    // The generator below would stay at zero for ever if it started there; the added 1 keeps the
    // small seeds used here away from that.
    std::uint32_t x = seed * 2654435761u + 1u;
    auto next = [&x] {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return x;
    };
    // The remainder runs from 0 to 1000000, so both limits can be reached.
    auto uniform = [&](float lo, float hi) { return lo + (hi - lo) * float(next() % 1000001u) / 1000000.0f; };
    constexpr std::int32_t kObjects = 24;
    for (std::int32_t id = 0; id < kObjects; ++id) {
        FakeObject& o = f.objects.table[id];
        o.name = "o" + std::to_string(id);
        // Of the 16 kinds, 0 has no kinetic props, 1 is not dynamic, 1 to 3 rest at level 0, and
        // the others get a random level.
        const std::uint32_t kind = next() % 16;
        if (kind != 0) {
            o.kinetic = KqPhysKineticProps::Create();
            o.kinetic->dynamic = kind != 1;
            o.kinetic->awakeLevel = kind < 4 ? 0.0f : uniform(0.0f, 1.0f);
            for (int k = 0; k < 3; ++k) {
                o.kinetic->linearVelocity[k] = uniform(-3.0f, 3.0f);
                o.kinetic->angularVelocity[k] = uniform(-2.0f, 2.0f);
            }
        }
        if (next() % 8 != 0) {
            o.dynPropsIndex = f.world->AddDynProps(true);
            f.world->FindDynProps(o.dynPropsIndex)->SetMass(uniform(0.1f, 50.0f));
        }
        o.hasTransform = next() % 10 != 0;
        // A rotation from a random unit quaternion, the translation within 40 m.
        float q[4] = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
        // The small addition avoids a division by zero should all four parts come out as 0.
        const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]) + 1e-6f;
        for (float& c : q) c /= n;
        const float w = q[0], a = q[1], b = q[2], c = q[3];
        const float r[9] = {1 - 2 * (b * b + c * c), 2 * (a * b + w * c),     2 * (a * c - w * b),
                            2 * (a * b - w * c),     1 - 2 * (a * a + c * c), 2 * (b * c + w * a),
                            2 * (a * c + w * b),     2 * (b * c - w * a),     1 - 2 * (a * a + b * b)};
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row) o.transform[4 * col + row] = r[3 * col + row];
        o.SetPosition(uniform(-40, 40) * kM, uniform(-40, 40) * kM, uniform(-40, 40) * kM);
        o.sphere[3] = std::int32_t(uniform(0.05f, 3.0f) * kM);
    }
    for (int i = 0; i < 60; ++i) {
        const std::int32_t a = std::int32_t(next() % kObjects);
        std::int32_t b = next() % 6 == 0 ? -1 : std::int32_t(next() % kObjects);
        // AddSpring would refuse equal ends. Since 24 is a multiple of 4, wrapping round keeps the
        // slot: object 22 gets 26 % 24 = 2, and both leave 2 when divided by 4.
        if (b == a) b = (a + 4) % kObjects;  // a neighbour on the same lookup slot
        _Spring* s = f.world->springs.AddSpring(a, b);
        ASSERT_NE(s, nullptr);
        for (int k = 0; k < 3; ++k) {
            s->endA.point[k] = uniform(-1.5f, 1.5f);
            // An anchor's point is a world position, so it is spread over the same 40 m as the
            // objects; the others are offsets near their object.
            s->endB.point[k] = b == -1 ? uniform(-40, 40) : uniform(-1.5f, 1.5f);
        }
        s->restLen = uniform(0.0f, 30.0f);
        s->slack = next() % 4 == 0 ? uniform(0.0f, 2.0f) : 0.0f;
        s->maxExt = next() % 3 == 0 ? uniform(0.1f, 5.0f) : 0.0f;
        s->maxCompr = next() % 3 == 0 ? uniform(0.1f, 5.0f) : 0.0f;
        s->stiffness = uniform(1.0f, 500.0f);
        s->damping = uniform(0.0f, 20.0f);
        s->breakForce = next() % 5 == 0 ? uniform(10.0f, 3000.0f) : 0.0f;
        // The intervals are 0, 5, 10 or 15 ms against steps of 5 ms, so evaluated and skipped
        // steps mix. With 15 ms, a spring acting in every step is evaluated at 5 and 20 ms but not
        // at 10 and 15.
        s->evalIntervalUs = std::int64_t(next() % 4) * 5000;
        s->activity = next() % 3 == 0 ? 0.0f : uniform(0.0f, 2.0f);
        s->enabled = next() % 12 != 0;
    }
}

// Every spring's evaluated state, bit for bit.
void ExpectSameSprings(PhysWorldFixture& got, PhysWorldFixture& want) {
    for (std::int32_t i = 0; i < got.world->springs.springs.End(); ++i) {
        const _Spring* s = got.world->springs.Find(i);
        const _Spring* q = want.world->springs.Find(i);
        // Slots must be empty in both worlds or in neither; stopping here keeps the reads below
        // off a null pointer.
        ASSERT_EQ(s == nullptr, q == nullptr) << i;
        if (!s) continue;
        EXPECT_EQ(Bytes(s->activity), Bytes(q->activity)) << i;
        EXPECT_EQ(Bytes(s->lastLength), Bytes(q->lastLength)) << i;
        EXPECT_EQ(Bytes(s->lastForce), Bytes(q->lastForce)) << i;
        EXPECT_EQ(Bytes(s->lastDirection), Bytes(q->lastDirection)) << i;
        EXPECT_EQ(s->lastEvalStamp, q->lastEvalStamp) << i;
        EXPECT_EQ(s->lastEvalUnits, q->lastEvalUnits) << i;
        EXPECT_EQ(s->broken, q->broken) << i;
    }
}

// Plants values no script should give into a random world (the same for one seed):
// NaN and infinite coordinates, positions and scales near the float's largest value
// (whose differences overflow, or stay finite beside centres at the integer limits),
// attach points of the same kinds.
void PlantHostileValues(PhysWorldFixture& f, std::uint32_t seed) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr std::int32_t kLow = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kHigh = std::numeric_limits<std::int32_t>::max();
    for (auto& [id, o] : f.objects.table) {
        // Picks every third id. Moving on by 3 ids adds 7 to u / 3, so all the picked objects of
        // one world get the same case. A spring between two of them can therefore have a finite
        // length although both are enormously far out.
        const std::uint32_t u = std::uint32_t(id) * 7u + seed;
        if (u % 3 != 0) continue;
        switch ((u / 3) % 7) {
        case 0: o.transform[12] = kNaN; break;
        case 1: o.transform[13] = -kInf; break;
        // Two such objects cancel along x, and the lever is then 3.0e38 / 8192, about 3.7e34.
        // Beside that, a centre at the integer limit is lost in rounding.
        case 2: o.transform[12] = 3.0e38f, o.sphere[0] = kLow; break;
        case 3: o.transform[12] = 3.0000002e38f, o.sphere[0] = kHigh; break;
        case 4: o.transform[14] = -3.4e38f, o.sphere[2] = kHigh; break;
        // An attach point 1.5 m along x gives 1.0e34 x 12288, about 1.2e38: still a finite
        // coordinate, but its square overflows and the length becomes infinite.
        case 5: o.transform[0] = 1.0e34f; break;
        default: o.transform[13] = 1.0e20f; break;
        }
    }
    const float points[] = {kNaN, kInf, -kInf, 1.0e35f, -3.0e30f};
    for (std::int32_t i = 0; i < f.world->springs.springs.End(); ++i) {
        _Spring* s = f.world->springs.Find(i);
        // The chosen slots are six apart, so within one world they share the same i % 2 and i % 3
        // and spoil the same end and axis. Successive seeds move through the six combinations.
        if (!s || (std::uint32_t(i) + seed) % 6 != 0) continue;
        (i % 2 ? s->endA : s->endB).point[i % 3] = points[(std::uint32_t(i) / 6 + seed) % 5];
    }
}

}  // namespace

TEST(PhysSpringStageReference, InfluencesAndSpringsMatchAPlainReferenceOverRandomWorlds) {
    SpringReportGates() = KqPhysSpringReports{};
    // The random worlds hold springs the stage reports.
    yq::test::LogCapture logger;
    legacy_test::LegacyLogCapture log;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        PhysWorldFixture stage, ref;
        BuildRandomSprings(stage, seed);
        BuildRandomSprings(ref, seed);
        std::int64_t t = 0;
        // The influences are not cleared between steps, so the chains compared at the end hold the
        // records of all four.
        for (int step = 0; step < 4; ++step) {
            t += 5000;
            KqPhysExecuteStep::ApplySimpleSprings(*stage.world, nullptr, t, step);
            reference::Stage(ref, t, step);
        }
        std::size_t records = 0;
        for (auto& [id, o] : stage.objects.table) {
            const FakeObject& r = ref.objects.table.at(id);
            if (!o.kinetic) continue;
            const KqPhysStepInfluenceRec* x = o.kinetic->influences;
            const KqPhysStepInfluenceRec* y = r.kinetic->influences;
            for (; x && y; x = x->next, y = y->next, ++records) {
                EXPECT_EQ(x->flags, y->flags) << id;
                EXPECT_EQ(Bytes(x->vector), Bytes(y->vector)) << id;
                EXPECT_EQ(Bytes(x->lever), Bytes(y->lever)) << id;
                EXPECT_EQ(Bytes(x->magnitude), Bytes(y->magnitude)) << id;
            }
            // The loop stops at the shorter chain; this catches one that goes on longer than the
            // other.
            EXPECT_EQ(x == nullptr, y == nullptr) << id;
        }
        // Without this, worlds in which no spring acted would pass.
        EXPECT_GT(records, 0u);
        ExpectSameSprings(stage, ref);
    }
}

namespace {

// Gives every kinetic record of the world one impulse already waiting (kind 2, every
// field set), the same in every world built from one seed.
void AddWaitingImpulses(PhysWorldFixture& f, std::uint32_t seed) {
    for (auto& [id, o] : f.objects.table) {
        // One object in three gets no impulse, so the stage meets both empty and filled chains.
        if (!o.kinetic || (std::uint32_t(id) + seed) % 3 == 0) continue;
        KqPhysStepInfluenceRec* r = o.kinetic->AddInfluence();
        ASSERT_NE(r, nullptr);
        r->flags = 2u;
        for (int c = 0; c < 3; ++c) {
            r->lever[c] = float(id) + 0.25f * float(c);
            r->extra[c] = -float(c + 1);
            r->vector[c] = 3.0f * float(c) - 1.0f;
        }
        r->magnitude = (std::uint32_t(id) + seed) % 2 ? 0.0f : 0.5f;
    }
}

// Every record of every chain, field for field and bit for bit, in chain order.
void ExpectSameChains(PhysWorldFixture& got, PhysWorldFixture& want) {
    std::size_t records = 0;
    for (auto& [id, o] : got.objects.table) {
        const FakeObject& r = want.objects.table.at(id);
        ASSERT_EQ(o.kinetic == nullptr, r.kinetic == nullptr) << id;
        if (!o.kinetic) continue;
        const KqPhysStepInfluenceRec* x = o.kinetic->influences;
        const KqPhysStepInfluenceRec* y = r.kinetic->influences;
        for (; x && y; x = x->next, y = y->next, ++records) {
            EXPECT_EQ(x->flags, y->flags) << id;
            EXPECT_EQ(Bytes(x->lever), Bytes(y->lever)) << id;
            // The reference's Apply never writes this field, so a value left over from a record's
            // earlier use would show up here.
            EXPECT_EQ(Bytes(x->extra), Bytes(y->extra)) << id;
            EXPECT_EQ(Bytes(x->vector), Bytes(y->vector)) << id;
            EXPECT_EQ(Bytes(x->magnitude), Bytes(y->magnitude)) << id;
        }
        EXPECT_EQ(x == nullptr, y == nullptr) << id;
    }
    EXPECT_GT(records, 0u);
}

}  // namespace

// The stage writes each influence once into its pool record: records put in front of
// chains that already hold other influences, with nothing left of a record's earlier
// use, both through the whole stage and one spring at a time.
TEST(PhysSpringStageReference, RecordsWrittenWholeInFrontOfWaitingInfluences) {
    SpringReportGates() = KqPhysSpringReports{};
    yq::test::LogCapture logger;
    legacy_test::LegacyLogCapture log;
    for (std::uint32_t seed = 101; seed <= 130; ++seed) {
        SCOPED_TRACE(seed);
        {
            PhysWorldFixture stage, ref;
            BuildRandomSprings(stage, seed);
            BuildRandomSprings(ref, seed);
            std::int64_t t = 0;
            for (int step = 0; step < 3; ++step) {
                // Records given back between steps are taken again by the next.
                for (auto* f : {&stage, &ref})
                    for (auto& [id, o] : f->objects.table)
                        if (o.kinetic) o.kinetic->ClearInfluences();
                // Adding the step to the seed moves the gap to other objects each time. The
                // impulses go in before the stage runs, so its records must end up in front of
                // them.
                AddWaitingImpulses(stage, seed + std::uint32_t(step));
                AddWaitingImpulses(ref, seed + std::uint32_t(step));
                t += 5000;
                KqPhysExecuteStep::ApplySimpleSprings(*stage.world, nullptr, t, step);
                reference::Stage(ref, t, step);
            }
            // The chains are cleared at the start of each step, so this compares the last step's
            // records.
            ExpectSameChains(stage, ref);
        }
        {
            PhysWorldFixture alone, ref;
            BuildRandomSprings(alone, seed);
            BuildRandomSprings(ref, seed);
            AddWaitingImpulses(alone, seed);
            AddWaitingImpulses(ref, seed);
            KqPhysics::SpringManager& m = alone.world->springs;
            for (std::int32_t i = 0; i < m.springs.End(); ++i) {
                // The direct call is matched with Apply and not with Stage, so the enabled, broken
                // and mover tests of the stage are left out on both sides.
                KqPhysExecuteStep::ApplySimpleSpring(*alone.world, nullptr, i, 5000, 1);
                if (_Spring* s = ref.world->springs.Find(i))
                    reference::Apply(*s, reference::Look(ref, s->endA.oIdx), reference::Look(ref, s->endB.oIdx), 5000,
                                     1);
            }
            ExpectSameChains(alone, ref);
        }
    }
}

// Hostile coordinates and attach points: the stage checks fewer values than the plain
// reference does (a finite length vouches for the points, the direction and the
// levers); the influences and springs must come out the same, bit for bit.
TEST(PhysSpringStageReference, HostileCoordinatesGiveTheReferencesInfluences) {
    SpringReportGates() = KqPhysSpringReports{};
    yq::test::LogCapture logger;
    legacy_test::LegacyLogCapture log;
    std::size_t huge = 0;
    for (std::uint32_t seed = 201; seed <= 240; ++seed) {
        SCOPED_TRACE(seed);
        PhysWorldFixture stage, ref;
        BuildRandomSprings(stage, seed);
        BuildRandomSprings(ref, seed);
        PlantHostileValues(stage, seed);
        PlantHostileValues(ref, seed);
        std::int64_t t = 0;
        for (int step = 0; step < 4; ++step) {
            t += 5000;
            KqPhysExecuteStep::ApplySimpleSprings(*stage.world, nullptr, t, step);
            reference::Stage(ref, t, step);
        }
        ExpectSameChains(stage, ref);
        ExpectSameSprings(stage, ref);
        for (auto& [id, o] : stage.objects.table)
            for (auto* r = o.kinetic ? o.kinetic->influences : nullptr; r; r = r->next)
                huge += std::fabs(r->lever[0]) > 1.0e30f || std::fabs(r->lever[2]) > 1.0e30f;
    }
    // Some levers come from points near the float's limit (finite, never checked).
    EXPECT_GT(huge, 0u);
}
