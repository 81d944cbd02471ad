#pragma once
// Descriptions of back-end resources and the render enumerations they use, with
// the checks every description passes before storage exists. Descriptions often
// come from files (images, meshes), so sizes are computed in 64 bits and every
// count is checked against the extent and the limits below.

#include "Core/CoreEnums.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::render {

enum class ResourceUsage : std::uint32_t { Static = 0, Dynamic = 1, Stream = 2 };

enum class GfxIBufferType : std::uint32_t {
    Unknown = 0, Vertex = 1, Index = 2, Constant = 3, Storage = 4, ShaderBindingTable = 5, Auto = 6
};
inline constexpr std::uint32_t kGfxIBufferTypeCount = 7;

enum class TextureType : std::uint32_t {
    Unknown = 0, Texture1D = 1, Texture1DArray = 2, Texture2D = 3, Texture2DArray = 4, Texture3D = 5,
    TextureCube = 6, TextureCubeArray = 7
};
inline constexpr std::uint32_t kTextureTypeCount = 8;

enum class ShaderType : std::uint32_t {
    Unknown = 0, Vertex = 1, TesselationControl = 2, TesselationEvaluation = 3, Geometry = 4, Fragment = 5,
    Compute = 6, RayGen = 7, AnyHit = 8, ClosestHit = 9, Miss = 10, Intersection = 11, Callable = 12, Count = 13
};
inline constexpr std::uint32_t kShaderTypeCount = 13;

// Render-target attachment bits.
enum RTAttachmentFlags : std::uint64_t {
    RTAttachmentNone = 0,
    RTAttachmentDepth = 0x2,
    RTAttachmentDepthAndStencil = 0x4,
    RTAttachmentColor0 = 0x8,
    RTAttachmentColor1 = 0x10,
    RTAttachmentColor2 = 0x20,
    RTAttachmentColor3 = 0x40,
};
inline constexpr std::uint64_t kRTAttachmentAll = 0x7E;
// "Depth", "DepthAndStencil", "Color0" ... "Color3"; empty for other values.
const char* RTAttachmentName(std::uint64_t bit);

enum class VSyncMode : std::int32_t { Default = 0, Enabled = 1, Disabled = 2, Adaptive = 3 };
enum class DepthBufferMode : std::int32_t { None = 0, DepthOnly = 1, DepthAndStencil = 2 };

// Texture usage bits that the storage interprets.
inline constexpr std::uint32_t kTextureUsageTransferSrc = 1;
inline constexpr std::uint32_t kTextureUsageTransferDst = 2;

// Per-format block layout. Uncompressed formats are 1x1x1 blocks.
struct PixelFormatDescriptor {
    const char* name = "";
    std::uint32_t bytesPerBlock = 0;
    std::uint32_t blockWidth = 1;
    std::uint32_t blockHeight = 1;
    std::uint32_t blockDepth = 1;
};
inline constexpr std::uint32_t kPixelFormatCount = 47;
// The descriptor of a format value; the Unknown descriptor (0 bytes) for values
// outside the table.
const PixelFormatDescriptor& GetPixelFormatDescriptor(PixelFormat format);

// Limits every back end applies to descriptions, whatever the device offers.
struct ResourceLimits {
    static constexpr std::uint32_t kMaxTextureExtent = 16384;
    static constexpr std::uint32_t kMaxTexture3DExtent = 2048;
    static constexpr std::uint32_t kMaxTextureLayers = 2048;
    static constexpr std::uint64_t kMaxTextureBytes = 4ull << 30;
    static constexpr std::uint64_t kMaxBufferBytes = 2ull << 30;
    static constexpr std::size_t kMaxShaderSourceBytes = 16u << 20;
};

struct BufferDesc {
    GfxIBufferType kind = GfxIBufferType::Unknown;
    ResourceUsage usage = ResourceUsage::Static;
    std::uint32_t usageBits = 0;
    std::int64_t size = 0;
    std::uint8_t readback = 0;
};

struct TextureDesc {
    TextureType type = TextureType::Unknown;
    PixelFormat format = PixelFormat::Unknown;
    ResourceUsage usage = ResourceUsage::Static;
    std::uint32_t usageBits = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t layers = 0;
    std::uint32_t mipLevels = 0;
    std::uint32_t reserved = 0;
    std::uint8_t flags = 0;
};

// The sampler state a sampler storage keeps (the full sampler record belongs to
// the render resources; the back end only stores it).
struct SamplerParams {
    std::uint32_t minFilter = 0;
    std::uint32_t magFilter = 0;
    std::uint32_t mipFilter = 0;
    std::uint32_t wrapU = 0;
    std::uint32_t wrapV = 0;
    std::uint32_t wrapW = 0;
    std::uint32_t compareFunc = 0;
    std::uint32_t borderColor = 0;
    float mipBias = 0.0f;
    std::uint32_t maxAnisotropy = 1;
};

struct ShaderInfo {
    ShaderType stage = ShaderType::Unknown;
    std::string name;
};

// Pipeline description as far as the back end keeps it.
struct PipelineDesc {
    std::uint32_t primitiveTopology = 0;
    std::uint64_t attachmentMask = ~0ull;
    std::string name;
};

// Render-target block: size, layers and attachment mask.
struct RenderTargetDesc {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t layers = 1;
    std::uint32_t reserved = 0;
    std::uint64_t attachments = 0;
};

// The normalised texture description with its total size and key.
struct TextureInfo {
    TextureDesc desc;
    std::uint64_t sizeInBytes = 0;
    std::uint64_t key = 0;
};

// Normalises a texture description: extents of 0 become 1, unused axes 1, and the
// mip count the full chain with mipmap generation, else the request clamped to it.
// With generation the usage gains the transfer bits.
TextureDesc NormalizeTextureDesc(const TextureDesc& desc, bool generateMips);
std::uint32_t FullMipChain(std::uint32_t width, std::uint32_t height, std::uint32_t depth);
// Bytes of all levels of a normalised description (64-bit; 0 for an unknown format).
std::uint64_t TextureSizeInBytes(const TextureDesc& normalized);

// The checks of a texture description before any storage exists: a known type and
// format, extents within the limits, cube faces square and layers a multiple of 6,
// at most a full mip chain, and a total size within the limit. On success the
// normalised description and its byte size; otherwise false after one warning
// naming the limit that refused it.
bool CheckTextureLayout(const TextureDesc& desc, bool generateMips, TextureDesc* normalized,
                        std::uint64_t* sizeInBytes);
// Size above 0 and within the limit, a known kind; one warning otherwise.
bool CheckBufferDesc(const BufferDesc& desc);

} // namespace yq::render
