#include "Render/FrameBuilder.h"

#include <algorithm>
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
    draws.Clear();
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
    draws.Swap(other.draws);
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

namespace {

constexpr std::uint64_t kMaxTableEntries = 0xffffffffull;

template <class T>
bool Fits(const std::vector<T>& v, std::uint64_t n) {
    return v.size() <= kMaxTableEntries && n <= kMaxTableEntries - v.size();
}

std::uint32_t ReadableAttributes(const DrawVertexStream& s) {
    return std::min<std::uint32_t>(s.attributeCount, kMaxDrawStreamAttributes);
}

template <class T>
std::uint32_t AppendAll(std::vector<T>& to, const std::vector<T>& from) {
    const auto first = std::uint32_t(to.size());
    to.insert(to.end(), from.begin(), from.end());
    return first;
}

} // namespace

bool FrameDrawTable::Append(const DrawRecord& d) {
    const std::uint32_t streamCount = std::min<std::uint32_t>(d.streamCount, kMaxDrawVertexStreams);
    std::uint64_t attributeCount = 0;
    for (std::uint32_t s = 0; s < streamCount; ++s)
        attributeCount += ReadableAttributes(d.streams[s]);
    if (!Fits(records_, 1) || !Fits(streams_, streamCount) || !Fits(attributes_, attributeCount) ||
        !Fits(ranges_, d.ranges.size()) || !Fits(blocks_, std::uint64_t(d.constantBlocks.size()) + d.rangeBlocks.size()) ||
        !Fits(textures_, std::uint64_t(d.textures.size()) + d.rangeTextures.size()) ||
        !Fits(inlineConstants_, d.inlineConstants.size()) || !Fits(inlineBytes_, d.inlineBytes.size()))
        return false;
    Record r;
    r.pipeline = d.pipeline;
    r.target = d.target;
    r.passLabel = d.passLabel;
    r.streamCount = d.streamCount;
    r.index = d.index;
    r.viewport = d.viewport;
    // Streams: kept once when they equal the draw before's, and each stream's
    // attributes once when they equal that draw's same stream.
    const Record* last = records_.empty() ? nullptr : &records_.back();
    const std::uint32_t lastStreams = last ? std::min<std::uint32_t>(last->streamCount, kMaxDrawVertexStreams) : 0;
    const auto sameAttributes = [&](const Stream& kept, const DrawVertexStream& s) {
        return kept.attributeCount == s.attributeCount &&
               std::equal(s.attributes.begin(), s.attributes.begin() + ReadableAttributes(s),
                          attributes_.begin() + kept.firstAttribute);
    };
    bool sameStreams = last && lastStreams == streamCount;
    for (std::uint32_t s = 0; sameStreams && s < streamCount; ++s) {
        const Stream& kept = streams_[last->firstStream + s];
        const DrawVertexStream& in = d.streams[s];
        sameStreams = kept.buffer == in.buffer && kept.baseOffset == in.baseOffset && kept.stride == in.stride &&
                      kept.extra == in.extra && kept.perInstance == in.perInstance && sameAttributes(kept, in);
    }
    if (sameStreams) {
        r.firstStream = last->firstStream;
    } else {
        r.firstStream = std::uint32_t(streams_.size());
        for (std::uint32_t s = 0; s < streamCount; ++s) {
            const DrawVertexStream& in = d.streams[s];
            Stream out;
            out.buffer = in.buffer;
            out.baseOffset = in.baseOffset;
            out.stride = in.stride;
            out.extra = in.extra;
            out.attributeCount = in.attributeCount;
            out.perInstance = in.perInstance;
            if (s < lastStreams && sameAttributes(streams_[last->firstStream + s], in)) {
                out.firstAttribute = streams_[last->firstStream + s].firstAttribute;
            } else {
                out.firstAttribute = std::uint32_t(attributes_.size());
                attributes_.insert(attributes_.end(), in.attributes.begin(),
                                   in.attributes.begin() + ReadableAttributes(in));
            }
            streams_.push_back(out);
        }
    }
    r.firstRange = AppendAll(ranges_, d.ranges);
    r.rangeCount = std::uint32_t(d.ranges.size());
    // Blocks and textures: the draw's list and its per-range list follow one another,
    // kept once when both equal the draw before's.
    const auto sameBlocks = [](const ConstantBlockBinding& a, const ConstantBlockBinding& b) {
        return a.fallbackKey[0] == b.fallbackKey[0] && a.fallbackKey[1] == b.fallbackKey[1] &&
               a.blockId == b.blockId && a.key == b.key && a.binding == b.binding && a.bindPoint == b.bindPoint &&
               a.fallbackBinding == b.fallbackBinding && a.size == b.size;
    };
    const auto sameTextures = [](const DrawTextureBinding& a, const DrawTextureBinding& b) {
        return a.texture == b.texture && a.sampler == b.sampler && a.unit == b.unit;
    };
    if (last && last->blockCount == d.constantBlocks.size() && last->rangeBlockCount == d.rangeBlocks.size() &&
        std::equal(d.constantBlocks.begin(), d.constantBlocks.end(), blocks_.begin() + last->firstBlock, sameBlocks) &&
        std::equal(d.rangeBlocks.begin(), d.rangeBlocks.end(), blocks_.begin() + last->firstBlock + last->blockCount,
                   sameBlocks)) {
        r.firstBlock = last->firstBlock;
    } else {
        r.firstBlock = AppendAll(blocks_, d.constantBlocks);
        AppendAll(blocks_, d.rangeBlocks);
    }
    r.blockCount = std::uint32_t(d.constantBlocks.size());
    r.rangeBlockCount = std::uint32_t(d.rangeBlocks.size());
    r.blocksPerRange = d.blocksPerRange;
    if (last && last->textureCount == d.textures.size() && last->rangeTextureCount == d.rangeTextures.size() &&
        std::equal(d.textures.begin(), d.textures.end(), textures_.begin() + last->firstTexture, sameTextures) &&
        std::equal(d.rangeTextures.begin(), d.rangeTextures.end(),
                   textures_.begin() + last->firstTexture + last->textureCount, sameTextures)) {
        r.firstTexture = last->firstTexture;
    } else {
        r.firstTexture = AppendAll(textures_, d.textures);
        AppendAll(textures_, d.rangeTextures);
    }
    r.textureCount = std::uint32_t(d.textures.size());
    r.rangeTextureCount = std::uint32_t(d.rangeTextures.size());
    r.texturesPerRange = d.texturesPerRange;
    r.firstInline = AppendAll(inlineConstants_, d.inlineConstants);
    r.inlineCount = std::uint32_t(d.inlineConstants.size());
    r.firstByte = AppendAll(inlineBytes_, d.inlineBytes);
    r.byteCount = std::uint32_t(d.inlineBytes.size());
    records_.push_back(r);
    return true;
}

void FrameDrawTable::Read(std::size_t i, DrawView& v) const {
    const Record& r = records_[i];
    v.pipeline = r.pipeline;
    v.target = r.target;
    v.passLabel = r.passLabel;
    v.streamCount = r.streamCount;
    const std::uint32_t streams = std::min<std::uint32_t>(r.streamCount, kMaxDrawVertexStreams);
    for (std::uint32_t s = 0; s < streams; ++s) {
        const Stream& in = streams_[r.firstStream + s];
        v.streams[s] = DrawStreamView{in.buffer,         in.baseOffset,  in.stride, in.extra, in.attributeCount,
                                      in.perInstance, attributes_.data() + in.firstAttribute};
    }
    v.index = r.index;
    v.viewport = r.viewport;
    v.ranges = {ranges_.data() + r.firstRange, r.rangeCount};
    v.constantBlocks = {blocks_.data() + r.firstBlock, r.blockCount};
    v.rangeBlocks = {blocks_.data() + r.firstBlock + r.blockCount, r.rangeBlockCount};
    v.blocksPerRange = r.blocksPerRange;
    v.textures = {textures_.data() + r.firstTexture, r.textureCount};
    v.rangeTextures = {textures_.data() + r.firstTexture + r.textureCount, r.rangeTextureCount};
    v.texturesPerRange = r.texturesPerRange;
    v.inlineConstants = {inlineConstants_.data() + r.firstInline, r.inlineCount};
    v.inlineBytes = {inlineBytes_.data() + r.firstByte, r.byteCount};
}

DrawView::DrawView(const DrawRecord& d)
    : pipeline(d.pipeline), target(d.target), passLabel(d.passLabel), streamCount(d.streamCount), index(d.index),
      viewport(d.viewport), ranges(d.ranges), constantBlocks(d.constantBlocks), inlineConstants(d.inlineConstants),
      textures(d.textures), inlineBytes(d.inlineBytes), rangeBlocks(d.rangeBlocks), blocksPerRange(d.blocksPerRange),
      rangeTextures(d.rangeTextures), texturesPerRange(d.texturesPerRange) {
    const std::uint32_t n = std::min<std::uint32_t>(d.streamCount, kMaxDrawVertexStreams);
    for (std::uint32_t s = 0; s < n; ++s) {
        const DrawVertexStream& in = d.streams[s];
        streams[s] = DrawStreamView{in.buffer,         in.baseOffset,  in.stride, in.extra, in.attributeCount,
                                    in.perInstance, in.attributes.data()};
    }
}

void FrameDrawTable::Clear() {
    records_.clear();
    streams_.clear();
    attributes_.clear();
    ranges_.clear();
    blocks_.clear();
    textures_.clear();
    inlineConstants_.clear();
    inlineBytes_.clear();
}

void FrameDrawTable::Swap(FrameDrawTable& other) noexcept {
    records_.swap(other.records_);
    streams_.swap(other.streams_);
    attributes_.swap(other.attributes_);
    ranges_.swap(other.ranges_);
    blocks_.swap(other.blocks_);
    textures_.swap(other.textures_);
    inlineConstants_.swap(other.inlineConstants_);
    inlineBytes_.swap(other.inlineBytes_);
}

std::uint64_t FrameDrawTable::Footprint() const {
    return records_.capacity() * sizeof(Record) + streams_.capacity() * sizeof(Stream) +
           attributes_.capacity() * sizeof(VertexElement) + ranges_.capacity() * sizeof(DrawRange) +
           blocks_.capacity() * sizeof(ConstantBlockBinding) + textures_.capacity() * sizeof(DrawTextureBinding) +
           inlineConstants_.capacity() * sizeof(InlineConstantBinding) + inlineBytes_.capacity();
}

bool FrameBuilder::AppendDraw() {
    DrawRecord& d = scratchDraw;
    if (d.ranges.empty())
        return true;
    RecordedFrame& f = frame;
    const std::uint64_t bytes = d.ByteSize();
    if (f.operations.size() >= kMaxFrameOperations || f.draws.size() >= 0xffffffffull || f.drawBytes + bytes < bytes)
        return false;
    const auto index = std::uint32_t(f.draws.size());
    if (!f.draws.Append(d))
        return false;
    // The scratch draw keeps its lists' storage, so steady frames allocate only in the frame's arrays.
    d.Reset();
    FrameOperation op;
    op.kind = std::uint32_t(FrameOperationKind::Draw);
    op.tableIndex = index;
    f.operations.push_back(op);
    f.drawBytes += bytes;
    return true;
}

} // namespace yq::render
