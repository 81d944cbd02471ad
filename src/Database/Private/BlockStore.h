#pragma once
// BlockStore: the pool of 64-byte voxel blocks behind u32 block indices.
//
// Indices below the constant count are constant blocks: fixed content, shared by
// any number of BTs through a reference count and found by content. Indices from the
// constant count up are allocated blocks, each owned by one BT, taken from and given
// back to four striped free lists. Blocks live in 4096-byte chunks (allocated in
// runs that grow with the store, each run 64-byte aligned) reached through a chunk table that is read without locks; grown tables are published whole and the
// old ones stay valid until the store goes.

#include <array>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

namespace yq::database {

inline constexpr std::uint32_t kBlockBytes = 64;
inline constexpr std::uint32_t kNoBlock = 0xFFFFFFFFu;

using BlockBytes = std::array<std::uint8_t, kBlockBytes>;

// Content hash of a 64-byte block: 32 little-endian u16 words times fixed
// multipliers, summed with wrap-around, modulo 0x7FFFFFFFFC7.
std::uint64_t BlockContentHash(const std::uint8_t* block);

// A cheap key of a block: its first and last eight bytes mixed.
inline std::uint64_t BlockQuickKey(const std::uint8_t* block) {
    std::uint64_t a, z;
    std::memcpy(&a, block, 8);
    std::memcpy(&z, block + kBlockBytes - 8, 8);
    const std::uint64_t k = (a ^ (z * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return k ^ (k >> 31);
}

// Walks the 64-byte contents of BTs; the functions that take one consume it.
class BtContentEnumerator {
public:
    virtual ~BtContentEnumerator() = default;
    virtual bool IsValid() = 0;
    virtual const std::uint8_t* Current() = 0;
    virtual void Next() = 0;
};

class BlockStore {
public:
    // A shared store: the blocks become constants 0 to n-1 in list order.
    explicit BlockStore(const std::vector<BlockBytes>& constants);
    // A private store without constants, with room for max(hint, 64) slots.
    explicit BlockStore(std::uint64_t slotHint);
    virtual ~BlockStore();
    BlockStore(const BlockStore&) = delete;
    BlockStore& operator=(const BlockStore&) = delete;

    virtual bool IsAllocatedIndex(std::uint32_t index) const { return index >= constantCount; }
    virtual std::uint32_t FindEqual(const std::uint8_t* data) const;
    // False when FindEqual surely finds nothing: no constant has the block's quick key
    // (most written blocks). The store's key bits are read once, for loops over many
    // blocks (whose stores the compiler cannot tell from the store's own fields).
    struct QuickKeyTest {
        const std::uint64_t* bits = nullptr; // null: no constants
        std::uint64_t mask = 0;
        bool MayEqual(const std::uint8_t* data) const {
            if (!bits) return false;
            const std::uint64_t k = BlockQuickKey(data) & mask;
            return bits[std::size_t(k >> 6)] >> (k & 63) & 1;
        }
    };
    QuickKeyTest QuickKeys() const {
        return constantCount ? QuickKeyTest{quickKeys.data(), quickKeyMask} : QuickKeyTest{};
    }
    // Whether the two stores hold the same constants in the same order (so a block
    // equal to none of one store's equals none of the other's), compared byte by byte
    // up to 4,096 constants; false beyond.
    bool SameConstantsAs(const BlockStore& other) const;
    virtual bool IsConstantIndex(std::uint32_t index) const { return index < constantCount; }
    virtual void AddRef(std::uint32_t index);
    virtual std::uint64_t GetConstantCount() const { return constantCount; }
    virtual std::uint64_t GetSlotBytes() const { return slotCount.load(std::memory_order_relaxed) * kBlockBytes; }
    virtual std::uint64_t GetMemoryUsage() const;
    virtual std::uint32_t GetRefCount(std::uint32_t index) const;
    virtual std::uint32_t Deduplicate(std::uint32_t index);
    virtual std::uint32_t Share(std::uint32_t index);
    virtual std::uint32_t MakeWritable(std::uint32_t index);
    // The block's bytes, null at or beyond the slot count.
    virtual const std::uint8_t* GetData(std::uint32_t index) const;
    virtual std::uint8_t* GetData(std::uint32_t index);
    const std::uint8_t* GetDataUnchecked(std::uint32_t index) const { return SlotAddress(index); }
    std::uint8_t* GetDataUnchecked(std::uint32_t index) { return SlotAddress(index); }
    // The slots as they are now, read once for a loop over many blocks: the chunk
    // table with the slots it reaches (every slot below `slots`; a grown store
    // publishes a new table, and the old ones stay valid while the store lives). A
    // slot at or past `slots` needs a fresh view.
    struct SlotView {
        std::uint8_t* const* table;
        std::uint64_t slots;
        bool Has(std::uint64_t index) const { return index < slots; }
        std::uint8_t* At(std::uint64_t index) const { return table[index >> 6] + (index & 63u) * kBlockBytes; }
    };
    SlotView Slots() const {
        // The count first: the table read after it reaches at least its chunks.
        const std::uint64_t chunks = chunkCount.load(std::memory_order_acquire);
        return {chunkTable.load(std::memory_order_acquire), chunks * 64};
    }
    // A zeroed block.
    virtual std::uint32_t Allocate();
    // n fresh consecutive slots from first on, counted as allocated blocks (not zeroed
    // yet): one thread's blocks without a lock each; the unused rest goes back with
    // Release.
    std::uint32_t AllocateRun(std::uint32_t n);
    virtual std::uint64_t GetSlotCount() const { return slotCount.load(std::memory_order_relaxed); }
    virtual std::uint64_t GetBlockCount() const { return blockCount.load(std::memory_order_relaxed); }
    virtual void Release(std::uint32_t index);

    // The blocks seen at least twice, most frequent first, behind the all-zero and
    // all-ones blocks; at most maxCount blocks in all.
    static std::vector<BlockBytes> SelectConstantBlocks(std::unique_ptr<BtContentEnumerator> blocks,
                                                        std::uint64_t maxCount);

private:
    struct Stripe {
        std::uint32_t head = kNoBlock;
        std::uint32_t tail = kNoBlock;
        std::atomic<std::uint64_t> freeCount{0};
        std::mutex allocMutex;
        std::mutex releaseMutex;
    };

    std::uint8_t* SlotAddress(std::uint32_t index) const {
        std::uint8_t* const* table = chunkTable.load(std::memory_order_acquire);
        return table[index >> 6] + (index & 63u) * kBlockBytes;
    }
    std::uint32_t GetLink(std::uint32_t index) const;
    void SetLink(std::uint32_t index, std::uint32_t next);
    std::uint64_t Reserve(std::uint64_t k);
    void Grow(std::uint64_t chunks);
    void InitStripes(std::uint64_t first);
    // The first slot of the next refill of stripe s (allocation lock held): its kRefill
    // slots lie 4 apart.
    std::uint32_t RefillOf(std::uint32_t s);
    std::uint32_t PickStripe(std::atomic<std::uint64_t>& counter);

    // Slot storage.
    std::atomic<std::uint8_t**> chunkTable{nullptr};
    std::uint64_t tableCapacity = 0;
    std::vector<std::unique_ptr<std::uint8_t*[]>> tables; // current one last
    // Chunk runs start on a cache line, so each 64-byte block is one line and not two
    // (the block bytes are copied and compared a line at a time).
    struct LineAlignedDelete {
        void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t(kBlockBytes)); }
    };
    std::vector<std::unique_ptr<std::uint8_t[], LineAlignedDelete>> chunks; // runs of chunks, one allocation each
    std::atomic<std::uint64_t> storageBytes{0};
    std::atomic<std::uint64_t> chunkCount{0};
    std::mutex growMutex;
    std::atomic<std::uint64_t> slotCount{0};
    std::atomic<std::uint64_t> reservation{0};

    std::atomic<std::uint64_t> blockCount{0};
    std::array<Stripe, 4> stripes;
    // Fresh slots go to the stripes in groups of 4 * kRefill, stripe s taking every fourth
    // from slot s of the group on: allocations take the stripes in turn, so blocks
    // allocated one after another (a layer written BT by BT) lie one after another in
    // memory, and a walk or copy in that order reads on through lines instead of
    // jumping between four runs at every block. The group's first slot and the stripes
    // that took their share of it.
    std::mutex refillMutex;
    std::uint32_t refillFirst = 0;
    std::uint32_t refillTaken = 0;
    std::atomic<std::uint64_t> allocCounter{0};
    std::atomic<std::uint64_t> releaseCounter{0};

    std::uint64_t constantCount = 0;
    std::uint32_t hashMask = 0;
    std::vector<std::uint32_t> buckets;
    std::vector<std::uint32_t> chain;
    std::unique_ptr<std::atomic<std::uint32_t>[]> refCounts;
    // One bit per cheap key (two of the block's words) that some constant block has:
    // most written blocks equal no constant, and their clear bit answers without the
    // content hash (at least eight bits per constant keep false hits rare).
    std::vector<std::uint64_t> quickKeys;
    std::uint64_t quickKeyMask = 0;
};

// First pass of the constant-block selection: one byte of counter per hash bucket,
// passing only blocks whose bucket was hit often enough.
class BlockFrequencyFilter {
public:
    BlockFrequencyFilter(BtContentEnumerator& blocks, std::uint64_t tableSize, std::uint64_t targetCount);
    bool Passes(const std::uint8_t* block) const;

private:
    std::vector<bool> bits;
    std::uint64_t mask = 0;
    std::uint32_t threshold = 255;
};

} // namespace yq::database
