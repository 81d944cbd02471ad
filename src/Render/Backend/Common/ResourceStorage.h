#pragma once
// Storage objects: one per GPU resource, owned by a slot of the back end's pool of
// its kind. The base classes are shared by both back ends; construction counts the
// object in its back end's counters and in the process-wide "Graphics Adapter/..."
// values, destruction takes it out again, so the counters always count live
// storage objects.

#include "Render/Backend/Common/DrawTypes.h"
#include "Render/Backend/Common/ResourceDescs.h"
#include "Render/Backend/Common/ResourceHandle.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace yq::render {

class BackendBase;

// Live resources per kind, with their bytes.
struct ResourceCounters {
    std::array<std::atomic<std::uint32_t>, kTextureTypeCount> textureCount{};
    std::array<std::atomic<std::uint64_t>, kTextureTypeCount> textureBytes{};
    std::array<std::atomic<std::uint32_t>, kGfxIBufferTypeCount> bufferCount{};
    std::array<std::atomic<std::uint64_t>, kGfxIBufferTypeCount> bufferBytes{};
    std::array<std::atomic<std::uint32_t>, kShaderTypeCount> shaderCount{};
    std::atomic<std::uint32_t> pipelineCount{0};
    std::atomic<std::uint32_t> renderTargetCount{0};
    std::atomic<std::uint32_t> samplerCount{0};
};

// A plain copy of the counters.
struct ResourceCountersSnapshot {
    std::uint32_t textures = 0;
    std::uint64_t textureBytes = 0;
    std::uint32_t buffers = 0;
    std::uint64_t bufferBytes = 0;
    std::uint32_t shaders = 0;
    std::uint32_t pipelines = 0;
    std::uint32_t renderTargets = 0;
    std::uint32_t samplers = 0;
    friend bool operator==(const ResourceCountersSnapshot&, const ResourceCountersSnapshot&) = default;
};

inline constexpr std::uint32_t kAccessStateUndefined = 1;

class BufferBase : public ResourceStorage {
public:
    BufferBase(BackendBase* backend, const BufferDesc& desc, std::string_view name);
    ~BufferBase() override;
    std::uint64_t GetSizeInBytes() const { return desc_.size > 0 ? std::uint64_t(desc_.size) : 0; }
    const std::string& GetDebugName() const { return name_; }
    std::uint32_t GetAccessState() const { return access_.load(); }
    std::uint32_t ExchangeAccessState(std::uint32_t state) { return access_.exchange(state); }
    BackendBase* GetBackend() const { return backend_; }
    const BufferDesc& GetDescription() const { return desc_; }

private:
    BackendBase* backend_;
    BufferDesc desc_;
    std::string name_;
    std::atomic<std::uint32_t> access_{kAccessStateUndefined};
};

class TextureBase : public ResourceStorage {
public:
    TextureBase(BackendBase* backend, const TextureDesc& desc, std::string_view name, bool generateMips);
    ~TextureBase() override;
    BackendBase* GetBackend() const { return backend_; }
    std::uint64_t GetSizeInBytes() const { return size_; }
    const std::string& GetDebugName() const { return name_; }
    // Names a texture made without one (runtime textures adopted by name); owner thread.
    void SetDebugName(std::string_view name) { name_ = name; }
    std::uint32_t GetAccessState() const { return access_.load(); }
    std::uint32_t ExchangeAccessState(std::uint32_t state) { return access_.exchange(state); }
    // The normalised description.
    const TextureDesc& GetDescription() const { return desc_; }

private:
    BackendBase* backend_;
    TextureDesc desc_;
    std::string name_;
    std::uint64_t size_;
    std::atomic<std::uint32_t> access_{kAccessStateUndefined};
};

class SamplerBase : public ResourceStorage {
public:
    SamplerBase(BackendBase* backend, const SamplerParams& desc);
    ~SamplerBase() override;
    const SamplerParams& GetDescription() const { return desc_; }
    BackendBase* GetBackend() const { return backend_; }

private:
    BackendBase* backend_;
    SamplerParams desc_;
};

class ShaderBase : public ResourceStorage {
public:
    ShaderBase(BackendBase* backend, ShaderType stage, std::string_view name);
    ~ShaderBase() override;
    BackendBase* GetBackend() const { return backend_; }
    std::uint64_t GetSizeInBytes() const { return 0; }
    const std::string& GetDebugName() const { return name_; }
    ShaderType GetStage() const { return stage_; }

private:
    BackendBase* backend_;
    ShaderType stage_;
    std::string name_;
};

class RenderTargetBase;

class PipelineBase : public ResourceStorage {
public:
    // Shader storages in slot order (Vertex, Fragment, Geometry, TesselationControl,
    // TesselationEvaluation); null for an unused slot.
    PipelineBase(BackendBase* backend, const PipelineDesc& desc, std::span<ShaderBase* const> shaders,
                 RenderTargetBase* target, std::string_view name);
    ~PipelineBase() override;
    BackendBase* GetBackend() const { return backend_; }
    std::uint64_t GetSizeInBytes() const { return 0; }
    const std::string& GetDebugName() const { return name_; }
    const std::shared_ptr<const PipelineDesc>& GetDescription() const { return desc_; }
    const ResourceHandle& GetTarget() const { return target_; }
    // The program's constants and blocks (empty for a back end without programs).
    const std::shared_ptr<const PipelineConstantLayout>& GetConstantLayout() const { return constantLayout_; }

protected:
    // Set by the back end while it creates the storage, before anyone can see it.
    void SetConstantLayout(std::shared_ptr<const PipelineConstantLayout> layout) {
        if (layout)
            constantLayout_ = std::move(layout);
    }

private:
    BackendBase* backend_;
    std::shared_ptr<const PipelineDesc> desc_;
    std::shared_ptr<const PipelineConstantLayout> constantLayout_;
    std::string name_;
    std::array<ResourceHandle, 5> shaders_;
    ResourceHandle target_;
};

// All zero as constructed: that is the entry an absent attachment bit answers
// with; the entries a target makes for its textures set their layer count.
struct AttachmentEntry {
    ResourceHandle texture;
    TextureBase* storage = nullptr;
    std::uint64_t attachment = 0;
    std::uint32_t level = 0;
    std::uint32_t layer = 0;
    std::uint32_t layerCount = 0;
    bool layered = false;
    bool multiview = false;
};

class RenderTargetBase : public ResourceStorage {
public:
    // One texture per set bit of the description's mask, in ascending bit order.
    RenderTargetBase(BackendBase* backend, const RenderTargetDesc& desc, std::string_view name,
                     std::span<TextureBase* const> textures);
    ~RenderTargetBase() override;
    BackendBase* GetBackend() const { return backend_; }
    std::uint64_t GetSizeInBytes() const;
    const std::string& GetDebugName() const { return name_; }
    std::uint64_t GetRevision() const { return revision_.load(); }
    const RenderTargetDesc& GetDescription() const { return desc_; }
    bool IsPlain2D() const;
    virtual bool Resize(std::uint32_t width, std::uint32_t height);
    // The entry of an attachment bit; a shared empty entry when the target has none.
    const AttachmentEntry& GetAttachmentEntry(std::uint64_t bit) const;
    // The attached texture while its reference holds; null otherwise.
    TextureBase* GetAttachmentTexture(std::uint64_t bit) const;
    std::vector<AttachmentEntry>& Attachments() { return attachments_; }
    const std::vector<AttachmentEntry>& Attachments() const { return attachments_; }

    // Rebuilds the entries (warning about size mismatches at debug level 4 and up).
    void SetAttachments(std::span<TextureBase* const> textures);

protected:
    void BumpRevision() { revision_.fetch_add(1); }
    void SetSize(std::uint32_t width, std::uint32_t height) {
        desc_.width = width;
        desc_.height = height;
    }

private:
    std::size_t EntryIndex(std::uint64_t bit) const;

    BackendBase* backend_;
    RenderTargetDesc desc_;
    std::string name_;
    std::vector<AttachmentEntry> attachments_;
    std::atomic<std::uint64_t> revision_{1};
};

} // namespace yq::render
