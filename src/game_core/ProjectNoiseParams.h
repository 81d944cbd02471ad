#pragma once
// The fractal-noise parameter record that the project core sets up at process start
// (eight octaves: per-axis frequency multipliers, amplitudes, then a mode word and
// eight reserved words). No operation reads it; it keeps the values the project core
// starts with, in the record's layout (196 bytes, no padding).

#include <cstdint>

struct ProjectNoiseParams {
    static constexpr int kOctaves = 8;

    // Octave 0 is (1, 1, 1, 1); every further octave multiplies the frequency per
    // axis by (2.03, 1.93, 1.97, 2.05), near 2 but not equal, so that the octaves'
    // lattices do not line up.
    float frequencyScale[kOctaves][4];
    // 1.0 for octave 0, 0.5 for every further one.
    float amplitude[kOctaves];
    std::int32_t mode;                // 1
    std::int32_t reserved[kOctaves];  // zeros
};

static_assert(sizeof(ProjectNoiseParams) == 196);

// The process-wide record, set before the entry function runs.
const ProjectNoiseParams& GetProjectNoiseParams();
