/*
 * Steers a frame through a VR device and supplies a test device that records those steps. The gate
 * turns the device's last status into what to record and how many views to make; a view is then
 * announced, resolved to an eye target and cleared before drawing, and the views are committed at
 * the end. The test device creates its eye images on first request and notes the calls in one
 * shared record, from which their order can be read back.
 */
#include "Studio/App/VRFrames.h"

#include "Render/Backend/Common/Backend.h"
#include "Render/FrameRecords.h"
#include "Render/PreRender/PreRender.h"
#include "Render/RenderEnums.h"
#include "Render/RenderTarget.h"

#include <cstring>

namespace yq::studio {

VRFrameGate DecideVRFrame(const VR* vr, VR::UpdateStatus status, bool hasServer) {
    // The defaults already describe a frame without a device: recorded, with one view.
    VRFrameGate gate;
    if (!vr)
        return gate;
    gate.record = status == VR::UpdateStatus::Ok || status == VR::UpdateStatus::ShouldNotRender;
    // Looks only at ShouldNotRender, so a failing status gives recordViews true with record false;
    // test record first. With a server, ShouldNotRender gives true for both.
    gate.recordViews = hasServer || status != VR::UpdateStatus::ShouldNotRender;
    gate.viewCount = vr->IsMultiView() ? 1 : 2;
    return gate;
}

render::RenderTargetView* BeginVRView(VR& vr, render::RendererContext& context, std::int32_t view,
                                      const std::array<std::uint8_t, 4>& clear, VREyeTargets& eyes) {
    vr.UpdateView(view);
    // One view holding both eyes: the shaders draw every layer (their multiview form).
    if (vr.IsMultiView())
        context.SetStateFlags(render::RendererStateMultiView);
    else
        context.ClearStateFlags(render::RendererStateMultiView);
    const render::ResourceHandle* target = vr.GetRenderTarget(view);
    // The device's image must be a drawable target of this renderer's back end; one
    // of another back end (or one already gone) leaves the view without an eye.
    const bool drawable =
        target && target->IsValid() && (!context.backend || context.backend->ResolveRenderTarget(*target) != nullptr);
    render::RenderTargetView* eye = nullptr;
    if (drawable && view >= 0 && std::size_t(view) < eyes.views.size()) {
        render::RenderTargetView& resolved = eyes.views[std::size_t(view)];
        // The resolved view stays while its handle equals the device's. A device cycling through
        // several images gets a new view at each change, and a default entry is filled on first
        // use.
        if (!(resolved.handle == *target) || !resolved.handle.IsValid())
            resolved = context.CreateRenderTargetViews(*target);
        eye = resolved.IsEmpty() ? nullptr : &resolved;
    }
    if (context.currentTargetView)
        context.SetRenderTarget(nullptr);
    context.SetRenderTarget(eye);
    // Bytes map to the range 0 to 1: 255 gives 1.0 and 51 gives 0.2.
    const std::array<float, 4> rgba{float(clear[0]) / 255.0f, float(clear[1]) / 255.0f, float(clear[2]) / 255.0f,
                                    float(clear[3]) / 255.0f};
    render::ClearValue values[3];
    const float depth = 1.0f;
    // Clear values are raw bytes, so the floats are copied in: depth into slot 0, the same colour
    // into slots 1 and 2.
    std::memcpy(values[0].bytes.data(), &depth, sizeof depth);
    std::memcpy(values[1].bytes.data(), rgba.data(), sizeof rgba);
    std::memcpy(values[2].bytes.data(), rgba.data(), sizeof rgba);
    // An eye image's depth (and stencil) and colour; the window clears what it has.
    context.ClearRenderTarget(eye, eye ? render::RTAttachmentDepthAndStencil | render::RTAttachmentColor0
                                       : context.defaultAttachmentMask,
                              values);
    return eye;
}

void CommitVRViews(VR& vr, std::int32_t viewCount) {
    for (std::int32_t view = 0; view < viewCount; ++view)
        vr.Commit(view);
}

TestVRDevice::TestVRDevice(std::uint32_t eyeWidth, std::uint32_t eyeHeight, bool multiView,
                           render::PreRender* context)
    : size_(eyeWidth == 0 ? 1 : eyeWidth, eyeHeight == 0 ? 1 : eyeHeight), multiView_(multiView),
      context_(context) {
    initialized = true;
}

// Defined here because the header only declares RenderTarget, and destroying the unique_ptr
// members needs the complete type.
TestVRDevice::~TestVRDevice() = default;

VR::UpdateStatus TestVRDevice::UpdateFrame(const CameraView& camera, float userScale) {
    (void)camera;
    (void)userScale;
    ++calls_.updates;
    return status_;
}

bool TestVRDevice::UpdateView(std::int32_t view) {
    calls_.begun.push_back(view);
    return true;
}

const Mat4f& TestVRDevice::GetProjectionMatrix(std::int32_t eye) const { return identity_[eye == 1 ? 1 : 0]; }

const Mat4f& TestVRDevice::GetEyeMatrix(std::int32_t eye) const { return identity_[eye == 1 ? 1 : 0]; }

const VRTrackedPose& TestVRDevice::GetControllerPose(std::int32_t) const { return DefaultPose(); }

const VRTrackedPose& TestVRDevice::GetPointerPose(std::int32_t side) const {
    return side == 0 || side == 1 ? pointers_[std::size_t(side)] : DefaultPose();
}

const VRControllerInput& TestVRDevice::GetControllerInput(std::int32_t side) const {
    // Side 1 has its own input and any other value reads side 0, unlike the pointer poses, where
    // an unknown side gets the default pose.
    return inputs_[side == 1 ? 1 : 0];
}

void TestVRDevice::SetPointerPose(std::int32_t side, const VRTrackedPose& pose) {
    if (side == 0 || side == 1)
        pointers_[std::size_t(side)] = pose;
}

const render::ResourceHandle* TestVRDevice::GetRenderTarget(std::int32_t view) {
    // Recorded before the checks, so requests answered with null are in the list too.
    calls_.eyeTargets.push_back(view);
    if (!context_ || view < 0 || std::size_t(view) >= eyes_.size())
        return nullptr;
    std::unique_ptr<render::RenderTarget>& eye = eyes_[std::size_t(view)];
    // Made on first request and kept until ReleaseTargets; if creation fails the slot stays empty
    // and the next request tries again.
    if (!eye) {
        const PixelFormat formats[] = {PixelFormat::Depth24Stencil8, PixelFormat::RGBA8888};
        eye = render::RenderTarget::Create(*context_, view == 0 ? "VR Eye 0" : "VR Eye 1",
                                           render::TextureType::Texture2D, size_.x, size_.y, 1, formats);
    }
    // The returned pointer leads into the eye's own view, so it must not be used after
    // ReleaseTargets drops that eye.
    render::RenderTargetView* first = eye ? eye->GetView(0) : nullptr;
    return first ? &first->handle : nullptr;
}

bool TestVRDevice::SubmitFrame() {
    // Every submit counts as the device's present, as a headset shows it.
    ++calls_.submits;
    return true;
}

void TestVRDevice::ReleaseTargets() {
    for (auto& eye : eyes_)
        eye.reset();
}

} // namespace yq::studio
