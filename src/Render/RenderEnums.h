#pragma once
// Render enums the shell, the files and the back ends share. The enums that the
// back-end descriptions use live beside them (Backend/Common) and are re-exported
// here (DrawingCommandsFlags stays with the back-end interface).

#include "Render/Backend/Common/RenderStateTypes.h"
#include "Render/Backend/Common/ResourceDescs.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace yq::render {

// Back-end kinds by their stored numbers.
enum class BackendType : std::int32_t { Unknown = 0, Null = 1, D3D = 2, GL = 3, Vulkan = 4 };

// Layer blending of pictures, in the usual editor order.
enum class BlendMode : std::int32_t {
    Normal = 0, Darken = 1, Multiply = 2, ColorBurn = 3, LinearBurn = 4, DarkenColor = 5, Lighten = 6, Screen = 7,
    ColorDodge = 8, LinearDodge = 9, LightenColor = 10, Overlay = 11, SoftLight = 12, HardLight = 13,
    VividLight = 14, LinearLight = 15, PinLight = 16, HardMix = 17, Difference = 18, Exclusion = 19,
    Subtract = 20, Divide = 21, Hue = 22, Color = 23, Saturation = 24, Luminosity = 25
};

enum class SkyTextureType : std::int32_t { Unknown = 0, Cube = 1, Dome = 2, Sphere = 3 };
enum class TextureArrayAlignmentType : std::int32_t {
    AlignToTopLeft = 0, AlignToTopRight = 1, AlignToBottomLeft = 2, AlignToBottomRight = 3, AlignToTopCenter = 4,
    AlignToBottomCenter = 5, AlignToLeftCenter = 6, AlignToRightCenter = 7, AlignToCenter = 8, ScaleToFit = 9
};

// Renderer state bits; a set of them selects shader variants.
enum RendererStateFlags : std::uint64_t {
    RendererStateShadows = 1,
    RendererStateFog = 2,
    RendererStateMultiView = 4,
    RendererStateLighting = 8,
    RendererStatePBR = 16,
    RendererStateIBL = 32,
    RendererStateVR = 64,
    RendererStateRASibGrouping = 128,
    RendererStateDepthPass = 131072,
};

enum class GfxUpdateFrequency : std::int32_t { Once = 0, Frame = 1, ObjectFrame = 2, ObjectDraw = 3 };

// Resource states as bits (a resource can be in several read states at once).
enum class GfxResourceState : std::uint32_t {
    Unknown = 0, Undefined = 1, VertexBuffer = 2, ConstantBuffer = 4, IndexBuffer = 8, SBTBuffer = 16,
    RenderTarget = 32, UnorderedAccess = 64, DepthWrite = 128, DepthRead = 256, ShaderResource = 512,
    IndirectArgument = 2048, CopyDest = 4096, CopySource = 8192, AccelerationStructure = 65536, Present = 131072
};
enum class GfxResourceStateTransitionMode : std::int32_t { None = 0, Transition = 1, Verify = 2 };
enum class GfxRTAttachmentStoreOp : std::int32_t { Store = 0, DontCare = 1 };
enum class GfxRTAttachmentLayout : std::int32_t {
    Undefined = 0, General = 1, ColorAttachmentOptimal = 2, DepthStencilAttachmentOptimal = 3,
    DepthStencilReadOnlyOptimal = 4, ShaderReadOnlyOptimal = 5, TransferSrcOptimal = 6, TransferDstOptimal = 7,
    Preinitialized = 8, DepthReadOnlyStencilAttachmentOptimal = 9, DepthAttachmentStencilReadOnlyOptimal = 10,
    PresentSrc = 11, SharedPresentSrc = 12, ShadingRateOptimal = 13, FragmentDensityMapOptimal = 14
};
enum class GfxRTXShaderGroupType : std::int32_t { General = 0, TrianglesHitGroup = 1, ProceduralHitGroup = 2 };
enum class GfxIBufferUsage : std::uint32_t {
    UsageTransferSrcBIT = 1, UsageTransferDstBIT = 2, UsageUniformTexelBufferBIT = 4,
    UsageStorageTexelBufferBIT = 8, UsageUniformBufferBIT = 16, UsageStorageBufferBIT = 32,
    UsageIndexBufferBIT = 64, UsageVertexBufferBIT = 128, UsageIndirectBufferBIT = 256,
    UsageConditionalRenderingBIT = 512, UsageRayTracingBIT = 1024, UsageShaderDeviceAddressBIT = 131072
};
enum class GfxITextureUsage : std::uint32_t {
    UsageTransferSrcBIT = 1, UsageTransferDstBIT = 2, UsageSampledBIT = 4, UsageStorageBIT = 8,
    UsageColorAttachmentBIT = 16, UsageDepthStencilAttachmentBIT = 32, UsageTransientAttachmentBIT = 64,
    UsageInputAttachmentBIT = 128, UsageShadingRateImageBIT = 256, UsageFragmentDensityMapBIT = 512
};
enum class LightprobeMapType : std::int32_t { None = 0, Dome = 1, Sphere = 2, Cube = 3 };

// Registers the render enums with the type registry; each helper takes its ids in
// the order the application's enum registration needs them.
void RegisterRenderStateEnums();   // 1000-1011, 1015
void RegisterRenderTextureEnums(); // 905, 1017
void RegisterRenderFlagEnums();    // 1018, 1019
void RegisterRenderDeviceEnums();  // 1021-1024, 1026, 1025
void RegisterRenderGfxEnums();     // 1027-1045

} // namespace yq::render
