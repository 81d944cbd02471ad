#pragma once
// The GL side of the frame constant arena: constant buffers made and written
// through the back end's own buffer operations, the context's uniform-buffer
// offset alignment, and the replay's fence ring deciding when a slot is free.

#include "Render/Backend/Common/FrameConstants.h"

namespace yq::render {

class BackendGL;
class FenceRing;

class ConstantArenaDeviceGL final : public ConstantArenaDevice {
public:
    ConstantArenaDeviceGL(BackendGL& backend, const FenceRing& fences) : backend_(backend), fences_(fences) {}
    std::uint64_t Alignment() const override;
    std::uint64_t LastCompletedSerial() const override;
    Buffer CreateBuffer(std::uint64_t capacity) override;
    bool Write(const Buffer& buffer, std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

private:
    BackendGL& backend_;
    const FenceRing& fences_;
};

} // namespace yq::render
