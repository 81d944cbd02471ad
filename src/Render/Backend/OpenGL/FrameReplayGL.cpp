/*
 * Keeps the resources of OpenGL frames alive for as long as the GPU may need them, and reuses what
 * it can between frames. Reservations go through the lease table, polling turns completed fence
 * serials into released assets, and spent frames wait in a small locked stack for the next
 * recording. Render targets are captured as second framebuffers, cached by the source's address
 * and dropped by a generation sweep. Once a fence fails, a lasting flag is passed along with each
 * later reservation.
 */
#include "Render/Backend/OpenGL/FrameReplayGL.h"

#include "Core/Thread/Logging.h"
#include "Render/Backend/Common/ResourceStorage.h"
#include "Render/Backend/Common/UploadCounters.h"
#include "Render/Backend/OpenGL/BackendGL.h"

#include <algorithm>

namespace yq::render {

// FNV-1a over the key's eight bytes, lowest first. Keys made from addresses share their low
// alignment bits, and the mixing spreads them over the buckets.
std::size_t RenderFrameReplayGL::KeyHash::operator()(std::uint64_t key) const {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (key >> (8 * i)) & 0xFFu;
        h *= 0x100000001b3ull;
    }
    return std::size_t(h);
}

RenderFrameReplayGL::RenderFrameReplayGL() {
    // With one entry allowed per bucket, eight targets fit before the table has to grow.
    captured_.max_load_factor(1.0f);
    captured_.rehash(8);
}

RenderFrameReplayGL::~RenderFrameReplayGL() {
    // The mailbox is shared and can outlive this object, so it is closed before anything behind it
    // is torn down.
    mailbox_->Close();
    std::array<std::unique_ptr<RecordedFrame>, kMaxShells> shells;
    {
        std::scoped_lock lock(shellMutex_);
        if (!shellsClosed_) {
            // Set under the lock, so a frame recycled from now on is destroyed instead of stored.
            shellsClosed_ = true;
            for (std::size_t i = 0; i < shellCount_; ++i)
                shells[i] = std::move(shells_[i]);
            shellCount_ = 0;
        }
    }
    shells = {}; // destroyed outside the lock
    // One last completion pass runs while leases and fences still work. The lease table is built
    // on the fence ring and therefore closes before it.
    FinishExecution();
    leases_.Close();
    captured_.clear();
    fences_.Shutdown();
    // What a failed fence kept goes now, with the adapter.
    retiring_.Retire(UINT64_MAX);
    timing_.Release();
    uiGeometry_.clear();
}

std::unique_ptr<RecordedFrame> RenderFrameReplayGL::TakeRecycledShell() {
    std::scoped_lock lock(shellMutex_);
    if (shellCount_ == 0)
        return nullptr;
    // Slots below the count are the filled ones: with a count of 3, slot 2 is handed out and the
    // count becomes 2.
    --shellCount_;
    ++shellsTaken_;
    return std::move(shells_[shellCount_]);
}

void RenderFrameReplayGL::RecycleShell(std::unique_ptr<RecordedFrame> shell) {
    if (!shell)
        return;
    std::unique_lock lock(shellMutex_);
    if (shellsClosed_ || shellCount_ >= kMaxShells) {
        lock.unlock();
        return; // `shell` is destroyed here, outside the lock
    }
    shells_[shellCount_++] = std::move(shell);
    ++shellsRecycled_;
}

bool RenderFrameReplayGL::ShouldReport(std::string_view category, std::string_view detail, std::uint64_t n) {
    return ReportOnce(reported_, kMaxReportKeys, category, detail, n);
}

ReservationResult RenderFrameReplayGL::ReserveExecution(BackendGL* owner, const ExecutionReservation& request,
                                                        ExecutionReservation& out) {
    // Only the first caller becomes the owner; later reservations leave it unchanged.
    if (!owner_)
        owner_ = owner;
    return leases_.Reserve(request, out, lastConsumedSequence_, replayFailed_ || needsOwnerRecreation_, retiring_);
}

void RenderFrameReplayGL::Poll() {
    // The poll is the left operand, so it runs on every call, while the flag limits the error to
    // one log entry.
    if (!fences_.PollCompleted() && !replayFailed_) {
        replayFailed_ = true;
        YQ_LOG_ERROR("RenderFrameReplay: GPU fence failed; resources retained until adapter shutdown");
    }
    RenderStats* stats = owner_ ? owner_->GetRenderStatistics() : nullptr;
    {
        ScopedTimer retirement(stats ? &stats->completionRetirementMs : nullptr);
        // Retirement stops at the last completed serial, so assets of frames still in flight stay
        // held.
        retiring_.Retire(fences_.GetLastCompletedSerial());
    }
    timing_.Poll(fences_.GetLastCompletedSerial(), stats);
}

RenderFrameReplayGL::CapturedTarget& RenderFrameReplayGL::CaptureTarget(std::uint64_t key) {
    CapturedTarget& entry = captured_[key];
    // The stamp is what spares the entry in the next sweep, so it is renewed on every use, not
    // just on insertion.
    entry.generation = generation_;
    return entry;
}

RenderFrameReplayGL::CaptureResult RenderFrameReplayGL::CaptureRenderTarget(BackendGL& backend,
                                                                            RenderTargetBase* source) {
    if (!source || source->Attachments().empty() || source->Attachments().size() > 5)
        return {};
    const std::vector<AttachmentEntry>& attachments = source->Attachments();
    std::vector<ResourceHandle> textures;
    textures.reserve(attachments.size());
    for (const AttachmentEntry& a : attachments) {
        // One unsuitable attachment is enough to fall back to the source itself; this path leaves
        // no cache entry.
        if (!a.storage || a.storage->GetDescription().type != TextureType::Texture2D || a.level != 0 || a.layered ||
            a.multiview) {
            ResourceHandle self = backend.GetRenderTargetHandle(source);
            return self.IsValid() ? CaptureResult{std::move(self), source} : CaptureResult{};
        }
        textures.push_back(a.texture);
    }
    const std::uint64_t key = reinterpret_cast<std::uintptr_t>(source);
    // Must be read before the next call, which inserts the key; a failed creation needs it to know
    // whether to undo that.
    const bool added = !captured_.contains(key);
    CapturedTarget& entry = CaptureTarget(key);
    const RenderTargetDesc& want = source->GetDescription();
    if (RenderTargetBase* c = entry.storage.IsValid() ? entry.captured : nullptr) {
        const RenderTargetDesc& have = c->GetDescription();
        // An address can be reused by another target, and attachments can be replaced, so a hit
        // counts only if size, description and each attachment's storage agree. The count is
        // compared first, which keeps the loop's index in range for both lists.
        bool same = have.width == want.width && have.height == want.height &&
                    have.attachments == want.attachments && c->Attachments().size() == attachments.size();
        for (std::size_t i = 0; same && i < attachments.size(); ++i)
            same = c->Attachments()[i].storage == attachments[i].storage;
        if (same)
            return {entry.storage, c};
    }
    // Making the framebuffer binds it; the frame's bindings stay as they were.
    StateCacheGL& cache = backend.GetStateCache();
    // Both bindings come packed in one value, read framebuffer in the high half and draw
    // framebuffer in the low: 0x0000000500000007 means read 5, draw 7.
    const std::uint64_t bound = cache.GetFramebuffers();
    ResourceHandle made;
    RenderTargetBase* storage = nullptr;
    try {
        made = backend.CreateRenderTarget(want, textures, "Captured render target storage");
        storage = made.IsValid() ? backend.GetRenderTargetStorage(made) : nullptr;
    } catch (...) {
        // Bindings are restored on this path too, so an exception doesn't leave the new
        // framebuffer bound.
        cache.BindFramebuffer(kFramebufferRead, GLuint(bound >> 32));
        cache.BindFramebuffer(kFramebufferDraw, GLuint(bound & 0xFFFFFFFFu));
        throw;
    }
    cache.BindFramebuffer(kFramebufferRead, GLuint(bound >> 32));
    cache.BindFramebuffer(kFramebufferDraw, GLuint(bound & 0xFFFFFFFFu));
    if (!storage) {
        // Only an entry added by this call is removed; an older one keeps its previous storage.
        if (added)
            captured_.erase(key);
        return {};
    }
    entry.target = backend.GetRenderTargetHandle(source);
    entry.storage = made;
    entry.captured = storage;
    return {std::move(made), storage};
}

void RenderFrameReplayGL::SweepCapturedTargets() {
    // Erasing comes before the increment: an entry stamped 4 survives the sweep at generation 4,
    // then goes in the sweep at 5 unless it was captured again in between.
    std::erase_if(captured_, [this](const auto& item) { return item.second.generation != generation_; });
    ++generation_;
}

} // namespace yq::render
