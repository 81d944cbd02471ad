// The voxel stream's message format: sizes, padding, check word, kind names, the
// compression rules on both send paths and the frame check of received messages.

#include "game_core/kqStreaming.h"

#include "../support/LegacyLogCapture.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using kqstreaming::_KqStreaming;
using kqstreaming::_tNonShrinkingBuffer;

// unique_ptr needs this because a context from ZSTD_createCCtx has to go back through
// ZSTD_freeCCtx; the default delete does not fit zstd's opaque type.
struct CCtxDeleter {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxDeleter {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// The bytes repeat 0 to 6, so any length above a few dozen bytes shrinks well and the compression
// cases turn on their thresholds, not on the data.
std::vector<std::uint8_t> Repetitive(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i % 7);
    return v;
}

// The seed is fixed and the standard defines mt19937's sequence, so each run gets the same bytes.
// They are close to random, which leaves zstd nothing to gain.
std::vector<std::uint8_t> Noise(std::size_t n) {
    std::mt19937 rng(12345);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = std::uint8_t(rng());
    return v;
}

// A message is a 32-byte header, the payload zero-padded to a multiple of 4, then a 4-byte check
// word. A payload of 5 bytes gives 32 + 8 + 4 = 44, and an empty one still takes 36.
TEST(KqStreamingFormat, AssembledSizesPaddingAndCheckWord) {
    _tNonShrinkingBuffer buf;
    // Longer than the largest case, so a copy that ran past the stated length would bring noise
    // into the padding and fail the zero check.
    const std::vector<std::uint8_t> payload = Noise(4096);
    struct Case {
        std::uint32_t length;
        std::uint64_t size;
    } cases[] = {{0, 36}, {1, 40}, {2, 40}, {3, 40}, {4, 40}, {5, 44}, {152, 188}, {4095, 4132}};
    for (const Case& c : cases) {
        // Leave garbage where padding goes so that the zeroing is seen.
        if (buf.Bytes()) std::memset(buf.Bytes(), 0xAB, 8192);
        _KqStreaming::MsgHeader h;
        h.time = -77;
        // A negative time and an index above 32 bits; the index is read back below, so a field
        // narrowed to 32 bits would fail there.
        h.index = 123456789012ull;
        h.kind = _KqStreaming::RA_ACTION_LIST;
        h.delay = 17;
        h.length = c.length;
        h.hint = c.length;
        const std::int64_t size = _KqStreaming::AssembleMessage(h, payload.data(), buf);
        ASSERT_EQ(size, std::int64_t(c.size)) << c.length;
        // Fetched again after each assembly, since the buffer may have grown and moved.
        const std::uint8_t* m = buf.Bytes();
        // The check word is chosen so that the XOR of all 32-bit words, itself included, gives
        // this constant whatever the payload.
        EXPECT_EQ(_KqStreaming::XorWords(m, std::size_t(size)), 0x12345678u) << c.length;
        EXPECT_EQ(std::memcmp(m + 32, payload.data(), c.length), 0);
        for (std::uint64_t i = 32 + c.length; i < c.size - 4; ++i) EXPECT_EQ(m[i], 0) << "padding byte " << i;
        // Little-endian fields at their offsets.
        std::int16_t kind;
        std::uint32_t flow, length;
        std::memcpy(&kind, m + 16, 2);
        std::memcpy(&flow, m + 20, 4);
        std::memcpy(&length, m + 24, 4);
        EXPECT_EQ(kind, 26);
        // The header's flow word was never set here, so this is its default: both states 0 and
        // both factors 100 percent, that is 100 << 2 | 100 << 25.
        EXPECT_EQ(flow, 0xC8000190u);
        EXPECT_EQ(length, c.length);
        _KqStreaming::MsgHeader back;
        EXPECT_EQ(_KqStreaming::CheckMessageFrame(m, std::size_t(size), &back), _KqStreaming::FrameFault::NONE);
        EXPECT_EQ(back.index, h.index);
        EXPECT_EQ(back.delay, 17);
    }
}

TEST(KqStreamingFormat, KindNamesAndTwins) {
    struct Case {
        int kind;
        const char* name;
    } cases[] = {{-1, "INVALID"},
                 {0, "DUMMY"},
                 {4, "CAMERA_INFO"},
                 {6, "unknown type"},
                 {9, "PLAYER_LOD_PRIORITY_BUBBLE_COMPR"},
                 {27, "RA_ACTION_COMPR_LIST"},
                 {41, "DEBUG_TEXT_MESSAGE"},
                 {42, "unknown type"},
                 {-2, "unknown type"},
                 {32767, "unknown type"}};
    for (const Case& c : cases) EXPECT_STREQ(_KqStreaming::GetMessageTypeName(c.kind), c.name) << c.kind;
    // A compressed kind is its plain kind plus one. A name is not needed for that: 6 reads
    // "unknown type" above and is still the twin of 5.
    for (int k : {5, 8, 11, 13, 15, 17, 19, 21, 23, 26, 28, 30, 32, 34, 36, 38}) {
        EXPECT_TRUE(_KqStreaming::HasCompressedTwin(k)) << k;
        EXPECT_TRUE(_KqStreaming::IsCompressedKind(k + 1)) << k;
    }
    for (int k : {-1, 0, 1, 4, 6, 7, 10, 25, 40, 41}) EXPECT_FALSE(_KqStreaming::HasCompressedTwin(k)) << k;
}

// The two paths differ in their smallest size (60 bytes against 128) and in the hint of a payload
// left plain. GENERAL gives the plain length. RENDER_ATOM gives 0 when it does not try, being too
// short or at level 0, but the plain length when it tried and the result was not small enough.
TEST(KqStreamingFormat, CompressionThresholdsAndNinetyPercentRule) {
    std::unique_ptr<ZSTD_CCtx, CCtxDeleter> cctx(ZSTD_createCCtx());
    std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx(ZSTD_createDCtx());
    using Path = _KqStreaming::CompressionPath;
    struct Case {
        const char* what;
        std::int16_t kind;
        std::vector<std::uint8_t> payload;
        Path path;
        int level;
        bool withContext;
        bool compressed;
        std::uint32_t hint; // expected hint; ~0u = the plain length
    } cases[] = {
        {"general, 59 bytes", 26, Repetitive(59), Path::GENERAL, 5, true, false, ~0u},
        {"general, 60 bytes", 26, Repetitive(60), Path::GENERAL, 5, true, true, ~0u},
        {"general, no twin", 7, Repetitive(72), Path::GENERAL, 5, true, false, ~0u},
        {"general, no context", 26, Repetitive(4000), Path::GENERAL, 5, false, false, ~0u},
        {"general, incompressible", 26, Noise(39750), Path::GENERAL, 5, true, false, ~0u},
        {"render atom, 127 bytes", 11, Repetitive(127), Path::RENDER_ATOM, 5, true, false, 0},
        {"render atom, 128 bytes", 11, Repetitive(128), Path::RENDER_ATOM, 5, true, true, ~0u},
        {"render atom, level 0", 11, Repetitive(4000), Path::RENDER_ATOM, 0, true, false, 0},
        {"render atom, incompressible", 11, Noise(5000), Path::RENDER_ATOM, 5, true, false, ~0u},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out;
        const auto r = _KqStreaming::CompressPayload(c.kind, c.payload.data(), std::uint32_t(c.payload.size()),
                                                     c.withContext ? cctx.get() : nullptr, c.level, c.path, out);
        const std::uint32_t plain = std::uint32_t(c.payload.size());
        EXPECT_EQ(r.compressed, c.compressed) << c.what;
        // The marker is ~0u because 0 is itself an expected hint on the render atom path.
        EXPECT_EQ(r.hint, c.hint == ~0u ? plain : c.hint) << c.what;
        if (!c.compressed) {
            EXPECT_EQ(r.kind, c.kind) << c.what;
            EXPECT_EQ(r.length, plain) << c.what;
            continue;
        }
        EXPECT_EQ(r.kind, c.kind + 1) << c.what;
        EXPECT_GE(r.length, 1u);
        // The packed form is used only if it saves at least a tenth: 60 bytes must come down to 54
        // or fewer, 128 to 115 or fewer.
        EXPECT_LE(r.length, std::uint32_t(float(plain) * 0.9f)) << c.what;
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(_KqStreaming::DecompressPayload(out.data(), r.length, r.hint, dctx.get(), back)) << c.what;
        EXPECT_EQ(back, c.payload) << c.what;
    }
}

// The hint must equal the decompressed size exactly. One byte either way is refused, as is a hint
// above kMaxPlainPayload, a truncated frame or an empty input.
TEST(KqStreamingFormat, DecompressionHoldsToTheHint) {
    std::unique_ptr<ZSTD_CCtx, CCtxDeleter> cctx(ZSTD_createCCtx());
    std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx(ZSTD_createDCtx());
    const std::vector<std::uint8_t> plain = Repetitive(5000);
    std::vector<std::uint8_t> packed;
    const auto r = _KqStreaming::CompressPayload(26, plain.data(), 5000, cctx.get(), 5,
                                                 _KqStreaming::CompressionPath::GENERAL, packed);
    ASSERT_TRUE(r.compressed);
    // Shared by all cases on purpose: the first fills it with 5000 bytes, so the later emptiness
    // checks show that a failure clears old output.
    std::vector<std::uint8_t> out;
    struct Case {
        const char* what;
        std::uint32_t length, hint;
        bool ok;
    } cases[] = {
        {"exact", r.length, 5000, true},
        {"hint too small", r.length, 4999, false},
        {"hint too large", r.length, 5001, false},
        {"hint beyond the cap", r.length, _KqStreaming::kMaxPlainPayload + 1, false},
        {"cut frame", r.length - 3, 5000, false},
        {"no bytes", 0, 5000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_KqStreaming::DecompressPayload(packed.data(), c.length, c.hint, dctx.get(), out), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_TRUE(out.empty()) << c.what;
        }
    }
}

TEST(KqStreamingFormat, ReceivedFramesAreCheckedBeforeUse) {
    legacy_test::LegacyLogCapture capture;
    _tNonShrinkingBuffer buf;
    _KqStreaming::MsgHeader h;
    h.kind = _KqStreaming::CAMERA_INFO;
    h.length = 10;
    const std::vector<std::uint8_t> payload(10, 1);
    const std::int64_t size = _KqStreaming::AssembleMessage(h, payload.data(), buf);
    // 32 for the header, 10 padded to 12, and 4 for the check word.
    ASSERT_EQ(size, 48);
    std::vector<std::uint8_t> msg(buf.Bytes(), buf.Bytes() + size);
    using F = _KqStreaming::FrameFault;
    // Overwrites the length field at offset 24 and leaves the check word as it was, so these cases
    // turn on size alone. A length of 13 pads to 16 and calls for 52 bytes, not 48, while 12 pads
    // to the same 12 as the original 10.
    auto withLength = [&](std::uint32_t len) {
        std::vector<std::uint8_t> m = msg;
        std::memcpy(m.data() + 24, &len, 4);
        return m;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        F fault;
    } cases[] = {
        {"whole", msg, F::NONE},
        {"empty", {}, F::SHORTER_THAN_HEADER},
        {"31 bytes", std::vector<std::uint8_t>(msg.begin(), msg.begin() + 31), F::SHORTER_THAN_HEADER},
        {"header only", std::vector<std::uint8_t>(msg.begin(), msg.begin() + 32), F::SIZE_MISMATCH},
        {"one byte short", std::vector<std::uint8_t>(msg.begin(), msg.end() - 1), F::SIZE_MISMATCH},
        {"length says more", withLength(13), F::SIZE_MISMATCH},
        {"length with the same padding", withLength(12), F::NONE},
        {"length near 4 GiB", withLength(0xFFFFFFFFu), F::SIZE_MISMATCH},
    };
    for (const Case& c : cases) {
        // The header output is optional, hence nullptr. The empty case may also pass a null data
        // pointer, so the size has to be tested before any byte is read.
        EXPECT_EQ(_KqStreaming::CheckMessageFrame(c.bytes.data(), c.bytes.size(), nullptr), c.fault) << c.what;
        EXPECT_EQ(_KqStreaming::AcceptReceivedMessage(77, c.bytes.data(), c.bytes.size()), c.fault == F::NONE)
            << c.what;
    }
    // The first refusal of the process is reported with its sender and reason.
    const std::string text = capture.TextInColour(14);
    // The empty message is the first refused case in the table, which is why this reason is
    // expected; putting another fault ahead of it changes the text.
    EXPECT_NE(text.find("from sender 77: shorter than its header"), std::string::npos) << text;
}

// Requests are in bytes, capacity and high-water mark in 8-byte words. Capacity grows in steps of
// 262144 words (2 MiB) and the mark follows the largest request, rounded up to whole words.
TEST(KqStreamingFormat, NonShrinkingBufferGrowsInSteps) {
    _tNonShrinkingBuffer b;
    EXPECT_EQ(b.Upsize(1, true, __FILE__, __LINE__, 20000000), 0);
    EXPECT_EQ(b.CapacityWords(), 262144);
    EXPECT_EQ(b.HighWaterWords(), 1);
    b.Bytes()[0] = 42;
    // Exactly fills the first step, so nothing grows; one byte more, below, needs word 262145 and
    // takes a second step.
    EXPECT_EQ(b.Upsize(262144 * 8, false, __FILE__, __LINE__, 20000000), 0);
    EXPECT_EQ(b.CapacityWords(), 262144);
    EXPECT_EQ(b.Upsize(262144 * 8 + 1, true, __FILE__, __LINE__, 20000000), 0);
    EXPECT_EQ(b.CapacityWords(), 2 * 262144);
    // Growing with the second argument true carries the old contents over. Bytes() is called anew
    // because the storage may have moved.
    EXPECT_EQ(b.Bytes()[0], 42);
    EXPECT_EQ(b.HighWaterWords(), 262145);
    // A negative size is reported as -1, where the successful calls return 0.
    EXPECT_EQ(b.Upsize(-1, true, __FILE__, __LINE__, 20000000), -1);
}

} // namespace
