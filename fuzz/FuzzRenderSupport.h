#pragma once
// What the renderer's fuzz targets share: a reader of the input bytes that answers
// 0 past the end, and a slot owner whose handles are always live.

#include "Render/Backend/Common/ResourceHandle.h"

#include <cstddef>
#include <cstdint>

namespace fuzz_render {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word() { return uint32_t(Byte()) | uint32_t(Byte()) << 8 | uint32_t(Byte()) << 16 | uint32_t(Byte()) << 24; }
    uint64_t Word64() { return uint64_t(Word()) | uint64_t(Word()) << 32; }
    // Mostly small values, sometimes any 64 bits.
    uint64_t Value() {
        const uint8_t b = Byte();
        return b & 0x80 ? Word64() : b;
    }
};

class OpenSlots final : public yq::render::ResourceSlotOwner {
public:
    bool AddRef(std::uint64_t) override { return true; }
    void Release(std::uint64_t) override {}
    bool IsOpen() const override { return true; }
    void CancelPendingCreation(std::uint64_t) override {}
    yq::render::ResourceState GetState(std::uint64_t) const override { return yq::render::ResourceState::Ready; }
};

} // namespace fuzz_render
