/*
 * Runs one control pass over a demo vehicle: pedals and steering, turret and cannon aim, wheel
 * shape maps, wheel tracks and a reset of its position. Process is the entry and takes these steps
 * in a fixed order on the object's car record. The aim step leaves target angles in that record;
 * the shape step leaves the radius and width of the wheels it plots, which the track step then
 * reads. Shape maps live in a store supplied by the context, so they outlast the call and are
 * rebuilt only when stale. A missing object, joint or service ends the step concerned early.
 */
#include "game_volume/kqDemoVehicleCtrl.h"

#include "Database/BtWindowCache.h"
#include "Database/LayerManager.h"
#include "game_core/LegacyObjectMove.h"
#include "game_core/LegacyObjectSetup.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeAgentRCollection.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/CameraKey.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/KqTimer.h"
#include "kq_t/TLogStream.h"
#include "kq_t/TableRandom.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

using yq::Mat3f;
using yq::Mat4f;
using yq::Vec3f;

namespace {

// Multiplying metres by this gives world units, so 2 m is 16384; dividing goes back to metres.
constexpr float kUnits = 8192.0f;
constexpr float kTwoPi = 6.28318530718f;
// GetNthJoint takes a mask of joint kinds, so the kind's number is turned into a bit here.
constexpr std::uint32_t kPivotMask = 1u << kKqJointPivoted;

void Log(const char* text) { LegacyLog().PutText(text); }

// An object without a joint gets the identity, so callers can use the matrix without a null test.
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

// Gives 0 for a missing object, missing kinetic props or a value that is not finite, so the lead
// term in the aim code drops out instead of spoiling the whole target angle.
float AngularVelocity(const _ZdObj2_* o, int axis) {
    if (!o || !o->kinetic) return 0.0f;
    const float w = o->kinetic->angularVelocity[axis];
    return std::isfinite(w) ? w : 0.0f;
}

// The match is a case-sensitive substring test. A missing object or an object without a name never
// matches.
bool NameContains(const _ZdObj2_* o, const char* text) {
    const char* n = o ? o->name.GetStr() : nullptr;
    return n && std::strstr(n, text);
}

// Shared by all vehicles and used to thin out the log: a message is written for the first failure
// and then once per 1000 (tank) or 100 (kinetic) failures. They are atomic so that concurrent
// calls do not lose counts.
std::atomic<std::uint32_t> tankErrors{0};
std::atomic<std::uint32_t> kinErrors{0};

constexpr std::uint32_t kWheelMask = 1u << kKqJointWheel;

// A 64-bit world coordinate saturated into 32 bits.
std::int32_t Sat32(std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

// The BTs a wheel scan may visit (a wheel spans some ten voxels of its plot level, a
// few dozen BTs): a wider scan is refused, not run.
constexpr std::int64_t kMaxScanBts = 4096;

}  // namespace

// Returns the maps of a car slot, growing the table when the slot is new. A slot outside 0 to
// kMaxCars - 1 gives null. The record's address serves as identity: it is compared and stored,
// never dereferenced.
WheelShapeStore::Car* WheelShapeStore::For(std::int32_t slot, const _KqPhysCarProps* record) {
    if (slot < 0 || slot >= kMaxCars) return nullptr;
    if (std::size_t(slot) >= cars.size()) cars.resize(std::size_t(slot) + 1);
    Car& c = cars[std::size_t(slot)];
    if (c.record != record) {
        // Another record took the slot: its wheels have no shape yet.
        for (WheelShapeMap& m : c.wheels) m.ready = false;
        c.record = record;
    }
    return &c;
}

// Unlike For, this neither grows the table nor compares the record. The map it returns may not be
// built yet, so its ready flag has to be tested by the caller.
const WheelShapeMap* WheelShapeStore::Find(std::int32_t slot, int wheel) const {
    if (slot < 0 || std::size_t(slot) >= cars.size() || wheel < 0 || wheel >= 16) return nullptr;
    return &cars[std::size_t(slot)].wheels[wheel];
}

// Upper cannon limit in degrees for a turret angle in radians, read from a closed curve of 12
// knots per turn. Angle 0 gives s = 1 and lands on T[2] = 10; half a turn gives s = 7 and lands on
// T[8] = -8.
float _DemoVehicleCtrl::CannonLimitDegrees(float turretAngle) {
    // Entries 1 to 12 are the knots. Entry 0 repeats entry 12, and entries 13 to 15 repeat 1 to 3,
    // so the last segment can read past the seam and join the first smoothly. Changing a knot
    // means changing its copy too.
    static const float T[16] = {0, -2, 10, -2, 0, 2, 0, -6, -8, -6, 0, 2, 0, -2, 10, -2};
    float f = turretAngle / kTwoPi;
    // Keeps only the fraction of a turn, also for negative angles: -0.25 turns becomes 0.75. An
    // angle that is not finite counts as 0.
    f = std::isfinite(f) ? f - std::floor(f) : 0.0f;
    const float s = f * 12.0f + 1.0f;
    // Rounding can make the fraction exactly 1, which gives s = 13. The clamp keeps k at 12, so
    // the last read stays at T[15] and the curve ends on T[14], equal to its start.
    const int k = std::clamp(int(s), 1, 12);
    return CatmullRomScalar(T[k], T[k + 1], T[k + 2], T[k + 3], s - float(k));
}

// Sets the target angle of a part that turns about the vertical axis. The aim is measured in the
// part's own frame, so the yaw found is the remaining error and is added to the joint's present
// angle.
void _DemoVehicleCtrl::AimPivot(const DemoVehicleCtrlContext& ctx, std::int32_t vehicle, std::int32_t partObject,
                                const _KqPhysJoint& joint, const float aim[3], int part, const float* override,
                                _KqPhysCarProps& car) {
    const _ZdObj2_* v = ctx.world->objects.Find(vehicle);
    const _ZdObj2_* p = ctx.world->objects.Find(partObject);
    const _KqPhysJointPivoted* d = joint.Pivoted();
    if (!d || part < 0 || part >= _KqPhysCarProps::kParts) return;
    const Vec3f local = ToLocal(p, aim);
    // The tiny addend prevents a division by zero when the aim is straight up or down in the
    // part's frame; the yaw is then 0 and the part holds its angle.
    const float n = std::sqrt(local.x * local.x + local.z * local.z) + 1e-18f;
    const float yaw = std::atan2(local.z / n, local.x / n);
    // The last term leads the target against the body's own turning, over 30 simulation steps.
    // With an angular velocity of 0.5 and a step of 0.01 s it takes off 0.15.
    float target = yaw + d->rotation.value - AngularVelocity(v, 1) * DomainStep(ctx, v) * 30.0f;
    // Equal entries 1 and 2 leave the target unclamped. The inner max keeps the upper bound from
    // falling below the lower one, which std::clamp does not allow.
    if (d->rotation.limits[1] != d->rotation.limits[2])
        target = std::clamp(target, d->rotation.limits[0], std::max(d->rotation.limits[0], d->rotation.limits[2]));
    // Applied after the clamp, so an override is taken as given, even outside the joint's limits.
    if (override) target = *override;
    car.parts[part].targetAngle = std::isfinite(target) ? target : 0.0f;
}

// Sets the cannon's pitch target in the turret's frame. Here the target is the pitch itself, not
// an error added to the present angle as in AimPivot. An aim above the horizon gives a negative
// pitch.
void _DemoVehicleCtrl::AimCannon(const DemoVehicleCtrlContext& ctx, std::int32_t vehicle, std::int32_t turretObject,
                                 const _KqPhysJoint& turret, _KqPhysJoint& cannon, const float aim[3], int part,
                                 _KqPhysCarProps& car) {
    const _KqPhysJointPivoted* t = turret.Pivoted();
    _KqPhysJointPivoted* c = cannon.Pivoted();
    if (!t || !c || part < 0 || part >= _KqPhysCarProps::kParts) return;
    const _ZdObj2_* turretObj = ctx.world->objects.Find(turretObject);
    const Vec3f local = ToLocal(turretObj, aim);
    const float pitch = std::atan2(-local.y, std::sqrt(local.x * local.x + local.z * local.z));
    // The upper limit follows the turret's present angle and is stored in the joint itself,
    // converted from degrees to radians. It must be written before the bounds are read below. With
    // the turret at 0 it is 10 degrees, about 0.1745.
    c->rotation.limits[2] = CannonLimitDegrees(t->rotation.value) * 0.017453292f;
    const float target = pitch - AngularVelocity(turretObj, 2) * DomainStep(ctx, ctx.world->objects.Find(vehicle)) * 30.0f;
    const float lo = c->rotation.limits[0], hi = std::max(c->rotation.limits[0], c->rotation.limits[2]);
    // A target that is not finite falls back to the lower limit, since std::clamp would pass a NaN
    // through.
    car.parts[part].targetAngle = std::isfinite(target) ? std::clamp(target, lo, hi) : lo;
}

// Collects the first two pivoted joints and treats them by order: the first as the turret, the
// second as the cannon. The order of joints in the object therefore decides which part gets which
// aim.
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
    // A unit vector along x with a slight rise: seen from a level turret at angle 0 it gives a
    // cannon pitch of about -0.0997 radians.
    static const float kAim[3] = {0.99503714f, 0.09950372f, 0.0f};
    // Both pivots must be present for this case; an object of that name with only one pivot is
    // aimed like any other turret.
    const bool apc = count >= 2 && NameContains(ctx.world->objects.Find(objectId), "generated_apc");
    const float zero = 0.0f;
    // A non-null override pins the part at angle 0, which is how the apc case keeps both of its
    // parts from following the aim.
    AimPivot(ctx, objectId, parts[0], *pivots[0], kAim, 0, apc ? &zero : nullptr, car);
    if (count < 2) return;
    if (apc)
        AimPivot(ctx, objectId, parts[1], *pivots[1], kAim, 1, &zero, car);
    else
        AimCannon(ctx, objectId, parts[0], *pivots[0], *pivots[1], kAim, 1, car);
}

// Moves the vehicle when the user asks for it, which counts only for the selected one, or when it
// has fallen out of the scene. The place is tried in order: enforced position, given ray, camera
// ray, random spot.
void _DemoVehicleCtrl::_FixFreeFall(const DemoVehicleCtrlContext& ctx, std::int32_t objectId, bool selected,
                                    const VehicleControlInput& input) {
    _ZdObj2_* o = ctx.world->objects.Find(objectId);
    if (!o) return;
    if (!o->kinetic) {
        if (kinErrors++ % 100 == 0) Log("_FixFreeFall: object doesn't have kin enabled!\n");
        return;
    }
    // Both conditions are needed: a vehicle resting below the limit, or falling fast above it, is
    // left alone.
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
            // The length test rejects a zero or NaN direction. Summing the origin's parts checks
            // all three at once, because a NaN or infinity in one of them makes the sum
            // non-finite.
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
                // The configured camera length is in metres and is scaled here, while rayLength
                // above is used unscaled, so it has to arrive in world units.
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
    // Reached by a fallen vehicle without a request, and also by a request whose ray hit nothing.
    if (!found) {
        // A random place: probes straight down from 50 m at up to ten spots around the origin.
        o->flags |= 0x800u;
        float x = 0.0f, z = 0.0f, h = 50.0f;
        bool hit = false;
        for (int t = 0; t < 10 && !hit; ++t) {
            // Offsets add up from try to try, so each spot is measured from the previous one
            // rather than from the origin.
            x += (TableRandom(0) * 40.0f - 20.0f) * kUnits;
            z += (TableRandom(0) * 40.0f - 20.0f) * kUnits;
            // Each probe starts 1.5 m under h and reaches 10 m down, and h of the first hit
            // becomes the height. Over flat ground at height 0 that happens once h drops to 11.5
            // or less, at about 11.39, so the vehicle is placed well above the surface.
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
        // The flag is set only while probing. The break leaves just the inner loop and hit stops
        // the outer one, so both outcomes pass through here.
        o->flags &= ~0x800u;
        pos[0] = x;
        pos[1] = h * kUnits;
        pos[2] = z;
    }
    LegacyLog().PutText((std::string("Vehicle position change done to a ") + (found ? "ray-specified" : "random") +
                         " position.\n")
                            .c_str());
    // Lifts the object by most of its radius so that its centre does not sit on the chosen point.
    // This applies to all the ways of choosing a place.
    if (o->SimpleKind() != 1) pos[1] += 0.7f * float(o->radius);
    const std::int32_t at[3] = {CDTruncSat(pos[0]), CDTruncSat(pos[1]), CDTruncSat(pos[2])};
    const Mat3f identity;  // default: the identity
    // Passing the identity rotation also sets the vehicle upright, whatever way it was lying.
    GameMoveObj(*ctx.world, *ctx.physics, objectId, at, &identity, false, true);
    // Without this the old motion would carry on from the new place, and a fallen vehicle would
    // keep the downward speed that the fall test looks for.
    for (int k = 0; k < 3; ++k) o->kinetic->linearVelocity[k] = o->kinetic->angularVelocity[k] = 0.0f;
}

// Plots the wheel's voxels into a map around the axle and filters it at each level. Returns the
// number of voxels plotted, 0 if the map is still current, or -1 if the wheel cannot be plotted. A
// failure leaves the ready and wake flags as they were, so the next call tries again.
std::int32_t _DemoVehicleCtrl::_UpdateWheelShapeInfo(const DemoVehicleCtrlContext& ctx, std::int32_t objectId,
                                                     _KqPhysCarProps& car, std::int32_t wheelObject, int wheelIndex,
                                                     int debugLevel, WheelShapeMap& map) {
    (void)objectId;
    if (wheelIndex < 0 || wheelIndex >= _KqPhysCarProps::kWheels) return -1;
    CarWheelRec& rec = car.wheels[wheelIndex];
    if (!map.HasPixels() && !map.Create(kWheelShapeColumns, kWheelShapeRows)) return -1;
    // Both flags must be set to skip the work. Clearing either one, as For does with ready when
    // the record changes, forces a rebuild.
    if (map.ready && rec.wakeFlag) return 0;

    const _ZdObj2_* wheel = ctx.world->objects.Find(wheelObject);
    const char* wheelName = wheel && wheel->name.GetStr() ? wheel->name.GetStr() : "";
    if (debugLevel >= 2)
        LegacyLog().PutText(fmt::format("Wheel #{}:'{}'", wheelIndex, wheelName).c_str()).PutText(" -> shape");
    // The wheel's voxels: the atlas element its voxel segment names.
    const LegacySceneWorld::VoxelSegment* segment = wheel ? ctx.world->FindVoxelSegment(wheelObject) : nullptr;
    // Collections given in the context take precedence over those of the core.
    const yq::volume::CollectionTable* table = ctx.collections ? ctx.collections : ctx.core ? &ctx.core->collections : nullptr;
    yq::volume::_KqVPlotterHead* head = segment && table ? table->Get(segment->collection) : nullptr;
    yq::database::LayerManager* layers = head ? head->GetLayerManager() : nullptr;
    yq::database::Layer* atlas = head ? YQPlotterAgent::AtlasLayerOf(*head) : nullptr;
    yq::database::LayerLod* atlasLod =
        atlas && segment->lod >= 0 ? atlas->GetLod(std::uint32_t(segment->lod)) : nullptr;
    YQRendVolume::AgElm elm;
    if (atlasLod) elm = YQPlotterAgent::ReadAtlasElement(*atlasLod, segment->pos);
    if (debugLevel >= 2) LegacyLog().PutText(" -> ptr");
    yq::database::Layer* geometry = layers ? layers->GetLayer(head->GetSlot(0)) : nullptr;
    const std::int32_t lodCount = geometry ? std::int32_t(geometry->GetLodCount()) : 0;
    const std::int32_t base = elm.TermLod();
    yq::database::LayerLod* baseLod = base >= 0 && base < lodCount ? geometry->GetLod(std::uint32_t(base)) : nullptr;
    // Every failed lookup above ends up as a null or an unsuitable element, so this one test
    // catches them all. The order matters: without geometry the lod count is 0 and baseLod is
    // null, so bitsCode is read only when geometry exists.
    if (elm.kind != YQPlotterAgent::kAtlasObjectElementKind || elm.aabb.IsEmpty() || !baseLod ||
        geometry->bitsCode != 0) {
        if (debugLevel > 0)
            LegacyLog().PutText(
                "Error: _DemoVehicleCtrl::_UpdateWheelShapeInfo(..): db_segm_ptr points to non-existent atlas elm!\n");
        return -1;
    }
    if (debugLevel >= 2) LegacyLog().PutText(" -> elm");

    // The wheel's size: the record's, else the tyre's outer radius and the element's depth.
    float radiusM = rec.radius > 0.0f && std::isfinite(rec.radius) ? rec.radius : rec.outerRadius;
    const double extent[3] = {double(elm.aabb.max[0]) - elm.aabb.min[0], double(elm.aabb.max[1]) - elm.aabb.min[1],
                              double(elm.aabb.max[2]) - elm.aabb.min[2]};
    // Last resort when neither radius in the record is usable: half the larger extent of the
    // element across the axle.
    if (!(radiusM > 0.0f) || !std::isfinite(radiusM)) radiusM = float(std::max(extent[0], extent[1]) * 0.5 / kUnits);
    float widthM = rec.width > 0.0f && std::isfinite(rec.width) ? rec.width : float(extent[2] / kUnits);
    // Sizes beyond the 32-bit world are not a wheel's.
    radiusM = std::min(radiusM, 1.0e5f);
    // The lower bound is one world unit, so a flat element still has a width to scan.
    widthM = std::clamp(widthM, 1.0f / kUnits, 1.0e5f);
    const double rWorld = std::max(double(radiusM) * kUnits, 1.0);
    const double r = std::ldexp(rWorld, -std::int32_t(baseLod->voxelShift));
    // Voxels of the base level per map column, taken along the circumference. The floor of 1 keeps
    // the logarithm below from going negative.
    const double bins = std::max(1.0, r * 2.0 * 3.14159265358979 / double(map.levels[0].width));
    const std::int32_t span = std::int32_t(elm.wholeRootLevel) - base;
    // Picks how many levels to go up so that the plot is not much finer than the map's columns. A
    // circumference of 2048 voxels over 256 columns gives 8, hence 3 levels, if the element's span
    // is at least 6.
    const std::int32_t dlod = std::max(0, std::min(std::int32_t(std::floor(std::log2(bins))), span - 3));
    const std::int32_t plot = std::min(base + dlod, lodCount - 1);
    yq::database::LayerLod* plotLod = geometry->GetLod(std::uint32_t(plot));
    if (!plotLod || plotLod->btShift > 30 || plotLod->voxelShift > 30) return -1;
    if (debugLevel >= 2) LegacyLog().PutText(fmt::format(" -> dlod={}", dlod).c_str()).PutText(" -> plot:");

    map.Clear();
    // One unit is a 250th of the wheel's radius.
    map.distanceUnit = float(std::max(rWorld / 250.0, 1e-3));
    map.heightSpan = std::max(widthM * kUnits, 1.0f);
    map.dilationSteps = 1;
    // The scan: about the element's centre, the radius across the axle (x and y), half
    // the width along it (z), in whole BTs of the plot level.
    std::int32_t centre[3];
    const double reach[3] = {rWorld, rWorld, double(widthM) * kUnits * 0.5};
    std::int64_t lo[3], hi[3];
    const std::int64_t bt = std::int64_t(1) << plotLod->btShift;
    std::int64_t btCount = 1;
    for (int a = 0; a < 3; ++a) {
        const std::int64_t c = (std::int64_t(elm.aabb.min[a]) + elm.aabb.max[a]) >> 1;
        centre[a] = std::int32_t(c);
        const std::int64_t l = c - std::int64_t(std::ceil(reach[a])), h = c + std::int64_t(std::ceil(reach[a]));
        // The right shift rounds down for negative coordinates too, so BTs left of zero are not
        // missed. With a centre of 0, a reach of 3000 and a shift of 10 the range is -3 to 2, six
        // BTs.
        lo[a] = (std::max<std::int64_t>(l, INT32_MIN) >> plotLod->btShift);
        hi[a] = (std::min<std::int64_t>(h, INT32_MAX) >> plotLod->btShift);
        // Each axis alone first, so the product cannot overflow.
        if (hi[a] - lo[a] + 1 > kMaxScanBts) return -1;
        btCount *= hi[a] - lo[a] + 1;
    }
    if (btCount > kMaxScanBts) return -1;
    yq::database::_KqVBTCache<4> cache;
    if (cache.Attach(geometry, std::uint32_t(plot), false) != 0) return -1;
    const std::int64_t voxel = std::int64_t(1) << plotLod->voxelShift;
    std::int32_t voxels = 0;
    std::int64_t samples = 0;
    for (std::int64_t z = lo[2]; z <= hi[2]; ++z)
        for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
            for (std::int64_t x = lo[0]; x <= hi[0]; ++x) {
                const yq::database::Vec3i at{std::int32_t(x), std::int32_t(y), std::int32_t(z)};
                const yq::database::BtWindowSlot& slot = cache.GetSlot(at);
                // Absent and empty BTs are skipped before their data is touched.
                if (!slot.exists || slot.allZero) continue;
                for (std::uint32_t i = 0; i < 512; ++i) {
                    // A BT holds 8 x 8 x 8 voxels, one bit each. Bit 11, binary 1011, decodes
                    // below to x = 3, y = 1, z = 0.
                    if (!((slot.data[i >> 3] >> (i & 7)) & 1u)) continue;
                    // Morton order: x in bits 0, 3, 6, y in 1, 4, 7, z in 2, 5, 8.
                    const std::int64_t vx = (i & 1) | ((i >> 2) & 2) | ((i >> 4) & 4);
                    const std::int64_t vy = ((i >> 1) & 1) | ((i >> 3) & 2) | ((i >> 5) & 4);
                    const std::int64_t vz = ((i >> 2) & 1) | ((i >> 4) & 2) | ((i >> 6) & 4);
                    const std::int64_t p[3] = {x * bt + vx * voxel, y * bt + vy * voxel, z * bt + vz * voxel};
                    AABBi box = AABBi::Make(Sat32(p[0]), Sat32(p[1]), Sat32(p[2]), Sat32(p[0] + voxel),
                                            Sat32(p[1] + voxel), Sat32(p[2] + voxel));
                    const double dx = double(p[0] + voxel / 2 - centre[0]), dy = double(p[1] + voxel / 2 - centre[1]);
                    const double d = std::sqrt(dx * dx + dy * dy);
                    // Voxels near the axle cover a wider angle and so need a denser grid: at the
                    // rim n is 1, at a quarter of the radius it is 4, which counts as 16 samples,
                    // and it stops at 10. The inner max avoids dividing by zero at the centre.
                    const std::int32_t n = std::clamp(std::int32_t(std::min(rWorld / std::max(d, 1.0), 10.0)), 1, 10);
                    if (debugLevel > 2 && TableRandom(1) < 0.05f)
                        SampleFaceGridDebug(map, box, centre, n, 0);
                    else
                        SampleFaceGrid(map, box, centre, n, 0);
                    ++voxels;
                    samples += std::int64_t(n) * n;
                }
            }
    DumpWheelShapeMap(map, ctx.userDataFolder, wheelIndex, "raw", debugLevel);
    // Dilation comes before downsampling, so the coarser levels are made from the dilated map.
    DilateMap(map, map.dilationSteps, 0);
    for (int l = 0; l < WheelShapeMap::kLevels; ++l) {
        DownsampleMap(map, l);
        ColumnMaxRow(map, l);
    }
    // A separate loop, so filtering starts only after all levels have been downsampled and have
    // their column maxima.
    for (int l = 0; l < WheelShapeMap::kLevels; ++l) AngularFilterRow(map, l, 100);
    DumpWheelShapeMap(map, ctx.userDataFolder, wheelIndex, "fixed", debugLevel);
    // Set together with the wake flag, and only after the filters have run, so the next call
    // returns early on a finished map.
    map.ready = true;
    rec.wakeFlag = 1;
    // Stores the sizes actually used, so a record that came without them has them for later steps
    // such as LayWheelTracks.
    rec.radius = radiusM;
    rec.width = widthM;
    if (debugLevel >= 2)
        LegacyLog().PutText(fmt::format("{} samples in {} vx\n", samples, voxels).c_str());
    return voxels;
}

// Brings the maps of all the car's wheels up to date and returns how many were plotted in this
// call. Current maps cost little, so it can run on every pass.
std::int32_t _DemoVehicleCtrl::UpdateWheelShapes(const DemoVehicleCtrlContext& ctx, std::int32_t objectId,
                                                 _KqPhysCarProps& car, int debugLevel) {
    if (!ctx.wheelShapes || !ctx.world || !ctx.physics) return 0;
    LegacyPhysics::LegacyObjectSetup setup(*ctx.world, *ctx.physics);
    WheelShapeStore::Car* maps = ctx.wheelShapes->For(setup.CarPropsIndex(objectId), &car);
    if (!maps) return 0;
    const std::int32_t wheels = std::clamp(car.wheelCount, 0, _KqPhysCarProps::kWheels);
    std::int32_t built = 0;
    for (std::int32_t n = 0; n < wheels; ++n) {
        std::int32_t wheelObject = -1;
        // The n-th wheel joint belongs to the n-th wheel record and the n-th map, so the joints
        // must be in the same order as the records. The first missing joint ends the loop.
        if (!setup.GetNthJoint(objectId, n, objectId, objectId, kWheelMask, nullptr, nullptr, &wheelObject)) break;
        const std::int64_t start = KqNowUs();
        const std::int32_t plotted = _UpdateWheelShapeInfo(ctx, objectId, car, wheelObject, n, debugLevel, maps->wheels[n]);
        if (plotted > 0) {
            ++built;
            if (debugLevel > 0)
                LegacyLog().PutText(fmt::format(" .. shape updated in {}us \n", KqNowUs() - start).c_str());
        }
    }
    return built;
}

// Copies the vehicle's pose and the state of its wheels into plain structures and hands them to
// the track agent, which emits the events into the context's sink.
void _DemoVehicleCtrl::LayWheelTracks(const DemoVehicleCtrlContext& ctx, std::int32_t objectId,
                                      const _KqPhysCarProps& car, float trackFactor) {
    if (!ctx.wheelTracks || !ctx.world || !ctx.physics) return;
    const _ZdObj2_* body = ctx.world->objects.Find(objectId);
    if (!body) return;
    LegacyPhysics::LegacyObjectSetup setup(*ctx.world, *ctx.physics);
    WheelTrackWheel wheels[WheelTrackAgent::kMaxWheels];
    WheelTrackVehicle v;
    v.vehicleIndex = setup.CarPropsIndex(objectId);
    const Mat4f m = TransformOf(body);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) v.transform[4 * r + c] = m(r, c);
    v.entityAlive = body->kinetic != nullptr;
    v.motionFactor = std::isfinite(trackFactor) ? trackFactor : 0.0f;
    v.wheelCount = std::clamp(car.wheelCount, 0, WheelTrackAgent::kMaxWheels);
    for (std::int32_t n = 0; n < v.wheelCount; ++n) {
        const CarWheelRec& rec = car.wheels[n];
        WheelTrackWheel& w = wheels[n];
        w.contact = rec.contact > 0.0f;
        // The agent takes a diameter. The outer radius stands in while the shape step has not
        // filled in the radius.
        w.size = 2.0f * (rec.radius > 0.0f ? rec.radius : rec.outerRadius);
        w.skidSpeed = rec.skidSpeed;
        w.trackLoad = rec.trackLoad;
        w.suspensionA = rec.suspValue;
        w.suspensionB = rec.suspValueB;
        w.suspensionK = rec.suspCoeffs[0];
        std::int32_t wheelObject = -1;
        setup.GetNthJoint(objectId, n, objectId, objectId, kWheelMask, nullptr, nullptr, &wheelObject);
        if (const _ZdObj2_* o = ctx.world->objects.Find(wheelObject)) {
            const Mat4f wm = TransformOf(o);
            // The translation is in row 3 of the matrix; it is converted to metres here.
            for (int k = 0; k < 3; ++k) w.centre[k] = wm(3, k) / kUnits;
            if (o->kinetic)
                for (int k = 0; k < 3; ++k) w.velocity[k] = o->kinetic->linearVelocity[k];
        } else {
            // A wheel without an object has no position, so it is marked as not touching and its
            // contact value is overruled.
            w.contact = false;
        }
    }
    // Points at the local array, so the structure is valid only until this function returns.
    v.wheels = wheels;
    WheelTrackAgent& agent = *ctx.wheelTracks;
    agent.stride = std::max(ctx.wheelTrackOnceInFrames, 1);
    agent.trackScale = ctx.physics->stepper.params.wheelTracksDepthCf;
    WheelTrackParams params;
    params.jumpDistance = ctx.wheelTrackMaxLength;
    params.widthFactor = ctx.wheelTrackWidthCf;
    agent.EmitWheelTrackEvents(objectId, v, ctx.wheelTrackSink, params);
}

// Does nothing unless the object exists and has a car record. A null trackFactor counts as 0.
void _DemoVehicleCtrl::Process(const DemoVehicleCtrlContext& ctx, std::int32_t objectId,
                               const VehicleControlInput& input, const float* trackFactor) {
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
    // Only the selected vehicle takes input; the others keep the controls already in their record.
    // Opposite inputs cancel: accelerate 1 with brake 0.25 gives 0.75.
    if (selected) {
        car->controls[0] = sane(input.accelerate) - sane(input.brake);
        car->controls[1] = sane(input.right) - sane(input.left);
    }
    // Turret handling is chosen by name, so a new vehicle with pivoted parts gets it only if its
    // name contains one of these strings.
    if (NameContains(o, "blockout17_export.max/hull") || NameContains(o, "generated_apc"))
        _CtrlMMTankProc(ctx, objectId, *car);
    // Runs before the tracks, which read the radius this step may have just written.
    UpdateWheelShapes(ctx, objectId, *car, 0);
    if (ctx.core && (ctx.core->coreFlags & _KqProjCore::kWheelTracks))
        LayWheelTracks(ctx, objectId, *car, trackFactor ? *trackFactor : 0.0f);
    // Comes last, so the tracks above are laid from the pose before any move to a new place.
    _FixFreeFall(ctx, objectId, selected, input);
}
