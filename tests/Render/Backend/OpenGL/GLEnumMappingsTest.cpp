// GL enumeration mappings both ways; values outside the tables give 0, Unknown or
// an empty text.

#include "Render/Backend/OpenGL/GLEnumMappings.h"

#include <GL/glext.h>
#include <gtest/gtest.h>

namespace yq::render {
namespace {

using SRT = GfxShaderResourceType;
using VCF = GfxVertexComponentFormat;

// Samplers of each tested shape, shadow and integer variants included, collapse into Texture, and
// images into Image. The mapping therefore loses the shape and cannot be reversed from the result.
TEST(GLEnumMappingsTest, ShaderDataTypes) {
    const std::pair<GLenum, SRT> cases[] = {
        {GL_BOOL, SRT::Bool},
        {GL_BOOL_VEC4, SRT::BoolVec4},
        {GL_INT_VEC3, SRT::IntVec3},
        {GL_UNSIGNED_INT, SRT::UInt},
        {GL_FLOAT_VEC2, SRT::FloatVec2},
        {GL_FLOAT_MAT2, SRT::FloatMat2x2},
        {GL_FLOAT_MAT3, SRT::FloatMat3x3},
        {GL_FLOAT_MAT4x3, SRT::FloatMat4x3},
        {GL_FLOAT_MAT4, SRT::FloatMat4x4},
        {GL_DOUBLE_VEC4, SRT::DoubleVec4},
        {GL_DOUBLE_MAT3x4, SRT::DoubleMat3x4},
        {GL_SAMPLER_2D, SRT::Texture},
        {GL_SAMPLER_2D_ARRAY_SHADOW, SRT::Texture},
        {GL_UNSIGNED_INT_SAMPLER_BUFFER, SRT::Texture},
        {GL_SAMPLER_2D_MULTISAMPLE_ARRAY, SRT::Texture},
        // Cube-map arrays are textures and images like the other types.
        {GL_SAMPLER_CUBE_MAP_ARRAY, SRT::Texture},
        {GL_SAMPLER_CUBE_MAP_ARRAY_SHADOW, SRT::Texture},
        {GL_INT_SAMPLER_CUBE_MAP_ARRAY, SRT::Texture},
        {GL_UNSIGNED_INT_SAMPLER_CUBE_MAP_ARRAY, SRT::Texture},
        {GL_IMAGE_2D, SRT::Image},
        {GL_IMAGE_CUBE_MAP_ARRAY, SRT::Image},
        {GL_INT_IMAGE_CUBE_MAP_ARRAY, SRT::Image},
        {GL_UNSIGNED_INT_IMAGE_CUBE_MAP_ARRAY, SRT::Image},
        {GL_UNSIGNED_INT_IMAGE_2D_MULTISAMPLE_ARRAY, SRT::Image},
        {GL_UNSIGNED_INT_ATOMIC_COUNTER, SRT::Unknown},
        {0, SRT::Unknown},
        {0xFFFFFFFFu, SRT::Unknown},
    };
    // The GL value is printed in hexadecimal on failure, the form in which the GL headers list it.
    for (const auto& [gl, type] : cases)
        EXPECT_EQ(ShaderDataTypeFromGL(gl), type) << std::hex << gl;
}

TEST(GLEnumMappingsTest, VertexElementTypesAndComponentTypes) {
    // A bool is a valid shader data type in the test above but has no vertex element format, and
    // the same is true of samplers below.
    EXPECT_EQ(VertexElementTypeFromGL(GL_BOOL), VCF::Unknown);
    EXPECT_EQ(VertexElementTypeFromGL(GL_INT), VCF::Int32);
    EXPECT_EQ(VertexElementTypeFromGL(GL_UNSIGNED_INT_VEC4), VCF::UInt32Vec4);
    EXPECT_EQ(VertexElementTypeFromGL(GL_FLOAT_VEC3), VCF::FloatVec3);
    EXPECT_EQ(VertexElementTypeFromGL(GL_FLOAT_MAT4), VCF::FloatMat4x4);
    EXPECT_EQ(VertexElementTypeFromGL(GL_DOUBLE_MAT2x3), VCF::DoubleMat2x3);
    EXPECT_EQ(VertexElementTypeFromGL(GL_SAMPLER_2D), VCF::Unknown);
    // The result is the type of one scalar: Int8Vec4 gives GL_BYTE and FloatMat4x4 gives GL_FLOAT.
    // The number of components is not part of it and has to come from elsewhere.
    const std::pair<VCF, GLenum> components[] = {
        {VCF::Unknown, 0},         {VCF::Int8Vec4, GL_BYTE},          {VCF::Int16, GL_SHORT},
        {VCF::Int32Vec2, GL_INT},  {VCF::UInt8, GL_UNSIGNED_BYTE},    {VCF::UInt16Vec3, GL_UNSIGNED_SHORT},
        {VCF::UInt32Vec4, GL_UNSIGNED_INT}, {VCF::FloatMat4x4, GL_FLOAT}, {VCF::DoubleMat4x4, GL_DOUBLE},
        {VCF(51), 0},
    };
    for (const auto& [format, gl] : components)
        EXPECT_EQ(GetComponentTypeGL(format), gl) << std::uint32_t(format);
}

TEST(GLEnumMappingsTest, TargetsStagesLabelsAttachmentsPrecisions) {
    EXPECT_EQ(GetBufferTargetGL(0), GLenum(GL_UNIFORM_BUFFER));
    // The argument is a slot number, not a GL value. Slot 6 still has a target, while 7 already
    // gives 0.
    EXPECT_EQ(GetBufferTargetGL(6), GLenum(GL_PIXEL_UNPACK_BUFFER));
    EXPECT_EQ(GetBufferTargetGL(7), 0u);
    // The low 32 bits stand for drawing and the high 32 bits for reading, the same split that the
    // state cache uses for its framebuffer pair. A half counts only when all its bits are set, so
    // 0xFF selects nothing.
    EXPECT_EQ(GetFramebufferTargetGL(0xFFFFFFFFull), GLenum(GL_DRAW_FRAMEBUFFER));
    EXPECT_EQ(GetFramebufferTargetGL(0xFFFFFFFF00000000ull), GLenum(GL_READ_FRAMEBUFFER));
    EXPECT_EQ(GetFramebufferTargetGL(~0ull), GLenum(GL_FRAMEBUFFER));
    EXPECT_EQ(GetFramebufferTargetGL(0xFFull), 0u);
    EXPECT_EQ(GetFramebufferTargetGL(0), 0u);
    // The index is one less than the TextureType number, so a caller that holds a TextureType must
    // subtract 1 first.
    EXPECT_EQ(GetTextureTargetGL(std::uint32_t(TextureType::TextureCubeArray) - 1), GLenum(GL_TEXTURE_CUBE_MAP_ARRAY));
    EXPECT_EQ(GetTextureTargetGL(7), 0u);
    EXPECT_EQ(GetShaderStageGL(ShaderType::Fragment), GLenum(GL_FRAGMENT_SHADER));
    EXPECT_EQ(GetShaderStageGL(ShaderType::Compute), GLenum(GL_COMPUTE_SHADER));
    // Ray generation is a real stage of the renderer without a counterpart in this mapping, so
    // callers must be ready for 0 from a valid enumerator too.
    EXPECT_EQ(GetShaderStageGL(ShaderType::RayGen), 0u);
    EXPECT_EQ(GetShaderStageGL(ShaderType::Count), 0u);
    EXPECT_EQ(GetObjectLabelTypeGL(4), GLenum(GL_FRAMEBUFFER));
    EXPECT_EQ(GetObjectLabelTypeGL(5), 0u);
    EXPECT_EQ(GetAttachmentPointGL(RTAttachmentColor3), GLenum(GL_COLOR_ATTACHMENT3));
    EXPECT_EQ(GetAttachmentPointGL(RTAttachmentDepthAndStencil), GLenum(GL_DEPTH_STENCIL_ATTACHMENT));
    // The argument must name a single attachment point. Depth with colour 0 needs two and gives 0,
    // whereas depth with stencil has a combined point in GL.
    EXPECT_EQ(GetAttachmentPointGL(RTAttachmentDepth | RTAttachmentColor0), 0u);
    EXPECT_EQ(GetAttachmentPointGL(0), 0u);
    EXPECT_EQ(GetPrecisionTypeGL(ShaderPrecisionType::HighInt), GLenum(GL_HIGH_INT));
    EXPECT_EQ(GetPrecisionTypeGL(ShaderPrecisionType(6)), 0u);
}

TEST(GLEnumMappingsTest, PixelFormatsBothWays) {
    EXPECT_EQ(GetPixelFormatGL(PixelFormat::RGBA8888).sizedFormat, GLenum(GL_RGBA8));
    EXPECT_EQ(GetPixelFormatGL(PixelFormat::Depth24Stencil8).type, GLenum(GL_UNSIGNED_INT_24_8));
    // A number without a format gives an internal format of 0, which callers can test for.
    EXPECT_EQ(GetPixelFormatGL(PixelFormat(47)).internalFormat, 0u);
    EXPECT_EQ(PixelFormatFromGL(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT), PixelFormat::DXT5);
    // Several formats may share one sized format, and the reverse lookup takes the first match, so
    // the order of the rows decides the answer.
    EXPECT_EQ(PixelFormatFromGL(GL_RGB8), PixelFormat::RGB888) << "the first row wins";
    EXPECT_EQ(PixelFormatFromGL(GL_RGBA8), PixelFormat::RGBA8888);
    EXPECT_EQ(PixelFormatFromGL(GL_R32UI), PixelFormat::UInt32);
    EXPECT_EQ(PixelFormatFromGL(0), PixelFormat::Unknown);
    EXPECT_EQ(PixelFormatFromGL(0xDEAD), PixelFormat::Unknown);
    // Every format with a sized format maps back to a format with that sized format.
    for (std::uint32_t f = 1; f < kPixelFormatCount; ++f) {
        const GLenum sized = GetPixelFormatGL(PixelFormat(f)).sizedFormat;
        // Formats without a sized format are left out, since 0 maps back to Unknown and proves
        // nothing.
        if (sized != 0) {
            EXPECT_EQ(GetPixelFormatGL(PixelFormatFromGL(sized)).sizedFormat, sized) << f;
        }
    }
}

TEST(GLEnumMappingsTest, DefinesAndDebugNames) {
    // The line break belongs to the text, because the define is handed to the compiler as a source
    // string of its own and must end before the next one starts.
    EXPECT_EQ(ShaderStageDefine(ShaderType::Vertex), "#define YQ_SHADER_VERTEX\n");
    EXPECT_EQ(ShaderStageDefine(ShaderType::Callable), "#define YQ_SHADER_CALLABLE\n");
    // Count and Unknown are not stages, so they yield no define at all.
    EXPECT_TRUE(ShaderStageDefine(ShaderType::Count).empty());
    EXPECT_TRUE(ShaderStageDefine(ShaderType::Unknown).empty());
    EXPECT_EQ(DebugSourceName(GL_DEBUG_SOURCE_SHADER_COMPILER), "GL_DEBUG_SOURCE_SHADER_COMPILER");
    EXPECT_EQ(DebugTypeName(GL_DEBUG_TYPE_POP_GROUP), "GL_DEBUG_TYPE_POP_GROUP");
    EXPECT_EQ(DebugSeverityName(GL_DEBUG_SEVERITY_NOTIFICATION), "GL_DEBUG_SEVERITY_NOTIFICATION");
    EXPECT_TRUE(DebugTypeName(0x1234).empty());
    EXPECT_TRUE(DebugSourceName(0).empty());
    // The value is a real debug enumeration but of the type group. Each function knows just its
    // own group, so the source, type and severity of a message must not be mixed up.
    EXPECT_TRUE(DebugSeverityName(GL_DEBUG_TYPE_ERROR).empty());
}

} // namespace
} // namespace yq::render
