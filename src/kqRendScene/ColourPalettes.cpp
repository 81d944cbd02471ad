/*
 * Builds the volume renderer's colour tables and unpacks packed colours. SetUpPalettes rewrites
 * the permutation tables, the cube and palette two with the same values on each call, but adjusts
 * palette one in place. The VolumePaletteTables constructor must therefore have given palette one
 * its base values, and repeated set-ups add up. Palette entries are held as 31-bit fractions, and
 * ByteOf derives the byte copies from them.
 */
#include "kqRendScene/ColourPalettes.h"

#include "kq_t/TableRandom.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t kOne = 0x7FFFFFFFu;
constexpr std::uint32_t kHalf = 0x3FFFFFFFu;

float Luma(const Colour3f& c) noexcept { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

// The fields are masked but not shifted down, so each factor also removes the field's position:
// the middle one is 1 / 0x7E0, which turns a full field of 2016 into 1.
Colour3f Endpoint(std::uint32_t e) noexcept {
    return {float(e & 0x1Fu) * 0.032258064f, float(e & 0x7E0u) * 0.0004960318f, float(e & 0xF800u) * 1.5751008e-5f};
}

Colour3f Mix(const Colour3f& e0, const Colour3f& e1, float w) noexcept {
    return {e1[0] * w + e0[0] * (1 - w), e1[1] * w + e0[1] * (1 - w), e1[2] * w + e0[2] * (1 - w)};
}

// The limit matters for 0x80000000, which AdjustPaletteOne can produce: shifted it gives 256,
// which would wrap to 0 in a byte.
std::uint8_t ByteOf(std::uint32_t fraction) noexcept { return std::uint8_t(std::min<std::uint32_t>(fraction >> 23, 255)); }

void Permute(VolumePaletteTables& t) {
    static constexpr int kSources[3][8] = {
        {0, 1, 4, 5, 2, 3, 6, 7}, {0, 4, 2, 6, 1, 5, 3, 7}, {0, 4, 1, 5, 2, 6, 3, 7}};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i) {
            std::uint32_t v = 0;
            // Output bit j is input bit kSources[k][j]. In table 1, i = 2 has only bit 1 set,
            // which is the source of bit 4, so v = 16 and perm4 holds 64.
            for (int j = 0; j < 8; ++j) v |= ((std::uint32_t(i) >> kSources[k][j]) & 1u) << j;
            t.perm[k][i] = std::uint8_t(v);
            t.perm4[k][i] = std::uint16_t(v * 4);
        }
}

void FillCube(VolumePaletteTables& t) {
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 7; ++b)
            for (int c = 0; c < 7; ++c) {
                // c runs fastest. a = 2, b = 3, c = 6 gives index 125 and the packed value
                // 0xFF7F7FFF.
                const int i = a * 49 + b * 7 + c;
                // The product is taken in 64 bits because 6 * kOne does not fit in 32.
                t.cubeFractions[i][0] = std::uint32_t(std::uint64_t(c) * kOne / 6);
                t.cubeFractions[i][1] = std::uint32_t(std::uint64_t(b) * kOne / 6);
                t.cubeFractions[i][2] = std::uint32_t(std::uint64_t(a) * kOne / 4);
                t.cubeFractions[i][3] = kOne;
                t.cubeFloats[i] = {float(c) / 6.0f, float(b) / 6.0f, float(a) / 4.0f, 1};
                t.cubePacked[i] = 0xFF000000u | std::uint32_t(255 * a / 4) << 16 | std::uint32_t(255 * b / 6) << 8 |
                                  std::uint32_t(255 * c / 6);
            }
}

// Contrast k scales about the middle 2^30, brightness o shifts by o * 2^30, and saturation s
// scales the distance from the mean of the three channels. With k = 2 and o = 0, 0x50000000
// becomes 0x60000000 before the saturation step. The mean needs all three channels, hence the two
// loops.
void AdjustPaletteOne(VolumePaletteTables& t, const float o[3], const float k[3], const float s[3]) {
    constexpr float kHalfF = 1073741824.0f; // 2^30
    for (int e = 0; e < 16; ++e) {
        float x1[3];
        for (int c = 0; c < 3; ++c) {
            const float scaled = (float(t.paletteOne[e][c]) - kHalfF) * k[c] + kHalfF;
            // Out-of-range products saturate instead of overflowing the conversion.
            const float bounded = std::clamp(std::isnan(scaled) ? 0.0f : scaled, -2147483648.0f, 2147483520.0f);
            x1[c] = float(std::int32_t(bounded)) + o[c] * kHalfF;
        }
        const float m = (x1[0] + x1[1] + x1[2]) / 3.0f;
        for (int c = 0; c < 3; ++c) {
            float x2 = (x1[c] - m) * s[c] + m;
            // Written as a negated test so that NaN also becomes 0 before the integer conversion.
            if (!(x2 > 0.0f)) x2 = 0.0f;
            if (x2 > 2147483648.0f) x2 = 2147483648.0f;
            const std::uint32_t v = std::uint32_t(std::int64_t(x2));
            t.paletteOne[e][c] = v;
            t.paletteOneBytes[e][c] = ByteOf(v);
        }
        t.paletteOneBytes[e][3] = 255;
    }
}

void FillPaletteTwo(VolumePaletteTables& t) {
    static constexpr std::uint32_t kColours[8][3] = {{kOne, 0, 0},    {kOne, kHalf, 0},    {kOne, kOne, 0},
                                                     {0, kOne, 0},    {0, kOne, kOne},     {0, 0, kOne},
                                                     {kHalf, 0, kOne}, {kHalf, kHalf, kOne}};
    for (int e = 0; e < 16; ++e) {
        // Entries 8-15 are all mid grey, with colour bytes of 127.
        for (int c = 0; c < 3; ++c) t.paletteTwo[e][c] = e < 8 ? kColours[e][c] : kHalf;
        t.paletteTwo[e][3] = kOne;
        for (int c = 0; c < 4; ++c) t.paletteTwoBytes[e][c] = ByteOf(t.paletteTwo[e][c]);
    }
}

} // namespace

std::array<Colour3f, 4> Expand565Pair(std::uint32_t pair) noexcept {
    const Colour3f e0 = Endpoint(pair & 0xFFFFu), e1 = Endpoint(pair >> 16);
    // Equal luma counts as darker. For the pair 0x0000FFFF, E0 is white and E1 black, so the
    // second colour is 17/27 white, about 0.63.
    const bool darker = Luma(e1) <= Luma(e0);
    const float w1 = darker ? 10.0f / 27.0f : 8.0f / 27.0f;
    const float w2 = darker ? 17.0f / 27.0f : 19.0f / 27.0f;
    return {e0, Mix(e0, e1, w1), Mix(e0, e1, w2), e1};
}

PackedVec111110 Vec3FromPacked111110(std::uint32_t v) noexcept {
    return {float(v & 2047u) / 2047.0f, float((v >> 11) & 2047u) / 2047.0f, float(v >> 22) / 1023.0f, 1};
}

VolumePaletteTables::VolumePaletteTables() {
    // As bytes these are 36, 69 and 129; entries 7-15 use L in all three channels.
    constexpr std::uint32_t L = 0x1247FFFEu, M = 0x2287FFFEu, H = 0x40FFFFFEu;
    static constexpr std::uint32_t kBase[7][3] = {{H, L, L}, {H, M, L}, {H, H, L}, {L, H, L},
                                                  {L, H, H}, {L, L, H}, {M, M, M}};
    for (int e = 0; e < 16; ++e) {
        for (int c = 0; c < 3; ++c) paletteOne[e][c] = e < 7 ? kBase[e][c] : L;
        paletteOne[e][3] = kOne;
        for (int c = 0; c < 4; ++c) paletteOneBytes[e][c] = ByteOf(paletteOne[e][c]);
    }
}

void SetUpPalettes(VolumePaletteTables& t, const float brightness[3], const float contrast[3],
                   const float saturation[3]) {
    Permute(t);
    FillCube(t);
    AdjustPaletteOne(t, brightness, contrast, saturation);
    FillPaletteTwo(t);
}

void SetUpWorldScenePalettes(VolumePaletteTables& t) {
    t.sizeI = 400;
    t.sizeF = 400.0f;
    t.count = 256;
    t.counters[0] = t.counters[1] = 0;
    // Neutral values still send palette one through float, which keeps 24 significant bits:
    // 0x40FFFFFE becomes 0x41000000, so its byte goes from 129 to 130.
    const float brightness[3] = {0, 0, 0}, contrast[3] = {1, 1, 1}, saturation[3] = {1, 1, 1};
    SetUpPalettes(t, brightness, contrast, saturation);
}
