/*
 * Runs one frame's update by handing a snapshot of the owner pointers to each phase, which tests a
 * pointer before using it. Server phases need both the scene and the server, and most client
 * phases go through ClientPhasesRun. The fixed steps repeat until the frame clock has none due.
 */
#include "Studio/App/UpdateBody.h"

#include "Studio/App/FrameClockOps.h"
#include "Studio/App/FrameZones.h"
#include "Studio/App/VoxelInvalidation.h"
#include "Studio/Client/Client.h"
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Server/Server.h"

namespace yq::studio {

// The answer can change within a frame: FixedSteps asks again on each pass, so a listener that
// appears during the server's step lets the client join in that same step.
bool ClientPhasesRun(const UpdateOwners& o) {
    return o.client && (!o.server || o.server->HasSceneStreamListener());
}

void UpdateBody::Run() {
    DispatchPlatformEvents();
    NativeSoakStep();
    PushCameraOverride();
    // The owners are read again after each step that may create or drop one.
    PreUpdate(Owners());
    EarlyUpdate(Owners());
    FixedSteps(Owners());
    Update(Owners());
    // Pushed a second time because the phases since the first push may have moved on; the late
    // updates then follow a fresh override.
    PushCameraOverride();

    const UpdateOwners o = Owners();
    if (o.worldScene && o.server)
        o.server->LateUpdate();
    if (ClientPhasesRun(o)) {
        o.client->LateUpdate();
        WindowSizeToClient();
    }
    // Read anew instead of using the snapshot above, which the server's and client's late updates
    // may have outdated.
    if (FirstScene* scene = Owners().worldScene)
        scene->LateUpdate();
    AgeDebugDrawings();
}

void UpdateBody::PreUpdate(const UpdateOwners& o) {
    FrameZone zone(zones::kPreUpdate, FrameZone::kAccumulate);
    PreUpdateBeforeClient();
    // Not gated by ClientPhasesRun, so a client still waiting for its server's listener gets this
    // phase.
    if (o.client)
        o.client->PreUpdate();
    PreUpdateAfterClient();
    if (o.worldScene)
        o.worldScene->PreUpdate();
    PreUpdateAfterScene();
}

void UpdateBody::EarlyUpdate(const UpdateOwners& o) {
    {
        FrameZone zone(zones::kLoadingResults);
        RunLoadingResults();
    }
    CheckAutoExit();
    if (o.worldScene && o.server)
        o.server->EarlyUpdate();
    if (ClientPhasesRun(o)) {
        o.client->EarlyUpdate();
        AfterClientEarlyUpdate();
    }
    if (o.worldScene)
        o.worldScene->EarlyUpdate();
}

void UpdateBody::FixedSteps(const UpdateOwners& o) {
    // Every due step runs: the frame clock clamps a frame's delta, which bounds them.
    while (FrameClockOps::IsFixedStepDue(clock_)) {
        if (o.worldScene) {
            // Set before the scene's step and before the clock advances, so the scene sees the
            // remainder as it stood when this step fell due.
            o.worldScene->frameInfo.fixedRemainder = clock_.fixedRemainder;
            o.worldScene->FixedUpdate();
            if (o.server)
                o.server->FixedUpdate();
        }
        if (ClientPhasesRun(o))
            o.client->FixedUpdate();
        // Comes last because advancing the clock is what lets the loop end; with three steps due,
        // the body runs three times.
        FrameClockOps::AdvanceFixedStep(clock_);
    }
}

void UpdateBody::Update(const UpdateOwners& o) {
    if (o.worldScene && o.server) {
        o.server->Update();
        AfterServerUpdate();
    }
    if (ClientPhasesRun(o))
        o.client->Update();
    MainView();
    if (o.worldScene) {
        // Scripts' requests to reload voxel data reach the renderer before its update.
        o.worldScene->ApplyVoxelInvalidations(TakeVoxelInvalidations());
        o.worldScene->Update();
    }
    WriteServerPortsOnce();
}

} // namespace yq::studio
