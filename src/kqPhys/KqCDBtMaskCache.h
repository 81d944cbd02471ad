#pragma once
// The physics world's cache of BT occupancy masks: a direct-mapped table (one key per
// slot, no probing) of the 64-byte masks that the voxel-segment walks read during one
// physics step, so that the many elements of a hierarchy reaching one BT read storage
// once. A slot holds the whole mask, or the note that the BT is absent.
//
//   cache.Init(131072);                       // 2048 slots; 0 or less disables it
//   if (cache.Find(mask, x, y, z, exponent, layer) == ZdCDBtMaskCache::kMask) ...
//   cache.StoreMask(mask, x, y, z, exponent, layer);
//   cache.Clear();                            // every slot empty, same capacity
//
// Clearing is a generation step (constant time), so the step's reset costs nothing per
// slot; the slots of an older generation read as empty.

#include <cstdint>
#include <vector>

struct ZdCDBtMaskCache {
    // Find's answers (the first three are also a slot's states).
    static constexpr int kEmpty = 0, kAbsent = 1, kMask = 2, kOther = 3;

    struct Key {
        std::int32_t x = -1, y = -1, z = -1;
        std::int16_t layer = -1;    // low 16 bits of the layer handle
        std::int8_t exponent = -1;  // the BT's size exponent in voxel units
        std::uint8_t state = 0;     // kEmpty, kAbsent or kMask
        std::uint32_t generation = 0;
    };
    struct alignas(32) Mask {
        std::uint8_t bytes[64];
    };

    std::int32_t slotCount = 0;  // a power of two; 0 when disabled
    std::int32_t slotMask = 0;
    std::vector<Key> keys;
    std::vector<Mask> masks;
    std::uint64_t hits = 0, misses = 0, overwrites = 0, stores = 0;
    std::uint32_t generation = 1;

    // Every slot emptied and the statistics zeroed; the budget in bytes (rounded down to a
    // power of two) gives budget / 64 slots, below 64 bytes none (disabled).
    void Init(std::int64_t budget);
    // Every slot emptied and the statistics zeroed, the slot count kept.
    void Clear() noexcept;
    bool Enabled() const noexcept { return slotCount > 0; }

    // The slot of a key; the whole 32-bit layer handle enters the hash.
    std::int32_t SlotOf(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t exponent,
                        std::uint32_t layer) const noexcept;
    // kEmpty (miss), kAbsent or kMask (hit; the mask copied out, zero for an absent BT) or
    // kOther (miss: the slot holds another BT).
    int Find(std::uint8_t out[64], std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t exponent,
             std::uint32_t layer) noexcept;
    void StoreMask(const std::uint8_t mask[64], std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t exponent,
                   std::uint32_t layer) noexcept;
    void StoreAbsent(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t exponent,
                     std::uint32_t layer) noexcept;

private:
    Key& Write(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t exponent, std::uint32_t layer,
               std::uint8_t state) noexcept;
};
