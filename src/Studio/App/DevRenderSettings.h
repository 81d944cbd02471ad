#pragma once
// The render settings the shell settles: the pixel-budget render scale, the
// viewport scale of video start-up, the shadow-quality admission with its table,
// the developer values turned into fog, sun and cascade settings, and the
// image-based-lighting check. Pure computations; the Studio applies their results.
//
// Values come from configuration, options and scripts: a value that is not a
// finite number never reaches a size or an integer conversion (a scale or budget
// counts as absent, a quality is ignored).

#include "Core/Projection.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"
#include "Core/Script/Math/TVector2.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace yq {
class CommandLine;
class FilePath;
} // namespace yq

namespace yq::studio {

inline constexpr double kDefaultMobilePixelBudget = 2500000.0;

// sqrt(budget / pixels) clamped to [0.5, 1] and floored to two decimals; 1 for an
// empty window or a budget that is not positive (or not finite).
float ComputeSceneRenderScale(std::int32_t width, std::int32_t height, double budget);

// Video start-up's viewport scale. `explicitX`/`explicitY`/`explicitBoth` are the
// options' values (absent, or not finite: absent); any option present turns the
// automatic scale off.
struct ViewportScaleChoice {
    TVector2<float> scale{1.0f, 1.0f};
    bool automatic = false;
};
ViewportScaleChoice SettleViewportScale(TVector2<float> configured, bool configuredAuto, std::optional<float> both,
                                        std::optional<float> x, std::optional<float> y, float autoScale);
// The scale as log lines show it: "[x, y]", each number in general notation with six
// significant digits (a stream's default).
std::string ViewportScaleText(TVector2<float> scale);
// A float option: absent when not given or not a finite number.
std::optional<float> FiniteOptionFloat(const CommandLine& commandLine, const char* name);

// ---- shadows ---------------------------------------------------------------------------

struct ShadowLevel {
    std::int32_t mapSize = 1024;
    std::int32_t cascades = 1;
    float voxelsPerTexel = 2.0f;
};
// Qualities 0 to 5; null for any other.
const ShadowLevel* FindShadowLevel(std::int32_t quality);

struct ShadowSettings {
    std::int32_t requested = -1;
    std::int32_t pending = -1;
    std::int32_t applied = 0;
    std::int32_t mapSize = 1024;
    std::int32_t cascades = 3;
    float voxelsPerTexel = 1.0f;
};
// The quality to allocate now, or nothing: the applied quality is never
// reallocated, and a quality that was rejected is not retried until the request
// changes. Marks the quality pending.
std::optional<std::int32_t> NextShadowAllocation(ShadowSettings& settings);
void ApplyShadowAllocation(ShadowSettings& settings, std::int32_t quality);

// "Dev/ShadowQuality": truncated; 0 to 5 becomes the request, anything else (not a
// finite number included) leaves it.
void ReadShadowQuality(float value, std::int32_t& requested);

// ---- developer values ------------------------------------------------------------------

struct FogSettings {
    bool enabled = false;
    float density = 0, heightFalloff = 0, heightOffset = 0;
    std::array<float, 4> color{};
};
// Fog is on above a density of 0.001.
FogSettings ComputeFog(float density, float heightFalloff, float heightOffset, const std::array<std::uint8_t, 4>& clear);

struct SunSettings {
    float azimuthRadians = 0;
    float altitudeRadians = 0;
    float shadowStrength = 0;
};
// Below the horizon the azimuth turns by 180 degrees and the strength is 0.55 of
// the same height above it; near the horizon it fades out smoothly.
SunSettings ComputeSun(float azimuthDegrees, float altitudeDegrees, float shadowIntensity);

// The split list handed to the cascade computation (10, 100, 200 by count; 50 for a
// single cascade) and the three-entry list the light keeps afterwards.
std::vector<float> CascadeSplits(std::int32_t cascades);
std::array<float, 3> PadCascadeSplits(const std::vector<float>& splits);

// A shadow cascade's volume in the world from its matrix (row vectors: world point
// times the matrix gives the cascade's clip coordinates, depth -1 at the light's
// side): the eight corners, near face (towards the light) p0..p3 then far face
// p4..p7, each face -x-y, +x-y, +x+y, -x+y; and the camera position, the centre of
// the near face. A matrix that cannot be inverted gives all zeros.
struct CascadeVolume {
    std::array<Vec3f, 8> corners{};
    Vec3f cameraPosition{0.0f, 0.0f, 0.0f};
};
CascadeVolume CascadeVolumeOf(const Mat4f& cascadeMatrix);

// "Dev/EnableShadows": while it equals the supported flag (1 or 0) shadows follow
// that flag; any other value turns them on exactly when it is above 0.5.
bool ResolveDeveloperShadows(bool supported, float developerValue);

// The frame's view projection: the default one (or the main camera's, when there
// is one) with the render size's aspect; an empty render size keeps the camera's
// own settings. A forced depth range ("DevRend/Z-Force" not zero; not a number
// counts as not zero) replaces the planes.
struct DepthForce {
    float force = 0;
    float nearPlane = 0;
    float farPlane = 0;
};
Projection ComputeCameraSettings(std::int32_t renderWidth, std::int32_t renderHeight, const Projection* mainCamera,
                                 const DepthForce& depth);
// "DevRend/Z-Force", "DevRend/Z-Near" and "DevRend/Z-Far" as they stand (0 when absent).
DepthForce ReadDepthForce();

// ---- image-based lighting -----------------------------------------------------------

// False with its error line for "no-ibl", an "env-image-type" of None, or a missing
// environment image ("env-image-pathname", else the default sky image).
bool CanEnableIBL(const CommandLine& commandLine, const FilePath& appDataPath);

} // namespace yq::studio
