/*
 * Takes one recorded frame at a time from lease to replay without a GPU. Reserve grants a lease,
 * Publish accepts a frame carrying that ticket, makes its resources and validates it, and Consume
 * replays it and fills the completion report. A frame with a drop reason is still replayed for its
 * resource writes but reports failure. Publish leaves the skip marks and drop reason for Consume,
 * which clears them and frees the lease. Spent frames are reset and kept as shells for TakeShell.
 */
#include "Render/Backend/Null/FrameReplayNull.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/BackendBase.h"
#include "Render/Backend/Common/ResourceStorage.h"

namespace yq::render {

namespace {

// Draws, passes and windows have nothing to draw into: those that validated run.
class HeadlessExecutor final : public FrameOperationExecutor {
public:
    bool ExecuteDraw(const RecordedFrame&, std::uint32_t) override { return true; }
    bool ExecuteFullscreenEffect(const RecordedFrame&, const FrameOperation&, RenderTargetBase*) override {
        return true;
    }
    bool ExecuteUiPass(const RecordedFrame&, const FrameOperation&) override { return true; }
};

} // namespace

bool FrameReplayNull::ShouldReport(std::string_view category, std::string_view detail, std::uint64_t n) {
    return ReportOnce(reported_, kMaxReportKeys, category, detail, n);
}

// The pointer must have come from a BufferBase, since the cast cannot check it. A missing buffer
// has size 0.
std::uint64_t FrameReplayNull::BufferSize(const void* storage) const {
    return storage ? static_cast<const BufferBase*>(storage)->GetSizeInBytes() : 0;
}

int FrameReplayNull::Reserve(const FrameRequest& data, FrameRequest& request) {
    // Sequences must rise: once 7 has been consumed, another request for 7 is stale and 8 may
    // proceed. A request that already carries a ticket is refused too, so its lease is not
    // overwritten.
    if (data.sequence <= lastConsumedSequence_ || data.frameValue == 0 || data.frameCount == 0 || request.ticket != 0)
        return FrameSource::Stale;
    if (heldLease_ != 0 || pending_)
        return FrameSource::Busy;
    // The counter stops at its maximum because wrapping would produce ticket 0, which means no
    // lease, and then repeat old tickets.
    if (leaseCounter_ == UINT64_MAX)
        return FrameSource::Unavailable;
    heldLease_ = ++leaseCounter_;
    heldSequence_ = data.sequence;
    request = data;
    // Set after the copy, which would otherwise overwrite the ticket with the one in `data`.
    request.ticket = heldLease_;
    return FrameSource::Granted;
}

// Only the current ticket frees the lease, so an outdated request cannot end a newer one. The
// request is cleared either way, which makes a second call harmless.
void FrameReplayNull::Release(FrameRequest& request) {
    if (request.ticket != 0 && request.ticket == heldLease_)
        heldLease_ = 0;
    request = FrameRequest{};
}

std::unique_ptr<RecordedFrame> FrameReplayNull::TakeShell() {
    if (shells_.empty())
        return nullptr;
    std::unique_ptr<RecordedFrame> shell = std::move(shells_.back());
    shells_.pop_back();
    return shell;
}

// Ownership moves only on success; after a false return the caller still holds the frame. The
// lease stays held after success until Consume or Release ends it.
bool FrameReplayNull::Publish(std::unique_ptr<RecordedFrame>& frame) {
    if (!frame || frame->header.publicationId == 0 || frame->header.ticket == 0 || frame->header.ticket != heldLease_)
        return false;
    RecordedFrame& f = *frame;
    if (pending_) {
        if (ShouldReport("refused", "another frame is pending", 0))
            YQ_LOG_ERROR("RenderFrameReplay: frame {} refused (another frame is pending); it is dropped",
                         f.header.frameNumber);
        // Giving up the lease here does not open the way for a new one yet: Reserve stays busy
        // while a frame is pending.
        heldLease_ = 0;
        return false;
    }
    skipMarks_.assign(f.operations.size(), 0);
    dropReason_ = f.sealFailed ? "its recording failed" : nullptr;
    // Creations run even when the recording failed, because the frame's writes may still need
    // them. They come before the asset look-up below so that it can find storage made by this same
    // frame.
    if (f.creations.CheckRecords()) {
        ResourceCreationList list;
        f.creations.MoveInto(list);
        backend_.RunFrameCreations(list);
        backend_.ProcessPendingCreations();
    } else if (!dropReason_) {
        dropReason_ = "its resource creations are invalid";
    }
    for (FrameAssetEntry& entry : f.assets.Entries())
        if (!entry.backendObject)
            entry.backendObject = LookUpFrameAssetStorage(backend_, entry);
    // Validation stands first in the condition so that it runs even when a drop reason is already
    // set; Consume uses the skip marks for dropped frames as well. The earliest reason is kept.
    if (!ValidateFrame(*this, f, skipMarks_) && !dropReason_)
        dropReason_ = "its structure does not validate";
    if (dropReason_ && ShouldReport("dropped picture", dropReason_, 0))
        YQ_LOG_WARN("RenderFrameReplay: frame {} picture dropped because {} (recording failed at {}:{}, assets {}, "
                    "uploads {}, draw bytes {}); its resource writes still run",
                    f.header.frameNumber, dropReason_, f.sealFile, f.sealLine, f.assets.Size(),
                    f.uploadBuffer.Length(), f.drawBytes);
    pending_ = std::move(frame);
    return true;
}

// The report must be empty, marked by publication id 0. A value of 0 for `a` or `b` matches any
// frame: with frameValue 5, a = 6 makes the frame stale and a = 0 does not.
bool FrameReplayNull::Consume(CompletionReport& report, std::uint64_t a, std::uint64_t b) {
    if (!pending_ || report.publicationId != 0)
        return false;
    std::unique_ptr<RecordedFrame> frame = std::move(pending_);
    report.publicationId = frame->header.publicationId;
    report.ticket = frame->header.ticket;
    report.sequence = frame->header.sequence;
    const bool stale = (a != 0 && a != frame->header.frameValue) || (b != 0 && b != frame->header.frameCount);
    const char* reason = dropReason_ ? dropReason_ : (stale ? "it is stale" : nullptr);
    if (stale && !dropReason_ && ShouldReport("dropped picture", reason, 0))
        YQ_LOG_WARN("RenderWholeFrame: frame {} picture dropped because {}; its resource writes still run",
                    frame->header.frameNumber, reason);
    HeadlessExecutor executor;
    const ReplayOperationCounts counts =
        ReplayOperations(backend_, *this, *frame, skipMarks_, reason == nullptr, openRegions_, &executor);
    executed_ += counts.executed;
    skipped_ += counts.skipped;
    // Regions the frame left open are closed here, so the log stays balanced and the next frame
    // starts at depth 0.
    for (; openRegions_ > 0; --openRegions_)
        backend_.EndRegion();
    report.success = reason == nullptr ? 1 : 0;
    skipMarks_.clear();
    dropReason_ = nullptr;
    if (heldLease_ == frame->header.ticket)
        heldLease_ = 0;
    // Taking the maximum keeps the mark that Reserve compares against from moving backwards.
    lastConsumedSequence_ = std::max(lastConsumedSequence_, frame->header.sequence);
    ++consumed_;
    // No GPU reads the frame's resources: they are released with the record's reset.
    frame->Reset();
    // The reset comes first, so stored shells hold no resources from their last frame. With three
    // already kept, this frame is destroyed on return.
    if (shells_.size() < kMaxShells)
        shells_.push_back(std::move(frame));
    return report.success != 0;
}

} // namespace yq::render
