// Writes the sample world's voxel file: sampleworld_gen <output path>.
#include "SampleWorld.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output .yqvv>\n", argc > 0 ? argv[0] : "sampleworld_gen");
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    std::error_code ec;
    if (out.has_parent_path())
        std::filesystem::create_directories(out.parent_path(), ec);
    std::string error;
    if (!yq::sampleworld::WriteSampleWorld(out.string(), error)) {
        std::fprintf(stderr, "sampleworld_gen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
