// Light probes: inner shells of a 7-probe from the filter tables against a direct
// weighted sum over every outer sample with the same kernel; building every table
// once; dithering an image to 5:6:5 against plain truncation.
#include "kqRendScene/ColourPalettes.h"
#include "kqRendScene/LProbeSamples.h"

#include "kq_t/tSampleAttr/HUSet.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Callers run this before their timed loops, so loading the set is not measured. Once the set is
// ready, further calls return at once, which lets several benchmarks in one process share it.
void EnsureHUSet() {
    using YQ_SAMPLE_ATTR::_HUSet;
    if (_HUSet::IsReady()) return;
    namespace fs = std::filesystem;
    // The link names the running executable, so the data folder is looked up beside the binary and
    // not in the working directory. This path exists on Linux only.
    fs::path path = fs::read_symlink("/proc/self/exe").parent_path() / "Data" / "Materials" / "Data" / "hu_set64k.dat";
    // The process id in the fallback name keeps benchmark processes running at the same time from
    // using the same file.
    if (!fs::exists(path)) path = fs::temp_directory_path() / ("yq_bench_hu-" + std::to_string(::getpid()) + ".dat");
    _HUSet::Init(path.c_str(), 0);
}

std::vector<std::uint32_t> Probe7() {
    // 343 is 7 * 7 * 7, one sample per element of the cube. The periods 7, 11 and 13 share no
    // factor, so the colour triple would first repeat after 1001 samples and all 343 inputs differ
    // before encoding.
    std::vector<std::uint32_t> s(343);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = EncodeLProbeSample({float(i % 7) / 7, float(i % 11) / 11, float(i % 13) / 13, 0});
    return s;
}

void BM_InnerShells7Tables(benchmark::State& state) {
    EnsureHUSet();
    // The weights are built here, ahead of the loop, so that only the reconstruction is timed.
    LProbeSampleWeights().Init();
    const std::vector<std::uint32_t> base = Probe7();
    std::vector<std::uint32_t> s = base;
    for (auto _ : state) {
        ReconstructSpecSubprobes7(s.data(), false, 1, false);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_InnerShells7Tables);

// The same gaussian on each element's tangent plane, but over every sample of the
// outer shell instead of the tabled neighbours.
void BM_InnerShells7Direct(benchmark::State& state) {
    // A kernel of radius 8 has 2 * 8 + 1 = 17 entries along each axis.
    std::vector<float> kernel(17 * 17 * 17);
    GaussianKernel3D(kernel.data(), 8, false);
    const std::vector<std::uint32_t> base = Probe7();
    std::vector<std::uint32_t> s = base;
    struct Outer {
        int index;
        double dir[3];
    };
    std::vector<Outer> outer;
    // Collects the outer elements once, each with its index in the x + 7y + 49z layout and its
    // direction from the cube's centre at 3.5. An element at x = 0 has the x direction 0.5 - 3.5 =
    // -3.
    ForEachShellElement(7, 7, [&](int x, int y, int z) {
        outer.push_back({x + 7 * y + 49 * z, {x + 0.5 - 3.5, y + 0.5 - 3.5, z + 0.5 - 3.5}});
    });
    for (auto _ : state) {
        // Both inner shells read only outer samples and write only their own, so their order does
        // not matter and each iteration works from the same input.
        for (int shell : {5, 3}) {
            ForEachShellElement(7, shell, [&](int x, int y, int z) {
                const double ce[3] = {x + 0.5, y + 0.5, z + 0.5};
                double n[3] = {ce[0] - 3.5, ce[1] - 3.5, ce[2] - 3.5};
                // The distance from the cube's centre serves twice: it normalises n, and it is the
                // distance of the tangent plane. Shells 5 and 3 do not contain the centre element,
                // so it is never zero.
                const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                for (double& v : n) v /= len;
                double sum[4] = {}, wsum = 0;
                for (const Outer& o : outer) {
                    const double denom = o.dir[0] * n[0] + o.dir[1] * n[1] + o.dir[2] * n[2];
                    // Directions that run parallel to the tangent plane or point away from it
                    // never meet it, and the division below would give a huge or negative t.
                    if (denom <= 1e-12) continue;
                    // Scales the outer direction so that it ends on the tangent plane. For element
                    // (1, 3, 3), n is (-1, 0, 0) and len is 2; the outer direction (-3, 1, 0)
                    // gives denom 3 and t = 2/3, so it lands at (-2, 0.667, 0), which is 0.667
                    // from the element in y.
                    const double t = len / denom;
                    float u[3];
                    // Offsets of -2.5 to 2.5 map to 0 to 1, with the element itself at 0.5. The
                    // offset 0.667 becomes 0.633.
                    for (int i = 0; i < 3; ++i) u[i] = float((3.5 + o.dir[i] * t - ce[i]) / 2.5 * 0.5 + 0.5);
                    const float w = SampleKernelLUT(kernel.data(), u[0], u[1], u[2]);
                    if (w <= 0) continue;
                    const LProbeColor c = DecodeLProbeSample(s[std::size_t(o.index)]);
                    sum[0] += w * c.r;
                    sum[1] += w * c.g;
                    sum[2] += w * c.b;
                    sum[3] += w * c.a;
                    wsum += w;
                }
                // Dividing by the weight sum keeps the brightness independent of how many samples
                // contributed. With no contribution the old sample stays, which also avoids a
                // division by zero.
                if (wsum > 0)
                    s[std::size_t(x + 7 * y + 49 * z)] = EncodeLProbeSample(
                        {float(sum[0] / wsum), float(sum[1] / wsum), float(sum[2] / wsum), float(sum[3] / wsum)});
            });
        }
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_InnerShells7Direct);

void BM_BuildAllTables(benchmark::State& state) {
    EnsureHUSet();
    for (auto _ : state) {
        // A new object per iteration makes Init start from nothing each time; its allocation and
        // release are part of the measured time.
        auto w = std::make_unique<_LProbeSampleWeights>();
        w->Init();
        benchmark::DoNotOptimize(w->Lut9());
    }
}
BENCHMARK(BM_BuildAllTables)->Unit(benchmark::kMillisecond);

std::vector<Colour3f> Image1024() {
    std::vector<Colour3f> img(1024 * 1024);
    // Red ramps along a row, green ramps down the rows, and blue runs through the row in steps of
    // 7. All values stay below 1.
    for (std::size_t i = 0; i < img.size(); ++i)
        img[i] = {float(i % 1024) / 1024, float(i / 1024) / 1024, float((i * 7) % 1024) / 1024};
    return img;
}

void BM_Dither565(benchmark::State& state) {
    const std::vector<Colour3f> img = Image1024();
    std::vector<std::uint16_t> out(img.size());
    Dither565Quantiser q;
    for (auto _ : state) {
        for (std::size_t i = 0; i < img.size(); ++i) out[i] = q.Quantise(img[i], 0);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Dither565)->Unit(benchmark::kMillisecond);

void BM_Truncate565(benchmark::State& state) {
    const std::vector<Colour3f> img = Image1024();
    std::vector<std::uint16_t> out(img.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < img.size(); ++i) {
            const Colour3f& c = img[i];
            // Red takes the low 5 bits, green the next 6 and blue the top 5. A grey of 0.5 gives
            // 15, 31 and 15, packed as 15 + 992 + 30720 = 31727. Inputs below 1 cannot spill into
            // the neighbouring field.
            out[i] = std::uint16_t(std::uint32_t(c[0] * 31) | std::uint32_t(c[1] * 63) << 5 | std::uint32_t(c[2] * 31) << 11);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Truncate565)->Unit(benchmark::kMillisecond);

} // namespace
