// Two comparisons of the shell's late services.
//
// The memory report over 10,000 assets (a tenth of them with their file data held)
// and both scenes against summing the same assets' file sizes in a plain loop (goal:
// within 3x). The report also reads the scenes, the statistics store and the settings.
//
// An asset thumbnail job from the script request through materialising its temporary
// object, the warm-up frames, the readback and the saved PNG with its texture
// descriptor, against an object thumbnail of the same entity at the same size through
// the same steps (goal: within 1.5x, materialising adds little). The readback is a
// finished 512 x 512 picture handed over at once: the GPU's part is not in either. The
// asset is the sample world's voxel file, loaded into a world scene's atlas each time.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FilePath.h"
#include "Core/Script/LuaBind.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/VoxelData.h"
#include "Studio/App/EntityFraming.h"
#include "Studio/App/MemoryReportCollect.h"
#include "Studio/App/ObjectThumbnails.h"
#include "../TypesOnce.h"
#include "Studio/App/ScreenshotSlots.h"
#include "Studio/Korvane/FirstScene.h"
#include "Studio/Korvane/SceneVoxelWorld.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace yq;
using namespace yq::studio;
using yq::studio::FirstScene;

constexpr int kAssets = 10000;
constexpr int kSceneObjects = 200;

void RegisterOnce() {
    yq::bench::RegisterStudioTypesOnce();
}

// A tessary of 10,000 small files and a voxel file. The files are written once; Use()
// makes them the server's source and the only one, a tenth of the assets with their file
// data held. Every row calls it first: a row that ran before it in this process (of this
// file or another) may have cleared the sources or added its own.
struct Assets10k {
    fs::path root;

    Assets10k() {
        RegisterOnce();
        root = fs::temp_directory_path() / ("yq_thumbnails_bench_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Assets");
        for (int i = 0; i < kAssets; ++i)
            std::ofstream(root / "Assets" / ("asset " + std::to_string(i) + ".txt")) << std::string(64 + i % 64, 'x');
        std::ofstream(root / "rock.kq", std::ios::binary) << "voxels";
    }
    void Use() const {
        Assets::ClearSources();
        Assets::AddSource(root.string(), "Tessary-Server", false, false, true, false);
        int held = 0;
        for (const Assets::AssetPtr& a : Assets::GetAllAssets())
            if (a && held++ % 10 == 0)
                a->EnsureFileData();
    }
    // The registry is made after this fixture (by Use()) and so goes before it at exit:
    // only the folder is removed here.
    ~Assets10k() { fs::remove_all(root); }
};

Assets10k& TheAssets() {
    static Assets10k assets;
    return assets;
}

struct Scenes {
    scene::Scene client{"C", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    scene::Scene server{"S", nullptr, nullptr, nullptr, nullptr, false, nullptr};
    Scenes() {
        for (int i = 0; i < kSceneObjects; ++i) {
            client.CreateObject(nullptr, "C" + std::to_string(i))->AddComponent<scene::VoxelData>();
            server.CreateObject(nullptr, "S" + std::to_string(i))->AddComponent<scene::VoxelData>();
        }
    }
};

void BM_MemoryReport(benchmark::State& state) {
    TheAssets().Use();
    static Scenes scenes;
    MemoryReportSources sources;
    sources.clientScene = &scenes.client;
    sources.serverScene = &scenes.server;
    std::uint64_t total = 0;
    for (auto _ : state) {
        const yq::MemoryReport report = CollectMemoryReport(sources);
        total = report.assetsAll;
        benchmark::DoNotOptimize(report.assetCacheBytes);
    }
    state.counters["assets"] = double(total);
}
BENCHMARK(BM_MemoryReport)->Unit(benchmark::kMicrosecond);

// The same assets' sizes summed in a plain loop.
void BM_AssetSizesLoop(benchmark::State& state) {
    TheAssets().Use();
    std::uint64_t count = 0;
    for (auto _ : state) {
        std::uint64_t bytes = 0;
        count = 0;
        for (const Assets::AssetPtr& a : Assets::GetAllAssets())
            if (a) {
                bytes += a->fileData.size();
                ++count;
            }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["assets"] = double(count);
}
BENCHMARK(BM_AssetSizesLoop)->Unit(benchmark::kMicrosecond);

// A readback that finishes at once with a mid-grey 512 x 512 picture.
class ReadyPort final : public ReadbackPort {
public:
    ReadyPort() {
        picture_.format = 2;
        picture_.width = picture_.height = 512;
        picture_.bytes.assign(std::size_t(512) * 512 * 4, 0x80);
    }
    std::uint64_t CreateFrameReadback() override { return 1; }
    bool TryReadback(std::uint64_t, ReadbackPicture& out) override {
        out = picture_;
        return true;
    }
    bool IsReadbackPending(std::uint64_t) override { return false; }
    void ReleaseReadback(std::uint64_t) override {}

private:
    ReadbackPicture picture_;
};

// A server scene over a world scene: a materialised voxel file loads into the world's
// atlas as an entity of its own, as in the program. The scene is the server's own kind
// (named as the server names it): only a server scene loads a dynamic object's voxels
// into the world, the registry's unnamed one leaves every entity at -1. The picture is
// the sample world's voxel file, written by the build into its data folder; Use() makes
// the folder holding the copy the only source and finds the file's asset there again,
// since a row that ran before may have cleared the sources.
struct ThumbnailBench {
    lua_State* L = nullptr;
    fs::path root;
    std::unique_ptr<FirstScene> world;
    std::unique_ptr<SceneVoxelWorld> voxels;
    std::unique_ptr<scene::ServerScene> scene;
    std::shared_ptr<Asset> file;
    ObjectThumbnails state;
    ThumbnailRequestHost host;
    ReadyPort port;
    std::int32_t liveEntity = -1; // an entity loaded once, for the object thumbnails

    ThumbnailBench() {
        RegisterOnce();
        root = fs::temp_directory_path() / ("yq_thumbnail_job_bench_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Voxels");
        fs::copy_file(fs::path(YQ_BENCH_STAGED_DATA_DIR) / "SampleTessary" / "Voxels" / "SampleWorld.yqvv",
                      root / "Voxels" / "SampleWorld.yqvv");
        Use();
        world = std::make_unique<FirstScene>(false, false);
        voxels = std::make_unique<SceneVoxelWorld>(*world);
        scene = std::make_unique<scene::ServerScene>(nullptr, nullptr, nullptr, nullptr, nullptr);
        scene->SetTessaryFolder(FilePath::FromUtf8(root.string()));
        scene->SetVoxelWorld(voxels.get());
        L = luaL_newstate();
        luaL_openlibs(L);
        Asset::LuaReg(L);
        host.rendererAvailable = true;
        host.appDataPath = FilePath::FromUtf8(root.string());
        host.state = &state;
        if (file) {
            const auto object = scene->CreateObject(nullptr, "Live");
            const auto data = scene->AddVoxelData(object.get());
            data->SetAsset(file);
            liveEntity = object->GetEntityId();
        }
    }
    // False when the copied file is no asset of the source.
    bool Use() {
        Assets::ClearSources();
        Assets::AddSource(root.string(), "Thumbnail Bench", false, false, true, false);
        file = Assets::FindAssetByFullPath((root / "Voxels" / "SampleWorld.yqvv").string());
        return file != nullptr;
    }
    ~ThumbnailBench() {
        lua_close(L);
        scene->ForceDestroyAllObjects();
        scene.reset();
        voxels.reset();
        world.reset();
        fs::remove_all(root);
    }
    // Runs the active job from its first update to its saved file; false when it
    // ended without one.
    bool RunJob() {
        FirstScene* scene = world.get();
        const auto sphere = [scene](std::int32_t id) { return EntitySphere(scene, id); };
        UpdateObjectThumbnail(state, &port, std::nullopt, sphere);
        ThumbnailCaptureInputs in;
        bool saved = false;
        const auto save = [&saved](const ObjectThumbnailJob& job, const ReadbackPicture& picture) {
            saved = !SaveObjectThumbnailRT(job, picture, FilePath()).IsEmpty();
        };
        while (state.Running())
            StepObjectThumbnailCapture(state, port, in, save);
        return saved;
    }
};

ThumbnailBench& TheThumbnailBench() {
    static ThumbnailBench bench;
    return bench;
}

// Every materialised file takes a band of the world's atlas for good, so the runs are
// few and of a fixed count.
void BM_AssetThumbnailJob(benchmark::State& state) {
    ThumbnailBench& b = TheThumbnailBench();
    if (!b.Use()) {
        state.SkipWithError("the sample world's voxel file is no asset of its folder");
        return;
    }
    if (b.liveEntity < 0) {
        state.SkipWithError("the sample world's voxel file did not load into the world");
        return;
    }
    for (auto _ : state) {
        lua_settop(b.L, 0);
        lua::Push(b.L, b.file);
        if (LuaMakeAssetThumbnail(b.L, b.scene.get(), 1, 0, b.host).empty()) {
            state.SkipWithError("refused");
            break;
        }
        if (!b.RunJob()) {
            state.SkipWithError("no picture was saved");
            break;
        }
    }
}
BENCHMARK(BM_AssetThumbnailJob)->Unit(benchmark::kMillisecond)->Iterations(40);

// The same picture of an entity already in the world.
void BM_ObjectThumbnailJob(benchmark::State& state) {
    ThumbnailBench& b = TheThumbnailBench();
    if (!b.Use()) {
        state.SkipWithError("the sample world's voxel file is no asset of its folder");
        return;
    }
    if (b.liveEntity < 0) {
        state.SkipWithError("the sample world's voxel file did not load into the world");
        return;
    }
    const std::string folder =
        FilePath::FromUtf8(b.root.string()).JoinUTF8(kAssetThumbnailFolder).ToUTF8();
    const std::optional<ThumbnailSphere> sphere = EntitySphere(b.world.get(), b.liveEntity);
    ObjectThumbnailOptions options;
    options.sizeX = 128.0f;
    options.name = "object";
    for (auto _ : state) {
        ObjectThumbnailJob job = MakeObjectThumbnailJob(b.liveEntity, options, 0);
        job.outputFolder = folder;
        SubmitObjectThumbnail(b.state, std::move(job));
        if (!b.RunJob()) {
            state.SkipWithError("no picture was saved");
            break;
        }
    }
    state.counters["radius"] = sphere ? double(sphere->radius) : 0.0;
}
BENCHMARK(BM_ObjectThumbnailJob)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
