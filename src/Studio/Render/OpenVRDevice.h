#pragma once
// The OpenVR back end of the VR device ("OpenVR"): a scene application of the
// OpenVR runtime, eye textures and targets of the program's own renderer handed
// to the compositor, up to 64 tracked devices with the headset and both hands
// found among them, and the left eye mirrored into the window.
//
// The runtime is reached through a table of its calls: the loader library
// (libopenvr_api.so) opened at run time binds the loader's exports, and the
// system and compositor calls through the function tables the loader serves;
// tests install tables of their own, or a loader library of their own.

#include "Render/Backend/Common/ResourceHandle.h"
#include "Render/Backend/Common/VrRuntimes.h"
#include "Studio/Render/VRDevice.h"

#include <array>
#include <cstdint>

namespace yq::studio {

// The runtime's records as the back end reads them.
struct OpenVREventRecord { // 64 bytes
    std::uint32_t eventType = 0;
    std::uint32_t trackedDeviceIndex = 0;
    float eventAge = 0.0f;
    std::uint8_t data[52] = {};
};
struct OpenVRControllerStateRecord { // 64 bytes
    std::uint32_t packetNum = 0;
    std::uint64_t buttonPressed = 0;
    std::uint64_t buttonTouched = 0;
    struct Axis {
        float x = 0.0f;
        float y = 0.0f;
    } axis[5];
};
struct OpenVRDevicePoseRecord {
    float deviceToAbsoluteTracking[3][4] = {};
    float velocity[3] = {};
    float angularVelocity[3] = {};
    std::int32_t trackingResult = 0;
    bool poseIsValid = false;
    bool deviceIsConnected = false;
};

struct OpenVRRuntime {
    // The loader's exports.
    std::uint32_t (*initInternal2)(std::int32_t* error, std::int32_t applicationType, const char* startupInfo) = nullptr;
    void (*shutdownInternal)() = nullptr;
    bool (*isInterfaceVersionValid)(const char* version) = nullptr;
    void* (*getGenericInterface)(const char* version, std::int32_t* error) = nullptr;
    std::uint32_t (*getInitToken)() = nullptr;
    const char* (*getInitErrorDescription)(std::int32_t error) = nullptr;
    // The system interface ("IVRSystem_022").
    void (*getRecommendedRenderTargetSize)(void* system, std::uint32_t* width, std::uint32_t* height) = nullptr;
    bool (*pollNextEvent)(void* system, OpenVREventRecord* event, std::uint32_t size) = nullptr;
    bool (*isTrackedDeviceConnected)(void* system, std::uint32_t index) = nullptr;
    std::int32_t (*getTrackedDeviceClass)(void* system, std::uint32_t index) = nullptr;
    std::int32_t (*getControllerRole)(void* system, std::uint32_t index) = nullptr;
    bool (*getControllerState)(void* system, std::uint32_t index, OpenVRControllerStateRecord* state,
                               std::uint32_t size) = nullptr;
    void (*getEyeToHeadTransform)(void* system, std::int32_t eye, float out[3][4]) = nullptr;
    void (*getProjectionMatrix)(void* system, std::int32_t eye, float nearPlane, float farPlane,
                                float out[4][4]) = nullptr;
    // The compositor interface ("IVRCompositor_027").
    std::int32_t (*waitGetPoses)(void* compositor, OpenVRDevicePoseRecord* poses, std::uint32_t count) = nullptr;
    // The compositor's submit, handed to the render back end.
    std::int32_t (*submit)(void* compositor, std::int32_t eye, const render::VrCompositorTexture* texture,
                           const void* bounds, std::int32_t flags) = nullptr;
};

class OpenVR final : public VR {
public:
    static constexpr std::uint32_t kMaxDevices = 64;
    // The runtime devices created afterwards use (null: the loader library's).
    static void SetRuntime(const OpenVRRuntime* runtime);
    // The loader library devices made afterwards open (null or empty: the system's
    // "libopenvr_api.so").
    static void SetLoaderLibrary(const char* path);

    OpenVR();
    ~OpenVR() override;

    const Vec2ui& GetRenderSize() const override { return mRenderSize; }
    UpdateStatus UpdateFrame(const CameraView& camera, float userScale) override;
    bool SubmitFrame() override;
    const Mat4f& GetProjectionMatrix(std::int32_t eye) const override { return mProjection[eye == 1 ? 1 : 0]; }
    const Mat4f& GetEyeMatrix(std::int32_t eye) const override { return mEye[eye == 1 ? 1 : 0]; }
    const VRTrackedPose& GetControllerPose(std::int32_t side) const override;
    const VRControllerInput& GetControllerInput(std::int32_t side) const override { return mInput[side == 1 ? 1 : 0]; }
    std::int32_t QueryValue() const override { return 0; }
    const render::ResourceHandle* GetRenderTarget(std::int32_t view) override;
    void Commit(std::int32_t view) override { (void)view; }

    bool CreateTextureSwapChain(const Vec2ui& size);
    bool CreateMirrorTarget(const Vec2ui& size);
    void ProcessVREvent();
    void DestroySwapChains();
    void UpdateEyeMatrices(const Mat4f& camera, float nearPlane, float farPlane);

    std::int32_t GetHeadsetIndex() const { return mHeadset; }

private:
    const OpenVRRuntime* mRuntime = nullptr;
    Vec2ui mRenderSize{0u, 0u};
    std::int32_t mSwapChainState = -1;
    std::int32_t mHeadset = -1;
    std::int32_t mLeftHand = -1;
    std::int32_t mRightHand = -1;
    std::array<VRTrackedPose, kMaxDevices> mDevices;
    std::array<VRControllerInput, 2> mInput;
    std::array<Mat4f, 2> mProjection{Mat4f::Identity(), Mat4f::Identity()};
    std::array<Mat4f, 2> mEye{Mat4f::Identity(), Mat4f::Identity()};
    std::array<render::ResourceHandle, 2> mColor;
    std::array<render::ResourceHandle, 2> mDepth;
    std::array<render::ResourceHandle, 2> mTarget;
    render::ResourceHandle mMirrorTexture;
    render::ResourceHandle mMirrorTarget;
    Vec2ui mMirrorSize{0u, 0u};
    void* mSystem = nullptr;
    void* mCompositor = nullptr;
};

} // namespace yq::studio
