// XFile throughput: writing and reading a stream of mixed records, and the zstd
// round trip through XFile against the same calls made on raw zstd.

#include "Core/XFile.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <random>
#include <string>

namespace {

constexpr int kRecords = 100000;

// A record as messages and config maps carry them: a tag header, numbers, a text.
void WriteRecords(yq::XFile& f) {
    // Any change to the order or widths here must be mirrored in BM_XFileReadRecords, which takes
    // the fields back one by one with matching loads.
    for (int i = 0; i < kRecords; ++i) {
        f.SaveTypeVer(127, 1);
        f.Save(static_cast<uint32_t>(i));
        f.Save(static_cast<float>(i) * 0.5f);
        f.Save(static_cast<int64_t>(i) * 1000);
        // One record in 16 carries the long text, starting with record 0, so 6,250 of the 100,000
        // do; the rest carry a single character.
        f.SaveString(i % 16 == 0 ? "Windows/Main Window/SizeX" : "a");
    }
}

void BM_XFileWriteRecords(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        // A fresh file per iteration keeps the cost of growing from empty inside the measured
        // time.
        yq::XFile f;
        WriteRecords(f);
        bytes = f.Size();
        benchmark::DoNotOptimize(f.Data().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_XFileWriteRecords)->Unit(benchmark::kMillisecond);

void BM_XFileReadRecords(benchmark::State& state) {
    yq::XFile src;
    WriteRecords(src);
    std::string text;
    for (auto _ : state) {
        // Each pass reads to the end of the stream, so without this rewind the second iteration
        // would find no records left.
        src.SetReadPos(0);
        // Every loaded value feeds the sum, which keeps the compiler from dropping the reads.
        uint64_t sum = 0;
        for (int i = 0; i < kRecords; ++i) {
            sum += src.LoadTypeVer(127, 1);
            sum += src.LoadU32();
            sum += static_cast<uint64_t>(src.Load<float>());
            sum += src.LoadU64();
            src.LoadString(text);
            sum += text.size();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.Size()));
}
BENCHMARK(BM_XFileReadRecords)->Unit(benchmark::kMillisecond);

// Data that compresses like a stream of voxel or scene messages: runs and noise.
std::string SampleData() {
    std::string s;
    // The fixed seed gives both round-trip benchmarks identical input, so their speeds and ratios
    // can be compared.
    std::mt19937 gen(42);
    // The size is tested before a pass adds its 1 to 64 bytes, so the result is 4 MiB plus at most
    // 63 bytes.
    while (s.size() < (4u << 20)) {
        const int run = static_cast<int>(gen() % 64);
        const char c = static_cast<char>(gen() % 8);
        s.append(static_cast<size_t>(run), c);
        s.push_back(static_cast<char>(gen()));
    }
    return s;
}

void BM_XFileZstdRoundTrip(benchmark::State& state) {
    const yq::XFile src(SampleData());
    yq::XFile packed, unpacked;
    for (auto _ : state) {
        // Level 5 must stay equal to the level in BM_RawZstdRoundTrip, or the two stop measuring
        // the same work.
        src.Compress(packed, 5);
        packed.Decompress(unpacked, src.Size());
        benchmark::DoNotOptimize(unpacked.Data().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.Size()));
    state.counters["ratio"] = static_cast<double>(src.Size()) / static_cast<double>(packed.Size());
}
BENCHMARK(BM_XFileZstdRoundTrip)->Unit(benchmark::kMillisecond);

void BM_RawZstdRoundTrip(benchmark::State& state) {
    const std::string src = SampleData();
    std::string packed, unpacked;
    for (auto _ : state) {
        packed.resize(ZSTD_compressBound(src.size()));
        // The inner call runs first, while packed still has its worst-case size; the outer resize
        // then cuts it to the bytes written.
        packed.resize(ZSTD_compress(packed.data(), packed.size(), src.data(), src.size(), 5));
        const unsigned long long n = ZSTD_getFrameContentSize(packed.data(), packed.size());
        unpacked.resize(n);
        ZSTD_decompress(unpacked.data(), unpacked.size(), packed.data(), packed.size());
        benchmark::DoNotOptimize(unpacked.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
    state.counters["ratio"] = static_cast<double>(src.size()) / static_cast<double>(packed.size());
}
BENCHMARK(BM_RawZstdRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace
