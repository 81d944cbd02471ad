/*
 * Finds free slots in a job table shared with worker processes, posts the term command into one,
 * and releases the mapping of a block. FindFreeSlot and PostTermCommand both go through
 * ReadSlotCount, which bounds the count by the view size, and then scan with that one value. A
 * slot's state is the hand-over flag: fields written before a release store are visible to whoever
 * loads the stored value with acquire.
 */
#include "kq_t/SharedMemJobs.h"

#include <atomic>
#include <limits>

std::int32_t SharedMemJobTable::LoadState(SharedMemJobSlot& s) {
    return std::atomic_ref<std::int32_t>(s.state).load(std::memory_order_acquire);
}

void SharedMemJobTable::StoreState(SharedMemJobSlot& s, std::int32_t state) {
    std::atomic_ref<std::int32_t>(s.state).store(state, std::memory_order_release);
}

std::int32_t SharedMemJobTable::SlotsFitting(std::size_t viewBytes) {
    constexpr std::size_t head = kViewOffset + kSlotsOffset;
    if (viewBytes < head) return 0;
    // A view of 200 bytes leaves 176 after the 24-byte head, room for 2 slots of 72; the partial
    // third is dropped.
    const std::size_t slots = (viewBytes - head) / sizeof(SharedMemJobSlot);
    return slots > std::size_t(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                         : std::int32_t(slots);
}

bool SharedMemJobTable::ReadSlotCount(std::size_t viewBytes, std::int32_t& n) {
    n = 0;
    if (viewBytes < kViewOffset + kSlotsOffset) return false; // not even the head is inside
    // One read: a worker may rewrite the count while it is checked and used.
    const std::int32_t count = std::atomic_ref<std::int32_t>(slotCount).load(std::memory_order_acquire);
    if (count <= 0) return true;
    if (count > SlotsFitting(viewBytes)) return false;
    n = count;
    return true;
}

std::int32_t SharedMemJobTable::SearchFreeSlot(std::int32_t n, std::int64_t bound) {
    std::int32_t best = -1;
    std::int64_t bestKey = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        SharedMemJobSlot& s = Slot(i);
        const std::int64_t k = s.orderKey;
        if (k < bound) continue;
        // An equal key does not replace the best, so free slots with keys 5, 3, 3 and bound 0 give
        // index 1.
        if (best >= 0 && !(k < bestKey)) continue;
        // The state is loaded only for a slot that would win. Finding it reserves nothing: the
        // slot stays free until someone stores another state.
        if (IsFreeState(LoadState(s))) {
            best = i;
            bestKey = k;
        }
    }
    return best;
}

std::int32_t SharedMemJobTable::FindFreeSlot(std::int64_t bound, std::size_t viewBytes) {
    std::int32_t n = 0;
    if (!ReadSlotCount(viewBytes, n)) return -1;
    return SearchFreeSlot(n, bound);
}

std::int32_t SharedMemJobTable::PostTermCommand(std::int64_t postTimeUs, std::size_t viewBytes) {
    std::int32_t n = 0;
    if (!ReadSlotCount(viewBytes, n)) return kTableOutsideView;
    // Bound 0 passes over slots with a negative order key.
    const std::int32_t i = SearchFreeSlot(n, 0);
    if (i < 0) return -1;
    SharedMemJobSlot& s = Slot(i);
    StoreState(s, kStateFilling);
    s.postTimeUs = postTimeUs;
    s.param40 = 1.0f;
    s.param44 = 0;
    s.param48 = 0;
    s.param52 = 0;
    s.jobNumber = nextJobNumber;
    nextJobNumber = nextJobNumber + 1;
    s.command = kCommandTerm;
    s.kind = kKindTerm;
    // This store must stay last: a worker that loads 2 then sees the fields filled above, while an
    // earlier store could expose a half-written job.
    StoreState(s, kStatePosted);
    return i;
}

std::int32_t SharedMemBlock::Release() {
    std::int32_t status = 0;
    if (view) {
        status = KqIpc::UnmapView(view) ? 0 : -1;
        // Cleared even after a failure, so a second call skips this step.
        view = nullptr;
    }
    if (mapping) {
        status = KqIpc::CloseHandle(mapping) ? 0 : -1;
        mapping = nullptr;
    }
    viewBytes = 0;
    return status;
}
