// Nearest-sample search of the HU direction set, per call, for the subset sizes the
// renderer maps (2^10 .. 2^14) and the full set.
#include "kq_t/tSampleAttr/HUSet.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using YQ_SAMPLE_ATTR::_HUSet;
using YQ_SAMPLE_ATTR::Vec3f;

bool EnsureSet() {
    if (_HUSet::IsReady()) return true;
    // The set the build stages beside the programs, else a generated one in /tmp.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    std::string path = (exe.parent_path() / "Data/Materials/Data/hu_set64k.dat").string();
    if (!std::filesystem::exists(path)) path = (std::filesystem::temp_directory_path() / "yq_hu_bench.dat").string();
    return _HUSet::Init(path.c_str(), 0) == 0;
}

std::vector<Vec3f> Queries() {
    std::mt19937 rng(42);
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::vector<Vec3f> q(4096);
    for (auto& v : q) {
        float x = n(rng), y = n(rng), z = n(rng);
        const float l = std::sqrt(x * x + y * y + z * z);
        v = Vec3f(x / l, y / l, z / l);
    }
    return q;
}

void BM_FindClosestSample(benchmark::State& state) {
    if (!EnsureSet()) {
        state.SkipWithError("HU set not ready");
        return;
    }
    const int p = int(state.range(0));
    const std::vector<Vec3f> q = Queries();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(_HUSet::FindClosestSample(q[i], p));
        i = (i + 1) & 4095;
    }
}
BENCHMARK(BM_FindClosestSample)->Arg(10)->Arg(13)->Arg(14)->Arg(16);

} // namespace
