/*
 * Checks texture and buffer descriptions before they are used, and makes pipeline descriptions
 * usable as lookup keys. A texture description is first tested for a known type and format, then
 * normalized, and only the normalized form is held against the limits and measured. The pipeline
 * half pairs the equality operators with HashPipelineDesc. Both reduce floats through
 * CanonicalFloatBits, which keeps the one rule a hash lookup depends on: equal descriptions have
 * equal hashes.
 */
#include "Render/Backend/Common/ResourceDescs.h"

#include "Core/Thread/Logging.h"

#include <algorithm>
#include <array>
#include <bit>

namespace yq::render {

namespace {

// Indexed by the numeric value of PixelFormat, so the rows must stay in enumeration order. The
// numbers are bytes per block, then block width and height where a block covers more than one
// texel: DXT1 stores 4x4 texels in 8 bytes. Row 0 has 0 bytes and doubles as the answer for
// unknown values.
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

// Cube types count as layered because their faces are stored as layers, six per cube.
bool IsLayeredType(TextureType t) {
    return t == TextureType::Texture1DArray || t == TextureType::Texture2DArray || t == TextureType::TextureCube ||
           t == TextureType::TextureCubeArray;
}

} // namespace

// Expects a single flag; a combination of several matches no case and gives the empty string,
// never null.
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

// An out-of-range value gets the Unknown row instead of reading past the table. The reference
// points into a constant table and stays valid for the whole run.
const PixelFormatDescriptor& GetPixelFormatDescriptor(PixelFormat format) {
    const auto i = std::uint32_t(format);
    return i < kPixelFormatCount ? kFormats[i] : kFormats[0];
}

// Counts the levels down to 1x1x1 from the largest extent: 256 and 300 both have bit width 9 and
// give 9 levels. The 1 in the list makes all-zero extents give one level.
std::uint32_t FullMipChain(std::uint32_t width, std::uint32_t height, std::uint32_t depth) {
    const std::uint32_t m = std::max({width, height, depth, 1u});
    return std::uint32_t(std::bit_width(m));
}

// Turns missing values into 1 and drops extents the type does not use, so that later code can
// multiply and divide without special cases. The trimming has to precede the mip count: a 16x16 2D
// texture with a stray depth of 256 gets 5 levels, where the untrimmed depth would give 9.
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
        // Generating mips reads one level to write the next, so both transfer usages are added.
        // The requested level count is ignored in favour of the full chain.
        d.usageBits |= kTextureUsageTransferSrc | kTextureUsageTransferDst;
        d.mipLevels = full;
    } else {
        // Clamps the request to the range 1 to full: for a 256x256 texture 0 becomes 1 and 20
        // becomes 9.
        d.mipLevels = d.mipLevels > full ? full : std::max(d.mipLevels, 1u);
    }
    return d;
}

// Expects a normalized description. Extents are converted to blocks once and halved per level,
// with at least one block each way: a 2x2 DXT1 level divides to 0 blocks and still counts 8 bytes.
// A 4x4 RGBA8888 texture with 3 levels and one layer takes 64 + 16 + 4 = 84 bytes.
std::uint64_t TextureSizeInBytes(const TextureDesc& d) {
    const PixelFormatDescriptor& f = GetPixelFormatDescriptor(d.format);
    const std::uint64_t bw = d.width / f.blockWidth;
    const std::uint64_t bh = d.height / f.blockHeight;
    const std::uint64_t bd = d.depth / f.blockDepth;
    std::uint64_t total = 0;
    // The bound of 64 keeps the shifts defined, since shifting a 64-bit value by 64 or more is
    // undefined behaviour.
    for (std::uint32_t i = 0; i < d.mipLevels && i < 64; ++i)
        total += std::uint64_t(f.bytesPerBlock) * std::max<std::uint64_t>(bd >> i, 1) *
                 std::max<std::uint64_t>(bh >> i, 1) * std::max<std::uint64_t>(bw >> i, 1) * d.layers;
    return total;
}

// Refuses with a logged reason at the first rule broken. The two outputs are optional and written
// only on success, so a caller's variables keep their old values after a refusal.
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
    // Tested on the description as given, because normalizing would turn 0 into 1. A height, depth
    // or layer count of 0 is not refused here and becomes 1.
    if (desc.width == 0) {
        YQ_LOG_WARN("Texture description refused: width 0");
        return false;
    }
    const TextureDesc d = NormalizeTextureDesc(desc, generateMips);
    const std::uint32_t maxExtent = desc.type == TextureType::Texture3D ? ResourceLimits::kMaxTexture3DExtent
                                                                        : ResourceLimits::kMaxTextureExtent;
    // Uses the trimmed extents, so a stray depth on a 2D texture is not held against it.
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
        // A single cube needs exactly 6 layers, and a cube array accepts 6, 12, 18 and so on. A
        // layer count left at 0 was normalized to 1 and is refused here, so callers must state the
        // faces.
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
    // Callers that go on to create the texture should take this form, as the size was computed
    // from it and not from the description passed in.
    if (normalized)
        *normalized = d;
    if (sizeInBytes)
        *sizeInBytes = bytes;
    return true;
}

// Unlike texture types and formats, kind 0 is valid.
bool CheckBufferDesc(const BufferDesc& desc) {
    if (std::uint32_t(desc.kind) >= kGfxIBufferTypeCount) {
        YQ_LOG_WARN("Buffer description refused: buffer kind {} is not one of 0 to {}", std::uint32_t(desc.kind),
                    kGfxIBufferTypeCount - 1);
        return false;
    }
    // The sign is tested before the cast, so the comparison with the limit sees positive sizes
    // only.
    if (desc.size <= 0 || std::uint64_t(desc.size) > ResourceLimits::kMaxBufferBytes) {
        YQ_LOG_WARN("Buffer description refused: size {} is not within 1 to the limit {}", desc.size,
                    ResourceLimits::kMaxBufferBytes);
        return false;
    }
    return true;
}

} // namespace yq::render

namespace yq::render {

// Gives floats one bit pattern per value that should count as the same: -0.0 has the bits
// 0x80000000 but returns 0, as 0.0 does, while 1.0 returns 0x3f800000. NaN also returns 0 and so
// matches zero. The self-comparison finds NaN only under IEEE rules; a fast-math build may remove
// it.
std::uint32_t CanonicalFloatBits(float value) {
    if (value != value || value == 0.0f)
        return 0; // NaN and both zeros
    return std::bit_cast<std::uint32_t>(value);
}

namespace {

// Unlike the built-in comparison, this makes NaN equal to itself, so a description holding one can
// be found again as a key.
bool SameFloat(float a, float b) { return CanonicalFloatBits(a) == CanonicalFloatBits(b); }

bool SameFloats(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameFloat(a[i], b[i]))
            return false;
    return true;
}

// Mixes the words fed in, in order, a word at a time (a pipeline key is some
// hundred words, looked up at every state switch).
class KeyHasher {
public:
    // The new state depends on the previous one, so the same words in another order generally give
    // another hash. The arithmetic is unsigned and wraps by design.
    void Add(std::uint64_t word) {
        h_ ^= word + 0x9e3779b97f4a7c15ull + (h_ << 6) + (h_ >> 2);
        h_ *= 0xff51afd7ed558ccdull;
        // Brings the high bits down into the low ones, which are all that Get keeps where size_t
        // has 32 bits.
        h_ ^= h_ >> 33;
    }
    void AddFloat(float f) { Add(CanonicalFloatBits(f)); }
    std::size_t Get() const { return std::size_t(h_); }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

// Called once per face. A member added to StencilParams joins its defaulted equality by itself but
// has to be added here by hand; until then, descriptions differing only in it share a hash.
void AddStencil(KeyHasher& h, const StencilParams& s) {
    h.Add(std::uint32_t(s.failOp));
    h.Add(std::uint32_t(s.passOp));
    h.Add(std::uint32_t(s.depthFailOp));
    h.Add(std::uint32_t(s.compareOp));
    h.Add(s.compareMask);
    h.Add(s.writeMask);
    h.Add(s.reference);
}

} // namespace

// Floats go through SameFloat, as HashPipelineDesc feeds them through AddFloat; a plain comparison
// here would disagree with the hash on NaN.
bool operator==(const RasterizerParams& a, const RasterizerParams& b) {
    return a.rasterizerDiscard == b.rasterizerDiscard && a.depthClamp == b.depthClamp &&
           a.depthBiasEnable == b.depthBiasEnable && a.polygonMode == b.polygonMode && a.cullMode == b.cullMode &&
           a.frontFace == b.frontFace && SameFloat(a.lineWidth, b.lineWidth) &&
           SameFloat(a.depthBiasSlope, b.depthBiasSlope) && SameFloat(a.depthBiasExtra, b.depthBiasExtra) &&
           SameFloat(a.depthBiasConstant, b.depthBiasConstant);
}

bool operator==(const BlendParameters& a, const BlendParameters& b) {
    return a.blendEnable == b.blendEnable && a.colorWriteMask == b.colorWriteMask &&
           a.srcColorBlendFactor == b.srcColorBlendFactor && a.dstColorBlendFactor == b.dstColorBlendFactor &&
           a.colorBlendOp == b.colorBlendOp && a.srcAlphaBlendFactor == b.srcAlphaBlendFactor &&
           a.dstAlphaBlendFactor == b.dstAlphaBlendFactor && a.alphaBlendOp == b.alphaBlendOp &&
           SameFloats(a.blendConstants, b.blendConstants);
}

bool operator==(const DepthStencilParameters& a, const DepthStencilParameters& b) {
    return a.stencilTestEnable == b.stencilTestEnable && a.frontBufferStencilParams == b.frontBufferStencilParams &&
           a.backBufferStencilParams == b.backBufferStencilParams && a.depthTestEnable == b.depthTestEnable &&
           a.depthWriteEnable == b.depthWriteEnable && a.depthBoundsTestEnable == b.depthBoundsTestEnable &&
           a.depthCompareOp == b.depthCompareOp && SameFloat(a.minDepthBounds, b.minDepthBounds) &&
           SameFloat(a.maxDepthBounds, b.maxDepthBounds);
}

// Decides whether two descriptions are the same key. A field added to PipelineDesc must be
// compared here, or pipelines differing only in it would be taken for one another.
bool operator==(const PipelineDesc& a, const PipelineDesc& b) {
    return a.shaderIds == b.shaderIds && a.renderTargetId == b.renderTargetId && a.attachmentMask == b.attachmentMask &&
           a.vertexLayouts == b.vertexLayouts && a.rasterizer == b.rasterizer && a.blend == b.blend &&
           a.depthStencil == b.depthStencil && a.topology == b.topology && a.primitiveRestart == b.primitiveRestart &&
           a.fullscreenKind == b.fullscreenKind;
}

// May feed only what the equality operators compare: hashing a field they ignore would give equal
// descriptions different hashes and make lookups miss. The order of the fields is free but must be
// the same on each call. Different descriptions can still collide, so a match needs the equality
// test as well.
std::size_t HashPipelineDesc(const PipelineDesc& d) {
    KeyHasher h;
    for (std::uint64_t id : d.shaderIds)
        h.Add(id);
    h.Add(d.renderTargetId);
    h.Add(d.attachmentMask);
    h.Add(d.fullscreenKind);
    // The list lengths go in ahead of their contents, so that the same elements divided
    // differently, such as two streams of 1 and 2 elements against 2 and 1, feed different words.
    h.Add(d.vertexLayouts.size());
    for (const VertexStreamLayout& l : d.vertexLayouts) {
        h.Add(l.elements.size());
        for (const VertexElement& e : l.elements) {
            h.Add(std::uint32_t(e.component));
            h.Add(std::uint32_t(e.format));
            h.Add(e.offset);
            h.Add(e.normalized);
        }
        h.Add(l.stride);
        h.Add(l.streamIndex);
        h.Add(l.perInstance);
    }
    const RasterizerParams& r = d.rasterizer;
    h.Add(r.rasterizerDiscard);
    h.Add(r.depthClamp);
    h.Add(r.depthBiasEnable);
    h.Add(std::uint32_t(r.polygonMode));
    h.Add(std::uint32_t(r.cullMode));
    h.Add(r.frontFace);
    h.AddFloat(r.lineWidth);
    h.AddFloat(r.depthBiasSlope);
    h.AddFloat(r.depthBiasExtra);
    h.AddFloat(r.depthBiasConstant);
    const BlendParameters& b = d.blend;
    h.Add(b.blendEnable);
    // Packs the four flags into one word with red in bit 0: all channels give 15, and colour
    // without alpha gives 7.
    h.Add(std::uint32_t(b.colorWriteMask.r) | std::uint32_t(b.colorWriteMask.g) << 1 |
          std::uint32_t(b.colorWriteMask.b) << 2 | std::uint32_t(b.colorWriteMask.a) << 3);
    h.Add(std::uint32_t(b.srcColorBlendFactor));
    h.Add(std::uint32_t(b.dstColorBlendFactor));
    h.Add(std::uint32_t(b.colorBlendOp));
    h.Add(std::uint32_t(b.srcAlphaBlendFactor));
    h.Add(std::uint32_t(b.dstAlphaBlendFactor));
    h.Add(std::uint32_t(b.alphaBlendOp));
    // Canonical bits are needed here too, since a blend constant of -0.0 compares equal to 0.0 and
    // has to hash the same.
    for (float f : b.blendConstants)
        h.AddFloat(f);
    const DepthStencilParameters& s = d.depthStencil;
    h.Add(s.stencilTestEnable);
    AddStencil(h, s.frontBufferStencilParams);
    AddStencil(h, s.backBufferStencilParams);
    h.Add(s.depthTestEnable);
    h.Add(s.depthWriteEnable);
    h.Add(s.depthBoundsTestEnable);
    h.Add(std::uint32_t(s.depthCompareOp));
    h.AddFloat(s.minDepthBounds);
    h.AddFloat(s.maxDepthBounds);
    h.Add(std::uint32_t(d.topology));
    h.Add(d.primitiveRestart);
    return h.Get();
}

} // namespace yq::render
