/*
 * Ties each frame's lifetime to a fence serial. LeaseTable::Reserve grants a lease, BeginExecution
 * attaches a serial taken from the ring, and Release inserts the fence for that serial behind the
 * frame's GL commands. Reserve also drives the cleanup: it polls the ring, which advances the last
 * completed serial, and then lets RetiringAssetLeases drop the assets held up to that serial.
 * Serial 0 and lease id 0 both mean "none" throughout. One serial at most is pending between
 * TakeSerial and InsertPending, so fences enter the ring in serial order.
 */
#include "Render/Backend/OpenGL/FrameCompletionGL.h"

#include "Render/Backend/Common/UploadCounters.h"
#include "Render/RenderStats.h"

#include <algorithm>
#include <limits>

namespace yq::render {

GLsync InsertFenceGL(RenderStats* statistics) {
    GLsync fence = nullptr;
    {
        ScopedTimer timer(statistics ? &statistics->completionFenceSyncMs : nullptr);
        fence = gl::glFenceSync ? gl::glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
    }
    if (statistics)
        ++statistics->completionFenceInsertions;
    // The flush must follow the fence so that the fence itself is submitted; PollCompleted waits
    // with no flush flag and relies on this.
    if (gl::glFlush) {
        ScopedTimer timer(statistics ? &statistics->completionFlushMs : nullptr);
        gl::glFlush();
    }
    if (statistics && gl::glFlush)
        ++statistics->completionFlushCalls;
    return fence;
}

// ---- FenceRing ----

void FenceRing::DeleteSync(GLsync sync) {
    if (!gl::glDeleteSync)
        return;
    {
        ScopedTimer timer(renderStats_ ? &renderStats_->completionDeleteSyncMs : nullptr);
        gl::glDeleteSync(sync);
    }
    ++stats_.deletions;
    if (renderStats_)
        ++renderStats_->completionFenceDeletions;
}

// Refuses while another serial is pending or the ring is full, so the later InsertPending finds a
// slot. The counter is incremented before use, making the first serial 1, and it stops at the
// maximum instead of wrapping to 0.
std::uint64_t FenceRing::TakeSerial() {
    if (shutDown_ || failed_ || pendingSerial_ != 0 || count_ >= capacity_ ||
        serialCounter_ == std::numeric_limits<std::uint64_t>::max())
        return 0;
    pendingSerial_ = ++serialCounter_;
    return pendingSerial_;
}

void FenceRing::InsertPending() {
    if (pendingSerial_ == 0 || shutDown_)
        return;
    GLsync sync = InsertFenceGL(renderStats_);
    ++stats_.insertions;
    if (gl::glFlush)
        ++stats_.flushes;
    if (count_ < capacity_) {
        // The ring wraps: with head_ 14 and three fences in flight, the next one goes to slot (14
        // + 3) % 16 = 1.
        slots_[(head_ + count_) % kSlots] = {pendingSerial_, sync};
        ++count_;
    }
    pendingSerial_ = 0;
    // A null fence can never signal, so the failure is latched and no further serial is handed
    // out.
    if (!sync)
        failed_ = true;
}

bool FenceRing::PollCompleted() {
    if (shutDown_ || failed_)
        return false;
    // Stops at the first unsignalled fence. With serials 5, 6 and 7 in flight and the first two
    // signalled, lastCompleted_ becomes 6, one fence stays, and the result is true.
    while (count_ > 0) {
        Slot& s = slots_[head_];
        if (!s.sync) {
            failed_ = true;
            return false;
        }
        GLenum r = 0;
        {
            ScopedTimer timer(renderStats_ ? &renderStats_->completionClientWaitMs : nullptr);
            // Zero timeout makes this a query that does not block.
            r = gl::glClientWaitSync(s.sync, 0, 0);
        }
        ++stats_.polls;
        if (renderStats_)
            ++renderStats_->completionNonblockingPolls;
        if (r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED) {
            DeleteSync(s.sync);
            lastCompleted_ = s.serial;
            s = {};
            head_ = (head_ + 1) % kSlots;
            --count_;
            continue;
        }
        if (r == GL_TIMEOUT_EXPIRED) {
            ++stats_.pendingPolls;
            if (renderStats_)
                ++renderStats_->completionPendingPolls;
            return true;
        }
        // Any other result, such as a failed wait, is latched; the slot keeps its sync object
        // until Shutdown deletes it.
        failed_ = true;
        return false;
    }
    return true;
}

void FenceRing::Shutdown() {
    if (shutDown_)
        return;
    // Deletes fences without waiting and leaves lastCompleted_ alone, so their serials do not
    // count as completed.
    for (std::size_t i = 0; i < count_; ++i) {
        Slot& s = slots_[(head_ + i) % kSlots];
        if (s.sync)
            DeleteSync(s.sync);
        s = {};
    }
    count_ = 0;
    shutDown_ = true;
}

// ---- RetiringAssetLeases ----

void RetiringAssetLeases::Add(std::uint64_t serial, std::vector<FrameAssetEntry>& assets) {
    if (assets.empty())
        return;
    if (serial == 0) {
        assets.clear(); // never reached the GPU: nothing can still read them
        return;
    }
    std::vector<FrameAssetEntry> spare;
    if (!spares_.empty()) {
        spare = std::move(spares_.back());
        spares_.pop_back();
    }
    // The swap moves the entries into the list and hands the frame an empty vector, with recycled
    // capacity when a spare was available.
    spare.swap(assets);
    held_ += spare.size();
    list_.push_back({serial, std::move(spare)});
}

std::size_t RetiringAssetLeases::Retire(std::uint64_t lastCompleted) {
    std::size_t released = 0;
    // Checks the whole list rather than assuming serial order: for serials 3, 5, 4 and
    // lastCompleted 4, it releases 3 and 4 and keeps 5.
    for (auto it = list_.begin(); it != list_.end();) {
        if (it->serial > lastCompleted) {
            ++it;
            continue;
        }
        held_ -= std::min<std::uint64_t>(held_, it->assets.size());
        // Clearing releases the entries but keeps the vector's capacity, which is what makes it
        // worth storing as a spare.
        it->assets.clear();
        if (spares_.size() < kMaxSpares)
            spares_.push_back(std::move(it->assets));
        it = list_.erase(it);
        ++released;
    }
    return released;
}

// ---- LeaseTable ----

std::size_t LeaseTable::GetHeldCount() const {
    return std::size_t(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.leaseId != 0; }));
}

bool LeaseTable::Holds(std::uint64_t leaseId) const {
    // Free slots carry id 0, so without this test a query for 0 would match them.
    return leaseId != 0 &&
           std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.leaseId == leaseId; });
}

std::uint64_t LeaseTable::SerialOf(std::uint64_t leaseId) const {
    for (const Slot& s : slots_)
        if (leaseId != 0 && s.leaseId == leaseId)
            return s.serial;
    return 0;
}

ReservationResult LeaseTable::Reserve(const ExecutionReservation& request, ExecutionReservation& out,
                                      std::uint64_t lastConsumedSequence, bool replayFailed,
                                      RetiringAssetLeases& retiring) {
    const auto retire = [&] { retiring.Retire(ring_.GetLastCompletedSerial()); };
    if (replayFailed)
        return ReservationResult::Unavailable;
    const std::uint64_t sequence = request.words[3];
    if (sequence <= lastConsumedSequence)
        return ReservationResult::Refused;
    if (closed_) {
        retire();
        return ReservationResult::Unavailable;
    }
    // The out record must not already carry a lease; Cancel resets one for reuse.
    if (request.words[1] == 0 || request.words[2] == 0 || sequence == 0 || out.leaseId != 0) {
        retire();
        return ReservationResult::Refused;
    }
    for (const Slot& s : slots_) {
        if (s.leaseId != 0 && s.sequence == sequence) {
            retire();
            return ReservationResult::Refused;
        }
    }
    // Leases without a serial will each need a fence slot later, so they are counted against the
    // room left in the ring.
    std::size_t withoutSerial = 0;
    Slot* free = nullptr;
    for (Slot& s : slots_) {
        if (s.leaseId == 0 && !free)
            free = &s;
        else if (s.leaseId != 0 && s.serial == 0)
            ++withoutSerial;
    }
    // Polling comes before the room calculation because it frees slots. With 15 fences left and
    // nothing pending, room is 1: a lease is granted if no other lease lacks a serial, otherwise
    // the answer is Busy.
    const bool polled = ring_.PollCompleted();
    const std::size_t room = FenceRing::kSlots - ring_.GetCount() - (ring_.GetPendingSerial() ? 1 : 0);
    if (free && leaseCounter_ < std::numeric_limits<std::uint64_t>::max() && polled && withoutSerial < room) {
        *free = {++leaseCounter_, 0, sequence};
        out.words = request.words;
        out.leaseId = free->leaseId;
        retire();
        return ReservationResult::Granted;
    }
    retire();
    return ring_.IsFailed() ? ReservationResult::Unavailable : ReservationResult::Busy;
}

void LeaseTable::Cancel(ExecutionReservation& reservation) {
    if (reservation.leaseId != 0)
        (void)Release(reservation.leaseId);
    reservation = {};
}

std::uint64_t LeaseTable::BeginExecution(std::uint64_t leaseId) {
    if (closed_ || leaseId == 0)
        return 0;
    Slot* mine = nullptr;
    for (Slot& s : slots_) {
        // An older held lease blocks this one: with 4 and 5 held, starting 5 yields 0 until 4 is
        // released.
        if (s.leaseId != 0 && s.leaseId < leaseId)
            return 0; // frames execute in lease order
        if (s.leaseId == leaseId)
            mine = &s;
    }
    if (!mine)
        return 0;
    // Repeated calls return the same serial. If TakeSerial gave 0, the field stays 0 and a later
    // call tries again.
    if (mine->serial != 0)
        return mine->serial;
    mine->serial = ring_.TakeSerial();
    return mine->serial;
}

bool LeaseTable::Release(std::uint64_t leaseId) {
    if (leaseId == 0)
        return false;
    for (Slot& s : slots_) {
        if (s.leaseId != leaseId)
            continue;
        const std::uint64_t serial = s.serial;
        // The slot is freed before the outcome is known, so the lease is gone even when false is
        // returned.
        s = {};
        // The lease never started, so no fence is needed.
        if (serial == 0)
            return true;
        if (serial != ring_.GetPendingSerial())
            return false;
        ring_.InsertPending();
        return !ring_.IsFailed();
    }
    return false;
}

void LeaseTable::Close() {
    for (Slot& s : slots_) {
        if (s.leaseId == 0)
            continue;
        // Work already started still gets its fence. InsertPending does nothing once the ring is
        // shut down, so close the table first.
        if (s.serial != 0 && s.serial == ring_.GetPendingSerial())
            ring_.InsertPending();
        s = {};
    }
    closed_ = true;
}

} // namespace yq::render
