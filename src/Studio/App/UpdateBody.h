#pragma once
// UpdateBody: the order of one update of the frame loop. It calls the phases of the
// three simulation owners (the world scene, the client, the server) and, between
// them, the shell's own steps, which the Studio supplies by overriding the hooks.
//
// Order of Run:
//   platform events - native soak step - camera override - pre-update (shell steps,
//   client, shell steps, world scene, shell steps) - early update (loading results,
//   auto-exit, server, client, world scene) - fixed steps (world scene, server,
//   client) - update (server, client, main view, world scene, server ports file) -
//   camera override - late update (server, client, window size to the client, world
//   scene) - debug drawings.
//
// The server's phases run only while the world scene exists; the client's only when
// there is no server or the server's scene stream listens (so the client of a studio
// waits for its in-process server).

#include "Core/Script/FrameClock.h"

namespace yq::studio {

class Client;
class Server;
class FirstScene;

struct UpdateOwners {
    Client* client = nullptr;
    Server* server = nullptr;
    FirstScene* worldScene = nullptr;
};

// Whether the client's phases run this frame.
bool ClientPhasesRun(const UpdateOwners& owners);

class UpdateBody {
public:
    explicit UpdateBody(FrameClock& clock) : clock_(clock) {}
    virtual ~UpdateBody() = default;

    void Run();

protected:
    virtual UpdateOwners Owners() = 0;

    virtual void DispatchPlatformEvents() {}
    virtual void NativeSoakStep() {}
    virtual void PushCameraOverride() {}
    // Pre-update: dispatcher statistics, thumbnails, sizes, view camera.
    virtual void PreUpdateBeforeClient() {}
    // Pre-update: periodic configuration save, viewport scale.
    virtual void PreUpdateAfterClient() {}
    // Pre-update: developer settings, frame statistics, benchmark, changed files.
    virtual void PreUpdateAfterScene() {}
    virtual void RunLoadingResults() {}
    virtual void CheckAutoExit() {}
    virtual void MainView() {}
    virtual void WriteServerPortsOnce() {}
    virtual void WindowSizeToClient() {}
    virtual void AgeDebugDrawings() {}
    // Right after the client's early update and the server's update (the MCP service's
    // frame steps in the two roles).
    virtual void AfterClientEarlyUpdate() {}
    virtual void AfterServerUpdate() {}

    FrameClock& clock_;

private:
    void PreUpdate(const UpdateOwners& o);
    void EarlyUpdate(const UpdateOwners& o);
    void FixedSteps(const UpdateOwners& o);
    void Update(const UpdateOwners& o);
};

} // namespace yq::studio
