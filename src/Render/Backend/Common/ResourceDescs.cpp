#include "Render/Backend/Common/ResourceDescs.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <array>
#include <bit>

namespace yq::render {

namespace {

constexpr std::array<PixelFormatDescriptor, kPixelFormatCount> kFormats{{
    {"PixelFormat::Unknown", 0},
    {"PixelFormat::RGB888", 3},
    {"PixelFormat::RGBA8888", 4},
    {"PixelFormat::RGB565", 2},
    {"PixelFormat::RGBA5551", 2},
    {"PixelFormat::RGBA4444", 2},
    {"PixelFormat::RGB10A2", 4},
    {"PixelFormat::BGR888", 3},
    {"PixelFormat::BGRA8888", 4},
    {"PixelFormat::SRGB888", 3},
    {"PixelFormat::SRGB888A8", 4},
    {"PixelFormat::Depth16", 2},
    {"PixelFormat::Depth24", 4},
    {"PixelFormat::Depth32", 4},
    {"PixelFormat::Depth24Stencil8", 4},
    {"PixelFormat::Depth32Stencil8X24", 8},
    {"PixelFormat::A8", 1},
    {"PixelFormat::LA88", 2},
    {"PixelFormat::RGB16U", 6},
    {"PixelFormat::RGBA16U", 8},
    {"PixelFormat::R32f", 4},
    {"PixelFormat::RGB32f", 12},
    {"PixelFormat::RGBA32f", 16},
    {"PixelFormat::R16f", 2},
    {"PixelFormat::RGB16f", 6},
    {"PixelFormat::RGBA16f", 8},
    {"PixelFormat::DXT1", 8, 4, 4},
    {"PixelFormat::DXT1_with_ALPHA", 8, 4, 4},
    {"PixelFormat::DXT3", 16, 4, 4},
    {"PixelFormat::DXT5", 16, 4, 4},
    {"PixelFormat::ATC_RGB", 8, 4, 4},
    {"PixelFormat::ATC_RGBEA", 16, 4, 4},
    {"PixelFormat::ATC_RGBIA", 16, 4, 4},
    {"PixelFormat::ETC_RGB", 8, 4, 4},
    {"PixelFormat::ETC2_RGB", 8, 4, 4},
    {"PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA", 8, 4, 4},
    {"PixelFormat::ETC2_RGBA", 16, 4, 4},
    {"PixelFormat::PVRTC4_RGB", 8, 4, 4},
    {"PixelFormat::PVRTC2_RGB", 8, 8, 4},
    {"PixelFormat::PVRTC4_RGBA", 8, 4, 4},
    {"PixelFormat::PVRTC2_RGBA", 8, 8, 4},
    {"PixelFormat::Int8", 1},
    {"PixelFormat::Int16", 2},
    {"PixelFormat::Int32", 4},
    {"PixelFormat::UInt8", 1},
    {"PixelFormat::UInt16", 2},
    {"PixelFormat::UInt32", 4},
}};

bool IsLayeredType(TextureType t) {
    return t == TextureType::Texture1DArray || t == TextureType::Texture2DArray || t == TextureType::TextureCube ||
           t == TextureType::TextureCubeArray;
}

} // namespace

const char* RTAttachmentName(std::uint64_t bit) {
    switch (bit) {
    case RTAttachmentDepth: return "Depth";
    case RTAttachmentDepthAndStencil: return "DepthAndStencil";
    case RTAttachmentColor0: return "Color0";
    case RTAttachmentColor1: return "Color1";
    case RTAttachmentColor2: return "Color2";
    case RTAttachmentColor3: return "Color3";
    default: return "";
    }
}

const PixelFormatDescriptor& GetPixelFormatDescriptor(PixelFormat format) {
    const auto i = std::uint32_t(format);
    return i < kPixelFormatCount ? kFormats[i] : kFormats[0];
}

std::uint32_t FullMipChain(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    const std::uint32_t m = std::max({width, height, depth, 1u});
    return std::uint32_t(std::bit_width(m));
}

TextureDesc NormalizeTextureDesc(const TextureDesc& desc, bool generateMips) {
    TextureDesc d = desc;
    d.width = std::max(d.width, 1u);
    d.height = std::max(d.height, 1u);
    d.depth = std::max(d.depth, 1u);
    d.layers = std::max(d.layers, 1u);
    if (d.type == TextureType::Texture1D || d.type == TextureType::Texture1DArray)
        d.height = 1;
    if (d.type != TextureType::Texture3D)
        d.depth = 1;
    if (!IsLayeredType(d.type))
        d.layers = 1;
    const std::uint32_t full = FullMipChain(d.width, d.height, d.depth);
    if (generateMips) {
        d.usageBits |= kTextureUsageTransferSrc | kTextureUsageTransferDst;
        d.mipLevels = full;
    } else {
        d.mipLevels = d.mipLevels > full ? full : std::max(d.mipLevels, 1u);
    }
    return d;
}

std::uint64_t TextureSizeInBytes(const TextureDesc& d) {
    const PixelFormatDescriptor& f = GetPixelFormatDescriptor(d.format);
    const std::uint64_t bw = d.width / f.blockWidth;
    const std::uint64_t bh = d.height / f.blockHeight;
    const std::uint64_t bd = d.depth / f.blockDepth;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < d.mipLevels && i < 64; ++i)
        total += std::uint64_t(f.bytesPerBlock) * std::max<std::uint64_t>(bd >> i, 1) *
                 std::max<std::uint64_t>(bh >> i, 1) * std::max<std::uint64_t>(bw >> i, 1) * d.layers;
    return total;
}

bool CheckTextureLayout(const TextureDesc& desc, bool generateMips, TextureDesc* normalized,
                        std::uint64_t* sizeInBytes) {
    const auto type = std::uint32_t(desc.type);
    if (type == 0 || type >= kTextureTypeCount) {
        YQ_LOG_WARN("Texture description refused: texture type {} is not one of 1 to 7", type);
        return false;
    }
    const auto format = std::uint32_t(desc.format);
    if (format == 0 || format >= kPixelFormatCount) {
        YQ_LOG_WARN("Texture description refused: pixel format {} is not one of 1 to {}", format,
                    kPixelFormatCount - 1);
        return false;
    }
    if (desc.width == 0) {
        YQ_LOG_WARN("Texture description refused: width 0");
        return false;
    }
    const TextureDesc d = NormalizeTextureDesc(desc, generateMips);
    const std::uint32_t maxExtent = desc.type == TextureType::Texture3D ? ResourceLimits::kMaxTexture3DExtent
                                                                        : ResourceLimits::kMaxTextureExtent;
    if (d.width > maxExtent || d.height > maxExtent || d.depth > maxExtent) {
        YQ_LOG_WARN("Texture description refused: {}x{}x{} exceeds the extent limit {}", d.width, d.height, d.depth,
                    maxExtent);
        return false;
    }
    if (d.layers > ResourceLimits::kMaxTextureLayers) {
        YQ_LOG_WARN("Texture description refused: {} layers exceed the limit {}", d.layers,
                    ResourceLimits::kMaxTextureLayers);
        return false;
    }
    if (d.type == TextureType::TextureCube || d.type == TextureType::TextureCubeArray) {
        if (d.width != d.height || d.layers % 6 != 0 || (d.type == TextureType::TextureCube && d.layers != 6)) {
            YQ_LOG_WARN("Texture description refused: cube faces must be square and layers a multiple of 6 "
                        "({}x{}, {} layers)",
                        d.width, d.height, d.layers);
            return false;
        }
    }
    const std::uint64_t bytes = TextureSizeInBytes(d);
    if (bytes == 0 || bytes > ResourceLimits::kMaxTextureBytes) {
        YQ_LOG_WARN("Texture description refused: {} bytes exceed the size limit {}", bytes,
                    ResourceLimits::kMaxTextureBytes);
        return false;
    }
    if (normalized)
        *normalized = d;
    if (sizeInBytes)
        *sizeInBytes = bytes;
    return true;
}

bool CheckBufferDesc(const BufferDesc& desc) {
    if (std::uint32_t(desc.kind) >= kGfxIBufferTypeCount) {
        YQ_LOG_WARN("Buffer description refused: buffer kind {} is not one of 0 to {}", std::uint32_t(desc.kind),
                    kGfxIBufferTypeCount - 1);
        return false;
    }
    if (desc.size <= 0 || std::uint64_t(desc.size) > ResourceLimits::kMaxBufferBytes) {
        YQ_LOG_WARN("Buffer description refused: size {} is not within 1 to the limit {}", desc.size,
                    ResourceLimits::kMaxBufferBytes);
        return false;
    }
    return true;
}

} // namespace yq::render
