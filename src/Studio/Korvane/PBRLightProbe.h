#pragma once
// The light probe agent: the world's default image-based lighting from a sky image.
// It loads the sky (an OpenEXR file, any other image, or the generated default dome),
// hands it to the offline ray tracer's sky, has the light-probe compiler trace one
// specular and one diffuse probe at the origin against that sky, and uploads both
// into the built-in light-probe texture.
//
// Frame thread only; the once-flags and throttles are process-wide and unguarded.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Bitmap;
class _LProbeTexture;
struct LightProbeHolder;
struct RaytraceSettings;
struct LegacySceneWorld;
namespace YQRendVolume {
struct ViewParams;
}
namespace yq {
class Image;
namespace render {
class LightProbeTexture;
}
} // namespace yq

namespace yq::studio {

class LightprobeAgent {
public:
    // What the last call was given (the defaults of a later lighting change).
    struct Params {
        std::string imagePath;
        std::int32_t imageType = 2;
        float premultiply = 1.0f;
        float gamma = 2.2f;
        float factorA = 0.2f; // bottomReflLightness
        float factorB = 0.2f; // bottomReflLightnessIpExp
        float amplitudeLimit = 100.0f; // toLpMax
        float yaw = 0.0f; // the pass-through value
    };

    // Staging images of resolutions 3..9 in the given pixel format (2: RGBA8888).
    explicit LightprobeAgent(int pixelFormat = 2);
    virtual ~LightprobeAgent();
    LightprobeAgent(const LightprobeAgent&) = delete;
    LightprobeAgent& operator=(const LightprobeAgent&) = delete;

    // True when default probes were prepared.
    virtual bool GenerateLFDataFromImage(const std::string& path, std::int32_t type, float premultiply, float gamma,
                                           float bottomReflLightness, float bottomReflLightnessIpExp, float toLpMax,
                                           float extra);
    // Negative on failure, else the importer's status.
    int LoadSkyDomeImage(Bitmap& bitmap, const std::string& path);
    // Negative on failure.
    int SetUpLightprobeManagement();
    // 0, or -1 when the slot manager has no default probes.
    int PrepareDefaultLProbes(const std::int32_t origin[3], _LProbeTexture& slots, int flags,
                              const RaytraceSettings& ray);
    bool UploadLProbeToTexture(_LProbeTexture& slots, std::int32_t slot, const std::uint32_t* data, int resolution,
                               int flags);

    int Mode() const { return pixelFormat_; }
    const yq::Image* StagingImage(int resolution) const;

    Params params;
    // The last loaded sky.
    std::string skyPath;
    std::int32_t skyType = 0;
    float skyPremultiply = 1.0f;
    float skyGamma = 2.2f;
    const float defaultBottomReflLightness = 0.2f;
    const float defaultBottomLightnessExp = 0.2f;

    // What the ray tracer is bound to (the voxel renderer, its view camera's parameters
    // and the legacy world).
    const void* renderView = nullptr;
    const YQRendVolume::ViewParams* viewParams = nullptr;
    LegacySceneWorld* legacyWorld = nullptr;
    // The texture the probes go to; the built-in one unless a caller sets another.
    std::function<yq::render::LightProbeTexture*()> textureSource;
    // The probe slot manager; the process-wide one unless a caller sets another.
    LightProbeHolder* slotManager = nullptr;

private:
    int pixelFormat_;
    std::unique_ptr<yq::Image> staging_[10];
};

// A 512 x 64 three-byte sky, row 0 at the horizon, lit by a sun in `sun`.
void GenerateDefaultSkyDome(Bitmap& bitmap, const float sun[3]);
// The built-in light-probe texture asset's value, or null.
yq::render::LightProbeTexture* GetBuiltInLightProbeTexture();
// The process-wide probe slot manager of the built-in texture.
LightProbeHolder& GetLProbeSlotManager();
// The texture format's name in the set-up lines.
const char* LightProbeFormatName(std::uint32_t format);

} // namespace yq::studio
