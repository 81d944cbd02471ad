#pragma once
// The VR device interface: one abstract class that every headset runtime's back
// end implements, the records that cross it, the registry that creates a back end
// from its class name, and the process-wide signals that announce a device's
// birth and death and passthrough changes.
//
// Conventions: matrices are TMatrix4 (its sixteen floats read column-major with
// the translation in 12..14), quaternions x, y, z, w; world space is the main
// view camera's; eyes and hands are numbered 0 left, 1 right. Frame thread only.

#include "Core/CameraView.h"
#include "Core/Script/Math/TMatrix4.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"

#include <boost/signals2.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace yq::render {
struct ResourceHandle;
} // namespace yq::render

namespace yq::studio {

// One tracked thing: an eye, a controller's grip or aim, the eye gaze.
struct VRTrackedPose {
    Quatf rotation;
    Vec3f position{0.0f, 0.0f, 0.0f};
    Mat4f matrix = Mat4f::Identity();
    Quatf rotationLocal;
    Vec3f positionLocal{0.0f, 0.0f, 0.0f};
    Mat4f matrixLocal = Mat4f::Identity();
    Vec3f velocity{0.0f, 0.0f, 0.0f};
    Vec3f angularVelocity{0.0f, 0.0f, 0.0f};
    bool valid = false;
};

// Bits of VRControllerInput::buttons.
enum VRControllerButton : std::uint32_t {
    VRButtonA = 1,
    VRButtonB = 2,
    VRButtonMenu = 4,
    VRButtonThumb = 8,
    VRButtonShoulder = 16,
    VRButtonTrigger = 32,
    VRButtonGrip = 64,
};

struct VRControllerInput {
    std::uint32_t buttons = 0;
    float grip = 0.0f;
    float trigger = 0.0f;
    Vec2f thumbstick{0.0f, 0.0f};
    Vec2f trackpad{0.0f, 0.0f};
};

enum class VRFeature : std::int32_t { EyeTracking = 1, Passthrough = 2 };

class VR {
public:
    enum class UpdateStatus : std::int32_t {
        Ok = 0,              // poses are current; render and submit
        ShouldQuit = 1,      // the runtime asks the application to end
        ShouldDestroy = 2,   // the device is unusable
        ShouldNotRender = 3, // run the frame without eye views, still submit it
        NotVisible = 4,      // nothing to show: no read-out, no frame
    };
    using Factory = std::function<VR*()>;

    // Emits OnDestroyed.
    virtual ~VR();
    bool IsInitialized() const { return initialized; }
    virtual const Vec2ui& GetRenderSize() const = 0;
    virtual bool IsMultiView() const { return false; }
    virtual bool IsFeatureSupported(std::int32_t feature) const {
        (void)feature;
        return false;
    }
    virtual std::pair<std::int32_t, std::int32_t> QueryPairA() const { return {0, -1}; }
    virtual std::pair<std::int32_t, std::int32_t> QueryPairB() const { return {0, -1}; }
    virtual void HookA() {}
    virtual void HookB() {}
    virtual UpdateStatus UpdateFrame(const CameraView& camera, float userScale) = 0;
    virtual bool UpdateView(std::int32_t view) {
        (void)view;
        return true;
    }
    virtual bool SubmitFrame() = 0;
    virtual const Mat4f& GetProjectionMatrix(std::int32_t eye) const = 0;
    virtual const Mat4f& GetEyeMatrix(std::int32_t eye) const = 0;
    virtual const VRTrackedPose& GetEyePose(std::int32_t eye) const {
        (void)eye;
        return DefaultPose();
    }
    virtual const VRTrackedPose& GetControllerPose(std::int32_t side) const = 0;
    virtual const VRTrackedPose& GetPointerPose(std::int32_t side) const { return GetControllerPose(side); }
    virtual const VRControllerInput& GetControllerInput(std::int32_t side) const = 0;
    virtual std::int32_t QueryValue() const = 0;
    // params: duration in seconds (negative: the shortest pulse), frequency in Hz
    // (0: the runtime's choice), amplitude 0..1.
    virtual void ApplyHapticFeedback(std::int32_t side, const Vec3f& params) {
        (void)side;
        (void)params;
    }
    virtual const VRTrackedPose& GetEyeGazePose() const { return DefaultPose(); }
    virtual void StartPassthrough() {}
    virtual void StopPassthrough() {}
    virtual bool IsPassthroughEnabled() const { return false; }
    // The back-end render target view `view` draws into this frame; null when the
    // device has none.
    virtual const render::ResourceHandle* GetRenderTarget(std::int32_t view) = 0;
    // View `view` is finished: its swap-chain image is released or committed.
    virtual void Commit(std::int32_t view) = 0;
    // True: the device restored the rendering surface itself.
    virtual bool AttachNativeWindow(void* nativeWindow) {
        (void)nativeWindow;
        return false;
    }
    virtual bool KeepsSurfaceInBackground() const { return false; }

    // The record a back end answers for anything it does not track: identity, not valid.
    static const VRTrackedPose& DefaultPose();

    // ---- registry ----------------------------------------------------------------------
    // Stores `factory` under `name`, replacing an older one.
    static void Register(const std::string& name, Factory factory);
    // Logs and answers null for a name never registered or a factory answering
    // null; a device that is not initialised is logged as failed but returned
    // (the caller drops it). OnCreated is emitted for every device returned.
    static std::unique_ptr<VR> CreateInstance(const std::string& name);

    // ---- notifications ---------------------------------------------------------------
    using CreatedSignal = boost::signals2::signal<void(VR*)>;
    using DestroyedSignal = boost::signals2::signal<void()>;
    using PassthroughSignal = boost::signals2::signal<void(VR*, bool)>;
    static CreatedSignal& OnCreated();
    static DestroyedSignal& OnDestroyed();
    static PassthroughSignal& OnPassthroughChanged();

protected:
    VR() = default;
    VR(const VR&) = delete;
    VR& operator=(const VR&) = delete;

    bool initialized = false;
};

// The pose helpers the back ends share: the rigid matrix of a rotation and a
// position, and a local pose carried into world space by the camera's rotation
// and position and the user scale.
Mat4f VRPoseMatrix(const Quatf& rotation, const Vec3f& position);
void VRPlaceInWorld(VRTrackedPose& pose, const Quatf& cameraRotation, const Vec3f& cameraPosition, float scale);

} // namespace yq::studio
