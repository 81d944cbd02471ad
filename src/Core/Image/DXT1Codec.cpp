// DXT1 image entry, quick block encoder and block decoder.

#include "Core/Image/DXT1Codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace yq {

namespace {

// One colour with its channels scaled to 0..1, the form in which endpoints, palette entries and
// pixels are compared. Alpha is left out because the encoder tests it separately against its
// opacity threshold.
struct Colour {
    float r, g, b;
};

// A channel byte rounded half up to its packed width (dropping `dropped` bits);
// bytes above 251 are truncated so that rounding cannot overflow.
uint32_t RoundChannel(uint32_t c, uint32_t dropped) {
    // The result keeps its low bits; the caller shifts them away. With three bits dropped, 12 has
    // bit 2 set and becomes 16, which packs as 2, while 11 stays 11 and packs as 1. 252 would
    // become 256 and spill out of its field, hence the limit.
    const uint32_t half = 1u << (dropped - 1);
    return c <= 251 && (c & half) ? c + half : c;
}

// Mean absolute channel difference. It is cheap, and since it is used just for comparing
// candidates, its scale does not matter.
float Distance(const Colour& a, const Colour& b) {
    return (std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b)) / 3.0f;
}

Colour Mix(const Colour& lo, float wl, const Colour& hi, float wh) {
    return {lo.r * wl + hi.r * wh, lo.g * wl + hi.g * wh, lo.b * wl + hi.b * wh};
}

} // namespace

// Takes the darkest and brightest opaque pixels as endpoints, orders them by packed value to
// select the block mode, then gives each pixel the index of its nearest palette entry.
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
        // The first opaque pixel seeds both extremes, so darkLum never exceeds brightLum and one
        // pixel cannot beat both; that is why a single else-if chain is enough. Ties keep the
        // earlier pixel.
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
    // With no opaque pixel there are no endpoints to index. All ones gives equal end colours,
    // hence three-colour mode, and index 3 everywhere, which decodes as transparent.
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
    // Mode depends on the numeric order of the packed words, not on brightness. Cyan is brighter
    // than red by channel mean, yet packs as 0x07FF against 0xF800, so red becomes hi here.
    const Endpoint& hi = e1.packed >= e2.packed ? e1 : e2;
    const Endpoint& lo = e1.packed >= e2.packed ? e2 : e1;

    uint32_t color0 = 0, color1 = 0, indices = 0;
    if (allOpaque) {
        color0 = hi.packed;
        color1 = lo.packed;
        // Both steps stay inside the blue field. Two words of 0xFFFF give color1 0xFFFE; two of
        // 0x0000 have no blue to take away, so color0 becomes 0x0001. Neither can borrow from or
        // carry into green.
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
            // An interpolated entry must be strictly nearer than the entries tested against it, so
            // a tie falls back to an endpoint, and a tie between the endpoints gives index 0.
            if (d3 < std::min({d0, d1, d2}))
                index = 3;
            else if (d2 < std::min(d0, d1))
                index = 2;
            else
                index = d0 <= d1 ? 0 : 1;
            indices |= index << (2 * i);
        }
    } else {
        // Storing the smaller word first selects three-colour mode, where index 3 means
        // transparent. Equal words select it too, so no adjustment is needed. Index 0 is now lo, 1
        // is hi and 2 their midpoint.
        color0 = lo.packed;
        color1 = hi.packed;
        const Colour mid = Mix(lo.colour, 0.5f, hi.colour, 0.5f);
        for (int i = 0; i < 16; ++i) {
            const uint32_t p = pixels[i];
            // Transparent pixels keep this value; the opaque branch below assigns 0, 1 or 2.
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

// Builds the four-entry palette that the order of the two end colours calls for, then looks up
// each pixel's two bits. The rows are separate pointers, so they need not be adjacent in memory.
void DecodeDXT1Block(uint64_t block, uint32_t* const rows[4]) {
    const auto c0 = uint32_t(block & 0xFFFF), c1 = uint32_t((block >> 16) & 0xFFFF);
    const auto indices = uint32_t(block >> 32);
    // Widened by shifting alone: the low bits of every channel stay zero, so sums
    // of packed colours never carry from one channel into the next.
    auto widen = [](uint32_t c) { return ((c >> 11) & 0x1F) << 3 | ((c >> 5) & 0x3F) << 10 | (c & 0x1F) << 19; };
    const uint32_t w0 = widen(c0), w1 = widen(c1);
    uint32_t palette[4];
    palette[0] = w0 | 0xFF000000u;
    palette[1] = w1 | 0xFF000000u;
    // Handles the three colour bytes one at a time and leaves the alpha byte zero, so the caller
    // must OR in opacity.
    auto perChannel = [](uint32_t a, uint32_t b, uint32_t ka, uint32_t kb, uint32_t shift) {
        uint32_t out = 0;
        for (uint32_t s = 0; s < 24; s += 8) {
            const uint32_t v = (((a >> s) & 0xFF) * ka + ((b >> s) & 0xFF) * kb) >> shift;
            out |= (v & 0xFF) << s;
        }
        return out;
    };
    if (c0 > c1) {
        palette[2] = perChannel(w0, w1, 3, 1, 2) | 0xFF000000u;
        palette[3] = perChannel(w0, w1, 1, 3, 2) | 0xFF000000u;
    } else {
        palette[2] = perChannel(w0, w1, 1, 1, 1) | 0xFF000000u;
        // Index 3 in this mode is black with zero alpha, the entry that the encoder's transparent
        // pixels refer to.
        palette[3] = 0;
    }
    for (int r = 0; r < 4; ++r) {
        // Each row owns one byte of the indices, leftmost pixel in the lowest bits; row 2 starts
        // at bit 16.
        const uint32_t bits = indices >> (8 * r);
        const uint32_t row[4] = {palette[bits & 3], palette[(bits >> 2) & 3], palette[(bits >> 4) & 3],
                                 palette[(bits >> 6) & 3]};
        std::memcpy(rows[r], row, sizeof row);
    }
}

bool CompressDXT1Image(std::span<uint64_t> blocks, std::span<const uint32_t> pixels, int width, int height, int pitch,
                       uint64_t mode) {
    // Tested before everything else, so an empty image succeeds whatever its width, pitch or
    // buffers.
    if (height < 1)
        return true;
    // Must precede the pitch check, which would otherwise reject -1 as shorter than a row.
    if (pitch == -1)
        pitch = width;
    if (width < 0 || width % 4 != 0 || height % 4 != 0 || pitch < width)
        return false;
    const uint64_t bw = uint64_t(width) / 4, bh = uint64_t(height) / 4;
    // The last row needs only its width, not a full pitch: 8x8 pixels at pitch 10 need 7 * 10 + 8
    // = 78 words. The sums are 64-bit so that large dimensions do not overflow int.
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
            // This encoder and the quality one work on byte or float channels and return bytes.
            // Shifts do the unpacking and the low-byte-first reassembly, so the word is the same
            // on hosts of either byte order.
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
    uint32_t decoded[16];
    // Each block is decoded into this scratch array and then copied, because the output is a byte
    // buffer whose pitch need not be a multiple of four.
    uint32_t* const rows[4] = {decoded, decoded + 4, decoded + 8, decoded + 12};
    for (uint64_t by = 0; by < bh; ++by)
        for (uint64_t bx = 0; bx < bw; ++bx) {
            DecodeDXT1Block(blocks[by * bw + bx], rows);
            for (uint64_t r = 0; r < 4; ++r)
                std::memcpy(out.data() + (4 * by + r) * outPitch + 16 * bx, rows[r], 16);
        }
    return true;
}

} // namespace yq
