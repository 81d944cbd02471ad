#pragma once
// Fields whose every change advances the revision of each WatchedPlaces that holds
// the field's place. Code that keeps what it drew from such fields (the studio's
// kept walk of its effects list) names the objects it read (WatchedPlaces::Add) and
// then compares its one revision instead of re-reading every field: the fields are
// spread over many objects, each a cold line after a GL frame. Changes of objects
// nobody watches (a second chain being set up, the UI's objects) move no revision.
//
// A Watched<T> is read like the value it holds (a conversion, Get, ->) and written
// only through its assignment or Set, which compare the bytes and advance the
// revisions when they differ (a write of the same value, which many per-frame steps
// make, leaves them). So no writer can change the field without the revisions moving:
// a place that takes the field's address to write it does not compile.

#include "Render/FrameRecords.h"

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace yq::render {

// Advances the revision of every WatchedPlaces holding `at`: a watched field's change,
// the end of a render object, a change of its context.
void AdvanceWatchedPlaces(const void* at);

// Places (byte ranges) whose changes through watched writers advance one revision.
// The process keeps a short table of all places, scanned only by a write that
// changed a value; the owner's thread adds and clears them, and a write on another
// thread reads the table as atomics.
class WatchedPlaces {
public:
    WatchedPlaces() = default;
    WatchedPlaces(const WatchedPlaces&) = delete;
    WatchedPlaces& operator=(const WatchedPlaces&) = delete;
    ~WatchedPlaces() { Clear(); }
    // Adds the `size` bytes at `at`; false (nothing added) when the process's table
    // is full, so the owner cannot rely on the revision.
    bool Add(const void* at, std::size_t size);
    void Clear();
    std::uint64_t Revision() const { return revision_.load(std::memory_order_acquire); }

private:
    friend void AdvanceWatchedPlaces(const void* at);
    std::atomic<std::uint64_t> revision_{1};
};

// Equality by bytes: -0 over 0 or another NaN is a change. Types with padding compare
// field by field.
template <class T>
bool SameWatchedBits(const T& a, const T& b) {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
inline bool SameWatchedBits(const ViewportState& a, const ViewportState& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           std::memcmp(a.extra, b.extra, sizeof a.extra) == 0 && a.scissorWidth == b.scissorWidth &&
           a.scissorHeight == b.scissorHeight && a.set == b.set;
}

// A shared pointer is the same while it points at the same object with the same owner.
template <class U>
bool SameWatchedBits(const std::shared_ptr<U>& a, const std::shared_ptr<U>& b) {
    return a.get() == b.get() && !a.owner_before(b) && !b.owner_before(a);
}

// A list of pointers is the same while it holds the same pointers in the same order.
template <class U>
bool SameWatchedBits(const std::vector<U*>& a, const std::vector<U*>& b) {
    return a == b;
}

template <class T>
class Watched {
public:
    constexpr Watched() = default;
    constexpr Watched(const T& value) : value_(value) {} // NOLINT: reads and writes as the value
    // Copying an object that holds the field makes a new field (its owner's making
    // advances what needs advancing); assigning one writes it.
    constexpr Watched(const Watched& other) : value_(other.value_) {}
    Watched& operator=(const Watched& other) {
        Set(other.value_);
        return *this;
    }
    Watched& operator=(const T& value) {
        Set(value);
        return *this;
    }
    operator const T&() const noexcept { return value_; } // NOLINT
    const T& Get() const noexcept { return value_; }
    // The value's members; a watched pointer is read through as the pointer.
    auto operator->() const noexcept {
        if constexpr (std::is_pointer_v<T>)
            return value_;
        else
            return &value_;
    }
    // An element of a watched array, read-only.
    template <class I>
        requires requires(const T& t, I i) { t[i]; }
    decltype(auto) operator[](I i) const {
        return value_[i];
    }
    // A watched container is read through like the container.
    auto size() const noexcept
        requires requires(const T& t) { t.size(); }
    {
        return value_.size();
    }
    bool empty() const noexcept
        requires requires(const T& t) { t.empty(); }
    {
        return value_.empty();
    }
    auto begin() const noexcept
        requires requires(const T& t) { t.begin(); }
    {
        return value_.begin();
    }
    auto end() const noexcept
        requires requires(const T& t) { t.end(); }
    {
        return value_.end();
    }
    // Class values compare as themselves (numbers, enums and pointers through the
    // conversion, which keeps mixed comparisons unambiguous).
    friend bool operator==(const Watched& a, const T& b)
        requires(std::is_class_v<T> && std::equality_comparable<T>)
    {
        return a.value_ == b;
    }
    friend bool operator==(const Watched& a, const Watched& b)
        requires(std::is_class_v<T> && std::equality_comparable<T>)
    {
        return a.value_ == b.value_;
    }
    void Set(const T& value) {
        if (!SameWatchedBits(value_, value)) {
            value_ = value;
            AdvanceWatchedPlaces(this);
        }
    }

private:
    T value_{};
};

// A watched shared pointer reads like the pointer itself.
template <class U>
class Watched<std::shared_ptr<U>> {
public:
    Watched() = default;
    Watched(std::shared_ptr<U> value) : value_(std::move(value)) {} // NOLINT
    Watched(const Watched& other) : value_(other.value_) {}
    Watched& operator=(const Watched& other) {
        Set(other.value_);
        return *this;
    }
    Watched& operator=(std::shared_ptr<U> value) {
        Set(std::move(value));
        return *this;
    }
    operator const std::shared_ptr<U>&() const noexcept { return value_; } // NOLINT
    const std::shared_ptr<U>& Get() const noexcept { return value_; }
    U* get() const noexcept { return value_.get(); }
    U* operator->() const noexcept { return value_.get(); }
    U& operator*() const noexcept { return *value_; }
    explicit operator bool() const noexcept { return value_ != nullptr; }
    void Set(std::shared_ptr<U> value) {
        if (!SameWatchedBits(value_, value)) {
            value_ = std::move(value);
            AdvanceWatchedPlaces(this);
        }
    }

private:
    std::shared_ptr<U> value_;
};

} // namespace yq::render
