// The renderer's common parameters and the root node sizes of entities.
#include "kqRendScene/kqRendYQVV/YQVVRenderer.h"

#include "kq_t/TLogStream.h"

#include "Core/Thread/Logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace YQRendVolume {

namespace {

// Exponent of the smallest power of two at least v (32 for 0).
int CeilLog2(std::int64_t v) {
    if (v <= 0) return 32;
    // Taking one off first keeps exact powers in place: 8 gives bit_width(7) = 3, while 9 gives
    // bit_width(8) = 4. An input of 1 gives 0.
    return int(std::bit_width(std::uint64_t(v - 1)));
}

// Both snaps need m to be a power of two, since -m serves as the bit mask. They round along the
// number line, not towards zero: with m = 4, -5 snaps down to -8 and up to -4. A step of 0 turns
// every coordinate into 0, so a box snapped with it has no extent.
std::int64_t SnapDown(std::int64_t v, std::int64_t m) { return m > 0 ? (v & -m) : 0; }
std::int64_t SnapUp(std::int64_t v, std::int64_t m) { return m > 0 ? ((v + m - 1) & -m) : 0; }

std::int64_t LargestEdge(const std::int64_t lo[3], const std::int64_t hi[3]) {
    return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
}

}  // namespace

// Stores the settings that the sizing functions and _PrepareCameraScanRecord read later. The two
// root size hints are only raised here, so that a root node is at least as large as the LOD
// distance seen along the edge of the field of view.
void _YQVVRenderer::SetCommonParams(std::int32_t lodDistance, float fovY, const std::int32_t viewportSize[2],
                                    std::int32_t hintMin, std::int32_t hintMax, std::int32_t pbrMode,
                                    std::int32_t raGroupingMode) {
    common.pbrMode = pbrMode;
    common.raGroupingMode = raGroupingMode;
    common.fovY = fovY;
    common.lodDistance = float(lodDistance);
    common.viewportSize[0] = viewportSize[0];
    common.viewportSize[1] = viewportSize[1];
    // _PrepareCameraScanRecord tests this flag before it derives a resolution scale and a
    // field-of-view dependent LOD distance.
    common.commonParamsSet = 1;
    common.lodSdpOffset = 0;
    common.frustumDistanceFactor = 5.0f;
    common.lodConstant = 4.0f;
    common.lodConstant2 = 2.0f;
    common.lodConstantInt = 4;
    // This is 30 degrees in radians; the camera records take their cone cosine from it.
    common.coneAngle = 0.5235988f;
    // Mode 0 gives groups of 32 by 32, mode 1 gives 32 by 16 and mode 2 gives 16 by 16.
    common.raGroupSize[0] = raGroupingMode == 2 ? 16 : 32;
    common.raGroupSize[1] = raGroupingMode >= 1 ? 16 : 32;
    const double cover = double(lodDistance) / std::cos(double(fovY) * 0.5);
    // The clamp is done in double so that the cast stays within 32 bits. With lodDistance 1000 and
    // fovY of 60 degrees the cover is 1000 / 0.866 = 1154, and f becomes 11. A cover that is not
    // finite is stored as 0, for which f is 32.
    common.rootCoverSize = std::isfinite(cover) ? std::int32_t(std::clamp(cover, -2147483648.0, 2147483647.0)) : 0;
    const int f = CeilLog2(common.rootCoverSize);
    common.rootSdpHintMin = std::max(hintMin, f);
    common.rootSdpHintMax = std::max(hintMax, f);
    // Internal sizes are exponents of the base unit, and 8192 = 2^13 units make a metre. Taking
    // off 13 gives the exponent in metres that the log shows, so 13 prints as 0.
    LegacyLog()
        .PutText("Note: _YQVVRenderer: Final entity root node size mSDP range hint is ")
        .PutInt(common.rootSdpHintMin - 13)
        .PutText("..")
        .PutInt(common.rootSdpHintMax - 13)
        .PutText("\n");
    YQ_LOG_INFO("_YQVVRenderer: Final entity root node size mSDP range hint is {}..{}", common.rootSdpHintMin - 13,
                common.rootSdpHintMax - 13);
}

// The result depends on vxSdp alone: 10 gives 15. The element and the tight box only feed the log
// text.
std::int32_t _YQVVRenderer::CalculateOptimalAtlasEntityRootNodeSdp(const AgElm& elm, std::int32_t vxSdp,
                                                                   const AABBi& tight, bool log) {
    const int lodIndex = int(elm.wholeRootLevel) - 4;
    if (log) {
        std::string size = "invalid";
        if (!tight.IsEmpty())
            size = fmt::format("({:.2f},{:.2f},{:.2f})", (double(tight.max[0]) - tight.min[0]) / 8192.0,
                               (double(tight.max[1]) - tight.min[1]) / 8192.0,
                               (double(tight.max[2]) - tight.min[2]) / 8192.0);
        const std::string text = fmt::format(
            "tightGeometryAABBDc size[m]={} elm_entry_sdp={} wholeRootBTElmLodI={} wholeRootBTElmVxSdp={} "
            "wholeRootBTElmSdp={} safeEntryDataNodeSdp={} safeRootSupernodeSdp={}",
            size, int(elm.entrySdp), lodIndex, vxSdp, vxSdp + 4, vxSdp + 4, vxSdp + 5);
        YQ_LOG_DEBUG("CalculateOptimalAtlasEntityRootNodeSdp: {}", text);
        LegacyLog().PutText("CalculateOptimalAtlasEntityRootNodeSdp: ").PutText(text.c_str()).PutText("\n");
    }
    return vxSdp + 5;
}

// A given info takes precedence over the source's own stream info, and the source then only
// supplies the coder number for the log. The answer is -1 if there is neither, or if the box is
// empty.
std::int32_t _YQVVRenderer::CalculateOptimalVVEntityRootNodeSdp(std::int32_t sourceId, const StreamInfo* info) {
    _Source* s = GetSource(sourceId);
    if (!s && !info) return -1;
    const StreamInfo& si = info ? *info : s->streamInfo;
    const std::int32_t coder = s ? s->coderIndex : -1;
    LegacyLog()
        .PutColor(TLogColor::LightCyan)
        .PutText("CalculateOptimalVVEntityRootNodeSdp: Calculating optimal entity root node size for stream entity "
                 "(source #")
        .PutInt(sourceId)
        .PutText(", coder #")
        .PutInt(coder)
        .PutText(") ...\n")
        .PutColor(TLogColor::Grey);
    YQ_LOG_INFO("CalculateOptimalVVEntityRootNodeSdp: Calculating optimal entity root node size for stream entity "
                "(source #{}, coder #{}) ...",
                sourceId, coder);
    // The stream states its range in metre exponents; adding 13 brings it to the base units that
    // the overload below works in.
    const std::int32_t range[2] = {si.ra_msdp_range[0] + 13, si.ra_msdp_range[1] + 13};
    return CalculateOptimalVVEntityRootNodeSdp(si.AABBDC, range, true);
}

// Finds a root node size with which a grid of eight nodes along each axis can hold the box. It
// starts from a size that is surely large enough, tries one step finer, and then applies the upper
// hint.
std::int32_t _YQVVRenderer::CalculateOptimalVVEntityRootNodeSdp(const AABBi& box, const std::int32_t sdpRange[2],
                                                                bool log) {
    if (box.IsEmpty()) {
        if (log) {
            LegacyLog().PutText("Warning: CalculateOptimalVVEntityRootNodeSdp: Cannot calculate optimal entity root "
                                "node size because AABB is not valid\n");
            YQ_LOG_DEBUG("Warning: CalculateOptimalVVEntityRootNodeSdp: Cannot calculate optimal entity root node size "
                         "because AABB is not known");
        }
        return -1;
    }
    std::int64_t lo[3], hi[3];
    // Widened to 64 bits so that edges and snapped corners cannot overflow, even for a box that
    // spans the whole 32-bit range.
    for (int a = 0; a < 3; ++a) lo[a] = box.min[a], hi[a] = box.max[a];
    const std::int64_t geomSize = LargestEdge(lo, hi);
    const std::int64_t eighth = geomSize / 8;
    // The snapping step is an eighth of the longest edge, rounded up to a power of two. An edge of
    // 10000 gives 1250 and so m = 2048. Edges below 8 give 0, which makes the snapped box collapse
    // and leaves t at -1.
    const std::int64_t m = eighth > 0 ? std::int64_t{1} << CeilLog2(eighth) : 0;
    std::int64_t slo[3], shi[3];
    for (int a = 0; a < 3; ++a) slo[a] = SnapDown(lo[a], m), shi[a] = SnapUp(hi[a], m);
    const std::int64_t s1 = LargestEdge(slo, shi);
    const std::int64_t twice = 2 * (s1 / 8);
    // This picks the largest power of two not above twice an eighth of the snapped edge. For a box
    // from 0 to 8192, s1 / 8 is 1024, twice is 2048 and t is 11.
    const int t = twice > 0 ? int(std::bit_width(std::uint64_t(twice))) - 1 : -1;
    const std::int32_t coarsest = sdpRange[1];
    // A root has to be at least one level above the coarsest level of the stream's range, however
    // small the box is.
    const std::int32_t safe = std::max<std::int32_t>(t, coarsest + 1);
    std::int32_t better = safe;
    // One step finer is tried only while it stays above the coarsest stream level; the second test
    // keeps the shift within 64 bits.
    if (safe > coarsest + 1 && safe - 1 < 62) {
        const std::int64_t v = std::int64_t{1} << (safe - 1);
        std::int64_t vlo[3], vhi[3];
        for (int a = 0; a < 3; ++a) vlo[a] = SnapDown(lo[a], v), vhi[a] = SnapUp(hi[a], v);
        // The box is snapped again because its alignment decides how many nodes it touches. From 0
        // to 8192 with v = 1024 it needs exactly 8, so 11 becomes 10; from 0 to 10000 it needs 10,
        // so 11 stays.
        if (LargestEdge(vlo, vhi) / v <= 8) better = safe - 1;
    }
    // The upper hint has the last word, also over the floor set by the stream's range. The lower
    // hint is only logged.
    const std::int32_t optimal = std::min(better, common.rootSdpHintMax);
    if (log) {
        const std::string text = fmt::format(
            "    in: geomSize={} RAST-mSDP-range={}..{} root-mSDP-hints={}..{}\n   out: safe->better->optimal mSDP: {} "
            "-> {} -> {}",
            geomSize, sdpRange[0] - 13, coarsest - 13, common.rootSdpHintMin - 13, common.rootSdpHintMax - 13,
            safe - 13, better - 13, optimal - 13);
        LegacyLog()
            .PutText("CalculateOptimalVVEntityRootNodeSdp: Optimal entity root node calculated based on AABB as "
                     "follows:\n")
            .PutText(text.c_str())
            .PutText("\n");
        YQ_LOG_INFO("CalculateOptimalVVEntityRootNodeSdp: Optimal entity root node calculated based on AABB as "
                    "follows:\n{}",
                    text);
    }
    return optimal;
}

}  // namespace YQRendVolume
