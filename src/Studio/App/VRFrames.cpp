#include "Studio/App/VRFrames.h"

#include "Render/FrameRecords.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderTarget.h"

#include <cstring>

namespace yq::studio {

VRFrameGate DecideVRFrame(const VR* vr, bool hasServer) {
    VRFrameGate gate;
    if (!vr)
        return gate;
    const VRSessionState state = vr->GetSessionState();
    gate.record = state == VRSessionState::Running || state == VRSessionState::Hidden;
    gate.recordViews = hasServer || state != VRSessionState::Hidden;
    gate.viewCount = vr->IsSingleView() ? 1 : 2;
    return gate;
}

render::RenderTargetView* BeginVRView(VR& vr, render::RendererContext& context, std::int32_t view,
                                      const std::array<std::uint8_t, 4>& clear) {
    vr.BeginView(view);
    render::RenderTargetView* eye = vr.GetEyeRenderTarget(context, view);
    if (context.currentTargetView)
        context.SetRenderTarget(nullptr);
    context.SetRenderTarget(eye);
    const std::array<float, 4> rgba{float(clear[0]) / 255.0f, float(clear[1]) / 255.0f, float(clear[2]) / 255.0f,
                                    float(clear[3]) / 255.0f};
    render::ClearValue values[3];
    const float depth = 1.0f;
    std::memcpy(values[0].bytes.data(), &depth, sizeof depth);
    std::memcpy(values[1].bytes.data(), rgba.data(), sizeof rgba);
    std::memcpy(values[2].bytes.data(), rgba.data(), sizeof rgba);
    // Depth and stencil, colour 0 and colour 1; a target clears the attachments it has.
    context.ClearRenderTarget(eye, eye ? 28 : context.defaultAttachmentMask, values);
    return eye;
}

void EndVRViews(VR& vr, std::int32_t viewCount) {
    for (std::int32_t view = 0; view < viewCount; ++view)
        vr.EndView(view);
}

TestVRDevice::TestVRDevice(std::uint32_t eyeWidth, std::uint32_t eyeHeight, bool singleView)
    : width_(eyeWidth == 0 ? 1 : eyeWidth), height_(eyeHeight == 0 ? 1 : eyeHeight), singleView_(singleView) {}

TestVRDevice::~TestVRDevice() = default;

bool TestVRDevice::GetControllerRecord(std::int32_t hand, VRControllerRecord& out) const {
    if (hand != 0 && hand != 1)
        return false;
    out = VRControllerRecord{};
    return true; // tracked nowhere: no valid pose
}

render::RenderTargetView* TestVRDevice::GetEyeRenderTarget(render::RendererContext& context, std::int32_t view) {
    calls_.eyeTargets.push_back(view);
    if (view < 0 || std::size_t(view) >= eyes_.size())
        return nullptr;
    std::unique_ptr<render::RenderTarget>& eye = eyes_[std::size_t(view)];
    if (!eye) {
        const PixelFormat formats[] = {PixelFormat::Depth24Stencil8, PixelFormat::RGBA8888};
        eye = render::RenderTarget::Create(context, view == 0 ? "VR Eye 0" : "VR Eye 1", render::TextureType::Texture2D,
                                           width_, height_, 1, formats);
    }
    return eye ? eye->GetView(0) : nullptr;
}

bool TestVRDevice::SubmitFrame() {
    ++calls_.submits;
    return presents_;
}

void TestVRDevice::ReleaseTargets() {
    for (auto& eye : eyes_)
        eye.reset();
}

} // namespace yq::studio
