#include "Database/Private/BtStorage/MemoryBtStorage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>

namespace yq::database {
namespace {

// The bits set, inline: the build targets processors without a count instruction, where
// the builtin is a library call.
inline std::uint32_t BitCount(std::uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return std::uint32_t((v * 0x0101010101010101ull) >> 56);
}

// Starts the loads of a node's counts and bits (its last 32 bytes, which may straddle two
// lines) for a walk over many nodes that will touch them a little later: between the walks
// of a level copy the copy's blocks have pushed them out of the nearer caches, and each
// shard's lock orders the misses after it, so that, met one after another, they come
// one after another.
inline void PrefetchNodeTail(const MemoryBtNode* n) {
    __builtin_prefetch(&n->refCount);
    __builtin_prefetch(reinterpret_cast<const char*>(n + 1) - 1);
}
// The same for its block indices (256 bytes, five lines at most).
inline void PrefetchNodeBlocks(const MemoryBtNode* n) {
    const char* b = reinterpret_cast<const char*>(n->blocks);
    for (int i = 0; i < 4; ++i) __builtin_prefetch(b + 64 * i);
    __builtin_prefetch(b + sizeof n->blocks - 1);
}

std::uint64_t GroupBits(const MemoryBtNode* n, std::uint8_t child) {
    const int g = child >> 3;
    return ((n->blockMask | n->childMask) >> (8 * g)) & 0xFF;
}

class MemoryBtCursor final : public IBtCursor {
public:
    MemoryBtCursor(MemoryBtStorage* storage, std::int32_t level, const Vec3i& p) : storage(storage), level(level) {
        storage->GetLimiter()->AddAccessor();
        Place(p);
    }
    ~MemoryBtCursor() override {
        ReleaseNode();
        if (bulk) {
            FlushOccupancy();
            for (std::uint32_t b = runNext; b < runEnd; ++b) storage->GetPrivateStore()->Release(b);
            for (std::int32_t l = 0; l < kLevelCount; ++l)
                if (btDelta[l]) storage->BtCount(l) += std::uint64_t(btDelta[l]); // wraps to a decrease
        }
        storage->GetLimiter()->RemoveAccessor();
    }
    void BeginBulkWrites() override { bulk = true; }

    // A bulk cursor finds the node once, takes the blocks of its absent (and shared)
    // children from its run without zeroing them, and sets the node's bits and counts
    // once for them all.
    bool WriteNodeBts(const Vec3i& np, std::uint64_t children, NodeWrite write, void* context,
                      std::uint64_t valueMask, const std::uint8_t* values) override {
        if (!bulk || !children) return IBtCursor::WriteNodeBts(np, children, write, context, valueMask, values);
        const Vec3i o = NodeChildOffset(__builtin_ctzll(children));
        MoveTo(level, {4 * np.x + o.x, 4 * np.y + o.y, 4 * np.z + o.z});
        MemoryBtNode* n = FindOrCreateNode();
        std::uint32_t need = 0;
        for (std::uint64_t bits = children; bits; bits &= bits - 1)
            need += IsPrivate(n->blocks[__builtin_ctzll(bits)]) ? 0 : 1;
        BlockStore* priv = storage->GetPrivateStore();
        if (runEnd - runNext < need) {
            // The run's rest goes back before a new run is taken, so a failure to take
            // one leaves nothing of this node changed and no block held.
            for (std::uint32_t b = runNext; b < runEnd; ++b) priv->Release(b);
            runNext = runEnd;
            runNext = priv->AllocateRun(kRunBlocks);
            runEnd = runNext + kRunBlocks;
        }
        std::uint64_t created = 0;
        for (std::uint64_t bits = children; bits; bits &= bits - 1) {
            const int c = __builtin_ctzll(bits);
            const std::uint32_t b = n->blocks[c];
            if (b == kAbsent) {
                n->blocks[c] = runNext++ + kPrivateBase;
                created |= std::uint64_t(1) << c;
            } else if (b < kPrivateBase) {
                const std::uint32_t i = runNext++;
                std::memcpy(priv->GetDataUnchecked(i), storage->GetSharedStore()->GetDataUnchecked(b), kBlockBytes);
                storage->GetSharedStore()->Release(b);
                n->blocks[c] = i + kPrivateBase;
                --storage->SharedCount(level);
            }
        }
        newBlocks |= created; // the node learns them when the cursor leaves it
        bulkWritten |= children;
        btDelta[level] += __builtin_popcountll(created);
        for (std::uint64_t bits = children; bits; bits &= bits - 1) {
            const int c = __builtin_ctzll(bits);
            write(context, std::uint8_t(c), priv->GetDataUnchecked(n->blocks[c] - kPrivateBase), created >> c & 1);
        }
        for (std::uint64_t bits = valueMask; bits; bits &= bits - 1) {
            const int c = __builtin_ctzll(bits);
            n->values[c] = values[c];
        }
        return true;
    }

    bool MoveTo(std::int32_t l, const Vec3i& p) override {
        const Vec3i np = ShiftRight(p, 2);
        bool same = l == level && SameVec(np, nodePos);
        if (!same) {
            ReleaseNode();
            if (l != level) FlushOccupancy();
            level = l;
            keyCached = false;
        }
        Place(p);
        return same;
    }
    bool MoveTo(const Vec3i& p) override { return MoveTo(level, p); }

    std::uint32_t B() {
        MemoryBtNode* n = FindNode();
        return n ? n->blocks[child] : kAbsent;
    }
    bool IsBlockOne() override { return B() == 1; }
    bool IsBlockZero() override { return B() == 0; }
    bool Exists() override { return B() != kAbsent; }
    bool InSharedStore() override { return IsShared(B()); }
    std::uint8_t GetValue() override {
        MemoryBtNode* n = FindNode();
        return n ? n->values[child] : 0;
    }
    std::uint32_t GetBlockIndex() override { return B(); }
    const std::uint8_t* GetReadData() override {
        const std::uint32_t b = B();
        if (b == kAbsent) return nullptr;
        return b >= kPrivateBase ? storage->GetPrivateStore()->GetDataUnchecked(b - kPrivateBase)
                                 : storage->GetSharedStore()->GetDataUnchecked(b);
    }
    bool HasBlockOrChildren(bool childrenOnly) override {
        auto& shard = Shard();
        std::lock_guard lock(shard.lock);
        MemoryBtNode* n = node ? node : FindLocked(shard, false);
        if (!n) return false;
        const std::uint64_t blocks = n->blockMask | (n == node ? newBlocks : 0);
        return (!childrenOnly && (blocks >> child & 1)) || (n->childMask >> child & 1);
    }

    std::uint8_t* GetWriteData(bool& created) override {
        MemoryBtNode* n = FindOrCreateNode();
        if (bulk) bulkWritten |= std::uint64_t(1) << child; // the node learns it when the cursor leaves
        else n->writtenMask.fetch_or(std::uint64_t(1) << child, std::memory_order_relaxed);
        const std::uint32_t b = n->blocks[child];
        BlockStore* priv = storage->GetPrivateStore();
        created = false;
        if (b == kAbsent) {
            n->blocks[child] = AllocateBlock(priv) + kPrivateBase;
            created = true;
            if (bulk) ++btDelta[level];
            else ++storage->BtCount(level);
            SetBlockBit(n);
        } else if (b < kPrivateBase) {
            const std::uint32_t i = AllocateBlock(priv);
            std::memcpy(priv->GetDataUnchecked(i), storage->GetSharedStore()->GetDataUnchecked(b), kBlockBytes);
            storage->GetSharedStore()->Release(b);
            n->blocks[child] = i + kPrivateBase;
            --storage->SharedCount(level);
        }
        return priv->GetDataUnchecked(n->blocks[child] - kPrivateBase);
    }

    void Remove() override {
        MemoryBtNode* n = FindNode();
        if (!n) return;
        const std::uint32_t b = n->blocks[child];
        if (b == kAbsent) return;
        PublishBulkBits(n);
        n->writtenMask.fetch_and(~(std::uint64_t(1) << child), std::memory_order_relaxed);
        if (b < kPrivateBase) storage->GetSharedStore()->Release(b);
        else storage->GetPrivateStore()->Release(b - kPrivateBase);
        if (bulk) --btDelta[level];
        else --storage->BtCount(level);
        if (b < kPrivateBase) --storage->SharedCount(level);
        n->blocks[child] = kAbsent;
        auto& shard = Shard();
        std::lock_guard lock(shard.lock);
        n->blockMask &= ~(std::uint64_t(1) << child);
        if (GroupBits(n, child) == 0) {
            FlushOccupancy(); // marked before it is cleared
            storage->MarkEmptiness(level + 1, ShiftRight(pos, 1));
        }
    }

    void SetValue(std::uint8_t v) override { FindOrCreateNode()->values[child] = v; }

    void SetBlockIndex(std::uint32_t index, bool replace, bool& attached) override {
        MemoryBtNode* n = FindOrCreateNode();
        const std::uint32_t b = n->blocks[child];
        attached = false;
        if (b == kAbsent) {
            n->blocks[child] = index;
            storage->GetSharedStore()->AddRef(index); // one reference per attached BT, as Remove expects
            SetBlockBit(n);
            attached = true;
            if (bulk) ++btDelta[level];
            else ++storage->BtCount(level);
            ++storage->SharedCount(level);
        } else if (replace) {
            n->blocks[child] = index;
            if (b < kPrivateBase) storage->GetSharedStore()->Release(b);
            else storage->GetPrivateStore()->Release(b - kPrivateBase);
            storage->GetSharedStore()->AddRef(index);
            if (b >= kPrivateBase) ++storage->SharedCount(level);
        }
    }

private:
    std::uint32_t AllocateBlock(BlockStore* priv) {
        if (!bulk) return priv->Allocate();
        if (runNext == runEnd) {
            runNext = priv->AllocateRun(kRunBlocks);
            runEnd = runNext + kRunBlocks;
        }
        const std::uint32_t b = runNext++;
        std::memset(priv->GetDataUnchecked(b), 0, kBlockBytes);
        return b;
    }
    void Place(const Vec3i& p) {
        pos = p;
        nodePos = ShiftRight(p, 2);
        child = NodeChildIndex(p);
    }
    MemoryBtStorage::Shard& Shard() { return storage->ShardOf(level, nodePos); }
    void CacheKey() {
        if (!keyCached) {
            nodeKey = PositionKey(nodePos);
            keyCached = true;
        }
    }
    // Shard lock held.
    MemoryBtNode* FindLocked(MemoryBtStorage::Shard& shard, bool create) {
        storage->NoteNodePosition(level, nodePos);
        CacheKey();
        auto it = shard.map.find(nodeKey);
        MemoryBtNode* n = nullptr;
        if (it != shard.map.end()) n = it->second;
        else if (create) {
            n = storage->NewNodeIn(level, shard);
            shard.map.emplace(nodeKey, n);
            ++shard.generation;
        }
        if (n) {
            ++n->refCount;
            node = n;
        }
        return n;
    }
    MemoryBtNode* FindNode(bool create = false) {
        if (node) return node;
        auto& shard = Shard();
        std::lock_guard lock(shard.lock);
        return FindLocked(shard, create);
    }
    // The node of the cursor's position, inserted from the shard's pool when absent.
    MemoryBtNode* FindOrCreateNode() { return FindNode(true); }
    void SetBlockBit(MemoryBtNode* n) {
        if (bulk) {
            newBlocks |= std::uint64_t(1) << child; // the node learns it when the cursor leaves
            return;
        }
        auto& shard = Shard();
        std::lock_guard lock(shard.lock);
        if (GroupBits(n, child) == 0) {
            if (bulk) DeferOccupancy(ShiftRight(pos, 1));
            else storage->MarkOccupancy(level + 1, ShiftRight(pos, 1));
        }
        n->blockMask |= std::uint64_t(1) << child;
    }
    // Bulk writes mark the coarser level's occupancy a node at a time: the pairs of
    // one coarser node collect here (BTs come in file order, which keeps a node's
    // pairs together) and are marked under one lock and lookup.
    void DeferOccupancy(const Vec3i& q) {
        const Vec3i np = ShiftRight(q, 2);
        if (occupancyBits && !SameVec(np, occupancyNode)) FlushOccupancy();
        occupancyNode = np;
        occupancyBits |= std::uint64_t(1) << NodeChildIndex(q);
    }
    void FlushOccupancy() {
        if (!occupancyBits) return;
        storage->MarkOccupancyOfNode(level + 1, occupancyNode, occupancyBits);
        occupancyBits = 0;
    }
    // A bulk cursor's new blocks and written BTs of its node, kept here while it
    // stays on the node, go to the node (taking the shard lock).
    void PublishBulkBits(MemoryBtNode* n) {
        if (!newBlocks && !bulkWritten) return;
        auto& shard = Shard();
        std::lock_guard lock(shard.lock);
        PublishBulkBitsLocked(n);
    }
    void PublishBulkBitsLocked(MemoryBtNode* n) {
        for (std::uint64_t bits = newBlocks; bits;) {
            const int c = __builtin_ctzll(bits);
            const std::uint64_t group = std::uint64_t(0xFF) << (c & ~7);
            if (!((n->blockMask | n->childMask) & group)) {
                // The group's first BT: the coarser level marks the pair.
                const Vec3i q = ShiftRight(
                    {4 * nodePos.x + (c & 1) + 2 * ((c >> 3) & 1), 4 * nodePos.y + ((c >> 1) & 1) + 2 * ((c >> 4) & 1),
                     4 * nodePos.z + ((c >> 2) & 1) + 2 * ((c >> 5) & 1)},
                    1);
                DeferOccupancy(q);
            }
            n->blockMask |= bits & group;
            bits &= ~group;
        }
        if (bulkWritten) n->writtenMask.fetch_or(bulkWritten, std::memory_order_relaxed);
        newBlocks = bulkWritten = 0;
    }
    void ReleaseNode() {
        if (!node) return;
        auto& shard = Shard();
        std::lock_guard lock(shard.lock);
        MemoryBtNode* n = node;
        PublishBulkBitsLocked(n);
        node = nullptr;
        CacheKey();
        storage->ReleaseHeldLocked(level, shard, nodeKey, n);
    }

    MemoryBtStorage* storage;
    MemoryBtNode* node = nullptr;
    std::uint64_t nodeKey = 0;
    std::int32_t level;
    Vec3i pos;
    Vec3i nodePos;
    std::uint8_t child = 0;
    bool keyCached = false;
    // Bulk writes: the run of blocks taken and its next, the change of each level's
    // BT count.
    static constexpr std::uint32_t kRunBlocks = 256;
    bool bulk = false;
    std::uint32_t runNext = 0, runEnd = 0;
    std::int64_t btDelta[kLevelCount] = {};
    Vec3i occupancyNode{0, 0, 0}; // at level + 1
    std::uint64_t occupancyBits = 0;
    std::uint64_t newBlocks = 0, bulkWritten = 0; // of the node, not yet in it
};

std::uint64_t NextStorageSerial() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

void MemoryBtNode::Reset() {
    std::memset(values, 0, sizeof values);
    std::fill(std::begin(blocks), std::end(blocks), kAbsent);
    refCount = 0;
    blockMask = 0;
    childMask = 0;
    writtenMask.store(0, std::memory_order_relaxed);
}

MemoryBtNode* MemoryBtStorage::Shard::NewNode() {
    if (freeList.empty()) {
        // Chunks grow with the shard, up to 256 nodes (90 KB): most shards above the
        // lowest levels hold a node or two, and a fresh chunk is memory touched for the
        // first time. Nodes are left uninitialised here: Reset writes every field when
        // one is handed out.
        const std::uint32_t count = std::clamp<std::uint32_t>(totalCount, 4, 256);
        chunks.push_back(std::make_unique_for_overwrite<MemoryBtNode[]>(count));
        MemoryBtNode* chunk = chunks.back().get();
        for (std::uint32_t i = count; i-- > 0;) freeList.push_back(chunk + i);
        totalCount += count;
    }
    MemoryBtNode* n = freeList.back();
    freeList.pop_back();
    n->Reset();
    return n;
}

std::unique_ptr<MemoryBtStorage> MemoryBtStorage::Create(BlockStore* shared, LoadLimiter* limiter,
                                                         std::uint32_t version) {
    if (version != kVersion) return nullptr;
    return std::unique_ptr<MemoryBtStorage>(new MemoryBtStorage(shared, limiter));
}

MemoryBtStorage::MemoryBtStorage(BlockStore* shared, LoadLimiter* limiter)
    : shared(shared), limiter(limiter), serial(NextStorageSerial()), shards(limiter),
      priv(std::make_unique<BlockStore>(64)) {}

MemoryBtStorage::LevelShards::~LevelShards() {
    for (auto& g : groups) {
        std::atomic<Shard*>* group = g.load(std::memory_order_relaxed);
        if (!group) continue;
        for (std::uint32_t i = 0; i < kGroup; ++i) delete group[i].load(std::memory_order_relaxed);
        delete[] group;
    }
}

MemoryBtStorage::Shard& MemoryBtStorage::LevelShards::Make(std::int32_t level, std::uint32_t index) {
    std::lock_guard lock(making);
    auto& slot = GroupOf(level, index);
    std::atomic<Shard*>* group = slot.load(std::memory_order_acquire);
    if (!group) {
        group = new std::atomic<Shard*>[kGroup]{};
        slot.store(group, std::memory_order_release);
    }
    if (Shard* s = group[index % kGroup].load(std::memory_order_acquire)) return *s; // made meanwhile
    auto* made = new Shard(index, MemoryCounter{limiter, nullptr});
    group[index % kGroup].store(made, std::memory_order_release);
    return *made;
}

std::unique_ptr<IBtCursor> MemoryBtStorage::CreateReadCursor(std::int32_t level, const Vec3i& p) {
    return std::make_unique<MemoryBtCursor>(this, level, p);
}
std::unique_ptr<IBtCursor> MemoryBtStorage::CreateCursor(std::int32_t level, const Vec3i& p) {
    return std::make_unique<MemoryBtCursor>(this, level, p);
}

Box3i MemoryBtStorage::GetBounds() const {
    std::lock_guard lock(boundsLock);
    return bounds;
}

std::size_t MemoryBtStorage::GetNodeCount(std::int32_t level) {
    std::size_t n = 0;
    for (std::uint32_t i = 0; i < kShardsPerLevel; ++i) {
        Shard* s = shards.IfMade(level, i);
        if (!s) continue;
        std::lock_guard lock(s->lock);
        n += s->map.size();
    }
    return n;
}

void MemoryBtStorage::MarkOccupancy(std::int32_t level, const Vec3i& q) {
    if (level >= kLevelCount) {
        const Vec3i p{2 * q.x, 2 * q.y, 2 * q.z};
        std::lock_guard lock(boundsLock);
        bounds.Extend(p);
        bounds.Extend({p.x + 2, p.y + 2, p.z + 2});
        return;
    }
    const Vec3i np = ShiftRight(q, 2);
    NoteNodePosition(level, np);
    auto& shard = ShardOf(level, np);
    std::lock_guard lock(shard.lock);
    const std::uint64_t key = PositionKey(np);
    auto [it, inserted] = shard.map.try_emplace(key, nullptr);
    if (inserted) {
        ++shard.generation;
        it->second = NewNodeIn(level, shard);
    }
    MemoryBtNode* n = it->second;
    const std::uint8_t c = NodeChildIndex(q);
    if (GroupBits(n, c) == 0) MarkOccupancy(level + 1, ShiftRight(q, 1));
    n->childMask |= std::uint64_t(1) << c;
}

void MemoryBtStorage::MarkOccupancyOfNode(std::int32_t level, const Vec3i& np, std::uint64_t children) {
    if (level >= kLevelCount) {
        for (int c = 0; c < 64; ++c)
            if (children >> c & 1)
                MarkOccupancy(level, {4 * np.x + (c & 1) + 2 * ((c >> 3) & 1), 4 * np.y + ((c >> 1) & 1) + 2 * ((c >> 4) & 1),
                                      4 * np.z + ((c >> 2) & 1) + 2 * ((c >> 5) & 1)});
        return;
    }
    NoteNodePosition(level, np);
    auto& shard = ShardOf(level, np);
    std::lock_guard lock(shard.lock);
    auto [it, inserted] = shard.map.try_emplace(PositionKey(np), nullptr);
    if (inserted) {
        ++shard.generation;
        it->second = NewNodeIn(level, shard);
    }
    MemoryBtNode* n = it->second;
    // A group of 8 children that gains its first one marks the next level up.
    for (int g = 0; g < 8; ++g) {
        const std::uint64_t bits = (children >> (8 * g)) & 0xFF;
        if (!bits) continue;
        const std::uint8_t c = std::uint8_t(8 * g + __builtin_ctzll(bits));
        if (GroupBits(n, c) == 0) {
            const Vec3i q{4 * np.x + (c & 1) + 2 * ((c >> 3) & 1), 4 * np.y + ((c >> 1) & 1) + 2 * ((c >> 4) & 1),
                          4 * np.z + ((c >> 2) & 1) + 2 * ((c >> 5) & 1)};
            MarkOccupancy(level + 1, ShiftRight(q, 1));
        }
        n->childMask |= bits << (8 * g);
    }
}

void MemoryBtStorage::MarkEmptiness(std::int32_t level, const Vec3i& q) {
    if (level >= kLevelCount) return;
    const Vec3i np = ShiftRight(q, 2);
    auto& shard = ShardOf(level, np);
    std::lock_guard lock(shard.lock);
    const std::uint64_t key = PositionKey(np);
    auto it = shard.map.find(key);
    if (it == shard.map.end()) return;
    MemoryBtNode* n = it->second;
    const std::uint8_t c = NodeChildIndex(q);
    n->childMask &= ~(std::uint64_t(1) << c);
    if (GroupBits(n, c) == 0) MarkEmptiness(level + 1, ShiftRight(q, 1));
    if (n->IsEmpty() && n->refCount == 0) {
        shard.map.erase(it);
        ++shard.generation;
        shard.FreeNode(n);
    }
}

void MemoryBtStorage::SetBlockStore(BlockStore* store) {
    auto fresh = std::make_unique<BlockStore>(std::max<std::uint64_t>(priv->GetBlockCount(), 64));
    for (std::int32_t level = 0; level < kLevelCount; ++level) {
        // A BT may move either way: a private block equal to a new constant becomes
        // shared, a block of the old store that the new one lacks becomes private.
        std::int64_t sharedDelta = 0;
        for (std::uint32_t s = 0; s < kShardsPerLevel; ++s) {
            Shard* made = shards.IfMade(level, s);
            if (!made) continue;
            for (auto& [key, n] : made->map)
                for (int c = 0; c < 64; ++c) {
                    const std::uint32_t b = n->blocks[c];
                    if (b == kAbsent) continue;
                    const bool wasShared = b < kPrivateBase;
                    const std::uint8_t* bytes =
                        wasShared ? shared->GetDataUnchecked(b) : priv->GetDataUnchecked(b - kPrivateBase);
                    const std::uint32_t k = store->FindEqual(bytes);
                    if (k != kAbsent) {
                        store->AddRef(k);
                        n->blocks[c] = k;
                        if (!wasShared) ++sharedDelta;
                    } else {
                        const std::uint32_t i = fresh->Allocate();
                        std::memcpy(fresh->GetDataUnchecked(i), bytes, kBlockBytes);
                        n->blocks[c] = i + kPrivateBase;
                        if (wasShared) --sharedDelta;
                    }
                }
        }
        SharedCount(level) += std::uint64_t(sharedDelta);
    }
    shared = store;
    priv = std::move(fresh);
}

void MemoryBtStorage::ReleaseHeldLocked(std::int32_t level, Shard& shard, std::uint64_t key, MemoryBtNode* n) {
    if (--n->refCount > 0) return;
    if (n->IsEmpty()) {
        shard.map.erase(key);
        ++shard.generation;
        shard.FreeNode(n);
        return;
    }
    const std::uint64_t written = n->writtenMask.load(std::memory_order_relaxed);
    if (!written) return;
    if (!storageMode && !untestedBlocks.load(std::memory_order_relaxed))
        untestedBlocks.store(true, std::memory_order_relaxed);
    if (storageMode) {
        std::uint64_t count = 0;
        for (int c = 0; c < 64; ++c) {
            const std::uint32_t b = n->blocks[c];
            if (!(written >> c & 1) || !IsPrivate(b)) continue;
            const std::uint32_t s = shared->FindEqual(priv->GetDataUnchecked(b - kPrivateBase));
            if (s == kAbsent) continue;
            n->blocks[c] = s;
            shared->AddRef(s);
            priv->Release(b - kPrivateBase);
            ++count;
        }
        SharedCount(level) += count;
    }
    n->writtenMask.store(0, std::memory_order_relaxed);
}

namespace {

// The inline part of a level copy: the BTs of one source node that one destination
// node takes, whose blocks are private on both sides within the two slot views, get
// their 64 bytes; the quick key of each source block is tested when asked. Children
// in the list (`fromKids`, `toKids`, `count`) or, with `take`, its bits (the
// destination child from `childOf`). Returns the source children left to the general
// path, and those copied whose quick key some constant has. The loops run in functions
// of their own, so that they keep their pointers in registers (the stores into the
// blocks could alias anything the caller keeps in memory), and, where the processor has
// wider vectors than the build's target, move a block in fewer steps.
//
// How a block's bytes move: one 64-byte memcpy (four 16-byte moves on the build's
// target, one 64-byte move in a function built for AVX-512), or two 32-byte vector
// moves, for a function built for AVX2 (where the compiler would still split a 64-byte
// memcpy into four 16-byte moves).
enum class BlockMove { kWhole, kHalves };
template <BlockMove kMove>
[[gnu::always_inline]] inline void MoveBlock(std::uint8_t* to, const std::uint8_t* from) {
    if constexpr (kMove == BlockMove::kHalves) {
        using Half = std::uint8_t __attribute__((vector_size(32), aligned(1)));
        Half a, b;
        std::memcpy(&a, from, sizeof a);
        std::memcpy(&b, from + sizeof a, sizeof b);
        std::memcpy(to, &a, sizeof a);
        std::memcpy(to + sizeof a, &b, sizeof b);
    } else {
        std::memcpy(to, from, kBlockBytes);
    }
}

struct InlineBlockCopy {
    const std::uint32_t* from;
    const std::uint32_t* into;
    BlockStore::SlotView fromSlots, toSlots;
    BlockStore::QuickKeyTest keys;

    struct Left {
        std::uint64_t rest = 0;  // for the general path
        std::uint64_t maybe = 0; // copied, their quick key some constant's
    };
    template <bool kTestKeys, BlockMove kMove>
    [[gnu::always_inline]] bool One(int c, int child, Left& left) const {
        // Absent (all ones) and shared (below the base) indices lie past every slot count
        // (in 64 bits, so that no zero extension comes between the test and the address).
        const std::uint64_t b = std::uint64_t(from[c]) - kPrivateBase, d = std::uint64_t(into[child]) - kPrivateBase;
        if (!fromSlots.Has(b) || !toSlots.Has(d)) return false;
        const std::uint8_t* bytes = fromSlots.At(b);
        if (kTestKeys && keys.MayEqual(bytes)) left.maybe |= std::uint64_t(1) << c;
        MoveBlock<kMove>(toSlots.At(d), bytes);
        return true;
    }
    template <bool kTestKeys, BlockMove kMove>
    [[gnu::always_inline]] Left List(const std::uint8_t* fromKids, const std::uint8_t* toKids, int count) const {
        const InlineBlockCopy self = *this; // in registers: the block stores alias *this
        Left left;
        for (int i = 0; i < count; ++i)
            if (!self.One<kTestKeys, kMove>(fromKids[i], toKids[i], left)) left.rest |= std::uint64_t(1) << fromKids[i];
        return left;
    }
    template <bool kTestKeys, BlockMove kMove>
    [[gnu::always_inline]] Left Bits(std::uint64_t take, const std::uint8_t* childOf) const {
        const InlineBlockCopy self = *this;
        Left left;
        for (; take; take &= take - 1) {
            const int c = __builtin_ctzll(take);
            if (!self.One<kTestKeys, kMove>(c, childOf[c], left)) left.rest |= std::uint64_t(1) << c;
        }
        return left;
    }
};

// Where a whole part's destination children stand in its list (`at`), and which they
// are (`in`: all ones), one word a child, so that the test below is a plain loop.
struct PartPlaces {
    std::uint32_t at[64];
    std::uint32_t in[64];
};

// A whole part's first destination block when the part's destination blocks are private,
// one after another in the part's order and in one piece of memory (as the copy makes
// them: a later copy of the same shape over them finds them so), else null. The bytes
// then go to consecutive addresses without a block index or chunk table a BT.
[[gnu::always_inline]] inline std::uint8_t* PartRun(const std::uint32_t* into, const std::uint8_t* toKids, int count,
                                                    const PartPlaces& places, const BlockStore::SlotView& slots) {
    const std::uint32_t first = into[toKids[0]];
    std::uint32_t differ = 0;
    for (int c = 0; c < 64; ++c) differ |= (into[c] - places.at[c] - first) & places.in[c];
    const std::uint64_t d = std::uint64_t(first) - kPrivateBase;
    if (differ || !slots.Has(d) || !slots.Has(d + std::uint64_t(count) - 1)) return nullptr;
    std::uint8_t* bytes = slots.At(d);
    return slots.At(d + std::uint64_t(count) - 1) == bytes + std::size_t(count - 1) * kBlockBytes ? bytes : nullptr;
}

// A whole part: into its run when it has one, else down the list.
template <bool kTestKeys, BlockMove kMove>
[[gnu::always_inline]] inline InlineBlockCopy::Left WholePart(const InlineBlockCopy& run, const std::uint8_t* fromKids,
                                                              const std::uint8_t* toKids, int count,
                                                              const PartPlaces& places) {
    std::uint8_t* to = PartRun(run.into, toKids, count, places, run.toSlots);
    if (!to) return run.List<kTestKeys, kMove>(fromKids, toKids, count);
    const InlineBlockCopy self = run;
    InlineBlockCopy::Left left;
    // Unrolled: a move is about fifteen instructions, three of them the loop's own, and
    // with fewer in the way more of the scattered source blocks are on their way at once.
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i) {
        const int c = fromKids[i];
        const std::uint64_t b = std::uint64_t(self.from[c]) - kPrivateBase;
        if (!self.fromSlots.Has(b)) {
            left.rest |= std::uint64_t(1) << c;
            continue;
        }
        const std::uint8_t* bytes = self.fromSlots.At(b);
        if (kTestKeys && self.keys.MayEqual(bytes)) left.maybe |= std::uint64_t(1) << c;
        MoveBlock<kMove>(to + std::size_t(i) * kBlockBytes, bytes);
    }
    return left;
}

// The two loops as one build of the block move makes them, for a copy to call without
// knowing which: [kTestKeys].
struct BlockCopyLoops {
    InlineBlockCopy::Left (*list[2])(const InlineBlockCopy&, const std::uint8_t*, const std::uint8_t*, int,
                                     const PartPlaces&);
    InlineBlockCopy::Left (*bits[2])(const InlineBlockCopy&, std::uint64_t, const std::uint8_t*);
};

template <bool kTestKeys>
[[gnu::noinline]] InlineBlockCopy::Left CopyList(const InlineBlockCopy& run, const std::uint8_t* fromKids,
                                                 const std::uint8_t* toKids, int count, const PartPlaces& places) {
    return WholePart<kTestKeys, BlockMove::kWhole>(run, fromKids, toKids, count, places);
}
template <bool kTestKeys>
[[gnu::noinline]] InlineBlockCopy::Left CopyBits(const InlineBlockCopy& run, std::uint64_t take,
                                                 const std::uint8_t* childOf) {
    return run.Bits<kTestKeys, BlockMove::kWhole>(take, childOf);
}
constexpr BlockCopyLoops kPortableLoops{{CopyList<false>, CopyList<true>}, {CopyBits<false>, CopyBits<true>}};

// Built for wider vectors than the build's target, chosen at run time by what the
// processor has (GCC only: the fuzz build's clang takes the portable loops).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define YQ_WIDE_BLOCK_COPIES 1
template <bool kTestKeys>
[[gnu::noinline, gnu::target("avx512f")]] InlineBlockCopy::Left
CopyListAvx512(const InlineBlockCopy& run, const std::uint8_t* fromKids, const std::uint8_t* toKids, int count,
               const PartPlaces& places) {
    return WholePart<kTestKeys, BlockMove::kWhole>(run, fromKids, toKids, count, places);
}
template <bool kTestKeys>
[[gnu::noinline, gnu::target("avx512f")]] InlineBlockCopy::Left
CopyBitsAvx512(const InlineBlockCopy& run, std::uint64_t take, const std::uint8_t* childOf) {
    return run.Bits<kTestKeys, BlockMove::kWhole>(take, childOf);
}
template <bool kTestKeys>
[[gnu::noinline, gnu::target("avx2")]] InlineBlockCopy::Left
CopyListAvx2(const InlineBlockCopy& run, const std::uint8_t* fromKids, const std::uint8_t* toKids, int count,
             const PartPlaces& places) {
    return WholePart<kTestKeys, BlockMove::kHalves>(run, fromKids, toKids, count, places);
}
template <bool kTestKeys>
[[gnu::noinline, gnu::target("avx2")]] InlineBlockCopy::Left
CopyBitsAvx2(const InlineBlockCopy& run, std::uint64_t take, const std::uint8_t* childOf) {
    return run.Bits<kTestKeys, BlockMove::kHalves>(take, childOf);
}
constexpr BlockCopyLoops kAvx512Loops{{CopyListAvx512<false>, CopyListAvx512<true>},
                                      {CopyBitsAvx512<false>, CopyBitsAvx512<true>}};
constexpr BlockCopyLoops kAvx2Loops{{CopyListAvx2<false>, CopyListAvx2<true>},
                                    {CopyBitsAvx2<false>, CopyBitsAvx2<true>}};
#endif

std::atomic<unsigned> blockCopyLimit{64};

// The widest block moves the processor can run, in bytes.
unsigned WidestBlockMoves() {
#ifdef YQ_WIDE_BLOCK_COPIES
    static const unsigned widest = __builtin_cpu_supports("avx512f") ? 64 : __builtin_cpu_supports("avx2") ? 32 : 16;
    return widest;
#else
    return 16;
#endif
}

// The width of the moves a copy takes now: the limit, or less where the processor has
// no such moves.
unsigned BlockMoveWidth() {
    const unsigned width = std::min(WidestBlockMoves(), blockCopyLimit.load(std::memory_order_relaxed));
    return width >= 64 ? 64 : width >= 32 ? 32 : 16;
}

const BlockCopyLoops& PickBlockCopyLoops() {
#ifdef YQ_WIDE_BLOCK_COPIES
    switch (BlockMoveWidth()) {
    case 64: return kAvx512Loops;
    case 32: return kAvx2Loops;
    default: break;
    }
#endif
    return kPortableLoops;
}

} // namespace

void MemoryBtStorage::LimitBlockCopyWidth(unsigned bytes) { blockCopyLimit.store(bytes, std::memory_order_relaxed); }
unsigned MemoryBtStorage::BlockCopyWidth() { return BlockMoveWidth(); }

// A level copy's plan: the source nodes as its scan met them, the destination nodes
// they reach and the orders and child tables made from them. All of it follows from the
// source nodes' positions, bits and first blocks and the offset alone (nothing of the
// destination), so a later copy whose scan meets the same nodes in the same order with
// the same bits and first blocks at the same offset makes the same plan, and takes this
// one instead. Kept only while it is small (up to a mebibyte).
struct MemoryBtStorage::CopyPlan {
    struct Source {
        MemoryBtNode* node;
        std::uint64_t key;
        Vec3i position;          // of the node
        std::uint64_t mask;      // children with blocks, read under its shard lock
        std::uint32_t shard;     // within the level
        std::uint32_t first;     // the block of its first child with one: the copy's order
        std::uint32_t reach[8];  // index in targets of each node the moved node overlaps, or kAbsent
        std::uint32_t count;     // of mask
        bool tested;             // its private blocks equal no constant of the source's store (this copy's)
    };
    struct Target {
        MemoryBtNode* node = nullptr; // this copy's hold
        std::uint64_t key;
        Vec3i position;
        std::uint32_t shard;
        std::uint64_t fresh = 0;     // children given a block by this copy
        std::uint64_t shareable = 0; // children whose new bytes equal a shared constant (this copy)
        // The node the last copy held here and its shard's generation after the holds
        // (of the destination heldIn names): while the generation stands, the map still
        // maps the key to it.
        MemoryBtNode* last = nullptr;
        std::uint64_t lastGeneration = 0;
    };
    // The overlapped nodes any child reaches (one, two, four or eight), each with its
    // children in child order: a source node's whole part for one destination node goes
    // down this list without a bit walk.
    struct Part {
        int slot;
        std::uint64_t children;
        int count = 0;
        std::uint8_t from[64], to[64];
        PartPlaces places; // filled for the parts in use
    };
    static constexpr std::size_t kKeptBytes = std::size_t(1) << 20; // larger plans go with their copy
    std::size_t Bytes() const {
        return sources.capacity() * sizeof(Source) + targets.capacity() * sizeof(Target) +
               (targetOrder.capacity() + box.capacity()) * sizeof(std::uint32_t) +
               order.capacity() * sizeof(std::uint64_t);
    }

    bool made = false; // by a copy that finished
    std::int32_t level = 0;
    // The destination (its serial, 0 for none) and level whose nodes the targets' last fields name.
    std::uint64_t heldIn = 0;
    std::int32_t heldLevel = 0;
    Vec3i offset{0, 0, 0};
    std::vector<Source> sources;
    std::vector<Target> targets;
    std::vector<std::uint32_t> targetOrder; // targets by shard: each shard locked once to hold and once to let go
    std::vector<std::uint64_t> order;       // the source nodes in the copy's order
    std::vector<std::uint32_t> box;         // a target's index by destination place, when byBox
    std::uint8_t childOf[64];
    Part parts[8];
    int partCount = 0;
    Vec3i dlo{0, 0, 0};
    std::int64_t ex = 0, ey = 0, ez = 0;
    bool byBox = false;
};

MemoryBtStorage::~MemoryBtStorage() { delete copyPlan.exchange(nullptr); }
void MemoryBtStorage::ForgetCopyPlan() { delete copyPlan.exchange(nullptr); }

std::int64_t MemoryBtStorage::CopyLevelBytes(std::int32_t level, IBtStorage& target, std::int32_t toLevel,
                                             const Vec3i& offset) {
    auto* to = dynamic_cast<MemoryBtStorage*>(&target);
    if (!to || to == this || level < 0 || level >= kLevelCount || toLevel < 0 || toLevel >= kLevelCount) return -1;
    if (!GetBounds().IsValid() || !LevelWithinExactKeys(level)) return -1;

    using Source = CopyPlan::Source;
    using Target = CopyPlan::Target;
    using Part = CopyPlan::Part;
    // The last copy's plan if no other copy holds it; a copy that fails or stops early
    // drops its plan.
    std::unique_ptr<CopyPlan> plan(copyPlan.exchange(nullptr, std::memory_order_acquire));
    if (!plan) plan = std::make_unique<CopyPlan>();
    bool reuse = plan->made && plan->level == level && SameVec(plan->offset, offset);
    plan->made = false;
    std::vector<Source>& sources = plan->sources;
    std::vector<Target>& targets = plan->targets;
    std::vector<std::uint32_t>& targetOrder = plan->targetOrder;
    std::size_t heldSources = 0; // sources[0, heldSources) are held
    std::uint64_t btTotal = 0;
    std::uint32_t runNext = 0, runEnd = 0;
    BlockStore* toPriv = to->priv.get();
    BlockStore* toShared = to->shared;

    // Lets every held node go, a shard lock for each run of one shard, then the unused
    // blocks of the run. The plan's lists stay, with no node held.
    auto releaseAll = [&] {
        std::size_t ahead = 0; // nodes up to here are on their way (two shards' worth ahead)
        for (std::size_t k = 0; k < targetOrder.size();) {
            for (; ahead < std::min(targetOrder.size(), k + 16); ++ahead)
                if (const MemoryBtNode* n = targets[targetOrder[ahead]].node) PrefetchNodeTail(n);
            Shard& shard = to->shards.Get(toLevel, targets[targetOrder[k]].shard);
            std::lock_guard lock(shard.lock);
            const std::uint32_t here = targets[targetOrder[k]].shard;
            for (; k < targetOrder.size() && targets[targetOrder[k]].shard == here; ++k) {
                Target& t = targets[targetOrder[k]];
                MemoryBtNode* n = t.node;
                if (!n) continue;
                t.node = nullptr;
                const std::uint64_t shareable = t.shareable;
                t.shareable = 0;
                std::uint64_t pairs = 0;
                for (std::uint64_t bits = t.fresh; bits;) {
                    const int c = __builtin_ctzll(bits);
                    const std::uint64_t group = std::uint64_t(0xFF) << (c & ~7);
                    if (!((n->blockMask | n->childMask) & group)) {
                        // The group's first BT: its pair is marked one level up.
                        const Vec3i o = NodeChildOffset(c);
                        const Vec3i q =
                            ShiftRight({4 * t.position.x + o.x, 4 * t.position.y + o.y, 4 * t.position.z + o.z}, 1);
                        pairs |= std::uint64_t(1) << NodeChildIndex(q);
                    }
                    n->blockMask |= bits & group;
                    bits &= ~group;
                }
                t.fresh = 0;
                // A node's eight pairs lie in one node of the next level.
                if (pairs) to->MarkOccupancyOfNode(toLevel + 1, ShiftRight(t.position, 1), pairs);
                if (shareable) n->writtenMask.fetch_or(shareable, std::memory_order_relaxed);
                to->ReleaseHeldLocked(toLevel, shard, t.key, n);
            }
        }
        ahead = 0;
        for (std::size_t k = 0; k < heldSources;) {
            for (; ahead < std::min(heldSources, k + 16); ++ahead) PrefetchNodeTail(sources[ahead].node);
            const std::uint32_t here = sources[k].shard;
            Shard& shard = shards.Get(level, here);
            std::lock_guard lock(shard.lock);
            for (; k < heldSources && sources[k].shard == here; ++k)
                ReleaseHeldLocked(level, shard, sources[k].key, sources[k].node);
        }
        heldSources = 0;
        for (std::uint32_t b = runNext; b < runEnd; ++b) toPriv->Release(b);
        runNext = runEnd = 0;
    };

    limiter->AddAccessor();
    to->limiter->AddAccessor();
    std::int64_t copied = 0, created = 0, unshared = 0;
    try {
        // Only the shards that ever held a node of the level are visited and locked. Each
        // node met is held, and checked against the plan's node at its place: the plan
        // stands only if every one is the same node with the same bits and first block.
        const std::size_t planned = reuse ? sources.size() : 0;
        if (!reuse) {
            sources.clear();
            sources.reserve(std::size_t(std::min<std::uint64_t>(BtCount(level).load(std::memory_order_relaxed), 512)));
        }
        for (std::size_t w = 0; w < kUsedWords; ++w)
            for (std::uint64_t used = usedShards[std::size_t(level) * kUsedWords + w].load(std::memory_order_relaxed);
                 used; used &= used - 1) {
                const auto i = std::uint32_t(64 * w + std::size_t(__builtin_ctzll(used)));
                Shard& shard = shards.Get(level, i);
                std::lock_guard lock(shard.lock);
                for (auto& [key, n] : shard.map) {
                    const std::uint64_t mask = n->blockMask;
                    if (!mask) continue;
                    const std::uint32_t first = n->blocks[__builtin_ctzll(mask)];
                    const bool tested = n->refCount == 0; // no cursor holds it: nothing written untested
                    if (reuse) {
                        if (heldSources < planned) {
                            // The plan names the nodes to come (in the storage's own pools,
                            // so a node freed since is still memory of the storage).
                            if (heldSources + 8 < planned) {
                                const Source& a = sources[heldSources + 8];
                                PrefetchNodeTail(a.node);
                                __builtin_prefetch(&a.node->blocks[__builtin_ctzll(a.mask)]);
                            }
                            Source& h = sources[heldSources];
                            if (h.node == n && h.key == key && h.mask == mask && h.first == first) {
                                h.tested = tested;
                                ++n->refCount;
                                ++heldSources;
                                btTotal += h.count;
                                continue;
                            }
                        }
                        reuse = false; // planned afresh from here
                        sources.resize(heldSources);
                    }
                    // Built whole (no zeroing first), and listed before the hold, which
                    // releaseAll lets go.
                    Source h;
                    h.node = n;
                    h.key = key;
                    h.position = KeyToPosition(key);
                    h.mask = mask;
                    h.shard = i;
                    h.first = first;
                    std::fill(std::begin(h.reach), std::end(h.reach), kAbsent);
                    h.count = BitCount(mask);
                    h.tested = tested;
                    sources.push_back(h);
                    ++n->refCount;
                    ++heldSources;
                    btTotal += h.count;
                }
            }
        if (reuse && heldSources != planned) reuse = false; // nodes gone since
        sources.resize(heldSources);
        std::uint8_t* const childOf = plan->childOf;
        Part* const parts = plan->parts;
        std::vector<std::uint32_t>& box = plan->box;
        if (!reuse) {
            targets.clear();
            targetOrder.clear();
            plan->order.clear();
            // A moved position past 32 bits has no BT to go to: the caller's walk tells it.
            Vec3i lo{INT_MAX, INT_MAX, INT_MAX}, hi{INT_MIN, INT_MIN, INT_MIN}; // of the source nodes
            for (const Source& h : sources) {
                for (int a = 0; a < 3; ++a) {
                    const std::int64_t p = 4 * std::int64_t(h.position[a]) + offset[a];
                    if (p < std::numeric_limits<std::int32_t>::min() ||
                        p + 3 > std::numeric_limits<std::int32_t>::max()) {
                        releaseAll();
                        to->limiter->RemoveAccessor();
                        limiter->RemoveAccessor();
                        return -1;
                    }
                }
                lo = {std::min(lo.x, h.position.x), std::min(lo.y, h.position.y), std::min(lo.z, h.position.z)};
                hi = {std::max(hi.x, h.position.x), std::max(hi.y, h.position.y), std::max(hi.z, h.position.z)};
            }
            // Where each child of a source node goes: which of the (up to) eight nodes the
            // moved node overlaps, and which child there; the same for every node.
            const Vec3i rem{offset.x & 3, offset.y & 3, offset.z & 3}, whole = ShiftRight(offset, 2);
            std::uint8_t slotOf[64];
            std::uint64_t slotChildren[8] = {}; // the source children each overlapped node takes
            for (int c = 0; c < 64; ++c) {
                const Vec3i o = NodeChildOffset(c);
                const Vec3i v{rem.x + o.x, rem.y + o.y, rem.z + o.z};
                slotOf[c] = std::uint8_t((v.x >> 2) | ((v.y >> 2) << 1) | ((v.z >> 2) << 2));
                childOf[c] = NodeChildIndex({v.x & 3, v.y & 3, v.z & 3});
                slotChildren[slotOf[c]] |= std::uint64_t(1) << c;
            }
            int partCount = 0;
            for (int slot = 0; slot < 8; ++slot) {
                if (!slotChildren[slot]) continue;
                Part& part = parts[partCount++];
                part.slot = slot;
                part.children = slotChildren[slot];
                part.count = 0;
                std::fill(std::begin(part.places.at), std::end(part.places.at), 0u);
                std::fill(std::begin(part.places.in), std::end(part.places.in), 0u);
                for (std::uint64_t bits = slotChildren[slot]; bits; bits &= bits - 1) {
                    const int c = __builtin_ctzll(bits);
                    part.places.at[childOf[c]] = std::uint32_t(part.count);
                    part.places.in[childOf[c]] = ~std::uint32_t(0);
                    part.from[part.count] = std::uint8_t(c);
                    part.to[part.count++] = childOf[c];
                }
            }
            plan->partCount = partCount;
            // The destination nodes, each listed once: through a table over the box they
            // fill when the layer fills most of its box, else through a map.
            const Vec3i dlo{lo.x + whole.x, lo.y + whole.y, lo.z + whole.z};
            const std::int64_t ex = std::int64_t(hi.x) - lo.x + 1 + (rem.x ? 1 : 0);
            const std::int64_t ey = std::int64_t(hi.y) - lo.y + 1 + (rem.y ? 1 : 0);
            const std::int64_t ez = std::int64_t(hi.z) - lo.z + 1 + (rem.z ? 1 : 0);
            // (Only where node keys are exact: far nodes that share a key are one node, as
            // the map and every cursor take them.)
            constexpr std::int64_t kNear = 1 << 20;
            const std::uint64_t boxLimit = 8 * std::uint64_t(sources.size()) + 64;
            const bool byBox = !sources.empty() && std::int64_t(dlo.x) >= -kNear && std::int64_t(dlo.y) >= -kNear &&
                               std::int64_t(dlo.z) >= -kNear && dlo.x + ex <= kNear && dlo.y + ey <= kNear &&
                               dlo.z + ez <= kNear && std::uint64_t(ex) <= boxLimit && std::uint64_t(ey) <= boxLimit &&
                               std::uint64_t(ez) <= boxLimit && std::uint64_t(ex * ey) <= boxLimit &&
                               std::uint64_t(ex * ey * ez) <= boxLimit;
            plan->dlo = dlo;
            plan->ex = ex;
            plan->ey = ey;
            plan->ez = ez;
            plan->byBox = byBox;
            box.assign(byBox ? std::size_t(ex * ey * ez) : 0, kAbsent);
            absl::flat_hash_map<std::uint64_t, std::uint32_t> targetOf;
            if (!byBox) targetOf.reserve(2 * sources.size());
            targets.reserve(sources.size() * std::size_t(partCount));
            // A destination node's place in the box: its source node's, and a step per part.
            std::int64_t boxStep[8];
            for (int p = 0; p < partCount; ++p) {
                const int slot = parts[p].slot;
                boxStep[p] = ((slot >> 2) * ey + ((slot >> 1) & 1)) * ex + (slot & 1);
            }
            for (Source& h : sources) {
                const Vec3i first{h.position.x + whole.x, h.position.y + whole.y, h.position.z + whole.z};
                const std::int64_t at = ((std::int64_t(h.position.z) - lo.z) * ey + (h.position.y - lo.y)) * ex +
                                        (h.position.x - lo.x);
                for (int p = 0; p < partCount; ++p) {
                    const int slot = parts[p].slot;
                    h.reach[slot] = kAbsent;
                    if (!(h.mask & parts[p].children)) continue;
                    std::uint32_t* index;
                    if (byBox) index = &box[std::size_t(at + boxStep[p])];
                    else
                        index = &targetOf
                                     .try_emplace(PositionKey({first.x + (slot & 1), first.y + ((slot >> 1) & 1),
                                                               first.z + (slot >> 2)}),
                                                  kAbsent)
                                     .first->second;
                    if (*index == kAbsent) {
                        const Vec3i np{first.x + (slot & 1), first.y + ((slot >> 1) & 1), first.z + (slot >> 2)};
                        *index = std::uint32_t(targets.size());
                        targets.push_back(
                            Target{nullptr, PositionKey(np), np, std::uint32_t(ShardIndexOfNode(np)), 0, 0, nullptr, 0});
                    }
                    h.reach[slot] = *index;
                }
            }
            // By shard, in listing order within one (a counting sort over the shards they use).
            targetOrder.resize(targets.size());
            {
                std::uint32_t low = kShardsPerLevel, high = 0;
                for (const Target& t : targets) {
                    low = std::min(low, t.shard);
                    high = std::max(high, t.shard);
                }
                std::uint32_t place[kShardsPerLevel + 1];
                const std::uint32_t places = targets.empty() ? 0 : high - low + 2;
                std::fill_n(place, places, 0u);
                for (const Target& t : targets) ++place[t.shard - low + 1];
                for (std::uint32_t i = 1; i < places; ++i) place[i] += place[i - 1];
                for (std::uint32_t k = 0; k < targets.size(); ++k) targetOrder[place[targets[k].shard - low]++] = k;
            }
            // The copies go a source node at a time, the nodes in the order of their first
            // blocks, so the source is read about in memory order (its blocks were made in
            // the order their BTs were written), and the blocks a copy makes lie a node after
            // another, which a later copy over them meets again.
            // (Sorted as keys of the first block and the place, which compare without a load.)
            std::vector<std::uint64_t>& order = plan->order;
            order.resize(sources.size());
            for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = std::uint64_t(sources[k].first) << 32 | k;
            std::sort(order.begin(), order.end());
        }
        const int partCount = plan->partCount;
        const Vec3i dlo = plan->dlo;
        const std::int64_t ex = plan->ex, ey = plan->ey, ez = plan->ez;
        const bool byBox = plan->byBox;
        // Found or made, a shard at a time, and held for the whole copy. Over the
        // destination and level of the last copy of this plan, a shard whose map no insert
        // or erase changed since that copy's holds maps each key to the node held then.
        const bool heldBefore = reuse && plan->heldIn == to->serial && plan->heldLevel == toLevel;
        plan->heldIn = 0; // until every target's last node is this copy's
        for (std::size_t k = 0; k < targetOrder.size();) {
            const std::uint32_t here = targets[targetOrder[k]].shard;
            Shard& shard = to->shards.Get(toLevel, here);
            std::lock_guard lock(shard.lock);
            std::size_t end = k;
            while (end < targetOrder.size() && targets[targetOrder[end]].shard == here) ++end;
            if (heldBefore && targets[targetOrder[k]].lastGeneration == shard.generation) {
                for (; k < end; ++k) {
                    Target& t = targets[targetOrder[k]];
                    ++t.last->refCount;
                    t.node = t.last;
                }
                continue;
            }
            const std::size_t start = k;
            // Where the copy needs most of the shard's nodes, they are met in a walk of its
            // map (near nodes only: the box is, so each key is its position) instead of a
            // lookup each.
            if (byBox && shard.map.size() <= 2 * (end - k))
                for (auto& [key, n] : shard.map) {
                    const Vec3i p = KeyToPosition(key);
                    const std::int64_t rx = std::int64_t(p.x) - dlo.x, ry = std::int64_t(p.y) - dlo.y,
                                       rz = std::int64_t(p.z) - dlo.z;
                    if (rx < 0 || ry < 0 || rz < 0 || rx >= ex || ry >= ey || rz >= ez) continue;
                    const std::uint32_t i = box[std::size_t((rz * ey + ry) * ex + rx)];
                    if (i == kAbsent) continue;
                    ++n->refCount;
                    targets[i].node = n;
                }
            for (; k < end; ++k) {
                Target& t = targets[targetOrder[k]];
                if (t.node) continue;
                to->NoteNodePosition(toLevel, t.position);
                auto [it, inserted] = shard.map.try_emplace(t.key, nullptr);
                if (inserted) {
                    ++shard.generation;
                    try {
                        it->second = to->NewNodeIn(toLevel, shard);
                    } catch (...) {
                        shard.map.erase(it);
                        ++shard.generation;
                        throw;
                    }
                }
                ++it->second->refCount;
                t.node = it->second;
            }
            for (std::size_t j = start; j < end; ++j) {
                Target& t = targets[targetOrder[j]];
                t.last = t.node;
                t.lastGeneration = shard.generation;
            }
        }
        plan->heldIn = to->serial;
        plan->heldLevel = toLevel;
        const std::vector<std::uint64_t>& order = plan->order;
        const bool dedupe = to->storageMode != 0;
        if (!dedupe && !to->untestedBlocks.load(std::memory_order_relaxed))
            to->untestedBlocks.store(true, std::memory_order_relaxed);
        const BlockStore::QuickKeyTest keys = dedupe ? toShared->QuickKeys() : BlockStore::QuickKeyTest{};
        // A private source block its storage tested against the same constants equals
        // none of the destination's either: its quick key need not be taken again.
        const bool trustTested = dedupe && !MayHoldUntestedBlocks() && shared->SameConstantsAs(*toShared);
        BlockStore* const fromPriv = priv.get();
        BlockStore* const fromShared = shared;
        // A BT whose destination has no private block yet (absent or shared): a block of
        // the run, its bytes written before its index, so a reader that finds the block
        // finds them.
        BlockStore::SlotView toSlots = toPriv->Slots();
        std::uint64_t done = 0; // BTs of the source nodes before this one: the runs are sized by the rest
        auto copyToNewBlock = [&](Target& t, std::uint32_t child, const std::uint8_t* bytes) {
            std::uint32_t& d = t.node->blocks[child];
            const std::uint32_t was = d;
            if (runNext == runEnd) {
                const auto run = std::uint32_t(std::min<std::uint64_t>(btTotal - done, 256));
                runNext = toPriv->AllocateRun(run);
                runEnd = runNext + run;
                toSlots = toPriv->Slots(); // the run may have grown the store
            }
            const std::uint32_t i = runNext++;
            std::memcpy(toPriv->GetDataUnchecked(i), bytes, kBlockBytes);
            std::atomic_thread_fence(std::memory_order_release);
            d = i + kPrivateBase;
            if (was == kAbsent) {
                t.fresh |= std::uint64_t(1) << child;
                ++created;
            } else {
                toShared->Release(was);
                ++unshared;
            }
        };
        // Any BT, its source block private or shared, its destination block private,
        // shared or absent.
        auto copyAny = [&](const std::uint32_t* from, Target& t, int c) {
            const std::uint32_t b = from[c];
            if (b == kAbsent) return;
            // Tested on the source bytes before the copy: nothing the copy stores is read
            // back.
            const std::uint8_t* bytes =
                b >= kPrivateBase ? fromPriv->GetDataUnchecked(b - kPrivateBase) : fromShared->GetDataUnchecked(b);
            const std::uint8_t child = childOf[c];
            if (keys.MayEqual(bytes) && toShared->FindEqual(bytes) != kAbsent)
                t.shareable |= std::uint64_t(1) << child;
            const std::uint32_t d = t.node->blocks[child];
            if (IsPrivate(d)) std::memcpy(toPriv->GetDataUnchecked(d - kPrivateBase), bytes, kBlockBytes);
            else copyToNewBlock(t, child, bytes);
            ++copied;
        };
        const BlockStore::SlotView fromSlots = fromPriv->Slots();
        const BlockCopyLoops& loops = PickBlockCopyLoops();
        for (std::size_t ko = 0; ko < order.size(); ++ko) {
            const Source& h = sources[std::uint32_t(order[ko])];
            const std::uint32_t* const from = h.node->blocks;
            if (ko + 1 < order.size()) {
                // The next node's indices and its destinations', on their way while this
                // one's blocks go.
                const Source& next = sources[std::uint32_t(order[ko + 1])];
                PrefetchNodeBlocks(next.node);
                for (int p = 0; p < partCount; ++p)
                    if (next.mask & parts[p].children) PrefetchNodeBlocks(targets[next.reach[parts[p].slot]].node);
            }
            copied += h.count; // less what the general path finds absent
            // A destination node at a time: its blocks and bits stay in registers while
            // the BTs it takes from this source go.
            for (int p = 0; p < partCount; ++p) {
                const Part& part = parts[p];
                const std::uint64_t take = h.mask & part.children;
                if (!take) continue;
                Target& t = targets[h.reach[part.slot]];
                std::uint32_t* const into = t.node->blocks;
                // Private blocks on both sides, within the slots of the views, go inline;
                // the rest, and the source blocks whose quick key some constant has, after.
                const InlineBlockCopy run{from, into, fromSlots, toSlots, keys};
                const bool whole = take == part.children; // the whole part: down the list
                const bool test = dedupe && !(trustTested && h.tested);
                const InlineBlockCopy::Left left =
                    whole ? loops.list[test](run, part.from, part.to, part.count, part.places)
                          : loops.bits[test](run, take, childOf);
                std::uint64_t rest = left.rest, maybe = left.maybe;
                if (rest) copied -= BitCount(rest); // copyAny counts them
                for (; maybe; maybe &= maybe - 1) {
                    const int c = __builtin_ctzll(maybe);
                    const std::uint64_t b = std::uint64_t(from[c]) - kPrivateBase; // read again: no index is kept
                    if (fromSlots.Has(b) && toShared->FindEqual(fromSlots.At(b)) != kAbsent)
                        t.shareable |= std::uint64_t(1) << childOf[c];
                }
                for (; rest; rest &= rest - 1) copyAny(from, t, __builtin_ctzll(rest));
            }
            done += h.count;
        }
        to->BtCount(toLevel) += std::uint64_t(created);
        to->SharedCount(toLevel) -= std::uint64_t(unshared);
        releaseAll();
        // Kept for the next copy while small, at the size it needs (a plan made now drops the
        // room its lists were reserved with); if another copy put its plan back meanwhile,
        // that one stays.
        if (!reuse) {
            sources.shrink_to_fit();
            targets.shrink_to_fit();
        }
        if (plan->Bytes() <= CopyPlan::kKeptBytes) {
            plan->made = true;
            plan->level = level;
            plan->offset = offset;
            CopyPlan* none = nullptr;
            if (copyPlan.compare_exchange_strong(none, plan.get(), std::memory_order_release)) plan.release();
        }
    } catch (...) {
        to->BtCount(toLevel) += std::uint64_t(created);
        to->SharedCount(toLevel) -= std::uint64_t(unshared);
        releaseAll();
        to->limiter->RemoveAccessor();
        limiter->RemoveAccessor();
        throw;
    }
    to->limiter->RemoveAccessor();
    limiter->RemoveAccessor();
    return copied;
}

} // namespace yq::database
