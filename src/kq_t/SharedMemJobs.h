#pragma once
// Shared-memory job blocks: the view layout through which the project core hands
// jobs to worker processes, the free-slot search and the release of a block.
//
// View layout (little-endian, offsets from the start of the view):
//   0   8  not used here
//   8   4  slot count (signed)          <- SharedMemJobTable starts here
//   12  4  not used here
//   16  8  next job number
//   24  72 x slot count                 job slots
// A slot's state carries the hand-over between processes: a poster writes 1 before
// and 2 after every other field; the collector writes 0 (taken) or 5 (discarded).

#include "kq_t/KqIpc.h"

#include <cstddef>
#include <cstdint>

struct SharedMemJobSlot {
    std::int64_t jobNumber;   // 0
    std::uint32_t unused8;    // 8, the worker's
    std::int32_t command;     // 12, 1 = term
    std::uint8_t unused16[8]; // 16, the worker's
    std::int32_t kind;        // 24, 0 = term, 3 = ray-tracer results
    std::int32_t state;       // 28, see the slot states
    std::int64_t postTimeUs;  // 32
    float param40;            // 40, term writes 1.0
    std::uint32_t param44;    // 44
    std::uint32_t param48;    // 48
    std::uint32_t param52;    // 52
    std::uint64_t dataOffset; // 56, from the start of the job table
    std::int64_t orderKey;    // 64, ranks free slots; the worker's to write
};
static_assert(sizeof(SharedMemJobSlot) == 72);
static_assert(offsetof(SharedMemJobSlot, state) == 28);
static_assert(offsetof(SharedMemJobSlot, postTimeUs) == 32);
static_assert(offsetof(SharedMemJobSlot, orderKey) == 64);

struct SharedMemJobTable {
    static constexpr std::int32_t kStateFilling = 1;
    static constexpr std::int32_t kStatePosted = 2;
    static constexpr std::int32_t kStateResultReady = 4;
    static constexpr std::int32_t kStateDiscarded = 5;
    static constexpr std::int32_t kStateTaken = 0;
    static constexpr std::int32_t kKindTerm = 0;
    static constexpr std::int32_t kKindRayTrace = 3;
    static constexpr std::int32_t kCommandTerm = 1;

    std::int32_t slotCount;       // view offset 8
    std::uint32_t unused12;       // view offset 12
    std::int64_t nextJobNumber;   // view offset 16
    // Slots follow at view offset 24 (table offset 16).

    static constexpr std::size_t kSlotsOffset = 16;
    static constexpr std::size_t kViewOffset = 8;

    static SharedMemJobTable* FromView(void* view) {
        return reinterpret_cast<SharedMemJobTable*>(static_cast<std::uint8_t*>(view) + kViewOffset);
    }
    // Bytes a view needs for `slots` slots and `dataBytes` of job data after them.
    static constexpr std::size_t ViewBytes(std::int32_t slots, std::size_t dataBytes) {
        return kViewOffset + kSlotsOffset + std::size_t(slots) * sizeof(SharedMemJobSlot) + dataBytes;
    }

    SharedMemJobSlot& Slot(std::int32_t i) {
        return reinterpret_cast<SharedMemJobSlot*>(reinterpret_cast<std::uint8_t*>(this) + kSlotsOffset)[i];
    }

    // Reads and writes of a slot's state, ordered against the slot's other fields
    // (the hand-over to and from the worker processes).
    static std::int32_t LoadState(SharedMemJobSlot& s);
    static void StoreState(SharedMemJobSlot& s, std::int32_t state);

    static bool IsFreeState(std::int32_t state) { return state == -1 || state == 0 || state == 5; }

    // Whole slots a view of `viewBytes` holds after the table's head; 0 when the view
    // does not even hold the head (offsets 0 to 23).
    static std::int32_t SlotsFitting(std::size_t viewBytes);

    // The slot count is written by the worker processes, so it is read once and
    // checked against the view the table lies in (`viewBytes` from the view's start,
    // the size of the mapping). False, with n = 0, when the view does not hold the
    // table's head or the count is more slots than the view holds; a count of 0 or
    // below gives true with n = 0.
    bool ReadSlotCount(std::size_t viewBytes, std::int32_t& n);

    // The free slot (state -1, 0 or 5) with the smallest order key not below
    // `bound`, the lower index among equal keys; -1 when there is none, and also
    // when the slot count does not fit the view (then no slot is read).
    std::int32_t FindFreeSlot(std::int64_t bound, std::size_t viewBytes);

    // Posts the term command into a free slot (bound 0) in the order the workers
    // rely on; the slot index, -1 when no slot is free, or kTableOutsideView when
    // the slot count does not fit the view. Nothing is written unless a slot is.
    static constexpr std::int32_t kTableOutsideView = -2;
    std::int32_t PostTermCommand(std::int64_t postTimeUs, std::size_t viewBytes);

private:
    std::int32_t SearchFreeSlot(std::int32_t n, std::int64_t bound);
};

struct SharedMemBlock {
    KqIpcHandle mapping = nullptr;
    void* view = nullptr;
    std::int32_t mutexIndex = -1; // entry of the owner's MutexSet
    std::size_t viewBytes = 0;    // size of the mapping the view shows; bounds every table access

    // Unmaps the view and closes the mapping. 0 when there was neither; else the
    // status of the last step done (close when there was a handle, else unmap),
    // 0 for success and -1 for failure. Both are null (and the size 0) afterwards in
    // every case.
    std::int32_t Release();
};
