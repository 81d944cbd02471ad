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
#include <cstdio>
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

// A scene file's own data blocks, as the file holds them: the encoded bytes of each
// compressed block (or a stored block's bytes) and its decoded size.
struct FileBlock {
    std::uint32_t tag = 0;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;
};

// The blocks of the file at `path`: its records outside blocks are 32-bit words, so a
// walk word by word from the start meets every block's tag, and steps over each block
// whole. The load's own counts are checked against these (BlocksMatchTheLoad).
std::vector<FileBlock> ReadFileBlocks(const std::string& path) {
    std::vector<std::uint8_t> file;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t chunk[1 << 16];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) file.insert(file.end(), chunk, chunk + n);
        std::fclose(f);
    }
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    auto u64 = [&](std::size_t at) {
        std::uint64_t v;
        std::memcpy(&v, file.data() + at, 8);
        return v;
    };
    std::vector<FileBlock> blocks;
    for (std::size_t at = 0; at + 4 <= file.size();) {
        const std::uint32_t tag = u32(at);
        if (tag == KqEncImporter::kTagStored && at + 12 <= file.size()) {
            const std::uint64_t size = u64(at + 4);
            if (size > file.size() - at - 12) break;
            blocks.push_back({tag, size, {file.begin() + std::ptrdiff_t(at + 12), file.begin() + std::ptrdiff_t(at + 12 + size)}});
            at += 12 + size;
        } else if ((tag == KqEncImporter::kTagZstd || tag == KqEncImporter::kTagLzma) && at + 20 <= file.size()) {
            const std::uint64_t size = u64(at + 4), encoded = u64(at + 12);
            if (encoded > file.size() - at - 20) break;
            blocks.push_back(
                {tag, size, {file.begin() + std::ptrdiff_t(at + 20), file.begin() + std::ptrdiff_t(at + 20 + encoded)}});
            at += 20 + encoded;
        } else {
            at += 4;
        }
    }
    return blocks;
}

// The file's blocks, read once per process and encoding.
const std::vector<FileBlock>& BareBlocks(std::uint32_t encoding) {
    static std::map<std::uint32_t, std::vector<FileBlock>> made;
    auto it = made.find(encoding);
    if (it != made.end()) return it->second;
    return made[encoding] = ReadFileBlocks(g_scenes.Get(encoding));
}

// Whether the blocks found are the ones the load decoded: as many compressed and stored
// blocks, as many decoded bytes.
bool BlocksMatchTheLoad(const std::vector<FileBlock>& blocks, const KqEncImporter::Stats& load) {
    std::uint64_t compressed = 0, stored = 0, bytes = 0;
    for (const FileBlock& b : blocks) {
        (b.tag == KqEncImporter::kTagStored ? stored : compressed) += 1;
        bytes += b.size;
    }
    return compressed == load.compressedBlocks && stored == load.storedBlocks && bytes == load.decompressedBytes;
}

// Those blocks decoded with bare library calls on kThreads threads of `pool` (a stored
// block copied), each into a buffer of its decoded size: seconds for the whole file.
double BareDecodeSeconds(std::uint32_t encoding, yq::ThreadPool& pool) {
    const auto& blocks = BareBlocks(encoding);
    const auto t0 = std::chrono::steady_clock::now();
    pool.ParallelFor(0, int(blocks.size()) - 1, kThreads, true, [&](int i) {
        const FileBlock& b = blocks[std::size_t(i)];
        std::vector<std::uint8_t> out(std::max<std::uint64_t>(b.size, 1));
        if (b.tag == KqEncImporter::kTagLzma)
            LzmaDecodeBlock(b.bytes.data(), b.bytes.size(), out.data(), b.size);
        else if (b.tag == KqEncImporter::kTagZstd)
            ZSTD_decompress(out.data(), b.size, b.bytes.data(), b.bytes.size());
        else
            std::memcpy(out.data(), b.bytes.data(), b.size);
        benchmark::DoNotOptimize(out.data());
    });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The counter "vs_bare" is the load's time over the bare decoding of the file's own
// blocks on as many threads, the two interleaved in every iteration (goal: 1.5).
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
        if (!BlocksMatchTheLoad(BareBlocks(encoding), importer.GetReadStats()))
            state.SkipWithError("the file's blocks found are not the ones the load decoded");
        bare += BareDecodeSeconds(encoding, pool);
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

// The scene file's blocks decoded with bare library calls on the same number of threads.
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
