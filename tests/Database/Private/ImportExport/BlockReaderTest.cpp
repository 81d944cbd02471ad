// The voxel scene block reader: raw stretches and LZMA, zstd and stored blocks in
// file order, read through small and large buffers, inline and on a pool; size
// mismatches and lying sizes.

#include "Core/Thread/ThreadPool.h"
#include "Database/Private/ImportExport/KqEncImporter.h"
#include "Database/Private/ImportExport/LzmaCodec.h"
#include "Database/Private/ImportExport/LongPoolTasks.h"
#include "kq_t/TLogStream.h"
#include "../../../support/LegacyLogCapture.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <random>

namespace {

using namespace yq::database;

// A hand-built file and the output expected from it, grown side by side. Raw, Zstd, Lzma and
// Stored append to both, so a new kind of block must do the same or the comparisons with logical
// break.
struct Stream {
    std::vector<std::uint8_t> bytes;
    std::string logical; // what the reader must hand out

    // Shifts put the lowest byte first on any host. The two integer writers leave logical alone,
    // because tags and sizes must not show up in what the reader hands out.
    void U32(std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(v >> (8 * i))); }
    void U64(std::uint64_t v) { for (int i = 0; i < 8; ++i) bytes.push_back(std::uint8_t(v >> (8 * i))); }
    void Raw(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        logical += s;
    }
    // Writes a 20-byte header (tag 4, decoded size 8, encoded size 8) and then the zstd frame.
    // statedDelta shifts the stated decoded size but not the data: 10 bytes with +1 state 11, and
    // 5000 bytes with -5000 state 0.
    void Zstd(const std::string& s, std::int64_t statedDelta = 0) {
        std::vector<std::uint8_t> enc(ZSTD_compressBound(s.size()));
        enc.resize(ZSTD_compress(enc.data(), enc.size(), s.data(), s.size(), 3));
        U32(KqEncImporter::kTagZstd);
        U64(std::uint64_t(std::int64_t(s.size()) + statedDelta));
        U64(enc.size());
        bytes.insert(bytes.end(), enc.begin(), enc.end());
        logical += s;
    }
    void Lzma(const std::string& s) {
        std::vector<std::uint8_t> enc;
        // ASSERT_TRUE returns from this helper alone, which is why it has to be void. Nothing has
        // been appended by then, so bytes and logical still agree.
        ASSERT_TRUE(LzmaEncodeBlock(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), enc));
        U32(KqEncImporter::kTagLzma);
        U64(s.size());
        U64(enc.size());
        bytes.insert(bytes.end(), enc.begin(), enc.end());
        logical += s;
    }
    // A stored block has one size instead of two, so its header is 12 bytes long.
    void Stored(const std::string& s) {
        U32(KqEncImporter::kTagStored);
        U64(s.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
        logical += s;
    }
};

// The same seed gives the same text on every run. Odd seeds draw from 26 letters, even ones from
// 3.
std::string Text(std::size_t n, int seed) {
    std::mt19937 rng{std::uint32_t(seed)};
    std::string s(n, ' ');
    for (auto& c : s) c = char('a' + rng() % (seed % 2 ? 26 : 3)); // some compress well, some less
    return s;
}

// Reads everything the way the parser does: 4 bytes at a time, handing block tags
// over to NextBlock. Returns the logical bytes (tags of blocks excluded).
std::string ReadThrough(const Stream& st, std::size_t bufferBytes, TaskRunner* pool, int* failure = nullptr) {
    // The const_cast is needed for the signature of fmemopen; mode "rb" keeps the bytes unwritten.
    FILE* f = fmemopen(const_cast<std::uint8_t*>(st.bytes.data()), st.bytes.size(), "rb");
    std::string out;
    {
        // The inner scope destroys the reader before fclose, so it never outlives the file it was
        // given.
        KqEncImporter r(f, bufferBytes, pool);
        char b[4];
        for (;;) {
            // The tail of the stream may be shorter than 4 bytes.
            int got = 0;
            // Single-byte reads let got count exactly what a short tail still held; one 4-byte
            // read could only fail as a whole.
            for (; got < 4; ++got)
                if (r.Read(b + got, 1) != 0) break;
            std::uint32_t tag = 0;
            std::memcpy(&tag, b, 4);
            // With got below 4, b still ends in bytes of the previous word, so a tag counts only
            // when the word is full.
            if (got == 4 && (tag == KqEncImporter::kTagZstd || tag == KqEncImporter::kTagLzma ||
                             tag == KqEncImporter::kTagStored)) {
                const int n = r.NextBlock(tag);
                if (n < 0) {
                    // failure is written on an error and otherwise left as it was, so callers set
                    // it to 0 first. The bytes gathered before the bad block are still returned.
                    if (failure) *failure = n;
                    break;
                }
                continue;
            }
            out.append(b, std::size_t(got));
            if (got < 4) break;
        }
    }
    std::fclose(f);
    return out;
}

// tasks lives until ReadThrough has returned, and so longer than the reader using it. Without
// threads a null runner is passed on, which means reading inline.
std::string ReadAll(const Stream& st, std::size_t bufferBytes, yq::ThreadPool* threads, int* failure = nullptr) {
    LongPoolTasks tasks(threads);
    return ReadThrough(st, bufferBytes, threads ? &tasks : nullptr, failure);
}

TEST(LzmaCodec, RoundTripAndCapacity) {
    // An even seed means three letters, about 1.6 bits of information per byte, so the encoded
    // form has to come out smaller.
    const std::string s = Text(100000, 2);
    std::vector<std::uint8_t> enc;
    ASSERT_TRUE(LzmaEncodeBlock(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), enc));
    EXPECT_LT(enc.size(), s.size());
    std::vector<std::uint8_t> out(s.size());
    EXPECT_EQ(LzmaDecodeBlock(enc.data(), enc.size(), out.data(), out.size()), std::int64_t(s.size()));
    EXPECT_EQ(std::memcmp(out.data(), s.data(), s.size()), 0);
    // Too small an output: refused, nothing written past its end.
    std::vector<std::uint8_t> small(1000 + 16, 0xAB);
    EXPECT_EQ(LzmaDecodeBlock(enc.data(), enc.size(), small.data(), 1000), -1);
    // The buffer has 1016 bytes but the decoder is told 1000, so index 1000 is the first of 16
    // guard bytes.
    EXPECT_EQ(small[1000], 0xAB);
    EXPECT_EQ(LzmaDecodeBlock(enc.data(), 3, out.data(), out.size()), -1);
    // An LZMA properties byte must be below 9 * 5 * 5 = 225, and 0xFF is 255. This spoils enc, so
    // it has to stay the last check.
    enc[0] = 0xFF; // properties out of range
    EXPECT_EQ(LzmaDecodeBlock(enc.data(), enc.size(), out.data(), out.size()), -1);
}

TEST(BlockReader, EveryKindInFileOrderWithAnyBufferAndPool) {
    Stream st;
    st.Raw("KQSCENE!");
    for (int i = 0; i < 30; ++i) {
        // Lengths run from 1 byte (i = 0) to 19941 (i = 20). The kind follows i % 3 and the
        // alphabet i % 2, so each kind gets both sorts of text.
        const std::string part = Text(std::size_t(1 + i * 997 % 20000), i);
        switch (i % 3) {
        case 0: st.Zstd(part); break;
        case 1: st.Lzma(part); break;
        default: st.Stored(part); break;
        }
    }
    st.Raw("FIL<");
    // A 16-byte buffer cannot hold the 20-byte header of a compressed block, so headers have to be
    // read across refills.
    for (std::size_t buffer : {std::size_t(16), std::size_t(1000), KqEncImporter::kDefaultBufferBytes}) {
        EXPECT_EQ(ReadAll(st, buffer, nullptr), st.logical) << buffer;
        yq::ThreadPool pool(4, "LongPool");
        EXPECT_EQ(ReadAll(st, buffer, &pool), st.logical) << buffer;
    }
    Stream plain;
    plain.Raw("no blocks at all, just bytes");
    EXPECT_EQ(ReadAll(plain, 8, nullptr), plain.logical);
}

// A runner that claims any number of threads and runs its tasks on a small real pool.
class ClaimedThreads final : public TaskRunner {
public:
    ClaimedThreads(std::uint64_t claimed, yq::ThreadPool& pool) : claimed(claimed), pool(pool) {}
    // The claimed count can be 1000 without starting that many threads; the tasks queue on the
    // real pool.
    std::uint64_t GetThreadCount() const override { return claimed; }
    void Post(std::function<void()> task) override { pool.Post(std::move(task)); }

private:
    std::uint64_t claimed;
    // Held by reference: the pool must outlive the runner.
    yq::ThreadPool& pool;
};

TEST(BlockReader, ReadsAheadOneBlockAPoolThreadUpTo32) {
    Stream st;
    st.Raw("KQSCENE!");
    // Forty blocks are more than the largest slot count of 32, so even that case cannot hold the
    // whole stream ahead at once.
    for (int i = 0; i < 40; ++i) {
        const std::string part = Text(std::size_t(1 + i * 577 % 5000), i);
        if (i % 2)
            st.Zstd(part);
        else
            st.Lzma(part);
    }
    yq::ThreadPool threads(2, "LongPool");
    struct Case {
        std::uint64_t claimed;
        int slots;
    };
    // The slot count is the claimed count kept within 1 and 32: 0 gives 1, 17 stays 17, 33 gives
    // 32.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {17, 17}, {31, 31}, {32, 32}, {33, 32}, {1000, 32}};
    for (const Case& c : cases) {
        ClaimedThreads runner(c.claimed, threads);
        {
            FILE* f = fmemopen(st.bytes.data(), st.bytes.size(), "rb");
            {
                KqEncImporter r(f, 1000, &runner);
                EXPECT_EQ(r.GetSlotCount(), c.slots) << c.claimed << " threads";
            }
            std::fclose(f);
        }
        // The count was checked on a reader that read nothing; a second one now reads the whole
        // stream with the same runner.
        EXPECT_EQ(ReadThrough(st, 1000, &runner), st.logical) << c.claimed << " threads";
    }
    FILE* f = fmemopen(st.bytes.data(), st.bytes.size(), "rb");
    {
        KqEncImporter r(f, 1000, nullptr);
        EXPECT_EQ(r.GetSlotCount(), 1) << "no pool";
    }
    std::fclose(f);
}

TEST(BlockReader, SizeMismatchAndBrokenBlocksFail) {
    legacy_test::LegacyLogCapture log;
    Stream st;
    st.Raw("head");
    // The block decodes to 10 bytes but states 11, the two numbers expected in the log message
    // below.
    st.Zstd("0123456789", +1);
    int failure = 0;
    ReadAll(st, 64, nullptr, &failure);
    EXPECT_EQ(failure, -1);
    EXPECT_NE(log.Text().find("Error: _KqEncImporter::DecodeDataBlock: Decoded data size is 10 of expected 11 bytes!"),
              std::string::npos);

    Stream bad;
    bad.Raw("head");
    bad.Zstd("abcdefghijklmnop");
    // Offset 24 is the first encoded byte: 4 bytes of "head", then the 20-byte header.
    bad.bytes[4 + 20] ^= 0x55; // the frame's magic number
    failure = 0;
    yq::ThreadPool pool(2, "LongPool");
    // Here decoding may fail on a pool thread, and the code must still come back through
    // NextBlock.
    ReadAll(bad, 64, &pool, &failure);
    EXPECT_EQ(failure, -1);
}

TEST(BlockReader, LyingSizesAreRefusedBeforeAllocating) {
    legacy_test::LegacyLogCapture log;
    struct Case {
        std::uint32_t tag;
        std::uint64_t decoded, encoded;
    };
    const Case cases[] = {
        {KqEncImporter::kTagZstd, 1ull << 40, 10},            // decoded size over the cap
        {KqEncImporter::kTagLzma, 100, 1ull << 50},           // encoded size past the file
        {KqEncImporter::kTagStored, 1ull << 62, 0},           // stored size past the file
        {KqEncImporter::kTagZstd, KqEncImporter::kMaxDecodedBlock + 1, 4},
        {KqEncImporter::kTagLzma, 0xF6, 0}, // no encoded bytes at all
        {KqEncImporter::kTagZstd, 10, 0},
    };
    for (const Case& c : cases) {
        Stream st;
        st.Raw("head");
        st.U32(c.tag);
        st.U64(c.decoded);
        // A stored header ends after its single size; a second one would be read as data.
        if (c.tag != KqEncImporter::kTagStored) st.U64(c.encoded);
        // For the block one byte over kMaxDecodedBlock, these are exactly the 4 encoded bytes it
        // states, which leaves the decoded size as the wrong one.
        st.U32(0);
        int failure = 0;
        ReadAll(st, 64, nullptr, &failure);
        EXPECT_LT(failure, 0) << c.tag;
    }
    // The capture spans the whole loop, so one case logging code -2 is enough, while every case
    // must return a negative code.
    EXPECT_NE(log.Text().find("Failed to load data block, code=-2"), std::string::npos);
}

TEST(BlockReader, UnstatedSizeIsBoundedAndStatsAddUp) {
    Stream st;
    const std::string s = Text(5000, 4);
    st.Zstd(s, -std::int64_t(s.size())); // states 0: unchecked, within the default cap
    FILE* f = fmemopen(st.bytes.data(), st.bytes.size(), "rb");
    KqEncImporter r(f, 100, nullptr);
    char tag[4];
    // The stream starts with the block, so the first four bytes are its tag.
    ASSERT_EQ(r.Read(tag, 4), 0);
    std::uint32_t t;
    std::memcpy(&t, tag, 4);
    ASSERT_EQ(r.NextBlock(t), 0);
    std::string out(s.size(), '\0');
    ASSERT_EQ(r.Read(out.data(), out.size()), 0);
    EXPECT_EQ(out, s);
    char more;
    EXPECT_EQ(r.Read(&more, 1), -1);
    EXPECT_EQ(r.GetStats().compressedBlocks, 1u);
    EXPECT_EQ(r.GetStats().decompressedBytes, s.size());
    // The tag went through Read and counts, the 16 bytes of sizes do not: 5000 + 4 = 5004.
    EXPECT_EQ(r.GetStats().processedBytes, s.size() + 4);
    EXPECT_EQ(r.GetStats().fileBytes, st.bytes.size());
    legacy_test::LegacyLogCapture log;
    r.PrintReadStats(1.0);
    EXPECT_NE(log.Text().find("Blocks 1; Compressed: 1; Non-compressed: 0"), std::string::npos);
    std::fclose(f);
}

} // namespace
