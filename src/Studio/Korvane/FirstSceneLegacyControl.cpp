// The server's users in the legacy world: this machine's keys and aim go into the server
// user's control record, its tool and material keys switch the legacy editing tools,
// and on a server with active legacy physics the users drive the legacy vehicles.

#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Thread/ScopeTimeGuard.h"
#include "Core/UI/Input.h"
#include "game_volume/kqLegacyVehicleUsers.h"
#include "game_volume/kqProjCore.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/KqTimer.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <cmath>

namespace yq::studio {

void FirstScene::InitLegacyEditingTools() {
    ::InitLegacyEditingTools(GetProjCore().legacyTools, yq::CommandLine::ProcessWide());
}

void FirstScene::CaptureServerUserInput() {
    UserControlRecord& r = GetProjCore().users.server;
    const ConfigMapBasic* settings = ConfigMapBasic::GetGlobal();
    const bool inject = settings && settings->GetBool("Server Input Inject", false);
    const std::int64_t nowMs = KqNowMs();
    if (!inject && nowMs - lastInputNoteMs_ >= 30000) {
        LegacyLog().PutText("Note: This computer doesn't provide a Input object\n");
        lastInputNoteMs_ = nowMs;
    }
    r.ClearInput();
    float u = 0.5f, v = 0.5f;
    if (inject) {
        const yq::Input& in = yq::Input::Get();
        for (int k = 0; k < 256; ++k)
            if (in.Key(yq::KeyCode(k))) r.SetKey(k, true);
        const auto p = in.MousePosPerc();
        if (std::isfinite(p.x) && std::isfinite(p.y)) {
            u = std::clamp(p.x, 0.0f, 1.0f);
            v = std::clamp(p.y, 0.0f, 1.0f);
        }
    }
    // The aim: from the camera through the point of the view under the mouse.
    if (renderObject_) {
        yq::Vec3f c[8];
        renderObject_->ViewCameraCorners(c);
        const yq::Vec3f top = c[0] + (c[1] - c[0]) * u, bottom = c[3] + (c[2] - c[3]) * u;
        const yq::Vec3f nearPoint = top + (bottom - top) * v;
        const yq::Vec3f& origin = renderObject_->viewCamera.position;
        yq::Vec3f d = nearPoint - origin;
        const float len = d.Length();
        if (len > 0.0f && std::isfinite(len)) d = d / len;
        else d = yq::Vec3f(0.0f, 0.0f, -1.0f);
        r.aimOrigin[0] = origin.x, r.aimOrigin[1] = origin.y, r.aimOrigin[2] = origin.z;
        r.aimDirection[0] = d.x, r.aimDirection[1] = d.y, r.aimDirection[2] = d.z;
    }
    r.aimLength = 2457600.0f;  // 300 m
    r.valid = 1;
}

void FirstScene::DoLegacyEditingOnThisComputer() {
    ScopeTimeGuard guard(0.01, "DoLegacyEditingOnThisComputer", true, 1.0, -1, 1.0);
    _KqProjCore& core = GetProjCore();
    DoLegacyEditingKeys(core.users.server, core.legacyTools);
}

void FirstScene::DoLegacyVehicleControlOnServer() {
    _KqPhysWorld* physics = GetKqPhysWorld();
    // Only while the legacy physics steps (nothing in the program configures it).
    if (!physics || !physics->stepper.IsActive()) return;
    _KqProjCore& core = GetProjCore();
    if (!legacyVehicleUsers_) {
        legacyVehicleUsers_ = std::make_unique<LegacyVehicleUsers>();
        const yq::CommandLine& cl = yq::CommandLine::ProcessWide();
        DemoVehicleCtrlContext& ctx = legacyVehicleUsers_->ctx;
        ctx.wheelTrackMinLength = cl.GetOptionFloat("wheel-track-min-length", 0.25f);
        ctx.wheelTrackMaxLength = cl.GetOptionFloat("wheel-track-max-length", 10.0f);
        ctx.wheelTrackOnceInFrames = cl.GetOptionInt("wheel-track-once-in-frames", 3);
        ctx.wheelTrackWidthCf = cl.GetOptionFloat("wheel-track-width-cf", 1.0f);
    }
    LegacyVehicleUsers& vu = *legacyVehicleUsers_;
    vu.core = &core;
    vu.users = &core.users;
    vu.ctx.core = &core;
    vu.ctx.world = GetLegacySceneWorld();
    vu.ctx.physics = physics;
    vu.ctx.renderObject = renderObject_.get();
    vu.DoLegacyVehicleControlOnServer(KqNowMs(), 1.0f);
}

void FirstScene::LatchLegacyUserKeys() { GetProjCore().users.LatchAll(); }

}  // namespace yq::studio
