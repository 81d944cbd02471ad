/*
 * Derives the matrices and projection values of a view, prepares the sun and shadow inputs, and
 * copies both into the snapshot that shaders read. Views and light state are filled first; the
 * capture then only copies what they hold, so a change made after it does not reach that snapshot.
 * The VR user scale is the exception, being read from the global configuration at each capture.
 */
#include "Render/PreRender/Views.h"

#include "Core/Script/ConfigMapBasic.h"
#include "Render/PreRender/PreRender.h"

#include <cmath>

namespace yq::render {

namespace {

float PixelSpread(float fovDegrees, std::int32_t width) {
    return 2.0f * std::tan(fovDegrees * 0.5f * 0.017453292f) / float(width);
}

} // namespace

ViewRecord& BuildViewRecord(ViewRecord& out, const std::int32_t (&viewport)[4], const Mat4f& cameraToWorld,
                            const Mat4f& projection, const Mat4f& extra) {
    for (int i = 0; i < 4; ++i)
        out.viewport[i] = viewport[i];
    out.cameraToWorld = cameraToWorld;
    out.projection = projection;
    // The order matters from here: the view-projection needs this inverse, and its own inverse
    // needs the product.
    out.worldToView = cameraToWorld.GetInverted();
    out.viewProjection = out.worldToView * projection;
    out.inverseViewProjection = out.viewProjection.GetInverted();
    Mat4f rotation = out.worldToView;
    // Replacing the last row drops the camera's translation, so geometry drawn with this matrix
    // turns with the camera but stays centred on it.
    rotation.w = Vec4f(0, 0, 0, 1);
    out.rotationViewProjection = rotation * projection;
    out.inverseProjection = projection.GetInverted();
    out.extraTransform = extra;
    out.inverseExtraTransform = extra.GetInverted();
    // Recovers the parameters from a perspective matrix with clip depth from -1 to 1. With m[10] =
    // -2 and m[14] = -3, near is -3 / -3 = 1 and far is -3 / -1 = 3; m[5] = 1 gives a vertical
    // field of view of 90 degrees.
    const float* m = projection.Data();
    const float aspect = m[5] / m[0];
    const float nearPlane = m[14] / (m[10] - 1.0f);
    const float farPlane = m[14] / (m[10] + 1.0f);
    const float fov = 2.0f * std::atan(1.0f / m[5]) * 57.29578f;
    out.projectionParameters = Projection(nearPlane, farPlane, fov, aspect);
    out.pixelSpread = PixelSpread(fov, viewport[2]);
    return out;
}

float SetViewRecordViewport(ViewRecord& view, const std::int32_t (&viewport)[4]) {
    for (int i = 0; i < 4; ++i)
        view.viewport[i] = viewport[i];
    view.pixelSpread = PixelSpread(view.projectionParameters.GetFovY(), viewport[2]);
    return view.pixelSpread;
}

float ViewRecordPixelSpread(const ViewRecord& view, float distance) { return distance * view.pixelSpread; }

// At altitude 0 and azimuth 0 the light travels along -z; at an altitude of pi / 2 it points
// straight down.
void LightState::SetSunDirection(float azimuth, float altitude) {
    sunDirection = Vec3f(-std::sin(azimuth) * std::cos(altitude), -std::sin(altitude),
                         -std::cos(azimuth) * std::cos(altitude));
}

void LightState::SetShadowInputs(const std::vector<float>& splits, const std::vector<Mat4f>& matrices,
                                 float intensity) {
    // From clip space to shadow-texture space; the 1/8192 undoes the world scale
    // the cascades are computed in.
    static const Mat4f kUnscale = Mat4f::Scaling(Vec3f(0.00012207031f, 0.00012207031f, 0.00012207031f));
    // Halving first and then adding 0.5 maps -1..1 to 0..1: -1 becomes -0.5, then 0.
    static const Mat4f kBias =
        Mat4f::Scaling(Vec3f(0.5f, 0.5f, 0.5f)) * Mat4f::Translation(Vec3f(0.5f, 0.5f, 0.5f));
    // A caller may pass the object's own lists, which then need no copy. The matrices are still
    // transformed in place, so passing the stored ones again applies the conversion a second time.
    if (&splits != &cascadeSplits)
        cascadeSplits = splits;
    if (&matrices != &shadowMatrices)
        shadowMatrices = matrices;
    for (Mat4f& m : shadowMatrices)
        m = kUnscale * m * kBias;
    if (cascadeSplits.size() >= 3)
        shadowSplitsAndIntensity = Vec4f(cascadeSplits[0], cascadeSplits[1], cascadeSplits[2], intensity);
    else
        shadowSplitsAndIntensity = Vec4f(0, 0, 0, 0);
}

bool PreRender::CaptureViewConstants(RenderFrameInput& out) {
    const std::vector<ViewRecord>& views = CurrentViews();
    const LightState& light = frameInputs.light;
    // All limits are checked before the first write, so a refused capture leaves the output
    // untouched.
    if (views.empty() || views.size() > kMaxCapturedViews || currentView >= views.size() ||
        light.shadowMatrices.size() > kMaxCapturedLightMatrices)
        return false;
    out.viewCount = views.size();
    out.currentView = currentView;
    // Slots past the count keep their previous content, so readers must go by viewCount; the same
    // holds for the light matrices.
    for (std::size_t i = 0; i < views.size(); ++i)
        out.views[i] = views[i];
    out.lightMatrixCount = light.shadowMatrices.size();
    for (std::size_t i = 0; i < light.shadowMatrices.size(); ++i)
        out.lightMatrices[i] = light.shadowMatrices[i];
    out.lightPosition = light.sunColor;
    out.lightDirection = light.sunDirection;
    out.lightIntervals = light.shadowSplitsAndIntensity;
    out.scene = frameInputs.sceneParameters;
    out.frameNumber = frameIndex;
    out.totalTime = frameTime;
    out.deltaTime = frameStep;
    out.vrUserScale = float(ReadVRUserScale());
    return true;
}

double CheckedVRUserScale(double scale, double fallback) {
    // NaN compares false with both limits and would pass through the clamp unchanged. Infinities
    // are clamped like other values.
    if (std::isnan(scale))
        return fallback;
    return scale > kVRUserScaleMax ? kVRUserScaleMax : scale < kVRUserScaleMin ? kVRUserScaleMin : scale;
}

double ReadVRUserScale() {
    const ConfigMapBasic* config = ConfigMapBasic::GetGlobal();
    YQAny value;
    if (config == nullptr || !config->CopyValue("Camera/VR/UserScale", value) || !value.HasValue())
        return 1.0;
    // A float or double setting; anything else is the unit scale.
    if (value.GetTypeId() == 1)
        return CheckedVRUserScale(double(value.As<float>()), 1.0);
    if (value.GetTypeId() == 2)
        return CheckedVRUserScale(value.As<double>(), 1.0);
    return 1.0;
}

} // namespace yq::render
