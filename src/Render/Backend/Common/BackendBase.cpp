/*
 * Keeps six pools of GPU resources (render targets, pipelines, shaders, textures, buffers,
 * samplers) and gives callers handles to them. On the render thread a request usually creates its
 * storage at once; on other threads it reserves a pending slot and queues a record under
 * pendingMutex_. ProcessPendingCreations later drains that queue on the render thread, repeating
 * passes so that targets can wait for textures and pipelines for shaders and targets. Each entry
 * ends up fulfilled, cancelled or kept for a later drain. Work that must answer its caller
 * directly goes through RunOnRenderThread instead. Close the queue before the pools.
 */
#include "Render/Backend/Common/BackendBase.h"

#include "Core/Thread/Logging.h"
#include "Render/FrameBuilder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace yq::render {

BackendBase::BackendBase()
    : renderTargets_(RenderTargetPool::Create("Render targets")), pipelines_(PipelinePool::Create("Pipelines")),
      shaders_(ShaderPool::Create("Shaders")), textures_(TexturePool::Create("Textures")),
      buffers_(BufferPool::Create("Buffers")), samplers_(SamplerPool::Create("Samplers")) {
    // Entry 0 is set here already, so IsPixelFormatSupported answers true for the format with
    // value 0 before any other capability has been filled in.
    caps_.pixelFormatSupported[0] = true;
}

// The queue closes first: that cancels waiting slots while the pools still exist, and from then on
// Defer refuses new records, so nothing is reserved and left waiting in a pool that is being
// closed.
BackendBase::~BackendBase() {
    CloseCreationQueue();
    ClosePools();
}

void BackendBase::ClosePools() {
    // Storages hold references into other pools (targets on textures, pipelines on
    // shaders and targets): close the holders first.
    pipelines_->Close();
    renderTargets_->Close();
    shaders_->Close();
    samplers_->Close();
    buffers_->Close();
    textures_->Close();
}

// The order follows ClosePools in what matters: pipelines come before the targets and shaders they
// refer to, and targets before their textures.
void BackendBase::CollectReleasedSlots() {
    pipelines_->CollectReleased();
    renderTargets_->CollectReleased();
    buffers_->CollectReleased();
    shaders_->CollectReleased();
    textures_->CollectReleased();
    samplers_->CollectReleased();
}

// ---- upload statistics ---------------------------------------------------------------------

UploadStatistics& UploadStatisticsMap::Get(std::string_view name) {
    // Unnamed resources share one entry, so an empty name never becomes a key of its own.
    if (name.empty())
        name = "(unnamed)";
    // Known names are looked up before the size check, so a name that already has an entry keeps
    // it even when the map is full.
    if (const auto it = map_.find(name); it != map_.end())
        return it->second;
    // The map stays bounded whatever names resources are given.
    if (map_.size() > 4094)
        return map_["(other resources)"];
    // Reached with at most 4094 entries, so own names can fill the map to 4095. The next new name
    // adds the shared "(other resources)" entry as number 4096, and later new names all land in
    // that one.
    return map_.emplace(std::string(name), UploadStatistics{}).first->second;
}

// ---- retirement ---------------------------------------------------------------------------

std::size_t RetireHandles(RetirementQueue& queue, std::uint64_t completed) {
    // An entry is due when its submission is not above completed: with completed at 7, entries of
    // submissions 5 and 7 are released and one of 8 stays. The whole queue is scanned, so the
    // entries need not be sorted.
    std::size_t released = 0;
    for (auto it = queue.entries.begin(); it != queue.entries.end();) {
        if (it->submission > completed) {
            ++it;
            continue;
        }
        // The handles are moved out, the entry erased and the total lowered before the first
        // Release, so the queue's bookkeeping is already up to date while resources are being let
        // go.
        std::vector<ResourceHandle> handles = std::move(it->handles);
        it = queue.entries.erase(it);
        // total is unsigned; taking off at most its own value keeps it from wrapping round to a
        // huge number if the two counts ever disagree.
        queue.total -= std::min<std::uint64_t>(queue.total, handles.size());
        released += handles.size();
        for (ResourceHandle& h : handles)
            h.Release();
        // clear() empties the vector but keeps its capacity, which is why the vector is worth
        // storing. At most four spares are held: the push happens only while there are three or
        // fewer.
        handles.clear();
        if (queue.spares.size() <= 3)
            queue.spares.push_back(std::move(handles));
    }
    return released;
}

// ---- checked any-thread entry points ------------------------------------------------------

bool BackendBase::RunOnRenderThread(const std::function<bool()>& operation) {
    // Already on the render thread the operation runs directly, without the hook. That also lets a
    // method call itself through here without waiting for its own thread.
    if (IsRenderThread())
        return operation();
    BackendOwnerHook hook = GetOwnerHook();
    // Without an installed hook there is no way to reach the render thread, so the operation is
    // not run and the caller sees false.
    if (!hook)
        return false;
    // The task lives on this stack frame and points at the caller's operation, so the hook has to
    // finish with it before returning. A hook that merely queued the pointer would leave it
    // dangling.
    struct Task {
        const BackendBase* self;
        const std::function<bool()>* operation;
        std::int32_t callerPhase;
        bool result = false;
        bool executed = false;
    } task{this, &operation, GetRenderPhase()};
    const bool ran = hook(
        GetOwnerUserData(),
        [](void* p) {
            auto* t = static_cast<Task*>(p);
            // The work is done on the caller's behalf, so it carries the caller's
            // render-phase marker; the render thread's own comes back afterwards.
            std::int32_t own = 0;
            SetRenderPhase(own, t->callerPhase);
            // The checks run again on the render thread: a runner that runs the
            // task elsewhere gets false.
            t->result = t->self->IsRenderThread() && (*t->operation)();
            RestoreRenderPhase(own);
            t->executed = true;
        },
        &task);
    // False covers three cases the caller cannot tell apart: the hook reported failure, the task
    // was never executed, or the operation itself returned false.
    return ran && task.executed && task.result;
}

bool BackendBase::WriteBufferChecked(BufferBase* buffer, std::uint64_t offset, const void* data, std::uint64_t size,
                                     std::uint32_t flags) {
    // All checks sit inside the operation, so the buffer is looked at on the render thread and not
    // on the calling one.
    return RunOnRenderThread([=, this] {
        if (!buffer || buffer->GetBackend() != this || size == 0)
            return false;
        const std::uint64_t total = buffer->GetSizeInBytes();
        // The range is tested by subtraction because offset + size could wrap past 64 bits. With a
        // total of 100, offset 90 and size 20 the test is 20 > 10 and the write is refused; the
        // first half of the condition keeps total - offset from going below zero.
        if (offset > total || size > total - offset)
            return false;
        if (!data && (offset != 0 || size != total))
            return false; // only a whole-buffer orphaning write carries no data
        return WriteBuffer(buffer, offset, data, size, flags);
    });
}

bool BackendBase::CopyBufferChecked(BufferBase* source, std::uint64_t sourceOffset, BufferBase* destination,
                                    std::uint64_t destinationOffset, std::uint64_t size) {
    return RunOnRenderThread([=, this] {
        if (!source || !destination || source->GetBackend() != this || destination->GetBackend() != this ||
            size == 0)
            return false;
        const std::uint64_t s = source->GetSizeInBytes(), d = destination->GetSizeInBytes();
        // Both ranges get the same wrap-proof test as in WriteBufferChecked, each against its own
        // buffer's size.
        if (sourceOffset > s || size > s - sourceOffset || destinationOffset > d || size > d - destinationOffset)
            return false;
        // Overlap matters only within one buffer; the same offsets in two different buffers never
        // touch the same bytes.
        if (source == destination && CopyRangesOverlap(sourceOffset, destinationOffset, size))
            return false;
        return CopyBuffer(source, sourceOffset, destination, destinationOffset, size);
    });
}

bool BackendBase::WriteTextureChecked(TextureBase* texture, std::uint32_t level, const TextureRegion& region,
                                      PixelFormat format, const void* data, std::uint64_t size, std::uint32_t flags,
                                      std::uint32_t levelCount) {
    // region is captured by reference while the other arguments are copied. This works because the
    // operation runs before RunOnRenderThread returns, while the caller's region still exists.
    return RunOnRenderThread([=, this, &region] {
        // Only ownership and the presence of data are checked here; level, region, format and
        // levelCount go on to WriteTexture as given.
        if (!texture || texture->GetBackend() != this || !data || size == 0)
            return false;
        return WriteTexture(texture, level, region, format, data, size, flags, levelCount);
    });
}

bool BackendBase::GenerateMipmapsChecked(TextureBase* texture) {
    return RunOnRenderThread([=, this] {
        if (!texture || texture->GetBackend() != this)
            return false;
        return GenerateMipmaps(texture);
    });
}

// ---- built-in shader sources --------------------------------------------------------------

void BackendBase::StorePendingBuiltinShaderSources(std::shared_ptr<const std::vector<std::string>> sources) {
    // Only the latest set counts: storing a second one before the render side adopts the first
    // replaces it.
    std::scoped_lock lock(sourcesMutex_);
    pendingSources_ = std::move(sources);
}

void BackendBase::AdoptPendingBuiltinShaderSources() {
    std::shared_ptr<const std::vector<std::string>> adopted;
    {
        std::scoped_lock lock(sourcesMutex_);
        // The exchange leaves null behind, so a stored set is adopted once. The mutex covers
        // pendingSources_ only; builtinSources_ is assigned after the lock is gone.
        adopted = std::exchange(pendingSources_, nullptr);
    }
    // With nothing pending the sources already in use stay in place.
    if (adopted)
        builtinSources_ = std::move(adopted);
}

// ---- live textures and counters -----------------------------------------------------------

void BackendBase::RegisterLiveTexture(const TextureBase* texture) {
    std::scoped_lock lock(liveTexturesMutex_);
    // The set holds plain pointers that the list functions dereference, so a texture must be
    // unregistered before it is destroyed.
    liveTextures_.insert(texture);
}

void BackendBase::UnregisterLiveTexture(const TextureBase* texture) {
    std::scoped_lock lock(liveTexturesMutex_);
    liveTextures_.erase(texture);
}

// Sums the per-type counters into totals. Each counter is loaded on its own, so while other
// threads create or destroy resources the result may mix slightly different moments, for example a
// count that already includes a texture whose bytes are not yet added.
ResourceCountersSnapshot BackendBase::GetCounters() const {
    ResourceCountersSnapshot s;
    for (std::size_t i = 0; i < kTextureTypeCount; ++i) {
        s.textures += counters_.textureCount[i].load();
        s.textureBytes += counters_.textureBytes[i].load();
    }
    for (std::size_t i = 0; i < kGfxIBufferTypeCount; ++i) {
        s.buffers += counters_.bufferCount[i].load();
        s.bufferBytes += counters_.bufferBytes[i].load();
    }
    for (std::size_t i = 0; i < kShaderTypeCount; ++i)
        s.shaders += counters_.shaderCount[i].load();
    s.pipelines = counters_.pipelineCount.load();
    s.renderTargets = counters_.renderTargetCount.load();
    s.samplers = counters_.samplerCount.load();
    return s;
}

GpuResourceStats BackendBase::GetResourceStats() const {
    GpuResourceStats s;
    // The loops below index the arrays of the public struct with the internal type counts. Adding
    // a type without enlarging those arrays fails to compile here instead of writing past their
    // end.
    static_assert(std::size(GpuResourceStats{}.textureCount) >= kTextureTypeCount);
    static_assert(std::size(GpuResourceStats{}.bufferCount) >= kGfxIBufferTypeCount);
    static_assert(std::size(GpuResourceStats{}.shaderCount) >= kShaderTypeCount);
    for (std::size_t i = 0; i < kTextureTypeCount; ++i) {
        s.textureCount[i] = counters_.textureCount[i].load();
        s.textureBytes[i] = counters_.textureBytes[i].load();
    }
    for (std::size_t i = 0; i < kGfxIBufferTypeCount; ++i) {
        s.bufferCount[i] = counters_.bufferCount[i].load();
        s.bufferBytes[i] = counters_.bufferBytes[i].load();
    }
    for (std::size_t i = 0; i < kShaderTypeCount; ++i)
        s.shaderCount[i] = counters_.shaderCount[i].load();
    s.pipelineCount = counters_.pipelineCount.load();
    s.renderTargetCount = counters_.renderTargetCount.load();
    s.samplerCount = counters_.samplerCount.load();
    return s;
}

GpuReadbackStats BackendBase::GetReadbackStats() const {
    const ReplayStatistics r = GetReplayStatistics();
    // The slot count is 64 bits wide and the public field 32. A plain cast would turn 2^32 + 5
    // into 5; clamping reports the largest 32-bit value instead.
    return GpuReadbackStats{std::uint32_t(std::min<std::uint64_t>(r.occupiedReadSlots, UINT32_MAX)),
                            r.bytesRequested, r.bytesCopied, r.bytesTaken};
}

void BackendBase::ListLiveTextures(std::vector<GpuTextureInfo>& out) const {
    // The lock is held for the whole walk, so UnregisterLiveTexture waits until no listed pointer
    // is in use any more. Entries are appended; what out already contains stays.
    std::scoped_lock lock(liveTexturesMutex_);
    out.reserve(out.size() + liveTextures_.size());
    for (const TextureBase* t : liveTextures_) {
        const TextureDesc& d = t->GetDescription();
        out.push_back({t->GetDebugName(), std::uint32_t(d.type), d.width, d.height, d.layers, t->GetSizeInBytes(),
                       t->GetKey()});
    }
}

void BackendBase::ListResources(std::vector<ResourceListEntry>& out) const {
    std::scoped_lock lock(liveTexturesMutex_);
    out.reserve(out.size() + liveTextures_.size());
    for (const TextureBase* t : liveTextures_) {
        const TextureDesc& d = t->GetDescription();
        out.push_back({t->GetDebugName(), std::uint32_t(d.type), d.width, d.height, d.layers, t->GetKey(),
                       t->GetSlotId()});
    }
}

bool BackendBase::IsPixelFormatSupported(PixelFormat format) const {
    // The bound is tested before the table is indexed. A negative enum value becomes a very large
    // unsigned number in the cast, so it is turned away by the same test.
    const auto i = std::uint32_t(format);
    return i < kPixelFormatCount && caps_.pixelFormatSupported[i];
}

// ---- infos --------------------------------------------------------------------------------

TextureInfo BackendBase::MakeTextureInfo(const TextureBase& texture) {
    return TextureInfo{texture.GetDescription(), texture.GetSizeInBytes(), texture.GetKey()};
}

RenderTargetInfo BackendBase::MakeRenderTargetInfo(const RenderTargetBase& target) {
    RenderTargetInfo info;
    info.revision = target.GetRevision();
    info.plain2D = target.IsPlain2D();
    info.target = target.GetDescription();
    // Walks the set bits from lowest to highest: mask & (~mask + 1) isolates the lowest one and
    // mask &= mask - 1 clears it. For a mask of binary 1010 the loop visits 0010 and then 1000, so
    // attachments come out in ascending bit order.
    for (std::uint64_t mask = info.target.attachments; mask != 0; mask &= mask - 1)
        info.attachments.push_back(target.GetAttachmentEntry(mask & (~mask + 1)).texture);
    return info;
}

// ---- direct insertion ---------------------------------------------------------------------

ResourceHandle BackendBase::RegisterTextureStorage(std::unique_ptr<TextureBase> storage) {
    if (!storage)
        return {};
    // The address is taken before the move, because storage is null afterwards. It is used only if
    // the insertion gave a valid handle, when the pool owns the object.
    const TextureBase* raw = storage.get();
    ResourceHandle h = textures_->InsertReady(std::move(storage));
    if (h.IsValid())
        textures_->SetInfo(h, std::make_shared<const TextureInfo>(MakeTextureInfo(*raw)));
    return h;
}

ResourceHandle BackendBase::RegisterRenderTargetStorage(std::unique_ptr<RenderTargetBase> storage) {
    if (!storage)
        return {};
    const RenderTargetBase* raw = storage.get();
    ResourceHandle h = renderTargets_->InsertReady(std::move(storage));
    if (h.IsValid())
        renderTargets_->SetInfo(h, std::make_shared<const RenderTargetInfo>(MakeRenderTargetInfo(*raw)));
    return h;
}

ResourceHandle BackendBase::GetRenderTargetHandle(const RenderTargetBase* target) {
    // The pool comparison keeps out targets that belong to another back end or to no pool at all;
    // for those the result is an empty handle.
    if (!target || target->GetPool() != renderTargets_.get())
        return {};
    return ResourceHandle::FromStorage(target);
}

void BackendBase::UpdateRenderTargetDesc(RenderTargetBase* target) {
    // The published info is replaced by a new object and not edited, so a reader that already
    // holds the earlier shared pointer keeps a consistent description.
    const ResourceHandle h = GetRenderTargetHandle(target);
    if (h.IsValid())
        renderTargets_->SetInfo(h, std::make_shared<const RenderTargetInfo>(MakeRenderTargetInfo(*target)));
}

RenderTargetRef BackendBase::CreateRenderTargetViews(const RenderTargetViewsRecord& views) {
    if (!IsRenderThread()) {
        // The caller gets the made views back, so it waits for the render thread.
        RenderTargetRef made;
        // The method calls itself on the render thread, where the thread test fails and the direct
        // path below runs. If the hop does not take place, made stays empty and the caller gets an
        // empty reference.
        RunOnRenderThread([&] {
            made = CreateRenderTargetViews(views);
            return made.handle.IsValid();
        });
        return made;
    }
    std::unique_ptr<RenderTargetBase> storage = CreateRenderTargetViewsStorage(views);
    RenderTargetBase* raw = storage.get();
    // Failed storage creation needs no test of its own: RegisterRenderTargetStorage answers null
    // with an empty handle, and the raw pointer is then not returned.
    ResourceHandle h = RegisterRenderTargetStorage(std::move(storage));
    return h.IsValid() ? RenderTargetRef{std::move(h), raw} : RenderTargetRef{};
}

ResourceHandle BackendBase::CreateTextureWithStorage(const TextureDesc& desc, const void* data, std::string_view name,
                                                     TextureBase** storage) {
    // On the render thread the texture exists when this returns. On another thread CreateTexture
    // only queues it, so *storage can be null although the handle is valid. No mips are generated,
    // so data has to cover every level of the description.
    ResourceHandle h = CreateTexture(desc, data, false, name);
    if (storage)
        *storage = GetTextureStorage(h);
    return h;
}

ResourceHandle BackendBase::AdoptExternalTextureWithStorage(const TextureDesc& desc, std::uint64_t nativeTexture,
                                                            TextureBase** storage) {
    ResourceHandle h = AdoptExternalTexture(desc, nativeTexture);
    if (storage)
        *storage = GetTextureStorage(h);
    return h;
}

ResourceHandle BackendBase::AdoptExternalTexture(const TextureDesc& desc, std::uint64_t nativeTexture) {
    if (!IsRenderThread()) {
        // The caller gets the live handle back, so it waits for the render thread.
        ResourceHandle adopted;
        RunOnRenderThread([&] {
            adopted = AdoptExternalTexture(desc, nativeTexture);
            return adopted.IsValid();
        });
        return adopted;
    }
    // Null storage from a failed adoption becomes an empty handle in RegisterTextureStorage.
    return RegisterTextureStorage(CreateExternalTextureStorage(desc, nativeTexture));
}

std::uint64_t BackendBase::ReadTextureAsyncByHandle(const ResourceHandle& texture) {
    // 0 is the answer when the handle has no storage, so callers can treat it as no request made.
    TextureBase* t = GetTextureStorage(texture);
    return t ? ReadTextureAsync(t) : 0;
}

// Unlike the look-ups by handle, the three look-ups by id do not create a pending resource first.
// The handle found here is gone on return, so the pointer is usable only while some other handle
// keeps the resource alive.
BufferBase* BackendBase::GetBufferStorageById(std::uint64_t id) {
    const ResourceHandle h = buffers_->Find(id);
    return buffers_->GetStorage(h);
}
SamplerBase* BackendBase::GetSamplerStorageById(std::uint64_t id) {
    const ResourceHandle h = samplers_->Find(id);
    return samplers_->GetStorage(h);
}
TextureBase* BackendBase::GetTextureStorageById(std::uint64_t id) {
    const ResourceHandle h = textures_->Find(id);
    return textures_->GetStorage(h);
}

// ---- description look-ups -----------------------------------------------------------------

bool BackendBase::GetSamplerDesc(const ResourceHandle& handle, SamplerParams& out) {
    // Reservations publish a description together with the slot, so this and the similar look-ups
    // also answer for resources still waiting to be created. On false, out is left untouched.
    const auto info = samplers_->GetInfo(handle);
    if (!info)
        return false;
    out = *info;
    return true;
}

bool BackendBase::GetBufferDesc(const ResourceHandle& handle, BufferDesc& out) {
    const auto info = buffers_->GetInfo(handle);
    if (!info)
        return false;
    out = *info;
    return true;
}

bool BackendBase::GetTextureDesc(const ResourceHandle& handle, TextureDescRecord& out) {
    const auto info = textures_->GetInfo(handle);
    if (!info)
        return false;
    out = *info;
    // ReserveTexture publishes its info with key 0, since no storage has been stamped yet. The
    // handle's key fills the gap, so callers get the same key before and after creation.
    if (out.key == 0)
        out.key = handle.GetKey();
    return true;
}

bool BackendBase::GetShaderDesc(const ResourceHandle& handle, ShaderInfo& out) {
    const auto info = shaders_->GetInfo(handle);
    if (!info)
        return false;
    out = *info;
    return true;
}

std::shared_ptr<const PipelineBase> BackendBase::GetPipeline(const ResourceHandle& handle) {
    if (handle.GetState() != ResourceState::Ready)
        return {};
    // The entry's description is the storage's own, shared; the storage itself lives
    // as long as the caller's handle, like every storage handed out. Its last owner
    // stays the table, so GL objects are destroyed on the render thread only.
    const PipelineBase* storage = pipelines_->GetStorage(handle);
    std::shared_ptr<const PipelineDesc> info = pipelines_->GetInfo(handle);
    if (!storage || !info)
        return {};
    // This is shared_ptr's aliasing constructor: the result points at the storage but counts
    // references on the description. Holding it does not keep the pipeline alive, so the caller
    // must hold the handle for at least as long.
    return std::shared_ptr<const PipelineBase>(std::move(info), storage);
}

std::shared_ptr<const PipelineConstantLayout> BackendBase::GetPipelineConstantLayout(const ResourceHandle& handle) {
    // The storage stays alive while the caller holds the handle; its layout is
    // set before the slot becomes ready and never changes.
    const PipelineBase* storage = pipelines_->GetStorage(handle);
    return storage ? storage->GetConstantLayout() : nullptr;
}

bool BackendBase::ValidatePipelineResources(const PipelineRecord& pipeline) {
    // A referenced resource must be this back end's and pending or created.
    const auto usable = [](const ResourceHandle& h) {
        const ResourceState state = h.GetState();
        return state == ResourceState::Pending || state == ResourceState::Ready;
    };
    // A handle without an owner marks an unused stage and passes. The others must belong to this
    // back end's shader pool and must not have failed or been released.
    for (const ResourceHandle& s : pipeline.shaders)
        if (s.GetOwner() && (!shaders_->Owns(s) || !usable(s)))
            return false;
    // A pipeline without a target is accepted; a given target is held to the same rule as the
    // shaders.
    return !pipeline.target.GetOwner() || (renderTargets_->Owns(pipeline.target) && usable(pipeline.target));
}

bool BackendBase::GetRenderTargetDesc(const ResourceHandle& handle, RenderTargetDesc& out,
                                      std::vector<ResourceHandle>& attachments, std::uint64_t& revision) {
    const auto info = renderTargets_->GetInfo(handle);
    if (!info)
        return false;
    out = info->target;
    attachments = info->attachments;
    revision = info->revision;
    return true;
}

bool BackendBase::IsRenderTargetValid(const ResourceHandle& handle) {
    // Judged by the published description, so a target that is still pending already counts as
    // valid if its mask names an attachment.
    const auto info = renderTargets_->GetInfo(handle);
    return info && info->target.attachments != 0;
}

// A handle whose creation is still queued is created first when it is resolved
// on the render thread, so a resource asked for and used in one turn works.
void BackendBase::CreateIfPending(const ResourceHandle& h) {
    // This drains the whole queue, not just this one entry, since the resource may depend on
    // others in it. Called from within a running drain it has no effect, because
    // ProcessPendingCreations returns at once when nested.
    if (IsRenderThread() && h.GetState() == ResourceState::Pending)
        ProcessPendingCreations();
}
ShaderBase* BackendBase::GetShaderStorage(const ResourceHandle& h) {
    CreateIfPending(h);
    return shaders_->GetStorage(h);
}
BufferBase* BackendBase::GetBufferStorage(const ResourceHandle& h) {
    CreateIfPending(h);
    return buffers_->GetStorage(h);
}
PipelineBase* BackendBase::GetPipelineStorage(const ResourceHandle& h) {
    CreateIfPending(h);
    return pipelines_->GetStorage(h);
}
RenderTargetBase* BackendBase::GetRenderTargetStorage(const ResourceHandle& h) {
    CreateIfPending(h);
    return renderTargets_->GetStorage(h);
}
TextureBase* BackendBase::GetTextureStorage(const ResourceHandle& h) {
    CreateIfPending(h);
    return textures_->GetStorage(h);
}
SamplerBase* BackendBase::GetSamplerStorage(const ResourceHandle& h) {
    CreateIfPending(h);
    return samplers_->GetStorage(h);
}

bool BackendBase::WriteTexture(TextureBase* texture, std::uint32_t level, PixelFormat format, const void* data,
                               std::uint64_t size, std::uint32_t flags) {
    if (!texture)
        return false;
    const TextureDesc& d = texture->GetDescription();
    const std::uint32_t l = std::min(level, d.mipLevels - 1);
    TextureRegion r;
    // Each level halves the size, but never below one texel: a 256 x 64 texture at level 7 gives
    // 256 >> 7 = 2 and 64 >> 7 = 0, so the region ends at x 2 and y 1.
    r.x1 = std::int32_t(std::max(d.width >> l, 1u));
    r.y1 = std::int32_t(std::max(d.height >> l, 1u));
    // Only the depth of a 3D texture shrinks with the level; array layers keep their number at
    // every level.
    r.z1 = std::int32_t(d.type == TextureType::Texture3D ? std::max(d.depth >> l, 1u) : d.layers);
    return WriteTexture(texture, level, r, format, data, size, flags);
}

// ---- direct creation entry points ---------------------------------------------------------

ResourceHandle BackendBase::CreateShader(ShaderType type, const char* source, std::size_t length,
                                         std::string_view name) {
    if (!source || length == 0 || length > ResourceLimits::kMaxShaderSourceBytes) {
        YQ_LOG_WARN("Shader '{}' refused: source of {} bytes is not within 1 to the limit {}", name, length,
                    ResourceLimits::kMaxShaderSourceBytes);
        return {};
    }
    // The text is copied by its given length, so it needs no terminator and the caller may free it
    // as soon as this returns, even if the shader is only queued.
    ShaderRecord record{type, std::string(source, length), std::string(name)};
    if (!IsRenderThread())
        return EnqueueShader(std::move(record));
    std::unique_ptr<ShaderBase> storage = CreateShaderStorage(record);
    if (!storage)
        return {};
    ResourceHandle h = shaders_->InsertReady(std::move(storage));
    // The strings are moved into the published info only now, after CreateShaderStorage has read
    // them from the record.
    if (h.IsValid())
        shaders_->SetInfo(h, std::make_shared<const ShaderInfo>(
                                 ShaderInfo{type, std::move(record.source), std::move(record.name)}));
    return h;
}

ResourceHandle BackendBase::CreateBuffer(const BufferDesc& desc, const void* data, std::string_view name,
                                         std::int32_t passThrough) {
    if (!CheckBufferDesc(desc))
        return {};
    if (!IsRenderThread()) {
        BufferCreateRecord record{desc, {}, std::string(name), passThrough, {}};
        // The bytes are copied because the creation runs after this call returns. data must hold
        // at least desc.size bytes. Without data the contents stay empty, which RunCreation turns
        // back into a null pointer.
        if (data) {
            const auto* p = static_cast<const std::uint8_t*>(data);
            record.contents.assign(p, p + desc.size);
        }
        return EnqueueBuffer(std::move(record));
    }
    std::unique_ptr<BufferBase> storage = CreateBufferStorage(desc, data, name, passThrough);
    if (!storage)
        return {};
    ResourceHandle h = buffers_->InsertReady(std::move(storage));
    if (h.IsValid())
        buffers_->SetInfo(h, std::make_shared<const BufferDesc>(desc));
    return h;
}

ResourceHandle BackendBase::CreateTexture(const TextureDesc& desc, const void* data, bool generateMips,
                                          std::string_view name) {
    TextureDesc normalized;
    std::uint64_t bytes = 0;
    // Refused layouts never reach the queue or the storage creation. The check also yields the
    // normalized description and full byte size, from which the amount of initial data to copy is
    // worked out.
    if (!CheckTextureLayout(desc, generateMips, &normalized, &bytes))
        return {};
    if (!IsRenderThread()) {
        TextureCreateRecord record;
        record.desc = desc;
        record.dataFormat = desc.format;
        record.generateMips = generateMips;
        record.name = std::string(name);
        // data must be as long as the length chosen here. For a single-layer 4 x 4 texture with
        // three levels and 4 bytes per texel, without padding, that is 64 bytes when mips are
        // generated and 64 + 16 + 4 = 84 when they are not.
        if (data) {
            // Initial data covers the base level (all layers) or, when mips are not
            // generated, every level of the layout.
            const std::uint64_t length = generateMips ? TextureSizeInBytes([&] {
                TextureDesc one = normalized;
                one.mipLevels = 1;
                return one;
            }())
                                                      : bytes;
            const auto* p = static_cast<const std::uint8_t*>(data);
            record.data.assign(p, p + length);
        }
        return EnqueueTexture(std::move(record));
    }
    return RegisterTextureStorage(CreateTextureStorage(desc, desc.format, data, generateMips, name));
}

ResourceHandle BackendBase::CreateSampler(const SamplerParams& desc, std::string_view name) {
    if (!IsRenderThread())
        return EnqueueSampler(SamplerCreateRecord{desc, std::string(name)});
    std::unique_ptr<SamplerBase> storage = CreateSamplerStorage(desc);
    if (!storage)
        return {};
    ResourceHandle h = samplers_->InsertReady(std::move(storage));
    if (h.IsValid())
        samplers_->SetInfo(h, std::make_shared<const SamplerParams>(desc));
    return h;
}

ResourceHandle BackendBase::CreatePipeline(const PipelineDesc& desc, std::span<const ResourceHandle> shaders,
                                           const ResourceHandle& target, std::string_view name) {
    // The record holds its own copies of the shader and target handles, so those resources stay
    // referenced while the pipeline waits, whatever the caller does with its span.
    PipelineRecord record{desc, std::vector<ResourceHandle>(shaders.begin(), shaders.end()), target,
                          std::string(name)};
    if (!IsRenderThread())
        return EnqueuePipeline(std::move(record));
    std::unique_ptr<PipelineBase> storage = CreatePipelineStorage(record);
    if (!storage)
        return {};
    // Fetched before the storage is moved into the pool. The pool gets the storage's own shared
    // description and not a copy, and GetPipeline later counts its references on that object.
    std::shared_ptr<const PipelineDesc> info = storage->GetDescription();
    ResourceHandle h = pipelines_->InsertReady(std::move(storage));
    if (h.IsValid())
        pipelines_->SetInfo(h, std::move(info));
    return h;
}

ResourceHandle BackendBase::CreateRenderTarget(const RenderTargetDesc& desc, std::span<const ResourceHandle> textures,
                                               std::string_view name) {
    RenderTargetRecord record{desc, std::vector<ResourceHandle>(textures.begin(), textures.end()), {},
                              std::string(name)};
    // A negative footprint marks a record that breaks the limits; the reserve functions use the
    // same test.
    if (RecordFootprint(record) < 0)
        return {};
    if (IsRenderThread()) {
        // Created at once when every attachment exists; otherwise it waits in the
        // queue for textures still being created.
        std::vector<TextureBase*> storages;
        // Asks the pool directly and not through GetTextureStorage, so looking at the attachments
        // does not set off a drain of the creation queue.
        for (const ResourceHandle& t : record.textures)
            if (TextureBase* s = textures_->GetStorage(t))
                storages.push_back(s);
        // Missing storages were left out of the list, so a shorter list means at least one texture
        // is not there yet. With three textures of which one is pending, 2 is compared with 3 and
        // the record is queued, so even the render thread can get a pending handle.
        if (storages.size() == record.textures.size())
            return RegisterRenderTargetStorage(CreateRenderTargetStorage(desc, storages, name));
    }
    return EnqueueRenderTarget(std::move(record));
}

ResourceHandle BackendBase::CreateMultiviewRenderTarget(const RenderTargetDesc& desc,
                                                        std::span<const ResourceHandle> textures,
                                                        std::string_view name) {
    // There is no queued form of this call: it works on the render thread only, and the textures
    // must already exist.
    if (!IsRenderThread() || !caps_.multiViewSupported || textures.empty())
        return {};
    std::vector<TextureBase*> storages;
    std::uint32_t layers = 0;
    for (const ResourceHandle& t : textures) {
        TextureBase* s = textures_->GetStorage(t);
        if (!s)
            return {};
        const TextureDesc& d = s->GetDescription();
        // Every attachment must be a 2D array of at least two layers, all with the same layer
        // count. layers is 0 only for the first texture, which sets the number: 2 and 2 pass, 2
        // and 4 are refused at the second.
        if (d.type != TextureType::Texture2DArray || d.layers < 2 || (layers != 0 && d.layers != layers))
            return {};
        layers = d.layers;
        storages.push_back(s);
    }
    return RegisterRenderTargetStorage(CreateMultiviewRenderTargetStorage(desc, storages, name));
}

// ---- reservations -------------------------------------------------------------------------

ResourceHandle BackendBase::ReserveBuffer(const BufferDesc& desc) {
    if (!CheckBufferDesc(desc))
        return {};
    // A reservation only takes a pending slot and publishes its description. Nothing creates the
    // resource until a record with this handle reaches a creation list, which the Enqueue
    // functions do through Defer.
    return buffers_->ReservePending(NextResourceSerial(), std::make_shared<const BufferDesc>(desc));
}

ResourceHandle BackendBase::ReserveSampler(const SamplerParams& desc) {
    return samplers_->ReservePending(NextResourceSerial(), std::make_shared<const SamplerParams>(desc));
}

ResourceHandle BackendBase::ReserveShader(ShaderType stage, std::string_view name) {
    // The source is left empty at this point; EnqueueShader publishes it in a second step.
    return shaders_->ReservePending(NextResourceSerial(),
                                    std::make_shared<const ShaderInfo>(ShaderInfo{stage, {}, std::string(name)}));
}

ResourceHandle BackendBase::ReserveTexture(const TextureCreateRecord& record) {
    TextureDesc normalized;
    std::uint64_t bytes = 0;
    if (!CheckTextureLayout(record.desc, record.generateMips, &normalized, &bytes))
        return {};
    if (RecordFootprint(record) < 0) {
        YQ_LOG_WARN("Texture '{}' refused: its uploads break the upload rules (1 byte to 4 MiB each, no initial "
                    "data beside them)",
                    record.name);
        return {};
    }
    // The published info has the normalized layout and its full size, so the description is right
    // before the texture exists. The key stays 0 until RunCreation stamps the storage.
    return textures_->ReservePending(NextResourceSerial(),
                                     std::make_shared<const TextureInfo>(TextureInfo{normalized, bytes, 0}));
}

ResourceHandle BackendBase::ReservePipeline(const PipelineRecord& record) {
    if (RecordFootprint(record) < 0)
        return {};
    return pipelines_->ReservePending(NextResourceSerial(), std::make_shared<const PipelineDesc>(record.desc));
}

namespace {

bool IsPlainTextureInfo(const TexturePool& pool, const ResourceHandle& h) {
    // Reads the published info and not the storage, so textures that are still pending can be
    // judged too. A handle without info does not count as plain.
    const auto info = pool.GetInfo(h);
    return info && info->desc.type == TextureType::Texture2D;
}

} // namespace

ResourceHandle BackendBase::ReserveRenderTargetViews(const RenderTargetViewsRecord& record) {
    if (RecordFootprint(record) < 0)
        return {};
    auto info = std::make_shared<RenderTargetInfo>();
    info->target.width = record.width;
    info->target.height = record.height;
    info->target.layers = 1;
    // entries[i] and textures[i] belong together, so an index list is sorted instead of either
    // array.
    std::vector<std::size_t> order(record.entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        info->target.attachments |= record.entries[i].attachment;
    }
    // MakeRenderTargetInfo lists attachments by ascending bit, and sorting gives the reserved info
    // that same order, so it does not change when the target is created. Entries with bits 4, 1
    // and 2 give the order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return record.entries[a].attachment < record.entries[b].attachment;
    });
    info->plain2D = true;
    for (std::size_t i : order) {
        info->attachments.push_back(record.textures[i]);
        const AttachmentDesc& v = record.entries[i];
        // One view of a higher mip level, of another layer or of a texture that is not 2D is
        // enough to make the whole target not plain.
        if (v.mipLevel != 0 || v.layer != 0 || !IsPlainTextureInfo(*textures_, record.textures[i]))
            info->plain2D = false;
    }
    return renderTargets_->ReservePending(NextResourceSerial(), std::move(info));
}

ResourceHandle BackendBase::ReserveRenderTarget(const RenderTargetRecord& record) {
    if (RecordFootprint(record) < 0)
        return {};
    auto info = std::make_shared<RenderTargetInfo>();
    info->target = record.target;
    info->attachments = record.textures;
    // Starts from one layer and at least one texture; a texture of another type, or one without
    // info, then takes the flag away.
    info->plain2D = record.target.layers == 1 && !record.textures.empty();
    for (const ResourceHandle& t : record.textures)
        if (!IsPlainTextureInfo(*textures_, t))
            info->plain2D = false;
    return renderTargets_->ReservePending(NextResourceSerial(), std::move(info));
}

// ---- the pending-creation queue -----------------------------------------------------------

ResourceHandle BackendBase::Defer(ResourceHandle handle, CreationRecord record) {
    if (!handle.IsValid())
        return {};
    std::scoped_lock lock(pendingMutex_);
    // CloseCreationQueue sets closed_ under this same mutex, so a record cannot slip in after the
    // queue has been emptied. The slot was reserved before the lock, so it is cancelled here or it
    // would stay pending for ever.
    if (closed_) {
        handle.GetOwner()->CancelPendingCreation(handle.GetId());
        return {};
    }
    // The queue gets its own copy of the handle beside the caller's. ExecuteCreation relies on
    // this: once the caller lets go, IsShared turns false and the resource is not made.
    ResourceHandle queued = handle;
    if (!pending_.Push(std::move(queued), std::move(record)))
        return {};
    return handle;
}

ResourceHandle BackendBase::EnqueueBuffer(BufferCreateRecord&& record) {
    // Region writes are not accepted through this queue; RunCreation applies them for entries that
    // reach it in other lists.
    if (!record.writes.empty())
        return {};
    ResourceHandle h = ReserveBuffer(record.desc);
    return Defer(std::move(h), std::move(record));
}

ResourceHandle BackendBase::EnqueueSampler(SamplerCreateRecord&& record) {
    ResourceHandle h = ReserveSampler(record.desc);
    return Defer(std::move(h), std::move(record));
}

ResourceHandle BackendBase::EnqueueTexture(TextureCreateRecord&& record) {
    if (!record.uploads.empty())
        return {};
    ResourceHandle h = ReserveTexture(record);
    return Defer(std::move(h), std::move(record));
}

ResourceHandle BackendBase::EnqueueShader(ShaderRecord&& record) {
    ResourceHandle h = ReserveShader(record.stage, record.name);
    // The entry carries its source text while the creation waits.
    if (h.IsValid())
        shaders_->SetInfo(h, std::make_shared<const ShaderInfo>(ShaderInfo{record.stage, record.source, record.name}));
    return Defer(std::move(h), std::move(record));
}

ResourceHandle BackendBase::EnqueuePipeline(PipelineRecord&& record) {
    ResourceHandle h = ReservePipeline(record);
    return Defer(std::move(h), std::move(record));
}

ResourceHandle BackendBase::EnqueueRenderTarget(RenderTargetRecord&& record) {
    ResourceHandle h = ReserveRenderTarget(record);
    return Defer(std::move(h), std::move(record));
}

ResourceHandle BackendBase::EnqueueRenderTargetViews(RenderTargetViewsRecord&& record) {
    ResourceHandle h = ReserveRenderTargetViews(record);
    return Defer(std::move(h), std::move(record));
}

std::uint64_t BackendBase::GetQueuedRecordBytes() const {
    std::scoped_lock lock(pendingMutex_);
    // Counts only what is waiting. A batch that ProcessPendingCreations has taken out is tracked
    // in the in-flight fields and not included here.
    return pending_.recordBytes;
}

std::size_t BackendBase::GetQueuedCount() const {
    std::scoped_lock lock(pendingMutex_);
    return pending_.entries.size();
}

void BackendBase::CloseCreationQueue() {
    // Declared outside the locked block, so cancelling the slots and releasing the handles happen
    // after pendingMutex_ has been given back.
    ResourceCreationList taken;
    {
        std::scoped_lock lock(pendingMutex_);
        closed_ = true;
        taken.entries.swap(pending_.entries);
        pending_.recordBytes = pending_.uploadBytes = pending_.inFlightRecordBytes = pending_.inFlightEntryCount = 0;
    }
    // Dropping the entries releases their handles; their slots are never created.
    for (ResourceCreation& e : taken.entries)
        if (e.handle.GetOwner())
            e.handle.GetOwner()->CancelPendingCreation(e.handle.GetId());
}

void BackendBase::ProcessPendingCreations() {
    // Creating a resource may resolve other handles, and CreateIfPending then leads back here. The
    // nested call must not start a second drain while the outer one is walking its list.
    if (processing_)
        return;
    processing_ = true;
    ResourceCreationList local;
    {
        std::scoped_lock lock(pendingMutex_);
        if (pending_.entries.empty()) {
            processing_ = false;
            return;
        }
        // The batch is swapped out under the lock and worked on without it, so other threads can
        // go on queueing while storages are being created.
        std::swap(local.entries, pending_.entries);
        std::swap(local.recordBytes, pending_.recordBytes);
        std::swap(local.uploadBytes, pending_.uploadBytes);
        // The taken batch stays visible as in-flight amounts, since pending_ itself now counts
        // nothing for it.
        pending_.inFlightRecordBytes = local.recordBytes;
        pending_.inFlightEntryCount = local.entries.size();
    }
    const std::size_t count = local.entries.size();
    // Each pass can settle what others wait for. With pipeline, target, texture queued in that
    // order, the first pass makes the texture, the second the target, the third the pipeline, and
    // a fourth finds nothing to do and ends the loop. The count bounds the passes at one more than
    // the number of entries.
    for (std::size_t pass = 0;; ++pass) {
        if (!ExecuteCreationList(local) || pass + 1 > count)
            break;
    }
    ResourceCreationList kept;
    // Entries still pending are kept for the next drain. The sizes of the settled ones are taken
    // off the batch totals, so what is left describes exactly the kept entries.
    for (ResourceCreation& e : local.entries) {
        if (e.handle.GetState() == ResourceState::Pending) {
            kept.entries.push_back(std::move(e));
        } else {
            // A negative footprint means a refused record and no size; cast to unsigned as it is,
            // it would spoil the total, so it counts as 0.
            local.recordBytes -= std::uint64_t(std::max<std::int64_t>(RecordFootprint(e.record), 0));
            local.uploadBytes -= RecordUploadBytes(e.record);
        }
    }
    kept.recordBytes = local.recordBytes;
    kept.uploadBytes = local.uploadBytes;
    local.Clear(); // the settled entries go, releasing their handles
    {
        std::scoped_lock lock(pendingMutex_);
        pending_.inFlightRecordBytes = 0;
        pending_.inFlightEntryCount = 0;
        if (!closed_) {
            // Records queued in the meantime go behind the kept ones, so older requests stay in
            // front. If the queue was closed during the drain nothing is put back, and the kept
            // entries are dropped below.
            kept.TakeAppend(pending_);
            std::swap(kept.entries, pending_.entries);
            std::swap(kept.recordBytes, pending_.recordBytes);
            std::swap(kept.uploadBytes, pending_.uploadBytes);
        }
    }
    kept.Clear();
    processing_ = false;
}

bool BackendBase::ExecuteCreationList(ResourceCreationList& list) {
    // Settled entries stay in the list during the passes; ExecuteCreation skips them without
    // reporting progress, so a pass over finished work returns false.
    bool progress = false;
    for (ResourceCreation& e : list.entries)
        ExecuteCreation(e, progress);
    return progress;
}

void BackendBase::RunFrameCreations(ResourceCreationList& list) {
    // The list may depend on resources waiting in the shared queue, so each pass drains that queue
    // first. The loop ends when a pass over the list settles nothing, at the latest after count +
    // 1 passes.
    const std::size_t count = list.entries.size();
    for (std::size_t pass = 0; pass <= count; ++pass) {
        ProcessPendingCreations();
        if (!ExecuteCreationList(list))
            break;
    }
    {
        // Pipelines can stay pending over several frames while their compile status is 1. Moved to
        // the shared queue, they are tried again by later drains without this list.
        std::scoped_lock lock(pendingMutex_);
        if (!closed_)
            list.HandOverPendingPipelines(pending_);
    }
    // The list is emptied only when nothing in it is pending; otherwise the entries stay with the
    // caller.
    if (list.AllSettled())
        list.Clear();
}

namespace {

// Dependency state of a handle in a pool: 0 ready, 1 wait, 2 fail.
template <class Pool>
int DependencyState(const Pool& pool, const ResourceHandle& h) {
    // A handle of another pool or without a valid id can never become ready here, so it counts as
    // failed and not as waiting. The values are ordered so that a plain maximum gives the worst
    // state of several handles.
    if (!pool.Owns(h) || !h.IsValid())
        return 2;
    switch (h.GetState()) {
    case ResourceState::Ready: return 0;
    case ResourceState::Pending: return 1;
    default: return 2;
    }
}

} // namespace

void BackendBase::ExecuteCreation(ResourceCreation& entry, bool& progress) {
    ResourceHandle& h = entry.handle;
    ResourceSlotOwner* owner = h.GetOwner();
    if (!owner || owner->GetState(h.GetId()) != ResourceState::Pending)
        return;
    // The record's variant index picks the pool its handle must belong to, so this table has to
    // keep the order of the variant's alternatives. Render targets appear twice, once for each of
    // the two target record types. An index outside the table cancels the entry.
    const std::size_t kind = entry.record.index();
    const ResourceSlotOwner* expected[] = {buffers_.get(),       samplers_.get(),      textures_.get(),
                                           renderTargets_.get(), renderTargets_.get(), pipelines_.get(),
                                           shaders_.get()};
    bool closed;
    {
        std::scoped_lock lock(pendingMutex_);
        closed = closed_;
    }
    // A cancellation counts as progress: entries that waited for this resource can now fail in the
    // next pass instead of staying pending.
    const auto cancel = [&] {
        owner->CancelPendingCreation(h.GetId());
        progress = true;
    };
    if (closed || kind >= std::size(expected) || owner != expected[kind] || !h.IsValid())
        return cancel();
    // Only the entry itself still wants it: nobody will use the resource.
    bool shared = false;
    std::visit(
        [&](const auto&) {
            if (owner == buffers_.get())
                shared = buffers_->IsShared(h);
            else if (owner == samplers_.get())
                shared = samplers_->IsShared(h);
            else if (owner == textures_.get())
                shared = textures_->IsShared(h);
            else if (owner == renderTargets_.get())
                shared = renderTargets_->IsShared(h);
            else if (owner == pipelines_.get())
                shared = pipelines_->IsShared(h);
            else
                shared = shaders_->IsShared(h);
        },
        entry.record);
    if (!shared)
        return cancel();

    // Dependencies.
    if (const auto* rt = std::get_if<RenderTargetRecord>(&entry.record)) {
        // The maximum makes failure win over waiting: for textures that are ready, pending and
        // failed it is 2, and the target is cancelled now instead of waiting for a texture that
        // cannot help it.
        int worst = 0;
        for (const ResourceHandle& t : rt->textures)
            worst = std::max(worst, DependencyState(*textures_, t));
        if (worst == 1)
            return;
        if (worst == 2)
            return cancel();
    } else if (const auto* views = std::get_if<RenderTargetViewsRecord>(&entry.record)) {
        int worst = 0;
        for (const ResourceHandle& t : views->textures)
            worst = std::max(worst, DependencyState(*textures_, t));
        if (worst == 1)
            return;
        if (worst == 2)
            return cancel();
    } else if (const auto* p = std::get_if<PipelineRecord>(&entry.record)) {
        // The two flags are kept apart so that one failed shader cancels the pipeline even if
        // others are still pending.
        bool wait = false, fail = false;
        for (const ResourceHandle& s : p->shaders) {
            if (!s.GetOwner() || !IsValidResourceId(s.GetId()))
                continue; // an unused stage
            const int st = DependencyState(*shaders_, s);
            wait |= st == 1;
            fail |= st == 2;
        }
        if (p->target.GetOwner() && IsValidResourceId(p->target.GetId())) {
            const int st = DependencyState(*renderTargets_, p->target);
            if (st == 2 || (st == 1 && fail))
                return cancel();
            wait |= st == 1;
        }
        if (fail)
            return cancel();
        if (wait)
            return;
        // Asked only once all shaders and the target are ready. Status 1 leaves the entry pending
        // without progress, so the passes end instead of spinning on the compile; 2 cancels it,
        // and other values go on to creation.
        const std::uint32_t status = QueryPipelineCompileStatus(*p);
        if (status == 1)
            return;
        if (status == 2)
            return cancel();
    }
    // Set before the attempt, since success and failure both settle the entry and may unblock
    // others.
    progress = true;
    bool created = false;
    // An exception from one creation cancels that entry alone; the rest of the list still gets its
    // turn.
    try {
        created = RunCreation(entry);
    } catch (...) {
        owner->CancelPendingCreation(h.GetId());
        return;
    }
    if (!created)
        owner->CancelPendingCreation(h.GetId());
}

bool BackendBase::RunCreation(ResourceCreation& entry) {
    const ResourceHandle& h = entry.handle;
    return std::visit(
        [&](auto& r) -> bool {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, BufferCreateRecord>) {
                // Each branch publishes the info taken from the finished storage first and fulfils
                // the handle last, so whoever sees the slot ready finds the description that
                // belongs to it.
                std::unique_ptr<BufferBase> s = CreateBufferStorage(
                    r.desc, r.contents.empty() ? nullptr : r.contents.data(), r.name, r.passThrough);
                if (!s)
                    return false;
                // The writes go straight into the new storage, which is not in the pool yet. If
                // one fails, the storage is destroyed on return and a half-filled buffer never
                // becomes visible.
                for (const BufferRegionWrite& w : r.writes)
                    if (!WriteBuffer(s.get(), w.offset, w.bytes.data(), w.bytes.size(), 0))
                        return false;
                const BufferDesc desc = s->GetDescription();
                buffers_->SetInfo(h, std::make_shared<const BufferDesc>(desc));
                return buffers_->Fulfil(h, std::move(s));
            } else if constexpr (std::is_same_v<R, SamplerCreateRecord>) {
                std::unique_ptr<SamplerBase> s = CreateSamplerStorage(r.desc);
                if (!s)
                    return false;
                samplers_->SetInfo(h, std::make_shared<const SamplerParams>(s->GetDescription()));
                return samplers_->Fulfil(h, std::move(s));
            } else if constexpr (std::is_same_v<R, TextureCreateRecord>) {
                std::unique_ptr<TextureBase> s;
                // A record has either initial data or separate uploads. With uploads the storage
                // is made empty from the normalized layout, without generated mips, and filled
                // region by region.
                if (r.uploads.empty()) {
                    s = CreateTextureStorage(r.desc, r.dataFormat, r.data.empty() ? nullptr : r.data.data(),
                                             r.generateMips, r.name);
                } else {
                    TextureDesc normalized;
                    if (!CheckTextureLayout(r.desc, r.generateMips, &normalized, nullptr))
                        return false;
                    s = CreateTextureStorage(normalized, r.dataFormat, nullptr, false, r.name);
                    if (!s)
                        return false;
                    for (const TextureUpload& u : r.uploads)
                        if (!WriteTexture(s.get(), u.level, u.region, r.dataFormat, u.bytes.data(), u.bytes.size(), 0))
                            return false;
                    // Mips are derived from the uploaded texels, so this has to follow the
                    // uploads. A record that itself asks for more than one level, say 4, skips the
                    // step.
                    if (r.generateMips && r.desc.mipLevels <= 1 && !GenerateMipmaps(s.get()))
                        return false;
                }
                if (!s)
                    return false;
                // The key goes onto the storage first, because MakeTextureInfo reads it from there
                // for the info published next.
                s->Stamp(h.GetKey(), 0, {});
                textures_->SetInfo(h, std::make_shared<const TextureInfo>(MakeTextureInfo(*s)));
                return textures_->Fulfil(h, std::move(s));
            } else if constexpr (std::is_same_v<R, RenderTargetViewsRecord>) {
                std::unique_ptr<RenderTargetBase> s = CreateRenderTargetViewsStorage(r);
                if (!s)
                    return false;
                renderTargets_->SetInfo(h, std::make_shared<const RenderTargetInfo>(MakeRenderTargetInfo(*s)));
                return renderTargets_->Fulfil(h, std::move(s));
            } else if constexpr (std::is_same_v<R, RenderTargetRecord>) {
                std::vector<TextureBase*> storages;
                // ExecuteCreation has already found these textures ready; the storages are
                // collected in the record's order, and a missing one still stops the creation.
                for (const ResourceHandle& t : r.textures) {
                    TextureBase* ts = textures_->GetStorage(t);
                    if (!ts)
                        return false;
                    storages.push_back(ts);
                }
                std::unique_ptr<RenderTargetBase> s = CreateRenderTargetStorage(r.target, storages, r.name);
                if (!s)
                    return false;
                renderTargets_->SetInfo(h, std::make_shared<const RenderTargetInfo>(MakeRenderTargetInfo(*s)));
                return renderTargets_->Fulfil(h, std::move(s));
            } else if constexpr (std::is_same_v<R, PipelineRecord>) {
                std::unique_ptr<PipelineBase> s = CreatePipelineStorage(r);
                if (!s)
                    return false;
                // As in CreatePipeline, the storage's own shared description is published, and
                // GetPipeline ties its result to that object.
                pipelines_->SetInfo(h, s->GetDescription());
                return pipelines_->Fulfil(h, std::move(s));
            } else {
                std::unique_ptr<ShaderBase> s = CreateShaderStorage(r);
                if (!s)
                    return false;
                // The source is copied and not moved out of the record: ProcessPendingCreations
                // measures settled records once more to take them off its totals, and an emptied
                // string could change that figure.
                shaders_->SetInfo(h, std::make_shared<const ShaderInfo>(
                                         ShaderInfo{s->GetStage(), r.source, s->GetDebugName()}));
                return shaders_->Fulfil(h, std::move(s));
            }
        },
        entry.record);
}

} // namespace yq::render
