#pragma once
// The fixed table of pseudo-random numbers of the voxel engine and what is built on it.
//
// TableRandomValues: 4096 single-precision values in (0, 1), each a number with five
// decimals; constant data from the start of the process. TableRandom reads it through
// 16 independent cursors. The random unit-vector table is filled once from the same
// values and is what the direction-set generator starts from, so every build that
// shares this table generates the same direction set.

#include "Core/Script/Math/TVector3.h"

#include <array>
#include <cstdint>

extern const std::array<float, 4096> TableRandomValues;

// The next value of cursor (cursor mod 16): the cursor advances by one (mod 4096) and
// the entry at its new position is returned. A non-negative seed instead sets the
// cursor to seed mod 4096 and returns that entry.
float TableRandom(int cursor, int seed = -1);

// Entry (index mod 4096) of the table of 4096 random unit vectors.
yq::TVector3<float> RandomUnitVector(std::uint32_t index);
// The unit vector at the process-wide cursor, which then advances (the first call
// gives vector 0).
yq::TVector3<float> NextUnitVector();

// Gradient noise hashed through the table's bit patterns (quintic fade). Wrap masks
// (per axis, a period minus one; null for none) make the noise tile. Zero at every
// lattice point.
float GradientNoise2(float x, float y, const std::uint32_t* wrapMasks = nullptr);
float GradientNoise3(float x, float y, float z, const std::uint32_t* wrapMasks = nullptr);

struct FractalNoiseParams {
    static constexpr int kMaxOctaves = 16;
    float amplitude[kMaxOctaves] = {};
    float frequency[kMaxOctaves][4] = {};
    std::int32_t octaves = 0;
    // x, y, z; an x mask of 0 turns wrapping off.
    std::uint32_t wrapMask[3] = {};
    float lastValue[kMaxOctaves] = {};
};

// Octave count clamped to 0..16; amplitudes 1, a, a^2...; frequencies start at 1 and
// multiply by F1, F2, F3, F0, F1... per octave.
void BuildFractalNoiseParams(FractalNoiseParams& params, int octaves, float a, float f0, float f1, float f2, float f3);
// Sum of |octave noise x amplitude|; each octave's value is kept in lastValue.
float FractalNoise3(const yq::TVector3<float>& p, FractalNoiseParams& params);
