// DXT1 block encoders, decoder and the image entry, on crafted blocks.

#include "Core/Image/DXT1Codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

using namespace yq;

namespace {

constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

uint16_t Color0(uint64_t b) { return uint16_t(b); }
uint16_t Color1(uint64_t b) { return uint16_t(b >> 16); }
uint32_t Index(uint64_t b, int i) { return uint32_t(b >> (32 + 2 * i)) & 3; }

uint64_t Word(const uint8_t bytes[8]) {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i)
        w |= uint64_t(bytes[i]) << (8 * i);
    return w;
}

std::array<uint32_t, 16> Decode(uint64_t block) {
    std::array<uint32_t, 16> out{};
    uint32_t* const rows[4] = {out.data(), out.data() + 4, out.data() + 8, out.data() + 12};
    DecodeDXT1Block(block, rows);
    return out;
}

uint64_t Quality(DXT1Quality q, const uint32_t px[16]) {
    float f[64];
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c)
            f[4 * i + c] = float((px[i] >> (8 * c)) & 0xFF) / 255.0f;
    uint8_t out[8];
    CompressDXT1BlockQuality(q, f, out);
    return Word(out);
}

uint64_t Partition(const uint32_t px[16]) {
    uint8_t bytes[64], out[8];
    std::memcpy(bytes, px, 64);
    CompressDXT1BlockFlags(bytes, 0xFFFF, out, 1);
    return Word(out);
}

// The published decoding, as a graphics device shows the block: endpoints widened
// by bit replication, thirds in four-colour mode.
std::array<uint32_t, 16> ReferenceDecode(uint64_t block) {
    const auto c0 = uint32_t(block & 0xFFFF), c1 = uint32_t((block >> 16) & 0xFFFF);
    auto expand = [](uint32_t c, int ch) {
        const uint32_t v5r = c >> 11, v6 = (c >> 5) & 0x3F, v5b = c & 0x1F;
        return ch == 0 ? (v5r << 3 | v5r >> 2) : ch == 1 ? (v6 << 2 | v6 >> 4) : (v5b << 3 | v5b >> 2);
    };
    uint32_t palette[4] = {0xFF000000u, 0xFF000000u, 0xFF000000u, c0 > c1 ? 0xFF000000u : 0u};
    for (int ch = 0; ch < 3; ++ch) {
        const uint32_t a = expand(c0, ch), b = expand(c1, ch);
        palette[0] |= a << (8 * ch);
        palette[1] |= b << (8 * ch);
        palette[2] |= (c0 > c1 ? (2 * a + b) / 3 : (a + b) / 2) << (8 * ch);
        if (c0 > c1)
            palette[3] |= ((a + 2 * b) / 3) << (8 * ch);
    }
    std::array<uint32_t, 16> out{};
    for (int i = 0; i < 16; ++i)
        out[size_t(i)] = palette[(block >> (32 + 2 * i)) & 3];
    return out;
}

// Largest per-channel difference between the block's decoded opaque pixels and
// the source (transparent source pixels must decode transparent).
int MaxError(const uint32_t px[16], uint64_t block, uint32_t transparentBelow) {
    const auto d = ReferenceDecode(block);
    int worst = 0;
    for (int i = 0; i < 16; ++i) {
        if ((px[i] >> 24) < transparentBelow) {
            if (d[i] != 0)
                return 1000;
            continue;
        }
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int((px[i] >> (8 * c)) & 0xFF) - int((d[i] >> (8 * c)) & 0xFF)));
    }
    return worst;
}

using Encoder = uint64_t (*)(const uint32_t*);
struct NamedEncoder {
    const char* name;
    Encoder encode;
    uint32_t transparentBelow;
};
const NamedEncoder kEncoders[] = {
    {"fast", [](const uint32_t* p) { return CompressDXT1BlockFast(p); }, 0x77},
    {"box", [](const uint32_t* p) { return Quality(DXT1Quality::Box, p); }, 128},
    {"boxls", [](const uint32_t* p) { return Quality(DXT1Quality::BoxLeastSquares, p); }, 128},
    {"cluster", [](const uint32_t* p) { return Quality(DXT1Quality::Cluster, p); }, 128},
    {"partition", [](const uint32_t* p) { return Partition(p); }, 128},
};

} // namespace

TEST(DXT1Decode, PalettesInBothModesAndTheWideningRule) {
    // color0 = pure blue (31), color1 = 0: four-colour mode; indices 0,1,2,3 in row 0.
    const uint64_t four = 31 | uint64_t(0) << 16 | uint64_t(0b11100100) << 32;
    const auto d = Decode(four);
    EXPECT_EQ(d[0], Rgba(0, 0, 248));           // widened by shifting: 248, not 255
    EXPECT_EQ(d[1], Rgba(0, 0, 0));
    EXPECT_EQ(d[2], Rgba(0, 0, (3 * 248) >> 2)); // 3/4 weights
    EXPECT_EQ(d[3], Rgba(0, 0, 248 >> 2));
    // color0 <= color1: three-colour mode, index 3 transparent black.
    const uint64_t three = 0 | uint64_t(0xF800) << 16 | uint64_t(0b11100100) << 32;
    const auto t = Decode(three);
    EXPECT_EQ(t[0], Rgba(0, 0, 0));
    EXPECT_EQ(t[1], Rgba(248, 0, 0));
    EXPECT_EQ(t[2], Rgba(124, 0, 0));
    EXPECT_EQ(t[3], 0u);
    // Rows take successive index bytes.
    const uint64_t rows = 0xFFFF | uint64_t(0) << 16 | uint64_t(0x00000055u) << 32;
    const auto r = Decode(rows);
    EXPECT_EQ(r[0], Rgba(0, 0, 0)); // index 1 = color1 = black
    EXPECT_EQ(r[4], Rgba(248, 252, 248));
}

TEST(DXT1Fast, CraftedBlocks) {
    uint32_t px[16];
    std::fill(px, px + 16, Rgba(10, 20, 30, 0x76));
    EXPECT_EQ(CompressDXT1BlockFast(px), ~uint64_t(0));

    // Uniform opaque: (v, v - 1) with a non-zero blue field, all indices 0.
    std::fill(px, px + 16, Rgba(200, 100, 50));
    uint64_t b = CompressDXT1BlockFast(px);
    // Rounding: 200 = 0b11001000 (bit 2 clear) -> 25; 100 = 0b01100100 (bit 1 clear) -> 25; 50 = 0b00110010
    // (bit 2 clear) -> 6.
    const uint16_t packed = uint16_t(25 << 11 | 25 << 5 | 6);
    EXPECT_EQ(Color0(b), packed);
    EXPECT_EQ(Color1(b), packed - 1);
    EXPECT_EQ(b >> 32, 0u);

    // Uniform with blue field 0: (v + 1, v).
    std::fill(px, px + 16, Rgba(200, 100, 0));
    b = CompressDXT1BlockFast(px);
    EXPECT_EQ(Color1(b), uint16_t(25 << 11 | 25 << 5));
    EXPECT_EQ(Color0(b), uint16_t((25 << 11 | 25 << 5) + 1));

    // Rounding half up below 252, truncation above.
    std::fill(px, px + 16, Rgba(252, 0, 4));
    b = CompressDXT1BlockFast(px);
    EXPECT_EQ(Color0(b) >> 11, 31);  // 252 truncated to 31
    EXPECT_EQ(Color0(b) & 0x1F, 1u); // 4 rounded up to 1

    // One opaque colour among transparent pixels: color0 = color1, index 0 / 3.
    std::fill(px, px + 16, Rgba(0, 0, 0, 0));
    px[5] = Rgba(90, 90, 90);
    px[9] = Rgba(90, 90, 90);
    b = CompressDXT1BlockFast(px);
    EXPECT_EQ(Color0(b), Color1(b));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(Index(b, i), (i == 5 || i == 9) ? 0u : 3u) << i;

    // Two colours, all opaque: four-colour mode, bright first.
    for (int i = 0; i < 16; ++i)
        px[i] = i < 8 ? Rgba(255, 255, 255) : Rgba(0, 0, 0);
    b = CompressDXT1BlockFast(px);
    EXPECT_GT(Color0(b), Color1(b));
    EXPECT_EQ(Index(b, 0), 0u);
    EXPECT_EQ(Index(b, 15), 1u);
    // Two colours with a transparent pixel: three-colour mode, dark first.
    px[3] = 0;
    b = CompressDXT1BlockFast(px);
    EXPECT_LT(Color0(b), Color1(b));
    EXPECT_EQ(Index(b, 0), 1u);
    EXPECT_EQ(Index(b, 3), 3u);
    EXPECT_EQ(Index(b, 15), 0u);
}

TEST(DXT1Quality, CraftedBlocks) {
    uint32_t px[16];
    std::fill(px, px + 16, Rgba(10, 20, 30, 127));
    for (DXT1Quality q : {DXT1Quality::Box, DXT1Quality::BoxLeastSquares, DXT1Quality::Cluster})
        EXPECT_EQ(Quality(q, px), 0xFFFFFFFF00000000ull);

    // One colour: color0 = color1; opaque pixels index 0 (or 2, the same colour in
    // three-colour mode), transparent pixels 3.
    std::fill(px, px + 16, Rgba(128, 64, 32));
    px[7] = Rgba(0, 0, 0, 0);
    for (DXT1Quality q : {DXT1Quality::Box, DXT1Quality::BoxLeastSquares, DXT1Quality::Cluster}) {
        const uint64_t b = Quality(q, px);
        EXPECT_EQ(Color0(b), Color1(b));
        const float c[3] = {128 / 255.0f, 64 / 255.0f, 32 / 255.0f};
        EXPECT_EQ(Color0(b), dxt1detail::RoundTo565ByMidpoints(c));
        for (int i = 0; i < 16; ++i) {
            if (i == 7)
                EXPECT_EQ(Index(b, i), 3u);
            else
                EXPECT_TRUE(Index(b, i) == 0 || Index(b, i) == 2) << Index(b, i);
        }
        EXPECT_EQ(Decode(b)[0], Decode(b)[1]);
    }
    std::fill(px, px + 16, Rgba(128, 64, 32));
    for (DXT1Quality q : {DXT1Quality::Box, DXT1Quality::BoxLeastSquares, DXT1Quality::Cluster})
        EXPECT_EQ(Quality(q, px) >> 32, 0u) << int(q); // all opaque: every index 0

    // Cluster merges colours within 1/48 into the last one seen.
    for (int i = 0; i < 16; ++i)
        px[i] = Rgba(100 + uint32_t(i % 2) * 3, 100, 100);
    const uint64_t merged = Quality(DXT1Quality::Cluster, px);
    EXPECT_EQ(Color0(merged), Color1(merged));
    const float last[3] = {103 / 255.0f, 100 / 255.0f, 100 / 255.0f};
    EXPECT_EQ(Color0(merged), dxt1detail::RoundTo565ByMidpoints(last));

    // Two opaque colours: four-colour mode; with a transparent pixel three-colour.
    for (int i = 0; i < 16; ++i)
        px[i] = i % 2 ? Rgba(250, 10, 10) : Rgba(10, 10, 250);
    for (DXT1Quality q : {DXT1Quality::Box, DXT1Quality::BoxLeastSquares, DXT1Quality::Cluster}) {
        const uint64_t b = Quality(q, px);
        EXPECT_GT(Color0(b), Color1(b)) << int(q);
        EXPECT_LE(MaxError(px, b, 128), 8) << int(q);
    }
    px[0] = Rgba(0, 0, 0, 100);
    for (DXT1Quality q : {DXT1Quality::Box, DXT1Quality::BoxLeastSquares, DXT1Quality::Cluster}) {
        const uint64_t b = Quality(q, px);
        EXPECT_LE(Color0(b), Color1(b)) << int(q);
        EXPECT_EQ(Index(b, 0), 3u);
    }
}

TEST(DXT1Quality, RoundingAndClusterTables) {
    const float* t5 = dxt1detail::RoundingThresholds5();
    const float* t6 = dxt1detail::RoundingThresholds6();
    EXPECT_NEAR(t5[0], 0.015686f, 1e-6f);
    EXPECT_NEAR(t5[1], 0.047059f, 1e-6f);
    EXPECT_NEAR(t5[2], 0.078431f, 1e-6f);
    EXPECT_NEAR(t5[3], 0.111765f, 1e-6f);
    EXPECT_NEAR(t6[0], 0.007843f, 1e-6f);
    EXPECT_NEAR(t6[1], 0.023529f, 1e-6f);
    EXPECT_NEAR(t6[2], 0.039216f, 1e-6f);
    EXPECT_EQ(t5[31], std::numeric_limits<float>::max());
    EXPECT_EQ(t6[63], std::numeric_limits<float>::max());

    const uint16_t counts[17] = {0, 3, 9, 19, 34, 55, 83, 119, 164, 219, 285, 363, 454, 559, 679, 815, 968};
    for (int n = 0; n <= 16; ++n)
        EXPECT_EQ(dxt1detail::ClusterSplitCount()[n], counts[n]) << n;
    const auto* t = dxt1detail::ClusterSplitTable();
    const int first[][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0, 0, 2}, {0, 1, 2}, {0, 2, 2}, {1, 1, 2}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(t[i].c0, first[i][0]);
        EXPECT_EQ(t[i].c1, first[i][1]);
        EXPECT_EQ(t[i].c2, first[i][2]);
    }
    for (int i = 967; i < 976; ++i) {
        EXPECT_EQ(t[i].c0, 16);
        EXPECT_EQ(t[i].c1, 16);
        EXPECT_EQ(t[i].c2, 16);
    }
}

TEST(DXT1Partition, OneColourTablesAndCraftedBlocks) {
    const auto& a = dxt1detail::OneColourTable5x3()[128];
    EXPECT_EQ(a.source[0].start, 16);
    EXPECT_EQ(a.source[0].end, 0);
    EXPECT_EQ(a.source[0].error, 4);
    EXPECT_EQ(a.source[1].start, 0);
    EXPECT_EQ(a.source[1].end, 31);
    EXPECT_EQ(a.source[1].error, 1);
    const auto& b = dxt1detail::OneColourTable6x4()[128];
    EXPECT_EQ(b.source[0].start, 32);
    EXPECT_EQ(b.source[0].end, 0);
    EXPECT_EQ(b.source[0].error, 2);
    EXPECT_EQ(b.source[1].start, 16);
    EXPECT_EQ(b.source[1].end, 63);
    EXPECT_EQ(b.source[1].error, 0);

    uint32_t px[16];
    std::fill(px, px + 16, Rgba(1, 2, 3, 127));
    EXPECT_EQ(Partition(px), 0xFFFFFFFF00000000ull);

    const float f[3] = {1.0f, 0.5f, 0.0f};
    EXPECT_EQ(dxt1detail::PackFloat565(f), uint16_t(31 << 11 | 32 << 5));
    const float out[3] = {2.0f, -1.0f, 0.5f};
    EXPECT_EQ(dxt1detail::PackFloat565(out), uint16_t(31 << 11 | 0 << 5 | 16));

    // A uniform block decodes within the one-colour tables' error.
    std::fill(px, px + 16, Rgba(128, 128, 128));
    uint64_t u = Partition(px);
    EXPECT_LE(MaxError(px, u, 128), 2);
    // With a transparent pixel: three-colour mode, that pixel index 3.
    px[2] = 0;
    u = Partition(px);
    EXPECT_LE(Color0(u), Color1(u));
    EXPECT_EQ(Index(u, 2), 3u);
}

TEST(DXT1, EveryEncoderHandlesTheBasicBlocks) {
    struct Block {
        const char* name;
        std::array<uint32_t, 16> px;
        int bound;
    };
    std::vector<Block> blocks;
    Block uniform{"uniform", {}, 6};
    uniform.px.fill(Rgba(77, 140, 201));
    blocks.push_back(uniform);
    Block two{"two", {}, 12};
    for (int i = 0; i < 16; ++i)
        two.px[size_t(i)] = i < 8 ? Rgba(240, 240, 240) : Rgba(16, 16, 16);
    blocks.push_back(two);
    Block grad{"gradient", {}, 50};
    for (int i = 0; i < 16; ++i)
        grad.px[size_t(i)] = Rgba(uint32_t(i * 16), uint32_t(i * 16), uint32_t(i * 16));
    blocks.push_back(grad);
    Block transparent{"transparent", {}, 0};
    transparent.px.fill(0);
    blocks.push_back(transparent);
    for (const NamedEncoder& e : kEncoders)
        for (const Block& b : blocks) {
            const uint64_t w = e.encode(b.px.data());
            EXPECT_LE(MaxError(b.px.data(), w, e.transparentBelow), b.bound) << e.name << " " << b.name;
        }
}

TEST(DXT1Image, ModeWordDispatch) {
    std::mt19937 rng(7);
    std::vector<uint32_t> px(8 * 4);
    for (auto& p : px)
        p = rng() | 0xFF000000u;
    auto blockOf = [&](int bx) {
        std::array<uint32_t, 16> b{};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                b[size_t(4 * r + c)] = px[size_t(r * 8 + 4 * bx + c)];
        return b;
    };
    struct Case {
        uint64_t mode;
        Encoder expect;
    };
    const Case cases[] = {
        {0, kEncoders[0].encode},
        {5, kEncoders[0].encode},
        {3, kEncoders[0].encode},
        {1, kEncoders[4].encode},
        {2, kEncoders[1].encode},
        {DXT1Mode(DXT1Encoder::Quality, DXT1Quality::BoxLeastSquares), kEncoders[2].encode},
        {2 | uint64_t(7) << 32, kEncoders[3].encode},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> out(2);
        ASSERT_TRUE(CompressDXT1Image(out, px, 8, 4, -1, c.mode));
        for (int bx = 0; bx < 2; ++bx)
            EXPECT_EQ(out[size_t(bx)], c.expect(blockOf(bx).data())) << std::hex << c.mode;
    }
}

TEST(DXT1Image, RefusedSizesAndPitches) {
    std::vector<uint32_t> px(8 * 8, 0xFFFFFFFFu);
    std::vector<uint64_t> blocks(4, 0x1234);
    EXPECT_FALSE(CompressDXT1Image(blocks, px, 6, 8, -1, 0));  // not whole blocks
    EXPECT_FALSE(CompressDXT1Image(blocks, px, 8, 6, -1, 0));
    EXPECT_FALSE(CompressDXT1Image(blocks, px, 8, 8, 4, 0));   // pitch below the width
    EXPECT_FALSE(CompressDXT1Image(blocks, px, 8, 12, -1, 0)); // source too short
    EXPECT_FALSE(CompressDXT1Image(std::span<uint64_t>(blocks).first(3), px, 8, 8, -1, 0));
    EXPECT_FALSE(CompressDXT1Image(blocks, px, -4, 8, -1, 0));
    EXPECT_EQ(blocks[0], 0x1234u);
    EXPECT_TRUE(CompressDXT1Image(blocks, px, 8, 0, -1, 0)); // nothing to do

    std::vector<uint8_t> out(8 * 8 * 4, 0xAB);
    EXPECT_FALSE(DecompressDXT1Image(blocks, 8, 8, out, 31));   // pitch below a row
    EXPECT_FALSE(DecompressDXT1Image(blocks, 8, 8, std::span<uint8_t>(out).first(out.size() - 1), 32));
    EXPECT_FALSE(DecompressDXT1Image(std::span<const uint64_t>(blocks).first(3), 8, 8, out, 32));
    EXPECT_FALSE(DecompressDXT1Image(blocks, 10, 8, out, 40));
    EXPECT_EQ(out[0], 0xAB);
}

TEST(DXT1Image, PitchesLargerThanTheWidthTouchOnlyTheirRows) {
    // A 4x4 image inside rows of 7 pixels; the gap must not be read or written.
    std::vector<uint32_t> src(7 * 3 + 4, Rgba(9, 9, 9, 0)); // gap pixels transparent
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            src[size_t(r * 7 + c)] = Rgba(200, 40, 40);
    std::vector<uint64_t> blocks(1);
    ASSERT_TRUE(CompressDXT1Image(blocks, src, 4, 4, 7, 0));
    EXPECT_GT(Color0(blocks[0]), Color1(blocks[0])); // all opaque: the gap was not read

    std::vector<uint8_t> out(3 * 40 + 16, 0xCD);
    ASSERT_TRUE(DecompressDXT1Image(blocks, 4, 4, out, 40));
    for (int r = 0; r < 3; ++r)
        for (int k = 16; k < 40; ++k)
            EXPECT_EQ(out[size_t(r * 40 + k)], 0xCD);
}

TEST(DXT1Image, RandomRoundTripsAndThreads) {
    const int w = 64, h = 32;
    std::mt19937 rng(11);
    std::vector<uint32_t> px(size_t(w * h));
    // Smooth content with a little noise: every encoder must stay close.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y * w + x)] = Rgba(uint32_t(x * 4), uint32_t(y * 8), uint32_t((x + y) * 2 + rng() % 6));
    for (uint64_t mode : {uint64_t(0), uint64_t(1), DXT1Mode(DXT1Encoder::Quality, DXT1Quality::Box),
                          DXT1Mode(DXT1Encoder::Quality, DXT1Quality::BoxLeastSquares),
                          DXT1Mode(DXT1Encoder::Quality, DXT1Quality::Cluster)}) {
        std::vector<uint64_t> blocks(size_t(w * h / 16));
        ASSERT_TRUE(CompressDXT1Image(blocks, px, w, h, -1, mode));
        std::vector<uint8_t> out(size_t(w * h * 4));
        ASSERT_TRUE(DecompressDXT1Image(blocks, w, h, out, size_t(w) * 4));
        double sum = 0;
        for (size_t i = 0; i < px.size(); ++i)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int((px[i] >> (8 * c)) & 0xFF) - int(out[4 * i + size_t(c)]));
        EXPECT_LT(sum / double(px.size() * 3), 6.0) << mode;

        // Several threads at once produce the same blocks.
        std::vector<std::vector<uint64_t>> results(4, std::vector<uint64_t>(blocks.size()));
        std::vector<std::thread> threads;
        for (auto& r : results)
            threads.emplace_back([&r, &px, mode] { CompressDXT1Image(r, px, w, h, -1, mode); });
        for (auto& t : threads)
            t.join();
        for (const auto& r : results)
            EXPECT_EQ(r, blocks) << mode;
    }

    // Arbitrary words decode and re-encode without trouble.
    std::vector<uint64_t> noise(16);
    for (auto& n : noise)
        n = uint64_t(rng()) << 32 | rng();
    std::vector<uint8_t> out(16 * 16 * 4);
    ASSERT_TRUE(DecompressDXT1Image(noise, 16, 16, out, 64));
    std::vector<uint32_t> back(16 * 16);
    std::memcpy(back.data(), out.data(), out.size());
    std::vector<uint64_t> again(16);
    for (uint64_t mode : {uint64_t(0), uint64_t(1), uint64_t(2) | uint64_t(2) << 32})
        EXPECT_TRUE(CompressDXT1Image(again, back, 16, 16, -1, mode));
}
