/*
 * Checks pixel conversion at two levels: the lookup table that gives a converter for a destination
 * and source format, and ConvertPixelFormat, which applies a conversion run by run and plane by
 * plane. Formats are passed destination first, and the run length is counted in source bytes.
 * Single pixels with hand-worked results fix the channel arithmetic, and larger jobs then cover
 * pitches, leftover bytes and empty sizes. The vector paths are compared with the scalar ones
 * through a switch that outlives a call, so the test using it must leave it on. The DXT1 pairs are
 * compared with direct calls to the block codec.
 */
#include "Core/Image/PixelConvert.h"

#include "Core/Image/DXT1Codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace yq {
namespace {

using F = PixelFormat;

// Converts one run of the given source bytes and returns the destination bytes.
std::vector<uint8_t> Convert(F dst, F src, const std::vector<uint8_t>& in, size_t outBytes) {
    // The 0xCD filler makes a byte that the converter left unwritten show up in the comparison
    // instead of passing as a zero.
    std::vector<uint8_t> out(outBytes, 0xCD);
    // One run in one plane, so the pitches have no second row or plane to reach and the buffer
    // sizes can stand in for them.
    EXPECT_TRUE(ConvertPixelFormat(out.data(), dst, outBytes, outBytes, in.data(), src, in.size(), in.size(),
                                   in.size(), 1, 1));
    return out;
}

// Packed pixels are written low byte first, whatever the host order: Le16(0x0841) gives {0x41,
// 0x08}.
std::vector<uint8_t> Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Walks the full 47 x 47 grid, so a pair added to the table without being listed here fails just
// like a pair that went missing.
TEST(PixelConvert, TableHoldsExactlyTheListedPairs) {
    const std::vector<std::pair<F, F>> pairs = {
        {F::RGBA8888, F::RGB888},   {F::BGR888, F::RGB888},     {F::BGRA8888, F::RGB888},
        {F::RGB16U, F::RGB888},     {F::RGB888, F::RGBA8888},   {F::RGB565, F::RGBA8888},
        {F::RGBA5551, F::RGBA8888}, {F::RGBA4444, F::RGBA8888}, {F::RGB10A2, F::RGBA8888},
        {F::BGR888, F::RGBA8888},   {F::BGRA8888, F::RGBA8888}, {F::DXT1_with_ALPHA, F::RGBA8888},
        {F::RGBA16U, F::RGBA8888},  {F::RGBA8888, F::RGB565},   {F::RGBA5551, F::RGB565},
        {F::RGBA4444, F::RGB565},   {F::RGB10A2, F::RGB565},    {F::RGBA8888, F::RGBA5551},
        {F::RGB565, F::RGBA5551},   {F::RGBA4444, F::RGBA5551}, {F::RGB10A2, F::RGBA5551},
        {F::RGBA8888, F::RGBA4444}, {F::RGB565, F::RGBA4444},   {F::RGBA5551, F::RGBA4444},
        {F::RGB10A2, F::RGBA4444},  {F::RGBA8888, F::RGB10A2},  {F::RGB565, F::RGB10A2},
        {F::RGBA5551, F::RGB10A2},  {F::RGBA4444, F::RGB10A2},  {F::RGB888, F::BGR888},
        {F::RGBA8888, F::BGR888},   {F::BGRA8888, F::BGR888},   {F::RGB888, F::BGRA8888},
        {F::RGBA8888, F::BGRA8888}, {F::BGR888, F::BGRA8888},   {F::RGB888, F::RGB16U},
        {F::RGBA8888, F::RGBA16U},  {F::RGBA32f, F::RGB32f},    {F::RGB32f, F::RGBA32f},
        {F::RGBA8888, F::DXT1_with_ALPHA}, {F::A8, F::UInt16},  {F::UInt8, F::UInt16},
    };
    // Tied to the total at the end of the test: a new pair changes both 42 and 89.
    ASSERT_EQ(pairs.size(), 42u);
    int filled = 0;
    for (uint32_t d = 0; d < 47; ++d) {
        for (uint32_t s = 0; s < 47; ++s) {
            const PixelFormatConverter f = GetPixelFormatConverterTable(F(d), F(s));
            // Equal formats count as listed, which includes Unknown with itself, and these must
            // all share the one plain copy routine.
            const bool listed = d == s || std::find(pairs.begin(), pairs.end(), std::pair{F(d), F(s)}) != pairs.end();
            EXPECT_EQ(f != nullptr, listed) << d << " <- " << s;
            if (d == s) {
                EXPECT_EQ(f, &CopyPixels);
            }
            filled += f != nullptr;
        }
    }
    // 42 listed pairs plus 47 same-format entries.
    EXPECT_EQ(filled, 89);
    // 47 is the first value past the last format. The bad value is tried once as destination and
    // once as source because either one could index outside the table.
    EXPECT_EQ(GetPixelFormatConverterTable(F(47), F::RGB888), nullptr);
    EXPECT_EQ(GetPixelFormatConverterTable(F::RGB888, F(0xFFFFFFFFu)), nullptr);
}

TEST(PixelConvert, PairsFollowTheChannelRules) {
    struct Case {
        F dst, src;
        std::vector<uint8_t> in, want;
    };
    // Joins byte strings in memory order, so nested calls list the channels of a wide pixel from
    // first to last.
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    float f3[3] = {0.1f, 0.2f, 0.3f};
    // The four spare zero bytes are the alpha of the RGBA32f pixel: widening from RGB32f must give
    // alpha 0.0, and narrowing back drops it.
    std::vector<uint8_t> rgb32f(12), rgba32f(16, 0);
    std::memcpy(rgb32f.data(), f3, 12);
    std::memcpy(rgba32f.data(), f3, 12);
    // Channels are rescaled and truncated: red 16 of 31 becomes 16 * 255 / 31 = 131, and 512 of
    // 1023 becomes 127. Going from 8 to 16 bits multiplies by 257, so 255 reaches 65535, while the
    // way back keeps just the high byte, so 0x01FF gives 1. A missing alpha depends on the source:
    // RGB888 and BGR888 give 255, RGB565 gives 0. A one-bit alpha is set only by a full source
    // value, so 254 gives 0 and 255 gives 1.
    const std::vector<Case> cases = {
        {F::RGBA8888, F::RGB888, {1, 2, 3}, {1, 2, 3, 255}},
        {F::BGR888, F::RGB888, {1, 2, 3}, {3, 2, 1}},
        {F::BGRA8888, F::RGB888, {1, 2, 3}, {3, 2, 1, 255}},
        {F::RGB16U, F::RGB888, {1, 2, 255}, cat(cat(Le16(257), Le16(514)), Le16(65535))},
        {F::RGB888, F::RGBA8888, {1, 2, 3, 4}, {1, 2, 3}},
        {F::BGR888, F::RGBA8888, {1, 2, 3, 4}, {3, 2, 1}},
        {F::BGRA8888, F::RGBA8888, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {F::RGBA16U, F::RGBA8888, {1, 2, 3, 4}, cat(cat(Le16(257), Le16(514)), cat(Le16(771), Le16(1028)))},
        {F::RGBA8888, F::RGB565, Le16(0xFFFF), {255, 255, 255, 0}},
        {F::RGBA8888, F::RGB565, Le16(0x0841), {8, 8, 8, 0}},
        {F::RGBA8888, F::RGB565, Le16(16 << 11 | 32 << 5), {131, 129, 0, 0}},
        {F::RGBA5551, F::RGBA8888, {255, 255, 255, 254}, Le16(0xFFFE)},
        {F::RGBA5551, F::RGBA8888, {255, 255, 255, 255}, Le16(0xFFFF)},
        {F::RGB10A2, F::RGBA8888, {255, 0, 0, 170}, Le32(1023u << 22 | 2)},
        {F::RGBA4444, F::RGBA8888, {16, 17, 33, 255}, Le16(0x011F)},
        {F::RGB565, F::RGBA8888, {255, 128, 8, 9}, Le16(31 << 11 | 31 << 5 | 0)},
        {F::RGBA8888, F::RGBA4444, Le16(0xF808), {255, 136, 0, 136}},
        {F::RGBA8888, F::RGBA5551, Le16(31 << 11 | 1), {255, 0, 0, 255}},
        {F::RGBA8888, F::RGB10A2, Le32(1023u << 22 | 512u << 12 | 3), {255, 127, 0, 255}},
        {F::RGBA5551, F::RGB565, Le16(31 << 11 | 63 << 5 | 31), Le16(0xFFFE)},
        {F::RGB565, F::RGBA5551, Le16(0xFFFF), Le16(0xFFFF)},
        {F::RGBA4444, F::RGB565, Le16(0xFFFF), Le16(0xFFF0)},
        {F::RGB10A2, F::RGB565, Le16(1 << 11), Le32(33u << 22)},
        {F::RGBA4444, F::RGBA5551, Le16(1), Le16(0x000F)},
        {F::RGB10A2, F::RGBA5551, Le16(1), Le32(3)},
        {F::RGBA5551, F::RGBA4444, Le16(0x000E), Le16(0)},
        {F::RGB10A2, F::RGBA4444, Le16(0x000F), Le32(3)},
        {F::RGBA4444, F::RGB10A2, Le32(3), Le16(15)},
        {F::RGBA5551, F::RGB10A2, Le32(2), Le16(0)},
        {F::RGB565, F::RGB10A2, Le32(1023u << 22 | 1023u << 12 | 1023u << 2), Le16(0xFFFF)},
        {F::RGB888, F::BGR888, {1, 2, 3}, {3, 2, 1}},
        {F::RGBA8888, F::BGR888, {1, 2, 3}, {3, 2, 1, 255}},
        {F::BGRA8888, F::BGR888, {1, 2, 3}, {1, 2, 3, 255}},
        {F::RGB888, F::BGRA8888, {1, 2, 3, 4}, {3, 2, 1}},
        {F::RGBA8888, F::BGRA8888, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {F::BGR888, F::BGRA8888, {1, 2, 3, 4}, {1, 2, 3}},
        {F::RGB888, F::RGB16U, cat(cat(Le16(0x01FF), Le16(0x00FF)), Le16(0xFFFF)), {1, 0, 255}},
        {F::RGB888, F::RGB16U, cat(cat(Le16(0x12FF), Le16(0)), Le16(0)), {0x12, 0, 0}},
        {F::RGBA8888, F::RGBA16U, cat(cat(Le16(0x0100), Le16(0x00FF)), cat(Le16(0xFF00), Le16(0x8080))),
         {1, 0, 255, 0x80}},
        {F::A8, F::UInt16, Le16(0xAB12), {0xAB}},
        {F::UInt8, F::UInt16, Le16(0x0100), {1}},
        {F::RGBA32f, F::RGB32f, rgb32f, rgba32f},
        {F::RGB32f, F::RGBA32f, rgba32f, rgb32f},
    };
    for (const Case& c : cases) {
        // A case holds exactly one pixel, so the length of its input is also the run length.
        EXPECT_EQ(Convert(c.dst, c.src, c.in, c.want.size()), c.want)
            << uint32_t(c.dst) << " <- " << uint32_t(c.src);
    }
}

TEST(PixelConvert, RunsPlanesAndPartialPixels) {
    // 7 bytes of RGB888 are two whole pixels; the seventh byte is never read and
    // the destination past two pixels is untouched.
    std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7};
    std::vector<uint8_t> out(12, 0xCD);
    // 7 / 3 leaves two whole pixels, which fill 8 of the 12 destination bytes.
    ASSERT_TRUE(ConvertPixelFormat(out.data(), F::RGBA8888, 12, 12, in.data(), F::RGB888, 7, 7, 7, 1, 1));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 0xCD, 0xCD, 0xCD, 0xCD}));

    // A zero byte count, run count or plane count is a valid empty job: it returns true and writes
    // nothing.
    for (auto [bytes, runs, planes] : {std::tuple{0u, 1u, 1u}, {3u, 0u, 1u}, {3u, 1u, 0u}}) {
        std::vector<uint8_t> o(4, 0xCD);
        EXPECT_TRUE(ConvertPixelFormat(o.data(), F::RGBA8888, 4, 4, in.data(), F::RGB888, 3, 3, bytes, runs, planes));
        EXPECT_EQ(o, std::vector<uint8_t>(4, 0xCD));
    }

    // Two planes of two runs with gaps between runs on both sides.
    std::vector<uint8_t> src(2 * 2 * 8);
    // With byte i holding i, an output value names the source offset it came from: 24 is plane 1
    // (16) plus run 1 (8).
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i);
    std::vector<uint8_t> dst(2 * 2 * 4, 0);
    // A run of 4 source bytes is one RGBA pixel. It fills 3 bytes of a 4-byte destination row, so
    // the fourth byte of each row must keep its 0.
    ASSERT_TRUE(ConvertPixelFormat(dst.data(), F::RGB888, 4, 8, src.data(), F::RGBA8888, 8, 16, 4, 2, 2));
    EXPECT_EQ(dst, (std::vector<uint8_t>{0, 1, 2, 0, 8, 9, 10, 0, 16, 17, 18, 0, 24, 25, 26, 0}));

    // Copying works for any format, Unknown included, and the pairs without a
    // routine write nothing.
    std::vector<uint8_t> copy(7, 0);
    // A plain copy does not round down to whole pixels, so all 7 bytes arrive.
    EXPECT_TRUE(ConvertPixelFormat(copy.data(), F::Unknown, 7, 7, in.data(), F::Unknown, 7, 7, 7, 1, 1));
    EXPECT_EQ(copy, in);
    // RGB565 converts to RGBA8888 and RGBA8888 to RGB888, yet RGB888 from RGB565 must fail:
    // conversions are not chained through a third format.
    for (auto [d, s] : {std::pair{F::RGB16U, F::RGBA8888}, {F::RGB888, F::SRGB888}, {F::RGBA8888, F::Depth24},
                        {F::RGB888, F::RGB565}}) {
        std::vector<uint8_t> o(8, 0xCD);
        EXPECT_FALSE(ConvertPixelFormat(o.data(), d, 8, 8, in.data(), s, 4, 4, 4, 1, 1));
        EXPECT_EQ(o, std::vector<uint8_t>(8, 0xCD));
    }
}

TEST(PixelConvert, VectorPathsEqualScalarOnRandomRuns) {
    const F packed[] = {F::RGBA8888, F::RGB565, F::RGBA5551, F::RGBA4444, F::RGB10A2};
    // Valid just for the five formats above; everything else would be taken as 2 bytes.
    auto size = [](F f) { return f == F::RGBA8888 || f == F::RGB10A2 ? 4u : 2u; };
    std::mt19937 rng(1234);
    for (F d : packed) {
        for (F s : packed) {
            if (d == s)
                continue;
            // Counts below, at and just above 8, then longer runs. The odd ones leave a remainder
            // that the vector path has to finish in step with the scalar one.
            for (uint32_t pixels : {1u, 7u, 8u, 9u, 31u, 64u, 77u}) {
                std::vector<uint8_t> in(pixels * size(s) + 3);
                for (auto& b : in)
                    b = uint8_t(rng());
                std::vector<uint8_t> scalar(pixels * size(d)), vector(pixels * size(d));
                pixelconvertdetail::SetVectorPathsEnabled(false);
                // Starting at byte 1 misaligns the source, and the extra byte in the run length is
                // a partial pixel that must be ignored. The destination has room for the whole
                // pixels alone. Zero pitches do no harm with a single run.
                ASSERT_TRUE(ConvertPixelFormat(scalar.data(), d, 0, 0, in.data() + 1, s, 0, 0, pixels * size(s) + 1, 1, 1));
                pixelconvertdetail::SetVectorPathsEnabled(true);
                ASSERT_TRUE(ConvertPixelFormat(vector.data(), d, 0, 0, in.data() + 1, s, 0, 0, pixels * size(s) + 1, 1, 1));
                EXPECT_EQ(scalar, vector) << uint32_t(d) << " <- " << uint32_t(s) << ", " << pixels << " pixels";
            }
        }
    }
    // The switch keeps its value after the test, so it is left on for whatever runs next in the
    // process.
    pixelconvertdetail::SetVectorPathsEnabled(true);
}

TEST(PixelConvert, DXT1AdaptersCallTheBlockCodecWithBytePitches) {
    // An 8 x 4 picture inside rows of 12 pixels: the adapters must pass the row
    // pitch through and give what the codec entries give on their own.
    const uint32_t w = 8, h = 4, pitch = 12;
    std::vector<uint32_t> pixels(pitch * h);
    std::mt19937 rng(7);
    // Sets the top byte, which is alpha in a little-endian RGBA8888 word, so the whole picture is
    // opaque.
    for (auto& p : pixels)
        p = rng() | 0xFF000000u;
    // 8 x 4 pixels make two 4 x 4 blocks of 8 bytes each.
    std::vector<uint64_t> want(2), blocks(2, 0);
    ASSERT_TRUE(CompressDXT1Image(want, pixels, w, h, pitch, DXT1Mode(DXT1Encoder::Fast)));
    // The codec takes its pitch in pixels when compressing, the converter in bytes, hence pitch *
    // 4 = 48. The picture size is carried by the run: 32 bytes are 8 pixels, and the run count is
    // the height.
    ASSERT_TRUE(ConvertPixelFormat(blocks.data(), F::DXT1_with_ALPHA, 0, 0, pixels.data(), F::RGBA8888, pitch * 4,
                                   0, w * 4, h, 1));
    EXPECT_EQ(blocks, want);

    std::vector<uint8_t> wantPixels(pitch * 4 * h, 0), back(pitch * 4 * h, 0);
    ASSERT_TRUE(DecompressDXT1Image(want, w, h, wantPixels, pitch * 4));
    // The 16 source bytes are one row of two blocks, which stands for 8 pixels, but the run count
    // is still the height in pixel rows (4), not in block rows (1).
    ASSERT_TRUE(ConvertPixelFormat(back.data(), F::RGBA8888, pitch * 4, 0, blocks.data(), F::DXT1_with_ALPHA, 16, 0,
                                   16, h, 1));
    // Both buffers start as zeros, so this also catches writes into the four unused pixels at the
    // end of each row.
    EXPECT_EQ(back, wantPixels);
}

} // namespace
} // namespace yq
