/*
 * Stores constant blocks in one byte array and later copies the referenced ones into GPU buffers.
 * Store returns an id made of the table's stamp and the block's position, and bindings carry that
 * id to replay. UploadFrameConstants then resolves them through Find, packs the bytes into
 * staging, picks a buffer and writes once, after which Placement gives each binding its buffer and
 * offset. Stamps reject ids from an earlier use of the table, and fence serials decide when a
 * slot's buffers can be overwritten.
 */
#include "Render/Backend/Common/FrameConstants.h"

#include "Render/Backend/Common/UploadCounters.h"

#include <algorithm>
#include <cstring>

namespace yq::render {

namespace {

constexpr std::uint64_t kMax32 = 0xffffffffull;

// `value` rounded up to a multiple of `alignment` (at least 1); false on overflow.
bool RoundUp(std::uint64_t value, std::uint64_t alignment, std::uint64_t& out) {
    // With value 300 and alignment 256, rem is 44, so 212 is added to give 512.
    const std::uint64_t rem = value % alignment;
    if (rem == 0) {
        out = value;
        return true;
    }
    return !__builtin_add_overflow(value, alignment - rem, &out);
}

} // namespace

ConstantBlockKey ConstantBlockBinding::LookupKey() const {
    if (key != 0)
        return {key, binding, size};
    // The second word is the high half: the pair {1, 2} becomes 0x200000001. The fallback binding
    // goes with it, in place of the ordinary one.
    return {(std::uint64_t(fallbackKey[1]) << 32) | fallbackKey[0], fallbackBinding, size};
}

std::size_t FrameConstantTable::KeyHash::operator()(const ConstantBlockKey& k) const {
    std::uint64_t h = k.key * 0x9e3779b97f4a7c15ull;
    // Binding and size are mixed in because equal keys may differ in them; equality still compares
    // all three fields.
    h ^= (std::uint64_t(k.binding) << 32 | k.size) + 0x632be59bd9b4e019ull + (h << 6) + (h >> 2);
    return std::size_t(h);
}

void FrameConstantTable::Reset(std::uint32_t byteCapacity, std::uint32_t blockCapacity, std::uint32_t stamp) {
    byteCapacity_ = byteCapacity;
    blockCapacity_ = blockCapacity;
    stamp_ = stamp;
    index_.clear();
    bytes_.clear();
    latest_.clear();
}

void FrameConstantTable::ClearForReuse() {
    index_.clear();
    bytes_.clear();
    latest_.clear();
    // A zero stamp stays zero, so a table that refuses blocks goes on refusing them. The largest
    // stamp wraps to 1 because 0 has that meaning.
    if (stamp_ != 0)
        stamp_ = stamp_ == UINT32_MAX ? 1 : stamp_ + 1;
}

void FrameConstantTable::Swap(FrameConstantTable& other) noexcept {
    std::swap(byteCapacity_, other.byteCapacity_);
    std::swap(blockCapacity_, other.blockCapacity_);
    std::swap(stamp_, other.stamp_);
    index_.swap(other.index_);
    bytes_.swap(other.bytes_);
    latest_.swap(other.latest_);
}

std::uint64_t FrameConstantTable::Footprint() const {
    // The map's share is an estimate: key, id and two pointers for each node, plus one pointer for
    // each bucket.
    return index_.capacity() * sizeof(Entry) + bytes_.capacity() +
           latest_.size() * (sizeof(ConstantBlockKey) + sizeof(std::uint64_t) + 2 * sizeof(void*)) +
           latest_.bucket_count() * sizeof(void*);
}

std::uint64_t FrameConstantTable::Store(const ConstantBlockKey& key, const void* data) {
    // The min keeps the unsigned subtraction from wrapping, and comparing against the room left
    // avoids a sum that could overflow.
    if (stamp_ == 0 || key.key == 0 || key.size == 0 || !data || index_.size() >= blockCapacity_ ||
        key.size > byteCapacity_ - std::min<std::uint64_t>(bytes_.size(), byteCapacity_))
        return 0;
    if (index_.size() == index_.capacity()) {
        const std::uint64_t n = index_.capacity();
        // Capacity doubles from at least 64 but stops at the block limit: with a limit of 100 it
        // goes 0, 64, 100.
        const std::uint64_t m = n <= blockCapacity_ / 2 ? 2 * n : blockCapacity_;
        index_.reserve(std::size_t(std::min<std::uint64_t>(std::max<std::uint64_t>(m, 64), blockCapacity_)));
    }
    const auto offset = std::uint32_t(bytes_.size());
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + key.size);
    index_.push_back({key.key, key.binding, key.size, offset});
    // The entry is already appended, so size() is its position + 1 and the low half is never 0.
    // Under stamp 3 the first block gets 0x300000001.
    const std::uint64_t id = (std::uint64_t(stamp_) << 32) | std::uint64_t(index_.size());
    latest_[key] = id; // the latest store wins
    return id;
}

std::uint64_t FrameConstantTable::Latest(const ConstantBlockKey& key) const {
    const auto it = latest_.find(key);
    return it == latest_.end() ? 0 : it->second;
}

const std::uint8_t* FrameConstantTable::Find(const ConstantBlockBinding& binding) const {
    // The cast keeps the low 32 bits, the 1-based position. The returned pointer leads into the
    // byte store, so a later Store may invalidate it.
    const auto position = std::uint32_t(binding.blockId);
    if (binding.size == 0 || position == 0 || position > index_.size() || (binding.blockId >> 32) != stamp_ ||
        stamp_ == 0)
        return nullptr;
    const Entry& e = index_[position - 1];
    const ConstantBlockKey key = binding.LookupKey();
    if (e.key != key.key || e.binding != key.binding || e.size != key.size)
        return nullptr;
    return bytes_.data() + e.offset;
}

bool ConstantArena::PackBlocks(const FrameConstantTable& table,
                               std::span<const std::span<const ConstantBlockBinding>> bindings,
                               std::uint64_t alignment, std::uint64_t& end, RenderStats* stats) {
    ScopedTimer packingTime(stats ? &stats->constantPackingMs : nullptr);
    // One placement per stored block, indexed by position, which makes the duplicate check below a
    // single comparison. Placements of the previous call are dropped here.
    placements_.assign(table.Entries().size(), ConstantPlacement{});
    staging_.clear();
    end = 0;
    for (const auto group : bindings) {
        for (const ConstantBlockBinding& b : group) {
            const std::uint8_t* bytes = table.Find(b);
            if (!bytes)
                continue;
            ConstantPlacement& p = placements_[std::uint32_t(b.blockId) - 1];
            if (p.blockId == b.blockId)
                continue; // each block is placed once
            std::uint64_t offset = 0;
            // Offsets are kept in 32 bits, so a block must also end within that range. At
            // alignment 256, blocks of 100 and 40 bytes land at 0 and 256, leaving end at 296 with
            // 156 bytes of padding.
            if (!RoundUp(end, alignment, offset) || offset > kMax32 || b.size > kMax32 - offset) {
                placements_.clear();
                return false;
            }
            p.key = b.LookupKey();
            p.blockId = b.blockId;
            p.offset = std::uint32_t(offset);
            p.size = b.size;
            counters_.bytesCopied += b.size;
            counters_.alignmentPadding += offset - end;
            // Has to be taken before the resize below, which may itself enlarge the capacity.
            const bool grows = staging_.capacity() < offset + b.size;
            counters_.stagingGrowths += grows ? 1 : 0;
            if (stats) {
                stats->constantSnapshotBytes += b.size;
                stats->constantAlignmentPadding += offset - end;
                stats->constantStagingGrowths += grows ? 1 : 0;
            }
            // Fills the alignment gap with zeros so that staging offsets equal the placement
            // offsets.
            staging_.resize(std::size_t(offset), 0);
            staging_.insert(staging_.end(), bytes, bytes + b.size);
            end = offset + b.size;
        }
    }
    return true;
}

bool ConstantArena::UploadFrameConstants(ConstantArenaDevice& device, const FrameConstantTable& table,
                                         std::span<const std::span<const ConstantBlockBinding>> bindings,
                                         std::uint64_t serial, RenderStats* stats) {
    ScopedTimer uploadTime(stats ? &stats->constantUploadMs : nullptr);
    const std::uint64_t alignment = std::max<std::uint64_t>(device.Alignment(), 1);
    std::uint64_t end = 0;
    if (!PackBlocks(table, bindings, alignment, end, stats))
        return false;
    // With nothing resolved there is nothing to write, and no slot is claimed.
    if (end == 0)
        return true;
    ++counters_.frames;

    // Serials 17 and 33 both map to slot 1. A repeated call with the same serial skips the reset
    // and appends behind the bytes already used.
    Slot& slot = slots_[serial % kSlots];
    if (slot.serial != serial) {
        // The slot's buffers may still be read by the frame that last used them.
        if (device.LastCompletedSerial() < slot.serial)
            return false;
        slot.serial = serial;
        for (ArenaBuffer& b : slot.buffers)
            b.used = 0;
    }
    ArenaBuffer* chosen = nullptr;
    std::uint64_t start = 0;
    for (ArenaBuffer& b : slot.buffers) {
        std::uint64_t g = 0;
        // Testing g against the capacity first keeps the subtraction from wrapping.
        if (RoundUp(b.used, alignment, g) && g <= b.buffer.capacity && end <= b.buffer.capacity - g) {
            chosen = &b;
            start = g;
            break;
        }
    }
    if (!chosen) {
        std::uint64_t capacity = kFirstCapacity;
        // For 100000 bytes the capacity goes from 65536 to 131072; the cap at kMax32 ends the
        // doubling.
        while (capacity < end && capacity < kMax32)
            capacity = std::min(capacity * 2, kMax32);
        if (capacity < end)
            return false;
        ConstantArenaDevice::Buffer created = device.CreateBuffer(capacity);
        if (!created.handle.IsValid() || created.object == 0)
            return false;
        created.capacity = capacity;
        slot.buffers.push_back({std::move(created), 0});
        ++counters_.allocations;
        chosen = &slot.buffers.back();
        start = 0;
    }
    if (!device.Write(chosen->buffer, start, staging_))
        return false;
    // Buffers are filled in only after the write succeeded, so a failed upload leaves every
    // placement unresolved. The sum fits 32 bits because the data ends within the buffer's
    // capacity, and it stays aligned because both parts are.
    for (ConstantPlacement& p : placements_) {
        if (p.blockId != 0) {
            p.buffer = chosen->buffer.object;
            p.offset += std::uint32_t(start);
        }
    }
    chosen->used = start + end;
    return true;
}

const ConstantPlacement* ConstantArena::Placement(const ConstantBlockBinding& binding) const {
    const auto position = std::uint32_t(binding.blockId);
    if (position == 0 || position > placements_.size())
        return nullptr;
    const ConstantPlacement& p = placements_[position - 1];
    // The id alone is a position in this frame's list; a binding that shares it but
    // names another key or binding point refers to other bytes.
    return p.blockId == binding.blockId && p.buffer != 0 && p.size == binding.size && p.key == binding.LookupKey()
               ? &p
               : nullptr;
}

std::size_t ConstantArena::BufferCount() const {
    std::size_t n = 0;
    for (const Slot& s : slots_)
        n += s.buffers.size();
    return n;
}

void ConstantArena::Release() {
    for (Slot& s : slots_) {
        s.buffers.clear();
        // Serial 0 makes the slot look unused, so its next frame has no earlier one to wait for.
        s.serial = 0;
    }
    placements_.clear();
}

} // namespace yq::render
