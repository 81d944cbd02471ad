#pragma once
// What the shell and scene rendering need of a VR device: whether it is
// initialised, each controller's pose, the session state and the per-frame view
// operations of the render phase, and the two process-wide signals that announce a
// device's creation and destruction (observers follow the device's life through
// them).

#include "Core/Script/Math/TMatrix4.h"

#include <boost/signals2.hpp>

#include <cstdint>

namespace yq::render {
class RendererContext;
struct RenderTargetView;
} // namespace yq::render

namespace yq::studio {

struct VRControllerRecord {
    bool poseValid = false;
    Mat4f pose = Mat4f::Identity();
};

// The session states the render phase tells apart. Running and Hidden sessions
// take frames (a hidden one shows none of them, so no view is recorded); a session
// that is starting, stopping or lost takes no frame at all.
enum class VRSessionState : std::int32_t {
    Running = 0,
    Starting = 1,
    Stopping = 2,
    Hidden = 3,
    Lost = 4,
};

class VR {
public:
    virtual ~VR() = default;
    virtual bool IsInitialized() const = 0;
    // The controller of `hand` (0 left, 1 right); false for another hand.
    virtual bool GetControllerRecord(std::int32_t hand, VRControllerRecord& out) const = 0;

    // ---- the render phase, in call order ------------------------------------------
    // A device without a session (nothing to draw for) reports Hidden.
    virtual VRSessionState GetSessionState() const { return VRSessionState::Hidden; }
    // True: one view serves both eyes; false: one view per eye.
    virtual bool IsSingleView() const { return true; }
    // Brackets the recording of view `view`.
    virtual void BeginView(std::int32_t view) { (void)view; }
    // The target view `view` draws into: the device's swap-chain image for this
    // frame, reached through the context's back end. Null when the device has none
    // (the view then draws nothing).
    virtual render::RenderTargetView* GetEyeRenderTarget(render::RendererContext& context, std::int32_t view) {
        (void)context;
        (void)view;
        return nullptr;
    }
    // Ends view `view` once its commands ran (after replay on a replaying back
    // end, at the end of recording otherwise).
    virtual void EndView(std::int32_t view) { (void)view; }
    // Hands the frame's eye images to the runtime; true when the device presented
    // (the window then needs no present of its own).
    virtual bool SubmitFrame() { return false; }

    using Signal = boost::signals2::signal<void(VR*)>;
    static Signal& InstanceCreated();
    static Signal& InstanceDestroyed();
};

} // namespace yq::studio
