// Block codecs on a generated 2048 x 2048 RGBA8888 picture: MPix/s of each DXT1
// encoder and quality, of the ETC2 encoder at efforts 5 and 95 (on a 512 x 512
// crop: the wide search is slow by design), and DXT1 decoding against a memcpy of
// the decoded bytes (goal: within 3x).

#include "Core/Image/DXT1Codec.h"
#include "Core/Image/ETC2Codec.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Times the block codecs on one synthetic picture, built on first use and then shared. The
// benchmarks allocate their buffers before the loop, and the decoder's also compresses its input
// there, so that the codec call alone is timed. After the loop SetPixels turns the iterations into
// megapixels per second, which keeps the 512-pixel crop comparable with the full picture.
constexpr int kSize = 2048;

const std::vector<uint32_t>& Picture() {
    static const std::vector<uint32_t> px = [] {
        std::mt19937 rng(2);
        std::vector<uint32_t> p(size_t(kSize) * kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                // Red carries noise of 0 to 15 and may wrap near the right edge: x = 2047 with
                // noise 15 gives 255 + 15 = 270, masked to 14. The fixed seed repeats the same
                // noise in each run.
                const uint32_t r = uint32_t(x / 8 + rng() % 16) & 0xFF, g = uint32_t(y / 8) & 0xFF,
                               b = uint32_t((x ^ y) / 16) & 0xFF;
                p[size_t(y) * kSize + size_t(x)] = r | g << 8 | b << 16 | 0xFF000000u;
            }
        return p;
    }();
    return px;
}

void SetPixels(benchmark::State& state, int64_t pixels) {
    // kIsRate divides by the run's time, so this is called after the loop, once the iteration
    // count is final.
    state.counters["MPix/s"] =
        benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_DXT1Encode(benchmark::State& state) {
    const auto& px = Picture();
    // The first argument fills the low 32 bits, the second the high ones: {2, 1} becomes
    // 0x100000002.
    const uint64_t mode = uint64_t(state.range(0)) | uint64_t(state.range(1)) << 32;
    std::vector<uint64_t> blocks(size_t(kSize / 4) * (kSize / 4));
    for (auto _ : state) {
        yq::CompressDXT1Image(blocks, px, kSize, kSize, -1, mode);
        benchmark::DoNotOptimize(blocks.data());
    }
    SetPixels(state, int64_t(kSize) * kSize);
}
// Quick, partition search, quality Box / BoxLeastSquares / Cluster.
BENCHMARK(BM_DXT1Encode)->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({2, 1})->Args({2, 2})->Unit(benchmark::kMillisecond);

void BM_DXT1Decode(benchmark::State& state) {
    const auto& px = Picture();
    std::vector<uint64_t> blocks(size_t(kSize / 4) * (kSize / 4));
    yq::CompressDXT1Image(blocks, px, kSize, kSize, -1, 0);
    std::vector<uint8_t> out(size_t(kSize) * kSize * 4);
    for (auto _ : state) {
        yq::DecompressDXT1Image(blocks, kSize, kSize, out, size_t(kSize) * 4);
        benchmark::DoNotOptimize(out.data());
    }
    SetPixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_DXT1Decode)->Unit(benchmark::kMillisecond);

// Counts the same pixels as the decoder, so a decode at a third of this rate just meets the goal.
void BM_DecodedBytesMemcpy(benchmark::State& state) {
    std::vector<uint8_t> src(size_t(kSize) * kSize * 4, 1), out(src.size());
    for (auto _ : state) {
        std::memcpy(out.data(), src.data(), src.size());
        benchmark::DoNotOptimize(out.data());
    }
    SetPixels(state, int64_t(kSize) * kSize);
}
BENCHMARK(BM_DecodedBytesMemcpy)->Unit(benchmark::kMillisecond);

void BM_ETC2Encode(benchmark::State& state) {
    const auto& px = Picture();
    constexpr int kCrop = 512;
    std::vector<uint32_t> crop(size_t(kCrop) * kCrop);
    // Copied row by row, since source rows lie 2048 pixels apart and the crop's only 512.
    for (int y = 0; y < kCrop; ++y)
        std::memcpy(crop.data() + size_t(y) * kCrop, px.data() + size_t(y) * kSize, kCrop * 4);
    std::vector<uint8_t> blocks(size_t(kCrop / 4) * (kCrop / 4) * 8);
    for (auto _ : state) {
        yq::CompressETC2PunchThroughImage(kCrop, kCrop, crop, blocks, int(state.range(0)));
        benchmark::DoNotOptimize(blocks.data());
    }
    SetPixels(state, int64_t(kCrop) * kCrop);
}
BENCHMARK(BM_ETC2Encode)->Arg(5)->Arg(95)->Unit(benchmark::kMillisecond);

} // namespace
