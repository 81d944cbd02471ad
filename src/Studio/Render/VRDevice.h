#pragma once
// What scene rendering needs of a VR device: whether it is initialised, each
// controller's pose, and the two process-wide signals that announce a device's
// creation and destruction (observers follow the device's life through them).

#include "Core/Script/Math/TMatrix4.h"

#include <boost/signals2.hpp>

#include <cstdint>

namespace yq::studio {

struct VRControllerRecord {
    bool poseValid = false;
    Mat4f pose = Mat4f::Identity();
};

class VR {
public:
    virtual ~VR() = default;
    virtual bool IsInitialized() const = 0;
    // The controller of `hand` (0 left, 1 right); false for another hand.
    virtual bool GetControllerRecord(std::int32_t hand, VRControllerRecord& out) const = 0;

    using Signal = boost::signals2::signal<void(VR*)>;
    static Signal& InstanceCreated();
    static Signal& InstanceDestroyed();
};

} // namespace yq::studio
