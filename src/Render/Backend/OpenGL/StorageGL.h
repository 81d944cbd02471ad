#pragma once
// The GL storage objects: one per GPU resource, owned by a slot of the back end's
// pool of its kind. Each keeps its GL name and gives it back through the back end
// when destroyed (adopted textures keep theirs: their producer owns them).

#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/Common/ResourceStorage.h"
#include "Render/Backend/OpenGL/FullscreenPipeline.h"
#include "Render/Backend/OpenGL/GLLoader.h"
#include "Render/Backend/OpenGL/ShaderProgramCacheGL.h"

#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace yq::render {

class BackendGL;

// Buffer target slots of the state cache a buffer binds at.
inline constexpr std::uint32_t kBufferSlotUniform = 0;
inline constexpr std::uint32_t kBufferSlotStorage = 1;
inline constexpr std::uint32_t kBufferSlotElementArray = 2;
inline constexpr std::uint32_t kBufferSlotArray = 3;
inline constexpr std::uint32_t kBufferSlotCopyRead = 4;
inline constexpr std::uint32_t kBufferSlotCopyWrite = 5;
inline constexpr std::uint32_t kBufferSlotPixelUnpack = 6;

// The persistent-mapping usage bit, beside the registered usage bits.
inline constexpr std::uint32_t kBufferUsagePersistentMapping = 0x40000;
inline constexpr std::uint32_t kBufferUsageIndexBit = 0x40;
inline constexpr std::uint32_t kBufferUsageVertexBit = 0x80;
inline constexpr std::uint32_t kBufferUsageUniformBit = 0x10;
inline constexpr std::uint32_t kBufferUsageStorageBit = 0x20;

// The largest index of index ranges, so that a draw can be refused before its
// indices reach past its vertex data. Buffers that can hold indices keep a copy
// of their bytes; the largest index of a range is computed once per range and
// index size and remembered until the bytes change.
class IndexRangeTracker {
public:
    explicit IndexRangeTracker(std::uint64_t size) : bytes_(std::size_t(size), 0) {}
    void Write(std::uint64_t offset, const void* data, std::uint64_t size);
    // The largest index of `count` indices of `indexSize` bytes from `offset`;
    // nothing when the range leaves the buffer.
    std::optional<std::uint32_t> LargestIndex(std::uint64_t offset, std::uint32_t count, std::uint32_t indexSize);

private:
    std::vector<std::uint8_t> bytes_;
    std::map<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>, std::uint32_t> known_;
};

class BufferStorageGL final : public BufferBase {
public:
    BufferStorageGL(BackendGL* backend, const BufferDesc& desc, std::string_view name, GLuint glName,
                    std::uint32_t slot, bool tracksIndices);
    ~BufferStorageGL() override;
    GLuint GetGLName() const { return glName_; }
    GLuint TakeGLName() { return std::exchange(glName_, 0); }
    std::uint32_t GetTargetSlot() const { return slot_; }
    BackendGL* GetBackendGL() const { return backend_; }
    IndexRangeTracker* GetIndexTracker() { return indices_.get(); }

private:
    BackendGL* backend_;
    GLuint glName_;
    std::uint32_t slot_;
    std::unique_ptr<IndexRangeTracker> indices_;
};

class TextureStorageGL final : public TextureBase {
public:
    TextureStorageGL(BackendGL* backend, const TextureDesc& desc, std::string_view name, GLuint glName,
                     bool generateMips, bool adopted);
    ~TextureStorageGL() override;
    GLuint GetGLName() const { return glName_; }
    GLuint TakeGLName() { return std::exchange(glName_, 0); }
    // The state-cache texture slot: TextureType - 1.
    std::uint32_t GetTextureSlot() const { return std::uint32_t(GetDescription().type) - 1u; }
    GLenum GetTarget() const;
    bool IsAdopted() const { return adopted_; }
    BackendGL* GetBackendGL() const { return backend_; }

private:
    BackendGL* backend_;
    GLuint glName_;
    bool adopted_;
};

class SamplerStorageGL final : public SamplerBase {
public:
    SamplerStorageGL(BackendGL* backend, const SamplerParams& params, GLuint glName);
    ~SamplerStorageGL() override;
    GLuint GetGLName() const { return glName_; }
    GLuint TakeGLName() { return std::exchange(glName_, 0); }
    BackendGL* GetBackendGL() const { return backend_; }

private:
    BackendGL* backend_;
    GLuint glName_;
};

class ShaderStorageGL final : public ShaderBase {
public:
    ShaderStorageGL(BackendGL* backend, ShaderType stage, std::string_view name, GLuint glName);
    ~ShaderStorageGL() override;
    GLuint GetGLName() const { return glName_; }
    BackendGL* GetBackendGL() const { return backend_; }

private:
    BackendGL* backend_;
    GLuint glName_;
};

class RenderTargetStorageGL final : public RenderTargetBase {
public:
    RenderTargetStorageGL(BackendGL* backend, const RenderTargetDesc& desc, std::string_view name,
                          std::span<TextureBase* const> textures, GLuint framebuffer);
    ~RenderTargetStorageGL() override;
    GLuint GetFramebuffer() const { return framebuffer_; }
    GLuint TakeFramebuffer() { return std::exchange(framebuffer_, 0); }
    std::uint64_t GetDrawBufferMask() const { return drawBuffers_; }
    void SetDrawBufferMask(std::uint64_t mask) { drawBuffers_ = mask; }
    bool Resize(std::uint32_t width, std::uint32_t height) override;
    using RenderTargetBase::BumpRevision;
    using RenderTargetBase::SetSize;

private:
    BackendGL* backend_;
    GLuint framebuffer_;
    std::uint64_t drawBuffers_ = ~0ull; // nothing selected yet
};

// The draw recording's view of a linked program: its uniforms in reflection order
// and its blocks with their member indices.
std::shared_ptr<const PipelineConstantLayout> BuildConstantLayout(const ShaderProgramGL& program);

class PipelineStorageGL final : public PipelineBase {
public:
    PipelineStorageGL(BackendGL* backend, const PipelineDesc& desc, std::span<ShaderBase* const> shaders,
                      RenderTargetBase* target, std::string_view name, ProgramReference program);
    ~PipelineStorageGL() override;
    ShaderProgramGL* GetProgram() const { return program_.program; }
    RenderTargetStorageGL* GetTargetStorage() const { return target_; }
    // The binding of a fullscreen pass's textures and values; null for other pipelines.
    const SampledPipelineBinder* GetSampledBinder() const { return binder_.get(); }
    void SetSampledBinder(std::unique_ptr<SampledPipelineBinder> binder) { binder_ = std::move(binder); }

private:
    ProgramReference program_;
    RenderTargetStorageGL* target_;
    std::unique_ptr<SampledPipelineBinder> binder_;
};

} // namespace yq::render
