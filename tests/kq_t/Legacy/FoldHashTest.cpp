/*
 * Checks the family of folding hashes in FoldHashTable, where the index is the result width in
 * bits, from 1 to 32. Fixed cases cover the table layout, short or empty blocks, trailing bytes
 * and hand-worked results. A slow model that works on single bits then serves as the reference for
 * random blocks of several lengths. Widths 16 and 32 are handled apart throughout, because they
 * consume the whole block while the others use only complete four-byte words.
 */
#include "kq_t/FoldHash.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Straightforward bit-by-bit model of a member: the bit string, chunks of k bits
// (the last one zero-extended), chunk j rotated left by j mod k, XORed.
std::uint32_t ModelFold(const std::vector<std::uint8_t>& bytes, unsigned k, bool wholeWordsOnly) {
    // Seven bytes are cut to four when only whole words count.
    std::size_t used = wholeWordsOnly ? bytes.size() / 4 * 4 : bytes.size();
    // Bits are laid out lowest first within each byte, so bit 0 of byte 1 is bit 8 of the string.
    std::vector<int> bits;
    for (std::size_t i = 0; i < used; ++i)
        for (int b = 0; b < 8; ++b) bits.push_back((bytes[i] >> b) & 1);
    std::uint32_t result = 0;
    for (std::size_t j = 0; j * k < bits.size(); ++j) {
        std::uint64_t chunk = 0;
        for (unsigned b = 0; b < k && j * k + b < bits.size(); ++b)
            chunk |= std::uint64_t(bits[j * k + b]) << b;
        // With r = 0 the right shift below is by k, up to 32. That is valid on the 64-bit chunk
        // and yields zero, so no special case is needed. For k = 8 and bytes {0, 1}, chunk 1 holds
        // 1 and is rotated to 2.
        const unsigned r = unsigned(j % k);
        const std::uint64_t mask = (std::uint64_t(1) << k) - 1;
        const std::uint64_t rotated = ((chunk << r) | (chunk >> (k - r))) & mask;
        result ^= std::uint32_t(rotated);
    }
    return result;
}

std::uint32_t Fold(unsigned k, const std::vector<std::uint8_t>& bytes) {
    return FoldHashTable[k](bytes.data(), std::int32_t(bytes.size()));
}

TEST(FoldHash, TableLayout) {
    EXPECT_EQ(FoldHashTable[0], nullptr);
    EXPECT_EQ(FoldHashTable[16], &FoldHash16);
    EXPECT_EQ(FoldHashTable[32], &FoldHash32);
    for (unsigned k = 1; k <= 32; ++k) EXPECT_NE(FoldHashTable[k], nullptr) << k;
}

TEST(FoldHash, EmptyAndShortBlocksGiveZero) {
    const std::uint8_t data[3] = {0xFF, 0xFF, 0xFF};
    for (unsigned k = 1; k <= 32; ++k) {
        EXPECT_EQ(FoldHashTable[k](data, 0), 0u) << k;
        EXPECT_EQ(FoldHashTable[k](data, -5), 0u) << k;
        // Widths 16 and 32 do hash blocks shorter than a word, so they are left out here.
        if (k != 16 && k != 32) {
            for (int n = 1; n <= 3; ++n) EXPECT_EQ(FoldHashTable[k](data, n), 0u) << k << " n=" << n;
        }
    }
}

TEST(FoldHash, WorkedValues) {
    EXPECT_EQ(Fold(1, {0x01, 0, 0, 0}), 1u);
    EXPECT_EQ(Fold(1, {0x03, 0, 0, 0}), 0u);
    EXPECT_EQ(Fold(8, {0x01, 0, 0, 0, 0, 0, 0, 0}), 1u);
    EXPECT_EQ(Fold(8, {0, 0x01, 0, 0, 0, 0, 0, 0}), 2u);
    // The first chunk is 0x0201. The lone third byte is extended to 0x0003 and rotated by one to
    // 0x0006, and the XOR of both is 0x0207.
    EXPECT_EQ(FoldHash16(std::vector<std::uint8_t>{0x01, 0x02, 0x03}.data(), 3), 0x0207u);
    EXPECT_EQ(Fold(32, {1, 0, 0, 0, 1, 0, 0, 0}), 3u);
}

TEST(FoldHash, ShortBlocksOfTheByteMembers) {
    const std::uint8_t d[4] = {0xAB, 0xCD, 0xEF, 0x12};
    EXPECT_EQ(FoldHash16(d, 1), 0xABu);
    EXPECT_EQ(FoldHash16(d, 2), 0xCDABu);
    EXPECT_EQ(FoldHash32(d, 1), 0xABu);
    EXPECT_EQ(FoldHash32(d, 2), 0xCDABu);
    EXPECT_EQ(FoldHash32(d, 4), 0x12EFCDABu);
}

TEST(FoldHash, TrailingBytesIgnoredByGeneralMembers) {
    for (unsigned k : {1u, 5u, 8u, 13u, 31u}) {
        EXPECT_EQ(Fold(k, {0x5A, 0x17, 0xC3, 0x81}), Fold(k, {0x5A, 0x17, 0xC3, 0x81, 0xFF, 0xEE, 0xDD}))
            << k;
    }
}

TEST(FoldHash, HighTrailingByteIsUnsigned) {
    // 0x80 as a signed byte would smear ones into the upper half of the word.
    EXPECT_EQ(FoldHash16(std::vector<std::uint8_t>{0, 0, 0, 0, 0x80}.data(), 5), 0x0080u << 2);
    // The fifth byte opens chunk 1 at this width and chunk 2 at width 16, hence the different
    // shifts.
    EXPECT_EQ(FoldHash32(std::vector<std::uint8_t>{0, 0, 0, 0, 0x80}.data(), 5), 0x0080u << 1);
}

TEST(FoldHash, AllMembersMatchTheBitStringModel) {
    std::mt19937 rng(1234);
    // Lengths both on and off a word boundary, so that dropped and consumed tails are both
    // compared with the model.
    for (int len : {4, 5, 7, 8, 12, 13, 33, 64, 101}) {
        std::vector<std::uint8_t> d(static_cast<std::size_t>(len));
        for (auto& b : d) b = std::uint8_t(rng());
        for (unsigned k = 1; k <= 32; ++k) {
            const bool wholeWords = k != 16 && k != 32;
            const std::uint32_t got = Fold(k, d);
            EXPECT_EQ(got, ModelFold(d, k, wholeWords)) << "k=" << k << " len=" << len;
            // Shifting a 32-bit one by 32 is undefined, and at full width there is no bound to
            // check.
            if (k < 32) {
                EXPECT_LT(got, 1u << k);
            }
        }
    }
}

} // namespace
