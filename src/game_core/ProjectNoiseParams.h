#pragma once
// The fractal-noise parameter record that the project core sets up at process start:
// eight octaves of per-axis frequency multipliers and amplitudes, then a mode word and
// eight reserved words, in the layout of the foundation library's noise sets (196
// bytes, no padding). No operation reads it; it keeps the values the project core
// starts with.

#include "kq_t/NoiseOctaveSets.h"

using ProjectNoiseParams = NoiseOctaveSet<8>;

static_assert(sizeof(ProjectNoiseParams) == 196);

// The process-wide record, set before the entry function runs.
const ProjectNoiseParams& GetProjectNoiseParams();
