#pragma once
// The OpenGL back end's translations between the renderer's enumerations and GL
// enums. Every function is pure and total: a value outside its table gives 0 (or
// Unknown, or an empty text).

#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/OpenGL/GLDebugNames.h"

#include <GL/gl.h>

#include <cstdint>
#include <string_view>

namespace yq::render {

GfxShaderResourceType ShaderDataTypeFromGL(GLenum type);
GfxVertexComponentFormat VertexElementTypeFromGL(GLenum type);
GLenum GetComponentTypeGL(GfxVertexComponentFormat format);
// Buffer slots 0-6 of the state cache: uniform, storage, element array, array,
// copy read, copy write, pixel unpack.
GLenum GetBufferTargetGL(std::uint32_t slot);
// Low 32 bits: draw; high 32 bits: read; all 64: both.
GLenum GetFramebufferTargetGL(std::uint64_t mask);
// Texture slots 0-6 (TextureType - 1).
GLenum GetTextureTargetGL(std::uint32_t slot);
GLenum GetShaderStageGL(ShaderType type);
// Label kinds 0-4: shader, program, buffer, texture, framebuffer.
GLenum GetObjectLabelTypeGL(std::uint32_t kind);
GLenum GetAttachmentPointGL(std::uint64_t attachment);
GLenum GetPrecisionTypeGL(ShaderPrecisionType precision);

// One row of the pixel-format table.
struct PixelFormatGL {
    GLenum internalFormat = 0;
    GLenum format = 0;
    GLenum type = 0;
    GLenum sizedFormat = 0;
};
const PixelFormatGL& GetPixelFormatGL(PixelFormat format);
// The first pixel format whose internal or sized internal format matches.
PixelFormat PixelFormatFromGL(GLenum internalFormat);

// The stage define put before a shader's source ("#define YQ_SHADER_VERTEX\n", ...).
std::string_view ShaderStageDefine(ShaderType type);

} // namespace yq::render
