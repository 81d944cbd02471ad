#pragma once
// Small colour routines of the voxel engine: a 5:6:5 colour pair expanded into a
// four-colour palette, dithered quantisation to 5:6:5, the 11:11:10 packed vector, and
// the volume renderer's palette tables (a 245-colour cube, two 16-colour palettes and
// three byte permutation tables).
//
// A 5:6:5 colour: channel 0 in bits 0-4, channel 1 in bits 5-10, channel 2 in bits
// 11-15. A 31-bit fraction stands for value / 0x7FFFFFFF; its 8-bit form is bits 23-30.

#include "kq_t/TableRandom.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

using Colour3f = std::array<float, 3>;

// Low half endpoint E0, high half E1; colours E0, two mixes and E1, the mixes weighted
// 10/27 and 17/27 of E1 when E1 is not lighter than E0, else 8/27 and 19/27.
std::array<Colour3f, 4> Expand565Pair(std::uint32_t pair) noexcept;

// Quantises to 5:6:5 with random rounding from the noise table (the renderer's random
// table of 4096 values), three values per colour from its own 12-bit cursor.
struct Dither565Quantiser {
    std::uint32_t cursor = 0;
    // Channels in 0..1 (others, NaN too, are clamped); the result is raised to
    // `minimum` when below it. Inline: it runs once per texel of whole images.
    std::uint16_t Quantise(const Colour3f& c, std::uint8_t minimum) noexcept {
        const float* noise = TableRandomValues.data();
        const std::uint32_t ch2 = Level(c[2], 31.0f, noise[cursor & 4095u]);
        const std::uint32_t ch1 = Level(c[1], 63.0f, noise[(cursor + 1) & 4095u]);
        const std::uint32_t ch0 = Level(c[0], 31.0f, noise[(cursor + 2) & 4095u]);
        cursor = (cursor + 3) & 4095u;
        const std::uint32_t v = ch0 | ch1 << 5 | ch2 << 11;
        return std::uint16_t(v < minimum ? minimum : v);
    }

private:
    // The level below v x steps, plus one with the chance of the fraction above it.
    static std::uint32_t Level(float v, float steps, float noise) noexcept {
        // max(0, q) then min(steps, q): NaN becomes 0, and both map to single
        // instructions without branches.
        const float q = std::min(steps, std::max(0.0f, v * steps));
        const std::uint32_t level = std::uint32_t(q);
        return level + (noise < q - float(level) ? 1u : 0u);
    }
};

struct PackedVec111110 {
    float x = 0, y = 0, z = 0;
    std::int32_t w = 1;
};
// x bits 0-10 / 2047, y bits 11-21 / 2047, z bits 22-31 / 1023.
PackedVec111110 Vec3FromPacked111110(std::uint32_t v) noexcept;

struct VolumePaletteTables {
    struct CubeFloats {
        float c = 0, b = 0, a = 0;
        std::int32_t one = 1;
    };

    std::uint8_t perm[3][256] = {};
    std::uint16_t perm4[3][256] = {}; // each byte times 4
    std::uint32_t cubeFractions[245][4] = {};
    CubeFloats cubeFloats[245] = {};
    std::uint32_t cubePacked[245] = {};
    // Palette one starts from its base values; each set-up adjusts what it holds.
    std::uint32_t paletteOne[16][4] = {};
    std::uint8_t paletteOneBytes[16][4] = {};
    std::uint32_t paletteTwo[16][4] = {};
    std::uint8_t paletteTwoBytes[16][4] = {};
    std::int32_t sizeI = 0;
    float sizeF = 0;
    std::int32_t count = 0;
    std::int32_t counters[2] = {};

    VolumePaletteTables();
};

// Fills the permutation tables and the colour cube, adjusts palette one by brightness,
// contrast and saturation (per channel R, G, B) and fills palette two.
void SetUpPalettes(VolumePaletteTables& t, const float brightness[3], const float contrast[3],
                   const float saturation[3]);
// The world scene's set-up: sizes 400, count 256, counters 0, brightness 0, contrast
// and saturation 1.
void SetUpWorldScenePalettes(VolumePaletteTables& t);
