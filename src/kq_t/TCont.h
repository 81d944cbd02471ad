#pragma once
// Per-type object pools of the older voxel modules.
//
// One pool (TCont, the "type record" of its element type) per element type T, made by
// the first GetTypeRecord<T>() of the process, holding its elements in blocks of 256.
// Elements are handed out as they were left (apart from their first 8 bytes, which
// carry the free-list link while an element is free): every allocation site
// initialises the fields it uses, and releases an element's pooled members before it
// frees the element. Blocks go back to the heap only through TCont::FreeAll at
// shutdown, which reports every pool whose elements did not all come back.
//
// Two ways of use, fixed per element type:
//  - hazard-guarded (the default): TCont::Alloc<T> / TCont::Free<T>; no lock, all users
//    of the pool run on one thread at a time; overlaps are reported, not prevented.
//  - thread-cached: TCont::AllocCached<T> / TCont::FreeCached<T>; the pool's owner
//    declares the type with YQ_TCONT_THREAD_CACHED(T) before its first use. Each thread
//    keeps up to 64 + 64 elements and moves them to and from the pool 64 at a time
//    under the pool's mutex; a thread's cache returns to the pool when the thread ends.
//
// A type declared with YQ_TCONT_HUGE_PAGES(T) takes its blocks after the eighth from
// 2 MiB regions asked to be backed by huge pages (TContHugePages below).
//
// After the pools are destroyed at process exit GetTypeRecord<T>() gives null: an
// allocation then fails and a free drops its element.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <vector>

// The thread-local cache of one thread for one thread-cached pool.
struct TContCache {
    static constexpr int kBatch = 64;
    void* allocItems[kBatch] = {};
    std::atomic<std::int32_t> allocCount{0}; // the item at count - 1 is handed out next
    void* freeItems[kBatch] = {};
    std::atomic<std::int32_t> freeCount{0};
};

// Whether T's pool is thread-cached. Owners specialise it through the macro below.
template <class T>
struct TContThreadCached : std::false_type {};
#define YQ_TCONT_THREAD_CACHED(...) \
    template <>                     \
    struct TContThreadCached<__VA_ARGS__> : std::true_type {}

// Whether T's pool, once large, takes its blocks from 2 MiB regions the kernel is asked
// to back with huge pages. For records a step visits by the thousand in an order that
// has nothing to do with their addresses: on 4 KiB pages such a walk needs a page walk
// for nearly every record once the records outgrow what the TLB reaches (10,000 of
// 760 bytes do), and the walk is then bound by those page walks. Owners specialise it
// through the macro below.
template <class T>
struct TContHugePages : std::false_type {};
#define YQ_TCONT_HUGE_PAGES(...) \
    template <>                  \
    struct TContHugePages<__VA_ARGS__> : std::true_type {}

namespace tcont_detail {
struct ExitMark;
// A pool's huge-page regions: blocks are cut from the current region one after another;
// the regions go back together when the pool frees its blocks.
class HugeRegions {
public:
    // Blocks up to this count come from the heap: a small pool costs no region.
    static constexpr std::size_t kHeapBlocks = 8;
    HugeRegions() = default;
    HugeRegions(const HugeRegions&) = delete;
    HugeRegions& operator=(const HugeRegions&) = delete;
    ~HugeRegions() { ReleaseAll(); }
    // Room for one block of `bytes` (aligned to 64), or null when no region could be had
    // or a block does not fit one.
    void* Take(std::size_t bytes);
    bool Owns(const void* block) const;
    void ReleaseAll();

private:
    std::vector<unsigned char*> regions_;
    std::size_t used_ = 0; // of the last region
};
} // namespace tcont_detail

class TCont {
public:
    static constexpr std::uint32_t kBlockSize = 256;

    explicit TCont(bool threadCached = false);
    virtual ~TCont();
    TCont(const TCont&) = delete;
    TCont& operator=(const TCont&) = delete;

    // Frees every block when no element is in use: 0; -1 while elements are in use.
    virtual int FreeBlocks() { return 0; }

    // Adds one block of 256 elements to the free list: the block, or null when the
    // allocation failed (pool unchanged).
    void* AddBlock();
    std::uint32_t GetUsedCount() const;
    // Moves 64 free elements into the cache (pool lock held, 64 known to be free).
    void TakeBatch(TContCache* cache);
    // Moves the cache's 64 free items back onto the free list (pool lock held).
    void PushFreeItems(TContCache* cache);
    void AddCache(TContCache* cache);
    void RemoveCache(TContCache* cache);

    // Frees the blocks of every pool whose elements all came back and writes one
    // leak line per other pool to the legacy log stream.
    static void FreeAll();
    // Every pool made so far, in construction order.
    static std::vector<TCont*> AllPools();

    // Element operations (see the file comment for which pair a type uses).
    template <class T> static T* Alloc();
    // Alloc<T> that gives the pool its display name (label) when it has none yet.
    template <class T> static T* AllocNamed(const char* name);
    template <class T> static void Free(T* element);
    template <class T> static T* AllocCached();
    template <class T> static void FreeCached(T* element);

    // Ends what CheckTypeRecordHazard began (on every way out of a modification).
    void ClearBusy() { busy_.store(0, std::memory_order_release); }

    // State, for reports and tests.
    const char* GetName() const { return name_; }
    std::uint32_t GetElementSize() const { return elementSize_; }
    std::uint32_t GetFreeCount() const { return freeCount_.load(std::memory_order_relaxed); }
    std::uint32_t GetTotalCount() const { return totalCount_.load(std::memory_order_relaxed); }
    std::size_t GetBlockCount() const;
    bool IsThreadCached() const { return threadCached_; }
    bool IsDestroyed() const { return destroyed_.load(std::memory_order_acquire) != 0; }

    // Short kind name some allocation sites set when they add a block; never read here.
    const char* label = nullptr;

protected:
    friend void CheckTypeRecordHazard(TCont* pool);
    template <class T> friend class TTypedCont;
    template <class T> friend class TContRun;
    template <class T> friend struct TContThreadCacheHolder;
    friend struct tcont_detail::ExitMark;

    // Set when the pool is made.
    void Setup(std::uint32_t elementSize, const char* rttiName);
    // The element type's part of AddBlock: 256 default-constructed elements, or null.
    virtual void* NewBlock() = 0;
    virtual void DeleteBlock(void* block) = 0;
    // Frees all blocks (guard held by the caller, nothing in use).
    void ReleaseBlocksLocked();
    // After every block was deleted: the element type's part (its huge-page regions).
    virtual void ReleaseRegions() {}
    std::uint32_t CachedCount() const; // under the caches lock
    void MarkDestroyed();

    static void* Link(void* element) {
        void* next;
        std::memcpy(&next, element, sizeof next); // the link may be unaligned
        return next;
    }
    static void SetLink(void* element, void* next) { std::memcpy(element, &next, sizeof next); }

    void* PopFree() {
        void* e = freeHead_;
        freeHead_ = Link(e);
        freeCount_.fetch_sub(1, std::memory_order_relaxed);
        return e;
    }
    void PushFree(void* e) {
        SetLink(e, freeHead_);
        freeHead_ = e;
        freeCount_.fetch_add(1, std::memory_order_relaxed);
    }

    std::uint32_t elementSize_ = 0;
    char name_[256] = {};
    std::vector<void*> blocks_;
    void* freeHead_ = nullptr;
    std::atomic<std::uint32_t> freeCount_{0};
    std::atomic<std::uint32_t> totalCount_{0};
    std::mutex poolLock_;
    std::atomic<std::uint8_t> busy_{0};
    std::vector<TContCache*> caches_;
    mutable std::mutex cachesLock_;
    std::atomic<std::uint8_t> destroyed_{0};
    bool threadCached_ = false;
};

// Marks a hazard-guarded pool busy; writes the hazard line when it already was.
void CheckTypeRecordHazard(TCont* pool);

template <class T>
class TTypedCont final : public TCont {
    static_assert(sizeof(T) >= sizeof(void*), "pooled elements carry an 8-byte free-list link");

public:
    TTypedCont() : TCont(TContThreadCached<T>::value) { Setup(sizeof(T), typeid(T).name()); }

    int FreeBlocks() override {
        if (threadCached_) {
            std::lock_guard<std::mutex> lock(poolLock_);
            return FreeBlocksGuarded();
        }
        CheckTypeRecordHazard(this);
        const int r = FreeBlocksGuarded();
        ClearBusy();
        return r;
    }

private:
    int FreeBlocksGuarded() {
        if (GetUsedCount() != 0) return -1;
        ReleaseBlocksLocked();
        return 0;
    }
    void* NewBlock() override {
        if constexpr (TContHugePages<T>::value) {
            static_assert(std::is_trivially_destructible_v<T>, "huge-page blocks are given back without destructors");
            if (blocks_.size() >= tcont_detail::HugeRegions::kHeapBlocks)
                if (void* room = huge_.Take(sizeof(T) * kBlockSize)) {
                    T* block = static_cast<T*>(room);
                    for (std::uint32_t i = 0; i < kBlockSize; ++i) ::new (static_cast<void*>(block + i)) T();
                    return block;
                }
        }
        // Array form: each element default-constructed; plain types zero-filled.
        return new (std::nothrow) T[kBlockSize]();
    }
    void DeleteBlock(void* block) override {
        if constexpr (TContHugePages<T>::value)
            if (huge_.Owns(block)) return; // its region goes with the others
        delete[] static_cast<T*>(block);
    }
    void ReleaseRegions() override {
        if constexpr (TContHugePages<T>::value) huge_.ReleaseAll();
    }

    struct NoRegions {};
    [[no_unique_address]] std::conditional_t<TContHugePages<T>::value, tcont_detail::HugeRegions, NoRegions> huge_;
};

namespace tcont_detail {
// Marks its pool destroyed when the process-exit handlers run it.
struct ExitMark {
    TCont* pool;
    ~ExitMark();
};
} // namespace tcont_detail

// The pool of T, made on the first call; null once the pool was destroyed at exit.
template <class T>
TTypedCont<T>* GetTypeRecord() {
    // The pool object lives in static storage that is never destructed: at exit it
    // is only marked destroyed, so late callers read a valid object that says so.
    alignas(TTypedCont<T>) static unsigned char storage[sizeof(TTypedCont<T>)];
    static TTypedCont<T>* const pool = ::new (static_cast<void*>(storage)) TTypedCont<T>();
    static const tcont_detail::ExitMark mark{pool};
    (void)mark;
    return pool->IsDestroyed() ? nullptr : pool;
}

// A run of takes and give-backs on one hazard-guarded pool under one hazard check:
// the pool stays marked busy for the run's life (another user meanwhile is reported as
// a hazard, as for single operations) and its free count is brought up to date at the
// end. For loops that take or give back many elements, such as candidate lists.
//
//   TContRun<ObjChain> run;
//   ObjChain* n = run.Alloc();   // null when the pool cannot grow
//   run.Free(n);
template <class T>
class TContRun {
    static_assert(!TContThreadCached<T>::value, "thread-cached pools move their elements in batches already");

public:
    TContRun() : pool_(GetTypeRecord<T>()) {
        if (!pool_) return;
        CheckTypeRecordHazard(pool_);
        free_ = pool_->freeCount_.load(std::memory_order_relaxed);
    }
    ~TContRun() {
        if (!pool_) return;
        pool_->freeCount_.store(free_, std::memory_order_relaxed);
        pool_->ClearBusy();
    }
    TContRun(const TContRun&) = delete;
    TContRun& operator=(const TContRun&) = delete;

    T* Alloc() {
        if (!pool_) return nullptr;
        if (free_ == 0) {
            pool_->freeCount_.store(0, std::memory_order_relaxed);
            if (!pool_->AddBlock()) return nullptr;
            free_ = pool_->freeCount_.load(std::memory_order_relaxed);
        }
        void* e = pool_->freeHead_;
        void* const next = TCont::Link(e);
        pool_->freeHead_ = next;
        // The free list is a chain through the elements: a run of allocations would wait
        // on each element's link in turn. The next one's line is asked for now (a
        // prefetch does not fault, so the end of the list needs no test).
        __builtin_prefetch(next, 1);
        --free_;
        return static_cast<T*>(e);
    }
    // Two elements, as two Alloc calls in a row give them (no second when there is no
    // first), with one test of the pool and its count when it holds both.
    void AllocTwo(T*& first, T*& second) {
        if (!pool_ || free_ < 2) {
            first = Alloc();
            second = first ? Alloc() : nullptr;
            return;
        }
        void* const e0 = pool_->freeHead_;
        void* const e1 = TCont::Link(e0);
        void* const next = TCont::Link(e1);
        pool_->freeHead_ = next;
        __builtin_prefetch(next, 1);
        free_ -= 2;
        first = static_cast<T*>(e0);
        second = static_cast<T*>(e1);
    }
    void Free(T* element) {
        if (!pool_ || !element) return;
        TCont::SetLink(element, pool_->freeHead_);
        pool_->freeHead_ = element;
        ++free_;
    }

private:
    TTypedCont<T>* pool_;
    std::uint32_t free_ = 0;
};

// The calling thread's cache for T's pool; registered with the pool on first use and
// returned to the pool when the thread ends.
template <class T>
struct TContThreadCacheHolder {
    TContCache cache;
    TContThreadCacheHolder() {
        if (TCont* pool = GetTypeRecord<T>()) pool->AddCache(&cache);
    }
    ~TContThreadCacheHolder() {
        TCont* pool = GetTypeRecord<T>();
        if (!pool) return;
        {
            std::lock_guard<std::mutex> lock(pool->poolLock_);
            const int na = cache.allocCount.load(std::memory_order_relaxed);
            for (int i = 0; i < na; ++i) pool->PushFree(cache.allocItems[i]);
            const int nf = cache.freeCount.load(std::memory_order_relaxed);
            for (int i = 0; i < nf; ++i) pool->PushFree(cache.freeItems[i]);
            cache.allocCount.store(0, std::memory_order_relaxed);
            cache.freeCount.store(0, std::memory_order_relaxed);
        }
        pool->RemoveCache(&cache);
    }
};

template <class T>
TContCache* GetThreadCache() {
    static_assert(TContThreadCached<T>::value, "GetThreadCache is for thread-cached pools");
    thread_local TContThreadCacheHolder<T> holder;
    return &holder.cache;
}

template <class T>
T* TCont::Alloc() {
    static_assert(!TContThreadCached<T>::value, "use AllocCached for a thread-cached pool");
    TTypedCont<T>* pool = GetTypeRecord<T>();
    if (!pool) return nullptr;
    CheckTypeRecordHazard(pool);
    if (pool->freeCount_.load(std::memory_order_relaxed) == 0 && !pool->AddBlock()) {
        pool->ClearBusy();
        return nullptr;
    }
    void* e = pool->PopFree();
    pool->ClearBusy();
    return static_cast<T*>(e);
}

template <class T>
T* TCont::AllocNamed(const char* name) {
    if (TCont* pool = GetTypeRecord<T>())
        if (!pool->label) pool->label = name;
    return Alloc<T>();
}

template <class T>
void TCont::Free(T* element) {
    static_assert(!TContThreadCached<T>::value, "use FreeCached for a thread-cached pool");
    TTypedCont<T>* pool = GetTypeRecord<T>();
    if (!pool || !element) return;
    CheckTypeRecordHazard(pool);
    pool->PushFree(element);
    pool->ClearBusy();
}

template <class T>
T* TCont::AllocCached() {
    TTypedCont<T>* pool = GetTypeRecord<T>();
    if (!pool) return nullptr;
    TContCache* cache = GetThreadCache<T>();
    if (cache->allocCount.load(std::memory_order_relaxed) == 0) {
        std::lock_guard<std::mutex> lock(pool->poolLock_);
        if (pool->freeCount_.load(std::memory_order_relaxed) < TContCache::kBatch &&
            !pool->AddBlock())
            return nullptr;
        pool->TakeBatch(cache);
    }
    const int n = cache->allocCount.load(std::memory_order_relaxed) - 1;
    cache->allocCount.store(n, std::memory_order_relaxed);
    return static_cast<T*>(cache->allocItems[n]);
}

template <class T>
void TCont::FreeCached(T* element) {
    TTypedCont<T>* pool = GetTypeRecord<T>();
    if (!pool || !element) return;
    TContCache* cache = GetThreadCache<T>();
    const int n = cache->freeCount.load(std::memory_order_relaxed);
    cache->freeItems[n] = element;
    cache->freeCount.store(n + 1, std::memory_order_relaxed);
    if (n + 1 == TContCache::kBatch) {
        std::lock_guard<std::mutex> lock(pool->poolLock_);
        pool->PushFreeItems(cache);
    }
}
