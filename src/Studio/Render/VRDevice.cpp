/*
 * Creates headset devices by class name and announces their creation and destruction through
 * process-wide signals. The registry and the signals are function-local statics, built on first
 * use, so other static initialisers may call them. The pose helpers at the end turn
 * camera-relative poses into world ones.
 */
#include "Studio/Render/VRDevice.h"

#include "Core/Thread/Logging.h"
#include "Studio/Render/OculusDevice.h"
#include "Studio/Render/OpenVRDevice.h"
#include "Studio/Render/OpenXRDevice.h"

#include <map>

namespace yq::studio {

namespace {

std::map<std::string, VR::Factory> BuiltinVRBackEnds() {
    return {{"OpenVR", [] { return static_cast<VR*>(new OpenVR()); }},
            {"OpenXR", [] { return static_cast<VR*>(new OpenXR()); }},
            {"OculusVR", [] { return static_cast<VR*>(new OculusVR()); }}};
}

// Holds the built-in back ends from its first use on (before any lookup).
std::map<std::string, VR::Factory>& Registry() {
    static std::map<std::string, VR::Factory> registry = BuiltinVRBackEnds();
    return registry;
}

} // namespace

// Runs after the derived destructor, so the back end is already gone; the signal carries no
// pointer for that reason.
VR::~VR() { OnDestroyed()(); }

const VRTrackedPose& VR::DefaultPose() {
    static const VRTrackedPose pose;
    return pose;
}

void VR::Register(const std::string& name, Factory factory) { Registry()[name] = std::move(factory); }

std::unique_ptr<VR> VR::CreateInstance(const std::string& name) {
    YQ_LOG_INFO("creating VR, class name {}", name);
    const auto found = Registry().find(name);
    // An empty factory can be registered, and calling it would throw, so it is treated like an
    // unknown name.
    if (found == Registry().end() || !found->second) {
        YQ_LOG_ERROR("{} is not a registered VR type", name);
        return nullptr;
    }
    std::unique_ptr<VR> device(found->second());
    if (!device || !device->IsInitialized())
        YQ_LOG_ERROR("creating VR failed, class name {}", name);
    if (!device)
        return nullptr;
    // Listeners can receive a device whose IsInitialized is false, and they run before the caller
    // owns it.
    OnCreated()(device.get());
    return device;
}

VR::CreatedSignal& VR::OnCreated() {
    static CreatedSignal signal;
    return signal;
}

VR::DestroyedSignal& VR::OnDestroyed() {
    static DestroyedSignal signal;
    return signal;
}

VR::PassthroughSignal& VR::OnPassthroughChanged() {
    static PassthroughSignal signal;
    return signal;
}

Mat4f VRPoseMatrix(const Quatf& rotation, const Vec3f& position) {
    Mat4f m = Quat::ToMatrix(rotation);
    m.SetTranslation(position);
    return m;
}

// Reads only the local fields, so it can be repeated on one pose without accumulating. Scale
// affects the offset alone: 0.5 at scale 2 lies 1 unit from the camera.
void VRPlaceInWorld(VRTrackedPose& pose, const Quatf& cameraRotation, const Vec3f& cameraPosition, float scale) {
    pose.rotation = cameraRotation * pose.rotationLocal;
    pose.position = cameraPosition + Quat::RotateVector(cameraRotation, pose.positionLocal * scale);
    pose.matrix = VRPoseMatrix(pose.rotation, pose.position);
}

} // namespace yq::studio
