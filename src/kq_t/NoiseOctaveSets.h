#pragma once
// The fractal-noise parameter sets the process starts with: per-octave frequency
// multipliers and amplitudes for sums of improved noise over 4, 8 or 12 octaves. The
// legacy colour kernels take theirs from here; the project core keeps one more set of
// eight octaves in the same layout (game_core/ProjectNoiseParams.h).

#include <cstdint>

template <int N>
struct NoiseOctaveSet {
    static constexpr int kOctaves = N;

    // Octave 0 is (1, 1, 1, 1); every further octave multiplies the frequency per axis
    // by (2.03, 1.93, 1.97, 2.05), near 2 but not equal, so that the octaves' lattices
    // do not line up.
    float frequencyScale[N][4];
    // 1.0 for octave 0, 0.5 for every further one.
    float amplitude[N];
    std::int32_t mode;        // 1
    std::int32_t reserved[N]; // zeros
};

template <int N>
constexpr NoiseOctaveSet<N> MakeNoiseOctaveSet() {
    NoiseOctaveSet<N> p{};
    for (int i = 0; i < N; ++i) {
        const bool first = i == 0;
        p.frequencyScale[i][0] = first ? 1.0f : 2.03f;
        p.frequencyScale[i][1] = first ? 1.0f : 1.93f;
        p.frequencyScale[i][2] = first ? 1.0f : 1.97f;
        p.frequencyScale[i][3] = first ? 1.0f : 2.05f;
        p.amplitude[i] = first ? 1.0f : 0.5f;
        p.reserved[i] = 0;
    }
    p.mode = 1;
    return p;
}

// The process-wide sets, holding their values before any dynamic initialiser runs.
const NoiseOctaveSet<4>& GetNoiseOctaves4();
const NoiseOctaveSet<8>& GetNoiseOctaves8();
const NoiseOctaveSet<12>& GetNoiseOctaves12();
