// Asset synchronisation between two in-process peers: 256 MiB of assets (64 files of
// 4 MiB) travel from a server-side object to a client-side one through the messages
// alone (no network), against a memcpy of the same bytes; and the budget and window
// under simulated delays (the delay chooses the budget, each message waits for the
// peer's acknowledgment). The files are written once into a temporary folder; the
// receiver stores them into its own source, so disk writes are part of the figure.
//
// Counters: bytes moved per second, messages per asset, and for the memcpy run the
// same bytes per second; their ratio is the cost of the sync's framing, copies,
// storage and bookkeeping.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/AssetSync.h"
#include "Core/Asset/Assets.h"
#include "Core/CoreTypes.h"
#include "Core/Asset/AssetLink.h"
#include "Core/File/FilePath.h"
#include "Core/File/FileSystem.h"
#include "Core/XFile.h"
#include "Core/YQType.h"

#include "../TypesOnce.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace yq;

constexpr size_t kFileBytes = 4u << 20;
constexpr int kFiles = 64; // 256 MiB

void EnsureTypes() {
    bench::RegisterCoreTypesOnce(); // asset links included
}

struct Peers {
    fs::path root;
    AssetSource* server = nullptr;
    std::vector<std::shared_ptr<Asset>> assets;

    explicit Peers(int files) {
        EnsureTypes();
        Assets::ClearSources();
        root = fs::temp_directory_path() / ("yq_assetsync_bench_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "server");
        fs::create_directories(root / "client");
        server = Assets::AddSource((root / "server").string(), "Tessary-Server", false, true, true, false);
        Assets::AddSource((root / "client").string(), "Tessary-Client", false, true, false, true);
        std::mt19937_64 rng(1);
        std::string bytes(kFileBytes, '\0');
        for (int i = 0; i < files; ++i) {
            for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
                const uint64_t v = rng();
                std::memcpy(&bytes[k], &v, 8);
            }
            std::shared_ptr<Asset> a;
            Assets::WriteBinaryFile((root / "server" / ("f" + std::to_string(i) + ".bin")).string(), bytes, &a);
            assets.push_back(a);
        }
    }
    ~Peers() {
        Assets::ClearSources();
        fs::remove_all(root);
    }
};

// Moves every asset from a server-side object to a client-side one; returns messages.
int64_t Transfer(const std::vector<std::shared_ptr<Asset>>& assets, double delay) {
    AssetSync server(false);
    AssetSync client(true);
    for (const auto& a : assets)
        server.QueueAsset(a, false);
    int64_t messages = 0;
    while (server.IsBusy()) {
        const std::string m = server.BuildMessage(0, delay);
        if (!m.empty()) {
            XFile in(m);
            client.ReceiveSyncMessage(in, 2);
            ++messages;
        }
        const std::string ack = client.BuildMessage(0, delay);
        if (!ack.empty()) {
            XFile in(ack);
            server.ReceiveSyncMessage(in, 2);
        }
    }
    return messages;
}

void BM_SyncAssets(benchmark::State& state) {
    const double delay = static_cast<double>(state.range(0)) / 1000.0;
    Peers peers(kFiles);
    int64_t messages = 0;
    for (auto _ : state) {
        // The client's copies are removed between rounds so every round stores anew.
        state.PauseTiming();
        Assets::ClearSources();
        fs::remove_all(peers.root / "client");
        fs::create_directories(peers.root / "client");
        peers.server = Assets::AddSource((peers.root / "server").string(), "Tessary-Server", false, true, true, false);
        Assets::AddSource((peers.root / "client").string(), "Tessary-Client", false, true, false, true);
        peers.assets.clear();
        for (int i = 0; i < kFiles; ++i)
            peers.assets.push_back(peers.server->FindAssetByPath("f" + std::to_string(i) + ".bin"));
        state.ResumeTiming();
        messages += Transfer(peers.assets, delay);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
    state.counters["messages_per_asset"] =
        static_cast<double>(messages) / static_cast<double>(state.iterations() * kFiles);
}
// Delays in milliseconds: a local link (2 MiB budget), 10 ms (512 KiB), 100 ms (128 KiB).
BENCHMARK(BM_SyncAssets)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MemcpySameBytes(benchmark::State& state) {
    std::vector<char> from(kFileBytes, 1), to(kFileBytes);
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            std::memcpy(to.data(), from.data(), kFileBytes);
            benchmark::DoNotOptimize(to.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

} // namespace
