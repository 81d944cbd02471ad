/*
 * Pins down the byte format and the failure rules of XFile, a byte buffer that saves at its end
 * and loads from a separate read position. Most tests build a buffer from saves or literal bytes,
 * compare its hex dump, then load it back in the same order and check where the position stands. A
 * load that runs out of bytes throws one fixed message, while file loading and decompression
 * report failure by returning false and leave the target empty. The last tests take compressed
 * frames apart with zstd itself, to show that a frame's claimed size is not believed until its
 * blocks bear it out.
 */
#include "Core/File/FileStream.h"
#include "Core/File/TempDir.h"
#include "Core/XFile.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <array>
#include <cstring>
#include <random>

using yq::XFile;

namespace {
// Writes two upper-case digits per byte with a space between bytes. The loop variable is unsigned
// because a negative char would index before the digit table; 0xAB gives 10 and 11, so "AB".
std::string Hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : s) {
        if (!r.empty())
            r += ' ';
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}
// Builds a string from byte values, zeros included, where a plain literal would end at its first
// zero: {1, 0} gives two bytes.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}
// Passes only if the call throws a std::runtime_error with exactly this text. An exception of
// another type is not caught here and fails the test by escaping.
void ExpectLoadFailed(const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "XFile: File data load failed.");
    }
}
} // namespace

TEST(XFile, PlainValuesAreLittleEndianImagesWithoutPadding) {
    XFile f;
    f.Save(uint8_t{0xAB});
    f.Save(true);
    f.Save(int16_t{-2});
    f.Save(uint32_t{0x01020304});
    f.Save(1.0f);
    f.Save(int64_t{-1});
    f.Save(0.5);
    // The widths add up to 1+1+2+4+4+8+8 = 28 bytes with no gaps. For instance -2 is 0xFFFE and
    // shows as FE FF, and 1.0f is 0x3F800000 and shows as 00 00 80 3F.
    EXPECT_EQ(Hex(f.Data()), "AB 01 FE FF 04 03 02 01 00 00 80 3F FF FF FF FF FF FF FF FF 00 00 00 00 00 00 E0 3F");
    // Saving appends and leaves the read position alone, so loading starts at the first value.
    EXPECT_EQ(f.GetReadPos(), 0u);
    EXPECT_EQ(f.Load<uint8_t>(), 0xAB);
    EXPECT_TRUE(f.Load<bool>());
    EXPECT_EQ(f.Load<int16_t>(), -2);
    EXPECT_EQ(f.LoadU32(), 0x01020304u);
    EXPECT_EQ(f.Load<float>(), 1.0f);
    // The bytes carry no signedness: the saved int64 -1 reads as a uint64 with all bits set.
    EXPECT_EQ(f.LoadU64(), ~0ull);
    EXPECT_EQ(f.Load<double>(), 0.5);
    EXPECT_EQ(f.Remaining(), 0u);

    XFile b(Bytes({2}));
    EXPECT_TRUE(b.Load<bool>()); // any non-zero byte reads as true
}

// A run of values written at once, and a short text, appended to buffers of every length
// around the string's inline room and its growth steps: what was there stays, and the
// new bytes are the values' images in turn.
TEST(XFile, RunsAndTextsAppendAfterWhateverTheBufferHolds) {
    // The images of the six values saved below, 1+1+2+4+8+1 = 17 bytes.
    const std::string run = Bytes({0xAB, 0x01, 0xFE, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0x00});
    for (size_t held = 0; held < 80; ++held) {
        std::string before(held, '\0');
        // A running alphabet and not one repeated letter, so that shifted or overwritten bytes
        // show up in the comparison.
        for (size_t i = 0; i < held; ++i)
            before[i] = static_cast<char>('a' + i % 26);
        XFile f(before);
        f.SaveAll(uint8_t{0xAB}, true, int16_t{-2}, 1.0f, int64_t{-1}, false);
        EXPECT_EQ(Hex(f.Data()), Hex(before + run)) << held;
        // At most 39 characters, so the length prefix is a single byte and the expected text can
        // be built with one char.
        const std::string text(held % 40, 't');
        f.SaveString(text);
        EXPECT_EQ(Hex(f.Data()), Hex(before + run + static_cast<char>(text.size()) + text)) << held;
    }
}

TEST(XFile, ShortReadThrowsAndKeepsThePosition) {
    XFile f(Bytes({1, 2, 3}));
    // Four bytes are wanted and three are there. The three must stay unread, which the 16-bit load
    // below relies on.
    ExpectLoadFailed([&] { f.LoadU32(); });
    EXPECT_EQ(f.GetReadPos(), 0u);
    uint8_t b16[16];
    ExpectLoadFailed([&] { f.ReadBytes16(b16); });
    // Starts at byte 0 after two failed reads: 01 02 is 0x0201. One byte is then left, too few for
    // the next 16-bit load.
    EXPECT_EQ(f.Load<uint16_t>(), 0x0201);
    ExpectLoadFailed([&] { f.Load<uint16_t>(); });
    EXPECT_EQ(f.GetReadPos(), 2u);
    // Setting a position beyond the data is allowed; the load must refuse it. Unsigned size minus
    // position, 3 - 100, would wrap to a huge remainder.
    f.SetReadPos(100); // past the end
    ExpectLoadFailed([&] { f.Load<uint8_t>(); });
}

TEST(XFile, ShortLengthTexts) {
    struct Case { size_t len; const char* prefix; };
    // Lengths up to 254 take one byte. 0xFF marks a four-byte little-endian length after it, so
    // 255 itself already needs the long form; 300 is 0x12C, written 2C 01 00 00.
    const Case cases[] = {{0, "00"}, {5, "05"}, {254, "FE"}, {255, "FF FF 00 00 00"}, {300, "FF 2C 01 00 00"}};
    for (const Case& c : cases) {
        XFile f;
        const std::string text(c.len, 'x');
        f.SaveString(text);
        // The long form is the marker byte plus four length bytes.
        const size_t prefixLen = c.len < 255 ? 1 : 5;
        EXPECT_EQ(Hex(f.Data().substr(0, prefixLen)), c.prefix) << c.len;
        EXPECT_EQ(f.Size(), prefixLen + c.len);
        EXPECT_EQ(f.LoadString(), text);
        EXPECT_EQ(f.Remaining(), 0u);
    }
    // The long prefix is accepted for short lengths too.
    XFile f(Bytes({0xFF, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(f.LoadString(), "hello");
}

TEST(XFile, TruncatedTextsThrowWithoutAllocatingTheClaimedLength) {
    // A length prefix claiming 4 GiB - 1 with two bytes behind it.
    XFile huge(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}));
    std::string out = "keep";
    ExpectLoadFailed([&] { huge.LoadString(out); });
    // The prefix is consumed before the body is found too short, so a failed text load does move
    // the position, unlike a failed plain load.
    EXPECT_EQ(huge.GetReadPos(), 5u); // after the prefix
    XFile l(Bytes({3, 'a'}));
    ExpectLoadFailed([&] { l.LoadString(out); });
    EXPECT_EQ(l.GetReadPos(), 1u);
    // The marker is read on its own, then the four-byte length fails with two bytes there, which
    // leaves the position at 1.
    XFile p(Bytes({0xFF, 1, 0}));
    ExpectLoadFailed([&] { p.LoadString(out); });
    EXPECT_EQ(p.GetReadPos(), 1u);
    // ReadString has no marker byte: its length is four bytes, here 9 with one character behind
    // it.
    XFile r(Bytes({9, 0, 0, 0, 'x'}));
    ExpectLoadFailed([&] { r.ReadString(out); });
    EXPECT_EQ(r.GetReadPos(), 4u);
    XFile empty;
    ExpectLoadFailed([&] { empty.LoadString(out); });
}

TEST(XFile, LongLengthTexts) {
    XFile f;
    // WriteString puts a four-byte length before every text, even an empty one, so the two codings
    // cannot be read by each other's loader.
    f.WriteString("");
    f.WriteString("abc");
    EXPECT_EQ(Hex(f.Data()), "00 00 00 00 03 00 00 00 61 62 63");
    // Starts non-empty so that reading the empty text has to overwrite it.
    std::string s = "x";
    f.ReadString(s);
    EXPECT_EQ(s, "");
    f.ReadString(s);
    EXPECT_EQ(s, "abc");
}

// The in-place readers read what the copying ones read, where it lies, and refuse
// what they refuse at the same read position.
TEST(XFile, TextViewsReadAsTheCopyingReaders) {
    XFile f;
    const std::string longText(300, 'y');
    f.SaveString("hello");
    f.SaveString(longText);
    f.WriteString("");
    // The explicit length keeps the zero byte inside the text; the views must return all three
    // characters.
    f.WriteString(std::string("a\0b", 3));
    // The view points into the buffer, so it stays usable only while the buffer is not changed;
    // nothing is saved after this.
    const std::string_view a = f.LoadStringView();
    EXPECT_EQ(a, "hello");
    EXPECT_EQ(a.data(), f.Data().data() + 1) << "seen where it lies";
    EXPECT_EQ(f.LoadStringView(), longText);
    EXPECT_EQ(f.ReadStringView(), "");
    EXPECT_EQ(f.ReadStringView(), std::string_view("a\0b", 3));
    EXPECT_EQ(f.Remaining(), 0u);
    struct Case {
        std::string bytes;
        bool longCoding;
    };
    // Bodies cut short, prefixes cut short and an empty buffer, in both codings. The flag picks
    // the reader pair that each case is run through.
    const Case cases[] = {
        {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}), false},
        {Bytes({3, 'a'}), false},
        {Bytes({0xFF, 1, 0}), false},
        {std::string(), false},
        {Bytes({9, 0, 0, 0, 'x'}), true},
        {Bytes({1, 0}), true},
    };
    for (const Case& c : cases) {
        XFile copying(c.bytes);
        XFile viewing(c.bytes);
        std::string out;
        ExpectLoadFailed([&] { c.longCoding ? copying.ReadString(out) : copying.LoadString(out); });
        ExpectLoadFailed([&] { c.longCoding ? viewing.ReadStringView() : viewing.LoadStringView(); });
        // Equal positions mean both readers consumed the same part of the prefix before failing,
        // for example 5 bytes in the first case and 4 in the fifth.
        EXPECT_EQ(viewing.GetReadPos(), copying.GetReadPos());
    }
}

TEST(XFile, TypeHeaders) {
    XFile f;
    f.SaveTypeVer(127, 1);
    // A 16-bit tag, then a 16-bit version, both little-endian: 127 is 7F 00.
    EXPECT_EQ(Hex(f.Data()), "7F 00 01 00");
    EXPECT_EQ(f.LoadTypeVer(127, 1), 1);

    XFile v0;
    v0.SaveTypeVer(127, 0);
    // The second argument is the highest version accepted, and the stored one is returned, so a
    // reader knowing version 3 still takes version 0.
    EXPECT_EQ(v0.LoadTypeVer(127, 3), 0);

    XFile wrongTag;
    wrongTag.SaveTypeVer(128, 1);
    try {
        wrongTag.LoadTypeVer(127, 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "XFile: LoadTypeVer: Serializable type mismatch.");
    }
    // The tag was consumed and the version was not, since the tag is checked before the version is
    // read.
    EXPECT_EQ(wrongTag.GetReadPos(), 2u);

    XFile tooNew;
    tooNew.SaveTypeVer(127, 2);
    try {
        tooNew.LoadTypeVer(127, 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "XFile: LoadTypeVer: Serializable version mismatch.");
    }
    // The version has to be read before it can be judged, so all four bytes are consumed.
    EXPECT_EQ(tooNew.GetReadPos(), 4u);
    // A whole tag and half a version: this is a short read, not a version mismatch.
    XFile half(Bytes({127, 0, 1}));
    ExpectLoadFailed([&] { half.LoadTypeVer(127, 1); });
}

TEST(XFile, PatchAndConstruction) {
    XFile f(Bytes({0, 0, 0, 0, 0, 0}));
    // The result is position plus width even when nothing is written. Here 4 + 4 = 8 is past the 6
    // bytes, so the data stays zero.
    EXPECT_EQ(f.PatchU32(4, 0xDEADBEEF), 8u);
    EXPECT_EQ(Hex(f.Data()), "00 00 00 00 00 00");
    // 2 + 4 = 6 ends exactly at the size, which still fits.
    EXPECT_EQ(f.PatchU32(2, 0x11223344), 6u);
    EXPECT_EQ(f.PatchU16(0, 0xAABB), 2u);
    EXPECT_EQ(Hex(f.Data()), "BB AA 44 33 22 11");
    EXPECT_EQ(f.PatchU16(5, 1), 7u);
    // Position plus 2 wraps to 0, which would pass a check that only compares the end with the
    // size.
    EXPECT_EQ(f.PatchU16(~0ull - 1, 1), ~0ull + 1); // no wrap-around write
    EXPECT_EQ(Hex(f.Data()), "BB AA 44 33 22 11");

    // A null source with a length gives that many zero bytes.
    XFile zeros(nullptr, 3);
    EXPECT_EQ(Hex(zeros.Data()), "00 00 00");
    const char src[] = "ab";
    XFile none(src, 0);
    EXPECT_EQ(none.Size(), 0u);
    XFile copy(src, 2);
    EXPECT_EQ(copy.Data(), "ab");
    EXPECT_EQ(copy.GetReadPos(), 0u);

    // Moves the position to 1, so that Clear has something to reset.
    copy.Load<uint8_t>();
    copy.Clear();
    EXPECT_EQ(copy.Size(), 0u);
    EXPECT_EQ(copy.GetReadPos(), 0u);
    EXPECT_EQ(copy.Data().capacity(), std::string().capacity());
}

TEST(XFile, FilesCarryTheHeader) {
    yq::test::TempDir dir;
    XFile empty;
    ASSERT_TRUE(empty.SaveToFile(dir / "empty.bin"));
    std::string raw;
    ASSERT_TRUE(yq::FileStream::ReadBinaryFile(dir / "empty.bin", raw));
    // The header is added by saving to a file; the buffer in memory has none.
    EXPECT_EQ(Hex(raw), "FF 5C FF 01");
    XFile back;
    EXPECT_TRUE(back.LoadFromFile(dir / "empty.bin"));
    // The loaded buffer keeps the four header bytes, so its size counts them and the position
    // starts behind them.
    EXPECT_EQ(back.Size(), 4u);
    EXPECT_EQ(back.GetReadPos(), 4u); // the header is skipped: nothing to read
    ExpectLoadFailed([&] { back.Load<uint8_t>(); });

    XFile small;
    small.Save(uint16_t{0x0102});
    ASSERT_TRUE(small.SaveToFile(dir.Str("small.bin")));
    XFile s2;
    ASSERT_TRUE(s2.LoadFromFile(dir.Str("small.bin")));
    EXPECT_EQ(s2.Load<uint16_t>(), 0x0102); // a 6-byte file reads its data, not its header

    XFile big;
    big.SaveString("hello world");
    ASSERT_TRUE(big.SaveToFile(dir / "big.bin"));
    XFile b2;
    ASSERT_TRUE(b2.LoadFromFile(dir / "big.bin"));
    EXPECT_EQ(b2.LoadString(), "hello world");
}

TEST(XFile, FilesWithoutAValidHeaderLoadNothing) {
    yq::test::TempDir dir;
    struct Case { std::string content; bool ok; uint64_t pos; };
    // The first three bytes must match and the fourth may be 0 or 1. Contents too short for a
    // header are refused as well, and so is an empty file.
    const Case cases[] = {
        {Bytes({0xFF, 0x5C, 0xFF, 0x00, 1, 2, 3, 4}), true, 4},
        {Bytes({0xFF, 0x5C, 0xFF, 0x01, 1, 2, 3, 4}), true, 4},
        {Bytes({0xFF, 0x5C, 0xFF, 0x02, 1, 2, 3, 4}), false, 0},
        {Bytes({0xFE, 0x5C, 0xFF, 0x01, 1, 2, 3, 4}), false, 0},
        {Bytes({0xFF, 0x5C, 0xFF, 0x02, 1}), false, 0},
        {Bytes({0xFF, 0x5C, 0xFF}), false, 0},
        {"abcdef", false, 0},
        {"", false, 0},
    };
    int i = 0;
    for (const Case& c : cases) {
        const auto p = dir / ("f" + std::to_string(i++)).c_str();
        ASSERT_TRUE(yq::FileStream::WriteBinaryFile(p, c.content.data(), c.content.size()));
        // Old content must be gone whatever the outcome, so a failed load cannot be mistaken for
        // data.
        XFile f(std::string("previous"));
        EXPECT_EQ(f.LoadFromFile(p), c.ok) << Hex(c.content);
        EXPECT_EQ(f.GetReadPos(), c.pos) << Hex(c.content);
        if (!c.ok) {
            EXPECT_EQ(f.Size(), 0u);
        }
    }
    XFile missing(std::string("previous"));
    EXPECT_FALSE(missing.LoadFromFile(dir / "missing"));
    EXPECT_EQ(missing.Size(), 0u);
    // These bytes are not valid UTF-8. Such a path gives false and not an exception.
    EXPECT_FALSE(missing.LoadFromFile(std::string_view("\xFF\xFE")));
}

TEST(XFile, CheckHeader) {
    // Seven bytes without a header pass untouched, while eight wrong ones below are refused and
    // cleared. LoadFromFile is stricter and refuses short contents too.
    XFile seven(Bytes({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(seven.CheckHeader());
    EXPECT_EQ(seven.GetReadPos(), 0u);
    XFile ok(Bytes({0xFF, 0x5C, 0xFF, 0x01, 9, 9, 9, 9}));
    EXPECT_TRUE(ok.CheckHeader());
    EXPECT_EQ(ok.GetReadPos(), 4u);
    XFile bad(Bytes({'<', 'x', 'm', 'l', '>', ' ', ' ', ' '}));
    EXPECT_FALSE(bad.CheckHeader());
    EXPECT_EQ(bad.Size(), 0u);
    // The position is past the end, so there is nothing to check and the result is true.
    XFile past(Bytes({1}));
    past.SetReadPos(10);
    EXPECT_TRUE(past.CheckHeader());
}

TEST(XFile, CompressionRoundTrips) {
    XFile src;
    // A fixed seed gives the same data on every run. Values below 64 leave the upper 26 bits of
    // each word zero, so the 80000 bytes surely shrink.
    std::mt19937 gen(7);
    for (int i = 0; i < 20000; ++i)
        src.Save(static_cast<uint32_t>(gen() % 64));
    src.Load<uint32_t>(); // the source's read position does not matter
    XFile packed, unpacked;
    ASSERT_TRUE(src.Compress(packed, 5));
    EXPECT_LT(packed.Size(), src.Size());
    EXPECT_EQ(packed.GetReadPos(), 0u);
    ASSERT_TRUE(packed.Decompress(unpacked, src.Size()));
    EXPECT_EQ(unpacked.Data(), src.Data());
    EXPECT_EQ(unpacked.GetReadPos(), 0u);

    // One byte too little room: refused before anything is allocated.
    XFile refused(std::string("old"));
    EXPECT_FALSE(packed.Decompress(refused, src.Size() - 1));
    EXPECT_EQ(refused.Size(), 0u);

    // An empty buffer compresses to an empty buffer and not to a frame, and decompressing it
    // succeeds even with a cap of 0. The old content of the output is dropped both times.
    XFile empty, out(std::string("old"));
    EXPECT_TRUE(empty.Compress(out, 5));
    EXPECT_EQ(out.Size(), 0u);
    out = XFile(std::string("old"));
    EXPECT_TRUE(empty.Decompress(out, 0));
    EXPECT_EQ(out.Size(), 0u);
}

TEST(XFile, BadFramesAreRefused) {
    XFile src(std::string(1000, 'a'));
    XFile packed;
    ASSERT_TRUE(src.Compress(packed, 5));

    // A frame written without its content size.
    std::string noSize(ZSTD_compressBound(1000), '\0');
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    // The buffer is sized for the worst case first, then cut to the length the compressor returns.
    noSize.resize(ZSTD_compress2(cctx, noSize.data(), noSize.size(), src.Data().data(), 1000));
    ZSTD_freeCCtx(cctx);

    std::string truncated = packed.Data().substr(0, packed.Size() - 3);
    std::string garbage = "not a zstd frame at all";
    std::string trailing = packed.Data() + "xx";
    for (const std::string& bad : {noSize, truncated, garbage, trailing}) {
        XFile out(std::string("old"));
        // The cap of 1 MiB is far above the 1000 bytes of content, so each refusal comes from the
        // frame and not from the cap.
        EXPECT_FALSE(XFile(bad).Decompress(out, 1 << 20)) << Hex(bad.substr(0, 8));
        EXPECT_EQ(out.Size(), 0u);
    }

    // A 13-byte frame whose header claims 3 GiB over one empty block: refused at once
    // even under the largest cap, since the output only grows with what blocks produce.
    const unsigned char header[] = {0x28, 0xB5, 0x2F, 0xFD, 0x80, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x01, 0x00, 0x00};
    ASSERT_EQ(ZSTD_getFrameContentSize(header, sizeof header), 3ull << 30);
    XFile claim(header, sizeof header);
    XFile out;
    EXPECT_FALSE(claim.Decompress(out, 64u << 20));
    EXPECT_FALSE(claim.Decompress(out, XFile::kMaxDecompressedSize));
    EXPECT_EQ(out.Size(), 0u);
}

TEST(XFile, FrameSizeClaimsMustMatchTheBlocks) {
    // A real frame whose 4-byte content size field is rewritten: a claim above or
    // below what the blocks hold is refused, the true one is accepted.
    const std::string text(200000, 'q');
    XFile packed;
    ASSERT_TRUE(XFile(text).Compress(packed, 3));
    // A reference into the packed buffer: the edits below change the very frame that is
    // decompressed.
    std::string& frame = packed.Data();
    // The descriptor byte follows the four-byte magic number of a zstd frame.
    const auto descriptor = static_cast<uint8_t>(frame[4]);
    ASSERT_EQ(descriptor >> 6, 2) << "a 4-byte content size field";
    // Magic number and descriptor take 5 bytes. A window byte follows unless bit 0x20 is set, then
    // a dictionary id of 0, 1, 2 or 4 bytes chosen by the low two bits. With the bit set and no
    // dictionary the size field starts at 5, otherwise without one at 6.
    const size_t sizeField = 5 + ((descriptor & 0x20) ? 0 : 1) + std::array<size_t, 4>{0, 1, 2, 4}[descriptor & 3];
    struct Case {
        uint32_t claim;
        bool accepted;
    };
    for (const Case c : {Case{200000, true}, Case{3u << 30, false}, Case{199999, false}, Case{200001, false},
                         Case{100, false}}) {
        // The field may lie at any alignment, so it is copied bytewise.
        std::memcpy(frame.data() + sizeField, &c.claim, 4);
        // Proves the edit hit the size field; a wrong offset would have damaged something else and
        // made the refusals meaningless.
        ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), c.claim);
        XFile out;
        EXPECT_EQ(packed.Decompress(out, XFile::kMaxDecompressedSize), c.accepted) << c.claim;
        EXPECT_EQ(out.Data() == text, c.accepted) << c.claim;
    }
}
