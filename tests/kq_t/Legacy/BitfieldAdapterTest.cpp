#include "kq_t/TBitfieldSizedArrayAdapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

template <int E, typename S>
using A = TBitfieldSizedArrayAdapter<E, S>;

// Byte-stream model of the packing: bit b is bit (b % 8) of byte (b / 8) on a
// little-endian host, whatever the word type.
std::uint64_t ModelGet(const std::vector<std::uint8_t>& bytes, std::uint64_t k, int e) {
    std::uint64_t v = 0;
    for (int i = 0; i < e; ++i) {
        const std::uint64_t b = k * std::uint64_t(e) + std::uint64_t(i);
        v |= std::uint64_t((bytes[b / 8] >> (b % 8)) & 1) << i;
    }
    return v;
}

template <typename S>
struct AlignedBuffer {
    std::vector<S> words;
    explicit AlignedBuffer(std::size_t bytes) : words(bytes / sizeof(S) + 1, 0) {}
    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }
    std::vector<std::uint8_t> Image(std::size_t n) { return {Bytes(), Bytes() + n}; }
};

TEST(BitfieldAdapter, WorkedExampleThreeBits) {
    AlignedBuffer<std::uint8_t> b8(2);
    A<3, std::uint8_t> a8(b8.Bytes(), 2);
    a8.SetOnZero(0, 5);
    a8.SetOnZero(1, 3);
    a8.SetOnZero(2, 6); // straddles the byte boundary
    EXPECT_EQ(b8.Bytes()[0], 0x9D);
    EXPECT_EQ(b8.Bytes()[1], 0x01);
    EXPECT_EQ(a8.Get(2), 6);

    AlignedBuffer<std::uint16_t> b16(2);
    A<3, std::uint16_t> a16(b16.words.data(), 2);
    a16.Set(0, 5);
    a16.Set(1, 3);
    a16.Set(2, 6);
    EXPECT_EQ(b16.words[0], 0x019D);
}

TEST(BitfieldAdapter, FortySevenBitsStraddleEightByteWords) {
    std::uint64_t w[2] = {0, 0};
    A<47, std::uint64_t> a(w, sizeof w);
    EXPECT_EQ(a.GetSize(), 2u);
    const std::uint64_t v = 0x5A5A'1234'5678ull & ((1ull << 47) - 1);
    a.Set(1, v);
    EXPECT_EQ(w[0] >> 47, v & 0x1FFFF);          // low 17 bits on top of word 0
    EXPECT_EQ(w[1], v >> 17);                     // high 30 bits at the bottom of word 1
    EXPECT_EQ(a.Get(1), v);
    EXPECT_EQ(a.Get(0), 0u);
}

TEST(BitfieldAdapter, ElementCountRoundsDownTwice) {
    std::vector<std::uint8_t> mem(800);
    EXPECT_EQ((A<3, std::uint16_t>(mem.data(), 767).GetSize()), 2042u);
    EXPECT_EQ((A<3, std::uint8_t>(mem.data(), 767).GetSize()), 2045u);
    EXPECT_EQ((A<1, std::uint32_t>(mem.data(), 3).GetSize()), 0u);
    EXPECT_EQ((A<47, std::uint64_t>(mem.data(), 7).GetSize()), 0u);
    EXPECT_EQ((A<47, std::uint64_t>(mem.data(), 8).GetSize()), 1u);
    EXPECT_EQ((A<32, std::uint32_t>(mem.data(), 13).GetSize()), 3u);
}

template <int E, typename S>
void CheckWholeWordAndExtremes() {
    constexpr S mask = A<E, S>::kMask;
    AlignedBuffer<S> buf(4 * sizeof(S));
    A<E, S> a(buf.words.data(), 4 * sizeof(S));
    a.Set(1, mask);
    a.Set(2, 0);
    EXPECT_EQ(a.Get(1), mask);
    EXPECT_EQ(a.Get(2), 0);
    if constexpr (E == int(sizeof(S) * 8)) {
        EXPECT_EQ(buf.words[1], mask); // each element a whole word
        a.SetOnZero(3, S(0x5A));
        EXPECT_EQ(buf.words[3], S(0x5A));
    }
}

TEST(BitfieldAdapter, WholeWordElements) {
    CheckWholeWordAndExtremes<8, std::uint8_t>();
    CheckWholeWordAndExtremes<16, std::uint16_t>();
    CheckWholeWordAndExtremes<32, std::uint32_t>();
    CheckWholeWordAndExtremes<32, std::uint64_t>();
    CheckWholeWordAndExtremes<47, std::uint64_t>();
}

TEST(BitfieldAdapter, OneBitElementsAreBits) {
    std::uint32_t w[2] = {0, 0};
    A<1, std::uint32_t> a(w, sizeof w);
    a.Set(0, 1);
    a.Set(33, 1);
    a.Set(63, 1);
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[1], (1u << 1) | (1u << 31));
    EXPECT_EQ(a.Get(33), 1u);
    EXPECT_EQ(a.Get(32), 0u);
}

template <int E, typename S>
void CheckSetOverOnesClearsExactlyItsBits() {
    const std::size_t bytes = 8 * sizeof(S);
    AlignedBuffer<S> buf(bytes);
    A<E, S> a(buf.words.data(), bytes);
    for (std::uint64_t k = 0; k < a.GetSize(); ++k) {
        std::memset(buf.Bytes(), 0xFF, bytes);
        a.Set(k, 0);
        const auto img = buf.Image(bytes);
        for (std::uint64_t b = 0; b < bytes * 8; ++b) {
            const bool inside = b >= k * E && b < (k + 1) * E;
            ASSERT_EQ((img[b / 8] >> (b % 8)) & 1, inside ? 0 : 1) << "E=" << E << " k=" << k << " bit " << b;
        }
    }
}

TEST(BitfieldAdapter, SetOverOnesClearsExactlyItsBits) {
    CheckSetOverOnesClearsExactlyItsBits<3, std::uint8_t>();
    CheckSetOverOnesClearsExactlyItsBits<7, std::uint8_t>();
    CheckSetOverOnesClearsExactlyItsBits<11, std::uint16_t>();
    CheckSetOverOnesClearsExactlyItsBits<17, std::uint32_t>();
    CheckSetOverOnesClearsExactlyItsBits<31, std::uint64_t>();
    CheckSetOverOnesClearsExactlyItsBits<47, std::uint64_t>();
}

// Random values through Set over random old content and SetOnZero over cleared
// storage agree with the byte-stream model, neighbours included.
template <int E, typename S>
void CheckAgainstModel(unsigned seed) {
    const std::size_t bytes = 61 * sizeof(S) + sizeof(S) - 1; // trailing partial word
    AlignedBuffer<S> buf(bytes);
    A<E, S> a(buf.words.data(), bytes);
    const std::uint64_t n = a.GetSize();
    std::mt19937_64 rng(seed);
    const std::uint64_t mask = A<E, S>::kMask64;

    std::vector<S> values(n);
    for (auto& v : values) v = S(rng() & mask);
    std::memset(buf.Bytes(), 0, bytes);
    for (std::uint64_t k = 0; k < n; ++k) a.SetOnZero(k, values[k]);
    const auto zeroFilled = buf.Image(bytes);

    for (std::size_t i = 0; i < bytes; ++i) buf.Bytes()[i] = std::uint8_t(rng());
    const auto tail = buf.Image(bytes);
    for (std::uint64_t k = 0; k < n; ++k) a.Set(k, values[k]);
    const auto img = buf.Image(bytes);
    for (std::uint64_t k = 0; k < n; ++k) {
        ASSERT_EQ(a.Get(k), values[k]) << "E=" << E << " k=" << k;
        ASSERT_EQ(ModelGet(img, k, E), values[k]);
    }
    // Bits beyond the last element and the trailing bytes keep the old content.
    for (std::uint64_t b = n * E; b < bytes * 8; ++b)
        ASSERT_EQ((img[b / 8] >> (b % 8)) & 1, (tail[b / 8] >> (b % 8)) & 1) << "E=" << E << " bit " << b;
    // SetOnZero after clearing gives the same elements as Set.
    for (std::uint64_t b = 0; b < n * E; ++b)
        ASSERT_EQ((zeroFilled[b / 8] >> (b % 8)) & 1, (img[b / 8] >> (b % 8)) & 1);
}

TEST(BitfieldAdapter, MatchesTheBitStreamModel) {
    CheckAgainstModel<1, std::uint8_t>(1);
    CheckAgainstModel<3, std::uint8_t>(2);
    CheckAgainstModel<5, std::uint8_t>(3);
    CheckAgainstModel<3, std::uint16_t>(4);
    CheckAgainstModel<9, std::uint16_t>(5);
    CheckAgainstModel<15, std::uint16_t>(6);
    CheckAgainstModel<7, std::uint32_t>(7);
    CheckAgainstModel<23, std::uint32_t>(8);
    CheckAgainstModel<31, std::uint32_t>(9);
    CheckAgainstModel<3, std::uint64_t>(10);
    CheckAgainstModel<15, std::uint64_t>(11);
    CheckAgainstModel<31, std::uint64_t>(12);
    CheckAgainstModel<47, std::uint64_t>(13);
}

TEST(BitfieldAdapter, SameBytesSameElementsWhateverTheWordType) {
    AlignedBuffer<std::uint64_t> buf(64);
    std::mt19937 rng(99);
    for (std::size_t i = 0; i < 64; ++i) buf.Bytes()[i] = std::uint8_t(rng());
    A<3, std::uint8_t> a8(buf.Bytes(), 61);
    A<3, std::uint16_t> a16(buf.Bytes(), 61);
    A<3, std::uint32_t> a32(buf.Bytes(), 61);
    A<3, std::uint64_t> a64(buf.Bytes(), 61);
    EXPECT_EQ(a8.GetSize(), 162u);
    EXPECT_EQ(a16.GetSize(), 160u);
    EXPECT_EQ(a32.GetSize(), 160u);
    EXPECT_EQ(a64.GetSize(), 149u);
    for (std::uint64_t k = 0; k < a64.GetSize(); ++k) {
        ASSERT_EQ(a8.Get(k), a16.Get(k));
        ASSERT_EQ(a16.Get(k), a32.Get(k));
        ASSERT_EQ(std::uint64_t(a32.Get(k)), a64.Get(k));
    }
}

TEST(BitfieldAdapter, SetOnZeroOverNonZeroLeavesTheOr) {
    std::uint8_t b[2] = {0, 0};
    A<4, std::uint8_t> a(b, 2);
    a.Set(1, 0x9);
    a.SetOnZero(1, 0x6);
    EXPECT_EQ(a.Get(1), 0xFu);
}

} // namespace
