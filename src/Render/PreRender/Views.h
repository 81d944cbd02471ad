#pragma once
// What shaders see of the camera, the sun and the shadow cascades: the view
// records of the view stack with their derived matrices, the light state, the
// scene parameter block, and the per-draw snapshot of all of it that the shader
// constant provider takes (`RenderFrameInput`).
//
// Matrices follow the engine's convention (TMatrix4: element 4i+j, A*B applies A
// first), so the view-projection is worldToView * projection.

#include "Core/Projection.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TVector3.h"
#include "Core/Script/Math/TVector4.h"

#include <array>
#include <cstdint>
#include <vector>

namespace yq::render {

// The VR user scale of the settings ("Camera/VR/UserScale") as its setter would have
// stored it: kept to kVRUserScaleMin..kVRUserScaleMax; 1 when absent, not a float or
// double, or not a number (the setter refuses NaN). A settings file can hold anything.
inline constexpr double kVRUserScaleMin = 0.05;
inline constexpr double kVRUserScaleMax = 100.0;
double ReadVRUserScale();
// The setter's check on one value: NaN gives `fallback`, the rest is clamped.
double CheckedVRUserScale(double scale, double fallback);

// Most views a capture takes, and most shadow matrices.
inline constexpr std::size_t kMaxCapturedViews = 8;
inline constexpr std::size_t kMaxCapturedLightMatrices = 8;

// One view as the shaders see it; the capture copies it verbatim.
struct ViewRecord {
    std::int32_t viewport[4] = {}; // x, y, width, height in pixels
    Mat4f cameraToWorld;           // the eye matrix
    Mat4f projection;
    Mat4f worldToView;             // inverse of cameraToWorld
    Mat4f viewProjection;          // worldToView * projection
    Mat4f inverseViewProjection;
    Mat4f rotationViewProjection;  // worldToView without its translation * projection
    Mat4f inverseProjection;
    Mat4f extraTransform;          // the HMD matrix of VR views, identity elsewhere
    Mat4f inverseExtraTransform;
    Projection projectionParameters; // fov 60, near 0.1, far 2000, aspect 1 by default
    float pixelSpread = 0;           // 2 tan(fov / 2) / viewport width
};
// The provider's name for the same record.
using RenderView = ViewRecord;

// Fills `out` from a viewport, a camera and a projection and returns it.
ViewRecord& BuildViewRecord(ViewRecord& out, const std::int32_t (&viewport)[4], const Mat4f& cameraToWorld,
                            const Mat4f& projection, const Mat4f& extra = Mat4f::Identity());
// Stores the viewport and recomputes (and returns) the pixel spread.
float SetViewRecordViewport(ViewRecord& view, const std::int32_t (&viewport)[4]);
// The world size of one pixel at `distance`.
float ViewRecordPixelSpread(const ViewRecord& view, float distance);

// Scene-wide shader parameters written by the scene renderers: 127 32-bit words.
struct SceneShaderConstants {
    float brightness = 0;
    float contrast = 0;
    float inputBrightness = 0;
    float inputContrast = 0;
    float inputGamma = 1;
    float inputSaturation = 1;
    Mat4f user = Mat4f::Zero();
    Vec3f fogParams{0, 0, 0};
    Vec4f fogColor{1, 1, 1, 1};
    Vec4f intersectionTint{1, 1, 1, 1};
    Vec4f intersectionSphere{0, 0, 0, 0};
    Vec3f intersectionBoxMin{0, 0, 0};
    Vec3f intersectionBoxMax{0, 0, 0};
    Mat4f intersectionBoxMatrix; // identity
    Vec4f lightProbeTexResInv{0, 0, 0, 0};
    std::array<Vec4f, 16> lightProbeLevels{};
};
static_assert(sizeof(SceneShaderConstants) == 127 * 4, "the scene block is 127 words");
using SceneParameterBlock = SceneShaderConstants;

struct LightState {
    Vec3f sunColor{0, 0, 0};
    Vec3f sunDirection{0, 0, 0}; // the direction the light travels
    std::vector<Mat4f> shadowMatrices;
    std::vector<float> cascadeSplits;
    Vec4f shadowSplitsAndIntensity{0, 0, 0, 0};

    // Azimuth and altitude in radians.
    void SetSunDirection(float azimuth, float altitude);
    // Copies the lists, takes each matrix from clip space into shadow-texture space
    // (U * M * B: scaled by 1/8192, then halved and moved by 0.5), and keeps the
    // first three splits with the intensity (all zero with fewer splits).
    void SetShadowInputs(const std::vector<float>& splits, const std::vector<Mat4f>& matrices, float intensity);
};

// The per-frame shader inputs of the renderer context.
struct FrameInputs {
    SceneShaderConstants sceneParameters;
    LightState light;
    std::vector<ViewRecord> shadowViews; // one per shadow cascade
};

// The snapshot of one draw set-up: the frame's clock, scene block, views and lights.
struct RenderFrameInput {
    std::uint64_t frameNumber = 0;
    double totalTime = 0;
    double deltaTime = 0;
    SceneShaderConstants scene;
    std::array<RenderView, kMaxCapturedViews> views{};
    std::array<Mat4f, kMaxCapturedLightMatrices> lightMatrices{};
    Vec3f lightPosition{0, 0, 0};   // the sun colour slot of the light state
    Vec3f lightDirection{0, 0, 0};  // not normalised
    Vec4f lightIntervals{0, 0, 0, 0}; // the splits and the shadow intensity
    std::uint64_t viewCount = 0;
    std::uint64_t currentView = 0;
    std::uint64_t lightMatrixCount = 0;
    float vrUserScale = 1.0f;
};

} // namespace yq::render
