#include "LogCapture.h"

#include "kq_t/tSampleAttr/HUSet.h"

#include <filesystem>
#include <unistd.h>

namespace lptest {

void EnsureHUSet() {
    using YQ_SAMPLE_ATTR::_HUSet;
    if (_HUSet::IsReady()) return;
    namespace fs = std::filesystem;
    fs::path path = fs::path(YQ_TEST_BINARY_DIR) / "bin" / "Data" / "Materials" / "Data" / "hu_set64k.dat";
    if (!fs::exists(path)) {
        // Generated into a folder of this run when the build has not staged the set.
        const fs::path dir = fs::temp_directory_path() / ("yq_lprobe_hu-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = dir / "hu_set64k.dat";
    }
    _HUSet::Init(path.c_str(), 0);
}

} // namespace lptest
