// Voxel scene files: loading a generated scene of about 100 MB decoded with zstd and
// with LZMA blocks against decoding the same blocks with bare zstd/LZMA calls on the
// same number of threads; export throughput; random voxel reads through LayerLod.

#include "Core/Thread/ThreadPool.h"
#include "Database/LayerManager.h"
#include "Database/Private/DbFile.h"
#include "Database/Private/ImportExport/KqEncExporter.h"
#include "Database/Private/ImportExport/KqEncVSceneImporter.h"
#include "Database/Private/ImportExport/LongPoolTasks.h"
#include "Database/Private/ImportExport/LzmaCodec.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

namespace {

using namespace yq::database;

constexpr int kThreads = 4;

// About bts x 64 bytes of BT data, half of it noisy, in one 8-bit layer.
std::unique_ptr<LayerManager> MakeScene(int bts) {
    auto m = LayerManager::CreateInMemory(13);
    Layer* l = m->GetLayer(std::int32_t(m->AddLayer()));
    l->name = "material";
    l->SetKind(12, true); // 4 bits per voxel
    l->paramB = 4;
    l->AddLod(3, 13);
    std::mt19937 rng(1);
    BtRef h = l->GetBt(0, {0, 0, 0});
    for (int i = 0; i < bts; ++i) {
        h.MoveTo({i % 128, (i / 128) % 128, i / 16384});
        std::uint8_t* d = h.GetWriteData();
        for (int k = 0; k < 64; ++k) d[k] = std::uint8_t(k < 32 ? rng() % 4 : i);
    }
    return m;
}

// Named by process, so that two runs at once (two trees compared in turn) don't write
// over each other's file.
std::string ScenePath(std::uint32_t encoding) {
    return (std::filesystem::temp_directory_path() /
            ("korvane_bench_scene" + std::to_string(::getpid()) + "_" + std::to_string(encoding) + ".kq"))
        .string();
}

void BM_ExportScene(benchmark::State& state) {
    auto m = MakeScene(1 << 18); // 16 MiB of BTs
    ExportSettings s;
    s.encoding = std::uint32_t(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(m->SaveVoxelSceneFile(ScenePath(s.encoding), &s));
    state.SetBytesProcessed(state.iterations() * (std::int64_t(1) << 24));
    std::filesystem::remove(ScenePath(s.encoding));
}
BENCHMARK(BM_ExportScene)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

// A scene file of about 100 MB of BT data, exported once per process and encoding.
struct SceneFiles {
    std::map<std::uint32_t, std::string> made;
    ~SceneFiles() {
        for (const auto& [encoding, path] : made) std::filesystem::remove(path);
    }
    const std::string& Get(std::uint32_t encoding) {
        auto it = made.find(encoding);
        if (it != made.end()) return it->second;
        auto m = MakeScene(100 << 14);
        ExportSettings s;
        s.encoding = encoding;
        const std::string path = ScenePath(encoding) + ".load";
        KqIEKqExportVScene(*m, path, &s);
        return made[encoding] = path;
    }
};
SceneFiles g_scenes;

// The same kind of blocks (1 MiB each, the scene's pattern), encoded once per process
// and encoding.
const std::vector<std::vector<std::uint8_t>>& BareBlocks(std::uint32_t encoding) {
    static std::map<std::uint32_t, std::vector<std::vector<std::uint8_t>>> made;
    auto it = made.find(encoding);
    if (it != made.end()) return it->second;
    std::vector<std::vector<std::uint8_t>> blocks;
    std::vector<std::uint8_t> src(1 << 20);
    std::mt19937 rng(1);
    for (int b = 0; b < 100; ++b) {
        for (std::size_t k = 0; k < src.size(); ++k) src[k] = std::uint8_t((k & 63) < 32 ? rng() % 4 : k / 64);
        std::vector<std::uint8_t> enc;
        if (encoding == 2) {
            LzmaParams p;
            p.level = 1;
            p.dictSize = 65536;
            LzmaEncodeBlock(src.data(), src.size(), enc, p);
        } else {
            enc.resize(ZSTD_compressBound(src.size()));
            enc.resize(ZSTD_compress(enc.data(), enc.size(), src.data(), src.size(), 7));
        }
        blocks.push_back(std::move(enc));
    }
    return made[encoding] = std::move(blocks);
}

// Those blocks decoded with bare library calls on kThreads threads of `pool`: seconds
// for about 100 MB.
double BareDecodeSeconds(std::uint32_t encoding, yq::ThreadPool& pool) {
    const auto& blocks = BareBlocks(encoding);
    const auto t0 = std::chrono::steady_clock::now();
    pool.ParallelFor(0, int(blocks.size()) - 1, kThreads, true, [&](int i) {
        std::vector<std::uint8_t> out(1 << 20);
        if (encoding == 2)
            LzmaDecodeBlock(blocks[std::size_t(i)].data(), blocks[std::size_t(i)].size(), out.data(), out.size());
        else
            ZSTD_decompress(out.data(), out.size(), blocks[std::size_t(i)].data(), blocks[std::size_t(i)].size());
    });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The counter "vs_bare" is the load's time over the bare decoding of as many bytes of
// the same kind of blocks on as many threads, the two interleaved in every iteration
// (goal: 1.5).
double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// "cpuMs": the CPU time of every thread of the process during a load (a busy
// machine shows here whether the load waited for the CPU or for itself).
void LoadScene(benchmark::State& state, bool parallelWrites) {
    const std::uint32_t encoding = std::uint32_t(state.range(0));
    ImportSettings settings;
    settings.parallelWrites = parallelWrites;
    const std::string& path = g_scenes.Get(encoding);
    yq::ThreadPool pool(kThreads, "LongPool");
    LongPoolTasks tasks(&pool);
    BareBlocks(encoding);
    std::uint64_t decoded = 0;
    double loading = 0, bare = 0, cpu = 0, parsedOnPool = 0, blocks = 0;
    for (auto _ : state) {
        auto m = LayerManager::CreateInMemory(13);
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = ProcessCpuSeconds();
        KqEncVSceneImporter importer(*m, settings, &tasks);
        if (importer.ImportFile(path, nullptr) != 0) state.SkipWithError("import failed");
        loading += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += ProcessCpuSeconds() - c0;
        decoded = importer.GetReadStats().decompressedBytes;
        parsedOnPool += double(importer.blocksParsedOnPool);
        blocks += double(importer.GetReadStats().compressedBlocks + importer.GetReadStats().storedBlocks);
        state.PauseTiming();
        m.reset();
        bare += BareDecodeSeconds(encoding, pool) * double(decoded) / double(100 << 20);
        state.ResumeTiming();
    }
    state.counters["decodedMB"] = double(decoded) / 1e6;
    state.counters["parsedOnPool"] = blocks > 0 ? parsedOnPool / blocks : 0; // share of the blocks
    state.counters["cpuMs"] = 1e3 * cpu / double(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["vs_bare"] = bare > 0 ? loading / bare : 0;
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(decoded));
}
void BM_LoadScene(benchmark::State& state) { LoadScene(state, true); }
BENCHMARK(BM_LoadScene)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
// bench-goal: BM_LoadScene/3 vs_bare <= 1.5

// The same with every BT written on the reading thread in file order.
void BM_LoadSceneWritesOnReadingThread(benchmark::State& state) { LoadScene(state, false); }
BENCHMARK(BM_LoadSceneWritesOnReadingThread)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same blocks decoded with bare library calls on the same number of threads.
void BM_BareDecode(benchmark::State& state) {
    yq::ThreadPool pool(kThreads, "LongPool");
    for (auto _ : state) state.SetIterationTime(BareDecodeSeconds(std::uint32_t(state.range(0)), pool));
}
BENCHMARK(BM_BareDecode)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// Random voxel reads through a level: no handle made per read after the first.
void BM_RandomVoxelReads(benchmark::State& state) {
    auto m = MakeScene(1 << 16);
    LayerLod* lod = m->GetLayer(0)->GetLod(0);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> c(0, 511);
    std::uint64_t sum = 0;
    for (auto _ : state) sum += lod->ReadVoxel4({c(rng), c(rng), c(rng) / 4}, 0);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomVoxelReads);

} // namespace
