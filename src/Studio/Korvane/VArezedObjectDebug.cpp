/*
 * Draws and logs the state of the voxel renderer's collision queries and of the legacy physics,
 * and moves voxel entities onto the legacy objects they are bound to. Free functions do the
 * measuring, formatting and drawing from what they are passed; the VArezedObject members below
 * gather the camera, the settings, the scene's debug lines and the time, then call them. Results
 * that must survive between calls, such as the last probe value or the last print time, sit in
 * state the caller owns. World coordinates run at 8192 units to the metre, while settings and
 * printed lengths are mostly in metres. Most drawing is skipped quietly when there is no scene or
 * no debug line list.
 */
#include "Studio/Korvane/VArezedObjectDebug.h"

#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/FirstSceneInternal.h"
#include "Studio/Korvane/FirstScenePhysics.h"
#include "Studio/Korvane/LinesObject.h"
#include "Studio/Korvane/VArezedObject.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "kqPhys/KqPhysWorld.h"
#include "kqRendScene/LegacySceneWorld.h"
#include "game_core/LegacyObjectSetup.h"
#include "game_volume/kqProjCore.h"
#include "game_volume/kqVolumeHead.h"
#include "Database/LayerManager.h"
#include "kqPhys/KqPhysCarProps.h"
#include "kqPhys/KqPhysJoint.h"
#include "kq_t/KqTimer.h"
#include "kq_t/PhysSleepNames.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace yq::studio {

namespace {

// Turns world units into metres for printing: 4096 units come out as 0.5.
constexpr float kMetresPerUnit = 1.0f / 8192.0f;

// Matrices here act on row vectors: rows 0 to 2 are the axes and row 3 is the translation, so
// Row(m, 3) gives a position.
Vec3f Row(const Mat4f& m, int r) { return Vec3f(m(r, 0), m(r, 1), m(r, 2)); }

// Sums the three axis rows weighted by the vector and leaves out row 3, which makes it right for
// directions. MapPoint adds the translation and is the one for positions.
Vec3f Rotate(const Mat4f& m, const Vec3f& v) { return Row(m, 0) * v.x + Row(m, 1) * v.y + Row(m, 2) * v.z; }
Vec3f MapPoint(const Mat4f& m, const Vec3f& v) { return Rotate(m, v) + Row(m, 3); }

} // namespace

namespace {

// Every direction has its largest part along negative y. DrawStar extends each one both ways from
// the hit point, so the sign has no effect on the picture.
constexpr float kStar[10][3] = {
    {0.08448134f, -0.84437025f, -0.52905744f}, {0.22432329f, -0.89892560f, -0.37631333f},
    {0.46327806f, -0.82990223f, -0.31086293f}, {-0.34844524f, -0.93650550f, -0.03928434f},
    {-0.48843426f, -0.85584569f, -0.17017712f}, {-0.15984771f, -0.97463882f, -0.15661371f},
    {0.09571307f, -0.97284627f, -0.21073449f}, {0.53560358f, -0.84055459f, -0.08122112f},
    {0.32635298f, -0.93285775f, -0.15254557f}, {-0.43081638f, -0.88657111f, 0.16849026f}};

// The probes' query settings; the report fields come from the renderer's report
// defaults, so the settings that change those defaults reach the probes too.
YQRendVolume::CDParams ProbeParams(const YQRendVolume::YQVVRendererWithCD& renderer) {
    YQRendVolume::CDParams p;
    p.debugFlags = renderer.cdReportDefaults.debugFlags;
    p.minReportTimeUs = renderer.cdReportDefaults.minReportTimeUs;
    p.reportIntervalHitUs = renderer.cdReportDefaults.reportIntervalHitUs;
    p.reportIntervalMissUs = renderer.cdReportDefaults.reportIntervalMissUs;
    p.directGElmTest = false;
    p.cullBackFaces = true;
    p.texelMargin = 0.05f;
    p.mEntityVisibilityMask = 8;
    p.lodRatio = 0.01f;
    p.minVoxelSize = 1228;
    return p;
}

// Draws ten lines crossing at the hit point, each reaching halfLength world units to both sides
// when the directions are normalised. A negative halfLength merely swaps the ends of a line. A
// null list or a length that is not finite draws nothing.
void DrawStar(LinesObject* lines, const YQRendVolume::CDResult& r, double halfLength, bool normalise) {
    if (!lines || !std::isfinite(halfLength)) return;
    const Vec3f at(float(r.hitPoint[0]), float(r.hitPoint[1]), float(r.hitPoint[2]));
    const Colorf cyan{0, 1, 1, 1};
    for (const auto& d : kStar) {
        Vec3f v(d[0], d[1], d[2]);
        // Rescaling removes the table's rounding error from the length; without it the entries are
        // used as they stand.
        if (normalise) v = v * (1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
        lines->AddLineWorldUnits(at - v * float(halfLength), at + v * float(halfLength), cyan, cyan, 1);
    }
}

// Tells whether a value lies within 5% of the previous one, ends included. A previous value of 0
// gives a band of zero width, so nothing but 0 passes, and a NaN value fails.
bool WithinFivePercent(double value, double previous) {
    // The bounds change places for a negative value: for -100 they are a = -95 and b = -105, which
    // is why the test below sorts them with min and max.
    const double a = previous * 0.95, b = previous * 1.05;
    return value >= std::min(a, b) && value <= std::max(a, b);
}

} // namespace

std::optional<CDProbeReport> CompareCDProbe(CDProbeState& state, const YQRendVolume::CDResult& result, double value,
                                            bool depth) {
    // A depth probe takes its first result as the baseline, so that call reports nothing. The
    // other mode compares its first result with whatever the state was constructed with.
    if (depth && !state.seeded) {
        state.status = result.kind;
        state.value = value;
    }
    state.seeded = true;
    const bool statusChanged = result.kind != state.status;
    const bool valueMoved = !WithinFivePercent(value, state.value);
    // In depth mode a moved value counts only while there is a collision; otherwise a moved value
    // is enough even if the status stayed the same.
    const bool report = depth ? statusChanged || (result.kind == YQRendVolume::CD_COLLISION && valueMoved)
                              : statusChanged || valueMoved;
    std::optional<CDProbeReport> out;
    // The message has to be built before the state is overwritten, since it prints both the old
    // and the new values. Values are divided by 8192 to show metres, and cpuTime, held in seconds,
    // is shown in milliseconds. Colour 13 marks a change of status and 14 a moved value; 13 wins
    // when both happen.
    if (report) {
        const auto& p = result.ratomPos;
        out = CDProbeReport{
            fmt::format("\n!!!\nCD result changed abruptly: status: {}->{}{}{:.3f}->{:.3f} ent={} @vx_msdp={} "
                        "@({},{},{}) took {:.3f}ms\n!!!\n",
                        state.status, result.kind, depth ? " depth:" : " t:", state.value / 8192.0, value / 8192.0,
                        result.entityId, result.voxelMSDP, p.x, p.y, p.z, result.cpuTime * 1000.0),
            std::uint16_t(statusChanged ? 13 : 14)};
    }
    // The baseline moves on even when nothing was reported, so a slow drift of less than 5% per
    // call goes unreported however far it adds up.
    state.status = result.kind;
    state.value = value;
    return out;
}

// Casts a 20 by 20 grid of rays, each one metre straight down the world's y axis, around a point 6
// m ahead of the camera and 1 m along its up axis. Hits are drawn red and misses blue. The result
// of the first ray is returned and compared with the previous call's.
YQRendVolume::CDResult TestVVCDSystem(YQRendVolume::YQVVRendererWithCD& renderer, const Mat4f& camera,
                                      LinesObject* lines, CDProbeState& state) {
    const Vec3f position = Row(camera, 3);
    // The camera looks along the negative of its third row, hence the sign.
    const Vec3f forward = Row(camera, 2) * -1.0f;
    const Vec3f up = Row(camera, 1);
    const YQRendVolume::CDParams params = ProbeParams(renderer);
    YQRendVolume::CDResult first;
    for (int i = 0; i < 400; ++i) {
        // The remainder picks the column and the integer quotient the row, both shifted by 10: ray
        // 47 gets c = -3 and r = -8. With a spacing of 0.35 m the grid spans -3.5 m to 3.15 m
        // along world x and z, whatever way the camera is turned.
        const float c = float(i % 20 - 10), r = float(i / 20 - 10);
        const Vec3f q = position + Vec3f(c * 0.35f * 8192.0f, 0.0f, r * 0.35f * 8192.0f) + forward * (6.0f * 8192.0f) +
                        up * 8192.0f;
        YQRendVolume::CDRay ray{};
        ray.origin = q;
        ray.dir = Vec3f(0.0f, -1.0f, 0.0f);
        ray.length = 8192.0f;
        YQRendVolume::CDResult result;
        renderer.CDWithVV(ray, result, params, nullptr, 0);
        if (lines) {
            const Colorf colour = result.kind == YQRendVolume::CD_COLLISION ? Colorf{1, 0, 0, 1} : Colorf{0, 0, 1, 1};
            // The drawn line covers the ray's full length, not just the part up to the hit.
            lines->AddLineWorldUnits(q, q - Vec3f(0, 8192.0f, 0), colour, colour, 1);
        }
        // Ray 0 is the corner at c = -10, r = -10. The other 399 results are drawn and then
        // dropped, so a jump in one of them is visible but not reported.
        if (i == 0) {
            first = result;
            if (result.kind == YQRendVolume::CD_COLLISION) DrawStar(lines, result, result.dist / 20.0, false);
        }
    }
    if (const auto report = CompareCDProbe(state, first, first.dist, false))
        LegacyLog().PutColor(report->colour).PutText(report->text.c_str()).PutColor(TLogColor::Grey);
    return first;
}

// Tests one capsule fixed to the camera: it starts 2 m ahead, 0.7 m up and 0.7 m to the right, and
// runs 1 m along the camera's down axis. Its state must be kept apart from the ray probe's,
// because the two compare different quantities.
YQRendVolume::CDResult TestVVCDSystemCapsule(YQRendVolume::YQVVRendererWithCD& renderer, const Mat4f& camera,
                                             LinesObject* lines, CDProbeState& state) {
    const Vec3f position = Row(camera, 3);
    const Vec3f right = Row(camera, 0);
    const Vec3f up = Row(camera, 1);
    const Vec3f forward = Row(camera, 2) * -1.0f;
    const Vec3f start = position + forward * (2.0f * 8192.0f) + up * (0.7f * 8192.0f) + right * (0.7f * 8192.0f);
    YQRendVolume::CDCapsule capsule{};
    capsule.o = start;
    capsule.r = up * -1.0f;
    capsule.length = 8192.0f;
    // This is 0.15 m in world units (0.15 * 8192).
    capsule.radius = 1228.8f;
    YQRendVolume::CDResult result;
    renderer.CDWithVV(capsule, result, ProbeParams(renderer), nullptr, 0);
    if (result.kind == YQRendVolume::CD_COLLISION) DrawStar(lines, result, result.dist / 10.0, true);
    // The sign is turned so that a negative dist becomes a positive depth.
    const double depth = -result.dist;
    // The window is in world units, since the division by 8192 happens later, when a report is
    // formatted.
    if (depth >= 0.0 && depth <= 0.001) LegacyLog().PutText(" touching? ");
    if (const auto report = CompareCDProbe(state, result, depth, true))
        LegacyLog().PutColor(report->colour).PutText(report->text.c_str()).PutColor(TLogColor::Grey);
    return result;
}

// Picks the finest level whose block count still fits sizeLimit, walking from the coarsest level
// towards 0. With counts 900, 300, 80 and 20 for levels 0 to 3 and a limit of 100, levels 3 and 2
// fit and level 1 stops the walk, giving 2. A limit of 0 asks for level 0 outright, a negative one
// gives the coarsest level, and a collection without views gives -1.
std::int32_t CollectionBoxFirstLevel(const volume::_KqVPlotterHead& collection, std::int32_t sizeLimit) {
    const std::int32_t last = std::min(collection.GetViewCount(), volume::kPlotterViewCount) - 1;
    if (last < 0) return -1;
    if (sizeLimit == 0) return 0;
    // The coarsest level is the answer if even the first loaded level is past the limit.
    std::int32_t first = last;
    for (std::int32_t v = last; v >= 0; --v) {
        const volume::LodSlotEntry& volumeSlot = collection.GetView(v).slots[0];
        // A level with nothing loaded in slot 0 is passed over: it neither ends the walk nor
        // becomes the answer.
        if (!volumeSlot.lod) continue;
        // Finer levels hold more blocks: the walk stops where a level grows past the limit.
        if (sizeLimit < 0 || volumeSlot.lod->GetBtCount() > std::uint64_t(sizeLimit)) break;
        first = v;
    }
    return first;
}

// Fills out with the content box as min x, y, z and then max x, y, z in world units. The array is
// written before any message is printed, so callers get the same box with or without verbose. If
// there are no views, it receives a default-constructed box.
void GetCollectionAABBi(std::int32_t out[6], const volume::_KqVPlotterHead& collection, bool exact, bool extra,
                        std::int32_t sizeLimit, bool verbose) {
    // Declared ahead of the guard so that the text passed to it by pointer outlives it.
    const std::string info =
        fmt::format("ph={} NOTE: may take long if DB is large (ie false alarm)", collection.GetName());
    FS_GUARD(guard, exact ? 5.0 : 0.1, info.c_str(), true, 1.0, -1);
    if (verbose) LegacyLog().PutText("Calculating geometry AABB of a collection (voxel DB)..\n");
    const std::int32_t first = CollectionBoxFirstLevel(collection, sizeLimit);
    volume::Box3 box;
    if (first >= 0) box = collection.GetContentAABBDcFast(first, collection.GetViewCount() - 1, exact, nullptr, extra);
    const std::int32_t values[6] = {box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ};
    std::copy(values, values + 6, out);
    if (!verbose) return;
    // A box whose maximum lies below its minimum counts as empty; testing x is how that is
    // recognised here.
    if (box.maxX < box.minX) {
        LegacyLog()
            .PutColor(TLogColor::LightYellow)
            .PutText("Warning: Failed to calculate approximate geometry AABB of collection (voxel DB)\n")
            .PutColor(TLogColor::Grey);
        return;
    }
    LegacyLog().PutText(fmt::format("Approximate geometry AABB of collection (voxel DB) is "
                                    "{:.2f},{:.2f},{:.2f}..{:.2f},{:.2f},{:.2f}[m]\n",
                                    box.minX * double(kMetresPerUnit), box.minY * double(kMetresPerUnit),
                                    box.minZ * double(kMetresPerUnit), box.maxX * double(kMetresPerUnit),
                                    box.maxY * double(kMetresPerUnit), box.maxZ * double(kMetresPerUnit))
                            .c_str());
}

// Builds one line with the block counts of levels 0 to 4, for example "name: 120 30 8 ? ? ". A
// question mark stands for a level that could not be found, so a null manager, a null name or an
// unknown layer gives five of them.
std::string MaterialMaskLine(const database::LayerManager* layers, const char* name) {
    const char* shown = name ? name : "";
    std::string line = fmt::format("{}: ", shown);
    const database::Layer* layer = layers && name ? layers->FindLayer(name, database::LayerManager::Equal) : nullptr;
    for (std::uint32_t level = 0; level <= 4; ++level) {
        const database::LayerLod* lod = layer ? layer->GetLod(level) : nullptr;
        line += lod ? fmt::format("{} ", lod->GetBtCount()) : std::string("? ");
    }
    line += "\n";
    return line;
}

// Prints the line if periodMs has passed since lastMs and returns whether it did. With a period of
// 1000 and a last print at 5000, a call at 5400 is refused and one at 6000 prints. A period below
// 1 turns printing off, and a negative lastMs means nothing has been printed yet.
bool PrintMaterialMask(const database::LayerManager* layers, const char* name, std::int32_t periodMs,
                       std::int64_t nowMs, std::int64_t& lastMs) {
    if (periodMs < 1) return false;
    // A clock that went back counts as due, so a reset clock cannot silence the print.
    if (lastMs >= 0 && nowMs >= lastMs && nowMs - lastMs < periodMs) return false;
    // Moved on only when a print is due, so refused calls do not push the next print back.
    lastMs = nowMs;
    LegacyLog().PutText(MaterialMaskLine(layers, name).c_str());
    return true;
}

// A scale of exactly 1 prints the raw integers. Otherwise all four numbers are scaled: {8192, 0,
// 4096, 1024} at 1/8192 reads "o(1.00,0.00,0.50),r0.125000".
std::string FormatSphere(const std::int32_t sphere[4], double scale) {
    if (scale == 1.0)
        return fmt::format("o({},{},{}),r{}", sphere[0], sphere[1], sphere[2], sphere[3]);
    return fmt::format("o({:.2f},{:.2f},{:.2f}),r{:.6f}", sphere[0] * scale, sphere[1] * scale, sphere[2] * scale,
                       sphere[3] * scale);
}

// Puts an object's identity, bounding sphere, motion and mass into one line, used both for the log
// and for labels in the scene. An unknown id gives a short "not in use" text, so callers need not
// check first.
std::string DescribeLegacyObject(std::int32_t objectId, const LegacySceneWorld& world) {
    const _ZdObj2_* o = world.objects.Find(objectId);
    if (!o) return fmt::format("id{}: (not in use)", objectId);
    const char* name = o->name.GetStr();
    std::string text = fmt::format("id{}: {}", objectId, name && *name ? name : "no-name");
    // The flags pack several fields: bits 0 to 3 the type, 4 and 5 the position mode, 6 to 8 the
    // second number after "v=", and bit 15 the dynamic mark. For example, 0x8052 prints type=2,
    // dyn=Y and v=1:1.
    const std::uint32_t f = o->flags;
    text += fmt::format("  type={}, dyn={}, dyn#={}, phcls#={}", f & 15u, (f & (1u << 15)) ? "Y" : "N",
                        o->physicsIndex2, o->physicsIndex);
    const std::uint32_t positionMode = (f >> 4) & 3u;
    std::int32_t sphere[4] = {o->position[0], o->position[1], o->position[2], o->radius};
    // In position mode 1 the centre is printed as zeros in place of the stored position; the
    // radius is kept.
    if (positionMode == 1) sphere[0] = sphere[1] = sphere[2] = 0;
    text += "  " + FormatSphere(sphere, kMetresPerUnit) + fmt::format(" v={}:{}", positionMode, (f >> 6) & 7u);
    // Dereferenced for any object that was found, with or without motion data, so the physics
    // world must exist by the time this is called.
    const _KqPhysWorld& physics = *GetKqPhysWorld();
    if (const KqPhysKineticProps* k = o->kinetic) {
        // The stamp at the end is the stepper's, not the object's own, and is divided by 1000 to
        // show milliseconds.
        text += fmt::format(
            "  kin: act={:.2f}({}->{}) dom={} stdone={} v=({:.2f},{:.2f},{:.2f}) av=({:.2f},{:.2f},{:.2f}) "
            "tstamp={}ms",
            k->awakeLevel, SleepReasonName(k->sleepReason, true), SleepStateName(k->sleepState, true), k->domain,
            k->lastUnits, k->linearVelocity[0], k->linearVelocity[1], k->linearVelocity[2], k->angularVelocity[0],
            k->angularVelocity[1], k->angularVelocity[2], physics.stepper.reachedStamp / 1000);
    } else {
        text += "  kin:none ";
    }
    // Looked up by physicsIndex2, the number printed as "dyn#", and independent of the motion data
    // above: an object may show either part without the other.
    if (const _KqPhysDynamicProps* d = physics.FindDynProps(o->physicsIndex2))
        text += fmt::format("  dyn: m={:.2f} it={} i={}", d->mass, d->InertiaForm(), d->InertiaToString());
    else
        text += "  dyn:none ";
    return text;
}

// Draws the matrix's x, y and z rows as red, green and yellow lines from its origin. Length is in
// world units and multiplies the rows as they are, so a scaled matrix shows longer or shorter
// axes. The label does not depend on the line list and is drawn without it too.
void DrawTransformAxes(FirstScene& scene, const Mat4f& transform, float length, const char* label) {
    const Vec3f origin = Row(transform, 3);
    if (LinesObject* lines = scene.GetDebugLines()) {
        const Colorf colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
        for (int a = 0; a < 3; ++a)
            lines->AddLineWorldUnits(origin, origin + Row(transform, a) * length, colours[a], colours[a], 1);
    }
    if (label) scene.DrawDebugText(origin, label, Vec4f(1, 1, 0, 1), 0);
}

// The unnamed float has no effect; last is handed on to the line list unchanged.
void DrawDebugLine(FirstScene& scene, const Vec3f& a, const Vec3f& b, const Vec3f& rgb, float, std::int32_t last) {
    if (LinesObject* lines = scene.GetDebugLines()) {
        const Colorf c{rgb.x, rgb.y, rgb.z, 1.0f};
        lines->AddLineWorldUnits(a, b, c, c, last);
    }
}

// Draws a list of recorded primitives, lifting each by origin plus step times its stackIndex: an
// origin of 8192, a step of 4096 and index 2 give 16384 along that axis. The transform applies to
// spheres and capsules. Segments take just the offset, while boxes and texts are drawn at their
// recorded coordinates, so those kinds must arrive in world space.
void DrawAccumulatedPrimitives(FirstScene& scene, std::span<const DebugPrimitive> primitives, const Colorf& override,
                               const Mat4f* transform, std::int32_t detail, const Vec3f& origin, const Vec3f& step) {
    static std::atomic<bool> warned{false};
    // May be null. Each shape checks it for itself, rather than the function returning early, so
    // that texts are still drawn.
    LinesObject* lines = scene.GetDebugLines();
    for (const DebugPrimitive& p : primitives) {
        const Vec3f offset = origin + step * float(p.stackIndex);
        // A negative alpha in override means "no override" and lets each primitive keep its own
        // colour.
        const Colorf colour = override.w < 0.0f ? p.colour : override;
        // Segments ignore the chosen alpha and are drawn fully opaque.
        const Colorf opaque{colour.x, colour.y, colour.z, 1.0f};
        switch (p.kind) {
        case DebugPrimitive::kSegment: {
            if (!lines) break;
            const Vec3f s(p.data.line.start[0], p.data.line.start[1], p.data.line.start[2]);
            const Vec3f d(p.data.line.direction[0], p.data.line.direction[1], p.data.line.direction[2]);
            lines->AddLineWorldUnits(s + offset, s + d * p.data.line.length + offset, opaque, opaque, 1);
            break;
        }
        case DebugPrimitive::kSphere: {
            if (!lines) break;
            Vec3f c(p.data.sphere.centre[0], p.data.sphere.centre[1], p.data.sphere.centre[2]);
            // The centre is moved but the radius is not scaled, so the transform is expected to be
            // a rotation and a shift.
            if (transform) c = MapPoint(*transform, c);
            c = c + offset;
            const float sphere[4] = {c.x, c.y, c.z, p.data.sphere.radius};
            lines->AddSphere(sphere, colour, 50, detail + 1, true, true);
            break;
        }
        case DebugPrimitive::kCapsule: {
            if (!lines) break;
            Vec3f s(p.data.line.start[0], p.data.line.start[1], p.data.line.start[2]);
            Vec3f d(p.data.line.direction[0], p.data.line.direction[1], p.data.line.direction[2]);
            if (transform) {
                s = MapPoint(*transform, s);
                // A direction must not pick up the translation, so it is rotated where the start
                // point is mapped. The length stays as recorded.
                d = Rotate(*transform, d);
            }
            s = s + offset;
            const float capsule[8] = {s.x, s.y, s.z, d.x, d.y, d.z, p.data.line.length, p.data.line.radius};
            lines->AddCapsule(capsule, colour, 1, detail + 1);
            break;
        }
        case DebugPrimitive::kBox: {
            if (!lines) break;
            const float box[6] = {p.data.box.min[0], p.data.box.min[1], p.data.box.min[2],
                                  p.data.box.max[0], p.data.box.max[1], p.data.box.max[2]};
            lines->AddBox(box, 0.0f, colour, 1);
            break;
        }
        case DebugPrimitive::kText: {
            // A record from anywhere may lack its terminator: read to the field's end.
            const char* t = p.data.label.text;
            const std::string text(t, strnlen(t, DebugPrimitive::kTextBytes));
            scene.DrawDebugText(Vec3f(p.data.label.position[0], p.data.label.position[1], p.data.label.position[2]),
                                text, Vec4f(colour.x, colour.y, colour.z, colour.w), 0);
            break;
        }
        default:
            // The exchange returns the old value, so one call gets false and logs, even with
            // several threads drawing; the warning appears once per run, not once per primitive.
            if (!warned.exchange(true))
                YQ_LOG_WARN("VArezedObject::DebugDrawAccumulatedPrimitives: Cannot render this primitive");
            break;
        }
    }
}

} // namespace yq::studio

// ---- the render object's members --------------------------------------------------------

namespace yq::studio {

namespace {

// The object's world matrix: its joint's (through the physics' view of it), else its
// integer position.
Mat4f LegacyObjectMatrix(std::int32_t id, const _ZdObj2_& o) {
    // If the object is unknown to the physics or has no transform there, the identity rotation is
    // kept and the stored position alone is used.
    KqPhysObjectView v;
    Mat4f m = Mat4f::Identity();
    if (GetKqPhysWorld()->FindObject(id, v) && v.hasTransform) {
        // The sixteen floats are stored row by row, so the y translation, m(3, 1), is element 13.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m(r, c) = v.transform[r * 4 + c];
        return m;
    }
    // Floats hold whole numbers exactly up to 2^24, so beyond about 2048 m from the origin the
    // position may be rounded by a unit or more.
    for (int a = 0; a < 3; ++a) m(3, a) = float(o.position[a]);
    return m;
}

// The world scene's primitive record of an exported collision primitive: spheres and
// capsules keep their geometry, faces keep their kind (which the drawing refuses), and
// the depth in the hierarchy becomes the stack level.
DebugPrimitive FromExported(const LegacyPhysics::DebugPrimitiveRec& r) {
    DebugPrimitive p;
    p.kind = r.kind;
    p.stackIndex = r.depth;
    p.colour = Colorf{r.colour[0], r.colour[1], r.colour[2], r.colour[3]};
    if (r.kind == DebugPrimitive::kSphere) {
        const float* g = r.Sphere();
        p.data.sphere = {{g[0], g[1], g[2]}, g[3]};
    } else if (r.kind == DebugPrimitive::kCapsule) {
        Capsulef c;
        // The geometry is copied by bytes into the capsule type rather than read through a cast
        // pointer, which avoids aliasing and alignment trouble. The record's layout must therefore
        // match Capsulef.
        std::memcpy(&c, r.geometry, sizeof c);
        p.data.line = {{c.start[0], c.start[1], c.start[2]}, {c.dir[0], c.dir[1], c.dir[2]}, c.length, c.radius};
    }
    return p;
}

// The list the object view exports into, kept between frames so it keeps its room.
std::vector<LegacyPhysics::DebugPrimitiveRec>& ExportedPrimitives() {
    // One list is shared by all callers and keeps the last contents, so a user must clear it
    // before filling it and must not use it from two threads at once.
    static std::vector<LegacyPhysics::DebugPrimitiveRec> list;
    return list;
}

} // namespace

void VArezedObject::DebugDrawAccumulatedPrimitives(std::span<const DebugPrimitive> primitives, const Colorf& override,
                                                   const Mat4f* transform, std::int32_t detail, const Vec3f& origin,
                                                   const Vec3f& step) {
    if (scene) DrawAccumulatedPrimitives(*scene, primitives, override, transform, detail, origin, step);
}

// Shows one object with its collision primitives, wheels and joined objects. drawText governs the
// axes, labels and connecting lines, logText the log output, and a negative detail leaves out the
// collision primitives. The second, unnamed vector is not used. Without a scene it returns at
// once, and then logText has no effect either.
void VArezedObject::DebugRenderObject(std::int32_t objectId, std::int32_t listIndex, const Vec3f& offset, const Vec3f&,
                                      std::int32_t detail, bool drawText, bool logText) {
    const LegacySceneWorld& world = *GetLegacySceneWorld();
    const _ZdObj2_* o = world.objects.Find(objectId);
    if (!o || !scene) return;
    Mat4f m = LegacyObjectMatrix(objectId, *o);
    // Shifts the pose used for drawing; the description reads the object itself and so keeps the
    // real coordinates.
    for (int a = 0; a < 3; ++a) m(3, a) += offset[a];
    const Vec3f position(m(3, 0), m(3, 1), m(3, 2));
    const std::string description = DescribeLegacyObject(objectId, world);
    if (drawText) DrawTransformAxes(*scene, m, 8192.0f, description.c_str());
    if (logText) YQ_LOG_INFO("Special object or Vehicle #{}: {}", listIndex, description);

    const LegacyPhysics::LegacyDebugSettings& settings = LegacyPhysics::DebugSettings();
    // The height settings are in metres and become world units here.
    const float baseHeight = settings.baseHeight * 8192.0f;
    LegacyPhysics::LegacyObjectSetup setup(*GetLegacySceneWorld(), *GetKqPhysWorld());
    if (detail >= 0) {
        // Collision primitives in world coordinates, each depth one level higher up.
        static const float kBound[4] = {1, 1, 1, 1};
        // The base colour's alpha weighs it against the depth palette.
        const float kParts[4] = {0, 1, 0, settings.perLevelColours ? 0.0f : 1.0f};
        auto& exported = ExportedPrimitives();
        exported.clear();
        setup.ExportPrimitives(objectId, exported, true, settings.exportFlag != 0, kBound, kParts);
        std::vector<DebugPrimitive> primitives;
        primitives.reserve(exported.size());
        for (const auto& r : exported) primitives.push_back(FromExported(r));
        // The alpha of -1 makes each primitive keep its exported colour, so the red is not seen.
        // No transform is passed because the geometry is already in world space. With a
        // levelHeight of 0.5, each step in depth is drawn 4096 units higher.
        DebugDrawAccumulatedPrimitives(primitives, Colorf{1, 0, 0, -1}, nullptr, detail, Vec3f(0, baseHeight, 0),
                                       Vec3f(0, settings.levelHeight * 8192.0f, 0));
    }
    // The vehicle's wheel slots: its first four wheel joints, sized by their wheel records.
    const _KqPhysCarProps* car = setup.FindCarProps(objectId);
    // The joint lookup takes a mask with one bit per joint kind, and this selects wheel joints.
    constexpr std::uint32_t kWheelMask = 1u << kKqJointWheel;
    if (settings.wheels && car) {
        for (std::int32_t n = 0; n < 4; ++n) {
            std::int32_t wheelId = -1;
            // A failed lookup means there are no more wheel joints, so the loop ends. A joint
            // whose object is missing is merely skipped, which keeps n in step with the wheel
            // records.
            if (!setup.GetNthJoint(objectId, n, objectId, objectId, kWheelMask, nullptr, nullptr, &wheelId)) break;
            const _ZdObj2_* wheel = world.objects.Find(wheelId);
            if (!wheel) continue;
            const Mat4f wm = LegacyObjectMatrix(wheelId, *wheel);
            const float radius = car->wheels[n].outerRadius;
            // The pieces join into one braced entry such as "{cldee (1.00,0.50,2.00),0.35} ". The
            // doubled brace in the last format is fmt's way of printing a single one.
            LegacyLog()
                .PutText("{cldee ")
                .PutText(fmt::format("({:.2f},{:.2f},{:.2f})", wm(3, 0) * kMetresPerUnit, wm(3, 1) * kMetresPerUnit,
                                     wm(3, 2) * kMetresPerUnit)
                             .c_str())
                .PutText(fmt::format(",{:.2f}}} ", radius).c_str());
            if (LinesObject* lines = scene->GetDebugLines()) {
                // Raised by the same base height as the primitives at depth 0, so wheels and
                // collision shapes line up. The radius is in metres and is converted here.
                const float sphere[4] = {wm(3, 0), wm(3, 1) + baseHeight, wm(3, 2), radius * 8192.0f};
                lines->AddSphere(sphere, Colorf{1, 0, 0, 1}, 1, 3, true, true);
            }
        }
    }

    // The joints that hang other objects on this one, over its joint groups.
    const _KqPhysWorld& physics = *GetKqPhysWorld();
    // A joint together with the group and part it was reached through, kept for the line printed
    // later.
    struct Found {
        const _KqPhysJoint* joint;
        std::int32_t group, part;
    };
    Found found[4 * kKqMaxJointsCached];
    std::int32_t count = 0;
    // All joints are gathered before any is printed, because each printed line includes the total.
    ForEachJointOfObject(physics, *o, objectId, [&](const _KqPhysJoint& joint, std::int32_t group, std::int32_t part) {
        found[count++] = {&joint, group, part};
    });
    for (std::int32_t k = 0; k < count; ++k) {
        const _KqPhysJoint& joint = *found[k].joint;
        const _ZdObj2_* joined = world.objects.Find(joint.second);
        // A joint to a missing object prints nothing but is still in the total, so the numbers
        // shown may have gaps.
        if (!joined) continue;
        // The number before the slash is the caller's list index and the one after it the joint
        // total; the joint's own number follows the kind as "p".
        const std::string line = fmt::format("j#{}/{}({},p{}:ch{}) in jg#{} (p{})", listIndex, count,
                                             joint.KindName(), k, joint.second, found[k].group, found[k].part);
        const std::string text = DescribeLegacyObject(joint.second, world) + "\n" + line + "\n" + joint.Describe(true);
        Mat4f jm = LegacyObjectMatrix(joint.second, *joined);
        // Joined objects get the same shift as the main one, so the white line between them keeps
        // its true length and direction.
        for (int a = 0; a < 3; ++a) jm(3, a) += offset[a];
        if (drawText) {
            DrawDebugLine(*scene, position, Vec3f(jm(3, 0), jm(3, 1), jm(3, 2)), Vec3f(1, 1, 1), 0.0f, 1);
            // Axis length tells the roles apart: 1 m for the object itself, 0.25 m for joined
            // objects and 0.5 m for wheel parts.
            DrawTransformAxes(*scene, jm, 2048.0f, text.c_str());
        }
        if (logText) {
            LegacyLog().PutText("\n").PutText(text.c_str()).PutText("\n");
            YQ_LOG_INFO("{}", text);
        }
    }
    // The parts of the vehicle's wheel group, tied to the body by magenta lines.
    if (!drawText || !car) return;
    // Covers up to kWheels joints, whereas the wheel spheres above stop at four.
    for (std::int32_t n = 0; n < _KqPhysCarProps::kWheels; ++n) {
        std::int32_t partId = -1;
        if (!setup.GetNthJoint(objectId, n, objectId, objectId, kWheelMask, nullptr, nullptr, &partId)) break;
        const _ZdObj2_* part = world.objects.Find(partId);
        if (!part) continue;
        const Mat4f pm = LegacyObjectMatrix(partId, *part);
        const char* name = part->name.GetStr();
        DrawTransformAxes(*scene, pm, 4096.0f, name && *name ? name : "no-wheel-name");
        if (LinesObject* lines = scene->GetDebugLines())
            lines->AddLineWorldUnits(position, Vec3f(pm(3, 0), pm(3, 1), pm(3, 2)), Colorf{1, 0, 1, 1},
                                     Colorf{1, 0, 1, 1}, 1);
    }
}

// Supplies the free function with the layers of collection 0 and the current time. The steady
// clock is used because it does not jump when the system time is set. Without a collection the
// line is still printed, with question marks.
void VArezedObject::PrintMaterialMask(const char* name, std::int32_t periodMs) {
    if (periodMs < 1) return;
    const volume::_KqVPlotterHead* first = GetProjCore().collections.Get(0);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    // The qualified name is needed: inside the class the member hides the free function of the
    // same name. materialMaskPrintMs carries the time of the last print to the next call.
    yq::studio::PrintMaterialMask(first ? first->GetLayerManager() : nullptr, name, periodMs, now,
                                  materialMaskPrintMs);
}

// Reads the query's settings from the log's value table, runs the query from the camera and writes
// the outcome back to the same table. The query and its result stay in the renderer, where
// DrawDistanceQuery picks them up.
void VArezedObject::UpdateDistanceQuery() {
    YQLog& log = YQLog::Get();
    auto value = [&](const char* key, float def) {
        // An infinite or NaN setting is replaced by the default, so it cannot spread into the
        // query's coordinates.
        const float v = log.GetValue(key, def);
        return std::isfinite(v) ? v : def;
    };
    const float forward = value("DistQuery_FwdPos", 0.0f), radius = value("DistQuery_SphereR", 30.0f);
    const float second = value("DistQuery_SphereFwd", 15.0f), smallest = value("DistQuery_SmallestNode", 0.0f);
    YQRendVolume::VVDistanceQuery& q = renderer.distanceQuery;
    const Mat4f camera = ViewCameraMatrix();
    const Vec3f c(camera(3, 0) / 8192.0f, camera(3, 1) / 8192.0f, camera(3, 2) / 8192.0f);
    Vec3f n(-camera(2, 0), -camera(2, 1), -camera(2, 2));
    const float len = n.Length();
    // A camera axis of zero or non-finite length cannot be normalised, so the direction falls back
    // to negative z.
    n = len > 0.0f && std::isfinite(len) ? n / len : Vec3f(0.0f, 0.0f, -1.0f);
    for (int k = 0; k < 3; ++k) {
        // The camera position is in metres at this point and goes back to world units after the
        // step forward: at x = 3 looking along +x, a forward setting of 2 gives 5 * 8192 = 40960.
        q.point[k] = (c[k] + n[k] * forward) * 8192.0f;
        q.second[k] = c[k] * 8192.0f + n[k] * second;
    }
    q.radius = radius * 8192.0f;
    q.smallestNode = smallest;
    const YQRendVolume::CDParams params = ProbeParams(renderer);
    renderer.RunDistanceQuery(params);
    // A negative valid means nothing was found. The distance then reads as the search radius in
    // metres, so a reader of the table must look at the valid entry to tell the two cases apart.
    const bool found = q.result.valid >= 0;
    log.SetValue("DistQueryRes_Valid", found ? 1.0f : 0.0f);
    log.SetValue("DistQueryRes_Dist", found ? q.result.distance / 8192.0f : radius);
    if (log.GetValue("DistQuery_ShowNode", 0.0f) != 0.0f) DrawDistanceQuery();
}

// Draws the query last stored in the renderer without running it again, so it belongs after
// UpdateDistanceQuery.
void VArezedObject::DrawDistanceQuery() {
    const YQRendVolume::VVDistanceQuery& q = renderer.distanceQuery;
    LinesObject* lines = scene ? scene->GetDebugLines() : nullptr;
    // Written as a negated comparison so that a NaN radius is turned away along with a negative
    // one.
    if (!(q.radius >= 0.0f) || !lines) return;
    const Mat4f camera = ViewCameraMatrix();
    const Vec3f p(q.point[0], q.point[1], q.point[2]);
    // The marker's half size is 1% of its distance from the camera, so it looks about equally
    // large near and far: 0.1 m at 10 m. With the query point at the camera it shrinks to nothing.
    const float m = 0.01f * (p - Vec3f(camera(3, 0), camera(3, 1), camera(3, 2))).Length();
    const Colorf magenta{1, 0, 1, 1}, blue{0, 0, 1, 1};
    const float marker[6] = {float(CDTruncSat(p.x - m)), float(CDTruncSat(p.y - m)), float(CDTruncSat(p.z - m)),
                             float(CDTruncSat(p.x + m)), float(CDTruncSat(p.y + m)), float(CDTruncSat(p.z + m))};
    lines->AddBox(marker, 1.0f, magenta, 1);
    lines->AddLineWorldUnits(p, p - Vec3f(0.0f, 2457600.0f, 0.0f), magenta, magenta, 1);
    // A miss still leaves the marker and the vertical line, since they depend on the query alone.
    if (q.result.valid < 0) return;
    const AABBi& b = q.result.nodeBox;
    const float node[6] = {float(b.min[0]), float(b.min[1]), float(b.min[2]),
                           float(b.max[0]), float(b.max[1]), float(b.max[2])};
    lines->AddBox(node, 2.0f, Colorf{1, 1, 0, 1}, 1);
    const Vec3f found(q.result.point[0], q.result.point[1], q.result.point[2]);
    for (int n = 0; n < 8; ++n) {
        // The three bits of n choose the minimum or maximum on x, y and z: n = 5 takes entries 3,
        // 1 and 5, the corner at max x, min y, max z.
        const Vec3f corner(marker[(n & 1) ? 3 : 0], marker[(n & 2) ? 4 : 1], marker[(n & 4) ? 5 : 2]);
        lines->AddLineWorldUnits(corner, found, blue, blue, 1);
    }
    if (scene)
        scene->DrawDebugText(found, fmt::format("{:.2f}", q.result.distance / 8192.0f), Vec4f(0, 0, 1, 1), 1);
}

// Runs the probes whose settings are not zero. Each has its own state, so switching one on or off
// does not disturb the other's baseline.
void VArezedObject::RunDebugProbes() {
    YQLog& log = YQLog::Get();
    const Mat4f camera = ViewCameraMatrix();
    LinesObject* lines = scene ? scene->GetDebugLines() : nullptr;
    if (log.GetValue("Dev/Collisions/TestVVCDSystem", 0.0f) != 0.0f)
        TestVVCDSystem(renderer, camera, lines, segmentProbe);
    if (log.GetValue("Dev/Collisions/TestVVCDSystemCapsule", 0.0f) != 0.0f)
        TestVVCDSystemCapsule(renderer, camera, lines, capsuleProbe);
    // A period below 1 means off, so this call returns before it looks at any collection.
    PrintMaterialMask("bronze mask", -1);
}

// Shows at most the first 16 vehicles, with labels but without log output.
void VArezedObject::DebugRenderSpecialObjects(const Vec3f& offset, const Vec3f& step) {
    const _VehicleMan& vehicles = GetProjCore().vehicles;
    const std::int32_t count = std::min(vehicles.GetVehicleCount(), 16);
    for (std::int32_t i = 0; i < count; ++i)
        DebugRenderObject(vehicles.GetVehicleObject(i), i, offset, step, scene ? scene->collisionDebug.detail : 0, true,
                          false);
}

// Brings each bound entity to its legacy object's pose, then draws or logs that object if
// debugging is on or the period has run out.
void VArezedObject::UpdateLegacyEntities() {
    // Every 30 minutes of the renderer's frame clock the bound objects are described in the log.
    constexpr std::int64_t kPeriodMs = 1800000;
    const std::int64_t nowMs = renderer.frameInfo.frameTime / 1000;
    // INT64_MIN marks the first call. It starts the period instead of counting as due, and also
    // keeps the subtraction below from overflowing.
    if (lastLegacyDumpMs == INT64_MIN)
        lastLegacyDumpMs = nowMs;
    const bool periodic = nowMs - lastLegacyDumpMs >= kPeriodMs;
    if (periodic)
        lastLegacyDumpMs = nowMs;
    const bool debugOn = scene && scene->collisionDebug.showPrimitives;
    const std::int32_t length = renderer.EntityIds().Length();
    for (std::int32_t id = 0; id < length; ++id) {
        YQRendVolume::_Entity* e = renderer.GetEntity(id);
        if (!e || e->entityTransform.id < 0)
            continue;
        // Remembered before the update, which may reset the entity's id to -1.
        const std::int32_t object = e->entityTransform.id;
        UpdateVoxelEntityOnServer(id);
        // Tested again because the update unbinds an entity whose object is gone. When only the
        // periodic dump is due, detail is -1, so the object is logged without its collision
        // primitives.
        if (e->entityTransform.id >= 0 && (debugOn || periodic))
            DebugRenderObject(object, id, Vec3f(), Vec3f(), debugOn ? scene->collisionDebug.detail : -1,
                              scene && scene->collisionDebug.showDescription, periodic);
    }
}

// Gives the entity the object's pose, shifted so that its voxel box is centred on the object's
// position; an empty box gets no shift. The corners are added in 64 bits, as the sum of two large
// 32-bit values could overflow. The shift right rounds down, so corners -4 and 1 give -2, where a
// division would give -1.
void VArezedObject::PlaceEntityOnLegacyObject(YQRendVolume::_Entity& e, std::int32_t object, const Mat4f& m) {
    TTransform t;
    t.SetMatrix(object, m);
    // The voxels turn about their box's centre, which the object's position names.
    if (!e.aabb.IsEmpty())
        t.SubtractOffset(Vec3i(std::int32_t((std::int64_t(e.aabb.min[0]) + e.aabb.max[0]) >> 1),
                               std::int32_t((std::int64_t(e.aabb.min[1]) + e.aabb.max[1]) >> 1),
                               std::int32_t((std::int64_t(e.aabb.min[2]) + e.aabb.max[2]) >> 1)));
    // The object's id is passed along with the matrix, so the entity stays bound to it.
    renderer.SetEntityTransform(e, object, t.GetMatrix());
}

// Sets the pose of entities bound to a legacy object that has motion data. Objects without it are
// left to UpdateVoxelEntityOnServer, which asks just for a transform.
void VArezedObject::UpdateLegacyEntityTransforms() {
    // The legacy physics keeps no extrapolation of its own: a body is never marked for
    // it and its matrix is that of the step just taken, so the shown pose is the
    // object's (no factor, no time since the step).
    constexpr float kExtrapolationFactor = 0.0f;
    constexpr double kSecondsSinceStep = 0.0;
    const std::int32_t length = renderer.EntityIds().Length();
    for (std::int32_t id = 0; id < length; ++id) {
        YQRendVolume::_Entity* e = renderer.GetEntity(id);
        if (!e)
            continue;
        // Done ahead of the checks below, so the factor is cleared for unbound entities and for
        // those placed by others as well.
        e->SetPredictionCf(0.0f);
        const std::int32_t object = e->entityTransform.id;
        // A scene object or the owning client places such an entity (as for the update's pass).
        if (object < 0 || e->placedByScene || e->ownerClient != 0)
            continue;
        KqPhysObjectView v;
        if (!GetKqPhysWorld()->FindObject(object, v) || !v.hasTransform || !v.kinetic)
            continue;
        // The handle may be set while what it refers to is gone, so the result needs its own
        // check.
        const KqPhysKineticProps* body = v.kinetic->Get();
        if (!body)
            continue;
        if (kSecondsSinceStep > 1.0)
            continue;
        Mat4f m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m(r, c) = v.transform[r * 4 + c];
        // Velocity in metres per second, the translation in world units.
        const double move = kSecondsSinceStep * 8192.0 * double(kExtrapolationFactor);
        // The product runs in double and is rounded to float once at the end. With both constants
        // at zero the step is zero and the body's own translation remains.
        for (int a = 0; a < 3; ++a)
            m(3, a) = float(double(m(3, a)) + double(body->linearVelocity[a]) * move);
        PlaceEntityOnLegacyObject(*e, object, m);
    }
}

// Takes one of three ways for a bound entity: one placed by a scene object or client is left
// alone, one whose object exists takes over its pose, and one whose object is gone is reported and
// unbound.
void VArezedObject::UpdateVoxelEntityOnServer(std::int32_t entityIndex) {
    YQRendVolume::_Entity* e = renderer.GetEntity(entityIndex);
    if (!e || e->entityTransform.id < 0)
        return;
    // The scene object or the owning client places such an entity; the legacy object
    // it carries voxels for would only pull it back.
    if (e->placedByScene || e->ownerClient != 0)
        return;
    const std::int32_t object = e->entityTransform.id;
    if (GetLegacySceneWorld()->objects.Find(object)) {
        // An object without a matrix of its own (an atlas object carrying voxels in
        // place) leaves the entity where its binding put it.
        KqPhysObjectView v;
        if (!GetKqPhysWorld()->FindObject(object, v) || !v.hasTransform)
            return;
        Mat4f m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m(r, c) = v.transform[r * 4 + c];
        PlaceEntityOnLegacyObject(*e, object, m);
        return;
    }
    const std::int64_t now = std::int64_t(KqNowMs());
    // Spaces out the integrity message, with one timer shared by all entities of this object. The
    // first failure prints at once; after that the wait is 200 ms times a counter that grows with
    // each print, so a wait of 600 ms is followed by one of 800. Testing for INT64_MIN first also
    // keeps the subtraction from overflowing.
    if (legacyIntegrityMs == INT64_MIN || now - legacyIntegrityMs >= 200 * legacyIntegrityC) {
        if (legacyIntegrityMs != INT64_MIN)
            ++legacyIntegrityC;
        legacyIntegrityMs = now;
        // Kept in a variable so that it lasts to the end of the block and spans the whole chain of
        // pieces.
        auto line = LegacyLog().LockLine();
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Error: VArezedObject::UpdateVoxelEntityOnServer: Data integrity fail - rend entity #")
            .PutInt(entityIndex)
            .PutText(" refers a legacy object #")
            .PutInt(object)
            .PutText(" that doesn't exist!\n")
            .PutColor(TLogColor::Grey);
    }
    {
        // Has a block of its own, after the first message's lock has gone out of scope. This
        // message is not spaced out.
        auto line = LegacyLog().LockLine();
        LegacyLog()
            .PutColor(TLogColor::LightRed)
            .PutText("Error: VArezedObject::UpdateVoxelEntityOnServer: Entity #")
            .PutInt(entityIndex)
            .PutText(" refers an invalid legacy object #")
            .PutInt(object)
            .PutText(" - resetting oidx to -1\n")
            .PutColor(TLogColor::Grey);
    }
    YQ_LOG_ERROR("VArezedObject::UpdateVoxelEntityOnServer: Entity #{} refers an invalid legacy object #{} - resetting "
                 "oidx to -1",
                 entityIndex, object);
    // With the id at -1 later passes skip the entity, so the error comes once per bad binding
    // instead of every frame. Its pose becomes the identity.
    renderer.SetEntityTransform(*e, -1, Mat4f::Identity());
}

} // namespace yq::studio
