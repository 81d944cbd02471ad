// Files dropped onto the client window.
//   DropHundredFiles: one drop of 100 files of 64 KiB (read, stored as assets in
//     ".dropped-assets", queued for upload, handed to Callbacks.dropAssets), against
//     WriteHundredFiles, the same bytes written with Assets::WriteBinaryFile alone
//     (goal: within 1.5x, the drop adds no second read or copy).
// Each iteration starts from an empty folder, so names are never numbered.

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Studio/Client/Client.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 100;
constexpr std::size_t kFileBytes = 64 * 1024;

struct DropFixture {
    fs::path root = fs::temp_directory_path() / ("yq-drop-bench-" + std::to_string(::getpid()));
    std::vector<std::string> paths;
    std::string bytes = std::string(kFileBytes, 'x');
    std::unique_ptr<yq::studio::Client> client;

    DropFixture() {
        const fs::path sys = root / "app" / "ScriptSys";
        fs::create_directories(sys);
        fs::create_directories(root / "user");
        fs::create_directories(root / "desktop");
        fs::copy_file(std::string(YQ_BENCH_DATA_DIR) + "/ScriptSys/errorHandler.lua", sys / "errorHandler.lua");
        std::ofstream(sys / "bootstrap.lua") << "Callbacks = Callbacks or {}\n"
                                                "function Callbacks.dropAssets(list) dropped = #list end\n";
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 131 + 7);
        for (int i = 0; i < kFiles; ++i) {
            paths.push_back((root / "desktop" / ("file" + std::to_string(i) + ".bin")).string());
            std::ofstream(paths.back(), std::ios::binary) << bytes;
        }
        yq::studio::ClientShell shell;
        shell.appDataFolder = yq::FilePath::FromUtf8((root / "app").string());
        shell.userDataFolder = yq::FilePath::FromUtf8((root / "user").string());
        yq::studio::Client::SetShell(shell);
        // Only this fixture's sources: a row that ran before may have left its own.
        yq::Assets::ClearSources();
        yq::Assets::AddSource((root / "app").string(), "App Data", false, false, true, true);
        client = std::make_unique<yq::studio::Client>();
        client->Init(false);
    }
    ~DropFixture() {
        client->Deinit();
        client.reset();
        yq::studio::Client::SetShell({});
        yq::Assets::ClearSources();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string SourceRoot() const { return yq::Assets::GetSource("Tessary-Client")->GetRoot(); }
};

void DropHundredFiles(benchmark::State& state) {
    DropFixture f;
    const std::string folder = f.SourceRoot() + ".dropped-assets";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
        const auto stored = f.client->OnDropAssets(f.paths);
        if (stored.size() != std::size_t(kFiles))
            state.SkipWithError("not every file was stored");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFiles * std::int64_t(kFileBytes));
}
BENCHMARK(DropHundredFiles)->Unit(benchmark::kMillisecond);

void WriteHundredFiles(benchmark::State& state) {
    DropFixture f;
    const std::string folder = f.SourceRoot() + "plain";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
        for (int i = 0; i < kFiles; ++i)
            if (!yq::Assets::WriteBinaryFile(folder + "/file" + std::to_string(i) + ".bin", f.bytes))
                state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kFiles * std::int64_t(kFileBytes));
}
BENCHMARK(WriteHundredFiles)->Unit(benchmark::kMillisecond);

} // namespace
