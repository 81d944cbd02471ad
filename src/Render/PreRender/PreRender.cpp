#include "Render/PreRender/PreRender.h"

#include "Render/Renderer.h"

namespace yq::render {

bool PreRender::IsRecordingSuppressed() {
    return !frameRecorder.IsOpen() && resourceFactory && !resourceFactory->RecordsCreations();
}

bool PreRender::RecordRegion(std::uint32_t kind, std::string_view text) {
    if (!debugMarkers || IsRecordingSuppressed())
        return true;
    FrameBuilder& b = frameRecorder.GetActive().Builder();
    if (!b.open || b.failed) {
        b.Fail("DebugRegion");
        return false;
    }
    // Names go into the frame's upload bytes (unaligned); the operation keeps
    // their offset and length.
    const std::uint64_t offset = b.frame.uploadBuffer.size();
    if (text.size() > 0xffffffffull - offset) {
        b.Fail("DebugRegion");
        return false;
    }
    b.frame.uploadBuffer.insert(b.frame.uploadBuffer.end(), text.begin(), text.end());
    FrameOperation op;
    op.kind = kind;
    op.words[0] = offset;
    op.words[1] = text.size();
    b.frame.operations.push_back(op);
    return true;
}

bool PreRender::BeginDebugRegion(std::string_view name) { return RecordRegion(kOpBeginRegion, name); }
bool PreRender::EndDebugRegion() { return RecordRegion(kOpEndRegion, {}); }
bool PreRender::InsertDebugMarker(std::string_view text) { return RecordRegion(kOpInsertMarker, text); }

ResourceHandle PreRender::Create(CreationRecord record) {
    if (!resourceFactory)
        return {};
    if (resourceFactory->RecordsCreations())
        return frameRecorder.GetActive().Builder().RecordCreate(*resourceFactory, std::move(record));
    return std::visit(
        [&](auto&& r) -> ResourceHandle {
            using R = std::decay_t<decltype(r)>;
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

ResourceHandle PreRender::CreateBuffer(BufferCreateRecord r) { return Create(std::move(r)); }
ResourceHandle PreRender::CreateSampler(SamplerCreateRecord r) { return Create(std::move(r)); }
ResourceHandle PreRender::CreateTexture(TextureCreateRecord r) { return Create(std::move(r)); }
ResourceHandle PreRender::CreateShader(ShaderRecord r) { return Create(std::move(r)); }
ResourceHandle PreRender::CreateRenderTarget(RenderTargetRecord r) { return Create(std::move(r)); }
ResourceHandle PreRender::CreateRenderTargetResource(RenderTargetViewsRecord r) { return Create(std::move(r)); }
ResourceHandle PreRender::CreatePipeline(PipelineRecord r) { return Create(std::move(r)); }

void PreRender::AttachBackend(Backend* backend) {
    if (!backend) {
        resourceFactory = nullptr;
        defaultAttachmentMask = 0;
        debugMarkers = false;
        return;
    }
    resourceFactory = backend->GetResourceFactory();
    defaultAttachmentMask = backend->GetDefaultRenderTargetAttachments();
    // Debug markers only where the device's debug level asks for them.
    debugMarkers = GetBackendTypeOf(*backend) == BackendType::GL && backend->GetFeatures().debugLevel > 0;
}

void PreRender::Shutdown() { frameRecorder.DropFallback(); }

void RendererContext::SetRenderer(Renderer* r) {
    stats.Reset();
    renderer = r;
    if (r && r->HasBackend()) {
        backend = &r->GetBackend();
        backendType = GetBackendTypeOf(*backend);
    } else {
        backend = nullptr;
        backendType = BackendType::Unknown;
    }
}

} // namespace yq::render
