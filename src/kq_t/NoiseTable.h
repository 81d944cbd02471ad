#pragma once
// The improved-noise table filled at start-up: 32 x 32 x 32 cells, each with the
// noise values at its eight corners side by side, so one 32-byte read serves a
// trilinear interpolation of the periodic noise volume.
//
// Value index = ((z * 32 + y) * 32 + x) * 8 + c; bit 0 of corner c selects the
// cell's upper x corner, bit 1 the upper y, bit 2 the upper z.

#include <cstdint>

struct ImprovedNoiseTable {
    static constexpr int kCells = 32;
    static constexpr int kValues = kCells * kCells * kCells * 8; // 262,144

    float values[kValues];
    std::uint8_t tail[32]; // zeroed before the fill

    static constexpr int Index(int x, int y, int z, int corner) {
        return ((z * kCells + y) * kCells + x) * 8 + corner;
    }
};

// The process-wide table; filled by a static initialiser before main runs.
const ImprovedNoiseTable& GetImprovedNoiseTable();

// The reference permutation of improved noise, held twice (512 entries).
const std::uint8_t* ImprovedNoisePerm();

// Improved (2002 reference) gradient noise at a point.
double ImprovedNoise(double x, double y, double z);

// Fills a table the way the start-up initialiser does (noise at half-unit steps,
// wrapped over 32 cells, scaled by 1.15).
void FillImprovedNoiseTable(ImprovedNoiseTable& table);
