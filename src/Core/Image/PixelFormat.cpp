#include "Core/Image/PixelFormat.h"

#include "Core/Thread/Logging.h"
#include "Core/YQType.h"

#include <array>

namespace yq {

namespace {

constexpr PixelFormatDescriptor D(const char* name, int32_t format, uint8_t size, uint8_t count, uint8_t bw,
                                  uint8_t bh, uint8_t bd) {
    return PixelFormatDescriptor{name, format, size, count, bw, bh, bd};
}

// Constant data: built by the compiler, so concurrent first use cannot race.
constexpr std::array<PixelFormatDescriptor, kPixelFormatCount> kDescriptors = {{
    D("PixelFormat::Unknown", 0, 0, 0, 0, 0, 0),
    D("PixelFormat::RGB888", 1, 1, 3, 1, 1, 1),
    D("PixelFormat::RGBA8888", 2, 1, 4, 1, 1, 1),
    D("PixelFormat::RGB565", 3, 2, 1, 1, 1, 1),
    D("PixelFormat::RGBA5551", 4, 2, 1, 1, 1, 1),
    D("PixelFormat::RGBA4444", 5, 2, 1, 1, 1, 1),
    D("PixelFormat::RGB10A2", 6, 4, 1, 1, 1, 1),
    D("PixelFormat::BGR888", 7, 1, 3, 1, 1, 1),
    D("PixelFormat::BGRA8888", 8, 1, 4, 1, 1, 1),
    D("PixelFormat::SRGB888", 9, 1, 3, 1, 1, 1),
    D("PixelFormat::SRGB888A8", 10, 1, 4, 1, 1, 1),
    D("PixelFormat::Depth16", 11, 2, 1, 1, 1, 1),
    D("PixelFormat::Depth24", 12, 3, 1, 1, 1, 1),
    D("PixelFormat::Depth32", 13, 4, 1, 1, 1, 1),
    D("PixelFormat::Depth24Stencil8", 14, 4, 1, 1, 1, 1),
    D("PixelFormat::Depth32Stencil8X24", 15, 4, 2, 1, 1, 1),
    D("PixelFormat::A8", 16, 1, 1, 1, 1, 1),
    D("PixelFormat::LA88", 17, 2, 1, 1, 1, 1),
    D("PixelFormat::RGB16U", 18, 2, 3, 1, 1, 1),
    D("PixelFormat::RGBA16U", 19, 2, 4, 1, 1, 1),
    D("PixelFormat::R32f", 20, 4, 1, 1, 1, 1),
    D("PixelFormat::RGB32f", 21, 4, 3, 1, 1, 1),
    D("PixelFormat::RGBA32f", 22, 4, 4, 1, 1, 1),
    D("PixelFormat::R16f", 23, 2, 1, 1, 1, 1),
    D("PixelFormat::RGB16f", 24, 2, 3, 1, 1, 1),
    D("PixelFormat::RGBA16f", 25, 2, 4, 1, 1, 1),
    D("PixelFormat::DXT1", 26, 8, 3, 4, 4, 1),
    D("PixelFormat::DXT1_with_ALPHA", 27, 8, 4, 4, 4, 1),
    D("PixelFormat::DXT3", 28, 16, 4, 4, 4, 1),
    D("PixelFormat::DXT5", 29, 16, 4, 4, 4, 1),
    D("PixelFormat::ATC_RGB", 30, 8, 3, 4, 4, 1),
    D("PixelFormat::ATC_RGBEA", 31, 16, 4, 4, 4, 1),
    D("PixelFormat::ATC_RGBIA", 32, 16, 4, 4, 4, 1),
    D("PixelFormat::ETC_RGB", 33, 8, 3, 4, 4, 1),
    D("PixelFormat::ETC2_RGB", 34, 8, 3, 4, 4, 1),
    D("PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA", 35, 8, 4, 4, 4, 1),
    D("PixelFormat::ETC2_RGBA", 36, 16, 4, 4, 4, 1),
    D("PixelFormat::PVRTC4_RGB", 37, 8, 3, 4, 4, 1),
    D("PixelFormat::PVRTC2_RGB", 38, 8, 3, 8, 4, 1),
    D("PixelFormat::PVRTC4_RGBA", 39, 8, 4, 4, 4, 1),
    D("PixelFormat::PVRTC2_RGBA", 40, 8, 4, 8, 4, 1),
    D("PixelFormat::Int8", 41, 1, 1, 1, 1, 1),
    D("PixelFormat::Int16", 42, 2, 1, 1, 1, 1),
    D("PixelFormat::Int32", 43, 4, 1, 1, 1, 1),
    D("PixelFormat::UInt8", 44, 1, 1, 1, 1, 1),
    D("PixelFormat::UInt16", 45, 2, 1, 1, 1, 1),
    D("PixelFormat::UInt32", 46, 4, 1, 1, 1, 1),
}};

static_assert([] {
    for (uint32_t i = 0; i < kPixelFormatCount; ++i)
        if (kDescriptors[i].format != int32_t(i))
            return false;
    return true;
}());

} // namespace

const PixelFormatDescriptor& pixelformat::GetPixelFormatDescriptor(PixelFormat format) {
    const auto v = static_cast<uint32_t>(format);
    if (v < kPixelFormatCount)
        return kDescriptors[v];
    YQ_LOG_ERROR("Texture format ({}) is out of allowed range [0, {}]", int32_t(v), int32_t(kPixelFormatCount - 1));
    return kDescriptors[0];
}

uint32_t GetPixelFormatBitsPerPixel(PixelFormat format) {
    const auto v = static_cast<uint32_t>(format);
    if (v == 0 || v >= kPixelFormatCount)
        return 0;
    const PixelFormatDescriptor& d = kDescriptors[v];
    if (d.IsBlockCompressed())
        return uint32_t(d.elementSize) * 8u / (uint32_t(d.blockWidth) * d.blockHeight);
    return uint32_t(d.elementSize) * d.elementCount * 8u;
}

const char* PixelFormatName(PixelFormat format) {
    return YQTypeEnumToString(format).c_str();
}

} // namespace yq
