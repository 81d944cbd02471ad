/*
 * Stores BTs in pages 32 positions wide on each axis, loaded from and saved to records under a
 * load limiter. A cursor takes hold of the page of its position, then of one Elm in it, the entry
 * for 2 x 2 x 2 positions, and reads and edits that Elm directly. Setting or clearing a block
 * updates child masks upward level by level, and a newly occupied top level extends the bounds.
 * When an Elm's last holder lets go, its written private blocks may be swapped for equal shared
 * ones. DbPage encodes page content; the storage's Save and Load handle the index of pages.
 */
#include "Database/Private/BtStorage/PagedBtStorage.h"

#include "Core/Thread/Logging.h"

#include <chrono>
#include <cstring>

namespace yq::database {
namespace {

std::uint64_t MicrosSince(std::chrono::steady_clock::time_point start) {
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// Little-endian appends for the one-pass record writes.
struct ByteSink {
    std::vector<std::uint8_t> bytes;
    template <class T>
    void Put(T v) {
        // Widening to 64 bits and shifting fixes the byte order whatever the host: an int32 of -2
        // goes out as FE FF FF FF, which Get turns back into -2.
        for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(std::uint8_t(std::uint64_t(v) >> (8 * i)));
    }
    void Put(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
};

// Reads what ByteSink::Put wrote, lowest byte first. On a failed read v keeps its old value, so
// callers chain these with && and stop at the first failure.
template <class T>
bool Get(RecordReader& r, T& v) {
    std::uint8_t b[sizeof(T)];
    if (!r.Read(b, sizeof b)) return false;
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) x |= std::uint64_t(b[i]) << (8 * i);
    v = T(x);
    return true;
}

// Smallest encoded Elm entry: position, child mask, values, inline mask, 8 indices.
constexpr std::uint64_t kMinElmEntry = 12 + 1 + 8 + 1 + 8 * 4;

// Between calls the cursor keeps a hold on its page and a reference on its Elm, which is what
// keeps the raw data and elm pointers usable. A block index below kPrivateBase lies in the shared
// store, one from kPrivateBase on lies in the page's private store at index - kPrivateBase, and
// kAbsent means no block; test for kAbsent before comparing with kPrivateBase.
class PagedBtCursor final : public IBtCursor {
public:
    PagedBtCursor(PagedBtStorage* storage, std::int32_t level, const Vec3i& p) : storage(storage), level(level) {
        storage->GetLimiter()->AddAccessor();
        pair = PairOf(p);
        child = ChildIndexOf(p);
        page = storage->GetPage(level, ShiftRight(p, 5));
        // The page must be acquired before its data is read: the content is null while the page is
        // not loaded.
        LoadLimiter::Handle::Acquire(page, storage->GetLimiter());
        data = page->data.get();
        elm = storage->GetElm(data, pair);
    }
    ~PagedBtCursor() override {
        // The Elm lives in the page's data, so it is let go before the page. ReleaseElm returns
        // how many BTs turned from private to shared, which the level's count has to take in.
        storage->SharedCount(level) += storage->ReleaseElm(data, pair, storage->storageMode);
        LoadLimiter::Handle::Release(page, storage->GetLimiter());
        storage->GetLimiter()->RemoveAccessor();
    }

    // Returns true if the cursor stayed on its Elm and only the child changed. Otherwise the Elm
    // is swapped, and the page too if the level or the page position differs: from pair x = 30 to
    // x = 12 the page stays (both >> 5 give 0), to x = 33 it changes (1).
    bool MoveTo(std::int32_t l, const Vec3i& p) override {
        child = ChildIndexOf(p);
        const Vec3i np = PairOf(p);
        if (l == level && SameVec(np, pair)) return true;
        // Uses the old level, pair and data, which is why these are assigned further down.
        storage->SharedCount(level) += storage->ReleaseElm(data, pair, storage->storageMode);
        if (l != level || !SameVec(ShiftRight(p, 5), ShiftRight(pair, 5))) {
            LoadLimiter::Handle::Release(page, storage->GetLimiter());
            page = storage->GetPage(l, ShiftRight(p, 5));
            LoadLimiter::Handle::Acquire(page, storage->GetLimiter());
            data = page->data.get();
        }
        level = l;
        pair = np;
        elm = storage->GetElm(data, pair);
        return false;
    }
    bool MoveTo(const Vec3i& p) override { return MoveTo(level, p); }

    std::uint32_t B() const { return elm->blocks[child]; }
    // Compares the index, not the bytes: a private block answers false here and in IsBlockZero
    // whatever it contains, until a release has swapped it for the shared one.
    bool IsBlockOne() override { return B() == 1; }
    bool IsBlockZero() override { return B() == 0; }
    bool Exists() override { return B() != kAbsent; }
    bool HasBlockOrChildren(bool childrenOnly) override {
        auto& sub = data->elms.For(PositionKey(pair));
        // Another thread can change the masks while marking occupancy from a finer level, and it
        // does so under this lock.
        std::lock_guard lock(sub.mutex);
        return (!childrenOnly && (elm->blockMask >> child & 1)) || (elm->childMask >> child & 1);
    }
    const std::uint8_t* GetReadData() override {
        const std::uint32_t b = B();
        if (b == kAbsent) return nullptr;
        return b >= kPrivateBase ? data->priv->GetDataUnchecked(b - kPrivateBase) : data->shared->GetDataUnchecked(b);
    }
    std::uint8_t GetValue() override { return elm->values[child]; }
    std::uint32_t GetBlockIndex() override { return B(); }
    bool InSharedStore() override { return IsShared(B()); }

    // Makes the block private before handing out its bytes. An absent BT gets a new block and is
    // counted and marked occupied; a shared one is copied first, so other users of the shared
    // block do not see the write; a private one is returned as it is. The created flag is set for
    // the absent case alone.
    std::uint8_t* GetWriteData(bool& created) override {
        // Lets the last ReleaseElm know which blocks to compare with the shared store. The update
        // is atomic because several cursors may hold the same Elm.
        elm->writtenMask.fetch_or(std::uint8_t(1u << child), std::memory_order_relaxed);
        data->dirty.exchange(1);
        const std::uint32_t b = B();
        created = false;
        if (b == kAbsent) {
            elm->blocks[child] = data->priv->Allocate() + kPrivateBase;
            created = true;
            ++storage->BtCount(level);
            storage->MarkOccupied(data, level, pair, child);
        } else if (b < kPrivateBase) {
            const std::uint32_t i = data->priv->Allocate();
            std::memcpy(data->priv->GetDataUnchecked(i), data->shared->GetDataUnchecked(b), kBlockBytes);
            // The reference goes back after the copy, since the bytes are read from the shared
            // block until then.
            data->shared->Release(b);
            elm->blocks[child] = i + kPrivateBase;
            --storage->SharedCount(level);
        }
        return data->priv->GetDataUnchecked(elm->blocks[child] - kPrivateBase);
    }

    void Remove() override {
        const std::uint32_t b = B();
        if (b == kAbsent) return;
        // With the bit cleared, the release does not consider a block that is gone.
        elm->writtenMask.fetch_and(std::uint8_t(~(1u << child)), std::memory_order_relaxed);
        if (b < kPrivateBase) data->shared->Release(b);
        else data->priv->Release(b - kPrivateBase);
        data->dirty.exchange(1);
        --storage->BtCount(level);
        if (b < kPrivateBase) --storage->SharedCount(level);
        // MarkEmpty sets the index to kAbsent, so the tests above work on b, read beforehand.
        storage->MarkEmpty(data, level, pair, child);
    }

    // Leaves both masks alone: a value by itself does not mark the position as occupied.
    void SetValue(std::uint8_t v) override {
        elm->values[child] = v;
        data->dirty.exchange(1);
    }

    // Points the BT at a block of the shared store. An absent BT is always attached; an existing
    // one changes only with replace, and attached stays false for it. The BT count grows in the
    // first case alone.
    void SetBlockIndex(std::uint32_t index, bool replace, bool& attached) override {
        data->dirty.exchange(1);
        const std::uint32_t b = B();
        attached = false;
        if (b == kAbsent) {
            elm->blocks[child] = index;
            data->shared->AddRef(index); // the BT holds a reference, which Remove gives back
            ++storage->BtCount(level);
            ++storage->SharedCount(level);
            storage->MarkOccupied(data, level, pair, child);
            attached = true;
        } else if (replace) {
            if (b < kPrivateBase) data->shared->Release(b);
            else data->priv->Release(b - kPrivateBase);
            data->shared->AddRef(index);
            elm->blocks[child] = index;
            // A BT that was already shared is counted as such, so the count rises only when a
            // private block gave way.
            if (b >= kPrivateBase) ++storage->SharedCount(level);
        }
    }

private:
    PagedBtStorage* storage;
    Elm* elm = nullptr;
    DbPageData* data = nullptr;
    DbPage* page = nullptr;
    Vec3i pair;
    std::uint8_t child = 0;
    std::int32_t level;
};

} // namespace

// ---- page content ----------------------------------------------------------------

DbPageData::~DbPageData() {
    // The map holds raw pointers from Elm::Make, so they have to be freed here.
    elms.ForEach([](std::uint64_t, Elm* e) { Elm::Free(e); });
}

DbPage::~DbPage() = default;

bool DbPage::IsDirty() { return data && data->dirty.load() != 0; }

// All three are zero while the page is unloaded. The DbPage object itself is not part of the
// figures; GetPage and Load add its size to the limiter separately.
void DbPage::GetMemoryUsage(std::uint64_t& load, std::uint64_t& btBytes, std::uint64_t& elmBytes) {
    if (!data) {
        load = btBytes = elmBytes = 0;
        return;
    }
    const std::uint64_t n = data->elmCount.load(std::memory_order_relaxed);
    elmBytes = n * sizeof(Elm);
    btBytes = data->priv->GetBlockCount() * kBlockBytes;
    load = elmBytes + sizeof(DbPageData) + data->bytes.load(std::memory_order_relaxed) + data->priv->GetMemoryUsage();
}

// A page without a record starts empty and reports kNoTime, as nothing was read. A broken record
// still counts as loaded: Decode creates data before it can fail, so the page is usable with
// whatever was readable.
bool DbPage::DoLoad(std::uint64_t& micros) {
    micros = kNoTime;
    if (recordId == kNoRecord) {
        data = std::make_unique<DbPageData>(owner->GetSharedStore(), 64);
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    auto reader = owner->GetRecordStore()->OpenReader(recordId);
    if (!Decode(*reader)) {
        // What could be read stays; the page is marked changed so that a save writes
        // a sound record in place of the broken one.
        data->dirty.store(1);
    }
    micros = MicrosSince(start);
    return true;
}

// Rebuilds the page from the layout Encode writes, and returns false if anything had to be
// dropped. data is set on every path, which DoLoad relies on.
bool DbPage::Decode(RecordReader& r) {
    std::uint32_t privCount = 0, n = 0;
    const bool headOk = Get(r, privCount) && Get(r, n);
    // Sizes come from the record: never more than its remaining bytes can hold.
    const std::uint64_t left = r.GetBytesLeft();
    // A false count in the header cannot cause a huge allocation: the hint is cut to the blocks
    // that fit in the remaining bytes, then raised to at least 64.
    const std::uint64_t hint = std::min<std::uint64_t>(privCount, left / kBlockBytes);
    data = std::make_unique<DbPageData>(owner->GetSharedStore(), std::max<std::uint64_t>(hint, 64));
    if (!headOk) {
        YQ_LOG_ERROR("DB page record {} is unreadable", recordId);
        return false;
    }
    // An entry takes at least 54 bytes, so 540 remaining bytes allow at most 10 entries whatever n
    // says. A larger n makes the record count as corrupted, but the entries that fit are still
    // read.
    const std::uint64_t entries = std::min<std::uint64_t>(n, left / kMinElmEntry);
    for (std::size_t i = 0; i < data->elms.Count(); ++i) data->elms[i].map.reserve(entries / data->elms.Count());
    BlockStore& priv = *data->priv;
    // Without a shared store this is 0, and every index other than kAbsent is refused.
    const std::uint64_t constants = data->shared ? data->shared->GetConstantCount() : 0;
    bool ok = entries == n;
    for (std::uint64_t k = 0; k < entries; ++k) {
        Elm* e = Elm::Make();
        std::int32_t x = 0, y = 0, z = 0;
        std::uint8_t inlineMask = 0;
        bool entryOk = Get(r, x) && Get(r, y) && Get(r, z) && Get(r, e->childMask) &&
                       r.Read(e->values, sizeof e->values).has_value() && Get(r, inlineMask);
        for (int c = 0; c < 8 && entryOk; ++c) {
            if (inlineMask >> c & 1) {
                const std::uint32_t i = priv.Allocate();
                e->blocks[c] = i + kPrivateBase;
                entryOk = r.Read(priv.GetDataUnchecked(i), kBlockBytes).has_value();
            } else {
                std::uint32_t b = kAbsent;
                entryOk = Get(r, b);
                // Only constants of the shared store can be named by index.
                if (entryOk && b != kAbsent && b >= constants) {
                    ok = false;
                    b = kAbsent;
                }
                e->blocks[c] = b;
            }
        }
        // The block mask is not in the record; it follows from which indices are present.
        for (int c = 0; c < 8; ++c)
            if (e->blocks[c] != kAbsent) e->blockMask |= std::uint8_t(1u << c);
        // Clearing the low bit gives the pair position, also for negative numbers: 5 becomes 4 and
        // -3 becomes -4.
        const std::uint64_t key = PositionKey({x & ~1, y & ~1, z & ~1});
        auto& sub = data->elms.For(key);
        // The entry is dropped if it was cut short or its key is already taken; the first Elm of a
        // key wins. Its private blocks go back to the store before the Elm is freed. After a
        // duplicate the reader stands at the next entry and the loop goes on, while after a failed
        // read the position is lost and it stops.
        if (!entryOk || sub.map.contains(key)) {
            for (int c = 0; c < 8; ++c)
                if (IsPrivate(e->blocks[c])) priv.Release(e->blocks[c] - kPrivateBase);
            Elm::Free(e);
            ok = false;
            if (!entryOk) break;
            continue;
        }
        sub.map.emplace(key, e);
        data->elmCount.fetch_add(1, std::memory_order_relaxed);
    }
    if (!ok) YQ_LOG_ERROR("DB page record {} is corrupted; keeping the readable part", recordId);
    return ok;
}

// Writes the whole page in one pass: block count, Elm count, then the Elms. The count is taken
// before the walk and without locks, so the maps must not change meanwhile, or the header would
// disagree with the entries.
void DbPage::Encode(RecordWriter& w) {
    ByteSink out;
    out.Put(std::uint32_t(data->priv->GetBlockCount()));
    out.Put(std::uint32_t(data->elms.SizeUnlocked()));
    data->elms.ForEach([&](std::uint64_t key, Elm* e) {
        const Vec3i p = KeyToPosition(key);
        out.Put(std::int32_t(p.x));
        out.Put(std::int32_t(p.y));
        out.Put(std::int32_t(p.z));
        out.Put(e->childMask);
        out.Put(e->values, 8);
        // A set bit means the block's bytes follow instead of a 4-byte index: with blocks 0 and 3
        // private the mask is 9. Private indices mean nothing outside this page's store, so they
        // are not written.
        std::uint8_t inlineMask = 0;
        for (int c = 0; c < 8; ++c)
            if (IsPrivate(e->blocks[c])) inlineMask |= std::uint8_t(1u << c);
        out.Put(inlineMask);
        for (int c = 0; c < 8; ++c) {
            if (inlineMask >> c & 1) out.Put(data->priv->GetDataUnchecked(e->blocks[c] - kPrivateBase), kBlockBytes);
            else out.Put(e->blocks[c]);
        }
    });
    (void)w.Write(out.bytes.data(), out.bytes.size());
}

// Brings the record in line with the content: a page with Elms gets one if needed and is written
// when dirty, and a page without Elms gives its record up. micros stays kNoTime if no record was
// written or removed. On failure it returns false and the content remains.
bool DbPage::DoSave(std::uint64_t& micros) {
    micros = kNoTime;
    if (!data) return true;
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t n = data->elms.SizeUnlocked();
    RecordStore* records = owner->GetRecordStore();
    if (n > 0) {
        if (recordId == kNoRecord) {
            auto id = records ? records->CreateRecord() : RecordResult<std::uint64_t>(Unexpected("no record store"));
            if (!id) {
                YQ_LOG_ERROR("Cannot create a record for a DB page: {}", id.error());
                return false;
            }
            recordId = *id;
            // A record just created is empty, so the page must be written even if its flag was
            // clear.
            data->dirty.store(1);
        }
        if (data->dirty.load()) {
            auto w = records->OpenWriter(recordId);
            Encode(*w);
            if (auto r = w->Close(); !r) {
                // The page keeps its edits and stays dirty; an unload is refused.
                YQ_LOG_ERROR("Cannot save DB page record {}: {}", recordId, r.error());
                return false;
            }
            // Cleared only once Close has succeeded, so that a failed save is tried again.
            data->dirty.store(0);
            micros = MicrosSince(start);
        }
        return true;
    }
    if (recordId != kNoRecord) {
        (void)records->RemoveRecord(recordId);
        recordId = kNoRecord;
        data->dirty.store(0);
        micros = MicrosSince(start);
    }
    return true;
}

// The content is dropped only after a successful save; otherwise the edits would be lost.
bool DbPage::DoUnload(std::uint64_t& micros) {
    if (!DoSave(micros)) return false;
    data.reset();
    return true;
}

// Deletes the record and forgets its id, but leaves loaded content as it is.
bool DbPage::DoRemove(std::uint64_t& micros) {
    micros = kNoTime;
    if (recordId == kNoRecord) return true;
    const auto start = std::chrono::steady_clock::now();
    (void)owner->GetRecordStore()->RemoveRecord(recordId);
    recordId = kNoRecord;
    micros = MicrosSince(start);
    return true;
}

// ---- storage ---------------------------------------------------------------------

PagedBtStorage::PagedBtStorage(BlockStore* shared, RecordStore* records, LoadLimiter* limiter)
    : shared(shared), records(records), limiter(limiter) {
    levels.reserve(kLevelCount);
    for (int i = 0; i < kLevelCount; ++i)
        levels.push_back(std::make_unique<ShardedMap<DbPage, 64>>(MemoryCounter{limiter, nullptr}));
}

PagedBtStorage::~PagedBtStorage() {
    // The limiter has to forget a page before the object is deleted, or it would keep a dangling
    // pointer.
    ForEachPage([&](DbPage* p) {
        limiter->RemovePage(p);
        delete p; // content, if any, goes without a save
    });
    limiter->SubLoad(pageObjects * sizeof(DbPage));
    levels.clear();
}

std::unique_ptr<IBtCursor> PagedBtStorage::CreateReadCursor(std::int32_t level, const Vec3i& p) {
    return std::make_unique<PagedBtCursor>(this, level, p);
}

std::unique_ptr<IBtCursor> PagedBtStorage::CreateCursor(std::int32_t level, const Vec3i& p) {
    return std::make_unique<PagedBtCursor>(this, level, p);
}

Box3i PagedBtStorage::GetBounds() const {
    std::lock_guard lock(boundsMutex);
    return bounds;
}

// Finds the page object or makes one without content or record. Loading is left to Acquire. Pages
// are deleted in the storage's destructor, so the pointer outlives the lock.
DbPage* PagedBtStorage::GetPage(std::int32_t level, const Vec3i& pagePosition) {
    const std::uint64_t key = PositionKey(pagePosition);
    auto& sub = levels[level]->For(key);
    std::lock_guard lock(sub.mutex);
    auto [it, inserted] = sub.map.try_emplace(key, nullptr);
    if (inserted) {
        // Filled in under the shard lock, so that no other thread finds the null placed by
        // try_emplace.
        it->second = new DbPage(this, kNoRecord);
        limiter->AddLoad(sizeof(DbPage));
        std::lock_guard countLock(pageObjectsMutex);
        ++pageObjects;
    }
    return it->second;
}

// Every call must be matched by a ReleaseElm for the same pair. A missing Elm is created even for
// a cursor that merely reads; if it is still empty at the last release, it is erased again. The
// caller must hold the page.
Elm* PagedBtStorage::GetElm(DbPageData* data, const Vec3i& pairPosition) {
    const std::uint64_t key = PositionKey(pairPosition);
    auto& sub = data->elms.For(key);
    std::lock_guard lock(sub.mutex);
    auto [it, inserted] = sub.map.try_emplace(key, nullptr);
    if (inserted) {
        it->second = Elm::Make();
        data->elmCount.fetch_add(1, std::memory_order_relaxed);
    }
    ++it->second->refCount;
    return it->second;
}

// Gives back one reference. The last one erases an empty Elm, or else looks for shared equals of
// the written private blocks. Returns the number of blocks that became shared; the caller adds it
// to the level's count. With mode 0 the comparison is skipped.
std::uint64_t PagedBtStorage::ReleaseElm(DbPageData* data, const Vec3i& pairPosition, std::uint8_t mode) {
    const std::uint64_t key = PositionKey(pairPosition);
    auto& sub = data->elms.For(key);
    std::lock_guard lock(sub.mutex);
    auto it = sub.map.find(key);
    if (it == sub.map.end()) return 0;
    Elm* e = it->second;
    if (--e->refCount != 0) return 0;
    if (e->IsEmpty()) {
        sub.map.erase(it);
        data->elmCount.fetch_sub(1, std::memory_order_relaxed);
        Elm::Free(e);
        return 0;
    }
    std::uint64_t count = 0;
    const std::uint8_t written = e->writtenMask.load(std::memory_order_relaxed);
    if (written) {
        if (mode) {
            for (int c = 0; c < 8; ++c) {
                const std::uint32_t b = e->blocks[c];
                if (!(written >> c & 1) || !IsPrivate(b)) continue;
                const std::uint32_t s = data->shared->FindEqual(data->priv->GetDataUnchecked(b - kPrivateBase));
                if (s == kAbsent) continue;
                e->blocks[c] = s;
                data->shared->AddRef(s);
                // The private block is released last, after its bytes were compared and the index
                // moved away from it.
                data->priv->Release(b - kPrivateBase);
                ++count;
            }
        }
        // Cleared in mode 0 as well, so those blocks are not compared later unless they are
        // written again.
        e->writtenMask.store(0, std::memory_order_relaxed);
    }
    return count;
}

// Sets the block bit and tells the level above if the Elm was empty until now; a nonempty Elm
// already has its bit there. The shard lock is kept during the climb, so the Elm's state and its
// parent bit change together. Locks are taken from finer to coarser levels, here and in MarkEmpty.
void PagedBtStorage::MarkOccupied(DbPageData* data, std::int32_t level, const Vec3i& pair, std::uint8_t child) {
    const std::uint64_t key = PositionKey(pair);
    auto& sub = data->elms.For(key);
    std::lock_guard lock(sub.mutex);
    auto it = sub.map.find(key);
    if (it == sub.map.end()) return;
    Elm* e = it->second;
    const bool wasEmpty = e->IsEmpty();
    e->blockMask |= std::uint8_t(1u << child);
    if (wasEmpty) PropagateOccupied(level + 1, ShiftRight(pair, 1));
}

// Sets the child bit of position q and climbs on while the Elm it meets was empty. For the first
// block in pair (34, 2, 0) of level 0, q is (17, 1, 0) on level 1, in page (0, 0, 0).
void PagedBtStorage::PropagateOccupied(std::int32_t level, const Vec3i& q) {
    if (level >= kLevelCount) {
        // Past the top level, q stands for a pair of top-level positions: q.x = 3 extends the
        // bounds from 6 to 8. Emptying BTs does not shrink them again.
        const Vec3i p{2 * q.x, 2 * q.y, 2 * q.z};
        std::lock_guard lock(boundsMutex);
        bounds.Extend(p);
        bounds.Extend({p.x + 2, p.y + 2, p.z + 2});
        return;
    }
    DbPage* page = GetPage(level, ShiftRight(q, 5));
    LoadLimiter::Handle::Acquire(page, limiter);
    DbPageData* data = page->data.get();
    {
        const std::uint64_t key = PositionKey(PairOf(q));
        auto& sub = data->elms.For(key);
        std::lock_guard lock(sub.mutex);
        auto [it, inserted] = sub.map.try_emplace(key, nullptr);
        if (inserted) {
            // This Elm takes no reference; its child bit is what keeps it. PropagateEmpty frees it
            // when the last bit goes.
            it->second = Elm::Make();
            data->elmCount.fetch_add(1, std::memory_order_relaxed);
        }
        Elm* e = it->second;
        const bool wasEmpty = e->IsEmpty();
        e->childMask |= std::uint8_t(1u << ChildIndexOf(q));
        if (wasEmpty) PropagateOccupied(level + 1, ShiftRight(q, 1));
    }
    // The inner block has ended by now because the shard mutex lies in the page's data, which must
    // not be let go while locked.
    data->dirty.store(1);
    LoadLimiter::Handle::Release(page, limiter);
}

// Does not erase the Elm, even if it is empty now: the calling cursor still holds it, and the last
// ReleaseElm removes it.
void PagedBtStorage::MarkEmpty(DbPageData* data, std::int32_t level, const Vec3i& pair, std::uint8_t child) {
    const std::uint64_t key = PositionKey(pair);
    auto& sub = data->elms.For(key);
    std::lock_guard lock(sub.mutex);
    auto it = sub.map.find(key);
    if (it == sub.map.end()) return;
    Elm* e = it->second;
    e->blocks[child] = kAbsent;
    e->blockMask &= std::uint8_t(~(1u << child));
    if (e->IsEmpty() && level + 1 < kLevelCount) PropagateEmpty(level + 1, ShiftRight(pair, 1));
}

// Clears the child bit of q and climbs on if that leaves the Elm empty. A missing Elm ends the
// climb.
void PagedBtStorage::PropagateEmpty(std::int32_t level, const Vec3i& q) {
    DbPage* page = GetPage(level, ShiftRight(q, 5));
    LoadLimiter::Handle::Acquire(page, limiter);
    DbPageData* data = page->data.get();
    {
        const std::uint64_t key = PositionKey(PairOf(q));
        auto& sub = data->elms.For(key);
        std::lock_guard lock(sub.mutex);
        auto it = sub.map.find(key);
        if (it != sub.map.end()) {
            Elm* e = it->second;
            e->childMask &= std::uint8_t(~(1u << ChildIndexOf(q)));
            if (e->IsEmpty()) {
                if (level + 1 < kLevelCount) PropagateEmpty(level + 1, ShiftRight(q, 1));
                // An Elm held by a cursor stays in the map for its last ReleaseElm to erase;
                // freeing it here would leave that cursor with a dangling pointer.
                if (e->refCount == 0) {
                    sub.map.erase(it);
                    data->elmCount.fetch_sub(1, std::memory_order_relaxed);
                    Elm::Free(e);
                }
            }
        }
    }
    data->dirty.store(1);
    LoadLimiter::Handle::Release(page, limiter);
}

// ---- storage index ---------------------------------------------------------------

bool PagedBtStorage::Save(RecordWriter& writer) {
    ByteSink out;
    {
        std::lock_guard lock(boundsMutex);
        for (int v : {bounds.min.x, bounds.min.y, bounds.min.z, bounds.max.x, bounds.max.y, bounds.max.z})
            out.Put(std::int32_t(v));
    }
    out.Put(std::uint32_t(kLevelCount));
    bool ok = true;
    for (std::int32_t l = 0; l < kLevelCount; ++l) {
        std::vector<std::pair<std::uint64_t, DbPage*>> pages;
        levels[l]->ForEach([&](std::uint64_t key, DbPage* p) {
            // Pages with neither Elms nor a record hold nothing worth listing.
            if ((p->data && p->data->elms.SizeUnlocked() > 0) || p->recordId != kNoRecord) pages.emplace_back(key, p);
        });
        out.Put(std::uint32_t(l));
        out.Put(GetBtCount(std::uint32_t(l)));
        out.Put(GetSharedBtCount(std::uint32_t(l)));
        out.Put(std::uint64_t(pages.size()));
        for (auto& [key, p] : pages) {
            // Must come before recordId is put out, since saving can create the record or remove
            // it. A failed page makes the result false, yet the loop goes on and saves the others.
            if (!LoadLimiter::Handle::Save(p)) ok = false; // the index would lose this page
            out.Put(key);
            out.Put(p->recordId);
        }
    }
    if (!writer.Write(out.bytes.data(), out.bytes.size())) ok = false;
    if (!ok) YQ_LOG_ERROR("Saving the paged BT storage failed: a page could not be written");
    return ok;
}

// Reads the index and makes page objects without content, to be loaded when first acquired. It
// takes no shard locks, so no other thread may use the storage meanwhile. After an error the pages
// added so far stay and are counted.
bool PagedBtStorage::Load(RecordReader& reader) {
    std::int32_t b[6] = {};
    std::uint32_t m = 0;
    for (auto& v : b)
        if (!Get(reader, v)) return false;
    if (!Get(reader, m)) return false;
    {
        std::lock_guard lock(boundsMutex);
        bounds.min = {b[0], b[1], b[2]};
        bounds.max = {b[3], b[4], b[5]};
    }
    std::uint64_t added = 0;
    bool ok = true;
    for (std::uint32_t i = 0; i < m && ok; ++i) {
        std::uint32_t l = 0;
        std::uint64_t bt = 0, sh = 0, p = 0;
        // A listed page takes 16 bytes, a key and a record id, so 160 remaining bytes allow at
        // most 10. This bounds the reserve below. The level is checked too, because it indexes the
        // arrays.
        if (!Get(reader, l) || !Get(reader, bt) || !Get(reader, sh) || !Get(reader, p) || l >= std::uint32_t(kLevelCount) ||
            p > reader.GetBytesLeft() / 16) {
            ok = false;
            break;
        }
        btCounts[l].value.store(bt);
        sharedCounts[l].value.store(sh);
        auto& level = *levels[l];
        for (std::size_t s = 0; s < level.Count(); ++s) level[s].map.reserve(level[s].map.size() + p / level.Count());
        for (std::uint64_t k = 0; k < p; ++k) {
            std::uint64_t key = 0, rid = 0;
            if (!Get(reader, key) || !Get(reader, rid)) {
                ok = false;
                break;
            }
            auto& sub = level.For(key);
            auto [it, inserted] = sub.map.try_emplace(key, nullptr);
            if (!inserted) {
                ok = false; // one page listed twice
                break;
            }
            it->second = new DbPage(this, rid);
            ++added;
        }
    }
    limiter->AddLoad(added * sizeof(DbPage));
    {
        std::lock_guard countLock(pageObjectsMutex);
        pageObjects += added;
    }
    if (!ok) YQ_LOG_ERROR("The storage index of a paged layer is corrupted");
    return ok;
}

void PagedBtStorage::RemoveAll() {
    // The page objects stay in the maps until the destructor deletes them.
    ForEachPage([](DbPage* p) { LoadLimiter::Handle::Remove(p); });
}

// Moves the blocks of a page over to a new shared store and returns the change in shared BTs:
// three private blocks that become shared and one that goes the other way give 2. Block pointers
// obtained from a cursor earlier must not be used afterwards, as the private store is replaced.
std::int64_t PagedBtStorage::MigratePage(DbPageData* data, BlockStore* store) {
    auto fresh = std::make_unique<BlockStore>(std::max<std::uint64_t>(data->priv->GetBlockCount(), 64));
    // A BT may move either way: a private block equal to a new constant becomes shared,
    // a block of the old store that the new one lacks becomes private.
    std::int64_t sharedDelta = 0;
    data->elms.ForEach([&](std::uint64_t, Elm* e) {
        for (int c = 0; c < 8; ++c) {
            const std::uint32_t b = e->blocks[c];
            if (b == kAbsent) continue;
            const bool wasShared = b < kPrivateBase;
            const std::uint8_t* bytes =
                wasShared ? data->shared->GetDataUnchecked(b) : data->priv->GetDataUnchecked(b - kPrivateBase);
            const std::uint32_t s = store->FindEqual(bytes);
            if (s != kAbsent) {
                store->AddRef(s);
                e->blocks[c] = s;
                if (!wasShared) ++sharedDelta;
            } else {
                const std::uint32_t i = fresh->Allocate();
                std::memcpy(fresh->GetDataUnchecked(i), bytes, kBlockBytes);
                e->blocks[c] = i + kPrivateBase;
                if (wasShared) --sharedDelta;
            }
        }
    });
    // Both stores are switched after the walk, because the bytes compared and copied in it come
    // from the old ones.
    data->shared = store;
    data->priv = std::move(fresh);
    return sharedDelta;
}

void PagedBtStorage::SetBlockStore(BlockStore* store) {
    for (std::int32_t level = 0; level < kLevelCount; ++level) {
        std::int64_t sharedDelta = 0;
        levels[level]->ForEach([&](std::uint64_t, DbPage* p) {
            LoadLimiter::Handle::Acquire(p, limiter);
            // The record still names blocks by the old store's indices, so it has to be rewritten.
            p->data->dirty.store(1);
            sharedDelta += MigratePage(p->data.get(), store);
            LoadLimiter::Handle::Release(p, limiter);
        });
        // A negative delta works through unsigned wraparound: 5 plus -1 gives 4.
        SharedCount(level) += std::uint64_t(sharedDelta);
    }
    // Set last: pages loaded during the loop are decoded against the storage's shared store, and
    // their indices belong to the old one.
    shared = store;
}

} // namespace yq::database
