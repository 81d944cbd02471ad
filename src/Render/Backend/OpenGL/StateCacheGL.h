#pragma once
// StateCacheGL: a mirror of the GL context's state that turns a state change into
// a GL call only when the value differs from the one it holds. With the cache
// disabled every setter calls GL (and still records the value). Everything that
// changes context state goes through it or puts back what it changed.

#include "Render/Backend/Common/RenderStateTypes.h"
#include "Render/Backend/OpenGL/GLLoader.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace yq::render {

struct RenderStats;

inline constexpr std::uint32_t kBufferSlotCount = 7;
inline constexpr std::uint32_t kTextureSlotCount = 7;
inline constexpr std::uint64_t kFramebufferDraw = 0x00000000FFFFFFFFull;
inline constexpr std::uint64_t kFramebufferRead = 0xFFFFFFFF00000000ull;
inline constexpr std::uint64_t kFramebufferBoth = ~0ull;

struct BufferRangeBinding {
    GLuint buffer = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 4;
    friend bool operator==(const BufferRangeBinding&, const BufferRangeBinding&) = default;
};

struct VertexAttribFormat {
    GLuint buffer = 0;
    std::uint32_t count = 4;
    GLenum type = GL_BYTE;
    bool normalized = true;
    std::uint32_t stride = 0;
    std::uint64_t offset = 0;
    friend bool operator==(const VertexAttribFormat&, const VertexAttribFormat&) = default;
};

// The limits the cache is sized to.
struct StateCacheLimits {
    std::uint32_t textureUnits = 0;
    std::uint32_t uniformBufferBindings = 0;
    std::uint32_t storageBufferBindings = 0; // 0 without shader storage
    std::uint32_t vertexAttributes = 0;
};

enum class StencilFace : std::uint32_t { Front, Back };

void ApplyCullMode(CullMode mode);

class StateCacheGL {
public:
    void SetEnabled(bool on) { enabled_ = on; }
    bool IsEnabled() const { return enabled_; }
    // The record that counts the program switches, texture and sampler bindings
    // actually made (the back end's render statistics; null: not counted).
    void SetStatistics(RenderStats* statistics) { stats_ = statistics; }

    void UseProgram(GLuint program);
    void BindBuffer(std::uint32_t slot, GLuint buffer);
    // list 0: uniform binding points, 1: shader-storage binding points.
    void BindBufferRange(std::uint32_t list, std::uint32_t index, GLuint buffer, std::uint64_t offset,
                         std::uint64_t size);
    void BindFramebuffer(std::uint64_t selector, GLuint framebuffer);
    void BindSampler(std::uint32_t unit, GLuint sampler);
    // A unit (or binding point) beyond the driver's reported count is refused:
    // nothing reaches GL and nothing is recorded.
    void BindTextureUnit(std::uint32_t unit, std::uint32_t slot, GLuint texture);
    void BindTexture(std::uint32_t slot, GLuint texture);
    void SetClearColor(float r, float g, float b, float a);
    void SetClearDepth(float depth);
    void SetClearStencil(GLint value);
    void SetColorMask(bool r, bool g, bool b, bool a);
    void SetDepthMask(bool on);
    // The previous state.
    bool SetScissorTest(bool on);
    void SetStencilWriteMask(StencilFace face, std::uint32_t mask);
    void SetPackAlignment(GLint n);
    void SetPackRowLength(GLint n);
    void SetUnpackAlignment(GLint n);
    void SetVertexAttribEnabled(std::uint32_t index, bool on);
    void SetVertexAttribDivisor(std::uint32_t index, std::uint32_t divisor);
    void SetVertexAttribPointer(std::uint32_t index, const VertexAttribFormat& format);
    void SetVertexAttribIPointer(std::uint32_t index, const VertexAttribFormat& format);
    void SetVertexAttribLPointer(std::uint32_t index, const VertexAttribFormat& format);

    void ApplyPipelineState(const PipelineStateGL& state);
    // Sizes the cache to the limits and pushes all of it to GL.
    void ResetToCaps(const StateCacheLimits& limits, bool shaderStorage);
    // Every GL call, whatever the cached values and the enabled flag.
    void ApplyAll();

    void ForgetBuffer(GLuint buffer);
    void ForgetTexture(std::uint32_t slot, GLuint texture);
    void UnbindTextureTarget(std::uint32_t slot);
    void ForgetFramebuffer(GLuint framebuffer);
    void ForgetProgram(GLuint program);
    void ForgetSampler(GLuint sampler);

    GLuint GetProgram() const { return program_; }
    GLuint GetBuffer(std::uint32_t slot) const { return buffers_[slot]; }
    std::uint64_t GetFramebuffers() const { return framebuffers_; }
    std::uint32_t GetActiveUnit() const { return activeUnit_; }
    GLuint GetTexture(std::uint32_t unit, std::uint32_t slot) const {
        return unit < textures_.size() && slot < kTextureSlotCount ? textures_[unit][slot] : 0;
    }
    const VertexAttribFormat& GetAttribFormat(std::uint32_t index) const { return formats_[index]; }

private:
    bool Skip(bool same) const { return enabled_ && same; }
    void SetCap(GLenum cap, bool on);
    void ApplyStencilFace(GLenum face, const StencilParams& p, int what);

    bool enabled_ = true;
    RenderStats* stats_ = nullptr;
    bool shaderStorage_ = false;
    PipelineStateGL state_;
    bool scissorTest_ = false;
    GLuint program_ = 0;
    std::uint32_t activeUnit_ = 0;
    std::array<float, 4> clearColor_{};
    float clearDepth_ = 1.0f;
    GLint clearStencil_ = 0;
    std::array<GLuint, kBufferSlotCount> buffers_{};
    std::array<std::vector<BufferRangeBinding>, 2> ranges_;
    std::vector<std::array<GLuint, kTextureSlotCount>> textures_;
    std::uint64_t framebuffers_ = 0;
    std::unordered_map<std::uint32_t, GLuint> samplers_;
    std::vector<bool> attribEnabled_;
    std::vector<std::uint32_t> divisors_;
    std::vector<VertexAttribFormat> formats_;
    GLint unpackAlignment_ = 1, unpackRowLength_ = 0, unpackImageHeight_ = 0;
    GLint packAlignment_ = 1, packRowLength_ = 0, packImageHeight_ = 0;
};

} // namespace yq::render
