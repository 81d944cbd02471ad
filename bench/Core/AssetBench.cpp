// Asset sources at scale: scanning a generated folder of 100,000 files with and without
// a complete "assets.list" (with the list no sidecar is opened per file), look-ups by
// id, path and type from 4 threads, and preloading on the long-task pool against a
// serial loop over the same assets.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/Asset/ZmaFile.h"
#include "Core/CoreTypes.h"
#include "Core/Asset/AssetLink.h"
#include "Core/File/FileSystem.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/YQType.h"

#include "../TypesOnce.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace yq;

// The folder size; YQ_BENCH_ASSET_FILES overrides it for a quick run.
int FileCount() {
    const char* n = std::getenv("YQ_BENCH_ASSET_FILES");
    return n ? std::max(1, std::atoi(n)) : 100000;
}

void EnsureTypes() {
    bench::RegisterCoreTypesOnce(); // asset links included
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Two generated folders with the same files: one with a sidecar file per asset, one with
// an "assets.list" carrying every sidecar. Made once per process, removed at exit.
struct Folders {
    fs::path root;
    fs::path withSidecars;
    fs::path withList;
    std::vector<Guid> ids;
    std::vector<std::string> paths;

    Folders() {
        EnsureTypes();
        root = fs::temp_directory_path() / ("yq-assetbench-" + std::to_string(::getpid()));
        withSidecars = root / "sidecars";
        withList = root / "list";
        const int n = FileCount();
        std::string list;
        for (int i = 0; i < n; ++i) {
            const std::string dir = "d" + std::to_string(i / 1000);
            const std::string name = "f" + std::to_string(i) + (i % 2 ? ".png" : ".lua");
            const std::string rel = dir + "/" + name;
            const Guid id(0x1000 + static_cast<uint64_t>(i), 0xabc);
            const ZmaFile z = ZmaFile::Make(name, id, i % 2 ? 130 : 152);
            for (const fs::path& base : {withSidecars, withList})
                fs::create_directories(base / dir);
            std::ofstream(withSidecars / rel) << "return 1";
            std::ofstream(withSidecars / (rel + ".zma")) << z.ToXMLText();
            std::ofstream(withList / rel) << "return 1";
            list += rel + "\t" + Hex(z.ToBinary()) + "\n";
            ids.push_back(id);
            paths.push_back(rel);
        }
        list += "assets.list\t-\n";
        std::ofstream(withList / "assets.list") << list;
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Folders& GetFolders() {
    static Folders f;
    return f;
}

ThreadPools& Pools() {
    static ThreadPools pools(true);
    return pools;
}

void Scan(benchmark::State& state, bool withList) {
    Folders& f = GetFolders();
    Pools();
    uint64_t opens = 0;
    for (auto _ : state) {
        Assets::ClearSources();
        const auto before = FileSystem::GetOpCounters();
        AssetSource* s = Assets::AddSource((withList ? f.withList : f.withSidecars).string(), "Bench", withList,
                                           false, true, false);
        opens = FileSystem::GetOpCounters().open - before.open;
        benchmark::DoNotOptimize(s);
    }
    state.counters["files"] = static_cast<double>(f.paths.size());
    state.counters["opens"] = static_cast<double>(opens);
    Assets::ClearSources();
}

void BM_ScanWithSidecarFiles(benchmark::State& state) { Scan(state, false); }
void BM_ScanWithCompleteList(benchmark::State& state) { Scan(state, true); }
BENCHMARK(BM_ScanWithSidecarFiles)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ScanWithCompleteList)->Unit(benchmark::kMillisecond)->Iterations(1);

// Look-ups from 4 threads against one scanned source.
void BM_Lookups(benchmark::State& state) {
    Folders& f = GetFolders();
    // The scans and preloads of this binary clear the sources, and the order of the
    // benchmarks is shuffled: the source is made again whenever a run finds it gone.
    // The first of the four threads makes it; the rest wait on the lock.
    AssetSource* source = nullptr;
    {
        static std::mutex setUp;
        std::lock_guard lock(setUp);
        source = Assets::GetSource("Lookup");
        if (source == nullptr) {
            Pools();
            Assets::ClearSources();
            source = Assets::AddSource(f.withList.string(), "Lookup", true, false, true, false);
        }
    }
    if (source == nullptr) {
        state.SkipWithError("the look-up source could not be made");
        return;
    }
    const std::string root = source->GetRoot();
    size_t i = static_cast<size_t>(state.thread_index()) * 7919;
    size_t found = 0;
    for (auto _ : state) {
        const size_t k = i++ % f.ids.size();
        switch (state.range(0)) {
        case 0: found += Assets::FindAsset(f.ids[k]) != nullptr; break;
        case 1: found += Assets::FindAssetByPath(root + f.paths[k]) != nullptr; break;
        default: found += source->GetAssetsByType(k % 2 ? 130 : 152).size() > 0; break;
        }
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_Lookups)->Arg(0)->Arg(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Lookups)->Arg(2)->Threads(4)->UseRealTime()->Iterations(64);

// Preloading every script of the source: the long pool against a serial loop.
void Preload(benchmark::State& state, bool parallel) {
    Folders& f = GetFolders();
    Pools();
    Assets::ClearSources();
    AssetSource* s = Assets::AddSource(f.withList.string(), "Preload", true, false, true, false);
    const std::vector<std::shared_ptr<Asset>> all = s->GetAllAssets();
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& a : all)
            a->Unload();
        state.ResumeTiming();
        if (parallel) {
            benchmark::DoNotOptimize(Assets::PreloadAssets({152}));
        } else {
            for (const auto& a : all)
                if (a->type == 152)
                    a->EnsureLoaded();
        }
    }
    Assets::ClearSources();
}
void BM_PreloadLongPool(benchmark::State& state) { Preload(state, true); }
void BM_PreloadSerial(benchmark::State& state) { Preload(state, false); }
BENCHMARK(BM_PreloadLongPool)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreloadSerial)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
