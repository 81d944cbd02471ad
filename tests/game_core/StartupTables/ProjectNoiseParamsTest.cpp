// The project core's start-up noise parameter record: its layout and the values it
// holds before the program's entry.

#include "game_core/ProjectNoiseParams.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

TEST(ProjectNoiseParams, LayoutIsTheRecordsFieldOrder) {
    EXPECT_EQ(offsetof(ProjectNoiseParams, frequencyScale), 0u);
    EXPECT_EQ(offsetof(ProjectNoiseParams, amplitude), 128u);
    EXPECT_EQ(offsetof(ProjectNoiseParams, mode), 160u);
    EXPECT_EQ(offsetof(ProjectNoiseParams, reserved), 164u);
    EXPECT_EQ(sizeof(ProjectNoiseParams), 196u);
}

TEST(ProjectNoiseParams, StartUpValues) {
    const ProjectNoiseParams& p = GetProjectNoiseParams();
    for (int c = 0; c < 4; ++c) EXPECT_EQ(p.frequencyScale[0][c], 1.0f) << c;
    EXPECT_EQ(p.amplitude[0], 1.0f);
    for (int i = 1; i < ProjectNoiseParams::kOctaves; ++i) {
        EXPECT_EQ(p.frequencyScale[i][0], 2.03f) << i;
        EXPECT_EQ(p.frequencyScale[i][1], 1.93f) << i;
        EXPECT_EQ(p.frequencyScale[i][2], 1.97f) << i;
        EXPECT_EQ(p.frequencyScale[i][3], 2.05f) << i;
        EXPECT_EQ(p.amplitude[i], 0.5f) << i;
    }
    EXPECT_EQ(p.mode, 1);
    // The tail is 32 zero bytes.
    const unsigned char zeros[32] = {};
    EXPECT_EQ(std::memcmp(p.reserved, zeros, sizeof zeros), 0);
}

} // namespace
