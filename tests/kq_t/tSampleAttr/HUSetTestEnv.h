#pragma once
// Makes the HU set ready once for this test binary: from the file the build stages
// beside the programs when it is there, else generated into a temporary folder.
#include "kq_t/tSampleAttr/HUSet.h"

#include <filesystem>
#include <unistd.h>
#include <string>

namespace hutest {

inline std::string StagedSetPath() {
    // Joined as a path: g++ 12 misreads the inlined string concatenation as reading past
    // the literal (-Warray-bounds) in some including units.
    return (std::filesystem::path(YQ_TEST_BINARY_DIR) / "bin" / "Data" / "Materials" / "Data" / "hu_set64k.dat")
        .string();
}

inline void EnsureReady() {
    using YQ_SAMPLE_ATTR::_HUSet;
    if (_HUSet::IsReady()) return;
    std::string path = StagedSetPath();
    if (!std::filesystem::exists(path)) {
        const auto dir = std::filesystem::temp_directory_path() / ("yq_hu_tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        path = (dir / "hu_set64k.dat").string();
    }
    _HUSet::Init(path.c_str(), 0);
}

} // namespace hutest
