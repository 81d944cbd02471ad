#include "kq_t/Crc32.h"

#include <array>
#include <cstring>

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Tables kTables = MakeTables();

inline std::uint32_t LoadLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

void Crc32::Update(std::uint32_t& value, const void* data, std::uint64_t length) {
    const auto& T = kTables;
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = ~value;
    // Slicing by eight: one step consumes eight bytes through eight lookups.
    while (length >= 8) {
        const std::uint32_t x = c ^ LoadLE32(p);
        const std::uint32_t w1 = LoadLE32(p + 4);
        c = T[7][x & 0xFF] ^ T[6][(x >> 8) & 0xFF] ^ T[5][(x >> 16) & 0xFF] ^ T[4][x >> 24] ^
            T[3][w1 & 0xFF] ^ T[2][(w1 >> 8) & 0xFF] ^ T[1][(w1 >> 16) & 0xFF] ^ T[0][w1 >> 24];
        p += 8;
        length -= 8;
    }
    while (length--)
        c = (c >> 8) ^ T[0][(c ^ *p++) & 0xFF];
    value = ~c;
}

void Crc32::StoreBigEndian(std::uint32_t value, std::uint8_t out[4]) {
    out[0] = std::uint8_t(value >> 24);
    out[1] = std::uint8_t(value >> 16);
    out[2] = std::uint8_t(value >> 8);
    out[3] = std::uint8_t(value);
}
