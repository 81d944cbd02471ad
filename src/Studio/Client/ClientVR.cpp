// The client's VR device: creation from the command line and from scripts, the
// per-frame update that relays poses to the input system and eye views to the
// renderer, the user scale, passthrough requests, haptics, and the VR rows of the
// "Client" Lua class.

#include "Studio/Client/Client.h"
#include "Studio/Client/ClientLuaEntries.h"

#include "Core/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Thread/Logging.h"
#include "Core/UI/Input.h"
#include "Core/YQAny.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <tuple>

namespace yq::studio {

namespace {

constexpr const char* kUserScaleKey = "Camera/VR/UserScale";

bool FiniteVR(const Vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool FiniteVR(const Quatf& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
// The matrix is copied into plain floats because its members aren't reachable as an array here.
// The static_assert stops the build if Mat4f ever holds more than 16 floats or has padding, which
// would make the copy wrong.
bool FiniteVR(const Mat4f& m) {
    static_assert(sizeof(Mat4f) == 16 * sizeof(float));
    float f[16];
    std::memcpy(f, &m, sizeof f);
    for (float v : f)
        if (!std::isfinite(v))
            return false;
    return true;
}

// A pose the input system may take: a runtime (or a broken back end) can answer
// NaN or infinite values, which would spread through every script that reads them.
bool Usable(const VRTrackedPose& p) {
    // One bad number anywhere rejects the whole pose, world and local parts alike, so a reader
    // never gets a sound position beside a broken rotation.
    return FiniteVR(p.rotation) && FiniteVR(p.position) && FiniteVR(p.matrix) && FiniteVR(p.rotationLocal) &&
           FiniteVR(p.positionLocal) && FiniteVR(p.matrixLocal);
}

// The floats keep the order in which Mat4f stores them; nothing is transposed.
std::array<float, 16> Floats(const Mat4f& m) {
    std::array<float, 16> out;
    std::memcpy(out.data(), &m, sizeof(float) * 16);
    return out;
}

// The input record of a pose; a pose with a value that is not finite reaches the
// input system as the identity.
VRPose ToInputPose(const VRTrackedPose& p) {
    VRPose out;
    if (!Usable(p))
        return out;
    out.matrix = Floats(p.matrix);
    out.position = p.position;
    out.rotation = p.rotation;
    out.matrixLocal = Floats(p.matrixLocal);
    out.positionLocal = p.positionLocal;
    out.rotationLocal = p.rotationLocal;
    return out;
}

// Halves first: two finite positions near the float limit would sum to infinity.
// Halving is exact, so every other pair gets the bits of (a + b) * 0.5.
Vec3f Midpoint(const Vec3f& a, const Vec3f& b) { return a * 0.5f + b * 0.5f; }

// Both axes of a stick or pad are judged together: if one isn't finite, UpdateFrameVR sends the
// centre (0, 0) and doesn't keep the other axis.
bool Finite2(const Vec2f& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
float FiniteOr0(float v) { return std::isfinite(v) ? v : 0.0f; }

// Only World selects the world pose; any other value, known space or not, reads the
// local one, so a script's stray value is no error.
Space SpaceOf(std::int64_t space) { return space == std::int64_t(Space::World) ? Space::World : Space::Local; }

// Turns the pair into the two values that the script rows declare, position first and then
// rotation.
std::tuple<TVector3<float>, Quatf> AsTuple(const std::pair<Vec3f, Quatf>& t) { return {t.first, t.second}; }

} // namespace

// Takes ownership of the device. An earlier one goes through DropVRDevice first, because plain
// assignment would destroy it without telling the shell. A null device just turns VR off.
void Client::SetVRDevice(std::unique_ptr<VR> device) {
    if (mVR && mVR != device)
        DropVRDevice();
    mVR = std::move(device);
}

void Client::DropVRDevice() {
    // The device is moved out first, so mVR is already null while the shell's release hook runs
    // and code called from there can't pick up a device that is going away. A second call finds
    // nothing and returns.
    std::unique_ptr<VR> device = std::move(mVR);
    if (!device)
        return;
    // Views drawn into the device's eye images go before the images do.
    if (Shell().releaseVRDevice)
        Shell().releaseVRDevice(*device);
    device.reset();
}

bool Client::InitVR() {
    const std::string name = Options()->GetOptionString("vr", "");
    // Without a "vr" option the current device, if there is one, is left as it is. The result
    // tells whether the client has a device, not whether this call made one.
    if (name.empty())
        return mVR != nullptr;
    std::unique_ptr<VR> device = VR::CreateInstance(name);
    // A device that was created but didn't initialize is treated like one that couldn't be
    // created.
    if (device && !device->IsInitialized())
        device.reset();
    // A named device that fails also ends the old one, so after this call the client holds the
    // requested device or none.
    if (device)
        SetVRDevice(std::move(device));
    else
        DropVRDevice();
    return mVR != nullptr;
}

void Client::SetVREnabled(bool enable, const std::string& vrDevice) {
    if (!enable) {
        DropVRDevice();
        return;
    }
    // A running device is kept whatever name is passed. To change devices, VR has to be disabled
    // first and then enabled with the new name.
    if (mVR)
        return;
    std::unique_ptr<VR> device = VR::CreateInstance(vrDevice);
    if (device && !device->IsInitialized())
        device.reset();
    if (!device)
        return;
    // Plain assignment is enough here, since the check above has made sure that mVR is null and
    // there is nothing to release.
    mVR = std::move(device);
    void* window = Shell().nativeWindow ? Shell().nativeWindow() : nullptr;
    if (window != nullptr)
        mVR->AttachNativeWindow(window);
}

void Client::ApplyVRPassthroughRequest() {
    if (!mPassthroughChangePending)
        return;
    // The request is used up before the device is looked at. One made while there is no device is
    // therefore dropped and doesn't take effect when a device appears later.
    mPassthroughChangePending = false;
    if (!mVR)
        return;
    if (mPassthroughWanted)
        mVR->StartPassthrough();
    else
        mVR->StopPassthrough();
}

// Returns false for ShouldQuit and ShouldDestroy, and true in all other cases, including a client
// without VR. Poses and views are passed on only for Ok and ShouldNotRender.
bool Client::UpdateFrameVR() {
    if (!mVR)
        return true;
    // Poses are answered in the tracking space; the scripts place them in the world.
    const VR::UpdateStatus status = mVR->UpdateFrame(CameraView(), float(GetVRUserScale()));
    // Stored before the switch, so that the statuses that return early are recorded too.
    mVRStatus = status;
    switch (status) {
    case VR::UpdateStatus::ShouldQuit:
        YQ_LOG_INFO("exiting app, VR::UpdateFrame() == VR::UpdateStatus::ShouldQuit");
        return false;
    case VR::UpdateStatus::ShouldDestroy:
        YQ_LOG_ERROR("VR::UpdateFrame() == VR::UpdateStatus::ShouldDestroy, what should I do?");
        DropVRDevice();
        return false;
    // The frame goes on, but neither the input system nor the renderer is given anything from the
    // device.
    case VR::UpdateStatus::NotVisible:
        return true;
    case VR::UpdateStatus::Ok:
    // Input is still relayed in this state, and the views are still handed to the shell; mVRStatus
    // keeps the difference from Ok.
    case VR::UpdateStatus::ShouldNotRender:
        break;
    default:
        // A status no runtime defines: nothing is read from the device this frame.
        return true;
    }
    Input& input = Input::Get();
    // Hands 0 and 1 are the left and right of the script side, the same numbers that
    // ApplyVRHapticFeedback accepts.
    for (std::int32_t hand = 0; hand < 2; ++hand) {
        const VRControllerInput& in = mVR->GetControllerInput(hand);
        const VRTrackedPose& grip = mVR->GetControllerPose(hand);
        const VRTrackedPose& pointer = mVR->GetPointerPose(hand);
        VRControllerState state;
        // Validity depends on the grip pose alone. A bad pointer pose becomes the identity without
        // marking the controller as invalid.
        state.valid = grip.valid && Usable(grip);
        state.controllerPose = ToInputPose(grip);
        state.pointerPose = ToInputPose(pointer);
        state.buttons = in.buttons;
        // A value that isn't finite reads as 0, like a released grip or trigger, so it can't pass
        // for a press.
        state.grip = FiniteOr0(in.grip);
        state.trigger = FiniteOr0(in.trigger);
        state.thumbstick = Finite2(in.thumbstick) ? in.thumbstick : Vec2f(0.0f, 0.0f);
        state.trackpad = Finite2(in.trackpad) ? in.trackpad : Vec2f(0.0f, 0.0f);
        input.UpdateVRController(std::uint32_t(hand), state);
    }
    const VRTrackedPose& eye0 = mVR->GetEyePose(0);
    const VRTrackedPose& eye1 = mVR->GetEyePose(1);
    // The head starts as a copy of eye 0 and keeps its rotation; only the position is averaged.
    // With the eyes at x = -0.03 and x = 0.03 the head is at x = 0.
    VRTrackedPose head = eye0;
    head.position = Midpoint(eye0.position, eye1.position);
    head.positionLocal = Midpoint(eye0.positionLocal, eye1.positionLocal);
    // The copied matrices still hold eye 0's position, so they are rebuilt once both midpoints are
    // known. Skipping this would leave the matrix and the position of the same pose in
    // disagreement.
    head.matrix = VRPoseMatrix(head.rotation, head.position);
    head.matrixLocal = VRPoseMatrix(head.rotationLocal, head.positionLocal);
    VRTrackedState headState;
    // Testing the head also catches a bad position in eye 1, because a NaN or infinite value
    // carries over into the midpoint. The valid flags of both eyes are needed as well, as the copy
    // carries only that of eye 0.
    headState.valid = eye0.valid && eye1.valid && Usable(head);
    headState.pose = ToInputPose(head);
    input.UpdateVRHeadset(headState);
    const VRTrackedPose& gaze = mVR->GetEyeGazePose();
    VRTrackedState gazeState;
    gazeState.valid = gaze.valid && Usable(gaze);
    gazeState.pose = ToInputPose(gaze);
    input.UpdateVREyeGaze(gazeState);

    if (Shell().setVRViews) {
        const Vec2ui& size = mVR->GetRenderSize();
        // The render size comes from the runtime: a view larger than any target
        // the renderer can make is cut down rather than trusted.
        constexpr std::uint32_t kMaxEyeSide = 16384;
        // The limit is applied while the numbers are unsigned: 4294967295 cast first would become
        // -1 and slip under it. Each side is cut on its own, so 20000 by 10000 becomes 16384 by
        // 10000.
        const std::int32_t w = std::int32_t(std::min(size.x, kMaxEyeSide));
        const std::int32_t h = std::int32_t(std::min(size.y, kMaxEyeSide));
        // Both eyes get the same head matrix, in local space, and the identity when the head pose
        // can't be used. The world pose goes only to the input system.
        const Mat4f headMatrix = Usable(head) ? head.matrixLocal : Mat4f::Identity();
        std::array<ClientVRView, 2> views;
        for (std::int32_t eye = 0; eye < 2; ++eye) {
            ClientVRView& v = views[std::size_t(eye)];
            v.viewport[0] = 0;
            v.viewport[1] = 0;
            v.viewport[2] = w;
            v.viewport[3] = h;
            v.eye = mVR->GetEyeMatrix(eye);
            v.projection = mVR->GetProjectionMatrix(eye);
            v.head = headMatrix;
        }
        Shell().setVRViews(views);
    }
    return true;
}

// Side 0 is eye 0 and any other number is eye 1, so no value can ask the device for an eye that
// doesn't exist. Without a device, or with a pose that isn't finite, the answer is the origin with
// a default rotation.
std::pair<Vec3f, Quatf> Client::GetVREyeTransform(std::uint64_t side, Space space) const {
    if (!mVR)
        return {Vec3f(0.0f, 0.0f, 0.0f), Quatf()};
    const VRTrackedPose& p = mVR->GetEyePose(side == 0 ? 0 : 1);
    if (!Usable(p))
        return {Vec3f(0.0f, 0.0f, 0.0f), Quatf()};
    if (space == Space::World)
        return {p.position, p.rotation};
    return {p.positionLocal, p.rotationLocal};
}

// Builds the headset pose by the same rule as UpdateFrameVR, the midpoint of both eyes with the
// rotation of eye 0. The two places have to stay in step, or scripts would see a different head
// here than through the input system.
std::pair<Vec3f, Quatf> Client::GetVRHeadsetTransform(Space space) const {
    if (!mVR)
        return {Vec3f(0.0f, 0.0f, 0.0f), Quatf()};
    const VRTrackedPose& a = mVR->GetEyePose(0);
    const VRTrackedPose& b = mVR->GetEyePose(1);
    // Both eyes have to be usable in full, even though only the position of eye 1 goes into the
    // result.
    if (!Usable(a) || !Usable(b))
        return {Vec3f(0.0f, 0.0f, 0.0f), Quatf()};
    if (space == Space::World)
        return {Midpoint(a.position, b.position), a.rotation};
    return {Midpoint(a.positionLocal, b.positionLocal), a.rotationLocal};
}

double Client::GetVRUserScale() { return ::yq::render::ReadVRUserScale(); }

double Client::SetVRUserScale(double scale) {
    // NaN is refused with an error before the range check. Infinite values pass this test and are
    // left to CheckedVRUserScale.
    if (std::isnan(scale))
        throw std::runtime_error("Client:SetVRUserScale: scale must be a number");
    const double stored = ::yq::render::CheckedVRUserScale(scale, 1.0);
    if (ConfigMapBasic* config = ConfigMapBasic::GetGlobal()) {
        YQAny value;
        value.Set<double>(stored);
        config->SetValue(kUserScaleKey, std::move(value));
    }
    // The caller gets the checked value, which can differ from the one passed in. Without a global
    // config the value is returned but not saved.
    return stored;
}

// The VR entries, in their documentation order.
void ClientVRRows(LuaClass<Client>& cls) {
    cls.Fn("GetVREnabled", {{}, {"boolean"}, "Returns true if VR is enabled."},
           [](const Client& c) { return c.GetVRDevice() != nullptr; });
    cls.Fn("SetVREnabled", {{"enable : boolean", "vrDevice : string"}, {}, "Enables or disables VR."},
           [](Client& c, bool enable, const std::string& vrDevice) { c.SetVREnabled(enable, vrDevice); });
    // Turns VR on when there is no device and off otherwise. The device name matters only when
    // turning on, since SetVREnabled doesn't use it when disabling.
    cls.Fn("ToggleVREnabled",
           {{"vrDevice : string"}, {}, "Toggles the VR enabled state for the given VR device (e.g. 'OculusVR')."},
           [](Client& c, const std::string& vrDevice) { c.SetVREnabled(c.GetVRDevice() == nullptr, vrDevice); });
    cls.Fn("GetVREyeTransform",
           {{"side : int", "space : Space"}, {"pos : Vec3", "rot : Quat"}, "Returns position and rotation of the specified VR eye."},
           [](const Client& c, std::uint64_t side, std::int64_t space) {
               return AsTuple(c.GetVREyeTransform(side, SpaceOf(space)));
           });
    cls.Fn("GetVRHeadsetTransform",
           {{"space : Space"}, {"pos : Vec3", "rot : Quat"}, "Returns position and rotation of the VR headset."},
           [](const Client& c, std::int64_t space) {
               return AsTuple(c.GetVRHeadsetTransform(SpaceOf(space)));
           });
    cls.Fn("ApplyVRHapticFeedback",
           {{"hand : Side", "duration : float", "frequency : float", "amplitude : float"},
            {},
            "Applies haptic feedback to the specified VR controller."},
           [](Client& c, std::int64_t hand, double duration, double frequency, double amplitude) {
               // The hand is checked while it is still 64 bits wide. Narrowed first, 4294967296
               // would turn into 0 and pass as the left hand.
               if (hand != std::int64_t(Side::Left) && hand != std::int64_t(Side::Right))
                   throw std::runtime_error("Client:ApplyVRHapticFeedback: hand must be Side.Left (0) or Side.Right (1)");
               const float pulse[3] = {float(duration), float(frequency), float(amplitude)};
               const char* names[3] = {"duration", "frequency", "amplitude"};
               // The test is made on the floats and not on the doubles from the script: 1e300 is
               // finite as a double but has no finite float. The names array follows the order of
               // pulse, so the error names the right argument.
               for (int i = 0; i < 3; ++i)
                   if (!std::isfinite(pulse[i]))
                       throw std::runtime_error(std::string("Client:ApplyVRHapticFeedback: ") + names[i] +
                                                " must be finite");
               // The arguments are checked before the device is looked up, so a wrong call fails
               // in the same way on a machine without VR. A correct call without a device does
               // nothing.
               if (VR* vr = c.GetVRDevice())
                   vr->ApplyHapticFeedback(std::int32_t(hand), Vec3f(pulse[0], pulse[1], pulse[2]));
           });
    cls.Fn("GetVREyeTrackingSupported", {{}, {"boolean"}, "Returns true if VR eye tracking is supported."},
           [](const Client& c) {
               // Without a device the answer is false and not an error, so scripts can ask at any
               // time.
               const VR* vr = c.GetVRDevice();
               return vr != nullptr && vr->IsFeatureSupported(std::int32_t(VRFeature::EyeTracking));
           });
    cls.Fn("SetVRUserScale",
           {{"scale : float"}, {"scale : float"}, "Sets the user scale for VR and returns the scale as it may have been clamped.."},
           [](Client&, double scale) { return Client::SetVRUserScale(scale); });
    cls.Fn("GetVRUserScale", {{}, {"float"}, "Returns the current user scale for VR."},
           [](const Client&) { return Client::GetVRUserScale(); });
    cls.Fn("GetVRUserScaleMin", {{}, {"float"}, "Returns the minimum user scale for VR."},
           [](const Client&) { return Client::kVRUserScaleMin; });
    cls.Fn("GetVRUserScaleMax", {{}, {"float"}, "Returns the maximum user scale for VR."},
           [](const Client&) { return Client::kVRUserScaleMax; });
    // The row records a request and doesn't call the device itself; ApplyVRPassthroughRequest does
    // the starting and stopping.
    cls.Fn("StartVRPassthrough", {{}, {}, "Starts VR passthrough mode."},
           [](Client& c) { c.RequestVRPassthrough(true); });
    cls.Fn("StopVRPassthrough", {{}, {}, "Stops VR passthrough mode."},
           [](Client& c) { c.RequestVRPassthrough(false); });
    cls.Fn("IsVRPassthroughEnabled", {{}, {"boolean"}, "Returns true if VR passthrough is enabled."},
           [](const Client& c) {
               // Asks the device for its own state and not for the wanted one, so a request that
               // is still pending doesn't show here.
               const VR* vr = c.GetVRDevice();
               return vr != nullptr && vr->IsPassthroughEnabled();
           });
    cls.Fn("IsVRPassthroughSupported", {{}, {"boolean"}, "Returns true if VR passthrough is supported."},
           [](const Client& c) {
               const VR* vr = c.GetVRDevice();
               return vr != nullptr && vr->IsFeatureSupported(std::int32_t(VRFeature::Passthrough));
           });
}

} // namespace yq::studio
