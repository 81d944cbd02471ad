/*
 * Queues box requests in a mutex-guarded list that requesters fill and one take empties, so the
 * two sides may run on different threads.
 */
#include "Studio/App/VoxelInvalidation.h"

#include <mutex>

namespace yq::studio {

namespace {

// Requests of the same box merge: a script calling every frame adds nothing new.
constexpr std::size_t kMaxWaiting = 64;

std::mutex g_mutex;
std::vector<VoxelInvalidation> g_waiting;

bool SameRequest(const VoxelInvalidation& a, const VoxelInvalidation& b) {
    return a.minimum == b.minimum && a.maximum == b.maximum && a.margin == b.margin &&
           a.sourceMask == b.sourceMask && a.entityMask == b.entityMask && a.flags == b.flags && a.local == b.local;
}

} // namespace

void RequestVoxelInvalidation(const VoxelInvalidation& request) {
    std::lock_guard lock(g_mutex);
    for (const VoxelInvalidation& w : g_waiting)
        if (SameRequest(w, request))
            return;
    // At 64 waiting the oldest goes, so a 65th distinct request pushes out the first; a repeat has
    // returned above and drops nothing.
    if (g_waiting.size() >= kMaxWaiting)
        g_waiting.erase(g_waiting.begin());
    g_waiting.push_back(request);
}

std::vector<VoxelInvalidation> TakeVoxelInvalidations() {
    std::lock_guard lock(g_mutex);
    std::vector<VoxelInvalidation> out;
    // Swapping keeps the lock short and leaves the list empty, so a request taken before can be
    // queued again.
    out.swap(g_waiting);
    return out;
}

} // namespace yq::studio
