#pragma once
// Descriptions of back-end resources and the render enumerations they use, with
// the checks every description passes before storage exists. Descriptions often
// come from files (images, meshes), so sizes are computed in 64 bits and every
// count is checked against the extent and the limits below.

#include "Core/CoreEnums.h"
#include "Render/Backend/Common/RenderStateTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yq::render {

enum class ResourceUsage : std::uint32_t { Static = 0, Dynamic = 1, Stream = 2 };

enum class PrimitiveTopology : std::int32_t {
    Points = 0, LineStrip = 1, Lines = 2, TriangleStrip = 3, TriangleFan = 4, Triangles = 5
};

enum class TextureWrap : std::int32_t { ClampToEdge = 0, ClampToBorder = 1, Repeat = 2, MirroredRepeat = 3 };
enum class TextureFiltering : std::int32_t { None = 0, Linear = 1, Bilinear = 2, Trilinear = 3, Anisotropic = 4 };
enum class SamplerBorderColor : std::int32_t {
    BlackTransparentFloat = 0, BlackTransparentInt = 1, BlackOpaqueFloat = 2, BlackOpaqueInt = 3,
    WhiteOpaqueFloat = 4, WhiteOpaqueInt = 5
};

// Vertex attribute meanings; a shader input named "v_position0" ... "v_data4"
// takes its meaning from its name.
enum class GfxVertexComponent : std::int32_t {
    Unknown = 0, Index = 1, Position0 = 2, Position1 = 3, Position2 = 4, Position3 = 5, TexCoord0 = 6,
    TexCoord1 = 7, TexCoord2 = 8, TexCoord3 = 9, TexCoord4 = 10, Color0 = 11, Color1 = 12, Index0 = 13,
    Index1 = 14, Normal0 = 15, Normal1 = 16, Tangent = 17, Bitangent = 18, Data0 = 19, Data1 = 20, Data2 = 21,
    Data3 = 22, Data4 = 23
};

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

// Types of shader inputs, constants and resources.
enum class GfxShaderResourceType : std::uint32_t {
    Unknown, Bool, BoolVec2, BoolVec3, BoolVec4, Int, IntVec2, IntVec3, IntVec4, UInt, UIntVec2, UIntVec3, UIntVec4,
    Float, FloatVec2, FloatVec3, FloatVec4, FloatMat2x2, FloatMat2x3, FloatMat2x4, FloatMat3x2, FloatMat3x3,
    FloatMat3x4, FloatMat4x2, FloatMat4x3, FloatMat4x4, Double, DoubleVec2, DoubleVec3, DoubleVec4, DoubleMat2x2,
    DoubleMat2x3, DoubleMat2x4, DoubleMat3x2, DoubleMat3x3, DoubleMat3x4, DoubleMat4x2, DoubleMat4x3, DoubleMat4x4,
    Image, Texture, Buffer, AccelerationStructure
};

// The format of one vertex element.
enum class GfxVertexComponentFormat : std::uint32_t {
    Unknown, Int8, Int8Vec2, Int8Vec3, Int8Vec4, Int16, Int16Vec2, Int16Vec3, Int16Vec4, Int32, Int32Vec2, Int32Vec3,
    Int32Vec4, UInt8, UInt8Vec2, UInt8Vec3, UInt8Vec4, UInt16, UInt16Vec2, UInt16Vec3, UInt16Vec4, UInt32, UInt32Vec2,
    UInt32Vec3, UInt32Vec4, Float, FloatVec2, FloatVec3, FloatVec4, FloatMat2x2, FloatMat2x3, FloatMat2x4,
    FloatMat3x2, FloatMat3x3, FloatMat3x4, FloatMat4x2, FloatMat4x3, FloatMat4x4, Double, DoubleVec2, DoubleVec3,
    DoubleVec4, DoubleMat2x2, DoubleMat2x3, DoubleMat2x4, DoubleMat3x2, DoubleMat3x3, DoubleMat3x4, DoubleMat4x2,
    DoubleMat4x3, DoubleMat4x4
};

enum class ShaderPrecisionType : std::uint32_t { LowFloat, MediumFloat, HighFloat, LowInt, MediumInt, HighInt };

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

// How a texture is sampled (registered type 904).
struct SamplerParams {
    TextureWrap wrappingModeS = TextureWrap::ClampToEdge;
    TextureWrap wrappingModeT = TextureWrap::ClampToEdge;
    TextureWrap wrappingModeR = TextureWrap::ClampToEdge;
    TextureFiltering filtering = TextureFiltering::None;
    float maxAnisotropy = 1.0f;
    bool compareEnable = false;
    CompareFunc compareOp = CompareFunc::Always;
    SamplerBorderColor borderColor = SamplerBorderColor::BlackTransparentFloat;
    friend bool operator==(const SamplerParams&, const SamplerParams&) = default;
};

// A shader's entry keeps its stage and the source text it was made from; the name
// feeds the debug names of the pipelines that use it.
struct ShaderInfo {
    ShaderType stage = ShaderType::Unknown;
    std::string source;
    std::string name;
};

// One element of a vertex stream's layout.
struct VertexElement {
    GfxVertexComponent component = GfxVertexComponent::Unknown;
    GfxVertexComponentFormat format = GfxVertexComponentFormat::Unknown;
    std::uint32_t offset = 0;
    bool normalized = false;
    friend bool operator==(const VertexElement&, const VertexElement&) = default;
};

struct VertexStreamLayout {
    std::vector<VertexElement> elements;
    std::uint64_t stride = 0;
    std::uint32_t streamIndex = 0;
    bool perInstance = false;
    friend bool operator==(const VertexStreamLayout&, const VertexStreamLayout&) = default;
};

struct RasterizerParams {
    bool rasterizerDiscard = false;
    bool depthClamp = false;
    bool depthBiasEnable = false;
    PolygonMode polygonMode = PolygonMode::Fill;
    CullMode cullMode = CullMode::None;
    std::uint32_t frontFace = 1; // 1: counter-clockwise front faces, else clockwise
    float lineWidth = 1.0f;
    float depthBiasSlope = 0.0f;
    float depthBiasExtra = 0.0f;
    float depthBiasConstant = 0.0f;
};

// The complete pipeline description, the key of pipeline caches. Floats compare
// and hash canonically (NaN as 0, -0 as +0), so every description equals itself
// and equal descriptions hash alike.
struct PipelineDesc {
    std::array<std::uint64_t, 5> shaderIds{};
    std::uint64_t renderTargetId = 0;
    std::uint64_t attachmentMask = ~0ull;
    std::vector<VertexStreamLayout> vertexLayouts;
    RasterizerParams rasterizer;
    BlendParameters blend;
    DepthStencilParameters depthStencil;
    PrimitiveTopology topology = PrimitiveTopology::Triangles;
    bool primitiveRestart = false;
    // The built-in fullscreen pass the pipeline draws (1 to 20), 0 for none: its
    // program must match the pass's record, whose render state it takes.
    std::uint32_t fullscreenKind = 0;
    // The debug name the pipeline was created with; not part of the key.
    std::string name;
};
bool operator==(const RasterizerParams& a, const RasterizerParams& b);
bool operator==(const BlendParameters& a, const BlendParameters& b);
bool operator==(const DepthStencilParameters& a, const DepthStencilParameters& b);
bool operator==(const PipelineDesc& a, const PipelineDesc& b);
std::size_t HashPipelineDesc(const PipelineDesc& desc);
struct PipelineDescHash {
    std::size_t operator()(const PipelineDesc& desc) const { return HashPipelineDesc(desc); }
};
// The bit pattern a float compares and hashes by: NaN as 0, -0 as +0.
std::uint32_t CanonicalFloatBits(float value);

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
