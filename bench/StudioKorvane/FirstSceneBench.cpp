// The world scene's costs: loading a generated voxel scene file into collection 0
// against the bare importer (goal: within 1.1x; Arg(2600000) is the 100 MB file of the
// goal, the smaller argument a quick run), binding the loaded terrain, and 100,000
// debug lines added and aged.

#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/LinesObject.h"

#include "Core/File/FilePath.h"
#include "Database/LayerManager.h"
#include "game_volume/kqVolumeHead.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace yq;
using namespace yq::studio;

// A voxel scene file of `bts` occupancy BTs, each with up to 64 random voxels.
std::string GenerateScene(std::int64_t bts) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("yq_bench_scene_" + std::to_string(bts) + ".kq")).string();
    // A file left by an earlier call or run is reused as it stands. After changing the generator,
    // delete the old files from the temp directory, or the rows keep measuring the previous
    // contents.
    if (std::filesystem::exists(path))
        return path;
    auto layers = database::LayerManager::CreateInMemory(13);
    volume::_KqVPlotterHead head(0);
    head.SetLodParams(13, 2, 0, -1);
    head.Init(0, nullptr, layers.get(), "surface0");
    head.PrepareStandardLayers(0);
    database::Layer* volume = layers->GetLayer(head.GetSlot(0));
    volume->paramB = 4;
    // The fixed seed makes the voxel positions the same for a given count whenever the file is
    // generated again.
    std::mt19937_64 random(7);
    // The added 1 makes the cube large enough for every block. For 20000 the root is about 27.1,
    // so side is 28 and 21952 places are available.
    const std::int64_t side = 1 + static_cast<std::int64_t>(std::cbrt(static_cast<double>(bts)));
    for (std::int64_t i = 0; i < bts; ++i) {
        // The index runs along x first, then y, then z, and steps of 8 keep blocks from
        // overlapping. With side 28, i = 1000 lands at (160, 56, 8).
        const Vec3i at(static_cast<int>(i % side) * 8, static_cast<int>(i / side % side) * 8,
                       static_cast<int>(i / side / side) * 8);
        for (int v = 0; v < 64; ++v) {
            // One draw supplies all three offsets from its lowest nine bits, three per axis: 171
            // gives x 3, y 5, z 2. Repeated positions set the same voxel again, which is why a
            // block can hold fewer than 64.
            const std::uint64_t r = random();
            // Positions are in 1/8192 m; the level's voxels are 1 m wide.
            volume->GetLod(0)->SetVoxel(Vec3i((at.x + int(r & 7)) << 13, (at.y + int(r >> 3 & 7)) << 13,
                                              (at.z + int(r >> 6 & 7)) << 13));
        }
    }
    layers->SaveVoxelSceneFile(path);
    return path;
}

void BM_BareImport(benchmark::State& state) {
    const std::string path = GenerateScene(state.range(0));
    for (auto _ : state) {
        // A new layer manager per iteration means each import starts from empty layers. Creating
        // and destroying it is part of the measured time.
        auto layers = database::LayerManager::CreateInMemory(13);
        benchmark::DoNotOptimize(layers->LoadVoxelSceneFile(path));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void BM_LoadIntoCommonCollection(benchmark::State& state) {
    const std::string path = GenerateScene(state.range(0));
    // The scene outlives the loop, so from the second iteration on the load goes into a collection
    // that has already been loaded once.
    FirstScene scene(false, false);
    std::vector<InputGeometrySpec> loaded;
    for (auto _ : state) {
        loaded.clear();
        benchmark::DoNotOptimize(scene.LoadVoxelDBFromDisk(FilePath::FromUtf8(path), 0, loaded, nullptr, nullptr));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void BM_BindTerrain(benchmark::State& state) {
    const std::string path = GenerateScene(state.range(0));
    FirstScene scene(false, false);
    std::vector<InputGeometrySpec> loaded;
    // Loading stays ahead of the loop so that only the binding is timed.
    scene.LoadVoxelDBFromDisk(FilePath::FromUtf8(path), 0, loaded, nullptr, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.BindVoxelDBGeometrySourceWithDefaults(nullptr));
}

void BM_DebugLines(benchmark::State& state) {
    LinesObject lines(20000);
    for (auto _ : state) {
        for (int i = 0; i < 100000; ++i)
            lines.AddLine(Vec3f(float(i), 0, 0), Vec3f(float(i), 1, 0), Colorf::White, Colorf::Red, 10);
        // The lines object is kept between iterations, so whatever this call leaves behind is
        // carried into the next one. The per-line rate includes its cost.
        lines.Expire(10);
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}

// This row and the next take equal arguments and so read the same files, which keeps their times
// comparable. The first to need a file generates it before its timed loop.
BENCHMARK(BM_BareImport)->Arg(20000)->Arg(2600000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadIntoCommonCollection)->Arg(20000)->Arg(2600000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BindTerrain)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DebugLines)->Unit(benchmark::kMillisecond);

} // namespace
