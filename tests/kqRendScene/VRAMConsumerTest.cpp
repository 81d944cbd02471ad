// Batches of the render-data consumer, its conversions and their messages, and the
// DXT1 to PBR0 decoder.
#include "RecordingConsumer.h"
#include "kqRendScene/RAtomTSegmMan.h"
#include "support/LegacyLogCapture.h"

#include "Core/Image/DXT1Codec.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using legacy_test::LegacyLogCapture;

// Byte i is i * 7 + seed cut to 8 bits. Since 7 is odd the values repeat only after 256 bytes, so
// a shifted or swapped copy shows up in a comparison. Different seeds start differently: seed 1
// begins 1, 8, 15 and seed 2 begins 2, 9, 16.
std::vector<std::uint8_t> Pattern(std::size_t n, int seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i * 7 + std::size_t(seed));
    return v;
}

// GoogleTest builds a new fixture for each test, so c starts empty every time. The report flags
// belong to the consumer class, not to c, and have to be reset separately; otherwise a message
// already written by an earlier test would not be written again.
class Consumer : public ::testing::Test {
protected:
    void SetUp() override { VRAMMultiDataConsumer::ResetReportFlags(); }
    RecordingConsumer c;
};

TEST_F(Consumer, SegmentBatchesFlushWhenTheyCannotTakeTheNext) {
    const auto small = Pattern(16 * 16 * 4, 1);
    const auto big = Pattern(64 * 64 * 4, 2);
    // w serves as both width and height. data points at small or big without owning them, so both
    // vectors must outlive the table.
    struct Push {
        std::int32_t texture, w, format;
        const std::vector<std::uint8_t>* data;
    };
    const struct {
        const char* what;
        std::vector<Push> pushes;
        // Counts the flushes that the pushes themselves cause; it is read before the explicit
        // FlushTSegms.
        int flushesBeforeLast;
    } cases[] = {
        {"16 fit, the 17th flushes", std::vector<Push>(17, Push{1, 16, 0, &small}), 1},
        {"another texture flushes", {{1, 16, 0, &small}, {2, 16, 0, &small}}, 1},
        {"another size flushes", {{1, 16, 0, &small}, {1, 64, 0, &big}}, 1},
        {"another format flushes", {{1, 16, 0, &small}, {1, 16, 2, &small}}, 1},
        {"four 64 x 64 fill 64 KiB, the fifth flushes", std::vector<Push>(5, Push{1, 64, 0, &big}), 1},
        {"same kind stays batched", std::vector<Push>(4, Push{1, 64, 0, &big}), 0},
    };
    for (const auto& k : cases) {
        RecordingConsumer r;
        // With target -1 segments are stored as they arrive, which is why the bytes can be
        // compared with the input below, for format 2 as well.
        r.SetTargetTSegmFormat(-1, 0);
        for (std::size_t i = 0; i < k.pushes.size(); ++i) {
            const Push& p = k.pushes[i];
            // x = i * 64 gives each push its own position, so the order of the segments can be
            // checked after the flush.
            ASSERT_EQ(r.PushTSegm(p.texture, std::int32_t(i) * 64, 128, p.w, p.w, p.format, p.data->data()), 0)
                << k.what;
        }
        EXPECT_EQ(r.tsegmFlushes, k.flushesBeforeLast) << k.what;
        // Delivers the batch still pending. Only after this must every push be present, in push
        // order, whichever way the pushes were split into batches.
        r.FlushTSegms();
        ASSERT_EQ(r.segments.size(), k.pushes.size()) << k.what;
        for (std::size_t i = 0; i < k.pushes.size(); ++i) {
            EXPECT_EQ(r.segments[i].x, std::int32_t(i) * 64) << k.what;
            EXPECT_EQ(r.segments[i].texture, k.pushes[i].texture) << k.what;
            EXPECT_EQ(r.segments[i].bytes, *k.pushes[i].data) << k.what;
        }
    }
    // A flush that fails: -1 and nothing batched twice.
    c.SetTargetTSegmFormat(-1, 0);
    // Sixteen 16 x 16 segments fill the batch by count, though they take only 16 KiB. The next
    // push therefore has to flush first and returns that flush's failure.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(c.PushTSegm(1, 0, 0, 16, 16, 0, small.data()), 0);
    c.failFlushes = 1;
    EXPECT_EQ(c.PushTSegm(1, 0, 0, 16, 16, 0, small.data()), -1);
    EXPECT_EQ(c.PushTSegm(1, 0, 0, 65, 16, 0, small.data()), -1);  // beyond a segment's size
    EXPECT_EQ(c.PushTSegm(1, 0, 0, -4, 16, 0, small.data()), -1);
}

TEST_F(Consumer, ConversionsAndTheirMessages) {
    // An opaque 64 x 64 RGBA image of two colours.
    std::vector<std::uint32_t> rgba(64 * 64);
    // i / 64 is the row: rows 0 to 31 are red and 32 to 63 green, with red in the low byte and
    // alpha in the top one. The border falls on a multiple of 4, so no 4 x 4 block mixes the
    // colours.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = (i / 64) < 32 ? 0xFF0000FFu : 0xFF00FF00u;
    // 64 x 64 texels make 16 x 16 blocks of 8 bytes each: 256 words, or 2048 bytes.
    std::vector<std::uint64_t> dxt(256);
    ASSERT_TRUE(yq::CompressDXT1Image(dxt, rgba, 64, 64, -1, yq::DXT1Mode(yq::DXT1Encoder::Fast)));

    const struct {
        const char* what;
        std::int32_t target, source;
        const void* data;
        // A conversion that is not implemented still yields a segment, with format -1 and no
        // bytes.
        std::int32_t storedFormat;
        std::size_t bytes;
        const char* message;  // written once, however many pushes
        // The log colour whose text is compared with message. An empty message means nothing was
        // written in this colour.
        std::uint16_t colour;
    } cases[] = {
        {"RGBA to DXT1", TEXTURE_DXT1_with_ALPHA, TEXTURE_RGBA8888, rgba.data(), TEXTURE_DXT1_with_ALPHA, 2048,
         "Warning: VRAMMultiDataConsumer::PushTSegm: Using single-threaded transcoding (potentially slow fallback!) "
         "from TEXTURE_RGBA8888 to TEXTURE_DXT1_with_ALPHA!\n",
         TLogColor::LightYellow},
        {"DXT1 to RGBA", TEXTURE_RGBA8888, TEXTURE_DXT1_with_ALPHA, dxt.data(), TEXTURE_RGBA8888, 16384,
         "Warning: VRAMMultiDataConsumer::PushTSegm: Using single-threaded transcoding (potentially slow fallback!) "
         "from TEXTURE_DXT1_with_ALPHA to TEXTURE_RGBA8888!\n",
         TLogColor::LightYellow},
        {"RGBA to ETC2", TEXTURE_ETC2_PTALPHA, TEXTURE_RGBA8888, rgba.data(), TEXTURE_ETC2_PTALPHA, 2048,
         "Warning: VRAMMultiDataConsumer::PushTSegm: Using single-threaded transcoding (a very slow fallback!) from "
         "TEXTURE_RGBA8888 to TEXTURE_ETC2_PTALPHA!\n",
         TLogColor::LightYellow},
        {"DXT1 to ETC2", TEXTURE_ETC2_PTALPHA, TEXTURE_DXT1_with_ALPHA, dxt.data(), TEXTURE_ETC2_PTALPHA, 2048,
         "Warning: VRAMMultiDataConsumer::PushTSegm: Using single-threaded transcoding (a very slow fallback!) from "
         "TEXTURE_DXT1_with_ALPHA to TEXTURE_ETC2_PTALPHA!\n",
         TLogColor::LightYellow},
        {"ETC2 to RGBA: not implemented", TEXTURE_RGBA8888, TEXTURE_ETC2_PTALPHA, rgba.data(), -1, 0,
         "Error: VRAMMultiDataConsumer::PushTSegm: Transcoding from TEXTURE_ETC2_PTALPHA to TEXTURE_RGBA8888 required "
         "but not implemented as a (slow!) fallback!\n",
         TLogColor::LightRed},
        {"PBR0 to DXT1: not implemented", TEXTURE_DXT1_with_ALPHA, TEXTURE_PBR_FMT0, rgba.data(), -1, 0,
         "Error: VRAMMultiDataConsumer::PushTSegm: Transcoding from TEXTURE_PBR_FMT0 to TEXTURE_DXT1_with_ALPHA "
         "required but not implemented as a (slow!) fallback!\n",
         TLogColor::LightRed},
        {"PBR0 target converts nothing", TEXTURE_PBR_FMT0, TEXTURE_RGBA8888, rgba.data(), TEXTURE_RGBA8888, 16384, "",
         TLogColor::LightYellow},
    };
    for (const auto& k : cases) {
        RecordingConsumer r;
        r.SetTargetTSegmFormat(k.target, 60);
        LegacyLogCapture cap;
        // The push returns 0 even when the conversion is not implemented; the failure shows only
        // in the log and in the stored segment.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(r.PushTSegm(4, 0, 0, 64, 64, k.source, k.data), 0) << k.what;
        r.FlushTSegms();
        // The comparison is exact, so a second copy of the message from the later pushes would
        // fail it.
        EXPECT_EQ(cap.TextInColour(k.colour), k.message) << k.what;
        ASSERT_EQ(r.segments.size(), 3u) << k.what;
        EXPECT_EQ(r.segments[0].format, k.storedFormat) << k.what;
        EXPECT_EQ(r.segments[0].bytes.size(), k.bytes) << k.what;
    }
    // The DXT1 round trip comes back close to the colours that went in (the block
    // colours are 5:6:5).
    RecordingConsumer r;
    r.SetTargetTSegmFormat(TEXTURE_RGBA8888, 0);
    ASSERT_EQ(r.PushTSegm(4, 0, 0, 64, 64, TEXTURE_DXT1_with_ALPHA, dxt.data()), 0);
    r.FlushTSegms();
    std::uint32_t first = 0, last = 0;
    std::memcpy(&first, r.segments[0].bytes.data(), 4);
    // 16380 is 64 * 64 * 4 - 4, the last texel, which lies in the green half.
    std::memcpy(&last, r.segments[0].bytes.data() + 16380, 4);
    EXPECT_GE(first & 0xFFu, 0xE0u);
    EXPECT_LT(first >> 8 & 0xFFu, 0x20u);
    EXPECT_EQ(first >> 24, 0xFFu);
    EXPECT_LT(last & 0xFFu, 0x20u);
    EXPECT_GE(last >> 8 & 0xFFu, 0xE0u);
    // The ETC2 parameter is kept only with the ETC2 format.
    r.SetTargetTSegmFormat(TEXTURE_RGBA8888, 99);
    // Neither the 0 nor the 99 passed along with the RGBA target shows up here.
    EXPECT_EQ(r.etc2Param, 10);
    r.SetTargetTSegmFormat(TEXTURE_ETC2_PTALPHA, 99);
    EXPECT_EQ(r.etc2Param, 99);
}

TEST_F(Consumer, ChunksAndDrawRanges) {
    const auto gelms = Pattern(1024 * 8, 3);
    ASSERT_EQ(c.PushGChunk(2, 0, 1000, gelms.data()), 0);
    c.FlushGChunks();
    ASSERT_EQ(c.chunks.size(), 1u);
    const auto& slot = c.chunks[0].slot;
    // 1000 elements of 8 bytes fill the first 8000 bytes of the slot; the rest must be zero, not
    // leftover data.
    EXPECT_TRUE(std::equal(gelms.begin(), gelms.begin() + 8000, slot.begin()));
    EXPECT_TRUE(std::all_of(slot.begin() + 8000, slot.end(), [](std::uint8_t b) { return b == 0; }));

    const struct {
        const char* what;
        std::vector<std::int32_t> buffers;
        int flushes;
    } cases[] = {
        {"eight slots fit, the ninth flushes", std::vector<std::int32_t>(9, 1), 1},
        {"another buffer flushes", {1, 1, 3}, 1},
    };
    for (const auto& k : cases) {
        RecordingConsumer r;
        for (std::int32_t b : k.buffers) ASSERT_EQ(r.PushGChunk(b, 0, 1024, gelms.data()), 0) << k.what;
        EXPECT_EQ(r.gchunkFlushes, k.flushes) << k.what;
    }
    // One element more than a slot takes. gelms holds just 1024, so the push must be refused
    // before the data is read.
    EXPECT_EQ(c.PushGChunk(1, 0, 1025, gelms.data()), -1);

    // Draw ranges need a bound buffer; without one the push fails after one draw call.
    EXPECT_EQ(c.PushDrawRange(0, 10), -1);
    EXPECT_EQ(c.drawCalls, 1);
    c.BindMaterial(5, 2);
    for (int i = 0; i < 33; ++i) ASSERT_EQ(c.PushDrawRange(i * 10, 10), 0);
    EXPECT_EQ(c.drawn.size(), 32u);  // the 33rd drew the full list first
    c.DrawAccumulatedGChunks();
    // 32 + 1 ranges: the one refused before the material was bound is not among them.
    EXPECT_EQ(c.drawn.size(), 33u);
    // The last push had i = 32, hence start 320 and count 10.
    EXPECT_EQ(c.drawn.back(), (std::pair<std::int32_t, std::int32_t>{320, 10}));
}

TEST(TranscodeToPbr0, LevelsColoursAndTransparency) {
    // Colour 0 = pure red (0xF800) > colour 1 = pure blue (0x001F): four opaque colours.
    const std::uint64_t opaque = 0xF800u | (0x001Fu << 16) | (std::uint64_t{0xE4E4E4E4u} << 32);
    // Colour 0 <= colour 1: index 3 is transparent.
    const std::uint64_t punch = 0x001Fu | (0xF800ull << 16) | (std::uint64_t{0xFFFFFFFFu} << 32);
    std::uint32_t out[4 * 8] = {};
    // Two blocks side by side: in the first row, out[0] to out[3] come from opaque and out[4] to
    // out[7] from punch.
    const std::uint64_t blocks[2] = {opaque, punch};
    TranscodeDXT1ToPBR0(out, blocks, 8, 4, 1.0f, 0);
    // Texel 0 uses index 0 (red): red's top 5 bits in 16-20, level 7 in 13-15.
    EXPECT_EQ(out[0], (31u << 16) | (7u << 13));
    // Index 3 of the opaque block: (red + 3 blue) / 4.
    EXPECT_EQ(out[3], ((((3 * 248u) / 4) >> 3) << 26) | (((248u / 4) >> 3) << 16) | (7u << 13));
    for (int i = 4; i < 8; ++i) EXPECT_EQ(out[i], 0u) << i;  // the transparent block
    const struct {
        float factor;
        std::uint32_t level;
    } levels[] = {{0.0f, 0}, {0.5f, 4}, {1.0f, 7}, {3.0f, 7}, {-1.0f, 0}, {NAN, 0}};
    for (const auto& l : levels) {
        std::uint32_t one[16] = {};
        TranscodeDXT1ToPBR0(one, &opaque, 4, 4, l.factor, 0);
        EXPECT_EQ((one[0] >> 13) & 7u, l.level) << l.factor;
    }
    // Below one block row: nothing written.
    std::uint32_t untouched[4] = {1, 1, 1, 1};
    // Height 3 is less than a block's 4 rows. The buffer has room for a single row, so writing a
    // partial block would run past its end.
    TranscodeDXT1ToPBR0(untouched, &opaque, 4, 3, 1.0f, 0);
    EXPECT_EQ(untouched[0], 1u);
}

}  // namespace
