// The fractal-noise parameter sets of 4, 8 and 12 octaves: the values and the field
// layout they hold before the program's entry.

#include "kq_t/NoiseOctaveSets.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// Octave 0 (1, 1, 1, 1) with amplitude 1; every further octave (2.03, 1.93, 1.97,
// 2.05) with amplitude 0.5; the mode word 1; N zero words.
template <int N>
void ExpectStartValues(const NoiseOctaveSet<N>& p) {
    const float later[4] = {2.03f, 1.93f, 1.97f, 2.05f};
    for (int i = 0; i < N; ++i) {
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(p.frequencyScale[i][c], i == 0 ? 1.0f : later[c]) << N << " octave " << i << " axis " << c;
        EXPECT_EQ(p.amplitude[i], i == 0 ? 1.0f : 0.5f) << N << " octave " << i;
        EXPECT_EQ(p.reserved[i], 0) << N << " octave " << i;
    }
    EXPECT_EQ(p.mode, 1) << N;
    // Field order with no padding: N vectors of four floats, N amplitudes, the mode
    // word, N words.
    EXPECT_EQ(offsetof(NoiseOctaveSet<N>, amplitude), std::size_t(16 * N));
    EXPECT_EQ(offsetof(NoiseOctaveSet<N>, mode), std::size_t(20 * N));
    EXPECT_EQ(offsetof(NoiseOctaveSet<N>, reserved), std::size_t(20 * N + 4));
    EXPECT_EQ(sizeof(NoiseOctaveSet<N>), std::size_t(24 * N + 4));
}

TEST(NoiseOctaveSets, StartValuesAndLayout) {
    ExpectStartValues(GetNoiseOctaves4());
    ExpectStartValues(GetNoiseOctaves8());
    ExpectStartValues(GetNoiseOctaves12());
    EXPECT_EQ(NoiseOctaveSet<4>::kOctaves, 4);
    EXPECT_EQ(NoiseOctaveSet<12>::kOctaves, 12);
}

} // namespace
