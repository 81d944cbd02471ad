/*
 * Creates and writes constant buffers through the back end and reports when their slots may be
 * reused, judged by the last completed serial of a fence ring it only reads. A failed creation
 * yields a default Buffer.
 */
#include "Render/Backend/OpenGL/ConstantArenaGL.h"

#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/StorageGL.h"

#include <algorithm>
#include <limits>

namespace yq::render {

std::uint64_t ConstantArenaDeviceGL::Alignment() const {
    // A reported alignment of 0 or less becomes 1, so callers can divide by it; 256 stays 256.
    return std::uint64_t(std::max(backend_.GetCaps().uniformBufferAlignment, 1));
}

std::uint64_t ConstantArenaDeviceGL::LastCompletedSerial() const { return fences_.GetLastCompletedSerial(); }

ConstantArenaDevice::Buffer ConstantArenaDeviceGL::CreateBuffer(std::uint64_t capacity) {
    Buffer out;
    // A capacity above the signed 64-bit maximum would turn negative in the descriptor's size.
    if (capacity == 0 || capacity > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return out;
    const BufferDesc desc{GfxIBufferType::Constant, ResourceUsage::Dynamic, 18, std::int64_t(capacity), 0};
    ResourceHandle handle = backend_.CreateBuffer(desc, nullptr, "Recorded frame constants");
    auto* storage = dynamic_cast<BufferGL*>(backend_.GetBufferStorage(handle));
    if (!storage || storage->GetGLName() == 0)
        return out;
    out.handle = std::move(handle);
    out.object = storage->GetGLName();
    out.capacity = capacity;
    return out;
}

bool ConstantArenaDeviceGL::Write(const Buffer& buffer, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // The handle is resolved again on each write; without storage the write reports false.
    BufferBase* storage = backend_.GetBufferStorage(buffer.handle);
    return storage && backend_.WriteBuffer(storage, offset, bytes.data(), bytes.size(), 0);
}

} // namespace yq::render
