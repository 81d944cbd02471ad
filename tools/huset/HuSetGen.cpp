// Writes the HU set file that ships with the program: the direction set generated
// from the fixed random table, as 65,536 little-endian 32-bit entries.
//
//   yq_huset_gen <output path>
#include "kq_t/tSampleAttr/HUSet.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

using YQ_SAMPLE_ATTR::_DirSetHelper;
using YQ_SAMPLE_ATTR::_HUSet;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    std::error_code ec;
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);

    _DirSetHelper helper;
    if (_HUSet::_Generate(helper, _HUSet::kPowMin, _HUSet::kPowMax, 0) != 0) {
        std::fprintf(stderr, "HU set generation failed\n");
        return 1;
    }
    _HUSet::_StoreSamples(helper);
    helper._Free();
    std::filesystem::remove(out, ec); // SaveToFile reports its own failures
    _HUSet::SaveToFile(out.c_str());
    if (std::filesystem::file_size(out, ec) != _HUSet::kFileSize) {
        std::fprintf(stderr, "HU set file %s was not written\n", out.c_str());
        return 1;
    }
    return 0;
}
