/*
 * Turns plain legacy objects into a drivable hull with wheels and optional parts by writing
 * joints, mass properties and car records. Build takes a recipe, chains its capsules into a hull
 * shape, creates the hull, makes it a car and then adds wheels and parts, so the hull has its car
 * props before a wheel asks for them. Both wheel adders go through NewWheel, which creates,
 * attaches and numbers the wheel. The number is the wheel's place among the hull's wheel joints,
 * and the tire, suspension and steering setters use it to reach both the wheel record and the
 * joint.
 */
#include "game_core/LegacyVehicleSetup.h"

#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <cmath>
#include <string>

using yq::Mat4f;
using yq::Vec3f;

namespace LegacyPhysics {

namespace {

// Limits joint searches to wheel joints, so the pivoted joints of parts in the same group do not
// shift the wheel ordinals.
constexpr std::uint32_t kWheelMask = 1u << kKqJointWheel;

constexpr const char* kWheelWarning =
    "Warning: possible problem here - kin in included, but wheel should not enter simulation as cldr (see "
    "KQPHYS_STATIC_DOMAIN_ID above) - that feels dirty and also it needs to be tested against the older legacy "
    "vehicles (whether this is the right way actually).\n";

// Packs a joint group index into the pointer-sized user data of a special link. The result is not
// an address and must not be dereferenced. Going through intptr_t keeps the sign, so -1 survives
// the round trip.
void* AsVehicleLinkValue(std::int32_t v) { return reinterpret_cast<void*>(std::intptr_t(v)); }

void SetAxis(JointAxisRec& a, float value, std::int32_t axis) {
    a.value = value;
    a.axis = axis;
}

Mat4f TranslationMetres(const float p[3]) {
    return Mat4f::Translation(Vec3f(p[0] * kVoxelsPerMetre, p[1] * kVoxelsPerMetre, p[2] * kVoxelsPerMetre));
}

}  // namespace

// --- vehicle set-up ---------------------------------------------------------------------

CarWheelRec* LegacyVehicleSetup::WheelRecord(std::int32_t hull, std::int32_t ordinal) const {
    // Callers pass ordinals from joint searches, so both ends of the range are checked here before
    // the array is indexed.
    _KqPhysCarProps* car = FindCarProps(hull);
    if (!car || ordinal < 0 || ordinal >= _KqPhysCarProps::kWheels) return nullptr;
    return &car->wheels[ordinal];
}

_KqPhysJointWheel* LegacyVehicleSetup::WheelJointData(std::int32_t hull, std::int32_t ordinal) const {
    // Counts wheel joints by the same ordinal WheelRecord takes, so record and joint of one wheel
    // stay paired. Null means there is no such joint, and the setters then fill the record alone.
    _KqPhysJoint* j = GetNthJoint(hull, ordinal, hull, hull, kWheelMask);
    return j ? j->Wheel() : nullptr;
}

void LegacyVehicleSetup::WriteFrame(float frame[16], std::int32_t hull, std::int32_t child) const {
    // Row vectors: the child's world transform is frame x hull.
    const Mat4f f = Transform(child) * Mat4f::InverseRigid(Transform(hull));
    // InverseRigid needs transforms made of rotation and translation only. With an unrotated hull
    // at x = 100 and an unrotated child at x = 130, the stored translation is 30 along x.
    std::copy(f.Data(), f.Data() + 16, frame);
}

// Can be called again for a wheel already attached: the joint is reused, the count stays, and the
// frame and axes are written afresh from the current transforms. Both objects must therefore stand
// in their intended relative pose at the time of the call.
std::int32_t LegacyVehicleSetup::AttachLegacyObjectAsWheel(std::int32_t hull, std::int32_t wheel) {
    const std::int32_t g1 = FindJointGroup(hull, hull, false);
    _KqPhysJointGroup* group = physics_.jointGroups.Find(g1);
    _KqPhysCarProps* car = FindCarProps(hull);
    _ZdObj2_* w = Object(wheel);
    // These checks come before the first write, so a refusal here leaves hull and wheel as they
    // were.
    if (!group || !car || !w || !Object(hull)) return -1;
    const std::int32_t g2 = FindJointGroup(wheel, hull, false);
    // A negative g2 means the wheel shares no group with the hull yet, and g2 equal to g1 means it
    // is linked already. Another group is refused because ordinals are counted within a single
    // group.
    if (g2 >= 0 && g2 != g1) {
        YQ_LOG_ERROR("Error: wheel and vehicle joined with two separate joint groups - this may be fine in the future "
                     "(too many joints to use with a single one) but not accepted now!");
        return -1;
    }
    // Adds the link only when it is missing, so a repeated call does not leave two links to the
    // same group. Code that starts from the wheel object reaches its joints through this link.
    if (g2 < 0 && w->AddSpecialProps(kSpecialJointGroup, AsVehicleLinkValue(g1)) != 0) return -1;
    _KqPhysJoint* j = nullptr;
    // Asks for one joint at most, as it only matters whether the wheel has one in this group.
    if (group->FindJointsOfObject(&j, 1, wheel) < 1 || !j) {
        j = group->AddJoint(kKqJointWheel);
        if (!j) return -1;
        // The order matters: the hull is the first object and the wheel the second, and the wheel
        // wake code tells them apart by these places.
        j->SetObjects(hull, wheel);
        // Raised only along with a new joint, so attaching the same wheel twice counts it once.
        ++car->wheelCount;
    }
    if (_KqPhysJointWheel* d = j->Wheel()) {
        WriteFrame(d->frame, hull, wheel);
        SetAxis(d->damper, 0.0f, 1);
        SetAxis(d->steer, 0.0f, 1);
        // The steer axis set above is a starting value; SetWheelSteering later makes it 1 or -1.
        SetAxis(d->rotation, 0.0f, 2);
    }
    return 0;
}

// Sets the tire material even when no dynamic properties can be had, and reuses existing
// properties instead of adding a second set.
void LegacyVehicleSetup::SetTireDynProps(std::int32_t wheel, float diameter, float mass) {
    _ZdObj2_* o = Object(wheel);
    if (!o) return;
    o->materialIndex = FindMaterial(kTireMaterialName);
    _KqPhysDynamicProps* dp = GetDynProps(wheel);
    if (!dp) {
        o->physicsIndex2 = physics_.AddDynProps(true);
        // Looked up again because AddDynProps returns an index, now stored in the object, and not
        // the record itself.
        dp = GetDynProps(wheel);
        if (!dp) return;
    }
    dp->SetMass(mass);
    const float inertia = 0.5f * mass * diameter * diameter;
    // The inertia is taken from the diameter in metres. Mass 70 and diameter 1.55 give 0.5 * 70 *
    // 2.4025 = 84.1, so the inverse is about 0.0119. A zero, negative or non-finite inertia is
    // stored as 0 so that no infinity or NaN gets into the record.
    dp->invInertia[0] = std::isfinite(inertia) && inertia > 0.0f ? 1.0f / inertia : 0.0f;
    // Clears bit 1 and sets bit 0, leaving the other flags alone: 2 and 3 both become 1.
    dp->flags = (dp->flags & ~2) | 1;
    dp->centre[0] = dp->centre[1] = dp->centre[2] = 0.0f;
    dp->centreOffset = 0;
    dp->scale = 1.0f;
}

// The three factors in c are fractions of the wheel radius. For r = 0.735 and factors -0.1, 0 and
// 0.63 the record gets -0.0735, 0 and about 0.463 metres, and the inverse range is 1 / 0.5366,
// about 1.86.
void LegacyVehicleSetup::SetWheelSuspension(std::int32_t hull, std::int32_t ordinal, float r, float valueB,
                                            const float c[3], const float share[4], const float k[3]) {
    CarWheelRec* w = WheelRecord(hull, ordinal);
    if (!w) return;
    w->suspMin = r * c[0];
    w->suspRest = r * c[1];
    w->suspMax = r * c[2];
    // The floor covers an empty or reversed range: max equal to or below min gives 1000 and not a
    // division by zero or a negative factor.
    w->invSuspRange = 1.0f / std::max(w->suspMax - w->suspMin, 0.001f);
    w->suspValue = 0.0f;
    std::copy(share, share + 4, w->loadShare);
    std::copy(k, k + 3, w->suspCoeffs);
    w->suspValueB = valueB;
    if (_KqPhysJointWheel* d = WheelJointData(hull, ordinal)) {
        // The joint holds the same three limits as the record, but in voxel units where the record
        // has metres. Change both together or they will disagree.
        for (int i = 0; i < 3; ++i) d->damper.limits[i] = r * c[i] * kVoxelsPerMetre;
        d->damper.value = 0.0f;
    }
}

// Here r is the outer radius and t the tread thickness, both in metres. With r = 0.775 and t =
// 0.275 the rim radius is 0.5 and the inverse tread about 3.64.
void LegacyVehicleSetup::SetWheelTire(std::int32_t hull, std::int32_t ordinal, float r, float t, float v,
                                      const float c[3], float f, bool resetLink) {
    CarWheelRec* w = WheelRecord(hull, ordinal);
    if (!w) return;
    w->outerRadius = r;
    w->rimRadius = r - t;
    w->invTread = 1.0f / std::max(t, 0.001f);
    w->tireValue = v;
    std::copy(c, c + 3, w->tireCoeffs);
    w->tireState = 0.0f;
    w->tireFactor = f;
    // Passing false keeps the current link, so the tire values of a wheel can be changed without
    // dropping it.
    if (resetLink) w->tireLink = -1;
}

void LegacyVehicleSetup::SetWheelSteering(std::int32_t hull, std::int32_t ordinal, bool steers, const float limits[2],
                                          float a, float b, float value) {
    CarWheelRec* w = WheelRecord(hull, ordinal);
    if (!w) return;
    // The low two bits hold the steering mode, which becomes 1 or 0; the higher bits are kept.
    w->steerFlags = (w->steerFlags & ~3) | (steers ? 1 : 0);
    w->steerMin = limits[0];
    w->steerMax = limits[1];
    w->turnRateA = a;
    w->turnRateB = b;
    w->steerValue = value;
    if (_KqPhysJointWheel* d = WheelJointData(hull, ordinal)) {
        // Attaching leaves the axis at 1 for every wheel, so a wheel that does not steer needs
        // this call to get -1.
        d->steer.axis = (w->steerFlags & 3) == 1 ? 1 : -1;
        d->steer.value = value;
    }
}

void LegacyVehicleSetup::SetPartDynProps(std::int32_t object, std::uint64_t sampleCount, float densityFactor,
                                         float inertiaFactor) {
    RecomputeLegacyObjectDynProps(object, FindMaterial(kHullMaterialName), sampleCount, densityFactor, inertiaFactor);
}

// --- builder ----------------------------------------------------------------------------

std::int32_t LegacyVehicleBuilder::NewWheel(std::int32_t hull, const char* name, const float position[3],
                                            float diameter, float mass, std::int32_t* ordinal) {
    *ordinal = -1;
    // Tested before an object is created, so a hull that is no car leaves nothing behind. Past
    // this point a wheel may be returned with the ordinal still -1, which is why the adders test
    // the ordinal and not the index.
    if (!FindCarProps(hull)) return -1;
    // The position becomes the wheel's own transform, in the same space where Build places the
    // hull. It is not an offset from the hull; the relative frame is worked out when the wheel is
    // attached.
    const Mat4f m = TranslationMetres(position);
    // The size is 0.6 of the diameter, a fifth more than the radius: a 1.5 m wheel asks for 0.9 m,
    // converted to voxel units.
    const std::int32_t wheel = CreateLegacyObject(name, &m, CDTruncSat(diameter * 0.6f * kVoxelsPerMetre));
    if (wheel < 0) return -1;
    ClearObjectPrimitives(wheel);
    SetObjectStepDomain(wheel, KQPHYS_STATIC_DOMAIN_ID);
    LegacyWarning(kWheelWarning);
    GiveKineticProps(wheel);
    // Comes before the adders read the object's material index, which is set in here.
    SetTireDynProps(wheel, diameter, mass);
    // The result is not tested here, because a refused wheel has no joint, the search below finds
    // nothing and the ordinal stays -1.
    AttachLegacyObjectAsWheel(hull, wheel);
    std::int32_t match = -1;
    // A wheel beyond the last record keeps its object and joint but gets no ordinal, so the adders
    // return it without tire, suspension or steering values.
    if (FindJoint(hull, wheel, hull, hull, kWheelMask, nullptr, nullptr, &match) && match < _KqPhysCarProps::kWheels) {
        *ordinal = match;
        WheelRecord(hull, match)->ordinal = match;
    }
    return wheel;
}

namespace {

// Radians, equal to 36 degrees to either side.
constexpr float kSteerLimits[2] = {-0.6283185f, 0.6283185f};
constexpr float kTireCoeffs[3] = {0.03f, 3.0f, 7.0f};
constexpr float kSuspCoeffs[3] = {3.0f, 3.0f, 0.0f};

}  // namespace

// Differs from AddWheelEx in its mass of 70, its fixed tire factor and a load share that depends
// on the wheel count. Pass the planned total and not the number added so far, or the wheels get
// unequal shares: 4 wheels give 1.0 each, 6 give about 0.667.
std::int32_t LegacyVehicleBuilder::AddWheel(std::int32_t hull, const char* name, const float position[3], bool steers,
                                            float d, float rim, float tireValue, std::int32_t wheelCount) {
    std::int32_t i = -1;
    const std::int32_t wheel = NewWheel(hull, name, position, d, 70.0f, &i);
    if (i < 0) return wheel;
    // Halves diameters into radii: d = 1.47 and rim = 1.26 give a radius of 0.735 and a tread of
    // 0.105.
    SetWheelTire(hull, i, d / 2, (d - rim) / 2, tireValue, kTireCoeffs, 1.0f, true);
    WheelRecord(hull, i)->tireMaterial = Object(wheel)->materialIndex;
    const float c[3] = {-0.1f, 0.0f, 0.63f};
    // A wheel count of 0 or less would divide by nothing: one wheel carries the load.
    const float share[4] = {0.0f, 0.0f, 4.0f / float(std::max(wheelCount, 1)), 0.0f};
    SetWheelSuspension(hull, i, d / 2, 0.225f, c, share, kSuspCoeffs);
    SetWheelSteering(hull, i, steers, kSteerLimits, 0.9424779f, 1.5707964f, 0.0f);
    return wheel;
}

// Uses a mass of 20 and a load share of 0.75 whatever the number of wheels, and leaves the
// suspension value and the tire factor to the caller.
std::int32_t LegacyVehicleBuilder::AddWheelEx(std::int32_t hull, const char* name, const float position[3],
                                              bool steers, float d, float rim, float tireValue, float valueB,
                                              float tireFactor) {
    std::int32_t i = -1;
    const std::int32_t wheel = NewWheel(hull, name, position, d, 20.0f, &i);
    if (i < 0) return wheel;
    SetWheelTire(hull, i, d / 2, (d - rim) / 2, tireValue, kTireCoeffs, tireFactor, true);
    WheelRecord(hull, i)->tireMaterial = Object(wheel)->materialIndex;
    const float c[3] = {-0.17f, 0.0f, 0.83f};
    const float share[4] = {0.0f, 0.0f, 0.75f, 0.0f};
    SetWheelSuspension(hull, i, d / 2, valueB, c, share, kSuspCoeffs);
    SetWheelSteering(hull, i, steers, kSteerLimits, 0.9424779f, 1.5707964f, 0.0f);
    return wheel;
}

// Needs both car props and a joint group on the hull, and checks them before creating the object
// so that a refusal leaves nothing behind.
std::int32_t LegacyVehicleBuilder::AddKinematicPart(std::int32_t hull, const char* name, const float position[3]) {
    _KqPhysCarProps* car = FindCarProps(hull);
    const std::int32_t g = GroupLink(hull, 0);
    _KqPhysJointGroup* group = physics_.jointGroups.Find(g);
    if (!car || !group) return -1;
    const Mat4f m = TranslationMetres(position);
    const std::int32_t part = CreateLegacyObject(name, &m, 19660);
    if (part < 0) return -1;
    ClearPartPrimitives(part);
    SetObjectStepDomain(part, KQPHYS_STATIC_DOMAIN_ID);
    LegacyWarning(kWheelWarning);
    GiveKineticProps(part);
    SetPartDynProps(part, 10000, 1.0f, 1.0f);
    _KqPhysJoint* j = group->AddJoint(kKqJointPivoted);
    if (j) {
        // Same order as for wheels, hull first and child second, which also fits the frame written
        // below.
        j->SetObjects(hull, part);
        Object(part)->AddSpecialProps(kSpecialJointGroup, AsVehicleLinkValue(g));
        if (_KqPhysJointPivoted* d = j->Pivoted()) {
            WriteFrame(d->frame, hull, part);
            SetAxis(d->rotation, 0.0f, 1);
        }
    }
    // Records are handed out in the order of the calls, so Build's turret comes before its cannon.
    // When the array is full the part keeps its object but gets no record.
    if (car->partCount >= 0 && car->partCount < _KqPhysCarProps::kParts) {
        CarPartRec& p = car->parts[car->partCount++];
        p.flags |= 1;
        // The limits are radians, 60 degrees to either side, and the turn rate below corresponds
        // to 120 degrees.
        p.limitMin = -1.0471976f;
        p.limitMax = 1.0471976f;
        p.targetAngle = 0.0f;
        p.word = 0;
        p.value = 0.0f;
        p.turnRateA = p.turnRateB = 2.0943952f;
    }
    return part;
}

// One vehicle kind as plain data, filled by position, so a new or moved field means changing all
// the recipes. Capsules and lift are voxel units, wheel sizes and positions metres. The counts
// must not exceed the six entries of their arrays.
struct LegacyVehicleBuilder::KindRecipe {
    struct Caps {
        float x, y, z, length, radius;
    };
    int capsuleCount;
    Caps capsules[6];
    // Applies to the capsules only; lift and wheels are used as written.
    float hullScale;
    float lift;
    float inertiaFactor;
    float carFactor;
    bool ex;  // AddWheelEx, else AddWheel
    float diameter, rim, tireValue;
    float valueB;          // AddWheelEx
    float tireFactors[2];  // AddWheelEx: wheels 0 and 1, the others
    int wheelCount;
    float wheels[6][3];
    bool parts;
};

// Returns -1 only when the hull object cannot be created. A wheel or part that fails is passed
// over and the hull is still returned.
std::int32_t LegacyVehicleBuilder::Build(const KindRecipe& r, const char* name) {
    _ZdvHierarchyElm* chain = nullptr;
    _ZdvHierarchyElm* last = nullptr;
    for (int i = 0; i < r.capsuleCount; ++i) {
        Capsulef c;
        c.start[0] = r.capsules[i].x;
        c.start[1] = r.capsules[i].y;
        c.start[2] = r.capsules[i].z;
        c.length = r.capsules[i].length;
        c.radius = r.capsules[i].radius;
        Capsulef scaled;
        Capsulef::Scaled(scaled, c, r.hullScale);
        _ZdvHierarchyElm* e = _ZdvHierarchyElm::Create(_ZdvHierarchyElm::kCapsule, nullptr, nullptr, &scaled);
        // A capsule that cannot be created is left out, and the chain goes on from the last one
        // that was.
        if (!e) continue;
        (last ? last->next : chain) = e;
        last = e;
    }
    Sphere<float> s;
    GetPrimitivesBoundingSphere(s, chain);
    const Mat4f m = Mat4f::Translation(Vec3f(0.0f, r.lift, 0.0f));
    const std::int32_t hull = CreateLegacyObject(name, &m, CDTruncSat(s.radius * 1.6f * 0.6f * kVoxelsPerMetre));
    if (hull < 0) {
        // The chain belongs to this function, so it is freed here on failure and after the hull
        // has its primitives on the normal path.
        _ZdvHierarchyElm::FreeTree(chain);
        return -1;
    }
    _ZdObj2_* o = Object(hull);
    if (o->SimpleKind() != 1) {
        // Moves the sphere's centre by the lift, so the object's position is the middle of the
        // raised hull shape.
        const Vec3f c = m.TransformPoint(Vec3f(s.centre[0], s.centre[1], s.centre[2]));
        o->position[0] = CDTruncSat(c.x);
        o->position[1] = CDTruncSat(c.y);
        o->position[2] = CDTruncSat(c.z);
        o->radius = CDTruncSat(s.radius);
    }
    Sphere<float> world;
    SetObjectPrimitives(world, hull, chain);
    _ZdvHierarchyElm::FreeTree(chain);
    // Wheels and parts go to the static domain, while the hull gets the stepper's own.
    SetObjectStepDomain(hull, physics_.stepper.params.first);
    SetHullDynProps(hull, 10000, 1.0f, r.inertiaFactor);
    // Has to come before the wheels and parts, which are refused on a hull without car props.
    MakeCar(hull, r.carFactor);
    // A null name counts as empty, as a string must not be built from a null pointer; the wheels
    // are then called /wheel0, /wheel1 and so on.
    const std::string base = name ? name : "";
    for (int i = 0; i < r.wheelCount; ++i) {
        const std::string wheelName = base + "/wheel" + std::to_string(i);
        // Recipes must list the steered pair first. The six kinds here put the two wheels with the
        // largest x at the front of the list.
        const bool steers = i < 2;
        if (r.ex)
            AddWheelEx(hull, wheelName.c_str(), r.wheels[i], steers, r.diameter, r.rim, r.tireValue, r.valueB,
                       r.tireFactors[i < 2 ? 0 : 1]);
        else
            AddWheel(hull, wheelName.c_str(), r.wheels[i], steers, r.diameter, r.rim, r.tireValue, r.wheelCount);
    }
    if (r.parts) {
        const float origin[3] = {0.0f, 0.0f, 0.0f};
        AddKinematicPart(hull, (base + "/turret").c_str(), origin);
        AddKinematicPart(hull, (base + "/cannon").c_str(), origin);
    }
    return hull;
}

std::int32_t LegacyVehicleBuilder::BuildVehicleKind1(const char* name) {
    // The capsules lie 5406.72 apart across z, exactly twice their radius, so they touch and form
    // a flat slab.
    static const KindRecipe r{3,
                              {{-12288.0f, -819.2f, -5406.72f, 24576.0f, 2703.36f},
                               {-12288.0f, -819.2f, 0.0f, 24576.0f, 2703.36f},
                               {-12288.0f, -819.2f, 5406.72f, 24576.0f, 2703.36f}},
                              1.0f, 4096.0f, 1.1f, 40.0f, true, 0.7f, 0.3f, 0.2f, 0.125f, {1.0f, 1.0f}, 4,
                              {{1.2f, -0.2f, -0.7f}, {1.2f, -0.2f, 0.7f}, {-1.0f, -0.2f, -0.7f}, {-1.0f, -0.2f, 0.7f}},
                              false};
    return Build(r, name);
}

std::int32_t LegacyVehicleBuilder::BuildVehicleKind2(const char* name) {
    // The scale of 0.8 shrinks the hull only; the wheel numbers are already final.
    static const KindRecipe r{3,
                              {{-20480.0f, 2048.0f, -7372.8f, 37683.2f, 3686.4f},
                               {-20480.0f, 2048.0f, 0.0f, 37683.2f, 3686.4f},
                               {-20480.0f, 2048.0f, 7372.8f, 37683.2f, 3686.4f}},
                              0.8f, 2621.44f, 1.1f, 100.0f, true, 1.04f, 0.48f, 0.432f, 0.125f, {1.0f, 1.0f}, 4,
                              {{1.084f, 0.0f, -0.9328f},
                               {1.084f, 0.0f, 0.9328f},
                               {-1.8304f, 0.08f, -0.96f},
                               {-1.8304f, 0.08f, 0.96f}},
                              false};
    return Build(r, name);
}

std::int32_t LegacyVehicleBuilder::BuildVehicleKind3(const char* name) {
    // Uses AddWheel, so valueB and the tire factors in this recipe are not read.
    static const KindRecipe r{6,
                              {{-5734.4f, 16998.4f, 0.0f, 11468.8f, 9830.4f},
                               {-27033.6f, 25395.2f, -8683.52f, 47513.6f, 8192.0f},
                               {-27033.6f, 25395.2f, 8683.52f, 47513.6f, 8192.0f},
                               {20480.0f, 24576.0f, -8683.52f, 9830.4f, 4096.0f},
                               {20480.0f, 24576.0f, 0.0f, 9830.4f, 4096.0f},
                               {20480.0f, 24576.0f, 8683.52f, 9830.4f, 4096.0f}},
                              0.7f, -3440.64f, 1.5f, 140.0f, false, 1.47f, 1.26f, 0.7f, 0.0f, {1.0f, 1.0f}, 4,
                              {{2.345f, 0.21f, -1.47f},
                               {2.345f, 0.21f, 1.47f},
                               {-2.065f, 0.21f, -1.75f},
                               {-2.065f, 0.21f, 1.75f}},
                              false};
    return Build(r, name);
}

std::int32_t LegacyVehicleBuilder::BuildVehicleKind4(const char* name) {
    // The only kind with six wheels, which AddWheel turns into a load share of 4 / 6 for each.
    static const KindRecipe r{1,
                              {{-24576.0f, 16998.4f, 0.0f, 49152.0f, 9830.4f}},
                              1.0f, -1638.4f, 1.1f, 100.0f, false, 1.55f, 1.0f, 0.67f, 0.0f, {1.0f, 1.0f}, 6,
                              {{2.7f, 0.5f, -1.4f},
                               {2.7f, 0.5f, 1.4f},
                               {-1.3f, 0.5f, -1.4f},
                               {-1.3f, 0.5f, 1.4f},
                               {-3.2f, 0.5f, -1.4f},
                               {-3.2f, 0.5f, 1.4f}},
                              false};
    return Build(r, name);
}

std::int32_t LegacyVehicleBuilder::BuildVehicleKind5(const char* name) {
    // Has the capsules of kind 2 at full scale. Its second tire factor gives the rear wheels 0.5
    // against 1.0 in front.
    static const KindRecipe r{3,
                              {{-20480.0f, 2048.0f, -7372.8f, 37683.2f, 3686.4f},
                               {-20480.0f, 2048.0f, 0.0f, 37683.2f, 3686.4f},
                               {-20480.0f, 2048.0f, 7372.8f, 37683.2f, 3686.4f}},
                              1.0f, 3276.8f, 1.1f, 40.0f, true, 0.6f, 0.35f, 0.45f, 0.25f, {1.0f, 0.5f}, 4,
                              {{1.65f, -0.1f, -0.9f}, {1.65f, -0.1f, 0.9f}, {-1.15f, -0.1f, -0.9f}, {-1.15f, -0.1f, 0.9f}},
                              false};
    return Build(r, name);
}

std::int32_t LegacyVehicleBuilder::BuildVehicleKind6(const char* name) {
    // The only kind with parts. Its lift is 0, so the parts placed at the origin start level with
    // the hull's own transform.
    static const KindRecipe r{3,
                              {{-20480.0f, 10649.6f, -5406.72f, 40960.0f, 4915.2f},
                               {-20480.0f, 10649.6f, 0.0f, 40960.0f, 4915.2f},
                               {-20480.0f, 10649.6f, 5406.72f, 40960.0f, 4915.2f}},
                              1.0f, 0.0f, 1.1f, 70.0f, false, 1.3f, 0.8f, 0.4f, 0.0f, {1.0f, 1.0f}, 4,
                              {{1.29011f, 0.534431f, -0.75226f},
                               {1.29011f, 0.534431f, 0.75226f},
                               {-1.29011f, 0.534431f, -0.75226f},
                               {-1.29011f, 0.534431f, 0.75226f}},
                              true};
    return Build(r, name);
}

// The calls are virtual, so a derived builder that replaces a kind is used here too.
std::int32_t LegacyVehicleBuilder::BuildVehicleKind(int kind, const char* name) {
    switch (kind) {
        case 1: return BuildVehicleKind1(name);
        case 2: return BuildVehicleKind2(name);
        case 3: return BuildVehicleKind3(name);
        case 4: return BuildVehicleKind4(name);
        case 5: return BuildVehicleKind5(name);
        case 6: return BuildVehicleKind6(name);
        default: return -1;
    }
}

}  // namespace LegacyPhysics
