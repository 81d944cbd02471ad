#include "game_core/ProjectNoiseParams.h"

namespace {

// Constant-initialised, so it holds its values before any dynamic initialiser runs.
constinit const ProjectNoiseParams gProjectNoiseParams = MakeNoiseOctaveSet<8>();

} // namespace

const ProjectNoiseParams& GetProjectNoiseParams() { return gProjectNoiseParams; }
