/*
 * Maps VR button values to slots and builds controller events whose payload kind is checked
 * against their type. Each payload constructor stores its arguments first and then calls
 * CheckKind, which only logs, so a mismatched event lives on and its readers must test the
 * variant. Presence starts from the default constructor instead, because the int constructor would
 * log types 0 and 1 as unexpected.
 */
#include "Core/UI/VRInput.h"

#include "Core/Thread/Logging.h"

namespace yq {

int VRButtonIndex(std::uint32_t button) {
    switch (button) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    case 32: return 5;
    case 64: return 6;
    // Button 16 gives slot 4, but 12, which is 4 and 8 together, ends here as 0.
    default: return 0; // A, and anything that is not one known button
    }
}

namespace {
void CheckKind(std::uint32_t type, bool matches) {
    if (!matches)
        YQ_LOG_ERROR("unexpected vr controller event type={}", type);
}
} // namespace

VRControllerEvent::VRControllerEvent(std::uint32_t side_, std::uint32_t type_, int value_)
    : side(side_), type(type_), value(value_) {
    CheckKind(type_, type_ == VRButtonDownEvent || type_ == VRButtonUpEvent);
}

VRControllerEvent::VRControllerEvent(std::uint32_t side_, std::uint32_t type_, const VRPose& value_)
    : side(side_), type(type_), value(value_) {
    CheckKind(type_, type_ == VRControllerPoseEvent || type_ == VRPointerPoseEvent);
}

VRControllerEvent::VRControllerEvent(std::uint32_t side_, std::uint32_t type_, Vec2f value_)
    : side(side_), type(type_), value(value_) {
    CheckKind(type_, type_ == VRThumbstickEvent || type_ == VRTrackpadEvent);
}

VRControllerEvent::VRControllerEvent(std::uint32_t side_, std::uint32_t type_, float value_)
    : side(side_), type(type_), value(value_) {
    CheckKind(type_, type_ == VRIndexTriggerEvent || type_ == VRGripEvent);
}

VRControllerEvent VRControllerEvent::Presence(std::uint32_t side_, std::uint32_t type_) {
    VRControllerEvent e;
    e.side = side_;
    e.type = type_;
    e.value = 0;
    return e;
}

} // namespace yq
