#pragma once
// The hand-off between the thread that owns the window and the threads that want
// something of it: a bounded queue with a byte budget (BoundedQueue) and the record
// of one platform event that owns its texts (PlatformEvent).
//
// BoundedQueue refuses a push when it is closed, holds its maximum number of
// entries, or when the entry's cost exceeds what is left of the budget. Entries keep
// their storage between frames: once the queue and its reader's list have grown to a
// frame's load, pushing and taking allocate nothing.
//
// PlatformEvent copies the 128 bytes of an SDL event and the texts it points to
// (text input and editing, drops, universal links); the copy's pointers are cleared,
// so a record never refers to SDL's buffers, which SDL reuses at its next poll.
// ToEvent gives the event back with its pointers aimed at the record's own texts.

#include "Core/System/SDLPlatform.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace yq::studio {

template <class T>
class BoundedQueue {
public:
    static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

    BoundedQueue(std::size_t maxEntries, std::uint64_t budget) : maxEntries_(maxEntries), budget_(budget) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Takes the entry in either case (a refused entry is dropped).
    bool TryPush(T entry, std::uint64_t cost) {
        bool room = false;
        return TryPush(std::move(entry), cost, 0, room);
    }
    // The same; `roomAfter` tells whether a further push with `reserve` bytes of
    // budget to spare could still be taken (one lock for both questions).
    bool TryPush(T entry, std::uint64_t cost, std::uint64_t reserve, bool& roomAfter) {
        std::lock_guard lock(mutex_);
        if (closed_ || Count() >= maxEntries_ || budget_ - used_ < cost) {
            roomAfter = false;
            return false;
        }
        entries_.push_back(std::move(entry));
        costs_.push_back(cost);
        used_ += cost;
        roomAfter = Count() < maxEntries_ && budget_ - used_ >= reserve;
        return true;
    }

    // The oldest entry; false when the queue is empty.
    bool TryPop(T& out) {
        std::lock_guard lock(mutex_);
        if (head_ == entries_.size())
            return false;
        out = std::move(entries_[head_]);
        used_ -= costs_[head_];
        ++head_;
        if (head_ == entries_.size())
            Reset();
        return true;
    }

    // Moves every entry, oldest first, into `out` (emptied first) and empties the
    // queue; the two trade their storage, so neither allocates once both have grown.
    void TakeAll(std::vector<T>& out) {
        out.clear();
        std::lock_guard lock(mutex_);
        if (head_ == 0) {
            entries_.swap(out);
        } else {
            for (std::size_t i = head_; i < entries_.size(); ++i)
                out.push_back(std::move(entries_[i]));
        }
        Reset();
        used_ = 0;
    }

    // Refuses every later push; what is queued is dropped (destroyed outside the lock).
    void Close() {
        std::vector<T> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(entries_);
            Reset();
            used_ = 0;
        }
    }

    // Whether a push could still be taken with `reserve` bytes of budget to spare.
    bool HasRoom(std::uint64_t reserve) const {
        std::lock_guard lock(mutex_);
        return !closed_ && Count() < maxEntries_ && budget_ - used_ >= reserve;
    }

    std::size_t Size() const {
        std::lock_guard lock(mutex_);
        return Count();
    }
    std::uint64_t BytesInUse() const {
        std::lock_guard lock(mutex_);
        return used_;
    }
    std::uint64_t Budget() const { return budget_; }
    bool IsClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::size_t Count() const { return entries_.size() - head_; }
    void Reset() {
        entries_.clear();
        costs_.clear();
        head_ = 0;
    }

    mutable std::mutex mutex_;
    std::vector<T> entries_;
    std::vector<std::uint64_t> costs_; // beside the entries, so taking them all is a swap
    std::size_t head_ = 0;             // entries before it have been popped
    std::size_t maxEntries_;
    std::uint64_t budget_;
    std::uint64_t used_ = 0;
    bool closed_ = false;
};

// Texts of this many bytes or more (without a terminating zero within them) are not
// taken over.
inline constexpr std::size_t kMaxPlatformEventText = 65536;

struct PlatformEvent {
    sdl::Event event = sdl::MakeEvent(0);
    std::string text;   // text input and editing, drop data, the universal link
    std::string source; // drop source
    bool isUniversalLink = false;

    // Copies the event and its texts; false (the record then holds no texts) when a
    // text reaches kMaxPlatformEventText bytes.
    bool Assign(const sdl::Event& e, bool universalLink);
    // The event with its text pointers aimed at this record's texts (valid while the
    // record lives and is not changed).
    sdl::Event ToEvent() const;
    // What the record costs in a queue's byte budget: its texts' storage plus 2.
    std::uint64_t Cost() const { return text.capacity() + source.capacity() + 2; }
};

// The drop event types (their records carry two texts).
bool IsDropEventType(std::uint32_t type);

// Alt+Enter (either Alt key) and F11 (also repeated): the full-screen toggle keys.
bool IsFullScreenToggleKey(const sdl::Event& e);

// The start-up self checks of "render-report": owned texts survive their source
// buffers and a trip through a queue; the queue's count and budget limits hold.
bool RunPlatformEventCopySelfTest();
bool RunPlatformQueueSelfTest();

} // namespace yq::studio
