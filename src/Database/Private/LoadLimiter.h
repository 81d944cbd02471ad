#pragma once
// LoadLimiter: keeps the memory of loaded database pages near a preferred load.
//
// Every database page is a LoadLimiter::Handle. A page loads on its first Acquire,
// joins a ring of loaded pages in load order, and is unloaded (saved first when it
// changed) by a clock sweep over that ring when the current load passes the
// preferred load and nobody holds it. A page whose save fails is never dropped: it
// stays loaded in the ring with its edits, and the failure is logged. After a failed
// save (a full disk, most often) the sweeps leave changed pages alone for
// kSaveBackoffSeconds instead of retrying each of them, and say so in one log line
// per interval with the count of failed saves.
//
// Lock order: a page mutex, then the limiter mutex; sweeps only try the mutexes of
// other pages (a busy page counts as in use), so they never wait under the limiter.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace yq::database {

// "Nothing was read or written" for the times the page operations report.
inline constexpr std::uint64_t kNoTime = ~std::uint64_t(0);

// Raises an atomic peak to at least a value (compare-and-swap, raising only).
inline void RaisePeak(std::atomic<std::uint64_t>& peak, std::uint64_t value) {
    std::uint64_t seen = peak.load(std::memory_order_relaxed);
    while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

class LoadLimiter {
public:
    // How long sweeps leave changed pages unsaved after a save failed.
    static constexpr double kSaveBackoffSeconds = 1.0;

    class Handle {
    public:
        Handle() = default;
        virtual ~Handle() = default;
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;

        // Brings the content into memory; the time is kNoTime when no record was read.
        virtual bool DoLoad(std::uint64_t& micros) = 0;
        // Saves when needed, then frees the content; false (content kept) when the
        // save failed.
        virtual bool DoUnload(std::uint64_t& micros) = 0;
        virtual bool DoSave(std::uint64_t& micros) = 0;
        virtual bool DoRemove(std::uint64_t& micros) = 0;
        virtual bool IsDirty() = 0;
        virtual void GetMemoryUsage(std::uint64_t& load, std::uint64_t& btBytes, std::uint64_t& elmBytes) = 0;

        // Takes a reference and makes sure the page is loaded.
        static void Acquire(Handle* handle, LoadLimiter* limiter);
        // Drops a reference; a dirty page that became free updates its figures and
        // may start a sweep.
        static void Release(Handle* handle, LoadLimiter* limiter);
        // Save or drop the page's record under the page mutex (warning when the page
        // is still referenced); the page operation's result.
        static bool Save(Handle* handle);
        static bool Remove(Handle* handle);

        bool IsLoaded() const { return loaded; }
        std::uint64_t GetRefCount() const { return refCount; }

    private:
        friend class LoadLimiter;
        Handle* next = nullptr; // towards newer pages; null while not loaded
        Handle* prev = nullptr;
        std::uint64_t refCount = 0;
        std::uint64_t load = 0;
        std::uint64_t btBytes = 0;
        std::uint64_t elmBytes = 0;
        std::mutex mutex;
        bool loaded = false;
    };

    explicit LoadLimiter(std::uint64_t preferredLoad) : preferredLoad(preferredLoad) {}
    LoadLimiter(const LoadLimiter&) = delete;
    LoadLimiter& operator=(const LoadLimiter&) = delete;

    void SetPreferredLoad(std::uint64_t bytes) { preferredLoad.store(bytes, std::memory_order_relaxed); }
    std::uint64_t GetPreferredLoad() const { return preferredLoad.load(std::memory_order_relaxed); }

    // Saves unreferenced pages from the save cursor on, at most n steps.
    void SavePages(std::uint64_t n);
    // Takes a loaded page out of the ring and the totals before its owner destroys it.
    void RemovePage(Handle* handle);

    // Bytes other parts add to or take from the current load (table memory, page
    // objects); additions raise the peak.
    void AddLoad(std::uint64_t bytes);
    void SubLoad(std::uint64_t bytes) { currentLoad.fetch_sub(bytes, std::memory_order_relaxed); }
    // Storage cursors count themselves here.
    void AddAccessor();
    void RemoveAccessor() { currentAccessors.fetch_sub(1, std::memory_order_relaxed); }

    // The process-wide interval of the "cannot meet the preferred load" warning, in
    // milliseconds, and its reset (tests).
    static std::uint64_t GetWarningIntervalMs();
    static void ResetWarningInterval();

    // Figures, for statistics and tests.
    std::uint64_t GetCurrentLoad() const { return currentLoad.load(std::memory_order_relaxed); }
    std::uint64_t GetPeakLoad() const { return peakLoad.load(std::memory_order_relaxed); }
    std::uint64_t GetLoadedPageCount() const;

    std::atomic<std::uint64_t> currentLoad{0};
    std::atomic<std::uint64_t> peakLoad{0};
    std::uint64_t evictedLoad = 0;
    std::uint64_t loadedPageCount = 0;
    std::uint64_t peakLoadedPageCount = 0;
    std::uint64_t evictedPageCount = 0;
    std::atomic<std::uint64_t> currentBtBytes{0};
    std::atomic<std::uint64_t> peakBtBytes{0};
    std::uint64_t evictedBtBytes = 0;
    std::atomic<std::uint64_t> currentElmBytes{0};
    std::atomic<std::uint64_t> peakElmBytes{0};
    std::uint64_t evictedElmBytes = 0;
    std::atomic<std::uint64_t> accessCount{0};
    std::uint64_t loadCount = 0;
    std::uint64_t evictionCount = 0;
    std::uint64_t readCount = 0;
    std::uint64_t saveCount = 0;
    std::uint64_t shortestReadTime = 0;
    std::uint64_t longestReadTime = 0;
    std::uint64_t totalReadTime = 0;
    std::uint64_t shortestSaveTime = 0;
    std::uint64_t longestSaveTime = 0;
    std::uint64_t totalSaveTime = 0;
    std::atomic<std::uint64_t> currentAccessors{0};
    std::atomic<std::uint64_t> peakAccessors{0};
    // Unloads that were refused because the page could not be saved.
    std::uint64_t failedUnloadCount = 0;
    // Saves the sweeps tried and that failed (unloads and SavePages).
    std::uint64_t failedSaveCount = 0;

private:
    void AddPage(Handle* handle, std::uint64_t micros);
    // Limiter mutex held.
    void EvictPages(std::uint32_t n);
    void Unlink(Handle* handle);
    void AddFigures(std::uint64_t load, std::uint64_t bt, std::uint64_t elm);
    void SubFigures(std::uint64_t load, std::uint64_t bt, std::uint64_t elm);
    void WarnOverLimit();
    // Limiter mutex held: whether sweeps leave changed pages alone now, and the
    // bookkeeping of a failed save.
    bool InSaveBackoff(double now) const { return now < saveBackoffUntil; }
    void SaveFailed(double now);

    mutable std::mutex mutex;
    Handle* oldest = nullptr;
    Handle* newest = nullptr;
    Handle* saveCursor = nullptr;
    Handle* evictCursor = nullptr;
    std::atomic<std::uint64_t> preferredLoad;
    double saveBackoffUntil = -1.0;
    std::uint64_t failedSinceLog = 0;
};

} // namespace yq::database
