// The legacy picture record: word and byte initialisation, the flags word, external
// buffers, release and the leak report of a bitmap destroyed while it owns a buffer.

#include "kq_t/Bitmap.h"
#include "kq_t/TLogStream.h"
#include "support/LegacyLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

namespace {

using legacy_test::LegacyLogCapture;

// Tests compare the whole captured log with this text, so the wording and the newline must match
// exactly.
constexpr const char* kLeakLine = "Error: Bitmap data left allocated!\n";
// Spelt out: g++ 12 warns falsely (-Warray-bounds) on std::string(kLeakLine) + kLeakLine.
constexpr const char* kTwoLeakLines = "Error: Bitmap data left allocated!\nError: Bitmap data left allocated!\n";

std::uint32_t ComponentCode(const Bitmap& b) { return b.GetFlagField(Bitmap::kComponentFormatField); }
std::uint32_t Exponent(const Bitmap& b) { return b.GetFlagField(Bitmap::kWidthExponentField); }

TEST(Bitmap, EmptyRecordOwnsNothing) {
    LegacyLogCapture log;
    {
        // An empty record is flagged external although it has no buffer. IsExternal alone
        // therefore doesn't mean that pixels exist.
        Bitmap b;
        EXPECT_EQ(b.width, 0);
        EXPECT_EQ(b.height, 0);
        EXPECT_EQ(b.flags, Bitmap::kEmptyFlags);
        EXPECT_TRUE(b.IsExternal());
        EXPECT_FALSE(b.OwnsPixels());
        EXPECT_EQ(b.capacity, 0u);
        EXPECT_EQ(b.pixels, nullptr);
    }
    EXPECT_EQ(log.Text(), "");
}

TEST(Bitmap, WordInitOfWidthThree) {
    Bitmap b;
    // Non-zero values here make the later zero checks prove that Init clears both fields.
    b.aux32 = 5;
    b.aux16 = -2;
    ASSERT_EQ(b.Init(3, 7, true, nullptr), 0);
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.stride, 3);
    EXPECT_EQ(b.height, 7);
    EXPECT_EQ(Exponent(b), 1u);
    // The component code sits from bit 7 up: 7 << 7 is 0x380, and the exponent in the lowest bits
    // adds 1.
    EXPECT_EQ(b.flags & 0x7FFu, 0x381u); // exponent 1, bits 5, 6 and 10 clear, code 7
    EXPECT_EQ(ComponentCode(b), Bitmap::kFormatWords);
    EXPECT_EQ(b.capacity, 3u * 7u * 4u);
    EXPECT_EQ(b.aux32, 0);
    EXPECT_EQ(b.aux16, 0);
    ASSERT_TRUE(b.OwnsPixels());
    // The whole buffer is there and starts zeroed.
    for (int i = 0; i < 21; ++i) EXPECT_EQ(b.Words()[i], 0u);
    // Index 20 is the last of the 3 * 7 words, so this write reaches the very end of the buffer.
    b.Words()[20] = 0xDEADBEEFu;
    // A zero-sized Init is how a buffer is released. It returns -1 because no pixels are held
    // afterwards, so here -1 is the expected result.
    EXPECT_EQ(b.Init(0, 0, true, nullptr), -1);
    EXPECT_EQ(b.pixels, nullptr);
    EXPECT_EQ(b.capacity, 0u);
    EXPECT_EQ(Exponent(b), 0u);
}

TEST(Bitmap, WidthExponentIsTheHighestSetBit) {
    const struct {
        std::int32_t width;
        std::uint32_t exponent;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {255, 7}, {256, 8}, {300, 8}, {65536, 16},
                 {std::numeric_limits<std::int32_t>::max(), 30}};
    // The exponent is the base-2 logarithm rounded down: 300 lies between 256 and 512 and gives 8.
    // Width 0 has no set bit and shares exponent 0 with width 1.
    for (const auto& c : cases) {
        EXPECT_EQ(Bitmap::WidthExponent(c.width), c.exponent) << c.width;
        Bitmap b;
        std::uint32_t word = 0;
        // Passing an external word avoids any allocation, which lets even the largest width be
        // tried. Only the flags are examined, so the word is never used as a picture of that size.
        b.Init(c.width, 1, false, &word);
        EXPECT_EQ(Exponent(b), c.exponent) << c.width;
        EXPECT_EQ(b.flags & 0x20u, 0u) << c.width;
    }
}

TEST(Bitmap, InitKeepsTheImporterFieldsAndRewritesTheLowBits) {
    Bitmap b;
    // Starting from all ones shows which bits are rewritten. In the expected 0x42, bit 6 marks the
    // buffer as external and 2 is the exponent of width 4; bits 11 and up must stay set.
    b.flags = 0xFFFFFFFFu;
    std::uint8_t bytes[4] = {};
    ASSERT_EQ(b.InitBytes(4, 1, false, bytes), 0);
    EXPECT_EQ(b.flags & 0x7FFu, 0x42u); // exponent 2, external, code 0
    EXPECT_EQ(b.flags & ~0x7FFu, 0xFFFFF800u);

    b.SetFlagField(Bitmap::kComponentCountField, 3);
    b.SetFlagField(Bitmap::kBytesPerPixelField, 3);
    b.SetFlagField(Bitmap::kSourceFormatField, 4);
    // The field occupies the top four bits of the word, so the fifth bit of 0x1F has to be cut
    // off.
    b.SetFlagField(Bitmap::kRowPaddingField, 0x1F); // only the field's four bits are kept
    EXPECT_EQ(b.GetFlagField(Bitmap::kComponentCountField), 3u);
    EXPECT_EQ(b.GetFlagField(Bitmap::kBytesPerPixelField), 3u);
    EXPECT_EQ(b.GetFlagField(Bitmap::kSourceFormatField), 4u);
    EXPECT_EQ(b.GetFlagField(Bitmap::kRowPaddingField), 0xFu);
    EXPECT_EQ(b.flags >> 28, 0xFu);
    // Moves from the caller's array to an allocated buffer, which flips the external bit while the
    // importer fields above the low bits survive.
    ASSERT_EQ(b.Init(2, 2, true, nullptr), 0);
    EXPECT_EQ(b.GetFlagField(Bitmap::kComponentCountField), 3u);
    EXPECT_EQ(b.GetFlagField(Bitmap::kSourceFormatField), 4u);
    EXPECT_EQ(ComponentCode(b), Bitmap::kFormatWords);
    EXPECT_FALSE(b.IsExternal());
    // The buffer is now owned, so it must be released before b goes out of scope or the destructor
    // reports a leak.
    b.Init(0, 0, true, nullptr);
}

TEST(Bitmap, ByteAndWordInitialisationDifferInCodeAndCapacity) {
    Bitmap bytes, words;
    // Both pictures have 9 * 2 = 18 pixels. Bytes need 18 bytes and words 72, so capacity counts
    // bytes, while width and stride count pixels.
    ASSERT_EQ(bytes.InitBytes(9, 2, true, nullptr), 0);
    ASSERT_EQ(words.Init(9, 2, true, nullptr), 0);
    EXPECT_EQ(ComponentCode(bytes), Bitmap::kFormatBytes);
    EXPECT_EQ(ComponentCode(words), Bitmap::kFormatWords);
    EXPECT_EQ(bytes.capacity, 18u);
    EXPECT_EQ(words.capacity, 72u);
    EXPECT_EQ(bytes.stride, 9);
    EXPECT_EQ(Exponent(bytes), 3u);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(bytes.Bytes()[i], 0u);
    // A word bitmap re-initialised as bytes takes the byte code and vice versa.
    ASSERT_EQ(words.InitBytes(4, 4, true, nullptr), 0);
    EXPECT_EQ(ComponentCode(words), Bitmap::kFormatBytes);
    // The earlier 72-byte capacity is not kept: 4 * 4 pixels of one byte give 16.
    EXPECT_EQ(words.capacity, 16u);
    bytes.Init(0, 0, true, nullptr);
    words.Init(0, 0, true, nullptr);
}

TEST(Bitmap, ExternalBufferIsStoredAndNeverFreed) {
    LegacyLogCapture log;
    std::uint32_t ext[6] = {1, 2, 3, 4, 5, 6};
    {
        Bitmap b;
        ASSERT_EQ(b.Init(3, 2, false, ext), 0);
        EXPECT_EQ(b.pixels, ext);
        EXPECT_TRUE(b.IsExternal());
        EXPECT_FALSE(b.OwnsPixels());
        // Capacity is worked out from the sizes, 3 * 2 * 4, since Init is not told how long the
        // array is. The caller must supply at least that much.
        EXPECT_EQ(b.capacity, 24u);
        EXPECT_EQ(b.Words()[5], 6u);
        // Releasing drops the caller's buffer without touching it.
        EXPECT_EQ(b.Init(0, 0, true, nullptr), -1);
        EXPECT_EQ(b.pixels, nullptr);
        // Set again after the release so that the destructor meets a non-null external pointer.
        ASSERT_EQ(b.Init(3, 2, false, ext), 0);
    } // destroyed with the external buffer still set: nothing to report
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(ext[0], 1u);
    EXPECT_EQ(ext[5], 6u);

    // No external buffer and no allocation: nothing held, -1, yet the sizes are set.
    Bitmap none;
    // Here capacity is 4 * 4 * 4 = 64 although pixels is null, so a non-zero capacity is no proof
    // of a buffer. Test the return value or the pointer instead.
    EXPECT_EQ(none.Init(4, 4, false, nullptr), -1);
    EXPECT_EQ(none.width, 4);
    EXPECT_TRUE(none.IsExternal());
    EXPECT_EQ(none.capacity, 64u);
}

TEST(Bitmap, OwnBufferIsReleasedWhenAnExternalOneTakesItsPlace) {
    LegacyLogCapture log;
    std::uint8_t ext[8] = {};
    {
        Bitmap b;
        ASSERT_EQ(b.Init(4, 4, true, nullptr), 0);
        // The bitmap's own 64-byte buffer has to be freed before ext replaces the pointer, as
        // nothing else refers to it.
        ASSERT_EQ(b.InitBytes(8, 1, false, ext), 0);
        EXPECT_EQ(b.pixels, ext);
        EXPECT_EQ(b.capacity, 8u);
        EXPECT_TRUE(b.IsExternal());
    }
    EXPECT_EQ(log.Text(), ""); // nothing leaked, nothing reported
}

TEST(Bitmap, OwnBufferHandedBackStaysOwned) {
    LegacyLogCapture log;
    {
        Bitmap b;
        ASSERT_EQ(b.Init(4, 4, true, nullptr), 0);
        void* own = b.pixels;
        b.Words()[3] = 42;
        // The pointer passed in is the bitmap's own buffer. Freeing it first would leave pixels
        // dangling, and marking it external would leak it, so it stays owned.
        ASSERT_EQ(b.Init(2, 2, false, b.Words()), 0);
        EXPECT_EQ(b.pixels, own);
        EXPECT_TRUE(b.OwnsPixels());
        // Capacity still describes the real allocation, 4 * 4 * 4 bytes, rather than the 16 bytes
        // the smaller picture needs.
        EXPECT_EQ(b.capacity, 64u);
        EXPECT_EQ(b.width, 2);
        EXPECT_EQ(b.Words()[3], 42u);
        EXPECT_EQ(b.Init(0, 0, true, nullptr), -1);
    }
    EXPECT_EQ(log.Text(), "");
}

TEST(Bitmap, DestroyedWhileOwningReportsOnceAndFrees) {
    LegacyLogCapture log;
    {
        Bitmap b;
        // Deliberately left unreleased, so the destructor at the end of the scope writes the
        // report.
        ASSERT_EQ(b.Init(8, 8, true, nullptr), 0);
    }
    EXPECT_EQ(log.Text(), kLeakLine);
    {
        Bitmap b;
        ASSERT_EQ(b.InitBytes(5, 3, true, nullptr), 0);
    }
    // The log accumulates over the scopes, so two lines mean that the second bitmap added exactly
    // one.
    EXPECT_EQ(log.Text(), kTwoLeakLines);
    // Released before destruction: the destructor finds nothing.
    {
        Bitmap b;
        ASSERT_EQ(b.Init(8, 8, true, nullptr), 0);
        b.Init(0, 0, true, nullptr);
    }
    EXPECT_EQ(log.Text(), kTwoLeakLines);
}

TEST(Bitmap, ByteCountSaturatesAndRefusesNonPositiveSizes) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(Bitmap::ByteCount(3, 5, 4), 60u);
    EXPECT_EQ(Bitmap::ByteCount(0, 5, 4), 0u);
    // The sign is checked before multiplying; otherwise -2 * -3 * 4 would pass as 24 bytes.
    EXPECT_EQ(Bitmap::ByteCount(-2, -3, 4), 0u);
    // This product is just under 2^64 and must come out exact. Doubling the pixel size to 8
    // overflows, and the result is then pinned to the maximum instead of wrapping to a small,
    // allocatable count.
    EXPECT_EQ(Bitmap::ByteCount(kMax, kMax, 4), std::uint64_t(kMax) * std::uint64_t(kMax) * 4u);
    EXPECT_EQ(Bitmap::ByteCount(kMax, kMax, 8), kAll);
    EXPECT_EQ(Bitmap::ByteCount(kMax, kMax, 0xFFFFFFFFu), kAll);
}

TEST(Bitmap, SizesThatCannotBeAllocatedFailCleanly) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    LegacyLogCapture log;
    {
        Bitmap b;
        // Starting with an owned buffer shows that a failed Init gives up the old pixels as well;
        // one still owned at the end of the scope would appear in the log.
        ASSERT_EQ(b.Init(2, 2, true, nullptr), 0);
        // More than the address space holds: the old buffer goes, nothing comes.
        EXPECT_EQ(b.Init(kMax, kMax, true, nullptr), -1);
        EXPECT_EQ(b.pixels, nullptr);
        EXPECT_EQ(b.capacity, 0u);
        // The sizes are stored even when allocation fails, so width and height can describe a
        // picture that has no pixels.
        EXPECT_EQ(b.width, kMax);
        // Two negative sizes make a positive product but no picture.
        EXPECT_EQ(b.Init(-2, -3, true, nullptr), -1);
        EXPECT_EQ(b.pixels, nullptr);
        EXPECT_EQ(b.InitBytes(-4, 4, true, nullptr), -1);
        EXPECT_EQ(b.capacity, 0u);
    }
    EXPECT_EQ(log.Text(), "");
}

} // namespace
