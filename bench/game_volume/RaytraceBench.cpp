// The ray tracer's hot paths: sky-only ray lists (the light probes) against the bare
// sky lookups they wrap, direction sets generated against loaded from their file, and
// a tone-mapped map with the local operator against one full-resolution blur.
#include "game_volume/yqRaytrace.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// The bitmap belongs to the caller, which empties it with InitBytes(0, 0) once its loop is done.
std::unique_ptr<_YQRaytrace> TracerWithSky(Bitmap& src) {
    auto rt = std::make_unique<_YQRaytrace>();
    const int w = 512, h = 256;
    src.InitBytes(w * 3, h, true, nullptr);
    // InitBytes is given the row in bytes (512 * 3 = 1,536), so the pixel layout has to be told
    // separately through these three fields.
    src.SetFlagField(Bitmap::kBytesPerPixelField, 3);
    src.SetFlagField(Bitmap::kComponentCountField, 3);
    src.SetFlagField(Bitmap::kComponentFormatField, Bitmap::kFormatImported8);
    // The cast keeps the product modulo 256, so i = 9 gives 279 - 256 = 23. As 31 is odd, every
    // run of 256 bytes holds each value once.
    for (int i = 0; i < w * 3 * h; ++i) src.Bytes()[i] = std::uint8_t(i * 31);
    rt->sky.GenHDRPyramid(10.0f, 3.0f, w, h, &src, 1, 1.0f, 2.2f, 100.0f);
    return rt;
}

std::vector<RaytraceRecord> Rays() {
    std::vector<RaytraceRecord> rays(1024);
    for (int i = 0; i < 1024; ++i) {
        // The height i / 512 - 1 runs from -1 to just under 1, which stays in the domain of asin
        // and spreads the rays evenly over the sphere's area. Ray 0 points straight down and ray
        // 512 is level. The three components below always form a unit vector.
        const float a = float(i) * 0.61f, b = std::asin(float(i) / 512.0f - 1.0f);
        RaytraceRay& r = rays[std::size_t(i)].in;
        r.direction[0] = std::cos(a) * std::cos(b);
        r.direction[1] = std::sin(b);
        r.direction[2] = std::sin(a) * std::cos(b);
        r.endDistance = 327680.0f;
    }
    return rays;
}

void BM_SkyOnlyRayList1024(benchmark::State& state) {
    Bitmap src;
    auto rt = TracerWithSky(src);
    const std::vector<RaytraceRecord> given = Rays();
    std::vector<RaytraceRecord> rays = given;
    RaytraceSettings s;
    s.skyOnly = 1;
    for (auto _ : state) {
        // Raytrace gets the records writable, so each iteration starts again from the given ones.
        // The copy is timed, but BM_SkyLookupLoop1024 makes the same copy, which keeps the two
        // comparable.
        rays = given;
        benchmark::DoNotOptimize(rt->Raytrace(rays.data(), 1024, &s));
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    src.InitBytes(0, 0, true, nullptr);
}
BENCHMARK(BM_SkyOnlyRayList1024);

void BM_SkyLookupLoop1024(benchmark::State& state) {
    Bitmap src;
    auto rt = TracerWithSky(src);
    const std::vector<RaytraceRecord> given = Rays();
    std::vector<RaytraceRecord> rays = given;
    for (auto _ : state) {
        rays = given;
        for (RaytraceRecord& r : rays) {
            float c[3];
            // Looks up the same directions as the ray list, without going through Raytrace, and
            // stores the colour in the same record field.
            rt->sky.Radiance(r.in.direction, 0, c);
            std::memcpy(r.out.colour, c, sizeof c);
        }
        benchmark::DoNotOptimize(rays.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    src.InitBytes(0, 0, true, nullptr);
}
BENCHMARK(BM_SkyLookupLoop1024);

void DirectionSet(benchmark::State& state, bool warm) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "yq_raytrace_bench";
    std::filesystem::create_directories(folder);
    auto rt = std::make_unique<_YQRaytrace>();
    static constexpr float kNone[3] = {0, 0, 0};
    const std::string f = folder.string();
    // These arguments must match those of _BuildDirectionSet below, or the cold run would remove a
    // different file from the one the build uses.
    const std::string file = _YQRaytrace::SampleFileName(f.c_str(), 250, 1, 20, kNone);
    for (auto _ : state) {
        // Removing a file that does not exist is no error, so the first cold iteration passes too.
        // The warm run leaves the file in place, so iterations after the first find it there.
        if (!warm) std::filesystem::remove(file);
        RaytraceDirSet set;
        benchmark::DoNotOptimize(rt->_BuildDirectionSet(set, 250, 1, 20, f.c_str(), false, nullptr, kNone, 1.0f));
    }
    // Leaves no file behind, so the next run, cold or warm, starts with an empty folder.
    std::filesystem::remove_all(folder);
}
void BM_DirectionSetGeneratedCold(benchmark::State& state) { DirectionSet(state, false); }
void BM_DirectionSetLoadedWarm(benchmark::State& state) { DirectionSet(state, true); }
BENCHMARK(BM_DirectionSetGeneratedCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectionSetLoadedWarm)->Unit(benchmark::kMillisecond);

std::unique_ptr<_YQRaytrace> TracerWithMap() {
    auto rt = std::make_unique<_YQRaytrace>();
    rt->targetMap.Init(1024, 1024, true, nullptr);
    // Values run from 0 to 96 / 30 = 3.2, so the map holds colours above 1 for the tone mapping to
    // bring down. For example, x = 10, y = 2, c = 1 gives 101 % 97 = 4, stored as about 0.13.
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x)
            for (int c = 0; c < 3; ++c)
                rt->targetMap.At(x, y).c[c] = HalfFromFloat(float((x * 7 + y * 13 + c * 5) % 97) / 30.0f);
    return rt;
}

void BM_SaveMapLocalOperator1024(benchmark::State& state) {
    auto rt = TracerWithMap();
    rt->toneMap.op = 4;
    for (auto _ : state) benchmark::DoNotOptimize(rt->SaveMap(0, 0, 0, 1023, 1023));
    rt->Reset();
}
BENCHMARK(BM_SaveMapLocalOperator1024)->Unit(benchmark::kMillisecond);

// The widest pass of the operator (radius 0.4 of the width) at stride 1.
void BM_BlurStride1Widest1024(benchmark::State& state) {
    auto rt = TracerWithMap();
    // The blur is called directly, with no SaveMap before it, so its work map has to be given the
    // target map's size here.
    rt->hdrWork.Init(1024, 1024, true, nullptr);
    // 0.4 of 1,024 is 409.6, cut to a radius of 409.
    for (auto _ : state) benchmark::DoNotOptimize(rt->_BlurHdr(1, 409, 0, 0, 1023, 1023));
    rt->Reset();
}
BENCHMARK(BM_BlurStride1Widest1024)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
