#pragma once
// The OpenXR back end of the VR device ("OpenXR"): instance, system, session,
// stereo views and the LOCAL space at construction; the "moving_around" action
// set with its suggested bindings; the frame loop with tracked poses; swap chains
// made by the render back end with a depth texture and a render target per
// image; projection and passthrough layers. Renders through OpenGL (Xlib/GLX).
//
// Every runtime entry point is fetched through one xrGetInstanceProcAddr: the
// OpenXR loader's (opened at run time) unless a test installs its own.

#include <openxr/openxr.h>

#include "Core/CoreEnums.h"
#include "Render/Backend/Common/ResourceHandle.h"
#include "Studio/Render/VRDevice.h"

#include <array>
#include <string>
#include <vector>

namespace yq::studio {

// An OpenXR record of `type` with every other field zero.
template <typename T>
T XrTyped(XrStructureType type) {
    T record{};
    record.type = type;
    return record;
}

// OpenXR identifiers of results, session states, structure types and colour
// spaces, as the headers spell them; a fallback text for values outside the tables.
const char* XrResultName(XrResult result);
const char* XrSessionStateName(XrSessionState state);
const char* XrStructureTypeName(XrStructureType type);
const char* XrColorSpaceName(XrColorSpaceFB space);

// A haptic pulse's duration in seconds as OpenXR nanoseconds: the runtime's shortest
// pulse for a negative or NaN duration, XR_INFINITE_DURATION (the largest 64-bit value)
// for one past the 64-bit range (from about 292 years on), else truncated.
XrDuration HapticDurationNs(float seconds);

class OpenXR final : public VR {
public:
    // Installs the entry point every runtime function is fetched through (null:
    // the loader's again). For tests; affects devices created afterwards.
    static void SetInstanceProcAddr(PFN_xrGetInstanceProcAddr entry);

    OpenXR();
    ~OpenXR() override;

    const Vec2ui& GetRenderSize() const override { return mRenderSize; }
    bool IsMultiView() const override;
    bool IsFeatureSupported(std::int32_t feature) const override;
    UpdateStatus UpdateFrame(const CameraView& camera, float userScale) override;
    bool UpdateView(std::int32_t view) override;
    bool SubmitFrame() override;
    const Mat4f& GetProjectionMatrix(std::int32_t eye) const override { return mProjectionMatrices[Index(eye)]; }
    const Mat4f& GetEyeMatrix(std::int32_t eye) const override { return mEyePoses[Index(eye)].matrix; }
    const VRTrackedPose& GetEyePose(std::int32_t eye) const override { return mEyePoses[Index(eye)]; }
    const VRTrackedPose& GetControllerPose(std::int32_t side) const override { return mGripPoses[Index(side)]; }
    const VRTrackedPose& GetPointerPose(std::int32_t side) const override { return mAimPoses[Index(side)]; }
    const VRControllerInput& GetControllerInput(std::int32_t side) const override {
        return mControllerInputs[Index(side)];
    }
    std::int32_t QueryValue() const override { return 0; }
    void ApplyHapticFeedback(std::int32_t side, const Vec3f& params) override;
    const VRTrackedPose& GetEyeGazePose() const override { return mGazePose; }
    void StartPassthrough() override;
    void StopPassthrough() override;
    bool IsPassthroughEnabled() const override { return mPassthroughLayer != XR_NULL_HANDLE; }
    const render::ResourceHandle* GetRenderTarget(std::int32_t view) override;
    void Commit(std::int32_t view) override;

    // Builds the swap chains when none exist (image count 0); always true.
    bool EnsureSwapChains();
    void DestroySwapChain();
    XrSession GetSession() const { return mSession; }
    bool IsSessionRunning() const { return mSessionRunning; }

private:
    static std::size_t Index(std::int32_t i) { return i == 1 ? 1 : 0; }
    bool PrepareXrInstance();
    bool PrepareXrSystem();
    bool PrepareXrSession();
    bool PrepareXrViewConfigViews();
    void PrepareXrReferenceSpaces();
    void PrepareXrActions();
    void PollXrEvents();
    void PollXrActions();
    void ReadButton(XrAction action, VRControllerInput& input, std::uint32_t bit);
    void LocateHandPoses(std::array<VRTrackedPose, 2>& poses, const std::array<XrSpace, 2>& spaces,
                         const std::array<bool, 2>& active, bool gripCorrection, const Quatf& cameraRotation,
                         const Vec3f& cameraPosition);

    bool mEyeGazeSupported = false;
    bool mPassthroughSupported = false;
    bool mColorSpaceSupported = false;
    bool mMl2ControllerProfile = false;
    bool mHeadsetIdSupported = false;
    Vec2ui mRenderSize{0u, 0u};
    std::uint32_t mSwapchainImageCount = 0;
    PixelFormat mSwapchainFormat = PixelFormat::Unknown;
    std::vector<PixelFormat> mSwapchainFormats;
    bool mExitRequested = false;
    bool mSessionRunning = false;
    XrInstance mInstance = XR_NULL_HANDLE;
    XrSession mSession = XR_NULL_HANDLE;
    XrSpace mAppSpace = XR_NULL_HANDLE;
    XrPassthroughFB mPassthrough = XR_NULL_HANDLE;
    XrPassthroughLayerFB mPassthroughLayer = XR_NULL_HANDLE;
    std::vector<XrViewConfigurationView> mViewConfigViews;
    std::vector<XrCompositionLayerProjectionView> mProjectionViews;
    XrFrameState mFrameState{};
    std::array<VRTrackedPose, 2> mGripPoses;
    std::array<VRTrackedPose, 2> mAimPoses;
    std::array<VRControllerInput, 2> mControllerInputs;
    VRTrackedPose mGazePose;
    std::array<Mat4f, 2> mProjectionMatrices{Mat4f::Identity(), Mat4f::Identity()};
    std::array<VRTrackedPose, 2> mEyePoses;
    float mUserScale = 1.0f;
    std::array<XrSwapchain, 2> mSwapchains{XR_NULL_HANDLE, XR_NULL_HANDLE};
    std::array<std::vector<render::ResourceHandle>, 2> mSwapchainImages;
    std::array<std::vector<render::ResourceHandle>, 2> mDepthTextures;
    std::array<std::vector<render::ResourceHandle>, 2> mRenderTargets;
    std::uint32_t mSwapchainImageIndex = 0;
};

} // namespace yq::studio
