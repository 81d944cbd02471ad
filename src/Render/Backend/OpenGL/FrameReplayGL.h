#pragma once
// RenderFrameReplayGL: the one frame replay of the OpenGL back end. It holds the
// mailbox that publication fills, the fences, leases and retiring assets that
// keep a frame's resources alive until the GPU is done with them, the recycled
// frame shells the front end records into, the render targets captured for
// frames, and the filter that reports each frame problem once.
// The mailbox and the shells may be used from the recording thread; everything
// else runs on the thread that owns the GL context.

#include "Render/Backend/Common/FrameValidation.h"
#include "Render/Backend/OpenGL/FrameCompletionGL.h"
#include "Render/FrameBuilder.h"

#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace yq::render {

class BackendGL;

class RenderFrameReplayGL final : public FrameValidationHost {
public:
    using Mailbox = FrameMailbox<RecordedFrame>;
    static constexpr std::size_t kMaxShells = 3;
    static constexpr std::size_t kMaxReportKeys = 256;

    RenderFrameReplayGL();
    ~RenderFrameReplayGL() override;
    RenderFrameReplayGL(const RenderFrameReplayGL&) = delete;
    RenderFrameReplayGL& operator=(const RenderFrameReplayGL&) = delete;

    bool IsFramePending() const { return framePending_; }
    // The most recently recycled shell (last in, first out), or null.
    std::unique_ptr<RecordedFrame> TakeRecycledShell();
    // Keeps a spent frame for reuse; beyond three (or after close) it is destroyed.
    void RecycleShell(std::unique_ptr<RecordedFrame> shell);

    // True at most once per (category, detail, n), and for at most 256 keys.
    bool ShouldReport(std::string_view category, std::string_view detail, std::uint64_t n) override;

    // Validation of a published frame (data only, before any GL call): true when
    // its picture may be drawn; operations that cannot run are marked in the skip
    // marks, which the interpreter reads. Buffer assets resolve to their storage.
    bool ValidatePublishedFrame(const RecordedFrame& frame);
    std::uint64_t BufferSize(const void* storage) const override;
    std::uint32_t OpenRegionDepth() const override { return openRegions_; }
    const std::vector<std::uint8_t>& GetSkipMarks() const { return skipMarks_; }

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
    };
    CapturedTarget& CaptureTarget(std::uint64_t key);
    void SweepCapturedTargets();
    std::size_t GetCapturedTargetCount() const { return captured_.size(); }

    const std::shared_ptr<Mailbox>& GetMailbox() const { return mailbox_; }
    FenceRing& GetFenceRing() { return fences_; }
    LeaseTable& GetLeaseTable() { return leases_; }
    RetiringAssetLeases& GetRetiringAssets() { return retiring_; }
    bool IsReplayFailed() const { return replayFailed_; }
    void SetFramePending(bool pending) { framePending_ = pending; }
    std::uint64_t GetLastConsumedSequence() const { return lastConsumedSequence_; }
    void SetLastConsumedSequence(std::uint64_t sequence) { lastConsumedSequence_ = sequence; }
    BackendGL* GetResourceOwner() const { return owner_; }

private:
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
    std::uint32_t openRegions_ = 0;
};

} // namespace yq::render
