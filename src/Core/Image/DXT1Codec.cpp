// DXT1 image entry, quick block encoder and block decoder.

#include "Core/Image/DXT1Codec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define YQ_DXT1_SSSE3 1
#endif

namespace yq {

namespace {

struct Colour {
    float r, g, b;
};

// A channel byte rounded half up to its packed width (dropping `dropped` bits);
// bytes above 251 are truncated so that rounding cannot overflow.
uint32_t RoundChannel(uint32_t c, uint32_t dropped) {
    const uint32_t half = 1u << (dropped - 1);
    return c <= 251 && (c & half) ? c + half : c;
}

float Distance(const Colour& a, const Colour& b) {
    return (std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b)) / 3.0f;
}

Colour Mix(const Colour& lo, float wl, const Colour& hi, float wh) {
    return {lo.r * wl + hi.r * wh, lo.g * wl + hi.g * wh, lo.b * wl + hi.b * wh};
}

} // namespace

uint64_t CompressDXT1BlockFast(const uint32_t pixels[16]) {
    constexpr uint32_t kOpaque = 0x77;
    int dark = -1, bright = -1;
    float darkLum = 0, brightLum = 0;
    bool allOpaque = true;
    for (int i = 0; i < 16; ++i) {
        const uint32_t p = pixels[i];
        if ((p >> 24) < kOpaque) {
            allOpaque = false;
            continue;
        }
        const float lum =
            (float(p & 0xFF) / 255.0f + float((p >> 8) & 0xFF) / 255.0f + float((p >> 16) & 0xFF) / 255.0f) / 3.0f;
        if (bright < 0) {
            dark = bright = i;
            darkLum = brightLum = lum;
        } else if (lum > brightLum) {
            bright = i;
            brightLum = lum;
        } else if (lum < darkLum) {
            dark = i;
            darkLum = lum;
        }
    }
    if (bright < 0)
        return ~uint64_t(0);

    struct Endpoint {
        uint32_t packed;
        Colour colour;
    };
    auto endpoint = [&](uint32_t p) {
        const uint32_t r = RoundChannel(p & 0xFF, 3), g = RoundChannel((p >> 8) & 0xFF, 2),
                       b = RoundChannel((p >> 16) & 0xFF, 3);
        return Endpoint{(r >> 3) << 11 | (g >> 2) << 5 | (b >> 3),
                        {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f}};
    };
    const Endpoint e1 = endpoint(pixels[bright]), e2 = endpoint(pixels[dark]);
    const Endpoint& hi = e1.packed >= e2.packed ? e1 : e2;
    const Endpoint& lo = e1.packed >= e2.packed ? e2 : e1;

    uint32_t color0 = 0, color1 = 0, indices = 0;
    if (allOpaque) {
        color0 = hi.packed;
        color1 = lo.packed;
        if (color0 == color1) { // keep the block in four-colour mode
            if (color1 & 0x1F)
                --color1;
            else
                ++color0;
        }
        const Colour palette[4] = {hi.colour, lo.colour, Mix(lo.colour, 0.33333334f, hi.colour, 0.6666666f),
                                   Mix(lo.colour, 0.6666667f, hi.colour, 0.3333333f)};
        for (int i = 0; i < 16; ++i) {
            const uint32_t p = pixels[i];
            const Colour c{float(p & 0xFF) / 255.0f, float((p >> 8) & 0xFF) / 255.0f,
                           float((p >> 16) & 0xFF) / 255.0f};
            const float d0 = Distance(c, palette[0]), d1 = Distance(c, palette[1]), d2 = Distance(c, palette[2]),
                        d3 = Distance(c, palette[3]);
            uint32_t index;
            if (d3 < std::min({d0, d1, d2}))
                index = 3;
            else if (d2 < std::min(d0, d1))
                index = 2;
            else
                index = d0 <= d1 ? 0 : 1;
            indices |= index << (2 * i);
        }
    } else {
        color0 = lo.packed;
        color1 = hi.packed;
        const Colour mid = Mix(lo.colour, 0.5f, hi.colour, 0.5f);
        for (int i = 0; i < 16; ++i) {
            const uint32_t p = pixels[i];
            uint32_t index = 3;
            if ((p >> 24) >= kOpaque) {
                const Colour c{float(p & 0xFF) / 255.0f, float((p >> 8) & 0xFF) / 255.0f,
                               float((p >> 16) & 0xFF) / 255.0f};
                const float dLo = Distance(c, lo.colour), dHi = Distance(c, hi.colour), dMid = Distance(c, mid);
                if (dHi >= dLo)
                    index = dLo <= dMid ? 0 : 2;
                else
                    index = dHi <= dMid ? 1 : 2;
            }
            indices |= index << (2 * i);
        }
    }
    return uint64_t(color0) | uint64_t(color1) << 16 | uint64_t(indices) << 32;
}

namespace {

// The four palette colours of a block, as RGBA8888 words.
inline void DecodePalette(uint64_t block, uint32_t palette[4]) {
    const auto c0 = uint32_t(block & 0xFFFF), c1 = uint32_t((block >> 16) & 0xFFFF);
    // Widened by shifting alone: the low bits of every channel stay zero.
    const uint32_t r0 = (c0 >> 8) & 0xF8, g0 = (c0 >> 3) & 0xFC, b0 = (c0 << 3) & 0xF8;
    const uint32_t r1 = (c1 >> 8) & 0xF8, g1 = (c1 >> 3) & 0xFC, b1 = (c1 << 3) & 0xF8;
    palette[0] = r0 | g0 << 8 | b0 << 16 | 0xFF000000u;
    palette[1] = r1 | g1 << 8 | b1 << 16 | 0xFF000000u;
    if (c0 > c1) {
        palette[2] = ((3 * r0 + r1) >> 2) | ((3 * g0 + g1) >> 2) << 8 | ((3 * b0 + b1) >> 2) << 16 | 0xFF000000u;
        palette[3] = ((r0 + 3 * r1) >> 2) | ((g0 + 3 * g1) >> 2) << 8 | ((b0 + 3 * b1) >> 2) << 16 | 0xFF000000u;
    } else {
        palette[2] = ((r0 + r1) >> 1) | ((g0 + g1) >> 1) << 8 | ((b0 + b1) >> 1) << 16 | 0xFF000000u;
        palette[3] = 0;
    }
}

// Writes the block's 4 rows of 4 pixels, `pitch` bytes apart.
inline void DecodeBlockInto(uint64_t block, uint8_t* out, size_t pitch) {
    uint32_t palette[4];
    DecodePalette(block, palette);
    auto indices = uint32_t(block >> 32);
    for (int r = 0; r < 4; ++r, indices >>= 8) {
        const uint32_t row[4] = {palette[indices & 3], palette[(indices >> 2) & 3], palette[(indices >> 4) & 3],
                                 palette[(indices >> 6) & 3]};
        std::memcpy(out + size_t(r) * pitch, row, sizeof row);
    }
}

#if YQ_DXT1_SSSE3
// For each byte of four 2-bit indices, the byte shuffle that picks the four
// palette words of a row: the same words the scalar lookup writes.
constexpr std::array<std::array<uint8_t, 16>, 256> kRowShuffles = [] {
    std::array<std::array<uint8_t, 16>, 256> t{};
    for (int v = 0; v < 256; ++v)
        for (int p = 0; p < 4; ++p)
            for (int b = 0; b < 4; ++b)
                t[size_t(v)][size_t(4 * p + b)] = uint8_t(4 * ((v >> (2 * p)) & 3) + b);
    return t;
}();

__attribute__((target("ssse3"))) void DecodeRowsSsse3(const uint64_t* blocks, uint64_t count, uint8_t* out,
                                                      size_t pitch) {
    for (uint64_t bx = 0; bx < count; ++bx) {
        const uint64_t block = blocks[bx];
        alignas(16) uint32_t palette[4];
        DecodePalette(block, palette);
        const __m128i colours = _mm_load_si128(reinterpret_cast<const __m128i*>(palette));
        auto indices = uint32_t(block >> 32);
        uint8_t* dst = out + 16 * bx;
        for (int r = 0; r < 4; ++r, indices >>= 8) {
            const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRowShuffles[indices & 0xFF].data()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t(r) * pitch), _mm_shuffle_epi8(colours, mask));
        }
    }
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

} // namespace

void DecodeDXT1Block(uint64_t block, uint32_t* const rows[4]) {
    uint32_t palette[4];
    DecodePalette(block, palette);
    auto indices = uint32_t(block >> 32);
    for (int r = 0; r < 4; ++r, indices >>= 8) {
        const uint32_t row[4] = {palette[indices & 3], palette[(indices >> 2) & 3], palette[(indices >> 4) & 3],
                                 palette[(indices >> 6) & 3]};
        std::memcpy(rows[r], row, sizeof row);
    }
}

bool CompressDXT1Image(std::span<uint64_t> blocks, std::span<const uint32_t> pixels, int width, int height, int pitch,
                       uint64_t mode) {
    if (height < 1)
        return true;
    if (pitch == -1)
        pitch = width;
    if (width < 0 || width % 4 != 0 || height % 4 != 0 || pitch < width)
        return false;
    const uint64_t bw = uint64_t(width) / 4, bh = uint64_t(height) / 4;
    if (blocks.size() < bw * bh || pixels.size() < (uint64_t(height) - 1) * uint64_t(pitch) + uint64_t(width))
        return false;

    const auto encoder = uint32_t(mode & 0xFFFFFFFFu);
    const auto qualityWord = uint32_t(mode >> 32);
    const DXT1Quality quality = qualityWord == 0   ? DXT1Quality::Box
                                : qualityWord == 1 ? DXT1Quality::BoxLeastSquares
                                                   : DXT1Quality::Cluster;
    uint32_t block[16];
    for (uint64_t by = 0; by < bh; ++by)
        for (uint64_t bx = 0; bx < bw; ++bx) {
            for (uint64_t r = 0; r < 4; ++r)
                std::memcpy(block + 4 * r, pixels.data() + (4 * by + r) * uint64_t(pitch) + 4 * bx, 16);
            uint64_t word = 0;
            if (encoder == 1) {
                uint8_t bytes[64], out[8];
                for (int i = 0; i < 16; ++i)
                    for (int c = 0; c < 4; ++c)
                        bytes[4 * i + c] = uint8_t(block[i] >> (8 * c));
                CompressDXT1BlockFlags(bytes, 0xFFFF, out, 1);
                for (int i = 0; i < 8; ++i)
                    word |= uint64_t(out[i]) << (8 * i);
            } else if (encoder == 2) {
                float floats[64];
                uint8_t out[8];
                for (int i = 0; i < 16; ++i)
                    for (int c = 0; c < 4; ++c)
                        floats[4 * i + c] = float((block[i] >> (8 * c)) & 0xFF) / 255.0f;
                CompressDXT1BlockQuality(quality, floats, out);
                for (int i = 0; i < 8; ++i)
                    word |= uint64_t(out[i]) << (8 * i);
            } else {
                word = CompressDXT1BlockFast(block);
            }
            blocks[by * bw + bx] = word;
        }
    return true;
}

bool DecompressDXT1Image(std::span<const uint64_t> blocks, int width, int height, std::span<uint8_t> out,
                         size_t outPitch) {
    if (height < 1)
        return true;
    if (width < 0 || width % 4 != 0 || height % 4 != 0 || outPitch < uint64_t(width) * 4)
        return false;
    const uint64_t bw = uint64_t(width) / 4, bh = uint64_t(height) / 4;
    if (blocks.size() < bw * bh || out.size() < (uint64_t(height) - 1) * outPitch + uint64_t(width) * 4)
        return false;
    for (uint64_t by = 0; by < bh; ++by) {
        uint8_t* rowStart = out.data() + 4 * by * outPitch;
        const uint64_t* rowBlocks = blocks.data() + by * bw;
#if YQ_DXT1_SSSE3
        if (HasSsse3()) {
            DecodeRowsSsse3(rowBlocks, bw, rowStart, outPitch);
            continue;
        }
#endif
        for (uint64_t bx = 0; bx < bw; ++bx)
            DecodeBlockInto(rowBlocks[bx], rowStart + 16 * bx, outPitch);
    }
    return true;
}

} // namespace yq
