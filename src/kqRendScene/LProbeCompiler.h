#pragma once
// The light-probe compiler: traces the outer shell of a specular probe against the
// voxel world, fills its inner shells, derives a diffuse probe from it and darkens its
// lower part; and releases the probe references of a render atom's light-probe segment
// info. Callers own the sample buffers (R^3 packed samples, LProbeSamples.h) and
// upload the results themselves.
//
// The default-probe sequence of the world scene (PrepareDefaultLProbes) is here too,
// over a tracer and an uploader given by the caller.

#include "kqRendScene/LProbeSamples.h"
#include "kqRendScene/RAtomRenderResources.h"

#include <cstdint>
#include <vector>

class _LProbeTexture;
struct ProbeLocator;

// One ray exchanged with the voxel ray tracer: origin (on return the red, green and
// blue it sees), unit direction, two distances, five values of the tracer's own.
struct LProbeRay {
    float v[13] = {};
};

// The tracer context of the project core's voxel ray tracer.
class LProbeRayTracer {
public:
    virtual ~LProbeRayTracer() = default;
    // Traces `count` rays in its own buffer, writing what each sees into v[0..2].
    virtual void Trace(LProbeRay* rays, int count) = 0;
};

// Traces 1..1024 rays (copied in and out of the tracer's buffer): 0, or -1 (error line
// once per process) for another count or no tracer.
int RaytraceRays(LProbeRay* rays, int count, LProbeRayTracer* tracer);

// The light-probe segment info of a render atom.
struct SegmLFInfo {
    std::uint8_t kind = 0;
    std::uint8_t bytes[3] = {0x80, 0x80, 0x80};
    std::uint32_t words[6] = {0x80808080u, 0x80808080u, 0x80808080u, 0x80808080u, 0x80808080u, 0x80808080u};
    std::int32_t refs[27] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                             -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    std::uint32_t entries[27][4] = {};

    // References in use for a kind (0 for kinds outside 0..8).
    static int RefCount(std::uint8_t kind) noexcept;
};

struct LProbeRecord {
    std::uint16_t refCount = 0;
};

// Also the renderer's cleaner of render atoms' light-probe segment infos: a record's
// slot names an entry of `segmentInfos`.
class _LProbeCompiler final : public SegmLFInfoCleaner {
public:
    // Outer shell of an R-probe (3, 4, 7, 8) at a world position with size exponent L,
    // traced in one call; inner elements are not written.
    static void RaytraceLProbe(const std::int32_t pos[3], int L, std::uint32_t* samples, int R, int flags,
                               LProbeRayTracer* tracer);
    static void ReconstructSpecLProbe(std::uint32_t* samples, int R, bool noDiffuse, int flags,
                                      const std::int32_t pos[3], int L, bool afterDarkening);
    static void ReconstructDiffLProbe(std::uint32_t* diffuse, int Rd, const std::uint32_t* specular, int Rs, int flags,
                                      const std::int32_t pos[3], int L);
    // Scales the colour of the outer samples below the centre rows by a factor that
    // falls from 1 towards `lightness` the lower they look.
    static void DarkenSpecLProbeBottom(std::uint32_t* samples, int R, float lightness, float exponent);

    // Releases the info's references (rate-limited error for those outside the record
    // table) and gives it the fresh state.
    void CleanupSegmLFInfo(SegmLFInfo& info);
    // The segment info in the record's slot (a slot outside the table counts as a
    // failed reference); the record is left with kind 0 and no slot.
    void CleanupSegmLFInfo(_RAtomExtendedInfo& info) override;

    std::vector<LProbeRecord> records;
    std::vector<SegmLFInfo> segmentInfos;
};

// RGBA8888 texel of a packed sample: the top 8 bits of each 10-bit colour field, the
// 2-bit alpha in the top two bits of the alpha byte (red in the low byte).
std::uint32_t LProbeSampleToRGBA8888(std::uint32_t sample) noexcept;

// Receives a finished probe for the texture (the world scene's upload).
class LProbeUploader {
public:
    virtual ~LProbeUploader() = default;
    virtual void Upload(const ProbeLocator& at, const std::uint32_t* samples, int resolution) = 0;
};

struct LProbeSceneLighting {
    float bottomReflLightness = 1.0f;
    float bottomReflLightnessIpExp = 1.0f;
};

// The world scene's working buffers of the default probes.
struct DefaultLProbeBuffers {
    std::uint32_t specular[912] = {};
    std::uint32_t diffuse[512] = {};
};

// Default probes: allocate, trace, reconstruct, derive the diffuse probe, darken the
// bottom (when the lightness is not 1) and upload both. 0, or -1 with "Error: Failed to
// prepare default LProbes.\n" when no default probes can be had.
int PrepareDefaultLProbes(const std::int32_t pos[3], _LProbeTexture& texture, int flags, LProbeRayTracer* tracer,
                          const LProbeSceneLighting& lighting, DefaultLProbeBuffers& buffers, LProbeUploader* uploader);
