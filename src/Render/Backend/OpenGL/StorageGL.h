#pragma once
// The GL storage objects: one per GPU resource, owned by a slot of the back end's
// pool of its kind. Each keeps its GL name and gives it back through the back end
// when destroyed (adopted textures keep theirs: their producer owns them).

#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/Common/ResourceStorage.h"
#include "Render/Backend/OpenGL/FullscreenPipeline.h"
#include "Render/Backend/OpenGL/GLLoader.h"
#include "Render/Backend/OpenGL/ShaderProgramCacheGL.h"

#include <array>
#include <functional>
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
// indices reach past its vertex data. For each index size a buffer is drawn with,
// the tracker keeps the largest index of every aligned block of 256 indices, taken
// from the bytes as they are written (the back end writes such a buffer through a
// mapping the tracker fills, so that the copy and the maxima are one pass over the
// bytes), instead of a copy of the bytes. A draw is checked against the bound of
// the blocks its range touches (`IndexBound`); only when that bound fails is the
// exact range read back from the buffer (`LargestIndex`), which refreshes the blocks
// it covers, so that a bound left high by a partial or misaligned write heals there.
class IndexRangeTracker {
public:
    static constexpr std::uint32_t kBlockIndices = 256;
    // Reads `size` bytes at `offset` of the buffer into `out`; false when it cannot.
    using Reader = std::function<bool(std::uint64_t offset, std::uint64_t size, std::uint8_t* out)>;

    IndexRangeTracker(std::uint64_t size, Reader reader) : size_(size), reader_(std::move(reader)) {}
    // Bytes written at `offset` (zeros when `data` is null); a write leaving the
    // buffer is ignored (callers check ranges first).
    void Write(std::uint64_t offset, const void* data, std::uint64_t size);
    // The same write, whose bytes the tracker also copies to `destination` (the
    // buffer's bytes at `offset`, mapped for writing): the bounds of the first index
    // size drawn with are taken in the same pass as the copy, so that the bytes are
    // read once. Nothing is copied when the write leaves the buffer.
    void WriteThrough(std::uint64_t offset, const void* data, std::uint64_t size, std::uint8_t* destination);
    // Whether the buffer has been drawn with any index size, so that writes keep bounds.
    bool KeepsBounds() const { return !blocks_[0].empty() || !blocks_[1].empty() || !blocks_[2].empty(); }
    // Bytes changed where only the GPU knows them (a copy between buffers): their
    // blocks are read back when a draw's bound reaches them.
    void Invalidate(std::uint64_t offset, std::uint64_t size);
    // At least the largest of `count` indices of `indexSize` bytes from `offset`:
    // the largest index of the blocks the range touches, 0xffffffff where a block is
    // not known exactly enough (a misaligned range or write). Nothing when the range
    // leaves the buffer, the index size is not 1, 2 or 4, or the buffer could not be
    // read the first time it is drawn with this index size.
    std::optional<std::uint32_t> IndexBound(std::uint64_t offset, std::uint32_t count, std::uint32_t indexSize);
    // The exact largest index of the range, read back from the buffer; nothing as
    // for `IndexBound` or when the read fails.
    std::optional<std::uint32_t> LargestIndex(std::uint64_t offset, std::uint32_t count, std::uint32_t indexSize);
    // The largest of `count` indices of `indexSize` bytes at `p`.
    static std::uint32_t LargestOf(const std::uint8_t* p, std::uint64_t count, std::uint32_t indexSize);
    // The widest of the processor's vector units the passes over index bytes may use.
    // `Widest` (the default) takes whatever the processor has; `Avx2` the kernels of
    // processors with AVX2 and no AVX-512; `Portable` the path of machines without
    // either. The narrower choices let tests run those paths on any machine that has
    // them. Process-wide.
    enum class VectorKernels : std::uint8_t { Portable, Avx2, Widest };
    static void UseVectorKernels(VectorKernels widest);

private:
    static constexpr std::uint32_t kUnknown = 0xffffffffu;
    static int SizeSlot(std::uint32_t indexSize) { return indexSize == 1 ? 0 : indexSize == 2 ? 1 : indexSize == 4 ? 2 : -1; }
    bool RangeWithin(std::uint64_t offset, std::uint32_t count, std::uint32_t indexSize) const;
    // `Write`, copying the bytes to `copyTo` too when it is not null.
    void Update(std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t size, std::uint8_t* copyTo);
    // Reads [from, to) back in chunks, handing each to `use` with its offset.
    bool ReadBack(std::uint64_t from, std::uint64_t to,
                  const std::function<void(std::uint64_t, const std::uint8_t*, std::uint64_t)>& use);
    // Reads blocks [first, last] of one size back and sets their largest indices;
    // with `rangeLargest`, also raises it to the largest index in [rangeStart, rangeEnd).
    bool RefreshBlocks(int slot, std::uint64_t first, std::uint64_t last, std::uint64_t rangeStart,
                       std::uint64_t rangeEnd, std::uint32_t* rangeLargest);

    std::uint64_t size_;
    Reader reader_;
    // Per index size (1, 2, 4 bytes): the largest index of each block, empty until
    // the buffer is first drawn with that size.
    std::array<std::vector<std::uint32_t>, 3> blocks_;
    std::vector<std::uint8_t> scratch_; // read-back bytes, one chunk at a time
    // Exact answers read back, until the next write.
    std::map<std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>, std::uint32_t> exact_;
};

class BufferGL final : public BufferBase {
public:
    BufferGL(BackendGL* backend, const BufferDesc& desc, std::string_view name, GLuint glName,
                    std::uint32_t slot, bool tracksIndices);
    ~BufferGL() override;
    GLuint GetGLName() const { return glName_; }
    GLuint TakeGLName() { return std::exchange(glName_, 0); }
    std::uint32_t GetTargetSlot() const { return slot_; }
    BackendGL* GetBackendGL() const { return backend_; }
    IndexRangeTracker* GetIndexTracker() { return indices_.get(); }
    // The back end's own lasting write mapping of a dynamic index buffer (null for
    // every other buffer): a write whose bytes no submitted GPU command may still
    // touch goes straight into it.
    std::uint8_t* GetWriteMapping() const { return writeMapping_; }
    void SetWriteMapping(std::uint8_t* mapping) { writeMapping_ = mapping; }
    // The serial of the back end's buffer-use fence that follows the last GPU
    // command known to touch a mapped buffer: 0 once that fence has signalled (or
    // before any use), kUnfencedUse when no fence could be given to it.
    static constexpr std::uint64_t kUnfencedUse = ~0ull;
    std::uint64_t GetUseSerial() const { return useSerial_; }
    void SetUseSerial(std::uint64_t serial) { useSerial_ = serial; }
    // Whether a GPU copy into a mapped buffer may not have landed yet: only then
    // does a read of the mapping wait (draws never write it).
    bool IsGpuWritePending() const { return gpuWritePending_; }
    void SetGpuWritePending(bool pending) { gpuWritePending_ = pending; }

private:
    BackendGL* backend_;
    GLuint glName_;
    std::uint32_t slot_;
    std::unique_ptr<IndexRangeTracker> indices_;
    std::uint8_t* writeMapping_ = nullptr;
    std::uint64_t useSerial_ = 0;
    bool gpuWritePending_ = false;
};

class TextureGL final : public TextureBase {
public:
    TextureGL(BackendGL* backend, const TextureDesc& desc, std::string_view name, GLuint glName,
                     bool generateMips, bool adopted);
    ~TextureGL() override;
    GLuint GetGLName() const { return glName_; }
    GLuint TakeGLName() { return std::exchange(glName_, 0); }
    // The state-cache texture slot: TextureType - 1.
    std::uint32_t GetTextureSlot() const { return std::uint32_t(GetDescription().type) - 1u; }
    GLenum GetTarget() const;
    BackendGL* GetBackendGL() const { return backend_; }

private:
    BackendGL* backend_;
    GLuint glName_;
    bool adopted_;
};

class SamplerGL final : public SamplerBase {
public:
    SamplerGL(BackendGL* backend, const SamplerParams& params, GLuint glName);
    ~SamplerGL() override;
    GLuint GetGLName() const { return glName_; }
    GLuint TakeGLName() { return std::exchange(glName_, 0); }
    BackendGL* GetBackendGL() const { return backend_; }

private:
    BackendGL* backend_;
    GLuint glName_;
};

class ShaderGL final : public ShaderBase {
public:
    ShaderGL(BackendGL* backend, ShaderType stage, std::string_view name, GLuint glName);
    ~ShaderGL() override;
    GLuint GetGLName() const { return glName_; }
    BackendGL* GetBackendGL() const { return backend_; }

private:
    BackendGL* backend_;
    GLuint glName_;
};

class RenderTargetGL final : public RenderTargetBase {
public:
    RenderTargetGL(BackendGL* backend, const RenderTargetDesc& desc, std::string_view name,
                          std::span<TextureBase* const> textures, GLuint framebuffer);
    ~RenderTargetGL() override;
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

class PipelineGL final : public PipelineBase {
public:
    PipelineGL(BackendGL* backend, const PipelineDesc& desc, std::span<ShaderBase* const> shaders,
                      RenderTargetBase* target, std::string_view name, ProgramReference program);
    ~PipelineGL() override;
    ShaderProgramGL* GetProgram() const { return program_.program; }
    // The binding of a fullscreen pass's textures and values; null for other pipelines.
    const SampledPipelineBinder* GetSampledBinder() const { return binder_.get(); }
    void SetSampledBinder(std::unique_ptr<SampledPipelineBinder> binder) { binder_ = std::move(binder); }

private:
    ProgramReference program_;
    std::unique_ptr<SampledPipelineBinder> binder_;
};

} // namespace yq::render
