#include "kq_t/SharedMemJobs.h"

#include <atomic>

std::int32_t SharedMemJobTable::LoadState(SharedMemJobSlot& s) {
    return std::atomic_ref<std::int32_t>(s.state).load(std::memory_order_acquire);
}

void SharedMemJobTable::StoreState(SharedMemJobSlot& s, std::int32_t state) {
    std::atomic_ref<std::int32_t>(s.state).store(state, std::memory_order_release);
}

std::int32_t SharedMemJobTable::FindFreeSlot(std::int64_t bound) {
    const std::int32_t n = slotCount;
    if (n <= 0) return -1;
    std::int32_t best = -1;
    std::int64_t bestKey = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        SharedMemJobSlot& s = Slot(i);
        const std::int64_t k = s.orderKey;
        if (k < bound) continue;
        if (best >= 0 && !(k < bestKey)) continue;
        if (IsFreeState(LoadState(s))) {
            best = i;
            bestKey = k;
        }
    }
    return best;
}

std::int32_t SharedMemJobTable::PostTermCommand(std::int64_t postTimeUs) {
    const std::int32_t i = FindFreeSlot(0);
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
    StoreState(s, kStatePosted);
    return i;
}

std::int32_t SharedMemBlock::Release() {
    std::int32_t status = 0;
    if (view) {
        status = KqIpc::UnmapView(view) ? 0 : -1;
        view = nullptr;
    }
    if (mapping) {
        status = KqIpc::CloseHandle(mapping) ? 0 : -1;
        mapping = nullptr;
    }
    return status;
}
