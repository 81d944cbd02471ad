#include "Render/FrameBuilder.h"

#include <cstring>
#include <utility>

namespace yq::render {

std::uint64_t HashConstantRangeKey(const ConstantRangeKey& key) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (key.buffer >> (8 * i)) & 0xff;
        h *= 0x100000001b3ull;
    }
    return h ^ (std::uint64_t(key.offset) * 16777619ull) ^ key.size;
}

ConstantRangeCache::ConstantRangeCache() {
    map.max_load_factor(1.0f);
    map.rehash(8);
}

void ConstantRangeCache::Reset() {
    index = -1;
    map.clear();
    if (generation != 0)
        ++generation;
}

void RecordedFrame::ClearForReuse() {
    creations.Clear();
    operations.clear();
    sectionMarkers.clear();
    droppedMarkers = 0;
    assets.Truncate(0);
    fullscreenPasses.clear();
    preparedFullscreenPasses.clear();
    uiWindows.clear();
    uiDraws.clear();
    uiTextures.clear();
    keepAlive.clear();
    preparedUiWindows.clear();
    preparedUiPasses.clear();
    uiConstantBindings.clear();
    for (std::uint64_t i = 0; i < drawCount && i < draws.size(); ++i)
        draws[i].Reset();
    drawCount = 0;
    drawBytes = 0;
    constants.ClearForReuse();
    std::uint64_t listBytes = 0;
    for (const DrawStateBlock& d : drawStates)
        listBytes += d.ListBytes();
    if (listBytes > kMaxKeptDrawStateBytes)
        drawStates.clear();
    drawStatesInUse = 0;
    drawStateBytes = 0;
    uploadBuffer.Clear();
    skippedOperations = 0;
    counters = FrameRecordingCounters{};
    sealFailed = 0;
    sealFile.clear();
    sealLine = 0;
}

void RecordedFrame::Reset() {
    ClearForReuse();
    constantRanges.Reset();
    assets.Reset();
    layout = ViewportState{};
    header = FrameHeader{};
}

void RecordedFrame::Swap(RecordedFrame& other) noexcept {
    std::swap(header, other.header);
    std::swap(layout, other.layout);
    std::swap(sealFailed, other.sealFailed);
    sealFile.swap(other.sealFile);
    std::swap(sealLine, other.sealLine);
    sectionMarkers.swap(other.sectionMarkers);
    std::swap(droppedMarkers, other.droppedMarkers);
    assets.Swap(other.assets);
    fullscreenPasses.swap(other.fullscreenPasses);
    preparedFullscreenPasses.swap(other.preparedFullscreenPasses);
    uiWindows.swap(other.uiWindows);
    uiDraws.swap(other.uiDraws);
    uiTextures.swap(other.uiTextures);
    keepAlive.swap(other.keepAlive);
    preparedUiWindows.swap(other.preparedUiWindows);
    preparedUiPasses.swap(other.preparedUiPasses);
    uiConstantBindings.swap(other.uiConstantBindings);
    creations.Swap(other.creations);
    operations.swap(other.operations);
    draws.swap(other.draws);
    std::swap(drawCount, other.drawCount);
    std::swap(drawBytes, other.drawBytes);
    constants.Swap(other.constants);
    drawStates.swap(other.drawStates);
    uploadBuffer.Swap(other.uploadBuffer);
    std::swap(skippedOperations, other.skippedOperations);
    std::swap(counters, other.counters);
    std::swap(constantRanges, other.constantRanges);
    std::swap(drawStatesInUse, other.drawStatesInUse);
    std::swap(drawStateBytes, other.drawStateBytes);
}

bool FrameBuilder::Begin(FrameRequest& request) {
    if (open || publishedId || ticket || !frame.operations.empty())
        return false;
    if (!request.ticket || !request.frameValue || !request.frameCount || !request.sequence)
        return false;
    frame.Reset();
    ticket = request.ticket;
    sequence = request.sequence;
    frame.header.ticket = request.ticket;
    frame.header.sequence = request.sequence;
    frame.header.frameNumber = request.frameNumber;
    frame.header.frameValue = request.frameValue;
    frame.header.frameCount = request.frameCount;
    frame.constants.Reset(kFrameConstantBytes, kFrameConstantBlocks, constantStamp);
    // Block ids of one frame never name blocks of the next.
    constantStamp = constantStamp == 0xffffffffu ? 1 : constantStamp + 1;
    open = 1;
    failed = 0;
    deferred = 0;
    failure = FailurePosition{};
    request = FrameRequest{};
    return true;
}

void FrameBuilder::Fail(const char* function, const char* file, std::uint32_t line) {
    if (!failed) {
        failure = FailurePosition{line, 0, file, function};
        failed = 1;
    }
}

ResourceHandle FrameBuilder::RecordCreate(ResourceFactory& factory, CreationRecord record) {
    if (!open || failed || !frame.creations.Admits(record))
        return {};
    ResourceHandle reserved = std::visit(
        [&](const auto& r) -> ResourceHandle {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, BufferCreateRecord>)
                return factory.ReserveBuffer(r.desc);
            else if constexpr (std::is_same_v<R, SamplerCreateRecord>)
                return factory.ReserveSampler(r.desc);
            else if constexpr (std::is_same_v<R, TextureCreateRecord>)
                return factory.ReserveTexture(r);
            else if constexpr (std::is_same_v<R, RenderTargetViewsRecord>)
                return factory.ReserveRenderTargetViews(r);
            else if constexpr (std::is_same_v<R, RenderTargetRecord>)
                return factory.ReserveRenderTarget(r);
            else if constexpr (std::is_same_v<R, PipelineRecord>)
                return factory.ReservePipeline(r);
            else
                return factory.ReserveShader(r.stage, r.name);
        },
        record);
    if (!reserved.IsValid())
        return {};
    ResourceHandle copy;
    copy.CopyFrom(reserved);
    if (!frame.creations.Add(std::move(copy), std::move(record)))
        return {};
    return reserved;
}

FrameRecorder::FrameRecorder() : builder_(std::make_unique<FrameBuilder>()) {}

FrameRecorder::~FrameRecorder() = default;

FrameRecorder& FrameRecorder::GetActive() {
    if (builder_->open)
        return *this;
    if (!fallback_) {
        fallback_ = std::make_unique<FrameRecorder>();
        // Never published: open with a stand-in ticket so operations are taken.
        fallback_->builder_->open = 1;
        fallback_->builder_->ticket = 1;
        fallback_->builder_->frame.header.ticket = 1;
        // Its content may lead the next frame: its blocks get a stamp of their own.
        std::uint32_t& stamp = builder_->constantStamp;
        fallback_->builder_->frame.constants.Reset(kFrameConstantBytes, kFrameConstantBlocks, stamp);
        stamp = stamp == 0xffffffffu ? 1 : stamp + 1;
    }
    CopyTargetStateTo(*fallback_);
    return *fallback_;
}

bool FrameRecorder::RequestFrame(FrameSource& source, std::uint64_t number, std::uint64_t value,
                                 std::uint64_t count) {
    FrameBuilder& b = *builder_;
    if ((request_ && request_->HoldsTicket()) || b.open || b.publishedId || b.ticket || !b.frame.operations.empty())
        return false;
    if (!b.spareShell) {
        b.spareShell = source.TakeShell();
        if (!b.spareShell)
            b.spareShell = std::make_unique<RecordedFrame>();
    }
    if (!request_)
        request_ = std::make_unique<FrameRequest>();
    const FrameRequest data{number, value, count, b.sequence, 0};
    const int result = source.SubmitRequest(data, *request_);
    b.deferred = result == FrameSource::Busy ? 1 : 0;
    if (result == FrameSource::Granted)
        return true;
    source.ReleaseRequest(*request_);
    return b.deferred != 0;
}

bool FrameRecorder::IsRequestDeferred() const {
    return (!request_ || !request_->HoldsTicket()) && builder_->deferred;
}

void FrameRecorder::CancelRequest(FrameSource& source) {
    if (request_ && request_->HoldsTicket())
        source.ReleaseRequest(*request_);
}

bool FrameRecorder::StartFrame(std::uint64_t number, std::uint64_t value, std::uint64_t count) {
    if (!request_ || !request_->HoldsTicket())
        return false;
    request_->frameNumber = number;
    request_->frameValue = value;
    request_->frameCount = count;
    FrameBuilder& b = *builder_;
    if (!b.Begin(*request_))
        return false;
    if (fallback_) {
        // What was recorded while no frame was open leads the new frame.
        FrameBuilder& fb = *fallback_->builder_;
        fb.frame.header = b.frame.header;
        b.frame.Swap(fb.frame);
        b.failed = fb.failed;
        b.failure = fb.failure;
        fallback_.reset();
    }
    if (viewport_.width > 0 && viewport_.height > 0) {
        b.frame.layout = viewport_;
        b.frame.layout.set = 1;
    }
    return true;
}

void FrameRecorder::FailFrame() {
    if (builder_->open)
        builder_->Fail("FailFrame");
}

bool FrameRecorder::PublishFrame(FramePublisher& backend) {
    FrameBuilder& b = *builder_;
    if (b.publishedId)
        return false;
    if (!b.open)
        return !b.failed;
    if (b.publicationCounter == 0 || !b.spareShell || b.ticket == 0) {
        b.Fail("PublishFrame");
        return false;
    }
    RecordedFrame& f = b.frame;
    f.sealFailed = b.failed;
    f.sealFile = b.failed ? b.failure.file : std::string();
    f.sealLine = b.failed ? b.failure.line : 0;
    f.header.publicationId = b.publicationCounter;
    f.Swap(*b.spareShell);
    std::unique_ptr<RecordedFrame> shell = std::move(b.spareShell);
    b.publishedId = b.publicationCounter;
    ++b.publicationCounter;
    b.open = 0;
    if (backend.PublishSealedFrame(shell))
        return true;
    if (shell && shell->header.publicationId == b.publishedId && shell->header.ticket == b.ticket &&
        shell->header.sequence == b.sequence && !b.open && !b.spareShell && b.frame.operations.empty()) {
        DiscardPublication(std::move(shell));
        return false;
    }
    b.Fail("PublishFrame");
    return false;
}

void FrameRecorder::DiscardPublication(std::unique_ptr<RecordedFrame> shell) {
    FrameBuilder& b = *builder_;
    shell->Reset();
    b.spareShell = std::move(shell);
    b.frame.constantRanges.Reset();
    b.ticket = 0;
    b.publishedId = 0;
    b.deferred = 0;
    b.Fail("DiscardPublication");
    ++b.sequence;
}

bool FrameRecorder::Apply(FrameCompletion& completion, std::uint64_t a, std::uint64_t c) {
    FrameBuilder& b = *builder_;
    const bool ownerMode = publication_ && !publication_->Empty();
    if (!ownerMode && !b.publishedId)
        return !b.failed;
    CompletionReport report;
    const bool consumed = completion.ConsumePublishedFrame(report, a, c);
    if (ownerMode) {
        if (report.publicationId != publication_->publicationId || report.ticket != publication_->ticket ||
            report.sequence != publication_->sequence)
            return false;
        *publication_ = PublicationRecord{};
        return consumed && report.success;
    }
    if (report.publicationId != b.publishedId || report.ticket != b.ticket || report.sequence != b.sequence)
        return false;
    b.ticket = 0;
    b.publishedId = 0;
    b.failed = 0;
    if (!report.success) {
        b.failed = 1;
        b.failure = FailurePosition{0, 0, "", "Apply"};
    }
    b.open = 0;
    b.frame.constantRanges.Reset();
    b.deferred = 0;
    ++b.sequence;
    return consumed && report.success;
}

bool FrameRecorder::HandOffPublication() {
    if (publication_ && !publication_->Empty())
        return false;
    FrameBuilder& b = *builder_;
    if (!b.publishedId)
        return true;
    if (!publication_)
        publication_ = std::make_unique<PublicationRecord>();
    if (b.open || !b.ticket || !b.frame.operations.empty())
        return false;
    *publication_ = PublicationRecord{b.publishedId, b.ticket, b.sequence};
    ++b.sequence;
    b.ticket = 0;
    b.publishedId = 0;
    b.failed = 0;
    b.deferred = 0;
    return true;
}

void FrameRecorder::Shutdown() {
    fallback_.reset();
    request_.reset();
    publication_.reset();
    builder_ = std::make_unique<FrameBuilder>();
    viewport_ = ViewportState{};
    target_.Release();
    targetKey_ = nullptr;
    targetRevision_ = 0;
    attachmentMask_ = 0;
    targetWidth_ = targetHeight_ = 0;
}

// ---- draws -------------------------------------------------------------------------------

void DrawRecord::Reset() {
    pipeline = 0;
    target = 0;
    passLabel = 0;
    streamCount = 0;
    ranges.clear();
    index = DrawIndexStream{};
    viewport = DrawViewport{};
    constantBlocks.clear();
    inlineConstants.clear();
    textures.clear();
    inlineBytes.clear();
    rangeBlocks.clear();
    blocksPerRange = 0;
    rangeTextures.clear();
    texturesPerRange = 0;
}

std::uint64_t DrawRecord::ByteSize() const {
    return sizeof(DrawRecord) + ranges.size() * sizeof(DrawRange) +
           (constantBlocks.size() + rangeBlocks.size()) * sizeof(ConstantBlockBinding) +
           inlineConstants.size() * sizeof(InlineConstantBinding) +
           (textures.size() + rangeTextures.size()) * sizeof(DrawTextureBinding) + inlineBytes.size();
}

bool FrameBuilder::AppendDraw() {
    DrawRecord& d = scratchDraw;
    if (d.ranges.empty())
        return true;
    RecordedFrame& f = frame;
    const std::uint64_t bytes = d.ByteSize();
    if (f.operations.size() >= kMaxFrameOperations || f.drawCount >= 0xffffffffull || f.drawBytes + bytes < bytes)
        return false;
    if (f.drawCount == f.draws.size())
        f.draws.emplace_back();
    // The slot's old lists come back to the scratch draw, so steady frames allocate nothing.
    std::swap(f.draws[f.drawCount], d);
    d.Reset();
    FrameOperation op;
    op.kind = std::uint32_t(FrameOperationKind::Draw);
    op.tableIndex = std::uint32_t(f.drawCount);
    f.operations.push_back(op);
    ++f.drawCount;
    f.drawBytes += bytes;
    return true;
}

} // namespace yq::render
