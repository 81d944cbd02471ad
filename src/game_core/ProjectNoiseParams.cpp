#include "game_core/ProjectNoiseParams.h"

namespace {

constexpr ProjectNoiseParams BuildParams() {
    ProjectNoiseParams p{};
    for (int i = 0; i < ProjectNoiseParams::kOctaves; ++i) {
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

// Constant-initialised, so it holds its values before any dynamic initialiser runs.
constinit const ProjectNoiseParams gProjectNoiseParams = BuildParams();

} // namespace

const ProjectNoiseParams& GetProjectNoiseParams() { return gProjectNoiseParams; }
