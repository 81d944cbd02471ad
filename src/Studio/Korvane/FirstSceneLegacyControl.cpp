// The server's users in the legacy world: this machine's keys and aim go into the server
// user's control record, its tool and material keys switch the legacy editing tools,
// and on a server with active legacy physics the users drive the legacy vehicles.

#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Thread/ScopeTimeGuard.h"
#include "Core/UI/Input.h"
#include "game_core/PhysicsState.h"
#include "game_volume/kqLegacyVehicleUsers.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "kq_t/KqTimer.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace yq::studio {

// The leading :: is required: inside this member the plain name finds the member itself, which
// takes no arguments, and hides the free function.
void FirstScene::InitLegacyEditingTools() {
    ::InitLegacyEditingTools(GetProjCore().legacyTools, yq::CommandLine::ProcessWide());
}

// Rebuilds the server user's control record from nothing on each call. Without input injection the
// record has no keys pressed, and its aim goes through the middle of the view.
// DoLegacyEditingOnThisComputer reads this record, so it should run afterwards.
void FirstScene::CaptureServerUserInput() {
    UserControlRecord& r = GetProjCore().users.server;
    const ConfigMapBasic* settings = ConfigMapBasic::GetGlobal();
    const bool inject = settings && settings->GetBool("Server Input Inject", false);
    const std::int64_t nowMs = KqNowMs();
    // Logged at most once in 30 seconds, since this runs again and again for as long as injection
    // is off.
    if (!inject && nowMs - lastInputNoteMs_ >= 30000) {
        LegacyLog().PutText("Note: This computer doesn't provide a Input object\n");
        lastInputNoteMs_ = nowMs;
    }
    // Only pressed keys are set below, so without clearing first a released key would stay down.
    r.ClearInput();
    // The centre of the view, kept when there is no injection or the mouse position is not finite.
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
        // Interpolates across the quad of the first four corners: u runs along the top edge from 0
        // to 1 and along the bottom edge from 3 to 2, then v goes from top to bottom. With both at
        // 0.5 the point is the quad's middle.
        const yq::Vec3f top = c[0] + (c[1] - c[0]) * u, bottom = c[3] + (c[2] - c[3]) * u;
        const yq::Vec3f nearPoint = top + (bottom - top) * v;
        const yq::Vec3f& origin = renderObject_->viewCamera.position;
        yq::Vec3f d = nearPoint - origin;
        const float len = d.Length();
        // A point that coincides with the camera, or one that is not finite, cannot be normalised;
        // the aim then falls back to -z.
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

// Finds where a ray first meets the static voxels. The hit array is written only when true is
// returned, so callers must not read it after a miss.
bool CastIntoStaticVoxels(const volume::CollectionTable& collections, const float origin[3], const float dir[3],
                          float length, float hit[3]) {
    YQPlotterAgent::_PrimVolumeIsectAgent agent(&collections, -1);
    ZdCDRaySegm ray;
    std::copy_n(origin, 3, ray.origin);
    std::copy_n(dir, 3, ray.dir);
    ray.length = length;
    YQSceneIsect::_VolumeIsectInfo result;
    agent.Intersect(result, ray, ~0ull, 0.0f, 2); // static collections only
    // A level of -1 marks a ray that met nothing.
    if (result.lod_i == -1) return false;
    for (int a = 0; a < 3; ++a) hit[a] = float(result.pos[a]);
    return true;
}

// Gives the ray through the middle of the view, with a direction of length 1. Both outputs are
// left alone when false is returned.
bool CameraCentreRay(const VoxelViewCamera& camera, float origin[3], float dir[3]) {
    if (camera.source == 0) return false; // no camera filled it yet
    const Mat4f m = ViewCameraMatrixOf(camera);
    // The view looks along the camera's -z row.
    const Vec3f forward(-m.z.x, -m.z.y, -m.z.z);
    const float l = forward.Length();
    // Written as !(l > 0) so that NaN fails as well as 0. Summing the three position components
    // tests them together, because one that is infinite or NaN makes the sum not finite.
    if (!(l > 0.0f) || !std::isfinite(l) || !std::isfinite(m.w.x + m.w.y + m.w.z)) return false;
    for (int a = 0; a < 3; ++a) {
        origin[a] = m.w[a];
        dir[a] = forward[a] / l;
    }
    return true;
}

// Creates the vehicle users on first use, with the options and callbacks that stay the same, and
// then renews the pointers on every call. Go through this function instead of using the member
// directly, or the pointers may be out of date.
LegacyVehicleUsers& FirstScene::GetLegacyVehicleUsers() {
    _KqProjCore& core = GetProjCore();
    if (!legacyVehicleUsers_) {
        legacyVehicleUsers_ = std::make_unique<LegacyVehicleUsers>();
        // The track options are read once, with the first users.
        const yq::CommandLine& cl = yq::CommandLine::ProcessWide();
        DemoVehicleCtrlContext& ctx = legacyVehicleUsers_->ctx;
        ctx.wheelTrackMinLength = cl.GetOptionFloat("wheel-track-min-length", 0.25f);
        ctx.wheelTrackMaxLength = cl.GetOptionFloat("wheel-track-max-length", 10.0f);
        ctx.wheelTrackOnceInFrames = cl.GetOptionInt("wheel-track-once-in-frames", 3);
        ctx.wheelTrackWidthCf = cl.GetOptionFloat("wheel-track-width-cf", 1.0f);
        // A vehicle put where its user asks goes where the ray meets the static voxels
        // (without these every such request fell back to a random place).
        ctx.castStatic = [](const float origin[3], const float dir[3], float length, float hit[3]) {
            return CastIntoStaticVoxels(GetProjCore().collections, origin, dir, length, hit);
        };
        // Captures this scene, which owns the object holding the callback. The render object is
        // tested at each call, as it may not be there.
        ctx.cameraRay = [this](float origin[3], float dir[3]) {
            return renderObject_ && CameraCentreRay(renderObject_->viewCamera, origin, dir);
        };
    }
    LegacyVehicleUsers& vu = *legacyVehicleUsers_;
    // Outside the creation block on purpose of currency: the world, physics, render object and
    // renderer can differ from one call to the next.
    vu.core = &core;
    vu.users = &core.users;
    vu.ctx.core = &core;
    vu.ctx.world = GetLegacySceneWorld();
    vu.ctx.physics = GetKqPhysWorld();
    vu.ctx.renderObject = renderObject_.get();
    vu.renderer = GetRenderer();
    vu.debugDraw = vu.renderer ? vu.renderer->debugDraw.get() : nullptr;
    return vu;
}

std::int32_t FirstScene::FindRendEntityOfVoxelPartOfLegacyObject(std::int32_t object) {
    return GetLegacyVehicleUsers().FindRendEntityOfVoxelPartOfLegacyObject(object);
}

void FirstScene::DoLegacyVehicleControlOnServer() {
    // The early phase calls this on a server with legacy physics enabled.
    if (!GetKqPhysWorld()) return;
    // Driverless vehicles move along their paths at the simulation's pace.
    GetLegacyVehicleUsers().DoLegacyVehicleControlOnServer(KqNowMs(), GetSimulationSpeed());
}

// Copies the entities' playback clocks out, lets each user's keys act on the copies, then writes
// them back. Nothing is copied unless some user has just pressed space, comma or period.
void FirstScene::DoLegacyVVPlaybackControlForAllUsers() {
    const LegacyUsers& users = GetProjCore().users;
    auto asks = [](const UserControlRecord& r) {
        return r.NewlyPressed(LegacyKeys::kSpace) || r.NewlyPressed(LegacyKeys::kComma) ||
               r.NewlyPressed(LegacyKeys::kPeriod);
    };
    bool any = asks(users.server);
    for (int c = 0; c < LegacyUsers::kClients && !any; ++c) any = users.connected[c] && asks(users.clients[c]);
    YQRendVolume::_YQVVRenderer* r = GetRenderer();
    if (!any || !r) return;
    // The entities' playback clocks as the key logic sees them, and back.
    static std::vector<VVPlaybackState> states;
    static std::vector<std::int32_t> ids;
    states.clear();
    ids.clear();
    for (std::int32_t id = 0; id < r->EntityIds().Length(); ++id) {
        const YQRendVolume::_Entity* e = r->GetEntity(id);
        // Missing entities are skipped, so a position in states is not an entity id. The ids
        // vector, filled in step with it, leads back to the entity.
        if (!e) continue;
        const YQRendVolume::_Source* source = r->GetSource(e->sourceIndex);
        VVPlaybackState s;
        s.flags = e->playback.flags;
        s.timing = e->playback.clockKind;
        s.active = e->playback.playbackMode != 0 ? 1 : 0;
        s.time = e->playback.accumulatedTime;
        s.framePosition = e->playback.accumulatedFrames;
        s.validSource = source != nullptr;
        if (source) {
            // Joins two 32-bit halves into one period in microseconds. The low half goes through
            // an unsigned type so that its top bit does not spread into the high half: a low half
            // of 40000 with a high half of 0 gives 40000.
            const std::int64_t period = std::int64_t(std::uint32_t(source->streamInfo.timingValues[0])) |
                                        (std::int64_t(source->streamInfo.timingValues[1]) << 32);
            // A stream without a frame period plays at 25 frames per second.
            s.frameDuration = period > 0 ? period : 40000;
        }
        states.push_back(s);
        ids.push_back(id);
    }
    // The server user goes first and the connected clients follow on the same states, so each
    // user's keys act on what earlier ones left.
    DoLegacyVVPlaybackControl(users.server, states);
    for (int c = 0; c < LegacyUsers::kClients; ++c)
        if (users.connected[c]) DoLegacyVVPlaybackControl(users.clients[c], states);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        YQRendVolume::_Entity* e = r->GetEntity(ids[i]);
        if (!e) continue;
        // Only the flags and the two clocks go back; the other fields were input for the key
        // logic.
        e->playback.flags = states[i].flags;
        e->playback.accumulatedTime = states[i].time;
        e->playback.accumulatedFrames = states[i].framePosition;
    }
}

// Places the camera behind the first entity, in id order, that carries the follow flag. A false
// result leaves the camera untouched.
bool FirstScene::FollowServerUserVehicleWithCamera() {
    YQRendVolume::_YQVVRenderer* r = GetRenderer();
    if (!r || !renderObject_) return false;
    for (std::int32_t id = 0; id < r->EntityIds().Length(); ++id) {
        const YQRendVolume::_Entity* e = r->GetEntity(id);
        if (!e || !(e->dynamics.flags & LegacyVehicleUsers::kCameraFollowFlag)) continue;
        const Mat4f m = e->entityTransform.GetMatrix();
        float rows[16];
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k) rows[4 * i + k] = m(i, k);
        // Uses the entity's own box, or that of its ag_elm when the first is empty. If both are
        // empty the centre stays at 0, 0, 0.
        const AABBi& b = !e->aabb.IsEmpty() ? e->aabb : e->ag_elm.aabb;
        float centre[3] = {0, 0, 0};
        if (!b.IsEmpty())
            for (int a = 0; a < 3; ++a) centre[a] = float((std::int64_t(b.min[a]) + b.max[a]) / 2);
        float position[3], angles[3];
        if (!FollowCameraPose(rows, centre, position, angles)) return false;
        // The renderer's own camera takes the pose (world units, radians).
        VArezedObject& ro = *renderObject_;
        // The pose comes in metres and degrees: 2 m becomes 16384 units, and 90 degrees becomes
        // about 1.5708.
        ro.dummyPosition = Vec3f(position[0] * 8192.0f, position[1] * 8192.0f, position[2] * 8192.0f);
        ro.dummyAngles = Vec3f(angles[0] * 0.017453292f, angles[1] * 0.017453292f, angles[2] * 0.017453292f);
        ro.dummyCameraUsed = true;
        return true;
    }
    return false;
}

void FirstScene::LatchLegacyUserKeys() { GetProjCore().users.LatchAll(); }

}  // namespace yq::studio
