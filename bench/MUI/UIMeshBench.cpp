// The UI meshes' costs, each against its baseline in the same run ("ratio" is the
// measured cost over the baseline's).
//   UpdateFromDrawList: 50,000 vertices interleaved from a changed draw list into the
//     window mesh, against a plain copy of the same bytes (goal: within 3x).
//   WindowsBatched: 200 windows drawn by the UI renderer through the batched window
//     path, against WindowsPerCommand, the same windows command by command (goal: the
//     batched path at least 2x faster); the mesh loop's CPU time per frame, on the GL
//     back end (Mesa under xvfb-run; skipped without a display).
//   IdleWindows: 50 windows that do not change, frame after frame: "rebuilds",
//     "uploadBytes" and "uiUploads" stay 0 and "drawsPerWindow" is 1 (goal).
// Figures from a Release tree.

#include "BenchTiming.h"
#include "MUI/UIMeshObject.h"
#include "MUI/UIRenderer.h"
#include "MUI/UITypes.h"
#include "Render/Backend/OpenGL/FrameReplayGL.h"
#include "Render/BuiltinShaderSources.h"
#include "Render/PreRender/Views.h"
#include "Studio/Client/Client.h"

#include "support/GLFrameFixture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace yq;
using namespace yq::ui;
using bench::Seconds;

// The program's type registration before any benchmark runs: the UI benchmarks'
// own registration of the UI types then finds them there (and lets that pass).
const bool kTypesRegistered = (test::RegisterTypesOnce(), true);

// 12,500 quads (50,000 vertices) into the mesh of a draw list whose streams changed,
// against copying as many vertex and index bytes.
void BM_UpdateFromDrawList(benchmark::State& state) {
    constexpr int kQuads = 12500;
    UIDrawList list;
    list.EnsureCommands();
    for (int i = 0; i < kQuads; ++i) {
        const float x = float(i % 500) * 2.0f, y = float(i / 500) * 2.0f;
        list.AddQuad({x, y, x + 2, y + 2}, {0, 0, 1, 1}, 0xff00ff00u + std::uint32_t(i), nullptr);
    }
    UIMeshObject mesh(nullptr, nullptr);
    mesh.UpdateFromDrawList(list);
    const std::vector<std::uint8_t> vertexBytes(mesh.Vertices().size() * sizeof(UIVertex), 1);
    std::vector<std::uint8_t> vertexCopy(vertexBytes.size());
    std::vector<std::uint32_t> indexCopy(list.indices.size());
    double update = 0, copy = 0;
    for (auto _ : state) {
        ++list.positionsVersion;
        ++list.indicesVersion;
        update += Seconds([&] { mesh.UpdateFromDrawList(list); });
        copy += Seconds([&] {
            std::memcpy(vertexCopy.data(), vertexBytes.data(), vertexBytes.size());
            std::memcpy(indexCopy.data(), list.indices.data(), list.indices.size() * sizeof(std::uint32_t));
        });
        benchmark::DoNotOptimize(mesh.Vertices().data());
        benchmark::DoNotOptimize(vertexCopy.data());
        benchmark::DoNotOptimize(indexCopy.data());
    }
    state.counters["vertices"] = double(mesh.Vertices().size());
    state.counters["ratio"] = copy > 0 ? update / copy : 0;
}
// bench-goal: BM_UpdateFromDrawList ratio <= 3
BENCHMARK(BM_UpdateFromDrawList)->Unit(benchmark::kMicrosecond);

// Windows on the GL back end, each a panel with a text: what a settings window shows.
class WindowsOnGL {
public:
    explicit WindowsOnGL(int count) {
        rig.width = 1280;
        rig.height = 960;
        rig.extraData = {{std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Data" / "UI", "UI"}};
        bool noDisplay = false;
        error = rig.Open({"Shaders/UI", "Materials/UI", "Samplers"}, noDisplay);
        if (error.empty())
            error = rig.MakeMainTarget();
        if (!error.empty())
            return;
        render::AssetShaderLoader loader({YQ_TEST_DATA_DIR});
        rig.ctx.builtinShaderSources.Store(render::LoadBuiltinShaderSources(loader));
        ui = std::make_unique<UI>();
        if (!ui->LoadFontsAndAtlas()) {
            error = "no atlas";
            return;
        }
        ui->Update(rig.width, rig.height);
        ui->ApplyScale(1.0f);
        for (int i = 0; i < count; ++i) {
            std::shared_ptr<Window> w = ui->CreateWindow("w");
            w->header = false;
            w->enableShadow = false;
            w->frame.SetPosAndType({float(i % 20) * 60.0f, float(i / 20) * 90.0f}, UIPosType::Fixed);
            w->frame.SetSize({56, 80}, UISizeType::Units, UISizeType::Units);
            w->frame.BGColor = {40, 60, 110, 255};
            std::shared_ptr<Panel> p = w->AddChild<Panel>();
            p->frame.SetSize({40, 30}, UISizeType::Units, UISizeType::Units);
            p->frame.Rounding = 6;
            p->frame.BGColor = {230, 200, 60, 255};
            w->AddChild<Label>()->SetText("Item");
            windows.push_back(std::move(w));
        }
        ui->LayoutWindows();
        renderer = std::make_unique<UIRenderer>(ui.get());
    }
    ~WindowsOnGL() {
        YQLog::Get().SetValue("Dev/UiWindowPath", 1.0f);
        renderer.reset();
        windows.clear();
        ui.reset();
        ReleaseAllUIMeshObjects();
        rig.Close();
    }
    // One frame; the seconds the mesh loop took.
    double Frame() {
        double seconds = 0;
        const std::string failed = rig.RunFrame([&] {
            rig.ClearMainTarget({0, 0, 0, 1});
            const studio::ClientUIView view = studio::MakeClientUIView(rig.width, rig.height, 1.0f);
            render::BuildViewRecord(rig.ctx.CurrentViews()[0], view.viewport, Mat4f::Identity(), view.projection);
            renderer->SetContext(&rig.ctx);
            renderer->SubmitWindows(ui->CollectWindowDraws());
            seconds = Seconds([&] { renderer->Render(); });
        });
        if (!failed.empty())
            error = failed;
        return seconds;
    }
    // Frames until every window went the asked way (pipelines are made while frames
    // replay).
    bool Settle(bool batched) {
        YQLog::Get().SetValue("Dev/UiWindowPath", batched ? 1.0f : 0.0f);
        for (int i = 0; i < 200 && error.empty(); ++i) {
            Frame();
            bool all = true;
            for (const auto& w : windows) {
                const UIMeshObject* m = w->draw.list ? w->draw.list->meshObject : nullptr;
                all = all && m && (batched ? m->windowSubmitted == 1 : m->legacyDraws > 0);
            }
            if (all)
                return true;
        }
        return false;
    }

    test::GLFrameRig rig;
    std::string error;
    std::unique_ptr<UI> ui;
    std::unique_ptr<UIRenderer> renderer;
    std::vector<std::shared_ptr<Window>> windows;
};

void WindowsOnePath(benchmark::State& state, bool batched) {
    WindowsOnGL g(200);
    if (!g.error.empty() || !g.Settle(batched)) {
        state.SkipWithError(g.error.empty() ? "the windows did not settle" : g.error.c_str());
        return;
    }
    double render = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        render += g.Frame();
        ++frames;
    }
    std::uint64_t draws = 0;
    for (const UIMeshObject* m : g.renderer->Meshes())
        draws += batched ? m->windowBatchCount : m->legacyDraws;
    state.counters["renderMs"] = frames ? 1000.0 * render / double(frames) : 0;
    state.counters["drawsPerFrame"] = double(draws);
}

void BM_WindowsBatched(benchmark::State& state) { WindowsOnePath(state, true); }
void BM_WindowsPerCommand(benchmark::State& state) { WindowsOnePath(state, false); }
BENCHMARK(BM_WindowsBatched)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_WindowsPerCommand)->Unit(benchmark::kMillisecond)->Iterations(60);

// 50 idle windows: after they settled, frames that change nothing.
void BM_IdleWindows(benchmark::State& state) {
    WindowsOnGL g(50);
    if (!g.error.empty() || !g.Settle(true)) {
        state.SkipWithError(g.error.empty() ? "the windows did not settle" : g.error.c_str());
        return;
    }
    const auto* replay = dynamic_cast<const render::RenderFrameReplayGL*>(g.rig.gl->EnableFrameReplay());
    const std::uint64_t uploadsBefore = replay ? replay->GetCounters().uiUploads : 0;
    std::uint64_t rebuilds = 0, uploadBytes = 0, draws = 0, frames = 0;
    double render = 0;
    for (auto _ : state) {
        render += g.Frame();
        ++frames;
        for (const auto& w : g.windows) {
            rebuilds += w->draw.drawnThisFrame ? 1 : 0;
            const UIMeshObject* m = w->draw.list->meshObject;
            uploadBytes += m->legacyUploadBytes;
            draws += m->windowSubmitted + m->legacyDraws;
        }
    }
    state.counters["rebuilds"] = double(rebuilds);
    state.counters["uploadBytes"] = double(uploadBytes);
    state.counters["uiUploads"] = replay ? double(replay->GetCounters().uiUploads - uploadsBefore) : -1;
    state.counters["drawsPerWindow"] = frames ? double(draws) / double(frames * g.windows.size()) : 0;
    state.counters["renderMs"] = frames ? 1000.0 * render / double(frames) : 0;
}
// bench-goal: BM_IdleWindows rebuilds <= 0
// bench-goal: BM_IdleWindows uploadBytes <= 0
// bench-goal: BM_IdleWindows drawsPerWindow <= 1
BENCHMARK(BM_IdleWindows)->Unit(benchmark::kMillisecond)->Iterations(60);

} // namespace
