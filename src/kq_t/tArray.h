#pragma once
// _tNonShrinkingBuffer: a buffer of 64-bit words that only grows, in whole steps, so
// that a steady stream of messages or file records stops allocating once the buffer
// has reached its working size. Its memory goes when the owner frees or destroys it.

#include <cstdint>
#include <memory>

class _tNonShrinkingBuffer {
public:
    static constexpr std::int64_t kDefaultStepWords = 262144;
    // Sizes from the program's own callers stay far below this; anything beyond it is
    // refused instead of being asked of the system.
    static constexpr std::int64_t kMaxWords = std::int64_t(1) << 37;

    explicit _tNonShrinkingBuffer(std::int64_t stepWords = kDefaultStepWords)
        : step_(stepWords > 0 ? stepWords : kDefaultStepWords) {}

    // Makes the buffer hold at least `bytes` bytes, keeping its contents. A size above
    // `suspiciousAbove` is reported (throttled process-wide: the pause between two
    // reports grows by a second after each). With `keepHighWater` the high-water mark
    // rises to the size. 0, or -1 when the memory cannot be had (old data kept).
    std::int32_t Upsize(std::int64_t bytes, bool keepHighWater, const char* file, int line,
                        std::int64_t suspiciousAbove);

    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(data_.get()); }
    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(data_.get()); }
    std::int64_t CapacityWords() const { return capacity_; }
    std::uint64_t CapacityBytes() const { return std::uint64_t(capacity_) * 8; }
    std::int64_t HighWaterWords() const { return highWater_; }
    void Free() {
        data_.reset();
        capacity_ = 0;
        highWater_ = 0;
    }

private:
    std::int64_t step_;
    std::int64_t capacity_ = 0;
    std::int64_t highWater_ = 0;
    std::unique_ptr<std::uint64_t[]> data_;
};
