#pragma once
// Shader constant blocks carried inside a frame, and the arena that places them
// in GPU buffers at replay. The table stores blocks during publication; draws and
// passes name them by block id. At replay every referenced block is packed once
// into one staging array and uploaded with a single buffer write into a buffer of
// the arena; the arena's buffers are reused in 16 slots keyed by the frame's
// fence serial, so steady-state frames allocate no GPU memory.

#include "Render/Backend/Common/ResourceHandle.h"

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace yq::render {

struct RenderStats;

struct ConstantBlockKey {
    std::uint64_t key = 0;
    std::uint32_t binding = 0;
    std::uint32_t size = 0;
    friend bool operator==(const ConstantBlockKey&, const ConstantBlockKey&) = default;
};

// A draw's or pass's reference to a stored block.
struct ConstantBlockBinding {
    std::uint32_t fallbackKey[2] = {};
    std::uint64_t blockId = 0;
    std::uint64_t key = 0;
    std::uint32_t binding = 0;
    std::uint32_t bindPoint = 0; // where the executors bind the block
    std::uint32_t fallbackBinding = 0;
    std::uint32_t size = 0;

    // The key the block was stored under: the fallback pair when `key` is 0.
    ConstantBlockKey LookupKey() const;
};

class FrameConstantTable {
public:
    struct Entry {
        std::uint64_t key = 0;
        std::uint32_t binding = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };

    // Empties the table and sets its limits; a stamp of 0 makes it refuse every block.
    void Reset(std::uint32_t byteCapacity, std::uint32_t blockCapacity, std::uint32_t stamp);
    // Empties the table for the frame's next use: a non-zero stamp advances (never
    // to 0), so ids of the previous use no longer resolve.
    void ClearForReuse();
    void Swap(FrameConstantTable& other) noexcept;
    // Appends a block of key.size bytes (never deduplicated); its id, or 0 when
    // refused. Block id = stamp * 2^32 + position + 1.
    std::uint64_t Store(const ConstantBlockKey& key, const void* data);
    // The latest id stored under a key, or 0.
    std::uint64_t Latest(const ConstantBlockKey& key) const;
    // The bytes of the block a binding names when its id, stamp, key, binding
    // and size all agree with the stored entry; else null.
    const std::uint8_t* Find(const ConstantBlockBinding& binding) const;

    std::span<const Entry> Entries() const { return index_; }
    std::uint32_t Stamp() const { return stamp_; }
    const std::uint8_t* Bytes() const { return bytes_.data(); }
    // Bytes the stored blocks hold together.
    std::uint64_t ByteCount() const { return bytes_.size(); }
    // Reserved bytes of the index, the byte store and the key map.
    std::uint64_t Footprint() const;

private:
    struct KeyHash {
        std::size_t operator()(const ConstantBlockKey& k) const;
    };
    std::uint32_t byteCapacity_ = 0;
    std::uint32_t blockCapacity_ = 0;
    std::uint32_t stamp_ = 0;
    std::vector<Entry> index_;
    std::vector<std::uint8_t> bytes_;
    std::unordered_map<ConstantBlockKey, std::uint64_t, KeyHash> latest_;
};

// Where one block of the table landed for the current replay.
struct ConstantPlacement {
    ConstantBlockKey key;
    std::uint64_t blockId = 0; // 0: not placed
    std::uint32_t buffer = 0;  // the GPU buffer object; 0 until uploaded
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct ConstantArenaCounters {
    std::uint64_t bytesCopied = 0;
    std::uint64_t alignmentPadding = 0;
    std::uint64_t stagingGrowths = 0;
    std::uint64_t frames = 0;
    std::uint64_t allocations = 0;
};

// The GPU side of the arena, given by the back end.
class ConstantArenaDevice {
public:
    struct Buffer {
        ResourceHandle handle;
        std::uint32_t object = 0;
        std::uint64_t capacity = 0;
    };
    virtual ~ConstantArenaDevice() = default;
    // The uniform-buffer offset alignment.
    virtual std::uint64_t Alignment() const = 0;
    virtual std::uint64_t LastCompletedSerial() const = 0;
    // A constant buffer named "Recorded frame constants"; an empty handle on failure.
    virtual Buffer CreateBuffer(std::uint64_t capacity) = 0;
    virtual bool Write(const Buffer& buffer, std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
};

class ConstantArena {
public:
    static constexpr std::size_t kSlots = 16;
    static constexpr std::uint64_t kFirstCapacity = 65536;

    // Places every block the bindings reference (each once, in visit order) and
    // uploads them for the frame of fence serial `serial` (non-zero). On failure
    // no placement has a buffer, so every binding check fails. With `stats` the
    // upload and its packing are timed and the packing's figures counted there.
    bool UploadFrameConstants(ConstantArenaDevice& device, const FrameConstantTable& table,
                              std::span<const std::span<const ConstantBlockBinding>> bindings, std::uint64_t serial,
                              RenderStats* stats = nullptr);
    // The placement a binding resolves to, with its buffer; else null.
    const ConstantPlacement* Placement(const ConstantBlockBinding& binding) const;
    // Forgets the current replay's placements.
    void ClearPlacements() { placements_.clear(); }

    const ConstantArenaCounters& Counters() const { return counters_; }
    std::size_t BufferCount() const;
    // Releases every arena buffer (at shutdown, once the GPU is idle).
    void Release();

private:
    // Places the referenced blocks in the staging array; `end` is the bytes placed.
    bool PackBlocks(const FrameConstantTable& table, std::span<const std::span<const ConstantBlockBinding>> bindings,
                    std::uint64_t alignment, std::uint64_t& end, RenderStats* stats);
    struct ArenaBuffer {
        ConstantArenaDevice::Buffer buffer;
        std::uint64_t used = 0;
    };
    struct Slot {
        std::vector<ArenaBuffer> buffers;
        std::uint64_t serial = 0;
    };
    std::array<Slot, kSlots> slots_;
    std::vector<ConstantPlacement> placements_;
    std::vector<std::uint8_t> staging_;
    ConstantArenaCounters counters_;
};

} // namespace yq::render
