// The render object's smaller per-frame duties: the bridge between the developer UI's
// named values and the voxel renderer's settings, the streaming check-up, the client's
// statistics report and the player's level-of-detail priority bubble.
#include "Studio/Korvane/VArezedObject.h"
#include "Studio/Render/VRDevice.h"
#include "Render/Renderer.h"
#include "Core/Script/FrameClock.h"
#include "Core/Thread/AppTime.h"

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "game_core/kqStreaming.h"
#include "kqRendScene/VolumeVideoStreams.h"
#include "kqRendScene/kqRendYQVV/IntBoxes.h"
#include "kq_t/KqTimer.h"
#include "kq_t/TFmt.h"
#include "kq_t/TLogStream.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace yq::studio {

namespace {

// The upper bound is the largest float below 2^31: 2147483647 has no float form and would round up
// to 2^31, which the cast cannot hold. So 3.9 gives 3, -3.9 gives -3, and 1e12 gives 2147483520. A
// NaN or an infinity gives 0.
std::int32_t Trunc(float v) {
    if (!std::isfinite(v))
        return 0;
    return std::int32_t(std::clamp(v, -2147483648.0f, 2147483520.0f));
}

// A reciprocal that stays finite for a value near zero.
float SafeInverse(float v) { return 1.0f / (std::fabs(v) < 1e-10f ? 1.0f : v); }

} // namespace

// ---- settings from the UI ------------------------------------------------------------

void VArezedObject::UpdateSettingsFromUi() {
    YQLog& log = YQLog::Get();
    RendVars& rv = rendVars;
    VoxelUiSettings& ui = uiSettings;
    // Shared by the change tests below through the lambda, so it holds the value of the key asked
    // last. Read it inside the branch of the call that filled it.
    float v = 0.0f;
    auto changed = [&](const char* key, float current) { return log.GetValueIfChanged(key, current, v); };

    changed("Dev/RendVol/Quailty Predef", 3.0f);
    // The UI record keeps the value with its fraction while both renderer entries take the whole
    // part: 2.7 stays 2.7 in the record and becomes 2 in the two levels.
    if (changed("Dev/RendVol/Detail Level", float(rv.detailLevel[0]))) {
        ui.detailLevel = v;
        rv.detailLevel[0] = rv.detailLevel[1] = Trunc(v);
    }
    if (changed("Dev/RendVol/LOD debug mode", float(rv.lodColMode)))
        rv.lodColMode = Trunc(v);
    if (changed("Dev/RendVol/LOD debug col amount", rv.lodColAmount))
        rv.lodColAmount = v;
    if (changed("Dev/RendVol/Lit Faces Mode", float(ui.litFacesMode)))
        ui.litFacesMode = Trunc(v);
    // With a geometry capability of 0, compiling is switched on whatever the hint says. Otherwise
    // this key leaves the compile flag as it was.
    if (changed("Dev/RendVol/Geom Buffer Hint", ui.geomBufferHint ? 1.0f : 0.0f)) {
        ui.geomBufferHint = v > 0.0f;
        ui.geomCompile = ui.geomCompile || ui.geomCapability == 0;
    }
    // Runs after the hint key, so the current value passed here already includes a change made
    // just above. A positive value switches the hint on and compiling off, except that a
    // capability of 0 keeps compiling on. Zero or less switches compiling on and leaves the hint
    // alone.
    if (changed("Dev/RendVol/Geom Compile VA", ui.geomBufferHint ? 1.0f : 0.0f)) {
        ui.geomBufferHint = ui.geomBufferHint || v > 0.0f;
        ui.geomCompile = v <= 0.0f || ui.geomCapability == 0;
    }
    if (changed("Dev/RendVol/Motion Blur FrmCnt", float(std::max(ui.motionBlurFrames, 1))))
        ui.motionBlurFrames = Trunc(v);
    // Bit 1 of the quality word is the perspective quality, bit 0 the texel quality. Each key
    // replaces its own bit and keeps the rest. Just the lowest bit of the entered number counts,
    // so 3 acts as 1 and 2 acts as 0.
    if (changed("Dev/RendVol/Perspective Quality", float((ui.qualityFlags >> 1) & 1u)))
        ui.qualityFlags = (ui.qualityFlags & ~2u) | ((std::uint32_t(Trunc(v)) & 1u) << 1);
    if (changed("Dev/RendVol/Texel Quality", float(ui.qualityFlags & 1u)))
        ui.qualityFlags = (ui.qualityFlags & ~1u) | (std::uint32_t(Trunc(v)) & 1u);
    if (changed("Dev/RendVol/Quad Const Col Dim", float(ui.quadConstColDim)))
        ui.quadConstColDim = Trunc(v);
    if (changed("Dev/RendVol/Semi Dyn AO", float(ui.semiDynAO)))
        ui.semiDynAO = Trunc(v);
    if (changed("Dev/RendVol/Semi Dyn AO dbg", float(ui.semiDynAODebug)))
        ui.semiDynAODebug = Trunc(v);
    // Read outright on each call, without a change test. The milliseconds are cut to a whole
    // number before scaling, so 2.7 gives 2000 microseconds. Widening to 64 bits before the
    // multiplication keeps the largest value from overflowing.
    raPrepareWindowUs = std::int64_t(Trunc(log.GetValue("DevRend/RAPrepareMs", 0.0f))) * 1000;
    raCompileNodesMax = Trunc(log.GetValue("DevRend/RACompileNodesMax", 0.0f));
    if (changed("DevRend/Reload Geometry", 0.0f)) {
        // The key works as a push button: writing 0 back releases it, so one press gives one
        // reload and the next press counts as a change again.
        log.SetValue("DevRend/Reload Geometry", 0.0f);
        ui.geometryReload = true;
        const std::uint64_t masks[2] = {~0ull, ~0ull};
        AABBi box;
        // The box reaches 1024 * 8192 = 8388608 world units either way from the origin on each
        // axis, and both mask words have all their bits set.
        box.min[0] = box.min[1] = box.min[2] = -8388608;
        box.max[0] = box.max[1] = box.max[2] = 8388608;
        renderer.InvalidateData(box, 0, masks, 3, false);
        ++ui.reloads;
    }
    // The UI holds the plane distances in units of 8192 world units, so 0.5 is stored as 4096. A
    // value that is not finite is dropped, since it would spread into the cached reciprocals.
    if (changed("DevRend/Z-Near", rv.zNear / 8192.0f) && std::isfinite(v)) {
        rv.zNear = v * 8192.0f;
        rv.zNearInv = SafeInverse(rv.zNear);
        // The range reciprocal depends on both planes, so either key has to renew it. When both
        // change in one call, the far plane's branch computes it again from the two new values.
        // Equal planes give a range of 0, for which SafeInverse returns 1.
        rv.zRangeInv = SafeInverse(rv.zFar - rv.zNear);
    }
    if (changed("DevRend/Z-Far", rv.zFar / 8192.0f) && std::isfinite(v)) {
        rv.zFar = v * 8192.0f;
        rv.zFarInv = SafeInverse(rv.zFar);
        rv.zRangeInv = SafeInverse(rv.zFar - rv.zNear);
    }
    // Published for display and not read back here. A viewport height below 1 counts as 1, so the
    // division has no zero divisor.
    log.SetValue("DevRend/Aspect Ratio", float(viewport->width) / float(std::max(viewport->height, 1)));
    // The stereo mode is the low two bits of the view mode word; the other bits survive. An
    // entered 5 is stored as 1.
    if (changed("DevRend/Stereo Mode", float(rv.viewModeWord & 3u)))
        rv.viewModeWord = (rv.viewModeWord & ~3u) | (std::uint32_t(Trunc(v)) & 3u);
    // Must come before the preset is selected below, so that the keys which follow edit the preset
    // of the mode just chosen and not that of the previous one.
    if (changed("DevRend/Fove/Predef", float(rv.foveatedMode)))
        rv.foveatedMode = Trunc(v);
    // A preset index outside 0..3 (scripts write the key freely) means foveation off:
    // no preset is read or written through it.
    if (FoveationPreset* preset = const_cast<FoveationPreset*>(rv.SelectedPreset())) {
        // Replaces one two-bit field of the preset flags. With shift 2 and a value of 2, bits 2
        // and 3 are cleared and then bit 3 is set. A value outside 0 to 3 keeps its low two bits,
        // so 7 is stored as 3.
        auto bits = [&](const char* key, int shift) {
            if (changed(key, float((preset->flags >> shift) & 3u)))
                preset->flags = (preset->flags & ~(3u << shift)) | ((std::uint32_t(Trunc(v)) & 3u) << shift);
        };
        bits("DevRend/Fove/Mode", 0);
        bits("DevRend/Fove/Gaze Ray Dir", 2);
        bits("DevRend/Fove/Blur Mode", 4);
        // The position of a key here is its index in the preset's values, so the order of the
        // names must follow that array.
        const char* keys[5] = {"DevRend/Fove/Area[%w]", "DevRend/Fove/Periphery Bias", "DevRend/Fove/Periphery d-LOD",
                               "DevRend/Fove/Map Samples", "DevRend/Fove/Map Density Pow"};
        for (int i = 0; i < 5; ++i)
            if (changed(keys[i], preset->values[i]))
                preset->values[i] = v;
    }
    // Shows the covered share as a percentage: 1 of 4 gives 25. The floor of 0.001 avoids dividing
    // by a total of zero, and the returned flag is not used because the figure is an output.
    changed("DevRend/Fove/DoF Coverage", 100.0f * ui.foveCovered / std::max(ui.foveTotal, 0.001f));
    if (changed("DevRend/Fove/Debug Mode", (rv.foveDebugMode & 7u) != 0 ? 1.0f : 0.0f))
        rv.foveDebugMode = (rv.foveDebugMode & ~7u) | (std::uint32_t(Trunc(v)) & 7u);

    // Gaze ray, only with a VR device. The ray starts at the camera (the renderer's
    // record, in whole world units) and looks along the view's forward axis, or where
    // the headset's eye tracker says the eyes look when it has a valid gaze.
    if (vrDevice) {
        // Selected again because the pointer above is scoped to its own branch. No gaze sample is
        // taken when the mode in bits 0 and 1 is 0, and bits 2 and 3 choose the source of the
        // direction.
        const FoveationPreset* preset = rv.SelectedPreset();
        if (preset && (preset->flags & 3u) != 0) {
            const std::uint32_t source = (preset->flags >> 2) & 3u;
            if (source == 1 || source == 3) {
                // One flag for the whole process and for both sources, so the warning appears once
                // and not on each frame. The sample is still taken, with the view's forward axis
                // as its direction.
                static bool warned = false;
                if (!warned) {
                    warned = true;
                    YQ_LOG_WARN("foveated mode '{}' not handled", source == 1 ? "Mouse" : "invalid");
                }
            }
            GazeSample s;
            std::int32_t at[3];
            YQRendVolume::UnbiasInt3(renderer.cameras.cam[0].biasedPosition, at);
            s.origin = Vec3f(float(at[0]), float(at[1]), float(at[2]));
            const Mat4f view = ViewCameraMatrix();
            // The z row of the view points backwards, hence the negation. This direction stands
            // unless source 2 finds a valid eye gaze below.
            s.direction = Vec3f(-view.z.x, -view.z.y, -view.z.z);
            if (source == 2 && vrDevice->IsFeatureSupported(std::int32_t(VRFeature::EyeTracking))) {
                const VRTrackedPose& gaze = vrDevice->GetEyeGazePose();
                if (gaze.valid)
                    s.direction = Vec3f(-gaze.matrix.z.x, -gaze.matrix.z.y, -gaze.matrix.z.z);
            }
            // The view camera's far distance is the fallback. When the render context has views,
            // the far plane of the first one replaces it, multiplied by 8192 to get world units.
            s.distance = viewCamera.zFar;
            if (render::PreRender* ctx = GetContext(); ctx && !ctx->CurrentViews().empty())
                s.distance = ctx->CurrentViews().front().projectionParameters.GetFarPlane() * 8192.0f;
            // Newest first: the older samples move from the back, since copying in the other order
            // would put the same sample in two places. The count stops at 3, the number of samples
            // kept.
            gazeSamples[2] = gazeSamples[1];
            gazeSamples[1] = gazeSamples[0];
            gazeSamples[0] = s;
            gazeSampleCount = std::min(gazeSampleCount + 1, 3);
        }
    }

    changed("DevRend/YQVV/Playback speed", 100.0f);
    changed("DevRend/YQVV/Paused", 0.0f);
    if (changed("DevRend/YQVV/Debug Mask", float(ui.debugMask)))
        ui.debugMask = std::uint32_t(Trunc(v));
    // "Frame Idx" shows the frame index, which moves every frame: a value other than the
    // one published last was written by a script or the UI. A value a script writes may
    // be anything; only a whole number the index can hold is taken.
    if (changed("Frame Idx", publishedFrameIdx) && std::isfinite(v) && std::fabs(v) < 9.0e18f)
        frameIndex = std::int64_t(v);
    // The index is compared in the form it was published in. A float cannot hold each integer
    // above 2^24 (16777217 becomes 16777216), so a test against the index itself could take
    // rounding for a script's write. Updating this after a script's value was accepted keeps that
    // value from being taken again.
    publishedFrameIdx = float(frameIndex);
    log.SetValue("Frame Idx", publishedFrameIdx);
    // This switch and the two after it count exactly 1 as on; 2 or 0.5 switches them off, unlike
    // the geometry hint, which takes any positive value.
    if (changed("Dev/RAPrep/ShowNodePrioListSizes", ui.showNodePrioListSizes ? 1.0f : 0.0f))
        ui.showNodePrioListSizes = v == 1.0f;
    if (changed("Dev/RAPrep/DepthBucketAffinityColor", ui.depthBucketAffinityColor ? 1.0f : 0.0f))
        ui.depthBucketAffinityColor = v == 1.0f;
    if (changed("Dev/RAPrep/ShowShadowMapsFrustums", ui.showShadowMapsFrustums ? 1.0f : 0.0f))
        ui.showShadowMapsFrustums = v == 1.0f;
    if (changed("Dev/RAPrep/ShowShadowSubpassRAIndex", float(ui.shadowSubpassIndex)))
        ui.shadowSubpassIndex = Trunc(v);

    // Rebuilt from the two keys on each call, so bits set elsewhere in this word do not last.
    // Lines alone give 0x39, printing alone 0x40, both 0x79.
    ui.collisionDebugWord = (log.GetValue("Dev/Collisions/VVCDDebugLines", 0.0f) != 0.0f ? 0x39u : 0u) |
                            (log.GetValue("Dev/Collisions/PrintVVCDResult", 0.0f) != 0.0f ? 0x40u : 0u);
    // The renderer's collision-query report defaults take the word as their debug flags.
    renderer.cdReportDefaults.debugFlags = ui.collisionDebugWord;

    const double now = yq::SteadyNowSeconds();
    // A negative time means no summary was written yet, so the first call writes one at once and
    // later ones wait 0.3 seconds. The scan summary below uses the same scheme with one second.
    if (ui.lastShadowSummary < 0.0 || now - ui.lastShadowSummary >= 0.3) {
        ui.lastShadowSummary = now;
        // The five values the shell publishes whenever it applies a shadow map.
        log.SetStrValue("Renderer/Shadows/Summary",
                        fmt::format("Shadows:\nEnabled:{}\nQuality:{}\nMaps:{}\nVoxel/Texel:{:.2f}\nMap Size:{}",
                                    log.GetValue("Shadows/Enabled", 0.0f) != 0.0f,
                                    Trunc(log.GetValue("Shadows/Quality", 0.0f)),
                                    Trunc(log.GetValue("Shadows/Maps", 0.0f)),
                                    log.GetValue("Shadows/Voxel per Texel", 0.0f),
                                    Trunc(log.GetValue("Shadows/Map Size", 0.0f))));
    }
    if (ui.lastScanSummary < 0.0 || now - ui.lastScanSummary >= 1.0) {
        ui.lastScanSummary = now;
        // Built here, at the pace the UI shows it, not on every scan.
        renderer.ReportEntityCosts(scanSummary);
        log.SetStrValue("Renderer/ScanPhaseSummary", scanSummary);
    }
}

// ---- streaming check-up ----------------------------------------------------------------

bool VArezedObject::FrameStartClientCheckup() { return FrameStartClientCheckup(kqstreaming::GetStreaming()); }

// The result says whether the stream has connected clients and does not depend on the server
// branch. The stream's own first-frame evaluation is asked for while its time is still negative.
// On a server each client's record is then stamped once, at the first frame that finds it.
bool VArezedObject::FrameStartClientCheckup(kqstreaming::_KqStreaming& stream) {
    const bool result = stream.connectedClients.count > 0;
    if (stream.firstFrameTime < 0)
        stream.DebugEvalCtorToFrameTime("VArezedObject::FrameStartClientCheckup: ");
    if (!server)
        return result;
    _KqTimer& clock = stream.flowControl.clock;
    for (int i = 0; i < kqstreaming::_KqStreaming::kClientSlots; ++i) {
        auto& rec = stream.clients[i];
        // A first-frame time of -1 marks a client not seen by a frame yet. The stamp below
        // replaces it, which is what limits the log line to one per client record.
        if (!rec.HasClient() || rec.firstFrameTime != -1)
            continue;
        // The clock is brought up to date first, because the elapsed time read next is a stored
        // field. The log line divides the difference from the connect time by 1000: 2500000
        // microseconds show as 2500ms.
        clock.Update();
        rec.firstFrameTime = clock.elapsedUs;
        YQ_LOG_INFO("VArezedObject::FrameStartClientCheckup: On server the client {} with record #{} entered its first "
                    "rendering frame {}ms after it inception (valid={} validClient={})",
                    std::int64_t(rec.gid), i, float(double(rec.firstFrameTime - rec.connectTime) * 0.001), true, true);
    }
    return result;
}

ClientReportState& ClientReport() {
    // One state for the process: render objects that report through it share the pacing and the
    // last page count.
    static ClientReportState state;
    return state;
}

// Returns at most two lines, the mode report and then the footprint report, each with its own
// condition. Time, figures and state come in as arguments; the footprint itself is measured here.
// The optional measurement is written just when a footprint line is made.
std::vector<std::string> ClientStatisticsTexts(ClientReportState& st, double now, const ClientReportFigures& f,
                                               scene::DebugLegacyCodeMemLeakDetector::Measurement* measured) {
    std::vector<std::string> out;
    if (!st.started) {
        st.started = true;
        // Dates the previous report one interval back, so that the first one falls due at the
        // start and not an interval later.
        st.lastModeReport = now - double(st.interval);
    }
    if (now - st.lastModeReport >= double(st.interval)) {
        st.lastModeReport = now;
        out.push_back(fmt::format("Frame:{} PBR: rv:{} yqvv_rend:{}  RA grouping: rv:{} yqvv_rend:{}", f.frame,
                                  f.appPbr, f.rendPbr, f.appGrouping, f.rendGrouping));
        // Each report doubles the wait for the next, for example 10, 20, 40 seconds. Doubling ends
        // once the interval reaches 2^40, far from overflowing 64 bits.
        st.interval = st.interval < (std::int64_t(1) << 40) ? st.interval * 2 : st.interval;
    }
    const std::int64_t pages = std::int64_t(f.pageCount);
    if (!st.footprintForced) {
        // Both counts are zero: there is nothing to compare and nothing to report.
        if (pages + st.lastPageCount < 1)
            return out;
        // Skips changes below a tenth of the last reported count: from 100 pages, 109 is skipped
        // and 110 is reported. The reference moves with a report and not with each call, so slow
        // growth adds up until it passes. From 0, any pages at all are reported.
        if (double(std::llabs(pages - st.lastPageCount)) < double(st.lastPageCount) * 0.1)
            return out;
    }
    // A forced report bypasses both page tests, even with no pages, and the request is used up
    // here.
    st.footprintForced = false;
    const auto t0 = std::chrono::steady_clock::now();
    scene::DebugLegacyCodeMemLeakDetector::Measurement m(-1.0);
    // The measurement is stamped with the application's time, which its records are compared
    // against; the steady clock above only paces the mode reports.
    m.Start(GetFrameClock().appTime);
    const std::uint64_t footprint = m.GetTotalBytes();
    // Covers starting the measurement and summing its bytes, so the line also tells what the
    // report itself cost.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    out.push_back(fmt::format("In frame {} total footprint is {} bytes; VV data storage total pages count changed from "
                              "{} to {} with total memory allocated of {} bytes ({} bytes in {} used pages), measured "
                              "in {:.1f}ms",
                              f.appFrame, TFmt::UInt64(footprint, 0, '0', ','), st.lastPageCount, pages,
                              TFmt::UInt64(f.pageCount * f.pageSize, 0, '0', ','),
                              TFmt::UInt64(f.usedPages * f.pageSize, 0, '0', ','), f.usedPages, ms));
    if (measured)
        *measured = m;
    // Updated after the text was built, because the line prints the old count as the one it
    // changed from.
    st.lastPageCount = pages;
    return out;
}

void VArezedObject::ClientStatisticsReport() {
    ClientReportFigures f;
    f.frame = frameIndex;
    f.appFrame = yq::GetFrameClock().appFrame;
    f.appPbr = appPbrMode;
    f.appGrouping = appGroupingMode;
    f.rendPbr = rendVars.pbrMode;
    f.rendGrouping = rendVars.raGroupingMode;
    auto& pages = CoderMan::Get().allocator.mPageAllocator;
    // The page count is the number of slots the allocator has, and the used pages are counted
    // apart, so the report can show both total and used memory.
    f.pageSize = pages.GetPageSize();
    f.pageCount = pages.GetSlotCount();
    f.usedPages = pages.GetUsedPageCount();
    // The negative timestamp stands for "not measured". It stays when no footprint line was made,
    // which the test after the loop relies on.
    scene::DebugLegacyCodeMemLeakDetector::Measurement footprint(-1.0);
    for (const std::string& text : ClientStatisticsTexts(ClientReport(), yq::SteadyNowSeconds(), f, &footprint))
        kqstreaming::GetStreaming().SendDebugTextMessage(text);
    // Only a footprint report takes the measurement; the state follows its line.
    if (footprint.mMeasurementTimestampS >= 0.0)
        footprint.PrintState("Client state: ");
}

// ---- player LOD priority bubble --------------------------------------------------------

PlayerBubbleState& PlayerBubbleShared() {
    static PlayerBubbleState state;
    return state;
}

YQRendVolume::PlayerBubbleHolder& LocalPlayerBubble() {
    // The process's one local bubble, separate from the renderer's slots; MirrorLocalBubble copies
    // it into slot 0.
    static YQRendVolume::PlayerBubbleHolder holder;
    return holder;
}

namespace {

// On a client the renderer's slot 0 is the local player's bubble: it tests its nodes
// against what this update (or a script) built. A client never takes a bubble from its
// server, and on a server the slots hold what the clients sent, so only a client mirrors.
void MirrorLocalBubble(YQRendVolume::_YQVVRenderer& renderer) {
    if (renderer.streaming.client)
        renderer.playerBubbles[0] = LocalPlayerBubble().bubble;
}

} // namespace

void VArezedObject::UpdatePlayerLODPriorityBubble() {
    // Two clocks go in: the microsecond stopwatch gives the time step for the velocity, and the
    // steady seconds pace the rebuilds.
    UpdatePlayerLODPriorityBubbleAt(viewCamera.position, KqNowUs(), yq::SteadyNowSeconds());
}

void VArezedObject::UpdatePlayerLODPriorityBubbleAt(const Vec3f& p, std::int64_t stopwatchUs, double now) {
    const float R = bubbleCapsuleRadius, H = bubbleCapsuleHeight, V = bubbleMaxVoxelSize;
    // Written as negated comparisons so that a NaN also counts as disabled. With no radius or
    // height the bubble is not rebuilt, and its present content is still mirrored.
    if (!(R > 0.0f) || !(H > 0.0f)) {
        MirrorLocalBubble(renderer); // what scripts put in the bubble
        return;
    }
    PlayerBubbleState& st = PlayerBubbleShared();
    if (!renderer.streaming.client) {
        // The flag is in the shared state, so the warning goes out once per process, to both logs.
        // A server leaves before the position history or the bubble is touched.
        if (st.warnOnce) {
            st.warnOnce = false;
            YQ_LOG_WARN("VArezedObject::UpdatePlayerLODPriorityBubble: Cannot define player LOD priority bubble(s) "
                        "from server");
            auto line = LegacyLog().LockLine();
            LegacyLog().PutText(
                "VArezedObject::UpdatePlayerLODPriorityBubble: Cannot define player LOD priority bubble(s) from "
                "server\n");
        }
        return;
    }
    if (!st.started) {
        st.started = true;
        // Starting the history at the current position makes the first velocity zero, and setting
        // the last rebuild back by 10 ms lets the first call build the bubble.
        st.previousPosition = p;
        st.previousUs = stopwatchUs;
        st.lastRebuild = now - 0.01;
    }
    double dt = double(stopwatchUs - st.previousUs) / 1e6;
    // A stopwatch that stood still or ran backwards would divide by zero or reverse the velocity,
    // so the step is at least 1 ms.
    if (dt < 0.001)
        dt = 0.001;
    // In units of 8192 world units per second: a move of 4096 in 0.1 seconds gives 5.
    Vec3f vel((p.x - st.previousPosition.x) / 8192.0f / float(dt), (p.y - st.previousPosition.y) / 8192.0f / float(dt),
              (p.z - st.previousPosition.z) / 8192.0f / float(dt));
    // The speed is capped at 40 with the direction kept: at 80 each component is halved. A jump of
    // the camera thus cannot produce a huge velocity, and a speed that is not finite falls back to
    // the default vector.
    const float speed = std::sqrt(vel.x * vel.x + vel.y * vel.y + vel.z * vel.z);
    if (!std::isfinite(speed))
        vel = Vec3f();
    else if (speed > 40.0f)
        vel = Vec3f(vel.x * 40.0f / speed, vel.y * 40.0f / speed, vel.z * 40.0f / speed);
    // Within a nanosecond of the 10 ms: the first call's own offset must always pass.
    if (now - st.lastRebuild >= 0.01 - 1e-9) {
        st.lastRebuild = now;
        YQRendVolume::PlayerBubbleHolder& bubble = LocalPlayerBubble();
        YQRendVolume::ResetPlayerBubble(bubble);
        // From here on the sizes are in world units, as the position is.
        const float h = H * 8192.0f, r = R * 8192.0f, s = V * 8192.0f;
        Capsule inner;
        // The axis starts half a height above the camera and runs down one full height, so it is
        // centred on the camera. With a height of 2, h is 16384 and the axis spans 8192 above to
        // 8192 below.
        inner.o = Vec3f(p.x, p.y + h / 2.0f, p.z);
        inner.r = Vec3f(0.0f, -1.0f, 0.0f);
        inner.length = h;
        inner.radius = r;
        Capsule outer;
        // Centred likewise at twice the size: from h above to h below, with double the radius. It
        // is added with twice the voxel size, so the detail asked for falls off away from the
        // player.
        outer.o = Vec3f(p.x, p.y + h, p.z);
        outer.r = Vec3f(0.0f, -1.0f, 0.0f);
        outer.length = 2.0f * h;
        outer.radius = 2.0f * r;
        YQRendVolume::AddPlayerBubbleShape(bubble, inner, vel, s);
        YQRendVolume::AddPlayerBubbleShape(bubble, outer, vel, 2.0f * s);
        bubble.flags |= 1u; // changed: the stream client sends it
        st.lastVelocity = vel;
        ++st.rebuilds;
    }
    // Moved on by each call that gets here, also without a rebuild, so the velocity covers the
    // step since the last call and not the whole time between rebuilds.
    st.previousPosition = p;
    st.previousUs = stopwatchUs;
    MirrorLocalBubble(renderer);
}

// ---- per-frame statistics ------------------------------------------------------------

std::string VArezedObject::PerFrameStatsLine(std::int64_t frame, std::int64_t nowMs, std::int64_t previousMs) const {
    const std::int64_t dt = nowMs - previousMs;
    // A step of zero or less counts as 1 ms for the rate, giving 1000 fps, while the line prints
    // the real difference. A step of 16 ms gives 62.5.
    const double fps = 1000.0 / double(dt <= 0 ? 1 : dt);
    std::string line = "F ";
    line += TFmt::Int64(frame, 0, '0', ',');
    line += " @ ";
    line += TFmt::Int64(nowMs, 0, '0', ',');
    line += "ms (dur=";
    line += TFmt::Int64(dt, 0, '0', ',');
    line += fmt::format(" ~ {:.6f}fps); RA={} vvRA={} dT=", fps, raCompileNodesMax, vvLoadNodesMax);
    // Microseconds back to whole milliseconds; the integer division drops the rest, so 1500 prints
    // as 1.
    line += TFmt::Int64(raPrepareWindowUs / 1000, 0, '0', ',');
    line += ":";
    line += TFmt::Int64(raPrepareDynCamWindowUs / 1000, 0, '0', ',');
    line += "ms";
    return line;
}

void VArezedObject::DebugPrintPerFrameStats() {
    if (!printFrameNodePrepStats)
        return;
    const std::int64_t nowMs = renderer.frameInfo.frameTime / 1000;
    const std::string line = PerFrameStatsLine(frameIndex, nowMs, lastFrameStatsMs);
    // Advances just when a line is printed, so the first line after the option was switched on
    // again shows the whole pause as its duration.
    lastFrameStatsMs = nowMs;
    {
        // The braces release the legacy log's line lock before the second log is written.
        auto lock = LegacyLog().LockLine();
        LegacyLog().PutText((line + "\n").c_str());
    }
    YQ_LOG_INFO("{}", line);
}

std::string VArezedObject::SibGroupsLine(std::uint64_t atoms, std::uint64_t groups, std::uint64_t calls) {
    // No groups count as one, which avoids a division by zero. With 1200 atoms in 300 groups the
    // line starts with 4.00. The line end is part of the text, unlike in PerFrameStatsLine, whose
    // caller adds it.
    const double ratio = double(atoms) / double(std::max<std::uint64_t>(groups, 1));
    std::string line = fmt::format("RAs/Sib groups: {:.2f} (RAs/SibGrps/DrawCalls: ", ratio);
    line += TFmt::UInt64(atoms, 0, '0', ',');
    line += " / ";
    line += TFmt::UInt64(groups, 0, '0', ',');
    line += " / ";
    line += TFmt::UInt64(calls, 0, '0', ',');
    line += ")\n";
    return line;
}

void VArezedObject::ReportRendererStats(double nowSeconds) {
    // A server without a stream client reports every 600 seconds, and that case wins over the null
    // back end's 20; otherwise the wait is 10 seconds.
    const double interval = server && !streamHasClient ? 600.0 : (nullBackend_ ? 20.0 : 10.0);
    if (lastRendererStats < 0.0 || nowSeconds - lastRendererStats >= interval) {
        lastRendererStats = nowSeconds;
        renderer.FrameStats().Print(true);
    }
    // Paced on its own, independent of the interval above; a negative time again means the first
    // call reports at once.
    if (lastSibGroups < 0.0 || nowSeconds - lastSibGroups >= 30.0) {
        lastSibGroups = nowSeconds;
        // Groups are what the draw phase drew as one (a sibling group or a lone atom);
        // draw calls are the chunk-draw lists the loader drew in this frame.
        const YQRendVolume::DrawStats& d = renderer.render.drawStats;
        // The chunk list count is a running total, so the value noted at the update is subtracted
        // to get this frame's draws.
        const std::string line = SibGroupsLine(d.atoms, d.entries, ChunkDrawLists() - chunkListsAtUpdate);
        auto lock = LegacyLog().LockLine();
        LegacyLog().PutText(line.c_str());
    }
}

} // namespace yq::studio
