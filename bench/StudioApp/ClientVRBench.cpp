// The client's headset and UI-pass costs in a frame.
//   ClientFrameWithTestVR: the five phases of an initialised client without a
//     connection, with the shell's test device held (EarlyUpdate runs UpdateFrameVR:
//     poses into the input system, eye views handed on), against
//     ClientFrameWithoutVR, the same frame without a device (goal: within 1.2x).
//   ClientFrameWithUIPass: the same frame without a device with 50 idle windows, then
//     the UI pass (Client::RenderUI) on the Null back end, against
//     ClientFrameWithIdleWindows, the same frame and windows without the UI pass
//     (goal: within 1.3x: idle windows upload nothing).
//   ClientFrameUIPassRatio: both of the last two in one client, frame by frame in
//     turn, a frame alone then a frame with the UI pass ("ratio", goal 1.3).

#include "Core/Asset/Assets.h"
#include "MUI/UITypes.h"
#include "Render/PreRender/PreRender.h"
#include "Render/Renderer.h"
#include "Studio/App/VRFrames.h"
#include "Studio/Client/Client.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace yq;

// A temporary app-data folder with the shipped system scripts; eye views go to a
// hook that keeps the last pair, as the shell's frame does.
struct Fixture {
    fs::path root = fs::temp_directory_path() / ("yq-client-vr-bench-" + std::to_string(::getpid()));
    std::array<studio::ClientVRView, 2> lastViews{};

    Fixture() {
        const fs::path sys = root / "app" / "ScriptSys";
        fs::create_directories(sys);
        fs::create_directories(root / "user");
        const std::string data = YQ_BENCH_DATA_DIR;
        for (const char* name : {"errorHandler.lua", "bootstrap.lua"})
            fs::copy_file(data + "/ScriptSys/" + name, sys / name, fs::copy_options::overwrite_existing);
        studio::ClientShell shell;
        shell.appDataFolder = FilePath::FromUtf8((root / "app").string());
        shell.userDataFolder = FilePath::FromUtf8((root / "user").string());
        shell.setVRViews = [this](const std::array<studio::ClientVRView, 2>& views) { lastViews = views; };
        studio::Client::SetShell(shell);
        // Only this fixture's sources: a row that ran before may have left its own.
        Assets::ClearSources();
        Assets::AddSource((root / "app").string(), "App Data", false, false, true, true);
    }
    ~Fixture() {
        studio::Client::SetShell({});
        Assets::ClearSources();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void Frame(studio::Client& client) {
    client.PreUpdate();
    client.EarlyUpdate();
    client.FixedUpdate();
    client.Update();
    client.LateUpdate();
}

// The client's frames with `windows` idle windows, the test device when `vr`, and the
// UI pass on the Null back end after each frame when `uiPass`.
void ClientFrames(benchmark::State& state, int windows, bool vr, bool uiPass) {
    Fixture fixture;
    render::RendererSettings settings;
    settings.type = render::BackendType::Null;
    std::unique_ptr<render::Renderer> renderer = uiPass ? render::Renderer::Create(settings) : nullptr;
    render::RendererContext ctx;
    if (renderer) {
        ctx.SetRenderer(renderer.get());
        ctx.AttachBackend(ctx.backend);
    }
    {
        studio::Client client;
        client.Init(false);
        for (int i = 0; i < windows; ++i)
            client.GetUI()->CreateWindow("Idle " + std::to_string(i));
        if (vr)
            client.SetVRDevice(std::make_unique<studio::TestVRDevice>(1440, 1600, false));
        for (auto _ : state) {
            Frame(client);
            if (uiPass)
                client.RenderUI(ctx, 1.0f);
        }
        if (vr && fixture.lastViews[0].viewport[2] != 1440)
            state.SkipWithError("the eye views were not handed on");
        client.SetVRDevice(nullptr);
        client.Deinit();
    }
    if (renderer) {
        ctx.SetRenderTarget(nullptr);
        ctx.AttachBackend(nullptr);
        ctx.SetRenderer(nullptr);
    }
}

void ClientFrameWithoutVR(benchmark::State& state) { ClientFrames(state, 0, false, false); }
BENCHMARK(ClientFrameWithoutVR)->Unit(benchmark::kMicrosecond);

void ClientFrameWithTestVR(benchmark::State& state) { ClientFrames(state, 0, true, false); }
BENCHMARK(ClientFrameWithTestVR)->Unit(benchmark::kMicrosecond);

void ClientFrameWithIdleWindows(benchmark::State& state) { ClientFrames(state, 50, false, false); }
BENCHMARK(ClientFrameWithIdleWindows)->Unit(benchmark::kMicrosecond);

void ClientFrameWithUIPass(benchmark::State& state) { ClientFrames(state, 50, false, true); }
BENCHMARK(ClientFrameWithUIPass)->Unit(benchmark::kMicrosecond);

// The two sides interleaved: each iteration times one frame of the client with its 50
// idle windows, then one frame followed by the UI pass.
void ClientFrameUIPassRatio(benchmark::State& state) {
    Fixture fixture;
    render::RendererSettings settings;
    settings.type = render::BackendType::Null;
    std::unique_ptr<render::Renderer> renderer = render::Renderer::Create(settings);
    render::RendererContext ctx;
    ctx.SetRenderer(renderer.get());
    ctx.AttachBackend(ctx.backend);
    double alone = 0, withPass = 0;
    {
        studio::Client client;
        client.Init(false);
        for (int i = 0; i < 50; ++i)
            client.GetUI()->CreateWindow("Idle " + std::to_string(i));
        auto seconds = [](auto&& f) {
            const auto t0 = std::chrono::steady_clock::now();
            f();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        for (auto _ : state) {
            alone += seconds([&] { Frame(client); });
            withPass += seconds([&] {
                Frame(client);
                client.RenderUI(ctx, 1.0f);
            });
        }
        client.Deinit();
    }
    ctx.SetRenderTarget(nullptr);
    ctx.AttachBackend(nullptr);
    ctx.SetRenderer(nullptr);
    state.counters["ratio"] = alone > 0 ? withPass / alone : 0;
}
// bench-goal: ClientFrameUIPassRatio ratio <= 1.3
BENCHMARK(ClientFrameUIPassRatio)->Unit(benchmark::kMicrosecond);

} // namespace
