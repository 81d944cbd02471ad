// Pixel-format conversion against a plain copy of the destination bytes, vector
// against scalar paths, and the bilinear transform against the nearest identity copy.
#include "Core/Image/PixelConvert.h"
#include "Core/Image/PixelTransform.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using yq::PixelFormat;
constexpr uint32_t kSide = 1024;

// The fixed seed gives the same bytes on every run, so the vector and scalar variants of a
// conversion read identical input.
std::vector<uint8_t> Noise(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(5);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// Rows are packed without padding: an RGBA8888 row is 4096 bytes and an RGB565 row 2048. Both
// buffers are filled before timing starts.
void Convert(benchmark::State& state, PixelFormat dst, uint32_t dstBytes, PixelFormat src, uint32_t srcBytes,
             bool vector) {
    const auto in = Noise(size_t(kSide) * kSide * srcBytes);
    std::vector<uint8_t> out(size_t(kSide) * kSide * dstBytes);
    // The switch is not tied to any object and outlasts this call, so it is turned back on after
    // the loop; otherwise a scalar run would slow the benchmarks that follow.
    yq::pixelconvertdetail::SetVectorPathsEnabled(vector);
    for (auto _ : state) {
        yq::ConvertPixelFormat(out.data(), dst, kSide * dstBytes, 0, in.data(), src, kSide * srcBytes, 0,
                               kSide * srcBytes, kSide, 1);
        benchmark::DoNotOptimize(out.data());
    }
    yq::pixelconvertdetail::SetVectorPathsEnabled(true);
    // Counts destination bytes, to match BM_MemcpyDestination: RGBA8888 to RGB565 reads 4 MiB but
    // counts 2 MiB. The cast comes first so the product is formed in 64 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * dstBytes);
}

// The argument is bytes per pixel, so 2, 3 and 4 copy 2, 3 and 4 MiB, the baselines for RGB565,
// RGB888 and RGBA8888 output.
void BM_MemcpyDestination(benchmark::State& state) {
    const uint32_t bytes = uint32_t(state.range(0));
    const auto in = Noise(size_t(kSide) * kSide * bytes);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_MemcpyDestination)->Arg(2)->Arg(3)->Arg(4);

BENCHMARK_CAPTURE(Convert, RGBA8888_to_RGB565_vector, PixelFormat::RGB565, 2, PixelFormat::RGBA8888, 4, true);
BENCHMARK_CAPTURE(Convert, RGBA8888_to_RGB565_scalar, PixelFormat::RGB565, 2, PixelFormat::RGBA8888, 4, false);
BENCHMARK_CAPTURE(Convert, RGB565_to_RGBA8888_vector, PixelFormat::RGBA8888, 4, PixelFormat::RGB565, 2, true);
BENCHMARK_CAPTURE(Convert, RGB565_to_RGBA8888_scalar, PixelFormat::RGBA8888, 4, PixelFormat::RGB565, 2, false);
BENCHMARK_CAPTURE(Convert, RGBA8888_to_RGB888, PixelFormat::RGB888, 3, PixelFormat::RGBA8888, 4, true);

// Source and destination are both 2048 by 2048 at 4 bytes a pixel, 16 MiB each. Only the filter
// differs between the two captures, so their gap is the cost of bilinear filtering over the
// nearest path.
void Transform(benchmark::State& state, yq::PixelFilter filter) {
    constexpr int32_t side = 2048;
    const auto in = Noise(size_t(side) * side * 4);
    std::vector<uint8_t> out(in.size());
    const yq::TMatrix3<float> identity;
    for (auto _ : state) {
        yq::TransformPixels2D(out.data(), side, side, side * 4, in.data(), side, side, side * 4, PixelFormat::RGBA8888,
                              identity, yq::PixelAddressMode::Clamp, filter);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK_CAPTURE(Transform, RGBA8888_2048_bilinear, yq::PixelFilter::Bilinear);
BENCHMARK_CAPTURE(Transform, RGBA8888_2048_nearest_identity, yq::PixelFilter::Nearest);

} // namespace
