/*
 * Gathers one frame at a time and passes it on by swapping. FrameRecorder requests a ticket,
 * StartFrame lets FrameBuilder::Begin open the frame, creations and draws are recorded into it,
 * and PublishFrame swaps the content into a spare shell for the backend. Apply then matches the
 * completion report by publication id, ticket and sequence before the builder can begin again,
 * unless HandOffPublication has moved that triple aside. Draws are filled into a scratch record
 * and packed into FrameDrawTable, where a draw shares state with the one before it. The first
 * failure sticks to the builder and travels with the sealed frame.
 */
#include "Render/FrameBuilder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace yq::render {

// FNV-1a over the eight bytes of the buffer id, lowest byte first, taken by shifts so the result
// does not depend on byte order. Offset and size are then mixed in with plain XORs, so two keys
// that differ in size alone get different hashes.
std::uint64_t HashConstantRangeKey(const ConstantRangeKey& key) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (key.buffer >> (8 * i)) & 0xff;
        h *= 0x100000001b3ull;
    }
    return h ^ (std::uint64_t(key.offset) * 16777619ull) ^ key.size;
}

// With a load factor of 1 and at least 8 buckets, the first eight ranges go in without a rehash.
ConstantRangeCache::ConstantRangeCache() {
    map.max_load_factor(1.0f);
    map.rehash(8);
}

void ConstantRangeCache::Reset() {
    index = -1;
    map.clear();
    // Generation 0 is left at 0 by a reset; another value moves on by one, which tells apart what
    // was noted before and after.
    if (generation != 0)
        ++generation;
}

// Empties the content but leaves header, layout and constantRanges alone; Reset handles those. The
// assets are truncated rather than reset, so their serial counter keeps running and ids from
// before the clear are not handed out again at once.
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
    // Clearing keeps the capacity, so one unusually heavy frame would hold its memory for good.
    // Above the limit the table is replaced by an empty one; at or below it the storage serves the
    // next frame.
    if (draws.Footprint() > kMaxKeptDrawBytes)
        draws = FrameDrawTable{};
    else
        draws.Clear();
    drawBytes = 0;
    constants.ClearForReuse();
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

// Exchanges the whole frame member by member. A member added to RecordedFrame must be added here
// too, or it stays behind when StartFrame or PublishFrame moves the rest.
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
    uploadBuffer.Swap(other.uploadBuffer);
    std::swap(skippedOperations, other.skippedOperations);
    std::swap(counters, other.counters);
    std::swap(constantRanges, other.constantRanges);
}

// Opens a frame from a granted request. It refuses while an earlier frame is open, published or
// still holds a ticket or operations, and when ticket, value, count or sequence is 0; the frame
// number may be 0. A refusal changes neither the builder nor the request, so the caller still has
// its ticket.
bool FrameBuilder::Begin(FrameRequest& request) {
    if (open || publishedId || ticket || !frame.operations.empty())
        return false;
    if (!request.ticket || !request.frameValue || !request.frameCount || !request.sequence)
        return false;
    // Has to come before the header is filled, because Reset blanks the header as well.
    frame.Reset();
    ticket = request.ticket;
    sequence = request.sequence;
    frame.header.ticket = request.ticket;
    frame.header.sequence = request.sequence;
    frame.header.frameNumber = request.frameNumber;
    frame.header.frameValue = request.frameValue;
    frame.header.frameCount = request.frameCount;
    // The blocks take the current stamp, which then advances; after 0xffffffff it goes to 1, so 0
    // is skipped.
    frame.constants.Reset(kFrameConstantBytes, kFrameConstantBlocks, constantStamp);
    // Block ids of one frame never name blocks of the next.
    constantStamp = constantStamp == 0xffffffffu ? 1 : constantStamp + 1;
    open = 1;
    failed = 0;
    deferred = 0;
    failure = FailurePosition{};
    // The ticket now belongs to the builder, so the caller's request is blanked and cannot hand it
    // back a second time.
    request = FrameRequest{};
    return true;
}

// Keeps the first failure: later calls before the flag is cleared do not overwrite the recorded
// position, so the report points at the origin and not at a consequence.
void FrameBuilder::Fail(const char* function, const char* file, std::uint32_t line) {
    if (!failed) {
        failure = FailurePosition{line, 0, file, function};
        failed = 1;
    }
}

// Reserves a handle from the factory, queues the record with the frame, and returns the handle so
// that later operations can name the resource. An empty handle means no open frame, an already
// failed frame, a record that was not admitted, or a failed reservation or queueing. None of these
// marks the frame as failed; that is up to the caller.
ResourceHandle FrameBuilder::RecordCreate(ResourceFactory& factory, CreationRecord record) {
    if (!open || failed || !frame.creations.Admits(record))
        return {};
    // Picks the reservation by the record's type at compile time. The last branch takes whatever
    // is not listed, so a new record type that also has stage and name would be reserved as a
    // shader without a compile error.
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
    // The frame gets a reference of its own, so the resource outlives the caller's handle if that
    // is dropped early. The record is moved only here, after the reservation has read it.
    ResourceHandle copy;
    copy.CopyFrom(reserved);
    if (!frame.creations.Add(std::move(copy), std::move(record)))
        return {};
    return reserved;
}

FrameRecorder::FrameRecorder() : builder_(std::make_unique<FrameBuilder>()) {}

FrameRecorder::~FrameRecorder() = default;

// Returns the recorder that can take operations now: this one while its frame is open, otherwise a
// fallback made on first need. The fallback is kept between calls, so two draws recorded between
// frames land in the same one, in order, until StartFrame takes them over.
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
        // With the stamp at 7, the fallback's blocks carry 7 and the next Begin uses 8.
        fallback_->builder_->frame.constants.Reset(kFrameConstantBytes, kFrameConstantBlocks, stamp);
        stamp = stamp == 0xffffffffu ? 1 : stamp + 1;
    }
    // Done on each call, not just at creation, because the target state here may have changed
    // since the fallback was last used.
    CopyTargetStateTo(*fallback_);
    return *fallback_;
}

// Asks the source for a ticket. True means granted or deferred, so a caller that gets true must
// still check IsRequestDeferred before it counts on StartFrame. It returns false at once if a
// ticket is held or an earlier frame is not settled.
bool FrameRecorder::RequestFrame(FrameSource& source, std::uint64_t number, std::uint64_t value,
                                 std::uint64_t count) {
    FrameBuilder& b = *builder_;
    if ((request_ && request_->HoldsTicket()) || b.open || b.publishedId || b.ticket || !b.frame.operations.empty())
        return false;
    // The shell is obtained before the ticket, since PublishFrame cannot seal a frame without one.
    // A shell left from an earlier attempt is kept.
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
    // Without a grant the request is given back, also when the source was busy; a deferred frame
    // has to be requested again.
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

// Turns the held request into an open frame. Number, value and count given here replace those sent
// with the request, while ticket and sequence stay as granted.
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
    // Runs after the fallback swap, which also replaced the layout, so a valid viewport wins. With
    // a width or height of 0 or less the layout stays as it is.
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

// Seals the open frame and hands it to the backend. With no frame open there is nothing to
// publish, and the result just tells whether the builder is free of failure. A second call before
// the publication is settled returns false.
bool FrameRecorder::PublishFrame(FramePublisher& backend) {
    FrameBuilder& b = *builder_;
    if (b.publishedId)
        return false;
    if (!b.open)
        return !b.failed;
    // Publication id 0 means "nothing published", so a counter of 0 cannot be used. On this path
    // the frame stays open and is marked failed.
    if (b.publicationCounter == 0 || !b.spareShell || b.ticket == 0) {
        b.Fail("PublishFrame");
        return false;
    }
    RecordedFrame& f = b.frame;
    // A failed frame is published as well. Its failure is written into the frame before the swap,
    // so that it leaves with the content it describes.
    f.sealFailed = b.failed;
    f.sealFile = b.failed ? b.failure.file : std::string();
    f.sealLine = b.failed ? b.failure.line : 0;
    f.header.publicationId = b.publicationCounter;
    // The recorded content goes into the shell and the shell's empty content comes back, which
    // leaves the operations list empty, as the next Begin demands.
    f.Swap(*b.spareShell);
    std::unique_ptr<RecordedFrame> shell = std::move(b.spareShell);
    b.publishedId = b.publicationCounter;
    ++b.publicationCounter;
    b.open = 0;
    if (backend.PublishSealedFrame(shell))
        return true;
    // The backend refused. The publication is undone only if the shell is still here and its id,
    // ticket and sequence match the builder. Otherwise publishedId and ticket stay set, so a later
    // Apply can still settle the frame.
    if (shell && shell->header.publicationId == b.publishedId && shell->header.ticket == b.ticket &&
        shell->header.sequence == b.sequence && !b.open && !b.spareShell && b.frame.operations.empty()) {
        DiscardPublication(std::move(shell));
        return false;
    }
    b.Fail("PublishFrame");
    return false;
}

// Takes back a frame the backend did not accept: the shell is emptied and becomes the spare again,
// and the ticket and publication id are dropped. The builder stays marked as failed until the next
// Begin, and the sequence moves on so that the next request differs from this one.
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

// Settles a published frame from the backend's report. A publication set aside by
// HandOffPublication goes first, and the builder's own then needs another call. With neither
// pending, nothing is consumed and the result is the failure flag inverted. A report whose id,
// ticket or sequence does not match returns false and leaves the pending publication in place.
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
    // Clearing ticket and publishedId is what lets the next RequestFrame and Begin through. The
    // failed flag is rebuilt from the report, so a failure from recording does not outlive a
    // successful completion.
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

// Moves the pending publication out of the builder, so the next frame can be recorded before the
// earlier one is consumed. There is room for one: until Apply settles it, another call returns
// false. With nothing published it returns true and does nothing.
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
    // The record has already taken the old sequence, which the report must match. If the frame
    // went out with sequence 9, Apply still compares against 9 while the builder requests with 10.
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
    callerWord = 0;
    // The stream entries themselves are not wiped; readers stop at the count, so 0 hides them. The
    // lists here are cleared and not freed, which keeps their storage for the next draw.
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

// Counts list entries in use, not capacity, and the draw as it was recorded. FrameDrawTable may
// store less when it shares state, so the frame's drawBytes is an upper measure of the draw data.
std::uint64_t DrawRecord::ByteSize() const {
    return sizeof(DrawRecord) + ranges.size() * sizeof(DrawRange) +
           (constantBlocks.size() + rangeBlocks.size()) * sizeof(ConstantBlockBinding) +
           inlineConstants.size() * sizeof(InlineConstantBinding) +
           (textures.size() + rangeTextures.size()) * sizeof(DrawTextureBinding) + inlineBytes.size();
}

namespace {

// Positions and counts in the table are 32-bit, so no list may grow past this.
constexpr std::uint64_t kMaxTableEntries = 0xffffffffull;

// Compares by subtraction so that a huge n cannot overflow a sum; the first test keeps the
// subtraction from going below 0. With 0xfffffff0 entries present, 15 more fit and 16 do not.
template <class T>
bool Fits(const std::vector<T>& v, std::uint64_t n) {
    return v.size() <= kMaxTableEntries && n <= kMaxTableEntries - v.size();
}

std::uint32_t ReadableAttributes(const DrawVertexStream& s) {
    return std::min<std::uint32_t>(s.attributeCount, kMaxDrawStreamAttributes);
}

// Returns the position of the first entry appended. For an empty list that is the current end,
// which is harmless with the count of 0 stored next to it. Fits must have passed before, or the
// position could be cut to 32 bits.
template <class T>
std::uint32_t AppendAll(std::vector<T>& to, const std::vector<T>& from) {
    const auto first = std::uint32_t(to.size());
    to.insert(to.end(), from.begin(), from.end());
    return first;
}

} // namespace

namespace {

// Compares list positions, not list contents. That works because Append reuses the earlier
// position when a list is unchanged. A field added to State must be compared here, or a draw that
// differs only in it would silently take the previous draw's value.
bool SameState(const FrameDrawTable::State& a, const FrameDrawTable::State& b) {
    const DrawViewport &v = a.viewport, &w = b.viewport;
    return a.pipeline == b.pipeline && a.target == b.target && a.passLabel == b.passLabel &&
           a.callerWord == b.callerWord && a.streamCount == b.streamCount && a.firstStream == b.firstStream && a.firstBlock == b.firstBlock &&
           a.blockCount == b.blockCount && a.firstTexture == b.firstTexture && a.textureCount == b.textureCount &&
           a.index.buffer == b.index.buffer && a.index.byteOffset == b.index.byteOffset &&
           a.index.componentCount == b.index.componentCount && a.index.elementType == b.index.elementType &&
           v.x == w.x && v.y == w.y && v.width == w.width && v.height == w.height &&
           v.scissorEnabled == w.scissorEnabled && v.scissorX == w.scissorX && v.scissorY == w.scissorY &&
           v.scissorWidth == w.scissorWidth && v.scissorHeight == w.scissorHeight;
}

} // namespace

// Packs a draw into the shared lists, reusing what equals the draw directly before it. Three draws
// in a row that differ only in ranges make three records and one state; states A, B, A make three,
// since older ones are not searched. False means a list is full, and nothing has been added then.
bool FrameDrawTable::Append(const DrawRecord& d) {
    const std::uint32_t streamCount = std::min<std::uint32_t>(d.streamCount, kMaxDrawVertexStreams);
    std::uint64_t attributeCount = 0;
    for (std::uint32_t s = 0; s < streamCount; ++s)
        attributeCount += ReadableAttributes(d.streams[s]);
    const bool hasExtra = !d.rangeBlocks.empty() || !d.rangeTextures.empty() || !d.inlineConstants.empty() ||
                          !d.inlineBytes.empty() || d.blocksPerRange != 0 || d.texturesPerRange != 0;
    // Checked for the worst case, in which nothing is shared, and before the first append. A draw
    // that is refused therefore leaves no half-written lists behind.
    if (!Fits(records_, 1) || !Fits(states_, 1) || !Fits(extras_, 1) || !Fits(streams_, streamCount) ||
        !Fits(attributes_, attributeCount) || !Fits(ranges_, d.ranges.size()) ||
        !Fits(blocks_, std::uint64_t(d.constantBlocks.size()) + d.rangeBlocks.size()) ||
        !Fits(textures_, std::uint64_t(d.textures.size()) + d.rangeTextures.size()) ||
        !Fits(inlineConstants_, d.inlineConstants.size()) || !Fits(inlineBytes_, d.inlineBytes.size()))
        return false;
    // The state, its lists compared with the draw before's.
    const State* last = states_.empty() ? nullptr : &states_.back();
    State st;
    st.pipeline = d.pipeline;
    st.target = d.target;
    st.passLabel = d.passLabel;
    st.callerWord = d.callerWord;
    st.streamCount = d.streamCount;
    st.index = d.index;
    st.viewport = d.viewport;
    const std::uint32_t lastStreams = last ? std::min<std::uint32_t>(last->streamCount, kMaxDrawVertexStreams) : 0;
    const auto sameAttributes = [&](const Stream& kept, const DrawVertexStream& s) {
        // The counts are compared first, so both sides have the same number of readable attributes
        // and the comparison stays inside the kept run.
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
        st.firstStream = last->firstStream;
    } else {
        // A state names one consecutive run of streams, so a change in one stream writes them all
        // again. Attributes are still shared per stream: if only the second of two streams gets a
        // new baseOffset, two stream entries are added and no attributes.
        st.firstStream = std::uint32_t(streams_.size());
        for (std::uint32_t s = 0; s < streamCount; ++s) {
            const DrawVertexStream& in = d.streams[s];
            Stream out;
            out.buffer = in.buffer;
            out.baseOffset = in.baseOffset;
            out.stride = in.stride;
            out.extra = in.extra;
            out.attributeCount = in.attributeCount;
            out.perInstance = in.perInstance;
            // The previous draw may have had fewer streams; without the bound this would read past
            // its run.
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
    st.blockCount = std::uint32_t(d.constantBlocks.size());
    // The count must match before the contents are compared, because std::equal takes the length
    // from the new list alone and could run beyond the kept one.
    if (last && last->blockCount == st.blockCount &&
        std::equal(d.constantBlocks.begin(), d.constantBlocks.end(), blocks_.begin() + last->firstBlock,
                   SameBlockBinding))
        st.firstBlock = last->firstBlock;
    else
        st.firstBlock = AppendAll(blocks_, d.constantBlocks);
    st.textureCount = std::uint32_t(d.textures.size());
    if (last && last->textureCount == st.textureCount &&
        std::equal(d.textures.begin(), d.textures.end(), textures_.begin() + last->firstTexture,
                   SameTextureBinding))
        st.firstTexture = last->firstTexture;
    else
        st.firstTexture = AppendAll(textures_, d.textures);
    Record r;
    if (last && SameState(*last, st)) {
        r.state = std::uint32_t(states_.size() - 1);
    } else {
        r.state = std::uint32_t(states_.size());
        // This can move the states in memory and leave last dangling, so last must not be read
        // from here on.
        states_.push_back(st);
    }
    // Ranges are not compared with the previous draw; each record gets a run of its own.
    r.firstRange = AppendAll(ranges_, d.ranges);
    r.rangeCount = std::uint32_t(d.ranges.size());
    if (hasExtra) {
        Extra e;
        // Per-range blocks go into the same list as the constant blocks, and per-range textures
        // likewise, which is why the capacity check adds the two sizes.
        e.firstRangeBlock = AppendAll(blocks_, d.rangeBlocks);
        e.rangeBlockCount = std::uint32_t(d.rangeBlocks.size());
        e.blocksPerRange = d.blocksPerRange;
        e.firstRangeTexture = AppendAll(textures_, d.rangeTextures);
        e.rangeTextureCount = std::uint32_t(d.rangeTextures.size());
        e.texturesPerRange = d.texturesPerRange;
        e.firstInline = AppendAll(inlineConstants_, d.inlineConstants);
        e.inlineCount = std::uint32_t(d.inlineConstants.size());
        e.firstByte = AppendAll(inlineBytes_, d.inlineBytes);
        e.byteCount = std::uint32_t(d.inlineBytes.size());
        // Stored as position + 1, so that 0 can mean "no extra": the first extra is 1, and Read
        // subtracts 1 again.
        r.extra = std::uint32_t(extras_.size() + 1);
        extras_.push_back(e);
    }
    records_.push_back(r);
    return true;
}

// Fills a view of draw i without copying its lists. The view points into the table's storage, so
// it must not be used after a later Append or Clear. The index is not checked and must be below
// the number of records.
void FrameDrawTable::Read(std::size_t i, DrawView& v) const {
    const Record& r = records_[i];
    const State& st = states_[r.state];
    v.pipeline = st.pipeline;
    v.target = st.target;
    v.passLabel = st.passLabel;
    v.callerWord = st.callerWord;
    v.streamCount = st.streamCount;
    const std::uint32_t streams = std::min<std::uint32_t>(st.streamCount, kMaxDrawVertexStreams);
    // Entries of v.streams past the count keep whatever an earlier Read put there.
    for (std::uint32_t s = 0; s < streams; ++s) {
        const Stream& in = streams_[st.firstStream + s];
        v.streams[s] = DrawStreamView{in.buffer,         in.baseOffset,  in.stride, in.extra, in.attributeCount,
                                      in.perInstance, attributes_.data() + in.firstAttribute};
    }
    v.index = st.index;
    v.viewport = st.viewport;
    v.ranges = {ranges_.data() + r.firstRange, r.rangeCount};
    v.constantBlocks = {blocks_.data() + st.firstBlock, st.blockCount};
    v.textures = {textures_.data() + st.firstTexture, st.textureCount};
    // A view may be reused from draw to draw, so the extra fields are blanked here; otherwise a
    // plain draw would show those of the draw read before it.
    if (r.extra == 0) {
        v.rangeBlocks = {};
        v.blocksPerRange = 0;
        v.rangeTextures = {};
        v.texturesPerRange = 0;
        v.inlineConstants = {};
        v.inlineBytes = {};
        return;
    }
    const Extra& e = extras_[r.extra - 1];
    v.rangeBlocks = {blocks_.data() + e.firstRangeBlock, e.rangeBlockCount};
    v.blocksPerRange = e.blocksPerRange;
    v.rangeTextures = {textures_.data() + e.firstRangeTexture, e.rangeTextureCount};
    v.texturesPerRange = e.texturesPerRange;
    v.inlineConstants = {inlineConstants_.data() + e.firstInline, e.inlineCount};
    v.inlineBytes = {inlineBytes_.data() + e.firstByte, e.byteCount};
}

// Gives the same kind of view over a single record that is not in a table. It points into the
// record, which must stay alive and unchanged while the view is used.
DrawView::DrawView(const DrawRecord& d)
    : pipeline(d.pipeline), target(d.target), passLabel(d.passLabel), callerWord(d.callerWord),
      streamCount(d.streamCount), index(d.index),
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

// The lists refer to each other by position, so they have to be emptied together.
void FrameDrawTable::Clear() {
    records_.clear();
    states_.clear();
    extras_.clear();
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
    states_.swap(other.states_);
    extras_.swap(other.extras_);
    streams_.swap(other.streams_);
    attributes_.swap(other.attributes_);
    ranges_.swap(other.ranges_);
    blocks_.swap(other.blocks_);
    textures_.swap(other.textures_);
    inlineConstants_.swap(other.inlineConstants_);
    inlineBytes_.swap(other.inlineBytes_);
}

// Measures capacity, not size, because that is the memory still held after Clear; ClearForReuse
// uses it to decide whether to keep the table.
std::uint64_t FrameDrawTable::Footprint() const {
    return records_.capacity() * sizeof(Record) + states_.capacity() * sizeof(State) +
           extras_.capacity() * sizeof(Extra) + streams_.capacity() * sizeof(Stream) +
           attributes_.capacity() * sizeof(VertexElement) + ranges_.capacity() * sizeof(DrawRange) +
           blocks_.capacity() * sizeof(ConstantBlockBinding) + textures_.capacity() * sizeof(DrawTextureBinding) +
           inlineConstants_.capacity() * sizeof(InlineConstantBinding) + inlineBytes_.capacity();
}

// Moves the scratch draw into the frame and queues an operation for it. A draw without ranges
// counts as success but adds nothing and leaves the scratch as it is. On false the scratch is also
// left untouched and no operation is queued.
bool FrameBuilder::AppendDraw() {
    DrawRecord& d = scratchDraw;
    if (d.ranges.empty())
        return true;
    RecordedFrame& f = frame;
    // Taken before the scratch is reset below, which would make the size that of an empty record.
    const std::uint64_t bytes = d.ByteSize();
    // The last test catches 64-bit wraparound: an unsigned sum smaller than one of its parts has
    // overflowed.
    if (f.operations.size() >= kMaxFrameOperations || f.draws.size() >= 0xffffffffull || f.drawBytes + bytes < bytes)
        return false;
    const auto index = std::uint32_t(f.draws.size());
    if (!f.draws.Append(d))
        return false;
    // The scratch draw keeps its lists' storage, so steady frames allocate only in the frame's arrays.
    d.Reset();
    // Queued after the table accepted the draw, so the operation's index names a record that
    // exists.
    f.operations.PushDraw(index);
    f.drawBytes += bytes;
    return true;
}

} // namespace yq::render
