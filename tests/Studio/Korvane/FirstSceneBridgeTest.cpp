// The settings bridge: engine values out at construction, panel values back every
// PreUpdate (followed keys, changed keys, clamps, refused values) and the voxel
// databases' statistics.
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/File/FilePath.h"
#include "Core/Thread/YQLog.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "game_core/LegacyObjectSetup.h"
#include "game_core/PhysicsState.h"
#include "game_core/kqStreaming.h"
#include "kqRendScene/RAtomChangeDetector/RAtomChangeDetector.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/yqRaytrace.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqPhys/KqPhysWorld.h"
#include "kq_t/KqTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <unistd.h>

namespace yq::studio {
namespace {

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = GetKqPhysWorld()->stepper.params;
        savedCarve_ = GetKqPhysWorld()->carve.carveFreq;
        scene = std::make_unique<FirstScene>(false, false);
    }
    void TearDown() override {
        scene.reset();
        KqPhysConfigureStepper(*GetKqPhysWorld(), 0, 0, 0, 0, 0, nullptr);  // idle again
        GetKqPhysWorld()->stepper.params = saved_;
        GetKqPhysWorld()->carve.carveFreq = savedCarve_;
        GetKqPhysWorld()->carve.debugPrints = false;
        // The render object publishes its frame index process-wide; a later object
        // would take a left value as one a script wrote.
        YQLog::Get().SetValue("Frame Idx", -1.0f);
        _VehicleMan& v = GetProjCore().vehicles;
        v.selectedPath = v.selectedKey = -1;
        v.speedMPerS = 15.0f;
        kqstreaming::GetStreaming().printServerSentPerSecond = 0;
    }
    std::unique_ptr<FirstScene> scene;
    _KqPhysSimParams saved_;
    float savedCarve_ = 0.0f;
};

TEST_F(Bridge, FollowedKeysStartAtTheEngineValueAndFollowThePanel) {
    YQLog& log = YQLog::Get();
    kqstreaming::GetStreaming().printServerSentPerSecond = 1;
    scene->UpdateUIFromSettings();
    EXPECT_EQ(log.GetValue("Dev/Streaming/PrintServerSentPerSecond", -1.0f), 1.0f);
    EXPECT_EQ(log.GetValue("Phys/VehiclePhys/TireSlidingFrictionCf", -1.0f),
              GetKqPhysWorld()->stepper.params.tireSlidingFrictionCf);
    EXPECT_EQ(log.GetValue("Dev/Phys/InteractionDebugPrints", -1.0f), 0.0f);
    const _KqPhysSimParams before = GetKqPhysWorld()->stepper.params;
    scene->PreUpdate();
    EXPECT_EQ(kqstreaming::GetStreaming().printServerSentPerSecond, 1) << "nothing changes on the first frame";
    EXPECT_EQ(GetKqPhysWorld()->stepper.params.sleepCf1m, before.sleepCf1m);
    log.SetValue("Dev/Streaming/PrintServerSentPerSecond", 0.0f);
    scene->PreUpdate();
    EXPECT_EQ(kqstreaming::GetStreaming().printServerSentPerSecond, 0);
}

TEST_F(Bridge, ChangedKeysApplyWithClampsAndRefuseWhatNamesNothing) {
    YQLog& log = YQLog::Get();
    scene->UpdateUIFromSettings();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* key;
        float value;
        float (*engine)();
        float expected;
    };
    const Case cases[] = {
        {"Dev/Phys/InteractionDebugPrints", 0.6f, [] { return float(GetKqPhysWorld()->carve.debugPrints); }, 1.0f},
        {"Dev/Phys/InteractionDebugPrints", 0.5f, [] { return float(GetKqPhysWorld()->carve.debugPrints); }, 0.0f},
        {"Phys/VehiclePhys/TireSlidingFrictionCf", 10.0f,
         [] { return GetKqPhysWorld()->stepper.params.tireSlidingFrictionCf; }, 5.0f},
        {"Phys/VehiclePhys/TireSlidingFrictionCf", 0.0f,
         [] { return GetKqPhysWorld()->stepper.params.tireSlidingFrictionCf; }, 0.1f},
        {"Phys/VehiclePhys/TireSlidingFrictionCf", nan,
         [] { return GetKqPhysWorld()->stepper.params.tireSlidingFrictionCf; }, 0.1f},
        {"Phys/VehiclePath/SpeedMPerS", -50.0f, [] { return GetProjCore().vehicles.speedMPerS; }, -30.0f},
        {"Phys/VehiclePath/SpeedMPerS", inf, [] { return GetProjCore().vehicles.speedMPerS; }, -30.0f},
        {"Phys/CD/CarveFreq", 12.0f, [] { return GetKqPhysWorld()->carve.carveFreq; }, 12.0f},
        {"Phys/CD/CarveFreq", -inf, [] { return GetKqPhysWorld()->carve.carveFreq; }, 12.0f},
        {"Phys/RigidBody/1mSleepCf", 2.5f, [] { return GetKqPhysWorld()->stepper.params.sleepCf1m; }, 2.5f},
        {"Dev/Phys/SelectedPath", 3.0f, [] { return float(GetProjCore().vehicles.selectedPath); }, 3.0f},
        {"Dev/Phys/SelectedPath", 25.0f, [] { return float(GetProjCore().vehicles.selectedPath); }, 3.0f},
        {"Dev/Phys/SelectedPath", -7.0f, [] { return float(GetProjCore().vehicles.selectedPath); }, 3.0f},
        {"Dev/Phys/SelectedPath", 3e30f, [] { return float(GetProjCore().vehicles.selectedPath); }, 3.0f},
        {"Dev/Phys/SelectedPathPoint", 2.0f, [] { return float(GetProjCore().vehicles.selectedKey); }, -1.0f},
        {"Dev/Phys/SelectedPath", -1.0f, [] { return float(GetProjCore().vehicles.selectedPath); }, -1.0f},
        {"Dev/Phys/DebugShowVehiclePaths", 1.0f, [] { return float(GetProjCore().vehicles.showPaths); }, 1.0f},
        {"Dev/Phys/DebugShowVehiclePaths", 0.9f, [] { return float(GetProjCore().vehicles.showPaths); }, 0.0f},
    };
    for (const Case& c : cases) {
        log.SetValue(c.key, c.value);
        scene->UpdateSettingsFromUI();
        EXPECT_EQ(c.engine(), c.expected) << c.key << " = " << c.value;
    }
}

TEST_F(Bridge, RendererStreamingAndDebugDisplayValuesHaveTheirRows) {
    YQLog& log = YQLog::Get();
    LegacyPhysics::LegacyDebugSettings& debug = LegacyPhysics::DebugSettings();
    const LegacyPhysics::LegacyDebugSettings savedDebug = debug;
    kqstreaming::_KqStreaming& streaming = kqstreaming::GetStreaming();
    const std::int32_t savedFreq = streaming.flowSummaryPrintFreq;
    scene->UpdateUIFromSettings();
    VArezedObject& ro = *scene->GetRenderObject();
    EXPECT_EQ(log.GetValue("Dev/Streaming/PrintFlowControlSummaryFreq", -1.0f), float(savedFreq));
    EXPECT_EQ(log.GetValue("Dev/RA/EnableRAChangeDetector", -1.0f), 1.0f) << "the detector starts enabled";
    EXPECT_EQ(log.GetValue("Dev/Streaming/MinRASTsToStream", -1.0f), float(ro.renderer.defaultSlotLimits[0]));
    struct Case {
        const char* key;
        float value;
        std::function<float()> engine;
        float expected;
    };
    FirstScene& s = *scene;
    const Case cases[] = {
        {"Dev/Streaming/PrintFlowControlSummaryFreq", 7.9f, [&] { return float(streaming.flowSummaryPrintFreq); }, 7},
        {"Dev/Streaming/MinRASTsToStream", 12.0f, [&] { return float(ro.renderer.defaultSlotLimits[0]); }, 12},
        {"Dev/Streaming/MinRASTsToStream", -5.0f, [&] { return float(ro.renderer.defaultSlotLimits[0]); }, 0},
        {"Dev/RAPrep/PrintFrameNodePrepStats", 1.0f, [&] { return float(ro.printFrameNodePrepStats); }, 1},
        {"Dev/RA/EnableRAChangeDetector", 0.0f, [&] { return float(ro.renderer.changeDetector->enabled); }, 0},
        {"Dev/RA/PrintRAChangeDetectorStats", 1.0f, [&] { return float(ro.renderer.changeDetector->printStats); }, 1},
        {"Dev/Phys/ShowCDPrimitives", 1.0f, [&] { return float(s.collisionDebug.showPrimitives); }, 1},
        {"Dev/Phys/ShowCDPrimitives", 0.5f, [&] { return float(s.collisionDebug.showPrimitives); }, 0},
        {"Dev/Phys/ShowCDPrimitivesDetail", 2.7f, [&] { return float(s.collisionDebug.detail); }, 2},
        {"Dev/Phys/ShowObjDescription", 1.0f, [&] { return float(s.collisionDebug.showDescription); }, 1},
        {"Dev/Phys/mDebugShowCDRepTermOnlyx", 1.0f, [&] { return float(debug.exportFlag); }, 1},
        {"Dev/Phys/mDebugShowCDYOffsMx", 1.5f, [&] { return debug.baseHeight; }, 1.5f},
        {"Dev/Phys/mDebugShowCDYOffsPerLevelM", 0.25f, [&] { return debug.levelHeight; }, 0.25f},
        {"Dev/Phys/mDebugShowCDRepPerLevelColors", 0.0f, [&] { return float(debug.perLevelColours); }, 0},
        {"Dev/Phys/mDebugShowCldeeCDRep", 1.0f, [&] { return float(debug.wheels); }, 1},
    };
    for (const Case& c : cases) {
        log.SetValue(c.key, c.value);
        scene->UpdateSettingsFromUI();
        EXPECT_EQ(c.engine(), c.expected) << c.key << " = " << c.value;
    }
    // The leak detector's time factor follows its key when the scene has a detector.
    log.SetValue("Dev/Memory/LegacyMemLeakTestTimeCf", 3.0f);
    scene->UpdateSettingsFromUI();
    log.SetValue("Dev/RA/EnableRAChangeDetector", 1.0f);
    log.SetValue("Dev/RA/PrintRAChangeDetectorStats", 0.0f);
    log.SetValue("Dev/RAPrep/PrintFrameNodePrepStats", 0.0f);
    log.SetValue("Dev/Streaming/PrintFlowControlSummaryFreq", float(savedFreq));
    scene->UpdateSettingsFromUI();
    streaming.flowSummaryPrintFreq = savedFreq;
    debug = savedDebug;
}

TEST_F(Bridge, TheServerPublishesThePhysicsSummary) {
    YQLog& log = YQLog::Get();
    log.SetStrValue("Phys/Summary", "");
    GetKqPhysWorld()->carve.mEditOpInteractionArray.resize(2);
    // The summary is rate-limited (one per 0.107 s): frames run until it comes, with a
    // deadline only a hang reaches.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.GetStrValue("Phys/Summary").empty() && std::chrono::steady_clock::now() < deadline)
        scene->UpdateSettingsFromUI();
    GetKqPhysWorld()->carve.mEditOpInteractionArray.clear();
    EXPECT_NE(log.GetStrValue("Phys/Summary").find("Interactions|edits: 0 | 2\n"), std::string::npos)
        << log.GetStrValue("Phys/Summary");
}

// A server with its physics running: each frame's start and fixed update feed the frame
// timing (the streaming clock and the physics' drift timer), and the summary tells how
// far the drift timer stands from the frame clock's fixed-step time. The frames run as
// the shell runs them, 60 fixed steps a second, one per frame; the drift timer starts at
// 0 and moves only by the fixed steps, each the step's whole microseconds (16666 of
// 16666.67), so 30 steps leave it at 499.98 ms against the frame clock's 500 ms.
TEST_F(Bridge, TheSummaryTellsTheDriftOfThePhysicsAgainstTheFixedStepTime) {
    YQLog& log = YQLog::Get();
    const PhysicsStepSettings savedStep = GetProjCore().physicsStep;
    _KqPhysWorld& world = *GetKqPhysWorld();
    std::string error;
    ASSERT_TRUE(KqPhysConfigureStepper(world, 1, 1, 1, 1000000, 5000, &error)) << error;
    _KqTimer& drift = PhysicsStopwatch();
    drift.Shift(-drift.elapsedUs);
    ASSERT_EQ(drift.elapsedUs, 0);
    const auto& timing = kqstreaming::GetStreaming().flowControl.frameTiming;
    double fixedTime = 0.0;
    for (std::int64_t frame = 0; frame <= 30; ++frame) {
        // What the shell hands the scene at each frame start.
        scene->frameInfo.appFrame = frame;
        scene->frameInfo.fixedTime = fixedTime;
        scene->frameInfo.fixedStep = 1.0 / 60.0;
        scene->frameInfo.realDeltaTime = 0.02;
        scene->frameInfo.timeScale = 1.0;
        scene->FrameStart();
        EXPECT_EQ(timing.drift, (frame * 16666)) << "frame " << frame;
        EXPECT_EQ(timing.frameLength, 20000);
        EXPECT_TRUE(timing.steps.empty());
        if (frame == 30)
            break;
        scene->PreUpdate();
        scene->EarlyUpdate();
        scene->frameInfo.fixedRemainder = 0.0;
        scene->FixedUpdate();
        fixedTime += 1.0 / 60.0;
        ASSERT_EQ(timing.steps.size(), 1u);
        EXPECT_EQ(timing.steps[0].stepDriftStart, frame * 16666);
        EXPECT_EQ(timing.steps[0].stepDriftEnd, (frame + 1) * 16666);
        EXPECT_LE(timing.steps[0].stepStart, timing.steps[0].stepEnd);
        EXPECT_LE(timing.frameStart, timing.steps[0].stepStart);
        EXPECT_EQ(timing.steps[0].stepValue, 1.0);
        scene->Update();
        scene->LateUpdate();
        scene->FrameEnd();
    }
    // The summary is rate-limited (one per 0.107 s): the frame's PreUpdate runs until it
    // comes, with a deadline only a hang reaches.
    log.SetStrValue("Phys/Summary", "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.GetStrValue("Phys/Summary").empty() && std::chrono::steady_clock::now() < deadline)
        scene->PreUpdate();
    const std::string summary = log.GetStrValue("Phys/Summary");
    GetProjCore().physicsStep = savedStep;
    EXPECT_NE(summary.find("\ngT-pT drift=-0.02ms\nInteractions|edits: "), std::string::npos) << summary;

    // Without the physics running there is no drift to tell.
    KqPhysConfigureStepper(world, 0, 0, 0, 0, 0, nullptr);
    log.SetStrValue("Phys/Summary", "");
    while (log.GetStrValue("Phys/Summary").empty() && std::chrono::steady_clock::now() < deadline)
        scene->PreUpdate();
    EXPECT_EQ(log.GetStrValue("Phys/Summary").find("gT-pT drift="), std::string::npos) << log.GetStrValue("Phys/Summary");
    EXPECT_NE(log.GetStrValue("Phys/Summary").find("Interactions|edits: "), std::string::npos);
}

TEST_F(Bridge, ProfilingPublishesTheCollectionsStatistics) {
    YQLog& log = YQLog::Get();
    ASSERT_EQ(scene->SetupCollection(2, 0, false, FilePath()), 0);
    log.SetValue("Database/Collection 1/Current Load", -5.0f);
    scene->UpdateProfiling();
    EXPECT_EQ(log.GetValue("Database/Collection 1/Current Load", -5.0f), -5.0f) << "no collection 1: nothing written";
    EXPECT_GE(log.GetValue("Database/Collection 2/Current Load", -1.0f), 0.0f);
    scene->UpdateProfiling();
    EXPECT_EQ(log.GetValue("Database/Collection 2/Page Hit Ratio per Frame", -1.0f), 100.0f)
        << "no page access since the previous frame";
    EXPECT_EQ(log.GetValue("Database/Collection 2/Page Miss Ratio per Frame", -1.0f), 0.0f);
    EXPECT_EQ(log.GetValue("Database/Collection 2/Load Change per Frame", -1.0f), 0.0f);
    EXPECT_TRUE(std::isfinite(log.GetValue("Database/Collection 2/Page Disk Read Avg Duration", 0.0f)));
}

// After the collections, the profiling step publishes the share of entity-root-node
// updates: (a - b) / max(a, 1) of the renderer's two counters; a fresh renderer has
// counted none, which gives 0.
TEST_F(Bridge, ProfilingPublishesTheEntityRootNodeUpdateShare) {
    YQLog& log = YQLog::Get();
    log.SetValue("Dev/RAPrep/EntityRootNodeUpdateStats", -7.0f);
    scene->UpdateProfiling();
    EXPECT_EQ(log.GetValue("Dev/RAPrep/EntityRootNodeUpdateStats", -7.0f), 0.0f);

    // Three placements run in full and one skipped (the entity still fitted its grid):
    // a = 4 asked, b = 1 skipped, (4 - 1) / 4.
    auto& roots = scene->GetRenderObject()->renderer.rootStats;
    roots.placements = 3;
    roots.skippedPlacements = 1;
    scene->UpdateProfiling();
    EXPECT_FLOAT_EQ(log.GetValue("Dev/RAPrep/EntityRootNodeUpdateStats", -7.0f), 0.75f);
}

// The panel's image request: an offline image of the view camera at a resolution
// preset, traced a few tiles a frame and saved when done; a request that names no
// preset changes nothing, and one left standing does not start the image again.
TEST_F(Bridge, ARaytracedImageOfTheViewAtAPreset) {
    YQLog& log = YQLog::Get();
    scene->UpdateUIFromSettings();
    YQRendVolume::_YQVVRenderer& renderer = scene->GetRenderObject()->renderer;
    YQRendVolume::CameraRecord camera;
    camera.view = Mat4f::Identity();
    camera.fov[0] = 1.2f;
    camera.fov[1] = 0.8f;
    renderer.viewParams = YQRendVolume::MakeViewParams(camera, 8.0f, 0);
    _YQRaytrace& rt = GetRaytrace();
    if (!rt.IsInitialized()) rt.Init(&GetProjCore(), &renderer, GetLegacySceneWorld(), &renderer.viewParams);
    rt.cameraState = &renderer.viewParams;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("yq-bridge-rt-" + std::to_string(::getpid()));
    rt.dataFolder = (dir / "raytracing").string();
    log.SetValue("Dev/Raytrace/RenderImageSkyOnly", 1.0f);

    log.SetValue("Dev/Raytrace/RenderImage", 99.0f); // no such preset
    scene->UpdateSettingsFromUI();
    EXPECT_FALSE(rt.ImageRunning());
    log.SetValue("Dev/Raytrace/RenderImage", 3.0f); // 160 x 120: five by four tiles
    scene->UpdateSettingsFromUI();
    ASSERT_TRUE(rt.ImageRunning());
    for (int frame = 0; frame < 20 && rt.ImageRunning(); ++frame) scene->StepRaytraceImage(0.0);
    EXPECT_FALSE(rt.ImageRunning()) << "one tile a frame at least";
    EXPECT_EQ(rt.targetMap.width, 160);
    EXPECT_EQ(rt.targetMap.height, 120);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "raytracing" / "raytrace_image.png"));
    scene->UpdateSettingsFromUI();
    EXPECT_FALSE(rt.ImageRunning()) << "the standing request is not started again";
    log.SetValue("Dev/Raytrace/RenderImage", 0.0f);
    scene->UpdateSettingsFromUI();
    log.SetValue("Dev/Raytrace/RenderImageSkyOnly", 0.0f);
    ASSERT_EQ(rt.StartImage(32, 32, nullptr, false), 0);
    scene.reset(); // the view goes: the image stops and the tracer forgets the camera
    EXPECT_FALSE(rt.ImageRunning());
    EXPECT_EQ(rt.cameraState, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
} // namespace yq::studio
