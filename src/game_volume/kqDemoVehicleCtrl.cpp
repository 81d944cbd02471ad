#include "game_volume/kqDemoVehicleCtrl.h"

#include "game_core/LegacyObjectMove.h"
#include "game_core/LegacyObjectSetup.h"
#include "game_volume/kqProjCore.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/CameraKey.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/TLogStream.h"
#include "kq_t/TableRandom.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

using yq::Mat3f;
using yq::Mat4f;
using yq::Vec3f;

namespace {

constexpr float kUnits = 8192.0f;
constexpr float kTwoPi = 6.28318530718f;
constexpr std::uint32_t kPivotMask = 1u << kKqJointPivoted;

void Log(const char* text) { LegacyLog().PutText(text); }

Mat4f TransformOf(const _ZdObj2_* o) { return o && o->joint ? o->joint->matrix : Mat4f::Identity(); }

// The aim in the object's frame: the rows of its rotation dotted with the aim.
Vec3f ToLocal(const _ZdObj2_* o, const float aim[3]) {
    const Mat4f m = TransformOf(o);
    const Vec3f a(aim[0], aim[1], aim[2]);
    return Vec3f(Vec3f(m(0, 0), m(0, 1), m(0, 2)).Dot(a), Vec3f(m(1, 0), m(1, 1), m(1, 2)).Dot(a),
                 Vec3f(m(2, 0), m(2, 1), m(2, 2)).Dot(a));
}

// The step of the vehicle's simulation domain in seconds (0 without kinetic props).
float DomainStep(const DemoVehicleCtrlContext& ctx, const _ZdObj2_* o) {
    if (!o || !o->kinetic || !ctx.physics) return 0.0f;
    const float s = ctx.physics->stepper.params.Domain(o->kinetic->domain).stepS;
    return std::isfinite(s) ? s : 0.0f;
}

float AngularVelocity(const _ZdObj2_* o, int axis) {
    if (!o || !o->kinetic) return 0.0f;
    const float w = o->kinetic->angularVelocity[axis];
    return std::isfinite(w) ? w : 0.0f;
}

bool NameContains(const _ZdObj2_* o, const char* text) {
    const char* n = o ? o->name.GetStr() : nullptr;
    return n && std::strstr(n, text);
}

std::atomic<std::uint32_t> tankErrors{0};
std::atomic<std::uint32_t> kinErrors{0};

}  // namespace

float _DemoVehicleCtrl::CannonLimitDegrees(float turretAngle) {
    static const float T[16] = {0, -2, 10, -2, 0, 2, 0, -6, -8, -6, 0, 2, 0, -2, 10, -2};
    float f = turretAngle / kTwoPi;
    f = std::isfinite(f) ? f - std::floor(f) : 0.0f;
    const float s = f * 12.0f + 1.0f;
    const int k = std::clamp(int(s), 1, 12);
    return CatmullRomScalar(T[k], T[k + 1], T[k + 2], T[k + 3], s - float(k));
}

void _DemoVehicleCtrl::AimPivot(const DemoVehicleCtrlContext& ctx, std::int32_t vehicle, std::int32_t partObject,
                                const _KqPhysJoint& joint, const float aim[3], int part, const float* override,
                                _KqPhysCarProps& car) {
    const _ZdObj2_* v = ctx.world->objects.Find(vehicle);
    const _ZdObj2_* p = ctx.world->objects.Find(partObject);
    const _KqPhysJointPivoted* d = joint.Pivoted();
    if (!d || part < 0 || part >= _KqPhysCarProps::kParts) return;
    const Vec3f local = ToLocal(p, aim);
    const float n = std::sqrt(local.x * local.x + local.z * local.z) + 1e-18f;
    const float yaw = std::atan2(local.z / n, local.x / n);
    float target = yaw + d->rotation.value - AngularVelocity(v, 1) * DomainStep(ctx, v) * 30.0f;
    if (d->rotation.limits[1] != d->rotation.limits[2])
        target = std::clamp(target, d->rotation.limits[0], std::max(d->rotation.limits[0], d->rotation.limits[2]));
    if (override) target = *override;
    car.parts[part].targetAngle = std::isfinite(target) ? target : 0.0f;
}

void _DemoVehicleCtrl::AimCannon(const DemoVehicleCtrlContext& ctx, std::int32_t vehicle, std::int32_t turretObject,
                                 const _KqPhysJoint& turret, _KqPhysJoint& cannon, const float aim[3], int part,
                                 _KqPhysCarProps& car) {
    const _KqPhysJointPivoted* t = turret.Pivoted();
    _KqPhysJointPivoted* c = cannon.Pivoted();
    if (!t || !c || part < 0 || part >= _KqPhysCarProps::kParts) return;
    const _ZdObj2_* turretObj = ctx.world->objects.Find(turretObject);
    const Vec3f local = ToLocal(turretObj, aim);
    const float pitch = std::atan2(-local.y, std::sqrt(local.x * local.x + local.z * local.z));
    c->rotation.limits[2] = CannonLimitDegrees(t->rotation.value) * 0.017453292f;
    const float target = pitch - AngularVelocity(turretObj, 2) * DomainStep(ctx, ctx.world->objects.Find(vehicle)) * 30.0f;
    const float lo = c->rotation.limits[0], hi = std::max(c->rotation.limits[0], c->rotation.limits[2]);
    car.parts[part].targetAngle = std::isfinite(target) ? std::clamp(target, lo, hi) : lo;
}

void _DemoVehicleCtrl::_CtrlMMTankProc(const DemoVehicleCtrlContext& ctx, std::int32_t objectId, _KqPhysCarProps& car) {
    LegacyPhysics::LegacyObjectSetup setup(*ctx.world, *ctx.physics);
    // The PIVOTED joints of the object's groups (at most 16 links, 256 joints).
    constexpr int kMaxPivots = 256;
    _KqPhysJoint* pivots[2] = {nullptr, nullptr};
    std::int32_t parts[2] = {-1, -1};
    int count = 0;
    for (int i = 0; i < kMaxPivots && count < 2; ++i) {
        std::int32_t group = -1, second = -1, ordinal = -1;
        _KqPhysJoint* j = setup.GetNthJoint(objectId, i, -1, -1, kPivotMask, &ordinal, &group, &second);
        if (!j) break;
        if (ordinal >= 16) break;
        pivots[count] = j;
        parts[count++] = second;
    }
    if (count == 0) {
        if (tankErrors++ % 1000 == 0)
            Log("Error: _DemoVehicleCtrl::_CtrlMMTankProc: couldn't find turret and/or cannon parts.\n");
        return;
    }
    static const float kAim[3] = {0.99503714f, 0.09950372f, 0.0f};
    const bool apc = count >= 2 && NameContains(ctx.world->objects.Find(objectId), "generated_apc");
    const float zero = 0.0f;
    AimPivot(ctx, objectId, parts[0], *pivots[0], kAim, 0, apc ? &zero : nullptr, car);
    if (count < 2) return;
    if (apc)
        AimPivot(ctx, objectId, parts[1], *pivots[1], kAim, 1, &zero, car);
    else
        AimCannon(ctx, objectId, parts[0], *pivots[0], *pivots[1], kAim, 1, car);
}

void _DemoVehicleCtrl::_FixFreeFall(const DemoVehicleCtrlContext& ctx, std::int32_t objectId, bool selected,
                                    const VehicleControlInput& input) {
    _ZdObj2_* o = ctx.world->objects.Find(objectId);
    if (!o) return;
    if (!o->kinetic) {
        if (kinErrors++ % 100 == 0) Log("_FixFreeFall: object doesn't have kin enabled!\n");
        return;
    }
    const bool fallen = float(o->position[1]) < input.fallLimitM * kUnits && o->kinetic->linearVelocity[1] < -5.0f;
    const bool request = input.reposition != 0;
    if (!((request && selected) || fallen)) return;

    float pos[3] = {0, 0, 0};
    bool found = false;
    if (request && selected) {
        if (input.spawnEnforced) {
            std::copy(input.rayOrigin, input.rayOrigin + 3, pos);
            Log("Vehicle spawning position enforced.\n");
            found = true;
        } else {
            float origin[3], dir[3], length;
            const float* d = input.rayDirection;
            const float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            bool ray = false;
            if (d2 > 0.1f && std::isfinite(input.rayOrigin[0] + input.rayOrigin[1] + input.rayOrigin[2]) &&
                std::isfinite(input.rayLength)) {
                Log("Vehicle position-change ray specified.\n");
                std::copy(input.rayOrigin, input.rayOrigin + 3, origin);
                std::copy(d, d + 3, dir);
                length = input.rayLength;
                ray = true;
            } else {
                Log("Vehicle position-change ray is malformed.\n");
                ray = ctx.cameraRay && ctx.cameraRay(origin, dir);
                length = input.cameraRayLengthM * kUnits;
            }
            if (ray && ctx.castStatic && ctx.castStatic(origin, dir, length, pos)) {
                Log("Found isect with scene to position vehicle.\n");
                found = true;
            } else {
                Log("Failed to find isect with scene to position vehicle.\n");
            }
        }
    }
    if (!found) {
        // A random place: probes straight down from 50 m at up to ten spots around the origin.
        o->flags |= 0x800u;
        float x = 0.0f, z = 0.0f, h = 50.0f;
        bool hit = false;
        for (int t = 0; t < 10 && !hit; ++t) {
            x += (TableRandom(0) * 40.0f - 20.0f) * kUnits;
            z += (TableRandom(0) * 40.0f - 20.0f) * kUnits;
            for (h = 50.0f; h > -10.0f; h -= 0.33f) {
                ZdCDRaySegm s;
                s.origin[0] = x;
                s.origin[1] = (h - 1.5f) * kUnits;
                s.origin[2] = z;
                s.dir[0] = 0.0f;
                s.dir[1] = -1.0f;
                s.dir[2] = 0.0f;
                s.length = 10.0f * kUnits;
                ZdCDRec rec;
                rec.Reset(0.0f, 0.0f);
                if (CollideSegmentWithScene(*ctx.world, s, objectId, rec) > 0) {
                    hit = true;
                    break;
                }
            }
        }
        o->flags &= ~0x800u;
        pos[0] = x;
        pos[1] = h * kUnits;
        pos[2] = z;
    }
    LegacyLog().PutText((std::string("Vehicle position change done to a ") + (found ? "ray-specified" : "random") +
                         " position.\n")
                            .c_str());
    if (o->SimpleKind() != 1) pos[1] += 0.7f * float(o->radius);
    const std::int32_t at[3] = {CDTruncSat(pos[0]), CDTruncSat(pos[1]), CDTruncSat(pos[2])};
    const Mat3f identity;  // default: the identity
    GameMoveObj(*ctx.world, *ctx.physics, objectId, at, &identity, false, true);
    for (int k = 0; k < 3; ++k) o->kinetic->linearVelocity[k] = o->kinetic->angularVelocity[k] = 0.0f;
}

void _DemoVehicleCtrl::Process(const DemoVehicleCtrlContext& ctx, std::int32_t objectId,
                               const VehicleControlInput& input, const float* trackFactor) {
    (void)trackFactor;
    if (!ctx.world || !ctx.physics) return;
    _ZdObj2_* o = ctx.world->objects.Find(objectId);
    if (!o) return;
    LegacyPhysics::LegacyObjectSetup setup(*ctx.world, *ctx.physics);
    _KqPhysCarProps* car = setup.FindCarProps(objectId);
    if (!car) return;
    bool selected = false;
    if (ctx.core) {
        const _VehicleMan& vm = ctx.core->vehicles;
        selected = vm.GetVehicleObject(vm.selectedVehicle) == objectId;
    }
    // Pedals and steering that are not numbers do nothing.
    auto sane = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    if (selected) {
        car->controls[0] = sane(input.accelerate) - sane(input.brake);
        car->controls[1] = sane(input.right) - sane(input.left);
    }
    if (NameContains(o, "blockout17_export.max/hull") || NameContains(o, "generated_apc"))
        _CtrlMMTankProc(ctx, objectId, *car);
    _FixFreeFall(ctx, objectId, selected, input);
}
