#pragma once
// Entity ids of the voxel renderer: an id table whose slots hold pooled entity blocks,
// and the delayed release of removed ids. A removed id is reused only after both
// delays (frames and milliseconds) have passed, so late messages about an old entity
// never reach a new one.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace YQRendVolume {

// Id table: ids come from a free list (last released first); when the list is empty
// the table grows by 256 ids chained in ascending order.
class TIdTable {
public:
    static constexpr std::int32_t kGrowth = 256;

    // `growth`: ids added when the free list runs dry (at least 1).
    explicit TIdTable(std::int32_t growth = kGrowth) : growth_(growth > 0 ? growth : 1) {}

    // A free id, or -1 when the table cannot grow (or a test made it fail).
    std::int32_t AllocId();
    void ReleaseId(std::int32_t id);
    bool IsUsed(std::int32_t id) const noexcept {
        return id >= 0 && id < Capacity() && used_[static_cast<std::size_t>(id)] != 0;
    }
    std::int32_t Capacity() const noexcept { return static_cast<std::int32_t>(used_.size()); }
    std::int32_t Length() const noexcept { return length_; }
    std::int32_t Count() const noexcept { return count_; }
    void Clear();

    // Testing seam: the next growth fails.
    bool failNextGrowth = false;

private:
    std::vector<std::uint8_t> used_;
    std::vector<std::int32_t> nextFree_;
    std::int32_t freeHead_ = -1;
    std::int32_t length_ = 0;
    std::int32_t count_ = 0;
    std::int32_t growth_ = kGrowth;
};

// Fixed-size blocks handed out by a pool that grows by 256 blocks; blocks never move,
// so creation after warm-up allocates nothing.
template <class T>
class BlockPool {
public:
    static constexpr std::size_t kBlock = 256;

    T* Take() {
        if (free_.empty()) {
            if (failNextGrowth) {
                failNextGrowth = false;
                return nullptr;
            }
            try {
                auto block = std::make_unique<T[]>(kBlock);
                free_.reserve(free_.size() + kBlock);
                for (std::size_t i = kBlock; i-- > 0;) free_.push_back(&block[i]);
                blocks_.push_back(std::move(block));
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
        T* p = free_.back();
        free_.pop_back();
        return p;
    }
    void Give(T* p) { free_.push_back(p); }  // capacity covers every block ever made
    std::size_t BlockCount() const noexcept { return blocks_.size(); }

    bool failNextGrowth = false;

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::vector<T*> free_;
};

struct DelayedEntityRec {
    std::int32_t id = -1;
    std::int64_t timeMs = 0;
    std::int64_t frame = 0;
};

}  // namespace YQRendVolume
