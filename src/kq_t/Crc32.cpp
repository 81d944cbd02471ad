#include "kq_t/Crc32.h"

#include <array>

namespace {

constexpr std::uint32_t kPoly = 0xEDB88320u;

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ kPoly : (c >> 1);
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Tables kTables = MakeTables();

inline std::uint32_t LoadWordLE32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// One slicing-by-eight step: eight bytes through eight table lookups.
inline std::uint32_t Step8(std::uint32_t c, const std::uint8_t* p) {
    const auto& T = kTables;
    const std::uint32_t x = c ^ LoadWordLE32(p);
    const std::uint32_t w1 = LoadWordLE32(p + 4);
    return T[7][x & 0xFF] ^ T[6][(x >> 8) & 0xFF] ^ T[5][(x >> 16) & 0xFF] ^ T[4][x >> 24] ^
           T[3][w1 & 0xFF] ^ T[2][(w1 >> 8) & 0xFF] ^ T[1][(w1 >> 16) & 0xFF] ^ T[0][w1 >> 24];
}

// Polynomials over GF(2) modulo the CRC polynomial, in the reflected bit order of
// the register (bit 31 is x^0). Used to join the registers of lanes run side by side.
std::uint32_t MultModP(std::uint32_t a, std::uint32_t b) {
    std::uint32_t m = 1u << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0)
                break;
        }
        m >>= 1;
        b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
    }
    return p;
}

constexpr std::array<std::uint32_t, 32> MakeX2n() {
    std::array<std::uint32_t, 32> t{};
    t[0] = 1u << 30; // x^1
    for (int k = 1; k < 32; ++k) {
        // Squaring: the same reduction as MultModP, constexpr-friendly.
        std::uint32_t a = t[k - 1], b = t[k - 1], m = 1u << 31, p = 0;
        for (;;) {
            if (a & m) {
                p ^= b;
                if ((a & (m - 1)) == 0)
                    break;
            }
            m >>= 1;
            b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
        }
        t[k] = p;
    }
    return t;
}

constexpr std::array<std::uint32_t, 32> kX2n = MakeX2n(); // x^(2^k) mod P

// x^(8n) mod P: the operator that runs a register over n zero bytes.
std::uint32_t ShiftOperator(std::uint64_t n) {
    std::uint32_t p = 1u << 31; // x^0
    unsigned k = 3;
    while (n) {
        if (n & 1)
            p = MultModP(kX2n[k & 31], p);
        n >>= 1;
        ++k;
    }
    return p;
}

// Large buffers run as three lanes side by side, each a chain of eight-byte steps,
// so the table lookups of one lane overlap the others' instead of waiting on a
// single dependency chain; the lanes' registers are then joined exactly.
constexpr std::uint64_t kLaneThreshold = 3 * 8192;

} // namespace

void Crc32::Update(std::uint32_t& value, const void* data, std::uint64_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = ~value;
    if (length >= kLaneThreshold) {
        const std::uint64_t lane = (length / 3) & ~std::uint64_t(7);
        const std::uint8_t* p1 = p + lane;
        const std::uint8_t* p2 = p + 2 * lane;
        std::uint32_t c1 = 0, c2 = 0;
        for (std::uint64_t i = 0; i < lane; i += 8) {
            c = Step8(c, p + i);
            c1 = Step8(c1, p1 + i);
            c2 = Step8(c2, p2 + i);
        }
        const std::uint32_t shift = ShiftOperator(lane);
        c = MultModP(shift, c) ^ c1;
        c = MultModP(shift, c) ^ c2;
        p += 3 * lane;
        length -= 3 * lane;
    }
    while (length >= 8) {
        c = Step8(c, p);
        p += 8;
        length -= 8;
    }
    const auto& T0 = kTables[0];
    while (length--)
        c = (c >> 8) ^ T0[(c ^ *p++) & 0xFF];
    value = ~c;
}

void Crc32::StoreBigEndian(std::uint32_t value, std::uint8_t out[4]) {
    out[0] = std::uint8_t(value >> 24);
    out[1] = std::uint8_t(value >> 16);
    out[2] = std::uint8_t(value >> 8);
    out[3] = std::uint8_t(value);
}
