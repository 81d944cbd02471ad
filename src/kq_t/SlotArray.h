#pragma once
// SlotArray: the index-stable table of the older voxel modules.
//
// Elements live in numbered slots; an index handed out stays valid until its slot is
// removed, the most recently freed slot is reused first, and a bit mask tells which
// slots are in use. S is either a pointer to a pooled element or a record of at least
// 32 bits stored in place; a free slot's first 32 bits hold the index of the next free
// slot. Growth adds whole steps (512 slots unless the owner chooses another step); the
// mask grows by whole steps too, or for a step below 32 slots to just cover the slots.
//
// PooledSlotTable<T> is a SlotArray of pointers to elements of T's pool (TCont) with
// the mutex that its owners lock around their use; ReleaseAll gives every element back
// to the pool after releasing what it owns (ReleasePooledMembers(T&), when T's module
// declares one).
//
// LockedObjectList<T> is a PooledSlotTable that owns its elements: a new list is empty
// (no slots, no mask, every counter 0) with its recursive mutex ready, and its
// destructor, under that mutex, gives every live element back to the pool.
//
// No operation here takes a lock (but that destructor): each table is used by one
// thread at a time.
//
// The slots and the mask come from the array's heap (SlotArrayHeap unless the owner
// names another): a zero-filled array that delete[] frees, or null when there is no
// memory. A growth that gets no memory leaves every element where it was.

#include "kq_t/TCont.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

// Where a slot array takes its slots and its mask from.
struct SlotArrayHeap {
    template <class U>
    static U* NewZeroed(std::size_t n) {
        return new (std::nothrow) U[n]();
    }
};

template <class S, class Heap = SlotArrayHeap>
class SlotArray {
    static_assert(std::is_trivially_copyable_v<S> && sizeof(S) >= sizeof(std::int32_t),
                  "slots hold a 32-bit free link while free");

public:
    static constexpr std::uint32_t kDefaultStep = 512;

    explicit SlotArray(std::uint32_t step = kDefaultStep)
        : step_(step < 32 ? std::max<std::uint32_t>(1, step) : step / 32 * 32) {}
    SlotArray(const SlotArray&) = delete;
    SlotArray& operator=(const SlotArray&) = delete;

    // A slot now in use (with `clear`, set to the zero value), or -1 when growing failed.
    std::int32_t Add(bool clear = true) {
        if (!slots_ || freeHead_ == -1) {
            if (!Grow()) return -1;
        }
        const std::int32_t index = freeHead_;
        freeHead_ = ReadLink(index);
        mask_[std::size_t(index) / 32] |= 1u << (index % 32);
        end_ = std::max(end_, index + 1);
        ++usedCount_;
        if (clear) slots_[std::size_t(index)] = S{};
        return index;
    }

    // Frees a slot in use; nothing for a free slot or an index outside the table.
    void Remove(std::int32_t index) {
        if (!IsUsed(index)) return;
        mask_[std::size_t(index) / 32] &= ~(1u << (index % 32));
        --usedCount_;
        WriteLink(index, freeHead_);
        freeHead_ = index;
        if (end_ == index + 1) --end_;
    }

    bool IsUsed(std::int32_t index) const {
        return index >= 0 && std::uint32_t(index) < maskWordCount_ * 32 &&
               (mask_[std::size_t(index) / 32] >> (index % 32)) & 1u;
    }

    // Pointer slots: the element of a slot in use, else null. Record slots: a pointer
    // to the record of a slot in use, else null.
    auto Find(std::int32_t index) const {
        if constexpr (std::is_pointer_v<S>) {
            return IsUsed(index) ? slots_[std::size_t(index)] : S{};
        } else {
            return IsUsed(index) ? &slots_[std::size_t(index)] : static_cast<S*>(nullptr);
        }
    }

    // Direct slot access (callers keep the index below Capacity()).
    S& operator[](std::int32_t index) { return slots_[std::size_t(index)]; }
    const S& operator[](std::int32_t index) const { return slots_[std::size_t(index)]; }

    // Frees the slots and the mask: an empty table whose next Add starts at 0.
    void Clear() {
        slots_.reset();
        mask_.reset();
        capacity_ = 0;
        end_ = 0;
        maskWordCount_ = 0;
        freeHead_ = 0;
        usedCount_ = 0;
    }

    std::uint32_t Capacity() const { return capacity_; }
    std::int32_t End() const { return end_; }
    std::int32_t UsedCount() const { return usedCount_; }
    std::int32_t FreeHead() const { return freeHead_; }
    std::uint32_t MaskWordCount() const { return maskWordCount_; }
    std::uint32_t Step() const { return step_; }

private:
    std::int32_t ReadLink(std::int32_t index) const {
        std::int32_t v;
        std::memcpy(&v, &slots_[std::size_t(index)], sizeof v);
        return v;
    }
    void WriteLink(std::int32_t index, std::int32_t next) {
        // Trivially copyable slots may still have a non-trivial default constructor.
        std::memcpy(static_cast<void*>(&slots_[std::size_t(index)]), &next, sizeof next);
    }

    bool Grow() {
        // Indices are signed 32-bit: the table never grows past them.
        if (step_ > std::uint32_t(std::numeric_limits<std::int32_t>::max()) - capacity_) return false;
        const std::uint32_t newCapacity = capacity_ + step_;
        std::unique_ptr<S[]> slots(Heap::template NewZeroed<S>(newCapacity));
        if (!slots) return false;
        if (capacity_) std::memcpy(static_cast<void*>(slots.get()), slots_.get(), sizeof(S) * capacity_);
        slots_ = std::move(slots);
        capacity_ = newCapacity;

        // The mask covers whole growth steps.
        const std::uint32_t perStep = std::max<std::uint32_t>(1, step_ / 32);
        const std::uint32_t words = ((newCapacity + 31) / 32 + perStep - 1) / perStep * perStep;
        if (words > maskWordCount_) {
            std::unique_ptr<std::uint32_t[]> mask(Heap::template NewZeroed<std::uint32_t>(words));
            if (!mask) {
                // The slots stay grown but none of the new ones is free: the mask does
                // not cover them, so the next Add must grow again instead of taking one.
                // (A cleared table's free head of 0 would otherwise hand out slot 0.)
                freeHead_ = -1;
                return false;
            }
            if (maskWordCount_) std::memcpy(mask.get(), mask_.get(), sizeof(std::uint32_t) * maskWordCount_);
            mask_ = std::move(mask);
            maskWordCount_ = words;
        }
        for (std::uint32_t i = std::uint32_t(end_); i < capacity_; ++i)
            WriteLink(std::int32_t(i), i + 1 < capacity_ ? std::int32_t(i + 1) : -1);
        freeHead_ = end_;
        return true;
    }

    std::uint32_t capacity_ = 0;
    std::int32_t end_ = 0;
    std::unique_ptr<S[]> slots_;
    std::uint32_t maskWordCount_ = 0;
    std::unique_ptr<std::uint32_t[]> mask_;
    std::int32_t freeHead_ = -1;
    std::int32_t usedCount_ = 0;
    std::uint32_t step_;
};

template <class T>
class PooledSlotTable : public SlotArray<T*> {
public:
    using SlotArray<T*>::SlotArray;

    // Gives every element back to its pool (after what it owns) and empties the table.
    void ReleaseAll() {
        for (std::int32_t i = this->End() - 1; i >= 0; --i) {
            if (!this->IsUsed(i)) continue;
            T* e = (*this)[i];
            if (!e) continue;
            if constexpr (requires(T& t) { ReleasePooledMembers(t); }) ReleasePooledMembers(*e);
            if constexpr (TContThreadCached<T>::value)
                TCont::FreeCached(e);
            else
                TCont::Free(e);
            (*this)[i] = nullptr;
        }
        this->Clear();
    }

    // Owners lock it around their use of the table (recursive: registries re-enter).
    std::recursive_mutex mutex;
};

template <class T>
class LockedObjectList : public PooledSlotTable<T> {
public:
    using PooledSlotTable<T>::PooledSlotTable;
    LockedObjectList(const LockedObjectList&) = delete;
    LockedObjectList& operator=(const LockedObjectList&) = delete;
    ~LockedObjectList() {
        std::lock_guard<std::recursive_mutex> lock(this->mutex);
        this->ReleaseAll();
    }
};
