#pragma once
// Pixel-format descriptors: for each of the 47 PixelFormat values its printable
// name and the numbers every size computation in the program starts from (bytes
// and count of stored elements, and the block size of block-compressed formats).

#include "Core/CoreEnums.h"

#include <cstdint>

namespace yq {

inline constexpr uint32_t kPixelFormatCount = 47;

struct PixelFormatDescriptor {
    const char* name = "PixelFormat::Unknown";
    int32_t format = 0;
    uint8_t elementSize = 0;  // bytes of one element (pixel formats) or one block
    uint8_t elementCount = 0; // elements in one pixel, or channels a block encodes
    uint8_t blockWidth = 0;
    uint8_t blockHeight = 0;
    uint8_t blockDepth = 0;

    bool IsBlockCompressed() const { return format >= 26 && format <= 40; }
    // Bytes of one pixel, or of one block for the block-compressed formats.
    uint32_t GetBytesPerElement() const {
        return IsBlockCompressed() ? elementSize : uint32_t(elementSize) * elementCount;
    }
};

namespace pixelformat {
// Out-of-range values (taken as unsigned) are logged and answered with the
// Unknown entry, whose zero sizes make callers refuse the format.
const PixelFormatDescriptor& GetPixelFormatDescriptor(PixelFormat format);
} // namespace pixelformat

// 0 for Unknown and for any value outside 1..46; no message.
uint32_t GetPixelFormatBitsPerPixel(PixelFormat format);

// The value's name in the "PixelFormat" enum registry ("RGBA8888"); empty when the
// value has no name or the enum is not registered. Lives as long as the program.
const char* PixelFormatName(PixelFormat format);

} // namespace yq
