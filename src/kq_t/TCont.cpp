/*
 * Runs the element pools: memory comes in blocks whose elements are chained into a free list, and
 * caches take and return elements in batches. Every pool enters a common list at construction,
 * which FreeAll walks to release the blocks of pools with nothing in use and to log the others. An
 * ExitMark's destructor only marks its pool as destroyed, and FreeAll then passes over it. On
 * Linux, HugeRegions hands out memory cut from aligned 2 MiB regions.
 */
#include "kq_t/TCont.h"

#include "kq_t/TLogStream.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// The pool list: every pool ever made, in construction order; never shrinks and
// never destructed, so exit-time clean-up may still walk it.
struct PoolList {
    std::mutex mutex;
    std::vector<TCont*> pools;
};

PoolList& Pools() {
    alignas(PoolList) static unsigned char storage[sizeof(PoolList)];
    // Built on first use, so a pool constructed during static initialisation finds the list ready
    // whatever the order of the source files. The language runs this initialiser once even when
    // several threads arrive together.
    static PoolList* const list = ::new (static_cast<void*>(storage)) PoolList();
    return *list;
}

} // namespace

TCont::TCont(bool threadCached) : threadCached_(threadCached) {
    PoolList& list = Pools();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.pools.push_back(this);
}

TCont::~TCont() = default;

void TCont::Setup(std::uint32_t elementSize, const char* rttiName) {
    elementSize_ = elementSize;
    // The run-time type name, readable: demangled where the platform mangles it.
    int status = 0;
    // With null buffer arguments the result is malloc memory, or null on failure. It may be freed
    // only after the copy below, since n can point into it; free accepts null.
    char* readable = abi::__cxa_demangle(rttiName, nullptr, nullptr, &status);
    const char* n = (status == 0 && readable) ? readable : rttiName;
    std::size_t len = std::min<std::size_t>(std::strlen(n), sizeof name_ - 1);
    std::memcpy(name_, n, len);
    name_[len] = '\0';
    std::free(readable);
}

void* TCont::AddBlock() {
    void* block = NewBlock();
    if (!block) return nullptr;
    try {
        // Recorded before any link is made, so a failed push_back can give the block back with the
        // free list untouched.
        blocks_.push_back(block);
    } catch (const std::bad_alloc&) {
        DeleteBlock(block);
        return nullptr;
    }
    auto* bytes = static_cast<unsigned char*>(block);
    // Chains each element to the next, and then the last to the old head: a block of 4 would run
    // 0, 1, 2, 3, then the previous list.
    for (std::uint32_t i = 0; i + 1 < kBlockSize; ++i)
        SetLink(bytes + std::size_t(i) * elementSize_, bytes + std::size_t(i + 1) * elementSize_);
    SetLink(bytes + std::size_t(kBlockSize - 1) * elementSize_, freeHead_);
    freeHead_ = block;
    // Free and total rise by the same amount, so a new block leaves the used count unchanged.
    freeCount_.fetch_add(kBlockSize, std::memory_order_relaxed);
    totalCount_.fetch_add(kBlockSize, std::memory_order_relaxed);
    return block;
}

std::uint32_t TCont::CachedCount() const {
    std::lock_guard<std::mutex> lock(cachesLock_);
    std::uint32_t n = 0;
    for (const TContCache* c : caches_)
        n += std::uint32_t(c->allocCount.load(std::memory_order_relaxed) +
                           c->freeCount.load(std::memory_order_relaxed));
    return n;
}

std::uint32_t TCont::GetUsedCount() const {
    const std::uint32_t cached = CachedCount();
    // Cached items count as neither free nor used: total 1024, free 1000 and cached 20 leave 4.
    // The counts are read one after another, so the result is exact only while no other thread
    // changes them.
    return totalCount_.load(std::memory_order_relaxed) - freeCount_.load(std::memory_order_relaxed) -
           cached;
}

std::size_t TCont::GetBlockCount() const { return blocks_.size(); }

void TCont::TakeBatch(TContCache* cache) {
    // Fills from index 0 and then sets the count outright, so the cache's allocation side must be
    // empty or its remaining items would be lost.
    for (int i = 0; i < TContCache::kBatch; ++i) cache->allocItems[i] = PopFree();
    cache->allocCount.store(TContCache::kBatch, std::memory_order_relaxed);
}

void TCont::PushFreeItems(TContCache* cache) {
    // Returns a full batch without looking at freeCount, so the cache must hold kBatch freed items
    // when this is called.
    for (int i = 0; i < TContCache::kBatch; ++i) PushFree(cache->freeItems[i]);
    cache->freeCount.store(0, std::memory_order_relaxed);
}

void TCont::AddCache(TContCache* cache) {
    std::lock_guard<std::mutex> lock(cachesLock_);
    caches_.push_back(cache);
}

void TCont::RemoveCache(TContCache* cache) {
    std::lock_guard<std::mutex> lock(cachesLock_);
    // A cache that is not listed changes nothing, which covers one removed after MarkDestroyed has
    // emptied the list.
    caches_.erase(std::remove(caches_.begin(), caches_.end(), cache), caches_.end());
}

// Returns the pool to its empty state, so the next AddBlock ends its chain in null. Every element
// pointer handed out before is dangling afterwards, so no element may still be in use.
void TCont::ReleaseBlocksLocked() {
    for (void* b : blocks_) DeleteBlock(b);
    blocks_.clear();
    ReleaseRegions();
    freeHead_ = nullptr;
    freeCount_.store(0, std::memory_order_relaxed);
    totalCount_.store(0, std::memory_order_relaxed);
    // The caches' items pointed into the freed blocks.
    std::lock_guard<std::mutex> lock(cachesLock_);
    for (TContCache* c : caches_) {
        c->allocCount.store(0, std::memory_order_relaxed);
        c->freeCount.store(0, std::memory_order_relaxed);
    }
}

void TCont::MarkDestroyed() {
    destroyed_.store(1, std::memory_order_release);
    std::lock_guard<std::mutex> lock(cachesLock_);
    caches_.clear();
    // The blocks array is kept: blocks still in use stay reachable to the end.
}

std::vector<TCont*> TCont::AllPools() {
    PoolList& list = Pools();
    std::lock_guard<std::mutex> lock(list.mutex);
    // Returns a copy, so the list mutex is not held while the caller works on the pools; a pool
    // made later is not in it.
    return list.pools;
}

void TCont::FreeAll() {
    TLogStream& log = LegacyLog();
    log.PutText("Freeing all TCont element blocks...\n");
    for (TCont* pool : AllPools()) {
        if (pool->IsDestroyed()) continue;
        const std::uint32_t back = pool->GetFreeCount() + pool->CachedCount();
        // Elements resting in caches count as returned, so they do not keep a pool's blocks alive;
        // ReleaseBlocksLocked zeroes the cache counts for that reason.
        if (back == pool->GetTotalCount()) {
            pool->FreeBlocks();
            continue;
        }
        auto line = log.LockLine();
        log.PutColor(TLogColor::LightYellow)
            .PutText(pool->GetName())
            .PutText(": ")
            .PutUInt(pool->GetUsedCount())
            .PutText(" elements were not freed. Blocks won't be freed.\n")
            .PutColor(TLogColor::Grey);
    }
}

void CheckTypeRecordHazard(TCont* pool) {
    // The exchange sets the flag and yields its old value in one step, so of two threads arriving
    // together one sees 1. The overlap is only logged: the caller is neither stopped nor made to
    // wait, and the flag stays set.
    if (pool->busy_.exchange(1, std::memory_order_acq_rel) == 1) {
        TLogStream& log = LegacyLog();
        auto line = log.LockLine();
        log.PutColor(TLogColor::LightRed)
            .PutText("Hazard detected when multiple threads tried to modify type record for ")
            .PutText(pool->GetName())
            .PutText("\n")
            .PutColor(TLogColor::Grey);
    }
}

tcont_detail::ExitMark::~ExitMark() { pool->MarkDestroyed(); }

// --- huge-page regions ---------------------------------------------------------------------

namespace tcont_detail {
namespace {
constexpr std::size_t kRegionBytes = std::size_t(2) << 20;
}

void* HugeRegions::Take(std::size_t bytes) {
    // Rounds up to a multiple of 64, so 100 becomes 128 and each piece starts on a 64-byte
    // boundary of its region.
    bytes = (bytes + 63) & ~std::size_t(63);
    if (bytes > kRegionBytes) return nullptr;
#if defined(__linux__)
    // A request that does not fit opens a new region and leaves the old tail unused: with 2000000
    // bytes used, 128000 more would pass 2097152, so 97152 stay idle.
    if (regions_.empty() || used_ + bytes > kRegionBytes) {
        // Twice the size mapped, so an aligned region lies within; the rest goes back.
        void* m = mmap(nullptr, 2 * kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return nullptr;
        auto* raw = static_cast<unsigned char*>(m);
        // Rounds up to the next 2 MiB boundary: a mapping at 0x300000 gives a region at 0x400000,
        // and the 1 MiB before it and the 1 MiB from 0x600000 are unmapped.
        const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(raw) + kRegionBytes - 1) & ~(kRegionBytes - 1);
        auto* region = reinterpret_cast<unsigned char*>(at);
        if (region > raw) munmap(raw, std::size_t(region - raw));
        if (region + kRegionBytes < raw + 2 * kRegionBytes)
            munmap(region + kRegionBytes, std::size_t(raw + 2 * kRegionBytes - (region + kRegionBytes)));
        // Only a request: without huge pages the region is ordinary memory.
        madvise(region, kRegionBytes, MADV_HUGEPAGE);
        try {
            regions_.push_back(region);
        } catch (const std::bad_alloc&) {
            munmap(region, kRegionBytes);
            return nullptr;
        }
        // Reset only once the new region is listed, so a failure above leaves used_ still
        // describing the previous region.
        used_ = 0;
    }
    void* room = regions_.back() + used_;
    used_ += bytes;
    return room;
#else
    return nullptr;
#endif
}

bool HugeRegions::Owns(const void* block) const {
    const auto* p = static_cast<const unsigned char*>(block);
    for (const unsigned char* r : regions_)
        if (p >= r && p < r + kRegionBytes) return true;
    return false;
}

void HugeRegions::ReleaseAll() {
#if defined(__linux__)
    for (unsigned char* r : regions_) munmap(r, kRegionBytes);
#endif
    // From here Owns answers false for every address, so a block's origin has to be asked before
    // this call.
    regions_.clear();
    used_ = 0;
}
} // namespace tcont_detail
