#pragma once
// What the two BT storages share: levels, position keys and the coordinate hash,
// block index encoding, the Elm record, the cursor and storage interfaces.
//
// A storage keeps the BTs of one layer at 30 levels; a BT at level L + 1 stands for
// the 2 x 2 x 2 BTs under it at level L. Block indices: 0xFFFFFFFF absent, 0 and 1 the
// shared all-zero and all-ones blocks, below 0x40000000 the layer set's shared store,
// from 0x40000000 the storage's private store.

#include "Core/Script/Math/TVector3.h"
#include "Database/Private/BlockStore.h"
#include "Database/Private/LoadLimiter.h"
#include "Database/Private/RecordStore.h"
#include "kq_t/TCont.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>

namespace yq::database {

using Vec3i = TVector3<int>;

inline constexpr std::int32_t kLevelCount = 30;
inline constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
inline constexpr std::uint32_t kPrivateBase = 0x40000000u;

inline bool IsShared(std::uint32_t b) { return b < kPrivateBase; }
inline bool IsPrivate(std::uint32_t b) { return b >= kPrivateBase && b != kAbsent; }

// Integer box, maximum exclusive; starts as an invalid (empty) volume.
struct Box3i {
    Vec3i min{INT_MAX, INT_MAX, INT_MAX};
    Vec3i max{INT_MIN, INT_MIN, INT_MIN};
    void Extend(const Vec3i& p) {
        min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
        max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
    }
    bool IsValid() const { return min.x < max.x && min.y < max.y && min.z < max.z; }
    friend bool operator==(const Box3i& a, const Box3i& b) {
        return a.min.x == b.min.x && a.min.y == b.min.y && a.min.z == b.min.z && a.max.x == b.max.x &&
               a.max.y == b.max.y && a.max.z == b.max.z;
    }
};

// Arithmetic shifts: -1 >> 1 is -1.
inline Vec3i ShiftRight(const Vec3i& p, int s) { return {p.x >> s, p.y >> s, p.z >> s}; }
inline Vec3i PairOf(const Vec3i& p) { return {p.x & ~1, p.y & ~1, p.z & ~1}; }
inline std::uint8_t ChildIndexOf(const Vec3i& p) {
    return std::uint8_t((p.x & 1) | ((p.y & 1) << 1) | ((p.z & 1) << 2));
}
inline bool SameVec(const Vec3i& a, const Vec3i& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// A node: the 4 x 4 x 4 BT positions of one level at 4 times its position. Child
// index within it: x, y, z bit 0 in bits 0-2, bit 1 in bits 3-5.
inline std::uint8_t NodeChildIndex(const Vec3i& p) {
    return std::uint8_t((p.x & 1) | ((p.y & 1) << 1) | ((p.z & 1) << 2) | (((p.x >> 1) & 1) << 3) |
                        (((p.y >> 1) & 1) << 4) | (((p.z >> 1) & 1) << 5));
}
// The position of child c within its node.
inline Vec3i NodeChildOffset(int c) {
    return {(c & 1) + 2 * ((c >> 3) & 1), ((c >> 1) & 1) + 2 * ((c >> 4) & 1), ((c >> 2) & 1) + 2 * ((c >> 5) & 1)};
}

// 21 bits per axis: x in bits 0-20, y in 21-41, z in 42-62.
inline std::uint64_t PositionKey(const Vec3i& p) {
    return (std::uint64_t(std::uint32_t(p.x)) & 0x1FFFFF) | ((std::uint64_t(std::uint32_t(p.y)) & 0x1FFFFF) << 21) |
           ((std::uint64_t(std::uint32_t(p.z)) & 0x1FFFFF) << 42);
}
inline std::int32_t SignExtend21(std::uint64_t v) {
    return std::int32_t(std::uint32_t(v & 0x1FFFFF) << 11) >> 11;
}
inline Vec3i KeyToPosition(std::uint64_t key) {
    return {SignExtend21(key), SignExtend21(key >> 21), SignExtend21(key >> 42)};
}
inline std::uint64_t CoordHash(std::uint64_t key) {
    const std::uint64_t kx = key & 0x1FFFFF, ky = (key >> 21) & 0x1FFFFF, kz = (key >> 42) & 0x1FFFFF;
    return (kx * 3037850854ull + ky * 1071689350ull + kz * 1578499417ull) % 4294967311ull;
}

// The record of one pair: 2 x 2 x 2 BT positions of one level.
struct Elm {
    std::uint8_t values[8];
    std::uint32_t blocks[8];
    std::uint16_t refCount;
    std::uint8_t blockMask;
    std::uint8_t childMask;
    std::atomic<std::uint8_t> writtenMask;

    void Reset() {
        std::fill(std::begin(values), std::end(values), std::uint8_t(0));
        std::fill(std::begin(blocks), std::end(blocks), kAbsent);
        refCount = 0;
        blockMask = 0;
        childMask = 0;
        writtenMask.store(0, std::memory_order_relaxed);
    }
    bool IsEmpty() const { return blockMask == 0 && childMask == 0; }

    // Elms come from the thread-cached pool, fresh.
    static Elm* Make();
    static void Free(Elm* e);
};

// Storage of every level's per-level counters on their own cache lines.
struct alignas(64) LevelCounter {
    std::atomic<std::uint64_t> value{0};
};

class IBtCursor {
public:
    virtual ~IBtCursor() = default;
    // Moves to a BT; true when the cursor stayed on the same record (Elm or node).
    virtual bool MoveTo(std::int32_t level, const Vec3i& position) = 0;
    virtual bool MoveTo(const Vec3i& position) = 0;
    virtual bool IsBlockOne() = 0;
    virtual bool IsBlockZero() = 0;
    virtual bool Exists() = 0;
    // The BT has a block (unless childrenOnly) or content one level finer.
    virtual bool HasBlockOrChildren(bool childrenOnly) = 0;
    virtual const std::uint8_t* GetReadData() = 0;
    virtual std::uint8_t GetValue() = 0;
    virtual std::uint32_t GetBlockIndex() = 0;
    virtual bool InSharedStore() = 0;
    virtual std::uint8_t* GetWriteData(bool& created) = 0;
    virtual void Remove() = 0;
    virtual void SetValue(std::uint8_t value) = 0;
    // Attaches a shared block: an absent BT takes it (attached true); a present one
    // takes it only with replace. Either way the BT holds one reference on it.
    virtual void SetBlockIndex(std::uint32_t index, bool replace, bool& attached) = 0;
    // A cursor about to write many BTs alone (one thread, BTs no other cursor writes
    // meanwhile) may take its blocks in runs, count its new BTs once, when it goes, and
    // mark the coarser levels' occupancy a node at a time (at the latest when it goes
    // or changes level); the storage's counters and coarser levels lag until then. A
    // storage may ignore it.
    virtual void BeginBulkWrites() {}
    // Writes BTs of one node at once: the children `children` (NodeChildIndex bits)
    // of the node at `nodePosition` of the cursor's level, each made when absent, are
    // handed to write(context, child, bytes, created) in child order, and the
    // children of `valueMask` then take values[child]. A BT made here may hold any
    // bytes until write overwrites all 64 of them, which it must; `bytes` holds only
    // during that call. False, after the children before it, when a BT cannot be
    // made. The cursor ends on the node. By default one MoveTo and GetWriteData a BT;
    // a bulk cursor may find the node, take the blocks and set its bits once.
    using NodeWrite = void (*)(void* context, std::uint8_t child, std::uint8_t* bytes, bool created);
    virtual bool WriteNodeBts(const Vec3i& nodePosition, std::uint64_t children, NodeWrite write, void* context,
                              std::uint64_t valueMask, const std::uint8_t* values) {
        for (std::uint64_t bits = children | valueMask; bits; bits &= bits - 1) {
            const int c = __builtin_ctzll(bits);
            const Vec3i o = NodeChildOffset(c);
            MoveTo({4 * nodePosition.x + o.x, 4 * nodePosition.y + o.y, 4 * nodePosition.z + o.z});
            if (children >> c & 1) {
                bool created = false;
                std::uint8_t* bytes = GetWriteData(created);
                if (!bytes) return false;
                write(context, std::uint8_t(c), bytes, created);
            }
            if (valueMask >> c & 1) SetValue(values[c]);
        }
        return true;
    }
};

class IBtStorage {
public:
    virtual ~IBtStorage() = default;
    virtual std::unique_ptr<IBtCursor> CreateReadCursor(std::int32_t level, const Vec3i& position) = 0;
    virtual std::unique_ptr<IBtCursor> CreateCursor(std::int32_t level, const Vec3i& position) = 0;
    virtual std::uint64_t GetBtCount(std::uint32_t level) const = 0;
    virtual std::uint64_t GetSharedBtCount(std::uint32_t level) const = 0;
    virtual std::int32_t GetLevelCount() const { return kLevelCount; }
    virtual Box3i GetBounds() const = 0;
    // The write shard of a BT position: BTs of different shards share no record and
    // no lock of their own level, so one thread a shard writes them without waiting on
    // each other (their coarser level's occupancy is still locked). A shard holds
    // whole nodes (NodeChildIndex), so a node's BTs are written at once. By default
    // the pages of 32 x 32 x 32 positions.
    virtual std::uint32_t WriteShardOf(std::int32_t level, const Vec3i& position) const {
        return std::uint32_t(CoordHash(PositionKey(ShiftRight(position, 5))) ^ std::uint64_t(level));
    }
    virtual void SetBlockStore(BlockStore* store) = 0;
    // Copies the bytes of every BT of `level` into storage `to`'s BTs of `toLevel` at
    // the same position moved by `offset`: each ends as a copy through a cursor of `to`
    // leaves it (the BT made when absent, its bytes written, a block equal to a shared
    // constant shared; values and the source untouched). The number of BTs copied, or
    // -1 when this pair of storages has no such copy, or the positions of the level or
    // of the moved copy may lie beyond the storage's keys (nothing is done; the caller
    // walks the level BT by BT).
    virtual std::int64_t CopyLevelBytes(std::int32_t level, IBtStorage& to, std::int32_t toLevel,
                                        const Vec3i& offset) {
        (void)level, (void)to, (void)toLevel, (void)offset;
        return -1;
    }
    // The storage index (paged storage); false when it cannot be read or written
    // whole. The memory storage has none and succeeds.
    virtual bool Load(RecordReader& reader) = 0;
    virtual bool Save(RecordWriter& writer) = 0;
    virtual void RemoveAll() = 0;

    std::uint8_t storageMode = 1;
};

} // namespace yq::database

YQ_TCONT_THREAD_CACHED(yq::database::Elm);
