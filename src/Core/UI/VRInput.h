#pragma once
// VR controller, headset and eye-gaze records of the input layer, and the VR
// events that the input layer derives from them frame by frame.

#include "Core/CoreEnums.h"
#include "Core/Script/Math/TQuaternion.h"
#include "Core/Script/Math/TVector2.h"
#include "Core/Script/Math/TVector3.h"

#include <array>
#include <cstdint>
#include <variant>

namespace yq {

// VRControllerButton, Side and Space are the engine core's registered enums.

inline constexpr int kVRButtonSlots = 7;
inline constexpr std::uint32_t kVRButtonOrder[kVRButtonSlots] = {1, 2, 4, 8, 16, 32, 64};

// Slot 0..6 of a button value; A and anything that is no single known button
// share slot 0.
int VRButtonIndex(std::uint32_t button);

// The pose of one tracked device. Matrices hold their columns one after
// another, the translation in the fourth column.
struct VRPose {
    std::array<float, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Vec3f position{};
    Quatf rotation{};
    std::array<float, 16> matrixLocal{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Vec3f positionLocal{};
    Quatf rotationLocal{};
};

struct VRControllerState {
    bool valid = false;
    VRPose controllerPose;
    VRPose pointerPose;
    std::uint32_t buttons = 0;
    float grip = 0.0f;
    float trigger = 0.0f;
    Vec2f thumbstick{};
    Vec2f trackpad{};
};

struct VRTrackedState {
    bool valid = false;
    VRPose pose;
};

// Event types of one controller.
enum VRControllerEventType : std::uint32_t {
    VRControllerAdded = 0,
    VRControllerRemoved = 1,
    VRButtonDownEvent = 2,
    VRButtonUpEvent = 3,
    VRControllerPoseEvent = 4,
    VRPointerPoseEvent = 5,
    VRThumbstickEvent = 6,
    VRTrackpadEvent = 7,
    VRIndexTriggerEvent = 8,
    VRGripEvent = 9,
};

struct VRControllerEvent {
    using Value = std::variant<int, VRPose, Vec2f, float>;

    std::uint32_t side = 0;
    std::uint32_t type = 0;
    Value value = 0;

    VRControllerEvent() = default;
    // One constructor per payload kind; a type that does not match its kind is
    // logged ("unexpected vr controller event type={}") and kept.
    VRControllerEvent(std::uint32_t side, std::uint32_t type, int value);
    VRControllerEvent(std::uint32_t side, std::uint32_t type, const VRPose& value);
    VRControllerEvent(std::uint32_t side, std::uint32_t type, Vec2f value);
    VRControllerEvent(std::uint32_t side, std::uint32_t type, float value);

    // Added and removed events carry the int 0 and skip the type check.
    static VRControllerEvent Presence(std::uint32_t side, std::uint32_t type);
};

// Types of headset and eye-gaze events.
enum VRTrackedEventType : std::uint32_t { VRTrackedAdded = 0, VRTrackedRemoved = 1, VRTrackedPose = 2 };

struct VREvent {
    enum Kind : std::uint32_t { Controller = 0, Headset = 1, EyeGaze = 2 };
    std::uint32_t kind = Controller;
    std::uint32_t time = 0; // milliseconds since SDL started
    VRControllerEvent controller;  // kind 0
    std::uint32_t trackedType = 0; // kinds 1 and 2
    VRPose pose;                   // kinds 1 and 2
};

} // namespace yq
