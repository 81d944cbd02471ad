// Saving a generated atlas object (a coloured block of N^3 voxels in the atlas
// collection) through the world scene: the whole save, with its stages reported as
// counters (layer copies, level rebuild, colour compression, export).

#include "Studio/Korvane/FirstScene.h"

#include "Core/File/FilePath.h"
#include "Database/LayerManager.h"
#include "Scene/VoxelWorld.h"
#include "game_volume/kqVolumeCollectionTable.h"
#include "game_volume/kqVolumeColorBlock.h"
#include "game_volume/kqVolumeHead.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using namespace yq;
using namespace yq::studio;

void BM_AtlasObjectSave(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    FirstScene scene(false, false);
    // Both collections must be set up before the table lookup below. A nonzero result from either
    // ends the run, and a failed collection 3 leaves collection 1 untried.
    if (scene.SetupCollection(3, -6, true, FilePath()) != 0 || scene.SetupCollection(1, -6, true, FilePath()) != 0) {
        state.SkipWithError("collections");
        return;
    }
    volume::_KqVPlotterHead* head = volume::GetCollectionTable().Get(3);
    database::LayerManager* layers = head->GetLayerManager();
    database::Layer* occupancy = layers->GetLayer(head->GetSlot(0));
    database::Layer* colour = layers->FindLayer("rend/color32", database::LayerManager::EndsWith);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            for (int z = 0; z < n; ++z) {
                // Indices are scaled by 128, so for N = 32 the last voxel lies at 3968 on each
                // axis, within the object's box of 0 to 4096. The shift here and the one in that
                // box must change together.
                const database::Vec3i p{x << 7, y << 7, z << 7};
                occupancy->GetLod(0)->SetVoxel(p);
                // Red follows x and blue follows z while green stays at 0.5, so the block isn't
                // one flat colour. For N = 32, x = 16 gives red 0.5.
                colour->GetLod(0)->WriteVoxel32(p, volume::PackC32({float(x) / float(n), 0.5f, float(z) / float(n)}));
            }
    std::int32_t element = -1;
    // The call fills in the element index that the request below carries, so the object has to be
    // created first.
    scene.CreateVoxelAtlasObject("bench", AABBi::Make(0, 0, 0, n << 7, n << 7, n << 7), 0, &element);
    scene::AtlasSaveRequest request;
    request.path = (std::filesystem::temp_directory_path() / "yq_bench_atlas_save.kq").string();
    request.atlasElement = element;
    request.terminalLod = 0;
    // The copy box extends 1024 units, or eight voxel steps, past the block on both sides. N = 32
    // gives -1024 to 5120, with the centre at 2048.
    for (int a = 0; a < 3; ++a) {
        request.copyBox.min[a] = -1024;
        request.copyBox.max[a] = (n << 7) + 1024;
        request.centre[a] = (n / 2) << 7;
    }
    FirstScene::AtlasSaveTimes sum;
    for (auto _ : state) {
        if (!scene.SaveAtlasObject(request)) {
            state.SkipWithError("save failed");
            break;
        }
        // Stage times are read after each successful save and summed, to be averaged after the
        // loop.
        sum.copy += scene.lastAtlasSaveTimes.copy;
        sum.lodRebuild += scene.lastAtlasSaveTimes.lodRebuild;
        sum.compress += scene.lastAtlasSaveTimes.compress;
        sum.exportFile += scene.lastAtlasSaveTimes.exportFile;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["copy_ms"] = sum.copy / runs * 1000.0;
    state.counters["lods_ms"] = sum.lodRebuild / runs * 1000.0;
    state.counters["compress_ms"] = sum.compress / runs * 1000.0;
    state.counters["export_ms"] = sum.exportFile / runs * 1000.0;
    // Each iteration saves to this one path, so a single removal at the end is enough.
    std::filesystem::remove(request.path);
}
BENCHMARK(BM_AtlasObjectSave)->Arg(32)->Arg(96)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
