/*
 * Converts between the renderer's enumerations and GL constants with constant tables, range checks
 * and switches, and keeps no state. GL data types pass through VectorIndex and MatrixIndex, whose
 * index is added to the first member of a group in a renderer enumeration. Slots, kinds and pixel
 * formats index arrays after a bounds test. The member order of those enumerations is thus tied to
 * the order of the tables here, and a change to one needs the same change in the other.
 */
#include "Render/Backend/OpenGL/GLEnumMappings.h"

#include <GL/glext.h>

#include <array>

namespace yq::render {

namespace {

using SRT = GfxShaderResourceType;
using VCF = GfxVertexComponentFormat;

// GL's matrix constants are not consecutive: the square ones are 0x8B5A to 0x8B5C, the others
// start at 0x8B65. Hence a table search instead of a subtraction. The position found is the
// result, so this order (2 to 4 columns, and within each 2 to 4 rows) must equal that of the
// enumeration members from FloatMat2x2 on.
constexpr GLenum kFloatMats[9] = {GL_FLOAT_MAT2,   GL_FLOAT_MAT2x3, GL_FLOAT_MAT2x4, GL_FLOAT_MAT3x2, GL_FLOAT_MAT3,
                                  GL_FLOAT_MAT3x4, GL_FLOAT_MAT4x2, GL_FLOAT_MAT4x3, GL_FLOAT_MAT4};
// Same order as kFloatMats, since the index is added to DoubleMat2x2 in the same way.
constexpr GLenum kDoubleMats[9] = {GL_DOUBLE_MAT2,   GL_DOUBLE_MAT2x3, GL_DOUBLE_MAT2x4, GL_DOUBLE_MAT3x2, GL_DOUBLE_MAT3,
                                   GL_DOUBLE_MAT3x4, GL_DOUBLE_MAT4x2, GL_DOUBLE_MAT4x3, GL_DOUBLE_MAT4};

// Index of a scalar or vector type in {scalar, vec2, vec3, vec4}; -1 otherwise.
int VectorIndex(GLenum type, GLenum scalar, GLenum vec2) {
    // The scalar is compared by itself because its value need not border on the vectors: GL_FLOAT
    // is 0x1406 while GL_FLOAT_VEC2 is 0x8B50.
    if (type == scalar)
        return 0;
    // GL numbers vec2, vec3 and vec4 consecutively. GL_FLOAT_VEC3 is 0x8B51, so 0x8B51 - 0x8B50 +
    // 1 gives 2. The lower bound keeps the unsigned subtraction from wrapping.
    if (type >= vec2 && type < vec2 + 3)
        return int(type - vec2) + 1;
    return -1;
}

// Linear search; taking the table as a reference to nine elements makes one of another length fail
// to compile.
int MatrixIndex(GLenum type, const GLenum (&mats)[9]) {
    for (int i = 0; i < 9; ++i)
        if (mats[i] == type)
            return i;
    return -1;
}

// Sampler constants lie in separate blocks with other types in between, so one wide range would
// accept too much: 0x8B65, just past the first block, is GL_FLOAT_MAT2x3, and 0x8DC6 to 0x8DC8 are
// the unsigned vectors.
bool IsTextureType(GLenum t) {
    return (t >= GL_SAMPLER_1D && t <= GL_SAMPLER_2D_RECT_SHADOW) ||                 // 0x8B5D-0x8B64
           (t >= GL_SAMPLER_1D_ARRAY && t <= GL_SAMPLER_CUBE_SHADOW) ||              // 0x8DC0-0x8DC5
           (t >= GL_INT_SAMPLER_1D && t <= GL_UNSIGNED_INT_SAMPLER_BUFFER) ||        // 0x8DC9-0x8DD8
           (t >= GL_SAMPLER_2D_MULTISAMPLE && t <= GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE_ARRAY) || // 0x9108-0x910D
           // Cube-map arrays with their shadow, int and unsigned forms, like every
           // other texture type.
           (t >= GL_SAMPLER_CUBE_MAP_ARRAY && t <= GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY); // 0x900C-0x900F
}

bool IsImageType(GLenum t) {
    // 0x904C (GL_IMAGE_1D) to 0x906C (GL_UNSIGNED_INT_IMAGE_2D_MULTISAMPLE_ARRAY),
    // the cube-map-array images included.
    return t >= GL_IMAGE_1D && t <= GL_UNSIGNED_INT_IMAGE_2D_MULTISAMPLE_ARRAY;
}

// The row number is the PixelFormat value, so rows cannot be moved or left out: GetPixelFormatGL
// indexes with it and PixelFormatFromGL returns it. Row 0 is the all-zero answer for values
// outside the table. Rows 26 to 40 are the compressed formats, which have no transfer format or
// type; IsCompressed in the readback code relies on the same numbers.
constexpr std::array<PixelFormatGL, kPixelFormatCount> kPixelFormats{{
    {0, 0, 0, 0},
    {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, GL_RGB8},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8},
    {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, GL_RGB565},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, GL_RGB5_A1},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, GL_RGBA4},
    {GL_RGBA, GL_RGBA, GL_UNSIGNED_INT_10_10_10_2, GL_RGB10_A2},
    {GL_BGR, GL_BGR, GL_UNSIGNED_BYTE, GL_RGB8},
    {GL_BGRA, GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA8},
    {GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE, GL_SRGB8},
    {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_SRGB8_ALPHA8},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT16},
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT24},
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, GL_DEPTH_COMPONENT32F},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8},
    {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, GL_DEPTH32F_STENCIL8},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_R8},
    {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 0},
    {GL_RGB16, GL_RGB_INTEGER, GL_UNSIGNED_SHORT, GL_RGB16UI},
    {GL_RGBA16, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, GL_RGBA16UI},
    {GL_R32F, GL_RED, GL_FLOAT, GL_R32F},
    {GL_RGB32F, GL_RGB, GL_FLOAT, GL_RGB32F},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT, GL_RGBA32F},
    {GL_R16F, GL_RED, GL_HALF_FLOAT, GL_R16F},
    {GL_RGB16F, GL_RGB, GL_HALF_FLOAT, GL_RGB16F},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, GL_RGBA16F},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 0, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 0},
    {0x8C92, 0, 0, 0}, // ATC RGB
    {0x8C93, 0, 0, 0}, // ATC RGBA, explicit alpha
    {0x87EE, 0, 0, 0}, // ATC RGBA, interpolated alpha
    {0x8D64, 0, 0, 0}, // ETC1 RGB8
    {GL_COMPRESSED_RGB8_ETC2, 0, 0, 0},
    {GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 0, 0, 0},
    {GL_COMPRESSED_RGBA8_ETC2_EAC, 0, 0, 0},
    {0x8C00, 0, 0, 0}, // PVRTC RGB 4 bpp
    {0x8C01, 0, 0, 0}, // PVRTC RGB 2 bpp
    {0x8C02, 0, 0, 0}, // PVRTC RGBA 4 bpp
    {0x8C03, 0, 0, 0}, // PVRTC RGBA 2 bpp
    {GL_RED, GL_RED_INTEGER, GL_BYTE, GL_R8I},
    {GL_RED, GL_RED_INTEGER, GL_SHORT, GL_R16I},
    {GL_RED, GL_RED_INTEGER, GL_INT, GL_R32I},
    {GL_RED, GL_RED_INTEGER, GL_UNSIGNED_BYTE, GL_R8UI},
    {GL_RED, GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_R16UI},
    {GL_RED, GL_RED_INTEGER, GL_UNSIGNED_INT, GL_R32UI},
}};

} // namespace

// The ranges tested do not overlap, so the order of the tests does not affect the result.
// GL_INT_VEC3, for instance, has index 2 and becomes the second member after Int. Samplers fold
// into the one value Texture and images into Image, so their dimension and component type are lost
// here.
GfxShaderResourceType ShaderDataTypeFromGL(GLenum t) {
    // The sign test has to come before the addition: an index of -1 would name the member in front
    // of the group.
    if (int i = VectorIndex(t, GL_BOOL, GL_BOOL_VEC2); i >= 0)
        return SRT(std::uint32_t(SRT::Bool) + i);
    if (int i = VectorIndex(t, GL_INT, GL_INT_VEC2); i >= 0)
        return SRT(std::uint32_t(SRT::Int) + i);
    if (int i = VectorIndex(t, GL_UNSIGNED_INT, GL_UNSIGNED_INT_VEC2); i >= 0)
        return SRT(std::uint32_t(SRT::UInt) + i);
    if (int i = VectorIndex(t, GL_FLOAT, GL_FLOAT_VEC2); i >= 0)
        return SRT(std::uint32_t(SRT::Float) + i);
    if (int i = MatrixIndex(t, kFloatMats); i >= 0)
        return SRT(std::uint32_t(SRT::FloatMat2x2) + i);
    if (int i = VectorIndex(t, GL_DOUBLE, GL_DOUBLE_VEC2); i >= 0)
        return SRT(std::uint32_t(SRT::Double) + i);
    if (int i = MatrixIndex(t, kDoubleMats); i >= 0)
        return SRT(std::uint32_t(SRT::DoubleMat2x2) + i);
    if (IsTextureType(t))
        return SRT::Texture;
    if (IsImageType(t))
        return SRT::Image;
    return SRT::Unknown;
}

// There is no case for bool, sampler or image types, so GL_BOOL ends as Unknown here although
// ShaderDataTypeFromGL accepts it. A matrix maps to one format as a whole: GL_FLOAT_MAT3 has index
// 4 and becomes FloatMat2x2 + 4.
GfxVertexComponentFormat VertexElementTypeFromGL(GLenum t) {
    if (int i = VectorIndex(t, GL_INT, GL_INT_VEC2); i >= 0)
        return VCF(std::uint32_t(VCF::Int32) + i);
    if (int i = VectorIndex(t, GL_UNSIGNED_INT, GL_UNSIGNED_INT_VEC2); i >= 0)
        return VCF(std::uint32_t(VCF::UInt32) + i);
    if (int i = VectorIndex(t, GL_FLOAT, GL_FLOAT_VEC2); i >= 0)
        return VCF(std::uint32_t(VCF::Float) + i);
    if (int i = MatrixIndex(t, kFloatMats); i >= 0)
        return VCF(std::uint32_t(VCF::FloatMat2x2) + i);
    if (int i = VectorIndex(t, GL_DOUBLE, GL_DOUBLE_VEC2); i >= 0)
        return VCF(std::uint32_t(VCF::Double) + i);
    if (int i = MatrixIndex(t, kDoubleMats); i >= 0)
        return VCF(std::uint32_t(VCF::DoubleMat2x2) + i);
    return VCF::Unknown;
}

// Works on the numeric value, so renumbering the enumeration breaks it without a compile error.
// Integer formats come in groups of four, one to four components each. The 13 values from 25 to 37
// are four float vectors sizes and nine matrices, and 38 to 50 repeat that for double. 0 and
// anything from 51 up give 0.
GLenum GetComponentTypeGL(GfxVertexComponentFormat f) {
    const auto v = std::uint32_t(f);
    if (v >= 1 && v <= 4)
        return GL_BYTE;
    if (v >= 5 && v <= 8)
        return GL_SHORT;
    if (v >= 9 && v <= 12)
        return GL_INT;
    if (v >= 13 && v <= 16)
        return GL_UNSIGNED_BYTE;
    if (v >= 17 && v <= 20)
        return GL_UNSIGNED_SHORT;
    if (v >= 21 && v <= 24)
        return GL_UNSIGNED_INT;
    if (v >= 25 && v <= 37)
        return GL_FLOAT;
    if (v >= 38 && v <= 50)
        return GL_DOUBLE;
    return 0;
}

// ReadBuffer binds by slot and then maps by the target from here, so an order that differs from
// the state cache's would map another buffer than the one just bound.
GLenum GetBufferTargetGL(std::uint32_t slot) {
    constexpr GLenum targets[] = {GL_UNIFORM_BUFFER,  GL_SHADER_STORAGE_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_ARRAY_BUFFER,
                                  GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER,    GL_PIXEL_UNPACK_BUFFER};
    return slot < std::size(targets) ? targets[slot] : 0;
}

// Compares the whole mask, so a half with only some of its bits set, such as 0x1, gives 0 and not
// a target.
GLenum GetFramebufferTargetGL(std::uint64_t mask) {
    if (mask == 0x00000000FFFFFFFFull)
        return GL_DRAW_FRAMEBUFFER;
    if (mask == 0xFFFFFFFF00000000ull)
        return GL_READ_FRAMEBUFFER;
    if (mask == ~0ull)
        return GL_FRAMEBUFFER;
    return 0;
}

// A caller that subtracts 1 from a type of value 0 arrives with 0xFFFFFFFF, which the bounds test
// turns into 0.
GLenum GetTextureTargetGL(std::uint32_t slot) {
    constexpr GLenum targets[] = {GL_TEXTURE_1D, GL_TEXTURE_1D_ARRAY, GL_TEXTURE_2D,           GL_TEXTURE_2D_ARRAY,
                                  GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_ARRAY};
    return slot < std::size(targets) ? targets[slot] : 0;
}

// The ray-tracing stages have no case and give 0, although ShaderStageDefine has a text for them;
// 0 is not a stage that glCreateShader accepts.
GLenum GetShaderStageGL(ShaderType type) {
    switch (type) {
    case ShaderType::Vertex: return GL_VERTEX_SHADER;
    case ShaderType::TesselationControl: return GL_TESS_CONTROL_SHADER;
    case ShaderType::TesselationEvaluation: return GL_TESS_EVALUATION_SHADER;
    case ShaderType::Geometry: return GL_GEOMETRY_SHADER;
    case ShaderType::Fragment: return GL_FRAGMENT_SHADER;
    case ShaderType::Compute: return GL_COMPUTE_SHADER;
    default: return 0;
    }
}

GLenum GetObjectLabelTypeGL(std::uint32_t kind) {
    constexpr GLenum kinds[] = {GL_SHADER, GL_PROGRAM, GL_BUFFER, GL_TEXTURE, GL_FRAMEBUFFER};
    return kind < std::size(kinds) ? kinds[kind] : 0;
}

// A switch instead of arithmetic, so the RTAttachment constants need not be consecutive. Color
// attachments past the fourth give 0.
GLenum GetAttachmentPointGL(std::uint64_t attachment) {
    switch (attachment) {
    case RTAttachmentDepth: return GL_DEPTH_ATTACHMENT;
    case RTAttachmentDepthAndStencil: return GL_DEPTH_STENCIL_ATTACHMENT;
    case RTAttachmentColor0: return GL_COLOR_ATTACHMENT0;
    case RTAttachmentColor1: return GL_COLOR_ATTACHMENT1;
    case RTAttachmentColor2: return GL_COLOR_ATTACHMENT2;
    case RTAttachmentColor3: return GL_COLOR_ATTACHMENT3;
    default: return 0;
    }
}

// Depends on the enumeration counting the three float precisions first and then the three integer
// ones, each from low to high: value 4 gives GL_MEDIUM_INT.
GLenum GetPrecisionTypeGL(ShaderPrecisionType precision) {
    constexpr GLenum types[] = {GL_LOW_FLOAT, GL_MEDIUM_FLOAT, GL_HIGH_FLOAT, GL_LOW_INT, GL_MEDIUM_INT, GL_HIGH_INT};
    const auto i = std::uint32_t(precision);
    return i < std::size(types) ? types[i] : 0;
}

// The reference points into the constant table and stays valid for the life of the program. An
// unusable format shows by the zeros of row 0.
const PixelFormatGL& GetPixelFormatGL(PixelFormat format) {
    const auto i = std::uint32_t(format);
    return i < kPixelFormatCount ? kPixelFormats[i] : kPixelFormats[0];
}

// Several rows share a GL value and the lowest one wins, so row order is part of the result:
// GL_RGBA8 gives row 2 and not the BGRA row 8, and GL_RGBA gives row 2 although rows 4 to 6 hold
// it too. An input of 0 stops at row 0, before the zero sizedFormat of a later row could match.
PixelFormat PixelFormatFromGL(GLenum value) {
    for (std::uint32_t i = 0; i < kPixelFormatCount; ++i)
        if (kPixelFormats[i].internalFormat == value || kPixelFormats[i].sizedFormat == value)
            return PixelFormat(i);
    return PixelFormat::Unknown;
}

// The views point at string literals and so never dangle. Each text ends in a newline because a
// directive takes up the rest of its line; without it the first source line would become part of
// the define. Other stages give an empty view, which adds nothing when prepended.
std::string_view ShaderStageDefine(ShaderType type) {
    switch (type) {
    case ShaderType::Vertex: return "#define YQ_SHADER_VERTEX\n";
    case ShaderType::TesselationControl: return "#define YQ_SHADER_TESSELATION_CONTROL\n";
    case ShaderType::TesselationEvaluation: return "#define YQ_SHADER_TESSELATION_EVALUATION\n";
    case ShaderType::Geometry: return "#define YQ_SHADER_GEOMETRY\n";
    case ShaderType::Fragment: return "#define YQ_SHADER_FRAGMENT\n";
    case ShaderType::Compute: return "#define YQ_SHADER_COMPUTE\n";
    case ShaderType::RayGen: return "#define YQ_SHADER_RAY_GEN\n";
    case ShaderType::AnyHit: return "#define YQ_SHADER_ANY_HIT\n";
    case ShaderType::ClosestHit: return "#define YQ_SHADER_CLOSEST_HIT\n";
    case ShaderType::Miss: return "#define YQ_SHADER_MISS\n";
    case ShaderType::Intersection: return "#define YQ_SHADER_INTERSECTION\n";
    case ShaderType::Callable: return "#define YQ_SHADER_CALLABLE\n";
    default: return {};
    }
}

} // namespace yq::render
