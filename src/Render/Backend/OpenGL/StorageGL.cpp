#include "Render/Backend/OpenGL/StorageGL.h"

#include "Render/Backend/OpenGL/BackendGL.h"
#include "Render/Backend/OpenGL/GLEnumMappings.h"

#include <algorithm>
#include <cstring>

namespace yq::render {

void IndexRangeTracker::Write(std::uint64_t offset, const void* data, std::uint64_t size) {
    if (offset > bytes_.size() || size > bytes_.size() - offset)
        return; // callers check ranges first; nothing outside the buffer is kept
    if (data)
        std::memcpy(bytes_.data() + offset, data, std::size_t(size));
    else
        std::fill_n(bytes_.begin() + std::ptrdiff_t(offset), std::size_t(size), std::uint8_t(0));
    known_.clear();
}

std::optional<std::uint32_t> IndexRangeTracker::LargestIndex(std::uint64_t offset, std::uint32_t count,
                                                            std::uint32_t indexSize) {
    if (indexSize != 1 && indexSize != 2 && indexSize != 4)
        return std::nullopt;
    const std::uint64_t bytes = std::uint64_t(count) * indexSize;
    if (offset > bytes_.size() || bytes > bytes_.size() - offset)
        return std::nullopt;
    const auto key = std::make_tuple(offset, count, indexSize);
    if (const auto it = known_.find(key); it != known_.end())
        return it->second;
    std::uint32_t largest = 0;
    const std::uint8_t* p = bytes_.data() + offset;
    for (std::uint32_t i = 0; i < count; ++i, p += indexSize) {
        std::uint32_t v = 0;
        if (indexSize == 1) {
            v = *p;
        } else if (indexSize == 2) {
            std::uint16_t w;
            std::memcpy(&w, p, 2);
            v = w;
        } else {
            std::memcpy(&v, p, 4);
        }
        largest = std::max(largest, v);
    }
    // Draws repeat their ranges every frame; the set of remembered ranges is kept
    // small so that a caller walking many ranges cannot grow it without bound.
    if (known_.size() >= 4096)
        known_.clear();
    known_.emplace(key, largest);
    return largest;
}

BufferStorageGL::BufferStorageGL(BackendGL* backend, const BufferDesc& desc, std::string_view name, GLuint glName,
                                 std::uint32_t slot, bool tracksIndices)
    : BufferBase(backend, desc, name), backend_(backend), glName_(glName), slot_(slot) {
    if (tracksIndices)
        indices_ = std::make_unique<IndexRangeTracker>(GetSizeInBytes());
}

BufferStorageGL::~BufferStorageGL() { backend_->DeleteBuffer(*this); }

TextureStorageGL::TextureStorageGL(BackendGL* backend, const TextureDesc& desc, std::string_view name, GLuint glName,
                                   bool generateMips, bool adopted)
    : TextureBase(backend, desc, name, generateMips), backend_(backend), glName_(glName), adopted_(adopted) {}

TextureStorageGL::~TextureStorageGL() {
    if (!adopted_)
        backend_->DeleteTexture(*this);
}

GLenum TextureStorageGL::GetTarget() const { return GetTextureTargetGL(GetTextureSlot()); }

SamplerStorageGL::SamplerStorageGL(BackendGL* backend, const SamplerParams& params, GLuint glName)
    : SamplerBase(backend, params), backend_(backend), glName_(glName) {}

SamplerStorageGL::~SamplerStorageGL() { backend_->DeleteSampler(*this); }

ShaderStorageGL::ShaderStorageGL(BackendGL* backend, ShaderType stage, std::string_view name, GLuint glName)
    : ShaderBase(backend, stage, name), backend_(backend), glName_(glName) {}

ShaderStorageGL::~ShaderStorageGL() { backend_->DeleteShader(std::exchange(glName_, 0)); }

RenderTargetStorageGL::RenderTargetStorageGL(BackendGL* backend, const RenderTargetDesc& desc, std::string_view name,
                                             std::span<TextureBase* const> textures, GLuint framebuffer)
    : RenderTargetBase(backend, desc, name, textures), backend_(backend), framebuffer_(framebuffer) {}

RenderTargetStorageGL::~RenderTargetStorageGL() { backend_->DeleteFramebuffer(*this); }

bool RenderTargetStorageGL::Resize(std::uint32_t width, std::uint32_t height) {
    return backend_->ResizeRenderTarget(*this, width, height);
}

PipelineStorageGL::PipelineStorageGL(BackendGL* backend, const PipelineDesc& desc,
                                     std::span<ShaderBase* const> shaders, RenderTargetBase* target,
                                     std::string_view name, ProgramReference program)
    : PipelineBase(backend, desc, shaders, target, name), program_(std::move(program)),
      target_(static_cast<RenderTargetStorageGL*>(target)) {
    if (program_.program)
        SetConstantLayout(BuildConstantLayout(*program_.program));
}

std::shared_ptr<const PipelineConstantLayout> BuildConstantLayout(const ShaderProgramGL& program) {
    auto layout = std::make_shared<PipelineConstantLayout>();
    layout->constants.reserve(program.uniforms.size());
    for (const ProgramUniform& u : program.uniforms) {
        ShaderConstantInfo& k = layout->constants.emplace_back();
        k.name = u.name;
        k.type = u.dataType;
        k.arraySize = u.arraySize;
        k.offset = u.blockOffset;
        // A texture's location is its first unit; block members have no location.
        k.baseBinding = u.location >= 0 ? std::uint32_t(u.location) : 0;
        k.inBlock = false;
        k.active = true;
    }
    for (const ProgramUniformBlock& b : program.blocks) {
        ShaderConstantBlockInfo& block = layout->blocks.emplace_back();
        block.name = b.name;
        block.size = b.dataSize;
        block.slot = b.bindingPoint;
        block.tag = std::uint32_t(b.layoutId);
        block.frequency = b.frequency;
        for (const std::int32_t m : b.members) {
            if (m < 0 || std::size_t(m) >= layout->constants.size())
                continue;
            block.members.push_back(std::uint32_t(m));
            layout->constants[std::size_t(m)].inBlock = true;
        }
    }
    return layout;
}

PipelineStorageGL::~PipelineStorageGL() = default;

} // namespace yq::render
