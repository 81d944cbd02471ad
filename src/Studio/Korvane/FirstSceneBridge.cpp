// The bridge between the statistics object's named values (what the developer panels
// and scripts show and edit) and the engine's tuning values, and the voxel databases'
// statistics published there each frame.
#include "Studio/Korvane/FirstScene.h"

#include "Studio/Korvane/FirstSceneInternal.h"
#include "Studio/Korvane/PBRLightProbe.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/Thread/YQLog.h"
#include "Database/ILayerManager.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "game_core/LegacyObjectSetup.h"
#include "game_core/PhysicsState.h"
#include "game_core/kqStreaming.h"
#include "kqRendScene/RAtomChangeDetector/RAtomChangeDetector.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/yqRaytrace.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/LegacyLogLines.h"
#include "kq_t/KqTimer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace yq::studio {

namespace {

// Turns the panel's yaw in degrees into the radians the lighting keeps: 90 becomes about 1.5708.
// UpdateUIFromSettings goes the other way with 57.29578.
constexpr float kRadPerDeg = 3.14159265358979f / 180.0f;

// What a row reads and writes: the engine's tuning values the panels edit.
struct BridgeTargets {
    // The references are bound for every scene, while the three pointers may be null and have to
    // be tested by each row that goes through them.
    _KqPhysWorld& physics;
    _VehicleMan& vehicles;
    kqstreaming::_KqStreaming& streaming;
    // Points at the renderer inside renderObject, so the two are null together or set together;
    // testing either one is enough.
    YQRendVolume::_YQVVRenderer* renderer;
    VArezedObject* renderObject;
    scene::DebugLegacyCodeMemLeakDetector* leakDetector;
    CollisionDebugDisplay& display;
    LegacyPhysics::LegacyDebugSettings& legacyDebug;
};

// How UpdateSettingsFromUI treats a row. Follow copies the named value into the engine on every
// call, so the engine side cannot hold a different value for long. OnChange passes the engine's
// present value to GetValueIfChanged and calls the setter only when that reports a change, which
// suits setters that start work or values the engine changes itself.
enum class Mode { Follow, OnChange };

// One named value and its two directions. The lambdas in the table capture nothing, so they fit
// plain function pointers; whatever a row needs has to come in through BridgeTargets.
struct BridgeRow {
    const char* key;
    Mode mode;
    float (*get)(BridgeTargets&);
    // Applies a finite value; false when the value names nothing (a selection outside
    // its table), which leaves the engine as it was.
    bool (*set)(BridgeTargets&, float);
};

float Flag(bool b) { return b ? 1.0f : 0.0f; }
// Integers from panel values: truncated, and saturated so no cast overflows.
std::int32_t ToInt(float v) { return std::int32_t(std::clamp(v, -2147483520.0f, 2147483520.0f)); }

// Sim and Carve return references so that one row expression such as Sim(t).shrinkageEffort can be
// read by the getter and assigned by the setter.
_KqPhysSimParams& Sim(BridgeTargets& t) { return t.physics.stepper.params; }
KqPhysCarveFilter& Carve(BridgeTargets& t) { return t.physics.carve; }

// The expression is pasted into both lambdas, so it must be assignable and must call the targets
// t. The setter clamps before storing: on a row limited to 0.1 and 5, a panel value of 7 stores 5
// and a value of 0 stores 0.1.
#define YQ_FLOAT_ROW(key, expr, lo, hi)                                                                      \
    BridgeRow {                                                                                              \
        key, Mode::OnChange, [](BridgeTargets& t) { return float(expr); }, [](BridgeTargets& t, float v) {    \
            expr = std::clamp(v, float(lo), float(hi));                                                      \
            return true;                                                                                     \
        }                                                                                                    \
    }
// The on argument is an expression over the panel value v, which lets rows differ in what counts
// as on: 0.7 is on for a row testing v > 0.5f and off for one testing v == 1.0f. The cast lets the
// same macro serve bool and integer fields. Keep expr without parentheses inside decltype: with
// them the type becomes a reference, and the cast of a temporary no longer compiles.
#define YQ_SWITCH_ROW(key, mode, expr, on)                                                                   \
    BridgeRow {                                                                                              \
        key, mode, [](BridgeTargets& t) { return Flag(expr); }, [](BridgeTargets& t, float v) {               \
            expr = decltype(expr)(on);                                                                       \
            return true;                                                                                     \
        }                                                                                                    \
    }

// Stands for no limit in YQ_FLOAT_ROW. It lies just under the largest float (about 3.4e38), so
// only values past 3.0e38 are pulled in.
constexpr float kAny = 3.0e38f;

// The image the panel last asked the ray tracer for: a preset number from 1 (0: none).
// Kept here so a finished image is not started again while the value stays.
std::int32_t& RaytraceImageRequest() {
    // One request for the whole process, not one per scene. The getter of the RenderImage row
    // returns it, and StartRaytraceImage is the writer.
    static std::int32_t request = 0;
    return request;
}

// Starts an offline image of the view camera at preset n (1-based; the first preset
// takes the view's own size). The tracer is bound first when nothing bound it yet.
bool StartRaytraceImage(BridgeTargets& t, std::int32_t n) {
    _YQRaytrace& rt = GetRaytrace();
    // Zero and negative numbers both cancel, and the request is stored as 0 for both, so the row
    // then reads 0 even if the panel asked for -3.
    if (n <= 0) {
        rt.CancelImage();
        RaytraceImageRequest() = 0;
        return true;
    }
    // Nothing is recorded on this path, so the row goes on reading the previous request. Without a
    // renderer there are no view parameters to trace from.
    if (!t.renderer || n > rt.presetCount) return false;
    // The camera state is dereferenced further down, so both branches hand the tracer the
    // renderer's view parameters. A tracer that already has a camera keeps it.
    if (!rt.IsInitialized())
        rt.Init(&GetProjCore(), t.renderer, GetLegacySceneWorld(), &t.renderer->viewParams);
    else if (!rt.cameraState)
        rt.cameraState = &t.renderer->viewParams;
    // Panel numbers start at 1 and the table at 0, so request 1 reads presets[0]. The checks above
    // keep n between 1 and presetCount.
    const ResolutionPreset& p = rt.presets[n - 1];
    std::int32_t w = p.width, h = p.height;
    // The first preset follows the view only when both sides are positive; a viewport that has no
    // size yet leaves the preset's own width and height in place.
    if (n == 1 && rt.cameraState->viewport[0] > 0 && rt.cameraState->viewport[1] > 0) {
        w = rt.cameraState->viewport[0];
        h = rt.cameraState->viewport[1];
    }
    RaytraceSettings settings;
    settings.minTermSdp = rt.DefaultTerminalSdp();
    // Read when an image starts and not through a row of the table, so changing the switch affects
    // the next image and not one already running.
    settings.skyOnly = YQLog::Get().GetValue("Dev/Raytrace/RenderImageSkyOnly", 0.0f) != 0.0f ? 1 : 0;
    // Stored before the start is tried, so the getter agrees with the panel even when the tracer
    // refuses. Recording it only on success would let the OnChange row try the same refused image
    // again on each call.
    RaytraceImageRequest() = n;
    if (rt.StartImage(w, h, &settings, false) != 0) return true; // refused with its reason; the request stays
    legacy_log::Text(fmt::format("Raytracing a {} x {} image of the view.\n", w, h));
    return true;
}
// A row whose engine value lives in an object the scene may lack: without it the key
// reads 0 and nothing is applied.
#define YQ_OPTIONAL_ROW(key, mode, owner, get, put)                                                        \
    BridgeRow {                                                                                              \
        key, mode, [](BridgeTargets& t) { return t.owner ? float(get) : 0.0f; }, [](BridgeTargets& t, float v) { \
            if (!t.owner) return false;                                                                      \
            put;                                                                                             \
            return true;                                                                                     \
        }                                                                                                    \
    }

// The rows are applied from top to bottom, and the order matters for the path selection:
// SelectedPath has to come before SelectedPathPoint, because the point is checked against the path
// already chosen in the same pass. Adding a row is enough to have its key published at start-up
// and read back afterwards.
const BridgeRow kRows[] = {
    YQ_SWITCH_ROW("Dev/Streaming/PrintServerSentPerSecond", Mode::Follow, t.streaming.printServerSentPerSecond,
                  v != 0.0f),
    BridgeRow{"Dev/Streaming/PrintFlowControlSummaryFreq", Mode::Follow,
              [](BridgeTargets& t) { return float(t.streaming.flowSummaryPrintFreq); },
              [](BridgeTargets& t, float v) {
                  // The fraction is dropped toward zero, so 2.9 becomes 2. Negative numbers are
                  // stored as they are.
                  t.streaming.flowSummaryPrintFreq = ToInt(v);
                  return true;
              }},
    // A newly opened client slot takes the renderer's default; open slots take it at once.
    YQ_OPTIONAL_ROW("Dev/Streaming/MinRASTsToStream", Mode::Follow, renderer, t.renderer->defaultSlotLimits[0],
                    {
                        const std::int32_t n = std::max(ToInt(v), 0);
                        t.renderer->defaultSlotLimits[0] = n;
                        for (auto& slot : t.renderer->streaming.slots)
                            if (slot.clientId >= 0) slot.minRasts = n;
                    }),
    YQ_OPTIONAL_ROW("Dev/RAPrep/PrintFrameNodePrepStats", Mode::Follow, renderObject,
                    Flag(t.renderObject->printFrameNodePrepStats), t.renderObject->printFrameNodePrepStats = v != 0.0f),
    BridgeRow{"Dev/RAPrep/EnableFastEntityRootScan", Mode::Follow,
              [](BridgeTargets& t) { return t.renderer ? Flag(t.renderer->common.fastEntityRootScan != 0) : 0.0f; },
              [](BridgeTargets& t, float v) {
                  if (!t.renderer) return false;
                  // Normalised to 0 or 1, so any value but zero switches the scan on.
                  t.renderer->common.fastEntityRootScan = v != 0.0f ? 1 : 0;
                  return true;
              }},
    BridgeRow{"Dev/Raytrace/RenderImage", Mode::OnChange,
              [](BridgeTargets&) { return float(RaytraceImageRequest()); },
              [](BridgeTargets& t, float v) { return StartRaytraceImage(t, ToInt(v)); }},
    YQ_OPTIONAL_ROW("Dev/RA/EnableRAChangeDetector", Mode::Follow, renderer,
                    Flag(t.renderer->changeDetector && t.renderer->changeDetector->enabled),
                    if (t.renderer->changeDetector) t.renderer->changeDetector->enabled = v != 0.0f ? 1 : 0),
    YQ_OPTIONAL_ROW("Dev/RA/PrintRAChangeDetectorStats", Mode::Follow, renderer,
                    Flag(t.renderer->changeDetector && t.renderer->changeDetector->printStats),
                    if (t.renderer->changeDetector) t.renderer->changeDetector->printStats = v != 0.0f ? 1 : 0),
    YQ_OPTIONAL_ROW("Dev/Memory/LegacyMemLeakTestTimeCf", Mode::OnChange, leakDetector,
                    t.leakDetector->GetTimeCoef(), t.leakDetector->SetTimeCoef(v)),
    YQ_SWITCH_ROW("Dev/Phys/InteractionDebugPrints", Mode::OnChange, Carve(t).debugPrints, v > 0.5f),
    YQ_SWITCH_ROW("Dev/Phys/InteractionDebugLogs", Mode::OnChange, Carve(t).debugLogs, v > 0.5f),
    YQ_FLOAT_ROW("Dev/Phys/mAcquireDragAndDropVelocityCf", Sim(t).dragAndDropVelocityCf, -kAny, kAny),
    YQ_SWITCH_ROW("Dev/Phys/ShowCDPrimitives", Mode::OnChange, t.display.showPrimitives, v == 1.0f),
    BridgeRow{"Dev/Phys/ShowCDPrimitivesDetail", Mode::OnChange, [](BridgeTargets& t) { return float(t.display.detail); },
              [](BridgeTargets& t, float v) {
                  // Stored without a range check beyond the saturation in ToInt; whoever reads the
                  // detail level has to cope with any integer.
                  t.display.detail = ToInt(v);
                  return true;
              }},
    YQ_SWITCH_ROW("Dev/Phys/ShowObjDescription", Mode::OnChange, t.display.showDescription, v == 1.0f),
    YQ_FLOAT_ROW("Phys/RigidBody/MinVxSzToInclude", Sim(t).minVxSzToInclude, -kAny, kAny),
    YQ_FLOAT_ROW("Phys/RigidBody/ShrinkageEffort", Sim(t).shrinkageEffort, -kAny, kAny),
    YQ_SWITCH_ROW("Dev/Phys/mDebugShowCDRepTermOnlyx", Mode::OnChange, t.legacyDebug.exportFlag, v == 1.0f),
    YQ_FLOAT_ROW("Dev/Phys/mDebugShowCDYOffsMx", t.legacyDebug.baseHeight, -kAny, kAny),
    YQ_FLOAT_ROW("Dev/Phys/mDebugShowCDYOffsPerLevelM", t.legacyDebug.levelHeight, -kAny, kAny),
    YQ_SWITCH_ROW("Dev/Phys/mDebugShowCDRepPerLevelColors", Mode::OnChange, t.legacyDebug.perLevelColours, v == 1.0f),
    YQ_SWITCH_ROW("Dev/Phys/mDebugShowCldeeCDRep", Mode::OnChange, t.legacyDebug.wheels, v == 1.0f),
    YQ_FLOAT_ROW("Phys/VehiclePhys/TireSlidingFrictionCf", Sim(t).tireSlidingFrictionCf, 0.1f, 5.0f),
    YQ_FLOAT_ROW("Phys/VehiclePhys/WheelTracksDepthCf", Sim(t).wheelTracksDepthCf, 0.1f, 5.0f),
    YQ_FLOAT_ROW("Phys/VehiclePath/SpeedMPerS", t.vehicles.speedMPerS, -30.0f, 30.0f),
    BridgeRow{"Dev/Phys/SelectedPath", Mode::OnChange, [](BridgeTargets& t) { return float(t.vehicles.selectedPath); },
              [](BridgeTargets& t, float v) {
                  // Truncated first, then checked, so the test is made on the integer that will be
                  // stored. The accepted range runs from -1 to kPathCount - 1.
                  const std::int32_t p = ToInt(v);
                  if (p < -1 || p >= _VehicleMan::kPathCount) return false;
                  t.vehicles.selectedPath = p;
                  return true;
              }},
    BridgeRow{"Dev/Phys/SelectedPathPoint", Mode::OnChange,
              [](BridgeTargets& t) { return float(t.vehicles.selectedKey); },
              [](BridgeTargets& t, float v) {
                  // The upper bound comes from the path selected now. With five keys the accepted
                  // numbers are -1 to 4; with no path the count is 0 and only -1 passes.
                  const std::int32_t k = ToInt(v);
                  const std::int32_t p = t.vehicles.selectedPath;
                  const CamKeyPath* path = FirstScene::GetVehiclePath(t.vehicles, p);
                  const std::int32_t keys = path ? path->keyCount : 0;
                  if (k < -1 || k >= keys) return false;
                  t.vehicles.selectedKey = k;
                  return true;
              }},
    YQ_SWITCH_ROW("Dev/Phys/DebugShowVehiclePaths", Mode::OnChange, t.vehicles.showPaths, v == 1.0f),
    YQ_SWITCH_ROW("Dev/Phys/DebugShowVehiclePathLogic", Mode::OnChange, t.vehicles.showPathLogic, v == 1.0f),
    YQ_FLOAT_ROW("Phys/CD/10cmCarveFreq", Carve(t).carveFreq10cm, -kAny, kAny),
    YQ_FLOAT_ROW("Phys/CD/1mCarveFreq", Carve(t).carveFreq1m, -kAny, kAny),
    YQ_FLOAT_ROW("Phys/CD/10mCarveFreq", Carve(t).carveFreq10m, -kAny, kAny),
    YQ_FLOAT_ROW("Phys/CD/CarveFreq", Carve(t).carveFreq, -kAny, kAny),
    YQ_FLOAT_ROW("Phys/CD/10cmCarveDy", Carve(t).carveDy10cm, -kAny, kAny),
    YQ_FLOAT_ROW("Phys/CD/1mCarveDy", Carve(t).carveDy1m, -kAny, kAny),
    YQ_FLOAT_ROW("Phys/CD/10mCarveDy", Carve(t).carveDy10m, -kAny, kAny),
    YQ_FLOAT_ROW("Phys/CD/CarveDYCoeff", Carve(t).mPhysImpulseCarveDepthCf, -kAny, kAny),
    YQ_SWITCH_ROW("Phys/CD/CarveByVehicles", Mode::OnChange, Carve(t).carveByVehicles, v == 1.0f),
    YQ_FLOAT_ROW("Phys/RigidBody/10cmSleepCf", Sim(t).sleepCf10cm, -kAny, kAny),
    YQ_FLOAT_ROW("Phys/RigidBody/1mSleepCf", Sim(t).sleepCf1m, -kAny, kAny),
    YQ_FLOAT_ROW("Phys/RigidBody/10mSleepCf", Sim(t).sleepCf10m, -kAny, kAny),
};

#undef YQ_FLOAT_ROW
#undef YQ_SWITCH_ROW
#undef YQ_OPTIONAL_ROW

// The keys written at start-up that no row reads.
void WriteFixedUIValues(YQLog& log, const _VehicleMan& vehicles) {
    // These are starting values. The width and frequency of 1 stand until a path is selected,
    // after which UpdateSettingsFromUI writes that path's own numbers over them.
    log.SetValue("Dev/Phys/DebugShowVehicleHighlightPath", float(vehicles.selectedPath));
    log.SetValue("Dev/Phys/SelectedPathWidthM", 1.0f);
    log.SetValue("Dev/Phys/SelectedPathSidewaysFreq", 1.0f);
}

// Kept in double because the callers subtract two readings and compare the result with about a
// tenth of a second; a float would lose that precision as the clock grows.
double SecondsNow() { return double(KqNowUs()) * 1e-6; }

} // namespace

namespace {
// The rows' targets in this scene and process.
struct TargetsOf {
    // Collects the rows' targets afresh for one call. The result holds references and raw pointers
    // into the scene and the process-wide objects, so use it within the call and do not store it.
    // The physics world must exist by then, since its reference is bound here.
    FirstScene& scene;
    VArezedObject* renderObject;
    scene::DebugLegacyCodeMemLeakDetector* leakDetector;
    BridgeTargets operator()() const {
        return BridgeTargets{*GetKqPhysWorld(),
                             GetProjCore().vehicles,
                             kqstreaming::GetStreaming(),
                             renderObject ? &renderObject->renderer : nullptr,
                             renderObject,
                             leakDetector,
                             scene.collisionDebug,
                             LegacyPhysics::DebugSettings()};
    }
};
} // namespace

// Publishes the engine's present tuning under the panel names. It should run before the first
// UpdateSettingsFromUI: Follow rows copy whatever the statistics object holds, so keys not yet
// filled would put 0 over the engine's own settings.
void FirstScene::UpdateUIFromSettings() {
    FS_GUARD(guard, 0.0005, "UpdateUIFromSettings", true, 5.0, LegacyFrame(renderObject_.get()));
    YQLog& log = YQLog::Get();
    const TargetsOf Targets{*this, renderObject_.get(), memLeakDetector_.get()};
    BridgeTargets t = Targets();
    // Without a light probe agent there are no values to show, and these four keys are left
    // untouched.
    if (lightprobeAgent_) {
        const LightprobeAgent::Params& p = lightprobeAgent_->params;
        log.SetValue("Renderer/PBRSkyBox/Premultiplier", p.premultiply);
        log.SetValue("Renderer/PBRSkyBox/Gamma", p.gamma);
        log.SetValue("Renderer/PBRSkyBox/AmplitudeLimit", p.amplitudeLimit);
        // The agent keeps radians and the panel shows degrees: 1.5708 is published as about 90.
        log.SetValue("Renderer/PBRSkyBox/Yaw", p.yaw * 57.29578f);
    }
    for (const BridgeRow& row : kRows) log.SetValue(row.key, row.get(t));
    // These two come after the loop, which has just published the real switches, so the panel
    // starts with both at 0 whatever the engine holds.
    log.SetValue("Dev/Phys/InteractionDebugPrints", 0.0f);
    log.SetValue("Dev/Phys/InteractionDebugLogs", 0.0f);
    WriteFixedUIValues(log, t.vehicles);
}

// The way back from the panels, meant to be called every frame. The rows and the path point's
// velocity are handled on each call, while the lighting and the physics summary have their own
// intervals because they cost more.
void FirstScene::UpdateSettingsFromUI() {
    FS_GUARD(guard, 0.0005, "UpdateSettingsFromUI", true, 5.0, LegacyFrame(renderObject_.get()));
    YQLog& log = YQLog::Get();
    // Each start time is set one interval back, so the first call finds both jobs due. Being
    // static, they are shared by all scenes in the process.
    static double lastLighting = SecondsNow() - 0.1;
    static double lastSummary = SecondsNow() - 0.107;
    const double now = SecondsNow();
    if (enableIbl_ && lightprobeAgent_ && now - lastLighting >= 0.1) {
        // The time is taken for each reading, whether or not it leads to a change, so the four
        // keys are looked at no more than about ten times a second.
        lastLighting = now;
        // A value that is not finite keeps what the lighting has.
        auto read = [&](const char* key) -> std::optional<float> {
            const float v = log.GetValue(key, 0.0f);
            return std::isfinite(v) ? std::optional<float>(v) : std::nullopt;
        };
        const std::optional<float> premultiply = read("Renderer/PBRSkyBox/Premultiplier");
        const std::optional<float> gamma = read("Renderer/PBRSkyBox/Gamma");
        const std::optional<float> limit = read("Renderer/PBRSkyBox/AmplitudeLimit");
        std::optional<float> yaw = read("Renderer/PBRSkyBox/Yaw");
        // Converted before the comparison below, because the agent's yaw is in radians; comparing
        // degrees with radians would look like a change on nearly each reading.
        if (yaw) *yaw *= kRadPerDeg;
        // Applied when a value differs: every call prepares the default probes again and
        // retries a sky image that failed to load (logging each time), ten times a
        // second for values nobody changed.
        const LightprobeAgent::Params& p = lightprobeAgent_->params;
        // A missing value is replaced by the present one and so compares as equal. With a gamma of
        // 2.2 in use and a panel value of NaN, the test becomes 2.2 != 2.2 and does not trigger a
        // call by itself.
        if (premultiply.value_or(p.premultiply) != p.premultiply || gamma.value_or(p.gamma) != p.gamma ||
            limit.value_or(p.amplitudeLimit) != p.amplitudeLimit || yaw.value_or(p.yaw) != p.yaw)
            ChangeServerPBRLightingParams(std::nullopt, std::nullopt, premultiply, gamma, limit, yaw);
    }

    const TargetsOf Targets{*this, renderObject_.get(), memLeakDetector_.get()};
    BridgeTargets t = Targets();
    // The getter of an OnChange row runs right before its setter, so it sees what earlier rows in
    // this pass have already stored.
    for (const BridgeRow& row : kRows) {
        float v = 0.0f;
        if (row.mode == Mode::Follow)
            v = log.GetValue(row.key, 0.0f);
        else if (!log.GetValueIfChanged(row.key, row.get(t), v))
            continue;
        // Panels and scripts write these: a value that is not finite is not applied.
        if (!std::isfinite(v)) continue;
        // The result is not needed here: a setter that returns false has left the engine value
        // alone, and the loop moves on to the next row.
        row.set(t, v);
    }

    // The selected point's velocity goes out on even renderer frames and comes back on
    // odd ones; the selected path's width and frequency are only shown.
    _VehicleMan& vehicles = t.vehicles;
    // In x, y, z order, matching the index into the nudge array.
    static const char* const kNudge[3] = {"Dev/Phys/SelectedPathPointDxPerS", "Dev/Phys/SelectedPathPointDyPerS",
                                          "Dev/Phys/SelectedPathPointDzPerS"};
    // Without a render object there is no frame number, and the call counts as even: the velocity
    // is then shown but not read. Doing both on the same frame would write the engine's value over
    // the panel's edit just before reading it.
    const bool even = renderObject_ == nullptr || (renderObject_->frameIndex & 1) == 0;
    for (int a = 0; a < 3; ++a) {
        if (even) {
            log.SetValue(kNudge[a], vehicles.nudge[a]);
        } else if (float v = 0.0f; log.GetValueIfChanged(kNudge[a], vehicles.nudge[a], v) && std::isfinite(v)) {
            vehicles.nudge[a] = v;
        }
    }
    // The lookup also guards the two array accesses: selectedPath may be -1, which must not be
    // used as an index.
    if (GetVehiclePath(vehicles, vehicles.selectedPath)) {
        log.SetValue("Dev/Phys/SelectedPathWidthM", vehicles.pathWidthM[vehicles.selectedPath]);
        log.SetValue("Dev/Phys/SelectedPathSidewaysFreq", vehicles.pathSidewaysFreq[vehicles.selectedPath]);
    }

    if (renderObject_ && renderObject_->server && now - lastSummary >= 0.107) {
        lastSummary = now;
        _KqPhysWorld& w = t.physics;
        std::string summary;
        // The text is built in a fixed order: domains, clock drift, carve counts, step statistics.
        // The drift is in milliseconds, with a positive number meaning the physics is ahead:
        // 2,005,000 microseconds elapsed against a fixed time of 2.0 seconds gives 2005 - 2000 =
        // 5.00ms.
        w.DumpDomains(summary);
        // How far the physics' own clock (the drift timer the fixed steps move) stands
        // from the frame clock's fixed-step time; it has one only while the physics runs.
        if (w.stepper.IsActive())
            summary += fmt::format("\ngT-pT drift={:.2f}ms\n",
                                   double(PhysicsStopwatch().elapsedUs) / 1000.0 - frameInfo.fixedTime * 1000.0);
        summary += fmt::format("Interactions|edits: {} | {}\n", w.carve.mInteractionArray.size(),
                               w.carve.mEditOpInteractionArray.size());
        w.DumpStepStats(summary);
        // The string is handed over and must not be used after this line.
        log.SetStrValue("Phys/Summary", std::move(summary));
    }
}

// Publishes totals and per-frame differences for the voxel databases. The differences are taken
// against the copies stored by the previous call, so the names ending in "per Frame" are true only
// if this runs once a frame.
void FirstScene::UpdateProfiling() {
    FS_GUARD(guard, 0.0005, "UpdateProfiling", true, 5.0, LegacyFrame(renderObject_.get()));
    YQLog& log = YQLog::Get();
    // Builds keys such as "Database/Collection 3/Peak Load". Values end up as floats, so large
    // counts are rounded: above 16,777,216 not every integer can be shown.
    auto put = [&](std::int32_t id, const char* name, double v) {
        // fmt writes into a stack buffer: no allocation for these short keys.
        fmt::basic_memory_buffer<char, 96> key;
        fmt::format_to(std::back_inserter(key), "Database/Collection {}/{}", id, name);
        // The buffer has no terminating zero, so the length has to travel with the pointer. The
        // view is valid only during this call, as the buffer ends with it.
        log.SetValue(std::string_view(key.data(), key.size()), float(v));
    };
    // The size of a change without its direction: going from 5 to 3 gives 2. Subtracting the
    // larger unsigned number from the smaller would wrap to a huge value.
    auto change = [](std::uint64_t x, std::uint64_t p) { return double(x > p ? x - p : p - x); };
    // Averages may have nothing to divide by and come out as NaN; those are shown as 0.
    auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    // Collection slots 0 to 3, the last being kAtlasCollection. The same number indexes the stored
    // copies of the previous call.
    for (std::int32_t id = 0; id < 4; ++id) {
        database::LayerSetMemoryStats m{};
        // A slot that gives no statistics publishes nothing and keeps its stored copy, so the next
        // successful call shows the change since the last successful one.
        if (GetCollectionMemoryUsageInfo(id, m)) {
            const database::LayerSetMemoryStats& p = previousMemory_[std::size_t(id)];
            put(id, "Current Load", double(m.currentLoad));
            put(id, "Peak Load", double(m.peakLoad));
            put(id, "Total Load", double(m.totalLoad));
            put(id, "Load Change per Frame", change(m.currentLoad, p.currentLoad));
            put(id, "Current Block Count", double(m.loadedPages));
            put(id, "Peak Block Count", double(m.peakLoadedPages));
            put(id, "Total Block Count", double(m.totalPages));
            put(id, "Block Count Change per Frame", change(m.loadedPages, p.loadedPages));
            put(id, "Current BT Size", double(m.currentBtBytes));
            put(id, "Peak BT Size", double(m.peakBtBytes));
            put(id, "Total BT Size", double(m.totalBtBytes));
            put(id, "BT Size Change per Frame", change(m.currentBtBytes, p.currentBtBytes));
            put(id, "Current Elm Size", double(m.currentElmBytes));
            put(id, "Peak Elm Size", double(m.peakElmBytes));
            put(id, "Total Elm Size", double(m.totalElmBytes));
            put(id, "Elm Size Change per Frame", change(m.currentElmBytes, p.currentElmBytes));
            put(id, "BT Dictionary Size", double(m.blockStoreBytes));
            // Has to stay after the last use of p, which refers to this same element; storing
            // earlier would make each change come out as 0.
            previousMemory_[std::size_t(id)] = m;
        }
        database::LayerSetPagingStats c{};
        if (GetCollectionPerfCounters(id, c)) {
            const database::LayerSetPagingStats& p = previousPaging_[std::size_t(id)];
            // Plain unsigned subtraction, unlike change() above: it relies on these being running
            // totals that only grow.
            const std::uint64_t dA = c.accesses - p.accesses, dH = c.hits - p.hits, dM = c.loads - p.loads;
            const std::uint64_t dR = c.timedReads - p.timedReads, dW = c.timedSaves - p.timedSaves;
            put(id, "Page Access Count", double(c.accesses));
            put(id, "Page Access Count per Frame", double(dA));
            put(id, "Page Hit Count", double(c.hits));
            put(id, "Page Hit Count per Frame", double(dH));
            put(id, "Page Miss Count", double(c.loads));
            put(id, "Page Miss Count per Frame", double(dM));
            put(id, "Page Hit Ratio", c.hitRatio * 100.0);
            // A frame without accesses shows 100 percent hits, and 0 percent misses below, instead
            // of dividing by zero. With 200 accesses and 150 hits the result is 75.
            put(id, "Page Hit Ratio per Frame", dA == 0 ? 100.0 : double(dH) / double(dA) * 100.0);
            put(id, "Page Miss Ratio", c.loadRatio * 100.0);
            put(id, "Page Miss Ratio per Frame", dA == 0 ? 0.0 : double(dM) / double(dA) * 100.0);
            put(id, "Page Evict Count", double(c.evictions));
            put(id, "Page Evict Count per Frame", double(c.evictions - p.evictions));
            put(id, "Page Disk Read Count", double(c.timedReads));
            put(id, "Page Disk Read Count per Frame", double(dR));
            put(id, "Page Disk Read Min Duration", c.minRead);
            put(id, "Page Disk Read Max Duration", c.maxRead);
            put(id, "Page Disk Read Avg Duration", finite(c.avgRead));
            // The time spent since the last call divided by the reads since then: 0.012 more over
            // 4 reads gives 0.003. No reads gives 0.
            put(id, "Page Disk Read Avg Duration per Frame", dR == 0 ? 0.0 : (c.totalRead - p.totalRead) / double(dR));
            put(id, "Page Disk Write Count", double(c.timedSaves));
            put(id, "Page Disk Write Count per Frame", double(dW));
            put(id, "Page Disk Write Min Duration", c.minSave);
            put(id, "Page Disk Write Max Duration", c.maxSave);
            put(id, "Page Disk Write Avg Duration", finite(c.avgSave));
            put(id, "Page Disk Write Avg Duration per Frame",
                dW == 0 ? 0.0 : (c.totalSave - p.totalSave) / double(dW));
            put(id, "Current Accessor Count", double(c.currentAccessors));
            put(id, "Peak Accessor Count", double(c.peakAccessors));
            put(id, "Accessor Count Change per Frame", change(c.currentAccessors, p.currentAccessors));
            previousPaging_[std::size_t(id)] = c;
        }
    }
    // The share of the entity-root-node updates that ran in full: every placement asked
    // of the renderer (a), less those skipped because the entity still fits its grid (b).
    double rootUpdateShare = 0.0;
    if (const VArezedObject* ro = renderObject_.get()) {
        const auto& roots = ro->renderer.rootStats;
        // The difference a - b is simply the placements that ran. With 30 placements and 70
        // skipped, a is 100, b is 70 and the share is 0.3. The divisor is at least 1, so no
        // placements at all gives 0.
        const std::uint64_t a = roots.placements + roots.skippedPlacements, b = roots.skippedPlacements;
        rootUpdateShare = double(a - b) / double(std::max<std::uint64_t>(a, 1));
    }
    // Written in any case, so the key reads 0 when there is no render object.
    log.SetValue("Dev/RAPrep/EntityRootNodeUpdateStats", float(rootUpdateShare));
}

// Advances a running image by one slice of at most the given budget and saves it once it is done.
// It has to be called repeatedly, as StartRaytraceImage only sets the work going.
void FirstScene::StepRaytraceImage(double budgetS) {
    _YQRaytrace& rt = GetRaytrace();
    if (!rt.ImageRunning()) return;
    // Only a result of 1 goes on to saving; with any other result this call ends here.
    if (rt.StepImage(budgetS) != 1) return;
    std::error_code ec;
    // The error code keeps a failed creation from throwing. It is not examined, since a folder
    // that cannot be used shows up when the image is saved.
    if (!rt.dataFolder.empty()) std::filesystem::create_directories(rt.dataFolder, ec);
    // An empty data folder means the working directory. The file name is fixed, so each finished
    // image goes to the same path.
    const std::string path = (rt.dataFolder.empty() ? std::string(".") : rt.dataFolder) + "/raytrace_image.png";
    if (rt.SaveImagePng(path) == 0)
        legacy_log::Text(fmt::format("Raytraced image saved as '{}'.\n", path));
}

} // namespace yq::studio
