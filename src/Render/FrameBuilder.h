#pragma once
// Frames as the front end records them: the recorded frame that is sealed and
// handed to the back end, the builder that fills it with its publication state,
// and the recorder that takes a frame through request, start, recording,
// publication and the application of the back end's completion report. Frames
// circulate: sealing swaps the recorded content into a spare shell, and shells
// come back from the back end for reuse. One thread at a time; no locks.

#include "Render/Backend/Common/Backend.h"
#include "Render/Backend/Common/DrawRecord.h"
#include "Render/Backend/Common/FrameConstants.h"
#include "Render/FrameAssetTable.h"
#include "Render/FrameRecords.h"
#include "Render/ResourceCreationQueue.h"
#include "Render/TextureFootprint.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace yq::render {

// Where a frame first failed.
struct FailurePosition {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::string file;
    std::string function;
};

struct ConstantRangeKey {
    FrameAssetId buffer = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    friend bool operator==(const ConstantRangeKey&, const ConstantRangeKey&) = default;
};
std::uint64_t HashConstantRangeKey(const ConstantRangeKey& key);
struct ConstantRangeKeyHash {
    std::size_t operator()(const ConstantRangeKey& k) const { return std::size_t(HashConstantRangeKey(k)); }
};

struct ConstantRangeCache {
    ConstantRangeCache();
    // Empties the map and advances a non-zero generation.
    void Reset();
    std::int64_t index = -1;
    std::uint32_t generation = 1;
    std::unordered_map<ConstantRangeKey, std::uint64_t, ConstantRangeKeyHash> map;
};

struct FrameHeader {
    std::uint64_t publicationId = 0;
    std::uint64_t ticket = 0;
    std::uint64_t sequence = 0;
    std::uint64_t frameNumber = 0;
    std::uint64_t frameValue = 0;
    std::uint64_t frameCount = 0;
};

struct RecordedFrame {
    FrameHeader header;
    ViewportState layout;
    std::uint64_t sealFailed = 0;
    std::string sealFile;
    std::uint32_t sealLine = 0;
    std::vector<FrameSectionMarker> sectionMarkers;
    std::uint64_t droppedMarkers = 0;
    FrameAssetTable assets;
    std::vector<FullscreenPassDesc> fullscreenPasses;
    std::vector<PreparedFullscreenPass> preparedFullscreenPasses;
    std::vector<UiWindowDesc> uiWindows;
    std::vector<UiWindowDraw> uiDraws;
    std::vector<UiWindowTextureEntry> uiTextures;
    // The UI windows' geometry (a window names its entry), held until replayed.
    std::vector<std::shared_ptr<const UiWindowGeometry>> keepAlive;
    std::vector<PreparedUiWindow> preparedUiWindows;
    std::vector<PreparedFullscreenPass> preparedUiPasses;
    // Constant blocks the back end binds for the UI windows (written at publication).
    std::vector<ConstantBlockBinding> uiConstantBindings;
    ResourceCreationQueue creations;
    FrameOperationList operations;
    // The frame's draws: a Draw operation names one by index below draws.size().
    // drawBytes is what they held as recorded (`DrawRecord::ByteSize`).
    FrameDrawTable draws;
    std::uint64_t drawBytes = 0;
    // Constant blocks that draws and passes name by block id.
    FrameConstantTable constants;
    UploadBuffer uploadBuffer;
    std::uint64_t skippedOperations = 0;
    FrameRecordingCounters counters;
    ConstantRangeCache constantRanges;

    // Empties every table keeping its storage; releases held resources and
    // abandons queued reservations. The draw table alone gives its storage back
    // when it reserves more than kMaxKeptDrawBytes: one exceptional frame must not
    // pin its peak in every shell that circulates for the rest of the process.
    void ClearForReuse();
    static constexpr std::uint64_t kMaxKeptDrawBytes = 16777216;
    // ClearForReuse, then the cache, serial, layout and header back to start.
    void Reset();
    // Exchanges every member.
    void Swap(RecordedFrame& other) noexcept;
};

struct FrameRequest {
    std::uint64_t frameNumber = 0;
    std::uint64_t frameValue = 0;
    std::uint64_t frameCount = 0;
    std::uint64_t sequence = 0;
    std::uint64_t ticket = 0;
    bool HoldsTicket() const { return ticket != 0; }
};

struct PublicationRecord {
    std::uint64_t publicationId = 0;
    std::uint64_t ticket = 0;
    std::uint64_t sequence = 0;
    bool Empty() const { return publicationId == 0; }
};

struct CompletionReport {
    std::uint64_t publicationId = 0;
    std::uint64_t ticket = 0;
    std::uint64_t sequence = 0;
    std::uint8_t success = 0;
};

// The back end's side of frame hand-over.
class FrameSource {
public:
    enum Result : int { Granted = 0, Busy = 1, Stale = 2, Unavailable = 3 };
    virtual ~FrameSource() = default;
    // Grants a ticket into `request` (which receives the request data) or says why not.
    virtual int SubmitRequest(const FrameRequest& data, FrameRequest& request) = 0;
    // Frees the ticket the request holds and zeroes it.
    virtual void ReleaseRequest(FrameRequest& request) = 0;
    virtual std::unique_ptr<RecordedFrame> TakeShell() = 0;
};

class FrameCompletion {
public:
    virtual ~FrameCompletion() = default;
    // Replays the published frame and fills the report; true when one was consumed.
    virtual bool ConsumePublishedFrame(CompletionReport& report, std::uint64_t a, std::uint64_t b) = 0;
};

class FramePublisher {
public:
    virtual ~FramePublisher() = default;
    // Takes the sealed frame (true) or leaves it with the caller, possibly moved out.
    virtual bool PublishSealedFrame(std::unique_ptr<RecordedFrame>& frame) = 0;
};

struct FrameBuilder {
    RecordedFrame frame;
    std::unique_ptr<RecordedFrame> spareShell;
    std::uint64_t ticket = 0;
    std::uint64_t sequence = 1;
    std::uint64_t publicationCounter = 1;
    std::uint64_t publishedId = 0;
    std::uint8_t open = 0;
    std::uint8_t failed = 0;
    std::uint8_t deferred = 0;
    FailurePosition failure;
    // The draw recording's scratch bytes; they stay with the builder.
    std::vector<std::uint8_t> scratch;
    // The draw being captured; a committed draw is copied into the frame's table.
    DrawRecord scratchDraw;
    // Stamp of the next frame's constant table (never 0).
    std::uint32_t constantStamp = 1;

    // Opens the builder for a granted request; the request is zeroed.
    bool Begin(FrameRequest& request);
    // Records the first failure of the frame.
    void Fail(const char* function, const char* file = "", std::uint32_t line = 0);
    // The position is the caller's (file and line of the recording code).
    void FailHere(const char* function, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        Fail(function, file, line);
    }
    // Appends an operation (never a draw) with its optional payload: 16-byte
    // aligned for buffer and texture writes, unaligned otherwise. Buffer writes and
    // copies drop the cached constant ranges they overlap. False changes nothing.
    bool AppendOperation(FrameOperation op, const void* payload = nullptr, std::uint64_t payloadBytes = 0);
    // Reserves a handle with the factory and queues its creation; empty when the
    // builder is not open, the frame failed, or the record is refused.
    ResourceHandle RecordCreate(ResourceFactory& factory, CreationRecord record);
    // Copies the scratch draw into the frame with its draw operation; a draw
    // without ranges adds nothing (true). False when the frame cannot take it.
    bool AppendDraw();
    // True while the builder takes recordings: open, not failed, and the frame it
    // holds is the one its ticket was granted for (a shell swapped in from another
    // grant, or one without a ticket, takes none).
    bool IsRecording() const { return open && !failed && frame.header.ticket != 0 && frame.header.ticket == ticket; }
};

// Bytes a frame's constant table may hold, and blocks.
inline constexpr std::uint32_t kFrameConstantBytes = 64u << 20;
inline constexpr std::uint32_t kFrameConstantBlocks = 1u << 20;

struct RenderTargetView;

// Where the draw recording gets the resources a draw names by key.
class DrawResourceProvider {
public:
    virtual ~DrawResourceProvider() = default;
    virtual ResourceHandle GetBuffer(const ResourceRef& key) = 0;
    virtual ResourceHandle GetTexture(const ResourceRef& key) = 0;
    virtual ResourceHandle GetSampler(const ResourceRef& key) = 0;
    // The shared pipeline object of a pipeline handle, or null.
    virtual std::shared_ptr<void> GetPipeline(const ResourceHandle& pipeline) = 0;
    // The constants and blocks of a created pipeline, or null.
    virtual std::shared_ptr<const PipelineConstantLayout> GetConstantLayout(const ResourceHandle& pipeline) = 0;
};

class ShaderConstantProvider;
struct DirectConstantValues;
struct DirectIndexMapCache;
struct ObjectConstantBatch;

class FrameRecorder;

// Leases the draw recording's resources into the active frame's asset table,
// asking the provider only for what the frame has not leased yet.
class AssetLeaseAdapter {
public:
    static constexpr std::uint64_t kCapacity = 262144;
    AssetLeaseAdapter(FrameRecorder& recorder, DrawResourceProvider& provider) : recorder_(recorder), provider_(provider) {}
    FrameBuilder& Builder();
    FrameAssetId Target(const RenderTargetView& view);
    FrameAssetId Sampler(const ResourceRef& key);
    FrameAssetId Texture(const ResourceRef& key);
    FrameAssetId Buffer(const ResourceRef& key);
    // Resolves the handle into `object` (replacing what it held); the handle's id
    // when an object resulted, else 0.
    FrameAssetId Pipeline(const ResourceHandle& pipeline, std::shared_ptr<void>& object);
    // Leases the pipeline and gives its constant layout; 0 (layout null) when the
    // pipeline has no object or no layout.
    FrameAssetId Pipeline(const ResourceHandle& pipeline, std::shared_ptr<const PipelineConstantLayout>& layout);
    FrameRecorder& Recorder() { return recorder_; }
    std::uint64_t Capacity() const { return kCapacity; }

private:
    FrameAssetId Lease(FrameAssetKind kind, const ResourceRef& key);
    FrameRecorder& recorder_;
    DrawResourceProvider& provider_;
};

// Logs "RenderFrameRecording: {} skipped: {}; the rest of the frame is kept" once
// per distinct operation and reason.
void ReportSkippedRecording(const char* operation, const char* reason, const char* detail = nullptr);

// The calling thread's render-phase marker, which every draw it records carries
// (other threads keep their own). SetRenderPhase keeps the marker in `saved` and sets
// `value`; RestoreRenderPhase puts a kept value back, on every way out of the scope
// that changed it.
void SetRenderPhase(std::int32_t& saved, std::int32_t value);
void RestoreRenderPhase(std::int32_t saved);
std::int32_t GetRenderPhase();

class FrameRecorder {
public:
    FrameRecorder();
    ~FrameRecorder();
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    FrameRecorder& GetActive();
    bool IsOpen() const { return builder_->open != 0; }
    bool RequestFrame(FrameSource& source, std::uint64_t number, std::uint64_t value, std::uint64_t count);
    bool IsRequestDeferred() const;
    void CancelRequest(FrameSource& source);
    bool StartFrame(std::uint64_t number, std::uint64_t value, std::uint64_t count);
    void FailFrame();
    bool PublishFrame(FramePublisher& backend);
    bool Apply(FrameCompletion& completion, std::uint64_t a, std::uint64_t b);
    bool HandOffPublication();
    void DropFallback() { fallback_.reset(); }
    void Shutdown();

    // ---- recording (call on GetActive()) ---------------------------------------
    // Each returns true when the operation was recorded. A bad argument refuses it
    // without trace; a full asset table or upload budget skips it (leases undone,
    // counted, warned once); a frame that cannot take it fails as a whole.
    bool CanAppend();
    bool Append(const FrameOperation& op);
    bool BlitTarget(const RenderTargetView* source, const RecordRect& sourceRect, const RenderTargetView* dest,
                    const RecordRect& destRect, std::uint64_t mask);
    bool ClearTarget(const RenderTargetView* target, std::uint64_t requestedMask, const ClearValue* values,
                     std::uint64_t defaultTargetMask);
    bool CopyBuffer(const ResourceHandle& source, const BufferDesc& sourceDesc, std::uint64_t sourceOffset,
                    const ResourceHandle& dest, const BufferDesc& destDesc, std::uint64_t destOffset,
                    std::uint64_t size);
    bool WriteBuffer(const ResourceHandle& buffer, const BufferDesc& desc, std::uint64_t offset, const void* data,
                     std::uint64_t size, std::uint32_t writeFlags);
    bool WriteTexture(const ResourceHandle& texture, const TextureDesc& desc, const TextureUploadRegion& region,
                      PixelFormat dataFormat, const void* data, std::uint32_t writeFlags);
    // Regenerates the texture's levels from level 0 when the frame replays.
    bool GenerateMipmaps(const ResourceHandle& texture);
    // kind: DebugRegionBegin, DebugRegionEnd or DebugMarker.
    bool DebugRegion(FrameOperationKind kind, const char* name);
    bool RecordFullscreenPass(const FullscreenPassDesc& desc);
    bool RecordUiWindow(const UiWindowDesc& desc, std::span<const UiWindowDraw> draws,
                        std::span<const UiWindowTextureEntry> textures,
                        std::shared_ptr<const UiWindowGeometry> geometry);
    void MarkSection(FrameSectionMarker marker);
    // Draws through the draw recording (FrameDrawRecording.h): false when no
    // frame is open. With `outputClass` set, the draw's tag is 2 while the current
    // target has no Color0 attachment, else 1; without it 0. `callerWord` is kept
    // unchanged in the recorded draw.
    bool RecordDraw(DrawResourceProvider& provider, const ResourceHandle& pipeline, ShaderConstantProvider* constants,
                    const VertexStreamBinding* index, std::span<const VertexStreamBinding* const> streams,
                    std::span<const DrawRange> ranges, bool outputClass, bool statistics = true,
                    std::span<const ObjectConstants> perRange = {}, std::uint64_t callerWord = 0);
    bool RecordObjectConstants(DrawResourceProvider& provider, const ResourceHandle& pipeline,
                               ShaderConstantProvider* constants, ObjectConstants& out,
                               const DirectConstantValues* direct = nullptr, DirectIndexMapCache* cache = nullptr);
    // The batched object-constant path: prepare once per pipeline and frame, then
    // capture each object through the batch.
    bool RecordDrawBatch(DrawResourceProvider& provider, const ResourceHandle& pipeline,
                         ShaderConstantProvider* constants, const DirectConstantValues& direct,
                         DirectIndexMapCache* cache, ObjectConstantBatch& batch);
    bool RecordBatchedObjectConstants(DrawResourceProvider& provider, ObjectConstantBatch& batch,
                                      ShaderConstantProvider* constants, const DirectConstantValues& direct,
                                      ObjectConstants& out);
    FrameAssetId LeasePassPipeline(const ResourceHandle& pipeline);
    FrameAssetId LeasePassTexture(const ResourceHandle& texture);
    FrameAssetId LeasePassTarget(const RenderTargetView& target);
    bool SkipOperation(std::size_t assetCountBefore, const char* operation, const char* reason);

    // Null for the default target, which then has `defaultTargetMask`.
    bool SetTarget(const RenderTargetView* target, std::uint64_t defaultTargetMask);
    void SetViewport(const ViewportState& v);
    const ViewportState& Viewport() const { return viewport_; }
    const ResourceHandle& Target() const { return target_; }
    // The current target's view key (its lease in the asset table).
    const void* TargetKey() const { return targetKey_; }
    // The revision the current target's view noted (0 for the default target).
    std::uint64_t TargetRevision() const { return targetRevision_; }
    std::uint64_t AttachmentMask() const { return attachmentMask_; }
    std::uint32_t TargetWidth() const { return targetWidth_; }
    std::uint32_t TargetHeight() const { return targetHeight_; }

    FrameBuilder& Builder() { return *builder_; }
    const FrameBuilder& Builder() const { return *builder_; }
    bool HasFallback() const { return fallback_ != nullptr; }
    const PublicationRecord* Publication() const { return publication_.get(); }

private:
    void DiscardPublication(std::unique_ptr<RecordedFrame> shell);
    void CopyTargetStateTo(FrameRecorder& other) const;
    FrameAssetId LeasePass(FrameAssetKind kind, const ResourceHandle& handle, const void* viewKey,
                           std::uint64_t expectedRevision = 0);

    ViewportState viewport_;
    ResourceHandle target_;
    const void* targetKey_ = nullptr;
    std::uint64_t targetRevision_ = 0;
    std::uint64_t attachmentMask_ = 0;
    std::uint32_t targetWidth_ = 0;
    std::uint32_t targetHeight_ = 0;
    std::unique_ptr<FrameBuilder> builder_;
    std::unique_ptr<FrameRecorder> fallback_;
    std::unique_ptr<FrameRequest> request_;
    std::unique_ptr<PublicationRecord> publication_;
};

} // namespace yq::render
