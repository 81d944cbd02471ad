#pragma once
// The VR branches of frame recording and replay: whether a frame is recorded at
// all and how many views it has, a view drawn into the device's eye target, the
// views committed after replay; and the shell's test VR device, which stands in
// for a runtime so the branches run end to end.

#include "Render/RenderTargetView.h"
#include "Studio/Render/VRDevice.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace yq::render {
class PreRender;
class RenderTarget;
class RendererContext;
} // namespace yq::render

namespace yq::studio {

// What the client's VR device means for this frame.
struct VRFrameGate {
    bool record = true;      // a frame is recorded at all
    bool recordViews = true; // its views are recorded (a picture frame draws)
    std::int32_t viewCount = 1;
};
// `vr` null: one view, recorded as usual. With a device `status` is the last
// UpdateFrame answer: Ok records the frame, ShouldNotRender records it without
// views (unless a server in this process needs its scene recorded), any other
// status takes no frame. A multiview device has one view, else one per eye.
VRFrameGate DecideVRFrame(const VR* vr, VR::UpdateStatus status, bool hasServer);

// The eye targets the shell drew into, resolved from the device's back-end
// targets (a view is made again only when the device names another target).
struct VREyeTargets {
    std::array<render::RenderTargetView, 2> views;
    void Clear() { views = {}; }
};

// Announces view `view` to the device (UpdateView), resolves its render target
// into `eyes` and makes it the context's current target (the current one is let
// go first), cleared with `clear` (bytes / 255, depth 1). Returns the eye target;
// null when the device has none (the view then records into the default target).
render::RenderTargetView* BeginVRView(VR& vr, render::RendererContext& context, std::int32_t view,
                                      const std::array<std::uint8_t, 4>& clear, VREyeTargets& eyes);

// Commits the frame's `viewCount` views, lowest first.
void CommitVRViews(VR& vr, std::int32_t viewCount);

// A VR device without a runtime: eye targets of its own made on the front end it
// was given, the status and view mode set by its owner, poses its owner places,
// and a record of what the frame phases asked of it. Frame thread only.
class TestVRDevice final : public VR {
public:
    struct Calls {
        std::vector<std::int32_t> begun;      // UpdateView, in order
        std::vector<std::int32_t> ended;      // Commit, in order
        std::vector<std::int32_t> eyeTargets; // GetRenderTarget, in order
        std::uint64_t submits = 0;
        std::uint64_t updates = 0;
        std::vector<void*> attachedWindows; // AttachNativeWindow, in order
        std::uint64_t backgroundQuestions = 0; // KeepsSurfaceInBackground
    };

    // `context` null: the device has no eye targets.
    TestVRDevice(std::uint32_t eyeWidth, std::uint32_t eyeHeight, bool multiView,
                 render::PreRender* context = nullptr);
    ~TestVRDevice() override;

    const Vec2ui& GetRenderSize() const override { return size_; }
    bool IsMultiView() const override { return multiView_; }
    UpdateStatus UpdateFrame(const CameraView& camera, float userScale) override;
    bool UpdateView(std::int32_t view) override;
    bool SubmitFrame() override;
    const Mat4f& GetProjectionMatrix(std::int32_t eye) const override;
    const Mat4f& GetEyeMatrix(std::int32_t eye) const override;
    const VRTrackedPose& GetControllerPose(std::int32_t side) const override;
    const VRTrackedPose& GetPointerPose(std::int32_t side) const override;
    const VRControllerInput& GetControllerInput(std::int32_t side) const override;
    std::int32_t QueryValue() const override { return 0; }
    const render::ResourceHandle* GetRenderTarget(std::int32_t view) override;
    void Commit(std::int32_t view) override { calls_.ended.push_back(view); }
    // Answers as set below (false by default: the studio keeps and restores its
    // surface itself).
    bool AttachNativeWindow(void* nativeWindow) override {
        calls_.attachedWindows.push_back(nativeWindow);
        return restoresSurface_;
    }
    bool KeepsSurfaceInBackground() const override {
        ++calls_.backgroundQuestions;
        return keepsSurface_;
    }
    void SetSurfaceAnswers(bool keepsInBackground, bool restoresOnAttach) {
        keepsSurface_ = keepsInBackground;
        restoresSurface_ = restoresOnAttach;
    }

    bool IsFeatureSupported(std::int32_t feature) const override {
        return feature == std::int32_t(VRFeature::EyeTracking) && eyeTracker_;
    }
    const VRTrackedPose& GetEyeGazePose() const override { return eyeTracker_ ? gaze_ : VR::DefaultPose(); }
    // Whether the device has an eye tracker, and the gaze it reports (its valid flag
    // included).
    void SetEyeTracker(bool present, const VRTrackedPose& gaze = {}) {
        eyeTracker_ = present;
        gaze_ = gaze;
    }

    void SetStatus(UpdateStatus status) { status_ = status; }
    void SetInitialized(bool value) { initialized = value; }
    // The aim pose of side 0 or 1 (another side is ignored); the grip poses stay at rest.
    void SetPointerPose(std::int32_t side, const VRTrackedPose& pose);
    const Calls& GetCalls() const { return calls_; }
    // Lets the eye targets go (before the renderer does).
    void ReleaseTargets();

private:
    Vec2ui size_;
    bool multiView_;
    bool keepsSurface_ = false;
    bool restoresSurface_ = false;
    bool eyeTracker_ = false;
    VRTrackedPose gaze_;
    UpdateStatus status_ = UpdateStatus::Ok;
    render::PreRender* context_;
    std::array<Mat4f, 2> identity_{Mat4f::Identity(), Mat4f::Identity()};
    std::array<VRTrackedPose, 2> pointers_;
    std::array<VRControllerInput, 2> inputs_;
    std::array<std::unique_ptr<render::RenderTarget>, 2> eyes_;
    mutable Calls calls_;
};

} // namespace yq::studio
