// Writes the sample world's voxel file:
//   sampleworld_gen <output path> [--finest-sdp=<6..9>] [--noisy] [--quad-cells=<4..32>]
// Without options it is the shipped sample world; the options give the larger world
// that streaming tests send (see WorldOptions).
#include "SampleWorld.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    const char* self = argc > 0 ? argv[0] : "sampleworld_gen";
    yq::sampleworld::WorldOptions options;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        constexpr std::string_view kSdp = "--finest-sdp=";
        if (arg.substr(0, kSdp.size()) == kSdp) {
            options.finestSdp = std::atoi(argv[i] + kSdp.size());
        } else if (constexpr std::string_view kQuad = "--quad-cells="; arg.substr(0, kQuad.size()) == kQuad) {
            options.quadCells = std::atoi(argv[i] + kQuad.size());
        } else if (arg == "--noisy") {
            options.noisyTiles = true;
        } else if (!output && !arg.empty() && arg[0] != '-') {
            output = argv[i];
        } else {
            output = nullptr;
            break;
        }
    }
    if (!output) {
        std::fprintf(stderr, "usage: %s <output .yqvv> [--finest-sdp=<6..9>] [--noisy] [--quad-cells=<4..32>]\n", self);
        return 2;
    }
    const std::filesystem::path out(output);
    std::error_code ec;
    if (out.has_parent_path())
        std::filesystem::create_directories(out.parent_path(), ec);
    std::string error;
    if (!yq::sampleworld::WriteSampleWorld(out.string(), error, options)) {
        std::fprintf(stderr, "sampleworld_gen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
