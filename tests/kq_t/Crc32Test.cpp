#include "kq_t/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

std::uint32_t Crc(const std::vector<std::uint8_t>& d) {
    std::uint32_t v;
    Crc32::Reset(v);
    Crc32::Update(v, d.data(), d.size());
    return v;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> d(n);
    for (auto& b : d) b = std::uint8_t(rng());
    return d;
}

TEST(Crc32, KnownCheckValue) {
    const char* s = "123456789";
    std::uint32_t v = 0;
    Crc32::Update(v, s, std::strlen(s));
    EXPECT_EQ(v, 0xCBF43926u);
}

TEST(Crc32, EmptyUpdatesLeaveValue) {
    std::uint32_t v = 12345;
    Crc32::Reset(v);
    EXPECT_EQ(v, 0u);
    Crc32::Update(v, nullptr, 0);
    EXPECT_EQ(v, 0u);
    Crc32::Update(v, "abc", 3);
    const std::uint32_t after = v;
    Crc32::Update(v, "abc", 0);
    EXPECT_EQ(v, after);
}

// Lengths around the eight-byte step agree with zlib's reference CRC, and so does
// every split of the buffer into two updates (unaligned starts included).
TEST(Crc32, MatchesReferenceAndSplitInvariant) {
    for (std::size_t n : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 1000u}) {
        const auto d = RandomBytes(n, unsigned(n));
        const auto ref = std::uint32_t(crc32(0, d.data(), uInt(n)));
        ASSERT_EQ(Crc(d), ref) << "length " << n;
        for (std::size_t cut = 0; cut <= n; ++cut) {
            std::uint32_t v = 0;
            Crc32::Update(v, d.data(), cut);
            Crc32::Update(v, d.data() + cut, n - cut);
            ASSERT_EQ(v, ref) << "length " << n << " cut " << cut;
        }
    }
}

// Large buffers take a path of their own; it must agree with the reference at and
// around the length where it starts, for odd tails, and when fed in pieces.
TEST(Crc32, LargeBuffersMatchReference) {
    for (std::size_t n : {24575u, 24576u, 24577u, 24583u, 100003u, 1u << 20}) {
        const auto d = RandomBytes(n, unsigned(n) * 7u);
        const auto ref = std::uint32_t(crc32(0, d.data(), uInt(n)));
        ASSERT_EQ(Crc(d), ref) << "length " << n;
        for (std::size_t cut : {std::size_t(1), std::size_t(8191), n / 2, n - 3}) {
            std::uint32_t v = 0;
            Crc32::Update(v, d.data(), cut);
            Crc32::Update(v, d.data() + cut, n - cut);
            ASSERT_EQ(v, ref) << "length " << n << " cut " << cut;
        }
    }
}

TEST(Crc32, StoreBigEndian) {
    std::uint8_t out[4];
    Crc32::StoreBigEndian(0x12345678u, out);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x34);
    EXPECT_EQ(out[2], 0x56);
    EXPECT_EQ(out[3], 0x78);
}

} // namespace
