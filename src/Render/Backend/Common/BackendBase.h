#pragma once
// BackendBase: the part both back ends share. It holds the six resource pools
// (render targets, pipelines, shaders, textures, buffers, samplers), the resource
// counters, the pending-creation queue and the capability records, and implements
// the resource factory, the resource queries and the table-backed Backend
// operations. A back end adds its storage creators and device operations.

#include "Render/Backend/Common/Backend.h"
#include "Render/Backend/Common/BackendStatistics.h"
#include "Render/Backend/Common/ResourceSlotPool.h"
#include "Render/Backend/Common/ResourceStorage.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace yq::render {

// Per-resource upload counters (filled by the staged-upload paths).
struct UploadStatistics {
    std::uint64_t writes = 0;
    std::uint64_t bytes = 0;
    std::uint64_t stagedBytes = 0;
};

// Upload statistics by resource name: at most 4095 names, later names share
// "(other resources)"; a null or empty name counts as "(unnamed)".
class UploadStatisticsMap {
public:
    UploadStatistics& Get(std::string_view name);
    std::size_t Size() const { return map_.size(); }

private:
    std::map<std::string, UploadStatistics, std::less<>> map_;
};

// Handles kept alive until a GPU submission completes.
struct RetirementQueue {
    struct Entry {
        std::uint64_t submission = 0;
        std::vector<ResourceHandle> handles;
    };
    std::vector<Entry> entries; // in submission order
    std::vector<std::vector<ResourceHandle>> spares;
    std::uint64_t total = 0;
};
// Releases the handles of every entry up to the completed submission; the number
// released.
std::size_t RetireHandles(RetirementQueue& queue, std::uint64_t completed);

struct RenderTargetInfo {
    std::uint64_t revision = 1;
    bool plain2D = false;
    RenderTargetDesc target;
    std::vector<ResourceHandle> attachments;
};

using BufferPool = ResourceSlotPool<BufferBase, BufferDesc>;
using SamplerPool = ResourceSlotPool<SamplerBase, SamplerParams>;
using TexturePool = ResourceSlotPool<TextureBase, TextureInfo>;
using RenderTargetPool = ResourceSlotPool<RenderTargetBase, RenderTargetInfo>;
using PipelinePool = ResourceSlotPool<PipelineBase, PipelineDesc>;
using ShaderPool = ResourceSlotPool<ShaderBase, ShaderInfo>;

class BackendBase : public Backend,
                    public BackendInfo,
                    public ResourceFactory,
                    public ResourceQueries,
                    public IBackendStatistics {
public:
    BackendBase();
    ~BackendBase() override;

    // ---- Backend operations shared by both back ends ----
    BackendCaps GetCaps() const override { return caps_; }
    BackendFeatures GetFeatures() const override { return features_; }
    ResourceHandle GetRenderTargetHandle(const RenderTargetBase* target) override;
    RenderTargetRef CreateRenderTargetViews(const RenderTargetViewsRecord& views) override;
    ResourceHandle CreateTextureWithStorage(const TextureDesc& desc, const void* data, std::string_view name,
                                            TextureBase** storage) override;
    ResourceHandle AdoptExternalTextureWithStorage(const TextureDesc& desc, std::uint64_t nativeTexture,
                                                   TextureBase** storage) override;
    std::uint64_t ReadTextureAsyncByHandle(const ResourceHandle& texture) override;
    BufferBase* GetBufferStorageById(std::uint64_t id) override;
    SamplerBase* GetSamplerStorageById(std::uint64_t id) override;
    TextureBase* GetTextureStorageById(std::uint64_t id) override;
    bool GetSamplerDesc(const ResourceHandle& handle, SamplerParams& out) override;
    bool GetBufferDesc(const ResourceHandle& handle, BufferDesc& out) override;
    bool GetTextureDesc(const ResourceHandle& handle, TextureDescRecord& out) override;
    bool ValidatePipelineResources(const PipelineRecord& pipeline) override;
    bool GetShaderDesc(const ResourceHandle& handle, ShaderInfo& out) override;
    void UpdateRenderTargetDesc(RenderTargetBase* target) override;
    bool GetRenderTargetDesc(const ResourceHandle& handle, RenderTargetDesc& out,
                             std::vector<ResourceHandle>& attachments, std::uint64_t& revision) override;
    ResourceHandle CreateShader(ShaderType type, const char* source, std::size_t length,
                                std::string_view name) override;
    ShaderBase* GetShaderStorage(const ResourceHandle& handle) override;
    ResourceHandle CreateBuffer(const BufferDesc& desc, const void* data, std::string_view name,
                                std::int32_t passThrough = 0) override;
    BufferBase* GetBufferStorage(const ResourceHandle& handle) override;
    ResourceHandle CreatePipeline(const PipelineDesc& desc, std::span<const ResourceHandle> shaders,
                                  const ResourceHandle& target, std::string_view name) override;
    PipelineBase* GetPipelineStorage(const ResourceHandle& handle) override;
    ResourceHandle CreateRenderTarget(const RenderTargetDesc& desc, std::span<const ResourceHandle> textures,
                                      std::string_view name) override;
    RenderTargetBase* GetRenderTargetStorage(const ResourceHandle& handle) override;
    ResourceHandle CreateTexture(const TextureDesc& desc, const void* data, bool generateMips,
                                 std::string_view name) override;
    TextureBase* GetTextureStorage(const ResourceHandle& handle) override;
    ResourceQueries* GetResourceQueries() override { return this; }
    ResourceFactory* GetResourceFactory() override { return this; }
    ResourceHandle CreateSampler(const SamplerParams& desc, std::string_view name) override;
    SamplerBase* GetSamplerStorage(const ResourceHandle& handle) override;
    ResourceHandle AdoptExternalTexture(const TextureDesc& desc, std::uint64_t nativeTexture) override;
    bool WriteTexture(TextureBase* texture, std::uint32_t level, PixelFormat format, const void* data,
                      std::uint64_t size, std::uint32_t flags) override;
    using Backend::WriteTexture;
    std::shared_ptr<const PipelineBase> GetPipeline(const ResourceHandle& handle) override;
    std::shared_ptr<const PipelineConstantLayout> GetPipelineConstantLayout(const ResourceHandle& handle) override;

    // ---- BackendInfo ----
    ResourceCountersSnapshot GetCounters() const override;
    void ListResources(std::vector<ResourceListEntry>& out) const override;

    // ---- IBackendStatistics (the figures of the statistics snapshot) ----
    bool IsOwnerThread() const override { return IsRenderThread(); }
    BackendType GetBackendType() const override = 0;
    // Polling of GL errors after every replayed operation (the Null back end has
    // nothing to poll); off until the front end switches it on at a frame boundary.
    void SetDiagnosticErrorChecks(bool enabled) override { diagnosticErrorChecks_ = enabled; }
    bool GetDiagnosticErrorChecks() const { return diagnosticErrorChecks_; }
    GpuResourceStats GetResourceStats() const override;
    // The asynchronous read slots: live requests, reserved, staging and result bytes.
    GpuReadbackStats GetReadbackStats() const override;
    void ListLiveTextures(std::vector<GpuTextureInfo>& out) const override;

    // ---- ResourceFactory ----
    ResourceHandle ReserveRenderTargetViews(const RenderTargetViewsRecord& record) override;
    ResourceHandle ReserveRenderTarget(const RenderTargetRecord& record) override;
    ResourceHandle ReservePipeline(const PipelineRecord& record) override;
    bool RecordsCreations() const override { return GetBackendType() == BackendType::GL; }
    ResourceHandle ReserveBuffer(const BufferDesc& desc) override;
    ResourceHandle ReserveTexture(const TextureCreateRecord& record) override;
    ResourceHandle ReserveShader(ShaderType stage, std::string_view name) override;
    ResourceHandle ReserveSampler(const SamplerParams& desc) override;
    ResourceHandle EnqueueRenderTarget(RenderTargetRecord&& record) override;
    ResourceHandle EnqueueRenderTargetViews(RenderTargetViewsRecord&& record) override;
    ResourceHandle EnqueuePipeline(PipelineRecord&& record) override;
    ResourceHandle EnqueueTexture(TextureCreateRecord&& record) override;
    ResourceHandle EnqueueShader(ShaderRecord&& record) override;
    ResourceHandle EnqueueBuffer(BufferCreateRecord&& record) override;
    ResourceHandle EnqueueSampler(SamplerCreateRecord&& record) override;

    // ---- ResourceQueries ----
    ResourceHandle FindBuffer(std::uint64_t id) override { return buffers_->Find(id); }
    ResourceHandle FindTexture(std::uint64_t id) override { return textures_->Find(id); }
    ResourceHandle FindSampler(std::uint64_t id) override { return samplers_->Find(id); }
    bool IsPixelFormatSupported(PixelFormat format) const override;
    bool IsRenderTargetValid(const ResourceHandle& handle) override;

    // ---- creation machinery ----
    // Creates what the pending-creation queue holds (render thread).
    void ProcessPendingCreations();
    // One pass of the creation step over a list; true when an entry was settled.
    bool ExecuteCreationList(ResourceCreationList& list);
    // The creations of a recorded frame, interleaved with the queue.
    void RunFrameCreations(ResourceCreationList& list);
    // One creation step: settles the entry or leaves it waiting.
    void ExecuteCreation(ResourceCreation& entry, bool& progress);
    // Drops every queued creation; later requests are cancelled at once.
    void CloseCreationQueue();
    std::uint64_t GetQueuedRecordBytes() const;
    std::size_t GetQueuedCount() const;

    // Recycles the released slots of every pool (render thread), in the order
    // pipelines, render targets, buffers, shaders, textures, samplers.
    void CollectReleasedSlots();

    // The built-in shader sources: any thread may store new ones; the render
    // thread adopts them at its next reset.
    void StorePendingBuiltinShaderSources(std::shared_ptr<const std::vector<std::string>> sources);
    void AdoptPendingBuiltinShaderSources();
    std::shared_ptr<const std::vector<std::string>> GetBuiltinShaderSources() const { return builtinSources_; }

    // ---- checked any-thread entry points ----
    // Each checks its arguments on the render thread and calls the back end's
    // operation there; off the render thread it is forwarded through the
    // render-thread runner and waits (false when there is none or it did not run).
    // Buffers and textures must belong to this back end; ranges lie inside their
    // buffers; a null data pointer is only an orphaning write of a whole buffer;
    // a copy within one buffer must not overlap.
    bool WriteBufferChecked(BufferBase* buffer, std::uint64_t offset, const void* data, std::uint64_t size,
                            std::uint32_t flags);
    bool CopyBufferChecked(BufferBase* source, std::uint64_t sourceOffset, BufferBase* destination,
                           std::uint64_t destinationOffset, std::uint64_t size);
    bool WriteTextureChecked(TextureBase* texture, std::uint32_t level, const TextureRegion& region,
                             PixelFormat format, const void* data, std::uint64_t size, std::uint32_t flags,
                             std::uint32_t levelCount = 1);
    bool GenerateMipmapsChecked(TextureBase* texture);
    // Runs the operation on the render thread (directly when already there).
    bool RunOnRenderThread(const std::function<bool()>& operation);

    ResourceCounters& Counters() { return counters_; }
    std::uint8_t GetDebugLevel() const { return features_.debugLevel; }

    // The live-texture list (resource listing).
    void RegisterLiveTexture(const TextureBase* texture);
    void UnregisterLiveTexture(const TextureBase* texture);

    const std::shared_ptr<BufferPool>& Buffers() const { return buffers_; }
    const std::shared_ptr<SamplerPool>& Samplers() const { return samplers_; }
    const std::shared_ptr<TexturePool>& Textures() const { return textures_; }
    const std::shared_ptr<RenderTargetPool>& RenderTargets() const { return renderTargets_; }
    const std::shared_ptr<ShaderPool>& Shaders() const { return shaders_; }

    static TextureInfo MakeTextureInfo(const TextureBase& texture);
    static RenderTargetInfo MakeRenderTargetInfo(const RenderTargetBase& target);

    ResourceHandle CreateMultiviewRenderTarget(const RenderTargetDesc& desc, std::span<const ResourceHandle> textures,
                                               std::string_view name) override;

protected:
    // The storage of a multiview target over existing storages (checked by the caller:
    // 2D arrays of one layer count of two or more); null where the back end has none.
    virtual std::unique_ptr<RenderTargetBase> CreateMultiviewRenderTargetStorage(const RenderTargetDesc& desc,
                                                                                 std::span<TextureBase* const> textures,
                                                                                 std::string_view name) {
        (void)desc, (void)textures, (void)name;
        return nullptr;
    }
    // Closes every pool (destroying what they hold) in the order the back end's
    // tear-down needs; derived destructors call it while their storage classes
    // can still be destroyed.
    void ClosePools();

    BackendCaps caps_;
    BackendFeatures features_;

private:
    void CreateIfPending(const ResourceHandle& handle);
    ResourceHandle Defer(ResourceHandle handle, CreationRecord record);
    ResourceHandle RegisterRenderTargetStorage(std::unique_ptr<RenderTargetBase> storage);
    ResourceHandle RegisterTextureStorage(std::unique_ptr<TextureBase> storage);
    bool RunCreation(ResourceCreation& entry);

    std::shared_ptr<RenderTargetPool> renderTargets_;
    std::shared_ptr<PipelinePool> pipelines_;
    std::shared_ptr<ShaderPool> shaders_;
    std::shared_ptr<TexturePool> textures_;
    std::shared_ptr<BufferPool> buffers_;
    std::shared_ptr<SamplerPool> samplers_;

    ResourceCounters counters_;
    bool diagnosticErrorChecks_ = false;
    mutable std::mutex liveTexturesMutex_;
    std::set<const TextureBase*> liveTextures_;

    mutable std::mutex pendingMutex_;
    ResourceCreationList pending_;
    bool closed_ = false;
    bool processing_ = false;

    mutable std::mutex sourcesMutex_;
    std::shared_ptr<const std::vector<std::string>> pendingSources_;
    std::shared_ptr<const std::vector<std::string>> builtinSources_;
};

} // namespace yq::render
