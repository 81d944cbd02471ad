#pragma once
// The VR branches of frame recording and replay: whether a frame is recorded at
// all and how many views it has, a view drawn into the device's eye target, the
// views ended after replay; and the shell's test VR device, which stands in for a
// runtime (none is loaded in this build) so the branches run end to end.

#include "Studio/Render/VRDevice.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace yq::render {
class RenderTarget;
}

namespace yq::studio {

// What the client's VR device means for this frame.
struct VRFrameGate {
    bool record = true;      // a frame is recorded at all
    bool recordViews = true; // its views are recorded (a picture frame draws)
    std::int32_t viewCount = 1;
};
// `vr` null: one view, recorded as usual. A session that is neither running nor
// hidden takes no frame; a hidden one takes frames without views unless a server
// in this process needs its scene recorded.
VRFrameGate DecideVRFrame(const VR* vr, bool hasServer);

// Begins view `view` on the device and makes its eye target the context's current
// target (the current one is let go first), cleared with `clear` (bytes / 255,
// depth 1). Returns the eye target; null when the device has none (the view then
// records into the default target, as a view without a target does).
render::RenderTargetView* BeginVRView(VR& vr, render::RendererContext& context, std::int32_t view,
                                      const std::array<std::uint8_t, 4>& clear);

// Ends the frame's `viewCount` views, lowest first.
void EndVRViews(VR& vr, std::int32_t viewCount);

// A VR device without a runtime: eye targets of its own made on the context, the
// session state and view mode set by its owner, and a record of what the render
// phase asked of it. Frame thread only.
class TestVRDevice final : public VR {
public:
    struct Calls {
        std::vector<std::int32_t> begun;     // BeginView, in order
        std::vector<std::int32_t> ended;     // EndView, in order
        std::vector<std::int32_t> eyeTargets; // GetEyeRenderTarget, in order
        std::uint64_t submits = 0;
    };

    TestVRDevice(std::uint32_t eyeWidth, std::uint32_t eyeHeight, bool singleView);
    ~TestVRDevice() override;

    bool IsInitialized() const override { return true; }
    bool GetControllerRecord(std::int32_t hand, VRControllerRecord& out) const override;
    VRSessionState GetSessionState() const override { return state_; }
    bool IsSingleView() const override { return singleView_; }
    void BeginView(std::int32_t view) override { calls_.begun.push_back(view); }
    render::RenderTargetView* GetEyeRenderTarget(render::RendererContext& context, std::int32_t view) override;
    void EndView(std::int32_t view) override { calls_.ended.push_back(view); }
    bool SubmitFrame() override;

    void SetSessionState(VRSessionState state) { state_ = state; }
    // Whether a submit counts as the device's present (a headset shows it).
    void SetPresents(bool presents) { presents_ = presents; }
    const Calls& GetCalls() const { return calls_; }
    void ClearCalls() { calls_ = {}; }
    // Lets the eye targets go (before the renderer does).
    void ReleaseTargets();

private:
    std::uint32_t width_;
    std::uint32_t height_;
    bool singleView_;
    bool presents_ = true;
    VRSessionState state_ = VRSessionState::Running;
    std::array<std::unique_ptr<render::RenderTarget>, 2> eyes_;
    Calls calls_;
};

} // namespace yq::studio
