#pragma once
// The Oculus back end of the VR device ("OculusVR"): a LibOVR session, a colour
// and a depth swap chain per eye wrapped as render targets by the render back
// end, one eye-field-of-view layer with depth a frame, the two Touch controllers,
// and the runtime's mirror texture copied to the window.
//
// LibOVR is reached through a table of the calls the back end makes; its runtime
// library is opened at run time (none exists on this platform, so every call
// fails as with an absent runtime). Tests install tables of their own.

#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/Backend/Common/VrRuntimes.h"
#include "Studio/Render/VRDevice.h"

#include <array>
#include <cstdint>
#include <vector>

namespace yq::studio {

struct OvrPose {
    Quatf orientation;
    Vec3f position{0.0f, 0.0f, 0.0f};
};
// Tangents of the half angles.
struct OvrFov {
    float up = 1.0f, down = 1.0f, left = 1.0f, right = 1.0f;
};
struct OvrSessionStatusRecord {
    bool shouldQuit = false;
    bool shouldRecenter = false;
    bool isVisible = false;
};
// Touch button bits of the input state.
enum OvrButton : std::uint32_t {
    OvrButtonA = 0x1,
    OvrButtonB = 0x2,
    OvrButtonRThumb = 0x4,
    OvrButtonRShoulder = 0x8,
    OvrButtonX = 0x100,
    OvrButtonY = 0x200,
    OvrButtonLThumb = 0x400,
    OvrButtonLShoulder = 0x800,
    OvrButtonEnter = 0x100000,
    OvrButtonHome = 0x1000000,
};
struct OvrInputStateRecord {
    std::uint32_t buttons = 0;
    float indexTrigger[2] = {};
    float handTrigger[2] = {};
    Vec2f thumbstick[2] = {Vec2f(0.0f, 0.0f), Vec2f(0.0f, 0.0f)};
};
struct OvrLayerRecord {
    std::int32_t type = 2;
    std::uint32_t flags = 2;
    void* colorTexture[2] = {};
    void* depthTexture[2] = {};
    std::int32_t viewport[2][4] = {};
    OvrFov fov[2];
    OvrPose renderPose[2];
    double sensorSampleTime = 0.0;
    float timewarp[3] = {};
};

struct OculusRuntime {
    std::int32_t (*initialize)(std::uint32_t flags, std::uint32_t requestedMinorVersion) = nullptr;
    void (*shutdown)() = nullptr;
    std::int32_t (*create)(void** session) = nullptr;
    void (*destroy)(void* session) = nullptr;
    // The HMD description's default field of view per eye.
    void (*getHmdDesc)(void* session, OvrFov defaultFov[2]) = nullptr;
    void (*getFovTextureSize)(void* session, std::int32_t eye, OvrFov fov, float pixelsPerDisplayPixel,
                              std::uint32_t* width, std::uint32_t* height) = nullptr;
    std::int32_t (*getSessionStatus)(void* session, OvrSessionStatusRecord* status) = nullptr;
    std::int32_t (*recenterTrackingOrigin)(void* session) = nullptr;
    std::int32_t (*waitToBeginFrame)(void* session, std::uint64_t frameIndex) = nullptr;
    std::int32_t (*beginFrame)(void* session, std::uint64_t frameIndex) = nullptr;
    std::int32_t (*endFrame)(void* session, std::uint64_t frameIndex, const OvrLayerRecord* layer) = nullptr;
    void (*getLastErrorInfo)(std::int32_t* result, const char** text) = nullptr;
    // ovr_GetRenderDesc2: the eye's pose relative to the head.
    OvrPose (*getHmdToEyePose)(void* session, std::int32_t eye, OvrFov fov) = nullptr;
    double (*getPredictedDisplayTime)(void* session, std::uint64_t frameIndex) = nullptr;
    // ovr_GetTrackingState: the two hand poses.
    void (*getTrackingState)(void* session, double time, bool latencyMarker, OvrPose hands[2]) = nullptr;
    std::int32_t (*getInputState)(void* session, std::uint32_t controllerType, OvrInputStateRecord* state) = nullptr;
    std::int32_t (*getTextureSwapChainCurrentIndex)(void* session, void* chain, std::int32_t* index) = nullptr;
    std::int32_t (*commitTextureSwapChain)(void* session, void* chain) = nullptr;
    void (*destroyTextureSwapChain)(void* session, void* chain) = nullptr;
    void (*destroyMirrorTexture)(void* session, void* mirror) = nullptr;
    // The kit's utilities: eye poses of a frame, a projection (column-major) and
    // the timewarp terms of one.
    void (*calcEyePoses)(void* session, std::uint64_t frameIndex, bool latencyMarker, const OvrPose hmdToEye[2],
                         OvrPose eyes[2], double* sensorSampleTime) = nullptr;
    void (*projection)(OvrFov fov, float nearPlane, float farPlane, std::uint32_t flags, float out[16]) = nullptr;
    void (*timewarpProjection)(const float projection[16], std::uint32_t flags, float out[3]) = nullptr;
    // The kit's OpenGL calls: the render back end makes the swap chains and the
    // mirror texture through them while the kit is initialised.
    const render::OvrFunctions* gl = nullptr;
};

class OculusVR final : public VR {
public:
    static void SetRuntime(const OculusRuntime* runtime);

    OculusVR();
    ~OculusVR() override;

    const Vec2ui& GetRenderSize() const override { return mRenderSize; }
    UpdateStatus UpdateFrame(const CameraView& camera, float userScale) override;
    bool SubmitFrame() override;
    const Mat4f& GetProjectionMatrix(std::int32_t eye) const override { return mProjection[eye == 1 ? 1 : 0]; }
    const Mat4f& GetEyeMatrix(std::int32_t eye) const override { return mEye[eye == 1 ? 1 : 0]; }
    const VRTrackedPose& GetControllerPose(std::int32_t side) const override {
        return mControllerPoses[side == 1 ? 1 : 0];
    }
    const VRControllerInput& GetControllerInput(std::int32_t side) const override { return mInput[side == 1 ? 1 : 0]; }
    std::int32_t QueryValue() const override { return 0; }
    const render::ResourceHandle* GetRenderTarget(std::int32_t view) override;
    void Commit(std::int32_t view) override;

    bool CreateTextureSwapChain(const Vec2ui& size);
    void DestroySwapChains();
    bool CreateMirrorTarget(const Vec2ui& size, std::int32_t options);
    void DestroyMirror();
    void UpdateEyeMatrices(const Quatf& cameraRotation, const Vec3f& cameraPosition, float nearPlane, float farPlane);
    void UpdateControllers(const Quatf& cameraRotation, const Vec3f& cameraPosition);
    std::uint64_t GetFrameIndex() const { return mFrameIndex; }

private:
    const OculusRuntime* mRuntime = nullptr;
    bool mOvrInitialized = false;
    Vec2ui mRenderSize{0u, 0u};
    std::uint64_t mFrameIndex = 0;
    std::int32_t mSwapChainLength = -1;
    OvrFov mDefaultFov[2];
    float mTimewarp[3] = {};
    std::array<Mat4f, 2> mProjection{Mat4f::Identity(), Mat4f::Identity()};
    std::array<Mat4f, 2> mEye{Mat4f::Identity(), Mat4f::Identity()};
    std::array<VRTrackedPose, 2> mControllerPoses;
    OvrPose mEyeRenderPose[2];
    double mSensorSampleTime = 0.0;
    void* mSession = nullptr;
    std::array<VRControllerInput, 2> mInput;
    void* mColorChain[2] = {};
    void* mDepthChain[2] = {};
    std::array<std::vector<render::ResourceHandle>, 2> mColorTextures;
    std::array<std::vector<render::ResourceHandle>, 2> mDepthTextures;
    std::array<std::vector<render::ResourceHandle>, 2> mTargets;
    void* mMirrorTexture = nullptr;
    render::ResourceHandle mMirrorTextureHandle;
    render::ResourceHandle mMirrorTarget;
    Vec2ui mMirrorSize{0u, 0u};
    std::int32_t mMirrorOptions = 0;
};

} // namespace yq::studio
