/*
 * Hashes byte blocks by cutting them into fixed-width chunks, rotating each by its position and
 * XORing the results. One template covers the general widths, while widths 16 and 32 have their
 * own loops that pad the last word with zeros. A table built at compile time maps a width to its
 * function, and its slots share one signature so callers can pick the width at run time.
 */
#include "kq_t/FoldHash.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// Building the word from bytes gives the same value on any host byte order and at any alignment.
inline std::uint32_t LoadLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Expects v below 2^k and r below k. With k = 5, rotating 18 (10010) by 1 gives 36 | 1 = 37,
// masked to 5 (00101).
inline std::uint32_t RotateInK(std::uint32_t v, unsigned r, unsigned k, std::uint32_t mask) {
    // Without this return, k = 32 would shift a 32-bit value by 32, which is undefined.
    if (r == 0) return v;
    return ((v << r) | (v >> (k - r))) & mask;
}

// General member: the bit string is the first n / 4 whole words, chunks of K bits,
// the last chunk zero-extended.
template <unsigned K>
std::uint32_t FoldHashK(const void* data, std::int32_t byteCount) {
    static_assert(K >= 1 && K <= 32);
    // Also stops negative counts before the cast to unsigned below.
    if (byteCount < 4) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::uint64_t words = std::uint64_t(byteCount) / 4;
    // K = 32 needs its own case because 1u << 32 is undefined.
    const std::uint32_t mask = K == 32 ? 0xFFFFFFFFu : ((1u << K) - 1u);

    std::uint32_t result = 0;
    std::uint64_t acc = 0; // pending bits, lowest first
    unsigned accBits = 0;
    std::uint64_t chunk = 0;
    for (std::uint64_t w = 0; w < words; ++w) {
        // Fewer than K bits are pending here, so at most 31 + 32 = 63 bits are held and nothing is
        // lost. With K = 5 the first word yields six chunks and leaves 2 bits, and the next word
        // lands above them.
        acc |= std::uint64_t(LoadLE32(bytes + 4 * w)) << accBits;
        accBits += 32;
        while (accBits >= K) {
            const auto c = std::uint32_t(acc) & mask;
            result ^= RotateInK(c, unsigned(chunk % K), K, mask);
            ++chunk;
            acc >>= K;
            accBits -= K;
        }
    }
    if (accBits > 0) {
        const auto c = std::uint32_t(acc) & mask;
        result ^= RotateInK(c, unsigned(chunk % K), K, mask);
    }
    return result;
}

// The word of the block at word index w, trailing bytes zero-padded; never reads
// past the end.
inline std::uint32_t PaddedWord(const std::uint8_t* bytes, std::int32_t n, std::int32_t w) {
    // For n = 6 and w = 1 this starts at byte 4, so bytes 4 and 5 fill the low half and the rest
    // stays zero.
    const std::int32_t at = 4 * w;
    if (at + 4 <= n) return LoadLE32(bytes + at);
    std::uint32_t v = 0;
    for (std::int32_t i = 0; at + i < n; ++i) v |= std::uint32_t(bytes[at + i]) << (8 * i);
    return v;
}

template <std::size_t... I>
constexpr std::array<FoldHashFunc, 33> MakeTable(std::index_sequence<I...>) {
    // Slot I + 1 holds the function for that width, so a width indexes the table directly.
    return {nullptr, (I + 1 == 16   ? &FoldHash16
                      : I + 1 == 32 ? &FoldHash32
                                    : &FoldHashK<unsigned(I + 1)>)...};
}

} // namespace

std::uint32_t FoldHash16(const void* data, std::int32_t byteCount) {
    if (byteCount <= 0) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The short sizes are shortcuts: the loop below would give the same value, since chunk 0 is
    // not rotated and the others are zero.
    if (byteCount == 1) return bytes[0];
    if (byteCount == 2) return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8;
    std::uint32_t result = 0;
    const std::int32_t words = (byteCount + 3) / 4;
    for (std::int32_t w = 0; w < words; ++w) {
        const std::uint32_t word = PaddedWord(bytes, byteCount, w);
        for (unsigned h = 0; h < 2; ++h) {
            // Word w supplies chunks 2w and 2w + 1, low half first, so the rotation pattern
            // repeats every eight words.
            const std::uint32_t j = std::uint32_t(w) * 2 + h;
            const std::uint32_t c = (word >> (16 * h)) & 0xFFFFu;
            result ^= RotateInK(c, j % 16, 16, 0xFFFFu);
        }
    }
    return result;
}

std::uint32_t FoldHash32(const void* data, std::int32_t byteCount) {
    if (byteCount <= 0) return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (byteCount == 1) return bytes[0];
    if (byteCount == 2) return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8;
    if (byteCount == 4) return LoadLE32(bytes);
    std::uint32_t result = 0;
    const std::int32_t words = (byteCount + 3) / 4;
    for (std::int32_t w = 0; w < words; ++w)
        result ^= RotateInK(PaddedWord(bytes, byteCount, w), unsigned(w) % 32, 32, 0xFFFFFFFFu);
    return result;
}

// Constant initialisation makes the table usable from other static initialisers, whatever their
// order.
constinit const std::array<FoldHashFunc, 33> FoldHashTable = MakeTable(std::make_index_sequence<32>{});
