/*
 * Turns configuration, option and developer values into render settings, replacing or refusing
 * unusable numbers on the way. The functions keep no state of their own: the shadow steps share a
 * ShadowSettings owned by the caller. ReadShadowQuality can fill its request, NextShadowAllocation
 * says whether that request needs an allocation, and ApplyShadowAllocation records the result
 * afterwards. ReadDepthForce supplies the depth range for ComputeCameraSettings, and CascadeSplits
 * makes the list that PadCascadeSplits reduces to three entries.
 */
#include "Studio/App/DevRenderSettings.h"

#include "Core/CommandLine.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"
#include "Core/YQType.h"
#include "Render/RenderEnums.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace yq::studio {

namespace {
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kMinViewportScale = 0.25f;
constexpr float kMaxViewportScale = 4.0f;
constexpr ShadowLevel kShadowLevels[6] = {{1024, 1, 2.0f}, {1024, 1, 1.0f}, {2048, 2, 2.0f},
                                          {2048, 3, 1.0f}, {4096, 3, 2.0f}, {4096, 3, 1.0f}};

float ClampScale(float v) { return std::clamp(v, kMinViewportScale, kMaxViewportScale); }
} // namespace

float ComputeSceneRenderScale(std::int32_t width, std::int32_t height, double budget) {
    // Widened to double before multiplying, since the product of two large 32-bit sizes would
    // overflow.
    const double pixels = double(width) * double(height);
    if (!std::isfinite(budget))
        budget = kDefaultMobilePixelBudget; // counts as absent
    if (width <= 0 || height <= 0 || budget <= 0.0)
        return 1.0f;
    // The root spreads the reduction over both axes. 2560 x 1440 is 3686400 pixels; with a budget
    // of 2500000 the root is 0.8235, which ends as 0.82. Rounding down keeps the scaled picture
    // within the budget, except where the 0.5 floor takes over.
    double s = std::sqrt(budget / pixels);
    s = std::clamp(s, 0.5, 1.0);
    return float(std::floor(s * 100.0) / 100.0);
}

std::optional<float> FiniteOptionFloat(const CommandLine& commandLine, const char* name) {
    if (!commandLine.HasOption(name))
        return std::nullopt;
    // The NaN default makes a value the parser falls back on look absent, instead of passing for a
    // real number.
    const float v = commandLine.GetOptionFloat(name, std::numeric_limits<float>::quiet_NaN());
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string ViewportScaleText(TVector2<float> scale) { return fmt::format("[{:g}, {:g}]", scale.x, scale.y); }

ViewportScaleChoice SettleViewportScale(TVector2<float> configured, bool configuredAuto, std::optional<float> both,
                                        std::optional<float> x, std::optional<float> y, float autoScale) {
    ViewportScaleChoice choice;
    // A configured scale that is not a number counts as the default.
    if (!std::isfinite(configured.x))
        configured.x = 1.0f;
    if (!std::isfinite(configured.y))
        configured.y = 1.0f;
    // One explicit value on a single axis is enough to end automatic mode; the other axis then
    // uses the configured scale, not autoScale.
    choice.automatic = !both && !x && !y && configuredAuto;
    if (choice.automatic) {
        const float s = std::isfinite(autoScale) ? autoScale : 1.0f;
        choice.scale = TVector2<float>(s, s);
        return choice;
    }
    // Each axis takes its own option first, then the shared one, then the configuration, and is
    // clamped last. With both = 2 and x = 8 the result is [4, 2].
    choice.scale = TVector2<float>(ClampScale(x ? *x : (both ? *both : configured.x)),
                                   ClampScale(y ? *y : (both ? *both : configured.y)));
    return choice;
}

const ShadowLevel* FindShadowLevel(std::int32_t quality) {
    return quality >= 0 && quality <= 5 ? &kShadowLevels[quality] : nullptr;
}

std::optional<std::int32_t> NextShadowAllocation(ShadowSettings& s) {
    const std::int32_t q = s.requested;
    if (q < 0)
        return std::nullopt;
    // Asking for the applied quality again also resets pending, so a quality refused earlier can
    // be tried once more after the request has been back here.
    if (q == s.applied) {
        s.pending = q;
        return std::nullopt;
    }
    if (q == s.pending)
        return std::nullopt;
    // Recorded before the table look-up, so a quality outside the table is turned down once and
    // then stops at the pending test. From applied 0 and pending -1, a request of 3 returns 3 now
    // and nothing on later calls.
    s.pending = q;
    if (!FindShadowLevel(q))
        return std::nullopt;
    return q;
}

// Call this only after the allocation has succeeded: it makes the quality the applied one, which
// NextShadowAllocation then no longer offers. An unknown quality leaves the settings untouched.
void ApplyShadowAllocation(ShadowSettings& s, std::int32_t quality) {
    const ShadowLevel* level = FindShadowLevel(quality);
    if (!level)
        return;
    s.applied = quality;
    s.cascades = level->cascades;
    s.mapSize = level->mapSize;
    s.voxelsPerTexel = level->voxelsPerTexel;
}

void ReadShadowQuality(float value, std::int32_t& requested) {
    // The range is tested on the float because converting an out-of-range float to an integer is
    // undefined. The open bounds match truncation towards zero: -0.5 becomes 0 and 5.9 becomes 5.
    if (!std::isfinite(value) || value <= -1.0f || value >= 6.0f)
        return;
    const auto q = std::int32_t(value);
    if (q >= 0 && q <= 5)
        requested = q;
}

FogSettings ComputeFog(float density, float heightFalloff, float heightOffset,
                       const std::array<std::uint8_t, 4>& clear) {
    FogSettings fog;
    // Written as a negated comparison so that NaN also fails; the second test catches infinity.
    // Either way the disabled default is returned.
    if (!(density > 0.001f) || !std::isfinite(density))
        return fog;
    fog.enabled = true;
    fog.density = density;
    fog.heightFalloff = std::isfinite(heightFalloff) ? heightFalloff : 0.0f;
    fog.heightOffset = std::isfinite(heightOffset) ? heightOffset : 0.0f;
    for (std::size_t i = 0; i < 4; ++i)
        fog.color[i] = float(clear[i]) / 255.0f;
    return fog;
}

SunSettings ComputeSun(float azimuthDegrees, float altitudeDegrees, float shadowIntensity) {
    SunSettings sun;
    if (!std::isfinite(azimuthDegrees))
        azimuthDegrees = 0.0f;
    if (!std::isfinite(altitudeDegrees))
        altitudeDegrees = 0.0f;
    if (!std::isfinite(shadowIntensity))
        shadowIntensity = 0.0f;
    const float h = std::fabs(altitudeDegrees);
    // Zero up to half a degree from the horizon and one from 3 degrees on, measured the same way
    // on both sides.
    const float fade = std::clamp((h - 0.5f) / 2.5f, 0.0f, 1.0f);
    const bool above = altitudeDegrees >= 0.0f;
    sun.azimuthRadians = (azimuthDegrees + (above ? 0.0f : 180.0f)) * kDegreesToRadians;
    sun.altitudeRadians = h * kDegreesToRadians;
    // The cubic in fade is a smoothstep, flat at both ends. At altitude 1.75 fade is 0.5 and the
    // cubic 0.5, giving half the intensity; at -1.75 it is 0.275 of it.
    sun.shadowStrength = shadowIntensity * fade * fade * (3.0f - 2.0f * fade) * (above ? 1.0f : 0.55f);
    return sun;
}

CascadeVolume CascadeVolumeOf(const Mat4f& cascadeMatrix) {
    CascadeVolume volume;
    const Mat4f inverse = cascadeMatrix.GetInverted();
    const auto unproject = [&](float x, float y, float z, Vec3f& out) {
        const Vec4f p = Vec4f(x, y, z, 1.0f) * inverse;
        // The negated test refuses a NaN w as well as one too close to zero to divide by.
        if (!(std::fabs(p.w) > 1e-20f) || !std::isfinite(p.w))
            return false;
        out = Vec3f(p.x / p.w, p.y / p.w, p.z / p.w);
        return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z);
    };
    static constexpr float kFace[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    bool ok = true;
    // Index 5 gives the (1, -1) corner of the far face at depth 1. A single failed corner clears
    // ok for good, and the whole volume is then returned as zeros rather than partly filled.
    for (std::size_t i = 0; i < 8; ++i)
        ok = unproject(kFace[i % 4][0], kFace[i % 4][1], i < 4 ? -1.0f : 1.0f, volume.corners[i]) && ok;
    ok = unproject(0.0f, 0.0f, -1.0f, volume.cameraPosition) && ok;
    return ok ? volume : CascadeVolume{};
}

bool ResolveDeveloperShadows(bool supported, float developerValue) {
    const float flag = supported ? 1.0f : 0.0f;
    // NaN fails both comparisons and so turns shadows off.
    return developerValue == flag ? supported : developerValue > 0.5f;
}

Projection ComputeCameraSettings(std::int32_t renderWidth, std::int32_t renderHeight, const Projection* mainCamera,
                                 const DepthForce& depth) {
    Projection p;
    // The size test also keeps the aspect division away from a zero height. Without a size or a
    // main camera, the default projection stays as constructed.
    if (renderWidth >= 1 && renderHeight >= 1) {
        if (mainCamera)
            p = *mainCamera;
        p.SetAspectRatio(float(renderWidth) / float(renderHeight));
    } else if (mainCamera) {
        p = *mainCamera;
    }
    if (depth.force != 0.0f) { // NaN compares unequal: forced
        p.SetNearPlane(depth.nearPlane);
        p.SetFarPlane(depth.farPlane);
    }
    return p;
}

DepthForce ReadDepthForce() {
    const YQLog& log = YQLog::Get();
    return DepthForce{log.GetValue("DevRend/Z-Force", 0.0f), log.GetValue("DevRend/Z-Near", 0.0f),
                      log.GetValue("DevRend/Z-Far", 0.0f)};
}

std::vector<float> CascadeSplits(std::int32_t cascades) {
    static constexpr float kDefaults[3] = {10.0f, 100.0f, 200.0f};
    if (cascades <= 0)
        return {};
    if (cascades == 1)
        return {50.0f};
    // Entries past the third stay 0 and the count stops at 16: 2 cascades give 10, 100 and 4 give
    // 10, 100, 200, 0.
    std::vector<float> splits(std::size_t(std::min(cascades, 16)), 0.0f);
    for (std::size_t i = 0; i < splits.size() && i < 3; ++i)
        splits[i] = kDefaults[i];
    return splits;
}

// Splits after the third are dropped, and two splits keep just the first: 10, 100 becomes 10, 1,
// 1. A single cascade's 50 is not kept either; it becomes 1, 1, 1.
std::array<float, 3> PadCascadeSplits(const std::vector<float>& splits) {
    if (splits.size() <= 1)
        return {1.0f, 1.0f, 1.0f};
    if (splits.size() == 2)
        return {splits[0], 1.0f, 1.0f};
    return {splits[0], splits[1], splits[2]};
}

bool CanEnableIBL(const CommandLine& commandLine, const FilePath& appDataPath) {
    // Switching it off by option returns silently; the later refusals each log an error.
    if (commandLine.HasOption("no-ibl"))
        return false;
    const FilePath defaultImage = appDataPath.JoinUTF8("Textures/skybox/day_lightflow.jpg");
    // An unknown name is reported by the enum look-up and leaves the default in place.
    render::LightprobeMapType type = render::LightprobeMapType::Sphere;
    if (const std::string* asked = commandLine.GetOption("env-image-type"))
        YQTypeStringToEnum(type, asked->c_str());
    if (type == render::LightprobeMapType::None) {
        YQ_LOG_ERROR("Cannot enable IBL unknown env image type");
        return false;
    }
    const FilePath image = commandLine.GetOptionString("env-image-pathname", defaultImage);
    if (!FileSystem::Exists(image)) {
        YQ_LOG_ERROR("Cannot enable IBL valid env image path required");
        return false;
    }
    return true;
}

} // namespace yq::studio
