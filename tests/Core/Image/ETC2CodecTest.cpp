// ETC2 punch-through encoder: blocks checked through a decoder written from the
// format's published rules.

#include "Core/Image/ETC2Codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

using namespace yq;

namespace {

constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

enum class Mode { Differential, T, H, Planar };

struct Decoded {
    Mode mode;
    bool opaqueBit;
    std::array<uint32_t, 16> codes;
    std::array<uint32_t, 16> px; // alpha 0 for transparent pixels
};

Decoded ReferenceDecode(const uint8_t bytes[8]) {
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i)
        w = w << 8 | bytes[i];
    auto bits = [&](int hi, int lo) { return int((w >> lo) & ((uint64_t(1) << (hi - lo + 1)) - 1)); };
    auto signed3 = [](int v) { return v >= 4 ? v - 8 : v; };
    auto clamp = [](int v) { return std::clamp(v, 0, 255); };
    static constexpr int kMod[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
    static constexpr int kDist[8] = {3, 6, 11, 16, 23, 32, 41, 64};
    Decoded d{};
    d.opaqueBit = bits(33, 33) != 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            d.codes[size_t(4 * y + x)] = uint32_t(bits(16 + 4 * x + y, 16 + 4 * x + y) << 1 | bits(4 * x + y, 4 * x + y));
    std::array<int, 3> paint[4]{};
    const int r = bits(63, 59), dr = signed3(bits(58, 56)), g = bits(55, 51), dg = signed3(bits(50, 48)),
              b = bits(47, 43), db = signed3(bits(42, 40));
    auto ex5 = [](int v) { return (v << 3) | (v >> 2); };
    if (r + dr < 0 || r + dr > 31) {
        d.mode = Mode::T;
        const int r1 = bits(60, 59) << 2 | bits(57, 56), g1 = bits(55, 52), b1 = bits(51, 48);
        const int r2 = bits(47, 44), g2 = bits(43, 40), b2 = bits(39, 36);
        const int dist = kDist[bits(35, 34) << 1 | bits(32, 32)];
        paint[0] = {r1 * 17, g1 * 17, b1 * 17};
        paint[1] = {clamp(r2 * 17 + dist), clamp(g2 * 17 + dist), clamp(b2 * 17 + dist)};
        paint[2] = {r2 * 17, g2 * 17, b2 * 17};
        paint[3] = {clamp(r2 * 17 - dist), clamp(g2 * 17 - dist), clamp(b2 * 17 - dist)};
    } else if (g + dg < 0 || g + dg > 31) {
        d.mode = Mode::H;
        const int r1 = bits(62, 59), g1 = bits(58, 56) << 1 | bits(52, 52), b1 = bits(51, 51) << 3 | bits(49, 47);
        const int r2 = bits(46, 43), g2 = bits(42, 39), b2 = bits(38, 35);
        const int k1 = r1 << 8 | g1 << 4 | b1, k2 = r2 << 8 | g2 << 4 | b2;
        const int dist = kDist[bits(34, 34) << 2 | bits(32, 32) << 1 | (k1 >= k2 ? 1 : 0)];
        paint[0] = {clamp(r1 * 17 + dist), clamp(g1 * 17 + dist), clamp(b1 * 17 + dist)};
        paint[1] = {clamp(r1 * 17 - dist), clamp(g1 * 17 - dist), clamp(b1 * 17 - dist)};
        paint[2] = {clamp(r2 * 17 + dist), clamp(g2 * 17 + dist), clamp(b2 * 17 + dist)};
        paint[3] = {clamp(r2 * 17 - dist), clamp(g2 * 17 - dist), clamp(b2 * 17 - dist)};
    } else if (b + db < 0 || b + db > 31) {
        d.mode = Mode::Planar;
        return d;
    } else {
        d.mode = Mode::Differential;
    }
    for (int i = 0; i < 16; ++i) {
        const int x = i % 4, y = i / 4;
        const uint32_t code = d.codes[size_t(i)];
        if (!d.opaqueBit && code == 2) {
            d.px[size_t(i)] = 0;
            continue;
        }
        std::array<int, 3> c{};
        if (d.mode == Mode::Differential) {
            const int sub = bits(32, 32) ? (y >= 2) : (x >= 2);
            const std::array<int, 3> base = sub ? std::array<int, 3>{ex5(r + dr), ex5(g + dg), ex5(b + db)}
                                                : std::array<int, 3>{ex5(r), ex5(g), ex5(b)};
            const int row = sub ? bits(36, 34) : bits(39, 37);
            int m = 0;
            switch (code) {
            case 0: m = d.opaqueBit ? kMod[row][0] : 0; break;
            case 1: m = kMod[row][1]; break;
            case 2: m = -kMod[row][0]; break;
            default: m = -kMod[row][1]; break;
            }
            for (int k = 0; k < 3; ++k)
                c[size_t(k)] = clamp(base[size_t(k)] + m);
        } else {
            c = paint[code];
        }
        d.px[size_t(i)] = Rgba(uint32_t(c[0]), uint32_t(c[1]), uint32_t(c[2]));
    }
    return d;
}

int DecodedError(const uint32_t* px, const Decoded& d) {
    int e = 0;
    for (int i = 0; i < 16; ++i) {
        if ((px[i] >> 24) != 255)
            continue;
        for (int c = 0; c < 3; ++c)
            e += std::abs(int((px[i] >> (8 * c)) & 0xFF) - int((d.px[size_t(i)] >> (8 * c)) & 0xFF));
    }
    return e;
}

ETC2BlockResult Encode(const uint32_t* px, int effort) {
    ETC2BlockResult r;
    CompressETC2PunchThroughBlock(px, effort, r);
    return r;
}

} // namespace

TEST(ETC2, UniformOpaqueBlockUsesTheDifferentialMode) {
    uint32_t px[16];
    std::fill(px, px + 16, Rgba(90, 150, 30));
    for (int effort : {5, 95}) {
        const auto r = Encode(px, effort);
        const Decoded d = ReferenceDecode(r.bytes);
        EXPECT_EQ(d.mode, Mode::Differential) << effort;
        EXPECT_TRUE(d.opaqueBit);
        EXPECT_LE(r.error, 16 * 8) << effort; // a few units a pixel
        EXPECT_EQ(DecodedError(px, d), r.error);
    }
}

TEST(ETC2, TransparentPixelsTakeCodeTwo) {
    uint32_t px[16];
    std::fill(px, px + 16, Rgba(1, 2, 3, 0));
    auto r = Encode(px, 50);
    EXPECT_EQ(r.error, 0);
    Decoded d = ReferenceDecode(r.bytes);
    EXPECT_FALSE(d.opaqueBit);
    for (uint32_t c : d.codes)
        EXPECT_EQ(c, 2u);

    std::fill(px, px + 16, Rgba(200, 100, 50));
    px[6] = Rgba(200, 100, 50, 254);
    for (int effort : {5, 30, 95}) {
        r = Encode(px, effort);
        d = ReferenceDecode(r.bytes);
        EXPECT_FALSE(d.opaqueBit);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(d.codes[size_t(i)] == 2, i == 6) << effort << " pixel " << i;
        EXPECT_EQ(DecodedError(px, d), r.error);
    }
}

TEST(ETC2, EffortDecidesWhichPassesRun) {
    // Two nearby colours: the differential pass represents the block, so effort 5
    // stops there; effort 95 runs every pass and cannot do worse.
    uint32_t px[16];
    for (int i = 0; i < 16; ++i)
        px[i] = i % 3 ? Rgba(200, 60, 60) : Rgba(170, 90, 70);
    const auto low = Encode(px, 5);
    EXPECT_EQ(ReferenceDecode(low.bytes).mode, Mode::Differential);
    const auto high = Encode(px, 95);
    EXPECT_LE(high.error, low.error);
    EXPECT_EQ(DecodedError(px, ReferenceDecode(high.bytes)), high.error);

    // Two far-apart colours: the wide search finds a T or H block that holds both.
    for (int i = 0; i < 16; ++i)
        px[i] = (i * 7) % 3 ? Rgba(250, 20, 20) : Rgba(20, 20, 120);
    const auto quick = Encode(px, 5);
    EXPECT_EQ(DecodedError(px, ReferenceDecode(quick.bytes)), quick.error);
    const auto wide = Encode(px, 95);
    const Decoded d = ReferenceDecode(wide.bytes);
    EXPECT_TRUE(d.mode == Mode::T || d.mode == Mode::H);
    EXPECT_EQ(DecodedError(px, d), wide.error);
    EXPECT_LT(wide.error, 16 * 3 * 20);
    EXPECT_LT(wide.error, quick.error);
}

TEST(ETC2, StatsAndColourPairs) {
    uint32_t px[16];
    std::fill(px, px + 16, Rgba(30, 30, 30));
    px[3] = Rgba(90, 90, 90);
    px[4] = Rgba(90, 90, 90); // tie: the first stays
    px[9] = Rgba(0, 0, 0, 10);
    ETC2BlockStats s = GatherETC2BlockStats(px);
    EXPECT_EQ(s.hasTransparent, 1);
    EXPECT_EQ(s.lowestGrey, 30);
    EXPECT_EQ(s.highestGrey, 90);
    EXPECT_EQ(s.greyHalfRange, 30);
    EXPECT_EQ(s.firstDistance, 5); // 3, 6, 11, 16, 23 are not above 30
    EXPECT_EQ(s.lastDistance, 8);
    EXPECT_EQ(s.brightest, Rgba(90, 90, 90));
    EXPECT_EQ(s.darkest, Rgba(30, 30, 30));

    uint32_t pairs[64][2];
    EXPECT_EQ(MakeColourPairCandidates(Rgba(17, 0, 255), Rgba(34, 34, 34), pairs), 2 * 1 * 1 * 2 * 2 * 2);
    EXPECT_EQ(pairs[0][0], Rgba(17, 0, 255));
    EXPECT_EQ(pairs[0][1], Rgba(34, 34, 34));
    EXPECT_EQ(pairs[1][1], Rgba(34, 34, 51)); // B's blue innermost
    EXPECT_EQ(MakeColourPairCandidates(Rgba(17, 17, 17), Rgba(17, 17, 17), pairs), 64);
}

TEST(ETC2, RandomBlocksDecodeToTheirReportedError) {
    std::mt19937 rng(5);
    for (int effort : {5, 15, 25, 55, 65, 95})
        for (int n = 0; n < 40; ++n) {
            uint32_t px[16];
            const uint32_t base = rng();
            for (auto& p : px) {
                const uint32_t noise = rng();
                p = ((base & 0xFCFCFC) + (noise & 0x1F1F1F)) | ((noise >> 24) < 40 ? 0u : 0xFF000000u);
            }
            const auto r = Encode(px, effort);
            const Decoded d = ReferenceDecode(r.bytes);
            ASSERT_NE(d.mode, Mode::Planar);
            EXPECT_EQ(DecodedError(px, d), r.error) << effort;
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ((d.px[size_t(i)] >> 24) == 0, (px[i] >> 24) != 255) << effort << " pixel " << i;
        }
}

TEST(ETC2, ImageBlockOrderAndRefusals) {
    std::vector<uint32_t> px(8 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            px[size_t(y * 8 + x)] = x < 4 ? Rgba(255, 0, 0) : Rgba(0, 0, 255);
    std::vector<uint8_t> blocks(16);
    ASSERT_EQ(CompressETC2PunchThroughImage(8, 4, px, blocks, 5), 4);
    const Decoded left = ReferenceDecode(blocks.data());
    const Decoded right = ReferenceDecode(blocks.data() + 8);
    EXPECT_GT(left.px[0] & 0xFF, 200u);
    EXPECT_GT((right.px[0] >> 16) & 0xFF, 200u);

    std::vector<uint8_t> small(8, 0xAA);
    EXPECT_EQ(CompressETC2PunchThroughImage(8, 4, px, small, 5), -1);
    EXPECT_EQ(CompressETC2PunchThroughImage(6, 4, px, blocks, 5), -1);
    EXPECT_EQ(CompressETC2PunchThroughImage(8, 8, px, blocks, 5), -1);
    EXPECT_EQ(small[0], 0xAA);
}
