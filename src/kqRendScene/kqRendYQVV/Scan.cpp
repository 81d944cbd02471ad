// The scan phase: camera scan records, the hot point, bubble motion and the per-entity
// scan that places root grids and hands every root node to the LOD decision.
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"
#include "Core/Thread/AppTime.h"

#include "kqRendScene/VolumeVideoFormat.h"

#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"

#include <algorithm>
#include <utility>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>

namespace YQRendVolume {

namespace {

bool Finite(const yq::Vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Only the first three columns are taken. In the camera matrices used here rows 0 to 2 are the
// axes and row 3 is the position.
yq::Vec3f Row(const yq::Mat4f& m, int r) { return {m(r, 0), m(r, 1), m(r, 2)}; }

// Converts without undefined behaviour: NaN becomes 0 and values out of range saturate. The clamp
// runs in double because float cannot hold 2147483647 exactly. The fraction is cut towards zero,
// so -2.7 becomes -2.
std::int32_t TruncI32(float v) {
    if (!(v == v)) return 0;
    return std::int32_t(std::clamp(double(v), -2147483648.0, 2147483647.0));
}

// A rate limit with an immediate first output.
struct RateLimit {
    // The lowest value means that nothing has been output yet. It is tested before the
    // subtraction, which would overflow with it.
    std::int64_t last = INT64_MIN;
    // Both arguments must share one unit, which the caller chooses: microseconds for the steady
    // clock, milliseconds for frame time. A refused call leaves last alone, so frequent calls do
    // not push the next output further away.
    bool Due(std::int64_t now, std::int64_t interval) {
        if (last != INT64_MIN && now - last < interval) return false;
        last = now;
        return true;
    }
};

}  // namespace

// --- stream time ------------------------------------------------------------------

std::int32_t _Entity::UpdateStreamTime(const Playback& clock, const StreamInfo& info) {
    // Works in two steps: the playback clock is turned into the unit of the stream, then the
    // playback mode folds that count into the stream's time range. Mode 0 skips both and pins the
    // time to 0.
    const int mode = clock.playbackMode;
    if (mode == 0) return streamTime = 0;
    // The 64-bit period in microseconds is held in two 32-bit halves, low half first. The low half
    // goes through an unsigned type so that its top bit is not spread over the high half.
    std::int64_t period = std::int64_t(std::uint32_t(info.timingValues[0])) | (std::int64_t(info.timingValues[1]) << 32);
    // A stream without a sound frame period plays at 25 frames per second.
    if (period <= 0) period = 40000;
    std::int64_t c = 0;
    // A clock that counts frames is brought to microseconds here, so the switch below can treat
    // all kinds alike. The bounds of 9.0e18 lie just inside the 64-bit range.
    if (clock.clockKind == 1) {
        const double v = double(period) * clock.accumulatedFrames;
        c = std::isfinite(v) ? std::int64_t(std::clamp(v, -9.0e18, 9.0e18)) : 0;
    } else if (clock.clockKind == 2 || clock.clockKind == 3) {
        c = clock.accumulatedTime;
    }
    // A clock at 2000000 with a period of 40000 gives 50 frames, 2000 milliseconds or 2000000
    // microseconds. Any other timing holds the count at 0.
    switch (info.timing) {
        case TIMING_FRAMES: c /= period; break;
        case TIMING_MS: c /= 1000; break;
        case TIMING_US: break;
        default: c = 0; break;
    }
    const std::int64_t first = info.time_range[0];
    // The length is at least 1, since the modes below divide by it; the subtraction is done in 64
    // bits.
    const std::int64_t d = std::max<std::int64_t>(std::int64_t{info.time_range[1]} - first, 1);
    std::int64_t t = first;
    switch (mode) {
        case 1: t = first + std::clamp<std::int64_t>(c, 0, d); break;
        // Remainders are taken without negating c: a clock may hold any 64-bit value.
        case 2: t = c >= 0 ? first + c % d : first + d + c % d; break;
        case 3: {
            // Forth and back: pass p covers [p*D, (p+1)*D); even passes run from the end.
            // The pass before zero is -1, so a negative clock's parity is its quotient's
            // flipped; taken from the quotient itself, the lowest clock does not overflow.
            const std::int64_t q = c / d;
            // With d = 100, c = 150 is pass 1 with r = 50 and gives first + 50; c = 250 is pass 2
            // and gives first + 100 - 50. For c = -30 the quotient is 0 but the pass is -1, so it
            // is odd, r is 70 and the time is first + 70.
            const bool evenPass = c < 0 ? q % 2 != 0 : q % 2 == 0;
            const std::int64_t r = std::clamp<std::int64_t>(c < 0 ? c % d + d : c % d, 0, d);
            t = evenPass ? first + d - r : first + r;
            t = std::clamp<std::int64_t>(t, first, first + d);
            break;
        }
        // An unknown mode stays at the first time of the range.
        default: break;
    }
    streamTime = std::int32_t(std::clamp<std::int64_t>(t, INT32_MIN, INT32_MAX));
    return streamTime;
}

// --- camera records ---------------------------------------------------------------

void _YQVVRenderer::_PrepareCameraScanRecord(const CameraRecord& cam, CameraScanRecord& r) {
    // The atomic exchange lets the note through once per process, whichever thread comes first.
    static std::atomic<bool> stereoNote{false};
    if (!stereoNote.exchange(true))
        LegacyLog().PutText(
            "TODO: yqvv_rend has to be checked for the correct usage of the 3 stereo-cameras:\n      - graph "
            "processing has to be done with the mid_cam\n      - final clipping, if any, has to be done with the "
            "eye-cams\n");
    r = CameraScanRecord{};
    const yq::Vec3f eye = Row(cam.view, 3);
    yq::Mat3f basis;
    basis.x = Row(cam.view, 0);
    basis.y = Row(cam.view, 1);
    basis.z = Row(cam.view, 2);
    yq::Vec3f used;
    // At 8192 units per metre the near plane lies at one millimetre and the far plane at ten
    // kilometres.
    Frustumf::FromCamera(r.frustum, used, eye, basis, 8.192f, 81920000.0f, cam.fov[0], cam.fov[1], 16.0f / 9.0f);
    r.view = cam.view;
    r.sphere[0] = cam.sphereCentre.x;
    r.sphere[1] = cam.sphereCentre.y;
    r.sphere[2] = cam.sphereCentre.z;
    r.sphere[3] = cam.sphereRadius;
    // The pointer also acts as a switch: _PrepareEntityCameras fills in the gaze fields only if it
    // is set.
    r.gaze = cam.gaze ? rv : nullptr;
    r.fov[0] = cam.fov[0];
    r.fov[1] = cam.fov[1];
    r.extra[0] = cam.extra[0];
    r.extra[1] = cam.extra[1];
    // A divisor of zero counts as 1. One that is NaN passes this test and is caught by the finite
    // checks on the quotients.
    const float dx = cam.viewportDivisor[0] != 0.0f ? cam.viewportDivisor[0] : 1.0f;
    const float dy = cam.viewportDivisor[1] != 0.0f ? cam.viewportDivisor[1] : 1.0f;
    float w = std::trunc(float(cam.viewport[0]) / dx), h = std::trunc(float(cam.viewport[1]) / dy);
    if (!std::isfinite(w)) w = 0.0f;
    if (!std::isfinite(h)) h = 0.0f;
    const float m = std::max(w, h);
    // Scales both sides by one factor so that the longer one ends up within 320 to 1920 and the
    // aspect ratio stays. A viewport of 3840 by 2160 gives k = 0.5 and 1920 by 1080; 200 by 100
    // gives k = 1.6 and 320 by 160.
    const float k = std::clamp(m, 320.0f, 1920.0f) / std::max(m, 1.0f);
    // The floor of 80 applies to each side on its own, so a very narrow or empty viewport still
    // has a usable size.
    r.viewport[0] = std::max(TruncI32(w * k), 80);
    r.viewport[1] = std::max(TruncI32(h * k), 80);
    // These neutral values hold until SetCommonParams has run.
    r.resolutionScale = 1.0f;
    r.frustumPenaltyScale = 1.0f;
    r.lodDistance = cam.lodFactor;
    if (common.commonParamsSet) {
        r.resolutionScale = float(std::max(r.viewport[0], r.viewport[1])) / 1920.0f;
        // Half of the wider field of view, kept between 7 and 80 degrees, so the sine below cannot
        // come near zero.
        const float half = std::clamp(std::max(cam.fov[0], cam.fov[1]) * 0.5f, 0.12217305f, 1.3962634f);
        // At 60 degrees the half angle has a sine of 0.5 and the first factor is 1, so a view 1920
        // wide uses lodFactor unchanged. A narrower view gets a longer distance, as it magnifies
        // what it shows.
        r.lodDistance = 0.5f / std::sin(half) * (r.resolutionScale * cam.lodFactor);
        r.frustumPenaltyScale = std::sqrt(half);
    }
    r.invLodDistance = 1.0f / std::max(r.lodDistance, 1.0f);
    r.coneCos = std::cos(common.coneAngle);
    // For the 30 degree cone this is 1 / 0.134, about 7.46. The lower bound keeps an angle of 0
    // from dividing by zero.
    r.coneFactor = 1.0f / std::max(1.0f - r.coneCos, 1e-6f);
    const yq::Vec3f toCentre = cam.sphereCentre - eye;
    const float d = std::sqrt(toCentre.x * toCentre.x + toCentre.y * toCentre.y + toCentre.z * toCentre.z);
    const float rad = cam.sphereRadius;
    const float cf = std::cos(common.fovY * 0.5f);
    // Positive while the eye is inside the sphere, zero on its surface and negative outside.
    r.sphereDist[0] = rad - d;
    r.sphereDist[1] = std::sqrt(std::max(cf * d * d - d * d + rad * rad, 0.0f)) + cf * d;
    // The reciprocal of the 4.0 that SetCommonParams stores in lodConstant, but written as a
    // literal, so a change there does not reach this value.
    r.invLodConstant = 1.0f / 4.0f;
    // A viewport size that is not positive counts as 1, which keeps the footprint division
    // defined.
    const float vw = common.viewportSize[0] > 0 ? float(common.viewportSize[0]) : 1.0f;
    const float vh = common.viewportSize[1] > 0 ? float(common.viewportSize[1]) : 1.0f;
    // The size that one pixel step covers at the distance to the sphere's surface, taken from the
    // finer axis. With a 90 degree view, a distance of 8192 and 1024 pixels it is 1 * 8192 / 1024
    // = 8.
    r.footprint = std::min(std::tan(cam.fov[0] * 0.5f) * (rad - d) / vw, std::tan(cam.fov[1] * 0.5f) * (rad - d) / vh);
    r.invFootprint = r.footprint != 0.0f ? 1.0f / r.footprint : 0.0f;
    // Footprints below one unit, including the negative ones of an eye outside the sphere, count
    // as 1 and give level 0. A footprint of 8 gives level 3.
    r.footprintLevelF = std::log2(std::max(r.footprint, 1.0f));
    r.footprintLevel = TruncI32(r.footprintLevelF);
    r.time = frameInfo.frameTime;
    r.valid = 1;
}

// --- the phase --------------------------------------------------------------------

double _YQVVRenderer::_Scan(float speed, const HotPointSettings& settings, float limit) {
    yq::YQLog::Get().StartTimer("NEW/YQVVRenderer - Scan Phase");
    {
        ExecTimeAnomalyScope scope(scanSite, "_Scan", frameInfo.frameIndex);
        render.drawStats = DrawStats{};
        render.nearDistance = 1e38f;
        render.farDistance = 0.0f;
        if (rv) rv->renderResources.tsegmMan.currentMat = -1;
        hotPointSettings = settings;
        const yq::Vec3f p = Row(viewCameraWorld, 3);
        yq::Vec3f centre = p;
        float radius = 0.0f;
        // With the hot point disabled it is the camera position with a radius of 0.
        if (settings.enabled != 0) {
            const yq::Vec3f f = Row(viewCameraWorld, 2);
            float d = settings.lookAhead * speed;
            // A negative limit means that there is none. The distance is in metres up to here and
            // is then converted to units.
            if (limit >= 0.0f) d = std::min(d, limit);
            d *= 8192.0f;
            // Row 2 points backwards, so a lies d ahead of the camera along its view direction.
            const yq::Vec3f a = p - f * d;
            // A blend of 1 gives m = 1, which puts the centre on the camera with radius d. Smaller
            // values move the centre back behind the camera and enlarge the radius, while the
            // sphere still passes through a. The added 0.05 keeps a blend of 0 finite, at m = 21.
            const float m = 1.05f / (settings.blend + 0.05f);
            centre = a + (p - a) * m;
            const yq::Vec3f ac = a - centre;
            radius = std::sqrt(ac.x * ac.x + ac.y * ac.y + ac.z * ac.z);
        }
        hotPoint.centre = centre;
        hotPoint.radius = radius;
        hotPoint.icentre[0] = TruncI32(centre.x);
        hotPoint.icentre[1] = TruncI32(centre.y);
        hotPoint.icentre[2] = TruncI32(centre.z);
        hotPoint.iradius = TruncI32(radius);

        // Entry 0 is the current frame and 1 to 3 are the frames before it. Copying from the
        // oldest down keeps each frame from being overwritten before it has moved on.
        for (int t = 3; t > 0; --t)
            std::copy(std::begin(camScan[t - 1]), std::end(camScan[t - 1]), std::begin(camScan[t]));
        scanCamMask = 0;
        static RateLimit badCameraReport;
        for (int i = 0; i < kSlotCount; ++i) {
            const CameraRecord& cam = cameras.cam[i];
            camScan[0][i] = CameraScanRecord{};
            // A camera whose low state byte is zero is not in use and keeps the blank record
            // written just before.
            if ((cam.state & 0xffu) == 0) continue;
            // Cameras reach a server from peers: one that is not finite takes no part.
            bool finite = std::isfinite(cam.fov[0]) && std::isfinite(cam.fov[1]) && std::isfinite(cam.lodFactor);
            for (int r = 0; r < 4; ++r) finite = finite && Finite(Row(cam.view, r));
            if (!finite) {
                // One limiter serves all cameras, so at most one such warning appears in five
                // seconds.
                if (badCameraReport.Due(yq::SteadyNowUs(), 5'000'000)) {
                    LegacyLog()
                        .PutColor(TLogColor::LightYellow)
                        .PutText("Warning: _YQVVRenderer::_Scan: Camera #")
                        .PutInt(i)
                        .PutText(" has non-finite values - left out of this frame's scan.\n")
                        .PutColor(TLogColor::Grey);
                    YQ_LOG_WARN("_YQVVRenderer::_Scan: Camera #{} has non-finite values - left out of this frame's scan",
                                i);
                }
                continue;
            }
            _PrepareCameraScanRecord(cam, camScan[0][i]);
            // Every usable camera gets a record, but only an active one gets a bit in the mask. A
            // set bit therefore implies a record prepared in this frame, which
            // _PrepareEntityCameras relies on.
            if (cameras.active_cam_mask >> i & 1u) scanCamMask |= std::uint64_t{1} << i;
        }
        // Bubbles are moved before the graphs are scanned, so the bubble test of each entity sees
        // this frame's positions.
        if (streaming.server) {
            _UpdateBubbleMotion(yq::SteadyNowUs());
            SyncSourceInfos();
            SyncEntityInfos();
            SyncEntityTransforms(false, true);
            SyncEntityDynamics(false);
        }
        ReviewClientsMarksSyncing();
        lastScannedGraphs = ScanGraphs();
    }
    return yq::YQLog::Get().StopTimer("NEW/YQVVRenderer - Scan Phase");
}

// Visits the entities by id, tolerating gaps, and returns how many were handed to _ScanEntity.
// Those which that function leaves early, such as hidden ones, are counted too.
std::int32_t _YQVVRenderer::ScanGraphs() {
    std::int32_t scanned = 0;
    if (!std::exchange(nodeSizeNoted, true))
        LegacyLog()
            .PutText("Node graph: node-size=")
            .PutUInt(std::uint32_t(sizeof(_RendYQVVGraphNode)))
            .PutText(" bytes.\n");
    static RateLimit healthReport;
    for (std::int32_t id = 0; id < entityIds_.Length(); ++id) {
        _Entity* e = GetEntity(id);
        if (!e) continue;
        _Source* s = GetSource(e->sourceIndex);
        // A database source is readable once its collection has a current layer; a
        // collection that lost it (released, or not set up yet) is skipped, not read.
        const bool healthy = s && (s->coder || (s->collection && s->collection->CurrentLayer()));
        if (!healthy) {
            // The counter rises for every skipped entity, while the report below is limited to one
            // in three seconds for all of them together.
            ++scanStats.skippedEntities;
            if (healthReport.Due(yq::SteadyNowUs(), 3'000'000)) {
                TLogStream& log = LegacyLog();
                log.PutColor(TLogColor::LightRed)
                    .PutText("Error: _YQVVRenderer::ScanGraphs: Source #")
                    .PutInt(e->sourceIndex)
                    .PutText(" of entity #")
                    .PutInt(id)
                    .PutText(" is not in a good shape - was it released recently? Source coder=");
                // The source itself may be gone, in which case none of its fields can be printed.
                if (s) {
                    const void* coder = s->coder;
                    const void* coll = s->collection;
                    const void* layer = s->collection ? s->collection->CurrentLayer() : nullptr;
                    const bool scheme = s->collection && s->collection->LayerEntryCount() > 0;
                    log.PutText(TFmt::Hex(&coder, 8, 16, false))
                        .PutText(" collection=")
                        .PutInt(s->collectionIndex)
                        .PutText(" is_atlas=")
                        .PutText(s->isAtlasSource ? "Yes" : "No")
                        .PutText(" vscheme=")
                        .PutText(scheme ? "Valid" : "Invalid")
                        .PutText(" lman=")
                        .PutText(TFmt::Hex(&coll, 8, 16, false))
                        .PutText(" vLay=")
                        .PutText(TFmt::Hex(&layer, 8, 16, false));
                } else {
                    log.PutText("<error> collection=<error> is_atlas=<error> vscheme=<error> lman=<error> vLay=<error>");
                }
                log.PutText("\n").PutColor(TLogColor::Grey);
            }
            continue;
        }
        const std::int64_t start = yq::SteadyNowUs();
        _ScanEntity(*e, *s);
        // The cost is kept in 16 bits and saturates at 65535 microseconds instead of wrapping
        // round to a small number.
        e->scanCostUs = std::uint16_t(std::clamp<std::int64_t>(yq::SteadyNowUs() - start, 0, 65535));
        ++scanned;
    }
    return scanned;
}

// Combines the boxes that the caller asks for. If only one of them is usable it is returned alone;
// if both are, the result is their intersection. An unknown entity gives an empty box.
AABBi _YQVVRenderer::_GetEntityBox(std::int32_t id, bool useEntityBox, bool useSourceBox) {
    AABBi b = AABBi::Empty();
    _Entity* e = GetEntity(id);
    if (!e) return b;
    if (useEntityBox) b = e->aabb;
    const _Source* s = GetSource(e->sourceIndex);
    if (useSourceBox && s && !s->streamInfo.AABBDC.IsEmpty()) {
        if (b.IsEmpty()) {
            b = s->streamInfo.AABBDC;
        } else {
            b = IntersectAabbi(b, s->streamInfo.AABBDC);
            // Boxes that are apart or only touch have no volume in common and count as empty:
            // 0..100 with 100..200 gives a zero edge. With 50..200 the result would be 50..100.
            for (int a = 0; a < 3; ++a)
                if (b.max[a] <= b.min[a]) return AABBi::Empty();
        }
    }
    return b;
}

// Converts each scanned camera into the entity's own space and stores it beside the root cells, so
// nodes can be tested without transforming them. The returned box holds the camera positions in
// world space and stays empty if no camera is scanned.
AABBi _YQVVRenderer::_PrepareEntityCameras(_Entity& e) {
    AABBi box = AABBi::Empty();
    if (!e.rootCells) return box;
    const bool transformed = e.entityTransform.kind != TTransform::kIdentity;
    const yq::Mat4f m = e.entityTransform.GetMatrix();
    const yq::Mat4f inv = transformed ? m.GetInverted() : yq::Mat4f{};
    // The scale applied to the sphere radius below. It is read from the first row only, so it
    // stands for all axes under uniform scaling: an entity enlarged by 2 has inverse rows of
    // length 0.5, which halves the radius.
    const float invRowLen = std::sqrt(inv(0, 0) * inv(0, 0) + inv(0, 1) * inv(0, 1) + inv(0, 2) * inv(0, 2));
    // Clearing the lowest set bit on each turn visits just the scanned cameras, in rising order.
    for (std::uint64_t mask = scanCamMask; mask; mask &= mask - 1) {
        const int t = std::countr_zero(mask);
        const CameraRecord& cam = cameras.cam[t];
        const CameraScanRecord& r = camScan[0][t];
        EntityCameraRecord& k = e.rootCells->cams[t];
        const yq::Vec3f world = Row(cam.view, 3);
        const yq::Vec3f local = inv.TransformPoint(world);
        for (int a = 0; a < 3; ++a) k.position[a] = TruncI32((&local.x)[a]);
        k.viewDir = inv.TransformDirection(Row(cam.view, 2) * -1.0f);
        yq::Vec4f in[6];
        for (int p = 0; p < 6; ++p)
            in[p] = yq::Vec4f(r.frustum.planes[p].n.x, r.frustum.planes[p].n.y, r.frustum.planes[p].n.z,
                              r.frustum.planes[p].d);
        if (transformed) TransformBoxPlanes(in, k.planes, inv);
        else std::copy(std::begin(in), std::end(in), std::begin(k.planes));
        for (yq::Vec4f& p : k.planes) {
            const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            // The negated comparison also catches a NaN length. Such a plane is replaced by a
            // fixed one instead of being divided by a length near zero.
            if (!(len >= 1e-5f)) p = yq::Vec4f(0, 1, 0, 0);
            else p = yq::Vec4f(p.x / len, p.y / len, p.z / len, p.w / len);
        }
        k.zero = yq::Vec3f{};
        if (r.gaze) {
            k.gazeOrigin = local;
            k.gazeDir = k.viewDir;
        }
        const yq::Vec3f sc = inv.TransformPoint(cam.sphereCentre);
        for (int a = 0; a < 3; ++a) k.sphereCentre[a] = TruncI32((&sc.x)[a]);
        k.sphereRadius = TruncI32(cam.sphereRadius * (transformed ? invRowLen : 1.0f));
        k.transformed = transformed ? 1 : 0;
        k.valid = 1;
        for (int a = 0; a < 3; ++a) {
            const std::int32_t v = TruncI32((&world.x)[a]);
            box.min[a] = std::min(box.min[a], v);
            box.max[a] = std::max(box.max[a], v);
        }
    }
    return box;
}

// Decides where the root grid goes. If the entity's box fits into the grid, the grid is centred on
// the box and does not depend on the camera; otherwise it follows the camera position.
void _YQVVRenderer::Prerender(std::int32_t id, const std::int32_t camPos[3], const AABBi& camBox) {
    _Entity* e = GetEntity(id);
    if (!e) return;
    const AABBi b = _GetEntityBox(id, true, true);
    if (!b.IsEmpty()) {
        // The mask keeps the shift below 32, and the 64-bit type holds even the largest result.
        const std::int64_t s = std::int64_t{1} << (e->rootNodeSdp & 31);
        std::int64_t lo[3], hi[3], largest = 0;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::int64_t{b.min[a]} & -s;
            hi[a] = (std::int64_t{b.max[a]} + s - 1) & -s;
            largest = std::max(largest, hi[a] - lo[a]);
        }
        // The grid spans eight nodes per axis. With s = 8192 a box from -100 to 50000 snaps to
        // -8192..57344, which is 65536 and just fits; its centre is then 24576.
        if (largest <= 8 * s) {
            std::int32_t centre[3];
            for (int a = 0; a < 3; ++a) centre[a] = std::int32_t(std::clamp<std::int64_t>((lo[a] + hi[a]) >> 1, INT32_MIN, INT32_MAX));
            UpdateEntityRootPosByPoint(id, centre, true);
            return;
        }
    }
    // Without a camera there is nothing to follow: the grid stays where it is.
    if (camBox.IsEmpty()) return;
    UpdateEntityRootPosByPoint(id, camPos, false);
    const AABBi& r = e->rootAabb;
    bool inside = !r.IsEmpty();
    for (int a = 0; a < 3 && inside; ++a)
        inside = r.min[a] <= camBox.min[a] && camBox.min[a] < r.max[a] && r.min[a] <= camBox.max[a] &&
                 camBox.max[a] < r.max[a];
    if (inside) return;
    // Only the first occurrence and every 2000th after it are logged, as this can happen on each
    // scan.
    if (hotVolumeOutsideRoots++ % 2000 != 0) return;
    LegacyLog()
        .PutText("Warning: _YQVVRenderer::Prerender: Hot volume extends beyond volume covered by root nodes!\n")
        .PutText(("         root_aabb_dc_m=" + AabbToText(r, true, "..") + "\n").c_str())
        .PutText(("         all_cam_pos_aabb_wc=" + AabbToText(camBox, false, "..") + "\n").c_str())
        .PutText(("         all_cam_pos_aabb_wc[m]=" + AabbToText(camBox, true, "..") + "\n").c_str());
}

// Advances the entity's clock, places its root grid and passes each root node that overlaps the
// box on to the LOD decision. The clock comes before the visibility test, so a hidden entity goes
// on playing. The grid can be lost on the way, hence the repeated checks of rootCells.
void _YQVVRenderer::_ScanEntity(_Entity& e, _Source& s) {
    e.scanRootCells = 0;
    e.scanNodes = 0;
    Playback& clock = e.playback;
    const bool paused = (clock.flags & 1u) != 0;
    if (clock.clockKind == 2 || clock.clockKind == 3) {
        // A negative lastClock means that the clock has not been read yet; the first scan then
        // only records the time and adds nothing.
        if (clock.lastClock >= 0 && frameInfo.frameTime >= 0) {
            const float grow = paused ? 0.0f : float(double(frameInfo.frameTime) - double(clock.lastClock)) * clock.speed;
            // Saturating: clocks may be set to any value.
            if (std::isfinite(grow))
                clock.accumulatedTime =
                    std::int64_t(std::clamp(double(clock.accumulatedTime) + double(grow), -9.0e18, 9.0e18));
        }
        // Recorded while paused as well, so that resuming does not add the whole pause at once.
        clock.lastClock = frameInfo.frameTime;
    } else if (clock.clockKind == 1) {
        if (clock.lastFrame >= 0.0) {
            const double grow = paused ? 0.0 : (double(frameInfo.frameIndex) - clock.lastFrame) * double(clock.speed);
            if (std::isfinite(grow)) clock.accumulatedFrames += grow;
        }
        clock.lastFrame = double(frameInfo.frameIndex);
    }
    e.UpdateStreamTime(clock, s.streamInfo);

    const bool visible = (e.entityFlags & _Entity::kGlobalVisibility) != 0;
    // The first scan after hiding still runs in full and sets the flag below; from the second on
    // the entity is skipped here. Becoming visible clears the flag again.
    if (!visible && (e.flags & _Entity::kScanFlag)) {
        ++scanStats.hiddenSkips;
        return;
    }
    e.flags = visible ? (e.flags & ~_Entity::kScanFlag) : (e.flags | _Entity::kScanFlag);

    // A grid whose move could not allocate its root nodes is prepared again here.
    if (e.rootRetry && !e.rootCells) {
        const AABBi b = _GetEntityBox(e.id, true, true);
        // The grid is placed round the centre of the box, else at the first scanned camera, else
        // at the origin.
        std::int32_t point[3] = {0, 0, 0};
        const int first = FirstSetBit(scanCamMask);
        for (int a = 0; a < 3; ++a) {
            if (!b.IsEmpty()) point[a] = std::int32_t((std::int64_t{b.min[a]} + b.max[a]) >> 1);
            else if (first >= 0) point[a] = TruncI32(cameras.cam[first].view(3, a));
        }
        // Cleared before the call, because clearing it afterwards would wipe out a retry requested
        // during the call.
        e.rootRetry = 0;
        _PrepareRoot(e.id, point, e.rootRetryHint);
    }
    if (e.rootAabb.IsEmpty() || !e.rootCells) return;

    const AABBi b = _GetEntityBox(e.id, true, true);
    const bool bValid = !b.IsEmpty();
    const AABBi camBox = _PrepareEntityCameras(e);
    // Without a scanned camera this stays at the origin, but the camera box is then empty too and
    // Prerender returns before it follows the point.
    std::int32_t camPos[3] = {0, 0, 0};
    if (const int first = FirstSetBit(scanCamMask); first >= 0)
        for (int a = 0; a < 3; ++a) camPos[a] = e.rootCells->cams[first].position[a];
    Prerender(e.id, camPos, camBox);
    // Moving the grid can leave the entity without root nodes, so the check has to be repeated.
    if (!e.rootCells || e.rootAabb.IsEmpty()) return;

    // Both limiters are shared by all entities and run on frame time in milliseconds, so 15000 is
    // 15 seconds of it.
    static RateLimit vvBox, dbBox;
    const std::int64_t nowMs = frameInfo.frameTime >= 0 ? frameInfo.frameTime / 1000 : 0;
    if (s.coder && !bValid) {
        if (vvBox.Due(nowMs, 15000)) {
            YQ_LOG_WARN("VV entity {} has invalid stream-info AABB -> skipping for now", e.id);
            LegacyLog()
                .PutColor(TLogColor::LightRed)
                .PutText("VV entity ")
                .PutInt(e.id)
                .PutText(" has invalid stream-info AABB -> skipping for now\n")
                .PutColor(TLogColor::Grey);
        }
        return;
    }
    // A database entity is judged by its own box alone. If that box has no volume in common with
    // the source's box, the scan goes on with the root box and without the overlap test.
    if (!s.coder && e.aabb.IsEmpty()) {
        if (dbBox.Due(nowMs, 15000)) {
            YQ_LOG_WARN("Voxel DB entity {} has invalid AABB -> skipping for now", e.id);
            LegacyLog()
                .PutColor(TLogColor::LightRed)
                .PutText("Voxel DB entity ")
                .PutInt(e.id)
                .PutText(" has invalid AABB -> skipping for now\n")
                .PutColor(TLogColor::Grey);
        }
        return;
    }
    const yq::Mat4f m = e.entityTransform.GetMatrix();
    // The edge of a root node before the transform; the row lengths below add the scale of each
    // axis. An exponent of 13 under a scale of 2 gives 16384.
    const float size = std::ldexp(1.0f, e.rootNodeSdp & 31);
    yq::Vec3f edges;
    for (int a = 0; a < 3; ++a) {
        const yq::Vec3f r = Row(m, a);
        (&edges.x)[a] = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z) * size;
    }
    const OBox entityBox = OBox::FromAabbi(bValid ? b : e.rootAabb, m);
    // Evaluated once for the whole entity, and the same mask goes to all of its root nodes.
    const std::uint64_t bubbles = EvaluatePlayerLODPriorityBubbles(e, entityBox);
    const ScanContext ctx{&e, &s};
    for (RootCell& cell : e.rootCells->cells) {
        ++e.scanRootCells;
        _RendYQVVGraphNode* root = cell.node;
        if (!root) continue;
        // The comparisons are strict, so a cell that merely touches the box does not count as
        // overlapping. Without a valid box every cell is handled.
        bool overlap = true;
        if (bValid)
            for (int a = 0; a < 3; ++a)
                overlap = overlap && cell.box.min[a] < b.max[a] && b.min[a] < cell.box.max[a];
        if (!overlap) {
            // A root outside the box is marked empty in all eight octants and not handled any
            // further.
            root->setOctEmpty(0xFFu);
            continue;
        }
        const yq::Vec3f origin =
            m.TransformPoint(yq::Vec3f(float(root->pos[0]), float(root->pos[1]), float(root->pos[2])));
        const OBox w = OBox::Set(origin, entityBox.axis, edges);
        _HandleCleanupAction(root, cell.box, w, ctx, 0, bubbles);
        // The call may drop the grid that this loop runs over, so the loop must be left before it
        // touches the next cell.
        if (!e.rootCells) return;
    }
}

// --- bubbles ----------------------------------------------------------------------

std::uint64_t _YQVVRenderer::EvaluatePlayerLODPriorityBubbles(const _Entity& e, const OBox& box) {
    (void)e;
    std::uint64_t mask = 0;
    if (streaming.client) {
        const std::uint64_t active = scanCamMask;
        const int lowest = FirstSetBit(active);
        const bool zeroFirst = lowest == 0;
        // Also true for an empty mask, which is still reported because camera 0 is then missing.
        const bool single = (active & ~std::uint64_t{1}) == 0;
        if (!zeroFirst || !single) {
            static RateLimit report;
            if (report.Due(yq::SteadyNowUs(), 5'000'000)) {
                // For cameras 0 and 2 this names 2. The report changes nothing in the result,
                // which is worked out below in any case.
                const int unexpected = FirstSetBitFrom(active, 1);
                YQ_LOG_ERROR("_YQVVRenderer::EvaluatePlayerLODPriorityBubbles: On this client there should be only a "
                             "single (0th) camera - the 0th cam:{}, is single:{}, unexpected cam:{}",
                             zeroFirst, single, unexpected);
                LegacyLog()
                    .PutColor(TLogColor::LightRed)
                    .PutText("Error: _YQVVRenderer::EvaluatePlayerLODPriorityBubbles: On this client there should be "
                             "only a single (0th) camera - the 0th cam:")
                    .PutText(zeroFirst ? "Yes" : "No")
                    .PutText(", is single:")
                    .PutText(single ? "Yes" : "No")
                    .PutText(", unexpected cam:")
                    .PutInt(unexpected)
                    .PutText("\n")
                    .PutColor(TLogColor::Grey);
            }
        }
        if (playerBubbles[0].count > 0 && playerBubbles[0].FindShape(box) >= 0) mask |= 1u;
        return mask;
    }
    for (int i = 0; i < kSlotCount; ++i) {
        const ClientSlot& slot = streaming.slots[i];
        // Slots without a client, those in stream state 3 and those without shapes add no bit.
        if (slot.clientId < 0 || slot.streamState == 3 || playerBubbles[i].count <= 0) continue;
        if (playerBubbles[i].FindShape(box) >= 0) mask |= std::uint64_t{1} << i;
    }
    return mask;
}

// Moves each shape by its velocity and then slows it down, using the time since that bubble was
// last updated. It does nothing unless this is a server.
void _YQVVRenderer::_UpdateBubbleMotion(std::int64_t nowUs) {
    if (!streaming.server) return;
    for (LodPriorityBubbleSystem::PlayerBubble& b : playerBubbles) {
        const double dt = (double(nowUs) - double(b.timeUs)) * 1e-6; // any two clock values: no integer overflow
        // The count is limited to the array size before it is used as a loop bound.
        const int n = std::clamp(b.count, 0, LodPriorityBubbleSystem::PlayerBubble::kMaxShapes);
        for (int i = 0; i < n; ++i) {
            LodPriorityBubbleSystem::PlayerBubble::Shape& s = b.shapes[i];
            // A shape whose velocity is not finite stops where it is.
            if (!Finite(s.velocity) || !Finite(s.damped)) {
                s.velocity = yq::Vec3f{};
                s.damped = yq::Vec3f{};
                continue;
            }
            // Velocities are in metres per second: 2 over half a second moves the shape by 8192
            // units.
            const yq::Vec3f moved = s.capsule.o + s.velocity * float(8192.0 * dt);
            // If the step overflows, the shape keeps its last finite position.
            if (Finite(moved)) s.capsule.o = moved;
            // Damping is the share of speed lost per second, raised to the elapsed time so that
            // the result does not depend on the frame rate: 0.5 over two seconds leaves 0.25. A
            // damping above 1 can give NaN here, and the velocity then stays as it is.
            const double f = std::pow(1.0 - double(s.damping), dt);
            if (std::isfinite(f)) {
                s.velocity = s.velocity * float(f);
                s.damped = s.damped * float(f);
            }
        }
        // Set after the loop, as all shapes of a bubble share one time step. It also advances for
        // a bubble without shapes, so one added later does not jump by the idle time.
        b.timeUs = nowUs;
    }
}

}  // namespace YQRendVolume
