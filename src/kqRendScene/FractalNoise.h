#pragma once
// FractalNoise: a sum of octaves of absolute 3D gradient noise (quintic fade, lattice
// gradients hashed through the 4096-entry random table).

#include "Core/Script/Math/TVector3.h"

#include <cstdint>

struct FractalNoise {
    static constexpr int kMaxOctaves = 16;

    std::int32_t octaves = 0;
    float amplitude[kMaxOctaves] = {};
    yq::TVector3<float> frequency[kMaxOctaves] = {};
    // Lattice periods per axis minus one (0: no tiling).
    std::uint32_t tileMask[3] = {};

    // Octave count limited to 0..16; amplitudes 1, gain, gain^2, ...; frequency vectors
    // (1, 1, 1) for octave 0, then each the previous times factor k mod 4 of (f1..f4).
    static void Setup(FractalNoise& noise, int octaves, float gain, float f1, float f2, float f3, float f4);
    // Sum over the octaves of |gradient noise (p scaled by the octave's frequency)| x amplitude.
    static float Sample(const yq::TVector3<float>& p, const FractalNoise& noise);
    // One octave: gradient noise in about [-1, 1].
    static float Gradient(const yq::TVector3<float>& p, const std::uint32_t* tileMask);
    // 2D gradient noise in about [-1, 1] at (u, v): quintic fade, lattice hashing through
    // the 4096-entry table, the four diagonal gradients; the first two tile masks apply
    // (null: no wrapping). A point that is not finite samples 0.
    static float Gradient2D(float u, float v, const std::uint32_t* tileMask);
};
