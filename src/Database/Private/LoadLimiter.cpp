/*
 * Counts page references, loads pages on demand and sweeps a circular list of loaded pages to
 * bring memory back under the preferred load. A first Acquire measures the page and hands it to
 * AddPage, which adds its figures to the totals, sweeps, then links it. The last Release of a
 * dirty page measures it again and may sweep too. Each handle stores the figures it contributed,
 * so that eviction and removal subtract the same amounts. Ring links and plain counters change
 * under the limiter mutex, while the load totals are atomic because Release adjusts them under the
 * page mutex alone.
 */
#include "Database/Private/LoadLimiter.h"

#include "Core/Thread/AppTime.h"
#include "Core/Thread/Logging.h"

#include <algorithm>

namespace yq::database {
namespace {

// One warning interval for the whole process: a limiter that cannot reach its
// preferred load must not flood the log.
std::mutex g_warnMutex;
double g_lastWarning = -1.0; // app time of the last warning, < 0 before the first
std::uint64_t g_warnIntervalMs = 10;

// The count must already include this sample: shortest starts at 0, so only count == 1 lets the
// first time replace it.
void RecordTime(std::uint64_t t, std::uint64_t count, std::uint64_t& shortest, std::uint64_t& longest,
                std::uint64_t& total) {
    if (count == 1 || t < shortest) shortest = t;
    if (t > longest) longest = t;
    total += t;
}

} // namespace

std::uint64_t LoadLimiter::GetWarningIntervalMs() {
    std::lock_guard lock(g_warnMutex);
    return g_warnIntervalMs;
}

void LoadLimiter::ResetWarningInterval() {
    std::lock_guard lock(g_warnMutex);
    g_lastWarning = -1.0;
    g_warnIntervalMs = 10;
}

// fetch_add returns the total before the addition; adding bytes again gives the total this call
// produced, so the peak also catches a height that another thread lowers right away.
void LoadLimiter::AddLoad(std::uint64_t bytes) {
    const std::uint64_t now = currentLoad.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    RaisePeak(peakLoad, now);
}

void LoadLimiter::AddAccessor() {
    const std::uint64_t now = currentAccessors.fetch_add(1, std::memory_order_relaxed) + 1;
    RaisePeak(peakAccessors, now);
}

std::uint64_t LoadLimiter::GetLoadedPageCount() const {
    std::lock_guard lock(mutex);
    return loadedPageCount;
}

void LoadLimiter::AddFigures(std::uint64_t load, std::uint64_t bt, std::uint64_t elm) {
    if (load) AddLoad(load);
    if (bt) RaisePeak(peakBtBytes, currentBtBytes.fetch_add(bt, std::memory_order_relaxed) + bt);
    if (elm) RaisePeak(peakElmBytes, currentElmBytes.fetch_add(elm, std::memory_order_relaxed) + elm);
}

// Callers pass the figures stored in the handle, not fresh ones: these are unsigned totals, and
// taking off more than was added would wrap them.
void LoadLimiter::SubFigures(std::uint64_t load, std::uint64_t bt, std::uint64_t elm) {
    currentLoad.fetch_sub(load, std::memory_order_relaxed);
    currentBtBytes.fetch_sub(bt, std::memory_order_relaxed);
    currentElmBytes.fetch_sub(elm, std::memory_order_relaxed);
}

// The page mutex is held through the load, so a second thread acquiring the same page waits and
// then finds it loaded.
void LoadLimiter::Handle::Acquire(Handle* h, LoadLimiter* limiter) {
    std::lock_guard lock(h->mutex);
    ++h->refCount;
    limiter->accessCount.fetch_add(1, std::memory_order_relaxed);
    if (!h->loaded) {
        std::uint64_t t = kNoTime;
        h->DoLoad(t);
        h->GetMemoryUsage(h->load, h->btBytes, h->elmBytes);
        h->loaded = true;
        limiter->AddPage(h, t);
    }
}

void LoadLimiter::Handle::Release(Handle* h, LoadLimiter* limiter) {
    std::unique_lock lock(h->mutex);
    --h->refCount;
    if (h->refCount != 0 || !h->loaded || !h->IsDirty())
        return;
    // Edits may have changed the size since the load, so the page is measured again and only the
    // difference goes into the totals: stored 100 and now 140 adds 40, now 70 subtracts 30.
    std::uint64_t load = 0, bt = 0, elm = 0;
    h->GetMemoryUsage(load, bt, elm);
    auto update = [](std::atomic<std::uint64_t>& current, std::atomic<std::uint64_t>& peak,
                     std::uint64_t& stored, std::uint64_t now) {
        if (now == stored) return;
        if (now > stored)
            RaisePeak(peak, current.fetch_add(now - stored, std::memory_order_relaxed) + (now - stored));
        else
            current.fetch_sub(stored - now, std::memory_order_relaxed);
        stored = now;
    };
    update(limiter->currentLoad, limiter->peakLoad, h->load, load);
    update(limiter->currentBtBytes, limiter->peakBtBytes, h->btBytes, bt);
    update(limiter->currentElmBytes, limiter->peakElmBytes, h->elmBytes, elm);
    // Released before the sweep, which may reach this very page: a thread must not try_lock a
    // std::mutex it already holds, and once unlocked the page can be evicted itself. The handle is
    // not touched after this.
    lock.unlock();
    if (limiter->GetCurrentLoad() > limiter->GetPreferredLoad()) {
        std::lock_guard limiterLock(limiter->mutex);
        limiter->EvictPages(1024);
    }
}

// The warning does not stop the save. It runs during a save backoff as well, and its time and
// result stay out of the limiter's statistics.
bool LoadLimiter::Handle::Save(Handle* h) {
    std::lock_guard lock(h->mutex);
    if (h->refCount > 0)
        YQ_LOG_WARN("Attempting to save page {}, which is still referenced (ref count = {}). ",
                    static_cast<const void*>(h), h->refCount);
    std::uint64_t t = kNoTime;
    return h->DoSave(t);
}

// Only the record is dropped here; the page stays in the ring and the totals until RemovePage
// takes it out.
bool LoadLimiter::Handle::Remove(Handle* h) {
    std::lock_guard lock(h->mutex);
    if (h->refCount > 0)
        YQ_LOG_WARN("Attempting to remove database page {}, which is still referenced (ref count = {}). "
                    "This can 'leak' the DB page on disk, i.e. it will continue occupying space on disk "
                    "despite not being referenced by any layer.",
                    static_cast<const void*>(h), h->refCount);
    std::uint64_t t = kNoTime;
    return h->DoRemove(t);
}

// Called by Acquire with the page mutex held, which gives the order page mutex, then limiter
// mutex.
void LoadLimiter::AddPage(Handle* h, std::uint64_t t) {
    std::lock_guard lock(mutex);
    ++loadCount;
    if (t != kNoTime) {
        ++readCount;
        RecordTime(t, readCount, shortestReadTime, longestReadTime, totalReadTime);
        // A page read back from its record was counted as evicted before.
        if (evictedPageCount) --evictedPageCount;
        // Clamped at zero because the page may be larger now than when it was evicted, or may
        // never have been evicted by this limiter: 50 evicted bytes less a load of 80 gives 0
        // instead of wrapping.
        evictedLoad -= std::min(evictedLoad, h->load);
        evictedBtBytes -= std::min(evictedBtBytes, h->btBytes);
        evictedElmBytes -= std::min(evictedElmBytes, h->elmBytes);
    }
    ++loadedPageCount;
    peakLoadedPageCount = std::max(peakLoadedPageCount, loadedPageCount);
    // Added before the sweep, so that the sweep makes room for the new page too.
    AddFigures(h->load, h->btBytes, h->elmBytes);
    // Before linking: the page being loaded is never evicted by its own load.
    EvictPages(1024);
    if (!oldest) {
        h->next = h->prev = h;
        oldest = newest = saveCursor = evictCursor = h;
    } else {
        // The new page goes between newest and oldest, closing the circle again; newest moves last
        // because the lines before it need the old one.
        h->prev = newest;
        h->next = oldest;
        newest->next = h;
        oldest->prev = h;
        newest = h;
    }
}

// Cursors on the page step to its successor, so none is left pointing outside the ring. The page's
// own links stay set for the caller to clear.
void LoadLimiter::Unlink(Handle* c) {
    if (oldest == newest) {
        oldest = newest = saveCursor = evictCursor = nullptr;
        return;
    }
    c->prev->next = c->next;
    c->next->prev = c->prev;
    if (c == oldest) oldest = c->next;
    if (c == newest) newest = c->prev;
    if (c == saveCursor) saveCursor = c->next;
    if (c == evictCursor) evictCursor = c->next;
}

// Looks at no more than n pages, skipped ones included, and stops early once the load fits or the
// cursor has gone round. The cursor keeps its place between calls, so the next sweep goes on from
// there.
void LoadLimiter::EvictPages(std::uint32_t n) {
    Handle* start = evictCursor;
    if (!start)
        return;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (GetCurrentLoad() <= GetPreferredLoad())
            break;
        Handle* c = evictCursor;
        // A page whose mutex is busy is in use right now: passed over like a referenced
        // one. The sweep never waits for a page while it holds the limiter mutex.
        std::unique_lock pageLock(c->mutex, std::try_to_lock);
        bool evicted = false;
        // While saves fail, a changed page keeps its edits in memory untried.
        if (pageLock.owns_lock() && c->refCount == 0 && !(InSaveBackoff(GetAppTime()) && c->IsDirty())) {
            std::uint64_t t = kNoTime;
            if (c->DoUnload(t)) {
                evicted = true;
                --loadedPageCount;
                // The stored figures are subtracted and moved to the evicted totals before they
                // are zeroed below.
                SubFigures(c->load, c->btBytes, c->elmBytes);
                ++evictedPageCount;
                evictedLoad += c->load;
                evictedBtBytes += c->btBytes;
                evictedElmBytes += c->elmBytes;
                Unlink(c);
                c->load = c->btBytes = c->elmBytes = 0;
                c->loaded = false;
                c->next = c->prev = nullptr;
                ++evictionCount;
                if (t != kNoTime) {
                    ++saveCount;
                    RecordTime(t, saveCount, shortestSaveTime, longestSaveTime, totalSaveTime);
                }
            } else {
                // The page keeps its unsaved edits and its place in the ring.
                ++failedUnloadCount;
                SaveFailed(GetAppTime());
            }
        }
        if (!evicted) {
            evictCursor = c->next;
            if (evictCursor == start)
                break; // a full circle without success
            continue;
        }
        if (!oldest)
            break; // the ring is empty
        // An evicted start page can no longer mark the end of the circle, so its successor does.
        // In a ring A, B, C with B busy, evicting A moves start to B; B is passed, C is evicted,
        // and the cursor back at B ends the sweep.
        if (c == start)
            start = evictCursor;
        else if (evictCursor == start)
            break;
    }
    if (GetCurrentLoad() > GetPreferredLoad())
        WarnOverLimit();
}

void LoadLimiter::WarnOverLimit() {
    {
        std::lock_guard lock(g_warnMutex);
        const double now = GetAppTime();
        if (g_lastWarning >= 0.0 && (now - g_lastWarning) * 1000.0 < double(g_warnIntervalMs))
            return;
        g_lastWarning = now;
        // Each logged warning lengthens the wait by 10 ms, up to one minute. With an interval of
        // 10 and a warning at 2.000 s, one at 2.005 s is dropped.
        g_warnIntervalMs = std::min<std::uint64_t>(g_warnIntervalMs + 10, 60000);
    }
    YQ_LOG_WARN("Unable to free enough DB pages to meet the preferred load limit. current block count = {}, "
                "peak block count = {}, current load = {}, preferred load = {}, peak load = {}",
                loadedPageCount, peakLoadedPageCount, GetCurrentLoad(), GetPreferredLoad(), GetPeakLoad());
}

// A failure at 5.0 s is logged at once and holds changed pages back until 6.0 s. Failures in
// between only count, and the first one from 6.0 s on reports them with itself.
void LoadLimiter::SaveFailed(double now) {
    ++failedSaveCount;
    ++failedSinceLog;
    // One failure starts a quiet interval: the pages after it are not tried, and the
    // interval's line carries the count.
    if (InSaveBackoff(now))
        return;
    saveBackoffUntil = now + kSaveBackoffSeconds;
    YQ_LOG_ERROR("Saving DB pages failed ({} failed saves since the last report); their edits stay in memory, "
                 "the next try is in {} s",
                 failedSinceLog, kSaveBackoffSeconds);
    failedSinceLog = 0;
}

void LoadLimiter::RemovePage(Handle* c) {
    std::lock_guard pageLock(c->mutex);
    // A null link means the page is not in the ring, never loaded or already evicted, so the
    // totals hold nothing of it.
    if (!c->next)
        return;
    std::lock_guard lock(mutex);
    --loadedPageCount;
    SubFigures(c->load, c->btBytes, c->elmBytes);
    Unlink(c);
    c->load = c->btBytes = c->elmBytes = 0;
    c->loaded = false;
    c->next = c->prev = nullptr;
}

// Nothing is unlinked while the limiter mutex is held here, so start stays a valid end mark. In a
// ring of three, n = 10 stops after three steps, while n = 2 leaves the third page for the next
// call.
void LoadLimiter::SavePages(std::uint64_t n) {
    std::lock_guard lock(mutex);
    Handle* start = saveCursor;
    if (!start || n == 0)
        return;
    for (std::uint64_t i = 0; i < n; ++i) {
        Handle* c = saveCursor;
        {
            std::unique_lock pageLock(c->mutex, std::try_to_lock);
            if (pageLock.owns_lock() && c->refCount == 0 && !(InSaveBackoff(GetAppTime()) && c->IsDirty())) {
                std::uint64_t t = kNoTime;
                if (!c->DoSave(t))
                    SaveFailed(GetAppTime());
            }
            // Moves on after a skipped or failed page as well, so one such page cannot hold up the
            // others.
            saveCursor = c->next;
        }
        if (saveCursor == start)
            break;
    }
}

} // namespace yq::database
