/*
 * Times Crc32::Update and zlib's crc32 over one shared block of pseudo-random bytes. Both
 * benchmarks fetch the block before their timed loop, so filling it on first use is not measured,
 * and each iteration computes a complete checksum from zero.
 */
#include "kq_t/Crc32.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

// CRC-32 over 64 MiB against zlib's crc32 on the same buffer; compare the two
// rates (bytes_per_second) for the ratio.
namespace {

const std::vector<std::uint8_t>& Buffer() {
    static const std::vector<std::uint8_t> buf = [] {
        std::vector<std::uint8_t> b(64u << 20);
        // The fixed non-zero start makes the data the same in each run; from zero, xorshift would
        // yield only zeros.
        std::uint32_t x = 2463534242u;
        for (auto& v : b) {
            x ^= x << 13; x ^= x >> 17; x ^= x << 5;
            v = std::uint8_t(x);
        }
        return b;
    }();
    return buf;
}

void BM_Crc32_Kq(benchmark::State& state) {
    const auto& b = Buffer();
    for (auto _ : state) {
        // Reset per iteration, because Update takes the running value and would otherwise continue
        // the previous checksum.
        std::uint32_t v = 0;
        Crc32::Update(v, b.data(), b.size());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(b.size()));
}
BENCHMARK(BM_Crc32_Kq)->Unit(benchmark::kMillisecond);

void BM_Crc32_Zlib(benchmark::State& state) {
    const auto& b = Buffer();
    for (auto _ : state) {
        auto v = crc32(0, b.data(), uInt(b.size()));
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(b.size()));
}
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);

} // namespace
