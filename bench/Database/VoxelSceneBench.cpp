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
#include <zstd.h>

#include <cstring>
#include <filesystem>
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

std::string ScenePath(std::uint32_t encoding) {
    return (std::filesystem::temp_directory_path() / ("korvane_bench_scene" + std::to_string(encoding) + ".kq")).string();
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

void BM_LoadScene(benchmark::State& state) {
    const std::uint32_t encoding = std::uint32_t(state.range(0));
    {
        auto m = MakeScene(100 << 14); // about 100 MB of BT data
        ExportSettings s;
        s.encoding = encoding;
        KqIEKqExportVScene(*m, ScenePath(encoding), &s);
    }
    yq::ThreadPool pool(kThreads, "LongPool");
    LongPoolTasks tasks(&pool);
    std::uint64_t decoded = 0;
    for (auto _ : state) {
        auto m = LayerManager::CreateInMemory(13);
        KqEncVSceneImporter importer(*m, ImportSettings(), &tasks);
        if (importer.ImportFile(ScenePath(encoding), nullptr) != 0) state.SkipWithError("import failed");
        decoded = importer.GetReadStats().decompressedBytes;
    }
    state.counters["decodedMB"] = double(decoded) / 1e6;
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(decoded));
    std::filesystem::remove(ScenePath(encoding));
}
BENCHMARK(BM_LoadScene)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same blocks decoded with bare library calls on the same number of threads.
void BM_BareDecode(benchmark::State& state) {
    const std::uint32_t encoding = std::uint32_t(state.range(0));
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
    yq::ThreadPool pool(kThreads, "LongPool");
    for (auto _ : state) {
        pool.ParallelFor(0, int(blocks.size()) - 1, kThreads, true, [&](int i) {
            std::vector<std::uint8_t> out(1 << 20);
            if (encoding == 2)
                LzmaDecodeBlock(blocks[std::size_t(i)].data(), blocks[std::size_t(i)].size(), out.data(), out.size());
            else
                ZSTD_decompress(out.data(), out.size(), blocks[std::size_t(i)].data(), blocks[std::size_t(i)].size());
        });
    }
}
BENCHMARK(BM_BareDecode)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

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
