#include "kq_t/TCont.h"

#include "kq_t/TLogStream.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>

namespace {

// The pool list: every pool ever made, in construction order; never shrinks and
// never destructed, so exit-time clean-up may still walk it.
struct PoolList {
    std::mutex mutex;
    std::vector<TCont*> pools;
};

PoolList& Pools() {
    alignas(PoolList) static unsigned char storage[sizeof(PoolList)];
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
        blocks_.push_back(block);
    } catch (const std::bad_alloc&) {
        DeleteBlock(block);
        return nullptr;
    }
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::uint32_t i = 0; i + 1 < kBlockSize; ++i)
        SetLink(bytes + std::size_t(i) * elementSize_, bytes + std::size_t(i + 1) * elementSize_);
    SetLink(bytes + std::size_t(kBlockSize - 1) * elementSize_, freeHead_);
    freeHead_ = block;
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
    return totalCount_.load(std::memory_order_relaxed) - freeCount_.load(std::memory_order_relaxed) -
           cached;
}

std::size_t TCont::GetBlockCount() const { return blocks_.size(); }

void TCont::TakeBatch(TContCache* cache) {
    for (int i = 0; i < TContCache::kBatch; ++i) cache->allocItems[i] = PopFree();
    cache->allocCount.store(TContCache::kBatch, std::memory_order_relaxed);
}

void TCont::PushFreeItems(TContCache* cache) {
    for (int i = 0; i < TContCache::kBatch; ++i) PushFree(cache->freeItems[i]);
    cache->freeCount.store(0, std::memory_order_relaxed);
}

void TCont::AddCache(TContCache* cache) {
    std::lock_guard<std::mutex> lock(cachesLock_);
    caches_.push_back(cache);
}

void TCont::RemoveCache(TContCache* cache) {
    std::lock_guard<std::mutex> lock(cachesLock_);
    caches_.erase(std::remove(caches_.begin(), caches_.end(), cache), caches_.end());
}

void TCont::ReleaseBlocksLocked() {
    for (void* b : blocks_) DeleteBlock(b);
    blocks_.clear();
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
    return list.pools;
}

void TCont::FreeAll() {
    TLogStream& log = LegacyLog();
    log.PutText("Freeing all TCont element blocks...\n");
    for (TCont* pool : AllPools()) {
        if (pool->IsDestroyed()) continue;
        const std::uint32_t back = pool->GetFreeCount() + pool->CachedCount();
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
