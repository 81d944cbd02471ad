#include "game_core/LegacyObjectSetup.h"

#include "kqRendScene/LegacyScene/LegacyMassProps.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "kq_t/CollisionQuery.h"
#include "kq_t/TCont.h"
#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

using yq::Mat4f;
using yq::Vec3f;

namespace LegacyPhysics {

namespace {

std::int32_t LinkValue(const _ZdObjSpecialProps_& p) {
    const std::intptr_t v = reinterpret_cast<std::intptr_t>(p.userData);
    return v < INT32_MIN || v > INT32_MAX ? -1 : std::int32_t(v);
}

void* AsLinkValue(std::int32_t v) { return reinterpret_cast<void*>(std::intptr_t(v)); }

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

std::uint32_t LegacySizeCode(float size) noexcept {
    // The doubled product, truncated with saturation: hostile sizes give the largest
    // scale instead of an undefined conversion.
    const float p = size * 1.6f;
    const std::int32_t v = CDTruncSat(p + p);
    std::int32_t k = 20;
    if (v > 0) {
        const int e = std::bit_width(std::uint32_t(v)) - 1;  // index of the highest set bit
        k = std::clamp(e - 1, 16, 20);
    }
    return 0x4000000u | (((std::uint32_t(k + 3) << 8) | (std::uint32_t(k) << 3) | 1u) & 0x1FFFu);
}

LegacyDebugSettings& DebugSettings() {
    static LegacyDebugSettings settings;
    return settings;
}

_ZdObj2_* LegacyObjectSetup::Object(std::int32_t object) const { return legacy_.objects.Find(object); }

yq::Mat4f LegacyObjectSetup::Transform(std::int32_t object) const {
    const _ZdObj2_* o = Object(object);
    return o && o->joint ? o->joint->matrix : Mat4f::Identity();
}

void LegacyObjectSetup::LegacyWarning(const char* text) {
    TLogStream& log = LegacyLog();
    auto lock = log.LockLine();
    const std::uint16_t old = log.GetColor();
    log.PutColor(TLogColor::LightYellow).PutText(text).PutColor(old);
}

// --- primitives -------------------------------------------------------------------------

void LegacyObjectSetup::GetPrimitivesBoundingSphere(Sphere<float>& out, const _ZdvHierarchyElm* chain) {
    out = Sphere<float>{};
    // Siblings are walked in a loop; only children recurse, and that through this very
    // (virtual) operation, so the depth is bounded by the elements' own limit.
    static thread_local int depth = 0;
    if (depth >= kMaxHierarchyDepth) return;
    ++depth;
    int budget = kMaxJointsPerGroup;
    for (const _ZdvHierarchyElm* e = chain; e && budget-- > 0; e = e->next) {
        if (e->child) {
            Sphere<float> c;
            GetPrimitivesBoundingSphere(c, e->child);
            const float d = std::sqrt(c.centre[0] * c.centre[0] + c.centre[1] * c.centre[1] + c.centre[2] * c.centre[2]);
            out.radius = std::max(out.radius, d + c.radius);
            continue;
        }
        if (!e->prim) continue;
        switch (e->Kind()) {
            case _ZdvHierarchyElm::kSphf: out.Enclose(*e->Sphf(), false); break;
            case _ZdvHierarchyElm::kSphi: {
                const Sphere<int>& s = *e->Sphi();
                const float x = float(s.centre[0]), y = float(s.centre[1]), z = float(s.centre[2]);
                out.radius = std::max(out.radius, std::sqrt(x * x + y * y + z * z) + float(s.radius));
                break;
            }
            case _ZdvHierarchyElm::kCapsule: {
                const Capsulef& c = *e->Caps();
                float a = 0, b = 0;
                for (int k = 0; k < 3; ++k) {
                    a += c.start[k] * c.start[k];
                    const float end = c.start[k] + c.dir[k] * c.length;
                    b += end * end;
                }
                out.radius = std::max(out.radius, std::sqrt(a) + c.radius);
                out.radius = std::max(out.radius, std::sqrt(b) + c.radius);
                break;
            }
            default: break;
        }
    }
    --depth;
}

std::int32_t LegacyObjectSetup::AddCDClass() {
    std::lock_guard<std::recursive_mutex> lock(legacy_.volumes.mutex);
    std::int32_t i = legacy_.volumes.Add(true);
    // Slot 0 is never given to an object: it stays taken.
    if (i == 0) i = legacy_.volumes.Add(true);
    if (i < 0) return -1;
    auto* v = TCont::Alloc<_KqCDVolumeStruc>();
    if (!v) {
        legacy_.volumes.Remove(i);
        return -1;
    }
    v->flags = 0;
    v->simple = nullptr;
    v->complex = nullptr;
    legacy_.volumes[i] = v;
    return i;
}

void LegacyObjectSetup::SetObjectPrimitives(Sphere<float>& out, std::int32_t object, const _ZdvHierarchyElm* chain) {
    _ZdObj2_* o = Object(object);
    out = Sphere<float>{};
    if (!o) return;
    o->ReleaseCDVolumes(legacy_, true);
    const std::int32_t local = AddCDClass();
    const std::int32_t world = AddCDClass();
    _ZdvHierarchyElm* localCopy = chain ? _ZdvHierarchyElm::CloneTree(chain) : nullptr;
    _ZdvHierarchyElm* worldCopy = chain ? _ZdvHierarchyElm::CloneTree(chain) : nullptr;
    float bs[4] = {float(o->position[0]), float(o->position[1]), float(o->position[2]), 0.0f};
    if (localCopy && worldCopy) _ZdvHierarchyElm::TransformTree(localCopy, worldCopy, Transform(object), bs);
    // A volume that could not be had leaves its copy unused.
    _KqCDVolumeStruc* lv = legacy_.volumes.Find(local);
    _KqCDVolumeStruc* wv = legacy_.volumes.Find(world);
    if (lv) lv->SetComplexVolume(_KqCDVolumeStruc::kHierarchy, localCopy);
    else _ZdvHierarchyElm::FreeTree(localCopy);
    if (wv) wv->SetComplexVolume(_KqCDVolumeStruc::kHierarchy, worldCopy);
    else _ZdvHierarchyElm::FreeTree(worldCopy);
    o->SetCDVolumes(legacy_, local, world);
    if (!wv && lv) {
        // Without a world volume the object keeps none; the local record goes back.
        std::lock_guard<std::recursive_mutex> lock(legacy_.volumes.mutex);
        lv->Release();
        TCont::Free(lv);
        legacy_.volumes[local] = nullptr;
        legacy_.volumes.Remove(local);
    }
    out.centre[0] = bs[0];
    out.centre[1] = bs[1];
    out.centre[2] = bs[2];
    out.radius = bs[3];
}

void LegacyObjectSetup::ClearObjectPrimitives(std::int32_t object) {
    Sphere<float> s;
    SetObjectPrimitives(s, object, nullptr);
}

void LegacyObjectSetup::ClearPartPrimitives(std::int32_t object) {
    Sphere<float> s;
    SetObjectPrimitives(s, object, nullptr);
}

// --- objects ----------------------------------------------------------------------------

std::int32_t LegacyObjectSetup::CreateLegacyObject(const char* name, const yq::Mat4f* transform, std::int32_t size) {
    const std::int32_t i = legacy_.objects.Add(true);
    if (i < 0) return -1;
    _ZdObj2_* o = AllocZdObj2(true);
    if (!o) {
        legacy_.objects.Remove(i);
        return -1;
    }
    legacy_.objects[i] = o;
    const Mat4f identity = Mat4f::Identity();
    if (o->InitJoint(legacy_, &identity, false) != 0) {
        legacy_.objects[i] = nullptr;
        legacy_.objects.Remove(i);
        o->Free();
        return -1;
    }
    o->materialIndex = -1;
    o->physicsIndex2 = -1;
    o->insertion = LegacySizeCode(float(size));
    o->SetOidx(i);
    o->flags = (o->flags & ~((1u << 1) | (1u << 2) | (1u << 3) | (1u << 9))) | 1u;
    if (name) o->name.Set(name);
    const Mat4f m = transform ? *transform : identity;
    o->SetTransform(legacy_, m, false);
    o->SetCDVolumes(legacy_, -1, -1);
    if (o->SimpleKind() != 1) {
        for (int k = 0; k < 3; ++k) o->position[k] = CDTruncSat(m(3, k));
        o->radius = size;
    }
    return i;
}

void LegacyObjectSetup::GiveKineticProps(std::int32_t object) {
    _ZdObj2_* o = Object(object);
    if (!o || o->kinetic) return;
    KqPhysKineticProps* k = KqPhysKineticProps::Create();
    if (!k) return;
    k->domain = physics_.stepper.params.first;
    o->kinetic = k;
}

void LegacyObjectSetup::SetObjectStepDomain(std::int32_t object, std::int32_t domain) {
    _ZdObj2_* o = Object(object);
    if (!o) return;
    if (RemoveObjectFromPhysics(physics_, object, true, false, false) < 0 && o->kinetic) {
        // Without the physics' view of the objects nothing can have linked the props.
        KqPhysKineticProps::Destroy(o->kinetic, true);
        o->kinetic = nullptr;
    }
    if (domain > KQPHYS_STATIC_DOMAIN_ID) {
        if (KqPhysKineticProps* k = KqPhysKineticProps::Create()) {
            k->domain = physics_.stepper.params.Clamp(domain);
            o->kinetic = k;
        }
    }
    if (!physics_.FindDynProps(o->physicsIndex2)) o->physicsIndex2 = physics_.AddDynProps(true);
    o->flags |= 1u << 15;
    if (o->kinetic) AddObjectToPhysics(physics_, object, true, false);
}

std::int32_t LegacyObjectSetup::FindMaterial(const char* prefix) const {
    if (!prefix) return -1;
    const std::size_t n = std::strlen(prefix);
    for (std::int32_t i = 0; i < physics_.materials.End(); ++i) {
        const _KqPhysMaterial* m = physics_.materials.Find(i);
        if (m && strnlen(m->name, sizeof m->name) >= n && std::strncmp(m->name, prefix, n) == 0) return i;
    }
    return -1;
}

bool LegacyObjectSetup::RecomputeLegacyObjectDynProps(std::int32_t object, std::int32_t material,
                                                      std::uint64_t sampleCount, float densityFactor,
                                                      float inertiaFactor) {
    _ZdObj2_* o = Object(object);
    if (!o) return false;
    const _KqPhysMaterial* mat = physics_.materials.Find(material);
    o->materialIndex = mat ? material : -1;
    // The density of a material that names a class; 100 kg per cubic metre otherwise.
    float density = 100.0f;
    const char* className = nullptr;
    if (mat) {
        if (const _KqPhysClass* c = physics_.classes.Find(mat->classIndex)) {
            if (Finite(mat->density) && mat->density > 0.0f) density = mat->density;
            className = c->name;
        }
    }
    density *= densityFactor;
    _KqPhysMassProps mp(legacy_, physics_, o, density, sampleCount, physics_.inertiaAboutCentre, 0.0f, className);
    _KqPhysDynamicProps* dp = physics_.FindDynProps(o->physicsIndex2);
    if (!dp) {
        o->physicsIndex2 = physics_.AddDynProps(true);
        dp = physics_.FindDynProps(o->physicsIndex2);
        if (!dp) return false;
    }
    if (mp.hits > 3) {
        dp->SetMass(mp.mass);
        float I[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) I[r][c] = mp.inertia[3 * r + c] * inertiaFactor;
        dp->SetInertia(I, 0.05f, 0.1f);
        float largest = 0.0f;
        for (int k = 0; k < 3; ++k) {
            dp->centre[k] = mp.aboutCoM ? mp.com[k] : 0.0f;
            largest = std::max(largest, std::fabs(dp->centre[k]));
        }
        dp->centreOffset = largest > 0.0f ? 1 : 0;
        dp->shapeKind = mp.shapeKind;
        dp->cellSize = std::pow(mp.cellSize[0] * mp.cellSize[1] * mp.cellSize[2], 0.333f);
        dp->volume = mp.volume;
    } else {
        LegacyWarning("Warning: LegacyObjectSetup::RecomputeLegacyObjectDynProps: Failed to recalculate dyn props - "
                      "no samples found; approximating to a lightweight (small) sphere\n");
        const float r = std::max(0.25f, float(o->radius) / kVoxelsPerMetre);
        dp->flags = (dp->flags & ~2) | 1;
        dp->shapeKind = 3;
        dp->cellSize = 0.0f;
        dp->volume = 4.1887903f * r * r * r;
        dp->SetMass(density * dp->volume);
        const float i = dp->mass * 0.4f * r * r * inertiaFactor;
        dp->invInertia[0] = Finite(i) && i > 0.0f && Finite(1.0f / i) ? 1.0f / i : 0.0f;
        dp->centre[0] = dp->centre[1] = dp->centre[2] = 0.0f;
        dp->centreOffset = 0;
    }
    dp->scale = 1.0f;
    return false;
}

void LegacyObjectSetup::SetHullDynProps(std::int32_t object, std::uint64_t sampleCount, float densityFactor,
                                        float inertiaFactor) {
    RecomputeLegacyObjectDynProps(object, FindMaterial(kHullMaterialName), sampleCount, densityFactor, inertiaFactor);
}

// --- car props --------------------------------------------------------------------------

void LegacyObjectSetup::MakeCar(std::int32_t hull, float factor) {
    _ZdObj2_* o = Object(hull);
    if (!o) return;
    EnsureJointGroup(hull, true);
    if (FindCarProps(hull)) return;
    const std::int32_t slot = physics_.AddCarProps(true);
    _KqPhysCarProps* car = physics_.FindCarProps(slot);
    if (!car) return;
    car->force = 100000.0f;
    car->headerValues[0] = 1.0f;
    car->headerValues[1] = 0.0f;
    car->wheelCount = 0;
    for (CarWheelRec& w : car->wheels) {
        // Everything apart from the first two words was zeroed with the record.
        w.tireFactor = 1.0f;
        w.spareA[0] = 1.0f;
        w.suspMin = -0.5f;
        w.suspMax = 0.5f;
        w.invSuspRange = 1.0f;
        w.spareB[2] = 1.0f;
        w.loadShare[0] = 0.1f;
        w.loadShare[2] = 1.0f;
        w.suspCoeffs[0] = w.suspCoeffs[1] = w.suspCoeffs[2] = 1.0f;
    }
    car->partCount = 0;
    car->controls[0] = car->controls[1] = 0.0f;
    if (o->AddSpecialProps(kSpecialCarProps, AsLinkValue(slot)) != 0) {
        physics_.RemoveCarProps(slot);
        return;
    }
    if (const _KqPhysDynamicProps* dp = GetDynProps(hull)) {
        const float f = factor * dp->mass;
        if (Finite(f)) car->force = f;
    }
}

std::int32_t LegacyObjectSetup::CarPropsIndex(std::int32_t object) const {
    const _ZdObj2_* o = Object(object);
    if (!o) return -1;
    int budget = kMaxLinks;
    for (const SpecialChain* l = o->special; l && budget-- > 0; l = l->next)
        if (l->value.tag == kSpecialCarProps) return LinkValue(l->value);
    return -1;
}

_KqPhysCarProps* LegacyObjectSetup::FindCarProps(std::int32_t object) const {
    const std::int32_t index = CarPropsIndex(object);
    return index >= 0 ? physics_.FindCarProps(index) : nullptr;
}

_KqPhysDynamicProps* LegacyObjectSetup::GetDynProps(std::int32_t object) const {
    const _ZdObj2_* o = Object(object);
    return o ? physics_.FindDynProps(o->physicsIndex2) : nullptr;
}

// --- joint groups -----------------------------------------------------------------------

std::int32_t LegacyObjectSetup::GroupLink(std::int32_t object, int n) const {
    const _ZdObj2_* o = Object(object);
    if (!o) return -1;
    int seen = 0, budget = kMaxLinks;
    for (const SpecialChain* l = o->special; l && budget-- > 0; l = l->next) {
        if (l->value.tag != kSpecialJointGroup) continue;
        if (seen++ == n) return LinkValue(l->value);
    }
    return -1;
}

std::int32_t LegacyObjectSetup::FindJointGroup(std::int32_t object, std::int32_t owner, bool other) const {
    for (int n = 0; n < kMaxLinks; ++n) {
        const std::int32_t g = GroupLink(object, n);
        const _KqPhysJointGroup* group = physics_.jointGroups.Find(g);
        if (!group) return -1;
        if ((group->owner == owner) != other) return g;
    }
    return -1;
}

void LegacyObjectSetup::EnsureJointGroup(std::int32_t object, bool owned) {
    _ZdObj2_* o = Object(object);
    if (!o || FindJointGroup(object, object, !owned) >= 0) return;
    const std::int32_t g = physics_.AddJointGroup();
    _KqPhysJointGroup* group = physics_.jointGroups.Find(g);
    if (!group) return;
    if (o->AddSpecialProps(kSpecialJointGroup, AsLinkValue(g)) != 0) {
        physics_.RemoveJointGroup(g);
        return;
    }
    group->owner = owned ? object : -1;
}

namespace {

// Visits the matching joints of every group the object links to, in order, until the
// visitor answers true; the walk ends at the first missing link or group.
template <class Fn>
void WalkJoints(const LegacyObjectSetup& s, std::int32_t object, std::int32_t ownerFilter, std::int32_t firstFilter,
                std::uint32_t kindMask, Fn&& visit) {
    const _ZdObj2_* o = s.Object(object);
    if (!o) return;
    int n = 0, budget = LegacyObjectSetup::kMaxLinks;
    for (const SpecialChain* l = o->special; l && budget-- > 0; l = l->next) {
        if (l->value.tag != kSpecialJointGroup) continue;
        const std::int32_t g = LinkValue(l->value);
        const _KqPhysJointGroup* group = s.Physics().jointGroups.Find(g);
        if (!group) return;
        const int ordinal = n++;
        if (ownerFilter != -1 && group->owner != ownerFilter) continue;
        int jb = LegacyObjectSetup::kMaxJointsPerGroup;
        for (const KqPhysJointChain* c = group->head; c && jb-- > 0; c = c->next) {
            _KqPhysJoint* j = c->value;
            if (!j || j->kind >= 32 || !(kindMask & (1u << j->kind))) continue;
            if (firstFilter != -1 && j->first != firstFilter) continue;
            if (visit(j, ordinal, g)) return;
        }
    }
}

}  // namespace

_KqPhysJoint* LegacyObjectSetup::FindJoint(std::int32_t object, std::int32_t second, std::int32_t ownerFilter,
                                           std::int32_t firstFilter, std::uint32_t kindMask,
                                           std::int32_t* groupOrdinal, std::int32_t* groupIndex,
                                           std::int32_t* matchOrdinal) const {
    _KqPhysJoint* found = nullptr;
    std::int32_t seen = 0;
    WalkJoints(*this, object, ownerFilter, firstFilter, kindMask, [&](_KqPhysJoint* j, int n, std::int32_t g) {
        if (j->second != second) {
            ++seen;
            return false;
        }
        found = j;
        if (groupOrdinal) *groupOrdinal = n;
        if (groupIndex) *groupIndex = g;
        if (matchOrdinal) *matchOrdinal = seen;
        return true;
    });
    return found;
}

std::int32_t LegacyObjectSetup::CountJoints(std::int32_t object, std::int32_t ownerFilter, std::int32_t firstFilter,
                                            std::int32_t secondFilter, std::uint32_t kindMask) const {
    std::int32_t count = 0;
    WalkJoints(*this, object, ownerFilter, firstFilter, kindMask, [&](_KqPhysJoint* j, int, std::int32_t) {
        if (secondFilter == -1 || j->second == secondFilter) ++count;
        return false;
    });
    return count;
}

_KqPhysJoint* LegacyObjectSetup::GetNthJoint(std::int32_t object, std::int32_t n, std::int32_t ownerFilter,
                                             std::int32_t firstFilter, std::uint32_t kindMask,
                                             std::int32_t* groupOrdinal, std::int32_t* groupIndex,
                                             std::int32_t* second) const {
    if (n < 0) return nullptr;
    _KqPhysJoint* found = nullptr;
    std::int32_t seen = 0;
    WalkJoints(*this, object, ownerFilter, firstFilter, kindMask, [&](_KqPhysJoint* j, int ordinal, std::int32_t g) {
        if (seen++ != n) return false;
        found = j;
        if (groupOrdinal) *groupOrdinal = ordinal;
        if (groupIndex) *groupIndex = g;
        if (second) *second = j->second;
        return true;
    });
    return found;
}

_KqPhysJoint* LegacyObjectSetup::FindWheelJoint(std::int32_t vehicle, std::int32_t wheel) const {
    std::int32_t count = 0;
    bool found = false;
    WalkJoints(*this, vehicle, vehicle, vehicle, 1u << kKqJointWheel, [&](_KqPhysJoint* j, int, std::int32_t) {
        if (j->second == wheel) {
            found = true;
            return true;
        }
        ++count;
        return false;
    });
    return found ? GetNthJoint(vehicle, count, vehicle, vehicle, 1u << kKqJointWheel) : nullptr;
}

// --- debug export -----------------------------------------------------------------------

namespace {

void PutSphere(DebugPrimitiveRec& r, float x, float y, float z, float radius) {
    const float v[4] = {x, y, z, radius};
    std::memcpy(r.geometry, v, sizeof v);
}

// Appends one element's primitive; false for a kind that has no drawing.
bool PutElement(DebugPrimitiveRec& r, const _ZdvHierarchyElm& e) {
    if (!e.prim) return false;
    switch (e.Kind()) {
        case _ZdvHierarchyElm::kSphf:
            r.kind = 1;
            PutSphere(r, e.Sphf()->centre[0], e.Sphf()->centre[1], e.Sphf()->centre[2], e.Sphf()->radius);
            return true;
        case _ZdvHierarchyElm::kSphi:
            r.kind = 1;
            PutSphere(r, float(e.Sphi()->centre[0]), float(e.Sphi()->centre[1]), float(e.Sphi()->centre[2]),
                      float(e.Sphi()->radius));
            return true;
        case _ZdvHierarchyElm::kCapsule:
            r.kind = 2;
            std::memcpy(r.geometry, e.Caps(), sizeof(Capsulef));
            return true;
        case _ZdvHierarchyElm::kFace:
            r.kind = 4;
            std::memcpy(r.geometry, e.Face(), sizeof(_ZdvFacef32));
            return true;
        default: return false;
    }
}

void WarnOnce(std::atomic<bool>& flag, const char* what) {
    if (flag.exchange(true)) return;
    YQ_LOG_WARN("LegacyObjectSetup::ExportPrimitives ignores this {} CD primitive", what);
    TLogStream& log = LegacyLog();
    auto line = log.LockLine();
    const std::uint16_t before = log.GetColor();
    log.PutColor(TLogColor::LightYellow)
        .PutText(fmt::format("Warn: LegacyObjectSetup::ExportPrimitives ignores this {} CD primitive\n", what).c_str())
        .PutColor(before);
}

std::atomic<bool> simpleWarned{false}, complexWarned{false};

}  // namespace

void LegacyObjectSetup::ExportPrimitiveChain(const _ZdvHierarchyElm* chain, const float base[4],
                                             std::vector<DebugPrimitiveRec>& list, bool leavesOnly, int depth) {
    static const float kPalette[6][4] = {{1, 0, 1, 1}, {0, 0, 1, 1}, {0, 1, 1, 1},
                                         {0, 1, 0, 1}, {1, 1, 0, 1}, {1, 0, 0, 1}};
    if (depth > kMaxHierarchyDepth) return;  // deeper trees are left out, as everywhere
    const float* p = kPalette[depth < 0 ? 0 : depth % 6];
    const float a = base[3];
    const float colour[4] = {p[0] * (1 - a) + base[0] * a, p[1] * (1 - a) + base[1] * a, p[2] * (1 - a) + base[2] * a,
                             p[3] * (1 - a) + a * a};
    int budget = kMaxJointsPerGroup;
    for (const _ZdvHierarchyElm* e = chain; e && budget-- > 0; e = e->next) {
        if (!(leavesOnly && e->child)) {
            DebugPrimitiveRec r;
            if (PutElement(r, *e)) {
                r.flags = e->child ? 0 : 1;
                r.depth = std::int16_t(depth);
                std::memcpy(r.colour, colour, sizeof colour);
                list.push_back(r);
            }
        }
        if (e->child) ExportPrimitiveChain(e->child, base, list, leavesOnly, depth + 1);
    }
}

void LegacyObjectSetup::ExportPrimitives(std::int32_t object, std::vector<DebugPrimitiveRec>& list, bool worldSpace,
                                         bool leavesOnly, const float colourA[4], const float colourB[4]) const {
    const _ZdObj2_* o = Object(object);
    if (!o) return;
    const _KqCDVolumeStruc* cls = legacy_.volumes.Find(worldSpace ? o->wcVolume : o->ocVolume);
    const bool hasSimple = cls && cls->SimpleType() != _KqCDVolumeStruc::kSimpleNone && cls->simple;
    const bool hasComplex = cls && cls->ComplexKind() != _KqCDVolumeStruc::kComplexNone && cls->complex;
    DebugPrimitiveRec bound;
    bound.kind = 1;
    bound.flags = !hasSimple && !hasComplex ? 1 : 0;
    std::memcpy(bound.colour, colourA, sizeof bound.colour);
    if (o->SimpleKind() != 1) {
        if (worldSpace)
            PutSphere(bound, float(o->position[0]), float(o->position[1]), float(o->position[2]), float(o->radius));
        else
            PutSphere(bound, 0, 0, 0, float(o->radius));
    }
    list.push_back(bound);
    if (!cls) return;
    if (hasSimple) {
        DebugPrimitiveRec r;
        r.depth = 1;
        r.flags = hasComplex ? 0 : 1;
        std::memcpy(r.colour, colourB, sizeof r.colour);
        bool put = true;
        if (const Sphere<int>* si = cls->SphereData()) {
            r.kind = 1;
            PutSphere(r, float(si->centre[0]), float(si->centre[1]), float(si->centre[2]), float(si->radius));
        } else if (const Sphere<float>* sf = cls->SphereFloatData()) {
            r.kind = 1;
            PutSphere(r, sf->centre[0], sf->centre[1], sf->centre[2], sf->radius);
        } else if (cls->SimpleType() == _KqCDVolumeStruc::kCapsuleFloat) {
            r.kind = 2;
            std::memcpy(r.geometry, cls->CapsuleData(), sizeof(Capsulef));
        } else {
            put = false;
            WarnOnce(simpleWarned, "simple");
        }
        if (put) list.push_back(r);
    }
    if (hasComplex) {
        if (const _ZdvHierarchyElm* h = cls->Hierarchy())
            ExportPrimitiveChain(h, colourB, list, leavesOnly, hasSimple ? 2 : 1);
        else
            WarnOnce(complexWarned, "complex");
    }
}

}  // namespace LegacyPhysics
