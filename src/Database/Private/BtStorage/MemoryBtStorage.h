#pragma once
// MemoryBtStorage: the BT storage of an in-memory layer (layout version 13). BT
// positions are grouped into nodes of 4 x 4 x 4 positions of one level, kept in 512
// shards per level, each a spin lock, a flat map from node key to node and a pool
// of nodes. Nothing is paged, saved or loaded.

#include "Core/Image/FileOpenFlags.h"
#include "Database/Private/BtStorage/ShardedMap.h"

#include <mutex>
#include <vector>

namespace yq::database {

struct MemoryBtNode {
    std::uint8_t values[64];
    std::uint32_t blocks[64];
    std::uint16_t refCount;
    std::uint64_t blockMask;
    std::uint64_t childMask;
    std::atomic<std::uint64_t> writtenMask;

    void Reset();
    bool IsEmpty() const { return blockMask == 0 && childMask == 0; }
};

class MemoryBtStorage final : public IBtStorage {
public:
    static constexpr std::uint32_t kVersion = 13;
    static constexpr int kShardsPerLevel = 512;

    // Null for any version but 13.
    static std::unique_ptr<MemoryBtStorage> Create(BlockStore* shared, LoadLimiter* limiter, std::uint32_t version);
    ~MemoryBtStorage() override;

    std::unique_ptr<IBtCursor> CreateReadCursor(std::int32_t level, const Vec3i& position) override;
    std::unique_ptr<IBtCursor> CreateCursor(std::int32_t level, const Vec3i& position) override;
    std::uint64_t GetBtCount(std::uint32_t level) const override { return btCounts[level].value.load(); }
    std::uint64_t GetSharedBtCount(std::uint32_t level) const override { return sharedCounts[level].value.load(); }
    Box3i GetBounds() const override;
    // Bits 4 and 5 of each axis: two positions of different write shards differ in
    // them, so they lie in different shards of their own level (bits 3 to 5) and of
    // the next level (bits 4 to 6), whose occupancy their writes mark.
    std::uint32_t WriteShardOf(std::int32_t, const Vec3i& p) const override {
        return std::uint32_t(((p.x >> 4) & 3) | (((p.y >> 4) & 3) << 2) | (((p.z >> 4) & 3) << 4));
    }
    void SetBlockStore(BlockStore* store) override;
    // Node by node: both storages' nodes of the two levels held at once, the bytes
    // copied without a cursor call or lock per BT, the node bits, occupancy and counts
    // set once a node.
    std::int64_t CopyLevelBytes(std::int32_t level, IBtStorage& to, std::int32_t toLevel,
                                const Vec3i& offset) override;
    // The widest vector moves a level copy may move blocks with where the processor has
    // them: 64 bytes (AVX-512, the default), 32 (AVX2) or 16 (the portable loops); tests
    // lower it to run the narrower paths. BlockCopyWidth: what a copy takes now.
    static void LimitBlockCopyWidth(unsigned bytes);
    static unsigned BlockCopyWidth();
    bool Load(RecordReader&) override { return true; }
    bool Save(RecordWriter&) override { return true; }
    void RemoveAll() override {}

    struct Shard {
        Shard(std::uint32_t index, MemoryCounter counter)
            : map(0, CoordHasher(), std::equal_to<std::uint64_t>(),
                  CountingAllocator<std::pair<const std::uint64_t, MemoryBtNode*>>(counter)),
              index(index) {}

        SpinLock lock;
        CountedMap<MemoryBtNode> map;
        std::vector<std::unique_ptr<MemoryBtNode[]>> chunks;
        std::vector<MemoryBtNode*> freeList;
        std::uint32_t totalCount = 0;
        const std::uint32_t index; // within its level (ShardIndexOfNode)
        // Inserts and erases of the map so far (lock held): while it stands, every key
        // maps to the node it did, which lets a level copy over the same destination
        // take the nodes it held last time without looking them up. Every change of the
        // map bumps it.
        std::uint64_t generation = 0;

        MemoryBtNode* NewNode();
        void FreeNode(MemoryBtNode* n) { freeList.push_back(n); }
    };

    // Each shard made when it is first used. Every write marks occupancy up through all
    // the levels, so a storage that writes at all uses every level, but a few shards of
    // each above the lowest: building every level's shards up front (15,360 shards) was
    // most of what making a storage cost, and building each level's whole array on its
    // first use most of what a storage's first write cost.
    class LevelShards {
    public:
        explicit LevelShards(LoadLimiter* limiter) : limiter(limiter) {}
        ~LevelShards();
        LevelShards(const LevelShards&) = delete;
        LevelShards& operator=(const LevelShards&) = delete;
        // Shard `index` of the level, made now if it was not (by whichever thread comes
        // first).
        Shard& Get(std::int32_t level, std::uint32_t index) {
            if (std::atomic<Shard*>* group = GroupOf(level, index).load(std::memory_order_acquire))
                if (Shard* s = group[index % kGroup].load(std::memory_order_acquire)) return *s;
            return Make(level, index);
        }
        // The shard, or null while nothing has used it (no node in it).
        Shard* IfMade(std::int32_t level, std::uint32_t index) const {
            const std::atomic<Shard*>* group =
                groups[std::size_t(level) * kGroups + index / kGroup].load(std::memory_order_acquire);
            return group ? group[index % kGroup].load(std::memory_order_acquire) : nullptr;
        }

    private:
        // The shard pointers of a level in groups of 64, each group made with its first
        // shard: the upper levels' few shards need one group each, not the level's table.
        static constexpr std::uint32_t kGroup = 64;
        static constexpr std::size_t kGroups = kShardsPerLevel / kGroup;
        std::atomic<std::atomic<Shard*>*>& GroupOf(std::int32_t level, std::uint32_t index) {
            return groups[std::size_t(level) * kGroups + index / kGroup];
        }
        Shard& Make(std::int32_t level, std::uint32_t index);
        LoadLimiter* limiter;
        std::mutex making; // one thread makes a shard (and its group); the others wait for it
        std::atomic<std::atomic<Shard*>*> groups[kLevelCount * kGroups] = {};
    };

    // Used by the cursor.
    static int ShardIndexOfNode(const Vec3i& nodePosition) {
        return ((nodePosition.x >> 1) & 7) + 8 * ((nodePosition.y >> 1) & 7) + 64 * ((nodePosition.z >> 1) & 7);
    }
    Shard& ShardOf(std::int32_t level, const Vec3i& nodePosition) {
        return shards.Get(level, std::uint32_t(ShardIndexOfNode(nodePosition)));
    }
    // A fresh node for the map of shard s of the level (its lock held); the shard is
    // noted as one that has held a node, which a walk over every node of a level
    // (the level copy) reads to pass over the others without their locks.
    MemoryBtNode* NewNodeIn(std::int32_t level, Shard& s) {
        MemoryBtNode* n = s.NewNode();
        const std::size_t i = s.index;
        auto& word = usedShards[std::size_t(level) * kUsedWords + i / 64];
        const std::uint64_t bit = std::uint64_t(1) << (i % 64);
        if (!(word.load(std::memory_order_relaxed) & bit)) word.fetch_or(bit, std::memory_order_relaxed);
        return n;
    }
    // Occupancy of position q at level l (shard lock of the finer level held).
    void MarkOccupancy(std::int32_t level, const Vec3i& q);
    void MarkEmptiness(std::int32_t level, const Vec3i& q);
    // The same for the children (NodeChildIndex bits) of node np at level l.
    void MarkOccupancyOfNode(std::int32_t level, const Vec3i& np, std::uint64_t children);

    BlockStore* GetSharedStore() const { return shared; }
    BlockStore* GetPrivateStore() const { return priv.get(); }
    LoadLimiter* GetLimiter() const { return limiter; }
    std::atomic<std::uint64_t>& BtCount(std::int32_t level) { return btCounts[level].value; }
    std::atomic<std::uint64_t>& SharedCount(std::int32_t level) { return sharedCounts[level].value; }
    // A holder of node n (key, shard lock held) lets it go: the last one frees an
    // empty node or shares the blocks written since the node was last let go that
    // equal a shared constant.
    void ReleaseHeldLocked(std::int32_t level, Shard& shard, std::uint64_t key, MemoryBtNode* n);
    // Whether every BT of the level lies within 2^22 positions of the origin, where
    // node keys (21 bits an axis) are exact and the maps hold what a walk visits: no
    // node of the level was ever looked up at a position past 2^20.
    bool LevelWithinExactKeys(std::int32_t level) const {
        return !farNodes[level].load(std::memory_order_relaxed);
    }
    // Notes a node position a lookup of the level uses (shard lock or not).
    void NoteNodePosition(std::int32_t level, const Vec3i& np) {
        constexpr std::int32_t kNear = 1 << 20;
        const bool far = np.x < -kNear || np.x >= kNear || np.y < -kNear || np.y >= kNear || np.z < -kNear ||
                         np.z >= kNear;
        if (far && !farNodes[level].load(std::memory_order_relaxed))
            farNodes[level].store(true, std::memory_order_relaxed);
    }
    // Whether a private block may equal a constant of the shared store while its BT's
    // written bit is clear: once the storage let go of written BTs without testing
    // them (storage mode 0), or a level copy wrote it without testing. Until then a
    // node no cursor holds has only private blocks its release (or the copy, or
    // SetBlockStore) found equal to no constant.
    bool MayHoldUntestedBlocks() const { return untestedBlocks.load(std::memory_order_relaxed); }
    // Nodes in the maps of a level (tests).
    std::size_t GetNodeCount(std::int32_t level);
    // Drops the plan the last level copy kept (tests: the next copy plans afresh).
    void ForgetCopyPlan();

private:
    MemoryBtStorage(BlockStore* shared, LoadLimiter* limiter);

    BlockStore* shared;
    LoadLimiter* limiter;
    // Tells this storage from every other made in the process, even one at the same
    // address after this one is gone (a kept copy plan names its destination by it).
    const std::uint64_t serial;
    mutable SpinLock boundsLock;
    Box3i bounds;
    LevelShards shards;
    LevelCounter btCounts[kLevelCount];
    LevelCounter sharedCounts[kLevelCount];
    std::atomic<bool> farNodes[kLevelCount] = {};
    // Per level, one bit a shard that ever held a node (never cleared).
    static constexpr std::size_t kUsedWords = kShardsPerLevel / 64;
    std::atomic<std::uint64_t> usedShards[kLevelCount * kUsedWords] = {};
    std::atomic<bool> untestedBlocks{false};
    std::unique_ptr<BlockStore> priv;
    // The last level copy's plan (its node lists, orders and child tables), taken by the
    // next copy, which uses it only if its own scan meets the same nodes with the same
    // bits and first blocks at the same offset; one copy at a time takes it, others
    // plan afresh.
    struct CopyPlan;
    std::atomic<CopyPlan*> copyPlan{nullptr};
};

} // namespace yq::database
