// The world scene's legacy physics: the frame preparation, the step and its statistics
// line, the terrain collidee hints, the dynamics copy into entities and the vehicle
// acknowledgement, driven directly on a server scene with test-linked bodies.
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/FirstScenePhysics.h"
#include "Studio/Korvane/VArezedObject.h"

#include "game_core/PhysicsState.h"
#include "game_core/kqStreaming.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeHead.h"
#include "kqPhys/KqPhysStep.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "Network/Stream/TcpServer.h"
#include "Core/XFile.h"
#include "kq_t/KqTimer.h"

#include "Core/File/LogCapture.h"
#include "Core/Thread/YQLog.h"
#include "support/LegacyBodySupport.h"
#include "support/LegacyLogCapture.h"
#include "support/ScopedCommandLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yq::studio {
namespace {

using YQRendVolume::_Entity;
using Rec = YQRendVolume::DynamicsRecord;

// Packs an integer into the pointer-typed value that AddSpecialProps takes for a special property.
// The step through intptr_t widens the number to pointer size first, so the cast never joins types
// of different width, and a negative number keeps its sign.
void* Value(std::int32_t v) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(v)); }

// Gives each test its own server scene. The frame state, the step settings, the simulation speed,
// the stepper and the physics world are process-wide, so whatever a test changes there outlives
// its scene unless TearDown or the test itself puts it back.
class PhysicsScene : public ::testing::Test {
protected:
    // The shared state is set to defaults once the scene exists, so nothing that ran earlier, the
    // scene's construction included, shows up in a test's starting values. A default frame state
    // also means that no statistics line has been reported and no collidees are initialised.
    void SetUp() override {
        scene = std::make_unique<FirstScene>(false, false);
        GetLegacyPhysicsFrameState() = LegacyPhysicsFrameState{};
        GetProjCore().physicsStep = PhysicsStepSettings{};
        SetSimulationSpeed(1.0f);
        GetKqPhysWorld()->carve.mEditOpInteractionArray.clear();
    }
    // The scene goes first, while the world and the settings it works with are still as the test
    // left them; only then are the shared values put back and the stepper idled, which also covers
    // tests that configure the stepper and leave it running.
    void TearDown() override {
        scene.reset();
        GetLegacyPhysicsFrameState() = LegacyPhysicsFrameState{};
        GetProjCore().physicsStep = PhysicsStepSettings{};
        SetSimulationSpeed(1.0f);
        Idle();
        // The render object publishes its frame index process-wide; a later object
        // would take a left value as one a script wrote.
        YQLog::Get().SetValue("Frame Idx", -1.0f);
    }
    // The renderer belongs to the scene's render object, so this reference is good only until
    // TearDown resets the scene.
    YQRendVolume::_YQVVRenderer& Renderer() { return scene->GetRenderObject()->renderer; }
    // An entity drawing the legacy object `objectIndex`.
    std::int32_t EntityFor(std::int32_t objectIndex) {
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value. Callers that depend on the entity go straight on to use the id.
        const std::int32_t id = Renderer().CreateEntity(-1, -1);
        EXPECT_GE(id, 0);
        _Entity* e = Renderer().GetEntity(id);
        // The identity matrix is a known starting pose: a test that later reads anything else
        // knows that an update moved the entity. The object index is stored as given, even when no
        // such object exists, which the missing-object tests rely on.
        Renderer().SetEntityTransformEx(*e, objectIndex, Mat4f::Identity(), false);
        return id;
    }
    // Reads the stored value without refreshing the stopwatch, so two readings around a step
    // differ by just what that step added. A test that wants the current wall time calls Update()
    // first.
    std::int64_t SimUs() const { return PhysicsStopwatch().elapsedUs; }
    // The legacy physics runs while its stepper has a range and a positive lag limit.
    static void Activate() {
        // ASSERT_TRUE returns from this helper only. If the configuration is refused the test is
        // marked as failed, but the calling test still runs on.
        std::string error;
        ASSERT_TRUE(KqPhysConfigureStepper(*GetKqPhysWorld(), 1, 1, 1, 1000000, 5000, &error)) << error;
    }
    // The counterpart of Activate: a stepper with an empty range and no lag limit leaves the
    // legacy physics inactive. Tests call it right after the phases they examine, so that later
    // calls in the same test do not step the world again.
    static void Idle() { KqPhysConfigureStepper(*GetKqPhysWorld(), 0, 0, 0, 0, 0, nullptr); }
    std::unique_ptr<FirstScene> scene;
};

// ------------------------------------------------------------------ frame preparation

TEST(LegacyPhysicsTables, DomainStepAndCollideeLevel) {
    struct StepCase {
        std::int64_t fixed, largest, expected;
    };
    // The fixed step is divided by the smallest number of sub-steps that keeps each within the
    // largest, and the result is truncated. 40000 over 16000 needs 3, giving 13333; 16667 over
    // 5000 needs 4, giving 4166. When either value is zero or negative there is nothing to divide
    // and the fixed step comes back unchanged, so 10 with a largest of 0 stays 10.
    const StepCase steps[] = {
        {40000, 16000, 13333},  // three sub-steps
        {16667, 5000, 4166},    // four
        {5000, 5000, 5000},     // exactly one
        {0, 5000, 0},           {-7, 5000, -7}, {10, 0, 10},
    };
    for (const StepCase& c : steps)
        EXPECT_EQ(LegacyPhysicsDomainStep(c.fixed, c.largest), c.expected) << c.fixed << " / " << c.largest;

    // The rows with a level record fit exponent + 13 - headLevel, held at 0 from below: 10 and 7
    // give 16, -5 and 8 give exactly 0, and -5 and 20 would give -12 and so yield 0. There is no
    // upper limit: 300 and 0 make 313, which the 8-bit result keeps as 57.
    struct LevelCase {
        std::int32_t exponent, headLevel;
        std::uint8_t expected;
    };
    // A head level of -1 is a head without a level record: level 0 whatever the exponent.
    const LevelCase levels[] = {{-5, 20, 0}, {10, 7, 16}, {-5, -1, 0}, {10, -1, 0}, {-5, 8, 0},
                                {300, 0, std::uint8_t(313)}};
    for (const LevelCase& c : levels)
        EXPECT_EQ(LegacyCollideeLevel(c.exponent, c.headLevel), c.expected) << c.exponent << " / " << c.headLevel;
}

TEST_F(PhysicsScene, PreparationResetsTheStatisticsAndSetsTheFixedDomainStep) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    std::string error;
    ASSERT_TRUE(KqPhysConfigureStepper(w, 1, 1, 3, 1000000, 5000, &error)) << error;
    // With this limit the later 40000 us frame splits into three steps of 13333 us, a value that
    // cannot be mistaken for the 5000 us the stepper was configured with.
    w.stepper.params.maxBaseStepUs = 16000;
    // One recorded statistic and a mode other than the fixed one are planted, so the checks below
    // can tell a reset from values that were at their defaults all along.
    w.RecordStepStat(3, 4, 5, 6);
    GetProjCore().physicsStep.mode = 1;

    // A fixed step of 0 clears the statistics but must leave the timing mode and the domain step
    // alone; otherwise a frame without a fixed update would undo the settings of the frame before
    // it.
    scene->PrepareLegacyPhysicsFrame(7, 123, 0);  // no fixed step: statistics only
    EXPECT_EQ(w.statCount, 0);
    EXPECT_EQ(w.stats[0].frameNumber, -1);
    EXPECT_EQ(w.stats[0].elapsedUs, -1);
    EXPECT_EQ(GetProjCore().physicsStep.mode, 1u);
    EXPECT_EQ(w.stepper.params.Domain(1).stepUs, 5000);

    scene->PrepareLegacyPhysicsFrame(7, 123, 40000);
    // Only the two low bits are compared, since they hold the timing mode; this check makes no
    // claim about the other bits of the word.
    EXPECT_EQ(GetProjCore().physicsStep.mode & 3u, 2u) << "fixed step per frame";
    EXPECT_EQ(w.stepper.params.Domain(1).stepUs, 13333);
    // The stepper's parameters live in the process-wide world and the fixture does not reset this
    // one, so the test puts it back itself.
    w.stepper.params.maxBaseStepUs = 5000;
}

// ------------------------------------------------------------------ the step

TEST_F(PhysicsScene, StepsAdvanceTheSimulationByTheirTimingMode) {
    // The pause state is process-wide and is not among the values the fixture resets, so the test
    // sets it before it measures any advance.
    SetSimulationPaused(false);
    struct StepCase {
        const char* what;
        std::uint32_t mode;
        std::int32_t fixedStepUs;
        float scale;
        std::int64_t forcedUs;
        std::int64_t advance;  // -1: not fixed
    };
    // The rows fix the order of precedence. A forced step is taken as it is, even under fixed
    // timing and at speed 3, so 16667 stays 16667. Without one, fixed timing multiplies by the
    // speed: 10000 at 0.5 gives 5000 and at 2 gives 20000. Otherwise the wall time counts, and at
    // speed 0 it adds nothing.
    const StepCase cases[] = {
        {"forced step, whatever the wall time", 0, 0, 1.0f, 16667, 16667},
        {"forced step wins over fixed timing", 2, 10000, 3.0f, 16667, 16667},
        {"fixed step times the speed", 2, 10000, 0.5f, 0, 5000},
        {"fixed step at speed 2", 2, 10000, 2.0f, 0, 20000},
        {"real time at speed 0 stands still", 0, 0, 0.0f, 0, 0},
    };
    for (const StepCase& c : cases) {
        GetProjCore().physicsStep.mode = c.mode;
        GetProjCore().physicsStep.fixedStepUs = c.fixedStepUs;
        SetSimulationSpeed(c.scale);
        // Repeating the call shows that the advance belongs to every step, not just to the first
        // one after a change of mode or speed.
        for (int i = 0; i < 3; ++i) {
            const std::int64_t before = SimUs();
            scene->DoLegacyPhysicsStep(i, c.forcedUs);
            EXPECT_EQ(SimUs() - before, c.advance) << c.what << " call " << i;
        }
    }
    // Real time at speed 1: only refreshed, so the simulation reads what the stopwatch
    // reads (a shift would leave them apart).
    GetProjCore().physicsStep.mode = 0;
    // The last table row left the speed at 0, which would hold the real-time clock still, so it is
    // raised again before the wall time is compared.
    SetSimulationSpeed(1.0f);
    const std::int64_t wall0 = KqNowUs();
    scene->DoLegacyPhysicsStep(9, 0);
    const std::int64_t after = SimUs();
    // The frame's simulation time in milliseconds, in the ring slot of the legacy frame.
    const std::int64_t frame = std::max<std::int64_t>(scene->GetRenderObject()->frameIndex, 0);
    // The ring has 16 slots. A frame index below zero, as before the first frame, is raised to 0
    // above, because a negative remainder would index in front of the array. The stored time is
    // whole milliseconds, cut off rather than rounded.
    EXPECT_EQ(GetLegacyPhysicsFrameState().frameSimTimeMs[frame % 16], std::int32_t(after / 1000));
    PhysicsStopwatch().Update();
    EXPECT_GE(SimUs(), after);
    // Each reading is truncated to whole microseconds on its own, so the two spans may
    // differ by the two truncations.
    EXPECT_LE(SimUs() - after, KqNowUs() - wall0 + 2);
}

TEST_F(PhysicsScene, TheStepEmptiesTheInteractionsAndReachesTheTarget) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    std::string error;
    ASSERT_TRUE(KqPhysConfigureStepper(w, 1, 1, 2, 10000000, 5000, &error)) << error;
    // The stamp is the simulation time the world has been stepped up to. Starting it at 0 puts it
    // behind the target, so the step has a distance to make up.
    w.stepper.reachedStamp = 0;
    // A record placed by hand makes the later emptiness check mean something: the array is empty
    // because the step cleared it, not because nothing was ever added.
    w.carve.mInteractionArray.push_back(_KqPhysStepInteractionRec{});
    const std::int64_t before = SimUs();
    scene->DoLegacyPhysicsStep(1, 20000);
    const std::int64_t target = before + 20000;
    EXPECT_TRUE(w.carve.mInteractionArray.empty());
    // The world moves in whole steps of 5000 us, so it stops at the first step boundary at or past
    // the target. From stamp 0, a target of 20000 is met exactly, while a target of 21000 would
    // end at 25000. The overshoot therefore stays below one step.
    EXPECT_GE(w.stepper.reachedStamp, target) << "stepped up to the simulation time";
    EXPECT_LT(w.stepper.reachedStamp, target + 5000) << "in whole frame steps";
    EXPECT_GE(GetLegacyPhysicsFrameState().averageStepS, 0.0f);
}

TEST_F(PhysicsScene, TheStatisticsLineComesFirstThenEveryFifteenSeconds) {
    // The counters arrive in the order hits, misses, collisions, writes, while the line prints
    // writes first and hits last. With all of them zero the hit rate prints as 0.0 rather than the
    // result of a division by zero.
    const std::int64_t zero[4] = {0, 0, 0, 0};
    EXPECT_STREQ(FormatPhysStepLine(0.0f, zero),
                 "Phys step takes 0.00ms; Terrain BT cache writes/misses/collis/hits/hit%: 0 / 0 / 0 / 0 / 0.0\n");
    // Distinct numbers show that each counter lands at its own label. The time is given in
    // seconds, so 0.0125 prints as 12.50 ms. 1234567 hits against 400 misses is about 99.97
    // percent, which one decimal rounds to 100.0.
    const std::int64_t busy[4] = {1234567, 400, 3, 1000};
    EXPECT_STREQ(FormatPhysStepLine(0.0125f, busy),
                 "Phys step takes 12.50ms; Terrain BT cache writes/misses/collis/hits/hit%: 1,000 / 400 / 3 / "
                 "1,234,567 / 100.0\n");

    legacy_test::LegacyLogCapture cap;
    scene->DoLegacyPhysicsStep(1, 1000);
    // The fresh frame state from SetUp holds no earlier report, which is why the first step prints
    // at once instead of waiting out the interval.
    EXPECT_EQ(cap.Count("Phys step takes "), 1u) << "the first call reports";
    EXPECT_NE(cap.TextInColour(TLogColor::LightGreen).find("Terrain BT cache"), std::string::npos);
    scene->DoLegacyPhysicsStep(2, 1000);
    EXPECT_EQ(cap.Count("Phys step takes "), 1u) << "not again within 15 s";
    // Moving the last report's time back by the full interval makes the next step due without the
    // test having to sleep.
    GetLegacyPhysicsFrameState().lastReportS -= 15.0;
    scene->DoLegacyPhysicsStep(3, 1000);
    EXPECT_EQ(cap.Count("Phys step takes "), 2u);
}

// ------------------------------------------------------------------ terrain collidees

TEST_F(PhysicsScene, CollideeSetUpFillsTheHintThenRegenerates) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    // The collidee data sits in the process-wide world, so it is emptied first. A hint left by
    // another test would send the set-up down the path that checks an existing hint instead of
    // creating one.
    w.collidees.Release();
    // The material is registered with its leading terrain/ part, but the hint holds the name
    // without it, while its number is the index returned here.
    const std::int32_t rock = w.AddMaterial("terrain/rock/default/normal", 0, 2600.0f);
    ASSERT_GE(rock, 0);
    // Three boxes are planted in one list so the check after the call can show that the set-up
    // discards old boxes before it generates.
    w.collidees.boxLists[1].resize(3);
    {
        // The capture lives in its own block so that it has ended before the second call, whose
        // messages are then read from a capture of their own.
        legacy_test::LegacyLogCapture cap;
        scene->InitLegacyPhysicsSurfaceCollidees(-5);
        EXPECT_NE(cap.Text().find("FirstScene::InitLegacyPhysicsSurfaceCollidees: gen-colliders hint is set to No\n"),
                  std::string::npos);
        EXPECT_NE(cap.Text().find("Generating volume collidees ..\n"), std::string::npos);
        EXPECT_NE(cap.TextInColour(TLogColor::LightYellow)
                      .find("FirstScene::InitLegacyPhysicsSurfaceCollidees: UpdateVolume created cldees=0 done in "),
                  std::string::npos);
    }
    EXPECT_TRUE(w.collidees.boxLists[1].empty());
    ASSERT_EQ(w.collidees.genHints.size(), 1u);
    const KqPhysCollideeGenHint& h = w.collidees.genHints[0];
    EXPECT_STREQ(h.material, "rock/default/normal");
    EXPECT_EQ(h.number, rock);
    EXPECT_EQ(h.ids[3], 0) << "the common collection";
    EXPECT_EQ(h.ids[0], 0);
    EXPECT_EQ(h.ids[1], -1);
    EXPECT_EQ(h.ids[2], 0);
    // The two ends of the level range are equal, so a new hint covers a single level.
    EXPECT_EQ(h.levels[0], h.levels[1]);
    for (int a = 0; a < 3; ++a) {
        // Shift and size describe the same cell: a size of 2 is 1 shifted left by 1. Code that
        // changes one of them has to change the other.
        EXPECT_EQ(h.cellShift[a], 1);
        EXPECT_EQ(h.cellSize[a], 2);
    }
    EXPECT_EQ(h.settings[4], 1000);
    EXPECT_TRUE(GetLegacyPhysicsFrameState().collideesInitialised);

    legacy_test::LegacyLogCapture cap;
    // The first call has set the initialised flag, so the same call now takes the regeneration
    // path: it warns about the cost, counts one regeneration and reuses the hint. The count of 1
    // after two calls shows that the first set-up is not counted as a regeneration.
    scene->InitLegacyPhysicsSurfaceCollidees(-5);
    EXPECT_NE(cap.Text().find("re-initializing terrain collidees (may be expensive)!\n"), std::string::npos);
    EXPECT_EQ(GetLegacyPhysicsFrameState().regenerations, 1);
    EXPECT_EQ(w.collidees.genHints.size(), 1u) << "regeneration adds no hint";
    w.collidees.Release();
}

// A common collection whose plotter head has no level record yet (nothing loaded) gives
// the new hint the level pair (0, 0), whatever the size exponent: the size is measured
// against a level that does not exist, so there is nothing to lift it above level 0.
TEST_F(PhysicsScene, AHeadWithoutLevelsGivesTheHintLevelZero) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    const volume::_KqVPlotterHead* head = GetProjCore().collections.Get(0);
    // This is the premise of the test. If some earlier code had loaded levels into the common
    // collection, the expected zeros would no longer follow, so the test stops here instead of
    // failing below with a misleading number.
    ASSERT_TRUE(head == nullptr || head->GetViewCount() == 0) << "the common collection holds no level yet";
    for (const std::int32_t exponent : {-5, 10}) {
        w.collidees.Release();
        // Without clearing the flag the second exponent would go through regeneration, which adds
        // no hint; after the Release above there would then be none to look at.
        GetLegacyPhysicsFrameState().collideesInitialised = false;
        scene->InitLegacyPhysicsSurfaceCollidees(exponent);
        ASSERT_EQ(w.collidees.genHints.size(), 1u);
        EXPECT_EQ(int(w.collidees.genHints[0].levels[0]), 0) << "L = " << exponent;
        EXPECT_EQ(int(w.collidees.genHints[0].levels[1]), 0) << "L = " << exponent;
    }
    w.collidees.Release();
}

TEST_F(PhysicsScene, AnExistingHintIsCheckedAndWheelTracksFollowTheOption) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    w.collidees.Release();
    struct HintCase {
        std::int32_t collection;
        const char* material;
        bool collectionWarning, materialWarning;
    };
    // The two checks are independent. Any collection other than 0 brings the mismatch warning, and
    // a material string must have three parts: a single word and a four-part name are both
    // reported. The last row breaks both rules and gets both warnings.
    const HintCase cases[] = {
        {0, "rock/default/normal", false, false},
        {3, "rock/default/normal", true, false},
        {0, "mud", false, true},
        {2, "rock/default/normal/x", true, true},
    };
    for (const HintCase& c : cases) {
        w.collidees.Release();
        GetLegacyPhysicsFrameState().collideesInitialised = false;
        const std::int32_t i = w.collidees.AddGenHint();
        ASSERT_EQ(i, 0);
        // The hint is filled by hand before the set-up runs, so the scene finds one already there.
        // It then checks that hint and updates the volume from it, and its size check below
        // confirms that a doubtful hint is neither replaced nor joined by a second.
        w.collidees.SetGenHintIds(w.collidees.genHints[0], c.collection, 0, -1, 0);
        w.collidees.SetGenHintMaterial(w.collidees.genHints[0], c.material, 0);
        legacy_test::LegacyLogCapture cap;
        scene->InitLegacyPhysicsSurfaceCollidees(-5);
        EXPECT_EQ(cap.Count("Warning: FirstScene::InitLegacyPhysicsSurfaceCollidees: Collection (ph) mismatch in "
                            "collidee gen hint #0\n"),
                  c.collectionWarning ? 1u : 0u)
            << c.material;
        EXPECT_EQ(cap.Count("Warning: FirstScene::InitLegacyPhysicsSurfaceCollidees: Material hint string error in "
                            "hint #0\n"),
                  c.materialWarning ? 1u : 0u)
            << c.material;
        // An existing hint is announced as an update, where a set-up that has to create its hint
        // announces that it is generating.
        EXPECT_EQ(cap.Count("Updating volume collidees .. "), 1u);
        EXPECT_EQ(w.collidees.genHints.size(), 1u);
    }

    GetProjCore().physicsStep.genColliders = true;
    {
        // The option lasts only as long as this block. The call after the block runs without it
        // and must clear the wheel-track flag again, which shows that the flag is worked out on
        // every call and does not stick once set.
        test_support::ScopedCommandLine o("--enable-wheeltracks=1");
        legacy_test::LegacyLogCapture cap;
        scene->InitLegacyPhysicsSurfaceCollidees(-5);
        EXPECT_NE(cap.Text().find("gen-colliders hint is set to Yes\n"), std::string::npos);
        EXPECT_NE(cap.Text().find("NOTE: FirstScene::InitLegacyPhysicsSurfaceCollidees: Wheeltracks enabled"),
                  std::string::npos);
        EXPECT_NE(GetProjCore().coreFlags & _KqProjCore::kWheelTracks, 0u);
    }
    scene->InitLegacyPhysicsSurfaceCollidees(-5);
    EXPECT_EQ(GetProjCore().coreFlags & _KqProjCore::kWheelTracks, 0u);
    w.collidees.Release();
}

// ------------------------------------------------------------------ dynamics into entities

TEST_F(PhysicsScene, MotionReachesTheEntityAndMarksItOnlyOnChange) {
    legacy_test::LinkedBody body("crate");
    ASSERT_TRUE(body.Valid());
    Mat4f m = Mat4f::Identity();
    // One metre is 8192 legacy units, so this body stands one metre along x.
    m(3, 0) = 8192.0f;
    ASSERT_TRUE(body.SetTransform(m));
    const std::int32_t id = EntityFor(body.Id());
    _Entity& e = *Renderer().GetEntity(id);
    KqPhysKineticProps& k = body.Kinetics();
    k.linearVelocity[0] = 2.0f;
    k.angularVelocity[2] = 0.5f;
    k.simulated = true;

    // Setting up the entity may already have marked it, so the mask is cleared to make sure that
    // any bit seen afterwards comes from the copy.
    e.dynamicsPendingClients = 0;
    scene->UpdateDynamicsInRendEntitiesOnServer(100, 200, 50, 1.0f);
    // The mask has one bit per client slot, and a new record is owed to all 64 of them, whether or
    // not a client is connected there.
    EXPECT_EQ(e.dynamicsPendingClients, ~std::uint64_t{0}) << "the first record is new";
    EXPECT_NE(e.dynamics.flags & Rec::kValid, 0u);
    EXPECT_NE(e.dynamics.flags & Rec::kMoving, 0u);
    EXPECT_EQ(e.dynamics.flags & Rec::kHasCom, 0u);
    EXPECT_EQ(e.dynamics.velocity[0], 2.0f);
    EXPECT_EQ(e.dynamics.angularVelocity[2], 0.5f);
    // Elements 12 to 14 of the flat matrix are row 3, the translation, since these matrices work
    // on row vectors.
    EXPECT_EQ(e.dynamics.matrix[12], 8192.0f) << "the object's own transform";
    EXPECT_EQ(e.dynamics.velocityFactor, 1.0f);
    EXPECT_EQ(e.dynamics.serverFrameTime[0], 100);
    // The second time is the correction minus the first argument plus the second: 50 - 100 + 200
    // gives 150.
    EXPECT_EQ(e.dynamics.serverFrameTime[1], 50 - 100 + 200);
    EXPECT_EQ(e.dynamics.timeCorrection, 50);

    struct ChangeCase {
        const char* what;
        void (*change)(legacy_test::LinkedBody&);
        bool marked;
    };
    // The rows build on each other, since the body and the record keep what earlier rows did. The
    // unchanged rows therefore show that a value already copied is not sent again, and their order
    // matters. A NaN compares unequal even to itself, so once it is in the velocity every copy
    // marks the entity, changed or not.
    const ChangeCase cases[] = {
        {"nothing changed", [](legacy_test::LinkedBody&) {}, false},
        {"velocity", [](legacy_test::LinkedBody& b) { b.Kinetics().linearVelocity[1] = 1.0f; }, true},
        {"angular velocity", [](legacy_test::LinkedBody& b) { b.Kinetics().angularVelocity[0] = -1.0f; }, true},
        {"awake level", [](legacy_test::LinkedBody& b) { b.Kinetics().awakeLevel = 0.25f; }, true},
        {"still the same", [](legacy_test::LinkedBody&) {}, false},
        {"centre of mass marked",
         [](legacy_test::LinkedBody& b) {
             b.Dynamics().centreOffset = 1;
             b.Dynamics().centre[1] = 0.5f;
         },
         true},
        {"same centre", [](legacy_test::LinkedBody&) {}, false},
        {"a NaN always differs",
         [](legacy_test::LinkedBody& b) { b.Kinetics().linearVelocity[2] = std::numeric_limits<float>::quiet_NaN(); },
         true},
        {"and again", [](legacy_test::LinkedBody&) {}, true},
    };
    for (const ChangeCase& c : cases) {
        c.change(body);
        // Cleared before each copy, because the copy only adds marks; a bit left from the row
        // before would pass for a change in this one.
        e.dynamicsPendingClients = 0;
        scene->UpdateDynamicsInRendEntitiesOnServer(100, 200, 50, 1.0f);
        EXPECT_EQ(e.dynamicsPendingClients != 0, c.marked) << c.what;
    }
    EXPECT_NE(e.dynamics.flags & Rec::kHasCom, 0u);
    EXPECT_EQ(e.dynamics.centerOfMass[1], 0.5f);

    // A body the physics does not simulate is not in the special state: its changes are
    // recorded without a resend.
    k.linearVelocity[2] = 0.0f;
    // The NaN is taken out just above, as it would make every later comparison differ. The copy
    // that follows records the switch to the unsimulated state, so that the next one sees nothing
    // but the new velocity.
    k.simulated = false;
    scene->UpdateDynamicsInRendEntitiesOnServer(100, 200, 50, 1.0f);
    k.linearVelocity[0] = 9.0f;
    e.dynamicsPendingClients = 0;
    scene->UpdateDynamicsInRendEntitiesOnServer(100, 200, 50, 1.0f);
    EXPECT_EQ(e.dynamics.velocity[0], 9.0f);
    EXPECT_EQ(e.dynamics.flags & Rec::kMoving, 0u);
    // The factor of 1 passed in does not reach a body that is not simulated: its record gets 0,
    // although its velocity is still copied.
    EXPECT_EQ(e.dynamics.velocityFactor, 0.0f);
    EXPECT_EQ(e.dynamicsPendingClients, 0u);
    Renderer().RemoveEntity(id);
}

// The copy reads the legacy clock once: every record it writes takes that reading as its
// receive time, a body of its own and an assembly's alike.
TEST_F(PhysicsScene, EveryRecordOfOneCopyTakesItsOneClockReading) {
    // The object named whole has no physics body of its own; its motion comes through the joint
    // group from part. The two plain bodies take the direct path.
    legacy_test::LinkedBody first("first"), second("second"), whole("whole", false), part("part", true);
    _KqPhysWorld& w = *GetKqPhysWorld();
    const std::int32_t group = w.AddJointGroup();
    ASSERT_GE(group, 0);
    w.jointGroups.Find(group)->AddJoint(kKqJointDummy)->SetObjects(whole.Id(), part.Id());
    ASSERT_EQ(whole.Object().AddSpecialProps(kSpecialJointGroup, Value(group)), 0);
    // The assembly's entity is created between the two plain ones, so both ways of writing a
    // record are used during the one copy whose receive times are compared.
    const std::int32_t ids[] = {EntityFor(first.Id()), EntityFor(whole.Id()), EntityFor(second.Id())};
    // The two clock readings bracket the copy. Together with the equality check below they show
    // that the shared receive time was taken during this call and is not a constant or a left-over
    // value.
    const std::int64_t before = KqNowUs();
    scene->UpdateDynamicsInRendEntitiesOnServer(0, 0, 0, 1.0f);
    const std::int64_t after = KqNowUs();
    const std::int64_t taken = Renderer().GetEntity(ids[0])->dynamics.receiveTime;
    EXPECT_GE(taken, before);
    EXPECT_LE(taken, after);
    for (const std::int32_t id : ids) {
        EXPECT_NE(Renderer().GetEntity(id)->dynamics.flags & Rec::kValid, 0u) << id;
        EXPECT_EQ(Renderer().GetEntity(id)->dynamics.receiveTime, taken) << id;
    }
    for (const std::int32_t id : ids) Renderer().RemoveEntity(id);
    // The joint group is held by the process-wide world, not by the bodies, so the test removes it
    // itself.
    w.RemoveJointGroup(group);
}

TEST_F(PhysicsScene, AnEntityOfAMissingObjectIsReportedOnce) {
    const std::int32_t missing = 987654;
    const std::int32_t id = EntityFor(missing);
    legacy_test::LegacyLogCapture cap;
    // The same broken reference is met on each of three passes, but the warning may appear only
    // once; otherwise a server would repeat it on every update for as long as the entity exists.
    for (int i = 0; i < 3; ++i) scene->UpdateDynamicsInRendEntitiesOnServer(0, 0, 0, 1.0f);
    EXPECT_EQ(cap.Count("Warning: FirstScene::UpdateDynamicsInRendEntitiesOnServer: found renderer's entity #" +
                        std::to_string(id) + " referring an invalid legacy-scene object #987654\n"),
              1u);
    Renderer().RemoveEntity(id);
}

TEST_F(PhysicsScene, AssembliesPassTheirPartsMotionOnAndAJointCycleEnds) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    legacy_test::LinkedBody assembly("assembly", false);
    legacy_test::LinkedBody frame("frame", false);
    legacy_test::LinkedBody wheel("wheel", true);
    const std::int32_t group = w.AddJointGroup();
    ASSERT_GE(group, 0);
    // Every joint goes into this one group, and both the assembly and the frame refer to it. The
    // walk therefore meets the same joints again from each object and has to pick out those that
    // start at the object it is looking at.
    _KqPhysJointGroup* g = w.jointGroups.Find(group);
    // assembly -> frame -> assembly is a cycle; frame -> wheel carries the motion; a
    // joint of another kind and one to a missing object are passed over.
    g->AddJoint(kKqJointDummy)->SetObjects(assembly.Id(), frame.Id());
    g->AddJoint(kKqJointDummy)->SetObjects(frame.Id(), assembly.Id());
    g->AddJoint(kKqJointFixed)->SetObjects(frame.Id(), wheel.Id());
    g->AddJoint(kKqJointWheel)->SetObjects(assembly.Id(), wheel.Id());
    g->AddJoint(kKqJointDummy)->SetObjects(assembly.Id(), 777777);
    ASSERT_EQ(assembly.Object().AddSpecialProps(kSpecialJointGroup, Value(group)), 0);
    ASSERT_EQ(frame.Object().AddSpecialProps(kSpecialJointGroup, Value(group)), 0);
    // A property naming a group that does not exist has to be passed over, not end the search,
    // since the valid group is attached to the same object.
    ASSERT_EQ(frame.Object().AddSpecialProps(kSpecialJointGroup, Value(4711)), 0);  // no such group
    wheel.Kinetics().linearVelocity[1] = 3.0f;
    wheel.Kinetics().simulated = true;

    const std::int32_t id = EntityFor(assembly.Id());
    _Entity& e = *Renderer().GetEntity(id);
    // Calls the single-entity form directly, so nothing else in the scene takes part. Neither the
    // assembly nor the frame has a body, so the velocity can only be the wheel's. That the call
    // returns at all is part of the test, because the two dummy joints lead back to the start.
    scene->UpdateDynamicsInRendEntityOnServer(assembly.Id(), id, 0, 0, 0, 1.0f);
    EXPECT_EQ(e.dynamics.velocity[1], 3.0f) << "the wheel's motion, through the frame";
    EXPECT_NE(e.dynamics.flags & Rec::kValid, 0u);
    Renderer().RemoveEntity(id);
    w.RemoveJointGroup(group);
}

// ------------------------------------------------------------------ vehicles

TEST_F(PhysicsScene, TheVehicleAcknowledgementListsBodiesAndParts) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    legacy_test::LinkedBody car("buggy");
    legacy_test::LinkedBody seen("wheel-fl");
    legacy_test::LinkedBody unseen("wheel-fr");
    legacy_test::LinkedBody lonely("trailer");
    const std::int32_t group = w.AddJointGroup();
    _KqPhysJointGroup* g = w.jointGroups.Find(group);
    g->AddJoint(kKqJointWheel)->SetObjects(car.Id(), seen.Id());
    g->AddJoint(kKqJointWheel)->SetObjects(car.Id(), unseen.Id());
    // The group is attached to the car alone. The acknowledgement finds the parts through the
    // car's property, which is why the trailer is listed without any.
    ASSERT_EQ(car.Object().AddSpecialProps(kSpecialJointGroup, Value(group)), 0);
    const std::int32_t carEntity = EntityFor(car.Id());
    const std::int32_t wheelEntity = EntityFor(seen.Id());
    _VehicleMan& vehicles = GetProjCore().vehicles;
    // The list ends at the first slot without a body: one behind an empty first slot
    // does not count.
    vehicles.slots[1].objectId = lonely.Id();
    EXPECT_FALSE(scene->HoldsPreCreatedVehicles());
    vehicles.slots[0].objectId = car.Id();
    EXPECT_TRUE(scene->HoldsPreCreatedVehicles());

    legacy_test::LegacyLogCapture cap;
    scene->AckSceneWithVehicles();
    // The whole text is compared, so order counts too: vehicles by slot, each followed by its
    // parts in joint order. A body or part without an entity is still named, but as not added. The
    // trailer in slot 1 appears now because slot 0 is filled.
    EXPECT_EQ(cap.Text(),
              "FirstScene::AckSceneWithVehicles: Acking new scene with pre-created legacy vehicles\n"
              "\nVehicle: buggy added\n"
              "  part #0: wheel-fl added\n"
              "  part #1: wheel-fr doesn't have a renderable entity (not adding it)\n"
              "\nVehicle: trailer doesn't have a renderable entity (not adding it)\n");
    // The vehicle slots belong to the process-wide core and the fixture does not reset them. The
    // object ids would otherwise outlive the bodies declared in this test.
    vehicles.slots[0].objectId = -1;
    vehicles.slots[1].objectId = -1;
    EXPECT_FALSE(scene->HoldsPreCreatedVehicles());
    Renderer().RemoveEntity(carEntity);
    Renderer().RemoveEntity(wheelEntity);
    w.RemoveJointGroup(group);
}

// ------------------------------------------------------------------ the frame phases

TEST_F(PhysicsScene, TheFramePhasesLeaveThePhysicsIdleUntilItIsActive) {
    legacy_test::LinkedBody body("crate");
    const std::int32_t id = EntityFor(body.Id());
    _Entity& e = *Renderer().GetEntity(id);
    // The body is not marked as simulated. Its velocity is copied all the same once a copy runs,
    // so the number 4 is enough to tell whether one took place.
    body.Kinetics().linearVelocity[0] = 4.0f;
    scene->FrameStart();
    legacy_test::LegacyLogCapture cap;
    scene->EarlyUpdate();
    scene->FixedUpdate();
    scene->Update();
    EXPECT_EQ(cap.Count("Phys step takes"), 0u);
    EXPECT_EQ(e.dynamics.velocity[0], 0.0f) << "idle: no copy";

    // Active, a frame the frame clock gives no fixed step has no motion to copy; the
    // next frame's fixed update moves the physics and its update copies the motion.
    Activate();
    // FrameStart opens a new frame without a fixed update, so the Update after it has no physics
    // motion to hand on even though the stepper is active.
    scene->FrameStart();
    scene->Update();
    EXPECT_EQ(e.dynamics.velocity[0], 0.0f) << "no fixed update this frame: no copy";
    scene->FrameStart();
    scene->FixedUpdate();
    scene->Update();
    // Idled before the check, so that the clean-up below and the scene's end run with the physics
    // switched off.
    Idle();
    EXPECT_EQ(e.dynamics.velocity[0], 4.0f);
    Renderer().RemoveEntity(id);
}

// A stepper given a range and a positive lag limit is what makes the legacy physics
// active: the scene's frame phases then set the domain steps from the frame's fixed step
// and step the world up to the simulation time, with nothing else switched on.
TEST_F(PhysicsScene, AStepperWithAPositiveLagLimitIsSteppedByTheFramePhases) {
    _KqPhysWorld& w = *GetKqPhysWorld();
    std::string error;
    ASSERT_TRUE(KqPhysConfigureStepper(w, 1, 1, 1, 1000000, 5000, &error)) << error;
    ASSERT_GT(w.stepper.lagLimit, 0);
    w.stepper.reachedStamp = 0;
    w.stepper.params.maxBaseStepUs = 5000;
    const std::int64_t before = w.stepper.reachedStamp;

    // The scene's early phase prepares the frame: a fixed step of 20 ms splits into four
    // domain steps of 5000 us.
    scene->frameInfo.fixedStep = 0.02;
    scene->frameInfo.appFrame = 1;
    scene->FrameStart();
    scene->EarlyUpdate();
    EXPECT_EQ(GetProjCore().physicsStep.mode & 3u, 2u) << "the frame was prepared with a fixed step";

    scene->FixedUpdate();
    scene->Update();
    EXPECT_GT(w.stepper.reachedStamp, before) << "the fixed update stepped the physics";
    // The stamp started at 0, so reaching the simulation time means the whole distance was stepped
    // within the one fixed update.
    EXPECT_GE(w.stepper.reachedStamp, SimUs()) << "up to the simulation time";
}

// A voxel-stream server whose client list the test sets; it keeps what it is asked to send.
struct RecordingVoxelServer : network::IKqServer {
    void SetHandshakeInfo(std::uint64_t) override {}
    // Files the payload under the client's id and drops the message type and the priority, so
    // tests have to tell messages apart by the header inside the payload. Returning true tells the
    // caller that the message was accepted.
    bool SendMsg(std::uint64_t id, network::NetMsgType, network::MessagePriority, XFile&& p) override {
        sent[id].push_back(p.Data());
        return true;
    }
    void DisconnectClient(std::uint64_t, const std::string&, DisconnectDone) override {}
    std::uint32_t GetClientCount() override { return std::uint32_t(ids.size()); }
    void GetClientIds(std::vector<std::uint64_t>& out) override { out = ids; }
    std::string GetClientName(std::uint64_t) override { return "voxel-stream"; }
    // Reports an empty queue at all times, so the streaming code sees no backlog for any client.
    std::uint64_t GetSendQueueSize(std::uint64_t) override { return 0; }
    std::uint16_t GetPort() const override { return 0; }
    // Filled by the test to make clients appear and emptied to make them vanish; the streaming
    // code reads the list anew when it asks for it.
    std::vector<std::uint64_t> ids;
    std::map<std::uint64_t, std::vector<std::string>> sent;
};

// A body that moves reaches a client whose entity info is out in the same server update,
// as a punch-through dynamics message (kind 38, or 39 compressed) of one 176-byte record,
// ahead of the frame's regular pass; the regular record is still owed.
TEST_F(PhysicsScene, AServerUpdateSendsAMovingBodysDynamicsAheadOfTheFrame) {
    kqstreaming::_KqStreaming& stream = kqstreaming::GetStreaming();
    RecordingVoxelServer net;
    net.ids = {4242};
    stream.AttachServer(&net);
    stream.AttachRenderer(&Renderer());
    // A streaming pass is needed before the slot can be looked up, because that is where the new
    // client id is taken from the server's list and given a slot and a stream.
    stream._DoServerStreaming(0);
    const std::int32_t slot = stream.FindClientSlot(4242);
    ASSERT_GE(slot, 0);
    // The pending masks carry one bit per client slot, so this bit picks out the test's client in
    // both the info mask and the dynamics mask.
    const std::uint64_t bit = std::uint64_t{1} << slot;
    ASSERT_TRUE(Renderer().streaming.slots[slot].HasStream());

    legacy_test::LinkedBody body("crate");
    ASSERT_TRUE(body.Valid());
    const std::int32_t id = EntityFor(body.Id());
    _Entity& e = *Renderer().GetEntity(id);
    e.infoPendingClients &= ~bit;  // the client knows the entity already
    e.dynamicsPendingClients = 0;
    body.Kinetics().linearVelocity[0] = 2.0f;
    body.Kinetics().simulated = true;

    struct Sent {
        bool punchThrough;
        std::uint32_t plainBytes;
    };
    // Sorts the recorded messages into punch-through and regular dynamics and leaves out every
    // other kind. The header's hint serves as the uncompressed size, so the size check holds
    // whether or not the message was compressed.
    const auto dynamicsSent = [&] {
        std::vector<Sent> out;
        for (const std::string& m : net.sent[4242]) {
            kqstreaming::_KqStreaming::MsgHeader h;
            if (m.size() < sizeof h) continue;
            // The header is copied out instead of being read in place, because the string's buffer
            // gives no promise of the header's alignment. The length test before it keeps the copy
            // inside the message.
            std::memcpy(&h, m.data(), sizeof h);
            using S = kqstreaming::_KqStreaming;
            if (h.kind == S::REND_ENTITY_DYNAMICS_PT || h.kind == S::REND_ENTITY_DYNAMICS_PT_COMPR)
                out.push_back({true, h.hint});
            if (h.kind == S::REND_ENTITY_DYNAMICS || h.kind == S::REND_ENTITY_DYNAMICS_COMPR)
                out.push_back({false, h.hint});
        }
        return out;
    };

    // A frame as the shell runs it: the server copies dynamics only in a frame whose
    // timing record holds a fixed update.
    Activate();
    scene->FrameStart();
    scene->FixedUpdate();
    // What the frame sent before this point is dropped, so that the count below covers the Update
    // call alone.
    net.sent.clear();
    scene->Update();
    Idle();
    const std::vector<Sent> sent = dynamicsSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].punchThrough);
    EXPECT_EQ(sent[0].plainBytes, 176u);
    EXPECT_NE(e.dynamics.flags & Rec::kValid, 0u);
    // The regular record follows: still pending, or queued by the frame's own pass.
    bool queued = false;
    // The regular record can be in either of two places: still marked in the mask, or already
    // moved to the client's action list by the frame's own pass. Both mean it will follow, so the
    // test accepts either.
    for (const YQRendVolume::ClientSyncAction& a : Renderer().streaming.slots[slot].actions)
        queued |= a.kind == YQRendVolume::kActionEntityDynamics && a.index == id;
    EXPECT_TRUE(queued || (e.dynamicsPendingClients & bit) != 0);

    // Without a change nothing is marked, so the next update sends no punch-through copy.
    e.dynamicsPendingClients = 0;
    net.sent.clear();
    Activate();
    // There is no new FrameStart, so this Update still belongs to the frame that had a fixed
    // update. The copy can run again, and it is the unchanged record, not a skipped copy, that
    // keeps the early message away.
    scene->Update();
    Idle();
    for (const Sent& x : dynamicsSent()) EXPECT_FALSE(x.punchThrough);

    Renderer().RemoveEntity(id);
    // With the list empty, one more pass lets the streaming code let go of the client while the
    // server is still attached.
    net.ids.clear();
    stream._DoServerStreaming(0);
    // The server is a local of this test and the streaming object is process-wide, so it has to be
    // detached before the function returns.
    stream.AttachServer(nullptr);
}

// ------------------------------------------------------------------ legacy entities

std::size_t Occurrences(const std::string& text, const std::string& what) {
    // Counts matches that do not overlap: the search goes on behind each match, so "aa" is found
    // twice in "aaaa". The searched text must not be empty, since the position would then never
    // move on.
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The entity's matrix that puts its box centre c on the object: rows 0-2 the object's
// rotation, row 3 its position minus c carried through that rotation (row vectors).
Mat4f PivotedAt(const Mat4f& object, const float c[3]) {
    // Example with the quarter turn used below: the object stands at (24576, 0, 0) and c is (50,
    // 100, 150). The rotation carries c to (-100, 50, 150), so row 3 becomes (24676, -50, -150).
    // Putting c through the finished matrix gives back the object's position.
    Mat4f m = object;
    for (int k = 0; k < 3; ++k)
        m(3, k) = object(3, k) - (c[0] * object(0, k) + c[1] * object(1, k) + c[2] * object(2, k));
    return m;
}

TEST_F(PhysicsScene, BoundEntitiesFollowTheirObjectsUnlessTheSceneOrAClientPlacesThem) {
    legacy_test::LinkedBody body("crate");
    ASSERT_TRUE(body.Valid());
    // A quarter turn about z (x goes to y), three metres along x.
    Mat4f m = Mat4f::Identity();
    m(0, 0) = 0.0f, m(0, 1) = 1.0f, m(1, 0) = -1.0f, m(1, 1) = 0.0f;
    m(3, 0) = 3.0f * 8192.0f;
    ASSERT_TRUE(body.SetTransform(m));
    // The halving is done on integers, so the odd upper corners 101, 201 and 301 give 50, 100 and
    // 150 with the remainder dropped. An expected value built from 50.5 would miss the 1e-3
    // tolerance.
    const float centre[3] = {50.0f, 100.0f, 150.0f}; // (min + max) >> 1 of the box below
    const Mat4f expected = PivotedAt(m, centre);

    struct Case {
        const char* what;
        bool placedByScene;
        std::int32_t owner;
        bool follows;
    };
    // An entity follows its object only if neither a scene object nor a client has charge of its
    // placement. In the other two cases it keeps the identity it was bound with, yet stays bound:
    // the id check holds for all the rows.
    const Case cases[] = {
        {"bound only to its object", false, 0, true},
        {"a scene object places it", true, 0, false},
        {"a client owns it", false, 7, false},
    };
    VArezedObject& ro = *scene->GetRenderObject();
    for (const Case& c : cases) {
        const std::int32_t id = EntityFor(body.Id());
        _Entity& e = *Renderer().GetEntity(id);
        e.aabb = AABBi::Make(0, 0, 0, 101, 201, 301);
        e.placedByScene = c.placedByScene;
        e.ownerClient = c.owner;
        e.transformPendingClients = 0;
        ro.UpdateLegacyEntities();
        EXPECT_EQ(e.entityTransform.id, body.Id()) << c.what;
        const Mat4f got = e.entityTransform.GetMatrix();
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got(r, k), c.follows ? expected(r, k) : (r == k ? 1.0f : 0.0f), 1e-3f)
                    << c.what << " " << r << "," << k;
        EXPECT_EQ(e.transformPendingClients != 0, c.follows) << c.what;
        // Unchanged on the next update: the clients are not told again.
        e.transformPendingClients = 0;
        // The second pass works out the same matrix again and must see that nothing changed;
        // marking it regardless would resend the transform on every update.
        ro.UpdateLegacyEntities();
        EXPECT_EQ(e.transformPendingClients, 0u) << c.what;
        Renderer().RemoveEntity(id);
    }
}

TEST_F(PhysicsScene, AnObjectWithoutAMatrixOfItsOwnLeavesItsEntityWhereItWasBound) {
    // As an atlas object: a legacy object with a position and no joint.
    LegacySceneWorld* world = GetLegacySceneWorld();
    _ZdObj2_* plain = AllocZdObj2(true);
    ASSERT_NE(plain, nullptr);
    const std::int32_t index = world->objects.Add(true);
    ASSERT_GE(index, 0);
    // The world's slot and the object's own index have to agree, since entities refer to the
    // object by that index.
    world->objects[index] = plain;
    plain->SetOidx(index);
    // A position that differs from the entity's pose: if the update took it for a transform, the x
    // check below would see it.
    plain->position[0] = 5000;
    const std::int32_t id = EntityFor(index);
    _Entity& e = *Renderer().GetEntity(id);
    e.aabb = AABBi::Make(0, 0, 0, 100, 100, 100);
    // An offset along y that the object does not have, so the pose given at binding can be told
    // apart from anything derived from the object.
    Mat4f placed = Mat4f::Identity();
    placed(3, 1) = 77.0f;
    Renderer().SetEntityTransformEx(e, index, placed, false);
    e.transformPendingClients = 0;
    legacy_test::LegacyLogCapture cap;
    scene->GetRenderObject()->UpdateLegacyEntities();
    EXPECT_EQ(e.entityTransform.id, index);
    EXPECT_EQ(e.entityTransform.GetMatrix()(3, 1), 77.0f);
    EXPECT_EQ(e.entityTransform.GetMatrix()(3, 0), 0.0f);
    EXPECT_EQ(e.transformPendingClients, 0u);
    EXPECT_EQ(cap.Count("UpdateVoxelEntityOnServer"), 0u);
    Renderer().RemoveEntity(id);
    // The slot is given up before the object is freed, so the world never holds a pointer to
    // released memory.
    world->objects.Remove(index);
    FreeZdObj2(plain);
}

TEST_F(PhysicsScene, AnEntityOfADeletedObjectIsReportedAndUnboundOnce) {
    VArezedObject& ro = *scene->GetRenderObject();
    const std::int32_t missing = 987655;
    const std::int32_t id = EntityFor(missing);
    _Entity& e = *Renderer().GetEntity(id);
    e.transformPendingClients = 0;
    legacy_test::LegacyLogCapture cap;
    test::LogCapture log;
    // The first pass reports the broken reference and sets the entity's id to -1. The later passes
    // find an unbound entity and have nothing to say, which is how each message comes to be
    // printed once.
    for (int i = 0; i < 3; ++i)
        ro.UpdateLegacyEntities();
    const std::string n = std::to_string(id);
    EXPECT_EQ(cap.Count("Error: VArezedObject::UpdateVoxelEntityOnServer: Data integrity fail - rend entity #" + n +
                        " refers a legacy object #987655 that doesn't exist!\n"),
              1u);
    EXPECT_EQ(cap.Count("Error: VArezedObject::UpdateVoxelEntityOnServer: Entity #" + n +
                        " refers an invalid legacy object #987655 - resetting oidx to -1\n"),
              1u);
    // The reset is written to two logs: the legacy one with an "Error: " prefix and the general
    // one with its severity in front of a bar. Each capture sees only its own form, hence the
    // separate checks.
    EXPECT_EQ(Occurrences(log.Text(), "error|VArezedObject::UpdateVoxelEntityOnServer: Entity #" + n +
                                          " refers an invalid legacy object #987655 - resetting oidx to -1"),
              1u);
    EXPECT_EQ(e.entityTransform.id, -1);
    EXPECT_NE(e.transformPendingClients, 0u) << "the unbinding goes to the clients";
    Renderer().RemoveEntity(id);
}

// ------------------------------------------------------------------ the render start

TEST_F(PhysicsScene, TheRenderStartPlacesEntitiesOnTheirBodiesAndDropsEveryPrediction) {
    legacy_test::LinkedBody body("crate");
    legacy_test::LinkedBody assembly("frame", false);
    ASSERT_TRUE(body.Valid());
    ASSERT_TRUE(assembly.Valid());
    // A quarter turn about z, two metres along y.
    Mat4f m = Mat4f::Identity();
    m(0, 0) = 0.0f, m(0, 1) = 1.0f, m(1, 0) = -1.0f, m(1, 1) = 0.0f;
    m(3, 1) = 2.0f * 8192.0f;
    ASSERT_TRUE(body.SetTransform(m));
    ASSERT_TRUE(assembly.SetTransform(m));
    // The body moves, but nothing extrapolates it: the entity shows the step's pose.
    body.Kinetics().linearVelocity[0] = 3.0f;
    const float centre[3] = {50.0f, 100.0f, 150.0f};
    const Mat4f expected = PivotedAt(m, centre);
    const std::int32_t onBody = EntityFor(body.Id());
    const std::int32_t onAssembly = EntityFor(assembly.Id());
    const std::int32_t unbound = Renderer().CreateEntity(-1, -1);
    ASSERT_GE(unbound, 0);
    // A non-zero prediction factor is planted on every entity, the unbound one included, because
    // the render start has to clear it whether or not the entity has an object.
    for (std::int32_t id : {onBody, onAssembly, unbound}) {
        Renderer().GetEntity(id)->aabb = AABBi::Make(0, 0, 0, 101, 201, 301);
        Renderer().GetEntity(id)->predictionCf = 1.0f;
    }
    const auto matrixIs = [](const _Entity& e, const Mat4f& want, const char* what) {
        const Mat4f got = e.entityTransform.GetMatrix();
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got(r, k), want(r, k), 1e-3f) << what << " " << r << "," << k;
    };

    VArezedObject& ro = *scene->GetRenderObject();
    scene->FrameStart();
    const std::uint64_t starts = Renderer().render.stats.renderStarts;
    scene->RenderObjs();
    ASSERT_EQ(Renderer().render.stats.renderStarts, starts + 1);
    matrixIs(*Renderer().GetEntity(onBody), expected, "bound to a body");
    // This object was given the same transform as the body but has no physics body, so the render
    // start takes no pose from it and its entity keeps the identity.
    matrixIs(*Renderer().GetEntity(onAssembly), Mat4f::Identity(), "an object without a physics body");
    EXPECT_EQ(Renderer().GetEntity(onBody)->entityTransform.id, body.Id());
    for (std::int32_t id : {onBody, onAssembly, unbound})
        EXPECT_EQ(Renderer().GetEntity(id)->predictionCf, 0.0f) << id;

    // A streaming client takes its transforms from the server: the render start leaves
    // its entities alone (the next update's pass set-up lets the renderer start again).
    Renderer().SetEntityTransformEx(*Renderer().GetEntity(onBody), body.Id(), Mat4f::Identity(), false);
    for (std::int32_t id : {onBody, onAssembly, unbound})
        Renderer().GetEntity(id)->predictionCf = 1.0f;
    Renderer().streaming.client = 1;
    // The render start runs once per update and this flag records that it has. Clearing it by hand
    // stands in for the next update; without that, the second RenderObjs would skip the start and
    // the check would prove nothing about clients.
    ro.renderStarted = false;
    scene->RenderObjs();
    // The client mark is taken off again before the checks and the removal, so the clean-up runs
    // as it does on a server.
    Renderer().streaming.client = 0;
    EXPECT_TRUE(ro.renderStarted);
    matrixIs(*Renderer().GetEntity(onBody), Mat4f::Identity(), "on a streaming client");
    for (std::int32_t id : {onBody, onAssembly, unbound})
        EXPECT_EQ(Renderer().GetEntity(id)->predictionCf, 1.0f) << id;
    for (std::int32_t id : {onBody, onAssembly, unbound})
        Renderer().RemoveEntity(id);
}

TEST_F(PhysicsScene, TheRenderStartNeedsEntitiesAndHandsOnTheUploadsAndAScreenshotsForcedRender) {
    VArezedObject& ro = *scene->GetRenderObject();
    scene->FrameStart();
    // No entity: neither the renderer's start nor its collection, yet the end is counted.
    const std::uint64_t starts = Renderer().render.stats.renderStarts;
    const std::uint64_t ends = Renderer().render.stats.renderEnds;
    scene->RenderObjs();
    EXPECT_EQ(Renderer().render.stats.renderStarts, starts);
    // Starts and ends are counted apart: with no entity the start is left out and its flag stays
    // false, but the end still runs. The two counters therefore need not match.
    EXPECT_EQ(Renderer().render.stats.renderEnds, ends + 1);
    EXPECT_FALSE(ro.renderStarted);

    // A single entity without an object is enough for the renderer to start, so the frames below
    // reach the code that sets the forced render.
    const std::int32_t id = Renderer().CreateEntity(-1, -1);
    ASSERT_GE(id, 0);
    const std::string text = "VArezedObject::RenderStart: Enforcing rendering for taking a screenshot (this message "
                             "is printed max 1x/10s - could be taking screenshots more often)";
    struct Frame {
        bool captureMode, pending, uploads;
        std::uint8_t forced;
        std::size_t reports; // of the forcing, so far
    };
    // The report comes at once, then not again within 10 s.
    const Frame frames[] = {
        {false, true, true, 0, 0},  // a screenshot outside capture mode draws as usual
        {true, false, false, 0, 0}, // capture mode without a screenshot
        {true, true, true, 1, 1},
        {true, true, false, 1, 1},
        {true, false, true, 0, 1},
    };
    legacy_test::LegacyLogCapture cap;
    test::LogCapture log;
    // Set beforehand so that the first row, which expects 0, shows the value being written on
    // every start and not only when a screenshot asks for it.
    Renderer().render.forcedRender = 1;
    // Forcing needs both capture mode and a pending screenshot. The third and fourth rows both
    // force, but only the first of them reports, as the second falls within the 10 s. The last row
    // shows the forcing dropped as soon as the screenshot is no longer pending. The upload flag is
    // handed on unchanged whatever the others say.
    for (const Frame& f : frames) {
        scene->frameInfo.renderModeCapture = f.captureMode;
        scene->frameInfo.screenshotPending = f.pending;
        ro.renderStarted = false; // a new update
        ro.uploadsComplete = f.uploads;
        scene->RenderObjs();
        EXPECT_EQ(Renderer().render.forcedRender, f.forced) << f.captureMode << f.pending;
        EXPECT_EQ(Renderer().render.uploadsComplete, f.uploads ? 1 : 0) << f.captureMode << f.pending;
        EXPECT_EQ(cap.Count(text + "\n"), f.reports) << f.captureMode << f.pending;
        EXPECT_EQ(Occurrences(log.Text(), text), f.reports) << f.captureMode << f.pending;
    }
    scene->frameInfo.renderModeCapture = false;
    scene->frameInfo.screenshotPending = false;
    Renderer().RemoveEntity(id);
}

TEST_F(PhysicsScene, TheIntersectionShapesLastOneRenderedFrame) {
    VArezedObject& ro = *scene->GetRenderObject();
    const std::int32_t id = Renderer().CreateEntity(-1, -1);
    ASSERT_GE(id, 0);
    scene->FrameStart();
    ASSERT_TRUE(scene->SetRenderObjectParamsA(Vec4f(1.0f, 0.0f, 0.0f, 0.5f)));
    ASSERT_TRUE(scene->SetRenderObjectParamsB(Vec4f(8192.0f, 0.0f, 0.0f, 4096.0f)));
    // The quaternion is a quarter turn about z. Position, rotation and size are kept apart from
    // the box itself, which is why the corners checked next show neither the turn nor the offset.
    scene->SetRenderObjectBox(Vec3f(10.0f, 20.0f, 30.0f), Quatf(0.0f, 0.0f, 0.70710678f, 0.70710678f),
                              Vec3f(2.0f, 4.0f, 6.0f));
    // The box is stored as half sizes around the origin, lower corner first: a width of 2 gives -1
    // for the first value and a depth of 6 gives 3 for the last.
    EXPECT_EQ(ro.intersectionBox[0], -1.0f);
    EXPECT_EQ(ro.intersectionBox[5], 3.0f);
    const std::uint64_t ends = Renderer().render.stats.renderEnds;
    scene->RenderObjs();
    EXPECT_EQ(Renderer().render.stats.renderEnds, ends + 1);
    // The sphere and the box are gone with the frame; the box's pose is the identity again.
    EXPECT_EQ(ro.paramsB.x, 0.0f);
    EXPECT_EQ(ro.paramsB.w, 0.0f);
    // The shared copy has to be cleared along with the object's own value; a reader of the shared
    // one would otherwise still find the sphere in the next frame.
    EXPECT_EQ(VArezedObject::SharedParamsB().w, 0.0f);
    for (int i = 0; i < 3; ++i) {
        // An unset box has its lower corner far above its upper one, so no point lies inside it. A
        // box of zeros would instead still contain the origin.
        EXPECT_EQ(ro.intersectionBox[i], 1e36f) << i;
        EXPECT_EQ(ro.intersectionBox[i + 3], -1e36f) << i;
        EXPECT_EQ(ro.boxPosition[i], 0.0f) << i;
        EXPECT_EQ(ro.boxSize[i], 0.0f) << i;
    }
    EXPECT_EQ(ro.boxRotation.x, 0.0f);
    EXPECT_EQ(ro.boxRotation.y, 0.0f);
    EXPECT_EQ(ro.boxRotation.z, 0.0f);
    EXPECT_EQ(ro.boxRotation.w, 1.0f);
    // The tint stays.
    EXPECT_EQ(ro.paramsA.w, 0.5f);
    EXPECT_FALSE(ro.IntersectionShapeSet());
    Renderer().RemoveEntity(id);
}


TEST_F(PhysicsScene, WithoutAScanTheServerSaysSaturatedEveryTwoSecondsAndSyncsEveryTenth) {
    VArezedObject& ro = *scene->GetRenderObject();
    legacy_test::LinkedBody body("crate");
    const std::int32_t id = EntityFor(body.Id());
    _Entity& e = *Renderer().GetEntity(id);
    Mat4f m = Mat4f::Identity();
    const std::string line = "Streaming status as seen from renderer: ALL SATURATED\n";
    struct Step {
        std::int64_t rendererMs, timerMs;
        // Two independent limits are tested: 2000 ms on the renderer clock for the line and 100 ms
        // on the timer for the sync. 2999 and 599 each fall one millisecond short, and 3000 and
        // 600 are just enough. The call without a client does nothing and leaves both times alone;
        // had it moved them, 6001 and 700 would come too early.
        bool hasClient;
        bool saturatedLine, synced;
    };
    // Clocks from the first call's: the first of each comes at once.
    const Step steps[] = {
        {1000, 500, true, true, true},   {2999, 599, true, false, false}, {3000, 600, true, true, true},
        {6000, 650, false, false, false}, {6001, 700, true, true, true},
    };
    // The smallest value stands for "never", so the first call is due on both clocks whatever they
    // read.
    ro.lastSaturatedLineMs = ro.lastNoScanSyncMs = INT64_MIN;
    float x = 0.0f;
    for (const Step& s : steps) {
        // The body moves one metre before every call, so an entity that was not synced still shows
        // an earlier x and the comparison below can tell the two cases apart.
        x += 8192.0f;
        m(3, 0) = x;
        ASSERT_TRUE(body.SetTransform(m));
        legacy_test::LegacyLogCapture cap;
        ro.streamHasClient = s.hasClient;
        ro.ServerStepWithoutScan(s.rendererMs, s.timerMs, ro.ScanReach());
        EXPECT_EQ(cap.Count(line), s.saturatedLine ? 1u : 0u) << s.rendererMs;
        EXPECT_EQ(e.entityTransform.GetMatrix()(3, 0) == x, s.synced) << s.timerMs;
    }
    Renderer().RemoveEntity(id);
}

} // namespace
} // namespace yq::studio
