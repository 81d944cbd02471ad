#pragma once
// RenderFrameReplayGL: the one frame replay of the OpenGL back end. It holds the
// mailbox that publication fills, the fences, leases and retiring assets that
// keep a frame's resources alive until the GPU is done with them, the recycled
// frame shells the front end records into, the render targets captured for
// frames, and the filter that reports each frame problem once.
// The mailbox and the shells may be used from the recording thread; everything
// else runs on the thread that owns the GL context.

#include "Render/Backend/Common/FrameConstants.h"
#include "Render/Backend/Common/FrameInterpreter.h"
#include "Render/Backend/Common/FrameValidation.h"
#include "Render/Backend/OpenGL/FrameCompletionGL.h"
#include "Render/Backend/OpenGL/FrameTimingGL.h"
#include "Render/FrameBuilder.h"

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yq::render {

class BackendGL;

// What the replay did, for statistics and tests.
struct FrameReplayCounters {
    std::uint64_t attempts = 0;          // frames handed to the operation loop
    std::uint64_t operationsPlanned = 0;
    std::uint64_t operationsExecuted = 0;
    std::uint64_t operationFailures = 0;
    std::uint64_t operationsSkipped = 0; // by validation, counted when the picture is drawn
    std::uint64_t droppedFrames = 0;     // consumed with their picture dropped
    std::uint64_t picturesCompleted = 0;
    std::uint64_t leasedFramesConsumed = 0;
    std::uint64_t replayedFrames = 0;    // replays of frames with at least one operation
    std::uint64_t replayedAssetLeases = 0;
    std::uint64_t publications = 0;     // frames accepted into the mailbox
    std::uint64_t refusals = 0;
    std::uint64_t uniformBufferBindings = 0;
    // Sums over the consumed frames of what their recording counted.
    std::uint64_t recordedDraws = 0;     // draws recorded (packets)
    std::uint64_t recordedRanges = 0;    // their ordered draw ranges
    std::uint64_t blockUploads = 0;      // constant blocks captured fresh
    std::uint64_t unchangedBlocks = 0;   // constant blocks reused unchanged
    std::uint64_t colorDraws = 0;        // draws whose layout has flag 0x8
    std::uint64_t depthDraws = 0;        // the other draws
    std::uint64_t instancedDraws = 0;
    std::uint64_t repeatedDraws = 0;     // draws that issued only their draw calls
    std::uint64_t drawsInRuns = 0;       // of those, draws issued together in one call (`ExecuteDrawRun`)
    std::uint64_t ownedBytes = 0;        // upload bytes of the consumed frames
    std::uint64_t logicalBlocks = 0;     // constant blocks the consumed frames stored
    std::uint64_t uiUploads = 0;         // UI meshes uploaded (a new mesh or version)
    std::uint64_t uiBufferCreations = 0; // UI cache buffers made (first use or growth)
    std::uint64_t stagedWrites = 0;      // buffer and texture writes served from the staged uploads
};

class RenderFrameReplayGL final : public FrameValidationHost, public FrameReplay {
public:
    using Mailbox = FrameMailbox<RecordedFrame>;
    static constexpr std::size_t kMaxShells = 3;
    static constexpr std::size_t kMaxReportKeys = 256;

    RenderFrameReplayGL();
    ~RenderFrameReplayGL() override;
    RenderFrameReplayGL(const RenderFrameReplayGL&) = delete;
    RenderFrameReplayGL& operator=(const RenderFrameReplayGL&) = delete;

    bool IsFramePending() const override { return framePending_; }
    // The most recently recycled shell (last in, first out), or null.
    std::unique_ptr<RecordedFrame> TakeRecycledShell();
    // Keeps a spent frame for reuse; beyond three (or after close) it is destroyed.
    void RecycleShell(std::unique_ptr<RecordedFrame> shell);

    // True at most once per (category, detail, n), and for at most 256 keys.
    bool ShouldReport(std::string_view category, std::string_view detail, std::uint64_t n) override;

    std::uint64_t BufferSize(const void* storage) const override;
    bool BufferHasNativeObject(const void* storage) const override;
    std::optional<std::uint32_t> LargestIndex(const void* buffer, std::uint64_t offset, std::uint32_t count,
                                              std::uint32_t indexSize) const override;
    std::optional<std::uint32_t> IndexBound(const void* buffer, std::uint64_t offset, std::uint32_t count,
                                              std::uint32_t indexSize) const override;
    std::uint64_t PipelineUniformCount(const void* pipeline) const override;

    // Accepts a sealed frame (true: the mailbox owns it and `frame` is empty) or
    // refuses it (false: the caller keeps it; a refusal with a reason releases its
    // lease). Runs on the GL owner thread when the frame needs resources.
    bool PublishSealedFrame(std::unique_ptr<RecordedFrame>& frame);
    // Takes the pending frame, replays it (only its resource writes when its
    // picture is dropped or it is stale against a / b), releases its lease (its
    // fence) and recycles it. `report` must come zeroed; true when a picture was drawn.
    bool ConsumeAndReplay(BackendGL& backend, CompletionReport& report, std::uint64_t a, std::uint64_t b);
    // Completion work after a consumed frame and at present: polls fences and runs
    // the one-time self-check once requested and 120 leased frames were consumed.
    void FinishExecution();
    // The record the frame fences' insertions, polls and deletions count into;
    // the back end's owner step sets it for its own duration only.
    void SetCompletionStatistics(RenderStats* statistics) { fences_.SetRenderStatistics(statistics); }
    void RequestSelfCheck() override { selfCheckRequested_ = true; }
    bool IsSelfCheckDone() const { return selfCheckDone_; }
    const FrameReplayCounters& GetCounters() const { return counters_; }
    const ConstantArena& GetConstantArena() const { return arena_; }

    // Binds a placed constant block of the current replay; false when the binding
    // does not name what was placed.
    bool BindArenaRange(BackendGL& backend, const ConstantBlockBinding& binding);
    // Runs a prepared fullscreen pass whose operation target is `target`.
    bool ExecuteFullscreenEffect(BackendGL& backend, const RecordedFrame& frame, const FrameOperation& op,
                               RenderTargetBase* target);
    // Runs a prepared UI window range by range.
    bool ExecuteUiPass(BackendGL& backend, const RecordedFrame& frame, const FrameOperation& op);
    // UI meshes kept across frames, uploaded again only when their key changes.
    struct UiBuffer {
        ResourceHandle handle;
        BufferBase* storage = nullptr;
    };
    struct UiGeometryEntry {
        std::uint64_t identity = 0;
        std::uint64_t version = 0; // 0 after a failed upload: never matches
        std::uint64_t lastUse = 0; // the preparation that last used it
        UiBuffer vertices;
        UiBuffer indices;
        std::uint32_t indexCount = 0;
        std::uint32_t vertexCount = 0;
    };
    const std::vector<UiGeometryEntry>& GetUiGeometryCache() const { return uiGeometry_; }
    // Capacity of a UI cache buffer for `bytes`: a power of two, at least 256.
    static std::uint64_t UiBufferCapacity(std::uint64_t bytes);

    // GPU timing and the profile's runs and passes of the frame being replayed
    // (written only while the back end holds a statistics record).
    GpuPassTimingGL& GetGpuTiming() { return timing_; }
    void RecordDrawTargetRun(std::uint64_t target, std::string_view name, bool hasTarget, std::uint32_t width,
                             std::uint32_t height, std::uint64_t ranges, std::uint32_t label) {
        runs_.Record(stats_, target, name, hasTarget, width, height, ranges, label);
    }
    // Draws of `ranges` ranges the back end issued into `stats`: while this
    // replay runs they are the innermost open explicit pass's; any other draw is
    // unscoped.
    void CountDraws(RenderStats* stats, std::uint64_t ranges) {
        if (stats && stats == stats_)
            passes_.CountDraws(stats, ranges);
        else if (stats)
            stats->unscopedDraws += ranges;
    }
    // Whether the replay keeps statistics (timings, runs, passes) of this frame:
    // without them the per-operation hooks and runs record nothing.
    bool KeepsStatistics() const { return stats_ != nullptr; }
    // An explicit pass of an executor, open for the scope's life.
    class PassScope {
    public:
        PassScope(RenderFrameReplayGL& replay, std::uint32_t label, std::uint64_t target, std::uint32_t width,
                  std::uint32_t height)
            : replay_(replay) {
            replay_.passes_.Open(replay_.stats_, ExplicitPassStats{label, target, width, height, -1, 0, 0, 0});
        }
        ~PassScope() { replay_.passes_.Close(replay_.stats_); }
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;

    private:
        RenderFrameReplayGL& replay_;
    };
    // Hooks of the operation loop.
    void AtOperation(const RecordedFrame& frame, std::size_t index) {
        // Most operations start no section: only the next marker can.
        if (markerCursor_ < frame.sectionMarkers.size() && frame.sectionMarkers[markerCursor_].operationIndex == index)
            passes_.Apply(stats_, frame.sectionMarkers, markerCursor_, index);
    }
    void BeforeOperation(const RecordedFrame& frame, std::uint32_t kind, std::uint32_t tableIndex);
    void AfterOperation(const RecordedFrame& frame, std::uint32_t kind, std::uint32_t tableIndex, bool ok);
    bool WriteStaged(BackendGL& backend, const FrameOperation& op, BufferBase* buffer, TextureBase* texture);

    // The scratch target of output kind n (0 to 3), or null.
    RenderTargetBase* GetScratchTarget(std::uint32_t n) const { return n < 4 ? scratch_[n].storage : nullptr; }

    // Limits of a constant table the recording left unset.
    static constexpr std::uint32_t kPassConstantBytes = 1u << 20;
    static constexpr std::uint32_t kPassConstantBlocks = 4096;
    std::uint32_t OpenRegionDepth() const override { return openRegions_; }
    const std::vector<std::uint8_t>& GetSkipMarks() const { return skipMarks_; }
    // Draws validation found to repeat the state of the draw before them.
    const RepeatedDraws& GetRepeatedDraws() const { return repeats_; }

    // Leases (the first reservation makes its back end the resource owner).
    ReservationResult ReserveExecution(BackendGL* owner, const ExecutionReservation& request,
                                       ExecutionReservation& out);
    void CancelReservation(ExecutionReservation& reservation) { leases_.Cancel(reservation); }
    // Completes signalled fences and releases the assets they protected.
    void Poll();

    // Render targets captured for frames: found or added by key, stamped with the
    // current generation; a sweep drops those not used since the last one.
    struct CapturedTarget {
        ResourceHandle target;
        ResourceHandle storage;
        std::uint64_t generation = 0;
        RenderTargetBase* captured = nullptr;
    };
    // What a frame draws into for `source`: a second framebuffer over the same
    // attachments, reused while they stay the same; the source itself when its
    // attachments are not plain 2D level-0 textures; empty for none or more
    // than five attachments, or when creation failed.
    struct CaptureResult {
        ResourceHandle handle;
        RenderTargetBase* storage = nullptr;
    };
    CaptureResult CaptureRenderTarget(BackendGL& backend, RenderTargetBase* source);
    CapturedTarget& CaptureTarget(std::uint64_t key);
    void SweepCapturedTargets();
    std::size_t GetCapturedTargetCount() const { return captured_.size(); }

    const std::shared_ptr<Mailbox>& GetMailbox() const { return mailbox_; }
    LeaseTable& GetLeaseTable() { return leases_; }
    bool IsReplayFailed() const { return replayFailed_; }
    std::size_t GetShellCount() {
        std::scoped_lock lock(shellMutex_);
        return shellCount_;
    }

    // Whether a draw whose state equals the previous draw's issues only its draw
    // calls (on unless a test compares against the full set-up of every draw).
    void SetRepeatDrawsForTest(bool on) { repeatDraws_ = on; }
    bool RepeatsDraws() const { return repeatDraws_; }
    void CountRepeatedDraw() { ++counters_.repeatedDraws; }
    void CountDrawRun(std::uint64_t n) {
        counters_.repeatedDraws += n;
        counters_.drawsInRuns += n;
    }
    // Whether a section marker of the frame still to come starts at or before
    // operation `index` (the markers up to the last visited operation are applied).
    bool SectionAtOrBefore(const RecordedFrame& frame, std::size_t index) const {
        return markerCursor_ < frame.sectionMarkers.size() && frame.sectionMarkers[markerCursor_].operationIndex <= index;
    }

private:
    // Creations, asset resolution; on the owner thread.
    void PrepareOnOwner(BackendGL& owner, RecordedFrame& frame);
    bool ResolveAsset(BackendGL& owner, FrameAssetEntry& entry);
    bool Refuse(const RecordedFrame& frame, const char* reason);
    // Runs the frame's operations under its lease's fence serial; false when the
    // frame could not start on the GPU timeline.
    bool ReplayRecording(BackendGL& backend, RecordedFrame& frame, bool drawPicture);
    // Hands a consumed frame's assets to retirement and keeps it as a shell,
    // timed into `stats` when given.
    void RecycleFrame(std::unique_ptr<RecordedFrame> frame, std::uint64_t serial, RenderStats* stats);
    // Fullscreen passes: each prepared or marked to be skipped with its reason.
    void PrepareFullscreenEffects(BackendGL& backend, RecordedFrame& frame);
    const char* PrepareFullscreenPass(BackendGL& backend, RecordedFrame& frame, const FrameOperation& op);
    bool EnsureScratch(BackendGL& backend, std::uint32_t n, std::uint32_t width, std::uint32_t height);
    // Scratch 0's colour with the pass target's depth-stencil attachment.
    bool EnsureStencilScratch(BackendGL& backend, RenderTargetBase& target);
    // UI windows: each prepared or marked to be skipped with its reason.
    void PrepareUiPasses(BackendGL& backend, RecordedFrame& frame);
    const char* PrepareUiWindow(BackendGL& backend, RecordedFrame& frame, const FrameOperation& op);
    const UiGeometryEntry* UiGeometry(BackendGL& backend, const UiWindowGeometry& mesh);
    bool UploadUiBuffer(BackendGL& backend, UiBuffer& buffer, bool index, const void* data, std::uint64_t bytes);
    // Makes a back-end resource an asset of the frame, resolved to `storage`.
    FrameAssetId Retain(RecordedFrame& frame, FrameAssetKind kind, const ResourceHandle& handle, void* storage);

    struct KeyHash {
        std::size_t operator()(std::uint64_t key) const;
    };

    FenceRing fences_;
    LeaseTable leases_{fences_};
    RetiringAssetLeases retiring_;
    std::shared_ptr<Mailbox> mailbox_ = Mailbox::Create();
    std::mutex shellMutex_;
    std::array<std::unique_ptr<RecordedFrame>, kMaxShells> shells_;
    std::size_t shellCount_ = 0;
    std::uint64_t shellsRecycled_ = 0;
    std::uint64_t shellsTaken_ = 0;
    bool shellsClosed_ = false;
    std::uint64_t lastConsumedSequence_ = 0;
    bool framePending_ = false;
    BackendGL* owner_ = nullptr;
    bool needsOwnerRecreation_ = false;
    bool replayFailed_ = false;
    std::unordered_map<std::uint64_t, CapturedTarget, KeyHash> captured_;
    std::uint64_t generation_ = 1;
    std::vector<std::uint64_t> reported_;
    std::vector<std::uint8_t> skipMarks_;
    RepeatedDraws repeats_;
    std::uint32_t openRegions_ = 0;
    const char* dropReason_ = nullptr;
    ConstantArena arena_;
    std::vector<std::span<const ConstantBlockBinding>> bindingGroups_; // reused every frame
    FrameReplayCounters counters_;
    bool selfCheckRequested_ = false;
    bool selfCheckDone_ = false;
    // Targets and geometry fullscreen passes share across frames.
    struct FullscreenScratch {
        ResourceHandle target;
        RenderTargetBase* storage = nullptr;
    };
    std::array<FullscreenScratch, 4> scratch_{};
    FullscreenScratch stencilScratch_;
    ResourceHandle triangle_;
    BufferBase* triangleStorage_ = nullptr;
    std::vector<UiGeometryEntry> uiGeometry_;
    std::uint64_t uiPreparations_ = 0;
    // Statistics of the frame being replayed.
    RenderStats* stats_ = nullptr;
    GpuPassTimingGL timing_;
    DrawTargetRuns runs_;
    PassRecorder passes_;
    std::size_t markerCursor_ = 0;
    bool staged_ = false;
    bool repeatDraws_ = true;
    std::chrono::steady_clock::time_point operationStart_{};
};

} // namespace yq::render
