#pragma once
// What keeps a replayed frame's resources alive until the GPU is done with them:
// a ring of GL fences completed strictly in order (FenceRing), two execution
// leases that frames are recorded and replayed under (LeaseTable), and the asset
// entries of consumed frames, released once their fence has signalled
// (RetiringAssetLeases). A fence failure keeps everything until shutdown.
// Frames travel from publication to consumption through the FrameMailbox.
// Everything but FrameMailbox::Push runs on the GL owner thread.

#include "Render/Backend/OpenGL/GLLoader.h"
#include "Render/FrameAssetTable.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace yq::render {

struct RenderStats;

// glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) followed by glFlush; with a
// statistics record both calls are counted ("Completion fence insertions",
// "Completion glFlush calls") and timed. Null when no fence was made.
GLsync InsertFenceGL(RenderStats* statistics);

struct FenceStatistics {
    std::uint64_t insertions = 0;
    std::uint64_t flushes = 0;
    std::uint64_t polls = 0;
    std::uint64_t pendingPolls = 0;
    std::uint64_t deletions = 0;
};

class FenceRing {
public:
    static constexpr std::size_t kSlots = 16;

    // At most `capacity` fences (1 to kSlots) in flight.
    explicit FenceRing(std::size_t capacity = kSlots) : capacity_(std::clamp<std::size_t>(capacity, 1, kSlots)) {}
    ~FenceRing() { Shutdown(); }
    FenceRing(const FenceRing&) = delete;
    FenceRing& operator=(const FenceRing&) = delete;

    // Inserts the fence of the pending serial (glFenceSync, then glFlush).
    void InsertPending();
    // Deletes the signalled fences from the oldest on; false when shut down or failed.
    bool PollCompleted();
    void Shutdown();
    // A new serial for a lease, when one may be handed out (0 otherwise).
    std::uint64_t TakeSerial();

    std::size_t GetCount() const { return count_; }
    std::uint64_t GetPendingSerial() const { return pendingSerial_; }
    std::uint64_t GetLastCompletedSerial() const { return lastCompleted_; }
    bool IsFailed() const { return failed_; }
    bool IsShutDown() const { return shutDown_; }
    const FenceStatistics& GetStatistics() const { return stats_; }
    std::size_t GetCapacity() const { return capacity_; }
    // The renderer's statistics record that fence calls are also counted and
    // timed into (the "Completion ..." values); null while statistics are off.
    void SetRenderStatistics(RenderStats* statistics) { renderStats_ = statistics; }

private:
    struct Slot {
        std::uint64_t serial = 0;
        GLsync sync = nullptr;
    };
    void DeleteSync(GLsync sync);

    std::array<Slot, kSlots> slots_{};
    std::size_t capacity_ = kSlots;
    RenderStats* renderStats_ = nullptr;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::uint64_t serialCounter_ = 0;
    std::uint64_t pendingSerial_ = 0;
    std::uint64_t lastCompleted_ = 0;
    bool failed_ = false;
    bool shutDown_ = false;
    FenceStatistics stats_;
};

// Exchanged with the front end: four words of the caller (the second and third
// non-zero, the fourth the frame sequence, increasing), then the lease id.
struct ExecutionReservation {
    std::array<std::uint64_t, 4> words{};
    std::uint64_t leaseId = 0;
};

enum class ReservationResult : std::uint32_t { Granted = 0, Busy = 1, Refused = 2, Unavailable = 3 };

class RetiringAssetLeases {
public:
    static constexpr std::size_t kMaxSpares = 4;
    // Keeps a consumed frame's assets until its fence signals; a frame that never
    // started on the GPU (serial 0) releases them at once. The frame keeps
    // reusable storage.
    void Add(std::uint64_t serial, std::vector<FrameAssetEntry>& assets);
    // Releases the entries of every serial up to the last completed one; the
    // number of list elements released.
    std::size_t Retire(std::uint64_t lastCompleted);
    std::uint64_t GetHeldCount() const { return held_; }
    std::size_t GetSpareCount() const { return spares_.size(); }

private:
    struct Entry {
        std::uint64_t serial;
        std::vector<FrameAssetEntry> assets;
    };
    std::list<Entry> list_;
    std::vector<std::vector<FrameAssetEntry>> spares_;
    std::uint64_t held_ = 0;
};

class LeaseTable {
public:
    explicit LeaseTable(FenceRing& ring) : ring_(ring) {}

    // A lease for the frame of `request`; the lease id lands in `out`.
    ReservationResult Reserve(const ExecutionReservation& request, ExecutionReservation& out,
                              std::uint64_t lastConsumedSequence, bool replayFailed, RetiringAssetLeases& retiring);
    // Releases a reservation's lease and clears the record.
    void Cancel(ExecutionReservation& reservation);
    // The lease's fence serial (given on first call), or 0 when it cannot start.
    std::uint64_t BeginExecution(std::uint64_t leaseId);
    // Releases a lease, inserting the fence of its serial; false for an unknown
    // lease, a serial that is not the pending one, or a fence failure.
    bool Release(std::uint64_t leaseId);
    void Close();
    bool IsClosed() const { return closed_; }
    std::size_t GetHeldCount() const;
    bool Holds(std::uint64_t leaseId) const;
    // The fence serial attached to a held lease (0 when none or not held).
    std::uint64_t SerialOf(std::uint64_t leaseId) const;

private:
    struct Slot {
        std::uint64_t leaseId = 0;
        std::uint64_t serial = 0;
        std::uint64_t sequence = 0;
    };
    FenceRing& ring_;
    std::array<Slot, 2> slots_{};
    std::uint64_t leaseCounter_ = 0;
    bool closed_ = false;
};

// Hands sealed frames from publication to consumption: at most two frames
// queued or taken and not yet given back.
template <class Frame>
class FrameMailbox : public std::enable_shared_from_this<FrameMailbox<Frame>> {
public:
    enum PushResult : std::uint32_t { Pushed = 0, Busy = 1, NoFrame = 3, Closed = 4 };

    class MailboxTicket {
    public:
        MailboxTicket() = default;
        MailboxTicket(std::shared_ptr<FrameMailbox> box, std::unique_ptr<Frame> frame, std::uint64_t size)
            : box_(std::move(box)), frame_(std::move(frame)), size_(size) {}
        MailboxTicket(MailboxTicket&&) noexcept = default;
        MailboxTicket& operator=(MailboxTicket&& other) noexcept {
            if (this != &other) {
                Return();
                box_ = std::move(other.box_);
                frame_ = std::move(other.frame_);
                size_ = std::exchange(other.size_, 0);
            }
            return *this;
        }
        ~MailboxTicket() { Return(); }
        Frame* Get() const { return frame_.get(); }
        bool Empty() const { return !frame_; }
        // Gives the frame's place back to the mailbox and hands the frame out.
        std::unique_ptr<Frame> Return() {
            if (!box_)
                return nullptr;
            std::unique_ptr<Frame> frame = std::move(frame_);
            std::shared_ptr<FrameMailbox> box = std::move(box_);
            {
                std::scoped_lock lock(box->mutex_);
                box->bytesInFlight_ -= std::min(box->bytesInFlight_, size_);
                if (box->outstanding_ > 0)
                    --box->outstanding_;
            }
            size_ = 0;
            return frame;
        }

    private:
        std::shared_ptr<FrameMailbox> box_;
        std::unique_ptr<Frame> frame_;
        std::uint64_t size_ = 0;
    };

    static std::shared_ptr<FrameMailbox> Create() { return std::shared_ptr<FrameMailbox>(new FrameMailbox()); }

    // The frame stays with the caller unless it was pushed.
    PushResult Push(std::unique_ptr<Frame>& frame, std::uint64_t size) {
        if (!frame)
            return NoFrame;
        std::scoped_lock lock(mutex_);
        if (closed_)
            return Closed;
        if (outstanding_ >= 2)
            return Busy;
        Slot& s = slots_[(head_ + queued_) % 2];
        s.frame = std::move(frame);
        s.size = size;
        ++queued_;
        ++outstanding_;
        ++published_;
        bytesInFlight_ += size;
        peakBytes_ = std::max(peakBytes_, bytesInFlight_);
        peakOutstanding_ = std::max(peakOutstanding_, outstanding_);
        return Pushed;
    }

    MailboxTicket Take() {
        std::unique_ptr<Frame> frame;
        std::uint64_t size = 0;
        {
            std::scoped_lock lock(mutex_);
            if (closed_ || queued_ == 0)
                return {};
            Slot& s = slots_[head_];
            frame = std::move(s.frame);
            size = std::exchange(s.size, 0);
            head_ ^= 1u;
            --queued_;
            ++taken_;
        }
        return MailboxTicket(this->shared_from_this(), std::move(frame), size);
    }

    // Closes the mailbox and destroys the frames still queued; a taken frame
    // keeps its place until its ticket gives it back.
    void Close() {
        std::vector<std::unique_ptr<Frame>> dropped;
        std::uint64_t bytes = 0;
        {
            std::scoped_lock lock(mutex_);
            if (closed_)
                return;
            closed_ = true;
            while (queued_ > 0) {
                Slot& s = slots_[head_];
                bytes += std::exchange(s.size, 0);
                dropped.push_back(std::move(s.frame));
                head_ ^= 1u;
                --queued_;
            }
        }
        const std::uint64_t count = dropped.size();
        dropped.clear(); // frames are destroyed outside the lock
        std::scoped_lock lock(mutex_);
        bytesInFlight_ -= std::min(bytesInFlight_, bytes);
        outstanding_ -= std::min(outstanding_, count);
    }

    struct Statistics {
        std::uint64_t bytesInFlight, peakBytes, published, taken, queued, outstanding, peakOutstanding;
        bool closed;
    };
    Statistics GetStatistics() const {
        std::scoped_lock lock(mutex_);
        return {bytesInFlight_, peakBytes_, published_, taken_, queued_, outstanding_, peakOutstanding_, closed_};
    }

private:
    FrameMailbox() = default;
    struct Slot {
        std::unique_ptr<Frame> frame;
        std::uint64_t size = 0;
    };
    mutable std::mutex mutex_;
    std::array<Slot, 2> slots_;
    std::uint64_t bytesInFlight_ = 0, peakBytes_ = 0, published_ = 0, taken_ = 0;
    std::uint64_t head_ = 0, queued_ = 0, outstanding_ = 0, peakOutstanding_ = 0;
    bool closed_ = false;
};

} // namespace yq::render
