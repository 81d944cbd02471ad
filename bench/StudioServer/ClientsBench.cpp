// The server's per-client work against its plain parts, in one run:
// - dispatching 200 queued UI messages (sent newest first) for each of 32 clients
//   against the same for one client, per message (goal: within 1.5x; the next
//   message of a client is found by its number, not by scanning the queue);
// - building the startup scripts bundle of 2,000 scripts and 300 shader files against
//   zstd at level 5 of the same bytes alone (goal: within 1.5x);
// - a second client's bundle, which is the shared one (no rebuild).

#include "Studio/Server/Server.h"

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/CommandLine.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Network/Stream/SceneMessages.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace yq;
using namespace yq::studio;

struct Scratch {
    std::filesystem::path root;
    CommandLine commandLine{"", "/bench/program"};
    Scratch(const char* name) {
        root = std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "Data");
    }
    ~Scratch() { std::filesystem::remove_all(root); }
    ServerEnvironment Environment() const {
        ServerEnvironment env;
        env.appDataFolder = FilePath(root / "Data");
        env.commandLine = &commandLine;
        return env;
    }
};

void Dispatch(benchmark::State& state) {
    const auto clients = static_cast<std::uint64_t>(state.range(0));
    constexpr std::uint32_t kPerClient = 200;
    Scratch scratch("yq-clients-bench-");
    Server server(scratch.Environment());
    for (std::uint64_t id = 1; id <= clients; ++id)
        server.CreateClientContext(id, "View");
    for (auto _ : state) {
        state.PauseTiming();
        for (std::uint64_t id = 1; id <= clients; ++id)
            server.GetClientContext(id)->expectedSequence = 0;
        for (std::uint32_t seq = kPerClient; seq-- > 0;) {
            for (std::uint64_t id = 1; id <= clients; ++id) {
                XFile m;
                m.Save(network::kUIMessageMagic);
                m.Save(seq);
                m.Save(static_cast<std::uint16_t>(network::UIChunkKind::HWInfo));
                m.SaveString("bench");
                ReceivedMessage r;
                r.clientId = id;
                r.payload = std::move(m);
                server.frameMessages.push_back(std::move(r));
            }
        }
        state.ResumeTiming();
        server.ReceiveUIandSyncMessages();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(clients * kPerClient));
    state.counters["per message"] = benchmark::Counter(static_cast<double>(clients * kPerClient),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(Dispatch)->Arg(1)->Arg(32)->Unit(benchmark::kMicrosecond);

// A tessary of 2,000 scripts and 300 shader files inside the app-data source. The files
// are written once; Use() makes the app-data folder the only source, and every row that
// reads the tessary calls it first: a row that ran before it in this process (the server
// start-up rows, the remote calls) clears the sources or adds its own.
struct BundleTessary {
    Scratch scratch{"yq-bundle-bench-"};
    FilePath folder;
    std::string allBytes;
    BundleTessary() {
        folder = FilePath(scratch.root / "Data/Sdk/Tessary");
        for (int i = 0; i < 2300; ++i) {
            const bool shader = i >= 2000;
            const std::string name = shader ? "Shaders/s" + std::to_string(i) + ".glsl"
                                            : "Scripts/m" + std::to_string(i % 40) + "/s" + std::to_string(i) + ".lua";
            std::string text = shader ? "void main() { gl_FragColor = vec4(" + std::to_string(i) + "); }\n"
                                      : "local M = {}\nfunction M:Update(dt) self.t = (self.t or 0) + dt * " +
                                            std::to_string(i) + " end\nreturn M\n";
            text.append(static_cast<std::size_t>(200 + i % 400), shader ? ' ' : '-');
            const FilePath p = folder.JoinUTF8(name);
            FileSystem::CreateDir(p.GetParent());
            FileStream::WriteBinaryFile(p, text.data(), text.size());
            allBytes += name;
            allBytes += text;
        }
    }
    void Use() const {
        Assets::ClearSources();
        Assets::AddSource(FilePath(scratch.root / "Data").ToUTF8(), "App Data", true, false, true, true);
    }
    // The registry is made after this fixture (by Use()) and so goes before it at exit:
    // the scratch folder goes with the fixture, the sources are left alone.
};

BundleTessary& Tessary() {
    static BundleTessary t;
    return t;
}

void BundleBuild(benchmark::State& state) {
    BundleTessary& t = Tessary();
    t.Use();
    Server server(t.scratch.Environment());
    std::int32_t version = 1;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto bundle = server.GetStartupScriptsBundle(t.folder, ++version); // a new version: a rebuild
        bytes = bundle->payload.Size();
        benchmark::DoNotOptimize(bundle);
    }
    state.counters["payload KB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BundleBuild)->Unit(benchmark::kMillisecond);

void ZstdOfTheSameBytes(benchmark::State& state) {
    BundleTessary& t = Tessary();
    XFile raw(t.allBytes);
    for (auto _ : state) {
        XFile packed;
        raw.Compress(packed, 5);
        benchmark::DoNotOptimize(packed);
    }
}
BENCHMARK(ZstdOfTheSameBytes)->Unit(benchmark::kMillisecond);

void BundleForASecondClient(benchmark::State& state) {
    BundleTessary& t = Tessary();
    t.Use();
    Server server(t.scratch.Environment());
    auto first = server.GetStartupScriptsBundle(t.folder, 1);
    for (auto _ : state) {
        auto again = server.GetStartupScriptsBundle(t.folder, 1);
        if (again.get() != first.get())
            state.SkipWithError("the bundle was rebuilt");
        benchmark::DoNotOptimize(again);
    }
}
BENCHMARK(BundleForASecondClient)->Unit(benchmark::kMicrosecond);

} // namespace
