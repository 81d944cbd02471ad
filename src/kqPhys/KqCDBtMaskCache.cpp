/*
 * Keeps 64-byte masks in a direct-mapped table: coordinates, exponent and layer hash to one slot,
 * and a store replaces whatever that slot held. Find and both store functions go through SlotOf,
 * so a key is looked up where it was written. A slot counts as filled only while its generation
 * equals the cache's, which lets Clear empty the table with one increment. Until Init has made
 * slots, lookups answer kEmpty and stores do nothing.
 */
#include "kqPhys/KqCDBtMaskCache.h"

#include <cstring>
#include <new>

namespace {

// Larger budgets would only hold masks no step reads; the cap keeps a hostile setting
// from asking for all of memory.
constexpr std::int64_t kMaxBudget = std::int64_t(1) << 24;

bool Matches(const ZdCDBtMaskCache::Key& k, std::uint32_t generation, std::int32_t x, std::int32_t y,
             std::int32_t z, std::int32_t exponent, std::uint32_t layer) noexcept {
    return k.generation == generation && k.state != ZdCDBtMaskCache::kEmpty && k.x == x && k.y == y && k.z == z &&
           k.layer == std::int16_t(layer & 0xFFFFu) && k.exponent == std::int8_t(exponent);
}

}  // namespace

void ZdCDBtMaskCache::Init(std::int64_t budget) {
    keys.clear();
    masks.clear();
    // Zeroed before the early returns below, so a small budget or a failed allocation leaves the
    // cache disabled.
    slotCount = slotMask = 0;
    hits = misses = overwrites = stores = 0;
    generation = 1;
    if (budget > kMaxBudget) budget = kMaxBudget;
    if (budget < 64) return;
    std::int64_t p = 64;
    while (p * 2 <= budget) p *= 2;
    // A budget of 100000 gives p = 65536 and so 1024 slots.
    const std::int32_t count = std::int32_t(p / 64);
    try {
        keys.resize(std::size_t(count));
        masks.resize(std::size_t(count));
    } catch (const std::bad_alloc&) {
        // The second resize may fail after the first succeeded; both vectors are dropped so they
        // stay the same length.
        keys.clear();
        masks.clear();
        return;
    }
    slotCount = count;
    slotMask = count - 1;
}

void ZdCDBtMaskCache::Clear() noexcept {
    hits = misses = overwrites = stores = 0;
    // Generation 0 is reserved for keys never written, so the counter must not rest on it.
    if (++generation != 0) return;
    // After four billion steps the generations wrap: start the slots afresh.
    for (Key& k : keys) k = Key{};
    generation = 1;
}

std::int32_t ZdCDBtMaskCache::SlotOf(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t exponent,
                                     std::uint32_t layer) const noexcept {
    // Wrapping 32-bit arithmetic (done unsigned); the halves keep their arithmetic shifts.
    const std::uint32_t h = layer * 313u + std::uint32_t(exponent) * 1019u + std::uint32_t(x & 1) +
                            2u * std::uint32_t(y & 1) + 4u * std::uint32_t(z & 1) + 1723u * std::uint32_t(x >> 1) +
                            7159u * std::uint32_t(y >> 1) + 13523u * std::uint32_t(z >> 1);
    // With 1024 slots, x = 3 and the rest 0 gives 1 + 1723 = 1724, which is slot 700.
    return std::int32_t(h & std::uint32_t(slotMask));
}

int ZdCDBtMaskCache::Find(std::uint8_t out[64], std::int32_t x, std::int32_t y, std::int32_t z,
                          std::int32_t exponent, std::uint32_t layer) noexcept {
    if (slotCount <= 0) return kEmpty;
    const std::size_t i = std::size_t(SlotOf(x, y, z, exponent, layer));
    const Key& k = keys[i];
    // A slot from an older generation may still hold this very key, so its age is tested before
    // its contents.
    if (k.generation != generation || k.state == kEmpty) {
        ++misses;
        return kEmpty;
    }
    if (!Matches(k, generation, x, y, z, exponent, layer)) {
        ++misses;
        return kOther;
    }
    std::memcpy(out, masks[i].bytes, 64);
    ++hits;
    return k.state;
}

ZdCDBtMaskCache::Key& ZdCDBtMaskCache::Write(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t exponent,
                                             std::uint32_t layer, std::uint8_t state) noexcept {
    Key& k = keys[std::size_t(SlotOf(x, y, z, exponent, layer))];
    // Storing the same key again within a generation counts as an overwrite too.
    if (k.generation == generation && k.state != kEmpty) ++overwrites;
    k.x = x;
    k.y = y;
    k.z = z;
    k.layer = std::int16_t(layer & 0xFFFFu);
    k.exponent = std::int8_t(exponent);
    k.state = state;
    k.generation = generation;
    ++stores;
    return k;
}

void ZdCDBtMaskCache::StoreMask(const std::uint8_t mask[64], std::int32_t x, std::int32_t y, std::int32_t z,
                                std::int32_t exponent, std::uint32_t layer) noexcept {
    if (slotCount <= 0) return;
    Key& k = Write(x, y, z, exponent, layer, kMask);
    // Keys and masks run in parallel, so the key's position is also the mask's index.
    std::memcpy(masks[std::size_t(&k - keys.data())].bytes, mask, 64);
}

void ZdCDBtMaskCache::StoreAbsent(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t exponent,
                                  std::uint32_t layer) noexcept {
    if (slotCount <= 0) return;
    Key& k = Write(x, y, z, exponent, layer, kAbsent);
    // Zeroed because Find copies the mask out for absent entries as well.
    std::memset(masks[std::size_t(&k - keys.data())].bytes, 0, 64);
}
