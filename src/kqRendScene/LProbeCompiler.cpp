/*
 * Builds light probes as cubes of packed samples and gives back the references that render atoms
 * hold on probe records. Rays are traced for the outer shell only; the inner shells and the
 * diffuse probe are then computed from it, so tracing has to come first. Darkening changes outer
 * samples alone, which is why the default-probe sequence reconstructs the inner shells again
 * afterwards. Reference release works on the record and segment tables of the compiler object,
 * while the probe steps are static and touch only the caller's buffers. Process-wide flags and a
 * counter keep repeated messages out of the log.
 */
#include "kqRendScene/LProbeCompiler.h"

#include "Core/Thread/Logging.h"
#include "kqRendScene/LProbeTexture.h"
#include "kq_t/TLogStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fmt/format.h>
#include <numbers>
#include <string>

namespace {

void WarnOnce(std::atomic<bool>& flag, const std::string& text) {
    // The exchange lets exactly one thread see the old false, so concurrent callers still produce
    // a single line.
    if (!flag.exchange(true, std::memory_order_relaxed)) LegacyLogLine(TLogColor::LightYellow, text);
}

std::atomic<bool> gWarnedTrace{false}, gWarnedSpec{false}, gWarnedDiff{false}, gWarnedDarken{false};
std::atomic<int> gCleanupFailures{0};

bool SupportedResolution(int R) noexcept { return R == 3 || R == 4 || R == 7 || R == 8; }

int Index(int R, int x, int y, int z) noexcept { return x + R * y + R * R * z; }

} // namespace

int RaytraceRays(LProbeRay* rays, int count, LProbeRayTracer* tracer) {
    static std::atomic<bool> told{false};
    if (count < 1 || count > 1024 || !tracer || !rays) {
        if (!told.exchange(true))
            LegacyLogLine(TLogColor::LightRed,
                    fmt::format("Error: Raytrace started with {} rays (must be within <1, 1024>).\n", count));
        return -1;
    }
    // The tracer works on a copy as long as the request, and the caller's rays change only once it
    // has returned.
    std::vector<LProbeRay> own(rays, rays + count);
    tracer->Trace(own.data(), count);
    std::copy(own.begin(), own.end(), rays);
    return 0;
}

int SegmLFInfo::RefCount(std::uint8_t kind) noexcept {
    // A kind uses the first N entries of refs; kind 8 uses the full 27, so no count here may
    // exceed that array's length.
    static constexpr int kRefs[9] = {0, 8, 1, 8, 4, 4, 4, 8, 27};
    return kind < 9 ? kRefs[kind] : 0;
}

void _LProbeCompiler::RaytraceLProbe(const std::int32_t pos[3], int L, std::uint32_t* samples, int R, int /*flags*/,
                                     LProbeRayTracer* tracer) {
    if (!SupportedResolution(R)) {
        WarnOnce(gWarnedTrace,
                 fmt::format("Warning: _LProbeCompiler::RaytraceLProbe: Cannot raytrace LP with spec_lprobe_res={}\n", R));
        return;
    }
    // The probe spans 2^L units. For L = 13 that is 8192, so reach is 4096 for every R and
    // floorHeight is 4 x 2^7 = 512.
    const double size = std::ldexp(1.0, L);
    const double d = size / R, reach = d * R / 2.0, floorHeight = 4.0 * std::ldexp(1.0, L - 6);
    const double c = (R - 1) / 2.0;
    // 296 is the outer shell of the largest supported probe: 8^3 - 6^3.
    LProbeRay rays[296];
    int n = 0;
    ForEachShellElement(R, R, [&](int x, int y, int z) {
        // Rays start a tenth of the way from the probe centre to their element and point along the
        // same line. An outer element is never at the centre, so len is above zero.
        const double o[3] = {(x - c) * d * 0.1, (y - c) * d * 0.1, (z - c) * d * 0.1};
        const double len = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        LProbeRay& r = rays[n++];
        for (int i = 0; i < 3; ++i) {
            r.v[3 + i] = float(o[i] / len);
            r.v[i] = float(pos[i] + o[i]);
        }
        r.v[6] = 327680.0f;
        r.v[7] = float(reach);
        // Lifts the origin so that the ray ends no lower than floorHeight. With R = 3, L = 13 and
        // pos y = 0, the straight-down ray starts at about -273 and would end at -4369; raised by
        // 4881 it starts at 4608 and ends at 512.
        const double end = double(r.v[1]) + double(r.v[4]) * reach;
        r.v[1] = float(double(r.v[1]) + std::max(0.0, floorHeight - end));
    });
    RaytraceRays(rays, n, tracer);
    // Results are matched to elements by position in the array, so this walk must visit the shell
    // in the same order as the one that filled it.
    n = 0;
    ForEachShellElement(R, R, [&](int x, int y, int z) {
        const LProbeRay& r = rays[n++];
        samples[Index(R, x, y, z)] = EncodeLProbeSample(LProbeColor{r.v[0], r.v[1], r.v[2], 0.0f});
    });
}

void _LProbeCompiler::ReconstructSpecLProbe(std::uint32_t* samples, int R, bool noDiffuse, int /*flags*/,
                                            const std::int32_t* /*pos*/, int /*L*/, bool afterDarkening) {
    switch (R) {
    case 3: ReconstructSpecCentre3(samples); break;
    // Nothing inside a 4-probe is computed from its shell; it must still hold defined
    // values when it is uploaded.
    case 4: FillInnerWithOuterMean(samples, 4); break;
    case 7: ReconstructSpecSubprobes7(samples, noDiffuse, 1, afterDarkening); break;
    case 8: ReconstructSpecSubprobes8(samples, noDiffuse, 1, afterDarkening); break;
    default:
        WarnOnce(gWarnedSpec, fmt::format("Warning: _LProbeCompiler::ReconstructSpecLProbe: Cannot reconstruct spec LP "
                                          "with spec_lprobe_res={}\n",
                                          R));
    }
}

void _LProbeCompiler::ReconstructDiffLProbe(std::uint32_t* diffuse, int Rd, const std::uint32_t* specular, int Rs,
                                            int /*flags*/, const std::int32_t* /*pos*/, int /*L*/) {
    // The last argument is the wanted source shell, which the convolution adjusts to the parity
    // and size of the source: 4 becomes 5 in a 7-probe and stays 4 in an 8-probe, while 5 stays 5
    // and becomes 6.
    if (Rd == 3)
        ReconstructDiffuseSubprobeMDR(diffuse, 3, specular, Rs, 4);
    else if (Rd == 4)
        ReconstructDiffuseSubprobeMDR(diffuse, 4, specular, Rs, 5);
    else
        WarnOnce(gWarnedDiff, fmt::format("Warning: _LProbeCompiler::ReconstructDiffLProbe: Cannot reconstruct diff LP "
                                          "with diff_lprobe_res={}\n",
                                          Rd));
}

void _LProbeCompiler::DarkenSpecLProbeBottom(std::uint32_t* samples, int R, float lightness, float exponent) {
    if (!SupportedResolution(R)) {
        WarnOnce(gWarnedDarken, fmt::format("Warning: _LProbeCompiler::DarkenSpecLProbeBottom: Cannot darken spec LP "
                                            "with specLProbeRes={}\n",
                                            R));
        return;
    }
    const double c = (R - 1) / 2.0, D = c * std::sqrt(3.0);
    for (int z = 0; z < R; ++z)
        for (int y = 0; y < R && y < c; ++y) {
            // D is the centre-to-corner distance, so t is the sine of the angle below the horizon
            // for a corner. For R = 7, y = 0, t is 0.577 and, with exponent 1, f is about 0.383; a
            // lightness of 0.5 then gives a scale near 0.81.
            const double t = (c - y) / D;
            const double f = std::pow(std::asin(0.98 * t) / (std::numbers::pi / 2.0), double(exponent));
            const float scale = float(f * lightness + (1.0 - f));
            const bool wholeRow = z == 0 || z == R - 1 || y == 0;
            // Rows on a face of the cube are walked in full; the others touch the shell only at
            // their two ends, so x jumps from 0 to R - 1.
            for (int x = 0; x < R; x = (wholeRow || x == R - 1) ? x + 1 : R - 1) {
                std::uint32_t& s = samples[Index(R, x, y, z)];
                LProbeColor col = DecodeLProbeSample(s);
                col.r *= scale;
                col.g *= scale;
                col.b *= scale;
                s = EncodeLProbeSample(col);
            }
        }
}

namespace {

// The first failure and every hundredth after it are reported.
void CountCleanupFailure() {
    // The counter starts at 0, so the first failure drops it to -1, reports and reloads 100. The
    // next 99 bring it down to 1, and the one after that reports again.
    if (gCleanupFailures.fetch_sub(1) - 1 <= 0) {
        gCleanupFailures.store(100);
        LegacyLogLine(TLogColor::LightRed, "Error: _LProbeCompiler::CleanupSegmLFInfo: Failed ");
    }
}

} // namespace

void _LProbeCompiler::CleanupSegmLFInfo(SegmLFInfo& info) {
    const int n = SegmLFInfo::RefCount(info.kind);
    for (int i = 0; i < n; ++i) {
        const std::int32_t ref = info.refs[i];
        if (ref == -1) continue;
        if (ref >= 0 && std::size_t(ref) < records.size())
            --records[std::size_t(ref)].refCount;
        else
            CountCleanupFailure();
    }
    // The reset sets kind to 0 and the references to -1, so a second cleanup of the same info
    // releases nothing twice.
    info = SegmLFInfo{};
}

// An atom with no slot and kind 0 has nothing to release and passes silently; a non-zero kind
// without a usable slot counts as a failure.
void _LProbeCompiler::CleanupSegmLFInfo(_RAtomExtendedInfo& info) {
    if (info.lfInfoSlot >= 0 && std::size_t(info.lfInfoSlot) < segmentInfos.size())
        CleanupSegmLFInfo(segmentInfos[std::size_t(info.lfInfoSlot)]);
    else if (info.lfInfoKind != 0)
        CountCleanupFailure();
    info.lfInfoKind = 0;
    info.lfInfoSlot = -1;
}

std::uint32_t LProbeSampleToRGBA8888(std::uint32_t s) noexcept {
    // Each shift drops the two lowest bits of a 10-bit field, so 1023 becomes 255; alpha 3 becomes
    // 192.
    const std::uint32_t r = (s >> 24) & 0xFFu, g = (s >> 14) & 0xFFu, b = (s >> 4) & 0xFFu, a = (s & 3u) << 6;
    return r | g << 8 | b << 16 | a << 24;
}

int PrepareDefaultLProbes(const std::int32_t pos[3], _LProbeTexture& texture, int flags, LProbeRayTracer* tracer,
                          const LProbeSceneLighting& lighting, DefaultLProbeBuffers& buffers, LProbeUploader* uploader) {
    const auto [spec, diff] = texture.AllocateDefaultProbes();
    if (spec < 0 && diff < 0) {
        LegacyLogLine(TLogColor::LightRed, "Error: Failed to prepare default LProbes.\n");
        return -1;
    }
    const int Rs = texture.specularLocator.resolution, Rd = texture.diffuseLocator.resolution;
    std::uint32_t* specular = buffers.specular;
    std::uint32_t* diffuse = buffers.diffuse;
    // Only resolutions the compiler fills completely are uploaded.
    if (!SupportedResolution(Rs) || (Rd != 0 && Rd != 3 && Rd != 4)) {
        LegacyLogLine(TLogColor::LightRed, "Error: Failed to prepare default LProbes.\n");
        return -1;
    }
    constexpr int L = 13;
    _LProbeCompiler::RaytraceLProbe(pos, L, specular, Rs, flags, tracer);
    _LProbeCompiler::ReconstructSpecLProbe(specular, Rs, Rd == 0, flags, pos, L, false);
    // The diffuse probe is derived before any darkening, so it keeps the undarkened light.
    if (Rd != 0) _LProbeCompiler::ReconstructDiffLProbe(diffuse, Rd, specular, Rs, flags, pos, L);
    if (lighting.bottomReflLightness != 1.0f) {
        YQ_LOG_INFO("LightprobeAgent::PrepareDefaultLProbes: Darkening the bottom part of the specular lightprobe with "
                    "mBottomReflLightness={} and mBottomReflLightnessIpExp={}",
                    lighting.bottomReflLightness, lighting.bottomReflLightnessIpExp);
        _LProbeCompiler::DarkenSpecLProbeBottom(specular, Rs, lighting.bottomReflLightness,
                                                lighting.bottomReflLightnessIpExp);
        // The inner shells still hold values from before the darkening, so they are filtered again
        // from the new outer shell. The last argument keeps an inner diffuse shell from the first
        // pass.
        _LProbeCompiler::ReconstructSpecLProbe(specular, Rs, Rd == 0, flags, pos, L, true);
    }
    if (uploader) {
        if (spec >= 0) uploader->Upload(texture.specularLocator, specular, Rs);
        // A diffuse index equal to the specular one gets no upload of its own.
        if (Rd != 0 && diff >= 0 && diff != spec) uploader->Upload(texture.diffuseLocator, diffuse, Rd);
    }
    return 0;
}
