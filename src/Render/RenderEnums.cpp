/*
 * Registers the render enums with the type registry, one call per enum: a fixed id, then pairs of
 * text and enumerator. Five functions split the calls by area; they don't call one another and
 * share nothing but the registry. The text helpers later find a record by its id and look names
 * and values up in it. The functions therefore have to run before any such text is converted:
 * without a record, flag text comes out empty and flag words come out 0.
 */
#include "Render/RenderEnums.h"

#include "Core/YQType.h"
#include "Render/Backend/Common/Backend.h"

namespace yq::render {

// Names and values as files, settings and scripts spell them; the numbers are the
// stored ones and never derived from the order of the native enumerators.

void RegisterRenderStateEnums() {
    using RU = ResourceUsage;
    // The first argument is the type's id, the rest alternate between text and enumerator. A text
    // paired with the wrong enumerator of the same enum still compiles and silently changes what
    // existing files mean, so edit the pairs together.
    YQTypeRegEnum(1000, "Static", RU::Static, "Dynamic", RU::Dynamic, "Stream", RU::Stream);
    using PT = PrimitiveTopology;
    // Each name carries its own enumerator, so the order of the pairs does not change a value.
    // Order shows only where the record's values are walked, as FlagsToString does.
    YQTypeRegEnum(1001, "Points", PT::Points, "LineStrip", PT::LineStrip, "Lines", PT::Lines, "TriangleStrip",
                  PT::TriangleStrip, "TriangleFan", PT::TriangleFan, "Triangles", PT::Triangles);
    using BM = BlendMode;
    // Several of these words recur elsewhere, such as Subtract under 1004. They do not clash,
    // because a name is looked up within the record of one id.
    YQTypeRegEnum(1002, "Normal", BM::Normal, "Darken", BM::Darken, "Multiply", BM::Multiply, "ColorBurn",
                  BM::ColorBurn, "LinearBurn", BM::LinearBurn, "DarkenColor", BM::DarkenColor, "Lighten",
                  BM::Lighten, "Screen", BM::Screen, "ColorDodge", BM::ColorDodge, "LinearDodge", BM::LinearDodge,
                  "LightenColor", BM::LightenColor, "Overlay", BM::Overlay, "SoftLight", BM::SoftLight,
                  "HardLight", BM::HardLight, "VividLight", BM::VividLight, "LinearLight", BM::LinearLight,
                  "PinLight", BM::PinLight, "HardMix", BM::HardMix, "Difference", BM::Difference, "Exclusion",
                  BM::Exclusion, "Subtract", BM::Subtract, "Divide", BM::Divide, "Hue", BM::Hue, "Color",
                  BM::Color, "Saturation", BM::Saturation, "Luminosity", BM::Luminosity);
    using BF = BlendFactor;
    // These names reach XNode::StringToEnum. When its lookup fails, the caller's value stays as it
    // was, so renaming an entry here makes older files fall back to the caller's earlier value
    // instead of the stored factor.
    YQTypeRegEnum(1003, "Zero", BF::Zero, "One", BF::One, "SrcColor", BF::SrcColor, "OneMinusSrcColor",
                  BF::OneMinusSrcColor, "DstColor", BF::DstColor, "OneMinusDstColor", BF::OneMinusDstColor,
                  "SrcAlpha", BF::SrcAlpha, "OneMinusSrcAlpha", BF::OneMinusSrcAlpha, "DstAlpha", BF::DstAlpha,
                  "OneMinusDstAlpha", BF::OneMinusDstAlpha, "ConstantColor", BF::ConstantColor,
                  "OneMinusConstantColor", BF::OneMinusConstantColor, "ConstantAlpha", BF::ConstantAlpha,
                  "OneMinusConstantAlpha", BF::OneMinusConstantAlpha, "SrcAlphaSaturate", BF::SrcAlphaSaturate,
                  "Src1Color", BF::Src1Color, "OneMinusSrc1Color", BF::OneMinusSrc1Color, "Src1Alpha",
                  BF::Src1Alpha, "OneMinusSrc1Alpha", BF::OneMinusSrc1Alpha);
    using BO = BlendOp;
    // Subtract and ReverseSubtract are separate entries because the order of the operands matters:
    // with a source term of 0.75 and a destination term of 0.25, the usual blend equations give
    // 0.5 for the first and -0.5 for the second before any clamping.
    YQTypeRegEnum(1004, "Add", BO::Add, "Subtract", BO::Subtract, "ReverseSubtract", BO::ReverseSubtract, "Min",
                  BO::Min, "Max", BO::Max);
    // XNode::StringToEnum narrows the registered number to 32 bits before casting it to the enum.
    // Values of the enums read that way have to fit: 4294967296 would arrive as 0.
    YQTypeRegEnum(1005, "Fill", PolygonMode::Fill, "Line", PolygonMode::Line, "Point", PolygonMode::Point);
    // FrontAndBack has a name of its own, so culling both faces is stored as one word and not as a
    // list of Front and Back.
    YQTypeRegEnum(1006, "None", CullMode::None, "Front", CullMode::Front, "Back", CullMode::Back, "FrontAndBack",
                  CullMode::FrontAndBack);
    using TW = TextureWrap;
    YQTypeRegEnum(1007, "ClampToEdge", TW::ClampToEdge, "ClampToBorder", TW::ClampToBorder, "Repeat", TW::Repeat,
                  "MirroredRepeat", TW::MirroredRepeat);
    using TF = TextureFiltering;
    // None is also a name under 1006, 1024, 1030 and 1045. The bare word says nothing without the
    // id of the enum it belongs to.
    YQTypeRegEnum(1008, "None", TF::None, "Linear", TF::Linear, "Bilinear", TF::Bilinear, "Trilinear",
                  TF::Trilinear, "Anisotropic", TF::Anisotropic);
    using CF = CompareFunc;
    // The spelling is part of the stored data: Lequal, Notequal and Gequal have a single capital.
    // Respelling them as LessEqual or the like would cut off the texts already written.
    YQTypeRegEnum(1009, "Never", CF::Never, "Less", CF::Less, "Equal", CF::Equal, "Lequal", CF::Lequal, "Greater",
                  CF::Greater, "Notequal", CF::Notequal, "Gequal", CF::Gequal, "Always", CF::Always);
    using SO = StencilOp;
    // The plain and Wrap forms part ways only at the ends of the range. By the usual stencil rules
    // an 8-bit value of 255 stays 255 under Increment and becomes 0 under IncrementWrap, so one
    // cannot stand in for the other.
    YQTypeRegEnum(1010, "Keep", SO::Keep, "Zero", SO::Zero, "Replace", SO::Replace, "Increment", SO::Increment,
                  "IncrementWrap", SO::IncrementWrap, "Decrement", SO::Decrement, "DecrementWrap",
                  SO::DecrementWrap, "Invert", SO::Invert);
    using SB = SamplerBorderColor;
    // Each colour is listed once with Float and once with Int, and the suffix is part of the name.
    // BlackOpaque alone is not an entry.
    YQTypeRegEnum(1011, "BlackTransparentFloat", SB::BlackTransparentFloat, "BlackTransparentInt",
                  SB::BlackTransparentInt, "BlackOpaqueFloat", SB::BlackOpaqueFloat, "BlackOpaqueInt",
                  SB::BlackOpaqueInt, "WhiteOpaqueFloat", SB::WhiteOpaqueFloat, "WhiteOpaqueInt",
                  SB::WhiteOpaqueInt);
    using ST = ShaderType;
    // XSerShaderFileMap writes these names as its keys, and its map is sorted by the stage's
    // number, so the numbers also set the order of the written entries. Unknown is registered like
    // a real stage, which lets a link held under it be written with a readable key. Tesselation is
    // spelled with one s in the stored names.
    YQTypeRegEnum(1015, "Unknown", ST::Unknown, "Vertex", ST::Vertex, "TesselationControl", ST::TesselationControl,
                  "TesselationEvaluation", ST::TesselationEvaluation, "Geometry", ST::Geometry, "Fragment",
                  ST::Fragment, "Compute", ST::Compute, "RayGen", ST::RayGen, "AnyHit", ST::AnyHit, "ClosestHit",
                  ST::ClosestHit, "Miss", ST::Miss, "Intersection", ST::Intersection, "Callable", ST::Callable,
                  "Count", ST::Count);
}

void RegisterRenderTextureEnums() {
    using SK = SkyTextureType;
    // The id lies apart from the 1000s used by the other calls. Ids are plain literals, so neither
    // the function nor the position of a call affects them.
    YQTypeRegEnum(905, "Unknown", SK::Unknown, "Cube", SK::Cube, "Dome", SK::Dome, "Sphere", SK::Sphere);
    using TA = TextureArrayAlignmentType;
    // ScaleToFit is one more choice in the same list, so a single value holds either an alignment
    // or the scaling, not both.
    YQTypeRegEnum(1017, "AlignToTopLeft", TA::AlignToTopLeft, "AlignToTopRight", TA::AlignToTopRight,
                  "AlignToBottomLeft", TA::AlignToBottomLeft, "AlignToBottomRight", TA::AlignToBottomRight,
                  "AlignToTopCenter", TA::AlignToTopCenter, "AlignToBottomCenter", TA::AlignToBottomCenter,
                  "AlignToLeftCenter", TA::AlignToLeftCenter, "AlignToRightCenter", TA::AlignToRightCenter,
                  "AlignToCenter", TA::AlignToCenter, "ScaleToFit", TA::ScaleToFit);
}

void RegisterRenderFlagEnums() {
    // These are flags, meant to be combined in one word. There is no name for the empty word:
    // FlagsToString skips entries of value 0 and returns an empty text for 0, and FlagsFromNames
    // returns 0 for an empty list, so the round trip still holds.
    YQTypeRegEnum(1018, "Shadows", RendererStateShadows, "Fog", RendererStateFog, "MultiView",
                  RendererStateMultiView, "Lighting", RendererStateLighting, "PBR", RendererStatePBR, "IBL",
                  RendererStateIBL, "VR", RendererStateVR, "RASibGrouping", RendererStateRASibGrouping, "DepthPass",
                  RendererStateDepthPass);
    // FlagsToString tests Depth and DepthAndStencil separately, each against its own bits. Whether
    // a mask shows one name or both follows from how those bits overlap.
    YQTypeRegEnum(1019, "Depth", RTAttachmentDepth, "DepthAndStencil", RTAttachmentDepthAndStencil, "Color0",
                  RTAttachmentColor0, "Color1", RTAttachmentColor1, "Color2", RTAttachmentColor2, "Color3",
                  RTAttachmentColor3);
}

void RegisterRenderDeviceEnums() {
    using SP = ShaderPrecisionType;
    YQTypeRegEnum(1021, "LowFloat", SP::LowFloat, "MediumFloat", SP::MediumFloat, "HighFloat", SP::HighFloat,
                  "LowInt", SP::LowInt, "MediumInt", SP::MediumInt, "HighInt", SP::HighInt);
    using BT = BackendType;
    // Null and Unknown are separate entries, so a backend stored as Null is not read as one that
    // was never determined.
    YQTypeRegEnum(1022, "Unknown", BT::Unknown, "Null", BT::Null, "D3D", BT::D3D, "GL", BT::GL, "Vulkan", BT::Vulkan);
    using VS = VSyncMode;
    // Default is a value of its own beside Enabled and Disabled, so a stored Default can be told
    // apart from an explicit choice.
    YQTypeRegEnum(1023, "Default", VS::Default, "Enabled", VS::Enabled, "Disabled", VS::Disabled, "Adaptive",
                  VS::Adaptive);
    using DB = DepthBufferMode;
    // DepthAndStencil is also a name under 1019, where it belongs to an attachment mask. The two
    // numbers come from different enums and must not be exchanged.
    YQTypeRegEnum(1024, "None", DB::None, "DepthOnly", DB::DepthOnly, "DepthAndStencil", DB::DepthAndStencil);
    // The combined names have constants of their own. FlagsFromNames only ORs the constants of the
    // names it is given, so BaseVertexBaseInstance adds the bits of BaseVertex only if its
    // constant contains them. The call stands before 1025 without effect, as each call states its
    // id.
    YQTypeRegEnum(1026, "BaseVertex", DrawingCommandsBaseVertex, "BaseInstance", DrawingCommandsBaseInstance,
                  "BaseVertexBaseInstance", DrawingCommandsBaseVertexBaseInstance, "MultiBaseVertex",
                  DrawingCommandsMultiBaseVertex, "MultiBaseInstance", DrawingCommandsMultiBaseInstance,
                  "MultiBaseVertexBaseInstance", DrawingCommandsMultiBaseVertexBaseInstance);
    using TT = TextureType;
    // Array forms have names of their own, so a stored type tells a 2D array from a single 2D
    // texture without needing a layer count.
    YQTypeRegEnum(1025, "Unknown", TT::Unknown, "Texture1D", TT::Texture1D, "Texture1DArray", TT::Texture1DArray,
                  "Texture2D", TT::Texture2D, "Texture2DArray", TT::Texture2DArray, "Texture3D", TT::Texture3D,
                  "TextureCube", TT::TextureCube, "TextureCubeArray", TT::TextureCubeArray);
}

// The short aliases are local to each function and some are reused: here SO is the attachment
// store operation and BT the buffer type, while RegisterRenderStateEnums uses SO for StencilOp and
// RegisterRenderDeviceEnums uses BT for BackendType. A registration moved to another function has
// to take its alias along.
void RegisterRenderGfxEnums() {
    using UF = GfxUpdateFrequency;
    YQTypeRegEnum(1027, "Once", UF::Once, "Frame", UF::Frame, "ObjectFrame", UF::ObjectFrame, "ObjectDraw",
                  UF::ObjectDraw);
    using RS = GfxResourceState;
    // Undefined is a state beside Unknown, not another spelling of it, so the two texts are not
    // interchangeable.
    YQTypeRegEnum(1029, "Unknown", RS::Unknown, "Undefined", RS::Undefined, "VertexBuffer", RS::VertexBuffer,
                  "ConstantBuffer", RS::ConstantBuffer, "IndexBuffer", RS::IndexBuffer, "SBTBuffer", RS::SBTBuffer,
                  "RenderTarget", RS::RenderTarget, "UnorderedAccess", RS::UnorderedAccess, "DepthWrite",
                  RS::DepthWrite, "DepthRead", RS::DepthRead, "ShaderResource", RS::ShaderResource,
                  "IndirectArgument", RS::IndirectArgument, "CopyDest", RS::CopyDest, "CopySource", RS::CopySource,
                  "AccelerationStructure", RS::AccelerationStructure, "Present", RS::Present);
    using TM = GfxResourceStateTransitionMode;
    YQTypeRegEnum(1030, "None", TM::None, "Transition", TM::Transition, "Verify", TM::Verify);
    // Clockwise 0 and CounterClockwise 1, as the raw front-face word of a pipeline
    // description reads (1: counter-clockwise).
    using FW = GfxFrontFaceWinding;
    // Swapping the two numbers would leave stored names readable but turn raw words around: a raw
    // 1 would then print as Clockwise.
    YQTypeRegEnum(1031, "Clockwise", FW::Clockwise, "CounterClockwise", FW::CounterClockwise);
    using SO = GfxRTAttachmentStoreOp;
    YQTypeRegEnum(1033, "Store", SO::Store, "DontCare", SO::DontCare);
    using RL = GfxRTAttachmentLayout;
    // Two of these are easily confused. DepthReadOnlyStencilAttachmentOptimal keeps depth
    // read-only while stencil is written; DepthAttachmentStencilReadOnlyOptimal is the reverse.
    YQTypeRegEnum(1034, "Undefined", RL::Undefined, "General", RL::General, "ColorAttachmentOptimal",
                  RL::ColorAttachmentOptimal, "DepthStencilAttachmentOptimal", RL::DepthStencilAttachmentOptimal,
                  "DepthStencilReadOnlyOptimal", RL::DepthStencilReadOnlyOptimal, "ShaderReadOnlyOptimal",
                  RL::ShaderReadOnlyOptimal, "TransferSrcOptimal", RL::TransferSrcOptimal, "TransferDstOptimal",
                  RL::TransferDstOptimal, "Preinitialized", RL::Preinitialized,
                  "DepthReadOnlyStencilAttachmentOptimal", RL::DepthReadOnlyStencilAttachmentOptimal,
                  "DepthAttachmentStencilReadOnlyOptimal", RL::DepthAttachmentStencilReadOnlyOptimal, "PresentSrc",
                  RL::PresentSrc, "SharedPresentSrc", RL::SharedPresentSrc, "ShadingRateOptimal",
                  RL::ShadingRateOptimal, "FragmentDensityMapOptimal", RL::FragmentDensityMapOptimal);
    using VC = GfxVertexComponent;
    // Numbered components count from 0, so TexCoord4 is the fifth texture coordinate. Index,
    // Index0 and Index1 are three separate entries.
    YQTypeRegEnum(1035, "Unknown", VC::Unknown, "Index", VC::Index, "Position0", VC::Position0, "Position1",
                  VC::Position1, "Position2", VC::Position2, "Position3", VC::Position3, "TexCoord0", VC::TexCoord0,
                  "TexCoord1", VC::TexCoord1, "TexCoord2", VC::TexCoord2, "TexCoord3", VC::TexCoord3, "TexCoord4",
                  VC::TexCoord4, "Color0", VC::Color0, "Color1", VC::Color1, "Index0", VC::Index0, "Index1",
                  VC::Index1, "Normal0", VC::Normal0, "Normal1", VC::Normal1, "Tangent", VC::Tangent, "Bitangent",
                  VC::Bitangent, "Data0", VC::Data0, "Data1", VC::Data1, "Data2", VC::Data2, "Data3", VC::Data3,
                  "Data4", VC::Data4);
    using VF = GfxVertexComponentFormat;
    // Both orders of each non-square matrix are listed. FloatMat2x3 and FloatMat3x2 each hold six
    // floats, so comparing sizes cannot reveal a mix-up; only the name tells them apart.
    YQTypeRegEnum(1036, "Unknown", VF::Unknown, "Int8", VF::Int8, "Int8Vec2", VF::Int8Vec2, "Int8Vec3", VF::Int8Vec3,
                  "Int8Vec4", VF::Int8Vec4, "Int16", VF::Int16, "Int16Vec2", VF::Int16Vec2, "Int16Vec3",
                  VF::Int16Vec3, "Int16Vec4", VF::Int16Vec4, "Int32", VF::Int32, "Int32Vec2", VF::Int32Vec2,
                  "Int32Vec3", VF::Int32Vec3, "Int32Vec4", VF::Int32Vec4, "UInt8", VF::UInt8, "UInt8Vec2",
                  VF::UInt8Vec2, "UInt8Vec3", VF::UInt8Vec3, "UInt8Vec4", VF::UInt8Vec4, "UInt16", VF::UInt16,
                  "UInt16Vec2", VF::UInt16Vec2, "UInt16Vec3", VF::UInt16Vec3, "UInt16Vec4", VF::UInt16Vec4,
                  "UInt32", VF::UInt32, "UInt32Vec2", VF::UInt32Vec2, "UInt32Vec3", VF::UInt32Vec3, "UInt32Vec4",
                  VF::UInt32Vec4, "Float", VF::Float, "FloatVec2", VF::FloatVec2, "FloatVec3", VF::FloatVec3,
                  "FloatVec4", VF::FloatVec4, "FloatMat2x2", VF::FloatMat2x2, "FloatMat2x3", VF::FloatMat2x3,
                  "FloatMat2x4", VF::FloatMat2x4, "FloatMat3x2", VF::FloatMat3x2, "FloatMat3x3", VF::FloatMat3x3,
                  "FloatMat3x4", VF::FloatMat3x4, "FloatMat4x2", VF::FloatMat4x2, "FloatMat4x3", VF::FloatMat4x3,
                  "FloatMat4x4", VF::FloatMat4x4, "Double", VF::Double, "DoubleVec2", VF::DoubleVec2, "DoubleVec3",
                  VF::DoubleVec3, "DoubleVec4", VF::DoubleVec4, "DoubleMat2x2", VF::DoubleMat2x2, "DoubleMat2x3",
                  VF::DoubleMat2x3, "DoubleMat2x4", VF::DoubleMat2x4, "DoubleMat3x2", VF::DoubleMat3x2,
                  "DoubleMat3x3", VF::DoubleMat3x3, "DoubleMat3x4", VF::DoubleMat3x4, "DoubleMat4x2",
                  VF::DoubleMat4x2, "DoubleMat4x3", VF::DoubleMat4x3, "DoubleMat4x4", VF::DoubleMat4x4);
    using SR = GfxShaderResourceType;
    // Many names match those of 1036, such as FloatVec3, but the numbers come from another enum,
    // so a conversion between the two should not cast the number. Names do not line up everywhere
    // either: the integer here is Int, there it is Int32.
    YQTypeRegEnum(1037, "Unknown", SR::Unknown, "Bool", SR::Bool, "BoolVec2", SR::BoolVec2, "BoolVec3", SR::BoolVec3,
                  "BoolVec4", SR::BoolVec4, "Int", SR::Int, "IntVec2", SR::IntVec2, "IntVec3", SR::IntVec3,
                  "IntVec4", SR::IntVec4, "UInt", SR::UInt, "UIntVec2", SR::UIntVec2, "UIntVec3", SR::UIntVec3,
                  "UIntVec4", SR::UIntVec4, "Float", SR::Float, "FloatVec2", SR::FloatVec2, "FloatVec3",
                  SR::FloatVec3, "FloatVec4", SR::FloatVec4, "FloatMat2x2", SR::FloatMat2x2, "FloatMat2x3",
                  SR::FloatMat2x3, "FloatMat2x4", SR::FloatMat2x4, "FloatMat3x2", SR::FloatMat3x2, "FloatMat3x3",
                  SR::FloatMat3x3, "FloatMat3x4", SR::FloatMat3x4, "FloatMat4x2", SR::FloatMat4x2, "FloatMat4x3",
                  SR::FloatMat4x3, "FloatMat4x4", SR::FloatMat4x4, "Double", SR::Double, "DoubleVec2",
                  SR::DoubleVec2, "DoubleVec3", SR::DoubleVec3, "DoubleVec4", SR::DoubleVec4, "DoubleMat2x2",
                  SR::DoubleMat2x2, "DoubleMat2x3", SR::DoubleMat2x3, "DoubleMat2x4", SR::DoubleMat2x4,
                  "DoubleMat3x2", SR::DoubleMat3x2, "DoubleMat3x3", SR::DoubleMat3x3, "DoubleMat3x4",
                  SR::DoubleMat3x4, "DoubleMat4x2", SR::DoubleMat4x2, "DoubleMat4x3", SR::DoubleMat4x3,
                  "DoubleMat4x4", SR::DoubleMat4x4, "Image", SR::Image, "Texture", SR::Texture, "Buffer", SR::Buffer,
                  "AccelerationStructure", SR::AccelerationStructure);
    using SG = GfxRTXShaderGroupType;
    YQTypeRegEnum(1038, "General", SG::General, "TrianglesHitGroup", SG::TrianglesHitGroup, "ProceduralHitGroup",
                  SG::ProceduralHitGroup);
    using BT = GfxIBufferType;
    // The ids in this function are not consecutive; this one follows 1038. A gap is no proof that
    // a number is free, so check the whole registry before taking one for a new enum.
    YQTypeRegEnum(1041, "Unknown", BT::Unknown, "Vertex", BT::Vertex, "Index", BT::Index, "Constant", BT::Constant,
                  "Storage", BT::Storage, "ShaderBindingTable", BT::ShaderBindingTable, "Auto", BT::Auto);
    using BU = GfxIBufferUsage;
    // Usage flags, where the BIT ending belongs to the name. A list of UsageIndexBufferBIT and
    // UsageTransferDstBIT becomes the OR of those two values; the same words without the ending
    // are logged and skipped by FlagsFromNames.
    YQTypeRegEnum(1042, "UsageTransferSrcBIT", BU::UsageTransferSrcBIT, "UsageTransferDstBIT", BU::UsageTransferDstBIT,
                  "UsageUniformTexelBufferBIT", BU::UsageUniformTexelBufferBIT, "UsageStorageTexelBufferBIT",
                  BU::UsageStorageTexelBufferBIT, "UsageUniformBufferBIT", BU::UsageUniformBufferBIT,
                  "UsageStorageBufferBIT", BU::UsageStorageBufferBIT, "UsageIndexBufferBIT", BU::UsageIndexBufferBIT,
                  "UsageVertexBufferBIT", BU::UsageVertexBufferBIT, "UsageIndirectBufferBIT",
                  BU::UsageIndirectBufferBIT, "UsageConditionalRenderingBIT", BU::UsageConditionalRenderingBIT,
                  "UsageRayTracingBIT", BU::UsageRayTracingBIT, "UsageShaderDeviceAddressBIT",
                  BU::UsageShaderDeviceAddressBIT);
    using TU = GfxITextureUsage;
    // The two transfer names also exist under 1042, but a usage word has to be decoded with the id
    // it was built for. With the other id, FlagsToString would name whatever entries happen to
    // match the bits and drop the rest.
    YQTypeRegEnum(1044, "UsageTransferSrcBIT", TU::UsageTransferSrcBIT, "UsageTransferDstBIT", TU::UsageTransferDstBIT,
                  "UsageSampledBIT", TU::UsageSampledBIT, "UsageStorageBIT", TU::UsageStorageBIT,
                  "UsageColorAttachmentBIT", TU::UsageColorAttachmentBIT, "UsageDepthStencilAttachmentBIT",
                  TU::UsageDepthStencilAttachmentBIT, "UsageTransientAttachmentBIT", TU::UsageTransientAttachmentBIT,
                  "UsageInputAttachmentBIT", TU::UsageInputAttachmentBIT, "UsageShadingRateImageBIT",
                  TU::UsageShadingRateImageBIT, "UsageFragmentDensityMapBIT", TU::UsageFragmentDensityMapBIT);
    using LP = LightprobeMapType;
    // Dome, Sphere and Cube also appear under 905, listed in another order and taken from another
    // enum. Carry a choice from one to the other by name, not by number.
    YQTypeRegEnum(1045, "None", LP::None, "Dome", LP::Dome, "Sphere", LP::Sphere, "Cube", LP::Cube);
}

} // namespace yq::render
