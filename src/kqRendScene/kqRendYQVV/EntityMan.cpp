/*
 * Gives out integer ids and takes them back, each id being a slot in used_ and nextFree_, which
 * keep the same size. Free slots form a chain from freeHead_ through nextFree_ that ends in -1;
 * AllocId pops its head and ReleaseId pushes onto it.
 */
#include "kqRendScene/kqRendYQVV/EntityMan.h"

namespace YQRendVolume {

std::int32_t TIdTable::AllocId() {
    if (freeHead_ < 0) {
        if (failNextGrowth) {
            failNextGrowth = false;
            return -1;
        }
        const std::int32_t first = Capacity();
        if (first > INT32_MAX - growth_) return -1;
        try {
            used_.resize(static_cast<std::size_t>(first + growth_), 0);
            nextFree_.resize(static_cast<std::size_t>(first + growth_), -1);
        } catch (const std::bad_alloc&) {
            // If the second resize throws, used_ has already grown, so both return to the old
            // size.
            used_.resize(static_cast<std::size_t>(first));
            nextFree_.resize(static_cast<std::size_t>(first));
            return -1;
        }
        for (std::int32_t i = first; i < first + growth_; ++i)
            nextFree_[static_cast<std::size_t>(i)] = i + 1 < first + growth_ ? i + 1 : -1;
        freeHead_ = first;
    }
    const std::int32_t id = freeHead_;
    freeHead_ = nextFree_[static_cast<std::size_t>(id)];
    used_[static_cast<std::size_t>(id)] = 1;
    if (id + 1 > length_) length_ = id + 1;
    ++count_;
    return id;
}

void TIdTable::ReleaseId(std::int32_t id) {
    if (!IsUsed(id)) return;
    used_[static_cast<std::size_t>(id)] = 0;
    nextFree_[static_cast<std::size_t>(id)] = freeHead_;
    freeHead_ = id;
    // Steps down by one at most, so length_ is an upper bound: releasing 1 then 2 of ids 0 to 2
    // leaves 2.
    if (id + 1 == length_) --length_;
    --count_;
}

void TIdTable::Clear() {
    used_.clear();
    nextFree_.clear();
    freeHead_ = -1;
    length_ = 0;
    count_ = 0;
}

}  // namespace YQRendVolume
