/*
 * Turns resource creations, target changes and draw calls into work for the attached back end,
 * either recorded into a frame or handed over at once. AttachBackend supplies the factory and
 * queries, and SetDeviceState the pipeline state object and constant provider, so a draw needs
 * both calls first. A draw goes from a vertex buffer through BindMaterialPipeline, which finds the
 * pipeline and sets the object matrix, to the frame recorder's active frame. The public creation
 * methods check or split their record where needed and meet in Create, which chooses between
 * recording and enqueueing.
 */
#include "Render/PreRender/PreRender.h"

#include "Core/Thread/Logging.h"
#include "Render/RenderTarget.h"
#include "Render/Backend/Common/BackendBase.h"

#include "Render/PreRender/Resources/VertexBuffer.h"
#include "Render/PreRender/Resources/Material.h"
#include "Render/PreRender/Scene/ShaderConstantProvider.h"
#include "Render/Renderer.h"
#include "Render/TextureFootprint.h"

#include <algorithm>
#include <chrono>
#include <bit>

namespace yq::render {

// True when no frame is open and the factory takes creations at once instead of recording them.
// Without a factory the answer is false, so callers then still go on to GetActive().
bool PreRender::IsRecordingSuppressed() {
    return !frameRecorder.IsOpen() && resourceFactory && !resourceFactory->RecordsCreations();
}

bool PreRender::RecordRegion(FrameOperationKind kind, std::string_view text) {
    // Both cases count as success, so callers need not know whether markers are on.
    if (!debugMarkers || IsRecordingSuppressed())
        return true;
    // The recorder reads a C text; views are not NUL-terminated.
    const std::string name(text.substr(0, kMaxDebugNameBytes));
    return frameRecorder.GetActive().DebugRegion(kind, name.c_str());
}

bool PreRender::BeginDebugRegion(std::string_view name) {
    return RecordRegion(FrameOperationKind::DebugRegionBegin, name);
}
bool PreRender::EndDebugRegion() { return RecordRegion(FrameOperationKind::DebugRegionEnd, {}); }
bool PreRender::InsertDebugMarker(std::string_view text) { return RecordRegion(FrameOperationKind::DebugMarker, text); }

// The one place where creation records leave the front end; an empty handle means there is no
// factory or the creation was refused.
ResourceHandle PreRender::Create(CreationRecord record) {
    if (!resourceFactory)
        return {};
    // A recorded creation goes into the same active frame as writes and draws, which keeps it
    // ahead of the work recorded after it.
    if (resourceFactory->RecordsCreations())
        return frameRecorder.GetActive().Builder().RecordCreate(*resourceFactory, std::move(record));
    // The factory takes records at once here, so the variant is unpacked to the enqueue call for
    // its type.
    return std::visit(
        [&](auto&& r) -> ResourceHandle {
            using R = std::decay_t<decltype(r)>;
            // The chain ends in a plain else that sends whatever is left to EnqueueShader, so a
            // new record type needs its own branch before that.
            if constexpr (std::is_same_v<R, BufferCreateRecord>)
                return resourceFactory->EnqueueBuffer(std::move(r));
            else if constexpr (std::is_same_v<R, SamplerCreateRecord>)
                return resourceFactory->EnqueueSampler(std::move(r));
            else if constexpr (std::is_same_v<R, TextureCreateRecord>)
                return resourceFactory->EnqueueTexture(std::move(r));
            else if constexpr (std::is_same_v<R, RenderTargetViewsRecord>)
                return resourceFactory->EnqueueRenderTargetViews(std::move(r));
            else if constexpr (std::is_same_v<R, RenderTargetRecord>)
                return resourceFactory->EnqueueRenderTarget(std::move(r));
            else if constexpr (std::is_same_v<R, PipelineRecord>)
                return resourceFactory->EnqueuePipeline(std::move(r));
            else
                return resourceFactory->EnqueueShader(std::move(r));
        },
        std::move(record));
}

ResourceHandle PreRender::CreateBuffer(BufferCreateRecord r) {
    // A size of zero or below is refused before the cast to unsigned further down could turn a
    // negative one into a huge length.
    if (!resourceFactory || r.desc.size <= 0)
        return {};
    // Initial data is the whole buffer or nothing.
    if (!r.contents.empty() && r.contents.size() != std::uint64_t(r.desc.size))
        return {};
    // Writes the caller already put into the record are left as they are; only a record without
    // them is split.
    if (r.contents.size() > kWholeUploadLimit && resourceFactory->RecordsCreations() && r.writes.empty()) {
        // Recorded creations upload in bounded pieces so the frame's budget is
        // charged step by step.
        const std::uint64_t n = r.contents.size();
        // Rounds up to whole pieces: with a limit of 4 and 10 bytes, (10 + 3) / 4 = 3 pieces, of
        // 4, 4 and 2 bytes.
        r.writes.reserve(std::size_t((n + kUploadChunkLimit - 1) / kUploadChunkLimit));
        for (std::uint64_t offset = 0; offset < n; offset += kUploadChunkLimit) {
            const std::uint64_t piece = std::min(kUploadChunkLimit, n - offset);
            BufferRegionWrite w;
            w.offset = offset;
            w.bytes.assign(r.contents.begin() + std::ptrdiff_t(offset),
                           r.contents.begin() + std::ptrdiff_t(offset + piece));
            r.writes.push_back(std::move(w));
        }
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity. It also leaves the data in the record once, as pieces, instead of twice.
        std::vector<std::uint8_t>().swap(r.contents);
    }
    return Create(std::move(r));
}
ResourceHandle PreRender::CreateSampler(SamplerCreateRecord r) { return Create(std::move(r)); }
ResourceHandle PreRender::CreateTexture(TextureCreateRecord r) {
    NormalizedTextureDescription norm;
    // Besides refusing a bad description, Normalize works out dataBytes, the exact length that
    // initial data must have.
    if (!TextureDescription::Normalize(r.desc, r.dataFormat, !r.data.empty(), r.generateMips, &norm))
        return {};
    // Data is optional, but if given it must match the normalized size to the byte; shorter or
    // longer data is refused.
    if (!resourceFactory || (!r.data.empty() && r.data.size() != norm.dataBytes))
        return {};
    if (r.data.size() > kWholeUploadLimit && resourceFactory->RecordsCreations() && r.uploads.empty()) {
        std::vector<UploadChunk> chunks = SplitTextureData(r.desc, r.dataFormat, r.generateMips, r.data);
        // The description is still needed to cut the data by mip level and region. An empty result
        // refuses the texture, since going on would create it without its contents.
        if (chunks.empty())
            return {};
        r.uploads.reserve(chunks.size());
        for (UploadChunk& c : chunks) {
            // The cut keeps every coordinate below 2^31.
            TextureRegion g{std::int32_t(c.x0), std::int32_t(c.x1), std::int32_t(c.y0),
                            std::int32_t(c.y1), std::int32_t(c.z0), std::int32_t(c.z1)};
            r.uploads.push_back(TextureUpload{c.mipLevel, g, std::move(c.data)});
        }
        // Done only after the chunks hold their own bytes; the record then carries the uploads
        // alone.
        std::vector<std::uint8_t>().swap(r.data);
    }
    return Create(std::move(r));
}
ResourceHandle PreRender::CreateShader(ShaderRecord r) {
    // Refused here for every back end: an immediate one would otherwise make a shader
    // of nothing that only fails once a pipeline links it.
    if (r.source.empty())
        return {};
    return Create(std::move(r));
}
ResourceHandle PreRender::CreateRenderTarget(RenderTargetRecord r) { return Create(std::move(r)); }
ResourceHandle PreRender::CreateRenderTargetResource(RenderTargetViewsRecord r) { return Create(std::move(r)); }
ResourceHandle PreRender::CreatePipeline(PipelineRecord r) { return Create(std::move(r)); }

bool PreRender::CopyBuffer(const ResourceHandle& source, std::uint64_t sourceOffset, const ResourceHandle& destination,
                           std::uint64_t destinationOffset, std::uint64_t size) {
    // A copy goes where writes go: into the open frame, after the writes (and the
    // creations) recorded before it, or at once.
    const auto record = [&] {
        // The recorder gets both buffers' descriptions along with the handles, so a handle the
        // queries do not know makes the copy fail here.
        BufferDesc from, to;
        return drawResourceProvider && drawResourceProvider->GetBufferDesc(source, from) &&
               drawResourceProvider->GetBufferDesc(destination, to) &&
               frameRecorder.GetActive().CopyBuffer(source, from, sourceOffset, destination, to, destinationOffset,
                                                    size);
    };
    if (frameRecorder.IsOpen())
        return record();
    // With nothing attached the cast yields null as well, so this also covers a missing back end.
    auto* base = dynamic_cast<BackendBase*>(attachedBackend_);
    if (!base)
        return false;
    BufferBase* from = base->GetBufferStorage(source);
    BufferBase* to = base->GetBufferStorage(destination);
    // No frame is open, yet a buffer may exist so far only as a recorded creation. Where creations
    // go into frames the copy is recorded too and runs behind them; otherwise missing storage is a
    // failure.
    if ((!from || !to) && RecordsIntoFrames())
        return record();
    return from && to && base->CopyBufferChecked(from, sourceOffset, to, destinationOffset, size);
}

void PreRender::AttachBackend(Backend* backend) {
    // Attaching the same back end again keeps the pipelines and the noise texture and only
    // refreshes the pointers and settings below.
    if (backend != attachedBackend_) {
        // Pipelines and pass resources belong to the back end that made them; another
        // one (or the same address reused by a new one) makes its own.
        for (FullscreenPipelineSlot& slot : fullscreenPipelines_)
            slot = FullscreenPipelineSlot{};
        ++fullscreenPipelineWrites_;
        ssaoNoiseTexture.Reset();
        // A new object starts with no cached pipelines. The device state's registered targets and
        // constant provider stay in place.
        if (deviceState)
            deviceState->pipelineState = std::make_unique<GraphicsPipelineStateObject>(*this);
    }
    attachedBackend_ = backend;
    // Null detaches: with factory and queries gone, Create returns empty handles and RecordDraw
    // returns false.
    if (!backend) {
        resourceFactory = nullptr;
        drawResourceProvider = nullptr;
        defaultAttachmentMask = 0;
        debugMarkers = false;
        return;
    }
    resourceFactory = backend->GetResourceFactory();
    drawResourceProvider = backend->GetResourceQueries();
    defaultAttachmentMask = backend->GetDefaultRenderTargetAttachments();
    // Debug markers only where the device's debug level asks for them.
    debugMarkers = GetBackendTypeOf(*backend) == BackendType::GL && backend->GetFeatures().debugLevel > 0;
}

// Drops the device objects but leaves the back end attached. Until SetDeviceState supplies a new
// state, BindMaterialPipeline refuses draws and CreateRenderTargetObject returns null.
void PreRender::Shutdown() {
    frameRecorder.DropFallback();
    for (FullscreenPipelineSlot& slot : fullscreenPipelines_)
        slot = FullscreenPipelineSlot{};
    ++fullscreenPipelineWrites_;
    ssaoNoiseTexture.Reset();
    // The pipeline cache, the registered targets and the constant provider go
    // with the device they were made for.
    deviceState.reset();
}

// ---- textures and targets ------------------------------------------------------------------

ResourceHandle PreRender::CreateTextureAsset(TextureType type, PixelFormat format, std::uint32_t width,
                                             std::uint32_t height, std::uint32_t depth, std::uint32_t layers,
                                             std::int32_t mipLevels, std::uint32_t usage, std::string name) {
    TextureCreateRecord r;
    r.desc.type = type;
    r.desc.format = format;
    // The three lowest usage bits are set whatever the caller asks for.
    r.desc.usageBits = usage | 7;
    r.desc.width = width;
    r.desc.height = height;
    r.desc.depth = depth;
    // Six faces per cube; a count too large for the word is left to the checks.
    r.desc.layers = type == TextureType::TextureCube && layers <= UINT32_MAX / 6 ? layers * 6 : layers;
    // A negative count asks for the full chain down to one texel on the longer side: 1024 x 512
    // gives bit_width(1024) = 11 levels. Depth is not counted, and the 1u keeps a size of zero
    // from giving zero levels.
    r.desc.mipLevels = mipLevels >= 0 ? std::uint32_t(mipLevels)
                                      : std::uint32_t(std::bit_width(std::max({width, height, 1u})));
    r.desc.flags = 1;
    r.desc.reserved = 1;
    // Copied, not moved, because the error message below still needs the name.
    r.name = name;
    ResourceHandle h = CreateTexture(std::move(r));
    if (!h.IsValid())
        YQ_LOG_ERROR("Failed to create texture named {}", name);
    return h;
}

// Builds the front end's view of an existing target from what the queries report. A target that is
// unknown or whose mask and textures disagree gives an empty view, not a partly filled one.
RenderTargetView PreRender::CreateRenderTargetViews(const ResourceHandle& target) {
    RenderTargetView view;
    if (!drawResourceProvider || !target.IsValid())
        return view;
    RenderTargetDesc desc;
    std::vector<ResourceHandle> attachments;
    std::uint64_t revision = 0;
    if (!drawResourceProvider->GetRenderTargetDesc(target, desc, attachments, revision))
        return view;
    std::vector<RenderTargetAttachment> list;
    std::size_t i = 0;
    // Walks the mask from its lowest set bit and pairs the n-th set bit with the n-th texture:
    // mask 9 (binary 1001) gives texture 0 to bit 1 and texture 1 to bit 8.
    for (std::uint64_t bits = desc.attachments; bits; bits &= bits - 1, ++i) {
        // More mask bits than textures; the opposite mismatch is caught after the loop.
        if (i >= attachments.size())
            return view;
        TextureDescRecord info;
        if (!drawResourceProvider->GetTextureDesc(attachments[i], info))
            return view;
        // The expression keeps the lowest set bit alone, for example 4 out of 12 (binary 1100), so
        // an attachment is stored under its own single bit.
        list.push_back(RenderTargetAttachment{bits & (~bits + 1), attachments[i], info.desc});
    }
    if (list.size() != attachments.size())
        return view;
    // The view is written only from here on, which is why the returns above can hand it back
    // empty.
    view.handle = target;
    // A target can be known to the queries before it can be used; ResizeRenderTarget relies on
    // this flag to leave such a target alone.
    view.resident = drawResourceProvider->IsRenderTargetValid(target);
    view.width = desc.width;
    view.height = desc.height;
    view.extent[0] = desc.layers;
    view.extent[1] = desc.reserved;
    view.attachmentMask = desc.attachments;
    view.revision = revision;
    view.attachments = std::move(list);
    return view;
}

RenderTargetView PreRender::CreateRenderTargetView(RenderTargetRecord record) {
    // Checked before the creation, because without queries the new target could not be read back
    // into a view.
    if (!resourceFactory || !drawResourceProvider)
        return {};
    ResourceHandle h = CreateRenderTarget(std::move(record));
    return CreateRenderTargetViews(h);
}

std::shared_ptr<RenderTarget> PreRender::CreateRenderTargetObject(std::string name, std::uint32_t width,
                                                                  std::uint32_t height, std::uint32_t layers,
                                                                  std::span<const PixelFormat> formats) {
    if (!deviceState)
        return nullptr;
    std::shared_ptr<RenderTarget> target =
        RenderTarget::Create(*this, std::move(name), TextureType::Texture2DArray, width, height, layers, formats);
    // The list's share keeps the target alive and within reach of ResizeWindowTargets until
    // ReleaseRenderTargetObject removes it or the device state goes.
    deviceState->renderTargets.push_back(target);
    return target;
}

bool PreRender::ResizeWindowTargets(std::uint32_t width, std::uint32_t height) {
    // A zero size leaves the targets as they are and counts as success, as does having no device
    // state.
    if (!deviceState || width == 0 || height == 0)
        return true;
    bool ok = true;
    for (const std::shared_ptr<RenderTarget>& target : deviceState->renderTargets)
        if (target && target->followsWindow)
            ok = target->Resize(*this, width, height) && ok;
    return ok;
}

// Gives up the list's share only, so the object lives on while others hold it. A pointer that is
// not in the list is ignored.
void PreRender::ReleaseRenderTargetObject(const RenderTarget* target) {
    if (!deviceState)
        return;
    auto& list = deviceState->renderTargets;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == target; });
    if (it != list.end())
        list.erase(it);
}

// ---- targets and viewport --------------------------------------------------------------------

namespace {

bool SameHandle(const ResourceHandle& a, const ResourceHandle& b) {
    // The key alone is not enough: handles of two different owners may carry equal keys.
    return a.GetKey() == b.GetKey() && a.GetOwner() == b.GetOwner();
}

} // namespace

bool PreRender::SetRenderTarget(RenderTargetView* target) {
    // An empty handle stands for the default target, so that the reference below has something to
    // bind to when target is null.
    static const ResourceHandle defaultTarget;
    const ResourceHandle& h = target ? target->handle : defaultTarget;
    // Setting the same target again skips the handle copy, but the view pointer and the recorder
    // are still updated, as the view may be another object with the same handle.
    if (!SameHandle(currentTargetHandle, h))
        currentTargetHandle.CopyFrom(h);
    // Only the pointer is kept, so the view must stay alive and at its address until another
    // target is set.
    currentTargetView = target;
    return frameRecorder.SetTarget(target, defaultAttachmentMask);
}

// Resizes by building new textures and a new target and then swapping them into the caller's view.
// Every failure returns before the swap and leaves the old target in use.
bool PreRender::ResizeRenderTarget(RenderTargetView& target, std::uint32_t width, std::uint32_t height) {
    if (!target.handle.IsValid() || width == 0 || height == 0)
        return false;
    if (width == target.width && height == target.height)
        return true;
    if (!target.resident)
        return false;
    // The number of levels a full mip chain has at the new size. At 300 x 200 that is 9, so a
    // texture with 11 levels is cut to 9 while one with a single level keeps it.
    const std::uint32_t chain = std::uint32_t(std::bit_width(std::max(width, height)));
    RenderTargetRecord record;
    record.target.width = width;
    record.target.height = height;
    record.target.layers = target.extent[0];
    record.target.reserved = target.extent[1];
    record.target.attachments = target.attachmentMask;
    record.name = "Resized render target";
    // Textures are added in rising bit order, the order in which CreateRenderTargetViews pairs
    // them with the mask again.
    for (std::uint64_t bits = target.attachmentMask; bits; bits &= bits - 1) {
        const RenderTargetAttachment& a = target.FindAttachment(bits & (~bits + 1));
        if (!a.texture.IsValid())
            return false;
        TextureCreateRecord t;
        t.desc = a.desc;
        t.desc.width = width;
        t.desc.height = height;
        t.desc.mipLevels = std::min(t.desc.mipLevels, chain);
        t.dataFormat = t.desc.format;
        t.name = "Resized target attachment";
        ResourceHandle texture = CreateTexture(std::move(t));
        if (!texture.IsValid())
            return false; // the textures made so far go with `record`
        record.textures.push_back(std::move(texture));
    }
    RenderTargetView fresh = CreateRenderTargetView(std::move(record));
    if (fresh.IsEmpty())
        return false;
    // Must be worked out before the view is overwritten, while it still holds the old handle.
    const bool current = SameHandle(frameRecorder.Target(), target.handle) && target.handle.IsValid();
    // Pipelines are purged by target handle, so this too has to come before the old handle is
    // replaced.
    PurgeTargetPipelines(target);
    target = std::move(fresh);
    // The view's address is unchanged but its handle is new; without this call the recorder and
    // currentTargetHandle would go on using the old target.
    if (current)
        SetRenderTarget(&target);
    return true;
}

std::size_t PreRender::PurgeTargetPipelines(const RenderTargetView& target) {
    if (!deviceState || !deviceState->pipelineState || !target.handle.IsValid())
        return 0;
    return deviceState->pipelineState->PurgeRenderTarget(target.handle);
}

void PreRender::SetViewport(const ViewportState& viewport) {
    // The recorder learns the viewport even while recording is suppressed; the active frame gets
    // it only otherwise.
    frameRecorder.SetViewport(viewport);
    if (!IsRecordingSuppressed())
        frameRecorder.GetActive().SetViewport(viewport);
}

void PreRender::MarkFrameSection(const FrameSectionMarker& marker) {
    if (!IsRecordingSuppressed())
        frameRecorder.GetActive().MarkSection(marker);
}

// Marks the work recorded during its lifetime as one frame section: the constructor sets the
// opening marker, the destructor the closing one. It keeps a reference, so the context must
// outlive it.
RenderLayerScope::RenderLayerScope(PreRender& context, std::uint32_t layer, std::int32_t value) : context_(context) {
    FrameSectionMarker open;
    open.sectionKind = layer;
    open.sectionId = value;
    open.fillFromTarget = 1;
    context_.MarkFrameSection(open);
}

RenderLayerScope::~RenderLayerScope() {
    FrameSectionMarker close;
    // The closing marker carries -1 and otherwise default values; it does not say which layer it
    // ends.
    close.sectionId = -1;
    context_.MarkFrameSection(close);
}

// Takes ownership of the state and fills in whatever part the caller left out, so that a non-null
// state has both a constant provider and a pipeline state object afterwards. Null just drops the
// old state.
void PreRender::SetDeviceState(std::unique_ptr<PreRenderDeviceState> state) {
    deviceState = std::move(state);
    // Every device state answers its draws' constants from this context's frame.
    if (deviceState && !deviceState->constantProvider)
        deviceState->constantProvider = std::make_unique<ShaderConstantProvider>();
    // Done for a provider the caller brought along too, since it may still point to another
    // context.
    if (deviceState)
        deviceState->constantProvider->frontEnd = this;
    // The draws' pipeline state resolves through this context's resource creation.
    if (deviceState && !deviceState->pipelineState)
        deviceState->pipelineState = std::make_unique<GraphicsPipelineStateObject>(*this);
}

void PreRender::CreateDeviceState() { SetDeviceState(std::make_unique<PreRenderDeviceState>()); }

bool PreRender::ClearRenderTarget(const RenderTargetView* target, std::uint64_t mask, const ClearValue* values) {
    // Success here means that nothing was cleared, not that the clear has happened.
    if (IsRecordingSuppressed())
        return true;
    return frameRecorder.GetActive().ClearTarget(target, mask, values, defaultAttachmentMask);
}

void RendererContext::SetRenderer(Renderer* r) {
    // The counters start again with each call, even for the same renderer.
    stats.Reset();
    renderer = r;
    // A renderer without a back end is still stored, but the back end stays null and its type
    // Unknown.
    if (r && r->HasBackend()) {
        backend = &r->GetBackend();
        backendType = GetBackendTypeOf(*backend);
    } else {
        backend = nullptr;
        backendType = BackendType::Unknown;
    }
}

// ---- draws --------------------------------------------------------------------------------

ResourceHandle QueriesDrawResourceProvider::GetBuffer(const ResourceRef& key) {
    // The id is all that is used of the reference. Without queries the lookups answer with an
    // empty handle.
    return queries_ ? queries_->FindBuffer(key.id) : ResourceHandle{};
}
ResourceHandle QueriesDrawResourceProvider::GetTexture(const ResourceRef& key) {
    return queries_ ? queries_->FindTexture(key.id) : ResourceHandle{};
}
ResourceHandle QueriesDrawResourceProvider::GetSampler(const ResourceRef& key) {
    return queries_ ? queries_->FindSampler(key.id) : ResourceHandle{};
}
std::shared_ptr<void> QueriesDrawResourceProvider::GetPipeline(const ResourceHandle& pipeline) {
    if (!queries_)
        return nullptr;
    // A shared_ptr<void> cannot be made from a pointer to const, so the const is cast away here;
    // the result still shares ownership of the pipeline.
    return std::const_pointer_cast<PipelineBase>(queries_->GetPipeline(pipeline));
}
std::shared_ptr<const PipelineConstantLayout>
QueriesDrawResourceProvider::GetConstantLayout(const ResourceHandle& pipeline) {
    return queries_ ? queries_->GetPipelineConstantLayout(pipeline) : nullptr;
}

bool PreRender::RecordDraw(const ResourceHandle& pipeline, ShaderConstantProvider* constants,
                           const VertexStreamBinding* index, std::span<const VertexStreamBinding* const> streams,
                           std::span<const DrawRange> ranges, std::uint32_t flag, std::uint64_t callerWord) {
    if (IsRecordingSuppressed())
        return true;
    if (!drawResourceProvider)
        return false;
    // The empty list says that the ranges have no constant blocks of their own; DrawBatch passes
    // its blocks in that place.
    return frameRecorder.GetActive().RecordDraw(queriesProvider_, pipeline, constants, index, streams, ranges,
                                                flag != 0, true, {}, callerWord);
}

namespace {
// What a pipeline needs to know of a vertex buffer's geometry.
render::DrawGeometry GeometryOf(const VertexBuffer& geometry) {
    render::DrawGeometry g;
    g.topology = std::uint32_t(geometry.topology);
    g.backFaceCulling = geometry.cullBackFaces ? 1 : 0;
    g.topologyState = geometry.primitiveRestart ? 1 : 0;
    g.streams = geometry.GetStreamBindings();
    return g;
}
} // namespace

// The common path of the single draws and range lists, by effect or by material. A null effect is
// refused when the pipeline is bound.
bool PreRender::DrawWith(const VertexBuffer& geometry, Effect* effect, Material* material,
                         std::span<const DrawRange> ranges, const Mat4f& transform, std::uint32_t flag,
                         std::uint64_t callerWord) {
    const render::DrawGeometry g = GeometryOf(geometry);
    // The provider takes the material before the object matrix (and the frame's snapshot).
    if (deviceState && deviceState->constantProvider)
        deviceState->constantProvider->material = material;
    ResourceHandle pipeline;
    // This also fails without a device state, which is why deviceState can be dereferenced below.
    if (!BindMaterialPipeline(g, effect, transform, pipeline))
        return false;
    return RecordDraw(pipeline, deviceState->constantProvider.get(), geometry.GetIndexBinding(),
                      geometry.GetStreamBindings(), ranges, flag, callerWord);
}

bool PreRender::DrawRanges(const VertexBuffer& geometry, Effect* effect, std::span<const DrawRange> ranges,
                           const Mat4f& transform, std::uint32_t flag) {
    return DrawWith(geometry, effect, nullptr, ranges, transform, flag, 0);
}

bool PreRender::Draw(const VertexBuffer& geometry, Effect* effect, const DrawRange& range, const Mat4f& transform) {
    return DrawRanges(geometry, effect, {&range, 1}, transform, 0);
}

namespace {
DrawRange WholeGeometry(const VertexBuffer& geometry) {
    DrawRange range;
    const VertexStreamBinding* index = geometry.GetIndexBinding();
    // An indexed geometry is counted in indices, not vertices: a quad of 4 vertices with 6 indices
    // gives a range of 6.
    range.count = index ? index->elementCount : geometry.GetVertexCount();
    return range;
}
} // namespace

bool PreRender::DrawGeometry(const VertexBuffer& geometry, Effect* effect, const Mat4f& transform) {
    const DrawRange range = WholeGeometry(geometry);
    return DrawRanges(geometry, effect, {&range, 1}, transform, 0);
}

bool PreRender::DrawRanges(const VertexBuffer& geometry, Material* material, std::span<const DrawRange> ranges,
                           const Mat4f& transform, std::uint32_t flag) {
    return DrawWith(geometry, material ? material->GetEffect() : nullptr, material, ranges, transform, flag, 0);
}

bool PreRender::Draw(const VertexBuffer& geometry, Material* material, const DrawRange& range,
                     const Mat4f& transform) {
    return DrawRanges(geometry, material, {&range, 1}, transform, 0);
}

bool PreRender::DrawGeometry(const VertexBuffer& geometry, Material* material, const Mat4f& transform) {
    const DrawRange range = WholeGeometry(geometry);
    return DrawRanges(geometry, material, {&range, 1}, transform, 0);
}

bool PreRender::DrawRangesIdentity(const VertexBuffer& geometry, Material* material,
                                   std::span<const DrawRange> ranges, std::uint64_t callerWord, std::uint32_t flag) {
    // The one caller of DrawWith that passes a word of its own; the others pass 0. In this
    // signature the word comes before the flag.
    return DrawWith(geometry, material ? material->GetEffect() : nullptr, material, ranges, Mat4f::Identity(), flag,
                    callerWord);
}

bool PreRender::DrawBatch(const VertexBuffer& geometry, Material* material, std::span<const DrawRange> ranges,
                          std::span<const ObjectConstants> perRange, std::uint32_t flag) {
    // perRange[i] belongs to ranges[i], so the counts must agree, and an empty batch is refused
    // instead of counting as drawn.
    if (ranges.empty() || perRange.size() != ranges.size())
        return false;
    const render::DrawGeometry g = GeometryOf(geometry);
    if (deviceState && deviceState->constantProvider)
        deviceState->constantProvider->material = material;
    ResourceHandle pipeline;
    // The object matrices travel in the ranges' own blocks; the draw's shared values
    // see the identity.
    if (!BindMaterialPipeline(g, material ? material->GetEffect() : nullptr, Mat4f::Identity(), pipeline))
        return false;
    // Tested after the pipeline is bound, so a pipeline that is not ready makes the call fail even
    // while recording is suppressed.
    if (IsRecordingSuppressed())
        return true;
    if (!drawResourceProvider)
        return false;
    return frameRecorder.GetActive().RecordDraw(queriesProvider_, pipeline, deviceState->constantProvider.get(),
                                                geometry.GetIndexBinding(), geometry.GetStreamBindings(), ranges,
                                                flag != 0, true, perRange);
}

// Captures the constants a draw of this object would use, without recording the draw itself.
bool PreRender::RecordObjectConstants(const VertexBuffer& geometry, Material* material, const Mat4f& transform,
                                      ObjectConstants& out) {
    // Cleared first, so a failed call does not leave an earlier object's values behind.
    out = ObjectConstants{};
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const render::DrawGeometry g = GeometryOf(geometry);
    if (deviceState && deviceState->constantProvider)
        deviceState->constantProvider->material = material;
    ResourceHandle pipeline;
    if (!BindMaterialPipeline(g, material ? material->GetEffect() : nullptr, transform, pipeline))
        return false;
    // The draws report success here, but this caller needs the contents of `out`, and there are
    // none.
    if (IsRecordingSuppressed())
        return false;
    // The pipeline's preparation and the recording are the atoms' two published timers.
    const auto middle = Clock::now();
    const bool ok = drawResourceProvider &&
                    frameRecorder.GetActive().RecordObjectConstants(queriesProvider_, pipeline,
                                                                    deviceState->constantProvider.get(), out);
    // Times are added up in seconds, also when the recording failed. The early returns above add
    // nothing.
    AtomTimings& timings = PublishAtomTimings(frameIndex);
    timings.prepare += std::chrono::duration<double>(middle - start).count();
    timings.record += std::chrono::duration<double>(Clock::now() - middle).count();
    return ok;
}

bool PreRender::BeginObjectConstantBatch(const VertexBuffer& geometry, Material* material, const Mat4f& transform,
                                         const DirectConstantValues& batchData, ObjectConstantCaptureState& state) {
    // Cleared before anything can fail, so that RecordBatchedObjectConstants refuses a state left
    // over from an earlier batch.
    state.begun = false;
    const auto start = std::chrono::steady_clock::now();
    // Made on first use and kept for later batches.
    if (!captureCache)
        captureCache = std::make_unique<DirectIndexMapCache>();
    const render::DrawGeometry g = GeometryOf(geometry);
    if (deviceState && deviceState->constantProvider)
        deviceState->constantProvider->material = material;
    ResourceHandle pipeline;
    if (!BindMaterialPipeline(g, material ? material->GetEffect() : nullptr, transform, pipeline))
        return false;
    if (IsRecordingSuppressed() || !drawResourceProvider)
        return false;
    const bool ok = frameRecorder.GetActive().RecordDrawBatch(queriesProvider_, pipeline,
                                                              deviceState->constantProvider.get(), batchData,
                                                              captureCache.get(), state.batch);
    state.begun = ok;
    PublishAtomTimings(frameIndex).batchBegin +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

bool PreRender::RecordBatchedObjectConstants(ObjectConstantCaptureState& state, const Mat4f& objectMatrix,
                                             const DirectConstantValues& objectData, ObjectConstants& out) {
    out = ObjectConstants{};
    // Needs a successful BeginObjectConstantBatch. Suspended draws are tested here because this
    // path does not go through BindMaterialPipeline, which tests them otherwise.
    if (!state.begun || !deviceState || !deviceState->constantProvider || drawsSuspended)
        return false;
    // Timed on one call in seven, scaled by seven: this is the voxel renderer's hot path.
    static std::uint32_t calls = 0;
    // True on calls 7, 14, 21 and so on; the other calls do not read the clock. A sampled call of
    // 2 microseconds adds 14 to the total.
    const bool sampled = ++calls % 7 == 0;
    const auto start = sampled ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    // The matrix goes to the provider before the recording below reads its constants from there.
    if (!deviceState->constantProvider->SetObjectMatrix(objectMatrix) || IsRecordingSuppressed())
        return false;
    const bool ok = drawResourceProvider &&
                    frameRecorder.GetActive().RecordBatchedObjectConstants(
                        queriesProvider_, state.batch, deviceState->constantProvider.get(), objectData, out);
    if (sampled)
        PublishAtomTimings(frameIndex).batched +=
            7 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

bool PreRender::BlitRenderTarget(const RenderTargetView* source, const RecordRect& sourceRect,
                                 const RenderTargetView* destination, const RecordRect& destinationRect,
                                 std::uint64_t mask) {
    if (IsRecordingSuppressed())
        return true;
    return frameRecorder.GetActive().BlitTarget(source, sourceRect, destination, destinationRect, mask);
}

// Returns the top of the view stack and makes sure that it holds at least one view, adding a
// default one where needed. Changing the stack can invalidate the reference.
std::vector<ViewRecord>& PreRender::CurrentViews() {
    if (viewStack.empty())
        viewStack.emplace_back();
    if (viewStack.back().empty())
        viewStack.back().resize(1);
    return viewStack.back();
}

const ViewRecord& PreRender::CurrentView() {
    std::vector<ViewRecord>& views = CurrentViews();
    // An index beyond the list falls back to the first view, which CurrentViews guarantees: with 2
    // views, index 5 gives view 0.
    return views[currentView < views.size() ? currentView : 0];
}

} // namespace yq::render
