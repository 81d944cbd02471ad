// Image loading and writing against bare stb_image / stb_image_write on the same
// bytes (goal: within 1.1x), and a DDS with a full mip chain against reading the
// file into memory (goal: within 1.2x, since levels point into the buffer).

#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <random>

namespace {

// Pairs each image operation with a bare counterpart on equal input: loading and PNG writing with
// stb, the DDS load with a plain file read. Append is the callback through which stb's writers
// hand over their output piece by piece, so it adds to the vector and never replaces what is
// there. Inputs are prepared before the timed loops, while results are made and released inside
// them, so both sides pay for their allocations.
void Append(void* ctx, void* data, int size) {
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A 512 x 512 RGB picture with smooth content and some noise, as photos have.
std::vector<uint8_t> Pixels() {
    // Seeded anew on each call, so the load and save benchmarks see the same picture. The third
    // channel can pass 255 and wraps: (511 + 511 * 2) / 4 + 7 = 390 is stored as 134.
    std::mt19937 rng(1);
    std::vector<uint8_t> px(512 * 512 * 3);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            for (int c = 0; c < 3; ++c)
                px[size_t((y * 512 + x) * 3 + c)] = uint8_t((x + y * c) / 4 + rng() % 8);
    return px;
}

// The first call encodes both formats, whichever is asked for; later calls return the kept bytes.
// Callers fetch them before their loop, so the encoding is not timed.
const std::vector<uint8_t>& Encoded(bool jpeg) {
    static const std::vector<uint8_t> png = [] {
        std::vector<uint8_t> out;
        const auto px = Pixels();
        stbi_write_png_to_func(Append, &out, 512, 512, 3, px.data(), 512 * 3);
        return out;
    }();
    static const std::vector<uint8_t> jpg = [] {
        std::vector<uint8_t> out;
        const auto px = Pixels();
        stbi_write_jpg_to_func(Append, &out, 512, 512, 3, px.data(), 90);
        return out;
    }();
    return jpeg ? jpg : png;
}

void BM_ImageLoad(benchmark::State& state) {
    const auto& bytes = Encoded(state.range(0) != 0);
    for (auto _ : state) {
        yq::Image img(bytes.data(), uint32_t(bytes.size()), 0);
        benchmark::DoNotOptimize(img.data.data());
    }
    state.SetLabel(state.range(0) ? "JPEG" : "PNG");
}
BENCHMARK(BM_ImageLoad)->Arg(0)->Arg(1);

void BM_StbLoad(benchmark::State& state) {
    const auto& bytes = Encoded(state.range(0) != 0);
    for (auto _ : state) {
        int w = 0, h = 0, c = 0;
        // The flip is part of the measured work. The setting belongs to the thread and outlasts
        // the call, so it is switched off again before anything else loads through stb here.
        stbi_set_flip_vertically_on_load_thread(1);
        uint8_t* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &c, 0);
        stbi_set_flip_vertically_on_load_thread(0);
        benchmark::DoNotOptimize(px);
        stbi_image_free(px);
    }
    state.SetLabel(state.range(0) ? "JPEG" : "PNG");
}
BENCHMARK(BM_StbLoad)->Arg(0)->Arg(1);

// Owns a temporary file for the length of one benchmark: written on construction, removed on
// destruction, so it must outlive the loop that reads it.
struct DdsFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() / "yq_bench_mips.dds";
    DdsFile() {
        // 1024 x 1024 DXT1 with all 11 levels.
        std::vector<uint8_t> b(128, 0);
        // Stores the value low byte first whatever the host's order: 1024 becomes 00 04 00 00.
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        std::memcpy(b.data(), "DDS ", 4);
        put(8, 0x20000);
        put(12, 1024);
        put(16, 1024);
        put(28, 11);
        put(80, 4);
        std::memcpy(b.data() + 84, "DXT1", 4);
        size_t total = 0;
        // Each 4 x 4 block takes 8 bytes, and levels below 4 pixels still need a whole block: 1024
        // gives 256 * 256 * 8 = 524288 bytes, 2 and 1 give 8 each. The sum is 699064; halving 1
        // yields 0 and ends the loop.
        for (uint32_t s = 1024; s >= 1; s /= 2)
            total += 8 * std::max(1u, s / 4) * std::max(1u, s / 4);
        b.resize(128 + total, 0x5A);
        yq::FileStream::WriteBinaryFile(yq::FilePath(path), b.data(), b.size());
    }
    ~DdsFile() { std::filesystem::remove(path); }
};

void BM_ImageLoadDdsMips(benchmark::State& state) {
    DdsFile file;
    const yq::FilePath path(file.path);
    for (auto _ : state) {
        yq::Image img(path);
        benchmark::DoNotOptimize(img.mips.data());
    }
}
BENCHMARK(BM_ImageLoadDdsMips);

void BM_ReadFileIntoMemory(benchmark::State& state) {
    DdsFile file;
    const yq::FilePath path(file.path);
    for (auto _ : state) {
        // A new vector each round, so that the buffer's allocation counts here too.
        std::vector<uint8_t> bytes;
        yq::FileStream::ReadBinaryFile(path, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_ReadFileIntoMemory);

void BM_ImageSavePng(benchmark::State& state) {
    const auto px = Pixels();
    // Built once outside the loop, leaving only the PNG encoding and its output buffer to be
    // timed.
    yq::Image img({512, 512}, px.data(), uint32_t(px.size()), yq::PixelFormat::RGB888);
    for (auto _ : state) {
        std::vector<uint8_t> out;
        img.SaveAsPNG(0, 0, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ImageSavePng);

void BM_StbWritePng(benchmark::State& state) {
    const auto px = Pixels();
    for (auto _ : state) {
        std::vector<uint8_t> out;
        stbi_write_png_to_func(Append, &out, 512, 512, 3, px.data(), 512 * 3);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StbWritePng);

} // namespace
